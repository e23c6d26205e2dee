// The open documents of the application and the services that open, find
// and re-key them; workspaces and sessions; the options carried to the open
// documents; the update request's values; the file-type lists; the MIME
// type of a file.
#include "app/app_open_documents.h"

#include <algorithm>
#include <atomic>

#include <wx/intl.h>

#include "app/app_application_services.h"
#include "app/app_cmdline_sources.h"
#include "app/app_common.h"
#include "app/app_services.h"
#include "app/app_settings.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_document_type.h"
#include "documents/doc_sources_cache.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_mime.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "options/workspaces/options_workspaces_and_sessions.h"
#include "platform/ansi_code_page.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

namespace {

// --- the application's questions -------------------------------------------------------------

const SVqQuestion kApplicationQuestions[] = {
    {QX_QUESTION_REUSE_DOCUMENT, nullptr,
     u"Another document viewing the same files is already opened.\nDo you want to reuse it?", 0, 0,
     &VqAnswerSets::kNoYes, false, SVqQuestion::kYesNo, 0},
    {QX_QUESTION_REPLACE_WITH_APP_SETTINGS, u"replace-with-app-settings",
     u"The reference copy of options set '$0' changed in the application since the session was last activated,\n "
     u"do you want to replace the session settings or keep them?\n$1",
     1, 2, &VqAnswerSets::kKeepReplace, false, SVqQuestion::kYesNo, 154609900},
    {QX_QUESTION_CHANGE_OPTIONS_SET, nullptr,
     u"The change of options set for current session to '$0' causes loss of modifications,\n do you want to replace "
     u"the session settings or keep them?\n$1",
     1, 2, &VqAnswerSets::kKeepReplace, false, SVqQuestion::kYesNo, 0},
    {QX_QUESTION_SAVE_PROPERTY_PAGES, nullptr, u"Do you want to save the changes you've made in the property pages?", 1,
     0, &VqAnswerSets::kCloseSaveCancel, false, SVqQuestion::kYesNo, 0},
    {QX_QUESTION_MANY_DOCUMENTS_OPENED, nullptr, u"$0 documents were opened. Do you want to continue?", 1, 1,
     &VqAnswerSets::kNoYes, true, SVqQuestion::kYesNo, 0},
    {QX_QUESTION_COMPARE_DROPPED, nullptr,
     u"You dropped 2 or 3 items.\nDo you want to launch a comparison for them?", 1, 0, &VqAnswerSets::kNoYes, true,
     SVqQuestion::kYesNo, 0},
    {QX_QUESTION_CLOSE_FOR_WORKSPACE, nullptr, u"Do you want to close the documents before opening the workspace?", 1,
     0, &VqAnswerSets::kNoYesCancel, false, SVqQuestion::kYesNo, 0},
};

// The row count comes from sizeof, so a question added to the array above is counted without any
// other change.
SVqQuestionTable g_application_questions{sizeof kApplicationQuestions / sizeof kApplicationQuestions[0],
                                         kApplicationQuestions, nullptr};

// The constructor adds the table while the program's static objects are initialised, so nothing
// has to call it. It must stay below g_application_questions: within one source file static
// objects are built in order of definition, and the table has to exist before it is handed over.
struct ApplicationQuestionsRegistrar {
  ApplicationQuestionsRegistrar() { vq_add_question_table(g_application_questions); }
} g_application_questions_registrar;

constexpr const char16_t* kDomain = kBivaneTextDomain;

// True as soon as one of the three source slots has a URL. find() asks this first, so options that
// name no file at all match no open document, even when their other values are equal.
bool has_source_url(const QxBivaneDocumentSOptions& options) {
  for (int32_t slot = 0; slot < 3; ++slot)
    if (options.source(slot).url) return true;
  return false;
}


// The sources a document shows: the left's display text, the right's after
// " - " when there is one.
QelDescStr document_title(const QxBivaneDocument& document) {
  // The title is built from the options the document holds now, so it follows a reopening on other
  // sources.
  const QxBivaneDocumentSOptions& options = document.get_full_options().options;
  QelDescStr title = options.get_source_display_text(0, false);
  // The left text "a.txt" and the right text "b.txt" give "a.txt - b.txt"; with no right source
  // the title is just "a.txt". A source in the third slot is not shown.
  if (options.source(1).url) title += QEL_STR(u" - ") + options.get_source_display_text(1, false);
  return title;
}

}  // namespace

// The activity for openings that only show a document: view mode, no output format, not a
// sub-document. Fields not set here keep what the type's own constructor gives them.
QxBivaneDocumentSActivity qx_no_export_activity() {
  QxBivaneDocumentSActivity activity;
  activity.mode = QxBivaneDocumentSActivity::kView;
  activity.format = QxBivaneDocumentSActivity::kNoFormat;
  activity.as_sub_document = 0;
  return activity;
}

// --- the entries' watchers ---------------------------------------------------------------------

class QxOpenDocumentTable::EntryWatcher final : public IQxMergeDocumentEvents {
 public:
  // Watching starts during construction, so the document already knows the address of m_record
  // before the entry reaches the table. The object must therefore stay where it was built, which
  // is why entries hold it through a unique_ptr.
  EntryWatcher(QxOpenDocumentTable* table, QxBivaneDocument* document) : m_table(table), m_record(this) {
    document->add_watcher(&m_record, static_cast<QelWatchable*>(document));
  }
  ~EntryWatcher() = default;
  // Cuts the link to the document without destroying the watcher. retire() needs the two apart,
  // because the watcher may be in the middle of one of its own callbacks.
  void detach() { m_record.detach(); }

