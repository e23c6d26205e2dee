#pragma once
// QelDescStr: the one string type of the foundation.
//
// A string is a small descriptor {position, byte length, storage, encoding}
// naming a run of bytes and the encoding of those bytes. The bytes either lie
// in a reference-counted shared buffer (QelDescStrBuffer) that any number of
// strings may share, each seeing its own sub-range, or they are outside bytes
// the string is merely attached to (literals, a caller's buffer) and never
// frees. Copies and sub-strings share bytes; the first write to a shared or
// attached string makes a private copy (copy-on-write).
//
// Positions and lengths in code units are int64_t, -1 meaning "the end" or
// "count up to the terminator". Byte lengths of one string fit in 32 bits.
//
// The encoding word holds either an encoding identifier (below 0x20000,
// 0xFFFF meaning unspecified) or, once resolved, the address of that
// encoding's descriptor (QelMbcsTable), whose first field is the identifier.
// Resolution is a cache: it never changes the value of a string.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/core/qel_array.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_ref_count.h"

class wxString;
class QelSavedError;

// A literal the program holds as a string without copying: its bytes, byte
// length, the number of zero bytes known to follow it (attach mode) and its
// encoding. Build them with qel_lit.
struct QelStrLiteral {
  const void* data;
  uint32_t byte_length;
  uint32_t mode;
  uint32_t encoding;
};

// u"..." literals: UTF-16 (65563), mode 2.
template <std::size_t N>
constexpr QelStrLiteral qel_lit(const char16_t (&text)[N]) noexcept {
  return {text, static_cast<uint32_t>((N - 1) * 2), 2, QelEncoding::utf16};
}
// "..." literals: 8-bit, mode 1, US-ASCII unless told otherwise.
template <std::size_t N>
constexpr QelStrLiteral qel_lit(const char (&text)[N], uint32_t encoding = QelEncoding::us_ascii) noexcept {
  return {text, static_cast<uint32_t>(N - 1), 1, encoding};
}
// u8"..." literals: UTF-8 (65001), mode 1.
template <std::size_t N>
constexpr QelStrLiteral qel_lit(const char8_t (&text)[N]) noexcept {
  return {text, static_cast<uint32_t>(N - 1), 1, QelEncoding::utf8};
}
// U"..." literals: UTF-32 in machine order (65565), mode 4.
template <std::size_t N>
constexpr QelStrLiteral qel_lit(const char32_t (&text)[N]) noexcept {
  return {text, static_cast<uint32_t>((N - 1) * 4), 4, QelEncoding::utf32};
}

// A string attached to a literal, without copying: QEL_STR(u"text").
#define QEL_STR(lit) QelDescStr(qel_lit(lit))

// Case mode 3 (the default) means 1; other values pass unchanged.
[[nodiscard]] constexpr int32_t qel_resolve_case_mode(int32_t case_mode) noexcept { return case_mode == 3 ? 1 : case_mode; }

// A caller's bytes to attach with mode 0.
struct QelByteRange {
  const void* data;
  uint32_t byte_length;
};

// The shared buffer: created with a count of 1, freed with its array when an
// atomic decrement brings the count to 0. A small buffer's array follows the
// record in the same block (one allocation instead of two: a short string
// costs 48 bytes of heap instead of 64); a larger or replaced one is an
// array of its own, allocated with new[].
struct QelDescStrBuffer {
  QelDescStrBuffer(uint8_t* array, uint32_t array_capacity) noexcept : capacity(array_capacity), bytes(array) {}
  QelDescStrBuffer(const QelDescStrBuffer&) = delete;
  QelDescStrBuffer& operator=(const QelDescStrBuffer&) = delete;
  ~QelDescStrBuffer() {
    if (!holds_inline()) delete[] bytes;
  }
  // Every buffer's block comes from ::operator new (a record alone, a byte
  // longer than the record, or a record with its array behind it): the
  // unsized delete frees either. Made only in qel_desc_str.cpp.
  static void operator delete(void* block) noexcept { ::operator delete(block); }

