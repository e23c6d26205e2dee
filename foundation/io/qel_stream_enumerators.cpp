#include "foundation/io/qel_stream_enumerators.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_locks.h"


void QelByteStreamTextEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  if (!m_source) QelError::raise(QEL_ERR_INCONSISTENT);
  // A read that comes back short at the end is no failure (the count tells);
  // a failed one leaves its error in the stream's status.
  if (!m_source->read_at(position, buffer, count, &units_read) && qel_is_error(m_source->status_code()))
    throw m_source->get_status();
}

uint64_t QelByteStreamTextEnumerator::get_length() const {
  uint64_t length = 0;
  return m_source && m_source->get_length(&length) ? length : npos;
}

void QelIODescTextEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  if (!m_source) QelError::raise(QEL_ERR_INCONSISTENT);
  QelLocker locker(m_source->lock());
  const int32_t locked = locker.lock(-1, 0);
  if (qel_is_error(locked)) QelError::raise(locked);
  // A descriptor may deliver less than asked before its end: read on until
  // the count is reached or a read brings nothing.
  auto* out = static_cast<uint8_t*>(buffer);
  while (units_read < count) {
    uint64_t got = 0;
    const QelError e = m_source->ReadAt(position + units_read, out + units_read, count - units_read, &got);
    if (e.code() > 999) throw e;
    if (got == 0) break;
    units_read += got;
  }
}

uint64_t QelIODescTextEnumerator::get_length() const {
  if (!m_source) QelError::raise(QEL_ERR_INCONSISTENT);
  QelLocker locker(m_source->lock());
  const int32_t locked = locker.lock(-1, 0);
  if (qel_is_error(locked)) QelError::raise(locked);
  return m_source->Length();
}

QelTextStreamEnumerator::QelTextStreamEnumerator(const QelTextStreamReader& reader, uint32_t encoding,
                                                 uint32_t block_size)
    : m_block_size(block_size ? block_size : aligned_block_size), m_reader(reader) {
  if (encoding == QelEncoding::unspecified) {
    if (!m_reader.seek_to(0)) QelError::raise(QEL_ERR_BAD_FORMAT);
    m_reader.set_detect(true);
    m_reader.probe_encoding(m_block_size, nullptr, true);
    if (m_reader.get_encoding() == QelEncoding::unspecified) QelError::raise(QEL_ERR_BAD_FORMAT);
  }
  m_reader.prepare();
}

void QelTextStreamEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  const uint64_t unit = QelMbcsTool::get_unit_size(get_encoding());
  if (count > npos / unit || position > npos / unit) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  uint64_t got = 0;
  if (!m_reader.seek_to(position * unit) || !m_reader.read_units(buffer, count * unit, &got)) {
    if (qel_is_error(m_reader.status_code())) throw m_reader.get_status();
  }
  units_read = got / unit;
}

uint64_t QelTextStreamEnumerator::get_length() const {
  uint64_t units = 0;
  return m_reader.length_in_units(&units) ? units : npos;
}
