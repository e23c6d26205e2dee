#pragma once
// Conversion contexts: objects that turn bytes of one encoding into bytes of
// another. Four kinds exist: an internal one for the Unicode encodings and a
// few single-byte sets, one over iconv, one over the code-page layer, and a
// paired one that chains two contexts through UTF-16.
//
// Whole conversions measure first, then convert into a destination of
// exactly the measured size.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_ref_count.h"

// Result of every conversion operation.
namespace QelConversionStatus {
constexpr uint32_t done = 0;
constexpr uint32_t invalid = 1;          // invalid in the source, or not writable in strict mode
constexpr uint32_t output_full = 2;      // also the normal result of a measuring pass
constexpr uint32_t truncated = 3;        // code point cut at the end; code page: no translation
constexpr uint32_t not_implemented = 4;
constexpr uint32_t failed = 5;
constexpr uint32_t no_memory = 6;
constexpr uint32_t lost = 7;             // characters would be lost
}  // namespace QelConversionStatus

// 0 -> 0, 1 -> QEL_ERR_INVALID_CHAR, 2 -> QEL_ERR_BUFFER_TOO_SMALL, 3 -> QEL_ERR_TRUNCATED_CHAR, 4 ->
// QEL_ERR_NOT_IMPLEMENTED, 6 -> QEL_ERR_NO_MEMORY, 7 -> QEL_ERR_CHAR_LOST, anything else QEL_ERR_FAILED.
[[nodiscard]] int32_t qel_conversion_status_to_error(uint32_t status);

// Code pages for which the code-page functions accept no flags.
[[nodiscard]] bool qel_code_page_takes_no_flags(uint32_t code_page);

// Base of all contexts. Created with a reference count of 0 and held through
// QelMbcsConversionHolder. A context keeps shift state: one user at a time.
class QelMbcsConversionCtxt : public Qel::RefCounted<QelMbcsConversionCtxt> {
 public:
  QelMbcsConversionCtxt(uint32_t source_encoding, uint32_t target_encoding)
      : m_source(source_encoding), m_target(target_encoding) {}
  QelMbcsConversionCtxt(const QelMbcsConversionCtxt&) = delete;
  QelMbcsConversionCtxt& operator=(const QelMbcsConversionCtxt&) = delete;

  // Runs convert with no destination; status 2 counts as success (0 is
  // returned then) and out_length receives the number of output bytes.
  virtual uint32_t measure(const uint8_t* source, size_t source_length, size_t& out_length);
  // The whole conversion. destination_length: in, the capacity (0 measures);
  // out, the bytes produced (or needed, with status 2).
  virtual uint32_t convert(const uint8_t* source, size_t source_length, uint8_t* destination,
                           size_t& destination_length, size_t& lost_count);
  // Converts as much as fits and moves the pointers; the base answers 4.
  virtual uint32_t convert_step(const uint8_t*& source, size_t& source_left, uint8_t*& destination,
                                size_t& destination_room, size_t& lost_count);
  // Back to the initial shift state.
  virtual void reset() {}
  // Bit 1: converts step by step; bit 2: set by every kind.
  virtual uint32_t get_capabilities() const { return 2; }
  virtual ~QelMbcsConversionCtxt() = default;
  virtual void add_reference() { ref_add(); }
  virtual void release() { (void)ref_release(); }

  uint32_t source_encoding() const { return m_source; }
  uint32_t target_encoding() const { return m_target; }
  // Which kind this is (diagnostics and tests).
  enum class Kind { internal, iconv, code_page, paired };
  virtual Kind kind() const = 0;

 protected:
  // The step-by-step whole conversion shared by the internal and iconv kinds.
  uint32_t convert_by_steps(const uint8_t* source, size_t source_length, uint8_t* destination,
                            size_t& destination_length, size_t& lost_count);

  uint32_t m_source;
  uint32_t m_target;
};

// Smart pointer to a context: setting it adds a reference to the new context
// before releasing the old one; it releases on destruction.
class QelMbcsConversionHolder {
 public:
  QelMbcsConversionHolder() = default;
  explicit QelMbcsConversionHolder(QelMbcsConversionCtxt* ctxt) { set(ctxt); }
  QelMbcsConversionHolder(const QelMbcsConversionHolder& other) { set(other.m_ctxt); }
  QelMbcsConversionHolder& operator=(const QelMbcsConversionHolder& other) {
    set(other.m_ctxt);
    return *this;
  }
  ~QelMbcsConversionHolder() { set(nullptr); }

  void set(QelMbcsConversionCtxt* ctxt) {
    if (ctxt) ctxt->add_reference();
    QelMbcsConversionCtxt* old = m_ctxt;
    m_ctxt = ctxt;
    if (old) old->release();
  }
  QelMbcsConversionCtxt* get() const { return m_ctxt; }
  QelMbcsConversionCtxt* operator->() const { return m_ctxt; }
  explicit operator bool() const { return m_ctxt != nullptr; }
  bool empty() const { return m_ctxt == nullptr; }