  // The array room right behind the record of an inline buffer.
  uint8_t* inline_bytes() const noexcept {
    return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(this + 1));
  }
  bool holds_inline() const noexcept { return bytes == inline_bytes(); }
  // A new array (from new[]) in place of the one held, which goes unless it
  // is the inline room (that stays part of the block, unused).
  void replace_array(uint8_t* array, uint32_t array_capacity) noexcept {
    if (!holds_inline()) delete[] bytes;
    bytes = array;
    capacity = array_capacity;
  }

  Qel::RefCount<Qel::RefForm::atomic, 1> ref_count;
  uint32_t capacity;  // bytes of the array
  uint8_t* bytes;
};

class QelDescStr {
 public:
  // Position values from this one up are attach markers (~mode).
  static constexpr uint32_t kAttachMarker = 0xFFFFFFF7u;
  // Largest byte length or capacity a string can hold.
  static constexpr uint64_t kMaxBytes = 0xFFFFFFF0u;
  // Encoding words from here up are descriptor addresses.
  static constexpr uintptr_t kDescriptorThreshold = 0x20000;

  // --- construction -------------------------------------------------------
  QelDescStr() noexcept {}
  QelDescStr(const QelDescStr& other) noexcept;
  // Moves are inline: records hand their names on several times each.
  QelDescStr(QelDescStr&& other) noexcept
      : m_position(other.m_position),
        m_byte_length(other.m_byte_length),
        m_storage(other.m_storage),
        m_encoding(other.m_encoding) {
    other.m_position = 0;
    other.m_byte_length = 0;
    other.m_storage = nullptr;
  }
  QelDescStr& operator=(const QelDescStr& other) noexcept;
  QelDescStr& operator=(QelDescStr&& other) noexcept {
    if (this != &other) {
      release();
      m_position = other.m_position;
      m_byte_length = other.m_byte_length;
      m_storage = other.m_storage;
      m_encoding = other.m_encoding;
      other.m_position = 0;
      other.m_byte_length = 0;
      other.m_storage = nullptr;
    }
    return *this;
  }
  ~QelDescStr() { release(); }

  // Copies 8-bit text (-1: up to the first zero byte). Encoding 0xFFFF
  // becomes the system's ANSI code page. Null or empty text: no storage.
  explicit QelDescStr(const char* text, int64_t byte_length = -1, uint32_t encoding = QelEncoding::unspecified);
  // Attaches a literal with its mode and encoding (no copy).
  QelDescStr(const QelStrLiteral& literal) noexcept;  // NOLINT: implicit by design
  // Attaches a caller's bytes with mode 0 and the given encoding word.
  QelDescStr(const QelByteRange& bytes, uint32_t encoding) noexcept;
  QelDescStr(const QelByteRange& bytes, const QelMbcsTable* descriptor) noexcept;
  // Copies raw bytes and labels them with the encoding (0xFFFF stays).
  QelDescStr(const uint8_t* bytes, int64_t byte_length, uint32_t encoding);
  // Copies 16-bit units (-1: zero-terminated). The encoding must be 65563:
  // any other raises QelError QEL_ERR_INCONSISTENT.
  explicit QelDescStr(const char16_t* text, int64_t units = -1, uint32_t encoding = QelEncoding::utf16);
  // A private copy of a wxString's text. 0xFFFF or 65563 give UTF-16 (65563),
  // 65565 the wide characters as they are; any other encoding converts.
  explicit QelDescStr(const wxString& text, uint32_t encoding = QelEncoding::unspecified);

  // A text given as bytes, its length in its own units (-1: zero-terminated)
  // and its encoding, attached without copying (mode 0).
  static QelDescStr attached(const void* bytes, int64_t length, uint32_t encoding);

