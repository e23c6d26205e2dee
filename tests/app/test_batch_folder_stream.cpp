// The folder text report of two local trees, streamed folder by folder,
// against the same report made by the folder document: with a processor
// command in the settings the report goes the document's way (every item
// listed, compared and written as XML, then run through xsltproc with the
// shipped stylesheet), which is the reference. Both runs must print the
// same text but for the date line, end with the same exit code and say
// the same on standard error, over fixture trees that exercise every kind
// of item and over seeded random trees; what the stream leaves to the
// document is shown to give the document's report too; and the stream is
// shown to compare each folder's files before it lists folders far behind it.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "program_sandbox.h"

namespace {

using program_sandbox::have;
using program_sandbox::ProcessRun;
using program_sandbox::read_file;
using program_sandbox::Sandbox;

std::string after_first_line(const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); }

// The lines of a log that tell of items, sorted (the document logs in the
// order of its item tree, the stream in the report's), without their times.
std::string logged_items(const std::string& log) {
  std::istringstream in(log);
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find(" Item ") != std::string::npos) lines.insert(line.substr(line.find(" Item ")));
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A sandbox with the settings file of the reference runs ("ref.xml": the
// program's defaults with a processor command that runs xsltproc).
struct StreamBox {
  Sandbox box;
  bool ready = false;

  StreamBox() {
    box.put("xp", "#!/bin/sh\nexec xsltproc --nonet -o \"$3\" \"$2\" \"$1\"\n");
    const ProcessRun made = box.shell(
        "set -e; chmod +x xp; mkdir -p empty-settings; bivane -q --app-settings-file ref.xml empty-settings "
        "empty-settings; sed -i 's|<environment_options |<environment_options xsltproc_command=\"" +
        box.work + "/xp $(input) $(xsl) $(output)\" |' ref.xml; grep -q xsltproc_command ref.xml; rmdir empty-settings");
    ready = made.status == 0;
  }

  // The streamed run and the reference one of the same switches and
  // trees: equal text but for the first line, exit code and errors.
  // Run under timeout (status 124 once it is over) where a run could hang.
  void expect_same(const std::string& arguments, const std::string& label, bool guarded = false) const {
    SCOPED_TRACE(label + ": bivane -q " + arguments);
    const std::string program = guarded ? "timeout 300 bivane " : "bivane ";
    const ProcessRun streamed = box.shell(program + "-q " + arguments);
    const ProcessRun reference = box.shell(program + "-q --app-settings-file ref.xml " + arguments);
    EXPECT_EQ(streamed.status, reference.status) << streamed.err << reference.err;
    EXPECT_EQ(after_first_line(streamed.out), after_first_line(reference.out));
    EXPECT_EQ(streamed.err, reference.err);
  }
};

// Scripted edits of every kind, made in a and b below the folder given.
const char* const kScriptedTrees =
    "set -e; mkdir -p a/sub/deep b/sub/deep a/empty a/only/one/two b/bonly; "
    "for s in a b; do echo same > $s/same.txt; echo keep > $s/sub/deep/keep.txt; echo mode > $s/mode.txt; "
    "ln -s same.txt $s/link; ln -s sub $s/sublink; ln -s nowhere $s/dangling; ln -s loop $s/loop; "
    "echo Case > $s/Case.TXT; mkdir -p $s/emptyboth; done; "
    "echo one > a/changed.txt; echo 'two, longer' > b/changed.txt; echo abc > a/samesize.txt; "
    "echo xyz > b/samesize.txt; echo r > a/old-name.txt; echo r > b/new-name.txt; echo d1 > a/sub/deep/x.txt; "
    "echo d2 > b/sub/deep/x.txt; echo file > a/kind; mkdir b/kind; echo in > b/kind/in.txt; "
    "mkdir a/kind2; echo in > a/kind2/f; echo file > b/kind2; echo deep > a/only/one/two/f; echo b > b/bonly/f; "
    "ln -s same.txt a/linkfile; echo same > b/linkfile; ln -s gone a/dangfile; echo gone > b/dangfile; "
    "printf 'bytes\\n' > \"b/$(printf 'n\\377me')\"; printf 'x\\n' > a/\"$(printf 'caf\\303\\251')\"; "
    "printf 'x\\n' > b/\"$(printf 'cafe\\314\\201')\"; "
    "printf 'ab\\000cd' > a/nul.bin; printf 'ab\\000ce' > b/nul.bin; printf 'x\\r\\ny\\n' > a/eol.txt; "
    "printf 'x\\ny\\n' > b/eol.txt; printf 'ABC\\n' > a/upper.txt; printf 'abc\\n' > b/upper.txt; "
    "printf 'a  b\\n' > a/space.txt; printf 'a b\\n' > b/space.txt; "
    "find a b -exec touch -h -d '2024-01-01 10:00' {} +; "
    "touch -d '2024-02-01 10:00' b/changed.txt b/samesize.txt b/sub/deep/x.txt b/nul.bin b/eol.txt b/upper.txt "
    "b/space.txt; touch -d '2024-01-01 10:00:01' b/same.txt; chmod 600 b/mode.txt";

TEST(BatchFolderStream, TheStreamedReportIsTheDocumentsOverScriptedTrees) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(kScriptedTrees);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(stream.box.shell("set -e; mkdir e1 e2; cp -a a c").status, 0);
  const struct {
    const char* label;
    const char* arguments;
  } cases[] = {
      {"two trees", "a b"},
      {"sides swapped", "b a"},
      {"equal trees", "a c"},
      {"empty trees", "e1 e2"},
      {"against an empty tree", "a e1"},
      {"without sub-folders", "-R- a b"},
      {"case ignored", "-i a b"},
      {"spaces ignored", "-w a b"},
      {"line ends matched", "--ignore-eol- a b"},
  };
  for (const auto& row : cases) stream.expect_same(row.arguments, row.label);
}

