/*
 * Moves integers, booleans, raw bytes and strings between memory and a byte stream, in the
 * direction init chose. The integer methods widen their value to 64 bits and hand it to
 * transfer_integer, which alone picks the fixed or compact form; a string is two u32 transfers
 * followed by its bytes. While reading, failed stays set until the next init, later integers come
 * back as 0 and bytes zero-filled, so a caller may run a whole sequence and ask is_ok once at the
 * end. init also resets compact, so the mode has to be chosen after it.
 */
#include "compiler/qel_binary_archive.h"

#include <cstring>

#include "foundation/core/qel_encoding.h"

void QelBinaryArchive::init(QelByteStream* s, bool write, uint64_t start) {
  stream = s;
  writing = write;
  compact = false;
  failed = false;
  if (writing) {
    write_iter = QelByteStreamIter(s, start);
    return;
  }
  read_iter = QelByteStreamIter(s, 0);
  // The null test comes first, so skip is not called on an iterator without a stream.
  if (!s || !read_iter.skip(start)) failed = true;
}

bool QelBinaryArchive::is_ok() const { return writing ? write_iter.is_ok() : !failed; }

void QelBinaryArchive::transfer_integer(uint64_t& value, uint32_t width_bytes, bool signed_style) {
  const uint32_t bits = width_bytes * 8;
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its own mask; width 2 gives
  // 16 bits and 0xFFFF.
  const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  if (writing) {
    const uint64_t v = value & mask;
    if (compact) {
      // Zero-extended, so the signed style never sees a negative value:
      // it only adds the 0x00 byte after a last group with bit 6 set.
      if (signed_style)
        write_iter.write_varint(static_cast<int64_t>(v));
      else
        write_iter.write_varuint(v);
      return;
    }
    switch (width_bytes) {
      case 1: write_iter.write_byte(static_cast<uint8_t>(v)); break;
      case 2: write_iter.write_u16_be(static_cast<uint16_t>(v)); break;
      case 4: write_iter.write_u32_be(static_cast<uint32_t>(v)); break;
      default: write_iter.write_u64_be(v); break;
    }
    return;
  }
  value = 0;
  if (failed) return;
  bool ok = false;
  uint64_t v = 0;
  if (compact) {
    ok = read_iter.read_varuint(&v);
  } else {
    switch (width_bytes) {
      case 1: {
        uint8_t b = 0;
        ok = read_iter.read_byte(&b);
        v = b;
        break;
      }
      case 2: {
        uint16_t h = 0;
        ok = read_iter.read_u16_be(&h);
        v = h;
        break;
      }
      case 4: {
        uint32_t w = 0;
        ok = read_iter.read_u32_be(&w);
        v = w;
        break;
      }
      default: ok = read_iter.read_u64_be(&v); break;
    }
  }
  if (!ok) {
    failed = true;
    return;
  }
  value = v & mask;
}

void QelBinaryArchive::transfer_u8(uint8_t& value) {
  uint64_t v = value;
  transfer_integer(v, 1, false);
  value = static_cast<uint8_t>(v);
}

void QelBinaryArchive::transfer_u16(uint16_t& value) {
  uint64_t v = value;
  transfer_integer(v, 2, false);
  value = static_cast<uint16_t>(v);
}

void QelBinaryArchive::transfer_s16(int16_t& value) {
  uint64_t v = static_cast<uint16_t>(value);
  transfer_integer(v, 2, true);
  value = static_cast<int16_t>(static_cast<uint16_t>(v));
}

void QelBinaryArchive::transfer_u32(uint32_t& value) {
  uint64_t v = value;
  transfer_integer(v, 4, false);
  value = static_cast<uint32_t>(v);
}

void QelBinaryArchive::transfer_s32(int32_t& value) {
  uint64_t v = static_cast<uint32_t>(value);
  transfer_integer(v, 4, true);
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
}

void QelBinaryArchive::transfer_u64(uint64_t& value) { transfer_integer(value, 8, false); }

void QelBinaryArchive::transfer_bool(bool& value) {
  uint8_t b = value ? 1 : 0;
  transfer_u8(b);
  // A write leaves the caller's variable alone; a read takes a nonzero byte as true, and a failed
  // one gives false.
  if (!writing) value = b != 0;
}

void QelBinaryArchive::transfer_bytes(void* bytes, uint64_t n) {
  if (writing) {
    if (n) write_iter.write(bytes, n);
    return;
  }
  if (!n) return;
  if (failed || !read_iter.read(bytes, n)) {
    std::memset(bytes, 0, n);
    failed = true;
  }
}

bool QelBinaryArchive::count_fits(uint64_t count, uint64_t min_bytes) {
  if (count == 0 || min_bytes == 0) return true;
  uint64_t left = 0;
  // A stream that cannot tell its length is read as far as it goes.
  if (!read_iter.remaining(&left)) return true;
  // Dividing instead of multiplying keeps a huge count from overflowing: with 10 bytes left and
  // 4-byte elements, 10 / 4 is 2, so a count of 3 is refused.
  if (count > left / min_bytes) {
    failed = true;
    return false;
  }
  return true;
}

void QelBinaryArchive::transfer_string(QelDescStr& text) {
  if (writing) {
    uint32_t encoding = text.get_encoding();
    uint32_t length = static_cast<uint32_t>(text.length());
    transfer_u32(encoding);
    transfer_u32(length);
    transfer_bytes(const_cast<uint8_t*>(text.get_data()), text.byte_length());
    return;
  }
  text.release();
  uint32_t encoding = 0;
  uint32_t length = 0;
  transfer_u32(encoding);
  transfer_u32(length);
  if (failed) return;
  // Identifiers from 0x20000 up would be taken for descriptor addresses.
  if (encoding >= QelDescStr::kDescriptorThreshold) {
    failed = true;
    return;
  }
  // Set before the length is checked, so an empty or refused string still carries the encoding
  // that was read.
  text.set_encoding(encoding);
  const uint64_t unit = QelMbcsTool::get_unit_size(encoding);
  if (!count_fits(length, unit)) return;
  const uint64_t bytes = uint64_t(length) * unit;
  if (bytes == 0) return;
  // count_fits lets a count through when the stream cannot tell its length, so this limit still
  // has to bound the allocation.
  if (bytes > QelDescStr::kMaxBytes) {
    failed = true;
    return;
  }
  uint8_t* buffer = nullptr;
  if (!text.get_write_buffer(0, bytes, &buffer)) QelError::raise(QEL_ERR_NO_MEMORY);
  transfer_bytes(buffer, bytes);
  if (failed) {
    text.release();
    text.set_encoding(encoding);
  }
}
