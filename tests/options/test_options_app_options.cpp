// The application GUI options: the writer's defaults (judged by xmllint),
// the one mandatory member, defaults against kept members on reading, the
// lists, the streamed form of the settings file, assignment and the
// effective number of comparison threads.
#include "options/records/options_app_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/io/qel_byte_stream.h"
#include "options_test_xml.h"

namespace {

using options_test::bytes;
using options_test::description_cleared;
using options_test::ParsedDocument;
using options_test::utf8;
using options_test::xpath;

// Saves with a null parent, which makes app_options the top element; the XPath questions about
// this text start there. With force set, members that hold their default are written too.
std::string saved(const SQxBivaneAppOptions& record, bool force) {
  XmlSerializer serializer;
  EXPECT_EQ(record.save(serializer, QEL_STR(u"app_options"), nullptr, force), QEL_OK);
  return bytes(serializer.to_text());
}

// Plain strings let EXPECT_EQ compare two lists as a whole and print both on a mismatch.
std::vector<std::string> texts(const CQELList<QelDescStr>& list) {
  std::vector<std::string> out;
  for (const QelDescStr& text : list) out.push_back(bytes(text));
  return out;
}

// A record with every member away from its constructor value.
SQxBivaneAppOptions changed() {
  // The tests tell a member that was read, reset or copied from one left alone by these values, so
  // each must differ from the constructor's: icon_size is 16 here and 24 by default. A new member
  // needs a line here and one in expect_same, or its loss goes unnoticed.
  SQxBivaneAppOptions r;
  r.maximize_at_startup = true;
  r.settings_roaming = false;
  r.icon_size = 16;
  r.comparison_threads = 3;
  r.ui_language = QEL_STR(u"fr");
  r.default_view_id = QEL_STR(u"folders");
  r.default_view_as_diff = false;
  r.start_comparisons_as_merge = false;
  // Dates count in days, so .75 stands for 18:00. The fraction is exact in binary, which lets the
  // tests compare the value for plain equality.
  r.software_update = {true, -1, QelDateTime(45500.75)};
  r.open_diff_on_drag = SQxBivaneAppOptions::kAnswerYes;
  r.continue_above_open_limit = SQxBivaneAppOptions::kAnswerNo;
  r.open_limit = 0;
  r.show_tip = false;
  r.show_logs = true;
  r.dont_show_open_box_presentation = true;
  r.dont_show_open_box_wizard = true;
  r.last_tip = 12;
  r.default_workspace_content = SQxBivaneAppOptions::kReopenLastWorkspace;
  r.auto_run_folders_actions = true;
  r.auto_close_log_progress_if_no_error_warning = true;
  r.enable_shell_extensions = false;
  r.enabled_shell_extensions.push_back(QEL_STR(u"thunar"));
  r.want_home_dir_zephlor = false;
  r.shortcuts.push_back({QEL_STR(u"compare_all"), QEL_STR(u"Ctrl+Alt+C")});
  // The quotation marks need escaping inside an attribute, so this name shows whether they survive
  // writing and reading.
  r.shortcuts.push_back({QEL_STR(u"merge \"next\""), QEL_STR(u"F7")});
  return r;
}

void expect_same(const SQxBivaneAppOptions& a, const SQxBivaneAppOptions& b, bool with_roaming) {
  EXPECT_EQ(a.maximize_at_startup, b.maximize_at_startup);
  // The reader does not touch settings_roaming, so a record read from text keeps its own value and
  // callers pass false. Assignment and copying do carry it, and their test passes true.
  if (with_roaming) {
    EXPECT_EQ(a.settings_roaming, b.settings_roaming);
  }
  EXPECT_EQ(a.icon_size, b.icon_size);
  EXPECT_EQ(a.comparison_threads, b.comparison_threads);
  EXPECT_EQ(bytes(a.ui_language), bytes(b.ui_language));
  EXPECT_EQ(bytes(a.default_view_id), bytes(b.default_view_id));
  EXPECT_EQ(a.default_view_as_diff, b.default_view_as_diff);
  EXPECT_EQ(a.start_comparisons_as_merge, b.start_comparisons_as_merge);
  EXPECT_EQ(a.software_update.prompt_software_check, b.software_update.prompt_software_check);
  EXPECT_EQ(a.software_update.software_check_period, b.software_update.software_check_period);
  EXPECT_EQ(a.software_update.last_software_check.value, b.software_update.last_software_check.value);
  EXPECT_EQ(a.open_diff_on_drag, b.open_diff_on_drag);
  EXPECT_EQ(a.continue_above_open_limit, b.continue_above_open_limit);
  EXPECT_EQ(a.open_limit, b.open_limit);
  EXPECT_EQ(a.show_tip, b.show_tip);
  EXPECT_EQ(a.show_logs, b.show_logs);
  EXPECT_EQ(a.dont_show_open_box_presentation, b.dont_show_open_box_presentation);
  EXPECT_EQ(a.dont_show_open_box_wizard, b.dont_show_open_box_wizard);
  EXPECT_EQ(a.last_tip, b.last_tip);
  EXPECT_EQ(a.default_workspace_content, b.default_workspace_content);
  EXPECT_EQ(a.auto_run_folders_actions, b.auto_run_folders_actions);
  EXPECT_EQ(a.auto_close_log_progress_if_no_error_warning, b.auto_close_log_progress_if_no_error_warning);
  EXPECT_EQ(a.enable_shell_extensions, b.enable_shell_extensions);
  EXPECT_EQ(texts(a.enabled_shell_extensions), texts(b.enabled_shell_extensions));
  EXPECT_EQ(a.want_home_dir_zephlor, b.want_home_dir_zephlor);
  // The loop below watches only the end of the first list, so equal counts are its precondition.
  // At a mismatch ASSERT_EQ leaves this helper before j can run past its end; the calling test
  // itself goes on.
  ASSERT_EQ(a.shortcuts.count(), b.shortcuts.count());
  for (auto i = a.shortcuts.begin(), j = b.shortcuts.begin(); !i.is_end(); ++i, ++j) {
    EXPECT_EQ(bytes(i->macro_name), bytes(j->macro_name));
    EXPECT_EQ(bytes(i->keys), bytes(j->keys));
  }
}

TEST(OptionsAppOptions, DefaultsWriteExactlyTheAlwaysWrittenMembers) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const std::string text = saved(SQxBivaneAppOptions(), false);
  // Beside the mandatory first attribute, most of these are members the reader leaves untouched
  // when they are absent, so omitting them would let an old value show through.
  // default_workspace_content must be here for another reason: the constructor sets 2, but the
  // reader takes 0 for a missing one.
  EXPECT_EQ(xpath(text, "/app_options/@*"),
            " maximize_at_startup=\"no\"\n"
            " default_view_id=\"\"\n"
            " default_view_as_diff=\"yes\"\n"
            " open_diff_on_drag=\"2\"\n"
            " continue_above_open_limit=\"2\"\n"
            " open_limit=\"16\"\n"
            " default_workspace_content=\"2\"");
  EXPECT_EQ(xpath(text, "/app_options/*"),
            "<software_update prompt_software_check=\"no\" software_check_period=\"28\" "
            "last_software_check=\"FFFFFFFFFFFFFFFF\"/>");
  // Everything forced: all twenty scalars, and still no element for the
  // empty lists.
  const std::string forced = saved(SQxBivaneAppOptions(), true);
  // The twenty are the record's plain members without settings_roaming. software_update is an
  // element of its own and makes up the single child counted next.
  EXPECT_EQ(xpath(forced, "count(/app_options/@*)"), "20");
  EXPECT_EQ(xpath(forced, "count(/app_options/*)"), "1");
  EXPECT_EQ(xpath(forced, "string(/app_options/@want_home_dir_zephlor)"), "yes");
}

