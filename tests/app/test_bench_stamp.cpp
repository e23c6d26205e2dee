// The benchmark's first-paint stamp: off without a file, one whole number
// of the monotonic clock written once, a failure reported and nothing left
// behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/app_bench_stamp.h"

namespace {

// A file that cannot be opened reads as an empty string, so callers check for emptiness before
// using the text.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

TEST(BenchStamp, OffWithoutAFile) {
  // The cast gives both list elements one type, which the braced list needs; null and an empty
  // path must behave alike.
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    QxBenchStamp stamp(path);
    EXPECT_FALSE(stamp.pending());
    // With stamping off there is nothing to write, and that counts as success.
    EXPECT_TRUE(stamp.stamp(QxBenchStamp::now_ns()));
  }
}

TEST(BenchStamp, WritesTheFirstTimeOnly) {
  const std::string path = ::testing::TempDir() + "/bench_stamp_once";
  ::unlink(path.c_str());
  QxBenchStamp stamp(path.c_str());
  ASSERT_TRUE(stamp.pending());
  // The stamped value is read between these two clock readings, so the number in the file must lie
  // between them.
  const int64_t before = QxBenchStamp::now_ns();
  ASSERT_TRUE(stamp.stamp(QxBenchStamp::now_ns()));
  const int64_t after = QxBenchStamp::now_ns();
  EXPECT_FALSE(stamp.pending());
  const std::string text = read_all(path);
  // Stops here on an empty file, where back() would be undefined and stoll would throw.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const long long written = std::stoll(text);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
  // A value one second past after would change the text if it were written.
  EXPECT_TRUE(stamp.stamp(after + 1000000000));
  EXPECT_EQ(read_all(path), text) << "a later paint leaves the first stamp";
  EXPECT_FALSE(exists(path + ".tmp"));
  ::unlink(path.c_str());
}

TEST(BenchStamp, UnwritableFileIsAFailure) {
  // The parent folder does not exist, so the file cannot be created.
  QxBenchStamp stamp((::testing::TempDir() + "/no_such_folder/stamp").c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(stamp.stamp(1));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("BIVANE_BENCH_STAMP"), std::string::npos);
  EXPECT_FALSE(stamp.pending()) << "tried once, not at every paint";
}

}  // namespace
