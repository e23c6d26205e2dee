// What a view of a big compared pair asks of the texts placer: a sparse pair
// (zeros with single-byte changes scattered, none adjacent) compared
// positionally and settled, placed side by side. Measured at random places:
// `get_presented_items` for one 64-line x 16-byte window, then
// `get_annotation_limits` for it (the couple's differences through the
// placer's multi-side mapping); a jump (a coordinate made from a visual
// position and resolved back); and what 10^4 live coordinates add to one
// splice of the file's segmentation. Checked each time: the window presents
// its 1024 items, each side's data at the item (nothing is inserted), the
// differences' starts are the changed bytes of the window, and the jump
// comes back to its item.
//   bench_txt_texts_placer [megabytes] [changes] [windows] [coordinates]
//   (default 1024 100000 2000 10000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <wx/init.h>

#include "bench/dyn_bench_util.h"
#include "diff/dyn/dyn_controller.h"
#include "diff/dyn/dyn_rendering_sources.h"
#include "diff/presentation/txt_texts_placer.h"

using namespace Qel;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using namespace dynbench;

namespace {

class Bytes final : public Text::DataProvider {
 public:
  explicit Bytes(const std::string& bytes) : bytes_(bytes) {}
  void read(uint64_t position, uint32_t count, uint8_t* buffer) override {
    std::copy_n(bytes_.data() + position, count, buffer);
  }
  uint64_t get_length() override { return bytes_.size(); }
  void replace(uint64_t, uint64_t, const std::vector<uint8_t>&) override {}

 private:
  const std::string& bytes_;
};

// The couple's differences of a side over the data range.
class Differences final : public TextsPlacer::LimitsProvider {
 public:
  Differences(const DiffController& controller, uint32_t couple) : controller_(controller), couple_(couple) {}
  OrderedSource<Text::SAnnotationLimit>* get_annotation_sources(
      uint32_t file_key, const Seq::FileToRoleMapping& roles, const SRange1<uint64_t>& range,
      const MultiSideToSinglePositionalMapping<uint64_t>* mapping, bool& caller_owns) override {
    SCoupleWindow window;
    window.start[file_key] = range.start;
    window.end[file_key] = range.end;
    caller_owns = true;
    return new DiffCoupleRenderingSource(controller_, int32_t(couple_), int32_t(file_key), roles, window, mapping, 1);
  }

 private:
  const DiffController& controller_;
  uint32_t couple_;
};

template <class T>
struct Collect final : ICollectionPush<T> {
  uint32_t push(const T& value) override {
    items.push_back(value);
    return uint32_t(items.size() - 1);
  }
  std::vector<T> items;
};

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
  const int changes = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int windows = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int coordinates = argc > 4 ? std::atoi(argv[4]) : 10000;
  std::mt19937_64 rng(133);

  std::string a, b;
  std::set<uint64_t> places;
  sparse_pair(size, changes, rng, a, b, places);

