#pragma once
// Blowfish (libtomcrypt, 16 rounds) in electronic-codebook use: each 8-byte
// block is enciphered by itself, without chaining, and a last partial block
// is taken zero-padded. Passwords kept in saved URLs are stored this way.
// The names live in a namespace of their own: libtomcrypt's C functions
// bear the same ones.
#include <cstdint>
#include <memory>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

namespace QelBlowfish {

struct KeyState;

// The key schedule, owned by the caller, who sets it up, uses it and
// releases it within one operation.
class KeySchedule {
 public:
  KeySchedule();
  ~KeySchedule();
  KeySchedule(const KeySchedule&) = delete;
  KeySchedule& operator=(const KeySchedule&) = delete;

  bool is_set_up() const noexcept { return m_state != nullptr; }
  KeyState* state() const noexcept { return m_state.get(); }

 private:
  friend QelError blowfish_setup(KeySchedule& schedule, const uint8_t* key, int32_t key_length);
  friend void blowfish_release(KeySchedule& schedule);
  std::unique_ptr<KeyState> m_state;
};

// The key schedule of the key bytes; QelError QEL_ERR_FAILED "Setup error: $0\n" with
// the library's text when the library refuses the key (libtomcrypt takes 8
// to 56 bytes).
[[nodiscard]] QelError blowfish_setup(KeySchedule& schedule, const uint8_t* key, int32_t key_length);
// The cipher bytes of the plain bytes (the string's bytes, whatever its
// encoding), as many as the plain bytes rounded up to a multiple of 8; an
// empty plain text gives an empty output. Always 0 once set up
// (QEL_ERR_BAD_STATE before).
[[nodiscard]] QelError blowfish_encrypt(const KeySchedule& schedule, const QelDescStr& plain, QelDescStr& cipher);
// The plain bytes of the cipher bytes, rounded up to a multiple of 8 the
// same way (the caller removes the padding); a last partial block is read
// from a zero-padded copy. Always 0 once set up.
[[nodiscard]] QelError blowfish_decrypt(const KeySchedule& schedule, const QelDescStr& cipher, QelDescStr& plain);
// Forgets the schedule (its bytes are wiped).
void blowfish_release(KeySchedule& schedule);

}  // namespace QelBlowfish
