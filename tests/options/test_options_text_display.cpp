// The text display record and its markers: defaults, equality, the XML form
// (judged by xmllint), the forced save's derived colours (checked against
// tools/text_display_colours.py), the colour arithmetic and the script view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "options/text/options_text_display.h"
#include "options_test_xml.h"
#include "script/host/qel_structured_object.h"
#include "vfs/vfs_test_interpreter.h"

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::utf8;
using options_test::xpath;

namespace {

bool have_xmllint() { return xml_test::have_tool("xmllint"); }

std::string colour_text(const QelColour& colour) { return bytes(colour.to_string()); }

// The null parent makes the element the root of the text. A failed save is reported by EXPECT and
// does not end the calling test, which then goes on with whatever text was produced.
std::string saved(const STextDisplayOptions& options, bool force) {
  XmlSerializer out;
  EXPECT_EQ(options.save(out, QEL_STR(u"display_options"), nullptr, force), QEL_OK);
  return bytes(out.to_text());
}

// A complete element as the default record writes it, with the attributes
// given spliced in (replacing a member of that name) and the members named
// in `without` left out.
std::string element(const std::string& extra = "", const std::vector<std::string>& without = {},
                    const std::string& user_marker = "<user_marker shape=\"1\" bgcolor=\"#00FFFF\" fgcolor=\"#000000\" />") {
  // Members whose absence has a meaning carry values unlike the result of that absence: wrap_lines
  // is no where a missing one gives true, and the selection colours are set where missing ones
  // become unset. A reader that ignored them would be noticed.
  std::vector<std::pair<std::string, std::string>> attributes = {
      {"default_font", ""},           {"display_line_endings", "no"},      {"display_white_spaces", "no"},
      {"wrap_lines", "no"},           {"show_margin", "yes"},              {"show_line_numbers", "yes"},
      {"show_ancestor", "yes"},       {"unchanged_text_bgcolor", "#FFFFFF"}, {"unchanged_text_fgcolor", "#102030"},
      {"inserted_text_bgcolor", "#B6D5E8"}, {"deleted_text_bgcolor", "#FFCAFF"}, {"changed_text_bgcolor", "#C6FFC6"},
      {"ignored_change_text_bgcolor", "#010203"}, {"linking_line_color", "#000000"},
      {"selection_bgcolor", "#112233"}, {"selection_fgcolor", "#445566"}};
  std::string text = "<display_options";
  for (const auto& [name, value] : attributes) {
    // The search takes the leading space and the equals sign along, so a name that is merely the
    // tail of a longer one does not match. Text in extra must therefore start with a space. The
    // listed member is dropped because XML forbids the same attribute twice.
    bool skip = extra.find(" " + name + "=") != std::string::npos;
    for (const std::string& w : without) skip = skip || w == name;
    if (!skip) text += " " + name + "=\"" + value + "\"";
  }
  // A replaced member ends up last and not at its usual place, which is harmless as long as the
  // reader finds attributes by name.
  text += extra + ">";
  bool no_user = false, no_conflict = false;
  for (const std::string& w : without) {
    no_user = no_user || w == "user_marker";
    no_conflict = no_conflict || w == "conflict_marker";
  }
  if (!no_user) text += user_marker;
  if (!no_conflict) text += "<conflict_marker shape=\"4\" bgcolor=\"#E60000\" fgcolor=\"#000000\" />";
  return text + "</display_options>";
}

// The element is wrapped in a parent because load looks for a named child of the node it is given.
// The code is returned unchecked, as several tests expect a failure.
int32_t read(const std::string& text, STextDisplayOptions& options) {
  ParsedDocument document("<set>" + text + "</set>");
  return options.load(document.serializer(), QEL_STR(u"display_options"), document.top());
}

QelColour random_colour(std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  // The range starts at 1 because alpha 0 marks a colour as unset, and a forced save does not
  // write unset selection colours. The test below on a byte under 200 makes 200 of 256 colours,
  // about 78 percent, opaque.
  std::uniform_int_distribution<int> alpha(1, 255);
  // Mostly opaque, sometimes translucent: the alpha takes part in every blend.
  const int a = byte(random) < 200 ? 255 : alpha(random);
  return QelColour(byte(random), byte(random), byte(random), a);
}

}  // namespace

// --- Records --------------------------------------------------------------------------------------

