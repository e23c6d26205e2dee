// Array and Array.prototype.
#include "script/builtins/qel_builtin_array.h"

#include <cmath>
#include <algorithm>
#include <optional>
#include <typeinfo>
#include <vector>

#include "script/builtins/qel_builtin_support.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_evaluator.h"
#include "script/qel_script_errors.h"

// Implements the script Array: its constructor, prototype methods and array object class, plus two
// helpers for array-like objects. The install function at the end registers the constructor and
// the member table, whose rows lead to one dispatcher that selects the operation by id. Those
// operations work on whatever object they are given, through index keys and its length, while an
// actual array keeps its length in a field that element and length writes update. Failures travel
// in a code reference, usually gathered from several steps, so callers look at it before they rely
// on a result. New arrays and values in flight sit in rooted variants while other calls run.
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptArray, QelInterpretObject);

namespace {

// The largest element index. One more than it, 4294967295, is the largest length and still fits in
// 32 bits, so the range checks below compare against kMaxIndex + 1ull in 64 bits.
constexpr uint32_t kMaxIndex = 4294967294u;

// Keys carry the index as a signed number with the same bits: 4294967294 becomes -2. Code that
// reads an index back from next_index therefore casts it to uint32_t before comparing it.
SQelMemberName index_key(uint32_t index) { return SQelMemberName::from_index(static_cast<int32_t>(index)); }

const SQelMemberName& length_key(QelInterpretStack& stack) { return stack.runtime()->key(QelRuntimeKey::length); }

// Objects whose indexed members all live in their member map, so that the
// next-index walk finds every one.
bool walks_indices(QelScriptableObject& object) {
  // A string object is kept out although it may be an interpreted object; for it the callers fall
  // back to testing one index after another.
  return object.IsKindOf(wxCLASSINFO(QelInterpretObject)) && !object.IsKindOf(wxCLASSINFO(QelJavaScriptString));
}

// Raises into a step of its own and merges that into code, so the caller may already hold a
// failure in code when it calls this. The accessors below follow the same pattern.
void raise_range(int32_t& code, QelInterpretStack& stack) {
  int32_t step = 0;
  stack.raise_error(step, QEL_SCRIPT_RANGE_ERROR, QelDescStr());
  qel_keep_first(code, step);
}

void get_at(int32_t& code, QelInterpretStack& stack, QelScriptableObject& object, uint32_t index, QelVariant& out) {
  int32_t step = 0;
  object.get_member_value(step, index_key(index), stack, out);
  qel_keep_first(code, step);
}

// Does not stop the caller on failure: a loop may go on writing and return the gathered code at
// its end.
void put_at(int32_t& code, QelInterpretStack& stack, QelScriptableObject& object, uint32_t index,
            const QelVariant& value) {
  int32_t step = 0;
  object.put_member(step, index_key(index), stack, value);
  qel_keep_first(code, step);
}

// The length is a double because push, unshift and splice can ask for more than 32 bits hold. An
// array given 4294967296 refuses it with a range error in set_length instead of wrapping to 0.
void put_length(int32_t& code, QelInterpretStack& stack, QelScriptableObject& object, double length) {
  QelVariant value;
  value.assign_double(length);
  int32_t step = 0;
  object.put_member(step, length_key(stack), stack, value);
  qel_keep_first(code, step);
}

// A relative position of slice and splice: truncated, negative from the end,
// clamped to [0, n].
uint32_t relative_position(double value, uint32_t n) {
  // NaN counts as 0. With n = 5, -2 gives 3, -9 gives 0, 2.7 gives 2 and infinity gives 5. The
  // bounds are tested on the double before the cast, since casting a double outside the target's
  // range is undefined.
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  if (value < 0) return value + n < 0 ? 0 : static_cast<uint32_t>(value + n);
  return value > n ? n : static_cast<uint32_t>(value);
}

QelJavaScriptArray* new_array(QelInterpretStack& stack) { return new QelJavaScriptArray(*stack.runtime(), stack); }

// A single numeric argument is a length and anything else is a list of elements: 3 gives an array
// of length 3 without elements, the string "3" gives one element, and 2.5 fails with a range error
// from set_length.
int32_t array_construct(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack,
                        QelVariant& result, int32_t, bool) {
  code = 0;
  QelJavaScriptArray* array = new_array(stack);
  // Roots the new array for as long as it is reachable only through the raw pointer; it must live
  // until the array is stored in result.
  QelIGCVariant holder(stack);
  holder.set_object(array);
  const QelVariant& first = stack.get_argument(0, n);
  if (n == 1 && (first.tag() == QelVariant::tag_number || first.tag() == QelVariant::tag_integer)) {
    QelIGCVariant length(stack, first);
    array->set_length(code, stack, length);
    if (code) return code;
  } else {
    for (int32_t i = 0; i < n; ++i) {
      QelIGCVariant value(stack, stack.get_argument(i, n));
      put_at(code, stack, *array, static_cast<uint32_t>(i), value);
    }
  }
  result.set_object(array);
  return code;
}

// Deletes the elements from first to end - 1 that exist, through the
// next-index walk where the member map holds them all; false when the
// run was stopped (code set).
bool delete_elements(int32_t& code, QelInterpretStack& stack, QelScriptableObject& self, uint32_t first,
                     uint32_t end) {
  if (walks_indices(self)) {
    // The indexes are collected first and deleted afterwards, so the walk never continues over a
    // member map that is changing under it. The walk starts one before first; for first = 0 that
    // is -1, the position before index 0.
    int32_t found = 0;
    std::vector<uint32_t> doomed;
    for (int32_t at = static_cast<int32_t>(first - 1);
         self.next_index(at, found, false) && static_cast<uint32_t>(found) < end; at = found)
      doomed.push_back(static_cast<uint32_t>(found));
    for (uint32_t index : doomed) self.delete_member(index_key(index), stack);
    return true;
  }
  // Without the walk, every index of the range costs a step, so the breaker gets a chance to stop
  // a long run. Elements deleted up to then stay deleted.
  QelNativeLoopBreaker breaker(stack);
  for (uint64_t i = first; i < end; ++i) {
    if (!breaker.step(code)) return false;
    self.delete_member(index_key(static_cast<uint32_t>(i)), stack);
  }
  return true;
}

// The longest text join builds, in UTF-16 units (1 GiB of text).
constexpr uint64_t kMaxJoinUnits = uint64_t(1) << 29;

// join, and the toLocaleString and toSource forms that convert each element
// through its own method first. A separator value (join's argument) is
// converted after the length is read; without one the separator is ",".
int32_t join(int32_t& code, QelScriptableObject& self, QelInterpretStack& stack, const QelVariant* separator_value,
             const SQelMemberName* method, QelDescStr& out) {
  QelInterpretRuntime& runtime = *stack.runtime();
  // The length is read once; elements that a conversion adds or removes during the loop do not
  // change how many positions are joined.
  const uint32_t n = qel_get_array_like_length(code, stack, self);
  if (code) return code;
  QelDescStr separator = QEL_STR(u",");
  if (separator_value) {
    runtime.to_string(code, stack, *separator_value, separator);
    if (code) return code;
  }
  const std::u16string glue = qel_units(separator);
  // The separators alone past the longest text a join builds: refused at
  // once rather than after minutes of reading holes.
  if (n > 1 && static_cast<uint64_t>(n - 1) * glue.size() > kMaxJoinUnits) return qel_out_of_memory(code);
  QelNativeLoopBreaker breaker(stack);
  std::u16string text;
  for (uint32_t i = 0; i < n; ++i) {
    if (!breaker.step(code)) return code;
    // The separator goes in before the element is looked at, so a null, undefined or missing
    // element still keeps its place: 1, null, 3 joins to "1,,3".
    if (i) text += glue;
    QelIGCVariant element(stack);
    get_at(code, stack, self, i, element);
    if (code) return code;
    if (element.is_null() || element.is_undefined() || element.is_empty()) continue;
    if (method) {
      // A primitive element has to become an object first, because the method is looked up on it
      // and called with it as this.
      runtime.to_object(code, stack, element);
      if (code) return code;
      QelIGCVariant function(stack), converted(stack);
      element.object()->get_member_value(code, *method, stack, function);
      if (code) return code;
      if (function.object()) {
        function.object()->call(code, element.object(), 0, stack, converted, false);
        if (code) return code;
      }
      element.assign(converted);
    }
    QelDescStr piece;
    runtime.to_string(code, stack, element, piece);
    if (code) return code;
    // Checked before appending, with the separators so far already in text, so the text is refused
    // before a large piece is copied into it.
    if (text.size() + static_cast<uint64_t>(piece.length()) > kMaxJoinUnits) return qel_out_of_memory(code);
    text += qel_units(piece);
  }
  out = qel_text(text);
  return 0;
}

// The values a sort orders, held for the collector in one list (a root
// handle of the stack), with the texts of the primitives that compare by a
// text of their own when there is no comparator: every primitive but a
// UTF-16 string, which compares by itself. A value is at most its 32 bytes
// here and a text only where one is made; the order is a list of indexes.
class SortValues : public QelInterpretGCAble {
 public:
  explicit SortValues(QelInterpretGarbageCollectorRoot& root) : QelInterpretGCAble(root) {}

