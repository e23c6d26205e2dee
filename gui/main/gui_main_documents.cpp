// The main window's documents in pages: opening (a document, a URL, a
// comparison of URLs, a workspace, dropped files), the pages' titles and
// the window's, closing pages with their documents' questions, the
// notebook's events and the operations on views the pages reach.
#include <wx/aui/auibook.h>
#include <wx/datetime.h>
#include <wx/intl.h>

#include <algorithm>
#include <new>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "app/app_open_documents.h"
#include "app/app_page_rules.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "documents/doc_options.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "options/records/options_export_options.h"
#include "options/records/options_source_description.h"
#include "options/settings/options_client_configuration.h"
#include "options/workspaces/options_workspaces_and_sessions.h"
#include "vfs/vfs_user_settings.h"

namespace {

QelDescStr could_not_open() { return qel_translate(u"Could not open document", kBivaneTextDomain); }

// The history's close batch for a scope.
class CloseBatch {
 public:
  // Begin and end are paired by scope, so the early return of close_all_pages on a refused page
  // still ends the batch.
  explicit CloseBatch(QxBivaneAppServices& application) : m_application(application) {
    m_application.begin_close_batch();
  }
  ~CloseBatch() { m_application.end_close_batch(); }
  CloseBatch(const CloseBatch&) = delete;
  CloseBatch& operator=(const CloseBatch&) = delete;

 private:
  QxBivaneAppServices& m_application;
};

}  // namespace

// --- titles -----------------------------------------------------------------------------------

wxString QxBivaneMainFrame::window_title(const wxString& page_title) {
  const wxString product = wxGetTranslation(wxS("Quenmoor")) + wxGetTranslation(wxS(" - Diff, merge and edit tool"));
  if (page_title.empty()) return product;
  // The page title goes in last: "a.txt" gives "a.txt - " and the product text. Replace does not
  // search what it has just put in, so a page title that itself holds "$0" stays as it is.
  wxString title = wxS("$0 - ") + product;
  title.Replace(wxS("$0"), page_title);
  return title;
}

// The dots count as one character of the maximum. With 50, head is 49 / 2 = 24 and tail is 50 - 24
// - 1 = 25, so a longer text keeps its first 24 and last 25 characters around the dots. The
// conditions keep the unsigned subtractions from wrapping: with 0 or 1 both parts are empty and
// only the dots remain.
wxString QxBivaneMainFrame::abbreviate_middle(size_t maximum, const wxString& text) {
  if (maximum >= text.length()) return text;
  const size_t head = maximum >= 1 ? (maximum - 1) / 2 : 0;
  const size_t tail = maximum > head + 1 ? maximum - head - 1 : 0;
  return text.Left(head) + wxS("...") + text.Right(tail);
}

void QxBivaneMainFrame::update_window_title() { update_titles(nullptr); }

// The view may lie in a page that is not selected; then its tab text and tool tip change, but the
// window's title stays with the selected page. Nothing is updated while the selected page has no
// document, even if another view is given.
void QxBivaneMainFrame::update_titles(wxWindow* view) {
  // 1.
  wxWindow* selected = selected_page();
  QxBivaneTextFrame* page = qx_text_page_of(view ? view : selected);
  if (!page) return;
  QxBivaneTextFrame* shown = qx_text_page_of(selected);
  if (!shown || !shown->document()) return;
  // 2.
  if (page == shown) {
    const wxString title = window_title(page->get_title(false));
    if (GetTitle() != title) SetTitle(title);
  }
  // 3.
  const int index = m_notebook->GetPageIndex(page);
  // A page that is built but not yet inserted has no tab to label.
  if (index == wxNOT_FOUND) return;
  m_notebook->SetPageToolTip(size_t(index), page->get_title(true));
  const wxString text = abbreviate_middle(50, page->get_title(false));
  if (m_notebook->GetPageText(size_t(index)) != text) m_notebook->SetPageText(size_t(index), text);
}

// --- pages ------------------------------------------------------------------------------------

int32_t QxBivaneMainFrame::resolve_insert_position(int32_t position) const {
  return qx_resolve_insert_position(position, page_count(), m_notebook ? m_notebook->GetSelection() : -1);
}

