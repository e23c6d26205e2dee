#pragma once
// Text enumerators: the random-access view of a text that may be far larger
// than memory. A text is a sequence of code units of one encoding, addressed
// by unsigned 64-bit positions counted in code units, and read in blocks:
// reading returns a piece, a QelDescStr holding the units of one block (or
// part of it), usually sharing the enumerator's own buffer.
//
// All ones (QelTextEnumerator::npos) means "none" or "unknown" for positions
// and lengths. A block boundary may split a multi-unit code point unless the
// enumerator is aligned; get_aligned gives an aligned view of any text.
//
// TextPieceCursor walks an aligned text code point by code point with
// bidirectional iterators (the iterators that regular expressions run over),
// keeping a handful of pieces in most-recently-used order.
//
// Enumerators are reference counted (the count starts at 0, the first holder
// takes the first reference) and held through QelSmartPtr. They are not
// locked; only the count is atomic.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"

// Non-owning reference to whatever can be asked whether a long operation is
// to go on: an object with keep_going() (I/O breakers, runnable breakers) or
// a callable answering bool. Empty means "always go on".
class QelBreakerRef {
 public:
  QelBreakerRef() = default;
  QelBreakerRef(std::nullptr_t) {}  // NOLINT: implicit by design
  template <class B>
    requires requires(B& b) {
      { b.keep_going() } -> std::convertible_to<bool>;
    }
  QelBreakerRef(B* breaker)  // NOLINT: implicit by design
      : m_object(breaker), m_call(breaker ? &call_member<B> : nullptr) {}
  template <class F>
    requires(std::is_invocable_r_v<bool, F&> && !std::is_pointer_v<F>)
  QelBreakerRef(F& callable)  // NOLINT: implicit by design
      : m_object(&callable), m_call(&call_callable<F>) {}

  explicit operator bool() const { return m_call != nullptr; }
  // True to go on; an empty reference always goes on.
  bool keep_going() const { return !m_call || m_call(m_object); }

 private:
  template <class B>
  [[nodiscard]] static bool call_member(void* object) {
    return static_cast<B*>(object)->keep_going();
  }
  template <class F>
  [[nodiscard]] static bool call_callable(void* object) {
    return (*static_cast<F*>(object))();
  }
  void* m_object = nullptr;
  bool (*m_call)(void*) = nullptr;
};

// Non-owning reference to a progress sink: an object with on_progress(uint64_t)
// or a callable taking a uint64_t. Empty means no reports.
class QelProgressRef {
 public:
  QelProgressRef() = default;
  QelProgressRef(std::nullptr_t) {}  // NOLINT: implicit by design
  template <class S>
    requires requires(S& s, uint64_t v) { s.on_progress(v); }
  QelProgressRef(S* sink)  // NOLINT: implicit by design
      : m_object(sink), m_call(sink ? &call_member<S> : nullptr) {}
  template <class F>
    requires(std::is_invocable_v<F&, uint64_t> && !std::is_pointer_v<F>)
  QelProgressRef(F& callable)  // NOLINT: implicit by design
      : m_object(&callable), m_call(&call_callable<F>) {}

  explicit operator bool() const { return m_call != nullptr; }
  void report(uint64_t value) const {
    if (m_call) m_call(m_object, value);
  }

 private:
  template <class S>
  static void call_member(void* object, uint64_t value) {
    static_cast<S*>(object)->on_progress(value);
  }
  template <class F>
  static void call_callable(void* object, uint64_t value) {
    (*static_cast<F*>(object))(value);
  }
  void* m_object = nullptr;
  void (*m_call)(void*, uint64_t) = nullptr;
};

// The abstract text. The virtual operations keep this order.
class QelTextEnumerator {
 public:
  using Ptr = QelSmartPtr<QelTextEnumerator>;
  static constexpr uint64_t npos = ~uint64_t(0);
  // get_block_size of an enumerator without a preferred block.
  static constexpr uint32_t no_block_size = 0xFFFFFFFFu;
  // Block size of the aligned views made by get_aligned.
  static constexpr uint32_t aligned_block_size = 0x4000;

  virtual void add_reference() = 0;
  // True when this release deleted the object.
  virtual bool release() = 0;
  virtual int32_t get_reference_count() const = 0;
  virtual ~QelTextEnumerator() = default;

