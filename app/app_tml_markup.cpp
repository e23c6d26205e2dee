/*
 * Reads TML markup in one forward pass and reports what it finds to an actions object. The walk
 * alternates between text runs and tags and keeps the letters of open tags on a stack, against
 * which closing tags are checked. Errors are thrown as soon as they are met, so the actions may
 * already have seen the part before. The plain-text function is a small set of actions over the
 * same walk, and the attribute readers serve actions that need a colour or a number from a tag.
 */
#include "app/app_tml_markup.h"

#include <vector>

#include "app/app_common.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

namespace {

QelDescStr from_wx(const wxString& text) { return QelDescStr(text, QelEncoding::utf16); }
QelDescStr tr(const char16_t* text) { return qel_translate(text, kBivaneTextDomain); }

[[noreturn]] void fail(int32_t code, const char16_t* pattern, const wxString& p0) {
  throw QelError(code, tr(pattern), from_wx(p0));
}

// A line feed is not a blank: inside a tag it is taken for an attribute letter and fails unless
// "=" follows.
bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Serves a single walk: the position only moves forward and is not reset. The markup is held by
// reference for the error texts, so it must outlive the walk.
class Walk {
 public:
  Walk(const wxString& markup, IQxTmlActions& actions)
      : m_text(markup.ToStdWstring()), m_markup(markup), m_size(m_text.size()), m_actions(actions) {
    m_open.reserve(16);
  }

  // Both branches consume at least one character or throw, so the loop ends.
  void run() {
    while (m_at < m_size) {
      if (m_text[m_at] == L'<')
        tag();
      else
        text_run();
    }
  }

 private:
  wxString rest_from(size_t at) const { return wxString(m_text.substr(at)); }

  [[noreturn]] void ended_inside_tag() const {
    fail(QEL_ERR_INVALID_PARAMETER, u"unexpected end of string while parsing attribute value in $0", m_markup);
  }

  // The character at the position, or the end-of-tag failure past the end.
  wchar_t in_tag(size_t at) const {
    if (at >= m_size) ended_inside_tag();
    return m_text[at];
  }

  void text_run() {
    std::wstring run;
    while (m_at < m_size && m_text[m_at] != L'<') {
      const wchar_t c = m_text[m_at];
      if (c != L'&') {
        run += c;
        ++m_at;
        continue;
      }
      wchar_t decoded = 0;
      // An escape is exactly three characters, and the bound makes sure its ";" lies within the
      // text before it is read.
      if (m_at + 2 < m_size && m_text[m_at + 2] == L';') {
        switch (m_text[m_at + 1]) {
          case L'a': decoded = L'&'; break;
          case L'g': decoded = L'>'; break;
          case L'l': decoded = L'<'; break;
          case L'q': decoded = L'"'; break;
          default: break;
        }
      }
      // Zero means that nothing was decoded: an unknown letter, no ";" in third place, or the end
      // of the text. A bare "&" therefore fails, and plain text has to pass through qx_tml_escape
      // first.
      if (decoded == 0) fail(QEL_ERR_INVALID_PARAMETER, u"invalid escape: $0", rest_from(m_at > 0 ? m_at - 1 : 0));
      run += decoded;
      m_at += 3;
    }
    if (!run.empty()) m_actions.run(wxString(run));
  }

  void tag() {
    const size_t start = m_at;
    const wchar_t first = in_tag(m_at + 1);
    if (first == L'/') {
      const wchar_t letter = in_tag(m_at + 2);
      // A closing tag is exactly four characters; "</b >" is rejected.
      if (in_tag(m_at + 3) != L'>') fail(QEL_ERR_INVALID_PARAMETER, u"invalid closing tag near $0", rest_from(start));
      m_at += 4;
      close(letter);
      return;
    }
    // The same object is filled again for the next tag, so an action that needs the attributes
    // later must copy them.
    m_tag = SQxTmlTag();
    m_tag.letter = first;
    m_at += 2;
    bool self_closing = false;
    for (;;) {
      while (is_blank(in_tag(m_at))) ++m_at;
      // Read without a check, since the loop above has just tested this position against the end.
      const wchar_t c = m_text[m_at];
      if (c == L'>') {
        ++m_at;
        break;
      }
      if (c == L'/') {
        if (in_tag(m_at + 1) != L'>')
          fail(QEL_ERR_INVALID_PARAMETER, u"invalid end of tag near $0", rest_from(m_at > 0 ? m_at - 1 : 0));
        m_at += 2;
        self_closing = true;
        break;
      }
      attribute();
    }
    // Pushed before the actions run, so that a self-closing tag finds itself on the stack: "<b/>"
    // gives open, close and pop in turn.
    m_open.push_back(m_tag.letter);
    m_actions.open(m_tag);
    if (self_closing) close(m_tag.letter);
  }

