#pragma once
// The data path of a listing transfer: the bytes libcurl delivers (its
// write function for LIST and MLSD, its header function for the MLST
// reply) go through the FTP listing parser into the feeder of the job's
// private listing cache, which moves to the sub-folders that the headers of
// a recursive listing name.
//
// Formats: 0 LIST lines, 1 MLSD facts, 2 the facts line of an MLST reply
// (reply lines that do not begin with a space are passed over). Entries
// named ".", "..", empty, or holding "/" or "\" are not cached, nor those
// under a header that climbs out of the listed folder ("..:", "sub/../..:");
// the mode bits reach the cache only when the server gave them.
//
// One handler per attempt of a listing or metadata job, on the worker
// thread.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_listing_entry.h"
#include "vfs/web/web_ftp_listing.h"

class IQxDCVFSUrl;

class QxFSCUrlListHandler {
 public:
  static constexpr int32_t kListFormat = 0;
  static constexpr int32_t kMlsdFormat = 1;
  static constexpr int32_t kMlstFormat = 2;

  // The feeder starts in the folder of the base URL.
  QxFSCUrlListHandler(IQxDCVFSUrl* base_url, QxFSCache* cache, int32_t format);

  // libcurl's callback body: n = size * count bytes; answers n, or 0 once a
  // line has been rejected or the feeder could not move (libcurl then
  // fails the transfer). In the MLST format an item size of 0 answers 0.
  size_t take(const char* data, size_t size, size_t count);
  // The end of the transfer: a last line without a line end is parsed.
  // The status.
  int32_t flush();

  // 0, or the first code of 1000 or more (the parser's 1090 with its
  // description, or the feeder's).
  int32_t status() const noexcept { return m_status; }
  int32_t format() const noexcept { return m_format; }
  // The last entry parsed (an MLST reply's item), if any.
  const std::optional<SListingEntry>& last_entry() const noexcept { return m_last; }
  QxFSCache::ListFeederTool& feeder() noexcept { return m_feeder; }

 private:
  int32_t feed(const char* data, size_t n, bool more);

  QxFSCache::ListFeederTool m_feeder;
  QxFtpListingParser m_parser;
  int32_t m_format;
  int32_t m_status = 0;
  // The sub-folder the feeder is in, relative to the base URL.
  QelDescStr m_folder;
  // The last header named a folder outside the base (a step ".."): its
  // entries are not cached.
  bool m_outside = false;
  std::optional<SListingEntry> m_last;
};
