/*
 * Feeds the difference engine from a text array, item by item, as tokens or, in raw mode, as
 * single code units of the whole text. An input gets its source from bind or transfer; begin then
 * creates the iterator that hash_key and equal read through, and that iterator loads a token's
 * text only when asked. The line rules hash and compare directly where whitespace and filters
 * change nothing, and otherwise pull codes one at a time from the normaliser. Items that compare
 * equal must also hash alike, so a change to one rule has to be made in both.
 */
#include "diff/text/qel_lcs_input.h"

#include <cstring>

#include "foundation/core/qel_encoding.h"
#include "foundation/text/qel_unicode.h"

namespace {

// Rotating rather than shifting keeps the high bits of long lines in the hash and makes it depend
// on the order of the codes.
inline uint32_t rotate_left_7(uint32_t h) { return (h << 7) | (h >> 25); }

// The value of the code unit at a unit index.
inline uint32_t unit_value(const uint8_t* data, uint32_t unit_size, int64_t index) {
  switch (unit_size) {
    case 1:
      return data[index];
    case 2: {
      uint16_t u;
      // The copy avoids reading a wider integer through a byte pointer that may not be aligned for
      // it.
      std::memcpy(&u, data + index * 2, 2);
      return u;
    }
    default: {
      uint32_t u;
      std::memcpy(&u, data + index * 4, 4);
      return u;
    }
  }
}

// ASCII is folded without the table; above it, a table without properties leaves the code as it
// is, so case then still counts.
inline uint32_t fold(const QelMbcsTable* table, uint32_t c) {
  if (c < 128) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return table->properties ? table->properties->to_lower(c) : c;
}

}  // namespace

// --- line normaliser -------------------------------------------------------------

QelLineNormalizer::QelLineNormalizer(const QelDescStr& line, const QelLineFilterSettings* settings,
                                     const SQelTextOptions& options)
    : m_line(line), m_table(line.get_descriptor()), m_options(options), m_length(line.length()) {
  if (settings) settings->get_skipped_ranges(line, m_ranges);
}

// The position must be below the length, because the fast path reads the byte unchecked. `units`
// always comes back positive, which is what lets the callers' loops move forward.
uint32_t QelLineNormalizer::code_at(int64_t position, int64_t& units) const {
  const uint8_t* data = m_line.get_data();
  if (m_table->unit_size == 1 && data[position] < 0x80) {
    units = 1;
    return data[position];
  }
  const uint32_t c = m_line.get_code_point(position, &units);
  if (units <= 0) {
    // Bytes that end inside a code point count one unit each.
    units = 1;
    return unit_value(data, m_table->unit_size, position);
  }
  return c;
}

int64_t QelLineNormalizer::run_end(int64_t position) const {
  int64_t units = 0;
  while (position < m_length && is_blank(code_at(position, units))) position += units;
  return position;
}

