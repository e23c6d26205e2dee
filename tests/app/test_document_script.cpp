// Documents seen by scripts: the global "Document" and its parameters, the
// document object's members and methods, the statistics, and the script
// form of the export and import options, in the application's interpreter
// and through the program run as a whole process.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_test.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_export_options.h"
#include "options/settings/options_client_configuration.h"
#include "program_sandbox.h"
#include "vfs/local/vfs_local_url.h"

namespace {

using namespace app_script_test;

// Two texts with separated edits: line 2 changed, line 5 deleted, a line
// inserted after line 8.
const char kLeft[] = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n";
// Against kLeft this gives one hunk of each kind: two becomes TWO (2c2), five goes (5d4), new
// arrives after eight (8a8). Both texts still have ten lines. The hunk count of 3 and the block
// count of 1 in the statistics test depend on these contents, so an edit here has to keep those
// numbers in step.
const char kRight[] = "one\nTWO\nthree\nfour\nsix\nseven\neight\nnew\nnine\nten\n";

// A script literal of a text.
std::string js_literal(const std::string& text) { return "\"" + text + "\""; }

// The lines that open a document over the two files ("texts", "diff2") as d.
std::string open_script(const std::string& left, const std::string& right) {
  // The statements end without a result, so callers append an expression, such as
  // "d.parameters.gui_type", and compare what run() returns for it. The variables p and d stay
  // behind as globals for later run() calls. The paths go between quotes unescaped, so they must
  // hold no quote or backslash.
  return "var p = Document.Parameters(); p.document_type = 'texts'; p.gui_type = 'diff2';"
         "p.left.url = new URL(" + js_literal(left) + "); p.right.url = new URL(" + js_literal(right) + ");"
         "var d = new Document(p);";
}

// Fixture for the tests inside the application's interpreter. Googletest builds a new object of it
// for every test, so the folder, the two files and the globals p and d that open() leaves behind
// are set up anew rather than carried over from another test.
class DocumentScript : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    // The paths are fixed and the files written before a test body starts, because open() hands
    // the paths to the script at once.
    left = folder.path + "/left.txt";
    right = folder.path + "/right.txt";
    write_file(left, kLeft);
    write_file(right, kRight);
  }
  void TearDown() override {
    // The dialog is set through a static function, so a replacement installed by one test would
    // outlive that test's fixture object. Clearing it here rather than in the test body also
    // covers a body that leaves early on a failed ASSERT.
    QxBivaneDocumentStatusExportOptions::set_save_dialog(nullptr);
    AppScriptTest::TearDown();
  }

  // Opens the comparison as the global d.
  void open() { ASSERT_EQ(run(open_script(left, right) + "d.parameters.gui_type"), "diff2"); }

  TempFolder folder;
  std::string left, right;
};

// --- failures ------------------------------------------------------------------------------------

