// The image readers and the PNG writer, judged by what ImageMagick reads
// from the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "documents/images/img_codecs.h"
#include "documents/images/img_diff.h"
#include "images_fixture.h"

using namespace QxImagesDiff;

namespace {

// The colours lie packed as three bytes a pixel, the same layout ImageMagick gives for rgb:-, so
// the two strings can be compared byte by byte.
std::string rgb_of(const QxImage& image) {
  return std::string(reinterpret_cast<const char*>(image.data()), image.pixel_count() * 3);
}
// Alpha is a plane of its own with one byte a pixel, matching gray:-. The image must have such a
// plane when this is called.
std::string alpha_of(const QxImage& image) {
  return std::string(reinterpret_cast<const char*>(image.alpha()), image.pixel_count());
}
// The largest difference of two byte strings of one length.
int largest_difference(const std::string& a, const std::string& b) {
  // Two bytes differ by at most 255, so 1000 exceeds every tolerance in the table and a picture of
  // the wrong size cannot pass as a close one.
  if (a.size() != b.size()) {
    return 1000;
  }
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The bytes go through uint8_t first because char may be signed: 0xFF against 0x01 must give
    // 254, while as signed values -1 and 1 they would give 2.
    most = std::max(most, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
  }
  return most;
}

}  // namespace

using ImageFiles = ImagesFolder;

