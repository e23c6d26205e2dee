#pragma once
// Code points of encoded bytes: the stateless code-point iterators of each
// kind of encoding, the cursor and the assembler that walk bytes with them,
// UTF validation and detection, and the tabulated character properties
// (case, base letter, search key, general category, letter class, width,
// mirrored glyph) with the Unicode tables behind them.
//
// Strings keep their bytes in their own encoding and are never widened just
// to be read: whoever needs characters walks the bytes with the iterator of
// the encoding's descriptor (QelMbcsTable::iterator) and asks its character
// properties (QelMbcsTable::properties) for mappings.
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_encoding_builtins.h"  // the shared iterators and property sets

class QelSavedError;

// The number of bytes below 0x80 that begin [bytes, bytes + length)
// (length when all are); with stop_at_nul a NUL byte ends the run too.
// Eight bytes at a time: the fast path of validating and scanning UTF-8.
uint64_t qel_ascii_prefix(const void* bytes, uint64_t length, bool stop_at_nul = false) noexcept;

// ---------------------------------------------------------------------------
// Code-point iterators

// Result of read_checked besides a code point.
inline constexpr int32_t QEL_CP_INVALID = -1;    // ill-formed: skip the given length and go on
inline constexpr int32_t QEL_CP_TRUNCATED = -2;  // a well-formed start that the bytes end inside

// The stateless decoder and encoder of one kind of encoding; one shared
// instance per kind and byte order. Positions are byte offsets into a buffer.
class IQelCPIteratorBase {
 public:
  // Length in bytes of the code point that starts here, judged from its first
  // unit only; for UTF-16 a high surrogate is a pair only when a low one
  // follows, so the caller guarantees the units the first one announces
  // (lead_class_at) are there, as for at.
  virtual uint32_t inc(const uint8_t* bytes) const = 0;
  // Start of the code point that ends at position, checking the sequence it
  // steps over (a malformed one raises the invalid-character report).
  virtual uint64_t dec(const uint8_t* buffer, uint64_t position) const = 0;
  // The same without the check; trailing receives the number of trailing
  // units stepped over.
  virtual uint64_t dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const = 0;
  // The code point at bytes, without any validation.
  virtual uint32_t at(const uint8_t* bytes) const = 0;
  // The code point at bytes, or -1 for an invalid sequence; length tells how
  // far to skip. The caller guarantees that a complete code point is there.
  [[nodiscard]] virtual int32_t safe_at(const uint8_t* bytes, uint32_t& length) const = 0;
  virtual uint32_t unit_size() const = 0;
  // Encodes the code point at position and returns the position after it;
  // the caller guarantees the room (4 bytes always suffice).
  virtual uint64_t write_at(uint8_t* buffer, uint64_t position, uint32_t code_point) const = 0;
  // Bounded, checked read of at most available bytes: a code point with its
  // length; QEL_CP_INVALID with the number of bytes to skip (one unit: a bad
  // byte never swallows the bytes after it); or QEL_CP_TRUNCATED when the
  // bytes end inside a sequence that is well-formed so far (length: what is
  // left). Rejects everything that is not well-formed: for UTF-8 lone
  // continuation bytes, overlong forms, encoded surrogates, leads F5-FF and
  // values above U+10FFFF; for UTF-16 and UTF-32 unpaired surrogates and
  // values above U+10FFFF.
  [[nodiscard]] virtual int32_t read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const = 0;

 protected:
  constexpr IQelCPIteratorBase() = default;
  ~IQelCPIteratorBase() = default;
};

// One byte, one character.
class SBCSIteratorBase final : public IQelCPIteratorBase {
 public:
  constexpr SBCSIteratorBase() = default;
  uint32_t inc(const uint8_t*) const override { return 1; }
  uint64_t dec(const uint8_t* buffer, uint64_t position) const override;
  uint64_t dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const override;
  uint32_t at(const uint8_t* bytes) const override { return *bytes; }
  [[nodiscard]] int32_t safe_at(const uint8_t* bytes, uint32_t& length) const override;
  uint32_t unit_size() const override { return 1; }
  uint64_t write_at(uint8_t* buffer, uint64_t position, uint32_t code_point) const override;
  [[nodiscard]] int32_t read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const override;
};

class UTF8IteratorBase final : public IQelCPIteratorBase {
 public:
  constexpr UTF8IteratorBase() = default;
  uint32_t inc(const uint8_t* bytes) const override;
  uint64_t dec(const uint8_t* buffer, uint64_t position) const override;
  uint64_t dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const override;
  uint32_t at(const uint8_t* bytes) const override;
  [[nodiscard]] int32_t safe_at(const uint8_t* bytes, uint32_t& length) const override;
  uint32_t unit_size() const override { return 1; }
  uint64_t write_at(uint8_t* buffer, uint64_t position, uint32_t code_point) const override;
  [[nodiscard]] int32_t read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const override;
};

