/*
 * Draws the arrow from its text pattern, sets it as the button's bitmap, alone or joined to a
 * given picture, and pops up a menu on each click. OnButton passes the bottom-left corner to
 * ShowMenu, which prefers the menu held from SetMenu and otherwise asks CreateMenu for a temporary
 * one.
 */
#include "gui/widgets/gui_menu_button.h"

#include <wx/image.h>
#include <wx/menu.h>

#include <algorithm>
#include <memory>

wxIMPLEMENT_DYNAMIC_CLASS(vqMenuButton, wxButton);

wxBEGIN_EVENT_TABLE(vqMenuButton, wxButton)
  EVT_BUTTON(wxID_ANY, vqMenuButton::OnButton)
wxEND_EVENT_TABLE()

namespace {

// The arrow's picture: black where the pattern is '0', white elsewhere.
wxImage arrow_picture() {
  wxImage picture(vqMenuButton::kArrowWidth, vqMenuButton::kArrowHeight);
  for (int y = 0; y < vqMenuButton::kArrowHeight; ++y)
    for (int x = 0; x < vqMenuButton::kArrowWidth; ++x) {
      // Row 1, "400000444", becomes white at x = 0, black from 1 to 5 and white from 6 to 8.
      const unsigned char level = vqMenuButton::kArrowPattern[y][x] == '0' ? 0 : 255;
      picture.SetRGB(x, y, level, level, level);
    }
  return picture;
}

// The picture's black pixels opaque (alpha = 255 - red) on all black.
wxImage arrow_image() {
  const wxImage picture = arrow_picture();
  wxImage arrow(picture.GetWidth(), picture.GetHeight());
  arrow.SetRGB(wxRect(0, 0, arrow.GetWidth(), arrow.GetHeight()), 0, 0, 0);
  arrow.InitAlpha();
  // Black gives 255 - 0 = 255, opaque; white gives 255 - 255 = 0, transparent.
  for (int y = 0; y < arrow.GetHeight(); ++y)
    for (int x = 0; x < arrow.GetWidth(); ++x) arrow.SetAlpha(x, y, static_cast<unsigned char>(255 - picture.GetRed(x, y)));
  return arrow;
}

// A fully transparent image.
wxImage transparent_image(int width, int height) {
  wxImage image(width, height);
  image.InitAlpha();
  unsigned char* alpha = image.GetAlpha();
  // InitAlpha starts out opaque, so the alpha is cleared by hand.
  std::fill(alpha, alpha + static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return image;
}

// Pastes the source with its alpha (Paste keeps the source's alpha only
// where the destination has one; copied pixel by pixel to be exact).
void paste_with_alpha(wxImage& destination, const wxImage& source, int left, int top) {
  // The destination must have an alpha channel. Pixels outside it are skipped, and a source
  // without alpha counts as opaque except where its mask hides it.
  for (int y = 0; y < source.GetHeight(); ++y)
    for (int x = 0; x < source.GetWidth(); ++x) {
      const int dx = left + x;
      const int dy = top + y;
      if (dx < 0 || dy < 0 || dx >= destination.GetWidth() || dy >= destination.GetHeight()) continue;
      destination.SetRGB(dx, dy, source.GetRed(x, y), source.GetGreen(x, y), source.GetBlue(x, y));
      unsigned char alpha = 255;
      if (source.HasAlpha())
        alpha = source.GetAlpha(x, y);
      else if (source.HasMask() && source.IsTransparent(x, y))
        alpha = 0;
      destination.SetAlpha(dx, dy, alpha);
    }
}

}  // namespace

vqMenuButton::vqMenuButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                           const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxButton(parent, id, label, position, size, style, validator, name) {
  SetBitmap(arrow_bitmap(), wxRIGHT);
}

vqMenuButton::vqMenuButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, const wxPoint& position,
                           const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxButton(parent, id, wxString(), position, size, style | wxBU_NOTEXT, validator, name) {
  SetBitmap(composed_bitmap(bitmap), wxRIGHT);
}

vqMenuButton::~vqMenuButton() { delete m_menu; }

wxBitmap vqMenuButton::arrow_bitmap() { return wxBitmap(arrow_image()); }

wxBitmap vqMenuButton::composed_bitmap(const wxBitmap& bitmap) {
  const wxImage picture = bitmap.IsOk() ? bitmap.ConvertToImage() : wxImage();
  const int picture_width = picture.IsOk() ? picture.GetWidth() : 0;
  const int picture_height = picture.IsOk() ? picture.GetHeight() : 0;
  // A 16 x 16 bitmap gives 16 + 4 + 9 = 29 by 16, with the arrow at x = 20, y = (16 - 5) / 2 = 5.
  // An invalid bitmap counts as 0 x 0 and gives 13 x 5.
  const int width = picture_width + kArrowGap + kArrowWidth;
  const int height = std::max(picture_height, kArrowHeight);
  wxImage composed = transparent_image(width, height);
  if (picture.IsOk()) paste_with_alpha(composed, picture, 0, (height - picture_height) / 2);
  paste_with_alpha(composed, arrow_image(), picture_width + kArrowGap, (height - kArrowHeight) / 2);
  return wxBitmap(composed);
}

void vqMenuButton::SetMenu(wxMenu* menu) {
  // Without this test, setting the held menu again would delete it and keep a dangling pointer.
  if (menu == m_menu) return;
  delete m_menu;
  m_menu = menu;
}

wxMenu* vqMenuButton::CreateMenu() { return nullptr; }

void vqMenuButton::ShowMenu(const wxPoint& point) {
  if (m_menu) {
    PopupMenu(m_menu, point);
    return;
  }
  // PopupMenu returns once the menu is dismissed, so the temporary menu lives just long enough.
  std::unique_ptr<wxMenu> made(CreateMenu());
  if (made) PopupMenu(made.get(), point);
}

// The event is not skipped, so the click does not travel on to the parent's button handlers.
void vqMenuButton::OnButton(wxCommandEvent&) {
  // The bottom-left corner of the button in its parent, taken relative to
  // the button: the menu drops below it.
  ShowMenu(wxPoint(0, GetSize().GetHeight()));
}