TEST(TextDisplayOptions, EqualityTakesEveryMemberButTheBitmaps) {
  const STextDisplayOptions base;
  EXPECT_EQ(base, STextDisplayOptions());
  using Change = void (*)(STextDisplayOptions&);
  // Each entry changes one member to a value that is not its default. The new value has to differ,
  // or the comparison below fails: reserved_flag is set to false because it starts as true. The
  // marker entries touch a single channel, alpha included, to show that colours are compared in
  // full.
  const Change changes[] = {
      [](STextDisplayOptions& o) { o.default_font = QEL_STR(u"Mono 10"); },
      [](STextDisplayOptions& o) { o.display_line_endings = true; },
      [](STextDisplayOptions& o) { o.display_white_spaces = true; },
      [](STextDisplayOptions& o) { o.wrap_lines = false; },
      [](STextDisplayOptions& o) { o.show_margin = false; },
      [](STextDisplayOptions& o) { o.reserved_flag = false; },
      [](STextDisplayOptions& o) { o.user_marker.shape = 2; },
      [](STextDisplayOptions& o) { o.user_marker.background.alpha = 254; },
      [](STextDisplayOptions& o) { o.conflict_marker.foreground.red = 1; },
      [](STextDisplayOptions& o) { o.unchanged_text_background.blue = 0; },
      [](STextDisplayOptions& o) { o.unchanged_text_foreground.green = 1; },
      [](STextDisplayOptions& o) { o.inserted_text_background.red = 0; },
      [](STextDisplayOptions& o) { o.deleted_text_background.red = 0; },
      [](STextDisplayOptions& o) { o.changed_text_background.red = 0; },
      [](STextDisplayOptions& o) { o.ignored_change_text_background.red = 0; },
      [](STextDisplayOptions& o) { o.linking_line_colour.red = 9; },
      [](STextDisplayOptions& o) { o.show_line_numbers = false; },
      [](STextDisplayOptions& o) { o.show_ancestor = false; },
      [](STextDisplayOptions& o) { o.selection_background = QelColour(1, 2, 3); },
      [](STextDisplayOptions& o) { o.selection_foreground = QelColour(1, 2, 3); },
  };
  // A fresh record is made in each round, so the index in the message names the one change that
  // equality overlooked.
  for (size_t i = 0; i < std::size(changes); ++i) {
    STextDisplayOptions other;
    changes[i](other);
    EXPECT_NE(base, other) << "change " << i;
  }
  // The font compares exactly, case included.
  STextDisplayOptions lower, upper;
  lower.default_font = QEL_STR(u"mono 10");
  upper.default_font = QEL_STR(u"Mono 10");
  EXPECT_NE(lower, upper);
  // A drawn bitmap changes nothing.
  STextDisplayOptions drawn;
  // The pointer is a stand-alone address that is only compared and must not be dereferenced. The
  // empty deleter keeps the shared pointer from freeing an object on the stack.
  drawn.user_marker.bitmap = std::shared_ptr<const wxBitmap>(reinterpret_cast<const wxBitmap*>(&drawn), [](auto*) {});
  EXPECT_EQ(base, drawn);
}

TEST(TextMarker, AssigningAnEqualMarkerKeepsTheCachedBitmap) {
  // Two variables whose addresses serve as distinguishable bitmaps.
  int tag_a = 0, tag_b = 0;
  const auto fake = [](int* tag) {
    return std::shared_ptr<const wxBitmap>(reinterpret_cast<const wxBitmap*>(tag), [](auto*) {});
  };
  STextMarker target(3, QelColour(1, 2, 3), QelColour(4, 5, 6));
  target.bitmap = fake(&tag_a);
  STextMarker equal(3, QelColour(1, 2, 3), QelColour(4, 5, 6));
  equal.bitmap = fake(&tag_b);
  // The markers agree in shape and colours, so the assignment leaves the target as it was and the
  // bitmap drawn for it stays, here tag_a and not tag_b. Code that assigns whole option records
  // thus does not lose drawn markers.
  target = equal;
  EXPECT_EQ(target.bitmap.get(), reinterpret_cast<const wxBitmap*>(&tag_a));

  // One channel differs, 7 against 6, which is enough for the assignment to take over the values
  // and the other bitmap along with them. Keeping the old bitmap would leave a picture in the
  // wrong colour.
  STextMarker different(3, QelColour(1, 2, 3), QelColour(4, 5, 7));
  different.bitmap = fake(&tag_b);
  target = different;
  EXPECT_EQ(target, different);
  EXPECT_EQ(target.bitmap.get(), reinterpret_cast<const wxBitmap*>(&tag_b));

  // A record's assignment goes through its markers'.
  STextDisplayOptions kept;
  kept.user_marker.bitmap = fake(&tag_a);
  STextDisplayOptions source;
  source.wrap_lines = false;
  // Both records have default markers, which are equal, so the cached bitmap survives although
  // wrap_lines is copied.
  kept = source;
  EXPECT_FALSE(kept.wrap_lines);
  EXPECT_EQ(kept.user_marker.bitmap.get(), reinterpret_cast<const wxBitmap*>(&tag_a));

  EXPECT_STREQ(STextMarker::resource_name(0), "marker-circle");
  EXPECT_STREQ(STextMarker::resource_name(8), "marker-plus");
  // Not every shape number has a resource name. The result may be null, so callers must test it
  // before using it as text.
  EXPECT_EQ(STextMarker::resource_name(5), nullptr);
  EXPECT_EQ(STextMarker::resource_name(9), nullptr);
}

