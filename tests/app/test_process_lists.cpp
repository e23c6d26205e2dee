// The runner of command lists: slots, failures with and without stopping,
// launch failures, cancellation of a whole group, full pipes, and its two
// users, one command and an XSLT run judged by xsltproc run by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_process_lists.h"
#include "common/command_output.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"

namespace {

// The tests keep std::string throughout and convert with text() and desc() at the calls, so
// comparisons are made on UTF-8 bytes.
std::string text(const QelDescStr& s) { return qx_utf8_bytes(s); }
QelDescStr desc(const std::string& s) { return qx_from_utf8(s); }

// Deletes the folder before making it again, so a log or marker left by an earlier run cannot
// decide a test. Tests need different names, or one would delete the files of another. The path
// stands between single quotes in the shell command and must not contain one.
std::string temp_dir(const char* name) {
  const std::string dir = testing::TempDir() + "/app_" + name;
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Two files that
// are both missing therefore compare equal, which the case with a missing output folder relies on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A user interface that keeps going until its deadline (none: always).
class TimedUi final : public VqUserInterface {
 public:
  // The deadline counts from construction, not from the start of a run, so the object is made
  // right before the call it should cancel. A negative value gives the largest time point, which
  // the clock stays below; 0 cancels at the first question.
  explicit TimedUi(int cancel_after_ms = -1)
      : m_deadline(cancel_after_ms < 0 ? std::chrono::steady_clock::time_point::max()
                                       : std::chrono::steady_clock::now() +
                                             std::chrono::milliseconds(cancel_after_ms)) {}
  // The steady clock does not go back, so once this has answered false it stays false.
  bool keep_going() override { return std::chrono::steady_clock::now() < m_deadline; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void begin_work(int32_t) override {}
  void end_work() override {}

 private:
  std::chrono::steady_clock::time_point m_deadline;
};

// One shell script per command; a list of them.
QxProcessParamsWithReturn sh(const std::string& script, bool check = false, int32_t expected = 0) {
  QxProcessParamsWithReturn p;
  p.name = desc("sh");
  // The command is stated twice: this text is what failure messages quote, and the vector below
  // carries the script as one argument with no quoting to undo. A single quote inside a script
  // would make the two disagree.
  p.command_line = desc("sh -c '" + script + "'");
  p.arguments = {desc("sh"), desc("-c"), desc(script)};
  // With the check on, success means the expected code and not zero: a script ending in "exit 5"
  // with 5 expected is fine, one ending in "exit 4" with 0 expected has failed.
  p.check_exit_code = check;
  p.expected_exit_code = expected;
  return p;
}

QxFixedProcessList list_of(std::vector<QxProcessParamsWithReturn> entries) {
  return QxFixedProcessList(std::move(entries));
}

}  // namespace

TEST(AppFixedProcessList, HandsOutEachEntryOnceAndRecordsIntoTheLastOne) {
  QxFixedProcessList list = list_of({sh("a"), sh("b")});
  try {
    // Results go into the entry handed out last. Before the first next() there is none, so the
    // call has to throw.
    list.set_error({QelSavedError(), 0, QelDescStr()});
    // Without this line a set_error() that quietly returned would let the test pass.
    ADD_FAILURE() << "set_error before next";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(text(QelSavedError(e).get_message()), "in QxFixedProcessList::set_error");
  }
  QxProcessParams p;
  list.next(p);
  EXPECT_EQ(text(p.command_line), "sh -c 'a'");
  // Moves on without a result for the first entry, which therefore keeps its initial return code,
  // checked below as -1.
  list.next(p);
  list.set_error({QelSavedError(QelError(QEL_ERR_FAILED)), 7, desc("out")});
  // The third call finds both entries used up and clears the command left in p from the second. An
  // empty command is the end mark of a list.
  list.next(p);
  EXPECT_TRUE(p.command_line.is_empty());
  EXPECT_TRUE(p.arguments.empty());
  // An exhausted list still writes into the last entry handed out.
  list.set_error({QelSavedError(), 9, desc("again")});
  // Counts entries and not calls: next() was called three times for two entries.
  EXPECT_EQ(list.handed_out(), 2u);
  EXPECT_EQ(list.entries()[0].return_code, -1);
  // The later report replaced the earlier one, so 9 stands where 7 was.
  EXPECT_EQ(list.entries()[1].return_code, 9);
  EXPECT_EQ(text(list.entries()[1].output), "again");
}

TEST(AppProcessLists, EmptyInputsFinishWithoutProcesses) {
  TimedUi ui;
  // With a count of 0 the array pointer may be null, and success is the result even though nothing
  // ran.
  EXPECT_EQ(run_process_lists(nullptr, 0, false, 2, &ui).code(), QEL_OK);
  // A list whose first command is empty is finished at once; no breaker is
  // needed since nothing is waited for.
  QxFixedProcessList empty = list_of({});
  IQxProcessList* lists[] = {&empty};
  EXPECT_EQ(run_process_lists(lists, 1, false, 2, nullptr).code(), QEL_OK);
  // A command to wait for, without a breaker.
  QxFixedProcessList one = list_of({sh("exit 0")});
  IQxProcessList* waiting[] = {&one};
  EXPECT_EQ(run_process_lists(waiting, 1, false, 1, nullptr).code(), QEL_ERR_NO_USER_INTERFACE);
}

TEST(AppProcessLists, NeverMoreThanTwoAtOnceAndTheNextListStartsEarly) {
  // Four lists of one sleeping command each (the first shorter), two
  // slots: the third starts when the first ends, not when both have.
  const std::string dir = temp_dir("slots");
  std::vector<QxFixedProcessList> lists;
  lists.reserve(4);
  // Seconds. Expected course with two slots: list 0 runs from 0 to 0.1, list 1 from 0 to 0.6, list
  // 2 from 0.1 to 0.4 and list 3 from 0.4 to 0.7. A runner working in pairs would start list 2 at
  // 0.6.
  const char* sleeps[] = {"0.1", "0.6", "0.3", "0.3"};
  for (int i = 0; i < 4; ++i) {
    const std::string log = dir + "/log";
    // The commands append to one shared log, in lines such as "s 2 <nanoseconds>" for a start and
    // "e 2 <nanoseconds>" for an end. Opening it with >> keeps the processes from overwriting one
    // another.
    lists.push_back(list_of({sh("echo \"s " + std::to_string(i) + " $(date +%s%N)\" >> " + log + "; sleep " +
                                sleeps[i] + "; echo \"e " + std::to_string(i) + " $(date +%s%N)\" >> " + log)}));
  }
  // Taken after the last push_back, because a growing vector moves its elements and would leave
  // these pointers dangling.
  IQxProcessList* pointers[] = {&lists[0], &lists[1], &lists[2], &lists[3]};
  TimedUi ui;
  ASSERT_EQ(run_process_lists(pointers, 4, false, 2, &ui).code(), QEL_OK);
  std::istringstream in(read_file(dir + "/log"));
  std::vector<std::pair<long long, int>> events;  // time, +1 start / -1 end
  long long start[4] = {}, end[4] = {};
  std::string kind;
  int index;
  long long when;
  while (in >> kind >> index >> when) {
    events.push_back({when, kind == "s" ? 1 : -1});
    (kind == "s" ? start : end)[index] = when;
  }
  // Four starts and four ends. With a line missing, a zero left in start or end would make the
  // comparisons below meaningless, so the test stops here.
  ASSERT_EQ(events.size(), 8u);
  // Pairs sort by time and then by the second member, so at equal times an end (-1) comes before a
  // start (+1) and a handover of a slot does not count as an overlap.
  std::sort(events.begin(), events.end());
  int running = 0, most = 0;
  // Sums the steps and keeps the peak. The expected course gives 1, 2, 1, 2, 1, 2, 1, 0, so the
  // peak is 2.
  for (const auto& e : events) most = std::max(most, running += e.second);
  // Equality checks both sides: 3 would break the limit, 1 would mean that the second slot stayed
  // unused.
  EXPECT_EQ(most, 2);
  EXPECT_LT(start[2], end[1]) << "the third list waited for both of the first two";
  for (auto& list : lists) EXPECT_EQ(list.entries()[0].error.code(), QEL_OK);
}

TEST(AppProcessLists, FailureSkipsTheRestOfItsListOrStopsTheRun) {
  const std::string dir = temp_dir("failure");
  const std::string marker = dir + "/after";
  // Builds a new list for each run, since a list remembers its position and its results. The
  // second command leaves a file behind, which shows whether the list went on after the failure.
  auto failing = [&] { return list_of({sh("echo bad >&2; exit 4", true, 0), sh("touch " + marker)}); };
  auto fine = [] { return list_of({sh("exit 0", true, 0), sh("exit 5", true, 5)}); };
  TimedUi ui;
  {
    QxFixedProcessList a = failing(), b = fine();
    IQxProcessList* lists[] = {&a, &b};
    // Without stopping, a failure is recorded in its own list and the run as a whole still
    // succeeds; callers have to look at the entries to find it.
    EXPECT_EQ(run_process_lists(lists, 2, false, 2, &ui).code(), QEL_OK);
    EXPECT_EQ(a.handed_out(), 1u);
    EXPECT_EQ(access(marker.c_str(), F_OK), -1) << "the failed list went on";
    const auto& failed = a.entries()[0];
    EXPECT_EQ(failed.error.code(), QEL_ERR_FAILED);
    EXPECT_EQ(failed.return_code, 4);
    // The text comes from the error stream, and the line end written by echo is gone.
    EXPECT_EQ(text(failed.output), "bad");
    EXPECT_EQ(text(failed.error.get_message()),
              "Error while launching the following command: sh -c 'echo bad >&2; exit 4'. "
              "Please see below for details.\nbad");
    EXPECT_EQ(b.handed_out(), 2u);
    EXPECT_EQ(b.entries()[1].error.code(), QEL_OK);
    EXPECT_EQ(b.entries()[1].return_code, 5);
  }
  {
    QxFixedProcessList a = failing(), b = fine();
    IQxProcessList* lists[] = {&a, &b};
    // One slot makes the outcome certain: the first list fails before the second gets its turn, so
    // the second hands out nothing. The run returns the error of the failed command itself, with
    // its message.
    const QelSavedError result = run_process_lists(lists, 2, true, 1, &ui);
    EXPECT_EQ(result.code(), QEL_ERR_FAILED);
    EXPECT_NE(text(result.get_message()).find("exit 4"), std::string::npos);
    EXPECT_EQ(b.handed_out(), 0u);
  }
}

TEST(AppProcessLists, ProgramThatCannotStartIsReportedAndOtherListsGoOn) {
  // Two slots: the failed launch ends at once while the other list's
  // second command is started; its report must not be skipped.
  QxProcessParamsWithReturn missing;
  // The arguments stay empty, so the entry is described by its text alone.
  missing.command_line = desc("/nonexistent/bivane-tool --x");
  QxFixedProcessList a = list_of({missing, sh("exit 0")});
  // Has nothing to run. The list after it must still get its turn.
  QxFixedProcessList b = list_of({});
  QxFixedProcessList c = list_of({sh("exit 0")});
  IQxProcessList* lists[] = {&a, &b, &c};
  TimedUi ui;
  EXPECT_EQ(run_process_lists(lists, 3, false, 2, &ui).code(), QEL_OK);
  EXPECT_EQ(a.handed_out(), 1u);
  const auto& entry = a.entries()[0];
  EXPECT_EQ(entry.error.code(), QEL_ERR_FAILED);
  const std::string message = text(entry.error.get_message());
  // rfind() with position 0 can match at the very beginning only, so this tests for a prefix.
  EXPECT_EQ(message.rfind("Error while launching the following command: /nonexistent/bivane-tool --x.", 0), 0u)
      << message;
  // The reason given by the system is kept in the output, where a started program's own messages
  // would be.
  EXPECT_NE(text(entry.output).find("No such file"), std::string::npos) << text(entry.output);
  EXPECT_EQ(c.entries()[0].error.code(), QEL_OK);
}

TEST(AppProcessLists, CancellingStopsEveryGroupAndTellsItsList) {
  const std::string dir = temp_dir("cancel");
  std::vector<QxFixedProcessList> lists;
  lists.reserve(2);
  // Each shell notes its process id and then has two sleeping children, one in the background.
  // Ending the shell alone would leave the sleepers, so the test needs the whole group to go.
  for (int i = 0; i < 2; ++i)
    lists.push_back(list_of({sh("echo $$ > " + dir + "/pid" + std::to_string(i) + "; sleep 30 & sleep 30; wait")}));
  IQxProcessList* pointers[] = {&lists[0], &lists[1]};
  // Long enough for both shells to start and write their ids before the cancellation arrives.
  TimedUi ui(300);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_process_lists(pointers, 2, false, 2, &ui).code(), QEL_ERR_CANCELED);
  // Far below the 30 seconds of the sleeps, so a run that waited for the commands to end by
  // themselves fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  for (int i = 0; i < 2; ++i) {
    const pid_t group = std::atoi(read_file(dir + "/pid" + std::to_string(i)).c_str());
    // A missing or empty file gives 0, and kill() with 0 would ask about the test's own process
    // group.
    ASSERT_GT(group, 0);
    // Signal 0 delivers nothing and just asks whether a target exists; the negative number
    // addresses the group. The call succeeds as long as one member is left.
    EXPECT_NE(::kill(-group, 0), 0) << "group " << group << " still has a process";
    EXPECT_EQ(lists[i].entries()[0].error.code(), QEL_ERR_CANCELED);
    // A cancelled command has no exit code to report, so its entry stays at -1.
    EXPECT_EQ(lists[i].entries()[0].return_code, -1);
  }
}

