#pragma once
// A push button that drops a menu when clicked, with a small downward arrow
// after its label or bitmap. The menu is given once (SetMenu; the button
// owns it) or made afresh for each click by a subclass (CreateMenu; it
// lives for that popup only). The click pops the menu up below the button,
// at its bottom-left corner.
#include <wx/bitmap.h>
#include <wx/button.h>

class wxMenu;

class vqMenuButton : public wxButton {
 public:
  // The arrow: 9 x 5 pixels, black where the pattern has '0', transparent
  // where it has '4', rows from the top.
  static constexpr int kArrowWidth = 9;
  static constexpr int kArrowHeight = 5;
  static constexpr const char* kArrowPattern[kArrowHeight] = {"000000044", "400000444", "440004444", "444044444",
                                                              "444444444"};
  // The gap between a bitmap and the arrow.
  static constexpr int kArrowGap = 4;

  vqMenuButton() = default;
  // The label, the arrow to its right.
  vqMenuButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0, const wxValidator& validator = wxDefaultValidator,
               const wxString& name = wxASCII_STR(wxButtonNameStr));
  // No text; one picture: the bitmap, then the arrow (composed_bitmap).
  vqMenuButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, const wxPoint& position = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0, const wxValidator& validator = wxDefaultValidator,
               const wxString& name = wxASCII_STR(wxButtonNameStr));
  ~vqMenuButton() override;

  // A new menu for one click; null here.
  virtual wxMenu* CreateMenu();
  // The held menu at the point (relative to the button), else one from
  // CreateMenu, deleted after the popup; nothing when it gives null.
  virtual void ShowMenu(const wxPoint& point);

  // Deletes the menu held before; the button owns the new one (may be null).
  void SetMenu(wxMenu* menu);
  wxMenu* GetMenu() const { return m_menu; }

  // The arrow alone: black, opaque only in the triangle.
  static wxBitmap arrow_bitmap();
  // Transparent, as wide as the bitmap + 4 + the arrow and as high as the
  // higher of the two; the bitmap at the left and the arrow 4 pixels after
  // it, both centred vertically.
  static wxBitmap composed_bitmap(const wxBitmap& bitmap);

 private:
  void OnButton(wxCommandEvent& event);

  wxMenu* m_menu = nullptr;

  wxDECLARE_DYNAMIC_CLASS(vqMenuButton);
  wxDECLARE_EVENT_TABLE();
};