// Names the sides' texts carry apart from their nodes: markup to escape,
// a tab, bytes that are no UTF-8, a lone surrogate's bytes, non-ASCII text;
// as changed files, one-sided files and folders holding them, both sides'
// names alike. (A control character, U+FFFE and U+FFFF, which the document's
// report refuses and the stream prints, are FolderTextReport's cases.)
TEST(BatchFolderStream, NamesThatNeedCareAreReportedAsTheDocumentReportsThem) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(
      "set -e; mkdir a b; "
      "for n in 'amp&x' 'lt<gt>' 'quo\"te' \"apos'\" \"$(printf 'tab\\tx')\" "
      "\"$(printf 'bad\\377\\376')\" \"$(printf 'sur\\355\\240\\200')\" "
      "\"$(printf 'uni\\303\\251\\342\\202\\254')\"; do "
      "echo one > \"a/$n\"; echo two > \"b/$n\"; mkdir \"a/d$n\" \"b/d$n\"; echo x > \"b/d$n/$n\"; "
      "echo y > \"a/only$n\"; mkdir \"b/dironly$n\"; echo z > \"b/dironly$n/f\"; done; "
      "find a b -exec touch -d '2024-01-01 10:00' {} +; find b -type f -exec touch -d '2024-02-01 10:00' {} +");
  ASSERT_EQ(made.status, 0) << made.err;
  stream.expect_same("a b", "two trees");
  stream.expect_same("b a", "sides swapped");
}

// Special files (a fifo on both sides, of one date) and a report longer
// than one piece of the text writer's output (some hundred KiB of
// differing files' lines).
TEST(BatchFolderStream, SpecialFilesAndALongReportAreTheDocuments) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(
      "set -e; mkdir -p p q; mkfifo p/fifo q/fifo; "
      "for i in $(seq 1 1500); do echo $i > p/a_rather_long_file_name_that_fills_the_report_$i; "
      "echo x$i > q/a_rather_long_file_name_that_fills_the_report_$i; done; "
      "find p q -exec touch -d '2024-01-01 10:00' {} +; touch -d '2024-02-01 10:00' q/a_*");
  ASSERT_EQ(made.status, 0) << made.err;
  stream.expect_same("p q", "special files, long report");
  const ProcessRun run = stream.box.bivane("-q p q");
  EXPECT_GT(run.out.size(), 128u * 1024u);
}

// A fifo, a socket or a device is judged by its kind and metadata, never
// opened (a fifo would keep the run waiting for a writer): against another
// kind it differs, and what its metadata leave undecided differs too, in
// diff -rq's words ("File p/x is a fifo while file q/x is a regular file")
// on both ways. Two fifos of one date are identical by the dates, where
// diff calls any two fifos different. The device is a link to /dev/null
// (followed, as diff follows it); a socket is made when python3 is there.
TEST(BatchFolderStream, SpecialFilesAreJudgedByTheirKindsWithoutBeingOpened) {
  if (!have("xsltproc") || !have("timeout")) GTEST_SKIP() << "xsltproc or timeout not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(
      "set -e; mkdir -p p q; mkfifo p/fifo-file p/fifos p/fifo-char q/fifos q/fifo-dir p/same; echo x > q/fifo-file; "
      "mkfifo q/same; ln -s /dev/null q/fifo-char; mkdir p/fifo-dir; ln -s /dev/null p/null; ln -s /dev/null q/null; "
      "echo f > p/f; echo f > q/f; "
      "find p q -exec touch -h -d '2024-01-01 10:00' {} +; touch -d '2024-02-01 10:00' q/fifos; "
      "if command -v python3 >/dev/null; then python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('p/sock')\"; "
      "echo s > q/sock; fi");
  ASSERT_EQ(made.status, 0) << made.err;
  stream.expect_same("p q", "special files", true);
  const ProcessRun run = stream.box.shell("timeout 300 bivane -q p q");
  EXPECT_EQ(run.status, 1) << run.err;
  // The document's own text report (to a file, its sub-reports beside it)
  // and three trees say the same, and open nothing either.
  const ProcessRun to_file = stream.box.shell("timeout 300 bivane -q p q -O r.txt");
  EXPECT_EQ(to_file.status, 1) << to_file.err;
  EXPECT_EQ(after_first_line(stream.box.get("r.txt")), after_first_line(run.out));
  const ProcessRun three = stream.box.shell("cp -a p anc && timeout 300 bivane -q anc p q");
  EXPECT_NE(three.status, 124) << three.err;
  EXPECT_NE(three.out.find("/fifo-file is a fifo while file "), std::string::npos) << three.out;
  const ProcessRun diff = stream.box.shell("timeout 300 diff -rq p q");
  ASSERT_EQ(diff.status, 1) << diff.err;
  // The items diff words, in its words (the paths given whole to us).
  std::set<std::string> ours, theirs;
  std::istringstream our_lines(run.out), their_lines(diff.out);
  const std::string prefix = stream.box.work + "/";
  for (std::string line; std::getline(our_lines, line);) {
    for (size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix)) line.erase(at, prefix.size());
    if (line.rfind("File", 0) == 0 || line.rfind("Only in ", 0) == 0) ours.insert(line);
  }
  for (std::string line; std::getline(their_lines, line);) theirs.insert(line);
  EXPECT_EQ(theirs.erase("File p/same is a fifo while file q/same is a fifo"), 1u) << diff.out;
  EXPECT_EQ(ours, theirs) << run.out << diff.out;
  EXPECT_EQ(ours.count("File p/fifo-char is a fifo while file q/fifo-char is a character special file"), 1u)
      << run.out;
  EXPECT_EQ(ours.count("File p/fifos is a fifo while file q/fifos is a fifo"), 1u) << run.out;
}

