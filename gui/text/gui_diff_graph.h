#pragma once
// The differences graph: the narrow panel the text page puts beside and
// between its panes. As an overview bar (kind 1) it shows along the track
// of one pane's vertical scroll bar where that pane's differences lie and
// moves the pane to the line under a click; as a link graph (kind 2) it
// joins each difference of its left pane to the same difference in its
// right pane with a band of the difference's colour. It reads everything
// from the page's coordinator, holds no difference data and no reference
// on the coordinator (the page keeps it alive while the graph exists). Its
// arithmetic is documents/text/doc_text_graph_rules.h's.
#include <wx/colour.h>
#include <wx/panel.h>

#include <cstdint>

#include "documents/text/doc_text_graph_rules.h"
#include "gui/coordinators/gui_coordinator.h"

class QxDiffGraphFrame : public wxPanel, public QxDiffCoordinator::UiEvents {
 public:
  static constexpr int32_t kNone = 0;
  static constexpr int32_t kOverviewBar = 1;
  static constexpr int32_t kLinkGraph = 2;
  // The width of a link's stub on each side.
  static constexpr int kStubWidth = 5;

  struct SDescriptor {
    int32_t kind = kNone;
    int32_t pane = 5;
    int32_t other_pane = 5;
    QxDiffCoordinator* coordinator = nullptr;
  };

  // For the class factory: no window yet.
  QxDiffGraphFrame();
  // For XRC: kind 0, no panes, no coordinator, 10 pixels wide.
  QxDiffGraphFrame(wxWindow* owner, wxWindow* parent, long style = 0);
  // 10 pixels wide for an overview bar (with the hand cursor), 20 otherwise.
  QxDiffGraphFrame(const SDescriptor& descriptor, wxWindow* owner, wxWindow* parent, long style = 0);

  // What the graph shows from now on (the page's layout changed).
  void set_link(int32_t kind, int32_t pane, int32_t other_pane, QxDiffCoordinator* coordinator);
  // Also sets the background to the system's button face.
  void set_colours(const wxColour& line, const wxColour& changed, const wxColour& deleted, const wxColour& inserted);
  // The first notification: a link graph repaints; a bar ignores it.
  void views_scrolled() override;

  int32_t kind() const noexcept { return m_kind; }
  int32_t pane() const noexcept { return m_pane; }
  int32_t other_pane() const noexcept { return m_other_pane; }
  // The colour of a graph colour index (QxGraphColour), black for kBlack.
  wxColour colour(int32_t index) const;
  // The overview bar's rectangle now.
  wxRect bar_rectangle() const;
  wxWindow* owner() const noexcept { return m_owner; }
  // How many times the panel painted (tests).
  uint64_t paint_count() const noexcept { return m_paints; }

 private:
  void on_size(wxSizeEvent& event);
  void on_paint(wxPaintEvent& event);
  void on_left_up(wxMouseEvent& event);
  void paint_bar(wxDC& dc);
  void paint_links(wxDC& dc);

  int32_t m_kind = kNone;
  int32_t m_pane = 5;
  int32_t m_other_pane = 5;
  QxDiffCoordinator* m_coordinator = nullptr;
  wxColour m_colours[4] = {*wxBLACK, *wxBLACK, *wxBLACK, *wxBLACK};
  wxWindow* m_owner = nullptr;
  uint64_t m_paints = 0;

  wxDECLARE_DYNAMIC_CLASS(QxDiffGraphFrame);
  wxDECLARE_EVENT_TABLE();
};
