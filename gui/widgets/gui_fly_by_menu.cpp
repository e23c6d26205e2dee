/*
 * Shows a popup row of tool buttons and destroys it once the mouse has moved away. Create stores
 * the tools and sizes; the buttons are made and placed once, at the first showing. Motion in the
 * watched windows stops or restarts a timer, whose tick decides whether the popup goes, waits for
 * an open menu, or stays because the mouse is over it. The tick and the menu button share two
 * flags, so that a hide put off by an open menu is carried out when the menu closes.
 */
#include "gui/widgets/gui_fly_by_menu.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/xrc/xmlres.h>

#include <cstdint>

#include "app/app_widget_rules.h"

wxIMPLEMENT_CLASS(VqFlyByMenu, wxPopupWindow);

// A marker, not a real menu: being non-null it makes the menu button appear, but it must not be
// dereferenced or deleted, so the destructor and ShowMenu test for it.
wxMenu* const VqFlyByMenu::kOwnMenu = reinterpret_cast<wxMenu*>(~uintptr_t{0});

// Entries are tried in order, so the menu button's own entry must stand before the one for any
// identifier, or its click would go to the parent as a tool command.
wxBEGIN_EVENT_TABLE(VqFlyByMenu, wxPopupWindow)
  EVT_BUTTON(VqFlyByMenu::kMenuButtonId, VqFlyByMenu::OnMenuButton)
  EVT_BUTTON(wxID_ANY, VqFlyByMenu::OnToolCommand)
  EVT_MENU(wxID_ANY, VqFlyByMenu::OnToolCommand)
  EVT_TIMER(wxID_ANY, VqFlyByMenu::OnHideTimer)
wxEND_EVENT_TABLE()

namespace {
// Exact fit, no text, full repaint on resize.
constexpr long kToolStyle = 0x200003;
}  // namespace

VqFlyByMenu::VqFlyByMenu() = default;

VqFlyByMenu::~VqFlyByMenu() {
  m_hideTimer.Stop();
  if (m_menu && m_menu != kOwnMenu) delete m_menu;
}

bool VqFlyByMenu::Create(wxWindow* parent, const SToolDescription* tools, size_t count, int direction,
                         const wxSize& tool_size) {
  wxWindow* top = parent ? wxGetTopLevelParent(parent) : nullptr;
  if (!wxPopupWindow::Create(top ? top : parent, static_cast<int>(kPopupFlags))) return false;
  // Commands travel on to the parent.
  SetExtraStyle(GetExtraStyle() & ~wxWS_EX_BLOCK_EVENTS);
  m_direction = direction;
  m_requestedSize = tool_size;
  m_toolSize = tool_size;
  m_margin = tool_size.GetWidth() / 4;
  const int metric = wxSystemSettings::GetMetric(wxSYS_BORDER_Y);
  // GetMetric gives -1 where the platform has no such value.
  m_border = metric < 0 ? 1 : metric;
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
  for (size_t i = 0; i < count; ++i)
    m_tools.push_back({tools[i].id, tools[i].bitmap, tools[i].bitmap_resource, tools[i].tooltip, nullptr});
  return true;
}

void VqFlyByMenu::EnableAutoHide(bool enable) {
  m_autoHide = enable;
  if (enable) m_hideTimer.SetOwner(this);
}

void VqFlyByMenu::AddKeepAlive(wxWindow* window, const wxRect& area) {
  if (!window || area.GetWidth() < 0 || area.GetHeight() < 0) return;
  m_keepAlives.push_back({wxWeakRef<wxWindow>(window), area});
  // Bound with the palette as the sink: the binding ends with it.
  window->Bind(wxEVT_MOTION, &VqFlyByMenu::on_keep_alive, this);
  window->Bind(wxEVT_LEAVE_WINDOW, &VqFlyByMenu::on_keep_alive, this);
}

bool VqFlyByMenu::has_menu() {
  if (!m_menu) m_menu = CreateMenu();
  return m_menu != nullptr;
}

