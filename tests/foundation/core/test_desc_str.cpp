// The string descriptor: sharing, copy-on-write, attaching, terminators and
// lengths.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "foundation/desc_str_text.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_error.h"
#include "platform/ansi_code_page.h"

#if defined(__SANITIZE_ADDRESS__)
#define BIVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BIVANE_TEST_ASAN 1
#endif
#endif
#ifdef BIVANE_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

QelDescStr utf8(const char* text) { return QelDescStr(text, -1, QelEncoding::utf8); }

}  // namespace

TEST(DescStr, DefaultIsEmptyUnspecified) {
  QelDescStr s;
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.get_data(), nullptr);
  EXPECT_EQ(s.get_encoding(), 0xFFFFu);
  QelDescStrE<65001> e;
  EXPECT_EQ(e.get_encoding(), 65001u);
  EXPECT_TRUE(e.is_empty());
}

TEST(DescStr, CopySharesUntilWritten) {
  QelDescStr a = utf8("hello");
  QelDescStr b = a;
  EXPECT_EQ(a.get_data(), b.get_data());
  EXPECT_EQ(a.get_buffer()->ref_count.load(), 2);
  ASSERT_TRUE(b.append_raw(" world", 6, QelEncoding::utf8));
  EXPECT_EQ(bytes_of(a), "hello");
  EXPECT_EQ(bytes_of(b), "hello world");
  EXPECT_NE(a.get_data(), b.get_data());
  EXPECT_EQ(a.get_buffer()->ref_count.load(), 1);
  EXPECT_EQ(b.get_buffer()->ref_count.load(), 1);
  // Writing the source leaves the copy intact too.
  QelDescStr c = a;
  ASSERT_TRUE(a.append_raw("!", 1, QelEncoding::utf8));
  EXPECT_EQ(bytes_of(c), "hello");
  EXPECT_EQ(bytes_of(a), "hello!");
}

TEST(DescStr, SoleHolderWithRoomIsNotMoved) {
  QelDescStr s = utf8("ab");  // capacity 8
  ASSERT_EQ(s.get_buffer()->capacity, 8u);
  const uint8_t* before = s.get_data();
  ASSERT_TRUE(s.append_raw("cdef", 4, QelEncoding::utf8));
  EXPECT_EQ(s.get_data(), before);
  EXPECT_EQ(bytes_of(s), "abcdef");
  ASSERT_TRUE(s.append_raw("ghi", 3, QelEncoding::utf8));
  EXPECT_EQ(s.get_buffer()->capacity, 16u);  // multiple of 8
  EXPECT_EQ(bytes_of(s), "abcdefghi");
}

TEST(DescStr, SelfAssignmentAndSelfAppend) {
  QelDescStr s = utf8("abc");
  QelDescStr& ref = s;
  s = ref;
  EXPECT_EQ(bytes_of(s), "abc");
  QelDescStr t;
  t.share(s);
  s = t;  // same buffer
  EXPECT_EQ(bytes_of(s), "abc");
  ASSERT_TRUE(s.append_raw(s.get_data(), s.byte_length(), QelEncoding::utf8, 3));
  EXPECT_EQ(bytes_of(s), "abcabcabcabc");
  EXPECT_EQ(bytes_of(t), "abc");
}

TEST(DescStr, AttachDoesNotCopy) {
  static const char text[] = "literal";
  QelDescStr s(qel_lit(text));
  EXPECT_EQ(s.get_data(), reinterpret_cast<const uint8_t*>(text));
  EXPECT_TRUE(s.is_attached());
  EXPECT_EQ(s.attach_mode(), 1u);
  EXPECT_EQ(s.get_encoding(), QelEncoding::us_ascii);
  QelDescStr w = QEL_STR(u"wide");
  EXPECT_EQ(w.attach_mode(), 2u);
  EXPECT_EQ(w.byte_length(), 8u);
  EXPECT_EQ(w.length(), 4);
  EXPECT_EQ(w.get_encoding(), QelEncoding::utf16);

  char buf[4] = {'x', 'y', 'z', 'w'};
  QelDescStr b(QelByteRange{buf, 3}, QelEncoding::utf8);
  EXPECT_EQ(b.get_data(), reinterpret_cast<const uint8_t*>(buf));
  EXPECT_EQ(b.attach_mode(), 0u);
  // A copy of an attached string is attached too; writing it copies.
  QelDescStr c = b;
  EXPECT_EQ(c.get_data(), b.get_data());
  ASSERT_TRUE(c.append_raw("!", 1, QelEncoding::utf8));
  EXPECT_EQ(bytes_of(c), "xyz!");
  EXPECT_EQ(std::string(buf, 4), "xyzw");
}

