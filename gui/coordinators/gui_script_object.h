#pragma once
// What the script objects of a page share (gui_scripters.cpp): read-only
// native members by a static table beside the members a script adds, the
// prototype registered under the script class name adopted when the object
// joins a runtime without one, and the reference error every read raises
// once the native owner is gone.
#include <cstdint>

#include "script/qel_interpret_object.h"

class SQelSOITable;

class QxPageScriptObject : public QelInterpretObject {
 public:
  explicit QxPageScriptObject(SQelSOITable& members) : m_members(members) {}

  void attach_to_runtime(QelInterpretRuntime& runtime, bool collector_owned) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  // The owner gone: the reference error (227) with gone_message(). A
  // native member: read_native; another member the script's own, 2001
  // when absent.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  // The native members are read-only and stay.
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;

 protected:
  virtual bool has_owner() const = 0;
  virtual QelDescStr gone_message() const = 0;
  virtual void read_native(int32_t id, QelInterpretStack& stack, QelVariant& out) = 0;
  // Called once the registered prototype was adopted.
  virtual void prototype_adopted(QelInterpretRuntime& /*runtime*/, QelScriptableObject& /*prototype*/) {}

 private:
  SQelSOITable& m_members;
};
