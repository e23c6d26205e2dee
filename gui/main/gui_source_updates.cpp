// The source commands of a page and its queue of source updates: every
// change of a pane's source (the bar's field, browse button and menu, the
// result toggle, a drop, the clipboard) becomes a QxBvSourceUpdateEvent
// queued on the page and applied one at a time; when a change leaves no
// source that loads, the document type is detected anew and a document of
// the new type takes the page.
#include <wx/clipbrd.h>
#include <wx/log.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application.h"
#include "app/app_application_services.h"
#include "app/app_browse_commands.h"
#include "app/app_page_commands.h"
#include "documents/doc_kind.h"
#include "documents/doc_options.h"
#include "documents/gui/doc_source_data_object.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/main/gui_encoding_dialog.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "gui/widgets/gui_browse_button.h"
#include "gui/widgets/gui_url_combo.h"
#include "vfs/vfs_mru.h"

wxDEFINE_EVENT(QX_EVT_SOURCE_UPDATE, QxBvSourceUpdateEvent);

QxBvSourceUpdateEvent::QxBvSourceUpdateEvent(int id, const SSourceDescription& description, int32_t slot_number,
                                             bool force)
    : wxEvent(id, QX_EVT_SOURCE_UPDATE), source(description), slot(slot_number), forced(force) {}

namespace {

QxBivaneAppServices* application() { return QxBivaneAppServices::get_instance(); }

bool locked_ui() {
  QxBivaneAppServices* app = application();
  return app && app->is_locked_ui();
}

// Without application services the error is dropped, as there is nothing to show it with.
void report(const QelSavedError& error) {
  if (QxBivaneAppServices* app = application()) app->report_error(error, true, QelDescStr());
}

}  // namespace

// QueueEvent takes ownership of the event and returns at once; the update is applied later from
// the event loop. A menu, drop or toggle handler can therefore finish before the document, or even
// the page's controls, are replaced. Roles outside 0 to 3 are ignored.
void QxBivaneTextFrame::post_source_update(int32_t role, const SSourceDescription& source, bool forced) {
  if (role < 0 || role > 3) return;
  GetEventHandler()->QueueEvent(new QxBvSourceUpdateEvent(GetId(), source, role, forced));
}

void QxBivaneTextFrame::on_source_update(wxEvent& event) {
  // The cast is unchecked, so this handler may be bound to QX_EVT_SOURCE_UPDATE alone.
  auto& update = static_cast<QxBvSourceUpdateEvent&>(event);
  process_source_update(update.source, update.slot, update.forced);
}

void QxBivaneTextFrame::process_source_update(const SSourceDescription& source, int32_t slot, bool forced) {
  // Loading can let further events through while an update is being applied. Such an update is
  // stored here, and the outer call applies it when its own is done, so two never work on the
  // document at once.
  if (m_updating_sources) {
    m_pending_updates.push_back({source, slot, forced});
    return;
  }
  // Applying an update may lead to another document being shown, or to the page's end. The weak
  // reference turns null when the window is destroyed, and the loop tests it before it touches a
  // member.
  wxWeakRef<wxWindow> alive(this);
  process_one_update(source, slot, forced);
  // Those that came meanwhile, in arrival order; the page may have gone.
  while (alive && !m_updating_sources && !m_pending_updates.empty()) {
    // Copied out and removed first: applying it may append to the vector, which would invalidate a
    // reference into it.
    SPendingUpdate next = m_pending_updates.front();
    m_pending_updates.erase(m_pending_updates.begin());
    process_one_update(next.source, next.slot, next.forced);
  }
}

void QxBivaneTextFrame::process_one_update(const SSourceDescription& source, int32_t slot, bool forced) {
  if (!m_document || !m_coordinator || slot < 0 || slot > 3) return;
  m_updating_sources = true;
  // This reference keeps the document alive during the load, and the comparisons below use it to
  // tell whether the page has been given another one meanwhile.
  QelSmartPtr<QxBivaneDocument> document = m_document;
  QxDiffCoordinator* ui = m_coordinator;
  ui->begin_work(0);
  QelSavedError result{QelError(QEL_OK)};
  const SSourceDescription& current = document->get_full_options().options.source(slot);
  // The same source again is reloaded if forced and otherwise left alone; a different one is set
  // either way.
  if (current.same_source(source)) {
    if (forced) result = document->reload_sources_mode(false, slot, ui);
  } else {
    result = document->set_source(slot, source, ui);
  }
  if (qel_is_error(result.code())) {
    request_refresh(0);
    report(result);
  }
  ui->end_work();
  // A failed change is reported but starts no detection. If the page already shows another
  // document, there is nothing left to detect for this one.
  if (!qel_is_error(result.code()) && m_document.get() == document.get()) redetect_type();
  // Cleared after redetect_type, so that updates arriving during the detection wait too. The bars
  // are refilled here just for an unchanged document, since setup_layout fills them for a new one.
  m_updating_sources = false;
  if (m_document.get() == document.get()) fill_source_bars();
}

