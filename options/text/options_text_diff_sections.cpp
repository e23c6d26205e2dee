// The sections of the text document options.
#include "options/text/options_text_diff_sections.h"

#include "options/text/options_text_comparison.h"
#include "xml/xml_members.h"

namespace {

// The three sections as one record over the owner's records; the text
// comparison options keep their own reader and writer.
struct Sections {
  // References, so a read fills the caller's own records in place and nothing has to be copied
  // back when it stops part way.
  STextDecorationOptions& display;
  STextComparisonOptions& comparison;
  STextReportOptions& reports;

  // One visit serves both directions: the order of these calls is the order of the sections in the
  // written document and the order in which a read fills the records.
  template <class V>
  void visit_members(V& v) {
    v.record(u"display", display, xml_members::Presence::required);
    // The callbacks capture this, a Sections object on the stack of the function below, so they
    // are good only while that call runs. Only the writing one is given the mode, which it must
    // hand on for the comparison options to follow a write of every member.
    v.custom(
        comparison,
        [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return read_text_comparison_options(serializer, element, QEL_STR(u"comparison"), comparison);
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return write_text_comparison_options(serializer, element, QEL_STR(u"comparison"), comparison, mode);
        });
    v.record(u"reports", reports, xml_members::Presence::required);
  }
};

}  // namespace

int32_t write_text_diff_sections(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                                 const STextDecorationOptions& display, const STextComparisonOptions& comparison,
                                 const STextReportOptions& reports, uint32_t mode) {
  // The writer changes nothing it writes.
  const Sections sections{const_cast<STextDecorationOptions&>(display), const_cast<STextComparisonOptions&>(comparison),
                          const_cast<STextReportOptions&>(reports)};
  return xml_members::write_record(serializer, parent, element_name, sections, mode);
}

int32_t read_text_diff_sections(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                                STextDecorationOptions& display, STextComparisonOptions& comparison,
                                STextReportOptions& reports) {
  Sections sections{display, comparison, reports};
  return xml_members::read_record(serializer, parent, element_name, sections);
}