TEST(OptionsAppOptions, OnlyTheMandatoryMemberReadsDefaultsAndKeepsTheKeptMembers) {
  ParsedDocument document("<r><app_options maximize_at_startup='yes' unknown='1'><other/></app_options></r>");
  // Starting from changed values separates the two kinds of member: one with a reader's default
  // goes back to it, a kept one still shows what changed() put there.
  SQxBivaneAppOptions record = changed();
  // The unknown attribute and the unknown child element must be passed over without an error.
  ASSERT_EQ(read_app_options(document.serializer(), document.top(), QEL_STR(u"app_options"), record), QEL_OK);
  EXPECT_TRUE(record.maximize_at_startup);
  // Members with a default take it.
  EXPECT_EQ(record.icon_size, 24);
  EXPECT_EQ(record.comparison_threads, 0);
  EXPECT_TRUE(record.ui_language.is_empty());
  EXPECT_TRUE(record.start_comparisons_as_merge);
  EXPECT_TRUE(record.show_tip);
  EXPECT_FALSE(record.show_logs);
  EXPECT_FALSE(record.dont_show_open_box_presentation || record.dont_show_open_box_wizard);
  EXPECT_EQ(record.last_tip, 0);
  EXPECT_EQ(record.default_workspace_content, 0) << "the reader's default, not the constructor's 2";
  EXPECT_FALSE(record.auto_run_folders_actions || record.auto_close_log_progress_if_no_error_warning);
  EXPECT_TRUE(record.enable_shell_extensions);
  EXPECT_TRUE(record.want_home_dir_zephlor);
  EXPECT_TRUE(record.shortcuts.is_empty());
  EXPECT_TRUE(record.enabled_shell_extensions.is_empty());
  // Kept members keep their values.
  const SQxBivaneAppOptions before = changed();
  EXPECT_EQ(bytes(record.default_view_id), "folders");
  EXPECT_FALSE(record.default_view_as_diff);
  EXPECT_EQ(record.open_diff_on_drag, before.open_diff_on_drag);
  EXPECT_EQ(record.continue_above_open_limit, before.continue_above_open_limit);
  // Zero comes from changed(); a 16 here would mean that the reader had put the constructor's
  // value back.
  EXPECT_EQ(record.open_limit, 0);
  EXPECT_TRUE(record.software_update.prompt_software_check);
  EXPECT_EQ(record.software_update.software_check_period, -1);
  EXPECT_EQ(record.software_update.last_software_check.value, 45500.75);
  EXPECT_FALSE(record.settings_roaming) << "never read";
}

