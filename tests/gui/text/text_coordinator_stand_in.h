#pragma once
// A page without a main window and a text coordinator that does nothing,
// for the text panes' tests and benchmark to derive from: every operation
// a coordinator must have, empty; a view record per pane filled by
// attach_view.
#include <vector>

#include "gui/coordinators/gui_frames.h"
#include "gui/text/qx_text_diff_coordinator.h"

namespace text_test {

class Frame final : public QxFrame {
 public:
  explicit Frame(wxWindow* page) : m_page(page) {}
  wxWindow* page_window() override { return m_page; }
  QxMainFrame* main_frame() override { return nullptr; }
  void post_source_update(int32_t, const SSourceDescription&, bool) override {}
  QelError fill_from_clipboard(int32_t) override { return QelError(QEL_OK); }

 private:
  wxWindow* m_page;
};

class StandInCoordinator : public QxTextDiffCoordinator {
 public:
  StandInCoordinator(QxFrame* frame, QelSmartPtr<QxBivaneDocument> document) : QxTextDiffCoordinator(frame, document) {
    for (SView& view : m_views) view.coordinator = this;
  }

  void attach_view(TextEvents* events, int32_t pane) override {
    if (pane < 0 || pane > 3) return;
    m_views[pane].viewer = events;
    m_views[pane].role = pane;
  }
  void on_editor_start_action() override {}
  void on_lines_changed(int32_t, int64_t, int64_t) override {}
  void resolve_selection_in_pane(int32_t, int64_t, int32_t, int32_t, bool, bool, int32_t) override {}
  bool has_group_at(int32_t, int64_t, int64_t) override { return false; }
  void build_side_resolution_menu(int32_t, std::vector<VqFlyByMenu::SToolDescription>&) override {}
  wxMenu* build_context_menu(wxMenu* menu, bool) override { return menu; }
  void group_at(IQxDiffGroupPtr& group, int32_t, int64_t, int32_t, int32_t) override { group.reset(); }
  void reset_views() override {
    for (SView& view : m_views) view.reset();
  }
  void rebuild_views() override {}
  void notify_views_loaded() override {}
  void map_position(int32_t, int64_t position, int64_t out[4]) override {
    for (int i = 0; i < 4; ++i) out[i] = position;
  }
  bool panes_share_positions(int32_t, int32_t) override { return false; }
  void resolve_conflict_with_both(int32_t, int32_t) override {}
  void resolve_conflict(int32_t) override {}
  void unresolve_conflict() override {}
  void load_views(QxBivaneDocument*) override {}
  void first_group(IQxDiffGroupPtr& group, int32_t, int32_t) override { group.reset(); }
  void next_group(IQxDiffGroupPtr& group, int64_t, int32_t, int32_t) override { group.reset(); }
  void previous_group(IQxDiffGroupPtr& group, int64_t, int32_t, int32_t) override { group.reset(); }
  void last_group(IQxDiffGroupPtr& group, int32_t, int32_t) override { group.reset(); }
  const SView& view(int32_t pane) const override { return m_views[pane]; }
  SView& view(int32_t pane) override { return m_views[pane]; }
  Scripter* create_scripter() override { return nullptr; }

 private:
  SView m_views[4];
};

// Lines [first, first + count) of every pane, at a level.
class Group final : public IQxDiffGroup {
 public:
  Group(int64_t first, int64_t count, int32_t group_level) : m_first(first), m_count(count), m_level(group_level) {}
  bool range_in(int32_t, int64_t& start, int64_t& length) const override {
    start = m_first;
    length = m_count;
    return true;
  }
  int32_t relation(int32_t, int32_t) const override { return 2; }
  int32_t level() const override { return m_level; }
  bool equals(const IQxDiffGroup& other) const override {
    auto* group = dynamic_cast<const Group*>(&other);
    return group && group->m_first == m_first && group->m_count == m_count && group->m_level == m_level;
  }

 private:
  int64_t m_first;
  int64_t m_count;
  int32_t m_level;
};

}  // namespace text_test
