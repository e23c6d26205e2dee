// Folder comparisons reported by the main program's batch mode, judged by
// real tools: the text report's item lines against diff -rq's (and diff
// -q's without sub-folders), its exit code against diff's and, for three
// trees, against the merge's; the XML report by xmllint and stat, the HTML
// report by xmllint's HTML parser, the embedded and separate sub-reports by
// their names and ids, the folder patch by patch -p1 and git apply, and a
// template's merge rule by the tree it writes.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "program_sandbox.h"

namespace {

using program_sandbox::exists;
using program_sandbox::have;
using program_sandbox::ProcessRun;
using program_sandbox::read_file;
using program_sandbox::Sandbox;

// The lines of a text that word a difference as diff -rq does.
std::set<std::string> item_lines(const std::string& text, const std::string& strip) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const bool item = line.rfind("Only in ", 0) == 0 ||
                      (line.rfind("Files ", 0) == 0 && line.size() > 7 && line.compare(line.size() - 7, 7, " differ") == 0) ||
                      (line.rfind("File ", 0) == 0 && line.find(" while file ") != std::string::npos);
    if (!item) continue;
    if (!strip.empty())
      for (size_t at = line.find(strip); at != std::string::npos; at = line.find(strip)) line.erase(at, strip.size());
    lines.insert(line);
  }
  return lines;
}

std::string joined(const std::set<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// diff's own output, bytes that are no UTF-8 shown as U+FFFD as the report
// shows them.
std::string diff_output(const Sandbox& box, const std::string& arguments) {
  return box.shell("diff " + arguments + " 2>&1 | python3 -c \"import sys; "
                   "sys.stdout.write(sys.stdin.buffer.read().decode('utf-8', 'replace'))\"").out;
}

// Two trees differing by scripted edits: contents of another size and of
// the same size, a rename, a mode change alone, links, an empty folder, a
// file against a folder, a deep change and a name that is no UTF-8.
void make_pair(Sandbox& box) {
  const ProcessRun made = box.shell(
      "set -e; mkdir -p a/sub/deep b/sub/deep a/empty; "
      "for s in a b; do echo same > $s/same.txt; echo keep > $s/sub/deep/keep.txt; echo mode > $s/mode.txt; "
      "ln -s same.txt $s/link; ln -s sub $s/sublink; done; "
      "echo one > a/changed.txt; echo 'two, longer' > b/changed.txt; echo abc > a/samesize.txt; "
      "echo xyz > b/samesize.txt; echo r > a/old-name.txt; echo r > b/new-name.txt; echo d1 > a/sub/deep/x.txt; "
      "echo d2 > b/sub/deep/x.txt; echo file > a/kind; mkdir b/kind; echo in > b/kind/in.txt; "
      "printf 'bytes\\n' > \"b/$(printf 'n\\377me')\"; "
      "find a b -exec touch -h -d '2024-01-01 10:00' {} +; "
      "touch -d '2024-02-01 10:00' b/changed.txt b/samesize.txt b/sub/deep/x.txt; chmod 600 b/mode.txt");
  ASSERT_EQ(made.status, 0) << made.err;
}

TEST(BatchFolderReport, TheTextReportWordsEachDifferenceAsDiffRqDoes) {
  Sandbox box;
  make_pair(box);
  const ProcessRun run = box.bivane("-q a b");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string prefix = box.work + "/";
  EXPECT_EQ(joined(item_lines(run.out, prefix)), joined(item_lines(diff_output(box, "-rq a b"), "")));
  // The statistics follow the items.
  EXPECT_NE(run.out.find("All items: "), std::string::npos) << run.out;

  // Equal trees: no item line, exit 0, as diff.
  ASSERT_EQ(box.shell("cp -a a c").status, 0);
  const ProcessRun equal = box.bivane("-q a c");
  EXPECT_EQ(equal.status, 0) << equal.err;
  EXPECT_TRUE(item_lines(equal.out, prefix).empty()) << equal.out;

  // Without sub-folders: diff -q's lines but those of folders (which -R-
  // leaves out of the comparison); the file against a folder is listed, as
  // diff -q lists it, and its folder is not entered.
  const ProcessRun flat = box.bivane("-q -R- a b");
  EXPECT_EQ(flat.status, 1) << flat.err;
  std::set<std::string> expected;
  for (const std::string& line : item_lines(diff_output(box, "-q a b"), ""))
    if (line != "Only in a: empty") expected.insert(line);
  EXPECT_NE(expected.count("File a/kind is a regular file while file b/kind is a directory"), 0u);
  EXPECT_EQ(joined(item_lines(flat.out, prefix)), joined(expected));
  EXPECT_EQ(flat.out.find("in.txt"), std::string::npos) << flat.out;
}

// The text report, written as the XML report streams by, is what xsltproc
// makes of the XML report with the program's text stylesheet (but the
// date of the run on the first line).
TEST(BatchFolderReport, TheTextReportIsTheStylesheetsOverTheXmlReport) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  const struct {
    const char* name;
    const char* trees;  // empty: make_pair's
    int status;
  } cases[] = {
      {"scripted edits", "", 1},
      {"empty trees", "mkdir a b", 0},
      {"odd names",
       "mkdir -p a/'d &<>\"'\\''q' b/'d &<>\"'\\''q' a/only/deep; printf 1 > a/'d &<>\"'\\''q'/'x &amp; y'; "
       "printf 22 > b/'d &<>\"'\\''q'/'x &amp; y'; printf 1 > a/\"$(printf 'new\\nline')\"; "
       "printf 1 > b/\"$(printf 'caf\\303\\251 \\342\\202\\254')\"; printf 1 > a/only/deep/f",
       1},
      // Line breaks, quoted by both in C quotes with the whole path; a tab
      // as it is unless its name is quoted.
      {"line breaks",
       "set -e; mkdir a b; printf 1 > a/\"$(printf 'two\nlines')\"; printf 2 > b/\"$(printf 'two\nlines')\"; "
       "printf t > a/\"$(printf 'a\tb')\"; printf r > b/\"$(printf 'car\rriage \\\\ \\\"q')\"; "
       "d=\"$(printf 'd\r\ne')\"; mkdir a/\"$d\" b/\"$d\"; printf 1 > a/\"$d\"/f; printf 2 > b/\"$d\"/f; "
       "printf o > a/\"$d\"/o; n=\"$(printf 'c\n\t\177\303\251 \360\237\230\200')\"; printf 1 > a/\"$n\"; "
       "printf 2 > b/\"$n\"",
       1},
      // A long path quoted whole: thirty folders whose names hold a line
      // feed, a percent sign and what looks like its code, a character
      // beyond ASCII, the escaped characters and the ASCII that a URI
      // would encode.
      {"a long quoted path",
       R"sh(set -e; s="$(printf 'p%%25 %%\n\344\270\255\\"\t\177{|}^`<>#&')"; p=a; q=b;
            for i in $(seq 1 30); do p="$p/$s$i"; q="$q/$s$i"; done; mkdir -p "$p" "$q";
            printf 1 > "$p/f"; printf 22 > "$q/f"; printf 1 > "$p/only")sh",
       1},
  };
  const auto after_first_line = [](const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); };
  for (const auto& row : cases) {
    Sandbox box;
    if (*row.trees) {
      const ProcessRun made = box.shell(row.trees);
      ASSERT_EQ(made.status, 0) << row.name << made.err;
    } else {
      make_pair(box);
    }
    const ProcessRun run = box.bivane("-q a b");
    EXPECT_EQ(run.status, row.status) << row.name << run.err;
    const ProcessRun xml = box.bivane("-q -X xml a b -O r.xml");
    EXPECT_EQ(xml.status, row.status) << row.name << xml.err;
    const ProcessRun transformed = box.shell(
        "xsltproc --nonet " + shell_quoted(std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl") + " r.xml");
    ASSERT_EQ(transformed.status, 0) << row.name << transformed.err;
    EXPECT_EQ(after_first_line(run.out), after_first_line(transformed.out)) << row.name;
    // The HTML report shows a name holding a line break as the text does,
    // as text, and parses.
    const ProcessRun html = box.bivane("-q -X html a b -O r.html");
    EXPECT_EQ(html.status, row.status) << row.name << html.err;
    if (std::string(row.name) == "line breaks") {
      EXPECT_NE(box.get("r.html").find(R"("car\rriage \\ \\\"q")"), std::string::npos) << box.get("r.html");
    }
    if (have("xmllint")) {
      const ProcessRun lint = box.shell("xmllint --noout r.xml && xmllint --html --noout r.html");
      EXPECT_EQ(lint.status, 0) << row.name << lint.err;
    }
    if (row.status == 1) {
      EXPECT_NE(run.out.find("Only in "), std::string::npos) << row.name << run.out;
    }
  }
}

// A title holding a line break cannot make up a line of the text report:
// it is quoted as a path is, by the stylesheet over the XML report and by
// the text written without it alike.
TEST(BatchFolderReport, ATitleHoldingALineBreakIsQuotedInTheTextReport) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  Sandbox box;
  make_pair(box);
  const std::string title = "-T \"$(printf 'Week\nAll items: 0 changed')\" ";
  const std::string quoted = "\"Week\\nAll items: 0 changed\" (";
  ASSERT_EQ(box.bivane("-q -X xml " + title + "a b -O r.xml").status, 1);
  const ProcessRun transformed = box.shell(
      "xsltproc --nonet " + shell_quoted(std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl") + " r.xml");
  ASSERT_EQ(transformed.status, 0) << transformed.err;
  const ProcessRun direct =
      box.bivane("-q -X xml -S " + shell_quoted(std::string(BIVANE_PROGRAM_DIR) + "/en/text-report.xsl") + " " +
                 title + "a b");
  EXPECT_EQ(direct.status, 1) << direct.err;
  for (const std::string& text : {transformed.out, direct.out}) {
    EXPECT_EQ(text.rfind(quoted, 0), 0u) << text;
    EXPECT_EQ(text.find("\nAll items: 0 changed\n"), std::string::npos) << text;
  }
  const auto after_first_line = [](const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); };
  EXPECT_EQ(after_first_line(direct.out), after_first_line(transformed.out));
}

// A processor command of the user's is run over the XML report even with
// the shipped stylesheet in force, and its text is the report: the same
// text as the report written without the XML.
TEST(BatchFolderReport, AProcessorCommandRunsOverTheXmlReport) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc not installed";
  Sandbox box;
  make_pair(box);
  box.put("xp", "#!/bin/sh\necho \"$2\" >> ran.txt\nexec xsltproc --nonet -o \"$3\" \"$2\" \"$1\"\n");
  ASSERT_EQ(box.shell("set -e; chmod +x xp; mkdir e; bivane -q --app-settings-file s.xml e e; cp s.xml own.xml; "
                      "sed -i 's|<environment_options |<environment_options xsltproc_command=\"" + box.work +
                      "/xp $(input) $(xsl) $(output)\" |' s.xml; grep -q xsltproc_command s.xml")
                .status,
            0);
  const ProcessRun direct = box.bivane("-q --app-settings-file own.xml a b");
  EXPECT_FALSE(exists(box.file("ran.txt")));
  const ProcessRun processed = box.bivane("-q --app-settings-file s.xml a b");
  EXPECT_EQ(direct.status, 1) << direct.err;
  EXPECT_EQ(processed.status, 1) << processed.err;
  EXPECT_NE(read_file(box.file("ran.txt")).find("text-report.xsl"), std::string::npos);
  const auto after_first_line = [](const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); };
  EXPECT_EQ(after_first_line(processed.out), after_first_line(direct.out));
  EXPECT_NE(direct.out.find(" differ\n"), std::string::npos) << direct.out;
}

