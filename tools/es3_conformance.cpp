// es3_conformance: runs the ES3-era conformance tests in one process, each
// in a fresh interpreter with an instruction budget, and checks the outcome
// against a list of expected failures.
//   es3_conformance SUITE_DIR EXPECTED_FAILURES [--budget N] [--verbose] [PATH_PART...]
// SUITE_DIR holds harness/ and test/. Each line of EXPECTED_FAILURES is a
// test path relative to test/, a blank and the reason; "#" starts a comment.
// The run fails (exit code 1) on a failure that is not listed and on a listed
// test that passes; it prints "N passed, M failed". With path parts only the
// tests whose path contains one of them run (and the list is not checked
// for tests that did not run).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_evaluator.h"
#include "script/qel_script_compiler.h"
#include "script/qel_script_console.h"
#include "script/qel_script_errors.h"

namespace {

namespace fs = std::filesystem;

std::string utf8(const QelDescStr& text) {
  if (text.is_empty()) return std::string();
  return std::string(text.to_wx_string().utf8_str());
}

// Binary mode hands the bytes on unchanged, line ends included, so a test about line terminators
// compiles what is on disk. An empty file counts as read; false leads the callers to report the
// file or stop.
bool read_file(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Stops the run after a number of instructions.
class Budget final : public VqUserInterface {
 public:
  // The budget counts calls of keep_going(), the hook through which the interpreter asks whether
  // to continue.
  explicit Budget(int64_t budget) : m_left(budget) {}
  // Decrements before it compares, so a budget of 3 answers true, true, false and stays false
  // afterwards. A budget of 0, which is also what atoll makes of a word that is no number, stops
  // at the first call.
  bool keep_going() override { return --m_left > 0; }
  void begin_work(int32_t) override {}
  void end_work() override {}
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  bool exhausted() const { return m_left <= 0; }

 private:
  int64_t m_left;
};

// The void pointer must be cast back to Budget, the type it was registered with, and only then
// converted to its base; a direct cast to VqUserInterface would not be guaranteed to give the
// right address.
VqUserInterface* provide_budget(void* data) { return static_cast<Budget*>(data); }

// The defaults describe an ordinary test: harness in front, and expected to run to its end without
// an exception.
struct TestMeta {
  bool raw = false;
  bool compare_array = false;
  std::string negative_phase;  // "parse", "runtime" or empty
  std::string negative_type;
};

// Scans the front matter line by line instead of parsing YAML: a top-level key must start in
// column 0, and flags and includes are looked for on the key's own line. A source without both
// markers in order gets the defaults.
TestMeta read_meta(const std::string& source) {
  TestMeta meta;
  const size_t begin = source.find("/*---"), end = source.find("---*/");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return meta;
  // The opening marker stays in the text; its line is not indented and matches no key, so it has
  // no effect.
  const std::string yaml = source.substr(begin, end - begin);
  size_t at = 0;
  bool in_negative = false;
  while (at < yaml.size()) {
    size_t eol = yaml.find('\n', at);
    // A last line without a newline ends at the text's end; the position then moves one past it
    // and the loop stops.
    if (eol == std::string::npos) eol = yaml.size();
    std::string line = yaml.substr(at, eol - at);
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    // Each line that is not indented, an empty one too, decides anew whether a negative block is
    // open. After "negative:", the lines "  phase: runtime" and "  type: TypeError" belong to it,
    // and a following "flags:" line closes it.
    if (!indented) in_negative = line.rfind("negative:", 0) == 0;
    if (line.rfind("flags:", 0) == 0 && line.find("raw") != std::string::npos) meta.raw = true;
    if (line.rfind("includes:", 0) == 0 && line.find("compareArray.js") != std::string::npos)
      meta.compare_array = true;
    if (in_negative && indented) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      // Splits at the first colon and trims, so "  type: TypeError " gives the key "type" and the
      // value "TypeError". A blank value ends up empty, since npos + 1 wraps to 0 in the last
      // erase.
      std::string key = line.substr(0, colon), value = line.substr(colon + 1);
      key.erase(0, key.find_first_not_of(" \t"));
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      if (key == "phase") meta.negative_phase = value;
      if (key == "type") meta.negative_type = value;
    }
  }
  return meta;
}

// Without a newline find gives npos and the whole text is returned.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Reserved words are never names in this language, "throws" included: the
// harness's assert.throws is reached as assert['throws'], in the harness and
// in the tests that call it.
std::string reach_throws(std::string text) {
  // The replacement does not contain the searched text, so resuming one character further on
  // cannot match it again; the same step moves past occurrences that are left alone.
  static const std::string from = "assert.throws", to = "assert['throws']";
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
    // Only a call or an assignment: not the words inside a message.
    const size_t next = text.find_first_not_of(" \t", at + from.size());
    // Blanks before the sign are allowed: "assert.throws (f)" is rewritten, while "assert.throws
    // must" in a message is not, nor is an occurrence at the very end of the text.
    if (next == std::string::npos || (text[next] != '(' && text[next] != '=')) continue;
    text.replace(at, from.size(), to);
  }
  return text;
}

