// The sections of the text document options.
#include "options/text/options_text_diff_sections.h"

#include "foundation/core/qel_error.h"
#include "options/records/options_record_members.h"
#include "options/text/options_text_comparison.h"

namespace {

const QelDescStr& display_name() {
  static const QelDescStr name = QEL_STR(u"display");
  return name;
}
const QelDescStr& comparison_name() {
  static const QelDescStr name = QEL_STR(u"comparison");
  return name;
}
const QelDescStr& reports_name() {
  static const QelDescStr name = QEL_STR(u"reports");
  return name;
}

}  // namespace

int32_t write_text_diff_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, const STextDecorationOptions& display,
                                 const STextComparisonOptions& comparison, const STextReportOptions& reports,
                                 uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = write_text_decorations(serializer, element, display_name(), display, mode)) ||
      qel_is_error(result = write_text_comparison_options(serializer, element, comparison_name(), comparison, mode)) ||
      qel_is_error(result = write_text_report_options(serializer, element, reports_name(), reports, mode)))
    return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t read_text_diff_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name, STextDecorationOptions& display,
                                STextComparisonOptions& comparison, STextReportOptions& reports) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  if (qel_is_error(result = read_text_decorations(serializer, element, display_name(), display)) ||
      qel_is_error(result = read_text_comparison_options(serializer, element, comparison_name(), comparison)) ||
      qel_is_error(result = read_text_report_options(serializer, element, reports_name(), reports)))
    return result;
  return QEL_OK;
}
