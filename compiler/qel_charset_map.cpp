// Character-set maps and the class tables built from them.
#include "compiler/qel_charset_map.h"

#include "compiler/qel_afd.h"

#include <algorithm>
#include <new>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"

namespace Qel::Compiler::RegExpr {

using CharSetMap = Node::CharSetMap;

// m_intervals maps the start of each interval to an index into m_owner_sets, and an interval runs
// up to the next start. Index 0 stands for no owner, so the map begins as one unowned interval
// from code 0. The sum is taken in 32 bits and becomes 0 for universe 1; the methods below take
// their limit from covered_end() instead.
CharSetMap::CharSetMap(uint32_t universe) : m_end(universe_highest(universe) + 1u) { m_intervals.emplace(0, 0); }

int64_t CharSetMap::identity(const void* object) {
  auto [at, added] = m_identities.emplace(object, m_next_identity);
  if (added) m_next_identity += 4;
  return at->second;
}

const CharSetMap::SOwner* CharSetMap::owner(int64_t key) const {
  const auto at = m_owners.find(key);
  return at == m_owners.end() ? nullptr : &at->second;
}

// Returns true only the first time a key is seen, which is how the add methods avoid adding an
// owner's ranges twice. Once the classes are computed it throws even for a known key, because the
// owner sets that new ranges would build on are gone.
bool CharSetMap::register_owner(int64_t key) {
  if (m_computed) throw QelError(QEL_ERR_INCONSISTENT, u"owner added after the classes were computed");
  auto [at, added] = m_owners.try_emplace(key);
  if (added) at->second.key = key;
  return added;
}

// Makes an interval start exactly at the given code, with both halves keeping the same owner set:
// {0: 0} split at 65 becomes {0: 0, 65: 0}. The step back to the holder is valid because an
// interval starts at 0. The end of the universe needs no boundary.
void CharSetMap::split_at(uint64_t at) {
  if (at >= covered_end()) return;
  const uint32_t start = static_cast<uint32_t>(at);
  auto next = m_intervals.upper_bound(start);
  auto holder = std::prev(next);
  if (holder->first != start) m_intervals.emplace_hint(next, start, holder->second);
}

// Adds one owner to every interval inside the ranges, splitting intervals at the range ends. An
// owner set is a chain of entries, each naming an owner and the parent set it extends. Owner A on
// [97, 123) creates entry 1 with parent 0; owner B on [97, 100) then creates entry 2 with parent
// 1, so 97-99 hold 2 and 100-122 keep 1.
void CharSetMap::add_intervals(int64_t key, const Ranges& ranges) {
  const int32_t first_new = static_cast<int32_t>(m_owner_sets.size());
  // One slot for each set that existed before this owner. Intervals that met the same set share
  // one new entry, so equal owner sets keep equal indices, which compute_classes relies on.
  m_memo.resize(m_owner_sets.size(), -1);
  for (auto [lo, hi] : ranges) {
    hi = std::min(hi, covered_end());
    if (lo >= hi) continue;
    split_at(lo);
    split_at(hi);
    // The first split guarantees that find succeeds, and the second that no interval visited
    // reaches past hi.
    for (auto it = m_intervals.find(static_cast<uint32_t>(lo)); it != m_intervals.end() && it->first < hi; ++it) {
      const int32_t s = it->second;
      // An interval this owner already holds (overlapping ranges) stays.
      if (s >= first_new) continue;
      if (m_memo[s] == -1) {
        m_owner_sets.push_back({key, s});
        m_memo[s] = static_cast<int32_t>(m_owner_sets.size() - 1);
        m_memo_set.push_back(s);
      }
      it->second = m_memo[s];
    }
  }
  // Only the slots used are reset, so a small range stays cheap however many owner sets exist.
  for (const int32_t s : m_memo_set) m_memo[s] = -1;
  m_memo_set.clear();
}

void CharSetMap::category_ranges(uint32_t index, Ranges& out) const {
  const auto bounds = qel_category_ranges(index);
  for (size_t i = 0; i + 1 < bounds.size(); i += 2) {
    // Leaving the loop here relies on the bounds being in ascending order.
    if (bounds[i] >= covered_end()) break;
    out.emplace_back(bounds[i], std::min<uint64_t>(bounds[i + 1], covered_end()));
  }
}

void CharSetMap::set_ranges(const QelNumericSet<uint32_t>& set, Ranges& out) {
  auto [s, e] = set.begin();
  // Inclusive ends become exclusive in 64 bits, so 0xFFFFFFFF gives 2^32 and not 0.
  for (; !s.is_end(); s.next(), e.next()) out.emplace_back(*s, uint64_t(*e) + 1);
}

// A code beyond the universe is still registered as an owner, but add_intervals drops its range,
// so it ends up without a class and class_of_code throws for it.
void CharSetMap::add_code(uint32_t c) {
  const int64_t key = code_key(c);
  if (register_owner(key)) add_intervals(key, {{c, uint64_t(c) + 1}});
}

void CharSetMap::add_char_set(const CharSet::Ref& set) {
  if (!set) return;
  const int64_t key = set_key(set.get());
  if (!register_owner(key)) return;
  // Identities go by address, so the reference keeps the set alive and its address from being
  // reused by another set.
  m_kept.push_back(set);
  Ranges ranges;
  set_ranges(set->set, ranges);
  add_intervals(key, ranges);
}

void CharSetMap::add_category(uint32_t index) {
  if (index >= kCategoryCount) return;
  const int64_t key = category_key(index);
  if (!register_owner(key)) return;
  Ranges ranges;
  category_ranges(index, ranges);
  add_intervals(key, ranges);
}

void CharSetMap::add_spec(const SCharSetSpec& spec) {
  const int64_t key = spec_key(&spec);
  if (!register_owner(key)) return;
  // The categories and the set may overlap: their union is the owner.
  QelNumericSet<uint32_t> codes;
  for (uint32_t c = 0; c < kCategoryCount; ++c) {
    if (!spec.categories[c]) continue;
    Ranges ranges;
    category_ranges(c, ranges);
    // The set wants inclusive ends; set_ranges makes them exclusive again below.
    for (const auto& [lo, hi] : ranges) codes.add_interval(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - 1));
  }
  if (spec.set) {
    m_kept.push_back(spec.set);
    codes.add_set(spec.set->set);
  }
  Ranges ranges;
  set_ranges(codes, ranges);
  add_intervals(key, ranges);
}

