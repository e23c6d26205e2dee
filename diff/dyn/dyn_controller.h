// The dynamic comparison controller: so far its settings and defaults, its
// records of files and couples, the annotated (controller-owned) variants of
// the user objects, the couple dictionary and the small records its
// operations share. Tasks, scheduling and the object registry come later.
//
// Files and couples are kept in arrays indexed by file number and couple
// index. A file's record is never moved (its segmentation points into it);
// a couple slot whose files are both -1 is free and is reused before the
// array grows. Consistency failures throw QelError QEL_ERR_INCONSISTENT with
// a text of their own; growth failures std::bad_alloc.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "diff/dyn/dyn_text_items.h"
#include "diff/seq/seq_algorithm.h"
#include "diff/seq/seq_associator.h"
#include "diff/seq/seq_change_list.h"
#include "diff/seq/seq_impoverished_input.h"
#include "diff/seq/seq_input.h"
#include "diff/seq/seq_match_space.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_text_enumerator.h"

namespace Qel::Differentiation::DynamicText {

// The controller's record of a place where a coordinate of an object lies:
// per file, the object that encloses it there (the innermost applicable
// association side), null when none.
struct SPositionAnnotation {
  std::vector<const SPositionedTextItem*> containers;
  const SPositionedTextItem* container(int32_t file) const {
    return file >= 0 && size_t(file) < containers.size() ? containers[size_t(file)] : nullptr;
  }
};

// Hash of the couple dictionary: (second << 16) XOR first.
struct SCoupleHash {
  uint32_t operator()(const SCouple& c) const { return (c.second << 16) ^ c.first; }
};

// Hash of association keys: the exclusive or of the key's two halves.
struct SKeyHalvesHash {
  uint32_t operator()(uint64_t key) const { return uint32_t(key) ^ uint32_t(key >> 32); }
};

class ReparsePointsHandlerRef;
class AlgorithmsController;
struct SChangedAlgorithms;

// What turns on the demands for differences that meet a range: of every
// couple that contains a file, or of one couple (a range per file).
class IDemandsActivator {
 public:
  virtual void activate_demands_in_file_range(int32_t file, const SPositionRange& range) = 0;
  virtual void activate_demands_in_couple_range(uint32_t couple, const SPositionRange ranges[2]) = 0;

