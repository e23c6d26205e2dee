// The text coordinator's window-free rules: rewriting a pane from an output
// script with the model in step, and whether a saved visual state applies.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/command_output.h"
#include "diff/text/qel_patch.h"
#include "documents/text/doc_text_pane_rules.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

// A pane of lines, edited as the viewer would.
class LinesPane final : public IQxScriptedPane {
 public:
  // Takes the lines without their line ends. The tests compare the public list directly, so an
  // edit shows at once in what they expect.
  explicit LinesPane(std::vector<std::string> initial) : lines(std::move(initial)) {}
  virtual ~LinesPane() = default;
  int64_t line_count() override { return int64_t(lines.size()); }
  // Removes the replaced lines first, then puts the new ones at the same index, so line counts in
  // the pane as it stands at the time of the call. Every line in the text has to end with '\n',
  // which is cut off here; the count of pieces must match new_lines.
  void replace_lines(int64_t line, const QelDescStr& text, int64_t new_lines, int64_t replaced) override {
    lines.erase(lines.begin() + line, lines.begin() + line + replaced);
    // The script's strings may be UTF-16, as the u"X\n" literals below are, so the text is
    // converted before its bytes are split at line feeds.
    const QelDescStr utf8 = text.get_converted(QelEncoding::utf8, 0);
    std::string all(reinterpret_cast<const char*>(utf8.get_data()), size_t(utf8.byte_length()));
    std::vector<std::string> added;
    for (size_t at = 0; at < all.size();) {
      const size_t end = all.find('\n', at);
      added.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    // A fatal assertion leaves only this function, not the test that called it. The old lines are
    // gone by then and nothing is inserted, so the comparisons in the test fail as well.
    ASSERT_EQ(int64_t(added.size()), new_lines);
    lines.insert(lines.begin() + line, added.begin(), added.end());
  }
  std::vector<std::string> lines;
};

// Builds one script step. Kind 0 keeps count lines of the pane from start, counted in the pane as
// it was before the script; kind 1 copies count entries of the string list from start. Pane lines
// that no kind 0 step names are dropped.
QelLCSDiff::SOutput item(uint32_t kind, uint32_t start, uint32_t count) {
  QelLCSDiff::SOutput o;
  o.kind = kind;
  o.start = start;
  o.count = count;
  return o;
}

TEST(TextPaneRules, OutputScriptRewritesThePaneAndTheModelFollows) {
  struct Case {
    const char* name;
    std::vector<QelLCSDiff::SOutput> script;
    std::vector<std::string> expected;
  } cases[] = {
      {"a line replaced by a copy", {item(0, 0, 1), item(1, 0, 1), item(0, 2, 2)}, {"a", "X", "c", "d"}},
      {"lines past the script removed", {item(0, 0, 1)}, {"a"}},
      {"copies first, a dropped head", {item(1, 0, 2), item(0, 3, 1)}, {"X", "Y", "d"}},
      {"an empty script empties the pane", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pane and the model start afresh for each case with the same four lines. The model is
    // told of 4 lines in pane 3 before the script runs, because the script changes that count step
    // by step.
    LinesPane pane({"a", "b", "c", "d"});
    QxTextDiffModel model;
    model.set_kind(6);
    model.restart_pane(3, 4);
    QelLCSDiff::OutputList script;
    for (const QelLCSDiff::SOutput& o : c.script) script.push_back(o);
    CombStorage<QelDescStr> strings;
    strings.push_back(QelDescStr(u"X\n"));
    strings.push_back(QelDescStr(u"Y\n"));
    qx_apply_output_script(pane, &model, 3, script, strings);
    EXPECT_EQ(pane.lines, c.expected);
    EXPECT_EQ(model.line_count(3), int64_t(c.expected.size()));
    EXPECT_EQ(model.check_invariants(), "");
  }
}

TEST(TextPaneRules, AScriptRunningBackwardStopsWithThePaneInStep) {
  LinesPane pane({"a", "b", "c", "d"});
  QxTextDiffModel model;
  model.set_kind(6);
  model.restart_pane(3, 4);
  QelLCSDiff::OutputList script;
  script.push_back(item(0, 2, 1));  // drops a and b, keeps c
  script.push_back(item(0, 1, 1));  // b again: backward
  // The error is caught by hand since both its code and the description kept for the thread are
  // checked. FAIL covers the case where nothing is thrown.
  try {
    qx_apply_output_script(pane, &model, 3, script, CombStorage<QelDescStr>());
    FAIL() << "no error";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_TRUE(QelError::get_thread_description().text == QelDescStr(u"in load_views, output scripts goes backward!"));
  }
  EXPECT_EQ(pane.lines, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(model.line_count(3), 2);

  // Lines the script does not have, or the pane does not, are refused.
  QelLCSDiff::OutputList copy_past;
  // The string list passed with this script is empty, so even entry 0 is out of range.
  copy_past.push_back(item(1, 0, 1));
  EXPECT_THROW(qx_apply_output_script(pane, &model, 3, copy_past, CombStorage<QelDescStr>()), QelError);
  QelLCSDiff::OutputList retain_past;
  // The pane is down to two lines by now, and the step wants to keep nine.
  retain_past.push_back(item(0, 0, 9));
  EXPECT_THROW(qx_apply_output_script(pane, &model, 3, retain_past, CombStorage<QelDescStr>()), QelError);
  // Only agreement is required after the refusals: whatever the pane holds, the model has to count
  // the same number of lines.
  EXPECT_EQ(model.line_count(3), int64_t(pane.lines.size()));
}

// The side panes of a three-way merge over line lists, the ancestor's
// lines read from its list.
class SidePanes final : public IQxAncestorLinePanes {
 public:
  SidePanes(std::vector<std::string> left, std::vector<std::string> right, std::vector<std::string> ancestor)
      : panes{LinesPane(std::move(left)), LinesPane(std::move(right))}, m_ancestor(std::move(ancestor)) {}
  virtual ~SidePanes() = default;
  // Only 0 (left) and 1 (right) are valid here, as the array holds two panes. The pointer stays
  // owned by this object.
  IQxScriptedPane* side_pane(int32_t pane) override { return &panes[pane]; }
  QelDescStr ancestor_lines(int64_t line, int64_t count) override {
    std::string text;
    for (int64_t k = line; k < line + count; ++k) text += m_ancestor[size_t(k)] + "\n";
    return QelDescStr(text.data(), int64_t(text.size()), QelEncoding::utf8);
  }
  // Only records the call as pane, line, count and kind, so that a test can see that marking took
  // place.
  void mark_lines(int32_t pane, int64_t line, int64_t count, int32_t kind) override {
    marked.push_back({pane, line, count, kind});
  }
  LinesPane panes[2];
  std::vector<std::array<int64_t, 4>> marked;

 private:
  std::vector<std::string> m_ancestor;
};

// Ends every line with '\n', the last one too. Seen by the engine, such a text has one more, empty
// line, and for that reason the test adds "" to its panes.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Every group's range in every pane, in set order.
std::vector<std::array<int64_t, 3>> all_ranges(const QxTextDiffModel& model) {
  // The walk has a fixed order: for each pane its conflicts, then its differences against panes 0
  // to 3. Two results can therefore be compared element by element to tell whether any range
  // moved.
  std::vector<std::array<int64_t, 3>> out;
  for (int32_t p = 0; p < 4; ++p) {
    std::vector<QxDiffSpanGroup*> groups = model.conflict_set(p);
    for (int32_t q = 0; q < 4; ++q)
      for (QxDiffSpanGroup* g : model.difference_set(p, q)) groups.push_back(g);
    for (QxDiffSpanGroup* g : groups) {
      // Reset for each group, so that no range is carried over from the group before it.
      int64_t start = 0, length = 0;
      g->get_range(p, start, length);
      out.push_back({p, start, length});
    }
  }
  return out;
}

TEST(TextPaneRules, AncestorLinesShownInTheSidesAndHiddenAgain) {
  // Left replaces b c by B and removes f; right replaces c by X.
  const std::vector<std::string> ancestor{"a", "b", "c", "d", "e", "f", "g"};
  const std::vector<std::string> left{"a", "B", "d", "e", "g"};
  const std::vector<std::string> right{"a", "b", "X", "d", "e", "f", "g"};
  QelTextDiffMerge engine;
  STextComparisonOptions options;
  // A conflict is the wanted outcome here, not a failure: both sides change c in different ways, b
  // c to B and c to X. The context is still filled and the model is built from it.
  ASSERT_EQ(engine.realize_3ways_merge(QelDescStr(joined(ancestor).c_str(), -1, QelEncoding::utf8),
                                       QelDescStr(joined(left).c_str(), -1, QelEncoding::utf8),
                                       QelDescStr(joined(right).c_str(), -1, QelEncoding::utf8), 0, options, nullptr, {})
                .code(),
            QEL_ERR_CONFLICT);
  const QelTextDiffMerge::SLCSMergeContext& context = *engine.get_context();
  QxTextDiffModel model;
  // The panes as the engine counts the texts: their final empty line too.
  SidePanes panes(left, right, ancestor);
  panes.panes[0].lines.push_back("");
  panes.panes[1].lines.push_back("");
  // The engine counts the ancestor first, then left and right, while the model has left in pane 0,
  // right in 1 and the ancestor in 2. Hence the shifted indexes. The counts are set before build;
  // the left one is 6, five lines and the empty one.
  model.restart_pane(0, context.line_counts[1]);
  model.restart_pane(1, context.line_counts[2]);
  model.restart_pane(2, context.line_counts[0]);
  ASSERT_EQ(model.build(context, 6, false), QEL_OK);
  // Taken before anything is shown, to prove at the end that showing and hiding bring every group
  // back to its place.
  const auto before = all_ranges(model);
  bool shown = false;

  // The flag says what is on display and is updated by the call. The return value tells whether
  // anything changed, so hiding lines that are not shown gives false.
  EXPECT_FALSE(qx_set_ancestor_lines_hidden(true, shown, 6, &context, model, panes));
  ASSERT_TRUE(qx_set_ancestor_lines_hidden(false, shown, 6, &context, model, panes));
  EXPECT_TRUE(shown);
  // The left side gets b c in front of its B, and f, which it had removed, between e and g. The
  // right side gets only c: its own b is the same as the ancestor's and is not repeated.
  EXPECT_EQ(panes.panes[0].lines, (std::vector<std::string>{"a", "b", "c", "B", "d", "e", "f", "g", ""}));
  EXPECT_EQ(panes.panes[1].lines, (std::vector<std::string>{"a", "b", "c", "X", "d", "e", "f", "g", ""}));
  EXPECT_EQ(model.line_count(0), int64_t(panes.panes[0].lines.size()));
  EXPECT_EQ(model.line_count(1), int64_t(panes.panes[1].lines.size()));
  EXPECT_EQ(model.check_invariants(), "");
  // The conflict spans the composed region on the left: b c B.
  const QxDiffSpanGroup* conflict = model.find_group_by_conflict(0);
  ASSERT_NE(conflict, nullptr);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(conflict->get_range(0, start, length));
  EXPECT_EQ(start, 1);
  EXPECT_EQ(length, 3);
  EXPECT_FALSE(panes.marked.empty());

  EXPECT_FALSE(qx_set_ancestor_lines_hidden(false, shown, 6, &context, model, panes));
  ASSERT_TRUE(qx_set_ancestor_lines_hidden(true, shown, 6, &context, model, panes));
  EXPECT_EQ(panes.panes[0].lines, (std::vector<std::string>{"a", "B", "d", "e", "g", ""}));
  EXPECT_EQ(panes.panes[1].lines, (std::vector<std::string>{"a", "b", "X", "d", "e", "f", "g", ""}));
  EXPECT_EQ(all_ranges(model), before);
  EXPECT_EQ(model.check_invariants(), "");
  // Hiding twice changes nothing; a two-way kind has no ancestor lines.
  EXPECT_FALSE(qx_set_ancestor_lines_hidden(true, shown, 6, &context, model, panes));
  EXPECT_FALSE(qx_set_ancestor_lines_hidden(false, shown, 5, &context, model, panes));
}

class TextVisualStates : public TextDocumentFixture {
 protected:
  TextVisualStates() : TextDocumentFixture("bivane_visualstate_") {}
};

// Three things are decided in turn by the table: no state at all means there is nothing to
// restore, a state of the base type is refused even though its pane 0 exists, and a text state for
// pane 2 applies only where the document has an ancestor.
TEST_F(TextVisualStates, AStateAppliesToItsPaneWhenTheKindHasThatRole) {
  const std::string left = file("l.txt", "a\n"), right = file("r.txt", "b\n"), ancestor = file("a.txt", "c\n");
  auto two_way = open_files(3, left, right);
  auto three_way = open_files(4, left, right, ancestor);
  QelRefPtr<QxTextVisualState> ancestor_state(new QxTextVisualState);
  ancestor_state->pane = 2;
  QelRefPtr<QxTextVisualState> left_state(new QxTextVisualState);
  left_state->pane = 0;
  QelRefPtr<QxDiffVisualState> foreign(new QxDiffVisualState);
  foreign->pane = 0;
  struct Case {
    const QxDiffVisualState* state;
    const QxBivaneDocument* document;
    EQxVisualStateRestore expected;
  } cases[] = {
      {nullptr, two_way.get(), EQxVisualStateRestore::kNothing},
      {foreign.get(), two_way.get(), EQxVisualStateRestore::kRefused},
      {ancestor_state.get(), two_way.get(), EQxVisualStateRestore::kRefused},
      {ancestor_state.get(), three_way.get(), EQxVisualStateRestore::kApply},
      {left_state.get(), two_way.get(), EQxVisualStateRestore::kApply},
  };
  for (const Case& c : cases) EXPECT_EQ(qx_decide_visual_state_restore(c.state, *c.document), c.expected);

  // Nothing selected: only the caret comes back; positions keep 64 bits.
  QxTextVisualState state;
  // A new state starts with pane 5, outside the panes 0 to 3, until someone sets it.
  EXPECT_EQ(state.pane, 5);
  EXPECT_FALSE(state.has_selection());
  EXPECT_EQ(state.first_visible_line(), -1);
  state.set_view_position(7, (int64_t(1) << 33) + 5);
  EXPECT_EQ(state.horizontal_offset(), 7);
  EXPECT_EQ(state.first_visible_line(), (int64_t(1) << 33) + 5);
}

}  // namespace

namespace {

class TextPaneWork : public TextDocumentFixture {
 protected:
  TextPaneWork() : TextDocumentFixture("bivane_panework_") {}
};

// std::getline drops the line ends and gives no piece after the last one, so the empty line is
// added by hand: "a\nb\n" becomes a, b and "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) out.push_back(line);
  out.push_back("");  // the final empty line, as the panes count it
  return out;
}

TEST_F(TextPaneWork, TheResultPaneComesBackToTheCurrentWork) {
  // A merge whose user took the left side of its conflict and typed a last
  // line: its current work, as the document keeps it.
  auto document = open_files(6, file("left", "ONE\ntwo\nthree left\nfour\n"), file("right", "one\ntwo\nthree right\nfour\n"),
                             file("base", "one\ntwo\nthree\nfour\n"));
  const std::string edited = "ONE\ntwo\nthree left\nfour\nadded\n";
  FakeEditor editor(edited);
  coordinator.panes[3] = &editor;
  coordinator.chunks = {resolved_chunk(QelRole::left, 2, 1)};
  document->attach_coordinator(&coordinator);
  ASSERT_EQ(document->take_result_from_editor().code(), QEL_OK);
  QxBivaneTextDocument::SCurrentWork* work = document->rebuild_current_work(&ui);
  ASSERT_NE(work, nullptr);

  // The panes as load_views fills them: sources, then the result from the
  // marked merge, which the pane shows as the automatic merge text.
  const QelTextDiffMerge::SLCSMergeContext& context = *document->state().engine.get_context();
  QxTextDiffModel model;
  model.restart_pane(0, context.line_counts[1]);
  model.restart_pane(1, context.line_counts[2]);
  model.restart_pane(2, context.line_counts[0]);
  // Built with true here, unlike in the ancestor test, and the line count of the result pane 3 is
  // then compared with the automatic text. That agreement is needed because the work's script is
  // applied to exactly those lines.
  ASSERT_EQ(model.build(context, 6, true), QEL_OK);
  const QelDescStr automatic = document->get_text(6).get_converted(QelEncoding::utf8, 0);
  LinesPane result(lines_of(std::string(reinterpret_cast<const char*>(automatic.get_data()),
                                        size_t(automatic.byte_length()))));
  ASSERT_EQ(model.line_count(3), int64_t(result.lines.size()));

  qx_apply_current_work(result, model, context, true, work->merged_chunks, work->outputs, work->strings);
  EXPECT_EQ(result.lines, lines_of(edited));
  EXPECT_EQ(model.line_count(3), int64_t(result.lines.size()));
  EXPECT_EQ(model.check_invariants(), "");
  const QxDiffSpanGroup* conflict = model.find_group_by_conflict(0);
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->conflict_level, QX_CHUNK_RESOLVED);
  EXPECT_EQ(conflict->resolved_by, QelRole::left);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(conflict->get_range(3, start, length));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(model.count_unresolved_conflicts(), 0u);
  // The unchanged lines kept from the automatic text still stand for the
  // sources' lines: "two" on every pane.
  int64_t out[4];
  model.map_line_to_panes(3, 1, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 1);
  // Undoes the attachment while the document, the coordinator and the local editor in its pane 3
  // all still exist.
  document->detach_coordinator(&coordinator);
}

}  // namespace