  // --- attaching (no copy; the previous storage is released first) --------
  void attach_bytes(const void* bytes, uint32_t byte_length, uint32_t mode) noexcept;
  void attach(const char* text, int64_t byte_length, uint32_t encoding) noexcept;
  // Attaches UTF-16 units as 65563; encoding must be 65563 or 0xFFFF (else
  // QelError QEL_ERR_INCONSISTENT, the string being attached already).
  void attach(const char16_t* text, int64_t units, uint32_t encoding);
  // Attaches a wxString's wide characters as UTF-32 in machine order (65565).
  // The caller keeps the wxString alive while this string or a sharer is used.
  // encoding names the characters: 0xFFFF, 65565 or 65563 (asserted).
  void attach_wx(const wxString& text, uint32_t encoding = QelEncoding::unspecified) noexcept;

  // --- sharing (no copy) ---------------------------------------------------
  void share(const QelDescStr& other) noexcept;  // encoding word not copied
  // Bytes [start, start + count) of other (clamped to its content).
  void share_bytes(const QelDescStr& other, int64_t byte_start, int64_t byte_count) noexcept;
  // Code-unit sub-ranges of other; these also take other's encoding.
  void assign_mid(const QelDescStr& other, int64_t first, int64_t count);
  void assign_left(const QelDescStr& other, int64_t n);
  void assign_right(const QelDescStr& other, int64_t first);
  void assign_last(const QelDescStr& other, int64_t n);
  void assign_range(const QelDescStr& other, int64_t from, int64_t to);

  // --- storage management -------------------------------------------------
  // Inline for the common case of a string without storage (every
  // destructor of an empty or moved-from string comes here).
  void release() noexcept {
    if (m_storage) release_storage();
    m_byte_length = 0;
  }
  void clear() noexcept { m_byte_length = 0; }
  // Makes the string writable with room for n content bytes; false (string
  // unchanged) when the allocation fails.
  [[nodiscard]] bool ensure_capacity(uint64_t n) noexcept;
  // Room for n units plus a terminator unit plus one spare unit; an empty
  // string takes the encoding first.
  [[nodiscard]] bool reserve(int64_t units, uint32_t encoding);
  // Room for the current content plus n units; an empty string takes the
  // encoding first.
  [[nodiscard]] bool reserve_more(int64_t units, uint32_t encoding);
  // Room for k + n bytes; *out = address of content byte k; raises the byte
  // length to k + n. n = 0 gives null and changes nothing.
  [[nodiscard]] bool get_write_buffer(uint64_t byte_offset, uint64_t byte_count, uint8_t** out);
  // Installs an array allocated with new[] as the storage (capacity 0 means
  // the byte length). On false the caller still owns the array.
  [[nodiscard]] bool adopt_bytes(uint8_t* array, uint32_t byte_length, uint32_t capacity) noexcept;
  // The content becomes a private copy of these bytes; encoding untouched.
  [[nodiscard]] bool assign_bytes(const void* bytes, uint64_t byte_count) noexcept;
  // Empties the string, sets 65563 and appends the UTF-16 bytes. The encoding
  // must be 65563 or 0xFFFF (else QelError QEL_ERR_INCONSISTENT).
  [[nodiscard]] bool set(const char16_t* text, uint64_t byte_length, uint32_t encoding);

  // Appends the bytes n times without conversion (-1: zero-terminated by the
  // encoding's unit size). A string empty before takes the encoding.
  [[nodiscard]] bool append_raw(const void* bytes, int64_t byte_length, uint32_t encoding, int64_t repeat = 1);

  // Appends the bytes into the room of the string's buffer after its end,
  // also when the buffer is shared, without copying what is there; false
  // (nothing written) when the string has no buffer of its own or the room
  // is too small. Only for a caller that owns the buffer's bytes past this
  // string's end (a builder that keeps a reference to it, so that no other
  // string ever writes there), never for a string from elsewhere.
  [[nodiscard]] bool append_in_buffer_room(const void* bytes, uint32_t byte_count) noexcept;

