// The merge controller: one alignment of the two to four files of a merge
// schema from the pairwise differences a diff controller keeps, per user
// association a list of zones of interest with a metadata word each, and the
// merge imposed as the differences of the couples the schema makes
// dependent. Also the view that completes one side of its zones with the
// stretches between them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "diff/dyn/dyn_controller.h"
#include "diff/dyn/dyn_merge_schema.h"
#include "diff/dyn/dyn_tri_state.h"
#include "diff/seq/seq_partitioning.h"
#include "diff/seq/seq_zones.h"
#include "foundation/core/qel_storage.h"

class QelRunnableBreaker;

namespace Qel::Differentiation::DynamicText {

class MergeController {
 public:
  struct SMergeAnnotatedTextAssociation;
  // One side of a merge's zones. Completed, it covers [start, end) without
  // holes: entry 2k is the stretch before zone k (flags 8), entry 2k + 1
  // zone k. Agglomerated, the zones are the agglomerates. The view holds
  // nothing of its own: it lives no longer than the list it was set up on.
  class CompletedSideView {
   public:
    using Entry = Seq::SZoneOfInterestSide;
    static constexpr uint32_t kStretchFlags = 8;

    virtual ~CompletedSideView() = default;
    virtual Entry at(uint32_t index) const;
    // n, or 2n + 1 when completed.
    virtual uint32_t count() const;
    // 2n, or 2n + 2 when completed.
    uint32_t limits_count() const { return 2 * wrapped_count() + (completed ? 2 : 0); }

    // Over `side`'s entries of the two range arrays (the starts and the
    // ends of the range to cover, per side), the side's zones of `list` and
    // of its agglomerates.
    void set_up(uint32_t side, const uint64_t* starts, const uint64_t* ends, const Seq::ZoneOfInterestList& list,
                const Seq::ZoneOfInterestAgglomerates& agglomerates, bool is_completed, bool is_agglomerated);
    // The same over a merge record's zone list and agglomerates.
    void set_up(uint32_t side, const uint64_t* starts, const uint64_t* ends,
                const SMergeAnnotatedTextAssociation& record, bool is_completed, bool is_agglomerated);

    // The boundaries of the view's entries: with completion `start` first
    // and `end` last.
    class Limits {
     public:
      explicit Limits(const CompletedSideView& view) : view_(&view), count_(view.limits_count()) {}
      uint32_t count() const { return count_; }
      uint64_t at(uint32_t index) const;

     private:
      const CompletedSideView* view_;
      uint32_t count_;
    };

    bool agglomerated = false;
    bool completed = false;
    uint64_t start = 0;
    uint64_t end = 0;

   private:
    Entry wrapped(uint32_t index) const { return agglomerated ? agglomerates_->at(index) : list_->at(index); }
    uint32_t wrapped_count() const {
      return agglomerated ? (agglomerates_ ? agglomerates_->count() : 0) : (list_ ? list_->count() : 0);
    }
    // Position i of the wrapped view: the start (even) or end (odd) of
    // entry i / 2.
    uint64_t wrapped_position(uint32_t i) const {
      const Entry e = wrapped(i / 2);
      return (i & 1) ? e.end : e.start;
    }

    std::optional<Seq::ZoneOfInterestList::SideView> list_;
    std::optional<Seq::ZoneOfInterestAgglomerates::SideView> agglomerates_;
  };

  using SAnnotatedTextAssociation = DiffController::SAnnotatedTextAssociation;

  // The resolution levels of one merge side's file: one partition of
  // [0, length) per level flag (bit 0, bit 1), every part clear when made.
  // Nothing sets a level yet; edits of the file's built-in side move both,
  // the inserted stretch taking the level at the edit's position.
  struct SSide {
    Qel::Partitioning<uint64_t> levels[2];
    // The part the last search ended in, per level.
    uint32_t cursor[2] = {0, 0};

