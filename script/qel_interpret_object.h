#pragma once
// The interpreter's own objects: the ordinary script object with its member
// map, native function objects, the for-in iterator, the scriptable text
// enumerator and the wrappers of primitive values.
#include <bit>
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/text/qel_text_enumerator.h"
#include "script/qel_block_cache.h"
#include "script/qel_scriptable.h"

class QelInterpretRuntime;

struct QelMemberLess {
  bool operator()(const SQelMemberName& a, const SQelMemberName& b) const noexcept {
    return SQelMemberName::compare(a, b) < 0;
  }
};

class QelInterpretObject : public QelPrototypedScriptableObject {
 public:
  // 32 bytes: the attributes lie in the value's tail padding.
  struct Member {
    [[no_unique_address]] QelVariant value;
    uint8_t attributes = 0;  // QEL_DONT_ENUM, QEL_DONT_DELETE, QEL_READ_ONLY
  };
  using MemberMap = std::map<SQelMemberName, Member, QelMemberLess,
                             QelBlockCacheAllocator<std::pair<const SQelMemberName, Member>>>;

  // Objects and their member nodes come from the thread's block cache.
  static void* operator new(std::size_t size) { return qel_block_cache::allocate(size); }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
      return qel_block_cache::allocate(size);
    } catch (...) {
      return nullptr;
    }
  }
  static void operator delete(void* block, std::size_t size) noexcept { qel_block_cache::release(block, size); }
  // After a constructor that throws in the nothrow form.
  static void operator delete(void* block, const std::nothrow_t&) noexcept { qel_block_cache::release_unsized(block); }

  // Not adopted, not collector-owned: attach_to_runtime does both later.
  QelInterpretObject() = default;
  // Collector-owned and adopted by the runtime at once.
  explicit QelInterpretObject(QelInterpretRuntime& runtime);
  ~QelInterpretObject() override = default;
  QelInterpretObject(const QelInterpretObject&) = delete;
  QelInterpretObject& operator=(const QelInterpretObject&) = delete;

  QelDescStr get_class_name() const override;
  bool next_index(int32_t index, int32_t& found, bool backwards) override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  void set_prototype(int32_t& code, QelInterpretStack& stack, const QelVariant& value) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  virtual void attach_to_runtime(QelInterpretRuntime& runtime, bool collector_owned);
  void mark_references(QelInterpretRuntime& runtime) override;

  // Creates or replaces the member with all three attributes (read-only
  // members are overwritten); QEL_ERR_NO_MEMORY when it cannot be created.
  void define_member(int32_t& code, const SQelMemberName& key, const QelVariant& value, bool dont_enum,
                     bool dont_delete, bool read_only);
  void define_member(int32_t& code, const SQelMemberName& key, const QelVariant& value, uint8_t attributes) {
    define_member(code, key, value, attributes & QEL_DONT_ENUM, attributes & QEL_DONT_DELETE,
                  attributes & QEL_READ_ONLY);
  }

  QelInterpretRuntime* runtime() const noexcept { return m_runtime; }
  bool is_activation() const noexcept { return m_activation != 0; }
  void set_activation(bool activation) noexcept { m_activation = activation ? 1 : 0; }
  bool is_collector_owned() const noexcept { return m_collector_owned != 0; }
  // The named members and the indexed ones the element store does not hold.
  const MemberMap& members() const noexcept { return m_members; }
  // Indexes 0 to element_slots() - 1 live in the element store (holes among them).
  uint32_t element_slots() const noexcept { return static_cast<uint32_t>(m_elements.size()); }
  const Member* find_own(const SQelMemberName& key) const { return find_own_member(key); }
  // What put_member does for an own member that exists, is writable and is
  // no alias, with one lookup instead of three; false, nothing written, for
  // any other member (and for "__proto__", which the caller leaves out).
  bool put_existing_own(const SQelMemberName& key, const QelVariant& value) {
    Member* member = find_own_member(key);
    if (!member || (member->attributes & QEL_READ_ONLY) ||
        (member->value.is_reference() && member->value.reference().base))
      return false;
    member->value = value;
    return true;
  }

 protected:
  // (Inline: every read of a global name or a plain object's member comes
  // here, and the hit of the lookup cache needs no call.)
  Member* find_own_member(const SQelMemberName& key) const {
    if (static_cast<uint32_t>(key.index()) < m_elements.size()) {
      Member& element = const_cast<Member&>(m_elements[static_cast<uint32_t>(key.index())]);
      return element.attributes & element_hole ? nullptr : &element;
    }
    SMemberCacheSlot& slot = member_slot(m_serial, key.interned(), key.index());
    if (slot.serial == m_serial && slot.name == key.interned() && slot.index == key.index()) return slot.member;
    return find_in_map(key, &slot);
  }
  // The map's lookup after a miss of the lookup cache; fills its slot.
  [[gnu::noinline]] Member* find_in_map(const SQelMemberName& key, void* cache_slot) const;
  // Takes the member out of the map (and out of the lookup cache).
  void erase_member(MemberMap::iterator it);
  // The member of a key that has none yet (QEL_ERR_NO_MEMORY in code when
  // it cannot be made): an index at or next to the element store goes
  // there, anything else into the map.
  Member* add_member(int32_t& code, const SQelMemberName& key);

  // A slot of the element store that holds no member.
  static constexpr uint8_t element_hole = 0x80;

  // The members this thread found last, by object serial and key (the
  // interned name's string, one per distinct text in the process pool, and
  // the index). Map nodes stay where they are while other members come and
  // go, so an entry holds until its own member is erased, which clears it;
  // an object's serial is never given again, so a dead object's entries
  // never match. Misses are not kept (a member added later would not be
  // seen). Script objects stay on their thread, and so do their entries.
  // An empty slot is all zero: serials start at 1, so it matches nothing,
  // and the thread's array starts as zeroed memory, not a copied image.
  struct SMemberCacheSlot {
    uint64_t serial = 0;
    const void* name = nullptr;
    int32_t index = 0;
    Member* member = nullptr;
  };
  static constexpr size_t member_cache_size = 1024;
  static constinit thread_local SMemberCacheSlot t_member_cache[member_cache_size];
  // Each part multiplied by an odd constant of its own and the sum's top
  // bits taken: every bit of every part reaches the slot number (names
  // allocated a few bytes apart must not share a slot).
  static SMemberCacheSlot& member_slot(uint64_t serial, const void* name, int32_t index) noexcept {
    static_assert(std::has_single_bit(member_cache_size));
    constexpr int slot_bits = std::countr_zero(member_cache_size);
    const uint64_t mixed = serial * 0x9E3779B97F4A7C15ull +
                           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0xC2B2AE3D27D4EB4Full +
                           static_cast<uint64_t>(static_cast<uint32_t>(index)) * 0x165667B19E3779F9ull;
    return t_member_cache[mixed >> (64 - slot_bits)];
  }

  MemberMap m_members;
  // Indexes 0..n-1 while they come in order (an array filled from 0, the
  // arguments): one value each instead of a map node. A deleted one leaves
  // a hole; the map holds only indexes from n on, so the two never hold
  // the same key and, walked one after the other, give every index in
  // ascending order before the names.
  std::vector<Member> m_elements;
  // Unique in the process: the lookup cache tells objects apart by it, so
  // that an object made where a freed one stood never finds its members.
  const uint64_t m_serial = next_serial();
  QelInterpretRuntime* m_runtime = nullptr;
  uint8_t m_activation = 0;
  uint8_t m_collector_owned = 0;

 private:
  static uint64_t next_serial() noexcept;

  wxDECLARE_DYNAMIC_CLASS(QelInterpretObject);
};
static_assert(sizeof(void*) != 8 || sizeof(QelInterpretObject::Member) == 32,
              "a member is its value with the attributes in the value's padding");

