#pragma once
// The options that identify a document (kind, type, four source
// descriptions, the parent-document link), the snapshot of its sources, the
// activity a document is made for, and the full options that add the
// all-documents options record. QxBivaneDocument names them SOptions,
// SActivity and SFullDocOptions.
//
// Slots: 0 left, 1 right, 2 ancestor, 3 result.
#include <cstdint>

#include "documents/doc_kind.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "options/records/options_source_description.h"

class QxApp;
class QxBivaneDocument;
class QxBivaneDocumentType;
class QxClientConfiguration;
class SQxBivaneAllDocumentsOptions;
struct SDocumentSourcesInfo;
class SSourcesCachePointersProxy;
class SSourcesCachePointersProxyConst;
class VqUserInterface;

inline constexpr int32_t QX_SOURCE_SLOTS = 4;

// What a document is made for: a mode ("view", "merge", "export",
// "import", "unknown"), an output format (9 none) and the sub-document flag.
struct QxBivaneDocumentSActivity {
  static constexpr int32_t kView = 0;
  static constexpr int32_t kMerge = 1;
  static constexpr int32_t kExport = 2;
  static constexpr int32_t kImport = 3;
  static constexpr int32_t kUnknown = 4;
  static constexpr int32_t kNoFormat = 9;

  int32_t mode = kUnknown;
  int32_t format = kNoFormat;
  int32_t as_sub_document = 1;
  // Set on the copy the lookup by content hands each type: the type is
  // being chosen from the sources rather than named. Not part of the text
  // form nor of the comparison.
  bool automatic = false;

  // The name of a mode index ("unknown" outside 0 to 4) and of a format
  // index ("result" ... "html"; "unknown" for 6 and more).
  static QelDescStr mode_name(int32_t mode);
  static QelDescStr format_name(int32_t format);
  // Exact comparison; a name that is no mode gives 4.
  static int32_t mode_index(const QelDescStr& name);
  // Exact comparison; found is false and the index 9 for no format name.
  static int32_t format_index(const QelDescStr& name, bool* found = nullptr);

  // The text form: "$0:$1$2" for "export" and "import" (the mode's name,
  // the format's name), "$0$2" for the other modes, $2 being
  // ";as-sub-doc:yes" when the sub-document flag is set.
  QelDescStr to_string() const;
  // Reads the text form: one to four parts split at ";" and ":"; the first
  // part is the mode (another word: "unknown"), export and import need a
  // format name second, more than two parts end in "as-sub-doc" and its
  // value ("yes" sets the flag, anything else clears it). False, and the
  // activity unchanged, for a text that is not an activity.
  bool parse(const QelDescStr& text);
  // parse, with the refusal the script interface shows: 0, or
  // QEL_ERR_INVALID_PARAMETER "invalid activity string '$0'" (the text).
  QelSavedError parse_or_refuse(const QelDescStr& text);

  bool operator==(const QxBivaneDocumentSActivity& other) const noexcept {
    return mode == other.mode && format == other.format && as_sub_document == other.as_sub_document;
  }
};

class QxBivaneDocumentSOptions {
 public:
  explicit QxBivaneDocumentSOptions(int32_t kind = 0);
  QxBivaneDocumentSOptions(const QxBivaneDocumentSOptions& other);
  QxBivaneDocumentSOptions& operator=(const QxBivaneDocumentSOptions& other);
  virtual ~QxBivaneDocumentSOptions();

  SSourceDescription& source(int32_t slot) const;
  // The title when it is not empty, when titles are asked for, for a slot
  // above 3 or without URL; otherwise the URL's display text.
  QelDescStr get_source_display_text(int32_t slot, bool title) const;
  // The last "/" component of the display text cut before the first ";";
  // when empty, the last component with its separator; then the whole text.
  QelDescStr get_source_short_name(int32_t slot, bool title) const;

  // The name of the document the options make: the output's title (not
  // for the read-only kinds), then the sources title and the sources'
  // names, else "untitled document", "untitled comparison" or "untitled
  // merge" (documents/doc_default_names.cpp).
  void get_default_name(QelDescStr& out, bool long_form) const;
  // The titles (else URLs) of the left, ancestor and right sources that
  // have a URL naming no in-memory text: one as it is (its short name in
  // the short form); several joined with " # " (long form) or, short, cut
  // to the path components where they differ and followed by " - " and
  // the first one's file name when they end alike.
  void get_sources_title(QelDescStr& out, bool long_form, int32_t reserved = -1) const;

