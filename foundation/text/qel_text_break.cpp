/*
 * Cuts text that arrives in pieces into items: single code points, words, lines, XML markup and
 * text, or one undivided whole. A caller resets to a position, feeds a piece and pulls items until
 * told that more is needed; it then feeds the next piece or declares the end of the text and pulls
 * until exhausted. The start of the unfinished item and the position of the current piece outlive
 * a feed, so an item may span pieces. Searches for the few ASCII characters that can end a run go
 * through 256-byte windows compared with vector instructions, or unit by unit for 16- and 32-bit
 * text.
 */
#include "foundation/text/qel_text_break.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"

namespace QelTextBreaking {

// --- Algorithm ------------------------------------------------------------------

bool Algorithm::restart(uint64_t position) {
  reset(position);
  return true;
}

// Loads a text that consists of one piece. The reset has to come first, because in the algorithms
// here it clears the end-of-text mark and the positions that the two later calls set.
void Algorithm::set_text(const QelDescStr& piece, uint64_t position) {
  reset(position);
  feed(piece);
  end_of_text();
}

int32_t Algorithm::get_next_items(SItem* items, uint32_t capacity, uint32_t& count) {
  count = 0;
  while (count < capacity) {
    SItem& item = items[count];
    const int32_t code = get_next_item(item.start, item.end, item.type);
    // Any code other than kItem ends the batch early, but the items gathered so far remain valid:
    // count may be above zero together with kNeedMore or kExhausted, so a caller must use the
    // items before acting on the code.
    if (code != kItem) return code;
    ++count;
  }
  return kItem;
}

// Consumes the items it counts, starting from wherever the algorithm stands; a second call without
// a new reset finds nothing left.
uint64_t Algorithm::count_items() {
  uint64_t count = 0;
  uint64_t start = 0, end = 0;
  uint8_t type = 0;
  for (;;) {
    const int32_t code = get_next_item(start, end, type);
    if (code == kExhausted) return count;
    if (qel_is_error(code)) throw QelError(code);
    ++count;
  }
}

// --- scanning ------------------------------------------------------------------------

namespace {

// The stops of a window of 256 bytes: bit i of word w tells that byte
// 64 w + i is one of the set's code points (all below 0x80). Bytes from n on
// are not read.
constexpr uint64_t kWindow = 256;
using WindowScan = uint64_t (*)(const uint8_t* p, uint64_t n, const StopSet& set, uint64_t* masks);

// Reference version and fallback for short tails. All four mask words are written even when n is
// small, so bits past the end are zero and never look like stops. The result is the union of the
// words, which tells only whether there is a stop at all.
uint64_t window_plain(const uint8_t* p, uint64_t n, const StopSet& set, uint64_t* masks) {
  uint64_t any = 0;
  for (uint64_t w = 0; w < kWindow / 64; ++w) {
    uint64_t mask = 0;
    for (uint64_t i = 0; i < 64 && 64 * w + i < n; ++i)
      if (set.has(p[64 * w + i])) mask |= uint64_t(1) << i;
    masks[w] = mask;
    any |= mask;
  }
  return any;
}

#if defined(__x86_64__) || defined(__i386__)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// N is the number of stops, fixed at compile time so that the comparison loops can be unrolled.
// The target attribute lets this one function use AVX2 in a build for older processors, so it may
// be called only after the run-time check in choose_scanners.
template <int N>
__attribute__((target("avx2"))) uint64_t window_avx2(const uint8_t* p, uint64_t n, const StopSet& set,
                                                      uint64_t* masks) {
  // The loads below read all 256 bytes unconditionally; a shorter rest of the piece would be read
  // past its end.
  if (n < kWindow) return window_plain(p, n, set, masks);
  __m256i v[N];
  for (int k = 0; k < N; ++k) v[k] = _mm256_set1_epi8(static_cast<char>(set.code_points[k]));
  uint64_t any = 0;
  for (int h = 0; h < 8; ++h) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * h));
    __m256i m = _mm256_cmpeq_epi8(x, v[0]);
    for (int k = 1; k < N; ++k) m = _mm256_or_si256(m, _mm256_cmpeq_epi8(x, v[k]));
    // The mask comes back as a signed int. Without the cast to uint32_t a match in byte 31 would
    // make it negative, and widening would set bits 32 to 63 as false matches.
    const uint64_t bits = uint32_t(_mm256_movemask_epi8(m));
    // Two 32-byte halves make one word. The even half must come first, since it assigns the word
    // and the odd half only adds to it; masks arrives uninitialised.
    if (h & 1)
      masks[h >> 1] |= bits << 32;
    else
      masks[h >> 1] = bits;
    any |= bits;
  }
  return any;
}
#pragma GCC diagnostic pop

