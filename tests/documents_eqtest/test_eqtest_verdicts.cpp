// The equality test over real files, judged by cmp and md5sum: pair states
// of pairs and triples (empty files, equal sizes with other bytes, a byte
// changed at the end of a file of several read chunks), the verdicts of the
// three-way kinds, sizes that decide without reading, the statistics
// blocks, a comparison done once, cancelled and failed comparisons that
// settle nothing and are repeated, and sources closed under the document.
#include <string>
#include <vector>

#include "documents/doc_comparison_statistics.h"
#include "foundation/core/qel_data_set.h"
#include "tests/documents_eqtest/eqtest_fixture.h"
#include "tests/vfs/vfs_test_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_text.h"

namespace {

using eqtest::EqTestFixture;
using eqtest::hex_of;
using eqtest::text16;
using eqtest::utf8;
using Doc = QxBivaneEqTestDocument;
using Stats = QxComparisonStatistics;

class EqTestVerdicts : public EqTestFixture {};

// Content a few read chunks long whose last byte is the given one.
std::string long_content(char last) {
  std::string bytes(static_cast<size_t>(2 * Doc::kDigestChunk + 77), 'x');
  for (size_t i = 0; i < bytes.size(); i += 97) bytes[i] = static_cast<char>('a' + i % 26);
  bytes.back() = last;
  return bytes;
}

TEST_F(EqTestVerdicts, TwoWayPairsAgreeWithCmpAndDigestsWithMd5sum) {
  const struct {
    const char* name;
    std::string left, right;
  } kPairs[] = {
      {"empty", "", ""},
      {"same", "same bytes\n", "same bytes\n"},
      {"equal_sizes", "abc", "abd"},
      {"last_byte", long_content('1'), long_content('2')},
      {"long_same", long_content('1'), long_content('1')},
      {"sizes", "abc", "abcd"},
      {"nul_bytes", std::string("a\0b", 3), std::string("a\0c", 3)},
  };
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    const std::string left = file(std::string(pair.name) + ".l", pair.left);
    const std::string right = file(std::string(pair.name) + ".r", pair.right);
    for (const int32_t kind : {3, 5}) {
      auto document = open_files(kind, left, right);
      ASSERT_TRUE(document);
      EXPECT_EQ(document->left_right_state(), cmp_state(left, right));
      EXPECT_EQ(document->evaluate_verdict(), cmp_state(left, right) == Doc::kEqual ? QEL_OK : QEL_ERR_CONFLICT);
      EXPECT_EQ(document->is_merge_complete(nullptr, &ui), cmp_state(left, right) == Doc::kEqual);
      if (pair.left.size() == pair.right.size()) {
        EXPECT_EQ(hex_of(document->digest(0)), md5sum_of(left));
        EXPECT_EQ(hex_of(document->digest(1)), md5sum_of(right));
      } else {
        // Sizes that differ decide alone: nothing was read.
        EXPECT_FALSE(document->digest(0).is_finalized());
        EXPECT_FALSE(document->digest(1).is_finalized());
      }
      // Two-way kinds leave the ancestor pairs alone.
      EXPECT_EQ(document->left_ancestor_state(), Doc::kNotKnown);
      EXPECT_EQ(document->right_ancestor_state(), Doc::kNotKnown);
    }
  }
}

TEST_F(EqTestVerdicts, ThreeWayVerdictsAndPairsAgreeWithCmp) {
  const struct {
    const char* name;
    const char *left, *right, *ancestor;
    int32_t verdict;
  } kTriples[] = {
      {"all_equal", "base\n", "base\n", "base\n", QEL_OK},
      {"sides_equal", "side\n", "side\n", "base\n", QEL_OK},
      {"right_changed", "base\n", "bass\n", "base\n", QEL_OK},
      {"left_changed", "bass\n", "base\n", "base\n", QEL_OK},
      {"all_differ", "left\n", "rite\n", "base\n", QEL_ERR_CONFLICT},
      {"all_differ_sizes", "l\n", "right\n", "ancestor\n", QEL_ERR_CONFLICT},
      {"empty_ancestor", "", "x", "", QEL_OK},
  };
  for (const auto& triple : kTriples) {
    SCOPED_TRACE(triple.name);
    const std::string left = file(std::string(triple.name) + ".l", triple.left);
    const std::string right = file(std::string(triple.name) + ".r", triple.right);
    const std::string ancestor = file(std::string(triple.name) + ".a", triple.ancestor);
    for (const int32_t kind : {4, 6}) {
      QelSavedError loaded;
      auto document = open_files(kind, left, right, ancestor, &loaded);
      ASSERT_TRUE(document);
      // A conflict is still a successful comparison.
      EXPECT_EQ(loaded.code(), QEL_OK);
      EXPECT_EQ(document->evaluate_verdict(), triple.verdict);
      EXPECT_EQ(document->left_right_state(), cmp_state(left, right));
      EXPECT_EQ(document->left_ancestor_state(), cmp_state(left, ancestor));
      EXPECT_EQ(document->right_ancestor_state(), cmp_state(right, ancestor));
      // Complete only when no pair differs.
      const bool none_differs = cmp_state(left, right) == Doc::kEqual && cmp_state(left, ancestor) == Doc::kEqual &&
                                cmp_state(right, ancestor) == Doc::kEqual;
      EXPECT_EQ(document->is_merge_complete(nullptr, &ui), none_differs);
    }
  }
}

