// The associator: aligns two to four files for their side-by-side
// presentation.
//
// It asks an associations provider for the equal runs of chosen couples of
// files, merges them into common items and compensated gaps, and converts
// between positions in the files and positions in one presentation
// coordinate in which associated content lines up. It recomputes lazily: a
// change of its inputs, or a reported change of differences inside the
// stretch it covers, drops the computed alignment and tells its listeners;
// the next query computes it again. A file's role is its index in the file
// list.
//
// The state is shared copy-on-write between copies of an associator (plain
// count: one thread uses an associator and its copies).
#pragma once

#include <cstdint>
#include <vector>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_common_items.h"
#include "diff/seq/seq_point_dyn.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Text {

// A file's presentation lines: the mapping from its file positions (side 0)
// to its presentation line positions (side 1); null for the identity.
struct LinesProperties {
  const Qel::PositionalMapping<uint64_t>* mapping = nullptr;
};

}  // namespace Qel::Text

namespace Qel::Differentiation {

// A couple of files, by file number.
struct SCouple {
  uint32_t first = 0;
  uint32_t second = 0;
  friend bool operator==(const SCouple&, const SCouple&) = default;
};

}  // namespace Qel::Differentiation

namespace Qel::Differentiation::Seq {

// Told when the differences of a couple changed over a stretch (begin on
// both files, end on both files).
class SeqDiffEvents {
 public:
  virtual void differences_changed(uint32_t first_file, uint32_t second_file, const SRange2& changed) = 0;

 protected:
  ~SeqDiffEvents() = default;
};

// File numbers and their roles.
class FileToRoleMapping {
 public:
  // The role of a file number; QEL_ERR_INCONSISTENT for a file not used.
  virtual uint32_t get_file_role(uint32_t file) const = 0;
  virtual uint32_t file_of_role(uint32_t role) const = 0;
  virtual uint32_t file_count() const = 0;

 protected:
  ~FileToRoleMapping() = default;
};

// One role's place on the common axis: the stretches of the axis in order,
// each with the role's visual position at its start and whether the role
// has content there (a gap has none: the role stands at its visual position
// all through it).
struct SAlignedAssociation {
  uint64_t start = 0;  // on the common axis
  uint64_t end = 0;
  uint64_t role_start = 0;  // in the role's visual positions
  bool gap = false;
  friend bool operator==(const SAlignedAssociation&, const SAlignedAssociation&) = default;
};

class AlignedAssociationList {
 public:
  uint32_t count() const { return uint32_t(items_.size()); }
  bool is_empty() const { return items_.empty(); }
  const SAlignedAssociation& item(uint32_t index) const { return items_[index]; }
  // The end of the last stretch: the axis length.
  uint64_t axis_end() const { return items_.empty() ? 0 : items_.back().end; }
  // The role's visual length.
  uint64_t role_end() const { return role_end_; }
  // The stretch holding an axis position (the last one at or past the
  // axis end); `hint`, when it names that stretch or the one before it,
  // spares the search. kNoIndex on an empty list.
  uint32_t find_axis(uint64_t position, uint32_t hint = kNoIndex) const;
  // The content stretch holding a visual position of the role (the last
  // content stretch for the role's end or past it); kNoIndex when the role
  // has no content.
  uint32_t find_visual(uint64_t visual) const;
  // The axis items [lo, hi] where the role stands at a visual position: one
  // item inside content, widened over the gaps that sit at it.
  void axis_items_of(uint64_t visual, uint64_t& lo, uint64_t& hi) const;
  // The axis item of the content at a visual position of the role (the end
  // of the last content at the role's end).
  uint64_t item_of_visual(uint64_t visual) const;
  // The role's visual position at an axis position.
  uint64_t visual_at(uint64_t position, uint32_t hint = kNoIndex) const;

  // Appends a stretch, merged with the previous one when they continue
  // each other.
  void append(const SAlignedAssociation& item);
  void set_role_end(uint64_t end) { role_end_ = end; }

 private:
  std::vector<SAlignedAssociation> items_;
  std::vector<uint32_t> content_;  // indexes of the content stretches
  uint64_t role_end_ = 0;
};

class Associator final : public SeqDiffEvents, public FileToRoleMapping {
 public:
  using AssociationList = Qel::AssociationListPtr<uint64_t>;