TEST_F(ImageFiles, ReadersAgreeWithImageMagick) {
  // A noisy colour source, a grey one and one with graded alpha.
  magick("convert -size 37x23 gradient:red-blue -seed 7 +noise Random -depth 8 $D/src.png");
  magick("convert -size 37x23 gradient:red-blue -seed 7 +noise Random -depth 16 $D/src16.png");
  // CopyOpacity turns the white to black gradient into the alpha channel, so alpha falls from
  // opaque in the top row to transparent in the bottom row and takes many values between.
  magick("convert -size 37x23 gradient:red-blue \\( -size 37x23 gradient:white-black \\) -alpha off "
         "-compose CopyOpacity -composite -depth 8 $D/alpha.png");
  struct Case {
    const char* name;
    const char* make;  // from $D/src.png (or alpha.png)
    // The most that any single colour byte may be off. It does not apply to alpha, which has to
    // match exactly.
    int tolerance;
    bool alpha;
    // Judged on white (the file's colours under alpha 0 cannot be read back).
    bool on_white = false;
  };
  // The odd width of 37 puts padding into the rows: a 24-bit BMP row has 111 bytes of pixels and
  // is stored in 112, and a raw PBM row needs 5 bytes for its 37 bits. A reader that forgets the
  // padding shifts every row after the first. The rows with 16-bit sources allow a difference of 1
  // for rounding down to 8 bits.
  const Case cases[] = {
      {"rgb.png", "convert $D/src.png png24:$D/rgb.png", 0, false},
      {"palette.png", "convert $D/src.png -colors 50 png8:$D/palette.png", 0, false},
      {"grey.png", "convert $D/src.png -colorspace gray -type grayscale $D/grey.png", 0, false},
      {"grey4.png", "convert $D/src.png -colorspace gray -depth 4 $D/grey4.png", 0, false},
      {"deep.png", "convert $D/src16.png png48:$D/deep.png", 1, false},
      {"rgba.png", "convert $D/alpha.png png32:$D/rgba.png", 0, true},
      {"trns.png", "convert $D/alpha.png -channel A -threshold 50% +channel png8:$D/trns.png", 0, true},
      {"interlaced.png", "convert $D/alpha.png -interlace PNG png32:$D/interlaced.png", 0, true},
      {"one.png", "convert -size 1x1 xc:#123456 $D/one.png", 0, false},
      {"rgb.jpg", "convert $D/src.png -quality 85 $D/rgb.jpg", 0, false},
      {"grey.jpg", "convert $D/src.png -colorspace gray $D/grey.jpg", 0, false},
      {"cmyk.jpg", "convert $D/src.png -colorspace cmyk $D/cmyk.jpg", 2, false},
      {"plain.gif", "convert $D/src.png $D/plain.gif", 0, false},
      {"interlaced.gif", "convert $D/src.png -interlace GIF $D/interlaced.gif", 0, false},
      {"trns.gif", "convert $D/alpha.png -channel A -threshold 50% +channel $D/trns.gif", 0, true},
      {"rgb.tif", "convert $D/src.png -compress lzw $D/rgb.tif", 0, false},
      {"rgba.tif", "convert $D/alpha.png -compress zip $D/rgba.tif", 1, true, true},
      {"deep.tif", "convert $D/src16.png $D/deep.tif", 1, false},
      {"rgb.bmp", "convert $D/src.png -type truecolor bmp3:$D/rgb.bmp", 0, false},
      {"p8.bmp", "convert $D/src.png -colors 200 -type palette bmp3:$D/p8.bmp", 0, false},
      {"p4.bmp", "convert $D/src.png -colors 16 -type palette bmp3:$D/p4.bmp", 0, false},
      {"p1.bmp", "convert $D/src.png -monochrome bmp3:$D/p1.bmp", 0, false},
      // The 24-bit file with its rows reversed and its height negated.
      {"topdown.bmp",
       "convert $D/src.png -type truecolor bmp3:$D/bu.bmp && python3 -c \"import struct,sys\n"
       "d=bytearray(open(sys.argv[1],'rb').read()); off,w,h=struct.unpack_from('<I',d,10)[0],37,23\n"
       "s=(w*3+3)//4*4; rows=[d[off+i*s:off+(i+1)*s] for i in range(h)]\n"
       "d[off:off+s*h]=b''.join(reversed(rows)); struct.pack_into('<i',d,22,-h)\n"
       "open(sys.argv[2],'wb').write(d)\" $D/bu.bmp $D/topdown.bmp",
       0, false},
      {"rle8.bmp", "convert $D/src.png -colors 200 -type palette -compress rle bmp3:$D/rle8.bmp", 0, false},
      {"rgb565.bmp", "convert $D/src.png -define bmp:subtype=RGB565 $D/rgb565.bmp", 1, false},
      {"argb.bmp", "convert $D/alpha.png $D/argb.bmp", 0, true},
      {"raw.ppm", "convert $D/src.png ppm:$D/raw.ppm", 0, false},
      {"plain.ppm", "convert $D/src.png -compress none ppm:$D/plain.ppm", 0, false},
      {"deep.ppm", "convert $D/src16.png ppm:$D/deep.ppm", 1, false},
      {"raw.pgm", "convert $D/src.png pgm:$D/raw.pgm", 0, false},
      {"plain.pgm", "convert $D/src.png -compress none pgm:$D/plain.pgm", 0, false},
      {"raw.pbm", "convert $D/src.png pbm:$D/raw.pbm", 0, false},
      {"plain.pbm", "convert $D/src.png -compress none pbm:$D/plain.pbm", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    magick(c.make);
    const std::string file = path(c.name);
    QxImage image;
    SImageError error;
    // A file that cannot be read ends the whole test, so the later rows do not run, whereas a
    // mismatch in the checks below lets the loop go on.
    ASSERT_TRUE(read_image_file(file, image, error)) << error.message;
    const std::string q = shell_quoted(file);
    EXPECT_EQ(magick("identify -format '%w %h' " + q),
              std::to_string(image.width()) + " " + std::to_string(image.height()));
    // The method of the inverse DCT changes the lowest bits of decoded samples. ImageMagick is
    // told to use the accurate integer one, and the tolerance of 0 for rgb.jpg and grey.jpg
    // depends on both sides using the same.
    const std::string jpeg = std::string(c.name).ends_with(".jpg") ? "-define jpeg:dct-method=islow " : "";
    // Turning alpha off drops the channel without blending, which leaves the colours as stored and
    // comparable with the raw bytes of the image.
    const std::string theirs = magick("convert " + jpeg + q + " -alpha off -depth 8 rgb:-");
    // Flattened on white, a pixel of alpha 0 is white on both sides whatever colour lies beneath,
    // so colours that cannot be recovered drop out of the comparison.
    const int rgb_diff =
        c.on_white ? largest_difference(rgb_of(flatten_image_on_colour(image, QelColour(255, 255, 255))),
                                        magick("convert " + q + " -background white -alpha remove -depth 8 rgb:-"))
                   : largest_difference(rgb_of(image), theirs);
    EXPECT_LE(rgb_diff, c.tolerance);
    EXPECT_EQ(image.has_alpha(), c.alpha);
    // The second condition keeps alpha_of from being called without an alpha plane; the line
    // before has already recorded that failure.
    if (c.alpha && image.has_alpha()) {
      EXPECT_EQ(largest_difference(alpha_of(image), magick("convert " + q + " -alpha extract -depth 8 gray:-")), 0);
    }
  }
}

TEST_F(ImageFiles, WrittenPngPassesPngcheckAndReadsBack) {
  magick("convert -size 61x17 gradient:red-blue -seed 3 +noise Random $D/src.png");
  QxImage image;
  SImageError error;
  ASSERT_TRUE(read_image_file(path("src.png"), image, error)) << error.message;
  for (bool with_alpha : {false, true}) {
    SCOPED_TRACE(with_alpha);
    // A fresh copy for each round leaves image itself without alpha, and it is written once more
    // near the end.
    QxImage written = image.copy();
    if (with_alpha) {
      ASSERT_TRUE(written.init_alpha());
      for (size_t i = 0; i < written.pixel_count(); ++i) {
        // The product wraps at 256: pixel 36 gets 252 and pixel 37 gets 259 - 256 = 3. As 7 shares
        // no factor with 256, the 61 x 17 = 1037 pixels run through all 256 alpha values.
        written.alpha()[i] = uint8_t(i * 7);
      }
    }
    const std::string out = path("out.png");
    ASSERT_TRUE(write_png_file(written, out, error)) << error.message;
    // Begins as a failure, so a status that was not filled in cannot be taken for success.
    int status = -1;
    const std::string report = command_output("pngcheck " + shell_quoted(out) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << report;
    QxImage back;
    ASSERT_TRUE(read_image_file(out, back, error)) << error.message;
    // Reading back with the matching reader could hide a mistake shared by reader and writer,
    // which is why ImageMagick also decodes the file further down.
    EXPECT_EQ(rgb_of(back), rgb_of(written));
    ASSERT_EQ(back.has_alpha(), with_alpha);
    if (with_alpha) {
      EXPECT_EQ(alpha_of(back), alpha_of(written));
    }
    EXPECT_EQ(magick("convert " + shell_quoted(out) + " -alpha off -depth 8 rgb:-"), rgb_of(written));
  }
  // A failed write leaves the earlier file as it was.
  EXPECT_FALSE(write_png_file(QxImage(), path("out.png"), error));
  // The width of 61 belongs to the file from the last round of the loop, so the refused empty
  // image neither removed nor emptied it.
  EXPECT_EQ(magick("identify -format '%w' $D/out.png"), "61");
  EXPECT_FALSE(write_png_file(image, path("no/such/folder/x.png"), error));
  EXPECT_NE(error.message.find("cannot write"), std::string::npos);
}

TEST_F(ImageFiles, BadFilesGiveAnErrorAndNothingOnStderr) {
  magick("convert -size 40x30 xc:red $D/good.png");
  // The first 100 bytes still hold the PNG signature, so the format is recognised and the error
  // has to come from the PNG reader.
  magick("head -c 100 $D/good.png > $D/truncated.png");
  // The name says PNG but the content does not; the expected message shows that the bytes decide
  // the format, not the extension.
  magick("printf 'just some text\\n' > $D/x.png");
  // A valid header claiming 100000 x 100000 pixels, then a little data.
  magick("python3 -c \"import struct,zlib,sys\n"
         "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
         "ihdr=struct.pack('>IIBBBBB',100000,100000,8,2,0,0,0)\n"
         "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',ihdr)+chunk(b'IDAT',zlib.compress(b'\\0'*300))"
         "+chunk(b'IEND',b''))\" > $D/huge.png");
  // The cut files keep their leading signatures as well, so each error carries the prefix of its
  // own format.
  magick("head -c 300 $D/good.png > /dev/null; convert -size 40x30 xc:red $D/good.jpg; head -c 200 $D/good.jpg > "
         "$D/truncated.jpg; convert -size 40x30 xc:red $D/good.tif; head -c 60 $D/good.tif > $D/truncated.tif; "
         "convert -size 40x30 xc:red $D/good.gif; head -c 30 $D/good.gif > $D/truncated.gif");
  struct Case {
    const char* name;
    const char* message;
  };
  // Each message is a part to be found in the error text. For huge.png the header alone would ask
  // for 100000 x 100000 x 3 bytes, about 30 GB, and the refusal has to name the size and not the
  // missing data.
  const Case cases[] = {
      {"truncated.png", "PNG: "},       {"x.png", "unknown image format"},   {"huge.png", "PNG: image too large"},
      {"truncated.jpg", "JPEG: "},      {"truncated.tif", "TIFF: "},         {"truncated.gif", "GIF: "},
      {"missing.png", "cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoding libraries commonly print complaints to stderr by default. The capture encloses just
    // the reading, so whatever it collects was printed there instead of being returned in error.
    testing::internal::CaptureStderr();
    QxImage image;
    SImageError error;
    const bool ok = read_image_file(path(c.name), image, error);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    // A failed reading must not leave a half decoded picture behind that a caller could take for a
    // whole one.
    EXPECT_FALSE(image.Ok());
    EXPECT_NE(error.code, 0);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_EQ(stderr_text, "");
  }
  // A BMP and a PNM that claim too much.
  const uint8_t pnm[] = "P6 65536 65536 255\n";
  QxImage image;
  SImageError error;
  // 65536 * 65536 is 2 to the power of 32, which wraps to 0 in a 32-bit product, so a size check
  // on such a product would find nothing to refuse. The length leaves out the zero that ends the
  // literal.
  EXPECT_FALSE(decode_pnm(pnm, sizeof pnm - 1, image, error));
  EXPECT_EQ(error.message, "PNM: image too large");
  // With two bytes there is a signature but no header after it, and decoding must fail within that
  // length.
  EXPECT_FALSE(decode_image(pnm, 2, image, error));
}

TEST(ImageFormats, TableAndDetection) {
  // Compared by index, so the order of kImageFormats is fixed here along with its texts.
  const char* expected[][2] = {{"bmp", "image/x-bmp"}, {"png", "image/png"}, {"jpg", "image/jpeg"},
                               {"gif", "image/gif"},   {"pnm", "image/pnm"}, {"tif", "image/tiff"}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(kImageFormats[i].extension, expected[i][0]);
    EXPECT_STREQ(kImageFormats[i].mime, expected[i][1]);
  }
  const std::pair<const char*, EImageFormat> samples[] = {
      {"BM....", EImageFormat::bmp},   {"\x89PNG\r\n\x1a\n", EImageFormat::png}, {"\xff\xd8\xff\xe0", EImageFormat::jpeg},
      {"GIF89a", EImageFormat::gif},   {"P6\n", EImageFormat::pnm},              {"II*", EImageFormat::unknown},
      {"MM\0*", EImageFormat::tiff},   {"P7\n", EImageFormat::unknown},          {"", EImageFormat::unknown},
  };
  for (const auto& [bytes, format] : samples) {
    // The TIFF sample has a zero inside, where both std::string and length() stop, so it appears
    // as "MM" and its four bytes are given by hand. For "II*" the length is 3: the zero ending the
    // literal would complete a TIFF signature, but it is not counted, hence unknown.
    const size_t n = std::string(bytes) == "MM" ? 4 : std::char_traits<char>::length(bytes);
    EXPECT_EQ(detect_image_format(reinterpret_cast<const uint8_t*>(bytes), n), format) << bytes;
  }
}

// RLE4 (which ImageMagick does not write): a run and an absolute block.
TEST(ImageFormats, BmpRle4) {
  // The 118 is the offset of the pixel data: 14 bytes of file header, 40 of info header and 16
  // palette entries of 4 bytes.
  std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 118, 0, 0, 0};
  // Appends a number with its lowest byte first, as BMP stores it: 40 becomes 40, 0, 0, 0. The
  // calls below must stay in the order of the header fields.
  auto put32 = [&f](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  put32(40);
  put32(4);  // width
  put32(2);  // height, bottom-up
  f.insert(f.end(), {1, 0, 4, 0});  // planes 1, 4 bits
  put32(2);  // BI_RLE4
  // These are the data size, the two resolutions and the two colour counts; a count of 0 colours
  // used means the full 16 at 4 bits.
  for (int i = 0; i < 5; ++i) put32(0);
  // Palette entries are stored as blue, green, red and a spare byte. Entry 3 is blue 3, green 6
  // and red 30, so each channel has its own factor and swapped channels would show.
  for (uint8_t i = 0; i < 16; ++i) f.insert(f.end(), {i, uint8_t(i * 2), uint8_t(i * 10), 0});
  // Bottom row: a run of 4 alternating 1 and 2; top row: absolute 3 4 5 6.
  f.insert(f.end(), {4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1});
  // In the data just added, 4 0x12 is the run, 0 0 ends the row, 0 4 announces four literal
  // pixels, 0x34 0x56 hold them two to a byte, and 0 1 ends the picture.
  QxImage image;
  SImageError error;
  ASSERT_TRUE(decode_image(f.data(), f.size(), image, error)) << error.message;
  // The height is positive, so the row stored first is the bottom one and appears at y = 1.
  const int top[] = {3, 4, 5, 6}, bottom[] = {1, 2, 1, 2};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(image.pixel(x, 0)[0], top[x] * 10);
    EXPECT_EQ(image.pixel(x, 0)[2], top[x]);
    EXPECT_EQ(image.pixel(x, 1)[1], bottom[x] * 2);
  }
  // Cut inside the absolute block: an error, not a read past the end.
  EXPECT_FALSE(decode_image(f.data(), f.size() - 4, image, error));
  // Four bytes less takes away 0x34, 0x56 and the end mark: the block still announces four pixels,
  // but none of their data is left.
  EXPECT_EQ(error.message, "BMP: file truncated");
}
