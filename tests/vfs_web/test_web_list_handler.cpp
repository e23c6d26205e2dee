// The listing transfer's data path into a private listing cache: a
// recursive LIST in small chunks with its folder headers, names that are
// not cached, attributes only when the server gave the mode, the MLST
// reply through the header function, a rejected line ending the listing,
// and a last line without a line end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/web/web_list_handler.h"
#include "web_test_util.h"

using namespace web_test;

namespace {

// Each test gets an empty temporary directory of its own, whose URL stands for the listed folder.
// The listings are text held in the tests; the directory only supplies a path that no other run
// shares, so cached records are looked up by URLs built under it.
class ListHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal.
    char name[] = "/tmp/bivane-list-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    m_root = name;
    m_base = make_local_url(text(m_root), false);
  }
  // rmdir removes only an empty directory, so a test that created files below m_root would have to
  // delete them first.
  void TearDown() override { rmdir(m_root.c_str()); }

  // An empty relative path gives the base URL itself, not one ending in "/".
  QxUrlPtr url(const std::string& relative) {
    return relative.empty() ? m_base : make_local_url(text(m_root + "/" + relative), false);
  }
  // The cached record, or nullptr's code in result.
  int32_t entry(QxFSCache& cache, const std::string& folder, const std::string& name, SQxFileMetaData& out) {
    return cache.get_entry(url(folder).get(), text(name), out).code();
  }
  // Feeds the handler as a transfer would, width bytes at a time; a return other than the chunk's
  // size means the handler refused it. ASSERT_EQ leaves only this helper, so the calling test
  // still goes on to its own checks.
  static void take_in_chunks(QxFSCUrlListHandler& handler, const std::string& bytes, size_t width) {
    for (size_t at = 0; at < bytes.size(); at += width) {
      // substr shortens the last chunk to what is left: 12 bytes at width 5 arrive as 5, 5 and 2.
      const std::string chunk = bytes.substr(at, width);
      ASSERT_EQ(handler.take(chunk.data(), 1, chunk.size()), chunk.size()) << description();
    }
  }

  std::string m_root;
  QxUrlPtr m_base;
};

TEST_F(ListHandler, RecursiveListIntoTheCache) {
  QxFSCache cache;
  QxFSCUrlListHandler handler(m_base.get(), &cache, QxFSCUrlListHandler::kListFormat);
  const std::string listing =
      ".:\r\n-rw-------    1 0        0              11 Jan 01  2020 name with spaces.txt\r\n"
      "drwxr-xr-x    2 0        0            4096 Jan 01  2020 sub\r\n"
      "drwxr-xr-x    2 0        0            4096 Jan 01  2020 .\r\n"
      "-rw-r--r--    1 0        0               3 Jan 01  2020 odd/name\r\n\r\n"
      "./sub:\r\n-rw-r--r--    1 0        0      5000000000 Jan 01  2020 inner.bin\r\n\r\n"
      "./sub/deeper:\r\n-rw-r--r--    1 0        0               1 Jan 01  2020 last";
  // At width 5 the first chunk is ".:", the line end and the "-" that starts the next line, so the
  // handler has to carry partial lines from one call to the next.
  take_in_chunks(handler, listing, 5);
  EXPECT_EQ(handler.flush(), QEL_OK);

  SQxFileMetaData meta;
  ASSERT_EQ(entry(cache, "", "name with spaces.txt", meta), QEL_OK);
  EXPECT_EQ(meta.size, 11);
  EXPECT_FALSE(meta.is_folder);
  EXPECT_TRUE(meta.mask & SQxFileMetaData::kAccessRights);
  // The mode sits above kModeShift in access_rights; 07777 keeps its twelve low bits, and
  // "-rw-------" gives 0600.
  EXPECT_EQ((meta.access_rights >> SListingEntry::kModeShift) & 07777u, 0600u);
  // Dates are days counted from 1899-12-30.
  EXPECT_EQ(meta.modification_date, 43831.0);  // 2020-01-01
  ASSERT_EQ(entry(cache, "", "sub", meta), QEL_OK);
  EXPECT_TRUE(meta.is_folder);
  EXPECT_NE(entry(cache, "", ".", meta), QEL_OK);
  EXPECT_NE(entry(cache, "", "odd/name", meta), QEL_OK);
  // The name with a slash must not be cached under its last part either.
  EXPECT_NE(entry(cache, "", "name", meta), QEL_OK);
  ASSERT_EQ(entry(cache, "sub", "inner.bin", meta), QEL_OK);
  // Larger than 32 bits can hold (4294967295), so a size cut to that width would fail here.
  EXPECT_EQ(meta.size, 5000000000.0);
  // The last line, without a line end, came with the flush.
  ASSERT_EQ(entry(cache, "sub/deeper", "last", meta), QEL_OK);
  EXPECT_EQ(meta.size, 1);
}

