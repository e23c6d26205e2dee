// The grid over a 4 GiB sparse file: scrolling reads only the shown window,
// the first line equals xxd's bytes, memory stays flat over a thousand
// scrolls, and a file that shrinks under a view at 3 GiB rebuilds its lines
// beyond the end without allocating for the bytes before the top.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's count of live bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "diff/hexedit/vq_file_data_provider.h"
#include "diff/hexedit/vq_presentation_grid.h"
#include "foundation/core/qel_error.h"
#include "tests/common/command_output.h"

using VqBinary::FileDataProvider;
using VqBinary::PresentationGrid;

namespace {

constexpr uint64_t kThreeGiB = 3221225472;

// Bytes the heap holds for live blocks (a sanitizer's quarantine aside).
uint64_t live_heap() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

std::string hex_of_line(const PresentationGrid& grid, size_t line) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const size_t first = grid.lines()[line].first_item;
  for (size_t i = first; i < first + grid.bytes_per_line(); ++i) {
    const PresentationGrid::Item item = grid.items()[i];
    out += digits[(item >> 4) & 15];
    out += digits[item & 15];
  }
  return out;
}

}  // namespace

TEST(HexeditBigFile, ScrollsAFourGibFileByItsWindow) {
  const std::string path = ::testing::TempDir() + "hexedit_big_" + std::to_string(getpid());
  const std::string quoted = shell_quoted(path);
  int status = -1;
  command_output("truncate -s 4G " + quoted + " && printf BIVANE | dd of=" + quoted +
                     " bs=1 seek=3221225472 conv=notrunc status=none",
                 &status);
  ASSERT_EQ(status, 0);
  {
    FileDataProvider data(path);
    ASSERT_EQ(data.get_length(), uint64_t(4) << 30);
    PresentationGrid grid;
    grid.set_data_provider(&data);
    grid.set_bytes_per_line(16);
    grid.set_line_count(60);
    grid.refresh(false);

    const uint64_t reads = data.read_calls();
    grid.scroll_to_line(kThreeGiB / 16);
    grid.refresh(false);
    EXPECT_EQ(data.read_calls(), reads + 1);
    EXPECT_LE(data.largest_read(), 60u * 16u);
    EXPECT_EQ(grid.lines()[0].data_position, kThreeGiB);
    std::string xxd = command_output("xxd -s 3221225472 -l 16 -p " + quoted);
    while (!xxd.empty() && xxd.back() == '\n') xxd.pop_back();
    EXPECT_EQ(hex_of_line(grid, 0), xxd);
    EXPECT_EQ(hex_of_line(grid, 0).substr(0, 12), "424956414e45");  // "BIVANE"

    std::mt19937_64 random(138);
    for (int i = 0; i < 20; ++i) {
      grid.scroll_to_line(random() % grid.total_lines());
      grid.refresh(false);
    }
    const uint64_t heap = live_heap(), resident = resident_bytes();
    for (int i = 0; i < 1000; ++i) {
      grid.scroll_to_line(random() % grid.total_lines());
      grid.refresh(false);
    }
    EXPECT_LT(live_heap(), heap + 64 * 1024);
    RecordProperty("resident_growth_bytes", std::to_string(int64_t(resident_bytes()) - int64_t(resident)));
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(resident_bytes(), resident + 32 * 1024 * 1024);  // freed blocks wait in the quarantine
#else
    EXPECT_LT(resident_bytes(), resident + 1024 * 1024);
#endif

    // The file shrinks to 10 bytes under a view at 3 GiB.
    grid.scroll_to_line(kThreeGiB / 16);
    grid.refresh(false);
    command_output("truncate -s 10 " + quoted, &status);
    ASSERT_EQ(status, 0);
    data.reload();
    EXPECT_TRUE(grid.layout_dirty());
    const uint64_t before = live_heap();
    grid.refresh(false);
    EXPECT_LT(live_heap(), before + 1024 * 1024);
    EXPECT_EQ(grid.top_offset(), int64_t(kThreeGiB));
    ASSERT_EQ(grid.lines().size(), 60u);
    ASSERT_EQ(grid.items().size(), 960u);
    for (const PresentationGrid::Line& line : grid.lines()) EXPECT_EQ(line.data_position, PresentationGrid::kNoData);
    for (PresentationGrid::Item item : grid.items()) ASSERT_EQ(item, PresentationGrid::kBeyondEnd);

    // Reading past the shrunk file is the provider's short-read error.
    uint8_t byte = 0;
    EXPECT_THROW(data.read(10, 1, &byte), QelError);
    EXPECT_THROW(data.replace(0, 1, {}), QelError);
  }
  std::remove(path.c_str());
}

TEST(HexeditBigFile, AMissingFileIsASystemError) {
  try {
    FileDataProvider data(::testing::TempDir() + "hexedit_no_such_file");
    FAIL() << "opened";
  } catch (const QelError& e) {
    EXPECT_GE(e.code(), QEL_ERR_FIRST);
  }
}
