#pragma once
// The placer of two to four compared files on one visual axis.
//
// `TextsPlacer` owns the associator that aligns the files and the ordered
// associations computer that feeds it from the diff controller. It keeps one
// side per file: the file's folded blocks, its folded-and-wrapped mapping
// (data positions to the file's own visual positions) and the placement
// provider its view reads (`RenderedFilePortion`). It relays the
// controller's and the associator's change events to the views, and mirrors
// folds and highlights of one side onto the others through a contraction
// coordinator (the folding proposer), under its suspended flag so that a
// mirrored gesture never comes back.
//
// `ScaledFoldedNWrappedVisualPositionMapping` answers where data positions of
// one or more sides fall on the common axis (the annotation sources' position
// mapping). `SingleCoord` and `PermanentCoord` are the views' visual
// coordinates: they keep data positions registered in the files' coordinate
// segmentations, so they follow every edit, fold, wrap and realignment.
//
// Everything here runs in the GUI thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/dyn/dyn_controller.h"
#include "diff/dyn/dyn_ordered_associations.h"
#include "diff/presentation/txt_folded_positions.h"
#include "diff/presentation/txt_providers.h"
#include "diff/seq/seq_associator.h"
#include "diff/seq/seq_side_mapping.h"

namespace Qel::Text {

// Conversions through a side's lines properties (null, or no mapping: the
// identity, exact). The position is mapped (data to visual forward, visual
// to data backward); the answer is the target start with `select_start`,
// else the target end; `inexact` tells that the position is not the end of
// the source stretch that holds it.
uint64_t lines_data_to_visual(const LinesProperties* lines, uint64_t position, Qel::MappingCache* cache,
                              bool select_start, bool* inexact = nullptr);
uint64_t lines_visual_to_data(const LinesProperties* lines, uint64_t position, Qel::MappingCache* cache,
                              bool select_start, bool* inexact = nullptr);

}  // namespace Qel::Text

namespace Qel::Differentiation::DynamicText {

class TextsPlacer;

// The common-axis stretch where positions of listed sides meet: each
// position through its side's folded-and-wrapped mapping, then through the
// associator's alignment, then through a linear scale (the identity here).
class ScaledFoldedNWrappedVisualPositionMapping final : public Qel::MultiSideToSinglePositionalMapping<uint64_t> {
 public:
  // Per side, the information of that side's mapping.
  class LastMappingInfo final : public Qel::AlgorithmSpecificInfo {
   public:
    LastMappingInfo() = default;
    LastMappingInfo(const LastMappingInfo& other);
    // Each side's information cloned (a null one stays null).
    LastMappingInfo* clone() const override;

    std::vector<QelSmartPtr<Qel::AlgorithmSpecificInfo>> sides;

    wxDECLARE_ABSTRACT_CLASS(LastMappingInfo);
  };

  explicit ScaledFoldedNWrappedVisualPositionMapping(uint32_t sides = 1) : side_count_(sides) {}

  // The associator (may be null: one side) and per side its folded
  // positions and wrapping mapping (both may be null) and the associator's
  // role it stands for (side i: role i when not given).
  void set_up(Seq::Associator* associator, const std::vector<const Text::FoldedPositions*>& folds,
              const std::vector<const Qel::PositionalMapping<uint64_t>*>& wrappings,
              const std::vector<uint32_t>& roles = {});

  void create_mapping_information(Information& out) const override;
  // A non-null information that is not a LastMappingInfo: QelError 1003.
  Range1& map_sides_to_single(Range1& result, const uint64_t* positions, uint64_t* first, uint64_t* second,
                              const uint32_t* sides, uint32_t count, const Information& information) const override;
  // Nothing: the views never map back through it.
  void map_single_to_sides(uint64_t, Range1*, const uint32_t*, uint32_t, const Information&) const override {}

  uint32_t side_count() const { return side_count_; }
  uint32_t mapping_count() const { return uint32_t(side_mappings_.size()); }
  const Seq::Associator* associator() const { return associator_; }
  uint64_t scale(uint64_t x) const {
    return (((x + offset_) / divisor_) >> shift_) * numerator_ / denominator_;
  }