// --- Colour arithmetic --------------------------------------------------------------------------------

TEST(TextDisplayOptions, DefaultStrongAndStateColours) {
  // The strong colours expected here lie four times as far from white as the colour itself. For
  // the green of #B6D5E8, 213 is 42 below 255, and 255 - 4 * 42 = 87, or 0x57. Its red, 182, would
  // give 255 - 4 * 73 = -37 and becomes 0.
  const STextDisplayOptions o;
  // Channels that the extrapolation pushes below 0 are clamped.
  EXPECT_EQ(colour_text(o.strong_colour(o.inserted_text_background)), "#0057A3");
  EXPECT_EQ(colour_text(o.strong_colour(o.changed_text_background)), "#1BFF1B");
  EXPECT_EQ(colour_text(o.strong_colour(o.ignored_change_text_background)), "#CFDB5B");
  EXPECT_EQ(colour_text(o.strong_colour(o.deleted_text_background)), "#FF2BFF");
  // The state background lies between the colour and its strong form: for the red of the changed
  // text, 0x9A (154) is between 0xC6 (198) and 0x1B (27). Channels at 0xFF in both stay there.
  EXPECT_EQ(colour_text(o.state_background_colour(o.inserted_text_background)), "#8FB4D5");
  EXPECT_EQ(colour_text(o.state_background_colour(o.changed_text_background)), "#9AFF9A");
  EXPECT_EQ(colour_text(o.state_background_colour(o.ignored_change_text_background)), "#E9EEB6");
  EXPECT_EQ(colour_text(o.state_background_colour(o.deleted_text_background)), "#FFA1FF");
}

// --- XML --------------------------------------------------------------------------------------------

TEST(TextDisplayOptionsXml, DefaultUnforcedWriteLeavesOutTheDefaultedAndUnsetMembers) {
  // The exact comparison pins attribute order and spacing, even the space before the closing
  // bracket, and it runs without xmllint. Only the XPath checks further down depend on the tool.
  const std::string text = saved(STextDisplayOptions(), false);
  EXPECT_EQ(text,
            "<display_options default_font=\"\" display_line_endings=\"no\" display_white_spaces=\"no\" "
            "show_margin=\"yes\" show_line_numbers=\"yes\" show_ancestor=\"yes\" unchanged_text_bgcolor=\"#FFFFFF\" "
            "inserted_text_bgcolor=\"#B6D5E8\" deleted_text_bgcolor=\"#FFCAFF\" changed_text_bgcolor=\"#C6FFC6\" "
            "linking_line_color=\"#000000\" >"
            "<user_marker shape=\"1\" bgcolor=\"#00FFFF\" fgcolor=\"#000000\" />"
            "<conflict_marker shape=\"4\" bgcolor=\"#E60000\" fgcolor=\"#000000\" /></display_options>");
  if (!have_xmllint()) GTEST_SKIP() << "xmllint not installed";
  // Two reasons lead to an absent attribute: wrap_lines, the unchanged foreground and the ignored
  // background hold their defaults, while the two selection colours are unset.
  EXPECT_EQ(xpath(text, "count(/display_options/@wrap_lines | /display_options/@unchanged_text_fgcolor | "
                        "/display_options/@ignored_change_text_bgcolor | /display_options/@selection_bgcolor | "
                        "/display_options/@selection_fgcolor)"),
            "0");
  // Sixteen members can be attributes, and the five counted above are missing: 16 - 5 = 11.
  EXPECT_EQ(xpath(text, "count(/display_options/@*)"), "11");
  EXPECT_EQ(xpath(text, "name(/display_options/*[1])"), "user_marker");
  EXPECT_EQ(xpath(text, "name(/display_options/*[2])"), "conflict_marker");
}

