// Batch mode of the main program, run as a process without a display and
// with a home and settings folders of its own: merges judged by git
// merge-file and diff3, patches applied by GNU patch, the exit codes git
// mergetool and git difftool rely on, the error texts and the log file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "program_sandbox.h"

namespace {

using program_sandbox::exists;
using program_sandbox::have;
using program_sandbox::ProcessRun;
using program_sandbox::read_file;
using program_sandbox::Sandbox;
using program_sandbox::write_file;

// Numbered lines "line N" from first to last.
std::string lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// A text of 40 numbered lines with edits: each (line, replacement) replaces
// that line (an empty replacement deletes it, one ending in "+" inserts
// after it the text before the "+").
std::string edited(const std::vector<std::pair<int, std::string>>& edits) {
  std::string text;
  for (int i = 1; i <= 40; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    for (const auto& [at, replacement] : edits) {
      if (at != i) continue;
      if (!replacement.empty() && replacement.back() == '+')
        line += replacement.substr(0, replacement.size() - 1);
      else
        line = replacement;
    }
    text += line;
  }
  return text;
}

// --- three-way merges -----------------------------------------------------------------------

TEST(BatchMerge, CleanMergesMatchGitMergeFileAndDiff3) {
  if (!have("git") || !have("diff3")) GTEST_SKIP() << "git or diff3 is missing";
  Sandbox box;
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> left, right;
  };
  const Case cases[] = {
      {"apart", {{3, "three\n"}}, {{30, "thirty\n"}}},
      {"insertions", {{1, "after one\n+"}}, {{39, "after 39\n+"}}},
      {"deletions", {{5, ""}, {6, ""}}, {{20, ""}}},
      {"same edit both sides", {{10, "ten\n"}}, {{10, "ten\n"}}},
      {"one side only", {{12, "twelve\n"}, {13, "thirteen\n"}}, {}},
      {"edits at both ends", {{1, "first\n"}}, {{40, "last\n"}}},
      {"mixed", {{2, ""}, {15, "fifteen\nand more\n"}}, {{25, "new 25a\n+"}, {33, ""}}},
  };
  box.put("base", edited({}));
  for (const Case& c : cases) {
    box.put("left", edited(c.left));
    box.put("right", edited(c.right));
    const ProcessRun git = box.shell("git merge-file -p left base right > git.out");
    const ProcessRun diff3 = box.shell("diff3 -m left base right > diff3.out");
    ASSERT_EQ(git.status, 0) << c.name;
    ::unlink(box.file("out").c_str());
    const ProcessRun run = box.bivane("-q base left right -o out");
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(box.get("out"), box.get("git.out")) << c.name;
    // diff3 marks an edit both sides made alike as a conflict; git and we
    // take it once.
    if (diff3.status == 0) {
      EXPECT_EQ(box.get("out"), box.get("diff3.out")) << c.name;
    } else {
      EXPECT_STREQ(c.name, "same edit both sides");
    }
  }
}

TEST(BatchMerge, AnOverlappingEditLeavesTheResultAloneUnlessConflictsAreAllowed) {
  Sandbox box;
  box.put("base", edited({}));
  box.put("left", edited({{7, "seven on the left\n"}}));
  box.put("right", edited({{7, "seven on the right\n"}}));
  // No result file yet: none is made.
  ProcessRun run = box.bivane("-q base left right -o out");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(exists(box.file("out")));
  // A result file keeps its bytes.
  box.put("out", "kept\n");
  run = box.bivane("-q base left right -o out");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(box.get("out"), "kept\n");
  // Conflicts allowed: they are written between the markers, the exit code
  // still tells a conflict remains.
  run = box.bivane("-q --yes inclusive-merge base left right -o out");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string merged = box.get("out");
  EXPECT_NE(merged.find("seven on the left"), std::string::npos) << merged;
  EXPECT_NE(merged.find("seven on the right"), std::string::npos) << merged;
  EXPECT_NE(merged.find("<<<<<<<"), std::string::npos) << merged;
  EXPECT_NE(merged.find(">>>>>>>"), std::string::npos) << merged;
  EXPECT_NE(merged.find("line 40\n"), std::string::npos) << merged;
}

TEST(BatchMerge, AResultThatCannotBeWrittenIsAnErrorNotACleanMerge) {
  Sandbox box;
  box.put("base", edited({}));
  box.put("left", edited({{3, "three\n"}}));
  box.put("right", edited({{30, "thirty\n"}}));
  box.put("plain", "a regular file\n");
  const ProcessRun run = box.bivane("-q base left right -o plain/out");
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(box.get("plain"), "a regular file\n");
  // A source that cannot be read is an error too.
  const ProcessRun missing = box.bivane("-q base left nowhere -o out");
  EXPECT_EQ(missing.status, 255) << missing.err;
  EXPECT_FALSE(exists(box.file("out")));
}

