// Zones of interest of a group of two to four compared files, and their
// agglomerates.
//
// A zone is a stretch in which the files are not all aligned; zones lie
// between runs common to every file of the group's comparison chain. Each
// zone carries a metadata word. ZoneOfInterestList keeps the zones of one
// group: points 2i and 2i + 1 are the start and end of zone i, one position
// per file. Stretches that edits or comparisons made dirty are recomputed by
// update from the chain's common runs.
//
// The dirty partition cuts the point indexes [0, 2n + 1) into clean and
// dirty parts: index x stands for the stretch that ends at point x (from
// point x - 1, or from the group's start for x = 0; index 2n ends at the
// group's end). A dirty part [a, b) is the stretch from point a - 1 to
// point b - 1, and recomputing it replaces zones [a / 2, b / 2).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "diff/seq/seq_change.h"
#include "diff/seq/seq_common_runs.h"
#include "diff/seq/seq_partitioning.h"
#include "diff/seq/seq_point_dyn.h"
#include "diff/seq/seq_position_store.h"
#include "foundation/core/qel_array.h"
#include "foundation/core/qel_range.h"
#include "foundation/core/qel_storage.h"

class QelRunnableBreaker;

namespace Qel::Differentiation::Seq {

// The metadata word of a zone. Bits 24-31 belong to no field and every
// operation keeps them.
struct SZoneOfInterestMetadata {
  static constexpr uint32_t kDifferencesMask = 1u << 0;
  static constexpr uint32_t kReplacementMask = 1u << 1;
  static constexpr uint32_t kMergeableShift = 2, kMergeableMask = 3u << kMergeableShift;
  static constexpr uint32_t kSolvedMask = 1u << 4;
  static constexpr uint32_t kDraftMask = 1u << 5;
  static constexpr uint32_t kUnsecureMask = 1u << 6;
  static constexpr uint32_t kReorderedMask = 1u << 7;
  static constexpr uint32_t kPreferredSideShift = 8, kPreferredSideMask = 0xFFFFu << kPreferredSideShift;
  static constexpr uint32_t kFieldsMask = 0x00FFFFFFu;
  // Merge states.
  static constexpr uint32_t kNotMergeable = 0;
  static constexpr uint32_t kMergeableFromPreferredSide = 1;
  static constexpr uint32_t kMergeableInitial = 2;
  // The fields of a new word: mergeable in its initial state, the rest 0.
  static constexpr uint32_t kNewFields = kMergeableInitial << kMergeableShift;

  uint32_t word = kNewFields;

  SZoneOfInterestMetadata() = default;
  explicit SZoneOfInterestMetadata(uint32_t w) : word(w) {}

  // Every field as in a new word; bits 24-31 stay.
  void make_new() { word = (word & ~kFieldsMask) | kNewFields; }

  bool differences() const { return (word & kDifferencesMask) != 0; }
  bool replacement() const { return (word & kReplacementMask) != 0; }
  uint32_t mergeable() const { return (word & kMergeableMask) >> kMergeableShift; }
  bool solved() const { return (word & kSolvedMask) != 0; }
  bool draft() const { return (word & kDraftMask) != 0; }
  bool unsecure() const { return (word & kUnsecureMask) != 0; }
  bool reordered() const { return (word & kReorderedMask) != 0; }
  uint32_t preferred_side() const { return (word & kPreferredSideMask) >> kPreferredSideShift; }

  void set_differences(bool v) { put(kDifferencesMask, v); }
  void set_replacement(bool v) { put(kReplacementMask, v); }
  void set_mergeable(uint32_t v) { word = (word & ~kMergeableMask) | ((v << kMergeableShift) & kMergeableMask); }
  void set_solved(bool v) { put(kSolvedMask, v); }
  void set_draft(bool v) { put(kDraftMask, v); }
  void set_unsecure(bool v) { put(kUnsecureMask, v); }
  void set_reordered(bool v) { put(kReorderedMask, v); }
  void set_preferred_side(uint32_t v) {
    word = (word & ~kPreferredSideMask) | ((v << kPreferredSideShift) & kPreferredSideMask);
  }

  // Equal fields (bits 0-23).
  friend bool operator==(const SZoneOfInterestMetadata& a, const SZoneOfInterestMetadata& b) {
    return ((a.word ^ b.word) & kFieldsMask) == 0;
  }
  // Equal solved and draft fields.
  bool same_solved_and_draft(const SZoneOfInterestMetadata& other) const {
    return ((word ^ other.word) & (kSolvedMask | kDraftMask)) == 0;
  }