// A function object that runs a native routine of a member row.
class QelInterpretNativeFunction : public QelInterpretObject {
 public:
  QelInterpretNativeFunction() = default;

  QelDescStr get_class_name() const override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  void call(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
            QelVariant& result, bool construct) override;
  void has_instance(int32_t& code, QelInterpretStack& stack, const QelVariant& value, QelVariant& out) override;
  // Attaches to the stack's runtime as collector-owned, stores the fields
  // (construct id 0 becomes 15) and takes the "Function" prototype.
  virtual void initialise(QelInterpretStack& stack, wxClassInfo* this_class, QelNativeRoutine call_routine,
                          int32_t length, QelNativeRoutine construct_with, int32_t call_id,
                          int32_t construct_id, QelScriptOwner owner, const SQelScriptMemberEntry* entry);

  QelNativeRoutine call_routine() const noexcept { return m_call; }
  // The class required of this (null: any).
  wxClassInfo* this_class() const noexcept { return m_this_class; }
  QelNativeRoutine construct_routine() const noexcept { return m_construct; }
  int32_t length() const noexcept { return m_length; }
  int32_t call_id() const noexcept { return m_call_id; }
  int32_t construct_id() const noexcept { return m_construct_id; }
  QelScriptOwner owner() const noexcept { return m_owner; }
  const SQelScriptMemberEntry* entry() const noexcept { return m_entry; }
  // The function's name (from its row), empty without one.
  QelDescStr function_name() const;

 private:
  wxClassInfo* m_this_class = nullptr;
  QelNativeRoutine m_call = nullptr;
  QelNativeRoutine m_construct = nullptr;
  int32_t m_length = 0;
  int32_t m_call_id = 0;
  int32_t m_construct_id = 15;
  QelScriptOwner m_owner = nullptr;
  const SQelScriptMemberEntry* m_entry = nullptr;

  wxDECLARE_DYNAMIC_CLASS(QelInterpretNativeFunction);
};

// The member names a for-in loop walks: sorted, each listed once.
class QelInterpretIterator : public QelScriptableObject {
 public:
  QelInterpretIterator() = default;
  QelInterpretIterator(QelInterpretStack& stack, QelScriptableObject& object, bool own_only, bool include_hidden);