// Contents whose sample passes as text yet hold a NUL, which the text type
// refuses: compared by their bytes, reported equal or differing as diff -rq
// reports them, none "could not be compared" nor counted in error.
TEST(BatchFolderReport, PairsHoldingANulAreComparedByTheirBytes) {
  Sandbox box;
  const ProcessRun made = box.shell(
      "set -e; mkdir a b; "
      "printf '\\034\\031\\022L\\206\\3611cB9\\312\\231\\000\\002\\211' > a/random.bin; "
      "printf '\\034\\031\\022L\\206\\3611cB9\\312\\231\\000\\002v' > b/random.bin; "
      "printf 'ab\\000cd' > a/same.bin; cp a/same.bin b/same.bin; "
      "printf 'line\\nnul \\000 here\\n' > a/text.txt; printf 'line\\nnul \\000 there\\n' > b/text.txt; "
      "find a b -exec touch -d '2024-01-01 10:00' {} +; touch -d '2024-02-01 10:00' b/*");
  ASSERT_EQ(made.status, 0) << made.err;
  const ProcessRun run = box.bivane("-q a b");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(joined(item_lines(run.out, box.work + "/")), joined(item_lines(diff_output(box, "-rq a b"), "")));
  EXPECT_EQ(run.out.find("could not be compared"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 1 identical, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 0 in error, "), std::string::npos) << run.out;

  // The XML report counts one change for each differing pair, none in error.
  const ProcessRun xml = box.bivane("-q -X xml a b -O r.xml");
  EXPECT_EQ(xml.status, 1) << xml.err;
  EXPECT_EQ(box.shell("xmllint --xpath 'count(//item/left[@diff-count=\"1\"])' r.xml | tr -d '\\n'").out, "2");
  EXPECT_EQ(box.shell("xmllint --xpath 'count(//item/left[@diff-count=\"0\"])' r.xml | tr -d '\\n'").out, "1");
  EXPECT_EQ(read_file(box.file("r.xml")).find("inerror=\"1\""), std::string::npos);
}

// The text report needs each item's verdict alone: pairs are decided by
// their bytes where the text comparison would decide as the bytes do, and
// by the text comparison where its options could call differing bytes
// identical (line ends read alike by default, case or spaces ignored on
// request). Each switch set's differing items are the text comparison's.
TEST(BatchFolderReport, TheTextReportsVerdictsFollowTheTextComparisonOptions) {
  Sandbox box;
  const ProcessRun made = box.shell(
      "set -e; mkdir a b; "
      "printf 'one\\r\\ntwo\\n' > a/crlf.txt; printf 'one\\ntwo\\r\\n' > b/crlf.txt; "
      "printf 'x\\ry\\n' > a/cr.txt; printf 'x\\ny\\n' > b/cr.txt; "
      "printf 'ABC\\n' > a/case.txt; printf 'abc\\n' > b/case.txt; "
      "printf 'a b \\n' > a/space.txt; printf 'a  b\\n' > b/space.txt; "
      "printf 'abc\\n' > a/other.txt; printf 'xyz\\n' > b/other.txt; "
      "printf 'equal\\n' > a/equal.txt; cp a/equal.txt b/equal.txt; "
      "find a b -exec touch -d '2024-01-01 10:00' {} +; touch -d '2024-02-01 10:00' b/*");
  ASSERT_EQ(made.status, 0) << made.err;
  const struct {
    const char* switches;
    std::set<std::string> differing;
  } cases[] = {
      {"", {"case.txt", "other.txt", "space.txt"}},
      {"-i", {"other.txt", "space.txt"}},
      {"-w", {"case.txt", "other.txt"}},
      {"--ignore-eol-", {"case.txt", "cr.txt", "crlf.txt", "other.txt", "space.txt"}},
  };
  for (const auto& row : cases) {
    std::set<std::string> expected;
    for (const std::string& name : row.differing) expected.insert("Files a/" + name + " and b/" + name + " differ");
    const ProcessRun run = box.bivane(std::string("-q ") + row.switches + " a b");
    EXPECT_EQ(run.status, 1) << row.switches << run.err;
    EXPECT_EQ(joined(item_lines(run.out, box.work + "/")), joined(expected)) << row.switches;
    EXPECT_NE(run.out.find(" 0 in error, "), std::string::npos) << row.switches << run.out;
  }
}

// Pairs where a text comparison and the bytes could part: no line end at
// the end, a lone CR, byte-order marks, UTF-16 without one, Windows-1252
// against UTF-8, blank lines, trailing spaces, an XML declaration, a line
// separator, a NUL. The verdicts the default report takes from the bytes,
// its statistics and exit code are those of the same report made through
// an edited copy of the stylesheet, which keeps every item's document.
TEST(BatchFolderReport, TheBytesVerdictsAreTheTextComparisonsOnPairsWhereTheyCouldPart) {
  Sandbox box;
  const ProcessRun made = box.shell(
      "set -e; mkdir a b; p() { printf \"$2\" > a/$1; printf \"$3\" > b/$1; }; "
      "p noeol.txt 'a' 'a\\n'; p empty-nl.txt '' '\\n'; p crlf.txt 'a\\r\\n' 'a\\n'; p cr.txt 'a\\rb' 'a\\nb'; "
      "p lonecr.txt 'a\\r' 'a'; p lastcr.txt 'a\\r\\n\\r\\n' 'a\\n\\n'; p latin.txt 'caf\\351\\n' 'caf\\303\\251\\n'; "
      "p undefined.txt '\\201\\n' '\\215\\n'; p mixed.txt '\\303\\251\\201\\n' '\\303\\251\\n'; "
      "p bom8.txt '\\357\\273\\277abc\\n' 'abc\\n'; p bom16.txt '\\377\\376a\\000\\n\\000' 'a\\n'; "
      "p utf16.txt 'a\\000\\n\\000' 'a\\n'; p nul.txt 'a\\000b' 'a\\000c'; p trail.txt 'a \\n' 'a\\n'; "
      "p blank.txt 'a\\n\\nb\\n' 'a\\nb\\n'; p tabs.txt 'a\\tb\\n' 'a    b\\n'; p case.txt 'ABC\\n' 'abc\\n'; "
      "p decl.xml '<?xml version=\"1.0\"?><r><a/></r>\\n' '<?xml version=\"1.0\"?>\\n<r>\\n  <a/>\\n</r>\\n'; "
      "p sep.txt 'a\\342\\200\\250b\\n' 'a\\nb\\n'; p same.txt 'x\\n' 'x\\n'; p empty.txt '' ''; "
      "find a b -exec touch -d '2024-01-01 10:00' {} +; touch -d '2024-02-01 10:00' b/*; "
      "cat '" + std::string(BIVANE_SOURCE_DIR) + "/data/en/text-report.xsl' > edited.xsl; echo >> edited.xsl");
  ASSERT_EQ(made.status, 0) << made.err;
  const auto after_first_line = [](const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); };
  for (const char* switches : {"", "-i", "-w", "--ignore-eol-"}) {
    const ProcessRun fast = box.bivane(std::string("-q ") + switches + " a b");
    const ProcessRun kept = box.bivane(std::string("-q ") + switches + " -X xml -S edited.xsl a b -O kept.txt");
    EXPECT_EQ(fast.status, kept.status) << switches << fast.err << kept.err;
    const std::string text = read_file(box.file("kept.txt"));
    EXPECT_NE(text.find(" differ\n"), std::string::npos) << switches << text;
    EXPECT_EQ(after_first_line(fast.out), after_first_line(text)) << switches;
  }
}

// Two snapshots of this repository far apart in its history (git archive):
// the report's item lines are diff -rq's. Skipped without git or in a
// shallow clone.
TEST(BatchFolderReport, TwoSnapshotsOfThisRepositoryAreReportedAsDiffRqDoes) {
  if (!have("git")) GTEST_SKIP() << "git is missing";
  Sandbox box;
  const std::string repository = shell_quoted(BIVANE_SOURCE_DIR);
  const ProcessRun shallow = box.shell("git -C " + repository + " rev-parse --is-shallow-repository");
  if (shallow.status != 0 || shallow.out != "false\n") GTEST_SKIP() << "not a full clone";
  const ProcessRun count = box.shell("git -C " + repository + " rev-list --count HEAD");
  const int commits = std::atoi(count.out.c_str());
  if (commits < 50) GTEST_SKIP() << "too short a history";
  const ProcessRun far = box.shell("git -C " + repository + " rev-list -n 1 --skip=" +
                                   std::to_string(std::min(commits - 1, 1200)) + " HEAD");
  ASSERT_EQ(far.status, 0) << far.err;
  const std::string old_commit = far.out.substr(0, far.out.find('\n'));
  const ProcessRun archived =
      box.shell("set -e; mkdir old new; git -C " + repository + " archive " + old_commit + " | tar -x -C old; git -C " +
                repository + " archive HEAD | tar -x -C new");
  ASSERT_EQ(archived.status, 0) << archived.err;
  const ProcessRun run = box.bivane("-q old new");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::set<std::string> ours = item_lines(run.out, box.work + "/");
  const std::set<std::string> theirs = item_lines(diff_output(box, "-rq old new"), "");
  EXPECT_GT(theirs.size(), 10u);
  EXPECT_EQ(joined(ours), joined(theirs));
}

// Symbolic links are followed, as diff -rq follows them: a link to a
// readable file is compared by that file's contents (equal size and date
// decide nothing), and an item one of whose sides is a dangling link or a
// loop, whatever the other side holds, could not be compared, the items
// diff -rq calls errors. Each tree pair holds one such item beside an equal
// file, every date the same, so that only the contents could tell.
TEST(BatchFolderReport, LinksAreFollowedAndDanglingOnesCouldNotBeCompared) {
  Sandbox box;
  struct Case {
    const char* name;
    const char* left;   // shell commands making a/x
    const char* right;  // and b/x
    bool error;
  } cases[] = {
      {"both-dangling", "ln -s nowhere a/x", "ln -s nowhere b/x", true},
      {"dangling-apart", "ln -s nowhere1 a/x", "ln -s nowhere2 b/x", true},
      {"dangling-file", "ln -s 1234567 a/x", "echo 123456 > b/x", true},
      {"dangling-good", "ln -s nowhere a/x", "ln -s same b/x", true},
      {"good-dangling", "ln -s same a/x", "ln -s nowhere b/x", true},
      {"loops", "ln -s x a/x", "ln -s x b/x", true},
      {"good-equal", "echo t > a/t; ln -s t a/x", "echo t > b/t; ln -s t b/x", false},
      {"good-differ", "echo t > a/t; ln -s t a/x", "echo longer > b/t; ln -s same b/x", false},
      {"good-same-size", "echo aaaa > a/t; ln -s t a/x", "echo bbbb > b/u; ln -s u b/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = std::string(c.name);
    const ProcessRun made = box.shell("set -e; mkdir -p " + dir + " && cd " + dir + " && mkdir a b && " +
                                      "echo same > a/same && echo same > b/same && " + c.left + " && " + c.right +
                                      " && find a b -exec touch -h -d '2024-01-01 10:00' {} +");
    ASSERT_EQ(made.status, 0) << made.err;
    const ProcessRun diff = box.shell("cd " + dir + " && diff -rq a b");
    const ProcessRun run = box.bivane("-q " + dir + "/a " + dir + "/b");
    const std::string prefix = box.work + "/" + dir + "/";
    // diff's errors name a side's path; ours the item's pair.
    const bool diff_error = diff.err.find("diff: ") != std::string::npos;
    EXPECT_EQ(diff_error, c.error) << diff.err;
    const std::string unreadable = "Files " + prefix + "a/x and " + prefix + "b/x could not be compared";
    EXPECT_EQ(run.out.find(unreadable) != std::string::npos, c.error) << run.out;
    EXPECT_EQ(joined(item_lines(run.out, prefix)), joined(item_lines(diff.out, ""))) << run.out;
    // diff's 2 for trouble is our 1, the exit of any item left unequal.
    EXPECT_EQ(run.status, diff.status == 0 ? 0 : 1) << run.out << run.err;
    if (!c.error) continue;
    EXPECT_NE(run.out.find(" 1 in error, "), std::string::npos) << run.out;
    if (have("xmllint")) {
      // The XML and HTML reports class the item as the text report does.
      const ProcessRun xml = box.bivane("-q -X xml " + dir + "/a " + dir + "/b -O " + dir + "/r.xml");
      EXPECT_EQ(xml.status, 1) << xml.err;
      EXPECT_EQ(box.shell("xmllint --xpath 'string(//item[left/@filename=\"x\"]/left/@diff-count)' " + dir +
                          "/r.xml | tr -d '\\n'")
                    .out,
                "Comparison error");
      const ProcessRun html = box.bivane("-q -X html " + dir + "/a " + dir + "/b -O " + dir + "/r.html");
      EXPECT_EQ(html.status, 1) << html.err;
      EXPECT_EQ(box.shell("xmllint --html --noout " + dir + "/r.html").status, 0);
      EXPECT_NE(read_file(box.file(dir + "/r.html")).find("Comparison error"), std::string::npos);
    }
  }
}

// Names holding control characters, which no XML report can hold: the
// text report, which no XML stands between, prints them as diff -rq
// does, on the streamed way (two trees) and the document's (three); the
// XML and HTML reports are refused.
TEST(BatchFolderReport, NamesHoldingControlCharactersArePrintedAsDiffPrintsThem) {
  Sandbox box;
  const ProcessRun made = box.shell(
      "set -e; mkdir a b; printf 1 > a/\"$(printf 'only\\001here')\"; printf abc > a/\"$(printf 'pair\\037x')\"; "
      "printf xyz > b/\"$(printf 'pair\\037x')\"; printf s > a/same; printf s > b/same; "
      "find a b -exec touch -d '2024-01-01 10:00' {} +; touch -d '2024-02-01 10:00' b/*; cp -a a anc");
  ASSERT_EQ(made.status, 0) << made.err;
  const ProcessRun run = box.bivane("-q a b");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::set<std::string> ours = item_lines(run.out, box.work + "/");
  EXPECT_EQ(joined(ours), joined(item_lines(diff_output(box, "-rq a b"), "")));
  EXPECT_EQ(ours.count("Only in a: only\001here"), 1u) << run.out;
  const ProcessRun three = box.bivane("-q anc a b");
  EXPECT_NE(three.status, 255) << three.err;
  EXPECT_NE(three.out.find("pair\037x"), std::string::npos) << three.out;
  // The XML and HTML reports cannot hold them: the run is refused with the
  // item's name, and writes nothing (a report there before stays as it was,
  // no sub-report goes beside it).
  for (const char* format : {"xml", "html"}) {
    SCOPED_TRACE(format);
    const std::string name = std::string("r.") + format;
    box.put(name, "before");
    const ProcessRun report = box.bivane(std::string("-q -X ") + format + " a b -O " + name);
    EXPECT_EQ(report.status, 255) << report.err;
    EXPECT_NE(report.err.find("error 1091: the name of only\001here holds a control character, which XML cannot hold"),
              std::string::npos)
        << report.err;
    EXPECT_EQ(box.get(name), "before");
    EXPECT_FALSE(exists(box.file("r_files"))) << format;
  }
  // Without them the XML report is one readers take.
  ASSERT_EQ(box.shell("rm a/\"$(printf 'only\\001here')\" a/\"$(printf 'pair\\037x')\" b/*x").status, 0);
  const ProcessRun clean = box.bivane("-q -X xml a b -O r.xml");
  EXPECT_EQ(clean.status, 0) << clean.err;
  if (have("xmllint")) {
    EXPECT_EQ(box.shell("xmllint --noout r.xml").status, 0);
  }
  // U+FFFE and U+FFFF are valid UTF-8 in a name but no characters of XML:
  // refused the same way; the text report prints them.
  for (const char* bytes : {"\\357\\277\\277", "\\357\\277\\276"}) {
    SCOPED_TRACE(bytes);
    const std::string name = std::string("\"$(printf 'non") + bytes + "char')\"";
    ASSERT_EQ(box.shell("rm -rf r.xml r_files; printf 1 > a/" + name + "; printf 2 > b/" + name +
                        "; touch -d '2024-01-01 10:00' a/" + name).status,
              0);
    const ProcessRun text = box.bivane("-q a b");
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(joined(item_lines(text.out, box.work + "/")), joined(item_lines(diff_output(box, "-rq a b"), "")));
    const ProcessRun refused = box.bivane("-q -X xml a b -O r.xml");
    EXPECT_EQ(refused.status, 255) << refused.err;
    EXPECT_NE(refused.err.find("holds a character, which XML cannot hold"), std::string::npos) << refused.err;
    EXPECT_FALSE(exists(box.file("r.xml")));
    EXPECT_FALSE(exists(box.file("r_files")));
    ASSERT_EQ(box.shell("rm a/" + name + " b/" + name).status, 0);
  }
}

// A report line with each of its C-quoted parts read back: the escapes by
// letter and in octal, a quoted backslash and quote.
std::string c_unquoted(const std::string& line) {
  std::string out;
  bool quoted = false;
  for (size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted || c != '\\' || at + 1 == line.size()) {
      out += c;
    } else if (const char next = line[++at]; next >= '0' && next <= '7') {
      int value = 0;
      for (int digits = 0; digits < 3 && at < line.size() && line[at] >= '0' && line[at] <= '7'; ++digits, ++at)
        value = value * 8 + (line[at] - '0');
      --at;
      out += static_cast<char>(value);
    } else {
      static const std::string kLetters = "abfnrtv", kCharacters = "\a\b\f\n\r\t\v";
      const size_t letter = kLetters.find(next);
      out += letter == std::string::npos ? next : kCharacters[letter];
    }
  }
  return out;
}

// The document's own text report of the trees (a report to a file is
// never streamed) says what the streamed run said, and exits alike.
void expect_documents_report(const Sandbox& box, const std::string& trees, const ProcessRun& streamed) {
  const ProcessRun document = box.bivane("-q " + trees + " -O r.txt");
  EXPECT_EQ(document.status, streamed.status) << document.err;
  const std::string written = box.get("r.txt");
  EXPECT_EQ(written.substr(std::min(written.find('\n'), written.size())),
            streamed.out.substr(std::min(streamed.out.find('\n'), streamed.out.size())));
}

// Names holding a line break cannot be printed as they are (a name would
// split its line, or make up one of its own): such a path is printed whole
// in C quotes, as diff prints a path in its "diff -r" lines and a patch's
// headers (an "Only in" line's folder and name each); a tab stays as it
// is, as diff -rq prints it. The streamed report (two trees) and the
// document's (to a file) say the same, and the paths of the differing
// files are diff's own.
TEST(BatchFolderReport, NamesHoldingALineBreakAreQuotedAndSplitNoLine) {
  Sandbox box;
  const ProcessRun made = box.shell(
      "set -e; mkdir a b; printf 1 > a/\"$(printf 'two\nlines')\"; printf 2 > b/\"$(printf 'two\nlines')\"; "
      "printf x > a/\"$(printf 'x differ\nOnly in b: forged')\"; printf t > a/\"$(printf 'a\tb')\"; "
      "printf r > b/\"$(printf 'car\rriage \\\\ \\\"q')\"; "
      "d=\"$(printf 'd\ne')\"; mkdir a/\"$d\" b/\"$d\"; printf 1 > a/\"$d\"/f; printf 2 > b/\"$d\"/f; printf o > a/\"$d\"/o; "
      "n=\"$(printf 'c\n\a\t\001\177\303\251')\"; printf 1 > a/\"$n\"; printf 2 > b/\"$n\"; "
      "find a b -exec touch -d '2024-01-01 10:00' {} +; touch -d '2024-02-01 10:00' b/* b/*/*");
  ASSERT_EQ(made.status, 0) << made.err;
  const ProcessRun run = box.bivane("-q a b");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string a = box.work + "/a", b = box.work + "/b";
  for (const std::string& line :
       {"Files \"" + a + "/two\\nlines\" and \"" + b + "/two\\nlines\" differ\n",
        "Files \"" + a + "/d\\ne/f\" and \"" + b + "/d\\ne/f\" differ\n",
        "Only in \"" + a + "/d\\ne\": o\n",
        "Only in " + a + ": \"x differ\\nOnly in b: forged\"\n",
        "Only in " + a + ": a\tb\n",
        "Only in " + b + ": " + R"("car\rriage \\ \\\"q")" + "\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  // No line of the report starts with a name's second half.
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    EXPECT_TRUE(line.empty() || line.rfind("Only in ", 0) == 0 || line.rfind("Files ", 0) == 0 ||
                line.rfind("Items ", 0) == 0 || line.rfind("All items: ", 0) == 0 || line.rfind("Folders: ", 0) == 0 ||
                line.rfind("Left: ", 0) == 0 || line.rfind("Right: ", 0) == 0 || line.rfind("Comparison report", 0) == 0)
        << line;
  // diff -r names each pair of files it compares in a "diff -r" line,
  // quoting a path as it must be: each of ours reads as one of its.
  if (have("diff")) {
    const ProcessRun diff = box.shell("LC_ALL=C diff -r " + shell_quoted(a) + " " + shell_quoted(b));
    EXPECT_EQ(diff.status, 1) << diff.err;
    std::set<std::string> theirs, ours;
    std::istringstream their_lines(diff.out), our_lines(run.out);
    for (std::string line; std::getline(their_lines, line);)
      if (line.rfind("diff -r \"", 0) == 0) theirs.insert(line.substr(8));
    for (std::string line; std::getline(our_lines, line);)
      if (line.rfind("Files \"", 0) == 0 && line.size() > 13) {
        std::string paths = line.substr(6, line.size() - 13);  // "A" and "B"
        const size_t between = paths.find("\" and \"");
        if (between != std::string::npos) ours.insert(paths.replace(between, 7, "\" \""));
      }
    EXPECT_EQ(ours.size(), 3u) << run.out;
    EXPECT_EQ(ours, theirs) << run.out << diff.out;
    // diff -rq prints the names as they are, line breaks and all: our item
    // lines with their quotes read back are its lines, each once.
    const ProcessRun brief = box.shell("LC_ALL=C diff -rq " + shell_quoted(a) + " " + shell_quoted(b));
    EXPECT_EQ(brief.status, 1) << brief.err;
    size_t total = 0;
    std::istringstream item_lines_in(run.out);
    for (std::string line; std::getline(item_lines_in, line);) {
      if (line.rfind("Only in ", 0) != 0 && line.rfind("Files ", 0) != 0 && line.rfind("File ", 0) != 0) continue;
      const std::string plain = c_unquoted(line) + "\n";
      EXPECT_NE(brief.out.find(plain), std::string::npos) << line << "\n" << brief.out;
      total += plain.size();
    }
    EXPECT_EQ(total, brief.out.size()) << run.out << brief.out;
  }
  expect_documents_report(box, "a b", run);
}

// The root folders' names go into every XML report too: one holding a
// control character refuses the report as an item's name does, and nothing
// is written.
TEST(BatchFolderReport, ARootNameHoldingAControlCharacterRefusesTheXmlReport) {
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir \"$(printf 'r\001a')\" b; echo 1 > \"$(printf 'r\001a')\"/f; echo 22 > b/f").status, 0);
  for (const char* format : {"xml", "html"}) {
    SCOPED_TRACE(format);
    const std::string name = std::string("r.") + format;
    box.put(name, "before");
    for (const char* trees : {"\"$(printf 'r\001a')\" b", "b \"$(printf 'r\001a')\""}) {
      const ProcessRun report = box.bivane(std::string("-q -X ") + format + " " + trees + " -O " + name);
      EXPECT_EQ(report.status, 255) << report.err;
      EXPECT_NE(report.err.find("error 1091: the name of " + box.work + "/r\001a holds a control character"),
                std::string::npos)
          << report.err;
      EXPECT_EQ(box.get(name), "before");
    }
  }
  // The text report prints it as it is.
  const ProcessRun text = box.bivane("-q \"$(printf 'r\001a')\" b");
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_NE(text.out.find("Left: " + box.work + "/r\001a\n"), std::string::npos) << text.out;
}