  // Folds `other` into this word: differences, replacement, unsecure and
  // reordered are or-ed; mergeable is 0 when either is 0 or both are 1 from
  // different preferred sides, else 2 when other's is 2, else this one's;
  // solved, draft, preferred side and bits 24-31 stay.
  void combine(const SZoneOfInterestMetadata& other);

 private:
  void put(uint32_t mask, bool v) { word = v ? (word | mask) : (word & ~mask); }
};

// One zone: its metadata word, and its start and end on every file.
struct SZoneOfInterest {
  SZoneOfInterestMetadata metadata;
  Qel::SPointDyn start;
  Qel::SPointDyn end;
};

// One zone on one file.
struct SZoneOfInterestSide {
  SZoneOfInterestMetadata metadata;
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const SZoneOfInterestSide&, const SZoneOfInterestSide&) = default;
};

// What the metadata computer is told of a zone: a word in its initial
// state, the zone's points, and for each couple of the chain the index of
// its association at the common run before the zone and at the one after.
struct SZoneCandidate {
  SZoneOfInterestMetadata metadata;
  Qel::SPointDyn start;
  Qel::SPointDyn end;
  IndexVector before;
  IndexVector after;
};

// Start and end points of one stretch.
using SPointPair = std::pair<Qel::SPointDyn, Qel::SPointDyn>;

class ZoneOfInterestList final : public IObjArrayConst<SZoneOfInterest> {
 public:
  using Metadata = GapStorage<SZoneOfInterestMetadata>;
  using DirtyParts = Qel::Partitioning<uint32_t>;
  static constexpr bool kDirty = true, kClean = false;
  // Points and metadata lie in blocks of 2^6 values: a list of 10^5 zones
  // grows through fewer allocations, and the first edit after a rebuild
  // moves half of it in fewer runs.
  static constexpr uint8_t kBlockShift = 6;

  // Zone i on one file. Holds nothing of its own; lives no longer than the
  // list.
  class SideView final : public IObjArrayConst<SZoneOfInterestSide> {
   public:
    SideView(const ZoneOfInterestList& list, uint32_t file) : list_(&list), file_(file) {}
    SZoneOfInterestSide item(uint32_t index) const override;
    SZoneOfInterestSide at(uint32_t index) const { return item(index); }
    uint32_t count() const override { return list_->count(); }
    // The stretch of the file between zone k - 1 and zone k: from the end
    // of zone k - 1 (whole.start for k = 0) to the start of zone k
    // (whole.end for k = count).
    SRange1 gap(uint32_t k, const SRange1& whole) const;

   private:
    const ZoneOfInterestList* list_;
    uint32_t file_;
  };

  // Fills the metadata word of each new zone.
  class MetadataComputer {
   public:
    // `word` is the zone's stored word, in its initial state.
    virtual void compute(const SZoneCandidate& candidate, SZoneOfInterestMetadata* word) = 0;

   protected:
    virtual ~MetadataComputer() = default;
  };

  // Empty, one side, nothing dirty.
  ZoneOfInterestList();
  ~ZoneOfInterestList() override;
  ZoneOfInterestList(const ZoneOfInterestList&) = delete;
  ZoneOfInterestList& operator=(const ZoneOfInterestList&) = delete;
  // Moves exchange the contents.
  ZoneOfInterestList(ZoneOfInterestList&& other) noexcept;
  ZoneOfInterestList& operator=(ZoneOfInterestList&& other) noexcept;
  void swap(ZoneOfInterestList& other) noexcept;

  SZoneOfInterest item(uint32_t index) const override;
  SZoneOfInterest at(uint32_t index) const { return item(index); }
  uint32_t count() const override { return metadata_->count(); }
  bool is_empty() const override { return count() == 0; }

  SideView side_view(uint32_t file) const { return SideView(*this, file); }
  uint32_t side_count() const { return sides_; }
  const Qel::SPointDyn& origin() const { return origin_; }
  SZoneOfInterestMetadata metadata(uint32_t zone) const { return *metadata_->item(zone); }
  // Point p (2i: start of zone i, 2i + 1: its end), and its position on a file.
  Qel::SPointDyn point(uint32_t p) const { return points_->at(p); }
  uint64_t position(uint32_t p, uint32_t file) const { return points_->side(file).item(p); }
  const PositionArray::StoreDyn& points() const { return *points_; }
  const DirtyParts& dirty_parts() const { return dirty_; }
  // True when some stretch waits to be recomputed.
  bool has_dirty() const { return dirty_.count() > 1 || (dirty_.count() == 1 && dirty_.parity()); }

