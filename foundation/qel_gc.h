#pragma once
// Qel::GC: a small generic mark-and-sweep collector with one collector per
// thread. Objects register with the calling thread's collector when they are
// made; roots and rooted handles (pointers) keep them alive; a collection
// deletes what no root reaches. Objects must not cross threads.
#include <cstdint>
#include <vector>

#include <wx/object.h>

namespace Qel::GC {

class Collector;
class RootedCollectable;

// Marks what it refers to through the collector.
class Collectable {
 public:
  virtual ~Collectable() = default;
  virtual void mark_references(Collector& collector) = 0;
};

class Object : public wxObject, public Collectable {
 public:
  // Flag bits: adopted, marked, marked in phase 0, marked in phase 1.
  static constexpr uint8_t gc_adopted = 1;
  static constexpr uint8_t gc_marked = 2;
  static constexpr uint8_t gc_phase0 = 4;
  static constexpr uint8_t gc_phase1 = 8;

  // Registers the object with the calling thread's collector.
  Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() override = default;

  // 0: registered; 1: found unreachable (the default deletes the object).
  virtual void notify(int32_t code);

  uint8_t gc_flags() const noexcept { return m_flags; }
  void set_gc_flags(uint8_t flags) noexcept { m_flags = flags; }

 private:
  uint8_t m_flags = 0;

  wxDECLARE_ABSTRACT_CLASS(Object);
};

// The head of a list of rooted handles; marking it marks through them.
class Root : public Collectable {
 public:
  Root() = default;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root() override;
  void mark_references(Collector& collector) override;
  RootedCollectable* first_handle() const noexcept { return m_first; }

 private:
  friend class RootedCollectable;
  RootedCollectable* m_first = nullptr;
};

// A handle linked into a root's list (the thread context's root unless
// linked elsewhere).
class RootedCollectable : public Collectable {
 public:
  RootedCollectable();
  // Linked just before the source handle, in the source's list.
  RootedCollectable(const RootedCollectable& source);
  RootedCollectable& operator=(const RootedCollectable&) { return *this; }
  ~RootedCollectable() override { unlink(); }

  void link(Root& root) noexcept;
  void unlink() noexcept;
  bool is_linked() const noexcept { return m_previous != 0; }
  RootedCollectable* next_handle() const noexcept { return m_next; }

 private:
  void link_before(RootedCollectable& handle) noexcept;
  // The previous handle, or the owning root with bit 0 set when first.
  uintptr_t m_previous = 0;
  RootedCollectable* m_next = nullptr;
};

// A rooted pointer: keeps its object alive.
class Pointer : public RootedCollectable {
 public:
  Pointer() = default;
  explicit Pointer(Object* object) : m_object(object) {}
  Pointer(const Pointer& other) = default;
  Pointer& operator=(const Pointer& other) {
    m_object = other.m_object;
    return *this;
  }
  Pointer& operator=(Object* object) {
    m_object = object;
    return *this;
  }
  Object* get() const noexcept { return m_object; }
  Object* operator->() const noexcept { return m_object; }
  void mark_references(Collector& collector) override;

 private:
  Object* m_object = nullptr;
};

class Collector {
 public:
  Collector();
  ~Collector() = default;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void set_root(Collectable* root, bool add);
  // Null or already registered: nothing; otherwise notify(0) and listed.
  void adopt(Object* object);
  void mark(Object* object);
  // One full collection. It must not be started from code that runs during
  // a collection of the same thread.
  void collect();

  size_t object_count() const noexcept { return m_objects.size(); }
  bool is_collecting() const noexcept { return m_collecting; }

 private:
  std::vector<Collectable*> m_roots;
  std::vector<Object*> m_objects;
  std::vector<Object*> m_work;
  bool m_collecting = false;
  bool m_phase = false;
};

// The calling thread's collector and root, made on first use.
Collector& thread_collector();
Root& thread_root();

}  // namespace Qel::GC

struct QelGCThreadContext;
// The calling thread's collector slot (null until the first use).
QelGCThreadContext** qel_get_thread_collector_slot();
// Collects the thread's objects once and frees its collector (the thread
// clean-up hook; the application calls it for the main thread at exit).
void qel_gc_thread_cleanup();
