// The sided-position converter: data positions shifted without a mapping,
// item and sub-position through a mapping, never backwards with one, and
// the both-sides and association forms; the association markers of a window
// as the sided-objects source gives them; links and differences of a couple;
// the zones of interest of a three-way merge against cmp -l.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diff/dyn/dyn_rendering_sources.h"
#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_role_mapping.h"
#include "dyn_merge_fixture.h"
#include "dyn_real_files.h"
#include "dyn_test_util.h"

namespace {

using namespace dyntest;
using Qel::Differentiation::Seq::SingleFileToRoleMapping;
using Qel::Differentiation::Seq::TAssociationListT;
using dyntest::Merged;
using dyntest::SModelZone;
using seqtest::r2;

// Bytes [0, 4) are items 0-3, the folded bytes [4, 10) all sit in item 4,
// bytes [10, 14) are items 4-7 again.
QelSmartPtr<TAssociationListT<uint64_t>> folded_lines() {
  QelSmartPtr<TAssociationListT<uint64_t>> l(new TAssociationListT<uint64_t>());
  l->push(r2(0, 0, 4, 4));
  l->push(r2(10, 4, 14, 8));
  l->set_bounds(r2(0, 0, 14, 8));
  return l;
}

TEST(DynSidedPositionConverter, WithoutAMappingPositionsAreShifted) {
  SingleFileToRoleMapping roles(2);
  SidedPositionConverter c;
  c.set_up(2, roles, nullptr);
  EXPECT_EQ(c.convert(7).value, 7 << 16);
  EXPECT_EQ(c.convert(3).value, 3 << 16) << "no largest-so-far rule without a mapping";
  EXPECT_EQ(c.convert(5, 1, 99).value, 5 << 16);
}

TEST(DynSidedPositionConverter, ThroughAMappingItemsSubPositionsAndNeverBackwards) {
  const auto lines = folded_lines();
  const Qel::SingleSideToSinglePositionalMapping<uint64_t> mapping(*lines);
  SingleFileToRoleMapping roles(0);
  SidedPositionConverter c;
  c.set_up(0, roles, &mapping);
  struct Case {
    uint64_t position;
    int64_t visual;
  };
  for (const Case& k : {Case{2, 2 << 16}, Case{4, 4 << 16}, Case{6, (4 << 16) | 2}, Case{12, 6 << 16},
                        Case{3, 6 << 16} /* backwards: the largest again */, Case{13, 7 << 16}}) {
    SCOPED_TRACE(k.position);
    EXPECT_EQ(c.convert(k.position).value, k.visual);
  }
  // A new set-up forgets the largest.
  c.set_up(0, roles, &mapping);
  EXPECT_EQ(c.convert(1).value, 1 << 16);
}

// Through a single side's mapping every form, fed a position that maps
// before the largest one given, gives that largest one again; one that maps
// after it moves on.
TEST(DynSidedPositionConverter, EveryFormFedABackwardPositionGivesTheLargestAgain) {
  const auto lines = folded_lines();
  const Qel::SingleSideToSinglePositionalMapping<uint64_t> mapping(*lines);
  World w(2);
  const Association& a = w.association_of(w.place(1, 3, nullptr, 0));
  SingleFileToRoleMapping roles(0);
  SidedPositionConverter c;
  c.set_up(0, roles, &mapping);
  ASSERT_EQ(c.convert(12).value, 6 << 16);
  const uint64_t back[1] = {2};
  const std::vector<std::pair<const char*, std::function<int64_t()>>> forms{
      {"one position", [&] { return c.convert(2).value; }},
      {"two positions", [&] { return c.convert(2, 1, 0).value; }},
      {"every listed file", [&] { return c.convert_all(back).value; }},
      {"an association's start", [&] { return c.convert_limit(a, false).value; }},
      {"an association's end", [&] { return c.convert_limit(a, true).value; }},
  };
  for (const auto& [what, form] : forms) {
    SCOPED_TRACE(what);
    EXPECT_EQ(form(), 6 << 16);
  }
  EXPECT_EQ(c.convert(13).value, 7 << 16);
  EXPECT_EQ(c.convert(12).value, 7 << 16);
}

TEST(DynSidedPositionConverter, AnAssociationLimitUsesItsSideOnTheOwnFile) {
  World w(2);
  Side* side = w.place(5, 9, nullptr, 1);
  const Association& a = w.association_of(side);
  SingleFileToRoleMapping roles(1);
  SidedPositionConverter c;
  c.set_up(1, roles, nullptr);
  EXPECT_EQ(c.convert_limit(a, false).value, 5 << 16);
  EXPECT_EQ(c.convert_limit(a, true).value, 9 << 16);
  SidedPositionConverter other;
  other.set_up(0, SingleFileToRoleMapping(0), nullptr);
  EXPECT_EQ(other.convert_limit(a, true).value, 0) << "no side on the file";
}

// Limits as "start@position/kind" or "end@position/kind"; `at` must be the
// position times 65536 (no mapping).
std::vector<std::string> limits_of(Qel::OrderedSource<Qel::Text::SAnnotationLimit>& source) {
  std::vector<std::string> out;
  Qel::Text::SAnnotationLimit limit;
  while (source.next(limit)) {
    EXPECT_EQ(limit.at.value, limit.data_position << 16);
    EXPECT_EQ(limit.is_start + limit.is_end, 1);
    out.push_back(std::string(limit.is_start ? "start@" : "end@") + std::to_string(limit.data_position) + "/" +
                  std::to_string(limit.info.kind));
  }
  EXPECT_FALSE(source.next(limit)) << "stays exhausted";
  return out;
}

// A user association with the side [begin, end) on files 0 to files - 1.
uint64_t associate(DiffController& controller, uint64_t begin, uint64_t end, uint32_t files, bool ignored = false,
                   bool disabled = false) {
  STextAssociation a;
  if (ignored) a.flags = STextAssociation::kIgnored;
  const uint64_t key = controller.register_association(a);
  for (uint32_t f = 0; f < files; ++f) {
    STextAssociationSide side;
    side.key = key;
    if (disabled) side.flags = STextAssociationSide::kDisabled;
    side.begin.set_absolute_position(int64_t(begin));
    side.end.set_absolute_position(int64_t(end));
    controller.set_association_side(f, side);
  }
  return key;
}

TEST(DynSidedObjectsSource, WindowsReemitOpenAssociationsAndCloseThemInnermostFirst) {
  DiffController controller;
  BinaryOwner owner;
  controller.set_algorithms_controller(&owner);
  controller.set_file_source(0, text_of(std::string(64, 'a')));
  controller.set_file_source(1, text_of(std::string(64, 'a')));
  associate(controller, 10, 40, 2);
  associate(controller, 20, 30, 2, true);
  associate(controller, 45, 50, 1);
  // D, disabled: met only with the inapplicable markers, kind 1.
  associate(controller, 53, 58, 1, false, true);
  SingleFileToRoleMapping roles(0);
  struct Case {
    uint64_t start, end;
    bool both_ends, include_inapplicable;
    std::vector<std::string> limits;
  };
  // The built-in association spans the whole file: [0, 64).
  const std::vector<Case> cases{
      {0, 64, true, true,
       {"start@0/65", "start@10/65", "start@20/193", "end@30/193", "end@40/65", "start@45/65", "end@50/65",
        "start@53/1", "end@58/1", "end@64/65"}},
      {25, 64, true, true,
       {"start@0/65", "start@10/65", "start@20/193", "end@30/193", "end@40/65", "start@45/65", "end@50/65",
        "start@53/1", "end@58/1", "end@64/65"}},
      {0, 35, true, true, {"start@0/65", "start@10/65", "start@20/193", "end@30/193", "end@40/65", "end@64/65"}},
      {25, 35, false, false, {"end@30/193"}},
      {47, 60, true, true, {"start@0/65", "start@45/65", "end@50/65", "start@53/1", "end@58/1", "end@64/65"}},
      {51, 60, true, true, {"start@0/65", "start@53/1", "end@58/1", "end@64/65"}},
      {51, 60, true, false, {"start@0/65", "end@64/65"}},
      {51, 60, false, true, {"start@53/1", "end@58/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << " both ends " << c.both_ends << " inapplicable "
                                    << c.include_inapplicable);
    SidedObjectsRenderingSource source(controller, 0, roles, c.start, c.end, c.both_ends, nullptr,
                                       c.include_inapplicable);
    EXPECT_EQ(limits_of(source), c.limits);
  }
  // On the second file C has no side: nothing of it is met there.
  SidedObjectsRenderingSource second(controller, 1, SingleFileToRoleMapping(1), 0, 64, true, nullptr, true);
  EXPECT_EQ(limits_of(second),
            (std::vector<std::string>{"start@0/65", "start@10/65", "start@20/193", "end@30/193", "end@40/65",
                                      "end@64/65"}));
  controller.disable_comparison();
}

// "start@position" / "end@position" of a diff-couple source, every kind
// word checked against the expected one but for bits 24-25, which go to
// `sides`.
std::vector<std::string> couple_limits(DiffCoupleRenderingSource& source, uint32_t couple, uint32_t slot,
                                       std::vector<uint32_t>* sides = nullptr) {
  std::vector<std::string> out;
  Qel::Text::SAnnotationLimit limit;
  while (source.next(limit)) {
    EXPECT_EQ(limit.info.kind & ~(3u << 24), 3u | (couple << 8) | (slot << 28));
    if (sides) sides->push_back((limit.info.kind >> 24) & 3);
    EXPECT_EQ(limit.at.value, limit.data_position << 16);
    out.push_back(std::string(limit.is_start ? "start@" : "end@") + std::to_string(limit.data_position));
  }
  return out;
}

TEST(DynLinksSource, LinksInBothWindowsAreGivenOnce) {
  DiffController controller;
  controller.set_file_source(0, text_of(std::string(64, 'a')));
  controller.set_file_source(1, text_of(std::string(64, 'b')));
  const uint32_t couple = controller.add_couple(SCouple{0, 1}, false);
  using Link = DiffController::SAnnotatedSynchronizationLink;
  std::vector<std::unique_ptr<Link>> links;
  for (const auto& [p, q] : std::vector<std::pair<int64_t, int64_t>>{{3, 4}, {10, 12}, {20, 50}, {22, 23}}) {
    links.push_back(std::make_unique<Link>());
    Link& link = *links.back();
    link.set_couple(couple);
    for (int s = 0; s < 2; ++s) {
      link.associated[s].set_absolute_position(s == 0 ? p : q);
      controller.file(s)->segmentation.register_coordinate(link.associated[s]);
    }
  }
  links.back()->state |= 1;  // a reason not to apply it
  auto given = [&](int32_t file, const SCoupleWindow& window, int32_t which) {
    LinksRenderingSource source(controller, which, file, SingleFileToRoleMapping(uint32_t(file)), window, nullptr);
    std::vector<std::string> out;
    Qel::Text::SAnnotationLimit limit;
    while (source.next(limit)) {
      EXPECT_TRUE(limit.is_start && limit.is_end);
      EXPECT_EQ(limit.at.value, limit.data_position << 16);
      out.push_back(std::to_string(limit.data_position) + "/" + std::to_string(limit.info.kind));
    }
    return out;
  };
  SCoupleWindow window;
  window.start[0] = 5;
  window.end[0] = 25;
  EXPECT_EQ(given(0, window, int32_t(couple)), (std::vector<std::string>{"10/66", "20/66", "22/2"}));
  window.end[1] = 30;
  EXPECT_EQ(given(0, window, int32_t(couple)), (std::vector<std::string>{"10/66", "22/2"}));
  // On the second file: its own slots hold the shown range, the first
  // file's slots the other end's.
  SCoupleWindow second;
  second.start[0] = 0;
  second.end[0] = 15;
  EXPECT_EQ(given(1, second, int32_t(couple)), (std::vector<std::string>{"4/66", "12/66"}));
  EXPECT_TRUE(given(0, SCoupleWindow(), -1).empty());
  links.clear();
  controller.disable_comparison();
}

// 64 bytes of the alphabet over and over, and a copy with '#' at the given
// places, compared as one couple.
struct MarkedPair {
  explicit MarkedPair(const std::vector<size_t>& marks) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = char('A' + i % 26);
    b = a;
    for (size_t p : marks) b[p] = '#';
    controller.set_algorithms_controller(&owner);
    controller.set_file_source(0, text_of(a));
    controller.set_file_source(1, text_of(b));
    couple = controller.add_couple(SCouple{0, 1}, false);
  }
  ~MarkedPair() { controller.disable_comparison(); }
  std::string a = std::string(64, 'a'), b;
  DiffController controller;
  BinaryOwner owner;
  uint32_t couple = 0;
};

TEST(DynDiffCoupleSource, LimitsAreTheRunsOfCmpOutsideTheIgnoredAssociation) {
  seqtest::TempDir dir("dyn_rendering");
  MarkedPair pair({5, 6, 15, 25, 35, 55});
  seqtest::write_file(dir.file("a"), pair.a);
  seqtest::write_file(dir.file("b"), pair.b);
  DiffController& controller = pair.controller;
  const uint32_t couple = pair.couple;
  associate(controller, 10, 40, 2);
  associate(controller, 20, 30, 2, true);
  run_until_idle(controller);
  // The compared pair's associations on each file, the whole file's and a
  // window starting inside both user associations alike.
  for (int32_t file : {0, 1})
    for (const uint64_t start : {uint64_t(0), uint64_t(25)}) {
      SCOPED_TRACE(testing::Message() << "file " << file << " from " << start);
      SidedObjectsRenderingSource sided(controller, file, SingleFileToRoleMapping(uint32_t(file)), start, 64, true,
                                        nullptr, true);
      EXPECT_EQ(limits_of(sided), (std::vector<std::string>{"start@0/65", "start@10/65", "start@20/193", "end@30/193",
                                                            "end@40/65", "end@64/65"}));
    }
  // cmp -l's runs of differing bytes, but the one inside the ignored
  // association: start and end of each.
  std::vector<std::string> expected;
  uint64_t run_end = ~uint64_t(0);
  for (const std::string& line : cmp_l(dir.file("a"), dir.file("b"))) {
    const uint64_t p = std::stoull(line) - 1;
    if (p >= 20 && p < 30) continue;
    if (p != run_end) {
      if (run_end != ~uint64_t(0)) expected.push_back("end@" + std::to_string(run_end));
      expected.push_back("start@" + std::to_string(p));
    }
    run_end = p + 1;
  }
  expected.push_back("end@" + std::to_string(run_end));
  ASSERT_EQ(expected.size(), 8u);
  for (int32_t file : {0, 1}) {
    SCOPED_TRACE(file);
    DiffCoupleRenderingSource source(controller, int32_t(couple), file, SingleFileToRoleMapping(uint32_t(file)),
                                     SCoupleWindow(), nullptr, 1);
    std::vector<uint32_t> sides;
    EXPECT_EQ(couple_limits(source, couple, 1, &sides), expected);
    for (uint32_t k : sides) EXPECT_EQ(k, 3u);
  }
  // A window from 30 to 40 on the first file: the change at 35 only.
  SCoupleWindow window;
  window.start[0] = 30;
  window.end[0] = 40;
  DiffCoupleRenderingSource part(controller, int32_t(couple), 0, SingleFileToRoleMapping(0), window, nullptr, 2);
  EXPECT_EQ(couple_limits(part, couple, 2), (std::vector<std::string>{"start@35", "end@36"}));
  // An edit before the next run: the edited stretch is still to detail.
  controller.set_in_place_mode(1, true);
  controller.splice_edit(1, DiffController::SEdit{45, 2, 2});
  {
    DiffCoupleRenderingSource edited(controller, int32_t(couple), 0, SingleFileToRoleMapping(0), SCoupleWindow(),
                                     nullptr, 1);
    Qel::Text::SAnnotationLimit limit;
    bool to_detail = false;
    while (edited.next(limit))
      if (limit.is_start && limit.data_position <= 45) to_detail = (limit.info.kind & 0x40) != 0;
    EXPECT_TRUE(to_detail);
  }
  // A couple the controller does not have gives nothing.
  DiffCoupleRenderingSource none(controller, -1, 0, SingleFileToRoleMapping(0), SCoupleWindow(), nullptr, 1);
  Qel::Text::SAnnotationLimit limit;
  EXPECT_FALSE(none.next(limit));
}

TEST(DynDiffCoupleSource, InsertionsAndDeletionsTellTheirEmptySide) {
  const std::string base = "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs.";
  struct Case {
    std::string second;
    uint32_t sides;
  };
  for (const Case& c : {Case{"The quick brown fox jumps over the la#1zy dog; pack my box with five dozen jugs.", 2},
                        Case{"The quick bn fox jumps over the lazy dog; pack my box with five dozen jugs.", 1}}) {
    SCOPED_TRACE(c.second);
    DiffController controller;
    BinaryOwner owner;
    owner.options = Qel::Differentiation::Seq::SBinaryAlgorithmOptions{true, 16384, 1};
    controller.set_algorithms_controller(&owner);
    controller.set_file_source(0, text_of(base));
    controller.set_file_source(1, text_of(c.second));
    const uint32_t couple = controller.add_couple(SCouple{0, 1}, false);
    run_until_idle(controller);
    DiffCoupleRenderingSource source(controller, int32_t(couple), 0, SingleFileToRoleMapping(0), SCoupleWindow(),
                                     nullptr, 3);
    std::vector<uint32_t> sides;
    EXPECT_EQ(couple_limits(source, couple, 3, &sides).size(), 2u);
    for (uint32_t k : sides) EXPECT_EQ(k, c.sides);
    controller.disable_comparison();
  }
}

// An association with a side on the couple's second file only is one
// change over its range there, empty on the first file (bits 24-25 = 2);
// ignored, it gives no limit.
TEST(DynDiffCoupleSource, AnAssociationOnTheSecondFileOnlyIsOneChange) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored);
    const std::string text = "The quick brown fox jumps over the lazy dog.";
    DiffController controller;
    BinaryOwner owner;
    controller.set_algorithms_controller(&owner);
    controller.set_file_source(0, text_of(text));
    controller.set_file_source(1, text_of(text));
    const uint32_t couple = controller.add_couple(SCouple{0, 1}, false);
    STextAssociation association;
    if (ignored) association.flags = STextAssociation::kIgnored;
    STextAssociationSide side;
    side.key = controller.register_association(association);
    side.begin.set_absolute_position(5);
    side.end.set_absolute_position(15);
    controller.set_association_side(1, side);
    run_until_idle(controller);
    const auto* a = controller.association_of_key(side.key);
    ASSERT_NE(a, nullptr);
    DiffCoupleRenderingSource source(controller, int32_t(couple), 1, SingleFileToRoleMapping(1), SCoupleWindow(),
                                     nullptr, 2);
    std::vector<std::string> own;
    Qel::Text::SAnnotationLimit limit;
    while (source.next(limit)) {
      if (limit.info.first_key != int64_t(reinterpret_cast<intptr_t>(a))) continue;
      EXPECT_EQ(limit.info.kind, 3u | (2u << 24) | (couple << 8) | (2u << 28));
      EXPECT_EQ(limit.info.second_key, 0);
      own.push_back(std::string(limit.is_start ? "start@" : "end@") + std::to_string(limit.data_position));
    }
    const std::vector<std::string> expected =
        ignored ? std::vector<std::string>() : std::vector<std::string>{"start@5", "end@15"};
    EXPECT_EQ(own, expected);
    controller.disable_comparison();
  }
}

