/*
 * Reads OLE2 compound files by following sector chains through the allocation table. Opening
 * checks the header, sizes the block map and the loop limits, and leaves a reader on the directory
 * chain; lookups then walk the directory's sibling trees from the root entry. A found stream gets
 * a reader over normal sectors or over mini sectors, chosen by its size, and a descriptor that
 * copies out one contiguous chunk after another. The readers share the document's block map and
 * its list of FAT sector numbers, which grows as higher FAT sectors are needed. Lookups need an
 * open that returned QEL_OK, and they move the one shared directory reader.
 */
#include "extractor/ole/compound_document.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/core/qel_encoding.h"

namespace Qel::OLE {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint8_t kOldSignature[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};
// FAT sector numbers in the header.
constexpr uint32_t kHeaderDifatCount = 109;
// 0x4C + 109 x 4 is 512, so the header's numbers end exactly where the header does.
constexpr uint32_t kHeaderDifatOffset = 0x4C;
// The cache of the block map: at least 128 KiB, of 1024-byte blocks (larger
// sectors take blocks of their own size). Streams are mostly read forwards
// and the FAT sectors they need are few: a larger cache only holds sectors
// already read (a 1.6 MB Word document kept 1 MiB of them).
constexpr uint32_t kCacheLimit = 0x20000;
constexpr uint32_t kBlockSize = 1024;
// A shift of 7 gives 128-byte sectors, the size of a directory entry. As sector sizes are powers
// of two, no entry crosses a sector, and read_directory_entry can take it from a single chunk.
constexpr uint32_t kMinSectorShift = 7;
constexpr uint32_t kMaxSectorShift = 20;

// Built from single bytes, so the result depends neither on the host's byte order nor on the
// alignment of p.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Clears the thread's error description, so that text from an earlier error is not taken to belong
// to this code.
int32_t fail(int32_t code) {
  QelError::clear_thread_description();
  return code;
}
// The result for a bad header and for chains or trees that loop. Callers that turn other read
// errors into a short read or a chain end test for this code and pass it on.
int32_t not_compound() { return QelError(QEL_ERR_BAD_FORMAT, u"The data format was not recognized").code(); }

// The names of a path, split at "/" and "\" (empty names dropped).
std::vector<std::u16string> split_path(const QelDescStr& path) {
  std::vector<std::u16string> names;
  if (path.is_empty()) return names;
  const QelDescStr wide = path.get_encoding() == QelEncoding::utf16 ? path : path.get_converted(QelEncoding::utf16, 0);
  const char16_t* units = reinterpret_cast<const char16_t*>(wide.get_data());
  const size_t n = wide.byte_length() / 2;
  std::u16string name;
  // The extra turn at i == n ends the last name, which has no separator after it. "/a//b" gives
  // "a" and "b"; a path of separators alone gives no names, which find_entry takes as the root.
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || units[i] == u'/' || units[i] == u'\\') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += units[i];
    }
  }
  return names;
}

}  // namespace

// --- Directory entries ---------------------------------------------------------------------------

std::u16string CompoundDocument::SEntry::name() const {
  // The length field counts bytes with the NUL: for "Data" it is 10, so 5 units less one give 4.
  // The test for 0 keeps the subtraction from wrapping, and the cap of 31 keeps a wrong length
  // from reading past the 64 bytes in front of the field.
  uint32_t units = name_length() / 2;
  if (units > 0) --units;  // the terminating NUL
  units = std::min<uint32_t>(units, 31);
  std::u16string text;
  for (uint32_t i = 0; i < units; ++i) text += static_cast<char16_t>(le16(bytes + 2 * i));
  return text;
}
uint16_t CompoundDocument::SEntry::name_length() const { return le16(bytes + 64); }
uint32_t CompoundDocument::SEntry::left() const { return le32(bytes + 68); }
uint32_t CompoundDocument::SEntry::right() const { return le32(bytes + 72); }
uint32_t CompoundDocument::SEntry::child() const { return le32(bytes + 76); }
uint32_t CompoundDocument::SEntry::start_sector() const { return le32(bytes + 116); }
uint32_t CompoundDocument::SEntry::size() const { return le32(bytes + 120); }

// --- The document --------------------------------------------------------------------------------

