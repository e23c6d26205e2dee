#pragma once
// Status bars whose fields host controls.
//
// wxPanelStatusBar: each field may hold a control (owned by the bar, kept
// inside the field's rectangle) and may size itself to its content (its
// control's best width, or its status text's extent, plus 10 pixels); fields
// can be replaced in the middle of the bar (SpliceFields). A field index
// outside the bar is a caller's error: nothing happens, GetFieldControl
// answers null.
//
// VqStatusBar fills fields with TML labels (VqTMLStaticText) or an
// animation.
#include <wx/statusbr.h>

#include <vector>

class wxAnimationCtrl;
class VqTMLStaticText;

class wxPanelStatusBar : public wxStatusBar {
 public:
  // The extra width of an auto-sized field.
  static constexpr int kAutoSizeMargin = 10;

  wxPanelStatusBar();
  wxPanelStatusBar(wxWindow* parent, wxWindowID id = wxID_ANY, long style = wxSTB_DEFAULT_STYLE,
                   const wxString& name = wxASCII_STR(wxStatusBarNameStr));
  ~wxPanelStatusBar() override;

  bool Layout() override;
  // Fewer than one field: nothing happens.
  void SetFieldsCount(int number = 1, const int* widths = nullptr) override;
  void SetStatusWidths(int n, const int widths_field[]) override;
  void SetStatusStyles(int n, const int styles[]) override;
  void SetMinHeight(int height) override;
  // Stores the control (may be null) in the field, deleting the one there
  // when asked, and lays the bar out.
  virtual void SetFieldControl(wxWindow* control, int field, bool delete_old = true);
  // The field control's label when it has one, else the status text.
  virtual void SetFieldStatusText(const wxString& text, int field);

  wxWindow* GetFieldControl(int field) const;
  void SetStatusFieldAutoSized(bool auto_sized, int field);
  bool IsStatusFieldAutoSized(int field) const;
  // Replaces the fields [start, end) by count new fields with the given
  // widths (-1 when null), styles (0) and auto-size flags (false), no
  // control and no text; the last field always stays (end < count of
  // fields), otherwise nothing happens.
  void SpliceFields(int start, int end, int count, const int* widths = nullptr, const int* styles = nullptr,
                    const bool* auto_sized = nullptr);

 protected:
  bool valid_field(int field) const { return field >= 0 && field < GetFieldsCount(); }
  void auto_size_fields();

 private:
  void OnSize(wxSizeEvent& event);

  std::vector<wxWindow*> m_fieldControls;
  std::vector<bool> m_autoSized;

  wxDECLARE_DYNAMIC_CLASS(wxPanelStatusBar);
  wxDECLARE_EVENT_TABLE();
};

class VqStatusBar : public wxPanelStatusBar {
 public:
  VqStatusBar() = default;
  VqStatusBar(wxWindow* parent, wxWindowID id = wxID_ANY, long style = wxSTB_DEFAULT_STYLE,
              const wxString& name = wxASCII_STR(wxStatusBarNameStr))
      : wxPanelStatusBar(parent, id, style, name) {}

  // The field shows the markup in its TML label (made when it has none).
  void SetFieldText(const wxString& markup, int field);
  // The field shows the text as it is, in its TML label's plain text.
  void SetFieldStatusText(const wxString& text, int field) override;
  // The status text, the TML label's plain text, or the control's label.
  wxString GetFieldText(int field) const;
  // Plays the animation at the file-system location in the field.
  void SetFieldAnimation(const wxString& location, int field);

 private:
  VqTMLStaticText* tml_label(int field, const wxString& markup);

  wxDECLARE_CLASS(VqStatusBar);
};
