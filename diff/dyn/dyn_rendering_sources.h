// What the rendering sources of annotation limits share: the sided-position
// converter, which turns data positions of one file into visual positions
// of the views.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "diff/dyn/dyn_controller.h"
#include "diff/dyn/dyn_merge_controller.h"
#include "diff/presentation/txt_annotation_limits.h"
#include "diff/seq/seq_side_mapping.h"

namespace Qel::Differentiation::DynamicText {

// Without a position mapping the visual position of data position p is p
// shifted left 16. With one, the positions (the own file's first) go to the
// mapping, whose common-axis start v makes the visual item and the own
// file's offset d inside that item's data the sub-position: (v << 16) | d,
// d as 0xFFFF when it is 0xFFFF or more or negative. With a mapping the
// converter never goes backwards: below the largest position given so far,
// that largest one is given again.
class SidedPositionConverter {
 public:
  using Mapping = MultiSideToSinglePositionalMapping<uint64_t>;

  SidedPositionConverter() = default;
  SidedPositionConverter(const SidedPositionConverter&) = delete;
  SidedPositionConverter& operator=(const SidedPositionConverter&) = delete;

  // The mapping (null for none, else not owned and outliving the converter)
  // makes this converter's mapping information; the side order is the own
  // file's role, then every other role of `roles` in index order.
  void set_up(int32_t own_file, const Seq::FileToRoleMapping& roles, const Mapping* mapping);

  // The own file's data position.
  Text::SVisualPosition convert(uint64_t position);
  // The own file's position and the other file's of a couple.
  Text::SVisualPosition convert(uint64_t position, int32_t other_file, uint64_t other_position);
  // One position per file of the side order, the own file's first.
  Text::SVisualPosition convert_all(const uint64_t* positions);
  // An association's start (or end) on every listed file, 0 where it has no
  // side.
  Text::SVisualPosition convert_limit(const DiffController::SAnnotatedTextAssociation& association, bool end);

  int32_t own_file() const { return own_file_; }
  // The files of the side order.
  const std::vector<int32_t>& files() const { return files_; }

 private:
  Text::SVisualPosition map(uint32_t count);

  int32_t own_file_ = -1;
  const Mapping* mapping_ = nullptr;
  Mapping::Information information_;
  std::vector<uint32_t> sides_;
  std::vector<int32_t> files_;
  std::vector<uint32_t> call_sides_;
  std::vector<uint64_t> positions_, first_, second_;
  std::optional<int64_t> largest_;
};

// The association markers of one file in a window, in coordinate order:
// first (with both ends) the associations already open at the window start
// as starts, outermost first; then every marker of an association side in
// the window; then (with both ends) the associations still open as ends,
// innermost first. The built-in whole-file association is met too (at the
// file's start and end). Without include-inapplicable, markers of sides that
// are not applicable are passed over.
class AssociationMarkerIterator {
 public:
  using Association = DiffController::SAnnotatedTextAssociation;
  using Coordinate = SPositionedTextItem::Coordinate;

  void set_up(const DiffController& controller, int32_t file, uint64_t start, uint64_t end, bool both_ends,
              bool include_inapplicable);
  bool next(const Coordinate*& coordinate, bool& is_start, const Association*& association);

  // One marker as a whole: an association's start or end boundary.
  struct SBoundary {
    const Coordinate* coordinate = nullptr;
    bool is_start = false;
    const Association* association = nullptr;
  };
  bool next(SBoundary& out) { return next(out.coordinate, out.is_start, out.association); }

 private:
  const DiffController* controller_ = nullptr;
  int32_t file_ = -1;
  uint64_t end_ = 0;
  bool both_ends_ = false;
  bool include_inapplicable_ = false;
  SPositionedTextItem::Segmentation::iterator cursor_, last_;
  std::vector<const Association*> open_;
  size_t reemit_ = 0;
  int phase_ = 0;
};

// The associations met on one file as start and end limits: kind 65
// (1 when the association has no applicable side on the file), + 0x80 when
// it is ignored.
class SidedObjectsRenderingSource final : public OrderedSource<Text::SAnnotationLimit> {
 public:
  SidedObjectsRenderingSource(const DiffController& controller, int32_t file, const Seq::FileToRoleMapping& roles,
                              uint64_t start, uint64_t end, bool both_ends,
                              const SidedPositionConverter::Mapping* mapping, bool include_inapplicable);
  bool next(Text::SAnnotationLimit& out) override;

 private:
  int32_t file_;
  SidedPositionConverter converter_;
  AssociationMarkerIterator markers_;
};

// A couple window: start on the couple's first file, start on its second,
// end on the first, end on the second (ends inclusive).
struct SCoupleWindow {
  uint64_t start[2] = {0, 0};
  uint64_t end[2] = {~uint64_t(0), ~uint64_t(0)};
};

// The synchronisation links of one couple met on one of its files, each
// once: a link is taken when its position P on the source's file lies in
// that file's window slots and its position Q on the couple's other file in
// the other file's slots (ends inclusive). Kind 66 (2 when the link is not
// applicable), start and end at once. A couple index that is not one of the
// controller's couples gives no link.
class LinksRenderingSource final : public OrderedSource<Text::SAnnotationLimit> {
 public:
  LinksRenderingSource(const DiffController& controller, int32_t couple, int32_t file,
                       const Seq::FileToRoleMapping& roles, const SCoupleWindow& window,
                       const SidedPositionConverter::Mapping* mapping);
  bool next(Text::SAnnotationLimit& out) override;