TEST(DescStr, EnsureCapacityOnAttached) {
  QelDescStr empty;
  empty.attach("", 0, QelEncoding::utf8);
  EXPECT_TRUE(empty.ensure_capacity(0));
  EXPECT_EQ(empty.get_buffer(), nullptr);  // nothing allocated
  QelDescStr s(qel_lit("abc"));
  const uint8_t* lit = s.get_data();
  EXPECT_TRUE(s.ensure_capacity(0));
  EXPECT_FALSE(s.is_attached());
  EXPECT_NE(s.get_data(), lit);
  EXPECT_EQ(bytes_of(s), "abc");
}

TEST(DescStr, Terminators) {
  // Mode 1 literal: c_str without copying; wc_str needs two zero bytes.
  static const char text[] = "abc";
  QelDescStr lit(qel_lit(text));
  EXPECT_EQ(lit.c_str(), text);
  EXPECT_TRUE(lit.is_attached());
  const char16_t* w = lit.wc_str();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(lit.is_attached());
  EXPECT_NE(reinterpret_cast<const char*>(w), text);
  EXPECT_EQ(bytes_of(lit), "abc");

  // A middle sub-string gets its own terminated copy; the source is untouched.
  QelDescStr src = utf8("abcdef");
  QelDescStr mid;
  mid.assign_mid(src, 1, 3);
  EXPECT_EQ(mid.get_buffer(), src.get_buffer());
  const char* c = mid.c_str();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "bcd");
  EXPECT_NE(mid.get_buffer(), src.get_buffer());
  EXPECT_EQ(bytes_of(src), "abcdef");
  EXPECT_EQ(src.get_buffer()->ref_count.load(), 1);

  // Sub-ranges of an attached literal: ending at its end keeps the mode.
  QelDescStr tail;
  tail.share_bytes(lit = QelDescStr(qel_lit(text)), 1, 2);
  EXPECT_EQ(tail.attach_mode(), 1u);
  EXPECT_EQ(tail.c_str(), text + 1);
  QelDescStr head;
  head.share_bytes(lit, 0, 2);
  EXPECT_EQ(head.attach_mode(), 0u);
  const char* hc = head.c_str();
  EXPECT_NE(hc, text);
  EXPECT_STREQ(hc, "ab");

  // A sole holder with zero bytes after the content terminates in place.
  QelDescStr own = utf8("xy");
  const uint8_t* at = own.get_data();
  EXPECT_TRUE(own.terminate_in_place(2));
  EXPECT_TRUE(own.has_terminator(2));
  EXPECT_EQ(own.c_str(), reinterpret_cast<const char*>(at));
  QelDescStr shared = own;
  QelDescStr part;
  part.assign_left(own, 1);
  EXPECT_FALSE(part.terminate_in_place(1));
}

TEST(DescStr, Lengths) {
  const char16_t units[] = u"abc";
  QelDescStr w(QelByteRange{units, 6}, QelEncoding::utf16);
  EXPECT_EQ(w.length(), 3);
  QelDescStr b(QelByteRange{units, 6}, QelEncoding::utf8);
  EXPECT_EQ(b.length(), 6);
  EXPECT_EQ(QelDescStr::get_length(u"abcd", QelEncoding::utf16), 4);
  EXPECT_EQ(QelDescStr::get_byte_length(u"abcd", QelEncoding::utf16), 8);
  EXPECT_EQ(QelDescStr::get_length(U"ab", QelEncoding::utf32), 2);
  EXPECT_EQ(QelDescStr::get_length("abcde", 1252), 5);
  EXPECT_EQ(w.units_of_bytes(4), 2);
  EXPECT_EQ(w.units_of_bytes(-1), 3);
}

TEST(DescStr, CopyTo) {
  QelDescStr s = utf8("abcd");
  char out[8];
  std::memset(out, 'x', sizeof out);
  EXPECT_TRUE(s.copy_to(out, 5, true));
  EXPECT_STREQ(out, "abcd");
  std::memset(out, 'x', sizeof out);
  EXPECT_FALSE(s.copy_to(out, 4, true));
  EXPECT_EQ(std::string(out, 4), std::string("abc\0", 4));
  std::memset(out, 'x', sizeof out);
  EXPECT_TRUE(s.copy_to(out, 4, false));
  EXPECT_FALSE(s.copy_to(out, 3, false));
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_FALSE(s.copy_to(out, 0, true));
}

