#pragma once
// Encoding identifiers, their families and unit widths, the per-encoding
// descriptor QelMbcsTable with its process-wide cache, the classification
// operations of QelMbcsTool, encoding names and descriptions, and the
// line-delimiter kinds that go with an encoding.
#include <cstddef>
#include <cstdint>
#include <string>

class IQelCharacterProperties;
class IQelCPIteratorBase;
class QelSavedError;
class QelMbcsConversionHolder;
class QelDescStr;

// Encoding identifiers. Windows code page numbers stand for themselves; the
// values from 65537 up (and 42) are this library's own.
namespace QelEncoding {
constexpr uint32_t reserved = 0;             // treated as a 2-byte code unit
constexpr uint32_t symbol = 42;              // Windows Symbol character set
constexpr uint32_t ucs2_le = 1200;           // conversion name only
constexpr uint32_t ucs2_be = 1201;           // conversion name only
constexpr uint32_t cp1252 = 1252;
constexpr uint32_t ucs4_le = 12000;          // conversion name only
constexpr uint32_t ucs4_be = 12001;          // conversion name only
constexpr uint32_t us_ascii = 20127;
constexpr uint32_t utf7 = 65000;
constexpr uint32_t utf8 = 65001;
constexpr uint32_t iconv_first = 65537;      // character sets known by name to iconv only
constexpr uint32_t iconv_last = 65560;
constexpr uint32_t c99 = 65561;              // "\uXXXX" escape form
constexpr uint32_t java = 65562;             // "\uXXXX" escape form
constexpr uint32_t utf16 = 65563;            // UTF-16, machine order (little-endian here)
constexpr uint32_t utf16_swapped = 65564;    // UTF-16, the other order (big-endian)
constexpr uint32_t utf32 = 65565;            // UTF-32, machine order
constexpr uint32_t utf32_swapped = 65566;    // UTF-32, the other order
constexpr uint32_t wingdings = 65567;        // Wingdings symbol set
constexpr uint32_t raw_bytes = 65568;        // one byte, one character, no case
constexpr uint32_t unspecified = 0xFFFF;
}  // namespace QelEncoding

// Families answered by QelMbcsTool::get_encoding_kind.
namespace QelEncodingKind {
constexpr uint32_t single_byte = 1;
constexpr uint32_t multi_byte = 2;  // every other identifier
constexpr uint32_t unicode = 4;
constexpr uint32_t utf7 = 6;
}  // namespace QelEncodingKind

// Line-delimiter kinds: an encoding's default way of ending lines.
namespace QelLineDelimiter {
constexpr uint32_t encoding_default = 0;  // name ""
constexpr uint32_t dos = 1;               // CR LF
constexpr uint32_t macos = 2;             // CR
constexpr uint32_t unix_lf = 3;           // LF
constexpr uint32_t ebcdic = 4;            // CR with the EBCDIC line feed
constexpr uint32_t not_known = 100;
}  // namespace QelLineDelimiter

// Descriptor of one encoding. The first field is the identifier, so that a
// pointer to a descriptor can stand in for the identifier it describes.
class QelMbcsTable {
 public:
  uint32_t encoding;
  // 256 entries of 2 bits indexed by a byte value: how many bytes follow a
  // lead byte beyond the first (for UTF-16 the high byte of the unit).
  uint8_t lead_classes[64];
  uint32_t family;
  uint32_t unit_size;
  const IQelCharacterProperties* properties;  // not owned
  const IQelCPIteratorBase* iterator;         // not owned
  const QelMbcsTable* next;                   // next in the built-in list

  QelMbcsTable(uint32_t encoding, bool join_builtin_list,
               const IQelCharacterProperties* properties,
               const IQelCPIteratorBase* iterator);
  QelMbcsTable(const QelMbcsTable&) = delete;
  QelMbcsTable& operator=(const QelMbcsTable&) = delete;