  // The values lie in a plain vector while comparators and conversions run script, so this is what
  // keeps their objects alive. The texts refer to no objects and need no marking.
  void mark_references(QelInterpretRuntime& runtime) override {
    for (const QelVariant& value : values) runtime.mark_object(value.referenced_object());
  }

  // Whether a primitive compares by its own string, without a text.
  static bool compares_as_is(const QelVariant& value) {
    return value.is_string() && value.string().get_encoding() == QelEncoding::utf16;
  }

  std::vector<QelVariant> values;
  // Index i holds the text of values[i] where one was made (sized up to
  // the last such value only).
  std::vector<QelDescStr> texts;
};

// Carries nothing, since the reason is already in the code that SortOrder refers to. It only
// unwinds out of the nested merges to the handler in sort.
struct SortFailure {};

// Compares two entries by their indexes into SortValues, so the sort moves small numbers and the
// values stay where the collector finds them. It holds references to the code and the values, both
// of which must outlive it.
class SortOrder {
 public:
  SortOrder(QelInterpretStack& stack, QelScriptableObject* function, int32_t& code, const SortValues& values)
      : m_stack(stack), m_function(function), m_code(code), m_values(values), m_result(stack) {}

  // Comparator calls from now on through one evaluation context when the
  // comparator is a plain script function; end_calls closes it.
  void begin_calls() {
    // The exact type is required: a class derived from the script function, or another kind of
    // callable, goes through the general call in operator() instead. An unusable caller is dropped
    // for the same fallback.
    if (!m_function || typeid(*m_function) != typeid(QelJavaScriptFunction)) return;
    m_caller.emplace(static_cast<QelJavaScriptFunction&>(*m_function), m_stack);
    if (!m_caller->usable()) m_caller.reset();
  }
  // Needed only on the normal path; when a comparison throws, the destructor of the optional
  // closes the context.
  void end_calls() { m_caller.reset(); }

