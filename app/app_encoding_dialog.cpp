/*
 * Carries encoding settings between stored records and a dialog's controls, then hands the outcome
 * to the document. One model serves two modes: m_input decides which control holds the signature
 * flag, and choices_of and read must agree on that for a record to survive the round trip. In
 * output mode initial_safe_only and offers narrow the list, try_conversion tests the result and
 * conversion_failure_text words a refusal. Apply is static and uses none of the model's state, so
 * the record and slot have to be taken out of the model first.
 */
#include "app/app_encoding_dialog.h"

#include <string>

#include "app/app_common.h"
#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

namespace {

QelDescStr tr(const char16_t* text) { return qel_translate(text, kBivaneTextDomain); }

}  // namespace

QxChangeEncodingModel::QxChangeEncodingModel(bool input, bool apply_to_all_available, int32_t slot,
                                             const SEncodingProperties& loading, const SEncodingProperties& saving)
    : m_input(input), m_apply_to_all_available(apply_to_all_available), m_slot(slot), m_loading(loading),
      m_saving(saving) {}

const char* QxChangeEncodingModel::resource_name() const noexcept {
  return m_input ? "fnChangeEncoding" : "fnDirectorySavingEncoding";
}

QelDescStr QxChangeEncodingModel::title() const {
  return tr(m_input ? u"Text input options" : u"Text output options");
}

QelDescStr QxChangeEncodingModel::keep_coherent_label() const {
  if (m_input || m_apply_to_all_available) return QelDescStr();
  return tr(u"If the source file had a detectable encoding, keep it");
}

QelDescStr QxChangeEncodingModel::default_entry_label() const {
  return m_input ? QelDescStr() : tr(u"Use default loading encoding");
}

bool QxChangeEncodingModel::initial_safe_only() const {
  const uint32_t saving = m_saving.encoding;
  // In output mode the default means the loading encoding, so both tests ask whether the result
  // keeps the source's encoding.
  if (saving == QelEncoding::unspecified || saving == m_loading.encoding) return true;
  return m_loading.use_signature && QelMbcsTool::is_unicode(saving);
}

bool QxChangeEncodingModel::offers(uint32_t code_page, bool with_signature, bool safe_only) const {
  if (m_input || !safe_only) return true;
  // Without the signature flag in the loading record a safe-only list refuses every code page, the
  // loading one included.
  if (!m_loading.use_signature || !QelMbcsTool::is_unicode(code_page)) return false;
  return code_page != QelEncoding::utf7 || with_signature;
}

SQxEncodingChoices QxChangeEncodingModel::choices_of(const SEncodingProperties& record) const {
  SQxEncodingChoices choices;
  choices.encoding = record.encoding;
  // Input mode has no variants to choose from, so the entry counts as signed and the record's real
  // flag travels in ignore_signatures: use_signature false gives with_signature true and
  // ignore_signatures true, which read turns back into false.
  choices.with_signature = m_input ? true : record.use_signature;
  choices.line_endings = record.line_delimiter;
  choices.allow_lost = record.allow_approximations;
  choices.ignore_signatures = !record.use_signature;
  choices.keep_coherent = record.keep_coherent_signatures;
  return choices;
}

void QxChangeEncodingModel::read(const SQxEncodingChoices& choices, SEncodingProperties& record,
                                 bool& apply_to_all) const {
  record.encoding = choices.encoding;
  record.line_delimiter = choices.line_endings;
  // In input mode the record keeps the value it came in with, so callers must pass a filled
  // record.
  if (!m_input) record.keep_coherent_signatures = choices.keep_coherent;
  // Masking the box here keeps a stray check mark from widening target_slot to all sources when
  // the choice is not available.
  apply_to_all = m_apply_to_all_available && choices.apply_to_all;
  record.allow_approximations = choices.allow_lost;
  record.use_signature = m_input ? !choices.ignore_signatures : choices.with_signature;
}

QelSavedError QxChangeEncodingModel::try_conversion(QxBivaneDocument* document,
                                                    const SEncodingProperties& result) const {
  if (m_input || !document) return QelSavedError();
  // The document writes one result, whichever sources the record is for.
  return document->check_result_encoding(result);
}

QelDescStr QxChangeEncodingModel::conversion_failure_text(uint32_t encoding) const {
  uint32_t named = encoding;
  // Two fallbacks follow each other: the default is named by the loading encoding, and a code page
  // without a name by the default entry's label, so $0 is not left blank.
  if (named == QelEncoding::unspecified) named = m_loading.encoding;
  QelDescStr name;
  const std::string code_name = QelMbcsTool::get_encoding_name(named);
  if (!code_name.empty())
    name = QelDescStr(code_name.c_str(), static_cast<int64_t>(code_name.size()), QelEncoding::utf8);
  else
    name = tr(u"Use default loading encoding");
  QelDescStr text;
  tr(u"cannot convert document to $0").parameterize_args(text, 1, name);
  return text;
}

QelSavedError QxChangeEncodingModel::apply(QxBivaneDocument* document, bool input, int32_t slot,
                                           const SEncodingProperties& record, VqUserInterface* ui) {
  // Unlike try_conversion, which reports success without a document, this is an error, because
  // there is nothing to take the record.
  if (!document) return QelSavedError(QelError(QEL_ERR_BAD_STATE));
  return document->apply_encoding(input, slot, record, ui);
}
