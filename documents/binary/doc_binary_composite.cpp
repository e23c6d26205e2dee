// The composite binary document of a side, its editor over the parts and
// the side's dynamic fields.
#include "documents/binary/doc_binary_composite.h"

#include <algorithm>
#include <utility>

#include <wx/thread.h>

#include "documents/binary/doc_binary_type.h"
#include "documents/doc_app.h"
#include "documents/doc_filters.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"

// Joins the bytes of a list of part documents into one sequence and makes that sequence readable,
// editable and bookmarkable as if it were one document. Opening and reloading sources both end in
// replace_parts, which exchanges the list between two events and then has the editor walk its
// records again; swap_contents does the same for two documents at once. The part watchers and the
// editor's records are derived from m_parts, so they have to be rebuilt after each change of it.
// The editor exists from the first update on. The dynamic fields are computed separately, by a
// script that works on a copy.
wxIMPLEMENT_DYNAMIC_CLASS(QxGuiCompositeBinaryDocument, QxGuiCompositeDocument);

namespace {

// The common answer of open_content and the export operations, returned as a saved error rather
// than thrown.
QelSavedError not_implemented() { return QelSavedError(QelError(QEL_ERR_NOT_IMPLEMENTED, u"Function not implemented")); }

// A null pointer with length 0 makes a valid text of no bytes, so snapshot can answer an
// enumerator instead of null when the side has no part.
QelTextEnumerator::Ptr empty_bytes() {
  return QelTextEnumerator::Ptr(
      new QelDescStrTextEnumerator(QelDescStr(static_cast<const uint8_t*>(nullptr), 0, QelEncoding::raw_bytes)));
}

[[noreturn]] void several_sources() {
  throw QelError(QEL_ERR_INCONSISTENT, u"more than one source in document");
}

}  // namespace

// The collection comes back writable. Whoever stores it as the side's fields locks it first, as
// the constructor and refresh_dynamic_fields do.
QelSerializableSmartPtr<QxGuiCompositeBinaryDocument::TDynamicFields> qx_new_dynamic_fields() {
  QelSerializableSmartPtr<QxGuiCompositeBinaryDocument::TDynamicFields> fields(
      new QxGuiCompositeBinaryDocument::TDynamicFields(true, true, true));
  fields->set_key_attribute_name(QEL_STR(u"key"));
  fields->set_value_element_name(QEL_STR(u"value"));
  return fields;
}

// --- the editor ------------------------------------------------------------------------------

QxGuiCompositeBinaryDocument::Editor::~Editor() {
  // Watchers are let go first, while the part records and the document pointer are still in place.
  QelWatched::release_watchers();
  detach();
}

// Leaves an editor that others may still hold in a harmless empty state: the length is 0, read
// yields 0 units, splice raises, and a later rebuild finds no document and stays empty. No event
// is sent.
void QxGuiCompositeBinaryDocument::Editor::detach() {
  m_parts.clear();
  m_document = nullptr;
}

// The pointer is borrowed from the part record and lasts as long as that record. Null means either
// no part or several, so callers that must tell these apart check the count themselves.
QxBinaryDocument::ProxyEditor* QxGuiCompositeBinaryDocument::Editor::single_part_editor() const {
  return m_parts.size() == 1 ? m_parts.front().editor.get() : nullptr;
}

// The range needs no shift because a single part starts at 0. The recorded length is not touched
// here: it changes in on_spliced, when the part's editor reports the edit.
uint64_t QxGuiCompositeBinaryDocument::Editor::splice(Qel::TextRange range, const QelDescStr& text) {
  QxBinaryDocument::ProxyEditor* editor = single_part_editor();
  if (!editor) QelError::raise(QEL_ERR_INCONSISTENT);
  return editor->splice(range, text);
}

void QxGuiCompositeBinaryDocument::Editor::read(uint64_t position, void* buffer, uint64_t count,
                                                uint64_t& units_read) {
  // Set before the early return, so that a side without parts reports 0 units read instead of
  // leaving the caller's value.
  units_read = 0;
  if (m_parts.empty()) return;
  m_parts.front().editor->read(position, buffer, count, units_read);
}

