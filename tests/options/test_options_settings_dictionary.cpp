// Text-keyed dictionaries in XML: text values as attributes, records as
// child elements, the sorted forced form, replace mode and its duplicates.
#include "options/settings/options_settings_dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/core/qel_encoding.h"

namespace {

using Node = XmlSerializer::Node;

// The byte count is passed explicitly and the bytes are read as UTF-8, so the two bytes C3 A9 in a
// test key make one accented letter.
QelDescStr utf8(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}
std::string str(const QelDescStr& s) { return s.to_wx_string().utf8_string(); }
QelDescStrE<QelEncoding::utf8> key(const std::string& s) { return QelDescStrE<QelEncoding::utf8>(utf8(s)); }

// A small record: "n" (default 0) and "label" (default "none").
struct Counter {
  int32_t n = 0;
  // The same text that save passes as the member's default. The record test relies on it to
  // recognise a value built afresh.
  QelDescStr label = utf8("none");

  // Each step runs only if the one before returned QEL_OK, so the first failure is what the caller
  // gets, and the element is ended only after both attributes are written.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent, bool force) const {
    Node* element = nullptr;
    int32_t result = serializer.begin_element(parent, element_name, &element);
    if (result == QEL_OK) result = serializer.write_int(element, QEL_STR(u"n"), n, force, 0);
    if (result == QEL_OK) result = serializer.write_string(element, QEL_STR(u"label"), label, force, utf8("none"));
    if (result == QEL_OK) serializer.end_element(element);
    return result;
  }
  // Unlike n, label is read without a default, so its absence comes back as QEL_ERR_XML_NODE. That
  // code is not copied into result, and a record without a label still loads with QEL_OK.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) {
    Node* element = nullptr;
    int32_t result = serializer.open_element(parent, element_name, &element);
    if (result == QEL_OK) result = serializer.read_int(element, QEL_STR(u"n"), n, 0);
    // An absent label keeps what the cell held.
    if (result == QEL_OK && serializer.read_string(element, QEL_STR(u"label"), label) == QEL_ERR_XML_NODE) {
      // The failed read counts as success here, so its description must not stay on the thread for
      // a later check to find.
      QelError::clear_thread_description();
    }
    return result;
  }
};

std::string thread_description() { return str(QelError::get_thread_description().text); }

// The text is taken while root is still open. The checks are EXPECT because gtest's ASSERT macros
// need a function returning void.
std::string written(QxUtf8Dictionary<QelDescStr>& dictionary, bool force) {
  XmlSerializer serializer;
  Node* root = nullptr;
  EXPECT_EQ(serializer.begin_element(nullptr, QEL_STR(u"root"), &root), QEL_OK);
  EXPECT_EQ(write_dictionary(serializer, root, QEL_STR(u"perspectives"), dictionary, QEL_STR(u"key"),
                             QEL_STR(u"value"), force),
            QEL_OK);
  return str(serializer.to_text());
}

// Returns the code of read_dictionary alone, so callers can expect a failure from it. Loading the
// text and opening root are checked here and must succeed in every case.
int32_t read_text(XmlSerializer& serializer, const std::string& xml, QxUtf8Dictionary<QelDescStr>& dictionary,
                  bool replace) {
  EXPECT_EQ(serializer.load_text(utf8(xml)), QEL_OK);
  Node* root = nullptr;
  EXPECT_EQ(serializer.open_element(nullptr, QEL_STR(u"root"), &root), QEL_OK);
  return read_dictionary(serializer, root, QEL_STR(u"perspectives"), dictionary, QEL_STR(u"key"), QEL_STR(u"value"),
                         replace);
}