// Two files and a result: a two-way merge, whose every change is a
// conflict. Equal sides merge clean; otherwise the result is left alone and
// the run ends with 1, also when the conflicts are written.
TEST(BatchMerge, ATwoWayMergeIsCleanOnlyForEqualSides) {
  Sandbox box;
  box.put("a", "one\ntwo\nthree\n");
  box.put("same", "one\ntwo\nthree\n");
  box.put("b", "one\nTWO\nthree\n");
  ProcessRun run = box.bivane("-q a same -o out");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(box.get("out"), "one\ntwo\nthree\n");
  ::unlink(box.file("out").c_str());
  run = box.bivane("-q a b -o out");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(exists(box.file("out")));
  box.put("out", "kept\n");
  EXPECT_EQ(box.bivane("-q --mode merge2 a b -o out").status, 1);
  EXPECT_EQ(box.get("out"), "kept\n");
  run = box.bivane("-q --yes inclusive-merge a b -o out");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(box.get("out"), "one\n<<<<<<<<<<<<<<<<\ntwo\n<<<<<<<<<<<<<<<<\n>>>>>>>>>>>>>>>>\nTWO\n>>>>>>>>>>>>>>>>\nthree\n");
}

// --- patches and two-file exit codes ------------------------------------------------------

TEST(BatchPatch, EveryPatchFormTurnsTheOldFileIntoTheNewOne) {
  if (!have("patch")) GTEST_SKIP() << "patch is missing";
  Sandbox box;
  struct Pair {
    const char* name;
    std::string old_text, new_text;
  };
  const Pair pairs[] = {
      {"one change", lines(1, 20), lines(1, 9) + "ten\n" + lines(11, 20)},
      {"spread", edited({}), edited({{1, ""}, {12, "twelve\n+"}, {40, "forty\n"}})},
      {"growing", lines(1, 3), lines(1, 30)},
      {"from nothing", "", lines(1, 5)},
      {"to nothing", lines(1, 5), ""},
      {"no final line end", "a\nb\nc", "a\nB\nc"},
  };
  const char* forms[] = {"-u", "-U 0", "-c", "-C 5", "--normal"};
  for (const Pair& pair : pairs) {
    box.put("old", pair.old_text);
    box.put("new", pair.new_text);
    for (const char* form : forms) {
      const bool context = std::string(form).rfind("-c", 0) == 0 || std::string(form).rfind("-C", 0) == 0;
      if (context && (pair.old_text.empty() || pair.new_text.empty())) continue;
      const std::string label = std::string(pair.name) + " " + form;
      const ProcessRun run = box.bivane(std::string("-q ") + form + " old new");
      EXPECT_EQ(run.status, 1) << label << ": " << run.err;
      box.put("patch", run.out);
      ::unlink(box.file("patched").c_str());
      const ProcessRun applied = box.shell("patch -s -o patched old patch");
      EXPECT_EQ(applied.status, 0) << label << ": " << applied.out << applied.err << run.out;
      EXPECT_EQ(box.get("patched"), pair.new_text) << label << "\n" << run.out;
    }
  }
  // Identical files: nothing to patch, exit 0.
  box.put("same", lines(1, 10));
  for (const char* form : forms) {
    const ProcessRun run = box.bivane(std::string("-q ") + form + " same same");
    EXPECT_EQ(run.status, 0) << form << ": " << run.err;
    EXPECT_EQ(run.out, "") << form;
  }
}

TEST(BatchPatch, OnlyTrackedRunsTellDifferences) {
  Sandbox box;
  box.put("a", lines(1, 5));
  box.put("b", lines(1, 4) + "five\n");
  // Quiet: the comparison's result is the exit code.
  EXPECT_EQ(box.bivane("-q -u a a").status, 0);
  EXPECT_EQ(box.bivane("-q -u a b").status, 1);
  // An export that tracks nothing ends with the export's own code.
  const ProcessRun run = box.bivane("-u -O - a b");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("+five"), std::string::npos) << run.out;
  // Without -q an export needs its target.
  const ProcessRun refused = box.bivane("-u a b");
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("you must specify a location where to save the document or the report."),
            std::string::npos)
      << refused.err;
  // Case and white space as the switches say: -i- compares case.
  box.put("upper", "LINE 1\nline 2\n");
  box.put("lower", "line 1\nline 2\n");
  EXPECT_EQ(box.bivane("-q -u -i upper lower").status, 0);
  EXPECT_EQ(box.bivane("-q -u -i- upper lower").status, 1);
  box.put("spaced", "line  1\n   line 2\n");
  EXPECT_EQ(box.bivane("-q -u -w spaced lower").status, 0);
  EXPECT_EQ(box.bivane("-q -u spaced lower").status, 1);
}

// --- errors and the log -------------------------------------------------------------------

// --- reports --------------------------------------------------------------------------------

