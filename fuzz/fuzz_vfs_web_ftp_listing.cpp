// The FTP listing parser over outside bytes: a flag byte (bit 0: facts
// format as for MLSD, else LIST), a byte that seeds the chunk sizes, then
// the listing, fed in chunks (empty ones too) the way the list handler
// feeds it, each chunk in an exactly sized heap block. Only 0, 1 or an
// error of 1000 and up may leave the parser, never 1023; an error gives no
// entry; the bytes waiting for the rest of their line are never more than
// the longest line of the input.
#include <algorithm>
#include <cstdlib>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "fuzz/fuzz_foundation_input.h"
#include "vfs/web/web_ftp_listing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_wx();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  uint32_t seed = in.byte() * 2654435761u + 1;
  const size_t n = in.left();
  const uint8_t* listing = data + 2;
  size_t longest = 0;
  for (size_t i = 0, run = 0; i < n; ++i) {
    run = (listing[i] == '\r' || listing[i] == '\n') ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  QxFtpListingParser parser;
  if (flags & 1) parser.set_facts_format();
  size_t at = 0;
  bool ended = false;
  while (!ended) {
    seed = seed * 1103515245u + 12345u;
    const size_t width = std::min<size_t>(n - at, (seed >> 16) % 70);
    const bool more = at + width < n || (seed & 0x100) != 0;
    const uint8_t* chunk = in.copy(listing + at, width);
    at += width;
    QelByteStream stream;
    stream.attach_memory(chunk, width);
    QelTextStreamReader reader(stream.begin(), QelEncoding::raw_bytes, false);
    for (int guard = 0;; ++guard) {
      if (guard > 100000) abort();
      bool has_entry = false;
      SListingEntry entry;
      const int32_t result = parser.parse_next_line(reader, more, has_entry, entry);
      if (parser.pending_size() > longest) abort();
      if (result == QxFtpListingParser::kNoCompleteLine) break;
      if (result != 0 && result < QEL_ERR_FIRST) abort();
      if (result == QEL_ERR_INVALID_PARAMETER) abort();
      if (result != 0) {
        if (has_entry) abort();
        ended = true;
        break;
      }
      if (has_entry && (entry.flags & ~(SListingEntry::kTypeBits | SListingEntry::kModeBits)) != 0) abort();
    }
    if (!more) ended = true;
  }
  return 0;
}
