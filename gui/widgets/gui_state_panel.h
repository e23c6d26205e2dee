#pragma once
// The state panel: a small white panel floating over a pane of a comparison
// view (its host) that tells the pane's state: a text, a bitmap, an
// animation (work in progress) and a help link. The host says where it
// goes; it follows the host window's size changes (after they have been
// handled: the size event posts a placement event) and its border shows
// whether the host's focus window has the keyboard focus: rgb(29, 0, 0)
// then, white otherwise. A click on it gives the focus back to the pane.
//
// VqHelpLink: a hyperlink whose click shows a page of the application's
// help instead of starting a browser (it handles the link event itself).
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "gui/widgets/gui_helpers.h"

class wxAnimationCtrl;
class wxStaticBitmap;
class wxStaticText;
class VqStatePanel;

// What a state panel's host answers.
class VqHost {
 public:
  virtual ~VqHost() = default;
  // The panel's rectangle in its parent's coordinates.
  virtual void get_placement(int panel_id, VqStatePanel* panel, wxRect& out) = 0;
  // The window whose size changes move the panel.
  virtual wxWindow* get_window(int panel_id, int flags) = 0;
  // The window whose focus the border shows; get_window by default.
  virtual wxWindow* get_focus_window(int panel_id, VqStatePanel* panel);
};

class VqHelpLink : public wxGenericHyperlinkCtrl {
 public:
  VqHelpLink() = default;
  // The address is the help topic.
  VqHelpLink(wxWindow* parent, wxWindowID id, const wxString& label, const SVqHelpReference& help,
             const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
             long style = wxHL_DEFAULT_STYLE, const wxString& name = wxASCII_STR(wxHyperlinkCtrlNameStr));

  void set_help(const SVqHelpReference& help);
  const SVqHelpReference& help() const { return m_help; }
  // An empty address: the section by number when the topic is empty, else
  // the topic; otherwise the topic the address names. No browser.
  void go_to_address();

 private:
  void on_link(wxHyperlinkEvent& event);

  SVqHelpReference m_help;

  wxDECLARE_DYNAMIC_CLASS(VqHelpLink);
  wxDECLARE_EVENT_TABLE();
};

class VqStatePanel : public wxPanel {
 public:
  // The shown parts.
  static constexpr int32_t kShowText = 1;
  static constexpr int32_t kShowAnimation = 2;
  static constexpr int32_t kShowHelpLink = 4;
  static constexpr int32_t kShowBitmap = 8;
  // The children's identifiers.
  static constexpr int kTextId = 6000;
  static constexpr int kAnimationId = 6001;
  static constexpr int kHelpLinkId = 6002;
  static constexpr int kBitmapId = 6003;
  // The border's colour while the host's focus window has the focus.
  static const wxColour kFocusColour;

  // Hidden; the host (may be null, not owned) must outlive the panel.
  VqStatePanel(wxWindow* parent, wxWindowID id, VqHost* host, const wxPoint& position = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
  ~VqStatePanel() override;
  // Detaches the panel from its host (it no longer follows or asks it);
  // for a host that goes before the panel.
  void detach_host();
  VqHost* host() const { return m_host; }

  // An art identifier of exactly "wxART_MISSING_IMAGE" leaves the bitmap
  // as it is; an empty animation path stops the animation.
  void set_state(int32_t shown_parts, const QelDescStr& text, const QelDescStr& help_label,
                 const SVqHelpReference& help, const wxString& art_id, const wxString& animation_path);
  // Where the host says, the text wrapped to its control's width.
  void update_placement();
  // Starts the animation when showing, stops it when hiding.
  bool Show(bool show = true) override;

  int32_t shown_parts() const { return m_shown; }
  wxStaticText* text_control() const { return m_text; }
  wxAnimationCtrl* animation_control() const { return m_animation; }
  VqHelpLink* help_link() const { return m_link; }
  wxStaticBitmap* bitmap_control() const { return m_bitmap; }
  // Whether the host's focus window has the focus (the border's colour).
  bool host_has_focus() const;

 private:
  void build_layout();
  void on_host_size(wxSizeEvent& event);
  void on_host_focus(wxFocusEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnPlacement(wxSizeEvent& event);

  VqHost* m_host = nullptr;
  // Held weakly: a host window gone first has taken the bindings with it.
  wxWeakRef<wxWindow> m_sizeWindow;
  wxWeakRef<wxWindow> m_focusWindow;
  int32_t m_shown = 0;
  QelDescStr m_textValue;
  QelDescStr m_helpLabel;
  SVqHelpReference m_help;
  wxStaticText* m_text = nullptr;
  wxAnimationCtrl* m_animation = nullptr;
  VqHelpLink* m_link = nullptr;
  wxStaticBitmap* m_bitmap = nullptr;

  wxDECLARE_EVENT_TABLE();
};

// The panel's own placement event (a size event of this type).
wxDECLARE_EVENT(VQ_EVT_STATE_PANEL_PLACEMENT, wxSizeEvent);
