// The sources and documents the command line describes: the argument vector
// into document options, conflict files from real Subversion and git
// conflicts, the open documents and their reuse, workspaces, the update
// request's language.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/cmdline.h>

#include "app/app_application.h"
#include "app/app_cmdline_sources.h"
#include "app/app_command_line.h"
#include "app/app_open_documents.h"
#include "app/app_settings.h"
#include "app/app_test_command_line.h"
#include "app/app_test_output.h"
#include "common/command_output.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "documents/doc_export_options.h"
#include "documents/doc_workspace_document.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_type.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_name_pattern.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "options/workspaces/options_workspaces_and_sessions.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_copy_file.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_text.h"

namespace {

// The buffer utf8_str() returns is a temporary, so its bytes are copied into the std::string
// before the statement ends. Comparing std::string values also lets a failed expectation print
// readable text.
std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }
// The encoding is named rather than left to a default, so a path or literal reads the same under
// whatever code page the process runs; SystemCodePage starts children under two different
// environments.
QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }
// A QelError carries the code the tests compare, while the text is read through a QelSavedError,
// so the error is wrapped first.
std::string message_of(const QelError& error) { return utf8(QelSavedError(error).get_message()); }

// A null URL gives an empty string, which lets a table of expectations write "" for a slot that
// must stay unset instead of testing the pointer separately.
std::string path_of(IQxDCVFSUrl* url) {
  if (!url) return std::string();
  CQELFileName path;
  url->get_path(path);
  return utf8(QelDescStr(path));
}

std::string display_of(IQxDCVFSUrl* url) {
  if (!url) return std::string();
  CQELFileName shown;
  url->get_url_text(shown);
  return utf8(QelDescStr(shown));
}

// Each object owns one new folder and removes it with everything in it. Where a test declares it
// before its documents, C++ destroys it after them, so the files outlast the documents that were
// opened on them.
struct TempFolder {
  TempFolder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable array; a
    // string literal would not do. The array is local, hence the copy into path.
    char name[] = "/tmp/bivane-cmdline-XXXXXX";
    path = ::mkdtemp(name);
  }
  // The quotes keep the path one shell word. The "!" uses the result of system(), because a cast
  // to void alone does not silence the warning some compilers give for an ignored result.
  ~TempFolder() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

// The stream is a temporary: it is flushed and closed at the end of the statement, so a command or
// document started next sees the whole content. An existing file is replaced, and NUL bytes are
// kept because the string's length decides how much is written.
void write_file(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// The parentheses make the redirection cover the whole chain of commands, not just the last one.
// The status starts at -1, so it cannot pass for success if it is not filled in.
int run(const std::string& command) {
  int status = -1;
  (void)command_output("(" + command + ") >/dev/null 2>&1", &status);
  return status;
}

// Every test gets an application of its own, made before its body and deleted after it, so option
// sets, open documents and sessions changed in one test are not carried into the next through the
// application object.
class CmdlineSourcesTest : public ::testing::Test {
 protected:
  // The order counts: the text type is obtained before the application exists, for the effect of
  // the call alone, and windowless mode is set before the constructor runs. The current wx
  // instance is noted first, because constructing an application object makes it the current one.
  void SetUp() override {
    (void)qx_text_document_type();
    m_previous = wxApp::GetInstance();
    QxBivaneApp::set_windowless(true);
    app = new QxBivaneApp;
  }
  // The test body has returned, so its local documents are gone before the application they refer
  // to. The pool is asked to stop while the application still exists, the file system plugins are
  // released only after it is deleted, and last the earlier wx instance is put back.
  void TearDown() override {
    app->thread_pool().request_stop();
    delete app;
    release_file_system_plugins();
    wxApp::SetInstance(m_previous);
  }

  // A URL can be made for a path where no file exists; the tests of missing sources need that.
  // Callers often pass the raw pointer of the returned temporary to set_url, and it is good only
  // until that statement ends, so what receives it has to keep its own hold.
  QxUrlPtr url(const std::string& path) {
    QxUrlPtr out;
    (void)create_url_from_string(out, text(path), SQxUrlCreation());
    return out;
  }

  // The pending entries of the user interface's log.
  std::vector<VqUILog::SLogEntry> logged() {
    // Entries are taken until none is pending, so a call also empties the log. The workspace test
    // uses this: it calls once and drops the result, and the next call then gives just what
    // opening the workspace logged.
    std::vector<VqUILog::SLogEntry> entries;
    QelSmartPtr<VqUILog> log = app->get_user_interface().get_ui_log();
    while (const VqUILog::SLogEntry* entry = log->next_pending()) entries.push_back(*entry);
    return entries;
  }

  // The bytes of a source (memory or file) written to a local file.
  std::string copy_out(IQxDCVFSUrl* source, const std::string& path) {
    // The check on the copy is an EXPECT, since ASSERT cannot be used in a function that returns a
    // value. The path is therefore returned after a failure as well, and the caller's comparison
    // with cmp then fails too.
    QxUrlPtr target = url(path);
    const QelError copied = IQxDCFileSystem::copy_file(source, target.get(), 3, false, nullptr, 0);
    EXPECT_EQ(copied.code(), QEL_OK) << message_of(copied);
    return path;
  }

  // A raw pointer, because the moment of deletion matters: TearDown deletes the application
  // between stopping its pool and releasing the plugins, which a smart pointer member would leave
  // to the fixture's own destruction.
  QxBivaneApp* app = nullptr;

 private:
  // May be null, when no wx application existed before the test; TearDown puts back whatever was
  // here.
  wxAppConsole* m_previous = nullptr;
};

// The argument vector through the program's table, then the mode and the
// file arguments.
struct Parsed {
  // The first error of the three parsing steps, or QEL_OK. Look at it before the other members,
  // which hold only what the steps before the error filled in.
  QelError error{QEL_OK};
  QxBivaneDocumentSOptions options;
  // Descriptions handed out beside the options. With "-o /out" the result target has the URL /out,
  // the same path that slot 3 of the options shows.
  QelSerializableSmartPtr<SSourceDescription> export_target, result_target;
};

// Runs the steps in the order they depend on each other: the mode gives the kind, the file
// arguments settle kind and slots, and the switches come last. The first error ends the run. The
// switches are written into the application's own default option set, so their effect outlasts the
// call and is seen by a later call in the same test.
Parsed parse(QxBivaneApp& app, std::vector<std::string> arguments, bool start_as_merge = false, bool locked = false,
             bool pre_script = false) {
  Parsed parsed;
  // The parser is used by reference and the request is taken from this object, so it has to stay
  // alive until the last step is done.
  ParsedCommandLine line(std::move(arguments));
  EXPECT_TRUE(line.parsed());
  wxCmdLineParser& parser = line.parser();
  wxString mode;
  (void)parser.Found("mode", &mode);
  // Without "--mode" the text is empty, which is no error: the kind is then settled by
  // parse_file_arguments from the number of names, the result and start_as_merge.
  parsed.error = parse_mode(QelDescStr(mode), parsed.options.kind);
  if (qel_is_error(parsed.error.code())) return parsed;
  const SQxBatchRequest request = line.request();
  parsed.error = parse_file_arguments(app, request, QelDescStr(mode), locked, start_as_merge, parsed.options,
                                      parsed.export_target, parsed.result_target, 0xFFFF, pre_script, false);
  if (qel_is_error(parsed.error.code())) return parsed;
  parsed.error = parse_document_switches(request, app.get_all_documents_options(0), parsed.options);
  return parsed;
}

// A text document that would lose its resolutions to any new options.
class LosingDocument final : public QxBivaneTextDocument {
 public:
  // Claims lost work whatever the new options are, so an attempt to replace the document's set has
  // something to ask about. The words given here come back in parentheses after the document's
  // title in the question.
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions*, QelDescStr& description) override {
    description = QEL_STR(u"resolutions actions");
    return true;
  }
};

// A document whose template export first asks the application to record
// it (a page closed while the workspace is saved): the answer is noted.
class ReentrantDocument final : public IQxWorkspaceDocument {
 public:
  // The document is kept twice: as a pointer for the call back into the application, and wrapped
  // in a view that answers the rest of the interface. Neither is created here to own it, so the
  // document must outlive this object.
  ReentrantDocument(QxBivaneApp& app, QxBivaneDocument& document) : m_app(app), m_document(&document), m_view(document) {}
  bool is_single_item() const override { return m_view.is_single_item(); }
  QelDescStr document_type_key() const override { return m_view.document_type_key(); }
  int32_t kind() const override { return m_view.kind(); }
  const SSourceDescription* source(QxDocumentSourceRole role) const override { return m_view.source(role); }
  QelDescStr options_set_preferred_name() const override { return m_view.options_set_preferred_name(); }
  QxUrlPtr get_output_document_url() const override { return m_view.get_output_document_url(); }
  QelDescStr build_title() const override { return m_view.build_title(); }
  // The call back into the application comes before the real export, at a moment when the store is
  // in the middle of saving. The export then goes on normally, so the outer recording can still
  // succeed.
  QelError export_merge_template(const QelDescStr& path, VqUserInterface* ui) override {
    inner_answers.push_back(m_app.record_document_in_session(m_document));
    return m_view.export_merge_template(path, ui);
  }
  // One answer for each template export. Comparing the whole vector with {false} therefore checks
  // two things: that the inner recording was refused and that the template was exported exactly
  // once.
  std::vector<bool> inner_answers;

 private:
  QxBivaneApp& m_app;
  QxBivaneDocument* m_document;
  QxBivaneWorkspaceDocument m_view;
};

// Answers the questions in order, noting their texts.
class AnsweringInterface final : public VqUserInterface {
 public:
  explicit AnsweringInterface(std::vector<int32_t> answers) : m_answers(std::move(answers)) {}
  // The question is noted before the answers are looked at, so one question too many still shows
  // in the count. When the answers run out the question counts as cancelled, which keeps an
  // unexpected question from being answered by chance.
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t, bool*, int32_t& answer,
                        int32_t) override {
    asked.push_back(utf8(message));
    if (m_answers.empty()) return QelError(QEL_ERR_CANCELED);
    answer = m_answers.front();
    m_answers.erase(m_answers.begin());
    return QelError(QEL_OK);
  }
  // Holds the questions in the order they were put, so its size is their number and back() is the
  // last one.
  std::vector<std::string> asked;

 private:
  std::vector<int32_t> m_answers;
};

}  // namespace