// A merge that would copy a fifo (added on one side of three trees) does
// not open it, which would wait for ever for a writer: the item fails with
// its reason, the run says it failed, and the rest is written.
TEST(BatchFolderStream, AMergeCopiesNoFifoAndWritesTheRest) {
  if (!have("timeout")) GTEST_SKIP() << "timeout not installed";
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir anc p q; echo s > anc/s; cp -a anc/s p/s; cp -a anc/s q/s; mkfifo p/fifo; "
                      "echo o > p/added")
                .status,
            0);
  const ProcessRun merged = box.shell("timeout 300 bivane -q anc p q -o out");
  EXPECT_EQ(merged.status, 255) << merged.err;
  EXPECT_NE(merged.err.find("error 1114: Failed to write output, because the following error occured: " + box.work +
                            "/p/fifo is a fifo, which has no contents to copy"),
            std::string::npos)
      << merged.err;
  EXPECT_EQ(box.get("out/added"), "o\n");
  EXPECT_EQ(box.get("out/s"), "s\n");
  EXPECT_NE(box.shell("test -e out/fifo || test -L out/fifo").status, 0);
}

// Folder options from a settings file (the record the XML report writes
// as its "options", edited): name filters, the date rule, the size rule,
// no content comparison. The stream reads the options the document reads.
TEST(BatchFolderStream, FolderOptionsOfTheSettingsReachTheStreamAsTheyReachTheDocument) {
  if (!have("xsltproc") || !have("python3")) GTEST_SKIP() << "xsltproc or python3 not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(kScriptedTrees + std::string("; mkdir e1 e2; bivane -q -X xml e1 e2 -O o.xml"));
  ASSERT_EQ(made.status, 0) << made.err;
  const struct {
    const char* label;
    const char* from;
    const char* to;
  } cases[] = {
      {"excluded names", "exclude_list=\"\"", "exclude_list=\"*.txt;sub/\""},
      {"included names", "include_list=\"\"", "include_list=\"*.txt;s*\""},
      {"dates an hour apart alike", "date_diff=\"3600\"", "date_diff=\"0\""},
      {"sizes compared", "use_size=\"no\"", "use_size=\"yes\""},
      {"equal dates decide nothing", "equal_date_mean_equal_files=\"yes\"", "equal_date_mean_equal_files=\"no\""},
      {"no content comparison", "compare_contents_if_unsure=\"yes\"", "compare_contents_if_unsure=\"no\""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    stream.box.put("edit.py", std::string("import re, sys\n"
                                          "report = open('o.xml', encoding='utf-8-sig').read()\n"
                                          "inner = re.search(r'<options>(.*?)</options>', report, re.S).group(1)\n"
                                          "assert sys.argv[1] in inner\n"
                                          "inner = inner.replace(sys.argv[1], sys.argv[2])\n"
                                          "text = open('ref.xml', encoding='utf-8-sig').read()\n"
                                          "item = '<item key=\"folders\" ><value class=\"QxBvFoldersDiffOptions\" >' + "
                                          "inner + '</value></item>'\n"
                                          "assert '<item key=\"folders\" />' in text\n"
                                          "text = text.replace('<item key=\"folders\" />', item, 1)\n"
                                          "open('r2.xml', 'w', encoding='utf-8-sig').write(text)\n"
                                          "open('s2.xml', 'w', encoding='utf-8-sig').write("
                                          "re.sub(r' xsltproc_command=\"[^\"]*\"', '', text))\n"));
    const ProcessRun edited =
        stream.box.shell("python3 edit.py " + shell_quoted(row.from) + " " + shell_quoted(row.to));
    ASSERT_EQ(edited.status, 0) << edited.err;
    const ProcessRun streamed = stream.box.bivane("-q --app-settings-file s2.xml a b");
    const ProcessRun reference = stream.box.bivane("-q --app-settings-file r2.xml a b");
    EXPECT_EQ(streamed.status, reference.status) << streamed.err << reference.err;
    EXPECT_EQ(after_first_line(streamed.out), after_first_line(reference.out));
    EXPECT_EQ(streamed.err, reference.err);
  }
  // The filters took effect.
  stream.box.shell("python3 edit.py 'exclude_list=\"\"' 'exclude_list=\"*.txt;sub/\"'");
  const ProcessRun filtered = stream.box.bivane("-q --app-settings-file s2.xml a b");
  EXPECT_EQ(filtered.out.find(".txt"), std::string::npos) << filtered.out;
  EXPECT_NE(filtered.out.find("Only in "), std::string::npos) << filtered.out;
}

// Seeded random trees: folders, files of a few sizes, some equal, some
// edited at equal size with another date, some only on one side, some a
// file on one side and a folder on the other.
TEST(BatchFolderStream, SeededRandomTreesAreReportedAsTheDocumentReportsThem) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  for (const unsigned seed : {3u, 17u, 2024u}) {
    std::mt19937 random(seed);
    std::ostringstream script;
    script << "set -e; rm -rf a b; mkdir a b; ";
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int n = 0; n < 120; ++n) {
      std::string folder;
      for (int depth = pick(4); depth > 0; --depth) folder += "d" + std::to_string(pick(4)) + "/";
      const std::string name = folder + (pick(3) == 0 ? "F" : "f") + std::to_string(pick(40));
      const int kind = pick(8);
      script << "mkdir -p a/" << folder << " b/" << folder << "; ";
      if (kind == 0) {
        script << "[ -d a/" << name << " ] || echo only > a/" << name << " 2>/dev/null || true; ";
      } else if (kind == 1) {
        script << "[ -d b/" << name << " ] || echo only > b/" << name << " 2>/dev/null || true; ";
      } else if (kind == 2) {
        script << "[ -e a/" << name << " ] || mkdir -p a/" << name << "; [ -d b/" << name << " ] || echo f > b/"
               << name << " 2>/dev/null || true; ";
      } else {
        const std::string bytes(static_cast<size_t>(1 + pick(30)), static_cast<char>('a' + pick(26)));
        const bool edited = kind == 3;
        script << "for s in a b; do [ -d $s/" << name << " ] || printf '" << bytes << "' > $s/" << name
               << " 2>/dev/null || true; done; ";
        if (edited)
          script << "[ -d b/" << name << " ] || printf '" << std::string(bytes.size(), 'z') << "' > b/" << name
                 << " 2>/dev/null || true; ";
      }
    }
    script << "find a b -exec touch -h -d '2024-01-01 10:00' {} +; find b -name 'f1*' -exec touch -d '2024-03-01' {} +";
    const ProcessRun made = stream.box.shell(script.str());
    ASSERT_EQ(made.status, 0) << made.err;
    stream.expect_same("a b", "seed " + std::to_string(seed));
    stream.expect_same("-R- a b", "seed " + std::to_string(seed) + " without sub-folders");
  }
}