  Owner owner;
  DiffController controller;
  controller.set_algorithms_controller(&owner);
  controller.set_file_source(0, QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(a))));
  controller.set_file_source(1, QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(b))));
  const uint32_t couple = controller.add_couple(SCouple{0, 1}, false);
  Clock::time_point start = Clock::now();
  bool settled = false;
  for (int round = 0; round < 100000 && !settled; ++round) {
    bool pending = false;
    controller.run(false, pending, nullptr);
    settled = !pending && controller.is_idle() && controller.running_providers().empty();
  }
  if (!settled) {
    std::printf("the comparison did not settle\n");
    return 1;
  }
  std::printf("%llu bytes a file, %d changes: compared in %.0f ms\n", static_cast<unsigned long long>(size), changes,
              ms_since(start));

  Bytes data0(a), data1(b);
  Differences differences(controller, couple);
  TextsPlacer placer;
  placer.attach(&controller);
  placer.set_files({0, 1}, {&data0, &data1}, {&controller.file(0)->segmentation, &controller.file(1)->segmentation});
  placer.set_wrappings({nullptr, nullptr});
  placer.set_permanent_limits_provider(&differences);
  Text::AnnotationProvider& side = *placer.get_provider(0);
  start = Clock::now();
  const uint64_t length = side.get_visual_length();
  std::printf("aligned: %llu items in %.0f ms\n", static_cast<unsigned long long>(length), ms_since(start));
  if (length != size) {
    std::printf("the axis is %llu items, not the file's size\n", static_cast<unsigned long long>(length));
    return 1;
  }

  std::vector<double> present_ms, limits_ms, jump_ms;
  size_t limits = 0;
  for (int i = 0; i < windows; ++i) {
    const uint64_t first = rng() % (size - 1024);
    Collect<Text::SPresentedItems> items;
    int32_t out = 0;
    start = Clock::now();
    side.get_presented_items(Text::SPlacementRequest{first, first + 1024, first + 1024, 0, 16}, items, out);
    present_ms.push_back(ms_since(start));
    int64_t height = 0;
    for (const auto& run : items.items) {
      if (run.first_data_position != first + uint64_t(height >> 16)) {
        std::printf("window %llu: a run does not start at its item's data\n", static_cast<unsigned long long>(first));
        return 1;
      }
      height += run.height;
    }
    if (height != int64_t(1024) << 16) {
      std::printf("window %llu presents %lld items\n", static_cast<unsigned long long>(first),
                  static_cast<long long>(height >> 16));
      return 1;
    }
    Collect<Text::SAnnotationLimit> pushed;
    start = Clock::now();
    side.get_annotation_limits(false, pushed);
    limits_ms.push_back(ms_since(start));
    limits += pushed.items.size();
    std::vector<uint64_t> starts, changed;
    for (const auto& limit : pushed.items)
      if (limit.is_start && uint64_t(limit.data_position) >= first) starts.push_back(uint64_t(limit.data_position));
    for (auto it = places.lower_bound(first); it != places.end() && *it <= first + 1024; ++it) changed.push_back(*it);
    if (starts != changed) {
      std::printf("window %llu: the differences' starts are not the changed bytes\n",
                  static_cast<unsigned long long>(first));
      return 1;
    }
    // A jump: a coordinate at an item, resolved back.
    const uint64_t item = rng() % size;
    start = Clock::now();
    Text::VisualCoordinatePtr c = side.create_coordinate_at_visual(Text::SVisualPosition{int64_t(item << 16)}, 1, nullptr);
    const Text::SVisualPosition back = side.get_visual_position(*c);
    c.reset();
    jump_ms.push_back(ms_since(start));
    if (uint64_t(back.value) != item << 16) {
      std::printf("the jump to %llu came back at %lld\n", static_cast<unsigned long long>(item),
                  static_cast<long long>(back.value >> 16));
      return 1;
    }
  }
  std::printf("presented items of a 64x16 window, %d windows: median %.4f ms, 99th percentile %.4f ms, max %.4f ms\n",
              windows, percentile(present_ms, 0.5), percentile(present_ms, 0.99), percentile(present_ms, 1.0));
  std::printf("annotation limits (%.1f a window): median %.4f ms, 99th percentile %.4f ms, max %.4f ms\n",
              double(limits) / windows, percentile(limits_ms, 0.5), percentile(limits_ms, 0.99),
              percentile(limits_ms, 1.0));
  std::printf("a jump (coordinate from a visual position, resolved back): median %.4f ms, max %.4f ms\n",
              percentile(jump_ms, 0.5), percentile(jump_ms, 1.0));

  // Splices of file 0's segmentation without and with the live coordinates
  // (an insertion and its removal, so that the file keeps its length).
  auto& segmentation = controller.file(0)->segmentation;
  const auto splices = [&](int rounds) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
      const int64_t at = int64_t(rng() % (size / 2));
      start = Clock::now();
      segmentation.splice(at, 1);
      ms.push_back(ms_since(start));
      segmentation.splice(at, -1);
    }
    return percentile(ms, 0.5);
  };
  const double bare = splices(501);
  std::vector<Text::VisualCoordinatePtr> live;
  for (int i = 0; i < coordinates; ++i) live.push_back(side.create_coordinate_at_data(rng() % size, 0, 1, nullptr));
  const double loaded = splices(501);
  std::printf("one splice: %.4f ms bare, %.4f ms with %d live coordinates (+%.4f ms)\n", bare, loaded, coordinates,
              loaded - bare);
  live.clear();
  controller.disable_comparison();
  return 0;
}