// Null, a window outside the notebook and a missing notebook all give -1, which the callers test
// as "below 0".
int32_t QxBivaneMainFrame::page_index_of(wxWindow* page) const {
  const int index = page && m_notebook ? m_notebook->GetPageIndex(page) : wxNOT_FOUND;
  return index == wxNOT_FOUND ? -1 : index;
}

wxWindow* QxBivaneMainFrame::current_page(int32_t& index) const {
  index = m_notebook ? m_notebook->GetSelection() : wxNOT_FOUND;
  if (index == wxNOT_FOUND) {
    index = -1;
    return nullptr;
  }
  return m_notebook->GetPage(size_t(index));
}

void QxBivaneMainFrame::select_page(wxWindow* page) {
  const int32_t index = page_index_of(page);
  if (index >= 0) m_notebook->SetSelection(size_t(index));
}

int32_t QxBivaneMainFrame::page_count() const { return m_notebook ? int32_t(m_notebook->GetPageCount()) : 0; }

wxWindow* QxBivaneMainFrame::page_at(int32_t index) const {
  return index >= 0 && index < page_count() ? m_notebook->GetPage(size_t(index)) : nullptr;
}

wxWindow* QxBivaneMainFrame::selected_page() {
  int32_t index = -1;
  return current_page(index);
}

VqUserInterface* QxBivaneMainFrame::selected_page_interface() {
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  return page && page->coordinator() ? static_cast<VqUserInterface*>(page->coordinator()) : nullptr;
}

// Compares pointers, not sources, so two documents over the same files count as two. Callers rule
// out null first: it would match a page that has no document.
int32_t QxBivaneMainFrame::page_of_document(const QxBivaneDocument* document) const {
  for (int32_t index = 0; index < page_count(); ++index) {
    QxBivaneTextFrame* page = qx_text_page_of(m_notebook->GetPage(size_t(index)));
    if (page && page->document() == document) return index;
  }
  return -1;
}

QelError QxBivaneMainFrame::attach_to_page(QxBivaneTextFrame& page, const QelSmartPtr<QxBivaneDocument>& document,
                                           bool first) {
  // Documents without pages and failing factories throw: a clean error,
  // never an escape into the event loop. A page that failed keeps no part
  // of the new document.
  QelError attached(QEL_OK);
  try {
    attached = first ? page.show_document(document) : page.attach_document(document);
  } catch (const QelError& thrown) {
    attached = thrown;
  }
  // Detaches only when the page really holds the new document. A page that refused and kept its
  // former one is left alone, and show_document_in_page relies on that to tell the two outcomes
  // apart.
  if (qel_is_error(attached.code()) && page.document() == document.get()) page.detach_document();
  return attached;
}

// Builds a page around the document and puts it into the notebook. The document is attached before
// the insertion, because the tab text comes from the page's title and a document that fails should
// never show a tab. On failure index stays -1, the new page is destroyed and the error goes back
// to the caller, who does the reporting.
QelError QxBivaneMainFrame::insert_new_page(const QelSmartPtr<QxBivaneDocument>& document, bool select,
                                            int32_t insert_position, int32_t& index) {
  index = -1;
  // 1.
  QxBivaneTextFrame* page = nullptr;
  try {
    page = new QxBivaneTextFrame(m_notebook, this);
  } catch (const std::bad_alloc&) {
    return QelError(QEL_ERR_NO_MEMORY);
  }
  // 2.
  const QelError attached = attach_to_page(*page, document, true);
  if (qel_is_error(attached.code())) {
    // The notebook does not manage the page as a tab yet, so it has to be taken down here; the
    // same holds when InsertPage refuses.
    page->Destroy();
    return attached;
  }
  // 3, 4.
  const size_t at = size_t(resolve_insert_position(insert_position));
  // A page changed event sent during the insertion finds this flag set, and on_page_changed then
  // leaves the new document's options alone. It is cleared before the result is looked at, so both
  // outcomes reset it.
  m_inserting_page = true;
  const bool inserted = m_notebook->InsertPage(at, page, abbreviate_middle(50, page->get_title(false)), select);
  m_inserting_page = false;
  if (!inserted) {
    page->Destroy();
    return QelError(QEL_ERR_FAILED);
  }
  // Asked from the notebook again instead of reusing the position wanted, so the caller gets the
  // place the page really has.
  index = page_index_of(page);
  m_notebook->SetPageToolTip(size_t(index), page->get_title(true));
  if (select) update_titles(page);
  // 5.
  if (select && page->coordinator())
    if (QxDiffViewer* viewer = page->coordinator()->get_focused_viewer())
      if (wxWindow* window = viewer->get_window()) window->SetFocus();
  // 6.
  if (page->coordinator()) page->coordinator()->on_page_inserted();
  return QelError(QEL_OK);
}

