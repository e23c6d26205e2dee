// The string descriptor: representation, sharing, copy-on-write storage,
// attaching, terminators and lengths.
#include "foundation/core/qel_desc_str.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <new>

#include <wx/string.h>

#include "foundation/core/qel_error_type.h"
#include "platform/ansi_code_page.h"
#include "platform/memory.h"

namespace {

// Throws, so control never comes back to the caller. The text is a literal that the message string
// attaches to rather than copies.
[[noreturn]] void raise_error(int32_t code, const QelStrLiteral& text) { throw QelError(code, QelDescStr(text)); }

// Adds 7 and clears the low three bits: 13 becomes 20 and then 16, while 16 stays 16 and 0 stays
// 0.
inline uint64_t round_up8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

// A new array of r bytes, or null. A large one is backed by huge pages where
// the system has them: a long string is mostly written once, and filling it
// 4 KiB page by page costs a fault per page, which dominates the copying.
uint8_t* new_array(uint64_t r) noexcept {
  uint8_t* bytes = new (std::nothrow) uint8_t[r];
  if (bytes) platform::advise_large_block(bytes, r);
  return bytes;
}

// The encoding word of a string that other threads may read at the same
// time: a const string caches its descriptor in the word on first use (the
// same address whichever thread stores it), so the word is read and that
// one store is made atomically.
inline uintptr_t load_word(const uintptr_t& word) noexcept {
  // atomic_ref takes no const object here, hence the cast; this only reads. The acquire pairs with
  // the release in store_word, so a thread that sees a descriptor's address also sees what the
  // storing thread wrote before it.
  return std::atomic_ref<uintptr_t>(const_cast<uintptr_t&>(word)).load(std::memory_order_acquire);
}
inline void store_word(uintptr_t& word, uintptr_t value) noexcept {
  std::atomic_ref<uintptr_t>(word).store(value, std::memory_order_release);
}

// Arrays up to this size live in their buffer's block.
constexpr uint64_t kInlineArrayBytes = 64;

// A record for an array of its own (from new[]), or null. Its block is a
// byte longer than the record, so that the address right behind the record
// lies inside its own block: no other allocation starts there, and an array
// the allocator happens to place next to the record is never taken for an
// inline one (whose delete[] would be skipped).
QelDescStrBuffer* new_record(uint8_t* array, uint32_t capacity) noexcept {
  void* block = ::operator new(sizeof(QelDescStrBuffer) + 1, std::nothrow);
  if (!block) return nullptr;
  return new (block) QelDescStrBuffer(array, capacity);
}

// A new shared buffer of r bytes, or null.
QelDescStrBuffer* new_buffer(uint64_t r) noexcept {
  // Small arrays share one allocation with their record: the record is built with a null array,
  // then pointed at the bytes behind it. Larger ones get an array of their own, which the record
  // frees separately.
  if (r <= kInlineArrayBytes) {
    void* block = ::operator new(sizeof(QelDescStrBuffer) + r, std::nothrow);
    if (!block) return nullptr;
    auto* buf = new (block) QelDescStrBuffer(nullptr, static_cast<uint32_t>(r));
    buf->bytes = buf->inline_bytes();
    return buf;
  }
  uint8_t* bytes = new_array(r);
  if (!bytes) return nullptr;
  auto* buf = new_record(bytes, static_cast<uint32_t>(r));
  // No record took over the array, so it has to be freed here.
  if (!buf) delete[] bytes;
  return buf;
}

inline void add_ref(QelDescStrBuffer* buf) noexcept { buf->ref_count.add(); }

// The last holder frees the buffer with its array.
inline void drop_ref(QelDescStrBuffer* buf) noexcept {
  if (buf->ref_count.drop()) delete buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding word

const QelMbcsTable* QelDescStr::get_descriptor() const {
  // The word holds either an encoding number, below kDescriptorThreshold, or the address of a
  // descriptor. The first call for a number looks up the table and replaces the number with its
  // address, so later calls return at once.
  const uintptr_t word = load_word(m_encoding);
  if (word >= kDescriptorThreshold) return reinterpret_cast<const QelMbcsTable*>(word);
  const QelMbcsTable* descriptor = QelMbcsTable::get(static_cast<uint32_t>(word));
  store_word(m_encoding, reinterpret_cast<uintptr_t>(descriptor));
  return descriptor;
}

// Touches only a string without bytes and without an encoding. A string with content keeps its
// word, because its bytes were written under that encoding.
void QelDescStr::default_to_utf8() noexcept {
  if (m_byte_length == 0 && get_encoding() == QelEncoding::unspecified) m_encoding = QelEncoding::utf8;
}

// ---------------------------------------------------------------------------
// Construction

QelDescStr::QelDescStr(const QelDescStr& other) noexcept : m_encoding(load_word(other.m_encoding)) { share(other); }

// Assigning a string to itself does no harm: share() returns at once and the encoding word is
// stored back as it was.
QelDescStr& QelDescStr::operator=(const QelDescStr& other) noexcept {
  share(other);
  m_encoding = load_word(other.m_encoding);
  return *this;
}

// Copies the text. A null text gives an empty string that still carries its encoding; a negative
// length means the text ends at its first zero byte. A length above kMaxBytes is reported as
// QEL_ERR_NO_MEMORY too, since assign_bytes returns false for both.
QelDescStr::QelDescStr(const char* text, int64_t byte_length, uint32_t encoding) {
  m_encoding = encoding == QelEncoding::unspecified ? platform::ansi_code_page() : encoding;
  if (!text) return;
  uint64_t n = byte_length < 0 ? std::strlen(text) : static_cast<uint64_t>(byte_length);
  if (n && !assign_bytes(text, n)) QelError::raise(QEL_ERR_NO_MEMORY);
}

// Nothing is copied: the string points at the literal's own bytes, which must outlive it and every
// string that shares from it. literal.mode tells how many zero bytes are known to follow them.
QelDescStr::QelDescStr(const QelStrLiteral& literal) noexcept : m_encoding(literal.encoding) {
  attach_bytes(literal.data, literal.byte_length, literal.mode);
}

// Attaches without copying, so the caller keeps the bytes alive. Mode 0 promises no terminator
// behind them, so the non-const c_str() makes a private copy first.
QelDescStr::QelDescStr(const QelByteRange& bytes, uint32_t encoding) noexcept : m_encoding(encoding) {
  attach_bytes(bytes.data, bytes.byte_length, 0);
}

QelDescStr::QelDescStr(const QelByteRange& bytes, const QelMbcsTable* descriptor) noexcept
    : m_encoding(reinterpret_cast<uintptr_t>(descriptor)) {
  attach_bytes(bytes.data, bytes.byte_length, 0);
}

// Unlike the char constructor, this one keeps an unspecified encoding as it is. A negative length
// counts up to the first zero byte whatever the encoding, so UTF-16 or UTF-32 bytes need an
// explicit length.
QelDescStr::QelDescStr(const uint8_t* bytes, int64_t byte_length, uint32_t encoding) : m_encoding(encoding) {
  if (!bytes) return;
  uint64_t n = byte_length < 0 ? std::strlen(reinterpret_cast<const char*>(bytes)) : static_cast<uint64_t>(byte_length);
  if (n && !assign_bytes(bytes, n)) QelError::raise(QEL_ERR_NO_MEMORY);
}

// The length is in 16-bit units and is doubled for storage: 5 units become 10 bytes. The encoding
// is checked before the text, so a wrong one throws even for a null text.
QelDescStr::QelDescStr(const char16_t* text, int64_t units, uint32_t encoding) : m_encoding(QelEncoding::utf16) {
  if (encoding != QelEncoding::utf16)
    raise_error(QEL_ERR_INCONSISTENT, qel_lit(u"wchar version of QelDescStr accepts only unicode encoding"));
  if (!text) return;
  uint64_t n = units < 0 ? static_cast<uint64_t>(get_length(text, QelEncoding::utf16)) : static_cast<uint64_t>(units);
  if (n && !assign_bytes(text, n * 2)) QelError::raise(QEL_ERR_NO_MEMORY);
}

QelDescStr::QelDescStr(const wxString& text, uint32_t encoding) {
  // wxString holds UTF-32 here: attach it as such, then make a private copy
  // in the asked encoding.
  if (encoding == QelEncoding::unspecified) encoding = QelEncoding::utf16;
  // Set before the empty check, so that an empty string also carries the asked encoding.
  m_encoding = encoding;
  if (text.empty()) return;
  QelDescStr wide;
  wide.attach_wx(text);
  // No conversion is needed here, but the bytes must still be copied, because wide only borrows
  // the characters of the wxString.
  if (encoding == QelEncoding::utf32) {
    m_encoding = QelEncoding::utf32;
    if (!assign_bytes(wide.get_data(), wide.byte_length())) QelError::raise(QEL_ERR_NO_MEMORY);
    return;
  }
  qel_desc_str_assign_in(*this, wide, encoding, 0);
}

// ---------------------------------------------------------------------------
// Attaching

void QelDescStr::attach_bytes(const void* bytes, uint32_t byte_length, uint32_t mode) noexcept {
  release();
  if (mode > 8) mode = 8;
  m_storage = const_cast<void*>(bytes);
  m_position = ~mode;
  m_byte_length = bytes ? byte_length : 0;
}

// A length above kMaxBytes is cut to it without an error. A null text attaches as empty but still
// sets the encoding.
void QelDescStr::attach(const char* text, int64_t byte_length, uint32_t encoding) noexcept {
  uint64_t n = !text ? 0 : byte_length < 0 ? std::strlen(text) : static_cast<uint64_t>(byte_length);
  attach_bytes(text, static_cast<uint32_t>(std::min<uint64_t>(n, kMaxBytes)), 0);
  m_encoding = encoding;
}

void QelDescStr::attach(const char16_t* text, int64_t units, uint32_t encoding) {
  uint64_t n = !text ? 0 : units < 0 ? static_cast<uint64_t>(get_length(text, QelEncoding::utf16)) : static_cast<uint64_t>(units);
  // Units are doubled before the cap is applied, as kMaxBytes counts bytes.
  attach_bytes(text, static_cast<uint32_t>(std::min<uint64_t>(n * 2, kMaxBytes)), 0);
  m_encoding = QelEncoding::utf16;
  if (encoding != QelEncoding::utf16 && encoding != QelEncoding::unspecified)
    raise_error(QEL_ERR_INCONSISTENT, qel_lit(u"in QelDescStr::attach, encoding inconsistent"));
}

void QelDescStr::attach_wx(const wxString& text, [[maybe_unused]] uint32_t encoding) noexcept {
  // wxString characters are UTF-32 in machine order here: a caller may name
  // them so, leave them unspecified, or name them wide (65563, the wide form
  // elsewhere); any other encoding would misread them.
  assert(encoding == QelEncoding::unspecified || encoding == QelEncoding::utf32 ||
         encoding == QelEncoding::utf16);
  // The pointer belongs to the wxString, so the attachment holds only while that object lives and
  // is not changed.
  const wchar_t* chars = text.wc_str();
  uint64_t n = text.length() * sizeof(wchar_t);
  attach_bytes(chars, static_cast<uint32_t>(std::min<uint64_t>(n, kMaxBytes)), 0);
  m_encoding = QelEncoding::utf32;
}

// ---------------------------------------------------------------------------
// Sharing

void QelDescStr::share(const QelDescStr& other) noexcept {
  // Without this check release() would empty the very string whose fields are read below.
  if (this == &other) return;
  QelDescStrBuffer* buf = other.owned_buffer();
  if (buf) add_ref(buf);
  release();
  m_position = other.m_position;
  m_byte_length = other.m_byte_length;
  m_storage = other.m_storage;
}

// Makes this string a slice of the other one, in bytes. Start and count are clamped to the source,
// and a negative count means up to its end. The source may be this string itself, so its fields
// are read into locals before release() can change them. The encoding is left to the caller.
void QelDescStr::share_bytes(const QelDescStr& other, int64_t byte_start, int64_t byte_count) noexcept {
  uint32_t src_len = other.m_byte_length;
  uint64_t start = byte_start < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(byte_start), src_len);
  uint64_t count = byte_count < 0 ? src_len - start : std::min<uint64_t>(static_cast<uint64_t>(byte_count), src_len - start);
  if (count == 0 || !other.m_storage) {
    release();
    return;
  }
  uint32_t src_pos = other.m_position;
  void* src_storage = other.m_storage;
  if (src_pos < kAttachMarker) {
    auto* buf = static_cast<QelDescStrBuffer*>(src_storage);
    // When both already hold the same buffer, the reference this string has is simply kept; only
    // the position and length change.
    if (m_storage != src_storage || is_attached()) {
      add_ref(buf);
      release();
    }
    m_storage = buf;
    m_position = static_cast<uint32_t>(src_pos + start);
  } else {
    // The zero bytes known to follow attached text follow only a slice that reaches its end. Of
    // six bytes attached with mode 1, bytes 2 to 5 keep mode 1, but bytes 0 to 2 get mode 0, as
    // byte 3 is text.
    uint32_t mode = start + count == src_len ? ~src_pos : 0;
    release();
    m_storage = static_cast<uint8_t*>(src_storage) + start;
    m_position = ~mode;
  }
  m_byte_length = static_cast<uint32_t>(count);
}

// Works in units and turns them into bytes for share_bytes: in UTF-16, first 3 and count 4 share
// bytes 6 to 13. Out-of-range values are clamped, and a negative count means the rest. Encoding,
// unit size and length are read before sharing, so the other string may be this one.
void QelDescStr::assign_mid(const QelDescStr& other, int64_t first, int64_t count) {
  uintptr_t enc = load_word(other.m_encoding);
  int64_t us = other.unit_size();
  int64_t len = other.length();
  if (first < 0) first = 0;
  if (first > len) first = len;
  if (count < 0 || count > len - first) count = len - first;
  share_bytes(other, first * us, count * us);
  m_encoding = enc;
}

// A negative n is made 0 here, because assign_mid would take a negative count as "up to the end".
void QelDescStr::assign_left(const QelDescStr& other, int64_t n) { assign_mid(other, 0, n < 0 ? 0 : n); }

void QelDescStr::assign_right(const QelDescStr& other, int64_t first) { assign_mid(other, first, -1); }

void QelDescStr::assign_last(const QelDescStr& other, int64_t n) {
  int64_t len = other.length();
  if (n < 0) n = 0;
  if (n > len) n = len;
  assign_mid(other, len - n, n);
}

// The end is exclusive: from 2 to 5 gives three units. A negative end means the length of the
// other string. An empty range drops the storage but still takes over the encoding.
void QelDescStr::assign_range(const QelDescStr& other, int64_t from, int64_t to) {
  if (to < 0) to = other.length();
  if (from < 0) from = 0;
  if (from >= to) {
    uintptr_t enc = load_word(other.m_encoding);
    release();
    m_encoding = enc;
    return;
  }
  assign_mid(other, from, to - from);
}

// ---------------------------------------------------------------------------
// Storage management

void QelDescStr::release_storage() noexcept {
  // Only an owned buffer loses a reference; attached bytes belong to someone else. Position and
  // length are left for the caller to set.
  if (QelDescStrBuffer* buf = owned_buffer()) drop_ref(buf);
  m_storage = nullptr;
}

// False for attached bytes and for a string without storage. A count of 1 means no other string
// refers to the buffer, so it may be written or have its array replaced in place.
bool QelDescStr::sole_owner() const noexcept {
  QelDescStrBuffer* buf = owned_buffer();
  return buf && buf->ref_count.load() == 1;
}

// Makes the storage private to this string, with room for n bytes counted from its start, and
// keeps the content. This is the copy-on-write step: shared or attached content moves to a new
// buffer, while a sole owner stays put if its room suffices. Pointers into the old storage may be
// invalid afterwards. On false the string is unchanged.
bool QelDescStr::ensure_capacity(uint64_t n) noexcept {
  uint64_t t = std::max<uint64_t>(n, m_byte_length);
  if (t > kMaxBytes) return false;
  uint64_t r = round_up8(t);
  if (sole_owner()) {
    auto* buf = static_cast<QelDescStrBuffer*>(m_storage);
    if (buf->capacity >= uint64_t(m_position) + t) return true;
    // A string that outgrows its own buffer grows by half again, so that a
    // run of appends copies its bytes a bounded number of times.
    r = round_up8(std::min<uint64_t>(t + t / 2, kMaxBytes));
    uint8_t* bytes = new_array(r);
    if (!bytes) return false;
    // Only this string's own bytes move, to the front of the new array, so a slice's unused lead
    // is dropped and the position returns to 0.
    if (m_byte_length) std::memcpy(bytes, buf->bytes + m_position, m_byte_length);
    buf->replace_array(bytes, static_cast<uint32_t>(r));
    m_position = 0;
    return true;
  }
  // Nothing to store, so success here can leave a string with no storage at all.
  if (t == 0) return true;
  QelDescStrBuffer* buf = new_buffer(r);
  if (!buf) return false;
  uint32_t len = m_byte_length;
  // Copied before release(), which may free the source if another holder has let go meanwhile. The
  // length is kept in a local and set again afterwards.
  if (m_storage && len) std::memcpy(buf->bytes, get_data(), len);
  release();
  m_storage = buf;
  m_position = 0;
  m_byte_length = len;
  return true;
}

bool QelDescStr::reserve(int64_t units, uint32_t encoding) {
  if (m_byte_length == 0) m_encoding = encoding;
  if (units < 0) units = 0;
  uint64_t us = unit_size();
  if (static_cast<uint64_t>(units) > kMaxBytes) return false;
  // Leaves room for two units beyond those asked for: 10 units of UTF-16 reserve 24 bytes. With
  // units limited to kMaxBytes, the product cannot overflow 64 bits.
  return ensure_capacity((static_cast<uint64_t>(units) + 2) * us);
}

bool QelDescStr::reserve_more(int64_t units, uint32_t encoding) {
  if (m_byte_length == 0) m_encoding = encoding;
  if (units < 0) units = 0;
  uint64_t us = unit_size();
  if (static_cast<uint64_t>(units) > kMaxBytes) return false;
  // Counts on top of the present content: 6 bytes held and 5 more UTF-16 units ask for 16 bytes.
  return ensure_capacity(m_byte_length + static_cast<uint64_t>(units) * us);
}

// Hands out a private, writable range and extends the length to cover it. A caller must fill what
// it asked for, as new bytes in the range are not initialized. The pointer holds until the storage
// next moves.
bool QelDescStr::get_write_buffer(uint64_t byte_offset, uint64_t byte_count, uint8_t** out) {
  if (byte_count == 0) {
    if (out) *out = nullptr;
    return true;
  }
  // The offset is tested first, so that the subtraction cannot wrap below 0.
  if (byte_offset > kMaxBytes || byte_count > kMaxBytes - byte_offset) return false;
  uint64_t end = byte_offset + byte_count;
  if (!ensure_capacity(end)) return false;
  uint8_t* data = const_cast<uint8_t*>(get_data());
  // Only the gap before the range is zeroed: with 3 bytes held, offset 8 and count 4, bytes 3 to 7
  // become 0 and the length becomes 12.
  if (byte_offset > m_byte_length) std::memset(data + m_byte_length, 0, byte_offset - m_byte_length);
  if (end > m_byte_length) m_byte_length = static_cast<uint32_t>(end);
  if (out) *out = data + byte_offset;
  return true;
}

// Takes ownership of an array that must come from new[], since it is freed with delete[]. On false
// no ownership has passed and the caller still has to free it. A sole owner keeps its record and
// only swaps the array.
bool QelDescStr::adopt_bytes(uint8_t* array, uint32_t byte_length, uint32_t capacity) noexcept {
  if (capacity < byte_length) capacity = byte_length;
  if (byte_length == 0 && capacity == 0) {
    delete[] array;
    release();
    return true;
  }
  if (sole_owner()) {
    auto* buf = static_cast<QelDescStrBuffer*>(m_storage);
    buf->replace_array(array, capacity);
  } else {
    auto* buf = new_record(array, capacity);
    if (!buf) return false;
    release();
    m_storage = buf;
  }
  m_position = 0;
  m_byte_length = byte_length;
  return true;
}

// Replaces the content with a copy and leaves the encoding to the caller. On false the old content
// is untouched, because the new buffer is filled before the old one is released.
bool QelDescStr::assign_bytes(const void* bytes, uint64_t byte_count) noexcept {
  if (byte_count > kMaxBytes) return false;
  if (byte_count == 0) {
    clear();
    return true;
  }
  // The source may lie inside this string's own storage: copy it first.
  const uint8_t* data = get_data();
  const auto* src = static_cast<const uint8_t*>(bytes);
  QelDescStr keep;
  // The extra reference keeps the source alive past release() and also rules out the in-place path
  // below.
  if (m_storage && data && src >= data && src < data + m_byte_length) keep = *this;
  if (sole_owner()) {
    auto* buf = static_cast<QelDescStrBuffer*>(m_storage);
    if (!keep.m_storage && buf->capacity >= byte_count) {
      std::memmove(buf->bytes, src, byte_count);
      m_position = 0;
      m_byte_length = static_cast<uint32_t>(byte_count);
      return true;
    }
  }
  QelDescStrBuffer* buf = new_buffer(round_up8(byte_count));
  if (!buf) return false;
  std::memcpy(buf->bytes, src, byte_count);
  release();
  m_storage = buf;
  m_position = 0;
  m_byte_length = static_cast<uint32_t>(byte_count);
  return true;
}

// The length is in bytes, not units: three char16_t need 6. The text replaces the old content.
bool QelDescStr::set(const char16_t* text, uint64_t byte_length, uint32_t encoding) {
  if (encoding != QelEncoding::utf16 && encoding != QelEncoding::unspecified)
    raise_error(QEL_ERR_INCONSISTENT, qel_lit(u"in QelDescStr::set, encoding inconsistent"));
  clear();
  m_encoding = QelEncoding::utf16;
  return append_raw(text, static_cast<int64_t>(byte_length), QelEncoding::utf16, 1);
}

bool QelDescStr::append_raw(const void* bytes, int64_t byte_length, uint32_t encoding, int64_t repeat) {
  // An empty string takes the encoding of what is appended. A string with content keeps its own,
  // and the bytes are added without conversion, so the caller must pass matching ones.
  if (m_byte_length == 0) m_encoding = encoding;
  if (!bytes || repeat <= 0) return true;
  uint64_t n = byte_length < 0 ? static_cast<uint64_t>(get_byte_length(bytes, encoding)) : static_cast<uint64_t>(byte_length);
  if (n == 0) return true;
  // Dividing the remaining room avoids an overflow in n * repeat; n is not 0 at this point.
  if (n > kMaxBytes || static_cast<uint64_t>(repeat) > (kMaxBytes - m_byte_length) / n) return false;
  // The common case first: one piece that fits the unshared buffer. Nothing
  // moves, so bytes of the string itself are still where they were (moved,
  // not copied: they may reach into the room they are appended to).
  if (repeat == 1 && sole_owner()) {
    QelDescStrBuffer* buf = owned_buffer();
    const uint64_t end = uint64_t(m_position) + m_byte_length;
    if (n <= buf->capacity - end) {
      uint8_t* to = buf->bytes + end;
      const auto* from = static_cast<const uint8_t*>(bytes);
      if (n <= 8 && (from + n <= to || from >= to + n)) {
        // A few bytes (a unit, a code point) apart from the room: no call.
        for (uint64_t k = 0; k < n; ++k) to[k] = from[k];
      } else {
        std::memmove(to, from, n);
      }
      m_byte_length += static_cast<uint32_t>(n);
      return true;
    }
  }
  // The bytes may be part of this string's own content, which the growth
  // below may move: remember them by offset.
  const uint8_t* data = get_data();
  const auto* src = static_cast<const uint8_t*>(bytes);
  int64_t self_offset = -1;
  QelDescStr keep;
  if (data && src >= data && src < data + m_byte_length) {
    if (src + n <= data + m_byte_length) {
      self_offset = src - data;
    } else {
      // The second reference makes ensure_capacity build a new buffer instead of replacing the
      // array that src points into.
      keep = *this;  // partly outside: keep the old storage alive
    }
  }
  if (!ensure_capacity(m_byte_length + n * static_cast<uint64_t>(repeat))) return false;
  uint8_t* out = const_cast<uint8_t*>(get_data());
  // Content keeps its order when it moves, so the offset finds the source again. Appending the
  // "bc" of "abc" twice, offset 1, gives "abcbcbc".
  if (self_offset >= 0) src = out + self_offset;
  for (int64_t i = 0; i < repeat; ++i) {
    std::memcpy(out + m_byte_length, src, n);
    m_byte_length += static_cast<uint32_t>(n);
  }
  return true;
}

bool QelDescStr::append_in_buffer_room(const void* bytes, uint32_t byte_count) noexcept {
  QelDescStrBuffer* buf = owned_buffer();
  if (!buf) return false;
  const uint64_t end = uint64_t(m_position) + m_byte_length;
  if (byte_count > buf->capacity - end || byte_count > kMaxBytes - m_byte_length) return false;
  if (byte_count) std::memmove(buf->bytes + end, bytes, byte_count);
  m_byte_length += byte_count;
  return true;
}

// ---------------------------------------------------------------------------
// Views and lengths


int64_t QelDescStr::length() const { return m_byte_length / unit_size(); }

// Rounds down, so 7 bytes of UTF-16 are 3 units. A negative count stands for the whole string.
int64_t QelDescStr::units_of_bytes(int64_t byte_count) const {
  if (byte_count < 0) return length();
  return byte_count / unit_size();
}

// Attached bytes are judged by their mode alone, because reading behind them could leave their
// memory. In an own buffer the n bytes after the end must lie within the capacity and be 0; for
// the slice "abc" of "abcdef" the next byte is "d", so the answer is false.
bool QelDescStr::has_terminator(uint32_t n) const noexcept {
  if (!m_storage) return false;
  if (is_attached()) return attach_mode() >= n;
  auto* buf = static_cast<const QelDescStrBuffer*>(m_storage);
  uint64_t end = uint64_t(m_position) + m_byte_length;
  if (buf->capacity < end + n) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (buf->bytes[end + i] != 0) return false;
  return true;
}

// Writes the zeros behind the content without counting them in the length. ensure_capacity comes
// first, so a slice of a shared buffer gets its own copy instead of overwriting the other holders'
// text.
bool QelDescStr::terminate(uint32_t n) noexcept {
  if (has_terminator(n)) return true;
  if (!ensure_capacity(uint64_t(m_byte_length) + n)) return false;
  std::memset(const_cast<uint8_t*>(get_data()) + m_byte_length, 0, n);
  return true;
}

// Never allocates or moves the content, so pointers into it stay valid. It gives up where
// terminate() would copy.
bool QelDescStr::terminate_in_place(uint32_t n) noexcept {
  if (has_terminator(n)) return true;
  if (!sole_owner()) return false;
  auto* buf = static_cast<QelDescStrBuffer*>(m_storage);
  uint64_t end = uint64_t(m_position) + m_byte_length;
  if (buf->capacity < end + n) return false;
  std::memset(buf->bytes + end, 0, n);
  return true;
}

// May copy the content to make room for the zero, so earlier pointers into the string can become
// invalid. Null means that memory ran out or the string is at its size limit.
const char* QelDescStr::c_str() noexcept {
  if (!terminate(1)) return nullptr;
  return reinterpret_cast<const char*>(get_data());
}

const char16_t* QelDescStr::wc_str() noexcept {
  if (!terminate(2)) return nullptr;
  return reinterpret_cast<const char16_t*>(get_data());
}

// A const string cannot be changed to add the zero, so the result is null unless one already
// follows the content.
const char* QelDescStr::c_str() const noexcept {
  if (!has_terminator(1)) return nullptr;
  return reinterpret_cast<const char*>(get_data());
}

const char16_t* QelDescStr::wc_str() const noexcept {
  if (!has_terminator(2)) return nullptr;
  return reinterpret_cast<const char16_t*>(get_data());
}

// Copies what fits and returns false if that was not all. With a terminator, 12 bytes into room
// for 10 copy 9 and a zero. The terminator is a single byte, and the cut may fall inside a
// character.
bool QelDescStr::copy_to(void* destination, uint64_t destination_size, bool add_terminator) const noexcept {
  if (destination_size == 0 || !destination) return false;
  auto* out = static_cast<uint8_t*>(destination);
  uint64_t need = uint64_t(m_byte_length) + (add_terminator ? 1 : 0);
  bool fits = need <= destination_size;
  uint64_t n = fits ? m_byte_length : add_terminator ? destination_size - 1 : destination_size;
  if (n) std::memcpy(out, get_data(), n);
  if (add_terminator) out[n] = 0;
  return fits;
}

bool QelDescStr::is_inside(const QelDescStr& other, int64_t* byte_offset) const noexcept {
  const uint8_t* mine = get_data();
  const uint8_t* theirs = other.get_data();
  if (!mine || !theirs) return false;
  // Compared as integers, because ordering pointers into unrelated arrays is unspecified. This
  // tests where the bytes lie, not what they say: equal text stored elsewhere is not inside.
  auto a = reinterpret_cast<uintptr_t>(mine);
  auto b = reinterpret_cast<uintptr_t>(theirs);
  if (a < b || a + m_byte_length > b + other.m_byte_length) return false;
  if (byte_offset) *byte_offset = static_cast<int64_t>(a - b);
  return true;
}

// Counts units up to the first zero unit, so the text must have one. The encoding matters only
// through its unit size, and a size other than 1, 2 or 4 throws.
int64_t QelDescStr::get_length(const void* text, uint32_t encoding) {
  if (!text) return 0;
  switch (QelMbcsTool::get_unit_size(encoding)) {
    case 1:
      return static_cast<int64_t>(std::strlen(static_cast<const char*>(text)));
    case 2: {
      const auto* p = static_cast<const char16_t*>(text);
      int64_t n = 0;
      while (p[n]) ++n;
      return n;
    }
    case 4: {
      const auto* p = static_cast<const char32_t*>(text);
      int64_t n = 0;
      while (p[n]) ++n;
      return n;
    }
    default: raise_error(QEL_ERR_NOT_IMPLEMENTED, qel_lit(u"in QelDescStr::get_length"));
  }
}

int64_t QelDescStr::get_byte_length(const void* text, uint32_t encoding) {
  return get_length(text, encoding) * QelMbcsTool::get_unit_size(encoding);
}

// ---------------------------------------------------------------------------
// Platform types

wxString QelDescStr::to_wx_string() const {
  if (is_empty()) return wxString();
  QelDescStr wide = get_converted(QelEncoding::utf32, 0);
  // The constructor wants a count of characters, so the byte length is divided by the size of
  // wchar_t.
  return wxString(reinterpret_cast<const wchar_t*>(wide.get_data()), wide.byte_length() / sizeof(wchar_t));
}

// ---------------------------------------------------------------------------
// Hashing and equality

uint32_t QelDescStr::hash(const QelDescStr& text) noexcept {
  uint32_t r = text.m_byte_length;
  if (r == 0) return 0;
  const uint8_t* p = text.get_data();
  uint32_t h = 0;
  // Stops at 4 left, not 0, so the last one to four bytes take the byte loop: 8 bytes are one word
  // and four single bytes. The word is put together byte by byte, which gives the same hash in
  // either byte order.
  while (r > 4) {
    uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    h = ((h << 7) | (h >> 25)) ^ w;
    p += 4;
    r -= 4;
  }
  while (r--) h = ((h << 5) | (h >> 27)) ^ *p++;
  return h ^ text.get_encoding();
}

bool QelDescStr::operator==(const QelDescStr& other) const noexcept {
  // Text in different encodings is unequal even if it reads the same; nothing is converted for the
  // comparison.
  if (get_encoding() != other.get_encoding()) return false;
  if (m_byte_length != other.m_byte_length) return false;
  if (m_byte_length == 0) return true;
  return std::memcmp(get_data(), other.get_data(), m_byte_length) == 0;
}

// ---------------------------------------------------------------------------

void qel_desc_str_assign_in(QelDescStr& target, const QelDescStr& source, uint32_t encoding, uint32_t flags) {
  // Converts a copy, so source and target may be the same string and the target stays unchanged
  // when the conversion fails and throws.
  QelDescStr converted = source;
  int32_t code = converted.convert(encoding, flags);
  if (qel_is_error(code)) QelError::raise(code);
  target = std::move(converted);
}

// The encoding tools take the string only here, so that they stay below it.
uint32_t QelMbcsTool::find_encoding_by_name(const QelDescStr& text) {
  return find_encoding_by_name(text.get_data(), text.byte_length(), text.get_encoding());
}
