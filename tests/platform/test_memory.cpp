#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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
