// Lists of records in XML and enumeration members.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "xml/xml_record_list.h"
#include "xml/xml_serializer.h"
#include "xml_test_util.h"
#include "xml_tool_util.h"

using Node = XmlSerializer::Node;
using xml_test::bytes;
using xml_test::utf8;

namespace {

// A small record: "name" mandatory, "count" optional (default 0).
struct Entry {
  QelDescStr name;
  int32_t count = 0;
  // Makes write_entry fail before it touches the serializer, so that a test can place a failure at
  // a chosen item of a list.
  bool refuse_writing = false;
};

// Given to write_record_list as a template argument and run once per item with the list's own
// mode. A nonzero mode forces "count" out even at its default: an entry of count 0 writes only
// "name" with mode 0, and count="0" as well with mode 1.
int32_t write_entry(XmlSerializer& s, Node* parent, const QelDescStr& element_name, const Entry& entry,
                    uint32_t mode) {
  if (entry.refuse_writing) return QEL_ERR_INVALID_PARAMETER;
  Node* element = nullptr;
  int32_t result = s.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = s.write_string(element, QEL_STR("name"), entry.name);
  if (!qel_is_error(result)) result = s.write_int(element, QEL_STR("count"), entry.count, mode != 0, 0);
  if (qel_is_error(result)) return result;
  // Only an element started under a name of its own is ended here.
  if (!element_name.is_empty()) s.end_element(element);
  return QEL_OK;
}

// "count" is read first, so that an item failing on "name" shows what it
// had read.
int32_t read_entry(XmlSerializer& s, Node* parent, const QelDescStr& element_name, Entry& entry) {
  Node* element = nullptr;
  int32_t result = s.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // The default 0 makes "count" optional: when it is absent the entry gets 0, whatever it held
  // before.
  result = s.read_int(element, QEL_STR("count"), entry.count, 0);
  if (qel_is_error(result)) return result;
  // No default is passed, which is what makes "name" mandatory. When it is missing the call fails,
  // but "count" has already been stored.
  return s.read_string(element, QEL_STR("name"), entry.name);
}

Entry entry(const char* name, int32_t count) {
  Entry e;
  e.name = utf8(name);
  e.count = count;
  return e;
}

// Flattens a list to "name:count;" per item, so that one string comparison checks order, number
// and content. The entries ("b&", 0) and ("", 3) give "b&:0;:3;".
std::string names(const CQELList<Entry>& list) {
  std::string out;
  for (const Entry& e : list) out += bytes(e.name) + ":" + std::to_string(e.count) + ";";
  return out;
}

// A list whose push_back answers the element rather than its node, as the
// most-recently-used lists do.
struct ElementList {
  CQELList<Entry> entries;
  void clear() { entries.clear(); }
  bool is_empty() const { return entries.is_empty(); }
  // CQELList::push_back answers a node. The reference passed on is to the value inside that node,
  // so a reader that fills it fills the entry in the list and not a temporary.
  Entry& push_back(const Entry& e) { return entries.push_back(e)->value; }
  CQELList<Entry>::iterator begin() const { return entries.begin(); }
  CQELList<Entry>::iterator end() const { return entries.end(); }
};

// The document's element of that name.
Node* load(XmlSerializer& in, const std::string& text, const char* top_name) {
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns a pointer. The node belongs to the document in "in", so callers keep
  // that serializer alive while they use it.
  EXPECT_EQ(in.load_text(utf8(text)), 0);
  Node* top = nullptr;
  EXPECT_EQ(in.open_element(nullptr, utf8(top_name), &top), 0);
  return top;
}

}  // namespace

