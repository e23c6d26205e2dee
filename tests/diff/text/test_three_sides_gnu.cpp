// Three-side composition against GNU diff3: on small triples edited by a
// script, the groups of compose_3_sides must have the boundaries of diff3's
// "====" hunks, or differ for a listed reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diff/text/lcs_test_util.h"
#include "diff/text/peer_tools.h"

namespace {

using SChange = QelLCSDiff::SChange;

// Binary mode keeps each line end a single "\n", so the files that diff and diff3 read hold the
// same bytes that join() gives to compare().
void write_all(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << "\n";
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Ancestor-first line changes of two texts, ascending.
std::vector<SChange> compare(const std::string& a, const std::string& b, QelLCSDiff::ChangeList& list) {
  // The inputs are bound to pointers into arrays, which are declared first and so are destroyed
  // last.
  QelTextArray arrays[2];
  QelLCSTextArrayInput inputs[2];
  QelSmartPtr<QelLCSTextArrayInput::Comparator> comparator(new QelLineComparator(SQelTextOptions()));
  const std::string texts[2] = {a, b};
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(arrays[s].load(utf8_text(texts[s])), 0);
    inputs[s].bind(&arrays[s], false, false);
    inputs[s].set_comparator(comparator.get());
  }
  QelLCSDiff engine;
  QelLCSDiff::SParameters parameters;
  // The result is later compared element by element with parse_diff's, and diff prints its hunks
  // from the top down, so the order matters.
  parameters.forward_order = true;
  // EXPECT rather than ASSERT, as gtest's fatal assertions can't be used in a function that
  // returns a value.
  EXPECT_EQ(engine.compute(inputs[0], inputs[1], list, nullptr, &parameters), 0);
  return to_vector(list);
}

// The change records of a normal-format diff.
std::vector<SChange> parse_diff(const std::string& hunks) {
  std::vector<SChange> out;
  std::istringstream in(hunks);
  std::string line;
  SChange change{};
  // Content lines start with "<" or ">" and separators with "-", while a header starts with a
  // digit, so only headers add a record.
  while (std::getline(in, line))
    if (parse_normal_header(line, change)) out.push_back(change);
  return out;
}

// A few edits of the base: replacements, insertions and deletions, some of
// them made alike on both sides.
std::vector<std::string> edit(const std::vector<std::string>& base, std::mt19937& random, const std::string& tag,
                              uint32_t shared_seed) {
  std::vector<std::string> lines = base;
  // Both sides seed this generator alike, so their nth shared edit draws the same numbers. It
  // becomes the same edit if the texts are equally long at that point, since the position is taken
  // modulo the current length.
  std::mt19937 shared(shared_seed);
  const int edits = 1 + int(random() % 3);
  for (int e = 0; e < edits; ++e) {
    std::mt19937& r = (random() % 4 == 0) ? shared : random;
    const std::string mark = (&r == &shared) ? "S" : tag;
    // The position may equal the line count: an insertion then appends, while a replacement or
    // deletion does nothing. All three draws are made even then, which keeps the shared generators
    // in step.
    const size_t at = r() % (lines.size() + 1);
    const int kind = int(r() % 3);
    const int count = 1 + int(r() % 3);
    if (kind == 0 && at < lines.size()) {
      for (int k = 0; k < count && at + size_t(k) < lines.size(); ++k)
        lines[at + size_t(k)] = mark + " changed " + std::to_string(at + size_t(k));
    } else if (kind == 1) {
      // Each line goes in at the same index and pushes the earlier ones down: at 5 with count 3,
      // the text reads 5.2, 5.1, 5.0.
      for (int k = 0; k < count; ++k)
        lines.insert(lines.begin() + long(at), mark + " inserted " + std::to_string(at) + "." + std::to_string(k));
    } else if (at < lines.size()) {
      // The end is clamped to the text: with 24 lines, at 23 and count 3, only the last line goes.
      lines.erase(lines.begin() + long(at), lines.begin() + long(std::min(lines.size(), at + size_t(count))));
    }
  }
  return lines;
}

TEST(ThreeSidesGnu, GroupsAgreeWithDiff3Hunks) {
  if (!have_tool("diff3") || !have_tool("diff")) GTEST_SKIP() << "GNU diff3 and diff are needed";
  // A writable array, because mkdtemp replaces the X's in place.
  char folder[] = "/tmp/bivane_diff3_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  std::vector<std::string> base;
  for (int k = 0; k < 24; ++k) base.push_back("line " + std::to_string(k));
  // The fixed seed makes the same 60 triples on each run, so a triple number in a message can be
  // reproduced.
  std::mt19937 random(20261215);
  int agreed = 0, explained = 0;
  for (int t = 0; t < 60; ++t) {
    const uint32_t shared_seed = uint32_t(random());
    const std::vector<std::string> left = edit(base, random, "L", shared_seed);
    const std::vector<std::string> right = edit(base, random, "R", shared_seed);
    write_all(dir + "/o", base);
    write_all(dir + "/l", left);
    write_all(dir + "/r", right);
    QelLCSDiff::ChangeList a, b;
    const std::vector<SChange> ours_a = compare(join(base), join(left), a);
    const std::vector<SChange> ours_b = compare(join(base), join(right), b);
    QelLCSDiff::ConflictList conflicts;
    ASSERT_EQ(QelLCSDiff::compose_3_sides(a, b, conflicts, false), 0);
    std::vector<Bounds> ours;
    for (uint32_t g = 0; g < conflicts.count(); ++g) {
      const QelLCSDiff::SConflict& c = *conflicts.get(g);
      ours.push_back(Bounds{c.start0, c.start1, c.start2, c.end0, c.end1, c.end2});
    }
    // diff3 expects the ancestor as its second file, whereas Bounds above is filled with side 0,
    // the ancestor, first.
    const std::vector<Bounds> theirs = parse_diff3(run("diff3 " + dir + "/l " + dir + "/o " + dir + "/r"));
    if (ours == theirs) {
      ++agreed;
      continue;
    }
    // Reason 1: a two-way comparison aligned differently from GNU diff (an
    // equally short edit script); diff3 groups diff's hunks, so its
    // boundaries follow from other changes.
    const bool same_a = ours_a == parse_diff(run("diff " + dir + "/o " + dir + "/l"));
    const bool same_b = ours_b == parse_diff(run("diff " + dir + "/o " + dir + "/r"));
    // One differing side is enough to explain the triple; if both differ, the message names only
    // the left.
    if (!same_a || !same_b) {
      ++explained;
      std::printf("triple %d differs: two-way alignment differs from GNU diff (%s)\n  ours   %s\n  diff3  %s\n", t,
                  !same_a ? "ancestor-left" : "ancestor-right", show(ours).c_str(), show(theirs).c_str());
      continue;
    }
    // This failure is not fatal, so the remaining triples are still checked and reported.
    ADD_FAILURE() << "triple " << t << " differs with the same two-way changes\n  ours   " << show(ours)
                  << "\n  diff3  " << show(theirs);
  }
  std::printf("%d triples agree with diff3, %d differ for a listed reason\n", agreed, explained);
  // At least 41 of the 60 must agree outright, so that alignment differences can't excuse most of
  // the triples.
  EXPECT_GT(agreed, 40);
  run("rm -rf " + dir);
}

}  // namespace
