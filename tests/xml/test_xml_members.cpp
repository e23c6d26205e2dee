// Member readers and writers of the serializer: text forms, defaults and
// force, failures, round trips through the document's text, and the forms
// that outside tools can judge (python's struct for doubles, base64 -d).
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xml_serializer.h"
#include "xml_test_util.h"
#include "xml_tool_util.h"

using Node = XmlSerializer::Node;
using xml_test::bytes;
using xml_test::utf8;

namespace {

// Shared attribute name of the round trips. check_round_trip searches the written text for " m=",
// so a change here has to be made in that literal too.
const QelDescStr kMember = QEL_STR("m");

// A document with one element "r".
struct Doc {
  XmlSerializer s;
  Node* r = nullptr;
  // A null parent makes "r" the root element. The check is EXPECT because gtest's ASSERT macros
  // return from the function and can't be used in a constructor, so after a failure the test goes
  // on with r still null.
  Doc() { EXPECT_EQ(s.create_child_element(nullptr, QEL_STR("r"), &r), 0); }
  std::string text() { return bytes(s.to_text()); }
};

// A document read from text, "r" opened.
struct Read {
  XmlSerializer s;
  Node* r = nullptr;
  explicit Read(const std::string& text) {
    // Loading has to come before opening: open_element with a null parent looks for the root in
    // the tree that load_text built. The source text is printed on failure because the tests build
    // it at run time.
    EXPECT_EQ(s.load_text(utf8(text)), 0) << text;
    EXPECT_EQ(s.open_element(nullptr, QEL_STR("r"), &r), 0) << text;
  }
};

// Equality as the round trips need it. Strings and file names go through compare, GUIDs and
// colours through their own operator, and numbers, bools and dates fall to the template below.
// With plain == a double NaN would not equal itself, so NaN is left to the byte comparison in
// DoublesAndDatesMatchPythonStruct.
bool same(const QelDescStr& a, const QelDescStr& b) { return a.compare(b) == 0; }
bool same(const QelGuid& a, const QelGuid& b) { return a == b; }
bool same(const QelColour& a, const QelColour& b) { return a == b; }
bool same(const CQELFileName& a, const CQELFileName& b) { return a.get_path().compare(b.get_path()) == 0; }
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}

// Writes value (default def or none, forced or not) as the attribute "m" of
// "r" and as the text of "r"'s child "t", reads both back from the text and
// checks what the rules say: a value equal to the default and not forced is
// absent (QEL_ERR_XML_NODE without default, the default with one), any other is the
// value written.
std::vector<std::string> g_written;

// The value and the default passed in must differ, or scenario 1 would expect a member that the
// writer leaves out. For the int pair -42 and 0, scenarios 0 and 1 write m="-42", scenario 2
// writes no m, and scenario 3 writes m="0".
template <class T, class Write, class ReadMember>
void check_round_trip(const std::string& type, T value, T def, Write write, ReadMember read) {
  for (int scenario = 0; scenario < 4; ++scenario) {
    SCOPED_TRACE(type + " scenario " + std::to_string(scenario));
    // Scenario 0 has no default, 1 has a default that differs from the value, 2 writes the default
    // itself unforced, and 3 writes the default forced.
    const bool with_default = scenario != 0;
    const bool equal_to_default = scenario >= 2;
    const bool force = scenario == 3;
    const T written = equal_to_default ? def : value;
    Doc out;
    Node* t = nullptr;
    ASSERT_EQ(out.s.create_child_element(out.r, QEL_STR("t"), &t), 0);
    std::optional<T> d;
    if (with_default) d = def;
    // A failed ASSERT returns from this helper only, so the calling test carries on with its next
    // type.
    ASSERT_EQ(write(out.s, out.r, kMember, written, force, d), 0);
    // An empty member name addresses the node's own text instead of an attribute, which is why
    // this write goes to a separate child.
    ASSERT_EQ(write(out.s, t, QelDescStr(), written, force, d), 0);
    const std::string text = out.text();
    // Kept so that the calling test can have all the texts checked for well-formedness in one go
    // at its end.
    g_written.push_back(text);
    Read in(text);
    Node* back_t = nullptr;
    ASSERT_EQ(in.s.open_element(in.r, QEL_STR("t"), &back_t), 0);
    // False in scenario 2 alone.
    const bool present = !(equal_to_default && !force);
    T got{};
    if (present) {
      // Read without a default on purpose: a member missing from the text then fails here instead
      // of being hidden by the default.
      ASSERT_EQ(read(in.s, in.r, kMember, got, std::optional<T>()), 0) << text;
      EXPECT_TRUE(same(got, written)) << text;
      T got_text{};
      ASSERT_EQ(read(in.s, back_t, QelDescStr(), got_text, std::optional<T>()), 0) << text;
      EXPECT_TRUE(same(got_text, written)) << text;
    } else {
      EXPECT_EQ(text.find(" m="), std::string::npos) << text;
      // Starts from the value, which differs from the default, so a reader that changes its output
      // while reporting a missing member is noticed.
      T untouched = value;
      // The branch has to be chosen at compile time, because comparing with a QelColour would not
      // compile for the other member types.
      if constexpr (std::is_same_v<T, QelColour>) {
        // An absent colour without default reads as the unset colour.
        EXPECT_EQ(read(in.s, in.r, kMember, untouched, std::optional<T>()), 0) << text;
        EXPECT_EQ(untouched, QelColour(0, 0, 0, 0));
      } else {
        EXPECT_EQ(read(in.s, in.r, kMember, untouched, std::optional<T>()), QEL_ERR_XML_NODE) << text;
        EXPECT_TRUE(same(untouched, value));
      }
      // The same absent member now read with a default: the call succeeds and hands back the
      // default.
      ASSERT_EQ(read(in.s, in.r, kMember, got, std::optional<T>(def)), 0);
      EXPECT_TRUE(same(got, def));
    }
  }
}

