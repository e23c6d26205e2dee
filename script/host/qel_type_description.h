#pragma once
// Type descriptions: static tables that describe a native record to scripts
// and to the XML reader and writer (named members with their offset and
// their own type, sorted by name, nested as deep as the record is), the
// lookup of members and dotted paths in them, stepping through their leaf
// members in depth-first order, and the shared conversions between script
// values and native fields (booleans, tri-states, strings, integers of
// every width, colours, dates, encodings, line delimiters, data-set
// columns).
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "script/qel_stack.h"
#include "script/qel_variant.h"

struct SQelTypeDescription;

// Converts a script value into the native value at an address. record is
// the base of the record that holds the member, path the member's path as
// given to SQelTypeDescription::set_value. Returns a code (0 success, 2017
// when a script exception was raised).
using QelTypeSetter = int32_t (*)(QelInterpretStack& stack, void* address, const QelVariant& value, void* record,
                                  const QelDescStr& path);
// Converts the native value at an address into a script value.
using QelTypeGetter = int32_t (*)(QelInterpretStack& stack, void* address, QelVariant& out, void* record,
                                  const QelDescStr& path);

// One member found by a lookup.
struct SQelTypeLookup {
  void* address = nullptr;  // record base + offset, or the pointer stored there for indirect members
  const SQelTypeDescription* type = nullptr;
  bool leaf = false;
  // The name asked for exists at this level (also when the step found no
  // neighbour of it).
  bool name_found = false;
  // An indirect member whose pointer is null: it resolves, reads as
  // undefined and ignores writes; nothing below it resolves.
  bool storage_missing = false;
  QelDescStr name;  // the member's name
};

// Members computed at run time (data sets): the same contract as the row
// lookup (SQelTypeDescription::find_row).
using QelTypeMemberLookup = bool (*)(const SQelTypeDescription& type, void* record, const QelDescStr& name,
                                     int32_t step, SQelTypeLookup& out);

// The byte offset of a member for a row. Records hold members such as
// strings and data sets, which makes them non-standard-layout; the
// compilers support offsetof there as long as no base is virtual.
#define QEL_MEMBER_OFFSET(type, member)                                                      \
  ([]() constexpr -> uint32_t {                                                              \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
    return static_cast<uint32_t>(offsetof(type, member));                                     \
    _Pragma("GCC diagnostic pop")                                                            \
  }())

// One row of a record type.
struct SQelTypeMember {
  QelDescStr name;
  uint32_t offset = 0;
  const SQelTypeDescription* type = nullptr;
  uint8_t leaf = 1;      // 1: a value; 0: a nested record
  uint8_t indirect = 0;  // 1: the record holds a pointer to the member's storage at the offset
};

// What a path resolves to.
struct SQelTypeResolution {
  void* address = nullptr;
  const SQelTypeDescription* type = nullptr;
  void* container = nullptr;  // the base of the record that holds the member
  bool leaf = false;
  bool storage_missing = false;
  QelDescStr path;  // for steps: the member's full path (UTF-16)
};

// Steps of the lookups.
inline constexpr int32_t QEL_STEP_FIRST = -2;
inline constexpr int32_t QEL_STEP_PREVIOUS = -1;
inline constexpr int32_t QEL_STEP_EXACT = 0;
inline constexpr int32_t QEL_STEP_NEXT = 1;
inline constexpr int32_t QEL_STEP_LAST = 2;

struct SQelTypeDescription {
  QelTypeSetter setter = nullptr;  // null: writes are ignored
  QelTypeGetter getter = nullptr;  // null: reads give undefined
  QelTypeMemberLookup lookup = nullptr;
  const SQelTypeMember* rows = nullptr;  // sorted by name (QelDescStr::compare, exact)
  uint32_t row_count = 0;
  uint8_t rows_first = 0;  // with both rows and a lookup: 1 rows first, 0 looked-up members first

