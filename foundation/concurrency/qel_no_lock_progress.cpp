/*
 * Publishes the progress of running work so that other threads can read it without a lock, either
 * as one counter or as a scaled sum over several sources. A worker stores positions and adds
 * children, while readers load atomics and walk a linked list that only grows at its head. Nodes
 * go only with the list itself, so a reader must hold a reference to the list while it walks.
 */
#include "foundation/concurrency/qel_no_lock_progress.h"

#include <bit>
#include <cmath>

namespace Qel {

INoLockProgress* progress_of(QelRunnable& runnable) {
  // The reference taken here ends on return, so the result is good only while something else, such
  // as the runnable, holds the object.
  const QelRefPtr<IQelCounted> held = runnable.get_held_object();
  return dynamic_cast<INoLockProgress*>(held.get());
}

void NoLockProgress::reset(uint64_t total) {
  // A total of 12884901888 (3 times 2^32) has 3 in its high half, so the shift is 2. Position
  // 4294967303 is then stored as 1073741825 and read back as 4294967300. Totals below 2^32 give
  // shift 0 and lose nothing.
  const uint32_t shift = static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(total >> 32)));
  m_position.store(0, std::memory_order_release);
  m_shift.store(shift, std::memory_order_release);
  m_total.store(total, std::memory_order_release);
}

void NoLockProgress::set_position(uint64_t position) {
  m_position.store(static_cast<uint32_t>(position >> m_shift.load(std::memory_order_relaxed)),
                   std::memory_order_release);
}

uint64_t NoLockProgress::get_position() const {
  return static_cast<uint64_t>(m_position.load(std::memory_order_acquire)) << m_shift.load(std::memory_order_acquire);
}

// --- the list -------------------------------------------------------------------------

NoLockProgressList::~NoLockProgressList() {
  Node* node = m_head.load(std::memory_order_acquire);
  while (node) {
    Node* next = node->next;
    node->source->release();
    delete node;
    node = next;
  }
}

uint64_t NoLockProgressList::get_position() const {
  uint64_t sum = 0;
  for (const Node* node = m_head.load(std::memory_order_acquire); node; node = node->next)
    sum += node->source->get_position();
  const double scale = m_scale.load(std::memory_order_acquire);
  // The unscaled sum skips the trip through double, which is not exact above 2^53.
  if (scale == 1.0) return sum;
  return static_cast<uint64_t>(std::llround(static_cast<double>(sum) * scale));
}

uint64_t NoLockProgressList::children_total() const {
  uint64_t sum = 0;
  for (const Node* node = m_head.load(std::memory_order_acquire); node; node = node->next)
    sum += node->source->get_total();
  return sum;
}

uint64_t NoLockProgressList::get_total() const {
  const uint64_t own = m_own_total.load(std::memory_order_acquire);
  return own != kNoTotal ? own : children_total();
}

void NoLockProgressList::add_child(INoLockProgress* child) {
  if (!child) return;
  // The reference comes before the node is published, since a reader may call the child as soon as
  // the exchange succeeds.
  child->add_reference();
  Node* node = new Node{child, m_head.load(std::memory_order_relaxed)};
  // One writer adds children; the loop only guards against a second one.
  while (!m_head.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
  m_children.fetch_add(1, std::memory_order_acq_rel);
  if (!m_fixed.load(std::memory_order_acquire)) recompute_scale();
}

void NoLockProgressList::set_fixed_scale(double scale) {
  m_scale.store(scale, std::memory_order_release);
  m_fixed.store(true, std::memory_order_release);
}

void NoLockProgressList::release_fixed_scale() {
  m_fixed.store(false, std::memory_order_release);
  recompute_scale();
}

// An own total of 50 over children that sum to 200 gives 0.25, so a summed position of 100 reads
// as 25. set_own_total does not come here: a new own total changes the scale at the next add_child
// with the scale not fixed, or at release_fixed_scale.
void NoLockProgressList::recompute_scale() {
  const uint64_t sum = children_total();
  const uint64_t own = m_own_total.load(std::memory_order_acquire);
  // Without an own total the positions are the children's own.
  const double scale = sum == 0 || own == kNoTotal ? 1.0 : static_cast<double>(own) / static_cast<double>(sum);
  m_scale.store(scale, std::memory_order_release);
}

}  // namespace Qel
