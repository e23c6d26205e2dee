/*
 * Runs the modal dialog that gives a page's source another loading or saving encoding. The
 * constructor loads the resource for the mode, hides what the mode does not use and fills the
 * controls from the model's record. From then on read_controls turns the controls into choices,
 * the model turns choices into a record, and fill goes the other way; the OK and filter handlers
 * both work through that cycle. qx_change_source_encoding keeps the dialog on its stack, checks
 * its status before showing it, and applies the result only after OK and a fresh look at the
 * page's document.
 */
#include "gui/main/gui_encoding_dialog.h"

#include <wx/accel.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "documents/doc_kind.h"
#include "documents/doc_app.h"
#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/app/gui_choice_fillers.h"
#include "gui/app/gui_message_dialog.h"
#include "gui/main/gui_text_page.h"
#include "gui/widgets/gui_helpers.h"

wxBEGIN_EVENT_TABLE(QxChangeEncodingDialog, wxDialog)
  EVT_BUTTON(wxID_OK, QxChangeEncodingDialog::on_ok)
  EVT_CHECKBOX(XRCID("ID_CHK_SAFE_ONLY"), QxChangeEncodingDialog::on_safe_only)
  EVT_BUTTON(wxID_HELP, QxChangeEncodingDialog::on_help_button)
  EVT_HELP(wxID_ANY, QxChangeEncodingDialog::on_help)
  EVT_MENU(wxID_CLOSE, QxChangeEncodingDialog::on_close)
wxEND_EVENT_TABLE()

namespace {

struct SFilterContext {
  const QxChangeEncodingModel* model;
  bool safe_only;
};

// The filler calls this back with the pointer it was given: an SFilterContext on fill's stack,
// valid only while that call runs.
bool offered(uint32_t code_page, bool with_signature, void* user_data) {
  const auto* context = static_cast<const SFilterContext*>(user_data);
  return context->model->offers(code_page, with_signature, context->safe_only);
}

void show(wxWindow* window, bool shown) {
  if (window) window->Show(shown);
}

}  // namespace

QxChangeEncodingDialog::QxChangeEncodingDialog(bool input, bool apply_to_all_available, int32_t slot,
                                               QxApp* application, QxBivaneTextFrame* page,
                                               const SEncodingProperties& loading, const SEncodingProperties& saving)
    : m_model(input, apply_to_all_available, slot, loading, saving),
      m_result(input ? loading : saving),
      m_page(page),
      m_application(application) {
  wxWindow* parent = page ? wxGetTopLevelParent(page) : nullptr;
  bool loaded = false;
  {
    wxLogNull quiet;  // the status says it
    loaded = wxXmlResource::Get()->LoadDialog(this, parent, wxString::FromUTF8(m_model.resource_name()));
  }
  // Leaves before any control is touched. A missing control sets the same error code, so
  // qx_change_source_encoding tells this case apart by the dialog having no sizer.
  if (!loaded) {
    m_status = QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"widget $0 not found"), QelDescStr(m_model.resource_name()));
    return;
  }
  // Escape becomes a wxID_CLOSE menu command, which the event table sends to on_close, and the
  // dialog ends as cancelled.
  wxAcceleratorEntry escape(wxACCEL_NORMAL, WXK_ESCAPE, wxID_CLOSE);
  SetAcceleratorTable(wxAcceleratorTable(1, &escape));
  SetTitle(m_model.title().to_wx_string());
  // Hidden controls stay in the window, so control() can still find them, and fill and
  // read_controls go through the line endings in input mode too.
  if (input) {
    show(control("ID_LINE_ENDINGS_TEXT"), false);
    show(control("ID_LINE_ENDINGS"), false);
    show(control("ID_CHK_SAFE_ONLY"), false);
  } else {
    const QelDescStr relabel = m_model.keep_coherent_label();
    if (!relabel.is_empty())
      if (wxWindow* box = control("ID_CHK_KEEP_COHERENT_SIGNED")) box->SetLabel(relabel.to_wx_string());
    // Must come before the fill at the end: its filter reads this box through safe_only() and
    // would otherwise build the encodings from the resource's own setting.
    if (auto* box = dynamic_cast<wxCheckBox*>(control("ID_CHK_SAFE_ONLY"))) box->SetValue(m_model.initial_safe_only());
  }
  if (!apply_to_all_available) show(control("ID_CHK_APPLY_TO_ALL"), false);
  Layout();
  Fit();
  fill(m_model.shown());
}

wxWindow* QxChangeEncodingDialog::control(const char* name) {
  wxWindow* window = find_control_by_name(this, name);
  if (!window && m_status.code() == QEL_OK)
    m_status = QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"widget $0 not found"), QelDescStr(name));
  return window;
}

bool QxChangeEncodingDialog::safe_only() {
  // Input mode hides the box and gives it no value, so it is not asked.
  if (m_model.input()) return false;
  auto* box = dynamic_cast<wxCheckBox*>(control("ID_CHK_SAFE_ONLY"));
  return box && box->GetValue();
}

