#pragma once
// The interface of every object visible to scripts, the prototyped base of
// most of them, and the declaration format of native classes (member rows,
// class descriptors, constants and registrations).
#include <cstdint>
#include <vector>

#include <wx/object.h>

#include "script/qel_variant.h"

class QelInterpretRuntime;
class QelInterpretStack;
class QelScriptableObject;

// Everything the collector visits: it marks the objects it refers to with
// QelInterpretRuntime::mark_object.
class QelInterpretGarbageCollectable {
 public:
  virtual ~QelInterpretGarbageCollectable() = default;
  virtual void mark_references(QelInterpretRuntime& runtime) = 0;
};

// The contract of every native routine: code output, the this object (may
// be null), the argument count (the arguments are the top operands of the
// stack), the stack, the result to fill, the member id (call or construct
// data of the row) and the construct flag. It stores and returns the code:
// 0, a foundation code the caller raises in the script, or 2017 when it has
// raised a script exception itself.
using QelNativeRoutine = int32_t (*)(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                                     QelInterpretStack& stack, QelVariant& result, int32_t member_id, bool construct);

struct SQelScriptConstant {
  QelDescStr name;
  double value;
};

// One member row of a class or of a registration's global table.
struct SQelScriptMemberEntry {
  QelDescStr name;                 // empty: the row is skipped
  int32_t call_id = 0;             // handed to the call routine
  int32_t construct_id = 0;        // handed to the construct routine; 0 means 15
  QelNativeRoutine call = nullptr;
  QelNativeRoutine construct = nullptr;
  int32_t length = 0;              // declared argument count
  QelDescStr class_name;           // constructor and namespace rows: their class
  wxClassInfo* this_class = nullptr;  // class required of this, or none
  const SQelScriptMemberEntry* nested = nullptr;
  uint32_t nested_count = 0;
  const SQelScriptConstant* constants = nullptr;
  uint32_t constant_count = 0;
  wxClassInfo* function_class = nullptr;  // class of the function object (null: the native function)
};

struct QelScriptClassDescriptor {
  QelDescStr class_name;
  QelDescStr base_class_name;  // empty: no base
  wxClassInfo* prototype_class = nullptr;
  const SQelScriptMemberEntry* members = nullptr;
  uint32_t member_count = 0;
};

struct SQelScriptRegistration {
  const SQelScriptMemberEntry* globals = nullptr;
  uint32_t global_count = 0;
  const QelScriptClassDescriptor* classes = nullptr;
  uint32_t class_count = 0;
};

// The owner of a function: the name of the class descriptor, parent row or
// pseudo-descriptor that defines it (the first field of each record).
using QelScriptOwner = const QelDescStr*;

// The first row of a table whose call id equals the member id, or null.
const SQelScriptMemberEntry* find_member_entry(int32_t member_id, const SQelScriptMemberEntry* table, uint32_t count);

using QelMemberNameList = std::vector<SQelMemberName>;

// Member attribute bits.
inline constexpr uint8_t QEL_DONT_ENUM = 1;
inline constexpr uint8_t QEL_DONT_DELETE = 2;
inline constexpr uint8_t QEL_READ_ONLY = 4;

// Hints of default_value and to_primitive.
inline constexpr int32_t QEL_HINT_NONE = 0;
inline constexpr int32_t QEL_HINT_NUMBER = 3;
inline constexpr int32_t QEL_HINT_STRING = 9;

class QelScriptableObject : public wxObject, public QelInterpretGarbageCollectable {
 public:
  // Collector flag bits.
  static constexpr uint8_t gc_adopted = 1;
  static constexpr uint8_t gc_marked = 2;
  static constexpr uint8_t gc_phase0 = 4;
  static constexpr uint8_t gc_phase1 = 8;

  QelScriptableObject() = default;
  QelScriptableObject(const QelScriptableObject&) = delete;
  QelScriptableObject& operator=(const QelScriptableObject&) = delete;
  ~QelScriptableObject() override = default;