TEST(XmlRecordList, WritesAndReadsBackInOrder) {
  XmlSerializer out;
  Node* owner = nullptr;
  ASSERT_EQ(out.create_child_element(nullptr, QEL_STR("owner"), &owner), 0);
  // An empty list writes no list element at all, so the owner stays without children and is
  // written as "<owner/>".
  CQELList<Entry> empty;
  ASSERT_EQ(write_record_list<write_entry>(out, owner, QEL_STR("shortcuts"), empty, 0, QEL_STR("item")), 0);
  EXPECT_EQ(bytes(out.to_text()), "<owner/>");

  CQELList<Entry> list;
  // The first entry needs escaping and has the default count; the second shows that an empty
  // mandatory name is still written.
  list.push_back(entry("b&", 0));
  list.push_back(entry("", 3));
  ASSERT_EQ(write_record_list<write_entry>(out, owner, QEL_STR("shortcuts"), list, 0, QEL_STR("item")), 0);
  // An empty list name puts the items straight into the owner's element.
  ASSERT_EQ(write_record_list<write_entry>(out, owner, QelDescStr(), list, 1, QEL_STR("style")), 0);
  const std::string text = bytes(out.to_text());
  // The same list in both modes: with mode 0 the first item has no "count", with mode 1 it is
  // written as count="0".
  EXPECT_EQ(text,
            "<owner><shortcuts><item name=\"b&amp;\" /><item name=\"\" count=\"3\" /></shortcuts>"
            "<style name=\"b&amp;\" count=\"0\" /><style name=\"\" count=\"3\" /></owner>");
  xml_test::expect_well_formed({text});

  XmlSerializer in;
  Node* back = load(in, text, "owner");
  CQELList<Entry> read;
  // The stale entry must not appear in the result below: reading replaces what a list held and
  // does not append to it.
  read.push_back(entry("stale", 9));
  ASSERT_EQ(read_record_list<read_entry>(in, back, QEL_STR("shortcuts"), read, QEL_STR("item")), 0);
  EXPECT_EQ(names(read), "b&:0;:3;");
  ElementList styles;
  // With an empty list name the items are looked for among the owner's own children. The
  // "shortcuts" element there is passed over because its name is not "style".
  ASSERT_EQ(read_record_list<read_entry>(in, back, QelDescStr(), styles, QEL_STR("style")), 0);
  EXPECT_EQ(names(styles.entries), "b&:0;:3;");
  // A missing list element is an empty list: what the list held goes.
  ASSERT_EQ(read_record_list<read_entry>(in, back, QEL_STR("find_mru"), read, QEL_STR("item")), 0);
  EXPECT_TRUE(read.is_empty());
  // A missing list counts as a success, so it must not leave a description behind on the thread
  // either.
  EXPECT_TRUE(QelError::get_thread_description().item.is_empty());
}

// One list object serves all four reads, so each step also shows that the content of the step
// before is gone.
TEST(XmlRecordList, SkipsOtherChildrenAndStopsAtAFailingItem) {
  XmlSerializer in;
  Node* back = load(in,
                    "<owner><list><item name=\"a\" /><other name=\"x\" /><!--item--><item name=\"b\" />text</list>"
                    "<broken><item name=\"a\" /><item name=\"b\" count=\"2\" /><item count=\"7\" /><item name=\"d\" />"
                    "</broken><bad><item name=\"a\" count=\"x\" /><item name=\"b\" /></bad>"
                    "<empty><other name=\"x\" /></empty></owner>",
                    "owner");
  CQELList<Entry> list;
  ASSERT_EQ(read_record_list<read_entry>(in, back, QEL_STR("list"), list, QEL_STR("item")), 0);
  // Only child elements named "item" become entries. The "other" element, the comment whose text
  // happens to be "item" and the trailing text add nothing.
  EXPECT_EQ(names(list), "a:0;b:0;");

  // The third item lacks its mandatory name: two whole items and the third
  // with what it read, 1090 and no description left over.
  EXPECT_EQ(read_record_list<read_entry>(in, back, QEL_STR("broken"), list, QEL_STR("item")), QEL_ERR_BAD_FORMAT);
  // The failing item is in the list too: its count 7 was read before the missing name was noticed,
  // which gives ":7;" with an empty name. The fourth item, "d", is never reached.
  EXPECT_EQ(names(list), "a:0;b:2;:7;");
  EXPECT_TRUE(QelError::get_thread_description().item.is_empty());

  // Another code of an item passes unchanged, and the reading stops there.
  EXPECT_EQ(read_record_list<read_entry>(in, back, QEL_STR("bad"), list, QEL_STR("item")), QEL_ERR_BAD_FORMAT);
  // The value "x" is no number, so the first item already fails. It stays in the list as the one
  // entry, and "b" is not read.
  EXPECT_EQ(list.count(), 1u);

  // A list element without items is an empty list.
  ASSERT_EQ(read_record_list<read_entry>(in, back, QEL_STR("empty"), list, QEL_STR("item")), 0);
  EXPECT_TRUE(list.is_empty());
}

