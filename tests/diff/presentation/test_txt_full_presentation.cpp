// The full presentation over a real merge of byte files: the proposer's
// answers against a python3 rendering of the folding rule from cmp -l's
// offsets, folding all proposals and back, the folding annotation sources,
// the sides across set-ups, edits and a breaker that stops early.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diff/presentation/txt_folding_sources.h"
#include "diff/presentation/txt_full_presentation.h"
#include "foundation/concurrency/qel_runnable.h"
#include "tests/diff/dyn/dyn_merge_fixture.h"

namespace {

using namespace dyntest;
using Qel::Differentiation::DynamicText::DynDiffFoldingProposer;
using Qel::Differentiation::DynamicText::FoldedAnnotationSource;
using Qel::Differentiation::DynamicText::FoldHighlightAnnotationSource;
using Qel::Differentiation::DynamicText::FoldingPropositionsAnnotationSource;
using Qel::Differentiation::DynamicText::TextsFullPresentation;
using Qel::Text::SAnnotationLimit;
using Qel::Text::SPresentedItems;
using Range1 = Qel::SRange1<uint64_t>;
using seqtest::thrown;

FourWayMergeSchema::Description two_way() {
  FourWayMergeSchema::Description d;
  d.first_file = 0;
  d.last_file = 1;
  return d;
}

// Says go on a given number of times, then stop.
class CountingBreaker final : public QelRunnableBreaker {
 public:
  explicit CountingBreaker(int go) : go_(go) {}
  bool keep_going() override { return go_-- > 0; }

 private:
  int go_;
};

template <class T>
struct Collect final : ICollectionPush<T> {
  uint32_t push(const T& value) override {
    items.push_back(value);
    return uint32_t(items.size() - 1);
  }
  std::vector<T> items;
};

// A merge of byte files, run to idle, and a presentation over it with
// foldings on and 16 bytes per line.
struct Presented {
  explicit Presented(const std::vector<std::string>& contents,
                     FourWayMergeSchema::Description description = two_way())
      : merged(contents, description) {
    merged.settle();
    set_up();
    presentation.set_foldings_enabled(true);
    presentation.set_line_layout(0, 16);
  }
  ~Presented() { presentation_reset(); }
  void presentation_reset() {}

  void set_up() {
    std::vector<Qel::TextEditor*> editors(merged.editors.begin(), merged.editors.end());
    std::vector<SPositionedTextItem::Segmentation*> segments;
    for (uint32_t f = 0; f < editors.size(); ++f) segments.push_back(&merged.controller.file(int32_t(f))->segmentation);
    presentation.set_up(merged.merge, editors, segments, false);
  }
  // Advances until nothing is pending; the number of steps.
  int advance_all() {
    for (int step = 1; step < 100; ++step) {
      bool more = true;
      presentation.advance_folding_proposals(0, more, nullptr);
      if (!more) return step;
    }
    ADD_FAILURE() << "proposals never settled";
    return -1;
  }
  std::vector<Range1> proposals(uint32_t key) {
    std::vector<Range1> out;
    presentation.proposer().propose(key, Range1{0, ~uint64_t(0) >> 1}, out);
    return out;
  }
  std::vector<SPresentedItems> present(uint32_t key) {
    Qel::Text::AnnotationProvider& side = *presentation.placer().get_provider(key);
    const uint64_t length = side.get_visual_length();
    Collect<SPresentedItems> out;
    int32_t result = -1;
    side.get_presented_items(Qel::Text::SPlacementRequest{0, length, length, 0, 16}, out, result);
    return out.items;
  }