TEST_F(DocumentScript, BadArgumentsGiveTheirScriptErrors) {
  open();
  // One script and the beginning of the error it must raise. The message holds the class name too,
  // as in "TypeError: expected Document.Parameters", while the word "throws" that run() puts in
  // front is added in the loop.
  struct Case {
    const char* script;
    const char* message;  // the start of the error's first line after its class
  };
  // The numbers in the messages count from zero: set_parameters complains of "parameter 0" for its
  // first argument, and do_export of "parameter 3" for its fourth. The rows run in order on the
  // same d, so a row has to leave the document usable for the next one. The two rows with a bare
  // "TypeError" pin the class and leave the wording open.
  const Case cases[] = {
      {"Document()", "TypeError: expected Document.Parameters object"},
      {"new Document(5)", "TypeError: expected Document.Parameters object"},
      {"Document(Document.Parameters(), 'export')", "Error: invalid activity string 'export'"},
      {"Document.Parameters().gui_type = 'sideways'", "Error: invalid GUI type 'sideways'"},
      {"Document.Parameters().document_type = 'nope'", "Error: unknown document type 'nope'"},
      {"Document.View()", "TypeError: this constructor is not intended to be called directly"},
      {"TextDocument()", "Error: Function not implemented"},
      {"new TextDocument()", "Error: Function not implemented"},
      {"Document.prototype.reload.call({})", "TypeError: 'this' object not of expected type"},
      {"d.parameters = 3", "TypeError: expected Document.Parameters"},
      {"d.set_parameters(new OptionsSet())", "TypeError: expected Document.Parameters for parameter 0"},
      {"d.do_export('pdf')", "Error: invalid value 'pdf'"},
      {"d.do_export('xml', false, undefined, 5)", "TypeError: parameter 3 must be an OptionsSet object when provided"},
      {"d.reload(true, 'middle')", "Error: invalid value 'middle'"},
      {"d.parameters.settings.preferred_name = 'x'", "Error: trying to modify read-only object"},
      {"d.parameters.gui_type = 'edit'", "Error: trying to modify read-only object"},
      {"Document.Parameters().set(new OptionsSet())", "TypeError"},
      {"Document.Parameters().equal(new OptionsSet())", "TypeError"},
      {"new OptionsSet()['export'].unixpatch_export.source = '-unused-'", "Error: invalid value '-unused-'"},
      {"new OptionsSet()['export'].unixpatch_export['output_format.format'] = 'unix'", "Error: invalid value 'unix'"},
  };
  for (const Case& c : cases) {
    const std::string outcome = run(c.script);
    // rfind with position 0 can match at the start alone, so a result of 0 means the outcome
    // begins with the expected text. Whatever follows the expected text is left unchecked.
    EXPECT_EQ(outcome.rfind(std::string("throws ") + c.message, 0), 0u) << c.script << " -> " << outcome;
  }
  // Nothing raised, nothing changed.
  EXPECT_EQ(run("var c = d.content; d.content = 5; d.content === c"), "true");
  // The members can be read by name but are absent from for-in enumeration, which this line checks
  // for content and the next for parameters and information.
  EXPECT_EQ(run("var n = []; for (var k in d) n.push(k); n.join(',')").find("content"), std::string::npos);
  EXPECT_EQ(run("var n = []; for (var k in d) n.push(k); /parameters|information/.test(n.join(','))"), "false");
}

// --- members -------------------------------------------------------------------------------------

TEST_F(DocumentScript, ParametersReadBackWhatIsWritten) {
  struct Case {
    const char* write;  // run first, on p
    const char* read;
    const char* expected;
  };
  // A row with an empty write checks the defaults of a fresh record, for example gui_type "edit".
  // Writing an empty gui_type reads back as "none", whereas an empty document_type stays empty.
  // Two fresh records do not compare equal, but a clone equals its source, and so does a record
  // refilled from the source's XML.
  const Case cases[] = {
      {"", "p.gui_type", "edit"},
      {"", "p.document_type", ""},
      {"", "p.settings.preferred_name", "script"},
      {"", "p.settings['isolation.file_types'] && p.settings['isolation.filters']", "true"},
      {"p.gui_type = 'none'", "p.gui_type", "none"},
      {"p.gui_type = 'show'", "p.gui_type", "show"},
      {"p.gui_type = 'diff3'", "p.gui_type", "diff3"},
      {"p.gui_type = 'merge2'", "p.gui_type", "merge2"},
      {"p.gui_type = 'merge3'", "p.gui_type", "merge3"},
      {"p.gui_type = 'open'", "p.gui_type", "open"},
      {"p.gui_type = ''", "p.gui_type", "none"},
      {"p.document_type = 'texts'", "p.document_type", "texts"},
      {"p.document_type = 'texts'; p.document_type = ''", "p.document_type", ""},
      {"p.left.title = 'L'", "p.left.title + p.right.title", "L"},
      {"p.result.title = 'R'", "p.result.title", "R"},
      {"p.settings.preferred_name = 'mine'", "p.settings.preferred_name", "mine"},
      // Every member is listed: the four roles and the three rows (for-in
      // sorts the keys by the identity of their interned names, so their
      // order there depends on what was interned first).
      {"", "var n = []; for (var k in p) n.push(k); n.sort().join()",
       "ancestor,document_type,gui_type,left,result,right,settings"},
      {"", "Object.prototype.hasOwnProperty.call(p, 'left')", "true"},
      {"", "Document.Parameters().equal(Document.Parameters())", "false"},
      {"", "p.clone().equal(p)", "true"},
      {"p.gui_type = 'merge3'; p.left.title = 'x'; var q = Document.Parameters(); q.set_xml(p.as_xml())",
       "q.equal(p) && q.gui_type", "merge3"},
  };
  for (const Case& c : cases) {
    // Every row starts from a new record, so what one row writes cannot show up in the defaults
    // that another row reads.
    run("var p = Document.Parameters();");
    // An empty string marks a row without a write. For the others the exit code is checked first,
    // so a write that throws is reported as such and not just as a wrong value in the read below.
    if (*c.write) {
      int32_t code = 0;
      run(c.write, &code);
      EXPECT_EQ(code, 0) << c.write;
    }
    EXPECT_EQ(run(c.read), c.expected) << c.write << " / " << c.read;
  }
}