void QxBivaneTextFrame::redetect_type() {
  // Only when no source with a URL loads.
  bool any_with_url = false;
  for (int32_t slot = 0; slot < 4; ++slot) {
    if (!m_document->is_source_set(slot)) continue;
    any_with_url = true;
    QelSavedError loaded{QelError(QEL_OK)};
    // One source that loaded is enough to keep the type: with slot 0 failing and slot 1 loaded,
    // the method returns at slot 1.
    if (m_document->get_source_result(slot, loaded) && !qel_is_error(loaded.code())) return;
  }
  if (!any_with_url) return;
  QxBivaneAppServices* app = application();
  if (!app || !m_main_frame) return;
  // Detection works on copies of the options and the cached information, so the document on show
  // stays as it is if no other type is found.
  QxBivaneDocumentSOptions options = m_document->get_full_options().options;
  SSourceCachedInformation caches[QX_SOURCE_SLOTS];
  if (SSourceCachedInformation* own = m_document->get_sources_cache())
    for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) caches[slot] = own[slot];
  // The detection reads the sources through their descriptions: those of
  // the copied options, which outlive the records.
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) caches[slot].description = &options.source(slot);
  SSourcesCache::PointersProxy proxy{caches, QX_SOURCE_SLOTS};
  QxDiffCoordinator* ui = m_coordinator;
  // The work ends on every path: a page left busy would refuse the next
  // document (1007).
  ui->begin_work(0);
  options.document_type = nullptr;
  QxBivaneDocumentType* found = nullptr;
  try {
    // For what the document was opened: a default activity is no view,
    // which the types that show comparisons refuse.
    found = options.find_document_type(app, ui, proxy, m_document->get_all_documents_options(), m_document->activity());
  } catch (const QelError&) {
    found = nullptr;
  }
  QelSmartPtr<QxBivaneDocument> made;
  // Finding the present type again leaves made empty, and the page keeps its document with the
  // failed sources.
  if (found && found != m_document->get_document_type()) {
    options.document_type = found;
    (void)app->get_or_load_document(made, options, false, m_document->get_all_documents_options(), caches);
  }
  ui->end_work();
  if (made) (void)m_main_frame->show_document_in_view(this, made.get(), true);
}

// Starts from a copy of the slot's present description, so settings other than URL and title, such
// as the file type, are kept for the new location.
void QxBivaneTextFrame::set_source_location(const QxUrlPtr& url, const QelDescStr& title, int32_t slot, bool forced) {
  if (!m_document || slot < 0 || slot > 3) return;
  SSourceDescription description = m_document->get_full_options().options.source(slot);
  // Has to be read before set_url replaces the URL.
  const bool had_url = static_cast<bool>(description.url);
  description.set_url(url.get());
  description.title = title;
  // A slot that had a URL keeps its output flag, which the user may have toggled. An empty one
  // gets a fresh flag: true for the result slot, and for slot 0 of a single-source document; an
  // empty slot 1 gets false.
  if (!had_url) description.output = slot == QxSlot::kResult || (slot == 0 && m_document->is_single_source());
  post_source_update(slot, description, forced);
}

// Posts what the fields hold now. A field that was emptied while the document still has a source
// there is posted with a null URL, which clears the slot; one that is empty on both sides is
// skipped.
void QxBivaneTextFrame::validate_source_fields() {
  if (!m_document) return;
  bool marked[4] = {};
  QxUrlPtr urls[4];
  for (int32_t slot = 0; slot < 4; ++slot) {
    if (!m_document->role_applies(slot) || !m_fields[slot]) continue;
    urls[slot] = m_fields[slot]->GetUrl();
    marked[slot] = static_cast<bool>(urls[slot]) || m_document->is_source_set(slot);
  }
  for (int32_t slot = 0; slot < 4; ++slot)
    if (marked[slot]) set_source_location(urls[slot], QelDescStr(), slot, true);
}

QelError QxBivaneTextFrame::fill_from_clipboard(int32_t role) {
  if (!m_document) return QelError(QEL_ERR_BAD_STATE, QEL_STR(u"the page shows no document"));
  if (role < 0 || role > 3) return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no such pane"));
  // A clipboard that cannot be read, or holds nothing a source is made
  // of, changes nothing.
  QxBvSourceFileOrContentDataObject data(m_document->get_document_type());
  bool received = false;
  {
    // Suppresses the toolkit's own log messages about the clipboard until the block ends.
    wxLogNull quiet;
    if (!wxTheClipboard->Open()) return QelError(QEL_OK);
    received = wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
  }
  if (!received) return QelError(QEL_OK);
  const CQELList<QxUrlPtr>& urls = data.get_urls();
  // Exactly one URL is taken as a location. With none or several, the data's content is tried as a
  // source instead.
  if (urls.count() == 1) {
    set_source_location(urls.head()->value, QelDescStr(), role, true);
    return QelError(QEL_OK);
  }
  if (!data.received_entry()) return QelError(QEL_OK);
  const QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  // The content's own error report shows a failure.
  const QelSavedError made = data.make_source_from_content(*source, application());
  if (qel_is_error(made.code())) return QelError(made);
  post_source_update(role, *source, true);
  return QelError(QEL_OK);
}