  // --- views and lengths --------------------------------------------------
  const uint8_t* get_data() const noexcept {
    if (!m_storage) return nullptr;
    if (is_attached()) return static_cast<const uint8_t*>(m_storage);
    return static_cast<const QelDescStrBuffer*>(m_storage)->bytes + m_position;
  }
  uint32_t byte_length() const noexcept { return m_byte_length; }
  bool is_empty() const noexcept { return m_byte_length == 0; }
  int64_t length() const;  // code units
  int64_t units_of_bytes(int64_t byte_count) const;
  uint32_t unit_size() const { return get_descriptor()->unit_size; }
  // Zero-terminated views; may give a shared, attached or cut string a
  // private copy (the value does not change). Null when the allocation fails.
  const char* c_str() noexcept;
  const char16_t* wc_str() noexcept;
  // The same views of a const string use only a terminator already in place:
  // they write and reallocate nothing, so any number of threads may read one
  // string. Null when the string has no terminator (terminate it before it
  // is shared).
  const char* c_str() const noexcept;
  const char16_t* wc_str() const noexcept;
  [[nodiscard]] bool terminate(uint32_t n) noexcept;
  bool has_terminator(uint32_t n) const noexcept;
  [[nodiscard]] bool terminate_in_place(uint32_t n) noexcept;
  // Copies into a caller's buffer; false when it did not all fit.
  [[nodiscard]] bool copy_to(void* destination, uint64_t destination_size, bool add_terminator) const noexcept;
  // True when this string's bytes lie inside other's bytes in memory.
  bool is_inside(const QelDescStr& other, int64_t* byte_offset) const noexcept;
  // Units before the first zero unit of the encoding's size (1, 2 or 4);
  // other sizes raise QelError QEL_ERR_NOT_IMPLEMENTED.
  static int64_t get_length(const void* text, uint32_t encoding);
  static int64_t get_byte_length(const void* text, uint32_t encoding);

  // Inline: names are compared and joined by their encoding at every step.
  // The word is read atomically (a const string caches its descriptor in
  // it on first use, from any thread).
  uint32_t get_encoding() const noexcept {
    const uintptr_t word = std::atomic_ref<uintptr_t>(m_encoding).load(std::memory_order_acquire);
    if (word < kDescriptorThreshold) return static_cast<uint32_t>(word);
    return reinterpret_cast<const QelMbcsTable*>(word)->encoding;
  }
  void set_encoding(uint32_t encoding) noexcept { m_encoding = encoding; }
  // The raw encoding word (identifier or descriptor address) and its copy.
  uintptr_t get_encoding_word() const noexcept { return m_encoding; }
  void set_encoding_word(uintptr_t word) noexcept { m_encoding = word; }
  // The descriptor of the encoding, cached in the encoding word.
  const QelMbcsTable* get_descriptor() const;
  bool same_encoding(const QelDescStr& other) const noexcept { return get_encoding() == other.get_encoding(); }
  [[nodiscard]] bool different_encoding(const QelDescStr& other) const noexcept { return !same_encoding(other); }
  void default_to_utf8() noexcept;

  // Form of the string (diagnostics and tests).
  bool is_attached() const noexcept { return m_position >= kAttachMarker; }
  uint32_t attach_mode() const noexcept { return is_attached() ? ~m_position : 0; }
  const QelDescStrBuffer* get_buffer() const noexcept {
    return is_attached() ? nullptr : static_cast<const QelDescStrBuffer*>(m_storage);
  }

  // --- platform types -----------------------------------------------------
  wxString to_wx_string() const;

  // --- hashing and equality -----------------------------------------------
  // Hash of the bytes, mixed with the encoding identifier.
  static uint32_t hash(const QelDescStr& text) noexcept;
  // Same encoding identifier and same text.
  bool operator==(const QelDescStr& other) const noexcept;
  bool operator!=(const QelDescStr& other) const noexcept { return !(*this == other); }

  // ========================================================================
  // Text operations. Positions and counts are code units of the string
  // concerned; an end bound of -1 means the end. Case modes: 0 exact, 1 lower
  // case forms, 2 search keys (case and accents ignored), 3 the default (1).
  // Conversion flags: 1 strict, 0 approximations allowed.

