// A server's listing through the list handler into a private listing
// cache: a format byte (0 LIST, 1 MLSD facts, 2 an MLST reply through the
// header function), a byte that seeds the chunk sizes, then the bytes, fed
// in chunks (empty ones too) each in an exactly sized heap block, then the
// end of the transfer. The handler answers the whole chunk or 0, and once
// 0 it stays failed; its status is 0 or a code of 1000 and up; the cache
// holds no more folders than the lines and steps that could name them, and
// merges into the site's cache whole.
#include <algorithm>
#include <cstdlib>

#include "foundation/core/qel_encoding.h"
#include "fuzz/fuzz_foundation_input.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/web/web_list_handler.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_wx();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Input in(data, size);
  const int32_t format = in.byte() % 3;
  uint32_t seed = in.byte() * 2654435761u + 1;
  const size_t n = in.left();
  const uint8_t* listing = data + 2;
  // Each folder header names a folder and its parents: at most one folder
  // a line and a step.
  size_t bound = 2;
  for (size_t i = 0; i < n; ++i) bound += listing[i] == '\n' || listing[i] == '\r' || listing[i] == '/';
  const QxUrlPtr base = make_local_url(QelDescStr("/srv/listed", -1, QelEncoding::utf8), false);
  QxFSCache listed;
  QxFSCUrlListHandler handler(base.get(), &listed, format);
  size_t at = 0;
  bool failed = false;
  while (at < n) {
    seed = seed * 1103515245u + 12345u;
    const size_t width = std::min<size_t>(n - at, (seed >> 16) % 90);
    const char* chunk = reinterpret_cast<const char*>(in.copy(listing + at, width));
    at += width;
    const size_t answer = handler.take(chunk, 1, width);
    if (answer != width && answer != 0) abort();
    if (answer == 0 && width != 0) failed = true;
    if (failed && handler.status() < 1000 && format != QxFSCUrlListHandler::kMlstFormat) abort();
  }
  const int32_t status = handler.flush();
  if (status != 0 && status < 1000) abort();
  if (listed.folder_count() > bound) abort();
  QxFSCache site;
  site.merge_listings(listed);
  if (listed.folder_count() != 0) abort();
  return 0;
}
