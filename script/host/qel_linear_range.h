#pragma once
// The script class "LinearRange": a signed 64-bit start and length (empty
// when the length is 0 or negative, ordered when it is not negative), with
// the members start, length, end and is_empty and the methods empty, order,
// enlarge_to_contain, contains and intersection. Arithmetic on the 64-bit
// fields saturates instead of overflowing.
#include <cstdint>

#include "script/qel_scriptable.h"

class QelInterpreterInstance;
class QelInterpretObject;

namespace QelInterpreter {

// A double truncated toward zero into 64 bits: NaN gives 0, values beyond
// the range clamp to its ends.
int64_t truncate_to_int64(double value) noexcept;

// The range record.
struct SLinearRange {
  int64_t start = 0;
  int64_t length = 0;

  // start + length, clamped to the 64-bit range.
  int64_t end() const noexcept;
  // length = value - start, clamped.
  void set_end(int64_t value) noexcept;
  bool is_empty() const noexcept { return length <= 0; }
  bool is_ordered() const noexcept { return length >= 0; }
  void empty() noexcept { start = length = 0; }
  // A negative length moves the start down by it and turns positive.
  void order() noexcept;
  // An empty range takes the other unchanged; otherwise the start moves
  // down to the other's and the end up to the other's (the other is not
  // ordered first).
  void enlarge_to_contain(const SLinearRange& other) noexcept;
  // Length 0: whether the position start <= other.start < end; otherwise
  // false for an empty range, true for an empty other, else containment.
  bool contains(const SLinearRange& other) const noexcept;
  // Both ordered, from the larger start to the smaller end (length 0 at
  // that start when they do not meet).
  SLinearRange intersection(const SLinearRange& other) const noexcept;
  friend bool operator==(const SLinearRange&, const SLinearRange&) = default;
};

class LinearRange : public QelPrototypedScriptableObject {
 public:
  // The member ids of the id table.
  enum Member : int32_t { member_start = 0, member_length = 1, member_end = 2, member_is_empty = 3 };

  // Not attached: used by the class information only.
  LinearRange() = default;
  // Each takes the prototype registered under "LinearRange" on the stack's
  // interpreter instance.
  explicit LinearRange(QelInterpretStack& stack);
  LinearRange(QelInterpretStack& stack, int64_t start, int64_t length);
  LinearRange(QelInterpretStack& stack, const SLinearRange& range);

  QelDescStr get_class_name() const override;
  // Deletes the object when the collector releases it.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  // start and length take the value truncated to 64 bits, end sets the
  // length; other names are ignored.
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  // Numbers for start, length and end, a boolean for is_empty; 2001 for
  // any other key.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

  SLinearRange& range() noexcept { return m_range; }
  const SLinearRange& range() const noexcept { return m_range; }

 private:
  void attach_prototype(QelInterpretStack& stack);

  SLinearRange m_range;

  wxDECLARE_DYNAMIC_CLASS(LinearRange);
};

// The class "LinearRange" (base "Object") and the global constructor row,
// registered on the target (the global object when null).
int32_t install_linear_range(QelInterpreterInstance& instance, QelInterpretObject* target);

}  // namespace QelInterpreter
