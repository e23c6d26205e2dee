/*
 * Gives positioned reads and writes over one of three backings: bytes the caller lends, a growing
 * block store, or an IO descriptor seen through a window kept in that same store. Descriptor
 * transfers go through the window, or around it when large, and flush_buffer writes changed bytes
 * back before the window moves. The first error stays in the stream's status and stops later
 * window fills and write-backs, so callers may check it after a series of writes. The cursor adds
 * a position that advances on success, and the descriptor class at the end offers a stream to code
 * that expects a CQELIODesc.
 */
#include "foundation/io/qel_byte_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/text/qel_codecs.h"
#include "foundation/concurrency/qel_thread.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_message_digest.h"

namespace {

constexpr uint64_t kMaxMemory = 0xFFFFFFFFu;  // the store counts its bytes in 32 bits
constexpr uint64_t kBufferedCopy = 0x20000;    // appends from descriptors above this use a buffer

// Clears the thread's error description before the error is built, so text set by earlier work on
// this thread is not around when the bare code is wrapped.
[[nodiscard]] QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

[[nodiscard]] QelError no_memory() { return QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in QelByteStream")); }

// Builds the value by shifts, so the host's byte order and the alignment of p do not matter: the
// bytes 34 12 give 0x1234 as a uint16_t.
template <class T>
T load_le(const uint8_t* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(p[i]) << (8 * i);
  return v;
}

// Each step moves what was read up by eight bits and adds the next byte, so 12 34 gives 0x1234.
// The cast brings the shifted value back to the width of T after integer promotion.
template <class T>
T load_be(const uint8_t* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v << 8) | p[i];
  return v;
}

template <class T>
void store_le(uint8_t* p, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Takes bytes from the low end of the value and places them from the back of the field: 0x1234
// puts 34 in p[1] and then 12 in p[0].
template <class T>
void store_be(uint8_t* p, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) p[sizeof(T) - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// --- construction and modes ---------------------------------------------------

QelByteStream::QelByteStream() = default;

QelByteStream::QelByteStream(CQELIODesc* desc, bool owns, uint64_t io_limit) : QelByteStream() {
  attach(desc, owns, io_limit);
}

QelByteStream::~QelByteStream() { reset(); }

// This stream's own window is written back first, by reset(). The other's store then comes over
// together with its window start, descriptor position and dirty flag, so bytes it had not yet
// written back are written later by this stream. These fields describe one another and must move
// as a set.
QelByteStream& QelByteStream::operator=(QelByteStream&& other) noexcept {
  if (this == &other) return *this;
  reset();
  m_external = other.m_external;
  m_extent = other.m_extent;
  m_desc = other.m_desc;
  m_window_start = other.m_window_start;
  m_dirty = other.m_dirty;
  m_owns = other.m_owns;
  m_status = std::move(other.m_status);
  m_desc_position = other.m_desc_position;
  m_store.take_over(other.m_store);
  // The other lets go of everything without writing or deleting anything.
  other.m_external = nullptr;
  // The descriptor must be gone from the other before its reset() runs, or that call would flush
  // through it and, if owned, delete the descriptor this stream now uses.
  other.m_desc = nullptr;
  other.m_owns = false;
  other.m_dirty = false;
  other.reset();
  return *this;
}

void QelByteStream::reset() {
  m_external = nullptr;
  // The status is cleared before the write-back, because flush_buffer does nothing on a stream
  // that holds an error.
  m_status.reset();
  if (m_desc) {
    // Destructors and moves end here: a descriptor that throws from the
    // write-back (a Seek it does not offer, memory running out) must not end
    // the program. Nobody can see the failure after the reset: it is logged.
    try {
      flush_buffer(false);
    } catch (...) {
      qel_log_current_exception("QelByteStream::reset");
    }
    // Deletion comes after the flush, which still writes through the descriptor.
    if (m_owns) delete m_desc;
  }
  m_desc = nullptr;
  m_dirty = false;
  m_owns = false;
  m_extent = 0;
  m_window_start = 0;
  m_desc_position = 0;
  m_store.release();
}

// The bytes are not copied, so they must outlive their use here. For lent memory m_extent is the
// length; for a descriptor the same field is the IO limit. A null pointer gives length 0 whatever
// was passed.
void QelByteStream::attach_memory(const void* bytes, uint64_t length) {
  reset();
  m_external = static_cast<const uint8_t*>(bytes);
  m_extent = m_external ? length : 0;
}

// Positions in the stream are the descriptor's own. A seekable descriptor that already stands at
// 500 gets an empty window starting at 500, while one that cannot seek counts from 0. A null
// descriptor leaves the stream after its reset, with writes going to the store's own memory.
void QelByteStream::attach(CQELIODesc* desc, bool owns, uint64_t io_limit) {
  reset();
  if (!desc) return;
  m_desc = desc;
  m_owns = owns;
  m_extent = io_limit;
  m_window_start = 0;
  if (desc->IsSeekable()) {
    uint64_t position = 0;
    const QelError e = desc->Tell(&position);
    record_status(e);
    if (!qel_is_error(e.code())) m_window_start = position;
  }
  m_desc_position = m_window_start;
  if (!m_store.ensure_capacity(kWindowSize)) record_no_memory();
}

// The stream keeps its present content until the file is open: both early returns come before
// attach, which resets it. The release hands the file to the stream, which deletes it on reset.
QelError QelByteStream::open_file(const QelDescStr& path, uint32_t mode) {
  std::unique_ptr<CQELFile> file(new (std::nothrow) CQELFile(path));
  if (!file) return no_memory();
  const QelError e = file->open(mode);
  if (qel_is_error(e.code())) return e;
  attach(file.release(), true, kNoLimit);
  return get_status();
}

uint64_t QelByteStream::extend_io_limit(uint64_t amount) {
  if (!m_desc || m_extent == kNoLimit)
    throw QelError(QEL_ERR_INCONSISTENT,
                   u"in QelByteStream::extend_io_limit, extending IO limit on non-IO or already not limited");
  // The sum stops at kNoLimit - 1, since reaching kNoLimit would turn a limited stream into an
  // unlimited one. With the limit at kNoLimit - 5, adding 10 exceeds the 4 that are left and gives
  // kNoLimit - 1. Subtracting before comparing also avoids overflow.
  m_extent = amount > kNoLimit - 1 - m_extent ? kNoLimit - 1 : m_extent + amount;
  return m_extent;
}

QelByteStreamIter QelByteStream::begin() { return QelByteStreamIter(this, 0); }

// --- status ---------------------------------------------------------------------

QelError QelByteStream::get_status() const {
  if (!m_status) return QelError(QEL_OK);
  return QelError(*m_status);
}

// Only the first error is kept. Later ones are often consequences of it, and codes that do not
// count as errors leave the status alone.
void QelByteStream::record_status(const QelError& error) const {
  if (!qel_is_error(error.code()) || !is_ok()) return;
  m_status.emplace(error);
}

void QelByteStream::record_code(int32_t code) { record_status(bare(code)); }

void QelByteStream::record_no_memory() { record_status(no_memory()); }

// --- queries ----------------------------------------------------------------------

bool QelByteStream::is_seekable() const { return !m_desc || m_desc->IsSeekable(); }

uint64_t QelByteStream::raw_length() const {
  if (m_desc) return m_desc->Length();
  if (m_external) return m_extent;
  return m_store.count();
}

// Returns false when the length cannot be known, which is the case for a descriptor that cannot
// seek. An error thrown by Length() is turned into the stream's status, so callers need only look
// at the result.
bool QelByteStream::get_length(uint64_t* length) const {
  if (m_desc) {
    if (!m_desc->IsSeekable()) return false;
    try {
      *length = m_desc->Length();
    } catch (const QelError& e) {
      record_status(e);
      return false;
    }
    return true;
  }
  *length = raw_length();
  return true;
}

bool QelByteStream::reserve(uint64_t n) {
  if (!is_memory() || n > kMaxMemory) return false;
  return m_store.ensure_capacity(n);
}

void QelByteStream::release_room_beyond(uint64_t keep) {
  // Nothing goes when the room is within what is kept (a keep far beyond
  // any stream would name a block number that wraps).
  if (!is_memory() || keep >= m_store.capacity()) return;
  // The block holding the last kept byte stays and release begins with the next one. Working from
  // keep - 1 avoids holding an extra block when keep ends exactly on a block border; a keep of 0
  // is handled apart because the subtraction would wrap.
  m_store.release_from(keep == 0 ? 0 : QelByteBlocks::block_of(keep - 1) + 1);
}

// Hands out the bytes in place, as far as they lie together, so a caller loops until it gets null
// with a run of 0. That means the end of the data or a failure, and the status tells which. For a
// descriptor the pointer is into the window and holds only until the window is next moved or
// refilled.
const uint8_t* QelByteStream::pointer_at(uint64_t position, uint64_t* run_length) {
  *run_length = 0;
  if (m_external) {
    if (position >= m_extent) return nullptr;
    *run_length = m_extent - position;
    return m_external + position;
  }
  if (m_desc) {
    if (!window_holds(position)) {
      if (!is_ok()) return nullptr;
      flush_buffer(false);
      fill_window(position);
      if (!is_ok() || !window_holds(position)) return nullptr;
    }
    const uint32_t offset = static_cast<uint32_t>(position - m_window_start);
    *run_length = m_store.count() - offset;
    return window_data() + offset;
  }
  return m_store.get_run(position, run_length);
}

// First half of writing in place: the caller fills the returned room and then calls commit_room
// with the end position. With 10 bytes stored and position 16, bytes 10 to 15 are zeroed but the
// count stays 10 until the commit. The room may be shorter than wanted, so larger writes repeat
// the pair.
uint8_t* QelByteStream::room_at(uint64_t position, uint64_t wanted, uint64_t* run_length) {
  *run_length = 0;
  if (!is_memory() || !is_ok() || wanted == 0) return nullptr;
  if (position > kMaxMemory || wanted > kMaxMemory - position || !m_store.ensure_capacity(position + wanted)) {
    record_no_memory();
    return nullptr;
  }
  // The gap reads as zeros, as after write_at; the count stays where it is.
  const uint64_t count = m_store.count();
  if (position > count) {
    m_store.fill(count, position, 0);
    m_store.set_count(count);
  }
  uint64_t room = 0;
  uint8_t* p = m_store.room_at(position, &room);
  *run_length = std::min(room, wanted);
  return p;
}

// An end beyond the capacity is ignored, since the count must not cover bytes that have no
// storage.
void QelByteStream::commit_room(uint64_t end) {
  if (is_memory() && end <= m_store.capacity()) m_store.raise_count(end);
}

// --- the window --------------------------------------------------------------------

void QelByteStream::set_window_size(uint32_t n) {
  m_store.set_count(n);
}

// Prepares for a transfer at the position. Being at the window's end needs no seek, which lets a
// descriptor that cannot seek be read or written straight through. Other positions move the window
// start, so callers flush first; otherwise the loaded bytes would be taken for those of another
// place.
bool QelByteStream::io_seek(uint64_t position) {
  if (!is_ok()) return false;
  if (position == m_window_start + m_store.count()) return true;
  if (!m_desc->IsSeekable()) {
    record_status(QelError(QEL_ERR_NOT_SUPPORTED, u"in QelByteStream::io_seek, IO descriptor not seek-able"));
    return false;
  }
  if (position != m_desc_position) {
    record_status(m_desc->Seek(static_cast<int64_t>(position), 0, nullptr));
    m_desc_position = position;
  }
  m_window_start = position;
  return is_ok();
}

// Loads the window from the position; the old content must have been flushed, as it is
// overwritten. The limit is an absolute position: with a limit of 100 and a start of 90, at most
// 10 bytes are asked for. At or past the limit nothing is read and the window is left empty, which
// callers take as the end.
void QelByteStream::fill_window(uint64_t position) {
  if (!io_seek(position)) return;
  uint64_t want = kWindowSize;
  if (m_extent != kNoLimit) {
    const uint64_t room = m_extent > m_window_start ? m_extent - m_window_start : 0;
    if (room < want) want = room;
  }
  uint64_t got = 0;
  const QelError e = want ? m_desc->Read(window_data(), want, &got) : QelError(QEL_OK);
  record_status(e);
  if (qel_is_error(e.code())) return;
  if (got > want) got = want;
  m_desc_position += got;
  set_window_size(static_cast<uint32_t>(got));
}

// Writes the window back if it was changed, then empties it and moves its start past the bytes it
// held. After reading 100 bytes at 0 and changing some, the descriptor stands at 100: it is sought
// back to 0, all 100 are written, and the new window starts at 100. A clean window is dropped
// without a write. Without a descriptor, or after an error, nothing happens, not even the sync.
void QelByteStream::flush_buffer(bool sync) {
  if (!m_desc || !is_ok()) return;
  const uint32_t size = static_cast<uint32_t>(m_store.count());
  if (m_dirty && size) {
    // A window that was filled by reading has moved the descriptor to its
    // end: bring it back to the window start before writing over it.
    bool placed = true;
    if (m_desc_position != m_window_start) {
      if (!m_desc->IsSeekable()) {
        record_status(QelError(QEL_ERR_NOT_SUPPORTED, u"in QelByteStream::io_seek, IO descriptor not seek-able"));
        placed = false;
      } else {
        const QelError s = m_desc->Seek(static_cast<int64_t>(m_window_start), 0, nullptr);
        record_status(s);
        placed = !qel_is_error(s.code());
        if (placed) m_desc_position = m_window_start;
      }
    }
    if (placed) {
      // All of it: a short write must not lose the rest of the window.
      record_status(m_desc->WriteExactly(window_data(), size));
      m_desc_position = m_window_start + size;
    }
  }
  // A failed write-back is kept in the status, which stops every later
  // transfer; the window is given up all the same.
  if (sync) record_status(m_desc->Sync());
  m_dirty = false;
  m_window_start += size;
  set_window_size(0);
}

void QelByteStream::flush() {
  if (!m_desc) return;
  flush_buffer(false);
  record_status(m_desc->Flush());
}

// With the dirty flag cleared, no later flush or reset will write these bytes.
void QelByteStream::discard_window() {
  if (!m_desc) return;
  m_dirty = false;
  m_window_start += m_store.count();
  set_window_size(0);
}

// --- positioned transfers -----------------------------------------------------------

void QelByteStream::write_at(uint64_t position, const void* bytes, uint64_t count) {
  // Lent bytes are read-only here, so a write to them is refused and recorded as an error.
  if (m_external) {
    record_no_memory();
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (!m_desc) {
    if (count == 0) return;
    // The test subtracts from the maximum instead of adding, so a huge position or count cannot
    // wrap round and pass.
    if (position > kMaxMemory || count > kMaxMemory - position || !m_store.ensure_capacity(position + count)) {
      record_no_memory();
      return;
    }
    // The gap between the old end and the position reads as zeros.
    if (position > m_store.count()) m_store.fill(m_store.count(), position, 0);
    m_store.write(position, in, count);
    return;
  }
  if (!is_ok() || count == 0) return;
  // Larger than a window, so it goes directly to the descriptor. Flushing first keeps earlier
  // bytes in order and empties the window, which is then placed just after the written bytes.
  if (count > kWindowSize) {
    flush_buffer(false);
    if (!io_seek(position)) return;
    const QelError e = m_desc->WriteExactly(in, count);
    record_status(e);
    m_desc_position = position + count;
    m_window_start = position + count;
    return;
  }
  if (!window_holds(position)) {
    // A write that continues right at the end of a window with room left is gathered into it: with
    // 10 bytes loaded, 4 more at position 10 make 14 and cause no IO. A full window or a jump
    // elsewhere needs a flush first.
    if (m_store.count() == kWindowSize || position != m_window_start + m_store.count()) flush_buffer(false);
    if (!io_seek(position)) return;
  }
  const uint32_t offset = static_cast<uint32_t>(position - m_window_start);
  const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(count, kWindowSize - offset));
  std::memcpy(window_data() + offset, in, first);
  if (offset + first > m_store.count()) m_store.raise_count(offset + first);
  m_dirty = true;
  // A full window goes out at once. A 10-byte write starting 3 bytes before the window's end puts
  // 3 in, flushes, and places the other 7 at the start of the next window. They fit, since count
  // is at most kWindowSize here. If the flush failed, the rest is not stored and the status holds
  // the error.
  if (m_store.count() == kWindowSize) {
    flush_buffer(false);
    if (is_ok() && count > first) {
      std::memcpy(window_data(), in + first, static_cast<size_t>(count - first));
      set_window_size(static_cast<uint32_t>(count - first));
      m_dirty = true;
    }
  }
}

// All or nothing in its result, though on false the destination may already hold some of the
// bytes. Memory is checked for length up front; a descriptor is read in turns, copying what the
// window holds and refilling it. Running out of data returns false without recording an error.
bool QelByteStream::read_exactly_at(uint64_t position, void* destination, uint64_t count) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (!m_desc) {
    uint64_t length = m_external ? m_extent : m_store.count();
    if (position > length || count > length - position) return false;
    if (count == 0) return true;
    if (m_external)
      std::memmove(out, m_external + position, static_cast<size_t>(count));
    else
      m_store.read(position, out, count);
    return true;
  }
  while (true) {
    if (!is_ok()) return false;
    if (count == 0) return true;
    if (!window_holds(position)) {
      // Pending writes must reach the descriptor before it is read, or the read would miss them.
      flush_buffer(false);
      if (!io_seek(position)) return false;
      if (count > kWindowSize) {
        // Straight into the destination. Running out is the end of the data,
        // not a failure of the stream.
        uint64_t done = 0;
        while (done < count) {
          uint64_t n = 0;
          const QelError e = m_desc->Read(out + done, count - done, &n);
          record_status(e);
          if (qel_is_error(e.code()) || n == 0) break;
          done += n;
        }
        // The window is empty at this point, so moving its start along with the descriptor
        // position keeps the two in step for the next transfer.
        m_desc_position += done;
        m_window_start += done;
        return is_ok() && done == count;
      }
      fill_window(position);
      if (!is_ok()) return false;
    }
    const uint64_t end = m_window_start + m_store.count();
    // The window was just refilled and still has nothing at the position, so the data or the limit
    // has ended.
    if (position >= end) return false;
    const uint64_t n = std::min<uint64_t>(count, end - position);
    std::memcpy(out, window_data() + (position - m_window_start), static_cast<size_t>(n));
    out += n;
    position += n;
    count -= n;
  }
}

// Unlike read_exactly_at, takes what there is and reports the amount. In memory, a position equal
// to the length succeeds with 0 bytes, while one beyond it returns false.
bool QelByteStream::read_at(uint64_t position, void* destination, uint64_t count, uint64_t* got) {
  *got = 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (!m_desc) {
    const uint64_t length = m_external ? m_extent : m_store.count();
    if (position > length) return false;
    const uint64_t n = std::min(count, length - position);
    if (n) {
      if (m_external)
        std::memmove(out, m_external + position, static_cast<size_t>(n));
      else
        m_store.read(position, out, n);
    }
    *got = n;
    return true;
  }
  if (!is_ok()) return false;
  if (!window_holds(position)) {
    flush_buffer(false);
    if (!io_seek(position)) return false;
    // Without a limit, or with one above the window size, a single Read goes straight to the
    // destination and may deliver fewer bytes than asked. Smaller limits go through fill_window,
    // which applies them.
    if (m_extent == kNoLimit || m_extent > kWindowSize) {
      uint64_t n = 0;
      const QelError e = m_desc->Read(out, count, &n);
      record_status(e);
      if (qel_is_error(e.code())) return false;
      if (n > count) n = count;
      *got = n;
      m_desc_position += n;
      m_window_start += n;
      return is_ok();
    }
    fill_window(position);
    if (!is_ok()) return false;
  }
  const uint64_t end = m_window_start + m_store.count();
  const uint64_t f = position < end ? std::min<uint64_t>(count, end - position) : 0;
  if (f) std::memcpy(out, window_data() + (position - m_window_start), static_cast<size_t>(f));
  // Only a full window suggests more data behind it. Asked for 10 bytes with 4 left in a full
  // window, this copies 4 and calls itself for the other 6. If that call fails, the 4 still count
  // and the result is true, with any error left in the status.
  if (count > f && m_store.count() == kWindowSize && f > 0) {
    uint64_t more = 0;
    *got = read_at(position + f, out + f, count - f, &more) ? f + more : f;
  } else {
    *got = f;
  }
  return true;
}

void QelByteStream::write_byte_at(uint64_t position, uint8_t value) { write_at(position, &value, 1); }

bool QelByteStream::read_byte_at(uint64_t position, uint8_t* value) {
  if (is_memory()) {
    if (position >= m_store.count()) return false;
    *value = *m_store.address(position);
    return true;
  }
  return read_exactly_at(position, value, 1);
}

// Defines the write and read for one integer width and byte order. The value passes through a byte
// array, so the stored form does not depend on the host, and a failed read leaves *value
// untouched.
#define QEL_STREAM_INT_IO(suffix, T, store, load)                          \
  void QelByteStream::write_##suffix##_at(uint64_t position, T value) {    \
    uint8_t b[sizeof(T)];                                                  \
    store<T>(b, value);                                                    \
    write_at(position, b, sizeof b);                                       \
  }                                                                        \
  bool QelByteStream::read_##suffix##_at(uint64_t position, T* value) {    \
    uint8_t b[sizeof(T)];                                                  \
    if (!read_exactly_at(position, b, sizeof b)) return false;             \
    *value = load<T>(b);                                                   \
    return true;                                                           \
  }
