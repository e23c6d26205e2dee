// The converter chain over real processes: two chained converters judged by
// cmp against the same pipeline run by hand, a checked failure, a success
// without output, an odd source name reaching the program as one argument,
// and a source prepared once per context.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_filters.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_source_description.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_console.h"
#include "test_doc_types.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace {

QelDescStr desc(const std::string& s) { return qx_from_utf8(s); }
std::string text(const QelDescStr& s) { return qx_utf8_bytes(s); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ChainFixture : testing::Test {
  void SetUp() override {
    register_local_file_system_plugin();
    dir = testing::TempDir() + "/chain_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    // A temporary folder ending in a slash gives "/tmp//chain_X", which is cut down to
    // "/tmp/chain_X". Tests compare paths as plain strings with recorded arguments and messages,
    // so there must be one spelling. The loop also reduces longer runs of slashes.
    for (size_t at; (at = dir.find("//")) != std::string::npos;) dir.erase(at, 1);
    // Leftovers of an earlier run go first. Several tests take the absence of a marker file as
    // proof that no converter ran.
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    shared = QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions>(new SQxBivaneSharedDocumentsOptions);
  }

  // A converter running a shell script with "$(input) $(output)".
  QxBivaneUserFilterOptions* add(const std::string& name, const std::string& script, const std::string& pattern,
                                 bool check = false) {
    const std::string path = dir + "/" + name + ".sh";
    // The stream is a temporary and closes with this statement. The script must be complete and no
    // longer open for writing when it is made executable and started.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
    QelSerializableSmartPtr<QxBivaneUserFilterOptions> c(new QxBivaneUserFilterOptions);
    c->name = desc(name);
    c->application = desc(path);
    c->arguments = desc("$(input) $(output)");
    c->pattern = desc(pattern);
    c->check_exit_code = check;
    // The first argument chooses how the output is named: true takes the extension that follows,
    // false the script in the last argument, as the test of failing names does.
    c->set_output_naming(true, desc(".txt"), QelDescStr());
    // The index counter() lies one past the last entry, so the converter is appended and the list
    // keeps the order of the add() calls.
    shared->filters.loading->set_member_by_number(shared->filters.loading->counter(), c.get());
    // The plain pointer lets a test change the options afterwards. The local smart pointer ends
    // here, so the pointer is good only while the loading list holds the entry; replacing shared
    // ends that.
    return c.get();
  }

  // One source of a local file.
  struct Source {
    QelSerializableSmartPtr<SSourceDescription> description{new SSourceDescription};
    // Declared after the description, the record is destroyed before it and never outlives what it
    // refers to.
    SSourceCachedInformation record;
  };
  void set_source(Source& s, const std::string& path) {
    s.description->set_url(make_local_url(desc(path), false).get());
    s.record.description = s.description.get();
  }

  QelSavedError prepare(Source& s, const SQxPreparationContext& context = {}) {
    // The proxy presents one record as a list of sources, so the single-source tests go through
    // the same prepare_sources() as the test with four.
    SSingleSourceCachePointerProxy one(&s.record);
    return prepare_sources(&app, *shared, one, &ui, context);
  }

  std::string converted_path(Source& s) {
    // An empty string means that no converted file exists, which tests must tell from a file that
    // can't be read.
    if (!s.record.converted_url) return std::string();
    CQELFileName path;
    s.record.converted_url->get_path(path);
    return text(path.get_path());
  }

  std::string dir;
  QxHeadlessApp app;
  VqNoUserInterface ui;
  QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions> shared;
};

}  // namespace