  virtual QelDescStr get_class_name() const = 0;
  virtual bool has_member(const SQelMemberName& key, QelInterpretStack& stack, bool own_only,
                          bool* enumerable = nullptr) = 0;
  virtual bool next_index(int32_t index, int32_t& found, bool backwards) = 0;
  virtual void enumerate_members(QelInterpretStack& stack, QelMemberNameList& list, bool own_only,
                                 bool include_hidden) = 0;
  virtual void call(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                    QelVariant& result, bool construct) = 0;
  // Pushes the arguments that are not empty (closing the gaps), calls and
  // pops them whatever the outcome.
  virtual void call_with_six_arguments(int32_t& code, QelScriptableObject* self, QelInterpretStack& stack,
                                       QelVariant& result, bool construct, const QelVariant& a1,
                                       const QelVariant& a2, const QelVariant& a3, const QelVariant& a4,
                                       const QelVariant& a5, const QelVariant& a6);
  virtual void call_with_three_arguments(int32_t& code, QelScriptableObject* self, QelInterpretStack& stack,
                                         QelVariant& result, bool construct, const QelVariant& a1,
                                         const QelVariant& a2, const QelVariant& a3);
  virtual bool can_put(const SQelMemberName& key, QelInterpretStack& stack) = 0;
  // 2000 or 2001 when the member does not exist.
  virtual void get_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) = 0;
  virtual void default_value(int32_t& code, QelInterpretStack& stack, int32_t hint, QelVariant& out) = 0;
  virtual bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) = 0;
  // Reads "__proto__": an object value is the prototype.
  virtual QelScriptableObject* get_prototype(QelInterpretStack& stack);
  // Loop check, then stores the value as own member "__proto__".
  virtual void set_prototype(int32_t& code, QelInterpretStack& stack, const QelVariant& value);
  // The instanceof test; a TypeError here.
  virtual void has_instance(int32_t& code, QelInterpretStack& stack, const QelVariant& value, QelVariant& out);
  // Native containers: QelError QEL_ERR_INCONSISTENT on objects not crafted for them.
  virtual void container_destroyed();
  virtual void set_container(void* container);
  virtual void dereference_contained(void* item);
  // Whether a registry that caches this object keeps it from collection.
  virtual bool keep_alive_in_registry() { return true; }
  // 0: adopted by the runtime; 1: found unreachable by the collector.
  virtual void gc_notify(int32_t code, QelInterpretRuntime& runtime);
  virtual void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                              const QelVariant& value) = 0;

  // [[Get]]: "__proto__" gives the prototype (or null); an absent member
  // reads as undefined with code 0.
  void get_member_value(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out);
  // [[Get]] and a conversion; with keep_default an undefined member leaves
  // the output untouched.
  void get_member_as_boolean(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, bool& out,
                             bool keep_default = false);
  void get_member_as_int32(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, int32_t& out,
                           bool keep_default = false);
  void get_member_as_integer(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, int32_t& out,
                             bool keep_default = false);
  void get_member_as_number(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, double& out,
                            bool keep_default = false);
  void get_member_as_string(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelDescStr& out,
                            bool keep_default = false);
  // [[Put]]: nothing when can_put refuses; "__proto__" sets the prototype.
  void put_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, const QelVariant& value);
  // 2005 when the value's prototype chain reaches this object; null is
  // accepted; a value that is neither raises a TypeError.
  void check_prototype_loop(int32_t& code, QelInterpretStack& stack, const QelVariant& value);

  uint8_t gc_flags() const noexcept { return m_gc_flags; }
  void set_gc_flags(uint8_t flags) noexcept { m_gc_flags = flags; }

 private:
  uint8_t m_gc_flags = 0;

  wxDECLARE_ABSTRACT_CLASS(QelScriptableObject);
};

// Calls a native routine with explicit arguments, pushed as for slots 9, 10.
void call_native_with_three_arguments(int32_t& code, QelNativeRoutine routine, int32_t member_id,
                                      QelScriptableObject* self, QelInterpretStack& stack, QelVariant& result,
                                      bool construct, const QelVariant& a1, const QelVariant& a2,
                                      const QelVariant& a3);
void call_native_with_six_arguments(int32_t& code, QelNativeRoutine routine, int32_t member_id,
                                    QelScriptableObject* self, QelInterpretStack& stack, QelVariant& result,
                                    bool construct, const QelVariant& a1, const QelVariant& a2, const QelVariant& a3,
                                    const QelVariant& a4, const QelVariant& a5, const QelVariant& a6);

// A prototype pointer and ECMAScript-style defaults.
class QelPrototypedScriptableObject : public QelScriptableObject {
 public:
  QelPrototypedScriptableObject() = default;

  bool has_member(const SQelMemberName& key, QelInterpretStack& stack, bool own_only,
                  bool* enumerable = nullptr) override;
  bool next_index(int32_t index, int32_t& found, bool backwards) override;
  void enumerate_members(QelInterpretStack& stack, QelMemberNameList& list, bool own_only,
                         bool include_hidden) override;
  void call(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
            QelVariant& result, bool construct) override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  void get_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  // [[DefaultValue]]: hint 0 is 3, or 9 for "Date" objects.
  void default_value(int32_t& code, QelInterpretStack& stack, int32_t hint, QelVariant& out) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  QelScriptableObject* get_prototype(QelInterpretStack& stack) override;
  void set_prototype(int32_t& code, QelInterpretStack& stack, const QelVariant& value) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void mark_references(QelInterpretRuntime& runtime) override;

  virtual void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) = 0;
  // 2000 when absent.
  virtual void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                              QelVariant& out) = 0;
  virtual bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                         bool* writable) = 0;

  // The prototype field, without the virtual lookup.
  QelScriptableObject* prototype() const noexcept { return m_prototype; }
  void set_prototype_field(QelScriptableObject* prototype) noexcept { m_prototype = prototype; }

 private:
  QelScriptableObject* m_prototype = nullptr;

  wxDECLARE_ABSTRACT_CLASS(QelPrototypedScriptableObject);
};

// The object as a T when its run-time class derives from T, else null.
// (wxDynamicCast casts to T before it checks, which is undefined for an
// object of another class.)
template <class T>
T* qel_object_cast(wxObject* object) noexcept {
  return object && object->IsKindOf(wxCLASSINFO(T)) ? static_cast<T*>(object) : nullptr;
}

template <class T>
bool QelVariant::get_object_of_class(T*& out) const {
  out = nullptr;
  if (m_tag != tag_object || !m_object || !m_object->IsKindOf(wxCLASSINFO(T))) return false;
  out = static_cast<T*>(m_object);
  return true;
}