  // --- code points --------------------------------------------------------
  // The code point at a unit index and its unit count; 0 and -1 at the end or
  // when the bytes left do not hold a complete code point.
  uint32_t get_code_point(int64_t index, int64_t* unit_count) const;
  int64_t code_point_count() const;
  // Unit index of the n-th code point (n code points skipped).
  [[nodiscard]] bool code_point_index(int64_t n, int64_t* index) const;
  [[nodiscard]] bool find_char(uint32_t code_point, int64_t* index, int64_t from = 0, int64_t to = -1) const;
  // Backward from just below from (-1: the end) down to to.
  [[nodiscard]] bool rfind_char(uint32_t code_point, int64_t* index, int64_t from = -1, int64_t to = 0) const;
  [[nodiscard]] bool find_first_of(const uint32_t* set, uint32_t set_size, int64_t* index, int64_t from = 0, int64_t to = -1,
                     int64_t* index_after = nullptr, uint32_t* member_index = nullptr) const;
  [[nodiscard]] bool find_last_of(const uint32_t* set, uint32_t set_size, int64_t* index, int64_t from = -1, int64_t to = 0,
                    uint32_t* member_index = nullptr) const;
  int64_t count_char(uint32_t code_point, int64_t from = 0, int64_t to = -1) const;

  // --- comparison -----------------------------------------------------------
  // 0 equal, 1 this sorts after the text, -1 before (code point order after
  // case mapping). With prefix, a text that is a prefix of this string is
  // equal. match_length: units of this string that matched. The text's
  // length is in its own units, -1 for zero-terminated.
  [[nodiscard]] int32_t compare_raw(const void* bytes, int64_t length, uint32_t encoding, int32_t case_mode = 0,
                      bool prefix = false, int64_t* match_length = nullptr) const;
  [[nodiscard]] int32_t compare(const QelDescStr& other, int32_t case_mode = 0, bool prefix = false,
                  int64_t* match_length = nullptr) const;
  bool ends_with(const QelDescStr& other, int32_t case_mode = 0) const;

  // --- search ---------------------------------------------------------------
  // A forward match starts in [from, to]; match_length is the units of this
  // string the match covers.
  [[nodiscard]] bool find(const QelDescStr& needle, int64_t* index, int32_t case_mode = 0, int64_t from = 0, int64_t to = -1,
            int64_t* match_length = nullptr) const;
  // Backward from from (-1: the end) down to to.
  [[nodiscard]] bool rfind(const QelDescStr& needle, int64_t* index, int32_t case_mode = 0, int64_t from = -1, int64_t to = 0,
             int64_t* match_length = nullptr) const;
  // Matches from from, at most maximum (-1: no limit). Overlapping: the next
  // search starts one code point after a match's start. An empty needle
  // raises QelError QEL_ERR_INCONSISTENT.
  int64_t count(const QelDescStr& needle, bool overlapping = false, int64_t maximum = -1, int32_t case_mode = 0,
                int64_t from = 0, int64_t to = -1) const;
  // The same with the needle as bytes, its length in its own units (-1:
  // zero-terminated) and its encoding; the bytes are attached, not copied.
  [[nodiscard]] bool find_raw(const void* bytes, int64_t length, uint32_t encoding, int64_t* index, int32_t case_mode = 0,
                int64_t from = 0, int64_t to = -1, int64_t* match_length = nullptr) const;
  [[nodiscard]] bool rfind_raw(const void* bytes, int64_t length, uint32_t encoding, int64_t* index, int32_t case_mode = 0,
                 int64_t from = -1, int64_t to = 0, int64_t* match_length = nullptr) const;
  int64_t count_raw(const void* bytes, int64_t length, uint32_t encoding, bool overlapping = false,
                    int64_t maximum = -1, int32_t case_mode = 0, int64_t from = 0, int64_t to = -1) const;