  // An aligned enumerator over the same text: this one when it is aligned,
  // otherwise a new auto-aligning view over it (blocks of 16384 units).
  virtual Ptr get_aligned();
  // True when no block boundary splits a code point.
  virtual bool is_aligned() const { return false; }
  virtual Ptr share();
  // The units from the position to the end of its block.
  virtual void read_piece(uint64_t position, QelDescStr& piece);
  // Copies the units of [position, position + count), the end clamped to the
  // length, into the buffer; units_read receives their number.
  virtual void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read);
  // The block holding the position, and the position's offset in it; an
  // empty piece and offset 0 at or past the end.
  virtual void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset);
  virtual uint32_t get_block_size() const { return no_block_size; }
  // A yes/no property of the text that no reader here relies on; false
  // unless an implementation passes on its base's answer.
  virtual bool get_text_flag() const { return false; }
  // A position inside the previous / next block, npos when there is none.
  virtual uint64_t previous_block_position(uint64_t position);
  virtual uint64_t next_block_position(uint64_t position);
  virtual uint64_t block_start(uint64_t position);
  virtual uint64_t get_length() const = 0;
  // The encoding identifier of every piece.
  virtual uint32_t get_encoding() const = 0;
  // A text that keeps the units this one has now, whatever later edits do
  // to it: readable on another thread while this one changes. The default,
  // for texts that never change, is share().
  virtual Ptr snapshot() { return share(); }

  // The units of [start, end) as one string; a range inside one piece is
  // that piece, shared. Reading stops early at an empty piece (the end of a
  // text whose length was not known). start npos gives an empty string.
  static QelDescStr read_text(QelTextEnumerator& enumerator, uint64_t start, uint64_t end);
  QelDescStr read_piece(uint64_t position);
  QelDescStr read_range(uint64_t start, uint64_t count);
  QelDescStr read_all();

 protected:
  QelTextEnumerator() = default;
  QelTextEnumerator(const QelTextEnumerator&) = default;
  QelTextEnumerator& operator=(const QelTextEnumerator&) = default;
};

// The reference count of every implementation: a 32-bit count starting at 0;
// at 0 the object deletes itself.
template <class Base>
class QelTextEnumeratorCounted : public Base, public Qel::RefCounted<QelTextEnumeratorCounted<Base>> {
  using Counted = Qel::RefCounted<QelTextEnumeratorCounted<Base>>;

 public:
  using Base::Base;
  void add_reference() override { Counted::ref_add(); }
  bool release() override { return Counted::ref_release(); }
  int32_t get_reference_count() const override { return Counted::ref_load(); }

 protected:
  friend Counted;
  QelTextEnumeratorCounted() = default;
  ~QelTextEnumeratorCounted() override = default;
};

// A string as a text: the whole string is one block.
class QelDescStrTextEnumerator final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  explicit QelDescStrTextEnumerator(const QelDescStr& text) : m_text(text) {}

  bool is_aligned() const override { return true; }
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
  uint64_t previous_block_position(uint64_t position) override;
  uint64_t block_start(uint64_t position) override;
  uint64_t get_length() const override { return static_cast<uint64_t>(m_text.length()); }
  uint32_t get_encoding() const override { return m_text.get_encoding(); }

  const QelDescStr& text() const { return m_text; }

 private:
  QelDescStr m_text;
};

// Raw bytes (encoding 65568, one unit a byte) of a source that is not owned
// (the creator keeps it alive), read in blocks of a fixed size (0 takes the
// default of 16384).
template <class Source>
class QelRawBytesTextEnumerator : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  bool is_aligned() const override { return true; }
  uint32_t get_block_size() const override { return m_block_size; }
  uint32_t get_encoding() const override { return QelEncoding::raw_bytes; }

 protected:
  QelRawBytesTextEnumerator(Source* source, uint32_t block_size)
      : m_block_size(block_size ? block_size : aligned_block_size), m_source(source) {}

  uint32_t m_block_size;
  Source* m_source;
};