TEST_F(DocumentScript, ExportOptionsShowTheirMembersByName) {
  struct Case {
    const char* object;  // below o["export"]
    const char* member;  // its accessor
    const char* value;   // a script literal; empty: read only
    const char* expected;
  };
  // Members whose names contain a dot need the bracket form, since x.to.location would look up
  // "to" and then "location". The value "undefined" is a real write, unlike the empty string: the
  // reversed row first assigns undefined and then reads it back.
  const Case cases[] = {
      {"unixpatch_export", "[\"output_format.format\"]", "", "unix-diff-unified"},
      {"unixpatch_export", "[\"output_format.format\"]", "'unix-diff-normal'", "unix-diff-normal"},
      {"unixpatch_export", "[\"output_format.format\"]", "'unix-diff-context'", "unix-diff-context"},
      {"unixpatch_export", "[\"output_format.context_lines\"]", "5", "5"},
      {"unixpatch_export", ".source", "", "undefined"},
      {"unixpatch_export", ".source", "'right'", "right"},
      {"unixpatch_export", ".target", "'ancestor'", "ancestor"},
      {"unixpatch_export", "[\"to.access_mode\"]", "'clipboard'", "clipboard"},
      {"unixpatch_export", "[\"to.access_mode\"]", "'preview-url'", "preview-url"},
      {"unixpatch_export", "[\"to.location\"].title", "'out'", "out"},
      {"unixpatch_export", ".single_file", "", "undefined"},
      {"unixpatch_export", ".unique_format", "", "undefined"},
      {"xml_export", ".embed_file_reports", "true", "true"},
      {"xml_export", ".statistics_only", "true", "true"},
      {"xml_export", ".files_title", "'F'", "F"},
      {"xml_export", ".folders_title", "'D'", "D"},
      {"xml_export", ".sub_reports_format", "", "xml"},
      {"html_export", ".sub_reports_format", "", "html"},
      {"xml_export", ".sub_reports_format", "'html'", "html"},
      {"xml_export", ".subset", "'bookmarks'", "bookmarks"},
      {"xml_export", ".subset", "'selection'", "selection"},
      {"html_export", ".xsl", "", "$(app_path)/$(language)/report.xsl"},
      {"xml_export", ".xsl", "'a.xsl'", "a.xsl"},
      {"xml_export", "[\"to.access_mode\"]", "", "url"},
      {"xml_export", ".generate_artwork", "", "undefined"},
      {"xml_export", ".natural_extension", "", "undefined"},
      {"xml_export", ".for_folders", "", "undefined"},
      {"unixpatch_import", "[\"from.access_mode\"]", "'clipboard'", "clipboard"},
      {"unixpatch_import", ".fuzzyness", "", "-1"},
      {"unixpatch_import", ".fuzzyness", "2", "2"},
      {"unixpatch_import", ".max_line_moves", "-4", "-4"},
      {"unixpatch_import", ".path_steps_to_remove", "1", "1"},
      {"unixpatch_import", ".mark_patched_items", "false", "false"},
      {"unixpatch_import", ".partial_application_allowed", "false", "false"},
      {"unixpatch_import", ".preview", "false", "false"},
      {"unixpatch_import", ".reject_remain_to_clipboard", "false", "false"},
      {"unixpatch_import", ".reject_to_file", "false", "false"},
      {"unixpatch_import", ".patching_may_remove", "", "undefined"},
      {"unixpatch_import", ".patching_may_remove", "true", "true"},
      {"unixpatch_import", ".reversed", "false", "false"},
      {"unixpatch_import", ".reversed", "undefined", "undefined"},
      {"unixpatch_import", ".reject_aside", "", "right"},
      {"unixpatch_import", ".reject_aside", "'left'", "left"},
      {"unixpatch_import", ".source", "'result'", "result"},
      {"unixpatch_import", ".target", "'left'", "left"},
      {"unixpatch_import", ".reject_extension", "", "rej"},
      {"unixpatch_import", ".reject_extension", "'bad'", "bad"},
      {"unixpatch_import", ".patch_forced_encoding", "", "undefined"},
      {"status", ".location.title", "'S'", "S"},
  };
  for (const Case& c : cases) {
    // A new OptionsSet for every row keeps the writes apart, so the default read in one row, such
    // as -1 for fuzzyness, is not the 2 that the next row writes.
    run("var o = new OptionsSet(); var x = o['export']." + std::string(c.object) + ";");
    if (*c.value) {
      int32_t code = 0;
      const std::string outcome = run(std::string("x") + c.member + " = " + c.value, &code);
      EXPECT_EQ(code, 0) << c.object << c.member << ": " << outcome;
    }
    // String() turns undefined, booleans and numbers into text that can be compared with the
    // table. For the row with fuzzyness and 2, the loop runs "x.fuzzyness = 2" and then
    // "String(x.fuzzyness)", which must give "2".
    EXPECT_EQ(run(std::string("String(x") + c.member + ")"), c.expected) << c.object << c.member;
  }
  // The value written is the object's: its XML carries it.
  EXPECT_NE(run("var o = new OptionsSet(); o['export'].unixpatch_import.fuzzyness = 7;"
                "o['export'].unixpatch_import.as_xml()")
                .find("context_lines=\"7\""),
            std::string::npos);
}

