#pragma once
// Byte streams: a random-access byte store addressed by 64-bit positions,
// over growable memory, over someone else's read-only bytes, or as a cached
// 2048-byte window over an I/O descriptor; its typed cursor; and the
// descriptor over a byte stream.
//
// Failures are kept as a sticky status (the first failure of QEL_ERR_FIRST or more)
// rather than thrown, so that a run of writes can be checked once at the
// end. Readers answer false when data is missing; the status then tells the
// end of the data (good) from a failure.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/core/qel_byte_blocks.h"

class QelByteStreamIter;
class QelMessageDigest;

class QelByteStream {
 public:
  static constexpr uint64_t kNoLimit = ~uint64_t(0);
  static constexpr uint32_t kWindowSize = 2048;

  // An empty memory stream.
  QelByteStream();
  // A descriptor stream (see attach).
  QelByteStream(CQELIODesc* desc, bool owns, uint64_t io_limit = kNoLimit);
  ~QelByteStream();
  QelByteStream(const QelByteStream&) = delete;
  QelByteStream& operator=(const QelByteStream&) = delete;
  QelByteStream& operator=(QelByteStream&& other) noexcept;

  // Back to an empty memory stream; a descriptor stream first writes its
  // window back (a failure lands in the fresh status; an exception the
  // descriptor throws is logged, never let out) and deletes an owned
  // descriptor.
  void reset();
  // Views the bytes without copying; they are read-only.
  void attach_memory(const void* bytes, uint64_t length);
  // Caches a window of the descriptor, starting at its current position;
  // refills stop at io_limit (a position counted like the window start).
  void attach(CQELIODesc* desc, bool owns, uint64_t io_limit = kNoLimit);
  // Opens a file with QelOpenMode bits and attaches it, owned, unlimited.
  [[nodiscard]] QelError open_file(const QelDescStr& path, uint32_t mode);
  // Raises the I/O limit; throws QEL_ERR_INCONSISTENT on a memory stream or an unlimited one.
  uint64_t extend_io_limit(uint64_t amount);
  QelByteStreamIter begin();

  bool is_ok() const { return status_code() < QEL_ERR_FIRST; }
  bool is_seekable() const;
  // The sticky status: its code, and its description re-installed as the
  // thread's last one.
  [[nodiscard]] QelError get_status() const;
  int32_t status_code() const { return m_status ? m_status->code() : QEL_OK; }
  // Keeps the error when it is a failure and the status is still good. The
  // status is the stream's error state, which queries may also set.
  void record_status(const QelError& error) const;

  bool is_memory() const { return !m_desc && !m_external; }
  bool is_attached_memory() const { return m_external != nullptr; }
  bool is_descriptor() const { return m_desc != nullptr; }
  CQELIODesc* get_descriptor() const { return m_desc; }
  uint64_t get_io_limit() const { return m_extent; }
  // Descriptor mode: where the window starts and how many bytes it holds.
  uint64_t window_start() const { return m_window_start; }
  uint32_t window_size() const { return m_desc ? static_cast<uint32_t>(m_store.count()) : 0; }
  bool window_dirty() const { return m_dirty; }

  // Descriptor: its Length (which may throw); attached: its length; memory:
  // the content's length.
  uint64_t raw_length() const;
  // False when the length cannot be had (a failure is recorded).
  [[nodiscard]] bool get_length(uint64_t* length) const;
  // Memory mode: room for n bytes.
  [[nodiscard]] bool reserve(uint64_t n);
  // Memory mode: the memory beyond the block that holds byte keep - 1 goes
  // (all of it for 0), and the content is cut to the room that stays.
  // Nothing for other streams.
  void release_room_beyond(uint64_t keep);
  // The byte at the position and how many follow contiguously; null and 0
  // at or beyond the end.
  const uint8_t* pointer_at(uint64_t position, uint64_t* run_length);
  // Memory mode: room to write up to `wanted` bytes at the position in one
  // run, so that a producer (a read of a pipe) can put its bytes there
  // without a copy: the room is made and the bytes between the end and the
  // position become zeros, but the length stays until commit_room. The run
  // may be shorter than wanted (where a block ends). Null and 0 for other
  // streams, a failed stream, or when no memory can be had (recorded).
  uint8_t* room_at(uint64_t position, uint64_t wanted, uint64_t* run_length);
  // Memory mode: the bytes written into room_at's room up to `end` belong
  // to the content from now on.
  void commit_room(uint64_t end);