  // A changed identification goes to the table's shared receiver, which comes back through the
  // application to register_identification(). That event leaves the entry under its options key.
  // Other events are passed to the base class.
  void on_watched_event(QelWatchable* watched, const QelWatcherEvent& event) override {
    if (qx_document_event(event) == QxDocumentEvent::identification_changed) {
      m_table->receiver().on_watched_event(watched, event);
      return;
    }
    IQxMergeDocumentEvents::on_watched_event(watched, event);
  }
  // The document ends: closed, or destroyed.
  void on_object_destroyed(QelWatchable* watched) override { forget(watched); }
  // A document may be closed first and destroyed later. The second call does no harm, since the
  // table's forget() accepts a document that has no entry left.
  void on_document_being_closed(QxBvDocument* document) override { forget(document); }
  // New options: the entry moves to them.
  void on_document_reopened(QxBvDocument* document, const QxBivaneDocumentReopenedEvent&) override {
    rekey(document);
  }
  void on_document_options_changed(QxBvDocument* document, const QxBivaneDocumentDocOptionsChangedEvent&) override {
    rekey(document);
  }

 private:
  // The document pointer is read from the record, and the watched object only serves as a null
  // test. A dynamic_cast of an object that is being destroyed could fail, because its derived part
  // may already be gone.
  void forget(QelWatchable* watched) {
    if (QxBivaneDocument* document = m_record.get(); document && watched) m_table->forget(document);
  }
  // Only a QxBivaneDocument can have an entry; for another kind of document the cast gives null
  // and nothing is moved.
  void rekey(QxBvDocument* document) {
    if (auto* bivane = dynamic_cast<QxBivaneDocument*>(document)) m_table->rekey(bivane);
  }

  // A plain pointer is enough: the table owns its watchers, either in an entry or in the retired
  // list, and destroys them at the latest in its own destructor.
  QxOpenDocumentTable* m_table;
  QelWatcher<QxBivaneDocument> m_record;
};

// Enters the document again under its new identification. The old one needs no separate removal,
// because register_identification() first drops whatever it had for this document.
void QxBivaneAppBaseDocumentEventReceiver::on_identification_changed(QxBvDocument* document) {
  if (auto* bivane = dynamic_cast<QxBivaneDocument*>(document); bivane && m_app)
    m_app->register_document_identification(bivane);
}

// --- the tables --------------------------------------------------------------------------------

QxOpenDocumentTable::QxOpenDocumentTable(QxBivaneAppServices* app)
    : m_app(app), m_open(kBuckets), m_by_identification(kBuckets), m_receiver(app) {}

// Clearing here destroys the watchers while the table they point to still exists.
QxOpenDocumentTable::~QxOpenDocumentTable() { clear(); }

// A watcher can be retired from inside its own callback, by way of forget(). Deleting it there
// would destroy an object whose method is still running, so it is detached, kept in m_retired and
// destroyed later by free_retired() or clear(). The caller holds m_lock.
void QxOpenDocumentTable::retire(std::unique_ptr<EntryWatcher> watcher) {
  if (!watcher) return;
  watcher->detach();
  m_retired.push_back(std::move(watcher));
}

// Destroys the watchers parked by retire(). The list is swapped out under the lock, but the local
// vector is declared outside the block, so the destructors run after the lock is released. Call it
// before taking m_lock, as the methods below do.
void QxOpenDocumentTable::free_retired() {
  std::vector<std::unique_ptr<EntryWatcher>> retired;
  {
    QelLocker locker(m_lock);
    locker.enter();
    retired.swap(m_retired);
  }
}

// Files the document under its present options and starts watching it. Several documents may share
// the same options, so each key holds a list. No earlier entry of the same document is looked for:
// call this once per document, or it will have two entries.
void QxOpenDocumentTable::register_document(QxBivaneDocument* document) {
  if (!document) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  free_retired();
  {
    // The lock covers only the insertion. The block ends before register_identification(), which
    // takes the same lock itself.
    QelLocker locker(m_lock);
    locker.enter();
    Entry entry;
    entry.document = document;
    // The document keeps the address of the record inside this watcher. As the watcher is on the
    // heap, that address stays valid when the entry moves to another bucket or its vector grows.
    entry.watcher = std::make_unique<EntryWatcher>(this, document);
    // The key is the options as they are now. When they change later, the entry is in the wrong
    // place until rekey() moves it.
    m_open[document->get_full_options().options].push_back(std::move(entry));
  }
  // The document's start: its identification is entered.
  register_identification(document);
}

// Moves the document's entry into out and removes it from the table; false when there is none. The
// search goes by pointer through every bucket, because the document's options may have changed
// already and would lead to a different key. The caller holds m_lock.
bool QxOpenDocumentTable::take_entry(QxBivaneDocument* document, Entry& out) {
  for (auto bucket = m_open.begin(); bucket != m_open.end(); ++bucket) {
    Entries& entries = bucket->second;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->document != document) continue;
      out = std::move(*it);
      entries.erase(it);
      // Empty buckets are removed, so a key found in m_open has at least one entry. This erase
      // also destroys the list that "entries" refers to, and the loops must end right here.
      if (entries.empty()) m_open.erase(bucket);
      return true;
    }
  }
  return false;
}