  // Takes the group's bounds: the side count becomes the start's position
  // count, the zones go, the start becomes the origin and everything is
  // dirty. Bounds of different position counts raise QEL_ERR_INCONSISTENT.
  void reset(const Qel::SPointDyn& start, const Qel::SPointDyn& end);
  // One part over [0, 2n + 1) in the given state.
  void mark_all(bool dirty);
  // Takes a new origin. Unless `keep_positions` is set, the list had an
  // origin with a known position and the point differs from it, every
  // stored position moves by the difference (files where either point is
  // unknown do not move). A point of another position count raises
  // QEL_ERR_INCONSISTENT.
  void set_origin(const Qel::SPointDyn& point, bool keep_positions);

  // Recomputes the dirty stretches from the chain's common runs. `extent`
  // receives the stretch covering every recomputed stretch that is not
  // empty on every file (two empty points when there is none), `out` the
  // run of zones replaced. The breaker, when given, is asked before each
  // stretch; when it answers false the work stops, the stretch it was
  // asked about stays dirty and what was computed before is applied.
  void update(const SComparisonChain& chain, const Qel::SPointDyn& start, const Qel::SPointDyn& end,
              SPointPair& extent, SReplaceResult& out, MetadataComputer* computer,
              QelRunnableBreaker* breaker = nullptr);

  // Applies an edit of one file: the zones around it are replaced by one
  // provisional zone with metadata `word`, dirty together with the
  // stretches on either side of it up to the neighbouring zones (the one
  // before starts at the previous zone's end), and the file's positions
  // follow the edit. `shift_mode` says which points grow by the inserted
  // length: -1 every point, 0 those after the provisional zone's start, 1
  // none. `zone` receives the provisional zone's points, `out` {first zone
  // replaced, zones removed, 1}. A file or shift mode out of range raises
  // QEL_ERR_INCONSISTENT and changes nothing.
  void splice_edit(uint32_t file, const SSplice& edit, const Qel::SPointDyn& start, const Qel::SPointDyn& end,
                   int shift_mode, SZoneOfInterestMetadata word, SPointPair& zone, SReplaceResult& out);

  // Marks dirty the stretches of two files, side 0 of `range` on file0 and
  // side 1 on file1, where a couple's comparison changed.
  void mark_changed(uint32_t file0, uint32_t file1, const SRange2& range);

  // Replaces zones [first, end) by every zone of `other`, with their
  // points, metadata and dirty states. When the range covers the whole list
  // this is take_over (other is left empty); otherwise other is unchanged.
  // A list of another side count raises QEL_ERR_INCONSISTENT.
  void replace(uint32_t first, uint32_t end, ZoneOfInterestList& other);
  // Takes the content of `other` (points, metadata, dirty parts, and the
  // side count its points have); this list keeps its origin. Other keeps
  // its origin and side count, and is left without zones, everything clean.
  void take_over(ZoneOfInterestList& other);
  // The first dirty part [a, b), which becomes clean; (0, 0) when nothing
  // is dirty.
  Qel::SRange1<uint32_t> next_dirty();

 private:
  // The dirty point range of a stretch [p, e) of a file: from the point
  // after the last one at or before p - 1, to the start of the zone after
  // the one holding the last point at or before e.
  Qel::SRange1<uint32_t> dirty_range(uint32_t file, uint64_t p, uint64_t e) const;
  // The bounds of point range [a, b): point a - 1 (the start for a = 0) and
  // point b - 1 (the end when that is the point count).
  SPointPair stretch_bounds(uint32_t a, uint32_t b, const Qel::SPointDyn& start, const Qel::SPointDyn& end) const;
  // Builds the zones between the origin and `end` (the list was just reset).
  void build(const SComparisonChain& chain, const Qel::SPointDyn& end, MetadataComputer* computer);
  // Appends one zone with its word; the word's address.
  SZoneOfInterestMetadata* append_zone(const Qel::SPointDyn& start, const Qel::SPointDyn& end,
                                       SZoneOfInterestMetadata word);
  // Replaces zones [first, end) by other's points and metadata (dirty parts
  // untouched). Other may be emptied.
  void replace_zones(uint32_t first, uint32_t end, ZoneOfInterestList& other);
  // Replaces the dirty states of indexes [x, y) by those of other's [0, 2m + 1).
  void splice_dirty(uint32_t x, uint32_t y, const ZoneOfInterestList& other);
  void ensure_dirty_parts();
  void check_file(uint32_t file) const;

