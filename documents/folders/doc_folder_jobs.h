#pragma once
// What walks and writes the items of a folder document: the item
// iterators (document order, marked items), the job plan with its work
// statistics, the job engine that keeps a few items in flight in slots,
// and the undoable resolution command with its saved states.
//
// Iterators walk the shown tree (the document's object management), so a
// walk lists folders that were not listed yet and waits for them (listing
// mode 2). They are counted (0 at first) and held through QelSmartPtr.
//
// GUI thread only; only the counts are atomic.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "documents/doc_command_processor.h"
#include "documents/doc_document_type.h"
#include "documents/doc_write_policy.h"
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_tree_walk.h"
#include "foundation/concurrency/qel_continuation.h"
#include "foundation/core/qel_ref_count.h"

class QxBivaneFoldersDocument::ItemIterator : public Qel::RefCounted<QxBivaneFoldersDocument::ItemIterator> {
 public:
  using Position = QxObjectTreeIterator;
  // Whether a walk may go down into the item at the position.
  using DescentTest = bool (*)(const Position& position, void* object);
  // What visit calls.
  using VisitCallback = bool (*)(const Position& position, void* data);

  ItemIterator() = default;
  // The callbacks and the user data; the count starts at 0.
  ItemIterator(const ItemIterator& other)
      : Qel::RefCounted<ItemIterator>(other),
        m_visit(other.m_visit),
        m_descent(other.m_descent),
        m_descent_object(other.m_descent_object),
        m_user_data(other.m_user_data) {}
  ItemIterator& operator=(const ItemIterator&) = delete;
  virtual ~ItemIterator() = default;

  void add_reference() const { ref_add(); }
  // Deletes the iterator at zero: true then.
  bool release() const { return ref_release(); }

  virtual QelSmartPtr<ItemIterator> clone() const = 0;
  virtual bool is_done() const = 0;
  virtual Position get_position() const = 0;
  // The next item into out (the end position once the walk is over): 0,
  // 1004 when the interface says stop before the step, or a listing's
  // code.
  [[nodiscard]] virtual int32_t next(VqUserInterface* ui, Position& out) = 0;
  // The visit callback's answer; false without one.
  bool visit(const Position& position) { return m_visit && m_visit(position, m_user_data); }
  // QelError 1091 "setting scope on this kind of iterator is not
  // supported" here.
  virtual void set_scope(const Position& start, bool yield_start, const Position& stop);
  virtual void set_descent_test(DescentTest test, void* object) {
    m_descent = test;
    m_descent_object = object;
  }
  DescentTest descent_test() const { return m_descent; }
  void* descent_object() const { return m_descent_object; }
  bool allows_descent(const Position& position) const { return !m_descent || m_descent(position, m_descent_object); }
  void set_visit(VisitCallback callback, void* data) {
    m_visit = callback;
    m_user_data = data;
  }

 private:
  VisitCallback m_visit = nullptr;
  DescentTest m_descent = nullptr;
  void* m_descent_object = nullptr;
  void* m_user_data = nullptr;
};

// Document order within a scope: pre-order (an item before its children)
// or post-order, from a start (the end position: the root) inside the
// bound's subtree (none: the whole tree), up to a stop.
class QxBivaneFoldersDocument::DocIterator final : public ItemIterator {
 public:
  DocIterator(QxBivaneFoldersDocument* document, bool pre_order, bool yield_start, const Position& start,
              const Position& bound, DescentTest descent, void* descent_object, const Position& stop = Position());
  DocIterator(const DocIterator& other) = default;

  QelSmartPtr<ItemIterator> clone() const override;
  bool is_done() const override { return m_started && (!m_walk || m_walk->at_end()); }
  Position get_position() const override { return m_walk ? m_walk->current() : Position(); }
  [[nodiscard]] int32_t next(VqUserInterface* ui, Position& out) override;
  void set_scope(const Position& start, bool yield_start, const Position& stop) override;
  void set_descent_test(DescentTest test, void* object) override;

 private:
  static bool filter(const QxObjectTreeCursor::Iterator& item, void* self);
  QxBivaneFoldersDocument* m_document;
  bool m_pre_order;
  Position m_bound;
  std::optional<QxObjectTreeCursor> m_walk;
  bool m_started = false;
};

// Walks one entry after another (a marked or a selected item), each through
// a document-order walk of its own.
class QxFolderEntriesIterator : public QxBivaneFoldersDocument::ItemIterator {
 public:
  bool is_done() const override { return m_done; }
  Position get_position() const override { return m_walk ? m_walk->get_position() : Position(); }
  [[nodiscard]] int32_t next(VqUserInterface* ui, Position& out) override;

