// Batch runs over images, as a user runs them: the exit codes against
// ImageMagick's compare, the text report's pixel line, and the XML and
// HTML reports with their PNG files (xmllint, identify, pngcheck).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "program_sandbox.h"

namespace {

using program_sandbox::have;
using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;
using program_sandbox::write_file;

// Each tool is probed by its own command name, so an installation that lacks one of the three
// makes a test skip instead of fail.
bool have_imagemagick() { return have("convert") && have("compare") && have("identify"); }

// What compare counts as different pixels.
std::string compare_ae(const Sandbox& box, const std::string& a, const std::string& b) {
  // The count arrives on standard error, hence the redirection, while null: discards the
  // difference picture. The exit status is ignored because compare also ends with 1 when the
  // pictures merely differ.
  return box.shell("compare -metric AE " + a + " " + b + " null: 2>&1").out;
}

std::string xpath(const Sandbox& box, const std::string& file, const std::string& path) {
  // The expression is quoted because its brackets and inner quotes would not survive the shell.
  // The file name is spliced in bare, so it must hold no spaces.
  std::string out = box.shell("xmllint --xpath " + shell_quoted(path) + " " + file).out;
  // xmllint ends its answer with a line end, which has to go before callers compare it with a bare
  // value or append it to a command.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The number in the text after the marker, up to the next space.
std::string word_after(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  // An empty result makes std::stoll throw in the callers, so a report without the marker fails
  // the test.
  if (at == std::string::npos) return "";
  const size_t from = at + marker.size();
  // With no space left, find gives npos and substr clamps the huge length to the end of the text.
  // For "Right: 12 changed" and the marker "Right: " the result is "12".
  return text.substr(from, text.find(' ', from) - from);
}

TEST(BatchImages, ExitCodesFollowThePixels) {
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is missing";
  Sandbox box;
  ASSERT_EQ(box.shell("convert -size 64x48 plasma:fractal -seed 3 a.png").status, 0);
  // The same pixels in other bytes.
  ASSERT_EQ(box.shell("convert a.png -define png:compression-level=0 same.png && ! cmp -s a.png same.png").status, 0);
  // The corners are inclusive, so at most 5 x 4 = 20 pixels change. A pixel that was already red
  // would not count, which is why the expected number is asked of compare.
  ASSERT_EQ(box.shell("convert a.png -fill red -draw 'rectangle 5,5 9,8' changed.png").status, 0);
  // The first 100 bytes keep the PNG signature and header but cut the pixel data short.
  ASSERT_EQ(box.shell("head -c 100 a.png > truncated.png").status, 0);
  write_file(box.work + "/text.png", "no image here\n");

  const ProcessRun same = box.bivane("-q a.png same.png");
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  // 64 x 48 = 3072 pixels, all of them unchanged although the bytes differ.
  EXPECT_NE(same.out.find("Pixels Left / Right: 0 changed, 0 similar, 3072 unchanged"), std::string::npos) << same.out;

  const ProcessRun changed = box.bivane("-q a.png changed.png");
  EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
  // Cutting here makes "Right: " match in the pixel line and not earlier in the report. If the
  // line is absent, substr throws and the test fails.
  const std::string line = changed.out.substr(changed.out.find("Pixels Left / Right: "));
  // Similar pixels are added because compare, run without a fuzz factor, counts every unequal
  // pixel. A line with 12 changed and 8 similar gives 20.
  const int64_t counted = std::stoll(word_after(line, "Right: ")) + std::stoll(word_after(line, "changed, "));
  EXPECT_EQ(std::to_string(counted), compare_ae(box, "a.png", "changed.png")) << changed.out;

  const ProcessRun truncated = box.bivane("-q a.png truncated.png");
  EXPECT_EQ(truncated.status, 255);
  EXPECT_NE(truncated.err.find("could not load image."), std::string::npos) << truncated.err;
  const ProcessRun text = box.bivane("-q --doc-type images a.png text.png");
  EXPECT_EQ(text.status, 255) << text.out << text.err;
  EXPECT_NE(text.err.find("could not load image."), std::string::npos) << text.err;
}

TEST(BatchImages, ReportsWithTheirPictures) {
  if (!have_imagemagick() || !have("xmllint") || !have("pngcheck")) GTEST_SKIP() << "a judging tool is missing";
  Sandbox box;
  ASSERT_EQ(box.shell("convert -size 1600x1200 gradient:red-blue big.png && "
                      "convert big.png -fill white -draw 'rectangle 10,10 50,50' big2.png && "
                      "convert -size 100x50 xc:green small.png && convert small.png -fill red -draw 'point 1,1' "
                      "small2.png")
                .status,
            0);
  const ProcessRun xml = box.bivane("-q -X xml -O r.xml big.png big2.png");
  EXPECT_EQ(xml.status, 1) << xml.out << xml.err;
  EXPECT_EQ(box.shell("xmllint --noout r.xml").status, 0);
  const std::string changed =
      xpath(box, "r.xml", "string(//statistics/all/pair/granularity[@type='pixels']/@changed)");
  const std::string similar =
      xpath(box, "r.xml", "string(//statistics/all/pair/granularity[@type='pixels']/@similar)");
  // As in the text report, changed and similar together make up compare's count. A missing
  // attribute reads as empty and makes stoll throw.
  EXPECT_EQ(std::to_string(std::stoll(changed) + std::stoll(similar)), compare_ae(box, "big.png", "big2.png"));
  EXPECT_EQ(xpath(box, "r.xml", "string(/comparison-export/@object-type)"), "image-file");
  EXPECT_EQ(xpath(box, "r.xml", "count(//details/pair)"), "1");
  EXPECT_EQ(xpath(box, "r.xml", "string(//details/pair/@roles)"), "1,2");
  // 1600 x 1200: the miniature 80 x 60, the file at the larger preview size.
  EXPECT_EQ(xpath(box, "r.xml", "string(//source[@role='1']/miniature-size/@x)"), "80");
  EXPECT_EQ(xpath(box, "r.xml", "count(//source[@role='1']/preview-size)"), "0");
  const std::string left = xpath(box, "r.xml", "string(//source[@role='1']/@src)");
  EXPECT_EQ(left, "r_files/big_left.png");
  // The path in the report is relative to the report's folder, which is where the command runs.
  // 1600 x 1200 divided by 2.5 is 640 x 480, so the proportions hold.
  EXPECT_EQ(box.shell("identify -format '%w %h' " + left).out, "640 480");
  EXPECT_EQ(box.shell("pngcheck -q r_files/*.png").status, 0) << box.shell("pngcheck r_files/*.png").out;

  // 100 x 50: the miniature 80 x 40, the file at its own size.
  const ProcessRun small = box.bivane("-q -X xml -O s.xml small.png small2.png");
  EXPECT_EQ(small.status, 1) << small.err;
  EXPECT_EQ(xpath(box, "s.xml", "string(//source[@role='2']/miniature-size/@y)"), "40");
  // The picture is already smaller than 640 x 480 and is not enlarged.
  EXPECT_EQ(box.shell("identify -format '%w %h' " + xpath(box, "s.xml", "string(//source[@role='2']/@src)")).out,
            "100 50");

  // Every picture the HTML names is there.
  const ProcessRun html = box.bivane("-q -X html -O h.html big.png big2.png");
  EXPECT_EQ(html.status, 1) << html.err;
  const std::string page = program_sandbox::read_file(box.work + "/h.html");
  int pictures = 0;
  for (size_t at = page.find("src=\""); at != std::string::npos; at = page.find("src=\"", at + 1)) {
    // Five is the length of the marker src=" and the name runs to the closing quote.
    const size_t from = at + 5;
    const std::string name = page.substr(from, page.find('"', from) - from);
    EXPECT_TRUE(std::filesystem::exists(box.work + "/" + name)) << name;
    ++pictures;
  }
  // The fixed count keeps the loop from passing on a page that names no picture at all.
  EXPECT_EQ(pictures, 3);
}

// git difftool over a committed picture: a re-encoded file is no change,
// one changed pixel is (git stops at a tool's failure, telling it died).
TEST(BatchImages, GitDifftoolTrustsTheExitCode) {
  if (!have_imagemagick() || !have("git")) GTEST_SKIP() << "ImageMagick or git is missing";
  Sandbox box;
  const auto git = [&](const std::string& command) { return box.shell(command); };
  // The second commit stores the same pixels in other bytes. Git would not call the tool for
  // identical blobs, so the re-encoding is what gets bivane run at all.
  ASSERT_EQ(git("git init -q -b main . && git config user.email t@example.org && git config user.name T && "
                "convert -size 32x32 plasma:fractal -seed 1 pic.png && git add pic.png && git commit -qm one && "
                "convert pic.png -define png:compression-level=0 again.png && mv again.png pic.png && "
                "git commit -qam again")
                .status,
            0);
  const ProcessRun same = git("git difftool -y --trust-exit-code -x 'bivane -q' HEAD~1 -- pic.png");
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("0 changed, 0 similar, 1024 unchanged"), std::string::npos) << same.out;
  // This third commit moves HEAD~1 to the re-encoded picture, leaving one differing pixel out of
  // 32 x 32 = 1024, hence 1 and 1023 below.
  ASSERT_EQ(git("convert pic.png -fill red -draw 'point 1,1' p.png && mv p.png pic.png && git commit -qam pixel")
                .status,
            0);
  const ProcessRun changed = git("git difftool -y --trust-exit-code -x 'bivane -q' HEAD~1 -- pic.png");
  EXPECT_NE(changed.status, 0) << changed.out << changed.err;
  EXPECT_NE(changed.out.find("1 changed, 0 similar, 1023 unchanged"), std::string::npos) << changed.out;
  EXPECT_NE(changed.err.find("external diff died"), std::string::npos) << changed.err;
}

}  // namespace
