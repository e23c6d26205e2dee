/*
 * Gives each thread its own collector and root, made together on first use and swept by the
 * thread's clean-up. An Object registers with the collector of the thread that constructs it, and
 * rooted handles link themselves into that thread's root. A collection marks from the root through
 * its handles to the objects, and an object left unmarked gets notify(1), which deletes it by
 * default. Nothing here takes a lock, so objects and handles must stay on their own thread.
 */
#include "foundation/concurrency/qel_gc.h"

#include <atomic>
#include <cassert>

#include "foundation/concurrency/qel_thread.h"

struct QelGCThreadContext {
  Qel::GC::Collector collector;
  Qel::GC::Root root;
  QelGCThreadContext() { collector.set_root(&root, true); }
};

QelGCThreadContext** qel_get_thread_collector_slot() {
  static thread_local QelGCThreadContext* slot = nullptr;
  return &slot;
}

namespace {

QelGCThreadContext& thread_context() {
  QelGCThreadContext** slot = qel_get_thread_collector_slot();
  if (!*slot) {
    static std::atomic<bool> hook_registered{false};
    // The flag is shared by all threads, unlike the slot: the exchange lets just one of them
    // register the hook.
    if (!hook_registered.exchange(true)) {
      // The hook table holds 16 hooks; the tree registers two.
      [[maybe_unused]] const bool registered = qel_register_thread_cleanup(&qel_gc_thread_cleanup);
      assert(registered);
    }
    *slot = new QelGCThreadContext;
  }
  return **slot;
}

}  // namespace

void qel_gc_thread_cleanup() {
  QelGCThreadContext** slot = qel_get_thread_collector_slot();
  QelGCThreadContext* context = *slot;
  if (!context) return;
  // With the root taken off first, its handles mark nothing, so objects they still point to are
  // freed as well. The slot stays set during the collection, because a destructor that reaches
  // thread_context would otherwise make a second context.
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
  if (code == 1) delete this;
}

// Each unlink moves m_first on to the next handle, which ends the loop. Handles that outlive the
// root are left unlinked, so their destructors do not touch it.
Root::~Root() {
  while (m_first) m_first->unlink();
}

void Root::mark_references(Collector& collector) {
  for (RootedCollectable* handle = m_first; handle; handle = handle->next_handle()) handle->mark_references(collector);
}

RootedCollectable::RootedCollectable() { link(thread_root()); }

RootedCollectable::RootedCollectable(const RootedCollectable& source) : Collectable() {
  link(thread_root());
  // An unlinked source leaves the copy in the thread's root; otherwise link_before takes it out of
  // there again.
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

void Collector::set_root(Collectable* root, bool add) { m_lists.set_root(root, add); }

void Collector::adopt(Object* object) {
  m_lists.adopt(object, [](Object* o) { o->notify(0); });
}

void Collector::mark(Object* object) { m_lists.mark(object); }

void Collector::collect() {
  m_lists.collect([this](Collectable* root) { root->mark_references(*this); },
                  [this](Object* object) { object->mark_references(*this); },
                  [](Object* object) { object->notify(1); });
}

}  // namespace Qel::GC
