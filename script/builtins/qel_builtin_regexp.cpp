// RegExp objects, their searches over strings and text enumerators, the
// replacement texts, RegExp.format and RegExp.prototype.
#include "script/builtins/qel_builtin_regexp.h"

#include <cmath>
#include <algorithm>
#include <new>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"

// Implements the script's RegExp objects and the searches that run on them. The object compiles
// its pattern text, a subject wraps either a UTF-16 string or a text enumerator, and
// qel_regexp_search turns the object's flags and bounds into a window for
// qel_regexp_search_window. A hit leaves its group positions in the expression's ranges, which
// qel_regexp_group_text and qel_regexp_match_array then read, so they must follow a successful
// search with the same subject. Replacement texts work on a list of strings: the match, the text
// before it, the text after it, then the captures.
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptRegExp, QelInterpretObject);

namespace {

constexpr uint64_t npos = QelTextEnumerator::npos;
// Stands for a bound that is not set; the window search replaces it by the end of the text that
// fits the direction.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum : int32_t {
  id_format = 0,
  id_to_string = 0x63,
  id_to_source = 0x64,
  id_exec = 0xC4,
  id_exec_backward = 0xC5,
  id_test = 0xC6,
  id_constructor = 221,
};

bool is_line_terminator(uint32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }
// The match flags of a window that starts after the code point given. A
// start after a line break is a line start: the window starts the text, so
// that "^" matches there with or without the m flag. Any other start shows
// the matcher the text before it, where "^" cannot match (not even the
// buffer start that "^" is without the m flag) and \b and look-behind see
// the real character before.
uint32_t window_start_flags(uint32_t previous) {
  // In "ab\ncd" a window from 3 follows the line break and gets 0, so "^" matches before the c; a
  // window from 4 follows the c and gets prev_avail.
  return is_line_terminator(previous) ? 0 : Qel::RegularExpression::prev_avail;
}
bool is_hex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "\u" and four hexadecimal digits become "\x{....}": the matcher reads
// "\u" as an upper-case class. A backslash that is itself escaped is kept.
std::u16string with_unicode_escapes(std::u16string_view source) {
  std::u16string out;
  out.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    const char16_t c = source[i];
    // A backslash at the very end has nothing to escape and is copied as it is, which also keeps
    // the reads of source[i + 1] below within the text.
    if (c != u'\\' || i + 1 >= source.size()) {
      out.push_back(c);
      continue;
    }
    if (source[i + 1] == u'u' && i + 5 < source.size() && is_hex(source[i + 2]) && is_hex(source[i + 3]) &&
        is_hex(source[i + 4]) && is_hex(source[i + 5])) {
      out += u"\\x{";
      out.append(source.substr(i + 2, 4));
      out.push_back(u'}');
      // Five here and one from the loop skip the six units of the escape.
      i += 5;
      continue;
    }
    out.push_back(c);
    out.push_back(source[++i]);
  }
  return out;
}

const SQelMemberName& key(QelInterpretStack& stack, QelRuntimeKey which) { return stack.runtime()->key(which); }

// The members the object answers for itself. The value none sends a name on to the base class, and
// the overrides below all sort names through own_member_of, so that they agree on which names are
// built in.
enum class OwnMember { none, source, global, ignore_case, multiline, last_index, end_index };

OwnMember own_member_of(const SQelMemberName& name, QelInterpretStack& stack) {
  if (name == key(stack, QelRuntimeKey::source)) return OwnMember::source;
  if (name == key(stack, QelRuntimeKey::global)) return OwnMember::global;
  if (name == key(stack, QelRuntimeKey::ignore_case)) return OwnMember::ignore_case;
  if (name == key(stack, QelRuntimeKey::multiline)) return OwnMember::multiline;
  if (name == key(stack, QelRuntimeKey::last_index)) return OwnMember::last_index;
  if (name == key(stack, QelRuntimeKey::end_index)) return OwnMember::end_index;
  return OwnMember::none;
}

}  // namespace

// --- the object ------------------------------------------------------------------------

QelJavaScriptRegExp::QelJavaScriptRegExp() : m_empty_pending(true) {}

void QelJavaScriptRegExp::compile_empty_pattern() {
  // Cleared before the compile, so that a failed attempt does not leave the flag asking for
  // another one.
  m_empty_pending = false;
  // A failure leaves the pattern empty: searches of it find nothing.
  [[maybe_unused]] const int32_t compiled = pattern.compile(QEL_STR(u"(?:)"), 0);
}