// Unlike open_document this does not call report_error: it logs the reason and returns the same
// code with the reason wrapped in a message, leaving it to the caller to show it.
QelError QxBivaneMainFrame::open_text_page(QelSmartPtr<QxBivaneDocument> document, int32_t& index, bool select,
                                          int32_t insert_position) {
  index = -1;
  if (!document) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no document to show"));
  // A document already shown keeps its one page.
  index = page_of_document(document.get());
  if (index >= 0) {
    if (select) m_notebook->SetSelection(size_t(index));
    return QelError(QEL_OK);
  }
  const QelError inserted = insert_new_page(document, select, insert_position, index);
  if (!qel_is_error(inserted.code())) return inserted;
  // The reason goes to the log too.
  const QelSavedError reason(inserted);
  m_application.get_user_interface().log_error(reason, wxString(), wxDateTime::Now());
  return QelError(inserted.code(), QEL_STR(u"Could not open document: $0"), reason.get_message(true));
}

// Brings a document into a page, loading it from the options first when none is given; with a
// document the options are not read. The outcome is one of three: the page that already shows it,
// a comparison reported without a page, or a new page. Load failures have been reported by the
// application and insertion failures are reported here, so callers may drop the answer. The view
// is set only when a page shows the document.
QelError QxBivaneMainFrame::open_document(const QxBivaneDocumentSOptions* options,
                                          QelSmartPtr<QxBivaneDocument> document, bool select,
                                          int32_t insert_position, SQxBivaneAllDocumentsOptions* options_set,
                                          wxWindow** view, SSourceCachedInformation* sources_cache) {
  if (view) *view = nullptr;
  // 1. A failure to find or load is reported by the application.
  if (!document) {
    if (!options) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no document to show"));
    const int32_t loaded = m_application.get_or_load_document(document, *options, true, options_set, sources_cache);
    if (qel_is_error(loaded)) return QelError(loaded);
    if (!document) return QelError(QEL_ERR_FAILED);
  }
  // 2. No second page for a document.
  const int32_t shown = page_of_document(document.get());
  // Comes after the loading, because the document handed back may be one that a page already
  // shows.
  if (shown >= 0) {
    if (select) m_notebook->SetSelection(size_t(shown));
    if (view) *view = m_notebook->GetPage(size_t(shown));
    return QelError(QEL_OK);
  }
  // 4. A document without pages reports its comparison.
  if (!document->is_shown_in_pages()) {
    // No page comes of this either way. Without select the comparison is not even run; with it, a
    // report that succeeds still answers QEL_ERR_HANDLED_WITHOUT_PAGE, so that the caller does not
    // expect a view.
    if (!select) return QelError(QEL_ERR_HANDLED_WITHOUT_PAGE);
    VqUserInterface* ui = selected_page_interface();
    const QelSavedError reported = document->compare_and_report(ui ? ui : &m_application.get_user_interface());
    return QelError(qel_is_error(reported.code()) ? reported.code() : QEL_ERR_HANDLED_WITHOUT_PAGE);
  }
  // 3.
  int32_t index = -1;
  const QelError inserted = insert_new_page(document, select, insert_position, index);
  if (!qel_is_error(inserted.code())) {
    if (view) *view = m_notebook->GetPage(size_t(index));
    return inserted;
  }
  // 3.8.
  const QelSavedError reason(inserted);
  m_application.report_error(reason, true, could_not_open());
  return inserted;
}

QelError QxBivaneMainFrame::show_document(QxBivaneDocument* document, bool select, int32_t insert_position,
                                          wxWindow** view) {
  if (!document) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no document to show"));
  return open_document(&document->get_full_options().options, QelSmartPtr<QxBivaneDocument>(document), select,
                       insert_position, nullptr, view, nullptr);
}

