// The main-window layout (its perspectives dictionary, defaults and kept
// texts), syntax-colouring styles and fonts, and sizes in XML; writers at
// their defaults judged by xmllint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/records/options_window_records.h"
#include "options_test_xml.h"

using options_test::bytes;
using options_test::utf8;
using options_test::xpath;

namespace {

std::string text_of(const XmlSerializer& serializer) { return bytes(serializer.to_text()); }

// Parses the text into the serializer; its first element comes back.
XmlSerializer::Node* parse(XmlSerializer& serializer, const std::string& text) {
  // A failure is recorded without leaving the helper, because ASSERT_EQ cannot be used in a
  // function that returns a value.
  EXPECT_EQ(serializer.load_text(utf8(text)), 0) << text;
  // Goes through the root's children and skips whatever is not an element. Tests that load with a
  // null parent ignore the returned node, since the search then starts at the root.
  for (XmlSerializer::Node* child : serializer.root()->children)
    if (child->kind() == XMLite::NodeKind::element) return child;
  ADD_FAILURE() << "no element in " << text;
  return nullptr;
}

bool have_xmllint() { return xml_test::have_tool("xmllint"); }

QelDescStrE<QelEncoding::utf8> key(const std::string& s) { return QelDescStrE<QelEncoding::utf8>(utf8(s)); }

std::string perspective_of(const SQxBivaneFrameLayout& layout, const std::string& doc_type) {
  const QelDescStr* found = layout.per_doc_type_perspectives.find_value(key(doc_type));
  return found ? bytes(*found) : "<none>";
}

std::string saved_layout(const SQxBivaneFrameLayout& layout, uint32_t mode) {
  XmlSerializer out;
  EXPECT_EQ(layout.save(out, nullptr, QEL_STR(u"layout"), mode), 0);
  return text_of(out);
}

}  // namespace

TEST(OptionsFrameLayout, WrittenAtConstructorValuesHoldsOnlyTheThreeKeptTexts) {
  const std::string text = saved_layout(SQxBivaneFrameLayout(), 0);
  // This check stands before the skip on purpose: GTEST_SKIP leaves the test, and the exact text
  // can be compared without xmllint.
  EXPECT_EQ(text, "<layout help_settings=\"\" launcher_columns=\"\" comments=\"\" />");
  if (!have_xmllint()) GTEST_SKIP() << "xmllint not installed";
  EXPECT_EQ(xpath(text, "count(/layout/@*)"), "3");
  EXPECT_EQ(xpath(text, "count(/layout/*)"), "0");
  EXPECT_EQ(xpath(text, "count(/layout/@help_settings)+count(/layout/@launcher_columns)+count(/layout/@comments)"),
            "3");
}

