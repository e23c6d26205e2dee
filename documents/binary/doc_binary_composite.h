#pragma once
// QxGuiCompositeBinaryDocument (wx class "QxGuiCompositeBinaryDocument",
// creatable by name): one side of a binary comparison. Its bytes are those
// of an ordered list of parts, each a one-source binary document; in a
// comparison a side has no part (no source) or exactly one. It gives the
// side one editor over its parts, relays their events with the offsets of
// the whole sequence, forwards bookmarks to the part that holds an offset,
// makes the "BinaryDocument.Content" script object of its bytes and holds
// the side's dynamic fields, those the dynamic-fields script of the side's
// binary file type computed for this file.
//
// Events to the document's watchers: 2002 and 2003 around a reload, 2004
// and 2005 around a change of the parts (then the editor sends 85 from 0,
// the old total replaced by the new one), a part's 2106 with its range
// shifted by the part's start. The editor re-sends a part's splices
// unchanged.
//
// Operations that need the side's single source throw QelError
// QEL_ERR_INCONSISTENT "more than one source in document" when it has
// several parts; exporting answers QEL_ERR_NOT_IMPLEMENTED.
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/dyn/dyn_segmentation.h"
#include "documents/binary/doc_binary_bookmarks.h"
#include "documents/binary/doc_binary_document.h"
#include "documents/binary/doc_binary_events.h"
#include "documents/binary/doc_binary_file_type.h"
#include "documents/doc_composite_document.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/text/qel_text_editor.h"
#include "script/qel_interpret_object.h"
#include "xml/xml_config.h"

class QelInterpreterInstance;