// The page argument goes both ways: on entry the insert position, on return the index of the page
// that shows the document, or -1 when there is none. Any value but 0 selects the page. A null
// document or one of another class fails the cast, and page then keeps what it held.
QelError QxBivaneMainFrame::show_document(QxBvDocument* document, int32_t value, int32_t& page, void*) {
  auto* shown = dynamic_cast<QxBivaneDocument*>(document);
  if (!shown) return QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"cannot show the document: it has no page"));
  wxWindow* view = nullptr;
  const QelError result = show_document(shown, value != 0, page, &view);
  page = view ? page_index_of(view) : -1;
  return result;
}

void QxBivaneMainFrame::show_documents(const std::vector<QelSmartPtr<QxBivaneDocument>>& documents,
                                       QxBivaneDocument* selected, int32_t insert_position) {
  // Resolved once, before the loop: a place relative to the selected page would move as soon as a
  // document is selected. From there it counts up, so from 2 three documents ask for 2, 3 and 4
  // and stand in list order.
  int32_t position = resolve_insert_position(insert_position);
  for (const QelSmartPtr<QxBivaneDocument>& document : documents) {
    // A failure is reported where it happens; the others still open.
    (void)show_document(document.get(), document.get() == selected, position, nullptr);
    ++position;
  }
  // Reached with no page when the list is empty or nothing in it could be shown; the start page
  // keeps the window from staying blank.
  if (page_count() == 0) (void)open_start_page();
}

QelError QxBivaneMainFrame::open_documents(const std::vector<QelSmartPtr<QxBivaneDocument>>& documents,
                                           QelSmartPtr<QxBivaneDocument> document) {
  // An empty document (the start's default workspace) waits for the start
  // page; each one with sources gets a page.
  const auto has_sources = [](const QxBivaneDocument* shown) {
    if (!shown) return false;
    for (int32_t role = 0; role < 4; ++role)
      if (shown->is_source_set(role)) return true;
    return false;
  };
  std::vector<QelSmartPtr<QxBivaneDocument>> shown;
  for (const QelSmartPtr<QxBivaneDocument>& each : documents)
    if (has_sources(each.get())) shown.push_back(each);
  // The single document joins the list only if it is not in it already, so it is not opened twice.
  if (has_sources(document.get()) && std::find(shown.begin(), shown.end(), document) == shown.end())
    shown.push_back(document);
  if (shown.empty()) return QelError(QEL_OK);
  // The single document is selected when it has sources, otherwise the last of the list. The list
  // cannot be empty here, so back() has an element.
  show_documents(shown, has_sources(document.get()) ? document.get() : shown.back().get(), QX_INSERT_LAST);
  return QelError(QEL_OK);
}

// Gives an existing page another document. Loading comes before request_close, so a document that
// cannot be loaded costs the user no question and leaves the page as it was. A document without
// pages is passed to open_document, and the page keeps its own.
QelError QxBivaneMainFrame::show_document_in_page(wxWindow* page_window, const QxBivaneDocumentSOptions& options,
                                                  QelSmartPtr<QxBivaneDocument> document, bool select,
                                                  SQxBivaneAllDocumentsOptions* options_set,
                                                  SSourceCachedInformation* sources_cache) {
  QxBivaneTextFrame* page = qx_text_page_of(page_window);
  if (!page || page_index_of(page) < 0) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in show_document_in_page"));
  // 1.
  const int32_t loaded = m_application.get_or_load_document(document, options, false, options_set, sources_cache);
  if (qel_is_error(loaded)) return QelError(loaded);
  if (!document) return QelError(QEL_ERR_FAILED);
  // The page already shows this document: replacing it by itself would only ask the closing
  // questions for nothing.
  if (document.get() == page->document()) return QelError(QEL_OK);
  // 2.
  if (!document->is_shown_in_pages())
    return open_document(&options, document, select, QX_INSERT_AFTER_SELECTED_TOO, nullptr, nullptr, sources_cache);
  // 3.
  const int32_t agreed = page->request_close(nullptr);
  if (qel_is_error(agreed)) return QelError(agreed);
  // 4.
  const QxBivaneDocument* before = page->document();
  // The former document is remembered as a bare pointer that is compared below and never read,
  // since the attachment may release it.
  const QelError attached = attach_to_page(*page, document, false);
  if (qel_is_error(attached.code())) {
    m_application.report_error(QelSavedError(attached), true, QelDescStr());
    // A page at work refuses before it lets its document go, and stays:
    // closing it would pull its coordinator from under the running task.
    if (before && page->document() == before) return attached;
    (void)close_view(page, true);
    return attached;
  }
  // Swapping the document inside a page changes no selection, so no page changed event comes and
  // its update and titles are done by hand.
  request_async_update(0);
  update_titles(page);
  if (select) select_page(page);
  return attached;
}