  // The row of a name (step 0), the first (-2) or last (2) row, or the
  // neighbour after (1) or before (-1) an existing name.
  bool find_row(void* record, const QelDescStr& name, int32_t step, SQelTypeLookup& out) const;
  // find_row and the lookup routine as one sequence, ordered by the
  // rows-first flag.
  bool find_member(void* record, const QelDescStr& name, int32_t step, SQelTypeLookup& out) const;
  // A path of names joined by the separator (step 0), or the leaf member
  // before or after it (-1, 1), or the first or last one (-2, 2) in
  // depth-first order; for steps out.path is the found member's full path.
  // The empty path with step 0 is the record itself.
  bool resolve(void* record, const QelDescStr& path, int32_t step, const QelDescStr& separator,
               SQelTypeResolution& out) const;
  // Resolves the exact path and runs the member type's setter: 2000 when
  // the path does not resolve, 0 without a setter (or without storage).
  int32_t set_value(QelInterpretStack& stack, void* record, const QelDescStr& path, const QelVariant& value,
                    const QelDescStr& separator) const;
  // Resolves the exact path and runs the getter: 2000 when the path does
  // not resolve, undefined and 0 without a getter.
  int32_t get_value(QelInterpretStack& stack, void* record, const QelDescStr& path, QelVariant& out,
                    const QelDescStr& separator) const;

  // True when the rows are in strictly increasing name order, as the
  // binary search needs; false names the first row out of order.
  bool rows_sorted(uint32_t* first_unsorted = nullptr) const;
};

// --- built-in types ------------------------------------------------------------

extern const SQelTypeDescription qel_type_bool;              // uint8_t flag
extern const SQelTypeDescription qel_type_tristate;          // int32_t: 0 false, 1 true, 2 undefined
extern const SQelTypeDescription qel_type_string;            // QelDescStr
extern const SQelTypeDescription qel_type_int8;              // int8_t
extern const SQelTypeDescription qel_type_int16;             // int16_t
extern const SQelTypeDescription qel_type_int32;             // int32_t
extern const SQelTypeDescription qel_type_uint8;             // uint8_t
extern const SQelTypeDescription qel_type_uint16;            // uint16_t
extern const SQelTypeDescription qel_type_uint32;            // uint32_t
extern const SQelTypeDescription qel_type_long;              // int32_t
extern const SQelTypeDescription qel_type_ulong;             // uint32_t
extern const SQelTypeDescription qel_type_colour;            // QelColour
extern const SQelTypeDescription qel_type_optional_colour;   // QelColour; undefined clears it
extern const SQelTypeDescription qel_type_date;              // wxDateTime
extern const SQelTypeDescription qel_type_encoding;          // uint32_t code page, 0xFFFF unspecified
extern const SQelTypeDescription qel_type_line_delimiter;    // uint32_t kind, 100 unknown
extern const SQelTypeDescription qel_type_data_set_column;   // a member of a QelDataSet
extern const SQelTypeDescription qel_type_data_set;          // a QelDataSet, its members by name

// --- converters for declaring tables ---------------------------------------------

// Turns a text into the native value at the address; false refuses it.
using QelMemberParser = bool (*)(const QelDescStr& text, void* address);
// The text of the 32-bit integer at the address.
using QelMemberFormatter = QelDescStr (*)(int32_t value);
// The text of the value at the address.
using QelMemberAddressFormatter = QelDescStr (*)(const void* address);

// Setter body: ToString of the value, then the parser; a refusal raises
// Error "invalid value '$0'" with the text.
int32_t set_member_by_parser(QelInterpretStack& stack, void* address, const QelVariant& value,
                             QelMemberParser parser);
// Getter bodies: the formatter's text as a string.
int32_t get_member_by_formatter(QelInterpretStack& stack, void* address, QelVariant& out,
                                QelMemberFormatter formatter);
int32_t get_member_by_address_formatter(QelInterpretStack& stack, void* address, QelVariant& out,
                                        QelMemberAddressFormatter formatter);
