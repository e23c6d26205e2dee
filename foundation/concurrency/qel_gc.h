#pragma once
// Qel::GC: a small generic mark-and-sweep collector with one collector per
// thread. Objects register with the calling thread's collector when they are
// made; roots and rooted handles (pointers) keep them alive; a collection
// deletes what no root reaches. Objects must not cross threads.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <wx/object.h>

namespace Qel::GC {

// The lists and phases of a mark-and-sweep collector, shared by this
// collector and the script runtime's. T has gc_flags/set_gc_flags with the
// bits adopted 1, marked 2, marked in phase 0 4, marked in phase 1 8; R is
// the type of its roots.
template <class T, class R>
class MarkSweep {
 public:
  MarkSweep() { m_work.reserve(512); }

  void set_root(R* root, bool add) {
    if (!root) return;
    if (add) {
      try {
        m_roots.push_back(root);
      } catch (const std::bad_alloc&) {
      }
      return;
    }
    for (size_t i = m_roots.size(); i-- > 0;) {
      if (m_roots[i] == root) {
        m_roots.erase(m_roots.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  // Null or adopted: nothing. Otherwise the adopted bit, notify(object),
  // then the object is listed (an object that cannot be listed is never
  // swept).
  template <class Notify>
  void adopt(T* object, Notify notify) {
    if (!object || (object->gc_flags() & 1u)) return;
    object->set_gc_flags(static_cast<uint8_t>(object->gc_flags() | 1u));
    notify(object);
    try {
      m_objects.push_back(object);
    } catch (const std::bad_alloc&) {
    }
  }

  // Marked in the current phase already: nothing; otherwise marked and
  // queued for scanning.
  void mark(T* object) {
    if (!object) return;
    const uint8_t phase_bit = m_phase ? 8 : 4, other_bit = m_phase ? 4 : 8;
    uint8_t flags = object->gc_flags();
    if ((flags & 2u) && (flags & phase_bit)) return;
    object->set_gc_flags(static_cast<uint8_t>((flags | 2u | phase_bit) & ~other_bit));
    try {
      m_work.push_back(object);
    } catch (const std::bad_alloc&) {
    }
  }

  // One collection: marks cleared, roots marked (mark_root(root)), the work
  // list scanned (scan(object)), the unmarked objects released
  // (release(object), after their adopted bit is cleared), survivors kept
  // in order.
  template <class MarkRoot, class Scan, class Release>
  void collect(MarkRoot mark_root, Scan scan, Release release) {
    m_collecting = true;
    for (T* object : m_objects) object->set_gc_flags(static_cast<uint8_t>(object->gc_flags() & ~2u));
    for (size_t i = 0; i < m_roots.size(); ++i) mark_root(m_roots[i]);
    for (size_t i = 0; i < m_work.size(); ++i) scan(m_work[i]);
    const size_t count = m_objects.size();
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      T* object = m_objects[i];
      if (object->gc_flags() & 2u) {
        m_objects[kept++] = object;
        continue;
      }
      object->set_gc_flags(static_cast<uint8_t>(object->gc_flags() & ~1u));
      release(object);
    }
    // Objects adopted while the sweep ran stay listed.
    for (size_t i = count; i < m_objects.size(); ++i) m_objects[kept++] = m_objects[i];
    m_objects.resize(kept);
    m_work.clear();
    m_collecting = false;
    m_phase = !m_phase;
  }

  bool is_collecting() const noexcept { return m_collecting; }
  bool phase() const noexcept { return m_phase; }
  size_t object_count() const noexcept { return m_objects.size(); }
  size_t root_count() const noexcept { return m_roots.size(); }
  void clear() noexcept {
    m_roots.clear();
    m_objects.clear();
    m_work.clear();
  }

 private:
  std::vector<R*> m_roots;
  std::vector<T*> m_objects;
  std::vector<T*> m_work;
  bool m_collecting = false;
  bool m_phase = false;
};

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
  Collector() = default;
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

  size_t object_count() const noexcept { return m_lists.object_count(); }
  bool is_collecting() const noexcept { return m_lists.is_collecting(); }

 private:
  MarkSweep<Object, Collectable> m_lists;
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