// Sizes the file system claims, with contents that contradict them: only
// a decision that read nothing can follow the sizes.
TEST_F(EqTestVerdicts, SizesThatDifferDecideWithoutReading) {
  QelSmartPtr<vfs_test::TestFileSystem> files(new vfs_test::TestFileSystem);
  files->set_streams(true);
  files->add_folder("/");
  const auto entry = [](double size, const std::string& content) {
    vfs_test::TestFileSystem::Entry made;
    made.size = size;
    made.content = content;
    made.modification = 45000.0;
    return made;
  };
  files->store("/small", entry(1000, "same"));
  files->store("/large", entry(2000, "same"));
  files->store("/twin", entry(1000, "same"));
  files->store("/other", entry(1000, "diff"));

  auto differ = open_urls(3, files->url("/small"), files->url("/large"));
  EXPECT_EQ(differ->left_right_state(), Doc::kDifferent);
  EXPECT_FALSE(differ->digest(0).is_finalized());
  EXPECT_FALSE(differ->digest(1).is_finalized());

  // Equal sizes: the contents decide, either way.
  auto same = open_urls(3, files->url("/small"), files->url("/twin"));
  EXPECT_EQ(same->left_right_state(), Doc::kEqual);
  auto other = open_urls(3, files->url("/small"), files->url("/other"));
  EXPECT_EQ(other->left_right_state(), Doc::kDifferent);
  EXPECT_TRUE(other->digest(1).is_finalized());

  // Three-way: only the pairs of equal sizes are read.
  auto triple = open_urls(4, files->url("/small"), files->url("/large"), files->url("/twin"));
  EXPECT_EQ(triple->left_right_state(), Doc::kDifferent);
  EXPECT_EQ(triple->right_ancestor_state(), Doc::kDifferent);
  EXPECT_EQ(triple->left_ancestor_state(), Doc::kEqual);
  EXPECT_FALSE(triple->digest(1).is_finalized());
  EXPECT_EQ(triple->evaluate_verdict(), QEL_OK);
}

TEST_F(EqTestVerdicts, ASettledComparisonIsNotRepeated) {
  const std::string left = file("l", "same\n");
  const std::string right = file("r", "same\n");
  auto document = open_files(3, left, right);
  ASSERT_EQ(document->left_right_state(), Doc::kEqual);
  const std::string digest = hex_of(document->digest(0));
  // Changed on disk: a settled document reads nothing again.
  file("l", "else\n");
  EXPECT_EQ(document->compute_differences(&ui, true).code(), QEL_OK);
  EXPECT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
  EXPECT_EQ(document->left_right_state(), Doc::kEqual);
  EXPECT_EQ(hex_of(document->digest(0)), digest);
  // Work discarded: compared again, over the streams still open.
  document->discard_work();
  EXPECT_EQ(document->left_right_state(), Doc::kNotKnown);
  EXPECT_EQ(document->compute_differences(&ui, true).code(), QEL_OK);
  EXPECT_EQ(document->left_right_state(), cmp_state(left, right));
}