TEST(AppRunCommand, OutputExitCodeAndFullPipes) {
  TimedUi ui;
  int32_t exit_code = 0;
  QelDescStr output;
  // 1 MiB on each stream: the runner must read both while it waits (the
  // backslash for tr doubled: the command line is split by the Unix rule).
  QelError ran = run_command(desc("sh -c \"head -c 1048576 /dev/zero; head -c 1048576 /dev/zero | tr '\\\\0' x >&2; "
                                  "echo >&2; echo last >&2; exit 3\""),
                             &ui, exit_code, output);
  // A non-zero exit is no error for run_command(): the code goes out through exit_code and the
  // result says that the program was run.
  EXPECT_EQ(ran.code(), QEL_OK);
  EXPECT_EQ(exit_code, 3);
  const std::string err = text(output);
  // The output is the error stream: 1048576 times "x", a line end and "last" make 1048576 + 1 + 4
  // bytes. The last line end is removed, and the zeros from standard output do not appear.
  EXPECT_EQ(err.size(), 1048576u + 5u);
  EXPECT_EQ(err.substr(err.size() - 5), "\nlast");

  // A launch failure: the launch log becomes the output and the result
  // keeps its own message.
  ran = run_command(desc("\"/nonexistent/dir/prog\" a"), &ui, exit_code, output);
  const QelSavedError saved = ran;
  EXPECT_EQ(saved.code(), QEL_ERR_FAILED);
  // Replaces the 3 of the run before, so a launch failure does not leave an old exit code behind.
  EXPECT_EQ(exit_code, -1);
  EXPECT_NE(text(saved.get_message()).find("/nonexistent/dir/prog"), std::string::npos);
}