// Same contract as the AVX2 version with 16-byte steps: four quarters of 16 bits each form a word.
// A stop at byte 70 is found with w = 1 and q = 0 and sets bit 6 of masks[1].
template <int N>
uint64_t window_sse2(const uint8_t* p, uint64_t n, const StopSet& set, uint64_t* masks) {
  if (n < kWindow) return window_plain(p, n, set, masks);
  uint64_t any = 0;
  for (int w = 0; w < 4; ++w) {
    uint64_t mask = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64 * w + 16 * q));
      __m128i m = _mm_setzero_si128();
      for (int k = 0; k < N; ++k)
        m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(set.code_points[k]))));
      mask |= uint64_t(uint32_t(_mm_movemask_epi8(m))) << (16 * q);
    }
    masks[w] = mask;
    any |= mask;
  }
  return any;
}

// Indexed by StopSet::count, so a set may hold at most four stops. A fifth needs another entry
// here and in both initialisers of choose_scanners.
struct WindowScanners {
  WindowScan by_count[5];
};

WindowScanners choose_scanners() {
  if (__builtin_cpu_supports("avx2"))
    return {{window_plain, window_avx2<1>, window_avx2<2>, window_avx2<3>, window_avx2<4>}};
  return {{window_plain, window_sse2<1>, window_sse2<2>, window_sse2<3>, window_sse2<4>}};
}

// The processor is asked once, on first use; initialisation of a local static is thread-safe, so
// concurrent first callers get the same table.
const WindowScanners& scanners() {
  static const WindowScanners chosen = choose_scanners();
  return chosen;
}

#else

struct WindowScanners {
  WindowScan by_count[5] = {window_plain, window_plain, window_plain, window_plain, window_plain};
};
const WindowScanners& scanners() {
  static const WindowScanners chosen;
  return chosen;
}

#endif

// First unit of [offset, bytes) whose value is in the set; units of size U,
// byte-swapped when asked.
template <class U, bool Swapped>
uint64_t scan_units(const uint8_t* data, uint64_t offset, uint64_t bytes, const StopSet& set) {
  // With offset 4, bytes 11 and 4-byte units, 7 bytes are left, 3 of them a cut unit, so last is
  // 8: the unit at 4 is tested and the loop ends. With no hit the result is bytes, 11, which also
  // skips the cut unit.
  const uint64_t last = bytes - (bytes - offset) % sizeof(U);  // a cut unit is not read
  for (; offset < last; offset += sizeof(U)) {
    U unit;
    std::memcpy(&unit, data + offset, sizeof(U));
    if constexpr (Swapped) {
      if constexpr (sizeof(U) == 2)
        unit = static_cast<U>(__builtin_bswap16(unit));
      else
        unit = __builtin_bswap32(unit);
    }
    // The range test comes first because the sets hold ASCII only; a wide unit such as 0x013C must
    // not be taken for the stop 0x3C that shares its low byte.
    if (unit < 0x80 && set.has(unit)) return offset;
  }
  return bytes;
}

}  // namespace

// Lets clone() continue from the same place in the same piece. take_piece derives the table, data
// pointer and kind again and sets the offset to zero, so the offset has to be copied after it. The
// window masks are not carried over; the copy scans afresh.
BuiltInAlgorithm::BuiltInAlgorithm(const BuiltInAlgorithm& other)
    : Algorithm(other),
      m_pending_start(other.m_pending_start),
      m_piece_position(other.m_piece_position),
      m_end_of_text(other.m_end_of_text) {
  take_piece(other.m_piece);
  m_offset = other.m_offset;
}