QelDescStr QelJavaScriptRegExp::get_class_name() const { return QEL_STR(u"RegExp"); }

// Of the built-in members only the two search bounds can be written. put_own_member and
// get_own_member_attributes keep to the same split and have to change together with this.
bool QelJavaScriptRegExp::can_put(const SQelMemberName& name, QelInterpretStack& stack) {
  switch (own_member_of(name, stack)) {
    case OwnMember::none: return QelInterpretObject::can_put(name, stack);
    case OwnMember::last_index:
    case OwnMember::end_index: return true;
    default: return false;
  }
}

bool QelJavaScriptRegExp::delete_member(const SQelMemberName& name, QelInterpretStack& stack) {
  if (own_member_of(name, stack) != OwnMember::none) return false;
  return QelInterpretObject::delete_member(name, stack);
}

void QelJavaScriptRegExp::put_own_member(int32_t& code, const SQelMemberName& name, QelInterpretStack& stack,
                                         const QelVariant& value) {
  code = 0;
  switch (own_member_of(name, stack)) {
    case OwnMember::none:
      QelInterpretObject::put_own_member(code, name, stack, value);
      return;
    case OwnMember::last_index: {
      double number = 0;
      stack.runtime()->to_number(code, stack, value, number);
      // The number is stored as converted, be it negative, fractional or NaN; the window search
      // sorts these out when it runs. A failed conversion keeps the old value.
      if (code == 0) last_index = number;
      return;
    }
    case OwnMember::end_index: {
      // Undefined removes the bound. Converting it would store NaN, which a script would then read
      // back in place of Infinity.
      if (value.is_undefined()) {
        end_index = kInfinity;
        return;
      }
      double number = 0;
      stack.runtime()->to_number(code, stack, value, number);
      if (code == 0) end_index = number;
      return;
    }
    // A write to a read-only member is ignored and code stays 0, so the script sees no error.
    default:
      return;
  }
}