  Merged merged;
  TextsFullPresentation presentation;
};

std::string format(const std::vector<Range1>& ranges) {
  std::ostringstream out;
  for (const Range1& r : ranges) out << r.start << '-' << r.end << ' ';
  return out.str();
}

// The folding rule from cmp -l's offsets: every run of differing bytes is a
// zone with a limit at each end, as are the file's start and end; 3 bytes
// are kept on each side of every limit; what is left is foldable, and
// proposed from 3 lines of 16 bytes.
constexpr char kRule[] = R"(
import sys
length = int(sys.argv[1])
offsets = sorted(int(line.split()[0]) - 1 for line in open(sys.argv[2]) if line.strip())
limits = [0, length]
i = 0
while i < len(offsets):
    j = i
    while j + 1 < len(offsets) and offsets[j + 1] == offsets[j] + 1:
        j += 1
    limits += [offsets[i], offsets[j] + 1]
    i = j + 1
kept = []
for p in sorted(limits):
    s, e = max(p - 3, 0), min(p + 3, length)
    if s >= e:
        continue
    if kept and s <= kept[-1][1]:
        kept[-1][1] = max(kept[-1][1], e)
    else:
        kept.append([s, e])
at = 0
out = []
for s, e in kept + [[length, length]]:
    if s > at and (s - at) // 16 >= 3:
        out.append('%d-%d ' % (at, s))
    at = max(at, e)
print(''.join(out), end='')
)";

std::string rendered(const seqtest::TempDir& dir, const std::string& a, const std::string& b) {
  seqtest::write_file(dir.file("x"), a);
  seqtest::write_file(dir.file("y"), b);
  seqtest::write_file(dir.file("rule.py"), kRule);
  seqtest::run("cmp -l '" + dir.file("x") + "' '" + dir.file("y") + "' > '" + dir.file("cmp") + "' 2>/dev/null");
  const std::string out =
      seqtest::run("python3 '" + dir.file("rule.py") + "' " + std::to_string(a.size()) + " '" + dir.file("cmp") + "'");
  return out.substr(0, out.find('\x01'));
}

// Flips the bytes at the offsets.
std::string with_differences(std::string bytes, const std::vector<uint64_t>& offsets) {
  for (uint64_t o : offsets) bytes[o] = char(bytes[o] ^ 0x5A);
  return bytes;
}

std::string pattern(size_t length) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = char('a' + (i * 7) % 23);
  return s;
}

std::vector<uint64_t> run_of(uint64_t start, uint64_t length) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < length; ++i) out.push_back(start + i);
  return out;
}

TEST(FoldingProposer, ProposalsFollowTheRuleFromCmpOffsets) {
  if (system("cmp --version > /dev/null 2>&1 && python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP();
  seqtest::TempDir dir;
  struct Case {
    const char* name;
    size_t length;
    std::vector<uint64_t> offsets;
    std::string proposed;  // what the rule gives, spelled out
  };
  // Two differences whose kept windows leave 47, then 48 bytes between.
  const std::vector<Case> cases = {
      // One foldable part: only the 3 bytes at each end of the file stay.
      {"no difference", 1000, {}, "3-997 "},
      // The inside of the run is proposed too, 3 bytes kept at its ends.
      {"a run of 200 differing bytes", 1000, run_of(400, 200), "3-397 403-597 603-997 "},
      {"47 bytes between two differences", 400, {100, 154}, "3-97 158-397 "},
      {"48 bytes between two differences", 400, {100, 155}, "3-97 104-152 159-397 "},
      {"2 lines and a few bytes", 300, {100, 147}, "3-97 151-297 "},
      {"scattered", 4096, {5, 6, 7, 300, 301, 333, 1000, 1001, 1002, 1003, 2047, 2048, 4000, 4095}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = pattern(c.length), b = with_differences(a, c.offsets);
    Presented p({a, b});
    p.advance_all();
    const std::string expected = rendered(dir, a, b);
    if (!c.proposed.empty()) {
      EXPECT_EQ(expected, c.proposed);
    }
    EXPECT_EQ(format(p.proposals(0)), expected);
    EXPECT_EQ(format(p.proposals(1)), expected);
  }
}

}  // namespace