TEST(XmlRecordList, AFailingWriterKeepsTheItemsBefore) {
  XmlSerializer out;
  Node* owner = nullptr;
  ASSERT_EQ(out.create_child_element(nullptr, QEL_STR("owner"), &owner), 0);
  CQELList<Entry> list;
  list.push_back(entry("a", 1));
  Entry refused = entry("b", 2);
  // Set before push_back, so the list's second entry carries the flag and the failure falls
  // between "a" and "c".
  refused.refuse_writing = true;
  list.push_back(refused);
  list.push_back(entry("c", 3));
  EXPECT_EQ(write_record_list<write_entry>(out, owner, QEL_STR("list"), list, 0, QEL_STR("item")),
            QEL_ERR_INVALID_PARAMETER);
  const std::string text = bytes(out.to_text());
  // Searching backwards from position 0 can match only at the very start, so 0 means that the text
  // begins with these characters. What follows the first item is left open.
  EXPECT_EQ(text.rfind("<owner><list><item name=\"a\" count=\"1\" />", 0), 0u) << text;
  // The quotes belong to the search: a bare c would also be found in "count".
  EXPECT_EQ(text.find("\"c\""), std::string::npos) << text;
}

TEST(XmlRecordList, EnumMembers) {
  enum class Kind : int32_t { none = 0, tree = 2, flat = 5 };
  XmlSerializer in;
  // In order: a negative number, no number, an empty value, a number above the int32_t maximum of
  // 2147483647, and the value of an enumerator.
  Node* back = load(in, "<options a=\"-7\" b=\"x7\" c=\"\" d=\"99999999999\" kind=\"2\" />", "options");
  struct Case {
    const char* name;
    // Without a default the attribute is mandatory, and its absence gives QEL_ERR_XML_NODE.
    std::optional<int32_t> default_value;
    int32_t result;
    // The member starts at 11 in each case, so an expected 11 means that the failing call left it
    // alone.
    int32_t value;
  };
  // A default stands in only for an absent attribute. "a" gives -7 with or without one, "absent"
  // gives the 4, and "b" and "c" are present but unreadable and fail although a default is
  // offered.
  const Case cases[] = {
      {"a", std::nullopt, QEL_OK, -7},           {"a", 4, QEL_OK, -7},
      {"absent", 4, QEL_OK, 4},                  {"absent", std::nullopt, QEL_ERR_XML_NODE, 11},
      {"b", std::nullopt, QEL_ERR_BAD_FORMAT, 11}, {"b", 4, QEL_ERR_BAD_FORMAT, 11},
      {"c", 4, QEL_ERR_BAD_FORMAT, 11},          {"d", std::nullopt, QEL_ERR_BAD_FORMAT, 11},
  };
  for (const Case& c : cases) {
    int32_t member = 11;
    EXPECT_EQ(read_enum_member(in, back, utf8(c.name), member, c.default_value), c.result) << c.name;
    EXPECT_EQ(member, c.value) << c.name;
    QelError::clear_thread_description();
  }
  Kind kind = Kind::none;
  ASSERT_EQ(read_enum_member(in, back, QEL_STR("kind"), kind), 0);
  EXPECT_EQ(kind, Kind::tree);
  ASSERT_EQ(read_enum_member(in, back, QEL_STR("absent"), kind, std::optional<Kind>(Kind::flat)), 0);
  EXPECT_EQ(kind, Kind::flat);
  // The member still holds flat from the call before, and none is offered as the default. Staying
  // at flat shows that a failing read stores neither a value nor the default.
  EXPECT_EQ(read_enum_member(in, back, QEL_STR("b"), kind, std::optional<Kind>(Kind::none)), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(kind, Kind::flat);
}
