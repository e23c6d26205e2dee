/*
 * Splits a text held as pieces into tokens and finds tokens by number or by position. Loading sets
 * the text, lets prepare measure it and choose a step, then stores tokens from the breaking
 * algorithm or one per piece. With a step of 1, starts, and ends where needed, lie in plain
 * arrays; with a larger one they are packed as varint records, with an index entry for every
 * step-th token. Lookups go through a context the caller keeps, which remembers the last token so
 * that nearby ones are found quickly. Positions are 32-bit code unit offsets into the whole text.
 */
#include "foundation/text/qel_text_array.h"

#include <algorithm>
#include <new>

#include "foundation/text/qel_codecs.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/text/qel_unicode.h"

namespace {

template <class Comb, class T>
void push(Comb& comb, const T& value) {
  if (comb.push_back(value) == Comb::npos) throw std::bad_alloc();
}

}  // namespace

// --- loading ------------------------------------------------------------------------

void QelTextArray::set_algorithm(const QelSmartPtr<QelTextBreaking::Algorithm>& algorithm) {
  // The argument may refer to m_algorithm itself, which clear resets; the local reference keeps
  // the object alive until it is stored again.
  QelSmartPtr<QelTextBreaking::Algorithm> hold = algorithm;
  clear();
  m_algorithm = std::move(hold);
  if (m_algorithm) {
    m_contiguous = m_algorithm->is_contiguous();
    m_typed = m_algorithm->is_typed();
  }
}

void QelTextArray::drop_text() {
  m_own_pieces.release_blocks();
  m_owned_text = nullptr;
  m_text = nullptr;
  m_piece_index.release_blocks();
  m_total = 0;
}

void QelTextArray::clear_tokens() {
  // Both storage forms are emptied, as the next text may get another step and so the other form.
  m_raw.release_blocks();
  m_token_index.release_blocks();
  m_starts.release_blocks();
  m_ends.release_blocks();
  m_types.release_blocks();
  m_last_end = 0;
  m_token_count = 0;
  m_block_fill = 0;
}

void QelTextArray::clear() {
  m_algorithm.reset();
  drop_text();
  clear_tokens();
}

void QelTextArray::take_over(QelTextArray& other) {
  if (&other == this) return;
  clear();
  // The steps travel with the records, which cannot be decoded without them.
  m_token_step = other.m_token_step;
  m_piece_step = other.m_piece_step;
  m_raw.take_over(other.m_raw);
  m_token_index.take_over(other.m_token_index);
  m_last_end = other.m_last_end;
  m_token_count = other.m_token_count;
  m_block_fill = other.m_block_fill;
  m_starts.take_over(other.m_starts);
  m_ends.take_over(other.m_ends);
  m_types.take_over(other.m_types);
  m_algorithm = std::move(other.m_algorithm);
  m_contiguous = other.m_contiguous;
  m_typed = other.m_typed;
  // An owned text pointer points at a member of other, so it is redirected to this array's own
  // member and other's pointers are nulled; a borrowed text is passed on by pointer alone.
  if (other.m_owned_text) {
    m_own_pieces.take_over(other.m_own_pieces);
    m_owned_text = &m_own_pieces;
    m_text = &m_own_pieces;
    other.m_owned_text = nullptr;
    other.m_text = nullptr;
  } else {
    m_text = std::exchange(other.m_text, nullptr);
  }
  m_piece_index.take_over(other.m_piece_index);
  m_total = other.m_total;
  m_forced_step = other.m_forced_step;
  other.clear();
}

namespace {

void install_default_algorithm(QelSmartPtr<QelTextBreaking::Algorithm>& algorithm, bool& contiguous, bool& typed) {
  if (algorithm) return;
  algorithm = new QelTextBreaking::LineAlgorithm(true);
  contiguous = algorithm->is_contiguous();
  typed = algorithm->is_typed();
}

uint64_t total_length(const QelTextArray::Pieces& pieces) {
  uint64_t total = 0;
  for (uint32_t k = 0; k < pieces.count(); ++k) total += static_cast<uint64_t>(pieces.get(k)->length());
  return total;
}

[[nodiscard]] int32_t too_long() {
  return QelError(QEL_ERR_NO_MEMORY, u"text too long for token positions (2^32 code units or more)").code();
}

}  // namespace