  class CouplesOrderer {
   public:
    // Fills `out` (emptied first by the caller) with the couples the
    // alignment of `files` from `reference_file` uses, in the order of
    // application.
    virtual void order_couples(uint32_t reference_file, const IArrayConst<uint32_t>& files,
                               CombStorageS<SCouple>& out) = 0;

   protected:
    ~CouplesOrderer() = default;
  };

  class AssociationsRangeLimiter {
   public:
    virtual void set_positions(uint32_t couple, const uint64_t positions[2]) = 0;
    // Whether an item is taken, at its start and at its end.
    virtual void check_item(uint32_t couple, const SRange2& item, uint8_t flags[2]) = 0;

   protected:
    ~AssociationsRangeLimiter() = default;
  };

  class AssociationsProvider {
   public:
    // One association list per couple (held by reference, in couple order)
    // and one excerpt list per couple; `start` holds one position per file
    // (read and written); `covered_begin` and `covered_end` receive the
    // stretch of every file that the lists cover.
    virtual void provide_associations(uint32_t reference_file, const uint32_t* files, uint32_t file_count,
                                      const SCouple* couples, uint32_t couple_count, Qel::SPointDyn& start,
                                      AssociationsRangeLimiter& limiter, int32_t parameter,
                                      AssociationList* out_lists, AssociationList* out_excerpts,
                                      Qel::SPointDyn& covered_begin, Qel::SPointDyn& covered_end) = 0;
    // The length of a file in file positions.
    virtual uint64_t file_length(uint32_t file) = 0;

   protected:
    ~AssociationsProvider() = default;
  };

  class AssociatorEvents {
   public:
    virtual void associations_changed(Associator& associator) = 0;

   protected:
    ~AssociatorEvents() = default;
  };

  // What the associator hands the provider.
  class FixedAssociationsRangeLimiter final : public AssociationsRangeLimiter {
   public:
    FixedAssociationsRangeLimiter(const Qel::Text::LinesProperties* lines, const SRange1& range, uint8_t limit_ends)
        : lines_(lines), range_(range), limit_ends_(limit_ends) {}
    virtual ~FixedAssociationsRangeLimiter() = default;
    void set_positions(uint32_t, const uint64_t[2]) override {}
    void check_item(uint32_t, const SRange2&, uint8_t flags[2]) override { flags[0] = flags[1] = 1; }
    const Qel::Text::LinesProperties* lines() const { return lines_; }
    const SRange1& range() const { return range_; }
    uint8_t limit_ends() const { return limit_ends_; }

   private:
    const Qel::Text::LinesProperties* lines_;
    SRange1 range_;
    uint8_t limit_ends_;
  };

  struct State : Qel::RefCounted<State, Qel::RefForm::plain> {
    State() = default;
    // A copy whose line-property pointers point at its own values.
    State(const State& other);
    State& operator=(const State&) = delete;
    ~State() = default;

    void add_reference() const { ref_add(); }
    void release() const { ref_release(); }
    uint32_t reference_count() const { return uint32_t(ref_load()); }

    AssociationsProvider* provider = nullptr;
    FixedStorageS<uint32_t> files;
    CouplesOrderer* couples_orderer = nullptr;
    uint8_t limit_ends = 0;
    SRange1 limited_range;
    int32_t provider_parameter = 0;
    FixedStorageS<Qel::Text::LinesProperties> lines;
    FixedStorageS<const Qel::Text::LinesProperties*> line_pointers;
    bool lines_set = false;
    uint32_t reference_file = 0;
    Qel::SPointDyn start_point;
    Qel::SPointDyn covered_begin, covered_end;
    Qel::SPointDyn published_begin, published_end;
    CompensatedItemsArray alignment;
    uint64_t lead_in = ~uint64_t(0);
    uint32_t best_order_file = ~uint32_t(0);
    CombStorageS<uint32_t> files_best_order;
    CombStorageS<SCouple> couples;
    CombStorageS<AssociatorEvents*> listeners;
    bool alignment_on = true;
    // Built on demand from the alignment, one per role.
    std::vector<AlignedAssociationList> role_lists;
  };
  using StatePtr = QelSmartPtr<State>;

