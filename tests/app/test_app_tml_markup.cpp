// TML markup without a display: every error of the walk with its code and
// text, the items the walk hands to its actions, plain text and escapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_tml_markup.h"
#include "foundation/core/qel_error.h"

namespace {

// Checks a tag parser from the outside by three routes: reducing markup to plain text, walking it
// with callbacks, and reading a tag's attributes as colours or numbers. Errors arrive as a thrown
// QelError, which small helpers turn into a code or text that can be compared. Recorder flattens
// the callbacks into strings, so one vector comparison checks both content and order. The tests
// share no state, and the last one feeds in generated strings.
struct Failure {
  int32_t code = 0;
  std::string text;
};

// Markup that parses gives code 0 and an empty text. No row of the error table expects that, so an
// error that fails to appear is caught too.
Failure failure_of(const std::string& markup) {
  try {
    (void)qx_tml_plain_text(wxString::FromUTF8(markup));
  } catch (const QelError& error) {
    const QelSavedError saved(error);
    return {saved.code(), saved.get_message().to_wx_string().utf8_string()};
  }
  return {};
}

// The walk's items as text: "run:x", "open:b(f=#F00)", "close:b", "pop".
class Recorder final : public IQxTmlActions {
 public:
  void run(const wxString& text) override { items.push_back("run:" + text.utf8_string()); }
  void open(const SQxTmlTag& tag) override {
    std::string item = "open:" + wxString(tag.letter).utf8_string() + "(";
    // Only the first count entries are read. The comma goes before each attribute except the
    // first, so no attributes give "open:b()".
    for (int i = 0; i < tag.count; ++i)
      item += (i ? "," : "") + std::string(1, tag.attributes[i].letter) + "=" + tag.attributes[i].value.utf8_string();
    items.push_back(item + ")");
  }
  void close(wchar_t letter) override { items.push_back("close:" + wxString(letter).utf8_string()); }
  // Carries no letter: only its place right after a "close:" item ties it to a tag.
  void pop() override { items.push_back("pop"); }
  std::vector<std::string> items;
};

}  // namespace

TEST(TmlMarkup, EveryMalformedMarkupFailsWithItsCodeAndText) {
  struct Case {
    const char* markup;
    int32_t code;
    const char* text;
  };
  // The quoted part depends on the error. An invalid escape is quoted from one character before
  // the "&", if there is one: "xy&a" gives "y&a". An unexpected end quotes the whole markup.
  const Case cases[] = {
      {"a</b x>c", 1023, "invalid closing tag near </b x>c"},
      {"<b/x", 1023, "invalid end of tag near b/x"},
      {"<s f=#F00 g>x", 1023, "invalid attribute near g>x"},
      // An unquoted value before ">" swallows it and the text up to the blank.
      {"<s f=#F00>red text</s>", 1023, "invalid attribute near text</s>"},
      {"<s f='#F00>x", 1023, "unexpected end of string while parsing attribute value in <s f='#F00>x"},
      // Ending anywhere inside a tag: the same, never reading past the end.
      {"ab<", 1023, "unexpected end of string while parsing attribute value in ab<"},
      {"<b", 1023, "unexpected end of string while parsing attribute value in <b"},
      {"<s f=#F00", 1023, "unexpected end of string while parsing attribute value in <s f=#F00"},
      {"</b", 1023, "unexpected end of string while parsing attribute value in </b"},
      {"<b /", 1023, "unexpected end of string while parsing attribute value in <b /"},
      {"x&b;y", 1023, "invalid escape: x&b;y"},
      {"xy&a", 1023, "invalid escape: y&a"},
      {"&", 1023, "invalid escape: &"},
      {"<x a=1 b=2 c=3>t</x>", 1005, "too many attributes"},
      {"a</b>", 1003, "closing unopened tag b"},
      {"<b><i>x</b></i>", 1003, "closing tag b, whereas i was opened"},
  };
  for (const Case& c : cases) {
    const Failure f = failure_of(c.markup);
    EXPECT_EQ(f.code, c.code) << c.markup;
    EXPECT_EQ(f.text, c.text) << c.markup;
  }
}

TEST(TmlMarkup, WalkHandsRunsTagsAndAttributesInOrder) {
  Recorder recorder;
  qx_tml_walk(wxString::FromUTF8("a<b>&l;b&g;</b><S B='#f00' P=\"#0f0\"/>< >z"), recorder);
  // "&l;b&g;" arrives decoded as the run "<b>" and is not taken for a tag. "/>" gives close and
  // pop just as a closing tag does. "< >" opens a tag whose letter is a blank, and leaving it open
  // is no error.
  const std::vector<std::string> expected = {"run:a",        "open:b()", "run:<b>",  "close:b", "pop",
                                             "open:S(B=#f00,P=#0f0)",    "close:S",  "pop",     "open: ()",
                                             "run:z"};
  EXPECT_EQ(recorder.items, expected);
  // The close action runs before the letters are compared.
  Recorder mismatched;
  EXPECT_THROW(qx_tml_walk(wxS("<b>x</i>"), mismatched), QelError);
  // No pop follows, so a close action must cope with a letter that is not the innermost open one.
  EXPECT_EQ(mismatched.items.back(), "close:i");
}