TEST_F(EqTestVerdicts, ACancelledOrFailedComparisonSettlesNothingAndIsRepeated) {
  const std::string left = file("l", "one\n");
  const std::string right = file("r", "two\n");
  const std::string ancestor = file("a", "one\n");
  VqNoUserInterface stopping;
  stopping.set_logging_enabled(false);
  stopping.set_keep_going(false);
  QelSavedError loaded;
  auto document = open_urls(4, local(left), local(right), local(ancestor), &loaded, &stopping);
  EXPECT_EQ(loaded.code(), QEL_ERR_CANCELED);
  EXPECT_TRUE(document->is_loaded());
  EXPECT_EQ(document->left_right_state(), Doc::kNotKnown);
  EXPECT_EQ(document->left_ancestor_state(), Doc::kNotKnown);
  EXPECT_FALSE(document->is_merge_complete(nullptr, &stopping));
  stopping.set_keep_going(true);
  EXPECT_EQ(document->compute_differences(&stopping, true).code(), QEL_OK);
  EXPECT_EQ(document->left_right_state(), Doc::kDifferent);
  EXPECT_EQ(document->left_ancestor_state(), Doc::kEqual);
  EXPECT_EQ(document->right_ancestor_state(), Doc::kDifferent);

  // A missing source, and a folder: their errors, kept in their slots and
  // given by every comparison; the pairs stay unknown.
  std::filesystem::create_directories(dir / "folder");
  const struct {
    std::string right;
    int32_t code;
  } kFailures[] = {{(dir / "missing").string(), QEL_ERR_NOT_FOUND}, {(dir / "folder").string(), QEL_ERR_WRONG_TYPE}};
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.right);
    QelSavedError failed;
    auto broken = open_files(3, left, failure.right, "", &failed);
    EXPECT_EQ(failed.code(), failure.code);
    EXPECT_EQ(broken->source_error(1).code(), failure.code);
    EXPECT_EQ(broken->source_error(0).code(), QEL_OK);
    EXPECT_EQ(broken->left_right_state(), Doc::kNotKnown);
    EXPECT_EQ(broken->compute_differences(&ui, true).code(), failure.code);
    QelDataSet statistics;
    EXPECT_EQ(broken->compute_statistics(statistics, &ui).code(), failure.code);
    // The test reports no source error the other way.
    QelSavedError error{QelError(QEL_ERR_FAILED)};
    EXPECT_TRUE(broken->get_source_error(1, error));
    EXPECT_EQ(error.code(), QEL_OK);
  }
}

TEST_F(EqTestVerdicts, SourcesClosedUnderTheDocumentAreOpenedAgain) {
  const std::string left = file("l", "abc");
  const std::string right = file("r", "abd");
  auto document = open_files(3, left, right);
  ASSERT_EQ(document->left_right_state(), Doc::kDifferent);
  document->close_source_streams();
  EXPECT_FALSE(document->is_source_loaded(0));
  document->discard_work();
  // Never digested as empty contents: read again.
  EXPECT_EQ(document->compute_differences(&ui, true).code(), QEL_OK);
  EXPECT_EQ(document->left_right_state(), Doc::kDifferent);
  EXPECT_EQ(hex_of(document->digest(1)), md5sum_of(right));

  // Unloaded whole: the statistics load it again.
  document->unload_sources();
  EXPECT_FALSE(document->is_loaded());
  QelDataSet statistics;
  EXPECT_EQ(document->compute_statistics(statistics, nullptr).code(), QEL_ERR_NOT_READY);
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  EXPECT_TRUE(document->is_loaded());
  EXPECT_EQ(Stats::get_pair_identity(statistics, 2), Stats::kNo);
}

// The value of a counter, or "absent".
std::string value_of(const QelDataSet& statistics, int32_t id) {
  int64_t value = 0;
  return Stats::get_value(statistics, id, value) ? std::to_string(value) : "absent";
}

