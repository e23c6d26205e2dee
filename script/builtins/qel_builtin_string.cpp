// String: the constructor, fromCharCode and the prototype's methods,
// including the matching methods that share the RegExp searches.

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "script/builtins/qel_builtin_regexp.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"

namespace {

// Gives scripts their String constructor and the methods of string values, all working on UTF-16
// units. A call enters through the tables filled at the end, several members sharing one handler
// that switches on the member id. The general handler first turns the this value into text, then
// either answers from a view of its units or passes the text on to the match, replace or split
// helpers. Those helpers drive a RegExp object whose ranges and lastIndex are shared state, so
// results are read out of it before the next search. Failures travel as the returned code, with
// the result left for the success path.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Serves both as charCodeAt's answer outside the text and as the mark for "no position given" in
// lastIndexOf, which index_of turns into the text's length.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Table rows that share a handler differ only by these ids, and the handler picks its branch from
// them, so a member's table row and its case have to use the same constant.
enum : int32_t {
  id_constructor = 219,
  id_to_string = 0x63,
  id_to_source = 0x64,
  id_char_at = 0x66,
  id_char_code_at = 0x67,
  id_index_of = 0x68,
  id_last_index_of = 0x69,
  id_replace = 0x6A,
  id_slice = 0x6B,
  id_split = 0x6C,
  id_substring = 0x6D,
  id_to_lower_case = 0x6E,
  id_to_locale_lower_case = 0x6F,
  id_to_upper_case = 0x70,
  id_to_locale_upper_case = 0x71,
  id_from_char_code = 0x72,
  id_concat = 0x74,
  id_locale_compare = 0x75,
  id_match = 0x76,
  id_search = 0x77,
  id_value_of = 0xD4,
};

// The two ranges don't overlap, so one unit is enough to tell which half of a pair it is.
// charCodeAt needs both tests to pass on neighbouring units before it joins them.
bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Registered both as the plain call and as the constructor; the construct flag tells them apart. A
// plain call returns the converted text itself, while new wraps that text in an object.
int32_t string_construct(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool construct) {
  code = 0;
  // Stays the empty string when no argument is passed. An argument that is passed is converted,
  // whatever its value, and a failed conversion ends the call.
  QelDescStr value(u"", 0);
  if (argument_count > 0 && !qel_read_string(code, stack, 0, argument_count, value)) return code;
  if (!construct) return result.string_result(value);
  auto* wrapper = new (std::nothrow) QelJavaScriptString(*stack.runtime(), value);
  if (!wrapper) return qel_out_of_memory(code);
  result.set_object(wrapper);
  QelIGCVariant prototype(stack);
  // The prototype is looked up through the interpreter instance of this stack at each
  // construction. When the lookup yields no object, the wrapper's prototype field is simply not
  // set.
  stack.instance()->get_global(prototype, stack.runtime()->class_key(QelRuntimeClass::string));
  if (prototype.object()) wrapper->set_prototype_field(prototype.object());
  return 0;
}

// Each argument adds one unit, or two when it lies above 0xFFFF, so the result can be longer than
// the argument count. With no arguments the result is empty.
int32_t string_from_char_code(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                              QelVariant& result, int32_t, bool) {
  code = 0;
  std::u16string units;
  for (int32_t i = 0; i < argument_count; ++i) {
    int32_t value = 0;
    if (!qel_read_int32(code, stack, i, argument_count, value)) return code;
    uint32_t point = static_cast<uint32_t>(value);
    // Values that are no code point keep only their low 16 bits: -1 becomes 0xFFFF and 0x110041
    // becomes 0x0041. After this line point is at most 0x10FFFF, which the surrogate arithmetic
    // below relies on.
    if (value < 0 || point > 0x10FFFF) point &= 0xFFFF;
    if (point <= 0xFFFF) {
      units.push_back(static_cast<char16_t>(point));
    } else {
      // Taking off 0x10000 leaves 20 bits, the upper ten for the high surrogate and the lower ten
      // for the low one. For 0x1F600 that leaves 0xF600, whose parts 0x3D and 0x200 give the units
      // 0xD83D and 0xDE00.
      point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
  }
  return result.string_result(qel_u16(units));
}

// The this-class check of toString, toSource and valueOf.
int32_t string_value(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                     QelVariant& result, int32_t member_id, bool) {
  code = 0;
  // Unlike string_method, which converts its this value to text, these three accept nothing but a
  // String wrapper and raise a TypeError for anything else.
  auto* wrapper = qel_object_cast<QelJavaScriptString>(self);
  if (!wrapper) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  // toString and valueOf share this answer, the wrapped text as it is. Only toSource goes on to
  // the runtime's conversion, which can fail and so has its code checked.
  if (member_id != id_to_source) return result.string_result(qel_utf16(wrapper->value()));
  QelIGCVariant value(stack);
  value.assign_string(wrapper->value());
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text, true);
  if (code) return code;
  return result.string_result(text);
}

// indexOf and lastIndexOf.
double index_of(std::u16string_view text, std::u16string_view search, double position, bool last) {
  const double length = static_cast<double>(text.size());
  // NaN has to be replaced before the clamp, because clamping NaN gives NaN again and the cast to
  // size_t would then be undefined. The replacement is the end of the text for a backward search
  // and its start for a forward one.
  if (std::isnan(position)) position = last ? length : 0;
  // Clamping while still a double lets infinities and huge positions through to the cast without
  // harm; the fraction is then dropped, so 2.7 searches from 2.
  position = std::trunc(std::clamp(position, 0.0, length));
  const size_t pos = static_cast<size_t>(position);
  if (search.empty()) return !last && pos == text.size() ? -1 : position;
  // rfind takes pos as the latest allowed start of a match, not its end. In "canal", a backward
  // search for "a" from 2 gives 1, and from the end gives 3.
  const size_t found = last ? text.rfind(search, pos) : text.find(search, pos);
  return found == std::u16string_view::npos ? -1 : static_cast<double>(found);
}

// The string matching methods.
int32_t string_match(int32_t& code, const QelDescStr& text, int32_t argument_count, QelInterpretStack& stack,
                     QelVariant& result, int32_t member_id) {
  // Has three outcomes: search returns a position, match with a non-global expression returns one
  // match array or null, and match with a global one returns an array of all the matched texts
  // found by the loop.
  QelIGCVariant argument(stack, stack.get_argument(0, argument_count));
  QelIGCVariant holder(stack);
  QelJavaScriptRegExp* expression = nullptr;
  if (!qel_regexp_from_value(code, stack, argument, holder, expression)) return code;
  QelRegExpSubject subject;
  subject.assign_string(text);
  // search passes its own window over the whole subject, so neither the expression's global flag
  // nor its lastIndex decides where it looks. For "abc" and /c/ the answer is 2, the start of
  // group 0.
  if (member_id == id_search) {
    const bool found = qel_regexp_search_window(*expression, subject, 0, kInfinity, false);
    return result.number_result(found ? static_cast<double>(expression->ranges.item(0)->start) : -1);
  }
  if (!expression->global) {
    if (!qel_regexp_search(*expression, subject, false)) {
      result.set_null();
      return 0;
    }
    QelIGCVariant array(stack);
    if (!qel_regexp_match_array(code, stack, *expression, subject, array)) return code;
    result = array;
    return 0;
  }
  // From here on the expression is global. The array is made before the first search, so a text
  // without matches gives an empty array, where the non-global branch gives null.
  QelIGCVariant array(stack);
  if (!qel_new_array(code, stack, array)) return code;
  // The search starts at lastIndex, which may be left over from an earlier use of the same object;
  // without the reset, matches before it would be missed.
  expression->last_index = 0;
  uint32_t count = 0;
  for (;;) {
    const double before = expression->last_index;
    if (!qel_regexp_search(*expression, subject, false)) break;
    QelDescStr matched;
    if (!qel_regexp_group_text(*expression, subject, 0, matched)) matched = QelDescStr(u"", 0);
    if (!qel_array_put_string(code, stack, array.object(), count++, matched)) return code;
    // An empty match at lastIndex leaves it where it was, and the next search would find the same
    // match again without end. Moving one unit on keeps the loop advancing.
    if (expression->last_index == before) expression->last_index += 1;
  }
  result = array;
  return 0;
}

// Builds the new text in out from the unmatched stretches and the replacements. A search value
// that isn't a RegExp is taken as plain text and only its first occurrence is replaced; a RegExp
// goes through the loop, once or for each match by its global flag.
int32_t string_replace(int32_t& code, const QelDescStr& text, int32_t argument_count, QelInterpretStack& stack,
                       QelVariant& result) {
  const std::u16string_view units = qel_unit_view(text);
  QelIGCVariant search_value(stack, stack.get_argument(0, argument_count));
  QelIGCVariant replace_value(stack, stack.get_argument(1, argument_count));
  QelJavaScriptRegExp* expression = nullptr;
  QelDescStr needle;
  // The search value is converted before the replacement value.
  if (!search_value.get_object_of_class(expression)) {
    stack.runtime()->to_string(code, stack, search_value, needle);
    if (code) return code;
  }
  // A replacement that isn't a function is converted once, before any search, so a script's own
  // conversion runs a single time however many matches follow, and runs even when there are none.
  if (!qel_is_callable(replace_value)) {
    QelDescStr pattern;
    stack.runtime()->to_string(code, stack, replace_value, pattern);
    if (code) return code;
    replace_value.assign_string(qel_utf16(pattern));
  }
  QelIGCVariant whole(stack);
  whole.assign_string(text);
  std::u16string out;
  if (!expression) {
    const std::u16string_view needle_units = qel_unit_view(qel_utf16(needle));
    // With "a-b-c" and "-" replaced by "+", found is 1, the groups are "-", "a" and "b-c", and the
    // result is "a+b-c". When nothing is found the text is returned unchanged and the replacement
    // is not evaluated.
    const size_t found = units.find(needle_units);
    if (found == std::u16string_view::npos) return result.string_result(text);
    std::vector<QelDescStr> groups(3);
    groups[0] = qel_utf16(needle);
    groups[1] = qel_u16(units.substr(0, found));
    groups[2] = qel_u16(units.substr(found + needle_units.size()));
    QelDescStr replacement;
    if (!qel_replacement_text(code, stack, replace_value, groups, static_cast<double>(found), whole, replacement))
      return code;
    out.append(units.substr(0, found));
    out.append(qel_unit_view(replacement));
    out.append(units.substr(found + needle_units.size()));
    return result.string_result(qel_u16(out));
  }
  // Keep the expression alive across calls of the replacement function.
  QelIGCVariant expression_holder(stack, search_value);
  QelRegExpSubject subject;
  subject.assign_string(text);
  // Read once, so the loop keeps the same mode to its end even though a replacement function may
  // run script between two searches.
  const bool global = expression->global;
  if (global) expression->last_index = 0;
  size_t previous_end = 0;
  std::vector<QelDescStr> groups;
  for (;;) {
    bool found;
    if (global) {
      const double before = expression->last_index;
      found = qel_regexp_search(*expression, subject, false);
      if (found && expression->last_index == before) expression->last_index += 1;
    } else {
      // A non-global expression searches the whole text and keeps its lastIndex.
      found = subject.searchable() && qel_regexp_search_window(*expression, subject, 0, kInfinity, false);
    }
    if (!found) break;
    // Copied by value, and the groups are extracted before the replacement is evaluated, because a
    // replacement function may search with the same expression and overwrite its ranges.
    const Qel::RegularExpression::Range match = *expression->ranges.item(0);
    const size_t start = static_cast<size_t>(match.start);
    const size_t end = static_cast<size_t>(match.start + match.count);
    // The count includes group 0, and slots 1 and 2 hold the text before and after, so capture g
    // lands in slot g + 2. Two captures give a count of 3, five slots, and captures in slots 3 and
    // 4.
    const uint32_t group_count = expression->ranges.count();
    // A group that took no part stays empty.
    groups.assign(group_count + 2, QelDescStr(u"", 0));
    qel_regexp_group_text(*expression, subject, 0, groups[0]);
    groups[1] = subject.text(0, start);
    groups[2] = subject.text(end, units.size() - end);
    for (uint32_t g = 1; g < group_count; ++g) qel_regexp_group_text(*expression, subject, g, groups[g + 2]);
    QelDescStr replacement;
    if (!qel_replacement_text(code, stack, replace_value, groups, static_cast<double>(start), whole, replacement))
      return code;
    // Copies the stretch between the previous match and this one. For "aXbXc" with /X/g and "-",
    // the passes append "a-" and "b-", previous_end ends at 4, and the tail after the loop adds
    // "c".
    if (start > previous_end) out.append(units.substr(previous_end, start - previous_end));
    out.append(qel_unit_view(replacement));
    previous_end = std::max(previous_end, end);
    if (!global) break;
  }
  if (previous_end < units.size()) out.append(units.substr(previous_end));
  return result.string_result(qel_u16(out));
}

// The limit is converted before the separator, and a limit of 0 returns the empty array without
// converting the separator at all. Every later exit returns the same array, filled as far as it
// got.
int32_t string_split(int32_t& code, const QelDescStr& text, int32_t argument_count, QelInterpretStack& stack,
                     QelVariant& result) {
  const std::u16string_view units = qel_unit_view(text);
  QelIGCVariant array(stack);
  if (!qel_new_array(code, stack, array)) return code;
  QelScriptableObject* out = array.object();
  uint32_t limit = 0xFFFFFFFFu;
  if (qel_argument_given(stack, 1, argument_count)) {
    QelIGCVariant argument(stack, stack.get_argument(1, argument_count));
    int32_t value = 0;
    stack.runtime()->to_integer(code, stack, argument, value);
    if (code) return code;
    // The signed value is reinterpreted as unsigned, so -1 becomes 0xFFFFFFFF, the same as giving
    // no limit.
    limit = static_cast<uint32_t>(value);
    if (limit == 0) {
      result = array;
      return 0;
    }
  }
  QelIGCVariant separator(stack, stack.get_argument(0, argument_count));
  QelJavaScriptRegExp* expression = nullptr;
  const bool has_separator = qel_argument_given(stack, 0, argument_count);
  std::u16string separator_text;
  if (has_separator && !separator.get_object_of_class(expression)) {
    QelDescStr converted;
    stack.runtime()->to_string(code, stack, separator, converted);
    if (code) return code;
    // The units are copied into a string of this function, since the converted text goes away at
    // the end of the block while the lambda below still searches for them later.
    separator_text = qel_unit_view(qel_utf16(converted));
  }
  QelRegExpSubject subject;
  subject.assign_string(text);
  // The next separator at or after p: its start and end; false when none.
  auto next = [&](size_t p, size_t& start, size_t& end) {
    if (expression) {
      if (!subject.searchable() || !qel_regexp_search_window(*expression, subject, double(p), kInfinity, false))
        return false;
      const Qel::RegularExpression::Range& match = *expression->ranges.item(0);
      start = static_cast<size_t>(match.start);
      end = static_cast<size_t>(match.start + match.count);
      return true;
    }
    const size_t found = units.find(separator_text, p);
    if (found == std::u16string_view::npos) return false;
    start = found;
    end = found + separator_text.size();
    return true;
  };
  // An empty text gives an empty array if the separator can match nothing, as "" does, and
  // otherwise an array holding the one empty string, as "," does.
  if (units.empty()) {
    size_t start = 0, end = 0;
    if (!has_separator || !next(0, start, end)) {
      if (!qel_array_put_string(code, stack, out, 0, text)) return code;
    }
    result = array;
    return 0;
  }
  if (!has_separator) {
    if (!qel_array_put_string(code, stack, out, 0, text)) return code;
    result = array;
    return 0;
  }
  // q is where the current piece begins and p where the next search begins. They part only after
  // an empty match at q, when p moves ahead and q stays.
  size_t p = 0, q = 0;
  uint32_t k = 0;
  for (;;) {
    size_t start = 0, end = 0;
    // A separator found at the very end of the text doesn't count, so an empty separator adds no
    // empty piece after the last unit.
    if (p > units.size() || !next(p, start, end) || start >= units.size()) break;
    // end can equal q only for an empty match at the piece's own start, which would cut off an
    // empty piece and never advance. Splitting "abc" by "" skips the match at 0, cuts "a" at 1 and
    // "b" at 2, and leaves "c" as the tail.
    if (end == q) {
      p = start + 1;
      continue;
    }
    if (!qel_array_put_string(code, stack, out, k++, qel_u16(units.substr(q, start - q)))) return code;
    // Tested after each element, captures included, so k stays below the limit whenever the loop
    // goes on, and the tail piece after the loop has room.
    if (k == limit) {
      result = array;
      return 0;
    }
    q = p = end;
    if (expression) {
      // The captures of the separator go into the array between the pieces and count towards the
      // limit. A group that took no part still uses up an index, so the later elements keep their
      // places.
      const uint32_t groups = expression->ranges.count();
      for (uint32_t g = 1; g < groups; ++g) {
        QelIGCVariant element(stack);
        QelDescStr group_text;
        if (qel_regexp_group_text(*expression, subject, g, group_text))
          element.assign_string(group_text);
        else
          element.reset();
        if (!qel_array_put(code, stack, out, k++, element)) return code;
        if (k == limit) {
          result = array;
          return 0;
        }
      }
    }
  }
  // The tail is added even when it is empty: "a," split by "," gives "a" and "". With no separator
  // found, q is still 0 and the tail is the whole text.
  if (!qel_array_put_string(code, stack, out, k, qel_u16(units.substr(std::min(q, units.size()))))) return code;
  result = array;
  return 0;
}

// Units [from, from + count) of a UTF-16 text: a piece of at least half
// the text shares its buffer (a long text cut by a little is not copied),
// a shorter one is copied, so that it never keeps a text more than twice
// its length alive.
QelDescStr piece_of(const QelDescStr& text, std::u16string_view units, size_t from, size_t count) {
  // For a text of 10 units, 5 units are shared and 4 are copied. The test for 0 matters for an
  // empty text, where 0 < 0 fails and the empty piece would otherwise take the sharing path.
  if (count == 0 || 2 * count < units.size()) return qel_u16(units.substr(from, count));
  QelDescStr piece;
  piece.assign_mid(text, static_cast<int64_t>(from), static_cast<int64_t>(count));
  return piece;
}

// units is a view into text, so text must stay unchanged and alive for the whole call; the cases
// that alter text work on a copy of their own.
int32_t string_method(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                      QelVariant& result, int32_t member_id, bool) {
  code = 0;
  QelDescStr text;
  if (!qel_this_string(code, self, stack, text)) return code;
  const std::u16string_view units = qel_unit_view(text);
  const double length = static_cast<double>(units.size());
  switch (member_id) {
    case id_char_at:
    case id_char_code_at: {
      int32_t position = 0;
      if (argument_count > 0 && !qel_read_int32(code, stack, 0, argument_count, position)) return code;
      // The sign is tested first because the cast would turn a negative position into a huge one.
      // Outside the text, charAt gives an empty string and charCodeAt gives NaN.
      if (position < 0 || static_cast<size_t>(position) >= units.size())
        return member_id == id_char_at ? result.string_result(QelDescStr(u"", 0)) : result.number_result(kNaN);
      const size_t at = static_cast<size_t>(position);
      if (member_id == id_char_at) return result.string_result(qel_u16(units.substr(at, 1)));
      const char16_t unit = units[at];
      // A complete pair is read as one code point, the reverse of string_from_char_code: 0xD83D
      // and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. Asked at the second half, or at a half
      // without its partner, charCodeAt returns the bare unit. charAt above always returns a
      // single unit.
      if (is_high_surrogate(unit) && at + 1 < units.size() && is_low_surrogate(units[at + 1]))
        return result.number_result(0x10000 + ((unit - 0xD800) << 10) + (units[at + 1] - 0xDC00));
      return result.number_result(unit);
    }
    case id_concat: {
      std::u16string out(units);
      for (int32_t i = 0; i < argument_count; ++i) {
        QelDescStr piece;
        if (!qel_read_string(code, stack, i, argument_count, piece)) return code;
        out.append(qel_unit_view(piece));
      }
      return result.string_result(qel_u16(out));
    }
    case id_index_of:
    case id_last_index_of: {
      QelDescStr search;
      if (!qel_read_string(code, stack, 0, argument_count, search)) return code;
      // The defaults stand when no position is passed: the start for indexOf, and for lastIndexOf
      // the NaN that index_of reads as the end.
      double position = member_id == id_index_of ? 0 : kNaN;
      if (argument_count > 1 && !qel_read_number(code, stack, 1, argument_count, position)) return code;
      return result.number_result(index_of(units, qel_unit_view(search), position, member_id == id_last_index_of));
    }
    case id_locale_compare: {
      QelDescStr other;
      if (!qel_read_string(code, stack, 0, argument_count, other)) return code;
      // Compares unit values, with no locale rules: "Z" (0x5A) sorts before "a" (0x61). compare
      // promises only a sign, so the result is brought to -1, 0 or 1.
      const int comparison = units.compare(qel_unit_view(other));
      return result.number_result(comparison < 0 ? -1 : comparison > 0 ? 1 : 0);
    }
    case id_match:
    case id_search:
      return string_match(code, text, argument_count, stack, result, member_id);
    case id_replace:
      return string_replace(code, text, argument_count, stack, result);
    case id_split:
      return string_split(code, text, argument_count, stack, result);
    case id_slice: {
      int32_t start = 0, end = static_cast<int32_t>(std::min(length, 2147483647.0));
      if (!qel_read_int32(code, stack, 0, argument_count, start)) return code;
      if (qel_argument_given(stack, 1, argument_count) && !qel_read_int32(code, stack, 1, argument_count, end))
        return code;
      // A negative bound counts from the end, and both bounds are kept within the text. With 10
      // units, slice(-3, -1) resolves to 7 and 9 and returns two units; bounds that meet or cross
      // give an empty string, as they are not swapped.
      auto resolve = [&](int32_t value) {
        double v = value;
        return v < 0 ? std::max(length + v, 0.0) : std::min(v, length);
      };
      const double from = resolve(start), to = resolve(end);
      if (from >= to) return result.string_result(QelDescStr(u"", 0));
      return result.string_result(piece_of(text, units, size_t(from), size_t(to - from)));
    }
    case id_substring: {
      double start = 0, end = length;
      if (!qel_read_number(code, stack, 0, argument_count, start)) return code;
      if (qel_argument_given(stack, 1, argument_count) && !qel_read_number(code, stack, 1, argument_count, end))
        return code;
      // The bounds stay doubles, so infinities clamp to the ends of the text, NaN counts as 0 and
      // fractions are dropped. A negative bound becomes 0 here, where slice would count from the
      // end.
      auto resolve = [&](double v) { return std::isnan(v) ? 0.0 : std::trunc(std::clamp(v, 0.0, length)); };
      const double a = resolve(start), b = resolve(end);
      // Crossed bounds are swapped: substring(4, 1) of "hello" takes units 1 to 4 and returns
      // "ell". This also keeps to - from from going negative before the cast.
      const double from = std::min(a, b), to = std::max(a, b);
      return result.string_result(piece_of(text, units, size_t(from), size_t(to - from)));
    }
    case id_to_lower_case:
    case id_to_locale_lower_case:
    case id_to_upper_case:
    case id_to_locale_upper_case: {
      // The case change works in place, so it is made on a new string and not on text. The locale
      // variants take the same path as the plain ones.
      QelDescStr changed = qel_u16(units);
      const bool lower = member_id == id_to_lower_case || member_id == id_to_locale_lower_case;
      if (!(lower ? changed.make_lower() : changed.make_upper()))
        return qel_out_of_memory(code);
      return result.string_result(changed);
    }
    default:
      // The thread's error description is cleared first, so that a text left by an earlier error
      // isn't taken for the description of this code.
      QelError::clear_thread_description();
      code = QEL_SCRIPT_BAD_MEMBER_CODE;
      return code;
  }
}

const SQelScriptMemberEntry kStatics[] = {
    {QEL_STR(u"fromCharCode"), id_from_char_code, 0, &string_from_char_code, nullptr, 1},
};

}  // namespace

