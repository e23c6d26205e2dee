/*
 * Supplies fallback behaviour for a channel and a dummy channel that stores no data. Most
 * fallbacks refuse by returning an error, while Length and Seek throw; ReadAt, ReadExactly,
 * WriteExactly and get_position are built from Seek, Read and Write. The dummy keeps just a
 * position and the highest position written, which together decide where a seek lands and how many
 * zero bytes a read yields.
 */
#include "foundation/io/qel_io_desc.h"

#include <cstring>

#include "foundation/core/qel_desc_str.h"

namespace {

// The thread's description is cleared before the error is built, so text from an earlier failure
// does not go with this code.
[[nodiscard]] QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

}  // namespace

// --- CQELIODesc: the defaults of every channel -------------------------------

CQELIODesc::~CQELIODesc() = default;

QelError CQELIODesc::set_breaker(Breaker*) { return QelError(QEL_ERR_NOT_SUPPORTED, u"set_breaker not supported"); }

CQELIODesc::Breaker* CQELIODesc::get_breaker() const { return nullptr; }

bool CQELIODesc::IsSeekable() const { return false; }

uint64_t CQELIODesc::Length() const { throw QelError(QEL_ERR_NOT_SUPPORTED, u"CQELIODesc does not have Length"); }

QelError CQELIODesc::Seek(int64_t, int, uint64_t*) {
  throw QelError(QEL_ERR_NOT_SUPPORTED, u"CQELIODesc does not have Seek");
}

// Asks for a move of 0 from the current position, so it fails in whatever way Seek fails.
QelError CQELIODesc::Tell(uint64_t* position) { return Seek(0, 1, position); }

QelError CQELIODesc::Read(void*, uint64_t, uint64_t* read) {
  if (read) *read = 0;
  return QelError(QEL_ERR_NOT_IMPLEMENTED, u"CQELIODesc::Read");
}

QelError CQELIODesc::Write(const void*, uint64_t, uint64_t* written) {
  if (written) *written = 0;
  return QelError(QEL_ERR_NOT_IMPLEMENTED, u"CQELIODesc::Write");
}

QelError CQELIODesc::Close() { return QelError(QEL_ERR_NOT_IMPLEMENTED, u"CQELIODesc::Close"); }

QelError CQELIODesc::Flush() { return QelError(QEL_ERR_NOT_IMPLEMENTED, u"CQELIODesc::Flush"); }

QelError CQELIODesc::SetBlockingMode(bool) {
  return QelError(QEL_ERR_NOT_IMPLEMENTED, u"CQELIODesc::SetBlockingMode");
}

QelError CQELIODesc::Abandon() { return bare(QEL_ERR_NOT_SUPPORTED); }

QelError CQELIODesc::Commit() { return bare(QEL_ERR_NOT_SUPPORTED); }

QelError CQELIODesc::Sync() { return QelError(QEL_OK); }

// The position is moved and not put back, so a later sequential read does not continue from where
// it stood before.
QelError CQELIODesc::ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read) {
  if (read) *read = 0;
  const QelError e = Seek(static_cast<int64_t>(position), 0, nullptr);
  if (qel_is_error(e.code())) return e;
  return Read(buffer, count, read);
}

// Gathers short reads: 10 bytes may arrive as 4, 4 and 2. A read of 0 bytes without an error ends
// the loop and gives QEL_ERR_NEED_MORE, with the bytes so far left in the buffer.
QelError CQELIODesc::ReadExactly(void* buffer, uint64_t count) {
  if (count == 0) return QelError(QEL_OK);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    uint64_t n = 0;
    const QelError e = Read(out + done, count - done, &n);
    if (qel_is_error(e.code())) return e;
    if (n == 0) break;
    done += n;
  }
  if (done == count) return QelError(QEL_OK);
  return QelError(QEL_ERR_NEED_MORE, u"in CQELIODesc::ReadExactly");
}

QelError CQELIODesc::WriteExactly(const void* buffer, uint64_t count) {
  if (count == 0) return QelError(QEL_OK);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    uint64_t n = 0;
    const QelError e = Write(in + done, count - done, &n);
    if (qel_is_error(e.code())) return e;
    // A write that accepts nothing would otherwise repeat forever. Bytes accepted earlier stay
    // written when this fails.
    if (n == 0) break;
    done += n;
  }
  if (done == count) return QelError(QEL_OK);
  return QelError(QEL_ERR_FAILED, u"in CQELIODesc::WriteExactly, cannot write all data");
}

uint64_t CQELIODesc::get_position() {
  uint64_t position = 0;
  // No error by contract: a channel that cannot tell is at 0.
  static_cast<void>(Seek(0, 1, &position));
  return position;
}

// --- CQELIODummyDesc ---------------------------------------------------------

QelError CQELIODummyDesc::set_breaker(Breaker*) { return QelError(QEL_OK); }

// Origin 2 counts from the highest position written, 0 from the start, others from the current
// position. With 10 bytes written, an offset of -4 from the end lands at 6 and -20 is held at 0.
// Going past the end does not extend it; Write does.
QelError CQELIODummyDesc::Seek(int64_t offset, int origin, uint64_t* new_position) {
  int64_t base = 0;
  if (origin == 2)
    base = static_cast<int64_t>(m_high_water);
  else if (origin != 0)
    base = static_cast<int64_t>(m_position);
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  m_position = target < 0 ? 0 : static_cast<uint64_t>(target);
  if (new_position) *new_position = m_position;
  return QelError(QEL_OK);
}

QelError CQELIODummyDesc::Read(void* buffer, uint64_t count, uint64_t* read) {
  uint64_t n = 0;
  // The subtraction is unsigned, so it is made only below the high-water mark. At position 6 of
  // 10, a request for 8 gives 4 bytes.
  if (m_position < m_high_water) n = m_high_water - m_position < count ? m_high_water - m_position : count;
  if (n) std::memset(buffer, 0, static_cast<size_t>(n));
  if (read) *read = n;
  return QelError(QEL_OK);
}

QelError CQELIODummyDesc::Write(const void*, uint64_t count, uint64_t* written) {
  m_position += count;
  // Writing after a seek backwards does not lower the mark: at position 2 of 10, 3 bytes move the
  // position to 5 and leave the mark at 10.
  if (m_high_water < m_position) m_high_water = m_position;
  if (written) *written = count;
  return QelError(QEL_OK);
}

// Closing keeps the position and the mark, so the object goes on working as before.
QelError CQELIODummyDesc::Close() { return QelError(QEL_OK); }
QelError CQELIODummyDesc::Flush() { return QelError(QEL_OK); }
QelError CQELIODummyDesc::Abandon() { return QelError(QEL_OK); }
QelError CQELIODummyDesc::Commit() { return QelError(QEL_OK); }
QelError CQELIODummyDesc::Sync() { return QelError(QEL_OK); }