 private:
  uint32_t side_count_;
  std::vector<Text::FoldedNWrappedPositionMapping> side_mappings_;
  std::vector<uint32_t> roles_;
  uint64_t offset_ = 0;
  uint64_t divisor_ = 1;
  Seq::Associator* associator_ = nullptr;
  uint32_t numerator_ = 1;
  uint32_t denominator_ = 1;
  uint32_t shift_ = 0;
};

class TextsPlacer final : public DiffController::DiffEvents,
                          public Seq::Associator::AssociatorEvents,
                          public Text::IAnnotationsLimitsEvolutions,
                          public Text::PlacementCoordinator {
 public:
  // The ordered source of annotation limits of one side over a data range.
  class LimitsProvider {
   public:
    // Null for none; `caller_owns` tells that the caller deletes it.
    virtual Qel::OrderedSource<Text::SAnnotationLimit>* get_annotation_sources(
        uint32_t file_key, const Seq::FileToRoleMapping& roles, const Qel::SRange1<uint64_t>& data_range,
        const Qel::MultiSideToSinglePositionalMapping<uint64_t>* mapping, bool& caller_owns) = 0;

   protected:
    ~LimitsProvider() = default;
  };

  // Where a fold or an unfold of one file falls in the others.
  class ContractionCoordinator {
   public:
    struct SStretch {
      uint32_t file_key = 0;
      uint64_t start = 0;
      uint64_t length = 0;
      uint64_t granularity = 1;
    };
    struct SPosition {
      uint32_t file_key = 0;
      uint64_t position = 0;
    };
    virtual void corresponding_stretches(uint32_t file_key, const Qel::SRange1<uint64_t>& range,
                                         std::vector<SStretch>& out) = 0;
    virtual void corresponding_positions(uint32_t file_key, uint64_t position, std::vector<SPosition>& out) = 0;

   protected:
    ~ContractionCoordinator() = default;
  };

  class RenderedFilePortion;
  class SingleCoord;
  class PermanentCoord;
  struct SSideInfo;

  TextsPlacer();
  virtual ~TextsPlacer();
  TextsPlacer(const TextsPlacer&) = delete;
  TextsPlacer& operator=(const TextsPlacer&) = delete;

  // Reads the differences of `controller` (not owned; may be null) from now on.
  void attach(DiffController* controller);
  void set_reference_object(const DiffController::SAnnotatedTextAssociation* object);
  // 1 to 4 files (file keys are the controller's file numbers), one data
  // provider (not owned) and one coordinate segmentation (not owned; may be
  // null) per file. Sides of files that stay keep their folded blocks.
  void set_files(const std::vector<uint32_t>& files, const std::vector<Text::DataProvider*>& data_providers,
                 const std::vector<SPositionedTextItem::Segmentation*>& segmentations);
  // One wrapping mapping (not owned; null: not wrapped) per side.
  void set_wrappings(const std::vector<const Qel::PositionalMapping<uint64_t>*>& mappings);
  void set_wrapping_listeners(const std::vector<Text::IWrappingEvolutions*>& listeners) {
    wrapping_listeners_ = listeners;
  }
  void set_permanent_limits_provider(LimitsProvider* provider) { permanent_limits_ = provider; }
  void set_volatile_limits_provider(LimitsProvider* provider) { volatile_limits_ = provider; }
  void set_contraction_coordinator(ContractionCoordinator* coordinator) { coordinator_ = coordinator; }
  // Answers the previous value, which the caller restores.
  bool set_suspended(bool suspended) {
    const bool previous = suspended_;
    suspended_ = suspended;
    return previous;
  }
  bool is_suspended() const { return suspended_; }

  // PlacementCoordinator
  void get_files(const uint32_t*& keys, uint32_t& count) const override;
  // The provider of the side of that file key; null for none.
  Text::AnnotationProvider* get_provider(uint32_t file_key) const;
  Text::ContractionsHandler* get_contractions_handler(uint32_t file_key) const;

  // DiffController::DiffEvents: the couple in the event's low 16 bits.
  void on_new_differences(const DiffController::SNewDifferencesEvent& event) override;
  // Seq::Associator::AssociatorEvents: every side reports its last range.
  void associations_changed(Seq::Associator& associator) override;
  // IAnnotationsLimitsEvolutions: to the provider of the file's side.
  void limits_changed(uint32_t file_key, const Qel::SRange1<uint64_t>& range, uint32_t flag) override;

  // Mirroring, called by the side providers; nothing without a coordinator.
  void contract_in_other_files(uint32_t file_key, const Qel::SRange1<uint64_t>& range);
  void expand_in_other_files(uint32_t file_key, uint64_t position);
  void highlight_in_other_files(uint32_t file_key, const Qel::SRange1<uint64_t>& range);
  void clear_highlights(uint32_t file_key);

  void build_visual_mapping(ScaledFoldedNWrappedVisualPositionMapping& mapping);
  // One side alone: its mapping is side 0 of `mapping`, aligned as its role.
  void build_side_mapping(ScaledFoldedNWrappedVisualPositionMapping& mapping, uint32_t side_index);

  Seq::Associator& associator() { return associator_; }
  OrderedAssociationsComputer& computer() { return computer_; }
  DiffController* controller() const { return computer_.controller(); }
  uint32_t side_count() const { return uint32_t(sides_.size()); }
  SSideInfo& side(uint32_t index) const { return *sides_[index]; }
  const std::vector<SCouple>& couples() const { return couples_; }
  const std::vector<SPositionedTextItem::Segmentation*>& segmentations() const { return segmentations_; }
  const std::vector<Text::IWrappingEvolutions*>& wrapping_listeners() const { return wrapping_listeners_; }
  LimitsProvider* permanent_limits_provider() const { return permanent_limits_; }
  LimitsProvider* volatile_limits_provider() const { return volatile_limits_; }

 private:
  using Suspension = Text::ScopedSuspension<TextsPlacer>;

  RenderedFilePortion* provider_of(uint32_t file_key) const;
  void unregister_from_couples();
  // Each side's folded-and-wrapped mapping as the associator's lines
  // properties of its role.
  void give_lines_properties();

  LimitsProvider* permanent_limits_ = nullptr;
  LimitsProvider* volatile_limits_ = nullptr;
  int32_t unused_ = -1;
  std::vector<Text::IWrappingEvolutions*> wrapping_listeners_;
  std::vector<SCouple> couples_;
  OrderedAssociationsComputer computer_{nullptr};
  Seq::Associator associator_;
  ContractionCoordinator* coordinator_ = nullptr;
  bool suspended_ = false;
  std::vector<std::unique_ptr<SSideInfo>> sides_;
  std::vector<SPositionedTextItem::Segmentation*> segmentations_;
  std::vector<uint32_t> file_keys_;
};

// What one side's view reads.
class TextsPlacer::RenderedFilePortion final : public Text::AnnotationProvider,
                                               public Text::ContractionsHandler,
                                               public Text::IWrappingEvolutions,
                                               public Text::IAnnotationsLimitsEvolutions {
 public:
  RenderedFilePortion() = default;
  RenderedFilePortion(const RenderedFilePortion&) = delete;
  RenderedFilePortion& operator=(const RenderedFilePortion&) = delete;

  void set_side(uint32_t file_key, uint32_t side_index, TextsPlacer* placer, Text::DataProvider* data);

  // PlacementProvider
  Text::PlacementCoordinator* get_placement_coordinator() override { return placer_; }
  const Text::LinesProperties* get_lines_properties() override;
  Text::DataProvider* get_data_provider() override { return data_; }
  void add_placement_listener(PlacementListener* listener) override { placement_listeners_.push_back(listener); }
  // Not registered: QelError 1003 "unregistering never-registered events interface".
  bool remove_placement_listener(PlacementListener* listener) override;
  // A folded block met in a wrapped side: QelError 1002 "wrapped text" (what
  // was pushed before stays pushed).
  void get_presented_items(const Text::SPlacementRequest& request, ICollectionPush<Text::SPresentedItems>& push,
                           int32_t& out) override;
  Text::VisualCoordinatePtr create_coordinate(const FilePositions& positions) override;
  Text::VisualCoordinatePtr create_coordinate_at_data(uint64_t position, int32_t mode, uint8_t select_start,
                                                      bool* inexact) override;
  Text::VisualCoordinatePtr create_coordinate_at_visual(Text::SVisualPosition position, uint8_t select_start,
                                                        bool* inexact) override;
  // Another class of coordinate: QelError 1003 "not a PermanentCoord nor a SingleCoord!".
  Text::SVisualPosition get_visual_position(const Text::PermanentVisualCoordinate& coordinate) override;
  uint64_t get_visual_length() override;
  bool has_associations() override;
  bool follows_data_one_to_one() override { return false; }

  // AnnotationProvider
  void add_annotation_listener(AnnotationsEvents* listener) override { annotation_listeners_.push_back(listener); }
  bool remove_annotation_listener(AnnotationsEvents* listener) override;
  void get_annotation_limits(bool volatile_set, ICollectionPush<Text::SAnnotationLimit>& push) override;
  void set_mark(int32_t mark) { mark_ = mark; }

  // ContractionsHandler
  uint64_t contract(const Qel::SRange1<uint64_t>& range, uint64_t granularity) override;
  void expand(uint64_t position) override;
  void highlight(const Qel::SRange1<uint64_t>& range) override;
  void clear_highlight() override;

  // IWrappingEvolutions (from the side's folded positions or wrapper).
  uint64_t wrapping_changed(uint32_t file_key, const Text::SWrappingChange& change) override;
  // IAnnotationsLimitsEvolutions (from the placer).
  void limits_changed(uint32_t file_key, const Qel::SRange1<uint64_t>& range, uint32_t flag) override;
  // The associations changed: the last request's items are reported
  // changed to every placement listener.
  void associations_changed();

  uint32_t file_key() const { return file_key_; }
  uint32_t side_index() const { return side_index_; }
  const Text::SPlacementRequest& last_request() const { return last_request_; }
  const Qel::SRange1<uint64_t>& last_data_range() const { return last_data_range_; }
  const std::vector<Qel::SRange1<uint64_t>>& folded_ranges() const { return folded_ranges_; }
  const Qel::SRange1<uint64_t>& highlight_range() const { return highlight_; }
  void clear_listeners() {
    placement_listeners_.clear();
    annotation_listeners_.clear();
  }

 private:
  // A provider that no placer set up: QelError 1003.
  void require_placer() const;
  uint32_t role() const;
  const Text::LinesProperties* lines_of(uint32_t role) const;
  Text::FoldedPositions& folds() const;
  void report_limits(const Qel::SRange1<uint64_t>& range, uint32_t flag);

  uint32_t file_key_ = ~0u;
  uint32_t side_index_ = ~0u;
  TextsPlacer* placer_ = nullptr;
  Text::DataProvider* data_ = nullptr;
  int32_t mark_ = 0;
  std::vector<Qel::SRange1<uint64_t>> folded_ranges_;
  Text::SPlacementRequest last_request_;
  Qel::SRange1<uint64_t> last_data_range_;
  Qel::SRange1<uint64_t> highlight_;
  std::vector<PlacementListener*> placement_listeners_;
  std::vector<AnnotationsEvents*> annotation_listeners_;
};

struct TextsPlacer::SSideInfo {
  SSideInfo() : mapping(true) {}
  SSideInfo(const SSideInfo&) = delete;
  SSideInfo& operator=(const SSideInfo&) = delete;