 private:
  QelMbcsConversionCtxt* m_ctxt = nullptr;
};

// Internal kind: the Unicode encodings (UTF-7 aside), 1252, Symbol (42),
// Wingdings (65567) and US-ASCII (20127), one code point at a time.
class QelMbcsInternalConversionCtxt : public QelMbcsConversionCtxt {
 public:
  QelMbcsInternalConversionCtxt(uint32_t source_encoding, uint32_t target_encoding, bool strict);
  ~QelMbcsInternalConversionCtxt() override;

  uint32_t measure(const uint8_t* source, size_t source_length, size_t& out_length) override;
  uint32_t convert(const uint8_t* source, size_t source_length, uint8_t* destination, size_t& destination_length,
                   size_t& lost_count) override;
  uint32_t convert_step(const uint8_t*& source, size_t& source_left, uint8_t*& destination,
                        size_t& destination_room, size_t& lost_count) override;
  uint32_t get_capabilities() const override { return 3; }
  Kind kind() const override { return Kind::internal; }

  const QelMbcsTable* m_source_table;
  const QelMbcsTable* m_target_table;
  bool m_strict;
  bool m_source_unicode;
  bool m_target_unicode;

  // The decode-encode loop chosen for the pair: writing, and counting only.
  using Loop = uint32_t (*)(const QelMbcsInternalConversionCtxt&, const uint8_t*&, size_t&, uint8_t*&, size_t&,
                            size_t&);
  // From a single-byte set into Unicode: each byte's output, worked out once
  // a process for each pair of encodings and strictness, and shared.
  struct ByteTable;
  std::shared_ptr<const ByteTable> m_bytes;

 private:
  Loop m_write;
  Loop m_count;
};

// iconv kind.
class QelMbcsIConversionCtxt : public QelMbcsConversionCtxt {
 public:
  // Takes over an open iconv descriptor.
  QelMbcsIConversionCtxt(uint32_t source_encoding, uint32_t target_encoding, void* descriptor);
  ~QelMbcsIConversionCtxt() override;

  uint32_t convert(const uint8_t* source, size_t source_length, uint8_t* destination, size_t& destination_length,
                   size_t& lost_count) override;
  uint32_t convert_step(const uint8_t*& source, size_t& source_left, uint8_t*& destination,
                        size_t& destination_room, size_t& lost_count) override;
  void reset() override;
  uint32_t get_capabilities() const override { return 3; }
  Kind kind() const override { return Kind::iconv; }

 private:
  void* m_descriptor;
};

// Code-page kind: between UTF-16 (65563) and a code page, whole texts only.
class QelMbcsWinConversionCtxt : public QelMbcsConversionCtxt {
 public:
  QelMbcsWinConversionCtxt(uint32_t source_encoding, uint32_t target_encoding, bool strict)
      : QelMbcsConversionCtxt(source_encoding, target_encoding), m_strict(strict) {}

  uint32_t convert(const uint8_t* source, size_t source_length, uint8_t* destination, size_t& destination_length,
                   size_t& lost_count) override;
  Kind kind() const override { return Kind::code_page; }

 private:
  bool m_strict;
};

// Paired kind: source -> 65563 -> target.
class QelMbcsPairedConversionCtxt : public QelMbcsConversionCtxt {
 public:
  QelMbcsPairedConversionCtxt(QelMbcsConversionCtxt* first, QelMbcsConversionCtxt* second);

  uint32_t convert(const uint8_t* source, size_t source_length, uint8_t* destination, size_t& destination_length,
                   size_t& lost_count) override;
  void reset() override;
  uint32_t get_capabilities() const override;
  Kind kind() const override { return Kind::paired; }

  uint32_t middle_encoding() const { return 65563; }
  QelMbcsConversionCtxt* first() const { return m_first.get(); }
  QelMbcsConversionCtxt* second() const { return m_second.get(); }

 private:
  QelMbcsConversionHolder m_first;
  QelMbcsConversionHolder m_second;
};

namespace QelConversion {
// The Symbol and Wingdings byte tables (256 entries; 0 for unassigned) and
// the 1252 bytes 0x80-0x9F, for callers that need to show them.
const uint32_t* symbol_table();
const uint32_t* wingdings_table();
uint32_t cp1252_to_unicode(uint8_t byte);

// Unicode normalisation of UTF-16 text through the platform layer; form 0
// NFD, 1 NFKD, 2 NFC, 3 NFKC, other values the "other" form (which fails).
// Returns 0 and the normalised units, or an error code.
[[nodiscard]] int32_t normalize_utf16(const char16_t* text, size_t units, int form, char16_t*& out, size_t& out_units);
}  // namespace QelConversion