  // --- appending and inserting (false when memory or a conversion fails) ---
  [[nodiscard]] bool append_units(const QelDescStr& other, int64_t first, int64_t count, int64_t repeat = 1);
  [[nodiscard]] bool append(const QelDescStr& other, int64_t repeat = 1) { return append_units(other, 0, -1, repeat); }
  // Same identifier: appended as it is; otherwise converted (flags 1).
  [[nodiscard]] bool append_converted(const void* bytes, int64_t byte_length, uint32_t encoding, int64_t repeat = 1);
  [[nodiscard]] bool append_converted_units(const QelDescStr& other, int64_t first, int64_t count, int64_t repeat = 1);
  // An empty string takes the text's encoding first.
  [[nodiscard]] bool append_text(const void* bytes, int64_t byte_length, uint32_t encoding, int64_t repeat = 1);
  [[nodiscard]] bool append_code_point(uint32_t code_point, uint32_t encoding, int64_t repeat = 1);
  // Both raise QelError QEL_ERR_FAILED when the append fails (memory, or a
  // text the strict conversion cannot carry); += then leaves the string as it was.
  QelDescStr& operator+=(const QelDescStr& other);
  QelDescStr operator+(const QelDescStr& other) const;
  // Index beyond the length: QelError QEL_ERR_INVALID_PARAMETER.
  [[nodiscard]] bool insertc(int64_t index, const void* bytes, int64_t byte_count, uint32_t encoding, int64_t repeat = 1);
  [[nodiscard]] bool insert_code_point(int64_t index, uint32_t code_point, uint32_t encoding, int64_t repeat = 1);
  [[nodiscard]] bool insert(int64_t index, const QelDescStr& other, int64_t first = 0, int64_t count = -1, int64_t repeat = 1);

  // --- trimming, padding, rewriting ------------------------------------------
  // True when the string got shorter; the rest is shared, not copied.
  bool trim(bool left, bool right, const uint32_t* set, uint32_t set_size);
  bool trim_spaces(bool left = true, bool right = true);
  bool trim_eol();
  bool trim_set(bool left, bool right, const QelDescStr& set);
  // result = text padded to width units with copies of pad_text.
  static void pad(QelDescStr& result, const QelDescStr& text, const QelDescStr& pad_text, int64_t width,
                  bool right_align);
  [[nodiscard]] bool reverse();
  using CodePointPredicate = bool (*)(uint32_t code_point, void* user);
  using CodePointMapping = uint32_t (*)(uint32_t code_point, void* user);
  [[nodiscard]] bool remove_code_points(CodePointPredicate predicate, void* user);
  [[nodiscard]] bool transform_code_points(CodePointMapping mapping, void* user);
  [[nodiscard]] bool make_lower();
  [[nodiscard]] bool make_upper();
  // 0 nothing, 1 (and 3) make_lower; other modes raise QelError QEL_ERR_NOT_IMPLEMENTED.
  [[nodiscard]] bool apply_case_mode(int32_t case_mode);
  void mirror_glyphs();

  // --- conversion -------------------------------------------------------------
  // 0, or an error code with the string unchanged.
  [[nodiscard]] int32_t convert(uint32_t target_encoding, uint32_t flags);
  // A converted copy; failures raise QelError with the conversion's code.
  QelDescStr get_converted(uint32_t target_encoding, uint32_t flags) const;
  QelDescStr to_wide(uint32_t flags = 0) const { return get_converted(QelEncoding::utf16, flags); }
  QelDescStr to_system_wide(uint32_t flags = 0) const { return get_converted(QelEncoding::utf16, flags); }
  // Unicode normalisation in place: 0 NFD, 1 NFKD, 2 NFC, 3 NFKC.
  [[nodiscard]] int32_t normalize(int32_t form);
  [[nodiscard]] bool check_utf(QelSavedError* error) const;
  // False when the text holds a code point 0 (error: QEL_ERR_INVALID_PARAMETER).
  [[nodiscard]] bool test_binary(QelSavedError* error) const;

