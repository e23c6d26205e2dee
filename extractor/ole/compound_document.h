#pragma once
// A read-only reader of compound files (the OLE2 structured storage that
// Word binary documents live in): a 512-byte header, a file allocation
// table of sector chains indexed by the DIFAT, a directory of named
// storages and streams kept as red-black trees of siblings, and a mini
// stream of 64-byte sectors for small streams. CompoundDocument opens a
// seekable byte stream, finds entries by path and opens streams as
// descriptors.
//
// The file is outside input: every walk is bounded by what the file can
// hold (directory walks by its length / 128 entries, sector chains and the
// DIFAT chain by its length / sector size), so that a tree or chain that
// loops ends with 1090 instead of hanging; sector offsets are 64-bit, and
// a sector beyond the file's end is a short read (1007).
//
// Streams opened here read through the document: the document must outlive
// them. One thread at a time.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_storage.h"
#include "foundation/io/qel_block_map.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_io_desc.h"

namespace Qel::OLE {

class CompoundDocument {
 public:
  static constexpr uint32_t kHeaderSize = 512;
  static constexpr uint32_t kEntrySize = 128;
  // Ends a sector chain and the DIFAT chain.
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
  // No entry in a sibling or child field.
  static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
  // The size of a stream whose size is not known (the directory's).
  static constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
  // Object types of directory entries.
  static constexpr uint8_t kStorage = 1;
  static constexpr uint8_t kStream = 2;
  static constexpr uint8_t kRoot = 5;

  // One directory entry: its index and its 128 bytes.
  struct SEntry {
    uint32_t index = 0;
    uint8_t bytes[kEntrySize] = {};

    // The name's UTF-16 units, without the terminating NUL (at most 31).
    std::u16string name() const;
    uint16_t name_length() const;  // bytes, NUL included
    uint8_t type() const { return bytes[66]; }
    uint32_t left() const;
    uint32_t right() const;
    uint32_t child() const;
    uint32_t start_sector() const;
    uint32_t size() const;  // the low 32 bits
  };

  // One run of FAT sector numbers: the header's 109, or one DIFAT sector's
  // sector size / 4 - 1. The numbers are copied out of their sector, so
  // that a long DIFAT chain holds no cache blocks.
  struct SDIFPortion {
    std::vector<uint32_t> sectors;
    // The DIFAT sector after this one, kEndOfChain when none.
    uint32_t next = kEndOfChain;
  };

  // The reader of one stream's bytes, with a 32-bit position. Counted: a new
  // pointer starts at 0.
  class FilePointer : public Qel::RefCounted<FilePointer, Qel::RefForm::plain> {
   public:
    FilePointer(const FilePointer&) = delete;
    FilePointer& operator=(const FilePointer&) = delete;
    void add_reference() { ref_add(); }
    // Deletes the pointer when the count falls to 0.
    void drop_reference() { (void)ref_release(); }
    // origin 0 from the start, 1 from the position, 2 from the size; 1023
    // for another origin, 1005 for a position beyond 32 bits.
    [[nodiscard]] int32_t seek(int64_t offset, int origin);
    // The contiguous bytes at the position (the position does not move): 0
    // with bytes, 1 when there are none (the end), else an error code. The
    // bytes stay valid until the pointer moves or goes.
    [[nodiscard]] virtual int32_t get_chunk(const uint8_t** data, uint32_t* length) = 0;
    uint32_t position() const { return m_position; }
    uint32_t size() const { return m_size; }

   protected:
    FilePointer(CompoundDocument* document, uint32_t start, uint32_t size)
        : m_document(document), m_start(start), m_size(size) {}
    virtual ~FilePointer() = default;

    CompoundDocument* m_document;
    uint32_t m_start;
    uint32_t m_size;
    uint32_t m_position = 0;

   private:
    friend Qel::RefCounted<FilePointer, Qel::RefForm::plain>;
  };

  // A stream in normal sectors.
  class FATFilePointer final : public FilePointer {
   public:
    FATFilePointer(CompoundDocument* document, uint32_t start, uint32_t size);
    [[nodiscard]] int32_t get_chunk(const uint8_t** data, uint32_t* length) override;

   private:
    // The sector after s, kEndOfChain when the chain ends or the FAT entry
    // cannot be read; 1090 when the DIFAT chain is longer than the file.
    [[nodiscard]] int32_t next_sector(uint32_t s, uint32_t* next);
    void restart();

    uint32_t m_sector;
    uint64_t m_sector_offset = 0;
    // Sectors walked from the start: a chain longer than the file loops.
    uint64_t m_steps = 0;
    QelByteStreamMap::SRange m_block;
    QelByteStreamMap::SRange m_fat_block;
    uint32_t m_fat_first = kNoEntry;
  };

  // A stream in mini sectors of the mini stream.
  class MiniFATFilePointer final : public FilePointer {
   public:
    MiniFATFilePointer(CompoundDocument* document, uint32_t start, uint32_t size, uint32_t mini_stream_start);
    ~MiniFATFilePointer() override;
    [[nodiscard]] int32_t get_chunk(const uint8_t** data, uint32_t* length) override;

