// The lcs_diff tool against GNU diff on system C headers edited by a script:
// normal-format hunks must be equal, or differ for a listed reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Tests that the tool prints the same normal-format hunks as GNU diff. Each comparison test takes
// the headers loaded by the fixture, edits them with a seeded generator, writes files a and b into
// the fixture's temporary directory and runs both programs on them. check() then compares the two
// outputs and counts the equal pairs, and the test ends by requiring that more than half of the
// headers gave equal output. Files a and b are overwritten in each round, so both programs must
// run before the next header is written.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The line feed is dropped from each line, and a final one adds no empty last line: "a\n\n" gives
// "a" and "".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The ending follows each line, the last one too, so with the default ending this undoes
// split_lines.
std::string join_lines(const std::vector<std::string>& lines, const char* ending = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + ending;
  return text;
}

// Runs a shell command; its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Exit status 1 only means that differences were found, so 0 and 1 both pass; a higher status or
  // death by a signal fails the test.
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;
  return out;
}

// Lines deleted and inserted by a normal-format diff.
size_t edit_cost(const std::string& hunks) {
  // A changed line counts twice, once as deleted and once as inserted: "2c2", "< a", "---", "> b"
  // costs 2.
  size_t cost = 0;
  for (const std::string& line : split_lines(hunks))
    if (!line.empty() && (line[0] == '<' || line[0] == '>')) ++cost;
  return cost;
}

// Keeps only lines such as "3,4c5". Body lines start with '<', '>', '-' or a backslash, so file
// text that begins with a digit is not mistaken for a header.
std::string headers_only(const std::string& hunks) {
  std::string out;
  for (const std::string& line : split_lines(hunks))
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) out += line + "\n";
  return out;
}

