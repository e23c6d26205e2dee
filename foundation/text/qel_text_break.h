#pragma once
// Text breaking: cutting a text into items (lines, words, code points, XML
// items, or the whole text as one item).
//
// The algorithms stream: the caller feeds the text piece by piece and pulls
// items one at a time with get_next_item, so a text of any size is broken
// without holding it whole, and an algorithm can restart at any position:
//
//   algorithm->reset(0);
//   for (;;) {
//     int32_t code = algorithm->get_next_item(start, end, type);
//     if (code == QEL_ERR_NEED_MORE) { feed the next piece, or end_of_text() after the last; continue; }
//     if (code == 1) break;          // exhausted
//     if (qel_is_error(code)) fail(code);  // an error
//     use the item [start, end) with its type;
//   }
//
// Items are positions only (64-bit code units from the reset position); no
// text is copied.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/text/qel_text_enumerator.h"

namespace Qel {

struct StreamRestartState;

// A streaming algorithm that can be restarted at a position, optionally with
// a state saved earlier.
class StreamRestartableAlgorithm {
 public:
  [[nodiscard]] virtual bool stream_query_a(uint32_t query, void* data) = 0;
  [[nodiscard]] virtual bool stream_query_b(uint32_t query, void* data) = 0;
  [[nodiscard]] virtual bool restart(uint64_t position) = 0;
  // False when the algorithm cannot take up a saved state.
  [[nodiscard]] virtual bool restart_with_state(uint64_t position, const StreamRestartState& state) = 0;

 protected:
  StreamRestartableAlgorithm() = default;
  StreamRestartableAlgorithm(const StreamRestartableAlgorithm&) = default;
  ~StreamRestartableAlgorithm() = default;
};

// Told where a reader should next take a synchronisation point. By default
// there is none (all ones) and points handed in are dropped.
class ISyncPointsSink {
 public:
  virtual ~ISyncPointsSink() = default;
  virtual uint64_t next_sync_point(uint64_t position);
  virtual void add_sync_point(uint64_t position, const StreamRestartState& state);

 protected:
  ISyncPointsSink() = default;
  ISyncPointsSink(const ISyncPointsSink&) = default;
  ISyncPointsSink& operator=(const ISyncPointsSink&) = default;
};

// Saved reading states a reader can restart from, shared by reference:
// implementations keep their own counts of the kinds they know. By default
// reading restarts at 0 with an empty state.
class IOnDemandStreamRestartStates : public ISyncPointsSink {
 public:
  virtual void add_reference(uint32_t kind) = 0;
  // True when the count of that kind reached 0.
  virtual bool release(uint32_t kind) = 0;
  virtual uint32_t get_count(uint32_t kind) const = 0;
  // The state reading can restart from for `position` on behalf of
  // `requester`, and where it was taken.
  virtual void get_restart_state(uint32_t requester, uint64_t position, uint64_t& restart_position,
                                 StreamRestartState& state) const;
};

}  // namespace Qel

namespace QelTextBreaking {

// get_next_item codes besides errors.
inline constexpr int32_t kItem = 0;       // an item was produced
inline constexpr int32_t kExhausted = 1;  // the text is exhausted (after end_of_text)
inline constexpr int32_t kNeedMore = QEL_ERR_NEED_MORE;

class Algorithm : public Qel::StreamRestartableAlgorithm, public Qel::RefCounted<Algorithm> {
 public:
  [[nodiscard]] bool stream_query_a(uint32_t, void*) override { return false; }
  [[nodiscard]] bool stream_query_b(uint32_t, void*) override { return false; }
  // reset (position).
  [[nodiscard]] bool restart(uint64_t position) override;
  [[nodiscard]] bool restart_with_state(uint64_t, const Qel::StreamRestartState&) override { return false; }

  virtual void add_reference() noexcept { ref_add(); }
  // Deletes at zero; true when this release deleted the algorithm.
  virtual bool release() noexcept { return ref_release(); }
  virtual int32_t get_reference_count() const noexcept { return ref_load(); }
  virtual ~Algorithm() = default;