CompoundDocument::CompoundDocument() = default;

// The directory reader goes first, in the body, while m_map still exists: the reader holds ranges
// of that map.
CompoundDocument::~CompoundDocument() {
  if (m_directory) m_directory->drop_reference();
}

// The offset is not checked. The largest one passed is that of the last FAT sector number, 0x4C +
// 4 x 108 = 508, the header's last four bytes.
uint32_t CompoundDocument::header_u32(uint32_t offset) const { return le32(m_header + offset); }
uint16_t CompoundDocument::header_u16(uint32_t offset) const { return le16(m_header + offset); }

// Can be called again: the earlier directory reader and FAT sector numbers are dropped first.
// After a failure m_directory stays null, which open_stream and list_storage answer with
// QEL_ERR_BAD_STATE.
int32_t CompoundDocument::open(QelByteStream* stream) {
  if (m_directory) {
    m_directory->drop_reference();
    m_directory = nullptr;
  }
  m_portions.clear();
  m_difat_seen.clear();
  m_stream = stream;
  if (!stream->read_exactly_at(0, m_header, kHeaderSize)) return fail(QEL_ERR_NEED_MORE);
  // A stream that cannot seek is refused by the map (QelError 1003) before
  // its header is judged.
  if (!stream->is_seekable()) m_map.open(stream, kCacheLimit, kBlockSize, 0);
  const uint32_t sector_shift = header_u16(0x1E);
  const uint32_t mini_shift = header_u16(0x20);
  const bool signature = std::memcmp(m_header, kSignature, 8) == 0 || std::memcmp(m_header, kOldSignature, 8) == 0;
  // The upper bounds on both shifts must be tested before the sizes are computed below, since
  // shifting a 32-bit value by 32 or more is undefined.
  if (!signature || header_u16(0x1C) != 0xFFFE || header_u16(0x22) != 0 || header_u32(0x24) != 0 ||
      header_u32(0x28) != 0 || sector_shift < kMinSectorShift || sector_shift > kMaxSectorShift ||
      mini_shift > kMaxSectorShift)
    return not_compound();
  m_sector_size = 1u << sector_shift;
  m_mini_sector_size = 1u << mini_shift;
  m_mini_cutoff = header_u32(0x38);
  // A sector starts at 512 + n x its size: with blocks of at least the
  // sector's size and an overlap of 512 bytes, every sector lies in one
  // block.
  const uint32_t block = std::max(kBlockSize, m_sector_size);
  const uint32_t overlap = m_sector_size > kHeaderSize ? kHeaderSize : 0;
  // The cache limit grows with the block size so that at least 16 blocks fit. With 512-byte
  // sectors 16 x 1024 is only 16384, and kCacheLimit applies.
  m_map.open(stream, std::max(kCacheLimit, 16 * (block + overlap)), block, overlap);
  uint64_t length = 0;
  if (!stream->get_length(&length)) length = 0;
  // These limits end the walks that loop. The added 1 covers a partial last unit: 10240 bytes in
  // 512-byte sectors allow 21 sectors and 81 entries. A length that cannot be had counts as 0 and
  // leaves each limit at 1.
  m_max_sectors = length / m_sector_size + 1;
  m_max_mini_sectors = length / m_mini_sector_size + 1;
  m_max_entries = length / kEntrySize + 1;
  // The header's run is always the first portion. fat_sector relies on the list not being empty
  // when it takes the last portion's link.
  SDIFPortion first;
  first.sectors.resize(kHeaderDifatCount);
  for (uint32_t i = 0; i < kHeaderDifatCount; ++i) first.sectors[i] = header_u32(kHeaderDifatOffset + 4 * i);
  first.next = header_u32(0x44);
  m_portions.push_back(std::move(first));
  // The directory's size is not known here, so its reader is bounded by its sector chain alone. A
  // new pointer has a count of 0; the reference added next is the document's own.
  m_directory = new FATFilePointer(this, header_u32(0x30), kUnknownSize);
  m_directory->add_reference();
  return QEL_OK;
}