// UTF-16; other_order (65564) byte-swaps every unit read or written.
class UTF16IteratorBase final : public IQelCPIteratorBase {
 public:
  explicit constexpr UTF16IteratorBase(bool other_order) : m_other_order(other_order) {}
  uint32_t inc(const uint8_t* bytes) const override;
  uint64_t dec(const uint8_t* buffer, uint64_t position) const override;
  uint64_t dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const override;
  uint32_t at(const uint8_t* bytes) const override;
  [[nodiscard]] int32_t safe_at(const uint8_t* bytes, uint32_t& length) const override;
  uint32_t unit_size() const override { return 2; }
  uint64_t write_at(uint8_t* buffer, uint64_t position, uint32_t code_point) const override;
  [[nodiscard]] int32_t read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const override;
  bool other_order() const { return m_other_order; }

 private:
  uint32_t unit(const uint8_t* p) const;
  void put_unit(uint8_t* p, uint32_t u) const;
  bool m_other_order;
};

// UTF-32; other_order (65566) byte-swaps every unit read or written.
class UTF32IteratorBase final : public IQelCPIteratorBase {
 public:
  explicit constexpr UTF32IteratorBase(bool other_order) : m_other_order(other_order) {}
  uint32_t inc(const uint8_t*) const override { return 4; }
  uint64_t dec(const uint8_t* buffer, uint64_t position) const override;
  uint64_t dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const override;
  uint32_t at(const uint8_t* bytes) const override;
  [[nodiscard]] int32_t safe_at(const uint8_t* bytes, uint32_t& length) const override;
  uint32_t unit_size() const override { return 4; }
  uint64_t write_at(uint8_t* buffer, uint64_t position, uint32_t code_point) const override;
  [[nodiscard]] int32_t read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const override;
  bool other_order() const { return m_other_order; }

 private:
  bool m_other_order;
};

// Multi-byte code pages: refuses to iterate (such strings are converted first).
class UnknownMBCSIteratorBase final : public IQelCPIteratorBase {
 public:
  constexpr UnknownMBCSIteratorBase() = default;
  uint32_t inc(const uint8_t* bytes) const override;
  uint64_t dec(const uint8_t* buffer, uint64_t position) const override;
  uint64_t dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const override;
  uint32_t at(const uint8_t* bytes) const override;
  [[nodiscard]] int32_t safe_at(const uint8_t* bytes, uint32_t& length) const override;
  uint32_t unit_size() const override { return 1; }
  uint64_t write_at(uint8_t* buffer, uint64_t position, uint32_t code_point) const override;
  [[nodiscard]] int32_t read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const override;
};

// A cursor over the bytes of one encoding: {descriptor, data, byte offset}.
class QelMbcsTool::CPIterator {
 public:
  const QelMbcsTable* table = nullptr;
  const uint8_t* data = nullptr;
  uint64_t offset = 0;

  CPIterator() = default;
  CPIterator(const QelMbcsTable* descriptor, const void* bytes, uint64_t byte_offset = 0)
      : table(descriptor), data(static_cast<const uint8_t*>(bytes)), offset(byte_offset) {}

  // The code point at the offset (below end) with its length in bytes,
  // never reading at or past end: a complete sequence is decoded without
  // validation; a sequence that end cuts stands for its first code unit (one
  // code point that is no character), and a lone byte of an incomplete unit
  // for U+FFFD.
  uint32_t bounded_at(uint64_t end, uint32_t& length) const;
  CPIterator& operator++() {
    offset += table->iterator->inc(data + offset);
    return *this;
  }
  CPIterator operator++(int) {
    CPIterator old = *this;
    ++*this;
    return old;
  }
  CPIterator& operator--() {
    offset = table->iterator->dec(data, offset);
    return *this;
  }
  CPIterator operator--(int) {
    CPIterator old = *this;
    --*this;
    return old;
  }
  bool operator==(const CPIterator& other) const { return data == other.data && offset == other.offset; }

