// Marker bitmaps: every shape drawn, saved as PNG and read back by
// ImageMagick (a reader of our own would share our faults): the canvas, the
// transparent top rows and every pixel's colour against the drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <wx/bitmap.h>
#include <wx/image.h>

#include "common/command_output.h"
#include "options/gui/options_marker_bitmap.h"
#include "options/gui/options_ui_resources.h"

namespace {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// ImageMagick's convert, not a stand-in that happens to share the name.
std::string image_magick() {
  for (const char* candidate : {"/usr/bin/convert", "convert"}) {
    const std::string version = command_output(std::string(candidate) + " -version 2>/dev/null");
    if (version.find("ImageMagick") != std::string::npos && version.find("stand-in") == std::string::npos)
      return candidate;
  }
  return "";
}

struct Picture {
  int width = 0, height = 0;
  std::map<std::pair<int, int>, Rgba> pixels;
};

// The PNG's pixels as `convert FILE txt:-` lists them ("x,y: (...)  #RRGGBBAA ...").
Picture read_with_image_magick(const std::string& tool, const std::string& file) {
  Picture picture;
  std::istringstream lines(command_output(tool + " " + file + " txt:-"));
  std::string line;
  const std::regex header(R"(^# ImageMagick pixel enumeration: (\d+),(\d+),)");
  const std::regex pixel(R"(^(\d+),(\d+): \([^)]*\)\s+#([0-9A-Fa-f]{6})([0-9A-Fa-f]{2})?)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, header)) {
      picture.width = std::stoi(m[1]);
      picture.height = std::stoi(m[2]);
    } else if (std::regex_search(line, m, pixel)) {
      const unsigned long rgb = std::stoul(m[3], nullptr, 16);
      Rgba c{static_cast<int>(rgb >> 16), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF), 255};
      if (m[4].matched) c.a = static_cast<int>(std::stoul(m[4], nullptr, 16));
      picture.pixels[{std::stoi(m[1]), std::stoi(m[2])}] = c;
    }
  }
  return picture;
}

class MarkerBitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = image_magick();
    if (tool.empty()) GTEST_SKIP() << "ImageMagick not installed";
  }
  // The marker drawn, saved and read back.
  Picture drawn(STextMarker& marker) {
    const wxBitmap bitmap = create_marker_bitmap(marker);
    EXPECT_TRUE(bitmap.IsOk());
    const std::string file = ::testing::TempDir() + "marker.png";
    EXPECT_TRUE(bitmap.ConvertToImage().SaveFile(file, wxBITMAP_TYPE_PNG));
    return read_with_image_magick(tool, file);
  }
  std::string tool;
};

}  // namespace

TEST_F(MarkerBitmap, EveryShapeIsItsDrawingRecolouredTwoRowsDown) {
  struct Colours {
    QelColour background, foreground;
    // What the drawing's black and white become.
    Rgba black, white;
  } colour_cases[] = {
      {QelColour(0x00, 0xFF, 0xFF), QelColour(0, 0, 0), {0, 0, 0, 255}, {0, 0xFF, 0xFF, 255}},
      {QelColour(0xE6, 0x00, 0x00), QelColour(0x10, 0x20, 0x30), {0x10, 0x20, 0x30, 255}, {0xE6, 0, 0, 255}},
      // A black background: the foreground survives the background's black.
      {QelColour(0, 0, 0), QelColour(0xFF, 0x80, 0x01), {0xFF, 0x80, 0x01, 255}, {0, 0, 0, 255}},
      {QelColour(0, 0, 0), QelColour(2, 2, 2), {2, 2, 2, 255}, {0, 0, 0, 255}},
      // A white foreground on a coloured background: the shape vanishes.
      {QelColour(0x40, 0x80, 0xC0), QelColour(0xFF, 0xFF, 0xFF), {0x40, 0x80, 0xC0, 255}, {0x40, 0x80, 0xC0, 255}},
  };
  for (uint32_t shape : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 8u}) {
    const wxImage drawing = load_ui_resource_image(STextMarker::resource_name(shape));
    ASSERT_TRUE(drawing.IsOk()) << shape;
    ASSERT_LE(drawing.GetWidth(), 16);
    ASSERT_LE(drawing.GetHeight(), 14);
    for (const Colours& colours : colour_cases) {
      STextMarker marker(shape, colours.background, colours.foreground);
      const Picture picture = drawn(marker);
      ASSERT_EQ(picture.width, 16) << shape;
      ASSERT_EQ(picture.height, 16) << shape;
      ASSERT_EQ(picture.pixels.size(), 256u);
      int mismatches = 0;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const Rgba got = picture.pixels.at({x, y});
          const int dy = y - 2;
          if (dy < 0 || dy >= drawing.GetHeight() || x >= drawing.GetWidth()) {
            EXPECT_EQ(got.a, 0) << "shape " << shape << " at " << x << "," << y << " should be transparent";
            continue;
          }
          const bool black = drawing.GetRed(x, dy) == 0;
          const Rgba want = black ? colours.black : colours.white;
          if (!(got == want) && ++mismatches <= 3)
            ADD_FAILURE() << "shape " << shape << " at " << x << "," << y << ": " << got << " instead of " << want;
        }
      }
      // The bitmap is kept with the marker.
      ASSERT_TRUE(marker.bitmap);
      EXPECT_EQ(marker.bitmap->GetWidth(), 16);
    }
  }
}