// B [10, 20) and C [20, 30) meet at 20: a window starting there has B
// open (its end is met at 20) and the whole file around both, so that the
// whole file's differences after C are still given.
TEST(DynDiffCoupleSource, AnAssociationEndingAtTheWindowStartIsOpenThere) {
  MarkedPair pair({15, 25, 40});
  DiffController& controller = pair.controller;
  const uint32_t couple = pair.couple;
  associate(controller, 10, 20, 2);
  associate(controller, 20, 30, 2);
  run_until_idle(controller);
  for (int32_t file : {0, 1}) {
    SCOPED_TRACE(file);
    SidedObjectsRenderingSource sided(controller, file, SingleFileToRoleMapping(uint32_t(file)), 20, 25, true,
                                      nullptr, true);
    EXPECT_EQ(limits_of(sided), (std::vector<std::string>{"start@0/65", "start@10/65", "end@20/65", "start@20/65",
                                                          "end@30/65", "end@64/65"}));
    SCoupleWindow window;
    window.start[file] = 20;
    DiffCoupleRenderingSource changes(controller, int32_t(couple), file, SingleFileToRoleMapping(uint32_t(file)),
                                      window, nullptr, 1);
    // B's changes are searched from the window's starts, 0 on the other
    // file: the one before the window start comes too.
    EXPECT_EQ(couple_limits(changes, couple, 1),
              (std::vector<std::string>{"start@15", "end@16", "start@25", "end@26", "start@40", "end@41"}));
  }
}