QEL_STREAM_INT_IO(u16, uint16_t, store_le, load_le)
QEL_STREAM_INT_IO(u32, uint32_t, store_le, load_le)
QEL_STREAM_INT_IO(u64, uint64_t, store_le, load_le)
QEL_STREAM_INT_IO(u16_be, uint16_t, store_be, load_be)
QEL_STREAM_INT_IO(u32_be, uint32_t, store_be, load_be)
QEL_STREAM_INT_IO(u64_be, uint64_t, store_be, load_be)
#undef QEL_STREAM_INT_IO

uint32_t QelByteStream::write_varuint_at(uint64_t position, uint64_t value) {
  // Ten bytes are enough for 64 bits at seven bits a byte, as nine carry only 63. The length is
  // returned even if the write failed, so callers check the status before moving on.
  uint8_t b[10];
  const uint32_t n = static_cast<uint32_t>(qel_write_varuint(b, value));
  write_at(position, b, n);
  return n;
}

uint32_t QelByteStream::write_varint_at(uint64_t position, int64_t value) {
  uint8_t b[10];
  const uint32_t n = static_cast<uint32_t>(qel_write_varint(b, value));
  write_at(position, b, n);
  return n;
}

// Low groups of seven bits come first, and a byte below 0x80 ends the number: AC 02 gives 0x2C +
// (2 << 7) = 300 with a byte count of 2. If the bytes run out, neither *value nor *byte_count is
// set.
bool QelByteStream::read_varuint_core(uint64_t position, uint64_t* value, uint32_t* byte_count) {
  uint64_t v = 0;
  uint32_t n = 0;
  for (;;) {
    uint8_t byte;
    if (!read_byte_at(position + n, &byte)) return false;
    const uint32_t shift = 7 * n;
    // Shifting a 64-bit value by 64 or more is undefined, so such bits are dropped while their
    // byte still counts towards the length.
    if (shift < 64) v |= static_cast<uint64_t>(byte & 0x7F) << shift;
    ++n;
    if (byte < 0x80) break;
  }
  *value = v;
  if (byte_count) *byte_count = n;
  return true;
}