// Makes a piece current and caches what the scanning loops need from it. Offsets count bytes while
// positions count code units; m_shift converts between them (0, 1 or 2 for units of 1, 2 or 4
// bytes). Pieces may differ in encoding, so all of this is derived again for each one.
void BuiltInAlgorithm::take_piece(const QelDescStr& piece) {
  m_piece = piece;
  m_table = m_piece.get_descriptor();
  m_data = m_piece.get_data();
  m_bytes = m_data ? m_piece.byte_length() : 0;
  m_offset = 0;
  // The kept masks describe bytes of the previous piece and must not be used for this one.
  m_scan_set = nullptr;
  const uint32_t unit = m_table->unit_size;
  m_shift = unit == 4 ? 2 : unit == 2 ? 1 : 0;
  const IQelCPIteratorBase* it = m_table->iterator;
  // An iterator that matches none of the casts below stays kOther and is decoded one code point at
  // a time in skip_to_slow.
  m_kind = kOther;
  if (dynamic_cast<const SBCSIteratorBase*>(it))
    m_kind = kSingleByte;
  else if (dynamic_cast<const UTF8IteratorBase*>(it))
    m_kind = kUtf8;
  else if (auto* u16 = dynamic_cast<const UTF16IteratorBase*>(it))
    m_kind = u16->other_order() ? kUtf16Swapped : kUtf16;
  else if (auto* u32 = dynamic_cast<const UTF32IteratorBase*>(it))
    m_kind = u32->other_order() ? kUtf32Swapped : kUtf32;
}

void BuiltInAlgorithm::feed(const QelDescStr& piece) {
  // Uses the size and shift of the old piece, so it must run before take_piece replaces them. A
  // 20-byte UTF-16 piece at position 100 puts the next one at 110. The whole old piece is counted,
  // read or not: feed only after its items have been drained.
  m_piece_position += m_bytes >> m_shift;
  take_piece(piece);
}

void BuiltInAlgorithm::reset(uint64_t position) {
  // The empty piece sets m_bytes to zero, so the first feed after a reset adds nothing to the new
  // position.
  take_piece(QelDescStr());
  m_piece_position = position;
  m_pending_start = position;
  m_end_of_text = false;
}

// A code point cut off by the end of the piece reads as U+FFFD; it is not joined with the start of
// the next piece.
uint32_t BuiltInAlgorithm::slow_current() const {
  QelMbcsTool::CPIterator cursor(m_table, m_data, m_offset);
  if (!cursor.complete_before(m_bytes)) return 0xFFFD;
  uint32_t length = 0;
  return cursor.bounded_at(m_bytes, length);
}

void BuiltInAlgorithm::slow_forward() {
  if (at_end()) throw QelError(QEL_ERR_INCONSISTENT, u"trying to go past end in QelTextBreaking::DefaultAlgorithm::forward");
  QelMbcsTool::CPIterator cursor(m_table, m_data, m_offset);
  if (!cursor.complete_before(m_bytes)) {
    m_offset = m_bytes;  // the cut tail of a code point counts as one
    return;
  }
  // Advances by at least one unit, so that a zero length from the iterator cannot stall the
  // callers' loops, and at most to the end of the piece, so that at_end() holds exactly there.
  const uint32_t length = std::max<uint32_t>(m_table->iterator->inc(m_data + m_offset), 1u << m_shift);
  m_offset = std::min<uint64_t>(m_offset + length, m_bytes);
}

// Leaves the offset on the first stop at or after it, or at the end of the piece. The scan may run
// over undecoded units because the stops are ASCII; in UTF-16 a surrogate is never below 0x80.
void BuiltInAlgorithm::skip_to_slow(const StopSet& set) {
  if (at_end()) return;
  switch (m_kind) {
    case kSingleByte:
    case kUtf8:
      // ASCII bytes never occur inside a multi-byte UTF-8 sequence.
      scan_bytes(set);
      return;
    case kUtf16:
      m_offset = scan_units<uint16_t, false>(m_data, m_offset, m_bytes, set);
      return;
    case kUtf16Swapped:
      m_offset = scan_units<uint16_t, true>(m_data, m_offset, m_bytes, set);
      return;
    case kUtf32:
      m_offset = scan_units<uint32_t, false>(m_data, m_offset, m_bytes, set);
      return;
    case kUtf32Swapped:
      m_offset = scan_units<uint32_t, true>(m_data, m_offset, m_bytes, set);
      return;
    default:
      while (!at_end() && !set.has(current())) forward();
      return;
  }
}