// With --log-to, the items that keep the run from being clean are logged on
// either way: the streamed report's and the document's (three trees, or a
// report to a file).
TEST(BatchFolderReport, TheLogTellsTheItemsNotResolvedOnEitherWay) {
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir a b; echo 1 > a/left; echo 2 > b/right; echo c > a/ch; echo cc > b/ch; "
                      "echo s > a/s; echo s > b/s; find a b -exec touch -d '2024-01-01 10:00' {} +")
                .status,
            0);
  const auto logged = [&](const std::string& name) {
    std::istringstream in(box.get(name));
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find(" Item ") != std::string::npos) lines.insert(line.substr(line.find(" Item ")));
    return joined(lines);
  };
  EXPECT_EQ(box.bivane("-q a b --log-to s.log").status, 1);
  EXPECT_EQ(box.bivane("-q a b -O r.txt --log-to r.log").status, 1);
  const std::string expected = " Item ch is not resolved\n Item left is not resolved\n Item right is not resolved\n";
  EXPECT_EQ(logged("s.log"), expected);
  EXPECT_EQ(logged("r.log"), expected);
}

// A deep chain of folders: the document's report (to a file) recounts each
// folder once its items are counted, not the whole chain again for each
// of them; it ends and says what the streamed report says.
TEST(BatchFolderReport, ADeepChainOfFoldersIsReportedByTheDocument) {
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; for s in a b; do mkdir $s; (cd $s; for i in $(seq 1 600); do mkdir d; cd d; done; "
                      "echo $s$s$s > f); done; echo b > b/$(printf 'd/%.0s' $(seq 1 600))f")
                .status,
            0);
  const ProcessRun streamed = box.bivane("-q a b");
  EXPECT_EQ(streamed.status, 1) << streamed.err;
  EXPECT_NE(streamed.out.find("Folders: 600\n"), std::string::npos) << streamed.out.substr(0, 2000);
  expect_documents_report(box, "a b", streamed);
}