uint32_t QxGuiCompositeBinaryDocument::Editor::get_block_size() const {
  return m_parts.empty() ? QxBinaryDocument::kNoEditorBlockSize : m_parts.front().editor->get_block_size();
}

// Computed from the recorded lengths without asking the parts, so it is right only while rebuild
// and on_spliced keep the records current. With parts of 100 and 50 bytes the last record starts
// at 100 and the answer is 150.
uint64_t QxGuiCompositeBinaryDocument::Editor::get_length() const {
  return m_parts.empty() ? 0 : m_parts.back().start + m_parts.back().length;
}

QelTextEnumerator::Ptr QxGuiCompositeBinaryDocument::Editor::snapshot() {
  // Checked first because single_part_editor answers null for several parts too, and these would
  // otherwise pass for an empty text.
  if (m_parts.size() > 1) several_sources();
  QxBinaryDocument::ProxyEditor* editor = single_part_editor();
  return editor ? editor->snapshot() : empty_bytes();
}

void QxGuiCompositeBinaryDocument::Editor::rebuild() {
  // Taken before the records are cleared, since get_length is computed from them.
  const uint64_t old_total = get_length();
  m_parts.clear();
  uint64_t total = 0;
  // The document is null after detach; the records then stay empty and the event reports a new
  // total of 0.
  if (m_document) {
    for (const Part& part : m_document->m_parts) {
      SPart record;
      // The running total is this part's start: lengths of 100 and 50 give starts 0 and 100 and a
      // final total of 150.
      record.start = total;
      record.editor = part->proxy();
      record.length = record.editor->get_length();
      // The watch lives on the heap, so the address handed to add_watcher stays the same when the
      // record is moved into the vector or the vector grows.
      record.watch = std::make_unique<QelWatcherBase>(static_cast<Qel::ITextEditorWatcher*>(this));
      record.editor->add_watcher(record.watch.get(), record.editor.get());
      total += record.length;
      m_parts.push_back(std::move(record));
    }
  }
  // Sent once the records are complete, so a watcher that asks for the length in its handler gets
  // the new total.
  notify(Qel::TextEditorSplicedEvent(0, old_total, total));
}

void QxGuiCompositeBinaryDocument::Editor::on_spliced(Qel::TextEditor* source, Qel::TextRange removed,
                                                      uint64_t inserted_length) {
  // Starts are computed afresh for all records, because a change of one part's length moves each
  // part behind it.
  uint64_t start = 0;
  for (SPart& record : m_parts) {
    record.start = start;
    // The removed length is capped at the recorded length so that the unsigned result cannot wrap.
    // A part of 100 with 10 removed and 4 inserted becomes 94; a part of 10 with 25 reported
    // removed and 3 inserted becomes 3.
    if (static_cast<Qel::TextEditor*>(record.editor.get()) == source)
      record.length = record.length + inserted_length - std::min(removed.length, record.length);
    start += record.length;
  }
  // Passed on after the records are updated, so that get_length already includes the edit when
  // watchers are called.
  notify(Qel::TextEditorSplicedEvent(removed.start, removed.length, inserted_length));
}

// --- the document ----------------------------------------------------------------------------

QxGuiCompositeBinaryDocument::QxGuiCompositeBinaryDocument() : m_dynamic_fields(qx_new_dynamic_fields()) {
  // The side starts with an empty, locked collection, the same state refresh_dynamic_fields
  // produces for a file type without a script.
  m_dynamic_fields->set_read_only(true, true);
}

QxGuiCompositeBinaryDocument::~QxGuiCompositeBinaryDocument() {
  close_and_release();
  m_part_watchers.clear();
  // The editor is counted and may outlive this document in other hands. Its document pointer is a
  // plain one, so it must be cut before the document goes.
  if (m_editor) m_editor->detach();
  m_editor = QelSmartPtr<Editor>();
  m_parts.clear();
}

void QxGuiCompositeBinaryDocument::update(QxApp* context, uint32_t context_word) {
  QxGuiCompositeDocument::update(context, context_word);
  m_attached = true;
  // The old editor is kept until the new one is in place, then detached, so anyone still holding
  // it sees an empty text and not this document's parts.
  QelSmartPtr<Editor> previous = m_editor;
  m_editor = QelSmartPtr<Editor>(new Editor(this));
  if (previous) previous->detach();
  m_editor->rebuild();
}

