// Macro files over temporary program and settings folders, compiled macro
// files, the scripts' settings through a settings file, and the start-up
// scripts.
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_macros.h"
#include "app/app_test_output.h"
#include "app_script_test.h"
#include "documents/doc_document_type.h"
#include "documents/test_doc_fixture.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/settings/options_client_configuration.h"
#include "vfs/vfs_registry.h"

namespace {

using namespace app_script_test;

// A macro file that notes its own name in the global "order" when it runs.
std::string noting(const std::string& name, const std::string& macro = std::string()) {
  // The key lets files in different folders define the same macro while each notes a name of its
  // own: noting("roaming", "x") pushes 'roaming' but sets macros['x'], so a test can see both
  // which files ran and whose definition won.
  const std::string key = macro.empty() ? name : macro;
  // The typeof test creates the array only once. Since order is a plain script global, it outlives
  // a reload and goes on growing, so tests that load more than once either reset it or look at its
  // last entries.
  return "if (typeof order == 'undefined') order = []; order.push('" + name + "');\n"
         "Application.macros['" + key + "'] = function () { return '" + name + "'; };\n";
}

// Sets the file's modification time, seconds after an arbitrary past moment.
void set_age(const std::string& path, long seconds) {
  // Files written by one test can easily get the same time stamp, and utime counts in whole
  // seconds. Explicit ages make "newer" certain whatever the speed of the machine.
  struct utimbuf times {};
  times.actime = times.modtime = 1600000000 + seconds;
  ::utime(path.c_str(), &times);
}

// Gives each test three empty folders as the program, roaming and local roots. Nothing is loaded
// on set-up: a test writes its files first, then calls reload() and asks the interpreter what ran.
class MacroTest : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    folders.program_folder = QelDescStr(wxString::FromUTF8(program.path));
    folders.roaming_folder = QelDescStr(wxString::FromUTF8(roaming.path));
    folders.local_folder = QelDescStr(wxString::FromUTF8(local.path));
    record_ui();
  }
  // Script globals that are not the application's own, such as order, are still there afterwards;
  // Application.macros is not carried over.
  void reload() { app->reset_macros(folders); }
  std::string macros_folder() const { return program.path + "/macros/"; }
  // The messages of the errors the loading logged.
  std::vector<std::string> logged_errors() {
    // Reading uses the entries up: a second call returns only what was logged since the first. The
    // level is not looked at, so a pending entry of any kind counts as an error here.
    std::vector<std::string> errors;
    QelSmartPtr<VqUILog> log = app->get_user_interface().get_ui_log();
    while (const VqUILog::SLogEntry* entry = log->next_pending())
      errors.push_back(std::string(entry->message.utf8_str()));
    return errors;
  }

  TempFolder program, roaming, local;
  // Only the three ordinary roots are set. The portable folder is found by the application itself
  // below the program folder once a test creates it.
  SQxSettingsFolders folders;
};

// Natural order compares runs of digits as numbers: m9 comes before m10, where a comparison by
// characters would put m10 first. The files are written in another order, so the order of creation
// cannot pass the test.
TEST_F(MacroTest, FilesLoadInNaturalOrderAndTheNewerOfOneNameOnly) {
  write_file(macros_folder() + "m10.js", noting("m10"));
  write_file(macros_folder() + "m9.js", noting("m9"));
  write_file(macros_folder() + "M1.js", noting("M1"));
  // Its content is valid script on purpose: were the file run in spite of its extension, 'txt'
  // would show up in order.
  write_file(macros_folder() + "notes.txt", "order.push('txt');");
  reload();
  EXPECT_EQ(run("order.join()"), "M1,m9,m10");
  EXPECT_EQ(run("Application.macros.m9()"), "m9");
  // A compiled m9 that is newer than its source replaces it; an older one
  // is passed over.
  app->set_macros_to_compile(QEL_STR(u"m9"));
  // The source is given a different text for each step, so the noted name tells which file ran:
  // m9.vqit is compiled from "m9-compiled", and only then does the source become "m9-source".
  write_file(macros_folder() + "m9.js", noting("m9-compiled"));
  reload();
  app->set_macros_to_compile(QelDescStr());
  write_file(macros_folder() + "m9.js", noting("m9-source"));
  set_age(macros_folder() + "m9.js", 10);
  set_age(macros_folder() + "m9.vqit", 20);
  reload();
  // Each reload adds three names to the same array, so the last three entries are those of the
  // latest load. Here the compiled file has age 20 against the source's 10 and wins.
  EXPECT_EQ(run("order.slice(-3).join()"), "M1,m9-compiled,m10");
  set_age(macros_folder() + "m9.js", 30);
  reload();
  EXPECT_EQ(run("order.slice(-3).join()"), "M1,m9-source,m10");
}