// Removes a document by the options it is filed under, which must be those of its last
// registration or rekey(). Unlike forget(), it treats a missing entry as an error.
void QxOpenDocumentTable::unregister_document(const QxBivaneDocumentSOptions& options, QxBivaneDocument* document) {
  free_retired();
  QelLocker locker(m_lock);
  locker.enter();
  const auto bucket = m_open.find(options);
  if (bucket != m_open.end()) {
    Entries& entries = bucket->second;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->document != document) continue;
      // The watcher is moved out before the entry is erased; otherwise the erase would destroy it
      // at once instead of leaving that to retire().
      std::unique_ptr<EntryWatcher> watcher = std::move(it->watcher);
      entries.erase(it);
      if (entries.empty()) m_open.erase(bucket);
      drop_identifications(document);
      retire(std::move(watcher));
      return;
    }
  }
  // Reached when the options have no bucket, or when the bucket lacks this document. A document
  // that its watcher has already removed through forget() counts as not referenced too.
  throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"document not referenced from application, not possible"));
}

// Returns the first usable document filed under equal options, or an empty pointer. The reference
// is taken while the lock is held, so the entry cannot leave the table between the search and the
// return.
QelSmartPtr<QxBivaneDocument> QxOpenDocumentTable::find(const QxBivaneDocumentSOptions& options) {
  if (!has_source_url(options)) return QelSmartPtr<QxBivaneDocument>();
  free_retired();
  QelLocker locker(m_lock);
  locker.enter();
  const auto bucket = m_open.find(options);
  if (bucket == m_open.end()) return QelSmartPtr<QxBivaneDocument>();
  // An entry whose document has a reference count of zero is passed over: nobody holds that
  // document and it may be on its way out, so a new reference must not be handed to a caller.
  for (const Entry& entry : bucket->second)
    if (entry.document && entry.document->get_reference_count() > 0)
      return QelSmartPtr<QxBivaneDocument>(entry.document);
  return QelSmartPtr<QxBivaneDocument>();
}

// Removes the document's records by pointer, as its former identification is no longer known here.
// Records whose document has gone, and which now give null, are swept out in the same pass. The
// caller holds m_lock.
void QxOpenDocumentTable::drop_identifications(QxBivaneDocument* document) {
  for (auto it = m_by_identification.begin(); it != m_by_identification.end();) {
    QxBivaneDocument* watched = it->second ? it->second->get() : nullptr;
    if (watched == document || !watched)
      it = m_by_identification.erase(it);
    else
      ++it;
  }
}

// Makes the document findable by its present identification. Only one that consists of a URL alone
// is entered. A document whose identification has become something else just loses its former
// record.
void QxOpenDocumentTable::register_identification(QxBivaneDocument* document) {
  if (!document) return;
  // Asked before the lock is taken, so the document's own code does not run under m_lock.
  const QxDocumentIdentification identification = document->get_identification();
  QelLocker locker(m_lock);
  locker.enter();
  drop_identifications(document);
  if (!identification.is_url_alone()) return;
  // The record watches the document, which allows a lookup to find null instead of a stale pointer
  // once the document is gone. It is on the heap because the document keeps its address.
  auto record = std::make_unique<QelWatcher<QxBivaneDocument>>();
  document->add_watcher(record.get(), static_cast<QelWatchable*>(document));
  // There is one record per identification. If two documents show the same URL, the one registered
  // last replaces the other and is the one that find_by_identification() returns.
  m_by_identification[identification] = std::move(record);
}

QelSmartPtr<QxBivaneDocument> QxOpenDocumentTable::find_by_identification(
    const QxDocumentIdentification& identification) {
  // The same condition as in register_identification(): an identification that could not have been
  // entered is not looked up.
  if (!identification.is_url_alone()) return QelSmartPtr<QxBivaneDocument>();
  QelLocker locker(m_lock);
  locker.enter();
  const auto found = m_by_identification.find(identification);
  QxBivaneDocument* document = found != m_by_identification.end() && found->second ? found->second->get() : nullptr;
  return QelSmartPtr<QxBivaneDocument>(document);
}

// Each match is inserted at the front, so documents come out in the reverse of the table's order,
// and anything already in the list ends up behind them. The smart pointers keep the documents
// alive after the lock is released.
void QxOpenDocumentTable::list_documents_of_options_set(const QelGuid& identity,
                                                        std::vector<QelSmartPtr<QxBivaneDocument>>& list) {
  QelLocker locker(m_lock);
  locker.enter();
  for (const auto& [options, entries] : m_open)
    for (const Entry& entry : entries)
      if (entry.document && entry.document->get_options_set_key() == identity)
        list.insert(list.begin(), QelSmartPtr<QxBivaneDocument>(entry.document));
}

// Counts documents, not keys: two documents opened with equal options share a bucket and count as
// two.
uint32_t QxOpenDocumentTable::count() {
  QelLocker locker(m_lock);
  locker.enter();
  uint32_t n = 0;
  for (const auto& bucket : m_open) n += static_cast<uint32_t>(bucket.second.size());
  return n;
}

// The three tables are exchanged for empty ones under the lock, and their contents are destroyed
// when the locals go out of scope. The table can be used again afterwards.
void QxOpenDocumentTable::clear() {
  OptionsTable open;
  IdentificationTable identifications;
  std::vector<std::unique_ptr<EntryWatcher>> retired;
  {
    QelLocker locker(m_lock);
    locker.enter();
    open.swap(m_open);
    identifications.swap(m_by_identification);
    retired.swap(m_retired);
  }
  // The watchers detach as they go, outside the lock.
}

// Called by a watcher when its document ends, so it needs no options and accepts a document
// without an entry. The identifications are dropped in either case, since a document can be
// registered by identification only.
void QxOpenDocumentTable::forget(QxBivaneDocument* document) {
  QelLocker locker(m_lock);
  locker.enter();
  Entry entry;
  if (take_entry(document, entry)) retire(std::move(entry.watcher));
  drop_identifications(document);
}

