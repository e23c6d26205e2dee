// The Application object of scripts, the equipment of interpreters, the
// Machine additions and the scripts' settings.
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/cmdline.h>

#include "app/app_common.h"
#include "app/app_test_output.h"
#include "app_script_test.h"
#include "options/settings/options_client_configuration.h"
#include "script/qel_script_errors.h"
#include "vfs/scc/scc_auto_detect.h"
#include "vfs/scc/scc_drivers.h"

namespace {

using namespace app_script_test;

// Covers the members whose value scripts cannot change. Here and below, run gives the script's
// last value as text, or "throws" with the error's type and message.
TEST_F(AppScriptTest, FixedPropertiesAreReadOnlyAndHidden) {
  EXPECT_EQ(run("Application.version"), "2.5.205");
  EXPECT_EQ(run("Application.resources_dir"), utf8(get_application_directory()));
  QelDescStr executable;
  (void)get_executable_path(executable);
  EXPECT_EQ(run("Application.executable_path"), utf8(executable));
  // No locale: no interface language.
  EXPECT_EQ(run("typeof Application.ui_language"), "undefined");
  // Both the assignment and the delete are ignored without an exception; otherwise the result
  // would be a "throws" text instead of the unchanged version.
  EXPECT_EQ(run("Application.version = 'x'; delete Application.version; Application.version"), "2.5.205");
  // None of the members shows up in a for-in loop, so the joined list is empty.
  EXPECT_EQ(run("var n = []; for (var k in Application) n.push(k); n.join()"), "");
  // The global itself is permanent and read-only.
  EXPECT_EQ(run("Application = 1; delete Application; typeof Application"), "object");
  EXPECT_EQ(run("String(Application)"), "[object Application]");
  // The toolkit knows the class by its name, under the ordinary object, and
  // cannot make one by name.
  const wxClassInfo* info = wxClassInfo::FindClass(wxS("QxBivaneApp::Scripter"));
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->IsKindOf(wxCLASSINFO(QelInterpretObject)));
  // Without dynamic creation the toolkit can find the class by name but not construct an object
  // from it.
  EXPECT_FALSE(info->IsDynamic());
}

// A number and an object that merely has a length are both refused, while a real array is kept by
// identity, not copied: the property is === to the array assigned. Deleting the property leaves
// that array in place.
TEST_F(AppScriptTest, MacrosTakeOnlyNativeArrays) {
  EXPECT_EQ(run("Application.macros = 5"), "throws TypeError: macros can be only a native Array object");
  EXPECT_EQ(run("Application.macros instanceof Array && Application.macros.length"), "0");
  EXPECT_EQ(run("Application.macros = {length: 0}"), "throws TypeError: macros can be only a native Array object");
  EXPECT_EQ(run("var a = new Array(); a.m = function () { return 'from a'; }; Application.macros = a; "
                "Application.macros === a"),
            "true");
  QelVariant result;
  // The function was attached to the array by the script; the host finds it there by name.
  ASSERT_EQ(app->call_macro_function(QEL_STR(u"m"), result), 0);
  EXPECT_EQ(run("delete Application.macros; Application.macros === a"), "true");
}