TEST_F(MacroTest, OneFilesErrorIsLoggedAndTheNextStillLoads) {
  // The unfinished function makes the whole file fail to parse, so not even the push in front of
  // it runs and "a" is missing from order.
  write_file(macros_folder() + "a.js", noting("a") + "function (");
  write_file(macros_folder() + "b.js", noting("b"));
  write_file(macros_folder() + "c.js", "throw new Error('c fails')");
  // Starts with the right four letters, so it is the content after them that has to be refused.
  // The error is recognised by the file name.
  write_file(macros_folder() + "d.vqit", "VQIT but not really");
  write_file(macros_folder() + "e.js", noting("e"));
  reload();
  EXPECT_EQ(run("order.join()"), "b,e");
  const std::vector<std::string> errors = logged_errors();
  // The errors come in load order: a.js fails to parse, c.js throws while running, d.vqit is not
  // readable as compiled code. The assertion guards the indexing below.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("SyntaxError"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("c fails"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("d.vqit"), std::string::npos) << errors[2];
}

TEST_F(MacroTest, ThreeRootsInOrderAndTheGenerationCounts) {
  // All three files define macro x. Each of them runs, and the last root read overwrites the
  // definitions of those before it, which leaves the local one.
  write_file(program.path + "/macros/x.js", noting("program", "x"));
  write_file(roaming.path + "/macros/x.js", noting("roaming", "x"));
  write_file(local.path + "/macros/x.js", noting("local", "x"));
  reload();
  EXPECT_EQ(run("order.join()"), "program,roaming,local");
  EXPECT_EQ(run("Application.macros.x()"), "local");
  EXPECT_EQ(run("scripts_generation"), "1");
  // Portable mode: both settings flavours are the portable folder, read twice.
  write_file(program.path + "/portable-settings/macros/p.js", noting("portable"));
  // Without this the names from the first load would still stand in front of the new ones.
  run("order = []");
  reload();
  // The x.js files in the roaming and local folders still exist, but neither is read once the
  // portable folder is there.
  EXPECT_EQ(run("order.join()"), "program,portable,portable");
  EXPECT_EQ(run("scripts_generation"), "2");
  // A reload starts from an empty array.
  EXPECT_EQ(run("typeof Application.macros.x + Application.macros.length"), "function0");
}

TEST_F(MacroTest, ScriptUrlWhileLoadingAndUtf8WithoutSignature) {
  write_file(macros_folder() + "u.js",
             "seen = script_url.path; text = '\xC3\xA9t\xC3\xA9 \xE2\x82\xAC';\n");
  // The byte E9 would open a three-byte UTF-8 sequence, but the letter t cannot continue it, so
  // the file is not valid UTF-8. In Windows-1252 each byte is one character: three characters, the
  // first with code 233.
  write_file(macros_folder() + "w.js", "latin = '\xE9t\xE9';\n");
  reload();
  EXPECT_EQ(run("seen"), macros_folder() + "u.js");
  EXPECT_EQ(run("typeof script_url"), "undefined");
  // The two bytes C3 A9 become one character, code 233, and the three bytes E2 82 AC become the
  // euro sign, code 8364. Decoded so, the text has five characters; taken byte by byte it would
  // have ten.
  EXPECT_EQ(run("text.length + ' ' + text.charCodeAt(0) + ' ' + text.charCodeAt(4)"), "5 233 8364");
  // Not UTF-8: read as Windows-1252.
  EXPECT_EQ(run("latin.length + ' ' + latin.charCodeAt(0)"), "3 233");
}

