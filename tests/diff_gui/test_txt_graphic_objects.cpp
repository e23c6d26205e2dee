// Graphic objects drawn into a 64 x 32 bitmap and probed: the hatching's
// diagonals (continuing across stacked rectangles), the cross-hatch, a
// rectangle of zero height, and the marker's bar with its line. Every
// drawing is saved in the tests' output folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include "diff/gui/txt_graphic_objects.h"
#include "gui_common/gui_test.h"

using namespace Qel::Text;
namespace F = AnnotationFlags;

namespace {

const wxColour kWhite(255, 255, 255);
const wxColour kBlack(0, 0, 0);
// A pixel a line crosses is at least this much darker than the paper; an
// anti-aliased edge still counts.
constexpr int kDarkTolerance = 150;

// The object drawn over white paper; the picture is saved as
// <Suite>.<Test>-<label>.png.
wxImage drawn(const AnnotationGraphicObject& object, const std::string& label) {
  wxBitmap bitmap(64, 32, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    object.draw(dc);
  }
  wxImage image = bitmap.ConvertToImage();
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(gui_test::output_folder() + "/" + test->test_suite_name() + "." +
                                                test->name() + "-" + label + ".png"),
                             wxBITMAP_TYPE_PNG));
  return image;
}

SAnnotationStyle line_style(uint32_t flags) {
  SAnnotationStyle style;
  style.flags = flags;
  style.line = QelColour(0, 0, 0, 40);  // drawn opaque whatever the alpha
  return style;
}

TextLineOrderer::SVisualRange piece(const wxRect& r) { return TextLineOrderer::SVisualRange{r, r, false}; }

// Probes inside R = the whole bitmap, one margin pixel in: where `on` holds
// the pixel is dark, five pixels along it is untouched.
void expect_diagonals(const wxImage& image, const std::function<bool(int, int)>& on) {
  int dark = 0;
  for (int y = 1; y < 31; y += 3)
    for (int x = 1; x < 58; ++x)
      if (on(x, y)) {
        SCOPED_TRACE("probe " + std::to_string(x) + "," + std::to_string(y));
        gui_test::expect_pixel(image, x, y, kBlack, kDarkTolerance);
        ++dark;
      }
  EXPECT_GT(dark, 20);
}

int mod10(int v) { return ((v % 10) + 10) % 10; }

}  // namespace

TEST(GraphicObjects, SingleHatchContinuesAcrossStackedRectangles) {
  HatchingGraphicObject hatch;
  hatch.set_style(line_style(F::kHatch));
  hatch.add_piece(piece(wxRect(0, 0, 64, 16)));
  hatch.add_piece(piece(wxRect(0, 16, 64, 16)));
  const wxImage image = drawn(hatch, "single");
  expect_diagonals(image, [](int x, int y) { return mod10(x - y) == 0; });
  // Five pixels along a diagonal, on both rectangles: untouched.
  for (int y = 1; y < 31; y += 3)
    for (int x = 1; x < 58; ++x)
      if (mod10(x - y) == 5) {
        SCOPED_TRACE("probe " + std::to_string(x) + "," + std::to_string(y));
        gui_test::expect_pixel(image, x, y, kWhite);
      }
  // No line of the other diagonal.
  gui_test::expect_pixel(image, 7, 3, kWhite);
}

TEST(GraphicObjects, CrossHatchOnlyForTheHighBitAlone) {
  for (const uint32_t kind : {F::kCrossHatch, F::kHatch | F::kCrossHatch}) {
    SCOPED_TRACE(kind);
    HatchingGraphicObject hatch;
    hatch.set_style(line_style(kind));
    EXPECT_EQ(hatch.hatch_kind(), kind);
    hatch.add_piece(piece(wxRect(0, 0, 64, 32)));
    const wxImage image = drawn(hatch, kind == F::kCrossHatch ? "cross" : "both-bits");
    expect_diagonals(image, [](int x, int y) { return mod10(x - y) == 0; });
    // The other diagonal (x + y = 10, away from the first ones) only for 0x8000.
    if (kind == F::kCrossHatch)
      expect_diagonals(image, [](int x, int y) { return mod10(x + y) == 0; });
    else
      gui_test::expect_pixel(image, 7, 3, kWhite);
  }
}

TEST(GraphicObjects, EmptyRectanglesDrawNothing) {
  HatchingGraphicObject hatch;
  hatch.set_style(line_style(F::kCrossHatch));
  hatch.add_piece(piece(wxRect(4, 10, 40, 0)));
  hatch.add_piece(piece(wxRect(4, 10, 0, 20)));
  const wxImage image = drawn(hatch, "empty");
  int changed = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      if (image.GetRed(x, y) != 255 || image.GetGreen(x, y) != 255 || image.GetBlue(x, y) != 255) ++changed;
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(HatchingGraphicObject::hatch_lines(wxRect(0, 0, 5, 0), true).empty());
}