// An aligned view of a base text: blocks are the stretches between
// boundaries placed near the multiples of the block size B, each boundary
// moved back to the start of the code point that straddles the multiple.
class QelTextAutoAlignEnumerator final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  // Encoding 0xFFFF takes the base's. Block sizes below 16 units become 16.
  QelTextAutoAlignEnumerator(QelTextEnumerator* base, uint32_t encoding, uint32_t block_size);

  bool is_aligned() const override { return true; }
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
  uint64_t previous_block_position(uint64_t position) override;
  uint64_t next_block_position(uint64_t position) override;
  uint64_t get_length() const override;
  uint32_t get_encoding() const override { return m_descriptor->encoding; }
  // The same view over the base's snapshot (this view when the base's is
  // the base itself).
  Ptr snapshot() override;

  // The units a boundary may move back: 0 when every code point is one
  // unit, 8 for UTF-8, 2 for other 2-byte units, 1 for other steppable
  // Unicode encodings, -1 when the encoding cannot be aligned.
  [[nodiscard]] static int32_t margin_of(const QelMbcsTable* descriptor);
  int32_t margin() const { return m_margin; }
  uint32_t block_size() const { return m_block_size; }
  QelTextEnumerator* base() const { return m_base.get(); }

 private:
  // Reads [from, to) of the base, aligns both ends and caches the block.
  // Returns false (nothing cached) when the base ended at or before
  // `needed`.
  // With must_hold the block is widened, if need be, to hold `needed`.
  [[nodiscard]] bool load(uint64_t from, uint64_t to, uint64_t needed, bool must_hold);
  [[nodiscard]] bool in_cache(uint64_t position) const {
    return m_cache_length && position >= m_cache_start && position - m_cache_start < m_cache_length;
  }
  uint64_t cache_end() const { return m_cache_start + m_cache_length; }
  // Units from the start of a code point at bytes, never past end.
  uint32_t code_point_units(const uint8_t* bytes, const uint8_t* end) const;

  Ptr m_base;
  uint64_t m_cache_start = 0;
  uint64_t m_cache_length = 0;
  QelDescStr m_cache_piece;
  uint32_t m_block_size;
  const QelMbcsTable* m_descriptor;
  int32_t m_margin;
};

// A range of a base text, addressed from 0. bounds_aligned: the caller
// guarantees that both ends fall on code-point boundaries.
class QelTextEnumeratorExcerpt final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  struct Range {
    uint64_t start;
    uint64_t length;  // npos: up to the end of the base
  };
  QelTextEnumeratorExcerpt(QelTextEnumerator* base, Range range, bool bounds_aligned);

  bool is_aligned() const override;
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
  // Not supported on excerpts: both throw the plain integer 1.
  uint64_t previous_block_position(uint64_t position) override;
  uint64_t next_block_position(uint64_t position) override;
  uint64_t block_start(uint64_t position) override;
  uint64_t get_length() const override { return m_length; }
  uint32_t get_encoding() const override;
  Ptr snapshot() override;

  uint64_t start() const { return m_start; }

 private:
  bool m_bounds_aligned;
  Ptr m_base;
  uint64_t m_start;
  uint64_t m_length;
};

// A cursor over an aligned text that keeps up to `capacity` pieces (more
// while every piece is held by an iterator), most recently used first.
// Iterators stand in pieces; a piece is never reused or freed while an
// iterator stands in it. A cursor and its iterators belong to one thread,
// and every iterator must be gone before its cursor is destroyed.
class TextPieceCursor;

// Positions of the two texts of an equal-unit count.
struct QelUnitPositionPair {
  uint64_t a;
  uint64_t b;
};

// Number of equal code units of two texts from the two starts on, unit
// values compared (not code points), up to the ends (default: the lengths).
// The progress first receives the sum of the starts; every 100000 units the
// breaker is asked whether to go on and, when both are given, the progress
// receives the sum of the current positions. Returns 0, or QEL_ERR_CANCELED
// (the thread's description cleared, the count not set).
[[nodiscard]] int32_t qel_count_equal_units_forward(TextPieceCursor& a, TextPieceCursor& b, QelUnitPositionPair starts,
                                                    const QelUnitPositionPair* ends, QelProgressRef progress,
                                                    QelBreakerRef breaker, uint64_t& count);
// The mirror: equal units before the two ends, down to the starts (default
// 0); the progress counts from the texts' ends (sum of the lengths minus the
// sum of the positions).
[[nodiscard]] int32_t qel_count_equal_units_backward(TextPieceCursor& a, TextPieceCursor& b, QelUnitPositionPair ends,
                                                     const QelUnitPositionPair* starts, QelProgressRef progress,
                                                     QelBreakerRef breaker, uint64_t& count);

class TextPieceCursor {
 public:
  struct Piece {
    uint64_t start = 0;
    QelDescStr text;
    uint32_t use_count = 0;
    Piece* previous = nullptr;
    Piece* next = nullptr;
    // What the iterators standing here read with.
    TextPieceCursor* cursor = nullptr;
    const QelMbcsTable* table = nullptr;
    const uint8_t* data = nullptr;
    // Single-byte texts: the code point of each byte value.
    const uint32_t* map = nullptr;
  };
  class Iterator;
  // Two positions, one per cursor, for the equal-run counters.
  struct PositionPair {
    uint64_t a;
    uint64_t b;
  };