TEST(DescStr, SubRangesAndIsInside) {
  QelDescStr s(u"hello world");
  QelDescStr part;
  part.assign_mid(s, 6, 5);
  EXPECT_EQ(part.length(), 5);
  EXPECT_EQ(part.get_encoding(), QelEncoding::utf16);
  int64_t off = -1;
  EXPECT_TRUE(part.is_inside(s, &off));
  EXPECT_EQ(off, 12);
  EXPECT_FALSE(s.is_inside(part, &off));
  QelDescStr r;
  r.assign_range(s, 5, 2);
  EXPECT_TRUE(r.is_empty());
  r.assign_last(s, 5);
  EXPECT_EQ(r.length(), 5);
  r.assign_right(s, 6);
  EXPECT_EQ(r.length(), 5);
  r.assign_left(s, 100);
  EXPECT_EQ(r.length(), 11);
  r.share_bytes(s, 4, 0);
  EXPECT_TRUE(r.is_empty());
}

TEST(DescStr, EightBitConstructorUsesAnsiCodePage) {
  QelDescStr s("abc");
  EXPECT_EQ(s.get_encoding(), platform::ansi_code_page());
  QelDescStr raw(reinterpret_cast<const uint8_t*>("abc"), 3, 0xFFFF);
  EXPECT_EQ(raw.get_encoding(), 0xFFFFu);
  QelDescStr none(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.get_data(), nullptr);
}

TEST(DescStr, AdoptAndWriteBuffer) {
  QelDescStr s;
  uint8_t* arr = new uint8_t[16];
  std::memcpy(arr, "adopted", 7);
  ASSERT_TRUE(s.adopt_bytes(arr, 7, 16));
  EXPECT_EQ(s.get_data(), arr);
  EXPECT_EQ(bytes_of(s), "adopted");
  uint8_t* p = nullptr;
  ASSERT_TRUE(s.get_write_buffer(7, 2, &p));
  std::memcpy(p, "!!", 2);
  EXPECT_EQ(bytes_of(s), "adopted!!");
  EXPECT_TRUE(s.get_write_buffer(0, 0, &p));
  EXPECT_EQ(p, nullptr);
  QelDescStr copy = s;
  uint8_t* arr2 = new uint8_t[8];
  std::memcpy(arr2, "new", 3);
  ASSERT_TRUE(s.adopt_bytes(arr2, 3, 0));
  EXPECT_EQ(bytes_of(copy), "adopted!!");
  EXPECT_EQ(bytes_of(s), "new");
}

// A short text's bytes live in its buffer's own block; growing past the
// block, adopting an array and copy-on-write all keep every byte (the
// sanitized build checks each block goes back the way it came).
TEST(DescStr, SmallBufferKeepsItsArrayInItsBlock) {
  struct Row {
    size_t bytes;
    bool inline_array;
  };
  for (const Row row : {Row{1, true}, Row{64, true}, Row{65, false}, Row{300, false}}) {
    SCOPED_TRACE(row.bytes);
    const std::string text(row.bytes, 'x');
    QelDescStr s;
    ASSERT_TRUE(s.assign_bytes(text.data(), text.size()));
    ASSERT_NE(s.get_buffer(), nullptr);
    EXPECT_EQ(s.get_buffer()->holds_inline(), row.inline_array);
    EXPECT_EQ(bytes_of(s), text);
    // Shared, then written: the copy keeps the text.
    QelDescStr copy = s;
    EXPECT_EQ(copy.get_buffer(), s.get_buffer());
    uint8_t* p = nullptr;
    ASSERT_TRUE(s.get_write_buffer(0, 1, &p));
    *p = 'y';
    EXPECT_EQ(bytes_of(copy), text);
    EXPECT_EQ(bytes_of(s), "y" + text.substr(1));
    // Grown past its block by its sole holder: a separate array.
    const std::string more(100, 'z');
    ASSERT_TRUE(copy.get_write_buffer(copy.byte_length(), more.size(), &p));
    std::memcpy(p, more.data(), more.size());
    EXPECT_FALSE(copy.get_buffer()->holds_inline());
    EXPECT_EQ(bytes_of(copy), text + more);
  }
  // An array adopted by the sole holder of an inline buffer replaces it.
  QelDescStr s;
  ASSERT_TRUE(s.assign_bytes("abc", 3));
  ASSERT_TRUE(s.get_buffer()->holds_inline());
  uint8_t* array = new uint8_t[8];
  std::memcpy(array, "adopted", 7);
  ASSERT_TRUE(s.adopt_bytes(array, 7, 8));
  EXPECT_EQ(s.get_data(), array);
  EXPECT_EQ(bytes_of(s), "adopted");
}

