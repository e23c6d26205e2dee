#pragma once
// The image comparison document: two sources (left, right) or three
// (ancestor too), each read whole into an image, and the pairs of sources
// compared pixel by pixel (img_diff.h). Images are never merged: the
// document writes no result, and a three-way comparison shows its three
// pairwise differences. Script class "ImageDocument".
//
// Slots: 0 left, 1 right, 2 ancestor, 3 result. Pairs, each with a
// difference image, its statistics and the offset of its first image
// relative to its second:
//   0  ancestor / left    three-way kinds
//   1  ancestor / right   three-way kinds
//   2  left / right       always
// A pair's difference image being valid means the pair is compared and up
// to date; emptying it marks the pair for recomputation, and the next
// compute_differences recomputes only those pairs. A source is scaled and
// flattened once for every pair it belongs to (its prepared image).
//
// Identity of a pair: 2 not known, 1 identical, 0 different; only a
// comparison of the pair changes it. A pair with a source that failed to
// load is never compared, and a document with such a pair is never
// merge-complete (it is not identical to anything).
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/gdicmn.h>

#include "documents/doc_file_based_document.h"
#include "documents/doc_sources_cache.h"
#include "documents/images/img_diff.h"
#include "documents/images/img_image.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

class QelDataSet;
struct SFBvMultiFileGenerationCtxt;
class QxBvImageDiffOptions;

// What the image coordinator tells the document of its focused viewer.
class IQxImageCoordinator {
 public:
  // The shown pair's value when the viewer shows a source image rather
  // than a difference.
  static constexpr int32_t kSourcePair = 4;
  // The slot of the source the focused viewer shows.
  virtual int32_t get_focused_source() const = 0;
  // The pair it shows (0 to 2), or kSourcePair.
  virtual int32_t get_focused_pair() const = 0;

 protected:
  ~IQxImageCoordinator() = default;
};

class QxBivaneImageDocument : public QelWatchableForward<QxBivaneFileBasedDocument> {
 public:
  static constexpr int32_t kSlots = 4;
  static constexpr int32_t kPairs = 3;
  enum : int32_t { kDifferent = 0, kIdentical = 1, kNotKnown = 2 };

  struct SSourceState {
    bool loaded = false;  // the load was attempted
    QelSavedError error;  // code 0 when the image was read
  };
  struct SSourceImages {
    QxImagesDiff::QxImage image;     // as read
    QxImagesDiff::QxImage prepared;  // scaled and flattened
    QxImagesDiff::SImageScale scale;
  };
  struct SPairResult {
    QxImagesDiff::SDiffResult result;
    wxSize offset{0, 0};
  };
  struct SComparisonData {
    SSourceImages sources[kSlots];
    SPairResult pairs[kPairs];
  };

  // The two slots of a pair: first, second.
  static int32_t pair_first(int32_t pair);
  static int32_t pair_second(int32_t pair);

  QxBivaneImageDocument();
  ~QxBivaneImageDocument() override;

