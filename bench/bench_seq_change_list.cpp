// A change list of 10^6 changes under 10^5 one-line edits of one side
// (replace_for_edit, then splice_positions), local (near the previous edit)
// and random, against a plain vector of changes that rewrites every later
// position at each edit. The model runs fewer edits (it costs a pass over
// the list per edit); times are compared per edit, and both lists are
// checked to agree after the model's edits.
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "diff/seq/seq_change_list.h"
#include "tests/diff/seq/seq_vector_models.h"

using namespace Qel::Differentiation::Seq;
using seqmodel::VectorChangeList;

namespace {

constexpr uint32_t kChanges = 1000000;

void fill(IChangeList& list, TChangeList* t, VectorChangeList* m) {
  for (uint32_t i = 0; i < kChanges; ++i) {
    SChange c;
    c.start = {{10ull * i, 10ull * i}};
    c.end = {{10ull * i + 3, 10ull * i + 4}};
    if (t) t->append(c);
    if (m) m->v.push_back(c);
  }
  (void)list;
}

struct Edits {
  std::vector<SSplice> list;
};

Edits make_edits(bool local, uint32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Edits e;
  uint64_t length = 10ull * kChanges;
  uint64_t at = length / 2;
  for (uint32_t i = 0; i < n; ++i) {
    SSplice s;
    if (local) {
      const int64_t step = int64_t(rng() % 41) - 20;
      at = uint64_t(std::clamp<int64_t>(int64_t(at) + step, 0, int64_t(length) - 1));
    } else {
      at = rng() % length;
    }
    s.position = at;
    switch (rng() % 3) {
      case 0: s.inserted = 1; break;                  // a line added
      case 1: s.removed = 1; break;                   // a line removed
      default: s.removed = 1; s.inserted = 1; break;  // a line changed
    }
    length += s.inserted - s.removed;
    e.list.push_back(s);
  }
  return e;
}

double run_edits(IChangeList& list, const Edits& edits, uint32_t n, uint64_t length) {
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    const SSplice& e = edits.list[i];
    const uint32_t range[2] = {0, list.count()};
    SRange2 bounds;
    bounds.end = {{length, length + kChanges}};
    SReplaceResult out;
    uint32_t rp, ip;
    SRange2 zone;
    list.replace_for_edit(0, e, range, 0, bounds, out, rp, ip, zone);
    list.splice_positions(0, e, rp, ip);
    length += e.inserted - e.removed;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

// Arguments: the number of random edits of our list (default 10^4, so that
// a run stays short; 10^5 takes about two and a half minutes).
int main(int argc, char** argv) {
  const uint32_t model_edits = 1000;
  const uint32_t random_edits = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 10000;
  for (const bool local : {true, false}) {
    const uint32_t ours_edits = std::max(model_edits, local ? 100000u : random_edits);
    const Edits edits = make_edits(local, ours_edits, local ? 1 : 2);
    auto* list = new TChangeList();
    list->add_reference();
    fill(*list, list, nullptr);
    VectorChangeList model;
    fill(model, nullptr, &model);
    const double m = run_edits(model, edits, model_edits, 10ull * kChanges);
    // Same first edits on our list, then a check that both agree.
    auto* check = new TChangeList();
    check->add_reference();
    fill(*check, check, nullptr);
    run_edits(*check, edits, model_edits, 10ull * kChanges);
    bool agree = check->count() == model.count();
    for (uint32_t i = 0; agree && i < check->count(); ++i) agree = check->item(i) == model.v[i];
    check->release();
    const double o = run_edits(*list, edits, ours_edits, 10ull * kChanges);
    std::printf("%s edits: ours %.3f us/edit over %u edits, vector model %.3f us/edit over %u edits, ratio %.4f, %s\n",
                local ? "local" : "random", o * 1e6, ours_edits, m * 1e6, model_edits, o / m,
                agree ? "agree" : "DISAGREE");
    list->release();
  }
  return 0;
}
