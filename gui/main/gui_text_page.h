#pragma once
// A text comparison or merge page of the main window's notebook: the
// document's panes side by side in the order left, ancestor, right (the
// merge result below them), each under a field naming its source, with a
// differences graph joining every two neighbouring panes. The page is the
// coordinator's frame: it makes the coordinator through the document, owns
// it and lets it go before its panes.
#include <wx/panel.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error.h"
#include "gui/coordinators/gui_frames.h"

class QxBivaneDocumentType;
class QxDiffCoordinator;
class QxDiffGraphFrame;
class QxDiffViewer;
struct SVqUserSettings;
class VqUserInterface;
class wxTextCtrl;

class QxBivaneTextFrame : public wxPanel, public QxFrame {
 public:
  // The panes' slots left to right (the ancestor only when the document
  // has one); the result slot goes below.
  static constexpr int32_t kColumnSlots[3] = {0, 2, 1};
  static constexpr int32_t kResultSlot = 3;

  QxBivaneTextFrame(wxWindow* parent, QxMainFrame* main_frame);
  ~QxBivaneTextFrame() override;

  // Shows the document: coordinator, panes, source fields and graphs, then
  // the document loaded and compared. A failure leaves the page empty (the
  // caller destroys it) and the document without this page's coordinator.
  [[nodiscard]] QelError attach_document(QelSmartPtr<QxBivaneDocument> document, VqUserInterface& ui);
  // Lets the document go: the coordinator first, then the panes.
  void detach_document();
  // Whether the document may close: recorded first in the application's
  // recent session, then its close query over the page (the coordinator's
  // questions) with the answers (null: none remembered; question 38 for a modified
  // document: save through its save, close without saving, or cancel).
  // 0 without a document or when it agreed, else the refusal's code.
  [[nodiscard]] int32_t request_close(SVqUserSettings* answers);

  QxBivaneDocument* document() const noexcept { return m_document.get(); }
  QxDiffCoordinator* coordinator() const noexcept { return m_coordinator; }
  // The pane of a slot, or null.
  QxDiffViewer* pane(int32_t slot) const noexcept { return slot >= 0 && slot < 4 ? m_panes[slot] : nullptr; }
  // The source field over a slot's pane, or null.
  wxTextCtrl* source_field(int32_t slot) const noexcept { return slot >= 0 && slot < 4 ? m_fields[slot] : nullptr; }
  const std::vector<QxDiffGraphFrame*>& graphs() const noexcept { return m_graphs; }
  // The slots shown, left to right then the result.
  const std::vector<int32_t>& shown_slots() const noexcept { return m_slots; }
  // The sources' names (long form: their whole paths) joined by " - ".
  wxString page_title(bool long_form = false) const;

  // --- QxFrame ---
  wxWindow* page_window() override { return this; }
  QxMainFrame* main_frame() override { return m_main_frame; }
  void post_source_update(int32_t role, const SSourceDescription& source, bool forced) override;
  [[nodiscard]] QelError fill_from_clipboard(int32_t role) override;

 private:
  wxWindow* make_column(int32_t slot, wxWindow* parent, QelError& error);

  QxMainFrame* m_main_frame;
  QelSmartPtr<QxBivaneDocument> m_document;
  QxDiffCoordinator* m_coordinator = nullptr;
  QxDiffViewer* m_panes[4] = {};
  wxTextCtrl* m_fields[4] = {};
  std::vector<QxDiffGraphFrame*> m_graphs;
  std::vector<int32_t> m_slots;
};

// The page of a notebook page window, or null when it is none.
QxBivaneTextFrame* qx_text_page_of(wxWindow* window);
// The document type of a text page's document, null for other windows
// (the main window's page type getter).
const QxBivaneDocumentType* qx_text_page_type(wxWindow* page);
