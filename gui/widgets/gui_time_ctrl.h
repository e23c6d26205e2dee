#pragma once
// MyTimeCtrl: a time of day entered field by field, a text field
// (MyTextCtrl, "HH:MM:SS AM") with a spin button (MySpinButton) beside it.
// The editing rules are app/app_time_field.h's; every change sends a
// MyTimeChangeEvent of type EVT_TIME_CHANGED with the whole text, from the
// text field up to the control and its parents.
//
// With the locale's AM/PM strings the text shows hours 01 to 12
// ("%I:%M:%S %p"), matching the field's steps 1..12; without, "%H:%M:%S".
// The control starts disabled: its owner sets the time and enables it.
#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/panel.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include "app/app_time_field.h"

class MyTimeChangeEvent : public wxNotifyEvent {
 public:
  MyTimeChangeEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxNotifyEvent(type, id) {}
  wxEvent* Clone() const override { return new MyTimeChangeEvent(*this); }
  const wxString& GetTime() const { return m_time; }
  void SetTime(const wxString& time) { m_time = time; }

 private:
  wxString m_time;

  wxDECLARE_DYNAMIC_CLASS(MyTimeChangeEvent);
};

wxDECLARE_EXPORTED_EVENT(, EVT_TIME_CHANGED, MyTimeChangeEvent);

class MyTimeCtrl;

class MyTextCtrl : public wxTextCtrl {
 public:
  MyTextCtrl() : m_field(false) {}
  MyTextCtrl(MyTimeCtrl* owner, const wxString& value);
  // The key's field rules at the caret; printable keys are taken when
  // pressed (OnKeyDown), the others as characters.
  void OnChar(wxKeyEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  // One step of the field at the caret (the spin button's).
  void StepField(bool up);
  bool IsTwelveHour() const { return m_field.twelve_hour(); }

 private:
  // The field under the caret read from the window.
  void ReadField();
  // True when the key goes on (Tab out of the last field).
  bool HandleKey(int code, bool shift);
  void ShowSelection();
  void Announce(const wxString& text);

  MyTimeCtrl* m_owner = nullptr;
  QxTimeField m_field;

  wxDECLARE_DYNAMIC_CLASS(MyTextCtrl);
  wxDECLARE_EVENT_TABLE();
};

class MySpinButton : public wxSpinButton {
 public:
  MySpinButton() = default;
  explicit MySpinButton(MyTimeCtrl* owner);
  // Tab passes it by: it gives the text field the focus when used.
  bool AcceptsFocusFromKeyboard() const override { return false; }
  void OnSpinUp(wxSpinEvent& event);
  void OnSpinDown(wxSpinEvent& event);

 private:
  void Spin(bool up);
  MyTimeCtrl* m_owner = nullptr;

  wxDECLARE_DYNAMIC_CLASS(MySpinButton);
  wxDECLARE_EVENT_TABLE();
};

class MyTimeCtrl : public wxPanel {
 public:
  MyTimeCtrl() = default;
  MyTimeCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxString(),
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
  ~MyTimeCtrl() override;

  // The local time formatted, trailing blanks removed.
  void set_time(const wxDateTime& time);
  // The text parsed as a time of day; invalid when it does not parse.
  wxDateTime get_time() const;
  wxString get_value() const;

  bool Show(bool show = true) override;
  bool Enable(bool enable = true) override;
  MyTextCtrl* GetTextCtrl() const { return m_text; }
  MySpinButton* GetSpinButton() const { return m_spin; }

 protected:
  wxSize DoGetBestSize() const override;
  void DoMoveWindow(int x, int y, int width, int height) override;

 private:
  // The text field left, the spin button at the right edge, both the full
  // height, from the panel's own origin.
  void LayOutChildren(int width, int height);
  void OnSize(wxSizeEvent& event);

  MyTextCtrl* m_text = nullptr;
  MySpinButton* m_spin = nullptr;

  wxDECLARE_DYNAMIC_CLASS(MyTimeCtrl);
  wxDECLARE_EVENT_TABLE();
};
