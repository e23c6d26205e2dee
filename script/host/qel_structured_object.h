#pragma once
// The script object over a described native record: members read and
// written by name or dotted path through the record's type description,
// every leaf member enumerated by its full path. The object never owns the
// record; the collector owns the object, which deletes itself when
// collected.
#include <cstdint>
#include <functional>

#include "script/host/qel_type_description.h"
#include "script/qel_scriptable.h"

namespace QelInterpreter {

class StructuredObject : public QelPrototypedScriptableObject {
 public:
  StructuredObject() = default;
  StructuredObject(void* record, const SQelTypeDescription* description) noexcept
      : m_record(record), m_description(description) {}
  // Adopted by the stack's runtime, with the prototype of its class (see
  // take_prototype).
  StructuredObject(QelInterpretStack& stack, void* record, const SQelTypeDescription* description);

  QelDescStr get_class_name() const override;
  bool next_index(int32_t index, int32_t& found, bool backwards) override;
  // Calls and constructions raise a TypeError.
  void call(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
            QelVariant& result, bool construct) override;
  // True when the path resolves: writes to other paths are dropped.
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  // Native members cannot be deleted: false when the path resolves.
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  // Every leaf member's full path, depth first.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  // 2000 when the path does not resolve.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

  // The prototype registered under the object's class name, or the
  // "Object" prototype when that class is not registered.
  void take_prototype(QelInterpretStack& stack);

  void* record() const noexcept { return m_record; }
  const SQelTypeDescription* description() const noexcept { return m_description; }
  void set_record(void* record, const SQelTypeDescription* description) noexcept {
    m_record = record;
    m_description = description;
  }

  // Bounds the walk of enumerate_own_members, which also ends at the first
  // path it has listed before.
  static constexpr uint32_t max_enumerated_members = 1u << 20;

  // Every leaf member of the record in depth-first order, as the
  // enumeration walks them, until visit answers false; the resolution's
  // path is the member's full path in UTF-16.
  static void for_each_member(void* record, const SQelTypeDescription& description,
                              const std::function<bool(const SQelTypeResolution&)>& visit);

 private:
  bool resolves(const SQelMemberName& key) const;
  // The ReferenceError of an object without record or description.
  static void raise_unbound(int32_t& code, QelInterpretStack& stack);
  template <class Run>
  void guarded(int32_t& code, QelInterpretStack& stack, Run run);

  void* m_record = nullptr;
  const SQelTypeDescription* m_description = nullptr;

  wxDECLARE_DYNAMIC_CLASS(StructuredObject);
};

}  // namespace QelInterpreter