// Returns true with one code, or false when there is none left. `end` reports that the text itself
// ran out; stopping at a line ending leaves it false. A true result may come with `end` set, and
// its code still counts.
bool QelLineNormalizer::next_code(uint32_t& code, bool& end) {
  end = false;
  if (m_phase == kEnded) return false;
  for (;;) {
    // m_next_range only moves forward, so the ranges must be in ascending order of start. The loop
    // lets touching ranges chain: with 2 to 5 and 5 to 6, position 2 moves to 5 and then to 6. A
    // range that ends behind the position never moves it back.
    while (m_next_range < m_ranges.size() && m_position >= m_ranges[m_next_range].start) {
      const SQelRangeT<int64_t>& range = m_ranges[m_next_range++];
      const int64_t range_end = std::min(m_length, range.start + range.count);
      if (range_end > m_position) m_position = range_end;
    }
    if (m_position >= m_length) {
      end = true;
      return false;
    }
    int64_t units = 0;
    const uint32_t c = code_at(m_position, units);
    m_position += units;
    if (is_blank(c)) {
      // m_lookahead is the end of a run already judged worth keeping, so its remaining blanks are
      // returned without scanning the run again. For three kept blanks at the start, it is 3 and
      // the second and third come through here.
      if (m_position <= m_lookahead) {
        // Inside a run examined already.
        if (m_position >= m_length) {
          m_phase = kEnded;
          end = true;
        }
        code = c;
        return true;
      }
      if (m_phase == kLeading) {
        if (m_options.match_whitespaces_at_start && !m_options.blank_lines_as_empty_lines) {
          code = c;
          return true;
        }
        const int64_t q = run_end(m_position);
        m_lookahead = q;
        int64_t u = 0;
        // A run counts as blank when nothing but a line ending or the end of the text follows it.
        const bool blank = q >= m_length || code_at(q, u) == 13 || code_at(q, u) == 10;
        if (m_options.blank_lines_as_empty_lines && q >= m_length) {
          m_phase = kEnded;
          m_position = q;
          return false;
        }
        // Leading blanks stay if they are to be matched and text follows, or if the line is blank
        // and such lines are not treated as empty. With both options off, "  x" loses its two
        // blanks, but a line of two blanks keeps them.
        if ((m_options.match_whitespaces_at_start && !blank) || (!m_options.blank_lines_as_empty_lines && blank)) {
          code = c;
          return true;
        }
        m_position = q;
        m_phase = kInside;
        continue;
      }
      // With both options on each blank stands for itself, so there is no need to find the end of
      // the run.
      if (m_options.match_whitespaces_in_middle && m_options.match_whitespaces_at_end) {
        code = c;
        return true;
      }
      const int64_t q = run_end(m_position);
      m_lookahead = q;
      int64_t u = 0;
      const bool trailing = q >= m_length || code_at(q, u) == 13 || code_at(q, u) == 10;
      if (!m_options.match_whitespaces_at_end && q >= m_length) {
        m_phase = kEnded;
        m_position = q;
        return false;
      }
      // What follows the run decides which option governs it: the middle option before more text,
      // the end option before a line ending or the end of the text.
      if ((m_options.match_whitespaces_in_middle && !trailing) || (m_options.match_whitespaces_at_end && trailing)) {
        code = c;
        return true;
      }
      m_position = q;
      // A dropped trailing run yields no code; the loop goes on to the line ending so that it is
      // still recorded.
      if (trailing) continue;
      // A middle run of any length reads as one space.
      code = 32;
      return true;
    }
    if (c == 13 || c == 10) {
      m_has_line_ending = true;
      int64_t u = 0;
      if (c == 13 && m_position < m_length && code_at(m_position, u) == 10) {
        if (m_options.match_line_endings) {
          // The phase stays open after the CR so that the next call returns the LF, which then
          // ends the line.
          m_phase = kInside;
          code = c;
          return true;
        }
        m_position += u;
        m_phase = kEnded;
        return false;
      }
      m_phase = kEnded;
      if (!m_options.match_line_endings) return false;
      code = c;
      return true;
    }
    code = m_options.match_case ? c : fold(m_table, c);
    m_phase = kInside;
    return true;
  }
}

// --- line rules -------------------------------------------------------------------

uint32_t QelLineRules::hash(const QelDescStr& line, const QelLineFilterSettings& settings,
                            const SQelTextOptions& options) {
  uint32_t h = 0;
  bool has_line_ending = false;
  // The two sides may have different filter settings and so take different branches here; both
  // branches must therefore mix the same codes for the same line.
  if (options.whitespace_neutral() && settings.skips_nothing()) {
    // Every code up to the line ending, read straight from the units.
    const QelMbcsTable* table = line.get_descriptor();
    const uint8_t* data = line.get_data();
    const int64_t length = line.length();
    const uint32_t unit_size = table->unit_size;
    int64_t i = 0;
    while (i < length) {
      uint32_t c;
      int64_t units = 1;
      if (unit_size == 1 && data[i] < 0x80) {
        c = data[i];
      } else {
        c = line.get_code_point(i, &units);
        // Undecodable input advances by one unit and contributes that unit's value, as in the
        // normaliser; otherwise the loop would not end.
        if (units <= 0) {
          units = 1;
          c = unit_value(data, unit_size, i);
        }
      }
      i += units;
      if (c == 13 || c == 10) {
        has_line_ending = true;
        if (options.match_line_endings) {
          h = rotate_left_7(h) ^ c;
          int64_t u = 0;
          if (c == 13 && i < length && line.get_code_point(i, &u) == 10) h = rotate_left_7(h) ^ 10u;
        }
        break;
      }
      h = rotate_left_7(h) ^ (options.match_case ? c : fold(table, c));
    }
  } else {
    QelLineNormalizer reader(line, &settings, options);
    uint32_t code = 0;
    bool end = false;
    while (reader.next_code(code, end)) {
      h = rotate_left_7(h) ^ code;
      if (end || reader.phase() == QelLineNormalizer::kEnded) break;
    }
    has_line_ending = reader.has_line_ending();
  }
  // The complement separates a line without an ending from the same text with one, even when
  // endings are not matched. With case matched, "ab" gives 97, then 97 * 128 ^ 98 = 12514; that is
  // the result when a line ending follows, and ~12514 when none does.
  return has_line_ending ? h : ~h;
}