// A recursive listing whose headers climb out of the listed folder: what
// it lists there is not cached, nor are folders made above the listed one;
// a header back inside is listed again.
TEST_F(ListHandler, HeadersOutsideTheListedFolderAreNotCached) {
  QxFSCache cache;
  QxFSCUrlListHandler handler(m_base.get(), &cache, QxFSCUrlListHandler::kListFormat);
  const std::string line = "-rw-r--r--    1 0        0               1 Jan 01  2020 ";
  // "./sub/../.." goes down one level and up two, ending in the parent just as ".." does; "../x"
  // is a sibling of the listed folder.
  const std::string listing = ".:\r\n" + line + "top\r\n\r\n..:\r\n" + line + "planted\r\n\r\n./sub/../..:\r\n" +
                              line + "planted2\r\n\r\n../x:\r\n" + line + "planted3\r\n\r\n./sub:\r\n" + line +
                              "inner\r\n";
  take_in_chunks(handler, listing, 7);
  EXPECT_EQ(handler.flush(), QEL_OK);
  EXPECT_EQ(cache.folder_count(), 2u) << "the listed folder and sub";
  SQxFileMetaData meta;
  EXPECT_EQ(entry(cache, "", "top", meta), QEL_OK);
  EXPECT_EQ(entry(cache, "sub", "inner", meta), QEL_OK);
  // Cutting m_root at its last "/" gives the parent, where "planted" and "planted2" would have
  // landed. "planted3" would be in the sibling x, which the folder count rules out.
  const QxUrlPtr parent = make_local_url(text(m_root.substr(0, m_root.rfind('/'))), false);
  for (const char* planted : {"planted", "planted2", "planted3"}) {
    EXPECT_NE(cache.get_entry(parent.get(), text(planted), meta).code(), QEL_OK) << planted;
    EXPECT_NE(entry(cache, "", planted, meta), QEL_OK) << planted;
  }
}