    void reset(uint64_t length);
    void splice(const Seq::SSplice& edit);
    // Bits 0-1: the level flags set somewhere over [start, end).
    uint32_t flags_over(uint64_t start, uint64_t end);
  };

  // An association's merge: its zones of interest over its ranges on the
  // merge sides, their agglomerates and the comparator that groups them.
  struct SMergeAnnotatedTextAssociation {
    const SAnnotatedTextAssociation* association = nullptr;
    Seq::ZoneOfInterestAgglomerates agglomerates;
    Seq::ZoneOfInterestList zones;
    Seq::Agglomerator* comparator = nullptr;
    // Zones recomputed while the chain was not compared whole were not
    // imposed: the next imposition covers every zone.
    bool imposition_pending = false;
  };

  // What of an association waits for an update: per side a range (empty
  // with start > end: none yet), and a run of zones.
  struct SMergeAssocToUpdate {
    const SAnnotatedTextAssociation* association = nullptr;
    std::vector<SPositionRange> ranges;
    uint32_t first_zone = 0;
    uint32_t zone_count = 0;

    // Unites the ranges and the zones (an empty run of zones adds none).
    void unite(const std::vector<SPositionRange>& more, uint32_t first, uint32_t count);
    bool has_ranges() const;
  };

  // What an update changed for one association.
  struct SMergeEvolution {
    static constexpr uint32_t kLastOfBatch = 1;
    const SAnnotatedTextAssociation* association = nullptr;
    std::vector<SPositionRange> ranges;
    uint32_t first_zone = 0;
    uint32_t zone_count = 0;
    uint32_t flags = 0;
  };

  class MergeEvents {
   public:
    virtual void merge_changed(const SMergeEvolution& evolution) = 0;

   protected:
    ~MergeEvents() = default;
  };

  // Hands every event of the diff controller to the merge controller.
  class DiffEventsReceiver final : public DiffController::DiffEvents, public DiffController::ObjectsEvents {
   public:
    explicit DiffEventsReceiver(MergeController& owner) : owner_(&owner) {}
    void on_new_differences(const DiffController::SNewDifferencesEvent& event) override;
    void side_set(int32_t file, const SAnnotatedTextAssociation& association) override;
    void object_added_or_removed(const SPositionedTextItem& object, int32_t added) override;
    void side_changed(int32_t file, const SAnnotatedTextAssociation& association, const DiffController::SEdit& edit,
                      int32_t placement, const SPositionRange& range) override;

   private:
    MergeController* owner_;
  };

  // Writes each new zone's metadata word from the couples' changes over
  // it, the sides' resolution levels and the schema's answer.
  class ZoiMetadataComputer final : public Seq::ZoneOfInterestList::MetadataComputer {
   public:
    explicit ZoiMetadataComputer(MergeController& owner) : owner_(&owner) {}
    void set_up(const SAnnotatedTextAssociation* association, SMergeAnnotatedTextAssociation* record);
    void compute(const Seq::SZoneCandidate& candidate, Seq::SZoneOfInterestMetadata* word) override;

    const SAnnotatedTextAssociation* association = nullptr;
    SMergeAnnotatedTextAssociation* record = nullptr;
    FixedStorage<uint32_t> side_cursors;
    FixedStorage<uint32_t> couple_cursors;

   private:
    MergeController* owner_;
  };

  // The state of a couple over changes [first, end) of its list: yes when
  // every one is matched (bit 0) or there is none; unknown when every other
  // one is still to compare (bit 8); else no.
  static QelTriState couple_state(const Seq::IChangeListConst& changes, uint32_t first, uint32_t end);

  MergeController();
  virtual ~MergeController();
  MergeController(const MergeController&) = delete;
  MergeController& operator=(const MergeController&) = delete;

