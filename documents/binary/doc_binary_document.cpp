// The one-source binary document and its proxy editor.
#include "documents/binary/doc_binary_document.h"

#include <algorithm>
#include <memory>
#include <new>

#include "documents/binary/doc_binary_file_type.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_app.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxBinaryDocument, QxBaseDocument);

namespace {

QelSavedError not_implemented() { return QelSavedError(QelError(QEL_ERR_NOT_IMPLEMENTED, u"Function not implemented")); }

}  // namespace

// The kind decides the downcast, so kKind must belong to QxBinaryPresentationDataEvent alone. Such
// an event ends here as a byte range; the rest go on to the base handler.
void IQxBinaryDocumentEvents::on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) {
  if (event.kind() == QxBinaryPresentationDataEvent::kKind) {
    const auto& data = static_cast<const QxBinaryPresentationDataEvent&>(event);
    on_presentation_data(watched, data.start, data.end);
    return;
  }
  IQxBvDocumentEvents::on_watched_event(watched, event);
}

// --- the proxy editor ------------------------------------------------------------------------

QxBinaryDocument::ProxyEditor::~ProxyEditor() {
  // Both directions are cut: those who watch the proxy, and the proxy's own watch on the current
  // editor.
  QelWatched::release_watchers();
  m_watch.detach();
}

// Looked up on each call instead of being stored, so one proxy stays usable while load swaps the
// editor beneath it. It is null while no content is held and after the document is destroyed.
Qel::TextEditor* QxBinaryDocument::ProxyEditor::current() const {
  return m_document ? m_document->m_current : nullptr;
}

// Moves only the watch, that is, whose splices are passed on. Reads and edits go through
// current(), so m_current has to be set along with this. Null just stops the watching.
void QxBinaryDocument::ProxyEditor::follow(Qel::TextEditor* editor) {
  m_watch.detach();
  if (editor) editor->add_watcher(&m_watch, editor);
}

// Without an editor an edit raises an error, whereas the reading methods below behave as if the
// content were empty.
uint64_t QxBinaryDocument::ProxyEditor::splice(Qel::TextRange range, const QelDescStr& text) {
  Qel::TextEditor* editor = current();
  if (!editor) QelError::raise(QEL_ERR_INCONSISTENT);
  return editor->splice(range, text);
}

// units_read is cleared before the editor is looked up, so a missing editor looks like a read that
// got nothing.
void QxBinaryDocument::ProxyEditor::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  Qel::TextEditor* editor = current();
  if (!editor) return;
  editor->get_enumerator()->read(position, buffer, count, units_read);
}

uint32_t QxBinaryDocument::ProxyEditor::get_block_size() const {
  const Qel::TextEditor* editor = current();
  return editor ? editor->get_enumerator_const()->get_block_size() : kNoEditorBlockSize;
}

uint64_t QxBinaryDocument::ProxyEditor::get_length() const {
  const Qel::TextEditor* editor = current();
  return editor ? editor->get_enumerator_const()->get_length() : 0;
}

// Without an editor the snapshot is a separate empty enumerator, not null, so callers need no
// special case.
QelTextEnumerator::Ptr QxBinaryDocument::ProxyEditor::snapshot() {
  if (!current()) {
    return QelTextEnumerator::Ptr(
        new QelDescStrTextEnumerator(QelDescStr(static_cast<const uint8_t*>(nullptr), 0, QelEncoding::raw_bytes)));
  }
  return current()->get_enumerator()->snapshot();
}

// The splice is sent on as the proxy's own with the same positions, since proxy and editor offsets
// are identical. Watchers can stay on the proxy and need not register again when a load changes
// the editor.
void QxBinaryDocument::ProxyEditor::on_spliced(Qel::TextEditor*, Qel::TextRange removed, uint64_t inserted_length) {
  notify(Qel::TextEditorSplicedEvent(removed.start, removed.length, inserted_length));
}

// --- the document ----------------------------------------------------------------------------

QxBinaryDocument::QxBinaryDocument() : QxBinaryDocument(nullptr) {}

// The cache gets a plain pointer to the description held by m_description, so whoever replaces the
// description must set that pointer again. The proxy is made once and kept until the destructor.
QxBinaryDocument::QxBinaryDocument(QxApp* context)
    : QelWatchableForward<QxBaseDocument>(context), m_description(new SSourceDescription) {
  m_cache.description = m_description.get();
  m_proxy = QelSmartPtr<ProxyEditor>(new ProxyEditor(this));
}