namespace {
// Sixteen windows ahead, so that the bytes have time to arrive before the scan gets to them.
constexpr uint64_t kPrefetchDistance = 4096;
}  // namespace

bool BuiltInAlgorithm::scan_window(const StopSet& set, uint64_t offset, uint64_t* masks) const {
  const uint64_t left = m_bytes - offset;
  // Ask for the bytes of a later window while this one is compared.
  if (left > kPrefetchDistance) __builtin_prefetch(m_data + offset + kPrefetchDistance);
  return scanners().by_count[set.count](m_data + offset, left, set, masks) != 0;
}

// On a hit the masks, their base offset and the set are kept, so that a following skip with the
// same set can use the remaining bits instead of comparing the window again. The set is remembered
// by address and must therefore outlive the scan; the sets in this code are constants with static
// lifetime.
void BuiltInAlgorithm::scan_bytes(const StopSet& set) {
  static_assert(kScanWindow == kWindow, "one window size");
  // skip_to used what the last window still tells: scan the windows after it.
  uint64_t offset = m_offset;
  m_scan_set = nullptr;
  while (offset < m_bytes) {
    if (scan_window(set, offset, m_scan_masks)) {
      m_scan_set = &set;
      m_scan_base = offset;
      // Needs no bound, because scan_window returned true only if some word is nonzero. With
      // offset 1000 and the first hit at bit 6 of word 1, the stop is at 1000 + 64 + 6 = 1070.
      for (uint64_t word = 0;; ++word) {
        if (m_scan_masks[word]) {
          m_offset = offset + 64 * word + uint64_t(__builtin_ctzll(m_scan_masks[word]));
          return;
        }
      }
    }
    offset += kScanWindow;
  }
  m_offset = m_bytes;
}

// Running out of input is not an error, so the description that an earlier error may have left for
// this thread is cleared before the code is returned.
int32_t BuiltInAlgorithm::need_more() {
  QelError::clear_thread_description();
  return kNeedMore;
}

int32_t BuiltInAlgorithm::exhausted() {
  QelError::clear_thread_description();
  return kExhausted;
}

// --- CharAlgorithm -------------------------------------------------------------------

QelSmartPtr<Algorithm> CharAlgorithm::clone() const { return QelSmartPtr<Algorithm>(new CharAlgorithm(*this)); }

// Each code point becomes an item of type 0. Since forward() moves over the cut tail of a piece in
// one step, such a tail is also one item.
int32_t CharAlgorithm::get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) {
  if (at_end()) {
    if (!m_end_of_text) return need_more();
    if (m_pending_start < position()) return report(start, end, type, position(), 0);
    return exhausted();
  }
  m_pending_start = position();
  forward();
  return report(start, end, type, position(), 0);
}

// --- DefaultWordAlgorithm ------------------------------------------------------------------

