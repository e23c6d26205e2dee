// The folder document's status files and templates (what is saved of each
// item, what is left out, how items come back and which members a file
// must hold), the texts and colours the tree shows, and the pieces of the
// reports and patches that no batch run isolates: patch headers renamed,
// the work counted per item.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_export_options.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folder_presentation.h"
#include "documents/folders/doc_folder_report.h"
#include "folders_document_fixture.h"
#include "foundation/io/qel_byte_stream.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_user_settings.h"
#include "xml/xml_serializer.h"

namespace {

using folders_test::Doc;
using folders_test::utf8;
using Rules = SQxBivaneRulesSet;
using Rule = Rules::SRule;

std::string read_text(const std::string& file_path) {
  std::ifstream in(file_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using folders_test::bytes_of;

// The export option classes are known before any fixture makes its option
// set (a set made earlier has no member for a format registered later), so
// that each test also passes alone.
const bool export_options_registered = (register_document_export_options(), true);

struct FolderSaved : folders_test::ContentComparisons {
  // The status (1) or template (2) of the document, as text.
  std::string saved(Doc& document, int32_t format) {
    QelByteStream memory;
    const QelSavedError written = document.serialize_output(&memory, format, nullptr, &ui, nullptr, nullptr, true);
    EXPECT_EQ(written.code(), QEL_OK) << utf8(written.get_message());
    return bytes_of(memory);
  }
  // A fresh two-way document loaded from the text's root element.
  QelSavedError load(const std::string& text, int32_t format, QelSmartPtr<Doc>& out) {
    XmlSerializer serializer;
    EXPECT_EQ(serializer.load_text(QelDescStr(text.c_str(), -1, QelEncoding::utf8)), QEL_OK);
    XmlSerializer::Node* root = nullptr;
    const char* name = format == 1 ? "comparison-status" : "comparison-template";
    EXPECT_EQ(serializer.open_element(nullptr, QelDescStr(name, -1, QelEncoding::utf8), &root), QEL_OK);
    out = QelSmartPtr<Doc>(dynamic_cast<Doc*>(qx_folders_document_type().create_document()));
    QxBivaneDocument::SLoadedStartOptions record;
    record.options = QxBivaneDocumentSOptions(3);
    record.options.source(0).set_url(fsp_test::url_of(path("a")).get());
    record.options.source(1).set_url(fsp_test::url_of(path("b")).get());
    return out->load_from_xml_inner(&app, format, serializer, root, record, &ui);
  }
  // A status file of default options and one "item" element.
  static std::string status_with_item(const std::string& item) {
    XmlSerializer serializer;
    XmlSerializer::Node* root = nullptr;
    EXPECT_EQ(serializer.create_child_element(nullptr, QEL_STR(u"comparison-status"), &root), QEL_OK);
    SQxBivaneAllDocumentsOptions defaults;
    EXPECT_EQ(defaults.save(serializer, QEL_STR(u"session-options"), root, false), QEL_OK);
    XmlSerializer::Node* options = nullptr;
    EXPECT_EQ(serializer.open_element(root, QEL_STR(u"session-options"), &options), QEL_OK);
    return "<comparison-status>" + utf8(serializer.to_text(options)) + "<items-tree>" + item +
           "</items-tree></comparison-status>";
  }
};

// A status file keeps the marks, the user's resolutions and the written
// actions of its items, and their metadata; an item that adds nothing to
// its parent is left out; the same file read back gives the items their
// saved state, each with a stamp of its own, in order.
TEST_F(FolderSaved, AStatusFileKeepsMarksResolutionsAndActionsAndLeavesOutWhatAddsNothing) {
  file("a/sub/kept.txt", "same\n");
  file("b/sub/kept.txt", "same\n");
  file("a/sub/marked.txt", "one\n");
  file("b/sub/marked.txt", "two, longer\n");
  file("a/only.txt", "left only\n");
  QelSmartPtr<Doc> document = open(3, "a", "b");
  ASSERT_TRUE(document);
  document->find_item(QEL_STR(u"sub/marked.txt"))->item.marked = true;
  document->find_item(QEL_STR(u"only.txt"))->item.resolution_action = Rule{Rules::kCopy, 0};
  document->find_item(QEL_STR(u"only.txt"))->item.result_action = Rule{Rules::kCopy, 0};

  const std::string status = saved(*document, 1);
  EXPECT_NE(status.find("<session-options"), std::string::npos);
  EXPECT_NE(status.find("path=\"sub/marked.txt\""), std::string::npos) << status;
  EXPECT_NE(status.find("path=\"only.txt\""), std::string::npos);
  EXPECT_EQ(status.find("path=\"sub/kept.txt\""), std::string::npos) << "an item like its parent is left out";
  EXPECT_NE(status.find("<result-action action=\"copy\" source=\"left\""), std::string::npos) << status;
  EXPECT_NE(status.find("<metadata"), std::string::npos);

  // A template holds no result action and no metadata.
  const std::string templated = saved(*document, 2);
  EXPECT_EQ(templated.find("<result-action"), std::string::npos);
  EXPECT_EQ(templated.find("<metadata"), std::string::npos);
  EXPECT_NE(templated.find("<resolution-action action=\"copy\" source=\"left\""), std::string::npos);

  QelSmartPtr<Doc> back;
  const std::string body = status.substr(status.find("<comparison-status"));
  ASSERT_EQ(load(body, 1, back).code(), QEL_OK);
  const QxFolderItemNode* marked = back->find_item(QEL_STR(u"sub/marked.txt"));
  const QxFolderItemNode* only = back->find_item(QEL_STR(u"only.txt"));
  ASSERT_NE(marked, nullptr);
  ASSERT_NE(only, nullptr);
  EXPECT_TRUE(marked->item.marked);
  EXPECT_EQ(only->item.resolution_action, (Rule{Rules::kCopy, 0}));
  EXPECT_EQ(only->item.result_action, (Rule{Rules::kCopy, 0}));
  EXPECT_NE(marked->item.result_action_stamp, only->item.result_action_stamp);
  EXPECT_GT(marked->item.result_action_stamp, 0u);
  EXPECT_NE(back->find_item(QEL_STR(u"sub")), nullptr) << "the folders on the way are made";
}

// Names holding a tab, a line feed or a carriage return (a CR LF pair too)
// come back from a status file and a template as they were: the paths are
// written with character references, which xmllint reads as the characters
// and our reader too, where raw ones would read as spaces.
TEST_F(FolderSaved, NamesHoldingTabsAndLineEndsComeBackFromTheFiles) {
  file("a/d\r\ne/two\nlines.txt", "one\n");
  file("b/d\r\ne/two\nlines.txt", "two, longer\n");
  file("a/t\tab\r", "left only\n");
  QelSmartPtr<Doc> document = open(3, "a", "b");
  ASSERT_TRUE(document);
  ASSERT_NE(document->find_item(QEL_STR(u"d\r\ne/two\nlines.txt")), nullptr);
  document->find_item(QEL_STR(u"d\r\ne/two\nlines.txt"))->item.marked = true;
  document->find_item(QEL_STR(u"t\tab\r"))->item.resolution_action = Rule{Rules::kCopy, 0};
  for (const int32_t format : {1, 2}) {
    SCOPED_TRACE(format);
    const std::string text = saved(*document, format);
    EXPECT_NE(text.find("path=\"d&#13;&#10;e/two&#10;lines.txt\""), std::string::npos) << text;
    EXPECT_NE(text.find("path=\"t&#9;ab&#13;\""), std::string::npos) << text;
    if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
      const std::string saved_file = path("saved.xml");
      std::ofstream(saved_file, std::ios::binary) << text;
      int status = -1;
      const std::string paths = command_output(
          "xmllint --xpath 'string(//item[@path][1]/@path)' " + saved_file + " | od -An -c | tr -s ' \\n' ' '",
          &status);
      EXPECT_EQ(status, 0);
      EXPECT_NE(paths.find("\\r \\n"), std::string::npos) << paths;
    }
    // The file as it is, and as an earlier build wrote it, the characters
    // raw: both read as their writer meant them.
    std::string raw = text;
    for (const auto& [reference, character] : {std::pair{"&#9;", '\t'}, {"&#10;", '\n'}, {"&#13;", '\r'}})
      for (size_t at = raw.find(reference); at != std::string::npos; at = raw.find(reference, at + 1))
        raw.replace(at, std::string(reference).size(), 1, character);
    ASSERT_NE(raw, text);
    const std::pair<const char*, std::string> forms[] = {{"references", text}, {"raw", raw}};
    for (const auto& [form, written] : forms) {
      SCOPED_TRACE(form);
      QelSmartPtr<Doc> back;
      ASSERT_EQ(
          load(written.substr(written.find(format == 1 ? "<comparison-status" : "<comparison-template")), format, back)
              .code(),
          QEL_OK);
      const QxFolderItemNode* marked = back->find_item(QEL_STR(u"d\r\ne/two\nlines.txt"));
      const QxFolderItemNode* copied = back->find_item(QEL_STR(u"t\tab\r"));
      ASSERT_NE(marked, nullptr);
      ASSERT_NE(copied, nullptr);
      EXPECT_TRUE(marked->item.marked);
      EXPECT_EQ(copied->item.resolution_action, (Rule{Rules::kCopy, 0}));
    }
  }
}

// What an item element must hold: each refusal with its code, the forms
// that are accepted, and the older and incomplete files.
TEST_F(FolderSaved, ReadingAnItemRefusesWhatIsMissingOrUnknown) {
  folder("a");
  folder("b");
  const std::string ok_error = "<error-state code=\"0\"/>";
  struct Case {
    const char* name;
    std::string item;
    int32_t code;
  } cases[] = {
      {"complete", "<item marked=\"no\" path=\"x\" item-class=\"identical\">" + ok_error + "</item>", QEL_OK},
      {"class different", "<item marked=\"no\" path=\"x\" item-class=\"different\">" + ok_error + "</item>", QEL_OK},
      {"no mark", "<item path=\"x\" item-class=\"identical\">" + ok_error + "</item>", QEL_ERR_XML_NODE},
      {"no error state", "<item marked=\"no\" path=\"x\" item-class=\"identical\"/>", QEL_ERR_XML_NODE},
      {"no code", "<item marked=\"no\" path=\"x\" item-class=\"identical\"><error-state/></item>", QEL_ERR_BAD_FORMAT},
      {"no path", "<item marked=\"no\" item-class=\"identical\">" + ok_error + "</item>", QEL_ERR_XML_NODE},
      {"unknown class", "<item marked=\"no\" path=\"x\" item-class=\"odd\">" + ok_error + "</item>",
       QEL_ERR_BAD_FORMAT},
      {"copy without side",
       "<item marked=\"no\" path=\"x\" item-class=\"identical\">" + ok_error + "<result-action action=\"copy\"/></item>",
       QEL_ERR_BAD_FORMAT},
      {"merge without side",
       "<item marked=\"no\" path=\"x\" item-class=\"identical\">" + ok_error + "<result-action action=\"merge\"/></item>",
       QEL_OK},
  };
  for (const Case& c : cases) {
    QelSmartPtr<Doc> back;
    const QelSavedError loaded = load(status_with_item(c.item), 1, back);
    EXPECT_EQ(loaded.code(), c.code) << c.name;
  }

  // A resolution left out is the rule of the item's class in its rules.
  QelSmartPtr<Doc> back;
  ASSERT_EQ(load(status_with_item("<item marked=\"no\" path=\"x\" item-class=\"identical\">" + ok_error +
                                  "<rules><identical action=\"copy\" source=\"right\"/></rules></item>"),
                 1, back)
                .code(),
            QEL_OK);
  EXPECT_EQ(back->find_item(QEL_STR(u"x"))->item.resolution_action, (Rule{Rules::kCopy, 1}));

  // Without an items tree nothing is loaded; without either option form
  // the file is refused; another format is refused with its text.
  std::string without_items = status_with_item("");
  without_items.replace(without_items.find("<items-tree></items-tree>"), 25, "");
  ASSERT_EQ(load(without_items, 1, back).code(), QEL_OK);
  EXPECT_EQ(back->items().root()->child_count(), 0u);
  EXPECT_EQ(load("<comparison-status/>", 1, back).code(), QEL_ERR_XML_NODE);
  XmlSerializer serializer;
  ASSERT_EQ(serializer.load_text(QEL_STR(u"<comparison-status/>")), QEL_OK);
  QxBivaneDocument::SLoadedStartOptions record;
  const QelSavedError refused = back->load_from_xml_inner(&app, 4, serializer, nullptr, record, &ui);
  EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(refused.get_message()), "format not supported in QxBivaneFoldersDocument::load_from_xml_inner");
}

// The tree's order by name: folders first, then names without regard to
// case, each item by the name of any side that has it, descending when
// asked; by the left side alone an item the left lacks comes first.
TEST_F(FolderSaved, ItemsAreOrderedByTheirNamesOnEverySide) {
  file("a/b.txt");
  file("b/b.txt");
  file("a/A.txt");
  file("b/A.txt");
  file("a/c.txt");
  file("b/D.txt");
  file("a/e/x");
  file("b/e/x");
  QelSmartPtr<Doc> document = open_comparing(3, "a", "b");
  ASSERT_TRUE(document);
  SFolderDisplayOptions& display = document->folder_options()->display;
  const char16_t* names[] = {u"e", u"A.txt", u"b.txt", u"c.txt", u"D.txt"};
  std::vector<QxObjectPtr> held;
  for (const char16_t* name : names) held.push_back(tree_object_of(*document, name));
  const auto node = [&](size_t i) { return dynamic_cast<QxFolderDiffTreeObject*>(held[i].get()); };
  for (size_t i = 0; i < held.size(); ++i) ASSERT_NE(node(i), nullptr) << i;
  struct Case {
    int32_t multi_role_sort;
    bool ascending;
    std::vector<size_t> order;
  } cases[] = {
      {SFolderDisplayOptions::kSortMax, true, {0, 1, 2, 3, 4}},
      {SFolderDisplayOptions::kSortMin, true, {0, 1, 2, 3, 4}},
      {SFolderDisplayOptions::kSortMax, false, {0, 4, 3, 2, 1}},
      {SFolderDisplayOptions::kSortNone, true, {0, 4, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    display.multi_role_sort = c.multi_role_sort;
    display.sort_ascending = c.ascending;
    for (size_t i = 0; i < c.order.size(); ++i)
      for (size_t j = 0; j < c.order.size(); ++j) {
        const int32_t order = document->compare_items(node(c.order[i]), node(c.order[j]));
        EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), i < j ? -1 : (i > j ? 1 : 0))
            << c.multi_role_sort << " " << c.ascending << " " << i << " " << j;
      }
  }
}

// The tree's texts: a file whose identities are not known counts "?"; a
// hidden item is "Ignored" in the output pane; the colour names reports
// write; the columns of each pane by id.
TEST_F(FolderSaved, TheTreeShowsCountsStatesAndTheColumnsOfEachPane) {
  file("a/f.txt", "one\n");
  file("b/f.txt", "two, longer\n");
  file("a/left.txt", "left\n");
  QelSmartPtr<Doc> document = open_comparing(3, "a", "b");
  ASSERT_TRUE(document);
  QxObjectPtr held = tree_object_of(*document, u"f.txt");
  auto* node = dynamic_cast<QxFolderDiffTreeObject*>(held.get());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(utf8(document->column_text(node, 0, folder_presentation::kFileName)), "f.txt");
  EXPECT_EQ(utf8(document->column_text(node, 0, folder_presentation::kSize)), "4");
  EXPECT_EQ(utf8(document->column_text(node, 1, folder_presentation::kSize)), "12");
  int32_t summary = 0, colour = 0;
  document->get_side_state(node->status->item, 0, summary, colour);
  EXPECT_EQ(colour, 1) << "sizes differ: a difference";
  QxObjectPtr left_held = tree_object_of(*document, u"left.txt");
  auto* left = dynamic_cast<QxFolderDiffTreeObject*>(left_held.get());
  ASSERT_NE(left, nullptr);
  document->get_side_state(left->status->item, 0, summary, colour);
  EXPECT_EQ(colour, 3);
  document->get_side_state(left->status->item, 1, summary, colour);
  EXPECT_EQ(colour, 2);
  EXPECT_EQ(utf8(document->column_text(left, 1, folder_presentation::kFileName)), "left.txt")
      << "a side without the item shows the item's name";
  EXPECT_EQ(utf8(document->column_text(left, 1, folder_presentation::kSize)), " ");
  EXPECT_EQ(document->get_image(left, 1, folder_presentation::kFileName), folder_presentation::kMissingImage);

  // Contents left to compare (no comparison runs here): the count is not
  // known yet, and the side's colour is "unknown".
  file("c/g.txt", "abc\n");
  file("d/g.txt", "xyz\n");
  touch("c/g.txt", "2024-01-01 10:00");
  touch("d/g.txt", "2024-02-01 10:00");
  QelSmartPtr<Doc> unsure = open(3, "c", "d");
  ASSERT_TRUE(unsure);
  QxObjectPtr unsure_held = tree_object_of(*unsure, u"g.txt");
  auto* pending = dynamic_cast<QxFolderDiffTreeObject*>(unsure_held.get());
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(unsure->change_count(pending, 0, false).GetString(), wxString(wxT("?")));
  unsure->get_side_state(pending->status->item, 0, summary, colour);
  EXPECT_EQ(colour, 7);
  EXPECT_EQ(unsure->get_style(pending, 0, folder_presentation::kSize) & 0xE0u, 0xE0u);

  for (int32_t index = 0; index < 8; ++index) EXPECT_FALSE(folder_presentation::colour_index_name(index).is_empty());
  EXPECT_EQ(utf8(folder_presentation::colour_index_name(5)), "resolved_conflict");
  QxGuiObjectManagement::Columns sources, output;
  folder_presentation::build_columns(false, sources, output);
  ASSERT_EQ(sources.count(), 6u);
  ASSERT_EQ(output.count(), 7u);
  const int32_t source_ids[] = {0, 1, 2, 3, 4, 7};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(sources.item(i)->id, source_ids[i]);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(output.item(i)->id, static_cast<int32_t>(i));
  EXPECT_EQ(sources.item(3)->width, 5) << "no date text: the narrow date column";
}

// Patch headers take the names given, their dates kept; other lines stay.
TEST(FolderReportPieces, PatchHeadersAreRenamedAndTheRestKept) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"unified", "--- /x/a/f\t2024-01-01\n+++ /x/b/f\t2024-02-01\n@@ -1 +1 @@\n-a\n+b\n",
       "--- a/f\t2024-01-01\n+++ b/f\t2024-02-01\n@@ -1 +1 @@\n-a\n+b\n"},
      {"context", "*** /x/a/f\t1\n--- /x/b/f\t2\n***************\n", "*** a/f\t1\n--- b/f\t2\n***************\n"},
      {"a removed line that looks like a header stays",
       "--- /x/a/f\td\n+++ /x/b/f\td\n@@ -1 +0,0 @@\n--- not a header\n",
       "--- a/f\td\n+++ b/f\td\n@@ -1 +0,0 @@\n--- not a header\n"},
      {"normal form has no headers", "1c1\n< a\n---\n> b\n", "1c1\n< a\n---\n> b\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_report::rename_patch_headers(c.in, "a/f", "b/f"), c.out) << c.name;
}

