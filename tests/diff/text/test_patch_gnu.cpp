// Patches against the real tools: GNU patch applies every format we write
// and git apply the unified one; we apply what diff -u, diff -c, diff and
// git diff write; shifted and fuzzy hunks land where GNU patch puts them,
// with the same fuzz.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diff/text/patch_test_util.h"

using namespace patch_test;
namespace ud = QelUnixDiff;

namespace {

struct Pair {
  const char* name;
  std::string left;
  std::string right;
};

std::vector<Pair> pairs() {
  const std::string base = numbered(1, 30);
  std::string edited = base;
  edited.replace(edited.find("l3\n"), 3, "x3\ny3\n");
  edited.replace(edited.find("l12\n"), 4, "");
  edited.replace(edited.find("l25\n"), 4, "x25\n");
  std::string crlf_left, crlf_right;
  for (char c : base) crlf_left += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (char c : edited) crlf_right += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string cut = base.substr(0, base.size() - 1);  // no final line end
  return {
      {"edits", base, edited},
      {"no_eol_left", cut, edited},
      {"no_eol_right", base, edited.substr(0, edited.size() - 1)},
      {"no_eol_both", cut, edited.substr(0, edited.size() - 1)},
      {"no_eol_last_only", cut, base},
      {"crlf", crlf_left, crlf_right},
      {"whole_inserted", "", base},
      {"whole_removed", base, ""},
  };
}

// Lines added and removed at the edges (where an added stretch applies
// again to the patched text, so no test of reversed detection).
std::vector<Pair> edge_pairs() {
  const std::string base = numbered(1, 30);
  const std::string cut = base.substr(0, base.size() - 1);
  return {
      {"added_at_start", base, "n1\nn2\n" + base},
      {"removed_at_start", base, base.substr(base.find("l4\n"))},
      {"added_at_end", base, base + "n1\nn2"},
      {"removed_at_end", base, base.substr(0, base.find("l28\n"))},
      {"last_changed_no_eol", cut, cut.substr(0, cut.rfind('\n') + 1) + "x30"},
      {"one_line_each", "a", "b\n"},
  };
}

class PatchGnu : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/bivane_patch_gnu_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_dir = folder;
  }
  void TearDown() override {
    if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
  }
  std::string path(const std::string& name) const { return m_dir + "/" + name; }
  std::string m_dir;
};

}  // namespace

TEST_F(PatchGnu, PatchAndGitApplyWhatWeWrite) {
  for (const Pair& pair : pairs()) {
    write_all(path("left"), pair.left);
    write_all(path("right"), pair.right);
    for (int32_t format : {ud::kFormatNormal, ud::kFormatContext, ud::kFormatUnified}) {
      const std::string patch = write(pair.left, pair.right, format, 3, "a/f", "b/f");
      write_all(path("patch"), patch);
      std::string log;
      const int status = run("cd '" + m_dir + "' && patch -s -o out left < patch", &log);
      EXPECT_EQ(status, 0) << pair.name << " format " << format << "\n" << log << patch;
      EXPECT_EQ(read_all(path("out")), pair.right) << pair.name << " format " << format << "\n" << patch;
      if (format != ud::kFormatUnified) continue;
      write_all(path("f"), pair.left);
      EXPECT_EQ(run("cd '" + m_dir + "' && git apply --no-index --whitespace=nowarn patch", &log), 0)
          << pair.name << "\n" << log << patch;
      EXPECT_EQ(run("cmp '" + path("f") + "' '" + path("right") + "'", &log), 0) << pair.name << "\n" << patch;
    }
  }
}

TEST_F(PatchGnu, WeApplyWhatDiffAndGitWrite) {
  for (const Pair& pair : pairs()) {
    write_all(path("left"), pair.left);
    write_all(path("right"), pair.right);
    const char* commands[] = {"diff -u left right", "diff -c left right", "diff left right", "diff -U1 left right",
                              "diff -C0 left right",
                              "git diff --no-index --no-color left right"};
    for (const char* command : commands) {
      std::string patch;
      const int status = run("cd '" + m_dir + "' && " + command, &patch);
      ASSERT_LE(status, 1) << command << patch;
      const Applied applied = parse_and_apply(patch, pair.left, 0, 0);
      EXPECT_EQ(applied.code, 0) << pair.name << ": " << command;
      EXPECT_TRUE(applied.rejected.empty()) << pair.name << ": " << command << "\n" << patch;
      EXPECT_EQ(applied.text, pair.right) << pair.name << ": " << command << "\n" << patch;
      // Applied already: found reversed and undone.
      if (!pair.left.empty() && !pair.right.empty()) {
        const Applied undone = parse_and_apply(patch, pair.right, 0, 0, true);
        EXPECT_TRUE(undone.rejected.empty()) << pair.name << ": " << command;
        EXPECT_EQ(undone.text, pair.left) << pair.name << ": " << command;
      }
    }
  }
}