TEST(TextDisplayOptionsXml, ForcedSaveWritesTheDerivedColoursFirst) {
  // Several values expected below are known from the colour arithmetic: aa_text_bgcolor is the
  // state background of the inserted text, aa_text_fgcolor its strong colour and au_text_bgcolor
  // the inserted background unchanged. A change to that arithmetic shows up in the saved text too.
  const std::string text = saved(STextDisplayOptions(), true);
  // The values the defaults give, as the legends and reports use them.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"aa_text_bgcolor", "#8FB4D5"},
           {"cc_text_bgcolor", "#9AFF9A"},
           {"ii_text_bgcolor", "#E9EEB6"},
           {"rr_text_bgcolor", "#FFA1FF"},
           {"ac_text_bgcolor", "#95DEB3"},
           {"cr_text_fgcolor", "#8D948D"},
           {"aa_text_fgcolor", "#0057A3"},
           {"au_text_bgcolor", "#B6D5E8"},
           {"uu_text_fgcolor", "#000000"}})
    EXPECT_NE(text.find(" " + name + "=\"" + value + "\""), std::string::npos) << name << " in " << text;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("<display_options aa_text_bgcolor=", 0), 0u) << text;
  if (!have_xmllint()) GTEST_SKIP() << "xmllint not installed";
  // 29 derived colours, then every member but the two unset selection colours.
  EXPECT_EQ(xpath(text, "count(/display_options/@*)"), std::to_string(29 + 14));
  // Positions 29 and 30 mark the border: the derived colours end there and the record's own
  // members begin.
  EXPECT_EQ(xpath(text, "name(/display_options/@*[29])"), "uu_text_fgcolor");
  EXPECT_EQ(xpath(text, "name(/display_options/@*[30])"), "default_font");
  EXPECT_EQ(xpath(text, "count(/display_options/@wrap_lines | /display_options/@unchanged_text_fgcolor | "
                        "/display_options/@ignored_change_text_bgcolor)"),
            "3");
  // Force writes members that equal their default, but an unset colour has no value to write and
  // stays out.
  EXPECT_EQ(xpath(text, "count(/display_options/@selection_bgcolor | /display_options/@selection_fgcolor)"), "0");
}

TEST(TextDisplayOptionsXml, DerivedColoursMatchTheIndependentComputation) {
  if (!xml_test::have_tool("python3")) GTEST_SKIP() << "python3 not installed";
  // The folder comes from a macro defined by the build, so the test does not depend on the working
  // directory.
  const std::string tool = std::string(BIVANE_TOOLS_DIR) + "/text_display_colours.py";
  xml_test::ScratchFolder folder;
  // The fixed seed gives the same sequence in every run, so a failure can be repeated.
  std::mt19937 random(39);
  // One run of the tool for every file: the default record, then random colours.
  std::string files;
  for (int round = 0; round < 16; ++round) {
    STextDisplayOptions options;
    // Round 0 keeps the default record. The other fifteen replace the unchanged pair and the four
    // change backgrounds.
    if (round > 0) {
      options.unchanged_text_background = random_colour(random);
      options.unchanged_text_foreground = random_colour(random);
      options.inserted_text_background = random_colour(random);
      options.changed_text_background = random_colour(random);
      options.ignored_change_text_background = random_colour(random);
      options.deleted_text_background = random_colour(random);
    }
    // The save is forced because the unforced form carries no derived colours to check. The
    // leading space separates the paths on the command line.
    files += " " + folder.write("display" + std::to_string(round) + ".xml", saved(options, true));
  }
  // Starts at -1, so a run that never fills in a status cannot pass for success.
  int status = -1;
  // The tool's error output is merged into the answer. Any complaint thus breaks the comparison
  // with "ok" and is printed with the failure.
  const std::string answer = xml_test::run("python3 " + tool + " --check" + files + " 2>&1", &status);
  EXPECT_EQ(status, 0) << answer;
  EXPECT_EQ(answer, "ok\n");
}