 protected:
  QxFolderEntriesIterator(QxBivaneFoldersDocument* document, bool descend) : m_document(document), m_descend(descend) {}
  QxFolderEntriesIterator(const QxFolderEntriesIterator& other);
  // The walk of the next entry into walk (left empty: none is left); a
  // code of 1000 or more ends the walk.
  [[nodiscard]] virtual int32_t next_entry(VqUserInterface* ui, QelSmartPtr<ItemIterator>& walk) = 0;

  QxBivaneFoldersDocument* m_document;
  bool m_descend;
  QelSmartPtr<ItemIterator> m_walk;
  bool m_done = false;
};

// The marked items (each with its subtree when descend is set and the
// descent test allows it), in pre-order; a marked item that the hiding
// rules hide is passed over.
class QxBivaneFoldersDocument::MarkerIterator final : public QxFolderEntriesIterator {
 public:
  MarkerIterator(QxBivaneFoldersDocument* document, bool descend, DescentTest descent, void* descent_object);
  MarkerIterator(const MarkerIterator& other) = default;

  QelSmartPtr<ItemIterator> clone() const override;
  void set_descent_test(DescentTest test, void* object) override;

 private:
  [[nodiscard]] int32_t next_entry(VqUserInterface* ui, QelSmartPtr<ItemIterator>& walk) override;
  // The marked items still to walk, found when the walk starts.
  std::vector<QxObjectPtr> m_marked;
  bool m_collected = false;
  size_t m_next = 0;
};

// The items the user selected in the view: each entry an item's position
// and whether its whole subtree is meant. While it lives the view's
// management keeps every item (its removals deferred), so the positions
// stay valid.
class QxBivaneFoldersDocument::VisualSelection : public Qel::RefCounted<QxBivaneFoldersDocument::VisualSelection> {
 public:
  struct Entry {
    QxObjectTreeIterator position;
    bool include_children = false;
  };
  explicit VisualSelection(QxBivaneFoldersDocument* document);
  VisualSelection(const VisualSelection&) = delete;
  VisualSelection& operator=(const VisualSelection&) = delete;
  virtual ~VisualSelection();
  void add_reference() const { ref_add(); }
  bool release() const { return ref_release(); }

  std::vector<Entry> entries;

 private:
  QxBivaneFoldersDocument* m_document;
};

// The selected items in the view's order (from the last to the first when
// post-order), each with its subtree when it includes its children and
// descend is set.
class QxBivaneFoldersDocument::SelectionIterator final : public QxFolderEntriesIterator {
 public:
  SelectionIterator(QxBivaneFoldersDocument* document, bool pre_order, const QelSmartPtr<VisualSelection>& selection,
                    bool descend, DescentTest descent, void* descent_object);
  SelectionIterator(const SelectionIterator& other) = default;

  QelSmartPtr<ItemIterator> clone() const override;
  void set_descent_test(DescentTest test, void* object) override;

 private:
  [[nodiscard]] int32_t next_entry(VqUserInterface* ui, QelSmartPtr<ItemIterator>& walk) override;
  bool m_pre_order;
  QelSmartPtr<VisualSelection> m_selection;
  // The next entry to walk (counted from the far end when post-order).
  size_t m_next = 0;
  bool m_current_descends = false;
};

// Level by level over a prototype: the items directly below the
// prototype's start, then theirs, each level whole before the next; the
// prototype's descent test says which items are entered.
class QxBivaneFoldersDocument::BreadthFirstIterator final : public ItemIterator {
 public:
  explicit BreadthFirstIterator(QxBivaneFoldersDocument* document, const QelSmartPtr<ItemIterator>& prototype);
  BreadthFirstIterator(const BreadthFirstIterator& other);

  QelSmartPtr<ItemIterator> clone() const override;
  bool is_done() const override { return m_done; }
  Position get_position() const override { return m_position; }
  [[nodiscard]] int32_t next(VqUserInterface* ui, Position& out) override;
  void set_descent_test(DescentTest test, void* object) override { m_prototype->set_descent_test(test, object); }

 private:
  QxBivaneFoldersDocument* m_document;
  QelSmartPtr<ItemIterator> m_prototype;
  std::vector<Position> m_current;
  std::vector<Position> m_next_level;
  size_t m_index = 0;
  std::vector<Position> m_children;
  size_t m_child = 0;
  bool m_started = false;
  bool m_done = false;
  Position m_position;
};