TEST(OptionsAppOptions, FailuresOfTheReader) {
  struct Case {
    const char* document;
    int32_t result;
  };
  // The rows cover, in order, a missing mandatory attribute, a boolean not spelt yes or no, text
  // where a number belongs (twice), an incomplete software_update, a shortcut without keys, and a
  // document without the app_options element. Only the last gives the node error instead of the
  // format error.
  const Case cases[] = {
      {"<app_options icon_size='16'/>", QEL_ERR_BAD_FORMAT},
      {"<app_options maximize_at_startup='true'/>", QEL_ERR_BAD_FORMAT},
      {"<app_options maximize_at_startup='no' icon_size='big'/>", QEL_ERR_BAD_FORMAT},
      {"<app_options maximize_at_startup='no' default_workspace_content='last'/>", QEL_ERR_BAD_FORMAT},
      {"<app_options maximize_at_startup='no'><software_update prompt_software_check='no'/></app_options>",
       QEL_ERR_BAD_FORMAT},
      {"<app_options maximize_at_startup='no'><shortcuts><item macro_name='a' keys='F1'/>"
       "<item macro_name='b'/></shortcuts></app_options>",
       QEL_ERR_BAD_FORMAT},
      {"<other/>", QEL_ERR_XML_NODE},
  };
  for (const Case& c : cases) {
    ParsedDocument document(c.document);
    SQxBivaneAppOptions record;
    EXPECT_EQ(record.load(document.serializer(), QEL_STR(u"app_options"), nullptr), c.result) << c.document;
    // The cleared description is expected of format errors only; for the missing element nothing
    // is claimed about it.
    if (c.result == QEL_ERR_BAD_FORMAT) {
      EXPECT_TRUE(description_cleared()) << c.document;
    }
  }
  // Members read before the failure keep what they read; the shortcut that
  // failed stays with what it had.
  ParsedDocument document(
      "<app_options maximize_at_startup='yes' last_tip='5' want_home_dir_zephlor='no'>"
      "<shortcuts><item macro_name='a' keys='F1'/><item macro_name='b'/></shortcuts></app_options>");
  SQxBivaneAppOptions record;
  EXPECT_EQ(record.load(document.serializer(), QEL_STR(u"app_options"), nullptr), QEL_ERR_BAD_FORMAT);
  EXPECT_TRUE(record.maximize_at_startup);
  EXPECT_EQ(record.last_tip, 5);
  // Two, not one: the second shortcut is already in the list when its missing keys attribute stops
  // the reading.
  ASSERT_EQ(record.shortcuts.count(), 2U);
  EXPECT_EQ(bytes(record.shortcuts.tail()->value.macro_name), "b");
  // The document says no, yet the constructor's true remains. Members are read in the reader's own
  // order, not the text's: this attribute stands on the start tag, before the shortcuts, but is
  // asked for after them.
  EXPECT_TRUE(record.want_home_dir_zephlor) << "after the failure: not read";
}