namespace {

// The general categories of code points beyond the tabulated entries, from
// the full category sets: [first, end) ranges in code point order.
struct CategoryRange {
  uint32_t first;
  uint32_t end;
  uint8_t category;
};

// Built once from the per-category boundary lists, in which values alternate between the start of
// a range and its end. A list of odd length has an open last range: {0x41, 0x5B, 0x61} gives
// [0x41, 0x5B) and [0x61, 0x110000). Sorting by start is what makes the binary search in
// full_category valid.
const std::vector<CategoryRange>& category_ranges() {
  static const std::vector<CategoryRange> ranges = [] {
    std::vector<CategoryRange> all;
    for (uint32_t c = 0; c < QelCategory::count; ++c) {
      const std::span<const uint32_t> b = qel_category_ranges(c);
      for (size_t i = 0; i + 1 < b.size(); i += 2) all.push_back({b[i], b[i + 1], static_cast<uint8_t>(c)});
      if (b.size() % 2) all.push_back({b.back(), 0x110000, static_cast<uint8_t>(c)});
    }
    std::sort(all.begin(), all.end(), [](const CategoryRange& a, const CategoryRange& b) { return a.first < b.first; });
    return all;
  }();
  return ranges;
}

uint32_t full_category(uint32_t cp) {
  const std::vector<CategoryRange>& r = category_ranges();
  // Finds the first range that starts after cp, so the one before it is the only candidate. A code
  // point before all ranges or in a gap between two counts as unassigned, Cn.
  auto it = std::upper_bound(r.begin(), r.end(), cp, [](uint32_t v, const CategoryRange& x) { return v < x.first; });
  if (it == r.begin()) return QelCategory::Cn;
  --it;
  return cp < it->end ? uint32_t(it->category) : uint32_t(QelCategory::Cn);
}

// Indexed by category number, so the order must follow QelCategory. Marks count as punctuation,
// which does not group: a letter followed by a combining accent gives two items.
constexpr uint8_t kClassOfCategory[QelCategory::count] = {
    WordClass::letter,      WordClass::letter,      WordClass::letter,      WordClass::punctuation,  // Lu Ll Lt Mn
    WordClass::punctuation, WordClass::punctuation, WordClass::number,      WordClass::number,       // Mc Me Nd Nl
    WordClass::number,      WordClass::space,       WordClass::line,        WordClass::paragraph,    // No Zs Zl Zp
    WordClass::none,        WordClass::none,        WordClass::none,        WordClass::none,         // Cc Cf Cs Co
    WordClass::none,        WordClass::letter,      WordClass::letter,      WordClass::punctuation,  // Cn Lm Lo Pc
    WordClass::punctuation, WordClass::punctuation, WordClass::punctuation, WordClass::punctuation,  // Pd Ps Pe Pi
    WordClass::punctuation, WordClass::punctuation, WordClass::symbol,      WordClass::symbol,       // Pf Po Sm Sc
    WordClass::symbol,      WordClass::symbol,                                                       // Sk So
};

// Only runs of letters or of digits merge into one item. Every other class gives one item per code
// point, so two spaces are two items.
constexpr bool groups(uint8_t word_class) { return word_class == WordClass::letter || word_class == WordClass::number; }

}  // namespace

uint8_t qel_word_class(uint32_t code_point) {
  constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
  uint32_t category = QelUnicode::get_category(code_point, kNoEntry);
  // The table holds few entries beyond Latin: the others come from the full
  // category sets, so that letters of every script form words.
  if (category == kNoEntry) category = full_category(code_point);
  return category < QelCategory::count ? kClassOfCategory[category] : uint8_t(WordClass::none);
}

QelSmartPtr<Algorithm> DefaultWordAlgorithm::clone() const {
  return QelSmartPtr<Algorithm>(new DefaultWordAlgorithm(*this));
}

void DefaultWordAlgorithm::reset(uint64_t position) {
  BuiltInAlgorithm::reset(position);
  m_pending_class = WordClass::none;
  m_has_pending = false;
}

// An item is known to be complete only when the code point after it has been seen, so each call
// returns the previous run and has already consumed the first code point of the next one. For "ab
// 12" the space ends (0, 2), the 1 ends (2, 3), and the end of the text releases (3, 5). A word
// cut by a piece boundary stays pending through kNeedMore and goes on in the next piece.
int32_t DefaultWordAlgorithm::get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) {
  for (;;) {
    if (at_end()) {
      if (!m_end_of_text) return need_more();
      if (m_has_pending && m_pending_start < position()) {
        // Makes the next call return kExhausted instead of the last item again.
        m_has_pending = false;
        const uint8_t cls = m_pending_class;
        m_pending_class = WordClass::none;
        return report(start, end, type, position(), cls);
      }
      return exhausted();
    }
    const uint8_t cls = qel_word_class(current());
    const uint64_t here = position();
    if (m_pending_class == WordClass::none) {
      // Nothing pending that a class-0 code point could be part of: this
      // code point starts the next item.
      m_pending_start = here;
      m_pending_class = cls;
      m_has_pending = true;
      forward();
      continue;
    }
    if (cls != m_pending_class || !groups(cls)) {
      const uint8_t ended = m_pending_class;
      report(start, end, type, here, ended);
      m_pending_class = cls;
      m_has_pending = true;
      forward();
      return kItem;
    }
    forward();
  }
}

// --- LineAlgorithm -------------------------------------------------------------------------


QelSmartPtr<Algorithm> LineAlgorithm::clone() const { return QelSmartPtr<Algorithm>(new LineAlgorithm(*this)); }

void LineAlgorithm::reset(uint64_t position) {
  BuiltInAlgorithm::reset(position);
  m_previous_cr = false;
  m_unterminated_reported = false;
  m_final_reported = false;
}