int32_t QelTextArray::prepare() {
  const uint32_t n = get_piece_count();
  const uint64_t total = m_text ? total_length(*m_text) : 0;
  if (total > UINT32_MAX) {
    drop_text();
    return too_long();
  }
  m_total = static_cast<uint32_t>(total);
  // Integer division: a text 2.5 times kStepUnits gets step 2, and one under twice kStepUnits
  // still gets 1, hence the plain arrays. The step decides how add_token stores, so it must be set
  // before the first token is added.
  uint32_t step = m_total <= kStepUnits ? 1 : m_total / kStepUnits;
  if (m_forced_step) step = m_forced_step;
  m_token_step = step;
  m_piece_step = step;
  // The start of every step-th piece, the end included when it falls on one.
  m_piece_index.release_blocks();
  uint32_t position = 0;
  // The loop runs to n so that the end can be indexed. Step 2 with pieces of 3, 4, 5 and 6 units
  // gives the entries 0, 7 and 18.
  for (uint32_t k = 0; k <= n; ++k) {
    if (k % step == 0) push(m_piece_index, position);
    if (k < n) position += piece_length(k);
  }
  return QEL_OK;
}

int32_t QelTextArray::load(const QelDescStr& text) {
  install_default_algorithm(m_algorithm, m_contiguous, m_typed);
  drop_text();
  clear_tokens();
  m_owned_text = &m_own_pieces;
  m_text = &m_own_pieces;
  push(m_own_pieces, text);
  const int32_t code = prepare();
  return code != QEL_OK ? code : run_algorithm();
}

int32_t QelTextArray::load_pieces(Pieces& pieces, bool each_piece_is_token, Ownership ownership) {
  // Refused before anything changes: the caller keeps its pieces.
  if (total_length(pieces) > UINT32_MAX) return too_long();
  install_default_algorithm(m_algorithm, m_contiguous, m_typed);
  if (&pieces != m_text) drop_text();
  clear_tokens();
  if (&pieces == m_owned_text) {
    // Already this array's own text.
  } else if (ownership == borrow) {
    // Only the pointer is kept: the caller's pieces must outlive their use here and not change,
    // because m_total, the piece index and the tokens are computed from their lengths.
    m_text = &pieces;
  } else {
    m_own_pieces.release_blocks();
    if (ownership == copy) {
      if (!m_own_pieces.copy_from(pieces)) throw std::bad_alloc();
    } else {
      m_own_pieces.take_over(pieces);
    }
    m_owned_text = &m_own_pieces;
    m_text = &m_own_pieces;
  }
  const int32_t code = prepare();
  if (code != QEL_OK) return code;
  if (!each_piece_is_token) return run_algorithm();
  // Pieces of 3 and 4 units become tokens [0, 3) and [3, 7) of type 0; an empty piece gives an
  // empty token. They leave no gaps, so the layouts with and without stored ends both describe
  // them.
  uint32_t position = 0;
  for (uint32_t k = 0; k < get_piece_count(); ++k) {
    const uint32_t length = piece_length(k);
    add_token(position, position + length, 0);
    position += length;
  }
  return QEL_OK;
}

void QelTextArray::append_piece(const QelDescStr& piece) {
  // Appending to borrowed pieces would change the caller's list, so the borrowed text is given up;
  // clear takes the algorithm and the tokens along. Total, index and tokens are not updated by an
  // append: tokenize must follow the last one.
  if (m_text && !m_owned_text) clear();
  if (!m_text) {
    m_owned_text = &m_own_pieces;
    m_text = &m_own_pieces;
  }
  push(m_own_pieces, piece);
}

int32_t QelTextArray::tokenize() {
  install_default_algorithm(m_algorithm, m_contiguous, m_typed);
  clear_tokens();
  if (!m_text) return QEL_OK;
  const int32_t code = prepare();
  return code != QEL_OK ? code : run_algorithm();
}

void QelTextArray::append_raw(const uint8_t* bytes, uint32_t n) {
  const uint32_t at = m_raw.count();
  if (!m_raw.ensure_capacity(uint64_t(at) + n)) throw std::bad_alloc();
  m_raw.write(at, bytes, n);
}

