// Folder item status: the metadata comparator on real files (dates set with
// touch -d, sizes with truncate, the verdicts checked against stat), the
// classification and the action analysis, concrete rules (keep, mimic, most
// and least recent), rule application, sibling order and the 1003 texts.
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/folders/doc_folder_status.h"
#include "documents/folders/doc_fsp_feeder.h"
#include "fsp_test_tree.h"
#include "vfs/vfs_object_model.h"

namespace {

using Rules = SQxBivaneRulesSet;

// Builds a rule in one expression so that tables and expectations can hold it. The default source
// 5 lies outside the sides 0 to 3, and is also what the recency search below answers when no side
// qualifies.
SFolderMergeRule R(int32_t action, int32_t source = 5) {
  SFolderMergeRule rule;
  rule.action = static_cast<Rules::MergeAction>(action);
  rule.source = source;
  return rule;
}

// The saved form of the error is what yields a message. The text is copied into a std::string
// because the buffer returned by utf8_str() does not outlive the expression.
std::string error_text(const QelError& error) {
  return std::string(QelSavedError(error).get_message(false).to_wx_string().utf8_str());
}

// Works on real files in a directory named after the process id, so test processes running at the
// same time do not write over each other. Tests within one process share the path one after the
// other.
class FolderStatusFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("bivane_status_" + std::to_string(::getpid()));
    // A run that was killed leaves its directory behind, and a process id can come round again, so
    // the directory is emptied before use as well as in TearDown.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A file of that size dated by touch -d.
  std::string make(const std::string& name, int size, const std::string& date) {
    // truncate creates the file or sets its length. touch has to come second, since changing the
    // length also changes the modification date, and the && makes the checked status cover both
    // commands. The date contains a space, hence the quoting.
    const std::string path = (dir / name).string();
    int status = 0;
    command_output("truncate -s " + std::to_string(size) + " " + shell_quoted(path) + " && touch -d " +
                       shell_quoted(date) + " " + shell_quoted(path),
                   &status);
    EXPECT_EQ(status, 0) << name;
    return path;
  }
  // Reads metadata through the same file system item type the program uses, with every field asked
  // for. ASSERT_TRUE cannot be used in a function that returns a value, so a failed bind is
  // reported and default metadata is returned.
  static SQxFileMetaData metadata_of(const std::string& path) {
    SQxFileMetaData out;
    const QelSmartPtr<IQxDCFileSystemItem> item = fsp_test::url_of(path)->bind();
    EXPECT_TRUE(item) << path;
    if (item) item->get_metadata(out, ~0u, true, nullptr);
    return out;
  }
  // stat's size and seconds.
  static void stat_of(const std::string& path, long long& size, long long& seconds) {
    // %Y is the modification time in whole seconds since the epoch, so subtracting two results
    // gives the distance between the dates whatever time zone touch applied.
    std::istringstream line(command_output("stat -c '%s %Y' " + shell_quoted(path)));
    line >> size >> seconds;
  }

  std::filesystem::path dir;
};