// Roles 0, 1, 2 for files 0, 1, 2.
class ThreeRoles final : public Qel::Differentiation::Seq::FileToRoleMapping {
 public:
  uint32_t get_file_role(uint32_t file) const override { return file; }
  uint32_t file_of_role(uint32_t role) const override { return role; }
  uint32_t file_count() const override { return 3; }
};

struct SZoneLimit {
  bool is_start;
  uint64_t position;
  uint32_t kind;
  int64_t key;
  friend bool operator==(const SZoneLimit&, const SZoneLimit&) = default;
};

std::ostream& operator<<(std::ostream& out, const SZoneLimit& l) {
  return out << (l.is_start ? "start@" : "end@") << l.position << "/0x" << std::hex << l.kind << std::dec << "#"
             << l.key;
}

std::vector<SZoneLimit> zone_limits(Qel::OrderedSource<Qel::Text::SAnnotationLimit>& source, int64_t association) {
  std::vector<SZoneLimit> out;
  Qel::Text::SAnnotationLimit limit;
  while (source.next(limit)) {
    EXPECT_EQ(limit.at.value, limit.data_position << 16);
    EXPECT_EQ(limit.is_start + limit.is_end, 1);
    EXPECT_EQ(limit.info.first_key, association);
    out.push_back({limit.is_start != 0, uint64_t(limit.data_position), limit.info.kind, limit.info.second_key});
  }
  EXPECT_FALSE(source.next(limit)) << "stays exhausted";
  return out;
}

