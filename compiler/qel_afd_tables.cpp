// DFA tables: their archive form with its checks, the table view, input
// cursors and the matcher.
#include <algorithm>
#include <new>

#include "compiler/qel_afd.h"
#include "foundation/core/qel_error.h"

namespace Qel::Compiler::RegExpr::AFD {

namespace {

[[noreturn]] void damaged() { QelError::raise(QEL_ERR_BAD_FORMAT); }

template <class T>
std::vector<T> to_vector(const FixedStorageS<T>& array) {
  return std::vector<T>(array.data(), array.data() + array.count());
}

// The count is narrowed to 32 bits, and an allocation that reports failure becomes std::bad_alloc.
template <class T>
FixedStorageS<T> to_storage(const std::vector<T>& values) {
  FixedStorageS<T> out;
  if (!out.allocate_zeroed(static_cast<uint32_t>(values.size()))) throw std::bad_alloc();
  std::copy(values.begin(), values.end(), out.data());
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Archive form

void SAfdTables::transfer(QelBinaryArchive& a) {
  using Range = TableGenerator::SCharSetsTable::SMappingRange;
  // Writing and reading run the same calls, so their order is the archive's layout. Values pass
  // through locals, and a read changes no member before its last step.
  auto& t = class_table;
  uint16_t version = 1;
  a.transfer_u16(version);
  // Tested only when reading and only once the read succeeded, since otherwise version still holds
  // the 1 set above.
  if (!a.writing && a.is_ok() && version > 1) damaged();

  // Classes travel as signed 16-bit values and are cast back on reading: class 40000 is stored as
  // -25536 and returns as 40000.
  FixedStorageS<int16_t> entries;
  if (a.writing) {
    if (!entries.allocate_zeroed(static_cast<uint32_t>(t.entries.size()))) throw std::bad_alloc();
    for (size_t i = 0; i < t.entries.size(); ++i)
      *entries.item(static_cast<uint32_t>(i)) = static_cast<int16_t>(t.entries[i]);
  }
  a.transfer_s16_array(entries);

  // In force until the function returns, so it covers everything after the entries; both
  // directions must enter it at this same point.
  const QelBinaryArchive::CompactScope compact(a, true);
  int16_t default_class = static_cast<int16_t>(t.default_class);
  a.transfer_s16(default_class);
  uint32_t lowest = t.lowest, highest = t.highest, base = t.base, limit = t.paged_limit;
  a.transfer_u32(lowest);
  a.transfer_u32(highest);
  a.transfer_u32(base);
  a.transfer_u32(limit);
  uint32_t page_count = static_cast<uint32_t>(t.page_index.size());
  a.transfer_u32(page_count);
  std::vector<uint32_t> pages;
  // The count comes from the archive when reading, so pages grows one element at a time and the
  // loop ends at the first failed transfer instead of reserving for the whole count.
  for (uint32_t i = 0; i < page_count && a.is_ok(); ++i) {
    uint64_t position = a.writing ? t.page_index[i] : 0;
    a.transfer_u64(position);
    if (!a.writing && a.is_ok()) {
      if (position + 256 > entries.count()) damaged();
      pages.push_back(static_cast<uint32_t>(position));
    }
  }
  FixedStorageS<Range> ranges;
  if (a.writing) ranges = to_storage(t.ranges);
  a.transfer_record_array(ranges, 3, [](QelBinaryArchive& archive, Range& r) {
    archive.transfer_u32(r.start);
    archive.transfer_u32(r.length);
    int16_t klass = static_cast<int16_t>(r.klass);
    archive.transfer_s16(klass);
    r.klass = static_cast<uint16_t>(klass);
  });
  uint32_t columns = column_count;
  a.transfer_u32(columns);
  FixedStorageS<int32_t> cells;
  if (a.writing) cells = to_storage(transitions);
  a.transfer_s32_array(cells);
  // A failed read leaves here with the members as they were.
  if (a.writing || !a.is_ok()) return;

  // Assembled and checked apart, then moved in: if check raises, this object keeps its former
  // tables.
  SAfdTables read;
  read.class_table.entries.resize(entries.count());
  for (uint32_t i = 0; i < entries.count(); ++i) read.class_table.entries[i] = static_cast<uint16_t>(*entries.item(i));
  read.class_table.page_index = std::move(pages);
  read.class_table.default_class = static_cast<uint16_t>(default_class);
  read.class_table.lowest = lowest;
  read.class_table.highest = highest;
  read.class_table.base = base;
  read.class_table.paged_limit = limit;
  read.class_table.ranges = to_vector(ranges);
  read.column_count = columns;
  read.transitions = to_vector(cells);
  read.check();
  *this = std::move(read);
}

// TableView indexes entries, pages and transitions without testing those bounds itself; the
// relations tested here are what keep its lookups inside the arrays.
void SAfdTables::check() const {
  const auto& t = class_table;
  // Widened to 64 bits so that a position near the 32-bit maximum cannot wrap round and pass.
  for (const uint32_t position : t.page_index)
    if (uint64_t(position) + 256 > t.entries.size()) damaged();
  // With lowest above highest, as in a default table, class_of gives every code the default class
  // and never touches the entries.
  if (t.lowest <= t.highest) {
    // Every code from the lowest to the highest below the paged limit is
    // looked up at code - base.
    if (t.base > t.lowest || t.paged_limit < t.base) damaged();
    const uint64_t span = uint64_t(t.paged_limit) - t.base;
    // For base 0x100 and paged limit 0x400 the span is 768: three pages, or 768 flat entries, are
    // needed.
    if (!t.page_index.empty() ? uint64_t(t.page_index.size()) * 256 < span : t.entries.size() < span) damaged();
  }
  // Without transitions there are no rows, and transition returns -1 before it asks for a class,
  // so the classes need no test.
  if (transitions.empty()) return;
  // Computed in 64 bits: a column count of 0xFFFFFFFF would otherwise give width 0 and a division
  // by zero.
  const uint64_t width = uint64_t(column_count) + 1;
  if (transitions.size() % width) damaged();
  const uint64_t rows = transitions.size() / width;
  // A class equal to the column count would already select the accept value at the row's end.
  for (const uint16_t k : t.entries)
    if (k >= column_count) damaged();
  if (t.default_class >= column_count) damaged();
  for (const auto& r : t.ranges)
    if (r.klass >= column_count) damaged();
  // Only class columns are tested, since the last column holds accept values, not states. Negative
  // targets pass: they mean no transition or the end of a token.
  for (uint64_t row = 0; row < rows; ++row)
    for (uint64_t c = 0; c < column_count; ++c)
      if (transitions[row * width + c] >= 0 && uint64_t(transitions[row * width + c]) >= rows) damaged();
}

bool SAfdTables::equals(const SAfdTables& other) const {
  return TableGenerator::equals(class_table, other.class_table) && column_count == other.column_count &&
         transitions == other.transitions;
}

// ---------------------------------------------------------------------------
// View

uint32_t TableGenerator::class_of(const SCharSetsTable& table, uint32_t c) {
  // The view borrows the table's arrays for this one call.
  TableView view;
  view.set_class_table(table);
  return view.class_of(c);
}

// The view points into the vectors of the tables, so it is valid only while they live and are not
// reallocated.
TableView::TableView(const SAfdTables& tables) {
  set_class_table(tables.class_table);
  column_count = tables.column_count;
  transitions = tables.transitions.empty() ? nullptr : tables.transitions.data();
  transition_count = static_cast<uint32_t>(tables.transitions.size());
}

void TableView::set_class_table(const TableGenerator::SCharSetsTable& t) {
  entries = t.entries.empty() ? nullptr : t.entries.data();
  entry_count = static_cast<uint32_t>(t.entries.size());
  pages = t.page_index.empty() ? nullptr : t.page_index.data();
  page_count = static_cast<uint32_t>(t.page_index.size());
  lowest = t.lowest;
  highest = t.highest;
  base = t.base;
  paged_limit = t.paged_limit;
  default_class = t.default_class;
  ranges = t.ranges.empty() ? nullptr : t.ranges.data();
  range_count = static_cast<uint32_t>(t.ranges.size());
}

uint32_t TableView::class_of(uint32_t c) const {
  if (c < lowest || c > highest) return default_class;
  // From the paged limit up, the first range containing the code wins. Its end is computed in 64
  // bits so that a range reaching the top of the 32-bit codes does not wrap.
  if (c >= paged_limit) {
    for (uint32_t r = 0; r < range_count; ++r)
      if (ranges[r].start <= c && uint64_t(c) < uint64_t(ranges[r].start) + ranges[r].length) return ranges[r].klass;
    return default_class;
  }
  const uint32_t i = c - base;
  // With base 0x400, code 0x512 gives i = 0x112: page 1, offset 0x12 within it.
  if (page_count) return entries[pages[i >> 8] + (i & 255)];
  return entries[i];
}

int32_t TableView::transition(int32_t state, uint32_t c) const {
  const uint64_t width = uint64_t(column_count) + 1;
  // Negative states do arrive here: feed stores the raw target in the match, so feeding on after a
  // token's end yields -1 again.
  if (state < 0 || uint64_t(state) >= transition_count / width) return -1;
  const uint32_t k = class_of(c);
  if (k >= column_count) return -1;
  return transitions[uint64_t(state) * width + k];
}

int32_t TableView::accept_of(int32_t state) const {
  const uint64_t width = uint64_t(column_count) + 1;
  if (state < 0 || uint64_t(state) >= transition_count / width) return -1;
  // The accept value follows the row's classes: with 3 columns, state 2 has it at 2 * 4 + 3 = 11.
  return transitions[uint64_t(state) * width + column_count];
}

// ---------------------------------------------------------------------------
// Input cursors

bool Latin1Cursor::read(uint64_t at, uint32_t& code_point, uint32_t& bytes) const {
  if (at >= m_size) return false;
  code_point = m_data[at];
  bytes = 1;
  return true;
}

bool Utf8Cursor::read(uint64_t at, uint32_t& code_point, uint32_t& bytes) const {
  if (at >= m_size) return false;
  const uint8_t b = m_data[at];
  uint32_t need = 0, c = b;
  // The lead byte gives the number of continuation bytes and the first payload bits. Continuation
  // bytes, 0xC0, 0xC1 and 0xF5 upward match none of the three ranges and read as U+FFFD.
  if (b >= 0xF0 && b < 0xF5) {
    need = 3;
    c = b & 7;
  } else if (b >= 0xE0 && b < 0xF0) {
    need = 2;
    c = b & 15;
  } else if (b >= 0xC2 && b < 0xE0) {
    need = 1;
    c = b & 31;
  } else if (b >= 0x80) {
    code_point = 0xFFFD;
    bytes = 1;
    return true;
  }
  // A sequence cut off by the end of the data: with size 3, a three-byte lead at 1 needs index 3.
  // For a single byte the added 1 keeps the test false.
  if (at + need >= m_size + (need ? 0 : 1)) {
    code_point = 0xFFFD;
    bytes = 1;
    return true;
  }
  for (uint32_t i = 1; i <= need; ++i) {
    const uint8_t n = m_data[at + i];
    // Only the lead byte is consumed, so the offending byte is read afresh: E2 41 gives U+FFFD,
    // then 0x41.
    if ((n & 0xC0) != 0x80) {
      code_point = 0xFFFD;
      bytes = 1;
      return true;
    }
    // C3 A9 starts with c = 3 and becomes (3 << 6) | 0x29 = 0xE9.
    c = (c << 6) | (n & 63);
  }
  // Indexed by the continuation count, the smallest code that needs that length. It rejects
  // overlong forms such as E0 80 80; the same test rejects surrogates and codes above 0x10FFFF.
  static const uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
  if (c < lowest[need] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    code_point = 0xFFFD;
    bytes = 1;
    return true;
  }
  code_point = c;
  bytes = need + 1;
  return true;
}

// ---------------------------------------------------------------------------
// Matcher

int32_t Parser::decode_accept(int32_t a) {
  // -2 stands for 0 and -7 for 5; -1 stays "none".
  if (a < -1) return static_cast<int32_t>(-(int64_t(a) + 2));
  if (a == -1) return -1;
  return a & ~kAcceptDecided;
}

bool Parser::is_decided(const Match& m) {
  // Once a context mark has been seen the token does not count as decided, whatever the result
  // says.
  return m.context < 0 && ((m.result >= 0 && (m.result & kAcceptDecided)) || m.result < -1);
}

bool Parser::feed(uint32_t c, uint64_t width, Match& m) const {
  // Kept because m.state is overwritten with the target; on a missing transition the accept comes
  // from the state being left.
  const int32_t before = m.state;
  const int32_t t = view.transition(m.state, c);
  m.state = t;
  if (t < -1) {
    m.result = static_cast<int32_t>(-(int64_t(t) + 2));
    return true;
  }
  const int32_t a = view.accept_of(t >= 0 ? t : before);
  m.result = a;
  // The context keeps the value with bit 22 set, while the result loses that bit on the next line.
  if (a >= 0 && (a & kAcceptContext)) m.context = a;
  if (a >= 0) m.result &= ~kAcceptContext;
  if (m.context >= 0) m.counted += width;
  return t == -1;
}

bool Parser::run(InputCursor& input, uint64_t end, int64_t& budget, Match& m) const {
  int32_t last = m.state;
  int32_t t = 0;
  bool stopped = false;
  uint32_t c = 0, bytes = 0;
  // At least 1, as the byte length is divided by it below.
  const uint32_t unit = std::max<uint32_t>(1, input.unit_size());
  // Compared for equality, so end must fall on a character boundary; a run that steps over it goes
  // on until the data ends or a transition stops it.
  while (input.position != end) {
    if (!input.read(input.position, c, bytes)) break;
    t = view.transition(m.state, c);
    m.state = t;
    if (t < 0) {
      stopped = true;
      break;
    }
    // The last real state, needed below for the accept value and to restore m.state.
    last = t;
    input.position += bytes;
    const int32_t a = view.accept_of(t);
    m.result = a;
    if (a >= 0 && (a & kAcceptContext)) {
      m.context = a;
      m.counted = 0;
    } else if (m.context >= 0) {
      m.counted += bytes / unit;
    }
    // A budget of 2 reaches 0 after the second character, and moving end here finishes the loop.
    // One starting at 0 or below counts away from 0 and so sets no limit.
    if (--budget == 0) end = input.position;
  }
  // A transition that ends the token consumes its character; a missing one leaves the position at
  // the character that had none.
  if (stopped && t < -1) {
    input.position += bytes;
    m.result = static_cast<int32_t>(-(int64_t(t) + 2));
  } else {
    // Also reached when nothing was read, where the result is the accept value of the starting
    // state.
    const int32_t a = view.accept_of(last);
    m.result = a > 0 ? a & ~kAcceptContext : a;
  }
  // Unlike feed, the match is left in the last state reached instead of the negative target.
  if (stopped) m.state = last;
  return stopped;
}

}  // namespace Qel::Compiler::RegExpr::AFD
