/*
 * Gives a text pane just enough surroundings to be created and driven. The usual path is
 * make_text_document for the document, a Frame for the page, a StandInCoordinator built over both,
 * then make_text_pane, which has the document create the viewer against that coordinator. Queries
 * answer with a neutral value (false, a reset group, the menu handed in), so a derived class
 * overrides just the calls it wants to observe. Group is a fixed line range that such a class can
 * hand back as a difference.
 */
#pragma once
// A page without a main window and a text coordinator that does nothing,
// for the text panes' tests and benchmark to derive from: every operation
// a coordinator must have, empty; a view record per pane filled by
// attach_view.
#include <string>
#include <vector>

#include "app/app_application_services.h"
#include "documents/doc_kind.h"
#include "documents/doc_options.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_document.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/coordinators/gui_frames.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "vfs/local/vfs_local_url.h"

namespace text_test {

class Frame final : public QxFrame {
 public:
  // The window is borrowed: nothing here deletes it, so it must outlive every use of
  // page_window().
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
    // The back pointer goes into all four records here, before any pane attaches, because
    // attach_view fills in no more than the viewer and the role.
    for (SView& view : m_views) view.coordinator = this;
  }

  void attach_view(TextEvents* events, int32_t pane) override {
    // Panes run from 0 to 3, the size of m_views; any other number, such as -1 or 4, is ignored
    // and changes no record.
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
  // The out pointer is reset rather than left alone, so a group the caller still held from an
  // earlier query cannot pass for an answer to this one.
  void group_at(IQxDiffGroupPtr& group, int32_t, int64_t, int32_t, int32_t) override { group.reset(); }
  void reset_views() override {
    for (SView& view : m_views) view.reset();
  }
  void rebuild_views() override {}
  void notify_views_loaded() override {}
  // Identity mapping whatever the source pane: position 12 gives 12 in all four entries of out, so
  // the caller must supply room for four.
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
  // Unlike attach_view, both forms index without a check, so the pane must already be within 0 to
  // 3.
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
  // The pane number is ignored and the result is always true: Group(3, 2, 1) reports start 3 and
  // length 2 in every pane.
  bool range_in(int32_t, int64_t& start, int64_t& length) const override {
    start = m_first;
    length = m_count;
    return true;
  }
  int32_t relation(int32_t, int32_t) const override { return 2; }
  int32_t level() const override { return m_level; }
  bool equals(const IQxDiffGroup& other) const override {
    // Comparison is by value, so two separately made groups with the same start, count and level
    // are equal; a group of another class fails the cast and is unequal.
    auto* group = dynamic_cast<const Group*>(&other);
    return group && group->m_first == m_first && group->m_count == m_count && group->m_level == m_level;
  }

 private:
  int64_t m_first;
  int64_t m_count;
  int32_t m_level;
};

// A text document of the kind over local files (slots 0, 1, ... in
// order), initialised with the options, not loaded.
inline QelSmartPtr<QxBivaneTextDocument> make_text_document(int32_t kind, const std::vector<std::string>& files,
                                                            SQxBivaneAllDocumentsOptions* options) {
  QelSmartPtr<QxBivaneTextDocument> document(new QxBivaneTextDocument);
  QxBivaneDocumentSOptions document_options(kind);
  // The index in the list is the slot number, so a gap does not shift later files: {"a", "", "c"}
  // fills slots 0 and 2.
  for (size_t slot = 0; slot < files.size(); ++slot)
    if (!files[slot].empty())  // an empty path leaves the slot without a source
      document_options.source(int32_t(slot)).set_url(
          make_local_url(QelDescStr(files[slot].c_str(), -1, QelEncoding::utf8), false).get());
  // Needed for the initialise call alone. That call's result is dropped, so the caller receives
  // the document whatever the outcome.
  VqNoUserInterface ui;
  (void)document->initialise(QxBivaneAppServices::get_instance(), document_options, nullptr, options,
                             QxBivaneDocumentSActivity(), 0, 0, &ui);
  return document;
}

// The pane of a role of the document made through the registered "texts"
// viewer factory over the coordinator, in the window; null on failure.
inline QxTextDiffViewer* make_text_pane(QxBivaneTextDocument& document, QxTextDiffCoordinator& coordinator,
                                        wxWindow* window, int32_t role) {
  SQxViewerCreation creation;
  // Both flags follow from the role: 0 and 1 set both, 2 sets the first alone, 3 sets neither.
  creation.first_flag = role != 3;
  creation.second_flag = role == 0 || role == 1;
  creation.coordinator = static_cast<QxDiffCoordinator*>(&coordinator);
  creation.slot = role;
  creation.kind = QxDocumentKind::is_comparison(document.kind()) ? 3 : 5;
  QxDiffViewer* made = nullptr;
  const QelSavedError created =
      document.create_viewer(creation.coordinator, window, QelDescStr(QEL_STR(u"pane")), creation, made);
  // Null covers two cases, an error code from the creation and a viewer that is not a
  // QxTextDiffViewer, so callers need one check.
  return created.code() == QEL_OK ? dynamic_cast<QxTextDiffViewer*>(made) : nullptr;
}

}  // namespace text_test