// Moves the entry to the document's new options. A document opened on A and B and reopened on A
// and C leaves the first key, and find() then returns it for A and C.
void QxOpenDocumentTable::rekey(QxBivaneDocument* document) {
  QelLocker locker(m_lock);
  locker.enter();
  Entry entry;
  // A document that left the table stays out.
  if (!take_entry(document, entry)) return;
  // The watcher travels inside the entry, so the document is not watched a second time.
  m_open[document->get_full_options().options].push_back(std::move(entry));
}

// --- the application's services ----------------------------------------------------------------

void QxBivaneAppServices::register_open_document(QxBivaneDocument* document) { m_open_documents.register_document(document); }

void QxBivaneAppServices::unregister_open_document(const QxBivaneDocumentSOptions& options, QxBivaneDocument* document) {
  m_open_documents.unregister_document(options, document);
}

QelSmartPtr<QxBivaneDocument> QxBivaneAppServices::find_open_document(const QxBivaneDocumentSOptions& options) {
  return m_open_documents.find(options);
}

// Used for sub-documents as well, and by the event receiver whenever an identification changes.
void QxBivaneAppServices::register_document_identification(QxBivaneDocument* document) {
  m_open_documents.register_identification(document);
}

QelSmartPtr<QxBivaneDocument> QxBivaneAppServices::find_document_by_identification(
    const QxDocumentIdentification& identification) {
  return m_open_documents.find_by_identification(identification);
}

void QxBivaneAppServices::list_documents_of_options_set(const QelGuid& identity,
                                                std::vector<QelSmartPtr<QxBivaneDocument>>& list) {
  m_open_documents.list_documents_of_options_set(identity, list);
}

// Offers an open document with equal options when reuse is set, and otherwise opens a new one.
// found says that a match existed, not that it was returned: it stays true when the user declines
// and a new document is opened.
QelSmartPtr<QxBivaneDocument> QxBivaneAppServices::find_or_open_document(
    const QxBivaneDocumentSOptions& options, const QxBivaneDocumentSActivity& activity, bool reuse, bool& found,
    VqUserInterface* ui, bool register_document, SQxBivaneAllDocumentsOptions* options_set,
    SSourceCachedInformation* sources_cache) {
  // Set first, so the caller reads a definite false when no search is made.
  found = false;
  if (reuse) {
    QelSmartPtr<QxBivaneDocument> open = find_open_document(options);
    found = open != nullptr;
    if (open) {
      // Starts as "no", the first answer of kNoYes; only 1, "yes", returns the open document.
      int32_t answer = 0;
      const QelError asked = m_user_settings.validate_yesno_question(ui, QX_QUESTION_REUSE_DOCUMENT, answer, nullptr,
                                                                     0, SVqUserSettings::kRememberOffer);
      // A question that ends in an error stops the whole call, and no new document is opened.
      if (qel_is_error(asked.code())) throw asked;
      if (answer == 1) return open;
    }
  }
  return document_type_from_sources(*this, options, activity, ui, register_document, options_set, sources_cache);
}

// The form for callers that manage references by hand. The returned pointer may be null; otherwise
// it carries one reference that the caller must release.
QxBivaneDocument* QxBivaneAppServices::find_or_open_document(const QxBivaneDocumentSOptions& options,
                                                     const QxBivaneDocumentSActivity& activity, bool reuse,
                                                     bool register_document, VqUserInterface* ui,
                                                     SQxBivaneAllDocumentsOptions* all_options,
                                                     SSourceCachedInformation* sources_cache) {
  bool found = false;
  QelSmartPtr<QxBivaneDocument> document =
      find_or_open_document(options, activity, reuse, found, ui, register_document, all_options, sources_cache);
  // The caller's reference.
  if (document) document->add_reference();
  return document.get();
}

// Fills the slot once. When it already holds a document the call succeeds at once and the other
// arguments are not looked at, even if the options differ from those of that document.
int32_t QxBivaneAppServices::get_or_load_document(QelSmartPtr<QxBivaneDocument>& slot,
                                               const QxBivaneDocumentSOptions& options, bool reuse,
                                               SQxBivaneAllDocumentsOptions* options_set,
                                               SSourceCachedInformation* sources_cache) {
  if (slot) return QEL_OK;
  // An exception from the opening becomes a status here. In that case the assignment has not
  // happened, so the slot stays empty and a later call tries again.
  const QelSavedError opened = qx_command_status([&] {
    bool found = false;
    slot = find_or_open_document(options, qx_no_export_activity(), reuse, found, m_user_interface.get(), true,
                                 options_set, sources_cache);
  });
  if (opened.code() != QEL_OK) report_error(opened, true, qel_translate(u"Could not open document", kDomain));
  return opened.code();
}

int32_t QxBivaneAppServices::open_conflict_document(IQxDCVFSUrl* url, QelSmartPtr<QxBivaneDocument>& out,
                                            VqUserInterface* ui, bool reuse) {
  QxBivaneDocumentSOptions options;
  // Fills the options from the conflict file. If this fails, the code is returned before any
  // document is opened and out is left as it was.
  const QelError detected = detect_conflict_ancestor(url, ui, options);
  if (qel_is_error(detected.code())) return detected.code();
  bool found = false;
  const QelSavedError opened = qx_command_status(
      [&] { out = find_or_open_document(options, qx_no_export_activity(), reuse, found, ui, true, nullptr, nullptr); });
  // The sections' memory files live as long as the new document.
  remove_conflict_sections_with((opened.code() != QEL_OK || found) ? nullptr : out.get(), options);
  return opened.code();
}