TEST_F(MarkerBitmap, ShapesWithoutDrawingGiveAnEmptyBitmap) {
  for (uint32_t shape : {5u, 9u, 1000u}) {
    STextMarker marker(shape, QelColour(1, 2, 3), QelColour(4, 5, 6));
    EXPECT_FALSE(create_marker_bitmap(marker).IsOk()) << shape;
    ASSERT_TRUE(marker.bitmap) << shape;
    EXPECT_FALSE(marker.bitmap->IsOk()) << shape;
  }
}

TEST(UiResources, DrawingsArePureBlackOnWhite) {
  // Anti-aliased greys would keep their colours through the recolouring.
  for (uint32_t shape = 0; shape <= 8; ++shape) {
    const char* name = STextMarker::resource_name(shape);
    if (!name) continue;
    ASSERT_NE(find_ui_resource(name), nullptr) << name;
    const wxImage image = load_ui_resource_image(name);
    ASSERT_TRUE(image.IsOk()) << name;
    EXPECT_FALSE(image.HasAlpha()) << name;
    int black = 0, white = 0;
    const unsigned char* data = image.GetData();
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i) {
      const unsigned char r = data[3 * i], g = data[3 * i + 1], b = data[3 * i + 2];
      if (r == 0 && g == 0 && b == 0) ++black;
      else if (r == 255 && g == 255 && b == 255) ++white;
      else ADD_FAILURE() << name << " has a pixel that is neither black nor white";
    }
    EXPECT_GT(black, 0) << name;
    EXPECT_GT(white, 0) << name;
  }
  EXPECT_EQ(find_ui_resource("marker-none"), nullptr);
  EXPECT_EQ(find_ui_resource("marker-circl"), nullptr);
  EXPECT_FALSE(load_ui_resource_image("no-such-resource").IsOk());
}

TEST(MarkerRecolouring, OnlyExactBlackAndWhiteChange) {
  // One row: black, white, a grey, near-black, near-white and the substitute
  // that a black background uses for the foreground (127, 63, 1).
  const Rgba row[] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {1, 1, 1}, {254, 254, 254}, {127, 63, 1}};
  constexpr int width = static_cast<int>(std::size(row));
  struct Case {
    QelColour background, foreground;
    Rgba expected[width];
  } cases[] = {
      // Black to the foreground, white to the background, every other pixel kept.
      {QelColour(0, 255, 255), QelColour(16, 32, 48),
       {{16, 32, 48}, {0, 255, 255}, {128, 128, 128}, {1, 1, 1}, {254, 254, 254}, {127, 63, 1}}},
      // A black background: the foreground survives through its substitute,
      // which also takes a drawing pixel that already had that colour.
      {QelColour(0, 0, 0), QelColour(128, 64, 1),
       {{128, 64, 1}, {0, 0, 0}, {128, 128, 128}, {1, 1, 1}, {254, 254, 254}, {128, 64, 1}}},
      // A white foreground on a coloured background vanishes into it.
      {QelColour(32, 0, 0), QelColour(255, 255, 255),
       {{32, 0, 0}, {32, 0, 0}, {128, 128, 128}, {1, 1, 1}, {254, 254, 254}, {127, 63, 1}}},
  };
  for (const Case& c : cases) {
    wxImage drawing(width, 1);
    for (int x = 0; x < width; ++x)
      drawing.SetRGB(x, 0, static_cast<unsigned char>(row[x].r), static_cast<unsigned char>(row[x].g),
                     static_cast<unsigned char>(row[x].b));
    recolour_marker_drawing(drawing, c.background, c.foreground);
    for (int x = 0; x < width; ++x) {
      const Rgba got{drawing.GetRed(x, 0), drawing.GetGreen(x, 0), drawing.GetBlue(x, 0)};
      EXPECT_EQ(got, c.expected[x]) << "pixel " << x << " of case " << (&c - cases);
    }
  }
}
