/*
 * Checks dialog fields when the toolkit validates a window, and shows one message for a field that
 * fails. Both validators hand the control's current value and window name to a shared check, and
 * report turns the resulting error into a message box and a false return.
 */
#include "gui/app/gui_validators.h"

#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/textctrl.h>

#include "app/app_field_checks.h"
#include "app/app_message_box.h"
#include "gui/app/gui_message_dialog.h"

// Creation by class name needs a default constructor, which is why both classes declare one.
wxIMPLEMENT_DYNAMIC_CLASS(ChoiceValidator, wxGenericValidator);
wxIMPLEMENT_DYNAMIC_CLASS(TextValidator, wxTextValidator);

namespace {

constexpr long kConflictStyle = QX_MB_OK | QX_MB_ICON_WARNING;  // 0x104

bool report(const QelError& error, wxWindow* parent) {
  if (!qel_is_error(error.code())) return true;
  (void)VqMessageBox(QelSavedError(error).get_message().to_wx_string(), _("Validation conflict"), kConflictStyle, parent);
  return false;
}

}  // namespace

bool ChoiceValidator::Validate(wxWindow* parent) {
  if (!m_required) return true;
  auto* choice = dynamic_cast<wxChoice*>(GetWindow());
  // A control that is not a wxChoice counts as having no selection.
  const int selection = choice ? choice->GetSelection() : -1;
  return report(qx_check_choice(m_required, selection, GetWindow() ? GetWindow()->GetName() : wxString()), parent);
}

TextValidator::TextValidator(long style, wxString* value, uint32_t minimum, uint32_t maximum)
    : wxTextValidator(style, value), m_minimum(minimum), m_maximum(maximum) {
  if (style & wxFILTER_EXCLUDE_CHAR_LIST) SetCharExcludes(qx_file_name_excluded_characters());
}

bool TextValidator::Validate(wxWindow* parent) {
  // The toolkit's own check goes first; when it fails, the length is not examined.
  if (!wxTextValidator::Validate(parent)) return false;
  wxWindow* control = GetWindow();
  if (!control || !control->IsEnabled()) return true;
  auto* text = dynamic_cast<wxTextCtrl*>(control);
  const QelError checked =
      qx_check_text_length(text ? text->GetValue() : wxString(), m_minimum, m_maximum, control->GetName());
  if (!qel_is_error(checked.code())) return true;
  // Moves the user to the offending field before the message appears.
  control->SetFocus();
  return report(checked, parent);
}
