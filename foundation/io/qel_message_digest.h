#pragma once
// MD5 message digests (RFC 1321) of byte sequences, of byte ranges of
// streams and of whole descriptors.
#include <cstddef>
#include <cstdint>

#include "foundation/core/qel_error.h"

class CQELIODesc;
class QelByteStreamIter;

class QelMessageDigest {
 public:
  // The MD5 context: bit count (two 32-bit halves, low first), the four
  // state words and the pending block.
  struct Context {
    uint32_t count[2];
    uint32_t state[4];
    uint8_t buffer[64];
  };

  QelMessageDigest() { init(); }

  // Back to the initial state: no bytes seen, not finalized.
  void init();

  // Adds bytes to the message; any number of calls before finalize.
  void update(const void* bytes, size_t count);

  // Pads the message, stores the digest and marks it final; a second call
  // does nothing.
  void finalize();

  bool is_finalized() const { return finalized_; }

  // The 16 digest bytes (meaningful once finalized).
  const uint8_t* get_digest() const { return digest_; }

  // Lower-case hexadecimal text of the digest (32 characters).
  void to_hex(char out[33]) const;

  // Equality of two finalized digests; throws QEL_ERR_INCONSISTENT when either is not.
  bool operator==(const QelMessageDigest& other) const;
  bool operator!=(const QelMessageDigest& other) const { return !(*this == other); }

  // Adds `length` bytes from the source position of `source` (the iterator
  // is copied, not advanced); the copy's result code is not reported.
  void update_from_stream(const QelByteStreamIter& source, uint64_t length);

  // Adds `length` bytes read from the descriptor (all bits set: up to its
  // end); finalizes when asked. Returns 0, QEL_ERR_NEED_MORE when the data ended early,
  // or the descriptor's read failure.
  [[nodiscard]] QelError update_from_descriptor(CQELIODesc& desc, uint64_t length, bool finalize_digest);

 private:
  bool finalized_;
  Context context_;
  uint8_t digest_[16];
};