constexpr uint32_t kStretchKind = 0x40000004, kMergeableKind = 0x10000004, kConflictKind = 0x20000004;

// The limits a whole-file source gives, from the cmp model: with class 0
// enabled the completed entries (the stretch before each zone, the zone,
// the last stretch), else the zones alone; only the enabled classes.
std::vector<SZoneLimit> model_limits(const std::vector<SModelZone>& model, uint64_t length,
                                     const ZonesOfInterestRenderingSource::Mask& mask) {
  using Metadata = Qel::Differentiation::Seq::SZoneOfInterestMetadata;
  struct Entry {
    uint64_t start, end;
    uint32_t kind;
  };
  std::vector<Entry> entries;
  const bool completed = mask[0] != 0;
  uint64_t before = 0;
  for (const SModelZone& z : model) {
    if (completed) entries.push_back({before, z.start, kStretchKind});
    entries.push_back({z.start, z.end, z.mergeable == Metadata::kNotMergeable ? kConflictKind : kMergeableKind});
    before = z.end;
  }
  if (completed) entries.push_back({before, length, kStretchKind});
  std::vector<SZoneLimit> out;
  for (size_t j = 0; j < entries.size(); ++j) {
    const uint32_t kind_class = entries[j].kind >> 28;
    if (kind_class < 3 ? !mask[kind_class] : !(mask[0] || mask[1] || mask[2])) continue;
    out.push_back({true, entries[j].start, entries[j].kind, int64_t(j)});
    out.push_back({false, entries[j].end, entries[j].kind, int64_t(j)});
  }
  return out;
}

