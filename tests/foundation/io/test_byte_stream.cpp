// Byte streams: memory, attached and descriptor modes, the 2048-byte window,
// typed and LEB128 values, append, and the descriptor over a stream.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_message_digest.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"

using io_test::last_text;
using io_test::read_file;
using io_test::str;
using io_test::write_file;

namespace {

// A seekable channel over a byte vector that logs every call, so that the
// window's traffic can be checked.
class SpyDesc : public CQELIODesc {
 public:
  explicit SpyDesc(std::string content = "", bool seekable = true) : data(std::move(content)), seekable_(seekable) {}
  bool IsSeekable() const override { return seekable_; }
  uint64_t Length() const override {
    if (!seekable_) return CQELIODesc::Length();
    return data.size();
  }
  QelError Seek(int64_t offset, int origin, uint64_t* p) override {
    if (!seekable_) return CQELIODesc::Seek(offset, origin, p);
    int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos) : static_cast<int64_t>(data.size());
    if (base + offset < 0) return QelError(QEL_ERR_FAILED);
    pos = static_cast<uint64_t>(base + offset);
    if (!(origin == 1 && offset == 0)) log.push_back("seek " + std::to_string(pos));
    if (p) *p = pos;
    return QelError(QEL_OK);
  }
  QelError Read(void* buffer, uint64_t count, uint64_t* read) override {
    log.push_back("read " + std::to_string(pos) + " " + std::to_string(count));
    uint64_t n = pos < data.size() ? std::min<uint64_t>(count, data.size() - pos) : 0;
    if (piece && n > piece) n = piece;
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    if (read) *read = n;
    return QelError(n == 0 && count ? 1 : 0);
  }
  QelError Write(const void* buffer, uint64_t count, uint64_t* written) override {
    log.push_back("write " + std::to_string(pos) + " " + std::to_string(count));
    if (fail_writes) return QelError(QEL_ERR_WRITE_OUTPUT, u"disk full");
    if (data.size() < pos + count) data.resize(pos + count, '\0');
    std::memcpy(data.data() + pos, buffer, count);
    pos += count;
    if (written) *written = count;
    return QelError(QEL_OK);
  }
  QelError Flush() override {
    log.push_back("flush");
    return QelError(QEL_OK);
  }
  QelError Sync() override {
    log.push_back("sync");
    return QelError(QEL_OK);
  }
  QelError Commit() override {
    log.push_back("commit");
    return QelError(QEL_OK);
  }
  QelError Abandon() override {
    log.push_back("abandon");
    return QelError(QEL_OK);
  }

  std::string data;
  uint64_t pos = 0;
  uint64_t piece = 0;  // at most this many bytes per read (0: no limit)
  bool fail_writes = false;
  std::vector<std::string> log;

 private:
  bool seekable_;
};

std::string bytes_of(QelByteStream& s, uint64_t from, uint64_t n) {
  std::string out(n, '\0');
  uint64_t got = 0;
  static_cast<void>(s.read_at(from, out.data(), n, &got));  // the count read tells
  out.resize(got);
  return out;
}

}  // namespace

