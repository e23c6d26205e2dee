/*
 * Composes one colour from a stack of layers kept flat: layer k owns elements k*n to k*n+n-1 of
 * the colour vector and entry k of the identifier list, and the pending area is laid out the same
 * way. The index tells set_colour which of the two areas holds an identifier's slots, and
 * push_layer moves a pending group onto the stack. A change to either area must therefore keep its
 * colours, its identifiers and the index in step.
 */
#include <algorithm>

#include "diff/presentation/txt_annotation_style.h"

namespace Qel::Text {

void ColourLayer::set_parameters(const SParameters& parameters) {
  reset();
  m_parameters = parameters;
  if (m_parameters.slots < 1) m_parameters.slots = 1;
}

void ColourLayer::reset() {
  m_stack.clear();
  m_ids.clear();
  m_pending.clear();
  m_pending_ids.clear();
  m_index.clear();
}

size_t ColourLayer::pending_layers() const {
  return size_t(std::count_if(m_pending_ids.begin(), m_pending_ids.end(), [](int32_t id) { return id != -1; }));
}

ColourLayer::SLayerIndex* ColourLayer::find(int32_t id) {
  for (size_t i = m_index.size(); i-- > 0;)
    if (m_index[i].id == id) return &m_index[i].entry;
  return nullptr;
}

void ColourLayer::forget(int32_t id) {
  for (size_t i = m_index.size(); i-- > 0;)
    if (m_index[i].id == id) {
      m_index.erase(m_index.begin() + ptrdiff_t(i));
      return;
    }
}

void ColourLayer::push_layer(int32_t id) {
  const size_t n = slots();
  SLayerIndex* found = find(id);
  if (!found) {
    m_index.push_back(SIndexed{id, SLayerIndex{}});
    found = &m_index.back().entry;
  }
  // The reference points into m_index, so nothing may be added to or erased from the index before
  // the entry is rewritten below.
  SLayerIndex& entry = *found;
  const size_t first = m_stack.size();
  if (entry.pending) {
    m_stack.insert(m_stack.end(), m_pending.begin() + ptrdiff_t(entry.first),
                   m_pending.begin() + ptrdiff_t(entry.first + n));
    // A group freed in the middle stays as a hole, because closing it would shift the first index
    // of later pending entries. With n = 4, taking the entry at 4 marks group 1, which goes once
    // no live group follows it.
    m_pending_ids[entry.first / n] = -1;
    while (!m_pending_ids.empty() && m_pending_ids.back() == -1) {
      m_pending_ids.pop_back();
      m_pending.resize(m_pending.size() - n);
    }
  } else {
    m_stack.resize(first + n, kTransparentColour);
  }
  entry = SLayerIndex{first, false};
  m_ids.push_back(id);
}

void ColourLayer::pop_layer(int32_t id) {
  forget(id);
  if (m_ids.empty()) return;
  const size_t n = slots();
  const size_t top_first = m_stack.size() - n;
  // Layers nest, so the top one goes; when an unbalanced pop names another
  // layer, the top layer's entry must not keep pointing at freed slots.
  if (const SLayerIndex* top = find(m_ids.back()); top && !top->pending && top->first == top_first)
    forget(m_ids.back());
  m_stack.resize(top_first);
  m_ids.pop_back();
}

void ColourLayer::set_colour(int32_t id, int32_t slot, const QelColour& colour) {
  const size_t n = slots();
  if (slot < 0 || size_t(slot) >= n) return;
  if (const SLayerIndex* found = find(id)) {
    std::vector<QelColour>& area = found->pending ? m_pending : m_stack;
    const size_t at = found->first + size_t(slot);
    if (at < area.size()) area[at] = colour;
    return;
  }
  // A new pending layer that would only hold an invisible colour is not
  // made: the push starts the layer transparent anyway. (Every end limit
  // clears its colour after its layer is popped; kept, those entries would
  // pile up for the whole computation.)
  if (!m_parameters.flags[1] || colour.alpha == 0) return;
  const size_t first = m_pending.size();
  m_pending.resize(first + n, kTransparentColour);
  m_pending_ids.push_back(id);
  m_index.push_back(SIndexed{id, SLayerIndex{first, true}});
  m_pending[first + size_t(slot)] = colour;
}

void ColourLayer::get_colour(QelColour& out, int32_t* out_id, int32_t* out_slot) const {
  out = kTransparentColour;
  if (out_id) *out_id = -1;
  if (out_slot) *out_slot = -1;
  if (m_stack.empty()) return;
  const size_t n = slots();
  const size_t bottom = m_parameters.flags[2] ? m_stack.size() - n : 0;
  // The remembered slots, shallowest first: 64 before the heap.
  constexpr size_t kInline = 64;
  size_t inline_slots[kInline];
  std::vector<size_t> more;
  size_t remembered = 0;
  // The share still visible below the slots walked so far, with 255 * 255 as the whole. Two slots
  // of alpha 128 take it from 65025 to 32385 and then 16129; an opaque slot makes it 0, and what
  // lies deeper is skipped.
  uint64_t coverage = 65025;
  // Going down from the end puts higher slots of a layer over its lower ones.
  for (size_t i = m_stack.size(); i-- > bottom;) {
    const uint8_t alpha = m_stack[i].alpha;
    if (alpha == 0) continue;
    if (remembered < kInline)
      inline_slots[remembered] = i;
    else
      more.push_back(i);
    ++remembered;
    if (m_parameters.flags[3]) break;
    coverage = coverage * 255 * (255 - alpha) / 65025;
    if (coverage == 0) break;
  }
  if (remembered == 0) return;
  const auto slot_at = [&](size_t k) { return k < kInline ? inline_slots[k] : more[k - kInline]; };
  const size_t deepest = slot_at(remembered - 1);
  // With n = 4, stack element 6 is slot 2 of the second layer.
  if (out_id) *out_id = m_ids[deepest / n];
  if (out_slot) *out_slot = int32_t(deepest % n);
  QelColour result = m_stack[deepest];
  // Starts from the deepest remembered slot and lays each shallower one over it by that slot's own
  // alpha.
  for (size_t k = remembered - 1; k-- > 0;) {
    const QelColour& over = m_stack[slot_at(k)];
    result = result.blend(over, over.alpha);
  }
  out = result;
}

}  // namespace Qel::Text
