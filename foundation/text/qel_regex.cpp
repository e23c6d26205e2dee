// Regular expressions over Boost.Regex, run through the piece cursor's
// code-point iterators.
#include "foundation/text/qel_regex.h"

#include <algorithm>
#include <locale>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "foundation/core/qel_encoding_builtins.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"

struct Qel::RegularExpression::Holder {
  boost::wregex expression;
};

namespace {

using Qel::RegularExpression;
using Iterator = TextPieceCursor::Iterator;
constexpr uint64_t npos = QelTextEnumerator::npos;

// Case folding and character classes follow a UTF-8 locale, not the global
// "C" one, so that they work beyond ASCII.
const std::locale& regex_locale() {
  static const std::locale locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::runtime_error&) {
      }
    }
    return std::locale::classic();
  }();
  return locale;
}

// 8-bit text of the regular-expression library as a string: its bytes may
// hold truncated pattern characters, so anything beyond ASCII shows as '?'.
QelDescStr narrow_text(const char* text) {
  std::u16string wide;
  for (const char* p = text; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    wide.push_back(byte < 0x80 ? char16_t(byte) : u'?');
  }
  return QelDescStr(wide.c_str(), static_cast<int64_t>(wide.size()));
}

QelDescStr decimal_text(uint64_t value) {
  QelDescStr digits;
  digits.set_encoding(QelEncoding::us_ascii);
  if (!digits.append_uint64(value, 10)) QelError::raise(QEL_ERR_NO_MEMORY);
  return digits;
}

constexpr char16_t kParseErrorAt[] = u"could not parse regular expression, because of error: $0 at position $1";
constexpr char16_t kParseError[] = u"could not parse regular expression, because of error: $0";

// The QelError for an exception caught around the regular-expression
// library; other exceptions (QelError of the text, anything else) go on.
[[nodiscard]] QelError translate_exception() {
  try {
    throw;
  } catch (const boost::regex_error& e) {
    return QelError(QEL_ERR_BAD_FORMAT, qel_translate(kParseErrorAt), narrow_text(e.what()),
                    decimal_text(static_cast<uint64_t>(e.position())), QelDescStr(), QelDescStr(), QelDescStr());
  } catch (const std::bad_alloc& e) {
    return QelError(QEL_ERR_NO_MEMORY, qel_translate(kParseError), narrow_text(e.what()));
  } catch (const std::runtime_error& e) {
    return QelError(QEL_ERR_BAD_FORMAT, qel_translate(kParseError), narrow_text(e.what()));
  } catch (const std::exception& e) {
    return QelError(QEL_ERR_FAILED, qel_translate(kParseError), narrow_text(e.what()));
  }
}

boost::regex_constants::match_flag_type boost_match_flags(uint32_t flags) {
  namespace rc = boost::regex_constants;
  rc::match_flag_type out = rc::match_default;
  if (!(flags & RegularExpression::dot_matches_newline)) out |= rc::match_not_dot_newline;
  if (flags & RegularExpression::not_bol) out |= rc::match_not_bol;
  if (flags & RegularExpression::not_eol) out |= rc::match_not_eol;
  if (flags & RegularExpression::not_bow) out |= rc::match_not_bow;
  if (flags & RegularExpression::not_eow) out |= rc::match_not_eow;
  if (flags & RegularExpression::no_subs) out |= rc::match_nosubs;
  if (flags & RegularExpression::continuous) out |= rc::match_continuous;
  if (flags & RegularExpression::prev_avail) out |= rc::match_prev_avail;
  return out;
}

// Asks the breaker once every kStepsPerCheck steps of the matcher over the
// text, so that a search that backtracks for long stops soon after the
// breaker declines: the refusal is thrown as a QelError QEL_ERR_CANCELED out of the
// matcher, which unwinds its own state.
class BreakerWatch {
 public:
  static constexpr uint32_t kStepsPerCheck = RegularExpression::steps_per_breaker_check;
  explicit BreakerWatch(QelBreakerRef breaker) : m_breaker(breaker) {}
  void step() {
    if (--m_countdown != 0) return;
    m_countdown = kStepsPerCheck;
    if (!m_breaker.keep_going()) QelError::raise(QEL_ERR_CANCELED);
  }