TEST(SettingsDictionary, TextValuesWrittenSortedWhenForcedAndReadBack) {
  QxUtf8Dictionary<QelDescStr> dictionary;
  // An empty dictionary leaves no perspectives element behind, and forcing does not change that.
  EXPECT_EQ(written(dictionary, false), "<root/>");
  EXPECT_EQ(written(dictionary, true), "<root/>");
  // Inserted out of order on purpose. The accented key starts with byte C3, above every ASCII
  // letter, so it comes last in the sorted text.
  for (const char* k : {"texts", "folders", "binary", "\xC3\xA9t\xC3\xA9", "images"})
    *dictionary.find_or_insert(key(k)) = utf8(std::string("layout of ") + k);
  const std::string sorted = written(dictionary, true);
  EXPECT_EQ(sorted,
            "<root><perspectives>"
            "<item key=\"binary\" value=\"layout of binary\" />"
            "<item key=\"folders\" value=\"layout of folders\" />"
            "<item key=\"images\" value=\"layout of images\" />"
            "<item key=\"texts\" value=\"layout of texts\" />"
            "<item key=\"\xC3\xA9t\xC3\xA9\" value=\"layout of \xC3\xA9t\xC3\xA9\" />"
            "</perspectives></root>");
  // Unforced: the dictionary's own order, the same entries.
  const std::string unforced = written(dictionary, false);
  // Only the lengths are compared, since the unforced order is not fixed by the test: the same
  // five items in any order take the same number of bytes.
  EXPECT_EQ(unforced.size(), sorted.size());

  for (const std::string& text : {sorted, unforced}) {
    XmlSerializer serializer;
    QxUtf8Dictionary<QelDescStr> read;
    *read.find_or_insert(key("stale")) = utf8("x");
    ASSERT_EQ(read_text(serializer, text, read, true), QEL_OK);
    EXPECT_EQ(read.count(), 5u);
    // Replace mode drops what the dictionary held before the read, which is why the count is 5 and
    // not 6.
    EXPECT_EQ(read.find_value(key("stale")), nullptr);
    ASSERT_NE(read.find_value(key("\xC3\xA9t\xC3\xA9")), nullptr);
    EXPECT_EQ(str(*read.find_value(key("\xC3\xA9t\xC3\xA9"))), "layout of \xC3\xA9t\xC3\xA9");
    // Writing the result forced brings either input back to the sorted text, which proves that the
    // unforced text carried the same keys and values.
    EXPECT_EQ(written(read, true), sorted);
  }
}