  Text::FoldedPositions folds;
  const Qel::PositionalMapping<uint64_t>* wrapping = nullptr;
  Text::FoldedNWrappedPositionMapping mapping;
  RenderedFilePortion provider;
};

// One data position of one file.
class TextsPlacer::SingleCoord final : public Text::PermanentVisualCoordinate {
 public:
  // Registered in the segmentation when one is given.
  SingleCoord(uint64_t position, SPositionedTextItem::Segmentation* segmentation);
  uint64_t get_position() const override { return uint64_t(item_.absolute_position()); }
  int compare(const Text::PermanentVisualCoordinate& other) const override;
  bool is_registered() const { return item_.is_registered(); }

 private:
  SPositionedTextItem::Coordinate item_;

  wxDECLARE_ABSTRACT_CLASS(SingleCoord);
};

// One data position per file (role order), each registered in its file's
// segmentation; its own position is the role's that made it.
class TextsPlacer::PermanentCoord final : public Text::PermanentVisualCoordinate {
 public:
  // A segmentation may be missing (null, or fewer than the positions): that
  // item stays unregistered.
  PermanentCoord(const std::vector<SPositionedTextItem::Segmentation*>& segmentations, uint32_t own_role,
                 const std::vector<uint64_t>& positions);
  uint64_t get_position() const override { return position(own_role_); }
  int compare(const Text::PermanentVisualCoordinate& other) const override;

  uint32_t own_role() const { return own_role_; }
  uint32_t count() const { return uint32_t(items_.size()); }
  uint64_t position(uint32_t role) const { return uint64_t(items_[role]->absolute_position()); }
  bool is_registered(uint32_t role) const { return items_[role]->is_registered(); }

 private:
  uint32_t own_role_;
  std::vector<std::unique_ptr<SPositionedTextItem::Coordinate>> items_;

  wxDECLARE_ABSTRACT_CLASS(PermanentCoord);
};

}  // namespace Qel::Differentiation::DynamicText