namespace {

// Signed LEB128, the common one- and two-byte cases inline.
inline size_t put_varint(uint8_t* out, int64_t value) {
  if (value >= 0 && value < 64) {
    *out = static_cast<uint8_t>(value);
    return 1;
  }
  // 300 becomes 0xAC 0x02: 300 & 0x7F is 44, with the continuation bit 172, and 300 >> 7 is 2.
  // From 8192 on, and for negative gaps, the general writer takes over.
  if (value >= 0 && value < 8192) {
    out[0] = static_cast<uint8_t>((value & 0x7F) | 0x80);
    out[1] = static_cast<uint8_t>(value >> 7);
    return 2;
  }
  return qel_write_varint(out, value);
}

}  // namespace

inline void QelTextArray::add_token(uint32_t start, uint32_t end, uint8_t type) {
  // Above step 1 a single token goes through add_tokens, which at step 1 calls back here; the test
  // on the step keeps the two from calling each other endlessly.
  if (m_token_step > 1) {
    const QelTextBreaking::Algorithm::SItem item{start, end, type};
    add_tokens(&item, 1);
    return;
  }
  if (m_typed) push(m_types, type);
  push(m_starts, start);
  // Contiguous tokens store no end: get_token takes the next token's start, or m_total for the
  // last.
  if (!m_contiguous) push(m_ends, end);
  ++m_token_count;
  m_last_end = end;
}

// Appends compact-mode records with the hot fields in locals: the record
// bytes written could otherwise be any of the array's fields, which the
// compiler would then reload after every byte.
struct QelTextArray::CompactWriter {
  static constexpr uint32_t kLongest = 2 * kQelVarIntMaxBytes;

  explicit CompactWriter(QelTextArray& array)
      : a(array),
        step(array.m_token_step),
        gaps(!array.m_contiguous),
        typed(array.m_typed),
        fill(array.m_block_fill),
        last_end(array.m_last_end),
        at(array.m_raw.count()),
        count(array.m_token_count) {
    locate();
  }
  // Where the bytes from at go, and how many fit in the current block.
  void locate() {
    // There is no room when at lies beyond the allocated blocks; add then takes its slower path,
    // where append_raw grows the storage.
    room = 0;
    if (at < a.m_raw.capacity()) {
      room = a.m_raw.block_size() - a.m_raw.slot_of(at);
      cursor = a.m_raw.address(at);
    }
  }
  [[gnu::always_inline]] void add(uint32_t start, uint32_t end, uint8_t type) {
    if (typed) push(a.m_types, type);
    // The first token of a block stores only its length, as its start stands in the index. With
    // step 2, gaps kept and tokens [0, 3), [4, 9) and [9, 12), the index gets (0, 0) and (9, 3),
    // and the raw bytes are 3, 1, 5, 3.
    if (fill == 0) push(a.m_token_index, SPositionIndexEntry{start, at});
    if (room >= kLongest) {
      uint32_t length = 0;
      if (fill != 0 && gaps) length += static_cast<uint32_t>(put_varint(cursor, int64_t(start) - int64_t(last_end)));
      length += static_cast<uint32_t>(put_varint(cursor + length, int64_t(end) - int64_t(start)));
      cursor += length;
      room -= length;
      at += length;
    } else {
      uint8_t buffer[kLongest];
      size_t length = 0;
      if (fill != 0 && gaps) length += put_varint(buffer, int64_t(start) - int64_t(last_end));
      length += put_varint(buffer + length, int64_t(end) - int64_t(start));
      // Bytes written through cursor are not counted in m_raw yet. append_raw appends at the
      // count, so it is raised first, or they would be overwritten.
      a.m_raw.raise_count(at);
      a.append_raw(buffer, static_cast<uint32_t>(length));
      at = a.m_raw.count();
      locate();
    }
    if (++fill == step) fill = 0;
    last_end = end;
    ++count;
  }
  // Writes the locals back into the array.
  void finish() {
    // Until this runs, the array's counts lag behind the records, so nothing may read tokens or
    // open another writer before it.
    a.m_raw.raise_count(at);
    a.m_block_fill = fill;
    a.m_last_end = last_end;
    a.m_token_count = count;
  }

  QelTextArray& a;
  const uint32_t step;
  const bool gaps;
  const bool typed;
  uint32_t fill;
  uint32_t last_end;
  uint32_t at;
  uint32_t count;
  uint8_t* cursor = nullptr;
  uint32_t room = 0;
};