TEST_F(DocumentScript, TheDocumentObjectKeepsItsParts) {
  open();
  // Reading a member twice has to give the same object, not an equal copy, so scripts can compare
  // the parts by identity.
  EXPECT_EQ(run("d.content === d.content && d.information === d.information && d.parameters === d.parameters"),
            "true");
  EXPECT_EQ(run("d instanceof TextDocument"), "true");
  // A text document's content objects read as their texts.
  EXPECT_EQ(run("d.content.left"), kLeft);
  EXPECT_EQ(run("d.information.left === d.information.left"), "true");
  // The path is wrapped in a URL object of its own before the comparison, because the text form of
  // a URL need not equal the plain file path.
  EXPECT_EQ(run("d.parameters.left.url.toString() == new URL(" + js_literal(left) + ").toString()"), "true");
  // The two texts still differ, so the comparison is not solved.
  EXPECT_EQ(run("d.is_in_fully_solved_state()"), "false");
  // A file type the sources were typed with, or nothing.
  EXPECT_EQ(run("var t = d.information.left.file_type; t === undefined || typeof t == 'object'"), "true");
}

TEST_F(DocumentScript, StatisticsCountTheLinesGnuDiffCounts) {
  if (!program_sandbox::have("diff") || !program_sandbox::have("awk")) GTEST_SKIP() << "diff or awk missing";
  open();
  // GNU diff's normal output: a hunk line ("2c2", "5d4", "8a8") then its
  // "<" (left) and ">" (right) lines; a changed hunk counts both sides.
  const auto lines_of = [&](char kind) {
    // The awk program sets k at a line that starts with a digit, true when that header holds the
    // wanted letter, and counts the "<" and ">" lines until the next header. For 'c' that is "<
    // two" and "> TWO" under 2c2, giving 2, with the "---" between them left out; for 'd' and 'a'
    // it gives 1. Adding 0 prints "0" rather than nothing when no line matched.
    return shell_output("diff " + left + " " + right + " | awk '/^[0-9]/ { k = ($0 ~ /" + std::string(1, kind) +
                        "/) } k && /^[<>]/ { n++ } END { print n + 0 }'");
  };
  // Confirms that the diff tool sees the three separate hunks. Without this, a failing diff
  // command would show up below as a puzzling count of zero.
  ASSERT_EQ(shell_output("diff " + left + " " + right + " | grep -c '^[0-9]'"), "3");
  // The statistics are read by path-like keys. lines('changed') looks up
  // "all/pair[@roles='1,2']/granularity[@type='lines']/@changed", so the argument is the attribute
  // name at the end. Both s and the function stay global for the checks that follow.
  run("var s = d.get_statistics(); function lines(what) {"
      "  return s[\"all/pair[@roles='1,2']/granularity[@type='lines']/@\" + what]; }");
  EXPECT_EQ(run("lines('changed')"), lines_of('c'));
  EXPECT_EQ(run("lines('deleted')"), lines_of('d'));
  EXPECT_EQ(run("lines('inserted')"), lines_of('a'));
  // Counted in blocks, the change of two into TWO is 1, while the line count above is 2 because it
  // takes in both sides.
  EXPECT_EQ(run("s[\"all/pair[@roles='1,2']/granularity[@type='blocks']/@changed\"]"), "1");
  // A snapshot: independent of the document.
  EXPECT_EQ(run("s === d.get_statistics()"), "false");
  EXPECT_NE(run("s.as_xml()").find("granularity"), std::string::npos);
}