// Asks the part's proxy editor directly, not the composite editor's records, so offsets can be
// computed before update has made an editor.
uint64_t QxGuiCompositeBinaryDocument::part_length(size_t n) const { return m_parts[n]->proxy()->get_length(); }

// Sums the lengths of the parts before n: with 100, 50 and 30 bytes, part 2 starts at 150.
uint64_t QxGuiCompositeBinaryDocument::part_start(size_t n) const {
  uint64_t start = 0;
  for (size_t i = 0; i < n; ++i) start += part_length(i);
  return start;
}

// Must run after each change of m_parts. The watches are owned here, and each carries the index of
// its part in owner_word, which would be stale once the list changes.
void QxGuiCompositeBinaryDocument::rebuild_part_watchers() {
  m_part_watchers.clear();
  for (size_t n = 0; n < m_parts.size(); ++n) {
    auto watch = std::make_unique<QelWatcherBase>(static_cast<IQxBinaryDocumentEvents*>(this));
    watch->owner_word = n;
    m_parts[n]->add_watcher(watch.get(), m_parts[n].get());
    m_part_watchers.push_back(std::move(watch));
  }
}

// Before the first update there is no editor; update then builds one from the parts present at
// that time.
void QxGuiCompositeBinaryDocument::rebuild_editor() {
  if (m_editor) m_editor->rebuild();
}

QelSavedError QxGuiCompositeBinaryDocument::load_and_compare(VqUserInterface* ui) {
  // Set before the loop, so it stays true even when a part fails to load, and parts put in later
  // by replace_parts are loaded at once.
  m_loaded = true;
  for (const Part& part : m_parts) {
    const QelSavedError loaded = part->load(ui);
    if (qel_is_error(loaded.code())) return loaded;
  }
  return QelSavedError();
}

QelSavedError QxGuiCompositeBinaryDocument::load_part(const SSourceDescription& description, QxBinaryDocument* current,
                                                      VqUserInterface* ui, Part& out) {
  // Cleared first, so the caller never keeps an older part after a failure.
  out = Part();
  QxApp* app = context();
  if (!app) return QelSavedError(QelError(QEL_ERR_BAD_STATE, u"the document is not attached to the application"));
  QelSmartPtr<QxBaseDocument> loaded;
  const QelSavedError result = app->open_source_document(description, current, QEL_STR(u"QxBinaryDocument"), ui, loaded);
  if (qel_is_error(result.code())) return result;
  // The application answers a base document, so the class is checked here; another class leaves
  // out null and becomes an error.
  out = dynamic_cast<QxBinaryDocument*>(loaded.get());
  if (!out) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, u"the source's document is no binary document"));
  return result;
}

QelSavedError QxGuiCompositeBinaryDocument::reload_sources(bool check, VqUserInterface* ui) {
  // Keeps this document alive to the end of the method, even if a handler of the events drops the
  // last outside reference.
  QelSmartPtr<QxGuiCompositeBinaryDocument> held(this);
  notify(QxBvDocumentReloadEvent(QxDocumentEvent::reload_begins, 0));
  // The loop works on a copy, so m_parts and the offsets stay consistent until replace_parts
  // exchanges the whole list.
  std::vector<Part> parts = m_parts;
  bool replaced = false;
  QelSavedError result;
  for (Part& part : parts) {
    if (check) {
      // Starts as true, so a part whose check succeeds without setting the flag is reloaded rather
      // than skipped.
      bool changed = true;
      const QelSavedError asked = part->sources_cache().has_changed_on_disk(true, changed, false, ui);
      if (qel_is_error(asked.code())) {
        result = asked;
        break;
      }
      if (!changed) continue;
    }
    Part reloaded;
    const QelSavedError loaded = load_part(part->source_description(), part.get(), ui, reloaded);
    // Stops the loop but does not undo it. If the second of three parts fails, a replaced first
    // part is still put in place below, the third is not tried, and the error is answered.
    if (qel_is_error(loaded.code())) {
      result = loaded;
      break;
    }
    // A part reloaded in place comes back as the same document, and then the list needs no
    // exchange.
    if (reloaded != part) {
      part = reloaded;
      replaced = true;
    }
  }
  if (replaced) replace_parts(std::move(parts), ui);
  // Sent after a failure too, so watchers that reacted to the beginning of the reload get its end.
  notify(QxBvDocumentReloadEvent(QxDocumentEvent::reloaded, 0));
  return result;
}

