#pragma once
// The difference model of a text comparison page: for the four panes
// (0 left, 1 right, 2 ancestor, 3 result) which lines of one pane stand for
// which lines of another, and the differences and conflicts as groups that
// span the panes. No window: the text coordinator owns one model, feeds it
// every line insertion and removal of its panes, and hears back through a
// small listener (a conflict's first line to mark, the model changed).
//
// Spans (SQxDiffSpan) are runs of lines shared by every pane in which the
// same lines stand; each pane keeps its spans in a positional tree whose
// nodes hold their line counts and subtree totals, so that a line's span,
// a span's position and any insertion or removal cost a logarithmic number
// of steps. Line positions are never stored. A group (QxDiffSpanGroup, the
// difference groups IQxDiffGroup of the page) is a range of spans in each
// pane it concerns; its lines follow every edit. Each pane keeps its
// conflict groups (level 1 resolved, 2 unresolved) in one ordered set and
// its plain differences with each other pane in four more, ordered by the
// group's start in the pane, then its end.
//
// A position outside a pane throws QelPosTreeException<int64_t> {0,
// position}; the model's callers pass the positions of the pane.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_text_diff_merge.h"
#include "documents/doc_interfaces.h"
#include "documents/doc_merged_chunk.h"
#include "foundation/core/qel_rbtree.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/text/qel_text_editor.h"

class QxDiffSpanGroup;
class QxTextDiffModel;

inline constexpr int32_t QX_TEXT_PANES = 4;
inline constexpr int32_t QX_NO_PANE = 5;

// The line kinds of a pane's lines, relative to the compared pair's first
// and second text, with the report printer's meaning (QxTextDiffKind): a
// line of the second text alone is inserted, one of the first text alone
// deleted, so that the panes, the difference graphs and the reports show
// the same lines in the same colour.
namespace QxTextLineKind {
inline constexpr uint8_t kInserted = 0;  // in the second text only
inline constexpr uint8_t kDeleted = 1;   // in the first text only
inline constexpr uint8_t kOther = 2;
inline constexpr uint8_t kChanged = 3;
inline constexpr uint8_t kNone = 4;
inline constexpr uint8_t kConflict = 5;
}  // namespace QxTextLineKind

// What the model tells its owner.
class IQxTextDiffModelListener {
 public:
  // The group's first line in the pane is a conflict's: its marker goes there.
  virtual void mark_conflict_line(int32_t pane, int64_t line) = 0;
  // A group's lines changed: the panes need a repaint (the owner coalesces).
  virtual void model_changed() = 0;

 protected:
  ~IQxTextDiffModelListener() = default;
};

// A run of lines, shared by the panes that show it. Counted: made with
// count 0, freed by the release that drops it to 0.
struct SQxDiffSpan : Qel::RefCounted<SQxDiffSpan, Qel::RefForm::plain> {
  struct SEntry {
    SQxDiffSpan* span = nullptr;
    int64_t length = 0;
    int64_t total = 0;  // the node's subtree
  };
  using Node = QelBinaryTreeNode<SEntry>;

  explicit SQxDiffSpan(int64_t lines) : length(lines) {}
  SQxDiffSpan(const SQxDiffSpan&) = delete;
  SQxDiffSpan& operator=(const SQxDiffSpan&) = delete;
  void add_reference() { ref_add(); }
  void release() { (void)ref_release(); }
  // Whether the span's lines in pane p stand for its lines in pane q:
  // p = q, or a chain of link bits from p to q.
  bool links_panes(int32_t p, int32_t q) const;

  int64_t length;
  Node* nodes[QX_TEXT_PANES] = {};
  uint8_t kinds[QX_TEXT_PANES] = {QxTextLineKind::kNone, QxTextLineKind::kNone, QxTextLineKind::kNone,
                                  QxTextLineKind::kNone};
  // One entry per pane whose range of the group begins (ends) here.
  std::vector<QxDiffSpanGroup*> first_of;
  std::vector<QxDiffSpanGroup*> last_of;
  // Bit q of byte p: the lines in pane p stand for those in pane q.
  uint8_t links[QX_TEXT_PANES] = {};
};