// A buffer with an array of its own tells itself from an inline one by the
// address behind its record: that address must be its own block's, or an
// array the allocator puts right there (a size-class allocator packs blocks
// of one size end to end) would be taken for inline and never freed. The
// sanitized build shows whether the address belongs to the record's block.
TEST(DescStr, OwnArrayRecordOwnsTheAddressBehindIt) {
#ifndef BIVANE_TEST_ASAN
  GTEST_SKIP() << "needs the address sanitizer's view of blocks";
#else
  const std::string long_text(200, 'x');
  QelDescStr grown;
  ASSERT_TRUE(grown.assign_bytes(long_text.data(), long_text.size()));
  QelDescStr adopted, shared_first;
  ASSERT_TRUE(shared_first.assign_bytes("abc", 3));
  adopted = shared_first;  // not the sole holder: the array gets a record of its own
  uint8_t* array = new uint8_t[16];
  std::memcpy(array, "sixteen", 7);
  ASSERT_TRUE(adopted.adopt_bytes(array, 7, 16));
  for (const QelDescStr* s : {&grown, &adopted}) {
    const QelDescStrBuffer* buffer = s->get_buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(buffer->holds_inline());
    EXPECT_FALSE(__asan_address_is_poisoned(buffer->inline_bytes()));
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(adopted.get_data()), adopted.byte_length()), "sixteen");
#endif
}