void QelJavaScriptRegExp::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                bool include_hidden) {
  // The built-in members are listed on request only, in line with get_own_member_attributes, which
  // reports them as not enumerable.
  if (include_hidden)
    for (QelRuntimeKey which : {QelRuntimeKey::source, QelRuntimeKey::global, QelRuntimeKey::ignore_case,
                                QelRuntimeKey::multiline, QelRuntimeKey::last_index, QelRuntimeKey::end_index})
      list.push_back(key(stack, which));
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

void QelJavaScriptRegExp::get_own_member(int32_t& code, const SQelMemberName& name, QelInterpretStack& stack,
                                         QelVariant& out) {
  code = 0;
  switch (own_member_of(name, stack)) {
    case OwnMember::none: QelInterpretObject::get_own_member(code, name, stack, out); return;
    case OwnMember::source: out.assign_string(source); return;
    case OwnMember::global: out.set_boolean(global); return;
    case OwnMember::ignore_case: out.set_boolean(ignore_case); return;
    case OwnMember::multiline: out.set_boolean(multiline); return;
    case OwnMember::last_index: out.assign_double(last_index); return;
    // The stored bound, finite or not (searches use the same value).
    case OwnMember::end_index: out.assign_double(end_index); return;
  }
}

bool QelJavaScriptRegExp::get_own_member_attributes(const SQelMemberName& name, QelInterpretStack& stack,
                                                    bool* enumerable, bool* writable) {
  const OwnMember which = own_member_of(name, stack);
  if (which == OwnMember::none) return QelInterpretObject::get_own_member_attributes(name, stack, enumerable, writable);
  // Either pointer may be null when the caller does not want that attribute.
  if (enumerable) *enumerable = false;
  if (writable) *writable = which == OwnMember::last_index || which == OwnMember::end_index;
  return true;
}

void QelJavaScriptRegExp::compile(int32_t& code, QelInterpretStack& stack, const QelDescStr& source_text,
                                  const QelDescStr& flags) {
  code = 0;
  m_empty_pending = false;
  bool g = false, i = false, m = false;
  for (char16_t c : qel_unit_view(qel_utf16(flags))) {
    // Maps the letter to its local flag. An unknown letter gives null and a repeated one finds its
    // flag set, so "gx" and "gg" both raise the syntax error, while the order of the letters does
    // not matter.
    bool* flag = c == u'g' ? &g : c == u'i' ? &i : c == u'm' ? &m : nullptr;
    if (!flag || *flag) {
      stack.raise_error(code, QEL_SCRIPT_SYNTAX_ERROR, QEL_STR(u"parsing regular expression flags"));
      return;
    }
    *flag = true;
  }
  // The members change once the whole flag text has been accepted. A pattern error further down
  // comes after this and leaves the new flags and source in place, with the error in code.
  global = g;
  ignore_case = i;
  multiline = m;
  source = qel_utf16(source_text);
  // Only the text for the matcher is rewritten; source keeps the script's spelling, which to_text
  // and copy_from rely on. The g flag is no matcher option, as it just steers qel_regexp_search.
  const std::u16string compiled = with_unicode_escapes(qel_unit_view(source));
  const uint32_t options = (ignore_case ? Qel::RegularExpression::case_insensitive : 0) |
                           (multiline ? Qel::RegularExpression::multi_line : 0);
  const int32_t result = pattern.compile(qel_u16(compiled), options);
  if (result != QEL_OK) {
    // The matcher reports its reason through the thread's error description, which fills $0 in the
    // script error.
    QelDescStr description = QelError::get_thread_description().text;
    stack.raise_error_with_parameters(code, QEL_SCRIPT_SYNTAX_ERROR,
                                      QEL_STR(u"parsing regular expression pattern: $0"), description);
  }
}

// Rebuilds the flag text and compiles the source anew, so the copy has a compiled pattern of its
// own. The search bounds are not taken over. code must be 0 on entry, since a value left in it
// would end the copy before the compile.
void QelJavaScriptRegExp::copy_from(int32_t& code, QelInterpretStack& stack, const QelJavaScriptRegExp& other) {
  QelDescStr flags(u"", 0);
  if (other.global && !flags.append(QEL_STR(u"g"))) qel_out_of_memory(code);
  if (other.ignore_case && !flags.append(QEL_STR(u"i"))) qel_out_of_memory(code);
  if (other.multiline && !flags.append(QEL_STR(u"m"))) qel_out_of_memory(code);
  if (code) return;
  compile(code, stack, other.source, flags);
}

QelDescStr QelJavaScriptRegExp::to_text() const {
  std::u16string out(u"/");
  // An empty source is written as an empty group, because "//" would read as the start of a
  // comment.
  const std::u16string_view text = source.is_empty() ? std::u16string_view(u"(?:)") : qel_unit_view(source);
  // Counts the backslashes directly before the current unit. The source a/b becomes /a\/b/,
  // whereas a\/b has one backslash before the slash and is left alone.
  size_t backslashes = 0;
  for (char16_t c : text) {
    // A slash after an odd run of backslashes is escaped already.
    if (c == u'/' && backslashes % 2 == 0) out.push_back(u'\\');
    out.push_back(c);
    backslashes = c == u'\\' ? backslashes + 1 : 0;
  }
  out.push_back(u'/');
  if (global) out.push_back(u'g');
  if (ignore_case) out.push_back(u'i');
  if (multiline) out.push_back(u'm');
  return qel_u16(out);
}

// --- subjects ------------------------------------------------------------------------------

bool QelRegExpSubject::assign(int32_t& code, QelInterpretStack& stack, const QelVariant& value) {
  code = 0;
  QelScriptableTextEnumerator* text = nullptr;
  // A text enumerator is searched in place and not turned into a string first. m_input keeps the
  // script's value, which later becomes the input member of a match.
  if (value.get_object_of_class(text)) {
    m_input = value;
    m_is_string = false;
    m_string = QelDescStr();
    open(text->get_aligned());
    // Text in another encoding can be assigned, but qel_regexp_search then reports no match
    // without looking at it.
    m_searchable = QelMbcsTool::is_unicode(text->get_encoding());
    return true;
  }
  QelDescStr converted;
  stack.runtime()->to_string(code, stack, value, converted);
  if (code) return false;
  assign_string(converted);
  return true;
}

void QelRegExpSubject::assign_string(const QelDescStr& text) {
  m_string = qel_utf16(text);
  // The input becomes the converted text and not the value it came from, so the positions of a
  // match refer to what input shows.
  m_input.assign_string(m_string);
  m_is_string = true;
  m_searchable = true;
  // The cursor goes first, as it was built on the raw pointer of the enumerator that the next line
  // lets go.
  m_cursor.reset();
  m_enumerator = QelTextEnumerator::Ptr();
  // Lengths and positions count UTF-16 units, two bytes each.
  m_length = static_cast<uint64_t>(m_string.byte_length() / 2);
}

void QelRegExpSubject::open(QelTextEnumerator::Ptr enumerator) {
  // Dropped before the enumerator is replaced, because the cursor works on a plain pointer to it.
  m_cursor.reset();
  m_enumerator = std::move(enumerator);
  open_cursor();
}

void QelRegExpSubject::open_cursor() {
  m_cursor = std::make_unique<TextPieceCursor>(m_enumerator.get(), 4);
  m_length = m_cursor->length();
}

TextPieceCursor& QelRegExpSubject::cursor() {
  if (!m_cursor) {
    // A string gets its enumerator when a cursor is first asked for. Searches of strings run on
    // the units directly and do without both.
    if (!m_enumerator) m_enumerator = QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(m_string));
    open_cursor();
  }
  return *m_cursor;
}