int32_t LineAlgorithm::get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) {
  // The callback gets the bounds of each line and answers whether to go on; false stops the scan
  // after one line.
  return scan_lines([&](uint64_t s, uint64_t e) {
    start = s;
    end = e;
    type = 0;
    return false;
  });
}

// Returns at most 256 lines per call even if capacity is larger, so a short count with kItem does
// not mean the end; only the code tells that. Lines found before the input ran out are delivered
// together with the kNeedMore or kExhausted code.
int32_t LineAlgorithm::get_next_items(SItem* items, uint32_t capacity, uint32_t& count) {
  // The ends are gathered in a local array first: stores into it cannot
  // change the scanner's fields, which therefore stay in registers. Lines
  // are contiguous: each starts where the one before ended.
  constexpr uint32_t kBatch = 256;
  uint64_t ends[kBatch];
  // Has to be read before the scan, which moves the pending start on. From start 0 and ends 5 and
  // 9 the loop below makes (0, 5) and (5, 9).
  const uint64_t first_start = m_pending_start;
  const uint32_t limit = capacity < kBatch ? capacity : kBatch;
  uint32_t n = 0;
  int32_t code = kItem;
  // The callback stores a line before it checks the limit, so a scan with a limit of zero would
  // still take one line and write it.
  if (limit > 0) {
    code = scan_lines([&](uint64_t, uint64_t e) {
      ends[n++] = e;
      return n < limit;
    });
  }
  uint64_t start = first_start;
  for (uint32_t k = 0; k < n; ++k) {
    items[k] = {start, ends[k], 0};
    start = ends[k];
  }
  count = n;
  return code;
}

// --- XmlAlgorithm ---------------------------------------------------------------------------

namespace {

struct XmlPair {
  uint8_t code_point;  // 0 ends the row
  uint8_t next;
  bool reports;
};
// One state of the markup recogniser: the first pair that matches the code point decides, and
// otherwise is the next state if none does. Pairs left out of an initialiser are zero and so end
// the row.
struct XmlRow {
  XmlPair pairs[4];
  uint8_t otherwise;
};

// States 19 to 40; a reporting pair always goes to state 0.
constexpr XmlRow kXmlRows[] = {
    /* 19 < */ {{{'!', 20, false}, {'>', 0, true}}, 2},
    /* 20 <! */ {{{'[', 21, false}, {'-', 31, false}, {'D', 32, false}, {'>', 0, true}}, 2},
    /* 21 <![ */ {{{'C', 22, false}, {'>', 0, true}}, 38},
    /* 22 */ {{{'D', 23, false}, {'>', 0, true}}, 2},
    /* 23 */ {{{'A', 24, false}, {'>', 0, true}}, 2},
    /* 24 */ {{{'T', 25, false}, {'>', 0, true}}, 2},
    /* 25 */ {{{'A', 26, false}, {'>', 0, true}}, 2},
    /* 26 <![CDATA */ {{{'[', 1, false}, {'>', 0, true}}, 2},
    /* 27 ] in CDATA */ {{{']', 28, false}}, 1},
    // A further ] keeps the last two as a possible end: "]]]>" closes the section.
    /* 28 ]] in CDATA */ {{{'>', 0, true}, {']', 28, false}}, 1},
    /* 29 - in comment */ {{{'-', 30, false}}, 3},
    /* 30 -- in comment */ {{{'>', 0, true}}, 30},
    /* 31 <!- */ {{{'-', 3, false}, {'>', 0, true}}, 2},
    /* 32 <!D */ {{{'O', 33, false}, {'>', 0, true}}, 2},
    /* 33 */ {{{'C', 34, false}, {'>', 0, true}}, 2},
    /* 34 */ {{{'T', 35, false}, {'>', 0, true}}, 2},
    /* 35 */ {{{'Y', 36, false}, {'>', 0, true}}, 2},
    /* 36 */ {{{'P', 37, false}, {'>', 0, true}}, 2},
    /* 37 <!DOCTYP */ {{{'E', 14, false}, {'>', 0, true}}, 2},
    /* 38 conditional section start */ {{{'[', 0, true}, {'>', 0, true}}, 38},
    /* 39 ] at depth */ {{{']', 40, false}, {'>', 0, true}}, 0},
    /* 40 ]] at depth */ {{{'>', 0, true}}, 0},
};
// A row is found as state - 19, so the table must have one row for each state from 19 to 40, in
// order. States 0, 1, 2, 3, 14, 15 and 16 are handled directly in get_next_item because they can
// skip long runs.
constexpr uint32_t kFirstTableState = 19;
constexpr uint32_t kLastTableState = 40;

constexpr StopSet kTextStops{1, {'<'}};
// Inside a DOCTYPE subset or conditional section a ] may close the level, so the text scan has to
// stop there too.
constexpr StopSet kTextStopsNested{2, {'<', ']'}};
constexpr StopSet kCdataStops{1, {']'}};
constexpr StopSet kTagStops{3, {'>', '"', '\''}};
constexpr StopSet kCommentStops{1, {'-'}};
constexpr StopSet kDoctypeStops{4, {'>', '"', '\'', '['}};
constexpr StopSet kApostropheStops{1, {'\''}};
constexpr StopSet kQuoteStops{1, {'"'}};

}  // namespace