// Lets the user choose a source for a slot; action is the item number within the slot's commands.
// Cancelling, or a choice that gives no URL, leaves field and document unchanged.
void QxBivaneTextFrame::browse(int32_t slot, int32_t action) {
  VqUrlComboBox* field = source_field(slot);
  if (!field) return;
  QxUrlPtr current = field->GetUrl();
  QxUrlPtr result;
  QxUrlPtr start;
  QxBivaneAppServices* app = application();
  const QxBivaneDocumentType* type = m_document ? m_document->get_document_type() : nullptr;
  if (app && type) {
    QxRecentUrlList& mru = app->get_mru_list(type->key(), slot, QxDocumentKind::is_comparison(m_kind));
    // Browsing may start from the first entry of the slot's recent list; without one, start stays
    // null.
    if (mru.count() > 0 && mru.begin()->url) start = mru.begin()->url;
  }
  if (!run_browse_choice(this, current.get(), result, start, action, QelDescStr(u"*"), slot != QxSlot::kResult))
    return;
  if (!result) return;
  // Shown at once, because the update posted below is applied later.
  field->SetUrl(result.get(), QelDescStr());
  field->Enable(!locked_ui());
  set_source_location(result, QelDescStr(), slot, true);
}

void QxBivaneTextFrame::on_source_command(wxCommandEvent& event) {
  if (!m_document) return;
  const int id = event.GetId();
  if (id == kQxLastSourceCommand) return;
  // By the header's numbers, 6797 = 6249 + 532 * 1 + 16 decodes to slot 1, item 16, the result
  // toggle.
  const SQxSourceCommand command = qx_decode_source_command(id);
  // Items below 10 are browse choices. Identifiers outside the range come here too, since a click
  // on the browse button itself arrives with its resource identifier.
  if (!command.in_range || command.item < 10) {
    for (int number = 0; number < 4; ++number)
      if (id == wxXmlResource::GetXRCID(wxString::Format("ID_BROWSE_BTN%d", number))) {
        const int32_t slot = qx_browse_button_slot(number);
        // Takes the slot's first identifier off again, which leaves the item that
        // create_source_browse_button worked out, such as 6 for files after three registrations.
        if (!locked_ui()) browse(slot, default_browse_id(slot) - (kQxFirstSourceCommand + kQxSourceCommandsPerSlot * slot));
        return;
      }
    if (command.in_range) browse(command.slot, command.item);
    return;
  }
  const int32_t slot = command.slot;
  const SSourceDescription& current = m_document->get_full_options().options.source(slot);
  switch (command.item) {
    case QxSourceItem::kClose:
      // An empty description in place of the source closes it.
      post_source_update(slot, SSourceDescription(), true);
      break;
    case QxSourceItem::kReload: {
      // A reload changes no description, so it runs directly instead of going through the queue.
      const QelSavedError reloaded = m_document->reload_sources_mode(false, slot, m_coordinator);
      if (qel_is_error(reloaded.code())) report(reloaded);
      break;
    }
    case QxSourceItem::kReopenWithEncoding:
    case QxSourceItem::kOutputOptions:
      qx_change_source_encoding(*this, slot, command.item == QxSourceItem::kReopenWithEncoding);
      break;
    case QxSourceItem::kFillFromClipboard:
      (void)fill_from_clipboard(slot);
      break;
    case QxSourceItem::kSelectAsResult: {
      // A copy, because current refers to the document's own options; the flag changes there when
      // the queued update is applied.
      SSourceDescription flipped = current;
      flipped.output = !flipped.output;
      post_source_update(slot, flipped, true);
      break;
    }
    case QxSourceItem::kEditFileType:
      if (auto* app = dynamic_cast<QxBivaneApp*>(application())) {
        const QelSavedError edited = app->edit_document_file_type(m_document.get(), slot);
        if (qel_is_error(edited.code())) report(edited);
      }
      break;
    default:
      if (command.item >= QxSourceItem::kAutomaticFileType) {
        const std::vector<QxBivaneDocument::SNamedFileType> types = m_document->list_own_file_types();
        // kAutomaticFileType itself gives -1, the automatic choice; the item after it gives 0, the
        // first type in the list. An index past the end is ignored.
        const int32_t index = command.item - QxSourceItem::kAutomaticFileType - 1;
        if (index >= static_cast<int32_t>(types.size())) return;
        SSourceDescription typed = current;
        typed.file_type_id = index < 0 ? qx_unresolved_file_type() : types[static_cast<size_t>(index)].id;
        post_source_update(slot, typed, true);
      }
      break;
  }
}