  // True when the bytes from the offset up to end hold a complete code point
  // (judged from the lead class of the first unit).
  [[nodiscard]] bool complete_before(uint64_t end) const;
  // The bytes to step over from the offset (below end): the length of a
  // complete code point (at least one unit); all that is left when end cuts
  // the sequence. Reads nothing at or past end.
  [[nodiscard]] uint64_t step_before(uint64_t end) const;
  // -1 without moving at or after end; the validated code point (safe_at)
  // when a complete one is there, advancing by its length; otherwise one
  // code unit forward and -1.
  [[nodiscard]] int32_t safe_next(uint64_t end);
  // Bounded, checked read (read_checked of the iterator) that advances: the
  // code point, or QEL_CP_INVALID after skipping the bad unit(s), or
  // QEL_CP_TRUNCATED without moving when the bytes end inside a sequence;
  // -1 without moving at or after end.
  [[nodiscard]] int32_t checked_next(uint64_t end);
  // Encodes the code point into buffer at the offset (buffer is the writable
  // view of data); the bytes that fit before boundary are written there, the
  // others go to rest (their count in rest_count). The offset advances by the
  // bytes written before the boundary; the total size is returned.
  uint32_t split_write(uint8_t* buffer, uint32_t code_point, uint64_t boundary, uint8_t* rest,
                       uint32_t& rest_count);
};

// Decodes a code point whose bytes may arrive in several buffers. It reads
// the descriptor through its owner's descriptor field at each use.
class QelCodePointAssembler {
 public:
  explicit QelCodePointAssembler(const QelMbcsTable* const& descriptor_field) noexcept
      : m_descriptor(&descriptor_field) {}
  // Copies every field and refers to the source's descriptor field ...
  QelCodePointAssembler(const QelCodePointAssembler& other) noexcept = default;
  // ... or to another one.
  QelCodePointAssembler(const QelCodePointAssembler& other, const QelMbcsTable* const& descriptor_field) noexcept
      : QelCodePointAssembler(other) {
    m_descriptor = &descriptor_field;
  }
  // The descriptor field must outlive the assembler: no temporaries.
  explicit QelCodePointAssembler(const QelMbcsTable*&&) = delete;
  QelCodePointAssembler(const QelCodePointAssembler&, const QelMbcsTable*&&) = delete;
  // Copies the state, keeps the own descriptor field.
  QelCodePointAssembler& operator=(const QelCodePointAssembler& other) noexcept;

  // Takes bytes from cursor (advancing it and reducing remaining) until the
  // code point is complete; returns the complete flag. With nothing
  // remaining the flag is returned unchanged; a complete assembler starts over.
  // A UTF-16 high surrogate before a unit that is not a low one completes
  // alone; that unit is kept for the next code point.
  [[nodiscard]] bool feed(const uint8_t*& cursor, uint64_t& remaining);
  void reset() noexcept {
    m_count = 0;
    m_complete = false;
    m_expected = 0;
    m_carry = 0;
  }
  uint32_t code_point() const noexcept { return m_code_point; }
  bool is_complete() const noexcept { return m_complete; }
  uint32_t byte_count() const noexcept { return m_count; }
  uint32_t expected_length() const noexcept { return m_expected; }

 private:
  const QelMbcsTable* const* m_descriptor;
  uint32_t m_code_point = 0;
  uint8_t m_bytes[4] = {};
  bool m_complete = false;
  uint32_t m_count = 0;
  uint32_t m_expected = 0;
  uint32_t m_carry = 0;  // bytes after the complete code point that begin the next
};

// ---------------------------------------------------------------------------
// Character properties

// General category numbers (the Unicode general categories in this order).
namespace QelCategory {
enum : uint32_t {
  Lu, Ll, Lt, Mn, Mc, Me, Nd, Nl, No, Zs, Zl, Zp, Cc, Cf, Cs,
  Co, Cn, Lm, Lo, Pc, Pd, Ps, Pe, Pi, Pf, Po, Sm, Sc, Sk, So,
  count
};
}  // namespace QelCategory

// Letter classes of the entries 0-255.
namespace QelLetterClass {
enum : uint32_t { none = 0, consonant = 1, vowel = 2, punctuation = 3, white_space = 4 };
}  // namespace QelLetterClass

// One character entry: flags hold the letter class in bits 0-2 and the
// general category in bits 3-7; a mapped code point is the code point plus
// the delta.
struct QelCharacterEntry {
  uint32_t code_point;
  uint16_t flags;
  int32_t lower_delta;
  int32_t upper_delta;
  int32_t base_delta;

  constexpr uint32_t letter_class() const { return flags & 7u; }
  constexpr uint32_t category() const { return (flags >> 3) & 31u; }
};

// {first, end (exclusive), delta}: the letters of the source case in the
// range map to the target case by adding delta.
struct QelCaseRange {
  uint32_t first;
  uint32_t end;
  int32_t delta;
};
struct QelCaseRangeList {
  const QelCaseRange* ranges;
  uint32_t count;
};