QelSmartPtr<Algorithm> XmlAlgorithm::clone() const { return QelSmartPtr<Algorithm>(new XmlAlgorithm(*this)); }

void XmlAlgorithm::reset(uint64_t position) {
  BuiltInAlgorithm::reset(position);
  m_state = 0;  // the depth and the remembered tag state stay
}

// A state machine whose state, depth and pending start survive between calls, so markup may be cut
// anywhere by a piece boundary. States below 19 skip to the next interesting character; the others
// recognise short fixed sequences through kXmlRows.
int32_t XmlAlgorithm::get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) {
  if (m_level != 0)
    return QelError(QEL_ERR_NOT_IMPLEMENTED, u"XmlAlgorithm::get_next_item, breaking level not yet implemented").code();
  for (;;) {
    if (at_end()) {
      if (!m_end_of_text) return need_more();
      // Applies in any state, so markup that is still open when the text ends comes out as a text
      // item.
      if (m_pending_start < position()) return report(start, end, type, position(), XmlItem::text);
      return exhausted();
    }
    const uint32_t c = current();
    switch (m_state) {
      case 0:
        if (c == '<' || (c == ']' && m_depth > 0)) {
          // The text before the bracket is returned only after the bracket has been consumed and
          // the state changed; the pending start is set back to the bracket so that it belongs to
          // the markup. For "ab<c>" this gives text (0, 2), and the next call goes on in state 19
          // and returns markup (2, 5).
          const uint64_t here = position();
          const bool text_pending = m_pending_start < here;
          forward();
          m_state = c == '<' ? 19 : 39;
          if (text_pending) {
            start = m_pending_start;
            end = here;
            type = XmlItem::text;
            m_pending_start = here;
            return kItem;
          }
        } else {
          skip_to(true, m_depth > 0 ? kTextStopsNested : kTextStops);
        }
        continue;
      case 1:
        if (c == ']') {
          forward();
          m_state = 27;
        } else {
          skip_to(true, kCdataStops);
        }
        continue;
      case 2:
      case 14:
        if (c == '>' || (m_state == 14 && c == '[')) {
          forward();
          // Only an internal subset nests: "<!DOCTYPE x>" raises no depth.
          if (c == '[') ++m_depth;
          m_state = 0;
          return report(start, end, type, position(), XmlItem::markup);
        }
        if (c == '\'' || c == '"') {
          // Remembers whether the quote opened in a plain tag (2) or a DOCTYPE (14), so that the
          // closing quote leads back there. A > or [ inside quotes therefore ends nothing.
          m_tag_state = m_state;
          m_state = c == '\'' ? 15 : 16;
          forward();
        } else {
          skip_to(true, m_state == 14 ? kDoctypeStops : kTagStops);
        }
        continue;
      case 3:
        if (c == '-') {
          forward();
          m_state = 29;
        } else {
          skip_to(true, kCommentStops);
        }
        continue;
      case 15:
      case 16:
        if (c == (m_state == 15 ? uint32_t('\'') : uint32_t('"'))) {
          forward();
          m_state = m_tag_state;
        } else {
          skip_to(true, m_state == 15 ? kApostropheStops : kQuoteStops);
        }
        continue;
      default:
        break;
    }
    if (m_state < kFirstTableState || m_state > kLastTableState) m_state = 0;  // not reachable
    const uint32_t state = m_state;
    // In "<![CDATA[x]]]>" the states run from 19 through 26 to 1; the first ] gives 27, the second
    // 28, the third stays in 28, and > reports the item (0, 14).
    const XmlRow& row = kXmlRows[state - kFirstTableState];
    // The code point is consumed whether or not a pair matches, so the next state starts with the
    // one after it.
    forward();
    const XmlPair* hit = nullptr;
    for (const XmlPair& pair : row.pairs) {
      if (pair.code_point == 0) break;
      if (pair.code_point == c) {
        hit = &pair;
        break;
      }
    }
    if (!hit) {
      m_state = row.otherwise;
      continue;
    }
    m_state = hit->next;
    if (!hit->reports) continue;
    uint8_t kind = XmlItem::markup;
    // The kind of item is read from the row's fallback state: 30 appears only in the row that ends
    // comments, 1 only in the CDATA rows, and 38 in the rows of a conditional section start, which
    // opens a level. Changing a fallback in kXmlRows can thus change reported types and the depth.
    // States 39 and 40 are tested first and close a level.
    if (state >= 39) {
      if (m_depth > 0) --m_depth;
    } else if (row.otherwise == 38) {
      ++m_depth;
    } else if (row.otherwise == 30) {
      kind = XmlItem::comment;
    } else if (row.otherwise == 1) {
      kind = XmlItem::cdata;
    }
    return report(start, end, type, position(), kind);
  }
}