// A text document that saves itself: its own part of a status file or
// template is one "body" element with a note; made by its class name when a
// saved document is opened.
class SavedTextDocument final : public QxBivaneTextDocument {
 public:
  // Each step runs only if the one before it succeeded, and the first failing code is returned.
  // The element is ended only after its text was written without error.
  QelSavedError save_to_xml_inner(int32_t, XmlSerializer& serializer, XmlSerializer::Node* root, SSourceDescription*,
                                  QxBivaneDocumentExportOptions*, VqUserInterface*) override {
    XmlSerializer::Node* body = nullptr;
    int32_t code = serializer.create_child_element(root, QEL_STR(u"body"), &body);
    if (!qel_is_error(code)) code = serializer.write_string(body, QEL_STR(u"note"), note, true);
    if (!qel_is_error(code)) serializer.end_element(body);
    return QelSavedError(QelError(code));
  }
  // The document's own part is read first and a failure there returns before anything is
  // initialised. Only then is the document set up, from the options, cache and activity that the
  // caller put in the start record.
  QelSavedError load_from_xml_inner(QxApp* context, int32_t, XmlSerializer& serializer, XmlSerializer::Node* root,
                                    SLoadedStartOptions& record, VqUserInterface* ui) override {
    XmlSerializer::Node* body = nullptr;
    int32_t code = serializer.open_element(root, QEL_STR(u"body"), &body);
    if (!qel_is_error(code)) code = serializer.read_string(body, QEL_STR(u"note"), note);
    if (qel_is_error(code)) return QelSavedError(QelError(code));
    return initialise(context, record.options, record.cache, nullptr, record.activity, record.context_word, 0, ui);
  }
  // Stands for a document's own state: a text set before saving and found again after opening
  // shows that the inner part made the round trip, which the common options alone would not show.
  QelDescStr note;

 private:
  wxDECLARE_DYNAMIC_CLASS(SavedTextDocument);
};
// The macro registers the class with wx under its name, together with a way to create it through
// the default constructor. The class therefore needs to stay default-constructible, and renaming
// it changes the name under which saved files look for it.
wxIMPLEMENT_DYNAMIC_CLASS(SavedTextDocument, QxBivaneTextDocument);

// Without a mode, the number of names and the wish to merge decide the kind: one name gives 1 or
// 2, two give 3 or 5, three give 4 or 6. A result name or start_as_merge selects the second of
// each pair. An explicit mode wins, so "diff3" stays 4 although start_as_merge is set. One saved
// document gives 7, and no name at all gives 0.
TEST_F(CmdlineSourcesTest, KindsAndSlotsFromTheArguments) {
  // The slots are 0 left, 1 right, 2 ancestor and 3 result. With three names the first is the
  // ancestor, so "/a /l /r" puts /a in slot 2 and /l in slot 0. An empty string expects a slot
  // without a URL.
  struct Row {
    std::vector<std::string> arguments;
    bool start_as_merge;
    int32_t kind;
    const char* left;
    const char* right;
    const char* ancestor;
    const char* result;
  } rows[] = {
      {{"/l"}, false, 1, "/l", "", "", ""},
      {{"-o", "/r", "/l"}, false, 2, "/l", "", "", "/r"},
      {{"/l"}, true, 2, "/l", "", "", ""},
      {{"/l", "/r"}, false, 3, "/l", "/r", "", ""},
      {{"/l", "/r"}, true, 5, "/l", "/r", "", ""},
      {{"-o", "/out", "/l", "/r"}, false, 5, "/l", "/r", "", "/out"},
      {{"/a", "/l", "/r"}, false, 4, "/l", "/r", "/a", ""},
      {{"--to", "/out", "/a", "/l", "/r"}, false, 6, "/l", "/r", "/a", "/out"},
      {{"/a", "/l", "/r"}, true, 6, "/l", "/r", "/a", ""},
      {{"--mode", "merge2", "/l", "/r"}, false, 5, "/l", "/r", "", ""},
      {{"--mode", "diff3", "/a", "/l", "/r"}, true, 4, "/l", "/r", "/a", ""},
      {{"--mode", "edit", "/l"}, false, 2, "/l", "", "", ""},
      {{"/saved.zphs"}, false, 7, "/saved.zphs", "", "", ""},
      {{"-o", "/r", "/saved.zpht"}, false, 7, "/saved.zpht", "", "", "/r"},
      {{}, false, 0, "", "", "", ""},
  };
  for (const Row& row : rows) {
    // The joined arguments name the row in a failure message; the line number alone would be the
    // same for all rows.
    std::string label;
    for (const std::string& a : row.arguments) label += a + " ";
    SCOPED_TRACE(label);
    Parsed parsed = parse(*app, row.arguments, row.start_as_merge);
    ASSERT_EQ(parsed.error.code(), QEL_OK) << message_of(parsed.error);
    EXPECT_EQ(parsed.options.kind, row.kind);
    EXPECT_EQ(path_of(parsed.options.source(0).url.get()), row.left);
    EXPECT_EQ(path_of(parsed.options.source(1).url.get()), row.right);
    EXPECT_EQ(path_of(parsed.options.source(2).url.get()), row.ancestor);
    EXPECT_EQ(path_of(parsed.options.source(3).url.get()), row.result);
    // The result slot is marked as output in every row, also where no result was named and its URL
    // is empty.
    EXPECT_TRUE(parsed.options.source(3).output);
    EXPECT_FALSE(parsed.options.source(0).output);
  }
}

// The numbers in the switches follow the order of the three names, not the slots: 0 is the
// ancestor in slot 2, 1 the left in slot 0, and 2 the right in slot 1. "--title0 Base" is
// therefore looked for in source(2). The "--to-" switches belong to slot 3.
TEST_F(CmdlineSourcesTest, TitlesFlagsAndEncodingsLandInTheirSlots) {
  Parsed parsed = parse(*app, {"--title0", "Base", "--title1", "Mine", "--title2", "Theirs", "--to-title", "Merged",
                               "--encoding0", "windows-1252", "--encoding1", "utf-8", "--encoding2", "no-such-code",
                               "--to-encoding", "utf-16le", "--flags1", "read_only,no_mru", "--flags2", "output",
                               "--to-flags", "no_mru", "-o", "/out", "/a", "/l", "/r"});
  ASSERT_EQ(parsed.error.code(), QEL_OK) << message_of(parsed.error);
  QxBivaneDocumentSOptions& o = parsed.options;
  EXPECT_EQ(utf8(o.source(2).title), "Base");
  EXPECT_EQ(utf8(o.source(0).title), "Mine");
  EXPECT_EQ(utf8(o.source(1).title), "Theirs");
  EXPECT_EQ(utf8(o.source(3).title), "Merged");
  EXPECT_EQ(o.source(2).loading().encoding, 1252u);
  EXPECT_EQ(o.source(0).loading().encoding, QelEncoding::utf8);
  // A name of no encoding means none, silently.
  EXPECT_EQ(o.source(1).loading().encoding, 0xFFFFu);
  // The expected value is looked up by the same name instead of being written as a number, so the
  // test does not depend on how the program numbers this encoding.
  EXPECT_EQ(o.source(3).loading().encoding, QelMbcsTool::find_encoding_by_name("utf-16le"));
  EXPECT_TRUE(o.source(0).url->is_read_only());
  EXPECT_TRUE(o.source(0).url->is_no_mru());
  // Flags must not spill over: only the left and the result were given flags that concern the URL,
  // so the ancestor and the right are checked to be without them.
  EXPECT_FALSE(o.source(2).url->is_read_only());
  EXPECT_FALSE(o.source(1).url->is_no_mru());
  EXPECT_TRUE(o.source(1).output);
  EXPECT_FALSE(o.source(0).output);
  EXPECT_TRUE(o.source(3).url->is_no_mru());
  // The "-o" name has to arrive in two places, in slot 3 of the options and in the separate result
  // target.
  ASSERT_TRUE(parsed.result_target);
  EXPECT_EQ(path_of(parsed.result_target->url.get()), "/out");
}