  // Whether value x goes before value y (undefined after everything else);
  // a failure of the comparator or of a conversion throws SortFailure with
  // the code set.
  bool operator()(uint32_t x, uint32_t y) const {
    const QelVariant& vx = m_values.values[x];
    const QelVariant& vy = m_values.values[y];
    const bool ux = vx.is_undefined(), uy = vy.is_undefined();
    // Decided before the comparator is asked, so it never receives undefined. Two undefined values
    // count as equal and keep their order.
    if (ux || uy) return !ux && uy;
    if (m_function) {
      QelIGCVariant& result = m_result;
      if (m_caller) {
        m_code = m_caller->call(vx, vy, result);
      } else {
        result.clear();  // (no answer of an earlier call read as this one's)
        m_function->call_with_three_arguments(m_code, global_object(), m_stack, result, false, vx, vy,
                                              QelVariant());
      }
      if (m_code) throw SortFailure();
      // A comparator answers with a number nearly always: no conversion.
      if (result.tag() == QelVariant::tag_integer) return result.integer() < 0;
      if (result.tag() == QelVariant::tag_number) return result.number() < 0;
      // An answer of another type is converted, which may run script and fail. One that converts
      // to NaN is not below 0 and so counts as equal.
      double number = 0;
      m_stack.runtime()->to_number(m_code, m_stack, result, number);
      if (m_code) throw SortFailure();
      return number < 0;
    }
    // Two buffers, because text_of may return a reference to the one it is given; sharing one
    // would overwrite the text of x while y is converted.
    QelDescStr a, b;
    const QelDescStr& tx = text_of(x, a);
    const QelDescStr& ty = text_of(y, b);
    if (tx.get_encoding() == QelEncoding::utf16 && ty.get_encoding() == QelEncoding::utf16) {
      // Code point order, as compare gives it, from the units: the first
      // units that differ decide unless both are surrogates or above.
      const std::u16string_view ux_units = qel_unit_view(tx), uy_units = qel_unit_view(ty);
      const size_t common = std::min(ux_units.size(), uy_units.size());
      size_t i = 0;
      while (i < common && ux_units[i] == uy_units[i]) ++i;
      // One text is the beginning of the other, so the shorter goes first: "ab" before "abc".
      // Equal texts give false.
      if (i == common) return ux_units.size() < uy_units.size();
      // Units order like code points unless both are at or above 0xD800. There U+FF5E has the
      // larger first unit but the smaller code point than U+1F600, which starts with 0xD83D, so
      // such a pair is left to compare.
      if (ux_units[i] < 0xD800 || uy_units[i] < 0xD800) return ux_units[i] < uy_units[i];
    }
    return tx.compare(ty, 0) < 0;
  }

 private:
  // A primitive's text was made once when it was read; an object's
  // ToString runs at every comparison.
  const QelDescStr& text_of(uint32_t index, QelDescStr& storage) const {
    const QelVariant& value = m_values.values[index];
    if (SortValues::compares_as_is(value)) return value.string();
    // The entry exists because sort makes a text for each of these primitives when there is no
    // comparator, and this is reached only in that case.
    if (!value.is_object()) return m_values.texts[index];
    m_stack.runtime()->to_string(m_code, m_stack, value, storage);
    if (m_code) throw SortFailure();
    return storage;
  }

  // A comparator's this, as for any call without a base.
  QelScriptableObject* global_object() const {
    return m_stack.instance() ? m_stack.instance()->get_global_object() : nullptr;
  }