// The three-way fixture settled: on each file the whole file's zones and
// stretches in order, with the classes cmp -l gives them; a cleared mask
// byte skips its class (class 0 also leaves the stretches out).
TEST(DynZonesOfInterestSource, ZonesAndClassesFollowCmpAndTheMask) {
  Merged m(dyntest::three_way_edits(), dyntest::three_way());
  ASSERT_GT(m.settle(), 0);
  seqtest::TempDir dir("dyn_zones_source");
  const std::vector<SModelZone> model = dyntest::cmp_zone_model(dir, m.bytes[0], m.bytes[1], m.bytes[2]);
  ASSERT_GE(model.size(), 5u);
  const uint64_t length = m.bytes[1].size();
  const int64_t whole = int64_t(reinterpret_cast<intptr_t>(m.whole_association()));
  const ThreeRoles roles;
  using Mask = ZonesOfInterestRenderingSource::Mask;
  for (const Mask& mask : {Mask{1, 1, 1}, Mask{1, 1, 0}, Mask{1, 0, 1}, Mask{0, 1, 1}, Mask{0, 0, 1}, Mask{1, 0, 0}})
    for (int32_t file : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "mask " << int(mask[0]) << int(mask[1]) << int(mask[2]) << " file " << file);
      ZonesOfInterestRenderingSource source(m.merge, file, roles, 0, length, mask, false, nullptr);
      EXPECT_EQ(zone_limits(source, whole), model_limits(model, length, mask));
    }
}