// All these errors share one code, so the exact text is what tells them apart. Two rows are easy
// to misread: "no_mru,ro" fails on its second flag although the first is known, and "Texts" fails
// because the key is matched with its case, "texts" being valid.
TEST_F(CmdlineSourcesTest, EveryErrorText) {
  struct Row {
    std::vector<std::string> arguments;
    // A locked line needs somewhere to put a merge's result. The merge2 row names no result, marks
    // no source as output and has no script, so it is the one that fails for this reason.
    bool locked;
    // False in every row of the table; the checks after the loop use it, where a script takes the
    // place of the missing result name.
    bool pre_script;
    const char* message;
  } rows[] = {
      {{"/1", "/2", "/3", "/4"}, false, false, "too many file names (4)"},
      {{"--mode", "merge3", "/l", "/r"}, false, false, "not enough files names in input for requested mode merge3"},
      {{"--mode", "diff2", "/l"}, false, false, "not enough files names in input for requested mode diff2"},
      {{"--mode", "triff", "/l"}, false, false, "user interface mode triff not handled"},
      {{"--to-flags", "read_only", "-o", "/o", "/l", "/r"}, false, false, "read_only flag forbidden for result"},
      {{"--to-flags", "output", "-o", "/o", "/l", "/r"}, false, false, "output flag redundant for result"},
      {{"--flags2", "no_mru,ro", "/l", "/r"}, false, false, "unknown flag ro in parameter flags2"},
      {{"--mode", "merge2", "/l", "/r"}, true, false, "missing file name to store result"},
      {{"--doc-type", "Texts", "/l", "/r"}, false, false, "invalid document type: Texts"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    Parsed parsed = parse(*app, row.arguments, false, row.locked, row.pre_script);
    EXPECT_EQ(parsed.error.code(), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(message_of(parsed.error), row.message);
  }
  // A locked merge may write into a source marked as output, or leave the
  // result to a pre-document script.
  EXPECT_EQ(parse(*app, {"--mode", "merge2", "--flags1", "output", "/l", "/r"}, false, true).error.code(), QEL_OK);
  EXPECT_EQ(parse(*app, {"--mode", "merge2", "/l", "/r"}, false, true, true).error.code(), QEL_OK);
  // The third way to satisfy the lock: a result is named, and "-o" with two names makes this a
  // merge without any mode.
  EXPECT_EQ(parse(*app, {"-o", "/tmp/out", "/l", "/r"}, false, true).error.code(), QEL_OK);
}

// A minus at the end of a switch turns it off: "--ignore-eol-" means line ends are not ignored, so
// match_line_endings is true. "-i" clears match_case, and the single "-w" clears all three
// whitespace options, at the start, in the middle and at the end of a line.
TEST_F(CmdlineSourcesTest, DocumentTypeAndComparisonSwitches) {
  Parsed parsed = parse(*app, {"--doc-type", "texts", "-i", "--ignore-eol-", "-w", "/l", "/r"});
  ASSERT_EQ(parsed.error.code(), QEL_OK) << message_of(parsed.error);
  EXPECT_EQ(parsed.options.document_type, QxBivaneDocumentType::find_by_key(QEL_STR(u"texts")));
  // Read from the application's default set because parse() gives that very set to the switches.
  QxBvTextDiffOptions* options = get_text_document_options(*app->get_all_documents_options(0));
  ASSERT_NE(options, nullptr);
  EXPECT_FALSE(options->comparison.match_case);
  EXPECT_TRUE(options->comparison.match_line_endings);
  EXPECT_FALSE(options->comparison.match_whitespaces_at_start);
  EXPECT_FALSE(options->comparison.match_whitespaces_in_middle);
  EXPECT_FALSE(options->comparison.match_whitespaces_at_end);
}

// "-R-" adds the pattern of every folder to the folder options' excluded
// names, in the set the switches are given; "-R" on and no switch leave it.
TEST_F(CmdlineSourcesTest, NegatedRecursionExcludesEverySubFolder) {
  struct Case {
    std::vector<std::string> switches;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {{"-R-"}, "", ";*/"},
      {{"-R-"}, "*.o;build/", "*.o;build/;*/"},
      {{"-R"}, "*.o", "*.o"},
      {{}, "*.o", "*.o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    QxBvFoldersDiffOptions* folders = get_folder_options_from_config(*app->get_all_documents_options(0));
    ASSERT_NE(folders, nullptr);
    // A reference into the default set that parse() changes, so the lists read after the call are
    // the changed ones. Both lists are set again for each case, since the pattern added by an
    // earlier case would otherwise still be there.
    SNamesFilters& names = folders->comparison.filters_options.names_filters;
    names.exclude_list = text(c.before);
    // A value the switch has no business with: finding it unchanged afterwards shows that only the
    // excluded names were touched.
    names.include_list = QEL_STR(u"*.c");
    std::vector<std::string> arguments = c.switches;
    arguments.insert(arguments.end(), {"/l", "/r"});
    Parsed parsed = parse(*app, arguments);
    ASSERT_EQ(parsed.error.code(), QEL_OK) << message_of(parsed.error);
    EXPECT_EQ(utf8(names.exclude_list), c.after);
    EXPECT_EQ(utf8(names.include_list), "*.c");
    // The folder listing's filter reads the list: with the switch no folder
    // passes, files still do.
    QelNameFilter filter;
    filter.add_patterns(names.exclude_list, false);
    const bool negated = c.switches == std::vector<std::string>{"-R-"};
    EXPECT_EQ(filter.directory_set().matches_file_name(QEL_STR(u"src")), !negated);
    EXPECT_TRUE(filter.file_set().matches_file_name(QEL_STR(u"main.c")));
  }
}

// Through the whole command line: the switch changes the comparison's own
// option set, never the settings' default set it was copied from.
TEST_F(CmdlineSourcesTest, NegatedRecursionThroughTheCommandLine) {
  TempFolder folder;
  write_file(folder.path + "/a.txt", "one\n");
  write_file(folder.path + "/b.txt", "two\n");
  for (const bool negated : {true, false}) {
    SCOPED_TRACE(negated);
    // The settings file named here does not exist and is read-only, so the run starts from
    // built-in defaults, does not depend on the settings of the machine, and writes none back.
    std::vector<std::string> arguments = {"--no-macros", "--app-settings-file", folder.path + "/none.xml",
                                          "--app-settings-file-read-only", "-q", "-u"};
    if (negated) arguments.push_back("-R-");
    arguments.insert(arguments.end(), {folder.path + "/a.txt", folder.path + "/b.txt"});
    ParsedCommandLine line(arguments);
    ASSERT_TRUE(line.parsed());
    const QelSavedError result = app->process_command_line(line.request());
    ASSERT_EQ(result.code(), QEL_OK) << utf8(result.get_message());
    ASSERT_NE(app->prepared_document(), nullptr);
    // The set held by the prepared document, as opposed to the application's default set that is
    // fetched further down. The two must differ after "-R-".
    SQxBivaneAllDocumentsOptions* used = app->prepared_document()->get_all_documents_options();
    ASSERT_NE(used, nullptr);
    QxBvFoldersDiffOptions* folders = get_folder_options_from_config(*used);
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(utf8(folders->comparison.filters_options.names_filters.exclude_list), negated ? ";*/" : "");
    QxBvFoldersDiffOptions* defaults = get_folder_options_from_config(*app->get_all_documents_options(0));
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(utf8(defaults->comparison.filters_options.names_filters.exclude_list), "");
  }
}

// --- conflict files ------------------------------------------------------------------------

TEST_F(CmdlineSourcesTest, SubversionConflictBySisterFiles) {
  // Checks both ways of finding the sides of a conflict: first by the names of the files
  // Subversion leaves beside it, then, once those names no longer fit, by the markers inside the
  // file.
  TempFolder temp;
  const std::string& t = temp.path;
  // The first working copy commits the base as revision 1 and the right side as revision 2. The
  // second changes the same line without committing and then updates with the conflict postponed,
  // which leaves f.mine, f.r1 and f.r2 beside f. The status of that update is ignored; the check
  // for the three files decides whether the setup worked.
  const std::string setup =
      "cd '" + t + "' && svnadmin create repo && svn checkout -q file://" + t + "/repo wc1 && svn checkout -q file://" +
      t + "/repo wc2 && printf 'one\\ntwo\\nthree\\n' > wc1/f && svn add -q wc1/f && svn commit -q -m base wc1 && "
      "svn update -q wc2 && printf 'one\\nTWO left\\nthree\\n' > wc2/f && printf 'one\\nTWO right\\nthree\\n' > wc1/f "
      "&& svn commit -q -m right wc1 && (svn update -q --accept postpone wc2 || true)";
  ASSERT_EQ(run(setup), 0);
  ASSERT_EQ(run("test -f '" + t + "/wc2/f.mine' && test -f '" + t + "/wc2/f.r1' && test -f '" + t + "/wc2/f.r2'"), 0);

  QxBivaneDocumentSOptions options;
  QxUrlPtr conflict = url(t + "/wc2/f");
  const QelError detected = detect_conflict_ancestor(conflict.get(), &app->get_user_interface(), options);
  ASSERT_EQ(detected.code(), QEL_OK) << message_of(detected);
  EXPECT_EQ(options.kind, 6);
  // The user's own version is the left side, the higher revision r2 the right side, and the lower
  // r1 the ancestor. The conflicted file itself becomes the result, marked as output.
  EXPECT_EQ(path_of(options.source(0).url.get()), t + "/wc2/f.mine");
  EXPECT_EQ(path_of(options.source(1).url.get()), t + "/wc2/f.r2");
  EXPECT_EQ(path_of(options.source(2).url.get()), t + "/wc2/f.r1");
  EXPECT_EQ(path_of(options.source(3).url.get()), t + "/wc2/f");
  EXPECT_TRUE(options.source(3).output);

  // A third revision file: the naming rules no longer fit, the markers
  // decide (the sides become memory files).
  write_file(t + "/wc2/f.r3", "three\n");
  // Fresh options, so nothing found by the first detection can be mistaken for a result of the
  // second.
  QxBivaneDocumentSOptions by_markers;
  ASSERT_EQ(detect_conflict_ancestor(conflict.get(), &app->get_user_interface(), by_markers).code(), QEL_OK);
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with the prefix.
  EXPECT_EQ(display_of(by_markers.source(0).url.get()).rfind("memory://", 0), 0u);
  EXPECT_NE(path_of(by_markers.source(0).url.get()), t + "/wc2/f.mine");
  EXPECT_EQ(path_of(by_markers.source(3).url.get()), t + "/wc2/f");
}

// The memory files of a conflict's marker sections live as long as the
// document that shows them.
TEST_F(CmdlineSourcesTest, MarkerSectionsGoWithTheirDocument) {
  TempFolder temp;
  write_file(temp.path + "/c.txt", "a\n<<<<<<< mine\nleft\n||||||| base\nbase\n=======\nright\n>>>>>>> theirs\nz\n");
  QxSpecialFsPlugin* memory = QxSpecialFsPlugin::get_instance();
  // The plugin is a single shared object that may already hold files of others, so the test
  // compares with this count instead of expecting absolute numbers.
  const uint32_t before = memory->memory_file_count();
  QelSmartPtr<QxBivaneDocument> document;
  QxUrlPtr conflict = url(temp.path + "/c.txt");
  ASSERT_EQ(app->open_conflict_document(conflict.get(), document, &app->get_user_interface(), false), QEL_OK);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->get_full_options().options.kind, 6);
  EXPECT_EQ(memory->memory_file_count(), before + 3) << "left, right and ancestor sections";
  // The local pointer is the only holder; the table of open documents adds no reference. Setting
  // the pointer to null on the next line therefore destroys the document, and its three sections
  // must go with it.
  EXPECT_EQ(document->get_reference_count(), 1);
  document = nullptr;
  EXPECT_EQ(memory->memory_file_count(), before) << "none is left once the document is gone";

  // Detected without a document to show them: removed at once.
  QxBivaneDocumentSOptions options;
  // Detection alone makes the three memory files, and nobody removes them as long as no document
  // is tied to them. A caller that stops at this point has to pass the options to
  // remove_conflict_sections_with, here with no document, to get rid of them.
  ASSERT_EQ(detect_conflict_ancestor(conflict.get(), &app->get_user_interface(), options).code(), QEL_OK);
  EXPECT_EQ(memory->memory_file_count(), before + 3);
  remove_conflict_sections_with(nullptr, options);
  EXPECT_EQ(memory->memory_file_count(), before);
}

// Through the command line: the sections go with the prepared document, and
// at once when the line is refused after they were made.
TEST_F(CmdlineSourcesTest, CommandLineMarkerSectionsGoWithTheirDocument) {
  TempFolder temp;
  const std::string conflict = temp.path + "/c.txt";
  write_file(conflict, "a\n<<<<<<< mine\nleft\n||||||| base\nbase\n=======\nright\n>>>>>>> theirs\nz\n");
  QxSpecialFsPlugin* memory = QxSpecialFsPlugin::get_instance();
  const uint32_t before = memory->memory_file_count();
  // Both runs below share these switches. The settings file does not exist and is read-only, so
  // the outcome does not depend on the machine; each run adds the conflict file as its last
  // argument.
  const std::vector<std::string> common = {"--no-macros", "--app-settings-file", temp.path + "/none.xml",
                                           "--app-settings-file-read-only", "--open-conflict"};
  {
    std::vector<std::string> arguments = common;
    arguments.push_back(conflict);
    ParsedCommandLine line(arguments);
    ASSERT_TRUE(line.parsed());
    const QelSavedError result = app->process_command_line(line.request());
    ASSERT_EQ(result.code(), QEL_OK) << utf8(result.get_message());
    ASSERT_NE(app->prepared_document(), nullptr);
    EXPECT_EQ(memory->memory_file_count(), before + 3) << "left, right and ancestor sections";
    // The application itself holds the prepared document, so the test lets go of it here. That
    // destroys the document and with it the three sections. It also leaves no prepared document
    // behind for the second run, which expects none.
    app->set_prepared_documents_for_test(nullptr, {});
    EXPECT_EQ(memory->memory_file_count(), before) << "none is left once the document is gone";
  }
  {
    // -T without a report format is refused after the sections are made.
    std::vector<std::string> arguments = common;
    // The refusal must come late, after the conflict file was read and the sections made; an error
    // found earlier would leave nothing to clean up and the count would prove nothing.
    arguments.insert(arguments.end(), {"-T", "title", conflict});
    ParsedCommandLine line(arguments);
    ASSERT_TRUE(line.parsed());
    const QelSavedError result = app->process_command_line(line.request());
    EXPECT_EQ(result.code(), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(app->prepared_document(), nullptr);
    EXPECT_EQ(memory->memory_file_count(), before) << "a refused line leaves no section behind";
  }
}

TEST_F(CmdlineSourcesTest, GitConflictMarkersGiveTheIndexStages) {
  TempFolder temp;
  const std::string& t = temp.path;
  // Builds a repository in which two branches change the same line and merges them. Name and
  // address are set in the repository, so the commits do not need a user's git configuration. A
  // merge with conflicts exits with an error, hence "|| true"; the returned status is that of the
  // steps before it.
  auto make_conflict = [&](const std::string& folder, const std::string& style) {
    const std::string g = "git -C '" + folder + "' ";
    return run("mkdir -p '" + folder + "' && " + g + "init -q -b main && " + g + "config user.email t@example.org && " +
               g + "config user.name t && " + g + "config merge.conflictStyle " + style + " && printf 'a\\nb\\nc\\nd\\n' > '" +
               folder + "/f' && " + g + "add f && " + g + "commit -q -m base && " + g + "checkout -q -b side && " +
               "printf 'a\\nB side\\nc\\nd\\n' > '" + folder + "/f' && " + g + "commit -q -am side && " + g +
               "checkout -q main && printf 'a\\nB main\\nc\\nd\\n' > '" + folder + "/f' && " + g +
               "commit -q -am main && (" + g + "merge side || true)");
  };
  // The diff3 style writes the base section between the two sides, so the file alone holds all
  // that a three-way merge needs.
  const std::string repo = t + "/diff3";
  ASSERT_EQ(make_conflict(repo, "diff3"), 0);
  for (int stage = 1; stage <= 3; ++stage)
    ASSERT_EQ(run("git -C '" + repo + "' show :" + std::to_string(stage) + ":f > '" + t + "/stage" +
                  std::to_string(stage) + "'"),
              0);

  QxBivaneDocumentSOptions options;
  QxUrlPtr conflict = url(repo + "/f");
  const QelError detected = detect_conflict_ancestor(conflict.get(), &app->get_user_interface(), options);
  ASSERT_EQ(detected.code(), QEL_OK) << message_of(detected);
  EXPECT_EQ(options.kind, 6);
  EXPECT_EQ(path_of(options.source(3).url.get()), repo + "/f");
  // The titles are the labels of the marker lines: HEAD for the branch that was checked out and
  // "side" for the branch merged into it.
  EXPECT_EQ(utf8(options.source(0).title), "HEAD");
  EXPECT_EQ(utf8(options.source(1).title), "side");
  // Git numbers the index stages 1 base, 2 ours, 3 theirs, while the slots are 2 ancestor, 0 left,
  // 1 right. Stage 1 is thus compared with slot 2, stage 2 with slot 0 and stage 3 with slot 1.
  // Entry 0 only fills the place of a stage the loop does not use.
  const int slot_of_stage[4] = {0, 2, 0, 1};
  for (int stage = 1; stage <= 3; ++stage) {
    SCOPED_TRACE(stage);
    IQxDCVFSUrl* side = options.source(slot_of_stage[stage]).url.get();
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(display_of(side).rfind("memory://", 0), 0u);
    // The side lives in memory, so it is first written to a local file for cmp. Comparing whole
    // files shows that the text around the conflict was put back as well, not just the lines
    // between the markers.
    const std::string out = copy_out(side, t + "/side" + std::to_string(stage));
    EXPECT_EQ(run("cmp '" + out + "' '" + t + "/stage" + std::to_string(stage) + "'"), 0);
  }

  // Without the base section: a two-way merge, no ancestor.
  const std::string plain_repo = t + "/merge";
  ASSERT_EQ(make_conflict(plain_repo, "merge"), 0);
  QxBivaneDocumentSOptions two_way;
  ASSERT_EQ(detect_conflict_ancestor(url(plain_repo + "/f").get(), &app->get_user_interface(), two_way).code(),
            QEL_OK);
  // Kind 5 instead of 6, because the plain merge style writes no base section and nothing can fill
  // the ancestor's slot.
  EXPECT_EQ(two_way.kind, 5);
  EXPECT_FALSE(two_way.source(2).url);
  ASSERT_TRUE(two_way.source(0).url);
  ASSERT_EQ(run("git -C '" + plain_repo + "' show :2:f > '" + t + "/ours'"), 0);
  EXPECT_EQ(run("cmp '" + copy_out(two_way.source(0).url.get(), t + "/two_left") + "' '" + t + "/ours'"), 0);

  // A plain file: neither way.
  write_file(t + "/plain.txt", "nothing to see\n");
  QxBivaneDocumentSOptions none;
  const QelError refused = detect_conflict_ancestor(url(t + "/plain.txt").get(), &app->get_user_interface(), none);
  EXPECT_EQ(refused.code(), QEL_ERR_FAILED);
  EXPECT_EQ(message_of(refused),
            "This file is not surrounded by well-named files for Subversion.\nIt does not contain textual conflict "
            "markers.\nZephlor currently support markers for: CVS/git/Mercurial/Bazaar/SVN,Perforce,Zephlor.");
  // After a refusal the options still have the kind they started with, so a caller can see that
  // nothing was detected.
  EXPECT_EQ(none.kind, 0);
}

// --- documents from sources --------------------------------------------------------------------

// Two folders are the folder type's (key "folder", type 602), as are the
// sources of a request naming the type by its options key, or a settings
// file's default view "folders".
TEST_F(CmdlineSourcesTest, TwoFoldersMakeAFolderDocument) {
  QxBivaneFoldersDocumentType& folders = qx_folders_document_type();
  TempFolder temp;
  ASSERT_EQ(::mkdir((temp.path + "/l").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((temp.path + "/r").c_str(), 0700), 0);
  write_file(temp.path + "/l/a.txt", "left\n");
  QxBivaneDocumentSActivity activity;
  QxBivaneDocumentSOptions options(3);
  options.source(0).set_url(url(temp.path + "/l").get());
  options.source(1).set_url(url(temp.path + "/r").get());
  // The function either returns a document, throws a QelError, or returns null when no source is
  // given. Here the sources alone lead to the type, since the options name none.
  QelSmartPtr<QxBivaneDocument> document =
      document_type_from_sources(*app, options, activity, &app->get_user_interface(), true, nullptr, nullptr);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->get_document_type(), &folders);
  EXPECT_EQ(document->get_document_type()->get_type_number(), 602);
  EXPECT_TRUE(document->is_folder_comparison());
  // The lookup by key must give the same object and not merely an equal one, because types are
  // compared by address.
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QEL_STR(u"folders")), &folders);
  document = nullptr;
}


// Goes through the three outcomes of one call: a document for two files, an exception where no
// type fits, and null where no source has a URL. The count of open documents is checked after the
// failures to show that they left nothing in the table.
TEST_F(CmdlineSourcesTest, DocumentsFromSources) {
  TempFolder temp;
  write_file(temp.path + "/l.txt", "left\n");
  write_file(temp.path + "/r.txt", "right\n");
  QxBivaneDocumentSActivity activity;
  activity.mode = 0;
  activity.as_sub_document = 0;

  QxBivaneDocumentSOptions options(3);
  options.source(0).set_url(url(temp.path + "/l.txt").get());
  options.source(1).set_url(url(temp.path + "/r.txt").get());
  QelSmartPtr<QxBivaneDocument> document =
      document_type_from_sources(*app, options, activity, &app->get_user_interface(), true, nullptr, nullptr);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->get_document_type(), QxBivaneDocumentType::find_by_key(QEL_STR(u"texts")));
  EXPECT_EQ(app->open_documents().count(), 1u);
  // The table can be asked with the very options the document was made from and gives back the
  // same object.
  EXPECT_EQ(app->find_open_document(options).get(), document.get());

  // A folder and a file: no type takes both.
  QxBivaneDocumentSOptions mixed(3);
  mixed.source(0).set_url(url(temp.path).get());
  mixed.source(1).set_url(url(temp.path + "/r.txt").get());
  // The errors come as exceptions, so reaching the line after the call is itself the failure. Code
  // and text are both compared, since the two refusals in this test differ in both.
  try {
    (void)document_type_from_sources(*app, mixed, activity, &app->get_user_interface(), false, nullptr, nullptr);
    ADD_FAILURE() << "a type for a folder and a file";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_WRONG_TYPE);
    EXPECT_EQ(message_of(error), "mixed objects types (folders and files) or no document type can handle these sources");
  }
  // A single source nothing can type (a folder is the folder type's).
  QxBivaneDocumentSOptions missing(1);
  missing.source(0).set_url(url(temp.path + "/missing").get());
  try {
    (void)document_type_from_sources(*app, missing, activity, &app->get_user_interface(), false, nullptr, nullptr);
    ADD_FAILURE() << "a type for a missing source";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(message_of(error), "object type could not be determined from single source");
  }
  // Nothing at all: no document.
  EXPECT_FALSE(document_type_from_sources(*app, QxBivaneDocumentSOptions(3), activity, &app->get_user_interface(),
                                          false, nullptr, nullptr));
  // Still the one document from the start: neither the two refusals nor the empty request added an
  // entry.
  EXPECT_EQ(app->open_documents().count(), 1u);
  document = nullptr;
  // The table holds no reference: the document left it when it went.
  EXPECT_EQ(app->open_documents().count(), 0u);
}

