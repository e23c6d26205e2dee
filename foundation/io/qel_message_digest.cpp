// MD5 (RFC 1321). The block function works on 64-byte blocks read straight
// from the caller's bytes; only a partial block is copied into the context.
#include "foundation/io/qel_message_digest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_io_desc.h"

namespace {

// The shift must stay within 1 to 31, because 0 would shift right by 32, which is undefined; the
// steps below pass 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Copying through memcpy lets p have any alignment, which matters because update hands over blocks
// from the middle of the caller's buffer. The bytes 78 56 34 12 load as 0x12345678 on either byte
// order.
inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Inverse of load_le32; finalize writes the message length and the digest words with it, so the
// digest bytes do not depend on the host's byte order.
inline void store_le32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// The four auxiliary functions in the forms that need the fewest operations.
#define QEL_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QEL_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QEL_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// G's two terms never share a bit, so it is added in two halves, which
// shortens the dependency chain of the step.
#define QEL_MD5_GSTEP(a, b, c, d, k, s, t) \
  a += ((~d) & c) + w[k] + (t);              \
  a += (d & b);                              \
  a = rotl(a, s) + b
// The calls rotate the roles of a, b, c and d instead of moving values: the variable one step
// writes is the b operand of the next. A step therefore needs the result of the one before it, and
// their order is fixed.
#define QEL_MD5_STEP(f, a, b, c, d, k, s, t) \
  a += f(b, c, d) + w[k] + (t);              \
  a = rotl(a, s) + b

// Runs the block function over `blocks` consecutive 64-byte blocks.
void md5_blocks(uint32_t state[4], const uint8_t* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  while (blocks--) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_le32(p + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // Each of the four rounds uses all sixteen words once, in a different order; this one takes
    // them from 0 to 15.
    QEL_MD5_STEP(QEL_MD5_F, a, b, c, d, 0, 7, 0xd76aa478);
    QEL_MD5_STEP(QEL_MD5_F, d, a, b, c, 1, 12, 0xe8c7b756);
    QEL_MD5_STEP(QEL_MD5_F, c, d, a, b, 2, 17, 0x242070db);
    QEL_MD5_STEP(QEL_MD5_F, b, c, d, a, 3, 22, 0xc1bdceee);
    QEL_MD5_STEP(QEL_MD5_F, a, b, c, d, 4, 7, 0xf57c0faf);
    QEL_MD5_STEP(QEL_MD5_F, d, a, b, c, 5, 12, 0x4787c62a);
    QEL_MD5_STEP(QEL_MD5_F, c, d, a, b, 6, 17, 0xa8304613);
    QEL_MD5_STEP(QEL_MD5_F, b, c, d, a, 7, 22, 0xfd469501);
    QEL_MD5_STEP(QEL_MD5_F, a, b, c, d, 8, 7, 0x698098d8);
    QEL_MD5_STEP(QEL_MD5_F, d, a, b, c, 9, 12, 0x8b44f7af);
    QEL_MD5_STEP(QEL_MD5_F, c, d, a, b, 10, 17, 0xffff5bb1);
    QEL_MD5_STEP(QEL_MD5_F, b, c, d, a, 11, 22, 0x895cd7be);
    QEL_MD5_STEP(QEL_MD5_F, a, b, c, d, 12, 7, 0x6b901122);
    QEL_MD5_STEP(QEL_MD5_F, d, a, b, c, 13, 12, 0xfd987193);
    QEL_MD5_STEP(QEL_MD5_F, c, d, a, b, 14, 17, 0xa679438e);
    QEL_MD5_STEP(QEL_MD5_F, b, c, d, a, 15, 22, 0x49b40821);

    // Here the word index starts at 1 and grows by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
    QEL_MD5_GSTEP(a, b, c, d, 1, 5, 0xf61e2562);
    QEL_MD5_GSTEP(d, a, b, c, 6, 9, 0xc040b340);
    QEL_MD5_GSTEP(c, d, a, b, 11, 14, 0x265e5a51);
    QEL_MD5_GSTEP(b, c, d, a, 0, 20, 0xe9b6c7aa);
    QEL_MD5_GSTEP(a, b, c, d, 5, 5, 0xd62f105d);
    QEL_MD5_GSTEP(d, a, b, c, 10, 9, 0x02441453);
    QEL_MD5_GSTEP(c, d, a, b, 15, 14, 0xd8a1e681);
    QEL_MD5_GSTEP(b, c, d, a, 4, 20, 0xe7d3fbc8);
    QEL_MD5_GSTEP(a, b, c, d, 9, 5, 0x21e1cde6);
    QEL_MD5_GSTEP(d, a, b, c, 14, 9, 0xc33707d6);
    QEL_MD5_GSTEP(c, d, a, b, 3, 14, 0xf4d50d87);
    QEL_MD5_GSTEP(b, c, d, a, 8, 20, 0x455a14ed);
    QEL_MD5_GSTEP(a, b, c, d, 13, 5, 0xa9e3e905);
    QEL_MD5_GSTEP(d, a, b, c, 2, 9, 0xfcefa3f8);
    QEL_MD5_GSTEP(c, d, a, b, 7, 14, 0x676f02d9);
    QEL_MD5_GSTEP(b, c, d, a, 12, 20, 0x8d2a4c8a);

    // The index starts at 5 and grows by 3 modulo 16: 5, 8, 11, 14, 1.
    QEL_MD5_STEP(QEL_MD5_H, a, b, c, d, 5, 4, 0xfffa3942);
    QEL_MD5_STEP(QEL_MD5_H, d, a, b, c, 8, 11, 0x8771f681);
    QEL_MD5_STEP(QEL_MD5_H, c, d, a, b, 11, 16, 0x6d9d6122);
    QEL_MD5_STEP(QEL_MD5_H, b, c, d, a, 14, 23, 0xfde5380c);
    QEL_MD5_STEP(QEL_MD5_H, a, b, c, d, 1, 4, 0xa4beea44);
    QEL_MD5_STEP(QEL_MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9);
    QEL_MD5_STEP(QEL_MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60);
    QEL_MD5_STEP(QEL_MD5_H, b, c, d, a, 10, 23, 0xbebfbc70);
    QEL_MD5_STEP(QEL_MD5_H, a, b, c, d, 13, 4, 0x289b7ec6);
    QEL_MD5_STEP(QEL_MD5_H, d, a, b, c, 0, 11, 0xeaa127fa);
    QEL_MD5_STEP(QEL_MD5_H, c, d, a, b, 3, 16, 0xd4ef3085);
    QEL_MD5_STEP(QEL_MD5_H, b, c, d, a, 6, 23, 0x04881d05);
    QEL_MD5_STEP(QEL_MD5_H, a, b, c, d, 9, 4, 0xd9d4d039);
    QEL_MD5_STEP(QEL_MD5_H, d, a, b, c, 12, 11, 0xe6db99e5);
    QEL_MD5_STEP(QEL_MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8);
    QEL_MD5_STEP(QEL_MD5_H, b, c, d, a, 2, 23, 0xc4ac5665);

    // The index starts at 0 and grows by 7 modulo 16: 0, 7, 14, 5, 12.
    QEL_MD5_STEP(QEL_MD5_I, a, b, c, d, 0, 6, 0xf4292244);
    QEL_MD5_STEP(QEL_MD5_I, d, a, b, c, 7, 10, 0x432aff97);
    QEL_MD5_STEP(QEL_MD5_I, c, d, a, b, 14, 15, 0xab9423a7);
    QEL_MD5_STEP(QEL_MD5_I, b, c, d, a, 5, 21, 0xfc93a039);
    QEL_MD5_STEP(QEL_MD5_I, a, b, c, d, 12, 6, 0x655b59c3);
    QEL_MD5_STEP(QEL_MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92);
    QEL_MD5_STEP(QEL_MD5_I, c, d, a, b, 10, 15, 0xffeff47d);
    QEL_MD5_STEP(QEL_MD5_I, b, c, d, a, 1, 21, 0x85845dd1);
    QEL_MD5_STEP(QEL_MD5_I, a, b, c, d, 8, 6, 0x6fa87e4f);
    QEL_MD5_STEP(QEL_MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
    QEL_MD5_STEP(QEL_MD5_I, c, d, a, b, 6, 15, 0xa3014314);
    QEL_MD5_STEP(QEL_MD5_I, b, c, d, a, 13, 21, 0x4e0811a1);
    QEL_MD5_STEP(QEL_MD5_I, a, b, c, d, 4, 6, 0xf7537e82);
    QEL_MD5_STEP(QEL_MD5_I, d, a, b, c, 11, 10, 0xbd3af235);
    QEL_MD5_STEP(QEL_MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bb);
    QEL_MD5_STEP(QEL_MD5_I, b, c, d, a, 9, 21, 0xeb86d391);

    // Adding the values from before the block chains the blocks together, and the sums are the
    // starting state of the next pass.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    p += 64;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef QEL_MD5_STEP
#undef QEL_MD5_F
#undef QEL_MD5_GSTEP
#undef QEL_MD5_H
#undef QEL_MD5_I

}  // namespace

// The constructor comes through here too. Clearing finalized_ lets a later finalize compute a
// digest again instead of returning at once.
void QelMessageDigest::init() {
  finalized_ = false;
  context_.count[0] = context_.count[1] = 0;
  context_.state[0] = 0x67452301;
  context_.state[1] = 0xefcdab89;
  context_.state[2] = 0x98badcfe;
  context_.state[3] = 0x10325476;
  std::memset(context_.buffer, 0, sizeof context_.buffer);
  std::memset(digest_, 0, sizeof digest_);
}

void QelMessageDigest::update(const void* bytes, size_t count) {
  if (count == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  // Bytes waiting in the buffer, derived from the bit count, so it must be read before the count
  // changes. A count of 560 bits is 70 bytes, which leaves 6 pending.
  const size_t used = (context_.count[0] >> 3) & 63;

  // Bit count with carry into the high half.
  const uint64_t bits = static_cast<uint64_t>(count) << 3;
  // Unsigned wrap-around reveals the carry: 0xFFFFFFF8 plus 16 bits gives 8, which is below the
  // old value, so the high half goes up by one.
  const uint32_t low = context_.count[0] + static_cast<uint32_t>(bits);
  if (low < context_.count[0]) ++context_.count[1];
  context_.count[0] = low;
  context_.count[1] += static_cast<uint32_t>(bits >> 32) + static_cast<uint32_t>((static_cast<uint64_t>(count) >> 61));

  size_t i = 0;
  // A pending block is completed first. With 60 bytes waiting and 100 arriving, 4 fill the buffer,
  // one block of 64 is hashed in place and the last 32 are kept.
  if (used) {
    const size_t room = 64 - used;
    // Input that exactly fills the room does not return here but is hashed, so the buffer is never
    // left holding a full block.
    if (count < room) {
      std::memcpy(context_.buffer + used, in, count);
      return;
    }
    std::memcpy(context_.buffer + used, in, room);
    md5_blocks(context_.state, context_.buffer, 1);
    i = room;
  }
  const size_t blocks = (count - i) / 64;
  if (blocks) {
    md5_blocks(context_.state, in + i, blocks);
    i += blocks * 64;
  }
  // By now the earlier pending bytes have been hashed, so the rest, at most 63 bytes, can start at
  // the front of the buffer.
  if (i < count) std::memcpy(context_.buffer, in + i, count - i);
}

void QelMessageDigest::finalize() {
  if (finalized_) return;
  uint8_t length_bytes[8];
  // The length must be saved before padding, because update also counts the padding bytes.
  store_le32(length_bytes, context_.count[0]);
  store_le32(length_bytes + 4, context_.count[1]);
  static const uint8_t padding[64] = {0x80};
  const size_t used = (context_.count[0] >> 3) & 63;
  // Pads to 56 modulo 64, leaving room for the 8 length bytes. With 55 bytes pending it takes 1
  // byte, with 56 it takes 64, so at least the 0x80 marker is added and the 64-byte table
  // suffices.
  const size_t pad = used < 56 ? 56 - used : 120 - used;
  update(padding, pad);
  // These 8 bytes complete the last block, so update hashes it and the state is final when it is
  // copied out below.
  update(length_bytes, 8);
  for (int i = 0; i < 4; ++i) store_le32(digest_ + 4 * i, context_.state[i]);
  // Nothing of the message stays behind in the context.
  std::memset(context_.buffer, 0, sizeof context_.buffer);
  finalized_ = true;
}

// The caller's array needs 33 characters, the last for the terminator. Before finalize the digest
// is still zeroed by init, and the text is 32 zeros.
void QelMessageDigest::to_hex(char out[33]) const {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = hex[digest_[i] >> 4];
    out[2 * i + 1] = hex[digest_[i] & 15];
  }
  out[32] = 0;
}

// Since operator!= is built on this one, it throws in the same cases.
bool QelMessageDigest::operator==(const QelMessageDigest& other) const {
  if (!finalized_ || !other.finalized_)
    throw QelError(QEL_ERR_INCONSISTENT, u"in QelMessageDigest::operator==,trying to compare non finalized digest");
  return std::memcmp(digest_, other.digest_, sizeof digest_) == 0;
}

// The digest passes itself to append, which feeds it while copying to the null channel. A failed
// copy is thrown as a QelError, not returned.
void QelMessageDigest::update_from_stream(const QelByteStreamIter& source, uint64_t length) {
  // The copy goes nowhere: only the digest sees the bytes.
  CQELIODummyDesc sink;
  // Declared after the sink and before the iterator, so destruction runs in reverse and neither
  // outlives what it points to.
  QelByteStream nowhere(&sink, false);
  QelByteStreamIter to(&nowhere, 0);
  QelByteStreamIter from(source);
  // A digest of the bytes that could be read is no digest of the range.
  const QelError copied = to.append(from, length, this, 16u << 20);
  if (qel_is_error(copied.code())) throw copied;
}

// Read failures are returned, but a failed buffer allocation is thrown. After a failure the bytes
// read so far are already in the digest and it is not finalized.
QelError QelMessageDigest::update_from_descriptor(CQELIODesc& desc, uint64_t length, bool finalize_digest) {
  const QelDescStr what = qel_translate(u"while computing file digest");
  constexpr uint64_t kBuffer = 4096;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBuffer]);
  if (!buffer) throw QelError(QEL_ERR_NO_MEMORY, what);
  const bool to_end = length == ~uint64_t(0);
  uint64_t position = 0;
  // A length of 0 reads nothing yet still reaches the finalize step.
  while (length != 0 && (to_end || position < length)) {
    // The last request shrinks to what is left: 10000 bytes are asked for as 4096, 4096 and 1808.
    const uint64_t want = to_end ? kBuffer : std::min(kBuffer, length - position);
    uint64_t n = 0;
    const QelError e = desc.Read(buffer.get(), want, &n);
    if (qel_is_error(e.code())) return e;
    // Keeps update inside the buffer if the descriptor reports more bytes than were asked for.
    if (n > want) n = want;
    update(buffer.get(), static_cast<size_t>(n));
    position += n;
    // A read of nothing is the end of the data, whatever status came with it.
    if (e.code() == 1 || n == 0) {
      // An end that falls exactly on the requested length is success; 60 bytes out of 100 is not.
      if (to_end || position == length) break;
      return QelError(QEL_ERR_NEED_MORE, what);
    }
  }
  if (finalize_digest) finalize();
  return QelError(QEL_OK);
}