QelDescStr QelRegExpSubject::text(uint64_t start, uint64_t count) {
  if (m_is_string) {
    QelDescStr piece;
    piece.assign_mid(m_string, static_cast<int64_t>(start), static_cast<int64_t>(count));
    return piece;
  }
  // Text from the enumerator is brought to UTF-16, so that both kinds of subject give the same
  // form.
  return qel_utf16(m_enumerator->read_range(start, count));
}

// --- searching -------------------------------------------------------------------------------

bool qel_regexp_search_window(QelJavaScriptRegExp& expression, QelRegExpSubject& subject, double start,
                              double end, bool backward, double* resolved_end, bool* refused) {
  // The local stands in when the caller passes no pointer, so the code below can write through
  // refused unchecked. It stays true on the returns for impossible bounds, which lets the caller
  // tell them from a search that found nothing.
  bool refused_here = true;
  if (!refused) refused = &refused_here;
  *refused = true;
  const double length = static_cast<double>(subject.length());
  // A lastIndex that is no number starts at 0, as ToInteger reads it.
  if (std::isnan(start)) start = backward ? length : 0;
  if (std::isnan(end)) end = backward ? 0 : length;
  // An infinite bound of either sign means no bound: the far end of the text for the direction of
  // the search.
  if (std::isinf(end)) end = backward ? 0 : length;
  if (std::isinf(start)) start = backward ? length : 0;
  // Reported before rounding and clamping, as qel_regexp_search may store it in last_index.
  if (resolved_end) *resolved_end = end;
  // A negative start refuses the search in both directions; it is not moved to 0.
  if (start < 0) return false;
  start = std::floor(start);
  end = std::floor(end);
  double low, high;
  if (!backward) {
    if (end > length) end = length;
    // A start equal to the length is allowed, as is an empty window, because an empty match can
    // sit at the end of the text.
    if (start > length || end < start) return false;
    low = start;
    high = end;
  } else {
    if (start > length) start = length;
    if (end < 0) end = 0;
    // Backward the start is the upper edge: start 5 and end 2 give low 2 and high 5. Unlike
    // forward, an empty window is refused.
    if (!(start > end)) return false;
    low = end;
    high = start;
  }
  *refused = false;
  if (!expression.searched_pattern().is_compiled()) return false;
  if (subject.is_string()) {
    // A string's units are searched where they are.
    const std::u16string_view units = qel_unit_view(subject.string());
    // The whole string is passed along with this window, so positions in the ranges count from the
    // start of the text and not from the window.
    const auto from = static_cast<uint64_t>(low), to = static_cast<uint64_t>(high);
    uint32_t flags = 0;
    if (from > 0) {
      // The code point before the range: a pair when the two units before
      // it make one.
      uint32_t previous = units[from - 1];
      // The unsigned subtraction tests a whole range in one comparison, since smaller values wrap
      // to huge ones. For the units D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      if (previous - 0xDC00u < 0x400u && from >= 2 && uint32_t(units[from - 2]) - 0xD800u < 0x400u)
        previous = 0x10000u + ((uint32_t(units[from - 2]) - 0xD800u) << 10) + (previous - 0xDC00u);
      flags = window_start_flags(previous);
    }
    if (!backward)
      return expression.pattern.search_units(units.data(), units.size(), from, to, &expression.ranges, flags);
    return expression.pattern.search_backward_units(units.data(), units.size(), from, to, &expression.ranges, flags);
  }
  TextPieceCursor& cursor = subject.cursor();
  const Qel::RegularExpression::Iterator first = cursor.at(static_cast<uint64_t>(low));
  const Qel::RegularExpression::Iterator last = cursor.at(static_cast<uint64_t>(high));
  uint32_t flags = 0;
  if (low > 0) {
    // A copy is stepped back, as first is still needed as the edge of the window. The test of low
    // above keeps it from leaving the start of the text.
    Qel::RegularExpression::Iterator before = first;
    --before;
    flags = window_start_flags(static_cast<uint32_t>(*before));
  }
  if (!backward) return expression.pattern.search_enumerator(first, last, &expression.ranges, flags);
  return expression.pattern.search_backward_enumerator(first, last, &expression.ranges, flags);
}