// Sector n starts at 512 + n x size, so sector 3 of 512 bytes is at 2048. The product is taken in
// 64 bits because a sector number from the file can be any 32-bit value.
int32_t CompoundDocument::read_sector(uint32_t sector, QelByteStreamMap::SRange& range) {
  range.reset();
  const uint64_t offset = uint64_t(kHeaderSize) + uint64_t(sector) * m_sector_size;
  // An error thrown by the map is turned into an empty range, so it takes the same path as a
  // sector cut short by the file's end.
  try {
    m_map.get_range(offset, m_sector_size, range);
  } catch (const QelError&) {
    range.reset();
  }
  if (range.length < m_sector_size) {
    range.reset();
    return fail(QEL_ERR_BAD_STATE);
  }
  // The map may hand back more than was asked for; callers get exactly one sector.
  range.length = m_sector_size;
  return QEL_OK;
}

// Goes through the portions in order, lowering k by the size of each one passed, and reads a
// further DIFAT sector only when k lies beyond those loaded. With 512-byte sectors k = 300 becomes
// 191 after the header's 109 and 64 after the next 127, so it is number 64 of the second DIFAT
// sector.
int32_t CompoundDocument::fat_sector(uint32_t k, uint32_t* sector) {
  for (size_t i = 0;; ++i) {
    if (i == m_portions.size()) {
      const uint32_t next = m_portions.back().next;
      if (next == kEndOfChain) return 1;
      // A DIFAT sector met again, or more of them than the file has
      // sectors: the chain loops.
      if (m_portions.size() > m_max_sectors || !m_difat_seen.insert(next).second) return not_compound();
      QelByteStreamMap::SRange range;
      if (read_sector(next, range) != QEL_OK) return 1;
      SDIFPortion portion;
      // The last four bytes of a DIFAT sector link to the next one: 512 bytes hold 127 numbers,
      // with the link at byte 508.
      const uint32_t count = m_sector_size / 4 - 1;
      portion.sectors.resize(count);
      for (uint32_t j = 0; j < count; ++j) portion.sectors[j] = le32(range.data() + 4 * j);
      portion.next = le32(range.data() + 4 * count);
      m_portions.push_back(std::move(portion));
    }
    const std::vector<uint32_t>& numbers = m_portions[i].sectors;
    if (k < numbers.size()) {
      *sector = numbers[k];
      return QEL_OK;
    }
    k -= static_cast<uint32_t>(numbers.size());
  }
}

// Entry i lies at byte i x 128 of the directory stream. This moves the shared directory reader, so
// the bytes are copied out rather than pointed to.
int32_t CompoundDocument::read_directory_entry(uint32_t index, uint8_t entry[kEntrySize]) {
  if (uint64_t(index) >= m_max_entries) return fail(QEL_ERR_NEED_MORE);
  const uint64_t offset = uint64_t(index) * kEntrySize;
  int32_t code = m_directory->seek(static_cast<int64_t>(offset), 0);
  if (code != QEL_OK) return code;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  code = m_directory->get_chunk(&data, &length);
  // A looping chain keeps its own code; other failures, like the end of the directory, become
  // QEL_ERR_NEED_MORE.
  if (qel_is_error(code)) return code == QEL_ERR_BAD_FORMAT ? code : fail(QEL_ERR_NEED_MORE);
  if (code != QEL_OK || length < kEntrySize) return fail(QEL_ERR_NEED_MORE);
  std::memcpy(entry, data, kEntrySize);
  return QEL_OK;
}