// --- NoBreakAlgorithm ---------------------------------------------------------------------------

QelSmartPtr<Algorithm> NoBreakAlgorithm::clone() const {
  return QelSmartPtr<Algorithm>(new NoBreakAlgorithm(*this));
}

// Only the length is added; the piece itself is not kept. Feeds of 10 and 5 units after a reset to
// 0 give the single item (0, 15).
void NoBreakAlgorithm::feed(const QelDescStr& piece) { m_end += static_cast<uint64_t>(piece.length()); }

void NoBreakAlgorithm::reset(uint64_t position) {
  m_start = position;
  m_end = position;
  m_end_of_text = false;
}

int32_t NoBreakAlgorithm::get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) {
  if (!m_end_of_text) {
    QelError::clear_thread_description();
    return kNeedMore;
  }
  // An empty text gives no item at all, not an empty one.
  if (m_start == m_end) {
    QelError::clear_thread_description();
    return kExhausted;
  }
  // What was fed since the last item is the next one.
  start = m_start;
  end = m_end;
  m_start = m_end;
  type = 0;
  return kItem;
}

// --- restart states -------------------------------------------------------------------------------

void LineBreakingRestartStatesProvider::get_restart_state(uint64_t position, uint64_t& restart_position,
                                                          Qel::StreamRestartState& state) const {
  // Lines can be cut again from any position except between a CR and its LF, so the answer is the
  // position itself unless a CR stands just before it. With a CR at 5, a request for 6 restarts at
  // 5 and the pair is read together. The state is always a fresh one.
  state = Qel::StreamRestartState();
  restart_position = position;
  if (position == 0 || !m_text) return;
  TextPieceCursor cursor(m_text.get(), 4);
  TextPieceCursor::Iterator it;
  // A position past the end is looked up at the end of the text; at position 0 there is nothing
  // before it to examine.
  cursor.seek(std::min(position, cursor.length()), it, true);
  if (it.position() == 0) return;
  --it;
  if (it.code_point() == 13) restart_position = it.position();
}

}  // namespace QelTextBreaking

namespace Qel {

// The default is the largest 64-bit value, a position that no text reaches.
uint64_t ISyncPointsSink::next_sync_point(uint64_t) { return ~uint64_t(0); }

void ISyncPointsSink::add_sync_point(uint64_t, const StreamRestartState&) {}

void IOnDemandStreamRestartStates::get_restart_state(uint32_t, uint64_t, uint64_t& restart_position,
                                                     StreamRestartState& state) const {
  // The default restarts at the beginning with a fresh state, which needs no knowledge of the text
  // but means reading again everything before the position.
  restart_position = 0;
  state = StreamRestartState();
}

}  // namespace Qel