// Wraps a writer method as a generic lambda, so that one helper can call them all. The auto
// parameters take the value and the optional default in whatever type check_round_trip was
// instantiated with.
#define WRITER(method)                                                                                    \
  [](XmlSerializer& s, Node* n, const QelDescStr& name, const auto& v, bool force, const auto& d) {      \
    return s.method(n, name, v, force, d);                                                                \
  }
// Counterpart of WRITER. There is no force argument, since force matters only when writing.
#define READER(method)                                                                                    \
  [](XmlSerializer& s, Node* n, const QelDescStr& name, auto& out, const auto& d) {                       \
    return s.method(n, name, out, d);                                                                     \
  }

// Formatter for the enumeration tests. A value outside 0 to 2 becomes "?", which colour_value does
// not accept, so it can't come back as a colour.
QelDescStr colour_name(int32_t value) {
  static const char* const names[] = {"red", "green", "blue"};
  return value >= 0 && value < 3 ? QelDescStr(names[value], -1, QelEncoding::us_ascii) : QEL_STR("?");
}
// Inverse of colour_name, found by trying each of its names: "blue" gives 2. For an unknown text
// it returns false and leaves the output alone, and read_enum_by_name turns that into an error.
bool colour_value(const QelDescStr& text, int32_t* value) {
  for (int32_t i = 0; i < 3; ++i)
    if (colour_name(i).compare(text) == 0) {
      *value = i;
      return true;
    }
  return false;
}

}  // namespace