  QelInterpretStack& m_stack;
  QelScriptableObject* m_function;
  int32_t& m_code;
  const SortValues& m_values;
  mutable std::optional<QelRepeatedScriptCall> m_caller;
  // A comparator's answer, rooted once for all the calls.
  mutable QelIGCVariant m_result;
};

// A stable merge sort of the entries: short runs by insertion, then merges
// of neighbouring runs through a second buffer. Every comparison stays
// within the runs it compares, so a comparator that answers inconsistently
// gives some order, never a read out of bounds; an equal pair keeps its
// order (the later one moves only before an entry it is less than).
void merge_sort(std::vector<uint32_t>& entries, const SortOrder& less) {
  // Runs of 8 are sorted in place before any merging, so a list of up to 8 entries never allocates
  // the second buffer.
  constexpr size_t run = 8;
  const size_t n = entries.size();
  for (size_t start = 0; start < n; start += run) {
    const size_t end = std::min(n, start + run);
    for (size_t i = start + 1; i < end; ++i) {
      const uint32_t moving = entries[i];
      size_t j = i;
      // The moving entry passes only those it is strictly less than, and j stops at the start of
      // the run whatever the comparator says.
      while (j > start && less(moving, entries[j - 1])) {
        entries[j] = entries[j - 1];
        --j;
      }
      entries[j] = moving;
    }
  }
  if (n <= run) return;
  std::vector<uint32_t> other(n);
  std::vector<uint32_t>* from = &entries;
  std::vector<uint32_t>* to = &other;
  // Each pass merges pairs of runs of the current width. With 20 entries the runs are 0-7, 8-15
  // and 16-19; width 8 merges the first two and copies the third, and width 16 merges the rest.
  for (size_t width = run; width < n; width *= 2) {
    for (size_t left = 0; left < n; left += 2 * width) {
      // Both bounds are clamped to n, so a last run without a neighbour has middle equal to end
      // and is simply copied. It must be copied, because the next pass reads from the other
      // buffer.
      const size_t middle = std::min(n, left + width), end = std::min(n, left + 2 * width);
      size_t i = left, j = middle, k = left;
      while (i < middle && j < end) (*to)[k++] = less((*from)[j], (*from)[i]) ? (*from)[j++] : (*from)[i++];
      while (i < middle) (*to)[k++] = (*from)[i++];
      while (j < end) (*to)[k++] = (*from)[j++];
    }
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in the second buffer: 10 entries take one pass
  // and need this swap, 20 take two and do not.
  if (from != &entries) entries.swap(*from);
}

// Reads the existing elements into a list, orders indexes into that list, then writes the values
// back from 0 on. Script run by a comparator therefore sees the object unsorted, and its changes
// to elements do not disturb the values being ordered.
int32_t sort(int32_t& code, QelScriptableObject& self, int32_t argc, QelInterpretStack& stack, QelVariant& result) {
  QelIGCVariant comparefn(stack, stack.get_argument(0, argc));
  QelScriptableObject* function = nullptr;
  // The comparator is checked before the length is read, so a wrong argument fails without
  // touching the object.
  if (qel_argument_given(stack, 0, argc)) {
    if (!is_callable_value(comparefn)) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"trying to call non-functional object"));
      return code;
    }
    function = comparefn.object();
  }
  const uint32_t n = qel_get_array_like_length(code, stack, self);
  if (code) return code;
  SortValues sorted(stack);
  std::vector<uint32_t> order;
  SortOrder less(stack, function, code, sorted);
  auto insert = [&](uint32_t index) {
    QelIGCVariant value(stack);
    get_at(code, stack, self, index, value);
    if (code) throw SortFailure();
    // Moves the variant itself out of its rooted holder into the list, which marks it from here
    // on.
    sorted.values.push_back(std::move(static_cast<QelVariant&>(value)));
    const QelVariant& kept = sorted.values.back();
    if (!function && !kept.is_object() && !kept.is_undefined() && !SortValues::compares_as_is(kept)) {
      // Grows the texts to the same index as the value and leaves empty ones for entries that need
      // none. A number 10 gets "10" and 9 gets "9", so without a comparator 10 sorts before 9.
      sorted.texts.resize(sorted.values.size());
      QelDescStr& text = sorted.texts.back();
      stack.runtime()->to_string(code, stack, kept, text);
      if (code) throw SortFailure();
      text = qel_utf16(text);  // compared by its units
    }
  };
  try {
    if (walks_indices(self)) {
      // Room for the elements at once: an array's are its element store
      // and the indexes its map holds.
      const auto& object = static_cast<const QelInterpretObject&>(self);
      sorted.values.reserve(std::min<uint64_t>(n, uint64_t(object.element_slots()) + object.members().size()));
      // Only existing elements are visited, so a large length with few elements stays cheap. An
      // index at or past the length ends the walk.
      int32_t found = 0;
      for (int32_t at = -1; self.next_index(at, found, false) && static_cast<uint32_t>(found) < n; at = found)
        insert(static_cast<uint32_t>(found));
    } else {
      QelNativeLoopBreaker breaker(stack);
      for (uint32_t i = 0; i < n; ++i) {
        if (!breaker.step(code)) return code;
        // Holes are not collected, so the list may be shorter than n; the difference is what the
        // end of this function clears.
        if (self.has_member(index_key(i), stack, true)) insert(i);
      }
    }
    order.resize(sorted.values.size());
    // Starts as the order of reading; the stable sort relies on it to keep equal values as they
    // were.
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    less.begin_calls();
    merge_sort(order, less);
    less.end_calls();
  } catch (const SortFailure&) {
    // Nothing has been written to the object yet, so a failed comparator or conversion leaves its
    // elements in the order they had before the sort.
    return code;
  } catch (const std::bad_alloc&) {
    return qel_out_of_memory(code);
  }
  uint32_t index = 0;
  for (const uint32_t entry : order) put_at(code, stack, self, index++, sorted.values[entry]);
  // The holes gather at the end: an array's shorter length drops the
  // elements past the sorted values, any other object loses them here.
  if (!self.IsKindOf(wxCLASSINFO(QelJavaScriptArray)) && !delete_elements(code, stack, self, index, n)) return code;
  // Both length writes are needed, in this order: the first drops what lies past the sorted values
  // and the second restores the length. For 3, hole, 1 the values 1 and 3 go to 0 and 1, the
  // length becomes 2, then 3 again.
  put_length(code, stack, self, index);
  put_length(code, stack, self, n);
  stack.runtime()->store_object(result, &self);
  return code;
}

