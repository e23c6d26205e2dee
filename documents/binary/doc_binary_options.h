#pragma once
// QxBvBinaryDiffOptions (wx class "QxBvBinaryDiffOptions", creatable by
// name): the options record of the binary document type, the entry
// "binaries" of an option set. Two sections:
//
//   comparison  fields_to_ignore (roles of file-type fields whose bytes are
//               left out), resync_after_change (true: the resynchronising
//               algorithm; false: byte-by-byte), max_resync_distance 16384,
//               minimal_match 4
//   display     columns_fit_algo 2 (0 bytes_per_line, 1 as many as fit,
//               2 the largest power of two that fits, other: 16),
//               bytes_per_line 16, the two column presentations,
//               show_right_column true, show_offsets true, offsets_base 16
//
// XML, in the record's element, in this order:
//   display     child: "columns_fit_algo" (signed), "bytes_per_line", the
//               children "left_column_presentiation" and
//               "right_column_presentiation" (spelled so), then
//               "show_right_column", "offsets_base" and "show_offsets";
//               the last two only off their defaults (or forced) and
//               optional on reading
//   comparison  child: "resync_after_change", "max_resync_distance",
//               "minimal_match", and "fields_to_ignore" with one "item"
//               per role (no element at all for an empty list; absent:
//               empty)
// A column presentation: "base", "with_sign", "floating", "little_endian",
// "unit", "characters" (signed), "text_encoding" (the encoding writer's
// numeric form, forced or not, read as a signed number: any number is
// kept); its separator flag is never stored and keeps its value across
// reading.
//
// Every other member and both sections are mandatory: an absent one ends
// the reading with QEL_ERR_BAD_FORMAT, a malformed signed number with
// QEL_ERR_BAD_FORMAT, a malformed unsigned one with QEL_ERR_NO_MEMORY (the
// code these records have always given); members read before keep their
// new values.
//
// Equality: both sections. Mode 0 the same; mode 1 the comparison sections
// alone (what decides a new comparison); any other mode false, as is
// another class. Assignment from, and equality with, another class throw
// QelError QEL_ERR_TYPE.
#include <cstdint>

#include "diff/presentation/vq_column_presentation.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "options/filetypes/options_document_types.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class QxBvBinaryDiffOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  struct SComparisonOptions {
    CQELList<QelDescStr> fields_to_ignore;
    bool resync_after_change = true;
    uint32_t max_resync_distance = 16384;
    uint32_t minimal_match = 4;

    // The list compared item by item, in order, exactly.
    bool operator==(const SComparisonOptions& other) const;
  };

  struct SDisplayOptions {
    int32_t columns_fit_algo = 2;
    uint32_t bytes_per_line = 16;
    VqBinary::SColumnPresentation left_column_presentiation;
    VqBinary::SColumnPresentation right_column_presentiation;
    bool show_right_column = true;
    bool show_offsets = true;
    uint32_t offsets_base = 16;

    bool operator==(const SDisplayOptions&) const = default;
    // The bytes one line shows when fit bytes fit in the pane.
    uint32_t bytes_in_line(uint32_t fit) const;
  };

  QxBvBinaryDiffOptions() = default;
  ~QxBvBinaryDiffOptions() override = default;

  // "QxBvBinaryDiffOptions".
  QelDescStr get_class_name() const override;
  // "comparison" (fields_to_ignore, max_resync_distance, minimal_match,
  // resync_after_change) and "display" (offsets_base, show_offsets,
  // show_right_column).
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  void assign(const IQxConfigurationObject& source) override;
  void transfer(const IQxConfigurationObject& source) override { assign(source); }
  bool is_equal(const IQxConfigurationObject& other) const override;
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;

  // Declaration order: the comparison section, then the display section.
  SComparisonOptions comparison;
  SDisplayOptions display;

 private:
  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxBvBinaryDiffOptions);
};

// The XML form of one column presentation (the element named, empty: the
// parent itself), as above.
int32_t qx_write_column_presentation(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                     const QelDescStr& element_name, const VqBinary::SColumnPresentation& column,
                                     uint32_t mode);
int32_t qx_read_column_presentation(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name, VqBinary::SColumnPresentation& column);

// The option set's entry "binaries": its options class is
// QxBvBinaryDiffOptions and its file types carry QxBvBinaryFileTypeOptions.
// Registered on the first call (a key registered before takes these
// classes); the entry is answered.
const SQxRegisteredDocumentType* qx_register_binary_option_classes();