  // --- life cycle ---
  // Binds the document to its context, takes the options (its type set to
  // images, its kind a comparison kind) and the sources cache when one is
  // given, then the option set. 0.
  QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation* sources_cache,
                           SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity, uint32_t context_word,
                           uint32_t flags, VqUserInterface* ui) override;
  // The comparison document's part, then the set copied into the
  // document's own record; pairs whose comparison is stale under the new
  // image options are emptied and, once loaded, computed again.
  bool apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags, VqUserInterface* ui) override;

  // --- comparing ---
  // Once: every used source with a URL prepared and read (a source that
  // cannot be read keeps 1001 in its state; the load itself succeeds), then
  // the pairs compared without notification.
  QelSavedError load_and_compare(VqUserInterface* ui) override;
  // The pairs of the kind whose difference image is empty, in order 0, 1,
  // 2; the first code from 1000 up other than 1088 is returned. Kinds other
  // than 3 to 6 compare nothing.
  QelSavedError compute_differences(VqUserInterface* ui, bool tell_coordinators) override;
  // 1028 when not loaded and without a user interface; else the pairs'
  // blocks (pair x 10000): 4000/1 not identical, 4001/3 identical, 4002
  // sizes differ, 4003 different, 4004 similar and 4005 exact pixels, for
  // every pair whose two sources were read.
  QelSavedError compute_statistics(QelDataSet& statistics, VqUserInterface* ui) override;

  // --- for the image coordinator and viewer ---
  // The offset as given when the slot is the pair's first image, negated
  // otherwise; the pair recomputed without notification.
  QelSavedError set_pair_offset(int32_t slot, int32_t pair, const wxSize& offset);
  wxSize get_pair_offset(int32_t slot, int32_t pair) const;
  // The scale stored, the pairs of the slot recomputed with notification;
  // a failure goes to the application's log (no message box, no caption).
  QelSavedError set_source_scale(int32_t slot, const QxImagesDiff::SImageScale& scale);
  // "(%d x %d)" of the image as read, empty when there is none.
  QelDescStr get_source_size_text(int32_t slot) const;
  // "Original" for kSourcePair; else the counters "%ld< - %ld~ - %ld>"
  // (exact, similar, different) when counted, " / " between, "PSNR=%g
  // MSE=%g" when computed; empty with neither.
  QelDescStr get_pair_statistics_text(int32_t pair) const;
  // The status bar fields: the size of the shown source and, for the
  // comparison kinds, the shown pair's statistics; field 0 the markup
  // "Images are identical" for an identical pair shown. Empty fields
  // without an image coordinator.
  std::vector<QelDescStr> status_fields(QelDescStr& field0) const;

  const SComparisonData& comparison_data() const { return *m_data; }
  const SSourceState& source_state(int32_t slot) const { return m_states[slot]; }
  int32_t pair_identity(int32_t pair) const { return m_identity[pair]; }
  bool pair_is_identical(int32_t pair) const;
  // The document's image options (its own option set's "images" record);
  // a fresh default record without one.
  const QxBvImageDiffOptions& image_options() const;

  // --- the file-based document's part ---
  void unload_sources() override;
  void discard_work() override;
  void unload_source(int32_t slot) override;
  bool options_need_recompare(const SQxBivaneAllDocumentsOptions& next,
                              const SQxBivaneAllDocumentsOptions& current) override;
  bool is_source_loaded(int32_t slot) const override;

  // --- the comparison document's operations ---
  QxCommandProcessor* get_command_processor() override { return nullptr; }
  QxBivaneDocumentType* get_document_type() const override;
  // Loaded, no used source with a load error, pair 2 counted identical and,
  // in three-way kinds, both ancestor pairs too (a pair compared with the
  // counters off is not known to be identical).
  bool is_merge_complete(SVqUserSettings* settings, VqUserInterface* ui) override;
  bool is_loaded() const override { return m_sources_loaded; }
  // Formats 4 and 5: the report, its image files beside the target (in
  // its "<name>_files" folder). Status files (1) and templates (2):
  // "session-options" with the option set, and in status files one
  // "image" ("role", "xml:content-encoding" "base64", the file's bytes) per
  // used source whose URL is temporary and that was read without error.
  QelSavedError save_to_xml_inner(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root,
                                  SSourceDescription* target, QxBivaneDocumentExportOptions* export_options,
                                  VqUserInterface* ui) override;
  // Formats 1 and 2 only (else 1091): the option set, the document
  // initialised from the start options, then in status files each "image"
  // in a new temporary file that becomes its role's source (a role that is
  // none of the four keys: 1090).
  QelSavedError load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                    XmlSerializer::Node* root, SLoadedStartOptions& record,
                                    VqUserInterface* ui) override;
  // The report's part below the root, its image files in a temporary
  // folder (no target is known here).
  QelSavedError export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) override;
  // The report's part: kinds 3 to 6 only (1003); "object-type"
  // "image-file", "statistics" "yes" (statistics only) or the title, the
  // statistics and the "images" options; then "details": per source with a
  // URL (left, right, ancestor, result) "source" with "role" (its display
  // number: ancestor 0, left 1, right 2, result 3), "state", "size",
  // "miniature-size", "preview-size" and "src" (a PNG copy at the larger
  // fitted size); with reports_details per pair "pair" with "roles",
  // "preview" (the difference image fitted into limit_inside, as
  // display_difference_image says) and "psnr"/"mse" when computed. The image
  // files go through the given context, else one begun for the report's
  // URL (none: a temporary folder) with its auxiliary folder.
  QelSavedError export_report(XmlSerializer& serializer, XmlSerializer::Node* root,
                              QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui,
                              SFBvMultiFileGenerationCtxt* files, IQxDCVFSUrl* report);
  // A size fitted into a limit: kept when within it; else scaled by the
  // smaller of the two ratios (a ratio 1 when its divisor is not positive),
  // rounded half away from zero.
  static wxSize fit_size(const wxSize& size, const wxSize& limit);
  // Through the window registry of the type.
  QelSavedError create_viewer(IQxCoordinator* coordinator, wxWindow* parent, const QelDescStr& placeholder,
                              const SQxViewerCreation& creation, QxDiffViewer*& viewer) override;
  QelSavedError create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) override;
  // The fields handed to the "status_bar" window (value: their number,
  // text: the markup of field 0); a run without one ignores it.
  QelSavedError update_status_bar(VqUserInterface* ui) override;
  // 1091 "no write support for binary documents".
  QelSavedError save_outputs(SVqUserSettings* settings, VqUserInterface* ui) override;
  // 1003 "called conversion function on image document".
  QelSavedError check_result_encoding(const SEncodingProperties& encoding) override;
  // The closing check, the kind set, the ancestor forgotten, event 2007,
  // then the reopening with the first coordinator's view state.
  QelSavedError change_kind(int32_t kind, VqUserInterface* ui) override;
  // The base's replacement; on a change the slot forgotten, event 2007, the
  // document loaded and compared again and the coordinators told.
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) override;
  // Left and right exchanged with their states and images, every pair
  // emptied, event 2007, then compared again with notification.
  void swap_sources() override;
  QelSavedError set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) override;
  QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* ui) override;
  SFullDocOptions& get_full_options() override { return m_full; }
  SSourceCachedInformation* get_sources_cache() override { return m_cache; }
  QelDescStr get_toolbar_name() const override { return QelDescStr(); }
  QelDescStr get_options_menu_name() const override { return QelDescStr(); }
  // The load error of a slot with a URL; true in every case.
  bool get_source_error(int32_t slot, QelSavedError& error) override;
  QelSavedError get_content_object(int32_t slot, void* argument) override;

 private:
  static bool in_range(int32_t slot) { return slot >= 0 && slot < kSlots; }
  bool uses_source(int32_t slot) const;
  bool source_usable(int32_t slot) const;
  void load_source(int32_t slot, VqUserInterface* ui);
  [[nodiscard]] QelSavedError compare_pair(int32_t pair);
  void empty_pair(int32_t pair) { m_data->pairs[pair].result.difference = QxImagesDiff::QxImage(); }
  void empty_pairs_of(int32_t slot);
  void invalidate_pairs();
  void reset_slot(int32_t slot);
  void fill_pair_statistics(QelDataSet& statistics, int32_t pair) const;
  int32_t similar_count(int32_t pair) const;
  // One image of a report: its reference written as the attribute, then
  // the image scaled to the size (its own for a zero width or height) and
  // written as PNG; 1001 naming the path when it cannot be.
  [[nodiscard]] QelSavedError write_report_image(XmlSerializer& serializer, XmlSerializer::Node* node,
                                                 const QelDescStr& attribute, SFBvMultiFileGenerationCtxt& files,
                                                 const QelDescStr& name, const QxImagesDiff::QxImage& image,
                                                 const wxSize& size);

  SSourceState m_states[kSlots];
  std::unique_ptr<SComparisonData> m_data;
  SFullDocOptions m_full;
  SSourceCachedInformation m_cache[kSlots];
  bool m_sources_loaded = false;
  int32_t m_identity[kPairs] = {kNotKnown, kNotKnown, kNotKnown};

  wxDECLARE_DYNAMIC_CLASS(QxBivaneImageDocument);
};