TEST(OptionsFrameLayout, RoundTripsEveryMemberWithTheDictionaryFirst) {
  SQxBivaneFrameLayout layout;
  layout.maximized = true;
  layout.frame_x = 10;
  // A negative coordinate is an ordinary value here, as a window may lie left of or above the main
  // screen.
  layout.frame_y = -20;
  layout.frame_height = 600;
  layout.frame_width = 900;
  layout.panels_perspective = utf8("layout2|name=history");
  layout.help_settings = utf8("h");
  layout.launcher_columns = utf8("c1;c2");
  // The characters <, & and the double quote must be escaped in an attribute, so this text shows
  // whether writer and reader agree on the escaping.
  layout.comments = utf8("<kept & \"quoted\">");
  layout.per_doc_type_perspectives.insert_if_absent(key("texts"), utf8("perspective of texts"));
  layout.per_doc_type_perspectives.insert_if_absent(key("folders"), QelDescStr());

  // Both modes must read back to the same layout. They differ only in whether members at their
  // defaults are written.
  for (const uint32_t mode : {0U, 1U}) {
    const std::string text = saved_layout(layout, mode);
    if (have_xmllint()) {
      EXPECT_EQ(xpath(text, "count(/layout/per_doc_type_perspectives/item)"), "2") << text;
      // An empty perspective keeps both attributes.
      EXPECT_EQ(xpath(text, "count(//item[@doc-type=\"folders\"]/@perspective)"), "1") << text;
      EXPECT_EQ(xpath(text, "string(/layout/@comments)"), "<kept & \"quoted\">") << text;
      EXPECT_EQ(xpath(text, "string(/layout/@frame_y)"), "-20") << text;
    }
    XmlSerializer in;
    // The layout is wrapped in another element so that the load has to look below the given
    // parent. The later tests pass a null parent instead and cover the search from the root.
    XmlSerializer::Node* top = parse(in, "<configuration>" + text + "</configuration>");
    SQxBivaneFrameLayout back;
    // An entry that the file does not have. Merging would leave three entries after the load;
    // replacing leaves the file's two.
    back.per_doc_type_perspectives.insert_if_absent(key("stale"), utf8("x"));
    ASSERT_EQ(back.load(in, top, QEL_STR(u"layout")), 0) << text;
    EXPECT_TRUE(back.maximized);
    EXPECT_EQ(back.frame_x, 10);
    EXPECT_EQ(back.frame_y, -20);
    EXPECT_EQ(back.frame_height, 600);
    EXPECT_EQ(back.frame_width, 900);
    EXPECT_EQ(bytes(back.panels_perspective), "layout2|name=history");
    EXPECT_EQ(bytes(back.help_settings), "h");
    EXPECT_EQ(bytes(back.launcher_columns), "c1;c2");
    EXPECT_EQ(bytes(back.comments), "<kept & \"quoted\">");
    // Replace mode: the stale key is gone.
    EXPECT_EQ(back.per_doc_type_perspectives.count(), 2U);
    EXPECT_EQ(perspective_of(back, "texts"), "perspective of texts");
    EXPECT_EQ(perspective_of(back, "folders"), "");
  }
  // Mode 1 writes the defaulted members too.
  const std::string forced = saved_layout(SQxBivaneFrameLayout(), 1);
  // The empty dictionary gives no element even when writing is forced. The values also show the
  // constructor's defaults: -1 for the position and 0 for the size.
  EXPECT_EQ(forced,
            "<layout maximized=\"no\" frame_x=\"-1\" frame_y=\"-1\" frame_height=\"0\" frame_width=\"0\" "
            "panels_perspective=\"\" help_settings=\"\" launcher_columns=\"\" comments=\"\" />");

  // A copy takes the whole dictionary.
  const SQxBivaneFrameLayout copy = layout;
  EXPECT_EQ(perspective_of(copy, "texts"), "perspective of texts");
  EXPECT_EQ(copy.per_doc_type_perspectives.count(), 2U);
}

