// The options record of the binary document type.
#include "documents/binary/doc_binary_options.h"

#include <algorithm>
#include <optional>

#include "documents/binary/doc_binary_file_type.h"
#include "documents/binary/doc_binary_steps.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "xml/xml_members.h"
#include "xml/xml_records.h"

// Reads, writes, compares and shows to scripts the settings of the binary comparison, and
// registers the classes that carry them. load opens the record's element and passes it to
// read_display and read_comparison, as save does to write_display and write_comparison; each
// section goes through its members with in_order, which ends at the first failure. Readers and
// writers must agree on element names, order and defaults, so a change on one side needs the same
// change on the other. The script tables describe the same record by member offsets, counted from
// the pointer get_record returns.
wxIMPLEMENT_DYNAMIC_CLASS(QxBvBinaryDiffOptions, IQxConfigurationObject);

namespace {

using binary_records::in_order;
using xml_members::mandatory_result;
using Node = XmlSerializer::Node;

// Shared by the reader and the writer of offsets_base: an unforced save leaves the member out at
// this value, and loading puts it back. With two different numbers an omitted member would come
// back changed.
constexpr uint32_t kDefaultOffsetsBase = 16;
// The line width for a columns_fit_algo outside 0 to 2. A file can bring in such a number, since
// read_signed checks no range.
constexpr uint32_t kFallbackBytesPerLine = 16;

// An unsigned member: absent without a default is malformed; a text that is
// no unsigned number gives QEL_ERR_NO_MEMORY, as these records always did.
int32_t read_unsigned(XmlSerializer& serializer, const Node* element, const char16_t* name, uint32_t& field,
                      std::optional<uint32_t> default_value = std::nullopt) {
  const int32_t result = serializer.read_uint(element, QelDescStr(name), field, default_value);
  // This must come before mandatory_result. Here QEL_ERR_BAD_FORMAT stands for a malformed text,
  // while mandatory_result gives the same code to an absent member; in the other order both would
  // end as QEL_ERR_NO_MEMORY.
  if (result == QEL_ERR_BAD_FORMAT) return QEL_ERR_NO_MEMORY;
  return mandatory_result(result);
}

// No code is remapped here, so a malformed number and an absent member both end as
// QEL_ERR_BAD_FORMAT, unlike in read_unsigned.
int32_t read_signed(XmlSerializer& serializer, const Node* element, const char16_t* name, int32_t& field) {
  return mandatory_result(serializer.read_int(element, QelDescStr(name), field));
}

// With a default an absent flag takes that value and the reading goes on; without one its absence
// is an error.
int32_t read_flag(XmlSerializer& serializer, const Node* element, const char16_t* name, bool& field,
                  std::optional<bool> default_value = std::nullopt) {
  return mandatory_result(serializer.read_bool(element, QelDescStr(name), field, default_value));
}

// The encoding as a signed number: any number is kept.
int32_t read_encoding_number(XmlSerializer& serializer, const Node* element, const char16_t* name,
                             uint32_t& field) {
  // Goes through a signed number and back, which keeps the bit pattern: -1 in the file is stored
  // as 4294967295.
  int32_t number = static_cast<int32_t>(field);
  const int32_t result = mandatory_result(serializer.read_int(element, QelDescStr(name), number));
  // Stored only on QEL_OK, so a failed reading leaves the encoding as it was.
  if (result == QEL_OK) field = static_cast<uint32_t>(number);
  return result;
}

// Writes straight into the given section, member by member. A failure half way leaves the members
// before it changed, so a caller that needs the old values must keep a copy.
int32_t read_display(XmlSerializer& s, Node* parent, QxBvBinaryDiffOptions::SDisplayOptions& d) {
  Node* e = nullptr;
  const int32_t opened = s.open_element(parent, QEL_STR(u"display"), &e);
  // A missing "display" element counts as a missing mandatory member, hence the mapping also on
  // opening.
  if (qel_is_error(opened)) return mandatory_result(opened);
  return in_order([&] { return read_signed(s, e, u"columns_fit_algo", d.columns_fit_algo); },
                  [&] { return read_unsigned(s, e, u"bytes_per_line", d.bytes_per_line); },
                  [&] {
                    // qx_read_column_presentation returns the code of opening its element
                    // unmapped; the mapping here is what makes an absent column an error of the
                    // mandatory kind.
                    return mandatory_result(qx_read_column_presentation(s, e, QEL_STR(u"left_column_presentiation"),
                                                                        d.left_column_presentiation));
                  },
                  [&] {
                    return mandatory_result(qx_read_column_presentation(s, e, QEL_STR(u"right_column_presentiation"),
                                                                        d.right_column_presentiation));
                  },
                  [&] { return read_flag(s, e, u"show_right_column", d.show_right_column); },
                  [&] { return read_unsigned(s, e, u"offsets_base", d.offsets_base, kDefaultOffsetsBase); },
                  [&] { return read_flag(s, e, u"show_offsets", d.show_offsets, true); });
}

// Writes the members in the order read_display takes them. The last two pass their defaults along,
// so an unforced save omits an offsets_base of 16 and a show_offsets of true; the others have no
// default to be left out by.
int32_t write_display(XmlSerializer& s, Node* parent, const QxBvBinaryDiffOptions::SDisplayOptions& d, bool force) {
  Node* e = nullptr;
  const int32_t begun = s.begin_element(parent, QEL_STR(u"display"), &e);
  if (qel_is_error(begun)) return begun;
  // The column writer takes a number instead of a flag; it treats any value but 0 as forced.
  const uint32_t mode = force ? 1 : 0;
  const int32_t result = in_order(
      [&] { return s.write_int(e, QEL_STR(u"columns_fit_algo"), d.columns_fit_algo, force); },
      [&] { return s.write_uint(e, QEL_STR(u"bytes_per_line"), d.bytes_per_line, force); },
      [&] {
        return qx_write_column_presentation(s, e, QEL_STR(u"left_column_presentiation"),
                                            d.left_column_presentiation, mode);
      },
      [&] {
        return qx_write_column_presentation(s, e, QEL_STR(u"right_column_presentiation"),
                                            d.right_column_presentiation, mode);
      },
      [&] { return s.write_bool(e, QEL_STR(u"show_right_column"), d.show_right_column, force); },
      [&] { return s.write_uint(e, QEL_STR(u"offsets_base"), d.offsets_base, force, kDefaultOffsetsBase); },
      [&] { return s.write_bool(e, QEL_STR(u"show_offsets"), d.show_offsets, force, true); });
  // On failure the element is left without end_element; the error code tells the caller that the
  // output is incomplete.
  if (qel_is_error(result)) return result;
  s.end_element(e);
  return QEL_OK;
}

// Same scheme as read_display: the section itself is mandatory, and members read before a failure
// keep their new values.
int32_t read_comparison(XmlSerializer& s, Node* parent, QxBvBinaryDiffOptions::SComparisonOptions& c) {
  Node* e = nullptr;
  const int32_t opened = s.open_element(parent, QEL_STR(u"comparison"), &e);
  if (qel_is_error(opened)) return mandatory_result(opened);
  return in_order([&] { return read_flag(s, e, u"resync_after_change", c.resync_after_change); },
                  [&] { return read_unsigned(s, e, u"max_resync_distance", c.max_resync_distance); },
                  [&] { return read_unsigned(s, e, u"minimal_match", c.minimal_match); },
                  [&] {
                    // Not passed through mandatory_result, because an empty list is saved without
                    // an element: its absence is a normal state and not an error.
                    return read_string_list(s, e, QEL_STR(u"fields_to_ignore"), c.fields_to_ignore, QEL_STR(u"item"));
                  });
}

int32_t write_comparison(XmlSerializer& s, Node* parent, const QxBvBinaryDiffOptions::SComparisonOptions& c,
                         bool force) {
  Node* e = nullptr;
  const int32_t begun = s.begin_element(parent, QEL_STR(u"comparison"), &e);
  if (qel_is_error(begun)) return begun;
  const int32_t result = in_order(
      [&] { return s.write_bool(e, QEL_STR(u"resync_after_change"), c.resync_after_change, force); },
      [&] { return s.write_uint(e, QEL_STR(u"max_resync_distance"), c.max_resync_distance, force); },
      [&] { return s.write_uint(e, QEL_STR(u"minimal_match"), c.minimal_match, force); },
      [&] {
        // The item name must be the one read_comparison passes, or the saved roles would not be
        // found again.
        return write_string_list(s, e, QEL_STR(u"fields_to_ignore"), c.fields_to_ignore, force ? 1 : 0,
                                 QEL_STR(u"item"));
      });
  if (qel_is_error(result)) return result;
  s.end_element(e);
  return QEL_OK;
}

// --- the script view -------------------------------------------------------------------------

using Options = QxBvBinaryDiffOptions;
using Comparison = QxBvBinaryDiffOptions::SComparisonOptions;
using Display = QxBvBinaryDiffOptions::SDisplayOptions;

// Offsets here count from the start of the comparison section, not of the whole record; the row
// for "comparison" in kOptionsRows adds the section's own place. Each row's type must fit the
// member's C++ type, as scripts reach the memory through it.
const SQelTypeMember kComparisonRows[] = {
    {QEL_STR(u"fields_to_ignore"), QEL_MEMBER_OFFSET(Comparison, fields_to_ignore), &xml_members::string_list_type},
    {QEL_STR(u"max_resync_distance"), QEL_MEMBER_OFFSET(Comparison, max_resync_distance), &qel_type_uint32},
    {QEL_STR(u"minimal_match"), QEL_MEMBER_OFFSET(Comparison, minimal_match), &qel_type_uint32},
    {QEL_STR(u"resync_after_change"), QEL_MEMBER_OFFSET(Comparison, resync_after_change), &qel_type_bool},
};
const SQelTypeDescription kComparisonType{nullptr, nullptr, nullptr, kComparisonRows, std::size(kComparisonRows)};

// Only three display members are open to scripts. The line width, the fitting rule and the two
// column presentations are stored in XML but have no row here.
const SQelTypeMember kDisplayRows[] = {
    {QEL_STR(u"offsets_base"), QEL_MEMBER_OFFSET(Display, offsets_base), &qel_type_uint32},
    {QEL_STR(u"show_offsets"), QEL_MEMBER_OFFSET(Display, show_offsets), &qel_type_bool},
    {QEL_STR(u"show_right_column"), QEL_MEMBER_OFFSET(Display, show_right_column), &qel_type_bool},
};
const SQelTypeDescription kDisplayType{nullptr, nullptr, nullptr, kDisplayRows, std::size(kDisplayRows)};

// The two sections are nested records: a script reaches minimal_match through "comparison", by the
// section's offset plus the member's.
const SQelTypeMember kOptionsRows[] = {
    {QEL_STR(u"comparison"), QEL_MEMBER_OFFSET(Options, comparison), &kComparisonType, 0},
    {QEL_STR(u"display"), QEL_MEMBER_OFFSET(Options, display), &kDisplayType, 0},
};
const SQelTypeDescription kOptionsType{nullptr, nullptr, nullptr, kOptionsRows, std::size(kOptionsRows)};

}  // namespace