// Fills two entries for String: the class with its prototype members, and the row of the
// constructor with its statics. The member array is static because the class entry refers to it
// after this function returns. Only the three string_value rows name string_class; the others
// leave it out, as string_method converts its this value.
void qel_install_string(QelBuiltinTables& tables) {
  wxClassInfo* string_class = wxCLASSINFO(QelJavaScriptString);
  static const SQelScriptMemberEntry members[] = {
      {QEL_STR(u"toString"), id_to_string, 0, &string_value, nullptr, 0, QelDescStr(), string_class},
      {QEL_STR(u"valueOf"), id_value_of, 0, &string_value, nullptr, 0, QelDescStr(), string_class},
      {QEL_STR(u"toSource"), id_to_source, 0, &string_value, nullptr, 0, QelDescStr(), string_class},
      {QEL_STR(u"charAt"), id_char_at, 0, &string_method, nullptr, 1},
      {QEL_STR(u"charCodeAt"), id_char_code_at, 0, &string_method, nullptr, 1},
      {QEL_STR(u"concat"), id_concat, 0, &string_method, nullptr, 1},
      {QEL_STR(u"indexOf"), id_index_of, 0, &string_method, nullptr, 1},
      {QEL_STR(u"lastIndexOf"), id_last_index_of, 0, &string_method, nullptr, 1},
      {QEL_STR(u"localeCompare"), id_locale_compare, 0, &string_method, nullptr, 1},
      {QEL_STR(u"match"), id_match, 0, &string_method, nullptr, 1},
      {QEL_STR(u"replace"), id_replace, 0, &string_method, nullptr, 2},
      {QEL_STR(u"search"), id_search, 0, &string_method, nullptr, 2},
      {QEL_STR(u"slice"), id_slice, 0, &string_method, nullptr, 2},
      {QEL_STR(u"split"), id_split, 0, &string_method, nullptr, 2},
      {QEL_STR(u"substring"), id_substring, 0, &string_method, nullptr, 2},
      {QEL_STR(u"toLowerCase"), id_to_lower_case, 0, &string_method, nullptr, 0},
      {QEL_STR(u"toLocaleLowerCase"), id_to_locale_lower_case, 0, &string_method, nullptr, 0},
      {QEL_STR(u"toUpperCase"), id_to_upper_case, 0, &string_method, nullptr, 0},
      {QEL_STR(u"toLocaleUpperCase"), id_to_locale_upper_case, 0, &string_method, nullptr, 0},
  };
  tables.class_of(QelRuntimeClass::string) = {QEL_STR(u"String"), QEL_STR(u"Object"), string_class, members,
                                              sizeof(members) / sizeof(members[0])};
  tables.row_of(QelRuntimeClass::string) = {QEL_STR(u"String"), id_constructor, 0, &string_construct,
                                            &string_construct, 1, QEL_STR(u"String"), nullptr, kStatics, 1};
}
