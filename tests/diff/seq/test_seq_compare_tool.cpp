// The comparison tool with positional matching against cmp -l on real
// files: the positions inside the changes are exactly the offsets cmp
// lists, files of different lengths end in one change, and the file rebuilt
// from the first, the changes and the second file's bytes equals the second.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "diff/seq/seq_test_util.h"

namespace {

namespace fs = std::filesystem;
using seqtest::read_file;
using seqtest::status_of;
using seqtest::write_file;

std::string tool() { return BIVANE_SEQ_COMPARE; }




// "offset byte0 byte1" lines, whatever their padding.
std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output.substr(0, output.find('\x01')));
  unsigned long long offset = 0;
  std::string b0, b1;
  while (in >> offset >> b0 >> b1) lines.push_back(std::to_string(offset) + " " + b0 + " " + b1);
  return lines;
}


using Change = seqtest::ToolChange;

void expect_matches_cmp(const std::string& a, const std::string& b, const char* what) {
  const std::string ours = seqtest::run(tool() + " --cmp-l '" + a + "' '" + b + "'");
  const std::string theirs = seqtest::run("cmp -l '" + a + "' '" + b + "' 2>/dev/null");
  EXPECT_EQ(lines_of(ours), lines_of(theirs)) << what;
  EXPECT_FALSE(lines_of(theirs).empty()) << what;
  EXPECT_EQ(status_of(ours), 1) << what;
}

void expect_rebuilds(const std::string& a, const std::string& b, const seqtest::TempDir& dir, const char* what) {
  for (int mm : {1, 4, 16}) {
    const std::string out = dir.file("rebuilt");
    const std::string r = seqtest::run(tool() + " --quiet --minimal-match=" + std::to_string(mm) + " --rebuild='" +
                                       out + "' '" + a + "' '" + b + "'");
    EXPECT_NE(status_of(r), 2) << what << " mm " << mm << ": " << r;
    EXPECT_EQ(status_of(seqtest::run("cmp -s '" + out + "' '" + b + "'")), 0) << what << " mm " << mm;
  }
}

// ls and dir are built by coreutils from one source: equal lengths, a few
// differing bytes.
TEST(SeqCompareTool, LsAgainstDirMatchesCmp) {
  const std::string ls = "/usr/bin/ls", dir = "/usr/bin/dir";
  if (!fs::exists(ls) || !fs::exists(dir) || fs::file_size(ls) != fs::file_size(dir))
    GTEST_SKIP() << "no ls and dir of equal lengths";
  expect_matches_cmp(ls, dir, "ls/dir");
  seqtest::TempDir temp("seq_compare");
  expect_rebuilds(ls, dir, temp, "ls/dir");
}

// A large system binary against a copy with scattered byte edits, some
// adjacent, at the first and at the last byte.
TEST(SeqCompareTool, LargeBinaryWithScatteredEditsMatchesCmp) {
  std::string source;
  for (const char* candidate : {"/usr/bin/ctest", "/usr/bin/cmake", "/usr/bin/gdb", "/usr/bin/bash"}) {
    if (fs::exists(candidate) && fs::file_size(candidate) > (1u << 20)) {
      source = candidate;
      break;
    }
  }
  if (source.empty()) GTEST_SKIP() << "no large binary";
  seqtest::TempDir temp("seq_compare");
  std::string bytes = read_file(source);
  std::mt19937 rng(47);
  std::set<size_t> at = {0, bytes.size() - 1};
  for (int i = 0; i < 300; ++i) at.insert(rng() % bytes.size());
  for (int i = 0; i < 20; ++i) {
    const size_t p = rng() % (bytes.size() - 8);
    for (size_t k = 0; k < 5; ++k) at.insert(p + k);
  }
  for (size_t p : at) bytes[p] = static_cast<char>(bytes[p] ^ (1 + rng() % 255));
  const std::string copy = temp.file("edited");
  write_file(copy, bytes);
  expect_matches_cmp(source, copy, "edited binary");
  expect_rebuilds(source, copy, temp, "edited binary");
}

TEST(SeqCompareTool, DifferentLengthsEndInOneChange) {
  seqtest::TempDir temp("seq_compare");
  std::string a(5000, 'a');
  for (size_t i = 0; i < a.size(); i += 97) a[i] = 'b';
  std::string b = a;
  b[10] = 'x';
  b += "tail of the longer file";
  write_file(temp.file("a"), a);
  write_file(temp.file("b"), b);
  for (int swap = 0; swap < 2; ++swap) {
    const std::string first = temp.file(swap ? "b" : "a"), second = temp.file(swap ? "a" : "b");
    const std::vector<Change> changes = seqtest::tool_changes(seqtest::run(tool() + " '" + first + "' '" + second + "'"));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].s0, 10u);
    EXPECT_EQ(changes[0].e0, 11u);
    const Change& tail = changes.back();
    EXPECT_EQ(swap ? tail.e0 : tail.e1, b.size());
    EXPECT_EQ(swap ? tail.e1 : tail.e0, a.size());
    EXPECT_EQ(tail.s0, a.size());
    EXPECT_EQ(tail.s1, a.size());
    expect_matches_cmp(first, second, "different lengths");
    expect_rebuilds(first, second, temp, "different lengths");
  }
  // Equal files: no change, status 0; a missing file: status 2.
  EXPECT_EQ(seqtest::run(tool() + " '" + temp.file("a") + "' '" + temp.file("a") + "'"), "\x01" "0");
  EXPECT_EQ(status_of(seqtest::run(tool() + " '" + temp.file("a") + "' '" + temp.file("none") + "' 2>/dev/null")), 2);
}

}  // namespace