TEST(TextDisplayOptionsXml, RoundTripsUnforcedAndForced) {
  STextDisplayOptions options;
  // The ampersand, the angle brackets and the quote have to be escaped in an attribute, so the
  // font also tests the escaping in both directions.
  options.default_font = utf8("DejaVu Sans Mono 11 <&\">");
  options.display_line_endings = true;
  options.wrap_lines = false;
  options.show_ancestor = false;
  // The background tests an alpha between unset and opaque. The foreground is zero in all four
  // channels, the value a missing marker colour is read as, so it compares equal after the load.
  options.user_marker = STextMarker(7, QelColour(1, 2, 3, 0x7F), QelColour(0, 0, 0, 0));
  // Shape 12 lies above 8, the highest number tested for a resource name: the XML form keeps the
  // number without asking for a picture.
  options.conflict_marker = STextMarker(12, QelColour(9, 9, 9), QelColour(0xFE, 0xFE, 0xFE));
  options.unchanged_text_foreground = QelColour(0x20, 0x20, 0x20);
  options.ignored_change_text_background = QelColour(1, 1, 1);
  options.selection_background = QelColour(0x33, 0x66, 0x99);
  options.reserved_flag = false;  // never saved: the reader keeps the target's
  // The forced text holds the derived colours as extra attributes, which the load has to pass over
  // without an error or an effect on the record.
  for (const bool force : {false, true}) {
    STextDisplayOptions back;
    // Equality includes this flag and the file does not carry it, so the target must hold the same
    // value before the load.
    back.reserved_flag = false;
    EXPECT_EQ(read(saved(options, force), back), QEL_OK);
    EXPECT_EQ(back, options) << saved(options, force);
  }
}

TEST(TextDisplayOptionsXml, AbsentMembersTakeTheirDefaultsOrBecomeUnset) {
  STextDisplayOptions options;
  // The preset values are not those an absent member should give, so a reader that simply left
  // them alone would fail the checks below.
  options.wrap_lines = false;
  options.selection_background = QelColour(1, 2, 3);
  options.unchanged_text_background = QelColour(1, 2, 3);
  ASSERT_EQ(read(element("", {"wrap_lines", "unchanged_text_fgcolor", "ignored_change_text_bgcolor",
                              "selection_bgcolor", "unchanged_text_bgcolor", "linking_line_color"}),
                 options),
            QEL_OK);
  EXPECT_TRUE(options.wrap_lines);
  EXPECT_EQ(options.unchanged_text_foreground, QelColour(0, 0, 0));
  EXPECT_EQ(options.ignored_change_text_background, QelColour(0xF3, 0xF6, 0xD6));
  EXPECT_EQ(options.selection_background.alpha, 0);
  // A missing colour is not always the default of a new record: a new record has a white unchanged
  // background, but a file without the attribute leaves it unset. Only the unchanged foreground
  // and the ignored background fall back to a default colour.
  EXPECT_EQ(options.unchanged_text_background.alpha, 0);
  EXPECT_EQ(options.linking_line_colour.alpha, 0);
  // This attribute was not left out, so its value is read although its neighbour is missing.
  EXPECT_EQ(options.selection_foreground, QelColour(0x44, 0x55, 0x66));

  // A marker without its colours has them unset.
  ASSERT_EQ(read(element("", {}, "<user_marker shape=\"6\" />"), options), QEL_OK);
  EXPECT_EQ(options.user_marker, STextMarker(6, QelColour(0, 0, 0, 0), QelColour(0, 0, 0, 0)));
}