TEST_F(MacroTest, CompiledFilesStartWithTheMagicAndRunLikeTheirSource) {
  write_file(macros_folder() + "m1.js", noting("m1"));
  write_file(macros_folder() + "m2.js", noting("m2") + "greeting = '\xC3\xA9l\xC3\xA8ve';\n");
  write_file(macros_folder() + "m3.js", noting("m3"));
  app->set_macros_to_compile(QEL_STR(u"m1,m2"));
  reload();
  EXPECT_EQ(read_file(macros_folder() + "m1.vqit").substr(0, 4), "VQIT");
  EXPECT_EQ(shell_output("head -c4 '" + macros_folder() + "m2.vqit'"), "VQIT");
  // Only the names in the request are compiled; m3 ran from its source and left no file behind.
  EXPECT_FALSE(std::filesystem::exists(macros_folder() + "m3.vqit"));
  // The strings are stored as UTF-8.
  EXPECT_NE(read_file(macros_folder() + "m2.vqit").find("\xC3\xA9l\xC3\xA8ve"), std::string::npos);
  app->set_macros_to_compile(QEL_STR(u"*"));
  reload();
  EXPECT_EQ(shell_output("head -c4 '" + macros_folder() + "m3.vqit'"), "VQIT");
  app->set_macros_to_compile(QelDescStr());
  // Without their sources the compiled files run the same.
  for (const char* name : {"m1.js", "m2.js", "m3.js"}) std::filesystem::remove(macros_folder() + name);
  // Both globals still hold values from the earlier loads. Clearing them makes sure that what is
  // read below was set by the compiled files.
  run("order = []; greeting = ''");
  reload();
  EXPECT_EQ(run("order.join() + ' ' + greeting + ' ' + Application.macros.m2()"), "m1,m2,m3 \xC3\xA9l\xC3\xA8ve m2");
  EXPECT_TRUE(logged_errors().empty());
}

TEST(MacroCompileRequest, NamesComparedExactly) {
  // An entry must equal the name as a whole: the case counts, "m10" does not match m1, and blanks
  // are not trimmed, so "m1, m2" asks for " m2" with its leading blank.
  const struct {
    const char16_t* request;
    const char16_t* name;
    bool wanted;
  } cases[] = {{u"", u"m1", false},      {u"*", u"m1", true},        {u"m1,m2", u"m2", true},
               {u"m1,m2", u"M2", false}, {u"m1, m2", u"m2", false}, {u"m10", u"m1", false}};
  for (const auto& c : cases)
    EXPECT_EQ(qx_compile_requested(QelDescStr(c.request), QelDescStr(c.name)), c.wanted)
        << utf8(QelDescStr(c.request)) << " / " << utf8(QelDescStr(c.name));
}

