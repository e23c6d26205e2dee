// The image comparison options: the written form (judged by xmllint), the
// reading order and its codes, copy and comparisons, and the script view.
#include <string>

#include <gtest/gtest.h>

#include "documents/images/img_options.h"
#include "foundation/core/qel_error_codes.h"
#include "tests/options/options_test_xml.h"
#include "tests/vfs/vfs_test_interpreter.h"

namespace {

using options_test::loaded_object;
using options_test::replaced_once;
using options_test::saved_object;
using options_test::thrown_code;
using options_test::xpath;

// Every field off its default.
struct Changed : QxBvImageDiffOptions {
  // A field left at its default would test nothing, since a reader that skipped it would still end
  // up with an equal record. A field added to the options therefore needs a line here as well.
  Changed() {
    default_view = 4;
    display_difference_image = 2;
    limit_inside = wxSize(300, 200);
    limit_miniatures_inside = wxSize(30, 20);
    respect_aspect_ratio = false;
    use_for_reports = false;
    use_for_unattended_merge = true;
    reports_summary = false;
    reports_details = false;
    reports_show_miniatures = false;
    reports_show_images_aside_diff = true;
    exactness_threshold = 3;
    difference_threshold = 40;
    chanel_per_chanel = true;
    exact_colour = QelColour(1, 2, 3);
    // The one colour given an alpha of its own, so that reading back also has to restore that
    // fourth part.
    diff_colour = QelColour(4, 5, 6, 7);
    intermediate_colour = QelColour(8, 9, 10);
    blanking_colour = QelColour(11, 12, 13);
    compute_psnr = true;
    simple_diff_counters = false;
  }
};

// Listed in reading order, which AMissingKeyStopsTheReadingThere depends on: default_view comes
// first and reports_show_images_aside_diff last. The two names beginning with limit are elements,
// the others attributes.
const char* const kOwnKeys[] = {"default_view",      "display_difference_image", "limit_inside",
                                "limit_miniatures_inside", "respect_aspect_ratio", "use_for_reports",
                                "use_for_unattended_merge", "reports_summary", "reports_details",
                                "reports_show_miniatures", "reports_show_images_aside_diff"};

TEST(ImageOptions, NewRecordWritesTheDefaultsInOrderWithoutTheUnsetColour) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  QxBvImageDiffOptions defaults;
  const std::string text = saved_object(defaults, false);
  // The unset colour is checked with count(), because string() gives the same empty text for an
  // absent attribute as for an empty one. The name() rows fix the order of the two child elements.
  const struct {
    const char* path;
    const char* value;
  } expected[] = {
      {"string(/o/@default_view)", "2"},          {"string(/o/@display_difference_image)", "1"},
      {"string(/o/@exactness_threshold)", "0"},   {"string(/o/@difference_threshold)", "20"},
      {"string(/o/@exact_colour)", "#FFFFFF"},    {"string(/o/@diff_colour)", "#000000"},
      {"string(/o/@blanking_colour)", "#FFFFFF"}, {"string(/o/@chanel_per_chanel)", "no"},
      {"string(/o/@compute_psnr)", "no"},         {"string(/o/@simple_diff_counters)", "yes"},
      {"string(/o/@respect_aspect_ratio)", "yes"}, {"string(/o/@use_for_reports)", "yes"},
      {"string(/o/@use_for_unattended_merge)", "no"}, {"string(/o/@reports_show_images_aside_diff)", "no"},
      {"string(/o/limit_inside/@x)", "640"},      {"string(/o/limit_inside/@y)", "480"},
      {"string(/o/limit_miniatures_inside/@x)", "80"}, {"string(/o/limit_miniatures_inside/@y)", "60"},
      {"count(/o/@intermediate_colour)", "0"},    {"name(/o/*[1])", "limit_inside"},
      {"name(/o/*[2])", "limit_miniatures_inside"},
  };
  for (const auto& e : expected) EXPECT_EQ(xpath(text, e.path), e.value) << e.path << "\n" << text;
  // The attributes in writing order: the own keys, then the comparison part.
  EXPECT_LT(text.find("display_difference_image"), text.find("respect_aspect_ratio"));
  // Attributes have no order for XPath, so the writing order is checked by positions in the raw
  // text.
  EXPECT_LT(text.find("reports_show_images_aside_diff"), text.find("exactness_threshold"));
  // A set intermediate colour is written; an opaque one with six digits.
  QxBvImageDiffOptions with;
  with.intermediate_colour = QelColour(0x12, 0x34, 0x56);
  EXPECT_EQ(xpath(saved_object(with, false), "string(/o/@intermediate_colour)"), "#123456");
}