 private:
  bool valid_ = false;
  uint32_t couple_ = 0;
  int32_t other_file_ = -1;
  int own_side_ = 0;
  SCoupleWindow window_;
  SidedPositionConverter converter_;
  SPositionedTextItem::Segmentation::iterator cursor_, last_;
};

// The differences of one couple as seen on one file: a start and an end
// limit per change of every association met in the window (matched changes
// give none). Kind word: 3, + 0x40 while the change is still to detail,
// bits 24-25 3 (both ranges non-empty), 2 (empty on the couple's first
// file) or 1, the couple index << 8 and the slot in bits 28-31. A couple
// index that is not one of the controller's couples gives no limit.
class DiffCoupleRenderingSource final : public OrderedSource<Text::SAnnotationLimit> {
 public:
  DiffCoupleRenderingSource(const DiffController& controller, int32_t couple, int32_t file,
                            const Seq::FileToRoleMapping& roles, const SCoupleWindow& window,
                            const SidedPositionConverter::Mapping* mapping, uint32_t slot);
  bool next(Text::SAnnotationLimit& out) override;

  // The kind word of a change for the couple and slot.
  static uint32_t kind_word(const Seq::SChange& change, uint32_t couple, uint32_t slot);

 private:
  struct SDiffPosition {
    const DiffController::SAnnotatedTextAssociation* association = nullptr;
    uint32_t index = 0;
    bool open = false;
    // The association's own change list, or `single` when it is applicable
    // on the couple's second file only.
    const Seq::IChangeListConst* changes = nullptr;
    bool uses_single = false;
    Seq::SingleChangeList single;
    const Seq::IChangeListConst& list() const { return uses_single ? single : *changes; }
  };
  using SBoundary = AssociationMarkerIterator::SBoundary;

  void process(const SBoundary& boundary);

  const DiffController* controller_;
  bool valid_ = false;
  uint32_t couple_ = 0;
  int32_t files_[2] = {-1, -1};
  int own_side_ = 0;
  SCoupleWindow window_;
  uint32_t slot_;
  SidedPositionConverter converter_;
  AssociationMarkerIterator markers_;
  SBoundary pending_;
  bool has_pending_ = false;
  std::vector<SDiffPosition> stack_;
};

// The merge's zones of interest met on one file, a start and an end limit
// per entry of each association's side view (completed with the stretches
// between the zones when class 0 is enabled, of the agglomerates when
// agglomerated). Kind word: the class << 28, + 68 (4 without flag bit 4),
// + 0x80 with flag bit 5. Classes 0-2 pass when their mask byte is set,
// class 4 (stretches without difference) when any byte is.
class ZonesOfInterestRenderingSource final : public OrderedSource<Text::SAnnotationLimit> {
 public:
  using Mask = std::array<uint8_t, 3>;

  // QelError 1007 when the merge controller has no diff controller, 1003
  // when an association met has no merge record (also from `next`).
  ZonesOfInterestRenderingSource(const MergeController& merge, int32_t file, const Seq::FileToRoleMapping& roles,
                                 uint64_t start, uint64_t end, const Mask& mask, bool agglomerated,
                                 const SidedPositionConverter::Mapping* mapping);
  bool next(Text::SAnnotationLimit& out) override;

  // The kind word of a zone's metadata flags.
  static uint32_t kind_word(uint32_t flags);
  static uint32_t class_of(uint32_t kind) { return kind >> 28; }

 private:
  struct SZoiPosition {
    const DiffController::SAnnotatedTextAssociation* association = nullptr;
    const MergeController::SMergeAnnotatedTextAssociation* record = nullptr;
    uint32_t index = 0;
    bool open = false;
  };
  using SBoundary = AssociationMarkerIterator::SBoundary;

  void process(const SBoundary& boundary);
  // The listed files' views over the top level's record.
  void set_up_views();
  bool enabled(uint32_t kind) const;

  const MergeController* merge_;
  uint64_t start_, end_;
  Mask mask_;
  bool agglomerated_;
  SidedPositionConverter converter_;
  AssociationMarkerIterator markers_;
  // Per listed file (the converter's order): its merge side, -1 for none.
  std::vector<int32_t> sides_;
  std::vector<MergeController::CompletedSideView> views_;
  std::vector<uint64_t> positions_;
  SBoundary pending_;
  bool has_pending_ = false;
  std::vector<SZoiPosition> stack_;
};

}  // namespace Qel::Differentiation::DynamicText