TEST(OptionsFrameLayout, DefaultsAndKeptTextsWhenAttributesAreAbsent) {
  // The size window_size() must give and whether the layout counts as having a recorded one.
  struct Row {
    const char* element;
    int32_t width, height;  // the window's size
    bool recorded;
  };
  // A size counts as recorded only when both parts are usable. In the second row the width 800
  // comes with a height of 0, so the result is the full default 1000 by 700 and not 800 by 700.
  const std::vector<Row> rows = {
      {"<layout/>", 1000, 700, false},
      {"<layout frame_width=\"800\" frame_height=\"0\"/>", 1000, 700, false},
      {"<layout frame_width=\"800\" frame_height=\"500\" frame_x=\"3\"/>", 800, 500, true},
  };
  for (const Row& row : rows) {
    XmlSerializer in;
    parse(in, row.element);
    SQxBivaneFrameLayout layout;
    // The values below fall into two groups. The flag, the position and the panels' perspective
    // must go back to their defaults when their attributes are absent, while the help, columns and
    // comments texts must keep what is set here.
    layout.maximized = true;
    layout.frame_y = 77;
    layout.help_settings = utf8("help kept");
    layout.launcher_columns = utf8("columns kept");
    layout.comments = utf8("comments kept");
    layout.panels_perspective = utf8("not kept");
    ASSERT_EQ(layout.load(in, nullptr, QEL_STR(u"layout")), 0) << row.element;
    EXPECT_FALSE(layout.maximized) << row.element;
    EXPECT_EQ(layout.frame_y, -1) << row.element;
    EXPECT_TRUE(layout.panels_perspective.is_empty()) << row.element;
    EXPECT_EQ(bytes(layout.help_settings), "help kept");
    EXPECT_EQ(bytes(layout.launcher_columns), "columns kept");
    EXPECT_EQ(bytes(layout.comments), "comments kept");
    EXPECT_EQ(layout.has_recorded_size(), row.recorded) << row.element;
    EXPECT_EQ(layout.window_size(), wxSize(row.width, row.height)) << row.element;
    EXPECT_EQ(layout.per_doc_type_perspectives.count(), 0U);
  }
  XmlSerializer empty;
  SQxBivaneFrameLayout layout;
  // A layout that is not there gives the node code, which differs from the format code for one
  // that is there but malformed. Callers can tell the two apart.
  EXPECT_EQ(layout.load(empty, nullptr, QEL_STR(u"layout")), QEL_ERR_XML_NODE);
}