TEST(AppXslt, CommandSplitsTheTemplateBeforeThePathsGoIn) {
  // A path with a space, a double quote, a semicolon and something shaped like a placeholder. Put
  // in before the template is split, it would fall apart or be replaced again.
  const std::string odd = "/tmp/a b\"c$(x);-d.xml";
  QelDescStr line;
  std::vector<QelDescStr> args;
  qx_build_xslt_command(desc(odd), desc("s.xsl"), desc("-out.html"), QelDescStr(), desc("/opt/bv"), line, args);
  ASSERT_EQ(args.size(), 6u);
  // The null holds the place of the input path, which is compared separately; the loop ends before
  // it.
  const char* expected[] = {"xsltproc", "--nonet", "-o", "-out.html", "s.xsl", nullptr};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(text(args[i]), expected[i]);
  EXPECT_EQ(text(args[5]), odd);
  // This line is for reading. The quote inside the path is not escaped, so splitting the line
  // again would not give the arguments back.
  EXPECT_EQ(text(line), "\"xsltproc\" --nonet -o \"-out.html\" \"s.xsl\" \"" + odd + "\"");

  // A template of the user: its placeholders, "$0" the program folder.
  qx_build_xslt_command(desc("in"), desc("x sl"), desc("out"), desc("\"$0/my xslt\" --in=$(input) $(xsl) $(output)"),
                        desc("/opt/bv"), line, args);
  // The vector held six arguments from the first call, so it is replaced and not extended.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(text(args[0]), "/opt/bv/my xslt");
  EXPECT_EQ(text(args[1]), "--in=in");
  // The placeholder had no quotes in the template, yet the space in the value does not split it.
  EXPECT_EQ(text(args[2]), "x sl");
  EXPECT_EQ(text(args[3]), "out");
}