TEST_F(AppScriptTest, ComputedMembersComeFirstAmongAllMembers) {
  EXPECT_EQ(run("Application.current_frame === null && current_frame === null"), "true");
  EXPECT_EQ(run("Application.scripts_generation"), "0");
  // Writing to the counter raises no error and has no effect.
  EXPECT_EQ(run("Application.scripts_generation = 7; Application.scripts_generation"), "0");
  // Folders that do not exist, so that the resets load no scripts from disk. The counter still
  // rises by one with each reset: 0, 1, 2.
  const SQxSettingsFolders nowhere{QEL_STR(u"/nonexistent-bivane"), QEL_STR(u"/nonexistent-bivane"),
                                   QEL_STR(u"/nonexistent-bivane")};
  app->reset_macros(nowhere);
  EXPECT_EQ(run("scripts_generation"), "1");
  app->reset_macros(nowhere);
  EXPECT_EQ(run("Application.scripts_generation"), "2");
  QelMemberNameList names;
  app->get_script_object()->enumerate_members(instance->stack(), names, true, true);
  // Guards the two accesses below, and also requires that at least one more member follows the two
  // computed ones.
  ASSERT_GE(names.size(), 3u);
  QelDescStr first, second;
  SQelMemberName::to_text(names[0], first);
  SQelMemberName::to_text(names[1], second);
  EXPECT_EQ(utf8(first), "current_frame");
  EXPECT_EQ(utf8(second), "scripts_generation");
  // The names of the object resolve without "Application." in the GUI
  // interpreter, unless a nearer scope defines them.
  EXPECT_EQ(run("typeof alert + ' ' + (macros === Application.macros)"), "function true");
  // A local variable hides the Application member of the same name.
  EXPECT_EQ(run("(function () { var macros = 3; return macros; })()"), "3");
}

// The length a script sees is the declared count, not a limit on what may be passed: choose has 2
// and still accepts its choices as separate further arguments.
TEST_F(AppScriptTest, MethodsDeclareTheirCountsAndCheckThis) {
  const struct {
    const char* name;
    int length;
  } methods[] = {{"execute_macro", 1}, {"add_frame", 1},   {"clone_options_set", 0}, {"get_options_sets_names", 0},
                 {"clone_shared_options", 0}, {"set_shared_options", 1}, {"alert", 1}, {"prompt", 1},
                 {"prompt_with_choices", 2}, {"popup_menu", 1}, {"confirm", 1}, {"choose", 2}, {"exit", 1},
                 {"provoque_crash", 0}};
  for (const auto& method : methods)
    EXPECT_EQ(run(std::string("Application.") + method.name + ".length"), std::to_string(method.length))
        << method.name;
  // A search from the end limited to position 0 is a test for the beginning; the rest of the
  // message is left open.
  EXPECT_EQ(run("Application.alert.call({}, 'x')").rfind("throws TypeError: 'this' object not of expected type", 0),
            0u);
}