// A job's description: its phases, its title and what it counts.
struct QxBivaneFoldersDocument::SJobPlan {
  // 0 nothing per item; 1 evaluate hiding; 2 compare and count; 3 compare
  // or schedule; 4 write. Not 0: the listing phase runs first.
  int32_t mode = 2;
  QelDescStr title;
  // 1 while the estimate phase runs (steps only count then).
  bool estimating = true;
  bool estimate_phase = true;
  bool run_phase = false;
  // What the job's item documents are asked to be ({1, 9, true}: an item
  // comparison; a report adds {2, sub-report format, true}); a document
  // whose type refuses one of them writes nothing for the job.
  std::vector<SQxDocumentTypeRequest> requests;
  // Kinds 0 to 19 (SQxFoldersWritePolicy); fresh: all disabled.
  SQxFoldersWritePolicy statistics;
  // The first failure of an item that the run phase skipped (it stays
  // in that item as its error).
  QelSavedError first_item_error;
  // The progress range: the enabled counts times 1 MiB plus the enabled
  // sizes.
  uint64_t progress_amount() const {
    return statistics.enabled_count_sum() * 1048576ULL + statistics.enabled_bytes_sum();
  }
};

// One job slot's step: called for an item and again whenever its
// continuation's work has ended. A result of 1015 skips the item; 1000 or
// more ends the run.
using QxFolderJobStep = int32_t (*)(QelSmartPtr<QelContinuation>& continuation, const QxObjectTreeIterator& position,
                                    QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui,
                                    void* data);

// The slot continuation of an item being written: its stage (0 fresh,
// 1 comparing, 3 writing, -1 done) and, while writing, the plan being
// executed with its copy in flight, whose jobs are those the engine waits
// for before it calls the step again.
class QxFolderItemWrite final : public QelContinuation {
 public:
  static constexpr int32_t kComparing = 1;
  static constexpr int32_t kWriting = 3;

  // The slot's continuation, made one when it is not.
  static QxFolderItemWrite* of(QelSmartPtr<QelContinuation>& continuation);
  void start_writing(const SFolderMergeRule& derived, const QxBivaneFoldersDocument::SWriteActions& actions);
  bool writing() const { return stage() == kWriting; }
  // One more call of the execution; pending while a copy waits (its
  // continuation then nested in this one).
  QelSavedError write(QxBivaneFoldersDocument& document, QxFolderDiffTreeObject* object, SVqUserSettings* settings,
                      VqUserInterface* ui, bool simulate, bool& pending);
  // The item's work is over (also after a failure).
  void finish();
  const SFolderMergeRule& derived() const { return m_derived; }
  const QxBivaneFoldersDocument::SWriteActions& actions() const { return m_actions; }
  // The retries of question 9 for the item.
  int32_t retries = 0;

 protected:
  ~QxFolderItemWrite() override = default;

 private:
  SFolderMergeRule m_derived;
  QxBivaneFoldersDocument::SWriteActions m_actions;
  QxBivaneFoldersDocument::SWriteProgress m_progress;
};

