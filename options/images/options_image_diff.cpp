// The image comparison parameters: equality, XML form and script view.
#include "options/images/options_image_diff.h"

#include <iterator>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"

using QxImagesDiff::SDiffOptions;
using options_records::mandatory;
using options_records::read_lenient_colour;

bool SDiffOptions::equals(const SDiffOptions& o) const {
  return exactness_threshold == o.exactness_threshold && difference_threshold == o.difference_threshold &&
         chanel_per_chanel == o.chanel_per_chanel && exact_colour == o.exact_colour && diff_colour == o.diff_colour &&
         intermediate_colour == o.intermediate_colour && blanking_colour == o.blanking_colour &&
         compute_psnr == o.compute_psnr && simple_diff_counters == o.simple_diff_counters;
}

int32_t write_image_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                       const QelDescStr& element_name, const SDiffOptions& r, bool force) {
  XmlSerializer::Node* e = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &e);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(e, QEL_STR(u"exactness_threshold"), r.exactness_threshold, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(e, QEL_STR(u"difference_threshold"), r.difference_threshold, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(e, QEL_STR(u"chanel_per_chanel"), r.chanel_per_chanel, force);
  if (qel_is_error(result)) return result;
  // write_colour writes nothing for an unset colour.
  result = serializer.write_colour(e, QEL_STR(u"exact_colour"), r.exact_colour, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_colour(e, QEL_STR(u"diff_colour"), r.diff_colour, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_colour(e, QEL_STR(u"intermediate_colour"), r.intermediate_colour, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_colour(e, QEL_STR(u"blanking_colour"), r.blanking_colour, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(e, QEL_STR(u"compute_psnr"), r.compute_psnr, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(e, QEL_STR(u"simple_diff_counters"), r.simple_diff_counters, force);
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, e);
}

int32_t read_image_comparison_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, SDiffOptions& r) {
  XmlSerializer::Node* e = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &e);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_int(e, QEL_STR(u"exactness_threshold"), r.exactness_threshold));
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_int(e, QEL_STR(u"difference_threshold"), r.difference_threshold));
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_bool(e, QEL_STR(u"chanel_per_chanel"), r.chanel_per_chanel));
  if (qel_is_error(result)) return result;
  // A colour never fails: absent or unreadable, it is unset.
  QelColour* const colours[] = {&r.exact_colour, &r.diff_colour, &r.intermediate_colour, &r.blanking_colour};
  const QelStrLiteral keys[] = {qel_lit(u"exact_colour"), qel_lit(u"diff_colour"), qel_lit(u"intermediate_colour"),
                                qel_lit(u"blanking_colour")};
  for (size_t i = 0; i < std::size(colours); ++i) {
    result = read_lenient_colour(serializer, e, QelDescStr(keys[i]), *colours[i]);
    if (qel_is_error(result)) return result;
  }
  result = mandatory(serializer.read_bool(e, QEL_STR(u"compute_psnr"), r.compute_psnr));
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_bool(e, QEL_STR(u"simple_diff_counters"), r.simple_diff_counters));
  if (qel_is_error(result)) return result;
  return QEL_OK;
}

namespace {

// Rows sorted by exact name.
const SQelTypeMember kRows[] = {
    {QEL_STR(u"blanking_colour"), QEL_MEMBER_OFFSET(SDiffOptions, blanking_colour), &qel_type_optional_colour},
    {QEL_STR(u"chanel_per_chanel"), QEL_MEMBER_OFFSET(SDiffOptions, chanel_per_chanel), &qel_type_bool},
    {QEL_STR(u"compute_psnr"), QEL_MEMBER_OFFSET(SDiffOptions, compute_psnr), &qel_type_bool},
    {QEL_STR(u"diff_colour"), QEL_MEMBER_OFFSET(SDiffOptions, diff_colour), &qel_type_optional_colour},
    {QEL_STR(u"difference_threshold"), QEL_MEMBER_OFFSET(SDiffOptions, difference_threshold), &qel_type_int32},
    {QEL_STR(u"exact_colour"), QEL_MEMBER_OFFSET(SDiffOptions, exact_colour), &qel_type_optional_colour},
    {QEL_STR(u"exactness_threshold"), QEL_MEMBER_OFFSET(SDiffOptions, exactness_threshold), &qel_type_int32},
    {QEL_STR(u"intermediate_colour"), QEL_MEMBER_OFFSET(SDiffOptions, intermediate_colour),
     &qel_type_optional_colour},
    {QEL_STR(u"simple_diff_counters"), QEL_MEMBER_OFFSET(SDiffOptions, simple_diff_counters), &qel_type_bool},
};

}  // namespace

const SQelTypeDescription qx_type_image_diff_options = {nullptr, nullptr, nullptr, kRows, std::size(kRows)};
