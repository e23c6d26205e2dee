#pragma once
// The toolkit's bidirectional binary archive: one serialization routine of
// a table both writes it (writing direction) and reads it back (reading
// direction), element by element, in the same order, over a QelByteStream.
//
// Integers travel fixed (big-endian, w / 8 bytes) or compact (LEB128 of
// the value zero-extended to 64 bits; the "signed style" of transfer_s16
// and transfer_s32 ends on a byte with bit 6 clear, so 64 takes C0 00 and
// a 32-bit -1 FF FF FF FF 0F). Reading always decodes an unsigned LEB128
// number and keeps its low w bits, so both compact styles read back alike.
//
// A read that finds no data yields 0 and sets `failed`; it never throws.
// Counts read from the data (arrays, strings) are checked against the
// bytes that remain before anything is allocated: a count whose elements
// cannot all be there sets `failed` as a read past the end does. A size
// that passes that check and still cannot be allocated throws QelError
// QEL_ERR_NO_MEMORY.
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_storage.h"
#include "foundation/io/qel_byte_stream.h"

class QelBinaryArchive {
 public:
  bool compact = false;  // integers in the compact encoding
  bool failed = false;   // a read found no data
  bool writing = false;  // direction
  QelByteStream* stream = nullptr;
  QelByteStreamIter write_iter;
  QelByteStreamIter read_iter;

  QelBinaryArchive() = default;
  QelBinaryArchive(QelByteStream* s, bool write, uint64_t start = 0) { init(s, write, start); }

  // Sets the direction, clears compact and failed, and places the iterator
  // of the direction at start (reading skips to it; a start beyond the data
  // sets failed).
  void init(QelByteStream* s, bool write, uint64_t start = 0);
  // Writing: the stream's status is below QEL_ERR_FIRST; reading: not failed.
  [[nodiscard]] bool is_ok() const;

  void transfer_u8(uint8_t& value);
  void transfer_u16(uint16_t& value);
  void transfer_s16(int16_t& value);
  void transfer_u32(uint32_t& value);
  void transfer_s32(int32_t& value);
  void transfer_u64(uint64_t& value);
  void transfer_bool(bool& value);
  // Writing appends n raw bytes; reading reads exactly n (failed when fewer
  // remain; the destination is then zero-filled).
  void transfer_bytes(void* bytes, uint64_t n);
  // Encoding identifier, length in code units, raw units. Reading empties
  // the string first; on failure it stays empty.
  void transfer_string(QelDescStr& text);

  // Count (transfer_u32), then the elements in index order. Arrays are
  // FixedStorageS or comb storages of plain items.
  template <class Array>
  void transfer_u32_array(Array& array) {
    transfer_array(array, min_integer_bytes(4), [this](uint32_t& v) { transfer_u32(v); });
  }
  template <class Array>
  void transfer_s32_array(Array& array) {
    transfer_array(array, min_integer_bytes(4), [this](int32_t& v) { transfer_s32(v); });
  }
  template <class Array>
  void transfer_s16_array(Array& array) {
    transfer_array(array, min_integer_bytes(2), [this](int16_t& v) { transfer_s16(v); });
  }
  // Records: element(archive, record) transfers one record, whose smallest
  // form takes min_record_bytes bytes (for the check of a count read; 0
  // for records that may take none). The array may also be a std::vector
  // of any records.
  template <class Array, class Element>
  void transfer_record_array(Array& array, uint64_t min_record_bytes, Element&& element) {
    transfer_array(array, min_record_bytes, [this, &element](auto& v) { element(*this, v); });
  }

  // The smallest number of bytes an integer of the given byte width takes
  // in the current mode (1 when compact).
  uint64_t min_integer_bytes(uint32_t width_bytes) const { return compact ? 1 : width_bytes; }

  // Sets compact and answers the previous mode.
  bool set_compact(bool mode) {
    const bool before = compact;
    compact = mode;
    return before;
  }

  // Sets compact for its lifetime, restoring the previous mode at its end
  // (also when an exception passes).
  class CompactScope {
   public:
    CompactScope(QelBinaryArchive& archive, bool mode) : m_archive(archive), m_previous(archive.set_compact(mode)) {}
    ~CompactScope() { m_archive.compact = m_previous; }
    CompactScope(const CompactScope&) = delete;
    CompactScope& operator=(const CompactScope&) = delete;

   private:
    QelBinaryArchive& m_archive;
    bool m_previous;
  };

 private:
  // Width in bytes, signed style (compact writes only).
  void transfer_integer(uint64_t& value, uint32_t width_bytes, bool signed_style);
  // Reading: false (and failed set) when count elements of min_bytes each
  // cannot be in the data left.
  [[nodiscard]] bool count_fits(uint64_t count, uint64_t min_bytes);

  template <class Array, class Element>
  void transfer_array(Array& array, uint64_t min_bytes, Element&& element) {
    uint32_t count = writing ? array_count(array) : 0;
    transfer_u32(count);
    if (!writing) {
      clear_array(array);
      if (!is_ok() || !count_fits(count, min_bytes)) return;
      if (!size_array(array, count)) QelError::raise(QEL_ERR_NO_MEMORY);
    }
    for (uint32_t i = 0; i < count && is_ok(); ++i) element(array_item(array, i));
  }

  template <class T>
  static uint32_t array_count(const std::vector<T>& array) {
    return static_cast<uint32_t>(array.size());
  }
  template <class Array>
  static uint32_t array_count(const Array& array) {
    return array.count();
  }
  template <class T>
  static T& array_item(std::vector<T>& array, uint32_t i) {
    return array[i];
  }
  template <class Array>
  static auto& array_item(Array& array, uint32_t i) {
    return *array.item(i);
  }
  template <class T>
  static void clear_array(std::vector<T>& array) {
    array.clear();
  }
  template <class T>
  [[nodiscard]] static bool size_array(std::vector<T>& array, uint32_t n) {
    try {
      array.resize(n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  template <class T>
  static void clear_array(FixedStorageS<T>& array) {
    array.free_array();
  }
  template <class T>
  [[nodiscard]] static bool size_array(FixedStorageS<T>& array, uint32_t n) {
    return array.allocate_zeroed(n);
  }
  template <class Comb>
  static void clear_array(Comb& array) {
    array.remove(0, array.count());
  }
  template <class Comb>
  [[nodiscard]] static bool size_array(Comb& array, uint32_t n) {
    if (!array.ensure_capacity(n)) return false;
    if (n) array.fill(0, n, 0);
    return true;
  }
};