  // A new algorithm of the same class with the same settings and scanning
  // state.
  virtual QelSmartPtr<Algorithm> clone() const = 0;
  // Appends the next piece of text.
  virtual void feed(const QelDescStr& piece) = 0;
  // Forgets the text; the next piece fed starts at the position.
  virtual void reset(uint64_t position) = 0;
  // No more pieces will come.
  virtual void end_of_text() = 0;
  // reset, feed, end_of_text.
  virtual void set_text(const QelDescStr& piece, uint64_t position);
  // 0 with an item, 1 when exhausted, QEL_ERR_NEED_MORE when more text is needed, or an
  // error code (its text in the thread's last description).
  [[nodiscard]] virtual int32_t get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) = 0;
  virtual bool is_typed() const = 0;
  virtual bool is_contiguous() const = 0;
  // Drains the algorithm and answers the number of items; a code of QEL_ERR_FIRST or
  // more (QEL_ERR_NEED_MORE included) is raised as QelError.
  virtual uint64_t count_items();
  virtual int64_t get_granularity() const { return -1; }
  [[nodiscard]] virtual bool algorithm_query(uint32_t, void*) { return false; }

  // Up to capacity items at once, as get_next_item would give them one by
  // one: count items, and 0 when the batch is full, else the code that
  // ended it (1, QEL_ERR_NEED_MORE or an error).
  struct SItem {
    uint64_t start;
    uint64_t end;
    uint8_t type;
  };
  [[nodiscard]] virtual int32_t get_next_items(SItem* items, uint32_t capacity, uint32_t& count);

 protected:
  Algorithm() = default;
  // A copy starts with its own count.
  Algorithm(const Algorithm& other) : Qel::StreamRestartableAlgorithm(other), Qel::RefCounted<Algorithm>() {}
  Algorithm& operator=(const Algorithm&) = delete;
};

// Up to four ASCII code points that a scan stops at.
struct StopSet {
  uint8_t count = 0;
  uint8_t code_points[4] = {};
  [[nodiscard]] constexpr bool has(uint32_t c) const {
    for (uint8_t i = 0; i < count; ++i)
      if (code_points[i] == c) return true;
    return false;
  }
};

// The line terminators' code points.
inline constexpr StopSet kLineStops{2, {13, 10}};

// The scanning state shared by the line, word, character and XML
// algorithms: the pending item's start and a cursor over the current piece.
class BuiltInAlgorithm : public Algorithm {
 public:
  void feed(const QelDescStr& piece) override;
  void reset(uint64_t position) override;
  void end_of_text() override { m_end_of_text = true; }

 protected:
  BuiltInAlgorithm() = default;
  BuiltInAlgorithm(const BuiltInAlgorithm& other);

  bool at_end() const { return m_offset >= m_bytes; }
  // The position of the cursor: piece position + byte offset / unit size.
  uint64_t position() const { return m_piece_position + (m_offset >> m_shift); }
  // The code point under the cursor (not at the end). Bytes that end inside
  // a code point read as U+FFFD.
  uint32_t current() const {
    if (m_kind == kSingleByte || (m_kind == kUtf8 && m_data[m_offset] < 0x80)) return m_data[m_offset];
    return slow_current();
  }
  // Over one code point; at the end of the piece QelError QEL_ERR_INCONSISTENT.
  void forward() {
    if (m_offset < m_bytes && (m_kind == kSingleByte || (m_kind == kUtf8 && m_data[m_offset] < 0x80)))
      ++m_offset;
    else
      slow_forward();
  }
  // Optionally over the current code point, then to the next code point of
  // the set in this piece, or to its end.
  void skip_to(bool advance_first, const StopSet& set) {
    if (advance_first && !at_end()) forward();
    // Byte texts whose last scan window still holds a stop in the same
    // 64 bytes: no call.
    if ((m_kind == kSingleByte || m_kind == kUtf8) && m_scan_set == &set && m_offset >= m_scan_base &&
        m_offset - m_scan_base < kScanWindow) {
      uint64_t relative = m_offset - m_scan_base;
      uint64_t bits = m_scan_masks[relative >> 6] >> (relative & 63);
      while (!bits && (relative >> 6) + 1 < kScanWindow / 64) {
        relative = ((relative >> 6) + 1) << 6;
        bits = m_scan_masks[relative >> 6];
      }
      if (bits) {
        m_offset = m_scan_base + relative + static_cast<uint64_t>(__builtin_ctzll(bits));
        return;
      }
      m_offset = m_scan_base + kScanWindow;  // nothing more in this window
      if (m_offset > m_bytes) m_offset = m_bytes;
    }
    skip_to_slow(set);
  }
  // Byte texts (single-byte encodings and UTF-8), where every stop code
  // point is one byte.
  bool is_byte_text() const { return m_kind == kSingleByte || m_kind == kUtf8; }
  // Byte texts only: visit (stop offset, piece bytes, byte count) for each
  // stop from the cursor on, in order; it answers where to go on from and
  // whether to end the walk. The cursor is left where the walk ended, at the
  // end of the piece when the stops ran out.
  struct Next {
    uint64_t offset;
    bool stop;
  };
  template <class Visit>
  void for_each_stop(const StopSet& set, Visit&& visit);