// Loads a saved document from its URL and registers it. Errors are raised, not returned, and the
// result is not null.
QelSmartPtr<QxBivaneDocument> QxBivaneAppServices::open_saved_document(IQxDCVFSUrl* url,
                                                               const QxBivaneDocumentSActivity& activity,
                                                               VqUserInterface* ui, int32_t format, bool reopen) {
  if (!url) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  VqUserInterface* used = ui ? ui : m_user_interface.get();
  // The work period lasts until the function returns, so it covers the registration as well as the
  // load.
  VqWorkPeriod work(used);
  QelSmartPtr<QxBivaneDocument> document;
  QxBivaneDocument::load_new_document(document, url, this, format, activity, reopen, used);
  if (!document) QelError::raise(QEL_ERR_INCONSISTENT);
  // Registration comes after the load, because the table files the document under the options that
  // it holds by then.
  register_open_document(document.get());
  return document;
}

// --- sub-documents -----------------------------------------------------------------------------

QelSmartPtr<QxBivaneDocument> QxBivaneAppServices::create_sub_document(const QxBivaneDocumentSOptions& options,
                                                               const QxBivaneDocumentSActivity& activity,
                                                               SQxBivaneAllDocumentsOptions* options_set,
                                                               VqUserInterface* ui, bool register_document) {
  // Builds a document without entering it among the open documents: only its identification can be
  // registered, so find_open_document() does not return it. The order is fixed: create, prepare
  // the sources, initialise, register.
  QxBivaneDocumentType* type = options.document_type;
  if (!type) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"sub-document without document type"));
  QelSmartPtr<QxBivaneDocument> document(type->create_document());
  if (!document) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"document type $0 makes no document"), type->key());
  // Without a set from the caller the application's own options apply; if those are missing too,
  // the call fails before any source is prepared.
  if (!options_set) options_set = get_all_documents_options(0);
  if (!options_set) QelError::raise(QEL_ERR_BAD_STATE);
  // A private copy, since the caller's options are const and the caches point into the structure
  // used here. It must outlive both the preparation and the initialisation.
  QxBivaneDocumentSOptions copy(options);
  SSourceCachedInformation caches[QX_SOURCE_SLOTS];
  // Ties each cache to the source in the same slot of the copy, so what is prepared for a slot
  // belongs to that slot's source.
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) caches[slot].description = &copy.source(slot);
  SSourcesCache::PointersProxy proxy(caches, QX_SOURCE_SLOTS);
  SQxPreparationContext context;
  context.type = type;
  context.as_sub_document = true;
  const QelSavedError prepared = prepare_sources(this, options_set->shared, proxy, ui, context);
  // rethrow() passes on the saved error itself, so the caller gets the original failure and not a
  // new one raised here.
  if (qel_is_error(prepared.code())) prepared.rethrow();
  const QelSavedError initialised = document->initialise(this, copy, caches, options_set, activity, 0, 0, ui);
  if (qel_is_error(initialised.code())) initialised.rethrow();
  // The identification is read only after initialise(), when the document has its sources.
  if (register_document) register_document_identification(document.get());
  return document;
}

// Looks for a document by its left URL before creating one. Here found is true exactly when an
// existing document is returned.
QelSmartPtr<QxBivaneDocument> QxBivaneAppServices::find_or_create_sub_document(const QxBivaneDocumentSOptions& options,
                                                                       const QxBivaneDocumentSActivity& activity,
                                                                       SQxBivaneAllDocumentsOptions* options_set,
                                                                       VqUserInterface* ui, bool register_document,
                                                                       bool look_up, bool& found) {
  found = false;
  if (look_up) {
    // Only a single-source kind is identified by its URL. For other kinds the identification keeps
    // no URL, as one file does not tell which comparison is meant.
    QxDocumentIdentification identification;
    if (QxDocumentKind::is_single_source(options.kind)) identification.url = options.source(QxSlot::kLeft).url;
    QelSmartPtr<QxBivaneDocument> open = find_document_by_identification(identification);
    if (open) {
      found = true;
      return open;
    }
  }
  return create_sub_document(options, activity, options_set, ui, register_document);
}

// Keeps the existing document when it has the wanted identification and the same document type,
// and only refreshes it. Otherwise a new one is created; the existing one is not closed here.
QelSmartPtr<QxBivaneDocument> QxBivaneAppServices::recreate_sub_document(QxBivaneDocument* existing,
                                                                 const QxBivaneDocumentSOptions& options,
                                                                 const QxBivaneDocumentSActivity& activity,
                                                                 SQxBivaneAllDocumentsOptions* options_set,
                                                                 VqUserInterface* ui, bool register_document) {
  if (existing) {
    QxDocumentIdentification wanted;
    if (QxDocumentKind::is_single_source(options.kind)) wanted.url = options.source(QxSlot::kLeft).url;
    if (existing->get_identification() == wanted && existing->get_document_type() == options.document_type) {
      (void)existing->refresh(nullptr);
      return QelSmartPtr<QxBivaneDocument>(existing);
    }
  }
  return create_sub_document(options, activity, options_set, ui, register_document);
}

// --- workspaces and sessions -------------------------------------------------------------------