QelError QxBivaneMainFrame::replace_page_document(wxWindow* page, QxBivaneDocument* document, bool select) {
  if (!document) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no document to show"));
  return show_document_in_page(page, document->get_full_options().options, QelSmartPtr<QxBivaneDocument>(document),
                               select, nullptr, nullptr);
}

QelError QxBivaneMainFrame::show_document_in_view(wxWindow* view, QxBivaneDocument* document, bool select) {
  return replace_page_document(view, document, select);
}

// Opens a file as a saved comparison or as a single edited document, as the mode decided from the
// wish and the extension says. Either way a given page takes the document, and without one it gets
// a page after the selected one.
QelError QxBivaneMainFrame::open_url(const QxUrlPtr& url, int32_t mode, bool select, wxWindow* page) {
  if (!url) return QelError(QEL_ERR_INVALID_PARAMETER);
  // 1.
  mode = qx_decide_open_mode(mode, qx_url_extension(url.get()));
  // 2. A saved comparison.
  if (mode == QX_OPEN_SAVED_COMPARISON) {
    // Remembered before the load, so a file that then fails to load is remembered as well.
    qx_remember_comparison_file(m_application.get_client_configuration(0)->zph_mru(), url, QelDateTime::now());
    QelSmartPtr<QxBivaneDocument> document;
    QelError loaded(QEL_OK);
    try {
      VqUserInterface& ui = m_application.get_user_interface();
      document = m_application.open_saved_document(url.get(), qx_no_export_activity(), &ui,
                                                   QxOutputFormat::status_or_template);
    } catch (const QelError& thrown) {
      loaded = thrown;
    }
    // Thrown errors end here as a report and a return value, so that event handlers which drop the
    // answer neither lose the message nor let the exception out.
    if (qel_is_error(loaded.code())) {
      m_application.report_error(QelSavedError(loaded), true, QelDescStr());
      return loaded;
    }
    if (!document) return QelError(QEL_ERR_FAILED);
    if (page) return replace_page_document(page, document.get(), select);
    return show_document(document.get(), select, QX_INSERT_AFTER_SELECTED_TOO, nullptr);
  }
  // 3. Any other file, edited and written back.
  QxBivaneDocumentSOptions options(QxDocumentKind::kEdit);
  options.source(QxSlot::kLeft).set_url(url.get());
  options.source(QxSlot::kLeft).output = true;
  if (page) return show_document_in_page(page, options, nullptr, select, nullptr, nullptr);
  return open_document(&options, nullptr, select, QX_INSERT_AFTER_SELECTED_TOO, nullptr, nullptr, nullptr);
}

QelError QxBivaneMainFrame::compare_urls(const QxUrlPtr& left, const QxUrlPtr& right, const QxUrlPtr& ancestor,
                                         bool select) {
  // 1.
  const bool as_merge = m_application.get_client_configuration(0)->app_options().start_comparisons_as_merge;
  // The ancestor makes the third source: with it the kind is computed for 3, without it for 2. The
  // first argument is the merge setting reversed.
  QxBivaneDocumentSOptions options(QxBivaneDocument::compute_document_kind(!as_merge, ancestor ? 3 : 2));
  // 2.
  const QxUrlPtr* urls[3] = {&left, &right, &ancestor};
  // The array's order is the slot order: left 0, right 1, ancestor 2. A null URL leaves its slot
  // unset, so a comparison of two files does not touch slot 2.
  for (int32_t slot = 0; slot < 3; ++slot) {
    if (!*urls[slot]) continue;
    options.source(slot).set_url(urls[slot]->get());
    options.source(slot).output = false;
  }
  // 3.
  return open_document(&options, nullptr, select, QX_INSERT_AFTER_SELECTED_TOO, nullptr, nullptr, nullptr);
}

