// The interned string pool: one pointer per text across threads and
// encodings, packing into the arena, and the process pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/qel_string_pool.h"
#include "foundation/qel_test_thrown.h"

// Checks that interning gives one stable pointer for each distinct text, so that callers can
// compare pooled strings by address. A text arrives in some encoding, is matched against the pool
// in the pool's own encoding, and is stored only if it is new. The second argument of intern asks
// for packing into a shared block; it affects how a new text is stored, not which pointer a known
// one gets. The tests use small private pools, except the last, which uses the pool shared by the
// whole process.
TEST(StringPool, OnePointerPerTextAcrossEncodings) {
  QelStringPool pool(101, QelEncoding::utf16);
  const QelDescStr* wide = pool.intern(QEL_STR(u"length"), false);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(*wide, QEL_STR(u"length"));
  EXPECT_EQ(wide->get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(pool.intern(QEL_STR("length"), false), wide);        // 8-bit
  EXPECT_EQ(pool.intern(QEL_STR(u8"length"), true), wide);       // UTF-8, packing asked
  EXPECT_EQ(pool.intern(QEL_STR(U"length"), false), wide);       // UTF-32
  EXPECT_EQ(pool.intern(QEL_STR(u"Length"), false) == wide, false);
  EXPECT_EQ(pool.intern(QEL_STR(u8"größe"), false), pool.intern(QEL_STR(u"größe"), false));
  EXPECT_EQ(pool.intern(QelDescStr(), false), pool.intern(QEL_STR(u""), false));
  // The four are "length", "Length", "größe" and the empty text; the repeats in other encodings
  // added nothing.
  EXPECT_EQ(pool.count(), 4u);
  // A text that cannot be converted is refused, not pooled half-way.
  const uint8_t bad[] = {'a', 0xFF, 'b'};
  EXPECT_GE(qel_thrown_code([&] { pool.intern(QelDescStr(bad, 3, QelEncoding::utf8), false); }), 1000);
  EXPECT_EQ(pool.count(), 4u);
}

TEST(StringPool, InterningFromManyThreadsGivesOnePointer) {
  QelStringPool pool(QelStringPool::process_bucket_count, QelEncoding::utf16);
  constexpr int kThreads = 8;
  constexpr int kNames = 300;
  std::vector<std::vector<const QelDescStr*>> seen(kThreads, std::vector<const QelDescStr*>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread goes through the names in its own order and encoding.
      for (int i = 0; i < kNames; ++i) {
        // 7 and 300 have no common factor, so each thread meets every name exactly once and fills
        // its whole row. Thread 1 starts 13, 20, 27, thread 0 starts 0, 7, 14.
        const int n = (i * 7 + t * 13) % kNames;
        const std::string name = "name_" + std::to_string(n);
        const QelDescStr text = t % 2 ? QelDescStr(name.c_str(), -1, QelEncoding::utf8)
                                      : QelDescStr(name.c_str(), -1, QelEncoding::us_ascii).to_wide();
        // Each thread writes only its own row, so seen needs no lock. Threads 0, 3 and 6 do not
        // ask for packing, so both kinds of request compete for the same names.
        seen[t][n] = pool.intern(text, (t % 3) != 0);
      }
    });
  }
  // The rows may be read only after every writer has finished.
  for (std::thread& t : threads) t.join();
  for (int n = 0; n < kNames; ++n) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][n], seen[0][n]) << n;
    EXPECT_EQ(*seen[0][n], QelDescStr(("name_" + std::to_string(n)).c_str(), -1, QelEncoding::utf8).to_wide());
  }
  EXPECT_EQ(pool.count(), static_cast<uint32_t>(kNames));
}

TEST(StringPool, PackedNamesShareABlockAndLongTextsOwnTheirBuffer) {
  QelStringPool pool(101, QelEncoding::utf16);
  const QelDescStr* a = pool.intern(QEL_STR(u"first"), true);
  const QelDescStr* b = pool.intern(QEL_STR(u"second"), true);
  // Both lie in one block, each followed by a zero unit.
  ASSERT_NE(a->get_buffer(), nullptr);
  EXPECT_EQ(a->get_buffer(), b->get_buffer());
  EXPECT_EQ(a->get_buffer()->capacity >= 512u, true);
  // "first" takes 5 units of 2 bytes plus a zero unit, 12 bytes in all, and "second" starts right
  // behind it.
  EXPECT_EQ(b->get_data(), a->get_data() + 12);
  EXPECT_EQ(std::memcmp(a->get_data() + 10, "\0\0", 2), 0);
  EXPECT_EQ(std::memcmp(b->get_data() + 12, "\0\0", 2), 0);
  EXPECT_EQ(std::u16string(a->wc_str()), u"first");

  // 600 bytes do not fit a 512-byte block: a buffer of its own.
  const std::u16string long_text(300, u'z');
  const QelDescStr* big = pool.intern(QelDescStr(long_text.c_str(), 300), true);
  ASSERT_NE(big->get_buffer(), nullptr);
  EXPECT_NE(big->get_buffer(), a->get_buffer());
  // The temporary string passed in is gone by now, so a count of 1 means that the pooled text
  // alone holds this buffer.
  EXPECT_EQ(big->get_buffer()->ref_count.load(), 1);
  EXPECT_EQ(big->byte_length(), 600u);
  EXPECT_TRUE(big->has_terminator(2));
  const QelDescStr* c = pool.intern(QEL_STR(u"third"), true);
  // The long text did not retire the open block: the next short name still goes into it.
  EXPECT_EQ(c->get_buffer(), a->get_buffer());
}

TEST(StringPool, PooledTextsDoNotDependOnTheCallersBytes) {
  QelStringPool pool(101, QelEncoding::utf16);
  char16_t bytes[] = u"transient";
  const QelDescStr* pooled = pool.intern(QelDescStr::attached(bytes, 9, QelEncoding::utf16), false);
  // A pool that kept the caller's address would now read "Xransient".
  bytes[0] = u'X';
  EXPECT_EQ(*pooled, QEL_STR(u"transient"));
  // A caller's shared buffer changes by copy-on-write, never the pooled text.
  QelDescStr mine(u"changing", 8);
  const QelDescStr* shared = pool.intern(mine, false);
  ASSERT_TRUE(mine.make_upper());
  EXPECT_EQ(*shared, QEL_STR(u"changing"));
  // Asking for packing later neither moves the text nor adds a second copy.
  EXPECT_EQ(pool.intern(QEL_STR(u"changing"), true), shared);
}

TEST(StringPool, TheProcessPool) {
  // This pool outlives the test and may hold texts from elsewhere in the process, so no count is
  // checked here.
  QelStringPool& pool = QelStringPool::process_pool();
  EXPECT_EQ(&pool, &QelStringPool::process_pool());
  EXPECT_EQ(pool.get_encoding(), QelEncoding::utf16);
  const QelDescStr* p = pool.intern(QEL_STR("prototype"), true);
  EXPECT_EQ(pool.intern(QEL_STR(u"prototype"), false), p);
  EXPECT_EQ(std::u16string(p->wc_str()), u"prototype");
}