TEST_F(PatchGnu, ShiftedAndFuzzyHunksLandLikeGnuPatch) {
  const std::string base = numbered(1, 60);
  std::string right = base;
  right.replace(right.find("l10\n"), 4, "x10\n");
  right.replace(right.find("l40\n"), 4, "x40\ny40\n");
  write_all(path("left"), base);
  write_all(path("right"), right);
  std::string patch;
  run("cd '" + m_dir + "' && diff -u left right", &patch);
  write_all(path("patch"), patch);
  struct Case {
    const char* name;
    std::string target;
  };
  auto replaced = [](std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {"offset", numbered(1, 6, "p") + base},
      {"offsets differ", replaced(numbered(1, 4, "p") + base, {{"l25\n", ""}, {"l26\n", ""}})},
      {"fuzz 1", replaced(base, {{"l7\n", "m7\n"}, {"l43\n", "m43\n"}})},
      {"fuzz 2", replaced(base, {{"l7\n", "m7\n"}, {"l8\n", "m8\n"}, {"l42\n", "m42\n"}})},
      {"fuzz and offset", replaced(numbered(1, 3, "p") + base, {{"l13\n", "m13\n"}})},
      {"moved up", replaced(base, {{"l1\n", ""}, {"l2\n", ""}, {"l3\n", ""}})},
  };
  for (const Case& c : cases) {
    write_all(path("target"), c.target);
    std::string log;
    const int status = run("cd '" + m_dir + "' && patch -F2 -o out target < patch", &log);
    ASSERT_EQ(status, 0) << c.name << "\n" << log;
    // GNU's largest fuzz; ours is the smallest reduction that applies.
    int gnu_fuzz = 0;
    for (size_t at = log.find("with fuzz "); at != std::string::npos; at = log.find("with fuzz ", at + 1))
      gnu_fuzz = std::max(gnu_fuzz, std::atoi(log.c_str() + at + 10));
    int ours = -1;
    Applied applied;
    for (int32_t reduction = 0; reduction <= 2 && ours < 0; ++reduction) {
      applied = parse_and_apply(patch, c.target, 100, reduction);
      if (applied.rejected.empty()) ours = reduction;
    }
    EXPECT_EQ(ours, gnu_fuzz) << c.name << "\n" << log;
    EXPECT_EQ(applied.text, read_all(path("out"))) << c.name << "\n" << log;
  }
}

TEST_F(PatchGnu, ToolModes) {
  const Pair pair = pairs()[1];
  write_all(path("left"), pair.left);
  write_all(path("right"), pair.right);
  const std::string tool = BIVANE_LCS_DIFF;
  for (const char* format : {"normal", "context", "unified"}) {
    std::string log;
    EXPECT_EQ(run(tool + " --write-patch=" + format + " -o '" + path("patch") + "' '" + path("left") + "' '" +
                      path("right") + "'",
                  &log),
              1)
        << log;
    EXPECT_EQ(run("patch -s -o '" + path("out") + "' '" + path("left") + "' < '" + path("patch") + "'", &log), 0)
        << log;
    EXPECT_EQ(read_all(path("out")), pair.right) << format;
    EXPECT_EQ(run(tool + " --apply-patch='" + path("patch") + "' -o '" + path("ours") + "' '" + path("left") + "'", &log),
              0)
        << log;
    EXPECT_EQ(read_all(path("ours")), pair.right) << format;
  }
  // A rejected item goes to the rejects file, the rest is applied.
  std::string target = pair.left;
  target.replace(target.find("l25\n"), 4, "zz\n");
  write_all(path("target"), target);
  std::string log;
  EXPECT_EQ(run(tool + " --apply-patch='" + path("patch") + "' --rejects='" + path("rej") + "' -o '" + path("ours") +
                    "' '" + path("target") + "'",
                &log),
            1)
      << log;
  EXPECT_NE(read_all(path("rej")).find("-l25\n+x25\n"), std::string::npos) << read_all(path("rej"));
  EXPECT_NE(read_all(path("ours")).find("x3\ny3\n"), std::string::npos);
  // A patch that does not parse is an error, and the output is not written.
  write_all(path("bad"), "--- a\n+++ b\n@@ -1,2 +1,2 @@\n-a\n");
  EXPECT_EQ(run(tool + " --apply-patch='" + path("bad") + "' -o '" + path("none") + "' '" + path("left") + "'", &log),
            2);
  EXPECT_NE(log.find("in line 5"), std::string::npos) << log;
  EXPECT_NE(access(path("none").c_str(), F_OK), 0);
  // Output that cannot be written is a failure, not a success: a full
  // device as standard output, a folder that does not exist.
  EXPECT_EQ(run(tool + " --apply-patch='" + path("patch") + "' '" + path("left") + "' > /dev/full", &log), 2) << log;
  EXPECT_EQ(run(tool + " --apply-patch='" + path("patch") + "' -o '" + path("no/such/out") + "' '" + path("left") + "'",
                &log),
            2)
      << log;
}