TEST_F(ChainFixture, TwoConvertersChainLikeThePipelineByHand) {
  add("latin1", "iconv -f ISO-8859-1 -t UTF-8 \"$1\" > \"$2\"", "*.txt");
  add("upper", "tr a-z A-Z < \"$1\" > \"$2\"", "*.txt");
  // Its pattern does not fit the source. If it were applied all the same, it would leave no output
  // and the chain would not end with the expected file.
  add("never", "exit 9", "*.none");
  const std::string input = dir + "/caf\xc3\xa9.txt";
  // The bytes are Latin-1: \xe9 becomes \xc3\xa9 through the first converter. The file name is
  // UTF-8 and must reach the program unchanged.
  std::ofstream(input, std::ios::binary) << "caf\xe9 au lait\nl\xe0-bas\n";
  Source s;
  set_source(s, input);
  // The message operand runs only when the check fails, so a good run prepares the source once, as
  // the counter below confirms.
  ASSERT_EQ(prepare(s).code(), QEL_OK) << text(prepare(s).get_message());
  EXPECT_EQ(s.record.conversion_result.code(), QEL_OK) << text(s.record.conversion_result.get_message());
  const std::string ours = converted_path(s);
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(s.record.get_effective_url(), s.record.converted_url.get());
  int status = -1;
  command_output("iconv -f ISO-8859-1 -t UTF-8 '" + input + "' | tr a-z A-Z > '" + dir + "/hand.txt'", &status);
  ASSERT_EQ(status, 0);
  command_output("cmp '" + ours + "' '" + dir + "/hand.txt'", &status);
  EXPECT_EQ(status, 0) << read_file(ours);
  EXPECT_EQ(s.record.prepared, 1u);

  // Prepared once per context: a second run starts no process.
  const std::string marker = dir + "/ran";
  // The new converter fits the source too and would leave its marker if it ran. The record is
  // already prepared for the same context, so the second call must return without looking at the
  // changed list.
  add("mark", "touch '" + marker + "'; cp \"$1\" \"$2\"", "*.txt");
  ASSERT_EQ(prepare(s).code(), QEL_OK);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(ChainFixture, FailuresStayWithTheirSource) {
  add("fails", "echo broken >&2; exit 3", "*.bad", true);
  add("silent", "exit 0", "*.quiet", true);
  Source bad, quiet, plain;
  std::ofstream(dir + "/a.bad") << "x";
  std::ofstream(dir + "/b.quiet") << "y";
  std::ofstream(dir + "/c.other") << "z";
  set_source(bad, dir + "/a.bad");
  set_source(quiet, dir + "/b.quiet");
  set_source(plain, dir + "/c.other");
  SSourceCachedInformation* all[] = {&bad.record, &quiet.record, &plain.record};
  for (SSourceCachedInformation* r : all) {
    SSingleSourceCachePointerProxy one(r);
    // A failing converter does not fail the call: the result is QEL_OK for all three, and each
    // error is kept in its own record's conversion_result.
    ASSERT_EQ(prepare_sources(&app, *shared, one, &ui, {}).code(), QEL_OK);
  }
  // A checked exit code that differs: no converted file, the command line
  // in the message, the output deleted.
  EXPECT_FALSE(bad.record.converted_url);
  EXPECT_EQ(bad.record.conversion_result.code(), QEL_ERR_FAILED);
  const std::string message = text(bad.record.conversion_result.get_message());
  // rfind() with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(message.rfind("Error while applying converter: ", 0), 0u) << message;
  EXPECT_NE(message.find("Command line was: \"" + dir + "/fails.sh\" \"" + dir + "/a.bad\""), std::string::npos)
      << message;
  // The word comes from the script's error stream, so what the converter prints there must end up
  // in the message.
  EXPECT_NE(message.find("broken"), std::string::npos) << message;
  // Success without output.
  EXPECT_FALSE(quiet.record.converted_url);
  EXPECT_NE(text(quiet.record.conversion_result.get_message()).find(
                "silent failed to produce expected output, though it reports normal execution."),
            std::string::npos)
      << text(quiet.record.conversion_result.get_message());
  // No converter applies: the source's own URL.
  EXPECT_EQ(plain.record.conversion_result.code(), QEL_OK);
  EXPECT_EQ(plain.record.get_effective_url(), plain.record.description_url());
  // Opening the failed source gives its error.
  EXPECT_EQ(prepare_source(bad.record, &app, &ui, *shared, {}).code(),
            QEL_ERR_FAILED);
}

TEST_F(ChainFixture, OddSourceNamesReachTheProgramAsOneArgument) {
  const std::string log = dir + "/args";
  // Each argument is printed in its own brackets, so a name split at its space or changed by a
  // shell would give more or other brackets than the two expected.
  add("record", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + log + "'; cp \"$1\" \"$2\"", "*.txt");
  // A name that holds a placeholder's text is not filled again.
  for (const std::string name : {"-a b\"c$(touch x);d.txt", "-$(output)$(nake-input)x.txt"}) {
    const std::string input = dir + "/" + name;
    std::ofstream(input) << "content\n";
    Source s;
    set_source(s, input);
    ASSERT_EQ(prepare(s).code(), QEL_OK) << name;
    EXPECT_EQ(s.record.conversion_result.code(), QEL_OK) << text(s.record.conversion_result.get_message());
    const std::string recorded = read_file(log);
    const std::string output = converted_path(s);
    // The comparison covers number, order and content of the arguments. For the second name,
    // filling placeholders again inside the inserted path would replace its "$(output)" and change
    // the first bracket.
    EXPECT_EQ(recorded, "[" + input + "][" + output + "]");
    EXPECT_EQ(read_file(output), "content\n");
  }
}

TEST_F(ChainFixture, AConverterFillingBothStreamsEndsNormally) {
  // Each stream gets 1 MiB, far more than a pipe holds (usually 64 KiB on Linux), and the output
  // stream is filled first. A runner that waited for the exit before reading, or emptied one
  // stream after the other, would block the script for good.
  add("chatty", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; cp \"$1\" \"$2\"", "*.txt", true);
  std::ofstream(dir + "/a.txt") << "quiet content";
  Source s;
  set_source(s, dir + "/a.txt");
  ASSERT_EQ(prepare(s).code(), QEL_OK);
  EXPECT_EQ(s.record.conversion_result.code(), QEL_OK) << text(s.record.conversion_result.get_message());
  EXPECT_EQ(read_file(converted_path(s)), "quiet content");
}

TEST_F(ChainFixture, AFolderOutputIsListedIntoTheCache) {
  QxBivaneUserFilterOptions* c = add("unpack", "mkdir -p \"$2\" && cp \"$1\" \"$2/inner.txt\"", "*.pack");
  c->output_is_folder = true;
  // The extension is empty here, yet the output name is expected to end in ".dir", so that ending
  // comes from the folder setting and not from the options.
  c->set_output_naming(true, QelDescStr(), QelDescStr());
  std::ofstream(dir + "/a.pack") << "packed";
  Source s;
  set_source(s, dir + "/a.pack");
  ASSERT_EQ(prepare(s).code(), QEL_OK);
  ASSERT_EQ(s.record.conversion_result.code(), QEL_OK) << text(s.record.conversion_result.get_message());
  const std::string output = converted_path(s);
  ASSERT_EQ(output.substr(output.size() - 4), ".dir");
  EXPECT_EQ(read_file(output + "/inner.txt"), "packed");
  // The listing ran when the converter ended: the cache knows the entry.
  SQxFileMetaData metadata;
  EXPECT_EQ(FileSystemDataCollector::get_instance()
                ->cache()
                .get_entry(s.record.converted_url.get(), desc("inner.txt"), metadata)
                .code(),
            QEL_OK);
  // The cache's record keeps the output too: once the source and the cache
  // let it go (the listing job lets go of it when it has ended), it goes.
  s.record.release_all();
  FileSystemDataCollector::get_instance()->cache().clear();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The listing job may still hold the folder for a moment, so its removal is polled for. The
  // limit of 60 seconds only bounds a failing run; a good one leaves as soon as the folder is
  // gone.
  while (std::filesystem::exists(output) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(output));
}

namespace {

// Keeps going until its deadline.
class DeadlineUi final : public VqUserInterface {
 public:
  // The time runs from construction, so the object should be created right before the call it is
  // meant to cancel. The steady clock keeps a change of the system time from moving the deadline.
  explicit DeadlineUi(int ms) : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
  bool keep_going() override { return std::chrono::steady_clock::now() < m_end; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void begin_work(int32_t) override {}
  void end_work() override {}

 private:
  std::chrono::steady_clock::time_point m_end;
};

}  // namespace

TEST_F(ChainFixture, FourSourcesRunTwoAtATimeAndCancellingStopsThem) {
  const std::string log = dir + "/times";
  // Each run appends a start and an end line with a time in nanoseconds. The 0.3 seconds between
  // them are long enough for parallel runs to overlap visibly.
  add("slow",
      "echo \"s $(date +%s%N)\" >> '" + log + "'; sleep 0.3; echo \"e $(date +%s%N)\" >> '" + log +
          "'; cp \"$1\" \"$2\"",
      "*.slow");
  Source sources[4];
  for (int i = 0; i < 4; ++i) {
    const std::string path = dir + "/" + std::to_string(i) + ".slow";
    std::ofstream(path) << i;
    set_source(sources[i], path);
  }
  // The proxy over the four records: a small array of their own.
  SSourceCachedInformation array[4];
  // The records only refer to the descriptions in sources, which therefore has to stay alive as
  // long as the array is used.
  for (int i = 0; i < 4; ++i) array[i].description = sources[i].description.get();
  SSourcesCache::PointersProxy proxy;
  proxy.set_array(array, 4);
  ASSERT_EQ(prepare_sources(&app, *shared, proxy, &ui, {}).code(), QEL_OK);
  std::ifstream in(log);
  std::vector<std::pair<long long, int>> events;
  std::string kind;
  long long when;
  while (in >> kind >> when) events.push_back({when, kind == "s" ? 1 : -1});
  // Four converters with a start and an end each make eight events; fewer would mean that one
  // never ran or did not finish.
  ASSERT_EQ(events.size(), 8u);
  // Pairs sort by time and then by the second value, so at equal times an end (-1) comes before a
  // start (1) and does not count as an overlap.
  std::sort(events.begin(), events.end());
  int running = 0, most = 0;
  // The running sum is the number of converters active at that time. The order s s e s e s e e
  // gives 1 2 1 2 1 2 1 0, so the peak is 2.
  for (const auto& e : events) most = std::max(most, running += e.second);
  // Exact equality checks both directions: 1 would mean no parallel work, 3 or 4 that the limit is
  // not kept.
  EXPECT_EQ(most, 2);
  for (const auto& record : array) EXPECT_TRUE(record.converted_url);

  // Cancelled while the converters sleep: 1004, and each source has no
  // converted file.
  add("sleeper", "echo $$ >> '" + dir + "/pids'; sleep 30; cp \"$1\" \"$2\"", "*.sleep");
  SSourceCachedInformation sleeping[2];
  Source inputs[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir + "/" + std::to_string(i) + ".sleep";
    std::ofstream(path) << i;
    set_source(inputs[i], path);
    sleeping[i].description = inputs[i].description.get();
  }
  SSourcesCache::PointersProxy two;
  two.set_array(sleeping, 2);
  DeadlineUi cancelling(300);
  EXPECT_EQ(prepare_sources(&app, *shared, two, &cancelling, {}).code(), QEL_ERR_CANCELED);
  std::ifstream pids(dir + "/pids");
  int count = 0;
  // Signal 0 delivers nothing and only asks whether the target exists; the negative id addresses
  // the process group. This covers the sleep started by the script as well as the shell itself.
  for (pid_t pid; pids >> pid; ++count) EXPECT_NE(::kill(-pid, 0), 0) << "group " << pid << " survived";
  // Without this count the loop could pass with no ids at all. It proves that both converters had
  // started when the cancellation came.
  EXPECT_EQ(count, 2);
  for (const auto& record : sleeping) EXPECT_FALSE(record.converted_url);
}

TEST_F(ChainFixture, ACancelledPreparationLeavesTheSourceToPrepareAgain) {
  // The file "quick" is a switch: while it exists the script copies at once, without it the script
  // sleeps past any deadline used here. The same converter can so succeed, be cancelled and
  // succeed again.
  QxBivaneUserFilterOptions* c = add("slowcopy", "[ -e '" + dir + "/quick' ] || sleep 30; cp \"$1\" \"$2\"", "*.txt");
  // The second preparation treats the source as a sub-document; this lets the converter take part
  // there too, so that there is something to cancel.
  c->may_apply_if_as_sub_doc = true;
  std::ofstream(dir + "/a.txt") << "a";
  Source s;
  set_source(s, dir + "/a.txt");
  std::ofstream(dir + "/quick");
  ASSERT_EQ(prepare(s).code(), QEL_OK);
  ASSERT_TRUE(s.record.converted_url);
  std::remove((dir + "/quick").c_str());

  // Cancelled while preparing for another context: the source's error is
  // the converter's, which carries the cancellation.
  DeadlineUi cancelling(200);
  SSingleSourceCachePointerProxy one(&s.record);
  SQxPreparationContext as_child;
  // The changed flag makes this another context. With the first one the record would count as
  // prepared, and no converter would start.
  as_child.as_sub_document = true;
  // The call and the record report differently: the call returns the cancellation, the record a
  // failed conversion whose message names the cancellation as its cause.
  EXPECT_EQ(prepare_sources(&app, *shared, one, &cancelling, as_child).code(), QEL_ERR_CANCELED);
  // The file converted for the first context is gone as well; a cancelled run does not leave the
  // older result behind.
  EXPECT_FALSE(s.record.converted_url);
  EXPECT_EQ(s.record.conversion_result.code(), QEL_ERR_FAILED);
  const std::string message = text(s.record.conversion_result.get_message());
  EXPECT_EQ(message.rfind("Error while applying converter: ", 0), 0u) << message;
  EXPECT_NE(message.find("Operation canceled by the user"), std::string::npos) << message;

  // The first context is not taken as still prepared: it converts again.
  std::ofstream(dir + "/quick");
  // If the record still claimed to be prepared for the first context, this call would return at
  // once and the converted URL would stay empty.
  ASSERT_EQ(prepare(s).code(), QEL_OK);
  EXPECT_EQ(s.record.conversion_result.code(), QEL_OK) << text(s.record.conversion_result.get_message());
  EXPECT_TRUE(s.record.converted_url);
}

namespace {

// Keeps going and records what is logged.
class RecordingUi final : public VqUserInterface {
 public:
  bool keep_going() override { return true; }
  void log_text(int32_t, const wxString& message, const wxString& context, const wxDateTime&) override {
    // Context and message are joined by " | ", so one string check below covers both the filter's
    // name and the start of its message.
    entries.push_back(context.utf8_string() + " | " + message.utf8_string());
  }
  void begin_work(int32_t) override {}
  void end_work() override {}
  std::vector<std::string> entries;
};

}  // namespace

TEST_F(ChainFixture, AnOutputNameThatFailsIsLoggedAndEndsTheChain) {
  // The output name is computed by a script in this test, so the application needs a script
  // runtime. It is taken down at the end, after the last evaluation.
  app.script_runtime = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(app.script_runtime, nullptr);
  const std::string marker = dir + "/ran";
  QxBivaneUserFilterOptions* c = add("namer", "touch '" + marker + "'; cp \"$1\" \"$2\"", "*.txt");
  std::ofstream(dir + "/a.txt") << "a";
  const struct {
    const char* script;
    const char* logged;
  } cases[] = {
      {"return 42", "Invalid output URL, empty or not local"},
      {"throw 'no name for ' + undecorated_filename", "no name for "},
  };
  for (const auto& k : cases) {
    // With false the name comes from the script. The first one returns a number, which is no local
    // URL; the second throws, and its text must reach the log.
    c->set_output_naming(false, QelDescStr(), desc(k.script));
    Source s;
    set_source(s, dir + "/a.txt");
    RecordingUi recording;
    SSingleSourceCachePointerProxy one(&s.record);
    // A name that can't be found is logged and not returned: the call still gives QEL_OK, and the
    // source is used unconverted.
    ASSERT_EQ(prepare_sources(&app, *shared, one, &recording, {}).code(), QEL_OK) << k.script;
    // Exactly one entry is asserted because the next line indexes the list, and because one failed
    // name should not be logged twice.
    ASSERT_EQ(recording.entries.size(), 1u) << k.script;
    const std::string& entry = recording.entries[0];
    EXPECT_EQ(entry.rfind("Evaluating filter 'namer' output file name: | ", 0), 0u) << entry;
    EXPECT_NE(entry.find(k.logged), std::string::npos) << entry;
    // No process ran and the source stays itself.
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << k.script;
    EXPECT_FALSE(s.record.converted_url);
    EXPECT_EQ(s.record.get_effective_url(), s.record.description_url());
  }
  qel_destroy_thread_interpreter();
}

TEST_F(ChainFixture, APreparationCarriesOverToATypeNoConverterTellsApart) {
  const std::string input = dir + "/a.src";
  std::ofstream(input) << "text\n";
  SQxPreparationContext untyped;
  SQxPreparationContext texts;
  texts.type = &doc_test::text_type();
  SQxPreparationContext child = texts;
  // Copied from texts, so it differs from it in this flag alone and the last row tests nothing
  // else.
  child.as_sub_document = true;
  struct Case {
    const char* name;
    std::function<void(QxBivaneUserFilterOptions&)> set;
    // The context to carry the preparation over to; every row prepares with the untyped context
    // first.
    const SQxPreparationContext* to;
    bool carried;
  } cases[] = {
      {"by pattern", [](QxBivaneUserFilterOptions&) {}, &texts, true},
      {"for the same type",
       [](QxBivaneUserFilterOptions& c) { c.output_document_type = doc_test::text_type().options_entry(); }, &texts,
       true},
      {"for another type",
       [](QxBivaneUserFilterOptions& c) { c.output_document_type = doc_test::binary_type().options_entry(); },
       &texts, false},
      {"by script", [](QxBivaneUserFilterOptions& c) { c.include_pattern = false; }, &texts, false},
      {"a script without program",
       [](QxBivaneUserFilterOptions& c) {
         // The script would decide whether the converter applies, but there is no program to run.
         // Such an entry can't change the result for any type, so it does not stand in the way.
         c.include_pattern = false;
         c.application = QelDescStr();
       },
       &texts, true},
      {"another sub-document flag", [](QxBivaneUserFilterOptions&) {}, &child, false},
  };
  for (const Case& c : cases) {
    // Fresh options for each row, or the converters of the rows before would take part in this
    // one.
    shared = QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions>(new SQxBivaneSharedDocumentsOptions);
    c.set(*add("copy", "cp \"$1\" \"$2\"", "*.src"));
    Source s;
    set_source(s, input);
    ASSERT_EQ(prepare(s, untyped).code(), QEL_OK) << c.name;
    // Holding a reference keeps the old URL object alive, so its address can't be given to a new
    // one. Only then does comparing the pointers below tell a kept file from one converted again.
    const QxUrlPtr converted = s.record.converted_url;
    SSingleSourceCachePointerProxy one(&s.record);
    qx_carry_preparation_over(*shared, one, untyped, *c.to);
    // The key records which context the record counts as prepared for. Carrying over means
    // rewriting it to the new context, and where a converter could tell the two apart it must not
    // match.
    EXPECT_EQ(s.record.preparation_key == c.to->key(), c.carried) << c.name;
    // Carried over, the next preparation for the type keeps the converted
    // file; otherwise it converts again.
    ASSERT_EQ(prepare(s, *c.to).code(), QEL_OK) << c.name;
    // Not every row need have a converted file after the untyped preparation; without one there is
    // no pointer to compare.
    if (converted) {
      EXPECT_EQ(s.record.converted_url.get() == converted.get(), c.carried) << c.name;
    }
  }
}

// A stream its caller keeps stays open through the preparation only while
// it still reads what the preparation leaves to read: the source itself,
// not a converter's output. Any other stream is closed, and a copy of the
// record does not keep its stream.
TEST_F(ChainFixture, AKeptStreamStaysOpenOnlyOverTheSourceItself) {
  std::ofstream(dir + "/a.src") << "source\n";
  std::ofstream(dir + "/a.txt") << "text\n";
  // The .txt source fits no converter and stays itself, so only the keep flag decides between its
  // two rows. The .src source is converted, and its stream must close in spite of the flag, since
  // later reads go to the converter's output.
  const struct {
    const char* name;
    bool keep;
    bool converted;
    bool open_after;
  } cases[] = {
      {"a.txt", true, false, true},
      {"a.txt", false, false, false},
      {"a.src", true, true, false},
  };
  for (const auto& row : cases) {
    shared = QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions>(new SQxBivaneSharedDocumentsOptions);
    add("copy", "cp \"$1\" \"$2\"", "*.src");
    Source s;
    set_source(s, dir + "/" + row.name);
    // The stream is opened ahead of the preparation, which so finds one already in the record.
    ASSERT_EQ(s.record.open_stream(s.description->url.get(), &ui, nullptr, SSourceCachedInformation::kReadMode).code(),
              QEL_OK);
    // This second reference keeps the object alive after the record drops its own, so an equal
    // pointer below really means the same stream.
    const QelSmartPtr<IQxDCFileStream> opened = s.record.stream;
    s.record.keep_stream = row.keep;
    ASSERT_EQ(prepare(s).code(), QEL_OK) << row.name;
    EXPECT_EQ(static_cast<bool>(s.record.converted_url), row.converted) << row.name;
    // The record must still hold the very stream opened above; one closed and opened again would
    // be another object. The added test of opened keeps two null pointers from counting as equal.
    EXPECT_EQ(s.record.stream.get() == opened.get() && opened, row.open_after) << row.name;
    SSourceCachedInformation copy;
    // The flag is a promise of the caller to one record. If the assignment took it along, the copy
    // would also claim to keep a stream open.
    copy = s.record;
    EXPECT_FALSE(copy.keep_stream);
  }
}
