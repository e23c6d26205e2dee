#pragma once
// The equality-test document: whether two or three files are byte for byte
// the same. It has no viewer and no coordinator, finds no differences inside
// the files and is never saved as a status file or template; it gives a
// verdict per pair of sources, statistics counters, and its part of the XML
// and HTML comparison exports ("object-type" "eqtest-file"). Script class
// "EqTestDocument".
//
// Each pair (left/ancestor, right/ancestor, left/right) has a state: 0
// different, 1 equal, 2 not known yet. A comparison first sets the pairs
// whose two cached sizes are both known and differ to 0 (without reading
// anything; a source whose preparation failed has no size) and every other
// pair to 2; then it reads the sources of the pairs
// still at 2 whole through MD5 digests, slot by slot (left, right, ancestor),
// and settles each such pair by comparing the digests. A source that cannot
// be read ends the comparison with its error and leaves its pairs at 2; the
// next comparison starts again from the size test.
//
// Verdict: two-way kinds agree when left and right are equal; three-way
// kinds when left and right are equal or one of them equals the ancestor.
// Otherwise the verdict is a conflict (QEL_ERR_CONFLICT), which is still a
// successful comparison: it stays in the pair states, where
// is_merge_complete, the statistics and the export read it.
//
// Slots: 0 left, 1 right, 2 ancestor, 3 output. Each slot's byte stream
// reads, without owning it, the content stream its cached information
// opened (read, open existing, share read, sequential scan).
#include <cstdint>

#include "documents/doc_file_based_document.h"
#include "documents/doc_sources_cache.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_message_digest.h"

class QelDataSet;

class QxBivaneEqTestDocument : public QelWatchableForward<QxBivaneFileBasedDocument> {
 public:
  static constexpr int32_t kSlots = 4;
  // Read, open existing, share read, sequential scan.
  static constexpr uint32_t kOpenMode = 0x1221;
  // The states of a pair.
  enum : int32_t { kDifferent = 0, kEqual = 1, kNotKnown = 2 };
  // How much of a source one read of a digest takes.
  static constexpr uint64_t kDigestChunk = uint64_t(1) << 20;

  // Made by name without context; initialise supplies it.
  QxBivaneEqTestDocument();
  ~QxBivaneEqTestDocument() override;