// What the stream does not do goes to the document as before, and says
// what the document says: three trees, and the XML report, whose text
// through the stylesheet is the streamed report's.
TEST(BatchFolderStream, WhatTheStreamLeavesOutIsTheDocumentsReport) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(kScriptedTrees + std::string("; cp -a a anc"));
  ASSERT_EQ(made.status, 0) << made.err;
  stream.expect_same("anc a b", "three trees");
  // Two names of one folder that pair alike (the same text in NFC and in
  // NFD): met only by the listing, so the walk gives the report up and the
  // document makes it.
  const ProcessRun twins = stream.box.shell(
      "set -e; mkdir -p t1/d t2/d; printf 1 > t1/d/\"$(printf 'caf\\303\\251')\"; "
      "printf 2 > t1/d/\"$(printf 'cafe\\314\\201')\"; printf 1 > t2/d/\"$(printf 'caf\\303\\251')\"; "
      "echo z > t1/z; echo y > t2/z");
  ASSERT_EQ(twins.status, 0) << twins.err;
  stream.expect_same("t1 t2", "two names of one key");
  // The XML report is the document's, whose items the text report names.
  const ProcessRun xml = stream.box.bivane("-q -X xml a b -O r.xml");
  EXPECT_EQ(xml.status, 1) << xml.err;
  const ProcessRun transformed = stream.box.shell(
      "xsltproc --nonet " + shell_quoted(std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl") + " r.xml");
  ASSERT_EQ(transformed.status, 0) << transformed.err;
  const ProcessRun streamed = stream.box.bivane("-q a b");
  EXPECT_EQ(after_first_line(streamed.out), after_first_line(transformed.out));
  // A report to a file gets its icons and sub-reports in a folder beside
  // it, as the document makes them.
  const ProcessRun to_file = stream.box.bivane("-q a b -O s.txt");
  const ProcessRun to_file_reference = stream.box.bivane("-q --app-settings-file ref.xml a b -O r.txt");
  EXPECT_EQ(to_file.status, to_file_reference.status) << to_file.err << to_file_reference.err;
  EXPECT_EQ(after_first_line(stream.box.get("s.txt")), after_first_line(stream.box.get("r.txt")));
  const ProcessRun beside = stream.box.shell("ls s_files; echo --; ls r_files");
  const std::string listing = beside.out;
  const size_t middle = listing.find("--\n");
  ASSERT_NE(middle, std::string::npos);
  EXPECT_NE(listing.find("folder16.png"), std::string::npos) << listing;
  EXPECT_EQ(listing.substr(0, middle), listing.substr(middle + 3)) << listing;
}

// Unreadable files and folders, for a user who cannot read them (the tests
// run as root, which reads everything: the runs become nobody): the
// streamed report says what the document says, also of a folder that
// cannot be listed and of the folders below it on the side that can.
TEST(BatchFolderStream, UnreadableItemsAreReportedAsTheDocumentReportsThem) {
  if (::geteuid() != 0 || !have("setpriv") || !have("xsltproc") || !have("xmllint"))
    GTEST_SKIP() << "needs root, setpriv, xsltproc and xmllint";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(
      "set -e; mkdir -p a/sub b/sub a/locked b/locked/deep/er c d; echo x > a/sub/f; echo x > b/sub/f; "
      "echo 1 > a/locked/f; echo 2 > b/locked/f; echo h > b/locked/deep/er/h; mkdir lr e; echo z > lr/z; echo abc > a/unreadable; echo xyz > b/unreadable; cp -a a/sub a/unreadable c/; "
      "cp -a b/sub b/unreadable d/; find a b c d -exec touch -d '2024-01-01 10:00' {} +; "
      "touch -d '2024-02-01' b/unreadable d/unreadable; mkdir tmp; chmod -R a+rwX " + shell_quoted(stream.box.root) +
      "; chmod 000 a/locked a/unreadable c/unreadable lr");
  ASSERT_EQ(made.status, 0) << made.err;
  // A temporary folder of its own: the one of this run may be closed to
  // nobody (TMPDIR a private folder).
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env ASAN_OPTIONS=detect_leaks=0 "
                                "TMPDIR=" + shell_quoted(stream.box.work + "/tmp") + " ";
  // A build under a folder only its owner may enter (a clone in a private
  // temporary folder) keeps the program from nobody.
  const ProcessRun reachable = stream.box.shell(as_nobody + "bivane --version");
  if (reachable.status == 126 || reachable.status == 127)
    GTEST_SKIP() << "nobody cannot run the program here: " << reachable.err;
  for (const char* trees : {"c d", "a b"}) {
    SCOPED_TRACE(trees);
    const ProcessRun streamed = stream.box.shell(as_nobody + "bivane -q " + trees);
    const ProcessRun reference = stream.box.shell(as_nobody + "bivane -q --app-settings-file ref.xml " + trees);
    EXPECT_EQ(streamed.status, reference.status) << streamed.err << reference.err;
    EXPECT_EQ(after_first_line(streamed.out), after_first_line(reference.out));
    EXPECT_EQ(streamed.err, reference.err);
  }
  // A folder that cannot be listed (a/locked) does not end the report, on
  // either way: its item holds the listing error, which the log tells as
  // the document's tells it, the rest of the tree is reported, and the run
  // is not clean.
  const ProcessRun locked = stream.box.shell(as_nobody + "bivane -q a b --log-to " + stream.box.work + "/s.log");
  EXPECT_EQ(locked.status, 1) << locked.err;
  EXPECT_NE(locked.out.find("/unreadable could not be compared\n"), std::string::npos) << locked.out;
  const ProcessRun document =
      stream.box.shell(as_nobody + "bivane -q a b -O " + stream.box.work + "/r.txt --log-to " + stream.box.work + "/r.log");
  EXPECT_EQ(document.status, 1) << document.err;
  EXPECT_EQ(after_first_line(stream.box.get("r.txt")), after_first_line(locked.out));
  // Its report says so, and tells nothing of what lies below it on the
  // other side (that side alone was listed: no "Only in" is known).
  const std::string work = stream.box.work;
  EXPECT_NE(locked.out.find("Folder " + work + "/a/locked could not be listed\n"), std::string::npos) << locked.out;
  EXPECT_EQ(locked.out.find("/locked:"), std::string::npos) << locked.out;
  EXPECT_EQ(locked.out.find("/b/locked"), std::string::npos) << locked.out;
  // The XML and HTML reports mark the side: its "in-error" holds the
  // listing error's code; the document's text and the stylesheet's agree.
  const ProcessRun xml = stream.box.shell(as_nobody + "bivane -q -X xml a b -O " + work + "/r.xml");
  EXPECT_EQ(xml.status, 1) << xml.err;
  EXPECT_EQ(stream.box.shell("xmllint --noout r.xml").status, 0);
  const ProcessRun locked_left = stream.box.shell(
      "xmllint --xpath 'concat(count(//item[left/@filename=\"locked\"]/left/in-error[@code=\"1115\"]), \",\", "
      "count(//item[right/@filename=\"locked\"]/right/in-error))' r.xml");
  EXPECT_EQ(locked_left.out.substr(0, 3), "1,0") << locked_left.out << locked_left.err;
  const ProcessRun styled =
      stream.box.shell("xsltproc --nonet " + shell_quoted(std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl") +
                       " r.xml");
  EXPECT_EQ(after_first_line(styled.out), after_first_line(locked.out)) << styled.err;
  const ProcessRun html = stream.box.shell(as_nobody + "bivane -q -X html a b -O " + work + "/r.html");
  EXPECT_EQ(html.status, 1) << html.err;
  EXPECT_EQ(stream.box.shell("xmllint --html --noout r.html").status, 0);
  EXPECT_NE(stream.box.get("r.html").find("Listing error"), std::string::npos);
  const auto items_logged = [&](const std::string& name) { return logged_items(stream.box.get(name)); };
  EXPECT_NE(items_logged("s.log").find(" Item locked is in error (Failed to list the content of a folder"),
            std::string::npos)
      << stream.box.get("s.log");
  // The folder below, on the readable side, is not listed: it holds the
  // locked folder's error, and nothing of its own items is told.
  EXPECT_NE(items_logged("s.log").find(" Item locked/deep is in error (Failed to list the content of a folder"),
            std::string::npos)
      << stream.box.get("s.log");
  EXPECT_EQ(items_logged("s.log").find("locked/deep/"), std::string::npos) << stream.box.get("s.log");
  EXPECT_EQ(items_logged("s.log"), items_logged("r.log"));
  const ProcessRun file = stream.box.shell(as_nobody + "bivane -q c d");
  EXPECT_EQ(file.status, 1) << file.err;
  EXPECT_NE(file.out.find("/unreadable could not be compared\n"), std::string::npos) << file.out;
  // The right side not listed, both sides, and a folder on one side only:
  // a line for each side of a folder on both sides, by its own root; the
  // one-sided folder keeps its "Only in" alone. The same on each way and
  // from the stylesheet.
  const ProcessRun sides = stream.box.shell(
      "set -e; mkdir -p p/rl/in q/rl/in2 p/both/x q/both/y p/one/z; chmod -R a+rwX p q; chmod 000 q/rl p/both q/both p/one");
  ASSERT_EQ(sides.status, 0) << sides.err;
  const ProcessRun sided = stream.box.shell(as_nobody + "bivane -q p q");
  EXPECT_EQ(sided.status, 1) << sided.err;
  const size_t body = sided.out.find("\n\n");
  ASSERT_NE(body, std::string::npos) << sided.out;
  EXPECT_EQ(sided.out.substr(body + 2, sided.out.find("\n\n", body + 2) - body - 1),
            "Folder " + work + "/p/both could not be listed\nFolder " + work + "/q/both could not be listed\nOnly in " +
                work + "/p: one\nFolder " + work + "/q/rl could not be listed\n")
      << sided.out;
  const ProcessRun sided_document = stream.box.shell(as_nobody + "bivane -q p q -O " + work + "/p.txt");
  EXPECT_EQ(sided_document.status, 1) << sided_document.err;
  EXPECT_EQ(after_first_line(stream.box.get("p.txt")), after_first_line(sided.out));
  EXPECT_EQ(stream.box.shell(as_nobody + "bivane -q -X xml p q -O " + work + "/p.xml").status, 1);
  const ProcessRun sided_styled = stream.box.shell(
      "xsltproc --nonet " + shell_quoted(std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl") + " p.xml");
  EXPECT_EQ(after_first_line(sided_styled.out), after_first_line(sided.out)) << sided_styled.err;
  // A root folder that cannot be listed against an empty one is no clean
  // run: nothing of its side is known.
  for (const char* trees : {"lr e", "e lr"}) {
    SCOPED_TRACE(trees);
    const ProcessRun root = stream.box.shell(as_nobody + "bivane -q " + trees + " --log-to " + stream.box.work + "/l.log");
    EXPECT_EQ(root.status, 1) << root.err;
    EXPECT_NE(stream.box.get("l.log").find(
                  "The comparison is in error (Failed to list the content of a folder, because the following error "
                  "occured: "),
              std::string::npos)
        << stream.box.get("l.log");
  }
}

// A folder whose path is longer than the system takes (names of 250 bytes,
// so that a short chain reaches 4,096 bytes) cannot be listed: as for an
// unreadable folder, on either way its item holds the listing error with
// the system's reason and its side's name, the log tells it as the
// document's tells it, the rest of the tree is reported and the run is
// not clean.
TEST(BatchFolderStream, AFolderPastTheSystemsPathLimitIsInErrorAsAnUnreadableOne) {
  if (!have("xsltproc") || !have("python3")) GTEST_SKIP() << "xsltproc or python3 missing";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  // Levels while a file still fits in the deepest, then one whose own path
  // is past the limit, holding a file; a changed file half way down.
  stream.box.put("chain.py",
                 "import os\n"
                 "limit = 4095\n"
                 "for side in ('a', 'b'):\n"
                 "    path = os.path.join(os.getcwd(), side)\n"
                 "    os.mkdir(side)\n"
                 "    fd = os.open(side, os.O_RDONLY)\n"
                 "    level = 0\n"
                 "    while True:\n"
                 "        name = 'n' * 250\n"
                 "        last = len(path) + 1 + len(name) + 2 > limit\n"
                 "        if last:\n"
                 "            name = 'n' * 255\n"
                 "        os.mkdir(name, dir_fd=fd)\n"
                 "        below = os.open(name, os.O_RDONLY, dir_fd=fd)\n"
                 "        os.close(fd)\n"
                 "        fd = below\n"
                 "        path += '/' + name\n"
                 "        text = 'other\\n' if side == 'b' and level == 3 else 'same\\n'\n"
                 "        with open(os.open('f', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), 'w') as out:\n"
                 "            out.write(text)\n"
                 "        level += 1\n"
                 "        if last:\n"
                 "            break\n"
                 "    os.close(fd)\n"
                 "    print(path)\n");
  const ProcessRun made = stream.box.shell("set -e; python3 chain.py");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string deepest = made.out.substr(0, made.out.find('\n'));
  ASSERT_GT(deepest.size(), 4095u);
  const std::string log = stream.box.work + "/s.log";
  const ProcessRun streamed = stream.box.shell("bivane -q a b --log-to " + log);
  EXPECT_EQ(streamed.status, 1) << streamed.err;
  EXPECT_NE(streamed.out.find(" differ\n"), std::string::npos) << streamed.out.substr(0, 2000);
  const std::string streamed_log = logged_items(stream.box.get("s.log"));
  const std::string relative = deepest.substr(stream.box.work.size() + 3);
  const std::string shown = stream.box.work + "/a/" + relative;
  EXPECT_NE(streamed_log.find(" Item " + relative +
                              " is in error (Failed to list the content of a folder, because the following error "
                              "occured: System error ("),
            std::string::npos)
      << streamed_log.substr(0, 3000);
  EXPECT_NE(streamed_log.find(") for item " + shown + " (left))\n"), std::string::npos) << streamed_log.substr(0, 3000);
  // The document's report, two- and three-way.
  const ProcessRun document = stream.box.shell("bivane -q a b -O " + stream.box.work + "/r.txt --log-to " +
                                               stream.box.work + "/r.log");
  EXPECT_EQ(document.status, 1) << document.err;
  EXPECT_EQ(after_first_line(stream.box.get("r.txt")), after_first_line(streamed.out));
  EXPECT_EQ(logged_items(stream.box.get("r.log")), streamed_log);
  stream.expect_same("a b", "past the limit");
  const ProcessRun three = stream.box.shell("bivane -q a a b --log-to " + stream.box.work + "/t.log");
  EXPECT_EQ(three.status, 1) << three.err;
  EXPECT_NE(stream.box.get("t.log").find(") for item " + shown + " (left))\n"), std::string::npos)
      << stream.box.get("t.log").substr(0, 3000);
}

// One chain of 1,200 folders, each holding a file, every seventh file
// changed on the right: the document's report (the reference run, a
// three-way comparison, an XML report) and its merge go through the chain
// as the stream does, where the upkeep up the chain once took minutes (each
// item's recount, listing and write walked the whole chain above it).
// Deeper chains reach the system's path limit of 4,096 bytes. xsltproc
// takes documents deeper than 256 elements only when told.
TEST(BatchFolderStream, ADeepChainOfFoldersGoesTheDocumentsWayAsTheStreamsWay) {
  if (!have("xsltproc") || !have("python3") || !have("xmllint")) GTEST_SKIP() << "xsltproc, python3 or xmllint missing";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  stream.box.put("xp", "#!/bin/sh\nexec xsltproc --huge --maxdepth 100000 --nonet -o \"$3\" \"$2\" \"$1\"\n");
  stream.box.put("chain.py",
                 "import os, sys\n"
                 "for side in ('a', 'b'):\n"
                 "    os.mkdir(side)\n"
                 "    fd = os.open(side, os.O_RDONLY)\n"
                 "    for level in range(int(sys.argv[1])):\n"
                 "        os.mkdir('d', dir_fd=fd)\n"
                 "        below = os.open('d', os.O_RDONLY, dir_fd=fd)\n"
                 "        os.close(fd)\n"
                 "        fd = below\n"
                 "        text = 'other %d\\n' % level if side == 'b' and level % 7 == 0 else 'same\\n'\n"
                 "        with open(os.open('f', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), 'w') as out:\n"
                 "            out.write(text)\n"
                 "    os.close(fd)\n");
  constexpr int kDepth = 1200;
  const ProcessRun made = stream.box.shell("set -e; chmod +x xp; python3 chain.py " + std::to_string(kDepth) +
                                           "; find a b -exec touch -d '2024-01-01 10:00' {} +; cp -a a anc");
  ASSERT_EQ(made.status, 0) << made.err;
  // The reports are long (every path holds the chain): told apart by size.
  const auto same = [&](const std::string& arguments, int status) {
    SCOPED_TRACE("bivane -q " + arguments);
    const ProcessRun streamed = stream.box.shell("timeout 600 bivane -q " + arguments);
    const ProcessRun reference = stream.box.shell("timeout 600 bivane -q --app-settings-file ref.xml " + arguments);
    EXPECT_EQ(streamed.status, status) << streamed.err.substr(0, 2000);
    EXPECT_EQ(reference.status, status) << reference.err.substr(0, 2000);
    EXPECT_TRUE(after_first_line(streamed.out) == after_first_line(reference.out))
        << streamed.out.size() << " against " << reference.out.size() << " bytes";
    size_t differing = 0;
    for (size_t at = streamed.out.find(" differ\n"); at != std::string::npos; at = streamed.out.find(" differ\n", at + 1))
      ++differing;
    EXPECT_EQ(differing, (kDepth + 6) / 7);
  };
  same("a b", 1);
  same("anc a b", 0);
  // The XML report holds every item of the chain.
  const ProcessRun xml = stream.box.shell("timeout 600 bivane -q -X xml -O r.xml a b; echo $?; "
                                          "xmllint --huge --noout r.xml && grep -o '<item ' r.xml | wc -l");
  EXPECT_EQ(xml.status, 0) << xml.err.substr(0, 2000);
  EXPECT_EQ(xml.out, "1\n" + std::to_string(2 * kDepth) + "\n") << xml.err.substr(0, 2000);
  // The merge of the unchanged ancestor, itself and the changed side is the
  // changed side.
  const ProcessRun merged = stream.box.shell("timeout 600 bivane -q anc a b -o out");
  EXPECT_EQ(merged.status, 0) << merged.err.substr(0, 2000);
  EXPECT_EQ(stream.box.shell("diff -r b out > /dev/null").status, 0);
}

// Many folders, listed ahead of the writer on worker threads: several
// levels of more folders than are listed ahead at once, with one-sided
// folders, a file against a folder, differing files at every level, empty
// folders; the report, exit code and errors are the document's. Then the
// same tree with two names of one key deep down (the walk gives up from a
// listing made ahead), and with a folder turned into a link to another.
TEST(BatchFolderStream, ManyFoldersListedAheadAreReportedAsTheDocumentReportsThem) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(
      "set -e; for i in $(seq -w 1 14); do for j in $(seq -w 1 12); do for s in a b; do "
      "mkdir -p $s/d$i/e$j/g; echo same > $s/d$i/e$j/same; echo top$i > $s/d$i/t; done; "
      "echo abc > a/d$i/e$j/g/x; echo xyz > b/d$i/e$j/g/x; done; "
      "mkdir -p a/d$i/aonly/deeper b/d$i/bonly; echo o > a/d$i/aonly/deeper/o; echo k > a/d$i/kind; "
      "mkdir b/d$i/kind; echo in > b/d$i/kind/in; mkdir a/d$i/empty b/d$i/empty; done; "
      "echo longer > b/d03/e05/same; rm -r b/d07/e02; "
      "find a b -exec touch -h -d '2024-01-01 10:00' {} +; find b -name x -exec touch -d '2024-02-01' {} +");
  ASSERT_EQ(made.status, 0) << made.err;
  stream.expect_same("a b", "many folders");
  stream.expect_same("b a", "many folders, sides swapped");
  stream.expect_same("-R- a b", "many folders without sub-folders");
  const ProcessRun twins = stream.box.shell(
      "set -e; cp -a a t1; cp -a b t2; printf 1 > t1/d12/e09/\"$(printf 'caf\\303\\251')\"; "
      "printf 2 > t1/d12/e09/\"$(printf 'cafe\\314\\201')\"; rm -r t2/d02/e03; ln -s ../d01/e03 t2/d02/e03");
  ASSERT_EQ(twins.status, 0) << twins.err;
  stream.expect_same("t1 t2", "two names of one key deep down");
  stream.expect_same("t2 b", "a folder turned into a link");
}

// A wide folder: one folder of 1,500 sub-folders a side (a file or none in
// each, some on one side only, some changed, one turned into a file), and
// sub-folders whose names need escaping in XML or hold a byte that is no
// UTF-8: the stream, which lists the sub-folders ahead a few at a time and
// holds no more for each one waiting than its entry, reports them as the
// document does.
TEST(BatchFolderStream, AWideFolderIsReportedAsTheDocumentReportsIt) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(
      "set -e; mkdir -p a/w b/w; (cd a/w && seq -f 's%04g' 1 1500 | xargs mkdir); "
      "(cd b/w && seq -f 's%04g' 4 1503 | xargs mkdir); "
      "for i in $(seq -f '%04g' 1 2 1503); do for s in a b; do [ ! -d $s/w/s$i ] || echo f$i > $s/w/s$i/f; done; done; "
      "for i in $(seq -f '%04g' 7 14 1500); do echo changed > b/w/s$i/f; done; rm -r b/w/s0100; echo k > b/w/s0100; "
      "for s in a b; do mkdir \"$s/w/x&<>'\\\"\" \"$s/w/$(printf 'caf\\303\\251') et\" \"$s/w/$(printf 'n\\377me')\"; "
      "echo e > \"$s/w/x&<>'\\\"/f\"; echo n > \"$s/w/$(printf 'n\\377me')/f\"; done; "
      "echo longer > \"b/w/x&<>'\\\"/f\"; echo m > \"b/w/$(printf 'n\\377me')/g\"; "
      "find a b -exec touch -h -d '2024-01-01 10:00' {} +; "
      "for i in $(seq -f '%04g' 7 14 1500); do touch -d '2024-02-01 10:00' b/w/s$i/f; done; "
      "touch -d '2024-02-01 10:00' \"b/w/x&<>'\\\"/f\"");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* arguments : {"a b", "b a", "-R- a b"}) stream.expect_same(arguments, "a wide folder");
}

// The stream compares a folder's undecided files before it lists the
// folders far behind it: only a few folders are listed ahead of the one
// being written, while the document lists the whole tree first. Told by
// the order of the system calls: the open of d01/x against the listing of
// d40.
TEST(BatchFolderStream, OnlyAFewFoldersAreListedAheadOfTheComparisons) {
  if (!have("strace")) GTEST_SKIP() << "strace not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(
      "set -e; for i in $(seq -w 1 40); do mkdir -p a/d$i b/d$i; echo f > a/d$i/y; echo f > b/d$i/y; done; "
      "echo abc > a/d01/x; echo xyz > b/d01/x; "
      "find a b -exec touch -d '2024-01-01 10:00' {} +; touch -d '2024-02-01' b/d01/x");
  ASSERT_EQ(made.status, 0) << made.err;
  const auto order = [&](const std::string& settings) {
    const ProcessRun traced = stream.box.shell("strace -f -qq -e trace=openat -o trace.txt bivane -q " + settings +
                                               " a b > /dev/null 2>&1; grep -n -E 'b/d01/x\"|b/d40\"' trace.txt");
    const size_t compared = traced.out.find("b/d01/x\"");
    const size_t listed = traced.out.find("b/d40\"");
    EXPECT_NE(compared, std::string::npos) << traced.out;
    EXPECT_NE(listed, std::string::npos) << traced.out;
    return compared < listed;
  };
  EXPECT_TRUE(order(""));
  EXPECT_FALSE(order("--app-settings-file ref.xml"));
}

