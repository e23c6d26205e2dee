// The steps the option records share: the lenient colour reader that the
// display and image records read their colours with.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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
