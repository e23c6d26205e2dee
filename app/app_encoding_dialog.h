#pragma once
// The change-encoding dialog without a window: what a page's "&Reopen with
// Encoding..." (input mode) and "Set &text output options..." (output mode)
// show and take back. The model knows the dialog's resource and title, the
// relabelled keep-signature box of a single-file document, when "Safe
// encodings only" starts checked and which encodings it lets through, the
// controls' values for an encoding record and the record read back from
// them, the trial conversion of the result before OK ends the dialog, and
// what the page applies afterwards. The dialog (gui/main/
// gui_encoding_dialog.h) moves these values in and out of its controls.
//
// Encodings are the code pages of foundation/core/qel_encoding.h, 0xFFFF
// the default: in input mode the system's code page, in output mode the
// encoding the source was loaded with.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "options/records/options_encoding.h"

class QxBivaneDocument;
class VqUserInterface;

// What the dialog's controls hold.
struct SQxEncodingChoices {
  // "ID_ENCODING": the entry's code page, and false for a variant without
  // signature (output mode only).
  uint32_t encoding = 0xFFFF;
  bool with_signature = true;
  // "ID_LINE_ENDINGS" (100: keep the existing ones).
  uint32_t line_endings = QxLineDelimiterKind::kKeepExisting;
  // "ID_CHK_IGNORE_SIGNATURES" (input), "ID_CHK_KEEP_COHERENT_SIGNED"
  // (output), "ID_CHK_ALLOW_LOST_CHARACTERS" (both), "ID_CHK_APPLY_TO_ALL".
  bool ignore_signatures = false;
  bool keep_coherent = true;
  bool allow_lost = false;
  bool apply_to_all = false;
};

class QxChangeEncodingModel {
 public:
  static constexpr int32_t kHelpSection = 51645254;
  // The slot the document's encoding operations take for every source.
  static constexpr int32_t kAllSlots = 5;

  // input: the dialog reopens a source (else: how the result is written);
  // apply_to_all_available: the document is a comparison; the source's
  // records are copied.
  QxChangeEncodingModel(bool input, bool apply_to_all_available, int32_t slot, const SEncodingProperties& loading,
                        const SEncodingProperties& saving);

  bool input() const noexcept { return m_input; }
  bool apply_to_all_available() const noexcept { return m_apply_to_all_available; }
  int32_t slot() const noexcept { return m_slot; }
  const SEncodingProperties& loading() const noexcept { return m_loading; }
  const SEncodingProperties& saving() const noexcept { return m_saving; }
  // The record the controls start from: the loading one in input mode, the
  // saving one in output mode.
  const SEncodingProperties& shown() const noexcept { return m_input ? m_loading : m_saving; }

  // "fnChangeEncoding" or "fnDirectorySavingEncoding".
  const char* resource_name() const noexcept;
  // "Text input options" or "Text output options", translated.
  QelDescStr title() const;
  // The keep-signature box's label of a single-file document's output
  // dialog, translated; empty when the resource's label stays.
  QelDescStr keep_coherent_label() const;
  // The label of the default entry: "Use default loading encoding" in
  // output mode; empty in input mode (the list's "System default ($0)").
  QelDescStr default_entry_label() const;
  // Whether the encoding list offers variants without signature: output
  // mode only.
  bool offers_variants() const noexcept { return !m_input; }

  // "ID_CHK_SAFE_ONLY" at the start (output mode): the saving encoding is
  // the default or the loading one, or the loading record looks for a
  // signature and the saving encoding is a Unicode one.
  bool initial_safe_only() const;
  // Whether the list offers the entry: with "Safe encodings only" checked in
  // output mode, only Unicode encodings while the loading record looks for
  // a signature, UTF-7 only in its variant with signature; else every one.
  bool offers(uint32_t code_page, bool with_signature, bool safe_only) const;

  // The controls for a record: in input mode the signature is assumed for
  // the encoding entry and the ignore box is its opposite.
  SQxEncodingChoices choices_of(const SEncodingProperties& record) const;
  // The controls into a record (only the fields the dialog edits change)
  // and the apply-to-all flag (false when not available).
  void read(const SQxEncodingChoices& choices, SEncodingProperties& record, bool& apply_to_all) const;

  // The slot of the document's operations: 5 with apply to all.
  int32_t target_slot(bool apply_to_all) const noexcept { return apply_to_all ? kAllSlots : m_slot; }

  // OK's check in output mode: the document writes its result in the
  // record's encoding without keeping anything (its trial conversion); 0 in
  // input mode or without a document.
  QelSavedError try_conversion(QxBivaneDocument* document, const SEncodingProperties& result) const;
  // "cannot convert document to $0" with the encoding's name (for the
  // default, the encoding the source was loaded with, else the default
  // entry's label), translated.
  QelDescStr conversion_failure_text(uint32_t encoding) const;

  // After OK: the document reopens the slot (or every source) with the new
  // loading record (input) or takes the saving record (output).
  static QelSavedError apply(QxBivaneDocument* document, bool input, int32_t slot, const SEncodingProperties& record,
                             VqUserInterface* ui);

 private:
  bool m_input;
  bool m_apply_to_all_available;
  int32_t m_slot;
  SEncodingProperties m_loading;
  SEncodingProperties m_saving;
};