  TextPieceCursor(QelTextEnumerator* provider, uint32_t capacity);
  ~TextPieceCursor();
  TextPieceCursor(const TextPieceCursor&) = delete;
  TextPieceCursor& operator=(const TextPieceCursor&) = delete;

  // Places the iterator at the position. Backward: in the piece that holds
  // the code point before the position.
  void seek(uint64_t position, Iterator& iterator, bool backward);
  // An iterator at the position (forward seek).
  Iterator at(uint64_t position);

  uint64_t length() const { return m_length; }
  QelTextEnumerator* reader() const { return m_reader.get(); }
  uint32_t capacity() const { return m_capacity; }
  uint32_t piece_count() const { return m_count; }
  // The pieces, most recently used first (diagnostics and tests).
  const Piece* first_piece() const { return m_front; }

  // Number of equal code points from the two starts on (ends default to the
  // lengths). Returns 0, or QEL_ERR_CANCELED when the breaker declines (count not set).
  // The breaker is asked after every 100000 equal code points.
  [[nodiscard]] static int32_t count_equal_forward(TextPieceCursor& a, TextPieceCursor& b, PositionPair starts,
                                     const PositionPair* ends, QelProgressRef progress, QelBreakerRef breaker,
                                     uint64_t& count);
  // The mirror: equal code points before the two ends (starts default to 0).
  [[nodiscard]] static int32_t count_equal_backward(TextPieceCursor& a, TextPieceCursor& b, PositionPair ends,
                                      const PositionPair* starts, QelProgressRef progress, QelBreakerRef breaker,
                                      uint64_t& count);

 private:
  friend class Iterator;
  friend int32_t qel_count_equal_units_forward(TextPieceCursor&, TextPieceCursor&, QelUnitPositionPair,
                                               const QelUnitPositionPair*, QelProgressRef, QelBreakerRef, uint64_t&);
  friend int32_t qel_count_equal_units_backward(TextPieceCursor&, TextPieceCursor&, QelUnitPositionPair,
                                                const QelUnitPositionPair*, QelProgressRef, QelBreakerRef, uint64_t&);
  void unlink(Piece* piece);
  void push_front(Piece* piece);

  Piece* m_front = nullptr;
  Piece* m_back = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity;
  QelTextEnumerator::Ptr m_reader;
  uint64_t m_length;
  const QelMbcsTable* m_reader_table;
};