// Only a global expression reads and moves last_index. For "ab" with the g flag on "abab" it goes
// to 2, then to 4, and the third search fails and sets it back to 0. Other expressions search the
// whole text each time.
bool qel_regexp_search(QelJavaScriptRegExp& expression, QelRegExpSubject& subject, bool backward) {
  if (!subject.searchable()) return false;
  double start, end;
  if (expression.global) {
    start = expression.last_index;
    end = expression.end_index;
  } else {
    start = backward ? kInfinity : 0;
    end = backward ? 0 : kInfinity;
  }
  double resolved_end = end;
  bool refused = false;
  const bool found = qel_regexp_search_window(expression, subject, start, end, backward, &resolved_end, &refused);
  if (expression.global) {
    if (found) {
      const Qel::RegularExpression::Range& match = *expression.ranges.item(0);
      // The next search goes on behind the match, or before it when running backward. After an
      // empty match in a forward search this is the match's own position, so the same search would
      // find it again unless the caller moves on.
      expression.last_index = static_cast<double>(backward ? match.start : match.start + match.count);
    } else {
      // A backward search that ran and found nothing leaves last_index at its lower bound. One
      // refused for its bounds, like any failed forward search, goes back to 0.
      expression.last_index = backward && !refused ? resolved_end : 0;
    }
  }
  return found;
}

// False means there is no text to give: the number is too high, or the group took no part in the
// match, which its count of npos marks. A group that matched nothing gives true and an empty text.
bool qel_regexp_group_text(QelJavaScriptRegExp& expression, QelRegExpSubject& subject, uint32_t group,
                           QelDescStr& out) {
  if (group >= expression.ranges.count()) return false;
  const Qel::RegularExpression::Range& range = *expression.ranges.item(group);
  if (range.count == npos) return false;
  out = subject.text(range.start, range.count);
  return true;
}

bool qel_regexp_match_array(int32_t& code, QelInterpretStack& stack, QelJavaScriptRegExp& expression,
                            QelRegExpSubject& subject, QelVariant& out) {
  QelIGCVariant array(stack);
  if (!qel_new_array(code, stack, array)) return false;
  QelScriptableObject* object = array.object();
  // Group 0 is the whole match, so the captures follow from element 1.
  const uint32_t groups = expression.ranges.count();
  for (uint32_t i = 0; i < groups; ++i) {
    QelIGCVariant element(stack);
    QelDescStr text;
    if (qel_regexp_group_text(expression, subject, i, text))
      element.assign_string(text);
    else
      element.reset();
    if (!qel_array_put(code, stack, object, i, element)) return false;
  }
  // The array is new: its members go in as its own, as qel_array_put's do.
  const Qel::RegularExpression::Range& match = *expression.ranges.item(0);
  QelIGCVariant value(stack);
  value.assign_double(static_cast<double>(match.start));
  object->put_own_member(code, key(stack, QelRuntimeKey::index), stack, value);
  if (code) return false;
  value.assign_double(static_cast<double>(match.start + match.count));
  object->put_own_member(code, key(stack, QelRuntimeKey::end_index), stack, value);
  if (code) return false;
  value = subject.input();
  object->put_own_member(code, key(stack, QelRuntimeKey::input), stack, value);
  if (code) return false;
  // Set at the very end, so a failure on the way leaves the caller's variable as it was.
  out = array;
  return true;
}