TEST(SettingsDictionary, ReplaceModeAndItsFailures) {
  struct Case {
    const char* name;
    const char* xml;
    bool replace;
    int32_t result;
    // Counts the entry "kept" too, which each case starts with. Merging two items with key "a"
    // gives 2 ("kept" and "a"), while replacing gives 1.
    uint32_t count;  // entries afterwards
  };
  // A failed replace is not rolled back: "kept" is already gone and the items before the bad one
  // stay. With the keyless item second, "a" remains and "c" is never reached, so the count is 1;
  // with the valueless item first, it is 0.
  const Case cases[] = {
      {"missing element, replace: emptied", "<root/>", true, QEL_OK, 0},
      {"missing element, merge: kept", "<root/>", false, QEL_OK, 1},
      {"duplicate key, replace", "<root><perspectives><item key=\"a\" value=\"1\" /><item key=\"a\" value=\"2\" />"
                                 "</perspectives></root>",
       true, QEL_ERR_INCONSISTENT, 1},
      {"duplicate key, merge: the last wins", "<root><perspectives><item key=\"a\" value=\"1\" />"
                                              "<item key=\"a\" value=\"2\" /></perspectives></root>",
       false, QEL_OK, 2},
      {"item without key", "<root><perspectives><item key=\"a\" value=\"1\" /><item value=\"2\" />"
                           "<item key=\"c\" value=\"3\" /></perspectives></root>",
       true, QEL_ERR_XML_NODE, 1},
      {"item without value", "<root><perspectives><item key=\"a\" /></perspectives></root>", true, QEL_ERR_XML_NODE,
       0},
      {"other children skipped", "<root><perspectives><note /><item key=\"b\" value=\"1\" /></perspectives></root>",
       true, QEL_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlSerializer serializer;
    QxUtf8Dictionary<QelDescStr> dictionary;
    *dictionary.find_or_insert(key("kept")) = utf8("0");
    EXPECT_EQ(read_text(serializer, c.xml, dictionary, c.replace), c.result);
    EXPECT_EQ(dictionary.count(), c.count);
    // In replace mode the first value stands and the repeated key stops the read.
    if (c.result == QEL_ERR_INCONSISTENT) {
      EXPECT_EQ(thread_description(), "duplicated key while loading dictionary from xml");
      EXPECT_EQ(str(*dictionary.find_value(key("a"))), "1");
    }
  }
  // The table checks only the count for merged duplicates, so this second read shows which value
  // is left.
  XmlSerializer serializer;
  QxUtf8Dictionary<QelDescStr> merged;
  ASSERT_EQ(read_text(serializer,
                      "<root><perspectives><item key=\"a\" value=\"1\" /><item key=\"a\" value=\"2\" />"
                      "</perspectives></root>",
                      merged, false),
            QEL_OK);
  EXPECT_EQ(str(*merged.find_value(key("a"))), "2");
}

TEST(SettingsDictionary, RecordValuesAsChildElements) {
  Counter defaults;
  // Differs from the label a plain Counter starts with, so the checks below can tell a copy of the
  // dictionary's default from a fresh value.
  defaults.label = utf8("from default");
  QxUtf8Dictionary<Counter> dictionary(11, defaults);
  dictionary.find_or_insert(key("texts"))->n = 4;
  // Zero is the default that save gives for n, so its presence in the text below comes from
  // forcing.
  dictionary.find_or_insert(key("folders"))->n = 0;
  XmlSerializer serializer;
  Node* root = nullptr;
  ASSERT_EQ(serializer.begin_element(nullptr, QEL_STR(u"root"), &root), QEL_OK);
  ASSERT_EQ(write_dictionary(serializer, root, QEL_STR(u"mrus"), dictionary, QEL_STR(u"key"), QEL_STR(u"value"), true),
            QEL_OK);
  // Forced: every member of every value.
  EXPECT_EQ(str(serializer.to_text()),
            "<root><mrus><item key=\"folders\" ><value n=\"0\" label=\"from default\" /></item>"
            "<item key=\"texts\" ><value n=\"4\" label=\"from default\" /></item></mrus></root>");

  // Merge mode reads into the cells, a new one copying the default; replace
  // mode into fresh values.
  XmlSerializer input;
  // Neither value has a label and "folders" is missing, so what the labels and the count become
  // depends on the read mode alone.
  ASSERT_EQ(input.load_text(utf8("<root><mrus><item key=\"texts\"><value n=\"9\" /></item>"
                                 "<item key=\"new\"><value n=\"1\" /></item></mrus></root>")),
            QEL_OK);
  Node* in = nullptr;
  ASSERT_EQ(input.open_element(nullptr, QEL_STR(u"root"), &in), QEL_OK);
  // Marks the existing cell, to show whether merging reads into it or puts a new value in its
  // place.
  dictionary.find_or_insert(key("texts"))->label = utf8("mine");
  ASSERT_EQ(read_dictionary(input, in, QEL_STR(u"mrus"), dictionary, QEL_STR(u"key"), QEL_STR(u"value"), false),
            QEL_OK);
  // "folders" survives the merge beside "texts" and the added "new".
  EXPECT_EQ(dictionary.count(), 3u);
  EXPECT_EQ(dictionary.find_value(key("texts"))->n, 9);
  EXPECT_EQ(str(dictionary.find_value(key("texts"))->label), "mine");
  EXPECT_EQ(str(dictionary.find_value(key("new"))->label), "from default");
  // The same input is read a second time from the same root node, now over the three merged
  // entries.
  ASSERT_EQ(read_dictionary(input, in, QEL_STR(u"mrus"), dictionary, QEL_STR(u"key"), QEL_STR(u"value"), true),
            QEL_OK);
  EXPECT_EQ(dictionary.count(), 2u);
  // Neither "mine" nor "from default": replace mode starts from a Counter with its own initial
  // label, not from the old cell or the dictionary's default.
  EXPECT_EQ(str(dictionary.find_value(key("texts"))->label), "none");
}

}  // namespace