TEST_F(MacroTest, CallingRegisteringAndNumberingMacros) {
  // Three kinds of members: go has all the properties that registration reads, plain is a function
  // without any, and number is not a function at all.
  run("Application.macros.go = function () { return this === Application; };"
      "Application.macros.go.label = 'Go'; Application.macros.go.toolbar_rank = 4;"
      "Application.macros.go.shortcut = 'Ctrl+G'; Application.macros.go.icon_url = '/tmp/go.png';"
      "Application.macros.go.available_for_document_types = 'no-such-type;other-unknown';"
      "Application.macros.plain = function () {}; Application.macros.number = 5");
  QelVariant result;
  ASSERT_EQ(app->call_macro_function(QEL_STR(u"go"), result), 0);
  EXPECT_TRUE(result.boolean());
  EXPECT_EQ(run("execute_macro('go')"), "true");
  // The same record is filled again for plain below, so register_macro must also reset what a
  // macro does not set: the icon of go and its empty type mask may not remain.
  SVqMacroCommandInfo record;
  ASSERT_EQ(app->register_macro(QEL_STR(u"go"), record).code(), 0);
  EXPECT_EQ(utf8(record.label), "Go");
  EXPECT_EQ(utf8(record.shortcut), "Ctrl+G");
  EXPECT_EQ(record.toolbar_rank, 4);
  ASSERT_TRUE(record.icon_url);
  // Each unknown type is logged once; the macro keeps the others (none).
  EXPECT_EQ(record.document_types, 0u);
  const std::vector<std::string> errors = logged_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "document type identifier no-such-type unknown");
  ASSERT_EQ(app->register_macro(QEL_STR(u"plain"), record).code(), 0);
  // A macro that names no document types is available for all of them. That differs from go, which
  // names types of which none is known and so ends with a mask of 0.
  EXPECT_EQ(record.document_types, SVqMacroCommandInfo::kAllDocumentTypes);
  EXPECT_FALSE(record.icon_url);
  // A member that is not a function counts as not found, though it exists in the array.
  const QelError missing = app->register_macro(QEL_STR(u"number"), record);
  EXPECT_EQ(missing.code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(utf8(QelSavedError(missing).get_message()), "macro number not found");
  std::vector<std::pair<QelDescStr, int32_t>> table;
  // The number passed in is the one before the first identifier: 100 gives 101, 102, 103. Members
  // are numbered without regard to their being callable, so number gets one too.
  app->number_macros(100, table);
  std::string numbered;
  for (const auto& [name, id] : table) numbered += utf8(name) + "=" + std::to_string(id) + " ";
  // Every member of the array in its enumeration order, one identifier each.
  EXPECT_NE(numbered.find("go=101 plain=102 number=103"), std::string::npos) << numbered;
}

TEST_F(MacroTest, StartScriptsSetAndResetTheirGlobals) {
  const std::string file = program.path + "/start.js";
  // Joins three checks in one string: typeof null is "object" in ECMAScript, the comparison gives
  // "true", and the path shows which script was running. Together that is "objecttrue" and the
  // file's path.
  write_file(file, "fromFile = typeof initial_document + (initial_document === null) + script_url.path;");
  QxUrlPtr url;
  ASSERT_NE(create_url_from_string(url, QelDescStr(wxString::FromUTF8(file)), SQxUrlCreation()), nullptr);
  // A file and a text may be given together, and both run. Without a document, initial_document is
  // null while they run, not undefined.
  EXPECT_TRUE(app->run_start_script(nullptr, url.get(), QEL_STR(u"fromText = initial_document === null"),
                                    QelDescStr(kScriptTextLabel)));
  EXPECT_EQ(run("fromFile"), "objecttrue" + file);
  EXPECT_EQ(run("fromText"), "true");
  EXPECT_EQ(run("typeof initial_document"), "undefined");
  // Unlike after the loading of macros, script_url is still set once the start-up scripts have
  // run.
  EXPECT_EQ(run("script_url.path"), file);
  // With neither a file nor a text there is nothing to run, which is what false reports.
  EXPECT_FALSE(app->run_start_script(nullptr, nullptr, QelDescStr(), QelDescStr(kScriptTextLabel)));
  // exit() ends a start-up script silently; any other failure is shown.
  CapturedOutput shown;
  EXPECT_TRUE(app->run_start_script(nullptr, nullptr, QEL_STR(u"exit(0)"), QelDescStr(kScriptTextLabel)));
  EXPECT_EQ(shown.text, "");
  // The result is true although the script fails: it tells that a script was run, not that it
  // succeeded.
  EXPECT_TRUE(app->run_start_script(nullptr, nullptr, QEL_STR(u"throw new Error('boom')"),
                                    QelDescStr(kPdlScriptTextLabel)));
  EXPECT_NE(shown.text.find("boom"), std::string::npos) << shown.text;
  // A file that cannot be read is shown; nothing runs.
  shown.text.clear();
  QxUrlPtr missing;
  // Creating the URL does not need the file to exist; the failure comes only when the script is
  // read.
  ASSERT_NE(create_url_from_string(missing, QelDescStr(wxString::FromUTF8(program.path + "/none.js")), SQxUrlCreation()),
            nullptr);
  EXPECT_FALSE(app->run_start_script(nullptr, missing.get(), QelDescStr(), QelDescStr(kScriptTextLabel)));
  EXPECT_NE(shown.text.find("not found"), std::string::npos) << shown.text;
}

