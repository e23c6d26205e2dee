// External processes: holders started from command lines, their patched
// environments, redirected streams, exit-code checks and kills.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_process.h"
#include "app_script_test.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file.h"
#include "xml/xml_test_util.h"

namespace {

using app_script_test::read_file;
using app_script_test::shell_output;
using app_script_test::TempFolder;
using app_script_test::utf8;
using app_script_test::write_file;

using Holder = QelSingleCounted<QxRedirectedProcessHolder>;

QelDescStr text(const std::string& bytes) { return xml_test::utf8(bytes); }

// Reads from offset 0 whatever was read before, and cuts the result to the bytes really delivered.
// A failed length, an empty stream and a failed read give the same empty string, so a caller that
// expects "" cannot tell them apart.
std::string bytes_of(QelByteStream& stream) {
  uint64_t length = 0;
  if (!stream.get_length(&length) || length == 0) return std::string();
  std::string out(static_cast<size_t>(length), '\0');
  uint64_t got = 0;
  if (!stream.read_at(0, out.data(), length, &got)) return std::string();
  out.resize(static_cast<size_t>(got));
  return out;
}

// Asks the holder until it has finished (at most 30 s).
bool finish(QxProcessHolder& holder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The holder is asked before the clock, so a child that has ended counts as finished even when
  // the deadline has just passed.
  while (!holder.is_finished()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string message_of(const QelError& error) { return utf8(QelSavedError(error).get_message()); }

// Before a launch the holder is neither started nor finished, so a loop over is_finished on such a
// holder would not end by itself.
TEST(AppProcess, StatusBeforeAnyLaunchIsNotStarted) {
  QelSmartPtr<Holder> holder(new Holder);
  const QelSavedError status(holder->get_status());
  EXPECT_EQ(status.code(), QEL_ERR_BAD_STATE);
  EXPECT_NE(utf8(status.get_message()).find("process was not started"), std::string::npos);
  EXPECT_FALSE(holder->is_started());
  EXPECT_FALSE(holder->is_finished());
}

TEST(AppProcess, MissingProgramNamesTheDisplayCommandInBothParameters) {
  QelSmartPtr<Holder> holder(new Holder);
  // The real and the shown command differ, so the message reveals which of them went into it.
  holder->command_line = text("/nonexistent/bivane-no-such-tool --secret-token");
  holder->display_command_line = text("no-such-tool ***");
  const std::string launched = message_of(holder->launch());
  // A failed launch leaves no process but does count as finished, so the usual wait loop ends and
  // get_status then repeats the launch's own error.
  EXPECT_EQ(holder->process_id(), -1);
  EXPECT_EQ(holder->exit_code(), -1);
  EXPECT_TRUE(holder->terminated());
  EXPECT_TRUE(holder->is_finished());
  const QelSavedError status(holder->get_status());
  EXPECT_EQ(status.code(), QEL_ERR_FAILED);
  const std::string message = utf8(status.get_message());
  EXPECT_EQ(message, launched);
  const std::string head = "Error while launching the following command: no-such-tool ***. Please see below for details.\n";
  // Asserted, since the details are cut off by the length of this head.
  ASSERT_EQ(message.compare(0, head.size(), head), 0) << message;
  const std::string details = message.substr(head.size());
  // What the launch logged, with the shown command in place of the real one.
  EXPECT_NE(details.find("no-such-tool ***"), std::string::npos) << details;
  EXPECT_NE(details.find("No such file or directory"), std::string::npos) << details;
  EXPECT_EQ(message.find("--secret-token"), std::string::npos) << message;
}

// The command line is left as a new holder has it. The failure must also mark the holder finished,
// or a caller that waits without looking at the launch's result would hang.
TEST(AppProcess, EmptyCommandLineFailsAndCountsAsFinished) {
  QelSmartPtr<Holder> holder(new Holder);
  EXPECT_EQ(QelSavedError(holder->launch()).code(), QEL_ERR_FAILED);
  EXPECT_TRUE(holder->is_finished());
  EXPECT_EQ(QelSavedError(holder->get_status()).code(), QEL_ERR_FAILED);
}

// The environment the child `env` prints, sorted.
std::string env_output(bool reset, const std::vector<std::string>& patches) {
  QelSmartPtr<Holder> holder(new Holder);
  holder->command_line = text("env");
  holder->output_wanted = true;
  holder->environment_reset = reset;
  // The order is kept, as a later patch of a name acts on what an earlier one did.
  for (const std::string& patch : patches) holder->patched_variables.push_back(text(patch));
  EXPECT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  EXPECT_TRUE(finish(*holder));
  EXPECT_EQ(QelSavedError(holder->get_status()).code(), QEL_OK);
  return bytes_of(holder->output_bytes);
}

// A patch is split at its first "=": "BIVANE_PATCH_NEW=a=b" sets the value "a=b". Nothing after
// the "=" removes the variable, and a patch without "=" changes nothing.
TEST(AppProcess, EnvironmentPatchesSetRemoveIgnoreAndReset) {
  ::setenv("BIVANE_PATCH_GONE", "1", 1);
  ::setenv("BIVANE_PATCH_KEPT", "kept", 1);
  const std::string patched =
      env_output(false, {"BIVANE_PATCH_NEW=a=b", "BIVANE_PATCH_GONE=", "BIVANE_PATCH_IGNORED", "BIVANE_PATCH_KEPT=new"});
  // The leading line break ties the match to the start of a line, so a longer name that ends the
  // same way cannot pass for this one.
  EXPECT_NE(patched.find("\nBIVANE_PATCH_NEW=a=b\n"), std::string::npos) << patched;
  EXPECT_NE(patched.find("\nBIVANE_PATCH_KEPT=new\n"), std::string::npos);
  EXPECT_EQ(patched.find("BIVANE_PATCH_GONE"), std::string::npos);
  EXPECT_EQ(patched.find("BIVANE_PATCH_IGNORED"), std::string::npos);
  EXPECT_NE(patched.find("\nPATH="), std::string::npos);
  // Unpatched, the child inherits the environment as it is.
  EXPECT_NE(env_output(false, {}).find("\nBIVANE_PATCH_GONE=1\n"), std::string::npos);
  EXPECT_EQ(env_output(true, {}), "");
  // Patches run in order: the first sets ONLY, the second removes it again, and the reset
  // environment ends up empty.
  EXPECT_EQ(env_output(true, {"ONLY=1", "ONLY="}), "");
  EXPECT_EQ(env_output(true, {"ONLY=1"}), "ONLY=1\n");
  // A program is looked up in the child's own PATH.
  TempFolder tools;
  write_file(tools.path + "/bivane-patched-tool", "#!/bin/sh\necho \"found $BIVANE_PATCH_KEPT\"\n");
  // The shell script needs its execute bits before it can be launched by name.
  ASSERT_EQ(::chmod((tools.path + "/bivane-patched-tool").c_str(), 0755), 0);
  for (const bool reset : {false, true}) {
    QelSmartPtr<Holder> holder(new Holder);
    holder->command_line = text("bivane-patched-tool");
    holder->output_wanted = true;
    holder->environment_reset = reset;
    // The first folder does not exist, so the search has to go on to the second. The test's own
    // PATH lacks this folder, so a lookup there would not find the tool.
    holder->patched_variables.push_back(text("PATH=/nonexistent:" + tools.path));
    ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK) << reset;
    ASSERT_TRUE(finish(*holder));
    // After a reset the script sees no BIVANE_PATCH_KEPT and prints an empty value; otherwise it
    // inherits "kept" from this process.
    EXPECT_EQ(bytes_of(holder->output_bytes), reset ? "found \n" : "found kept\n");
  }
  ::unsetenv("BIVANE_PATCH_GONE");
  ::unsetenv("BIVANE_PATCH_KEPT");
}

TEST(AppProcess, ExitCodeCheckedOnlyWhenAsked) {
  const struct {
    bool check;
    int32_t expected;
    int32_t code;
  } rows[] = {{true, 0, QEL_ERR_FAILED}, {false, 0, QEL_OK}, {true, 1, QEL_OK}};
  for (const auto& row : rows) {
    QelSmartPtr<Holder> holder(new Holder);
    holder->command_line = text("sh -c 'echo failing >&2; exit 1'");
    holder->check_exit_code = row.check;
    holder->expected_exit_code = row.expected;
    ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
    ASSERT_TRUE(finish(*holder));
    EXPECT_EQ(holder->exit_code(), 1);
    const QelSavedError status(holder->get_status());
    EXPECT_EQ(status.code(), row.code) << row.check << row.expected;
    // The captured text is the child's standard error.
    if (row.code) {
      // The line break before the word shows that the captured text starts on a line of its own in
      // the message.
      EXPECT_NE(utf8(status.get_message()).find("\nfailing"), std::string::npos);
    }
  }
}

TEST(AppProcess, FiftyMegabytesThroughCatComeBackWhole) {
  TempFolder folder;
  std::string input(50u << 20, '\0');
  uint64_t state = 66;
  // Fills the 52,428,800 bytes eight at a time with a generator whose unsigned overflow is well
  // defined. The data hardly repeats, so a lost, doubled or swapped block shows up in the
  // comparison, and the fixed seed gives the same bytes on each run.
  for (size_t i = 0; i + 8 <= input.size(); i += 8) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    std::memcpy(&input[i], &state, 8);
  }
  QelSmartPtr<Holder> holder(new Holder);
  holder->command_line = text("cat");
  holder->input_wanted = holder->output_wanted = true;
  // The input is far larger than a pipe. Writing it all before reading would deadlock, with cat
  // blocked on its full output and the holder on cat's full input, so both directions must move
  // while the test waits.
  QelByteStreamIter(&holder->input_bytes).write(input.data(), input.size());
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  ASSERT_TRUE(finish(*holder));
  EXPECT_EQ(holder->exit_code(), 0);
  write_file(folder.path + "/in", input);
  write_file(folder.path + "/out", bytes_of(holder->output_bytes));
  // Comparing the files with cmp keeps a mismatch from printing megabytes of binary data.
  EXPECT_EQ(std::system(("cmp -s " + folder.path + "/in " + folder.path + "/out").c_str()), 0);
}

// Input read from a file (a stream's window of 2 KiB at a time, gathered
// into larger writes) and output written to a file, standard error in
// memory: both files equal byte for byte.
TEST(AppProcess, FileStreamsOnBothSidesComeBackWhole) {
  TempFolder folder;
  std::string input(3u << 20, '\0');
  // Neighbouring windows of 2 KiB differ: 2048 * 7919 / 32 = 506816, which is 192 modulo 256, so
  // byte i + 2048 is off by 192 from byte i. A window written twice in place of the next one is
  // therefore noticed.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 7919) >> 5);
  write_file(folder.path + "/in", input);
  QelSmartPtr<Holder> holder(new Holder);
  // The shell prints "done" after cat has met the end of its input, so the test also needs the
  // holder to close the child's input once the file is used up.
  holder->command_line = text("sh -c 'cat; printf done >&2'");
  holder->input_wanted = holder->output_wanted = true;
  ASSERT_EQ(holder->input_bytes.open_file(text(folder.path + "/in"), QelOpenMode::read | QelOpenMode::open_existing).code(),
            QEL_OK);
  ASSERT_EQ(holder->output_bytes
                .open_file(text(folder.path + "/out"), QelOpenMode::write | QelOpenMode::create_always)
                .code(),
            QEL_OK);
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  ASSERT_TRUE(finish(*holder));
  EXPECT_EQ(holder->exit_code(), 0);
  // Order matters here: the buffered bytes must reach the file before cmp reads it by its path,
  // and the stream's state is asked for before the reset.
  holder->output_bytes.flush();
  EXPECT_TRUE(holder->output_bytes.is_ok());
  holder->output_bytes.reset();
  EXPECT_EQ(std::system(("cmp -s " + folder.path + "/in " + folder.path + "/out").c_str()), 0);
  EXPECT_EQ(bytes_of(holder->error_bytes), "done");
}

// The child leaves after three bytes while most of the 4 MiB is still unwritten. Writing to a pipe
// without a reader raises SIGPIPE or fails with EPIPE; neither may end this program or turn the
// child's clean exit into an error.
TEST(AppProcess, ChildThatStopsReadingLosesTheRestOfItsInput) {
  QelSmartPtr<Holder> holder(new Holder);
  holder->command_line = text("head -c 3");
  holder->input_wanted = holder->output_wanted = true;
  const std::string input(4u << 20, 'x');
  QelByteStreamIter(&holder->input_bytes).write(input.data(), input.size());
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  ASSERT_TRUE(finish(*holder));
  EXPECT_EQ(bytes_of(holder->output_bytes), "xxx");
  EXPECT_EQ(holder->exit_code(), 0);
}

TEST(AppProcess, KillTakesTheWholeGroup) {
  QelSmartPtr<Holder> holder(new Holder);
  // The shell starts a grandchild, prints its process id and waits for it. Killing the shell alone
  // would leave the sleep running.
  holder->command_line = text("sh -c 'sleep 60 & echo $!; wait'");
  holder->output_wanted = true;
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the line break, not just for some output, because a number read halfway would name
  // another process.
  while ((line = bytes_of(holder->output_bytes)).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(holder->is_finished());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t sleeper = static_cast<pid_t>(std::atoi(line.c_str()));
  // Zero must be ruled out before the id is used: kill with 0 addresses the caller's own process
  // group.
  ASSERT_GT(sleeper, 0) << line;
  // Signal 0 delivers nothing and just tests whether the process exists.
  EXPECT_EQ(::kill(sleeper, 0), 0);
  holder->request_stop();
  ASSERT_TRUE(finish(*holder));
  EXPECT_EQ(holder->exit_code(), -1);
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    // The sleeper is not this program's child, so it cannot be reaped here. Until its new parent
    // does that it stays a zombie, which kill -0 still finds, so the state Z counts as gone too.
    // The loop allows at least 2000 * 5 ms = 10 s.
    gone = std::system(("kill -0 " + std::to_string(sleeper) + " 2>/dev/null").c_str()) != 0 ||
           shell_output("ps -o stat= -p " + std::to_string(sleeper)).find('Z') != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
}

// Waits the way the source-control listing does: a pump, then a pause of
// a millisecond that the child's end cuts short.
TEST(AppProcess, WaitForEndKeepsTheOutputAndSeesTheEndAtOnce) {
  QelSmartPtr<Holder> holder(new Holder);
  // Three megabytes of numbered lines, whole and in order through the
  // pauses.
  holder->command_line = text("seq 1 400000");
  holder->output_wanted = true;
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!holder->is_finished() && std::chrono::steady_clock::now() < deadline) holder->wait_for_end(1);
  ASSERT_TRUE(holder->is_finished());
  EXPECT_EQ(QelSavedError(holder->get_status()).code(), QEL_OK);
  // The numbers take 2,288,895 digits and 400,000 line breaks, 2,688,895 bytes in all, many times
  // what a pipe holds.
  std::string expected;
  for (int i = 1; i <= 400000; ++i) expected += std::to_string(i) + "\n";
  const std::string got = bytes_of(holder->output_bytes);
  EXPECT_EQ(got.size(), expected.size());
  // Compared as a plain condition so that a failure does not print both texts; the sizes above
  // give the first hint.
  EXPECT_TRUE(got == expected);

  // An early exit ends a long wait at once; an ended holder does not wait.
  for (const char* command : {"true", "sh -c 'exec >&- 2>&-; sleep 0.2'"}) {
    // The second command closes its output and error streams 0.2 s before it exits. The pipes' end
    // and the child's end thus arrive apart, and a wait must not return over and over because of
    // the closed pipes in between.
    holder->command_line = text(command);
    ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
    const auto start = std::chrono::steady_clock::now();
    int waits = 0;
    // The count bounds the loop, so waits that return at once without the child having ended fail
    // the test instead of spinning on.
    while (!holder->is_finished() && waits < 100) {
      holder->wait_for_end(20000);
      ++waits;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(holder->is_finished()) << command;
    // Half the time one wait may take: a wait that missed the child's end would sleep its full 20
    // s and fail here.
    EXPECT_LT(took, std::chrono::seconds(10)) << command;
    // The pipes' end and the exit: a few wakes, never a spin.
    EXPECT_LE(waits, 4) << command;
    EXPECT_EQ(QelSavedError(holder->get_status()).code(), QEL_OK) << command;
    const auto after = std::chrono::steady_clock::now();
    holder->wait_for_end(20000);
    EXPECT_LT(std::chrono::steady_clock::now() - after, std::chrono::seconds(1)) << command;
  }

  // A stop from another thread wakes the waiting one.
  holder->command_line = text("sleep 60");
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  // The pause gives the main thread time to enter its wait before the kill. The thread holds the
  // holder by reference and so has to be joined while the holder still exists.
  std::thread stopper([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder->kill();
  });
  const auto start = std::chrono::steady_clock::now();
  holder->wait_for_end(20000);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The wake may come before the holder has seen the child's end, so the end is awaited
  // separately.
  ASSERT_TRUE(finish(*holder));
  EXPECT_EQ(holder->exit_code(), -1);
}

// A holder that lets its running child go (detached and killed) has seen
// it reaped: it is finished with the signal's status, and neither a wait
// nor a loop over is_finished waits on for a child nobody hears of.
TEST(AppProcess, ADetachedAndKilledHolderIsFinished) {
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check);
    QelSmartPtr<Holder> holder(new Holder);
    holder->command_line = text("sleep 60");
    holder->check_exit_code = check;
    ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
    // Kept now, because the holder has no process left to ask about after the detach.
    const pid_t child = holder->process_id();
    EXPECT_FALSE(holder->is_finished());
    holder->detach_and_kill();
    EXPECT_FALSE(holder->has_process());
    // A zombie would still answer signal 0, so a failing call shows that the child was reaped and
    // not merely killed.
    EXPECT_NE(::kill(child, 0), 0) << "the child is reaped";
    EXPECT_TRUE(holder->is_finished());
    EXPECT_EQ(holder->exit_code(), -1);
    // A killed child fails an exit-code check; without one the launch stands.
    EXPECT_EQ(QelSavedError(holder->get_status()).code(), check ? QEL_ERR_FAILED : QEL_OK);
    const auto start = std::chrono::steady_clock::now();
    holder->wait_for_end(20000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // An ended child keeps its own exit code.
  QelSmartPtr<Holder> holder(new Holder);
  holder->command_line = text("sh -c 'exit 4'");
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  ASSERT_TRUE(finish(*holder));
  // Letting go after the end must not replace the recorded code 4 with the -1 of a killed child.
  holder->detach_and_kill();
  EXPECT_TRUE(holder->is_finished());
  EXPECT_EQ(holder->exit_code(), 4);
}

TEST(AppProcess, RelaunchStopsTheEarlierChild) {
  QelSmartPtr<Holder> holder(new Holder);
  holder->command_line = text("sleep 60");
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  const pid_t first = holder->process_id();
  holder->command_line = text("true");
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  // Checked right after the second launch, with no wait: the relaunch itself has to stop and reap
  // the earlier child before it returns.
  EXPECT_NE(::kill(first, 0), 0);
  ASSERT_TRUE(finish(*holder));
  EXPECT_EQ(QelSavedError(holder->get_status()).code(), QEL_OK);
}

TEST(AppProcess, RelaunchKeepsNothingOfTheEarlierRun) {
  QelSmartPtr<Holder> holder(new Holder);
  holder->output_wanted = true;
  holder->check_exit_code = true;
  // The first run leaves output, error text and a failing code, all unlike the second run's. Its
  // output is also longer: if "x" were written over it without clearing, "xong-output" would
  // remain.
  holder->command_line = text("sh -c 'printf long-output; echo long-error >&2; exit 3'");
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  ASSERT_TRUE(finish(*holder));
  ASSERT_EQ(holder->exit_code(), 3);
  ASSERT_EQ(QelSavedError(holder->get_status()).code(), QEL_ERR_FAILED);
  // The pause keeps the new child running long enough for the checks below. The output and
  // exit-code settings are not given again; they stay with the holder from one launch to the next.
  holder->command_line = text("sh -c 'sleep 0.3; printf x'");
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  // While the new child runs, nothing of the earlier one shows.
  EXPECT_FALSE(holder->is_finished());
  // A running child has no exit code to check yet, so the status is that of the launch, which
  // succeeded.
  EXPECT_EQ(QelSavedError(holder->get_status()).code(), QEL_OK);
  EXPECT_EQ(bytes_of(holder->error_bytes), "");
  ASSERT_TRUE(finish(*holder));
  EXPECT_EQ(bytes_of(holder->output_bytes), "x");
  EXPECT_EQ(holder->exit_code(), 0);
  EXPECT_EQ(QelSavedError(holder->get_status()).code(), QEL_OK);
}

TEST(AppProcess, HolderDestroyedWhileItsChildWritesStopsTheChild) {
  // Declared outside the block so that the id outlives the holder.
  pid_t child = -1;
  {
    QelSmartPtr<Holder> holder(new Holder);
    // The sequence is 588,895 bytes long and the test does not poll the holder, so the destructor
    // may meet a child in the middle of writing.
    holder->command_line = text("sh -c 'seq 1 100000; sleep 60'");
    holder->output_wanted = holder->input_wanted = true;
    QelByteStreamIter(&holder->input_bytes).write("in", 2);
    ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
    child = holder->process_id();
    // Output waits in the pipe, unread, when the holder goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The destructor must have reaped the child as well, since a zombie would still be found.
  EXPECT_NE(::kill(child, 0), 0);
}

// A holder without redirections keeps nothing of what its child writes,
// but a child that writes much more than a pipe holds still ends.
TEST(AppProcess, PlainHolderDropsWhatItsChildWrites) {
  QelSmartPtr<QelSingleCounted<QxProcessHolder>> holder(new QelSingleCounted<QxProcessHolder>);
  // Each stream gets 6,888,896 bytes. If either were left undrained, the child would block in its
  // write and never reach its exit.
  holder->command_line = text("sh -c 'seq 1 1000000; seq 1 1000000 >&2; exit 4'");
  ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
  ASSERT_TRUE(finish(*holder));
  EXPECT_EQ(holder->exit_code(), 4);
  // The code 4 is no failure here, because this holder was not asked to check it.
  EXPECT_EQ(QelSavedError(holder->get_status()).code(), QEL_OK);
}

// A child that neither reads its input nor ends on SIGTERM: letting it go
// (the holder destroyed, or launched again) does not wait for it to read,
// it goes with its group after the grace period.
TEST(AppProcess, ChildThatIgnoresItsInputAndSigtermIsLetGoAtOnce) {
  for (const bool relaunch : {false, true}) {
    pid_t child = -1;
    const auto begun = std::chrono::steady_clock::now();
    {
      QelSmartPtr<Holder> holder(new Holder);
      // An ignored signal stays ignored in the programs a shell starts, so the sleep does not
      // react to SIGTERM either and just a signal that cannot be ignored ends the group early.
      holder->command_line = text("sh -c 'trap \"\" TERM; sleep 40'");
      holder->input_wanted = true;
      // The 8 MiB exceed what a pipe takes, so part of the input is still unwritten when the
      // holder is let go.
      const std::string input(8u << 20, 'x');
      QelByteStreamIter(&holder->input_bytes).write(input.data(), input.size());
      ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
      child = holder->process_id();
      // The shell has set its trap before it is let go.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (relaunch) {
        holder->command_line = text("true");
        holder->input_wanted = false;
        ASSERT_EQ(QelSavedError(holder->launch()).code(), QEL_OK);
        ASSERT_TRUE(finish(*holder));
      }
    }
    // Measured after the block, so the time covers the holder's destruction as well as the
    // relaunch. The limit of 20 s leaves room for the grace period but stays well below the 40 s
    // the child would last by itself.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LT(seconds, 20) << relaunch;
    EXPECT_NE(::kill(child, 0), 0) << relaunch;
  }
}

TEST(AppProcess, EnvironmentPatchReadsBackFromItsXml) {
  QelSmartPtr<Holder> written(new Holder);
  written->environment_reset = true;
  written->patched_variables.push_back(text("A=1"));
  // A removal has to keep its trailing "=" through the XML: read back as "B" it would be a patch
  // that does nothing.
  written->patched_variables.push_back(text("B="));
  XmlSerializer out;
  XmlSerializer::Node* root = nullptr;
  ASSERT_EQ(out.begin_element(nullptr, QEL_STR(u"tool"), &root), QEL_OK);
  ASSERT_EQ(written->write_environment(out, root), QEL_OK);
  const std::string xml = xml_test::bytes(out.to_text());
  // The exact text fixes the element names, the order of the patches and the absence of white
  // space between the items.
  EXPECT_NE(xml.find("<patched_variables><item>A=1</item><item>B=</item></patched_variables>"), std::string::npos)
      << xml;
  XmlSerializer in;
  ASSERT_EQ(in.load_text(xml_test::utf8(xml)), QEL_OK);
  XmlSerializer::Node* node = nullptr;
  ASSERT_EQ(in.open_element(nullptr, QEL_STR(u"tool"), &node), QEL_OK);
  // Read into a fresh holder, so the values checked below can come from the XML alone.
  QelSmartPtr<Holder> read(new Holder);
  ASSERT_EQ(read->read_environment(in, node), QEL_OK);
  EXPECT_TRUE(read->environment_reset);
  // Asserted before the first element is dereferenced.
  ASSERT_EQ(read->patched_variables.count(), 2u);
  EXPECT_EQ(utf8(*read->patched_variables.begin()), "A=1");
}

}  // namespace
