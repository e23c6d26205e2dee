// Character universes, character sets and character-class records (SCharSetSpec).
#include <algorithm>
#include <mutex>
#include <vector>

#include "compiler/qel_regexpr.h"
#include "foundation/text/qel_unicode.h"

namespace Qel::Compiler::RegExpr {

namespace {
// The position is the category number, so the order has to agree with the numbering elsewhere:
// add_case_variants takes 0, 1 and 2 as upper, lower and title case.
const char* const kCategoryNames[kCategoryCount] = {"Lu", "Ll", "Lt", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs",
                                                    "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn", "Lm", "Lo", "Pc",
                                                    "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"};

using Intervals = std::vector<std::pair<uint32_t, uint32_t>>;

Intervals intervals_of(const QelNumericSet<uint32_t>& set) {
  Intervals out;
  auto [s, e] = set.begin();
  for (; !s.is_end(); s.next(), e.next()) out.emplace_back(*s, *e);
  return out;
}

// Members of a that also belong to b.
QelNumericSet<uint32_t> intersection(const QelNumericSet<uint32_t>& a, const QelNumericSet<uint32_t>& b) {
  // Computed as a minus everything outside b: for a = 10-20 and b = 15-30, outside is 0-14 and 31
  // up, which leaves 15-20.
  QelNumericSet<uint32_t> outside(0, QelNumericSet<uint32_t>::max_value());
  outside.remove_set(b);
  QelNumericSet<uint32_t> result = a;
  result.remove_set(outside);
  return result;
}
}  // namespace

uint32_t universe_highest(uint32_t universe) {
  switch (universe) {
    case 1: return 0xFFFFFFFFu;
    case 2: return 0x10FFFF;
    case 3: return 127;
    case 4: return 255;
    default: return 0;
  }
}

uint64_t universe_count(uint32_t universe) {
  switch (universe) {
    case 1: return uint64_t(1) << 32;
    // The 0x800 surrogates from 0xD800 to 0xDFFF are not counted, matching the gap that
    // set_universe leaves.
    case 2: return 0x110000 - 0x800;
    case 3: return 128;
    case 4: return 256;
    default: return 0;
  }
}

const char* category_name(uint32_t category) { return category < kCategoryCount ? kCategoryNames[category] : ""; }

void CharSet::set_universe(uint32_t universe) {
  set.clear();
  switch (universe) {
    case 1: set.add_interval(0, 0xFFFFFFFFu); break;
    case 2:
      set.add_interval(0, 0xD7FF);
      set.add_interval(0xE000, 0x10FFFF);
      break;
    case 3: set.add_interval(0, 127); break;
    case 4: set.add_interval(0, 255); break;
    default: break;
  }
}

// Subtracts the set from the whole universe, so codes outside the universe vanish: in universe 3,
// {65, 300} becomes 0-127 without 65. Universe 0 means no complement and leaves the set as it is.
void CharSet::complement_in(uint32_t universe) {
  if (universe == 0) return;
  CharSet all;
  all.set_universe(universe);
  all.set.remove_set(set);
  set = std::move(all.set);
}

uint64_t CharSet::size() const {
  uint64_t n = 0;
  // Widened first, because the full range 0 to 0xFFFFFFFF counts 2^32 codes, one more than 32 bits
  // hold.
  for (const auto& [lo, hi] : intervals_of(set)) n += uint64_t(hi) - lo + 1;
  return n;
}

CharSet::Ref CharSet::from_text(const QelDescStr& text, uint32_t complement_universe) {
  Ref result(new CharSet());
  const int64_t length = text.length();
  for (int64_t i = 0; i < length;) {
    int64_t units = 0;
    const uint32_t cp = text.get_code_point(i, &units);
    // A step of no units would repeat the same index forever, so the text ends here.
    if (units <= 0) break;
    result->set.add_interval(cp, cp);
    i += units;
  }
  result->complement_in(complement_universe);
  return result;
}

CharSet::Ref CharSet::from_range(uint32_t start, uint32_t length, uint32_t complement_universe) {
  Ref result(new CharSet());
  // A range reaching past the highest code ends there.
  if (length) {
    // Added in 64 bits so that the overrun shows: start 0xFFFFFFF0 with length 0x20 gives
    // 0x10000000F, cut to 0xFFFFFFFF, where a 32-bit sum would wrap to 0xF.
    const uint64_t last = uint64_t(start) + length - 1;
    result->set.add_interval(start, last > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
  }
  result->complement_in(complement_universe);
  return result;
}

// Builds each category on its first request and keeps it for later ones; call_once lets several
// threads ask at the same time. The table's ends are exclusive, hence the - 1.
const QelNumericSet<uint32_t>& CharSet::category_set(uint32_t category) {
  static QelNumericSet<uint32_t> sets[kCategoryCount];
  static std::once_flag built[kCategoryCount];
  static const QelNumericSet<uint32_t> none;
  if (category >= kCategoryCount) return none;
  std::call_once(built[category], [category] {
    const std::span<const uint32_t> bounds = qel_category_ranges(category);
    for (size_t i = 0; i + 1 < bounds.size(); i += 2) sets[category].add_interval(bounds[i], bounds[i + 1] - 1);
  });
  return sets[category];
}

// Works in place: the flagged categories are merged into spec.set, and that same set is returned,
// so the caller's spec changes too. The complement comes last and therefore covers the union.
CharSet::Ref CharSet::from_spec(SCharSetSpec& spec, uint32_t complement_universe) {
  if (!spec.set) spec.set = Ref(new CharSet());
  for (uint32_t c = 0; c < kCategoryCount; ++c)
    if (spec.categories[c]) spec.set->set.add_set(category_set(c));
  spec.set->complement_in(complement_universe);
  return spec.set;
}

void CharSet::add_case_variants(SCaseRecord& record) {
  if (record.upper || record.lower || record.title) record.upper = record.lower = record.title = true;
  if (!record.set) return;
  // Gathered apart and merged at the end, so a letter produced by one mapping is not mapped again
  // by a later pass.
  QelNumericSet<uint32_t> images;
  // Cases 0 upper, 2 title, 1 lower; a case's letters are its category.
  for (const uint32_t source : {0u, 2u, 1u}) {
    const Intervals letters = intervals_of(intersection(record.set->set, category_set(source)));
    if (letters.empty()) continue;
    for (uint32_t target = 0; target < 3; ++target) {
      if (target == source) continue;
      for (const QelCaseRange& r : qel_case_mapping_ranges(source, target)) {
        if (r.end <= r.first) continue;
        // The letters inside [first, end), each interval moved by the offset.
        auto it = std::lower_bound(letters.begin(), letters.end(), r.first,
                                   [](const std::pair<uint32_t, uint32_t>& iv, uint32_t v) { return iv.second < v; });
        for (; it != letters.end() && it->first < r.end; ++it) {
          const uint32_t lo = std::max(it->first, r.first);
          const uint32_t hi = std::min(it->second, r.end - 1);
          // A negative delta works through unsigned wraparound: 97 plus -32 cast to uint32_t gives
          // 65.
          images.add_interval(lo + static_cast<uint32_t>(r.delta), hi + static_cast<uint32_t>(r.delta));
        }
      }
    }
  }
  record.set->set.add_set(images);
}

bool SCharSetSpec::flags_any_category() const {
  return std::any_of(std::begin(categories), std::end(categories), [](bool b) { return b; });
}

bool SCharSetSpec::is_catch_all() const { return (!set || set->set.is_empty()) && !flags_any_category(); }

bool SCharSetSpec::single_code(uint32_t /*universe: the set's own size decides*/, uint32_t& code) const {
  // A flagged category rules the answer out even if it holds a single code, since size() counts
  // only the explicit set. code is written only on success.
  if (flags_any_category() || !set || set->size() != 1) return false;
  code = *set->set.starts().begin();
  return true;
}

}  // namespace Qel::Compiler::RegExpr
