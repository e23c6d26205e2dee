// The shared record forms: error descriptions, code records, string lists.
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_error.h"
#include "xml/xml_records.h"
#include "xml/xml_serializer.h"
#include "xml_test_util.h"
#include "xml_tool_util.h"

using Node = XmlSerializer::Node;
using xml_test::bytes;
using xml_test::utf8;

TEST(XmlRecords, DescriptionKeepsEveryAttribute) {
  XmlSerializer out;
  QelError::Description d;
  d.text = utf8("file \"x\" is busy");
  // Written as "role", while the text becomes "description" and the item, left empty here, becomes
  // "hint".
  d.secondary_code = -2;
  ASSERT_EQ(write_description_record(out, nullptr, QEL_STR("error"), d, 0), 0);
  // The empty hint is written, and written first to last in this order.
  EXPECT_EQ(bytes(out.to_text()), "<error description=\"file &quot;x&quot; is busy\" role=\"-2\" hint=\"\" />");
  XmlSerializer in;
  ASSERT_EQ(in.load_text(out.to_text()), 0);
  QelError::Description back;
  // An old item makes the empty hint visible on reading: it has to overwrite "old" for the two
  // descriptions to be equal.
  back.item = QEL_STR("old");
  ASSERT_EQ(read_description_record(in, nullptr, QEL_STR("error"), back), 0);
  EXPECT_EQ(back, d);
  xml_test::expect_well_formed({bytes(out.to_text())});

  // A missing member: QEL_ERR_BAD_FORMAT with the thread's description cleared; what was
  // read before keeps its new value.
  XmlSerializer cut;
  // "role" is the missing member. The text "t" comes before it and is kept; the hint "h" comes
  // after it, so it never reaches the item although the document has it.
  ASSERT_EQ(cut.load_text(QEL_STR("<error description=\"t\" hint=\"h\" />")), 0);
  QelError::Description partial;
  EXPECT_EQ(read_description_record(cut, nullptr, QEL_STR("error"), partial), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(bytes(partial.text), "t");
  EXPECT_TRUE(partial.item.is_empty());
  EXPECT_TRUE(QelError::get_thread_description().item.is_empty());
  // A missing element has a code of its own, unlike a missing member inside an element that is
  // there.
  EXPECT_EQ(read_description_record(cut, nullptr, QEL_STR("absent"), partial), QEL_ERR_XML_NODE);
}

TEST(XmlRecords, CodeRecord) {
  XmlSerializer out;
  Node* item = nullptr;
  ASSERT_EQ(out.create_child_element(nullptr, QEL_STR("item"), &item), 0);
  // The code 0 is written although the mode is 0, so this record does not leave out a zero the way
  // a record with a default does.
  ASSERT_EQ(write_code_record(out, item, QEL_STR("error-state"), 0, 0), 0);
  EXPECT_EQ(bytes(out.to_text()), "<item><error-state code=\"0\" /></item>");
  xml_test::expect_well_formed({bytes(out.to_text())});
  XmlSerializer in;
  // One element with a usable code, one without the attribute and one whose code is no number.
  ASSERT_EQ(in.load_text(QEL_STR("<item><error-state code=\"1064\" /><state /><bad code=\"x\" /></item>")), 0);
  Node* back = nullptr;
  ASSERT_EQ(in.open_element(nullptr, QEL_STR("item"), &back), 0);
  int32_t code = 5;
  ASSERT_EQ(read_code_record(in, back, QEL_STR("error-state"), code), 0);
  EXPECT_EQ(code, 1064);
  // Set back to 5 so that the last check covers the three failing reads together: none of them may
  // store anything.
  code = 5;
  EXPECT_EQ(read_code_record(in, back, QEL_STR("state"), code), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(read_code_record(in, back, QEL_STR("bad"), code), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(read_code_record(in, back, QEL_STR("in-error"), code), QEL_ERR_XML_NODE);
  EXPECT_EQ(code, 5);
}

TEST(XmlRecords, StringLists) {
  XmlSerializer out;
  Node* options = nullptr;
  ASSERT_EQ(out.create_child_element(nullptr, QEL_STR("options"), &options), 0);
  CQELList<QelDescStr> empty;
  ASSERT_EQ(write_string_list(out, options, QEL_STR("filter_lines_mru"), empty, 0, QEL_STR("item")), 0);
  EXPECT_EQ(bytes(out.to_text()), "<options/>");
  CQELList<QelDescStr> three;
  three.push_back(utf8("b<"));
  // The empty string in the middle must survive as an item of its own, written as "<item></item>";
  // dropping it would shift the entries after it.
  three.push_back(QelDescStr());
  three.push_back(utf8("a"));
  ASSERT_EQ(write_string_list(out, options, QEL_STR("favourite_languages"), three, 0, QEL_STR("item")), 0);
  EXPECT_EQ(bytes(out.to_text()),
            "<options><favourite_languages><item>b&lt;</item><item></item><item>a</item></favourite_languages></options>");

  xml_test::expect_well_formed({bytes(out.to_text())});
  XmlSerializer in;
  // The second top-level element lets one document serve both lookups: a list below "options", and
  // the list "other" at the top level, which is reached with a null parent.
  ASSERT_EQ(in.load_text(utf8(bytes(out.to_text()) + "<other><x>skip</x><item>only</item><!--item--></other>")), 0);
  Node* back = nullptr;
  ASSERT_EQ(in.open_element(nullptr, QEL_STR("options"), &back), 0);
  CQELList<QelDescStr> list;
  // Must be gone after the read, or the count of 3 below would be 4.
  list.push_back(QEL_STR("stale"));
  ASSERT_EQ(read_string_list(in, back, QEL_STR("favourite_languages"), list, QEL_STR("item")), 0);
  // ASSERT and not EXPECT, because the iterator is dereferenced three times below and needs that
  // many entries.
  ASSERT_EQ(list.count(), 3u);
  auto it = list.begin();
  EXPECT_EQ(bytes(*it++), "b<");
  EXPECT_EQ(bytes(*it++), "");
  EXPECT_EQ(bytes(*it++), "a");
  // A missing list is an empty list.
  ASSERT_EQ(read_string_list(in, back, QEL_STR("filter_lines_mru"), list, QEL_STR("item")), 0);
  EXPECT_TRUE(list.is_empty());
  // The read before left the list empty, so the one entry comes from this call. The "x" element
  // and the comment named "item" are passed over.
  ASSERT_EQ(read_string_list(in, nullptr, QEL_STR("other"), list, QEL_STR("item")), 0);
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(bytes(*list.begin()), "only");
}