  // The end of the piece without end_of_text: QEL_ERR_NEED_MORE (description cleared).
  [[nodiscard]] static int32_t need_more();
  // Exhausted: 1 (description cleared).
  [[nodiscard]] static int32_t exhausted();
  // Reports [pending start, end) and moves the pending start to end.
  int32_t report(uint64_t& start, uint64_t& end, uint8_t& type, uint64_t item_end, uint8_t item_type) {
    start = m_pending_start;
    end = item_end;
    type = item_type;
    m_pending_start = item_end;
    return kItem;
  }

  uint64_t m_pending_start = 0;
  uint64_t m_piece_position = 0;
  QelDescStr m_piece;
  bool m_end_of_text = false;

 private:
  enum : uint8_t { kOther = 0, kSingleByte, kUtf8, kUtf16, kUtf16Swapped, kUtf32, kUtf32Swapped };
  uint32_t slow_current() const;
  void slow_forward();
  void skip_to_slow(const StopSet& set);
  void scan_bytes(const StopSet& set);
  // Fills the masks of the window of bytes from offset; false when the
  // window has no stop.
  bool scan_window(const StopSet& set, uint64_t offset, uint64_t* masks) const;
  void take_piece(const QelDescStr& piece);

  const QelMbcsTable* m_table = nullptr;
  const uint8_t* m_data = nullptr;
  uint64_t m_offset = 0;
  uint64_t m_bytes = 0;
  uint8_t m_shift = 0;
  uint8_t m_kind = kOther;
  // The last window of bytes scanned: its set, first offset and stop bits
  // (bit i of word w: byte 64 w + i is a stop).
  static constexpr uint64_t kScanWindow = 256;
  const StopSet* m_scan_set = nullptr;
  uint64_t m_scan_base = 0;
  uint64_t m_scan_masks[kScanWindow / 64] = {};
};

template <class Visit>
inline void BuiltInAlgorithm::for_each_stop(const StopSet& set, Visit&& visit) {
  // The walk works on locals: the visitor's stores cannot change them.
  constexpr uint64_t kWords = kScanWindow / 64;
  const uint8_t* const data = m_data;
  const uint64_t bytes = m_bytes;
  uint64_t offset = m_offset;
  uint64_t base = m_scan_base;
  uint64_t masks[kWords];
  for (uint64_t w = 0; w < kWords; ++w) masks[w] = m_scan_masks[w];
  if (m_scan_set != &set || offset < base || offset - base >= kScanWindow) {
    // A new window at the offset (all zero masks past the end).
    base = offset;
    if (offset < bytes)
      scan_window(set, offset, masks);
    else
      for (uint64_t& mask : masks) mask = 0;
  }
  // The stops at or after the offset: word w of the window, its bits from
  // the offset on.
  uint64_t w = (offset - base) >> 6;
  uint64_t bits = masks[w] & (~uint64_t(0) << ((offset - base) & 63));
  for (;;) {
    while (!bits) {
      if (++w == kWords) {
        base += kScanWindow;
        if (base >= bytes) break;
        scan_window(set, base, masks);
        w = 0;
      }
      bits = masks[w];
    }
    if (!bits) {
      offset = bytes;  // the stops ran out
      break;
    }
    const uint64_t stop = base + 64 * w + static_cast<uint64_t>(__builtin_ctzll(bits));
    if (stop >= bytes) {
      offset = bytes;
      break;
    }
    const Next next = visit(stop, data, bytes);
    offset = next.offset;
    if (next.stop || offset >= bytes) break;
    const uint64_t relative = offset - base;
    if (relative >= kScanWindow) {
      base = offset;
      scan_window(set, offset, masks);
      w = 0;
      bits = masks[0];
    } else {
      w = relative >> 6;
      bits = masks[w] & (~uint64_t(0) << (relative & 63));
    }
  }
  m_offset = offset < bytes ? offset : bytes;
  m_scan_set = base < bytes ? &set : nullptr;  // the masks describe the window at base
  m_scan_base = base;
  for (uint64_t k = 0; k < kWords; ++k) m_scan_masks[k] = masks[k];
}

