// The associator over real texts, with the associations that GNU diff finds
// between them (lines as positions) and one-for-one line mappings, so that
// every couple goes through the conversion into lines.
//
// Two files: the alignment has as many rows as `diff -y` prints, and row by
// row the files' positions agree with its gutter ("|" and blank: both lines,
// "<": the right one absent, ">": the left one absent); every row's point
// leads back to the row.
// Three and four files, couples of neighbouring files: rows hold equal
// lines, start at one aligned position in every file that holds them, gaps
// go only into files that hold the row, every file ends at its limit and
// runs through all of its lines once.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "seq_associator_util.h"

using namespace seqtest;

namespace {

constexpr uint64_t F = CompensatedItemsArray::kAbsentFlag;

std::vector<std::string> source_lines(const std::string& relative, size_t limit) {
  std::ifstream in(std::string(BIVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < limit && std::getline(in, line)) lines.push_back(line + "\n");
  return lines;
}

// A copy with lines dropped, added and reworked at random.
std::vector<std::string> edited(const std::vector<std::string>& base, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < base.size(); ++i) {
    const uint64_t r = rng() % 25;
    if (r == 0) continue;
    if (r == 1) out.push_back("// added in copy " + std::to_string(seed) + "\n");
    if (r == 2 && rng() % 2) out.push_back("// and another\n");
    out.push_back(r == 3 ? "  // reworked " + std::to_string(seed) + ": " + base[i] : base[i]);
  }
  return out;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& l : lines) out << l;
}

std::string strip_status(const std::string& output) { return output.substr(0, output.rfind('\x01')); }

// The association list of diff's normal output between two files.
struct DiffAssociations {
  DiffAssociations(const std::string& a, const std::string& b, uint64_t na, uint64_t nb) {
    changes = make_list(parse_normal(strip_status(run("diff '" + a + "' '" + b + "'")), SPoint{{0, 0}}));
    list = new AssociationListOverChangeList(changes, r2(0, 0, na, nb));
  }
  ~DiffAssociations() {
    list.reset();
    changes->release();
  }
  DiffAssociations(const DiffAssociations&) = delete;
  DiffAssociations& operator=(const DiffAssociations&) = delete;
  TChangeList* changes;
  Associator::AssociationList list;
};

bool have_diff() { return system("diff --version > /dev/null 2>&1") == 0; }

}  // namespace

TEST(SeqAssociatorReal, TwoFilesAgreeWithDiffSideBySide) {
  if (!have_diff()) GTEST_SKIP() << "GNU diff is needed";
  TempDir dir("seq_associator");
  const std::vector<std::string> base = source_lines("foundation/core/qel_storage.h", 400);
  ASSERT_GT(base.size(), 300u);
  for (uint64_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const std::vector<std::string> a = seed == 1 ? base : edited(base, 100);
    const std::vector<std::string> b = edited(base, seed);
    const std::string pa = dir.file("a.txt"), pb = dir.file("b.txt");
    write_lines(pa, a);
    write_lines(pb, b);
    DiffAssociations assocs(pa, pb, a.size(), b.size());
    ASSERT_GT(assocs.changes->count(), 5u);

    ListsProvider provider;
    provider.lengths = {{1, a.size()}, {2, b.size()}};
    provider.set_list(1, 2, assocs.list);
    ChainOrderer orderer;
    Associator assoc;
    assoc.set_provider(&provider);
    const uint32_t files[2] = {1, 2};
    assoc.set_files(files, 2, &orderer);
    auto ma = one_for_one_mapping(a.size()), mb = one_for_one_mapping(b.size());
    const Qel::Text::LinesProperties props[2] = {{ma.get()}, {mb.get()}};
    assoc.set_lines_properties(props, 2);

    std::vector<std::string> rows;
    {
      std::istringstream in(strip_status(run("diff -y -t -W 250 '" + pa + "' '" + pb + "'")));
      std::string line;
      while (std::getline(in, line)) rows.push_back(line);
    }
    ASSERT_EQ(assoc.total_length(), rows.size());
    uint64_t left = 0, right = 0;
    for (uint64_t p = 0; p < rows.size(); ++p) {
      SCOPED_TRACE(rows[p]);
      const char gutter = rows[p].size() > 124 ? rows[p][124] : ' ';
      const Qel::SPointDyn point = assoc.point_of_aligned(p);
      expect_diff_row(point, gutter, left, right);
      if (HasFatalFailure()) return;
      const uint64_t plain[2] = {point[0] & ~F, point[1] & ~F};
      EXPECT_EQ(assoc.aligned_of_point(1, plain, 0), p);
      if (!(point[0] & F)) {
        const Qel::SPointDyn back = assoc.point_of_file_position(1, point[0], 0);
        EXPECT_EQ(back[1], point[1]);
      }
    }
    EXPECT_EQ(left, a.size());
    EXPECT_EQ(right, b.size());
  }
}