bool QelByteStream::read_varuint_at(uint64_t position, uint64_t* value, uint32_t* byte_count) {
  return read_varuint_core(position, value, byte_count);
}

bool QelByteStream::read_varuint32_at(uint64_t position, uint32_t* value, uint32_t* byte_count) {
  uint64_t v = 0;
  if (!read_varuint_core(position, &v, byte_count)) return false;
  // A number that is too large is recorded in the status, unlike one cut short by the end of the
  // data, which merely returns false.
  if (v > 0xFFFFFFFFu) {
    record_code(QEL_ERR_BAD_FORMAT);
    return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool QelByteStream::read_varuint_int32_at(uint64_t position, int32_t* value, uint32_t* byte_count) {
  uint64_t v = 0;
  if (!read_varuint_core(position, &v, byte_count)) return false;
  // The bound is the largest int32_t, so 0x80000000 is refused instead of turning negative in the
  // cast.
  if (v > 0x7FFFFFFFu) {
    record_code(QEL_ERR_BAD_FORMAT);
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

// Sends the content run by run, as the store's blocks need not lie together. A short write counts
// as failure. The result is the only report: the target's error is not recorded in this stream's
// status.
bool QelByteStream::write_to(CQELIODesc& desc) {
  if (m_external) {
    uint64_t n = 0;
    const QelError e = desc.Write(m_external, m_extent, &n);
    return !qel_is_error(e.code()) && n == m_extent;
  }
  const uint64_t total = m_store.count();
  uint64_t index = 0;
  while (index < total) {
    uint64_t run = 0;
    const uint8_t* p = m_store.get_run(index, &run);
    if (!run) break;
    uint64_t n = 0;
    const QelError e = desc.Write(p, run, &n);
    if (qel_is_error(e.code()) || n != run) return false;
    index += run;
  }
  return true;
}

// --- the cursor -------------------------------------------------------------------------

void QelByteStreamIter::write(const void* bytes, uint64_t count) {
  m_stream->write_at(m_position, bytes, count);
  if (m_stream->is_ok()) m_position += count;
}

void QelByteStreamIter::write_byte(uint8_t value) { write(&value, 1); }

// Wraps the positioned calls for one integer type. Reads advance on success only, so after a
// failure the cursor still stands at the start of the value.
#define QEL_ITER_INT_IO(suffix, T)                                            \
  void QelByteStreamIter::write_##suffix(T value) {                          \
    m_stream->write_##suffix##_at(m_position, value);                        \
    if (m_stream->is_ok()) m_position += sizeof(T);                          \
  }                                                                          \
  bool QelByteStreamIter::read_##suffix(T* value) {                          \
    if (!m_stream->read_##suffix##_at(m_position, value)) return false;      \
    m_position += sizeof(T);                                                 \
    return true;                                                             \
  }
QEL_ITER_INT_IO(u16, uint16_t)
QEL_ITER_INT_IO(u32, uint32_t)
QEL_ITER_INT_IO(u64, uint64_t)
QEL_ITER_INT_IO(u16_be, uint16_t)
QEL_ITER_INT_IO(u32_be, uint32_t)
QEL_ITER_INT_IO(u64_be, uint64_t)
#undef QEL_ITER_INT_IO

void QelByteStreamIter::write_varuint(uint64_t value) {
  const uint32_t n = m_stream->write_varuint_at(m_position, value);
  if (m_stream->is_ok()) m_position += n;
}

void QelByteStreamIter::write_varint(int64_t value) {
  const uint32_t n = m_stream->write_varint_at(m_position, value);
  if (m_stream->is_ok()) m_position += n;
}

bool QelByteStreamIter::read(void* destination, uint64_t count) {
  if (!m_stream->read_exactly_at(m_position, destination, count)) return false;
  m_position += count;
  return true;
}

bool QelByteStreamIter::read_byte(uint8_t* value) {
  if (!m_stream->read_byte_at(m_position, value)) return false;
  ++m_position;
  return true;
}

bool QelByteStreamIter::read_varuint(uint64_t* value) {
  uint32_t n = 0;
  if (!m_stream->read_varuint_at(m_position, value, &n)) return false;
  m_position += n;
  return true;
}

bool QelByteStreamIter::read_varuint32(uint32_t* value) {
  uint32_t n = 0;
  if (!m_stream->read_varuint32_at(m_position, value, &n)) return false;
  m_position += n;
  return true;
}

bool QelByteStreamIter::read_varuint_int32(int32_t* value) {
  uint32_t n = 0;
  if (!m_stream->read_varuint_int32_at(m_position, value, &n)) return false;
  m_position += n;
  return true;
}

// Clips the run to max_length and, if asked, steps over it. The position is moved before the
// caller has used the bytes, but the pointer stays good until the stream's window or store
// changes.
const uint8_t* QelByteStreamIter::get_run(uint64_t* run_length, uint64_t max_length, bool advance) {
  uint64_t run = 0;
  const uint8_t* p = m_stream->pointer_at(m_position, &run);
  if (run > max_length) run = max_length;
  if (!p || run == 0) {
    *run_length = 0;
    return nullptr;
  }
  *run_length = run;
  if (advance) m_position += run;
  return p;
}

// Does not move the cursor; commit_room does that, with the number of bytes actually filled in.
uint8_t* QelByteStreamIter::get_room(uint64_t* run_length, uint64_t max_length) {
  return m_stream->room_at(m_position, max_length, run_length);
}

void QelByteStreamIter::commit_room(uint64_t n) {
  m_stream->commit_room(m_position + n);
  m_position += n;
}

bool QelByteStreamIter::remaining(uint64_t* count) {
  uint64_t length = 0;
  if (!m_stream->get_length(&length)) return false;
  *count = length > m_position ? length - m_position : 0;
  return true;
}

// On a seekable stream this only checks the length and changes the position; landing exactly on
// the end is allowed, going past it is refused without moving. Otherwise the bytes have to be
// consumed, run by run, and a failure partway leaves the cursor after the runs already passed.
bool QelByteStreamIter::skip(uint64_t n) {
  if (m_stream->is_seekable()) {
    uint64_t length = 0;
    if (!m_stream->get_length(&length)) return false;
    if (m_position > length || n > length - m_position) return false;
    m_position += n;
    return true;
  }
  uint64_t left = n;
  while (left) {
    uint64_t run = 0;
    if (!get_run(&run, left, true)) return false;
    left -= run;
  }
  return true;
}

// Going back is refused on a descriptor that cannot seek, even by bytes that may still be in the
// window.
bool QelByteStreamIter::back(uint64_t n) {
  if (n > m_position || !m_stream->is_seekable()) return false;
  m_position -= n;
  return true;
}

bool QelByteStreamIter::seek_to(uint64_t position) {
  return position >= m_position ? skip(position - m_position) : back(m_position - position);
}

bool QelByteStreamIter::reserve(uint64_t n) {
  // Guards the addition below: at position 10 with n five short of the maximum, only 5 is left, so
  // the request is refused.
  if (m_position > ~uint64_t(0) - n) return false;
  return m_stream->reserve(m_position + n);
}

// Copies count bytes, or with the count at its maximum, all that remain in the source. If the
// source cannot tell its length, the copy runs until no bytes come, and a clean end is then
// reported as QEL_ERR_NEED_MORE, not as QEL_OK. Both cursors advance as the copy goes and are not
// put back on failure.
QelError QelByteStreamIter::append(QelByteStreamIter& source, uint64_t count, QelMessageDigest* digest,
                                   uint64_t chunk_size) {
  bool known = true;
  if (count == ~uint64_t(0)) {
    uint64_t rest = 0;
    if (source.remaining(&rest)) {
      // An exhausted source gives the code 1 here, so a caller can tell it from a request for 0
      // bytes, which gives QEL_OK.
      if (rest == 0) return bare(1);
      count = rest;
    } else {
      known = false;
    }
  }
  if (count == 0) return QelError(QEL_OK);
  // Only a hint: the writes below record whatever fails.
  if (known) static_cast<void>(reserve(count));

  QelByteStream& from = *source.m_stream;
  QelByteStream& to = *m_stream;
  uint64_t copied = 0;
  const bool buffered = from.is_descriptor() && known && count > kBufferedCopy;
  if (buffered) {
    if (chunk_size == 0) chunk_size = kBufferedCopy;
    // The buffer is never larger than the copy. With the default chunk, 300000 bytes take passes
    // of 131072, 131072 and 37856 if each read is filled; short reads just add passes.
    const uint64_t size = std::min(chunk_size, count);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) throw QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in QelByteStream"));
    for (;;) {
      uint64_t got = 0;
      if (!from.read_at(source.m_position, buffer.get(), std::min(size, count - copied), &got) || got == 0) break;
      source.m_position += got;
      write(buffer.get(), got);
      // A destination that failed stops the copy: it must not end as success.
      if (!to.is_ok()) break;
      // The digest is fed after the write was accepted, so it leaves out a chunk the destination
      // refused.
      if (digest) digest->update(buffer.get(), static_cast<size_t>(got));
      copied += got;
      if (copied == count) return QelError(QEL_OK);
      if (copied > count) return bare(QEL_ERR_INCONSISTENT);
    }
  } else {
    for (;;) {
      uint64_t run = 0;
      const uint8_t* p = source.get_run(&run, known ? count - copied : ~uint64_t(0), true);
      if (!p) break;
      write(p, run);
      if (!to.is_ok()) break;
      if (digest) digest->update(p, static_cast<size_t>(run));
      copied += run;
      if (known && copied == count) return QelError(QEL_OK);
      if (known && copied > count) return bare(QEL_ERR_INCONSISTENT);
    }
  }
  // The loop ended early. A recorded error of the source is reported before one of the
  // destination; with neither, the source simply delivered too little.
  if (!from.is_ok()) return from.get_status();
  if (!to.is_ok()) return to.get_status();
  return QelError(buffered ? QEL_ERR_FAILED : QEL_ERR_NEED_MORE, qel_translate(u"in QelByteStreamIter::append"));
}

// --- the descriptor over a byte stream ----------------------------------------------------

CQELIODescOverByteStream::CQELIODescOverByteStream() = default;

// Takes the stream over, so the caller's object is left empty and the descriptor passes to this
// one.
CQELIODescOverByteStream::CQELIODescOverByteStream(QelByteStream& stream) { m_stream = std::move(stream); }

CQELIODescOverByteStream::~CQELIODescOverByteStream() = default;

QelError CQELIODescOverByteStream::set_breaker(Breaker* breaker) {
  m_breaker = breaker;
  return QelError(QEL_OK);
}

bool CQELIODescOverByteStream::IsSeekable() const { return m_stream.is_seekable(); }

// An unknown length is thrown, as there is no error result to return it in. Seek from the end lets
// that exception through.
uint64_t CQELIODescOverByteStream::Length() const {
  uint64_t length = 0;
  if (!m_stream.get_length(&length))
    throw QelError(QEL_ERR_BAD_STATE, u"calling CQELIODescOverByteStream::Length, but length is unknown");
  return length;
}

QelError CQELIODescOverByteStream::Seek(int64_t offset, int origin, uint64_t* new_position) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(m_position); break;
    case 2: base = static_cast<int64_t>(Length()); break;
    default: return bare(QEL_ERR_INVALID_PARAMETER);
  }
  int64_t target;
  // Covers both overflow and a target before the start: from position 10, an offset of -4 gives 6,
  // while -11 gives -1 and is refused with the position unchanged. A target beyond the end is
  // accepted; a later write to own memory then fills the gap with zeros.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return bare(QEL_ERR_MALFORMED);
  // A stream that cannot seek still accepts a seek to where it already is, so asking for the
  // current position works.
  if (static_cast<uint64_t>(target) != m_position && !m_stream.is_seekable()) return bare(QEL_ERR_NOT_SUPPORTED);
  m_position = static_cast<uint64_t>(target);
  if (new_position) *new_position = m_position;
  return QelError(QEL_OK);
}