bool QelLineRules::equal(const QelDescStr& a, const QelLineFilterSettings& settings_a, const QelDescStr& b,
                         const QelLineFilterSettings& settings_b, const SQelTextOptions& options) {
  QelDescStr ta = a, tb = b;
  bool lost_a = false, lost_b = false;
  // Trimming works on the copies, and the two flags remember whether an ending was there, since
  // the normalisers can no longer see it. A line with an ending thus differs from one without,
  // matching the complement in hash.
  if (!options.match_line_endings) {
    lost_a = ta.trim_eol();
    lost_b = tb.trim_eol();
  }
  if (options.whitespace_neutral() && settings_a.skips_nothing() && settings_b.skips_nothing()) {
    if (lost_a != lost_b) return false;
    // Bytes are comparable only within one encoding; otherwise the texts go through compare. The
    // length test before memcmp keeps it from being called for empty texts, whose data pointer
    // might be null.
    if (options.match_case && ta.same_encoding(tb))
      return ta.byte_length() == tb.byte_length() &&
             (ta.byte_length() == 0 || std::memcmp(ta.get_data(), tb.get_data(), ta.byte_length()) == 0);
    return ta.compare(tb, options.match_case ? 0 : 1) == 0;
  }
  QelLineNormalizer na(ta, &settings_a, options), nb(tb, &settings_b, options);
  for (;;) {
    uint32_t ca = 0, cb = 0;
    bool ea = false, eb = false;
    const bool ga = na.next_code(ca, ea);
    const bool gb = nb.next_code(cb, eb);
    // Both readers must stop on the same call, or one line has codes left over.
    if (ga != gb) return false;
    if (!ga) break;
    if (ca != cb) return false;
  }
  if (!options.match_line_endings) return lost_a == lost_b;
  return na.has_line_ending() == nb.has_line_ending();
}

// --- comparators ------------------------------------------------------------------

bool QelLCSTextArrayInput::CaseComparator::compare(const QelDescStr& a, const QelLineFilterSettings&,
                                                   const QelDescStr& b, const QelLineFilterSettings&) {
  // The filter settings are ignored and nothing is trimmed, so line endings and whitespace count
  // like any other text.
  if (m_options.match_case && a.same_encoding(b))
    return a.byte_length() == b.byte_length() &&
           (a.byte_length() == 0 || std::memcmp(a.get_data(), b.get_data(), a.byte_length()) == 0);
  return a.compare(b, m_options.match_case ? 0 : 1) == 0;
}

// --- iterator ---------------------------------------------------------------------

const QelDescStr& QelLCSTextArrayInput::TAIterator::text() {
  if (m_stale) {
    m_stale = false;
    if (m_input.m_raw) {
      m_text = m_input.item_text(m_index);
      m_kind = 0;
    } else {
      uint32_t start = 0, end = 0;
      m_input.m_array->get_token(m_context, m_index, &start, &end, &m_kind);
      m_text = m_input.m_array->get_text(start, end);
    }
  }
  return m_text;
}

uint8_t QelLCSTextArrayInput::TAIterator::kind() {
  // Called for its side effect: m_kind is valid only once the item is loaded.
  text();
  return m_kind;
}

// --- input ------------------------------------------------------------------------

void QelLCSTextArrayInput::unbind() {
  if (m_owns) {
    delete m_array;
    delete m_companion;
  }
  m_array = nullptr;
  m_companion = nullptr;
  m_owns = false;
  m_raw = false;
  m_raw_text.release();
}

int32_t QelLCSTextArrayInput::bind(QelTextArray* array, bool owns, bool raw, Companion* companion) {
  // Rebinding what the input holds already keeps it alive.
  if (array && array == m_array) m_array = nullptr;
  // Clearing the pointer keeps unbind from deleting an object that is about to be stored again;
  // from here on, the new `owns` value decides who frees it.
  if (companion && companion == m_companion) m_companion = nullptr;
  unbind();
  m_array = array;
  m_owns = owns;
  m_raw = raw;
  m_companion = companion;
  if (raw && array) m_raw_text = array->get_whole_text();
  return 0;
}

