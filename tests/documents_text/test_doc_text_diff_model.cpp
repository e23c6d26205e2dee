// The difference model of the text page: built from the engine contexts of
// real text documents of every comparison kind, followed through edits,
// navigated and counted; judged against the engine's change lists and
// conflicts, and against git merge-file's conflicts.
#include <gtest/gtest.h>

#include <functional>
#include <array>
#include <random>
#include <set>
#include <sstream>

#include "common/command_output.h"
#include "documents/text/doc_text_diff_model.h"
#include "documents/text/doc_text_pane_rules.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Each line gets its own newline, the last one too, so a text of n lines ends in a newline and an
// empty list gives an empty text.
std::string join(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The length passed is in bytes, which is what a std::string counts, so lines with characters
// beyond ASCII are taken whole.
QelDescStr utf8_text(const std::string& text) { return QelDescStr(text.data(), int64_t(text.size()), QelEncoding::utf8); }

// The converted string is held in a local because get_data points into it; the bytes are copied
// out before it goes.
std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), size_t(converted.byte_length()));
}

// The number at the end makes each line unique, so a diff can match a line with its own copy and
// with no other. That keeps the expected changes unambiguous.
Lines numbered(int count, const std::string& stem = "line ") {
  Lines out;
  for (int i = 0; i < count; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

// An ancestor of 24 lines and two sides: changes on one side only, on
// both sides alike, and on both sides differently (conflicts).
struct Triple {
  // The order ancestor, left, right is relied on by the brace initialisations in git_triples.
  Lines ancestor, left, right;
};
// Indices are those of the side as it stands after the edits before it, so the order of the
// statements matters: moving an insertion or removal shifts the lines which the later ones hit.
// The left side ends with 24 - 2 + 1 = 23 lines, the right with 24 + 1 - 1 + 1 = 25.
Triple sample_triple() {
  Triple t;
  t.ancestor = numbered(24);
  t.left = t.ancestor;
  t.right = t.ancestor;
  t.left[2] = "left changed 2";
  t.left.erase(t.left.begin() + 6, t.left.begin() + 8);  // ancestor 6, 7
  t.left.insert(t.left.begin() + 10, "left inserted");     // before ancestor 12
  // Two removed and one inserted ahead: 16 - 2 + 1 = 15.
  t.left[15] = "left conflict 16";                         // ancestor 16
  t.right[4] = "right changed 4";
  t.right.insert(t.right.begin(), "right first");
  t.right[17] = "right conflict 16";  // ancestor 16
  t.right.erase(t.right.begin() + 20);  // ancestor 19
  t.right.push_back("right last");
  return t;
}

int64_t start_of(const IQxDiffGroup& group, int32_t pane) {
  int64_t start = -1, length = -1;
  return group.range_in(pane, start, length) ? start : -1;
}
// Returns -1 for a group absent from the pane and 0 for one that is present but empty. The tests
// depend on the difference, since an insertion or a conflict in the result has an empty range.
int64_t length_of(const IQxDiffGroup& group, int32_t pane) {
  int64_t start = -1, length = -1;
  return group.range_in(pane, start, length) ? length : -1;
}

// A change list may run from the end of the text to its start; a negative direction tells so, and
// the copy is then reversed. The list itself is left as it is, because the conflicts refer to its
// changes by index.
std::vector<QelLCSDiff::SChange> ascending(const QelLCSDiff::ChangeList& list) {
  std::vector<QelLCSDiff::SChange> out;
  for (uint32_t i = 0; i < list.count(); ++i) out.push_back(*list.get(i));
  if (QelLCSDiff::get_direction(list) < 0) std::reverse(out.begin(), out.end());
  return out;
}

class TextDiffModel : public TextDocumentFixture {
 protected:
  TextDiffModel() : TextDocumentFixture("bivane_diffmodel_") {}

  // A document of the kind over files of the triple, loaded and compared.
  QelSmartPtr<QxBivaneTextDocument> open(int32_t kind, const Triple& t) {
    // Kinds 4 and 6 take an ancestor, kinds 3 and 5 compare the two sides directly. Kinds 5 and 6
    // are the merges, which the tests pick out with kind >= 5.
    const bool three = kind == 4 || kind == 6;
    return open_files(kind, file("left.txt", join(t.left)), file("right.txt", join(t.right)),
                      three ? file("ancestor.txt", join(t.ancestor)) : "");
  }
  // The model of the document's comparison, its source panes holding the
  // compared texts' lines.
  static int32_t build(QxTextDiffModel& model, QxBivaneTextDocument& document, int32_t kind,
                       bool current_work = false) {
    // The reference points into the document's engine, so the document has to outlive its use.
    const QelTextDiffMerge::SLCSMergeContext& context = *document.state().engine.get_context();
    const bool three = kind == 4 || kind == 6;
    // Panes and context count the texts differently: the panes are 0 left, 1 right, 2 ancestor, 3
    // result, while line_counts has the ancestor at 0, the left at 1 and the right at 2. The
    // source panes must have their lines before build, which refuses a pane shorter than its text.
    // The result starts empty and build fills it.
    model.restart_pane(0, context.line_counts[1]);
    model.restart_pane(1, context.line_counts[2]);
    model.restart_pane(2, three ? context.line_counts[0] : 0);
    model.restart_pane(3, 0);
    return model.build(context, kind, current_work);
  }
};

// Every change of a couple has its group of plain differences between the
// couple's panes, over the change's ranges; in merges the changes of
// conflicts are left to their conflict groups.
void expect_couple_groups(const QxTextDiffModel& model, const QelTextDiffMerge::SLCSMergeContext& context,
                          int32_t couple, int32_t pane0, int32_t pane1, const std::set<int64_t>& conflict_lines0) {
  const std::vector<QxDiffSpanGroup*> groups = model.difference_set(pane0, pane1);
  size_t matched = 0;
  for (const QelLCSDiff::SChange& c : ascending(context.changes[couple])) {
    // A change inside a conflict is recognised by its first line on the couple's first side, which
    // is how the caller collected them.
    if (conflict_lines0.count(c.line0)) continue;
    bool found = false;
    for (const QxDiffSpanGroup* g : groups)
      if (start_of(*g, pane0) == c.line0 && length_of(*g, pane0) == c.deleted && start_of(*g, pane1) == c.line1 &&
          length_of(*g, pane1) == c.inserted)
        found = true;
    EXPECT_TRUE(found) << "couple " << couple << ": change at " << c.line0 << "," << c.line1;
    ++matched;
  }
  // The loop shows that no change lacks a group; the equal count shows that no group is left over
  // without a change.
  EXPECT_EQ(groups.size(), matched) << "couple " << couple;
}

TEST_F(TextDiffModel, GroupsOfEveryKindStandOnTheEngineChanges) {
  const Triple t = sample_triple();
  for (int32_t kind : {3, 4, 5, 6}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    auto document = open(kind, t);
    const QelTextDiffMerge::SLCSMergeContext& context = *document->state().engine.get_context();
    QxTextDiffModel model;
    ASSERT_EQ(build(model, *document, kind), QEL_OK);
    EXPECT_EQ(model.check_invariants(), "");
    const bool merge = kind >= 5;
    // The first side's lines of the changes inside conflicts: of the pair's
    // list (two-way) or of ancestor-left, then of ancestor-right.
    std::set<int64_t> conflicting[2];
    // Outside merges the condition ends the loop at once and both sets stay empty, so no change is
    // skipped in the comparison.
    for (uint32_t r = 0; merge && r < context.conflicts_a.count(); ++r) {
      const QelLCSDiff::SConflict& region = *context.conflicts_a.get(r);
      // The change lists are 0 for ancestor and left, 1 for ancestor and right, 2 for left and
      // right. A two-way merge has just the last, so its conflicts index that list through first_a
      // and end_a.
      const QelLCSDiff::ChangeList& a = context.changes[kind == 5 ? 2 : 0];
      // The index is raised to 0 before it is cast to unsigned, where a negative one would become
      // a huge position.
      for (int32_t i = std::max(region.first_a, 0); i < region.end_a; ++i)
        conflicting[0].insert(a.get(uint32_t(i))->line0);
      for (int32_t i = std::max(region.first_b, 0); kind == 6 && i < region.end_b; ++i)
        conflicting[1].insert(context.changes[1].get(uint32_t(i))->line0);
    }
    if (kind == 3 || kind == 5) {
      expect_couple_groups(model, context, 2, 0, 1, conflicting[0]);
    } else {
      // The ancestor's pane comes first because line0 and deleted of these lists count ancestor
      // lines, while line1 and inserted count the side's.
      expect_couple_groups(model, context, 0, 2, 0, conflicting[0]);
      expect_couple_groups(model, context, 1, 2, 1, conflicting[1]);
    }
    if (!merge) {
      EXPECT_TRUE(model.has_no_conflicts(0));
      continue;
    }
    // One conflict group per conflict of the merge, over its source ranges,
    // empty in the result, where the plain merge leaves it out.
    const std::vector<QxDiffSpanGroup*> result_conflicts = model.conflict_set(3);
    // This has to stop the test on a mismatch, since result_conflicts is indexed by conflict
    // number below.
    ASSERT_EQ(result_conflicts.size(), context.conflicts_a.count());
    EXPECT_EQ(model.count_unresolved_conflicts(), context.conflicts_a.count());
    // These tables turn the order of a conflict's ranges into panes. In a three-way merge start0,
    // start1 and start2 belong to ancestor, left and right, hence 2, 0, 1; in a two-way merge
    // start0 and start1 are left and right, hence 0, 1.
    const int32_t panes3[3] = {2, 0, 1}, panes2[2] = {0, 1};
    for (uint32_t i = 0; i < context.conflicts_a.count(); ++i) {
      const QelLCSDiff::SConflict& c = *context.conflicts_a.get(i);
      const QxDiffSpanGroup* g = model.find_group_by_conflict(int32_t(i));
      ASSERT_NE(g, nullptr);
      // The conflict set of a pane follows the conflict numbers, so entry i is the group found for
      // conflict i.
      EXPECT_EQ(g, result_conflicts[i]);
      EXPECT_EQ(g->conflict_level, QX_CHUNK_UNRESOLVED);
      EXPECT_EQ(g->output_pane, 3);
      const int64_t starts[3] = {c.start0, c.start1, c.start2}, ends[3] = {c.end0, c.end1, c.end2};
      for (int32_t k = 0; k < (kind == 6 ? 3 : 2); ++k) {
        const int32_t pane = kind == 6 ? panes3[k] : panes2[k];
        EXPECT_EQ(start_of(*g, pane), starts[k]) << "conflict " << i << " pane " << pane;
        EXPECT_EQ(length_of(*g, pane), ends[k] - starts[k]) << "conflict " << i << " pane " << pane;
      }
      // Zero and not -1: the group is present in the result and marks the place of the conflict
      // there, without having lines.
      EXPECT_EQ(length_of(*g, 3), 0);
    }
    // The result pane holds the merge as the engine writes it without its
    // conflicts.
    int64_t result_lines = 0;
    // The sum is over the pieces the merge writes. Conflicts add nothing to it, in agreement with
    // their empty ranges in the result.
    for (uint32_t k = 0; k < context.outputs_a.count(); ++k) result_lines += context.outputs_a.get(k)->count;
    EXPECT_EQ(model.line_count(3), result_lines);
  }
}

// What the model tells its owner.
class RecordingListener final : public IQxTextDiffModelListener {
 public:
  virtual ~RecordingListener() = default;
  // A set is kept, so a line marked twice counts once; what matters is which lines are marked.
  void mark_conflict_line(int32_t pane, int64_t line) override { marked.insert({pane, line}); }
  void model_changed() override { ++changes; }
  std::set<std::pair<int32_t, int64_t>> marked;
  int changes = 0;
};

TEST_F(TextDiffModel, ConflictLinesAreMarkedInEveryPaneAndChangesAnnounced) {
  auto document = open(6, sample_triple());
  RecordingListener listener;
  QxTextDiffModel model(&listener);
  ASSERT_EQ(build(model, *document, 6), QEL_OK);
  const QelTextDiffMerge::SLCSMergeContext& context = *document->state().engine.get_context();
  std::set<std::pair<int32_t, int64_t>> expected;
  // The conflict groups of the result are enough to find the lines of all four panes, because a
  // conflict is one group shared by them. Were it absent from a pane, start_of would put line -1
  // into the expected set and the comparison would fail.
  for (QxDiffSpanGroup* g : model.conflict_set(3))
    for (int32_t p = 0; p < 4; ++p) expected.insert({p, start_of(*g, p)});
  EXPECT_EQ(listener.marked, expected);
  EXPECT_EQ(model.conflict_set(3).size(), context.conflicts_a.count());
  // Taken after build, so that the check below can be met only by an announcement of the edit
  // itself.
  const int before = listener.changes;
  model.on_lines_changed_in_model(0, 0, 1, true, nullptr, QX_NO_PANE, 0, true, QxTextLineKind::kChanged);
  EXPECT_GT(listener.changes, before);
}

TEST_F(TextDiffModel, MarkedOutputsGiveTheResultTheConflictsLinesAndMarkers) {
  // With a current work the result pane starts from the marked merge (the
  // automatic merge text its output script is based on): each conflict
  // there is its markers and its sides' lines.
  const Triple t = sample_triple();
  auto document = open(6, t);
  QxTextDiffModel model;
  ASSERT_EQ(build(model, *document, 6, true), QEL_OK);
  QelDescStr automatic;
  ASSERT_EQ(document->make_automatic_merge_text(automatic, -1).code(), QEL_OK);
  const std::string text = utf8_of(automatic);
  // The panes count a text's final empty line, as editors show it.
  EXPECT_EQ(model.line_count(3), int64_t(std::count(text.begin(), text.end(), '\n')) + 1);
  // This is the opposite of the plain build, where each conflict has an empty group in the result:
  // here the marked text itself holds the conflicts' lines.
  EXPECT_TRUE(model.conflict_set(3).empty());
  EXPECT_EQ(model.check_invariants(), "");
  // Every unchanged ancestor line has its copy in the result.
  int64_t out[4];
  model.map_line_to_panes(2, 23, out);
  EXPECT_EQ(out[3], model.line_count(3) - 3);
}

// A small model of an engine context made here, for the edge cases.
struct Built {
  // The engine is kept beside the model because the cases still read its context after the model
  // is built.
  QelTextDiffMerge engine;
  QxTextDiffModel model;
};
std::unique_ptr<Built> built(int32_t kind, const Triple& t) {
  auto b = std::make_unique<Built>();
  STextComparisonOptions options;
  const bool three = kind == 4 || kind == 6;
  // Neither call needs files or a document, so a case can be run from the texts alone. Kinds 4 and
  // 6 merge against the ancestor, the others compare left with right.
  const int32_t code = three ? b->engine
                                   .realize_3ways_merge(utf8_text(join(t.ancestor)), utf8_text(join(t.left)),
                                                        utf8_text(join(t.right)), 0, options, nullptr, {})
                                   .code()
                             : b->engine
                                   .realize_diff(utf8_text(join(t.left)), utf8_text(join(t.right)), 0, options,
                                                 nullptr, {}, {}, {})
                                   .code();
  // A conflict is an accepted outcome here: the sample contains one, and the context is used in
  // the same way as after a merge without conflicts.
  EXPECT_TRUE(code == QEL_OK || code == QEL_ERR_CONFLICT) << code;
  const QelTextDiffMerge::SLCSMergeContext& context = *b->engine.get_context();
  b->model.restart_pane(0, context.line_counts[1]);
  b->model.restart_pane(1, context.line_counts[2]);
  b->model.restart_pane(2, three ? context.line_counts[0] : 0);
  EXPECT_EQ(b->model.build(context, kind, false), QEL_OK);
  return b;
}

TEST(TextDiffModelEdges, TheListedCases) {
  const Triple t = sample_triple();
  struct Case {
    const char* name;
    int32_t kind;
    std::function<void(Built&)> run;
  };
  // Each case gets its own freshly built model and may edit it freely. A failed ASSERT leaves just
  // the case's function, so the invariants are still checked after it.
  const Case cases[] = {
      {"a line typed at the first line of a resolved conflict marks it hand edited and grows it", 6,
       [](Built& b) {
         QxDiffSpanGroup* g = b.model.find_group_by_conflict(0);
         ASSERT_NE(g, nullptr);
         // The resolution is copied, changed and set as a whole; has_resolved_groups is asked
         // before and after to show that set_resolution is what the model notices.
         SChunkResolution resolved = g->resolution();
         resolved.conflict_level = QX_CHUNK_RESOLVED;
         resolved.resolved_by = QelRole::left;
         EXPECT_FALSE(b.model.has_resolved_groups());
         g->set_resolution(resolved);
         EXPECT_TRUE(b.model.has_resolved_groups());
         // Written as an equality so that it holds however many other conflicts are still
         // unresolved.
         EXPECT_EQ(b.model.all_groups_settled(), b.model.count_unresolved_conflicts() == 0);
         const int64_t start = start_of(*g, 0), length = length_of(*g, 0);
         b.model.on_lines_changed_in_model(0, start, 1, true, nullptr, QX_NO_PANE, 0, true, QxTextLineKind::kChanged);
         EXPECT_TRUE(g->hand_edited);
         EXPECT_EQ(start_of(*g, 0), start);
         EXPECT_EQ(length_of(*g, 0), length + 1);
       }},
      {"removing all the lines of a group leaves it present, empty, at the removal point", 3,
       [](Built& b) {
         QxDiffSpanGroup* g = nullptr;
         // A group that is a pure insertion on the right has no lines in pane 0, so the first one
         // with something to remove is taken.
         for (QxDiffSpanGroup* d : b.model.difference_set(0, 1))
           if (!g && length_of(*d, 0) > 0) g = d;
         ASSERT_NE(g, nullptr);
         // The lists give plain pointers. This counted one keeps the group alive for the checks,
         // whatever the edit does with the model's own references.
         QxDiffSpanGroupPtr hold(g);
         const int64_t start = start_of(*g, 0), length = length_of(*g, 0);
         ASSERT_GT(length, 0);
         QxAffectedGroups affected;
         b.model.on_lines_changed_in_model(0, start, -length, true, &affected, QX_NO_PANE, 0, true, 3);
         EXPECT_TRUE(g->is_present(0));
         EXPECT_EQ(start_of(*g, 0), start);
         EXPECT_EQ(length_of(*g, 0), 0);
         EXPECT_TRUE(g->hand_edited);
         // The lines back and the recorded ranges restored: as before.
         b.model.on_lines_changed_in_model(0, start, length, false, nullptr, QX_NO_PANE, 0, true, 4);
         // The lines have to be back before this call, because the recorded range covers them.
         // Inserting them alone would not do: the emptied group needs its recorded range to take
         // them in again.
         b.model.restore_groups(affected);
         EXPECT_EQ(start_of(*g, 0), start);
         EXPECT_EQ(length_of(*g, 0), length);
       }},
      {"the next difference after the last one is none, from the line before it is that one", 4,
       [](Built& b) {
         QxDiffSpanGroup* last = b.model.find_last_group(2, QxTextDiffModel::kAnyDifference);
         ASSERT_NE(last, nullptr);
         const int64_t start = start_of(*last, 2);
         EXPECT_EQ(b.model.find_next_group(2, start, 0), nullptr);
         EXPECT_EQ(b.model.find_next_group(2, start - 1, 0), last);
         EXPECT_EQ(b.model.find_previous_group(2, start + 1, 0), last);
       }},
      {"two equal runs of different lengths are aligned by splitting the longer span", 3,
       [](Built& b) {
         // Restarting the panes replaces what was built. Pane 0 becomes one span of 10 lines, and
         // pane 1 spans of 3 and 7, so linking has to cut pane 0 after its third line. From then
         // on both panes hold the same span objects, which is what makes their lines correspond.
         b.model.restart_pane(0, 10);
         b.model.restart_pane(1, 3);
         b.model.add_lines(1, QX_NO_PANE, 3, 0, 7, QxTextLineKind::kNone);
         b.model.link_equal_runs(0, 0, 1, 0, 10);
         EXPECT_EQ(b.model.tree(0).count(), 2u);
         EXPECT_EQ(b.model.span_at(0, 0), b.model.span_at(1, 0));
         EXPECT_EQ(b.model.span_at(0, 9), b.model.span_at(1, 9));
         EXPECT_EQ(b.model.span_at(0, 2)->length, 3);
       }},
      {"a conflict present in four panes counts once", 6,
       [](Built& b) {
         QxDiffSpanGroup* g = b.model.find_group_by_conflict(0);
         ASSERT_NE(g, nullptr);
         for (int32_t p = 0; p < 4; ++p) EXPECT_TRUE(g->is_present(p)) << p;
         EXPECT_EQ(b.model.count_unresolved_conflicts(), b.engine.get_context()->conflicts_a.count());
         EXPECT_EQ(b.model.count_unresolved_conflicts(), b.model.conflict_set(0).size());
       }},
      {"an unchanged line stands at the same offset in every pane", 6,
       [](Built& b) {
         // Ancestor line 22 lies in the last unchanged run of both sides.
         int64_t out[4];
         b.model.map_line_to_panes(2, 22, out);
         EXPECT_EQ(out[0], 21);  // two removed and one inserted ahead on the left
         EXPECT_EQ(out[1], 22);  // one inserted and one removed ahead on the right
         EXPECT_EQ(out[2], 22);
         int64_t back[4];
         b.model.map_line_to_panes(0, out[0], back);
         EXPECT_EQ(back[2], 22);
         EXPECT_EQ(back[1], out[1]);
       }},
      {"a pane shorter than its compared text builds nothing", 6,
       [](Built& b) {
         QxTextDiffModel fresh;
         // Two lines are fewer than the left text has. The refusal must leave the panes as they
         // were, one span each, with no groups and no result lines.
         fresh.restart_pane(0, 2);
         fresh.restart_pane(1, 100);
         fresh.restart_pane(2, 100);
         EXPECT_EQ(fresh.build(*b.engine.get_context(), 6, false), QEL_ERR_INCONSISTENT);
         EXPECT_EQ(fresh.tree(0).count(), 1u);
         EXPECT_EQ(fresh.line_count(3), 0);
         EXPECT_TRUE(fresh.conflict_set(2).empty() && fresh.difference_set(2, 1).empty());
         // A change past its text: nothing built either.
         QelTextDiffMerge::SLCSMergeContext broken;
         broken.side_count = 2;
         broken.line_counts[1] = broken.line_counts[2] = 5;
         QelLCSDiff::SChange past;
         past.line0 = 4;
         past.deleted = 3;
         broken.changes[2].push_back(past);
         QxTextDiffModel other;
         other.restart_pane(0, 5);
         other.restart_pane(1, 5);
         EXPECT_EQ(other.build(broken, 3, false), QEL_ERR_INCONSISTENT);
         EXPECT_EQ(other.tree(0).count(), 1u);
         EXPECT_TRUE(other.difference_set(0, 1).empty());
       }},
      {"the view's collections reach a line above and below the visible lines", 6,
       [](Built& b) {
         QxDiffSpanGroup* g = b.model.find_group_by_conflict(0);
         ASSERT_NE(g, nullptr);
         const int64_t start = start_of(*g, 0), end = start + length_of(*g, 0);
         auto collected = [&](int64_t first_visible, int64_t visible) {
           const SQxViewLines lines = qx_view_collection_lines(first_visible, visible);
           std::vector<QxDiffSpanGroupPtr> out;
           b.model.collect_conflicts_in(0, lines.first, lines.count, out);
           return std::find(out.begin(), out.end(), QxDiffSpanGroupPtr(g)) != out.end();
         };
         EXPECT_TRUE(collected(end + 1, 3));           // ends on the line above the view
         EXPECT_FALSE(collected(end + 2, 3));
         EXPECT_TRUE(collected(start - 4, 3));         // starts on the line below the view
         EXPECT_FALSE(collected(start - 5, 3));
       }},
      {"a conflict kind links no plain difference", 3,
       [](Built& b) {
         // The call must refuse before it changes anything; the invariants checked after the case
         // would show ranges linked halfway.
         EXPECT_EQ(b.model.link_ranges(0, 1, 0, 1, 0, 1, QxTextLineKind::kConflict, 3, 0, QX_NO_PANE, -1), nullptr);
       }},
      {"a position outside the pane throws with the position", 3,
       [](Built& b) {
         const int64_t past = b.model.line_count(0) + 5;
         try {
           // The position is checked before the tree is touched: the exception carries it, and the
           // invariants must still hold afterwards.
           b.model.split_spans_at(0, past);
           ADD_FAILURE() << "no throw";
         } catch (const QelPosTreeException<int64_t>& e) {
           EXPECT_EQ(e.value, past);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = built(c.kind, t);
    c.run(*b);
    EXPECT_EQ(b->model.check_invariants(), "");
  }
}

// Every group's range in every pane where it is present, by group order.
std::vector<std::array<int64_t, 3>> group_ranges(const QxTextDiffModel& model) {
  // A group turns up once for each pane and pair it belongs to, and the set reduces that to one.
  // It orders by address, so two results can be compared only for the same model while its groups
  // live on.
  std::set<const QxDiffSpanGroup*> groups;
  for (int32_t p = 0; p < 4; ++p) {
    for (const QxDiffSpanGroup* g : model.conflict_set(p)) groups.insert(g);
    for (int32_t q = 0; q < 4; ++q)
      for (const QxDiffSpanGroup* g : model.difference_set(p, q)) groups.insert(g);
  }
  std::vector<std::array<int64_t, 3>> out;
  for (const QxDiffSpanGroup* g : groups)
    for (int32_t p = 0; p < 4; ++p) {
      // Panes where the group is absent are left out, so a group that gains or loses a pane also
      // changes the result.
      int64_t start = 0, length = 0;
      if (g->get_range(p, start, length)) out.push_back({p, start, length});
    }
  return out;
}

TEST(TextDiffModelEdits, TenThousandTypedEditsKeepEveryInvariant) {
  // A three-way merge of 400 lines with changes every few lines.
  Triple t;
  t.ancestor = numbered(400);
  t.left = t.ancestor;
  t.right = t.ancestor;
  // The fixed seed makes the run repeatable: this generator gives the same numbers on every
  // platform, so a failing edit number can be reached again.
  std::mt19937 random(102);
  // Going from the end to the start keeps the indices true. The insertion at i - 3 and the removal
  // at i - 2 move just the lines behind them, and the next round works at i - 7, where each side
  // still has the ancestor's numbering.
  for (int i = 395; i >= 5; i -= 7) {
    if (random() % 2) t.left[size_t(i)] += " left";
    if (random() % 2) t.right[size_t(i)] += " right";
    if (random() % 3 == 0) t.left.erase(t.left.begin() + i - 2);
    if (random() % 3 == 0) t.right.insert(t.right.begin() + i - 3, "right new");
  }
  auto b = built(6, t);
  // Makes sure that the random text really has conflicts for the edits to run into.
  ASSERT_GT(b->model.count_unresolved_conflicts(), 5u);
  QxTextDiffModel& model = b->model;
  int64_t lines[4];
  // A plain count of each pane's lines, kept beside the model and compared with it after each
  // edit.
  for (int32_t p = 0; p < 4; ++p) lines[p] = model.line_count(p);
  for (int edit = 0; edit < 10000; ++edit) {
    const int32_t pane = int32_t(random() % 4);
    const int op = int(random() % 5);
    const int64_t count = 1 + int64_t(random() % 3);
    QxAffectedGroups affected;
    // A pane too short for a removal gets an insertion instead. A removal of count lines thus
    // leaves at least one, and the modulo in the last branch never divides by zero.
    if (op <= 1 || lines[pane] < count + 1) {
      // The position may equal the line count, which appends at the end of the pane.
      const int64_t at = int64_t(random() % uint64_t(lines[pane] + 1));
      // Now and then the insertion is taken back: its lines removed and the
      // recorded ranges restored give every group its range again.
      const bool undone = edit % 50 == 0;
      std::vector<std::array<int64_t, 3>> before;
      if (undone) before = group_ranges(model);
      model.on_lines_changed_in_model(pane, at, count, true, &affected, QX_NO_PANE, 0, true, 3);
      if (undone) {
        model.on_lines_changed_in_model(pane, at, -count, false, nullptr, QX_NO_PANE, 0, true, 4);
        // The line count is not advanced on this path, since the pane ends as it began.
        model.restore_groups(affected);
        ASSERT_EQ(group_ranges(model), before) << "edit " << edit;
      } else {
        lines[pane] += count;
      }
    } else if (op <= 3) {
      // The last possible start is lines - count, so the range stays within the pane: removing 3
      // of 10 lines starts at 7 at the latest.
      const int64_t at = int64_t(random() % uint64_t(lines[pane] - count + 1));
      model.on_lines_changed_in_model(pane, at, -count, true, &affected, QX_NO_PANE, 0, true, 3);
      lines[pane] -= count;
    } else {
      // A length of 0 is an edit within a line: it may touch groups, but no line moves and the
      // count stays.
      model.on_lines_changed_in_model(pane, int64_t(random() % uint64_t(lines[pane])), 0, true, &affected,
                                      QX_NO_PANE, 0, true, 3);
    }
    ASSERT_EQ(model.line_count(pane), lines[pane]) << "edit " << edit;
    // The full check is made on one edit in 250, 40 times in all; the one after the loop covers
    // the edits since the last of them.
    if (edit % 250 == 0) {
      ASSERT_EQ(model.check_invariants(), "") << "edit " << edit;
    }
  }
  EXPECT_EQ(model.check_invariants(), "");
  // Groups are never deleted by edits: every conflict is still found.
  for (uint32_t i = 0; i < b->engine.get_context()->conflicts_a.count(); ++i)
    EXPECT_NE(model.find_group_by_conflict(int32_t(i)), nullptr) << i;
}

// Triples for git merge-file: its conflicts ("<<<<<<<" lines) against the
// model's unresolved count.
struct GitTriple {
  const char* name;
  Triple triple;
  // Why git's conflicts differ from the merge's, or null where they agree.
  const char* differs = nullptr;
};
std::vector<GitTriple> git_triples() {
  std::vector<GitTriple> out;
  out.push_back({"sample", sample_triple()});
  {
    Triple t{numbered(12), numbered(12), numbered(12)};
    out.push_back({"no change", t});
  }
  {
    Triple t{numbered(30), numbered(30), numbered(30)};
    // Seven unchanged lines lie between neighbouring changes, enough for git and the model to keep
    // them as four conflicts.
    for (int i : {3, 11, 19, 27}) {
      t.left[size_t(i)] = "L" + std::to_string(i);
      t.right[size_t(i)] = "R" + std::to_string(i);
    }
    out.push_back({"four separate conflicts", t});
  }
  {
    Triple t{numbered(30), numbered(30), numbered(30)};
    // The same change on both sides is taken once and is no conflict, and the other two edits
    // touch one side each, so both counts are 0.
    t.left[5] = "same edit";
    t.right[5] = "same edit";
    t.left[20] = "left only";
    t.right.insert(t.right.begin() + 25, "right only");
    out.push_back({"alike and one-sided edits", t});
  }
  {
    Triple t{numbered(20), numbered(20), numbered(20)};
    t.left.erase(t.left.begin() + 8, t.left.begin() + 12);
    t.right[9] = "right edits a line the left removed";
    out.push_back({"removal against an edit", t});
  }
  {
    Triple t{numbered(20), numbered(20), numbered(20)};
    // The tails go in before the heads: while the sides still have 20 lines, index 20 is their
    // end. With a head inserted first it would be the place before the last line.
    t.left.insert(t.left.begin() + 20, "left tail");
    t.right.insert(t.right.begin() + 20, "right tail");
    t.left.insert(t.left.begin(), "left head");
    t.right.insert(t.right.begin(), "right head");
    out.push_back({"insertions at both ends", t});
  }
  {
    Triple t{numbered(16), numbered(16), numbered(16)};
    t.left[0] = "left head";
    t.right[0] = "right head";
    t.left[15] = "left tail";
    t.right[15] = "right tail";
    out.push_back({"conflicts on the first and the last line", t});
  }
  {
    Triple t{numbered(16), numbered(16), numbered(16)};
    t.left.erase(t.left.begin() + 4, t.left.begin() + 7);
    t.right.erase(t.right.begin() + 5, t.right.begin() + 9);
    out.push_back({"overlapping removals", t});
  }
  {
    Triple t{numbered(16), numbered(16), numbered(16)};
    for (int i : {4, 6}) {
      t.left[size_t(i)] = "L" + std::to_string(i);
      t.right[size_t(i)] = "R" + std::to_string(i);
    }
    out.push_back({"two conflicts one line apart", t, "git joins conflicts one unchanged line apart into one"});
  }
  return out;
}

TEST_F(TextDiffModel, UnresolvedCountEqualsGitMergeFileConflicts) {
  if (command_output("command -v git 2>/dev/null").empty()) GTEST_SKIP() << "no git";
  // The triples whose conflict regions differ from git's say why; their
  // counts must differ, so that the list stays true.
  for (const GitTriple& g : git_triples()) {
    SCOPED_TRACE(g.name);
    const std::string left = file("left.txt", join(g.triple.left));
    const std::string ancestor = file("ancestor.txt", join(g.triple.ancestor));
    const std::string right = file("right.txt", join(g.triple.right));
    // The -p option sends the merge to standard output. Without it git would overwrite the left
    // file, which the document loads afterwards. The ancestor goes between the two sides in the
    // arguments.
    const std::string merged = command_output("git merge-file -p '" + left + "' '" + ancestor + "' '" + right + "'");
    std::istringstream in(merged);
    uint32_t markers = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("<<<<<<<", 0) == 0) ++markers;
    // The document opens the very files git has read, so both judge the same bytes.
    auto document = open_files(6, left, right, ancestor);
    QxTextDiffModel model;
    ASSERT_EQ(build(model, *document, 6), QEL_OK);
    if (g.differs)
      EXPECT_NE(model.count_unresolved_conflicts(), markers) << g.differs;
    else
      EXPECT_EQ(model.count_unresolved_conflicts(), markers);
  }
}

}  // namespace