void QxBivaneAppServices::open_session(const QelGuid& key, std::vector<QelSmartPtr<QxBivaneDocument>>& list) {
  QxWorkspacesAndSessions& store = get_workspaces_and_sessions();
  const auto session = store.find_session(key);
  // An unknown key is logged and the method returns normally. open_workspace() therefore goes on
  // to its next entry without reporting an error for this one.
  if (session == store.sessions().end()) {
    QelDescStr text;
    QelDescStr(qel_translate(u"Session with key '$0' was already recycled", kDomain))
        .parameterize_args(text, 1, key.to_string());
    m_user_interface->log_text(2, text.to_wx_string(), wxString(), wxDateTime::Now());
    return;
  }
  // The result of creating the URL is not tested here: should it stay null, open_saved_document()
  // raises the error.
  QxUrlPtr url;
  (void)create_url_from_string(url, store.session_template_path(*session), SQxUrlCreation());
  QxBivaneDocumentSActivity activity = qx_no_export_activity();
  // A session's template is reopened: the option set's options now, and
  // no save target in the sessions folder.
  QelSmartPtr<QxBivaneDocument> document =
      open_saved_document(url.get(), activity, m_user_interface.get(), QxOutputFormat::status_or_template, true);
  if (document) list.push_back(document);
}

// Opens the entries in their stored order and adds the documents to the list. Skipped entries
// leave no gap: if the second of three fails, the list gains two documents, so positions in it do
// not match those of the entries.
void QxBivaneAppServices::open_workspace(const QelDescStr& name, std::vector<QelSmartPtr<QxBivaneDocument>>& list) {
  QxWorkspacesAndSessions& store = get_workspaces_and_sessions();
  const auto workspace = store.find_workspace(name);
  // An unknown name changes nothing; in particular the current workspace stays what it was.
  if (workspace == store.workspaces().end()) return;
  store.set_current_workspace(name);
  // A copy: opening documents may record sessions into the store.
  const CQELList<SQxBivaneWorkspaceEntry> entries = workspace->entries;
  for (const SQxBivaneWorkspaceEntry& entry : entries) {
    // Each entry has its own status, so an exception ends only that entry. A session key is
    // considered first, then a saved file, and what remains is taken as a single source.
    const QelSavedError opened = qx_command_status([&] {
      if (entry.has_session()) {
        open_session(entry.session_key, list);
      } else if (entry.zph) {
        QelSmartPtr<QxBivaneDocument> document =
            open_saved_document(entry.zph.get(), qx_no_export_activity(), m_user_interface.get(),
                                QxOutputFormat::status_or_template);
        if (document) list.push_back(document);
      } else {
        // An entry that is neither a session nor a saved file describes one source. It becomes the
        // left source of an edit document.
        QxBivaneDocumentSOptions options(QxDocumentKind::kEdit);
        options.source(QxSlot::kLeft) = entry;
        options.document_type = QxBivaneDocumentType::find_by_key(entry.document_type_id);
        // An entry that names no options set passes null, which leaves the choice of options to
        // the opening function.
        SQxBivaneAllDocumentsOptions* options_set =
            entry.options_set.is_empty() ? nullptr : m_configuration->find_options_set(entry.options_set, false);
        QelSmartPtr<QxBivaneDocument> document = document_type_from_sources(
            *this, options, qx_no_export_activity(), m_user_interface.get(), true, options_set, nullptr);
        if (document) list.push_back(document);
      }
    });
    // A failing entry is skipped; the others open.
    if (opened.code() != QEL_OK) report_error(opened, false, qel_translate(u"Could not open document", kDomain));
  }
}

// --- options carried to the open documents -----------------------------------------------------

QelError QxBivaneAppServices::set_all_documents_options(QxBivaneDocument* document, SQxBivaneAllDocumentsOptions* options,
                                                VqUserInterface* ui, bool always_forced) {
  return set_all_documents_options(options, false, document, always_forced, ui);
}