TEST(BatchReports, AQuietComparisonWritesThePlainTextReportWithBothSidesOfEachChangedLine) {
  if (!have("xsltproc")) GTEST_SKIP() << "xsltproc is missing";
  Sandbox box;
  box.put("a", "one\ntwo\nthree\n");
  box.put("b", "one\n2\nthree\nfour\n");
  box.put("same", "one\ntwo\nthree\n");
  // The interface language has no folder of its own: "fr" and then "en"
  // are looked for.
  for (const char* language : {"", " -L fr_FR"}) {
    SCOPED_TRACE(language);
    const ProcessRun run = box.bivane(std::string("-q") + language + " a b");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("<!2: two\n>!2: 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(">+4: four\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  1: one\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("<?xml"), std::string::npos) << run.out;
  }
  const ProcessRun equal = box.bivane("-q a same");
  EXPECT_EQ(equal.status, 0) << equal.err;
  EXPECT_NE(equal.out.find("lines not shown"), std::string::npos) << equal.out;
}

TEST(BatchReports, XmlAndHtmlReportsPassXmllint) {
  if (!have("xmllint") || !have("xsltproc")) GTEST_SKIP() << "xmllint or xsltproc is missing";
  Sandbox box;
  box.put("base.c", "int main() {\n  return 0;\n}\n");
  box.put("a.c", "int main() {\n  return 1;\n}\n");
  box.put("b.c", "int main() {\n  return 0;\n}\n/* end */\n");
  // Into a file: the XML, with a record per source and the rows.
  const ProcessRun xml = box.bivane("-X xml -O r.xml base.c a.c b.c");
  EXPECT_EQ(xml.status, 0) << xml.err;
  int status = -1;
  const std::string said = command_output("xmllint --noout " + shell_quoted(box.file("r.xml")) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << said << box.get("r.xml");
  const auto xpath = [&](const std::string& expression) {
    std::string out =
        command_output("xmllint --xpath " + shell_quoted(expression) + " " + shell_quoted(box.file("r.xml")));
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  EXPECT_EQ(xpath("count(/comparison-export/content-info/*)"), "3");
  EXPECT_EQ(xpath("string(/comparison-export/@object-type)"), "text-file");
  EXPECT_EQ(xpath("count(/comparison-export/options/styles)"), "1");
  EXPECT_NE(xpath("count(//details/line/source/span[@style!='0'])"), "0");
  // To standard output: HTML through the shipped stylesheet, nothing else.
  for (const char* arguments : {"-q -X html a.c b.c", "-X html -O - a.c b.c"}) {
    SCOPED_TRACE(arguments);
    const ProcessRun html = box.bivane(arguments);
    EXPECT_EQ(html.status, std::string(arguments).find("-q") != std::string::npos ? 1 : 0) << html.err;
    box.put("out.html", html.out);
    const std::string judged =
        command_output("xmllint --html --noout " + shell_quoted(box.file("out.html")) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << judged << html.out;
    EXPECT_EQ(judged, "");
    EXPECT_EQ(html.out.rfind("<!DOCTYPE html", 0), 0u) << html.out;
    EXPECT_NE(html.out.find("end */"), std::string::npos) << html.out;
  }
}

// Files that are no texts go to the equality test: its XML report through
// the shipped HTML stylesheet names the files and gives each pair's verdict
// and the whole test's, as the program's own HTML export does.
TEST(BatchReports, AnEqualityTestReportBecomesHtmlWithItsFilesAndVerdicts) {
  if (!have("xmllint") || !have("xsltproc")) GTEST_SKIP() << "xmllint or xsltproc is missing";
  Sandbox box;
  // A NUL byte makes no text.
  const std::string bytes("ab\x00" "cd", 5);
  box.put("first.bin", bytes + "end");
  box.put("copy.bin", bytes + "end");
  box.put("other.bin", bytes + "enD");
  const std::string stylesheet = std::string(BIVANE_SOURCE_DIR) + "/data/en/report.xsl";
  struct Case {
    const char* files;
    const char* verdict;
    std::vector<std::string> pairs;  // the pair rows of the verdict table
  };
  const Case cases[] = {
      {"first.bin other.bin", "The files differ", {"<th>Left / Right</th><td>different</td>"}},
      {"first.bin copy.bin", "The files are identical", {"<th>Left / Right</th><td>identical</td>"}},
      {"first.bin copy.bin other.bin",
       "The files differ",
       {"<th>Ancestor / Left</th><td>identical</td>", "<th>Ancestor / Right</th><td>different</td>",
        "<th>Left / Right</th><td>different</td>"}},
  };
  const auto judged_html = [&](const std::string& html) {
    box.put("judged.html", html);
    int status = -1;
    const std::string said =
        command_output("xmllint --html --noout " + shell_quoted(box.file("judged.html")) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said << html;
    EXPECT_EQ(said, "") << html;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    const ProcessRun xml = box.bivane(std::string("-X xml -O eq.xml ") + c.files);
    ASSERT_EQ(xml.status, 0) << xml.err;
    const std::string type = command_output("xmllint --xpath 'string(/comparison-export/@object-type)' " +
                                            shell_quoted(box.file("eq.xml")));
    ASSERT_EQ(type.substr(0, 11), "eqtest-file") << box.get("eq.xml");
    int status = -1;
    const std::string html = command_output(
        "xsltproc --nonet " + shell_quoted(stylesheet) + " " + shell_quoted(box.file("eq.xml")) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << html;
    judged_html(html);
    // The program's own HTML export makes the same page.
    const ProcessRun exported = box.bivane(std::string("-X html -O eq.html ") + c.files);
    ASSERT_EQ(exported.status, 0) << exported.err;
    judged_html(box.get("eq.html"));
    for (const std::string& page : {html, box.get("eq.html")}) {
      std::istringstream names(c.files);
      for (std::string name; names >> name;)
        EXPECT_NE(page.find(box.file(name)), std::string::npos) << name << "\n" << page;
      EXPECT_NE(page.find(std::string("<p class=\"verdict\">") + c.verdict + "</p>"), std::string::npos) << page;
      for (const std::string& pair : c.pairs) EXPECT_NE(page.find(pair), std::string::npos) << pair << "\n" << page;
    }
  }
  // The text report (the default of -q) gives each pair's verdict, not
  // line counts an equality test has none of.
  const ProcessRun differ = box.bivane("-q first.bin other.bin");
  EXPECT_EQ(differ.status, 1) << differ.err;
  EXPECT_NE(differ.out.find("Files Left / Right: different"), std::string::npos) << differ.out;
  EXPECT_EQ(differ.out.find("Lines "), std::string::npos) << differ.out;
  const ProcessRun same = box.bivane("-q first.bin copy.bin");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("Files Left / Right: identical"), std::string::npos) << same.out;
}

TEST(BatchErrors, EachRefusalIsReportedOnceAndEndsWith255) {
  Sandbox box;
  box.put("a", "one\n");
  box.put("b", "two\n");
  box.put("c", "three\n");
  box.put("d", "four\n");
  struct Row {
    const char* arguments;
    const char* text;
  };
  const Row rows[] = {
      {"-u -c a b", "too many output modes specified"},
      {"-X xml -x html -E a b", "-x and -E are exclusive"},
      {"-X pdf a b", "wrong value for export format"},
      {"-u --scope bookmarks a b", "sub-report format only valid with folder comparisons."},
      {"-u -T Week -O - a b", "cannot set report title when main format is not XML or HTML"},
      {"-q --mode view a", "invalid start mode type."},
      {"-q", "invalid start mode type."},
      {"--factory --default -u -O - a b", "cannot specify more than one of --factory, --default, --options-set or "
                                          "--doc-settings"},
      {"--options-set nosuchset -u -O - a b", "unknown options set nosuchset"},
      {"--open-conflict --mode merge2 -u -O - a", "cannot define both --open-conflict and mode"},
      {"--mode merge4 -u -O - a b", "user interface mode merge4 not handled"},
      {"--mode merge3 -u -O - a b", "not enough files names in input for requested mode merge3"},
      {"-u -O - a b c d", "too many file names (4)"},
      {"--flags1 read_only,sideways -u -O - a b", "unknown flag sideways in parameter flags1"},
      {"--to-flags read_only -q a b -o out", "read_only flag forbidden for result"},
      {"--yes inclusive-merge --no inclusive-merge -q a b c -o out", "setting keyword inclusive-merge repeated"},
      {"--yes nosuchquestion -q a b c -o out", "unknown setting keyword nosuchquestion"},
      {"--doc-type pictures -u -O - a b", "invalid document type: pictures"},
      {"-l --mode merge2 a b", "missing file name to store result"},
  };
  for (const Row& row : rows) {
    // A quiet run is silent: its errors reach only its log.
    const bool quiet = std::string(row.arguments).find("-q") != std::string::npos;
    ::unlink(box.file("log").c_str());
    const ProcessRun run = box.bivane(std::string(row.arguments) + (quiet ? " --log-to log" : ""));
    EXPECT_EQ(run.status, 255) << row.arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << row.arguments;
    const std::string reported = quiet ? box.get("log") : run.err;
    if (quiet) {
      EXPECT_EQ(run.err, "") << row.arguments;
    }
    EXPECT_NE(reported.find(row.text), std::string::npos) << row.arguments << ": " << reported;
    // Reported once.
    EXPECT_EQ(reported.find(row.text), reported.rfind(row.text)) << row.arguments << ": " << reported;
  }
  EXPECT_FALSE(exists(box.file("r.xml")));
  EXPECT_FALSE(exists(box.file("out")));
}

namespace {

// A saved three-way comparison of left, right and base in the folder whose
// right source is loaded in the encoding numbered so.
std::string saved_comparison(const std::string& folder, const std::string& right_encoding) {
  auto source = [&](const char* role, const char* name, const std::string& encoding) {
    return std::string("<") + role + " output=\"no\" title=\"\"><saving-encoding-props encoding=\"65535\" " +
           "line_delimiter=\"100\" use_signature=\"yes\" allow_approximations=\"no\"/><loading-encoding-props " +
           "encoding=\"" + encoding + "\" line_delimiter=\"100\" use_signature=\"yes\" allow_approximations=\"no\"/>" +
           "<url class=\"IQxFileSystemDCUrl\" url=\"" + folder + "/" + name + "\"><flags/></url></" + role + ">";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><comparison-status class=\"QxBivaneTextDocument\" "
         "version=\"3.0\"><start-options gui-type=\"diff3\">" +
         source("left", "left.txt", "65535") + source("right", "right.txt", right_encoding) +
         source("ancestor", "base.txt", "65535") +
         "</start-options><session-options><display_options default_font=\"\" display_line_endings=\"no\" "
         "display_white_spaces=\"no\" show_margin=\"yes\" show_line_numbers=\"yes\" show_ancestor=\"yes\">"
         "<user_marker shape=\"1\"/><conflict_marker shape=\"4\"/></display_options><shared_options_cache>"
         "<filters/></shared_options_cache></session-options></comparison-status>";
}

bool sanitizer_spoke(const std::string& text) {
  return text.find("runtime error") != std::string::npos || text.find("Sanitizer") != std::string::npos;
}

}  // namespace

// An encoding number that names no encoding (from 0x20000 up a string would
// take it for a descriptor's address) is the reader's error: the run ends
// with 255 and its log names the saved comparison and the number.
TEST(BatchErrors, ASavedComparisonWhoseSourceNamesNoEncodingIsRefused) {
  Sandbox box;
  box.put("left.txt", "one\nTWO\nthree\nfour\n");
  box.put("right.txt", "one\ntwo\nthree\n4\n");
  box.put("base.txt", "one\ntwo\nthree\nfour\n");
  for (const char* encoding : {"6553500", "6553600", "131072", "12345"}) {
    SCOPED_TRACE(encoding);
    box.put("bad.zphs", saved_comparison(box.work, encoding));
    ::unlink(box.file("log").c_str());
    const ProcessRun run = box.bivane("-q --log-to log bad.zphs");
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_FALSE(sanitizer_spoke(run.err)) << run.err;
    const std::string log = box.get("log");
    EXPECT_NE(log.find(std::string("'") + encoding + "' is not a valid value for 'encoding' in the saved document " +
                       box.file("bad.zphs")),
              std::string::npos)
        << log;
  }
  // The same file with a known encoding opens and merges.
  box.put("good.zphs", saved_comparison(box.work, "65001"));
  const ProcessRun good = box.bivane("-q --log-to log good.zphs");
  EXPECT_NE(good.status, 255) << good.err << box.get("log");
  EXPECT_FALSE(sanitizer_spoke(good.err)) << good.err;
}

// A settings file whose option set names no encoding fails to load as any
// malformed settings file does: start-up goes on with the defaults, and the
// file is kept beside the one written at the end.
TEST(BatchErrors, ASettingsFileWhoseOptionSetNamesNoEncodingIsKeptAndStartUpGoesOn) {
  Sandbox box;
  box.put("a", "one\n");
  box.put("b", "two\n");
  ProcessRun run = box.bivane("-q -u -O p a b");
  ASSERT_EQ(run.status, 1) << run.err;
  const std::string settings = box.config + "/bivane/bivaneconfig.9.xml";
  std::string text = read_file(settings);
  const std::string texts = "<item key=\"texts\" />";
  const size_t at = text.find(texts, text.find("<default_file_types_options>"));
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, texts.size(),
               "<item key=\"texts\"><value class=\"QxBvTextFileTypeOptions\"><edition default_encoding=\"65535\" "
               "tabs_into_spaces=\"4\"><default_saving_encoding encoding=\"6553500\" line_delimiter=\"100\" "
               "use_signature=\"yes\" allow_approximations=\"no\"/></edition></value></item>");
  write_file(settings, text);
  run = box.bivane("-q -u -O p a b");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_FALSE(sanitizer_spoke(run.err)) << run.err;
  EXPECT_EQ(read_file(settings + ".bak"), text);
  EXPECT_NE(run.err.find("The settings file " + settings + " was not read whole"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(settings).find("6553500"), std::string::npos);
}

TEST(BatchErrors, QuietRunsReportOnlyToTheirLog) {
  Sandbox box;
  box.put("a", "one\n");
  box.put("b", "two\n");
  ProcessRun run = box.bivane("-q --log-to log -u -c a b");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string first = box.get("log");
  EXPECT_EQ(first.rfind("\xEF\xBB\xBF", 0), 0u) << first;
  EXPECT_NE(first.find("too many output modes specified"), std::string::npos) << first;
  // "+" appends, without a second byte-order mark.
  run = box.bivane("-q --log-to +log -X pdf a b");
  EXPECT_EQ(run.status, 255);
  const std::string appended = box.get("log");
  EXPECT_EQ(appended.rfind(first, 0), 0u) << appended;
  EXPECT_NE(appended.find("wrong value for export format"), std::string::npos) << appended;
  EXPECT_EQ(appended.find("\xEF\xBB\xBF", 1), std::string::npos) << appended;
  // Without "+" the file is written anew.
  run = box.bivane("-q --log-to log -X pdf a b");
  EXPECT_EQ(run.status, 255);
  const std::string rewritten = box.get("log");
  EXPECT_EQ(rewritten.find("too many output modes specified"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("wrong value for export format"), std::string::npos) << rewritten;
  // A log that cannot be opened is the run's error.
  run = box.bivane("-q --log-to a/log -u a b");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
}

// Quiet stops questions and the log, not the news of a failure: a quiet run
// without a log that ends with 255 writes its error, code and text, on
// standard error; one that succeeds or ends with a conflict writes nothing.
TEST(BatchErrors, AQuietRunWithoutALogWritesItsFailureOnStandardError) {
  Sandbox box;
  box.put("a", "one\n");
  box.put("b", "two\n");
  struct Row {
    const char* arguments;
    int status;
    const char* error;  // null: standard error stays empty
  };
  const Row rows[] = {
      {"-q -u -c a b", 255, "error 1023: too many output modes specified\n"},
      {"-q", 255, "error 1023: invalid start mode type.\n"},
      {"-q a b nowhere -o out", 255, "error 1064: "},
      {"-q a a -o same", 0, nullptr},
      {"-q a b -o differ", 1, nullptr},
  };
  for (const Row& row : rows) {
    const ProcessRun run = box.bivane(row.arguments);
    EXPECT_EQ(run.status, row.status) << row.arguments << ": " << run.err;
    if (!row.error) {
      EXPECT_EQ(run.err, "") << row.arguments;
      continue;
    }
    EXPECT_EQ(run.err.rfind(row.error, 0), 0u) << row.arguments << ": " << run.err;
    EXPECT_EQ(run.err.find("error 1", 1), std::string::npos) << row.arguments << ": " << run.err;  // once
  }
  EXPECT_NE(box.bivane("-q a b nowhere -o out").err.find(box.file("nowhere")), std::string::npos);
}

// A result on a device that is full: no backup is made of a device (reading
// one would not end), the write fails at once with the system's error, and
// the quiet run says so on standard error.
TEST(BatchErrors, AResultOnAFullDeviceFailsAtOnceWithTheWriteError) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full cannot be written here";
  Sandbox box;
  box.put("a", "one\n");
  const auto start = std::chrono::steady_clock::now();
  const ProcessRun run = box.bivane("-q a a -o /dev/full");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("error 1004"), std::string::npos) << run.err;
  EXPECT_LT(seconds, 15.0) << run.err;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored))
    EXPECT_EQ(entry.path().filename().string().find(".vqbak"), std::string::npos) << entry.path();
}

TEST(BatchScripts, AQuietScriptRunEndsWithTheScriptsExitCode) {
  Sandbox box;
  // A script alone gives no document: -1 unless the script ends the run.
  EXPECT_EQ(box.bivane("-q --script-text \"x = 1\"").status, 255);
  EXPECT_EQ(box.bivane("-q --script-text \"exit(0)\"").status, 0);
  EXPECT_EQ(box.bivane("-q --script-text \"exit(3)\"").status, 3);
}

// A quiet run shows no message box: a start-up script's failure goes to
// standard error with its class and text, and the run ends with -1 whatever
// the comparison gave, unless a later script ends it with its own code. A
// script alone has no document: the run says so in words.
TEST(BatchScripts, AQuietScriptsFailureAndAMissingDocumentAreWrittenInWords) {
  Sandbox box;
  box.put("a", "one\n");
  const std::string missing =
      "error 1001: missing input files (with --doc-settings or 2/3 files or directories).\n"
      "Type merge --help for more help.\n";
  struct Row {
    const char* files;
    const char* script;
    int status;
    const char* failure;  // the script's failure on standard error; null: none
  };
  const Row rows[] = {
      {"", "x = 1;", 255, nullptr},
      {"", "throw new Error('boom')", 255, "Error: boom\n"},
      {"", "nosuch();", 255, "ReferenceError: unknown variable: nosuch\n"},
      {"", "throw new TypeError('bad type')", 255, "TypeError: bad type\n"},
      {"", "exit(0)", 0, nullptr},
      {"", "exit(3)", 3, nullptr},
      {"a a", "x = 1;", 0, nullptr},
      {"a a", "throw new Error('boom')", 255, "Error: boom\n"},
      {"a a --pdl-script-text 'throw new Error(\"early\")'", "x = 1;", 255, "Error: early\n"},
      {"a a --pdl-script-text 'throw new Error(\"early\")'", "exit(0)", 0, "Error: early\n"},
      // A native call's failure carries the message of its code.
      {"a a",
       "var o = new OptionsSet(); var x = o['export'].unixpatch_import; x['from.location'].url = new URL('nopatch');"
       "x.preview = false; initial_document.do_import('unixpatch', false, undefined, o)",
       255, "Error: File system item not found\n"},
  };
  for (const Row& row : rows) {
    const std::string label = std::string(row.files) + " | " + row.script;
    const ProcessRun run = box.bivane(std::string("-q ") + row.files + " --script-text " + shell_quoted(row.script));
    EXPECT_EQ(run.status, row.status) << label << ": " << run.err;
    EXPECT_EQ(run.err.find("No message yet"), std::string::npos) << label << ": " << run.err;
    std::string rest = run.err;
    if (row.failure) {
      EXPECT_EQ(rest.rfind("error 2017: In JavaScript: ", 0), 0u) << label << ": " << run.err;
      const size_t text = rest.find(row.failure);
      ASSERT_NE(text, std::string::npos) << label << ": " << run.err;
      // The failure is written once, before the run's own failure.
      EXPECT_EQ(rest.find("error 2017", 1), std::string::npos) << label << ": " << run.err;
      const size_t end = rest.find("\nerror ", text);
      rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    }
    EXPECT_EQ(rest, row.status == 255 && !*row.files ? missing : std::string()) << label << ": " << run.err;
  }
  // A script file that cannot be read is named on standard error and fails
  // the run as a failing script does.
  const ProcessRun unread = box.bivane("-q a a --script nosuch.js");
  EXPECT_EQ(unread.status, 255) << unread.err;
  EXPECT_EQ(unread.err, "error 1064: " + box.file("nosuch.js") + ": File system item not found\n");
  // With a log the failure goes to the log, not to standard error.
  const ProcessRun logged = box.bivane("-q --log-to log --script-text " + shell_quoted("throw new Error('boom')"));
  EXPECT_EQ(logged.status, 255);
  EXPECT_EQ(logged.err, "");
  const std::string log = box.get("log");
  EXPECT_NE(log.find("Error: boom"), std::string::npos) << log;
  EXPECT_NE(log.find("missing input files"), std::string::npos) << log;
}

// --- version-control clients -----------------------------------------------------------------

class GitTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("git")) GTEST_SKIP() << "git is missing";
    repository = box.root + "/repo";
    ::mkdir(repository.c_str(), 0700);
  }
  ProcessRun git(const std::string& command) const { return box.shell(command, repository); }
  void commit_setup(const std::string& script) const {
    const ProcessRun run = git("git init -q -b main . && git config user.email t@example.org && git config user.name T && " +
                        script);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  Sandbox box;
  std::string repository;
};