// The holder is given the object, and out is a plain pointer to the same one, so the holder has to
// outlive the use of out. The prototype is looked up through the global object; without an
// instance, or when the global is no object, that step is skipped.
bool qel_new_regexp(int32_t& code, QelInterpretStack& stack, QelIGCVariant& holder, QelJavaScriptRegExp*& out) {
  code = 0;
  out = new (std::nothrow) QelJavaScriptRegExp(*stack.runtime());
  if (!out) {
    qel_out_of_memory(code);
    return false;
  }
  holder.set_object(out);
  if (QelInterpreterInstance* instance = stack.instance()) {
    QelIGCVariant prototype(stack);
    instance->get_global(prototype, stack.runtime()->class_key(QelRuntimeClass::regexp));
    if (prototype.object()) out->set_prototype_field(prototype.object());
  }
  return true;
}

// A RegExp is used as it stands: out points to the caller's own object, the holder is not touched,
// and a global search will move that object's last_index. Anything else becomes the source of a
// new expression without flags, and undefined an empty one.
bool qel_regexp_from_value(int32_t& code, QelInterpretStack& stack, const QelVariant& value, QelIGCVariant& holder,
                           QelJavaScriptRegExp*& out) {
  code = 0;
  if (value.get_object_of_class(out)) return true;
  QelDescStr source(u"", 0);
  if (!value.is_undefined() && !value.is_empty()) {
    QelDescStr text;
    stack.runtime()->to_string(code, stack, value, text);
    if (code) return false;
    source = text;
  }
  if (!qel_new_regexp(code, stack, holder, out)) return false;
  out->compile(code, stack, source, QelDescStr(u"", 0));
  return code == 0;
}

// --- replacement ---------------------------------------------------------------------------

bool qel_is_callable(const QelVariant& value) { return is_script_function(value) || is_native_function(value); }