TEST(XmlMembers, EveryTypeRoundTripsWithAndWithoutDefaultAndForce) {
  check_round_trip<int32_t>("int", INT32_MIN, 7, WRITER(write_int), READER(read_int));
  check_round_trip<int32_t>("int", -42, 0, WRITER(write_int), READER(read_int));
  check_round_trip<uint32_t>("uint", UINT32_MAX, 1, WRITER(write_uint), READER(read_uint));
  // The two ends of the range serve as value and default, so both are written and read.
  check_round_trip<int64_t>("int64", INT64_MIN, INT64_MAX, WRITER(write_int64), READER(read_int64));
  check_round_trip<uint64_t>("uint64", UINT64_MAX, 0, WRITER(write_uint64), READER(read_uint64));
  // A bool has just two values, so value and default have to be these two to differ.
  check_round_trip<bool>("bool", false, true, WRITER(write_bool), READER(read_bool));
  // Mixes the characters that XML must escape with a two-byte and a four-byte UTF-8 character. The
  // same text goes through an attribute and through element text.
  check_round_trip<QelDescStr>("string", utf8("a<b & \"c\" 'd' é\xF0\x9F\x98\x80"), QEL_STR("x"), WRITER(write_string),
                               READER(read_string));
  // An empty value is not an absent one: it has to be written and read back with code 0, while a
  // missing attribute without a default gives QEL_ERR_XML_NODE.
  check_round_trip<QelDescStr>("empty string", QelDescStr(), QEL_STR("x"), WRITER(write_string), READER(read_string));
  QelGuid guid;
  // Gives sixteen different bytes, so that swapped positions show up: 3, 20, 37 and so on up to
  // 241, then 258, which the cast cuts to 2.
  for (int i = 0; i < 16; ++i) guid.bytes[i] = static_cast<uint8_t>(i * 17 + 3);
  QelGuid all_set;
  std::memset(all_set.bytes, 0xFF, 16);
  check_round_trip<QelGuid>("guid", guid, all_set, WRITER(write_guid), READER(read_guid));
  // The fourth component must not be 0 here. Such a colour counts as unset and is left out even
  // when forced, which would break scenarios 0 and 1.
  check_round_trip<QelColour>("colour", QelColour(1, 2, 3, 4), QelColour(255, 255, 255), WRITER(write_colour),
                              READER(read_colour));
  check_round_trip<double>("double", -1.5e-300, 2.0, WRITER(write_double), READER(read_double));
  // Needs its own lambdas because the name functions are passed as an extra argument. The value 2
  // travels as "blue" and the default 0 as "red".
  check_round_trip<int32_t>(
      "enum by name", 2, 0,
      [](XmlSerializer& s, Node* n, const QelDescStr& name, int32_t v, bool force, std::optional<int32_t> d) {
        return s.write_enum_by_formatter(n, name, v, colour_name, force, d);
      },
      [](XmlSerializer& s, Node* n, const QelDescStr& name, int32_t& out, std::optional<int32_t> d) {
        return s.read_enum_by_name(n, name, out, colour_value, d);
      });
  check_round_trip<QelDateTime>(
      "date", QelDateTime(45000.123456789), QelDateTime(44000.5),
      [](XmlSerializer& s, Node* n, const QelDescStr& name, const QelDateTime& v, bool force,
         std::optional<QelDateTime> d) {
        // A date's default rule has no force: forced writes use the text form.
        return force ? s.write_double(n, name, v.value, true) : s.write_date_time(n, name, v, false, d);
      },
      [](XmlSerializer& s, Node* n, const QelDescStr& name, QelDateTime& out, std::optional<QelDateTime> d) {
        return s.read_date_time(n, name, out, d);
      });
  check_round_trip<CQELFileName>(
      "file name", CQELFileName(utf8("/tmp/a b/c.txt")), CQELFileName(QEL_STR("x")),
      [](XmlSerializer& s, Node* n, const QelDescStr& name, const CQELFileName& v, bool force,
         std::optional<CQELFileName> d) {
        // The path is written as a plain string, so the default has to be turned from an optional
        // file name into an optional string first. The reader below takes its default as text too.
        std::optional<QelDescStr> text;
        if (d) text = d->get_path();
        return s.write_string(n, name, v.get_path(), force, text);
      },
      [](XmlSerializer& s, Node* n, const QelDescStr& name, CQELFileName& out, std::optional<CQELFileName> d) {
        std::optional<QelDescStr> text;
        if (d) text = d->get_path();
        return s.read_file_name(n, name, out, text);
      });
  // Has to come after all the round trips, since each adds its texts to g_written: 14 calls with
  // four scenarios make 56 documents when no assertion stops one early.
  xml_test::expect_well_formed(g_written);
}

