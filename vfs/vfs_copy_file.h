#pragma once
// The block size of IQxDCFileSystem::copy_file (vfs/vfs_copy_file.cpp):
// neither file is held whole in memory, and the ui's breaker is asked and
// the progress advanced once per block.
#include <cstdint>

inline constexpr uint64_t kCopyFileBlock = 0x1000000;

// The bytes copy_file moves at a time: kCopyFileBlock unless a test set
// another.
[[nodiscard]] uint64_t copy_file_block();
// For tests, which copy a few blocks of a small file: blocks of bytes from
// now on (0: kCopyFileBlock again).
void set_copy_file_block(uint64_t bytes);