// Expects groups in the order match, text before, text after, captures, so capture 1 sits in slot
// 3 and put_group adds 2. The result is appended to out, which is not cleared.
void qel_expand_replace_pattern(const QelDescStr& pattern, const std::vector<QelDescStr>& groups,
                                std::u16string& out) {
  const std::u16string_view text = qel_unit_view(pattern);
  auto is_digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  auto put_group = [&](size_t number) {
    if (number + 2 < groups.size()) {
      out.append(qel_unit_view(groups[number + 2]));
    } else {
      out += u"[substring ";
      for (char digit : std::to_string(number)) out.push_back(static_cast<char16_t>(digit));
      out += u" does not exist]";
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A "$" at the end has nothing to refer to and stays as written.
    if (c != u'$' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    const char16_t next = text[i + 1];
    if (next == u'$') {
      out.push_back(u'$');
      ++i;
    } else if (next == u'&' || next == u'`' || next == u'\'') {
      const size_t slot = next == u'&' ? 0 : next == u'`' ? 1 : 2;
      if (slot < groups.size()) out.append(qel_unit_view(groups[slot]));
      ++i;
    } else if (is_digit(next) && i + 2 < text.size() && is_digit(text[i + 2]) &&
               !(next == u'0' && text[i + 2] == u'0')) {
      put_group(static_cast<size_t>((next - u'0') * 10 + (text[i + 2] - u'0')));
      i += 2;
    } else if (next >= u'1' && next <= u'9') {
      put_group(static_cast<size_t>(next - u'0'));
      ++i;
    } else {
      out.push_back(c);
    }
  }
}

bool qel_replacement_text(int32_t& code, QelInterpretStack& stack, const QelVariant& replace_value,
                          const std::vector<QelDescStr>& groups, double position, const QelVariant& whole,
                          QelDescStr& out) {
  code = 0;
  if (!qel_is_callable(replace_value)) {
    QelDescStr pattern;
    stack.runtime()->to_string(code, stack, replace_value, pattern);
    if (code) return false;
    std::u16string text;
    qel_expand_replace_pattern(qel_utf16(pattern), groups, text);
    out = qel_u16(text);
    return true;
  }
  QelIGCVariant function(stack, replace_value);
  // Counts the pushes that worked, so that the pop below removes exactly these, even when a push
  // in the middle failed.
  int32_t pushed = 0;
  auto push = [&](const QelVariant& value) {
    stack.push(code, value);
    if (code == 0) ++pushed;
    return code == 0;
  };
  QelVariant value;
  bool ok = true;
  value.assign_string(groups.empty() ? QelDescStr(u"", 0) : groups[0]);
  ok = push(value);
  // The function receives the match, the captures, the position and the whole subject. Slots 1 and
  // 2, the texts around the match, are for patterns only and are skipped.
  for (size_t i = 3; ok && i < groups.size(); ++i) {
    value.assign_string(groups[i]);
    ok = push(value);
  }
  if (ok) {
    value.assign_double(position);
    ok = push(value);
  }
  if (ok) ok = push(whole);
  QelIGCVariant result(stack);
  // The function's this is the global object, as for any call without a base.
  QelScriptableObject* global = stack.instance() ? stack.instance()->get_global_object() : nullptr;
  if (ok) function.object()->call(code, global, pushed, stack, result, false);
  // Comes before the check of code, so the stack is back at its old height after a failed push or
  // call too.
  stack.pop(pushed);
  if (code) return false;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, result, text);
  if (code) return false;
  out = qel_utf16(text);
  return true;
}

// --- routines ------------------------------------------------------------------------------

namespace {

int32_t regexp_construct(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool construct) {
  code = 0;
  QelIGCVariant pattern(stack, stack.get_argument(0, argument_count));
  QelJavaScriptRegExp* given = nullptr;
  if (pattern.get_object_of_class(given)) {
    // Flags cannot be combined with an existing expression, which brings its own.
    if (qel_argument_given(stack, 1, argument_count)) {
      stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
      return code;
    }
    QelIGCVariant prototype(stack);
    stack.instance()->get_global(prototype, stack.runtime()->class_key(QelRuntimeClass::regexp));
    // RegExp(x) returns the very object it was given, with its prototype set to the global one;
    // new RegExp(x) goes on to make a copy.
    if (!construct) {
      if (prototype.object()) given->set_prototype_field(prototype.object());
      result = pattern;
      return 0;
    }
    QelIGCVariant holder(stack);
    QelJavaScriptRegExp* copy = nullptr;
    if (!qel_new_regexp(code, stack, holder, copy)) return code;
    copy->copy_from(code, stack, *given);
    if (code) return code;
    result = holder;
    return 0;
  }
  QelDescStr source(u"", 0), flags(u"", 0);
  if (qel_argument_given(stack, 0, argument_count) && !qel_read_string(code, stack, 0, argument_count, source))
    return code;
  if (qel_argument_given(stack, 1, argument_count) && !qel_read_string(code, stack, 1, argument_count, flags))
    return code;
  QelIGCVariant holder(stack);
  QelJavaScriptRegExp* made = nullptr;
  if (!qel_new_regexp(code, stack, holder, made)) return code;
  made->compile(code, stack, source, flags);
  if (code) return code;
  // The result is set after the compile has succeeded, so a bad pattern hands out no half-made
  // object.
  result = holder;
  return 0;
}

int32_t regexp_format(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                      QelVariant& result, int32_t, bool) {
  code = 0;
  QelIGCVariant match(stack, stack.get_argument(0, argument_count));
  // Any object passes here; what counts are the members input, index, endIndex and length that
  // qel_regexp_match_array and the array provide.
  QelScriptableObject* array = match.object();
  if (!array) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected an Array as parameter 0"));
    return code;
  }
  QelInterpretRuntime& runtime = *stack.runtime();
  QelIGCVariant input(stack);
  array->get_member_value(code, key(stack, QelRuntimeKey::input), stack, input);
  if (code) return code;
  QelRegExpSubject subject;
  if (!subject.assign(code, stack, input)) return code;
  QelIGCVariant value(stack);
  int32_t index = 0, end_index = 0;
  array->get_member_value(code, key(stack, QelRuntimeKey::index), stack, value);
  if (code == 0) runtime.to_integer(code, stack, value, index);
  if (code == 0) array->get_member_value(code, key(stack, QelRuntimeKey::end_index), stack, value);
  if (code == 0) runtime.to_integer(code, stack, value, end_index);
  if (code == 0) array->get_member_value(code, key(stack, QelRuntimeKey::length), stack, value);
  uint32_t length = 0;
  if (code == 0) runtime.to_uint32(code, stack, value, length);
  if (code) return code;
  const uint64_t total = subject.length();
  // The positions come from members a script can change, so they are held within 0 and the length
  // before text is cut: -5 becomes 0, and 90 in a text of 10 becomes 10.
  auto clamp = [&](int32_t position) { return position < 0 ? 0 : std::min<uint64_t>(uint64_t(position), total); };
  std::vector<QelDescStr> groups;
  // The length is read from the object and may be huge, so each round asks the breaker whether to
  // go on.
  QelNativeLoopBreaker breaker(stack);
  for (uint32_t i = 0; i < length; ++i) {
    if (!breaker.step(code)) return code;
    array->get_member_value(code, SQelMemberName::from_index(static_cast<int32_t>(i)), stack, value);
    QelDescStr text;
    if (code == 0) runtime.to_string(code, stack, value, text);
    if (code) return code;
    // The two texts around the match go in right after element 0, in the order the replacement
    // code expects. For the input "xaby" with index 1 and endIndex 3 they are "x" and "y".
    if (i == 0) {
      groups.push_back(qel_utf16(text));
      const uint64_t before = clamp(index), after = clamp(end_index);
      groups.push_back(subject.text(0, before));
      groups.push_back(subject.text(after, total - after));
    } else {
      groups.push_back(qel_utf16(text));
    }
  }
  // A length of 0 still fills the three fixed slots, so "$&" and its like expand to empty text.
  if (groups.empty()) groups.assign(3, QelDescStr(u"", 0));
  QelIGCVariant replacement(stack, stack.get_argument(1, argument_count));
  QelDescStr text;
  if (!qel_replacement_text(code, stack, replacement, groups, index, input, text)) return code;
  return result.string_result(text);
}

int32_t regexp_method(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                      QelVariant& result, int32_t member_id, bool) {
  code = 0;
  auto* expression = qel_object_cast<QelJavaScriptRegExp>(self);
  // The methods can be reached with another object as this, which ends in a type error.
  if (!expression) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  if (member_id == id_to_string || member_id == id_to_source) return result.string_result(expression->to_text());
  QelIGCVariant argument(stack, stack.get_argument(0, argument_count));
  QelRegExpSubject subject;
  if (!subject.assign(code, stack, argument)) return code;
  // Runs for test as well, so on a global expression test moves last_index just as exec does.
  const bool found = qel_regexp_search(*expression, subject, member_id == id_exec_backward);
  if (member_id == id_test) return result.boolean_result(found);
  if (!found) {
    result.set_null();
    return 0;
  }
  QelIGCVariant array(stack);
  // Must come directly after the search, whose positions it reads from the expression.
  if (!qel_regexp_match_array(code, stack, *expression, subject, array)) return code;
  result = array;
  return 0;
}

wxClassInfo* regexp_class() { return wxCLASSINFO(QelJavaScriptRegExp); }

const SQelScriptMemberEntry kStatics[] = {
    {QEL_STR(u"format"), id_format, 0, &regexp_format, nullptr, 1},
};

}  // namespace