TEST_F(EqTestVerdicts, StatisticsFillTheComparedPairsBlocks) {
  const std::string left = file("l", "12345");
  const std::string same = file("s", "12345");
  const std::string other = file("o", "123456789");
  using T = QxBivaneEqTestDocumentType;

  // Two-way, identical: block 20000 only, on the "unchanged" byte items.
  auto identical = open_files(3, left, same);
  QelDataSet statistics;
  ASSERT_EQ(identical->compute_statistics(statistics, &ui).code(), QEL_OK);
  const struct {
    int32_t id;
    const char* value;
  } kIdentical[] = {
      {20000 + Stats::kFilesChanged, "0"},
      {20000 + Stats::kFilesUnchanged, "1"},
      {20000 + T::kDifferences, "0"},
      {20000 + T::kFilesBinaryChanged, "0"},
      {20000 + T::kByteBlocksUnchanged, "1"},
      {20000 + T::kBytesUnchanged, "10"},
      {20000 + T::kByteBlocksChanged, "absent"},
      {20000 + T::kBytesChanged, "absent"},
      {Stats::kFilesChanged, "absent"},
      {10000 + Stats::kFilesChanged, "absent"},
      {T::kBytesUnchanged, "absent"},
      {10000 + T::kByteBlocksUnchanged, "absent"},
  };
  for (const auto& item : kIdentical) EXPECT_EQ(value_of(statistics, item.id), item.value) << item.id;
  EXPECT_EQ(Stats::get_pair_identity(statistics, 2), Stats::kYes);
  EXPECT_EQ(Stats::get_pair_identity(statistics, 0), Stats::kUnknown);
  EXPECT_EQ(Stats::get_pair_difference_count(statistics, 2), 0);

  // Three-way, right changed: every block, on the "changed" byte items.
  auto triple = open_files(4, left, other, same);
  ASSERT_EQ(triple->compute_statistics(statistics, &ui).code(), QEL_OK);
  const struct {
    int32_t id;
    const char* value;
  } kTriple[] = {
      {Stats::kFilesChanged, "0"},           {Stats::kFilesUnchanged, "1"},
      {10000 + Stats::kFilesChanged, "1"},   {10000 + Stats::kFilesUnchanged, "0"},
      {10000 + T::kFilesBinaryChanged, "1"}, {20000 + T::kDifferences, "1"},
      {T::kByteBlocksChanged, "1"},          {T::kBytesChanged, "10"},
      {10000 + T::kBytesChanged, "14"},      {20000 + T::kBytesChanged, "14"},
      {T::kBytesUnchanged, "absent"},        {20000 + T::kByteBlocksUnchanged, "absent"},
  };
  for (const auto& item : kTriple) EXPECT_EQ(value_of(statistics, item.id), item.value) << item.id;
  EXPECT_EQ(Stats::get_pair_identity(statistics, 0), Stats::kYes);
  EXPECT_EQ(Stats::get_pair_identity(statistics, 1), Stats::kNo);
  EXPECT_EQ(Stats::get_pair_difference_count(statistics, 1), 1);
}

// Named memory files of the run are sources like files.
TEST_F(EqTestVerdicts, MemoryFilesAreComparedAsFilesAre) {
  QxUrlPtr left, right;
  create_url_from_string(left, text16("memory://eq-left"), SQxUrlCreation());
  create_url_from_string(right, text16("memory://eq-right"), SQxUrlCreation());
  ASSERT_TRUE(left && right);
  for (IQxDCVFSUrl* url : {left.get(), right.get()})
    ASSERT_EQ(save_url_text(url, &ui, text16("in memory"), QelEncoding::utf8, false,
                            QxOpenMode::kWrite | QxOpenMode::kCreateAlways)
                  .code(),
              QEL_OK);
  auto document = open_urls(3, left, right);
  EXPECT_EQ(document->left_right_state(), Doc::kEqual);
  EXPECT_TRUE(document->digest(0).is_finalized());
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  EXPECT_EQ(value_of(statistics, 20000 + QxBivaneEqTestDocumentType::kBytesUnchanged), "18");
  for (IQxDCVFSUrl* url : {left.get(), right.get()})
    if (QelSmartPtr<IQxDCFileSystemItem> item = url->bind()) (void)item->remove(false, nullptr, 0, &ui);
}

TEST_F(EqTestVerdicts, SwappedSidesTakeTheirFilesStatesAndDigests) {
  const std::string left = file("l", "base\n");
  const std::string right = file("r", "bass\n");
  const std::string ancestor = file("a", "base\n");
  auto document = open_files(4, left, right, ancestor);
  ASSERT_EQ(document->left_ancestor_state(), Doc::kEqual);
  ASSERT_EQ(document->right_ancestor_state(), Doc::kDifferent);
  document->swap_sources();
  EXPECT_EQ(document->left_ancestor_state(), Doc::kDifferent);
  EXPECT_EQ(document->right_ancestor_state(), Doc::kEqual);
  EXPECT_EQ(hex_of(document->digest(0)), md5sum_of(right));
  EXPECT_EQ(hex_of(document->digest(1)), md5sum_of(left));
  CQELFileName shown;
  document->get_full_options().options.source(0).url->get_path(shown);
  EXPECT_EQ(utf8(shown.get_path()), right);
  // Compared again from scratch, the swapped document agrees with itself.
  document->discard_work();
  ASSERT_EQ(document->compute_differences(&ui, true).code(), QEL_OK);
  EXPECT_EQ(document->left_ancestor_state(), Doc::kDifferent);
  EXPECT_EQ(document->right_ancestor_state(), Doc::kEqual);
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  EXPECT_EQ(Stats::get_pair_identity(statistics, 0), Stats::kNo);
  EXPECT_EQ(Stats::get_pair_identity(statistics, 1), Stats::kYes);
}

}  // namespace