namespace folder_jobs {
// The engine: the iterator's items handed to the step (none but data:
// process_item; neither: the iterator only walked), up to slots items
// in flight (a step that leaves its continuation pending keeps its slot
// until the continuation's jobs end). Sets the document's job flag and
// defers the management's updates for the run. 0, 1004 when the interface
// cancels, or the first failure of a step or of the walk.
[[nodiscard]] int32_t run_job_over_items(QxBivaneFoldersDocument& document, QxFolderJobStep step,
                                         QxBivaneFoldersDocument::ItemIterator& iterator, int32_t slots,
                                         VqUserInterface* ui, SVqUserSettings* settings, void* data);
// The engine inside one piece of work on the interface: the title as the
// progress message, the run's failure (from 1000, 1004 aside) reported as
// the application reports results, under the title. The run's code.
[[nodiscard]] int32_t run_job_with_progress(QxBivaneFoldersDocument& document, QxFolderJobStep step,
                                            const QelDescStr& title, QxBivaneFoldersDocument::ItemIterator& iterator,
                                            VqUserInterface* ui, SVqUserSettings* settings, void* data);
// What the default step works with: the document, the job's plan (its mode
// says what is done per item) and, for writes, whether nothing is changed.
struct SItemProcessing {
  QxBivaneFoldersDocument* document = nullptr;
  QxBivaneFoldersDocument::SJobPlan* plan = nullptr;
  bool simulate = false;
};
// The default step (data: an SItemProcessing), by the plan's mode: 1 the
// item's hiding rules evaluated (its visibility updated); 2 recomputed,
// counted (13, and 12 when its contents are compared) and compared where
// the metadata cannot tell; 3 compared now while estimating, else
// scheduled and the pending comparisons launched; 4 written as the write
// job writes it (question 9 on a failure, the written actions recorded
// with a new stamp, a skipped failure kept as the item's error). An item
// whose state, error or written actions changed has its object told
// (property 2). A thrown error becomes the result; 1004 once the interface
// says stop.
int32_t process_item(QelSmartPtr<QelContinuation>& continuation, const QxObjectTreeIterator& position,
                     QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui, void* data);
// The operation a copy of the item from the source side onto the side is
// (SQxFoldersWritePolicy 0 to 5: a folder made, a missing file, a source
// later, earlier, of the same date, dates unknown).
int32_t copy_kind(const SFolderItemDiffStatus& status, int32_t source, int32_t side);
// The three-phase driver of a job: listing (plan mode not 0: every folder
// on the way listed, items compared where their metadata cannot tell,
// then idle), estimating (the step counts, plan.estimating set; logging
// suspended when the run follows), running (the statistics counted afresh
// under the same flags, the progress range from the plan). No step: the
// listing's step over what still needs comparing. The first failure of a
// phase ends it.
[[nodiscard]] QelSavedError list_and_estimate(QxBivaneFoldersDocument& document, QxFolderJobStep step,
                                              QxBivaneFoldersDocument::ItemIterator& iterator,
                                              QxBivaneFoldersDocument::SJobPlan& plan, void* data, VqUserInterface* ui,
                                              SVqUserSettings* settings);
// list_and_estimate, its failure (from 1000, 1004 aside) then reported as
// the application reports results, the interface's updates suspended
// meanwhile.
[[nodiscard]] QelSavedError list_and_estimate_reporting(QxBivaneFoldersDocument& document, QxFolderJobStep step,
                                                        QxBivaneFoldersDocument::ItemIterator& iterator,
                                                        QxBivaneFoldersDocument::SJobPlan& plan, void* data,
                                                        VqUserInterface* ui, SVqUserSettings* settings);
// Question 36 when resolved items are concerned, 37 when written ones are;
// a yes sets the override. The asker's failure (1004 for a cancellation).
QelError ask_override_questions(SVqUserSettings& settings, VqUserInterface* ui, bool resolved, bool written,
                                bool& override_resolution, bool& override_result);
// Question 9 after an item's failure (arguments: the item's path and the
// error's text): 1 retry, 0 skip; a code of 1000 or more (1004 for a
// cancellation) ends the job. A remembered Retry, which nobody was asked,
// retries the item once and then skips it (retries counts them).
int32_t ask_stop_on_error(SVqUserSettings& settings, VqUserInterface* ui, const QelDescStr& path,
                          const QelSavedError& error, int32_t& retries);
// The listing phase's step: the item's status brought up to date and its
// contents compared when its metadata cannot tell (data: the document).
int32_t compare_step(QelSmartPtr<QelContinuation>& continuation, const QxObjectTreeIterator& position,
                     QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui, void* data);
}  // namespace folder_jobs

// The state of one item before a resolution changed it; its children are
// the descendants the recursion reached.
struct SFolderItemSavedState {
  QelDescStr path;
  bool recursive = false;
  SFolderMergeRule resolution_action;
  SQxBivaneRulesSet rules;
  bool ignored = false;
  // The item, by its status's path (statuses move with the tree; the path
  // finds the item again).
  bool recorded = false;
  std::vector<std::unique_ptr<SFolderItemSavedState>> children;
};

// The undoable resolution of chosen items: Do applies the rules (once per
// item, recursively when recorded so), Undo restores every recorded state.
class QxBvFolderResolutionCommand final : public QxCommand {
 public:
  explicit QxBvFolderResolutionCommand(QxBivaneFoldersDocument* document);

  // The rules, the ignored flag they give, and a stamp from the
  // document's undo processor.
  void set_rules(const SQxBivaneRulesSet& rules, bool ignore);
  // One saved state per item the iterator yields (its descendants are not
  // yielded: they are recorded as Do reaches them), recursive when the
  // iterator's descent test allows going into it.
  [[nodiscard]] int32_t record_items(QxBivaneFoldersDocument::ItemIterator& iterator, bool override_resolution,
                                     bool override_result_action, bool include_ignored, VqUserInterface* ui);
  void record_item(QxFolderItemNode* node, bool recursive);

  bool Do() override;
  bool Undo() override;

  const SFolderItemSavedState& saved_states() const { return m_saved; }
  uint64_t stamp() const { return m_stamp; }

 private:
  void undo_state(SFolderItemSavedState& state);

  QxBivaneFoldersDocument* m_document;
  uint64_t m_stamp = 0;
  bool m_done_once = false;
  SFolderItemSavedState m_saved;
  SQxBivaneRulesSet m_rules;
  bool m_override_resolution = false;
  bool m_override_result_action = false;
  bool m_include_ignored = false;
  bool m_ignore = false;
};
