/*
 * Decides when the progress display is due and what value it shows. The outermost begin resets the
 * range and restarts the display timer, while nested calls only change the depth. Scales form a
 * tree owned from the root downwards; their handles are node addresses that find looks up before
 * use, and display_value sums the tree and brings it down by the divisor set_range chose.
 */
#include "app/app_progress_work.h"

#include <algorithm>
#include <chrono>

int64_t QxProgressWork::steady_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool QxProgressWork::SPacing::due(int64_t now) {
  // The delay must be exceeded, not just met: with an interval of 200 and a last check at 1000,
  // 1200 is refused and 1201 accepted. A refusal leaves last_check alone, so the wait keeps adding
  // up.
  const int64_t elapsed = now - last_check;
  if (first_pending) {
    if (elapsed <= first_delay) return false;
    first_pending = false;
  } else if (elapsed <= interval) {
    return false;
  }
  last_check = now;
  return true;
}

QxProgressWork::QxProgressWork(Clock clock) { set_clock(std::move(clock)); }

void QxProgressWork::set_clock(Clock clock) {
  m_clock = std::move(clock);
  const int64_t now = m_clock();
  m_display.restart(now);
  m_log_flush.restart(now);
}

QxProgressWork::~QxProgressWork() = default;

QxProgressWork::SScale::~SScale() {
  if (object) object->release();
}

bool QxProgressWork::begin(int32_t kind) {
  if (m_depth++ > 0) return false;
  m_divisor = 1;
  m_range_set = false;
  m_maximum = 100;
  m_root.position = 1;
  m_kind = kind;
  m_display.restart(m_clock());
  return true;
}

bool QxProgressWork::end() {
  if (m_depth == 0) return false;
  return --m_depth == 0;
}

long QxProgressWork::dialog_style(int32_t kind, bool range_set) {
  if (kind == 1) return 0x0D5B;
  if (kind == 3) return 0x055B;
  return range_set ? 0x005B : 0x000B;
}

bool QxProgressWork::set_range(VqScale scale, int64_t range, bool& first) {
  first = false;
  if (scale != 0) return false;
  // Keeps the maximum within 31 bits: a range of 5000000000 gives divisor 3 and maximum
  // 1666666666.
  m_divisor = range / 0x7fffffff + 1;
  m_maximum = range / m_divisor;
  if (m_maximum == 0) m_maximum = 1;
  first = !m_range_set;
  m_range_set = true;
  return true;
}

namespace {

// position x multiplier / divisor without overflowing the product: a scale
// over a file of some gigabytes multiplies two such sizes. The quotient is
// kept within 64 bits.
int64_t scaled(int64_t position, int64_t multiplier, int64_t divisor) {
  // A scale pushed with length 0 has divisor 0; its position then counts unscaled.
  if (divisor == 0) return position;
  __extension__ typedef __int128 Wide;
  const Wide quotient = Wide(position) * multiplier / divisor;
  if (quotient > INT64_MAX) return INT64_MAX;
  if (quotient < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(quotient);
}

}  // namespace

int64_t QxProgressWork::value(const SScale& scale) {
  // Children add their values unscaled by the parent: a root at position 1 with a child at start
  // 1000 and position 250 yields 1251.
  const int64_t own = scale.position + (scale.object ? scale.object->get_position() : 0);
  int64_t total = scale.start + scaled(own, scale.multiplier, scale.divisor);
  for (const auto& child : scale.children) total += value(*child);
  return total;
}

int64_t QxProgressWork::value_of(VqScale scale) const {
  const SScale* found = find(scale);
  return found ? value(*found) : 0;
}

int64_t QxProgressWork::display_value() const {
  const int64_t shown = value(m_root) / m_divisor;
  // Stays one short of the maximum, so even a root value at or past the range does not show as
  // complete.
  return shown < m_maximum ? shown : m_maximum - 1;
}

const QxProgressWork::SScale* QxProgressWork::find(VqScale scale) const {
  if (scale == 0) return &m_root;
  if (scale == kNoScale) return nullptr;
  // Handles are the scales' addresses; only one in the tree is taken.
  std::vector<const SScale*> open{&m_root};
  // The handle is compared as a number and not dereferenced, so one whose scale was popped is
  // simply not found, unless a newer scale has the same address.
  while (!open.empty()) {
    const SScale* next = open.back();
    open.pop_back();
    for (const auto& child : next->children) {
      if (reinterpret_cast<VqScale>(child.get()) == scale) return child.get();
      open.push_back(child.get());
    }
  }
  return nullptr;
}

QxProgressWork::SScale* QxProgressWork::find(VqScale scale) {
  return const_cast<SScale*>(static_cast<const QxProgressWork*>(this)->find(scale));
}

VqScale QxProgressWork::push_scale(VqScale parent, int64_t length, int64_t start) {
  SScale* owner = find(parent);
  if (!owner) return kNoScale;
  auto scale = std::make_unique<SScale>();
  scale->start = start;
  scale->multiplier = length;
  scale->divisor = length;
  scale->parent = owner;
  SScale* made = scale.get();
  // Moving the pointer leaves the node where it is, so the handle stays valid as the vector grows.
  owner->children.push_back(std::move(scale));
  return reinterpret_cast<VqScale>(made);
}

void QxProgressWork::pop_scale(VqScale scale) {
  if (scale == 0 || scale == kNoScale) return;
  SScale* found = find(scale);
  if (!found) return;
  auto& siblings = found->parent->children;
  // Erasing destroys the whole subtree, and each destroyed scale releases its object; handles to
  // descendants end here too.
  siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == found; }));
}

void QxProgressWork::set_position(VqScale scale, int64_t position) {
  if (SScale* found = find(scale)) found->position = position;
}

void QxProgressWork::set_scale_object(VqScale scale, VqScaleObject* object) {
  SScale* found = find(scale);
  if (!found || found->object == object) return;
  // The new reference is taken before the old one is dropped. A null object just clears the
  // scale's.
  if (object) object->add_reference();
  if (found->object) found->object->release();
  found->object = object;
}