void QelTextArray::add_tokens(const QelTextBreaking::Algorithm::SItem* items, uint32_t n) {
  // prepare made sure every position fits in 32 bits.
  if (m_token_step <= 1) {
    for (uint32_t k = 0; k < n; ++k)
      add_token(static_cast<uint32_t>(items[k].start), static_cast<uint32_t>(items[k].end), items[k].type);
    return;
  }
  CompactWriter writer(*this);
  for (uint32_t k = 0; k < n; ++k)
    writer.add(static_cast<uint32_t>(items[k].start), static_cast<uint32_t>(items[k].end), items[k].type);
  writer.finish();
}

namespace {

// Whether an item starts elsewhere than where the one before it ended (the
// first item of the text excepted: its start is always stored).
bool has_gap(const QelTextBreaking::Algorithm::SItem* items, uint32_t n, uint32_t count_before,
             uint32_t last_end) {
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t previous_end = k ? items[k - 1].end : last_end;
    if ((count_before > 0 || k > 0) && items[k].start != previous_end) return true;
  }
  return false;
}

}  // namespace

int32_t QelTextArray::run_algorithm() {
  QelTextBreaking::Algorithm& a = *m_algorithm;
  // Read again because an earlier run may have set the flag to false. It stands before the label,
  // so a restart keeps the changed value and happens at most once.
  m_contiguous = a.is_contiguous();
restart:
  clear_tokens();
  // Every algorithm restarts at the start of its text.
  if (!a.restart(0)) return QEL_ERR_INCONSISTENT;
  const uint32_t n = get_piece_count();
  uint32_t next = 0;
  QelTextBreaking::Algorithm::SItem batch[256];
  auto* lines = dynamic_cast<QelTextBreaking::LineAlgorithm*>(&a);
  for (;;) {
    uint32_t count = 0;
    int32_t code;
    if (lines && m_token_step > 1) {
      // Lines go straight into the records, with no batch between.
      CompactWriter writer(*this);
      code = lines->scan_lines([&writer](uint64_t start, uint64_t end) {
        writer.add(static_cast<uint32_t>(start), static_cast<uint32_t>(end), 0);
        return true;
      });
      writer.finish();
    } else {
      code = a.get_next_items(batch, 256, count);
      // An algorithm that calls itself contiguous may still leave code
      // points out of every item (words skip control characters): without
      // their ends the tokens would be misplaced, so they are kept after all.
      if (m_contiguous && has_gap(batch, count, m_token_count, m_last_end)) {
        m_contiguous = false;
        goto restart;
      }
    }
    // After scan_lines count is still 0, so this adds nothing a second time. Items are stored
    // before the code is looked at, whichever code came with them.
    add_tokens(batch, count);
    if (code == QelTextBreaking::kItem) continue;
    if (code == QelTextBreaking::kExhausted) return QEL_OK;
    if (code == QelTextBreaking::kNeedMore) {
      if (next < n)
        a.feed(*m_text->get(next++));
      else
        a.end_of_text();
      continue;
    }
    return code;
  }
}

// --- compact-mode decoding -------------------------------------------------------------

int64_t QelTextArray::read_raw(uint32_t& offset) const {
  uint32_t resume = 0;
  uint64_t value = 0;
  for (;;) {
    if (offset >= m_raw.count())
      throw QelError(QEL_ERR_INCONSISTENT, u"trying to read past the end of tokens raw positions array");
    uint32_t run = 0;
    // A varint can be cut by the end of a storage block; a nonzero resume then makes the next
    // round add the remaining bits to value. 300 may so be read as 0xAC in one run and 0x02 in the
    // next.
    const uint8_t* bytes = m_raw.get_run(offset, &run);
    size_t position = 0;
    value |= static_cast<uint64_t>(qel_read_varint(bytes, run, position, &resume));
    offset += static_cast<uint32_t>(position);
    if (resume == 0) return static_cast<int64_t>(value);
  }
}

void QelTextArray::seek_entry(UsageCtxt& context, uint32_t entry) const {
  // In compact mode a context keeps this rule: token_start belongs to token_index, and raw_offset
  // points at that token's record, which is its length alone for the first token of a block, else
  // the gap, where gaps are stored, and then the length.
  const SPositionIndexEntry& e = *m_token_index.get(entry);
  context.token_index = entry * m_token_step;
  context.token_start = e.position;
  context.raw_offset = e.raw_offset;
}

