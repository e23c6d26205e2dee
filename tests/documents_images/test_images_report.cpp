// The image document's XML report through the save entry: the details of
// sources and pairs under the options that shape them, judged by xmllint
// and identify; and the fitting of sizes.
#include <filesystem>
#include <string>

#include "documents/doc_export_options.h"
#include "options/records/options_export_options.h"
#include "tests/documents_images/images_document_fixture.h"

namespace {

using images_test::ImageDocumentFixture;
using Document = QxBivaneImageDocument;

// Kinds passed to open: kDiff2 goes with two files, which get roles 1 and 2; kDiff3 takes a third,
// the ancestor, whose role is 0.
constexpr int32_t kDiff2 = 3;
constexpr int32_t kDiff3 = 4;

TEST(ImageReportSizes, FittingIntoALimit) {
  const struct {
    wxSize size, limit, fitted;
  } cases[] = {
      {{1600, 1200}, {640, 480}, {640, 480}}, {{1600, 1200}, {80, 60}, {80, 60}},
      {{100, 50}, {80, 60}, {80, 40}},        {{100, 50}, {640, 480}, {100, 50}},
      {{3, 1}, {2, 10}, {2, 1}},  // 0.667 rounds up
      {{5, 1}, {1, 10}, {1, 0}},  // 0.2 rounds down
      {{100, 100}, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Document::fit_size(c.size, c.limit), c.fitted) << c.size.x << "x" << c.size.y;
}

class ImageReport : public ImageDocumentFixture {
 protected:
  // a.png and a2.png have the same pixels under two names and so make an identical pair. b.png is
  // a.png with the pixel at 10,10 painted red, so a pair with it differs.
  void SetUp() override {
    ImageDocumentFixture::SetUp();
    magick("convert -size 100x50 xc:'#336699' $D/a.png");
    magick("convert -size 100x50 xc:'#336699' $D/a2.png");
    magick("convert $D/a.png -fill red -draw 'point 10,10' $D/b.png");
  }
  // Runs the XML output with fresh options on each call, so the title and statistics flag of one
  // export cannot leak into the next. The error of realize is returned rather than checked here,
  // because one test expects a refusal.
  QelSavedError export_to(Document& document, const std::string& name, bool statistics_only = false) {
    QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> report(new QxBivaneDocumentXmlExportOptions);
    report->file_report_title = QEL_STR(u"Pictures");
    report->statistics_only = statistics_only;
    SEncodingProperties defaults;
    const std::string full = path(name);
    QxUrlPtr url = make_local_url(QelDescStr(full.c_str(), int64_t(full.size()), QelEncoding::utf8), false);
    QelSerializableSmartPtr<SSourceDescription> where(new SSourceDescription(url.get(), false, defaults, defaults));
    EXPECT_EQ(report->set_location(0, where.get()).code(), QEL_OK);
    return document.realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::xml, nullptr, &ui, report.get());
  }
  // Evaluates the expression with xmllint. Its error text is merged into the result, so a failing
  // query shows up in the mismatch. In XPath string() takes the first matching node and gives an
  // empty text when there is none, so absence is tested with count() instead.
  std::string xpath(const std::string& name, const std::string& expression) const {
    std::string value =
        command_output("xmllint --xpath " + shell_quoted(expression) + " " + shell_quoted(path(name)) + " 2>&1");
    // Drops the newline that ends the output, if there is one, so expected values are written
    // without it.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
};

// Each setting is changed before the open that has to see it, and each export has its own file
// name, so pictures of one report cannot satisfy the checks of another.
TEST_F(ImageReport, TheDisplayRuleOfTheDifferenceImage) {
  image_options().compute_psnr = true;
  auto identical = open(kDiff2, "a.png", "a2.png");
  ASSERT_EQ(export_to(*identical, "same.xml").code(), QEL_OK);
  // With --noout xmllint prints nothing for a well-formed file, so any output is a parse error.
  ASSERT_EQ(command_output("xmllint --noout " + shell_quoted(path("same.xml")) + " 2>&1"), "");
  EXPECT_EQ(xpath("same.xml", "string(/comparison-export/@title)"), "Pictures");
  // Without a display setting from the test, an identical pair gets no difference image.
  EXPECT_EQ(xpath("same.xml", "count(//details/pair/@preview)"), "0");
  // PSNR divides by the mean squared error, which is 0 for equal pixels, hence "inf".
  EXPECT_EQ(xpath("same.xml", "string(//details/pair/@psnr)"), "inf");
  EXPECT_EQ(xpath("same.xml", "string(//details/pair/@mse)"), "0");
  EXPECT_EQ(xpath("same.xml", "string(//source[@role='1']/state/@code)"), "0");
  EXPECT_EQ(xpath("same.xml", "string(//source[@role='1']/size/@x)"), "100");
  // "Always": the identical pair's difference image too.
  image_options().display_difference_image = QxBvImageDiffOptions::kShowAlways;
  auto always = open(kDiff2, "a.png", "a2.png");
  ASSERT_EQ(export_to(*always, "always.xml").code(), QEL_OK);
  // The path is relative to the report: its name without extension plus "_files". That is why
  // path(preview) below finds the picture, which has the full 100x50 of the sources.
  const std::string preview = xpath("always.xml", "string(//details/pair/@preview)");
  EXPECT_EQ(preview, "always_files/diff-left-right.png");
  EXPECT_EQ(command_output("identify -format '%w %h' " + shell_quoted(path(preview))), "100 50");
  // "Never".
  image_options().display_difference_image = QxBvImageDiffOptions::kShowNever;
  // The pair must differ here: an identical one shows no difference image by default either and
  // would prove nothing.
  auto never = open(kDiff2, "a.png", "b.png");
  ASSERT_EQ(export_to(*never, "never.xml").code(), QEL_OK);
  EXPECT_EQ(xpath("never.xml", "count(//details/pair/@preview)"), "0");
}

TEST_F(ImageReport, ThreeWayPreviewsAndTheStatisticsAlone) {
  image_options().reports_show_images_aside_diff = true;
  auto document = open(kDiff3, "a.png", "b.png", "a2.png");
  ASSERT_EQ(export_to(*document, "three.xml").code(), QEL_OK);
  // Three sources give three pairs, ordered by role: ancestor-left, ancestor-right, left-right.
  // With a2.png as ancestor and a.png on the left, the first pair is the identical one and the
  // other two differ.
  EXPECT_EQ(xpath("three.xml", "count(//details/pair)"), "3");
  EXPECT_EQ(xpath("three.xml", "string(//details/pair[1]/@roles)"), "0,1");
  EXPECT_EQ(xpath("three.xml", "string(//details/pair[2]/@roles)"), "0,2");
  EXPECT_EQ(xpath("three.xml", "string(//details/pair[3]/@roles)"), "1,2");
  // Sources in the order left, right, ancestor, by display number.
  EXPECT_EQ(xpath("three.xml", "string(//details/source[3]/@role)"), "0");
  // The preview keeps the width of 100, while the miniature is scaled by 0.8, so its height is 50
  // * 0.8 = 40.
  EXPECT_EQ(xpath("three.xml", "string(//source[@role='0']/preview-size/@x)"), "100");
  EXPECT_EQ(xpath("three.xml", "string(//source[@role='0']/miniature-size/@y)"), "40");
  // The stored picture is named after its source file with the role appended.
  EXPECT_EQ(xpath("three.xml", "string(//source[@role='0']/@src)"), "three_files/a2_ancestor.png");
  // Only the changed pairs show their difference image.
  EXPECT_EQ(xpath("three.xml", "count(//details/pair[@preview])"), "2");

  // The same document is exported again with statistics alone. The title set by export_to is then
  // left out together with the details, but the three pairs are still counted.
  ASSERT_EQ(export_to(*document, "counts.xml", true).code(), QEL_OK);
  EXPECT_EQ(xpath("counts.xml", "string(/comparison-export/@statistics)"), "yes");
  EXPECT_EQ(xpath("counts.xml", "count(/comparison-export/@title)"), "0");
  EXPECT_EQ(xpath("counts.xml", "count(//details)"), "0");
  EXPECT_EQ(xpath("counts.xml", "count(//statistics/all/pair)"), "3");
}

// A source that was not read has its state and no picture; its pair was
// never compared, so it tells no PSNR. A picture that cannot be written
// fails the report naming its path.
TEST_F(ImageReport, AnUnreadSourceAndAnUnwritablePicture) {
  image_options().compute_psnr = true;
  // The first 100 bytes keep the PNG signature and header but not the whole file, so the source
  // starts like an image and cannot be read to its end.
  command_output("head -c 100 " + shell_quoted(path("a.png")) + " > " + shell_quoted(path("cut.png")));
  auto broken = open(kDiff2, "a.png", "cut.png");
  // An unread source does not fail the export; the report carries the failure in the state of that
  // source.
  ASSERT_EQ(export_to(*broken, "cut.xml").code(), QEL_OK);
  EXPECT_EQ(xpath("cut.xml", "string(//source[@role='2']/state/@code)"), "1001");
  // The union counts both kinds of node, so 0 means that neither the picture nor the size is
  // there.
  EXPECT_EQ(xpath("cut.xml", "count(//source[@role='2']/@src | //source[@role='2']/size)"), "0");
  EXPECT_EQ(xpath("cut.xml", "count(//details/pair)"), "1");
  EXPECT_EQ(xpath("cut.xml", "count(//details/pair/@psnr | //details/pair/@mse)"), "0");

  // A directory takes the name the left picture would get, so the file cannot be created. This
  // holds for root as well, which permission bits would not stop.
  std::filesystem::create_directories(path("blocked_files/a_left.png"));
  auto document = open(kDiff2, "a.png", "b.png");
  const QelSavedError refused = export_to(*document, "blocked.xml");
  EXPECT_EQ(refused.code(), QEL_ERR_FAILED);
  EXPECT_NE(images_test::utf8(refused.get_message()).find(path("blocked_files/a_left.png")), std::string::npos)
      << images_test::utf8(refused.get_message());
}

// Without reports_details no pair, and no preview beside the miniature.
TEST_F(ImageReport, NoDetails) {
  image_options().reports_details = false;
  // Switched on to show that reports_details wins: the preview size stays away although it is
  // asked for.
  image_options().reports_show_images_aside_diff = true;
  auto document = open(kDiff2, "a.png", "b.png");
  ASSERT_EQ(export_to(*document, "plain.xml").code(), QEL_OK);
  EXPECT_EQ(xpath("plain.xml", "count(//details/pair)"), "0");
  EXPECT_EQ(xpath("plain.xml", "count(//source/preview-size)"), "0");
  // One miniature for each source remains without the details.
  EXPECT_EQ(xpath("plain.xml", "count(//source/miniature-size)"), "2");
}

}  // namespace
