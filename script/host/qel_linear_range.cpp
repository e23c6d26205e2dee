/*
 * Provides a script object around a 64-bit start and length. Script calls pass through one
 * constructor routine and one method routine, which turn arguments into a plain range record, let
 * that record do the arithmetic, and then change the object in place or store a new one. Property
 * access goes through a name table to the same record. Each object built from a stack looks up its
 * prototype and is handed to the runtime's collector, which later tells it to delete itself.
 * Ranges are kept as given, so a negative length stays until something orders it.
 */
#include "script/host/qel_linear_range.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "foundation/core/qel_error.h"
#include "script/host/qel_soi_table.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

wxIMPLEMENT_DYNAMIC_CLASS(QelInterpreter::LinearRange, QelPrototypedScriptableObject);

namespace QelInterpreter {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A sum can overflow only when both operands have the same sign, so the sign of b tells which end
// was passed: kMax + 1 gives kMax, and kMin + -1 gives kMin.
int64_t saturating_add(int64_t a, int64_t b) noexcept {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? kMax : kMin;
}

// A difference overflows only when the signs differ, so a negative b means the result went past
// the top: 0 - kMin gives kMax, while kMin - 1 gives kMin.
int64_t saturating_sub(int64_t a, int64_t b) noexcept {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? kMax : kMin;
}

// --- member id table ---

const SQelSOI kMemberRows[] = {
    {QEL_STR(u"is_empty"), LinearRange::member_is_empty, 0, 0},
    {QEL_STR(u"start"), LinearRange::member_start, 0, 1},
    {QEL_STR(u"length"), LinearRange::member_length, 0, 1},
    {QEL_STR(u"end"), LinearRange::member_end, 0, 1},
};
SQelSOITable g_members(kMemberRows, std::size(kMemberRows));

// The class-wide table, initialised by the first use from any thread.
const SQelSOITable& members(QelInterpretStack& stack) { return g_members.use(*stack.runtime()); }

// --- routines ---

enum MethodId : int32_t { id_empty = 1, id_order, id_enlarge_to_contain, id_contains, id_intersection };

// A LinearRange argument, or arguments `first` and `first + 1` as a start
// and a length (a missing one reads as undefined, which truncates to 0).
void read_range_arguments(int32_t& code, QelInterpretStack& stack, int32_t argument_count, SLinearRange& out) {
  code = 0;
  QelIGCVariant start(stack, stack.get_argument(0, argument_count));
  QelIGCVariant length(stack, stack.get_argument(1, argument_count));
  LinearRange* range = nullptr;
  // A range object wins over numbers, and a second argument is then ignored. Otherwise both values
  // are converted before out is touched, so a failed conversion leaves it unchanged. The numbers
  // (2.9, -1.5) give start 2 and length -1; nothing is ordered here.
  if (start.get_object_of_class(range)) {
    out = range->range();
    return;
  }
  double start_number = 0, length_number = 0;
  stack.runtime()->to_number(code, stack, start, start_number);
  if (code) return;
  stack.runtime()->to_number(code, stack, length, length_number);
  if (code) return;
  out.start = truncate_to_int64(start_number);
  out.length = truncate_to_int64(length_number);
}

int32_t store_new_range(int32_t& code, QelInterpretStack& stack, const SLinearRange& range, QelVariant& result) {
  code = 0;
  // There is no matching delete because the constructor has already handed the object to the
  // collector.
  auto* object = new LinearRange(stack, range);
  stack.runtime()->store_object(result, object);
  return code;
}

int32_t range_method(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                     QelVariant& result, int32_t member_id, bool) {
  code = 0;
  // The function object has checked the class of this already.
  LinearRange* range = qel_object_cast<LinearRange>(self);
  if (!range) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  // A reference to the object's own record, so empty, order and enlarge_to_contain change the
  // range the script holds.
  SLinearRange& own = range->range();
  switch (member_id) {
    case id_empty:
      own.empty();
      result.reset();
      return 0;
    case id_order:
      own.order();
      result.reset();
      return 0;
    case id_enlarge_to_contain:
    case id_contains: {
      // Both methods also accept plain numbers. With a single number the length reads as 0, so
      // contains(5) asks about a position: for start 2 and length 4 it is true, since 2 <= 5 < 6.
      SLinearRange other;
      read_range_arguments(code, stack, argument_count, other);
      if (code) return code;
      if (member_id == id_contains) return result.boolean_result(own.contains(other));
      own.enlarge_to_contain(other);
      result.reset();
      return 0;
    }
    // Unlike the two methods above, this one takes only a LinearRange object; numbers raise a type
    // error. Neither operand is changed, and the result is a new object.
    case id_intersection: {
      LinearRange* other = nullptr;
      if (!stack.get_argument(0, argument_count).get_object_of_class(other)) {
        stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected LinearRange as parameter 0"));
        return code;
      }
      return store_new_range(code, stack, own.intersection(other->range()), result);
    }
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

// LinearRange(range), LinearRange(start, length), with or without new.
int32_t range_constructor(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                          QelVariant& result, int32_t, bool) {
  SLinearRange range;
  read_range_arguments(code, stack, argument_count, range);
  if (code) return code;
  return store_new_range(code, stack, range, result);
}

const SQelScriptMemberEntry kMethods[] = {
    {QEL_STR(u"empty"), id_empty, 0, &range_method, nullptr, 0, QelDescStr(), wxCLASSINFO(LinearRange)},
    {QEL_STR(u"order"), id_order, 0, &range_method, nullptr, 0, QelDescStr(), wxCLASSINFO(LinearRange)},
    {QEL_STR(u"enlarge_to_contain"), id_enlarge_to_contain, 0, &range_method, nullptr, 1, QelDescStr(),
     wxCLASSINFO(LinearRange)},
    {QEL_STR(u"contains"), id_contains, 0, &range_method, nullptr, 1, QelDescStr(), wxCLASSINFO(LinearRange)},
    {QEL_STR(u"intersection"), id_intersection, 0, &range_method, nullptr, 1, QelDescStr(),
     wxCLASSINFO(LinearRange)},
};

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"LinearRange"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kMethods, std::size(kMethods)},
};

// The same routine serves a plain call and a call with new, so both create an object. Without
// arguments both fields become 0.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"LinearRange"), 0, 0, &range_constructor, &range_constructor, 2, QEL_STR(u"LinearRange")},
};

}  // namespace

