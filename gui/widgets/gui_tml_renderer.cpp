/*
 * Lays out and paints TML markup on a device context by receiving the callbacks of qx_tml_walk for
 * text runs and for tags opening and closing. Measure and Draw go through the same walk and
 * advance the same pen and size; m_drawing decides whether anything is painted. An opened tag
 * pushes a state with what it replaced, and pop puts that back, so the stack must follow the
 * nesting. Colours, brushes, pens and image indexes are read only while drawing, so markup that
 * measures without error can still throw in Draw.
 */
#include "gui/widgets/gui_tml_renderer.h"

#include <wx/imaglist.h>

#include <algorithm>

#include "app/app_common.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

namespace {

// Bounds a given "v" so that adding it to a coordinate stays inside int: 1000000000 plus anything
// up to 1147483647 still fits.
constexpr int32_t kShiftLimit = 1000000000;

wxColour to_wx(const QelColour& c) { return wxColour(c.red, c.green, c.blue); }

bool is_bold(const wxFont& font) { return font.IsOk() && font.GetNumericWeight() > wxFONTWEIGHT_NORMAL; }
bool is_italic(const wxFont& font) { return font.IsOk() && font.GetStyle() == wxFONTSTYLE_ITALIC; }
bool is_underlined(const wxFont& font) { return font.IsOk() && font.GetUnderlined(); }

[[noreturn]] void invalid_width() {
  throw QelError(QEL_ERR_INVALID_PARAMETER, qel_translate(u"invalid width attribute", kBivaneTextDomain));
}

// The "w" of S (optional) or p (required): a number of at least 0.
bool width_of(const SQxTmlTag& tag, bool required, int32_t& width) {
  const SQxTmlAttribute* attribute = tag.find('w');
  // An absent optional width leaves the output untouched and returns false, so S can fall back; a
  // present but unreadable or negative one throws for both tags.
  if (attribute == nullptr) {
    if (required) invalid_width();
    return false;
  }
  if (!QelDescStr(attribute->value, QelEncoding::utf16).to_int32(10, &width) || width < 0) invalid_width();
  return true;
}

}  // namespace

VqTMLRenderer::VqTMLRenderer(int state_room) { m_states.reserve(static_cast<size_t>(std::max(state_room, 1))); }

// The array is not copied: the caller keeps it alive while tags may index it. A null table or a
// negative count becomes 0 entries.
void VqTMLRenderer::SetBrushes(const wxBrush* brushes, int count) {
  m_brushes = brushes;
  m_brush_count = brushes ? std::max(count, 0) : 0;
}

void VqTMLRenderer::SetPens(const wxPen* pens, int count) {
  m_pens = pens;
  m_pen_count = pens ? std::max(count, 0) : 0;
}

wxFont VqTMLRenderer::GetCachedFont(bool bold, bool italic, bool underline) const {
  return m_fonts[4 * bold + 2 * italic + underline];
}

void VqTMLRenderer::ResetFonts() {
  for (wxFont& font : m_fonts) font = wxFont();
}

// Clears what a walk that threw may have left, or its open states and strike flag would carry
// over. m_pos is not reset here: both callers set the starting point first.
void VqTMLRenderer::walk(wxDC& dc, const wxString& markup, bool drawing) {
  m_dc = &dc;
  m_drawing = drawing;
  m_size = wxSize(0, 0);
  m_strike = false;
  m_states.clear();
  qx_tml_walk(markup, *this);
}

wxSize VqTMLRenderer::Measure(wxDC& dc, const wxString& markup) {
  const wxFont font = dc.GetFont();
  const wxPoint pos = m_pos;
  m_pos = wxPoint(0, 0);
  // Restores the font in a destructor so that it also happens when the walk throws; b and i change
  // the font even while measuring.
  struct Restore {
    wxDC& dc;
    const wxFont& font;
    ~Restore() {
      if (font.IsOk()) dc.SetFont(font);
    }
  } restore{dc, font};
  walk(dc, markup, false);
  m_pos = pos;
  return m_size;
}