QxBinaryDocument::~QxBinaryDocument() {
  m_status = QelSavedError();
  m_bookmarks.clear();
  // m_current is cleared and the proxy's watch dropped before the editors are released, so the
  // proxy never points at a released editor. The patching editor goes before m_file, because it
  // reads through that stream.
  m_current = nullptr;
  if (m_proxy) {
    m_proxy->follow(nullptr);
    m_proxy->m_document = nullptr;  // the proxy may outlive the document
  }
  m_proxy = QelSmartPtr<ProxyEditor>();
  m_gap_buffer = QelSmartPtr<Qel::GapBufferTextEditor>();
  m_patching = QelSmartPtr<Qel::PatchingTextEditor>();
  m_file = QelSmartPtr<IQxDCFileStream>();
  m_cache.close_stream();
  close_and_release();
}

// Returns to the state without content, in the same order as the destructor. It sends no event and
// leaves m_loaded, m_status and the bookmarks alone; telling the proxy's watchers is up to load.
void QxBinaryDocument::release_content() {
  m_current = nullptr;
  if (m_proxy) m_proxy->follow(nullptr);
  m_gap_buffer = QelSmartPtr<Qel::GapBufferTextEditor>();
  m_patching = QelSmartPtr<Qel::PatchingTextEditor>();
  m_file = QelSmartPtr<IQxDCFileStream>();
  m_cache.close_stream();
  m_file_length = 0;
  m_large = false;
}

// Picks one of two ways to hold the bytes. Below kMaxInMemorySize the source is read whole into a
// gap buffer; from that size on it stays open and a patching editor lies over it. Without a URL
// the size stays 0 and nothing is read.
QelSavedError QxBinaryDocument::load_content(VqUserInterface* ui) {
  uint64_t size = 0;
  IQxDCVFSUrl* url = m_cache.get_effective_url();
  if (url) {
    // Only codes from QEL_ERR_FIRST up stop the load. The stream is tested separately because an
    // opening without an error may still leave none.
    const QelSavedError opened = m_cache.open_stream(url, ui, nullptr, SSourceCachedInformation::kReadMode);
    if (opened.code() >= QEL_ERR_FIRST) return opened;
    if (!m_cache.stream) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, u"the source has no content to read"));
    size = m_cache.stream->Length();
  }
  m_large = size >= kMaxInMemorySize;
  if (!m_large) {
    m_gap_buffer = QelSmartPtr<Qel::GapBufferTextEditor>(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
    if (size) {
      // The nothrow form makes a failed allocation a returned status instead of an exception.
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
      if (!buffer) return QelSavedError(QelError(QEL_ERR_NO_MEMORY, u"Insufficient memory"));
      (void)m_cache.stream->Seek(0, 0);
      const QelError read = m_cache.stream->ReadExactly(buffer.get(), size);
      // The half-made buffer is dropped here; the open stream is left to load, which calls
      // release_content on failure.
      if (read.code() >= QEL_ERR_FIRST) {
        m_gap_buffer = QelSmartPtr<Qel::GapBufferTextEditor>();
        return QelSavedError(read);
      }
      // The proxy does not follow this editor yet, so filling it sends nothing to the proxy's
      // watchers. They get one event for the whole change from load.
      m_gap_buffer->splice({0, 0}, QelDescStr(buffer.get(), static_cast<int64_t>(size), QelEncoding::raw_bytes));
    }
    // All bytes are in memory now, so the source need not be held open. In the other branch m_file
    // keeps the stream for as long as the patching editor needs it.
    m_cache.close_stream();
    m_current = m_gap_buffer.get();
  } else {
    m_file = m_cache.stream;
    m_file_length = size;
    QelTextEnumerator::Ptr base(new QelIODescTextEnumerator(m_file.get(), kFileBlockSize, kFileReadAheadBlocks));
    m_patching = QelSmartPtr<Qel::PatchingTextEditor>(new Qel::PatchingTextEditor(base.get(), QelEncoding::raw_bytes));
    m_current = m_patching.get();
  }
  return QelSavedError();
}

// m_loaded means that a load was tried, not that it worked. After a failure a second call returns
// OK at once and reads nothing; reload, or a new source description, clears the flag.
QelSavedError QxBinaryDocument::load(VqUserInterface* ui) {
  if (m_loaded) return QelSavedError();  // the outcome stays in the load status
  notify(QxBvDocumentSnapshotsEvent(0));
  // Has to be taken before release_content, which clears m_current and with it the only way to the
  // old length.
  const uint64_t old_length = m_current ? m_current->get_enumerator()->get_length() : 0;
  release_content();
  QelSavedError result = qx_document_status([&] { return load_content(ui); });
  if (result.code() >= QEL_ERR_FIRST) {
    // A failure can come after the stream was opened or m_large was set, so what was half set up
    // is cleared again.
    release_content();
    // The proxy now reads as empty: watchers that knew bytes learn it.
    if (old_length) m_proxy->notify(Qel::TextEditorSplicedEvent(0, old_length, 0));
  } else {
    // The watch is set first, then one splice replaces the whole old content: going from 100 bytes
    // to 40 is sent as start 0, removed 100, inserted 40.
    m_proxy->follow(m_current);
    m_proxy->notify(Qel::TextEditorSplicedEvent(0, old_length, m_proxy->get_length()));
  }
  m_status = result;
  m_loaded = true;
  return result;
}