// A report generation counts the item once and the sizes of its source
// sides that exist; a deleted side and the output add nothing.
TEST(FolderReportPieces, TheWorkOfAnItemCountsItsExistingSourceSides) {
  SQxFoldersWritePolicy statistics;
  folder_report::enable_report_kinds(statistics);
  for (const int32_t kind : {11, 12, 13, 19}) EXPECT_TRUE(statistics.is_enabled(kind)) << kind;
  EXPECT_FALSE(statistics.is_enabled(15));
  SQxFileMetaData sides[4];
  sides[0].size = 4096;
  sides[0].mask = SQxFileMetaData::kSize;
  sides[1].size = 100;
  sides[1].deleted = true;
  sides[1].mask = SQxFileMetaData::kSize | SQxFileMetaData::kDeleted;
  sides[3].size = 7;
  sides[3].mask = SQxFileMetaData::kSize;
  folder_report::count_item_work(statistics, 19, sides);
  EXPECT_EQ(statistics.counter(19), 1u);
  EXPECT_EQ(statistics.bytes(19), 4096u);
}

// Question 9 after an item's failure, answered in advance: a remembered
// Retry tries the item once more and then skips it (never a loop); a
// remembered Skip skips; a cancellation ends the job.
TEST(FolderReportPieces, ARetryNobodyWasAskedRetriesOnceThenSkips) {
  VqNoUserInterface quiet;
  const QelSavedError failure(QelError(QEL_ERR_FAILED, QEL_STR(u"cannot read")));
  SVqUserSettings retrying;
  retrying.set_remembered_answer(QX_QUESTION_STOP_ON_ERROR, 1);
  int32_t retries = 0;
  EXPECT_EQ(folder_jobs::ask_stop_on_error(retrying, &quiet, QEL_STR(u"a/f"), failure, retries), 1);
  EXPECT_EQ(folder_jobs::ask_stop_on_error(retrying, &quiet, QEL_STR(u"a/f"), failure, retries), 0);
  SVqUserSettings skipping;
  skipping.set_remembered_answer(QX_QUESTION_STOP_ON_ERROR, 0);
  retries = 0;
  EXPECT_EQ(folder_jobs::ask_stop_on_error(skipping, &quiet, QEL_STR(u"a/f"), failure, retries), 0);
  EXPECT_EQ(folder_jobs::ask_stop_on_error(retrying, &quiet, QEL_STR(u"a/f"), QelSavedError(QelError(QEL_ERR_CANCELED)),
                                           retries),
            QEL_ERR_CANCELED);
}

}  // namespace