// Registers the owners found in the leaves of a tree. It has to run before compute_classes, after
// which register_owner throws.
void CharSetMap::collect(const NodeRef& tree) {
  if (!tree) return;
  collect(tree->left);
  collect(tree->right);
  switch (tree->kind) {
    case NodeKind::character: add_code(static_cast<uint32_t>(tree->code)); break;
    case NodeKind::char_set: add_char_set(tree->char_set); break;
    case NodeKind::category: add_category(static_cast<uint32_t>(tree->category)); break;
    default: break;
  }
}

// Gives each distinct non-empty owner set one class, numbered by first appearance in code order,
// and lists it with every owner in the chain. With A on 97-122 and B on 97-99, codes 97-99 become
// class 0 (A and B) and 100-122 class 1 (A), so A lists {0, 1} and B {0}. Afterwards m_intervals
// holds class numbers, with -1 for unowned codes.
void CharSetMap::compute_classes() {
  if (m_computed) return;
  std::vector<int32_t> class_of_set(m_owner_sets.size(), -1);
  for (auto& [start, index] : m_intervals) {
    if (index == 0) {
      index = -1;
      continue;
    }
    int32_t& klass = class_of_set[index];
    if (klass == -1) {
      klass = static_cast<int32_t>(m_class_count++);
      for (int32_t e = index; e > 0; e = m_owner_sets[e].parent)
        m_owners[m_owner_sets[e].owner].classes.push_back(static_cast<uint32_t>(klass));
    }
    index = klass;
  }
  m_computed = true;
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<SOwnerSetEntry>().swap(m_owner_sets);
  std::vector<int32_t>().swap(m_memo);
}

// An unknown key and an owner without codes in the universe both give an empty list, as does any
// key before compute_classes has run.
const std::vector<uint32_t>& CharSetMap::classes_of(int64_t key) const {
  static const std::vector<uint32_t> none;
  const SOwner* o = owner(key);
  return o ? o->classes : none;
}

uint32_t CharSetMap::class_of_code(uint32_t c) const {
  const auto& classes = classes_of(code_key(c));
  if (classes.empty()) throw QelError(QEL_ERR_INCONSISTENT, u"a character without a class (outside the universe)");
  // A single code is never split further, so its owner has exactly one class.
  return classes.front();
}