QelError CQELIODescOverByteStream::Read(void* buffer, uint64_t count, uint64_t* read) {
  if (read) *read = 0;
  uint64_t n = 0;
  // The stream's false covers both a recorded failure and a position past the end of memory, and
  // the check below separates them.
  if (!m_stream.read_at(m_position, buffer, count, &n)) {
    // Past the end of memory there is nothing to read, which is no failure.
    if (m_stream.is_ok() && !m_stream.is_descriptor()) return QelError(QEL_OK);
    return m_stream.get_status();
  }
  m_position += n;
  if (read) *read = n;
  return QelError(QEL_OK);
}

QelError CQELIODescOverByteStream::Write(const void* buffer, uint64_t count, uint64_t* written) {
  if (written) *written = 0;
  m_stream.write_at(m_position, buffer, count);
  if (!m_stream.is_ok()) return m_stream.get_status();
  m_position += count;
  if (written) *written = count;
  return QelError(QEL_OK);
}

QelError CQELIODescOverByteStream::Flush() {
  m_stream.flush();
  return m_stream.get_status();
}

// The error has to be copied out before reset() clears the status and lets go of the descriptor,
// deleting it if owned.
QelError CQELIODescOverByteStream::Close() {
  m_stream.flush_buffer(true);
  std::optional<QelSavedError> kept;
  if (!m_stream.is_ok()) kept.emplace(m_stream.get_status());
  m_stream.reset();
  return kept ? QelError(*kept) : QelError(QEL_OK);
}

QelError CQELIODescOverByteStream::Abandon() {
  // The window is dropped first, so that a later reset or the destructor does not write abandoned
  // bytes back. A stream without a descriptor has nothing to abandon and keeps its content.
  m_stream.discard_window();
  CQELIODesc* desc = m_stream.get_descriptor();
  return desc ? desc->Abandon() : QelError(QEL_OK);
}

// The window must reach the descriptor and be synced before the descriptor commits, or the commit
// would lack the latest writes. For memory there is nothing to do and the result is QEL_OK unless
// an error is recorded.
QelError CQELIODescOverByteStream::Commit() {
  m_stream.flush_buffer(true);
  // What could not be written back must not be committed as if it had been.
  if (!m_stream.is_ok()) return m_stream.get_status();
  CQELIODesc* desc = m_stream.get_descriptor();
  return desc ? desc->Commit() : QelError(QEL_OK);
}

QelError CQELIODescOverByteStream::Sync() {
  m_stream.flush_buffer(true);
  return m_stream.get_status();
}
