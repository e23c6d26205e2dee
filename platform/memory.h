#pragma once
// Advice to the kernel on how the process uses its memory.
#include <cstddef>

namespace platform {

// Blocks from this size up are worth backing with huge pages.
constexpr size_t kLargeBlockBytes = size_t{2} << 20;

// Asks the kernel to back the whole pages inside [data, data + size) with
// transparent huge pages when it can, so that a large block that is filled
// once (a long line, a whole file) takes one page fault per 2 MiB instead of
// one per 4 KiB. Only advice: nothing changes when the kernel declines, and a
// block below kLargeBlockBytes is left alone.
void advise_large_block(void* data, size_t size) noexcept;

}  // namespace platform