// Bidirectional iterator over the code points of a cursor's text. The
// characters are code points (UTF-32, as wchar_t holds them here) whatever
// the text's encoding; positions are the text's code units.
class TextPieceCursor::Iterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = wchar_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const wchar_t*;
  using reference = wchar_t;

  Iterator() = default;
  Iterator(const Iterator& other) noexcept { copy_from(other); }
  Iterator& operator=(const Iterator& other) noexcept {
    if (this != &other) {
      if (other.m_piece) ++other.m_piece->use_count;
      detach();
      copy_fields(other);
    }
    return *this;
  }
  ~Iterator() { detach(); }

  // The code point here. The tail of a code point cut by the end of the
  // text (or the stop) reads as U+FFFD; the end of the text as 0. In UTF-8
  // every byte that starts no well-formed sequence reads as one U+FFFD.
  [[gnu::always_inline]] wchar_t operator*() const {
    const uint8_t* p = m_cur;
    const ptrdiff_t left = m_limit - p;
    if (m_kind == kUtf8) {
      if (left > 0 && *p < 0x80) return static_cast<wchar_t>(*p);
    } else if (m_kind == kUtf16) {
      if (left >= 2) {
        const uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
        if (u - 0xD800u >= 0x800u) return static_cast<wchar_t>(u);
      }
    } else if (m_kind == kSingleByte) {
      if (left > 0) return static_cast<wchar_t>(m_map[*p]);
    } else if (m_kind == kUtf32) {
      if (left >= 4)
        return static_cast<wchar_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                    (uint32_t(p[3]) << 24));
    }
    return static_cast<wchar_t>(slow_code_point());
  }
  uint32_t code_point() const { return static_cast<uint32_t>(**this); }

  [[gnu::always_inline]] Iterator& operator++() {
    // One step inside the piece for the common code points; everything
    // else (longer code points, the piece's last code point) goes the slow way.
    const ptrdiff_t left = m_limit - m_cur;
    if (m_kind == kUtf8) {
      if (left > 1 && *m_cur < 0x80) {
        ++m_cur;
        return *this;
      }
    } else if (m_kind == kUtf16) {
      if (left > 2 && (uint32_t(m_cur[0]) | (uint32_t(m_cur[1]) << 8)) - 0xD800u >= 0x400u) {
        m_cur += 2;
        return *this;
      }
    } else if (m_kind == kSingleByte) {
      if (left > 1) {
        ++m_cur;
        return *this;
      }
    } else if (m_kind == kUtf32) {
      if (left > 4) {
        m_cur += 4;
        return *this;
      }
    }
    slow_increment();
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  [[gnu::always_inline]] Iterator& operator--() {
    if (m_piece && m_cur > m_piece->data && (m_kind == kSingleByte || (m_kind == kUtf8 && m_cur[-1] < 0x80)))
      --m_cur;
    else
      slow_decrement();
    return *this;
  }
  Iterator operator--(int) {
    Iterator before = *this;
    --*this;
    return before;
  }

  friend bool operator==(const Iterator& a, const Iterator& b) { return a.byte_position() == b.byte_position(); }

  // The stop: a position (code units) that steps forward never pass and that
  // code points are not read across; a code point cut by it reads as
  // U+FFFD, one unit at a time. Copies keep it; none (npos) by default.
  void set_stop(uint64_t position) {
    m_stop = position >= (~uint64_t(0) >> m_shift) ? ~uint64_t(0) : position << m_shift;
  }

  // Position in code units / in bytes (piece start × unit size + offset).
  uint64_t position() const { return byte_position() >> m_shift; }
  uint64_t byte_position() const { return m_bias + reinterpret_cast<uintptr_t>(m_cur); }
  bool is_attached() const { return m_piece != nullptr; }
  const QelMbcsTable* descriptor() const { return m_piece ? m_piece->table : nullptr; }
  TextPieceCursor* cursor() const { return m_piece ? m_piece->cursor : nullptr; }

  // Forward: tests the code point here and steps on until one of the set is
  // here or the end of the text is reached. Backward: steps back one code
  // point and tests, until a match or position 0. True on a match.
  [[nodiscard]] bool find_any(bool forward, const uint32_t* code_points, uint32_t count);

 private:
  friend class TextPieceCursor;
  friend int32_t qel_count_equal_units_forward(TextPieceCursor&, TextPieceCursor&, QelUnitPositionPair,
                                               const QelUnitPositionPair*, QelProgressRef, QelBreakerRef, uint64_t&);
  friend int32_t qel_count_equal_units_backward(TextPieceCursor&, TextPieceCursor&, QelUnitPositionPair,
                                                const QelUnitPositionPair*, QelProgressRef, QelBreakerRef, uint64_t&);
  enum : uint8_t { kOther = 0, kSingleByte, kUtf8, kUtf16, kUtf32 };

  void copy_from(const Iterator& other) noexcept {
    if (other.m_piece) ++other.m_piece->use_count;
    copy_fields(other);
  }
  void copy_fields(const Iterator& other) noexcept {
    m_piece = other.m_piece;
    m_cur = other.m_cur;
    m_limit = other.m_limit;
    m_bias = other.m_bias;
    m_kind = other.m_kind;
    m_shift = other.m_shift;
    m_map = other.m_map;
    m_stop = other.m_stop;
  }
  void detach() noexcept {
    if (m_piece) {
      --m_piece->use_count;
      m_piece = nullptr;
    }
  }
  // Stands in the piece at the byte offset.
  void attach(Piece* piece, uint64_t byte_offset);
  uint64_t offset() const { return static_cast<uint64_t>(m_cur - m_piece->data); }
  // Bytes readable from here: to the piece's end or the stop.
  uint64_t readable() const;
  uint32_t slow_code_point() const;
  void slow_increment();
  void slow_decrement();

  Piece* m_piece = nullptr;
  const uint8_t* m_cur = nullptr;    // here
  const uint8_t* m_limit = nullptr;  // the end of the piece's bytes
  uintptr_t m_bias = 0;              // byte position of the text = m_bias + address here
  uint8_t m_kind = kOther;
  uint8_t m_shift = 0;  // log2 of the unit size
  const uint32_t* m_map = nullptr;  // single-byte texts: byte value to code point
  uint64_t m_stop = ~uint64_t(0);   // byte position of the stop
};

inline TextPieceCursor::Iterator TextPieceCursor::at(uint64_t position) {
  Iterator it;
  seek(position, it, false);
  return it;
}