namespace {

// A pane of lines that keep their line ends, as the text array cuts them
// (a text ending with a line end has an empty last line).
class TokenPane final : public IQxScriptedPane {
 public:
  explicit TokenPane(const std::string& text) { lines = cut(text); }
  virtual ~TokenPane() = default;
  // Loses no byte, so joining the pieces gives the text back: "a\nb" is cut into "a\n" and "b",
  // "a\n" into "a\n" and "", and an empty text into one empty piece.
  static std::vector<std::string> cut(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end + 1 - at));
    out.push_back(text.substr(at));
    return out;
  }
  int64_t line_count() override { return int64_t(lines.size()); }
  void replace_lines(int64_t line, const QelDescStr& text, int64_t new_lines, int64_t replaced) override {
    lines.erase(lines.begin() + line, lines.begin() + line + replaced);
    // A pure removal ends here and never looks at the text.
    if (new_lines == 0) return;
    const QelDescStr utf8 = text.get_converted(QelEncoding::utf8, 0);
    std::vector<std::string> added = cut(std::string(reinterpret_cast<const char*>(utf8.get_data()),
                                                     size_t(utf8.byte_length())));
    // Inserted text that ends with '\n' leaves an empty piece behind from cut, which is not a line
    // of its own. In the middle of the pane it would be one line too many; a last line without a
    // line end is kept.
    if (added.back().empty()) added.pop_back();
    ASSERT_EQ(int64_t(added.size()), new_lines);
    lines.insert(lines.begin() + line, added.begin(), added.end());
  }
  std::string text() const {
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
  }
  std::vector<std::string> lines;
};

