// The comparison tool with the resynchronising diff on pairs made by
// tools/apply_edits.py from real files (a system binary, a compressed
// archive) and from random data: inserted, deleted, replaced and moved
// blocks and scattered byte edits. The file rebuilt from the first, the
// changes and the second file's bytes equals the second (cmp); with the
// binary document's defaults every edit lies inside a change, byte edits
// alone give exactly cmp -l's offsets, and the bytes our changes take from
// the second file are no more than the bytes xdelta3 adds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "diff/seq/seq_test_util.h"

namespace {

namespace fs = std::filesystem;
using seqtest::read_file;
using seqtest::status_of;
using seqtest::write_file;

std::string tool() { return BIVANE_SEQ_COMPARE; }




std::string body_of(const std::string& output) { return output.substr(0, output.find('\x01')); }

struct Change {
  uint64_t s0, e0, s1, e1;
};

std::vector<Change> changes_of(const std::string& output) {
  std::vector<Change> v;
  std::istringstream in(body_of(output));
  Change c{};
  unsigned flags = 0;
  while (in >> c.s0 >> c.e0 >> c.s1 >> c.e1 >> std::hex >> flags >> std::dec) v.push_back(c);
  return v;
}

// One edit in the base file's positions: `length` bytes at `at` replaced
// by `text`.
struct Edit {
  uint64_t at;
  uint64_t length;
  std::string text;
  bool moved = false;  // the inserted half of a moved block
};

// An edit's place in the second file: [start, start + text size).
struct Placed {
  uint64_t start, end;
  bool moved;
  const char* kind;
};

const char* kind_of(const Edit& e) {
  if (e.moved) return "moved block";
  if (e.text.empty()) return "deleted block";
  if (e.length == 0) return "inserted block";
  return e.length == 1 && e.text.size() == 1 ? "byte edit" : "replaced block";
}

// Which edits a pair gets.
struct Mix {
  int byte_edits = 0;
  int inserted = 0, deleted = 0, replaced = 0, moved = 0;
  uint64_t max_block = 4000;  // below the distance
  // Byte edits only where the nine bytes around them are all different:
  // inside a repeat an equally good alignment may shift the change.
  bool no_repeats = false;
};

bool distinct_around(const std::string& base, uint64_t at) {
  if (at < 4 || at + 5 > base.size()) return false;
  for (uint64_t i = at - 4; i <= at + 4; ++i)
    for (uint64_t j = i + 1; j <= at + 4; ++j)
      if (base[i] == base[j]) return false;
  return true;
}

// Edits that cannot slide over equal bytes: inserted and replacing text
// differs at both ends from the bytes beside it, deleted blocks from the
// bytes after and before them; edits stand at least `gap` equal bytes
// apart, moved blocks farther than `move_distance` from where they were.
std::vector<Edit> make_edits(const std::string& base, const Mix& mix, uint32_t seed, uint64_t gap,
                             uint64_t move_distance) {
  std::mt19937_64 rng(seed);
  auto byte_other_than = [&](char a, char b) {
    char c;
    do c = static_cast<char>(rng()); while (c == a || c == b);
    return c;
  };
  auto block = [&](uint64_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  std::vector<Edit> edits;
  std::vector<std::pair<uint64_t, uint64_t>> taken;  // base ranges, gap included
  auto free_at = [&](uint64_t at, uint64_t length) {
    if (at < gap + 1 || at + length + gap + 1 >= base.size()) return false;
    for (const auto& [s, e] : taken)
      if (at < e + gap && s < at + length + gap) return false;
    return true;
  };
  auto place = [&](uint64_t length) {
    for (;;) {
      const uint64_t at = rng() % base.size();
      if (free_at(at, length)) {
        taken.push_back({at, at + std::max<uint64_t>(length, 1)});
        return at;
      }
    }
  };
  auto size = [&] { return 1 + rng() % mix.max_block; };
  for (int i = 0; i < mix.byte_edits; ++i) {
    uint64_t at = place(1);
    while (mix.no_repeats && !distinct_around(base, at)) {
      taken.pop_back();
      at = place(1);
    }
    edits.push_back({at, 1, std::string(1, static_cast<char>(base[at] ^ static_cast<char>(1 + rng() % 255)))});
  }
  for (int i = 0; i < mix.inserted; ++i) {
    const uint64_t at = place(0);
    std::string text = block(size() + 1);
    text.front() = byte_other_than(base[at], base[at]);
    text.back() = byte_other_than(base[at - 1], base[at - 1]);
    edits.push_back({at, 0, text});
  }
  for (int i = 0; i < mix.deleted; ++i) {
    for (;;) {
      const uint64_t n = size();
      const uint64_t at = place(n);
      if (base[at] != base[at + n] && base[at + n - 1] != base[at - 1]) {
        edits.push_back({at, n, ""});
        break;
      }
      taken.pop_back();
    }
  }
  for (int i = 0; i < mix.replaced; ++i) {
    const uint64_t n = size();
    const uint64_t at = place(n);
    std::string text = block(size());
    text.front() = byte_other_than(base[at], base[at]);
    text.back() = byte_other_than(base[at + n - 1], base[at + n - 1]);
    edits.push_back({at, n, text});
  }
  for (int i = 0; i < mix.moved; ++i) {
    for (;;) {
      const uint64_t n = size();
      const uint64_t from = place(n);
      const uint64_t to = place(0);
      const std::string text = base.substr(from, n);
      const uint64_t distance = from > to ? from - to : to - from;
      if (distance > move_distance && base[from] != base[from + n] && base[from + n - 1] != base[from - 1] &&
          text.front() != base[to] && text.back() != base[to - 1]) {
        edits.push_back({from, n, ""});
        edits.push_back({to, 0, text, true});
        break;
      }
      taken.pop_back();
      taken.pop_back();
    }
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  return edits;
}

// Writes the edits for apply_edits.py (last first, so that every position is
// the base file's) and makes the second file; returns where each edit lands.
std::vector<Placed> apply(const std::string& base_path, const std::vector<Edit>& edits, const seqtest::TempDir& dir,
                          const std::string& out_path) {
  std::ostringstream list;
  for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
    list << e->at << ' ' << e->length << ' ';
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : e->text) list << hex[c >> 4] << hex[c & 15];
    list << '\n';
  }
  write_file(dir.file("edits"), list.str());
  const std::string r = seqtest::run("python3 '" + std::string(BIVANE_TOOLS_DIR) + "/apply_edits.py' '" +
                                     base_path + "' '" + dir.file("edits") + "' '" + out_path + "'");
  EXPECT_EQ(status_of(r), 0) << r;
  std::vector<Placed> placed;
  int64_t shift = 0;
  for (const Edit& e : edits) {
    const uint64_t start = e.at + shift;
    placed.push_back({start, start + e.text.size(), e.moved, kind_of(e)});
    shift += static_cast<int64_t>(e.text.size()) - static_cast<int64_t>(e.length);
  }
  return placed;
}

const std::string kDocument = " --algorithm=drh --max-resync-distance=16384 --minimal-match=4";
const std::string kRecord = " --algorithm=drh --max-resync-distance=1048576 --minimal-match=1";

void expect_rebuilds(const std::string& a, const std::string& b, const seqtest::TempDir& dir, const std::string& options,
                     const std::string& what) {
  const std::string out = dir.file("rebuilt");
  const std::string r = seqtest::run(tool() + options + " --quiet --rebuild='" + out + "' '" + a + "' '" + b + "'");
  EXPECT_EQ(status_of(r), 1) << what << options << ": " << r;
  EXPECT_EQ(status_of(seqtest::run("cmp -s '" + out + "' '" + b + "'")), 0) << what << options;
}

// Every edit inside a change on the second file's side; a deletion at its
// position. Returns the changes.
std::vector<Change> expect_edits_inside_changes(const std::string& a, const std::string& b,
                                                const std::vector<Placed>& placed, const std::string& what) {
  const std::string r = seqtest::run(tool() + kDocument + " '" + a + "' '" + b + "'");
  EXPECT_EQ(status_of(r), 1) << what;
  const std::vector<Change> changes = changes_of(r);
  for (const Placed& p : placed) {
    const bool inside = std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
      return c.s1 <= p.start && p.end <= c.e1 && (p.end > p.start || c.e0 > c.s0 || c.e1 > c.s1);
    });
    if (!inside) {
      ADD_FAILURE() << what << ": the " << p.kind << " at " << p.start << "-" << p.end << " lies in no change";
    }
  }
  return changes;
}