// The one entry point of the prototype methods; id selects the case. The object must not be null
// but need not be an array, so the cases go through its members and end with an explicit length
// write where they change it.
int32_t array_method(int32_t& code, QelScriptableObject* self_pointer, int32_t argc, QelInterpretStack& stack,
                     QelVariant& result, int32_t id, bool) {
  code = 0;
  QelScriptableObject& self = *self_pointer;
  QelInterpretRuntime& runtime = *stack.runtime();
  switch (id) {
    case qel_array_join:
    case qel_array_to_string: {
      QelIGCVariant separator(stack, stack.get_argument(0, argc));
      // Only join takes a separator; toString ignores its arguments and uses the comma.
      const bool given = id == qel_array_join && qel_argument_given(stack, 0, argc);
      QelDescStr text;
      if (join(code, self, stack, given ? &separator : nullptr, nullptr, text)) return code;
      return result.string_result(text);
    }
    case qel_array_to_locale_string:
    case qel_array_to_source: {
      QelDescStr text;
      const SQelMemberName& method = runtime.key(id == qel_array_to_source ? QelRuntimeKey::to_source
                                                                    : QelRuntimeKey::to_locale_string);
      if (join(code, self, stack, nullptr, &method, text)) return code;
      if (id == qel_array_to_source) return result.string_result(qel_text(u"[" + qel_units(text) + u"]"));
      return result.string_result(text);
    }
    case qel_array_concat: {
      QelJavaScriptArray* array = new_array(stack);
      QelIGCVariant holder(stack);
      holder.set_object(array);
      // Counted in 64 bits so that adding a length cannot wrap before the range check. For [1,2]
      // with arguments [3] and 4 it goes 2, 3, 4.
      uint64_t index = 0;
      for (int32_t i = -1; i < argc; ++i) {
        QelIGCVariant item(stack);
        if (i < 0)
          runtime.store_object(item, &self);
        else
          item.assign(stack.get_argument(i, argc));
        QelJavaScriptArray* spread = nullptr;
        // The object itself, at i = -1, is always spread by its length, array or not. An argument
        // is spread only if it is an array; any other value becomes one element.
        if (i < 0 || item.get_object_of_class(spread)) {
          const uint32_t count = qel_get_array_like_length(code, stack, *item.object());
          if (code) return code;
          if (index + count > kMaxIndex + 1ull) {
            raise_range(code, stack);
            return code;
          }
          qel_move_array_elements(code, stack, *item.object(), 0, count, *array, static_cast<uint32_t>(index));
          index += count;
        } else {
          if (index > kMaxIndex) {
            raise_range(code, stack);
            return code;
          }
          put_at(code, stack, *array, static_cast<uint32_t>(index), item);
          ++index;
        }
      }
      // Holes are not written to the new array, so trailing ones would be lost from its length
      // without this.
      put_length(code, stack, *array, static_cast<double>(index));
      result.set_object(array);
      return code;
    }
    case qel_array_pop: {
      const uint32_t n = qel_get_array_like_length(code, stack, self);
      if (code) return code;
      if (n == 0) {
        result.reset();
        return 0;
      }
      get_at(code, stack, self, n - 1, result);
      // An array would lose the element through the length write as well, but another object keeps
      // it unless it is deleted here.
      self.delete_member(index_key(n - 1), stack);
      put_length(code, stack, self, n - 1);
      return code;
    }
    case qel_array_push: {
      const uint32_t n = qel_get_array_like_length(code, stack, self);
      if (code) return code;
      for (int32_t i = 0; i < argc; ++i) {
        QelIGCVariant value(stack, stack.get_argument(i, argc));
        // An array index has its key without its text; past the last
        // index the position is a plain name.
        const double position = static_cast<double>(n) + i;
        SQelMemberName key;
        if (position <= kMaxIndex)
          key.set_index(static_cast<int32_t>(static_cast<uint32_t>(position)));
        else
          SQelMemberName::from_text(key, runtime.number_text(position));
        int32_t step = 0;
        self.put_member(step, key, stack, value);
        qel_keep_first(code, step);
      }
      // At length 4294967295 one more value is stored under a plain name, and the length write of
      // 4294967296 then fails with a range error on an array.
      const double length = static_cast<double>(n) + argc;
      // An array that its own elements' writes already took to the new
      // length keeps it: the length write would change nothing.
      if (typeid(self) != typeid(QelJavaScriptArray) || static_cast<QelJavaScriptArray&>(self).length() != length)
        put_length(code, stack, self, length);
      result.assign_double(length);
      return code;
    }
    case qel_array_reverse: {
      const uint32_t n = qel_get_array_like_length(code, stack, self);
      if (code) return code;
      QelNativeLoopBreaker breaker(stack);
      // Walks pairs from both ends inwards; the middle element of an odd length stays. With length
      // 5 the pairs are 0 and 4, then 1 and 3.
      for (uint32_t lower = 0; lower < n / 2; ++lower) {
        if (!breaker.step(code)) return code;
        const uint32_t upper = n - 1 - lower;
        // Both sides are tested and read before either is written, since the first write would
        // destroy the other value. A hole moves like a value: the opposite position is deleted.
        const bool has_lower = self.has_member(index_key(lower), stack, true);
        const bool has_upper = self.has_member(index_key(upper), stack, true);
        QelIGCVariant lower_value(stack), upper_value(stack);
        if (has_lower) get_at(code, stack, self, lower, lower_value);
        if (has_upper) get_at(code, stack, self, upper, upper_value);
        if (has_upper)
          put_at(code, stack, self, lower, upper_value);
        else
          self.delete_member(index_key(lower), stack);
        if (has_lower)
          put_at(code, stack, self, upper, lower_value);
        else
          self.delete_member(index_key(upper), stack);
      }
      runtime.store_object(result, &self);
      return code;
    }
    case qel_array_shift: {
      const uint32_t n = qel_get_array_like_length(code, stack, self);
      if (code) return code;
      if (n == 0) {
        result.reset();
        return 0;
      }
      get_at(code, stack, self, 0, result);
      // Moves everything down by one, which leaves the old last position as a duplicate; it is
      // deleted next and the length shortened.
      qel_move_array_elements(code, stack, self, 1, n, self, 0);
      self.delete_member(index_key(n - 1), stack);
      put_length(code, stack, self, n - 1);
      return code;
    }
    case qel_array_unshift: {
      const uint32_t n = qel_get_array_like_length(code, stack, self);
      if (code) return code;
      const uint32_t count = static_cast<uint32_t>(argc);
      // The elements must be out of the way before the new ones are written from 0. The ranges
      // overlap, so the move runs from the end.
      if (count) qel_move_array_elements(code, stack, self, 0, n, self, count);
      for (uint32_t i = 0; i < count; ++i) {
        QelIGCVariant value(stack, stack.get_argument(static_cast<int32_t>(i), argc));
        put_at(code, stack, self, i, value);
      }
      put_length(code, stack, self, static_cast<double>(n) + count);
      result.assign_double(static_cast<double>(n) + count);
      return code;
    }
    case qel_array_slice: {
      const uint32_t n = qel_get_array_like_length(code, stack, self);
      if (code) return code;
      double start_value = 0, end_value = n;
      qel_argument_number(code, stack, 0, argc, start_value);
      if (qel_argument_given(stack, 1, argc)) qel_argument_number(code, stack, 1, argc, end_value);
      if (code) return code;
      // With n = 5, the arguments 1 and -1 give 1 and 4, so three elements are copied. A start at
      // or past the end gives an empty array.
      const uint32_t start = relative_position(start_value, n), end = relative_position(end_value, n);
      QelJavaScriptArray* array = new_array(stack);
      QelIGCVariant holder(stack);
      holder.set_object(array);
      if (end > start) qel_move_array_elements(code, stack, self, start, end, *array, 0);
      put_length(code, stack, *array, end > start ? end - start : 0);
      result.set_object(array);
      return code;
    }
    case qel_array_splice: {
      const uint32_t n = qel_get_array_like_length(code, stack, self);
      if (code) return code;
      double start_value = 0, count_value = 0;
      qel_argument_number(code, stack, 0, argc, start_value);
      // With a single argument the count stays 0, so nothing is removed.
      if (argc > 1) qel_argument_number(code, stack, 1, argc, count_value);
      if (code) return code;
      const uint32_t start = relative_position(start_value, n);
      count_value = std::isnan(count_value) ? 0 : std::trunc(count_value);
      // Limited to what lies after start, so start + removed never passes n.
      const uint32_t removed = count_value < 0                  ? 0
                               : count_value > double(n - start) ? n - start
                                                                 : static_cast<uint32_t>(count_value);
      const uint32_t items = argc > 2 ? static_cast<uint32_t>(argc - 2) : 0;
      QelJavaScriptArray* array = new_array(stack);
      QelIGCVariant holder(stack);
      holder.set_object(array);
      // The removed elements are copied out first, because closing the gap overwrites them.
      if (removed) qel_move_array_elements(code, stack, self, start, start + removed, *array, 0);
      put_length(code, stack, *array, removed);
      if (items != removed) {
        // Shifts the tail to its new place, down or up. Taking 2 at position 1 out of 5 and
        // inserting 1 moves 3-4 to 2-3; the new length is 4, and the leftover at 4 is deleted.
        // With equal counts the tail stays put.
        qel_move_array_elements(code, stack, self, start + removed, n, self, start + items);
        const uint64_t new_length = static_cast<uint64_t>(n) - removed + items;
        if (new_length < n && !delete_elements(code, stack, self, static_cast<uint32_t>(new_length), n)) return code;
      }
      for (uint32_t i = 0; i < items; ++i) {
        QelIGCVariant value(stack, stack.get_argument(static_cast<int32_t>(i) + 2, argc));
        put_at(code, stack, self, start + i, value);
      }
      put_length(code, stack, self, static_cast<double>(n) - removed + items);
      result.set_object(array);
      return code;
    }
    case qel_array_sort: return sort(code, self, argc, stack, result);
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

// The rows share array_method; the id in the second column selects the case there, so a new method
// needs both a row and a case.
const SQelScriptMemberEntry kPrototypeMembers[] = {
    {QEL_STR(u"toString"), qel_array_to_string, 0, &array_method, nullptr, 0, {}, wxCLASSINFO(QelJavaScriptArray)},
    {QEL_STR(u"toSource"), qel_array_to_source, 0, &array_method, nullptr, 0, {}, wxCLASSINFO(QelJavaScriptArray)},
    {QEL_STR(u"toLocaleString"), qel_array_to_locale_string, 0, &array_method, nullptr, 0, {},
     wxCLASSINFO(QelJavaScriptArray)},
    {QEL_STR(u"concat"), qel_array_concat, 0, &array_method, nullptr, 1},
    {QEL_STR(u"join"), qel_array_join, 0, &array_method, nullptr, 1},
    {QEL_STR(u"pop"), qel_array_pop, 0, &array_method, nullptr, 0},
    {QEL_STR(u"push"), qel_array_push, 0, &array_method, nullptr, 1},
    {QEL_STR(u"reverse"), qel_array_reverse, 0, &array_method, nullptr, 0},
    {QEL_STR(u"shift"), qel_array_shift, 0, &array_method, nullptr, 0},
    {QEL_STR(u"slice"), qel_array_slice, 0, &array_method, nullptr, 2},
    {QEL_STR(u"sort"), qel_array_sort, 0, &array_method, nullptr, 1},
    {QEL_STR(u"splice"), qel_array_splice, 0, &array_method, nullptr, 2},
    {QEL_STR(u"unshift"), qel_array_unshift, 0, &array_method, nullptr, 1},
};

}  // namespace

// Makes the dispatcher, which is local to this source, callable from elsewhere for any object and
// method id.
int32_t qel_array_generic_method(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                                 QelInterpretStack& stack, QelVariant& result, int32_t id, bool construct) {
  return array_method(code, self, argument_count, stack, result, id, construct);
}

// --- array objects ---

QelJavaScriptArray::QelJavaScriptArray(QelInterpretRuntime& runtime, QelInterpretStack& stack)
    : QelInterpretObject(runtime) {
  set_prototype_field(qel_builtin_prototype(stack, QelRuntimeClass::array));
}

QelDescStr QelJavaScriptArray::get_class_name() const { return QEL_STR(u"Array"); }

// Growing only changes the field, since the new positions are holes. Shrinking from 5 to 3 walks
// on from index 2 and deletes 3 and 4; for a new length of 0 the walk starts at -1. The names are
// gathered before deleting, so the map does not change during the walk.
void QelJavaScriptArray::truncate(QelInterpretStack& stack, uint32_t new_length) {
  if (new_length < m_length) {
    std::vector<SQelMemberName> doomed;
    int32_t found = 0;
    for (int32_t at = static_cast<int32_t>(new_length - 1); next_index(at, found, false); at = found)
      doomed.push_back(SQelMemberName::from_index(found));
    for (const SQelMemberName& key : doomed) QelInterpretObject::delete_member(key, stack);
  }
  m_length = new_length;
}

void qel_array_length_from_value(int32_t& code, QelInterpretStack& stack, const QelVariant& value, uint32_t& length) {
  code = 0;
  double number = 0;
  stack.runtime()->to_number(code, stack, value, number);
  if (code) return;
  stack.runtime()->to_uint32(code, stack, value, length);
  if (code) return;
  // The conversion to 32 bits must not change the number: 3.5 becomes 3, -1 becomes 4294967295 and
  // NaN becomes 0, and each differs from its original and is refused.
  if (static_cast<double>(length) != number) stack.raise_error(code, QEL_SCRIPT_RANGE_ERROR, QelDescStr());
}

// Truncates only after a valid conversion, so a refused length leaves the array as it was.
void QelJavaScriptArray::set_length(int32_t& code, QelInterpretStack& stack, const QelVariant& value) {
  uint32_t length = 0;
  qel_array_length_from_value(code, stack, value, length);
  if (!code) truncate(stack, length);
}

void QelJavaScriptArray::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                        const QelVariant& value) {
  if (key == length_key(stack)) {
    set_length(code, stack, value);
    return;
  }
  // Keeps the length above every index written: storing at 7 in an array of length 3 makes it 8.
  // It never lowers the length, so writing below it changes only the element.
  if (key.is_index() && static_cast<uint32_t>(key.index()) >= m_length)
    m_length = static_cast<uint32_t>(key.index()) + 1;
  QelInterpretObject::put_own_member(code, key, stack, value);
}

