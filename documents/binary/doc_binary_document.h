#pragma once
// QxBinaryDocument (wx class "QxBinaryDocument", creatable by name): one
// binary source, editable, reloadable, with bookmarks. Below 1,000,000
// bytes the whole file is read into a gap-buffer editor of raw bytes; from
// 1,000,000 bytes on the file stays open and a patching editor keeps the
// edits over its bytes, read in blocks of 16384. Views read and edit
// through the proxy editor, the same object across reloads, which passes
// everything to the editor in use and re-sends its every splice (85).
//
// Events to the document's watchers: 2004 at the start of every load, 2002
// and 2003 around a reload, 2106 for the byte of a bookmark added or
// removed. The proxy sends 85 after every splice and after every load
// (start 0, the old length replaced by the new one).
//
// A failed load (opening, reading, the buffer: 1024) still marks the
// document loaded: is_loaded_ok is false, get_load_error reports the code,
// no editor is current and the proxy reads as empty (its watchers told so
// when they knew bytes: 85 from 0, the old length, new length 0); loading
// again answers 0 at once, the failure staying in the load status. A large file that
// shrinks while it is open makes the proxy's read of the missing bytes
// throw (the patching editor's QelError QEL_ERR_INCONSISTENT "wrong block
// mapping in PatchingTextEditor") rather than give fewer bytes; one removed
// while open keeps its bytes until it is closed. Saving, exporting, importing and the
// other document commands fail with QEL_ERR_NOT_IMPLEMENTED.
#include <cstdint>
#include <vector>

#include "documents/binary/doc_binary_bookmarks.h"
#include "documents/binary/doc_binary_events.h"
#include "documents/doc_composite_document.h"
#include "documents/doc_sources_cache.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_stream_enumerators.h"
#include "foundation/text/qel_text_editor.h"
#include "options/filetypes/options_file_types.h"
#include "options/records/options_source_description.h"