QelSavedError QxGuiCompositeBinaryDocument::open_source(const SSourceDescription& description,
                                                        SSourceCachedInformation*, VqUserInterface* ui) {
  const bool has_url = description.url.get() != nullptr;
  // Without parts the description is just recorded, with no event, since the bytes do not change.
  if (m_parts.empty() && !has_url) {
    source_description() = description;
    return QelSavedError();
  }
  if (m_parts.size() == 1 && m_parts.front()->source_description_equals(description)) return QelSavedError();
  if (!has_url) {
    // Stored before the parts go, because get_source_description falls back to the document's own
    // description once the list is empty.
    source_description() = description;
    replace_parts({}, ui);
    return QelSavedError();
  }
  // The new part is loaded in full before the list is touched, so a failure leaves the side as it
  // was.
  Part part;
  const QelSavedError loaded = load_part(description, nullptr, ui, part);
  if (qel_is_error(loaded.code())) return loaded;
  replace_parts({part}, ui);
  return loaded;
}

// The order matters: watchers hear of the change while the old parts are still there, the old
// watches go before their parts, and the closing event comes when parts, watches and editor agree
// again.
void QxGuiCompositeBinaryDocument::replace_parts(std::vector<Part> parts, VqUserInterface* ui) {
  notify(QxBvDocumentSnapshotsEvent(0));
  m_part_watchers.clear();
  m_parts = std::move(parts);
  rebuild_part_watchers();
  // Comes before the editor is rebuilt, so that it records the lengths of loaded parts. The load
  // results are not passed on to the caller.
  if (m_loaded)
    for (const Part& part : m_parts) (void)part->load(ui);
  rebuild_editor();
  notify(QxBvDocumentUnrelatedDataEvent(0));
}

// The reference points into the part or into this document, so it should not be kept across a
// change of the parts.
const SSourceDescription& QxGuiCompositeBinaryDocument::get_source_description() const {
  if (m_parts.size() > 1) several_sources();
  if (m_parts.size() == 1) return m_parts.front()->source_description();
  return const_cast<QxGuiCompositeBinaryDocument*>(this)->source_description();
}

SSourceCachedInformation* QxGuiCompositeBinaryDocument::get_cached_information() {
  return m_parts.empty() ? &cached_information() : &m_parts.front()->sources_cache();
}

QelSavedError QxGuiCompositeBinaryDocument::set_source_description(const SSourceDescription& description,
                                                                   VqUserInterface* ui) {
  return m_parts.empty() ? QelSavedError() : m_parts.front()->set_source_description(description, ui);
}

void QxGuiCompositeBinaryDocument::swap_contents(QxGuiCompositeDocument& other_document) {
  auto* other = dynamic_cast<QxGuiCompositeBinaryDocument*>(&other_document);
  // Refused before any event is sent or anything is exchanged, so both documents stay as they
  // were.
  if (!other) throw QelError(QEL_ERR_TYPE, u"swapping the contents of documents of different classes");
  if (other == this) return;
  notify(QxBvDocumentSnapshotsEvent(0));
  other->notify(QxBvDocumentSnapshotsEvent(0));
  // Both sets of watches go before the exchange, because each watch reports to the document that
  // made it. The dynamic fields, the file type and the segmentation are not exchanged.
  m_part_watchers.clear();
  other->m_part_watchers.clear();
  std::swap(m_parts, other->m_parts);
  std::swap(m_loaded, other->m_loaded);
  std::swap(linked_object_reference(), other->linked_object_reference());
  rebuild_part_watchers();
  other->rebuild_part_watchers();
  // Both editors follow their new parts, loaded or not: an editor left
  // over the other side's parts would read them after they are gone.
  rebuild_editor();
  other->rebuild_editor();
  notify(QxBvDocumentUnrelatedDataEvent(0));
  other->notify(QxBvDocumentUnrelatedDataEvent(0));
}