// Case and letter mappings of one encoding's code points. A mapping of a code
// point without an entry returns the code point unchanged.
class IQelCharacterProperties {
 public:
  // True when the code point has an entry and maps to itself in upper case
  // (upper-case letters and characters without case).
  virtual bool is_upper(uint32_t code_point) const = 0;
  virtual bool is_lower(uint32_t code_point) const = 0;
  virtual uint32_t to_lower(uint32_t code_point) const = 0;
  virtual uint32_t to_upper(uint32_t code_point) const = 0;
  // Not provided: QelError QEL_ERR_NOT_IMPLEMENTED.
  virtual uint32_t title_case(uint32_t code_point) const = 0;
  // The character without its diacritic, or the first character of its
  // compatibility decomposition.
  virtual uint32_t to_base(uint32_t code_point) const = 0;
  // to_lower of to_base: compares ignoring case and accents.
  virtual uint32_t to_search_key(uint32_t code_point) const = 0;

 protected:
  constexpr IQelCharacterProperties() = default;
  ~IQelCharacterProperties() = default;
};

// Properties read from a table of entries through a lookup function. The
// lookup gives an entry index; an index at or beyond the count, or the
// not-found flag, means no entry. With a null flag pointer a code point
// without entry raises QelError QEL_ERR_NOT_IMPLEMENTED.
class QelTabulatedCharacterProperties final : public IQelCharacterProperties {
 public:
  using Lookup = uint32_t (*)(uint32_t code_point, bool* not_found, const void* data);

  constexpr QelTabulatedCharacterProperties(const QelCharacterEntry* entries, uint32_t count, Lookup lookup,
                                            const void* data, bool report_not_found = true)
      : m_entries(entries), m_count(count), m_lookup(lookup), m_data(data), m_report(report_not_found) {}

  bool is_upper(uint32_t code_point) const override;
  bool is_lower(uint32_t code_point) const override;
  uint32_t to_lower(uint32_t code_point) const override;
  uint32_t to_upper(uint32_t code_point) const override;
  uint32_t title_case(uint32_t code_point) const override;
  uint32_t to_base(uint32_t code_point) const override;
  uint32_t to_search_key(uint32_t code_point) const override;

  // The entry of a code point, or null.
  const QelCharacterEntry* find(uint32_t code_point) const;

 private:
  const QelCharacterEntry* m_entries;
  uint32_t m_count;
  Lookup m_lookup;
  const void* m_data;
  bool m_report;
};

// The generated tables (qel_unicode_tables.cpp).
namespace QelUnicodeTables {
extern const char* const ucd_version;
// Sorted entries [0, entry_count): 0-311 dense, 0-255 the characters of code
// page 1252; then the Unicode entries of U+0080-U+009F and U+00FF.
extern const QelCharacterEntry entries[];
extern const uint32_t entry_count;
extern const uint32_t unicode_override_first;
extern const uint16_t mirrors[][2];
extern const uint32_t mirror_count;
extern const uint32_t category_bounds[];
extern const uint32_t category_start[QelCategory::count + 1];
extern const QelCaseRangeList case_ranges[3][3];
}  // namespace QelUnicodeTables

// Free operations over the Unicode property set and tables.
class QelUnicode {
 public:
  static bool is_upper(uint32_t code_point);
  static bool is_lower(uint32_t code_point);
  static uint32_t to_lower(uint32_t code_point);
  static uint32_t to_upper(uint32_t code_point);
  static uint32_t to_base(uint32_t code_point);
  static uint32_t to_search_key(uint32_t code_point);
  // General category number (QelCategory); without an entry the default, or
  // QelError QEL_ERR_NOT_IMPLEMENTED when none is given. Code points 0-255 answer for the
  // characters of code page 1252, as text broken into words reads 1252 bytes.
  static uint32_t get_category(uint32_t code_point);
  static uint32_t get_category(uint32_t code_point, uint32_t default_category);
  static uint32_t get_letter_class(uint32_t code_point);
  static uint32_t get_letter_class(uint32_t code_point, uint32_t default_class);
  // Characters that take two columns.
  static bool is_wide(uint32_t code_point);
  // The mirrored glyph (Bidi_Mirroring_Glyph below U+10000), else unchanged.
  static uint32_t mirror(uint32_t code_point);
  [[nodiscard]] static int32_t digit_value(uint32_t code_point) { return static_cast<int32_t>(code_point) - 48; }
  // Membership in the category set of a general category (Cn is empty).
  [[nodiscard]] static bool in_category(uint32_t category, uint32_t code_point);
};

// Inversion list of a general category: sorted boundaries, a code point is a
// member when an odd number of them are not greater than it (so the list
// reads as [low, high) pairs). Empty for numbers out of range.
std::span<const uint32_t> qel_category_ranges(uint32_t category);
// Case ranges from a source case to a target case (0 upper, 1 lower, 2
// title); empty for the same case or numbers out of range.
std::span<const QelCaseRange> qel_case_mapping_ranges(uint32_t source_case, uint32_t target_case);