void QelJavaScriptArray::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                               bool include_hidden) {
  if (include_hidden) list.push_back(length_key(stack));
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

// The length is answered from the field rather than the member map, so the overrides for reading,
// writing, listing and deleting each have to treat its key before passing on to the base.
void QelJavaScriptArray::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                        QelVariant& out) {
  if (key == length_key(stack)) {
    code = 0;
    out.assign_double(m_length);
    return;
  }
  QelInterpretObject::get_own_member(code, key, stack, out);
}

bool QelJavaScriptArray::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                   bool* enumerable, bool* writable) {
  if (key == length_key(stack)) {
    if (enumerable) *enumerable = false;
    if (writable) *writable = true;
    return true;
  }
  return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
}

// The length cannot be deleted. Deleting an element leaves the length alone, which is why pop and
// shift write it themselves.
bool QelJavaScriptArray::delete_member(const SQelMemberName& key, QelInterpretStack& stack) {
  if (key == length_key(stack)) return false;
  return QelInterpretObject::delete_member(key, stack);
}

// --- shared ---

uint32_t qel_get_array_like_length(int32_t& code, QelInterpretStack& stack, QelScriptableObject& object) {
  if (object.IsKindOf(wxCLASSINFO(QelJavaScriptArray))) return static_cast<QelJavaScriptArray&>(object).length();
  QelIGCVariant value(stack);
  int32_t step = 0;
  object.get_member_value(step, length_key(stack), stack, value);
  double number = 0;
  // An object without a length gives undefined, which converts to NaN and so counts as 0 below.
  if (!step) stack.runtime()->to_number(step, stack, value, number);
  if (step) {
    qel_keep_first(code, step);
    // The 0 also stands for failure, so callers must test code rather than the returned length.
    return 0;
  }
  if (!std::isfinite(number)) return 0;
  return qel_number_to_uint32_wrapped(number);
}

