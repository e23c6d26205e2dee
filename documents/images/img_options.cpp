// The options record of the image document type: XML form, copy,
// comparisons and the script view.
#include "documents/images/img_options.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "documents/images/img_diff.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

// Gives the class its wxWidgets run-time type information, which IsKindOf() and wxCLASSINFO below
// depend on.
wxIMPLEMENT_DYNAMIC_CLASS(QxBvImageDiffOptions, IQxConfigurationObject);

namespace {

using Options = QxBvImageDiffOptions;
using Node = XmlSerializer::Node;

// --- names of the script view ------------------------------------------------------------------

bool parse_style(const QelDescStr& text, void* address) {
  // The address must be that of an int32_t member, as the cast is unchecked. The same holds for
  // parse_show().
  return QxImagesDiff::view_style_from_name(text, *static_cast<int32_t*>(address));
}
QelDescStr format_style(int32_t style) { return QxImagesDiff::view_style_to_name(style); }
int32_t set_style(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_style);
}
int32_t get_style(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, &format_style);
}
const SQelTypeDescription kStyleType = {&set_style, &get_style};

// The position in this table is the number stored in the record: 0 for always, 1 for only-if-diff,
// 2 for never. Reordering the names would change the meaning of existing values.
const char16_t* const kShowNames[] = {u"always", u"only-if-diff", u"never"};

// Text that matches no name returns false and leaves the member as it was.
bool parse_show(const QelDescStr& text, void* address) {
  for (int32_t value = 0; value < static_cast<int32_t>(std::size(kShowNames)); ++value) {
    if (text == QelDescStr(kShowNames[value])) {
      *static_cast<int32_t*>(address) = value;
      return true;
    }
  }
  return false;
}
QelDescStr format_show(int32_t value) {
  // A number outside the table becomes an empty text instead of an out-of-bounds read.
  if (value < 0 || value >= static_cast<int32_t>(std::size(kShowNames))) return QelDescStr();
  return QelDescStr(kShowNames[value]);
}
int32_t set_show(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_show);
}
int32_t get_show(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, &format_show);
}
const SQelTypeDescription kShowType = {&set_show, &get_show};

// A size as {x, y}.
const SQelTypeMember kSizeRows[] = {
    {QEL_STR(u"x"), QEL_MEMBER_OFFSET(wxSize, x), &qel_type_int32},
    {QEL_STR(u"y"), QEL_MEMBER_OFFSET(wxSize, y), &qel_type_int32},
};
// No setter or getter, unlike kStyleType: the value is described only through its x and y rows.
const SQelTypeDescription kSizeType = {nullptr, nullptr, nullptr, kSizeRows, std::size(kSizeRows)};

// The groups are views of the record itself (offset 0): their rows hold
// offsets in the whole record.
#define QX_ROW(member, type) {QEL_STR(u## #member), QEL_MEMBER_OFFSET(Options, member), &type}
// Scripts see the name style, while the member behind it is default_view.
const SQelTypeMember kDisplayRows[] = {
    {QEL_STR(u"style"), QEL_MEMBER_OFFSET(Options, default_view), &kStyleType},
};
const SQelTypeDescription kDisplayType = {nullptr, nullptr, nullptr, kDisplayRows, std::size(kDisplayRows)};

// Several script names drop the reports_ prefix of their member. The rows stand in name order, the
// order comparison_type() sorts its own rows into.
const SQelTypeMember kReportsRows[] = {
    {QEL_STR(u"details"), QEL_MEMBER_OFFSET(Options, reports_details), &qel_type_bool},
    {QEL_STR(u"display_difference_image"), QEL_MEMBER_OFFSET(Options, display_difference_image), &kShowType},
    {QEL_STR(u"limit_inside"), QEL_MEMBER_OFFSET(Options, limit_inside), &kSizeType, 0},
    {QEL_STR(u"limit_miniatures_inside"), QEL_MEMBER_OFFSET(Options, limit_miniatures_inside), &kSizeType, 0},
    {QEL_STR(u"show_images_aside_diff"), QEL_MEMBER_OFFSET(Options, reports_show_images_aside_diff),
     &qel_type_bool},
    {QEL_STR(u"show_miniatures"), QEL_MEMBER_OFFSET(Options, reports_show_miniatures), &qel_type_bool},
    {QEL_STR(u"summary"), QEL_MEMBER_OFFSET(Options, reports_summary), &qel_type_bool},
};
const SQelTypeDescription kReportsType = {nullptr, nullptr, nullptr, kReportsRows, std::size(kReportsRows)};

