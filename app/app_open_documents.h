#pragma once
// The application's tables of open documents: by document options (kind
// and sources: the key of QxBivaneDocumentSOptions, so that a second request
// for the same files finds the open document) and by identification (only
// identifications made of a URL alone). Both are guarded by one lock,
// taken without time-out and released on every path.
//
// The tables hold no reference: each entry watches its document, which
// leaves the tables when it is closed or destroyed and moves to its new
// options when they change. Document events arrive on the GUI thread.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "documents/doc_events.h"
#include "documents/doc_identification.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_options.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/text/qel_codecs.h"

class QxBivaneAppServices;
class QxBivaneDocument;
struct QxBivaneDocumentSActivity;

// The application's questions about documents and their options.
inline constexpr int32_t QX_QUESTION_REUSE_DOCUMENT = 1;
// QX_QUESTION_REPLACE_WITH_APP_SETTINGS (6) is the documents' (documents/doc_document.h).
inline constexpr int32_t QX_QUESTION_CHANGE_OPTIONS_SET = 7;
inline constexpr int32_t QX_QUESTION_SAVE_PROPERTY_PAGES = 46;
inline constexpr int32_t QX_QUESTION_MANY_DOCUMENTS_OPENED = 39;  // "$0 documents were opened"
inline constexpr int32_t QX_QUESTION_COMPARE_DROPPED = 44;        // two or three items dropped
inline constexpr int32_t QX_QUESTION_CLOSE_FOR_WORKSPACE = 47;    // before a workspace opens

// The activity of a document opened to be viewed and edited in a page
// (mode view, no export format, not a sub-document).
QxBivaneDocumentSActivity qx_no_export_activity();

// The language code of the update request for the locale's canonical name
// (such as "fr_FR"): the name when it is an installed interface language,
// else its first two characters when they are one, else "en".
QelDescStr qx_update_language_code(const QelDescStr& canonical, const QelDescStr& program_folder);

// The receiver of the identification changes (2056) of the open
// documents: it enters the document under its new identification.
class QxBivaneAppBaseDocumentEventReceiver final : public IQxBaseDocumentEvents {
 public:
  explicit QxBivaneAppBaseDocumentEventReceiver(QxBivaneAppServices* app) : m_app(app) {}
  void on_identification_changed(QxBvDocument* document) override;

 private:
  QxBivaneAppServices* m_app;
};

class QxOpenDocumentTable {
 public:
  // The documents' tables start with this many buckets.
  static constexpr size_t kBuckets = 11;

  explicit QxOpenDocumentTable(QxBivaneAppServices* app);
  ~QxOpenDocumentTable();
  QxOpenDocumentTable(const QxOpenDocumentTable&) = delete;
  QxOpenDocumentTable& operator=(const QxOpenDocumentTable&) = delete;

  // Watches the document and enters it under its options, then its
  // identification.
  void register_document(QxBivaneDocument* document);
  // Removes the document's entry under those options; QEL_ERR_INCONSISTENT
  // "document not referenced from application, not possible" when it is
  // not there.
  void unregister_document(const QxBivaneDocumentSOptions& options, QxBivaneDocument* document);
  // With a URL in the left, right or ancestor slot, the first living
  // document registered under equal options; otherwise null.
  QelSmartPtr<QxBivaneDocument> find(const QxBivaneDocumentSOptions& options);
  // Enters the document under its identification when that is a URL alone
  // (replacing the document entered there before); its older entries go.
  void register_identification(QxBivaneDocument* document);
  // The document entered under a URL alone, or null.
  QelSmartPtr<QxBivaneDocument> find_by_identification(const QxDocumentIdentification& identification);
  // Puts at the head of the list each open document of that option set.
  void list_documents_of_options_set(const QelGuid& identity, std::vector<QelSmartPtr<QxBivaneDocument>>& list);
  // The entries under options (living documents or not).
  uint32_t count();
  // Every entry removed (clean-up).
  void clear();

  // From the entries' watchers: the document leaves both tables (ended or
  // destroyed; nothing when it is not there), or moves to its current
  // options.
  void forget(QxBivaneDocument* document);
  void rekey(QxBivaneDocument* document);
  QxBivaneAppBaseDocumentEventReceiver& receiver() noexcept { return m_receiver; }

 private:
  class EntryWatcher;
  struct Entry {
    QxBivaneDocument* document = nullptr;
    std::unique_ptr<EntryWatcher> watcher;
  };
  using Entries = std::vector<Entry>;
  using OptionsTable = std::unordered_map<QxBivaneDocumentSOptions, Entries, QxBivaneDocumentSOptions::KeyHash,
                                          QxBivaneDocumentSOptions::KeyEqual>;
  using IdentificationTable = std::unordered_map<QxDocumentIdentification, std::unique_ptr<QelWatcher<QxBivaneDocument>>,
                                                 QxDocumentIdentification::Hash>;

  // Under the lock: the entry of the document taken out of the table.
  bool take_entry(QxBivaneDocument* document, Entry& out);
  void drop_identifications(QxBivaneDocument* document);
  // Watchers taken out while they may still be running go here and are
  // freed at the next operation.
  void retire(std::unique_ptr<EntryWatcher> watcher);
  void free_retired();

  QxBivaneAppServices* m_app;
  QelCriticalSection m_lock;
  OptionsTable m_open;
  IdentificationTable m_by_identification;
  std::vector<std::unique_ptr<EntryWatcher>> m_retired;
  QxBivaneAppBaseDocumentEventReceiver m_receiver;
};
