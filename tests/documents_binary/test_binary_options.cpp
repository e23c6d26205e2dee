// The binary comparison options: the written form at defaults and forced
// (judged by xmllint, and read back after xmllint --format), the mandatory
// parts and their codes, and the equalities.
#include <string>

#include <gtest/gtest.h>

#include "documents/binary/doc_binary_file_type.h"
#include "documents/binary/doc_binary_options.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "script/host/qel_structured_object.h"
#include "tests/options/options_test_xml.h"
#include "tests/vfs/vfs_test_interpreter.h"

namespace {

using options_test::loaded_object;
using options_test::replaced_once;
using options_test::saved_object;
using options_test::thrown_code;
using options_test::xpath;

// The element renamed in both its tags.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
  text = replaced_once(text, "<" + from, "<" + to);
  // The three extra characters are the brackets and slash of the closing tag. A self-closed
  // element has no such tag, so the search fails and the text keeps just the first replacement.
  const size_t end = text.find("</" + from + ">");
  if (end != std::string::npos) text.replace(end, from.size() + 3, "</" + to + ">");
  return text;
}

QelDescStr s8(const std::string& text) {
  return QelDescStr(text.data(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

// Some values are chosen for what they exercise: the ampersand in the second role needs XML
// escaping, and -3 has to pass through a signed member. The malformed cases further down search
// the saved text for the 7, 3 and 1252 set here, so these numbers must change in both places. The
// separators keep their defaults.
void change(QxBvBinaryDiffOptions& o) {
  o.comparison.fields_to_ignore.push_back(s8("checksum"));
  o.comparison.fields_to_ignore.push_back(s8("time & date"));
  o.comparison.resync_after_change = false;
  o.comparison.max_resync_distance = 99;
  o.comparison.minimal_match = 7;
  o.display.columns_fit_algo = -3;
  o.display.bytes_per_line = 24;
  o.display.left_column_presentiation.base = 10;
  o.display.left_column_presentiation.with_sign = true;
  o.display.right_column_presentiation.text_encoding = 1252;
  o.display.right_column_presentiation.characters = 3;
  o.display.right_column_presentiation.unit = 4;
  o.display.right_column_presentiation.little_endian = false;
  o.display.show_right_column = false;
  o.display.show_offsets = false;
  o.display.offsets_base = 10;
}

// A record with every member off its default.
struct Changed : QxBvBinaryDiffOptions {
  // The base part already holds the defaults when this runs. Used as the target of a read, such a
  // record exposes a member the reader leaves alone, because the stale value then differs from the
  // expected default.
  Changed() { change(*this); }
};

// An unforced save drops show_offsets, offsets_base and an empty role list at their defaults, yet
// writes members such as base or max_resync_distance even then. The positional checks also pin
// display ahead of comparison.
TEST(BinaryOptions, DefaultsLeaveOutTheOffsetsAndAnEmptyListAndReadBackEqual) {
  QxBvBinaryDiffOptions defaults;
  const std::string text = saved_object(defaults, false);
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  EXPECT_EQ(xpath(text, "count(/o/display/@offsets_base)"), "0") << text;
  EXPECT_EQ(xpath(text, "count(/o/display/@show_offsets)"), "0");
  EXPECT_EQ(xpath(text, "count(/o/comparison/fields_to_ignore)"), "0");
  EXPECT_EQ(xpath(text, "name(/o/*[1])"), "display");
  EXPECT_EQ(xpath(text, "name(/o/*[2])"), "comparison");
  EXPECT_EQ(xpath(text, "string(/o/display/left_column_presentiation/@base)"), "16");
  EXPECT_EQ(xpath(text, "string(/o/display/right_column_presentiation/@text_encoding)"), "65535");
  EXPECT_EQ(xpath(text, "string(/o/comparison/@max_resync_distance)"), "16384");
  EXPECT_EQ(xpath(text, "string(/o/display/@columns_fit_algo)"), "2");
  // Forced: every member.
  const std::string forced = saved_object(defaults, true);
  EXPECT_EQ(xpath(forced, "string(/o/display/@offsets_base)"), "16") << forced;
  EXPECT_EQ(xpath(forced, "string(/o/display/@show_offsets)"), "yes");

  // The target starts with offsets_base 10, show_offsets false and two ignored roles, none of
  // which the text mentions. Equality with the defaults therefore proves that the reader resets
  // absent members and empties the list.
  Changed read;
  ASSERT_EQ(loaded_object(read, text), QEL_OK);
  EXPECT_TRUE(read.is_equal(defaults));
}

// What is written, formatted by xmllint, reads back into an equal record
// that writes the same text again, in both modes.
TEST(BinaryOptions, RoundTripThroughXmllintFormat) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  for (const bool force : {false, true}) {
    Changed changed;
    QxBvBinaryDiffOptions plain;
    // The cast gives both list entries the same pointer type; a braced list of mixed pointer types
    // would not compile here.
    for (QxBvBinaryDiffOptions* record : {&plain, static_cast<QxBvBinaryDiffOptions*>(&changed)}) {
      QxBvBinaryDiffOptions& original = *record;
      const std::string text = saved_object(original, force);
      xml_test::ScratchFolder folder;
      // The formatter puts line breaks and indentation between the elements, so the reader has to
      // cope with white space around them.
      const std::string formatted = xml_test::run("xmllint --format " + folder.write("o.xml", text));
      ASSERT_FALSE(formatted.empty());
      QxBvBinaryDiffOptions read;
      read.display.offsets_base = 2;  // absent when at the default: must come back as 16
      read.display.show_offsets = false;
      ASSERT_EQ(loaded_object(read, formatted), QEL_OK) << formatted;
      EXPECT_TRUE(read.is_equal(original)) << formatted;
      // The comparison is with the text before formatting, so none of the added white space may
      // have ended up in a value.
      EXPECT_EQ(saved_object(read, force), text);
    }
  }
  Changed changed;
  EXPECT_EQ(xpath(saved_object(changed, false),
                  "string(/o/comparison/fields_to_ignore/item[2])"),
            "time & date");
}

TEST(BinaryOptions, MissingOrMalformedMembersGiveTheirCodesAndKeepWhatWasRead) {
  Changed changed;
  const std::string good = saved_object(changed, false);
  // Each case damages one spot of the good text. A negative number for the unsigned minimal_match
  // is expected to give QEL_ERR_NO_MEMORY, while a missing part and a malformed signed number give
  // QEL_ERR_BAD_FORMAT.
  struct Case {
    const char* what;
    std::string text;
    int32_t code;
  } cases[] = {
      {"no comparison", renamed(good, "comparison", "other"), QEL_ERR_BAD_FORMAT},
      {"no display", renamed(good, "display", "other"), QEL_ERR_BAD_FORMAT},
      {"no minimal_match", replaced_once(good, "minimal_match=", "minimal_other="), QEL_ERR_BAD_FORMAT},
      {"bad unsigned", replaced_once(good, "minimal_match=\"7\"", "minimal_match=\"-7\""), QEL_ERR_NO_MEMORY},
      {"bad signed", replaced_once(good, "characters=\"3\"", "characters=\"x3\""), QEL_ERR_BAD_FORMAT},
      {"no right column", replaced_once(good, "<right_column_presentiation", "<right_other"), QEL_ERR_BAD_FORMAT},
      {"no text encoding", replaced_once(good, "text_encoding=\"1252\"", "x=\"1\""), QEL_ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    QxBvBinaryDiffOptions read;
    EXPECT_EQ(loaded_object(read, c.text), c.code) << c.what << "\n" << c.text;
  }
  // The display section is read before the comparison is found missing.
  QxBvBinaryDiffOptions read;
  // A failed read is not rolled back: bytes_per_line 24 and offsets_base 10 come from the display
  // section of the text, while the comparison part still has its defaults.
  ASSERT_EQ(loaded_object(read, cases[0].text), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(read.display.bytes_per_line, 24u);
  EXPECT_EQ(read.display.offsets_base, 10u);
  EXPECT_TRUE(read.display == changed.display);
  EXPECT_TRUE(read.comparison == QxBvBinaryDiffOptions().comparison);
  // Any number is kept as the text encoding.
  QxBvBinaryDiffOptions odd;
  ASSERT_EQ(loaded_object(odd, replaced_once(good, "text_encoding=\"1252\"", "text_encoding=\"-5\"")), QEL_OK);
  // The conversion wraps modulo 2 to the 32nd, so -5 is kept as 4294967291. Unlike minimal_match,
  // this unsigned member accepts a minus sign.
  EXPECT_EQ(odd.display.right_column_presentiation.text_encoding, static_cast<uint32_t>(-5));
  // ... also through a forced write, whose encoding stays a number.
  odd.display.left_column_presentiation.text_encoding = 626;
  QxBvBinaryDiffOptions again;
  ASSERT_EQ(loaded_object(again, saved_object(odd, true)), QEL_OK) << saved_object(odd, true);
  EXPECT_TRUE(again.is_equal(odd));
}

TEST(BinaryOptions, TheSeparatorIsNeverStoredAndSurvivesReading) {
  QxBvBinaryDiffOptions written;
  // The two records turn off opposite columns, the written one the left and the reading one the
  // right, so a load that touched either separator would show.
  written.display.left_column_presentiation.separator = false;
  const std::string text = saved_object(written, true);
  EXPECT_EQ(text.find("separator"), std::string::npos) << text;
  QxBvBinaryDiffOptions read;
  read.display.right_column_presentiation.separator = false;
  ASSERT_EQ(loaded_object(read, text), QEL_OK);
  EXPECT_TRUE(read.display.left_column_presentiation.separator);
  EXPECT_FALSE(read.display.right_column_presentiation.separator);
  // ... and it takes part in equality.
  EXPECT_FALSE(read.is_equal(written));
}

TEST(BinaryOptions, EqualityByModeAndClass) {
  const QxBvBinaryDiffOptions base;
  QxBvBinaryDiffOptions offsets;
  offsets.display.show_offsets = false;
  // Mode 1 ignores show_offsets, while mode 0 and is_equal count it.
  EXPECT_TRUE(offsets.is_equivalent(base, 1));
  EXPECT_FALSE(offsets.is_equivalent(base, 0));
  EXPECT_FALSE(offsets.is_equal(base));
  // Mode 2 answers false even for a record compared with itself.
  EXPECT_FALSE(base.is_equivalent(base, 2));

  QxBvBinaryDiffOptions ab, ba;
  ab.comparison.fields_to_ignore.push_back(s8("a"));
  ab.comparison.fields_to_ignore.push_back(s8("b"));
  ba.comparison.fields_to_ignore.push_back(s8("b"));
  ba.comparison.fields_to_ignore.push_back(s8("a"));
  // The role lists hold the same texts in a different order, which counts as a difference even in
  // the looser mode 1.
  EXPECT_FALSE(ab.is_equal(ba));
  EXPECT_FALSE(ab.is_equivalent(ba, 1));
  QxBvBinaryDiffOptions copy;
  copy.assign(ab);
  EXPECT_TRUE(copy.is_equal(ab));
  ab.comparison.fields_to_ignore.push_back(s8("c"));
  EXPECT_EQ(copy.comparison.fields_to_ignore.count(), 2u);  // a deep copy

  QxBvBinaryFileTypeOptions other;
  EXPECT_FALSE(base.is_equivalent(other, 0));
  EXPECT_EQ(thrown_code([&] { (void)base.is_equal(other); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { copy.assign(other); }), QEL_ERR_TYPE);
}

TEST(BinaryOptions, ClassNameSetEntryAndLineWidths) {
  EXPECT_EQ(QxBvBinaryDiffOptions().get_class_name().compare(QEL_STR(u"QxBvBinaryDiffOptions")), 0);
  // wxWidgets finds the class by its name in the runtime class table and returns null for an
  // unknown name. The caller owns the new object, hence the delete.
  wxObject* made = wxCreateDynamicObject(wxT("QxBvBinaryDiffOptions"));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<QxBvBinaryDiffOptions*>(made), nullptr);
  delete made;
  const SQxRegisteredDocumentType* entry = qx_register_binary_option_classes();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, qx_find_document_type(QEL_STR(u"binaries")));
  EXPECT_EQ(entry->options_class, wxCLASSINFO(QxBvBinaryDiffOptions));
  EXPECT_EQ(entry->file_type_options_class, wxCLASSINFO(QxBvBinaryFileTypeOptions));
  // An option set made after the registration holds the record under "binaries".
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  auto in_set = set->get_document_type_options(QEL_STR(u"binaries"), true);
  ASSERT_TRUE(in_set);
  EXPECT_NE(dynamic_cast<QxBvBinaryDiffOptions*>(in_set.get()), nullptr);

  // With 24 bytes per line set throughout, algorithm 0 returns that 24, 1 returns the fit itself,
  // and 2 gives 32 for a fit of 40, 1 for 1 and 0 for 0, as the largest power of two within the
  // fit would. The numbers 7 and -1 fall back to 16, even where just 3 bytes fit.
  struct Case {
    int32_t algo;
    uint32_t fit;
    uint32_t bytes;
  } cases[] = {{0, 40, 24}, {1, 40, 40}, {2, 40, 32}, {2, 1, 1}, {2, 0, 0}, {7, 40, 16}, {-1, 3, 16}};
  for (const Case& c : cases) {
    QxBvBinaryDiffOptions::SDisplayOptions d;
    d.columns_fit_algo = c.algo;
    d.bytes_per_line = 24;
    EXPECT_EQ(d.bytes_in_line(c.fit), c.bytes) << c.algo << " " << c.fit;
  }
}

}  // namespace

namespace {

// The record as the global "o" of a script.
class BinaryOptionsScripts : public ::testing::Test {
 protected:
  // The script object is built on the record's own storage, not on a copy, so changes made from
  // C++ after this point are seen by scripts and the other way round.
  void SetUp() override {
    QelVariant value;
    value.set_object(
        new QelInterpreter::StructuredObject(interpreter.stack(), record.get_record(), record.get_member_table()));
    int32_t code = 0;
    static_cast<QelInterpretObject*>(interpreter.instance().get_global_object())
        ->define_member(code, SQelMemberName::from_text(QEL_STR(u"o")), value, 0);
    ASSERT_EQ(code, 0);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }
  // Declared before the interpreter and so destroyed after it: the script object inside the
  // interpreter refers to this record.
  QxBvBinaryDiffOptions record;
  vfs_test::Interpreter interpreter;
};

}  // namespace

// The dot is part of a flat member name, which is why scripts use brackets around
// 'comparison.fields_to_ignore'. Just the seven names listed are enumerated; members such as
// bytes_per_line do not appear.
TEST_F(BinaryOptionsScripts, TwoSubObjectsAndTheRolesAsAnArrayOfTexts) {
  // for-in lists names in the order of their interned strings in memory,
  // which the tests run before decide: the names are compared sorted.
  EXPECT_EQ(run("var names = []; for (var k in o) names.push(k); names.sort().join()"),
            "comparison.fields_to_ignore,comparison.max_resync_distance,comparison.minimal_match,"
            "comparison.resync_after_change,display.offsets_base,display.show_offsets,display.show_right_column");
  record.comparison.fields_to_ignore.push_back(s8("checksum"));
  EXPECT_EQ(run("var f = o['comparison.fields_to_ignore']; [f.length, f[0], f instanceof Array].join()"),
            "1,checksum,true");
  // A copy: changing the array leaves the list alone; writing one replaces it.
  EXPECT_EQ(run("o['comparison.fields_to_ignore'].push('x'); o['comparison.fields_to_ignore'].length"), "1");
  // A number in the array is turned into text, so 7 is stored as the role "7".
  EXPECT_EQ(run("o['comparison.fields_to_ignore'] = ['time stamp', 7, 'crc']; 'done'"), "done");
  QxBvBinaryDiffOptions expected;
  for (const char* role : {"time stamp", "7", "crc"}) expected.comparison.fields_to_ignore.push_back(s8(role));
  EXPECT_TRUE(record.comparison == expected.comparison);
  // A value that is no list raises TypeError and keeps the list.
  EXPECT_NE(run("try { o['comparison.fields_to_ignore'] = 'crc'; 'none' } catch (x) { x.name }").find("TypeError"),
            std::string::npos);
  EXPECT_TRUE(record.comparison == expected.comparison);
  EXPECT_EQ(run("o['comparison.fields_to_ignore'] = []; o['comparison.fields_to_ignore'].length"), "0");
  EXPECT_TRUE(record.comparison.fields_to_ignore.is_empty());
}