TEST(GraphicObjects, HatchLinesAreClippedAndRounded) {
  // R = (3, 2) 7 x 4: the sweep box starts at 3 - 4 = -1, the first line at
  // -1 + (2 + 1) mod 10 = 2, clipped where it enters R; the next (12) is
  // past the box.
  using L = HatchingGraphicObject::SLine;
  EXPECT_EQ(HatchingGraphicObject::hatch_lines(wxRect(3, 2, 7, 4), true), (std::vector<L>{{3, 3, 6, 6}}));
  // A negative dividend (0 - 46): the first line starts left of the box and
  // the pattern still keeps x - y = 0 modulo 10; lines that only touch R at
  // a corner are left out.
  EXPECT_EQ(HatchingGraphicObject::hatch_lines(wxRect(50, 0, 10, 4), true), (std::vector<L>{{50, 0, 54, 4}}));
  // Lower-left lines run from the top towards x - h.
  EXPECT_EQ(HatchingGraphicObject::hatch_lines(wxRect(0, 0, 10, 10), false), (std::vector<L>{{10, 0, 0, 10}}));
}

TEST(GraphicObjects, MarkerBarWithALineAtItsTopTowardsTheLineStart) {
  MarkerGraphicObject marker;
  SAnnotationStyle style = line_style(F::kMarker | F::kMarkerLineAtTop | F::kMarkerLineBefore);
  style.line = QelColour(200, 0, 0);
  marker.set_style(style);
  marker.set_line_extent(0, 64);
  marker.add_piece(TextLineOrderer::SVisualRange{wxRect(30, 8, 8, 16), wxRect(30, 8, 8, 16), false});
  marker.finish();
  EXPECT_EQ(marker.bar(), wxRect(30, 8, 1, 16));
  EXPECT_EQ(marker.line(), wxRect(0, 8, 30, 1));
  const wxImage image = drawn(marker, "marker");
  const wxColour red(200, 0, 0);
  for (const int y : {9, 15, 22}) gui_test::expect_pixel(image, 30, y, red);  // the bar
  for (const int x : {1, 15, 28}) gui_test::expect_pixel(image, x, 8, red);   // its line
  gui_test::expect_pixel(image, 31, 15, kWhite);
  gui_test::expect_pixel(image, 15, 9, kWhite);
  gui_test::expect_pixel(image, 40, 8, kWhite);
  gui_test::expect_pixel(image, 30, 25, kWhite);

  // Without a piece the bar stays empty (finish still makes it 1 wide) and
  // nothing is drawn.
  MarkerGraphicObject bare;
  bare.set_style(line_style(F::kMarker));
  bare.finish();
  EXPECT_EQ(bare.bar(), wxRect(0, 0, 1, 0));
  EXPECT_TRUE(bare.line().IsEmpty());
  const wxImage nothing = drawn(bare, "bare-marker");
  gui_test::expect_pixel(nothing, 0, 0, kWhite);
}

TEST(GraphicObjects, TheLineTowardsTheLineEnd) {
  MarkerGraphicObject marker;
  marker.set_style(line_style(F::kMarker | F::kMarkerLineAfter));
  marker.set_line_extent(0, 64);
  marker.add_piece(TextLineOrderer::SVisualRange{wxRect(30, 8, 8, 16), wxRect(30, 8, 8, 16), false});
  marker.finish();
  // At the bar's bottom, from just after the bar to the extent's right - 1.
  EXPECT_EQ(marker.line(), wxRect(31, 23, 33, 1));
}

TEST(GraphicObjects, BorderSelectsItsPenAndBrushOnly) {
  BorderGraphicObject border;
  SAnnotationStyle style = line_style(F::kBorder);
  style.line = QelColour(10, 20, 30);
  border.set_style(style);
  EXPECT_EQ(border.get_style(), SAnnotationStyle()) << "the base part keeps a default style";
  wxBitmap bitmap(8, 8, 24);
  wxMemoryDC dc(bitmap);
  border.draw(dc);
  EXPECT_EQ(dc.GetPen().GetColour(), wxColour(10, 20, 30));
  EXPECT_EQ(dc.GetBrush().GetColour(), wxColour(10, 20, 30));
  EXPECT_EQ(dc.GetBrush().GetStyle(), wxBRUSHSTYLE_SOLID);
}
