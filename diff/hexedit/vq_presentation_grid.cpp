// The presentation grid: line arithmetic, events and the rebuild of the
// cached window.
#include "diff/hexedit/vq_presentation_grid.h"

#include <algorithm>
#include <utility>

// Keeps a window of N lines of B items each over a provider's visual items. Scrolling, a new width
// or line count, and events from the data or annotations only set dirty flags and tell the one
// listener; refresh later picks a full rebuild or a new collection of the changeable annotations.
// The top is an anchor coordinate plus a delta, so the line arithmetic asks the provider where the
// anchor stands now. A rebuild gathers runs, limits and bytes in local vectors and moves them into
// the members once the reads have succeeded.
wxIMPLEMENT_ABSTRACT_CLASS(VqBinary::GridCoordinate, Qel::Text::PermanentVisualCoordinate);

namespace VqBinary {

using Qel::Text::SAnnotationLimit;
using Qel::Text::SPresentedItems;
using Qel::Text::SVisualPosition;

namespace {

// Lets a provider append straight to a vector and answers with the index of the new element. It
// holds a reference, so the vector has to outlive it.
template <class T>
class PushInto final : public ICollectionPush<T> {
 public:
  explicit PushInto(std::vector<T>& items) : m_items(items) {}
  uint32_t push(const T& value) override {
    m_items.push_back(value);
    return uint32_t(m_items.size() - 1);
  }

