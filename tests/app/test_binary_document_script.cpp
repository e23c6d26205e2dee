// Binary comparisons seen by scripts: the differences of a couple judged
// by cmp -l through the program run as a whole process, and in the
// application's interpreter the classes, the zones of interest, the
// refusals, what outlives the document and what the collector keeps.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app_script_test.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_events.h"
#include "program_sandbox.h"

namespace {

using namespace app_script_test;
using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

// cmp -l's differing offsets as runs of consecutive ones: "start,length"
// from 0, the same on both sides.
std::string cmp_runs(const Sandbox& box, const std::string& a, const std::string& b) {
  std::istringstream lines(box.shell("cmp -l " + a + " " + b).out);
  std::string line, out;
  int64_t start = -1, end = -1;
  int count = 0;
  const auto flush = [&] {
    if (start < 0) return;
    const std::string run = std::to_string(start) + "," + std::to_string(end - start);
    out += " " + run + "/" + run;
    ++count;
  };
  while (std::getline(lines, line)) {
    const int64_t offset = std::stoll(line) - 1;
    if (offset != end) {
      flush();
      start = offset;
    }
    end = offset + 1;
  }
  flush();
  return std::to_string(count) + out;
}

std::string bytes_with_flips(size_t size, uint32_t seed, std::initializer_list<size_t> at) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  for (size_t i : at) bytes[i] = char(bytes[i] ^ 0x5A);
  return bytes;
}

TEST(BinaryDocumentScriptProgram, DifferencesAreTheRunsOfCmp) {
  if (!program_sandbox::have("cmp")) GTEST_SKIP() << "cmp missing";
  Sandbox box;
  box.put("a", bytes_with_flips(4096, 1, {}));
  // Runs of differing bytes with at least 4 equal ones between, at both
  // ends too.
  box.put("b", bytes_with_flips(4096, 1, {0, 1, 100, 105, 106, 107, 2000, 4095}));
  const std::string script =
      "var d = initial_document; d.finalize_differences(); var l = d.differences('left-right'); var o = [l.length];"
      "for (var i = 0; i < l.length; ++i) { var s = l[i].bytes('source'), t = l[i].bytes('target');"
      " o.push(s.start + ',' + s.length + '/' + t.start + ',' + t.length); }"
      "System.Console.write(o.join(' ') + '\\n'); exit(0);";
  const ProcessRun run = box.bivane("-q --doc-type binaries a b --script-text " + shell_quoted(script));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
  const std::string expected = cmp_runs(box, "a", "b");
  ASSERT_EQ(expected, "5 0,2/0,2 100,1/100,1 105,3/105,3 2000,1/2000,1 4095,1/4095,1");
  EXPECT_EQ(last_line(run.out), expected);
}

// --- in the application's interpreter -----------------------------------------------------------

class BinaryDocumentScript : public AppScriptTest {
 protected:
  // The binary type, linked in as the program links it.
  void SetUp() override {
    (void)qx_binary_document_type();
    AppScriptTest::SetUp();
  }
  // A binary comparison of the files (gui type diff2 or diff3, the
  // ancestor third) as the global d.
  void open(const std::string& left, const std::string& right, const std::string& gui_type = "diff2",
            const std::string& ancestor = "") {
    write_file(folder.path + "/left", left);
    write_file(folder.path + "/right", right);
    std::string script = "var p = Document.Parameters(); p.document_type = 'binaries'; p.gui_type = '" + gui_type +
                         "'; p.left.url = new URL('" + folder.path + "/left'); p.right.url = new URL('" +
                         folder.path + "/right');";
    if (!ancestor.empty()) {
      write_file(folder.path + "/ancestor", ancestor);
      script += "p.ancestor.url = new URL('" + folder.path + "/ancestor');";
    }
    ASSERT_EQ(run(script + "var d = new Document(p); d.finalize_differences(); d.parameters.gui_type"), gui_type);
  }

  TempFolder folder;
};

