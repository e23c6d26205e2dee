// Patches and results the text document writes through realize, judged by
// outside tools: unified, normal and context patches of real pairs that
// GNU patch applies to give the other side (cmp), right to left the
// reverse, an empty side, and left against the merge result compared
// afresh; the result saved over a source, its backup gone after, a result
// its encoding cannot hold, which leaves the old bytes, and the statistics
// page that the statistics dialog shows, judged by xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_export_options.h"
#include "documents/doc_outputs.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_encoding.h"
#include "tests/documents_text/text_document_fixture.h"
#include "foundation/io/qel_file_name.h"
#include "vfs/vfs_user_settings.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A header of some size, edited every 23 lines from the offset: a line
// changed, one deleted, one inserted in turn.
std::string edited(const std::string& text, size_t offset) {
  std::string out;
  const std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i >= offset && (i - offset) % 23 == 0) {
      switch ((i / 23) % 3) {
        case 0:
          out += lines[i] + " /* changed */\n";
          continue;
        case 1:
          continue;
        default:
          out += "/* inserted */\n";
      }
    }
    out += lines[i] + "\n";
  }
  return out;
}

bool has_carriage_return(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find('\r') != std::string::npos;
}

std::vector<fs::path> headers(size_t count) {
  std::vector<fs::path> all;
  for (const auto& entry : fs::directory_iterator("/usr/include")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    if (entry.file_size() < 4000 || entry.file_size() > 40000) continue;
    // Only files of LF line ends: a carriage return is a line end to the
    // tool (CR LF and a lone CR alike) and a byte to GNU diff and patch,
    // and the edits below add lines that end in LF alone.
    if (has_carriage_return(entry.path())) continue;
    all.push_back(entry.path());
  }
  std::sort(all.begin(), all.end());
  if (all.size() > count) all.resize(count);
  return all;
}

class TextSave : public TextDocumentFixture {
 protected:
  TextSave() : TextDocumentFixture("bivane_textsave_") {}
  void SetUp() override {
    TextDocumentFixture::SetUp();
    (void)qx_text_document_type();
    register_document_export_options();
  }

  // Exports the patch between the roles into the file through realize.
  QelSavedError export_patch(QxBivaneTextDocument& document, int32_t source, int32_t target, int32_t format,
                             const fs::path& out) {
    QelSerializableSmartPtr<QxBivaneDocumentUnixPatchExportOptions> patch(new QxBivaneDocumentUnixPatchExportOptions);
    patch->last_source = source;
    patch->last_target = target;
    patch->format = format;
    patch->context_lines = 3;
    SEncodingProperties defaults;
    QelSerializableSmartPtr<SSourceDescription> where(
        new SSourceDescription(local(out.string()).get(), false, defaults, defaults));
    EXPECT_EQ(patch->set_location(0, where.get()).code(), QEL_OK);
    SVqUserSettings settings;
    return document.realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::unix_patch, &settings, &ui, patch.get());
  }
  // A three-way merge of the files whose result goes into the output.
  auto open_merge_into(const std::string& left, const std::string& right, const std::string& ancestor,
                       const std::string& out) {
    auto document = open_files(6, left, right, ancestor);
    SSourceDescription& output = document->get_full_options().options.source(3);
    output.set_url(local(out).get());
    output.output = true;
    return document;
  }
  // The entries of the test's folder, none of them a backup.
  size_t entries_without_backups() const {
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      ++entries;
      EXPECT_EQ(entry.path().string().find(".vqbak"), std::string::npos) << entry.path();
    }
    return entries;
  }
  // GNU patch applies the patch file to a copy of the original; 0 and the
  // patched bytes equal to the expected file's, or a description.
  std::string applies(const std::string& original, const fs::path& patch_file, const std::string& expected) {
    const fs::path out = dir / "patched";
    int status = -1;
    const std::string said = command_output("patch -s -f -o " + out.string() + " " + original + " " +
                                                patch_file.string() + " 2>&1",
                                            &status);
    if (status != 0) return "patch failed (" + std::to_string(status) + "): " + said + read_file(patch_file);
    int compared = -1;
    (void)command_output("cmp " + out.string() + " " + expected, &compared);
    fs::remove(out);
    return compared == 0 ? "" : "different bytes:\n" + read_file(patch_file);
  }
};