void QelTextArray::seek_index(UsageCtxt& context, uint32_t position) const {
  // The last entry whose token starts at or before the position (entry 0
  // when none does).
  uint32_t lo = 1, hi = m_token_index.count();
  // With entries at 0, 40 and 90, position 50 ends with lo == 2, thus entry 1. As lo starts at 1,
  // lo - 1 cannot fall below 0.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (m_token_index.get(mid)->position <= position)
      lo = mid + 1;
    else
      hi = mid;
  }
  seek_entry(context, lo - 1);
}

uint32_t QelTextArray::context_length(const UsageCtxt& context) const {
  uint32_t offset = context.raw_offset;
  if (context.token_index % m_token_step != 0 && !m_contiguous) read_raw(offset);  // the gap
  return static_cast<uint32_t>(read_raw(offset));
}

bool QelTextArray::step_context(UsageCtxt& context) const {
  const uint32_t next = context.token_index + 1;
  if (next >= m_token_count) return false;
  if (next % m_token_step == 0) {
    seek_entry(context, next / m_token_step);
    return true;
  }
  uint32_t offset = context.raw_offset;
  if (context.token_index % m_token_step != 0 && !m_contiguous) read_raw(offset);
  const uint32_t end = context.token_start + static_cast<uint32_t>(read_raw(offset));
  // The gap is read ahead through an offset of its own, because raw_offset must stay in front of
  // it for the new token. From [0, 3) to [4, 9) at the start of the records, end is 3 and gap 1,
  // giving token_start 4 and raw_offset 1.
  uint32_t gap_offset = offset;
  const uint32_t gap = m_contiguous ? 0 : static_cast<uint32_t>(read_raw(gap_offset));
  context.token_index = next;
  context.token_start = end + gap;
  context.raw_offset = offset;
  return true;
}

void QelTextArray::move_context(UsageCtxt& context, uint32_t i) const {
  // With step 8 and i == 21, in_block is 5, the steps needed from token 16. A context at 18 needs
  // 3 and is kept; one at 15 needs 6 and is reloaded. A context at token 0 is always reloaded,
  // since i - 0 is at least in_block.
  const uint32_t in_block = i % m_token_step;
  // A fresh or foreign context, or one outside i's block before i: start
  // from the index entry of i's block.
  if (context.token_index >= m_token_count || context.token_index > i || i - context.token_index >= in_block)
    seek_entry(context, i / m_token_step);
  while (context.token_index < i && step_context(context)) {
  }
}

// --- lookups ---------------------------------------------------------------------------------

uint32_t QelTextArray::find_token(UsageCtxt& context, uint32_t p, uint32_t* offset) const {
  // The end of the last token answers with m_token_count, one past the last token, which get_token
  // accepts; the context is left alone.
  if (m_token_count == 0 || p == m_last_end) {
    if (offset) *offset = 0;
    return m_token_count;
  }
  if (m_token_step <= 1) {
    auto start = [this](uint32_t k) { return *m_starts.get(k); };
    uint32_t i = context.token_index;
    uint32_t found;
    // The context's token and the one after it are tried before the binary search, so reading
    // forward costs a few comparisons.
    if (i < m_token_count && p >= start(i) && (i + 1 >= m_token_count || p < start(i + 1))) {
      found = i;
    } else if (i < m_token_count && p >= start(i) && (i + 2 >= m_token_count || p < start(i + 2))) {
      found = i + 1;
    } else {
      // The last token whose start is at or before p (token 0 when none).
      uint32_t lo = 1, hi = m_token_count;
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (start(mid) <= p)
          lo = mid + 1;
        else
          hi = mid;
      }
      found = lo - 1;
    }
    context.token_index = found;
    context.token_start = start(found);
    context.raw_offset = 0;
    // A position in a gap counts to the token before it: with [0, 3) and [4, 9), p == 3 gives
    // token 0 and offset 3. Before the first token the offset is 0.
    if (offset) *offset = p >= context.token_start ? p - context.token_start : 0;
    return found;
  }
  if (context.token_index >= m_token_count) {
    seek_index(context, p);
  } else {
    // A context on an index entry (a fresh one too) takes its start from it.
    const uint32_t entry = context.token_index / m_token_step;
    if (context.token_index % m_token_step == 0) seek_entry(context, entry);
    // The walk below only goes forward, so a position before the context's token needs a new
    // search; one from the next entry on gets one too, which spares decoding whole blocks.
    if (p < context.token_start ||
        (entry + 1 < m_token_index.count() && p >= m_token_index.get(entry + 1)->position))
      seek_index(context, p);
  }
  for (;;) {
    // A copy is stepped, so that the context stays on the last token starting at or before p. Of
    // several tokens with the same start, the last is found.
    UsageCtxt next = context;
    if (!step_context(next) || next.token_start > p) break;
    context = next;
  }
  if (offset) *offset = p >= context.token_start ? p - context.token_start : 0;
  return context.token_index;
}

