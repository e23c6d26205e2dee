// The annotations presenter's cost of one paint: `present` over a window of
// 64 lines x 16 bytes with 2 000 limits from three sources (the file's
// annotations, the selection's limits and the presented items) that open 200
// graphic objects, as the binary editor's column view calls it at the start
// of every paint. Budget: 1 ms a call.
//   bench_txt_annotations_presenter [CALLS]   median and slowest per call;
//                                            exit 1 past the budget or when
//                                            two calls disagree
// The share of ColourLayer::get_colour is measured with callgrind
// (bench/NOTES.md).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "diff/gui/txt_annotations_presenter.h"

using namespace Qel::Text;
namespace F = AnnotationFlags;

namespace {

constexpr int64_t kLines = 64;
constexpr int64_t kBytes = 16;
constexpr int64_t kFirst = 0x40000;  // the window's first byte
constexpr int kCellWidth = 24, kLineHeight = 18, kViewWidth = 16 * 24 + 40;

// The hexadecimal column's geometry: 16 cells a line.
class HexOrderer final : public TextLineOrderer {
 public:
  void order_range(const SVisualSpan& span, ICollectionPush<SVisualRange>& push) override {
    const int64_t end = kFirst + kLines * kBytes;
    int64_t from = std::max(span.first.item(), kFirst);
    const int64_t to = std::min(span.last.item(), end);
    if (span.first == span.last) {
      if (from == span.first.item() && from < end) push.push(piece(from, 0, false));
      return;
    }
    while (from < to) {
      const int64_t line_end = kFirst + ((from - kFirst) / kBytes + 1) * kBytes;
      const int64_t piece_end = std::min(to, line_end);
      push.push(piece(from, piece_end - from, piece_end == line_end && piece_end < to));
      from = piece_end;
    }
  }
  bool is_left_to_right() override { return true; }
  wxRect line_rect(int64_t line, int part) override {
    return wxRect(40, int(line) * kLineHeight, part == 0 ? 0 : kViewWidth - 40, kLineHeight);
  }

 private:
  static SVisualRange piece(int64_t item, int64_t count, bool runs) {
    const int64_t offset = item - kFirst;
    const wxRect r(40 + int(offset % kBytes) * kCellWidth, int(offset / kBytes) * kLineHeight,
                   int(count) * kCellWidth, kLineHeight);
    return SVisualRange{r, r, runs};
  }
};

// Styles by kind word, as the binary document gives them: differences on
// layers of 5 slots with translucent colours, the selection on the overlay,
// hatched folded stretches and markers.
class Styles final : public AnnotationProvider::Colorizer {
 public:
  void colorize(const SAnnotationLimit& limit, SAnnotationStyle& style) override {
    const uint32_t kind = limit.info.kind;
    if (kind == AnnotationsAndBackgroundPresenter::kClosingLimitKind) {
      style.flags = F::kPushLayer | F::kSetColour | F::kCoversLeadOrTail;
      style.layer = 1000;
      style.slot = 0;
      style.background = QelColour(240, 240, 240);
    } else if (kind < 8) {  // differences and zones: a layer each
      style.flags = F::kPushLayer | F::kSetColour;
      style.layer = int32_t(limit.info.first_key);
      style.slot = int32_t(kind % 5);
      style.background = QelColour(uint8_t(40 * kind), 120, uint8_t(255 - 30 * kind), uint8_t(60 + 20 * kind));
      if (kind == 3) style.margin_kind = 100;
    } else if (kind == 8) {  // the selection
      style.flags = F::kSetColour | F::kOverlaySlot0;
      style.background = QelColour(50, 90, 200, 128);
    } else if (kind == 9) {  // folded stretches
      style.flags = F::kHatch | F::kCoversTail;
      style.line = QelColour(100, 100, 100);
    } else if (kind == 10) {
      style.flags = F::kMarker | F::kMarkerLineBefore;
      style.line = QelColour(200, 0, 0);
    }
  }
  ColourLayer::SParameters get_layer_parameters() override {
    ColourLayer::SParameters p;
    p.flags[1] = 1;
    p.flags[2] = 1;
    p.slots = 5;
    return p;
  }
};

SAnnotationLimit limit(int64_t item, uint32_t kind, int64_t key, bool start) {
  SAnnotationLimit l;
  l.info = SAnnotationInfo{key, kind, -1};
  l.is_start = start ? 1 : 0;
  l.data_position = item;
  l.at = SVisualPosition::of_item(item);
  return l;
}

void sort_by_position(std::vector<SAnnotationLimit>& limits) {
  std::stable_sort(limits.begin(), limits.end(),
                   [](const SAnnotationLimit& a, const SAnnotationLimit& b) { return a.at.value < b.at.value; });
}

// A digest of everything the presenter made, to see that calls agree.
uint64_t digest(const AnnotationsAndBackgroundPresenter& p) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (const auto& r : p.colour_rects()) {
    mix(uint64_t(uint32_t(r.rect.x)) << 32 | uint32_t(r.rect.y));
    mix(uint64_t(uint32_t(r.rect.width)) << 32 | uint32_t(r.rect.height));
    mix(QelColour::Hash()(r.colour));
  }
  for (const auto& s : p.starts()) mix(uint64_t(s.first_colour_rect) << 32 | s.first_margin_annotation);
  mix(p.margin_annotations().size());
  mix(p.get_graphic_objects(true).size() << 16 | p.get_graphic_objects(false).size());
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  std::mt19937_64 random(132);
  const int64_t window = kLines * kBytes;
  const auto at_random = [&](int64_t from, int64_t to) {
    return from + int64_t(random() % uint64_t(std::max<int64_t>(1, to - from)));
  };