TEST_F(TextSave, PatchesOfRealPairsApplyBothWaysWithGnuPatch) {
  const auto files = headers(3);
  ASSERT_GE(files.size(), 3u);
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(files[f].string());
    const std::string left = file("left.h", read_file(files[f]));
    const std::string right = file("right.h", edited(read_file(files[f]), 4 + f));
    auto document = open_files(3, left, right);
    for (const int32_t format : {QelUnixDiff::kFormatUnified, QelUnixDiff::kFormatNormal, QelUnixDiff::kFormatContext}) {
      SCOPED_TRACE(format);
      const fs::path forward = dir / "forward.patch";
      ASSERT_EQ(export_patch(*document, 0, 1, format, forward).code(), QEL_OK);
      EXPECT_EQ(applies(left, forward, right), "");
      // The export writes hunk by hunk what the document builds whole.
      QelUnixDiff::LineList lines;
      ASSERT_EQ(document->build_patch(0, 1, format, 3, QelEncoding::utf8, lines, &ui).code(), QEL_OK);
      std::string whole;
      for (const QelDescStr& line : lines)
        whole.append(reinterpret_cast<const char*>(line.get_data()), size_t(line.byte_length()));
      EXPECT_EQ(read_file(forward), whole);
      const fs::path backward = dir / "backward.patch";
      ASSERT_EQ(export_patch(*document, 1, 0, format, backward).code(), QEL_OK);
      EXPECT_EQ(applies(right, backward, left), "");
    }
    EXPECT_FALSE(document->is_modified());
  }
}

TEST_F(TextSave, APatchFromAnEmptySideAppliesInTheUnifiedAndNormalForms) {
  const std::string empty = file("empty.txt", "");
  const std::string full = file("full.txt", "one\ntwo\nthree\n");
  auto document = open_files(3, empty, full);
  for (const int32_t format : {QelUnixDiff::kFormatUnified, QelUnixDiff::kFormatNormal}) {
    SCOPED_TRACE(format);
    const fs::path patch = dir / "p.patch";
    ASSERT_EQ(export_patch(*document, 0, 1, format, patch).code(), QEL_OK);
    EXPECT_EQ(applies(empty, patch, full), "");
    ASSERT_EQ(export_patch(*document, 1, 0, format, patch).code(), QEL_OK);
    EXPECT_EQ(applies(full, patch, empty), "");
  }
}

TEST_F(TextSave, LeftAgainstTheMergeResultIsComparedAfresh) {
  const std::string base = "a\nb\nc\nd\ne\nf\ng\nh\n";
  const std::string ancestor = file("base.txt", base);
  const std::string left = file("left.txt", "a\nB\nc\nd\ne\nf\ng\nh\n");
  const std::string right = file("right.txt", "a\nb\nc\nd\ne\nf\nG\nh\ni\n");
  auto document = open_files(6, left, right, ancestor);
  // The merged result saved through realize: the expectation.
  const fs::path merged = dir / "merged.txt";
  SSourceDescription& output = document->get_full_options().options.source(3);
  output.set_url(local(merged.string()).get());
  output.output = true;
  SVqUserSettings settings;
  ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, &settings, &ui, nullptr).code(), QEL_OK);
  EXPECT_EQ(read_file(merged), "a\nB\nc\nd\ne\nf\nG\nh\ni\n");
  const fs::path patch = dir / "result.patch";
  ASSERT_EQ(export_patch(*document, 0, 3, QelUnixDiff::kFormatUnified, patch).code(), QEL_OK);
  EXPECT_EQ(applies(left, patch, merged.string()), "");
  // The stored comparison of ancestor and right serves that pair.
  ASSERT_EQ(export_patch(*document, 2, 1, QelUnixDiff::kFormatUnified, patch).code(), QEL_OK);
  EXPECT_EQ(applies(ancestor, patch, right), "");
}

TEST_F(TextSave, AFormatNoDocumentWritesIsRefusedAsNotSupportedForTexts) {
  const std::string left = file("left.txt", "one\n");
  const std::string right = file("right.txt", "two\n");
  auto document = open_files(3, left, right);
  QelByteStream stream;
  const QelSavedError refused = document->serialize_output(&stream, 9, nullptr, &ui, nullptr, nullptr, false);
  EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(refused.get_message()), "format not yet supported for this type of documents");
  uint64_t length = 1;
  EXPECT_TRUE(stream.get_length(&length));
  EXPECT_EQ(length, 0u);
}