  // --- raw-byte layer (byte offsets; -1 as an end bound: the byte length) ---
  [[nodiscard]] int32_t raw_compare(const void* bytes, uint64_t byte_count, bool prefix, int64_t* index) const noexcept;
  [[nodiscard]] bool raw_find_byte(uint8_t byte, int64_t* position, int64_t from = 0, int64_t to = -1) const noexcept;
  [[nodiscard]] bool raw_rfind_byte(uint8_t byte, int64_t* position, int64_t from = -1, int64_t to = 0) const noexcept;
  int64_t raw_count_byte(uint8_t byte, int64_t from = 0, int64_t to = -1) const noexcept;
  // Candidates at from, from + step, ...; a match ends at or before to.
  [[nodiscard]] bool raw_find(const void* needle, uint64_t needle_length, int64_t* position, int64_t from = 0, int64_t to = -1,
                uint32_t step = 1) const noexcept;
  // Candidates from just below from down to to.
  [[nodiscard]] bool raw_rfind(const void* needle, uint64_t needle_length, int64_t* position, int64_t from = -1, int64_t to = 0,
                 uint32_t step = 1) const noexcept;
  // Replaces a byte value in place at most max_count times (-1: all); the
  // number replaced, -1 when the copy cannot be made.
  [[nodiscard]] int64_t raw_replace_byte(uint8_t from_byte, uint8_t to_byte, int64_t max_count = -1) noexcept;
  // Replaces matches of needle ending at or before to; the number of
  // replacements, -1 when memory fails.
  [[nodiscard]] int64_t raw_replace(const void* needle, uint64_t needle_length, const void* replacement,
                      uint64_t replacement_length, int64_t max_count = -1, int64_t from = 0, int64_t to = -1,
                      uint32_t step = 1) noexcept;
  bool raw_trim(bool left, bool right, const uint32_t* set, uint32_t set_size) noexcept;
  bool raw_trim_spaces(bool left = true, bool right = true) noexcept;
  // Whole content as digits of base (2 to 36); see to_uint64.
  [[nodiscard]] bool raw_parse_uint64(uint32_t base, uint64_t* value) const noexcept;
  [[nodiscard]] bool raw_parse_int64(uint32_t base, int64_t* value) const noexcept;
  [[nodiscard]] bool raw_parse_int32(uint32_t base, int32_t* value) const noexcept;
  [[nodiscard]] bool raw_append_uint64(uint64_t value, uint32_t base) noexcept;
  // The content becomes the low byte of each 16-bit unit (no conversion).
  [[nodiscard]] bool assign_narrowed(const char16_t* units, uint64_t count) noexcept;
  // Percent decoding (false) or encoding (true) in place.
  [[nodiscard]] bool percent_code(bool encode) noexcept;

  // ========================================================================
  // Numbers, lists and parameter substitution.

  // The whole string as digits of base (no sign, prefix or white space);
  // false when empty, on a bad digit or when the value does not fit.
  [[nodiscard]] bool to_uint64(uint32_t base, uint64_t* value) const;
  [[nodiscard]] bool to_uint32(uint32_t base, uint32_t* value) const;
  // An optional '-' or '+' (white space may follow it), then digits; the
  // magnitude is at most 2^63 - 1.
  [[nodiscard]] bool to_int64(uint32_t base, int64_t* value) const;
  [[nodiscard]] bool to_int32(uint32_t base, int32_t* value) const;
  // Digits of base from the start into a double. At the first code point
  // that is not a digit: with stop_index it gives that index and true,
  // without it false. All digits: stop index = length, true unless empty.
  [[nodiscard]] bool parse_digits(uint32_t base, double* value, int64_t* stop_index) const;
  // Appends the digits of the value in base 2 to 36 (upper-case letters); an
  // empty string of unspecified encoding becomes UTF-8 first.
  [[nodiscard]] bool append_uint64(uint64_t value, uint32_t base);
  [[nodiscard]] bool append_int64(int64_t value, uint32_t base);