// Starts at the root entry and, for each name, searches the tree under the entry found so far.
// With no names the root itself is the result. The type of the last entry is not judged here;
// callers check it.
int32_t CompoundDocument::find_entry(const QelDescStr& path, SEntry& entry) {
  const std::vector<std::u16string> names = split_path(path);
  entry.index = 0;
  int32_t code = read_directory_entry(0, entry.bytes);
  if (code != QEL_OK) return code;
  // Every entry is met at most once on a sound path: more steps than the
  // file has entries is a tree that loops.
  uint64_t steps = 0;
  for (size_t n = 0; n < names.size(); ++n) {
    const std::u16string& sought = names[n];
    // In bytes with the NUL, to match the entry's length field: "Data" gives 10.
    const uint32_t sought_length = static_cast<uint32_t>(sought.size() * 2 + 2);
    uint32_t candidate = entry.child();
    for (;;) {
      if (candidate == kNoEntry) return QelError(QEL_ERR_NOT_FOUND, u"File system item not found").code();
      // The count runs on over the whole path and does not start again for each name.
      if (++steps > m_max_entries) return not_compound();
      SEntry next;
      next.index = candidate;
      code = read_directory_entry(candidate, next.bytes);
      if (code != QEL_OK) return code;
      // Siblings are ordered by name length first and by their units only when the lengths are
      // equal. A search for "1Table" (14 bytes) that meets "Data" (10 bytes) goes right, although
      // "1" sorts before "D".
      int order = 0;
      if (next.name_length() != sought_length) {
        order = next.name_length() < sought_length ? -1 : 1;
      } else {
        const std::u16string name = next.name();
        order = name == sought ? 0 : (name < sought ? -1 : 1);
      }
      if (order < 0) {
        candidate = next.right();
      } else if (order > 0) {
        candidate = next.left();
      } else {
        entry = next;
        break;
      }
    }
    // A name with more names after it must be a storage, as the next search starts from its child
    // field.
    if (n + 1 < names.size() && entry.type() != kStorage)
      return QelError(QEL_ERR_NOT_A_DIRECTORY, u"Not a storage").code();
  }
  return QEL_OK;
}

int32_t CompoundDocument::open_stream(const QelDescStr& path, StreamIO** stream) {
  *stream = nullptr;
  if (!m_directory) return fail(QEL_ERR_BAD_STATE);
  SEntry entry;
  const int32_t code = find_entry(path, entry);
  if (code != QEL_OK) return code;
  if (entry.type() != kStream) return QelError(QEL_ERR_INVALID_PARAMETER, u"Invalid parameter").code();
  const uint32_t size = entry.size();
  FilePointer* pointer = nullptr;
  // The cutoff comes from the header. With 4096, a stream of 4095 bytes is read from mini sectors
  // and one of 4096 from normal sectors.
  if (size < m_mini_cutoff) {
    // The root entry's start sector starts the mini stream.
    SEntry root;
    const int32_t read = read_directory_entry(0, root.bytes);
    if (read != QEL_OK) return read;
    pointer = new (std::nothrow) MiniFATFilePointer(this, entry.start_sector(), size, root.start_sector());
  } else {
    pointer = new (std::nothrow) FATFilePointer(this, entry.start_sector(), size);
  }
  if (!pointer) return QelError(QEL_ERR_NO_MEMORY, u"Insufficient memory").code();
  *stream = new (std::nothrow) StreamIO(pointer, size);
  if (!*stream) {
    // The pointer's count is still 0 because no StreamIO took a reference, and its destructor is
    // protected. Taking and dropping one reference deletes it.
    pointer->add_reference();
    pointer->drop_reference();
    return QelError(QEL_ERR_NO_MEMORY, u"Insufficient memory").code();
  }
  return QEL_OK;
}

// Lists the direct children only; storages among them are not entered. Entries are appended during
// the walk, so after an error the list keeps those added before it.
int32_t CompoundDocument::list_storage(const QelDescStr& path, CombStorage<SEntry>& entries) {
  if (!m_directory) return fail(QEL_ERR_BAD_STATE);
  SEntry storage;
  int32_t code = find_entry(path, storage);
  if (code != QEL_OK) return code;
  if (storage.type() != kStorage && storage.type() != kRoot)
    return QelError(QEL_ERR_NOT_A_DIRECTORY, u"Not a storage").code();
  // In order, with a stack of our own: the left subtree, the entry, the
  // right subtree. A tree that loops meets more entries than the file has.
  std::vector<SEntry> stack;
  uint64_t steps = 0;
  uint32_t candidate = storage.child();
  while (candidate != kNoEntry || !stack.empty()) {
    // Goes down the left links, stacking each entry met. For B with A on its left and C on its
    // right, B and A are stacked, A and B come off, then C is stacked and taken: A, B, C.
    while (candidate != kNoEntry) {
      if (++steps > m_max_entries) return not_compound();
      SEntry entry;
      entry.index = candidate;
      code = read_directory_entry(candidate, entry.bytes);
      if (code != QEL_OK) return code;
      stack.push_back(entry);
      candidate = entry.left();
    }
    const SEntry entry = stack.back();
    stack.pop_back();
    if (entries.push_back(entry) == CombStorage<SEntry>::npos) throw std::bad_alloc();
    candidate = entry.right();
  }
  return QEL_OK;
}

