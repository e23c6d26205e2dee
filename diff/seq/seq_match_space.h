// Match spaces: between a diff algorithm, which reports runs of equal items,
// and the result space. A match space turns the gap before each run into
// labelled changes, translates the inputs' positions into the files'
// positions through the inputs' coordinate spaces, and delivers each batch
// to the result space.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_common_runs.h"
#include "diff/seq/seq_input.h"
#include "diff/seq/seq_zone.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

class IMatchSpace {
 public:
  virtual void add_reference() = 0;
  // True when this call destroyed the space.
  virtual bool release() = 0;
  virtual uint32_t count() const = 0;
  virtual void set_kind(uint32_t kind) { kind_ = kind; }
  virtual void set_diff_algo(uint32_t algo) { diff_algo_ = algo; }
  virtual void set_alternate_diff_algo(uint32_t algo) { alternate_diff_algo_ = algo; }
  // Both answer the previous value.
  virtual bool set_ignore_all(bool ignore_all);
  virtual bool set_detail_changes(bool detail_changes);
  virtual void reset_settings();
  // Copies the pair, minus `origin` position by position when given.
  virtual uint64_t* relative_points(const uint64_t points[2], uint64_t out[2], const uint64_t* origin) const;
  // Cuts the open part `state` at the equal zone: the gap before it, what
  // the levels hide inside it and the rest after it become changes,
  // delivered to the result space. The two records, when given, are filled
  // with what stays open (the rest fills the second). Returns the count
  // that the result space returned.
  virtual uint32_t report_equal_zone(const SComparedZone& state, const SRange2& equal, uint8_t first_choice,
                                     uint8_t second_choice, SComparedZone* first_result,
                                     SComparedZone* second_result, IResultSpace& result_space) = 0;
  // The change of `zone`, labelled; the other bits of `out` stay.
  virtual SChange& make_change(const SRange2& zone, SChange& out, uint8_t ignored, uint8_t use_alternate) const;
  // A new, empty match space of the same kind (default settings, no
  // inputs): what each comparison window of an algorithm gets.
  virtual void create_same_kind(QelSmartPtr<IMatchSpace>& out) const = 0;
  // The coordinate spaces of the two inputs the algorithm will read.
  virtual void set_inputs(ICoordinateSpace* space0, ICoordinateSpace* space1) = 0;
  // A zone in file positions, mapped in place up to the inputs' positions.
  virtual SRange2& to_input_positions(SRange2& zone) const = 0;

  uint32_t kind() const { return kind_; }
  uint32_t diff_algo() const { return diff_algo_; }
  uint32_t alternate_diff_algo() const { return alternate_diff_algo_; }
  bool ignore_all() const { return ignore_all_; }
  bool detail_changes() const { return detail_changes_; }

 protected:
  IMatchSpace() = default;
  virtual ~IMatchSpace() = default;

 private:
  uint32_t kind_ = 0;
  uint32_t diff_algo_ = 0;
  uint32_t alternate_diff_algo_ = 0;
  bool ignore_all_ = false;
  bool detail_changes_ = false;
};

using MatchSpacePtr = QelSmartPtr<IMatchSpace>;

class IndirectMatchSpace final : public IMatchSpace, public RefCounted<IndirectMatchSpace> {
 public:
  // One coordinate space of a side's chain and its mapping from its parent.
  struct SSideContext {
    struct SPerLevel {
      CoordinateSpacePtr space;
      // The change list from the parent (side 0) to the space (side 1), as
      // an association list; it owns the list when the space says so.
      Qel::AssociationListPtr<uint64_t> list;
      // Begin in the parent, begin in the space, end in the parent, end in
      // the space.
      uint64_t covered[4] = {0, 0, 0, 0};
      bool owned = false;
      // The same change list read as changes (null for none).
      const IChangeListConst* changes = nullptr;
    };
    FixedStorage<SPerLevel> levels;
    int32_t pivot = -1;

    // Maps a file position up through the levels, from the last one to
    // `level`; `trail`, when given, receives the position reached at each
    // level (index i: level i).
    uint64_t map_up(uint64_t position, uint32_t level, uint64_t* trail = nullptr) const;
    uint32_t count() const { return levels.count(); }
  };

  IndirectMatchSpace() = default;

  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  uint32_t count() const override { return static_cast<uint32_t>(ref_load()); }

  uint32_t report_equal_zone(const SComparedZone& state, const SRange2& equal, uint8_t first_choice,
                             uint8_t second_choice, SComparedZone* first_result, SComparedZone* second_result,
                             IResultSpace& result_space) override;

  void create_same_kind(MatchSpacePtr& out) const override;
  // Builds both side contexts from the spaces' parent chains and keeps the
  // spaces.
  void set_inputs(ICoordinateSpace* space0, ICoordinateSpace* space1) override;
  // Makes and buffers the change of one gap; its buffer index, or -1 when
  // the gap is empty and dropped. `slot` holds a result record or nothing.
  virtual int32_t emit_gap(const SRange2& file_zone, const SRange2& input_zone, uint8_t choice,
                           SComparedZone** slot, CombStorage<SChange>& buffer);
  // Stores the buffered changes through the result space; its count.
  virtual uint32_t deliver_changes(const SComparedZone& state, const CombStorage<SChange>& buffer,
                                   SComparedZone* first_result, SComparedZone* second_result,
                                   IResultSpace& result_space);

  SRange2& to_input_positions(SRange2& zone) const override;

  const SSideContext& side(int s) const { return sides_[s]; }

 private:
  friend class RefCounted<IndirectMatchSpace>;
  ~IndirectMatchSpace() override = default;
  void build_side(int s, ICoordinateSpace* space);
  // The stretches of side s's file inside [from, to) that the level next
  // to the file hides from the algorithm (its changes empty in the space),
  // in order.
  void hidden_stretches(int s, uint64_t from, uint64_t to, std::vector<SRange1>& out) const;
  // Emits the stretch of a gap. A gap that stays open (choice 0) goes whole
  // to `emit_gap`; a final one is cut at the hidden stretches that touch it
  // (the content of a nested association, say), which become ignored
  // changes of their own beside the gap's changes.
  void emit_stretch(const SRange2& file_zone, const SRange2& input_zone, uint8_t choice, SComparedZone** slot);

  CoordinateSpacePtr spaces_[2];
  SSideContext sides_[2];
  // The walk of one report: the previous and current zones at the pivots,
  // the chain's search context and index vectors.
  SRange2 previous_;
  SRange2 current_;
  SFNCIContext context_;
  IndexVector indexes_;
  IndexVector found_indexes_;
  CombStorage<SChange> buffer_;
  std::vector<SRange1> hidden_[2];
};

}  // namespace Qel::Differentiation::Seq
