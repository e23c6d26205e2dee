#pragma once
// A splitter whose sash stays at a fraction of its length: a resize moves
// the sash so that the panes keep their proportions, and a drag of the
// sash sets the fraction. The length is the client height of a horizontal
// split (panes above each other), else the client width.
#include <wx/splitter.h>

class wxProportionalSplitterWindow : public wxSplitterWindow {
 public:
  wxProportionalSplitterWindow() = default;
  // The proportion is clamped to [0, 1].
  wxProportionalSplitterWindow(wxWindow* parent, wxWindowID id, float proportion = 0.5f, long style = wxSP_3D,
                               const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  // Clamps to [0, 1], stores and applies it.
  void SetSashProportion(float proportion);
  float GetSashProportion() const { return m_proportion; }
  // Stores the proportion (0.5 when outside [0, 1]) and answers the length
  // times it, truncated.
  int proportion_to_position(float proportion);
  // The sash at the length times the proportion, redrawn; a move of our own.
  void reset_sash();

  bool OnSashPositionChange(int new_position) override;

 private:
  int length() const;
  void OnSize(wxSizeEvent& event);

  bool m_internalMove = false;
  float m_proportion = 0.5f;

  wxDECLARE_DYNAMIC_CLASS(wxProportionalSplitterWindow);
  wxDECLARE_EVENT_TABLE();
};