  // With `deactivate` an active controller lets its couples go first.
  void set_diff_controller(DiffController* controller, bool deactivate = true);
  // Deactivates, takes the schema, activates (when a diff controller is
  // set) and has the couples the schema no longer uses removed.
  void set_schema(MergeSchema* schema);
  void set_zone_comparator(Seq::Agglomerator* comparator) { zone_comparator_ = comparator; }
  // Updates the associations that wait for it (one breaker test after
  // each). With fewer than two files in the schema nothing happens and
  // `pending` keeps its value; else it tells whether some association still
  // waits.
  virtual void update(bool step, bool& pending, QelRunnableBreaker* breaker);
  bool is_merge_complete() const { return to_update_.empty(); }
  void add_merge_listener(MergeEvents* listener);
  void remove_merge_listener(MergeEvents* listener);

  bool is_active() const { return active_; }
  DiffController* diff_controller() const { return diff_controller_; }
  MergeSchema* schema() const { return schema_; }
  Seq::Agglomerator* zone_comparator() const { return zone_comparator_; }
  // The association's merge record, null when it has none.
  const SMergeAnnotatedTextAssociation* merge_record(const SAnnotatedTextAssociation* association) const;
  // The side of a file, -1 when the file is no merge side.
  int32_t side_of_file(int32_t file) const;
  uint32_t side_count() const { return sides_.count(); }
  SSide& side(uint32_t index) { return *sides_.item(index); }
  // The association's ranges on the merge sides ([0, 0) where it has no
  // side).
  std::vector<SPositionRange> association_ranges(const SAnnotatedTextAssociation& association) const;
  // The schema's files and couples.
  const int32_t* schema_files(uint32_t& count) const;
  const SCouple* schema_couples(uint32_t& count) const;
  // The restore information of the last change of controller or schema
  // (only counted; none reads it back).
  const std::shared_ptr<DiffController::RestoreInformation>& last_restore_information() const {
    return restore_information_;
  }

 private:
  friend class DiffEventsReceiver;
  friend class ZoiMetadataComputer;

  void set_active(bool active, DiffController::RestoreInformation* restore);
  SMergeAnnotatedTextAssociation& fetch_record(const SAnnotatedTextAssociation& association, bool* created = nullptr);
  void initialise_record(SMergeAnnotatedTextAssociation& record);
  SMergeAssocToUpdate& fetch_to_update(const SAnnotatedTextAssociation& association);
  void update_association(SMergeAssocToUpdate& entry, QelRunnableBreaker* breaker,
                          std::vector<SMergeEvolution>& evolutions);
  void impose(SMergeAnnotatedTextAssociation& record, const SMergeEvolution& evolution);
  Qel::SPointDyn point_of(const std::vector<SPositionRange>& ranges, bool end) const;

  void on_new_differences(const DiffController::SNewDifferencesEvent& event);
  void on_side_set(const SAnnotatedTextAssociation& association);
  void on_object(const SPositionedTextItem& object, int32_t added);
  void on_side_changed(int32_t file, const SAnnotatedTextAssociation& association, const DiffController::SEdit& edit,
                       int32_t placement, const SPositionRange& range);

  // Members, in this order.
  std::vector<int32_t> file_to_side_;
  FixedStorage<SSide> sides_;
  std::map<const SAnnotatedTextAssociation*, std::unique_ptr<SMergeAnnotatedTextAssociation>> records_;
  std::map<const SAnnotatedTextAssociation*, SMergeAssocToUpdate> to_update_;
  bool in_update_ = true;
  bool active_ = false;
  MergeSchema* schema_ = nullptr;
  DiffController* diff_controller_ = nullptr;
  DiffEventsReceiver receiver_;
  ZoiMetadataComputer metadata_computer_;
  std::vector<MergeEvents*> listeners_;
  Seq::Agglomerator* zone_comparator_ = nullptr;
  DiffController::SCouplesAssociationsLists couples_lists_;
  FixedStorage<QelTriState> couple_states_;
  std::shared_ptr<DiffController::RestoreInformation> restore_information_;
};

}  // namespace Qel::Differentiation::DynamicText
