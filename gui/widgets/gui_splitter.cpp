/*
 * Keeps the sash at m_proportion of the client length: OnSize and SetSashProportion place it
 * through reset_sash, and OnSashPositionChange derives a new proportion from other moves.
 */
#include "gui/widgets/gui_splitter.h"

#include <algorithm>

wxIMPLEMENT_DYNAMIC_CLASS(wxProportionalSplitterWindow, wxSplitterWindow);

wxBEGIN_EVENT_TABLE(wxProportionalSplitterWindow, wxSplitterWindow)
  EVT_SIZE(wxProportionalSplitterWindow::OnSize)
wxEND_EVENT_TABLE()

namespace {
float clamped(float proportion) { return std::clamp(proportion, 0.0f, 1.0f); }
}  // namespace

wxProportionalSplitterWindow::wxProportionalSplitterWindow(wxWindow* parent, wxWindowID id, float proportion,
                                                           long style, const wxPoint& position, const wxSize& size)
    : wxSplitterWindow(parent, id, position, size, style, wxString()),
      m_proportion(clamped(proportion)) {}

int wxProportionalSplitterWindow::length() const {
  const wxSize client = GetClientSize();
  return GetSplitMode() == wxSPLIT_HORIZONTAL ? client.y : client.x;
}

void wxProportionalSplitterWindow::SetSashProportion(float proportion) {
  m_proportion = clamped(proportion);
  reset_sash();
}

int wxProportionalSplitterWindow::proportion_to_position(float proportion) {
  // Unlike clamped, this falls back to the middle: 1.5 gives 0.5, as does NaN, which fails both
  // comparisons.
  m_proportion = proportion >= 0.0f && proportion <= 1.0f ? proportion : 0.5f;
  return static_cast<int>(static_cast<float>(length()) * m_proportion);
}

void wxProportionalSplitterWindow::reset_sash() {
  // Marks the move as internal so that rounding is not fed back: half of 101 is cut to 50, which
  // would read back as about 0.495.
  m_internalMove = true;
  SetSashPosition(static_cast<int>(static_cast<float>(length()) * m_proportion), true);
  m_internalMove = false;
}

bool wxProportionalSplitterWindow::OnSashPositionChange(int new_position) {
  if (!wxSplitterWindow::OnSashPositionChange(new_position)) return false;
  const int full = length();
  if (!m_internalMove && full > 0) {
    const float proportion = static_cast<float>(new_position) / static_cast<float>(full);
    // A sash at either edge is not recorded, so the last real proportion survives.
    if (proportion > 0.0f && proportion < 1.0f) m_proportion = proportion;
  }
  return true;
}

// Not skipped, so the base splitter's own size handling does not follow.
void wxProportionalSplitterWindow::OnSize(wxSizeEvent&) { reset_sash(); }
