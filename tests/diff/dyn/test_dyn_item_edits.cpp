// Item coordinates under real edits: coordinates at every line start of one
// licence text follow the hunks GNU diff finds to the next version.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diff/dyn/dyn_text_items.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace Qel::Differentiation::DynamicText;
using Item = SPositionedTextItem::Coordinate;
using Items = SPositionedTextItem::Segmentation;
using Plain = Qel::CoordinateSegmentation<int64_t, Qel::BaseCoordTraits>;
using PlainCoord = Qel::SegmentedCoordinate<int64_t, Qel::BaseCoordTraits>;

// Each line keeps its '\n', so the sizes add up to the file's size; a last line without one runs
// to the end of the text. A file that can't be opened gives no lines, which the test's size check
// catches.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Byte offset of each line start, and one past the last line.
std::vector<int64_t> starts_of(const std::vector<std::string>& lines) {
  // Lines "ab\n" and "c" give {0, 3, 4}. The extra entry lets starts[n] serve as the end of
  // 1-based line n, even for the last line.
  std::vector<int64_t> starts{0};
  for (const auto& l : lines) starts.push_back(starts.back() + int64_t(l.size()));
  return starts;
}

// One header of diff's normal output. For 'a' the left number is the line after which text is
// added, possibly 0; for 'd' the right number is likewise the line before the gap.
struct Hunk {
  char op;
  int l1, l2, r1, r2;  // 1-based, inclusive
};

std::vector<Hunk> normal_diff(const std::string& a, const std::string& b) {
  const std::string out = seqtest::run("diff " + a + " " + b);
  std::vector<Hunk> hunks;
  // Parsing stops at the first \x01 byte; without one, find gives npos and the whole output is
  // kept.
  std::istringstream in(out.substr(0, out.find('\x01')));
  std::string line;
  // A single number stands for a range of one line, so "7" gives 7 and 7.
  auto range = [](const std::string& s, int& x, int& y) {
    const size_t comma = s.find(',');
    x = std::stoi(s.substr(0, comma));
    y = comma == std::string::npos ? x : std::stoi(s.substr(comma + 1));
  };
  while (std::getline(in, line)) {
    // Only hunk headers start with a digit; the quoted lines and the "---" separators are skipped.
    // "12,14c15,16" gives op 'c', left 12 to 14, right 15 to 16.
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) continue;
    const size_t op = line.find_first_of("acd");
    Hunk h{line[op], 0, 0, 0, 0};
    range(line.substr(0, op), h.l1, h.l2);
    range(line.substr(op + 1), h.r1, h.r2);
    hunks.push_back(h);
  }
  return hunks;
}