TEST(ImageOptions, EverythingReadsBackEqual) {
  Changed changed;
  // The written text may depend on the flag, but both forms have to read back to the same record.
  for (const bool force : {false, true}) {
    QxBvImageDiffOptions read;
    ASSERT_EQ(loaded_object(read, saved_object(changed, force)), QEL_OK);
    EXPECT_TRUE(read.is_equal(changed));
    // These two are compared directly, so the round trip does not rest on is_equal alone.
    EXPECT_EQ(read.limit_inside, wxSize(300, 200));
    EXPECT_EQ(read.diff_colour.alpha, 7);
  }
  // A colour of alpha 0 is unset: not written, so it reads as unset too.
  const std::string text = saved_object(changed, false);
  // The eight digits of #12345600 end in the alpha, here 00. The whole colour must become the
  // unset value; keeping 12 34 56 under a zero alpha would make it differ from a colour that was
  // left out.
  QxBvImageDiffOptions transparent;
  ASSERT_EQ(loaded_object(transparent, replaced_once(text, "\"#010203\"", "\"#12345600\"")), QEL_OK);
  EXPECT_EQ(transparent.exact_colour, QxImagesDiff::kUnsetColour);
  QxBvImageDiffOptions again;
  ASSERT_EQ(loaded_object(again, saved_object(transparent, false)), QEL_OK);
  EXPECT_TRUE(again.is_equal(transparent));
}

