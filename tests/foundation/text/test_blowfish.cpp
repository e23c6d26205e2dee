// The Blowfish wrapper: the published zero-key vector, whole and partial
// blocks, setup failures with the library's text, and use before setup.
#include <gtest/gtest.h>

#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/text/qel_blowfish.h"

using namespace QelBlowfish;

namespace {

QelDescStr raw(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                    QelEncoding::raw_bytes);
}

std::string hex(const QelDescStr& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint32_t i = 0; i < bytes.byte_length(); ++i) {
    out += digits[bytes.get_data()[i] >> 4];
    out += digits[bytes.get_data()[i] & 15];
  }
  return out;
}

}  // namespace

TEST(QelBlowfish, ZeroKeyVectorAndPartialBlocks) {
  KeySchedule schedule;
  const uint8_t zero_key[8] = {};
  ASSERT_EQ(blowfish_setup(schedule, zero_key, 8).code(), QEL_OK);
  QelDescStr cipher, plain;
  ASSERT_EQ(blowfish_encrypt(schedule, raw(std::string(8, '\0')), cipher).code(), QEL_OK);
  EXPECT_EQ(hex(cipher), "4EF997456198DD78");
  ASSERT_EQ(blowfish_decrypt(schedule, cipher, plain).code(), QEL_OK);
  EXPECT_EQ(hex(plain), "0000000000000000");

  // 9 bytes give 16; deciphered, the 9 bytes and 7 zero bytes.
  ASSERT_EQ(blowfish_encrypt(schedule, raw("123456789"), cipher).code(), QEL_OK);
  EXPECT_EQ(cipher.byte_length(), 16u);
  ASSERT_EQ(blowfish_decrypt(schedule, cipher, plain).code(), QEL_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.get_data()), plain.byte_length()),
            std::string("123456789") + std::string(7, '\0'));
  // A cipher text cut inside its last block is deciphered from a padded
  // copy, nothing read past it.
  ASSERT_EQ(blowfish_decrypt(schedule, raw(std::string("\x4E\xF9\x97\x45\x61\x98\xDD\x78\x01\x02\x03", 11)), plain)
                .code(),
            QEL_OK);
  EXPECT_EQ(plain.byte_length(), 16u);
  EXPECT_EQ(hex(plain).substr(0, 16), "0000000000000000");
  // Empty in, empty out.
  ASSERT_EQ(blowfish_encrypt(schedule, QelDescStr(), cipher).code(), QEL_OK);
  EXPECT_EQ(cipher.byte_length(), 0u);
  blowfish_release(schedule);
  EXPECT_FALSE(schedule.is_set_up());
  EXPECT_EQ(blowfish_encrypt(schedule, raw("x"), cipher).code(), QEL_ERR_BAD_STATE);
}

TEST(QelBlowfish, SetupErrorCarriesTheLibraryText) {
  KeySchedule schedule;
  const uint8_t key[60] = {};
  for (int32_t length : {0, 4, 57}) {
    const QelError e = blowfish_setup(schedule, key, length);
    EXPECT_EQ(e.code(), QEL_ERR_FAILED) << length;
    const std::string text = QelError::get_thread_description().text.to_wx_string().ToStdString();
    EXPECT_EQ(text.rfind("Setup error: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Setup error: \n").size()) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_FALSE(schedule.is_set_up());
  }
}