TEST_F(DocumentScript, OptionsFollowTheSetOnlyWhenTheAnswerSaysSo) {
  for (const bool take : {true, false}) {
    open();
    // The first synchronisation registers the document's set.
    ASSERT_EQ(run("d.synchronize_options(); d.parameters.settings['reports.legend']"), "true");
    QxClientConfiguration* configuration = app->get_client_configuration();
    QxBivaneDocument* document = global_document("d");
    ASSERT_NE(document, nullptr);
    SQxBivaneAllDocumentsOptions* set = configuration->get_options_set(document->get_options_set_key());
    ASSERT_NE(set, nullptr);
    // The configuration's set and the document's own must be two objects. Were they one, the write
    // below would change the document directly and the argument of synchronize_options would make
    // no difference.
    ASSERT_NE(set, document->get_all_documents_options());
    set->reports.legend = false;
    // With true the document takes over the false from the configuration's set; with false it
    // keeps its own true. The expected value on the next line is therefore the opposite of take.
    run(std::string("d.synchronize_options(") + (take ? "true" : "false") + ")");
    EXPECT_EQ(run("d.parameters.settings['reports.legend']"), take ? "false" : "true") << take;
    // Drops the script's references before the next round opens its document. p goes as well,
    // because its settings are the same object as the document's.
    run("d = null; p = null; gc();");
  }
}

TEST_F(DocumentScript, AnEditedCopyOfTheParametersTakesEffect) {
  open();
  ASSERT_EQ(run("d.parameters.settings['reports.legend']"), "true");
  // The document's own parameters are read-only, so a script changes them by cloning, editing the
  // clone and assigning it back.
  ASSERT_EQ(run("var c = d.parameters.clone(); c.settings['reports.legend'] = false; d.parameters = c;"
                "d.parameters.settings['reports.legend']"),
            "false");
  // The clone can still be edited after it was assigned, so the assignment did not make it
  // read-only. This second step goes through set_parameters with a second argument and turns the
  // option back to true, which shows a real change and not a leftover value.
  ASSERT_EQ(run("c.settings['reports.legend'] = true; d.set_parameters(c, true);"
                "d.parameters.settings['reports.legend']"),
            "true");
}

