// Text enumerators over byte streams, I/O descriptors and text streams, and
// a 200 MB file read block by block with bounded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "foundation/io/qel_stream_enumerators.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/text/qel_text_enumerator.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"
#include "foundation/test_text_enum_util.h"

namespace {

constexpr uint64_t npos = QelTextEnumerator::npos;
using Ptr = QelTextEnumerator::Ptr;

// A seekable descriptor whose reads fail.
class FailingDesc : public CQELIODesc {
 public:
  bool IsSeekable() const override { return true; }
  uint64_t Length() const override { return 100; }
  QelError Seek(int64_t, int, uint64_t* p) override {
    if (p) *p = 0;
    return QelError(QEL_OK);
  }
  QelError Read(void*, uint64_t, uint64_t* read) override {
    if (read) *read = 0;
    return QelError(QEL_ERR_ACCESS_DENIED, u"read refused for the test");
  }
};

std::string description_text() {
  return QelError::get_thread_description().text.to_wx_string().utf8_string();
}

TEST(TextEnumeratorStreams, ByteStream) {
  const std::string bytes = io_test::pattern_bytes(50);
  QelByteStream stream;
  stream.attach_memory(bytes.data(), bytes.size());
  Ptr e(new QelByteStreamTextEnumerator(&stream, 7));
  EXPECT_TRUE(e->is_aligned());
  EXPECT_EQ(e->get_encoding(), QelEncoding::raw_bytes);
  EXPECT_EQ(e->get_length(), 50u);
  EXPECT_EQ(e->get_block_size(), 7u);
  QelDescStr piece;
  uint64_t offset = 0;
  e->read_block(10, piece, offset);
  EXPECT_EQ(offset, 3u);
  EXPECT_EQ(piece_bytes(piece), bytes.substr(7, 7));
  e->read_block(49, piece, offset);
  EXPECT_EQ(piece_bytes(piece), bytes.substr(49));
  EXPECT_EQ(piece_bytes(e->read_all()), bytes);
  Ptr by_default(new QelByteStreamTextEnumerator(&stream, 0));
  EXPECT_EQ(by_default->get_block_size(), 16384u) << "a block size of 0 takes the default";
  EXPECT_EQ(piece_bytes(by_default->read_range(3, 40)), bytes.substr(3, 40));

  Ptr none(new QelByteStreamTextEnumerator());
  EXPECT_EQ(none->get_length(), npos);
  char buffer[4];
  uint64_t got = 0;
  EXPECT_EQ(qel_thrown_code([&] { none->read(0, buffer, 4, got); }), QEL_ERR_INCONSISTENT);

  FailingDesc failing;
  QelByteStream broken(&failing, false);
  Ptr bad(new QelByteStreamTextEnumerator(&broken, 16));
  EXPECT_EQ(qel_thrown_code([&] { bad->read(0, buffer, 4, got); }), QEL_ERR_ACCESS_DENIED);
  EXPECT_NE(description_text().find("read refused for the test"), std::string::npos) << description_text();
}

TEST(TextEnumeratorStreams, IODescriptor) {
  io_test::TempDir dir;
  const std::string bytes = io_test::pattern_bytes(100000, 3);
  io_test::write_file(dir.file("data"), bytes);
  CQELFile file(io_test::str(dir.file("data")));
  ASSERT_EQ(file.open(545).code(), 0);
  Ptr e(new QelIODescTextEnumerator(&file, 4096));
  EXPECT_EQ(e->get_length(), bytes.size());
  EXPECT_EQ(e->get_aligned().get(), e.get());
  QelDescStr piece;
  uint64_t offset = 0;
  e->read_block(9000, piece, offset);
  EXPECT_EQ(9000 - offset, 8192u);
  EXPECT_EQ(piece_bytes(piece), bytes.substr(8192, 4096));
  EXPECT_EQ(piece_bytes(e->read_range(99990, 100)), bytes.substr(99990));

  // Several readers share the descriptor: every read holds its lock.
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      Ptr mine(new QelIODescTextEnumerator(&file, 1000));
      std::mt19937 rng(t);
      for (int i = 0; i < 200; ++i) {
        const uint64_t p = rng() % bytes.size();
        if (piece_bytes(mine->read_range(p, 300)) != bytes.substr(p, 300)) ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);

  Ptr none(new QelIODescTextEnumerator());
  EXPECT_EQ(none->get_block_size(), 16384u);
  EXPECT_EQ(qel_thrown_code([&] { none->get_length(); }), QEL_ERR_INCONSISTENT);
  FailingDesc failing;
  Ptr bad(new QelIODescTextEnumerator(&failing, 16));
  char buffer[4];
  uint64_t got = 0;
  EXPECT_EQ(qel_thrown_code([&] { bad->read(0, buffer, 4, got); }), QEL_ERR_ACCESS_DENIED);
}

// Bytes in memory behind a descriptor that counts its positioned reads and
// refuses every read that reaches `fail_from`.
class CountingDesc : public CQELIODesc {
 public:
  explicit CountingDesc(std::string bytes) : m_bytes(std::move(bytes)) {}
  bool IsSeekable() const override { return true; }
  uint64_t Length() const override { return m_bytes.size(); }
  QelError ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read) override {
    ++calls;
    if (read) *read = 0;
    if (position + count > fail_from) return QelError(QEL_ERR_ACCESS_DENIED, u"read refused for the test");
    if (position >= m_bytes.size()) return QelError(1);
    const uint64_t n = std::min<uint64_t>(count, m_bytes.size() - position);
    std::memcpy(buffer, m_bytes.data() + position, n);
    if (read) *read = n;
    return QelError(QEL_OK);
  }
  // The file changes under the reader (another program writing it).
  void replace(std::string bytes) { m_bytes = std::move(bytes); }
  int calls = 0;
  uint64_t fail_from = npos;

