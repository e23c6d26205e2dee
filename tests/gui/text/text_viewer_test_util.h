#pragma once
// The text panes' test doubles: over the stand-ins, a
// text coordinator that records every call a pane makes and answers with
// the groups the test lists, and a fixture that makes a real text document
// of a kind (initialised, not loaded) with one pane of a role in a fixed
// frame.
#include <unistd.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_application_services.h"
#include "app/app_script_test.h"
#include "documents/doc_options.h"
#include "documents/text/doc_text_document.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/app/gui_resources.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "gui_common/gui_test.h"
#include "tests/gui/text/text_coordinator_stand_in.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "vfs/local/vfs_local_url.h"

namespace text_test {

// The text as UTF-8 bytes.
inline std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), size_t(converted.byte_length()));
}

// The application's interpreter, its script object made first (null when
// it cannot be).
inline QelInterpreterInstance* application_interpreter() {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  if (!services->get_script_object()) services->create_script_object();
  return services->get_script_interpreter();
}

// Runs the script that lets go of the test's globals, then collects.
inline void release_script_globals(QelInterpreterInstance* instance, const std::string& script) {
  if (!instance) return;
  (void)app_script_test::run_script(*instance, script);
  instance->runtime().collect_garbage();
}

// Lines "<prefix><k>\n" for k from `from` to before `to`.
inline std::string numbered(int from, int to, const std::string& prefix = "line ") {
  std::string text;
  for (int k = from; k < to; ++k) text += prefix + std::to_string(k) + "\n";
  return text;
}

// Records the panes' calls as texts ("lines 3 0 1": pane, line, added).
class Coordinator final : public StandInCoordinator {
 public:
  using StandInCoordinator::StandInCoordinator;

  // --- what the panes call ---
  void attach_view(TextEvents* events, int32_t pane) override {
    log.push_back("attach " + std::to_string(pane));
    StandInCoordinator::attach_view(events, pane);
  }
  void on_editor_start_action() override { log.push_back("start"); }
  void on_lines_changed(int32_t pane, int64_t line, int64_t added) override {
    log.push_back("lines " + std::to_string(pane) + " " + std::to_string(line) + " " + std::to_string(added));
  }
  void resolve_selection_in_pane(int32_t pane, int64_t line, int32_t first, int32_t second, bool in_line,
                                 bool inclusive, int32_t mode) override {
    log.push_back("resolve " + std::to_string(pane) + " " + std::to_string(line) + " " + std::to_string(first) + " " +
                  std::to_string(second) + " " + std::to_string(in_line) + " " + std::to_string(inclusive) + " " +
                  std::to_string(mode));
  }
  bool has_group_at(int32_t, int64_t line, int64_t count) override {
    for (const IQxDiffGroupPtr& group : groups)
      if (group->overlaps(0, line, count - 1)) return true;
    return false;
  }
  void build_side_resolution_menu(int32_t side, std::vector<VqFlyByMenu::SToolDescription>& tools) override {
    log.push_back("tools " + std::to_string(side));
    tools.resize(2);
    tools[0].id = 7201;
    tools[0].bitmap = wxBitmap(16, 16);
    tools[0].tooltip = wxS("take left");
    tools[1].id = 7202;
    tools[1].bitmap = wxBitmap(16, 16);
    tools[1].tooltip = wxS("take right");
  }
  wxMenu* build_context_menu(wxMenu* menu, bool) override {
    log.push_back("context");
    return menu ? menu : new wxMenu;
  }
  void collect_visible_groups(int32_t, std::vector<IQxDiffGroupPtr>& out) override { out = groups; }
  void group_at(IQxDiffGroupPtr& group, int32_t pane, int64_t line, int32_t first, int32_t second) override {
    last_group_at = std::to_string(pane) + " " + std::to_string(line) + " " + std::to_string(first) + " " +
                    std::to_string(second);
    group.reset();
    for (const IQxDiffGroupPtr& each : groups)
      if (each->overlaps(0, line, 0)) group = each;
  }
  void sync_scroll_from(int32_t pane) override { log.push_back("sync " + std::to_string(pane)); }
  void set_current_pane(int32_t pane) override { log.push_back("current " + std::to_string(pane)); }
  void set_status(const wxString& text, bool markup) override {
    log.push_back("status " + std::string(text.utf8_str()) + (markup ? " 1" : " 0"));
  }

  // The entries that start with the word.
  size_t count(const std::string& word) const {
    size_t n = 0;
    for (const std::string& entry : log)
      if (entry.compare(0, word.size(), word) == 0 && (entry.size() == word.size() || entry[word.size()] == ' ')) ++n;
    return n;
  }

  std::vector<std::string> log;
  std::vector<IQxDiffGroupPtr> groups;
  // The last group_at's pane, line and two selectors.
  std::string last_group_at;
};

