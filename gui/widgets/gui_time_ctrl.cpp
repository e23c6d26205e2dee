#include "gui/widgets/gui_time_ctrl.h"

#include <algorithm>

wxIMPLEMENT_DYNAMIC_CLASS(MyTimeChangeEvent, wxNotifyEvent);
wxDEFINE_EVENT(EVT_TIME_CHANGED, MyTimeChangeEvent);
wxIMPLEMENT_DYNAMIC_CLASS(MyTextCtrl, wxTextCtrl);
wxIMPLEMENT_DYNAMIC_CLASS(MySpinButton, wxSpinButton);
wxIMPLEMENT_DYNAMIC_CLASS(MyTimeCtrl, wxControl);

wxBEGIN_EVENT_TABLE(MyTextCtrl, wxTextCtrl)
  EVT_CHAR(MyTextCtrl::OnChar)
  EVT_KEY_DOWN(MyTextCtrl::OnKeyDown)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(MySpinButton, wxSpinButton)
  EVT_SPIN_UP(wxID_ANY, MySpinButton::OnSpinUp)
  EVT_SPIN_DOWN(wxID_ANY, MySpinButton::OnSpinDown)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(MyTimeCtrl, wxPanel)
  EVT_SIZE(MyTimeCtrl::OnSize)
wxEND_EVENT_TABLE()

namespace {

// Whether the locale names the halves of the day.
bool locale_has_am_pm() {
  wxString am, pm;
  wxDateTime::GetAmPmStrings(&am, &pm);
  return !am.empty() && !pm.empty();
}

constexpr long kTextStyle = wxTAB_TRAVERSAL | wxTE_PROCESS_TAB;
constexpr unsigned long kTextLength = 11;
// The spin button's range; its value is never read.
constexpr int kSpinLimit = 32767;
// The widest text the field shows.
const char* const kWidestTime = "00:00:00 MM";

}  // namespace

// ---- the text field

MyTextCtrl::MyTextCtrl(MyTimeCtrl* owner, const wxString& value)
    : wxTextCtrl(owner, wxID_ANY, value), m_owner(owner), m_field(locale_has_am_pm()) {
  m_field.set_listener([this](const wxString& text) { Announce(text); });
}

void MyTextCtrl::Announce(const wxString& text) {
  ChangeValue(text);
  MyTimeChangeEvent event(EVT_TIME_CHANGED, m_owner ? m_owner->GetId() : GetId());
  event.SetEventObject(m_owner);
  event.SetTime(text);
  GetEventHandler()->ProcessEvent(event);
}

void MyTextCtrl::ReadField() {
  m_field.set_text(GetValue());
  m_field.set_position(static_cast<int>(GetInsertionPoint()));
}

void MyTextCtrl::ShowSelection() {
  const long length = GetLastPosition();
  SetSelection(std::min<long>(m_field.selection_from(), length), std::min<long>(m_field.selection_to(), length));
}

bool MyTextCtrl::HandleKey(int code, bool shift) {
  ReadField();
  EQxTimeKey key = EQxTimeKey::other;
  wxChar digit = 0;
  if (code >= '0' && code <= '9') {
    key = EQxTimeKey::digit;
    digit = static_cast<wxChar>(code);
  } else if (code == WXK_TAB) {
    key = EQxTimeKey::tab;
  } else if (code == 'a' || code == 'A') {
    key = EQxTimeKey::letter_a;
  } else if (code == 'p' || code == 'P') {
    key = EQxTimeKey::letter_p;
  } else if (code == WXK_LEFT) {
    key = EQxTimeKey::left;
  } else if (code == WXK_RIGHT) {
    key = EQxTimeKey::right;
  } else if (code == WXK_UP) {
    key = EQxTimeKey::up;
  } else if (code == WXK_DOWN) {
    key = EQxTimeKey::down;
  }
  if (m_field.key(key, digit, shift)) return true;
  ShowSelection();
  return false;
}

void MyTextCtrl::OnChar(wxKeyEvent& event) {
  if (!HandleKey(event.GetKeyCode(), event.ShiftDown())) return;
  // Tab out of the last field: the focus goes on to the control after the
  // time control (GTK's entry does not move it for a Tab passed on).
  Navigate(wxNavigationKeyEvent::IsForward);
}