TEST(XmlMembers, DateTextIsWrittenForReportsOnlyAndTheDescriptiveEncodingReadsBack) {
  Doc out;
  QelDateTime date;
  date.set(1700000000, true);
  // The value equals the default here, yet the attribute is expected below: with the report form
  // asked for, the default does not suppress the write.
  ASSERT_EQ(out.s.write_date_time(out.r, QEL_STR("d"), date, true, date), 0);
  // The last argument picks the form: 1 writes the name followed by the description in brackets, 0
  // writes the number.
  ASSERT_EQ(out.s.write_encoding(out.r, QEL_STR("e"), QelEncoding::utf8, 1), 0);
  ASSERT_EQ(out.s.write_encoding(out.r, QEL_STR("n"), QelEncoding::utf8, 0), 0);
  Read in(out.text());
  QelDescStr text;
  ASSERT_EQ(in.s.read_attribute(in.r, QEL_STR("d"), text), 0);
  EXPECT_EQ(bytes(text), bytes(date.format_timestamp(false)));
  // Only the length is compared, 23 characters with the milliseconds, so the check does not depend
  // on the hour that format_timestamp shows.
  EXPECT_EQ(bytes(text).size(), std::string("2023-11-14 22:13:20.000").size()) << bytes(text);
  ASSERT_EQ(in.s.read_attribute(in.r, QEL_STR("e"), text), 0);
  EXPECT_EQ(bytes(text), QelMbcsTool::get_encoding_name(QelEncoding::utf8) + " (" +
                             bytes(QelDescStr(QelMbcsTool::get_encoding_description(QelEncoding::utf8))) + ")");
  // The date text is no value for the typed reader; the descriptive
  // encoding is read by its name, as the number is.
  double value = 0;
  uint32_t encoding = 0;
  EXPECT_EQ(in.s.read_double(in.r, QEL_STR("d"), value), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(in.s.read_encoding(in.r, QEL_STR("e"), encoding), 0);
  EXPECT_EQ(encoding, QelEncoding::utf8);
  // Cleared so that the result of the previous read can't pass for this one.
  encoding = 0;
  EXPECT_EQ(in.s.read_encoding(in.r, QEL_STR("n"), encoding), 0);
  EXPECT_EQ(encoding, QelEncoding::utf8);
  // Every encoding's descriptive form names it again; a text that is no
  // number and no described name stays the reader's error.
  for (const uint32_t id : {QelEncoding::utf16, QelEncoding::us_ascii, QelEncoding::cp1252, 28591u, 20127u, 65535u}) {
    Doc described;
    ASSERT_EQ(described.s.write_encoding(described.r, QEL_STR("e"), id, 1), 0);
    Read back(described.text());
    uint32_t read = 0;
    EXPECT_EQ(back.s.read_encoding(back.r, QEL_STR("e"), read), 0) << described.text();
    EXPECT_EQ(read, id) << described.text();
  }
  // Each text breaks the descriptive form in its own way: a name without a description, an unknown
  // name, an empty name, a missing closing bracket, and a number in place of the name. The 7 put
  // in beforehand must survive each refusal.
  for (const char* refused : {"UTF-8", "nothing (x)", " (UTF-8)", " (x)", "UTF-8 (x", "12 (x)"}) {
    Read bad(std::string("<r e=\"") + refused + "\"/>");
    uint32_t read = 7;
    EXPECT_EQ(bad.s.read_encoding(bad.r, QEL_STR("e"), read), QEL_ERR_BAD_FORMAT) << refused;
    EXPECT_EQ(read, 7u) << refused;
  }
}

// An encoding number read from a file labels strings only when it names an
// encoding of this system: from 0x20000 up a string's encoding word is a
// descriptor's address, so such a number must never get through.
TEST(XmlMembers, AnEncodingNumberThatNamesNoEncodingIsTheReadersError) {
  // The table puts accepted and refused numbers side by side: 65568 is known and 65569 is not.
  // 131072 is 0x20000, the first value that would be taken for an address.
  struct Case {
    const char* text;
    bool known;
  } cases[] = {
      {"65535", true},  {"65001", true},   {"1252", true},    {"20127", true},  {"28591", true},
      {"65563", true},  {"42", true},      {"65567", true},   {"65568", true},  {"65560", true},
      {"6553500", false}, {"6553600", false}, {"131072", false}, {"65536", false}, {"65569", false},
      {"12345", false}, {"-1", false},     {"0", false},      {"2147483647", false},
  };
  for (const Case& c : cases) {
    Read in(std::string("<r e=\"") + c.text + "\"/>");
    // 777 is not in the table, so finding it afterwards shows that the reader left the output
    // untouched.
    uint32_t encoding = 777;
    const int32_t code = in.s.read_encoding(in.r, QEL_STR("e"), encoding);
    if (c.known) {
      EXPECT_EQ(code, 0) << c.text;
      EXPECT_EQ(std::to_string(encoding), c.text);
      continue;
    }
    EXPECT_EQ(code, QEL_ERR_BAD_FORMAT) << c.text;
    EXPECT_EQ(encoding, 777u) << c.text;
    // QelSavedError takes over the description that the failed read left on this thread, so it is
    // built before another serializer call can replace it.
    const std::string message = bytes(QelSavedError(QelError(code)).get_message());
    EXPECT_EQ(message, std::string("'") + c.text + "' is not a valid value for 'e'");
  }
  // The default of an absent member is taken as it is.
  Read in("<r/>");
  uint32_t encoding = 0;
  EXPECT_EQ(in.s.read_encoding(in.r, QEL_STR("e"), encoding, QelEncoding::utf8), 0);
  EXPECT_EQ(encoding, QelEncoding::utf8);
}

TEST(XmlMembers, DefaultsAbsentMembersAndFailures) {
  Doc out;
  // Both writes go to the same node: the first equals its default and leaves no trace, the second
  // is forced and appears.
  EXPECT_EQ(out.s.write_bool(out.r, QEL_STR("visible"), true, false, true), 0);
  EXPECT_EQ(out.text(), "<r/>");
  EXPECT_EQ(out.s.write_bool(out.r, QEL_STR("visible"), true, true, true), 0);
  EXPECT_EQ(out.text(), "<r visible=\"yes\" />");

  // One document with a differently malformed value per attribute. For example, 4294967296 is one
  // more than a uint32_t holds, "1.0" is not the hexadecimal form of a double, and the hyphens
  // make the GUID 36 characters long instead of 32. Only "+12" is acceptable.
  Read in("<r b=\"Yes\" u=\"-1\" big=\"4294967296\" i=\"+12\" sp=\"- 1\" d=\"1.0\" g=\"" +
          std::string("01234567-89AB-CDEF-0123-456789ABCDEF") + "\" e=\"purple\" c=\"#12\" z=\"\"/>");
  bool flag = false;
  EXPECT_EQ(in.s.read_bool(in.r, QEL_STR("b"), flag), QEL_ERR_BAD_FORMAT);
  uint32_t u = 9;
  EXPECT_EQ(in.s.read_uint(in.r, QEL_STR("u"), u), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(in.s.read_uint(in.r, QEL_STR("big"), u), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(u, 9u);
  int32_t i = 0;
  EXPECT_EQ(in.s.read_int(in.r, QEL_STR("i"), i), 0);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(in.s.read_int(in.r, QEL_STR("sp"), i), QEL_ERR_BAD_FORMAT);
  // An attribute that is present but empty is a format error for a number, not a missing member,
  // so a caller's default would not be the answer to it.
  EXPECT_EQ(in.s.read_int(in.r, QEL_STR("z"), i), QEL_ERR_BAD_FORMAT);
  // Still the 12 from the successful read: neither failure in between has changed it.
  EXPECT_EQ(i, 12);

  // Absent: the default with 0, or QEL_ERR_XML_NODE naming the attribute (kind 1).
  EXPECT_EQ(in.s.read_int(in.r, QEL_STR("missing"), i, 5), 0);
  EXPECT_EQ(i, 5);
  i = 3;
  EXPECT_EQ(in.s.read_int(in.r, QEL_STR("missing"), i), QEL_ERR_XML_NODE);
  EXPECT_EQ(i, 3);
  // The code alone does not say what was missing. The thread's description does, and it is fetched
  // anew after each failure because the next one replaces it.
  QelError::Description d = QelError::get_thread_description();
  EXPECT_EQ(d.secondary_code, XmlSerializer::kMissingAttribute);
  EXPECT_EQ(bytes(d.item), "missing");
  Node* none = nullptr;
  EXPECT_EQ(in.s.open_element(in.r, QEL_STR("child"), &none), QEL_ERR_XML_NODE);
  d = QelError::get_thread_description();
  EXPECT_EQ(d.secondary_code, XmlSerializer::kMissingElement);
  EXPECT_EQ(bytes(d.item), "child");
  int e = 1;
  EXPECT_EQ(in.s.read_enum(in.r, QEL_STR("missing"), e), QEL_ERR_XML_NODE);
  EXPECT_EQ(e, 1);

  double value = 0;
  EXPECT_EQ(in.s.read_double(in.r, QEL_STR("d"), value), QEL_ERR_BAD_FORMAT);
  QelGuid g;
  EXPECT_EQ(in.s.read_guid(in.r, QEL_STR("g"), g), QEL_ERR_BAD_FORMAT);

  // An enumeration name the parser rejects is thrown with its message.
  int32_t colour = 0;
  // An absent enumeration member is reported by a return code, but a name that colour_value
  // refuses is thrown. A try block is used because the code and the thread's message are checked
  // as well as the throw itself.
  try {
    (void)in.s.read_enum_by_name(in.r, QEL_STR("e"), colour, colour_value);
    ADD_FAILURE() << "no throw";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_BAD_FORMAT);
    EXPECT_EQ(bytes(QelError::get_thread_description().text), "'purple' is not a valid value for 'e'");
  }
  // Colours: an absent one is unset, a bad one throws the parser's error.
  QelColour c(1, 2, 3);
  EXPECT_EQ(in.s.read_colour(in.r, QEL_STR("missing"), c), 0);
  EXPECT_EQ(c, QelColour(0, 0, 0, 0));
  EXPECT_THROW((void)in.s.read_colour(in.r, QEL_STR("c"), c), QelError);
  Doc unset;
  // Even force does not write an unset colour. Nothing is lost, since an absent colour reads as
  // unset again.
  EXPECT_EQ(unset.s.write_colour(unset.r, QEL_STR("c"), QelColour(9, 9, 9, 0), true), 0);
  EXPECT_EQ(unset.text(), "<r/>");
}

TEST(XmlMembers, FixedTextForms) {
  Doc out;
  QelGuid zero;
  // The text is the eight bytes of the double in hexadecimal, lowest byte first. 1.0 has the bits
  // 3FF0000000000000, so it becomes 000000000000F03F.
  ASSERT_EQ(out.s.write_double(out.r, QEL_STR("d"), 1.0), 0);
  ASSERT_EQ(out.s.write_guid(out.r, QEL_STR("g"), zero), 0);
  ASSERT_EQ(out.s.write_int(out.r, QEL_STR("i"), -5), 0);
  ASSERT_EQ(out.s.write_uint64(out.r, QEL_STR("u"), 18446744073709551615ull), 0);
  EXPECT_EQ(out.text(), "<r d=\"000000000000F03F\" g=\"00000000000000000000000000000000\" i=\"-5\" "
                        "u=\"18446744073709551615\" />");
  double value = 0;
  Read in(out.text());
  ASSERT_EQ(in.s.read_double(in.r, QEL_STR("d"), value), 0);
  EXPECT_EQ(value, 1.0);
  // Two NaNs are equal as defaults.
  Doc nan;
  const double q = std::numeric_limits<double>::quiet_NaN();
  // The default is the NaN with its sign flipped, so neither == nor a comparison of the bits would
  // find the two equal. The writer has to test for NaN itself for the attribute to be left out.
  EXPECT_EQ(nan.s.write_double(nan.r, QEL_STR("d"), q, false, -q), 0);
  EXPECT_EQ(nan.s.write_date_time(nan.r, QEL_STR("t"), QelDateTime(), false, QelDateTime()), 0);
  EXPECT_EQ(nan.text(), "<r/>");
  // A GUID's digits are not checked, only its length.
  Read odd("<r g=\"0123456789ABCDEF0123456789ABCDEF\" />");
  QelGuid g;
  ASSERT_EQ(odd.s.read_guid(odd.r, QEL_STR("g"), g), 0);
  // The digit pairs fill the bytes in text order: "01" goes to the first and "EF" to the last. A
  // layout that swaps the first group, as the usual Windows form does, would put 67 here.
  EXPECT_EQ(g.bytes[0], 0x01);
  EXPECT_EQ(g.bytes[15], 0xEF);
}

// Two write_text calls on one node add up instead of replacing each other, and read_string with an
// empty name returns the joined text after a round trip.
TEST(XmlMembers, TextMembersConcatenate) {
  Doc out;
  ASSERT_EQ(out.s.write_text(out.r, QEL_STR("ab")), 0);
  ASSERT_EQ(out.s.write_text(out.r, utf8("c&d")), 0);
  Read in(out.text());
  QelDescStr text;
  ASSERT_EQ(in.s.read_string(in.r, QelDescStr(), text), 0);
  EXPECT_EQ(bytes(text), "abc&d");
  Node* empty = nullptr;
  ASSERT_EQ(in.s.create_child_element(in.r, QEL_STR("e"), &empty), 0);
  // Here text still holds "abc&d". An element without text has to clear it and report success.
  ASSERT_EQ(in.s.read_node_text(empty, text), 0);
  EXPECT_TRUE(text.is_empty());
}

TEST(XmlMembers, DoublesAndDatesMatchPythonStruct) {
  // The system's python starts faster than a version manager's shim.
  const std::string python3 = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  if (!xml_test::have_tool(python3)) GTEST_SKIP() << "python3 not installed";
  // Must stay in step with python[] below, since results are matched by index. The set covers both
  // zeros, a NaN, the smallest denormal and a value near the upper limit.
  const double values[] = {0.0, -0.0, 1.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::denorm_min(), 1e308};
  const char* python[] = {"0.0", "-0.0", "1.0", "float('nan')", "5e-324", "1e308"};
  // One run of python for all values, one line each.
  std::string script = "import struct\n";
  // '<d' packs a little-endian double, so python prints 16 upper-case digits in the order that
  // write_double uses.
  for (const char* v : python) script += std::string("print(struct.pack('<d', ") + v + ").hex().upper())\n";
  xml_test::ScratchFolder folder;
  const std::string lines = xml_test::run(python3 + " " + folder.write("pack.py", script));
  size_t at = 0;
  for (size_t k = 0; k < std::size(values); ++k) {
    const size_t end = lines.find('\n', at);
    ASSERT_NE(end, std::string::npos) << lines;
    // The newline is kept in the expected text, which is why the comparisons below add one to the
    // attribute's text.
    const std::string expected = lines.substr(at, end - at + 1);
    at = end + 1;
    Doc out;
    ASSERT_EQ(out.s.write_double(out.r, QEL_STR("d"), values[k], true), 0);
    ASSERT_EQ(out.s.write_date_time(out.r, QEL_STR("t"), QelDateTime(values[k]), false), 0);
    Read in(out.text());
    QelDescStr d, t;
    ASSERT_EQ(in.s.read_attribute(in.r, QEL_STR("d"), d), 0);
    ASSERT_EQ(in.s.read_attribute(in.r, QEL_STR("t"), t), 0);
    EXPECT_EQ(bytes(d) + "\n", expected) << python[k];
    EXPECT_EQ(bytes(t) + "\n", expected) << python[k];
    double back = 0;
    ASSERT_EQ(in.s.read_double(in.r, QEL_STR("d"), back), 0);
    // Compares the bytes because == would fail for NaN and would not tell -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(&back, &values[k], 8), 0) << python[k];
  }
}

TEST(XmlMembers, Base64ChunksDecodeWithBase64Tool) {
  if (!xml_test::have_tool("base64") || !xml_test::have_tool("cmp")) GTEST_SKIP() << "base64 or cmp missing";
  xml_test::ScratchFolder folder;
  // A fixed seed, so that each run encodes the same bytes and a failure can be repeated.
  std::mt19937 random(26);
  // Covers no data, a single byte, both sides of the 600-byte chunk border, and a megabyte that
  // needs 1748 chunks.
  for (size_t size : {size_t(0), size_t(1), size_t(599), size_t(600), size_t(601), size_t(1) << 20}) {
    SCOPED_TRACE(size);
    std::string source(size, '\0');
    for (char& c : source) c = static_cast<char>(random());
    QelByteStream stream;
    stream.write_at(0, source.data(), source.size());
    QelByteStreamIter from(&stream, 0);
    Doc out;
    ASSERT_EQ(out.s.write_base64(out.r, from), 0);
    // The writer moves the caller's iterator to the end of what it has encoded.
    EXPECT_EQ(from.position(), size);
    // One text child per chunk of 600 bytes, 800 characters for a full one.
    EXPECT_EQ(out.r->children.count(), (size + 599) / 600);
    if (size >= 600) {
      EXPECT_EQ(out.r->children.head()->value->node_text().byte_length(), 800u);
    }
    QelDescStr text;
    ASSERT_EQ(out.s.read_node_text(out.r, text), 0);
    const std::string encoded = folder.write("b64", bytes(text));
    const std::string original = folder.write("source", source);
    // The && lets cmp run only if decoding worked, so a result of 0 means that the tool accepted
    // the text and got the source back.
    EXPECT_EQ(std::system(("base64 -d " + encoded + " > " + folder.file("decoded") + " && cmp -s " + original + " " +
                           folder.file("decoded"))
                              .c_str()),
              0);
    // And back through the text of the document.
    Read in(out.text());
    QelByteStream decoded;
    QelByteStreamIter to(&decoded, 0);
    ASSERT_EQ(in.s.read_base64(in.r, to), 0);
    EXPECT_EQ(xml_test::stream_bytes(decoded), source);
  }
  // "@" is not in the base64 alphabet, so decoding has to fail.
  Read bad("<r>@@@@</r>");
  QelByteStream decoded;
  QelByteStreamIter to(&decoded, 0);
  EXPECT_EQ(bad.s.read_base64(bad.r, to), QEL_ERR_BAD_FORMAT);
}

TEST(XmlMembers, ErrorsAsCodeAndDescription) {
  Doc out;
  {
    QelError::Description description;
    description.text = utf8("cannot open <x>");
    description.secondary_code = 7;
    description.item = utf8("/tmp/a");
    QelError::set_thread_description(description);
  }
  // The order matters: the saved error takes the description set above, and only then is the
  // thread's one cleared, so that the status below is saved without any.
  const QelSavedError failure{QelError(QEL_ERR_BAD_FORMAT)};
  QelError::clear_thread_description();
  const QelSavedError status{QelError(3)};
  ASSERT_EQ(out.s.write_error(out.r, QEL_STR("failure"), failure), 0);
  ASSERT_EQ(out.s.write_error(out.r, QEL_STR("status"), status), 0);
  // With an empty name the error goes onto "r" itself, not into a child. That is why code="0"
  // stands on the outer element although it was written last.
  ASSERT_EQ(out.s.write_error(out.r, QelDescStr(), QelSavedError()), 0);
  // The secondary code is written as role and the item as hint. A saved error without a
  // description has just its code, as the status shows.
  EXPECT_EQ(out.text(),
            "<r code=\"0\" ><failure code=\"1090\" description=\"cannot open &lt;x&gt;\" role=\"7\" hint=\"/tmp/a\" />"
            "<status code=\"3\" /></r>");
  Read in(out.text());
  QelSavedError back;
  ASSERT_EQ(in.s.read_error(in.r, QEL_STR("failure"), back), 0);
  EXPECT_EQ(back.code(), QEL_ERR_BAD_FORMAT);
  ASSERT_NE(back.description(), nullptr);
  EXPECT_EQ(bytes(back.description()->text), "cannot open <x>");
  EXPECT_EQ(back.description()->secondary_code, 7);
  EXPECT_EQ(bytes(back.description()->item), "/tmp/a");
  ASSERT_EQ(in.s.read_error(in.r, QEL_STR("status"), back), 0);
  EXPECT_EQ(back.code(), 3);
  // An error without its description record is malformed.
  Read cut("<r><e code=\"1090\" description=\"x\" /></r>");
  EXPECT_EQ(cut.s.read_error(cut.r, QEL_STR("e"), back), QEL_ERR_BAD_FORMAT);
}

TEST(XmlMembers, WrittenDocumentsPassXmllint) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  xml_test::ScratchFolder folder;
  Doc out;
  // The root made by Doc's constructor is discarded here, so out.r has to be pointed at the new
  // root before anything is written through it.
  out.s.reset(true);
  ASSERT_EQ(out.s.create_child_element(nullptr, QEL_STR("settings"), &out.r), 0);
  QelGuid guid = QelGuid::create_new();
  ASSERT_EQ(out.s.write_string(out.r, QEL_STR("name"), utf8("<&>\"' é")), 0);
  ASSERT_EQ(out.s.write_guid(out.r, QEL_STR("id"), guid), 0);
  ASSERT_EQ(out.s.write_colour(out.r, QEL_STR("colour"), QelColour(10, 20, 30, 40)), 0);
  ASSERT_EQ(out.s.write_encoding(out.r, QEL_STR("encoding"), QelEncoding::utf16, 1), 0);
  ASSERT_EQ(out.s.write_date_time(out.r, QEL_STR("when"), QelDateTime::now(), true), 0);
  // XML does not allow "]]>" to stand as it is in element text, so the writer has to escape it for
  // xmllint to accept the document.
  ASSERT_EQ(out.s.write_text(out.r, utf8("text ]]> & <more>")), 0);
  const std::string path = folder.write("members.xml", out.text());
  // Starts at -1 so that the check fails if no exit status is stored.
  int status = -1;
  xml_test::run("xmllint --noout " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out.text();
}