// Three trees: the comparison's exit code is the merge's (1 exactly when
// a conflict remains).
TEST(BatchFolderReport, AThreeWayComparisonExitsAsItsMergeDoes) {
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir anc left right; for s in anc left right; do echo base > $s/f.txt; done; "
                      "echo left > left/l.txt; find anc left right -exec touch -d '2024-01-01 10:00' {} +")
                .status,
            0);
  for (const bool conflict : {false, true}) {
    if (conflict) {
      ASSERT_EQ(box.shell("echo mine > left/f.txt && echo theirs, longer > right/f.txt").status, 0);
    }
    const ProcessRun compared = box.bivane("-q anc left right");
    const ProcessRun merged = box.bivane("-q anc left right -o out" + std::to_string(conflict));
    EXPECT_EQ(compared.status, conflict ? 1 : 0) << compared.out << compared.err;
    EXPECT_EQ(compared.status, merged.status) << merged.err;
  }
}

// The XML report is well-formed and tells each side's size, date and kind
// as stat does; the HTML report is well-formed HTML with its icons and the
// changed files' sub-reports beside it.
TEST(BatchFolderReport, TheXmlAndHtmlReportsAgreeWithStatAndParse) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint is missing";
  Sandbox box;
  make_pair(box);
  const ProcessRun run = box.bivane("-q -X xml a b -O r.xml");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(box.shell("xmllint --noout r.xml").status, 0);
  struct Probe {
    const char* item;
    const char* side;
    const char* file;
  } probes[] = {{"changed.txt", "left", "a/changed.txt"},
                {"changed.txt", "right", "b/changed.txt"},
                {"sub", "right", "b/sub"},
                {"x.txt", "right", "b/sub/deep/x.txt"}};
  for (const Probe& probe : probes) {
    const std::string at = std::string("//item/") + probe.side + "[@filename=\"" + probe.item + "\"]";
    const auto value = [&](const std::string& attribute) {
      return box.shell("xmllint --xpath 'string(" + at + "/@" + attribute + ")' r.xml | tr -d '\\n'").out;
    };
    const std::string size = value("size");
    const std::string kind = value("is-folder");
    const std::string date = value("modification-date");
    const bool folder = box.shell(std::string("test -d ") + probe.file).status == 0;
    EXPECT_EQ(kind, folder ? "yes" : "no") << probe.file;
    if (!folder) {
      EXPECT_EQ(size, box.shell(std::string("stat -c %s ") + probe.file + " | tr -d '\\n'").out);
    }
    EXPECT_EQ(date.substr(0, 19), box.shell(std::string("date -r ") + probe.file + " '+%Y-%m-%d %H:%M:%S' | tr -d '\\n'").out)
        << probe.file;
  }

  const ProcessRun html = box.bivane("-q -X html a b -O r.html");
  EXPECT_EQ(html.status, 1) << html.err;
  EXPECT_EQ(box.shell("xmllint --html --noout r.html").status, 0);
  for (const char* icon : {"file16.png", "folder16.png", "arrows-up-16.png", "arrows-down-16.png"})
    EXPECT_TRUE(exists(box.file(std::string("r_files/") + icon))) << icon;
  EXPECT_TRUE(exists(box.file("r_files/changed.txt.html")));
  EXPECT_NE(read_file(box.file("r.html")).find("href=\"r_files/changed.txt.html\""), std::string::npos);
}