 private:
  std::string m_bytes;
};

TEST(TextEnumeratorStreams, IODescriptorReadAhead) {
  const std::string bytes = io_test::pattern_bytes(10500, 5);
  // Block after block, in order, then out of order: the same pieces as
  // without read-ahead, in fewer calls; a piece handed out earlier keeps its
  // bytes when later blocks replace the read-ahead buffer.
  for (const bool backwards : {false, true}) {
    CountingDesc plain_desc(bytes), ahead_desc(bytes);
    Ptr plain(new QelIODescTextEnumerator(&plain_desc, 1000));
    Ptr ahead(new QelIODescTextEnumerator(&ahead_desc, 1000, 4));
    QelDescStr kept;
    uint64_t kept_offset = 0;
    ahead->read_block(backwards ? 5999 : 1500, kept, kept_offset);
    for (uint64_t k = 0; k <= (backwards ? 10u : 11u); ++k) {
      const uint64_t p = backwards ? 11000 - 1000 * k - 1 : 1000 * k + 7;
      QelDescStr a, b;
      uint64_t offset_a = 0, offset_b = 0;
      plain->read_block(p, a, offset_a);
      ahead->read_block(p, b, offset_b);
      EXPECT_EQ(piece_bytes(b), piece_bytes(a)) << "block at " << p;
      EXPECT_EQ(offset_b, offset_a) << p;
    }
    EXPECT_EQ(piece_bytes(kept), backwards ? bytes.substr(5000, 1000) : bytes.substr(1000, 1000));
    EXPECT_EQ(kept_offset, backwards ? 999u : 500u);
    if (backwards)
      EXPECT_EQ(ahead_desc.calls, plain_desc.calls + 1) << "out of order, every block is read alone";
    else
      EXPECT_LE(ahead_desc.calls, 9) << "against " << plain_desc.calls << " without read-ahead";
    EXPECT_EQ(piece_bytes(ahead->read_range(2500, 6000)), bytes.substr(2500, 6000));
  }

  // A read-ahead that reaches a failing stretch is dropped: the blocks
  // before it still read, the block that fails reports its own error.
  CountingDesc failing(bytes);
  failing.fail_from = 2500;
  Ptr ahead(new QelIODescTextEnumerator(&failing, 1000, 4));
  QelDescStr piece;
  uint64_t offset = 0;
  ahead->read_block(0, piece, offset);
  ahead->read_block(1000, piece, offset);
  EXPECT_EQ(piece_bytes(piece), bytes.substr(1000, 1000));
  EXPECT_EQ(qel_thrown_code([&] { ahead->read_block(2000, piece, offset); }), QEL_ERR_ACCESS_DENIED);
  EXPECT_NE(description_text().find("read refused for the test"), std::string::npos) << description_text();
}

// A file that ends inside a read-ahead and then grows: the block the buffer
// holds only in part and every block after it come from the file as it is
// now, with the bytes appended since; no block reads past the end it had.
TEST(TextEnumeratorStreams, IODescriptorReadAheadOverAGrowingFile) {
  const std::string grown = io_test::pattern_bytes(6500, 9);
  CountingDesc desc(grown.substr(0, 2500));
  Ptr ahead(new QelIODescTextEnumerator(&desc, 1000, 4));
  QelDescStr piece;
  uint64_t offset = 0;
  for (const uint64_t p : {0, 1000, 2000}) ahead->read_block(p, piece, offset);
  EXPECT_EQ(piece_bytes(piece), grown.substr(2000, 500));
  ahead->read_block(3000, piece, offset);
  EXPECT_TRUE(piece.is_empty());
  desc.replace(grown);
  for (uint64_t p = 1000; p <= 7000; p += 1000) {
    ahead->read_block(p + 3, piece, offset);
    EXPECT_EQ(piece_bytes(piece), p < grown.size() ? grown.substr(p, 1000) : std::string()) << "block at " << p;
    if (p < grown.size()) {
      EXPECT_EQ(offset, 3u) << p;
    }
  }
  EXPECT_EQ(piece_bytes(ahead->read_range(900, 5600)), grown.substr(900));
}

