#pragma once
// TML, the one-line tag markup of labels, status-bar fields and tree-list
// cells, read without a display: the walk over a markup text, its plain
// text, the escape of a plain text, and the readers of tag attributes. The
// renderer that measures and draws markup (gui/widgets/gui_tml_renderer.h)
// runs its actions over this walk.
//
// Syntax. Outside tags every character is text up to the next "<"; in text
// "&a;", "&g;", "&l;" and "&q;" stand for "&", ">", "<" and the double
// quote. "</x>" closes the tag x. "<" and any other character opens a tag
// named by that character (case matters, a blank is a name too), followed
// by at most two attributes, each after any number of blanks: a letter,
// "=", and a value in single or double quotes (to the next identical quote)
// or unquoted (to the next blank, so "<s f=#F00 >" needs the blank). The
// tag ends with ">", or "/>" when it closes itself. Tags nest; a closing tag
// closes the innermost open one; tags still open at the end are no error.
//
// Errors (QelError, thrown at once; what the actions did stays done):
//   1023 "invalid closing tag near $0"   $0 the rest from the tag's "<"
//   1023 "invalid end of tag near $0"    $0 the rest from the character before "/"
//   1023 "invalid attribute near $0"     $0 the rest from the attribute letter
//   1023 "unexpected end of string while parsing attribute value in $0"
//        $0 the whole markup: it ends anywhere inside a tag (nothing past
//        its end is read)
//   1023 "invalid escape: $0"            $0 the rest from the character before "&"
//   1005 "too many attributes"
//   1003 "closing unopened tag $0", "closing tag $0, whereas $1 was opened"
// The attribute readers add "missing/invalid $0 color attribute", "missing/
// invalid $0 attribute" (1023), $0 the attribute's description.
//
// Open tags are kept on a stack that grows as deep as the markup nests.
#include <wx/string.h>

#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"

// One attribute of a tag: its letter and its value, quotes removed.
struct SQxTmlAttribute {
  char letter = 0;
  wxString value;
};

// The tag read last: its letter and up to two attributes.
struct SQxTmlTag {
  static constexpr int kMaxAttributes = 2;
  wchar_t letter = 0;
  SQxTmlAttribute attributes[kMaxAttributes];
  int count = 0;

  // The attribute of that letter, or null.
  const SQxTmlAttribute* find(char attribute_letter) const;
};

// What an operation does with the items of the walk.
class IQxTmlActions {
 public:
  virtual ~IQxTmlActions() = default;
  // A text run, escapes decoded (never empty).
  virtual void run(const wxString& text) = 0;
  // An opening (or self-closing) tag with its attributes.
  virtual void open(const SQxTmlTag& tag) = 0;
  // A closing (or self-closing) tag while some tag is open, before its
  // letter is checked against the innermost open one.
  virtual void close(wchar_t letter) = 0;
  // The innermost open tag goes (after close, once the letters agree).
  virtual void pop() = 0;
};

// Walks the markup from its start, calling the actions for each item.
void qx_tml_walk(const wxString& markup, IQxTmlActions& actions);

// The markup's text without tags, escapes decoded, runs joined; malformed
// markup throws as the walk does.
wxString qx_tml_plain_text(const wxString& markup);
QelDescStr qx_tml_plain_text(const QelDescStr& markup);

// Markup that shows the text literally: "&" "&a;", "<" "&l;", ">" "&g;",
// double quote "&q;", in that order.
wxString qx_tml_escape(const wxString& text);
QelDescStr qx_tml_escape(const QelDescStr& text);

// The colour of the attribute: false when the tag has none and it is not
// required; "missing $0 color attribute" when required and absent, "invalid
// $0 color attribute" when it does not parse ("#" and 3, 4, 6 or 8
// hexadecimal digits).
bool qx_tml_colour(const SQxTmlTag& tag, char letter, const char16_t* description, bool required, QelColour& out);

// The signed decimal number of the attribute within [minimum, maximum]:
// false when absent and not required; "missing $0 attribute" when required
// and absent, "invalid $0 attribute" when it does not parse or lies outside.
bool qx_tml_number(const SQxTmlTag& tag, char letter, const char16_t* description, bool required, int32_t minimum,
                   int32_t maximum, int32_t& out);