// Each own key removed stops the reading with the absent-member code; the
// fields after it keep their values, those before it are read.
TEST(ImageOptions, AMissingKeyStopsTheReadingThere) {
  Changed changed;
  const std::string good = saved_object(changed, false);
  for (size_t index = 0; index < std::size(kOwnKeys); ++index) {
    const std::string key = kOwnKeys[index];
    // rfind with position 0 matches at the start or not at all, so this is a test for the prefix.
    const bool element = key.rfind("limit", 0) == 0;
    // Renaming instead of deleting keeps the XML well formed. The space or equals sign after the
    // key makes the match end with the whole name, and the value stays in place under a name the
    // reader does not look for.
    const std::string text = replaced_once(good, element ? "<" + key + " " : key + "=", element ? "<other " : "other=");
    QxBvImageDiffOptions read;
    EXPECT_EQ(loaded_object(read, text), QEL_ERR_XML_NODE) << key << "\n" << text;
    // In the first round default_view is itself the missing key, so there is nothing read yet to
    // check.
    if (index > 0) {
      EXPECT_EQ(read.default_view, 4) << key;
    }
    // The text holds true for this key and false for simple_diff_counters, both the opposite of
    // the defaults. Finding the defaults here proves that the reading did not go on past the
    // missing key.
    EXPECT_EQ(read.reports_show_images_aside_diff, false) << key;
    EXPECT_EQ(read.simple_diff_counters, true) << key;
  }
  // Unlike a missing own key, an incomplete size or a missing comparison field gives the bad
  // format code. The searched values tell the sizes apart: 300 occurs in limit_inside, and a y of
  // 20 in limit_miniatures_inside.
  struct Case {
    const char* what;
    std::string text;
    int32_t code;
  } cases[] = {
      {"size without x", replaced_once(good, "x=\"300\"", "w=\"300\""), QEL_ERR_BAD_FORMAT},
      {"size without y", replaced_once(good, "y=\"20\"", "h=\"20\""), QEL_ERR_BAD_FORMAT},
      {"no simple_diff_counters", replaced_once(good, "simple_diff_counters=", "other="), QEL_ERR_BAD_FORMAT},
      {"no exactness_threshold", replaced_once(good, "exactness_threshold=", "other="), QEL_ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    QxBvImageDiffOptions read;
    EXPECT_EQ(loaded_object(read, c.text), c.code) << c.what << "\n" << c.text;
  }
  // Without the last flag: everything before it read.
  QxBvImageDiffOptions read;
  // Index 2 is the row without simple_diff_counters, so the order of the table matters here.
  ASSERT_EQ(loaded_object(read, cases[2].text), QEL_ERR_BAD_FORMAT);
  EXPECT_TRUE(read.compute_psnr);
  EXPECT_EQ(read.difference_threshold, 40);
  // The default, as the saved record had false.
  EXPECT_TRUE(read.simple_diff_counters);
  // A colour that is absent or does not parse reads as unset.
  QxBvImageDiffOptions colours;
  // A malformed colour is no error, in contrast to a missing key: the reading succeeds and the
  // other fields are still read.
  ASSERT_EQ(loaded_object(colours, replaced_once(good, "\"#010203\"", "\"#zz\"")), QEL_OK);
  EXPECT_EQ(colours.exact_colour, QxImagesDiff::kUnsetColour);
}

TEST(ImageOptions, CopyEqualityAndEquivalence) {
  Changed changed;
  QxBvImageDiffOptions copy;
  // Makes sure the records differ at first, so the equality further down is the work of assign.
  EXPECT_FALSE(copy.is_equal(changed));
  copy.assign(changed);
  EXPECT_TRUE(copy.is_equal(changed));
  EXPECT_FALSE(copy.comparison_differs(changed));

  QxBvImageDiffOptions a, b;
  // Without unattended use, only the flag counts.
  b.difference_threshold = 99;
  // The thresholds are 20 and 99, yet with unattended merging off in both records they count as
  // equivalent, while comparison_differs sees the change regardless of that flag.
  EXPECT_TRUE(a.is_equivalent(b, 1));
  EXPECT_TRUE(a.comparison_differs(b));
  // From here on both records allow unattended merging, and the other settings begin to count.
  a.use_for_unattended_merge = b.use_for_unattended_merge = true;
  EXPECT_FALSE(a.is_equivalent(b, 1));
  b.difference_threshold = a.difference_threshold;
  b.limit_miniatures_inside = wxSize(1, 1);
  // The size of the miniatures belongs to the equivalence but not to the comparison, so the two
  // answers part here the other way round.
  EXPECT_FALSE(a.is_equivalent(b, 1));
  EXPECT_FALSE(a.comparison_differs(b));
  b.limit_miniatures_inside = a.limit_miniatures_inside;
  b.reports_summary = false;  // no part of the equivalence
  EXPECT_TRUE(a.is_equivalent(b, 1));
  // The same two records as in the line before: with 0 in place of 1 as the second argument they
  // are not equivalent.
  EXPECT_FALSE(a.is_equivalent(b, 0));
  b.default_view = 4;
  // The default view counts as a difference in comparison although it is not one of the thresholds
  // or colours.
  EXPECT_TRUE(a.comparison_differs(b));

  // A foreign implementation of the same interface, whose bodies do nothing; it serves to show how
  // a wrong type is received.
  struct Other : QxCountedObject<IQxConfigurationObject> {
    int32_t save(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*, bool) override { return 0; }
    int32_t load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) override { return 0; }
    bool is_equal(const IQxConfigurationObject&) const override { return false; }
    void assign(const IQxConfigurationObject&) override {}
  } other;
  // Copying and equality answer a foreign type with an exception, whereas is_equivalent simply
  // says no.
  EXPECT_EQ(thrown_code([&] { copy.assign(other); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { (void)copy.is_equal(other); }), QEL_ERR_TYPE);
  EXPECT_FALSE(copy.is_equivalent(other, 1));
}

// The record as the global "o" of a script.
class ImageOptionsScripts : public ::testing::Test {
 protected:
  // The global works on record itself, so what a script assigns can be checked in the C++ fields
  // afterwards. A failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(vfs_test::define_record_global(interpreter, u"o", record.get_record(), record.get_member_table()));
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }
  // Declared before the interpreter and therefore destroyed after it, so the object behind the
  // global outlives the scripts.
  QxBvImageDiffOptions record;
  vfs_test::Interpreter interpreter;
};