 private:
  QelBreakerRef m_breaker;
  uint32_t m_countdown = kStepsPerCheck;
};

// The cursor's iterator, counting its steps for a breaker (none: no count).
class WatchedIterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = wchar_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const wchar_t*;
  using reference = wchar_t;

  WatchedIterator() = default;
  WatchedIterator(const Iterator& it, BreakerWatch* watch) : m_it(it), m_watch(watch) {}
  // The matcher copies positions when it saves its state: that is work too,
  // also where it does not move (repeats of empty matches).
  WatchedIterator(const WatchedIterator& other) : m_it(other.m_it), m_watch(other.m_watch) {
    if (m_watch) m_watch->step();
  }
  WatchedIterator& operator=(const WatchedIterator& other) {
    m_it = other.m_it;
    m_watch = other.m_watch;
    if (m_watch) m_watch->step();
    return *this;
  }

  wchar_t operator*() const { return *m_it; }
  WatchedIterator& operator++() {
    if (m_watch) m_watch->step();
    ++m_it;
    return *this;
  }
  WatchedIterator operator++(int) {
    WatchedIterator old = *this;
    ++*this;
    return old;
  }
  WatchedIterator& operator--() {
    if (m_watch) m_watch->step();
    --m_it;
    return *this;
  }
  WatchedIterator operator--(int) {
    WatchedIterator old = *this;
    --*this;
    return old;
  }
  friend bool operator==(const WatchedIterator& a, const WatchedIterator& b) { return a.m_it == b.m_it; }
  uint64_t position() const { return m_it.position(); }

 private:
  Iterator m_it;
  BreakerWatch* m_watch = nullptr;
};

// A bidirectional iterator over UTF-16 units in memory that hands the
// matcher code points: a high surrogate followed by a low one reads as
// their pair, any other unit as itself; the end reads as 0. Two words, so
// that the matcher's saved states stay small: the text's bounds and the
// breaker's count live in the shared UnitText.
struct UnitText {
  const char16_t* begin;
  const char16_t* end;
  BreakerWatch* watch;
};

class UnitIterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = wchar_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const wchar_t*;
  using reference = wchar_t;

  UnitIterator() = default;
  UnitIterator(const char16_t* at, const UnitText* text) : m_at(at), m_text(text) {}
  UnitIterator(const UnitIterator& other) : m_at(other.m_at), m_text(other.m_text) { step(); }
  UnitIterator& operator=(const UnitIterator& other) {
    m_at = other.m_at;
    m_text = other.m_text;
    step();
    return *this;
  }

  wchar_t operator*() const {
    if (m_at >= m_text->end) return 0;
    const uint32_t u = *m_at;
    if (u - 0xD800u >= 0x400u || m_at + 1 >= m_text->end) return static_cast<wchar_t>(u);
    const uint32_t next = m_at[1];
    if (next - 0xDC00u >= 0x400u) return static_cast<wchar_t>(u);
    return static_cast<wchar_t>(0x10000u + ((u - 0xD800u) << 10) + (next - 0xDC00u));
  }
  UnitIterator& operator++() {
    step();
    if (m_at >= m_text->end) return *this;
    const uint32_t u = *m_at;
    ++m_at;
    if (u - 0xD800u < 0x400u && m_at < m_text->end && uint32_t(*m_at) - 0xDC00u < 0x400u) ++m_at;
    return *this;
  }
  UnitIterator operator++(int) {
    UnitIterator old = *this;
    ++*this;
    return old;
  }
  UnitIterator& operator--() {
    step();
    if (m_at <= m_text->begin) return *this;
    --m_at;
    if (uint32_t(*m_at) - 0xDC00u < 0x400u && m_at > m_text->begin && uint32_t(m_at[-1]) - 0xD800u < 0x400u)
      --m_at;
    return *this;
  }
  UnitIterator operator--(int) {
    UnitIterator old = *this;
    --*this;
    return old;
  }
  friend bool operator==(const UnitIterator& a, const UnitIterator& b) { return a.m_at == b.m_at; }
  uint64_t position() const { return static_cast<uint64_t>(m_at - m_text->begin); }

 private:
  void step() const {
    if (m_text && m_text->watch) m_text->watch->step();
  }

  const char16_t* m_at = nullptr;
  const UnitText* m_text = nullptr;
};

