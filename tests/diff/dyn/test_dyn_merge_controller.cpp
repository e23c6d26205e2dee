// The merge controller over a diff controller: three files of one length
// compared positionally, whose zones and classes are judged against cmp -l
// of the three pairs; events and updates; the imposition on the dependent
// couple.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_merge_controller.h"
#include "diff/dyn/dyn_tasks.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "foundation/text/qel_text_editor.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/dyn/dyn_test_util.h"
#include "tests/diff/seq/seq_test_util.h"

using namespace Qel;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Metadata = Seq::SZoneOfInterestMetadata;

namespace {

using Owner = dyntest::BinaryOwner;

QelDescStr bytes_text(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), QelEncoding::raw_bytes);
}

class Evolutions final : public MergeController::MergeEvents {
 public:
  void merge_changed(const MergeController::SMergeEvolution& e) override { seen.push_back(e); }
  std::vector<MergeController::SMergeEvolution> seen;
};

// Files in patching editors, a diff controller and a merge controller over
// a schema of the files.
struct Merged {
  explicit Merged(const std::vector<std::string>& contents, FourWayMergeSchema::Description description) {
    controller.set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < contents.size(); ++f) {
      bytes.push_back(contents[f]);
      bases.push_back(QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(bytes[f]))));
      editors.push_back(new PatchingTextEditor(bases.back().get(), QelEncoding::raw_bytes));
      texts.push_back(QelTextEnumerator::Ptr(editors.back()));
      controller.set_file_source(f, texts.back());
    }
    schema.configure(description);
    merge.add_merge_listener(&evolutions);
    merge.set_diff_controller(&controller);
    merge.set_schema(&schema);
  }
  ~Merged() {
    merge.set_diff_controller(nullptr);
    controller.disable_comparison();
  }

  // run and update until nothing is pending and the merge is complete;
  // the number of rounds.
  int settle() {
    for (int round = 1; round < 200; ++round) {
      bool pending = false;
      controller.run(false, pending, nullptr);
      merge.update(false, pending, nullptr);
      if (!pending && merge.is_merge_complete() && controller.is_idle() && controller.running_providers().empty())
        return round;
    }
    ADD_FAILURE() << "the merge never settled";
    return -1;
  }
  const MergeController::SMergeAnnotatedTextAssociation* whole() const {
    const auto* a = static_cast<const DiffController::SAnnotatedTextAssociation*>(controller.find_object(0, 0));
    return merge.merge_record(a);
  }
  void edit(uint32_t f, uint64_t position, const std::string& inserted) {
    editors[f]->splice({position, inserted.size()}, bytes_text(inserted));
    bytes[f].replace(position, inserted.size(), inserted);
    controller.splice_edit(int32_t(f), DiffController::SEdit{int64_t(position), int64_t(inserted.size()),
                                                             int64_t(inserted.size())});
  }

  Owner owner;
  DiffController controller;
  FourWayMergeSchema schema;
  MergeController merge;
  Evolutions evolutions;
  std::vector<std::string> bytes;
  std::vector<QelTextEnumerator::Ptr> bases, texts;
  std::vector<PatchingTextEditor*> editors;
};

FourWayMergeSchema::Description three_way() {
  FourWayMergeSchema::Description d;
  d.first_file = 0;
  d.first_base = 1;
  d.last_file = 2;
  return d;
}

// The offsets cmp -l gives for two texts (0-based).
std::set<uint64_t> differing(const seqtest::TempDir& dir, const std::string& a, const std::string& b) {
  seqtest::write_file(dir.file("x"), a);
  seqtest::write_file(dir.file("y"), b);
  std::set<uint64_t> out;
  for (const std::string& line : dyntest::cmp_l(dir.file("x"), dir.file("y"))) out.insert(std::stoull(line) - 1);
  return out;
}

struct SModelZone {
  uint64_t start, end;
  uint32_t mergeable, preferred;
  friend bool operator==(const SModelZone&, const SModelZone&) = default;
};

std::ostream& operator<<(std::ostream& out, const SModelZone& z) {
  return out << "[" << z.start << ", " << z.end << ") mergeable " << z.mergeable << " from " << z.preferred;
}

}  // namespace