// Copies the elements from first to end - 1, holes included, within one object or into another.
// Within one object a hole deletes its destination; in another object the destination is left
// untouched, and setting the length is up to the caller.
void qel_move_array_elements(int32_t& code, QelInterpretStack& stack, QelScriptableObject& source, uint32_t first,
                             uint32_t end, QelScriptableObject& destination, uint32_t destination_first) {
  if (end <= first) return;
  const uint32_t count = end - first;
  // Refused before the first element moves, so the destination is not left half shifted.
  if (static_cast<uint64_t>(destination_first) + count > kMaxIndex + 1ull) {
    raise_range(code, stack);
    return;
  }
  const bool same = &source == &destination;
  // Moving up within one object has to start at the end: shifting a, b, c by one from the front
  // would overwrite b before it was read.
  const bool backwards = same && first < destination_first;
  const bool can_skip = walks_indices(source) && (!same || walks_indices(destination));
  uint32_t threshold = 1;
  // One more than the number of binary digits of count: 1000 has 10, so the threshold is 11 and
  // the twelfth hole in a row triggers a jump. Short gaps are stepped through, as a search for the
  // next index may cost more than a few tests.
  for (uint32_t c = count; c; c >>= 1) ++threshold;
  uint32_t holes = 0;
  // The offset of the element at hand from first (downwards when backwards).
  int64_t offset = backwards ? int64_t{count} - 1 : 0;
  const int64_t step = backwards ? -1 : 1;
  while (offset >= 0 && offset < count) {
    const uint32_t s = first + static_cast<uint32_t>(offset), d = destination_first + static_cast<uint32_t>(offset);
    if (source.has_member(index_key(s), stack, true)) {
      QelIGCVariant value(stack);
      get_at(code, stack, source, s, value);
      put_at(code, stack, destination, d, value);
      holes = 0;
    } else {
      if (same) destination.delete_member(index_key(d), stack);
      if (can_skip && ++holes > threshold) {
        holes = 0;
        // Starts as the offset that ends the loop, which stands if neither search finds an element
        // inside the range.
        int64_t next = backwards ? int64_t{-1} : int64_t{count};
        int32_t found = 0;
        if (source.next_index(static_cast<int32_t>(s), found, backwards)) {
          const int64_t at = static_cast<int64_t>(static_cast<uint32_t>(found)) - first;
          if (backwards ? at > next : at < next) next = at;
        }
        // An element in the destination is a stop too: where the source has a hole, it must be
        // deleted, and jumping past it would leave it behind. The nearer of the two finds is
        // taken.
        if (same && destination.next_index(static_cast<int32_t>(d), found, backwards)) {
          const int64_t at = static_cast<int64_t>(static_cast<uint32_t>(found)) - destination_first;
          if (backwards ? at > next : at < next) next = at;
        }
        offset = next;
        continue;
      }
    }
    offset += step;
  }
}

void qel_install_array(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::array) = {QEL_STR(u"Array"), QEL_STR(u"Object"), wxCLASSINFO(QelJavaScriptArray),
                                             kPrototypeMembers, std::size(kPrototypeMembers)};
  // Both function slots take array_construct, which ignores its last flag, so it builds a new
  // array whichever slot runs it.
  tables.row_of(QelRuntimeClass::array) = {QEL_STR(u"Array"), 216, 0, &array_construct, &array_construct, 1,
                                           QEL_STR(u"Array")};
}
