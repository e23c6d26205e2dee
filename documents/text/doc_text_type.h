#pragma once
// The text document type: the registry's entry of text comparisons (key
// "texts", "text/*", the simple text recogniser at priority 1000, the
// option classes QxBvTextDiffOptions and QxBvTextFileTypeOptions, the
// script class "TextDocument" over "Document"), with its 31 commands, its
// statistics tables and its answers: every activity but an import, which
// it serves only for a patch (format 3); type number 601; the text data
// object of the clipboard and of drag and drop; a source made from such a
// data object as a read-only temporary file titled "Clipboard".
//
// One object is made by the static initialisation of this library's
// translation unit, and lives until the program ends. A program links it
// in by calling qx_text_document_type() at start-up.
//
// The toolkit's data objects and the options dialogs' page providers come
// from the window registry under "texts" (documents/doc_windows.h), which
// the GUI library fills (the data objects from documents_text_gui,
// documents/text/gui/doc_text_data_object.h); without it the type makes
// none.
#include <cstdint>

#include "documents/doc_document_type.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "options/records/options_export_options.h"

class SSourceDescription;
class VqUserInterface;

class QxBivaneTextDocumentType final : public QxBivaneDocumentType {
 public:
  // Registers the type with the description below.
  QxBivaneTextDocumentType();

  // The exclusion flag cleared; every mode but import, and an import of a
  // patch (format 3).
  bool accepts_activity(QxApp* application, const SActivity& activity, const SQxBivaneAllDocumentsOptions* options,
                        bool& exclude) const override;
  // The window registry's "QxBivaneTextDiffPanelProvider" and
  // "QxBivaneTextFileTypePanelProvider" of "texts".
  QelRefPtr<IQxPanelProvider> create_comparison_panel_provider() const override;
  QelRefPtr<IQxPanelProvider> create_file_type_panel_provider() const override;
  // 601.
  int32_t get_type_number() const override { return kTypeNumber; }
  // A new, empty text data object (wxTextDataObject) from the window
  // registry, owned by the caller; none without the GUI.
  wxDataObject* create_data_object() const override;
  // The data object's text written into a temporary file that becomes the
  // source's URL (qx_set_source_text), then the source's title the
  // translated "Clipboard". A failure is returned with the title left
  // alone; QEL_ERR_NOT_SUPPORTED without the GUI's reader.
  QelSavedError make_source_from_data(wxDataObject* data, SSourceDescription& source) const override;
  // Exact when the texts are read as the guess reads them (no encoding
  // given or set as the texts' default, a UTF-8 system: UTF-8 while valid,
  // else Windows-1252, both one to one), each side's file type runs no
  // converter but an XML pretty-printer that only an XML declaration wakes
  // and ignores nothing, and the comparison matches whitespace and case;
  // line ends alike unless they are matched; a byte-order mark decides.
  SQxByteVerdictRule byte_verdict_rule(SQxBivaneAllDocumentsOptions& options,
                                       const SSourceCachedInformation* const* records) const override;
  // The texts' options and default file-type options.
  void make_byte_verdict_members(SQxBivaneAllDocumentsOptions& options) const override;

  static constexpr int32_t kTypeNumber = 601;
  static constexpr int32_t kPatchFormat = QxOutputFormat::unix_patch;
  static constexpr uint32_t kCommandCount = 31;
  static constexpr uint32_t kPairStatisticsCount = 12;
  static constexpr uint32_t kGlobalStatisticsCount = 2;

  // The type's tables, in order.
  static const SQxDocumentCommandDefinition* command_definitions();
  static const QelDataSetProfile::SMemberRecord* pair_statistics();
  static const QelDataSetProfile::SMemberRecord* global_statistics();
};

// The program's one text document type.
QxBivaneTextDocumentType& qx_text_document_type();

// The text written, UTF-8 with a byte-order mark, into a new temporary file
// (a "qel" name in the process's private temporary folder); the source is
// reset to its defaults and given the file's URL with the flags
// auto_delete and read_only. The file goes with its last URL. On failure
// the source is left as it was and no file stays.
[[nodiscard]] QelSavedError qx_set_source_text(const QelDescStr& text, SSourceDescription& source,
                                               VqUserInterface* ui = nullptr);