// Edits placed on the left only, the right only, both alike, both unlike,
// side by side, at 0 and at the end: the zones are the maximal runs of the
// offsets where left/base or base/right differ, each classed from cmp -l of
// the three pairs; another run and update changes nothing.
TEST(DynMerge, ThreeFilesZonesAndClassesFollowCmp) {
  std::string base(4000, 'b');
  for (size_t i = 0; i < base.size(); ++i) base[i] = char('a' + (i * 7) % 13);
  std::string left = base, right = base;
  auto put = [](std::string& s, uint64_t at, const std::string& what) { s.replace(at, what.size(), what); };
  put(left, 0, "LL");                          // left only, at 0
  put(right, 100, "RRR");                      // right only
  put(left, 300, "SAME");                      // both alike
  put(right, 300, "SAME");
  put(left, 600, "xx");                        // both unlike
  put(right, 600, "yy");
  put(left, 900, "L1");                        // adjacent: left then right
  put(right, 902, "R2");
  put(left, 1200, "AB");                       // overlapping, partly alike
  put(right, 1201, "BC");
  put(right, base.size() - 3, "END");          // right only, at the end
  Merged m({left, base, right}, three_way());
  ASSERT_GT(m.settle(), 0);

  seqtest::TempDir dir("dyn_merge");
  const std::set<uint64_t> ax = differing(dir, left, base), xb = differing(dir, base, right),
                           ab = differing(dir, left, right);
  std::set<uint64_t> any = ax;
  any.insert(xb.begin(), xb.end());
  std::vector<SModelZone> model;
  for (auto it = any.begin(); it != any.end();) {
    uint64_t start = *it, end = start + 1;
    ++it;
    while (it != any.end() && *it == end) {
      ++end;
      ++it;
    }
    auto meets = [&](const std::set<uint64_t>& s) {
      const auto found = s.lower_bound(start);
      return found != s.end() && *found < end;
    };
    if (!meets(ab) || !meets(xb))
      model.push_back({start, end, Metadata::kMergeableFromPreferredSide, 0});
    else if (!meets(ax))
      model.push_back({start, end, Metadata::kMergeableFromPreferredSide, 2});
    else
      model.push_back({start, end, Metadata::kNotMergeable, 0});
  }
  const auto* record = m.whole();
  ASSERT_NE(record, nullptr);
  std::vector<SModelZone> zones;
  for (uint32_t z = 0; z < record->zones.count(); ++z) {
    const Seq::SZoneOfInterest zone = record->zones.at(z);
    for (uint32_t s = 1; s < 3; ++s) {
      EXPECT_EQ(zone.start[s], zone.start[0]);
      EXPECT_EQ(zone.end[s], zone.end[0]);
    }
    EXPECT_TRUE(zone.metadata.differences());
    const uint32_t mergeable = zone.metadata.mergeable();
    zones.push_back({zone.start[0], zone.end[0], mergeable,
                     mergeable == Metadata::kMergeableFromPreferredSide ? zone.metadata.preferred_side() : 0});
  }
  EXPECT_EQ(zones, model);

  // The dependent couple (left, right) holds the merge's zones: matched
  // where left equals right (the "both alike" zone), differences elsewhere.
  const int32_t direct = m.controller.find_couple(SCouple{0, 2});
  ASSERT_GE(direct, 0);
  EXPECT_GE(m.controller.couples()[size_t(direct)].master, 0);
  std::vector<Seq::SChange> imposed;
  for (const auto& e : record->association->dependent_excerpts)
    if (e.master == uint32_t(m.controller.couples()[size_t(direct)].master)) imposed = seqtest::read_all(*e.changes);
  ASSERT_EQ(imposed.size(), model.size());
  for (size_t i = 0; i < imposed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(imposed[i].start[0], model[i].start);
    EXPECT_EQ(imposed[i].end[0], model[i].end);
    const bool alike = left.compare(model[i].start, model[i].end - model[i].start, right, model[i].start,
                                    model[i].end - model[i].start) == 0;
    EXPECT_EQ(imposed[i].ignored(), alike);
    EXPECT_FALSE(imposed[i].needs_details());
  }

  // Settled: one more run and update give no evolution, start nothing.
  m.evolutions.seen.clear();
  bool pending = false;
  m.controller.run(false, pending, nullptr);
  EXPECT_TRUE(m.controller.running_providers().empty());
  m.merge.update(false, pending, nullptr);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(m.evolutions.seen.empty());

  // An edit of the base where both sides agree makes that zone mergeable
  // from either... the right: left = right there, the base differs.
  m.edit(1, 2000, "QQ");
  ASSERT_GT(m.settle(), 0);
  bool found = false;
  for (uint32_t z = 0; z < record->zones.count(); ++z) {
    const Seq::SZoneOfInterest zone = record->zones.at(z);
    if (zone.start[0] != 2000) continue;
    found = true;
    EXPECT_EQ(zone.end[0], 2002u);
    EXPECT_EQ(zone.metadata.mergeable(), Metadata::kMergeableFromPreferredSide);
  }
  EXPECT_TRUE(found);
  ASSERT_FALSE(m.evolutions.seen.empty());
  EXPECT_EQ(m.evolutions.seen.back().flags & MergeController::SMergeEvolution::kLastOfBatch, 1u);
}