// Positions come from the iterators, or through `position` for plain
// pointers.
template <class It, class Position>
void copy_results(const boost::match_results<It>& m, RegularExpression::Results& results, const Position& position) {
  const uint32_t groups = static_cast<uint32_t>(m.size());
  const uint32_t before = results.count();
  if (!results.set_count(groups)) QelError::raise(QEL_ERR_NO_MEMORY);
  if (groups > before)
    for (uint32_t i = 0; i < groups; ++i) *results.item(i) = {npos, npos};
  for (uint32_t i = 0; i < groups; ++i) {
    RegularExpression::Range& range = *results.item(i);
    if (m[i].matched) {
      range.start = position(m[i].first);
      range.count = position(m[i].second) - range.start;
    } else {
      range.count = npos;
    }
  }
}

// One search of the matcher from first to last, base the start of the text
// it may look back to; library failures become QelError.
template <class It, class Position>
bool run_matcher(const boost::wregex& expression, const It& first, const It& last, const It& base,
                 RegularExpression::Results* results, boost::regex_constants::match_flag_type match_flags,
                 const Position& position) {
  try {
    boost::match_results<It> m;
    const bool found = boost::regex_search(first, last, m, expression, match_flags, base);
    if (found && results) copy_results(m, *results, position);
    return found;
  } catch (const QelError&) {
    throw;
  } catch (const std::exception&) {
    throw translate_exception();
  }
}

template <class It>
bool run_matcher(const boost::wregex& expression, const It& first, const It& last, const It& base,
                 RegularExpression::Results* results, boost::regex_constants::match_flag_type match_flags) {
  return run_matcher(expression, first, last, base, results, match_flags,
                     [](const It& it) { return it.position(); });
}

// Runs fn (begin, end) over the whole string through a cursor of four pieces.
template <class Fn>
[[nodiscard]] bool over_string(const QelDescStr& text, Fn&& fn) {
  QelTextEnumerator::Ptr enumerator(new QelDescStrTextEnumerator(text));
  const QelTextEnumerator::Ptr aligned = enumerator->get_aligned();
  TextPieceCursor cursor(aligned.get(), 4);
  const Iterator end = cursor.at(cursor.length());
  const Iterator begin = cursor.at(0);
  return fn(begin, end);
}

}  // namespace