void QelTextArray::get_token(UsageCtxt& context, uint32_t index, uint32_t* start, uint32_t* end,
                             uint8_t* type) const {
  // An index past the last token yields the empty range at the end of the text and leaves the
  // context alone.
  if (index >= m_token_count) {
    if (start) *start = m_total;
    if (end) *end = m_total;
    if (type) *type = 0;
    return;
  }
  if (type) *type = m_typed ? *m_types.get(index) : 0;
  if (m_token_step <= 1) {
    const uint32_t s = *m_starts.get(index);
    if (start) *start = s;
    if (end) {
      if (!m_contiguous)
        *end = *m_ends.get(index);
      else
        *end = index + 1 < m_token_count ? *m_starts.get(index + 1) : m_total;
    }
    context.token_index = index;
    context.token_start = s;
    context.raw_offset = 0;
    return;
  }
  move_context(context, index);
  if (start) *start = context.token_start;
  if (end) *end = context.token_start + context_length(context);
}

void QelTextArray::get_token_starts(UsageCtxt& context, uint32_t i, uint32_t j, uint32_t* start_i,
                                    uint32_t* start_j) const {
  get_token(context, i, start_i, nullptr);
  get_token(context, j, start_j, nullptr);
}

// --- text -------------------------------------------------------------------------------

uint32_t QelTextArray::get_piece_start(uint32_t k) const {
  // With step 2 and pieces of 3, 4 and 5 units, k == 3 starts from entry 1, which is 7, and adds 5
  // for piece 2, giving 12, the end of the text. So k may equal the piece count.
  const uint32_t entry = k / m_piece_step;
  uint32_t position = *m_piece_index.get(entry);
  for (uint32_t q = entry * m_piece_step; q < k; ++q) position += piece_length(q);
  return position;
}

void QelTextArray::locate(uint32_t p, bool for_end, uint32_t& piece, uint32_t& offset) const {
  const uint32_t n = get_piece_count();
  if (n <= 1) {
    piece = 0;
    offset = p;
    return;
  }
  if (p >= m_total) {
    piece = n - 1;
    offset = piece_length(n - 1);
    return;
  }
  // The last index entry before p (for an end) or at or before p.
  uint32_t lo = 1, hi = m_piece_index.count();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t at = *m_piece_index.get(mid);
    // A boundary belongs to the piece after it for a start and to the one before it for an end:
    // with pieces of 3 and 4 units, position 3 is piece 1 offset 0 or piece 0 offset 3. A range
    // ending on a boundary thus does not touch the next piece.
    if (for_end ? at < p : at <= p)
      lo = mid + 1;
    else
      hi = mid;
  }
  uint32_t k = (lo - 1) * m_piece_step;
  uint32_t s = *m_piece_index.get(lo - 1);
  while (k + 1 < n) {
    const uint32_t e = s + piece_length(k);
    if (for_end ? p <= e : p < e) break;
    s = e;
    ++k;
  }
  piece = k;
  offset = p - s;
}

QelDescStr QelTextArray::get_text(uint32_t start, uint32_t end) const {
  QelDescStr result;
  if (!m_text || get_piece_count() == 0 || end <= start) return result;
  uint32_t k1 = 0, o1 = 0, k2 = 0, o2 = 0;
  locate(start, false, k1, o1);
  locate(end, true, k2, o2);
  if (k1 == k2) {
    result.assign_mid(*m_text->get(k1), o1, int64_t(o2) - o1);
    return result;
  }
  CQELList<QelDescStr> parts;
  QelDescStr part;
  part.assign_mid(*m_text->get(k1), o1, -1);
  parts.push_back(part);
  for (uint32_t k = k1 + 1; k < k2; ++k) parts.push_back(*m_text->get(k));
  part.assign_mid(*m_text->get(k2), 0, o2);
  parts.push_back(part);
  QelDescStr::join(result, parts, QelDescStr());
  return result;
}

