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
//
// With read-ahead, a block asked for right after the block before it is
// read together with the `read_ahead_blocks` - 1 blocks that follow, in one
// transfer, and those blocks are then handed out as parts of that buffer
// (shared, not copied): a reader going through a file block by block makes
// a quarter of the calls. Only whole blocks come from the buffer; a block
// the buffer holds in part (the end of the file when it was read), a block
// out of sequence and every read() go to the descriptor. A read-ahead that
// fails is dropped and the block read alone, so that its own outcome,
// error or not, is the one reported.
class QelIODescTextEnumerator final : public QelRawBytesTextEnumerator<CQELIODesc> {
 public:
  QelIODescTextEnumerator() : QelRawBytesTextEnumerator(nullptr, aligned_block_size) {}
  QelIODescTextEnumerator(CQELIODesc* descriptor, uint32_t block_size, uint32_t read_ahead_blocks = 0)
      : QelRawBytesTextEnumerator(descriptor, block_size), m_read_ahead_blocks(read_ahead_blocks) {}

  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
  uint64_t get_length() const override;

 private:
  // Fills m_ahead from `start` (the descriptor's lock held); false, with
  // m_ahead empty, when the transfer failed.
  bool read_ahead(uint64_t start);

  uint32_t m_read_ahead_blocks = 0;
  // The blocks read ahead, from m_ahead_start on.
  QelDescStr m_ahead;
  uint64_t m_ahead_start = 0;
  // The last read-ahead came back short: the file ended inside it.
  bool m_ahead_short = false;
  // Where the block after the last one handed out starts.
  uint64_t m_next_block = npos;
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