// Empty when the test passed, else what went wrong.
std::string run_test(const std::string& source, const TestMeta& meta, const std::string& harness, int64_t budget) {
  // A raw test runs exactly as written, without harness or rewriting. For the others only the
  // test's own source is rewritten here, because main() has already done so for the harness.
  const std::string whole = meta.raw ? source : harness + reach_throws(source);
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  if (!instance) return "no interpreter";
  std::string outcome;
  {
    // The reference taken here is given back by release() at the end of the block, so no branch in
    // between may return early. The block also ends the lifetime of everything that uses the
    // interpreter before that is destroyed.
    auto* script = new QelInterpretText(&instance->runtime());
    script->add_reference();
    script->set_source_name(QEL_STR(u"test.js"));
    QelSyntaxErrorInfo info;
    const QelDescStr text(reinterpret_cast<const uint8_t*>(whole.data()), static_cast<int64_t>(whole.size()),
                          QelEncoding::utf8);
    const bool compiled = compile_script_text(text, *script, info, nullptr, true);
    // A parse test is only compiled, never run, and any syntax error passes it: the expected type
    // is not compared.
    if (meta.negative_phase == "parse") {
      if (compiled) outcome = "compiled, but a syntax error was expected";
    } else if (!compiled) {
      outcome = "SyntaxError: " + utf8(QelSavedError(format_syntax_error(info)).get_message());
    } else {
      // The provider holds a pointer to this local object, so it is unset straight after the run,
      // before the object goes out of scope.
      Budget ui(budget);
      instance->set_user_interface_provider(&provide_budget, &ui);
      QelVariant this_value;
      this_value.set_object(instance->get_global_object());
      QelScriptFailure failure = run_compiled_script(*script, instance->scope_chain(), *instance, this_value);
      instance->set_user_interface_provider(nullptr, nullptr);
      // Comes before the check for an expected exception, so that a runtime test that ran out of
      // budget is reported as such and not as one that threw the wrong type.
      if (failure.code == QEL_ERR_CANCELED && ui.exhausted()) {
        outcome = "instruction budget exhausted";
      } else if (meta.negative_phase == "runtime") {
        // Stays empty when the thrown value is not an object or its name cannot be read, and then
        // matches no named type.
        std::string name;
        if (failure.code == QEL_SCRIPT_EXCEPTION) {
          QelIGCVariant exception(instance->stack(), instance->stack().pending_exception());
          if (QelScriptableObject* object = exception.object()) {
            QelDescStr text_name;
            int32_t code = 0;
            object->get_member_as_string(code, instance->runtime().key(QelRuntimeKey::name), instance->stack(),
                                         text_name);
            if (!code) name = utf8(text_name);
          }
        }
        if (failure.code == 0)
          outcome = "ran to the end, but " + meta.negative_type + " was expected";
        else if (name != meta.negative_type)
          outcome = "threw " + first_line(utf8(failure.message)) + ", but " + meta.negative_type + " was expected";
      } else if (failure.code) {
        outcome = failure.code == QEL_SCRIPT_EXCEPTION ? first_line(utf8(failure.message))
                                                       : "failed with " + std::to_string(failure.code) + " " +
                                                             first_line(utf8(failure.message));
        // An empty outcome means a pass, so a failure whose message is empty needs a text of its
        // own.
        if (outcome.empty()) outcome = "failed with an empty message";
      }
      // Only now, since the branches above read the pending exception from the stack.
      instance->stack().clear_exception();
    }
    script->release();
  }
  qel_destroy_thread_interpreter();
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  // The worker threads register error codes and read the error registry; its
  // lock exists while the library is initialised.
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  std::vector<std::string> positional, filters;
  int64_t budget = 20000000;
  int jobs = 2;
  bool verbose = false;
  // Options may stand anywhere among the paths. The first two other words are the suite and the
  // list, the rest are path filters.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--budget" && i + 1 < argc)
      budget = std::atoll(argv[++i]);
    else if (arg == "--jobs" && i + 1 < argc)
      jobs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--verbose")
      verbose = true;
    else if (positional.size() < 2)
      positional.push_back(arg);
    else
      filters.push_back(arg);
  }
  if (positional.size() < 2) {
    std::cerr << "usage: es3_conformance SUITE_DIR EXPECTED_FAILURES [--budget N] [--verbose] [PATH_PART...]\n";
    return 2;
  }
  const fs::path suite = positional[0];
  std::string sta, assert_js, compare_array, list_text;
  if (!read_file(suite / "harness" / "sta.js", sta) || !read_file(suite / "harness" / "assert.js", assert_js) ||
      !read_file(suite / "harness" / "compareArray.js", compare_array)) {
    std::cerr << "es3_conformance: no harness in " << suite << "\n";
    return 2;
  }
  if (!read_file(positional[1], list_text)) {
    std::cerr << "es3_conformance: cannot read " << positional[1] << "\n";
    return 2;
  }
  // Keyed by the text before the first blank; a line without a blank is all path, with an empty
  // reason.
  std::map<std::string, std::string> expected;
  for (size_t at = 0; at < list_text.size();) {
    size_t eol = list_text.find('\n', at);
    if (eol == std::string::npos) eol = list_text.size();
    std::string line = list_text.substr(at, eol - at);
    at = eol + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    expected[line.substr(0, blank)] = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  }
  std::vector<std::string> tests;
  const fs::path root = suite / "test";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".js") continue;
    // Forward slashes on every platform, so that the list and the filters match the same spelling
    // everywhere.
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    if (!filters.empty() && std::none_of(filters.begin(), filters.end(), [&](const std::string& f) {
          return relative.find(f) != std::string::npos;
        }))
      continue;
    tests.push_back(relative);
  }
  // Directory iteration has no fixed order; sorting keeps the report comparable between runs.
  std::sort(tests.begin(), tests.end());
  // The added newlines keep a file that ends in a line comment from swallowing the start of the
  // next one.
  const std::string harness = reach_throws(sta + "\n" + assert_js + "\n");
  const std::string harness_with_compare = harness + compare_array + "\n";
  // A small pool: each worker thread runs one test at a time, each in a
  // fresh interpreter of its own thread.
  struct Result {
    bool readable = true;
    std::string outcome;
    double seconds = 0;
  };
  // Sized before the threads start and never resized, so each worker writes its own elements
  // without a lock.
  std::vector<Result> results(tests.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment gives each index to one thread; a thread stops at its first index past
    // the end.
    for (size_t i = next++; i < tests.size(); i = next++) {
      std::string source;
      if (!read_file(root / tests[i], source)) {
        results[i].readable = false;
        continue;
      }
      const TestMeta meta = read_meta(source);
      const auto started = std::chrono::steady_clock::now();
      results[i].outcome = run_test(source, meta, meta.compare_array ? harness_with_compare : harness, budget);
      results[i].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
  };
  std::vector<std::thread> workers;
  // Starts at 1 because the main thread works too: two jobs mean one extra thread, one job none.
  for (int j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  // The results may be read only after every worker has been joined.
  for (std::thread& worker : workers) worker.join();

  // Faults, not failures, set the exit code: with 100 tests of which 3 fail as listed, the report
  // says "97 passed, 3 failed" and the exit code is 0. An unreadable test is a fault even when it
  // is listed.
  size_t passed = 0, failed = 0, faults = 0;
  for (size_t i = 0; i < tests.size(); ++i) {
    const std::string& test = tests[i];
    const Result& result = results[i];
    if (!result.readable) {
      std::cout << "UNREADABLE " << test << "\n";
      ++failed;
      ++faults;
      continue;
    }
    const std::string& outcome = result.outcome;
    if (verbose && result.seconds > 0.5) std::cout << "slow " << test << ": " << result.seconds << " s\n";
    const bool listed = expected.count(test) != 0;
    if (outcome.empty()) {
      ++passed;
      if (listed) {
        std::cout << "PASSED, BUT LISTED " << test << "\n";
        ++faults;
      }
    } else {
      ++failed;
      if (!listed) {
        std::cout << "FAILED " << test << ": " << outcome << "\n";
        ++faults;
      } else if (verbose) {
        std::cout << "failed as listed " << test << ": " << outcome << "\n";
      }
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  if (faults) std::cout << faults << " outcomes differ from the list of expected failures\n";
  return faults ? 1 : 0;
}