QelDescStr QelTextArray::get_tokens_text(UsageCtxt& context, uint32_t first, uint32_t count) const {
  // Without this, first + count - 1 would name the token before first, or wrap around when first
  // is 0.
  if (count == 0) return QelDescStr();
  uint32_t start = 0, end = 0;
  get_token(context, first, &start, nullptr);
  get_token(context, first + count - 1, nullptr, &end);
  // The range runs from the first token's start to the last one's end, so text in gaps between
  // them is included.
  return get_text(start, end);
}

void QelTextArray::get_token_text(UsageCtxt& context, uint32_t token, uint32_t offset, QelDescStr& out,
                                  int64_t n) const {
  uint32_t start = 0, end = 0;
  get_token(context, token, &start, &end);
  // Both offset and n count from the token's start: for a token at 10, offset 2 and n == 5 give
  // [12, 15). The end may lie past the token, but not past m_total.
  const uint64_t to = n < 0 ? end : std::min<uint64_t>(uint64_t(start) + uint64_t(n), m_total);
  out = get_text(start + offset, static_cast<uint32_t>(to));
}

QelDescStr QelTextArray::get_whole_text() const {
  if (!m_text || get_piece_count() == 0) return QelDescStr();
  if (get_piece_count() == 1) return *m_text->get(0);
  return get_text(0, m_total);
}

// --- TextIterator -------------------------------------------------------------------------

QelTextArray::TextIterator::TextIterator(const QelTextArray& array, uint32_t start, uint32_t end)
    : m_array(&array), m_start(start), m_end(std::max(start, end)) {
  if (array.get_piece_count() == 0) {
    m_start = m_end = 0;
    return;
  }
  uint32_t piece = 0, offset = 0;
  array.locate(start, false, piece, offset);
  enter(piece, array.get_piece_start(piece), false);
  // Units become bytes here: offset 3 in two-byte units is byte 6. The minimum matters because
  // locate passes p on unchecked when there is a single piece.
  m_offset = std::min<uint64_t>(uint64_t(offset) * m_unit_size, m_bytes);
}

void QelTextArray::TextIterator::enter(uint32_t piece, uint32_t piece_start, bool at_piece_end) {
  m_piece = piece;
  m_piece_start = piece_start;
  m_string = m_array->get_piece(piece);
  // Table and unit size are taken anew from each piece entered, so it is decoded by its own
  // encoding.
  m_table = m_string.get_descriptor();
  m_data = m_string.get_data();
  m_unit_size = m_table->unit_size;
  m_bytes = m_data ? m_string.byte_length() : 0;
  m_offset = at_piece_end ? m_bytes : 0;
}

uint32_t QelTextArray::TextIterator::operator*() const {
  if (at_end() || m_offset >= m_bytes) return 0;
  QelMbcsTool::CPIterator cursor(m_table, m_data, m_offset);
  uint32_t length = 0;
  // A code point cut off by the end of its piece reads as U+FFFD; operator++ then passes over the
  // rest of that piece.
  return cursor.complete_before(m_bytes) ? cursor.bounded_at(m_bytes, length) : 0xFFFD;
}

QelTextArray::TextIterator& QelTextArray::TextIterator::operator++() {
  if (at_end()) return *this;
  if (m_offset < m_bytes) {
    QelMbcsTool::CPIterator cursor(m_table, m_data, m_offset);
    const uint32_t length = cursor.complete_before(m_bytes)
                                ? std::max<uint32_t>(m_table->iterator->inc(m_data + m_offset), m_unit_size)
                                : static_cast<uint32_t>(m_bytes - m_offset);
    m_offset = std::min<uint64_t>(m_offset + length, m_bytes);
  }
  // Into the next piece that has a code point, while the range goes on.
  while (m_offset >= m_bytes && !at_end() && m_piece + 1 < m_array->get_piece_count())
    enter(m_piece + 1, position(), false);
  return *this;
}

QelTextArray::TextIterator& QelTextArray::TextIterator::operator--() {
  if (at_start()) return *this;
  // Goes back over empty pieces as well: entering at the end sets m_offset to the piece's size,
  // which is 0 for one without bytes, so the loop runs on.
  while (m_offset == 0 && m_piece > 0) {
    const uint32_t previous = m_piece - 1;
    enter(previous, m_piece_start - static_cast<uint32_t>(m_array->get_piece(previous).length()), true);
  }
  if (m_offset == 0) return *this;
  uint32_t trailing = 0;
  m_offset = m_table->iterator->dec_unchecked(m_data, m_offset, trailing);
  return *this;
}