QelError QxBivaneMainFrame::new_document_of_type(const QelDescStr& key) {
  QxBivaneDocumentSOptions options(QxDocumentKind::kEdit);
  options.source(QxSlot::kLeft).output = true;
  options.document_type = QxBivaneDocumentType::find_by_key(key);
  return open_document(&options, nullptr, true, QX_INSERT_AFTER_SELECTED_TOO, nullptr, nullptr, nullptr);
}

QelError QxBivaneMainFrame::open_start_page() {
  const QxBivaneDocumentSOptions options = m_application.make_default_document_options();
  return open_document(&options, nullptr, true, QX_INSERT_AFTER_SELECTED_TOO, nullptr, nullptr, nullptr);
}

// Tells whether the window holds nothing worth keeping: one page, selected, whose document has
// none of its sources 0 to 3 set. A page that cannot be judged, for want of a document or
// coordinator, counts as not empty.
bool QxBivaneMainFrame::is_single_empty_page() {
  if (page_count() != 1 || m_notebook->GetSelection() != 0) return false;
  QxBivaneTextFrame* page = qx_text_page_of(m_notebook->GetPage(0));
  if (!page || !page->coordinator() || !page->document()) return false;
  for (int32_t role = 0; role < 4; ++role)
    if (page->document()->is_source_set(role)) return false;
  return true;
}

// --- workspaces -------------------------------------------------------------------------------

void QxBivaneMainFrame::open_workspace(const QelDescStr& name) {
  // 1.
  QxWorkspacesAndSessions& store = m_application.get_workspaces_and_sessions();
  if (store.current_workspace() == name) return;
  // 2.
  int32_t answer = 1;
  // The question comes only when pages with content are open and no workspace is current. In the
  // other cases the answer keeps its starting value 1, yes, and the pages are closed, each still
  // asking for its own document. Another answer than 1 leaves the pages open beside the
  // workspace's; a failed or cancelled question ends the call.
  if (!is_single_empty_page() && store.current_workspace().is_empty()) {
    SVqUserSettings answers;
    const QelError asked = answers.validate_yesno_question(&m_application.get_user_interface(),
                                                           QX_QUESTION_CLOSE_FOR_WORKSPACE, answer, nullptr, 0,
                                                           SVqUserSettings::kRememberNever);
    if (qel_is_error(asked.code())) return;
  }
  // 3.
  if (answer == 1 && !close_all_pages(false, false)) return;
  // 4.
  std::vector<QelSmartPtr<QxBivaneDocument>> documents;
  // Reached only when the pages agreed to close, so a refusal leaves the current workspace in
  // place. The closing opened no start page; show_documents does that if the workspace brings no
  // page.
  m_application.open_workspace(name, documents);
  // 5.
  show_documents(documents, documents.empty() ? nullptr : documents.back().get(), QX_INSERT_LAST);
}

// --- closing ----------------------------------------------------------------------------------

bool QxBivaneMainFrame::close_page(int32_t index, SVqUserSettings* answers, bool keep_unmodified, bool start_page) {
  // While m_closing_page is set, on_page_close asks no second question and on_page_closed opens no
  // start page, so the arguments alone decide. Both ways out after that clear it again.
  if (index < 0 || index >= page_count()) return false;
  // 1.
  m_closing_page = true;
  // 2. The state before any question: a saved document was still modified.
  QxBivaneTextFrame* page = qx_text_page_of(m_notebook->GetPage(size_t(index)));
  // With keep_unmodified only a page that was modified at this point is deleted. An unmodified one
  // stays in the notebook, and the call still answers true because nobody refused.
  const bool modified = page && page->document() && page->document()->is_modified();
  // 3.
  if (page && qel_is_error(page->request_close(answers))) {
    m_closing_page = false;
    return false;
  }
  // 4.
  if (modified || !keep_unmodified) (void)m_notebook->DeletePage(size_t(index));
  // 5.
  if (start_page && page_count() == 0) {
    (void)open_start_page();
    if (page_count() > 0) m_notebook->SetSelection(0);
  }
  // 6.
  m_closing_page = false;
  return true;
}

