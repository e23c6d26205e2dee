// Impoverished inputs over real files. A file restricted to random range
// sets reads, through the combined store, exactly the ranges cut out with dd
// and joined (cmp), and its change list leads every impoverished position
// back to the file position it came from. Two files compared through
// inputs restricted to the same ranges by the comparison tool: positional
// matching finds, in file positions, exactly the kept positions that cmp -l
// lists for the two joined extracts, every removed stretch lies inside a
// change (an ignored one inside an equal run), and the file rebuilt from
// the changes of positional matching and of the resynchronising diff is the
// second file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diff/seq/seq_impoverish_util.h"
#include "diff/seq/seq_test_util.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_stream_enumerators.h"

namespace {

namespace fs = std::filesystem;
using namespace Qel::Differentiation::Seq;
using seqtest::run;
using seqtest::status_of;
using Ranges = std::vector<SRange1>;

// A real file of a few hundred KiB to a few MiB.
std::string real_file() {
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/gdb", "/usr/bin/bash",
                                "/usr/bin/ls"}) {
    std::error_code error;
    const fs::path p = fs::canonical(candidate, error);
    if (!error && fs::file_size(p) >= (100u << 10) && fs::file_size(p) <= (4u << 20)) return p.string();
  }
  return std::string();
}

// n random ranges of [0, length): sorted distinct cut points paired up, so
// every range is non-empty and a gap lies between any two. With `ends` the
// first range starts at 0 and the last one ends at the length.
Ranges random_ranges(std::mt19937_64& rng, uint64_t length, uint32_t n, bool ends) {
  std::set<uint64_t> points;
  if (ends) points = {0, length};
  while (points.size() < 2 * n) points.insert(rng() % (length + 1));
  Ranges out;
  for (auto it = points.begin(); it != points.end();) {
    const uint64_t b = *it++;
    if (it == points.end()) break;
    out.push_back({b, *it++});
  }
  return out;
}

// The ranges cut out of the file with dd and joined into `out`.
void dd_extract(const std::string& file, const Ranges& ranges, const std::string& out, const seqtest::TempDir& dir) {
  const std::string script = dir.file("cut.sh");
  {
    std::ofstream sh(script);
    sh << ": > '" << out << "'\n";
    for (const SRange1& r : ranges)
      sh << "dd if='" << file << "' of='" << out << "' oflag=append conv=notrunc iflag=skip_bytes,count_bytes skip="
         << r.start << " count=" << (r.end - r.start) << " status=none\n";
  }
  ASSERT_EQ(status_of(run("sh '" + script + "'")), 0);
}

TEST(ImpoverishedReal, StoreReadsTheDdExtractsAndMapsBack) {
  const std::string path = real_file();
  if (path.empty()) GTEST_SKIP() << "no real file of a suitable size";
  if (status_of(run("dd --version > /dev/null 2>&1")) != 0) GTEST_SKIP() << "no dd";
  seqtest::TempDir dir("seq_impoverished");
  CQELFile file(QelDescStr(path.c_str(), -1, QelEncoding::utf8));
  ASSERT_EQ(file.open(545).code(), 0);
  // Small blocks, so that pieces of the file cross the ranges' ends.
  QelTextEnumerator::Ptr text(new QelIODescTextEnumerator(&file, 4096));
  const uint64_t length = text->get_length();
  std::mt19937_64 rng(146);
  const std::vector<std::pair<uint32_t, bool>> sets = {{1, false}, {2, true}, {30, false}, {120, true}};
  for (const auto& [n, ends] : sets) {
    const Ranges ranges = random_ranges(rng, length, n, ends);
    auto input = seqtest::impoverished_input(text.get(), seqtest::restricted_to(ranges));
    int32_t result = -1;
    input->prepare(result, {0, length}, nullptr);
    ASSERT_EQ(result, 0);
    QelTextEnumerator::Ptr store = input->get_text();
    const std::string ours = seqtest::read_pieces(*store);
    std::string copied(store->get_length(), '\0');
    uint64_t got = 0;
    store->read(0, copied.data(), copied.size(), got);
    EXPECT_EQ(got, copied.size());
    EXPECT_EQ(copied, ours) << n;
    seqtest::write_file(dir.file("ours"), ours);
    dd_extract(path, ranges, dir.file("dd"), dir);
    EXPECT_EQ(status_of(run("cmp -s '" + dir.file("ours") + "' '" + dir.file("dd") + "'")), 0) << n << " ranges";
    // Every impoverished position back to its file position.
    std::unique_ptr<const IChangeListConst> changes(input->shared_changes());
    const std::vector<uint64_t> back = seqtest::parent_positions(*changes, length, ours.size());
    EXPECT_EQ(back, seqtest::kept_positions(ranges, 0, kNoPosition, length)) << n << " ranges";
  }
}

std::string tool() { return BIVANE_SEQ_COMPARE; }

using Change = seqtest::ToolChange;

void write_ranges(const std::string& path, const Ranges& ranges) {
  std::ofstream out(path);
  for (const SRange1& r : ranges) out << r.start << " " << r.end << "\n";
}