  // The descriptor of an identifier, never null; safe from any thread. The
  // pointer stays valid until QelMbcsToolModule ends.
  static const QelMbcsTable* get(uint32_t encoding);
  // Store the descriptor of an identifier into a descriptor pointer.
  static void get_into(const QelMbcsTable*& holder, uint32_t encoding);
  static void resolve(const QelMbcsTable*& holder, uint32_t encoding) { get_into(holder, encoding); }

  uint32_t lead_class(uint8_t byte) const {
    return (lead_classes[byte >> 2] >> ((byte & 3) * 2)) & 3u;
  }
  // Lead class of the code unit at p (for 65563 the second byte of the unit).
  uint32_t lead_class_at(const uint8_t* p) const {
    return lead_class(encoding == 65563 ? p[1] : p[0]);
  }
  // Number of code points in the bytes, 0 when they do not end on a
  // code-point boundary.
  uint64_t count_code_points(const void* bytes, uint64_t length) const;

 private:
  void set_lead_class(unsigned byte, uint32_t cls);
};

class QelMbcsTool {
 public:
  static bool is_unicode(uint32_t encoding);
  static bool is_ebcdic(uint32_t encoding);
  static bool is_not_ebcdic(uint32_t encoding) { return !is_ebcdic(encoding); }
  static uint32_t get_encoding_kind(uint32_t encoding);
  static uint32_t get_unit_size(uint32_t encoding);
  // Bytes needed for one code point; 0xFFFF for UTF-8 code points from 2^21.
  static uint32_t get_code_point_size(uint32_t encoding, uint32_t code_point);

  [[nodiscard]] static bool are_compatible(uint32_t a, uint32_t b);
  [[nodiscard]] static bool share_ascii_bytes(uint32_t a, uint32_t b);
  static bool can_relabel(uint32_t a, uint32_t b);
  static bool has_internal_conversion(uint32_t encoding);
  // Bits: 1 decodable family, 2 convertible to UTF-8, 4 iterable; only the
  // wanted bits are computed.
  static uint32_t get_capabilities(uint32_t encoding, uint32_t wanted);

  // English description (a static UTF-16 literal); u"unknown" when none.
  static const char16_t* get_encoding_description(uint32_t encoding);
  // Canonical name; "windows-<n>" for an installed code page without a row;
  // otherwise empty.
  static std::string get_encoding_name(uint32_t encoding);
  // Identifier of a name given as text of any encoding (byte length, not
  // units); 0xFFFF when it is not a name.
  static uint32_t find_encoding_by_name(const void* text, size_t byte_length, uint32_t text_encoding);
  static uint32_t find_encoding_by_name(const char* name);
  static uint32_t find_encoding_by_name(const QelDescStr& text);
  // First row of an identifier in the name table and the number of rows of
  // the same identifier that follow it without a break; false when none.
  [[nodiscard]] static bool get_iconv_names(uint32_t encoding, uint32_t& count, uint32_t& index);
  // Row access into the name table (322 rows).
  static uint32_t name_count();
  static const char* name_at(uint32_t index);
  static uint32_t name_encoding_at(uint32_t index);
  static uint32_t description_count();

  // Code-point walking, UTF validation and detection (qel_unicode.h).
  class CPIterator;
  [[nodiscard]] static bool check_utf(const void* bytes, uint64_t length, uint32_t encoding, QelSavedError* error = nullptr);
  static uint32_t detect_utf(const void* bytes, uint64_t length, uint32_t preferred_encoding);
  [[noreturn]] static void report_invalid_character(uint64_t position, const uint8_t* bytes, const char* kind);
  // Fills the holder with a context converting source to target, or leaves
  // it empty when none can. strict: a character the target cannot hold
  // fails the conversion instead of being approximated. Search level 2 for
  // whole strings, 3 for streams and capabilities; 4 or more leaves out the
  // internal and iconv kinds.
  static void get_conversion(QelMbcsConversionHolder& holder, uint32_t source, uint32_t target, bool strict,
                             uint32_t level);

  static uint32_t get_default_line_delimiter(uint32_t encoding, bool no_default);
  static uint32_t get_system_line_delimiter();
  static uint32_t parse_line_delimiter(const char* text);
  static const char* get_line_delimiter_name(uint32_t kind);
};