  // result = the elements with separator between them, in encoding (0xFFFF:
  // that of the first non-empty element, else the separator's, else UTF-16).
  static void join(QelDescStr& result, const CQELList<QelDescStr>& list, const QelDescStr& separator,
                   uint32_t encoding = QelEncoding::unspecified);
  // The pieces between occurrences of separator (shared sub-strings); the
  // rest after the last one is a piece also when empty.
  void split(CQELList<QelDescStr>& pieces, const QelDescStr& separator, int32_t case_mode = 0) const;
  // The pieces between code points of the set; separators, when given,
  // receives each separator found.
  void split_any(CQELList<QelDescStr>& pieces, const uint32_t* set, uint32_t set_size,
                 CQELList<QelDescStr>* separators = nullptr) const;
  [[nodiscard]] bool replace(const QelDescStr& needle, const QelDescStr& replacement, int32_t case_mode = 0,
               int64_t max_count = -1, int64_t from = 0, int64_t to = -1);
  // Needle and replacement as bytes, length in their units (-1:
  // zero-terminated) and encoding.
  [[nodiscard]] bool replace_raw(const void* needle, int64_t needle_length, uint32_t needle_encoding, const void* replacement,
                   int64_t replacement_length, uint32_t replacement_encoding, int32_t case_mode = 0,
                   int64_t max_count = -1, int64_t from = 0, int64_t to = -1);
  // This string is the pattern: "$0" to "$9", "$a" to "$z" ("$A" to "$Z"
  // alike) take parameters 0 to 35, "$$" gives "$".
  void parameterize(QelDescStr& result, const QelDescStr* params, uint32_t count) const;
  // Up to five parameters; a count above 5 raises QelError QEL_ERR_INCONSISTENT.
  void parameterize_args(QelDescStr& result, uint32_t count, const QelDescStr& p0 = QelDescStr(),
                         const QelDescStr& p1 = QelDescStr(), const QelDescStr& p2 = QelDescStr(),
                         const QelDescStr& p3 = QelDescStr(), const QelDescStr& p4 = QelDescStr()) const;
  void parameterize_array(QelDescStr& result, const IArrayConst<QelDescStr>& params) const;
  void parameterize_list(QelDescStr& result, const CQELList<QelDescStr>& params) const;

 private:
  QelDescStrBuffer* owned_buffer() const noexcept {
    return is_attached() ? nullptr : static_cast<QelDescStrBuffer*>(m_storage);
  }
  bool sole_owner() const noexcept;
  // Drops the reference to the buffer (if owned) and forgets the storage.
  void release_storage() noexcept;

  uint32_t m_position = 0;
  uint32_t m_byte_length = 0;
  void* m_storage = nullptr;
  // Mutable for one thing: get_descriptor replaces an encoding number by the
  // address of its descriptor (same value, other representation).
  mutable uintptr_t m_encoding = QelEncoding::unspecified;
};

// Hash and equality of dictionaries keyed by wxString: the characters taken
// as a UTF-16 string, compared case-sensitively.
uint32_t qel_wx_string_hash(const wxString& text);
[[nodiscard]] bool qel_wx_string_equal(const wxString& a, const wxString& b);

// A string whose encoding is fixed to N: dictionary keys that compare and
// hash in one known encoding.
template <uint32_t N>
class QelDescStrE : public QelDescStr {
 public:
  QelDescStrE() noexcept { set_encoding(N); }
  QelDescStrE(const QelDescStrE&) noexcept = default;
  QelDescStrE(QelDescStrE&&) noexcept = default;
  QelDescStrE& operator=(const QelDescStrE&) noexcept = default;
  QelDescStrE& operator=(QelDescStrE&&) noexcept = default;
  // Shares other when it is in N already; otherwise a converted copy.
  explicit QelDescStrE(const QelDescStr& other) { assign_from(other); }
  QelDescStrE(const QelStrLiteral& literal) { assign_from(QelDescStr(literal)); }  // NOLINT
  QelDescStrE& operator=(const QelDescStr& other) {
    assign_from(other);
    return *this;
  }

 private:
  void assign_from(const QelDescStr& other);
};

// target = source converted to the encoding (shared when it is in it
// already); a failure raises QelError with the conversion's code.
void qel_desc_str_assign_in(QelDescStr& target, const QelDescStr& source, uint32_t encoding, uint32_t flags = 1);

template <uint32_t N>
void QelDescStrE<N>::assign_from(const QelDescStr& other) {
  qel_desc_str_assign_in(*this, other, N);
}