TEST(OptionsFrameLayout, FailuresKeepWhatWasRead) {
  {
    // A repeated doc-type: 1003 with its text, the entries before it kept.
    XmlSerializer in;
    // The third item repeats "texts". Loading stops there, so "texts" keeps its first value "a",
    // "images" is in and "folders" is never reached, which makes the count 2.
    parse(in,
          "<layout frame_x=\"5\"><per_doc_type_perspectives><item doc-type=\"texts\" perspective=\"a\"/>"
          "<item doc-type=\"images\" perspective=\"b\"/><item doc-type=\"texts\" perspective=\"c\"/>"
          "<item doc-type=\"folders\" perspective=\"d\"/></per_doc_type_perspectives></layout>");
    SQxBivaneFrameLayout layout;
    EXPECT_EQ(layout.load(in, nullptr, QEL_STR(u"layout")), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(bytes(QelError::get_thread_description().text), "duplicated key while loading dictionary from xml");
    EXPECT_EQ(layout.per_doc_type_perspectives.count(), 2U);
    EXPECT_EQ(perspective_of(layout, "texts"), "a");
    EXPECT_EQ(perspective_of(layout, "images"), "b");
    // The attributes come after the dictionary: not read.
    EXPECT_EQ(layout.frame_x, -1);
  }
  struct Row {
    const char* element;
    int32_t code;
  };
  // The flag's written words are "yes" and "no", so "true" is refused like a width that is no
  // number.
  const std::vector<Row> rows = {
      // An item without key or value makes the layout malformed, not absent.
      {"<layout><per_doc_type_perspectives><item perspective=\"a\"/></per_doc_type_perspectives></layout>",
       QEL_ERR_BAD_FORMAT},
      {"<layout><per_doc_type_perspectives><item doc-type=\"texts\"/></per_doc_type_perspectives></layout>",
       QEL_ERR_BAD_FORMAT},
      {"<layout maximized=\"true\"/>", QEL_ERR_BAD_FORMAT},
      {"<layout frame_width=\"wide\"/>", QEL_ERR_BAD_FORMAT},
  };
  for (const Row& row : rows) {
    XmlSerializer in;
    parse(in, row.element);
    SQxBivaneFrameLayout layout;
    EXPECT_EQ(layout.load(in, nullptr, QEL_STR(u"layout")), row.code) << row.element;
  }
}

TEST(OptionsSyntaxStyle, FontDefaultsApplyOnlyWhenTheElementExists) {
  SQxSyntaxColouringStyle style;
  // Zero alpha marks a colour as unset. The writer relies on this to leave such a colour out.
  EXPECT_EQ(style.font.text_colour.alpha, 0);
  EXPECT_EQ(style.font.background_colour.alpha, 0);

  XmlSerializer in;
  XmlSerializer::Node* top = parse(in,
                                   "<lexer><style index=\"3\"/><style index=\"4\" label=\"Comment\"><font/></style>"
                                   "<style index=\"5\"><font color=\"#102030\" bgcolor=\"#0000FF80\" bold=\"yes\"/>"
                                   "</style><style label=\"no index\"/></lexer>");
  // The parsed text has no blanks between its elements, so the children are exactly the four
  // styles. The count is asserted because the indexes 0 to 3 are used below.
  std::vector<XmlSerializer::Node*> styles;
  for (XMLite::_tagXMLNode* child : top->children) styles.push_back(child);
  ASSERT_EQ(styles.size(), 4U);

  // Without "font": the font the style had; without "label": empty.
  SQxSyntaxColouringStyle kept;
  // The label and the font start with values so that the different treatment of their absence
  // shows: the label is emptied, the font stays as it was.
  kept.label = utf8("old");
  kept.font.bold = true;
  const SQxSyntaxColouringFont before = kept.font;
  // The style node is passed with an empty name, so it is read itself and not searched for a
  // child.
  ASSERT_EQ(read_syntax_style(in, styles[0], QelDescStr(), kept), 0);
  EXPECT_EQ(kept.index, 3);
  EXPECT_TRUE(kept.label.is_empty());
  EXPECT_EQ(kept.font, before);

  // An empty "font": black on white, set, neither bold nor italic.
  SQxSyntaxColouringStyle comment;
  // Starts as italic so that the reset by the empty font element can be seen.
  comment.font.italic = true;
  ASSERT_EQ(read_syntax_style(in, styles[1], QelDescStr(), comment), 0);
  EXPECT_EQ(bytes(comment.label), "Comment");
  EXPECT_EQ(comment.font.text_colour, QelColour(0, 0, 0, 255));
  EXPECT_EQ(comment.font.background_colour, QelColour(255, 255, 255, 255));
  EXPECT_FALSE(comment.font.italic);

  SQxSyntaxColouringStyle coloured;
  ASSERT_EQ(read_syntax_style(in, styles[2], QelDescStr(), coloured), 0);
  EXPECT_EQ(coloured.font.text_colour, QelColour(0x10, 0x20, 0x30));
  // Eight digits carry the alpha in the last pair: #0000FF80 is full blue with alpha 0x80.
  EXPECT_EQ(coloured.font.background_colour, QelColour(0, 0, 0xFF, 0x80));
  EXPECT_TRUE(coloured.font.bold);

  // "index" is mandatory: 1090 with the description cleared.
  SQxSyntaxColouringStyle no_index;
  no_index.index = 9;
  EXPECT_EQ(read_syntax_style(in, styles[3], QelDescStr(), no_index), QEL_ERR_BAD_FORMAT);
  // The mandatory index failed before anything was stored, so the old 9 remains.
  EXPECT_EQ(no_index.index, 9);
  EXPECT_TRUE(QelError::get_thread_description().item.is_empty());

  // A colour that is no colour is a failure code, not an exception.
  XmlSerializer bad;
  XmlSerializer::Node* bad_style = parse(bad, "<style index=\"1\"><font color=\"red\"/></style>");
  SQxSyntaxColouringStyle failed;
  EXPECT_EQ(read_syntax_style(bad, bad_style, QelDescStr(), failed), QEL_ERR_BAD_FORMAT);
}

TEST(OptionsSyntaxStyle, WriterSkipsDefaultsAndNeverWritesAnUnsetColour) {
  struct Row {
    SQxSyntaxColouringFont font;
    uint32_t mode;
    const char* expected;
  };
  // This font has both colours set to the default values, unlike a fresh one whose colours are
  // unset. In mode 0 both give an empty font element; in mode 1 only this one writes its colours.
  SQxSyntaxColouringFont defaults;
  defaults.text_colour = SQxSyntaxColouringFont::default_text_colour();
  defaults.background_colour = SQxSyntaxColouringFont::default_background_colour();
  SQxSyntaxColouringFont styled;
  // Each component takes two upper-case digits, padded with zero: 0xAB, 0 and 0x0C become #AB000C.
  // The background stays unset and is therefore not written.
  styled.text_colour = QelColour(0xAB, 0, 0x0C);
  styled.italic = true;
  const std::vector<Row> rows = {
      {SQxSyntaxColouringFont(), 0, "<style index=\"2\" ><font/></style>"},
      // Forced: an unset colour still stays out.
      {SQxSyntaxColouringFont(), 1, "<style index=\"2\" label=\"\" ><font bold=\"no\" italic=\"no\" /></style>"},
      {defaults, 0, "<style index=\"2\" ><font/></style>"},
      {defaults, 1,
       "<style index=\"2\" label=\"\" ><font color=\"#000000\" bgcolor=\"#FFFFFF\" bold=\"no\" italic=\"no\" />"
       "</style>"},
      {styled, 0, "<style index=\"2\" ><font color=\"#AB000C\" italic=\"yes\" /></style>"},
  };
  for (const Row& row : rows) {
    SQxSyntaxColouringStyle style;
    style.index = 2;
    style.font = row.font;
    XmlSerializer out;
    ASSERT_EQ(write_syntax_style(out, nullptr, QEL_STR(u"style"), style, row.mode), 0);
    EXPECT_EQ(text_of(out), row.expected);
  }
}

TEST(OptionsSyntaxStyle, FontEqualityAndAssignReportChange) {
  SQxSyntaxColouringFont a;
  SQxSyntaxColouringFont b;
  EXPECT_EQ(a, b);
  b.background_colour = QelColour(1, 2, 3);
  EXPECT_NE(a, b);
  // The result tells whether the target changed. The first call copies a different background and
  // gives true; the second finds nothing left to change and gives false.
  EXPECT_TRUE(a.assign(b));
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.assign(b));
  b.italic = true;
  EXPECT_NE(a, b);
}

