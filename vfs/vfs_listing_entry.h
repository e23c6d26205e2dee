#pragma once
// SListingEntry: one parsed line of a remote listing (an FTP listing, the
// output of a source-control tool), the record the listing cache's feeder
// turns into item metadata.
//
// Flags: 0x10 folder, 0x80 ordinary file, bit 30 symbolic link (at most one
// of the three); bits 18 to 29 hold the twelve Unix mode bits, mode bit n
// in flag bit 18 + n (owner read, 0400, is flag bit 26). Dates are
// undefined (NaN) when the line gives none, the size -1; the precision of
// the modification date is in milliseconds (1000 seconds, 60000 minutes,
// 86400000 a day, -1 not given).
#include <cstdint>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"

struct SListingEntry {
  static constexpr uint32_t kFolder = 0x10;
  static constexpr uint32_t kFile = 0x80;
  static constexpr uint32_t kLink = 0x40000000;
  static constexpr uint32_t kTypeBits = kFolder | kFile | kLink;
  static constexpr uint32_t kModeShift = 18;
  static constexpr uint32_t kModeBits = 0xFFFu << kModeShift;

  static constexpr int32_t kSecondPrecision = 1000;
  static constexpr int32_t kMinutePrecision = 60000;
  static constexpr int32_t kDayPrecision = 86400000;

  uint32_t flags = 0;
  QelDateTime modification_date;
  QelDateTime creation_date;
  QelDateTime access_date;
  int64_t size = -1;
  QelDescStr name;
  QelDescStr link_target;
  QelDescStr owner;
  QelDescStr group;
  int32_t date_precision = -1;
  // The mode bits come from the server.
  bool permissions_known = true;

  // Everything as a new record has it: no line's values reach the next.
  void reset() { *this = SListingEntry(); }

  // The twelve mode bits (07777 at most).
  uint32_t mode() const noexcept { return (flags & kModeBits) >> kModeShift; }
  void set_mode(uint32_t mode) noexcept { flags = (flags & ~kModeBits) | ((mode & 0xFFFu) << kModeShift); }
  bool is_folder() const noexcept { return (flags & kFolder) != 0; }
  bool is_file() const noexcept { return (flags & kFile) != 0; }
  bool is_link() const noexcept { return (flags & kLink) != 0; }
};