TEST_F(ImageOptionsScripts, TheTwentyMembers) {
  // The dots are part of the member names, not nested objects, hence the brackets in the scripts
  // below. Each size appears as two members, x and y.
  EXPECT_EQ(run("var names = []; for (var k in o) names.push(k); names.join()"),
            "comparison.blanking_colour,comparison.chanel_per_chanel,comparison.compute_psnr,"
            "comparison.diff_colour,comparison.difference_threshold,comparison.exact_colour,"
            "comparison.exactness_threshold,comparison.intermediate_colour,comparison.respect_aspect_ratio,"
            "comparison.simple_diff_counters,display.style,reports.details,reports.display_difference_image,"
            "reports.limit_inside.x,reports.limit_inside.y,reports.limit_miniatures_inside.x,"
            "reports.limit_miniatures_inside.y,reports.show_images_aside_diff,reports.show_miniatures,"
            "reports.summary,use_for_reports,use_for_unattended_merge");
  // Codes read as names and numbers as they are: default_view 2 is "difference" and
  // display_difference_image 1 is "only-if-diff".
  EXPECT_EQ(run("[o['display.style'], o['reports.display_difference_image'], o['reports.limit_inside.x'],"
                " o['comparison.difference_threshold'], o['comparison.respect_aspect_ratio']].join()"),
            "difference,only-if-diff,640,20,true");
  // The closing 'done' is the value of the script, so the check shows that every assignment before
  // it ran without an exception.
  EXPECT_EQ(run("o['display.style'] = 'blank-similar'; o['reports.display_difference_image'] = 'never';"
                " o['comparison.exactness_threshold'] = 5; o['comparison.respect_aspect_ratio'] = false;"
                " o['reports.limit_miniatures_inside.y'] = 33; o.use_for_unattended_merge = true; 'done'"),
            "done");
  // The names are turned back into codes: "blank-similar" is stored as 4 and "never" as 2.
  EXPECT_EQ(record.default_view, 4);
  EXPECT_EQ(record.display_difference_image, 2);
  EXPECT_EQ(record.exactness_threshold, 5);
  EXPECT_FALSE(record.respect_aspect_ratio);
  // Setting y alone leaves x at its default of 80.
  EXPECT_EQ(record.limit_miniatures_inside, wxSize(80, 33));
  EXPECT_TRUE(record.use_for_unattended_merge);
  // Names outside the lists are refused and change nothing.
  EXPECT_NE(run("try { o['display.style'] = 'mask'; 'none' } catch (x) { x.message }").find("invalid value 'mask'"),
            std::string::npos);
  EXPECT_NE(run("try { o['reports.display_difference_image'] = 'sometimes'; 'none' } catch (x) { x.message }")
                .find("invalid value 'sometimes'"),
            std::string::npos);
  // Still the values from the accepted assignments, so a refused name does not reset the field
  // either.
  EXPECT_EQ(record.default_view, 4);
  EXPECT_EQ(record.display_difference_image, 2);
  // A style without a name reads back as the empty name.
  record.default_view = 3;
  // The code 3 can be set from C++ although no name leads to it. The brackets make the empty name
  // visible in the result.
  EXPECT_EQ(run("'[' + o['display.style'] + ']'"), "[]");
}

}  // namespace
