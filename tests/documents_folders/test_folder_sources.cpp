// The folder document's decisions on its sources and kinds: document kinds
// and menus, the columns of each side, match keys (NFD, case) and pairing
// real trees by them against diff -rq, and the folder check of a source
// (a folder, a regular file, a file system that cannot list folders).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_sources_cache.h"
#include "documents/folders/doc_diff_feeder.h"
#include "documents/folders/doc_folder_sources.h"
#include "foundation/io/qel_user_interface.h"
#include "fsp_test_tree.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_source_description.h"
#include "tools/headless_app.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"

namespace {

using namespace folder_document;

std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

TEST(FolderDocumentRules, KindsMenusAndColumns) {
  const int32_t comparing[] = {1, 3, 4};
  for (int32_t kind = 0; kind <= 7; ++kind) {
    const bool expected = std::find(std::begin(comparing), std::end(comparing), kind) != std::end(comparing);
    EXPECT_EQ(is_comparison_only_kind(kind), expected) << kind;
  }
  struct Switch {
    int32_t kind, to_comparison, to_merge;
  } switches[] = {{0, 0, 0}, {1, 1, 2}, {2, 1, 2}, {7, 1, 2}, {3, 3, 5}, {5, 3, 5}, {4, 4, 6}, {6, 4, 6}};
  for (const Switch& s : switches) {
    EXPECT_EQ(switched_kind(s.kind, true), s.to_comparison) << s.kind;
    EXPECT_EQ(switched_kind(s.kind, false), s.to_merge) << s.kind;
  }
  EXPECT_EQ(utf8(toolbar_name()), "fnMergeFolderFrameToolbar");
  EXPECT_EQ(utf8(export_menu_name()), "fnFoldersExportMenu");
  EXPECT_EQ(utf8(options_menu_name(3)), "fnFoldersComparisonOptionsMenu");
  EXPECT_EQ(utf8(options_menu_name(6)), "fnFoldersComparisonOptionsMenu");
  EXPECT_EQ(utf8(options_menu_name(1)), "");
  // Result and actions on the output only; the change count everywhere else.
  for (int32_t column = 0; column <= 9; ++column) {
    for (int32_t side = 0; side <= 3; ++side) {
      const bool expected = side == 3 ? column != 7 : (column != 5 && column != 6);
      EXPECT_EQ(side_has_column(column, side, true), expected) << column << " " << side;
      EXPECT_FALSE(side_has_column(column, side, false));
    }
  }
}

TEST(FolderDocumentRules, NormalisedMatchKeys) {
  const QelDescStr composed(u"\u00e9t\u00e9.txt"), decomposed(u"e\u0301te\u0301.txt");
  EXPECT_EQ(utf8(normalised_match_key(composed, true)), utf8(normalised_match_key(decomposed, true)));
  EXPECT_NE(utf8(normalised_match_key(QelDescStr(u"A.txt"), true)), utf8(normalised_match_key(QelDescStr(u"a.txt"), true)));
  EXPECT_EQ(utf8(normalised_match_key(QelDescStr(u"A.txt"), false)), utf8(normalised_match_key(QelDescStr(u"a.txt"), false)));
  EXPECT_EQ(utf8(normalised_match_key(composed, false)), utf8(normalised_match_key(QelDescStr(u"E\u0301TE\u0301.TXT"), false)));
  // The key asked about is left as it was.
  const QelDescStr lower(u"abc");
  (void)normalised_match_key(lower, false);
  EXPECT_EQ(utf8(lower), "abc");
  // A name from bytes that are not UTF-8 (a lone surrogate) keeps its own
  // key, and two such names stay apart.
  const char16_t latin1_a[] = {u'a', 0xDCE9, 0};
  const char16_t latin1_b[] = {u'b', 0xDCE9, 0};
  const QelDescStr a(latin1_a), b(latin1_b);
  const QelDescStr key_a = normalised_match_key(a, false);
  EXPECT_EQ(key_a.compare(a, 0), 0);
  EXPECT_NE(key_a.compare(normalised_match_key(b, false), 0), 0);
  QelDescStr key;
  EXPECT_FALSE(match_key(QxObjectPtr(), key, nullptr));
  EXPECT_TRUE(key.is_empty());
}

TEST(FolderDocumentRules, FlushThrottleFiresAfterItsPeriods) {
  int64_t now = 5000;
  FlushThrottle throttle([](void* data) { return *static_cast<int64_t*>(data); }, &now);
  EXPECT_FALSE(throttle.fire());
  now = 6000;  // exactly 1000 ms: not more than the first period
  EXPECT_FALSE(throttle.fire());
  now = 6001;
  EXPECT_TRUE(throttle.fire());
  EXPECT_TRUE(throttle.has_fired());
  // A burst of polls within 200 ms flushes once, at its end.
  int fired = 0;
  for (int step = 0; step <= 200; step += 10) {
    now = 6001 + step;
    fired += throttle.fire() ? 1 : 0;
  }
  EXPECT_EQ(fired, 0);
  now = 6202;
  EXPECT_TRUE(throttle.fire());
  EXPECT_FALSE(throttle.fire());
  // The steady clock: nothing fires within the first second.
  FlushThrottle steady;
  EXPECT_FALSE(steady.fire());
}

struct PairedTrees : ::testing::Test {
  PairedTrees() {
    std::string pattern = ::testing::TempDir();
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/keys_XXXXXX";
    if (::mkdtemp(pattern.data())) base = pattern;
  }
  ~PairedTrees() override {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
  void file(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(base + "/" + relative).parent_path());
    std::ofstream(base + "/" + relative, std::ios::binary) << "x";
  }
  // The pairs below the root as "L name", "R name" and "LR name" lines.
  std::set<std::string> pairs(bool sensitively) {
    QxFspTreeFeeder files;
    QxDiffTreeFeeder diff;
    QxRequestPtr top;
    SDiffTreeFeedingRule rule;
    rule.tree_rule = STreeFeedingRule(1, &diff, false);
    rule.assoc_id_function = &match_key;
    rule.assoc_id_override = &normalised_match_key_of;
    rule.assoc_id_data = &sensitively;
    rule.side_rules[0] = STreeFeedingRule(QxFspTreeFeeder::kPlainListing, &files, false);
    rule.side_rules[1] = STreeFeedingRule(QxFspTreeFeeder::kPlainListing, &files, false);
    diff.set_rule(rule);
    diff.create_request(top);
    const QxObjectPtr sides[QX_DIFF_SIDES] = {QxFspTreeObject::make_root(fsp_test::url_of(base + "/left").get(), 0),
                                              QxFspTreeObject::make_root(fsp_test::url_of(base + "/right").get(), 0),
                                              QxObjectPtr(), QxObjectPtr()};
    QxObjectPtr root;
    diff.create_root_object(root, top.get(), sides, nullptr, nullptr);
    STreeFeedingRule asked(1, &diff, false);
    SFeedingContext context{nullptr, &asked, nullptr, nullptr, nullptr};
    QxObjectList children;
    QxRequestPtr request;
    EXPECT_EQ(diff.tf_get_children(&context, root, children, request), QEL_OK);
    std::set<std::string> out;
    for (auto it = children.begin(); it != children.end(); ++it) {
      auto* pair = dynamic_cast<QxDiffTreeObject*>(it->get());
      const std::string l = pair->side(0) ? fsp_test::name_bytes(pair->side(0)) : "";
      const std::string r = pair->side(1) ? fsp_test::name_bytes(pair->side(1)) : "";
      out.insert(l.empty() ? "R " + r : r.empty() ? "L " + l : "LR " + l + "|" + r);
    }
    return out;
  }
  std::string base;
};

TEST_F(PairedTrees, CaseOnlyNamesAndSpellingsOfOneName) {
  file("left/A.txt");
  file("left/a.txt");
  file("left/\xc3\xa9t\xc3\xa9");     // NFC
  file("right/e\xcc\x81te\xcc\x81");  // NFD
  file("right/a.txt");
  file("left/same");
  file("right/same");
  // Names compared with case: "A.txt" and "a.txt" are two items; the two
  // spellings of one name are one item, which diff -rq lists as two
  // one-sided names.
  const std::set<std::string> sensitive = pairs(true);
  const std::set<std::string> expected = {"L A.txt", "LR a.txt|a.txt", "LR \xc3\xa9t\xc3\xa9|e\xcc\x81te\xcc\x81",
                                          "LR same|same"};
  EXPECT_EQ(sensitive, expected);
  const std::string listed = command_output("diff -rq " + shell_quoted(base + "/left") + " " +
                                            shell_quoted(base + "/right") + " | sort");
  EXPECT_NE(listed.find("Only in " + base + "/left: \xc3\xa9t\xc3\xa9"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Only in " + base + "/right: e\xcc\x81te\xcc\x81"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Only in " + base + "/left: A.txt"), std::string::npos) << listed;
  // Without case, the first of "A.txt" and "a.txt" takes the right side's
  // "a.txt" and the other stays one-sided: still two items.
  const std::set<std::string> insensitive = pairs(false);
  EXPECT_EQ(insensitive.size(), 4u) << ::testing::PrintToString(insensitive);
  EXPECT_EQ(insensitive.count("LR A.txt|a.txt") + insensitive.count("LR a.txt|a.txt"), 1u) << ::testing::PrintToString(insensitive);
  EXPECT_EQ(insensitive.count("LR same|same"), 1u);
}

struct SourceCheck : ::testing::Test {
  void SetUp() override {
    register_local_file_system_plugin();
    dir = ::testing::TempDir() + "/folder_source_check";
    for (size_t at; (at = dir.find("//")) != std::string::npos;) dir.erase(at, 1);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/tree");
    std::ofstream(dir + "/file.txt") << "x";
    shared = QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions>(new SQxBivaneSharedDocumentsOptions);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  QelSavedError check(const QxUrlPtr& url) {
    QelSerializableSmartPtr<SSourceDescription> description(new SSourceDescription);
    if (url) description->set_url(url.get());
    SSourceCachedInformation cache;
    cache.description = description.get();
    return check_folder_source(&app, *shared, cache, &ui);
  }
  std::string dir;
  QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions> shared;
  QxHeadlessApp app;
  VqNoUserInterface ui;
};

TEST_F(SourceCheck, FoldersFilesAndFileSystemsThatCannotList) {
  EXPECT_EQ(check(fsp_test::url_of(dir + "/tree")).code(), QEL_OK);
  EXPECT_EQ(check(QxUrlPtr()).code(), QEL_OK);
  const QelSavedError file = check(fsp_test::url_of(dir + "/file.txt"));
  EXPECT_EQ(file.code(), QEL_ERR_WRONG_TYPE);
  EXPECT_NE(utf8(file.get_message(false)).find("does not point to a folder"), std::string::npos);
  EXPECT_NE(utf8(file.get_message(false)).find("file.txt"), std::string::npos);
  register_special_file_system_plugin();
  QxUrlPtr memory;
  create_url_from_string(memory, QEL_STR(u"memory://folder_check"), SQxUrlCreation());
  ASSERT_TRUE(memory);
  const QelSavedError cannot = check(memory);
  EXPECT_EQ(cannot.code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(utf8(cannot.get_message(false)), "This system does not support listing folders");
}

}  // namespace