QelSavedError QxGuiCompositeBinaryDocument::open_content(void*) { return not_implemented(); }

QelScriptableObject* QxGuiCompositeBinaryDocument::create_content_scripter() {
  QxApp* app = context();
  QelInterpreterInstance* instance = app ? app->get_script_interpreter() : nullptr;
  return instance ? make_content_scripter(*instance) : nullptr;
}

// The caller must take a reference or have the object adopted, since nothing holds it on return.
// Without an object under the global name it keeps the prototype it was built with.
QxGuiCompositeBinaryDocument::ContentScripter* QxGuiCompositeBinaryDocument::new_content_scripter(
    QelInterpreterInstance& instance) {
  auto* content = new ContentScripter(this);
  QelVariant prototype;
  instance.get_global(prototype, QEL_STR(u"BinaryDocument.Content"), true);
  if (prototype.object()) content->set_prototype_field(prototype.object());
  return content;
}

QxGuiCompositeBinaryDocument::ContentScripter* QxGuiCompositeBinaryDocument::make_content_scripter(
    QelInterpreterInstance& instance) {
  ContentScripter* content = new_content_scripter(instance);
  instance.stack().runtime()->adopt_object(content);
  return content;
}

// --- the dynamic fields ----------------------------------------------------------------------

QelSavedError QxGuiCompositeBinaryDocument::refresh_dynamic_fields(QxBvBinaryFileTypeOptions* file_type) {
  // Stored before the script runs, so the side has the new file type even when the run fails and
  // the old fields stay.
  m_file_type = file_type;
  if (!file_type || file_type->dynamic_fields_script.is_empty()) {
    QelSerializableSmartPtr<TDynamicFields> empty = qx_new_dynamic_fields();
    empty->set_read_only(true, true);
    m_dynamic_fields = empty;
    return QelSavedError();
  }
  // The script gets a copy that starts with the present values, so it can build on them, and a
  // failed run leaves m_dynamic_fields untouched.
  QelSerializableSmartPtr<TDynamicFields> fields = qx_new_dynamic_fields();
  fields->assign(*m_dynamic_fields);
  fields->set_read_only(false, true);
  QxApp* app = context();
  QelSavedError outcome;
  QelInterpreterInstance* instance = app ? app->get_script_interpreter() : nullptr;
  if (!instance) {
    QelError::clear_thread_description();
    outcome = QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no script interpreter on this thread")));
  } else {
    // The content object is adopted only when it is passed: building the
    // function may run a collection, which would sweep an adopted object
    // that nothing roots yet. Until then this reference holds it.
    ContentScripter* content = new_content_scripter(*instance);
    const QelTextEnumerator::Ptr held(content);
    // The order must match the parameter names given with the script: content first,
    // dynamic_fields second.
    std::vector<QxScriptArgument> arguments(2);
    arguments[0].object = content;
    arguments[1].object = fields.get();
    outcome = QelSavedError(qx_call_filter_script(app, QEL_STR(u"content, dynamic_fields"),
                                                  file_type->dynamic_fields_script, arguments, nullptr, nullptr));
  }
  if (qel_is_error(outcome.code())) {
    // Without a context there is nobody to report to, and the error is just returned.
    if (app) app->report_error(outcome, wxThread::IsMain(), QEL_STR(u"Binary file type scripting"));
    return outcome;
  }
  // Locked again before it becomes the side's collection, as it was writable for the script.
  fields->set_read_only(true, true);
  m_dynamic_fields = fields;
  return QelSavedError();
}