// One code point per item, type 0.
class CharAlgorithm final : public BuiltInAlgorithm {
 public:
  CharAlgorithm() = default;
  CharAlgorithm(const CharAlgorithm&) = default;
  QelSmartPtr<Algorithm> clone() const override;
  [[nodiscard]] int32_t get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) override;
  bool is_typed() const override { return true; }
  bool is_contiguous() const override { return true; }
  int64_t get_granularity() const override { return 0; }
};

// Word classes: the type bytes of DefaultWordAlgorithm.
namespace WordClass {
enum : uint8_t { none = 0, letter = 1, space = 2, punctuation = 3, number = 4, line = 5, paragraph = 6, symbol = 7 };
}  // namespace WordClass
// The word class of a code point, by its general category.
uint8_t qel_word_class(uint32_t code_point);

// Runs of letters, runs of numbers, and every other character alone.
class DefaultWordAlgorithm final : public BuiltInAlgorithm {
 public:
  DefaultWordAlgorithm() = default;
  DefaultWordAlgorithm(const DefaultWordAlgorithm&) = default;
  QelSmartPtr<Algorithm> clone() const override;
  void reset(uint64_t position) override;
  [[nodiscard]] int32_t get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) override;
  bool is_typed() const override { return true; }
  bool is_contiguous() const override { return true; }
  int64_t get_granularity() const override { return 1; }

 private:
  uint8_t m_pending_class = WordClass::none;
  bool m_has_pending = false;
};

// Lines with their terminator: LF, CR LF or a lone CR.
class LineAlgorithm final : public BuiltInAlgorithm {
 public:
  // final_empty_line: a text whose last line is terminated (or an empty
  // text) ends with one empty line [end, end).
  explicit LineAlgorithm(bool final_empty_line) : m_final_empty_line(final_empty_line) {}
  LineAlgorithm(const LineAlgorithm&) = default;
  QelSmartPtr<Algorithm> clone() const override;
  void reset(uint64_t position) override;
  [[nodiscard]] int32_t get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) override;
  bool is_typed() const override { return false; }
  bool is_contiguous() const override { return true; }
  int64_t get_granularity() const override { return 2; }
  [[nodiscard]] int32_t get_next_items(SItem* items, uint32_t capacity, uint32_t& count) override;
  bool final_empty_line() const { return m_final_empty_line; }
  // The lines one by one: emit (start, end) answers whether to go on. 0 when
  // emit stopped, else 1 (exhausted) or QEL_ERR_NEED_MORE (more text needed), as
  // get_next_item answers.
  template <class Emit>
  [[nodiscard]] int32_t scan_lines(Emit&& emit);

 private:

  bool m_final_empty_line;
  bool m_previous_cr = false;
  bool m_unterminated_reported = false;
  bool m_final_reported = false;
};

// The line scanner: emit (start, end) receives each line and answers whether
// to go on; the result is 0 when emit stopped, else 1 or QEL_ERR_NEED_MORE.
template <class Emit>
[[nodiscard]] inline int32_t LineAlgorithm::scan_lines(Emit&& emit) {
  for (;;) {
    if (is_byte_text() && !m_previous_cr && !at_end()) {
      // From one CR or LF byte to the next, over the stop masks.
      const uint64_t piece_position = m_piece_position;
      uint64_t pending = m_pending_start;
      bool stopped = false;
      for_each_stop(kLineStops, [&](uint64_t stop, const uint8_t* data, uint64_t bytes) -> Next {
        uint64_t next;
        if (data[stop] == 10) {
          next = stop + 1;
        } else if (stop + 1 < bytes) {
          next = stop + 1 + (data[stop + 1] == 10 ? 1 : 0);
        } else {
          m_previous_cr = true;  // a CR at the end of the piece: an LF may follow
          return {bytes, true};
        }
        const uint64_t start = pending;
        pending = piece_position + next;
        stopped = !emit(start, pending);
        return {next, stopped};
      });
      m_pending_start = pending;
      if (stopped) return kItem;
    }
    if (at_end()) {
      if (!m_end_of_text) return need_more();
      const uint64_t here = position();
      if (m_pending_start < here) {
        // A line ending in a lone CR is a terminated line; only a last line
        // without terminator does without the final empty line.
        m_unterminated_reported = !m_previous_cr;
        m_previous_cr = false;
        const uint64_t start = m_pending_start;
        m_pending_start = here;
        if (!emit(start, here)) return kItem;
        continue;
      }
      if (m_final_empty_line && !m_unterminated_reported && !m_final_reported) {
        m_final_reported = true;
        if (!emit(here, here)) return kItem;
        continue;
      }
      return exhausted();
    }
    const uint32_t c = current();
    const bool previous_cr = m_previous_cr;
    m_previous_cr = c == 13;
    if (previous_cr && c != 10) {
      // The line ended after the CR; c starts the next one.
      const uint64_t start = m_pending_start;
      m_pending_start = position();
      if (c == 13)
        forward();
      else
        skip_to(true, kLineStops);
      if (!emit(start, m_pending_start)) return kItem;
      continue;
    }
    forward();
    if (previous_cr || c == 10) {
      const uint64_t start = m_pending_start;
      m_pending_start = position();  // the line ends after c
      if (c != 13) skip_to(false, kLineStops);
      if (!emit(start, m_pending_start)) return kItem;
      continue;
    }
    if (c != 13) skip_to(false, kLineStops);
  }
}