// --- the scripts' settings ---------------------------------------------------------------------------

class ScriptsSettingsTest : public AppScriptTest {
 protected:
  std::string settings_path() const { return folder.path + "/bivaneconfig.9.xml"; }
  // The scripts_settings attribute of the written file, or "<none>".
  std::string written_attribute() {
    // The XPath string() of a missing attribute is an empty string, just as for an empty
    // attribute. Counting first tells the two apart.
    const std::string count = shell_output("xmllint --xpath 'count(//@scripts_settings)' '" + settings_path() + "'");
    if (count == "0") return "<none>";
    return shell_output("xmllint --xpath 'string(//@scripts_settings)' '" + settings_path() + "'");
  }
  TempFolder folder;
};

TEST_F(ScriptsSettingsTest, SettingsSurviveASaveAndAReload) {
  QxClientConfiguration* configuration = app->get_client_configuration(0);
  // Nothing saved yet: "{}" is read back and never written.
  app->load_scripts_settings();
  EXPECT_EQ(run("typeof Application.scripts_settings + Application.scripts_settings.toSource()"), "object{}");
  app->save_scripts_settings();
  ASSERT_EQ(configuration->write(QelDescStr(wxString::FromUTF8(settings_path()))), 0);
  EXPECT_EQ(written_attribute(), "<none>");
  // The accented letter and the quotation marks have to survive both the script source form and
  // the XML attribute.
  run("Application.scripts_settings.last = 'caf\xC3\xA9 \"x\"'; Application.scripts_settings.n = [1, 2]");
  app->save_scripts_settings();
  ASSERT_EQ(configuration->write(QelDescStr(wxString::FromUTF8(settings_path()))), 0);
  const std::string written = written_attribute();
  EXPECT_NE(written.find("caf\xC3\xA9"), std::string::npos) << written;
  // A fresh configuration from the file gives the same object back.
  ASSERT_EQ(configuration->load(QelDescStr(wxString::FromUTF8(settings_path()))), 0);
  // Removes the live object, so the values read below can only come from the loaded configuration.
  run("Application.scripts_settings = null");
  app->load_scripts_settings();
  EXPECT_EQ(run("Application.scripts_settings.last + ' ' + Application.scripts_settings.n[1]"),
            "caf\xC3\xA9 \"x\" 2");
}

TEST_F(ScriptsSettingsTest, TheSettingsSaveStoresThemUnlessQuietOrExporting) {
  app->load_scripts_settings();
  run("Application.scripts_settings.kept = 1");
  app->set_save_settings_on_exit(true);
  app->set_settings_file_path(QelDescStr(wxString::FromUTF8(settings_path())));
  // A quiet run and output mode 4 each keep the script settings from being stored; modes 9 and 0
  // store them. Each row uses a value of its own, so one left over from another row would be
  // noticed.
  const struct {
    bool quiet;
    int32_t output_mode;
    const char* value;
    const char* stored;
  } cases[] = {{true, 9, "2", "<none>"}, {false, 4, "3", "<none>"}, {false, 9, "4", "{kept:4}"},
               {false, 0, "5", "{kept:5}"}};
  for (const auto& c : cases) {
    app->get_client_configuration(0)->set_scripts_settings(QEL_STR(u"{}"));
    app->set_modes_for_test(c.quiet, false, false, c.output_mode);
    run(std::string("Application.scripts_settings.kept = ") + c.value);
    // The save as a whole succeeds in every row; only the attribute is left out.
    ASSERT_EQ(app->save_settings(), 0);
    EXPECT_EQ(written_attribute(), c.stored) << c.quiet << " " << c.output_mode;
  }
}