// The comparison parameters' own rows (relative to their part), moved to
// the part's place in the record, with "respect_aspect_ratio" beside them.
const SQelTypeDescription& comparison_type() {
  // Built once, on the first call, and kept for the rest of the program, because the type
  // description below points into this vector's storage.
  static const std::vector<SQelTypeMember> rows = [] {
    const Options model;
    const auto* base = reinterpret_cast<const char*>(&model);
    // The part's distance from the start of the record, measured on a model object. If it were 16,
    // a row at offset 8 in the part would end up at 24.
    const auto part = static_cast<uint32_t>(reinterpret_cast<const char*>(&model.comparison()) - base);
    // A copy, so the shared table keeps its offsets relative to the part.
    std::vector<SQelTypeMember> made(qx_type_image_diff_options.rows,
                                     qx_type_image_diff_options.rows + qx_type_image_diff_options.row_count);
    for (SQelTypeMember& row : made) row.offset += part;
    // Added after the shift, because this offset already counts from the start of the record and
    // must not be moved again.
    made.push_back({QEL_STR(u"respect_aspect_ratio"), QEL_MEMBER_OFFSET(Options, respect_aspect_ratio),
                    &qel_type_bool});
    // The added row went to the end, so the names are put back in order.
    std::sort(made.begin(), made.end(),
              [](const SQelTypeMember& a, const SQelTypeMember& b) { return a.name.compare(b.name) < 0; });
    return made;
  }();
  static const SQelTypeDescription type = {nullptr, nullptr, nullptr, rows.data(),
                                           static_cast<uint32_t>(rows.size())};
  return type;
}

// Static locals delay the table until the first call, when comparison_type() can build its rows.
// The comparison group can sit at offset 0 like the others because its rows were shifted to
// whole-record offsets.
const SQelTypeDescription& options_type() {
  static const SQelTypeMember rows[] = {
      {QEL_STR(u"comparison"), 0, &comparison_type(), 0},
      {QEL_STR(u"display"), 0, &kDisplayType, 0},
      {QEL_STR(u"reports"), 0, &kReportsType, 0},
      QX_ROW(use_for_reports, qel_type_bool),
      QX_ROW(use_for_unattended_merge, qel_type_bool),
  };
  static const SQelTypeDescription type = {nullptr, nullptr, nullptr, rows, std::size(rows)};
  return type;
}
#undef QX_ROW

}  // namespace

QelDescStr QxBvImageDiffOptions::get_class_name() const { return QEL_STR(u"QxBvImageDiffOptions"); }

const SQelTypeDescription* QxBvImageDiffOptions::get_member_table() const { return &options_type(); }

int32_t QxBvImageDiffOptions::save(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent,
                                   bool force) {
  return xml_members::write_forced_record(serializer, parent, element_name, *this, force);
}

int32_t QxBvImageDiffOptions::load(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) {
  // The result is held back until the colours have been adjusted, so that step runs whatever code
  // the read returns.
  const int32_t code = xml_members::read_record(serializer, parent, element_name, *this);
  // A colour of alpha 0 is no colour and is never written: read as unset,
  // so that what was read writes and reads back the same record.
  for (QelColour* colour : {&exact_colour, &diff_colour, &intermediate_colour, &blanking_colour})
    if (colour->alpha == 0) *colour = QxImagesDiff::kUnsetColour;
  return code;
}

// The source is narrowed to this class before the members are copied, so it has to be a
// QxBvImageDiffOptions.
void QxBvImageDiffOptions::assign(const IQxConfigurationObject& source) {
  xml_members::copy(*this, require_class<QxBvImageDiffOptions>(source));
}

// Unlike is_equivalent(), this takes no account of a mode or of whether unattended merge is
// switched on.
bool QxBvImageDiffOptions::is_equal(const IQxConfigurationObject& other) const {
  return xml_members::equal(*this, require_class<QxBvImageDiffOptions>(other));
}

// The initial view counts as part of the comparison here. The size limits and respect_aspect_ratio
// do not, so is_equivalent() tests those itself.
bool QxBvImageDiffOptions::comparison_differs(const QxBvImageDiffOptions& other) const {
  return !comparison().equals(other.comparison()) || default_view != other.default_view;
}

// Asks whether two records behave alike for an unattended merge, and answers only for mode 1; any
// other mode gives false. Report switches such as reports_details are left out, so two records
// that differ only there are equivalent.
bool QxBvImageDiffOptions::is_equivalent(const IQxConfigurationObject& other, int32_t mode) const {
  // The class test must precede the static_cast below, which does no checking of its own.
  if (mode != 1 || !other.IsKindOf(wxCLASSINFO(QxBvImageDiffOptions))) return false;
  const auto& o = static_cast<const QxBvImageDiffOptions&>(other);
  if (use_for_unattended_merge != o.use_for_unattended_merge) return false;
  // Both switches are equal at this point. When both are off, the remaining settings do not
  // matter: two records with different limit_inside values still count as equivalent.
  if (!use_for_unattended_merge) return true;
  return !comparison_differs(o) && limit_inside == o.limit_inside &&
         limit_miniatures_inside == o.limit_miniatures_inside && respect_aspect_ratio == o.respect_aspect_ratio;
}

const SQxRegisteredDocumentType* qx_register_image_option_classes() {
  // The registration runs on the first call only; later calls return the same stored pointer,
  // whatever the first one produced.
  static const SQxRegisteredDocumentType* const entry = [] {
    SQxRegisteredDocumentType type;
    // Starts from an entry already registered under this key, so fields not set below keep their
    // values. With no such entry the defaults of a new record apply, which is why the key is set
    // here as well.
    if (const SQxRegisteredDocumentType* known = qx_find_document_type(QEL_STR(u"images"))) type = *known;
    type.key = QEL_STR(u"images");
    type.options_class = wxCLASSINFO(QxBvImageDiffOptions);
    // Cleared explicitly, as the copied entry may have carried a class here.
    type.file_type_options_class = nullptr;
    return qx_register_document_type(type);
  }();
  return entry;
}
