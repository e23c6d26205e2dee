// Character-set maps and class tables: classes against a brute force over
// random owners, the tables' lookup against the map, and the small cases
// whose classes and pages are known by hand.
#include <gtest/gtest.h>
#include <wx/string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compiler/qel_afd.h"
#include "foundation/core/qel_error.h"

namespace {

using namespace Qel::Compiler::RegExpr;
using Map = Node::CharSetMap;
using Gen = AFD::TableGenerator;
using Table = Gen::SCharSetsTable;

// The class the map gives a code (-1: none), read from its intervals.
int32_t map_class(const Map& map, uint32_t c) {
  const auto& iv = map.intervals();
  auto at = iv.upper_bound(c);
  if (at == iv.begin() || c >= map.covered_end()) return -1;
  return std::prev(at)->second;
}

struct Owner {
  enum Kind { code, set, category, spec } kind;
  uint32_t c = 0;
  CharSet::Ref charset;
  SCharSetSpec specs;
  QelNumericSet<uint32_t> members;  // cut to the universe
};

QelNumericSet<uint32_t> cut(QelNumericSet<uint32_t> s, uint64_t end) {
  if (end <= 0xFFFFFFFFu) s.remove_interval(static_cast<uint32_t>(end), 0xFFFFFFFFu);
  return s;
}

// Random owners of every kind over [0, span) (categories anywhere).
std::vector<Owner> random_owners(std::mt19937& rng, uint32_t span, uint64_t end) {
  std::vector<Owner> owners;
  const int n = 1 + static_cast<int>(rng() % 8);
  auto random_set = [&] {
    QelNumericSet<uint32_t> s;
    const int k = static_cast<int>(rng() % 4);
    for (int i = 0; i < k; ++i) {
      const uint32_t lo = rng() % span;
      s.add_interval(lo, std::min<uint64_t>(span - 1, lo + rng() % 40));
    }
    return s;
  };
  for (int i = 0; i < n; ++i) {
    Owner o;
    o.kind = static_cast<Owner::Kind>(rng() % 4);
    switch (o.kind) {
      case Owner::code:
        o.c = rng() % (span + 2);
        o.members.add_interval(o.c, o.c);
        break;
      case Owner::set:
        o.charset = new CharSet(random_set());
        o.members = o.charset->set;
        break;
      case Owner::category:
        o.c = rng() % kCategoryCount;
        o.members = CharSet::category_set(o.c);
        break;
      case Owner::spec:
        o.specs.set = new CharSet(random_set());
        o.members = o.specs.set->set;
        for (uint32_t k = 0; k < kCategoryCount; ++k)
          if (rng() % 12 == 0) {
            o.specs.categories[k] = true;
            o.members.add_set(CharSet::category_set(k));
          }
        break;
    }
    o.members = cut(o.members, end);
    owners.push_back(std::move(o));
  }
  return owners;
}

void add_owner(Map& map, Owner& o) {
  switch (o.kind) {
    case Owner::code: map.add_code(o.c); break;
    case Owner::set: map.add_char_set(o.charset); break;
    case Owner::category: map.add_category(o.c); break;
    case Owner::spec: map.add_spec(o.specs); break;
  }
}

const Map::SOwner* owner_of(Map& map, Owner& o) {
  switch (o.kind) {
    case Owner::code: return map.owner(Map::code_key(o.c));
    case Owner::set: return map.owner(map.set_key(o.charset.get()));
    case Owner::category: return map.owner(Map::category_key(o.c));
    case Owner::spec: return map.owner(map.spec_key(&o.specs));
  }
  return nullptr;
}

// Checks the map and its table on the given codes: equal owner
// combinations exactly share a class, each owner is the union of its
// classes, classes are numbered by lowest code, the table agrees.
void check_codes(Map& map, std::vector<Owner>& owners, const std::vector<uint32_t>& codes, bool all_codes) {
  Table table;
  Gen::build_class_table(map, nullptr, 0, nullptr, 0, table, nullptr);
  std::map<std::vector<bool>, int32_t> class_of_signature;
  std::map<int32_t, std::vector<bool>> signature_of_class;
  int32_t next_new = 0;
  for (const uint32_t c : codes) {
    std::vector<bool> signature;
    bool any = false;
    for (const Owner& o : owners) {
      signature.push_back(o.members.contains(c));
      any = any || signature.back();
    }
    const int32_t k = map_class(map, c);
    ASSERT_EQ(Gen::class_of(table, c), k < 0 ? map.class_count() : static_cast<uint32_t>(k)) << "code " << c;
    if (!any) {
      ASSERT_EQ(k, -1) << "code " << c;
      continue;
    }
    ASSERT_GE(k, 0) << "code " << c;
    auto [at, added] = class_of_signature.emplace(signature, k);
    ASSERT_EQ(at->second, k) << "code " << c << ": equal owners, another class";
    auto [back, fresh] = signature_of_class.emplace(k, signature);
    ASSERT_EQ(back->second, signature) << "code " << c << ": one class, other owners";
    if (all_codes && fresh) {
      ASSERT_EQ(k, next_new) << "classes out of the order of their lowest code";
      ++next_new;
    }
    for (size_t i = 0; i < owners.size(); ++i) {
      const auto* owner = owner_of(map, owners[i]);
      ASSERT_NE(owner, nullptr);
      const bool listed = std::binary_search(owner->classes.begin(), owner->classes.end(), static_cast<uint32_t>(k));
      ASSERT_EQ(listed, signature[i]) << "owner " << i << " code " << c;
    }
  }
  // Classes are numbered by their lowest code along the intervals too.
  int32_t highest = -1;
  for (const auto& [start, k] : map.intervals())
    if (k > highest) {
      ASSERT_EQ(k, highest + 1);
      highest = k;
    }
  ASSERT_EQ(static_cast<uint32_t>(highest + 1), map.class_count());
}

TEST(CharSetMap, ClassesAgreeWithBruteForceInSmallUniverses) {
  std::mt19937 rng(114);
  for (const uint32_t universe : {3u, 4u}) {
    for (int round = 0; round < 150; ++round) {
      const uint32_t span = universe_highest(universe) + 1;
      auto owners = random_owners(rng, span, span);
      Map map(universe);
      for (auto& o : owners) add_owner(map, o);
      // Registering an owner again changes nothing.
      const size_t sets = map.owner_set_count();
      for (auto& o : owners) add_owner(map, o);
      ASSERT_EQ(map.owner_set_count(), sets);
      // At most one entry per covered interval and owner.
      map.compute_classes();
      std::vector<uint32_t> codes(span);
      for (uint32_t c = 0; c < span; ++c) codes[c] = c;
      ASSERT_NO_FATAL_FAILURE(check_codes(map, owners, codes, true)) << "universe " << universe << " round " << round;
    }
  }
}

TEST(CharSetMap, ClassesAgreeWithBruteForceOverUnicodeBoundsAndSamples) {
  std::mt19937 rng(2);
  for (int round = 0; round < 40; ++round) {
    auto owners = random_owners(rng, 0x110000, 0x110000);
    Map map(2);
    for (auto& o : owners) add_owner(map, o);
    map.compute_classes();
    std::set<uint32_t> codes;
    for (const Owner& o : owners) {
      auto [s, e] = o.members.begin();
      for (int n = 0; !s.is_end() && n < 2000; s.next(), e.next(), ++n)
        for (const int64_t c : {int64_t(*s) - 1, int64_t(*s), int64_t(*e), int64_t(*e) + 1})
          if (c >= 0 && c <= 0x10FFFF) codes.insert(static_cast<uint32_t>(c));
    }
    for (int n = 0; n < 3000; ++n) codes.insert(rng() % 0x110000);
    ASSERT_NO_FATAL_FAILURE(check_codes(map, owners, {codes.begin(), codes.end()}, false)) << "round " << round;
  }
}

TEST(CharSetMap, SmallCasesKnownByHand) {
  {  // No owner: no class, no page, everything the default class 0.
    Map map(2);
    map.compute_classes();
    Table t;
    Gen::build_class_table(map, nullptr, 0, nullptr, 0, t, nullptr);
    EXPECT_EQ(map.class_count(), 0u);
    EXPECT_TRUE(t.entries.empty());
    for (const uint32_t c : {0u, 65u, 0x10FFFFu, 0xFFFFFFFFu}) EXPECT_EQ(Gen::class_of(t, c), 0u);
  }
  {  // Vowels and letters: two classes, every other code none.
    Map map(2);
    CharSet::Ref letters = new CharSet(QelNumericSet<uint32_t>('a', 'z'));
    CharSet::Ref vowels = new CharSet;
    for (const char v : {'a', 'e', 'i', 'o', 'u'}) vowels->set.add_interval(v, v);
    map.add_char_set(letters);
    map.add_char_set(vowels);
    map.add_char_set(vowels);
    map.compute_classes();
    ASSERT_EQ(map.class_count(), 2u);
    EXPECT_EQ(map.owner(map.set_key(vowels.get()))->classes, std::vector<uint32_t>{0});
    EXPECT_EQ(map.owner(map.set_key(letters.get()))->classes, (std::vector<uint32_t>{0, 1}));
    for (uint32_t c = 'a'; c <= 'z'; ++c)
      EXPECT_EQ(map_class(map, c), std::string("aeiou").find(static_cast<char>(c)) != std::string::npos ? 0 : 1);
    EXPECT_EQ(map_class(map, '`'), -1);
    Table t;
    Gen::build_class_table(map, nullptr, 0, nullptr, 0, t, nullptr);
    EXPECT_TRUE(t.page_index.empty()) << "one page: flat";
    EXPECT_EQ(t.entries.size(), 256u);
    EXPECT_EQ(Gen::class_of(t, 'b'), 1u);
    EXPECT_EQ(Gen::class_of(t, '{'), 2u);
  }
  {  // A code inside a set gets a class of its own; the set's codes on
     // both sides of it share one.
    Map map(3);
    map.add_char_set(new CharSet(QelNumericSet<uint32_t>('0', '9')));
    map.add_code('5');
    map.compute_classes();
    EXPECT_EQ(map.class_count(), 2u);
    EXPECT_EQ(map.class_of_code('5'), 1u);
    EXPECT_EQ(map_class(map, '4'), 0);
    EXPECT_EQ(map_class(map, '6'), 0);
  }
  {  // 0x41 and 0x10041: two classes, three pages (one shared all-default).
    Map map(2);
    map.add_code(0x41);
    map.add_code(0x10041);
    map.compute_classes();
    EXPECT_EQ(map.class_of_code(0x41), 0u);
    EXPECT_EQ(map.class_of_code(0x10041), 1u);
    Table t;
    Gen::build_class_table(map, nullptr, 0, nullptr, 0, t, nullptr);
    EXPECT_EQ(t.default_class, 2);
    EXPECT_EQ(t.entries.size(), 3u * 256);
    EXPECT_EQ(t.page_index.size(), 0x101u);
    EXPECT_EQ(Gen::class_of(t, 0x41), 0u);
    EXPECT_EQ(Gen::class_of(t, 0x10041), 1u);
    for (const uint32_t c : {0x40u, 0x42u, 0x8000u, 0x10040u, 0x10042u, 0x10FFFFu}) EXPECT_EQ(Gen::class_of(t, c), 2u);
  }
}

TEST(CharSetMap, MappedTreesAndUniverseEdges) {
  {  // map_tree: characters to classes, a set to the alternation of its
     // classes, captures refused.
    Map map(2);
    CharSet::Ref digits = new CharSet(QelNumericSet<uint32_t>('0', '9'));
    NodeRef tree = make_concat(make_char_set(digits), make_character('5'));
    map.collect(tree);
    map.compute_classes();
    NodeRef mapped = map.map_tree(tree);
    ASSERT_EQ(mapped->kind, NodeKind::concat);
    EXPECT_EQ(mapped->right->kind, NodeKind::character);
    EXPECT_EQ(mapped->right->code, 1);
    EXPECT_EQ(mapped->left->kind, NodeKind::alternation);
    EXPECT_EQ(to_regex_text(canonicalize(mapped), 2).to_wx_string(), "(?:(?:\\x00|\\x01)\\x01)");
    try {
      (void)map.map_tree(make_capture(make_character('5'), 0));
      FAIL();
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    }
  }
  {  // Universe 1: categories reach to the intervals' end; a code past them
     // is cut off and has no class.
    Map map(1);
    map.add_category(0);
    map.add_code(0xFFFFFFF0u);
    map.add_code(0x7FFFFFF0u);
    map.compute_classes();
    EXPECT_FALSE(map.owner(Map::category_key(0))->classes.empty());
    EXPECT_EQ(map.class_of_code(0x7FFFFFF0u) + 1, map.class_count());
    EXPECT_THROW((void)map.class_of_code(0xFFFFFFF0u), QelError);
  }
  {  // A spec's categories and set, overlapping, under one key.
    Map map(4);
    SCharSetSpec spec;
    spec.set = new CharSet(QelNumericSet<uint32_t>('A', 'C'));
    spec.categories[0] = true;  // Lu holds A-C too
    map.add_spec(spec);
    map.compute_classes();
    EXPECT_EQ(map.class_count(), 1u);
    EXPECT_EQ(map_class(map, 'B'), 0);
    EXPECT_EQ(map_class(map, 'Z'), 0);
    EXPECT_EQ(map_class(map, 'a'), -1);
  }
}

struct Recorder : IGenerationObserver {
  bool is_enabled(int32_t topic) override { return topic == 0; }
  void on_transition_built(int32_t, int32_t, bool, int32_t) override {}
  void on_transition(int32_t, int32_t, bool, int32_t) override {}
  void on_state(int32_t, int32_t, int32_t) override {}
  void on_accept_conflict(int32_t, int32_t, int32_t, int32_t) override {}
  void on_class(int32_t k, uint64_t n) override { counts.emplace_back(k, n); }
  void on_class_member(int32_t k, uint32_t c) override { members[k].push_back(c); }
  std::vector<std::pair<int32_t, uint64_t>> counts;
  std::map<int32_t, std::vector<uint32_t>> members;
};

// Every field of a tree, children included, with the null links.
std::string dump(const NodeRef& n) {
  if (!n) return "_";
  std::string out = "(" + std::to_string(n->kind) + " " + std::to_string(n->code) + " " + std::to_string(n->value) +
                    " " + std::to_string(n->flag) + " " + std::to_string(n->min) + " " + std::to_string(n->max) + " " +
                    std::to_string(n->category) + (n->char_set ? " s" : "");
  return out + " " + dump(n->left) + " " + dump(n->right) + ")";
}

// What a step raises, as (code, message); (0, "") when it raises nothing.
template <typename Step>
std::pair<int32_t, std::string> raised(Step&& step) {
  try {
    step();
  } catch (const QelError& e) {
    return {e.code(), std::string(QelSavedError(e).get_message().to_wx_string().utf8_str())};
  }
  return {0, ""};
}

TEST(CharSetMap, MapCanonicalIsCanonicalizeOfTheMappedTree) {
  // Random trees over every kind map_tree and canonicalize meet, with
  // links left empty, repetitions with and without bounds, refused kinds
  // and bounds that describe nothing: the one-pass form gives the same
  // nodes, or the same error, as the two passes.
  std::mt19937 random(158);
  CharSet::Ref letters = new CharSet(QelNumericSet<uint32_t>('a', 'z'));
  CharSet::Ref digits = new CharSet(QelNumericSet<uint32_t>('0', '9'));
  CharSet::Ref unseen = new CharSet(QelNumericSet<uint32_t>('#', '#'));
  const auto raw = [](int32_t kind, const NodeRef& left, const NodeRef& right) {
    NodeRef n(new Node());
    n->kind = kind;
    n->left = left;
    n->right = right;
    return n;
  };
  std::function<NodeRef(int, bool)> grow = [&](int depth, bool faults) -> NodeRef {
    const int pick = static_cast<int>(random() % (depth > 0 ? 16 : 7));
    switch (pick) {
      case 0: return make_character(static_cast<int32_t>("aqz5#"[random() % 5]));
      case 1: return make_char_set(random() % 2 ? letters : digits);
      case 2: return make_category(static_cast<int32_t>(random() % 3));
      case 3: return make_empty();
      case 4: return make_accept(static_cast<int32_t>(random() % 9), random() % 2, random() % 2);
      case 5: return faults && random() % 3 == 0 ? make_capture(make_character('a'), 1) : make_char_set(unseen);
      case 6: return nullptr;
      case 7: return make_group(grow(depth - 1, faults));
      case 8: return make_star(grow(depth - 1, faults), random() % 2);
      case 9: {
        const int32_t min = static_cast<int32_t>(random() % 3);
        int32_t max = static_cast<int32_t>(random() % 4) - 1;
        if (faults && random() % 4 == 0)
          max = min == 0 ? -2 : min - 1;  // nothing described
        else if (max >= 0 && max < min)
          max = min;
        return make_repeat(grow(depth - 1, faults), min, max, random() % 2);
      }
      case 10:
      case 11: return make_concat(grow(depth - 1, faults), grow(depth - 1, faults));
      case 12:
      case 13: return make_alternation(grow(depth - 1, faults), grow(depth - 1, faults));
      default:
        return raw(random() % 2 ? NodeKind::concat : NodeKind::alternation, grow(depth - 1, faults),
                   random() % 3 ? grow(depth - 1, faults) : NodeRef());
    }
  };
  int same_trees = 0, same_errors = 0;
  for (int round = 0; round < 600; ++round) {
    const bool faults = round % 3 == 2;
    const NodeRef tree = grow(5, faults);
    // In the rounds with faults the map knows the letters alone: a digit
    // or '#' character has no class there, and sets it never met match
    // nothing.
    Map map(2);
    map.collect(faults ? make_concat(make_char_set(letters), make_category(0)) : tree);
    map.compute_classes();
    NodeRef two, one;
    const auto a = raised([&] { two = canonicalize(map.map_tree(tree)); });
    const auto b = raised([&] { one = map.map_canonical(tree); });
    ASSERT_EQ(a, b) << dump(tree);
    if (a.first == 0) {
      ASSERT_EQ(dump(two), dump(one)) << dump(tree);
      ++same_trees;
    } else {
      ++same_errors;
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(same_trees, 300);
  EXPECT_GT(same_errors, 30);
}

TEST(CharSetMap, ClassMappingRepresentativesAndObserver) {
  Map map(3);
  map.add_code('a');
  map.add_code('b');
  map.add_code('c');
  map.compute_classes();
  // Classes 0 and 2 merged into final class 0, class 1 final class 1.
  const uint32_t mapping[] = {0, 1, 0};
  const uint8_t representative[] = {1, 1, 0};
  Table t;
  Recorder r;
  Gen::build_class_table(map, mapping, 3, representative, 3, t, &r);
  EXPECT_EQ(t.default_class, 2);
  EXPECT_EQ(Gen::class_of(t, 'a'), 0u);
  EXPECT_EQ(Gen::class_of(t, 'b'), 1u);
  EXPECT_EQ(Gen::class_of(t, 'c'), 0u);
  EXPECT_EQ(Gen::class_of(t, 'd'), 2u);
  EXPECT_EQ(r.counts, (std::vector<std::pair<int32_t, uint64_t>>{{0, 2}, {1, 1}}));
  EXPECT_EQ(r.members[0], (std::vector<uint32_t>{'a', 'c'}));
  Table again;
  Gen::build_class_table(map, mapping, 3, representative, 3, again, nullptr);
  EXPECT_TRUE(Gen::equals(t, again));
  again.ranges.push_back({1000, 5, 1});
  EXPECT_FALSE(Gen::equals(t, again));
}

}  // namespace