  std::unique_ptr<PositionArray::StoreDyn> points_;
  std::unique_ptr<Metadata> metadata_;
  DirtyParts dirty_;
  Qel::SPointDyn origin_;
  uint32_t sides_ = 1;
};

// The result of recomputing one dirty stretch: its point range and the
// zones that replace it.
struct SZoneOfInterestListReplacement {
  uint32_t first = 0;
  uint32_t end = 0;
  ZoneOfInterestList list;
};

// Decides whether the next zone joins the open agglomerate.
class Agglomerator {
 public:
  virtual bool check(const Qel::SPointDyn& agglomerate_end, const Qel::SPointDyn& next_start) = 0;

 protected:
  virtual ~Agglomerator() = default;
};

// Joins a zone that starts, on at least one file, strictly before the open
// agglomerate's end plus the threshold (files with an unknown position take
// no part).
class LessThanAgglomerator final : public Agglomerator {
 public:
  explicit LessThanAgglomerator(uint64_t limit = 0) : threshold(limit) {}
  ~LessThanAgglomerator() override = default;
  bool check(const Qel::SPointDyn& agglomerate_end, const Qel::SPointDyn& next_start) override;

  uint64_t threshold;
};

// Neighbouring zones with differences grouped into agglomerates. For each
// agglomerate, the point indexes (in the list) of its first zone's start
// and its last zone's end are stored one above, and its combined metadata.
class ZoneOfInterestAgglomerates {
 public:
  // Agglomerate k as one zone.
  class View final : public IObjArrayConst<SZoneOfInterest> {
   public:
    View(const ZoneOfInterestAgglomerates& agglomerates, const ZoneOfInterestList& list)
        : agglomerates_(&agglomerates), list_(&list) {}
    SZoneOfInterest item(uint32_t index) const override;
    SZoneOfInterest at(uint32_t index) const { return item(index); }
    uint32_t count() const override { return agglomerates_->count(); }

   private:
    const ZoneOfInterestAgglomerates* agglomerates_;
    const ZoneOfInterestList* list_;
  };
  // Agglomerate k on one file.
  class SideView final : public IObjArrayConst<SZoneOfInterestSide> {
   public:
    SideView(const ZoneOfInterestAgglomerates& agglomerates, const ZoneOfInterestList& list, uint32_t file)
        : agglomerates_(&agglomerates), list_(&list), file_(file) {}
    SZoneOfInterestSide item(uint32_t index) const override;
    SZoneOfInterestSide at(uint32_t index) const { return item(index); }
    uint32_t count() const override { return agglomerates_->count(); }
    // The stretch of the file between agglomerate k - 1 and agglomerate k
    // (whole.start for k = 0, whole.end for k = count).
    SRange1 gap(uint32_t k, const SRange1& whole) const;

   private:
    const ZoneOfInterestAgglomerates* agglomerates_;
    const ZoneOfInterestList* list_;
    uint32_t file_;
  };

  // The agglomerate holding a point index, or when none does, the index of
  // the first agglomerate after it.
  struct SFound {
    uint32_t index = 0;
    bool found = false;
  };

  ZoneOfInterestAgglomerates();
  ~ZoneOfInterestAgglomerates();
  ZoneOfInterestAgglomerates(const ZoneOfInterestAgglomerates&) = delete;
  ZoneOfInterestAgglomerates& operator=(const ZoneOfInterestAgglomerates&) = delete;

  // Brings the agglomerates up to date after the list replaced the run of
  // zones `change` (a full rebuild when there were none).
  void update(const ZoneOfInterestList& list, Agglomerator& agglomerator, const SReplaceResult& change);
  void clear();

  View view(const ZoneOfInterestList& list) const { return View(*this, list); }
  SideView side_view(const ZoneOfInterestList& list, uint32_t file) const { return SideView(*this, list, file); }
  SFound find(uint32_t point_index) const;

  uint32_t count() const { return metadata_.count(); }
  // Point index of agglomerate k's first zone's start, and of its last
  // zone's end.
  uint32_t first_point(uint32_t k) const { return points_.at(2 * k) - 1; }
  uint32_t end_point(uint32_t k) const { return points_.at(2 * k + 1) - 1; }
  SZoneOfInterestMetadata metadata(uint32_t k) const { return *metadata_.item(k); }

 private:
  struct SBuilt {
    uint32_t first_point;
    uint32_t end_point;
    SZoneOfInterestMetadata metadata;
  };

  PositionArray::Store<uint32_t> points_;
  GapStorage<SZoneOfInterestMetadata> metadata_;
};

}  // namespace Qel::Differentiation::Seq