 protected:
  ~IDemandsActivator() = default;
};

class DiffController : public QelSingleCounted<QelWatchedRunnable>,
                       public Seq::Associator::CouplesOrderer,
                       public IDemandsActivator {
 public:
  class SAnnotatedTextAssociationSide;
  class SAnnotatedSynchronizationLink;
  struct SAssociationParsingInformation;
  class AssociationReparsePointsHandler;
  class SPreparationTask;
  struct SComparisonRange;
  struct SSideInput;
  class SComparisonTask;
  class ComparisonTasksProvider;
  class PreparationTasksProvider;
  class DiffEvents;
  class ObjectsEvents;

  // The differences an association keeps: per couple, computed for the
  // association itself; per master relation, derived from other couples.
  // Each with the status runs of its stretch (SDiffRangeStatuses, below).
  struct SBuiltInDiffExcerpt;
  struct SDependentDiffExcerpt;

  class SAnnotatedTextAssociation : public STextAssociation {
   public:
    // Every side slot null; the excerpt arrays and the link list empty.
    explicit SAnnotatedTextAssociation(uint32_t file_count = 0);
    SAnnotatedTextAssociation(const STextAssociation& association, uint32_t file_count);
    SAnnotatedTextAssociation(const SAnnotatedTextAssociation&) = delete;
    SAnnotatedTextAssociation& operator=(const SAnnotatedTextAssociation&) = delete;
    // Destroys every side (clearing its slot) and every link.
    ~SAnnotatedTextAssociation() override;

    SPositionAnnotation* get_annotation(uintptr_t tag, int32_t file) const override;
    const SPositionedTextItem* get_container(uintptr_t tag, int32_t file) const override;
    // The side on the file must exist, else QEL_ERR_INCONSISTENT.
    SPositionRange& get_range(SPositionRange& out, int32_t file, uintptr_t tag) const override;

    SAnnotatedTextAssociationSide* side(int32_t file) const {
      return file >= 0 && size_t(file) < sides.size() ? sides[size_t(file)] : nullptr;
    }
    // Takes the side over, destroying the one in the slot (the array grows
    // to the file).
    void set_side(uint32_t file, SAnnotatedTextAssociationSide* side);
    uint32_t side_count() const;
    bool has_applicable_side(int32_t file) const;
    bool has_applicable_side_on_couple(const SCouple& couple) const;

    std::vector<SAnnotatedTextAssociationSide*> sides;
    std::vector<SBuiltInDiffExcerpt> built_in_excerpts;
    std::vector<SDependentDiffExcerpt> dependent_excerpts;
    std::vector<std::unique_ptr<SAnnotatedSynchronizationLink>> links;

   private:
    wxDECLARE_ABSTRACT_CLASS(SAnnotatedTextAssociation);
  };

  class SAnnotatedTextAssociationSide : public STextAssociationSide {
   public:
    SAnnotatedTextAssociationSide() = default;
    explicit SAnnotatedTextAssociationSide(const STextAssociationSide& side) : STextAssociationSide(side) {}
    SAnnotatedTextAssociationSide(const SAnnotatedTextAssociationSide&) = delete;
    SAnnotatedTextAssociationSide& operator=(const SAnnotatedTextAssociationSide&) = delete;

    bool is_applicable() const override { return !inapplicable && STextAssociationSide::is_applicable(); }
    // The record of begin (tag bit 0 clear) or end.
    SPositionAnnotation* get_annotation(uintptr_t tag, int32_t file) const override;
    const SPositionedTextItem* get_container(uintptr_t tag, int32_t file) const override;

    SPositionAnnotation* end_records[2] = {nullptr, nullptr};
    bool inapplicable = false;
    // The records of a side the controller placed (end_records point here).
    std::unique_ptr<SPositionAnnotation> placed_records[2];

   private:
    wxDECLARE_ABSTRACT_CLASS(SAnnotatedTextAssociationSide);
  };

  class SAnnotatedSynchronizationLink : public SSynchronizationLink {
   public:
    // Bits 0-3 of state: reasons the link is not applicable; bits 4-19 the
    // couple index.
    static constexpr uint32_t kReasons = 0xF;
    static constexpr uint32_t kCoupleShift = 4;
    static constexpr uint32_t kNoCouple = 0xFFFF;

    SAnnotatedSynchronizationLink() = default;
    explicit SAnnotatedSynchronizationLink(const SSynchronizationLink& link) : SSynchronizationLink(link) {}
    SAnnotatedSynchronizationLink(const SAnnotatedSynchronizationLink&) = delete;
    SAnnotatedSynchronizationLink& operator=(const SAnnotatedSynchronizationLink&) = delete;

    bool is_applicable() const override { return (state & kReasons) == 0; }
    // The record of the side that tag bit 1 selects.
    SPositionAnnotation* get_annotation(uintptr_t tag, int32_t file) const override;
    const SPositionedTextItem* get_container(uintptr_t tag, int32_t file) const override;
    uint32_t couple() const { return (state >> kCoupleShift) & kNoCouple; }
    void set_couple(uint32_t couple) {
      state = (state & ~(kNoCouple << kCoupleShift)) | ((couple & kNoCouple) << kCoupleShift);
    }

    uint32_t value = 0;
    SPositionAnnotation* side_records[2] = {nullptr, nullptr};
    uint32_t state = kNoCouple << kCoupleShift;

   private:
    wxDECLARE_ABSTRACT_CLASS(SAnnotatedSynchronizationLink);
  };

  class SAnnotatedDemandForDifferences : public SDemandForDifferences {
   public:
    // progress_marker: a coordinate's address with bit 0 set; 1 when none.
    static constexpr uintptr_t kNoProgressMarker = 1;

    SAnnotatedDemandForDifferences() = default;
    explicit SAnnotatedDemandForDifferences(const SDemandForDifferences& demand) : SDemandForDifferences(demand) {}
    SAnnotatedDemandForDifferences(const SAnnotatedDemandForDifferences&) = delete;
    SAnnotatedDemandForDifferences& operator=(const SAnnotatedDemandForDifferences&) = delete;

    Coordinate* progress_coordinate() const {
      return progress_marker == kNoProgressMarker ? nullptr
                                                  : reinterpret_cast<Coordinate*>(progress_marker & ~uintptr_t(1));
    }
    // Activation: the comparison goes on from begin.
    void activate() { progress_marker = reinterpret_cast<uintptr_t>(&begin) | 1u; }

    uintptr_t progress_marker = kNoProgressMarker;
    bool held = false;
    bool inactive = false;
    bool one_shot = true;
    uint32_t couple = ~0u;

   private:
    wxDECLARE_ABSTRACT_CLASS(SAnnotatedDemandForDifferences);
  };

  // One run of a couple's range statuses.
  struct SDiffRangeStatus {
    static constexpr uint32_t kRedetail = 4;
    static constexpr uint32_t kWholeComparison = 8;
    static constexpr uint32_t kInComparison = 0x10;
    // Set on a dependent run when an imposition asks for details, and on a
    // run an edit asks again while it is compared; cleared when a
    // comparison of the run starts: results of a comparison started before
    // leave the run to detail, since they did not read the changes imposed
    // or edited since, and its demands look for it again.
    static constexpr uint32_t kDetailsAskedSinceStart = 0x20;
    uint32_t status = 0;
    uint64_t start = 0;
    // Sets the whole-comparison flag and clears the re-detail flag.
    void mark_for_whole_comparison() { status = (status | kWholeComparison) & ~kRedetail; }
  };

  // A couple's status runs in position order: the first inline, the others
  // in a gap storage made on first need. There is always a first run.
  class SDiffRangeStatuses {
   public:
    uint32_t count() const { return 1 + (more_ ? more_->count() : 0); }
    SDiffRangeStatus& at(uint32_t index) { return index == 0 ? first_ : *more_->item(index - 1); }
    const SDiffRangeStatus& at(uint32_t index) const { return index == 0 ? first_ : *more_->item(index - 1); }
    // Inserts a run before `index` (1 ..= count); the first run stays inline.
    void insert(uint32_t index, const SDiffRangeStatus& run);
    // Removes runs [index, index + n), index >= 1.
    void remove(uint32_t index, uint32_t n);
    bool has_storage() const { return more_ != nullptr; }
    void mark_all_for_whole_comparison();

   private:
    SDiffRangeStatus first_;
    std::unique_ptr<GapStorage<SDiffRangeStatus>> more_;
  };

  struct SBuiltInDiffExcerpt {
    uint32_t couple = ~0u;
    QelSmartPtr<Seq::TChangeList> changes;
    SDiffRangeStatuses statuses;
  };
  struct SDependentDiffExcerpt {
    uint32_t master = ~0u;
    QelSmartPtr<Seq::TChangeList> changes;
    SDiffRangeStatuses statuses;
  };

  struct SFilesPair {
    bool marked_for_removal = false;
    std::vector<std::unique_ptr<SAnnotatedDemandForDifferences>> active_demands;
    std::vector<std::unique_ptr<SAnnotatedDemandForDifferences>> inactive_demands;
    uint64_t whole_couple_demand_key = ~uint64_t(0);
    int32_t first_file = -1;
    int32_t second_file = -1;
    int32_t master = -1;
    std::vector<SAnnotatedSynchronizationLink*> links;
    SDiffRangeStatuses statuses;
    std::vector<DiffEvents*> listeners;

    bool is_free() const { return first_file == -1 && second_file == -1; }
    bool contains(int32_t file) const { return first_file == file || second_file == file; }
  };

  // An input prepared, or in preparation, for one range of an association
  // on a file with one algorithm code; its task while one is pending.
  struct SPreparedInput {
    // Out of line: the task's class is complete only there.
    SPreparedInput();
    SPreparedInput(const SPreparedInput&);
    SPreparedInput(SPreparedInput&&) noexcept;
    SPreparedInput& operator=(const SPreparedInput&);
    SPreparedInput& operator=(SPreparedInput&&) noexcept;
    ~SPreparedInput();

    const SAnnotatedTextAssociation* association = nullptr;
    SPositionRange range;
    int32_t code = 0;
    // The file's generation the input was made from.
    uint64_t generation = 0;
    QelSmartPtr<Seq::TextImpoverishmentSeqInput> filtered_input;
    QelSmartPtr<Seq::TextSeqInput> prepared_input;
    QelSmartPtr<SPreparationTask> task;
  };

  // A file's reading states for the preparation of its text: one parsing
  // information record per association met, keyed by the association's key
  // (owned, with their reparse-points handlers); and, in the preparation
  // provider's records, the inputs prepared for its ranges.
  struct SFileTextPreparationInformation {
    SFileTextPreparationInformation() = default;
    SFileTextPreparationInformation(const SFileTextPreparationInformation&) = delete;
    SFileTextPreparationInformation& operator=(const SFileTextPreparationInformation&) = delete;
    ~SFileTextPreparationInformation();
    CQELDictionary<uint64_t, SAssociationParsingInformation*, SKeyHalvesHash> parsing_information{31};
    std::vector<SPreparedInput> prepared;
  };

  // The coordinate the inserted units of an edit went before, named by its
  // object's key and end (looked up when a result is brought up to date:
  // an object removed since then leaves no dangling pointer, only no
  // anchor).
  struct SAnchor {
    uint64_t key = ~uint64_t(0);
    bool is_end = false;
    bool is_set() const { return key != ~uint64_t(0); }
  };

  // One edit applied to a file: the triple a splice receives and its anchor.
  struct SAction {
    uint64_t position = 0;
    uint64_t removed = 0;
    uint64_t inserted = 0;
    SAnchor anchor;
  };

  // The edits of a file recorded while the log is in use, and one edit
  // equivalent to all of them.
  struct SEditLog {
    // One edit equal to A then B (B's positions read after A): from the
    // smaller position, covering both; an empty one gives the other.
    static SAction compose(const SAction& a, const SAction& b);
    // Appends the action and composes it into the combined edit.
    void record(const SAction& action);

    std::vector<SAction> actions;
    SAction combined;
    bool in_use = false;
  };

  // One entry of the batch of changes reported to a couple's difference
  // listeners: the association, the couple word and the changed range.
  struct SNewDifferencesEvent {
    const SAnnotatedTextAssociation* association = nullptr;
    uint32_t couple = ~0u;
    // The changed range on the couple's first file, then on its second.
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t second_start = 0;
    uint64_t second_end = 0;
  };

  // What a change of the couples keeps for undoing it: a list, empty when
  // made, held by count (std::shared_ptr) while the change runs and handed
  // down to the couple removals.
  struct RestoreInformation {
    std::vector<SCouple> removed_couples;
  };

  // The couples' association lists of one association for a group of
  // files: its range on each file, and per couple of the group an
  // association list over the association's change list for the couple,
  // with the couple's index among the controller's couples (-1, and the
  // empty list, when the pair is not one).
  struct SCouplesAssociationsLists {
    SCouplesAssociationsLists() = default;
    SCouplesAssociationsLists(const SCouplesAssociationsLists&) = delete;
    SCouplesAssociationsLists& operator=(const SCouplesAssociationsLists&) = delete;
    ~SCouplesAssociationsLists();
    void clear();

    std::vector<SPositionRange> side_ranges;
    std::vector<int32_t> couple_indexes;
    std::vector<std::unique_ptr<Seq::SingleChangeList>> singles;
    std::vector<Seq::AssociationListOverChangeList*> lists;
    // The lists in the couples' order.
    std::vector<const Seq::IAssociationListConst*> pointers;
  };

  struct SFileInformation {
    static constexpr int64_t kEndMarkerPosition = 0x3FFFFFFFFFFFFFFF;

    SFileInformation() = default;
    SFileInformation(const SFileInformation&) = delete;
    SFileInformation& operator=(const SFileInformation&) = delete;

    QelTextEnumerator::Ptr text_source;
    bool in_place = false;
    // Declared after the end marker's segmentation: the marker leaves it
    // first.
    SPositionedTextItem::Segmentation segmentation{0};
    SPositionedTextItem::Coordinate end_marker{kEndMarkerPosition};
    int64_t edit_balance = 0;
    // One more on every splice (an in-place overwrite too): what was read
    // from the text at another generation is not used again.
    uint64_t generation = 0;
    // The comparisons running on the file: each one counts on both files of
    // its couple. While any runs, the file's edits are logged.
    uint32_t running_comparisons = 0;
    // Also the home of the file's reparse-points handlers.
    SFileTextPreparationInformation preparation;
    SEditLog pending_edits;

    // Walks the coordinates in order: positions that decrease are logged
    // (debug level, with a dump), never thrown; with `dump` one line per
    // coordinate is written there instead (its nesting, kind and key, and
    // the marks of a wrong container or of decreasing positions).
    void check(int32_t file, const DiffController& controller, std::string* dump) const;
  };

  // The document's answer for one algorithm code.
  struct SIdentifiedDiffAlgorithm {
    int32_t code = 0;
    Seq::DiffAlgorithmPtr algorithm;
    Seq::InputPtr input;
    Seq::MatchSpacePtr match_space;
  };

  // Walks the couples: with file -1 every used slot, else every couple that
  // contains the file.
  class SCoupleCursor {
   public:
    SCoupleCursor(const std::vector<SFilesPair>& couples, int32_t file) : couples_(&couples), file_(file) {}
    // The next couple's index; false after the last.
    bool next(uint32_t& couple);

   private:
    const std::vector<SFilesPair>* couples_;
    uint32_t position_ = 0;
    int32_t file_;
  };

  using CoordinateSet = std::unordered_set<SPositionedTextItem::Coordinate*>;

  // An edit of a file: position, removed length, inserted length.
  struct SEdit {
    int64_t position = 0;
    int64_t removed = 0;
    int64_t inserted = 0;
  };

  // Receives the changes of a couple's differences.
  class DiffEvents {
   public:
    virtual void on_new_differences(const SNewDifferencesEvent& event) = 0;

   protected:
    ~DiffEvents() = default;
  };

  // Receives what happens to the controller's objects.
  class ObjectsEvents {
   public:
    virtual void side_set(int32_t file, const SAnnotatedTextAssociation& association) = 0;
    // added: 1 when registered, 0 when removed.
    virtual void object_added_or_removed(const SPositionedTextItem& object, int32_t added) = 0;
    // placement: 1 the side ends before the edit's insertion point, 0 it
    // spans it, -1 it starts at or after it.
    virtual void side_changed(int32_t file, const SAnnotatedTextAssociation& association, const SEdit& edit,
                              int32_t placement, const SPositionRange& range) = 0;

   protected:
    ~ObjectsEvents() = default;
  };

  // Bits of a reported record's couple word (the couple in bits 0-15).
  static constexpr uint32_t kLastOfAssociation = 1u << 16;
  static constexpr uint32_t kLastOfAssociationAndCouple = 1u << 17;
  static constexpr uint32_t kLastOfBatch = 1u << 18;

  // The steps of set_up_providers, in the order their members are made.
  enum class SetUpStep { pool, provider_task, end_signaler, preparation_provider, providers_added };
  // Told after each step; what it throws fails the construction (a test's
  // way to fail the making part way).
  using SetUpProbe = std::function<void(SetUpStep)>;

  // Builds the members, runs init, then set_up_providers. On a failure part
  // way (with `probe`, each step is reported to it), what was built is let
  // go in reverse order and the failure goes on to the caller.
  DiffController();
  explicit DiffController(const SetUpProbe& probe);
  DiffController(const DiffController&) = delete;
  DiffController& operator=(const DiffController&) = delete;
  // Stops and waits for every task first.
  ~DiffController() override;

  // --- lifecycle and scheduling (dyn_scheduling.cpp) ---
  // The provider task on the controller's pool (at most as many tasks in
  // flight as the machine has processors), the end signaler and the
  // preparation provider; the associations and the owner are forgotten.
  void set_up_providers(const SetUpProbe& probe = SetUpProbe());
  // The previous state; switching on schedules, off stops every task.
  bool set_comparison_enabled(bool enabled);
  bool disable_comparison() { return set_comparison_enabled(false); }
  // Integrates results and schedules until nothing is pending (or once with
  // `step`); pending: a demand is queued or a comparison runs.
  void run(bool step, bool& pending, QelRunnableBreaker* breaker) override;
  // No couple has an active demand.
  bool is_idle() const;
  // Stops the file's tasks, then drops what was prepared for it.
  void forget_file_preparation(int32_t file);
  // Stops the comparisons and preparations of the file (every file with -1)
  // and returns once every stopped task has ended.
  void stop_tasks(int32_t file);
  // Stops the running comparisons it picks and waits for their tasks.
  void stop_providers(const std::function<bool(const ComparisonTasksProvider&)>& which);
  // The run loop's parts.
  bool wait_for_progress(QelRunnableBreaker* breaker);
  void reap_finished_providers();
  void schedule_comparisons();
  // The next range of the demand that needs a comparison; `reached` the
  // coordinate the search got to.
  bool find_next_range(SAnnotatedDemandForDifferences& demand, SComparisonRange& range,
                       SPositionedTextItem::Coordinate*& reached);
  void build_side_inputs(const SComparisonRange& range, SSideInput sides[2]);
  void integrate_results();

  // The couples among the start file and the given files reachable from the
  // start file, breadth first, each once (keyed first XOR second << 16), in
  // couple order at each file; couples with a master never appear.
  void order_couples(uint32_t reference_file, const IArrayConst<uint32_t>& files,
                     CombStorageS<SCouple>& out) override;

  // --- the object registry (dyn_registry.cpp) ---
  // Files: the arrays grow to the file (every association's sides, the
  // preparation records), and the file's text source is replaced. Another
  // source in place of one stops the file's tasks, forgets what was
  // prepared from the old text and compares the file's couples again.
  void set_file_source(uint32_t file, const QelTextEnumerator::Ptr& source);
  QelTextEnumerator::Ptr get_text_source(int32_t file) const;
  // Reuses the pair's couple, else takes a slot (both files registered,
  // else QEL_ERR_INCONSISTENT), a master entry with `with_master`, and makes
  // its whole-couple demand (priority -1000 over the first file's 0 to its
  // length + 1); the listener, when given, joins the couple.
  uint32_t add_couple(const SCouple& couple, bool with_master, DiffEvents* listener = nullptr);
  // The whole-couple demand and every demand go; with keep the couple is
  // only marked for removal, else its listeners, links and slot go and
  // every association drops its differences for it.
  // The removal joins `restore` when given.
  void remove_couple(const SCouple& couple, bool keep, RestoreInformation* restore = nullptr);
  void remove_marked_couples();
  void add_object_listener(ObjectsEvents* listener);
  void remove_object_listener(ObjectsEvents* listener);
  void add_difference_listener(const SCouple& couple, DiffEvents* listener);
  void remove_difference_listener(const SCouple& couple, DiffEvents* listener);
  void remove_difference_listener_everywhere(DiffEvents* listener);
  // The association's key (a new one for kNoKey): created, or its
  // attributes copied in; a change of what is compared asks for the
  // association's comparison again on its couples.
  uint64_t register_association(const STextAssociation& association);
  // A demand of the couple on its file's [0, length + 1]; an existing demand
  // of the same couple, file and range takes the other attributes.
  uint64_t set_demand(uint32_t couple, const SDemandForDifferences& demand,
                      SAnnotatedDemandForDifferences** out = nullptr);
  // Removes the object of the key (with a file: only an association's side
  // there); QEL_ERR_INCONSISTENT "objects with key $0 does not exist".
  void remove_object(uint64_t key, int32_t file);
  // Null for an unknown key; with a file, null unless the object has an
  // applicable side there.
  SPositionedTextItem* find_object(uint64_t key, int32_t file) const;
  // Places the side of the association of its key (created when missing)
  // on the file: inside the innermost applicable side that holds its range
  // (searched back from its end), inapplicable when none does (crossing
  // another side) or when it is disabled. `before`, when given, names the
  // markers before which its start and end go (out of order:
  // QEL_ERR_INCONSISTENT "before out of order in set_association_side"). A
  // range beyond the file: "link.associated set out of range in set_link".
  // A side moved on the file keeps the couples' changes inside both its old
  // and new range and details again the stretches its limits moved over;
  // a new side, or one whose changes cannot stay, is compared whole. So on
  // every couple of the file, one with a master too (the merge reads its
  // own changes to know where its files agree).
  uint64_t set_association_side(uint32_t file, const STextAssociationSide& side,
                                const SPositionedTextItem::Coordinate* const* before = nullptr);
  // Whether a comes before b in the file's order of objects: by position,
  // then, at one position, by their order in the file's segmentation (two
  // coordinates not both registered there are not ordered).
  bool precedes_in_file(int32_t file, const SPositionedTextItem::Coordinate& a,
                        const SPositionedTextItem::Coordinate& b) const;
  // The innermost applicable side on the file holding the range, null when
  // the range would cross one.
  SAnnotatedTextAssociationSide* find_container(int32_t file, const SPositionRange& range,
                                                const SAnnotatedTextAssociationSide* except) const;
  // The association of the side holding the range on the file by the
  // placement rule (the built-in one at least), null when a side there could
  // not be placed; `next`, when given, the first association nested directly
  // in it whose side starts at or after the range's start.
  SAnnotatedTextAssociation* find_association_at(int32_t file, const SPositionRange& range,
                                                 SAnnotatedTextAssociation** next = nullptr) const;
  // The end marker of the key's applicable side on the file, where an object
  // placed inside it ends up (QEL_ERR_INCONSISTENT "bad key or file in
  // get_marker_for_set_inside").
  SPositionedTextItem::Coordinate* get_marker_for_set_inside(int32_t file, uint64_t key) const;
  // The coordinate just after (or before) the key's object on the file and
  // the object that contains it, which `inside`, when given, must be
  // (QEL_ERR_INCONSISTENT "item does not exist", "'after/before' and
  // 'inside' are not coherent").
  SPositionedTextItem::Coordinate* resolve_placement(int32_t file, bool after, uint64_t key,
                                                     const SPositionedTextItem*& inside) const;
  // Takes an applicable link out of its couple's list (and of the other
  // couple's, when given); the index it had.
  uint32_t note_inapplicable_link(SAnnotatedSynchronizationLink& link, int32_t other_couple);
  // On a couple with a master: the changes (inside the association's ranges
  // on the couple's two files) replace its dependent excerpt's there, and
  // become the couple's differences; `changed` the span of the changes that
  // differ, empty when nothing did. A given change in the zone of an old one
  // keeps the old one; a given difference over which the couple's own
  // changes are all matched (or none) is imposed matched; while the couple
  // still waits for its whole comparison, a difference with both sides is
  // imposed to compare (bit 8). The replaced runs leave the whole
  // comparison and are detailed where a change asks for it. Comparisons of the association's first own run
  // on the couple are stopped and its demands there activated. Without a
  // master: QEL_ERR_INCONSISTENT "pair without master in
  // impose_differentiation_master"; changes out of the ranges, or ranges
  // that cut a change: QEL_ERR_INCONSISTENT.
  void impose_differentiation_master(SAnnotatedTextAssociation& association, uint32_t couple,
                                     const SPositionRange ranges[2], const std::vector<Seq::SChange>& changes,
                                     Seq::SRange2& changed);
  // The association's change list for the couple: its built-in excerpt
  // (the empty list when it has none), unless it is applicable on the
  // couple's second file only: then one change over its ranges on both
  // files, matched (bit 0) when the association is ignored, written to
  // `single`.
  const Seq::IChangeListConst& couple_change_list(const SAnnotatedTextAssociation& association, uint32_t couple,
                                                  Seq::SingleChangeList& single) const;
  // Whether a status run of the association's built-in excerpt for the
  // couple still waits for (or is in) a whole comparison: its changes do
  // not tell yet where the files agree. Never for an association kept out
  // of the comparison work (flags bit 0 or ignored).
  bool awaits_whole_comparison(const SAnnotatedTextAssociation& association, uint32_t couple) const;
  // For the files (their ranges go to side_ranges) and the couples of
  // files, each couple's association list over its change list within the
  // association's ranges on its two files.
  void get_couples_associations_lists(const SAnnotatedTextAssociation& association, const int32_t* files,
                                      uint32_t file_count, const SCouple* couples, uint32_t couple_count,
                                      SCouplesAssociationsLists& out) const;
  // The running comparisons' items done and items to do, summed.
  void running_progress(uint64_t& done, uint64_t& total) const;
  // Sends the records to their couples' listeners with the batch bits set.
  void report_batch(std::vector<SNewDifferencesEvent>& records);

  // --- edits of the files (dyn_edits.cpp) ---
  // Splices of the file keep the coordinates in place where the lengths
  // agree (overwrites of a binary editor).
  void set_in_place_mode(int32_t file, bool in_place);
  // The file's text was edited: every position, object and comparison state
  // of the file follows. In place, both lengths non-zero: an overwrite of
  // the shorter length, then the rest. The edit is checked whole first
  // (QEL_ERR_INCONSISTENT "trying to splice after end of file" beyond the
  // built-in side's end, "trying to splice before begin of file" below 0,
  // no text for negative lengths or an unknown file): a bad edit changes
  // nothing.
  void splice_edit(int32_t file, const SEdit& edit);
  // The coordinate an anchor names on the file: the begin or end of the
  // association's side or of the demand under its key; null when the object
  // or its side is gone.
  const SPositionedTextItem::Coordinate* resolve_anchor(int32_t file, const SAnchor& anchor) const;
  // Whether coordinate a comes before b in the file's order (by position
  // where either is not among the file's coordinates).
  bool comes_before(int32_t file, const SPositionedTextItem::Coordinate& a,
                    const SPositionedTextItem::Coordinate& b) const;
  // Runs the file's check; the built-in association (QEL_ERR_INCONSISTENT
  // for an unknown file).
  const SPositionedTextItem* check_file(int32_t file, std::string* dump) const;

  // --- result application (dyn_scheduling.cpp) ---
  struct SResult;
  bool take_results(std::vector<SResult>& results);
  // Brings the result up to date with the couple's edit logs (every
  // recorded edit replayed on it); whether it is applied.
  bool apply_result(SResult& result);
  // Replays one recorded edit of the couple's side on a result's changes
  // and batch range; whether it met the batch or its changes.
  bool apply_edit(int side, const SAction& action, SResult& result, Seq::TChangeList& changes);
  // Takes the provider out of the running list; its range leaves
  // comparison.
  void remove_provider(size_t index);
  // A run whose comparison ended (or whose result was applied) with
  // details asked for while it was compared: its demands look for it
  // again, since those activated meanwhile passed it over.
  void ask_again_for_work_left(const SComparisonRange& range);
  // The edit log of every file on which no comparison runs any more is
  // emptied and leaves use.
  void release_edit_logs();
  // On a couple with a master: the changes of the association's dependent
  // excerpt for the master relation inside its range on the couple no
  // longer ask for details, and the runs there need no more work.
  void update_master_excerpt(SAnnotatedTextAssociation& association, uint32_t couple, const Seq::SRange2& batch);
  const std::vector<QelRefPtr<ComparisonTasksProvider>>& running_providers() const { return running_; }
  PreparationTasksProvider& preparation_provider() const { return *preparation_; }
  QelRunnableProviderTask& provider_task() const { return *provider_task_; }
  int32_t running_priority() const { return running_priority_; }
  // The association whose key it is, null when none.
  SAnnotatedTextAssociation* association_of_key(uint64_t key) const;

  // Every setting to its default and a new coordinate space; files, couples
  // and objects are not touched.
  void init();
  // Keys from 1 upwards; 0 is the built-in association's.
  uint64_t new_object_key() { return ++object_key_counter_; }
  // A file's reparse step: its length over the divisor, at least the minimum.
  uint64_t reparse_step(uint64_t file_length) const;
  // The handler of an association's saved reading states on a file, made
  // (with the file's step, from its text source's length, 0 without one)
  // and registered on first need; the caller includes dyn_reparse_points.h.
  ReparsePointsHandlerRef reparse_points_handler(uint32_t file, SFileTextPreparationInformation& preparation,
                                                 uint64_t key) const;

  // Files. add_file grows the array to the file, binds the segmentation's
  // comparator to the file and registers its end marker (once).
  SFileInformation& add_file(uint32_t file);
  uint32_t file_count() const { return uint32_t(files_.size()); }
  uint64_t file_generation(int32_t file_number) const {
    const SFileInformation* info = file(file_number);
    return info ? info->generation : 0;
  }
  SFileInformation* file(int32_t file) const {
    return file >= 0 && size_t(file) < files_.size() ? files_[size_t(file)].get() : nullptr;
  }

  // Couples. add_couple_slot takes the first free slot (or appends one) and
  // enters the pair in the dictionary; release_couple_slot frees it and
  // drops the free slots at the end of the array.
  uint32_t add_couple_slot(const SCouple& couple);
  void release_couple_slot(uint32_t index);
  // The couple's index, -1 when the pair is not a couple.
  int32_t find_couple(const SCouple& couple) const;
  std::vector<SFilesPair>& couples() { return couples_; }
  const std::vector<SFilesPair>& couples() const { return couples_; }
  SCoupleCursor couple_cursor(int32_t file) const { return SCoupleCursor(couples_, file); }
  const CQELDictionary<SCouple, uint32_t, SCoupleHash>& couple_dictionary() const { return couple_dictionary_; }

  // Master relations: the couple takes the first entry that holds its index
  // or -1, else a new one at the end; the array never shrinks.
  uint32_t take_master_entry(uint32_t couple);
  void release_master_entry(uint32_t couple);
  const std::vector<int32_t>& master_relations() const { return master_relations_; }

  // Sets the record of an object's coordinate on a file (for a link, the
  // side the file names: the couple's first file gives side 0); when the
  // object has an opposite end, that end joins `revisit`. Nothing happens
  // when the record already has the value. Another kind of object:
  // QEL_ERR_INCONSISTENT "unexpected type of object".
  void set_annotation(SPositionedTextItem& item, uintptr_t tag, int32_t file, SPositionAnnotation* record,
                      CoordinateSet& revisit);

  // Algorithms (dyn_algorithms.h): the owner's answers, not owned; setting
  // them drops every cached answer. request_algorithm gives the code's
  // cached entry, asking the owner on first need (an empty algorithm or
  // match space: QEL_ERR_INCONSISTENT "neither algorithm nor match space can
  // be empty in return of get_differentiation_algorithm", the entry left
  // empty and asked again next time). A chain is the code's entry, then
  // those of its detailing codes. Without an owner a request raises
  // QEL_ERR_INCONSISTENT "no algorithms controller".
  void set_algorithms_controller(AlgorithmsController* controller);
  AlgorithmsController* algorithms_controller() const { return algorithms_controller_; }
  const SIdentifiedDiffAlgorithm& request_algorithm(int32_t code);
  void build_algorithm_chain(int32_t code, bool with_detailing, std::vector<SIdentifiedDiffAlgorithm>& chain);
  // Drops the cached answers of the changed codes (all of them with `all`).
  void invalidate_algorithm_cache(const SChangedAlgorithms& changed);
  // Drops the cached answers, then invalidates on every couple each user
  // association whose category changed (every one with `all`) or that the
  // owner says the change touches on one of its files.
  void invalidate_algorithms(const SChangedAlgorithms& changed);
  void invalidate_all_algorithms();
  // On every couple without a master on whose files the association has a
  // side: each status run of its built-in excerpt for the couple asks for a
  // whole comparison, and the couple's demands that meet the association's
  // ranges are activated. With a file, only on the couples that contain it.
  void invalidate_association(SAnnotatedTextAssociation& association, int32_t file = -1);

  // Completes a side record for the file: its filtered text input over the
  // file's text source and impoverishments when missing; when it has no
  // prepared input, the owner's input of the side's code (a filtered input
  // passing the text through when the owner gives none) over the filtered
  // text, the side's own ranges and the association's reparse-points
  // handler, and needs_preparation set. Its result is needs_preparation.
  bool complete_side_input(int32_t file, SSideInput& side);

  // The user associations, in list order (owned).
  std::vector<std::unique_ptr<SAnnotatedTextAssociation>>& associations() { return associations_; }

  // Demands. A demand is active exactly while it is in the queue (priority
  // descending, then couple word, then address). Activating moves an
  // inactive one to the couple's active list and the queue; either way its
  // progress marker goes back to its begin.
  struct SDemandOrder {
    bool operator()(const SAnnotatedDemandForDifferences* a, const SAnnotatedDemandForDifferences* b) const;
  };
  using DemandQueue = std::set<SAnnotatedDemandForDifferences*, SDemandOrder>;
  void activate_demand(SAnnotatedDemandForDifferences& demand);
  void deactivate_demand(SAnnotatedDemandForDifferences& demand);
  // A demand meets a range when they overlap or it holds the range (an empty
  // range at one of its ends included). A range of a file meets a demand on
  // the couple's other file as it lies there, mapped through the couple's
  // differences of the built-in association.
  void activate_demands_in_file_range(int32_t file, const SPositionRange& range) override;
  void activate_demands_in_couple_range(uint32_t couple, const SPositionRange ranges[2]) override;
  const DemandQueue& demand_queue() const { return demand_queue_; }
  // Adds a demand of the couple to its inactive list (its couple word set):
  // the registry's way in, activation follows.
  SAnnotatedDemandForDifferences& add_demand(uint32_t couple, std::unique_ptr<SAnnotatedDemandForDifferences> demand);
  // The cache, and a lookup in a provider's chain (QEL_ERR_INCONSISTENT
  // "using un-cached algorithms code $0" when absent).
  CQELDictionary<int32_t, SIdentifiedDiffAlgorithm>& algorithm_cache() { return algorithm_cache_; }
  static const SIdentifiedDiffAlgorithm& find_in_chain(const std::vector<SIdentifiedDiffAlgorithm>& chain,
                                                       int32_t code);

  // The failures of background work, in the order they came: recorded from
  // pool threads under the controller's critical section.
  struct SRecordedError {
    int32_t code = 0;
    QelDescStr text;
  };
  void record_error(int32_t code, const QelDescStr& text);
  std::vector<SRecordedError> recorded_errors() const;
  void clear_recorded_errors();

  // Settings (init's defaults).
  bool comparison_enabled() const { return comparison_enabled_; }
  uint64_t object_key_counter() const { return object_key_counter_; }
  uint64_t built_in_association_key() const { return built_in_association_key_; }
  uint64_t reparse_step_divisor() const { return reparse_step_divisor_; }
  uint64_t minimum_reparse_step() const { return minimum_reparse_step_; }
  bool automatic_demands_off() const { return automatic_demands_off_; }
  uint64_t intermediate_results_delay() const { return intermediate_results_delay_; }
  // How long a running comparison goes before what it settled so far is
  // taken and applied (milliseconds; init's default: never).
  void set_intermediate_results_delay(uint64_t ms) { intermediate_results_delay_ = ms; }
  bool relaxed_side_placement() const { return relaxed_side_placement_; }
  int32_t worker_threads() const { return worker_threads_; }
  Seq::ShiftedCoordinateSpace* coordinate_space() const { return coordinate_space_.get(); }

 private:
  bool comparison_enabled_ = false;
  uint64_t object_key_counter_ = 0;
  uint64_t built_in_association_key_ = 0;
  uint64_t reparse_step_divisor_ = 10;
  uint64_t minimum_reparse_step_ = 0x4000;
  bool automatic_demands_off_ = false;
  uint64_t intermediate_results_delay_ = 0x3FFFFFFFFFFFFFFF;
  bool relaxed_side_placement_ = false;
  int32_t worker_threads_ = 2;
  QelSmartPtr<Seq::ShiftedCoordinateSpace> coordinate_space_;

  std::vector<std::unique_ptr<SFileInformation>> files_;
  std::vector<SFilesPair> couples_;
  CQELDictionary<SCouple, uint32_t, SCoupleHash> couple_dictionary_{31};
  std::vector<int32_t> master_relations_;
  CQELDictionary<int32_t, SIdentifiedDiffAlgorithm> algorithm_cache_{31};
  AlgorithmsController* algorithms_controller_ = nullptr;
  mutable QelCriticalSection errors_lock_;
  std::vector<SRecordedError> errors_;
  std::vector<std::unique_ptr<SAnnotatedTextAssociation>> associations_;
  CQELDictionary<uint64_t, SPositionedTextItem*, SKeyHalvesHash> objects_{31};
  std::vector<ObjectsEvents*> object_listeners_;
  DemandQueue demand_queue_;
  std::vector<QelRefPtr<ComparisonTasksProvider>> running_;
  int32_t running_priority_ = -1000;
  QelRefPtr<QelSemaphoreRunnableEndSignaler> end_signaler_;
  QelRefPtr<PreparationTasksProvider> preparation_;
  QelSmartPtr<QelRunnableProviderTask> provider_task_;
  QelSmartPtr<QelThreadPool> pool_;

  // The couple's built-in excerpt of the association, made when missing.
  SBuiltInDiffExcerpt& built_in_excerpt(SAnnotatedTextAssociation& association, uint32_t couple);
  // The association's dependent excerpt for the master relation, made when
  // missing.
  SDependentDiffExcerpt& dependent_excerpt(SAnnotatedTextAssociation& association, uint32_t master);
  // The status runs a range was taken from: the dependent excerpt's with
  // its dependent flag, else the built-in one's.
  SDiffRangeStatuses& range_statuses(const SComparisonRange& range);
  // One more (or one fewer) running comparison on both files of the couple;
  // a file's first one puts its edit log in use.
  void count_running_comparison(uint32_t couple, bool started);
  void check_edit(int32_t file, const SEdit& edit) const;
  // One splice of the file (no in-place split): the change lists of its
  // associations, the listeners, the coordinates, the edit log.
  void splice_file(int32_t file, const SEdit& edit);
  // Stops and waits for every task, then lets the pool, the providers and
  // the records go, in the reverse order of their making (the destructor,
  // and a constructor that failed part way).
  void tear_down();
  // Applies one applied result to the couple: the changes over its batch
  // range replace the excerpt's; its run leaves the whole-comparison state.
  void update_couple(SResult& result);
  // A dependent run's result whose batch cuts changes of the couple's own
  // list that the master's changes no longer have (left there by a result
  // brought up to date with edits the merge has since re-imposed): when the
  // master's changes still hold the batch as a change to detail, the own
  // list is made to follow them over the batch widened to the changes it
  // cuts (the result inside the batch, the master's changes around it);
  // whether it was.
  bool realign_dependent_result(SResult& result, SBuiltInDiffExcerpt& excerpt, SDiffRangeStatus& run);
};

}  // namespace Qel::Differentiation::DynamicText