// The stylesheet's result and actions columns: when any item holds the
// attribute, every row (folders and nested items alike) gets the cell, and
// the header its column; when none does, neither appears.
TEST(BatchFolderReport, TheHtmlResultAndActionsColumnsSpanEveryRowOrNone) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc is missing";
  Sandbox box;
  const auto report = [](const std::string& attributes) {
    return "<comparison-export object-type=\"folder\" date=\"d\"><details>"
           "<item><left filename=\"top\" is-folder=\"yes\"/><right filename=\"top\" is-folder=\"yes\"/>"
           "<item" + attributes + "><left filename=\"f\" is-folder=\"no\"/><right filename=\"f\" is-folder=\"no\"/></item>"
           "</item><item><left filename=\"g\" is-folder=\"no\"/><right filename=\"g\" is-folder=\"no\"/></item>"
           "</details></comparison-export>";
  };
  const struct {
    const char* attributes;
    int cells;  // of each row: four a side, the columns asked for, the link
    bool result, actions;
  } cases[] = {{"", 9, false, false}, {" result=\"R\"", 10, true, false}, {" result=\"R\" actions=\"A\"", 11, true, true}};
  const std::string sheet = std::string(BIVANE_SOURCE_DIR) + "/data/en/report.xsl";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    box.put("r.xml", report(c.attributes));
    const ProcessRun html = box.shell("xsltproc --nonet '" + sheet + "' r.xml");
    ASSERT_EQ(html.status, 0) << html.err;
    EXPECT_EQ(html.out.find("<th>Result</th>") != std::string::npos, c.result) << html.out;
    EXPECT_EQ(html.out.find("<th>Actions</th>") != std::string::npos, c.actions) << html.out;
    size_t rows = 0;
    for (size_t at = html.out.find("<tr>", html.out.find("</th></tr>")); at != std::string::npos;
         at = html.out.find("<tr>", at + 1)) {
      const std::string row = html.out.substr(at, html.out.find("</tr>", at) - at);
      int cells = 0;
      for (size_t cell = row.find("<td"); cell != std::string::npos; cell = row.find("<td", cell + 1)) ++cells;
      EXPECT_EQ(cells, c.cells) << row;
      ++rows;
    }
    EXPECT_EQ(rows, 3u) << html.out;
  }
}