// The model's zones grouped as a zone comparator that joins a zone starting
// before the open group's end plus `threshold` groups them: a group is one
// zone from its first zone's start to its last one's end, mergeable only
// when every zone is mergeable from one same side.
std::vector<SModelZone> agglomerated(const std::vector<SModelZone>& model, uint64_t threshold) {
  using Metadata = Qel::Differentiation::Seq::SZoneOfInterestMetadata;
  std::vector<SModelZone> out;
  for (const SModelZone& z : model) {
    if (!out.empty() && z.start < out.back().end + threshold) {
      SModelZone& group = out.back();
      group.end = z.end;
      if (z.mergeable == Metadata::kNotMergeable || z.preferred != group.preferred)
        group.mergeable = Metadata::kNotMergeable;
      continue;
    }
    out.push_back(z);
  }
  return out;
}

// With the merge's zone comparator the agglomerated source gives the
// groups of zones and the stretches between them: groups of zones
// mergeable from different sides are conflicts. The plain source over the
// same merge still gives every zone.
TEST(DynZonesOfInterestSource, AgglomeratedViewsGiveTheGroupsOfTheZoneComparator) {
  Merged m(dyntest::three_way_edits(), dyntest::three_way());
  Qel::Differentiation::Seq::LessThanAgglomerator comparator(250);
  m.merge.set_zone_comparator(&comparator);
  ASSERT_GT(m.settle(), 0);
  seqtest::TempDir dir("dyn_zones_agglomerated");
  const std::vector<SModelZone> model = dyntest::cmp_zone_model(dir, m.bytes[0], m.bytes[1], m.bytes[2]);
  const std::vector<SModelZone> groups = agglomerated(model, comparator.threshold);
  ASSERT_LT(groups.size(), model.size());
  ASSERT_GT(groups.size(), 2u);
  const uint64_t length = m.bytes[1].size();
  const int64_t whole = int64_t(reinterpret_cast<intptr_t>(m.whole_association()));
  using Mask = ZonesOfInterestRenderingSource::Mask;
  for (const Mask& mask : {Mask{1, 1, 1}, Mask{0, 1, 1}, Mask{1, 1, 0}})
    for (int32_t file : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "mask " << int(mask[0]) << int(mask[1]) << int(mask[2]) << " file " << file);
      ZonesOfInterestRenderingSource source(m.merge, file, ThreeRoles(), 0, length, mask, true, nullptr);
      EXPECT_EQ(zone_limits(source, whole), model_limits(groups, length, mask));
      ZonesOfInterestRenderingSource plain(m.merge, file, ThreeRoles(), 0, length, mask, false, nullptr);
      EXPECT_EQ(zone_limits(plain, whole), model_limits(model, length, mask));
    }
  // A window inside the second group (entry 3: the empty stretch before
  // the first group at 0, that group, the stretch after it) starts at the
  // stretch before it and ends with the first limit past the window.
  ASSERT_EQ(groups[0].start, 0u);
  const std::vector<SZoneLimit> full = model_limits(groups, length, {1, 1, 1});
  ZonesOfInterestRenderingSource window(m.merge, 0, ThreeRoles(), groups[1].start + 1, groups[1].end, {1, 1, 1}, true,
                                        nullptr);
  std::vector<SZoneLimit> expected;
  for (size_t i = 2 * 2; i < full.size() && full[i].position <= groups[1].end; ++i) expected.push_back(full[i]);
  EXPECT_EQ(expected.size(), 5u);
  EXPECT_EQ(zone_limits(window, whole), expected);
  m.merge.set_zone_comparator(nullptr);
}

// A window that starts inside a zone starts from the entry before the one
// holding its start and stops at the first limit after its end.
TEST(DynZonesOfInterestSource, AWindowStartsOneEntryBeforeItsStart) {
  Merged m(dyntest::three_way_edits(), dyntest::three_way());
  ASSERT_GT(m.settle(), 0);
  seqtest::TempDir dir("dyn_zones_window");
  const std::vector<SModelZone> model = dyntest::cmp_zone_model(dir, m.bytes[0], m.bytes[1], m.bytes[2]);
  const uint64_t length = m.bytes[1].size();
  const int64_t whole = int64_t(reinterpret_cast<intptr_t>(m.whole_association()));
  const ZonesOfInterestRenderingSource::Mask all{1, 1, 1};
  const std::vector<SZoneLimit> full = model_limits(model, length, all);
  struct Case {
    uint64_t start, end;
  };
  for (const Case& c : {Case{601, 950}, Case{600, 3000}, Case{1, 1}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.end);
    // The entry holding the start (the later one when the start is a
    // limit), then one back.
    size_t holding = 0;
    for (size_t j = 0; 2 * j < full.size(); ++j)
      if (full[2 * j].position <= c.start && (c.start < full[2 * j + 1].position || full[2 * j].position == c.start))
        holding = j;
    const size_t first = holding == 0 ? 0 : holding - 1;
    std::vector<SZoneLimit> expected;
    for (size_t i = 2 * first; i < full.size() && full[i].position <= c.end; ++i) expected.push_back(full[i]);
    ZonesOfInterestRenderingSource source(m.merge, 0, ThreeRoles(), c.start, c.end, all, false, nullptr);
    EXPECT_EQ(zone_limits(source, whole), expected);
  }
}

