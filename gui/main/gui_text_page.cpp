#include "gui/main/gui_text_page.h"

#include <wx/aui/auibook.h>
#include <wx/datetime.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "documents/doc_kind.h"
#include "documents/doc_options.h"
#include "documents/doc_windows.h"
#include "app/app_application_services.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui/main/gui_main_window.h"
#include "gui/text/gui_diff_graph.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_object_model.h"
#include "vfs/vfs_user_settings.h"

namespace {

wxColour wx_colour(const QelColour& colour) { return wxColour(colour.red, colour.green, colour.blue); }

// The name a source field shows: the URL's display text, empty without one.
wxString source_text(QxBivaneDocument& document, int32_t slot) {
  if (!document.is_source_set(slot)) return wxString();
  const QxUrlPtr& url = document.get_full_options().options.source(slot).url;
  if (!url) return wxString();
  QelDescStr text;
  url->get_display_string(text);
  return text.to_wx_string();
}

}  // namespace

QxBivaneTextFrame::QxBivaneTextFrame(wxWindow* parent, QxMainFrame* main_frame)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
              wxS("fnShowEditMainWindow")),
      m_main_frame(main_frame) {}

QxBivaneTextFrame::~QxBivaneTextFrame() { detach_document(); }

void QxBivaneTextFrame::detach_document() {
  // The coordinator hands the result back and leaves the document before
  // its panes and graphs go.
  if (m_coordinator) {
    delete m_coordinator;
    m_coordinator = nullptr;
  }
  DestroyChildren();
  for (int32_t slot = 0; slot < 4; ++slot) {
    m_panes[slot] = nullptr;
    m_fields[slot] = nullptr;
  }
  m_graphs.clear();
  m_slots.clear();
  m_document.reset();
}

wxWindow* QxBivaneTextFrame::make_column(int32_t slot, wxWindow* parent, QelError& error) {
  auto* column = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                             wxString::Format(wxS("fnMergeFile%dPane"), int(slot)));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  column->SetSizer(sizer);
  m_fields[slot] = new wxTextCtrl(column, wxID_ANY, source_text(*m_document, slot), wxDefaultPosition, wxDefaultSize,
                                  wxTE_READONLY, wxDefaultValidator, wxString::Format(wxS("fnMergeFile%dUrl"), int(slot)));
  sizer->Add(m_fields[slot], 0, wxEXPAND);
  SQxViewerCreation creation;
  creation.first_flag = slot != kResultSlot;
  creation.second_flag = slot == 0 || slot == 1;
  creation.coordinator = m_coordinator;
  creation.slot = slot;
  creation.kind = QxDocumentKind::is_comparison(m_document->kind()) ? 3 : 5;
  const QelDescStr placeholder = QelDescStr(wxString::Format(wxS("fnMergeFile%dWindow"), int(slot)));
  QxDiffViewer* viewer = nullptr;
  const QelSavedError created = m_document->create_viewer(m_coordinator, column, placeholder, creation, viewer);
  if (created.code() != QEL_OK || !viewer || !viewer->get_window()) {
    error = QelError(QEL_ERR_INCONSISTENT, QelDescStr(wxS("could not create edit control ") + placeholder.to_wx_string()));
    return column;
  }
  m_panes[slot] = viewer;
  wxWindow* window = viewer->get_window();
  if (window->GetParent() != column) window->Reparent(column);
  sizer->Add(window, 1, wxEXPAND);
  return column;
}