// XML item kinds: the type bytes of XmlAlgorithm.
namespace XmlItem {
enum : uint8_t { text = 0, cdata = 1, markup = 2, comment = 3 };
}  // namespace XmlItem

// Text, markup, comments and CDATA sections.
class XmlAlgorithm final : public BuiltInAlgorithm {
 public:
  // Only level 0 is implemented; other levels answer QEL_ERR_NOT_IMPLEMENTED.
  explicit XmlAlgorithm(int32_t breaking_level = 0) : m_level(breaking_level) {}
  XmlAlgorithm(const XmlAlgorithm&) = default;
  QelSmartPtr<Algorithm> clone() const override;
  void reset(uint64_t position) override;
  [[nodiscard]] int32_t get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) override;
  bool is_typed() const override { return true; }
  bool is_contiguous() const override { return true; }
  int64_t get_granularity() const override { return 10; }

 private:
  int32_t m_level;
  uint32_t m_state = 0;
  uint32_t m_depth = 0;
  uint32_t m_tag_state = 2;  // where a quoted value returns to
};

// The whole text as one item.
class NoBreakAlgorithm final : public Algorithm {
 public:
  NoBreakAlgorithm() = default;
  NoBreakAlgorithm(const NoBreakAlgorithm&) = default;
  QelSmartPtr<Algorithm> clone() const override;
  void feed(const QelDescStr& piece) override;
  void reset(uint64_t position) override;
  void end_of_text() override { m_end_of_text = true; }
  [[nodiscard]] int32_t get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) override;
  bool is_typed() const override { return false; }
  bool is_contiguous() const override { return true; }
  int64_t get_granularity() const override { return 0; }

 private:
  uint64_t m_start = 0;
  uint64_t m_end = 0;
  bool m_end_of_text = false;
};

// Where line breaking can restart near a position of a text being laid out.
// Counted (one count, whatever the kind): the last release deletes it.
class LineBreakingRestartStatesProvider final : public Qel::IOnDemandStreamRestartStates,
                                                public Qel::RefCounted<LineBreakingRestartStatesProvider> {
 public:
  explicit LineBreakingRestartStatesProvider(QelTextEnumerator* text) : m_text(text) {}
  LineBreakingRestartStatesProvider(const LineBreakingRestartStatesProvider&) = delete;
  LineBreakingRestartStatesProvider& operator=(const LineBreakingRestartStatesProvider&) = delete;

  void add_reference(uint32_t) override { ref_add(); }
  bool release(uint32_t) override { return ref_release(); }
  uint32_t get_count(uint32_t) const override { return static_cast<uint32_t>(ref_load()); }
  // Position 0 restarts at 0; otherwise at the position, or at the carriage
  // return just before it (which may begin a CR LF). The state is always
  // empty; the requester does not matter.
  void get_restart_state(uint64_t position, uint64_t& restart_position, Qel::StreamRestartState& state) const;
  void get_restart_state(uint32_t, uint64_t position, uint64_t& restart_position,
                         Qel::StreamRestartState& state) const override {
    get_restart_state(position, restart_position, state);
  }

 private:
  QelTextEnumerator::Ptr m_text;
};

}  // namespace QelTextBreaking

namespace Qel {

// A saved scanning state: all zero and no algorithm when empty.
struct StreamRestartState {
  uint64_t position = 0;
  uint64_t value = 0;
  QelSmartPtr<QelTextBreaking::Algorithm> algorithm;
};

}  // namespace Qel