QelError QxBivaneMainFrame::close_view(wxWindow* page, bool start_page) {
  const int32_t index = page_index_of(page);
  if (index < 0) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in close_view"));
  // The index has been checked above, so false can only mean that the page refused to close.
  return QelError(close_page(index, nullptr, false, start_page) ? QEL_OK : QEL_ERR_CANCELED);
}

void QxBivaneMainFrame::record_open_documents() {
  std::vector<QxBivaneDocument*> documents;
  for (int32_t index = 0; index < page_count(); ++index) {
    QxBivaneTextFrame* page = qx_text_page_of(m_notebook->GetPage(size_t(index)));
    if (page && page->document()) documents.push_back(page->document());
  }
  (void)m_application.record_open_documents(documents);
}

// Closes the pages until one refuses; those closed by then stay closed. The open documents are
// recorded before the first page goes, while the notebook still holds them all.
bool QxBivaneMainFrame::close_all_pages(bool keep_unmodified, bool start_page) {
  // 1, 6. The pages closed here are recorded together, not one by one.
  const CloseBatch batch(m_application);
  // 2.
  record_open_documents();
  // 3. One set of answers, so that an answer for all is not asked again.
  SVqUserSettings answers;
  // 4.
  const int selected = m_notebook->GetSelection();
  // Runs from the back so that a deleted page does not shift the indexes still to come, and leaves
  // the selected page for last so that the selection need not move on. With five pages and 2
  // selected it takes 4, 3, 1 and 0; the selected page is then at 0, which is why its index is
  // read again below.
  for (int index = page_count() - 1; index >= 0; --index) {
    if (index == selected) continue;
    if (!close_page(index, &answers, keep_unmodified, start_page)) return false;
  }
  // 5.
  const int last = m_notebook->GetSelection();
  return last == wxNOT_FOUND || close_page(last, &answers, keep_unmodified, start_page);
}

// Without force the window's close handler may veto, and that veto is answered as cancelled.
QelError QxBivaneMainFrame::close() { return QelError(Close(false) ? QEL_OK : QEL_ERR_CANCELED); }

QelError QxBivaneMainFrame::select_view(wxWindow* view) {
  select_page(view);
  return QelError(QEL_OK);
}

// --- the logs pane ----------------------------------------------------------------------------

void QxBivaneMainFrame::update_logs_pane() {
  wxAuiPaneInfo& pane = m_panel_manager.GetPane(wxS("logs"));
  // For an unknown name GetPane answers an invalid pane info, not null.
  if (!pane.IsOk()) return;
  const bool show_logs = m_application.get_client_configuration(0)->app_options().show_logs;
  // The logs shown for good: nothing left to warn about.
  if (show_logs) show_log_warning(false);
  const bool shown = show_logs || m_logs_requests > 0;
  // Ends here when nothing changes, since Update lays out all panes anew.
  if (pane.IsShown() == shown) return;
  pane.Show(shown);
  m_panel_manager.Update();
}

// Requests are counted, so each true needs one false later. After two requests and one release the
// count is 1 and the pane stays, even with the setting off.
void QxBivaneMainFrame::show_logs_request(bool show) {
  m_logs_requests += show ? 1 : -1;
  update_logs_pane();
}

// --- the notebook's events --------------------------------------------------------------------

void QxBivaneMainFrame::bind_page_events() {
  if (!m_notebook) return;
  m_notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &QxBivaneMainFrame::on_page_changed, this);
  m_notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &QxBivaneMainFrame::on_page_close, this);
  m_notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSED, &QxBivaneMainFrame::on_page_closed, this);
}