wxSize VqTMLRenderer::Measure(wxDC& dc, const QelDescStr& markup) { return Measure(dc, markup.to_wx_string()); }

void VqTMLRenderer::Draw(wxDC& dc, const wxRect& rect, const wxString& markup, int alignment) {
  m_rect = rect;
  // Going leftwards the pen starts at the right edge, so right alignment needs no offset and only
  // centring calls for the measuring walk.
  const bool horizontal = m_direction < 0 ? (alignment & wxALIGN_CENTRE_HORIZONTAL) != 0
                                          : (alignment & (wxALIGN_CENTRE_HORIZONTAL | wxALIGN_RIGHT)) != 0;
  const bool vertical = (alignment & (wxALIGN_BOTTOM | wxALIGN_CENTRE_VERTICAL)) != 0;
  int x_offset = 0;
  int y_offset = 0;
  if (horizontal) {
    const wxSize measured = Measure(dc, markup);
    // Left to right in a 200 wide rectangle, markup 80 wide gets 120 for right and 60 for centre;
    // markup 240 wide gets -40 or -20 and starts left of the rectangle. Centre wins when both bits
    // are set.
    x_offset = rect.width - measured.x;
    if (alignment & wxALIGN_CENTRE_HORIZONTAL) x_offset /= 2;
    if (m_direction < 0) x_offset = -x_offset;
    if (vertical) y_offset = rect.height - measured.y;
  } else if (vertical) {
    // Spares the measuring walk: the height of one blank in the current font stands for the whole
    // line, so a taller square is not counted.
    y_offset = rect.height - dc.GetTextExtent(wxS(" ")).y;
  }
  if (vertical && (alignment & wxALIGN_CENTRE_VERTICAL)) y_offset /= 2;
  m_pos = wxPoint((m_direction < 0 ? rect.x + rect.width : rect.x) + x_offset, rect.y + y_offset);
  walk(dc, markup, true);
}

void VqTMLRenderer::Draw(wxDC& dc, const wxRect& rect, const QelDescStr& markup, int alignment) {
  Draw(dc, rect, markup.to_wx_string(), alignment);
}

// A negative width is the way back at the end of an o group: it moves the pen but not the size,
// which close has already settled.
void VqTMLRenderer::advance(const wxSize& item) {
  if (item.x >= 0) {
    m_size.y = std::max(m_size.y, item.y);
    m_size.x += item.x;
  }
  m_pos.x += item.x * m_direction;
}

void VqTMLRenderer::run(const wxString& text) {
  const wxSize extent = m_dc->GetTextExtent(text);
  if (m_drawing) {
    m_dc->DrawText(text, m_pos);
    if (m_strike) {
      const int y = m_pos.y + extent.y / 2;
      m_dc->DrawLine(m_pos.x, y, m_pos.x + extent.x - 1, y);
    }
  }
  advance(extent);
}