TEST_F(GitTool, MergetoolKeepsAnOverlappingConflictUnresolved) {
  commit_setup(
      "printf 'a\\nb\\nc\\n' > f.txt && git add f.txt && git commit -qm base && git checkout -qb other && "
      "printf 'a\\nB other\\nc\\n' > f.txt && git commit -qam other && git checkout -q main && "
      "printf 'a\\nB main\\nc\\n' > f.txt && git commit -qam main && "
      "git config mergetool.bivane.cmd 'bivane -q \"$BASE\" \"$LOCAL\" \"$REMOTE\" -o \"$MERGED\"' && "
      "git config mergetool.bivane.trustExitCode true && git config mergetool.keepBackup false");
  (void)git("git merge other");
  const std::string before = read_file(repository + "/f.txt");
  const ProcessRun run = git("git mergetool -y --tool=bivane f.txt");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(git("git ls-files -u").out.find("f.txt"), std::string::npos);
  EXPECT_EQ(read_file(repository + "/f.txt"), before);
}

TEST_F(GitTool, MergetoolWithIgnoredSpaceResolvesAsGitDoes) {
  commit_setup(
      "printf 'a\\n  value = 1\\nc\\n' > f.txt && git add f.txt && git commit -qm base && git checkout -qb other && "
      "printf 'a\\n      value = 1\\nc\\n' > f.txt && git commit -qam reindent && git checkout -q main && "
      "printf 'a\\n  value = 2\\nc\\n' > f.txt && git commit -qam rewrite && "
      "git config mergetool.bivane.cmd 'bivane -q -w \"$BASE\" \"$LOCAL\" \"$REMOTE\" -o \"$MERGED\"' && "
      "git config mergetool.bivane.trustExitCode true && git config mergetool.keepBackup false");
  // What git makes of the same branches, ignoring white space, in a clone.
  const ProcessRun clone = box.shell("git clone -q repo clone && cd clone && git config user.email t@example.org && "
                              "git config user.name T && git fetch -q origin other:other && "
                              "git merge -q -Xignore-all-space other -m merged",
                              box.root);
  ASSERT_EQ(clone.status, 0) << clone.out << clone.err;
  (void)git("git merge other");
  const ProcessRun run = git("git mergetool -y --tool=bivane f.txt");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(git("git ls-files -u").out, "");
  EXPECT_EQ(read_file(repository + "/f.txt"), read_file(box.root + "/clone/f.txt"));
}