// Real patches of every format, as diff and git write them: parsed, applied
// by us and by GNU patch to the same file, the results equal byte for byte;
// written again in each format, parsed and written once more, the same text.
TEST_F(PatchGnu, RealPatchesRebuildWhatGnuPatchRebuilds) {
  const char* commands[] = {"diff -u left right", "diff -c left right", "diff left right",
                            "git diff --no-index --no-color left right"};
  std::vector<Pair> all = pairs();
  for (const Pair& pair : edge_pairs()) all.push_back(pair);
  for (const Pair& pair : all) {
    write_all(path("left"), pair.left);
    write_all(path("right"), pair.right);
    for (const char* command : commands) {
      SCOPED_TRACE(std::string(pair.name) + ": " + command);
      std::string patch, log;
      ASSERT_LE(run("cd '" + m_dir + "' && " + command, &patch), 1) << patch;
      write_all(path("patch"), patch);
      ASSERT_EQ(run("cd '" + m_dir + "' && patch -s -o gnu left < patch", &log), 0) << log;
      const Applied applied = parse_and_apply(patch, pair.left, 0, 0);
      EXPECT_TRUE(applied.rejected.empty());
      write_all(path("ours"), applied.text);
      EXPECT_EQ(run("cmp '" + path("gnu") + "' '" + path("ours") + "'", &log), 0) << log << patch;
      QelSavedError result;
      const ud::PatchList list = parse(patch, result);
      ASSERT_EQ(result.code(), 0) << message(result);
      for (int32_t format : {ud::kFormatNormal, ud::kFormatContext, ud::kFormatUnified}) {
        const std::string once = rewritten(list.head()->value, format);
        const ud::PatchList again = parse(once, result);
        ASSERT_EQ(result.code(), 0) << message(result) << once;
        EXPECT_EQ(rewritten(again.head()->value, format), once) << format;
      }
    }
  }

  // A patch whose last line has no line end, and the same with the marker:
  // applied inside a longer file, the line keeps a line end as GNU patch
  // gives it (GNU patch refuses the first one as a patch).
  const std::string base = "a\nb\nc\n";
  write_all(path("base"), base);
  write_all(path("patch"), "--- a\n+++ b\n@@ -1 +1 @@\n-a\n+X\n\\ No newline at end of file\n");
  std::string log;
  ASSERT_EQ(run("cd '" + m_dir + "' && patch -s -o gnu base < patch", &log), 0) << log;
  for (const char* text : {"--- a\n+++ b\n@@ -1 +1 @@\n-a\n+X", "--- a\n+++ b\n@@ -1 +1 @@\n-a\n+X\n\\ No newline\n"}) {
    const Applied applied = parse_and_apply(text, base, 0, 0);
    EXPECT_TRUE(applied.rejected.empty()) << text;
    EXPECT_EQ(applied.text, read_all(path("gnu"))) << text;
  }
  // At the end of the file the line stays without its line end.
  EXPECT_EQ(parse_and_apply("--- a\n+++ b\n@@ -3 +3 @@\n-c\n+X", base, 0, 0).text, "a\nb\nX");
}
