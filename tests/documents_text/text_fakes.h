#pragma once
// Stand-ins for the panes that show a text document: an editor with a real
// undo history (replacements inside an undo action are one step), an
// enumerator that follows it, and a coordinator that hands out editors per
// role, conflict groups and merged chunks.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"

namespace {

std::string utf8(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}
QelDescStr desc(const std::string& text) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()), QelEncoding::utf8);
}

class FakeEditor;

// Reads the editor's text as it is at each call: it follows later edits.
class FollowingEnumerator final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  explicit FollowingEnumerator(const std::string& text) : m_text(text) {}
  bool is_aligned() const override { return true; }
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override {
    offset = position < m_text.size() ? position : 0;
    piece = position < m_text.size() ? desc(m_text) : QelDescStr();
  }
  uint64_t get_length() const override { return m_text.size(); }
  uint32_t get_encoding() const override { return QelEncoding::utf8; }

 private:
  const std::string& m_text;
};

// An editor with a real undo history of its replacements.
class FakeEditor final : public IQxResultEditor {
 public:
  explicit FakeEditor(std::string initial = "") : text(std::move(initial)) {}
  QelDescStr get_text() override { return desc(text); }
  int32_t replace_range(int64_t start, int64_t length, const QelDescStr& with) override {
    if (start < 0 || length < 0 || size_t(start + length) > text.size()) return QEL_ERR_INCONSISTENT;
    if (fail_after >= 0 && replacements >= fail_after) return QEL_ERR_FAILED;
    if (throw_after >= 0 && replacements >= throw_after) throw std::runtime_error("the editor went away");
    ++replacements;
    if (frozen <= 0 || guard_depth <= 0) ++unguarded;
    if (action_depth == 0 || !action_opened) undo_stack.push_back(text);
    action_opened = action_depth > 0;
    redo_stack.clear();
    text.replace(size_t(start), size_t(length), utf8(with));
    modified = true;
    return 0;
  }
  void undo() override {
    if (undo_stack.empty()) return;
    redo_stack.push_back(text);
    text = undo_stack.back();
    undo_stack.pop_back();
    modified = true;
  }
  void redo() override {
    if (redo_stack.empty()) return;
    undo_stack.push_back(text);
    text = redo_stack.back();
    redo_stack.pop_back();
    modified = true;
  }
  void set_save_point() override { modified = false; }
  bool is_modified() override { return modified; }
  void freeze() override { ++frozen; }
  void thaw() override { --frozen; }
  // Replacements inside an undo action are one step of the history.
  void begin_undo_action() override {
    ++undo_actions;
    if (action_depth++ == 0) action_opened = false;
  }
  void end_undo_action() override { --action_depth; }
  void enter_edit_guard() override { ++guard_depth; }
  void leave_edit_guard() override { --guard_depth; }
  QelTextEnumerator::Ptr create_following_enumerator() override {
    return QelTextEnumerator::Ptr(new FollowingEnumerator(text));
  }

  std::string text;
  bool modified = false;
  // Counters of the brackets, the replacements (those outside a frozen,
  // guarded change counted apart), a failure injected after n of them and
  // a native exception thrown after n of them.
  int frozen = 0, guard_depth = 0, action_depth = 0, undo_actions = 0;
  bool action_opened = false;
  int replacements = 0, unguarded = 0, fail_after = -1, throw_after = -1;
  std::vector<std::string> undo_stack, redo_stack;
};

class FakeCoordinator final : public IQxTextCoordinator {
 public:
  void notify(int32_t, int32_t) override {}
  int32_t on_document_loaded(QxBivaneDocument*) override { return 0; }
  void on_document_unloaded(QxBivaneDocument*) override {}
  void apply_options(SQxBivaneAllDocumentsOptions*) override {}
  QelRefPtr<QxDiffVisualState> get_view_state() override { return view_state; }
  void apply_visual_state(QxDiffVisualState* state) override { applied_states.push_back(state); }
  IQxResultEditor* get_pane_editor(int32_t role) override {
    auto found = panes.find(role);
    return found == panes.end() ? nullptr : found->second;
  }
  bool get_conflict_group(uint32_t conflict, SQxConflictGroup& group) override {
    if (conflict >= groups.size()) return false;
    group = groups[conflict];
    return true;
  }
  uint32_t get_conflict_count() override { return uint32_t(groups.size()); }
  uint32_t get_unresolved_conflict_count() override {
    uint32_t n = 0;
    for (const SQxConflictGroup& group : groups) n += group.resolution.get_resolution_code() == 0;
    return n;
  }
  bool is_merge_complete() override { return complete; }
  // The state get_view_state hands out, and the states given back.
  QelRefPtr<QxDiffVisualState> view_state;
  std::vector<QxDiffVisualState*> applied_states;
  void fill_current_work(QxBivaneTextDocument& document) override {
    ++fills;
    for (const SMergedChunk& chunk : chunks) document.current_work().merged_chunks.push_back(chunk);
  }
  bool get_focused_viewer(SQxFocusedViewer& viewer) override {
    if (!has_focus) return false;
    viewer = focused;
    return true;
  }
  void clear_difference_data() override { ++difference_clears; }

  std::map<int32_t, IQxResultEditor*> panes;
  std::vector<SQxConflictGroup> groups;
  std::vector<SMergedChunk> chunks;
  bool complete = false;
  int fills = 0;
  // The focused viewer, when has_focus.
  bool has_focus = false;
  SQxFocusedViewer focused;
  int difference_clears = 0;
};

// A merged chunk resolved by one role over the result lines.
inline SMergedChunk resolved_chunk(int32_t role, int64_t start, int64_t length) {
  SMergedChunk chunk;
  chunk.conflict_level = QX_CHUNK_RESOLVED;
  chunk.resolved_by = role;
  chunk.start = start;
  chunk.length = length;
  return chunk;
}

}  // namespace
