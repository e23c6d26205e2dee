/*
 * Exercises the hash dictionaries by comparing bucket counts, iteration order, copies and cells
 * with figures worked out by hand or with a std::unordered_map. A key's hash modulo the bucket
 * count picks its bucket, a new cell goes to the head of that bucket's chain, and iteration walks
 * the buckets upwards. Many expected lists below follow from these three rules, so changing the
 * hash, the minimum of 10 buckets or the insertion end breaks them together.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_storage.h"

namespace {

template <class D>
std::vector<int> keys_in_order(const D& d) {
  std::vector<int> out;
  for (auto it = d.begin(); !it.is_end(); it.next()) out.push_back(it.key());
  return out;
}

// The three constructor arguments are the default value, the expected number of cells and a chain
// length. The rows fit expected / (2 * chain - 1) with a floor of 10: 1000 with chain 2 gives 1000
// / 3 = 333, and 100000 with chain 3 gives 100000 / 5 = 20000. A zero in either place also ends at
// 10.
TEST(CQELDictionary, BucketCounts) {
  struct Case {
    uint32_t expected, chain, buckets;
  } cases[] = {{0, 1, 10}, {1000, 2, 333}, {1000, 1, 1000}, {29, 1, 29}, {9, 1, 10}, {1000, 0, 10}, {100000, 3, 20000}};
  for (const auto& c : cases) {
    CQELDictionary<int, int> d(0, c.expected, c.chain);
    EXPECT_EQ(d.bucket_count(), c.buckets) << c.expected << "/" << c.chain;
  }
  // Without arguments the table has 11 buckets, a size the failed-insert test relies on. A single
  // argument is the bucket count itself, raised to 10 when smaller.
  EXPECT_EQ((CQELDictionary<int, int>().bucket_count()), 11u);
  EXPECT_EQ((CQELDictionary<int, int>(7142).bucket_count()), 7142u);
  EXPECT_EQ((CQELDictionary<int, int>(3).bucket_count()), 10u);
}

TEST(CQELDictionary, IterationFollowsBucketsNewestFirst) {
  CQELDictionary<int, int> ten(0, 0, 1);  // 10 buckets
  for (int k : {3, 13, 5, 23, -1}) *ten.find_or_insert(k) = k * 10;
  // Bucket 3 holds 23, 13, 3 (newest first); -1 is 4294967295, bucket 5.
  EXPECT_EQ(keys_in_order(ten), (std::vector<int>{23, 13, 3, -1, 5}));

  CQELDictionary<int, int> wider(0, 40, 1);  // 40 buckets: another order
  for (int k : {3, 13, 5, 23, -1}) *wider.find_or_insert(k) = k;
  EXPECT_EQ(keys_in_order(wider), (std::vector<int>{3, 5, 13, -1, 23}));  // -1 in bucket 15

  // Removing the head of a chain keeps the rest reachable.
  EXPECT_TRUE(ten.remove(23));
  EXPECT_FALSE(ten.remove(23));
  ASSERT_NE(ten.find(13), nullptr);
  EXPECT_EQ(ten.find(13)->value, 130);
  EXPECT_EQ(ten.find(3)->value, 30);
  EXPECT_TRUE(ten.remove(3));  // the tail of the chain
  EXPECT_EQ(keys_in_order(ten), (std::vector<int>{13, -1, 5}));
  EXPECT_EQ(ten.count(), 3u);
}

TEST(CQELDictionary, FindOrInsertUsesTheDefault) {
  CQELDictionary<uint32_t, std::string> d(0u, std::string("none"));
  bool existed = true;
  std::string* v = d.find_or_insert(7, &existed);
  EXPECT_FALSE(existed);
  EXPECT_EQ(*v, "none");
  EXPECT_EQ(d.count(), 1u);
  *v = "seven";
  EXPECT_EQ(d.find_or_insert(7, &existed), v);
  EXPECT_TRUE(existed);
  EXPECT_EQ(d.count(), 1u);
  EXPECT_EQ(d.find_or_insert(7, d.hash_of(7)), v);
  EXPECT_FALSE(d.insert_if_absent(7, "other"));
  EXPECT_TRUE(d.insert_if_absent(8, "eight"));
  EXPECT_EQ(*d.find_value(8), "eight");
  EXPECT_EQ(d.find_value(9), nullptr);
  d.remove_all();
  EXPECT_EQ(d.count(), 0u);
  EXPECT_TRUE(d.begin().is_end());
  EXPECT_EQ(d.bucket_count(), 10u);
}

TEST(CQELDictionary, StringKeysDependOnTheEncoding) {
  CQELDictionary<QelDescStr, int> d(0, 100, 1);
  // The three strings hold the same text, and only the encoding identifier differs. The last one
  // is a separate object equal to the first, so looking it up shows that keys are compared by
  // content.
  const QelDescStr utf8("abc", -1, 65001), latin1("abc", -1, 28591), utf8_again("abc", -1, 65001);
  EXPECT_EQ(QelDescStr::hash(utf8), 0x175CAu);
  EXPECT_EQ(d.bucket_of(d.hash_of(utf8)), 0x175CAu % 100);
  *d.find_or_insert(utf8) = 1;
  *d.find_or_insert(latin1) = 2;
  EXPECT_EQ(d.count(), 2u);
  EXPECT_EQ(d.find(utf8_again)->value, 1);
  EXPECT_EQ(d.find(latin1)->value, 2);
  EXPECT_EQ(d.find(QelDescStr("abd", -1, 65001)), nullptr);

  CQELDictionary<QelDescStrE<65001>, int> e;
  *e.find_or_insert(QelDescStrE<65001>(utf8)) = 5;
  EXPECT_EQ(e.find(QelDescStrE<65001>(utf8_again))->value, 5);
}

// Applies 20000 random edits to the dictionary and to a std::unordered_map, then compares the two.
// The fixed seed makes a failure repeatable, and the keys run from -1000 to 1999.
TEST(CQELDictionary, RandomEditsMatchAModel) {
  CQELDictionary<int64_t, int> d(-1, 500, 2);  // 166 buckets
  std::unordered_map<int64_t, int> model;
  std::mt19937_64 rng(42);
  for (int step = 0; step < 20000; ++step) {
    const int64_t key = int64_t(rng() % 3000) - 1000;
    if (rng() % 3) {
      int* v = d.find_or_insert(key);
      // The model is asked before it learns the key. Steps are never negative, so a -1 here can
      // only be the default value of a new cell.
      if (!model.count(key)) {
        EXPECT_EQ(*v, -1);
      }
      *v = step;
      model[key] = step;
    } else {
      EXPECT_EQ(d.remove(key), model.erase(key) == 1);
    }
  }
  ASSERT_EQ(d.count(), model.size());
  uint32_t seen = 0, last_bucket = 0;
  for (auto it = d.begin(); it != d.end(); ++it) {
    EXPECT_EQ(model.at(it->key), it->value);
    EXPECT_GE(it.bucket(), last_bucket);
    // The key is taken as 64 unsigned bits before the modulo: -1 becomes 2^64 - 1 and falls in
    // bucket 35, whereas its low 32 bits alone would give 159.
    EXPECT_EQ(it.bucket(), uint64_t(it->key) % 166);
    last_bucket = it.bucket();
    ++seen;
  }
  EXPECT_EQ(seen, model.size());
  // Erasing while iterating visits every remaining cell once.
  for (auto it = d.begin(); !it.is_end();) it = (it->key % 2) ? d.erase(it) : std::next(it);
  for (auto it = d.begin(); !it.is_end(); it.next()) EXPECT_EQ(it->key % 2, 0);
  for (const auto& [k, v] : model) {
    if (k % 2 == 0) {
      EXPECT_EQ(d.find(k)->value, v);
    }
  }
}

// Keys 1, 11 and 21 share bucket 1, and 2 and 12 share bucket 2, so the order is 21, 11, 1, 12, 2.
// A copy made by inserting the cells again in that order would reverse each chain.
TEST(CQELCPDictionary, CopyKeepsOrderAndDefault) {
  CQELCPDictionary<int, std::string> a(std::string("dflt"), 0, 1);
  for (int k : {1, 11, 21, 2, 12}) *a.find_or_insert(k) = std::to_string(k);
  CQELCPDictionary<int, std::string> b(a);
  EXPECT_EQ(keys_in_order(b), keys_in_order(a));
  EXPECT_EQ(b.bucket_count(), a.bucket_count());
  EXPECT_EQ(*b.find_or_insert(99), "dflt");
  *b.find_or_insert(1) = "changed";
  EXPECT_EQ(a.find(1)->value, "1");
  // Starts with 50 buckets to show that assignment also takes over the source's bucket count of
  // 10.
  CQELCPDictionary<int, std::string> c(50);
  c = b;
  EXPECT_EQ(c.bucket_count(), 10u);
  EXPECT_EQ(c.find(1)->value, "changed");
  EXPECT_EQ(c.count(), 6u);
}

// Key whose copies can be made to run out of memory.
struct FragileKey {
  static inline bool fail = false;
  int v;
  explicit FragileKey(int x) : v(x) {}
  // Declaring this constructor suppresses the implicit move constructor, so a temporary key handed
  // on as an rvalue is copied too and can throw.
  FragileKey(const FragileKey& o) : v(o.v) {
    if (fail) throw std::bad_alloc();
  }
  bool operator==(const FragileKey& o) const { return v == o.v; }
  struct Hash {
    uint32_t operator()(const FragileKey& k) const { return uint32_t(k.v); }
  };
};

TEST(CQELDictionary, FailedInsertChangesNothing) {
  // The 11 default buckets put 12 in bucket 1 (12 % 11), so the failing insert aims at a chain
  // that already has a cell.
  CQELDictionary<FragileKey, int> d;
  *d.find_or_insert(FragileKey(1)) = 1;
  FragileKey::fail = true;
  EXPECT_THROW(d.find_or_insert(FragileKey(12)), std::bad_alloc);  // same bucket as 1
  FragileKey::fail = false;
  EXPECT_EQ(d.count(), 1u);
  EXPECT_EQ(d.find(FragileKey(12)), nullptr);
  EXPECT_EQ(d.find(FragileKey(1))->value, 1);
  EXPECT_EQ(d.begin()->key.v, 1);
}

// drain visits every cell once, in the iteration's order, and leaves the
// table empty and usable; a visit that throws still leaves it empty (the
// values it did not see are the caller's to lose, the cells are not lost).
TEST(CQELDictionary, DrainVisitsEveryCellOnceThenEmpties) {
  CQELDictionary<int, std::string> d(std::string(), 0, 1);  // 10 buckets
  for (int k : {3, 13, 5, 23, 7, 17}) *d.find_or_insert(k) = std::to_string(k);
  const std::vector<int> order = keys_in_order(d);
  std::vector<int> seen;
  d.drain([&](const int& key, std::string& value) {
    EXPECT_EQ(value, std::to_string(key));
    seen.push_back(key);
  });
  EXPECT_EQ(seen, order);
  EXPECT_TRUE(d.is_empty());
  EXPECT_TRUE(d.begin().is_end());
  *d.find_or_insert(13) = "again";
  EXPECT_EQ(d.find(13)->value, "again");
  EXPECT_EQ(d.find(3), nullptr);

  CQELDictionary<int, int> throwing(0, 0, 1);
  for (int k = 0; k < 40; ++k) *throwing.find_or_insert(k) = k;
  int visits = 0;
  EXPECT_THROW(throwing.drain([&](const int&, int&) {
    // With four keys in each of 10 buckets, the first 12 visits cover buckets 0 to 2, then come
    // 33, 23 and 13. The throw therefore falls inside a chain, with key 3 and six whole buckets
    // still unvisited.
    if (++visits == 15) throw std::bad_alloc();
  }),
               std::bad_alloc);
  EXPECT_EQ(visits, 15);
  EXPECT_EQ(throwing.count(), 0u);
  EXPECT_TRUE(throwing.begin().is_end());
  int never = 0;
  CQELDictionary<int, int>().drain([&](const int&, int&) { ++never; });
  EXPECT_EQ(never, 0);
}

TEST(CQELDictionary, CellsFromAPool) {
  using Alloc = Qel::CombStorageAllocator<CQELDictionaryCell<int, int>>;
  CQELDictionary<int, int, CQELDictionaryHash<int>, CQELDictionaryEqual<int>, Alloc> d(0, 100, 1);
  for (int i = 0; i < 300; ++i) *d.find_or_insert(i) = i;
  for (int i = 0; i < 300; i += 2) d.remove(i);
  for (int i = 1000; i < 1150; ++i) *d.find_or_insert(i) = i;  // reuses the freed cells
  EXPECT_EQ(d.count(), 300u);
  for (int i = 1; i < 300; i += 2) EXPECT_EQ(d.find(i)->value, i);

  int a = 0, b = 0;
  CQELDictionary<const int*, char> by_address;
  *by_address.find_or_insert(&a) = 'a';
  *by_address.find_or_insert(&b) = 'b';
  EXPECT_EQ(by_address.find(&a)->value, 'a');
  EXPECT_EQ(by_address.hash_of(&b), reinterpret_cast<uintptr_t>(&b));
}

}  // namespace