namespace {

// The fuzz target's seeds open as saved folder comparisons over two small
// trees, and what they save opens again with the same items.
TEST_F(FolderSaved, TheFuzzSeedsOpenAndTheirSavesOpenAgain) {
  register_document_export_options();
  for (const char* side : {"left", "right"}) {
    file(std::string(side) + "/same.txt", "same\n");
    file(std::string(side) + "/sub/f.txt", std::string(side) + "\n");
  }
  file("left/only.txt", "left only\n");
  const std::string seeds = std::string(BIVANE_SOURCE_DIR) + "/fuzz/corpus/documents_folder_status";
  for (const char* seed : {"status.zphs", "template.zpht"}) {
    SCOPED_TRACE(seed);
    std::string text = read_text(seeds + "/" + seed);
    ASSERT_FALSE(text.empty());
    for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@")) text.replace(at, 5, base);
    std::string saves[2];
    for (std::string& save : saves) {
      std::ofstream(path("input.zphs"), std::ios::binary | std::ios::trunc) << text;
      QelSmartPtr<QxBivaneDocument> opened;
      QxBivaneDocument::SActivity activity;
      activity.mode = QxBivaneDocument::SActivity::kView;
      try {
        QxBivaneDocument::load_new_document(opened, fsp_test::url_of(path("input.zphs")).get(), &app, 1, activity,
                                            false, &ui);
      } catch (const QelError& error) {
        FAIL() << error.code() << " " << utf8(QelSavedError(error).get_message()) << "\n" << text;
      }
      ASSERT_TRUE(opened);
      auto* folders = dynamic_cast<Doc*>(opened.get());
      ASSERT_NE(folders, nullptr);
      save = saved(*folders, 1);
      text = save;
    }
    const auto items = [](const std::string& saved_text) {
      const size_t start = saved_text.find("<items-tree");
      return start == std::string::npos ? std::string() : saved_text.substr(start);
    };
    EXPECT_EQ(items(saves[0]), items(saves[1]));
    EXPECT_NE(saves[0].find("path=\"sub\" "), std::string::npos) << saves[0];
  }
}

}  // namespace