TEST(AppXslt, DefaultTemplateWritesWhatXsltprocWritesByHand) {
  if (system("command -v xsltproc >/dev/null") != 0) GTEST_SKIP() << "xsltproc not installed";
  const std::string dir = temp_dir("xslt");
  const std::string input = dir + "/in put.xml";
  const std::string sheet = dir + "/sheet.xsl";
  const std::string bad = dir + "/bad.xsl";
  // The temporary stream is destroyed at the end of the statement, which writes out and closes the
  // file before the processor opens it.
  std::ofstream(input) << "<?xml version=\"1.0\"?><r><i>one</i><i>two &amp; three</i></r>\n";
  std::ofstream(sheet) << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><body>"
                          "<xsl:for-each select=\"r/i\"><p><xsl:value-of select=\".\"/></p></xsl:for-each>"
                          "</body></html></xsl:template></xsl:stylesheet>\n";
  std::ofstream(bad) << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                        "<xsl:template match=\"/\"><xsl:value-of select=\"(\"/></xsl:template></xsl:stylesheet>\n";
  TimedUi ui;
  // A value no outcome here expects, so the 0 checked below must have been written by the call.
  int32_t exit_code = -5;
  const std::string ours = dir + "/ours.html";
  EXPECT_EQ(run_xslt_transformation(desc(input), desc(sheet), desc(ours), &ui, exit_code, QelDescStr(), desc(dir))
                .code(),
            QEL_OK);
  EXPECT_EQ(exit_code, 0);
  int status = -1;
  command_output("xsltproc --nonet -o '" + dir + "/hand.html' '" + sheet + "' '" + input + "'", &status);
  // Without a good reference the comparison that follows would say nothing.
  ASSERT_EQ(status, 0);
  command_output("cmp '" + ours + "' '" + dir + "/hand.html'", &status);
  EXPECT_EQ(status, 0);
  // Guards against two equal but useless files, and shows that the ampersand is still escaped in
  // the HTML.
  EXPECT_NE(read_file(ours).find("two &amp; three"), std::string::npos);

  // A failing stylesheet: QEL_ERR_REPORT with what the processor said.
  const QelSavedError failed =
      run_xslt_transformation(desc(input), desc(bad), desc(dir + "/bad.html"), &ui, exit_code, QelDescStr(), desc(dir));
  EXPECT_EQ(failed.code(), QEL_ERR_REPORT);
  EXPECT_NE(exit_code, 0);
  ASSERT_NE(failed.description(), nullptr);
  EXPECT_NE(text(failed.description()->text).find("compil"), std::string::npos) << text(failed.get_message());
}