// The three plain members are compared first, so the lists are walked only when those agree.
bool QxBvBinaryDiffOptions::SComparisonOptions::operator==(const SComparisonOptions& other) const {
  return resync_after_change == other.resync_after_change && max_resync_distance == other.max_resync_distance &&
         minimal_match == other.minimal_match && xml_members::same(fields_to_ignore, other.fields_to_ignore);
}

// Turns the fitting rule into a line width. The result can be 0: rule 0 returns a stored
// bytes_per_line of 0 as it is, and rules 1 and 2 return 0 when fit is 0, so a caller must not
// divide by it unchecked.
uint32_t QxBvBinaryDiffOptions::SDisplayOptions::bytes_in_line(uint32_t fit) const {
  switch (columns_fit_algo) {
    case 0:
      return bytes_per_line;
    case 1:
      return fit;
    case 2: {
      // For fit 20 the power goes 1, 2, 4, 8, 16 and stops, as 16 is above 20 / 2 = 10; for fit 16
      // it also ends at 16. Comparing with fit / 2 instead of doubling first keeps the shift from
      // overflowing for a fit near the 32-bit limit. A fit of 0 starts at 0, and the test of power
      // then keeps the loop from running for ever.
      uint32_t power = fit ? 1 : 0;
      while (power && power <= fit / 2) power <<= 1;
      return power;
    }
    default:
      return kFallbackBytesPerLine;
  }
}