TEST(OptionsSize, BothMembersMandatoryAndAlwaysWritten) {
  XmlSerializer out;
  // Mode 0 normally skips defaults, yet the zero x is written: the reader requires both members,
  // so leaving one out would make the element unreadable.
  ASSERT_EQ(write_size(out, nullptr, QEL_STR(u"limit_inside"), wxSize(0, -4), 0), 0);
  EXPECT_EQ(text_of(out), "<limit_inside x=\"0\" y=\"-4\" />");
  struct Row {
    const char* element;
    int32_t code;
    wxSize size;
  };
  // The reader takes x before y and stores it at once. With y absent the size ends as 640 by 7,
  // but with x absent reading stops and the valid 480 is not stored.
  const std::vector<Row> rows = {
      {"<s x=\"640\" y=\"480\"/>", 0, wxSize(640, 480)},
      {"<s x=\"640\"/>", QEL_ERR_BAD_FORMAT, wxSize(640, 7)},  // x kept as read
      {"<s y=\"480\"/>", QEL_ERR_BAD_FORMAT, wxSize(7, 7)},
      {"<s x=\"a\" y=\"1\"/>", QEL_ERR_BAD_FORMAT, wxSize(7, 7)},
  };
  for (const Row& row : rows) {
    XmlSerializer in;
    parse(in, row.element);
    // A marker in both members, shown again in the table wherever a member must stay untouched.
    wxSize size(7, 7);
    EXPECT_EQ(read_size(in, nullptr, QEL_STR(u"s"), size), row.code) << row.element;
    EXPECT_EQ(size, row.size) << row.element;
  }
  XmlSerializer in;
  wxSize size;
  EXPECT_EQ(read_size(in, nullptr, QEL_STR(u"s"), size), QEL_ERR_XML_NODE);
}
