/*
 * Enciphers and deciphers whole strings with libtomcrypt's Blowfish, block by block. Setup must
 * come first: it stores a schedule in the KeySchedule, and run_blocks refuses to work without one.
 * Encryption and decryption share run_blocks and differ just in the library call they hand it.
 * Release wipes and frees the schedule, and both the destructor and a new setup go through it.
 */
#include "foundation/text/qel_blowfish.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <tomcrypt.h>

#include "foundation/core/qel_encoding.h"

namespace QelBlowfish {

struct KeyState {
  symmetric_key key;
};

// Constructor and destructor are defined here because unique_ptr needs the complete KeyState,
// which the header only declares.
KeySchedule::KeySchedule() = default;

KeySchedule::~KeySchedule() { blowfish_release(*this); }

namespace {

constexpr uint32_t kBlock = 8;

// Runs the cipher over every block of the input into an output of the
// input's length rounded up to whole blocks.
template <class Cipher>
QelError run_blocks(const KeySchedule& schedule, const QelDescStr& input, QelDescStr& output, Cipher cipher) {
  if (!schedule.is_set_up()) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_BAD_STATE);
  }
  const uint32_t length = input.byte_length();
  if (length == 0) {
    output = QelDescStr(static_cast<const uint8_t*>(nullptr), 0, QelEncoding::raw_bytes);
    return QelError(QEL_OK);
  }
  // Rounds up to whole blocks: 13 bytes give (13 + 7) / 8 * 8 = 16.
  const uint32_t rounded = (length + kBlock - 1) / kBlock * kBlock;
  std::vector<uint8_t> out(rounded);
  const uint8_t* data = input.get_data();
  for (uint32_t at = 0; at < rounded; at += kBlock) {
    uint8_t block[kBlock] = {};
    std::memcpy(block, data + at, std::min(kBlock, length - at));
    cipher(block, out.data() + at, &schedule.state()->key);
  }
  output = QelDescStr(out.data(), rounded, QelEncoding::raw_bytes);
  std::memset(out.data(), 0, out.size());
  return QelError(QEL_OK);
}

}  // namespace

QelError blowfish_setup(KeySchedule& schedule, const uint8_t* key, int32_t key_length) {
  // The old schedule goes first, so a refused key leaves the object not set up.
  blowfish_release(schedule);
  auto state = std::make_unique<KeyState>();
  // The 0 asks the library for its default number of rounds.
  const int result = ::blowfish_setup(key, key_length, 0, &state->key);
  if (result != CRYPT_OK)
    return QelError(QEL_ERR_FAILED, QEL_STR(u"Setup error: $0\n"), QelDescStr(error_to_string(result), -1, QelEncoding::utf8));
  schedule.m_state = std::move(state);
  return QelError(QEL_OK);
}

QelError blowfish_encrypt(const KeySchedule& schedule, const QelDescStr& plain, QelDescStr& cipher) {
  return run_blocks(schedule, plain, cipher, [](const uint8_t* in, uint8_t* out, symmetric_key* key) {
    ::blowfish_ecb_encrypt(in, out, key);
  });
}

QelError blowfish_decrypt(const KeySchedule& schedule, const QelDescStr& cipher, QelDescStr& plain) {
  return run_blocks(schedule, cipher, plain, [](const uint8_t* in, uint8_t* out, symmetric_key* key) {
    ::blowfish_ecb_decrypt(in, out, key);
  });
}

void blowfish_release(KeySchedule& schedule) {
  if (!schedule.m_state) return;
  ::blowfish_done(&schedule.m_state->key);
  // Must precede the reset, which frees the memory holding the key.
  zeromem(&schedule.m_state->key, sizeof(schedule.m_state->key));
  schedule.m_state.reset();
}

}  // namespace QelBlowfish
