// The TML renderer in a memory context: alignment of the pen, squares and
// their attribute errors, colours, panels, fonts and groups, judged by the
// pen's position, sizes and a few pixel probes.
#include <gtest/gtest.h>

#include "gui/widgets/gui_tml_renderer.h"
#include "gui_common/gui_test.h"
#include "gui_widgets_test_util.h"

using widgets_test::Canvas;
using widgets_test::thrown_by;

namespace {
const char kRedSquare[] = "<S B=#f00 P=#f00 />";
}

TEST(TmlRenderer, AlignmentPlacesThePenFromTheMeasuredWidth) {
  Canvas canvas(200, 40);
  VqTMLRenderer renderer;
  // A square 40 wide measures but cannot be drawn (no border colour): the
  // walk stops at it with the pen where it starts.
  const wxString forty = wxS("<S w=40 B=#f00 />");
  EXPECT_EQ(renderer.Measure(canvas.dc, forty), wxSize(40, 40));
  const std::pair<int, int> starts[] = {{wxALIGN_RIGHT, 60}, {wxALIGN_CENTRE_HORIZONTAL, 30}, {0, 0}};
  for (const auto& [alignment, start] : starts) {
    const auto failure = thrown_by([&] { renderer.Draw(canvas.dc, wxRect(0, 0, 100, 40), forty, alignment); });
    EXPECT_EQ(failure.text, "missing border colour color attribute");
    EXPECT_EQ(renderer.GetPenPosition().x, start) << alignment;
  }
  // Leftwards from the right edge: only centring measures.
  VqTMLRenderer leftwards;
  leftwards.SetDirection(-1);
  const std::pair<int, int> right_starts[] = {{wxALIGN_RIGHT, 100}, {wxALIGN_CENTRE_HORIZONTAL, 70}, {0, 100}};
  for (const auto& [alignment, start] : right_starts) {
    (void)thrown_by([&] { leftwards.Draw(canvas.dc, wxRect(0, 0, 100, 40), forty, alignment); });
    EXPECT_EQ(leftwards.GetPenPosition().x, start) << alignment;
  }
  // The same with a square that draws: its first red column is the start.
  const int m = canvas.dc.GetTextExtent(wxS("M")).x;
  renderer.Draw(canvas.dc, wxRect(0, 0, 60 + m, 40), wxString(kRedSquare), wxALIGN_RIGHT);
  renderer.Draw(canvas.dc, wxRect(100, 0, 60 + m, 40), wxString(kRedSquare), wxALIGN_CENTRE_HORIZONTAL);
  const wxImage image = canvas.image();
  int top = 0;
  while (top < 40 && !gui_test::pixel_is(image, 60 + m / 2, top, *wxRED, 8)) ++top;
  ASSERT_LT(top, 40);
  EXPECT_PIXEL(image, 60, top + 1, *wxRED);
  EXPECT_PIXEL(image, 59, top + 1, *wxWHITE);
  EXPECT_PIXEL(image, 60 + m - 1, top + 1, *wxRED);
  EXPECT_PIXEL(image, 130, top + 1, *wxRED);
  EXPECT_PIXEL(image, 129, top + 1, *wxWHITE);
}

TEST(TmlRenderer, SquaresMeasureAndFailAsTheirAttributesSay) {
  Canvas canvas(100, 40);
  VqTMLRenderer renderer;
  const int m = canvas.dc.GetTextExtent(wxS("M")).x;
  EXPECT_EQ(renderer.Measure(canvas.dc, wxString(kRedSquare)), wxSize(m, m));
  renderer.Draw(canvas.dc, wxRect(0, 0, 100, 40), wxString(kRedSquare), 0);
  const wxImage image = canvas.image();
  // The square's bottom sits on the text's baseline: find its rows.
  int first = -1, last = -1;
  for (int y = 0; y < 40; ++y)
    if (gui_test::pixel_is(image, m / 2, y, *wxRED, 8)) (first < 0 ? first : last) = y;
  ASSERT_GE(first, 0);
  EXPECT_EQ(last - first + 1, m);
  EXPECT_PIXEL(image, m, first + 1, *wxWHITE);

  EXPECT_EQ(renderer.Measure(canvas.dc, wxS("<S w=10 B=#f00 />")), wxSize(10, 10));
  const auto no_border = thrown_by([&] { renderer.Draw(canvas.dc, wxRect(0, 0, 100, 40), wxS("<S w=10 B=#f00 />"), 0); });
  EXPECT_EQ(no_border.code, 1023);
  EXPECT_EQ(no_border.text, "missing border colour color attribute");
  const auto three = thrown_by([&] { renderer.Measure(canvas.dc, wxS("<S w=10 B=#f00 P=#f00 />")); });
  EXPECT_EQ(three.code, 1005);
  EXPECT_EQ(thrown_by([&] { renderer.Measure(canvas.dc, wxS("<S w=-1 B=#f00 />")); }).text, "invalid width attribute");
  EXPECT_EQ(thrown_by([&] { renderer.Measure(canvas.dc, wxS("<p i=0 />")); }).text, "invalid width attribute");
  // Pictures need the image list no control of this system sets.
  EXPECT_EQ(renderer.Measure(canvas.dc, wxS("<p w=7 i=0 />")), wxSize(7, 0));
  EXPECT_EQ(thrown_by([&] { renderer.Draw(canvas.dc, wxRect(0, 0, 100, 40), wxS("<p w=7 i=0 />"), 0); }).text,
            "invalid image index attribute");
  EXPECT_EQ(thrown_by([&] { renderer.Draw(canvas.dc, wxRect(0, 0, 100, 40), wxS("<s>x</s>"), 0); }).text,
            "missing foreground color attribute");
  EXPECT_EQ(thrown_by([&] { renderer.Draw(canvas.dc, wxRect(0, 0, 100, 40), wxS("<P B=#zz >x"), 0); }).text,
            "invalid background color attribute");
}