class QxGuiCompositeBinaryDocument : public QelWatchableForward<QxGuiCompositeDocument>,
                                     public IQxBinaryDocumentEvents,
                                     public IQxBookmarkHandler,
                                     public Qel::RefCounted<QxGuiCompositeBinaryDocument> {
 public:
  using Part = QelSmartPtr<QxBinaryDocument>;
  // The side's dynamic fields: a keyed, ordered collection of fields.
  using TDynamicFields = QxConstrainedConfig<QxBvBinaryFileTypeOptions::SField>;
  using Segmentation = Qel::CoordinateSegmentation<int64_t, Qel::BaseCoordTraits>;

  // The text of the side: the parts' bytes one after the other. Reading
  // and the block size are the first part's (a side has at most one);
  // every edit goes to the single part's proxy editor (none: QelError
  // QEL_ERR_INCONSISTENT "Inconsistency found"), whose splice comes back
  // and is re-sent (85) unchanged.
  class Editor final : public QelWatchableForward<Qel::TextEditor>,
                       public QelTextEnumeratorCounted<QelTextEnumerator>,
                       public Qel::ITextEditorWatcher {
   public:
    struct SPart {
      uint64_t start = 0;
      uint64_t length = 0;
      QelSmartPtr<QxBinaryDocument::ProxyEditor> editor;
      std::unique_ptr<QelWatcherBase> watch;
    };

    explicit Editor(QxGuiCompositeBinaryDocument* document) : m_document(document) {}
    ~Editor() override;

    QelTextEnumerator* get_enumerator() override { return this; }
    const QelTextEnumerator* get_enumerator_const() const override { return this; }
    uint64_t splice(Qel::TextRange range, const QelDescStr& text) override;

    void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
    // The first part's; 4096 without one.
    uint32_t get_block_size() const override;
    // The last part's start plus its length; 0 without parts.
    uint64_t get_length() const override;
    uint32_t get_encoding() const override { return QelEncoding::raw_bytes; }

    // A frozen copy of the text: the single part's (an empty text without
    // one); QelError QEL_ERR_INCONSISTENT with several parts.
    QelTextEnumerator::Ptr snapshot() override;

    // The per-part records walked again from the document's parts; 85
    // from 0, the old total replaced by the new one.
    void rebuild();
    // Leaves the parts and the document (the document is going or has a
    // new editor).
    void detach();
    const std::vector<SPart>& parts() const { return m_parts; }

    void on_spliced(Qel::TextEditor* source, Qel::TextRange removed, uint64_t inserted_length) override;

   private:
    QxBinaryDocument::ProxyEditor* single_part_editor() const;

    QxGuiCompositeBinaryDocument* m_document;
    std::vector<SPart> m_parts;
  };

  // "BinaryDocument.Content": the side's bytes for scripts. Before every
  // reading operation and every member read the enumerator of the side's
  // current editor replaces the one held; once the document is gone that
  // throws QelError QEL_ERR_BAD_STATE "no more document" (a member read
  // raises it as the script's error).
  class ContentScripter final : public QelScriptableTextEnumerator {
   public:
    explicit ContentScripter(QxGuiCompositeBinaryDocument* document);
    ~ContentScripter() override;

    Ptr get_aligned() override;
    bool is_aligned() const override;
    void read_piece(uint64_t position, QelDescStr& piece) override;
    void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
    void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
    uint32_t get_block_size() const override;
    bool get_text_flag() const override;
    uint64_t previous_block_position(uint64_t position) override;
    uint64_t next_block_position(uint64_t position) override;
    uint64_t block_start(uint64_t position) override;
    uint64_t get_length() const override;
    uint32_t get_encoding() const override;
    // The frozen text of the side's current editor.
    Ptr snapshot() override;

    QelDescStr get_class_name() const override;
    void get_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;

    QxGuiCompositeBinaryDocument* document() const;
    // Takes the enumerator of the document's current editor; QelError
    // QEL_ERR_BAD_STATE "no more document" without a document.
    void renew() const;

    wxClassInfo* GetClassInfo() const override;
    static wxClassInfo ms_classInfo;

   private:
    QelWatcher<QxGuiCompositeBinaryDocument> m_document;
  };

  QxGuiCompositeBinaryDocument();
  ~QxGuiCompositeBinaryDocument() override;

  // --- reference count ---
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }
  void hold_while_destroyed() override { ref_hold_in_destructor(); }

  // --- attaching, loading, sources ---
  // Stores the context and the attach flag; a new editor replaces the
  // previous one.
  void update(QxApp* context, uint32_t context_word) override;
  // Sets the loaded flag, then loads each part in order; the first code of
  // QEL_ERR_FIRST or more stops it and is answered.
  QelSavedError load_and_compare(VqUserInterface* ui) override;
  // 2002; each part loaded again through the application (the reloaded
  // document replaces a part it differs from); the first failure stops the
  // loop and is answered; the parts changed when any was replaced; 2003.
  QelSavedError reload_sources(bool check, VqUserInterface* ui) override;
  // Nothing for no part and no URL, or for one part of an equal
  // description; a description with a URL: its document, loaded through
  // the application, becomes the single part (a failure answered, the
  // parts unchanged); without URL no part.
  QelSavedError open_source(const SSourceDescription& description, SSourceCachedInformation* cached,
                            VqUserInterface* ui) override;
  // Fewer than two parts.
  bool has_single_source() const override { return m_parts.size() < 2; }
  // The single part's; the document's own without a part; QelError
  // QEL_ERR_INCONSISTENT "more than one source in document" with more.
  const SSourceDescription& get_source_description() const override;
  // The first part's, else the document's own.
  SSourceCachedInformation* get_cached_information() override;
  // The first part's description set (success without a part).
  QelSavedError set_source_description(const SSourceDescription& description, VqUserInterface* ui);
  // 2004 on both, parts, loaded flags and linked objects exchanged, the
  // watchers and the editors rebuilt, 2005 on both. Another class:
  // QelError QEL_ERR_TYPE.
  void swap_contents(QxGuiCompositeDocument& other) override;
  QelSavedError open_content(void* argument) override;
  void set_linked_object(IQelCounted* object) override { QxGuiCompositeDocument::set_linked_object(object); }
  // A new "BinaryDocument.Content" of this document, in the context's
  // interpreter (none without one).
  QelScriptableObject* create_content_scripter() override;
  // A new content object in the given interpreter (held by its collector).
  ContentScripter* make_content_scripter(QelInterpreterInstance& instance);
  // The same, not yet adopted: its first holder's reference keeps it.
  ContentScripter* new_content_scripter(QelInterpreterInstance& instance);

  // The parts in order; replacing them sends 2004, rebuilds the watchers,
  // loads the new parts when the document is loaded, rebuilds the editor
  // and sends 2005.
  const std::vector<Part>& parts() const { return m_parts; }
  void replace_parts(std::vector<Part> parts, VqUserInterface* ui);
  Editor* editor() const { return m_editor.get(); }
  bool is_loaded() const { return m_loaded; }
  bool is_attached() const { return m_attached; }
  Segmentation& segmentation() { return m_segmentation; }

  // --- the dynamic fields ---
  // Read-only for scripts; replaced only by assignment.
  TDynamicFields& dynamic_fields() const { return *m_dynamic_fields; }
  QxBvBinaryFileTypeOptions* file_type() const { return m_file_type.get(); }
  // The dynamic-fields run of the side with its binary file type (null:
  // none): the type becomes the side's; without a script the fields are
  // emptied; otherwise the script's function of "content, dynamic_fields"
  // is called, in the calling thread's interpreter, with a new content
  // object and a writable copy of the fields, which the fields take when
  // it succeeds. A failure is reported through the application under
  // "Binary file type scripting" (interactively on the main thread) and
  // keeps the fields as they were; it is answered.
  QelSavedError refresh_dynamic_fields(QxBvBinaryFileTypeOptions* file_type);
  // The same with the side's binary file type found first: the binary
  // options of the file type resolved for the side's source, among the
  // shared documents options in force (else the context's), when that file
  // type belongs to the "binaries" document type; none otherwise.
  QelSavedError refresh_dynamic_fields();
  QxBvBinaryFileTypeOptions* find_file_type();

  // --- the document's operations ---
  QxCommandProcessor* get_command_processor() override { return nullptr; }
  QxBivaneDocumentType* get_document_type() const override;
  QxBivaneDocumentType* choose_document_type(const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                                             SSourceCachedInformation* sources_cache) override;
  void set_modified_flags(bool modified, int32_t output_state) override;
  void mark_saved() override;
  // Any part modified.
  bool is_modified() const override;
  // Each part asked in order; the first refusal or error is answered.
  QelSavedError query_close(SVqUserSettings* settings, VqUserInterface* ui, bool query_only) override;
  void close_source_streams() override;
  bool collect_source_error(QelSavedError& error, const QxErrorPredicate& predicate) override;
  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target,
                                 VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                 SVqUserSettings* settings, bool no_signature) override;
  QelSavedError get_output_list(int32_t direction, int32_t format, QxOutputList& list,
                                QxBivaneDocumentExportOptions* export_options) override;
  QelSavedError save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                            VqUserInterface* ui, int32_t& io_format, QxBivaneDocumentExportOptions* export_options,
                            bool& handled) override;
  QelSavedError prepare_export(int32_t direction, int32_t format, SVqUserSettings* settings, VqUserInterface* ui,
                               QxBivaneDocumentExportOptions* export_options,
                               QelSmartPtr<QxBvDocument>& delegate) override;
  // Empty.
  void get_default_name(QelDescStr& out, bool long_form, int32_t format) override;

  // --- bookmarks over the whole sequence ---
  int64_t find_bookmark(int32_t direction, int64_t position) override;
  void clear_bookmarks() override;
  void add_bookmark(int64_t position) override;
  void remove_bookmark(int64_t position) override;
  void list_bookmarks(const SQxBookmarkRange& range, std::vector<int64_t>& out) override;
  // The part whose [start, start + length) holds the offset (the total
  // length: the last part), -1 when none.
  int64_t part_at(int64_t position) const;

  // --- the parts' events ---
  void on_presentation_data(QelWatchable* document, int64_t start, int64_t end) override;

 private:
  // The start of part n in the whole sequence.
  uint64_t part_start(size_t n) const;
  uint64_t part_length(size_t n) const;
  void rebuild_part_watchers();
  void rebuild_editor();
  // The part's document loaded through the application (current: the
  // part it may reload in place).
  QelSavedError load_part(const SSourceDescription& description, QxBinaryDocument* current, VqUserInterface* ui,
                          Part& out);

  std::vector<Part> m_parts;
  std::vector<std::unique_ptr<QelWatcherBase>> m_part_watchers;
  QelSmartPtr<Editor> m_editor;
  QelSerializableSmartPtr<TDynamicFields> m_dynamic_fields;
  QelSerializableSmartPtr<QxBvBinaryFileTypeOptions> m_file_type;
  Segmentation m_segmentation;
  bool m_attached = false;
  bool m_loaded = false;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxGuiCompositeBinaryDocument);
};

// A new empty collection of dynamic fields (writable).
QelSerializableSmartPtr<QxGuiCompositeBinaryDocument::TDynamicFields> qx_new_dynamic_fields();