TEST(TextEnumeratorStreams, TextStream) {
  // A UTF-16 text with its byte-order mark: detected, read in units of the
  // stream from its first byte.
  std::string bytes = "\xFF\xFE";
  std::string expected_units;
  for (uint32_t cp : {0x48u, 0xE9u, 0x1F600u, 0x21u}) append_utf16le(bytes, cp);
  QelByteStream stream;
  stream.attach_memory(bytes.data(), bytes.size());
  const QelTextStreamReader reader(stream.begin(), QelEncoding::unspecified, false);
  Ptr e(new QelTextStreamEnumerator(reader, QelEncoding::unspecified, 3));
  EXPECT_EQ(e->get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(e->get_length(), bytes.size() / 2);
  EXPECT_FALSE(e->is_aligned());
  EXPECT_EQ(piece_bytes(e->get_aligned()->read_all()), bytes);
  // Blocks of three units split the pair; the aligned view does not.
  QelDescStr piece;
  uint64_t offset = 0;
  e->read_block(4, piece, offset);
  EXPECT_EQ(piece.length(), 3);
  TextPieceCursor cursor(e.get(), 4);
  std::vector<uint32_t> cps;
  for (auto it = cursor.at(0), end = cursor.at(cursor.length()); !(it == end); ++it) cps.push_back(it.code_point());
  EXPECT_EQ(cps, (std::vector<uint32_t>{0xFEFF, 0x48, 0xE9, 0x1F600, 0x21}));

  // A given encoding leaves the reader's own in force.
  const std::string plain = "plain text";
  QelByteStream plain_stream;
  plain_stream.attach_memory(plain.data(), plain.size());
  const QelTextStreamReader utf8_reader(plain_stream.begin(), QelEncoding::utf8, false);
  Ptr fixed(new QelTextStreamEnumerator(utf8_reader, QelEncoding::utf16, 4));
  EXPECT_EQ(fixed->get_encoding(), QelEncoding::utf8);
  EXPECT_EQ(piece_bytes(fixed->read_all()), plain);
}

// ---------------------------------------------------------------------------
// 200 MB, block by block


uint64_t fnv1a(uint64_t h, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(bytes[i])) * 0x100000001B3ull;
  return h;
}

TEST(TextEnumeratorStreams, LargeFileReadBlockByBlockInBoundedMemory) {
  constexpr uint64_t kSize = 200ull << 20;
  io_test::TempDir dir;
  const std::string path = dir.file("large.txt");
  // UTF-8 text of every sequence length, written one megabyte at a time.
  uint64_t written_hash = 0xCBF29CE484222325ull;
  {
    std::string chunk;
    std::mt19937 rng(11);
    const std::vector<uint32_t> cps = random_code_points(rng, 300000);
    for (uint32_t cp : cps) append_utf8(chunk, cp);
    chunk.resize(1 << 20);
    while ((static_cast<uint8_t>(chunk.back()) & 0xC0) == 0x80 || static_cast<uint8_t>(chunk.back()) >= 0xC0)
      chunk.back() = 'z';  // whole characters only at the chunk's end
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (uint64_t done = 0; done < kSize; done += chunk.size()) {
      ASSERT_EQ(fwrite(chunk.data(), 1, chunk.size(), out), chunk.size());
      written_hash = fnv1a(written_hash, chunk.data(), chunk.size());
    }
    fclose(out);
  }
  MemoryWatch memory;
  CQELFile file(io_test::str(path));
  ASSERT_EQ(file.open(545).code(), 0);
  Ptr raw(new QelIODescTextEnumerator(&file, 16384));
  Ptr text(new QelTextAutoAlignEnumerator(raw.get(), QelEncoding::utf8, 16384));
  ASSERT_EQ(text->get_length(), kSize);
  uint64_t read_hash = 0xCBF29CE484222325ull;
  uint64_t blocks = 0;
  QelDescStr piece;
  uint64_t offset = 0;
  for (uint64_t p = 0; p < kSize; ++blocks) {
    text->read_block(p, piece, offset);
    ASSERT_EQ(offset, 0u);
    ASSERT_FALSE(piece.is_empty());
    ASSERT_LE(piece.length(), 16384 + 8);
    ASSERT_NE(piece.get_data()[0] & 0xC0, 0x80) << "a block starts on a code point, at " << p;
    read_hash = fnv1a(read_hash, reinterpret_cast<const char*>(piece.get_data()), piece.byte_length());
    p += piece.length();
    memory.sample();
  }
  EXPECT_EQ(read_hash, written_hash);
  EXPECT_GE(blocks, kSize / (16384 + 8));
  EXPECT_LT(memory.heap_growth_mb(), 8u) << "reading must not hold the file in memory";
  if (MemoryWatch::rss_is_meaningful()) {
    EXPECT_LT(memory.rss_growth_mb(), 32u);
  }
}

}  // namespace