void VqFlyByMenu::realize(const wxPoint& point, int alignment) {
  SFlyByLayoutInput input;
  input.tools = static_cast<int32_t>(m_tools.size());
  input.has_menu = has_menu();
  input.tool_width = m_toolSize.GetWidth();
  input.tool_height = m_toolSize.GetHeight();
  input.border_metric = m_border;
  input.direction = m_direction;
  input.point_x = point.x;
  input.point_y = point.y;
  input.alignment = alignment;
  const SFlyByLayout layout = qx_fly_by_layout(input);
  for (size_t i = 0; i < m_tools.size(); ++i) {
    SPositionedTool& tool = m_tools[i];
    if (!tool.bitmap.IsOk() && !tool.bitmap_resource.empty())
      tool.bitmap = wxXmlResource::Get()->LoadBitmap(tool.bitmap_resource);
    tool.button = new wxBitmapButtonWithNoFocus(this, tool.id, tool.bitmap, wxPoint(layout.tool_x[i], layout.margin),
                                                m_toolSize, kToolStyle);
    tool.button->SetToolTip(tool.tooltip);
  }
  if (input.has_menu) {
    const wxBitmap plus = wxArtProvider::GetBitmap(wxART_PLUS, wxART_OTHER, m_toolSize);
    m_menuButton = new wxBitmapButtonWithNoFocus(this, kMenuButtonId, plus, wxPoint(layout.menu_x, layout.margin),
                                                 m_toolSize, kToolStyle);
  }
  SetSize(layout.x, layout.y, layout.width, layout.height);
  m_realized = true;
}

bool VqFlyByMenu::Show(bool show) {
  if (show && !m_realized) realize(wxGetMousePosition(), 0);
  return wxPopupWindow::Show(show);
}

void VqFlyByMenu::ShowAt(const wxPoint& point, int alignment) {
  // Laying out here keeps Show from doing it at the mouse. Once laid out, the palette keeps its
  // position, whatever point a later call gives.
  if (!m_realized) realize(point, alignment);
  Show(true);
}

wxMenu* VqFlyByMenu::CreateMenu() { return nullptr; }

void VqFlyByMenu::ShowMenu(const wxPoint& point) {
  if (!m_menu) m_menu = CreateMenu();
  if (!m_menu || m_menu == kOwnMenu) return;
  PopupMenu(m_menu, point);
}

void VqFlyByMenu::OnToolCommand(wxCommandEvent& event) {
  wxWindow* parent = GetParent();
  // The clone is queued, not handled at once, so the parent's handler runs after this click is
  // finished. QueueEvent takes ownership of it.
  if (parent) parent->GetEventHandler()->QueueEvent(event.Clone());
}

void VqFlyByMenu::OnMenuButton(wxCommandEvent&) {
  if (!m_menuButton) return;
  const wxRect rect = m_menuButton->GetRect();
  const wxPoint at(m_direction == kFlyByLeftToRight ? rect.GetRight() : rect.GetLeft(), rect.GetTop());
  // PopupMenu returns only when the menu has closed, and timer ticks can arrive meanwhile. This
  // flag makes them leave the palette alive; it is cleared on an exception too, or the palette
  // would never go.
  m_menuShown = true;
  try {
    ShowMenu(at);
  } catch (...) {
    m_menuShown = false;
    throw;
  }
  m_menuShown = false;
  if (m_hidePending) {
    m_hideTimer.Stop();
    wxTheApp->ScheduleForDestruction(this);
  }
}

void VqFlyByMenu::start_hide_timer() {
  if (m_autoHide) m_hideTimer.Start(kHidePeriodMs, wxTIMER_CONTINUOUS);
}

void VqFlyByMenu::on_keep_alive(wxMouseEvent& event) {
  bool inside = false;
  if (event.GetEventType() == wxEVT_MOTION) {
    const wxObject* source = event.GetEventObject();
    // A destroyed window leaves a null reference and is passed over.
    for (const KeepAlive& keep : m_keepAlives)
      if (keep.window && keep.window.get() == source && keep.area.Contains(event.GetPosition())) inside = true;
  }
  if (inside) {
    m_hideTimer.Stop();
    m_hidePending = false;
  } else {
    // Starting a running timer begins its period anew, so further motion outside the areas puts
    // the next tick off to 100 ms after the last move.
    start_hide_timer();
  }
  event.Skip();
}

void VqFlyByMenu::OnHideTimer(wxTimerEvent&) {
  if (GetScreenRect().Contains(wxGetMousePosition())) {
    start_hide_timer();
    return;
  }
  if (m_menuShown) {
    m_hidePending = true;
    return;
  }
  m_hideTimer.Stop();
  // Destruction is deferred because this handler still runs inside the object.
  wxTheApp->ScheduleForDestruction(this);
}