void VqTMLRenderer::set_font_style(Style style, bool on) {
  SParsingState& state = m_states.back();
  const wxFont current = m_dc->GetFont();
  bool bold = is_bold(current);
  bool italic = is_italic(current);
  bool underline = is_underlined(current);
  // Refers to the one flag being changed. Its old value must go into the state before it is
  // overwritten, and the cache index below needs the new value.
  bool& changed = style == kBold ? bold : style == kItalic ? italic : underline;
  // Two bits per style, 2 meaning untouched: starting from 0xAA, bold switched on over a regular
  // font leaves 0xA8, over a bold one 0xA9.
  state.styles = (state.styles & ~(3u << style)) | ((changed ? 1u : 0u) << style);
  changed = on;
  wxFont& cached = m_fonts[4 * bold + 2 * italic + underline];
  // Built once from the font current at first use, with its face and size. Later uses keep those,
  // hence ResetFonts when the base font changes.
  if (!cached.IsOk()) {
    cached = current.IsOk() ? current : *wxNORMAL_FONT;
    if (style == kBold) cached.SetWeight(on ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    if (style == kItalic) cached.SetStyle(on ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    if (style == kUnderline) cached.SetUnderlined(on);
  }
  m_dc->SetFont(cached);
}

namespace {
// A brush or pen: the table's entry of the index attribute when given, else
// a solid one of the required colour.
template <class Tool, class Make>
Tool tool_of(const SQxTmlTag& tag, char index_letter, const char16_t* index_name, const Tool* table, int count,
             char colour_letter, const char16_t* colour_name, Make make) {
  int32_t index = -1;
  // A given index wins and the colour is then not read. Without a table the count is 0, and the
  // range 0..-1 holds no index.
  if (qx_tml_number(tag, index_letter, index_name, false, 0, count - 1, index)) return table[index];
  QelColour colour;
  (void)qx_tml_colour(tag, colour_letter, colour_name, true, colour);
  return make(to_wx(colour));
}
}  // namespace

wxBrush VqTMLRenderer::brush_of(const SQxTmlTag& tag, const char16_t* index_name, const char16_t* colour_name,
                                char colour_letter) {
  return tool_of(tag, 'b', index_name, m_brushes, m_brush_count, colour_letter, colour_name,
                 [](const wxColour& c) { return wxBrush(c); });
}

wxPen VqTMLRenderer::pen_of(const SQxTmlTag& tag, const char16_t* index_name, const char16_t* colour_name,
                            char colour_letter) {
  return tool_of(tag, 'p', index_name, m_pens, m_pen_count, colour_letter, colour_name,
                 [](const wxColour& c) { return wxPen(c, 1); });
}

int VqTMLRenderer::vertical_shift(const SQxTmlTag& tag, int height) {
  int32_t shift = 0;
  if (qx_tml_number(tag, 'v', u"vertical shift", false, -kShiftLimit, kShiftLimit, shift)) return shift;
  wxCoord width = 0, blank_height = 0, descent = 0;
  m_dc->GetTextExtent(wxS(" "), &width, &blank_height, &descent);
  // Puts the item's bottom on the text baseline: a blank 16 high with descent 4 and an item 10
  // high give 2, so the item ends at 12, which is 16 - 4. Taller items get a negative shift and
  // rise above the line.
  return blank_height - height - descent;
}

void VqTMLRenderer::open(const SQxTmlTag& tag) {
  // Pushed even for letters that do nothing, because pop takes one state off unconditionally. The
  // reference is taken after the push, which may move the vector's storage.
  m_states.emplace_back();
  SParsingState& state = m_states.back();
  state.tag = tag.letter;
  wxSize item(0, 0);
  switch (tag.letter) {
    case L'b':
    case L'B':
      set_font_style(kBold, tag.letter == L'b');
      break;
    case L'i':
    case L'I':
      set_font_style(kItalic, tag.letter == L'i');
      break;
    case L'u':
    case L'U':
      if (m_drawing) set_font_style(kUnderline, tag.letter == L'u');
      break;
    case L'l':
    case L'L':
      if (m_drawing) {
        state.styles = (state.styles & ~(3u << kStrike)) | ((m_strike ? 1u : 0u) << kStrike);
        m_strike = tag.letter == L'l';
        const wxPen pen = pen_of(tag, u"pen index", u"line through colour", 'P');
        state.pen = m_dc->GetPen();
        m_dc->SetPen(pen);
      }
      break;
    case L's':
      if (m_drawing) {
        QelColour colour;
        (void)qx_tml_colour(tag, 'f', u"foreground", true, colour);
        state.text_colour = m_dc->GetTextForeground();
        m_dc->SetTextForeground(to_wx(colour));
      }
      break;
    case L'P':
      if (m_drawing) {
        QelColour background;
        (void)qx_tml_colour(tag, 'B', u"background", true, background);
        m_dc->SetTextBackground(to_wx(background));
        const wxBrush brush = brush_of(tag, u"background brush index", u"background colour", 'B');
        const wxPen pen = pen_of(tag, u"background pen index", u"background colour", 'B');
        const wxBrush old_brush = m_dc->GetBrush();
        const wxPen old_pen = m_dc->GetPen();
        m_dc->SetBrush(brush);
        m_dc->SetPen(pen);
        // Fills the whole rectangle whatever the pen position, so an opaque brush covers runs
        // drawn before this tag. Brush and pen are put back at once, not in pop.
        m_dc->DrawRectangle(m_rect);
        m_dc->SetBrush(old_brush);
        m_dc->SetPen(old_pen);
      }
      break;
    case L'S': {
      int32_t width = 0;
      if (!width_of(tag, false, width)) width = m_dc->GetTextExtent(wxS("M")).x;
      item = wxSize(width, width);
      if (m_drawing) {
        const wxBrush brush = brush_of(tag, u"brush index", u"square colour", 'B');
        const wxPen pen = pen_of(tag, u"pen index", u"border colour", 'P');
        const int shift = vertical_shift(tag, item.y);
        const wxBrush old_brush = m_dc->GetBrush();
        const wxPen old_pen = m_dc->GetPen();
        m_dc->SetBrush(brush);
        m_dc->SetPen(pen);
        m_dc->DrawRectangle(m_pos.x, m_pos.y + shift, item.x, item.y);
        m_dc->SetBrush(old_brush);
        m_dc->SetPen(old_pen);
      }
      break;
    }
    case L'p': {
      int32_t width = 0;
      (void)width_of(tag, true, width);
      // Height 0: a picture widens the line by its "w" but does not raise the measured height, and
      // the image's own width plays no part in the advance.
      item = wxSize(width, 0);
      if (m_drawing) {
        const int count = m_images ? m_images->GetImageCount() : 0;
        int32_t index = 0;
        (void)qx_tml_number(tag, 'i', u"image index", true, 0, count - 1, index);
        int image_width = 0, image_height = 0;
        m_images->GetSize(index, image_width, image_height);
        const int shift = vertical_shift(tag, image_height);
        m_images->Draw(index, *m_dc, m_pos.x, m_pos.y + shift, wxIMAGELIST_DRAW_TRANSPARENT);
      }
      break;
    }
    case L'o':
    case L'O':
      // Sets the size so far aside and counts the group's from zero, so that close knows how far
      // the pen moved inside it.
      state.saved_size = m_size;
      m_size = wxSize(0, 0);
      break;
    default:
      break;
  }
  advance(item);
}

void VqTMLRenderer::close(wchar_t letter) {
  SParsingState& state = m_states.back();
  wxSize item(0, 0);
  if (state.tag == letter && (letter == L'o' || letter == L'O')) {
    const wxSize group = m_size;
    if (letter == L'o') {
      // With 30 x 16 before the group and 50 x 20 inside it, the size becomes 50 x 20 and the pen
      // goes back by 50.
      item = wxSize(-group.x, 0);
      m_size = wxSize(std::max(state.saved_size.x, group.x), std::max(state.saved_size.y, group.y));
    } else {
      item = group;
    }
  }
  advance(item);
}

void VqTMLRenderer::pop() {
  const SParsingState state = std::move(m_states.back());
  m_states.pop_back();
  if (state.pen.IsOk()) m_dc->SetPen(state.pen);
  if (state.brush.IsOk()) m_dc->SetBrush(state.brush);
  auto field = [&](Style style) { return (state.styles >> style) & 3u; };
  // Edits the font now on the context and touches only the styles this tag recorded, so nested
  // tags undo their changes one by one from the inside out.
  if (field(kBold) != 2 || field(kItalic) != 2 || field(kUnderline) != 2) {
    wxFont font = m_dc->GetFont();
    if (font.IsOk()) {
      if (field(kBold) != 2) font.SetWeight(field(kBold) ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
      if (field(kItalic) != 2) font.SetStyle(field(kItalic) ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
      if (field(kUnderline) != 2) font.SetUnderlined(field(kUnderline) != 0);
      m_dc->SetFont(font);
    }
  }
  if (field(kStrike) != 2) m_strike = field(kStrike) != 0;
  if (state.text_colour.IsOk()) m_dc->SetTextForeground(state.text_colour);
}