void qel_install_regexp(QelBuiltinTables& tables) {
  // Static, because the tables are given the address of these rows and use them after this
  // function has returned.
  static const SQelScriptMemberEntry members[] = {
      {QEL_STR(u"exec"), id_exec, 0, &regexp_method, nullptr, 1, QelDescStr(), regexp_class()},
      {QEL_STR(u"execBackward"), id_exec_backward, 0, &regexp_method, nullptr, 1, QelDescStr(), regexp_class()},
      {QEL_STR(u"test"), id_test, 0, &regexp_method, nullptr, 1, QelDescStr(), regexp_class()},
      {QEL_STR(u"toString"), id_to_string, 0, &regexp_method, nullptr, 0, QelDescStr(), regexp_class()},
      {QEL_STR(u"toSource"), id_to_source, 0, &regexp_method, nullptr, 0, QelDescStr(), regexp_class()},
  };
  tables.class_of(QelRuntimeClass::regexp) = {QEL_STR(u"RegExp"), QEL_STR(u"Object"), regexp_class(), members,
                                              sizeof(members) / sizeof(members[0])};
  // regexp_construct stands in both function slots and tells the two uses apart by its construct
  // argument. The 1 after kStatics counts its single row and has to grow with it.
  tables.row_of(QelRuntimeClass::regexp) = {QEL_STR(u"RegExp"), id_constructor, 0, &regexp_construct,
                                            &regexp_construct, 1, QEL_STR(u"RegExp"), nullptr, kStatics, 1};
}