// "bad.xsl": a stylesheet that stops every run with an error.
void put_failing_stylesheet(const Sandbox& box) {
  box.put("bad.xsl",
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
          "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">broken</xsl:message></xsl:template>"
          "</xsl:stylesheet>");
}

// A report that fails after its own step (here the stylesheet the XML
// report runs through) takes back everything it wrote beside itself: the
// companion folder it made goes, and in one that was there before, the
// files it added go and those it replaced (an earlier sub-report, an icon
// the user changed) get their old contents back, no backup left. A run
// that succeeds over that folder writes what it writes into a new one.
TEST(BatchFolderReport, AFailedReportLeavesTheCompanionFolderAsItWas) {
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir a b; echo 1 > a/f.txt; echo 22 > b/f.txt; echo 3 > a/g.txt; echo 44 > b/g.txt; "
                      "touch -d 2024-02-01 b/*")
                .status,
            0);
  put_failing_stylesheet(box);
  const std::string failing = "-q -X xml -x html -S " + box.file("bad.xsl") + " a b -O r.xml";
  const ProcessRun fresh = box.bivane(failing);
  EXPECT_EQ(fresh.status, 255) << fresh.err;
  EXPECT_FALSE(exists(box.file("r_files")));
  EXPECT_FALSE(exists(box.file("r.xml")));

  const std::string before = "set -e; mkdir r_files; echo old > r_files/f.txt.html; echo mine > r_files/file16.png; "
                             "echo other > r_files/other; touch -d 2024-03-01 r_files/*; ";
  const std::string listing = "cd r_files && ls -A | while read -r f; do echo \"$f $(stat -c %Y \"$f\") $(md5sum < \"$f\")\"; done";
  const ProcessRun made = box.shell(before + listing);
  ASSERT_EQ(made.status, 0) << made.err;
  const ProcessRun kept = box.bivane(failing);
  EXPECT_EQ(kept.status, 255) << kept.err;
  EXPECT_EQ(box.shell(listing).out, made.out);
  EXPECT_FALSE(exists(box.file("r.xml")));

  // Over the same folder, a run that succeeds: its files are those of a
  // run into a new folder, nothing else of it stays but the user's file.
  EXPECT_EQ(box.bivane("-q -X xml -x html a b -O r.xml").status, 1);
  EXPECT_EQ(box.bivane("-q -X xml -x html a b -O n.xml").status, 1);
  const std::string names = "ls -A | grep -v '^other$'";
  const ProcessRun over = box.shell(names, box.file("r_files"));
  EXPECT_EQ(over.out, box.shell(names, box.file("n_files")).out);
  EXPECT_NE(over.out.find("g.txt.html\n"), std::string::npos) << over.out;
  EXPECT_EQ(box.get("r_files/file16.png"), box.get("n_files/file16.png"));
  EXPECT_NE(box.get("r_files/f.txt.html").find("<html"), std::string::npos);
  EXPECT_EQ(box.get("r_files/other"), "other\n");
}