TEST(SeqAssociatorReal, ThreeAndFourFilesFromNeighbouringCouples) {
  if (!have_diff()) GTEST_SKIP() << "GNU diff is needed";
  TempDir dir("seq_associator");
  const std::vector<std::string> base = source_lines("foundation/core/qel_desc_str.h", 220);
  ASSERT_GT(base.size(), 150u);
  for (uint32_t n : {3u, 4u}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<std::string>> texts;
    std::vector<std::string> paths;
    for (uint32_t f = 0; f < n; ++f) {
      texts.push_back(edited(base, 10 * n + f));
      paths.push_back(dir.file("f" + std::to_string(f) + ".txt"));
      write_lines(paths.back(), texts.back());
    }
    std::vector<std::unique_ptr<DiffAssociations>> couples;
    for (uint32_t k = 0; k + 1 < n; ++k)
      couples.push_back(std::make_unique<DiffAssociations>(paths[k], paths[k + 1], texts[k].size(), texts[k + 1].size()));

    // The common items and the alignment, straight from the lists.
    CommonItemsArray items;
    items.init(n);
    for (uint32_t k = 0; k + 1 < n; ++k)
      items.apply_associations(k, k + 1, *couples[k]->list, r2(0, 0, texts[k].size(), texts[k + 1].size()));
    CompensatedItemsArray aligned;
    aligned.build(items);
    for (uint32_t r = 0; r < items.row_count(); ++r) {
      uint64_t start = ~uint64_t(0);
      uint32_t holders = 0, first = 0;
      for (uint32_t f = 0; f < n; ++f) {
        if (!items.holds(r, f)) continue;
        const uint64_t x = items.cell(r, f).position();
        uint32_t hint = 0;
        const uint64_t s = aligned.aligned_range_of(f, x, hint).end;
        if (holders++ == 0) {
          start = s;
          first = f;
          continue;
        }
        EXPECT_EQ(s, start) << "row " << r << " file " << f;
        for (uint64_t i = 0; i < items.row_length(r); ++i)
          ASSERT_EQ(texts[f][x + i], texts[first][items.cell(r, first).position() + i]) << "row " << r;
      }
      EXPECT_GE(holders, 2u) << "row " << r;
    }
    for (uint32_t f = 0; f < n; ++f) {
      EXPECT_EQ(items.limit(f), texts[f].size());
      EXPECT_EQ(aligned.end_point(f), items.limit(f));
    }
    CombStorageS<SOutput> gaps;
    items.compensate(gaps, false);
    std::set<std::pair<uint32_t, uint64_t>> held;
    for (uint32_t r = 0; r < items.row_count(); ++r)
      for (uint32_t f = 0; f < n; ++f)
        if (items.holds(r, f)) held.insert({f, items.cell(r, f).position()});
    for (uint32_t i = 0; i < gaps.count(); ++i) {
      const SOutput& g = *gaps.get(i);
      EXPECT_TRUE(held.count({g.file, g.position}) || g.position == items.limit(g.file))
          << "gap into file " << g.file << " at " << g.position;
    }

    // The associator over the same couples, converting through the lines.
    ListsProvider provider;
    for (uint32_t f = 0; f < n; ++f) provider.lengths[f + 1] = texts[f].size();
    for (uint32_t k = 0; k + 1 < n; ++k) provider.set_list(k + 1, k + 2, couples[k]->list);
    ChainOrderer orderer;
    Associator assoc;
    assoc.set_provider(&provider);
    const uint32_t files[4] = {1, 2, 3, 4};
    assoc.set_files(files, n, &orderer);
    std::vector<QelSmartPtr<TAssociationListT<uint64_t>>> maps;
    Qel::Text::LinesProperties props[4];
    for (uint32_t f = 0; f < n; ++f) {
      maps.push_back(one_for_one_mapping(texts[f].size()));
      props[f].mapping = maps.back().get();
    }
    assoc.set_lines_properties(props, n);
    ASSERT_EQ(assoc.total_length(), aligned.aligned_end());
    std::vector<uint64_t> next(n, 0);
    for (uint64_t p = 0; p < assoc.total_length(); ++p) {
      const Qel::SPointDyn point = assoc.point_of_aligned(p);
      uint64_t plain[4];
      for (uint32_t f = 0; f < n; ++f) {
        plain[f] = point[f] & ~F;
        // Every file runs through its lines once, in order.
        EXPECT_EQ(plain[f], next[f]) << "file " << f << " at " << p;
        if (!(point[f] & F)) ++next[f];
      }
      for (uint32_t f = 0; f < n; ++f) EXPECT_EQ(assoc.aligned_of_point(f + 1, plain, 0), p) << "file " << f;
    }
    for (uint32_t f = 0; f < n; ++f) EXPECT_EQ(next[f], texts[f].size());
  }
}