TEST(OptionsAppOptions, ChangedValuesAndListsComeBackThroughTheText) {
  const SQxBivaneAppOptions record = changed();
  const std::string text = saved(record, false);
  // Without xmllint only these questions are left out; the round trip below still runs.
  if (xml_test::have_tool("xmllint")) {
    EXPECT_EQ(xpath(text, "count(/app_options/shortcuts/item)"), "2");
    // XPath counts from 1, so this is the second shortcut, the one with quotation marks in its
    // name.
    EXPECT_EQ(xpath(text, "string(/app_options/shortcuts/item[2]/@macro_name)"), "merge \"next\"");
    EXPECT_EQ(xpath(text, "string(/app_options/enabled_shell_extensions/item)"), "thunar");
    EXPECT_EQ(xpath(text, "name(/app_options/*[2])"), "shortcuts");
  }
  ParsedDocument document(text);
  SQxBivaneAppOptions read;
  // Reading must replace the list, not append to it: with this entry left in, the count would be 3
  // and expect_same would stop there.
  read.shortcuts.push_back({QEL_STR(u"stale"), QEL_STR(u"F2")});
  ASSERT_EQ(read.load(document.serializer(), QEL_STR(u"app_options"), nullptr), QEL_OK);
  expect_same(read, record, false);
  // The saved record had false, so true shows that the value did not travel through the text.
  EXPECT_TRUE(read.settings_roaming);
}

