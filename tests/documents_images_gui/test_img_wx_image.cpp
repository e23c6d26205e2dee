// The image value to and from the toolkit's images.
#include <gtest/gtest.h>

#include <cstring>

#include "documents/images/gui/img_wx_image.h"

using namespace QxImagesDiff;

TEST(ImagesWx, RoundTripKeepsPixelsAlphaAndMask) {
  QxImage image;
  ASSERT_TRUE(image.create(3, 2));
  image.set_rgb(2, 1, 10, 20, 30);
  ASSERT_TRUE(image.init_alpha());
  // Index 5 is 1 * 3 + 2, the pixel at 2,1 that also got the colour, so a mix-up of rows and
  // columns would show.
  image.alpha()[5] = 77;
  image.set_mask_colour(1, 2, 3);
  const wxImage wx = to_wx_image(image);
  ASSERT_TRUE(wx.IsOk());
  EXPECT_EQ(wx.GetWidth(), 3);
  EXPECT_EQ(wx.GetRed(2, 1), 10);
  EXPECT_EQ(wx.GetBlue(2, 1), 30);
  EXPECT_EQ(wx.GetAlpha(2, 1), 77);
  EXPECT_TRUE(wx.HasMask());
  const QxImage back = from_wx_image(wx);
  ASSERT_TRUE(back.Ok());
  // 3 * 2 pixels of three bytes make 18; the alpha plane has one byte each, so 6.
  EXPECT_EQ(std::memcmp(back.data(), image.data(), 18), 0);
  EXPECT_EQ(std::memcmp(back.alpha(), image.alpha(), 6), 0);
  EXPECT_TRUE(back.has_mask());
  EXPECT_EQ(back.mask_blue(), 3);
  EXPECT_TRUE(to_wx_bitmap(image).IsOk());
  // An empty image converts to an invalid one in both directions.
  EXPECT_FALSE(to_wx_image(QxImage()).IsOk());
  EXPECT_FALSE(from_wx_image(wxImage()).Ok());
}