// The two events enclose the load and are both sent even when it fails, so a watcher that reacts
// to the first can count on the second. Clearing m_loaded is what makes load read again.
QelSavedError QxBinaryDocument::reload(VqUserInterface* ui) {
  notify(QxBvDocumentReloadEvent(QxDocumentEvent::reload_begins, 0));
  m_loaded = false;
  const QelSavedError result = load(ui);
  notify(QxBvDocumentReloadEvent(QxDocumentEvent::reloaded, 0));
  return result;
}

QelSavedError QxBinaryDocument::reload_checked(bool ask, VqUserInterface* ui) {
  QelSavedError checked;
  // The question is put only for a document that loaded well; after a failed load the source is
  // read again without asking.
  if (ask && is_loaded_ok()) {
    // The sources cache tells whether the file changed since it was read:
    // a file that did not is not read again.
    bool proceed = false;
    checked = m_cache.has_changed_on_disk(true, proceed, false, ui);
    // When there is no reason to go on, checked is returned as it is, which can be OK: not
    // reloading is no error.
    if (checked.code() >= QEL_ERR_FIRST || !proceed) return checked;
  }
  // Done after the check, so a reload that is not carried out leaves the connection as it was.
  if (IQxDCVFSUrl* url = m_description->url.get()) url->reset_connection();
  const QelSavedError reloaded = reload(ui);
  // A reload that failed says so (its code also stays the load status).
  return reloaded.code() >= QEL_ERR_FIRST ? reloaded : checked;
}

QelSavedError QxBinaryDocument::set_source_description(const SSourceDescription& description, VqUserInterface* ui) {
  if (m_description->is_equal(description)) return QelSavedError();
  // The cache still holds a pointer to the description replaced here, so it is reset and given the
  // new one before anything is loaded.
  m_description = QelSerializableSmartPtr<SSourceDescription>(new SSourceDescription(description));
  m_cache.reset();
  m_cache.description = m_description.get();
  // A document not loaded yet stays that way; the new source is read by the next load.
  if (!m_loaded) {
    release_content();
    return QelSavedError();
  }
  // The old bytes stay current until the new source is loaded, so that the
  // load's 85 replaces the length the proxy's watchers know (the load
  // releases them first thing).
  m_loaded = false;
  (void)load(ui);
  // OK means that the description was taken over, even if the load failed. That outcome is in
  // m_status, which get_load_error hands out.
  return QelSavedError();
}

// m_large is set during loading, so before a load, or for content held in memory, the answer is
// false and out stays untouched.
bool QxBinaryDocument::get_direct_source_url(QxUrlPtr& out) {
  if (!m_large) return false;
  out = QxUrlPtr(m_cache.get_effective_url());
  return true;
}

// The answer tells whether a load was tried, not whether it failed. A status the filter turns down
// is given as OK, and an empty filter lets each status through.
bool QxBinaryDocument::get_load_error(QelSavedError& out, const QxErrorPredicate& filter) {
  if (!m_loaded) return false;
  out = !filter || filter(m_status.code()) ? m_status : QelSavedError();
  return true;
}

// Unlike get_load_error, this writes error only when there is something to report, so a value
// collected earlier survives. It returns true either way.
bool QxBinaryDocument::collect_source_error(QelSavedError& error, const QxErrorPredicate& predicate) {
  if (m_loaded && (!predicate || predicate(m_status.code())) && m_status.code() != QEL_OK) error = m_status;
  return true;
}

QelSavedError QxBinaryDocument::make_memory_copy(QelByteStream& out, VqUserInterface* ui) {
  // The file types of the settings, and those of the document's option set
  // (which differ when it is isolated from the application's lists): the
  // copy reaches as far as either looks.
  uint64_t length = 0;
  if (QxApp* app = context()) {
    if (QxClientConfiguration* settings = app->get_client_configuration()) {
      if (QxFileTypeList* types = settings->shared_documents_options().file_types.get())
        length = qx_binary_signature_reach(*types);
    }
    if (SQxBivaneAllDocumentsOptions* all = app->get_all_documents_options()) {
      // The larger reach wins: 8 from the settings and 32 from the option set make a copy of up to
      // 32 bytes. If neither has a list, length stays 0 and the copy is empty.
      if (all->shared.file_types) length = std::max(length, qx_binary_signature_reach(*all->shared.file_types));
    }
  }
  return make_memory_copy(out, length, ui);
}