TEST_F(DocumentScript, AScriptHeldDocumentOutlivesItsUnregistration) {
  open();
  QxBivaneDocument* document = global_document("d");
  // A failed ASSERT inside open() leaves open() alone, not the test that called it, so the body
  // reaches this point even without a document. The pointer has to be checked before it is used.
  ASSERT_NE(document, nullptr);
  // Taken while the document is alive, to see later what a part does once its document is gone.
  run("var i = d.information.left;");
  app->unregister_open_document(document->get_full_options().options, document);
  // Held by the script alone.
  EXPECT_EQ(run("d.parameters.gui_type"), "diff2");
  // The value of file_type may be undefined, so the script ends in a fixed word, and the check is
  // simply that the read does not throw.
  EXPECT_EQ(run("var t = i.file_type; 'read'"), "read");
  run("d = null; p = null; gc();");
  // The global i still exists here, yet it did not keep the document alive. Reading through it
  // must give a script error that can be caught, not touch the destroyed document.
  EXPECT_EQ(run("try { i.file_type; 'read' } catch (e) { e.message }"), "document does not exist any more");
}

TEST_F(DocumentScript, AChosenStatusFileHeadsTheRecentComparisons) {
  open();
  // The lambda below captures nothing, so it can reach the path through static storage but not
  // through a local variable. The assignment is a separate statement because a static initializer
  // runs once per process, and a repeated test would then keep the folder of its first run.
  static std::string chosen_path;
  chosen_path = folder.path + "/chosen.zphs";
  // Stands in for the save dialog: it fills in the URL as if the user had picked chosen.zphs and
  // returns a default-constructed error, so the export goes on without a window.
  QxBivaneDocumentStatusExportOptions::set_save_dialog(
      [](VqUserInterface*, const QelDescStr&, const QelDescStr&, const QelDescStr&, IQxDCVFSUrl*, wxWindow*,
         QxUrlPtr& url) {
        url = make_local_url(QelDescStr(chosen_path.c_str(), -1, QelEncoding::utf8), false);
        return QelSavedError();
      });
  int32_t code = 0;
  // Here the second argument is true and no options are passed, so the target can come from the
  // dialog alone. The exports elsewhere in these tests pass false and name their target in an
  // OptionsSet.
  const std::string outcome = run("d.do_export('status', true)", &code);
  ASSERT_EQ(code, 0) << outcome;
  EXPECT_TRUE(program_sandbox::exists(chosen_path));
  const std::string settings = folder.path + "/settings.xml";
  // The recent list is checked through the settings file: the configuration is written out and the
  // text searched.
  ASSERT_EQ(app->get_client_configuration()->write(QelDescStr(settings.c_str(), -1, QelEncoding::utf8)), 0);
  const std::string written = read_file(settings);
  const size_t list = written.find("zph_mru");
  ASSERT_NE(list, std::string::npos) << written;
  // The search starts at the position of zph_mru, so a mention of the file earlier in the settings
  // does not count.
  EXPECT_NE(written.find("chosen.zphs", list), std::string::npos);
}