// A user association inside the whole file: the outer walk stops at its
// start, its own completed entries follow, then the outer one resumes where
// it stopped; positions never go back.
TEST(DynZonesOfInterestSource, ANestedAssociationInterruptsTheOuterWalk) {
  Merged m(dyntest::three_way_edits(), dyntest::three_way());
  const uint64_t key = m.associate(3, 500, 1000);
  ASSERT_GT(m.settle(), 0);
  const auto* inner = m.controller.association_of_key(key);
  ASSERT_NE(m.merge.merge_record(inner), nullptr);
  const int64_t outer_key = int64_t(reinterpret_cast<intptr_t>(m.whole_association())),
                inner_key = int64_t(reinterpret_cast<intptr_t>(inner));
  ZonesOfInterestRenderingSource source(m.merge, 0, ThreeRoles(), 0, 4000, {1, 1, 1}, false, nullptr);
  std::vector<std::pair<int64_t, SZoneLimit>> limits;
  Qel::Text::SAnnotationLimit limit;
  while (source.next(limit))
    limits.push_back({limit.info.first_key,
                      {limit.is_start != 0, uint64_t(limit.data_position), limit.info.kind, limit.info.second_key}});
  ASSERT_FALSE(limits.empty());
  std::vector<uint64_t> inner_positions;
  int64_t outer_next = 0;
  bool inside = false;
  for (size_t i = 0; i < limits.size(); ++i) {
    SCOPED_TRACE(testing::Message() << i << ": " << limits[i].second);
    const SZoneLimit& l = limits[i].second;
    if (i > 0) {
      EXPECT_GE(l.position, limits[i - 1].second.position);
    }
    if (limits[i].first == inner_key) {
      EXPECT_TRUE(inside);
      EXPECT_EQ(l.key, int64_t(inner_positions.size() / 2));
      inner_positions.push_back(l.position);
      continue;
    }
    ASSERT_EQ(limits[i].first, outer_key);
    // The outer entries in order, each start then end, none skipped.
    EXPECT_EQ(l.key, outer_next);
    if (!l.is_start) ++outer_next;
    if (l.is_start && l.position == 500) inside = true;
    if (!l.is_start && l.position == 1000) inside = false;
  }
  // The inner association's completed view: the stretches and its zones at
  // 600 (both sides unlike) and 900 (left then right).
  EXPECT_EQ(inner_positions, (std::vector<uint64_t>{500, 600, 600, 602, 602, 900, 900, 904, 904, 1000}));
  EXPECT_EQ(limits.back().second.position, 4000u);
}

// Two user associations meeting at 1000, A [500, 1000) and B [1000, 1300),
// and windows from inside A and from 1000: A is open at both (its last
// entry ends at 1000), and so is the whole file around them, so each walk
// is the whole-file walk from one entry before the start in every
// association met (in A around 700: [602, 900) holds it, from [600, 602);
// at 1000 its last entry [904, 1000); the whole file's entry [500, 1300)
// holds both, from the one before it).
TEST(DynZonesOfInterestSource, AWindowWhereTwoAssociationsMeetWalksBoth) {
  Merged m(dyntest::three_way_edits(), dyntest::three_way());
  const uint64_t keys[2] = {m.associate(3, 500, 1000), m.associate(3, 1000, 1300)};
  ASSERT_GT(m.settle(), 0);
  // 0 for the whole file, 1 for A, 2 for B.
  auto which = [&](int64_t first_key) {
    for (int k = 0; k < 2; ++k)
      if (first_key == int64_t(reinterpret_cast<intptr_t>(m.controller.association_of_key(keys[k])))) return k + 1;
    return 0;
  };
  auto walk = [&](uint64_t start) {
    ZonesOfInterestRenderingSource source(m.merge, 0, ThreeRoles(), start, 4000, {1, 1, 1}, false, nullptr);
    std::vector<std::pair<int, SZoneLimit>> out;
    Qel::Text::SAnnotationLimit limit;
    while (source.next(limit))
      out.push_back({which(limit.info.first_key),
                     {limit.is_start != 0, uint64_t(limit.data_position), limit.info.kind, limit.info.second_key}});
    return out;
  };
  const auto full = walk(0);
  ASSERT_EQ(full.back().second.position, 4000u);
  struct Case {
    uint64_t start;
    int64_t first[3];
  };
  for (const Case& c : {Case{700, {6, 1, 0}}, Case{1000, {6, 4, 0}}}) {
    SCOPED_TRACE(c.start);
    std::vector<std::pair<int, SZoneLimit>> expected;
    for (const auto& l : full)
      if (l.second.key >= c.first[l.first]) expected.push_back(l);
    EXPECT_EQ(walk(c.start), expected);
  }
}