void QxBivaneMainFrame::on_page_changed(wxAuiNotebookEvent& event) {
  event.Skip();
  request_async_update(0);
  QxBivaneTextFrame* page = qx_text_page_of(selected_page());
  if (!page) return;
  update_titles(page);
  // A page being inserted is left out, as its document is only just being opened. The check needs
  // the flag because the insertion itself can select the page.
  if (page->document() && !m_inserting_page) {
    try {
      m_application.update_document_options(page->document(), &m_application.get_user_interface());
    } catch (const QelError& error) {
      // An event handler's boundary: a cancelled question keeps the
      // document's options; anything else is shown.
      m_application.report_error(QelSavedError(error), true, QelDescStr());
    }
  }
  // Tells the page it has the focus, so that its own handling of that event runs; the keyboard
  // focus itself is not moved by processing an event.
  wxFocusEvent focus(wxEVT_SET_FOCUS, page->GetId());
  focus.SetEventObject(page);
  (void)page->GetEventHandler()->ProcessEvent(focus);
}

void QxBivaneMainFrame::on_page_close(wxAuiNotebookEvent& event) {
  // For a close that starts in the notebook, such as a tab's button. close_page has already asked
  // when its flag is set; otherwise the page is asked here, and without a veto the notebook
  // removes it itself.
  if (m_closing_page) return;
  const int index = event.GetSelection();
  QxBivaneTextFrame* page = index == wxNOT_FOUND ? nullptr : qx_text_page_of(m_notebook->GetPage(size_t(index)));
  if (page && qel_is_error(page->request_close(nullptr))) event.Veto();
}

void QxBivaneMainFrame::on_page_closed(wxAuiNotebookEvent& event) {
  event.Skip();
  // The last page closed by the user gives way to a start page, but not while the window itself
  // closes or while close_page, which has its own start_page argument, is at work.
  if (m_closing || m_closing_page || page_count() > 0) return;
  (void)open_start_page();
}

// --- dropped files ----------------------------------------------------------------------------

bool QxBivaneMainFrame::drop_urls(const CQELList<QxUrlPtr>& urls) {
  // Null URLs are left out of both lists, so their indexes match. Unless a comparison takes them,
  // the files open one by one and only the last is selected.
  std::vector<QxUrlPtr> dropped;
  std::vector<QelDescStr> extensions;
  for (const QxUrlPtr& url : urls) {
    if (!url) continue;
    dropped.push_back(url);
    extensions.push_back(qx_url_extension(url.get()));
  }
  // 1.
  if (qx_drop_offers_comparison(extensions)) {
    SQxBivaneAppOptions& options = m_application.get_client_configuration(0)->app_options();
    SVqUserSettings answers;
    // The setting stands in as the remembered answer, so a choice made at an earlier drop can
    // settle the question. What is remembered afterwards goes back through the options reference
    // into the configuration, even when the question was cancelled.
    answers.set_remembered_answer(QX_QUESTION_COMPARE_DROPPED, options.open_diff_on_drag);
    int32_t answer = 0;
    const QelError asked = answers.validate_yesno_question(&m_application.get_user_interface(),
                                                           QX_QUESTION_COMPARE_DROPPED, answer, nullptr, 0,
                                                           SVqUserSettings::kRememberOffer);
    options.open_diff_on_drag = answers.get_remembered_answer(QX_QUESTION_COMPARE_DROPPED);
    // A cancelled question still counts as a drop dealt with: no file is opened.
    if (qel_is_error(asked.code())) return true;
    // The third of three files becomes the common ancestor. Indexes 0 and 1 rely on
    // qx_drop_offers_comparison agreeing only to two files or more.
    if (answer == 1) {
      // A failure is reported by the opening.
      (void)compare_urls(dropped[0], dropped[1], dropped.size() == 3 ? dropped[2] : QxUrlPtr(), true);
      return true;
    }
  }
  // 2.
  for (size_t each = 0; each < dropped.size(); ++each)
    (void)open_url(dropped[each], QX_OPEN_BY_EXTENSION, each + 1 == dropped.size(), nullptr);
  // 3.
  return true;
}

// Copy is answered whatever the source suggests, since dropped files are opened and not moved.
wxDragResult QxBivaneMainFrame::MainFileDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult) { return wxDragCopy; }

bool QxBivaneMainFrame::MainFileDropTarget::on_drop_urls(wxCoord, wxCoord, CQELList<QxUrlPtr>& urls, int32_t) {
  return m_frame->drop_urls(urls);
}