  void write_at(uint64_t position, const void* bytes, uint64_t count);
  [[nodiscard]] bool read_exactly_at(uint64_t position, void* destination, uint64_t count);
  [[nodiscard]] bool read_at(uint64_t position, void* destination, uint64_t count, uint64_t* got);
  void write_byte_at(uint64_t position, uint8_t value);
  [[nodiscard]] bool read_byte_at(uint64_t position, uint8_t* value);
  void write_u16_at(uint64_t position, uint16_t value);
  void write_u32_at(uint64_t position, uint32_t value);
  void write_u64_at(uint64_t position, uint64_t value);
  void write_u16_be_at(uint64_t position, uint16_t value);
  void write_u32_be_at(uint64_t position, uint32_t value);
  void write_u64_be_at(uint64_t position, uint64_t value);
  [[nodiscard]] bool read_u16_at(uint64_t position, uint16_t* value);
  [[nodiscard]] bool read_u32_at(uint64_t position, uint32_t* value);
  [[nodiscard]] bool read_u64_at(uint64_t position, uint64_t* value);
  [[nodiscard]] bool read_u16_be_at(uint64_t position, uint16_t* value);
  [[nodiscard]] bool read_u32_be_at(uint64_t position, uint32_t* value);
  [[nodiscard]] bool read_u64_be_at(uint64_t position, uint64_t* value);
  // LEB128; the writers answer the number of bytes written.
  uint32_t write_varuint_at(uint64_t position, uint64_t value);
  uint32_t write_varint_at(uint64_t position, int64_t value);
  [[nodiscard]] bool read_varuint_at(uint64_t position, uint64_t* value, uint32_t* byte_count);
  // These record QEL_ERR_BAD_FORMAT when the value does not fit.
  [[nodiscard]] bool read_varuint32_at(uint64_t position, uint32_t* value, uint32_t* byte_count = nullptr);
  [[nodiscard]] bool read_varuint_int32_at(uint64_t position, int32_t* value, uint32_t* byte_count = nullptr);
  // Writes the content (a descriptor stream: its current window) to desc.
  [[nodiscard]] bool write_to(CQELIODesc& desc);

  // Descriptor mode: writes a dirty window back (then Sync when asked),
  // moves the window start past it and empties it.
  void flush_buffer(bool sync);
  // flush_buffer, then the descriptor's Flush.
  void flush();
  // Descriptor mode: forgets the window without writing it back.
  void discard_window();

 private:
  friend class QelByteStreamIter;

  uint8_t* window_data() { return m_store.address(0); }
  void set_window_size(uint32_t n);
  [[nodiscard]] bool io_seek(uint64_t position);
  void fill_window(uint64_t position);
  [[nodiscard]] bool window_holds(uint64_t position) const {
    return position >= m_window_start && position - m_window_start < m_store.count();
  }
  void record_code(int32_t code);
  void record_no_memory();
  [[nodiscard]] bool read_varuint_core(uint64_t position, uint64_t* value, uint32_t* byte_count);

  const uint8_t* m_external = nullptr;
  uint64_t m_extent = 0;  // attached: length; descriptor: I/O limit
  CQELIODesc* m_desc = nullptr;
  uint64_t m_window_start = 0;
  bool m_dirty = false;
  bool m_owns = false;
  // Memory mode: the content; descriptor mode: the window, in the first block.
  QelByteBlocks m_store;
  mutable std::optional<QelSavedError> m_status;
  // Where the descriptor stands (window-start coordinates); the window is
  // written back there only after moving the descriptor to the window start.
  uint64_t m_desc_position = 0;
};

