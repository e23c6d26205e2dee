#pragma once
// The block size of IQxDCFileSystem::copy_file (vfs/vfs_copy_file.cpp):
// neither file is held whole in memory, and the ui's breaker is asked and
// the progress advanced once per block.
#include <cstdint>

#include "foundation/core/qel_error.h"

class IQxDCFileStream;

inline constexpr uint64_t kCopyFileBlock = 0x1000000;

// The bytes copy_file moves at a time: kCopyFileBlock unless a test set
// another.
[[nodiscard]] uint64_t copy_file_block();
// For tests, which copy a few blocks of a small file: blocks of bytes from
// now on (0: kCopyFileBlock again).
void set_copy_file_block(uint64_t bytes);
// The bytes of the source stream from its position to its end appended to
// the target stream: block by block through the target's copy_from where it
// takes the source (the kernel copies between local files), else through
// QelByteStreamIter::append in blocks of copy_file_block(). The target is
// flushed, not closed; a failure is the result (what a failed block wrote
// stays in the target for its discarding close to drop).
[[nodiscard]] QelError copy_stream_bytes(IQxDCFileStream& source, IQxDCFileStream& target);
