// System.Process and System.Synchronization in the application's
// interpreter: launches, redirections to strings and URLs, waits and the
// failures scripts see.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/app_process_scripter.h"
#include "app_script_test.h"
#include "script/qel_interpret_object.h"

namespace {

using namespace app_script_test;

// run() gives the value of the script's last expression as text, and a raised error as "throws"
// with its name and message. The length of a function is its declared parameter count, so launch
// shows 2 although its options may be left out.
TEST_F(AppScriptTest, ProcessFunctionsDeclareTheirCounts) {
  EXPECT_EQ(run("[System.Process.launch.length, System.Synchronization.Waitable.wait.length, "
                "System.Synchronization.sleep.length, "
                "System.Synchronization.Waitable.prototype.cancel.length].join()"),
            "2,1,1,1");
  EXPECT_EQ(run("System.Synchronization.sleep(20)"), "undefined");
}

TEST_F(AppScriptTest, SynchronousLaunchFeedsInputAndCollectsOutput) {
  // A synchronous launch returns nothing; its results are written back into the options object
  // that was passed in. The empty error text shows as the two commas in a row.
  EXPECT_EQ(run("var o = {redirections: {input: 'x', output: '', error: ''}};"
                "var r = System.Process.launch('cat', o);"
                "[typeof r, o.redirections.output, o.redirections.error, o.exit_code].join()"),
            "undefined,x,,0");
  // The exit code as the system reports it; no options: nothing collected.
  EXPECT_EQ(run("var o = {}; System.Process.launch(\"sh -c 'exit 3'\", o); o.exit_code"), "3");
  EXPECT_EQ(run("typeof System.Process.launch('true')"), "undefined");
}

TEST_F(AppScriptTest, OutputDecodedInTheEncodingAskedFor) {
  // In ISO-8859-1 one byte is one character: the four bytes "caf" and E9 give length 4, and the
  // last has code 233, which is 0xE9.
  EXPECT_EQ(run("var e = new EncodingProperties(); e.encoding = 'ISO-8859-1';"
                "var o = {redirections: {output: '', output_encoding_properties: e}};"
                // The command line's "\\" is one backslash for printf.
                R"(System.Process.launch('printf caf\\\\xe9', o);)"
                "var t = o.redirections.output; t.length + ' ' + t.charCodeAt(3)"),
            "4 233");
  // Bytes that do not decode leave the member as it was, and nothing is
  // raised, neither by the launch nor by a later wait.
  for (const char* mode : {"", "asynchronous: true, "}) {
    // E9 opens a three-byte sequence in UTF-8 and nothing follows it, so decoding fails. The exit
    // code is still recorded as 0, next to the untouched 'kept'.
    EXPECT_EQ(run(std::string("var e = new EncodingProperties(); e.encoding = 'UTF-8';"
                              "var o = {") +
                  mode +
                  "redirections: {output: 'kept', output_encoding_properties: e}};"
                  R"(var p = System.Process.launch('printf caf\\\\xe9', o);)"
                  "if (p) System.Synchronization.Waitable.wait(p);"
                  "[o.redirections.output, o.exit_code].join()"),
              "kept,0")
        << mode;
  }
  // Two bytes per character, low byte first: "h" is 68 00 and the accented e is e9 00. With the
  // signature on, a byte order mark would precede them. The replace turns od's line end into the
  // last space.
  EXPECT_EQ(run("var e = new EncodingProperties(); e.encoding = 'UTF-16LE'; e.use_signature = false;"
                "var o = {redirections: {input: 'h\\u00e9', input_encoding_properties: e, output: ''}};"
                "System.Process.launch('od -An -tx1', o); o.redirections.output.replace(/\\s+/g, ' ')"),
            " 68 00 e9 00 ");
}

TEST_F(AppScriptTest, WaitGivesTheFirstToFinishAndTakesItOutOfTheArray) {
  // wait() changes the array it is given: the process that ended is removed and returned. Here
  // "both" goes from two entries to [slow] and then to none, so a script can call wait() on the
  // same array until it is empty.
  EXPECT_EQ(run("var slow = System.Process.launch('sleep 1', {asynchronous: true});"
                "var fast = System.Process.launch('sleep 0.2', {asynchronous: true});"
                "var both = [slow, fast];"
                "var running = slow.is_running && fast.is_running;"
                "var first = System.Synchronization.Waitable.wait(both);"
                "var r = [running, first === fast, both.length, both[0] === slow, slow.is_running, fast.is_running];"
                "r.push(System.Synchronization.Waitable.wait(both) === slow, both.length, slow.is_running);"
                "r.join()"),
            "true,true,1,true,true,false,true,0,false");
  // The "&&" yields the type name only if wait() returned the same object; otherwise the result
  // would be "false". A process that ended normally has no termination state.
  EXPECT_EQ(run("var p = System.Process.launch('true', {asynchronous: true});"
                "System.Synchronization.Waitable.wait(p) === p && typeof p.termination_state"),
            "undefined");
}

TEST_F(AppScriptTest, WaitRefusesWhatCannotBeWaitedFor) {
  const std::string message =
      "throws TypeError: parameter 0 should be a System.Synchronization.Waitable object or an Array of such objects";
  EXPECT_EQ(run("System.Synchronization.Waitable.wait(5)"), message);
  // One unsuitable element makes the whole array unacceptable, even though the first could be
  // waited for.
  EXPECT_EQ(run("System.Synchronization.Waitable.wait([System.Process.launch('true', {asynchronous: true}), 1])"),
            message);
  EXPECT_EQ(run("System.Synchronization.Waitable.wait({})"), message);
}

TEST_F(AppScriptTest, ArgumentsOfTheWrongTypeStartNothing) {
  // The message counts parameters from 0, so "parameter 1" is the options object.
  EXPECT_EQ(run("System.Process.launch('true', 5)"), "throws TypeError: parameter 1, when provided, should be an Object");
  EXPECT_EQ(run("System.Process.launch('true', {redirections: {input: 5}})"),
            "throws TypeError: expected an string or a URL object for input");
  // The name of an encoding is not accepted as a short form; an EncodingProperties object is
  // required.
  EXPECT_EQ(run("System.Process.launch('true', {redirections: {output: '', output_encoding_properties: 'utf-8'}})"),
            "throws TypeError: expected an EncodingProperties object for output_encoding_properties");
}

TEST_F(AppScriptTest, FailedLaunchRaisesOrShowsInTerminationState) {
  EXPECT_EQ(run("System.Process.launch('/nonexistent/bivane-tool')"),
            "throws Error: Error while launching the following command: /nonexistent/bivane-tool. Please see below for "
            "details.");
  // An asynchronous launch does not raise. It gives an object that has already ended, so wait()
  // returns it, the exit code is -1 and the error is found in termination_state as a plain Error.
  EXPECT_EQ(run("var o = {asynchronous: true};"
                "var p = System.Process.launch('/nonexistent/bivane-tool', o);"
                "var w = System.Synchronization.Waitable.wait([p]);"
                "var s = p.termination_state;"
                "[w === p, s instanceof Error, s instanceof TypeError, o.exit_code, p.is_running,"
                " s.message.indexOf('/nonexistent/bivane-tool') > 0].join()"),
            "true,true,false,-1,false,true");
  // An empty command line fails the same way and never keeps a wait.
  EXPECT_EQ(run("var p = System.Process.launch('', {asynchronous: true});"
                "System.Synchronization.Waitable.wait(p) === p && p.termination_state instanceof Error"),
            "true");
}

TEST_F(AppScriptTest, RedirectionsToUrlsAreTheFilesThemselves) {
  TempFolder folder;
  write_file(folder.path + "/in.txt", "one\ntwo\n");
  // The output is 8 bytes from the input file and 108894 from seq, more than the usual 64 KiB of a
  // pipe, so a child writing to an unread pipe would get stuck.
  const std::string script = "var o = {redirections: {input: new URL('" + folder.path +
                             "/in.txt'), output: new URL('" + folder.path + "/out.txt'), error: new URL('" +
                             folder.path + "/err.txt')}};"
                             "System.Process.launch(\"sh -c 'cat; seq 1 20000; echo oops >&2'\", o); o.exit_code";
  EXPECT_EQ(run(script), "0");
  // The shell's own redirection of the same commands makes the reference file.
  ASSERT_EQ(std::system(("sh -c 'cat; seq 1 20000' < " + folder.path + "/in.txt > " + folder.path + "/ref.txt")
                            .c_str()),
            0);
  EXPECT_EQ(std::system(("cmp -s " + folder.path + "/out.txt " + folder.path + "/ref.txt").c_str()), 0);
  // The error stream goes to a file of its own and keeps its line end.
  EXPECT_EQ(read_file(folder.path + "/err.txt"), "oops\n");
  // A missing input file fails before anything starts.
  EXPECT_EQ(run("System.Process.launch('cat', {redirections: {input: new URL('" + folder.path + "/none')}})")
                .rfind("throws Error", 0),
            0u);
}

TEST_F(AppScriptTest, CancelLeavesAProcessRunning) {
  // The method is taken from the prototype and called with the process as its "this". The process
  // runs on afterwards, and it can still be waited for.
  EXPECT_EQ(run("var p = System.Process.launch('sleep 0.3', {asynchronous: true});"
                "System.Synchronization.Waitable.prototype.cancel.call(p);"
                "var r = p.is_running; System.Synchronization.Waitable.wait(p); [r, p.is_running].join()"),
            "true,false");
  // The "this" value is checked as well: an ordinary object is refused.
  EXPECT_EQ(run("System.Synchronization.Waitable.prototype.cancel.call({})").rfind("throws TypeError", 0), 0u);
}

TEST_F(AppScriptTest, ProcessObjectsSurviveCollectionsWhileReferenced) {
  // The script drops the options object but keeps its redirections in r. The output has to arrive
  // in that same object after a collection, so a running process must keep alive what it will
  // write to.
  EXPECT_EQ(run("var o = {redirections: {output: ''}};"
                "var p = System.Process.launch('echo kept', o); o = null; gc();"
                "var q = {asynchronous: true, redirections: {output: ''}};"
                "var s = System.Process.launch('echo later', q); var r = q.redirections; q = null; gc();"
                "System.Synchronization.Waitable.wait(s); r.output"),
            "later\n");
  // Nothing refers to these twenty objects when the collection runs, and some children may still
  // be running; the script has to get through that.
  EXPECT_EQ(run("for (var i = 0; i < 20; ++i) System.Process.launch('true', {asynchronous: true}); gc(); 'ok'"),
            "ok");
}

TEST_F(AppScriptTest, RegistrationWithoutAnOrdinarySystemRegistersNothingAndSucceeds) {
  auto* global = qel_object_cast<QelInterpretObject>(instance->get_global_object());
  ASSERT_NE(global, nullptr);
  QelVariant number;
  number.assign_double(5);
  int32_t code = 0;
  // Puts the number 5 in the place of System, so the registration finds no object to add its
  // classes to.
  global->define_member(code, SQelMemberName::from_text(QEL_STR(u"System")), number, uint8_t{0});
  ASSERT_EQ(code, 0);
  // Zero is success. The line after it shows that the number was left in place and not replaced by
  // a new object.
  EXPECT_EQ(register_process_classes(*instance), 0);
  EXPECT_EQ(run("System"), "5");
}

// Answers every condition wait as cancelled by the user.
class CancellingUI final : public VqUserInterface {
 public:
  // Returns at once without asking the predicate, so a wait counts as cancelled even if the
  // process has already ended.
  bool wait_until(Predicate, void*, int32_t) override { return false; }
};

TEST_F(AppScriptTest, CancelledWaitsRaiseTheCancelError) {
  CancellingUI cancelling;
  // The lambda captures nothing, so it can serve as a plain function pointer; the interface
  // reaches it through the data pointer. The cast must name the type whose address was passed, and
  // the object has to outlive the scripts run below.
  instance->set_user_interface_provider([](void* data) -> VqUserInterface* { return static_cast<CancellingUI*>(data); },
                                        &cancelling);
  const std::string cancelled = "throws Error: Operation canceled by the user";
  // A synchronous launch waits through the same interface, so it too can be cancelled.
  EXPECT_EQ(run("System.Process.launch('sleep 0.2')"), cancelled);
  // The cancellation is an ordinary exception for the script, which can catch it and read its
  // message.
  EXPECT_EQ(run("var p = System.Process.launch('sleep 0.2', {asynchronous: true});"
                "try { System.Synchronization.Waitable.wait([p]); } catch (e) { e.message }"),
            "Operation canceled by the user");
}

}  // namespace