QxBvBinaryFileTypeOptions* QxGuiCompositeBinaryDocument::find_file_type() {
  SQxBivaneSharedDocumentsOptions* shared = shared_options();
  // The options in force for this document win; the application's are looked up only when there
  // are none.
  if (!shared && context()) {
    if (SQxBivaneAllDocumentsOptions* all = context()->get_all_documents_options()) shared = &all->shared;
  }
  // The file type is found by the identifier resolved for the source, which for a side without
  // parts comes from the document's own record.
  SSourceCachedInformation* record = get_cached_information();
  if (!shared || !shared->file_types || !record) return nullptr;
  QxConfig::ObjectRef found = shared->file_types->find_member_by_guid(record->resolved_file_type_id);
  auto* type = dynamic_cast<SQxBivaneFileTypesOptions*>(found.get());
  if (!type || type->document_type_id.compare(qx_binary_document_type().key(), 0) != 0) return nullptr;
  // The pointer is borrowed from the options. Specific options of another class give null, which
  // refresh_dynamic_fields treats like a type without a script.
  return dynamic_cast<QxBvBinaryFileTypeOptions*>(type->specific_options());
}

QelSavedError QxGuiCompositeBinaryDocument::refresh_dynamic_fields() { return refresh_dynamic_fields(find_file_type()); }

// --- the document's operations ---------------------------------------------------------------

QxBivaneDocumentType* QxGuiCompositeBinaryDocument::get_document_type() const {
  return &qx_binary_document_type();
}

QxBivaneDocumentType* QxGuiCompositeBinaryDocument::choose_document_type(const QxBivaneDocumentSActivity&,
                                                                         VqUserInterface*,
                                                                         SSourceCachedInformation*) {
  return &qx_binary_document_type();
}

void QxGuiCompositeBinaryDocument::set_modified_flags(bool modified, int32_t output_state) {
  for (const Part& part : m_parts) part->set_modified_flags(modified, output_state);
}

void QxGuiCompositeBinaryDocument::mark_saved() {
  for (const Part& part : m_parts) part->mark_saved();
}

// False for a side without parts.
bool QxGuiCompositeBinaryDocument::is_modified() const {
  return std::any_of(m_parts.begin(), m_parts.end(), [](const Part& part) { return part->is_modified(); });
}

QelSavedError QxGuiCompositeBinaryDocument::query_close(SVqUserSettings* settings, VqUserInterface* ui,
                                                        bool query_only) {
  for (const Part& part : m_parts) {
    const QelSavedError asked = part->query_close(settings, ui, query_only);
    // Compares with QEL_OK instead of using qel_is_error, so a code that is no error, such as a
    // refusal, also stops the loop.
    if (asked.code() != QEL_OK) return asked;
  }
  return QelSavedError();
}

void QxGuiCompositeBinaryDocument::close_source_streams() {
  for (const Part& part : m_parts) part->close_source_streams();
}

bool QxGuiCompositeBinaryDocument::collect_source_error(QelSavedError& error, const QxErrorPredicate& predicate) {
  bool all = true;
  // The call stands before the && on purpose: each part is asked even after one has answered
  // false. Without parts the result is true.
  for (const Part& part : m_parts) all = part->collect_source_error(error, predicate) && all;
  return all;
}

QelSavedError QxGuiCompositeBinaryDocument::serialize_output(QelByteStream*, int32_t, SSourceDescription*,
                                                             VqUserInterface*, QxBivaneDocumentExportOptions*,
                                                             SVqUserSettings*, bool) {
  return not_implemented();
}

QelSavedError QxGuiCompositeBinaryDocument::get_output_list(int32_t, int32_t, QxOutputList&,
                                                            QxBivaneDocumentExportOptions*) {
  return not_implemented();
}

QelSavedError QxGuiCompositeBinaryDocument::save_output(int32_t, int32_t, int32_t, SVqUserSettings*, VqUserInterface*,
                                                        int32_t&, QxBivaneDocumentExportOptions*, bool& handled) {
  // Set even though the call fails, so the caller does not read an unset flag.
  handled = false;
  return not_implemented();
}

QelSavedError QxGuiCompositeBinaryDocument::prepare_export(int32_t, int32_t, SVqUserSettings*, VqUserInterface*,
                                                           QxBivaneDocumentExportOptions*,
                                                           QelSmartPtr<QxBvDocument>&) {
  return not_implemented();
}

void QxGuiCompositeBinaryDocument::get_default_name(QelDescStr& out, bool, int32_t) { out = QelDescStr(); }

// --- bookmarks -------------------------------------------------------------------------------