// One pane's spans in line order.
class QxSpanTree {
 public:
  using Node = SQxDiffSpan::Node;

  explicit QxSpanTree(int32_t pane) : m_pane(pane) {}
  QxSpanTree(const QxSpanTree&) = delete;
  QxSpanTree& operator=(const QxSpanTree&) = delete;
  ~QxSpanTree() { clear(); }

  int64_t total() const { return m_tree.root() ? m_tree.root()->value.total : 0; }
  uint32_t count() const { return m_tree.count(); }
  Node* first() const { return m_tree.begin().node(); }
  Node* last() const { return m_tree.last().node(); }
  Node* root() const { return m_tree.root(); }
  // The node holding the line and the line's offset in it; null at the end.
  // Throws QelPosTreeException<int64_t> for a line below 0 or past the end.
  Node* find(int64_t line, int64_t* offset = nullptr) const;
  int64_t start_of(const Node* node) const;
  // A node for the span before `next` (null: at the end); the span is
  // referenced and learns its node in this pane.
  Node* insert_before(Node* next, SQxDiffSpan* span, int64_t length);
  Node* insert_after(Node* previous, SQxDiffSpan* span, int64_t length);
  void set_length(Node* node, int64_t length);
  // Removes the node; its span forgets this pane and is released.
  void remove(Node* node);
  void clear();
  // The subtree totals and the spans' back links hold (tests).
  bool check(std::string& why) const;

 private:
  struct Unordered {
    static int compare(const SQxDiffSpan::SEntry&, const SQxDiffSpan::SEntry&) { return 0; }
  };
  struct Totals {
    template <class N>
    void rotated(N* down, N* up) {
      refresh(down);
      refresh(up);
    }
    template <class N>
    static void refresh(N* n) {
      n->value.total = n->value.length + (n->left ? n->left->value.total : 0) +
                       (n->right ? n->right->value.total : 0);
    }
  };
  static void add_along_path(Node* from, int64_t delta);

  int32_t m_pane;
  QelRBTree<SQxDiffSpan::SEntry, Unordered, std::allocator<Node>, Totals> m_tree;
};

// One difference or conflict across the panes.
class QxDiffSpanGroup final : public IQxDiffGroup {
 public:
  struct SPaneRange {
    bool present = false;
    SQxDiffSpan* first = nullptr;
    SQxDiffSpan* last = nullptr;
  };

  explicit QxDiffSpanGroup(QxTextDiffModel* model);
  ~QxDiffSpanGroup() override;

  // The derived range in the pane: none when not present; else from the
  // first span (the pane's end without one) to the end of the last span,
  // empty without a last span or when the end lies before the start.
  bool get_range(int32_t pane, int64_t& start, int64_t& length) const;
  bool is_present(int32_t pane) const { return pane >= 0 && pane < QX_TEXT_PANES && panes[pane].present; }
  int32_t get_kind(int32_t pane, int32_t other_pane) const;
  int32_t get_conflict_level() const { return conflict_level; }
  SChunkResolution resolution() const;
  void set_resolution(const SChunkResolution& resolution);

  // IQxDiffGroup. Text groups are equal to none but themselves by
  // identity: equals answers false.
  bool range_in(int32_t pane, int64_t& start, int64_t& length) const override {
    return get_range(pane, start, length);
  }
  bool is_in(int32_t pane) const override { return is_present(pane); }
  int32_t relation(int32_t pane, int32_t other_pane) const override { return get_kind(pane, other_pane); }
  int32_t level() const override { return conflict_level; }
  bool equals(const IQxDiffGroup&) const override { return false; }
  bool differs(const IQxDiffGroup&) const override { return true; }