TEST_F(BinaryDocumentScript, ClassesMembersAndRefusals) {
  // An insertion of 4 bytes at 16: its source is empty there.
  const std::string left = bytes_with_flips(64, 3, {});
  open(left, left.substr(0, 16) + "WXYZ" + left.substr(16));
  struct Case {
    const char* script;
    const char* outcome;
  };
  const Case cases[] = {
      {"d instanceof BinaryDocument", "true"},
      {"var l = d.differences('left-right'); l === d.differences('left-right')", "true"},
      {"l.length", "1"},
      {"var s = l[0].bytes('source'); s.start + ',' + s.length", "16,0"},
      {"var t = l[0].bytes('target'); t.start + ',' + t.length", "16,4"},
      {"l[0].ignored + ',' + l[0]['final']", "false,true"},
      {"l[0].bytes('sideways')", "throws Error: expected 'source' or 'target' for parameter 0, got 'sideways'"},
      {"d.differences('right-left')", "throws Error: invalid value 'right-left'"},
      {"d.differences('ancestor-left').length + ',' + d.differences('ancestor-right').length", "0,0"},
      {"d.differences('ancestor-left') === d.differences('left-right')", "false"},
      {"typeof l[0].other + ',' + typeof l[1]", "undefined,undefined"},
      {"var z = d.zones_of_interest; z === d.zones_of_interest && z.length", "1"},
      {"d.zones_of_interest = 5; z === d.zones_of_interest", "true"},
      // Every differing zone of a two-way comparison is a conflict.
      {"var y = z[0]; y.conflicting + ',' + y['final'] + ',' + y.ignored", "true,true,false"},
      {"var r = y.bytes('right'); r.start + ',' + r.length + ',' + y.bytes('left').length", "16,4,0"},
      {"y.bytes('result')", "throws Error: role 3 unexpected for this document"},
      {"y.bytes('ancestor')", "throws Error: role 2 unexpected for this document"},
      {"y.bytes('upward')", "throws Error: invalid value 'upward'"},
      {"BinaryDocument()", "throws Error: Function not implemented"},
      {"typeof new BinaryDocument.Field()", "object"},
      // The panes' selections and views are refused plainly until panes
      // exist.
      {"BinaryDocument.Selection(d.content.left)", "throws Error: The functionality is not supported"},
      {"new BinaryDocument.Selection(d.content.left, [])", "throws Error: The functionality is not supported"},
      {"BinaryDocument.Selection.length + ',' + BinaryDocument.length", "3,1"},
      {"d.content.left.get_text().length + ',' + d.content.right.get_text().length", "64,68"},
      {"typeof d.information.left.file_type", "undefined"},
      {"d.finalize_differences()", "undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), c.outcome) << c.script;
}

TEST_F(BinaryDocumentScript, ThreeWayZonesAndCouples) {
  const std::string ancestor = bytes_with_flips(64, 9, {});
  // Left alone at 10, both differently at 40: one plain zone, one conflict.
  open(bytes_with_flips(64, 9, {10, 40}), bytes_with_flips(64, 9, {}).replace(40, 1, "!"), "diff3", ancestor);
  EXPECT_EQ(run("var z = d.zones_of_interest; var o = [];"
                "for (var i = 0; i < z.length; ++i) { var b = z[i].bytes('ancestor');"
                " o.push(b.start + ':' + z[i].conflicting); } o.join(' ')"),
            "10:false 40:true");
  EXPECT_EQ(run("d.differences('ancestor-left').length + ',' + d.differences('ancestor-right').length"), "2,1");
  EXPECT_EQ(run("var r = d.differences('ancestor-right')[0].bytes('target'); r.start + ',' + r.length"), "40,1");
}

TEST_F(BinaryDocumentScript, AZoneTakenAwayByARecomparisonSaysSo) {
  const std::string left = bytes_with_flips(64, 4, {});
  open(left, bytes_with_flips(64, 4, {5, 30}));
  ASSERT_EQ(run("var z = d.zones_of_interest; var last = z[1]; z.length"), "2");
  write_file(folder.path + "/right", bytes_with_flips(64, 4, {5}));
  ASSERT_EQ(run("d.reload(false); d.finalize_differences(); z.length"), "1");
  EXPECT_EQ(run("last['final']"), "throws Error: zone 1 does not exist any more");
  EXPECT_EQ(run("last.bytes('left')"), "throws Error: zone 1 does not exist any more");
  EXPECT_EQ(run("z[0].bytes('left').start"), "5");
}

TEST_F(BinaryDocumentScript, WhatOutlivesTheDocument) {
  open(bytes_with_flips(32, 6, {}), bytes_with_flips(32, 6, {16}));
  ASSERT_EQ(run("var l = d.differences('left-right'); var one = l[0]; var z = d.zones_of_interest; var y = z[0];"
                "var i = d.information.left; l.length + ',' + z.length"),
            "1,1");
  close_global_document();
  // The copy answers; the collections count nothing; zones and source
  // information refuse.
  EXPECT_EQ(run("var s = one.bytes('target'); s.start + ',' + s.length + ',' + one['final']"), "16,1,true");
  EXPECT_EQ(run("l.length + ',' + z.length"), "0,0");
  EXPECT_EQ(run("y.conflicting"), "throws TypeError: TextDocument does not exist anymore");
  EXPECT_EQ(run("y.bytes('left')"), "throws TypeError: TextDocument does not exist anymore");
  EXPECT_EQ(run("try { i.file_type } catch (e) { e.message }"), "document does not exist any more");
}

// A progress context that asks the work to stop.
class StoppingUI final : public VqUserInterface {
 public:
  bool keep_going() override { return false; }
};

TEST_F(BinaryDocumentScript, FinalizingStopsWhenTheScriptIsStopped) {
  open(bytes_with_flips(32, 5, {}), bytes_with_flips(32, 5, {16}));
  StoppingUI stopping;
  instance->set_user_interface_provider([](void* data) -> VqUserInterface* { return static_cast<StoppingUI*>(data); },
                                        &stopping);
  int32_t code = 0;
  const std::string outcome = run("d.finalize_differences(); 'finished'", &code);
  instance->set_user_interface_provider(nullptr, nullptr);
  // The run ends cancelled, never as a finished one.
  EXPECT_EQ(outcome.rfind("throws", 0), 0u) << outcome;
  EXPECT_EQ(code, QEL_ERR_CANCELED) << outcome;
  EXPECT_EQ(run("d.finalize_differences(); d.differences('left-right').length"), "1");
}

// Once the document says its merge context ended, zones refuse and the
// collections (the document's cached ones too) count nothing, while the
// document lives on.
TEST_F(BinaryDocumentScript, TheEndOfTheMergeContextLetsGo) {
  open(bytes_with_flips(32, 2, {}), bytes_with_flips(32, 2, {16}));
  ASSERT_EQ(run("var l = d.differences('left-right'); var y = d.zones_of_interest[0]; l.length"), "1");
  QxBivaneDocument* document = global_document();
  ASSERT_NE(document, nullptr);
  document->notify_watchers(QxPlainDocumentEvent(QxDocumentEvent::merge_context));
  EXPECT_EQ(run("y.ignored"), "throws TypeError: TextDocument does not exist anymore");
  EXPECT_EQ(run("l.length + ',' + d.zones_of_interest.length + ',' + d.content.right.get_text().length"), "0,0,32");
}

// The document reports its collections, its sides and their contents to
// the collector: made and dropped by the script, they live on with it.
TEST_F(BinaryDocumentScript, TheCollectorKeepsWhatTheDocumentCaches) {
  open(bytes_with_flips(32, 8, {}), bytes_with_flips(32, 8, {1, 20}));
  ASSERT_EQ(run("d.differences('left-right').length + d.differences('ancestor-left').length +"
                " d.zones_of_interest.length + d.content.left.get_text().length"),
            "36");
  ASSERT_EQ(run("var held = d.differences('left-right'); gc(); gc(); 'collected'"), "collected");
  EXPECT_EQ(run("held === d.differences('left-right') && held.length"), "2");
  EXPECT_EQ(run("d.zones_of_interest.length + ',' + d.differences('ancestor-left').length"), "2,0");
  EXPECT_EQ(run("d.content.right.get_text().length + ',' + d.content.left.read_number(0, 1, 'uint', 'little')"),
            run("32 + ',' + d.content.left.get_text().charCodeAt(0)"));
}

}  // namespace
