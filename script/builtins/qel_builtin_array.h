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