  SPaneRange panes[QX_TEXT_PANES];
  uint8_t kinds[QX_TEXT_PANES][QX_TEXT_PANES];
  int32_t conflict_index = -1;
  int32_t conflict_level = 0;
  int32_t resolved_by = QX_NO_PANE;
  int32_t resolved_by_second = QX_NO_PANE;
  int32_t output_pane = QX_NO_PANE;
  bool hand_edited = false;
  bool merged_in_line = false;
  bool merged_inclusively = false;
  QxTextDiffModel* model;

 private:
  friend class QxTextDiffModel;
  using SetNode = QelBinaryTreeNode<QxDiffSpanGroup*>;
  // Where the group stands in the pane's conflict set and difference sets.
  SetNode* m_conflict_node[QX_TEXT_PANES] = {};
  SetNode* m_difference_node[QX_TEXT_PANES][QX_TEXT_PANES] = {};
};
using QxDiffSpanGroupPtr = QelRefPtr<QxDiffSpanGroup>;

// A group's range in one pane before an edit moved it.
struct SQxAffectedGroup {
  QxDiffSpanGroupPtr group;
  int32_t pane = 0;
  bool present = false;
  int64_t start = 0;
  int64_t length = 0;
};
using QxAffectedGroups = std::vector<SQxAffectedGroup>;

class QxTextDiffModel {
 public:
  // The navigation filters.
  static constexpr int32_t kAnyDifference = 0;
  static constexpr int32_t kConflicts = 1;
  static constexpr int32_t kUnresolvedConflicts = 2;

  explicit QxTextDiffModel(IQxTextDiffModelListener* listener = nullptr);
  QxTextDiffModel(const QxTextDiffModel&) = delete;
  QxTextDiffModel& operator=(const QxTextDiffModel&) = delete;
  ~QxTextDiffModel();

  // The document kind (0 to 7); the single-text kinds ignore edits.
  void set_kind(int32_t kind) { m_kind = kind; }
  int32_t kind() const { return m_kind; }

  // --- panes ---
  // Empties the pane's tree and its five sets.
  void clear_pane(int32_t pane);
  // The pane starts again with one span of that many lines (none for 0).
  void restart_pane(int32_t pane, int64_t lines);
  // Every pane cleared and restarted with one line.
  void reset();
  int64_t line_count(int32_t pane) const { return m_trees[pane]->total(); }
  const QxSpanTree& tree(int32_t pane) const { return *m_trees[pane]; }
  // The span at the line (the line's offset in it), null at the end.
  SQxDiffSpan* span_at(int32_t pane, int64_t line, int64_t* offset = nullptr) const;
  int64_t span_start(int32_t pane, const SQxDiffSpan* span) const;

  // --- model operations ---
  // A span boundary at the line: the span holding it is split in two in
  // every pane that holds it, the groups ending in it ending in the tail.
  void split_spans_at(int32_t pane, int64_t line);
  // count > 0: a new span of count lines of the kind at the line, aligned
  // with count lines of the other pane from other_line when the other pane
  // is another pane; count < 0: -count lines from the line removed.
  void add_lines(int32_t pane, int32_t other_pane, int64_t line, int64_t other_line, int64_t count, uint8_t kind,
                 bool link = true);
  // Lines a to a + count of pane a and b to b + count of pane b become the
  // same spans (the longer of two unequal spans split), the link between
  // the two panes set or cleared. Two spans that both stand in one pane
  // (a span's lines stand once in a pane) stay apart.
  void link_equal_runs(int32_t pane_a, int64_t line_a, int32_t pane_b, int64_t line_b, int64_t count,
                       bool link = true);
  // Finds or makes the group linking the two ranges (none when either kind
  // is 5), merging two found groups into the first; the group takes the
  // kinds both ways, the larger level, the conflict index and output pane.
  QxDiffSpanGroup* link_ranges(int32_t pane_a, int32_t pane_b, int64_t start_a, int64_t length_a, int64_t start_b,
                               int64_t length_b, uint8_t kind_ab, uint8_t kind_ba, int32_t level,
                               int32_t output_pane, int32_t conflict_index);
  // The group's range in the pane becomes [start, start + count); its
  // previous range is recorded first in the affected list when given.
  void attach_group(QxDiffSpanGroup* group, int32_t pane, int64_t start, int64_t count,
                    QxAffectedGroups* affected = nullptr);
  // Every recorded range put back (last record first).
  void restore_groups(const QxAffectedGroups& affected);
  // The model's side of every line insertion (count > 0), removal (count
  // < 0) or change in place (0) in a pane. Typed edits mark the groups
  // they touch hand edited and insert kind 3 lines aligned with nothing;
  // the others are aligned with other_pane from other_line when it is
  // another pane.
  void on_lines_changed_in_model(int32_t pane, int64_t line, int64_t count, bool typed, QxAffectedGroups* affected,
                                 int32_t other_pane, int64_t other_line, bool link, uint8_t kind);