// Folders of many entries are not listed ahead a window at a time: while
// the listings made ahead hold a few thousand entries no more is listed,
// and no more run at once than there are threads (three at most), so at
// most four of seven folders of 4,200 entries a side were opened when the
// last file of the first one is compared (the listings of all seven
// would hold 60,000 records while the writer is in the first).
TEST(BatchFolderStream, FoldersOfManyEntriesAreNotListedFarAhead) {
  if (!have("strace")) GTEST_SKIP() << "strace not installed";
  StreamBox stream;
  ASSERT_TRUE(stream.ready);
  const ProcessRun made = stream.box.shell(
      "set -e; for i in 1 2 3 4 5 6 7; do for s in a b; do mkdir -p $s/big$i; "
      "(cd $s/big$i && seq -f 'f%04g' 1 4200 | xargs touch); done; done; "
      "echo abc > a/big1/zz; echo xyz > b/big1/zz; "
      "find a b -exec touch -d '2024-01-01 10:00' {} +; touch -d '2024-02-01' b/big1/zz");
  ASSERT_EQ(made.status, 0) << made.err;
  const ProcessRun traced = stream.box.shell(
      "strace -f -qq -e trace=openat -o trace.txt bivane -q a b > /dev/null 2>&1; "
      "grep -o -E 'b/big1/zz\"|b/big[1-7]\"' trace.txt");
  const size_t compared = traced.out.find("b/big1/zz\"");
  ASSERT_NE(compared, std::string::npos) << traced.out;
  std::set<std::string> listed;
  for (size_t at = traced.out.find("b/big"); at < compared; at = traced.out.find("b/big", at + 1))
    listed.insert(traced.out.substr(at, 6));
  EXPECT_GE(listed.size(), 1u) << traced.out;
  EXPECT_LE(listed.size(), 4u) << traced.out;
}

}  // namespace