// The settings file is streamed: an element's start tag goes out only once
// its owner lets it, so the attributes these records write after their
// child elements ("open_limit" and the others after "software_update", and
// "last_nb_of_sources" after "three_way_output") are in the file as in the
// tree.
TEST(OptionsAppOptions, StreamedLikeTheSettingsFileTheRecordsKeepTheirLaterAttributes) {
  const SQxBivaneAppOptions record = changed();
  const SQxBivaneOpenMergeLastUsed open{false, {true, false, false, true}, 3};
  // One lambda writes both documents, so a difference between them can come only from the
  // streaming. It has to return void for ASSERT_EQ, and a failure inside leaves the lambda, not
  // the test.
  auto write = [&](XmlSerializer& s) {
    XmlSerializer::Node* top = nullptr;
    ASSERT_EQ(s.begin_element(nullptr, QEL_STR(u"configuration"), &top), QEL_OK);
    // The configuration element gets no attributes, so its start tag can be let go before the
    // children are written.
    s.finish_element(top);
    ASSERT_EQ(record.save(s, QEL_STR(u"app_options"), top, false), QEL_OK);
    ASSERT_EQ(write_open_merge_last_used(s, top, QEL_STR(u"open_merge_dlg_lu"), open, 0), QEL_OK);
    s.end_element(top);
  };
  XmlSerializer tree;
  write(tree);
  QelByteStream stream;
  XmlSerializer streamed;
  // The output is attached before anything is written. The stream is declared ahead of the
  // serializer, so it is also destroyed after it.
  streamed.attach_output(QelByteStreamIter(&stream, 0), false);
  write(streamed);
  const std::string text = xml_test::stream_bytes(stream);
  EXPECT_EQ(text, bytes(tree.to_text()));
  // A plain return rather than a skip, because the comparison of the two texts has already been
  // made.
  if (!xml_test::have_tool("xmllint")) return;
  // All twenty appear without force, since changed() leaves none of them at a default.
  EXPECT_EQ(xpath(text, "count(/configuration/app_options/@*)"), "20");
  EXPECT_EQ(xpath(text, "string(/configuration/app_options/@want_home_dir_zephlor)"), "no");
  EXPECT_EQ(xpath(text, "string(/configuration/open_merge_dlg_lu/@last_nb_of_sources)"), "3");
  ParsedDocument document(text);
  SQxBivaneAppOptions read;
  // Here app_options lies below configuration, so the top element is passed as the parent; the
  // tests with a bare record pass null.
  ASSERT_EQ(read.load(document.serializer(), QEL_STR(u"app_options"), document.top()), QEL_OK);
  expect_same(read, record, false);
}

TEST(OptionsAppOptions, AssignCopiesEveryMemberWithTheShortcutsRebuilt) {
  const SQxBivaneAppOptions source = changed();
  SQxBivaneAppOptions target;
  // This entry must be gone after the assignment, or the shortcut counts would be 3 and 2.
  target.shortcuts.push_back({QEL_STR(u"old"), QEL_STR(u"F3")});
  target.assign(source);
  expect_same(target, source, true);
  // Changing the copy must not reach the source, which shows that the two lists share no items.
  target.shortcuts.head()->value.keys = QEL_STR(u"F9");
  EXPECT_EQ(bytes(source.shortcuts.head()->value.keys), "Ctrl+Alt+C");
  // Self-assignment is the risky case for a rebuilt list: clearing the target first would empty
  // the source as well. Both shortcuts must still be there.
  target.assign(target);
  EXPECT_EQ(target.shortcuts.count(), 2U);
  SQxBivaneAppOptions copy(source);
  expect_same(copy, source, true);
}

TEST(OptionsAppOptions, EffectiveComparisonThreads) {
  int status = -1;
  // The system is asked through a separate tool, so the expected number does not rest on the code
  // under test.
  const std::string online = xml_test::run("getconf _NPROCESSORS_ONLN", &status);
  // The status is checked first because std::stoi throws on text without a number. The line end
  // after the number does no harm, as std::stoi stops there.
  ASSERT_EQ(status, 0);
  const int32_t processors = std::stoi(online);
  EXPECT_EQ(effective_comparison_threads(4), 4);
  EXPECT_EQ(effective_comparison_threads(1), 1);
  // Positive settings are taken as they are, while zero and negative ones mean one thread more
  // than there are processors online: with 8 processors, both 0 and -3 give 9.
  EXPECT_EQ(effective_comparison_threads(0), processors + 1);
  EXPECT_EQ(effective_comparison_threads(-3), processors + 1);
}

}  // namespace