  // --- life cycle ---
  // Binds the document to its context, takes a copy of the options (its
  // type set to the equality test) and of the sources cache when one is
  // given, then the option set (forced). 0.
  QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation* sources_cache,
                           SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity, uint32_t context_word,
                           uint32_t flags, VqUserInterface* ui) override;
  // The comparison document's part, then the set copied into the
  // document's own record: assigned when forced, transferred otherwise.
  bool apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags, VqUserInterface* ui) override;

  // --- comparing ---
  // Once: every slot with a URL prepared (converters, then its content
  // opened), each slot's outcome kept as its source error without stopping
  // the others; then the loaded flag set and compute_differences with the
  // coordinators told.
  QelSavedError load_and_compare(VqUserInterface* ui) override;
  // Settles the pairs still to settle (nothing to do: 0). 1038 for a kind
  // that compares nothing; a source that cannot be read, or a cancelled
  // read, gives its code. Both verdicts give 0.
  QelSavedError compute_differences(VqUserInterface* ui, bool tell_coordinators) override;
  // Loads and compares first when needed (1028 when that needs a user
  // interface and none is given), then fills the data set laid out by the
  // type's profile: the file-level items of every compared pair whose two
  // sources are present, and the byte-block and byte counters of every
  // compared pair (on the "unchanged" items when the document is identical,
  // else on the "changed" ones).
  QelSavedError compute_statistics(QelDataSet& statistics, VqUserInterface* ui) override;
  // The three verdicts: the pair states and the document's verdict.
  int32_t left_ancestor_state() const noexcept { return m_left_ancestor_state; }
  int32_t right_ancestor_state() const noexcept { return m_right_ancestor_state; }
  int32_t left_right_state() const noexcept { return m_left_right_state; }
  // 0 when the sources agree, QEL_ERR_CONFLICT otherwise (the pair states
  // as they stand).
  int32_t evaluate_verdict() const;
  // The last digest of a slot and its preparation's outcome.
  const QelMessageDigest& digest(int32_t slot) const { return m_digests[slot]; }
  const QelSavedError& source_error(int32_t slot) const { return m_source_errors[slot]; }

  // --- the file-based document's part ---
  // Every source forgotten: streams closed, errors and digests cleared,
  // every pair back to 2, the document no longer loaded.
  void unload_sources() override;
  // Every pair back to 2 (nothing else is computed).
  void discard_work() override;
  // One source forgotten, the pairs it takes part in back to 2 and the
  // document no longer loaded.
  void unload_source(int32_t slot) override;
  // Only what changes the bytes compared: the loading converters or the
  // file types.
  bool options_need_recompare(const SQxBivaneAllDocumentsOptions& next,
                              const SQxBivaneAllDocumentsOptions& current) override;
  bool is_source_loaded(int32_t slot) const override;
  // The byte streams let go of the content streams before the cache closes
  // them; a later comparison opens them again.
  void close_source_streams() override;

  // --- the comparison document's operations ---
  QxCommandProcessor* get_command_processor() override { return nullptr; }
  QxBivaneDocumentType* get_document_type() const override;
  // Loaded, every pair the kind compares settled, left/right not different
  // and, in three-way kinds, neither ancestor pair different.
  bool is_merge_complete(SVqUserSettings* settings, VqUserInterface* ui) override;
  bool is_loaded() const override { return m_loaded; }
  // Status files and templates are refused before anything is written
  // (1091), and so is a report of a single file (1003); the reports of the
  // comparison kinds are the comparison document's.
  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target, VqUserInterface* ui,
                                 QxBivaneDocumentExportOptions* export_options, SVqUserSettings* settings,
                                 bool no_signature) override;
  // The shipped text stylesheet's report written from the XML report's
  // elements (QxFilePairTextReport), refused as the XML report is.
  QelSavedError write_text_report(QelByteStream* stream, SSourceDescription* target, VqUserInterface* ui,
                                  QxBivaneDocumentExportOptions* export_options, bool& written) override;
  bool has_text_report_writer() const override { return true; }
  // Formats 4 and 5: export_xml_html; any other: 1091 "Saving binary
  // document as Status or Template is not supported".
  QelSavedError save_to_xml_inner(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root,
                                  SSourceDescription* target, QxBivaneDocumentExportOptions* export_options,
                                  VqUserInterface* ui) override;
  // The report's part below the root: "object-type" "eqtest-file", the
  // title (unless only the statistics are asked for), "options" with the
  // "equality-test" options, "statistics". 1003 for a single file.
  QelSavedError export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) override;
  // QelError 1091 "this type of document cannot yet be viewed" is raised.
  QelSavedError create_viewer(IQxCoordinator* coordinator, wxWindow* parent, const QelDescStr& placeholder,
                              const SQxViewerCreation& creation, QxDiffViewer*& viewer) override;
  QelSavedError create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) override;
  // 1003 "called update status bar on document with no UI".
  QelSavedError update_status_bar(VqUserInterface* ui) override;
  // 0 when the document already has that read-only state, else 1091.
  QelSavedError set_read_only(bool read_only, VqUserInterface* ui) override;
  // 1091 "no write support for binary documents".
  QelSavedError save_outputs(SVqUserSettings* settings, VqUserInterface* ui) override;
  // 1003 "called conversion function on binary document".
  QelSavedError check_result_encoding(const SEncodingProperties& encoding) override;
  // 1002: a test keeps its kind and its sources.
  QelSavedError change_kind(int32_t kind, VqUserInterface* ui) override;
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) override;
  // Left and right exchanged: descriptions, byte streams, cached
  // information, errors, digests and the two ancestor pairs; then the
  // coordinators told.
  void swap_sources() override;
  // The loading (flag set) or saving encoding of one slot's description, of
  // all four for 5. 0 (QEL_ERR_INVALID_PARAMETER for another slot).
  QelSavedError set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) override;
  // The settings record applied to the sources of the options.
  QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* ui) override;
  SFullDocOptions& get_full_options() override { return m_full; }
  SSourceCachedInformation* get_sources_cache() override { return m_cache; }
  QelDescStr get_toolbar_name() const override { return QelDescStr(); }
  QelDescStr get_options_menu_name() const override { return QelDescStr(); }
  // Clears the record and answers true: the test reports no source error
  // this way.
  bool get_source_error(int32_t slot, QelSavedError& error) override;
  // No content objects: 1091.
  QelSavedError get_content_object(int32_t slot, void* argument) override;

 private:
  static bool in_range(int32_t slot) { return slot >= 0 && slot < kSlots; }
  // Prepares and opens one slot's content; the outcome becomes its source
  // error, an opened stream its byte stream.
  void open_slot(int32_t slot, VqUserInterface* ui);
  bool needs_work() const;
  void compare_sizes();
  [[nodiscard]] QelSavedError digest_sources(VqUserInterface* ui);
  [[nodiscard]] QelSavedError digest_slot(int32_t slot, VqUserInterface* ui);
  void reset_states();
  // The document's pairs with their blocks, states and slots.
  void fill_pair_statistics(QelDataSet& statistics, int32_t block, int32_t state, int32_t first, int32_t second) const;
  double cached_size(int32_t slot) const { return m_cache[slot].last_metadata.size; }

  bool m_loaded = false;
  QelByteStream m_streams[kSlots];
  QelMessageDigest m_digests[kSlots];
  QelSavedError m_source_errors[kSlots];
  SFullDocOptions m_full;
  SSourceCachedInformation m_cache[kSlots];
  int32_t m_left_ancestor_state = kNotKnown;
  int32_t m_right_ancestor_state = kNotKnown;
  int32_t m_left_right_state = kNotKnown;

  wxDECLARE_DYNAMIC_CLASS(QxBivaneEqTestDocument);
};

// The statistics of a two-way equality test whose sources are identical or
// not, of the given sizes (-1 when unknown), as its documents give them.
void qx_equality_test_two_way_statistics(bool identical, double left_size, double right_size, QelDataSet& statistics);