// In a companion folder there before, the report's files are written as
// any output is: a sub-report of the user's keeps its mode and its other
// hard links, one that is a link is written through it. A failed run
// leaves every entry and every file the links point to as it was, dates
// too; a link pointing nowhere is put back and nothing is made where it
// points. No backup is left either way.
TEST(BatchFolderReport, ARunOverAnEarlierCompanionFolderWritesAsAnyOutputIs) {
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir a b r_files; for n in f g h; do echo 1 > a/$n.txt; echo 22 > b/$n.txt; done; "
                      "echo old-f > r_files/f.txt.html; chmod 600 r_files/f.txt.html; "
                      "echo old-g > r_files/g.txt.html; ln r_files/g.txt.html second-link; "
                      "echo old-h > pointed.html; ln -s ../pointed.html r_files/h.txt.html; "
                      "ln -s ../nowhere.png r_files/file16.png; "
                      "touch -h -d 2024-03-01 r_files/* pointed.html")
                .status,
            0);
  put_failing_stylesheet(box);
  const std::string listing =
      "for f in r_files/* second-link pointed.html nowhere.png; do "
      "echo \"$f $(stat -c '%A %h %Y' \"$f\" 2>&1) $(readlink \"$f\") $(md5sum < \"$f\" 2>&1)\"; done";
  const ProcessRun before = box.shell(listing);
  const ProcessRun failed = box.bivane("-q -X xml -x html -S " + box.file("bad.xsl") + " a b -O r.xml");
  EXPECT_EQ(failed.status, 255) << failed.err;
  EXPECT_EQ(box.shell(listing).out, before.out);

  EXPECT_EQ(box.bivane("-q -X xml -x html a b -O r.xml").status, 1);
  EXPECT_EQ(box.shell("stat -c %A r_files/f.txt.html").out, "-rw-------\n");
  EXPECT_NE(box.get("r_files/f.txt.html").find("<html"), std::string::npos);
  EXPECT_EQ(box.get("second-link"), box.get("r_files/g.txt.html"));
  EXPECT_EQ(box.shell("readlink r_files/h.txt.html").out, "../pointed.html\n");
  EXPECT_NE(box.get("pointed.html").find("<html"), std::string::npos);
  EXPECT_FALSE(exists(box.file("nowhere.png")));
  EXPECT_EQ(box.shell("test -L r_files/file16.png").status, 1);
  EXPECT_EQ(box.shell("ls -A r_files | grep -c vqbak").out, "0\n");
}

// For a user who cannot read an earlier sub-report (the tests run as root,
// which reads everything: the runs become nobody): the file is moved aside
// whole rather than copied, and a failed run puts it back as it was; the
// run that succeeds writes its own. No backup is left either way.
TEST(BatchFolderReport, AnEarlierSubReportThatCannotBeReadIsPutBackWhole) {
  if (::geteuid() != 0 || !have("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  Sandbox box;
  put_failing_stylesheet(box);
  ASSERT_EQ(box.shell("set -e; mkdir a b r_files tmp; echo 1 > a/f.txt; echo 22 > b/f.txt; echo old > r_files/f.txt.html; "
                      "touch -d 2024-03-01 r_files/f.txt.html; chmod -R a+rwX " + shell_quoted(box.root) +
                      "; chmod 000 r_files/f.txt.html")
                .status,
            0);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env ASAN_OPTIONS=detect_leaks=0 "
                                "TMPDIR=" + shell_quoted(box.work + "/tmp") + " ";
  const ProcessRun reachable = box.shell(as_nobody + "bivane --version");
  if (reachable.status == 126 || reachable.status == 127)
    GTEST_SKIP() << "nobody cannot run the program here: " << reachable.err;
  const std::string listing = "ls -A r_files; stat -c '%A %Y %s' r_files/f.txt.html; cat r_files/f.txt.html";
  const ProcessRun before = box.shell(listing);
  const ProcessRun failed = box.shell(as_nobody + "bivane -q -X xml -x html -S " + box.file("bad.xsl") + " a b -O r.xml");
  EXPECT_EQ(failed.status, 255) << failed.err;
  EXPECT_EQ(box.shell(listing).out, before.out);
  const ProcessRun done = box.shell(as_nobody + "bivane -q -X xml -x html a b -O r.xml");
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_NE(box.get("r_files/f.txt.html").find("<html"), std::string::npos);
  EXPECT_EQ(box.shell("ls -A r_files | grep -c vqbak").out, "0\n");
}

// Sub-reports: two files of one name in different folders get distinct
// files; embedded, each item's id names its "sub-report" element.
TEST(BatchFolderReport, SubReportsHaveDistinctNamesAndEmbeddedIdsMatch) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint is missing";
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir -p a/one a/two b/one b/two; echo 1 > a/one/a.txt; echo 2 > b/one/a.txt; "
                      "echo 3 > a/two/a.txt; echo 4 > b/two/a.txt; touch -d 2024-02-01 b/one/a.txt b/two/a.txt")
                .status,
            0);
  EXPECT_EQ(box.bivane("-q -X xml a b -O r.xml").status, 1);
  EXPECT_TRUE(exists(box.file("r_files/a.txt.xml")));
  EXPECT_TRUE(exists(box.file("r_files/a.txt_1.xml")));
  EXPECT_EQ(box.shell("xmllint --noout r_files/a.txt.xml r_files/a.txt_1.xml").status, 0);

  EXPECT_EQ(box.bivane("-q -X xml -E a b -O e.xml").status, 1);
  EXPECT_EQ(box.shell("xmllint --noout e.xml").status, 0);
  const std::string ids = box.shell("xmllint --xpath '//item/@sub-report-id' e.xml").out;
  const std::string embedded = box.shell("xmllint --xpath '//sub-reports/sub-report/@id' e.xml").out;
  EXPECT_NE(ids.find("\"a.txt\""), std::string::npos) << ids;
  EXPECT_NE(ids.find("\"a.txt_1\""), std::string::npos) << ids;
  EXPECT_NE(embedded.find("id=\"a.txt\""), std::string::npos) << embedded;
  EXPECT_NE(embedded.find("id=\"a.txt_1\""), std::string::npos) << embedded;
  EXPECT_EQ(box.shell("xmllint --xpath 'count(//sub-report/comparison-export)' e.xml | tr -d '\\n'").out, "2");

  // To standard output sub-report files would lie in a folder removed with
  // the run: none is named; embedded ones stay.
  const ProcessRun out = box.bivane("-q -X xml a b");
  EXPECT_EQ(out.status, 1) << out.err;
  EXPECT_NE(out.out.find("filename=\"a.txt\""), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("sub-report="), std::string::npos) << out.out;
  EXPECT_NE(box.bivane("-q -X xml -E a b").out.find("<sub-report id=\"a.txt_1\""), std::string::npos);
}