TEST_F(ListHandler, AttributesOnlyWhenTheServerGaveTheMode) {
  QxFSCache cache;
  QxFSCUrlListHandler handler(m_base.get(), &cache, QxFSCUrlListHandler::kListFormat);
  // DOS-style lines carry a date, a time and either a size or <DIR>, but no mode; a <DIR> line
  // therefore leaves the size unset too.
  take_in_chunks(handler, "12-01-99  12:30AM  512 x.txt\r\n02-25-10  09:05PM       <DIR>          Apps\r\n", 3);
  SQxFileMetaData meta;
  ASSERT_EQ(entry(cache, "", "x.txt", meta), QEL_OK);
  EXPECT_FALSE(meta.mask & SQxFileMetaData::kAccessRights);
  EXPECT_EQ(meta.size, 512);
  ASSERT_EQ(entry(cache, "", "Apps", meta), QEL_OK);
  EXPECT_TRUE(meta.is_folder);
  EXPECT_FALSE(meta.mask & SQxFileMetaData::kSize);

  // A second cache keeps the records of the first listing from answering for this one.
  QxFSCache facts_cache;
  QxFSCUrlListHandler facts(m_base.get(), &facts_cache, QxFSCUrlListHandler::kMlsdFormat);
  // The cdir line describes the listed folder itself, so it must not become an entry named ".".
  take_in_chunks(facts,
                 "type=cdir;modify=20240102030405; .\r\ntype=file;size=2;UNIX.mode=0640; a\r\n"
                 "type=file;size=3; b\r\n",
                 4);
  ASSERT_EQ(entry(facts_cache, "", "a", meta), QEL_OK);
  EXPECT_TRUE(meta.mask & SQxFileMetaData::kAccessRights);
  EXPECT_EQ((meta.access_rights >> SListingEntry::kModeShift) & 07777u, 0640u);
  ASSERT_EQ(entry(facts_cache, "", "b", meta), QEL_OK);
  EXPECT_FALSE(meta.mask & SQxFileMetaData::kAccessRights);
  EXPECT_NE(entry(facts_cache, "", ".", meta), QEL_OK);
}

TEST_F(ListHandler, MlstReplyThroughTheHeaderFunction) {
  QxFSCache cache;
  QxFSCUrlListHandler handler(m_base.get(), &cache, QxFSCUrlListHandler::kMlstFormat);
  for (const std::string line : {"250-Listing /pub/f.txt\r\n", " type=file;size=12;modify=20240102030405; /pub/f.txt\r\n",
                                 "250 End\r\n"}) {
    // The status lines around the facts are accepted in full as well, though they yield no entry.
    EXPECT_EQ(handler.take(line.data(), 1, line.size()), line.size());
  }
  // Zero bytes offered and zero taken is no refusal: the flush below still succeeds.
  EXPECT_EQ(handler.take("x", 0, 1), 0u);
  EXPECT_EQ(handler.flush(), QEL_OK);
  ASSERT_TRUE(handler.last_entry().has_value());
  // The reply names the full path; the entry keeps only its last part.
  EXPECT_EQ(utf8(handler.last_entry()->name), "f.txt");
  EXPECT_EQ(handler.last_entry()->size, 12);
  EXPECT_EQ(seconds_of(handler.last_entry()->modification_date), utc_seconds("2024-01-02 03:04:05"));
}

TEST_F(ListHandler, RejectedLineEndsTheListing) {
  QxFSCache cache;
  QxFSCUrlListHandler handler(m_base.get(), &cache, QxFSCUrlListHandler::kListFormat);
  const std::string good = "-rw-r--r-- 1 o g 1 Jan 1 2020 a\r\n";
  // The first line stops after the day, with neither year nor name. The valid line for "b" follows
  // in the same chunk, to show that nothing after the rejected line is read.
  const std::string bad = "-rw-r--r-- 1 o g 12 Jan 1\r\n-rw-r--r-- 1 o g 1 Jan 1 2020 b\r\n";
  EXPECT_EQ(handler.take(good.data(), 1, good.size()), good.size());
  EXPECT_EQ(handler.take(bad.data(), 1, bad.size()), 0u);
  EXPECT_EQ(handler.status(), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(description(), "FTP listing line 2 not recognized:\n-rw-r--r-- 1 o g 12 Jan 1");
  // The rejection is lasting: even a line accepted before is now refused, and flush returns the
  // same error.
  EXPECT_EQ(handler.take(good.data(), 1, good.size()), 0u);
  EXPECT_EQ(handler.flush(), QEL_ERR_BAD_FORMAT);
  SQxFileMetaData meta;
  // Entries read before the rejected line still reach the cache.
  EXPECT_EQ(entry(cache, "", "a", meta), QEL_OK);
  EXPECT_NE(entry(cache, "", "b", meta), QEL_OK);
}

}  // namespace