TEST(TmlRenderer, EscapesDrawTheCharactersTheyStandFor) {
  Canvas escaped(120, 30), plain(120, 30);
  VqTMLRenderer renderer;
  renderer.Draw(escaped.dc, wxRect(0, 0, 120, 30), wxS("a&l;&g;&a;&q;"), 0);
  plain.dc.DrawText(wxS("a<>&\""), 0, 0);
  const wxImage a = escaped.image(), b = plain.image();
  EXPECT_EQ(0, memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetWidth() * a.GetHeight() * 3)));
  EXPECT_EQ(VqTMLRenderer::Escape(VqTMLRenderer::GetPlainText(wxS("a&l;&g;&a;&q;"))), wxS("a&l;&g;&a;&q;"));
}

TEST(TmlRenderer, TagsSetColoursPanelsAndFontsAndClosingRestoresThem) {
  Canvas canvas(200, 30);
  VqTMLRenderer renderer;
  renderer.Draw(canvas.dc, wxRect(100, 0, 100, 30), wxS("<P B=#0f0 >"), 0);
  renderer.Draw(canvas.dc, wxRect(0, 0, 100, 30), wxS("<s f=#00f >WWW</s>"), 0);
  EXPECT_EQ(canvas.dc.GetTextForeground(), *wxBLACK);
  const wxImage image = canvas.image();
  EXPECT_PIXEL(image, 150, 15, *wxGREEN);
  bool blue = false;
  for (int x = 0; x < 40 && !blue; ++x)
    for (int y = 0; y < 30 && !blue; ++y) blue = gui_test::pixel_is(image, x, y, *wxBLUE, 60);
  EXPECT_TRUE(blue);

  // Bold widens the text; measuring leaves the context's font as it was,
  // even for a tag never closed; the bold variant is cached until reset.
  Canvas fonts(10, 10);
  const wxFont base = fonts.dc.GetFont();
  const int normal = renderer.Measure(fonts.dc, wxS("abcdef")).x;
  EXPECT_GT(renderer.Measure(fonts.dc, wxS("<b>abcdef")).x, normal);
  EXPECT_EQ(fonts.dc.GetFont(), base);
  EXPECT_TRUE(renderer.GetCachedFont(true, false, false).IsOk());
  renderer.ResetFonts();
  EXPECT_FALSE(renderer.GetCachedFont(true, false, false).IsOk());
  // Drawing keeps what tags still open set; closing restores.
  renderer.Draw(fonts.dc, wxRect(0, 0, 10, 10), wxS("<b><i>x</i>"), 0);
  EXPECT_GT(fonts.dc.GetFont().GetNumericWeight(), wxFONTWEIGHT_NORMAL);
  EXPECT_NE(fonts.dc.GetFont().GetStyle(), wxFONTSTYLE_ITALIC);
}

TEST(TmlRenderer, GroupsAndUnknownTagsAddNoWidth) {
  Canvas canvas(10, 10);
  VqTMLRenderer renderer;
  const wxSize abc = renderer.Measure(canvas.dc, wxS("abc"));
  EXPECT_EQ(renderer.Measure(canvas.dc, wxS("<x a=1 b='2 3'>abc</x>")), abc);
  // A group returns the pen to its start and keeps the larger size.
  EXPECT_EQ(renderer.Measure(canvas.dc, wxS("<o>abc</o>")), abc);
  renderer.Draw(canvas.dc, wxRect(5, 0, 100, 10), wxS("<o>abc</o>"), 0);
  EXPECT_EQ(renderer.GetPenPosition().x, 5);
  // "O" counts its group twice.
  EXPECT_EQ(renderer.Measure(canvas.dc, wxS("<O>abc</O>")).x, 2 * abc.x);
  // A failing walk stops where it fails: the text before it was measured.
  EXPECT_EQ(thrown_by([&] { renderer.Measure(canvas.dc, wxS("abc</b>")); }).text, "closing unopened tag b");
}

TEST(TmlRenderer, StruckRunsAreCrossedAtHalfTheirHeightUntilTheTagCloses) {
  Canvas canvas(200, 30);
  VqTMLRenderer renderer;
  const wxSize run = canvas.dc.GetTextExtent(wxS("_____"));
  const wxPen before = canvas.dc.GetPen();
  renderer.Draw(canvas.dc, wxRect(0, 0, 200, 30), wxS("<l P=#f00 >_____</l>_____"), 0);
  EXPECT_EQ(canvas.dc.GetPen().GetColour(), before.GetColour()) << "closing gives the pen back";
  const wxImage image = canvas.image();
  const int y = run.y / 2;
  EXPECT_PIXEL(image, 1, y, *wxRED);
  EXPECT_PIXEL(image, run.x - 3, y, *wxRED);
  EXPECT_PIXEL(image, run.x + run.x / 2, y, *wxWHITE) << "the run after the closed tag is not struck";
  EXPECT_EQ(thrown_by([&] { renderer.Draw(canvas.dc, wxRect(0, 0, 200, 30), wxS("<L>x"), 0); }).text,
            "missing line through colour color attribute");
}
