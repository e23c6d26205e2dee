// The bookmarks of a binary source.
#include "documents/binary/doc_binary_bookmarks.h"

// Toggles bookmarks through the interface and keeps them in order in a store. Of the bookmarks 5
// and 8, toggling {4, 9} removes 5 alone. The store's add, remove, find and list all start from
// first_at_or_after, which searches the segmentation; the records own the coordinates found there.
void IQxBookmarkHandler::toggle_bookmark(const SQxBookmarkRange& range) {
  std::vector<int64_t> listed;
  list_bookmarks(range, listed);
  if (!listed.empty()) {
    remove_bookmark(listed.front());
  } else {
    add_bookmark(range.first);
  }
}

QxBookmarkStore::Segmentation::iterator QxBookmarkStore::first_at_or_after(int64_t position, bool* exact) {
  *exact = false;
  // The iterator returned here has no segment, which callers read as "no bookmarks".
  if (m_segmentation.is_empty()) return Segmentation::iterator();
  auto [it, found] = m_segmentation.find(position);
  if (!it.segment()) {
    // Before the segment's base (a negative position) the search names no
    // segment: walk from the first coordinate.
    it = m_segmentation.begin();
    while (*it && (*it)->absolute_position() < position) ++it;
    *exact = *it && (*it)->absolute_position() == position;
    return it;
  }
  if (found) *exact = (*it)->absolute_position() == position;
  return it;
}

std::list<QxBookmarkStore::SRecord>::iterator QxBookmarkStore::record_of(const Coordinate* coordinate) {
  // The segmentation gives the coordinate's address, but erasing needs the list's iterator, hence
  // this linear walk.
  for (auto it = m_records.begin(); it != m_records.end(); ++it)
    if (&it->coordinate == coordinate) return it;
  return m_records.end();
}

bool QxBookmarkStore::add(int64_t position) {
  bool exact = false;
  const Segmentation::iterator at = first_at_or_after(position, &exact);
  if (exact) return false;
  m_records.emplace_back(position);
  try {
    // A std::list never moves its elements, so the registered coordinate keeps its address while
    // other records come and go.
    m_segmentation.register_coordinate(m_records.back().coordinate, at.segment() ? &at : nullptr);
  } catch (...) {
    m_records.pop_back();  // the store stays as it was; the failure goes on
    throw;
  }
  return true;
}

bool QxBookmarkStore::remove(int64_t position) {
  bool exact = false;
  const Segmentation::iterator at = first_at_or_after(position, &exact);
  if (!exact) return false;
  const auto record = record_of(*at);
  if (record == m_records.end()) return false;
  m_records.erase(record);  // its coordinate leaves the segmentation
  return true;
}

int64_t QxBookmarkStore::find(int32_t direction, int64_t position) {
  bool exact = false;
  Segmentation::iterator at = first_at_or_after(position, &exact);
  if (!at.segment()) return IQxBookmarkHandler::kNone;
  if (direction >= 0) {
    const Coordinate* c = *at;
    return c ? c->absolute_position() : IQxBookmarkHandler::kNone;
  }
  // Nothing precedes the very first slot. With bookmarks 10 and 20, searching back from 20 gives
  // 10, and from 10 gives kNone.
  if (at.slot() == 0 && at.segment()->index() == 0) return IQxBookmarkHandler::kNone;
  --at;
  const Coordinate* c = *at;
  return c ? c->absolute_position() : IQxBookmarkHandler::kNone;
}

void QxBookmarkStore::list(const SQxBookmarkRange& range, std::vector<int64_t>& out) {
  if (range.last < range.first) return;
  bool exact = false;
  Segmentation::iterator at = first_at_or_after(range.first, &exact);
  if (!at.segment()) return;
  for (;;) {
    const Coordinate* c = *at;
    // A null coordinate ends a segment, not necessarily the list.
    if (!c) {
      // The end of a segment: the next one, when there is one.
      if (at.segment()->index() + 1 >= m_segmentation.count()) return;
      ++at;
      continue;
    }
    const int64_t p = c->absolute_position();
    if (p > range.last) return;
    out.push_back(p);
    ++at;
  }
}