TEST_F(DocumentScript, SavedComparisonsAndConflictFilesOpenAsDocuments) {
  open();
  const std::string status = folder.path + "/saved.zphs";
  // The target is set in the options and the dialog argument is false, so nothing is asked. The
  // closing 'saved' is what run() returns if no statement before it threw.
  ASSERT_EQ(run("var o = new OptionsSet(); o['export'].status.location.url = new URL(" + js_literal(status) + ");"
                "d.do_export('status', false, undefined, o); 'saved'"),
            "saved");
  ASSERT_TRUE(program_sandbox::exists(status));
  // The loaded document goes into s while d stays open, so the next line can compare the
  // right-hand URL of the two.
  EXPECT_EQ(run("var s = Document.load(new URL(" + js_literal(status) + ")); s.parameters.gui_type"), "diff2");
  EXPECT_EQ(run("s.parameters.right.url.toString() == d.parameters.right.url.toString()"), "true");
  const std::string conflict = folder.path + "/conflict.txt";
  // One conflict in the usual marker form: b on one side, c on the other, with the common lines a
  // and d around it.
  write_file(conflict, "a\n<<<<<<< mine\nb\n=======\nc\n>>>>>>> theirs\nd\n");
  int32_t code = 0;
  const std::string opened = run("var m = Document.load_conflict(new URL(" + js_literal(conflict) + "));"
                                 "m.parameters.gui_type", &code);
  EXPECT_EQ(code, 0) << opened;
  // Looks for "merge" alone, so both merge2 and merge3 are accepted for a conflict file.
  EXPECT_NE(opened.find("merge"), std::string::npos) << opened;
  // A TypeError is also an instance of Error, so the check holds whichever error class is raised.
  // Had the call succeeded, the result would be 'opened'.
  EXPECT_EQ(run("try { Document.load(5); 'opened' } catch (e) { e instanceof Error }"), "true");
}