  QelDescStr get_class_name() const override;
  bool has_member(const SQelMemberName& key, QelInterpretStack& stack, bool own_only,
                  bool* enumerable = nullptr) override;
  bool next_index(int32_t index, int32_t& found, bool backwards) override;
  void enumerate_members(QelInterpretStack& stack, QelMemberNameList& list, bool own_only,
                         bool include_hidden) override;
  void call(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
            QelVariant& result, bool construct) override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  void get_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void default_value(int32_t& code, QelInterpretStack& stack, int32_t hint, QelVariant& out) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  void mark_references(QelInterpretRuntime&) override {}

  // Sorts in member-key order without recursion and drops duplicates.
  static void sort_keys(QelMemberNameList& keys);

  int32_t position = 0;
  QelMemberNameList keys;

  wxDECLARE_DYNAMIC_CLASS(QelInterpretIterator);
};

// A text enumerator that scripts see as a "TextBlocksAccessor" with a
// "length" member. The collector holds one reference while it manages it.
class QelScriptableTextEnumerator : public QelTextEnumeratorCounted<QelTextEnumerator>,
                                          public QelPrototypedScriptableObject {
 public:
  explicit QelScriptableTextEnumerator(QelTextEnumerator::Ptr wrapped) : m_wrapped(std::move(wrapped)) {}

  // Text reading, forwarded.
  Ptr get_aligned() override { return m_wrapped->get_aligned(); }
  bool is_aligned() const override { return m_wrapped->is_aligned(); }
  void read_piece(uint64_t position, QelDescStr& piece) override { m_wrapped->read_piece(position, piece); }
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override {
    m_wrapped->read(position, buffer, count, units_read);
  }
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override {
    m_wrapped->read_block(position, piece, offset);
  }
  uint32_t get_block_size() const override { return m_wrapped->get_block_size(); }
  bool get_text_flag() const override { return m_wrapped->get_text_flag(); }
  uint64_t previous_block_position(uint64_t position) override { return m_wrapped->previous_block_position(position); }
  uint64_t next_block_position(uint64_t position) override { return m_wrapped->next_block_position(position); }
  uint64_t block_start(uint64_t position) override { return m_wrapped->block_start(position); }
  uint64_t get_length() const override { return m_wrapped->get_length(); }
  uint32_t get_encoding() const override { return m_wrapped->get_encoding(); }
  // The wrapped text's frozen copy: comparisons read it while the text is
  // edited.
  Ptr snapshot() override { return m_wrapped->snapshot(); }

  // Script view.
  QelDescStr get_class_name() const override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

  const QelTextEnumerator::Ptr& wrapped() const noexcept { return m_wrapped; }

 protected:
  // A subclass that reads a text which changes under it (a document's
  // current editor) swaps the wrapped enumerator before it reads.
  void set_wrapped(QelTextEnumerator::Ptr wrapped) { m_wrapped = std::move(wrapped); }

 private:
  QelTextEnumerator::Ptr m_wrapped;

  wxDECLARE_ABSTRACT_CLASS(QelScriptableTextEnumerator);
};

// Objects that wrap a primitive value ("Number", "Boolean", "String"); their
// methods come with the built-in classes.
class QelJavaScriptNumber : public QelInterpretObject {
 public:
  QelJavaScriptNumber() = default;
  QelJavaScriptNumber(QelInterpretRuntime& runtime, double value) : QelInterpretObject(runtime), m_value(value) {}
  QelDescStr get_class_name() const override;
  double value() const noexcept { return m_value; }
  void set_value(double value) noexcept { m_value = value; }

 private:
  double m_value = 0;
  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptNumber);
};

class QelJavaScriptBoolean : public QelInterpretObject {
 public:
  QelJavaScriptBoolean() = default;
  QelJavaScriptBoolean(QelInterpretRuntime& runtime, bool value) : QelInterpretObject(runtime), m_value(value) {}
  QelDescStr get_class_name() const override;
  bool value() const noexcept { return m_value; }
  void set_value(bool value) noexcept { m_value = value; }

 private:
  bool m_value = false;
  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptBoolean);
};

class QelJavaScriptString : public QelInterpretObject {
 public:
  QelJavaScriptString() = default;
  QelJavaScriptString(QelInterpretRuntime& runtime, const QelDescStr& value)
      : QelInterpretObject(runtime), m_value(value) {}
  QelDescStr get_class_name() const override;
  // Own member "length": the UTF-16 units of the value; hidden, read-only
  // (a put changes nothing) and permanent.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  const QelDescStr& value() const noexcept { return m_value; }
  void set_value(const QelDescStr& value) { m_value = value; }

 private:
  QelDescStr m_value;
  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptString);
};

// The instanceof test of function objects: false for a primitive; a
// TypeError "prototype not an object" when the function's "prototype" is
// none; else whether it stands on the value's prototype chain.
void qel_function_has_instance(int32_t& code, QelScriptableObject& function, QelInterpretStack& stack,
                               const QelVariant& value, QelVariant& out);

// An ordinary object flagged as a function's variable object.
bool is_activation_object(const QelVariant& value);
bool is_native_function(const QelVariant& value);