TEST_F(AppScriptTest, ProvoqueCrashDiesOfSegmentationFault) {
  // This style starts the test program anew for the child process instead of only forking, which
  // matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sanitizers' own handler would end the child otherwise: the test
  // looks at the signal the script raises.
  EXPECT_EXIT(
      {
        std::signal(SIGSEGV, SIG_DFL);
        run("Application.provoque_crash(); 'alive'");
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// The recording interface answers with the second choice, so choose gives its index 1 and
// prompt_with_choices its text, "two". When cancelled, the first gives -1 and the second
// undefined.
TEST_F(AppScriptTest, ChoicesFromAnArrayOrSpreadArgumentsAreTheSame) {
  record_ui();
  EXPECT_EQ(run("choose('pick', ['one', 'two'])"), "1");
  EXPECT_EQ(run("choose('pick', 'one', 'two')"), "1");
  ASSERT_EQ(ui.offered.size(), 2u);
  // Equal lists show that an array and separate arguments reach the interface in the same form.
  EXPECT_EQ(ui.offered[0], ui.offered[1]);
  EXPECT_EQ(ui.offered[0].size(), 2u);
  EXPECT_FALSE(ui.asked_with_text);
  EXPECT_EQ(run("prompt_with_choices('pick', 'one', 'two')"), "two");
  EXPECT_TRUE(ui.asked_with_text);
  ui.cancel = true;
  EXPECT_EQ(run("choose('pick', ['one', 'two'])"), "-1");
  EXPECT_EQ(run("typeof prompt_with_choices('pick', ['one', 'two'])"), "undefined");
}

// The expected "string[]" joins the type and the value of two calls: a cancelled prompt gives an
// empty string, neither undefined nor the initial text.
TEST_F(AppScriptTest, PromptGivesTheTextLeftAndNothingWhenCancelled) {
  record_ui();
  // The recording interface asks nothing: a cancelled prompt.
  EXPECT_EQ(run("typeof prompt('name?', 'initial') + '[' + prompt('name?', 'initial') + ']'"), "string[]");
}

TEST_F(AppScriptTest, ConfirmAsksOkCancelAndIsFalseWhenItCannotAsk) {
  record_ui();
  EXPECT_EQ(run("confirm('sure?')"), "true");
  EXPECT_EQ(ui.question_type, 1);  // OK/Cancel
  EXPECT_EQ(ui.question_default, 2);
  EXPECT_FALSE(ui.question_remember);
  EXPECT_EQ(ui.question_help, -1);
  ui.cancel = true;
  // A cancelled question reaches the script as plain false, not as an exception.
  EXPECT_EQ(run("confirm('sure?')"), "false");
}

// The order of the checks shows in the messages. A wrong argument is reported before a missing
// frame matters, and in batch mode execute_macro refuses before it looks for the macro: the same
// call with 'nope' gives a different error in each mode.
TEST_F(AppScriptTest, WindowMethodsRefuseInBatchModeAndWithoutFrame) {
  record_ui();
  EXPECT_EQ(run("add_frame({})"), "throws TypeError: expected a document");
  EXPECT_EQ(run("popup_menu(3)"), "throws TypeError: parameter 0 should be an object");
  // Not batch: a name that is neither a command nor a macro.
  EXPECT_EQ(run("execute_macro('nope')"), "throws Error: macro nope not a function");
  // One status in all: the failed macro left it, the two type errors before it left none.
  ASSERT_EQ(ui.statuses.size(), 1u);
  EXPECT_EQ(ui.statuses[0], "Could not execute macro nope");
  EXPECT_TRUE(ui.status_logged);
  // Switches the application to batch mode for the remaining calls, so the checks that need the
  // normal mode have to stay above.
  app->set_modes_for_test(true, false, false, 9);
  EXPECT_EQ(run("execute_macro('nope')"), "throws Error: feature unavailable in command line");
  EXPECT_EQ(run("popup_menu({})"), "throws Error: feature unavailable in command line");
}

// exit does not end the process. It stores the code and stops the script with a failure code of
// its own: the statement after it never runs, so 'after' keeps its false, and the interpreter
// accepts another script afterwards.
TEST_F(AppScriptTest, ExitStoresTheCodeAndEndsTheScript) {
  int32_t code = 0;
  run("var after = false; exit(3); after = true", &code);
  EXPECT_EQ(code, QEL_SCRIPT_EXIT_CALLED);
  EXPECT_EQ(app->exit_code(), 3);
  EXPECT_TRUE(app->exit_code_set());
  EXPECT_EQ(run("after"), "false");
}

// The level word is compared with its case, so 'Warning' logs as ordinary information, like a
// missing word. The call of gc adds no entry: three are expected.
TEST_F(AppScriptTest, LogWarnsOnlyForTheExactWord) {
  record_ui();
  run("log('a', 'warning'); log('b', 'Warning'); log('c'); gc()");
  ASSERT_EQ(ui.logged.size(), 3u);
  EXPECT_EQ(ui.logged[0].level, QEL_LOG_WARNING);
  EXPECT_EQ(ui.logged[1].level, QEL_LOG_INFO);
  EXPECT_EQ(ui.logged[2].level, QEL_LOG_INFO);
  EXPECT_EQ(ui.logged[2].text, "c");
  // Without a host callback the text is dropped.
  instance->set_user_interface_provider(nullptr, nullptr);
  // The trailing 1 shows that the script runs on after the dropped text.
  EXPECT_EQ(run("log('dropped'); 1"), "1");
}

TEST_F(AppScriptTest, EscapedArgumentSplitsBackIntoOne) {
  // The literal in the script below is escaped once for C++ and once for the script language; both
  // denote the same characters, with one backslash before "with" and one before the last quote.
  const std::string text = "a \"quoted\" name\\with \\\" tricks";
  const std::string escaped = run("Machine.escape_for_command_line('a \"quoted\" name\\\\with \\\\\" tricks')");
  // Read back by the Unix splitting rule (backslash escapes inside quotes).
  const wxArrayString split =
      wxCmdLineParser::ConvertStringToArgs(wxString::FromUTF8("prog " + escaped), wxCMD_LINE_SPLIT_UNIX);
  // One for "prog" and one for the whole argument, whose spaces must not split it.
  ASSERT_EQ(split.size(), 2u) << escaped;
  EXPECT_EQ(std::string(split[1].utf8_str()), text);
}

TEST_F(AppScriptTest, WhichFollowsPathAndSkipsWhatCannotRun) {
  // The shell's own lookup supplies the expected path, so the test does not depend on where sh is
  // installed.
  const std::string expected = shell_output("command -v sh");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(run("Machine.which('sh')"), expected);
  EXPECT_EQ(run("typeof Machine.which('no-such-program-bivane')"), "undefined");
  TempFolder folder;
  write_file(folder.path + "/sh", "#!/bin/sh\n");
  ::chmod((folder.path + "/sh").c_str(), 0644);
  // A folder normally has its execute bits set, so permission alone would let it pass; it has to
  // be skipped because it is not a file.
  std::filesystem::create_directories(folder.path + "/dir/sh");
  // Copied into a string because the pointer from getenv may not survive the setenv calls below.
  // PATH belongs to the whole process, so each change is undone right after the script has run and
  // before its result is checked.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (folder.path + ":" + folder.path + "/dir:" + old_path).c_str(), 1);
  const std::string found = run("Machine.which('sh')");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(found, expected);
  // An executable one first on PATH is taken.
  ::chmod((folder.path + "/sh").c_str(), 0755);
  ::setenv("PATH", (folder.path + ":" + old_path).c_str(), 1);
  const std::string first = run("Machine.which('sh')");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(first, folder.path + "/sh");
  // An empty PATH names no folder, as which(1) has it: the executable "sh"
  // of the current folder is not found.
  const std::string old_cwd = std::filesystem::current_path().string();
  // This folder holds an executable sh by now, so a search that took an empty PATH for the current
  // folder would find it.
  std::filesystem::current_path(folder.path);
  ::setenv("PATH", "", 1);
  const std::string none = run("typeof Machine.which('sh')");
  ::setenv("PATH", old_path.c_str(), 1);
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(none, "undefined");
  // The system's which is called by its full path, as PATH is empty for it too. The output is the
  // exit status 1 alone, with no path before it.
  EXPECT_EQ(shell_output("cd '" + folder.path + "' && env PATH= /usr/bin/which sh; echo $?"), "1");
}

TEST_F(AppScriptTest, WorkerThreadsGetThePlainApplication) {
  std::string version, macro, clock, machine;
  std::thread worker([&] {
    // Each thread gets an interpreter of its own, hence the check that it differs from the
    // fixture's.
    QelInterpreterInstance* own = app->get_script_interpreter();
    // A failed assertion leaves only the lambda, not the test; the strings then stay empty and the
    // expectations after the join fail as well.
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, instance);
    QelVariant this_value;
    this_value.set_object(own->get_global_object());
    // Runs a script on the worker's own interpreter and stack and returns the result as text, or
    // "throws" with the message.
    auto text = [&](const char16_t* script) {
      QelIGCVariant result(own->stack());
      const QelScriptFailure failure =
          run_script_text(QelDescStr(script), own->scope_chain(), *own, this_value, nullptr, &result);
      if (failure.code) return "throws " + utf8(failure.message);
      int32_t code = 0;
      QelDescStr out;
      own->stack().runtime()->to_string(code, own->stack(), result, out);
      return utf8(out);
    };
    version = text(u"Application.version");
    macro = text(u"typeof Application.execute_macro + typeof Application.macros");
    clock = text(u"typeof System.Clock");
    machine = text(u"typeof Machine.which + typeof log + typeof URL + typeof OptionsSet");
    // Has to run on the worker itself, since it ends the interpreter of the calling thread, and
    // last, since 'own' is not to be used after it.
    qel_destroy_thread_interpreter();
  });
  // The worker writes the four strings without a lock; they may be read only once it has ended.
  worker.join();
  EXPECT_EQ(version, "2.5.205");
  // Neither member exists on a worker's Application: two times "undefined" without a separator.
  EXPECT_EQ(macro, "undefinedundefined");
  EXPECT_EQ(clock, "undefined");
  EXPECT_EQ(machine, "functionfunctionfunctionfunction");
  // The GUI thread's instance has the clock even without a display, and
  // no script windows.
  EXPECT_EQ(run("typeof System.Clock + ' ' + typeof System.Windows"), "object undefined");
}

TEST_F(AppScriptTest, OptionSetNamesInNaturalOrder) {
  QxClientConfiguration* configuration = app->get_client_configuration(0);
  for (const char16_t* name : {u"set10", u"Set2", u"set9"}) {
    SQxBivaneAllDocumentsOptions* set = configuration->find_options_set(QelDescStr(name), true);
    ASSERT_NE(set, nullptr);
  }
  const std::string names = run("get_options_sets_names().join()");
  // Digits compare as numbers, so set9 comes before set10; plain character order would give
  // Set2,set10,set9. The text is searched for, not compared whole, so other sets may be listed
  // around it.
  EXPECT_NE(names.find("Set2,set9,set10"), std::string::npos) << names;
  EXPECT_EQ(run("clone_options_set('no such set')"), "null");
  // Two calls give two distinct objects, so each clone is a new one.
  EXPECT_EQ(run("var c = clone_options_set('set9'); c !== clone_options_set('set9') && typeof c"), "object");
  EXPECT_EQ(run("typeof clone_shared_options()"), "object");
  EXPECT_EQ(run("set_shared_options({})"), "throws TypeError: expected a restricted OptionsSet");
  EXPECT_EQ(run("set_shared_options(clone_shared_options())"), "undefined");
}

}  // namespace

TEST_F(AppScriptTest, SourceControlAutoDetectionFindsTheInstalledTools) {
  // The project's git, svn and hg definitions, their scripts run in the
  // application's interpreter (Machine.which).
  scc::set_definitions_folder_override(wxS(BIVANE_SOURCE_DIR "/data/scc"));
  // The override covers just the construction of the driver and is lifted at once, so that later
  // tests do not see the project's folder.
  QxFSCliSccRegExParser driver;
  scc::set_definitions_folder_override(wxString());
  const QxFSCliSccGlobalOptions::Drivers drivers{&driver};
  QxConfig plugin_settings;
  QelSerializableSmartPtr<QxFSCliSccGlobalOptions> settings(new QxFSCliSccGlobalOptions(&drivers));
  // Switched off first, so that an active tool at the end can only come from the detection.
  for (const char16_t* id : {u"git", u"svn", u"hg"}) settings->find_tool(QelDescStr(id))->active = false;
  // The checks below read the tools through 'settings', so the detection has to change this same
  // object, reached through the configuration.
  plugin_settings.set_member(QEL_STR(u"cliscc"), settings.get(), QelGuid::create_new());
  EXPECT_EQ(scc::auto_detect_tools(plugin_settings, &drivers, instance), 0);
  for (const char* id : {"git", "svn", "hg"}) {
    SCOPED_TRACE(id);
    // Empty when the tool is not installed. The test then expects an empty path and an inactive
    // tool, so it holds on machines with any mix of the three.
    const std::string expected = shell_output(std::string("command -v ") + id);
    const auto tool = settings->find_tool(QelDescStr(wxString::FromUTF8(id)));
    ASSERT_TRUE(tool);
    EXPECT_EQ(utf8(tool->app_path), expected);
    EXPECT_EQ(tool->active, !expected.empty());
  }
}