TEST(TextDisplayOptionsXml, MissingMandatoryMembersAreMalformed) {
  struct Case {
    std::string text;
    int32_t code;
  } cases[] = {
      {element("", {"show_margin"}), QEL_ERR_BAD_FORMAT},
      {element("", {"default_font"}), QEL_ERR_BAD_FORMAT},
      {element("", {"show_ancestor"}), QEL_ERR_BAD_FORMAT},
      {element("", {"user_marker"}), QEL_ERR_BAD_FORMAT},
      {element("", {"conflict_marker"}), QEL_ERR_BAD_FORMAT},
      {element("", {}, "<user_marker bgcolor=\"#00FFFF\" />"), QEL_ERR_BAD_FORMAT},
      {element(" show_margin=\"maybe\""), QEL_ERR_BAD_FORMAT},
      {element("", {}, "<user_marker shape=\"-1\" />"), QEL_ERR_BAD_FORMAT},
  };
  // The cases cover missing attributes, missing markers, a marker without its shape, an unreadable
  // flag and a negative shape, which is refused rather than wrapped to a large unsigned number.
  for (const Case& c : cases) {
    STextDisplayOptions options;
    // The description belongs to the thread and outlives a call, so it is cleared before each
    // read.
    QelError::clear_thread_description();
    EXPECT_EQ(read(c.text, options), c.code) << c.text;
  }
  // The absence is not described as a missing node.
  STextDisplayOptions options;
  // A missing marker is a missing child node, yet it is reported as a bad format. QEL_ERR_XML_NODE
  // is kept for the case where the whole element is absent, so an owner can treat just that one as
  // "no options stored".
  EXPECT_EQ(read(element("", {"user_marker"}), options), QEL_ERR_BAD_FORMAT);
  EXPECT_TRUE(options_test::description_cleared());
  // Members before the failure keep what they read.
  EXPECT_FALSE(options.wrap_lines);
  // No element at all: the owner decides.
  ParsedDocument document("<set />");
  EXPECT_EQ(options.load(document.serializer(), QEL_STR(u"display_options"), document.top()), QEL_ERR_XML_NODE);
}

TEST(TextDisplayOptionsXml, ColourForms) {
  // In the short forms each digit is doubled, so #f80a becomes FF, 88, 00, AA, and digits may be
  // in lower case. A name, a wrong number of digits and an empty text all give the unset colour.
  struct Case {
    const char* text;
    QelColour expected;
  } cases[] = {
      {"#1020307F", QelColour(0x10, 0x20, 0x30, 0x7F)},
      {"#0F0", QelColour(0, 0xFF, 0)},
      {"#f80a", QelColour(0xFF, 0x88, 0x00, 0xAA)},
      {"green", QelColour(0, 0, 0, 0)},
      {"#12345", QelColour(0, 0, 0, 0)},
      {"", QelColour(0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    STextDisplayOptions options;
    const std::string text = element(std::string(" inserted_text_bgcolor=\"") + c.text + "\"");
    // An unreadable colour differs from an unreadable flag, which fails the whole load: here the
    // member becomes unset and the result is still QEL_OK.
    EXPECT_EQ(read(text, options), QEL_OK) << c.text;
    EXPECT_EQ(options.inserted_text_background, c.expected) << c.text;
    // An unreadable colour is no failure: the members after it are read.
    EXPECT_EQ(options.deleted_text_background, QelColour(0xFF, 0xCA, 0xFF)) << c.text;
    EXPECT_TRUE(options_test::description_cleared()) << c.text;
  }
  // Eight digits keep the alpha when written back.
  STextDisplayOptions translucent;
  // An opaque colour is written with six digits, as the defaults show. With alpha 0x7F two more
  // are needed, or the colour would come back opaque.
  translucent.linking_line_colour = QelColour(1, 2, 3, 0x7F);
  EXPECT_NE(saved(translucent, false).find(" linking_line_color=\"#0102037F\""), std::string::npos);
}

// --- Script view ------------------------------------------------------------------------------------

namespace {

class TextDisplayScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    QelVariant value;
    // The script object works on the record through its address and not on a copy, so the tests
    // can check assignments in the C++ fields.
    value.set_object(new QelInterpreter::StructuredObject(interpreter.stack(), &record, &qx_text_display_options_type));
    int32_t code = 0;
    static_cast<QelInterpretObject*>(interpreter.instance().get_global_object())
        ->define_member(code, SQelMemberName::from_text(QEL_STR(u"display")), value, 0);
    // A fatal failure in SetUp keeps the test body from running, so no script meets an undefined
    // display.
    ASSERT_EQ(code, 0);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }
  // Declared before the interpreter and so destroyed after it: the script object refers to this
  // record for as long as the interpreter lives.
  STextDisplayOptions record;
  vfs_test::Interpreter interpreter;
};

}  // namespace