// Follows two documents through the table: which options find them, which removals are allowed,
// and how a changed URL or a close moves them out of it.
TEST_F(CmdlineSourcesTest, OpenDocumentTable) {
  TempFolder temp;
  write_file(temp.path + "/l.txt", "left\n");
  write_file(temp.path + "/r.txt", "right\n");
  QxBivaneDocumentSActivity activity;
  QxBivaneDocumentSOptions diff(3);
  diff.source(0).set_url(url(temp.path + "/l.txt").get());
  diff.source(1).set_url(url(temp.path + "/r.txt").get());
  QelSmartPtr<QxBivaneDocument> document =
      document_type_from_sources(*app, diff, activity, &app->get_user_interface(), true, nullptr, nullptr);
  ASSERT_TRUE(document);

  // Kinds 3 and 5 on the same files are the same key; titles do not count;
  // three-way is another key.
  QxBivaneDocumentSOptions merge(5);
  merge.source(0).set_url(url(temp.path + "/l.txt").get());
  merge.source(1).set_url(url(temp.path + "/r.txt").get());
  merge.source(0).title = QEL_STR(u"another title");
  EXPECT_EQ(app->find_open_document(merge).get(), document.get());
  // Kind 4 with the same left and right and no ancestor URL. It must not find the two-way
  // document, so equal URLs alone do not make the same key.
  QxBivaneDocumentSOptions three(4);
  three.source(0).set_url(url(temp.path + "/l.txt").get());
  three.source(1).set_url(url(temp.path + "/r.txt").get());
  EXPECT_FALSE(app->find_open_document(three));
  // Without any URL nothing is ever found.
  EXPECT_FALSE(app->find_open_document(QxBivaneDocumentSOptions(3)));

  // Removal under other options fails with its text; under its own works.
  try {
    // The options are part of the removal: the document is in the table, but not under the
    // three-way key, so the call throws and leaves the entry in place. The next removal relies on
    // that entry.
    app->unregister_open_document(three, document.get());
    ADD_FAILURE() << "removed under other options";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(message_of(error), "document not referenced from application, not possible");
  }
  // Works although the document was opened with the options of kind 3, because kinds 3 and 5 share
  // a key. A second removal then throws, as the entry is gone.
  app->unregister_open_document(merge, document.get());
  EXPECT_FALSE(app->find_open_document(diff));
  EXPECT_THROW(app->unregister_open_document(diff, document.get()), QelError);

  // A document of one file is found by its URL alone.
  write_file(temp.path + "/single.txt", "single\n");
  QxBivaneDocumentSOptions edit(2);
  edit.source(0).set_url(url(temp.path + "/single.txt").get());
  QelSmartPtr<QxBivaneDocument> single =
      document_type_from_sources(*app, edit, activity, &app->get_user_interface(), true, nullptr, nullptr);
  ASSERT_TRUE(single);
  QxDocumentIdentification identification;
  identification.url = url(temp.path + "/single.txt");
  EXPECT_EQ(app->find_document_by_identification(identification).get(), single.get());
  // The URL still matches, but one of the numbers is now set, which makes it the identification of
  // something else. A default identification, without URL or numbers, finds nothing either.
  identification.numbers[2] = 1;
  EXPECT_FALSE(app->find_document_by_identification(identification));
  identification = QxDocumentIdentification();
  EXPECT_FALSE(app->find_document_by_identification(identification));

  // A new identification (2056): the document is found under the new URL
  // only.
  write_file(temp.path + "/renamed.txt", "single\n");
  // Changing the URL in the options does not tell the table. The event on the next line does, so
  // the two belong together and in this order.
  single->get_full_options().options.source(0).set_url(url(temp.path + "/renamed.txt").get());
  single->notify(QxPlainDocumentEvent(QxDocumentEvent::identification_changed));
  QxDocumentIdentification before;
  before.url = url(temp.path + "/single.txt");
  EXPECT_FALSE(app->find_document_by_identification(before));
  QxDocumentIdentification renamed;
  renamed.url = url(temp.path + "/renamed.txt");
  EXPECT_EQ(app->find_document_by_identification(renamed).get(), single.get());
  // The way back, checked with the identification that found nothing a moment ago; an entry lost
  // by the first change would show here.
  single->get_full_options().options.source(0).set_url(url(temp.path + "/single.txt").get());
  single->notify(QxPlainDocumentEvent(QxDocumentEvent::identification_changed));
  EXPECT_EQ(app->find_document_by_identification(before).get(), single.get());

  // The option set's documents.
  std::vector<QelSmartPtr<QxBivaneDocument>> of_set;
  app->list_documents_of_options_set(single->get_options_set_key(), of_set);
  // One document, although the first comparison still exists: it was unregistered above, and only
  // registered documents are listed.
  ASSERT_EQ(of_set.size(), 1u);
  EXPECT_EQ(of_set[0].get(), single.get());

  // A closed document leaves both tables.
  ASSERT_EQ(single->close(nullptr, &app->get_user_interface(), false).code(), QEL_OK);
  EXPECT_FALSE(app->find_open_document(edit));
  identification.url = url(temp.path + "/single.txt");
  EXPECT_FALSE(app->find_document_by_identification(identification));
  // Both documents are still held by local pointers. The table is empty because one was
  // unregistered and the other closed, not because they were destroyed.
  EXPECT_EQ(app->open_documents().count(), 0u);
}

