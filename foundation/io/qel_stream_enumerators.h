#pragma once
// Text enumerators over the I/O layer: the bytes of a byte stream or of an
// I/O descriptor, and the text a text stream reader decodes.
#include <cstdint>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_text_enumerator.h"

// The bytes of a byte stream. A stream that has failed raises its error.
class QelByteStreamTextEnumerator final : public QelRawBytesTextEnumerator<QelByteStream> {
 public:
  QelByteStreamTextEnumerator() : QelRawBytesTextEnumerator(nullptr, aligned_block_size) {}
  QelByteStreamTextEnumerator(QelByteStream* stream, uint32_t block_size)
      : QelRawBytesTextEnumerator(stream, block_size) {}

  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  // npos when the stream cannot tell.
  uint64_t get_length() const override;
};

// The bytes of an I/O descriptor. Every read and length query holds the
// descriptor's own lock, so that several readers may share one descriptor.
class QelIODescTextEnumerator final : public QelRawBytesTextEnumerator<CQELIODesc> {
 public:
  QelIODescTextEnumerator() : QelRawBytesTextEnumerator(nullptr, aligned_block_size) {}
  QelIODescTextEnumerator(CQELIODesc* descriptor, uint32_t block_size)
      : QelRawBytesTextEnumerator(descriptor, block_size) {}

  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  uint64_t get_length() const override;
};

// A text read through a text stream reader, in the reader's encoding:
// positions are units from the start of the reader's stream. Not aligned:
// blocks of block_size units may split code points.
class QelTextStreamEnumerator final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  // Copies the reader. Encoding 0xFFFF: the reader detects the encoding
  // from the start of its stream (byte-order mark or content, at most one
  // block), and QelError QEL_ERR_BAD_FORMAT is raised when it stays unknown; any other
  // value leaves the reader's own encoding in force.
  QelTextStreamEnumerator(const QelTextStreamReader& reader, uint32_t encoding, uint32_t block_size);

  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  uint32_t get_block_size() const override { return m_block_size; }
  uint64_t get_length() const override;
  uint32_t get_encoding() const override { return m_reader.get_encoding(); }

 private:
  uint32_t m_block_size;
  mutable QelTextStreamReader m_reader;
};
