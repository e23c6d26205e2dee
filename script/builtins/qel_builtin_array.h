#pragma once
// Array objects: the length field and its link to the indexed members, the
// array-like length of any object and the block move the methods share.
#include <cstdint>

#include "script/qel_interpret_object.h"

class QelJavaScriptArray : public QelInterpretObject {
 public:
  QelJavaScriptArray() = default;
  // Adopted, with the prototype registered under "Array".
  QelJavaScriptArray(QelInterpretRuntime& runtime, QelInterpretStack& stack);

  QelDescStr get_class_name() const override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;

  uint32_t length() const noexcept { return m_length; }
  // The length write of a script: a RangeError (226) when ToUint32 differs
  // from ToNumber; the members at and above a smaller length go.
  void set_length(int32_t& code, QelInterpretStack& stack, const QelVariant& value);
  void truncate(QelInterpretStack& stack, uint32_t new_length);

 private:
  uint32_t m_length = 0;

  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptArray);
};

// The length a script writes: ToUint32 of the value, a RangeError (226)
// when that differs from ToNumber (1.5, NaN, -1); code is set on failure.
void qel_array_length_from_value(int32_t& code, QelInterpretStack& stack, const QelVariant& value, uint32_t& length);

// The "length" member of any object, ToNumber, then truncated modulo 2^32
// (NaN and infinities give 0).
uint32_t qel_get_array_like_length(int32_t& code, QelInterpretStack& stack, QelScriptableObject& object);

// Copies the elements [first, end) of the source to the destination from
// destination_first on; within one object holes move with the elements
// and overlapping ranges are moved correctly; runs of holes are skipped
// through the member maps. A RangeError (226) when the destination would
// pass index 4294967294. The first failure code is answered.
void qel_move_array_elements(int32_t& code, QelInterpretStack& stack, QelScriptableObject& source, uint32_t first,
                             uint32_t end, QelScriptableObject& destination, uint32_t destination_first);

// The generic methods of Array.prototype, which work on any object through
// its "length" and index members; hosts list them for array-like classes
// of their own with these ids and the same declared counts.
enum QelArrayMethodId : int32_t {
  qel_array_to_string = 0x63,
  qel_array_to_source = 0x64,
  qel_array_to_locale_string = 0x65,
  qel_array_slice = 0x6B,
  qel_array_concat = 0x74,
  qel_array_join = 0x91,
  qel_array_pop = 0x92,
  qel_array_push = 0x93,
  qel_array_reverse = 0x94,
  qel_array_shift = 0x95,
  qel_array_sort = 0x96,
  qel_array_splice = 0x97,
  qel_array_unshift = 0x98,
};
int32_t qel_array_generic_method(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                                 QelInterpretStack& stack, QelVariant& result, int32_t id, bool construct);