// The default processor runs inside the program: for each case its exit
// code and the bytes it writes are xsltproc's own.
TEST(AppXslt, EachOutcomeOfTheDefaultProcessorIsXsltprocs) {
  if (system("command -v xsltproc >/dev/null") != 0) GTEST_SKIP() << "xsltproc not installed";
  const std::string dir = temp_dir("xslt_cases");
  const std::string head = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                           "xmlns:str=\"http://exslt.org/strings\" extension-element-prefixes=\"str\">";
  // The second item has its accented letters as UTF-8 bytes, so the cases that write it also
  // compare how text outside ASCII is encoded.
  const std::string good_input = "<?xml version=\"1.0\"?><r a=\"x y z\"><i>one</i><i>t\xc3\xa9l\xc3\xa9</i></r>\n";
  const struct {
    // The numbers in some names tell the reader which exit code is meant. The loop does not use
    // them; it compares with what xsltproc returns on the spot.
    const char* name;
    std::string sheet, input;
    bool in_missing_folder;
    // Cases that set nothing pass the check at the end of the loop, because find() of a
    // default-constructed string matches at position 0.
    std::string must_say = {};
    // The loader's refusal reaches us without xsltproc's "I/O error : "
    // and its line end, and xsltproc adds a warning line of its own.
    bool lines_as_xsltprocs = true;
  } kCases[] = {
      {"text output with EXSLT",
       head + "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:for-each select=\"str:tokenize(r/@a)\">"
              "<xsl:value-of select=\".\"/>;</xsl:for-each><xsl:value-of select=\"r/i[2]\"/></xsl:template>"
              "</xsl:stylesheet>",
       good_input, false},
      {"no document over the network",
       head + "<xsl:template match=\"/\"><o><xsl:value-of select=\"count(document('http://127.0.0.1:9/x.xml'))\"/>"
              "</o></xsl:template></xsl:stylesheet>",
       good_input, false},
      {"input not well-formed (6)", head + "<xsl:template match=\"/\"><o/></xsl:template></xsl:stylesheet>",
       "<r><i></r>", false},
      {"stylesheet not XML (4)", "<xsl:stylesheet", good_input, false},
      {"stylesheet with errors (5)",
       head + "<xsl:template match=\"/\"><xsl:value-of select=\"(\"/></xsl:template></xsl:stylesheet>", good_input,
       false},
      {"terminating message (10), said whole however long",
       head + "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop " + std::string(3000, 'm') +
           "</xsl:message></xsl:template></xsl:stylesheet>",
       good_input, false, "stop " + std::string(3000, 'm')},
      {"no stylesheet imported over the network (5)",
       head + "<xsl:import href=\"http://127.0.0.1:9/x.xsl\"/><xsl:template match=\"/\"><o/></xsl:template>"
              "</xsl:stylesheet>",
       good_input, false, "unable to load http://127.0.0.1:9/x.xsl", false},
      {"failure while running (11)",
       head + "<xsl:template match=\"/\"><o><xsl:apply-templates select=\"1\"/></o></xsl:template>"
              "</xsl:stylesheet>",
       good_input, false},
      {"output folder missing (11)", head + "<xsl:template match=\"/\"><o/></xsl:template></xsl:stylesheet>",
       good_input, true},
  };
  TimedUi ui;
  for (const auto& c : kCases) {
    // A case that writes no output must not find the files of the case before. The asterisk stands
    // outside the quotes so that the shell expands it.
    std::system(("rm -rf '" + dir + "'/* && rm -f '" + dir + "/ours' '" + dir + "/hand'").c_str());
    std::ofstream(dir + "/sheet.xsl") << c.sheet;
    std::ofstream(dir + "/in.xml") << c.input;
    // The folder "missing" is not created, so both processors fail when they open their output.
    const std::string folder = c.in_missing_folder ? dir + "/missing/" : dir + "/";
    int32_t ours = -5;
    const QelSavedError result =
        run_xslt_transformation(desc(dir + "/in.xml"), desc(dir + "/sheet.xsl"), desc(folder + "ours"), &ui, ours,
                                QelDescStr(), desc(dir));
    int hand = -1;
    const std::string said = command_output("xsltproc --nonet -o '" + folder + "hand' '" + dir + "/sheet.xsl' '" +
                                                dir + "/in.xml' 2>&1",
                                            &hand);
    EXPECT_EQ(ours, hand) << c.name << ": " << said;
    // The failures share one error code; which one it was is told by the exit code alone.
    EXPECT_EQ(result.code(), hand == 0 ? QEL_OK : QEL_ERR_REPORT) << c.name;
    // Also holds where neither wrote a file, since both then read as empty.
    EXPECT_EQ(read_file(folder + "ours"), read_file(folder + "hand")) << c.name;
    if (hand != 0) {
      // The error holds the processor's diagnostics: each of its lines is
      // one xsltproc writes (which puts the domain, "XPath error : ", before
      // some).
      ASSERT_NE(result.description(), nullptr) << c.name;
      std::istringstream lines(text(result.description()->text));
      int count = 0;
      // The count goes up in the loop header, so lines passed over by the continue below are
      // counted too.
      for (std::string line; std::getline(lines, line); ++count) {
        if (!c.lines_as_xsltprocs) continue;
        EXPECT_NE(said.find(line), std::string::npos) << c.name << ": " << line << " / " << said;
      }
      // Without this an empty diagnostic would pass, because the loop would have had nothing to
      // compare.
      EXPECT_GT(count, 0) << c.name;
      EXPECT_NE(text(result.description()->text).find(c.must_say), std::string::npos) << c.name;
    }
  }
}