// Reuse asks question 1 on the console: in a child whose standard input
// holds the answers.
TEST_F(CmdlineSourcesTest, ReuseAsksOnTheConsole) {
  TempFolder temp;
  write_file(temp.path + "/l.txt", "left\n");
  write_file(temp.path + "/r.txt", "right\n");
  for (const char* answer : {"y\n", "n\n"}) {
    SCOPED_TRACE(answer);
    // One pipe carries the answer to the child's standard input, the other the child's report
    // back. Each process closes the ends it does not use, so that a reader can meet the end of the
    // data.
    int in[2], result[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      ::close(result[0]);
      // The child collects its findings as text and sends them in one write. It cannot use the
      // test macros for this, since a failure noted in the child would stay unknown to the parent.
      std::string report;
      try {
        QxBivaneDocumentSOptions options(3);
        options.source(0).set_url(url(temp.path + "/l.txt").get());
        options.source(1).set_url(url(temp.path + "/r.txt").get());
        QxBivaneDocumentSActivity activity;
        // Starts as true so that "new" in the report proves the first call set it to false.
        bool found = true;
        VqCmdLineUserInterface console;
        QelSmartPtr<QxBivaneDocument> first =
            app->find_or_open_document(options, activity, true, found, &console, true, nullptr, nullptr);
        report += found ? "found " : "new ";
        // The same request again, with the first document still open: only this call has a reason
        // to ask, and it reads the one answer waiting in the pipe.
        QelSmartPtr<QxBivaneDocument> second =
            app->find_or_open_document(options, activity, true, found, &console, true, nullptr, nullptr);
        report += found ? "found " : "new ";
        report += second.get() == first.get() ? "same" : "other";
        report += " " + std::to_string(app->open_documents().count());
      } catch (const QelError& error) {
        // An exception is turned into report text, so it does not travel on into the test
        // framework's copy inside the child.
        report += "error " + message_of(error);
      }
      (void)!::write(result[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(in[0]);
    ::close(result[1]);
    (void)!::write(in[1], answer, std::strlen(answer));
    ::close(in[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The parent has closed its own writing end, so read() returns 0 once the child is gone;
    // otherwise the loop would wait without end. Waiting for the child first is possible because
    // the report is far smaller than a pipe's buffer.
    std::string report;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(result[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    ::close(result[0]);
    // After "y" the second call gives the same document and the table holds 1. After "n" the flag
    // still says found, because a document was there, but another one is opened and the table
    // holds 2.
    EXPECT_EQ(report, answer[0] == 'y' ? "new found same 1" : "new found other 2");
  }
}

TEST_F(CmdlineSourcesTest, ConflictDocumentAndOpeningFailures) {
  TempFolder temp;
  write_file(temp.path + "/c.txt", "top\n<<<<<<< mine\nL\n=======\nR\n>>>>>>> theirs\nend\n");
  QelSmartPtr<QxBivaneDocument> document;
  ASSERT_EQ(app->open_conflict_document(url(temp.path + "/c.txt").get(), document, &app->get_user_interface(), false),
            QEL_OK);
  ASSERT_TRUE(document);
  // The file has markers but no base section, so this is a two-way merge; the conflicted file
  // itself is the result in slot 3.
  EXPECT_EQ(document->kind(), 5);
  EXPECT_EQ(path_of(document->get_full_options().options.source(3).url.get()), temp.path + "/c.txt");
  write_file(temp.path + "/plain.txt", "plain\n");
  QelSmartPtr<QxBivaneDocument> none;
  EXPECT_EQ(app->open_conflict_document(url(temp.path + "/plain.txt").get(), none, &app->get_user_interface(), false),
            QEL_ERR_FAILED);
  EXPECT_FALSE(none);

  // A failed opening is reported (a message on the console) and answers its
  // code.
  QxBivaneDocumentSOptions mixed(3);
  mixed.source(0).set_url(url(temp.path).get());
  mixed.source(1).set_url(url(temp.path + "/plain.txt").get());
  QelSmartPtr<QxBivaneDocument> slot;
  {
    // Lives only inside this block, so the output is caught just for the failing call and for the
    // check of its text.
    CapturedOutput shown;
    // Unlike document_type_from_sources, which throws for the same mixture, this call shows the
    // error and returns its code, and the caller's slot stays empty.
    EXPECT_EQ(app->get_or_load_document(slot, mixed, false, nullptr, nullptr), QEL_ERR_WRONG_TYPE);
    EXPECT_NE(shown.text.find("mixed objects types"), std::string::npos) << shown.text;
  }
  EXPECT_FALSE(slot);
  // A slot that holds a document is left alone.
  EXPECT_EQ(app->get_or_load_document(document, mixed, false, nullptr, nullptr), QEL_OK);
}

// Three entries stand for the three fates of a workspace entry: a session that no longer exists, a
// file that opens, and a file that is missing. A bad entry must not stop the others from being
// opened.
TEST_F(CmdlineSourcesTest, WorkspaceWithARecycledSession) {
  TempFolder temp;
  write_file(temp.path + "/one.txt", "one\n");
  QxWorkspacesAndSessions& store = app->get_workspaces_and_sessions();
  // The settings folder: no file yet.
  store.set_folder(text(temp.path));
  (void)store.load();
  ASSERT_TRUE(store.loaded());
  ASSERT_TRUE(store.add_workspace(QEL_STR(u"w")));
  // A reference into the store, good only until the workspace is removed further down; the later
  // checks look it up again.
  SQxBivaneWorkspace& workspace = *store.find_workspace(QEL_STR(u"w"));
  SQxBivaneWorkspaceEntry stale;
  QelError parsed(QEL_OK);
  // A well-formed key for which the store has no session. The parsing error is checked apart, so
  // that a badly written literal is not taken for a recycled session.
  stale.session_key = QelGuid(QEL_STR(u"0123ABCD000000000000000000000001"), parsed);
  ASSERT_EQ(parsed.code(), QEL_OK);
  workspace.entries.push_back(stale);
  SQxBivaneWorkspaceEntry single;
  single.set_url(url(temp.path + "/one.txt").get());
  // The type is named, so the entry does not depend on recognition, in contrast to the missing
  // file below it, which names none.
  single.document_type_id = QEL_STR(u"texts");
  workspace.entries.push_back(single);
  // No type and nothing to recognise: this entry fails and is skipped.
  SQxBivaneWorkspaceEntry missing;
  missing.set_url(url(temp.path + "/missing.txt").get());
  workspace.entries.push_back(missing);
  // Through the workspaces file: saved, forgotten, read back.
  ASSERT_EQ(store.save(), QEL_OK);
  // Taken out of memory after saving, so the workspace found after load() can only have come from
  // the file.
  store.remove_workspace(QEL_STR(u"w"));
  ASSERT_EQ(store.load(), QEL_OK);
  ASSERT_NE(store.find_workspace(QEL_STR(u"w")), store.workspaces().end());
  // All three entries come back, also the two that cannot be opened: whether an entry still works
  // is found out on opening, not on saving or loading.
  ASSERT_EQ(store.find_workspace(QEL_STR(u"w"))->entries.count(), 3u);
  EXPECT_EQ(run("xmllint --noout '" + temp.path + "/mergeworkspacesnsessions.xml'"), 0);
  (void)logged();

  std::vector<QelSmartPtr<QxBivaneDocument>> opened;
  app->open_workspace(QEL_STR(u"w"), opened);
  EXPECT_EQ(utf8(store.current_workspace()), "w");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(path_of(opened[0]->get_full_options().options.source(0).url.get()), temp.path + "/one.txt");
  bool recycled = false;
  // Other messages may be in the log, for instance about the missing file, so the loop picks out
  // the one about the recycled session. The flag is needed because a loop that finds nothing would
  // otherwise pass.
  for (const VqUILog::SLogEntry& entry : logged()) {
    const std::string message = utf8(QelDescStr(entry.message));
    if (message.find("was already recycled") == std::string::npos) continue;
    recycled = true;
    EXPECT_EQ(entry.level, 2);
    EXPECT_EQ(message, "Session with key '" + utf8(stale.session_key.to_string()) + "' was already recycled");
  }
  EXPECT_TRUE(recycled);
  // An unknown workspace opens nothing and stays out of the settings.
  std::vector<QelSmartPtr<QxBivaneDocument>> nothing;
  app->open_workspace(QEL_STR(u"no such"), nothing);
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(utf8(store.current_workspace()), "w");
}

// Documents become sessions only while the settings are saved at the end
// and no workspace save is recording; sessions made elsewhere are recorded
// under the same rule.
TEST_F(CmdlineSourcesTest, DocumentsRecordedInTheSession) {
  TempFolder temp;
  for (const char* name : {"l.txt", "r.txt", "a.txt"}) write_file(temp.path + "/" + name, std::string(name) + "\n");
  QxWorkspacesAndSessions& store = app->get_workspaces_and_sessions();
  store.set_folder(text(temp.path));
  (void)store.load();
  SQxBivaneAllDocumentsOptions* options_set = app->get_all_documents_options(0);
  QxBivaneDocumentSActivity activity;
  // Names go to the slots in order, so {"l.txt", "r.txt", "a.txt"} makes a.txt the ancestor in
  // slot 2. The saving class is used because recording writes a template of the document.
  // Documents are only initialised, not put in the table of open ones.
  auto make = [&](int32_t kind, std::vector<std::string> names) {
    QelSmartPtr<SavedTextDocument> document(new SavedTextDocument);
    QxBivaneDocumentSOptions options(kind);
    for (size_t slot = 0; slot < names.size(); ++slot)
      options.source(static_cast<int32_t>(slot)).set_url(url(temp.path + "/" + names[slot]).get());
    EXPECT_EQ(document->initialise(app, options, nullptr, options_set, activity, 0, 0, nullptr).code(), QEL_OK);
    return document;
  };
  QelSmartPtr<SavedTextDocument> diff = make(3, {"l.txt", "r.txt"});
  // Counts the files in the sessions folder, to show that every session has one template and that
  // refused recordings leave none. A missing folder counts as 0, and the result ends with the line
  // end wc writes.
  const auto template_files = [&] { return command_output("ls '" + temp.path + "/sessions' 2>/dev/null | wc -l"); };

  // Settings not saved at the end: nothing is recorded.
  EXPECT_FALSE(app->record_document_in_session(diff.get()));
  EXPECT_TRUE(store.sessions().is_empty());
  app->set_save_settings_on_exit(true);
  EXPECT_FALSE(app->record_document_in_session(nullptr));

  ASSERT_TRUE(app->record_document_in_session(diff.get()));
  ASSERT_EQ(store.sessions().count(), 1u);
  // The head of the list is the session recorded last. The reference is used only before the next
  // recording changes the list.
  const SQxBivaneSession& recorded = store.sessions().head()->value;
  EXPECT_EQ(utf8(recorded.title), "l.txt # r.txt");
  EXPECT_EQ(utf8(recorded.document_type_id), "texts");
  QxBivaneWorkspaceDocument view(*diff);
  // The key is computed from the document's description, so the same comparison gives the same key
  // again. The replacement of an older session below depends on this.
  EXPECT_EQ(recorded.session_key, QxWorkspacesAndSessions::compute_session_key(view));
  const std::string template_path = utf8(store.session_template_path(recorded));
  EXPECT_EQ(command_output("xmllint --xpath 'name(/*)' '" + template_path + "'"), "comparison-template\n");
  // Three-way: left, ancestor, right.
  QelSmartPtr<SavedTextDocument> merge = make(6, {"l.txt", "r.txt", "a.txt"});
  ASSERT_TRUE(app->record_document_in_session(merge.get()));
  // The order differs from the slots: the ancestor in slot 2 is written between left and right.
  EXPECT_EQ(utf8(store.sessions().head()->value.title), "l.txt # a.txt # r.txt");
  // A single file is no session.
  QelSmartPtr<SavedTextDocument> edit = make(2, {"l.txt"});
  EXPECT_FALSE(app->record_document_in_session(edit.get()));
  EXPECT_EQ(store.sessions().count(), 2u);
  EXPECT_EQ(template_files(), "2\n");

  // While a workspace save records its documents, a page that closes is
  // not recorded a second time.
  ReentrantDocument saved(*app, *diff);
  store.add_workspace(QEL_STR(u"w"));
  // Saving exports the document's template, and during that export ReentrantDocument asks for the
  // same document to be recorded. The inner request has to be refused while the outer one carries
  // on and gives the workspace entry its session.
  store.save_workspace(QEL_STR(u"w"), {&saved});
  EXPECT_EQ(saved.inner_answers, std::vector<bool>{false});
  ASSERT_EQ(store.find_workspace(QEL_STR(u"w"))->entries.count(), 1u);
  EXPECT_TRUE(store.find_workspace(QEL_STR(u"w"))->entries.head()->value.has_session());
  EXPECT_EQ(store.sessions().count(), 2u) << "the same comparison on the same day: one session";

  // A session made elsewhere: recorded while the settings are saved, the
  // same key and day replacing the older one.
  SQxBivaneSession item = store.sessions().head()->value;
  // A new file key with the session key left as it was: the item stands for the same comparison
  // recorded elsewhere, so it takes the older one's place and the count stays 2.
  item.file_key = QelGuid::create_new();
  item.title = QEL_STR(u"again");
  EXPECT_TRUE(app->record_in_session(item));
  EXPECT_EQ(store.sessions().count(), 2u);
  EXPECT_EQ(utf8(store.sessions().head()->value.title), "again");
  // Now the key is new as well, so this item would be a third session. It is first refused, with
  // saving turned off, and later accepted.
  item.session_key = QelGuid::create_new();
  app->set_save_settings_on_exit(false);
  EXPECT_FALSE(app->record_in_session(item));
  EXPECT_EQ(store.sessions().count(), 2u);
  EXPECT_FALSE(app->record_document_in_session(diff.get()));
  app->set_save_settings_on_exit(true);
  // The settings' limit, which every loading of the store applies.
  app->get_client_configuration(0)->options_handling().max_sessions_count = 2;
  // Two sessions are stored and the limit is 2, so adding a third key has to push one out. The new
  // item must be at the head, which shows that an older one went.
  EXPECT_TRUE(app->record_in_session(item));
  ASSERT_EQ(store.sessions().count(), 2u) << "the limit makes room";
  EXPECT_EQ(store.sessions().head()->value.session_key, item.session_key);
}

// A page's document is recorded as it closes, but not inside a close batch
// (they nest); the open documents are recorded as one group that the limit
// never splits, pages without a document skipped.
TEST_F(CmdlineSourcesTest, ClosedAndOpenDocumentsRecordedInTheSession) {
  TempFolder temp;
  for (const char* name : {"l.txt", "r.txt", "a.txt"}) write_file(temp.path + "/" + name, std::string(name) + "\n");
  QxWorkspacesAndSessions& store = app->get_workspaces_and_sessions();
  store.set_folder(text(temp.path));
  (void)store.load();
  app->set_save_settings_on_exit(true);
  SQxBivaneAllDocumentsOptions* options_set = app->get_all_documents_options(0);
  // Always a comparison of two files, so three different pairs of names give three different
  // session keys.
  auto make = [&](std::vector<std::string> names) {
    QelSmartPtr<SavedTextDocument> document(new SavedTextDocument);
    QxBivaneDocumentSOptions options(3);
    for (size_t slot = 0; slot < names.size(); ++slot)
      options.source(static_cast<int32_t>(slot)).set_url(url(temp.path + "/" + names[slot]).get());
    EXPECT_EQ(document->initialise(app, options, nullptr, options_set, QxBivaneDocumentSActivity(), 0, 0, nullptr)
                  .code(),
              QEL_OK);
    return document;
  };
  QelSmartPtr<SavedTextDocument> first = make({"l.txt", "r.txt"});
  QelSmartPtr<SavedTextDocument> second = make({"l.txt", "a.txt"});
  QelSmartPtr<SavedTextDocument> third = make({"r.txt", "a.txt"});

  // The batch is opened twice. After one end the recording must still be refused, so the
  // application counts the openings instead of keeping a simple flag.
  app->begin_close_batch();
  app->begin_close_batch();
  EXPECT_FALSE(app->record_closed_document(first.get()));
  app->end_close_batch();
  EXPECT_FALSE(app->record_closed_document(first.get())) << "the outer batch is still open";
  app->end_close_batch();
  EXPECT_TRUE(store.sessions().is_empty());
  EXPECT_TRUE(app->record_closed_document(first.get()));
  EXPECT_EQ(store.sessions().count(), 1u);

  // A limit of one: a group keeps every one of its members. (The session
  // before the group is made older than the group's start.)
  store.sessions().head()->value.last_use.value -= 1.0;
  app->get_client_configuration(0)->options_handling().max_sessions_count = 1;
  // A batch holds back the recording of single closing pages, but not the recording of the whole
  // group, which is what this call shows.
  app->begin_close_batch();
  // The null stands for a page without a document: it is passed over and not counted, so three
  // entries give 2.
  EXPECT_EQ(app->record_open_documents({second.get(), nullptr, third.get()}), 2);
  app->end_close_batch();
  // Recording the group raises the store's save depth for its duration; back at 0, every start has
  // been matched by an end and later recordings are not taken for part of the group.
  EXPECT_EQ(store.save_depth(), 0);
  // One older session plus two of the group make three. With a limit of 1 only the older one may
  // go, so 2 remain although that is above the limit.
  ASSERT_EQ(store.sessions().count(), 2u) << "the older session outside the group made room";
  QxBivaneWorkspaceDocument newest(*third);
  EXPECT_EQ(store.sessions().head()->value.session_key, QxWorkspacesAndSessions::compute_session_key(newest));
  // The next recording alone trims back to the limit.
  EXPECT_TRUE(app->record_closed_document(first.get()));
  // Recorded alone, the document gets no protection from a group: both members of the earlier
  // group are dropped and the newest session remains.
  EXPECT_EQ(store.sessions().count(), 1u);
  app->set_save_settings_on_exit(false);
  EXPECT_EQ(app->record_open_documents({second.get()}), 0) << "no history: nothing recorded";
}

// A saved status file opens as a registered document, from the command
// line too; a session's template reopens without a save target; a file
// that is no saved document gives its error and registers nothing.
TEST_F(CmdlineSourcesTest, SavedDocumentsOpenThroughTheApplication) {
  TempFolder temp;
  write_file(temp.path + "/l.txt", "left\n");
  write_file(temp.path + "/r.txt", "right\n");
  QxBivaneDocumentSActivity activity;
  // Initialised but not registered, so the counts of open documents below include only what was
  // opened from files.
  QelSmartPtr<SavedTextDocument> original(new SavedTextDocument);
  QxBivaneDocumentSOptions options(3);
  options.source(0).set_url(url(temp.path + "/l.txt").get());
  options.source(1).set_url(url(temp.path + "/r.txt").get());
  ASSERT_EQ(original->initialise(app, options, nullptr, app->get_all_documents_options(0), activity, 0, 0, nullptr)
                .code(),
            QEL_OK);
  original->note = QEL_STR(u"kept");
  const std::string status = temp.path + "/s.zphs";
  // The description of where to save is an options object of its own. Its output needs both the
  // URL and the mark as output before it is handed to realize().
  QelSerializableSmartPtr<QxBivaneDocumentStatusExportOptions> target(new QxBivaneDocumentStatusExportOptions);
  target->output->set_url(url(status).get());
  target->output->output = true;
  const QelSavedError saved = original->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::status, nullptr,
                                                &vq_no_user_interface(), target.get());
  ASSERT_EQ(saved.code(), QEL_OK) << utf8(saved.get_message());
  EXPECT_EQ(run("xmllint --noout '" + status + "'"), 0);

  // Counts the starts and ends of work that opening reports. Equal counts show that no progress
  // display would be left open; at least one start shows that something was reported at all.
  struct Counting final : VqUserInterface {
    void begin_work(int32_t) override { ++begun; }
    void end_work() override { ++ended; }
    int begun = 0, ended = 0;
  } counting;
  QelSmartPtr<QxBivaneDocument> opened = app->open_saved_document(url(status).get(), activity, &counting,
                                                                  QxOutputFormat::status_or_template);
  ASSERT_TRUE(opened);
  EXPECT_GE(counting.begun, 1);
  EXPECT_EQ(counting.begun, counting.ended);
  // The cast succeeds only if the file's class name led to this very class. A plain text document
  // would have the same sources but no note.
  auto* reopened = dynamic_cast<SavedTextDocument*>(opened.get());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(utf8(reopened->note), "kept");
  EXPECT_EQ(opened->kind(), 3);
  EXPECT_EQ(path_of(opened->get_full_options().options.source(1).url.get()), temp.path + "/r.txt");
  // The opened document is registered under the key of the sources read from the file, so the
  // options of the original comparison find it.
  EXPECT_EQ(app->find_open_document(options).get(), opened.get());
  EXPECT_EQ(path_of(opened->get_output_document_url().get()), status) << "saving writes the file again";

  // The command line: one ".zphs" file opens the saved document.
  Parsed parsed = parse(*app, {status});
  ASSERT_EQ(parsed.error.code(), QEL_OK);
  ASSERT_EQ(parsed.options.kind, 7);
  QelSmartPtr<QxBivaneDocument> from_line =
      document_type_from_sources(*app, parsed.options, activity, &app->get_user_interface(), true, nullptr, nullptr);
  ASSERT_TRUE(from_line);
  // Opening the same file again this way makes a second document instead of reusing the first, and
  // the table then holds 2.
  EXPECT_NE(from_line.get(), opened.get());
  EXPECT_EQ(app->open_documents().count(), 2u);

  // A session's template: reopened, no save target.
  QxWorkspacesAndSessions& store = app->get_workspaces_and_sessions();
  store.set_folder(text(temp.path));
  (void)store.load();
  app->set_save_settings_on_exit(true);
  ASSERT_TRUE(app->record_document_in_session(original.get()));
  std::vector<QelSmartPtr<QxBivaneDocument>> sessions;
  app->open_session(store.sessions().head()->value.session_key, sessions);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(utf8(dynamic_cast<SavedTextDocument&>(*sessions[0]).note), "kept");
  // A template only describes how to start the comparison again. With no output URL, saving this
  // document cannot overwrite the template the session still needs, unlike the status file opened
  // above.
  EXPECT_FALSE(sessions[0]->get_output_document_url());
  EXPECT_EQ(app->open_documents().count(), 3u);

  // Files that are no saved documents.
  write_file(temp.path + "/other.zphs", "<?xml version=\"1.0\"?><other/>");
  write_file(temp.path + "/unknown.zphs",
             "<?xml version=\"1.0\"?><comparison-status class=\"NoSuchDocument\" version=\"3.0\"/>");
  // An empty message means that only the code is checked; this is so for the missing file.
  struct Bad {
    std::string name;
    int32_t code;
    std::string message;
  } bad[] = {
      {"other.zphs", QEL_ERR_BAD_FORMAT, "The document was not recognized"},
      {"unknown.zphs", QEL_ERR_BAD_FORMAT, "unknown or invalid document type: NoSuchDocument"},
      {"missing.zphs", QEL_ERR_NOT_FOUND, ""},
  };
  for (const Bad& row : bad) {
    SCOPED_TRACE(row.name);
    try {
      (void)app->open_saved_document(url(temp.path + "/" + row.name).get(), activity, nullptr,
                                     QxOutputFormat::status_or_template);
      ADD_FAILURE() << "opened";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), row.code);
      if (!row.message.empty()) {
        EXPECT_EQ(message_of(error), row.message);
      }
    }
  }
  // The same 3 as before the loop: none of the failed openings left an entry behind.
  EXPECT_EQ(app->open_documents().count(), 3u);
}

TEST_F(CmdlineSourcesTest, UpdateRequestLanguage) {
  // Stands in for the program's folder, with just two languages, so the expected codes do not
  // depend on which translations are installed.
  TempFolder program;
  for (const char* code : {"en", "fr"}) {
    ASSERT_EQ(run("mkdir -p '" + program.path + "/" + code + "'"), 0);
    write_file(program.path + "/" + code + "/lg.xml",
               std::string("<?xml version=\"1.0\"?><language code=\"") + code + "\" label=\"" + code + "\"/>");
  }
  // The list of languages is kept between calls, so it is cleared before the test to read this
  // folder and again afterwards, so that later tests do not see these two.
  reset_ui_languages_for_test();
  // The language part of the locale decides: fr_CA finds "fr" although only the plain language
  // exists. A language without a folder, such as pt_BR or de, and an empty locale fall back to
  // "en".
  struct Row {
    const char* locale;
    const char* code;
  } rows[] = {{"fr_FR", "fr"}, {"fr_CA", "fr"}, {"pt_BR", "en"}, {"fr", "fr"}, {"de", "en"}, {"", "en"}};
  for (const Row& row : rows)
    EXPECT_EQ(utf8(qx_update_language_code(text(row.locale), text(program.path))), row.code) << row.locale;
  reset_ui_languages_for_test();
  // The request itself: product, version, no install date.
  const std::string request = utf8(app->build_update_request(true));
  EXPECT_NE(request.find("SID=MERGE&vma=2&vmi=5&b=205&GUID=&install=&lg="), std::string::npos) << request;
  EXPECT_NE(request.find("in_future=yes"), std::string::npos) << request;
}

TEST_F(CmdlineSourcesTest, MimeTypeRecognition) {
  TempFolder temp;
  write_file(temp.path + "/a.txt", "plain text\n");
  QelDescStr mime;
  EXPECT_EQ(app->recognise_mime_type(text(temp.path + "/a.txt"), mime), QEL_OK);
  EXPECT_EQ(utf8(mime).rfind("text/", 0), 0u) << utf8(mime);
  // The length is given because the first byte is NUL; without it the string would be empty.
  write_file(temp.path + "/blob", std::string("\x00\x01\x02\xff\xfe", 5));
  // An old value is put in first, so that the check for an empty text proves the failing call
  // cleared it.
  mime = QEL_STR(u"stale");
  const int32_t code = app->recognise_mime_type(text(temp.path + "/blob"), mime);
  // Both outcomes are accepted for these bytes, as the answer may depend on the system. What is
  // fixed is that a failure has this one code and leaves no type behind.
  if (code != QEL_OK) {
    EXPECT_EQ(code, QEL_ERR_MIME_TYPE);
    EXPECT_TRUE(mime.is_empty());
  }
}

TEST_F(CmdlineSourcesTest, OptionsCarriedToTheOpenDocuments) {
  TempFolder temp;
  write_file(temp.path + "/l.txt", "left\n");
  QxClientConfiguration* configuration = app->get_client_configuration(0);
  // The default set with its identity, as after a start-up.
  configuration->ensure_default_options_set();
  SQxBivaneAllDocumentsOptions* current = app->get_all_documents_options(0);
  ASSERT_NE(current, nullptr);
  const std::string title = temp.path + "/l.txt";
  // Answer 0 declines and 1 agrees. The third row, for example, gives a change from the document
  // itself one question, answered 0, and the document must keep its set.
  struct Row {
    bool ask_first;
    bool from_document;
    std::vector<int32_t> answers;
    size_t questions;
    const char* first_words;  // of the last question
    bool replaced;
  } rows[] = {
      // Close without saving: nothing else is asked, nothing changes.
      {true, false, {0}, 1, "Do you want to save the changes", false},
      // Saved, from elsewhere: question 7; Replace.
      {true, false, {1, 1}, 2, "The change of options set for current session to '", true},
      // From the document of that set: question 6; Keep.
      {false, true, {0}, 1, "The reference copy of options set '", false},
      {false, true, {1}, 1, "The reference copy of options set '", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first_words);
    QelSmartPtr<LosingDocument> document(new LosingDocument);
    QxBivaneDocumentSOptions options(2);
    options.source(0).set_url(url(title).get());
    QxBivaneDocumentSActivity activity;
    ASSERT_EQ(document->initialise(app, options, nullptr, current, activity, 0, 0, nullptr).code(), QEL_OK);
    app->register_open_document(document.get());
    // The set in use before the change. Comparing the pointer later shows that a declined change
    // left the document with the same object, not with an equal copy.
    SQxBivaneAllDocumentsOptions* before = document->get_all_documents_options();

    // A copy of the current set with one option turned round, so that the two can be told apart.
    // It gets no new identity, unlike the copy in the second loop, and so stands for a change of
    // the same set.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> changed(new SQxBivaneAllDocumentsOptions);
    changed->copy_from(*current, true);
    get_text_document_options(*changed)->comparison.match_case = !get_text_document_options(*current)->comparison.match_case;
    AnsweringInterface ui(row.answers);
    const QelError result = app->set_all_documents_options(changed.get(), row.ask_first,
                                                           row.from_document ? document.get() : nullptr, false, &ui);
    EXPECT_EQ(result.code(), QEL_OK);
    ASSERT_EQ(ui.asked.size(), row.questions);
    EXPECT_EQ(ui.asked.back().rfind(row.first_words, 0), 0u) << ui.asked.back();
    // The list of what would be lost belongs to the two questions about replacing sets. The only
    // row left out is the one that stops at the question about saving.
    if (row.questions == 2 || !row.ask_first) {
      EXPECT_NE(ui.asked.back().find("\nThe following information will be lost:\n" + title + " (resolutions actions)\n"),
                std::string::npos)
          << ui.asked.back();
    }
    // The stored set is looked up by its identity and not taken from the pointer passed in: a
    // replaced document has to use the configuration's set, not the caller's object.
    const QelDescStr key = configuration->find_options_set_key_by_guid(current->unique_id);
    SQxBivaneAllDocumentsOptions* stored = configuration->find_options_set(key, false);
    if (row.replaced) {
      EXPECT_EQ(document->get_all_documents_options(), stored);
      EXPECT_EQ(get_text_document_options(*stored)->comparison.match_case,
                get_text_document_options(*changed)->comparison.match_case);
    } else {
      EXPECT_EQ(document->get_all_documents_options(), before);
    }
    // Each round makes a new document on the same file, so the old one is taken out of the table
    // first. The current set is fetched again as well, because a replacement may have put another
    // object in its place.
    app->unregister_open_document(document->get_full_options().options, document.get());
    current = app->get_all_documents_options(0);
  }

  // A document of another set asks for this one: question 7; Keep leaves it
  // its own set, Replace gives it the stored one.
  for (const int32_t answer : {0, 1}) {
    SCOPED_TRACE(answer);
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> other(new SQxBivaneAllDocumentsOptions);
    other->copy_from(*current, true);
    // The new identity makes this a different set in spite of its equal content, which is why the
    // question about the session's change of set is asked and not the one about the reference
    // copy.
    other->unique_id = QelGuid::create_new();
    // Two roles: "asking" has the other set and requests the current one, while "user" already
    // works with the current set and is the registered one.
    QelSmartPtr<LosingDocument> asking(new LosingDocument), user(new LosingDocument);
    QxBivaneDocumentSOptions options(2);
    options.source(0).set_url(url(title).get());
    QxBivaneDocumentSActivity activity;
    ASSERT_EQ(asking->initialise(app, options, nullptr, other.get(), activity, 0, 0, nullptr).code(), QEL_OK);
    ASSERT_EQ(user->initialise(app, options, nullptr, current, activity, 0, 0, nullptr).code(), QEL_OK);
    app->register_open_document(user.get());
    AnsweringInterface ui({answer});
    EXPECT_EQ(app->set_all_documents_options(current, false, asking.get(), false, &ui).code(), QEL_OK);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].rfind("The change of options set for current session to '", 0), 0u) << ui.asked[0];
    // One comparison covers both answers: after Keep the document must still have the other set,
    // and after Replace it must not.
    EXPECT_EQ(asking->get_all_documents_options() == other.get(), answer == 0);
    app->unregister_open_document(user->get_full_options().options, user.get());
  }
}

namespace {
// The hook is a plain function without a place for the test's own data, so what it is told is
// collected in a global list. The test clears it before each row.
std::vector<std::string> g_update_checks;
// Notes which way the check was asked for in front of the request, and answers success without
// contacting anything.
int32_t record_update_check(QxBivaneAppServices&, bool show_dialog, const QelDescStr& request) {
  g_update_checks.push_back(std::string(show_dialog ? "dialog " : "background ") + utf8(request));
  return QEL_OK;
}
}  // namespace

TEST_F(CmdlineSourcesTest, PeriodicUpdateCheck) {
  // The earlier hook is kept and put back at the end, since the setting belongs to the class and
  // not to the application object that is deleted after the test.
  const QxUpdateCheckHook previous = QxBivaneApp::set_update_check_hook(&record_update_check);
  SQxBivaneSoftwareUpdateCheck& update = app->get_client_configuration(0)->app_options().software_update;
  // A period of -1 turns the automatic check off, but a manual one still runs and always shows the
  // dialog. With 28 days, a check 27 days ago is too recent and one 29 days ago is due; a date
  // that was never set is due at once. The prompt option turns a background check into a dialog.
  struct Row {
    int32_t period;
    double days_ago;  // NaN: never checked
    bool prompt;
    bool manual;
    const char* expected;  // "" nothing
  } rows[] = {
      {-1, std::nan(""), false, false, ""},
      {-1, std::nan(""), false, true, "dialog"},
      {28, std::nan(""), false, false, "background"},
      {28, std::nan(""), true, false, "dialog"},
      {28, 27.0, false, false, ""},
      {28, 29.0, false, false, "background"},
      {28, 1.0, false, true, "dialog"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.period) + " " + std::to_string(row.days_ago) + (row.manual ? " manual" : ""));
    g_update_checks.clear();
    update.software_check_period = row.period;
    update.prompt_software_check = row.prompt;
    // The date is counted in days, so subtracting 29.0 from now gives a check 29 days ago. NaN in
    // the table is replaced by the settings' own value for "no date".
    update.last_software_check = std::isnan(row.days_ago) ? SQxBivaneSoftwareUpdateCheck::no_check_date()
                                                          : QelDateTime(QelDateTime::now().value - row.days_ago);
    EXPECT_EQ(app->check_for_updates_periodically(row.manual), QEL_OK);
    if (*row.expected == 0) {
      EXPECT_TRUE(g_update_checks.empty());
      continue;
    }
    ASSERT_EQ(g_update_checks.size(), 1u);
    EXPECT_EQ(g_update_checks[0].rfind(std::string(row.expected) + " ", 0), 0u) << g_update_checks[0];
    EXPECT_NE(g_update_checks[0].find("SID=MERGE&vma=2&vmi=5&b=205"), std::string::npos);
  }
  QxBivaneApp::set_update_check_hook(previous);
  // The last row had a period of 28 too; it is set here so that the final check does not depend on
  // the order of the table. With the test's hook removed, a manual check answers that it is not
  // supported.
  update.software_check_period = 28;
  EXPECT_EQ(app->check_for_updates_periodically(true), QEL_ERR_NOT_SUPPORTED);
}

TEST_F(CmdlineSourcesTest, FileTypeLists) {
  app->get_client_configuration(0)->ensure_default_options_set();
  QxFileTypeEntries entries;
  app->list_file_types(entries, true, nullptr, false, nullptr);
  bool defaults = false;
  for (const SQxFileTypeEntry& entry : entries)
    if (utf8(entry.label).find(" - defaults (") != std::string::npos && utf8(entry.type_key) == "texts") defaults = true;
  EXPECT_TRUE(defaults);
  // A set identity no set has lists the application's file types only.
  QxFileTypeEntries without_sets;
  // The second argument leaves out the option sets, which gives the number of the application's
  // own file types to compare with.
  app->list_file_types(without_sets, false, nullptr, false, nullptr);
  QxFileTypeEntries unknown_set;
  const QelGuid nobody = QelGuid::create_new();
  app->list_file_types(unknown_set, true, nullptr, false, &nobody);
  EXPECT_EQ(unknown_set.size(), without_sets.size());
  // Guards the comparison above: if the sets added no entries in any case, an unknown set would
  // give equal counts without proving anything.
  EXPECT_LT(without_sets.size(), entries.size());
}

// The system's code page: the default of sources without one, and the code
// page a conflict file's text is read in. Run in processes of their own
// (the code page is read once per process).
TEST_F(CmdlineSourcesTest, DISABLED_CodePageChild) {
  // Set by SystemCodePage for the process it starts; the folder it names holds the sources and
  // takes the answers. Test names beginning with DISABLED_ are skipped in a normal run, so the
  // variable is not missed there.
  const char* folder = std::getenv("BIVANE_CODEPAGE_FOLDER");
  ASSERT_NE(folder, nullptr);
  const std::string f = folder;
  QxBivaneDocumentSOptions options(3);
  options.source(0).set_url(url(f + "/l.txt").get());
  options.source(1).set_url(url(f + "/r.txt").get());
  QxBivaneDocumentSActivity activity;
  QelSmartPtr<QxBivaneDocument> document =
      document_type_from_sources(*app, options, activity, &app->get_user_interface(), false, nullptr, nullptr);
  ASSERT_TRUE(document);
  // The answer goes through a file because the parent throws away what the process prints. Its
  // only line is the encoding number the first source ended up with.
  std::ofstream out(f + "/answer");
  out << document->get_full_options().options.source(0).loading().encoding << "\n";
  // The conflict part is optional: the parent deletes c.txt after the first case, and the second
  // process stops here after its one answer.
  if (::access((f + "/c.txt").c_str(), F_OK) != 0) return;
  QxBivaneDocumentSOptions conflict;
  ASSERT_EQ(detect_conflict_ancestor(url(f + "/c.txt").get(), &app->get_user_interface(), conflict).code(), QEL_OK);
  copy_out(conflict.source(0).url.get(), f + "/left");
}

TEST_F(CmdlineSourcesTest, SystemCodePage) {
  TempFolder temp;
  write_file(temp.path + "/l.txt", "left\n");
  write_file(temp.path + "/r.txt", "right\n");
  write_file(temp.path + "/c.txt", "<<<<<<< mine\ncaf\xe9\n=======\ncafe\n>>>>>>> theirs\n");
  // readlink writes no terminating zero, so one byte is kept free and the zero is set after the
  // call. The path is that of the running test program, which is started again as the child.
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // The number 65535 is 0xFFFF, the value that also stands for "no encoding" in the test of the
  // command line's encodings.
  struct Case {
    const char* environment;
    const char* code_page;
  } cases[] = {
      {"env LC_ALL=C.UTF-8 BIVANE_ANSI_CODEPAGE=1252", "1252"},
      // A UTF-8 system leaves the code page to the documents' detection.
      {"env -u BIVANE_ANSI_CODEPAGE LC_ALL=C.UTF-8", "65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    // Removed first, so that a child that fails before writing cannot pass with the answer of the
    // case before it.
    std::remove((temp.path + "/answer").c_str());
    const int status = run(std::string(c.environment) + " BIVANE_CODEPAGE_FOLDER='" + temp.path + "' '" + self +
                           "' --gtest_also_run_disabled_tests --gtest_filter=CmdlineSourcesTest.DISABLED_CodePageChild");
    EXPECT_EQ(status, 0);
    std::ifstream in(temp.path + "/answer");
    std::string answer;
    std::getline(in, answer);
    EXPECT_EQ(answer, c.code_page);
    if (std::string(c.code_page) == "1252") {
      // The Windows-1252 byte read as such: the left side holds it in UTF-8.
      std::ifstream left(temp.path + "/left", std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes, "caf\xc3\xa9\n");
      // Done with the conflict file: without it the next child, which runs without the 1252
      // setting, only reports its code page.
      std::remove((temp.path + "/c.txt").c_str());
    }
  }
}