// --- File pointers -------------------------------------------------------------------------------

int32_t CompoundDocument::FilePointer::seek(int64_t offset, int origin) {
  // Only the position changes here; get_chunk brings the sector up to it later. A position past
  // the stream's size is accepted, and a refused one leaves the old position in place.
  int64_t base = 0;
  switch (origin) {
    case 0: break;
    case 1: base = m_position; break;
    case 2: base = m_size; break;
    default: return QelError(QEL_ERR_INVALID_PARAMETER, u"Invalid parameter").code();
  }
  const int64_t position = base + offset;
  if (position < 0 || position > int64_t(0xFFFFFFFF)) return fail(QEL_ERR_MALFORMED);
  m_position = static_cast<uint32_t>(position);
  return QEL_OK;
}

CompoundDocument::FATFilePointer::FATFilePointer(CompoundDocument* document, uint32_t start, uint32_t size)
    : FilePointer(document, start, size), m_sector(start) {}

// Chains link forwards only, so going back means walking again from the first sector. The FAT
// block is kept, as its entries do not depend on the position.
void CompoundDocument::FATFilePointer::restart() {
  m_sector = m_start;
  m_sector_offset = 0;
  m_steps = 0;
  m_block.reset();
}

int32_t CompoundDocument::FATFilePointer::next_sector(uint32_t s, uint32_t* next) {
  *next = kEndOfChain;
  const uint32_t per_sector = m_document->m_sector_size / 4;
  // The FAT is one long array of 32-bit links, and the block held covers per_sector of them from
  // m_fat_first. With 512-byte sectors s = 300 needs FAT sector 2, which starts at entry 256, and
  // reads its entry 44.
  if (m_fat_first == kNoEntry || s < m_fat_first || s - m_fat_first >= per_sector) {
    // The old block is forgotten before the load, so a failed load cannot leave m_fat_first
    // describing a block that is gone.
    m_fat_block.reset();
    m_fat_first = kNoEntry;
    uint32_t fat = 0;
    const int32_t code = m_document->fat_sector(s / per_sector, &fat);
    if (qel_is_error(code)) return code;
    // A FAT sector that is missing or cannot be read ends the chain: the result is QEL_OK with
    // kEndOfChain already stored.
    if (code != QEL_OK || m_document->read_sector(fat, m_fat_block) != QEL_OK) return QEL_OK;
    m_fat_first = s / per_sector * per_sector;
  }
  *next = le32(m_fat_block.data() + 4 * (s - m_fat_first));
  return QEL_OK;
}

int32_t CompoundDocument::FATFilePointer::get_chunk(const uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  const uint32_t sector_size = m_document->m_sector_size;
  // A seek to before the current sector. Forward seeks carry on from where the walk stands.
  if (m_position < m_sector_offset) restart();
  // Follows links until the sector holds the position. For position 1300 in 512-byte sectors two
  // links lead to offset 1024, leaving 276 bytes inside the sector and 236 available.
  while (m_sector != kEndOfChain && uint64_t(m_position) >= m_sector_offset + sector_size) {
    m_block.reset();
    if (++m_steps > m_document->m_max_sectors) return not_compound();
    uint32_t next = kEndOfChain;
    const int32_t code = next_sector(m_sector, &next);
    if (qel_is_error(code)) return code;
    m_sector = next;
    m_sector_offset += sector_size;
  }
  // The chain's end is the ordinary end for readers of unknown size, such as the directory's, so
  // it is reported as 1 and not as an error.
  if (m_sector == kEndOfChain) return 1;
  if (!m_block.block) {
    const int32_t code = m_document->read_sector(m_sector, m_block);
    if (code != QEL_OK) return code;
  }
  const uint32_t inside = static_cast<uint32_t>(m_position - m_sector_offset);
  uint64_t available = sector_size - inside;
  if (m_size != kUnknownSize) available = std::min<uint64_t>(available, m_size > m_position ? m_size - m_position : 0);
  if (available == 0) return 1;
  *data = m_block.data() + inside;
  *length = static_cast<uint32_t>(available);
  return QEL_OK;
}