// Changed files whose names are no UTF-8 get their sub-reports, named as
// the report shows such names (U+FFFD) and apart ("_1"); the reports parse
// and each item names a sub-report that was written.
TEST(BatchFolderReport, ChangedNamesThatAreNoUtf8GetTheirSubReports) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint is missing";
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir a b; for n in '\\377' '\\376'; do f=\"$(printf \"n${n}me\")\"; "
                      "echo 1 > a/$f; echo 22 > b/$f; done; echo s > a/same; echo s > b/same")
                .status,
            0);
  const std::string shown = "n\xEF\xBF\xBDme";
  const std::string referenced = "n&#xFFFD;me";  // as xmllint --xpath prints it
  const ProcessRun report = box.bivane("-q -X xml a b -O r.xml");
  EXPECT_EQ(report.status, 1) << report.err;
  EXPECT_EQ(box.shell("xmllint --noout r.xml").status, 0);
  const std::string named = box.shell("xmllint --xpath '//item/@sub-report' r.xml").out;
  for (const char* suffix : {".xml", "_1.xml"}) {
    const std::string file = shown + suffix;
    EXPECT_NE(named.find("\"r_files/" + referenced + suffix + "\""), std::string::npos) << named;
    ASSERT_TRUE(exists(box.file("r_files/" + file))) << file;
    EXPECT_EQ(box.shell("xmllint --noout 'r_files/" + file + "'").status, 0) << file;
  }

  EXPECT_EQ(box.bivane("-q -X xml -E a b -O e.xml").status, 1);
  EXPECT_EQ(box.shell("xmllint --noout e.xml").status, 0);
  const std::string ids = box.shell("xmllint --xpath '//item/@sub-report-id' e.xml").out;
  const std::string embedded = box.shell("xmllint --xpath '//sub-reports/sub-report/@id' e.xml").out;
  for (const std::string& id : {referenced, referenced + "_1"}) {
    EXPECT_NE(ids.find("\"" + id + "\""), std::string::npos) << ids;
    EXPECT_NE(embedded.find("id=\"" + id + "\""), std::string::npos) << embedded;
  }
  EXPECT_EQ(box.shell("xmllint --xpath 'count(//sub-report/comparison-export)' e.xml | tr -d '\\n'").out, "2");
}

// -x picks the sub-reports' format: patch sub-reports that GNU patch
// applies, HTML ones that parse; --scope bookmarks reports the marked items
// only (none here: no item, and statistics that count nothing).
TEST(BatchFolderReport, SubReportFormatAndScopeReachTheReport) {
  if (!have("xmllint") || !have("patch")) GTEST_SKIP() << "xmllint or patch is missing";
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir -p a/sub/deep b/sub/deep; echo same > a/same.txt; cp a/same.txt b/same.txt; "
                      "echo one > a/changed.txt; echo 'two, longer' > b/changed.txt; echo d1 > a/sub/deep/x.txt; "
                      "echo d2 > b/sub/deep/x.txt; find a b -exec touch -d '2024-01-01 10:00' {} +; "
                      "touch -d '2024-02-01 10:00' b/changed.txt b/sub/deep/x.txt")
                .status,
            0);
  const ProcessRun patched = box.bivane("-q -X html -x unixpatch a b -O p.html");
  EXPECT_EQ(patched.status, 1) << patched.err;
  ASSERT_TRUE(exists(box.file("p_files/changed.txt.patch")));
  EXPECT_NE(read_file(box.file("p.html")).find("href=\"p_files/changed.txt.patch\""), std::string::npos);
  EXPECT_EQ(box.shell("cp a/changed.txt t && patch -s t < p_files/changed.txt.patch && cmp t b/changed.txt").status, 0)
      << read_file(box.file("p_files/changed.txt.patch"));
  EXPECT_TRUE(exists(box.file("p_files/x.txt.patch")));

  const ProcessRun html = box.bivane("-q -X xml -x html a b -O h.xml");
  EXPECT_EQ(html.status, 1) << html.err;
  ASSERT_TRUE(exists(box.file("h_files/changed.txt.html")));
  EXPECT_EQ(box.shell("xmllint --html --noout h_files/changed.txt.html").status, 0);
  const std::string linked =
      box.shell("xmllint --xpath 'string(//item/left[@filename=\"changed.txt\"]/../@sub-report)' h.xml | tr -d '\\n'")
          .out;
  EXPECT_EQ(linked, "h_files/changed.txt.html");

  const auto items = [&](const std::string& report) {
    return box.shell("xmllint --xpath 'count(//details//item)' " + report + " | tr -d '\\n'").out;
  };
  EXPECT_EQ(box.bivane("-q -X xml --scope all a b -O all.xml").status, 1);
  EXPECT_NE(items("all.xml"), "0");
  EXPECT_EQ(box.bivane("-q -X xml --scope bookmarks a b -O marked.xml").status, 1);
  EXPECT_EQ(box.shell("xmllint --noout marked.xml").status, 0);
  EXPECT_EQ(items("marked.xml"), "0");
  const std::string changed =
      box.shell("xmllint --xpath 'string(//statistics/all/pair/granularity/@changed)' marked.xml | tr -d '\\n'").out;
  EXPECT_EQ(changed, "0");
}

// The folder patch turns a copy of the first tree into the second, files
// created and removed included, through patch -p1 and git apply.
TEST(BatchFolderReport, TheFolderPatchTurnsTheFirstTreeIntoTheSecond) {
  if (!have("patch")) GTEST_SKIP() << "patch is missing";
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir -p a/sub b/sub a/gone; for s in a b; do echo same > $s/same.txt; done; "
                      "printf 'one\\ntwo\\nthree\\n' > a/sub/f.txt; printf 'one\\n2\\nthree\\n' > b/sub/f.txt; "
                      "echo old > a/gone/old.txt; echo new > b/sub/new.txt; "
                      "find a b -exec touch -d '2024-01-01 10:00' {} +; touch -d 2024-02-01 b/sub/f.txt")
                .status,
            0);
  const ProcessRun run = box.bivane("-q -u a b");
  EXPECT_EQ(run.status, 1) << run.err;
  box.put("p.patch", run.out);
  ASSERT_EQ(box.shell("cp -r a c && cd c && patch -p1 -s < ../p.patch").status, 0) << run.out;
  const ProcessRun compared = box.shell("diff -r c b");
  EXPECT_EQ(compared.status, 0) << compared.out << run.out;
  if (have("git")) {
    ASSERT_EQ(box.shell("cp -r a g && cd g && git apply -p1 ../p.patch").status, 0);
    EXPECT_EQ(box.shell("diff -r g b").status, 0);
  }
}

// A template whose two-way rules copy what only the left holds: the merge
// writes those files and nothing is left in conflict.
TEST(BatchFolderReport, ATemplatesRuleDecidesTheMerge) {
  Sandbox box;
  ASSERT_EQ(box.shell("set -e; mkdir -p L/sub R; echo s > L/same; cp L/same R/same; echo only > L/only.txt; "
                      "echo deep > L/sub/deep.txt; touch -d 2024-01-01 L/same R/same")
                .status,
            0);
  box.put("t.zpht",
          "<?xml version=\"1.0\"?>\n<comparison-template class=\"QxBivaneFoldersDocument\" version=\"3.0\">"
          "<start-options gui-type=\"merge2\"/>"
          "<folder-differentiation-options use_size=\"no\" date_diff=\"3600\" compensate_fs_precision_loss=\"yes\" "
          "use_crc32=\"yes\" use_md5=\"yes\" different_date_mean_different_files=\"no\" "
          "equal_date_mean_equal_files=\"yes\" equal_date_and_size_mean_equal_files=\"yes\" "
          "date_comparison_method=\"2\"><filters_options ignore_missing_in_source=\"no\" "
          "ignore_missing_in_target=\"no\" display_identical=\"yes\" display_different=\"yes\" ignore_hidden=\"no\" "
          "day_cutoff=\"FFFFFFFFFFFFFFFF\"><names_filters include_list=\"\" exclude_list=\"\"/></filters_options>"
          "<two_way_rules><identical action=\"keep\"/><source-only action=\"copy\" source=\"left\"/></two_way_rules>"
          "</folder-differentiation-options></comparison-template>\n");
  const ProcessRun plain = box.bivane("-q L R -o plain");
  EXPECT_EQ(plain.status, 1) << "without the rule the left-only files are conflicts";
  const ProcessRun run = box.bivane("-q --doc-settings t.zpht L R -o out");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(box.shell("cmp L/only.txt out/only.txt && cmp L/sub/deep.txt out/sub/deep.txt").status, 0);
}

}  // namespace