// A real mapping of one side that also records what each call passed: the
// listed sides and their positions.
class RecordingMapping final : public Qel::MultiSideToSinglePositionalMapping<uint64_t> {
 public:
  explicit RecordingMapping(const Qel::PositionalMapping<uint64_t>& mapping) : real_(mapping) {}
  void create_mapping_information(Information& out) const override { real_.create_mapping_information(out); }
  Range1& map_sides_to_single(Range1& result, const uint64_t* positions, uint64_t* first, uint64_t* second,
                              const uint32_t* sides, uint32_t count, const Information& information) const override {
    calls.push_back({});
    for (uint32_t k = 0; k < count; ++k) calls.back().push_back({sides[k], positions[k]});
    return real_.map_sides_to_single(result, positions, first, second, sides, count, information);
  }
  void map_single_to_sides(uint64_t position, Range1* ranges, const uint32_t* sides, uint32_t count,
                           const Information& information) const override {
    real_.map_single_to_sides(position, ranges, sides, count, information);
  }
  mutable std::vector<std::vector<std::pair<uint32_t, uint64_t>>> calls;

 private:
  Qel::SingleSideToSinglePositionalMapping<uint64_t> real_;
};

// The zones source through a mapping that folds [1000, 3000) of 4000 bytes
// into one visual item: every limit's `at` is its item and its offset in
// the item (0xFFFF at most), and each conversion lists every file of the
// merge, the own file first, each at its entry's limit.
TEST(DynZonesOfInterestSource, LimitsGoThroughAMappingOfEveryListedFile) {
  Merged m(dyntest::three_way_edits(), dyntest::three_way());
  ASSERT_GT(m.settle(), 0);
  QelSmartPtr<TAssociationListT<uint64_t>> folded(new TAssociationListT<uint64_t>());
  folded->push(r2(0, 0, 1000, 1000));
  folded->push(r2(3000, 1001, 4000, 2001));
  folded->set_bounds(r2(0, 0, 4000, 2001));
  auto expected_at = [](uint64_t p) -> int64_t {
    if (p < 1000) return int64_t(p << 16);
    if (p < 3000) return int64_t((1000u << 16) | std::min<uint64_t>(p - 1000, 0xFFFF));
    return int64_t((1001 + p - 3000) << 16);
  };
  for (int32_t file : {0, 2}) {
    SCOPED_TRACE(file);
    RecordingMapping mapping(*folded);
    ZonesOfInterestRenderingSource source(m.merge, file, ThreeRoles(), 0, 4000, {1, 1, 1}, false, &mapping);
    mapping.calls.clear();
    const std::vector<uint32_t> order = file == 0 ? std::vector<uint32_t>{0, 1, 2} : std::vector<uint32_t>{2, 0, 1};
    Qel::Text::SAnnotationLimit limit;
    size_t count = 0;
    int64_t previous = -1;
    while (source.next(limit)) {
      SCOPED_TRACE(limit.data_position);
      ASSERT_EQ(mapping.calls.size(), ++count);
      const auto& call = mapping.calls.back();
      ASSERT_EQ(call.size(), 3u);
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(call[k].first, order[k]);
        // Positional edits in place: every file's limit is at the same place.
        EXPECT_EQ(call[k].second, uint64_t(limit.data_position));
      }
      EXPECT_EQ(limit.at.value, expected_at(uint64_t(limit.data_position)));
      EXPECT_GE(limit.at.value, previous);
      previous = limit.at.value;
    }
    EXPECT_GT(count, 10u);
  }
}

// The zone kind word: class from the merge state, differences and draft
// bits; 68 when solved, 0x80 when draft.
TEST(DynZonesOfInterestSource, KindWordOfTheFlags) {
  struct Case {
    uint32_t flags, kind;
  };
  for (const Case& c : {Case{8, 0x40000004}, Case{1 | 8, 0x40000004}, Case{0, 0x00000004}, Case{0x30, 0x000000C4},
                        Case{1 | 4, 0x10000004}, Case{1 | 4 | 0x20, 0x20000084}, Case{1, 0x20000004},
                        Case{1 | 0x10, 0x20000044}, Case{1 | 12, 0x20000004}}) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(ZonesOfInterestRenderingSource::kind_word(c.flags), c.kind);
  }
}

// No diff controller: 1007 without text; an association without a merge
// record (no schema, so no record): 1003.
TEST(DynZonesOfInterestSource, MissingControllerOrRecordIsAnError) {
  const ZonesOfInterestRenderingSource::Mask all{1, 1, 1};
  auto error_of = [&](const MergeController& merge) {
    return seqtest::thrown([&] {
      ZonesOfInterestRenderingSource source(merge, 0, SingleFileToRoleMapping(0), 0, 10, all, false, nullptr);
    });
  };
  MergeController alone;
  EXPECT_EQ(error_of(alone), (std::pair<int32_t, std::string>{QEL_ERR_BAD_STATE, ""}));
  DiffController controller;
  controller.set_file_source(0, text_of("0123456789"));
  MergeController unscheduled;
  unscheduled.set_diff_controller(&controller);
  EXPECT_EQ(error_of(unscheduled).first, QEL_ERR_INCONSISTENT);
  unscheduled.set_diff_controller(nullptr);
}

}  // namespace