QelError QxBivaneTextFrame::attach_document(QelSmartPtr<QxBivaneDocument> document, VqUserInterface& ui) {
  // 1007 while the page shows one.
  if (m_document) return QelError(QEL_ERR_BAD_STATE, QEL_STR(u"the page already shows a document"));
  if (!document) return QelError(QEL_ERR_FAILED, QEL_STR(u"no document to show"));
  m_document = document;
  IQxCoordinator* made = nullptr;
  const QelSavedError created = m_document->create_coordinator(this, made);
  m_coordinator = dynamic_cast<QxDiffCoordinator*>(made);
  if (created.code() != QEL_OK || !m_coordinator) {
    // Every page coordinator is a difference coordinator; another kind is
    // the document's to drop.
    if (made && !m_coordinator) m_document->detach_coordinator(made);
    m_coordinator = nullptr;
    const QelError failure(created.code() != QEL_OK ? created.code() : QEL_ERR_NOT_SUPPORTED,
                           QEL_STR(u"could not create the page's coordinator"));
    detach_document();
    return failure;
  }
  // The columns left to right, the result below.
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  SQxBivaneAllDocumentsOptions* options = m_document->get_all_documents_options();
  QelError error(QEL_OK);
  int32_t previous = -1;
  for (int32_t slot : kColumnSlots) {
    if (!m_document->role_applies(slot)) continue;
    if (slot == 2 && options && !options->display.show_ancestor) continue;
    if (previous >= 0) {
      QxDiffGraphFrame::SDescriptor descriptor;
      descriptor.kind = QxDiffGraphFrame::kLinkGraph;
      descriptor.pane = previous;
      descriptor.other_pane = slot;
      descriptor.coordinator = m_coordinator;
      auto* graph = new QxDiffGraphFrame(descriptor, this, this);
      graph->SetName(wxString::Format(wxS("fnGraph%d%d"), int(previous), int(slot)));
      if (options)
        graph->set_colours(wx_colour(options->display.linking_line_colour),
                           wx_colour(options->display.changed_text_background),
                           wx_colour(options->display.deleted_text_background),
                           wx_colour(options->display.inserted_text_background));
      m_coordinator->add_ui_events(graph);
      m_graphs.push_back(graph);
      // The graph starts level with the panes' first lines, below the fields.
      auto* graph_column = new wxBoxSizer(wxVERTICAL);
      graph_column->AddSpacer(m_fields[previous] ? m_fields[previous]->GetBestSize().GetHeight() : 0);
      graph_column->Add(graph, 1, wxEXPAND);
      row->Add(graph_column, 0, wxEXPAND);
    }
    row->Add(make_column(slot, this, error), 1, wxEXPAND);
    m_slots.push_back(slot);
    previous = slot;
    if (qel_is_error(error.code())) break;
  }
  sizer->Add(row, 1, wxEXPAND);
  if (!qel_is_error(error.code()) && m_document->role_applies(kResultSlot)) {
    sizer->Add(make_column(kResultSlot, this, error), 1, wxEXPAND);
    m_slots.push_back(kResultSlot);
  }
  SetSizer(sizer);
  if (qel_is_error(error.code())) {
    detach_document();
    return error;
  }
  for (int32_t slot : m_slots) m_panes[slot]->apply_options(options, false);
  Layout();
  // A source that fails to load shows its error in its pane; the page stays.
  (void)m_document->ensure_loaded(0, &ui);
  (void)m_coordinator->on_document_loaded(m_document.get());
  return QelError(QEL_OK);
}

int32_t QxBivaneTextFrame::request_close(SVqUserSettings* answers) {
  if (!m_document) return QEL_OK;
  // The page's coordinator asks the questions, over the page.
  if (QxBivaneAppServices* application = QxBivaneAppServices::get_instance())
    (void)application->record_closed_document(m_document.get());
  VqNoUserInterface silent;
  VqUserInterface* ui = m_coordinator ? static_cast<VqUserInterface*>(m_coordinator) : &silent;
  const QelSavedError result = m_document->query_close(answers, ui, false);
  return qel_is_error(result.code()) ? result.code() : QEL_OK;
}

wxString QxBivaneTextFrame::page_title(bool long_form) const {
  wxString title;
  if (!m_document) return title;
  for (int32_t slot : m_slots) {
    if (slot == kResultSlot) continue;
    const wxString text = m_fields[slot] ? m_fields[slot]->GetValue() : wxString();
    const wxString name = long_form ? text : text.AfterLast(wxS('/'));
    if (name.empty()) continue;
    if (!title.empty()) title += wxS(" - ");
    title += name;
  }
  return title;
}

void QxBivaneTextFrame::post_source_update(int32_t role, const SSourceDescription& source, bool) {
  if (!m_document || role < 0 || role > 3) return;
  // Applied once the caller's event is over, the pages' document kept alive.
  QelSmartPtr<QxBivaneDocument> document = m_document;
  SSourceDescription copy = source;
  CallAfter([this, document, role, copy]() {
    if (m_document.get() != document.get()) return;
    VqNoUserInterface ui;
    (void)document->set_source(role, copy, &ui);
    if (m_fields[role]) m_fields[role]->ChangeValue(source_text(*document, role));
  });
}

QelError QxBivaneTextFrame::fill_from_clipboard(int32_t role) {
  if (!m_document) return QelError(QEL_ERR_BAD_STATE, QEL_STR(u"the page shows no document"));
  VqNoUserInterface ui;
  return QelError(m_document->paste_source(role, &ui));
}

QxBivaneTextFrame* qx_text_page_of(wxWindow* window) { return dynamic_cast<QxBivaneTextFrame*>(window); }

const QxBivaneDocumentType* qx_text_page_type(wxWindow* page) {
  QxBivaneTextFrame* text_page = qx_text_page_of(page);
  return text_page && text_page->document() ? text_page->document()->get_document_type() : nullptr;
}