QelDescStr QxBvBinaryDiffOptions::get_class_name() const { return QEL_STR(u"QxBvBinaryDiffOptions"); }

const SQelTypeDescription* QxBvBinaryDiffOptions::get_member_table() const { return &kOptionsType; }

// The display section goes first although comparison is declared first; this order is part of the
// stored form.
int32_t QxBvBinaryDiffOptions::save(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent,
                                    bool force) {
  Node* element = nullptr;
  const int32_t begun = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(begun)) return begun;
  const int32_t result = in_order([&] { return write_display(serializer, element, display, force); },
                                  [&] { return write_comparison(serializer, element, comparison, force); });
  if (qel_is_error(result)) return result;
  // With an empty name no element of its own was asked for, so ending it is left to the caller.
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t QxBvBinaryDiffOptions::load(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) {
  Node* element = nullptr;
  const int32_t opened = serializer.open_element(parent, element_name, &element);
  // Returned unmapped, unlike for the two sections inside: whether the whole record may be absent
  // is for the caller to decide.
  if (qel_is_error(opened)) return opened;
  const int32_t result = in_order([&] { return read_display(serializer, element, display); },
                                  [&] { return read_comparison(serializer, element, comparison); });
  if (qel_is_error(result)) return result;
  // Reached only when both sections were read; it drops any error description left on the thread,
  // so that a successful load does not leave one behind.
  QelError::clear_thread_description();
  return QEL_OK;
}