  // --- building from a comparison ---
  // The spans and groups of a comparison kind (3 to 6) from the engine's
  // context; the source panes must hold at least their texts' lines.
  // Merges (5, 6) build the result pane from the context's plain outputs
  // without current work (and link it conflict by conflict), from its
  // marked outputs with one (on which the work's output script is based).
  // 0, or QEL_ERR_INCONSISTENT (nothing built) for another kind, a pane too
  // short or a record outside the texts.
  [[nodiscard]] int32_t build(const QelTextDiffMerge::SLCSMergeContext& context, int32_t kind,
                              bool current_work);
  // The result pane linked with the sources conflict by conflict (level
  // 2, output pane 3, conflict index i): conflict i over the sources'
  // ranges of its record and the result range [starts[i], starts[i] +
  // lengths[i]).
  void link_result_by_conflict(const QelLCSDiff::ConflictList& conflicts, bool three_way,
                               const std::vector<int64_t>& starts, const std::vector<int64_t>& lengths);
  // Each merged chunk's resolution given to the unresolved group of the
  // result pane at the chunk's first line.
  void apply_chunk_resolutions(const CombStorage<SMergedChunk>& chunks);

  // --- queries ---
  QxDiffSpanGroup* get_group_at(int32_t pane, int64_t line, int32_t minimum_level, int32_t other_pane,
                                int64_t count = 0) const;
  bool has_group_at(int32_t pane, int64_t line, int64_t count) const {
    return get_group_at(pane, line, 1, QX_NO_PANE, count) != nullptr;
  }
  QxDiffSpanGroup* find_next_group(int32_t pane, int64_t line, int32_t filter) const;
  QxDiffSpanGroup* find_previous_group(int32_t pane, int64_t line, int32_t filter) const;
  QxDiffSpanGroup* find_last_group(int32_t pane, int32_t filter) const;
  QxDiffSpanGroup* find_group_by_conflict(int32_t conflict_index) const;
  // The distinct unresolved groups over the four conflict sets.
  uint32_t count_unresolved_conflicts() const;
  // No group of any conflict set is at a level other than 0 and 1 (none
  // unresolved); some group of one is resolved.
  bool all_groups_settled() const;
  bool has_resolved_groups() const;
  // The result pane's conflict groups in order, as merged chunks: their
  // resolution and their range in the result pane.
  void collect_conflict_states(std::vector<SMergedChunk>& out) const;
  // The line of each pane that stands for the pane's line.
  void map_line_to_panes(int32_t pane, int64_t line, int64_t out[QX_TEXT_PANES]) const;
  // The groups of the pane's conflict set (of its difference set for the
  // other pane) that meet the lines [first, first + count], ends included.
  void collect_conflicts_in(int32_t pane, int64_t first, int64_t count, std::vector<QxDiffSpanGroupPtr>& out) const;
  void collect_differences_in(int32_t pane, int32_t other_pane, int64_t first, int64_t count,
                              std::vector<QxDiffSpanGroupPtr>& out) const;
  // The sets in order.
  std::vector<QxDiffSpanGroup*> conflict_set(int32_t pane) const;
  std::vector<QxDiffSpanGroup*> difference_set(int32_t pane, int32_t other_pane) const;
  bool has_no_differences(int32_t pane) const;
  bool has_no_conflicts(int32_t pane) const;