// Carries an options set to the configuration and to the open documents that use it. All questions
// of this method come first, so an error or a refusal there leaves the configuration and the
// documents unchanged. When no document would lose anything, the replacement is not asked about.
QelError QxBivaneAppServices::set_all_documents_options(SQxBivaneAllDocumentsOptions* options, bool ask_first,
                                                QxBivaneDocument* from, bool always_forced, VqUserInterface* ui) {
  if (!options) return QelError(QEL_ERR_INVALID_PARAMETER);
  if (!ui) ui = m_user_interface.get();
  // These answers live for this call only; they are kept apart from m_user_settings, so a later
  // change asks again.
  SVqUserSettings answers;
  if (ask_first) {
    int32_t save = 0;
    const QelError asked = answers.validate_yesno_question(ui, QX_QUESTION_SAVE_PROPERTY_PAGES, save, nullptr, 0,
                                                           SVqUserSettings::kRememberNever);
    if (qel_is_error(asked.code())) return asked;
    // Close without saving: nothing changes.
    if (save == 0) return QelError(QEL_OK);
  }
  // The documents that would lose something, one line each.
  std::vector<QelSmartPtr<QxBivaneDocument>> documents;
  // The list holds references, so the documents stay alive while the questions are on screen.
  list_documents_of_options_set(options->unique_id, documents);
  QelDescStr lines;
  bool any_loss = false;
  for (const QelSmartPtr<QxBivaneDocument>& document : documents) {
    QelDescStr lost;
    // A document with nothing at risk gets no line and does not by itself cause a question.
    if (!document->describe_work_at_risk(options, lost)) continue;
    any_loss = true;
    // With the title "a.txt - b.txt" and the loss "X", the line reads "a.txt - b.txt (X)".
    const QelDescStr pieces[2] = {document_title(*document), lost};
    QelDescStr line;
    QEL_STR(u"$0 ($1)\n").parameterize(line, pieces, 2);
    lines += line;
  }
  // Despite its name, 1 means replace and 0 means keep, as in the order of kKeepReplace. It starts
  // at 1 because without any loss the new options simply apply.
  int32_t kept = 1;
  if (any_loss) {
    // Question 7 when the change comes from a document of another set (or
    // from no document), else 6.
    const bool same_set = from && from->get_options_set_key() == options->unique_id;
    // Both questions offer the same answers in the same order, so the code below need not know
    // which one was asked.
    const int32_t question = same_set ? QX_QUESTION_REPLACE_WITH_APP_SETTINGS : QX_QUESTION_CHANGE_OPTIONS_SET;
    QelDescStr message;
    QelDescStr(qel_translate(u"The following information will be lost:\n$0", kDomain))
        .parameterize_args(message, 1, lines);
    QelDescStr name = options->preferred_name;
    if (name.is_empty()) name = m_configuration->find_options_set_key_by_guid(options->unique_id);
    // The order matches the placeholders of both questions: $0 is the name of the set, $1 the list
    // of losses.
    const QelDescStr arguments[2] = {name, message};
    const QelError asked = answers.validate_yesno_question(ui, question, kept, arguments, 2,
                                                           SVqUserSettings::kRememberNever);
    if (qel_is_error(asked.code())) return asked;
  }
  // Stored under this question whichever of the two was asked, and also when none was, because
  // update_document_options() and the tests below look under this number.
  answers.set_remembered_answer(QX_QUESTION_REPLACE_WITH_APP_SETTINGS, kept);

  // The configuration keeps the set; the documents follow.
  QelDescStr key = m_configuration->find_options_set_key_by_guid(options->unique_id);
  // A set the configuration does not know by its identity is added as a copy; a known one is
  // overwritten under its key. This happens for "keep" as well, since that answer concerns the
  // documents only.
  if (key.is_empty())
    key = m_configuration->register_options_set_copy(*options);
  else
    m_configuration->set_options_set(key, options);
  // Read back by key so that the documents receive what the configuration now holds. The caller's
  // options serve only if that lookup fails.
  SQxBivaneAllDocumentsOptions* stored = m_configuration->find_options_set(key, false);
  if (!stored) stored = options;
  // The document that caused the change is not forced to take the options unless always_forced is
  // set; the others are.
  for (const QelSmartPtr<QxBivaneDocument>& document : documents) {
    // The answer just taken stands for question 6 there too.
    update_document_options(document.get(), ui, &answers);
    // Replace: the new options; Keep: the document keeps its own.
    if (answers.get_remembered_answer(QX_QUESTION_REPLACE_WITH_APP_SETTINGS) == 1)
      (void)document->apply_options(stored, always_forced || document.get() != from, 0, ui);
  }
  // A document of another set that asked for this one takes it too, unless
  // the answer keeps its settings.
  if (from && answers.get_remembered_answer(QX_QUESTION_REPLACE_WITH_APP_SETTINGS) == 1 &&
      std::none_of(documents.begin(), documents.end(),
                           [from](const QelSmartPtr<QxBivaneDocument>& d) { return d.get() == from; }))
    (void)from->apply_options(stored, always_forced, 0, ui);
  return QelError(QEL_OK);
}

// Brings one document into line with the configuration's copy of its set. It does nothing for a
// document without options or with a null identity, and asks only when the two copies differ.
void QxBivaneAppServices::update_document_options(QxBivaneDocument* document, VqUserInterface* ui,
                                                  SVqUserSettings* answers) {
  if (!document) return;
  if (!ui) ui = m_user_interface.get();
  SQxBivaneAllDocumentsOptions* own = document->get_all_documents_options();
  if (!own || qx_is_null_guid(own->unique_id)) return;
  SQxBivaneAllDocumentsOptions* set = m_configuration->get_options_set(own->unique_id);
  if (!set) {
    // A set the configuration lacks is added under its own identity, for
    // this run only; it is the document's, so nothing differs.
    const QelDescStr key = m_configuration->register_options_set_copy(*own);
    // Looked up first, so a set that could not be registered is not marked.
    if (m_configuration->find_options_set(key, false)) m_configuration->set_options_set_temporary(key, true);
    return;
  }
  // The same object, or equal contents: there is nothing to choose, and the user is not asked.
  if (set == own || own->compare(*set, 2)) return;
  SVqUserSettings local;
  // With the caller's answers, a choice already made for the whole set serves here too; without
  // them the question starts fresh.
  SVqUserSettings& used = answers ? *answers : local;
  int32_t take = 1;
  // The second argument is empty because no losses are listed here, unlike in
  // set_all_documents_options().
  const QelDescStr arguments[2] = {m_configuration->find_options_set_key_by_guid(own->unique_id), QelDescStr()};
  const QelError asked = used.validate_yesno_question(ui, QX_QUESTION_REPLACE_WITH_APP_SETTINGS, take, arguments, 2,
                                                      SVqUserSettings::kRememberNever);
  // Thrown, since this method has no result to carry the error; the document keeps its options.
  if (qel_is_error(asked.code())) throw asked;
  if (take == 1) {
    (void)document->apply_options(set, true, 0, ui);
    return;
  }
  // Kept: the document's options become a set of their own.
  const QelDescStr key = m_configuration->find_or_add_options_set(*own, true, document_title(*document));
  // The document is given the stored set, which ties it to that set and no longer to the one that
  // differs. This time the options are not forced, as they are its own.
  if (SQxBivaneAllDocumentsOptions* kept = m_configuration->find_options_set(key, false))
    (void)document->apply_options(kept, false, 0, ui);
}

// --- the update request ------------------------------------------------------------------------

