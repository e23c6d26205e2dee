// The comparison's counters, PSNR and mean squared error against
// ImageMagick's compare on pairs that differ in a drawn rectangle, in noise
// and in size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "documents/images/img_codecs.h"
#include "documents/images/img_diff.h"
#include "images_fixture.h"

using namespace QxImagesDiff;

using ComparePeer = ImagesFolder;

// The pairs share one folder, so each round writes a.png and b.png anew before it reads them. Both
// programs then judge the same two files: compare_images fills result, and compare prints its own
// figure for each metric.
TEST_F(ComparePeer, CountsPsnrAndMseMatchImageMagick) {
  struct Pair {
    const char* what;
    const char* make;  // writes $D/a.png and $D/b.png
    const char* extent;  // the canvas ImageMagick needs both padded to, or ""
  };
  const Pair pairs[] = {
      {"rectangle",
       "convert -size 64x48 xc:skyblue -depth 8 $D/a.png && "
       "convert $D/a.png -fill '#f08020' -draw 'rectangle 10,5 30,20' $D/b.png",
       ""},
      {"noise",
       "convert -size 64x48 gradient:red-blue -seed 1 +noise Random -depth 8 $D/a.png && "
       "convert $D/a.png -seed 2 -attenuate 0.2 +noise Random -depth 8 $D/b.png",
       ""},
      {"sizes",
       "convert -size 50x30 gradient:red-blue -depth 8 $D/a.png && "
       "convert -size 60x44 gradient:green-yellow -depth 8 $D/b.png",
       "60x44"},
      {"large",
       "convert -size 1600x1200 gradient:red-blue -seed 4 +noise Random -depth 8 $D/a.png && "
       "convert $D/a.png -fill white -draw 'rectangle 100,100 900,700' $D/b.png",
       ""},
      {"one pixel", "convert -size 1x1 xc:#102030 -depth 8 $D/a.png && convert -size 1x1 xc:#112030 $D/b.png", ""},
      {"identical", "convert -size 9x7 xc:red -depth 8 $D/a.png && cp $D/a.png $D/b.png", ""},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    magick(p.make);
    QxImage a, b;
    SImageError error;
    ASSERT_TRUE(read_image_file(path("a.png"), a, error)) << error.message;
    ASSERT_TRUE(read_image_file(path("b.png"), b, error)) << error.message;
    SDiffOptions options;
    // With both thresholds at 0, a pixel that is not exact counts as different and none is merely
    // similar. That is what AE counts, and it lets the two counters add up to the whole canvas
    // below.
    options.exactness_threshold = 0;
    options.difference_threshold = 0;
    options.compute_psnr = true;
    SComparisonLayout layout;
    SDiffResult result;
    int32_t code = -1;
    compare_images(code, a, b, options, layout, result);
    ASSERT_EQ(code, 0);
    std::string pa = "$D/a.png", pb = "$D/b.png";
    // compare_images makes a common canvas itself, 60x44 for 50x30 against 60x44. ImageMagick gets
    // copies padded with white, so that the uncovered strips hold the same colour on both sides.
    if (*p.extent) {
      magick(std::string("convert $D/a.png -background white -extent ") + p.extent + " $D/pa.png");
      magick(std::string("convert $D/b.png -background white -extent ") + p.extent + " $D/pb.png");
      pa = "$D/pa.png";
      pb = "$D/pb.png";
    }
    // compare prints metrics on its error stream and exits with 1 when the images differ. The
    // final true gives the status 0 that magick expects, and the redirection magick appends
    // applies to true alone.
    const std::string pair = pa + " " + pb + " null: 2>&1; true";
    const std::string ae = magick("compare -metric AE " + pair);
    EXPECT_EQ(std::to_string(result.different_count), ae);
    EXPECT_EQ(int64_t(result.exact_count) + result.different_count, int64_t(result.difference.pixel_count()));
    const std::string psnr = magick("compare -metric PSNR " + pair);
    char ours[64];
    std::snprintf(ours, sizeof ours, "%.6g", result.psnr);
    EXPECT_EQ(std::isinf(result.psnr) ? std::string("inf") : std::string(ours), psnr);
    const std::string mse = magick("compare -precision 15 -metric MSE " + pair);
    // compare prints the absolute error first and the normalised one in parentheses; strtod stops
    // at the closing one.
    const size_t open = mse.find('(');
    ASSERT_NE(open, std::string::npos) << mse;
    const double normalised = std::strtod(mse.c_str() + open + 1, nullptr);
    // 65025 is 255 * 255, which turns the normalised error into 8-bit units. The "one pixel" pair
    // differs by 1 in red only, so its error is 1 / 3. The tolerance is relative above 1 and
    // absolute below.
    EXPECT_NEAR(result.mse, normalised * 65025, 1e-6 * std::max(1.0, result.mse)) << mse;
  }
}
