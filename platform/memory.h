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

// Gives the memory of the whole pages inside [data, data + size) back to the
// system at once. Only for the owner of a block who will not read those
// bytes again before freeing it (a text read once from its start while its
// replacement is written): the pages read as zeros afterwards. Returns the
// offset from data at which the released pages end (0 when the range holds
// no whole page or the system refused), so that a caller passing through a
// block in steps starts its next step there.
size_t release_pages(void* data, size_t size) noexcept;

}  // namespace platform