QelDescStr qx_update_language_code(const QelDescStr& canonical, const QelDescStr& program_folder) {
  // Tries the full name, then its first two characters, then English. For "de_CH" without a
  // language of that name, "de" is tried; if that is missing too, the result is "en".
  if (!canonical.is_empty() && find_ui_language(canonical, program_folder) == QEL_OK) return canonical;
  // A name of two characters was already tried in full, so it goes straight to the fallback.
  if (canonical.length() > 2) {
    QelDescStr two;
    if (!two.append_units(canonical, 0, 2)) throw std::bad_alloc();
    if (find_ui_language(two, program_folder) == QEL_OK) return two;
  }
  return QEL_STR(u"en");
}

QelDescStr QxBivaneAppServices::build_update_request(bool in_future) {
  // The locale is set up on demand, so that the request names the language in use. When setting it
  // up has been deferred, it is left alone.
  if (!m_locale && !m_locale_deferred) set_ui_language(m_configuration->app_options().ui_language);
  const wxLocale* locale = ui_locale();
  // ui_locale() may still give null; the name is then empty and the request is made for "en".
  const QelDescStr canonical = locale ? QelDescStr(locale->GetCanonicalName()) : QelDescStr();
  // The settings keep no installation identifier: the request carries none.
  return build_soft_updates_url(QEL_STR(u"MERGE"), 2, 5, 205, QelDescStr(), qx_no_date(),
                                qx_update_language_code(canonical, QelDescStr()), in_future);
}

namespace {
// Atomic, so that the hook can be replaced in one thread while another checks for updates. It
// starts as null, which means that no check is possible.
std::atomic<QxUpdateCheckHook> g_update_check_hook{nullptr};
}  // namespace

QxUpdateCheckHook QxBivaneAppServices::set_update_check_hook(QxUpdateCheckHook hook) noexcept {
  // Returns the previous hook in the same step, so a caller can put it back later.
  return g_update_check_hook.exchange(hook);
}

// Decides whether a check is due and leaves the check itself to the hook. A manual check skips
// both the period and the setting that turns automatic checks off. The date of the last check is
// not written here.
int32_t QxBivaneAppServices::check_for_updates_periodically(bool manual) {
  QxClientConfiguration* configuration = get_client_configuration(0);
  const SQxBivaneSoftwareUpdateCheck& update = configuration->app_options().software_update;
  // A negative period turns automatic checks off. Zero does not: the last date plus nothing is not
  // later than now, so a check is due every time.
  if (!manual && update.software_check_period < 0) return QEL_OK;
  const QelDateTime& last = update.last_software_check;
  // No check yet: the date of no date, a NaN.
  const bool never = last.is_nan();
  // With a last check at 100 and a period of 7, nothing is due at 106, because 107 is later; at
  // 107 it is no longer later and the check is due.
  const bool due = manual || never || !(last.plus(update.software_check_period).value > QelDateTime::now().value);
  if (!due) return QEL_OK;
  // A manual check always shows the dialog, since the user is waiting for an answer; an automatic
  // one follows the setting.
  const bool show_dialog = manual || update.prompt_software_check;
  // Loaded once, so the pointer tested below is the one that is called, even if another thread
  // changes the hook in between.
  QxUpdateCheckHook hook = g_update_check_hook.load();
  if (!hook) {
    // Clears any description left by an earlier error, which would otherwise go with this code.
    QelError::clear_thread_description();
    return QEL_ERR_NOT_SUPPORTED;
  }
  return hook(*this, show_dialog, build_update_request(false));
}

// --- file types ----------------------------------------------------------------------------------

void QxBivaneAppServices::list_file_types(QxFileTypeEntries& entries, bool include_options_sets,
                                  const QxBivaneDocumentType* filter, bool include_unlisted,
                                  const QelGuid* options_set_identity) {
  QxClientConfiguration* configuration = get_client_configuration(0);
  const QelDescStr no_name;
  // The application's own types are listed first, with an empty name and the null identity to tell
  // them from those of an options set. Entries already in the list are not removed.
  FileTypeNamer application(&entries, &no_name, qx_no_guid(), include_unlisted, filter);
  if (configuration->shared_documents_options().file_types)
    (void)configuration->shared_documents_options().file_types->visit(application);
  if (!include_options_sets) return;
  QxConfig::KeyList keys;
  configuration->list_options_set_keys(keys);
  for (const QelDescStr& key : keys) {
    SQxBivaneAllDocumentsOptions* set = configuration->find_options_set(key, false);
    // A listed key may still give no set, as the lookup can return null; it is passed over.
    if (!set) continue;
    // An identity narrows the options sets only; the application's types above are listed
    // regardless.
    if (options_set_identity && !(set->unique_id == *options_set_identity)) continue;
    // One namer per set, so that what it adds carries the key and identity of the set it came
    // from.
    FileTypeNamer namer(&entries, &key, set->unique_id, include_unlisted, filter);
    if (set->default_file_types) (void)set->default_file_types->visit(namer);
    // A set's shared list counts only when the set isolates its file types from the application's;
    // otherwise it is left out.
    if (set->isolation.file_types_options && set->shared.file_types) (void)set->shared.file_types->visit(namer);
  }
}

// --- MIME types ------------------------------------------------------------------------------------

int32_t QxBivaneAppServices::recognise_mime_type(const QelDescStr& path, QelDescStr& mime_type) {
  // Emptied at the start and again on failure, so the caller gets either a type with QEL_OK or an
  // empty string with an error code, and not a partial result.
  mime_type = QelDescStr();
  QelMime::SRecognitionContext context;
  context.encoding = platform::ansi_code_page();
  const int32_t code = qel_recognize_file(get_recognizer_list(), path, context, mime_type);
  if (code == QEL_OK) return QEL_OK;
  mime_type = QelDescStr();
  // No recogniser answered: the code's own text.
  if (code == QEL_ERR_MIME_TYPE) QelError::clear_thread_description();
  return code;
}