// "offset byte byte" lines.
std::vector<std::string> cmp_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(body_of(output));
  unsigned long long offset = 0;
  std::string b0, b1;
  while (in >> offset >> b0 >> b1) lines.push_back(std::to_string(offset) + " " + b0 + " " + b1);
  return lines;
}

// The bytes xdelta3's delta takes from its own data (ADD and RUN), not
// copied from either file.
uint64_t xdelta3_added(const std::string& a, const std::string& b, const seqtest::TempDir& dir) {
  const std::string delta = dir.file("delta");
  EXPECT_EQ(status_of(seqtest::run("xdelta3 -e -f -s '" + a + "' '" + b + "' '" + delta + "'")), 0);
  const std::string listing = body_of(seqtest::run("xdelta3 printdelta '" + delta + "'"));
  std::istringstream in(listing);
  std::string line;
  uint64_t added = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // "offset code type size [@address] [type size [@address]]"
    if (w.size() < 4 || w[0].find_first_not_of("0123456789") != std::string::npos) continue;
    for (size_t i = 2; i + 1 < w.size(); ++i) {
      if (w[i] == "ADD" || w[i] == "RUN") added += std::stoull(w[i + 1]);
    }
  }
  return added;
}

uint64_t side1_total(const std::vector<Change>& changes) {
  uint64_t n = 0;
  for (const Change& c : changes) n += c.e1 - c.s1;
  return n;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

bool have(const char* program) { return status_of(seqtest::run(std::string("command -v ") + program + " >/dev/null")) == 0; }

// The base files: random data, a compressed archive, a system binary.
struct Base {
  std::string what;
  std::string path;
  bool judged;  // repeats do not absorb edits
};

std::vector<Base> bases(const seqtest::TempDir& dir, size_t size) {
  std::vector<Base> out;
  write_file(dir.file("random"), random_bytes(size, 48));
  out.push_back({"random data", dir.file("random"), true});
  for (const char* archive : {"/usr/share/unicode/Unihan_DictionaryIndices.txt.bz2",
                              "/usr/share/unicode/Unihan_Readings.txt.bz2", "/usr/share/doc/cmake/changelog.Debian.gz"}) {
    if (fs::exists(archive) && fs::file_size(archive) > size / 2) {
      write_file(dir.file("archive"), read_file(archive, size));
      out.push_back({std::string("archive ") + archive, dir.file("archive"), true});
      break;
    }
  }
  for (const char* binary : {"/usr/bin/ctest", "/usr/bin/cmake", "/usr/bin/gdb", "/usr/bin/bash"}) {
    if (fs::exists(binary) && fs::file_size(binary) > size) {
      write_file(dir.file("binary"), read_file(binary, size));
      out.push_back({std::string("binary ") + binary, dir.file("binary"), false});
      break;
    }
  }
  return out;
}

TEST(SeqCompareToolDRH, BlocksAndByteEditsWithTheDocumentsDefaults) {
  seqtest::TempDir dir("seq_drh");
  Mix mix;
  mix.byte_edits = 40;
  mix.inserted = mix.deleted = mix.replaced = 6;
  mix.moved = 3;
  for (const Base& base : bases(dir, 3 << 20)) {
    const std::string text = read_file(base.path);
    const std::vector<Edit> edits = make_edits(text, mix, 1, 64, 20000);
    const std::string second = dir.file("second");
    const std::vector<Placed> placed = apply(base.path, edits, dir, second);
    expect_rebuilds(base.path, second, dir, kDocument, base.what);
    if (base.judged) expect_edits_inside_changes(base.path, second, placed, base.what);
  }
}

// Byte edits alone, at least four equal bytes apart: the changed positions
// are cmp -l's offsets.
TEST(SeqCompareToolDRH, ByteEditsGiveCmpOffsets) {
  seqtest::TempDir dir("seq_drh");
  Mix mix;
  mix.byte_edits = 400;
  mix.no_repeats = true;
  for (const Base& base : bases(dir, 1 << 20)) {
    if (!base.judged) continue;
    const std::string text = read_file(base.path);
    const std::string second = dir.file("second");
    const std::vector<Placed> placed = apply(base.path, make_edits(text, mix, 2, 4, 0), dir, second);
    const std::string ours = seqtest::run(tool() + kDocument + " --cmp-l '" + base.path + "' '" + second + "'");
    const std::string theirs = seqtest::run("cmp -l '" + base.path + "' '" + second + "'");
    EXPECT_EQ(cmp_lines(ours), cmp_lines(theirs)) << base.what;
    EXPECT_EQ(cmp_lines(theirs).size(), placed.size()) << base.what;
  }
}

// Random data without moved blocks: what our changes take from the second
// file is at most what xdelta3 adds. A moved block is an insertion for us
// and a copy for xdelta3; those pairs are compared apart, by the rebuild
// and the edits' places only.
TEST(SeqCompareToolDRH, ChangeTotalAgainstXdelta3) {
  if (!have("xdelta3")) GTEST_SKIP() << "no xdelta3";
  seqtest::TempDir dir("seq_drh");
  write_file(dir.file("random"), random_bytes(2 << 20, 49));
  const std::string base = dir.file("random"), second = dir.file("second");
  const std::string text = read_file(base);
  Mix mix;
  mix.byte_edits = 100;
  mix.inserted = mix.deleted = mix.replaced = 8;
  // Equal runs after each edit longer than the blocks, so that the first
  // candidate after an edit is taken.
  const std::vector<Placed> placed = apply(base, make_edits(text, mix, 3, mix.max_block + 64, 0), dir, second);
  const std::vector<Change> changes = expect_edits_inside_changes(base, second, placed, "random data");
  const uint64_t ours = side1_total(changes), theirs = xdelta3_added(base, second, dir);
  EXPECT_GT(theirs, 0u);
  EXPECT_LE(ours, theirs) << "ours " << ours << ", xdelta3 " << theirs;

  Mix moved;
  moved.moved = 4;
  const std::vector<Placed> with_moves = apply(base, make_edits(text, moved, 4, 64, 20000), dir, second);
  const std::vector<Change> move_changes = expect_edits_inside_changes(base, second, with_moves, "moved blocks");
  uint64_t moved_bytes = 0;
  for (const Placed& p : with_moves) moved_bytes += p.end - p.start;
  EXPECT_EQ(side1_total(move_changes), moved_bytes) << "each moved block is one inserted change";
  expect_rebuilds(base, second, dir, kDocument, "moved blocks");
}

// The record's defaults (a distance of 2^20 anchors, windows of one byte)
// find poorer runs; the rebuilt file still equals the second.
TEST(SeqCompareToolDRH, BlocksAndByteEditsWithTheRecordsDefaults) {
  seqtest::TempDir dir("seq_drh");
  Mix mix;
  mix.byte_edits = 20;
  mix.inserted = mix.deleted = mix.replaced = 2;
  mix.moved = 1;
  mix.max_block = 300;
  for (const Base& base : bases(dir, 96 << 10)) {
    const std::string text = read_file(base.path);
    const std::string second = dir.file("second");
    apply(base.path, make_edits(text, mix, 5, 64, 2000), dir, second);
    expect_rebuilds(base.path, second, dir, kRecord, base.what);
  }
}

}  // namespace