// Uses GNU patch as the reference: the same diff is applied once by the tool to a file and once by
// apply_patch, whose steps and strings then rewrite the pane. The two texts have to be equal to
// the byte.
TEST_F(TextPaneWork, APatchAppliedThroughItsOutputScriptEqualsGnuPatch) {
  if (command_output("command -v patch 2>/dev/null").empty() || command_output("command -v diff 2>/dev/null").empty())
    GTEST_SKIP() << "GNU diff and patch are needed";
  std::string base, changed;
  for (int i = 0; i < 80; ++i) {
    base += "line " + std::to_string(i) + "\n";
    if (i == 0) changed += "a new first line\n";
    if (i % 17 == 3) continue;  // removed
    changed += (i % 11 == 5 ? "changed " : "line ") + std::to_string(i) + "\n";
    if (i % 23 == 9) changed += "inserted after " + std::to_string(i) + "\n";
  }
  changed += "a new last line\n";
  const std::string base_path = file("base.txt", base), changed_path = file("changed.txt", changed);
  const std::string patch_text = command_output("diff -u '" + base_path + "' '" + changed_path + "'");
  // The tool patches its own copy of the base text, target.txt, so base.txt stays as it was.
  const std::string target = file("target.txt", base), patch_path = file("p.diff", patch_text);
  command_output("patch -s '" + target + "' '" + patch_path + "'");
  std::ifstream in(target, std::ios::binary);
  const std::string patched((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes sure the reference itself is right before the result of apply_patch is measured against
  // it.
  ASSERT_EQ(patched, changed);

  QelSavedError result;
  QelUnixDiff::PatchList patches;
  QelUnixDiff::parse_patch(result, QelDescStr(patch_text.data(), int64_t(patch_text.size()), QelEncoding::utf8),
                           patches, nullptr);
  ASSERT_EQ(result.code(), QEL_OK);
  ASSERT_EQ(patches.count(), 1u);
  QelTextArray lines;
  ASSERT_EQ(lines.load(QelDescStr(base.data(), int64_t(base.size()), QelEncoding::utf8)), 0);
  QelLCSDiff::OutputList pieces;
  QelUnixDiff::StringList added;
  // Fills pieces with the steps and added with the new lines. Steps that keep lines count them in
  // the text array, steps that copy index the added list, so the two outputs belong together.
  QelUnixDiff::apply_patch(result, lines, patches.head()->value.items, pieces, added, 0, false, false, 0, 0, nullptr,
                           nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(result.code(), QEL_OK);

  TokenPane pane(base);
  // The script's line numbers come from the text array, so the pane must cut the text in the same
  // way. Both have 81 lines here, 80 and the empty one after the last line end.
  ASSERT_EQ(pane.line_count(), int64_t(lines.get_token_count()));
  QxTextDiffModel model;
  model.set_kind(5);
  model.restart_pane(0, pane.line_count());
  qx_apply_output_script(pane, &model, 0, pieces, added);
  EXPECT_EQ(pane.text(), patched);
  EXPECT_EQ(model.line_count(0), pane.line_count());
  EXPECT_EQ(model.check_invariants(), "");
}

}  // namespace
