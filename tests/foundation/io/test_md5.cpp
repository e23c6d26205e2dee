// MD5 digests: the RFC 1321 vectors, chunkings, and digests of files and
// ranges judged by md5sum.
#include <gtest/gtest.h>

#include <string>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/io/qel_message_digest.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"

using io_test::str;

namespace {

std::string hex(const QelMessageDigest& d) {
  // 32 hex digits for the 16 bytes of an MD5 digest, and the terminating NUL.
  char out[33];
  d.to_hex(out);
  return out;
}

// The null channel, refusing every read.
class RefusingDesc : public CQELIODummyDesc {
 public:
  // The count is zeroed before the error is returned, so a caller that looks at it sees no bytes.
  // Everything else, such as being seekable, comes from the null channel.
  QelError Read(void*, uint64_t, uint64_t* read) override {
    if (read) *read = 0;
    return QelError(QEL_ERR_ACCESS_DENIED, u"read refused for the test");
  }
};

std::string md5_of(const std::string& bytes) {
  QelMessageDigest d;
  d.update(bytes.data(), bytes.size());
  d.finalize();
  return hex(d);
}

// md5sum prints the digest followed by a file name, so the first 32 characters are the digest
// alone.
std::string md5sum(const std::string& command) { return io_test::run(command + " | md5sum").substr(0, 32); }

}  // namespace

TEST(Md5, Rfc1321Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors) EXPECT_EQ(md5_of(text), digest) << text;
}

TEST(Md5, ChunkingsAgreeAndFinalizeIsFinal) {
  // 10007 is prime, so every piece size below except 1 leaves a shorter last chunk.
  const std::string data = io_test::pattern_bytes(10007);
  const std::string whole = md5_of(data);
  // MD5 works on blocks of 64 bytes and keeps the last 8 of the final block for the length. The
  // sizes lie on both sides of 56 and 64, where buffering and padding change course.
  for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 4096}) {
    QelMessageDigest d;
    for (size_t i = 0; i < data.size(); i += piece) d.update(data.data() + i, std::min(piece, data.size() - i));
    d.finalize();
    EXPECT_EQ(hex(d), whole) << piece;
    d.finalize();  // a second call changes nothing
    EXPECT_EQ(hex(d), whole);
  }
  QelMessageDigest a, b;
  // Comparing raises unless both sides are finalized: first neither is, then just `a`. Two
  // finalized digests of no data are equal.
  EXPECT_EQ(qel_thrown_code([&] { (void)(a == b); }), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(io_test::last_text(), "in QelMessageDigest::operator==,trying to compare non finalized digest");
  a.finalize();
  EXPECT_EQ(qel_thrown_code([&] { (void)(a == b); }), QEL_ERR_INCONSISTENT);
  b.finalize();
  EXPECT_TRUE(a == b);
  // init() reopens a finalized digest, so the same object can take new data.
  b.init();
  b.update("x", 1);
  b.finalize();
  EXPECT_TRUE(a != b);
}

TEST(Md5, FilesAndRangesMatchMd5sum) {
  io_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // 55 bytes is the longest input whose padding and length still fit in one block; 56 needs a
  // second one. The last size is 3 MiB, far more than one block.
  for (size_t size : {0u, 1u, 55u, 56u, 64u, 3u << 20}) {
    const std::string path = dir.file("f" + std::to_string(size));
    // The size also feeds the seed, so the files differ in more than their length.
    io_test::write_file(path, io_test::pattern_bytes(size, static_cast<uint32_t>(size) + 1));
    const std::string expected = md5sum("cat '" + path + "'");

    // Through a descriptor, to the end.
    CQELFile f(str(path));
    ASSERT_EQ(f.open(545).code(), 0);
    QelMessageDigest by_desc;
    // The largest count means "to the end", so running out of data is no error here. The last
    // argument asks for the digest to be finalized as well.
    EXPECT_EQ(by_desc.update_from_descriptor(f, ~uint64_t(0), true).code(), 0);
    EXPECT_EQ(hex(by_desc), expected) << size;

    // Through a file stream, the whole length.
    QelByteStream s;
    ASSERT_EQ(s.open_file(str(path), 545).code(), 0);
    QelMessageDigest by_stream;
    // The stream variant takes no such flag, so finalize() has to follow before the digest can be
    // compared.
    by_stream.update_from_stream(s.begin(), size);
    by_stream.finalize();
    EXPECT_EQ(hex(by_stream), expected) << size;

    // A range in the middle, against dd.
    if (size >= 56) {
      // For 56 bytes this is skip 18 and count 28, a range that touches neither end of the file.
      const uint64_t skip = size / 3, count = size / 2;
      QelMessageDigest range;
      range.update_from_stream(QelByteStreamIter(&s, skip), count);
      range.finalize();
      // The two iflag values make dd take skip and count in bytes; without them they would be
      // counted in blocks of 64K.
      EXPECT_EQ(hex(range), md5sum("dd if='" + path + "' bs=64K iflag=skip_bytes,count_bytes skip=" + std::to_string(skip) +
                                   " count=" + std::to_string(count) + " status=none"))
          << size;
      // The same range read from a descriptor.
      ASSERT_EQ(f.Seek(static_cast<int64_t>(skip), 0).code(), 0);
      QelMessageDigest desc_range;
      EXPECT_EQ(desc_range.update_from_descriptor(f, count, true).code(), 0);
      EXPECT_EQ(hex(desc_range), hex(range));
    }
  }
}

TEST(Md5, DescriptorEndsAndShortData) {
  CQELIODescOverByteStream empty;
  QelMessageDigest d;
  EXPECT_EQ(d.update_from_descriptor(empty, ~uint64_t(0), true).code(), 0);
  EXPECT_EQ(hex(d), "d41d8cd98f00b204e9800998ecf8427e");

  // The stream adapter reports its end as success with no bytes: that ends
  // the loop as well.
  CQELIODescOverByteStream five;
  // Writing and reading share one position, so each digest below starts with a Seek.
  ASSERT_EQ(five.Write("12345", 5).code(), QEL_OK);
  ASSERT_EQ(five.Seek(0, 0).code(), QEL_OK);
  QelMessageDigest e;
  EXPECT_EQ(e.update_from_descriptor(five, ~uint64_t(0), true).code(), 0);
  EXPECT_EQ(hex(e), md5_of("12345"));
  ASSERT_EQ(five.Seek(0, 0).code(), QEL_OK);
  QelMessageDigest f;
  // An exact count is a demand: 6 bytes asked of 5 is an error, unlike the open-ended count above.
  // The digest stays open although finalizing was requested.
  EXPECT_EQ(f.update_from_descriptor(five, 6, true).code(), QEL_ERR_NEED_MORE);
  EXPECT_EQ(io_test::last_text(), "while computing file digest");
  EXPECT_FALSE(f.is_finalized());
  ASSERT_EQ(five.Seek(1, 0).code(), QEL_OK);
  QelMessageDigest g;
  // A count of 0 succeeds with data still waiting, and with the flag false the digest stays open
  // for more.
  EXPECT_EQ(g.update_from_descriptor(five, 0, false).code(), 0);
  EXPECT_FALSE(g.is_finalized());
}

TEST(Md5, StreamThatCannotBeReadRaisesInsteadOfDigestingLess) {
  QelByteStream s(new RefusingDesc, true);
  QelMessageDigest d;
  // The stream variant has no error code to hand back, so the descriptor's own code arrives as an
  // exception.
  EXPECT_EQ(qel_thrown_code([&] { d.update_from_stream(s.begin(), 100); }), QEL_ERR_ACCESS_DENIED);
}
