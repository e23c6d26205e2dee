// Texts of the files behind URLs over the tests' file system: the
// detection table, the partial read, the writing rules and the failures.
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_url_text.h"
#include "vfs_test_fs.h"
#include "vfs_test_util.h"

using vfs_test::TestFileSystem;
using vfs_test::utf8;

namespace {

QelDescStr from_utf8(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}

class UrlTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs = new TestFileSystem;
    fs->set_streams(true);
    fs->add_folder("/d");
  }
  QelSmartPtr<TestFileSystem> fs;
};

TEST_F(UrlTextTest, MarksAndContentChooseTheEncoding) {
  struct Case {
    std::string bytes;
    uint32_t requested;
    bool detect;
    uint32_t encoding;
    std::string text;  // UTF-8
    bool bom;
  };
  using std::string;
  const Case cases[] = {
      {string("\xEF\xBB\xBFh\xC3\xA9", 6), QelEncoding::utf8, true, QelEncoding::utf8, "h\xC3\xA9", true},
      {string("\xFF\xFE", 2), QelEncoding::utf8, true, QelEncoding::utf16, "", true},
      {string("\xFF\xFEh\0i\0", 6), QelEncoding::cp1252, true, QelEncoding::utf16, "hi", true},
      {string("\xFE\xFF\0h\0i", 6), QelEncoding::cp1252, true, QelEncoding::utf16_swapped, "hi", true},
      {string("\xFF\xFE\0\0h\0\0\0", 8), QelEncoding::utf8, true, QelEncoding::utf32, "h", true},
      {string("\0\0\xFE\xFF\0\0\0h", 8), QelEncoding::utf8, true, QelEncoding::utf32_swapped, "h", true},
      {string("+/v8-Hi", 7), QelEncoding::cp1252, true, QelEncoding::utf7, "Hi", true},
      // No mark: the requested encoding holds for plain ASCII.
      {"plain", QelEncoding::utf8, true, QelEncoding::utf8, "plain", false},
      {"plain", QelEncoding::cp1252, true, QelEncoding::cp1252, "plain", false},
      // UTF-8 with a character above U+0080 is recognised.
      {"caf\xC3\xA9", QelEncoding::cp1252, true, QelEncoding::utf8, "caf\xC3\xA9", false},
      // Without detection the mark is text and the encoding stays.
      {string("\xEF\xBB\xBFx", 4), QelEncoding::utf8, false, QelEncoding::utf8, "\xEF\xBB\xBFx", false},
      {"caf\xE9", QelEncoding::cp1252, false, QelEncoding::cp1252, "caf\xC3\xA9", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << i++);
    fs->add_file_with("/d/t", c.bytes);
    QelDescStr text;
    bool bom = !c.bom;
    ASSERT_EQ(load_url_text(fs->url("/d/t").get(), nullptr, text, c.requested, c.detect, bom).code(), QEL_OK);
    EXPECT_EQ(text.get_encoding(), c.encoding);
    EXPECT_EQ(utf8(text), c.text);
    EXPECT_EQ(bom, c.bom);
  }
}