TEST_F(TextDisplayScripts, MembersInOrderWithTheirValues) {
  uint32_t first_unsorted = 0;
  EXPECT_TRUE(qx_text_display_options_type.rows_sorted(&first_unsorted)) << first_unsorted;
  EXPECT_TRUE(qx_text_marker_type.rows_sorted(&first_unsorted)) << first_unsorted;
  // The loop yields the names in the order of the type table, which is sorted. The two markers are
  // flattened into three dotted names each, giving 16 + 6 = 22. The reserved flag is not among
  // them.
  EXPECT_EQ(run("var names = []; for (var k in display) names.push(k); names.join()"),
            "changed_text_bgcolor,conflict_marker.background_color,conflict_marker.foreground_color,"
            "conflict_marker.shape,default_font,deleted_text_bgcolor,display_line_endings,display_white_spaces,"
            "ignored_change_text_bgcolor,inserted_text_bgcolor,linking_line_color,selection_bgcolor,"
            "selection_fgcolor,show_ancestor,show_line_numbers,show_margin,unchanged_text_bgcolor,"
            "unchanged_text_fgcolor,user_marker.background_color,user_marker.foreground_color,user_marker.shape,"
            "wrap_lines");
  // The strict comparisons check the script type as well as the value, which the joined text alone
  // would hide. An unset colour reads as eight zeros and not as null.
  EXPECT_EQ(run("[display.wrap_lines === true, display.display_line_endings === false, display.default_font === '',"
                " display.inserted_text_bgcolor, display['user_marker.shape'] === 1,"
                " display['conflict_marker.background_color'], display.selection_bgcolor].join()"),
            "true,true,true,#B6D5E8,true,#E60000,#00000000");
}

TEST_F(TextDisplayScripts, WritesParseColoursAndOnlySelectionColoursTakeNull) {
  // The two colours in this script use the short form and the eight-digit form, so scripts accept
  // the same notations as the XML. The closing 'done' gives the run a plain result to compare.
  EXPECT_EQ(run("display.inserted_text_bgcolor = '#0F0'; display.show_margin = false; display.default_font = 'Mono 9';"
                " display['user_marker.shape'] = 8; display['user_marker.foreground_color'] = '#12345678';"
                " display.selection_bgcolor = '#ABCDEF'; 'done'"),
            "done");
  EXPECT_EQ(record.inserted_text_background, QelColour(0, 0xFF, 0));
  EXPECT_FALSE(record.show_margin);
  EXPECT_EQ(bytes(record.default_font), "Mono 9");
  EXPECT_EQ(record.user_marker.shape, 8u);
  EXPECT_EQ(record.user_marker.foreground, QelColour(0x12, 0x34, 0x56, 0x78));
  EXPECT_EQ(record.selection_background, QelColour(0xAB, 0xCD, 0xEF));

  // The background held #ABCDEF from the script above, so the zeros can only come from the null.
  EXPECT_EQ(run("display.selection_bgcolor = null; display.selection_fgcolor = null; display.selection_bgcolor"),
            "#00000000");
  EXPECT_EQ(record.selection_background.alpha, 0);
  EXPECT_EQ(record.selection_foreground.alpha, 0);
  // Undefined unsets them as well, as it does every optional colour.
  EXPECT_EQ(run("display.selection_fgcolor = '#010203'; display.selection_fgcolor = undefined; 'done'"), "done");
  // The same script first set #010203, so alpha 0 is the work of undefined and not a leftover of
  // the null before.
  EXPECT_EQ(record.selection_foreground.alpha, 0);
  // Other colours refuse null and texts that are no colour, and keep their value.
  EXPECT_EQ(run("try { display.changed_text_bgcolor = null; 'none' } catch (x) { x.message }"),
            "bad color string null");
  // A script gets an exception for a colour name, whereas the XML reader quietly turns the same
  // text into an unset colour.
  EXPECT_EQ(run("try { display['conflict_marker.background_color'] = 'green'; 'none' } catch (x) { x.message }"),
            "bad color string green");
  // The refused assignments must not store anything first: both colours still have their defaults.
  EXPECT_EQ(record.changed_text_background, QelColour(0xC6, 0xFF, 0xC6));
  EXPECT_EQ(record.conflict_marker.background, QelColour(0xE6, 0, 0));
  // The unnamed flag is not there.
  EXPECT_EQ(run("display.reserved_flag = false; typeof display.reserved_flag"), "undefined");
  // The assignment neither reached the record nor created a property on the script object, since
  // typeof still gives undefined.
  EXPECT_TRUE(record.reserved_flag);
}