TEST(TmlMarkup, NestingDeeperThanSixteenTagsWalks) {
  std::string markup;
  for (int i = 0; i < 40; ++i) markup += "<b>";
  markup += "deep";
  // A closing tag with nothing open is error 1003, so these forty also prove that no opening tag
  // was lost.
  for (int i = 0; i < 40; ++i) markup += "</b>";
  EXPECT_EQ(qx_tml_plain_text(wxString::FromUTF8(markup)), wxS("deep"));
}

TEST(TmlMarkup, PlainTextAndEscapeRoundTrip) {
  EXPECT_EQ(qx_tml_plain_text(wxS("<b>a</b>&a;b")), wxS("a&b"));
  EXPECT_EQ(qx_tml_plain_text(wxS("<b>never closed")), wxS("never closed"));
  EXPECT_EQ(qx_tml_plain_text(wxS("<x a=1 b='2'>kept</x>")), wxS("kept"));
  const wxString literal = wxString::FromUTF8("<s f=\"#F00\"> & é €");
  // The "&" of an inserted escape must not be escaped again, or "&l;" would turn into "&a;l;".
  EXPECT_EQ(qx_tml_escape(literal), wxString::FromUTF8("&l;s f=&q;#F00&q;&g; &a; é €"));
  EXPECT_EQ(qx_tml_plain_text(qx_tml_escape(literal)), literal);
  const QelDescStr desc(wxS("a<b"), QelEncoding::utf16);
  EXPECT_EQ(qx_tml_plain_text(qx_tml_escape(desc)).to_wx_string(), wxS("a<b"));
}

TEST(TmlMarkup, AttributeReadersTellMissingFromInvalid) {
  SQxTmlTag tag;
  tag.letter = L'S';
  tag.count = 2;
  tag.attributes[0] = {'B', wxS("#f00")};
  tag.attributes[1] = {'w', wxS("12x")};
  QelColour colour;
  ASSERT_TRUE(qx_tml_colour(tag, 'B', u"square colour", true, colour));
  // Each digit of the short form is doubled: "f00" becomes ff, 00, 00.
  EXPECT_EQ(colour, QelColour(255, 0, 0));
  EXPECT_FALSE(qx_tml_colour(tag, 'P', u"border colour", false, colour));
  int32_t number = 0;
  EXPECT_FALSE(qx_tml_number(tag, 'v', u"vertical shift", false, -5, 5, number));
  // Returns an empty string when nothing is thrown, which matches none of the expected messages.
  auto message_of = [](auto&& call) {
    try {
      call();
    } catch (const QelError& error) {
      return QelSavedError(error).get_message().to_wx_string().utf8_string();
    }
    return std::string();
  };
  EXPECT_EQ(message_of([&] { (void)qx_tml_colour(tag, 'P', u"border colour", true, colour); }),
            "missing border colour color attribute");
  tag.attributes[0].value = wxS("#ff");
  EXPECT_EQ(message_of([&] { (void)qx_tml_colour(tag, 'B', u"square colour", true, colour); }),
            "invalid square colour color attribute");
  // "12x" starts with digits, but the rest makes the whole value invalid.
  EXPECT_EQ(message_of([&] { (void)qx_tml_number(tag, 'w', u"image index", true, 0, 9, number); }),
            "invalid image index attribute");
  EXPECT_EQ(message_of([&] { (void)qx_tml_number(tag, 'i', u"image index", true, 0, 9, number); }),
            "missing image index attribute");
  // A well-formed number above the maximum of 9 gets the same message as a malformed one.
  tag.attributes[1].value = wxS("10");
  EXPECT_EQ(message_of([&] { (void)qx_tml_number(tag, 'w', u"image index", true, 0, 9, number); }),
            "invalid image index attribute");
}

TEST(TmlMarkup, AnyTextOfTheMarkupsLettersWalksOrFailsCleanly) {
  // Short texts over the letters of the syntax: each walks or throws its
  // error (the sanitizers judge the reads), and escaping any of them
  // round-trips.
  const char letters[] = "<>/&;=' \"abBsSfPlgq#0";
  // The fixed seed makes a failing text come up again in the same round of every run.
  uint32_t state = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(state % 12);
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      // The higher bits are used because the low bits of such a generator repeat after few steps.
      // The subtraction leaves out the terminating zero.
      text += letters[(state >> 16) % (sizeof letters - 1)];
    }
    // Needed for empty texts: the inner loop does not advance the state then, so the length would
    // stay 0 in all later rounds.
    state = state * 1103515245u + 12345u;
    const wxString markup = wxString::FromUTF8(text);
    try {
      (void)qx_tml_plain_text(markup);
    } catch (const QelError& error) {
      const int32_t code = error.code();
      ASSERT_TRUE(code == 1023 || code == 1005 || code == 1003) << text << " gave " << code;
    }
    // Outside the try on purpose: even a text that was just rejected must parse once escaped, so
    // an error here fails the test.
    ASSERT_EQ(qx_tml_plain_text(qx_tml_escape(markup)), markup) << text;
  }
}