// NaN has to be caught first: it fails both comparisons below and would reach the cast, which is
// undefined for it. Examples: -3.7 gives -3, and 1e300 gives kMax.
int64_t truncate_to_int64(double value) noexcept {
  if (std::isnan(value)) return 0;
  // 2^63 is the first double above the range; -2^63 is its lowest value.
  if (value >= 9223372036854775808.0) return kMax;
  // The comparison is strict because -2^63 itself fits and converts exactly.
  if (value < -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(value);  // in range: truncates toward zero
}

// --- SLinearRange ---

int64_t SLinearRange::end() const noexcept { return saturating_add(start, length); }

// The start stays fixed, and a value below it gives a negative length: with start 10, an end of 4
// stores -6.
void SLinearRange::set_end(int64_t value) noexcept { length = saturating_sub(value, start); }

void SLinearRange::order() noexcept {
  if (length >= 0) return;
  // The start must move while the length is still negative: start 10 with length -4 becomes start
  // 6 with length 4, covering the same span.
  start = saturating_add(start, length);
  // kMin has no positive counterpart in 64 bits, so negating it would overflow; kMax is the
  // nearest length.
  length = length == kMin ? kMax : -length;
}

void SLinearRange::enlarge_to_contain(const SLinearRange& other) noexcept {
  if (is_empty()) {
    *this = other;
    return;
  }
  if (other.start < start) {
    // The length grows by the distance the start moves, which keeps the end in place, so it must
    // be computed from the old start. For start 10, length 5 and another range of start 4, length
    // 20, this gives start 4, length 11, end 15; the step below then raises the end to 24, making
    // the length 20.
    length = saturating_add(length, saturating_sub(start, other.start));
    start = other.start;
  }
  const int64_t other_end = other.end();
  // An other range of length 0 still counts as a position here: start 10 with length 5, enlarged
  // by position 20, ends at 20.
  if (other_end > end()) set_end(other_end);
}

bool SLinearRange::contains(const SLinearRange& other) const noexcept {
  // The end is exclusive: start 2 with length 4 contains position 5 but not 6. This test must
  // precede the ones for emptiness, since length 0 also counts as empty and would otherwise be
  // accepted at any position.
  if (other.length == 0) return start <= other.start && other.start < end();
  if (is_empty()) return false;
  // Only a negative length gets this far as empty, because length 0 was handled above.
  if (other.is_empty()) return true;
  return other.start >= start && other.end() <= end();
}

SLinearRange SLinearRange::intersection(const SLinearRange& other) const noexcept {
  // Works on copies, as ordering would otherwise alter the operands. Start 10, length -4 is
  // ordered to 6..10; with 8..18 the result has start 8 and length 2.
  SLinearRange a = *this, b = other;
  a.order();
  b.order();
  SLinearRange result{std::max(a.start, b.start), 0};
  result.set_end(std::min(a.end(), b.end()));
  // Ranges that do not meet give a negative length: 0..3 and 5..7 yield start 5 and end 3, so -2
  // becomes 0.
  if (result.length < 0) result.length = 0;
  return result;
}

// --- LinearRange ---

LinearRange::LinearRange(QelInterpretStack& stack) { attach_prototype(stack); }

LinearRange::LinearRange(QelInterpretStack& stack, int64_t start, int64_t length) : m_range{start, length} {
  attach_prototype(stack);
}

LinearRange::LinearRange(QelInterpretStack& stack, const SLinearRange& range) : m_range(range) {
  attach_prototype(stack);
}

// Shared by the constructors that take a stack. Without an interpreter instance no prototype is
// set here. Objects built this way must come from new, because adoption leads to the delete in
// gc_notify().
void LinearRange::attach_prototype(QelInterpretStack& stack) {
  if (QelInterpreterInstance* instance = stack.instance()) {
    QelVariant prototype;
    instance->get_global(prototype, QEL_STR(u"LinearRange"));
    set_prototype_field(prototype.object());
  }
  // The collector owns the range from here on.
  if (stack.runtime()) stack.runtime()->adopt_object(this);
}

QelDescStr LinearRange::get_class_name() const { return QEL_STR(u"LinearRange"); }

void LinearRange::gc_notify(int32_t code, QelInterpretRuntime&) {
  // Code 1 is the release. The object is gone after this statement, so nothing may touch its
  // members afterwards; other codes are ignored.
  if (code == 1) delete this;
}

void LinearRange::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                 const QelVariant& value) {
  code = 0;
  bool writable = false;
  const SQelSOITable& table = members(stack);
  // Unknown and read-only names return with code 0, so the assignment is dropped without an error
  // and the value is not even converted.
  if (!table.attributes_of(key, nullptr, &writable) || !writable) return;
  double number = 0;
  stack.runtime()->to_number(code, stack, value, number);
  if (code) return;  // the range stays as it was
  const int64_t integer = truncate_to_int64(number);
  switch (table.id_of(key)) {
    case member_start: m_range.start = integer; break;
    case member_length: m_range.length = integer; break;
    // Assigning the end keeps the start: with start 10 and length 5, an end of 12.9 is truncated
    // to 12 and the length becomes 2.
    case member_end: m_range.set_end(integer); break;
    default: break;
  }
}

void LinearRange::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) {
  members(stack).enumerate(list, include_hidden);
}

void LinearRange::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                 QelVariant& out) {
  code = 0;
  switch (members(stack).id_of(key)) {
    // Scripts receive doubles, which hold whole numbers exactly only up to 2^53; larger fields are
    // rounded on reading, while the record keeps all 64 bits.
    case member_start: out.assign_double(static_cast<double>(m_range.start)); return;
    case member_length: out.assign_double(static_cast<double>(m_range.length)); return;
    case member_end: out.assign_double(static_cast<double>(m_range.end())); return;
    case member_is_empty: out.set_boolean(m_range.is_empty()); return;
    default: QelError::clear_thread_description(); code = QEL_SCRIPT_GET_VALUE_FAILED; return;
  }
}

bool LinearRange::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                            bool* writable) {
  return members(stack).attributes_of(key, enumerable, writable);
}

int32_t install_linear_range(QelInterpreterInstance& instance, QelInterpretObject* target) {
  const SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
  return instance.register_classes(registration, target);
}

}  // namespace QelInterpreter