CompoundDocument::MiniFATFilePointer::MiniFATFilePointer(CompoundDocument* document, uint32_t start, uint32_t size,
                                                         uint32_t mini_stream_start)
    : FilePointer(document, start, size),
      m_mini_stream(new FATFilePointer(document, mini_stream_start, kUnknownSize)),
      m_mini_fat(new FATFilePointer(document, document->header_u32(0x3C), kUnknownSize)),
      m_sector(start) {
  // Two readers over normal sectors serve this one: the first for the mini stream's bytes, the
  // second for the mini FAT, whose first sector is in the header at 0x3C. The references taken
  // here are dropped in the destructor.
  m_mini_stream->add_reference();
  m_mini_fat->add_reference();
}

CompoundDocument::MiniFATFilePointer::~MiniFATFilePointer() {
  m_mini_stream->drop_reference();
  m_mini_fat->drop_reference();
}

void CompoundDocument::MiniFATFilePointer::restart() {
  m_sector = m_start;
  m_sector_offset = 0;
  m_steps = 0;
  m_loaded = false;
}

int32_t CompoundDocument::MiniFATFilePointer::next_mini_sector(uint32_t m, uint32_t* next) {
  *next = kEndOfChain;
  const uint32_t per_sector = m_document->m_sector_size / 4;
  // Entries are kept for one sector of the mini FAT at a time. With 512-byte sectors m = 200 loads
  // entries 128 to 255 from byte 512 and reads number 72 of them.
  if (m_fat_first == kNoEntry || m < m_fat_first || m - m_fat_first >= m_fat_entries.size()) {
    m_fat_first = kNoEntry;
    m_fat_entries.clear();
    const uint32_t first = m / per_sector * per_sector;
    int32_t code = m_mini_fat->seek(int64_t(first) * 4, 0);
    if (code != QEL_OK) return QEL_OK;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    code = m_mini_fat->get_chunk(&data, &length);
    // Only a looping chain is passed on as an error. Otherwise the mini chain simply ends, and
    // get_chunk reports that as an error if the stream's size promised more bytes.
    if (qel_is_error(code)) return code == QEL_ERR_BAD_FORMAT ? code : QEL_OK;
    if (code != QEL_OK) return QEL_OK;
    for (uint32_t i = 0; i + 4 <= length && i / 4 < per_sector; i += 4) m_fat_entries.push_back(le32(data + i));
    m_fat_first = first;
    if (m - first >= m_fat_entries.size()) return QEL_OK;
  }
  *next = m_fat_entries[m - m_fat_first];
  return QEL_OK;
}

int32_t CompoundDocument::MiniFATFilePointer::load_mini_sector() {
  const uint32_t mini = m_document->m_mini_sector_size;
  // Mini sector n is at n x its size in the mini stream: number 10 of 64 bytes is at 640, which is
  // byte 128 of the second 512-byte sector.
  int32_t code = m_mini_stream->seek(int64_t(m_sector) * mini, 0);
  if (code != QEL_OK) return fail(QEL_ERR_BAD_STATE);
  // m_bytes points into the block held by m_mini_stream and stays valid until that reader moves.
  // This method alone moves it, so the bytes last until the next load.
  code = m_mini_stream->get_chunk(&m_bytes, &m_length);
  if (code == QEL_ERR_BAD_FORMAT) return code;
  if (code != QEL_OK || m_length < mini) return fail(QEL_ERR_BAD_STATE);
  m_length = mini;
  m_loaded = true;
  return QEL_OK;
}

int32_t CompoundDocument::MiniFATFilePointer::get_chunk(const uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  const uint32_t mini = m_document->m_mini_sector_size;
  if (m_position < m_sector_offset) restart();
  while (m_sector != kEndOfChain && uint64_t(m_position) >= m_sector_offset + mini) {
    m_loaded = false;
    if (++m_steps > m_document->m_max_mini_sectors) return not_compound();
    uint32_t next = kEndOfChain;
    const int32_t code = next_mini_sector(m_sector, &next);
    if (qel_is_error(code)) return code;
    m_sector = next;
    m_sector_offset += mini;
  }
  // A chain that ends before the size: the stream's bytes are not there.
  if (m_sector == kEndOfChain) return m_position < m_size ? fail(QEL_ERR_BAD_STATE) : 1;
  if (!m_loaded) {
    const int32_t code = load_mini_sector();
    if (code != QEL_OK) return code;
  }
  const uint32_t inside = static_cast<uint32_t>(m_position - m_sector_offset);
  // The last mini sector is cut to the stream's size: at position 64 of a 100-byte stream 36 bytes
  // are available, not 64.
  const uint64_t available = std::min<uint64_t>(mini - inside, m_size > m_position ? m_size - m_position : 0);
  if (available == 0) return 1;
  *data = m_bytes + inside;
  *length = static_cast<uint32_t>(available);
  return QEL_OK;
}

