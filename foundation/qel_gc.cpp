/*
 * Keeps one mark-and-sweep collector per thread, created by thread_context on first use.
 * Constructing an Object lists it with that collector, and constructing a handle links it into the
 * thread's root. During collect, roots call mark_references on their handles, which pass objects
 * to Collector::mark; that queues them so their own references are followed in turn. Listed
 * objects left unmarked are then told so through notify(1).
 */
#include "foundation/qel_gc.h"

#include <atomic>
#include <new>

#include "foundation/qel_thread.h"

struct QelGCThreadContext {
  Qel::GC::Collector collector;
  Qel::GC::Root root;
  QelGCThreadContext() { collector.set_root(&root, true); }
};

QelGCThreadContext** qel_get_thread_collector_slot() {
  // A plain pointer has no destructor, so the context lives until qel_gc_thread_cleanup deletes
  // it.
  static thread_local QelGCThreadContext* slot = nullptr;
  return &slot;
}

namespace {

QelGCThreadContext& thread_context() {
  QelGCThreadContext** slot = qel_get_thread_collector_slot();
  if (!*slot) {
    static std::atomic<bool> hook_registered{false};
    // The flag is shared by all threads, and the exchange lets just one of them register the hook.
    if (!hook_registered.exchange(true)) qel_register_thread_cleanup(&qel_gc_thread_cleanup);
    *slot = new QelGCThreadContext;
  }
  return **slot;
}

}  // namespace

void qel_gc_thread_cleanup() {
  QelGCThreadContext** slot = qel_get_thread_collector_slot();
  QelGCThreadContext* context = *slot;
  if (!context) return;
  // With the thread's root withdrawn, its handles no longer keep objects alive in the final
  // collection. The slot stays set meanwhile, so destructors that ask for the collector find this
  // one instead of creating another.
  context->collector.set_root(&context->root, false);
  context->collector.collect();
  *slot = nullptr;
  delete context;
}

namespace Qel::GC {

wxIMPLEMENT_ABSTRACT_CLASS(Object, wxObject);

Collector& thread_collector() { return thread_context().collector; }
Root& thread_root() { return thread_context().root; }

Object::Object() { thread_collector().adopt(this); }

void Object::notify(int32_t code) {
  // Objects left to this default must have been allocated with new.
  if (code == 1) delete this;
}

// Unlinking advances m_first, which ends the loop, and leaves surviving handles with m_previous 0
// so that their destructors do not touch the dead root.
Root::~Root() {
  while (m_first) m_first->unlink();
}

void Root::mark_references(Collector& collector) {
  for (RootedCollectable* handle = m_first; handle; handle = handle->next_handle()) handle->mark_references(collector);
}

RootedCollectable::RootedCollectable() { link(thread_root()); }

RootedCollectable::RootedCollectable(const RootedCollectable& source) : Collectable() {
  link(thread_root());
  if (source.is_linked()) link_before(const_cast<RootedCollectable&>(source));
}

void RootedCollectable::link(Root& root) noexcept {
  unlink();
  m_next = root.m_first;
  if (m_next) m_next->m_previous = reinterpret_cast<uintptr_t>(this);
  m_previous = reinterpret_cast<uintptr_t>(&root) | 1u;
  root.m_first = this;
}

void RootedCollectable::link_before(RootedCollectable& handle) noexcept {
  unlink();
  // Copy the link before it is overwritten below: if handle was first, this takes over the tagged
  // root pointer and becomes the new head.
  m_previous = handle.m_previous;
  m_next = &handle;
  if (m_previous & 1u)
    reinterpret_cast<Root*>(m_previous & ~uintptr_t(1))->m_first = this;
  else
    reinterpret_cast<RootedCollectable*>(m_previous)->m_next = this;
  handle.m_previous = reinterpret_cast<uintptr_t>(this);
}

void RootedCollectable::unlink() noexcept {
  if (!m_previous) return;
  if (m_previous & 1u)
    reinterpret_cast<Root*>(m_previous & ~uintptr_t(1))->m_first = m_next;
  else
    reinterpret_cast<RootedCollectable*>(m_previous)->m_next = m_next;
  if (m_next) m_next->m_previous = m_previous;
  m_previous = 0;
  m_next = nullptr;
}

void Pointer::mark_references(Collector& collector) { collector.mark(m_object); }

Collector::Collector() { m_work.reserve(512); }

void Collector::set_root(Collectable* root, bool add) {
  if (!root) return;
  if (add) {
    try {
      m_roots.push_back(root);
    } catch (const std::bad_alloc&) {
    }
    return;
  }
  // Removes one entry, the latest, so a root added twice must be removed twice.
  for (size_t i = m_roots.size(); i-- > 0;) {
    if (m_roots[i] == root) {
      m_roots.erase(m_roots.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void Collector::adopt(Object* object) {
  if (!object || (object->gc_flags() & Object::gc_adopted)) return;
  object->set_gc_flags(object->gc_flags() | Object::gc_adopted);
  // Called from Object's constructor, this reaches Object::notify, not a derived override.
  object->notify(0);
  try {
    m_objects.push_back(object);
  } catch (const std::bad_alloc&) {
  }
}

void Collector::mark(Object* object) {
  if (!object) return;
  const uint8_t phase_bit = m_phase ? Object::gc_phase1 : Object::gc_phase0;
  const uint8_t other_bit = m_phase ? Object::gc_phase0 : Object::gc_phase1;
  uint8_t flags = object->gc_flags();
  // Stops on cycles. The phase bit tells a mark of this collection from one left by the last on an
  // object that is not listed.
  if ((flags & Object::gc_marked) && (flags & phase_bit)) return;
  object->set_gc_flags(static_cast<uint8_t>((flags | Object::gc_marked | phase_bit) & ~other_bit));
  try {
    m_work.push_back(object);
  } catch (const std::bad_alloc&) {
  }
}

void Collector::collect() {
  m_collecting = true;
  for (Object* object : m_objects) object->set_gc_flags(object->gc_flags() & static_cast<uint8_t>(~Object::gc_marked));
  for (size_t i = 0; i < m_roots.size(); ++i) m_roots[i]->mark_references(*this);
  // The queue grows while it is being walked, so it is indexed afresh and not iterated.
  for (size_t i = 0; i < m_work.size(); ++i) m_work[i]->mark_references(*this);
  // Objects adopted while notify runs land beyond count and are kept unexamined. With five
  // objects, two unreachable and one added meanwhile, kept reaches 3, the newcomer moves to index
  // 3 and the list shrinks to 4.
  const size_t count = m_objects.size();
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    Object* object = m_objects[i];
    if (object->gc_flags() & Object::gc_marked) {
      m_objects[kept++] = object;
      continue;
    }
    // Cleared before the call because the object may be gone afterwards; an override that keeps it
    // can have it adopted again.
    object->set_gc_flags(object->gc_flags() & static_cast<uint8_t>(~Object::gc_adopted));
    object->notify(1);
  }
  for (size_t i = count; i < m_objects.size(); ++i) m_objects[kept++] = m_objects[i];
  m_objects.resize(kept);
  m_work.clear();
  m_collecting = false;
  m_phase = !m_phase;
}

}  // namespace Qel::GC