void QxBvBinaryDiffOptions::assign(const IQxConfigurationObject& source) {
  const auto& other = require_class<QxBvBinaryDiffOptions>(source);
  // The class is checked first, so a source of another class throws before anything is changed;
  // assigning a record to itself does nothing.
  if (&other == this) return;
  comparison = other.comparison;
  display = other.display;
}

bool QxBvBinaryDiffOptions::is_equal(const IQxConfigurationObject& other) const {
  const auto& o = require_class<QxBvBinaryDiffOptions>(other);
  return comparison == o.comparison && display == o.display;
}

// Tests the class itself instead of using require_class, so another class gives false here where
// is_equal throws.
bool QxBvBinaryDiffOptions::is_equivalent(const IQxConfigurationObject& other, int32_t mode) const {
  if (!other.IsKindOf(wxCLASSINFO(QxBvBinaryDiffOptions))) return false;
  const auto& o = static_cast<const QxBvBinaryDiffOptions&>(other);
  if (mode == 0) return comparison == o.comparison && display == o.display;
  // Changing bytes_per_line from 16 to 8 makes two records differ in mode 0 but not in mode 1;
  // changing minimal_match makes them differ in both.
  if (mode == 1) return comparison == o.comparison;
  return false;
}

// Writes one column's settings in the order qx_read_column_presentation expects. The base is cast
// to unsigned here and cast back on reading.
int32_t qx_write_column_presentation(XmlSerializer& s, Node* parent, const QelDescStr& element_name,
                                     const VqBinary::SColumnPresentation& c, uint32_t mode) {
  Node* e = nullptr;
  const int32_t begun = s.begin_element(parent, element_name, &e);
  if (qel_is_error(begun)) return begun;
  const bool force = mode != 0;
  const int32_t result = in_order(
      [&] { return s.write_uint(e, QEL_STR(u"base"), static_cast<uint32_t>(c.base), force); },
      [&] { return s.write_bool(e, QEL_STR(u"with_sign"), c.with_sign, force); },
      [&] { return s.write_bool(e, QEL_STR(u"floating"), c.floating, force); },
      [&] { return s.write_bool(e, QEL_STR(u"little_endian"), c.little_endian, force); },
      [&] { return s.write_uint(e, QEL_STR(u"unit"), c.unit, force); },
      [&] { return s.write_int(e, QEL_STR(u"characters"), c.characters, force); },
      // The encoding writer's numeric form in every mode: its descriptive
      // form names no encoding this system does not know, and is no number.
      [&] { return s.write_encoding(e, QEL_STR(u"text_encoding"), c.text_encoding, 0); });
  if (qel_is_error(result)) return result;
  if (!element_name.is_empty()) s.end_element(e);
  return QEL_OK;
}

// Every member read here is mandatory. The code of a failed opening goes back as it is, and
// read_display maps it.
int32_t qx_read_column_presentation(XmlSerializer& s, Node* parent, const QelDescStr& element_name,
                                    VqBinary::SColumnPresentation& c) {
  Node* e = nullptr;
  const int32_t opened = s.open_element(parent, element_name, &e);
  if (qel_is_error(opened)) return opened;
  // Read through a local because the reader needs an unsigned variable while the member is
  // converted from a signed number; c.base changes only when the reading succeeded.
  uint32_t base = static_cast<uint32_t>(c.base);
  return in_order(
      [&] {
        const int32_t result = read_unsigned(s, e, u"base", base);
        if (result == QEL_OK) c.base = static_cast<int32_t>(base);
        return result;
      },
      [&] { return read_flag(s, e, u"with_sign", c.with_sign); },
      [&] { return read_flag(s, e, u"floating", c.floating); },
      [&] { return read_flag(s, e, u"little_endian", c.little_endian); },
      [&] { return read_unsigned(s, e, u"unit", c.unit); },
      [&] { return read_signed(s, e, u"characters", c.characters); },
      [&] { return read_encoding_number(s, e, u"text_encoding", c.text_encoding); });
}

const SQxRegisteredDocumentType* qx_register_binary_option_classes() {
  // The static local makes the registration run once, even when several threads call at the same
  // time; later calls return the same entry.
  static const SQxRegisteredDocumentType* const entry = [] {
    SQxRegisteredDocumentType type;
    // Starting from an entry already known under the key keeps its other members; only the key and
    // the two classes are set below.
    if (const SQxRegisteredDocumentType* known = qx_find_document_type(QEL_STR(u"binaries"))) type = *known;
    type.key = QEL_STR(u"binaries");
    type.options_class = wxCLASSINFO(QxBvBinaryDiffOptions);
    type.file_type_options_class = wxCLASSINFO(QxBvBinaryFileTypeOptions);
    return qx_register_document_type(type);
  }();
  return entry;
}