TEST_F(DocumentScript, WhatTheDocumentShowsIsReadOnlyFromItsFirstScriptOn) {
  // The document takes the option set the script opened it with; from the
  // moment the document reached the script, that set is the document's and
  // read-only, before "parameters" is ever read.
  ASSERT_EQ(run(open_script(left, right) + "'opened'"), "opened");
  struct Case {
    const char* script;
    const char* expected;
  };
  // The rows share the globals and run in order. The first and the fourth show that p.settings can
  // neither be edited nor replaced once the document has it, while the later rows change the title
  // and gui_type of the same p freely. The last two use a record that no document was opened with,
  // where both editing and replacing the settings work.
  const Case cases[] = {
      {"p.settings.preferred_name = 'x'", "throws Error: trying to modify read-only object"},
      {"d.parameters.settings['reports.legend'] = false", "throws Error: trying to modify read-only object"},
      {"d.parameters.left.title = 'x'", "throws Error: trying to modify read-only object"},
      {"var o = new OptionsSet(); o.preferred_name = 'o'; p.settings = o", "throws Error: trying to modify read-only object"},
      {"d.parameters.settings.preferred_name", "script"},
      // The script's own record and copies of the document's stay writable.
      {"p.left.title = 'T'; p.left.title", "T"},
      {"p.gui_type = 'merge2'; p.gui_type", "merge2"},
      {"var c = d.parameters.clone(); c.settings.preferred_name = 'c'; c.left.title = 'L';"
       "c.settings.preferred_name + c.left.title",
       "cL"},
      {"var q = Document.Parameters(); q.settings.preferred_name = 'q'; q.settings.preferred_name", "q"},
      {"var o = new OptionsSet(); o.preferred_name = 'o'; var q = Document.Parameters(); q.settings = o;"
       "q.settings.preferred_name",
       "o"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.script;
  // After the refused assignment p must still refer to the very set the document uses.
  EXPECT_EQ(run("p.settings === d.parameters.settings"), "true");
  // The set the configuration keeps for the document is its own, writable.
  run("d.synchronize_options()");
  QxBivaneDocument* document = global_document("d");
  ASSERT_NE(document, nullptr);
  // The pointer is fetched after the synchronisation, which is what makes the configuration keep a
  // set under this document's key.
  SQxBivaneAllDocumentsOptions* kept = app->get_client_configuration()->get_options_set(document->get_options_set_key());
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(kept->is_read_only());
}

TEST_F(DocumentScript, TearingTheInterpreterDownDestroysADocumentAGlobalHolds) {
  open();
  // Parts of the document are held by further globals, so the shutdown below also has to cope with
  // references to them and not just with d.
  run("var i = d.information.left; var c = d.content; var s = d.parameters;");
  QxBivaneDocument* document = global_document("d");
  ASSERT_NE(document, nullptr);
  QelWatcher<QxBivaneDocument> watcher;
  // The watcher reports whether the document still exists without keeping it alive. The raw
  // pointer could not tell, and it must not be used once the interpreter is shut down.
  document->add_watcher(&watcher, static_cast<QelWatchable*>(document));
  // Ends the application's registration, so that the global d is what keeps the document alive and
  // the shutdown is what destroys it.
  app->unregister_open_document(document->get_full_options().options, document);
  run("gc();");
  // Reachable from the globals: alive after a collection.
  ASSERT_TRUE(watcher.is_attached());
  // The fixture's TearDown runs after this with the script object already shut down.
  app->shutdown_script_object();
  EXPECT_FALSE(watcher.is_attached());
}

// --- the program as a whole --------------------------------------------------------------------

TEST(DocumentScriptProgram, ExportsFromAScriptThatOutsideToolsAccept) {
  using program_sandbox::Sandbox;
  if (!program_sandbox::have("patch") || !program_sandbox::have("xmllint")) GTEST_SKIP() << "patch or xmllint missing";
  Sandbox box;
  box.put("left.txt", kLeft);
  box.put("right.txt", kRight);
  // The script defines two helpers and writes six patches and two reports. The text
  // js_literal(box.work + "/") + " + name" becomes a script expression such as "dir/" + name, so
  // the joining of folder and file name happens in the script. formats[i] gives the number in the
  // file names: 0 is normal, 1 context and 2 unified. The final exit(0) ends the process with the
  // status checked below.
  std::string script = open_script(box.file("left.txt"), box.file("right.txt")) +
                       "function patch_to(name, format, source, target) {"
                       "  var o = new OptionsSet(); var x = o['export'].unixpatch_export;"
                       "  x['to.location'].url = new URL(" + js_literal(box.work + "/") + " + name);"
                       "  x['output_format.format'] = format; x.source = source; x.target = target;"
                       "  d.do_export('unixpatch', false, undefined, o); }"
                       "var formats = ['unix-diff-normal', 'unix-diff-context', 'unix-diff-unified'];"
                       "for (var i = 0; i < 3; ++i) {"
                       "  patch_to('forward' + i + '.patch', formats[i], 'left', 'right');"
                       "  patch_to('backward' + i + '.patch', formats[i], 'right', 'left'); }"
                       "function report_to(kind, name) {"
                       "  var o = new OptionsSet(); var x = o['export'][kind + '_export'];"
                       "  x['to.location'].url = new URL(" + js_literal(box.work + "/") + " + name);"
                       "  d.do_export(kind, false, undefined, o); }"
                       "report_to('xml', 'report.xml'); report_to('html', 'report.html');"
                       "exit(0);";
  const program_sandbox::ProcessRun run = box.bivane("-q --script-text " + shell_quoted(script));
  ASSERT_EQ(run.status, 0) << run.err;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    // The patch goes onto a copy, so left.txt stays as it was for the next format. The target is
    // named on the command line because the normal format carries no file names. The steps are
    // joined by &&, so the status is 0 only if the patch applied and the result matches right.txt
    // byte for byte.
    EXPECT_EQ(box.shell("cp left.txt copy" + n + " && patch -s copy" + n + " forward" + n + ".patch && cmp copy" + n +
                        " right.txt")
                  .status,
              0)
        << box.get("forward" + n + ".patch");
    // The same check the other way round: a patch exported with source right and target left must
    // turn the right text back into the left one.
    EXPECT_EQ(box.shell("cp right.txt back" + n + " && patch -s back" + n + " backward" + n + ".patch && cmp back" + n +
                        " left.txt")
                  .status,
              0)
        << box.get("backward" + n + ".patch");
  }
  // With --noout xmllint parses the report without printing it, so the exit status is the whole
  // result. The next line does the same with the HTML parser, and both show the report itself on
  // failure.
  EXPECT_EQ(box.shell("xmllint --noout report.xml").status, 0) << box.get("report.xml");
  EXPECT_EQ(box.shell("xmllint --noout --html report.html").status, 0) << box.get("report.html");
}

}  // namespace