NodeRef CharSetMap::balanced_classes(const Node& set) const {
  const auto balanced = [this](const std::vector<uint32_t>& classes) {
    // A set that holds no code of the universe matches no character (the
    // empty node would match the empty text): a class that no code has.
    if (classes.empty()) return make_character(static_cast<int32_t>(m_class_count));
    FixedStorageS<int32_t> codes;
    if (!codes.allocate_zeroed(static_cast<uint32_t>(classes.size()))) throw std::bad_alloc();
    for (uint32_t i = 0; i < classes.size(); ++i) *codes.item(i) = static_cast<int32_t>(classes[i]);
    return make_balanced_codes(codes, 4, 0, -1, NodeKind::character);
  };
  if (set.kind == NodeKind::category) return balanced(classes_of(category_key(static_cast<uint32_t>(set.category))));
  // Uses find and not identity(), which would number an unknown set as a side effect. A set that
  // was not registered is treated like one without classes.
  const auto at = m_identities.find(set.char_set.get());
  if (at == m_identities.end()) return balanced({});
  return balanced(classes_of(at->second));
}

NodeRef CharSetMap::mapped_leaf(const Node& leaf) const {
  switch (leaf.kind) {
    case NodeKind::empty: return make_empty();
    case NodeKind::character:
      return make_character(static_cast<int32_t>(class_of_code(static_cast<uint32_t>(leaf.code))));
    case NodeKind::char_set:
    case NodeKind::category: return balanced_classes(leaf);
    case NodeKind::accept:
    case NodeKind::accept_context:
    case NodeKind::accept_final:
      return make_accept(leaf.value, leaf.kind == NodeKind::accept_final, leaf.kind == NodeKind::accept_context);
    default: throw QelError(QEL_ERR_INCONSISTENT, u"unexpected RegExpr node type");
  }
}

// Builds a new tree whose codes are class numbers and leaves the source untouched; a missing node
// stays missing.
NodeRef CharSetMap::map_tree(const NodeRef& tree) const {
  if (!tree) return tree;
  switch (tree->kind) {
    case NodeKind::group: return make_group(map_tree(tree->left));
    case NodeKind::repeat: return make_repeat(map_tree(tree->left), tree->min, tree->max, tree->flag == 0);
    case NodeKind::star: return make_star(map_tree(tree->left), tree->flag == 0);
    case NodeKind::concat: {
      // The side held in a local is mapped first, since C++ does not fix the order in which
      // arguments are evaluated. Concatenations go right to left and alternations left to right,
      // and check_mappable repeats that order so that the same leaf is refused first.
      NodeRef mapped_right = map_tree(tree->right);
      return make_concat(map_tree(tree->left), mapped_right);
    }
    case NodeKind::alternation: {
      NodeRef mapped_left = map_tree(tree->left);
      return make_alternation(mapped_left, map_tree(tree->right));
    }
    default: return mapped_leaf(*tree);
  }
}

// Raises the refusals of map_tree without building nodes, so that map_canonical meets a bad code
// or node kind before canonical_mapped starts to expand repetitions.
void CharSetMap::check_mappable(const NodeRef& tree) const {
  // map_tree's walk and its refusals, in its order.
  if (!tree) return;
  switch (tree->kind) {
    case NodeKind::group:
    case NodeKind::repeat:
    case NodeKind::star: check_mappable(tree->left); return;
    case NodeKind::concat:
      check_mappable(tree->right);
      check_mappable(tree->left);
      return;
    case NodeKind::alternation:
      check_mappable(tree->left);
      check_mappable(tree->right);
      return;
    case NodeKind::character: class_of_code(static_cast<uint32_t>(tree->code)); return;
    case NodeKind::empty:
    case NodeKind::char_set:
    case NodeKind::category:
    case NodeKind::accept:
    case NodeKind::accept_context:
    case NodeKind::accept_final: return;
    default: throw QelError(QEL_ERR_INCONSISTENT, u"unexpected RegExpr node type");
  }
}

NodeRef CharSetMap::canonical_mapped(const NodeRef& tree, bool& mapped_empty) const {
  // canonicalize's rewrite over what map_tree would make of each node: a
  // group is its child, a repetition is expanded from the source's own
  // child, a set is already canonical once balanced. mapped_empty tells
  // that map_tree would give no node at all (a concatenation or
  // alternation without children, at any depth).
  mapped_empty = !tree;
  if (!tree) return tree;
  // Receives the flags from below a group, repetition or star. They are not passed up, and
  // mapped_empty stays false for those kinds.
  bool ignored = false;
  const auto again = [this, &ignored](const NodeRef& n) { return canonical_mapped(n, ignored); };
  switch (tree->kind) {
    case NodeKind::group: return again(tree->left);
    case NodeKind::repeat: return expand_repeat(again, tree->left, tree->min, tree->max, tree->flag == 0);
    case NodeKind::star: return make_star(again(tree->left), tree->flag == 0);
    case NodeKind::concat:
    case NodeKind::alternation: {
      // canonicalize's order: right, then left. A side that maps to no
      // node holds no repetition, so it raises nothing.
      bool right_empty = false, left_empty = false;
      NodeRef right = canonical_mapped(tree->right, right_empty);
      NodeRef left = canonical_mapped(tree->left, left_empty);
      // map_tree's make_concat and make_alternation give a lone child back.
      if (left_empty) {
        // With no left side the right one stands alone, so the whole node is missing only if the
        // right is missing too.
        mapped_empty = right_empty;
        return right;
      }
      if (right_empty) return left;
      // canonicalize keeps both links, even one that its rewrite emptied.
      NodeRef n(new Node());
      // Filled by hand because a link may be null here although its flag is false, for instance
      // from a group around nothing, and make_concat or make_alternation would drop such a link.
      n->kind = tree->kind;
      n->left = left;
      n->right = right;
      return n;
    }
    default: return mapped_leaf(*tree);
  }
}