TEST(DescStr, WxStringBoundary) {
  wxString w = wxString::FromUTF8("a\xC3\xA9\xF0\x9F\x98\x80");  // a é U+1F600
  QelDescStr s(w);
  EXPECT_EQ(s.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(s.length(), 4);  // a, é, surrogate pair
  EXPECT_EQ(s.to_wx_string(), w);
  QelDescStr a;
  a.attach_wx(w);
  EXPECT_EQ(a.get_encoding(), QelEncoding::utf32);
  EXPECT_EQ(a.length(), 3);
  EXPECT_EQ(a.to_wx_string(), w);
}

TEST(DescStr, HashAndEquality) {
  QelDescStr abc = utf8("abc");
  EXPECT_EQ(QelDescStr::hash(abc), 0x175CAu);
  EXPECT_EQ(QelDescStr::hash(QelDescStr()), 0u);
  QelDescStr e;
  e.set_encoding(65563);
  EXPECT_EQ(QelDescStr::hash(e), 0u);
  QelDescStr same(QelByteRange{"abc", 3}, QelEncoding::utf8);
  EXPECT_TRUE(abc == same);
  QelDescStr latin(QelByteRange{"abc", 3}, 1252);
  EXPECT_FALSE(abc == latin);
  EXPECT_NE(QelDescStr::hash(abc), QelDescStr::hash(latin));
}

TEST(DescStr, EncodingWordResolvesOnceWithoutChangingValue) {
  QelDescStr a = utf8("abc");
  QelDescStr b(QelByteRange{"abc", 3}, QelEncoding::utf8);
  uint32_t h = QelDescStr::hash(a);
  EXPECT_EQ(a.get_encoding_word(), QelEncoding::utf8);
  EXPECT_EQ(a.length(), 3);  // resolves
  EXPECT_GE(a.get_encoding_word(), QelDescStr::kDescriptorThreshold);
  EXPECT_EQ(a.get_descriptor(), QelMbcsTable::get(QelEncoding::utf8));
  EXPECT_EQ(a.get_encoding(), QelEncoding::utf8);
  EXPECT_EQ(QelDescStr::hash(a), h);
  EXPECT_TRUE(a == b);
  // A copy takes the word as it is.
  QelDescStr c = a;
  EXPECT_EQ(c.get_encoding_word(), a.get_encoding_word());
  QelDescStr d(QelByteRange{"abc", 3}, QelMbcsTable::get(QelEncoding::utf8));
  EXPECT_TRUE(d == b);
}

TEST(DescStr, MisuseRaises) {
  try {
    QelDescStr w(u"abc", -1, QelEncoding::utf8);
    FAIL() << "no error";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(QelError::get_thread_description().text.to_wx_string(),
              "wchar version of QelDescStr accepts only unicode encoding");
  }
  QelDescStr s;
  EXPECT_THROW(s.attach(u"ab", -1, QelEncoding::utf8), QelError);
  EXPECT_EQ(QelError::get_thread_description().text.to_wx_string(), "in QelDescStr::attach, encoding inconsistent");
  EXPECT_EQ(s.length(), 2);  // attached before the error
  EXPECT_THROW(static_cast<void>(s.set(u"ab", 4, 1252)), QelError);
  EXPECT_EQ(QelError::get_thread_description().text.to_wx_string(), "in QelDescStr::set, encoding inconsistent");
  EXPECT_TRUE(s.set(u"ab", 4, QelEncoding::unspecified));
  EXPECT_EQ(s.get_encoding(), QelEncoding::utf16);
  QelDescStr empty(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(empty.get_encoding(), QelEncoding::utf16);
  EXPECT_TRUE(empty.is_empty());
}

TEST(DescStr, SharedBufferAcrossThreads) {
  QelDescStr source = utf8("shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = source]() mutable {
      for (int i = 0; i < 2000; ++i) {
        QelDescStr a = copy;
        QelDescStr b;
        b.assign_mid(a, 7, 7);
        if (i % 10 == 0) {
          EXPECT_TRUE(a.append_raw("!", 1, QelEncoding::utf8));  // a private copy
        }
        QelDescStr c = std::move(b);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bytes_of(source), "shared between threads");
  EXPECT_EQ(source.get_buffer()->ref_count.load(), 1);
}

TEST(DescStr, WxStringDictionaryKeys) {
  wxString a = wxString::FromUTF8("K\xC3\xA9y"), b = wxString::FromUTF8("K\xC3\xA9y"), c = wxString::FromUTF8("k\xC3\xA9y");
  EXPECT_EQ(qel_wx_string_hash(a), qel_wx_string_hash(b));
  EXPECT_EQ(qel_wx_string_hash(a), QelDescStr::hash(QelDescStr(u"K\u00E9y")));
  EXPECT_TRUE(qel_wx_string_equal(a, b));
  EXPECT_FALSE(qel_wx_string_equal(a, c));
  // They are what a dictionary keyed by wxString uses by default.
  CQELDictionary<wxString, int> d(0, 10, 1);
  *d.find_or_insert(a) = 1;
  *d.find_or_insert(c) = 2;
  EXPECT_EQ(d.count(), 2u);
  ASSERT_NE(d.find(b), nullptr);
  EXPECT_EQ(d.find(b)->value, 1);
  EXPECT_EQ(d.bucket_of(d.hash_of(b)), QelDescStr::hash(QelDescStr(u"K\u00E9y")) % d.bucket_count());
}

// Reading a const string never changes it: eight threads read the views of
// one terminated string and of one cut from it (which has no terminator)
// at once. The terminated one answers its own bytes; the cut one answers
// null and keeps sharing its source, so no earlier data pointer dangles.
TEST(DescStr, ConstViewsAreSafeToReadFromThreads) {
  QelDescStr whole = utf8("read by eight threads");
  ASSERT_NE(whole.c_str(), nullptr);  // terminated before it is shared
  QelDescStr cut;
  cut.assign_mid(whole, 5, 2);
  const QelDescStr& shared_whole = whole;
  const QelDescStr& shared_cut = cut;
  const uint8_t* whole_data = shared_whole.get_data();
  const uint8_t* cut_data = shared_cut.get_data();
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const char* c = shared_whole.c_str();
        if (c != reinterpret_cast<const char*>(whole_data) || std::strcmp(c, "read by eight threads") != 0) ++wrong;
        if (shared_cut.c_str() != nullptr || shared_cut.wc_str() != nullptr) ++wrong;
        if (shared_cut.get_data() != cut_data) ++wrong;
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cut.get_buffer(), whole.get_buffer());
  EXPECT_EQ(bytes_of(cut), "by");
  // The non-const view still terminates a private copy.
  EXPECT_STREQ(cut.c_str(), "by");
  EXPECT_NE(cut.get_buffer(), whole.get_buffer());
}

// A const string shared before its encoding word was resolved (the names
// of a static table, read by every thread's interpreter at set-up): eight
// threads meet, then each takes its length, encoding and a copy at once.
// Each sees the same answers and the word ends up as the descriptor.
TEST(DescStr, EncodingWordFirstResolvedByManyThreads) {
  constexpr int kThreads = 8, kRounds = 20;
  std::vector<QelDescStr> names;
  for (int round = 0; round < kRounds; ++round) names.emplace_back(QelDescStr(u"LinearRange", 11));
  const std::vector<QelDescStr>& shared = names;
  for (const QelDescStr& name : shared) ASSERT_EQ(name.get_encoding_word(), QelEncoding::utf16);
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&] {
      start.arrive_and_wait();
      for (const QelDescStr& name : shared) {
        QelDescStr copy(name);
        if (name.length() != 11 || name.get_encoding() != QelEncoding::utf16 || copy.unit_size() != 2 ||
            copy.get_encoding() != QelEncoding::utf16)
          ++wrong;
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const QelDescStr& name : shared) EXPECT_EQ(name.get_descriptor(), QelMbcsTable::get(QelEncoding::utf16));
}