  // The file's annotations: 600 differences (1 200 limits) on their own
  // layers, 100 hatched folded stretches (200 limits), 100 markers.
  std::vector<SAnnotationLimit> file;
  for (int64_t i = 0; i < 600; ++i) {
    const int64_t start = at_random(kFirst - 64, kFirst + window);
    const int64_t length = at_random(1, 40);
    const uint32_t kind = uint32_t(i % 8);
    file.push_back(limit(start, kind, 10 + i, true));
    file.push_back(limit(start + length, kind, 10 + i, false));
  }
  for (int64_t i = 0; i < 100; ++i) {
    const int64_t start = kFirst + i * (window / 100);
    file.push_back(limit(start, 9, 5000 + i, true));
    file.push_back(limit(start + 6, 9, 5000 + i, false));
    file.push_back(limit(start + 3, 10, 6000 + i, true));
  }
  sort_by_position(file);
  // The selection's limits: 250 ranges on the overlay (500 limits).
  std::vector<SAnnotationLimit> selection;
  for (int64_t i = 0; i < 250; ++i) {
    const int64_t start = kFirst + i * (window / 250);
    selection.push_back(limit(start, 8, 1, true));
    selection.push_back(limit(start + 2, 8, 1, false));
  }
  sort_by_position(selection);
  // The presented items: the window in runs of 8 lines.
  std::vector<SPresentedItems> items;
  for (int64_t i = 0; i < kLines / 8; ++i)
    items.push_back(SPresentedItems{uint64_t(kFirst + i * 8 * kBytes), (8 * kBytes) << 16, 0});
  const size_t limits = file.size() + selection.size() + 2 * items.size();

  HexOrderer orderer;
  Styles styles;
  AnnotationsAndBackgroundPresenter presenter;
  presenter.set_line_orderer(&orderer);
  presenter.set_colorizer(&styles);
  presenter.set_geometry(-kFirst, kBytes);

  std::vector<double> times;
  times.reserve(size_t(calls));
  uint64_t first_digest = 0;
  bool agree = true;
  for (int i = 0; i < calls; ++i) {
    presenter.set_stale();
    const auto t0 = std::chrono::steady_clock::now();
    presenter.present(uint64_t(kFirst), uint64_t(kLines), items, file, selection);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    const uint64_t d = digest(presenter);
    if (i == 0)
      first_digest = d;
    else if (d != first_digest)
      agree = false;
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2], slowest = times.back();
  const size_t objects = presenter.get_graphic_objects(true).size() + presenter.get_graphic_objects(false).size();
  std::printf("present: %zu limits, %zu graphic objects, %zu colour rectangles, %zu margin annotations\n", limits,
              objects, presenter.colour_rects().size(), presenter.margin_annotations().size());
  std::printf("per call over %d calls: median %.3f ms, 90%% %.3f ms, slowest %.3f ms (budget 1 ms)\n", calls, median,
              times[times.size() * 9 / 10], slowest);
  if (!agree) {
    std::printf("FAILED: two calls made different outputs\n");
    return 1;
  }
  if (median > 1.0) {
    std::printf("FAILED: past the budget\n");
    return 1;
  }
  return 0;
}