namespace Qel {

RegularExpression::RegularExpression() : m_holder(new Holder) {}
RegularExpression::RegularExpression(const RegularExpression& other) : m_holder(new Holder(*other.m_holder)) {}
RegularExpression::RegularExpression(RegularExpression&& other) noexcept : m_holder(new Holder) {
  m_holder->expression.swap(other.m_holder->expression);
}
RegularExpression& RegularExpression::operator=(const RegularExpression& other) {
  if (this != &other) m_holder->expression = other.m_holder->expression;
  return *this;
}
RegularExpression& RegularExpression::operator=(RegularExpression&& other) noexcept {
  if (this != &other) m_holder->expression.swap(other.m_holder->expression);
  return *this;
}
RegularExpression::~RegularExpression() { delete m_holder; }

const std::vector<RegularExpression::SAsciiFold>& RegularExpression::ascii_folds() {
  static const std::vector<SAsciiFold> folds = [] {
    std::vector<SAsciiFold> found;
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(regex_locale());
    std::vector<wchar_t> points;
    for (uint32_t c = 0x80; c <= 0xFFFF; ++c)
      if (c < 0xD800 || c > 0xDFFF) points.push_back(static_cast<wchar_t>(c));
    std::vector<wchar_t> lower = points;
    ctype.tolower(lower.data(), lower.data() + lower.size());
    for (size_t i = 0; i < points.size(); ++i)
      if (lower[i] >= L'a' && lower[i] <= L'z')
        found.push_back(SAsciiFold{static_cast<uint32_t>(points[i]), static_cast<char>(lower[i])});
    return found;
  }();
  return folds;
}

bool RegularExpression::is_compiled() const { return !m_holder->expression.empty(); }

uint32_t RegularExpression::group_count() const {
  return is_compiled() ? static_cast<uint32_t>(m_holder->expression.mark_count()) : 0;
}

int32_t RegularExpression::compile(const QelDescStr& pattern, uint32_t flags) {
  namespace rc = boost::regex_constants;
  m_holder->expression = boost::wregex();
  try {
    // Strict: a pattern that does not convert exactly is refused.
    QelDescStr text = pattern;
    const int32_t code = text.convert(QelEncoding::utf32, 1);
    if (code != QEL_OK) return code;
    std::wstring source(reinterpret_cast<const wchar_t*>(text.get_data()), text.byte_length() / sizeof(wchar_t));
    rc::syntax_option_type options;
    if (source.empty()) {
      // Matches the empty string, literal or not.
      source = L"(?:)";
      options = rc::perl;
    } else if (flags & literal) {
      options = rc::literal;
    } else {
      options = rc::perl;
      if (!(flags & multi_line)) options |= rc::no_mod_m;
      if (flags & case_insensitive) options |= rc::icase;
    }
    boost::wregex expression;
    expression.imbue(regex_locale());
    expression.assign(source, options);
    m_holder->expression.swap(expression);
    return QEL_OK;
  } catch (const QelError& e) {
    return e.code();
  } catch (...) {
    return translate_exception().code();
  }
}

bool RegularExpression::run(bool search, const Iterator& start, const Iterator& end, Results* results,
                            uint32_t flags, QelBreakerRef breaker, const Iterator* text_start) const {
  if (!breaker.keep_going()) QelError::raise(QEL_ERR_CANCELED);
  if (!is_compiled())
    throw QelError(QEL_ERR_FAILED, qel_translate(kParseError), narrow_text("Invalid regular expression object"));
  auto match_flags = boost_match_flags(flags);
  if (!results) match_flags |= boost::regex_constants::match_any;
  // Look-behind and the checks of the character before the range stop at
  // the matcher's base: with text before the range, that is the start of
  // the text.
  Iterator base_holder;
  const Iterator* base = &start;
  if ((flags & prev_avail) && start.cursor()) {
    if (!text_start) {
      start.cursor()->seek(0, base_holder, false);
      text_start = &base_holder;
    }
    base = text_start;
  }
  // Matching the whole range is the search anchored at its start that must
  // reach its end: the search form is the one that takes the base.
  if (!search) match_flags |= boost::regex_constants::match_continuous | boost::regex_constants::match_all;
  // The matcher walks to the end by equality: no step may pass it, and no
  // code point is read across it, whatever the bytes. A start after the end
  // is the empty range at the end.
  const bool reversed = start.byte_position() > end.byte_position();
  Iterator first = reversed ? end : start;
  Iterator last = end;
  Iterator from = reversed && base == &start ? end : *base;
  for (Iterator* it : {&first, &last, &from}) it->set_stop(end.position());
  BreakerWatch watch(breaker);
  BreakerWatch* counter = breaker ? &watch : nullptr;
  return run_matcher(m_holder->expression, WatchedIterator(first, counter), WatchedIterator(last, counter),
                     WatchedIterator(from, counter), results, match_flags);
}

bool RegularExpression::run_units(const char16_t* text, uint64_t length, uint64_t start, uint64_t end,
                                  Results* results, uint32_t flags, QelBreakerRef breaker) const {
  if (!breaker.keep_going()) QelError::raise(QEL_ERR_CANCELED);
  if (!is_compiled())
    throw QelError(QEL_ERR_FAILED, qel_translate(kParseError), narrow_text("Invalid regular expression object"));
  if (end > length) end = length;
  if (start > end) start = end;
  auto match_flags = boost_match_flags(flags);
  if (!results) match_flags |= boost::regex_constants::match_any;
  BreakerWatch watch(breaker);
  // A surrogate pair cut by the range's end is not read across it: its high
  // half is a code point of its own.
  const UnitText units{text, text + end, breaker ? &watch : nullptr};
  const UnitIterator first(text + start, &units);
  const UnitIterator base = flags & prev_avail ? UnitIterator(text, &units) : first;
  return run_matcher(m_holder->expression, first, UnitIterator(text + end, &units), base, results, match_flags);
}

bool RegularExpression::search_units(const char16_t* text, uint64_t length, uint64_t start, uint64_t end,
                                     Results* results, uint32_t flags, QelBreakerRef breaker) const {
  return run_units(text, length, start, end, results, flags, breaker);
}

bool RegularExpression::search_points(const wchar_t* text, uint64_t length, uint64_t start, uint64_t end,
                                      Results* results, uint32_t flags) const {
  if (!is_compiled())
    throw QelError(QEL_ERR_FAILED, qel_translate(kParseError), narrow_text("Invalid regular expression object"));
  if (end > length) end = length;
  if (start > end) start = end;
  // At the text's start there is no text before the range.
  if (start == 0) flags &= ~prev_avail;
  auto match_flags = boost_match_flags(flags);
  if (!results) match_flags |= boost::regex_constants::match_any;
  const wchar_t* first = text + start;
  const wchar_t* base = flags & prev_avail ? text : first;
  return run_matcher(m_holder->expression, first, text + end, base, results, match_flags,
                     [text](const wchar_t* at) { return static_cast<uint64_t>(at - text); });
}

bool RegularExpression::search_backward_units(const char16_t* text, uint64_t length, uint64_t start, uint64_t end,
                                              Results* results, uint32_t flags, QelBreakerRef breaker) const {
  if (end > length) end = length;
  if (end <= start) return false;
  // The candidate starts step back by code points, as the cursor's do.
  const UnitText units{text, text + length, nullptr};
  UnitIterator candidate(text + end, &units);
  for (;;) {
    --candidate;
    // A range that starts inside a pair: the step back ends at its start.
    const uint64_t at = std::max(candidate.position(), start);
    const bool at_start = at <= start;
    const uint32_t attempt = flags | continuous | (at_start ? 0 : prev_avail);
    if (run_units(text, length, at, end, results, attempt, breaker)) return true;
    if (at_start) return false;
  }
}

bool RegularExpression::match_enumerator(const Iterator& start, const Iterator& end, Results* results,
                                         uint32_t flags, QelBreakerRef breaker) const {
  return run(false, start, end, results, flags, breaker, nullptr);
}

bool RegularExpression::search_enumerator(const Iterator& start, const Iterator& end, Results* results,
                                          uint32_t flags, QelBreakerRef breaker) const {
  return run(true, start, end, results, flags, breaker, nullptr);
}

bool RegularExpression::search_backward_enumerator(const Iterator& start, const Iterator& end, Results* results,
                                                   uint32_t flags, QelBreakerRef breaker) const {
  const uint64_t first = start.position();
  if (end.position() <= first) return false;
  Iterator text_start;
  if (start.cursor()) start.cursor()->seek(0, text_start, false);
  Iterator candidate = end;
  for (;;) {
    --candidate;
    // A range that starts inside a code point: the step back over it ends
    // at the range's start, not before it.
    if (candidate.position() < first) candidate = start;
    const bool at_start = candidate.position() <= first;
    const uint32_t attempt = flags | continuous | (at_start ? 0 : prev_avail);
    if (run(true, candidate, end, results, attempt, breaker, text_start.is_attached() ? &text_start : nullptr))
      return true;
    if (at_start) return false;
  }
}

bool RegularExpression::match(const QelDescStr& text, Results* results, uint32_t flags,
                              QelBreakerRef breaker) const {
  return over_string(text, [&](const Iterator& b, const Iterator& e) {
    return match_enumerator(b, e, results, flags, breaker);
  });
}

bool RegularExpression::search(const QelDescStr& text, Results* results, uint32_t flags,
                               QelBreakerRef breaker) const {
  return over_string(text, [&](const Iterator& b, const Iterator& e) {
    return search_enumerator(b, e, results, flags, breaker);
  });
}

bool RegularExpression::search_backward(const QelDescStr& text, Results* results, uint32_t flags,
                                        QelBreakerRef breaker) const {
  return over_string(text, [&](const Iterator& b, const Iterator& e) {
    return search_backward_enumerator(b, e, results, flags, breaker);
  });
}

QelDescStr RegularExpression::escape(const QelDescStr& text) {
  // Code pages that cannot be stepped through are escaped in UTF-16.
  const QelDescStr source = text.get_descriptor()->iterator == QelMbcsBuiltins::unknown_mbcs_iterator()
                                ? text.get_converted(QelEncoding::utf16, 0)
                                : text;
  const QelMbcsTable* table = source.get_descriptor();
  const uint32_t encoding = table->encoding;
  QelDescStr out;
  out.set_encoding(encoding);
  if (!out.reserve(source.length() * 2, encoding)) QelError::raise(QEL_ERR_NO_MEMORY);
  auto put = [&](uint32_t code_point) {
    uint8_t bytes[8];
    const uint64_t n = table->iterator->write_at(bytes, 0, code_point);
    if (!out.append_raw(bytes, static_cast<int64_t>(n), encoding)) QelError::raise(QEL_ERR_NO_MEMORY);
  };
  static constexpr char kSpecial[] = "$()*+.?[\\]^{|}";
  static constexpr char kHex[] = "0123456789abcdef";
  QelMbcsTool::CPIterator it(table, source.get_data());
  const uint64_t end = source.byte_length();
  while (it.offset < end) {
    const uint64_t here = it.offset;
    const int32_t c = it.checked_next(end);
    if (c < 0) {
      // Ill-formed or cut bytes are kept as they are.
      const uint64_t skip = c == QEL_CP_TRUNCATED ? end - here : it.offset - here;
      if (!out.append_raw(source.get_data() + here, static_cast<int64_t>(skip), encoding))
        QelError::raise(QEL_ERR_NO_MEMORY);
      it.offset = here + skip;
      continue;
    }
    const auto cp = static_cast<uint32_t>(c);
    if (cp < 128 && std::char_traits<char>::find(kSpecial, sizeof kSpecial - 1, static_cast<char>(cp))) {
      put('\\');
      put(cp);
    } else if (cp < 32) {
      put('\\');
      put('x');
      if (cp < 16) put('0');
      if (cp >= 16) put(static_cast<uint8_t>(kHex[cp >> 4]));
      put(static_cast<uint8_t>(kHex[cp & 15]));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace Qel

bool qel_in_bounds(const uint32_t* bounds, uint32_t count, uint32_t c) {
  if (count == 0) return false;
  return ((std::upper_bound(bounds, bounds + count, c) - bounds) & 1) != 0;
}

bool qel_append_regex_char(uint32_t code_point, QelDescStr& text) {
  if (text.is_empty() && text.get_encoding() == QelEncoding::unspecified) text.set_encoding(QelEncoding::utf16);
  const uint32_t encoding = text.get_encoding();
  auto put = [&](uint32_t c) { return text.append_code_point(c, encoding); };
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (code_point < 32) return put('\\') && put('x') && put(kHex[code_point >> 4]) && put(kHex[code_point & 15]);
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    if (!(put('\\') && put('x') && put('{'))) return false;
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
      const uint32_t digit = (code_point >> shift) & 15;
      if (!digit && !started && shift) continue;
      started = true;
      if (!put(kHex[digit])) return false;
    }
    return put('}');
  }
  switch (code_point) {
    case '$': case '(': case ')': case '*': case '+': case '.': case '?': case '[':
    case '\\': case ']': case '^': case '{': case '|': case '}':
      if (!put('\\')) return false;
      break;
    default:
      break;
  }
  return put(code_point);
}