// --- Streams -------------------------------------------------------------------------------------

CompoundDocument::StreamIO::StreamIO(FilePointer* pointer, uint32_t size) : m_pointer(pointer), m_size(size) {
  // This reference keeps the reader alive until Close or the destructor drops it.
  m_pointer->add_reference();
}

CompoundDocument::StreamIO::~StreamIO() {
  if (m_pointer) m_pointer->drop_reference();
}

QelError CompoundDocument::StreamIO::set_breaker(Breaker* breaker) {
  m_breaker = breaker;
  return QelError(QEL_OK);
}

QelError CompoundDocument::StreamIO::Seek(int64_t offset, int origin, uint64_t* new_position) {
  if (!m_pointer) return QelError(QEL_ERR_BAD_STATE);
  const int32_t code = m_pointer->seek(offset, origin);
  if (code != QEL_OK) return QelError(code);
  if (new_position) *new_position = m_pointer->position();
  return QelError(QEL_OK);
}

// A seek of 0 from the current position changes nothing and reports where it stands.
QelError CompoundDocument::StreamIO::Tell(uint64_t* position) { return Seek(0, 1, position); }

QelError CompoundDocument::StreamIO::Read(void* buffer, uint64_t count, uint64_t* read) {
  if (read) *read = 0;
  if (!m_pointer) return QelError(QEL_ERR_BAD_STATE);
  if (count > 0xFFFFFFFFu) count = 0xFFFFFFFFu;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  // Each turn copies what is contiguous, at most one sector: 600 bytes from the start of a
  // 1000-byte stream in 64-byte mini sectors take nine full chunks and one of 24.
  while (done < count) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    const int32_t code = m_pointer->get_chunk(&data, &length);
    if (qel_is_error(code)) {
      // Bytes copied before the error are still counted, and the position stands just after them.
      if (read) *read = done;
      return QelError(code);
    }
    if (code != QEL_OK || length == 0) break;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - done, length));
    std::memcpy(out + done, data, n);
    done += n;
    // get_chunk does not move the position; without this seek the same bytes would be copied
    // again.
    const int32_t moved = m_pointer->seek(n, 1);
    if (moved != QEL_OK) {
      if (read) *read = done;
      return QelError(moved);
    }
  }
  if (read) *read = done;
  // Also the result for a count of 0. When the stream ends after some bytes, the result is QEL_OK
  // with a smaller count in read.
  if (done == 0) {
    QelError::clear_thread_description();
    return QelError(1);
  }
  return QelError(QEL_OK);
}

QelError CompoundDocument::StreamIO::ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read) {
  if (read) *read = 0;
  // Tested before the cast below, which would make a position of 2^63 or more negative.
  if (position > 0xFFFFFFFFu) return QelError(QEL_ERR_MALFORMED);
  // Moves the descriptor's own position, so a later Read goes on after the bytes read here.
  const QelError moved = Seek(static_cast<int64_t>(position), 0);
  if (moved.code() != QEL_OK) return moved;
  return Read(buffer, count, read);
}

QelError CompoundDocument::StreamIO::Write(const void*, uint64_t, uint64_t* written) {
  if (written) *written = 0;
  return QelError(QEL_ERR_NOT_SUPPORTED, u"The functionality is not supported");
}

QelError CompoundDocument::StreamIO::Close() {
  // Clearing the pointer lets Close be called twice and keeps the destructor from dropping the
  // reference again. Seek, Tell and Read then return QEL_ERR_BAD_STATE.
  if (m_pointer) m_pointer->drop_reference();
  m_pointer = nullptr;
  return QelError(QEL_OK);
}

}  // namespace Qel::OLE