  Associator();
  // A copy shares the state until one of them changes it.
  Associator(const Associator& other) : state_(other.state_) {}
  Associator& operator=(const Associator& other) {
    state_ = other.state_;
    return *this;
  }
  virtual ~Associator() = default;

  // SeqDiffEvents: the changed stretch drops the alignment when it overlaps
  // (or contains) the covered stretch of one of the two files.
  void differences_changed(uint32_t first_file, uint32_t second_file, const SRange2& changed) override;
  // FileToRoleMapping
  uint32_t get_file_role(uint32_t file) const override;
  uint32_t file_of_role(uint32_t role) const override { return *state_->files.item(role); }
  uint32_t file_count() const override { return state_->files.count(); }

  void add_listener(AssociatorEvents* listener);
  // 1 to 4 file numbers; the first is the reference file.
  void set_files(const uint32_t* files, uint32_t count, CouplesOrderer* orderer);
  // One value per file, in role order.
  void set_lines_properties(const Qel::Text::LinesProperties* lines, uint32_t count);
  void set_provider(AssociationsProvider* provider);
  void set_limit_ends(uint8_t limit_ends);
  void set_limited_range(const SRange1& range);
  void set_provider_parameter(int32_t parameter);
  // Drops a computed alignment and tells every listener.
  void invalidate();
  // Off: every file stands alone from the start of the axis, nothing is
  // aligned (the provider is not asked).
  void set_alignment(bool on);
  bool alignment_on() const { return state_->alignment_on; }
  // The lines of a role changed over a range of its visual positions: the
  // alignment is computed again.
  void lines_changed(uint32_t role, const SRange1& range);
  // The differences of a couple changed (file numbers).
  void couple_changed(const SCouple& couple, const SRange2& changed) {
    differences_changed(couple.first, couple.second, changed);
  }

  // The stretches of the common axis for a role (brought up to date).
  const AlignedAssociationList& aligned_list(uint32_t role);
  // The axis length in items.
  uint64_t axis_length();
  // The visual position of every role at an axis item.
  std::vector<uint64_t> visual_positions_at_item(uint64_t item);
  // The visual position of every role that corresponds to a visual position
  // of one role. With `select_start`, a position where gaps of other roles
  // sit takes the first item of those gaps, else the item of the content.
  std::vector<uint64_t> corresponding_visual_positions(uint32_t role, uint64_t visual, bool select_start);
  // The first axis item where every role's given visual position meets
  // (roles with kUnknown pass over); where they do not meet, the item of
  // the first role's position.
  uint64_t item_where(const uint64_t* visual_positions, uint32_t count);

  // The state with its alignment computed.
  StatePtr get_role_mapping();
  bool is_computed() const { return !state_->alignment.is_empty(); }
  const State& state() const { return *state_; }

  // The presentation position of a point (one position per role).
  uint64_t aligned_of_point(uint32_t file, const uint64_t* point, int mode);
  // The point at a position of one file.
  Qel::SPointDyn point_of_file_position(uint32_t file, uint64_t position, int mode);
  // The point at a presentation position; positions inside gaps carry
  // CompensatedItemsArray::kAbsentFlag.
  Qel::SPointDyn point_of_aligned(uint64_t position);
  uint64_t lead_in();
  uint64_t aligned_end();
  uint64_t tail();
  uint64_t total_length();
  // A file's length in presentation lines (role order).
  uint64_t file_length_of_role(uint32_t role);
  // The files best order for a file (file numbers).
  const CombStorageS<uint32_t>& files_best_order(uint32_t file);

 private:
  State& writable();
  void compute();
  void ensure_computed();
  uint32_t alignment_file(uint32_t role) const {
    return state_->alignment.file_count() == 1 ? 0 : role;
  }
  const Qel::PositionalMapping<uint64_t>* mapping_of_role(uint32_t role) const;
  void make_best_order(uint32_t file);
  Qel::SPointDyn point_from(const CompensatedItemsArray::SBoundary& boundary, uint64_t offset) const;

  StatePtr state_;
};

}  // namespace Qel::Differentiation::Seq