// Positional matching through the restricted inputs against cmp -l of the
// joined extracts, then the rebuilt second file with both algorithms.
void check_pair(const std::string& a, const std::string& b, const Ranges& ranges, const seqtest::TempDir& dir,
                const char* what, bool some_differ = true) {
  const std::string keep = dir.file("keep");
  write_ranges(keep, ranges);
  const std::string out = run(tool() + " --keep='" + keep + "' '" + a + "' '" + b + "'");
  ASSERT_NE(status_of(out), 2) << what << ": " << out;
  const std::vector<Change> changes = seqtest::tool_changes(out);

  dd_extract(a, ranges, dir.file("e0"), dir);
  dd_extract(b, ranges, dir.file("e1"), dir);
  const uint64_t length = std::min(fs::file_size(a), fs::file_size(b));
  const std::vector<uint64_t> kept = seqtest::kept_positions(ranges, 0, kNoPosition, length);
  std::set<uint64_t> listed;  // file positions of the extracts' differing bytes
  std::set<uint64_t> differing;  // the same, as extract positions
  {
    std::istringstream in(run("cmp -l '" + dir.file("e0") + "' '" + dir.file("e1") + "' 2>/dev/null"));
    unsigned long long offset = 0;
    std::string x, y;
    while (in >> offset >> x >> y) {
      ASSERT_LE(offset, kept.size());
      listed.insert(kept[offset - 1]);
      differing.insert(offset - 1);
    }
  }
  if (some_differ) {
    EXPECT_FALSE(listed.empty()) << what;
  }
  std::set<uint64_t> found;
  for (const Change& c : changes) {
    if (c.flags & 1u) continue;  // ignored
    EXPECT_EQ(c.s0, c.s1) << what;
    for (const SRange1& r : ranges)
      for (uint64_t p = std::max<uint64_t>(r.start, c.s0); p < std::min<uint64_t>(r.end, c.e0); ++p) found.insert(p);
  }
  EXPECT_EQ(found, listed) << what;

  // The removed stretches, each at its position in the extracts.
  uint64_t at = 0;
  for (size_t k = 0; k <= ranges.size(); ++k) {
    const uint64_t begin = k ? ranges[k - 1].end : 0, end = k < ranges.size() ? ranges[k].start : length;
    if (k) at += ranges[k - 1].end - ranges[k - 1].start;
    if (begin >= end) continue;
    const Change* holder = nullptr;
    for (const Change& c : changes)
      if (c.s0 <= begin && end <= c.e0) holder = &c;
    ASSERT_NE(holder, nullptr) << what << ": removed [" << begin << ", " << end << ") in no change";
    // Inside an equal run: no differing byte on either side of it.
    const bool inside_equal = (at == 0 || !differing.count(at - 1)) && (at >= kept.size() || !differing.count(at));
    if (inside_equal) {
      EXPECT_TRUE(holder->flags & 1u) << what << ": removed [" << begin << ", " << end << ")";
    }
  }

  for (const char* algorithm : {"positional", "drh"}) {
    const std::string rebuilt = dir.file("rebuilt");
    const std::string r = run(tool() + " --quiet --algorithm=" + algorithm + " --keep='" + keep + "' --rebuild='" +
                              rebuilt + "' '" + a + "' '" + b + "'");
    EXPECT_NE(status_of(r), 2) << what << " " << algorithm << ": " << r;
    EXPECT_EQ(status_of(run("cmp -s '" + rebuilt + "' '" + b + "'")), 0) << what << " " << algorithm;
  }
}

TEST(ImpoverishedReal, ComparisonThroughRestrictedInputs) {
  const std::string ls = "/usr/bin/ls", dir_tool = "/usr/bin/dir";
  if (!fs::exists(ls) || fs::file_size(ls) > (1u << 20)) GTEST_SKIP() << "no ls of a suitable size";
  if (status_of(run("dd --version > /dev/null 2>&1")) != 0) GTEST_SKIP() << "no dd";
  seqtest::TempDir dir("seq_impoverished");
  std::string bytes = seqtest::read_file(ls);
  const uint64_t length = bytes.size();
  std::mt19937_64 rng(51);
  const Ranges ranges = random_ranges(rng, length, 25, false);
  // Edits everywhere: inside kept ranges, in removed stretches, on both
  // sides of a range's ends, and runs of neighbouring bytes.
  std::set<uint64_t> at;
  for (int i = 0; i < 400; ++i) at.insert(rng() % length);
  for (size_t k = 0; k < ranges.size(); k += 3)
    for (uint64_t p : {ranges[k].start, ranges[k].end - 1, ranges[k].end})
      if (p < length) at.insert(p);
  for (int i = 0; i < 20; ++i) {
    const uint64_t p = rng() % (length - 8);
    for (uint64_t k = 0; k < 5; ++k) at.insert(p + k);
  }
  for (uint64_t p : at) bytes[p] = static_cast<char>(bytes[p] ^ (1 + rng() % 255));
  const std::string edited = dir.file("edited");
  seqtest::write_file(edited, bytes);
  check_pair(ls, edited, ranges, dir, "edited ls");
  check_pair(ls, edited, random_ranges(rng, length, 5, true), dir, "edited ls, ranges at both ends");
  if (fs::exists(dir_tool) && fs::file_size(dir_tool) == fs::file_size(ls)) check_pair(ls, dir_tool, ranges, dir, "ls/dir", false);
}

}  // namespace