// Removes each CR, wherever it stands. The loaded headers hold none, so those in the tool's output
// come from the endings written to b.
std::string without_cr(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

struct Edit {
  enum Kind { plain, cased, spaced } kind;
};

// Deletes, inserts, changes and duplicates lines; cased and spaced edits
// also change letter case or whitespace of some untouched lines.
std::vector<std::string> edit(const std::vector<std::string>& lines, std::mt19937& random, Edit::Kind kind) {
  std::vector<std::string> out = lines;
  const int edits = 4 + int(random() % 8);
  // More than 10 lines must be left, which keeps every index below in range: at is at most size -
  // 5 and an erase ends at most at size - 2. With 11 lines, at is at most 6 and the erase stops by
  // 9.
  for (int e = 0; e < edits && out.size() > 10; ++e) {
    const size_t at = random() % (out.size() - 4);
    switch (random() % 4) {
      case 0:
        out.erase(out.begin() + long(at), out.begin() + long(at + 1 + random() % 3));
        break;
      case 1:
        // Each new line goes in at the same index, so the last one drawn ends up first.
        for (uint32_t k = 0, n = 1 + random() % 3; k < n; ++k)
          out.insert(out.begin() + long(at), "int edited_" + std::to_string(random() % 1000) + ";");
        break;
      case 2:
        out[at] += " /* changed */";
        break;
      default:
        // Lines X, Y become Y, X, Y. Repeated lines like these allow several alignments of equal
        // cost, which check() accepts as ties.
        out.insert(out.begin() + long(at), out[at + 1]);
        break;
    }
  }
  for (std::string& line : out) {
    // About one line in six is altered. The draw is made for plain edits too, where it changes no
    // text.
    if (random() % 6 != 0) continue;
    if (kind == Edit::cased) {
      for (char& c : line) c = char(std::toupper(static_cast<unsigned char>(c)));
    } else if (kind == Edit::spaced) {
      // Blanks are added only at the ends or after an existing space, so no word is split and the
      // line stays equal under the whitespace rules.
      std::string spaced;
      if (random() % 2) spaced += random() % 2 ? "  " : "\t";
      for (char c : line) {
        spaced += c;
        if (c == ' ' && random() % 3 == 0) spaced += random() % 2 ? " " : "\t ";
      }
      if (random() % 2) spaced += " \t";
      line = spaced;
    }
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so the counters start at zero and the
// directory is not shared between tests.
class LcsAgainstGnuDiff : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/lcs_gnu_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    for (const char* name : {"stdio.h", "stdlib.h", "string.h", "unistd.h", "pthread.h", "wchar.h"}) {
      const std::string text = read_all(std::string("/usr/include/") + name);
      // A header that is not there reads as empty and is skipped. The final line feed is required
      // so that splitting and joining give back the same text, and a CR would upset the line
      // ending test.
      if (text.empty() || text.back() != '\n' || text.find('\r') != std::string::npos) continue;
      m_sources.push_back(split_lines(text));
    }
    ASSERT_GE(m_sources.size(), 4u);
  }
  void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

  // Compares our hunks with diff's; a difference must be a tie between
  // alignments of equal cost, or a script shorter than diff's (diff's own
  // discarding keeps more lines changed). Every differing pair is printed.
  void check(const std::string& label, const std::string& ours, const std::string& theirs, bool bodies = true) {
    // Without bodies only the hunk positions are compared, but the costs below are still counted
    // on the full output.
    const std::string a = bodies ? ours : headers_only(ours);
    const std::string b = bodies ? theirs : headers_only(theirs);
    if (a == b) {
      ++m_equal;
      return;
    }
    const size_t cost_ours = edit_cost(ours), cost_theirs = edit_cost(theirs);
    std::printf("%s: hunks differ (%zu against diff's %zu lines): %s\n", label.c_str(), cost_ours, cost_theirs,
                cost_ours == cost_theirs ? "a tie between equal-cost alignments" : "a shorter script than diff's");
    // Equal or lower cost passes; a script longer than diff's is a failure.
    EXPECT_LE(cost_ours, cost_theirs) << label << "\n--- ours\n" << ours << "--- diff\n" << theirs;
    ++m_differing;
  }

  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  std::string m_dir;
  std::vector<std::vector<std::string>> m_sources;
  int m_equal = 0;
  int m_differing = 0;
};

// The macro must expand to a string literal. Its value is pasted unquoted into shell commands, so
// it can't hold a path with spaces.
const std::string kTool = BIVANE_LCS_DIFF;

TEST_F(LcsAgainstGnuDiff, DefaultOptions) {
  // The seed is fixed and one generator serves all headers, so the edits of a header also depend
  // on those before it in the list.
  std::mt19937 random(11);
  for (size_t f = 0; f < m_sources.size(); ++f) {
    write_all(path("a"), join_lines(m_sources[f]));
    write_all(path("b"), join_lines(edit(m_sources[f], random, Edit::plain)));
    check("default " + std::to_string(f), run(kTool + " " + path("a") + " " + path("b")),
          run("diff " + path("a") + " " + path("b")));
  }
  // Integer division: with six headers at least four must give equal output.
  EXPECT_GT(m_equal, int(m_sources.size()) / 2);
}

// Like diff, a failed write of the hunks is trouble (2), not an answer.
TEST_F(LcsAgainstGnuDiff, AFailedWriteIsTrouble) {
  // The files must differ, since without a hunk there would be nothing to write and /dev/full
  // would cause no error. std::system is used because run() rejects status 2.
  write_all(path("a"), "a\n");
  write_all(path("b"), "b\n");
  for (const std::string& tool : {kTool, std::string("diff")}) {
    const int status = std::system((tool + " " + path("a") + " " + path("b") + " > /dev/full 2>/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << tool;
  }
}

TEST_F(LcsAgainstGnuDiff, CaseNotMatched) {
  std::mt19937 random(12);
  for (size_t f = 0; f < m_sources.size(); ++f) {
    write_all(path("a"), join_lines(m_sources[f]));
    write_all(path("b"), join_lines(edit(m_sources[f], random, Edit::cased)));
    check("case " + std::to_string(f), run(kTool + " -i " + path("a") + " " + path("b")),
          run("diff -i " + path("a") + " " + path("b")));
  }
  EXPECT_GT(m_equal, int(m_sources.size()) / 2);
}

TEST_F(LcsAgainstGnuDiff, LineEndingsNotMatched) {
  std::mt19937 random(13);
  for (size_t f = 0; f < m_sources.size(); ++f) {
    write_all(path("a"), join_lines(m_sources[f]));
    write_all(path("b"), join_lines(edit(m_sources[f], random, Edit::plain), "\r\n"));
    check("line endings " + std::to_string(f), without_cr(run(kTool + " " + path("a") + " " + path("b"))),
          run("diff --strip-trailing-cr " + path("a") + " " + path("b")));
    // The strict comparison is made once, on the first header.
    if (f > 0) continue;
    // Matched line endings: every line of b differs.
    const std::string strict = run(kTool + " --match-line-endings " + path("a") + " " + path("b"));
    // With no line in common, all of a is deleted and all of b inserted: 100 and 103 lines would
    // cost 203.
    EXPECT_EQ(edit_cost(strict), m_sources[f].size() + split_lines(read_all(path("b"))).size());
  }
  EXPECT_GT(m_equal, int(m_sources.size()) / 2);
}

TEST_F(LcsAgainstGnuDiff, WhitespaceNotMatched) {
  std::mt19937 random(14);
  // The whitespace rule as text: leading run dropped, middle runs squeezed
  // to one space, trailing run dropped.
  const std::string normalise = "sed -e 's/^[ \t]*//' -e 's/[ \t][ \t]*$//' -e 's/[ \t][ \t]*/ /g' ";
  for (size_t f = 0; f < m_sources.size(); ++f) {
    // Both sides are edited separately from the same header, so altered whitespace occurs in a as
    // well as in b.
    write_all(path("a"), join_lines(edit(m_sources[f], random, Edit::spaced)));
    write_all(path("b"), join_lines(edit(m_sources[f], random, Edit::spaced)));
    run(normalise + path("a") + " > " + path("na"));
    run(normalise + path("b") + " > " + path("nb"));
    // Only hunk headers are compared, because diff reads the normalised copies and prints their
    // text. The positions still correspond, as sed keeps one output line for each input line.
    check("whitespace " + std::to_string(f),
          run(kTool + " --ignore-leading-space --squeeze-middle-space --ignore-trailing-space --blank-lines-empty " +
              path("a") + " " + path("b")),
          run("diff " + path("na") + " " + path("nb")), false);
  }
  EXPECT_GT(m_equal, int(m_sources.size()) / 2);
}

}  // namespace