TEST_F(UrlTextTest, AtMostAndUnusableSources) {
  fs->add_file_with("/d/t", "\xEF\xBB\xBF" "abcdef");
  QelDescStr text;
  bool bom = false;
  EXPECT_EQ(load_url_text(fs->url("/d/t").get(), nullptr, text, QelEncoding::utf8, true, bom, 0).code(), QEL_OK);
  EXPECT_EQ(utf8(text), "");
  EXPECT_EQ(load_url_text(fs->url("/d/t").get(), nullptr, text, QelEncoding::utf8, true, bom, 3).code(), QEL_OK);
  EXPECT_EQ(utf8(text), "abc");
  EXPECT_TRUE(bom);
  EXPECT_EQ(load_url_text(fs->url("/d/t").get(), nullptr, text, QelEncoding::utf8, true, bom, 1000).code(), QEL_OK);
  EXPECT_EQ(utf8(text), "abcdef");

  EXPECT_EQ(load_url_text(fs->url("/d").get(), nullptr, text, QelEncoding::utf8, true, bom).code(), QEL_ERR_WRONG_TYPE);
  EXPECT_EQ(load_url_text(nullptr, nullptr, text, QelEncoding::utf8, true, bom).code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(load_url_text(fs->url("/d/none").get(), nullptr, text, QelEncoding::utf8, true, bom).code(),
            QEL_ERR_NOT_FOUND);
  // A URL of no file system: the binding's error is the result.
  QxUrlPtr orphan(new vfs_test::TestUrl(nullptr, "/d/t"));
  EXPECT_EQ(load_url_text(orphan.get(), nullptr, text, QelEncoding::utf8, true, bom).code(), QEL_ERR_INCONSISTENT);
}

TEST_F(UrlTextTest, SavingConvertsFirstAndKeepsTheOldFileOnFailure) {
  const QelDescStr text = from_utf8("caf\xC3\xA9\n");
  // The caller's open mode reaches create_file; a mark is written once.
  ASSERT_EQ(save_url_text(fs->url("/d/t").get(), nullptr, text, QelEncoding::utf8, true, 11).code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/t"), "\xEF\xBB\xBF" "caf\xC3\xA9\n");
  EXPECT_EQ(fs->create_calls().back().open_mode, 11u);
  ASSERT_EQ(save_url_text(fs->url("/d/t").get(), nullptr, text, QelEncoding::cp1252, false, 10).code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/t"), "caf\xE9\n");
  // 0xFFFF: the text's own encoding.
  const QelDescStr wide = text.get_converted(QelEncoding::utf16_swapped, 0);
  ASSERT_EQ(save_url_text(fs->url("/d/w").get(), nullptr, wide, QelEncoding::unspecified, true, 19).code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/w"), std::string("\xFE\xFF\0c\0a\0f\0\xE9\0\n", 12));
  // Create new over an existing file: the file system's refusal.
  EXPECT_EQ(save_url_text(fs->url("/d/w").get(), nullptr, wide, QelEncoding::unspecified, true, 19).code(),
            QEL_ERR_EXISTS);

  // A character 1252 lacks: 1096, nothing created, the old file as it was.
  const size_t calls = fs->create_calls().size();
  const QelDescStr chinese = from_utf8("x\xE4\xB8\xAD");
  EXPECT_EQ(save_url_text(fs->url("/d/t").get(), nullptr, chinese, QelEncoding::cp1252, false, 10).code(),
            QEL_ERR_CHAR_LOST);
  EXPECT_EQ(fs->content_of("/d/t"), "caf\xE9\n");
  EXPECT_EQ(fs->create_calls().size(), calls);

  // A write that fails: the stream is discarded, the old file stays.
  fs->set_write_limit(2);
  EXPECT_EQ(save_url_text(fs->url("/d/t").get(), nullptr, text, QelEncoding::utf8, false, 10).code(),
            QEL_ERR_WRITE_OUTPUT);
  EXPECT_EQ(fs->content_of("/d/t"), "caf\xE9\n");
  fs->set_write_limit(-1);

  // kAutoAbort from the caller: the written file is still kept.
  ASSERT_EQ(save_url_text(fs->url("/d/t").get(), nullptr, text, QelEncoding::utf8, false, 10 | 0x800).code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/t"), "caf\xC3\xA9\n");

  EXPECT_EQ(save_url_text(nullptr, nullptr, text, QelEncoding::utf8, false, 10).code(), QEL_ERR_INVALID_PARAMETER);
  QxUrlPtr orphan(new vfs_test::TestUrl(nullptr, "/d/t"));
  EXPECT_EQ(save_url_text(orphan.get(), nullptr, text, QelEncoding::utf8, false, 10).code(),
            QEL_ERR_INVALID_PARAMETER);
  // A missing folder: the file system's error.
  EXPECT_EQ(save_url_text(fs->url("/nope/t").get(), nullptr, text, QelEncoding::utf8, false, 10).code(),
            QEL_ERR_NOT_FOUND);
}

// 1096 for a character the target lacks, whichever converter serves the
// encoding (the built-in tables, iconv's single-byte and multi-byte sets);
// never for a text the target holds, and nothing made in either failure.
TEST_F(UrlTextTest, ACharacterTheTargetLacksIsReportedAsLost) {
  struct Case {
    uint32_t encoding;
    const char* lacking;  // UTF-8
  };
  const Case cases[] = {
      {QelEncoding::cp1252, "\xE4\xB8\xAD"},   // U+4E2D
      {QelEncoding::us_ascii, "\xC3\xA9"},     // U+00E9
      {1251, "\xC3\xA9"},                      // Cyrillic lacks U+00E9
      {28591, "\xE2\x82\xAC"},                // ISO-8859-1 lacks the euro sign
      {932, "\xF0\x9F\x98\x80"},             // Shift-JIS lacks U+1F600
      {936, "\xE0\xA4\x85"},                  // GBK lacks U+0905
  };
  ASSERT_EQ(save_url_text(fs->url("/d/t").get(), nullptr, from_utf8("old"), QelEncoding::utf8, false, 10).code(),
            QEL_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const size_t calls = fs->create_calls().size();
    EXPECT_EQ(save_url_text(fs->url("/d/t").get(), nullptr, from_utf8(std::string("a") + c.lacking + "b"),
                            c.encoding, false, 10)
                  .code(),
              QEL_ERR_CHAR_LOST);
    EXPECT_EQ(fs->create_calls().size(), calls);
    EXPECT_EQ(fs->content_of("/d/t"), "old");
    EXPECT_EQ(save_url_text(fs->url("/d/u").get(), nullptr, from_utf8("plain"), c.encoding, false, 10).code(),
              QEL_OK);
  }
  // A text that is itself broken (a lone surrogate) is no lost character.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  const QelDescStr broken(lone, 3);
  const QelError result = save_url_text(fs->url("/d/t").get(), nullptr, broken, QelEncoding::utf8, false, 10);
  EXPECT_TRUE(qel_is_error(result.code()));
  EXPECT_NE(result.code(), QEL_ERR_CHAR_LOST);
  EXPECT_EQ(fs->content_of("/d/t"), "old");
}

}  // namespace