 private:
  std::vector<T>& m_items;
};

int sign_of(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

// --- GridCoordinate -------------------------------------------------------------------

int GridCoordinate::compare(const Qel::Text::PermanentVisualCoordinate& other) const {
  const auto* grid = dynamic_cast<const GridCoordinate*>(&other);
  // For another kind of coordinate the cast gives null: the held coordinate is compared with it
  // directly, and the character index plays no part.
  const int held = sign_of(m_held->compare(grid ? *grid->m_held : other));
  if (held != 0 || !grid) return held;
  return m_character < grid->m_character ? -1 : (m_character > grid->m_character ? 1 : 0);
}

int compare_coordinates(const GridCoordinatePtr& a, const GridCoordinatePtr& b) {
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return sign_of(a->compare(*b));
}

// --- PresentationGrid -----------------------------------------------------------------

PresentationGrid::PresentationGrid() : m_provider(&m_no_annotations) {
  m_provider->add_placement_listener(this);
  m_provider->add_annotation_listener(this);
}

PresentationGrid::~PresentationGrid() {
  m_anchor.reset();
  // No provider keeps a registration of a grid that is gone.
  m_provider->remove_placement_listener(this);
  // m_provider is still called here, so an attached provider has to be alive when the grid goes,
  // or be replaced beforehand.
  m_provider->remove_annotation_listener(this);
}

int64_t PresentationGrid::top_offset() {
  if (!m_anchor) return m_delta;
  // With the anchor at item 32 and a delta of 2 the top is 34; once the provider reports the
  // anchor at 37, the top is 39 without any scrolling.
  return m_provider->get_visual_position(*m_anchor).item() + m_delta;
}

uint64_t PresentationGrid::first_line() {
  const uint64_t t = top();
  // Rounds up without adding to T first, which could overflow: T = 20 and B = 16 give 1 + 1 = 2.
  return t / m_bytes_per_line + (t % m_bytes_per_line ? 1 : 0);
}

uint64_t PresentationGrid::end_line() { return first_line() + m_line_count; }

uint64_t PresentationGrid::total_lines() {
  const uint64_t length = m_provider->get_visual_length();
  // Without this case length - 1 would wrap. For T = 20 and B = 16 the phase is 12, so 37 items
  // take (36 + 12) / 16 + 1 = 4 lines, one more than if the lines started at 0.
  if (length == 0) return 0;
  // Line 0 starts at -phase, so item L - 1 lies on line (L - 1 + phase) / B.
  return (length - 1 + phase()) / m_bytes_per_line + 1;
}

SVisualPosition PresentationGrid::cached_visual_start() {
  // This comes back to T itself: for T = 20 and B = 16 it is 2 * 16 - 12 = 20.
  return SVisualPosition::of_item(int64_t(first_line() * m_bytes_per_line - phase()));
}

SVisualPosition PresentationGrid::cached_visual_end() {
  return SVisualPosition::of_item(int64_t(end_line() * m_bytes_per_line - phase()));
}

// The new top is a multiple of B even when it is clamped, so any phase is gone afterwards. A line
// below 0 arrives wrapped: 2^64 - 1 times 16 wraps to -16, which set_top_offset raises to 0.
void PresentationGrid::scroll_to_line(uint64_t line) { set_top_offset(int64_t(line * m_bytes_per_line)); }

void PresentationGrid::scroll_to_line_centred(uint64_t line, bool centre) {
  int64_t offset = int64_t(line * m_bytes_per_line);
  if (centre) {
    offset -= int64_t(uint64_t(m_bytes_per_line) * (m_line_count / 2));
    // Clamped here already because set_top_offset compares the request with the current top before
    // its own clamping; a view that stands at 0 then stays undisturbed.
    if (offset < 0) offset = 0;
  }
  set_top_offset(offset);
}

void PresentationGrid::set_top_offset(int64_t requested) {
  if (requested == top_offset()) return;
  const uint64_t length = m_provider->get_visual_length();
  if (requested < 0) requested = 0;
  // A length of 100 with B = 16 brings a larger request back to 100 - 4 = 96.
  if (uint64_t(requested) > length) requested = int64_t(length - length % m_bytes_per_line);
  m_delta = 0;
  m_anchor = m_provider->create_coordinate_at_visual(SVisualPosition::of_item(requested), 1, nullptr);
  // The provider may put the anchor elsewhere: for a request of 50 and an anchor at 48 the delta
  // is 2. Without an anchor the delta alone is the top and does not follow the data.
  if (m_anchor) m_delta = requested - m_provider->get_visual_position(*m_anchor).item();
  else m_delta = requested;
  m_placement_changed = true;
  m_events->layout_changed();
}

void PresentationGrid::set_bytes_per_line(uint32_t bytes) {
  // The line arithmetic divides by B. The top stays where it is, so a new B can bring in a phase:
  // top 32 with B = 13 gives 7.
  bytes = std::max<uint32_t>(bytes, 1);
  if (bytes == m_bytes_per_line) return;
  m_bytes_per_line = bytes;
  m_layout_changed = true;
  m_events->layout_changed();
}

void PresentationGrid::set_line_count(uint32_t lines) {
  if (lines == m_line_count) return;
  m_line_count = lines;
  m_layout_changed = true;
  m_events->layout_changed();
}

void PresentationGrid::set_annotation_provider(Qel::Text::AnnotationProvider* provider) {
  if (!provider) provider = &m_no_annotations;
  // Both registrations leave the old provider before the pointer changes, so the old provider has
  // to be alive during this call.
  m_provider->remove_placement_listener(this);
  m_provider->remove_annotation_listener(this);
  // The anchor belongs to the provider that made it; the top is the delta
  // alone until set_top_offset places a new anchor.
  m_anchor.reset();
  m_provider = provider;
  m_provider->add_placement_listener(this);
  m_provider->add_annotation_listener(this);
  set_top_offset(0);
}

void PresentationGrid::set_data_provider(Qel::Text::DataProvider* data) {
  // The grid's own provider moves its registration with the data along.
  m_no_annotations.set_data_provider(data ? data : &m_no_data);
  set_annotation_provider(&m_no_annotations);
}

void PresentationGrid::on_data_spliced(uint64_t position, uint64_t removed, uint64_t inserted) {
  // Even an overwrite of equal length needs a rebuild, since the window holds copies of the bytes.
  m_placement_changed = true;
  if (removed != inserted) m_layout_changed = true;
  m_events->range_changed(position, removed, inserted);
}

void PresentationGrid::on_annotations_changed(uint64_t position, uint64_t length, bool annotations_only) {
  if (annotations_only) m_annotations_changed = true;
  else m_placement_changed = true;
  m_events->range_changed(position, length, length);
}

void PresentationGrid::refresh(bool force) {
  // A rebuild collects the changeable annotations too, so their flag needs no pass of its own
  // here.
  if (force || m_layout_changed || m_placement_changed) rebuild();
  else if (m_annotations_changed) recollect_annotations();
}

void PresentationGrid::recollect_annotations() {
  m_set1.clear();
  m_annotations_changed = false;
  PushInto<SAnnotationLimit> push(m_set1);
  m_provider->get_annotation_limits(true, push);
}

void PresentationGrid::rebuild() {
  // Cleared before the first provider call, so a layout or placement change reported during the
  // rebuild stays marked for the next refresh.
  m_layout_changed = m_placement_changed = m_annotations_changed = false;
  const uint64_t length = m_provider->get_visual_length();
  const uint64_t t = top();
  const uint64_t b = m_bytes_per_line;
  const uint64_t window = uint64_t(m_line_count) * b;
  // With 100 items, T = 64, B = 16 and N = 4 the window would end at 128, so end is 100 and 36
  // items are asked for. With T = 120 both s and end are 100 and nothing is read.
  const uint64_t end = std::min(t + window, length);
  const uint64_t s = std::min(t, end);

  // The new window is made aside and taken on whole: a provider's error
  // (a short read) leaves the grid with the window it had.
  std::vector<SPresentedItems> runs;
  std::vector<SAnnotationLimit> set0;
  {
    PushInto<SPresentedItems> push_runs(runs);
    int32_t result = 0;
    m_provider->get_presented_items({s, end, s + window, 0, b}, push_runs, result);
    PushInto<SAnnotationLimit> push_limits(set0);
    m_provider->get_annotation_limits(false, push_limits);
    // The listener is told while the members still hold the previous window; grid_rebuilt follows
    // when the new one is in place.
    if (result != m_placement_result) {
      m_placement_result = result;
      m_events->placement_changed();
    }
  }
  // The limits carry no mark word of their own, so set 0 is kept as pushed.

  // A top beyond the end (the data shrank under the view) still gets its N
  // lines, all beyond the end; asked directly, since (end - T) / B + 1 in
  // wrapping arithmetic comes back to 0 for B = 1 and a top one past the end.
  // The items are N * B whatever the top: the items between S and T would
  // all lie beyond the end and never show.
  const uint64_t line_total = t > end ? m_line_count : std::min<uint64_t>(m_line_count, (end - t) / b + 1);
  std::vector<Item> items(window, kBeyondEnd);
  // With 100 items, T = 64 and B = 16 this is 36 / 16 + 1 = 3 lines. With 96 items it is also 3,
  // the last one starting right at the end.
  std::vector<Line> lines(line_total);

  if (line_total > 0) {
    std::vector<uint8_t> buffer(end - s);
    uint64_t index = 0;
    uint64_t line = 0;
    uint64_t boundary = t + b;
    for (const SPresentedItems& run : runs) {
      if (index >= items.size()) break;
      // Heights are fixed-point numbers, so the shift leaves whole items; a height of zero or less
      // shows none.
      const uint64_t count = run.height > 0 ? uint64_t(run.height) >> SVisualPosition::kFractionBits : 0;
      const bool no_data = run.first_data_position == SPresentedItems::kFiller || run.folded_length != 0;
      // A run may reach past the window; the cut keeps the writes inside items.
      const uint64_t shown = std::min<uint64_t>(count, items.size() - index);
      uint64_t readable = 0;
      if (!no_data && index < buffer.size()) {
        readable = std::min<uint64_t>(shown, buffer.size() - index);
        Qel::Text::DataProvider* data = m_provider->get_data_provider();
        // A read takes a 32-bit count, so a long run is fetched in pieces of at most 1 GiB.
        for (uint64_t done = 0; done < readable;) {
          const uint32_t piece = uint32_t(std::min<uint64_t>(readable - done, 0x40000000u));
          data->read(run.first_data_position + done, piece, buffer.data() + index + done);
          done += piece;
        }
      }
      for (uint64_t k = 0; k < shown; ++k, ++index) {
        Item item = 0;
        if (no_data) {
          item = kPlaceholder;
        } else if (k < readable) {
          item = buffer[index];
          // Only the first real byte of a line sets its position, so a line that opens with
          // placeholders gets the position of the byte after them.
          if (line < lines.size() && lines[line].data_position == kNoData) lines[line].data_position = run.first_data_position + k;
        } else {
          item = kBeyondEnd;
        }
        items[index] = item;
        // Tests for the last item of a line: with s = T = 64 and B = 16, index 15 gives 80, the
        // first boundary.
        if (index + 1 + s == boundary) {
          boundary += b;
          ++line;
        }
      }
    }
  }
  for (uint64_t i = 0; i < lines.size(); ++i) lines[i].first_item = uint32_t(i * b);

  m_alignment = {0 - t, b};
  m_runs = std::move(runs);
  m_set0 = std::move(set0);
  m_items = std::move(items);
  m_lines = std::move(lines);

  m_set1.clear();
  m_annotations_changed = false;
  PushInto<SAnnotationLimit> push_changeable(m_set1);
  m_provider->get_annotation_limits(true, push_changeable);
  m_events->grid_rebuilt();
}

GridCoordinatePtr PresentationGrid::make_coordinate_from_index(int64_t) { return GridCoordinatePtr(); }

GridCoordinatePtr PresentationGrid::make_coordinate(uint64_t data_position, int32_t mode, uint8_t select_start) {
  // The length itself is allowed, so a coordinate can stand just behind the last byte.
  data_position = std::min(data_position, data_provider()->get_length());
  Qel::Text::VisualCoordinatePtr held = m_provider->create_coordinate_at_data(data_position, mode, select_start, nullptr);
  // A GridCoordinate uses its held coordinate without a test, so none is made around an empty one.
  if (!held) return GridCoordinatePtr();
  return GridCoordinatePtr(new GridCoordinate(std::move(held), 0));
}

GridCoordinatePtr PresentationGrid::make_coordinate_from_positions(
    const Qel::Text::PlacementProvider::FilePositions& positions) {
  Qel::Text::VisualCoordinatePtr held = m_provider->create_coordinate(positions);
  if (!held) return GridCoordinatePtr();
  return GridCoordinatePtr(new GridCoordinate(std::move(held), 0));
}

}  // namespace VqBinary