int64_t QxGuiCompositeBinaryDocument::part_at(int64_t position) const {
  if (m_parts.empty() || position < 0) return -1;
  // With parts of 100 and 50 bytes, offset 99 is in part 0, offsets 100 and 149 in part 1, 150 is
  // the end and still counts to part 1, and 151 gives -1. An empty part is passed over unless it
  // is the last one and the offset is the end.
  uint64_t start = 0;
  for (size_t n = 0; n < m_parts.size(); ++n) {
    const uint64_t length = part_length(n);
    if (static_cast<uint64_t>(position) < start + length) return static_cast<int64_t>(n);
    start += length;
  }
  return static_cast<uint64_t>(position) == start ? static_cast<int64_t>(m_parts.size() - 1) : -1;
}

// The part stores its own offsets: with parts of 100 and 50 bytes, 120 becomes 20 in part 1. An
// offset outside the sequence is ignored.
void QxGuiCompositeBinaryDocument::add_bookmark(int64_t position) {
  const int64_t n = part_at(position);
  if (n >= 0) m_parts[n]->add_bookmark(position - static_cast<int64_t>(part_start(n)));
}

void QxGuiCompositeBinaryDocument::remove_bookmark(int64_t position) {
  const int64_t n = part_at(position);
  if (n >= 0) m_parts[n]->remove_bookmark(position - static_cast<int64_t>(part_start(n)));
}

int64_t QxGuiCompositeBinaryDocument::find_bookmark(int32_t direction, int64_t position) {
  const int64_t first = part_at(position);
  if (first < 0) return kNone;
  // A direction of 0 searches forward.
  const int64_t step = direction >= 0 ? 1 : -1;
  for (int64_t n = first; n >= 0 && n < static_cast<int64_t>(m_parts.size()); n += step) {
    const int64_t start = static_cast<int64_t>(part_start(n));
    int64_t local = position - start;
    // Parts after the first one searched are entered from their near edge: at 0 going forward, one
    // past the end offset going backward. From 120 backward over 100 and 50 bytes, part 1 is asked
    // at 20, then part 0 at 101.
    if (n != first) local = step > 0 ? 0 : static_cast<int64_t>(part_length(n)) + 1;
    const int64_t found = m_parts[n]->find_bookmark(direction, local);
    if (found != kNone) return found + start;
  }
  return kNone;
}

void QxGuiCompositeBinaryDocument::list_bookmarks(const SQxBookmarkRange& range, std::vector<int64_t>& out) {
  int64_t start = 0;
  for (size_t n = 0; n < m_parts.size(); ++n) {
    const int64_t length = static_cast<int64_t>(part_length(n));
    // The last part also holds the offset of the total length.
    const int64_t last = start + length - (n + 1 == m_parts.size() ? 0 : 1);
    // The range is cut to the part, both ends included. For 90 to 120 over 100 and 50 bytes, part
    // 0 is asked for 90 to 99 and part 1 for its local 0 to 20.
    const int64_t from = std::max(range.first, start);
    const int64_t to = std::min(range.last, last);
    // Skips parts outside the range, and also an empty part before the last, whose last offset
    // lies one below its start.
    if (from <= to) {
      std::vector<int64_t> local;
      m_parts[n]->list_bookmarks({from - start, to - start}, local);
      for (const int64_t b : local) out.push_back(b + start);
    }
    start += length;
  }
}

void QxGuiCompositeBinaryDocument::clear_bookmarks() {
  for (const Part& part : m_parts) part->clear_bookmarks();
}

void QxGuiCompositeBinaryDocument::on_presentation_data(QelWatchable* document, int64_t start, int64_t end) {
  for (size_t n = 0; n < m_parts.size(); ++n) {
    // The sender is found by identity, not by the watch's index; an event from a document that is
    // no part is dropped.
    if (static_cast<QelWatchable*>(m_parts[n].get()) != document) continue;
    const int64_t offset = static_cast<int64_t>(part_start(n));
    // A range of 10 to 20 from a part that starts at 100 goes out as 110 to 120.
    notify(QxBinaryPresentationDataEvent(start + offset, end + offset));
    return;
  }
}
