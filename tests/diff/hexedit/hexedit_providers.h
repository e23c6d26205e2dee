/*
 * Fakes the two providers an editor grid reads from, so tests can control the bytes and the layout
 * and then check what was asked. MemoryData serves reads out of a vector and tells its listeners
 * after each replace. GapProvider sits on a data provider and turns item ranges into runs of data
 * and filler, shifting everything from the gap position on by the gap's length. Its coordinates
 * are plain data positions, converted to and from items by the same shift. Listeners are kept as
 * bare pointers and not owned.
 */
#pragma once
// Providers the hexadecimal editor's tests share: bytes in memory, and a
// placement with a run of placeholders.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "diff/presentation/txt_providers.h"
#include "foundation/core/qel_error.h"

namespace VqBinaryTest {

using namespace Qel::Text;

// Bytes in memory; a read past them raises 1005 as the binary provider does.
class MemoryData final : public DataProvider {
 public:
  explicit MemoryData(std::vector<uint8_t> given) : bytes(std::move(given)) {}
  // Byte i is 7 i + 3 modulo 256: 03, 0A, 11, 18 and so on, wrapping first at i = 37, where 262
  // becomes 06. As 7 is odd, 256 bytes in a row are all different, so a shifted read shows up.
  explicit MemoryData(size_t n) {
    for (size_t i = 0; i < n; ++i) bytes.push_back(uint8_t(i * 7 + 3));
  }
  void add_data_listener(DataEvents* l) override { listeners.insert(l); }
  bool remove_data_listener(DataEvents* l) override { return listeners.erase(l) != 0; }
  void read(uint64_t position, uint32_t count, uint8_t* buffer) override {
    // Counted before the check, so failed reads count too: with fail_after = 1 the first read
    // succeeds and the second throws.
    ++reads;
    // The position is checked first so that the subtraction cannot wrap, and position + count is
    // never formed. Reading 0 bytes exactly at the end passes.
    if (fail || (fail_after >= 0 && reads > fail_after) || position > bytes.size() || bytes.size() - position < count) throw QelError(QEL_ERR_MALFORMED);
    std::copy_n(bytes.begin() + int64_t(position), count, buffer);
  }
  uint64_t get_length() override { return bytes.size(); }
  // The caller must keep position + length within the bytes; nothing here checks it.
  void replace(uint64_t position, uint64_t length, const std::vector<uint8_t>& data) override {
    bytes.erase(bytes.begin() + int64_t(position), bytes.begin() + int64_t(position + length));
    bytes.insert(bytes.begin() + int64_t(position), data.begin(), data.end());
    // Walks a copy of the set, so a listener may remove itself during the call. The bytes have
    // already changed when listeners hear of it.
    for (DataEvents* l : std::vector<DataEvents*>(listeners.begin(), listeners.end()))
      l->data_changed(position, length, data.size());
  }
  std::vector<uint8_t> bytes;
  std::unordered_set<DataEvents*> listeners;
  int reads = 0;
  bool fail = false;
  // Reads after this many fail (-1: none do).
  int fail_after = -1;
};

// Presents the data with `gap` placeholder items before data position `at`
// (where another file has bytes this one lacks); a coordinate asked inside
// the gap stands at the data after it. Set 0 holds one limit per placement,
// set 1 counts its collections.
class GapProvider final : public AnnotationProvider {
 public:
  GapProvider(DataProvider& data, uint64_t at, uint64_t gap) : m_data(data), m_at(at), m_gap(gap) {}
  PlacementCoordinator* get_placement_coordinator() override { return nullptr; }
  const LinesProperties* get_lines_properties() override { return nullptr; }
  DataProvider* get_data_provider() override { return &m_data; }
  void add_placement_listener(PlacementListener* l) override { placement_listeners.insert(l); }
  bool remove_placement_listener(PlacementListener* l) override { return placement_listeners.erase(l) != 0; }
  // Cuts the request at the gap's two ends into up to three runs. With at = 5 and gap = 4, items 0
  // to 16 give 5 items from data 0, 4 fillers, then 7 items from data 5. The last run is not
  // clipped to the data's length.
  void get_presented_items(const SPlacementRequest& r, ICollectionPush<SPresentedItems>& push, int32_t& out) override {
    requests.push_back(r);
    auto piece = [&](uint64_t from, uint64_t to, uint64_t data) {
      // Lengths carry the item count above 16 low bits, hence the shift. Empty or reversed ranges,
      // which arise when the request misses a part, push nothing.
      if (to > from) push.push({data, int64_t((to - from) << 16), 0});
    };
    const uint64_t gap_end = m_at + m_gap;
    piece(r.first_item, std::min(r.end_item, m_at), r.first_item);
    piece(std::max(r.first_item, m_at), std::min(r.end_item, gap_end), SPresentedItems::kFiller);
    // Starting no earlier than the gap's end keeps after - m_gap at m_at or more, so it cannot
    // wrap.
    const uint64_t after = std::max(r.first_item, gap_end);
    piece(after, r.end_item, after - m_gap);
    out = result;
  }
  VisualCoordinatePtr create_coordinate(const FilePositions& p) override {
    return VisualCoordinatePtr(new TrivialVisualCoordinate(p && !p->empty() ? (*p)[0] : 0));
  }
  VisualCoordinatePtr create_coordinate_at_data(uint64_t position, int32_t mode, uint8_t, bool*) override {
    last_mode = mode;
    return VisualCoordinatePtr(new TrivialVisualCoordinate(position));
  }
  VisualCoordinatePtr create_coordinate_at_visual(SVisualPosition v, uint8_t, bool*) override {
    const uint64_t item = uint64_t(v.item());
    // With at = 5 and gap = 4: item 3 gives 3, items 5 to 8 give 5, item 12 gives 8.
    return VisualCoordinatePtr(new TrivialVisualCoordinate(item < m_at ? item : (item < m_at + m_gap ? m_at : item - m_gap)));
  }
  SVisualPosition get_visual_position(const PermanentVisualCoordinate& c) override {
    const uint64_t d = c.get_position();
    // Data position m_at itself lands behind the gap: with at = 5 and gap = 4, position 5 is item
    // 9. No coordinate maps back to a filler item.
    return SVisualPosition::of_item(int64_t(d < m_at ? d : d + m_gap));
  }
  uint64_t get_visual_length() override { return m_data.get_length() + m_gap; }
  bool has_associations() override { return true; }
  bool follows_data_one_to_one() override { return false; }
  void add_annotation_listener(AnnotationsEvents* l) override { annotation_listeners.insert(l); }
  bool remove_annotation_listener(AnnotationsEvents* l) override { return annotation_listeners.erase(l) != 0; }
  // Both sets push the same limit, at the gap's first item; only the volatile set raises the
  // counter.
  void get_annotation_limits(bool volatile_set, ICollectionPush<SAnnotationLimit>& push) override {
    SAnnotationLimit limit;
    limit.is_start = 1;
    limit.at = SVisualPosition::of_item(int64_t(m_at));
    if (volatile_set) ++changeable_collections;
    push.push(limit);
  }

  std::vector<SPlacementRequest> requests;
  std::unordered_set<PlacementListener*> placement_listeners;
  std::unordered_set<AnnotationsEvents*> annotation_listeners;
  int changeable_collections = 0;
  int32_t result = 0;
  int32_t last_mode = -1;

 private:
  // Held by reference, so the data must outlive this provider.
  DataProvider& m_data;
  uint64_t m_at, m_gap;
};

}  // namespace VqBinaryTest