  // Every invariant: trees' totals and back links, the spans' pane nodes
  // and symmetric links, the groups' spans standing in their panes and
  // listed by them, the sets' order and membership. Empty when all hold,
  // else the first that fails.
  std::string check_invariants() const;

 private:
  friend class QxDiffSpanGroup;
  struct GroupOrder {
    const QxTextDiffModel* model = nullptr;
    int32_t pane = 0;
    int compare(const QxDiffSpanGroup* a, const QxDiffSpanGroup* b) const;
  };
  using GroupSet = QelRBTree<QxDiffSpanGroup*, GroupOrder>;

  GroupSet& conflicts(int32_t pane) { return *m_conflict_sets[pane]; }
  GroupSet& differences(int32_t pane, int32_t other) { return *m_difference_sets[pane][other]; }
  const GroupSet& conflicts(int32_t pane) const { return *m_conflict_sets[pane]; }
  const GroupSet& differences(int32_t pane, int32_t other) const { return *m_difference_sets[pane][other]; }
  const GroupSet* set_for(int32_t pane, int32_t minimum_level, int32_t other_pane) const;
  // The group's key in the pane: start and end of its range.
  void key_of(const QxDiffSpanGroup* group, int32_t pane, int64_t& start, int64_t& end) const;
  // The span ending at the line (null at the start).
  SQxDiffSpan* span_ending_at(int32_t pane, int64_t line) const;
  static void set_first(QxDiffSpanGroup* group, int32_t pane, SQxDiffSpan* span);
  static void set_last(QxDiffSpanGroup* group, int32_t pane, SQxDiffSpan* span);
  // The span's lines merged into the survivor; false when both stand in
  // one pane.
  bool absorb(SQxDiffSpan* absorbed, SQxDiffSpan* survivor);
  // The group's places in every set made to match its level and panes.
  void refresh_membership(QxDiffSpanGroup* group);
  void leave_sets(QxDiffSpanGroup* group);
  void dispose(QxDiffSpanGroup* group);
  QxDiffSpanGroup* find_bounded(int32_t pane, int32_t other_pane, bool conflict, SQxDiffSpan* first,
                                SQxDiffSpan* last, int64_t start, int64_t end) const;
  // Every group end standing on the spans of [line, line + count) of the
  // pane moved out of the range (recorded, marked hand edited when typed).
  void move_ends_out(int32_t pane, int64_t line, int64_t count, bool typed, QxAffectedGroups* affected,
                     std::vector<QxDiffSpanGroup*>& moved);
  void record(QxAffectedGroups* affected, QxDiffSpanGroup* group, int32_t pane) const;
  void changed();
  bool any_conflict_group(bool (*test)(const QxDiffSpanGroup&)) const;
  // The first group whose start lies after the line, or the last whose
  // start lies before it (or at it, inclusive).
  QxDiffSpanGroup::SetNode* start_bound(const GroupSet& set, int32_t pane, int64_t line, bool after,
                                        bool inclusive) const;
  QxDiffSpanGroup* walk(const GroupSet& set, int64_t line, bool forward, int32_t minimum_level,
                        int32_t pane) const;
  // The nearest group after (before) the line over the filter's sets.
  QxDiffSpanGroup* nearest_group(int32_t pane, int64_t line, int32_t filter, bool forward) const;
  void collect_overlapping(const GroupSet& set, int32_t pane, int64_t first, int64_t count,
                           std::vector<QxDiffSpanGroupPtr>& out) const;

  IQxTextDiffModelListener* m_listener;
  int32_t m_kind = 0;
  std::unique_ptr<QxSpanTree> m_trees[QX_TEXT_PANES];
  std::unique_ptr<GroupSet> m_conflict_sets[QX_TEXT_PANES];
  std::unique_ptr<GroupSet> m_difference_sets[QX_TEXT_PANES][QX_TEXT_PANES];
};
