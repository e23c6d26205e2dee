#pragma once
// The base of every script collection over a native list: "length", index
// members, enumeration, optional writes, and a cache of per-item script
// wrappers so that an item yields the same script object while it lives.
#include <cstdint>

#include "script/host/qel_object_registry.h"
#include "script/qel_scriptable.h"

namespace QelInterpreter {

struct NativeArrayOptions {
  bool items_settable = false;   // clear: writes to index members are ignored
  bool length_settable = false;  // clear: writes to "length" are ignored
  // The class an object written to an index must be of; null means any
  // prototyped script object.
  wxClassInfo* item_class = nullptr;
};

class NativeArrayScripter : public QelPrototypedScriptableObject {
 public:
  // size_hint sizes the wrapper cache (1000 for the text-difference
  // collections); extra is kept for the derived class.
  NativeArrayScripter(const NativeArrayOptions& options, uint32_t size_hint, uint32_t extra = 0);
  // Tells the cached wrappers that their container is gone.
  ~NativeArrayScripter() override;

  // --- script object interface, where it departs from the base ---
  // Every cached wrapper is told that its container is destroyed; the
  // cache is emptied.
  void container_destroyed() override;
  // A wrapper that goes away: its index leaves the cache.
  void dereference_contained(void* item) override;
  // Deletes the object when the collector releases it.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  // Writes to "length" and to indexes reach put_own_member, which applies
  // the settable flags (their attributes say read-only to scripts).
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  // Index keys 0 to count - 1, then "length" when hidden members are asked.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  // "length", the wrappers of the indexes below the count; 2001 otherwise.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void mark_references(QelInterpretRuntime& runtime) override;

  // --- supplied by the derived collection ---
  // The script wrapper of index i; called once per index while the wrapper
  // lives. Null when it cannot be made.
  virtual QelScriptableObject* create_item(QelInterpretStack& stack, uint32_t index) = 0;
  // The index a wrapper made by create_item stands for.
  virtual uint32_t item_index(QelScriptableObject* wrapper) = 0;
  virtual uint32_t count() = 0;
  // Stores the object at index i; the default throws QelError QEL_ERR_NOT_IMPLEMENTED.
  virtual void set_value_at(QelInterpretStack& stack, uint32_t index, QelScriptableObject* object);
  // Changes the number of items; the default throws QelError QEL_ERR_NOT_IMPLEMENTED.
  virtual void set_length(QelInterpretStack& stack, uint32_t length);

  bool items_settable() const noexcept { return m_items_settable != 0; }
  bool length_settable() const noexcept { return m_length_settable != 0; }
  wxClassInfo* item_class() const noexcept { return m_item_class; }
  uint32_t extra() const noexcept { return m_extra; }
  ObjectRegistry& item_wrappers() noexcept { return m_wrappers; }

  // The cached wrapper of the index, made (and told its container) on first
  // use; null when it cannot be made.
  QelScriptableObject* wrapper_at(QelInterpretStack& stack, uint32_t index);

 private:
  uint8_t m_items_settable;
  uint8_t m_length_settable;
  wxClassInfo* m_item_class;
  ObjectRegistry m_wrappers;
  uint32_t m_extra;
  uint8_t m_notifying = 0;  // set while the wrappers are told that the collection goes

  wxDECLARE_ABSTRACT_CLASS(NativeArrayScripter);
};

}  // namespace QelInterpreter
