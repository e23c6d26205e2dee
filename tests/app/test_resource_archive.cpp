// The resource archive's reader: the built ui.zip with its five XRC files,
// and damaged archives (a flipped byte, a cut, no entries, not a zip, no
// file), each a clear error.
#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app_resource_archive.h"
#include "foundation/core/qel_error_codes.h"

namespace {

// Builds a zip in memory with the entries in the order given. An empty list is allowed and gives
// an archive without entries, one of the damaged cases below.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  wxMemoryOutputStream out;
  {
    wxZipOutputStream zip(out);
    for (const auto& [name, text] : files) {
      zip.PutNextEntry(name);
      zip.Write(text.data(), text.size());
    }
    // Closing writes the central directory, which a zip keeps after its entries. It has to happen
    // before the bytes are copied out, or the archive would be incomplete.
    zip.Close();
  }
  std::string bytes(out.GetLength(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

// The name "test.zip" is what the expected error message quotes. The names are passed on as they
// are, so a caller that reuses the vector clears it first.
QelError read(const std::string& bytes, std::vector<wxString>& names) {
  return qx_read_resource_archive(bytes.data(), bytes.size(), "test.zip", names);
}

}  // namespace

// Looks only for the presence of these names; further entries in the built archive do not fail the
// test.
TEST(ResourceArchive, TheBuiltArchiveHoldsTheFiveFiles) {
  std::vector<wxString> names;
  const QelError read = qx_read_resource_archive(BIVANE_PROGRAM_DIR "/ui.zip", names);
  ASSERT_EQ(read.code(), QEL_OK) << QelSavedError(read).get_message().to_wx_string().utf8_string();
  for (const char* file : {"vqsccmerge-handwritten.xrc", "vqsccmerge.xrc", "vqscc_common.xrc", "FTP.xrc",
                           "vqsccmerge-menus-toolbars.xrc", "bitmaps/copy-16.png", "progress-animation.gif"})
    EXPECT_NE(std::find(names.begin(), names.end(), wxString(file)), names.end()) << file;
  // The archive's path is what precedes the "#zip:" of a virtual file system location.
  EXPECT_EQ(qx_resource_archive_path("/opt/b/ui.zip#zip:"), "/opt/b/ui.zip");
}

TEST(ResourceArchive, DamagedArchivesAreErrors) {
  // Long enough for the compressed data to reach offset 60, where a byte is flipped below. The
  // entry's header takes 30 bytes and its name 5, so the data cannot start before offset 35.
  std::string long_entry(3000, 'x');
  long_entry += "<resource/>";
  const std::string good = make_zip({{"a.xrc", long_entry}, {"b.png", "png"}});
  std::vector<wxString> names;
  ASSERT_EQ(read(good, names).code(), QEL_OK);
  EXPECT_EQ(names, (std::vector<wxString>{"a.xrc", "b.png"}));

  std::string flipped = good;
  flipped[60] ^= 0x55;  // inside the first entry's compressed data
  // The first half lacks the end record, which a zip keeps last.
  std::string cut = good.substr(0, good.size() / 2);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"a flipped byte", flipped}, {"cut in half", cut},
               {"no entries", make_zip({})}, {"not a zip", "plain text, not an archive"}, {"empty", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Still filled by the good archive or an earlier case; without this the check for an empty
    // list would prove nothing.
    names.clear();
    const QelError error = read(c.bytes, names);
    EXPECT_EQ(error.code(), QEL_ERR_MALFORMED);
    EXPECT_EQ(QelSavedError(error).get_message().to_wx_string(), "the resource archive test.zip is malformed");
    EXPECT_TRUE(names.empty());
  }
  // A file that cannot be opened has its own code, distinct from a damaged one.
  const QelError missing = qx_read_resource_archive("/nonexistent/ui.zip", names);
  EXPECT_EQ(missing.code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(QelSavedError(missing).get_message().to_wx_string(), "cannot open the resource archive /nonexistent/ui.zip");
}

// Every cut and every flipped byte of a small archive reads or fails as
// malformed: never a crash or a read past the end (the sanitizers watch).
TEST(ResourceArchive, EveryCutAndFlippedByteIsHandled) {
  const std::string good = make_zip({{"a.xrc", "<resource><object class=\"wxPanel\"/></resource>"}, {"b", "bb"}});
  std::vector<wxString> names;
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE(i);
    std::string cut = good.substr(0, i);
    const QelError cut_read = qx_read_resource_archive(cut.data(), cut.size(), "cut", names);
    // Success is accepted too, since a changed byte need not affect what is read, for example in
    // an entry's time.
    EXPECT_TRUE(cut_read.code() == QEL_OK || cut_read.code() == QEL_ERR_MALFORMED);
    std::string flipped = good;
    // XOR with a nonzero value changes every byte: the leading 'P', 0x50, becomes 0xF5.
    flipped[i] = static_cast<char>(flipped[i] ^ 0xA5);
    const QelError flipped_read = qx_read_resource_archive(flipped.data(), flipped.size(), "flipped", names);
    EXPECT_TRUE(flipped_read.code() == QEL_OK || flipped_read.code() == QEL_ERR_MALFORMED);
  }
}