TEST(ByteStream, MemoryStreamGrowsOverBlocksAndZeroFillsGaps) {
  QelByteStream s;
  EXPECT_TRUE(s.is_memory());
  const std::string data = io_test::pattern_bytes(5000);
  s.write_at(0, data.data(), data.size());
  EXPECT_EQ(s.raw_length(), 5000u);
  uint64_t run = 0;
  const uint8_t* p = s.pointer_at(2040, &run);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(run, 8u);  // to the end of the first 2048-byte block
  EXPECT_EQ(std::memcmp(p, data.data() + 2040, 8), 0);
  EXPECT_EQ(s.pointer_at(4096, &run)[0], static_cast<uint8_t>(data[4096]));
  EXPECT_EQ(run, 904u);
  EXPECT_EQ(s.pointer_at(5000, &run), nullptr);
  EXPECT_EQ(run, 0u);
  EXPECT_EQ(bytes_of(s, 0, 6000), data);

  // Writing past the end leaves zeros in the gap.
  s.write_at(7000, "end", 3);
  EXPECT_EQ(s.raw_length(), 7003u);
  EXPECT_EQ(bytes_of(s, 5000, 2000), std::string(2000, '\0'));

  char four[4];
  EXPECT_FALSE(s.read_exactly_at(7001, four, 4));  // 2 bytes short
  EXPECT_TRUE(s.is_ok());
  uint64_t got = 99;
  EXPECT_TRUE(s.read_at(7003, four, 4, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(s.read_at(7004, four, 4, &got));
  s.flush_buffer(true);  // nothing to do in memory
  s.flush();
  EXPECT_EQ(bytes_of(s, 7000, 3), "end");
  EXPECT_TRUE(s.reserve(100000));
}

// A memory stream of many mebibytes: its blocks grow, so runs reach their
// block's end (4 MiB at most), and every transfer keeps its meaning across
// the edges.
TEST(ByteStream, LargeMemoryStreamAcrossGrowingBlocks) {
  constexpr uint64_t kMiB = 1 << 20;
  const std::string data = io_test::pattern_bytes(9 * kMiB + 17, 3);
  QelByteStream s;
  // Written in uneven pieces through the cursor, the first after a reserve.
  QelByteStreamIter w = s.begin();
  ASSERT_TRUE(w.reserve(5 * kMiB));
  for (uint64_t done = 0, piece = 1; done < data.size(); piece = piece * 3 + 1) {
    const uint64_t n = std::min<uint64_t>(piece % (3 * kMiB), data.size() - done);
    w.write(data.data() + done, n);
    done += n;
  }
  ASSERT_TRUE(s.is_ok());
  EXPECT_EQ(w.position(), data.size());
  EXPECT_TRUE(bytes_of(s, 0, data.size()) == data);  // no megabytes printed

  struct Edge {
    uint64_t position, run;
  };
  for (const Edge& e : {Edge{2047, 1}, Edge{2048, 2048}, Edge{4 * kMiB - 3, 3}, Edge{4 * kMiB, 4 * kMiB},
                        Edge{8 * kMiB + 1, kMiB + 16}, Edge{data.size() - 2, 2}}) {
    uint64_t run = 0;
    const uint8_t* p = s.pointer_at(e.position, &run);
    ASSERT_NE(p, nullptr) << e.position;
    EXPECT_EQ(run, e.run) << e.position;
    EXPECT_EQ(*p, static_cast<uint8_t>(data[e.position]));
  }
  // A straddling read and a straddling overwrite in place.
  EXPECT_EQ(bytes_of(s, 4 * kMiB - 10, 20), data.substr(4 * kMiB - 10, 20));
  s.write_at(8 * kMiB - 2, "WXYZ", 4);
  std::string model = data;
  model.replace(8 * kMiB - 2, 4, "WXYZ");
  uint32_t word = 0;
  ASSERT_TRUE(s.read_u32_be_at(8 * kMiB - 2, &word));
  EXPECT_EQ(word, 0x5758595Au);

  // Past the end: reads find nothing, a write leaves zeros before it.
  char c[8];
  uint64_t got = 1;
  EXPECT_FALSE(s.read_exactly_at(data.size() - 1, c, 2));
  EXPECT_FALSE(s.read_at(data.size() + 1, c, 2, &got));
  EXPECT_EQ(got, 0u);
  QelByteStreamIter r = s.begin();
  EXPECT_FALSE(r.seek_to(data.size() + 1));
  EXPECT_TRUE(r.seek_to(data.size()));
  s.write_at(13 * kMiB, "tail", 4);
  ASSERT_TRUE(s.is_ok());
  model.resize(13 * kMiB, '\0');
  model += "tail";
  EXPECT_EQ(s.raw_length(), model.size());
  EXPECT_TRUE(bytes_of(s, 0, model.size()) == model);

  // The descriptor over a stream seeks past its end and writes there too.
  CQELIODescOverByteStream d;
  uint64_t n = 0;
  ASSERT_EQ(d.Seek(static_cast<int64_t>(4 * kMiB + 5), 0).code(), QEL_OK);
  ASSERT_EQ(d.Write("x", 1, &n).code(), QEL_OK);
  EXPECT_EQ(d.Length(), 4 * kMiB + 6);
  EXPECT_EQ(bytes_of(d.stream(), 4 * kMiB, 6), std::string(5, '\0') + "x");

  // Beyond what the memory stream counts (4 GiB) it fails, keeping its bytes.
  EXPECT_FALSE(s.reserve(uint64_t{1} << 32));
  s.write_at(0xFFFFFFFFull, "ab", 2);
  EXPECT_EQ(s.status_code(), QEL_ERR_NO_MEMORY);
  EXPECT_EQ(s.raw_length(), model.size());
  // A reset gives the blocks back and starts afresh.
  s.reset();
  EXPECT_EQ(s.raw_length(), 0u);
  s.write_at(0, "new", 3);
  EXPECT_EQ(bytes_of(s, 0, 10), "new");
}

// Room to write into without a copy: made at once, zeros before it, and
// the bytes count only once committed; other streams have none.
TEST(ByteStream, RoomIsMadeThenCommitted) {
  QelByteStream s;
  s.write_at(0, "ab", 2);
  QelByteStreamIter at(&s, 5000);
  uint64_t room = 0;
  uint8_t* p = at.get_room(&room, 100000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(room, 8192u - 5000u);  // to the end of the block [4096, 8192)
  EXPECT_EQ(s.raw_length(), 2u);   // nothing counted yet
  std::memcpy(p, "xyz", 3);
  at.commit_room(3);
  EXPECT_EQ(at.position(), 5003u);
  EXPECT_EQ(bytes_of(s, 0, 6000), std::string("ab") + std::string(4998, '\0') + "xyz");
  // Room inside the content overwrites it; a commit below the end keeps
  // the length.
  QelByteStreamIter inside(&s, 1);
  p = inside.get_room(&room, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(room, 1u);
  *p = 'B';
  inside.commit_room(1);
  EXPECT_EQ(s.raw_length(), 5003u);
  EXPECT_EQ(bytes_of(s, 0, 3), std::string("aB\0", 3));
  // Past what the stream can count: none, and the stream has failed.
  QelByteStreamIter far(&s, 0xFFFFFFF0ull);
  EXPECT_EQ(far.get_room(&room, 100), nullptr);
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(s.status_code(), QEL_ERR_NO_MEMORY);

  const char bytes[] = "read-only";
  QelByteStream attached;
  attached.attach_memory(bytes, 9);
  EXPECT_EQ(attached.begin().get_room(&room, 10), nullptr);
  QelByteStream window(new SpyDesc("file"), true);
  EXPECT_EQ(window.begin().get_room(&room, 10), nullptr);
  EXPECT_TRUE(window.is_ok());
}

TEST(ByteStream, ReleasedRoomCutsTheMemoryContentOnly) {
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  QelByteStream s;
  s.write_at(0, data.data(), data.size());
  s.release_room_beyond(3000);  // the block [2048, 4096) holds byte 2999
  EXPECT_EQ(s.raw_length(), 4096u);
  EXPECT_EQ(bytes_of(s, 0, 5000), data.substr(0, 4096));
  s.write_at(100000, "tail", 4);  // grows again, zeros between
  EXPECT_EQ(bytes_of(s, 99998, 10), std::string(2, '\0') + "tail");
  s.release_room_beyond(0);
  EXPECT_EQ(s.raw_length(), 0u);
  EXPECT_TRUE(s.is_ok());

  const char bytes[] = "read-only";
  QelByteStream attached;
  attached.attach_memory(bytes, 9);
  attached.release_room_beyond(0);
  EXPECT_EQ(bytes_of(attached, 0, 20), "read-only");
  QelByteStream window(new SpyDesc("file"), true);
  window.write_at(0, "abc", 3);
  window.release_room_beyond(0);  // the window stays: nothing is lost
  EXPECT_EQ(bytes_of(window, 0, 3), "abc");
}

TEST(ByteStream, KeepingAsMuchAsTheRoomOrMoreReleasesNothing) {
  // 5 MiB reach the blocks of 2 and 4 MiB; a keep far beyond any stream
  // (whose block number would wrap) keeps them too.
  std::string data(5u << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  QelByteStream s;
  s.write_at(0, data.data(), data.size());
  for (const uint64_t keep : {uint64_t(data.size()), uint64_t(1) << 40, (uint64_t(1) << 54) + 1, ~uint64_t(0)}) {
    s.release_room_beyond(keep);
    ASSERT_EQ(s.raw_length(), data.size()) << keep;
  }
  EXPECT_TRUE(bytes_of(s, 0, data.size()) == data);
}

TEST(ByteStream, AttachedMemoryIsReadOnly) {
  const char text[] = "attached bytes";
  QelByteStream s;
  s.attach_memory(text, 14);
  EXPECT_TRUE(s.is_attached_memory());
  EXPECT_EQ(s.raw_length(), 14u);
  uint64_t run = 0;
  EXPECT_EQ(s.pointer_at(9, &run), reinterpret_cast<const uint8_t*>(text) + 9);
  EXPECT_EQ(run, 5u);
  EXPECT_FALSE(s.reserve(10));
  s.write_at(0, "XX", 2);
  EXPECT_EQ(s.get_status().code(), QEL_ERR_NO_MEMORY);
  EXPECT_EQ(last_text(), "in QelByteStream");
  s.write_byte_at(100, 1);  // a second failure does not replace the first
  EXPECT_EQ(s.status_code(), QEL_ERR_NO_MEMORY);
  EXPECT_STREQ(text, "attached bytes");
  EXPECT_EQ(bytes_of(s, 0, 100), "attached bytes");
  CQELIODummyDesc sink;
  EXPECT_TRUE(s.write_to(sink));
  EXPECT_EQ(sink.high_water_mark(), 14u);
  s.reset();
  EXPECT_TRUE(s.is_ok());
  EXPECT_TRUE(s.is_memory());
}

TEST(ByteStream, TypedValuesInBothOrders) {
  QelByteStream s;
  QelByteStreamIter w = s.begin();
  w.write_u16(0x0102);
  w.write_u32(0x03040506);
  w.write_u64(0x0708090A0B0C0D0Eull);
  w.write_u16_be(0x0102);
  w.write_u32_be(0x03040506);
  w.write_u64_be(0x0708090A0B0C0D0Eull);
  w.write_byte(0xFF);
  EXPECT_EQ(w.position(), 29u);
  const std::string expected = std::string("\x02\x01\x06\x05\x04\x03\x0E\x0D\x0C\x0B\x0A\x09\x08\x07", 14) +
                               std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\xFF", 15);
  EXPECT_EQ(bytes_of(s, 0, 29), expected);
  QelByteStreamIter r = s.begin();
  uint16_t a = 0;
  uint32_t b = 0;
  uint64_t c = 0;
  uint8_t d = 0;
  EXPECT_TRUE(r.read_u16(&a) && r.read_u32(&b) && r.read_u64(&c));
  EXPECT_EQ(a, 0x0102);
  EXPECT_EQ(b, 0x03040506u);
  EXPECT_EQ(c, 0x0708090A0B0C0D0Eull);
  EXPECT_TRUE(r.read_u16_be(&a) && r.read_u32_be(&b) && r.read_u64_be(&c) && r.read_byte(&d));
  EXPECT_EQ(a, 0x0102);
  EXPECT_EQ(b, 0x03040506u);
  EXPECT_EQ(c, 0x0708090A0B0C0D0Eull);
  EXPECT_EQ(d, 0xFF);
  EXPECT_FALSE(r.read_u32(&b));  // at the end: false, position kept
  EXPECT_EQ(r.position(), 29u);
  EXPECT_TRUE(s.is_ok());
}

TEST(ByteStream, Leb128Values) {
  struct Case {
    uint64_t value;
    std::string bytes;
  };
  const Case unsigned_cases[] = {{0, std::string(1, '\0')},
                                 {127, "\x7F"},
                                 {128, "\x80\x01"},
                                 {300, "\xAC\x02"},
                                 {~uint64_t(0), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"}};
  for (const Case& c : unsigned_cases) {
    QelByteStream s;
    EXPECT_EQ(s.write_varuint_at(0, c.value), c.bytes.size());
    EXPECT_EQ(bytes_of(s, 0, 20), c.bytes);
    uint64_t v = 0;
    uint32_t n = 0;
    EXPECT_TRUE(s.read_varuint_at(0, &v, &n));
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(n, c.bytes.size());
  }
  const std::pair<int64_t, std::string> signed_cases[] = {
      {-1, "\x7F"}, {64, std::string("\xC0\x00", 2)}, {-64, "\x40"}, {-129, "\xFF\x7E"}, {63, "\x3F"}};
  for (const auto& [value, bytes] : signed_cases) {
    QelByteStream s;
    EXPECT_EQ(s.write_varint_at(0, value), bytes.size()) << value;
    EXPECT_EQ(bytes_of(s, 0, 20), bytes) << value;
  }

  // 2^32 does not fit 32 bits; 2^31 does not fit a signed one.
  QelByteStream s;
  s.write_at(0, "\x80\x80\x80\x80\x10", 5);
  uint32_t u = 0;
  EXPECT_FALSE(s.read_varuint32_at(0, &u));
  EXPECT_EQ(s.status_code(), QEL_ERR_BAD_FORMAT);
  QelByteStream t;
  t.write_at(0, "\x80\x80\x80\x80\x08\xFF\xFF\xFF\xFF\x07", 10);
  int32_t i = 0;
  EXPECT_FALSE(t.read_varuint_int32_at(0, &i));
  EXPECT_EQ(t.status_code(), QEL_ERR_BAD_FORMAT);
  t.reset();
  t.write_at(0, "\xFF\xFF\xFF\xFF\x07\x80", 6);
  QelByteStreamIter it = t.begin();
  EXPECT_TRUE(it.read_varuint_int32(&i));
  EXPECT_EQ(i, 0x7FFFFFFF);
  EXPECT_EQ(it.position(), 5u);
  EXPECT_FALSE(it.read_varuint32(&u));  // the group never ends
  EXPECT_TRUE(t.is_ok());
  EXPECT_EQ(it.position(), 5u);

  // Values that straddle a window refill of a descriptor stream.
  SpyDesc desc;
  {
    QelByteStream w(&desc, false);
    QelByteStreamIter wi(&w, 2045);
    wi.write_varuint(~uint64_t(0));
    wi.write_varint(-1234567890123ll);
    w.flush_buffer(false);
  }
  QelByteStream r(&desc, false);
  QelByteStreamIter ri(&r, 2045);
  uint64_t v = 0;
  EXPECT_TRUE(ri.read_varuint(&v));
  EXPECT_EQ(v, ~uint64_t(0));
  EXPECT_EQ(ri.position(), 2055u);
}

TEST(ByteStream, WindowWritesBackWhenFull) {
  SpyDesc desc;
  QelByteStream s(&desc, false);
  EXPECT_TRUE(s.is_descriptor());
  const std::string data = io_test::pattern_bytes(2100);
  s.write_at(0, data.data(), 2000);
  EXPECT_TRUE(desc.log.empty());
  EXPECT_EQ(s.window_size(), 2000u);
  s.write_at(2000, data.data() + 2000, 100);
  // The window filled up to 2048 and went out; 52 bytes wait in a window
  // that starts at 2048. Continuing at the window's end needed no seek.
  EXPECT_EQ(desc.log, (std::vector<std::string>{"write 0 2048"}));
  EXPECT_EQ(s.window_start(), 2048u);
  EXPECT_EQ(s.window_size(), 52u);
  EXPECT_TRUE(s.window_dirty());
  s.flush();
  EXPECT_EQ(desc.log, (std::vector<std::string>{"write 0 2048", "write 2048 52", "flush"}));
  EXPECT_EQ(desc.data, data);

  // A write above 2048 bytes goes straight through and leaves the window empty.
  desc.log.clear();
  const std::string big = io_test::pattern_bytes(3000, 7);
  s.write_at(5000, big.data(), big.size());
  EXPECT_EQ(desc.log, (std::vector<std::string>{"seek 5000", "write 5000 3000"}));
  EXPECT_EQ(s.window_size(), 0u);
  EXPECT_EQ(s.window_start(), 8000u);
  EXPECT_EQ(desc.data.substr(5000), big);
  EXPECT_EQ(desc.data.substr(2100, 2900), std::string(2900, '\0'));

  // flush_buffer with sync calls Sync even without a dirty window.
  desc.log.clear();
  s.flush_buffer(true);
  EXPECT_EQ(desc.log, (std::vector<std::string>{"sync"}));
}

TEST(ByteStream, ReadsAcrossWindowEdges) {
  const std::string data = io_test::pattern_bytes(10000, 3);
  SpyDesc desc(data);
  QelByteStream s(&desc, false);
  uint64_t length = 0;
  EXPECT_TRUE(s.get_length(&length));
  EXPECT_EQ(length, 10000u);
  char buffer[4096];
  // 100 bytes across the first window edge: the refill at the window's end
  // needs no seek.
  EXPECT_TRUE(s.read_exactly_at(0, buffer, 1));
  EXPECT_TRUE(s.read_exactly_at(2000, buffer, 100));
  EXPECT_EQ(std::string(buffer, 100), data.substr(2000, 100));
  EXPECT_EQ(desc.log, (std::vector<std::string>{"read 0 2048", "read 2048 2048"}));
  // read_at continues past a full window straight from the descriptor.
  desc.log.clear();
  uint64_t got = 0;
  EXPECT_TRUE(s.read_at(4000, buffer, 3000, &got));
  EXPECT_EQ(got, 3000u);
  EXPECT_EQ(std::string(buffer, 3000), data.substr(4000, 3000));
  EXPECT_EQ(desc.log, (std::vector<std::string>{"read 4096 2904"}));
  // Near the end: what is there, and false for an exact read that runs out.
  EXPECT_TRUE(s.read_at(9990, buffer, 100, &got));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::string(buffer, 10), data.substr(9990));
  EXPECT_FALSE(s.read_exactly_at(9998, buffer, 4));
  EXPECT_TRUE(s.is_ok());
  EXPECT_FALSE(s.read_exactly_at(7000, buffer, 3500));  // large and short: the end, no failure
  EXPECT_TRUE(s.is_ok());
  EXPECT_TRUE(s.read_exactly_at(9000, buffer, 1000));
  EXPECT_EQ(std::string(buffer, 1000), data.substr(9000));
  uint64_t run = 0;
  EXPECT_NE(s.pointer_at(3, &run), nullptr);  // a refill starts at the position
  EXPECT_EQ(run, 2048u);
  EXPECT_EQ(s.window_start(), 3u);
  EXPECT_EQ(s.pointer_at(10000, &run), nullptr);
}

TEST(ByteStream, ReadThenWriteInOneWindowWritesInPlace) {
  // The window was filled by reading; writing into it and past the end
  // must write it back where it came from.
  SpyDesc desc("0123456789");
  QelByteStream s(&desc, false);
  char c[4];
  EXPECT_TRUE(s.read_exactly_at(0, c, 4));
  s.write_at(4, "ab", 2);
  s.write_at(10, "XYZ", 3);  // appending right after the data
  s.flush();
  EXPECT_EQ(desc.data, "0123ab6789XYZ");
}

TEST(ByteStream, RandomTransfersMatchAPlainBuffer) {
  io_test::TempDir dir;
  const std::string path = dir.file("random.bin");
  std::mt19937 rng(12345);
  std::string model = io_test::pattern_bytes(9000, 5);
  write_file(path, model);
  QelByteStream s;
  ASSERT_EQ(s.open_file(str(path), QelOpenMode::read | QelOpenMode::write | QelOpenMode::open_existing).code(), 0);
  for (int step = 0; step < 3000; ++step) {
    const uint64_t pos = rng() % 12000;
    const uint64_t n = (rng() % 4 == 0) ? rng() % 5000 : rng() % 300;
    const int op = rng() % 3;
    if (op == 0) {
      const std::string bytes = io_test::pattern_bytes(n, step + 100);
      s.write_at(pos, bytes.data(), n);
      if (model.size() < pos + n) model.resize(pos + n, '\0');
      model.replace(pos, n, bytes);
    } else if (op == 1) {
      std::string got(n, '?');
      const bool ok = s.read_exactly_at(pos, got.data(), n);
      const bool expect = pos + n <= model.size();
      ASSERT_EQ(ok, expect) << "step " << step;
      if (ok) {
        ASSERT_EQ(got, model.substr(pos, n)) << "step " << step;
      }
    } else {
      std::string got(n, '?');
      uint64_t count = 0;
      ASSERT_TRUE(s.read_at(pos, got.data(), n, &count)) << "step " << step;
      // A read may stop early at a window edge, never after the model's end.
      ASSERT_LE(pos + count, std::max<uint64_t>(model.size(), pos));
      ASSERT_EQ(got.substr(0, count), model.substr(std::min<uint64_t>(pos, model.size()), count)) << step;
    }
    ASSERT_TRUE(s.is_ok()) << "step " << step;
  }
  s.flush();
  s.reset();
  EXPECT_EQ(read_file(path), model);
}

TEST(ByteStream, OpenFileLimitsAndFailures) {
  io_test::TempDir dir;
  QelByteStream s;
  EXPECT_EQ(s.open_file(str(dir.file("none")), 545).code(), QEL_ERR_NOT_FOUND);
  EXPECT_TRUE(s.is_memory());
  write_file(dir.file("f"), io_test::pattern_bytes(5000));
  ASSERT_EQ(s.open_file(str(dir.file("f")), 545).code(), 0);
  EXPECT_EQ(qel_thrown_code([&] { s.extend_io_limit(10); }), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(last_text(), "in QelByteStream::extend_io_limit, extending IO limit on non-IO or already not limited");
  QelByteStream m;
  EXPECT_EQ(qel_thrown_code([&] { m.extend_io_limit(10); }), QEL_ERR_INCONSISTENT);

  // A limit stops refills; extending it lets them go further.
  SpyDesc desc(io_test::pattern_bytes(5000));
  QelByteStream l(&desc, false, 1000);
  char c[2048];
  uint64_t got = 0;
  EXPECT_TRUE(l.read_at(0, c, 2048, &got));
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(desc.log.back(), "read 0 1000");
  EXPECT_EQ(l.extend_io_limit(500), 1500u);
  EXPECT_TRUE(l.read_at(1000, c, 2048, &got));
  EXPECT_EQ(got, 500u);

  // A descriptor that cannot seek refuses positions it has passed.
  SpyDesc pipe_like("abcdef", false);
  QelByteStream p(&pipe_like, false);
  EXPECT_FALSE(p.is_seekable());
  uint64_t length = 0;
  EXPECT_FALSE(p.get_length(&length));
  EXPECT_EQ(qel_thrown_code([&] { p.raw_length(); }), QEL_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(p.read_exactly_at(0, c, 3));
  EXPECT_FALSE(p.read_exactly_at(4000, c, 3));
  EXPECT_EQ(p.get_status().code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(last_text(), "in QelByteStream::io_seek, IO descriptor not seek-able");

  // Write failures stick.
  SpyDesc failing;
  failing.fail_writes = true;
  QelByteStream f(&failing, false);
  f.write_at(0, "x", 1);
  f.flush_buffer(false);
  EXPECT_EQ(f.status_code(), QEL_ERR_WRITE_OUTPUT);
  EXPECT_EQ(f.window_size(), 0u);  // given up: nothing is written again later
  EXPECT_FALSE(f.window_dirty());
  f.write_at(1, "y", 1);
  f.reset();
  EXPECT_EQ(failing.log.size(), 1u);
}

TEST(ByteStream, MoveAssignmentTakesEverything) {
  SpyDesc* desc = new SpyDesc;
  QelByteStream a(desc, true);
  a.write_at(0, "moved", 5);
  QelByteStream b;
  b = std::move(a);
  EXPECT_TRUE(a.is_memory());
  EXPECT_TRUE(b.is_descriptor());
  EXPECT_EQ(b.window_size(), 5u);
  b.flush();
  EXPECT_EQ(desc->data, "moved");
  b.reset();  // deletes the owned descriptor (the sanitizer checks)
}

TEST(ByteStream, AppendFromMemoryAndFiles) {
  QelByteStream empty;
  QelByteStream to;
  QelByteStreamIter src = empty.begin(), dst = to.begin();
  EXPECT_EQ(dst.append(src, ~uint64_t(0)).code(), 1);  // nothing to copy

  const std::string data = io_test::pattern_bytes(300000, 9);
  QelByteStream from;
  from.write_at(0, data.data(), data.size());
  src = QelByteStreamIter(&from, 1000);
  dst = to.begin();
  QelMessageDigest digest;
  EXPECT_EQ(dst.append(src, ~uint64_t(0), &digest).code(), 0);
  EXPECT_EQ(src.position(), 300000u);
  EXPECT_EQ(dst.position(), 299000u);
  EXPECT_EQ(bytes_of(to, 0, 300000), data.substr(1000));
  digest.finalize();
  QelMessageDigest direct;
  direct.update(data.data() + 1000, 299000);
  direct.finalize();
  EXPECT_TRUE(digest == direct);

  // More than there is: the copy ends short with 1039.
  src = QelByteStreamIter(&from, 299990);
  QelByteStream small;
  dst = small.begin();
  EXPECT_EQ(dst.append(src, 20).code(), QEL_ERR_NEED_MORE);
  EXPECT_EQ(last_text(), "in QelByteStreamIter::append");
  EXPECT_EQ(small.raw_length(), 10u);

  // A big copy from a file goes through the buffer, in chunks.
  io_test::TempDir dir;
  write_file(dir.file("big"), data);
  QelByteStream file;
  ASSERT_EQ(file.open_file(str(dir.file("big")), 545).code(), 0);
  QelByteStream copy;
  src = file.begin();
  dst = copy.begin();
  EXPECT_EQ(dst.append(src, 250000, nullptr, 65536).code(), 0);
  EXPECT_EQ(bytes_of(copy, 0, 300000), data.substr(0, 250000));
  src = QelByteStreamIter(&file, 100000);
  EXPECT_EQ(dst.append(src, 250000, nullptr, 65536).code(), QEL_ERR_FAILED);  // the file ends first

  // A destination that fails stops the copy and is the answer.
  src = file.begin();
  QelByteStream attached;
  attached.attach_memory(data.data(), 10);
  dst = attached.begin();
  EXPECT_EQ(dst.append(src, 200000).code(), QEL_ERR_NO_MEMORY);
}

TEST(ByteStream, AppendFromARealPipe) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string data = io_test::pattern_bytes(200000, 11);
  std::thread writer([&] {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(p[1], data.data() + done, std::min<size_t>(7000, data.size() - done));
      if (n <= 0) break;
      done += n;
    }
    ::close(p[1]);
  });
  CQELFile* in = io_test::standard_input_from(p[0]);
  ::close(p[0]);
  QelByteStream from(in, true);
  QelByteStream to;
  QelByteStreamIter src = from.begin(), dst = to.begin();
  QelMessageDigest digest;
  // Unknown count to the end of a pipe: everything is copied, and the end
  // of the source answers 1039.
  EXPECT_EQ(dst.append(src, ~uint64_t(0), &digest).code(), QEL_ERR_NEED_MORE);
  writer.join();
  EXPECT_TRUE(from.is_ok());
  EXPECT_EQ(to.raw_length(), data.size());
  EXPECT_EQ(bytes_of(to, 0, data.size()), data);
  digest.finalize();
  QelMessageDigest direct;
  direct.update(data.data(), data.size());
  direct.finalize();
  EXPECT_TRUE(digest == direct);
}

TEST(ByteStream, IteratorMoves) {
  QelByteStream s;
  s.write_at(0, "0123456789", 10);
  QelByteStreamIter it = s.begin();
  EXPECT_TRUE(it.skip(4));
  EXPECT_FALSE(it.skip(7));
  EXPECT_EQ(it.position(), 4u);
  EXPECT_TRUE(it.back(4));
  EXPECT_FALSE(it.back(1));
  EXPECT_TRUE(it.seek_to(10));
  EXPECT_TRUE(it.seek_to(2));
  uint64_t rest = 0;
  EXPECT_TRUE(it.remaining(&rest));
  EXPECT_EQ(rest, 8u);
  uint64_t run = 0;
  const uint8_t* p = it.get_run(&run, 3, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), run), "234");
  EXPECT_EQ(it.position(), 5u);

  SpyDesc pipe_like("abcdefghij", false);
  QelByteStream ps(&pipe_like, false);
  QelByteStreamIter pi = ps.begin();
  EXPECT_TRUE(pi.skip(6));  // consumed run by run
  EXPECT_FALSE(pi.back(1));
  EXPECT_FALSE(pi.remaining(&rest));
  uint8_t b = 0;
  EXPECT_TRUE(pi.read_byte(&b));
  EXPECT_EQ(b, 'g');
  EXPECT_FALSE(pi.skip(10));
}

TEST(ByteStream, DescriptorOverAStream) {
  CQELIODescOverByteStream d;
  EXPECT_TRUE(d.IsSeekable());
  uint64_t n = 0;
  EXPECT_EQ(d.Write("hello world", 11, &n).code(), 0);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(d.Length(), 11u);
  uint64_t pos = 0;
  EXPECT_EQ(d.Seek(-1, 0, &pos).code(), QEL_ERR_MALFORMED);
  EXPECT_EQ(d.Seek(0, 7, &pos).code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(d.Seek(-5, 2, &pos).code(), 0);
  EXPECT_EQ(pos, 6u);
  char c[16];
  EXPECT_EQ(d.Read(c, 16, &n).code(), 0);
  EXPECT_EQ(std::string(c, n), "world");
  EXPECT_EQ(d.Read(c, 16, &n).code(), 0);  // at the end: nothing, no failure
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(d.Seek(100, 0, &pos).code(), 0);
  EXPECT_EQ(d.Read(c, 16, &n).code(), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(d.ReadAt(0, c, 5, &n).code(), 0);
  EXPECT_EQ(std::string(c, n), "hello");
  EXPECT_EQ(d.Abandon().code(), 0);
  EXPECT_EQ(d.Commit().code(), 0);
  EXPECT_EQ(d.Close().code(), 0);
  EXPECT_EQ(d.stream().raw_length(), 0u);

  // Over a stream whose length cannot be had.
  SpyDesc* pipe_like = new SpyDesc("data", false);
  QelByteStream ps(pipe_like, true);
  CQELIODescOverByteStream over(ps);
  EXPECT_TRUE(ps.is_memory());  // taken over
  EXPECT_FALSE(over.IsSeekable());
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(over.Seek(0, 2)); }), QEL_ERR_BAD_STATE);
  EXPECT_EQ(last_text(), "calling CQELIODescOverByteStream::Length, but length is unknown");
  EXPECT_EQ(over.Seek(3, 0).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(over.Read(c, 16, &n).code(), 0);
  EXPECT_EQ(std::string(c, n), "data");

  // Commit writes back, syncs and commits; a failed write-back is no commit.
  SpyDesc* target = new SpyDesc;
  QelByteStream ts(target, true);
  CQELIODescOverByteStream t(ts);
  ASSERT_EQ(t.Write("abc", 3, &n).code(), QEL_OK);
  EXPECT_EQ(t.Commit().code(), 0);
  EXPECT_EQ(target->log, (std::vector<std::string>{"write 0 3", "sync", "commit"}));
  ASSERT_EQ(t.Write("d", 1, &n).code(), QEL_OK);
  target->fail_writes = true;
  EXPECT_EQ(t.Commit().code(), QEL_ERR_WRITE_OUTPUT);
  EXPECT_EQ(target->log, (std::vector<std::string>{"write 0 3", "sync", "commit", "write 3 1", "sync"}));
  EXPECT_EQ(t.Close().code(), QEL_ERR_WRITE_OUTPUT);
}

namespace {

// Every write throws what it is told to.
class ThrowingDesc final : public CQELIODesc {
 public:
  explicit ThrowingDesc(bool bad_alloc) : bad_alloc_(bad_alloc) {}
  QelError Write(const void*, uint64_t, uint64_t*) override {
    ++writes;
    if (bad_alloc_) throw std::bad_alloc();
    QelError::raise(QEL_ERR_WRITE_OUTPUT);
  }
  int writes = 0;

 private:
  bool bad_alloc_;
};

}  // namespace

TEST(ByteStream, AWriteBackThatThrowsNeverEndsTheProgram) {
  // Destroyed, moved over and reset with a dirty window: the write-back's
  // exception is logged and goes no further (a destructor letting it out
  // would end the program).
  for (bool bad_alloc : {false, true}) {
    SCOPED_TRACE(bad_alloc ? "bad_alloc" : "QelError");
    ThrowingDesc desc(bad_alloc);
    {
      QelByteStream stream(&desc, false);
      stream.write_at(0, "abc", 3);
    }
    EXPECT_EQ(desc.writes, 1);
    QelByteStream moved_over(&desc, false);
    moved_over.write_at(0, "abc", 3);
    moved_over = QelByteStream();
    EXPECT_EQ(desc.writes, 2);
    EXPECT_TRUE(moved_over.is_memory());
    QelByteStream reset(&desc, false);
    reset.write_at(0, "abc", 3);
    reset.reset();
    EXPECT_EQ(desc.writes, 3);
    EXPECT_TRUE(reset.is_ok());
  }
}