NodeRef CharSetMap::map_canonical(const NodeRef& tree) const {
  check_mappable(tree);
  bool mapped_empty = false;
  return canonical_mapped(tree, mapped_empty);
}

// ---------------------------------------------------------------------------
// Class tables

namespace AFD {

using Table = TableGenerator::SCharSetsTable;

// Stores a page of 256 entries once and returns its offset in entries, not a page number: distinct
// pages land at 0, 256, 512 and so on. The hash only narrows the search; the full comparison
// decides, as different pages may share a hash.
uint32_t Table::Builder::add_page(const SPage& page) {
  uint64_t h = 1469598103934665603ull;
  for (const uint16_t e : page) h = (h ^ e) * 1099511628211ull;
  for (auto [at, end] = m_pages.equal_range(h); at != end; ++at)
    if (std::equal(page.begin(), page.end(), entries.begin() + at->second)) return at->second;
  const uint32_t position = static_cast<uint32_t>(entries.size());
  entries.insert(entries.end(), page.begin(), page.end());
  m_pages.emplace(h, position);
  return position;
}

// Turns the intervals into a two-level table of 256-code pages: page_index, counted from the page
// of the lowest owned code, gives the offset of a page in entries, and the low 8 bits of the code
// select the entry. The map's classes must have been computed, because the interval values are
// read as class numbers.
void TableGenerator::build_class_table(const Node::CharSetMap& map, const uint32_t* class_mapping,
                                       uint32_t mapping_count, const uint8_t* representative,
                                       uint32_t representative_count, SCharSetsTable& table,
                                       IGenerationObserver* observer) {
  // The default class goes to codes without an owner. It is the number one past the last class,
  // or, when representative is given, the number of classes flagged in it.
  uint64_t default_class = map.class_count();
  if (representative) {
    default_class = 0;
    for (uint32_t i = 0; i < representative_count; ++i) default_class += representative[i] ? 1 : 0;
  }
  if (default_class > 0xFFFF) throw QelError(QEL_ERR_INCONSISTENT, u"more classes than a class table holds");
  const uint16_t d = static_cast<uint16_t>(default_class);
  const auto final_class = [&](int32_t k) -> uint16_t {
    if (k < 0) return d;
    uint64_t f = static_cast<uint32_t>(k);
    // Classes may be merged here: a mapping of {0, 1, 0} sends class 2 to 0. A class beyond the
    // mapping falls to the default.
    if (class_mapping) f = static_cast<uint32_t>(k) < mapping_count ? class_mapping[k] : d;
    if (f > 0xFFFF) throw QelError(QEL_ERR_INCONSISTENT, u"more classes than a class table holds");
    return static_cast<uint16_t>(f);
  };

  // The intervals as [start, end) with their map class.
  struct Run {
    uint64_t start, end;
    int32_t klass;
  };
  std::vector<Run> runs;
  const auto& intervals = map.intervals();
  for (auto it = intervals.begin(); it != intervals.end(); ++it) {
    const auto next = std::next(it);
    runs.push_back({it->first, next == intervals.end() ? map.covered_end() : next->first, it->second});
  }
  SCharSetsTable result;
  result.default_class = d;
  // Unowned runs at both ends are trimmed, so the pages span only the lowest to the highest owned
  // code. Unowned runs in between stay and yield the default class.
  size_t first = 0, last = runs.size();
  while (first < runs.size() && runs[first].klass < 0) ++first;
  while (last > first && runs[last - 1].klass < 0) --last;
  if (first < last) {
    const uint64_t lo = runs[first].start, hi = runs[last - 1].end - 1;
    result.lowest = static_cast<uint32_t>(lo);
    result.highest = static_cast<uint32_t>(hi);
    // Rounded out to whole pages: codes 0x451 to 0x52F give base 0x400 and limit 0x600, two pages.
    result.base = static_cast<uint32_t>(lo & ~uint64_t(255));
    result.paged_limit = static_cast<uint32_t>((hi / 256 + 1) * 256);
    SCharSetsTable::Builder builder;
    std::unordered_map<uint32_t, uint32_t> uniform;  // final class -> page position
    SCharSetsTable::Builder::SPage page(256);
    // 0x10000 lies outside the 16-bit classes, so the first uniform page cannot match it by
    // accident.
    uint32_t last_uniform_class = 0x10000, last_uniform_position = 0;
    builder.page_index.reserve(hi / 256 - lo / 256 + 1);
    size_t r = first;
    for (uint64_t p = lo / 256; p <= hi / 256; ++p) {
      const uint64_t page_start = p * 256, page_end = page_start + 256;
      while (runs[r].end <= page_start) ++r;
      // Pages and runs both ascend, so r only moves forward and now names the run holding
      // page_start. On the first page that run may begin later, which sends the page to the mixed
      // case below.
      if (runs[r].start <= page_start && runs[r].end >= page_end) {
        // A page inside one interval: one class throughout. Long runs of
        // such pages (the wide universes) take the position of the last.
        const uint16_t k = final_class(runs[r].klass);
        if (k != last_uniform_class) {
          auto at = uniform.find(k);
          if (at == uniform.end()) {
            std::fill(page.begin(), page.end(), k);
            at = uniform.emplace(k, builder.add_page(page)).first;
          }
          last_uniform_class = k;
          last_uniform_position = at->second;
        }
        builder.page_index.push_back(last_uniform_position);
        continue;
      }
      // Codes not covered by an owned run keep the default. A run [97, 123) then overwrites
      // entries 97 to 122 of page 0.
      std::fill(page.begin(), page.end(), d);
      for (size_t q = r; q < runs.size() && runs[q].start < page_end; ++q) {
        if (runs[q].klass < 0) continue;
        const uint16_t k = final_class(runs[q].klass);
        const uint64_t from = std::max(runs[q].start, page_start), to = std::min(runs[q].end, page_end);
        std::fill(page.begin() + (from - page_start), page.begin() + (to - page_start), k);
      }
      builder.page_index.push_back(builder.add_page(page));
    }
    bool flat = true;
    // When no page was shared, page i sits at i * 256 and entries can be indexed directly by code
    // minus base, so the index is dropped. Offsets such as 0, 256, 0 keep it.
    for (size_t i = 0; i < builder.page_index.size() && flat; ++i) flat = builder.page_index[i] == i * 256;
    if (flat) builder.page_index.clear();
    result.entries = std::move(builder.entries);
    result.page_index = std::move(builder.page_index);
    result.ranges = std::move(builder.ranges);
  }
  // Assigned only once complete, so an exception thrown earlier leaves the caller's table as it
  // was.
  table = std::move(result);

  if (!observer || !observer->is_enabled(0)) return;
  std::vector<QelNumericSet<uint32_t>> members;
  try {
    members.resize(d);
  } catch (const std::bad_alloc&) {
    throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorage");
  }
  for (const Run& run : runs) {
    if (run.klass < 0) continue;
    const uint16_t k = final_class(run.klass);
    // Codes that fall to the default class are not reported, as members has no slot for d.
    if (k < d) members[k].add_interval(static_cast<uint32_t>(run.start), static_cast<uint32_t>(run.end - 1));
  }
  for (uint32_t c = 0; c < d; ++c) {
    uint64_t count = 0;
    auto [s, e] = members[c].begin();
    for (; !s.is_end(); s.next(), e.next()) count += uint64_t(*e) - *s + 1;
    observer->on_class(static_cast<int32_t>(c), count);
    // Members follow their class's count, one call per code. The 64-bit counter lets the loop end
    // when an interval reaches 0xFFFFFFFF.
    auto [s2, e2] = members[c].begin();
    for (; !s2.is_end(); s2.next(), e2.next())
      for (uint64_t code = *s2; code <= *e2; ++code)
        observer->on_class_member(static_cast<int32_t>(c), static_cast<uint32_t>(code));
  }
}

// Compares the stored layout: tables that class every code alike but arrange their pages
// differently are unequal.
bool TableGenerator::equals(const SCharSetsTable& table, const SCharSetsTable& other) {
  return table.entries == other.entries && table.default_class == other.default_class && table.lowest == other.lowest &&
         table.highest == other.highest && table.base == other.base && table.paged_limit == other.paged_limit &&
         table.page_index == other.page_index && table.ranges == other.ranges;
}

}  // namespace AFD

}  // namespace Qel::Compiler::RegExpr