   private:
    [[nodiscard]] int32_t next_mini_sector(uint32_t m, uint32_t* next);
    [[nodiscard]] int32_t load_mini_sector();
    void restart();

    FATFilePointer* m_mini_stream;
    FATFilePointer* m_mini_fat;
    uint32_t m_sector;
    uint64_t m_sector_offset = 0;
    uint64_t m_steps = 0;
    const uint8_t* m_bytes = nullptr;
    uint32_t m_length = 0;
    bool m_loaded = false;
    uint32_t m_fat_first = kNoEntry;
    std::vector<uint32_t> m_fat_entries;
  };

  // A stream as a read-only descriptor.
  class StreamIO final : public CQELIODesc {
   public:
    StreamIO(FilePointer* pointer, uint32_t size);
    ~StreamIO() override;

    [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
    Breaker* get_breaker() const override { return m_breaker; }
    bool IsSeekable() const override { return true; }
    uint64_t Length() const override { return m_size; }
    [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
    [[nodiscard]] QelError Tell(uint64_t* position) override;
    // A count of -1 or beyond 32 bits reads to the end. Result 1 (no
    // description) when nothing at all was read.
    [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
    [[nodiscard]] QelError ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read = nullptr) override;
    // 1091: the reader does not write.
    [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
    [[nodiscard]] QelError Close() override;
    [[nodiscard]] QelError Flush() override { return QelError(QEL_OK); }
    [[nodiscard]] QelError Abandon() override { return QelError(QEL_OK); }
    [[nodiscard]] QelError Commit() override { return QelError(QEL_OK); }
    [[nodiscard]] QelError Sync() override { return QelError(QEL_OK); }

   private:
    FilePointer* m_pointer;
    uint32_t m_size;
    Breaker* m_breaker = nullptr;
  };

  CompoundDocument();
  ~CompoundDocument();
  CompoundDocument(const CompoundDocument&) = delete;
  CompoundDocument& operator=(const CompoundDocument&) = delete;

  // Reads and checks the header of the stream (not owned; it must outlive
  // the document): 1039 for fewer than 512 bytes; 1090 for no compound
  // file (signature, byte order, reserved fields, a directory-sector count
  // other than 0, a sector shift outside 7 to 20, a mini sector shift above
  // 20). A stream that cannot seek throws QelError 1003.
  [[nodiscard]] int32_t open(QelByteStream* stream);
  // Opens the stream at the path ("/" or "\" between names; exact,
  // case-sensitive names): 1064 for a name that is not there, 1036 for a
  // path through a stream, 1023 for an entry that is no stream, 1090 for a
  // directory that loops. The descriptor is the caller's.
  [[nodiscard]] int32_t open_stream(const QelDescStr& path, StreamIO** stream);
  // Appends the entries of the storage at the path (the root for an empty
  // path) to the list, in the tree's order; 1036 for a stream.
  [[nodiscard]] int32_t list_storage(const QelDescStr& path, CombStorage<SEntry>& entries);
  // One entry by index; 1039 when it cannot be read whole.
  [[nodiscard]] int32_t read_directory_entry(uint32_t index, uint8_t entry[kEntrySize]);
  // The entry at the path (the root for an empty path).
  [[nodiscard]] int32_t find_entry(const QelDescStr& path, SEntry& entry);

  uint32_t sector_size() const { return m_sector_size; }
  uint32_t mini_sector_size() const { return m_mini_sector_size; }
  uint32_t mini_stream_cutoff() const { return m_mini_cutoff; }

 private:
  friend class FATFilePointer;
  friend class MiniFATFilePointer;

  // The sector's bytes as a block of the map: 1007 when fewer than a
  // sector's worth are there (beyond the file's end).
  [[nodiscard]] int32_t read_sector(uint32_t sector, QelByteStreamMap::SRange& range);
  // FAT sector number k through the DIFAT: 0 with the number, 1 when there
  // is none, 1090 for a DIFAT chain longer than the file.
  [[nodiscard]] int32_t fat_sector(uint32_t k, uint32_t* sector);
  uint32_t header_u32(uint32_t offset) const;
  uint16_t header_u16(uint32_t offset) const;

  QelByteStream* m_stream = nullptr;
  QelByteStreamMap m_map;
  uint8_t m_header[kHeaderSize] = {};
  uint32_t m_sector_size = 512;
  uint32_t m_mini_sector_size = 64;
  uint32_t m_mini_cutoff = 4096;
  // The most sectors, mini sectors and entries the file can hold.
  uint64_t m_max_sectors = 0;
  uint64_t m_max_mini_sectors = 0;
  uint64_t m_max_entries = 0;
  std::vector<SDIFPortion> m_portions;
  std::unordered_set<uint32_t> m_difat_seen;
  FATFilePointer* m_directory = nullptr;
};

}  // namespace Qel::OLE