// The document shown by the coordinator: a pane per role it uses (290 x
// 480, side by side in the window), then loaded and compared.
inline void show_text_document(QxBivaneTextDocument& document, QxTextDiffCoordinator& coordinator, wxWindow* window,
                               SQxBivaneAllDocumentsOptions* options, QxTextDiffViewer* (&panes)[4],
                               VqUserInterface* ui, bool compare = true) {
  document.attach_coordinator(static_cast<QxDiffCoordinator*>(&coordinator));
  int32_t column = 0;
  for (int32_t role = 0; role < 4; ++role) {
    if (!document.role_applies(role)) continue;
    panes[role] = make_text_pane(document, coordinator, window, role);
    ASSERT_NE(panes[role], nullptr);
    panes[role]->SetSize(wxRect(wxPoint(column * 300, 0), wxSize(290, 480)));
    panes[role]->apply_options(options, false);
    ++column;
  }
  if (!compare) return;
  (void)document.ensure_loaded(0, ui);
  coordinator.on_document_loaded(&document);
  gui_test::pump_until_idle();
}

// A page of a text document of the kind with one pane of a role (500 x
// 400 at the frame's origin), made through the registered "texts" viewer
// factory.
class PaneTest : public gui_test::GuiTest {
 protected:
  // With files, the sources of slots 0, 1, ... in order (local paths).
  void make(int32_t kind, int32_t role, const wxSize& size = wxSize(500, 400),
            const std::vector<std::string>& files = {}) {
    window = make_frame(wxSize(800, 600));
    page = std::make_unique<Frame>(window);
    options = new SQxBivaneAllDocumentsOptions;
    document = make_text_document(kind, files, options.get());
    coordinator = std::make_unique<Coordinator>(page.get(), document);
    viewer = make_text_pane(*document, *coordinator, window, role);
    ASSERT_NE(viewer, nullptr);
    viewer->SetSize(wxRect(wxPoint(0, 0), size));
    viewer->editor()->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
      ++paints;
      event.Skip();
    });
    viewer->apply_options(options.get(), false);
    viewer->on_document_loaded(true);
    gui_test::pump_until_idle();
  }
  // The pane's text replaced whole, as the coordinator fills it.
  void fill(const std::string& text) {
    QxTextDiffCoordinator::SLineReplacement replacement;
    replacement.first = 0;
    replacement.old_count = viewer->get_line_count();
    replacement.text = QelDescStr(reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()),
                                  QelEncoding::utf8);
    viewer->replace_lines(replacement);
    viewer->update_margin_width();
    gui_test::pump_until_idle();
  }
  static std::string lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }
  // Until the editor has really painted (its paint handler ran), then
  // what the paint posted; false when no paint came.
  bool paint() {
    const int before = paints;
    const bool painted = gui_test::pump_until([&] {
      viewer->editor()->Refresh();
      viewer->editor()->Update();
      return paints > before;
    });
    gui_test::pump_until_idle();
    return painted;
  }
  std::string text() const {
    const QelDescStr all = viewer->result_editor()->get_text();
    return std::string(reinterpret_cast<const char*>(all.get_data()), all.byte_length());
  }
  void TearDown() override {
    if (viewer) viewer->close_fly_by();
    if (window) window->DestroyChildren();
    coordinator.reset();
    GuiTest::TearDown();
  }

  wxFrame* window = nullptr;
  std::unique_ptr<Frame> page;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QelSmartPtr<QxBivaneTextDocument> document;
  std::unique_ptr<Coordinator> coordinator;
  QxTextDiffViewer* viewer = nullptr;
  int paints = 0;
};

// Real documents shown by the real text coordinator in a pane per role,
// over files of a temporary folder of the test's own; the resource archive
// (the menus' bitmaps, the dialogs) loaded.
class ShownTextTest : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    static bool loaded = false;
    ASSERT_EQ(qx_load_xrc_resources(BIVANE_PROGRAM_DIR "/ui.zip#zip:", loaded).code(), QEL_OK);
    dir = std::filesystem::temp_directory_path() /
          ("bivane_shown_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    GuiTest::TearDown();
  }
  void close() {
    coordinator.reset();
    if (window) window->DestroyChildren();
    document.reset();
    for (auto*& pane : panes) pane = nullptr;
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The kind over the files (slot by slot; an empty path: no source),
  // loaded and compared.
  void open(int32_t kind, const std::vector<std::string>& files) {
    if (!window) window = make_frame(wxSize(1200, 500));
    page = std::make_unique<Frame>(window);
    options = new SQxBivaneAllDocumentsOptions;
    document = make_text_document(kind, files, options.get());
    coordinator = std::make_unique<QxTextDiffCoordinator>(page.get(), document);
    show_text_document(*document, *coordinator, window, options.get(), panes, &ui);
  }

  std::filesystem::path dir;
  VqNoUserInterface ui;
  wxFrame* window = nullptr;
  std::unique_ptr<Frame> page;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QelSmartPtr<QxBivaneTextDocument> document;
  std::unique_ptr<QxTextDiffCoordinator> coordinator;
  QxTextDiffViewer* panes[4] = {};
};

}  // namespace text_test