TEST_F(FolderStatusFiles, MetadataComparatorDecidesAsSizesAndDatesSay) {
  // Each row gives two files and the expected verdict. Several rows pin the limits of date
  // matching: with method 2 a gap of 3600 s counts as equal but 1800 s does not. With method 3 a
  // gap of 7200 s passes, while 25 hours, also a whole number of hours, does not.
  struct Case {
    const char* what;
    int size_a, size_b;
    const char* date_a;
    const char* date_b;
    // Without this option unequal sizes leave the pair undecided, as 10 against 11 bytes with
    // equal dates shows. With it the same pair is decided as different.
    bool use_size;
    // decided is the comparator's return value. identical is its output argument and has a meaning
    // only when decided is true, so rows that are not decided put false there as a filler.
    bool decided, identical;
    // Kept last with a default so that only the rows testing another date method need to name one.
    int32_t method = 2;
  } cases[] = {
      {"same size, same second", 10, 10, "2024-01-01 10:00:00", "2024-01-01 10:00:00", false, true, true},
      {"same size, 1 s apart (under 2 s)", 10, 10, "2024-01-01 10:00:00", "2024-01-01 10:00:01", false, true, true},
      {"same size, 3600 s apart", 10, 10, "2024-01-01 10:00:00", "2024-01-01 11:00:00", false, true, true},
      {"same size, 1800 s apart", 10, 10, "2024-01-01 10:00:00", "2024-01-01 10:30:00", false, false, false},
      {"same size, a day apart", 10, 10, "2024-01-01 10:00:00", "2024-01-02 10:00:00", false, false, false},
      {"equal dates, sizes differ", 10, 11, "2024-01-01 10:00:00", "2024-01-01 10:00:00", false, false, false},
      {"use_size: sizes differ", 10, 11, "2024-01-01 10:00:00", "2024-01-01 10:00:00", true, true, false},
      {"use_size: equal sizes, dates decide", 7, 7, "2024-01-01 10:00:00", "2024-01-01 10:00:01", true, true, true},
      {"method 3: 7200 s apart", 4, 4, "2024-01-01 10:00:00", "2024-01-01 12:00:00", false, true, true, 3},
      {"method 3: 25 h apart", 4, 4, "2024-01-01 10:00:00", "2024-01-02 11:00:00", false, false, false, 3},
      {"method 0: 3600 s apart", 4, 4, "2024-01-01 10:00:00", "2024-01-01 11:00:00", false, false, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string a = make("a" + std::to_string(n), c.size_a, c.date_a);
    const std::string b = make("b" + std::to_string(n), c.size_b, c.date_b);
    // Fresh names for every row keep a file's size and date from carrying over to the next one.
    ++n;
    long long size_a = 0, size_b = 0, sec_a = 0, sec_b = 0;
    // stat is an independent witness: if the files on disk are not as the row describes, the test
    // stops here instead of blaming the comparator.
    stat_of(a, size_a, sec_a);
    stat_of(b, size_b, sec_b);
    ASSERT_EQ(size_a, c.size_a) << c.what;
    ASSERT_EQ(size_b, c.size_b) << c.what;
    SFolderComparisonCriteria options;
    options.use_size = c.use_size;
    options.date_comparison_method = c.method;
    const SQxFileMetaData ma = metadata_of(a), mb = metadata_of(b);
    EXPECT_EQ(ma.size, static_cast<double>(size_a));
    // 9 is neither answer. If a decided pair left it unwritten, it would read as identical and
    // fail the row that expects a difference.
    uint8_t identical = 9;
    // The two false arguments say that neither item is a folder; 0 and 1 are the sides the files
    // stand for, which select the time shift applied to each date.
    const bool decided = compare_metadata_pair(ma, mb, false, false, 0, 1, identical, options);
    EXPECT_EQ(decided, c.decided) << c.what << " (" << sec_b - sec_a << " s apart by stat)";
    if (c.decided) {
      EXPECT_EQ(identical != 0, c.identical) << c.what;
    }
  }
}

TEST_F(FolderStatusFiles, OptionsThatDecideWithoutDatesOrWithoutSizes) {
  // Both files have 5 bytes but their dates are 214 days apart, so each option below can be seen
  // deciding by itself.
  const SQxFileMetaData a = metadata_of(make("a", 5, "2024-01-01 10:00:00"));
  const SQxFileMetaData b = metadata_of(make("b", 5, "2023-06-01 10:00:00"));
  SQxFileMetaData no_size = b;
  // Clearing the mask bit makes the field count as missing while its value stays in the structure.
  // A comparator that read the value without asking the mask would fail the checks that use these
  // copies.
  no_size.mask &= ~SQxFileMetaData::kSize;
  SQxFileMetaData no_date = b;
  no_date.mask &= ~SQxFileMetaData::kModificationDate;
  uint8_t same = 9;
  // Equal sizes decide with equal_size_mean_equal_files: dates unread.
  SFolderComparisonCriteria sizes;
  // The first option brings sizes into the comparison, the second lets their equality settle it.
  sizes.use_size = sizes.equal_size_mean_equal_files = true;
  EXPECT_TRUE(compare_metadata_pair(a, b, false, false, 0, 1, same, sizes));
  EXPECT_EQ(same, 1);
  // Different dates decide only with different_date_mean_different_files.
  SFolderComparisonCriteria dates;
  EXPECT_FALSE(compare_metadata_pair(a, b, false, false, 0, 1, same, dates));
  // The same object keeps this switch for the checks that follow, so the missing date below is
  // tested with the date rule turned on.
  dates.different_date_mean_different_files = true;
  EXPECT_TRUE(compare_metadata_pair(a, b, false, false, 0, 1, same, dates));
  EXPECT_EQ(same, 0);
  // A missing date leaves the pair undecided; equal dates with one size
  // missing too (both sizes must be there and equal).
  EXPECT_FALSE(compare_metadata_pair(a, no_date, false, false, 0, 1, same, dates));
  // Comparing a with a copy of itself makes the dates equal beyond doubt, which leaves the missing
  // size as the sole cause of the undecided result.
  SQxFileMetaData a_no_size = a;
  a_no_size.mask &= ~SQxFileMetaData::kSize;
  EXPECT_FALSE(compare_metadata_pair(a, a_no_size, false, false, 0, 1, same, SFolderComparisonCriteria()));
  // A symbolic link's size and date may be the link's own (dangling):
  // whatever the options, only the contents decide.
  SQxFileMetaData link = a;
  // The mask bit must be set together with the right, otherwise the link flag would sit in a field
  // that counts as absent.
  link.mask |= SQxFileMetaData::kAccessRights;
  link.access_rights |= QxFileAttr::kFileAttrSymLink;
  // The link is tried in both positions because the rule must hold whichever side carries it.
  // Sizes and dates are those of a, so apart from the link flag the two are equal.
  for (const SFolderComparisonCriteria& options : {sizes, dates, SFolderComparisonCriteria()}) {
    EXPECT_FALSE(compare_metadata_pair(link, a, false, false, 0, 1, same, options));
    EXPECT_FALSE(compare_metadata_pair(a, link, false, false, 0, 1, same, options));
  }
  // A folder against a file differs at once; two folders are identical.
  EXPECT_TRUE(compare_metadata_pair(a, no_size, true, false, 0, 1, same, sizes));
  // The second item has no size and the date rule is off in these options, so the difference can
  // come only from the folder flags.
  EXPECT_EQ(same, 0);
  EXPECT_TRUE(compare_metadata_pair(a, b, true, true, 0, 1, same, dates));
  // Without the folder flags these same two items and options gave 0 above. Getting 1 shows that
  // the kinds are looked at before the dates.
  EXPECT_EQ(same, 1);
  // A time shift moves one side's dates: a day's shift makes them equal.
  SFolderComparisonCriteria shifted;
  // Modification dates count in days, hence the factor 86400, while shifts are whole seconds. The
  // gap is about 18.5 million seconds, which fits an int32_t, and the fraction lost in the cast is
  // under a second, within the tolerance for equal dates.
  const double apart = (a.modification_date - b.modification_date) * 86400.0;
  shifted.time_shifts.right = static_cast<int32_t>(apart);
  EXPECT_TRUE(metadata_dates_equal(a.modification_date, b.modification_date, 0, 1, shifted));
  EXPECT_FALSE(metadata_dates_equal(a.modification_date, b.modification_date, 0, 1, SFolderComparisonCriteria()));
}

TEST_F(FolderStatusFiles, QuickIdentitiesOfThreeRealSides) {
  // Left and ancestor alike, right newer and longer, the output missing.
  SFolderItemIdentities ids;
  // Indexed by role: 0 left, 1 right, 2 ancestor, 3 output. The last entry keeps its default value
  // because the output does not hold the item.
  SQxFileMetaData meta[4];
  meta[0] = metadata_of(make("l", 3, "2024-01-01 10:00:00"));
  meta[1] = metadata_of(make("r", 4, "2024-03-01 10:00:00"));
  meta[2] = metadata_of(make("a", 3, "2024-01-01 10:00:00"));
  ids.present[0] = ids.present[1] = ids.present[2] = 1;
  SFolderComparisonCriteria options;
  // Right differs from the others in both size and date, and this option turns the date gap into a
  // verdict. Every pair is then decided and compute returns true.
  options.different_date_mean_different_files = true;
  EXPECT_TRUE(ids.quick.compute(ids.present, meta, ids.is_folder, options, compare_metadata_pair));
  // The matrix has to be symmetric, since callers may ask for a pair in either order.
  EXPECT_TRUE(ids.quick.identical[0][2] && ids.quick.identical[2][0]);
  EXPECT_FALSE(ids.quick.identical[0][1]);
  // An absent side still gives known pairs, because presence alone settles them. It is not even
  // identical to itself, so the diagonal cannot be taken as set for every side.
  EXPECT_TRUE(ids.quick.known[3][0] && !ids.quick.identical[3][3]);
  // Left unchanged, right changed: a merge-able difference copied from the right.
  EXPECT_EQ(ids.classify(true), Rules::kDiffMergeable);
  SFolderItemResolution out;
  ASSERT_TRUE(ids.analyse(true, out, true));
  // Left equals the ancestor, so the change on the right is the only one and automatic analysis
  // takes it without asking.
  EXPECT_EQ(out.action, R(Rules::kCopy, 1));
  EXPECT_FALSE(out.is_conflict());
  // Without the date rule the pair (left, right) is undecided.
  SFolderItemIdentities undecided = ids;
  // The copy keeps presence and kinds but must drop the finished matrices, or the earlier verdicts
  // would hide what the default criteria leave open.
  undecided.quick = SIdentityMatrices();
  EXPECT_FALSE(undecided.quick.compute(undecided.present, meta, undecided.is_folder, SFolderComparisonCriteria(),
                                       compare_metadata_pair));
  EXPECT_EQ(undecided.classify(true), Rules::kUnknown);
  // An output that holds the item completes the matrices as different
  // (its metadata say nothing, so its pairs stay undecided until then).
  undecided.present[3] = 1;
  undecided.present[1] = 0;
  SFolderItemIdentities glued = undecided;
  // Starts again from empty matrices so that the results below come from compute_quick_identities
  // and not from the attempt above.
  glued.quick = SIdentityMatrices();
  compute_quick_identities(glued, meta, SFolderComparisonCriteria());
  EXPECT_TRUE(glued.quick.complete);
  // Masked because flags can hold other bits besides this one.
  EXPECT_EQ(glued.flags & SFolderItemIdentities::kQuickComputed, SFolderItemIdentities::kQuickComputed);
  // The pair is recorded as known and different although the metadata could not decide it. That is
  // how the matrices become complete for an output that holds the item.
  EXPECT_TRUE(glued.quick.known[0][3] && !glued.quick.identical[0][3]);
  EXPECT_TRUE(glued.quick.identical[0][2]);  // left and ancestor alike by their metadata
}

// Identities with complete quick matrices: I[i][j] set for the pairs named.
SFolderItemIdentities identities(const char* present, const char* folders, const char* same) {
  // Describes left, right and ancestor only. The output keeps its defaults for presence and kind,
  // so tests that need it must set it themselves.
  SFolderItemIdentities ids;
  for (int side = 0; side < 3; ++side) {
    ids.present[side] = present[side] == '1';
    ids.is_folder[side] = folders[side] == 'd';
  }
  // Marks the matrices as finished by hand, which lets classify and analyse run without files or
  // metadata. All cells are known, so a pair that is not named reads as different.
  ids.quick.complete = 1;
  for (auto& row : ids.quick.known)
    for (uint8_t& cell : row) cell = 1;
  // Takes two digits at a time: "010212" sets the pairs (0,1), (0,2) and (1,2). The string must
  // hold whole pairs, since an odd digit at the end would make the terminator a side number.
  for (const char* p = same; *p; p += 2) {
    const int i = p[0] - '0', j = p[1] - '0';
    // Both directions are written to keep the matrix symmetric. The diagonal is not touched here.
    ids.quick.identical[i][j] = ids.quick.identical[j][i] = 1;
    if (!p[2]) break;
  }
  return ids;
}

TEST(FolderStatus, ClassificationAndAnalysis) {
  // Packs the five booleans of a resolution into one number, so each row also checks that the
  // flags it does not name are false.
  enum Flag { kNone = 0, kTwoWay = 1, kBoth = 2, kClean = 4, kDeleteOrKeep = 8, kChoose = 16 };
  struct Case {
    const char* what;
    bool three_way;
    const char* present;  // left, right, ancestor
    const char* kinds;    // f file, d folder
    const char* same;     // identical pairs, "01", "02", "12" joined
    // Passed to analyse alone; the class must not depend on it. "Left removed, right unchanged" is
    // a removal either way, but becomes a delete when automatic and a question when not.
    bool automatic;
    int32_t item_class;
    int flags;
    // Read it against the identical pairs: with "02" the right is the changed side and is copied.
    // With "01" both sides changed alike, so the left is copied to replace the outdated ancestor
    // content.
    SFolderMergeRule action;
    // For a delete-or-keep question this is a side that still holds the item: 1 when only the left
    // removed it, 2 when only the ancestor has it left. The other rows expect 0.
    int32_t side;
  } cases[] = {
      {"two-way left only", false, "100", "fff", "", false, Rules::kSourceOnly, kDeleteOrKeep, R(0), 0},
      {"two-way right only", false, "010", "fff", "", false, Rules::kTargetOnly, kDeleteOrKeep, R(0), 1},
      {"two-way identical", false, "110", "fff", "01", false, Rules::kIdentical, kNone, R(Rules::kKeep), 0},
      {"two-way different files", false, "110", "fff", "", false, Rules::kDiffNonMergeable, kTwoWay, R(0), 0},
      {"two-way file against folder", false, "110", "fdf", "", false, Rules::kDiffNonMergeable, kChoose, R(0), 0},
      {"two-way neither", false, "000", "fff", "", false, Rules::kAbsent, kNone, R(Rules::kKeep), 0},
      {"two-way left only, auto", false, "100", "fff", "", true, Rules::kSourceOnly, kDeleteOrKeep, R(0), 0},
      {"three-way no ancestor, added left", true, "100", "fff", "", true, Rules::kAdded, kNone, R(Rules::kCopy, 0),
       0},
      {"three-way no ancestor, added alike", true, "110", "fff", "01", false, Rules::kAdded, kNone,
       R(Rules::kKeep), 0},
      {"three-way no ancestor, added differently", true, "110", "fff", "", true, Rules::kDiffNonMergeable, kTwoWay,
       R(0), 0},
      {"three-way left removed, right unchanged, auto", true, "011", "fff", "12", true, Rules::kRemoved, kNone,
       R(Rules::kDelete), 0},
      {"three-way left removed, right unchanged", true, "011", "fff", "12", false, Rules::kRemoved, kDeleteOrKeep,
       R(0), 1},
      {"three-way left removed, right changed", true, "011", "fff", "", true, Rules::kTargetOnly, kDeleteOrKeep,
       R(0), 1},
      {"three-way removed on both, auto", true, "001", "fff", "", true, Rules::kRemoved, kNone, R(Rules::kDelete),
       0},
      {"three-way removed on both", true, "001", "fff", "", false, Rules::kRemoved, kDeleteOrKeep, R(0), 2},
      {"three-way all identical", true, "111", "fff", "010212", true, Rules::kIdentical, kNone, R(Rules::kKeep), 0},
      {"three-way changed alike, auto", true, "111", "fff", "01", true, Rules::kIdentical, kNone,
       R(Rules::kCopy, 0), 0},
      {"three-way changed alike", true, "111", "fff", "01", false, Rules::kIdentical, kChoose, R(0), 0},
      {"three-way right changed, auto", true, "111", "fff", "02", true, Rules::kDiffMergeable, kNone,
       R(Rules::kCopy, 1), 0},
      {"three-way left changed, auto", true, "111", "fff", "12", true, Rules::kDiffMergeable, kNone,
       R(Rules::kCopy, 0), 0},
      {"three-way changed on both, no merge tried", true, "111", "fff", "", true, Rules::kDiffMergeable, kBoth, R(0),
       0},
      {"three-way kinds differ, changed on both", true, "111", "fdf", "", true, Rules::kDiffNonMergeable, kChoose,
       R(0), 0},
      {"three-way kinds differ, right unchanged", true, "111", "dff", "12", true, Rules::kDiffMergeable, kNone,
       R(Rules::kCopy, 0), 0},
      {"three-way one side changed, not auto", true, "111", "fff", "02", false, Rules::kDiffMergeable, kChoose, R(0),
       0},
  };
  for (const Case& c : cases) {
    const SFolderItemIdentities ids = identities(c.present, c.kinds, c.same);
    EXPECT_EQ(ids.classify(c.three_way), c.item_class) << c.what;
    SFolderItemResolution out;
    // A value no row expects, so a side that analyse forgot to write cannot pass for the expected
    // 0.
    out.side = 77;
    ASSERT_TRUE(ids.analyse(c.three_way, out, c.automatic)) << c.what;
    const int flags = (out.need_two_way_merge ? kTwoWay : 0) | (out.changed_on_both_sides ? kBoth : 0) |
                      (out.merge_clean ? kClean : 0) | (out.delete_or_keep ? kDeleteOrKeep : 0) |
                      (out.choose_side ? kChoose : 0);
    EXPECT_EQ(flags, c.flags) << c.what;
    EXPECT_EQ(out.action, c.action) << c.what << ": " << out.action.action << "/" << out.action.source;
    EXPECT_EQ(out.side, c.side) << c.what;
  }
  // A merge attempted on a change on both sides: clean is no conflict.
  SFolderItemIdentities merged = identities("111", "fff", "");
  // The identities are those of the row "changed on both, no merge tried". This flag is the only
  // addition, and it turns the open question into a merge.
  merged.flags |= SFolderItemIdentities::kMergeAttempted;
  SFolderItemResolution out;
  ASSERT_TRUE(merged.analyse(true, out, true));
  EXPECT_TRUE(out.changed_on_both_sides && out.merge_clean && !out.is_conflict());
  EXPECT_EQ(out.action, R(Rules::kMerge));
  // The attempt stays recorded and only its outcome changes, so the item becomes a conflict again.
  merged.merge_failed = 1;
  ASSERT_TRUE(merged.analyse(true, out, true));
  EXPECT_TRUE(out.changed_on_both_sides && !out.merge_clean && out.is_conflict());
  // Nothing computed: unknown, no analysis, out untouched.
  SFolderItemIdentities none;
  EXPECT_EQ(none.classify(false), Rules::kUnknown);
  out.side = 42;
  EXPECT_FALSE(none.analyse(false, out, true));
  EXPECT_EQ(out.side, 42);
  // Identities that were not computed count as different, so an item that was not compared is not
  // mistaken for an equal one.
  EXPECT_TRUE(none.has_differences(false));
  EXPECT_FALSE(identities("110", "fff", "01").has_differences(false));
  // Left and right agree here, yet both differ from the ancestor, and in a three-way comparison
  // that is a difference.
  EXPECT_TRUE(identities("111", "fff", "01").has_differences(true));
}

TEST(FolderStatus, IdentityQuestionsAndTheirError) {
  SFolderItemDiffStatus status;
  try {
    (void)status.are_items_identical(0, 1);
    ADD_FAILURE() << "no error";
  } catch (const QelError& error) {
    // Asking before any identities exist raises an error instead of giving an answer that could be
    // taken for a verdict.
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_NE(error_text(error).find(
                  "SFolderItemDiffStatus::are_items_identical, called before identities computation was done"),
              std::string::npos);
  }
  // No pair is named identical, so the true answer for right and ancestor below comes from both
  // being absent and not from the matrix.
  status.identities = identities("100", "fff", "");
  EXPECT_TRUE(status.are_items_identical(1, 2));   // both lack it
  EXPECT_FALSE(status.are_items_identical(0, 1));  // one holds it
  status.identities = identities("110", "fff", "01");
  EXPECT_TRUE(status.are_items_identical(0, 1));
  status.identities.detailed.complete = 1;  // detailed first: nothing identical there
  EXPECT_FALSE(status.are_items_identical(0, 1));
}

// Dates lie a few seconds after a fixed day, in units of days. The mask covers only date, kind and
// deletion, so these items have no size; a default SQxFileMetaData stands for a side without a
// date.
SQxFileMetaData dated(double seconds, bool folder = false, bool deleted = false) {
  SQxFileMetaData m;
  m.modification_date = 45000.0 + seconds / 86400.0;
  m.is_folder = folder;
  m.deleted = deleted;
  m.mask = SQxFileMetaData::kModificationDate | SQxFileMetaData::kIsFolder | SQxFileMetaData::kDeleted;
  return m;
}

// An answer needs two usable dates that differ. In the first row the ancestor's 3 is the oldest
// date, yet neither answer names it, and a single dated side is neither least nor most recent.
TEST(FolderStatus, LeastAndMostRecentSides) {
  struct Case {
    const char* what;
    SQxFileMetaData meta[4];
    int32_t least, most;
  } cases[] = {
      {"5, 5, 3: ties leave no side", {dated(5), dated(5), dated(3), dated(100)}, 5, 5},
      {"3, 5, 4", {dated(3), dated(5), dated(4), SQxFileMetaData()}, 0, 1},
      {"one dated side", {dated(3), SQxFileMetaData(), SQxFileMetaData(), SQxFileMetaData()}, 5, 5},
      {"folders and deleted sides skipped",
       {dated(1, true), dated(9), dated(2, false, true), SQxFileMetaData()},
       5,
       5},
      {"the output is never considered", {dated(3), dated(5), SQxFileMetaData(), dated(1)}, 0, 1},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that both results are written even when the answer is none.
    int32_t least = -1, most = -1;
    find_least_and_most_recent_sides(c.meta, least, most, STimeShifts());
    EXPECT_EQ(least, c.least) << c.what;
    EXPECT_EQ(most, c.most) << c.what;
  }
  // A shift makes the left the newest.
  const SQxFileMetaData meta[4] = {dated(3), dated(5), SQxFileMetaData(), SQxFileMetaData()};
  STimeShifts shifts;
  // The shift is in seconds and is added to the left's date: 3 + 10 = 13 against 5, so the order
  // of the two sides turns round.
  shifts.left = 10;
  int32_t least = -1, most = -1;
  find_least_and_most_recent_sides(meta, least, most, shifts);
  EXPECT_EQ(least, 1);
  EXPECT_EQ(most, 0);
}

TEST(FolderStatus, ConcreteRules) {
  SFolderItemDiffStatus status;
  // keep: a folder on left and right stays kept; a file on right and
  // ancestor is copied from the right; nothing held is deleted.
  status.identities = identities("110", "ddf", "01");
  status.metadata[0] = dated(1, true);
  EXPECT_EQ(status.resolve_rule(R(Rules::kKeep), STimeShifts()), R(Rules::kKeep));
  // A folder on the right (the left says file) is still a folder item.
  status.metadata[0] = dated(1, false);
  // Only the right's metadata says folder now, so is_folder cannot rely on the left alone.
  status.metadata[1] = dated(1, true);
  EXPECT_TRUE(status.is_folder());
  EXPECT_EQ(status.resolve_rule(R(Rules::kKeep), STimeShifts()), R(Rules::kKeep));
  // Clears the folder metadata of the previous steps, which would otherwise keep the next item a
  // folder and leave its keep rule unchanged.
  status = SFolderItemDiffStatus();
  EXPECT_FALSE(status.is_folder());
  status.identities = identities("011", "fff", "");
  EXPECT_EQ(status.resolve_rule(R(Rules::kKeep), STimeShifts()), R(Rules::kCopy, 1));
  status.identities = identities("000", "fff", "");
  EXPECT_EQ(status.resolve_rule(R(Rules::kKeep), STimeShifts()), R(Rules::kDelete));
  // mimic from a side that lacks the item deletes, the source kept.
  status.identities = identities("100", "fff", "");
  // The delete carries source 1, the side that was mimicked, whereas the delete that comes from
  // keep above has the default source 5.
  EXPECT_EQ(status.resolve_rule(R(Rules::kMimic, 1), STimeShifts()), R(Rules::kDelete, 1));
  EXPECT_EQ(status.resolve_rule(R(Rules::kMimic, 0), STimeShifts()), R(Rules::kCopy, 0));
  // most- and least-recent; a tie gives none.
  status.identities = identities("110", "fff", "");
  status.metadata[0] = dated(10);
  status.metadata[1] = dated(20);
  EXPECT_EQ(status.resolve_rule(R(Rules::kMostRecent), STimeShifts()), R(Rules::kCopy, 1));
  EXPECT_EQ(status.resolve_rule(R(Rules::kLeastRecent), STimeShifts()), R(Rules::kCopy, 0));
  status.metadata[1] = dated(10);
  EXPECT_EQ(status.resolve_rule(R(Rules::kMostRecent), STimeShifts()), R(Rules::kNone));
  // A copy with a named side is already concrete, so it comes back unchanged even though the dates
  // are tied.
  EXPECT_EQ(status.resolve_rule(R(Rules::kCopy, 1), STimeShifts()), R(Rules::kCopy, 1));
}

TEST(FolderStatus, ApplyingRules) {
  // This preset gives a rule for one class only. It takes effect because item_class is set to that
  // same class before the rules are applied.
  const QelSerializableSmartPtr<Rules> copy_right = Rules::make_preset(Rules::kSourceOnly, R(Rules::kCopy, 1));
  SFolderItemDiffStatus status;
  status.item_class = Rules::kSourceOnly;
  // The third argument is the stamp of the write and the fourth allows an existing resolution to
  // be replaced. The return value tells whether something visible changed.
  EXPECT_TRUE(status.apply_rules(*copy_right, false, 1, false, false, false, false));
  EXPECT_EQ(status.resolution_action, R(Rules::kCopy, 1));
  // A user's choice stands unless overridden; the rules still change.
  status.resolution_action = R(Rules::kDelete);
  const QelSerializableSmartPtr<Rules> keep_all = Rules::make_preset(Rules::kAlways, R(Rules::kKeep));
  EXPECT_FALSE(status.apply_rules(*keep_all, false, 2, false, false, false, false));
  EXPECT_EQ(status.resolution_action, R(Rules::kDelete));
  EXPECT_EQ(status.rules->rule_for_state(Rules::kSourceOnly), R(Rules::kKeep));
  // Differs from the refused call above only in the override. Its stamp 2 was used before, so an
  // equal stamp is accepted and only an older one is turned away.
  EXPECT_TRUE(status.apply_rules(*keep_all, false, 2, true, false, false, false));
  EXPECT_EQ(status.resolution_action, R(Rules::kKeep));
  // The same rules again change nothing that shows.
  EXPECT_FALSE(status.apply_rules(*keep_all, false, 3, true, false, false, false));
  // A newer write refuses an older stamp; the result action is cleared by a newer one.
  status.set_result_action(10, R(Rules::kCopy, 0));
  // Stamp 9 is older than the 10 recorded with the result action, so the write is dropped although
  // every override is on.
  EXPECT_FALSE(status.apply_rules(*copy_right, false, 9, true, true, true, true));
  EXPECT_EQ(status.result_action, R(Rules::kCopy, 0));
  EXPECT_TRUE(status.apply_rules(*copy_right, false, 11, true, true, false, false));
  EXPECT_EQ(status.result_action, R(Rules::kNone));
  // Ignored items keep their state without override_ignored; replace goes on.
  status.ignored = true;
  EXPECT_FALSE(status.apply_rules(*keep_all, true, 12, true, true, false, false));
  // The same stamp as the refused call, now with the last argument set: the rules reach the
  // ignored item and end its ignored state.
  EXPECT_TRUE(status.apply_rules(*keep_all, false, 12, false, false, false, true));
  EXPECT_FALSE(status.ignored);
  // An empty set overlaid empties the item's rules; an unknown item keeps
  // its resolution.
  status.item_class = Rules::kUnknown;
  // A set without rules is different from a set of keep rules: with the arguments used below it
  // removes what the item had instead of adding to it.
  const QelSerializableSmartPtr<Rules> empty(new Rules);
  status.apply_rules(*empty, false, 13, true, true, true, false);
  EXPECT_TRUE(status.rules->is_empty());
  EXPECT_EQ(status.resolution_action, R(Rules::kKeep));
}

TEST(FolderStatus, SiblingOrderLabelsAndColours) {
  SFolderItemDiffStatus a, b;
  // The directories would sort the other way round ("dir" before "other"), so the positive result
  // shows that only the last part of the path is compared.
  a.path = CQELFileName(QEL_STR(u"dir/b.txt"));
  b.path = CQELFileName(QEL_STR(u"other/a.txt"));
  EXPECT_GT(SFolderItemDiffStatus::NameOrdering::compare(a, b), 0);
  EXPECT_LT(SFolderItemDiffStatus::NameOrdering::compare(b, a), 0);
  QxObjectPtr object(new QxFspTreeObject(true, nullptr, SQxFileMetaData()));
  a.attach_tree_object(object.get());
  // Being attached outweighs the name, since b.txt now comes before a.txt.
  EXPECT_LT(SFolderItemDiffStatus::NameOrdering::compare(a, b), 0);  // attached first
  EXPECT_EQ(a.get_tree_object().get(), object.get());
  // A copy watches the object too; both lose it with the object.
  SFolderItemDiffStatus copy(a);
  EXPECT_EQ(copy.get_tree_object().get(), object.get());
  QxObjectPtr other(new QxFspTreeObject(true, nullptr, SQxFileMetaData()));
  b.attach_tree_object(other.get());
  // Which of two attached items comes first is left open. The test asks only that they are not
  // equal and that swapping them flips the sign, as a sort needs.
  const int32_t ab = SFolderItemDiffStatus::NameOrdering::compare(a, b);
  EXPECT_NE(ab, 0);
  EXPECT_EQ(SFolderItemDiffStatus::NameOrdering::compare(b, a), -ab);
  // Drops the only owning reference. The statuses watch the object without keeping it alive, and
  // the copy must have its own watch or it would be left with a dangling pointer.
  object.reset();
  EXPECT_FALSE(a.get_tree_object());
  EXPECT_FALSE(copy.get_tree_object());

  EXPECT_EQ(location_label_from_role(0).to_wx_string(), "left");
  EXPECT_EQ(location_label_from_role(3).to_wx_string(), "output");
  const int32_t colours[] = {3, 2, 1, 0};
  for (int32_t type = 0; type < 4; ++type) EXPECT_EQ(fnBivaneColorIndexFrom3WayDifference(type), colours[type]);
  try {
    (void)location_label_from_role(5);
    // Reached only when nothing was thrown, so a role that silently gets a label is reported as a
    // failure.
    ADD_FAILURE();
  } catch (const QelError& error) {
    EXPECT_NE(error_text(error).find("in location_label_from_role, impossible role"), std::string::npos);
  }
  try {
    (void)fnBivaneColorIndexFrom3WayDifference(4);
    ADD_FAILURE();
  } catch (const QelError& error) {
    EXPECT_NE(error_text(error).find("in fnBivaneColorIndexFrom3WayDifference, unhandled difference type"),
              std::string::npos);
  }
  EXPECT_EQ(folder_status::class_text(Rules::kDiffMergeable).to_wx_string(), "diff-merge-able");
  // An unknown class gives an empty text, unlike the role and colour functions above, which throw
  // for values outside their range.
  EXPECT_EQ(folder_status::class_text(9).to_wx_string(), "");
  EXPECT_EQ(folder_status::action_text(Rules::kAutoMerge).to_wx_string(), "auto-merge");

  // A null value sorts before a real one, false before true, and strings compare without regard to
  // case, so "ABC" and "abc" tie.
  EXPECT_LT(compare_metadata_values(wxVariant(), wxVariant(1.0)), 0);
  EXPECT_LT(compare_metadata_values(wxVariant(false), wxVariant(true)), 0);
  EXPECT_GT(compare_metadata_values(wxVariant(2.0), wxVariant(1.5)), 0);
  EXPECT_EQ(compare_metadata_values(wxVariant(wxString("ABC")), wxVariant(wxString("abc"))), 0);
}

}  // namespace