TEST_F(TextSave, AResultSavedOverASourceKeepsNoBackupAndIsSaved) {
  const std::string left = file("left.txt", "one\ntwo\nthree\n");
  const std::string right = file("right.txt", "one\ntwo\nthree\nfour\n");
  const std::string ancestor = file("base.txt", "one\ntwo\nthree\n");
  auto document = open_merge_into(left, right, ancestor, left);
  SVqUserSettings settings;
  ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, &settings, &ui, nullptr).code(), QEL_OK);
  EXPECT_EQ(read_file(left), "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(entries_without_backups(), 3u);
  EXPECT_FALSE(document->is_modified());
}

// A result with a character the output's encoding lacks, approximations
// off: 1096, the old bytes kept (cmp) and no backup left beside them.
TEST_F(TextSave, AResultTheEncodingCannotHoldLeavesTheOldBytesAndNoBackup) {
  const std::string left = file("left.txt", "price \xE2\x82\xAC\n");
  const std::string right = file("right.txt", "price \xE2\x82\xAC \xCE\xB1\n");
  const std::string ancestor = file("base.txt", "price \xE2\x82\xAC\n");
  const std::string out = file("out.txt", "old bytes\n");
  const std::string expected = file("expected", "old bytes\n");
  auto document = open_merge_into(left, right, ancestor, out);
  SSourceDescription& output = document->get_full_options().options.source(3);
  output.saving().encoding = QelEncoding::cp1252;
  output.saving().allow_approximations = false;
  // The page asked for, not the one the sources share.
  output.saving().keep_coherent_signatures = false;
  SVqUserSettings settings;
  EXPECT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, &settings, &ui, nullptr).code(),
            QEL_ERR_CHAR_LOST);
  int compared = -1;
  (void)command_output("cmp " + out + " " + expected, &compared);
  EXPECT_EQ(compared, 0) << read_file(out);
  EXPECT_EQ(entries_without_backups(), 5u);
}

// What the statistics dialog of the tests was shown: the page's bytes
// while it was open.
std::string g_statistics_page;
int32_t show_statistics_page(wxWindow*, QxApp*, IQxDCVFSUrl* page) {
  CQELFileName path;
  page->get_path(path);
  g_statistics_page = read_file(std::string(path.get_path().to_wx_string().utf8_str()));
  return 0;
}

// The statistics of a real comparison: the statistics-only report run
// through the report stylesheet into the page the dialog shows.
TEST_F(TextSave, TheStatisticsOfAComparisonReachTheDialogAsAnHtmlPage) {
  fs::create_directories(dir / "app" / "en");
  std::ofstream(dir / "app" / "en" / "report.xsl")
      << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
         "<xsl:output method=\"html\"/>\n"
         "<xsl:template match=\"/\"><html><head><title>Statistics</title></head><body>\n"
         "<p id=\"only\"><xsl:value-of select=\"/comparison-export/@statistics\"/></p>\n"
         "<p id=\"changed\"><xsl:value-of select=\"/comparison-export/statistics/all/pair[@roles='1,2']/"
         "granularity[@type='blocks']/@changed\"/></p>\n"
         "<p id=\"details\"><xsl:value-of select=\"count(/comparison-export/details)\"/></p>\n"
         "</body></html></xsl:template></xsl:stylesheet>\n";
  app.application_directory = QelDescStr((dir / "app").string().c_str(), -1, QelEncoding::utf8);
  auto document = open_files(3, file("left.txt", "one\ntwo\nthree\n"), file("right.txt", "one\n2\nthree\n"));
  g_statistics_page.clear();
  qx_set_statistics_dialog(show_statistics_page);
  const QelSavedError shown = document->show_statistics(false, &ui);
  qx_set_statistics_dialog(nullptr);
  ASSERT_EQ(shown.code(), QEL_OK);
  EXPECT_NE(g_statistics_page.find("<p id=\"only\">yes</p>"), std::string::npos) << g_statistics_page;
  EXPECT_NE(g_statistics_page.find("<p id=\"changed\">1</p>"), std::string::npos) << g_statistics_page;
  EXPECT_NE(g_statistics_page.find("<p id=\"details\">0</p>"), std::string::npos) << g_statistics_page;
  const fs::path copy = dir / "page.html";
  std::ofstream(copy) << g_statistics_page;
  int status = -1;
  const std::string said = command_output("xmllint --html --noout " + copy.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << said;
}

}  // namespace