void QxChangeEncodingDialog::fill(const SEncodingProperties& record) {
  const SQxEncodingChoices choices = m_model.choices_of(record);
  if (auto* encodings = dynamic_cast<wxChoice*>(control("ID_ENCODING"))) {
    SFilterContext context{&m_model, safe_only()};
    fill_encoding_choice(encodings, m_model.offers_variants(), choices.encoding, choices.with_signature,
                         m_model.default_entry_label().to_wx_string(), offered, &context);
    // An encoding the filter leaves out gives way to the default entry, so
    // that what is shown is what OK takes.
    if (encodings->GetSelection() == wxNOT_FOUND && encodings->GetCount() > 0) encodings->SetSelection(0);
  }
  if (wxWindow* endings = control("ID_LINE_ENDINGS")) fill_line_ending_choice(endings, true, choices.line_endings);
  if (auto* box = dynamic_cast<wxCheckBox*>(control("ID_CHK_ALLOW_LOST_CHARACTERS"))) box->SetValue(choices.allow_lost);
  if (m_model.input()) {
    if (auto* box = dynamic_cast<wxCheckBox*>(control("ID_CHK_IGNORE_SIGNATURES")))
      box->SetValue(choices.ignore_signatures);
  } else if (auto* box = dynamic_cast<wxCheckBox*>(control("ID_CHK_KEEP_COHERENT_SIGNED"))) {
    box->SetValue(choices.keep_coherent);
  }
}

SQxEncodingChoices QxChangeEncodingDialog::read_controls() {
  // What a missing control would hold: the record the dialog started from.
  SQxEncodingChoices choices = m_model.choices_of(m_model.shown());
  if (wxWindow* encodings = control("ID_ENCODING")) {
    // One entry decides both the encoding and its signature, so the signature flag is handed over
    // with it.
    choices.encoding = get_selected_encoding(encodings, choices.with_signature);
  }
  if (wxWindow* endings = control("ID_LINE_ENDINGS")) choices.line_endings = get_selected_line_ending(endings);
  auto checked = [this](const char* name, bool& value) {
    if (auto* box = dynamic_cast<wxCheckBox*>(control(name))) value = box->GetValue();
  };
  if (m_model.input())
    checked("ID_CHK_IGNORE_SIGNATURES", choices.ignore_signatures);
  else
    checked("ID_CHK_KEEP_COHERENT_SIGNED", choices.keep_coherent);
  if (m_model.apply_to_all_available()) checked("ID_CHK_APPLY_TO_ALL", choices.apply_to_all);
  checked("ID_CHK_ALLOW_LOST_CHARACTERS", choices.allow_lost);
  return choices;
}

// Passes the choices through a record and back, so that what the user picked survives the rebuilt
// encoding list, except an encoding the new filter leaves out. The apply to all answer is dropped,
// since fill does not touch that box.
void QxChangeEncodingDialog::on_safe_only(wxCommandEvent&) {
  SEncodingProperties current(m_model.shown());
  bool all = false;
  m_model.read(read_controls(), current, all);
  fill(current);
}

// The record lands in m_result before the trial conversion, so after a failure it holds the
// refused encoding until the next OK writes it again. Hence result() counts only once ShowModal
// has answered wxID_OK.
void QxChangeEncodingDialog::on_ok(wxCommandEvent&) {
  m_model.read(read_controls(), m_result, m_apply_to_all);
  if (!m_model.input()) {
    QxBivaneDocument* document = m_page ? m_page->document() : nullptr;
    const QelSavedError tried = m_model.try_conversion(document, m_result);
    if (qel_is_error(tried.code())) {
      (void)VqMessageBox(m_model.conversion_failure_text(m_result.encoding).to_wx_string(),
                         qel_translate(u"Quenmoor", kBivaneTextDomain).to_wx_string(), wxOK, this);
      return;
    }
  }
  EndModal(wxID_OK);
}

void QxChangeEncodingDialog::on_help_button(wxCommandEvent&) {
  if (m_application) (void)m_application->display_help_section(QxChangeEncodingModel::kHelpSection);
}

void QxChangeEncodingDialog::on_help(wxHelpEvent&) {
  if (m_application) (void)m_application->display_help_section(QxChangeEncodingModel::kHelpSection);
}

void QxChangeEncodingDialog::on_close(wxCommandEvent&) { EndModal(wxID_CANCEL); }

void qx_change_source_encoding(QxBivaneTextFrame& page, int32_t slot, bool input) {
  QxBivaneDocument* document = page.document();
  if (!document || slot < 0 || slot > 3) return;
  const SSourceDescription& source = document->get_full_options().options.source(slot);
  // Records of its own rather than references, since ShowModal runs an event loop in which the
  // document and its options may go.
  const SEncodingProperties loading(source.loading());
  const SEncodingProperties saving(source.saving());
  QxChangeEncodingDialog dialog(input, QxDocumentKind::is_comparison(document->kind()), slot,
                                QxBivaneAppServices::get_instance(), &page, loading, saving);
  // A status alone does not stop the dialog: with one control missing it still has its sizer and
  // is shown, and the handlers pass over the gap.
  if (dialog.status().code() != QEL_OK && !dialog.GetSizer()) {
    // Without its resource there is no dialog to show.
    if (QxBivaneAppServices* app = QxBivaneAppServices::get_instance())
      app->report_error(QelSavedError(dialog.status()), true, QelDescStr());
    return;
  }
  if (dialog.ShowModal() != wxID_OK) return;
  // The document may have gone with a nested event loop.
  QelSmartPtr<QxBivaneDocument> kept(page.document());
  if (!kept) return;
  const QelSavedError applied =
      QxChangeEncodingModel::apply(kept.get(), input, dialog.model().target_slot(dialog.apply_to_all()),
                                   dialog.result(), page.coordinator());
  if (qel_is_error(applied.code()))
    if (QxBivaneAppServices* app = QxBivaneAppServices::get_instance())
      app->report_error(applied, true, QelDescStr());
}
