// The change-encoding dialog's rules without a window: the two modes'
// resources and labels, when "safe encodings only" starts checked and what
// it lets through, the controls for a record and the record read back.
#include <gtest/gtest.h>

#include <string>

#include "app/app_encoding_dialog.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"

namespace {

// Code page 28591 is ISO-8859-1, the name the last test expects in the failure message. It stands
// here for an encoding that is neither Unicode nor UTF-7, and the safe-only rule treats those two
// differently.
constexpr uint32_t kLatin1 = 28591;

// The converter is named outright, so the comparison with the literals does not depend on the
// locale the tests run in.
std::string utf8(const QelDescStr& text) { return text.to_wx_string().ToStdString(wxConvUTF8); }

// Sets only the two fields that the rules below turn on. Every other field keeps the default of
// SEncodingProperties.
SEncodingProperties record(uint32_t encoding, bool signature) {
  SEncodingProperties made;
  made.encoding = encoding;
  made.use_signature = signature;
  return made;
}

TEST(ChangeEncodingModel, EachModeNamesItsResourceTitleAndLabels) {
  const SEncodingProperties plain;
  const QxChangeEncodingModel input(true, true, 0, plain, plain);
  EXPECT_STREQ(input.resource_name(), "fnChangeEncoding");
  EXPECT_EQ(utf8(input.title()), "Text input options");
  EXPECT_TRUE(input.default_entry_label().is_empty());
  EXPECT_FALSE(input.offers_variants());
  EXPECT_TRUE(input.keep_coherent_label().is_empty());

  const QxChangeEncodingModel comparison(false, true, 1, plain, plain);
  EXPECT_STREQ(comparison.resource_name(), "fnDirectorySavingEncoding");
  EXPECT_EQ(utf8(comparison.title()), "Text output options");
  EXPECT_EQ(utf8(comparison.default_entry_label()), "Use default loading encoding");
  EXPECT_TRUE(comparison.offers_variants());
  EXPECT_TRUE(comparison.keep_coherent_label().is_empty());
  // The third constructor argument is the slot used for one side. Applying to all replaces it with
  // 5, and the input model of the round-trip test, built with slot 2, gets 5 as well.
  EXPECT_EQ(comparison.target_slot(false), 1);
  EXPECT_EQ(comparison.target_slot(true), 5);

  // The second argument is false here and true for the model above. That is what brings the keep
  // label out, so the label belongs to output mode with this flag off.
  const QxChangeEncodingModel single(false, false, 0, plain, plain);
  EXPECT_EQ(utf8(single.keep_coherent_label()), "If the source file had a detectable encoding, keep it");
}

// The box starts checked when the saving encoding is unspecified or equals the loading one. It
// also does for Unicode or UTF-7, but only while loading looks for signatures: UTF-8 over Latin-1
// with signatures ignored starts unchecked.
TEST(ChangeEncodingModel, SafeOnlyStartsCheckedForEncodingsThatLoseNothing) {
  struct Case {
    const char* name;
    uint32_t loading;
    bool loading_signature;
    uint32_t saving;
    bool checked;
  };
  const Case cases[] = {
      {"the default", kLatin1, false, QelEncoding::unspecified, true},
      {"the loading encoding", kLatin1, false, kLatin1, true},
      {"Unicode, signatures looked for", kLatin1, true, QelEncoding::utf16, true},
      {"UTF-7, signatures looked for", kLatin1, true, QelEncoding::utf7, true},
      {"Unicode, signatures ignored", kLatin1, false, QelEncoding::utf8, false},
      {"another code page", QelEncoding::utf8, true, QelEncoding::cp1252, false},
  };
  for (const Case& c : cases) {
    // The saving record has its signature flag on in every row, so the loading flag is the only
    // signature setting that varies.
    const QxChangeEncodingModel model(false, true, 0, record(c.loading, c.loading_signature), record(c.saving, true));
    EXPECT_EQ(model.initial_safe_only(), c.checked) << c.name;
  }
}

// Input mode and an unchecked box let everything through. With the box checked in output mode,
// loading must look for signatures; then Unicode passes with or without its own signature, UTF-7
// only with one, and a code page not at all, even when it is the loading encoding, as kLatin1 is
// here.
TEST(ChangeEncodingModel, SafeOnlyOffersUnicodeAndUtf7OnlyWithSignature) {
  struct Case {
    const char* name;
    bool input;
    bool loading_signature;
    bool safe_only;
    uint32_t code_page;
    bool with_signature;
    bool offered;
  };
  const Case cases[] = {
      {"UTF-8", false, true, true, QelEncoding::utf8, true, true},
      {"UTF-8 without signature", false, true, true, QelEncoding::utf8, false, true},
      {"UTF-16 swapped", false, true, true, QelEncoding::utf16_swapped, true, true},
      {"UTF-7", false, true, true, QelEncoding::utf7, true, true},
      {"UTF-7 without signature", false, true, true, QelEncoding::utf7, false, false},
      {"a code page", false, true, true, kLatin1, true, false},
      {"Unicode while signatures are ignored", false, false, true, QelEncoding::utf8, true, false},
      {"a code page, box unchecked", false, true, false, kLatin1, true, true},
      {"UTF-7 without signature, box unchecked", false, true, false, QelEncoding::utf7, false, true},
      {"input mode", true, true, true, kLatin1, true, true},
  };
  for (const Case& c : cases) {
    const QxChangeEncodingModel model(c.input, true, 0, record(kLatin1, c.loading_signature), SEncodingProperties());
    EXPECT_EQ(model.offers(c.code_page, c.with_signature, c.safe_only), c.offered) << c.name;
  }
}

TEST(ChangeEncodingModel, ControlsRoundTripTheEditedFieldsOfEachMode) {
  // Output: the entry's variant is the signature; apply to all counts only
  // where it is offered.
  SEncodingProperties saving = record(QelEncoding::utf16, false);
  saving.line_delimiter = QxLineDelimiterKind::kCrLf;
  saving.allow_approximations = true;
  saving.keep_coherent_signatures = false;
  const QxChangeEncodingModel output(false, false, 0, SEncodingProperties(), saving);
  SQxEncodingChoices shown = output.choices_of(output.shown());
  EXPECT_EQ(shown.encoding, QelEncoding::utf16);
  EXPECT_FALSE(shown.with_signature);
  EXPECT_EQ(shown.line_endings, QxLineDelimiterKind::kCrLf);
  EXPECT_TRUE(shown.allow_lost);
  EXPECT_FALSE(shown.keep_coherent);
  shown.encoding = QelEncoding::utf8;
  shown.with_signature = true;
  shown.keep_coherent = true;
  shown.apply_to_all = true;
  // The record starts as a copy of what was shown, and read() then writes the edited controls over
  // it.
  SEncodingProperties read(output.shown());
  // Starts true, so the false expected after read() proves that read() wrote it. The second
  // constructor argument is false for this model, and the apply_to_all choice set above is
  // therefore dropped.
  bool all = true;
  output.read(shown, read, all);
  EXPECT_EQ(read.encoding, QelEncoding::utf8);
  EXPECT_TRUE(read.use_signature);
  EXPECT_TRUE(read.keep_coherent_signatures);
  EXPECT_EQ(read.line_delimiter, QxLineDelimiterKind::kCrLf);
  EXPECT_FALSE(all);

  // Input: the entry is taken with its signature, the ignore box decides
  // the flag, the keep-signature flag is not the dialog's.
  SEncodingProperties loading = record(QelEncoding::utf8, false);
  loading.keep_coherent_signatures = false;
  const QxChangeEncodingModel input(true, true, 2, loading, SEncodingProperties());
  SQxEncodingChoices controls = input.choices_of(input.shown());
  // The record's flag is false, yet the entry counts as one with a signature. In input mode that
  // flag shows up in ignore_signatures instead, inverted.
  EXPECT_TRUE(controls.with_signature);
  EXPECT_TRUE(controls.ignore_signatures);
  controls.ignore_signatures = false;
  controls.with_signature = false;  // no such entry in input mode
  controls.keep_coherent = true;
  controls.apply_to_all = true;
  SEncodingProperties reopened(input.shown());
  // Here the second constructor argument is true, so apply_to_all is taken over and turns the
  // false left by the output half into true.
  input.read(controls, reopened, all);
  // Clearing the ignore box gives true, although with_signature was set to false just before.
  EXPECT_TRUE(reopened.use_signature);
  EXPECT_FALSE(reopened.keep_coherent_signatures);
  EXPECT_TRUE(all);
  // With all true the slot is 5, not the 2 given to the constructor.
  EXPECT_EQ(input.target_slot(all), 5);
}

TEST(ChangeEncodingModel, AFailedConversionNamesTheEncoding) {
  const QxChangeEncodingModel model(false, true, 0, record(QelEncoding::cp1252, true), SEncodingProperties());
  EXPECT_EQ(utf8(model.conversion_failure_text(kLatin1)), "cannot convert document to ISO-8859-1");
  // The default is the encoding the source was loaded with.
  EXPECT_EQ(utf8(model.conversion_failure_text(QelEncoding::unspecified)), "cannot convert document to CP1252");
  // Input mode tries nothing; without a document nothing is applied.
  const QxChangeEncodingModel input(true, true, 0, SEncodingProperties(), SEncodingProperties());
  // A null document is accepted here because input mode answers before a document is needed. The
  // static apply() reports a bad state for the same null.
  EXPECT_EQ(input.try_conversion(nullptr, SEncodingProperties()).code(), QEL_OK);
  EXPECT_EQ(QxChangeEncodingModel::apply(nullptr, true, 0, SEncodingProperties(), nullptr).code(), QEL_ERR_BAD_STATE);
}

}  // namespace
