#pragma once
// The controls of a document page's source bars (the page is
// gui_text_page.h): the browse button whose drop-down menu is the page's
// source menu for its slot, and the toggle that makes the slot's source the
// result location. Their identifiers: slot s's commands are 6249 + 532 * s
// + item (app/app_browse_commands.h's QxSourceItem), the toggle item 16.
#include <wx/bitmap.h>
#include <wx/tglbtn.h>

#include <cstdint>

#include "gui/widgets/gui_menu_button.h"

class QxBivaneTextFrame;

// The browse button of slot s: its menu made for each click by the page.
class wxBrowseMenuButton : public vqMenuButton {
 public:
  wxBrowseMenuButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, const wxSize& size,
                     QxBivaneTextFrame* page, int32_t slot, int32_t first_id);
  wxMenu* CreateMenu() override;

  int32_t slot() const noexcept { return m_slot; }
  int32_t first_id() const noexcept { return m_first_id; }

 private:
  QxBivaneTextFrame* m_page;
  int32_t m_slot;
  int32_t m_first_id;
};

// The result-location toggle: the disabled picture while disabled, else the
// selected one while its value is true, else the not-selected one, as
// label, focus, pressed and disabled image alike; a toggle goes on to the
// page.
class QxBvTFSelectOutputLocationButton : public wxBitmapToggleButton {
 public:
  // The pictures: "select-output-location-16", "selected-output-location-16"
  // and "view-16" of the resources.
  QxBvTFSelectOutputLocationButton(wxWindow* parent, wxWindowID id);

  void SetValue(bool state) override;
  bool Enable(bool enable = true) override;
  // The picture shown now: 0 not selected, 1 selected, 2 disabled.
  int shown_picture() const noexcept { return m_shown; }

 private:
  void show_picture();
  void on_toggle(wxCommandEvent& event);

  wxBitmap m_pictures[3];
  int m_shown = 0;
};
