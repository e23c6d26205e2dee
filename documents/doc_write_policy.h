#pragma once
// The write policy of a folder merge: which preparation and copy steps may
// be performed without asking, how many of each were met and how many bytes
// each copied, and what is known of the folders the merge creates. The
// write preparation (documents/doc_write_targets.h) and the result copy
// take it as an optional argument; the folder comparison fills and reads it.
//
// Counters count every step met, performed or declined: a caller counts
// before it looks at the answer of allows. A policy is used by one thread
// at a time (the documents' rule); it is neither copied nor assigned.
#include <cstdint>
#include <vector>

#include "foundation/core/qel_dictionary.h"
#include "options/folders/options_folder_criteria.h"
#include "vfs/vfs_object_model.h"

// The date comparison of a source and a target under the folder
// comparison's settings: method, tolerance in seconds, the source's and the
// target's time offsets in seconds, and the compensation of file systems'
// precision loss (the options model's record for a pair of roles).
using SQxDateComparisonOptions = SFolderDateRule;

struct SQxFoldersWritePolicy {
  // Action codes.
  static constexpr int32_t kCreateFolder = 0;
  // 1 to 5: the overwrite situations of a copy.
  static constexpr int32_t kCopyTargetMissing = 1;
  static constexpr int32_t kCopySourceLater = 2;
  static constexpr int32_t kCopySourceEarlier = 3;
  static constexpr int32_t kCopySameDate = 4;
  static constexpr int32_t kCopyDatesUnknown = 5;
  static constexpr int32_t kDeleteFolder = 6;
  static constexpr int32_t kDeleteFile = 7;
  static constexpr int32_t kUnprotectFolder = 8;
  static constexpr int32_t kUnprotectFile = 9;
  static constexpr int32_t kUnreadableTarget = 10;
  static constexpr int32_t kConvertText = 11;
  // 12 to 19: the work a folder job counts beside its writes.
  static constexpr int32_t kContentComparison = 12;
  static constexpr int32_t kMetadataComparison = 13;
  static constexpr int32_t kTextConversion = 14;
  static constexpr int32_t kMergeResultWrite = 15;
  static constexpr int32_t kMaskedItem = 16;
  static constexpr int32_t kUnresolvedItem = 17;
  static constexpr int32_t kComparisonError = 18;
  static constexpr int32_t kReportGeneration = 19;
  static constexpr int32_t kKinds = 20;

  // Item states: two bits, 0 nothing known; the locked bit beside them.
  static constexpr uint32_t kStateExists = 1;  // exists or was created
  static constexpr uint32_t kStateFailed = 2;  // its creation failed or was declined
  static constexpr uint32_t kStateMask = 3;
  static constexpr uint32_t kStateLocked = 4;  // nothing may be created under it

  SQxFoldersWritePolicy() = default;
  SQxFoldersWritePolicy(const SQxFoldersWritePolicy&) = delete;
  SQxFoldersWritePolicy& operator=(const SQxFoldersWritePolicy&) = delete;

  // Whether the action may be performed without asking; an action never
  // set is allowed (what the write preparation needs of a fresh policy).
  bool allows(int32_t action) const;
  void set_allowed(int32_t action, bool allowed);
  // The enabled flag of a kind (0 to 19) as the folder jobs read it: only
  // a kind set allowed is enabled, so a fresh policy has every kind
  // disabled. enable_all allows all 20.
  bool is_enabled(int32_t kind) const;
  void enable_all();
  // Every flag back to never set (disabled, though allowed), every count
  // and byte total cleared, the pending notifications dropped; the URL
  // states stay.
  void reset();
  // The counts and byte totals of the enabled kinds.
  uint64_t enabled_count_sum() const;
  uint64_t enabled_bytes_sum() const;
  // Notifications waiting for the job's interface (the kinds whose counts
  // changed since the last take), oldest first; take empties the list.
  void add_notification(int32_t kind) { m_notifications.push_back(kind); }
  std::vector<int32_t> take_notifications();
  size_t pending_notifications() const { return m_notifications.size(); }

  // Counts one more step of the action; the count met so far (0 when none).
  void count(int32_t action);
  uint32_t counter(int32_t action) const;

  // Adds to the bytes of the action (64-bit, wrapping); the total (0 when
  // none).
  void add_bytes(int32_t action, uint64_t bytes);
  uint64_t bytes(int32_t action) const;

  // The state bits of a URL (0 when unknown, for a null URL too).
  uint32_t item_state(const IQxDCVFSUrl* url) const;
  // Sets the two state bits (kStateMask) of the URL, keeping its locked
  // bit. A null URL is ignored.
  void set_item_state(IQxDCVFSUrl* url, uint32_t state);
  // Sets or clears the locked bit of the URL, keeping its state.
  void set_locked(IQxDCVFSUrl* url, bool locked);
  // The URLs the table knows.
  uint32_t item_count() const { return m_items.count(); }

 private:
  struct UrlHash {
    uint32_t operator()(const QxUrlPtr& url) const { return url_hash(url.get()); }
  };
  struct UrlEqual {
    bool operator()(const QxUrlPtr& a, const QxUrlPtr& b) const { return urls_equal(a.get(), b.get()); }
  };

  void change_item(IQxDCVFSUrl* url, uint32_t keep, uint32_t add);

  CQELDictionary<int32_t, bool> m_allows{11, true};
  CQELDictionary<int32_t, uint32_t> m_counters{11, 0};
  CQELDictionary<int32_t, uint64_t> m_bytes{11, 0};
  CQELDictionary<QxUrlPtr, uint32_t, UrlHash, UrlEqual> m_items{31, 0};
  std::vector<int32_t> m_notifications;
};