void MyTextCtrl::OnKeyDown(wxKeyEvent& event) {
  // GTK's entry turns a printable key into text itself (replacing the
  // selection, or refusing it when the text is at its maximum length)
  // before the character event is sent: such keys are taken here.
  const wxChar typed = event.GetUnicodeKey();
  if (typed >= 32 && typed != 127 && !event.HasAnyModifiers()) {
    HandleKey(typed, false);
    return;
  }
  event.Skip();
}

void MyTextCtrl::StepField(bool up) {
  ReadField();
  m_field.select_field();
  m_field.take_field_text();
  m_field.step(up);
  m_field.apply();
  m_field.select_field();
  ShowSelection();
}

// ---- the spin button

MySpinButton::MySpinButton(MyTimeCtrl* owner)
    : wxSpinButton(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxTAB_TRAVERSAL,
                   wxASCII_STR("wxSpinButton")),
      m_owner(owner) {
  SetRange(-kSpinLimit, kSpinLimit);
}

void MySpinButton::Spin(bool up) {
  MyTextCtrl* text = m_owner ? m_owner->GetTextCtrl() : nullptr;
  if (!text) return;
  const long caret = text->GetInsertionPoint();
  text->SetFocus();
  text->SetInsertionPoint(caret);
  text->StepField(up);
}

void MySpinButton::OnSpinUp(wxSpinEvent&) { Spin(true); }
void MySpinButton::OnSpinDown(wxSpinEvent&) { Spin(false); }

// ---- the control

MyTimeCtrl::MyTimeCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                       const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER, wxASCII_STR(wxPanelNameStr)) {
  m_text = new MyTextCtrl(this, value);
  m_spin = new MySpinButton(this);
  m_text->SetWindowStyleFlag(kTextStyle);
  m_text->SetMaxLength(kTextLength);
  SetSize(wxRect(pos, GetBestSize()));
  LayOutChildren(GetSize().x, GetSize().y);
  Enable(false);
  Show(true);
}

MyTimeCtrl::~MyTimeCtrl() {
  delete m_text;
  delete m_spin;
}

void MyTimeCtrl::set_time(const wxDateTime& time) {
  if (!m_text) return;
  const wxString format = m_text->IsTwelveHour() ? "%I:%M:%S %p" : "%H:%M:%S";
  wxString text = time.Format(format, wxDateTime::Local);
  text.Trim(true);
  m_text->SetValue(text);
}

wxDateTime MyTimeCtrl::get_time() const {
  wxDateTime time;
  if (!m_text || !time.ParseTime(m_text->GetValue())) return wxDateTime();
  return time;
}

wxString MyTimeCtrl::get_value() const { return m_text ? m_text->GetValue() : wxString(); }

bool MyTimeCtrl::Show(bool show) {
  wxPanel::Show(show);
  if (m_text) m_text->Show(show);
  if (m_spin) m_spin->Show(show);
  return true;
}

bool MyTimeCtrl::Enable(bool enable) {
  wxPanel::Enable(enable);
  if (m_text) m_text->Enable(enable);
  if (m_spin) m_spin->Enable(enable);
  return true;
}

wxSize MyTimeCtrl::DoGetBestSize() const {
  // Made by name without its children: nothing of its own to measure.
  if (!m_text || !m_spin) return wxPanel::DoGetBestSize();
  // The text field's best width less the spin button's plus 12 was sized
  // for narrow spin buttons: with GTK's (wider than the text field's best
  // width leaves) the text field would get a negative width. The text field
  // gets the room of its widest text, the spin button its own best width,
  // and the control the taller of the two.
  const wxSize text = m_text->GetBestSize();
  const wxSize spin = m_spin->GetBestSize();
  const int text_width = m_text->GetSizeFromTextSize(m_text->GetTextExtent(kWidestTime).x).x;
  return wxSize(std::max(text.x - spin.x + 12, text_width + spin.x + 2), std::max(text.y, spin.y));
}

void MyTimeCtrl::LayOutChildren(int width, int height) {
  if (!m_text || !m_spin) return;
  const int spin = m_spin->GetBestSize().x;
  m_text->SetSize(0, 0, width - spin - 2, height);
  m_spin->SetSize(width - spin, 0, spin, height);
}

void MyTimeCtrl::DoMoveWindow(int x, int y, int width, int height) {
  wxPanel::DoMoveWindow(x, y, width, height);
  LayOutChildren(width, height);
}

void MyTimeCtrl::OnSize(wxSizeEvent& event) {
  LayOutChildren(event.GetSize().x, event.GetSize().y);
  event.Skip();
}