  bool operator==(const QxBivaneDocumentSOptions& other) const;
  // Exchanges two slots' descriptions (nothing changes for i == j).
  virtual void swap_sources(int32_t i, int32_t j);
  // Kind, type and each source's configuration (not its URL).
  void assign_sources_configuration(const QxBivaneDocumentSOptions& other);
  bool is_three_way() const noexcept { return QxDocumentKind::is_three_way(kind); }
  void set_all_encodings(bool loading, const SEncodingProperties& encoding);
  // The loading (flag set) or saving encoding of one slot, of all four for
  // 5; false, nothing changed, for another slot.
  [[nodiscard]] bool set_slot_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding);
  void apply_source_settings(const SDocumentSourcesInfo& snapshot);
  // The snapshot of the sources: output flags, whether slots 0 to 2 can be
  // written (a URL with the write capability, and with cached information
  // no converted content), slot 3 writable, the output description and
  // the parent.
  SDocumentSourcesInfo make_sources_snapshot(const SSourcesCachePointersProxyConst& cache) const;
  // The current type when it is set and serves the activity, else the type
  // the registry finds for the cached sources (none: null).
  QxBivaneDocumentType* find_document_type(QxApp* application, VqUserInterface* ui,
                                           SSourcesCachePointersProxy& cache,
                                           const SQxBivaneAllDocumentsOptions* options,
                                           const QxBivaneDocumentSActivity& activity) const;

  // The parent document (null when none or when it died).
  QxBivaneDocument* parent_document() const;
  void set_parent_document(QxBivaneDocument* parent);
  const QelWatcherBase& parent_link() const noexcept { return m_parent; }

  // The key of the application's table of open documents: the number of
  // sources of the kind and the URLs of slots 0 to 2.
  uint32_t key_hash() const;
  bool key_equal(const QxBivaneDocumentSOptions& other) const;
  struct KeyHash {
    uint32_t operator()(const QxBivaneDocumentSOptions& o) const { return o.key_hash(); }
  };
  struct KeyEqual {
    bool operator()(const QxBivaneDocumentSOptions& a, const QxBivaneDocumentSOptions& b) const {
      return a.key_equal(b);
    }
  };

  int32_t kind;
  QxBivaneDocumentType* document_type = nullptr;

 private:
  QelSerializableSmartPtr<SSourceDescription> m_sources[QX_SOURCE_SLOTS];
  QelWatcherBase m_parent;
};

// The number of sources of a kind: 0 for 0; 1 for 1, 2, 7; 2 for 3, 5; 3 otherwise.
int32_t qx_kind_source_count(int32_t kind);

// Who hears of a sources record changed for a document before the document
// takes it (the output chosen in the save dialog): the part of the GUI that
// shows where the document writes. The document hands its watcher to the
// records it makes (QxBivaneDocument::get_sources_cache_info).
class IQxSourcesInfoWatcher {
 public:
  virtual void on_sources_info_changed(const SDocumentSourcesInfo& sources) = 0;

 protected:
  ~IQxSourcesInfoWatcher() = default;
};

// The sources snapshot of a document.
struct SDocumentSourcesInfo {
  SDocumentSourcesInfo();
  SDocumentSourcesInfo(const SDocumentSourcesInfo& other);
  SDocumentSourcesInfo& operator=(const SDocumentSourcesInfo& other);

  bool equals(const SDocumentSourcesInfo& other) const;
  // At least one output, and every output writable.
  bool outputs_valid() const;
  int32_t count_valid_outputs() const;
  QxBivaneDocument* parent_document() const;
  void set_parent_document(QxBivaneDocument* parent);
  // The slot is the one source the record changes; the others' changed
  // flags are cleared.
  void mark_only_changed(int32_t slot);
  // Tells the watcher, when the record has one.
  void notify_watcher() const;

  bool output_flags[QX_SOURCE_SLOTS] = {};
  bool writable[QX_SOURCE_SLOTS] = {true, true, true, true};
  QelSerializableSmartPtr<SSourceDescription> output_description;
  QelWatcherBase parent;
  // The sources the record changes against the document it came from (a
  // new record: none). Copied with the record, never compared.
  bool changed[QX_SOURCE_SLOTS] = {};
  // Not owned; copied with the record, never compared.
  IQxSourcesInfoWatcher* watcher = nullptr;

 private:
  bool output_writable(int32_t slot) const;
};

// The options of a new document: kind 2 or 1 without sources (2 for the
// type "texts"), else the kind of the stored or default number of sources.
// The client configuration makes sure it has an entry for the type; more
// than three sources throw QelError QEL_ERR_INCONSISTENT.
QxBivaneDocumentSOptions qx_build_document_options(QxClientConfiguration* configuration,
                                                   QxBivaneDocumentType* type, bool with_sources, bool editable,
                                                   bool three_way, int32_t stored_sources = 0);

// The full options: the document options and a reference to the
// all-documents options of the option set in force. A new holder holds a
// new default record; the record is shared, never copied, by the holder.
class QxBivaneDocumentSFullDocOptions {
 public:
  QxBivaneDocumentSFullDocOptions();
  QxBivaneDocumentSFullDocOptions(const QxBivaneDocumentSFullDocOptions&) = delete;
  QxBivaneDocumentSFullDocOptions& operator=(const QxBivaneDocumentSFullDocOptions&) = delete;
  ~QxBivaneDocumentSFullDocOptions();

  // The all-documents options (no reference taken for the caller).
  SQxBivaneAllDocumentsOptions* all_documents_options() const noexcept { return m_all.get(); }
  // Takes a reference on the record and releases the one held; null
  // keeps the record held.
  void set_all_documents_options(SQxBivaneAllDocumentsOptions* record);

  QxBivaneDocumentSOptions options;

 private:
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> m_all;
};
