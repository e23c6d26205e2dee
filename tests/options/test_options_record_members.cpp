// The steps the option records share: the lenient colour reader that the
// display and image records read their colours with, and the enumerator
// reader.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "options/records/options_app_records.h"
#include "options/records/options_encoding.h"
#include "options/records/options_record_members.h"
#include "options_test_xml.h"

using options_test::bytes;
using options_test::ParsedDocument;

TEST(RecordMembers, LenientColourNeverFailsTheRead) {
  const QelColour unset(0, 0, 0, 0);
  const QelColour fallback(1, 2, 3);
  struct Case {
    const char* attribute;  // null: absent
    std::optional<QelColour> default_value;
    QelColour expected;
  } cases[] = {
      {nullptr, std::nullopt, unset},
      {nullptr, fallback, fallback},
      {"#0F0", fallback, QelColour(0, 0xFF, 0)},
      {"#1020307F", std::nullopt, QelColour(0x10, 0x20, 0x30, 0x7F)},
      // No colour text: unset even with a default, which is for absence only.
      {"green", fallback, unset},
      {"#12345", std::nullopt, unset},
      {"", fallback, unset},
  };
  for (const Case& c : cases) {
    const std::string label = c.attribute ? c.attribute : "(absent)";
    ParsedDocument document(c.attribute ? std::string("<e c=\"") + c.attribute + "\" />" : "<e />");
    QelColour out(9, 9, 9);
    QelError::clear_thread_description();
    EXPECT_EQ(options_records::read_lenient_colour(document.serializer(), document.top(), QEL_STR(u"c"), out,
                                                   c.default_value),
              QEL_OK)
        << label;
    EXPECT_EQ(out, c.expected) << label << " read " << bytes(out.to_string());
    EXPECT_TRUE(options_test::description_cleared()) << label;
  }
}

namespace {

// A reader of the record's element whose member starts as 7 and is given
// back after the read.
template <typename Record, typename Field>
std::function<int32_t(XmlSerializer&, XmlSerializer::Node*, int32_t&)> reading(
    int32_t (*read)(XmlSerializer&, XmlSerializer::Node*, const QelDescStr&, Record&), Field Record::*field) {
  return [read, field](XmlSerializer& serializer, XmlSerializer::Node* top, int32_t& out) {
    Record record;
    record.*field = 7;
    const int32_t result = read(serializer, top, QelDescStr(), record);
    out = static_cast<int32_t>(record.*field);
    return result;
  };
}

}  // namespace

// Members stored as the number of an enumerator: a number outside the
// enumeration is the record's malformed value, named in the description,
// and the member keeps what it held.
TEST(RecordMembers, EnumeratorsOutsideTheirEnumerationAreRefused) {
  using Read = std::function<int32_t(XmlSerializer&, XmlSerializer::Node*, int32_t&)>;
  const Read find_type = reading(&read_find_entry, &SQxBivaneFindEntry::find_type);
  const Read css = reading(&read_reports_options, &SQxBivaneReportsOptions::css);
  const Read delimiter = reading(&read_encoding_properties, &SEncodingProperties::line_delimiter);
  const char* const reports = "legend='yes' css_path='' generate_subdocuments_in_subfolder='no'";
  const char* const encoding = "encoding='65001' use_signature='no' allow_approximations='no'";
  struct Case {
    const Read* read;
    std::string xml;
    int32_t code;
    int32_t value;  // the member after the read (7 before it)
    const char* refused;  // the number the description names
  } cases[] = {
      {&find_type, "<r text='t' find_type='1'/>", QEL_OK, 1, nullptr},
      {&find_type, "<r text='t'/>", QEL_OK, 7, nullptr},  // kept when absent
      {&find_type, "<r text='t' find_type='2'/>", QEL_ERR_BAD_FORMAT, 7, "2"},
      {&find_type, "<r text='t' find_type='-1'/>", QEL_ERR_BAD_FORMAT, 7, "-1"},
      {&css, std::string("<r css='2' ") + reports + "/>", QEL_OK, 2, nullptr},
      {&css, std::string("<r css='3' ") + reports + "/>", QEL_ERR_BAD_FORMAT, 7, "3"},
      {&css, std::string("<r css='2147483647' ") + reports + "/>", QEL_ERR_BAD_FORMAT, 7, "2147483647"},
      {&delimiter, std::string("<r line_delimiter='100' ") + encoding + "/>", QEL_OK, 100, nullptr},
      {&delimiter, std::string("<r line_delimiter='3' ") + encoding + "/>", QEL_OK, 3, nullptr},
      {&delimiter, std::string("<r line_delimiter='4' ") + encoding + "/>", QEL_ERR_BAD_FORMAT, 7, "4"},
      {&delimiter, std::string("<r line_delimiter='99' ") + encoding + "/>", QEL_ERR_BAD_FORMAT, 7, "99"},
  };
  for (const Case& c : cases) {
    ParsedDocument document(c.xml);
    QelError::clear_thread_description();
    int32_t value = 0;
    EXPECT_EQ((*c.read)(document.serializer(), document.top(), value), c.code) << c.xml;
    EXPECT_EQ(value, c.value) << c.xml;
    if (c.refused) {
      const std::string text = bytes(QelError::get_thread_description().text);
      EXPECT_EQ(text.rfind(std::string("'") + c.refused + "' is not a valid value for '", 0), 0u) << c.xml << ": " << text;
    }
  }
}
