// System.Process and System.Synchronization from the command line: the
// main program run windowless with a start-up script (-q --script-text)
// that writes what it found on the console and ends with exit(0).
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "program_sandbox.h"

namespace {

using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

// The script's body run by the program; a failure it raises is written as
// "throws <message>".
ProcessRun run_script(const Sandbox& box, const std::string& body) {
  const std::string script = "try {" + body + "} catch (e) { System.Console.write('throws ' + e.message) } exit(0)";
  return box.bivane("-q --script-text " + shell_quoted(script));
}

// In the C locale the interface locale is made only on demand: scripts
// read the toolkit's name for it, and a catalogue load makes it. A run that
// changes no setting leaves the settings file as it was (not replaced).
TEST(ProgramProcesses, TheCLocalesInterfaceLanguageAndAnUnchangedSettingsFile) {
  Sandbox box;
  const std::string c_locale = "env -u LC_ALL -u LC_MESSAGES -u LC_CTYPE -u LANGUAGE LANG=C ";
  const std::string script = "try { I18N.load_catalog('none_such'); System.Console.write(Application.ui_language) }"
                             " catch (e) { System.Console.write('throws ' + e.message) } exit(0)";
  const ProcessRun first = box.shell(c_locale + "bivane -q --script-text " + shell_quoted(script));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "en_US") << first.err;
  const std::string settings = box.config + "/bivane/bivaneconfig.9.xml";
  struct stat before {}, after {};
  ASSERT_EQ(::stat(settings.c_str(), &before), 0);
  const ProcessRun second = box.shell(c_locale + "bivane -q --script-text " + shell_quoted(script));
  EXPECT_EQ(second.out, "en_US") << second.err;
  ASSERT_EQ(::stat(settings.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(ProgramProcesses, ScriptsSeeWhatTheirChildrenDid) {
  Sandbox box;
  struct Case {
    const char* name;
    const char* body;
    const char* printed;
  };
  const Case cases[] = {
      {"cat reads its input",
       "var o = {redirections: {input: 'x', output: '', error: ''}};"
       "var r = System.Process.launch('cat', o);"
       "System.Console.write([typeof r, o.redirections.output, o.redirections.error, o.exit_code].join('|'))",
       "undefined|x||0"},
      // The command text's "\\" is one backslash for printf: the bytes
      // "caf" and E9.
      {"output read in the encoding asked for",
       "var e = new EncodingProperties(); e.encoding = 'ISO-8859-1';"
       "var o = {redirections: {output: '', output_encoding_properties: e}};"
       R"(System.Process.launch("printf 'caf\\\\xe9'", o);)"
       "var t = o.redirections.output; System.Console.write(t.length + ',' + t.charCodeAt(3))",
       "4,233"},
      {"output that does not decode keeps the member",
       "var e = new EncodingProperties(); e.encoding = 'UTF-8';"
       "var o = {redirections: {output: 'kept', output_encoding_properties: e}};"
       R"(System.Process.launch("printf 'caf\\\\xe9'", o);)"
       "System.Console.write(o.redirections.output + ',' + o.exit_code)",
       "kept,0"},
      {"the exit code as the system gives it",
       "var o = {}; System.Process.launch(\"sh -c 'exit 7'\", o); System.Console.write(o.exit_code)", "7"},
      {"wait gives the first to end and leaves the other",
       "var slow = System.Process.launch('sleep 1', {asynchronous: true});"
       "var fast = System.Process.launch('sleep 0.2', {asynchronous: true});"
       "var both = [slow, fast]; var running = slow.is_running && fast.is_running;"
       "var first = System.Synchronization.Waitable.wait(both);"
       "var r = [running, first === fast, both.length, both[0] === slow, slow.is_running, fast.is_running];"
       "r.push(System.Synchronization.Waitable.wait(both) === slow, both.length, slow.is_running);"
       "System.Console.write(r.join())",
       "true,true,1,true,true,false,true,0,false"},
      {"a failed asynchronous launch shows in its termination state",
       "var o = {asynchronous: true};"
       "var p = System.Process.launch('/nonexistent/bivane-tool', o);"
       "var w = System.Synchronization.Waitable.wait([p]); var s = p.termination_state;"
       "System.Console.write([w === p, s instanceof Error, s instanceof TypeError, o.exit_code, p.is_running,"
       " s.message.split('\\n')[0]].join('|'))",
       "true|true|false|-1|false|Error while launching the following command: /nonexistent/bivane-tool. Please "
       "see below for details."},
      {"a failed synchronous launch raises",
       "System.Process.launch('/nonexistent/bivane-tool'); System.Console.write('launched')",
       "throws Error while launching the following command: /nonexistent/bivane-tool. Please see below for "
       "details.\nFailed to execute '/nonexistent/bivane-tool': cannot start \"/nonexistent/bivane-tool\": No such "
       "file or directory"},
      {"wait on a number", "System.Synchronization.Waitable.wait(5)",
       "throws parameter 0 should be a System.Synchronization.Waitable object or an Array of such objects"},
  };
  for (const Case& c : cases) {
    const ProcessRun run = run_script(box, c.body);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, c.printed) << c.name << "\n" << run.err;
  }
}

// The child writes straight into the file of the URL: the bytes equal what
// the shell's redirection of the same command leaves, well beyond a pipe's
// capacity, with the input read from a file URL too.
TEST(ProgramProcesses, RedirectionsToFileUrlsEqualTheShells) {
  Sandbox box;
  box.put("in.txt", "first\nsecond\n");
  const std::string command = "cat; seq 1 300000; printf end; echo to-error >&2";
  const std::string body = "var o = {redirections: {input: new URL('" + box.file("in.txt") + "'), output: new URL('" +
                           box.file("out.txt") + "'), error: new URL('" + box.file("err.txt") +
                           "')}};"
                           "System.Process.launch(\"sh -c '" +
                           command + "'\", o); System.Console.write(o.exit_code)";
  const ProcessRun run = run_script(box, body);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0") << run.err;
  ASSERT_EQ(box.shell("sh -c " + shell_quoted(command) + " <in.txt >ref.txt 2>ref-err.txt").status, 0);
  EXPECT_EQ(box.shell("cmp out.txt ref.txt").status, 0) << box.shell("cmp out.txt ref.txt").out;
  EXPECT_EQ(box.shell("cmp err.txt ref-err.txt").status, 0);
}

}  // namespace