namespace {

// What the report's options leave in it: without details and summary only
// the root's attributes and the options; statistics alone without title,
// options or details; a marked item's scope counts that item only, inside
// the elements of its folders.
TEST_F(FolderSaved, TheReportHoldsWhatItsOptionsAsk) {
  // The report names no file: its companion files go to a temporary folder.
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  file("a/x/y/deep.txt", "one\n");
  file("b/x/y/deep.txt", "two, longer\n");
  file("a/top.txt", "top\n");
  file("a/kept.txt", "one\n");
  file("b/kept.txt", "two, longer\n");
  QelSmartPtr<Doc> document = open_comparing(3, "a", "b");
  ASSERT_TRUE(document);
  QxBvFoldersDiffOptions* folders = document->folder_options();
  ASSERT_NE(folders, nullptr);
  QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> held(new QxBivaneDocumentXmlExportOptions);
  QxBivaneDocumentXmlExportOptions* xml = held.get();
  xml->for_folders = true;
  // Icons referenced where the program keeps them: nothing copied.
  xml->generate_artwork = false;
  xml->set_sub_reports_format(QxOutputFormat::none);
  xml->set_report_title(QEL_STR(u"Folders"));
  const auto report = [&]() {
    QelByteStream memory;
    const QelSavedError written = document->serialize_output(&memory, 4, nullptr, &ui, xml, nullptr, true);
    EXPECT_EQ(written.code(), QEL_OK) << utf8(written.get_message());
    return bytes_of(memory);
  };

  folders->reports.details = false;
  folders->reports.summary = false;
  std::string text = report();
  EXPECT_NE(text.find("object-type=\"folder\""), std::string::npos);
  EXPECT_NE(text.find("title=\"Folders\""), std::string::npos);
  EXPECT_NE(text.find("<options"), std::string::npos);
  EXPECT_EQ(text.find("<details"), std::string::npos);
  EXPECT_EQ(text.find("<statistics"), std::string::npos);

  xml->statistics_only = true;
  text = report();
  xml->statistics_only = false;
  EXPECT_NE(text.find("statistics=\"yes\""), std::string::npos);
  EXPECT_EQ(text.find("title=\"Folders\""), std::string::npos);
  EXPECT_EQ(text.find("<options"), std::string::npos);
  EXPECT_NE(text.find("<statistics"), std::string::npos);

  // The marked deep file alone: its folders' elements around it, levels 0
  // to 2, and only its own counts.
  folders->reports.details = true;
  folders->reports.summary = true;
  xml->tree_subset_scope = 1;
  document->find_item(QEL_STR(u"x/y/deep.txt"))->item.marked = true;
  text = report();
  EXPECT_NE(text.find("<item level=\"0\""), std::string::npos) << text;
  EXPECT_NE(text.find("<item level=\"2\""), std::string::npos) << text;
  EXPECT_EQ(text.find("filename=\"top.txt\""), std::string::npos) << "outside the scope";
  const size_t statistics = text.find("<statistics");
  ASSERT_NE(statistics, std::string::npos);
  EXPECT_NE(text.find("changed=\"1\"", statistics), std::string::npos) << text.substr(statistics);
  EXPECT_EQ(text.find("inserted=\"1\"", statistics), std::string::npos) << "top.txt is not counted";
  EXPECT_EQ(text.find("type=\"folders\"", statistics), std::string::npos) << "a file counts no folder";
  EXPECT_NE(text.find("xsl-icons/arrows-up-16.png\""), std::string::npos) << "icons point into the program's";

  // Embedded sub-reports: a changed file gets one; one the hiding rules
  // hide (ignored) gets none, though it differs.
  xml->tree_subset_scope = 0;
  xml->set_sub_reports_format(QxOutputFormat::xml);
  ASSERT_EQ(xml->set_embed_file_reports(true).code(), QEL_OK);
  QxFolderItemNode* deep = document->find_item(QEL_STR(u"x/y/deep.txt"));
  deep->item.ignored = true;
  document->update_visibility(deep, true, true);
  text = report();
  EXPECT_NE(text.find("<sub-report id=\"kept.txt\""), std::string::npos) << text;
  EXPECT_EQ(text.find("<sub-report id=\"deep.txt\""), std::string::npos) << "hidden by the hiding rules";
}

}  // namespace