TEST(DynItemEdits, LineStartsFollowGnuDiffHunks) {
  const std::string a = "/usr/share/common-licenses/GPL-2", b = "/usr/share/common-licenses/GPL-3";
  const auto left = lines_of(a), right = lines_of(b);
  ASSERT_GT(left.size(), 100u);
  const auto ls = starts_of(left), rs = starts_of(right);
  const auto hunks = normal_diff(a, b);
  ASSERT_FALSE(hunks.empty());

  Items items(0, SPositionedTextItem::SidedHierarchicalComparator(0));
  Plain plain;
  std::vector<std::unique_ptr<Item>> item_coords;
  std::vector<std::unique_ptr<PlainCoord>> plain_coords;
  // The segmentations hold pointers to the coordinates, so each one is allocated on its own and
  // stays put while the vectors grow.
  for (size_t i = 0; i < left.size(); ++i) {
    item_coords.push_back(std::make_unique<Item>(ls[i]));
    items.register_coordinate(*item_coords.back());
    plain_coords.push_back(std::make_unique<PlainCoord>(ls[i]));
    plain.register_coordinate(*plain_coords.back());
  }
  // Last hunk first, so that the positions of the earlier ones still hold.
  for (auto h = hunks.rbegin(); h != hunks.rend(); ++h) {
    int64_t position, removed = 0, inserted = 0;
    if (h->op == 'a') {
      // Index l1 is the start of the line after l1, which is where the added text goes; "0a1,3"
      // gives offset 0.
      position = ls[size_t(h->l1)];
    } else {
      position = ls[size_t(h->l1 - 1)];
      removed = ls[size_t(h->l2)] - position;
    }
    // A deletion's right number names a line that stays, so counting it would insert text that
    // isn't there.
    if (h->op != 'd') inserted = rs[size_t(h->r2)] - rs[size_t(h->r1 - 1)];
    items.replace(position, removed, inserted);
    plain.replace(position, removed, inserted);
  }
  // Each common line: left line i is right line j.
  size_t i = 0, j = 0, checked = 0;
  // Walks the common lines up to left_stop, moving both indices together. Lines inside a hunk are
  // never compared, since they have no counterpart.
  auto check_until = [&](size_t left_stop) {
    for (; i < left_stop; ++i, ++j, ++checked) {
      ASSERT_EQ(item_coords[i]->absolute_position(), rs[j]) << "left line " << i + 1;
      ASSERT_EQ(plain_coords[i]->absolute_position(), rs[j]) << "left line " << i + 1;
    }
  };
  for (const Hunk& h : hunks) {
    if (h.op == 'a') {
      check_until(size_t(h.l1));
      j = size_t(h.r2);
    } else {
      check_until(size_t(h.l1 - 1));
      i = size_t(h.l2);
      j = h.op == 'd' ? size_t(h.r1) : size_t(h.r2);
    }
  }
  check_until(left.size());
  // Keeps the test from passing with hardly any common lines compared.
  EXPECT_GT(checked, 50u);
  int64_t previous = -1;
  for (auto it = items.begin(); it != items.end(); ++it) {
    // Equal neighbours are allowed; only a step backwards breaks the order.
    EXPECT_GE((*it)->absolute_position(), previous);
    previous = (*it)->absolute_position();
  }
  previous = INT64_MIN;
  for (auto it = plain.begin(); it != plain.end(); ++it) {
    EXPECT_GE((*it)->absolute_position(), previous);
    previous = (*it)->absolute_position();
  }
}

TEST(DynItemEdits, ItemCoordinatesRecordTheirSlots) {
  Items items;
  std::vector<std::unique_ptr<Item>> cs;
  // Indices follow registration, not position: cs[2] and cs[3] are the two at 30.
  for (int64_t p : {50, 10, 30, 30, 20, 40}) {
    cs.push_back(std::make_unique<Item>(p));
    items.register_coordinate(*cs.back());
  }
  // An equal coordinate registered without a hint goes before the stored one.
  EXPECT_EQ(*items.find(int64_t(30)).first, cs[3].get());
  // After inserts and removals at different places (the gap moves), every
  // slot still names the coordinate's place.
  cs.erase(cs.begin() + 1);
  // The index counts after the first erase: 10 went first, so this one destroys the coordinate at
  // 20.
  cs.erase(cs.begin() + 3);
  for (auto& c : cs) {
    const auto it = items.iterator_of(*c);
    EXPECT_EQ(*it, c.get());
  }
  const Item copy(*cs[0]);
  EXPECT_FALSE(copy.is_registered());
  EXPECT_EQ(copy.value.tag, 0u);
  EXPECT_EQ(copy.value.slot, -1);
  EXPECT_EQ(copy.absolute_position(), 50);

  // The segmentation goes before its item coordinates.
  auto early = std::make_unique<Items>(100);
  Item a(120), b(90);
  early->register_coordinate(a);
  early->register_coordinate(b);
  // The insertion at 100 shifts a from 120 to 125 and leaves b, which lies before it, at 90.
  early->replace(100, 0, 5);
  // Both coordinates outlive the segmentation here, so they must come out unregistered and still
  // give their last absolute positions.
  early.reset();
  EXPECT_FALSE(a.is_registered());
  EXPECT_EQ(a.absolute_position(), 125);
  EXPECT_EQ(a.value.slot, -1);
  EXPECT_EQ(b.absolute_position(), 90);
}

}  // namespace
