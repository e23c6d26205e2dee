// The block map over byte streams: block geometry, ranges near block and
// stream ends, eviction of held and changed blocks, write-back, and the
// common head and tail measures, the latter checked against cmp(1).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_block_map.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"

namespace {

using io_test::pattern_bytes;

// A memory stream holding the bytes.
void fill(QelByteStream& stream, const std::string& bytes) {
  stream.reset();
  stream.write_at(0, bytes.data(), bytes.size());
  ASSERT_TRUE(stream.is_ok());
}

std::string contents(QelByteStream& stream) {
  uint64_t length = 0;
  EXPECT_TRUE(stream.get_length(&length));
  std::string out(length, '\0');
  uint64_t got = 0;
  if (length) {
    EXPECT_TRUE(stream.read_at(0, out.data(), length, &got));
  }
  out.resize(got);
  return out;
}

std::string range_bytes(const QelByteStreamMap::SRange& r) {
  return std::string(reinterpret_cast<const char*>(r.data()), r.length);
}

// A channel that cannot seek.
class PipeLikeDesc : public CQELIODesc {
 public:
  bool IsSeekable() const override { return false; }
};

TEST(BlockMap, OpenDefaultsAndRounding) {
  QelByteStream stream;
  fill(stream, "abc");
  QelByteStreamMap map(&stream, 0, 0, 0);
  EXPECT_EQ(map.block_size(), 4096u);
  EXPECT_EQ(map.cache_limit(), 65536u);
  map.open(&stream, 10000, 1024, 0);
  EXPECT_EQ(map.cache_limit(), 9216u);  // whole blocks
  map.reset();
  EXPECT_EQ(map.block_size(), 4096u);
  EXPECT_EQ(map.cache_limit(), 0u);
  EXPECT_EQ(map.cached_block_count(), 0u);
}

TEST(BlockMap, RefusesNonSeekableStreamAndWritesWithOverlap) {
  PipeLikeDesc desc;
  QelByteStream pipe(&desc, false);
  QelByteStreamMap map;
  EXPECT_EQ(qel_thrown_code([&] { map.open(&pipe, 0, 0, 0); }), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(io_test::last_text(), "trying to use non-seekable stream with stream-map");

  QelByteStream stream;
  fill(stream, pattern_bytes(5000));
  map.open(&stream, 0, 1024, 16);
  QelByteStreamMap::SRange r;
  EXPECT_EQ(qel_thrown_code([&] { map.get_range(0, 10, r, true, true); }), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(io_test::last_text(), "trying to use write-enabled range together with overlapped blocks");
}

TEST(BlockMap, RangesNearBlockAndStreamEnds) {
  const std::string bytes = pattern_bytes(10000, 7);
  QelByteStream stream;
  fill(stream, bytes);
  QelByteStreamMap map(&stream, 0, 4096, 64);
  QelByteStreamMap::SRange r;

  // 100 bytes before a block's end: the rest of the block plus the overlap.
  map.get_range(4096 - 100, 1000, r);
  EXPECT_EQ(r.offset, 3996u);
  EXPECT_EQ(r.length, 164u);
  EXPECT_EQ(range_bytes(r), bytes.substr(3996, 164));
  EXPECT_EQ(r.position(), 3996u);

  // The last block holds only what the stream has.
  map.get_range(9000, QelByteStreamMap::kOneBlock, r);
  EXPECT_EQ(r.length, 1000u);
  EXPECT_EQ(range_bytes(r), bytes.substr(9000));

  // At and beyond the end: empty ranges, no failure.
  map.get_range(10000, 10, r);
  EXPECT_EQ(r.length, 0u);
  map.get_range(50000, 10, r);
  EXPECT_EQ(r.length, 0u);

  // A long request maps the following blocks as read-ahead.
  QelByteStreamMap ahead(&stream, 0, 1024, 0);
  ahead.get_range(0, 4096, r);
  EXPECT_EQ(r.length, 1024u);
  EXPECT_EQ(ahead.cached_block_count(), 4u);
}

TEST(BlockMap, HeldBlocksAreNeverDropped) {
  QelByteStream stream;
  fill(stream, pattern_bytes(8192, 3));
  QelByteStreamMap map(&stream, 2048, 1024, 0);  // two blocks
  QelByteStreamMap::SRange a, b, c;
  map.get_range(0, QelByteStreamMap::kOneBlock, a);
  map.get_range(1024, QelByteStreamMap::kOneBlock, b);
  EXPECT_EQ(qel_thrown_code([&] { map.get_range(2048, QelByteStreamMap::kOneBlock, c); }), QEL_ERR_NO_ROOM);
  EXPECT_EQ(range_bytes(a), contents(stream).substr(0, 1024));

  a.reset();
  map.get_range(2048, QelByteStreamMap::kOneBlock, c);
  EXPECT_FALSE(map.is_cached(0));
  EXPECT_TRUE(map.is_cached(1024));
  EXPECT_TRUE(map.is_cached(2048));
  EXPECT_EQ(range_bytes(c), contents(stream).substr(2048, 1024));

  // A range keeps its block alive after the map has let it go.
  QelByteStreamMap::SRange kept = b;
  b.reset();
  c.reset();
  map.reset();
  EXPECT_EQ(kept.block->ref_count(), 1);
  EXPECT_EQ(range_bytes(kept), contents(stream).substr(1024, 1024));

  // Least recently used goes first.
  QelByteStreamMap lru(&stream, 2048, 1024, 0);
  QelByteStreamMap::SRange r;
  lru.get_range(0, 1, r);
  lru.get_range(1024, 1, r);
  lru.get_range(0, 1, r);  // block 0 is now the most recent
  r.reset();
  lru.get_range(2048, 1, r);
  EXPECT_TRUE(lru.is_cached(0));
  EXPECT_FALSE(lru.is_cached(1024));
}

TEST(BlockMap, ChangedBlocksAreWrittenBack) {
  const std::string original = pattern_bytes(4096, 11);
  QelByteStream stream;
  fill(stream, original);
  QelByteStreamMap map(&stream, 1024, 1024, 0);  // one block
  QelByteStreamMap::SRange r;
  map.get_range(100, 4, r, true, true);
  std::memcpy(r.writable_data(), "WXYZ", 4);
  EXPECT_EQ(qel_thrown_code([&] { map.flush(); }), QEL_ERR_BLOCK_HELD);  // still held
  r.reset();

  // Room for another block: the changed one is written before it goes.
  map.get_range(2048, 1, r);
  EXPECT_FALSE(map.is_cached(0));
  std::string expected = original;
  expected.replace(100, 4, "WXYZ");
  EXPECT_EQ(contents(stream), expected);

  // Without read only the handed-out bytes go back, never the zeros
  // around them.
  r.reset();
  map.get_range(3100, 8, r, false, true);
  std::memcpy(r.writable_data(), "12345678", 8);
  r.reset();
  map.flush();
  expected.replace(3100, 8, "12345678");
  EXPECT_EQ(contents(stream), expected);
  map.flush();  // nothing changed any more
  EXPECT_EQ(contents(stream), expected);

  // Dropping the map writes what is still changed.
  {
    QelByteStreamMap last(&stream, 0, 512, 0);
    last.get_range(4090, 6, r, true, true);
    std::memcpy(r.writable_data(), "tail!!", 6);
    r.reset();
  }
  expected.replace(4090, 6, "tail!!");
  EXPECT_EQ(contents(stream), expected);
}

TEST(BlockMap, CommonPrefixAndSuffixOfMemoryStreams) {
  const std::string base = pattern_bytes(20000, 5);
  QelByteStream s1, s2;
  fill(s1, base);
  fill(s2, base);
  QelByteStreamMap m1(&s1, 0, 4096, 0);
  QelByteStreamMap m2(&s2, 0, 1536, 32);  // other geometry on the other side
  EXPECT_EQ(m1.common_prefix_length(0, m2, 0), 20000u);
  EXPECT_EQ(m1.common_suffix_length(20000, m2, 20000), 20000u);
  // The limit bounds the total, not each step.
  EXPECT_EQ(m1.common_prefix_length(0, m2, 0, 5000), 5000u);
  EXPECT_EQ(m1.common_prefix_length(0, m2, 0, 0), 0u);
  // Shifted starts and ends.
  EXPECT_EQ(m1.common_prefix_length(7000, m2, 7000), 13000u);
  EXPECT_EQ(m1.common_suffix_length(9000, m2, 9000), 9000u);
  // An end beyond the bytes compares nothing.
  EXPECT_EQ(m1.common_suffix_length(30000, m2, 30000), 0u);

  for (size_t at : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(1535), size_t(1536), size_t(12345),
                    size_t(19999)}) {
    std::string changed = base;
    changed[at] = static_cast<char>(changed[at] ^ 0x5A);
    fill(s2, changed);
    m2.open(&s2, 0, 1536, 32);
    EXPECT_EQ(m1.common_prefix_length(0, m2, 0), at) << at;
    EXPECT_EQ(m1.common_suffix_length(20000, m2, 20000), 20000 - at - 1) << at;
  }
  // Streams of different lengths: the tail is measured from each end.
  fill(s2, base.substr(3000));
  m2.open(&s2, 0, 1536, 32);
  EXPECT_EQ(m1.common_suffix_length(20000, m2, 17000), 17000u);
  EXPECT_EQ(m1.common_prefix_length(3000, m2, 0), 17000u);
}

// The first difference that cmp reports, as a count of equal leading bytes;
// the shorter length when one file is a prefix of the other.
uint64_t cmp_prefix(const std::string& a, const std::string& b) {
  int status = 0;
  const std::string out = io_test::run("cmp '" + a + "' '" + b + "' 2>&1", &status);
  if (status == 0) return ~uint64_t(0);
  const size_t at = out.find("differ: byte ");
  if (at != std::string::npos) return std::stoull(out.substr(at + 13)) - 1;
  const size_t eof = out.find("after byte ");  // "cmp: EOF on b after byte N"
  if (eof != std::string::npos) return std::stoull(out.substr(eof + 11));
  ADD_FAILURE() << out;
  return 0;
}

TEST(BlockMap, AgreesWithCmpOnLargeFiles) {
  io_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const size_t size = 24u << 20;
  const std::string base = pattern_bytes(size, 9);
  const std::string a = dir.file("a.bin");
  io_test::write_file(a, base);
  const std::string reverser = std::string("python3 ") + BIVANE_TOOLS_DIR + "/reverse_bytes.py ";
  // The first file never changes: reversed once (each reversal writes 24 MiB).
  ASSERT_EQ(std::system((reverser + "'" + a + "' '" + dir.file("ra.bin") + "'").c_str()), 0);

  for (size_t at : {size_t(0), size_t(65535), size_t(65536), size_t(13u << 20) + 17, size - 1}) {
    std::string changed = base;
    changed[at] = static_cast<char>(changed[at] + 1);
    // A second difference later on, so the tail stops there.
    const size_t second = std::min(size - 1, at + (5u << 20) + 3);
    if (second != at) changed[second] = static_cast<char>(changed[second] + 1);
    const std::string b = dir.file("b.bin");
    io_test::write_file(b, changed);

    QelByteStream s1, s2;
    ASSERT_EQ(s1.open_file(io_test::str(a), 545).code(), 0);
    ASSERT_EQ(s2.open_file(io_test::str(b), 545).code(), 0);
    QelByteStreamMap m1(&s1, 1u << 20, 65536, 0);
    QelByteStreamMap m2(&s2, 1u << 20, 65536, 0);
    EXPECT_EQ(m1.common_prefix_length(0, m2, 0), cmp_prefix(a, b)) << at;

    ASSERT_EQ(std::system((reverser + "'" + b + "' '" + dir.file("rb.bin") + "'").c_str()), 0);
    EXPECT_EQ(m1.common_suffix_length(size, m2, size), cmp_prefix(dir.file("ra.bin"), dir.file("rb.bin"))) << at;
  }

  // One file a prefix of the other.
  io_test::write_file(dir.file("short.bin"), base.substr(0, size - 1000));
  QelByteStream s1, s2;
  ASSERT_EQ(s1.open_file(io_test::str(a), 545).code(), 0);
  ASSERT_EQ(s2.open_file(io_test::str(dir.file("short.bin")), 545).code(), 0);
  QelByteStreamMap m1(&s1, 0, 4096, 0);
  QelByteStreamMap m2(&s2, 0, 4096, 0);
  EXPECT_EQ(m1.common_prefix_length(0, m2, 0), cmp_prefix(a, dir.file("short.bin")));
}

}  // namespace