// The text ends in the middle of an object literal. First and last position of "SyntaxError" being
// equal means that it was shown exactly once.
TEST_F(ScriptsSettingsTest, TextThatDoesNotParseIsShownOnce) {
  CapturedOutput shown;
  app->get_client_configuration(0)->set_scripts_settings(QEL_STR(u"{a: "));
  app->load_scripts_settings();
  EXPECT_NE(shown.text.find("SyntaxError"), std::string::npos) << shown.text;
  EXPECT_EQ(shown.text.find("SyntaxError"), shown.text.rfind("SyntaxError")) << shown.text;
  EXPECT_EQ(run("typeof Application.scripts_settings"), "undefined");
  // Start-up goes on: the interpreter still runs scripts.
  EXPECT_EQ(run("1 + 1"), "2");
}

TEST_F(ScriptsSettingsTest, ConverterDetectionCallsTheScriptFunction) {
  CapturedOutput shown;
  QxClientConfiguration* configuration = app->get_client_configuration(0);
  // No script has defined the function yet, so the call is refused with an error code and a
  // message instead of being skipped silently.
  EXPECT_EQ(app->detect_converters(&configuration->shared_documents_options()), QEL_ERR_BAD_STATE);
  EXPECT_NE(shown.text.find("Converters auto-detection function object 'vq_detect_converters' is not an "
                            "ECMAScript function"),
            std::string::npos)
      << shown.text;
  run("vq_detect_converters = function (options) { seen = typeof options + (this === undefined ? '' : ''); }");
  EXPECT_EQ(app->detect_converters(&configuration->shared_documents_options()), 0);
  EXPECT_EQ(run("seen"), "object");
  run("vq_detect_converters = function () { throw new Error('detection broke'); }");
  shown.text.clear();
  // An exception inside the function comes back as an error code and is shown as well; the text
  // captured before was cleared so that only this message can match.
  EXPECT_NE(app->detect_converters(&configuration->shared_documents_options()), 0);
  EXPECT_NE(shown.text.find("detection broke"), std::string::npos) << shown.text;
}

// The detection runs over a copy of the shared options: what a macro adds
// to it reaches the configuration and its option sets, and a macro that
// keeps the object keeps it alive after the program's copy is gone (the
// runtime holds a reference while scripts can reach it).
TEST_F(ScriptsSettingsTest, ConvertersAMacroAddsToTheDetectionCopyReachTheOptionSets) {
  QxClientConfiguration* configuration = app->get_client_configuration(0);
  run("vq_detect_converters = function (options) { var c = new UserProcessFilter(); c.name = 'from-macro';"
      " options['filters.loading'].push(c); kept = options; }");
  (void)configuration->get_default_options_set();
  // Taken before the macro runs, as the kept copy must hold exactly one filter more at the end.
  const uint32_t before = configuration->shared_documents_options().filters.loading->count();
  {
    // The copy lives on the heap behind a counted reference because the script stores it in kept.
    // Leaving the block gives up only the program's reference; an object on the stack would be
    // gone while scripts could still reach it.
    QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions> copy(
        new SQxBivaneSharedDocumentsOptions(configuration->shared_documents_options()));
    ASSERT_EQ(app->detect_converters(copy.get()), 0);
    configuration->apply_shared_documents_options(*copy);
  }
  EXPECT_TRUE(configuration->shared_documents_options().filters.find_filter(QEL_STR(u"from-macro"), true));
  QxConfig::KeyList keys;
  configuration->list_options_set_keys(keys);
  // An empty list would let the loop below pass without checking a single option set.
  ASSERT_FALSE(keys.empty());
  for (const QelDescStr& key : keys) {
    SQxBivaneAllDocumentsOptions* set = configuration->find_options_set(key, false);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->shared.filters.find_filter(QEL_STR(u"from-macro"), true)) << utf8(key);
  }
  // Collections run while the script still holds the copy.
  EXPECT_EQ(run("gc(); gc(); kept['filters.loading'].length"), std::to_string(before + 1));
  // Drops the last script reference and collects, so that releasing the copy happens inside the
  // test.
  EXPECT_EQ(run("kept = null; gc(); 'released'"), "released");
}

}  // namespace

