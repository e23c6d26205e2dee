// The compared-text presentation's incremental structures against doing the
// work again from scratch, in the same run:
//   - the line wrapper over 20 MB of text lines: one wrap (against a plain
//     memchr scan for line ends), then 10^4 one-byte edits through
//     wrapping_changed with the restart-states provider (against a fresh
//     wrap of the edited text per edit, timed on a sample);
//   - folded positions with 10^4 blocks: 10^5 splices (against a vector of
//     blocks that rewrites every later block).
// Edits land at random, or each near the one before (within 1000 bytes; 10
// blocks), as a user's typing does.
// Both end by checking that the incremental result equals the fresh one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diff/presentation/txt_folded_positions.h"
#include "diff/presentation/txt_text_wrapper.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/text/qel_text_editor.h"

using namespace Qel::Text;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

QelDescStr raw(const std::string& s) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(s.data()), int64_t(s.size()), QelEncoding::raw_bytes);
}

std::vector<uint64_t> scan_line_ends(const std::string& s) {
  std::vector<uint64_t> out;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', size_t(end - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    out.push_back(uint64_t(p - s.data()));
  }
  if (out.empty() || out.back() != s.size()) out.push_back(s.size());
  return out;
}

std::vector<uint64_t> breaks_of(const TextWrapper& wrapper) {
  std::vector<uint64_t> out;
  const auto& store = wrapper.stage(0).breaks;
  out.reserve(store.count());
  for (uint32_t i = 0; i < store.count(); ++i) out.push_back(store.item(i));
  return out;
}

bool wrapper_bench(bool nearby) {
  std::mt19937_64 random(7);
  std::string text;
  while (text.size() < 20u << 20) text += std::string(random() % 100, 'x') + "\n";
  QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  editor->splice({0, 0}, raw(text));

  auto t0 = std::chrono::steady_clock::now();
  const std::vector<uint64_t> scanned = scan_line_ends(text);
  const double scan = seconds_since(t0);

  TextWrapper wrapper;
  wrapper.set_stage_count(1);
  wrapper.set_immediate_stage_count(1);
  auto* restarts = new QelTextBreaking::LineBreakingRestartStatesProvider(editor.get());
  t0 = std::chrono::steady_clock::now();
  wrapper.set_algorithm(0, new NewlineWrapAlgorithm(), restarts);
  wrapper.set_text(editor.get());
  const double wrap = seconds_since(t0);
  bool agree = breaks_of(wrapper) == scanned;

  // Only the wrapper's work is timed, not the edits of the string and the
  // editor.
  const int edits = 10000;
  double spent = 0;
  const auto timed = [&](const SWrappingChange& change) {
    const auto start = std::chrono::steady_clock::now();
    wrapper.wrapping_changed(0, change);
    spent += seconds_since(start);
  };
  uint64_t previous = text.size() / 2;
  for (int i = 0; i < edits; ++i) {
    uint64_t at = random() % (text.size() + 1);
    if (nearby) at = std::min<uint64_t>(text.size(), previous + random() % 2001 - std::min<uint64_t>(previous, 1000));
    previous = at;
    const bool insert = random() % 2 || text.empty();
    const std::string piece = random() % 3 ? "y" : "\n";
    if (insert) {
      text.insert(at, piece);
      editor->splice({at, 0}, raw(piece));
      timed({at, 0, 1});
    } else {
      const uint64_t removed = std::min<uint64_t>(1, text.size() - at);
      text.erase(at, removed);
      editor->splice({at, removed}, raw(""));
      timed({at, removed, 0});
    }
  }
  const double incremental = spent / edits;
  agree = agree && breaks_of(wrapper) == scan_line_ends(text);

  // The peer: a fresh wrap after an edit.
  const int samples = 5;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < samples; ++i) wrapper.set_text(editor.get());
  const double fresh = seconds_since(t0) / samples;
  agree = agree && breaks_of(wrapper) == scan_line_ends(text);

  std::printf("wrapper (%s edits), %zu MB, %zu lines: wrap %.1f ms (memchr scan %.1f ms, ratio %.2f); one edit %.2f us, "
              "a fresh wrap %.1f ms (ratio %.6f); %s\n",
              nearby ? "nearby" : "random", text.size() >> 20, scanned.size(), wrap * 1e3, scan * 1e3, wrap / scan, incremental * 1e6,
              fresh * 1e3, incremental / fresh, agree ? "agree" : "DISAGREE");
  return agree;
}

struct Block {
  uint64_t start, end, height;
};

bool folds_bench(bool nearby) {
  std::mt19937_64 random(9);
  const uint64_t length = 100u << 20;
  const uint32_t blocks = 10000;
  FoldedPositions folds;
  folds.set_length(length);
  std::vector<Block> plain;
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint64_t start = uint64_t(k) * (length / blocks) + 100;
    folds.fold({start, start + 1000}, 1, 0);
    plain.push_back({start, start + 1000, 1});
  }
  // Splices between blocks: nothing is unfolded, everything after moves.
  std::vector<std::pair<uint64_t, int64_t>> edits;
  uint64_t current = length;
  uint32_t previous = blocks / 2;
  for (int i = 0; i < 100000; ++i) {
    uint32_t k = uint32_t(random() % blocks);
    if (nearby) k = std::min<uint32_t>(blocks - 1, previous + uint32_t(random() % 21) - std::min<uint32_t>(previous, 10));
    previous = k;
    edits.push_back({k, random() % 2 ? 7 : -3});
    current += edits.back().second;
  }
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& [k, delta] : edits) {
    const uint64_t at = folds.block(uint32_t(k)).start[0] - 50;
    if (delta > 0)
      folds.splice(at, 0, uint64_t(delta));
    else
      folds.splice(at, uint64_t(-delta), 0);
  }
  const double ours = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (const auto& [k, delta] : edits)
    for (size_t j = k; j < plain.size(); ++j) {
      plain[j].start = uint64_t(int64_t(plain[j].start) + delta);
      plain[j].end = uint64_t(int64_t(plain[j].end) + delta);
    }
  const double peer = seconds_since(t0);
  bool agree = folds.block_count() == plain.size() && folds.data_extent() == current;
  for (uint32_t k = 0; agree && k < blocks; ++k)
    agree = folds.block(k).start[0] == plain[k].start && folds.block(k).end[0] == plain[k].end;
  std::printf("folded positions (%s edits), %u blocks, %zu splices: %.1f ms (a vector rewriting later blocks %.1f ms, "
              "ratio %.3f); %s\n",
              nearby ? "nearby" : "random", blocks, edits.size(), ours * 1e3, peer * 1e3, ours / peer, agree ? "agree" : "DISAGREE");
  return agree;
}

}  // namespace

int main() {
  bool agree = true;
  for (bool nearby : {false, true}) agree = wrapper_bench(nearby) && agree;
  for (bool nearby : {false, true}) agree = folds_bench(nearby) && agree;
  return agree ? 0 : 1;
}