QelSavedError QxBinaryDocument::make_memory_copy(QelByteStream& out, uint64_t length, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    // Loads on demand, and a failure here returns before out is reset. If an earlier load had
    // failed, m_loaded is already true, the proxy reads as empty, and the result is an empty copy
    // with an OK status.
    if (!m_loaded) {
      const QelSavedError loaded = load(ui);
      if (loaded.code() >= QEL_ERR_FIRST) return loaded;
    }
    out.reset();
    // Cut to the content: a length of 32 on a 10-byte document copies 10.
    const uint64_t n = std::min(length, m_proxy->get_length());
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    uint64_t got = 0;
    if (n) m_proxy->read(0, bytes.data(), n, got);
    if (got) out.write_at(0, bytes.data(), got);
    // Write errors are kept in the stream, so its status is asked for once at the end.
    if (!out.is_ok()) return QelSavedError(out.get_status());
    return QelSavedError();
  });
}

void QxBinaryDocument::add_bookmark(int64_t position) {
  // Watchers hear of it only when add reports a change. The range covers one byte: a bookmark at
  // 16 is sent as 16 to 17 and reaches on_presentation_data.
  if (m_bookmarks.add(position))
    notify(QxBinaryPresentationDataEvent(position, Qel::coordinate_add(position, 1)));
}

void QxBinaryDocument::remove_bookmark(int64_t position) {
  if (m_bookmarks.remove(position))
    notify(QxBinaryPresentationDataEvent(position, Qel::coordinate_add(position, 1)));
}

QxBivaneDocumentType* QxBinaryDocument::get_document_type() const { return &qx_binary_document_type(); }

QxBivaneDocumentType* QxBinaryDocument::choose_document_type(const QxBivaneDocumentSActivity&, VqUserInterface*,
                                                             SSourceCachedInformation*) {
  return &qx_binary_document_type();
}

void QxBinaryDocument::set_modified_flags(bool modified, int32_t) { m_modified = modified; }

QelSavedError QxBinaryDocument::serialize_output(QelByteStream*, int32_t, SSourceDescription*, VqUserInterface*,
                                                 QxBivaneDocumentExportOptions*, SVqUserSettings*, bool) {
  return not_implemented();
}

QelSavedError QxBinaryDocument::get_output_list(int32_t, int32_t, QxOutputList&, QxBivaneDocumentExportOptions*) {
  return not_implemented();
}

QelSavedError QxBinaryDocument::save_output(int32_t, int32_t, int32_t, SVqUserSettings*, VqUserInterface*, int32_t&,
                                            QxBivaneDocumentExportOptions*, bool& handled) {
  // Set before the refusal, so the caller finds a defined value along with the error.
  handled = false;
  return not_implemented();
}

QelSavedError QxBinaryDocument::prepare_export(int32_t, int32_t, SVqUserSettings*, VqUserInterface*,
                                               QxBivaneDocumentExportOptions*, QelSmartPtr<QxBvDocument>&) {
  return not_implemented();
}

QelSavedError QxBinaryDocument::import_data(void*, SVqUserSettings*, VqUserInterface*) { return not_implemented(); }

QelSavedError QxBinaryDocument::realize(int32_t, int32_t, int32_t, SVqUserSettings*, VqUserInterface*,
                                        QxBivaneDocumentExportOptions*) {
  return not_implemented();
}

void QxBinaryDocument::get_default_name(QelDescStr& out, bool, int32_t) {
  // Cleared first, so a document without a URL gets an empty name and not what the caller had in
  // out.
  out = QelDescStr();
  // The display text: a remote source's full text carries its user name
  // and password, which a title or a question must never show.
  if (IQxDCVFSUrl* url = m_description->url.get()) url->get_display_string(out);
}

// Finds the longest reach among the signatures of binary file types: 4 and 16 give 16. Empty
// entries and types whose options are not binary are skipped, and a list without binary types
// gives 0.
uint64_t qx_binary_signature_reach(QxFileTypeList& list) {
  uint64_t reach = 0;
  for (uint32_t n = 0; n < list.counter(); ++n) {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> type = list.at(n);
    if (!type) continue;
    auto* binary = dynamic_cast<QxBvBinaryFileTypeOptions*>(type->specific_options());
    if (binary) reach = std::max(reach, binary->signature.reach());
  }
  return reach;
}