  void attribute() {
    const size_t start = m_at;
    const wchar_t letter = m_text[m_at];
    if (in_tag(m_at + 1) != L'=') fail(QEL_ERR_INVALID_PARAMETER, u"invalid attribute near $0", rest_from(start));
    // Tested before the slot is taken below, which keeps the index within the array.
    if (m_tag.count == SQxTmlTag::kMaxAttributes) throw QelError(QEL_ERR_MALFORMED, tr(u"too many attributes"));
    m_at += 2;
    std::wstring value;
    // Without quotes only a blank ends the value, so ">" and "/" become part of it: in "<s
    // f=#F00>x y" the value is "#F00>x".
    const wchar_t quote = in_tag(m_at);
    if (quote == L'\'' || quote == L'"') {
      ++m_at;
      while (in_tag(m_at) != quote) value += m_text[m_at++];
      ++m_at;
    } else {
      while (!is_blank(in_tag(m_at))) value += m_text[m_at++];
    }
    SQxTmlAttribute& slot = m_tag.attributes[m_tag.count++];
    // A letter that does not fit is stored as zero, which find never matches; the attribute still
    // uses up one of the slots.
    slot.letter = letter < 0x100 ? static_cast<char>(letter) : '\0';
    slot.value = wxString(value);
  }

  void close(wchar_t letter) {
    const wxString closing(letter);
    // Comes first because the comparison below reads the top of the stack, which must exist.
    if (m_open.empty()) fail(QEL_ERR_INCONSISTENT, u"closing unopened tag $0", closing);
    m_actions.close(letter);
    if (m_open.back() != letter)
      throw QelError(QEL_ERR_INCONSISTENT, tr(u"closing tag $0, whereas $1 was opened"), from_wx(closing),
                     from_wx(wxString(m_open.back())), QelDescStr(), QelDescStr(), QelDescStr());
    m_open.pop_back();
    m_actions.pop();
  }

  const std::wstring m_text;
  const wxString& m_markup;
  const size_t m_size;
  IQxTmlActions& m_actions;
  size_t m_at = 0;
  SQxTmlTag m_tag;
  std::vector<wchar_t> m_open;
};

class PlainText final : public IQxTmlActions {
 public:
  void run(const wxString& text) override { m_text += text; }
  void open(const SQxTmlTag& /*tag*/) override {}
  void close(wchar_t /*letter*/) override {}
  void pop() override {}
  wxString m_text;
};

}  // namespace

const SQxTmlAttribute* SQxTmlTag::find(char attribute_letter) const {
  // When a letter occurs twice in a tag, the first attribute wins.
  for (int i = 0; i < count; ++i)
    if (attributes[i].letter == attribute_letter && attribute_letter != '\0') return &attributes[i];
  return nullptr;
}

void qx_tml_walk(const wxString& markup, IQxTmlActions& actions) { Walk(markup, actions).run(); }

wxString qx_tml_plain_text(const wxString& markup) {
  PlainText plain;
  qx_tml_walk(markup, plain);
  return plain.m_text;
}

QelDescStr qx_tml_plain_text(const QelDescStr& markup) {
  return from_wx(qx_tml_plain_text(markup.to_wx_string()));
}

wxString qx_tml_escape(const wxString& text) {
  wxString out = text;
  // The ampersand goes first. Done later, it would escape the escapes: "<" would become "&l;" and
  // then "&a;l;".
  out.Replace(wxS("&"), wxS("&a;"));
  out.Replace(wxS("<"), wxS("&l;"));
  out.Replace(wxS(">"), wxS("&g;"));
  out.Replace(wxS("\""), wxS("&q;"));
  return out;
}

QelDescStr qx_tml_escape(const QelDescStr& text) { return from_wx(qx_tml_escape(text.to_wx_string())); }

bool qx_tml_colour(const SQxTmlTag& tag, char letter, const char16_t* description, bool required, QelColour& out) {
  const SQxTmlAttribute* attribute = tag.find(letter);
  if (attribute == nullptr) {
    if (required) throw QelError(QEL_ERR_INVALID_PARAMETER, tr(u"missing $0 color attribute"), tr(description));
    return false;
  }
  // Parsed into a local, so out keeps its old value when the attribute is absent or invalid.
  QelColour colour;
  if (colour.parse(from_wx(attribute->value)).code() != QEL_OK)
    throw QelError(QEL_ERR_INVALID_PARAMETER, tr(u"invalid $0 color attribute"), tr(description));
  out = colour;
  return true;
}

bool qx_tml_number(const SQxTmlTag& tag, char letter, const char16_t* description, bool required, int32_t minimum,
                   int32_t maximum, int32_t& out) {
  const SQxTmlAttribute* attribute = tag.find(letter);
  if (attribute == nullptr) {
    if (required) throw QelError(QEL_ERR_INVALID_PARAMETER, tr(u"missing $0 attribute"), tr(description));
    return false;
  }
  int32_t value = 0;
  // Both limits are allowed values. A text that is no number and a number out of range give the
  // same error, and out is then left unchanged.
  if (!from_wx(attribute->value).to_int32(10, &value) || value < minimum || value > maximum)
    throw QelError(QEL_ERR_INVALID_PARAMETER, tr(u"invalid $0 attribute"), tr(description));
  out = value;
  return true;
}
