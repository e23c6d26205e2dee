// I/O descriptors: the defaults of the interface, the exact-count loops and
// the null channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"

using io_test::last_text;

namespace {

// A channel that hands out its bytes in pieces of at most `piece` bytes and
// counts the calls.
class PieceChannel : public CQELIODesc {
 public:
  PieceChannel(std::string data, uint64_t piece) : data_(std::move(data)), piece_(piece) {}
  // Reaching the end is reported as QEL_OK with *read set to 0, not as an error, so a loop over
  // this channel has to watch the count. With 10 bytes and a piece of 3 the calls give 3, 3, 3, 1
  // and then 0.
  QelError Read(void* buffer, uint64_t count, uint64_t* read) override {
    ++reads;
    uint64_t n = std::min<uint64_t>({count, piece_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    if (read) *read = n;
    return QelError(QEL_OK);
  }
  // The piece size plays no part here: a write is cut by `room` alone. Once room is used up, the
  // call still returns QEL_OK with 0 bytes taken.
  QelError Write(const void* buffer, uint64_t count, uint64_t* written) override {
    ++writes;
    uint64_t n = std::min<uint64_t>(count, room);
    out.append(static_cast<const char*>(buffer), n);
    room -= n;
    if (written) *written = n;
    return QelError(QEL_OK);
  }
  int reads = 0;
  int writes = 0;
  // All bits set, so writes are unlimited until a test lowers it.
  uint64_t room = ~uint64_t(0);
  std::string out;

 private:
  std::string data_;
  uint64_t piece_;
  uint64_t pos_ = 0;
};

}  // namespace

TEST(IODesc, BaseDefaults) {
  PieceChannel c("", 1);
  EXPECT_FALSE(c.IsSeekable());
  EXPECT_EQ(c.get_breaker(), nullptr);
  EXPECT_EQ(c.set_breaker(nullptr).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(last_text(), "set_breaker not supported");
  // Length, Seek, Tell and ReadAt raise their error, while the other unsupported calls in this
  // test return it. Hence the lambda around each of them.
  EXPECT_EQ(qel_thrown_code([&] { c.Length(); }), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(last_text(), "CQELIODesc does not have Length");
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(c.Seek(0, 0)); }), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(last_text(), "CQELIODesc does not have Seek");
  uint64_t p = 0;
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(c.Tell(&p)); }), QEL_ERR_NOT_SUPPORTED);  // Tell is a Seek
  EXPECT_EQ(c.Close().code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(last_text(), "CQELIODesc::Close");
  EXPECT_EQ(c.Flush().code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(last_text(), "CQELIODesc::Flush");
  EXPECT_EQ(c.SetBlockingMode(true).code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(last_text(), "CQELIODesc::SetBlockingMode");
  EXPECT_EQ(c.Abandon().code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(last_text(), "");  // a bare code leaves no stale text
  EXPECT_EQ(c.Commit().code(), QEL_ERR_NOT_SUPPORTED);
  // Sync is the one call returning a QelError here that succeeds by default.
  EXPECT_EQ(c.Sync().code(), 0);
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(c.ReadAt(0, &p, 1)); }), QEL_ERR_NOT_SUPPORTED);
}

TEST(IODesc, ReadExactlyLoopsAndReportsShortData) {
  {
    PieceChannel c("0123456789", 3);
    char buffer[16] = {};
    EXPECT_EQ(c.ReadExactly(buffer, 0).code(), 0);
    EXPECT_EQ(c.reads, 0);  // no Read for nothing
    EXPECT_EQ(c.ReadExactly(buffer, 10).code(), 0);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // 3 + 3 + 3 + 1 bytes: the loop stops as soon as the count is met, without a fifth read to
    // look for the end.
    EXPECT_EQ(c.reads, 4);
  }
  {
    PieceChannel c("0123456789", 4);
    char buffer[16] = {};
    // The reads give 4, 4 and 2 bytes, then 0 while one byte is still owed. That empty read is
    // what turns into QEL_ERR_NEED_MORE.
    EXPECT_EQ(c.ReadExactly(buffer, 11).code(), QEL_ERR_NEED_MORE);
    EXPECT_EQ(last_text(), "in CQELIODesc::ReadExactly");
    EXPECT_EQ(std::string(buffer, 10), "0123456789");  // the 10 bytes were copied
  }
}

TEST(IODesc, WriteExactlyLoopsAndReportsAZeroWrite) {
  PieceChannel c("", 1);
  c.room = 7;
  EXPECT_EQ(c.WriteExactly("abcdefghij", 0).code(), 0);
  EXPECT_EQ(c.writes, 0);
  // The first Write takes 7 of the 10 bytes and the second takes none. A zero write ends the loop
  // with an error, since repeating it could go on forever; the 7 bytes already written stay
  // written.
  EXPECT_EQ(c.WriteExactly("abcdefghij", 10).code(), QEL_ERR_FAILED);
  EXPECT_EQ(last_text(), "in CQELIODesc::WriteExactly, cannot write all data");
  EXPECT_EQ(c.out, "abcdefg");
}

TEST(IODesc, DummyCountsWritesAndReadsZeros) {
  CQELIODummyDesc d;
  EXPECT_TRUE(d.IsSeekable());
  EXPECT_EQ(d.set_breaker(nullptr).code(), 0);
  uint64_t n = 0;
  EXPECT_EQ(d.Write("hello", 5, &n).code(), 0);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(d.Write("abc", 3, &n).code(), 0);
  EXPECT_EQ(d.position(), 8u);
  EXPECT_EQ(d.high_water_mark(), 8u);
  EXPECT_EQ(d.get_position(), 8u);
  // Length stays 0 although 8 bytes were written; the extent of the data shows in the high-water
  // mark.
  EXPECT_EQ(d.Length(), 0u);

  uint64_t pos = 99;
  // A target before the start is clamped to 0 and is no error.
  EXPECT_EQ(d.Seek(-4, 0, &pos).code(), 0);
  EXPECT_EQ(pos, 0u);
  // Origin 2 counts from the mark, not from Length(): 8 - 3 = 5. Origin 1 then counts from the
  // position: 5 + 1 = 6.
  EXPECT_EQ(d.Seek(-3, 2, &pos).code(), 0);  // from the mark
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(d.Seek(1, 1, &pos).code(), 0);
  EXPECT_EQ(pos, 6u);

  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // Position 6 and mark 8 leave two bytes, which come back as zeros; the third byte keeps its 'x',
  // so nothing past the count is touched.
  EXPECT_EQ(d.Read(buffer, 8, &n).code(), 0);
  EXPECT_EQ(n, 2u);  // up to the mark, without moving
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0x", 3));
  EXPECT_EQ(d.get_position(), 6u);
  // Seeking past the mark is allowed and does not raise it: the read at 20 gives 0 bytes, and
  // ReadAt(7) still finds 8 - 7 = 1.
  ASSERT_EQ(d.Seek(20, 0).code(), QEL_OK);
  EXPECT_EQ(d.Read(buffer, 8, &n).code(), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(d.ReadAt(7, buffer, 8, &n).code(), 0);
  EXPECT_EQ(n, 1u);

  EXPECT_EQ(d.Close().code(), 0);
  EXPECT_EQ(d.Flush().code(), 0);
  EXPECT_EQ(d.Abandon().code(), 0);
  EXPECT_EQ(d.Commit().code(), 0);
  EXPECT_EQ(d.Sync().code(), 0);
  // The null channel leaves this one at the interface's default.
  EXPECT_EQ(d.SetBlockingMode(false).code(), QEL_ERR_NOT_IMPLEMENTED);
}
