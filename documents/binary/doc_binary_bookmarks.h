#pragma once
// Bookmarks of a binary source: byte positions marked in the views. The
// positions are unique; each is a coordinate of one segmentation over plain
// signed positions, so that they are found in order. The store does not
// follow edits of the content: a splice leaves every bookmark where it was.
//
// IQxBookmarkHandler is what the bookmark commands reach, in this slot
// order; ranges are {first, last}, both included. toggle_bookmark works on
// any implementation through add, remove and list: the first bookmark of
// the range goes, or without one a bookmark is added at the range's first
// position (a range whose last is below its first lists nothing, so
// toggling it adds one at first).
#include <cstdint>
#include <list>
#include <vector>

#include "diff/dyn/dyn_segmentation.h"

struct SQxBookmarkRange {
  int64_t first = 0;
  int64_t last = 0;
};

class IQxBookmarkHandler {
 public:
  static constexpr int64_t kNone = -1;

  virtual void toggle_bookmark(const SQxBookmarkRange& range);
  // Direction 0 or more: the first bookmark at or after the position;
  // below 0: the last one strictly before it. kNone without one.
  virtual int64_t find_bookmark(int32_t direction, int64_t position) = 0;
  // Every bookmark goes; nothing is told.
  virtual void clear_bookmarks() = 0;
  virtual void add_bookmark(int64_t position) = 0;
  virtual void remove_bookmark(int64_t position) = 0;
  // The bookmarks of the range, in increasing order, appended.
  virtual void list_bookmarks(const SQxBookmarkRange& range, std::vector<int64_t>& out) = 0;

 protected:
  ~IQxBookmarkHandler() = default;
};

// The store itself: changed tells the owner which byte (position,
// position + 1) to announce after an add or a remove that changed it.
class QxBookmarkStore {
 public:
  using Coordinate = Qel::SegmentedCoordinate<int64_t, Qel::BaseCoordTraits>;
  using Segmentation = Qel::CoordinateSegmentation<int64_t, Qel::BaseCoordTraits>;

  QxBookmarkStore() = default;
  QxBookmarkStore(const QxBookmarkStore&) = delete;
  QxBookmarkStore& operator=(const QxBookmarkStore&) = delete;

  // True when a bookmark was added (none was at the position).
  bool add(int64_t position);
  // True when the bookmark at exactly the position went.
  bool remove(int64_t position);
  int64_t find(int32_t direction, int64_t position);
  void list(const SQxBookmarkRange& range, std::vector<int64_t>& out);
  void clear() { m_records.clear(); }
  uint32_t count() const { return static_cast<uint32_t>(m_records.size()); }

 private:
  struct SRecord {
    explicit SRecord(int64_t position) : coordinate(position) {}
    Coordinate coordinate;
  };
  // The first coordinate at or after the position (null: none).
  Segmentation::iterator first_at_or_after(int64_t position, bool* exact);
  // The record whose coordinate this is.
  std::list<SRecord>::iterator record_of(const Coordinate* coordinate);

  // The segmentation outlives the records, which leave it when destroyed.
  Segmentation m_segmentation;
  std::list<SRecord> m_records;  // in order of creation
};