// --nonet holds for real: with a server listening on the loopback, neither
// document() nor an import reaches it.
TEST(AppXslt, TheDefaultProcessorNeverGoesOnTheNetwork) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, which lets the system choose a free one; getsockname() below
  // reads back which one it took, and the URL is built from that.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
  std::thread server([&] {
    while (!stop.load()) {
      pollfd ready = {listener, POLLIN, 0};
      // Waits 20 ms at most, so the thread soon looks at the stop flag again. A plain accept()
      // would block for good when, as expected, nobody connects.
      if (poll(&ready, 1, 20) > 0) {
        const int peer = accept(listener, nullptr, nullptr);
        if (peer >= 0) {
          ++connections;
          // Closed without an answer: being reached is what counts, and a client is not left
          // waiting for a reply.
          close(peer);
        }
      }
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  const std::string dir = temp_dir("xslt_nonet");
  const std::string head = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";
  std::ofstream(dir + "/in.xml") << "<r/>";
  const struct {
    std::string sheet;
    // A refused document() gives an empty set, so the count is 0 and the run succeeds with 0. A
    // refused import spoils the stylesheet itself, which is status 5.
    int32_t status;
  } kCases[] = {
      {head + "<xsl:template match=\"/\"><o><xsl:value-of select=\"count(document('" + url +
           ".xml'))\"/></o></xsl:template></xsl:stylesheet>",
       0},
      {head + "<xsl:import href=\"" + url + ".xsl\"/><xsl:template match=\"/\"><o/></xsl:template></xsl:stylesheet>",
       5},
  };
  TimedUi ui;
  for (const auto& c : kCases) {
    std::ofstream(dir + "/sheet.xsl") << c.sheet;
    int32_t status = -5;
    const QelSavedError result = run_xslt_transformation(desc(dir + "/in.xml"), desc(dir + "/sheet.xsl"),
                                                         desc(dir + "/out"), &ui, status, QelDescStr(), desc(dir));
    // EXPECT and not ASSERT: returning from here while the thread is still joinable would
    // terminate the whole test program.
    EXPECT_EQ(status, c.status) << c.sheet << " " << text(result.get_message());
  }
  stop = true;
  // The listener is closed after the join, because the thread polls that descriptor until it ends.
  server.join();
  close(listener);
  EXPECT_EQ(connections.load(), 0);
}