class QxBinaryDocument : public QelWatchableForward<QxBaseDocument>,
                         public IQxBookmarkHandler,
                         public Qel::RefCounted<QxBinaryDocument> {
 public:
  static constexpr uint64_t kMaxInMemorySize = 1000000;
  static constexpr uint32_t kFileBlockSize = 16384;
  // A file read block after block is read this many blocks at a time
  // (QelIODescTextEnumerator's read-ahead): 64 KiB a call.
  static constexpr uint32_t kFileReadAheadBlocks = 4;
  static constexpr uint32_t kNoEditorBlockSize = 4096;

  // The editor views see. It holds a back pointer to its document (cleared
  // when the document goes) and nothing of its own.
  class ProxyEditor final : public QelWatchableForward<Qel::TextEditor>,
                            public QelTextEnumeratorCounted<QelTextEnumerator>,
                            public Qel::ITextEditorWatcher {
   public:
    explicit ProxyEditor(QxBinaryDocument* document) : m_document(document), m_watch(this) {}
    ~ProxyEditor() override;

    // TextEditor: every splice goes to the current editor; without one
    // QelError QEL_ERR_INCONSISTENT "Inconsistency found". insert, erase,
    // replace_all and clear go through splice.
    QelTextEnumerator* get_enumerator() override { return this; }
    const QelTextEnumerator* get_enumerator_const() const override { return this; }
    uint64_t splice(Qel::TextRange range, const QelDescStr& text) override;
    void insert(uint64_t position, const QelDescStr& text) override { splice({position, 0}, text); }
    void erase(Qel::TextRange range) override { splice(range, QelDescStr()); }
    void replace_all(const QelDescStr& text) override { splice({0, get_length()}, text); }
    void clear() override { replace_all(QelDescStr()); }

    // The text: the current editor's (nothing read, block 4096, length 0
    // without one); always raw bytes.
    void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
    uint32_t get_block_size() const override;
    uint64_t get_length() const override;
    uint32_t get_encoding() const override { return QelEncoding::raw_bytes; }

    // A frozen copy of the text: the current editor's (an empty text
    // without one).
    QelTextEnumerator::Ptr snapshot() override;

    // The current editor's splices, sent on as 85.
    void on_spliced(Qel::TextEditor* source, Qel::TextRange removed, uint64_t inserted_length) override;

    QxBinaryDocument* document() const { return m_document; }

   private:
    friend class QxBinaryDocument;
    // Watches the editor (none: watches nothing).
    void follow(Qel::TextEditor* editor);
    Qel::TextEditor* current() const;

    QxBinaryDocument* m_document;
    QelWatcherBase m_watch;
  };

  // No context, no source, nothing loaded; the proxy made.
  QxBinaryDocument();
  explicit QxBinaryDocument(QxApp* context);
  ~QxBinaryDocument() override;

  // --- reference count ---
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }
  void hold_while_destroyed() override { ref_hold_in_destructor(); }

  // --- the one-source document ---
  QelSavedError load(VqUserInterface* ui) override;
  QelSavedError reload(VqUserInterface* ui) override;
  // With ask and a good load, only a file that changed since it was read
  // (its date or size, or gone) is read again; the check's failure ends it.
  // A failed reload answers its code; otherwise the check's code.
  QelSavedError reload_checked(bool ask, VqUserInterface* ui) override;
  // An equal description: nothing. Another: the cache record cleared and,
  // when loaded, the new source loaded (its 85 replacing the old length);
  // when not, the content dropped. 0.
  QelSavedError set_source_description(const SSourceDescription& description, VqUserInterface* ui) override;
  bool source_description_equals(const SSourceDescription& description) const override {
    return m_description->is_equal(description);
  }
  bool get_direct_source_url(QxUrlPtr& out) override;
  bool get_load_error(QelSavedError& out, const QxErrorPredicate& filter) override;
  // The first L bytes of the proxy's text (loading first when needed), L
  // the largest reach of the binary file types of the context's settings
  // and of its current option set (none: 0), written into the stream.
  QelSavedError make_memory_copy(QelByteStream& out, VqUserInterface* ui) override;
  // The same with L given.
  QelSavedError make_memory_copy(QelByteStream& out, uint64_t length, VqUserInterface* ui);
  bool is_loaded() const override { return m_loaded; }
  bool is_loaded_ok() const override { return m_loaded && m_status.code() < QEL_ERR_FIRST; }
  // Bytes are no text: empty.
  QelDescStr get_text() override { return QelDescStr(); }

  // The caller's sources record views the one cache record; the document
  // type is answered.
  QxBivaneDocumentType* get_sources(SSourcesCache::PointersProxy& sources) {
    sources.set_array(&m_cache, 1);
    return get_document_type();
  }
  // The source's description and its cache record.
  const SSourceDescription& source_description() const { return *m_description; }
  SSourceCachedInformation& sources_cache() { return m_cache; }
  ProxyEditor* proxy() const { return m_proxy.get(); }
  Qel::TextEditor* current_editor() const { return m_current; }
  bool is_large_file() const { return m_large; }
  const QelSavedError& load_status() const { return m_status; }

  // --- bookmarks (IQxBookmarkHandler) ---
  int64_t find_bookmark(int32_t direction, int64_t position) override { return m_bookmarks.find(direction, position); }
  void clear_bookmarks() override { m_bookmarks.clear(); }
  void add_bookmark(int64_t position) override;
  void remove_bookmark(int64_t position) override;
  void list_bookmarks(const SQxBookmarkRange& range, std::vector<int64_t>& out) override {
    m_bookmarks.list(range, out);
  }
  uint32_t bookmark_count() const { return m_bookmarks.count(); }

  // --- the document's operations ---
  QxCommandProcessor* get_command_processor() override { return nullptr; }
  // The binary document type (both).
  QxBivaneDocumentType* get_document_type() const override;
  QxBivaneDocumentType* choose_document_type(const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                                             SSourceCachedInformation* sources_cache) override;
  void set_modified_flags(bool modified, int32_t output_state) override;
  void mark_saved() override { m_modified = false; }
  int32_t get_save_format() override { return 0; }
  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target,
                                 VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                 SVqUserSettings* settings, bool no_signature) override;
  // The load status when the predicate takes it; true.
  bool collect_source_error(QelSavedError& error, const QxErrorPredicate& predicate) override;
  // load.
  QelSavedError load_and_compare(VqUserInterface* ui) override { return load(ui); }
  bool is_read_only_kind() const override { return false; }
  bool is_single_source() const override { return true; }
  bool is_modified() const override { return m_modified; }
  QelSavedError get_output_list(int32_t direction, int32_t format, QxOutputList& list,
                                QxBivaneDocumentExportOptions* export_options) override;
  QelSavedError save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                            VqUserInterface* ui, int32_t& io_format, QxBivaneDocumentExportOptions* export_options,
                            bool& handled) override;
  QelSavedError prepare_export(int32_t direction, int32_t format, SVqUserSettings* settings, VqUserInterface* ui,
                               QxBivaneDocumentExportOptions* export_options,
                               QelSmartPtr<QxBvDocument>& delegate) override;
  QelSavedError import_data(void* data, SVqUserSettings* settings, VqUserInterface* ui) override;
  QelSavedError realize(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                        VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options) override;
  void close_source_streams() override {}
  // The description's URL text (empty without one).
  void get_default_name(QelDescStr& out, bool long_form, int32_t format) override;

 private:
  // Drops the current editor, both editors and the file item; the large
  // flag cleared.
  void release_content();
  QelSavedError load_content(VqUserInterface* ui);

  QelSerializableSmartPtr<SSourceDescription> m_description;
  SSourceCachedInformation m_cache;
  // The content.
  bool m_large = false;
  QelSmartPtr<IQxDCFileStream> m_file;
  uint64_t m_file_length = 0;
  Qel::TextEditor* m_current = nullptr;
  QelSmartPtr<Qel::PatchingTextEditor> m_patching;
  QelSmartPtr<Qel::GapBufferTextEditor> m_gap_buffer;
  QelSmartPtr<ProxyEditor> m_proxy;
  QxBookmarkStore m_bookmarks;
  bool m_loaded = false;
  bool m_modified = false;
  QelSavedError m_status;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxBinaryDocument);
};

// The largest reach of the binary file types of the list: end plus the
// signature's bytes, 0 for a type without signature bytes.
uint64_t qx_binary_signature_reach(QxFileTypeList& list);