TEST_F(GitTool, DifftoolStopsAtTheFirstDifferenceOnlyWhenTrusted) {
  if (!have("patch")) GTEST_SKIP() << "patch is missing";
  commit_setup(
      "printf 'one\\ntwo\\n' > x.txt && printf 'red\\ngreen\\n' > y.txt && git add . && git commit -qm first && "
      "printf 'one\\n2\\n' > x.txt && printf 'red\\ngreen\\nblue\\n' > y.txt && git commit -qam second");
  const ProcessRun trusted = git("git difftool -y --trust-exit-code -x 'bivane -q -u' HEAD~1 HEAD");
  EXPECT_EQ(trusted.status, 128) << trusted.out << trusted.err;
  EXPECT_NE(trusted.err.find("external diff died"), std::string::npos) << trusted.err;
  // Only the first file's patch was written.
  EXPECT_NE(trusted.out.find("+2"), std::string::npos) << trusted.out;
  EXPECT_EQ(trusted.out.find("+blue"), std::string::npos) << trusted.out;
  const ProcessRun both = git("git difftool -y --trust-exit-code -x 'bivane -u -O -' HEAD~1 HEAD");
  EXPECT_EQ(both.status, 0) << both.out << both.err;
  EXPECT_NE(both.out.find("+2"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("+blue"), std::string::npos) << both.out;
  // Each old blob patched into the new one.
  for (const char* name : {"x.txt", "y.txt"}) {
    const std::string file(name);
    const ProcessRun run = git("git show HEAD~1:" + file + " > old && git show HEAD:" + file +
                        " > new && bivane -u -O - old new > p && patch -s -o patched old p && cmp patched new");
    EXPECT_EQ(run.status, 0) << name << ": " << run.out << run.err;
  }
}

// --- files that are no texts ---------------------------------------------------------------

TEST(BatchBinary, FilesThatAreNoTextsAreTestedForEqualityAsCmpTellsIt) {
  Sandbox box;
  const char kBase[] = "head\0\x01\xff middle\0tail";
  const std::string base(kBase, sizeof kBase - 1);
  const struct {
    const char* name;
    std::string left, right;
  } kPairs[] = {
      {"identical", base, base},
      {"last byte", base, base.substr(0, base.size() - 1) + "T"},
      {"sizes", base, base + '\0'},
      {"nothing on one side", base, std::string("\0", 1)},
  };
  for (const auto& pair : kPairs) {
    box.put("left.bin", pair.left);
    box.put("right.bin", pair.right);
    const int cmp = box.shell("cmp -s left.bin right.bin").status;
    ASSERT_TRUE(cmp == 0 || cmp == 1) << pair.name;
    const ProcessRun run = box.bivane("-q -u left.bin right.bin");
    EXPECT_EQ(run.status, cmp) << pair.name << ": " << run.err;
    EXPECT_NE(run.out.find(cmp == 0 ? "are identical" : "right.bin differ"), std::string::npos) << pair.name << run.out;
    if (cmp != 0) {
      EXPECT_EQ(run.out.rfind("Binary files ", 0), 0u) << pair.name << run.out;
    }
  }
  // A source that is not there is an error, not a difference.
  EXPECT_EQ(box.bivane("-q -u left.bin missing.bin").status, 255);
  const ProcessRun told = box.bivane("-u -O - left.bin missing.bin");
  EXPECT_EQ(told.status, 255);
  EXPECT_NE(told.err.find("missing.bin missing"), std::string::npos) << told.err;
}

// The network library and what it pulls in (TLS, Kerberos, LDAP, SSH) are
// loaded by the first transfer, never by a run over local files.
TEST(BatchBinary, ARunOverLocalFilesLoadsNoNetworkLibrary) {
  Sandbox box;
  box.put("left.bin", std::string("one\0", 4));
  box.put("right.bin", std::string("two\0", 4));
  const ProcessRun run = box.shell("LD_DEBUG=libs bivane -q --doc-type binaries left.bin right.bin");
  EXPECT_EQ(run.status, 1) << run.err;
  // The loader's trace is there: the toolkit's base library is loaded.
  ASSERT_NE(run.err.find("libwx_baseu"), std::string::npos) << run.err.substr(0, 2000);
  EXPECT_EQ(run.err.find("libcurl"), std::string::npos);
  EXPECT_EQ(run.err.find("libgnutls"), std::string::npos);
}

// --- the README's run command ---------------------------------------------------------------

TEST(RunExample, PrintsTheExamplesConflictAndExitCode1) {
  Sandbox box;
  // The program is there already: the script only runs it.
  const std::string build = std::string(BIVANE_PROGRAM_DIR) + "/..";
  const ProcessRun run = box.shell("BIVANE_BUILD=" + shell_quoted(build) + " " +
                                   shell_quoted(std::string(BIVANE_SOURCE_DIR)) + "/scripts/run-example");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("<<<<<<<"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bread: 2 loaves"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bread: 1 loaf of rye"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("# Shopping list for the week"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("tea: 1 box"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("exit code: 1\n"), std::string::npos) << run.out;
}

}  // namespace
