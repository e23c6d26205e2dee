// The write policy of a folder merge: permissions, counters, byte totals
// and the item states of folders, keyed by URL.
#include <gtest/gtest.h>

#include "documents/doc_write_policy.h"
#include "vfs/local/vfs_local_url.h"

namespace {

using Policy = SQxFoldersWritePolicy;

TEST(WritePolicy, ActionsAllowedUntilForbidden) {
  Policy policy;
  // Walks the actions as consecutive integers, so an action added outside this range would not be
  // checked. The streamed value names the failing one.
  for (int32_t action = Policy::kCreateFolder; action <= Policy::kConvertText; ++action)
    EXPECT_TRUE(policy.allows(action)) << action;
  policy.set_allowed(Policy::kUnprotectFile, false);
  policy.set_allowed(Policy::kCopySourceEarlier, false);
  EXPECT_FALSE(policy.allows(Policy::kUnprotectFile));
  EXPECT_FALSE(policy.allows(Policy::kCopySourceEarlier));
  // Forbidding the file action must not affect the folder action beside it.
  EXPECT_TRUE(policy.allows(Policy::kUnprotectFolder));
  policy.set_allowed(Policy::kUnprotectFile, true);
  EXPECT_TRUE(policy.allows(Policy::kUnprotectFile));
}

TEST(WritePolicy, CountersAndByteTotalsPerAction) {
  Policy policy;
  policy.count(Policy::kCreateFolder);
  policy.count(Policy::kCreateFolder);
  policy.count(Policy::kCopySourceLater);
  EXPECT_EQ(policy.counter(Policy::kCreateFolder), 2u);
  EXPECT_EQ(policy.counter(Policy::kCopySourceLater), 1u);
  // An action that was never counted reads as zero.
  EXPECT_EQ(policy.counter(Policy::kDeleteFile), 0u);
  // Byte totals are 64-bit: sums beyond 2^32 stay exact.
  constexpr uint64_t k4G = uint64_t{1} << 32;
  policy.add_bytes(Policy::kCopyTargetMissing, k4G - 1);
  // The sum is (2^32 - 1) + (2^32 + 3) = 8589934594; a 32-bit total would wrap to 2.
  policy.add_bytes(Policy::kCopyTargetMissing, k4G + 3);
  EXPECT_EQ(policy.bytes(Policy::kCopyTargetMissing), 2 * k4G + 2);
  EXPECT_EQ(policy.bytes(Policy::kCopySourceLater), 0u);
}

TEST(WritePolicy, ItemStatesByUrlKeepTheLockedBit) {
  Policy policy;
  QxUrlPtr folder = make_local_url(QelDescStr(u"/tmp/a/b"), false);
  // A second object with the same path, so that a lookup by pointer instead of by URL value would
  // fail below.
  QxUrlPtr same = make_local_url(QelDescStr(u"/tmp/a/b"), false);
  QxUrlPtr other = make_local_url(QelDescStr(u"/tmp/a/B"), false);
  // An unknown URL and a null one both read as state 0, with no error.
  EXPECT_EQ(policy.item_state(folder.get()), 0u);
  EXPECT_EQ(policy.item_state(nullptr), 0u);

  policy.set_item_state(folder.get(), Policy::kStateFailed);
  EXPECT_EQ(policy.item_state(same.get()), Policy::kStateFailed);  // equal URLs, one entry
  EXPECT_EQ(policy.item_state(other.get()), 0u);                   // local names are case-sensitive

  policy.set_locked(same.get(), true);
  // Sets a new state while the lock is on. The exact comparison that follows shows that the failed
  // state was replaced, not combined, and that the locked bit outlived the change.
  policy.set_item_state(folder.get(), Policy::kStateExists);
  EXPECT_EQ(policy.item_state(folder.get()), Policy::kStateExists | Policy::kStateLocked);
  policy.set_locked(folder.get(), false);
  EXPECT_EQ(policy.item_state(folder.get()), Policy::kStateExists);
  // Still one entry: the lock and the state share it, and reading the state of the other URL added
  // none.
  EXPECT_EQ(policy.item_count(), 1u);

  // Setting a state for a null URL is expected to be ignored, so the count stays at 1.
  policy.set_item_state(nullptr, Policy::kStateExists);
  EXPECT_EQ(policy.item_count(), 1u);
}

}  // namespace