void QelLCSTextArrayInput::transfer(QelLCSTextArrayInput& other) {
  // Without this test, unbind would free the very objects about to be taken over.
  if (&other == this) return;
  unbind();
  m_array = other.m_array;
  m_owns = other.m_owns;
  m_raw = other.m_raw;
  m_companion = other.m_companion;
  m_raw_text = other.m_raw_text;
  m_comparator = other.m_comparator;
  // The source must let go of the pointers and the ownership flag, or both inputs would delete the
  // same objects. It keeps its comparator, which the two then share.
  other.m_array = nullptr;
  other.m_companion = nullptr;
  other.m_owns = false;
  other.m_raw = false;
  other.m_raw_text.release();
}

// Raw items are code units, not characters: a code point stored in two units counts as two items.
uint32_t QelLCSTextArrayInput::count() const {
  if (!m_array) return 0;
  return m_raw ? static_cast<uint32_t>(m_raw_text.length()) : m_array->get_token_count();
}

// There is no bounds check here; hash_key and equal test at_end before calling.
uint32_t QelLCSTextArrayInput::raw_unit(uint32_t position) const {
  return unit_value(m_raw_text.get_data(), m_raw_text.unit_size(), position);
}

QelDescStr QelLCSTextArrayInput::item_text(uint32_t index) const {
  if (!m_array || index >= count()) return QelDescStr();
  if (m_raw) {
    QelDescStr unit;
    unit.assign_mid(m_raw_text, index, 1);
    return unit;
  }
  QelTextArray::UsageCtxt context;
  QelDescStr text;
  m_array->get_token_text(context, index, 0, text);
  return text;
}

QelLCSDiff::Input::Iterator* QelLCSTextArrayInput::begin() {
  // hash_key uses the comparator without a test, so it has to exist before any iteration starts.
  if (!m_comparator) m_comparator = new QelLineComparator(SQelTextOptions());
  TAIterator* iterator = new TAIterator(*this);
  // This is the reference handed to the caller, who must release it. The iterator refers back to
  // this input, so the input has to outlive it.
  iterator->add_reference();
  return iterator;
}

void QelLCSTextArrayInput::seek(int32_t index, QelLCSDiff::Input::Iterator& iterator) {
  static_cast<TAIterator&>(iterator).seek(index < 0 ? 0 : uint32_t(index));
}

bool QelLCSTextArrayInput::get_count(uint32_t& n) {
  n = count();
  return true;
}

bool QelLCSTextArrayInput::hash_key(QelLCSDiff::Input::Iterator& iterator, uint32_t& hash) {
  TAIterator& it = static_cast<TAIterator&>(iterator);
  if (it.at_end()) return false;
  if (m_raw) {
    hash = raw_unit(uint32_t(it.get_index()));
    return true;
  }
  const QelDescStr& text = it.text();
  // Mixing in the kind agrees with equal, which rejects tokens of different kinds. Each side
  // hashes with its own comparator, so both need the same options for equal lines to get equal
  // hashes.
  hash = uint32_t(it.kind()) ^ m_comparator->hash(text, m_settings);
  return true;
}

bool QelLCSTextArrayInput::equal(QelLCSDiff::Input::Iterator& iterator, QelLCSDiff::Input& other,
                                 QelLCSDiff::Input::Iterator& other_iterator) {
  QelLCSTextArrayInput* peer = dynamic_cast<QelLCSTextArrayInput*>(&other);
  if (!peer) return false;
  TAIterator& a = static_cast<TAIterator&>(iterator);
  TAIterator& b = static_cast<TAIterator&>(other_iterator);
  if (a.at_end() || b.at_end()) return false;
  if (m_raw || peer->m_raw) {
    // A raw side never equals a token side. Two raw sides compare by unit value, so their unit
    // sizes may differ.
    if (!(m_raw && peer->m_raw)) return false;
    return raw_unit(uint32_t(a.get_index())) == peer->raw_unit(uint32_t(b.get_index()));
  }
  const QelDescStr& ta = a.text();
  const QelDescStr& tb = b.text();
  if (a.kind() != b.kind()) return false;
  if (!m_comparator) m_comparator = new QelLineComparator(SQelTextOptions());
  // This side's comparator decides for both, but each text is read under its own side's filter
  // settings.
  return m_comparator->compare(ta, m_settings, tb, peer->m_settings);
}