namespace {

using namespace app_script_test;

// Documents are their own script objects.
class DocumentScriptTest : public AppScriptTest {
 protected:
  // Makes the document itself the global doc, not a wrapper around it, so a test must call
  // forget() before its document goes out of scope.
  void expose(QxBivaneDocument& document) {
    QelVariant value;
    value.set_object(static_cast<QelInterpretObject*>(&document));
    int32_t code = 0;
    instance->get_global_object()->put_member(code, SQelMemberName::from_text(QEL_STR(u"doc")), instance->stack(),
                                              value);
  }
  // The document dies before the interpreter: nothing may still name it.
  void forget() { run("doc = undefined"); }
};

TEST_F(DocumentScriptTest, AddFrameNeedsADocumentAndAMainFrame) {
  TestDocument document(app);
  expose(document);
  EXPECT_EQ(run("add_frame(doc)"), "throws Error: no main frame");
  EXPECT_EQ(run("add_frame(doc, false)"), "throws Error: no main frame");
  // Application is a script object too, so the check has to be for a document and not merely for
  // an object.
  EXPECT_EQ(run("add_frame(Application)"), "throws TypeError: expected a document");
  // Shown already (a frame's coordinator is attached): never a second frame.
  TestCoordinator shown;
  // There is still no main frame, yet the message changes: whether the document is already shown
  // is checked first.
  document.attach_coordinator(&shown);
  EXPECT_EQ(run("add_frame(doc)"), "throws Error: cannot view a document more than once");
  // The coordinator is declared after the document and so is destroyed before it; it must be
  // detached while both exist.
  document.detach_coordinator(&shown);
  forget();
}

TEST_F(DocumentScriptTest, StartScriptsSeeTheirDocument) {
  TestDocument document(app);
  expose(document);
  // The strict comparison shows that initial_document is the very object exposed as doc.
  EXPECT_TRUE(app->run_start_script(&document, nullptr, QEL_STR(u"seen = initial_document === doc"),
                                    QelDescStr(kScriptTextLabel)));
  EXPECT_EQ(run("seen"), "true");
  EXPECT_EQ(run("typeof initial_document"), "undefined");
  forget();
}

TEST_F(DocumentScriptTest, MacroTypesKnownAreKeptAndEachUnknownLoggedOnce) {
  SQxDocumentTypeDescription description;
  description.key = QEL_STR(u"macro_texts");
  description.label = QEL_STR(u"Macro Text Document");
  // Constructing the type is what makes its key known to the lookup, so it has to happen before
  // the macro is registered and the object must live until the mask is compared.
  QxBivaneDocumentType texts(description);
  run("Application.macros.t = function () {}; Application.macros.t.available_for_document_types = "
      "'macro_texts;nowhere'");
  SVqMacroCommandInfo record;
  ASSERT_EQ(app->register_macro(QEL_STR(u"t"), record).code(), 0);
  // The mask holds the bit of the known type alone; the unknown name next to it neither adds a bit
  // nor makes the registration fail.
  EXPECT_EQ(record.document_types, QxBivaneDocumentType::mask_bit(&texts));
  std::vector<std::string> errors;
  QelSmartPtr<VqUILog> log = app->get_user_interface().get_ui_log();
  while (const VqUILog::SLogEntry* entry = log->next_pending()) errors.push_back(std::string(entry->message.utf8_str()));
  EXPECT_EQ(errors, std::vector<std::string>{"document type identifier nowhere unknown"});
}

}  // namespace