// A cursor over a stream: every operation works at the position and moves
// it past what it transferred when it succeeds.
class QelByteStreamIter {
 public:
  QelByteStreamIter() = default;
  QelByteStreamIter(QelByteStream* stream, uint64_t position = 0) : m_stream(stream), m_position(position) {}

  QelByteStream* stream() const { return m_stream; }
  uint64_t position() const { return m_position; }
  void set_position(uint64_t position) { m_position = position; }
  bool is_ok() const { return m_stream && m_stream->is_ok(); }

  void write(const void* bytes, uint64_t count);
  void write_byte(uint8_t value);
  void write_u16(uint16_t value);
  void write_u32(uint32_t value);
  void write_u64(uint64_t value);
  void write_u16_be(uint16_t value);
  void write_u32_be(uint32_t value);
  void write_u64_be(uint64_t value);
  void write_varuint(uint64_t value);
  void write_varint(int64_t value);
  [[nodiscard]] bool read(void* destination, uint64_t count);
  [[nodiscard]] bool read_byte(uint8_t* value);
  [[nodiscard]] bool read_u16(uint16_t* value);
  [[nodiscard]] bool read_u32(uint32_t* value);
  [[nodiscard]] bool read_u64(uint64_t* value);
  [[nodiscard]] bool read_u16_be(uint16_t* value);
  [[nodiscard]] bool read_u32_be(uint32_t* value);
  [[nodiscard]] bool read_u64_be(uint64_t* value);
  [[nodiscard]] bool read_varuint(uint64_t* value);
  [[nodiscard]] bool read_varuint32(uint32_t* value);
  [[nodiscard]] bool read_varuint_int32(int32_t* value);
  // The contiguous bytes at the position, at most max_length of them; moves
  // past them when asked.
  const uint8_t* get_run(uint64_t* run_length, uint64_t max_length = ~uint64_t(0), bool advance = false);
  // Memory streams: room for up to max_length bytes at the position
  // (QelByteStream::room_at), and the n bytes put there taken in, moving
  // past them.
  uint8_t* get_room(uint64_t* run_length, uint64_t max_length);
  void commit_room(uint64_t n);
  // Stream length minus position; false when the length is unknown.
  [[nodiscard]] bool remaining(uint64_t* count);
  [[nodiscard]] bool skip(uint64_t n);
  [[nodiscard]] bool back(uint64_t n);
  [[nodiscard]] bool seek_to(uint64_t position);
  // Memory mode: room for position + n bytes.
  [[nodiscard]] bool reserve(uint64_t n);

  // Copies count bytes (all bits set: the rest of the source) from the
  // source's position to this position, advancing both and feeding the
  // digest when one is given. Big copies from descriptors go through a
  // buffer of chunk_size bytes.
  [[nodiscard]] QelError append(QelByteStreamIter& source, uint64_t count, QelMessageDigest* digest = nullptr,
                  uint64_t chunk_size = 16u << 20);

 private:
  QelByteStream* m_stream = nullptr;
  uint64_t m_position = 0;
};

// A descriptor over a byte stream that it owns.
class CQELIODescOverByteStream : public CQELIODesc {
 public:
  // Over a new empty memory stream.
  CQELIODescOverByteStream();
  // Takes over the stream (left empty, as after a move assignment).
  explicit CQELIODescOverByteStream(QelByteStream& stream);
  ~CQELIODescOverByteStream() override;

  QelByteStream& stream() { return m_stream; }
  uint64_t position() const { return m_position; }

  [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
  Breaker* get_breaker() const override { return m_breaker; }
  bool IsSeekable() const override;
  uint64_t Length() const override;
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  [[nodiscard]] QelError Close() override;
  [[nodiscard]] QelError Flush() override;
  [[nodiscard]] QelError Abandon() override;
  [[nodiscard]] QelError Commit() override;
  [[nodiscard]] QelError Sync() override;

 private:
  Breaker* m_breaker = nullptr;
  uint64_t m_position = 0;
  QelByteStream m_stream;
};
