#pragma once
// A small floating palette of bitmap buttons shown by the mouse (over a
// difference of a comparison view, say), with an optional button that opens
// a menu of more commands. It never takes the keyboard focus, hands its
// commands to the top-level window under it, and goes shortly after the
// mouse has left both the palette and the areas that keep it open (its
// hide timer ticks every 100 ms, only while the mouse is outside them).
// With its menu open it goes only once the menu has closed. Subclasses
// supply the menu (CreateMenu, or kOwnMenu and their own ShowMenu) and the
// keep-alive areas. The layout's rule is qx_fly_by_layout
// (app/app_widget_rules.h).
#include <wx/bmpbuttn.h>
#include <wx/popupwin.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <vector>

class wxMenu;

// A bitmap button that never takes the focus.
class wxBitmapButtonWithNoFocus : public wxBitmapButton {
 public:
  using wxBitmapButton::wxBitmapButton;
  bool AcceptsFocus() const override { return false; }
  void SetFocus() override {}
};

class VqFlyByMenu : public wxPopupWindow {
 public:
  // A tool as the caller describes it.
  struct SToolDescription {
    int id = wxID_ANY;
    wxBitmap bitmap;
    wxString bitmap_resource;  // an XRC bitmap name, used when the bitmap is not valid
    wxString tooltip;
  };
  struct SPositionedTool {
    int id = wxID_ANY;
    wxBitmap bitmap;
    wxString bitmap_resource;
    wxString tooltip;
    wxBitmapButtonWithNoFocus* button = nullptr;  // null until the layout
  };
  struct KeepAlive {
    wxWeakRef<wxWindow> window;
    wxRect area;  // client coordinates of the window
  };

  // The menu button's identifier.
  static constexpr int kMenuButtonId = 6000;
  // The period of the hide timer.
  static constexpr int kHidePeriodMs = 100;
  // The popup's flags (with a simple border).
  static constexpr long kPopupFlags = 0x0200010E;
  // m_menu's value for a subclass that shows its own menu.
  static wxMenu* const kOwnMenu;

  VqFlyByMenu();
  ~VqFlyByMenu() override;

  // The popup as a child of the parent's top-level window.
  bool Create(wxWindow* parent, const SToolDescription* tools, size_t count, int direction, const wxSize& tool_size);
  void EnableAutoHide(bool enable);
  // Ignored for a null window or an area of negative size.
  void AddKeepAlive(wxWindow* window, const wxRect& area);
  // Laid out at the mouse on first showing.
  bool Show(bool show = true) override;
  // Laid out at the point (screen) with the alignment on first showing.
  void ShowAt(const wxPoint& point, int alignment);

  // The menu to use; null here.
  virtual wxMenu* CreateMenu();
  // The menu at the point (palette coordinates): asks CreateMenu first when
  // not asked yet; nothing for kOwnMenu.
  virtual void ShowMenu(const wxPoint& point);

  bool is_realized() const { return m_realized; }
  bool is_hide_pending() const { return m_hidePending; }
  const std::vector<SPositionedTool>& tools() const { return m_tools; }
  wxBitmapButton* menu_button() const { return m_menuButton; }
  int margin() const { return m_margin; }
  int border() const { return m_border; }

 private:
  void realize(const wxPoint& point, int alignment);
  bool has_menu();
  void start_hide_timer();
  void OnToolCommand(wxCommandEvent& event);
  void OnMenuButton(wxCommandEvent& event);
  void OnHideTimer(wxTimerEvent& event);
  void on_keep_alive(wxMouseEvent& event);

  std::vector<SPositionedTool> m_tools;
  std::vector<KeepAlive> m_keepAlives;
  wxMenu* m_menu = nullptr;
  wxBitmapButton* m_menuButton = nullptr;
  int m_direction = 240;
  wxSize m_requestedSize = wxDefaultSize;
  wxSize m_toolSize = wxSize(0, 0);
  int m_margin = 0;
  int m_border = 0;
  bool m_realized = false;
  bool m_autoHide = false;
  bool m_menuShown = false;
  bool m_hidePending = false;
  wxTimer m_hideTimer;

  wxDECLARE_CLASS(VqFlyByMenu);
  wxDECLARE_EVENT_TABLE();
};
