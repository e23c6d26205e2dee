#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/memory.h"

namespace {

// The VmFlags of the mapping that holds address, or "" when none is listed.
std::string vm_flags_at(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2 && line.find(':') > line.find(' ')) {
      inside = at >= begin && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool huge_pages_on_advice() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string s;
  std::getline(f, s);
  return s.find("[madvise]") != std::string::npos || s.find("[always]") != std::string::npos;
}

}  // namespace

TEST(PlatformMemory, LargeBlocksAreAdvisedAndKeepTheirContent) {
  // Small blocks and null are left alone.
  platform::advise_large_block(nullptr, platform::kLargeBlockBytes * 2);
  char small[64];
  std::memset(small, 'a', sizeof small);
  platform::advise_large_block(small, sizeof small);
  EXPECT_EQ(small[63], 'a');

  // A large block at an address that is not page-aligned: the whole pages
  // inside it are advised, the bytes stay as they were.
  const size_t size = platform::kLargeBlockBytes * 2 + 3;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size + 1]);
  uint8_t* data = block.get() + 1;
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);
  platform::advise_large_block(data, size);
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(i * 7)) << i;
  if (!huge_pages_on_advice()) GTEST_SKIP() << "transparent huge pages are off";
  const std::string flags = vm_flags_at(data + platform::kLargeBlockBytes);
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

TEST(PlatformMemory, ReleasedPagesLeaveMemoryAndTheBytesAroundThemStay) {
  EXPECT_EQ(platform::release_pages(nullptr, 1 << 20), 0u);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = 64;
  void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* block = static_cast<uint8_t*>(mapped);
  std::memset(block, 'x', pages * page);

  // A range inside one page holds no whole page: nothing goes.
  EXPECT_EQ(platform::release_pages(block + 10, page - 20), 0u);
  EXPECT_EQ(block[10], 'x');

  // From inside page 1 to inside page 9: pages 2 to 8 go, the partial
  // pages at both ends keep their bytes, and the offset returned is where
  // page 9 begins.
  uint8_t* data = block + page + 100;
  const size_t size = 8 * page;
  EXPECT_EQ(platform::release_pages(data, size), 8 * page - 100);
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(mincore(block, pages * page, resident.data()), 0);
  for (size_t k = 0; k < pages; ++k) EXPECT_EQ((resident[k] & 1) != 0, k < 2 || k > 8) << "page " << k;
  for (size_t i = page; i < 2 * page; ++i) ASSERT_EQ(block[i], 'x') << i;
  for (size_t i = 2 * page; i < 9 * page; ++i) ASSERT_EQ(block[i], 0) << i;
  for (size_t i = 9 * page; i < 10 * page; ++i) ASSERT_EQ(block[i], 'x') << i;

  // The next step starts at the offset returned: page 9 goes with it.
  EXPECT_EQ(platform::release_pages(block + 9 * page, page), page);
  EXPECT_EQ(block[9 * page], 0);
  munmap(mapped, pages * page);
}
