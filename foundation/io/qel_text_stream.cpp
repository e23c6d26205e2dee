#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_text_chunks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/text/qel_conversion.h"
#include "foundation/io/qel_file.h"
#include "foundation/text/qel_utf_detection.h"
#include "platform/ansi_code_page.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kCR = 13;
constexpr uint32_t kLF = 10;

[[nodiscard]] QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

// Width and byte order of the units in which line ends are looked for.
struct UnitLayout {
  uint32_t width;
  bool swapped;  // big-endian units
};

UnitLayout unit_layout(uint32_t encoding) {
  switch (encoding) {
    case QelEncoding::reserved:
    case QelEncoding::ucs2_le:
    case QelEncoding::utf16:
      return {2, false};
    case QelEncoding::ucs2_be:
    case QelEncoding::utf16_swapped:
      return {2, true};
    case QelEncoding::ucs4_le:
    case QelEncoding::utf32:
      return {4, false};
    case QelEncoding::ucs4_be:
    case QelEncoding::utf32_swapped:
      return {4, true};
    default:
      return {1, false};
  }
}

uint32_t unit_at(const uint8_t* p, UnitLayout layout) {
  uint32_t v = 0;
  if (layout.swapped)
    for (uint32_t i = 0; i < layout.width; ++i) v = (v << 8) | p[i];
  else
    for (uint32_t i = layout.width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

std::atomic<uint64_t> g_text_piece_size{0};
std::atomic<bool> g_whole_texts_only{false};

// The pieces a text copy converts and an encoding probe walks.
uint64_t text_piece_size() {
  const uint64_t set = g_text_piece_size.load(std::memory_order_relaxed);
  return set ? set : uint64_t{1} << 20;
}

uint32_t resolve_default(uint32_t encoding) {
  return encoding == QelEncoding::unspecified ? platform::ansi_code_page() : encoding;
}

// Reads up to count bytes at the iterator's position, several reads if need
// be (a pipe may deliver less than asked before its end); advances by what
// was read.
uint64_t read_fully(QelByteStreamIter& at, uint8_t* out, uint64_t count) {
  QelByteStream* s = at.stream();
  uint64_t done = 0;
  while (done < count) {
    uint64_t got = 0;
    if (!s->read_at(at.position() + done, out + done, count - done, &got) || got == 0) break;
    done += got;
  }
  at.set_position(at.position() + done);
  return done;
}

struct ByteOrderMark {
  uint8_t bytes[5];
  uint32_t length;
  uint32_t encoding;
};

// In the order they are tried.
constexpr ByteOrderMark kMarks[] = {
    {{0xFF, 0xFE, 0x00, 0x00}, 4, QelEncoding::utf32},
    {{0xFF, 0xFE}, 2, QelEncoding::utf16},
    {{0xFE, 0xFF}, 2, QelEncoding::utf16_swapped},
    {{0x00, 0x00, 0xFE, 0xFF}, 4, QelEncoding::utf32_swapped},
    {{0xEF, 0xBB, 0xBF}, 3, QelEncoding::utf8},
    {{0x2B, 0x2F, 0x76, 0x38, 0x2D}, 5, QelEncoding::utf7},
};

}  // namespace

// --- line delimiters ---------------------------------------------------------------

QelDescStr QelTextStreamIter::get_line_delimiter_text(uint32_t encoding, uint32_t kind) {
  if (kind == QelLineDelimiter::encoding_default) kind = QelMbcsTool::get_default_line_delimiter(encoding, false);
  if (encoding == QelEncoding::unspecified)
    throw QelError(QEL_ERR_INVALID_PARAMETER, u"wrong encoding in QelTextStreamIter::get_line_delimiter_text");
  static const char* const kBytes[] = {"", "\r\n", "\r", "\n", "\r%"};
  if (kind < 1 || kind > 4)
    throw QelError(QEL_ERR_INVALID_PARAMETER, u"wrong kind in QelTextStreamIter::get_line_delimiter_text");
  const char* bytes = kBytes[kind];
  const size_t n = std::strlen(bytes);
  switch (QelMbcsTool::get_unit_size(encoding)) {
    case 1:
      return QelDescStr(reinterpret_cast<const uint8_t*>(bytes), static_cast<int64_t>(n), encoding);
    case 2:
    case 4: {
      char16_t units[2];
      for (size_t i = 0; i < n; ++i) units[i] = static_cast<unsigned char>(bytes[i]);
      QelDescStr text(units, static_cast<int64_t>(n), QelEncoding::utf16);
      const int32_t code = text.convert(encoding, 0);
      if (qel_is_error(code)) QelError::raise(code);
      return text;
    }
    default:
      throw QelError(QEL_ERR_INCONSISTENT, u"in QelTextStreamIter::get_line_delimiter_text");
  }
}

QelDescStr qel_line_delimiter_name(uint32_t kind, uint32_t encoding) {
  const QelDescStr wide = QelTextStreamIter::get_line_delimiter_text(encoding, kind).get_converted(QelEncoding::utf16, 0);
  const char16_t* units = reinterpret_cast<const char16_t*>(wide.get_data());
  const int64_t n = wide.length();
  std::u16string name;
  for (int64_t i = 0; i < n; ++i) {
    if (i == 1 && n == 2) name += u' ';
    if (units[i] == kCR)
      name += u"CR";
    else if (units[i] == kLF)
      name += u"LF";
    else
      name += units[i];
  }
  return QelDescStr(name.data(), static_cast<int64_t>(name.size()), QelEncoding::utf16);
}

uint32_t qel_trailing_line_delimiter_kind(const QelDescStr& text) {
  const uint32_t encoding = text.get_encoding();
  if (QelMbcsTool::is_ebcdic(encoding)) return QelLineDelimiter::ebcdic;
  const UnitLayout layout = unit_layout(encoding);
  const uint8_t* data = text.get_data();
  int64_t start = text.byte_length() / layout.width;
  const int64_t end = start;
  while (start > 0) {
    const uint32_t u = unit_at(data + (start - 1) * layout.width, layout);
    if (u != kCR && u != kLF) break;
    --start;
  }
  if (start == end) return QelLineDelimiter::not_known;
  const uint32_t first = unit_at(data + start * layout.width, layout);
  if (first == kLF) return QelLineDelimiter::unix_lf;
  if (start + 1 < end && unit_at(data + (start + 1) * layout.width, layout) == kLF) return QelLineDelimiter::dos;
  return QelLineDelimiter::macos;
}

// --- the reader ----------------------------------------------------------------------

QelTextStreamReader::QelTextStreamReader() = default;

QelTextStreamReader::QelTextStreamReader(const QelByteStreamIter& position, uint32_t encoding, bool detect)
    : m_detect(detect), m_encoding(encoding), m_descriptor(QelMbcsTable::get(encoding)), m_position(position) {}

QelTextStreamReader::QelTextStreamReader(const QelTextStreamReader& other)
    : m_status(other.m_status),
      m_detect(other.m_detect),
      m_mark_found(other.m_mark_found),
      m_settled(other.m_settled),
      m_detection_done(other.m_detection_done),
      m_encoding(other.m_encoding),
      m_descriptor(other.m_descriptor),
      m_assembler(other.m_assembler, m_descriptor),
      m_position(other.m_position) {}

QelTextStreamReader& QelTextStreamReader::operator=(const QelTextStreamReader& other) {
  if (this == &other) return *this;
  m_status = other.m_status;
  m_detect = other.m_detect;
  m_mark_found = other.m_mark_found;
  m_settled = other.m_settled;
  m_detection_done = other.m_detection_done;
  m_encoding = other.m_encoding;
  m_descriptor = other.m_descriptor;
  m_assembler = other.m_assembler;  // keeps referring to this reader's field
  m_position = other.m_position;
  return *this;
}

void QelTextStreamReader::set_encoding(uint32_t encoding) {
  m_encoding = encoding;
  m_descriptor = QelMbcsTable::get(encoding);
}

QelError QelTextStreamReader::get_status() const {
  if (!m_status) return QelError(QEL_OK);
  return QelError(*m_status);
}

bool QelTextStreamReader::is_ok() const {
  return status_code() < QEL_ERR_FIRST && (!m_position.stream() || m_position.stream()->is_ok());
}

void QelTextStreamReader::record_status(const QelError& error) {
  if (status_code() >= QEL_ERR_FIRST) return;
  if (m_position.stream() && !m_position.stream()->is_ok()) return;
  m_status.emplace(error);
}

void QelTextStreamReader::detect_byte_order_mark(uint32_t default_encoding) {
  QelByteStream* s = m_position.stream();
  if (!s || !s->is_seekable()) QelError::raise(QEL_ERR_NOT_SUPPORTED);
  const uint64_t start = m_position.position();
  uint8_t b[5] = {};
  const uint64_t got = read_fully(m_position, b, sizeof b);
  if (got >= 2) {
    for (const ByteOrderMark& mark : kMarks) {
      if (got < mark.length || std::memcmp(b, mark.bytes, mark.length) != 0) continue;
      m_mark_found = true;
      m_settled = true;
      set_encoding(mark.encoding);
      m_position.set_position(start + mark.length);
      return;
    }
  }
  m_settled = false;
  set_encoding(resolve_default(default_encoding));
  m_position.set_position(start);
}

void QelTextStreamReader::prepare() {
  if (m_detect && !m_detection_done) {
    detect_byte_order_mark(m_encoding);
    m_detection_done = true;
  }
  if (!m_descriptor || m_descriptor->encoding != m_encoding) m_descriptor = QelMbcsTable::get(m_encoding);
}

bool QelTextStreamReader::read_chunk(QelDescStr& out, uint64_t count) {
  out.release();
  out.set_encoding(m_encoding);
  if (count == 0) return true;
  const uint64_t capacity = (count + 4 + 7) & ~uint64_t(7);
  uint8_t* bytes = capacity <= QelDescStr::kMaxBytes ? new (std::nothrow) uint8_t[capacity] : nullptr;
  if (!bytes) {
    record_status(QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in QelByteStream")));
    return false;
  }
  // A whole file read at once: huge pages spare a fault per 4 KiB.
  platform::advise_large_block(bytes, capacity);
  const uint64_t got = read_fully(m_position, bytes, count);
  const uint32_t unit = std::max<uint32_t>(1, QelMbcsTool::get_unit_size(m_encoding));
  const uint64_t whole = got - got % unit;
  if (whole == 0 || !out.adopt_bytes(bytes, static_cast<uint32_t>(whole), static_cast<uint32_t>(capacity))) {
    delete[] bytes;
    out.set_encoding(m_encoding);
  } else {
    out.set_encoding(m_encoding);
  }
  return got == count;
}

void QelTextStreamReader::guess_from_content(QelDescStr& out) {
  if (!m_detect || m_settled || out.is_empty()) return;
  const uint32_t guess = QelMbcsTool::detect_utf(out.get_data(), out.byte_length(), m_encoding);
  if (guess == QelEncoding::unspecified) return;
  set_encoding(guess);
  m_settled = true;
  out.set_encoding(guess);
}

bool QelTextStreamReader::read(QelDescStr& out, uint64_t count) {
  out.release();
  prepare();
  out.set_encoding(m_encoding);
  if (!m_position.stream()) return false;
  uint64_t rest = 0;
  if (m_position.remaining(&rest)) {
    read_chunk(out, std::min(count, rest));
  } else if (count == kEverything) {
    // Pieces of 1024 bytes until one comes back short: the end.
    constexpr uint64_t kChunk = 1024;
    std::vector<QelDescStr> chunks;
    uint64_t total = 0;
    for (;;) {
      QelDescStr chunk;
      const bool full = read_chunk(chunk, kChunk);
      total += chunk.byte_length();
      chunks.push_back(chunk);
      if (!full || !is_ok()) break;
    }
    if (total > QelDescStr::kMaxBytes) {
      record_status(QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in QelByteStream")));
    } else if (chunks.size() == 1) {
      out = chunks.front();
    } else {
      uint8_t* joined = nullptr;
      if (total && out.get_write_buffer(0, total, &joined)) {
        for (const QelDescStr& c : chunks) {
          if (c.byte_length()) std::memcpy(joined, c.get_data(), c.byte_length());
          joined += c.byte_length();
        }
      } else if (total) {
        record_status(QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in QelByteStream")));
      }
    }
    out.set_encoding(m_encoding);
  } else {
    read_chunk(out, count);
  }
  guess_from_content(out);
  return is_ok();
}

bool QelTextStreamReader::read_units(void* buffer, uint64_t byte_count, uint64_t* got) {
  *got = 0;
  prepare();
  if (!m_position.stream()) return false;
  const uint32_t unit = std::max<uint32_t>(1, QelMbcsTool::get_unit_size(m_encoding));
  byte_count -= byte_count % unit;
  if (!m_position.stream()->read_at(m_position.position(), buffer, byte_count, got)) return false;
  m_position.set_position(m_position.position() + *got);
  return true;
}

bool QelTextStreamReader::read_code_point(uint32_t* code_point) {
  prepare();
  QelByteStream* s = m_position.stream();
  if (!s) return false;
  if (QelMbcsTool::get_encoding_kind(m_encoding) == QelEncodingKind::single_byte) {
    uint8_t b;
    if (!m_position.read_byte(&b)) {
      record_status(bare(1));
      return false;
    }
    *code_point = b;
    return true;
  }
  // The bytes are looked at through the stream's runs, never further than
  // the code point reaches, so that a stream that cannot go back (a pipe)
  // is not read ahead of the position.
  uint8_t b[8] = {};
  uint64_t have = 0;
  QelByteStreamIter at = m_position;
  auto look = [&](uint64_t want) {
    while (have < want) {
      uint64_t run = 0;
      const uint8_t* p = at.get_run(&run, want - have, true);
      if (!p) break;
      std::memcpy(b + have, p, run);
      have += run;
    }
  };
  const IQelCPIteratorBase* it = m_descriptor->iterator;
  const uint32_t unit = std::max<uint32_t>(1, QelMbcsTool::get_unit_size(m_encoding));
  look(unit);
  // The units the first one announces are looked at before the length is
  // judged: a UTF-16 high surrogate is a pair only with a low one after it.
  const uint32_t announced = have ? std::max(m_descriptor->lead_class_at(b) + 1, unit) : 0;
  if (announced) look(announced);
  if (have == 0 || announced == 0 || announced > have) {
    record_status(bare(1));
    return false;
  }
  const uint32_t length = std::max<uint32_t>(it->inc(b), 1);
  *code_point = it->at(b);
  m_position.set_position(m_position.position() + length);
  return true;
}

bool QelTextStreamReader::read_line(QelDescStr& out, bool keep_delimiter, int* delimiter_status) {
  prepare();
  out.release();
  out.set_encoding(m_encoding);
  if (delimiter_status) *delimiter_status = 0;
  if (!m_position.stream()) return false;
  const UnitLayout layout = unit_layout(m_encoding);
  const uint32_t w = layout.width;
  uint8_t lf_unit[4] = {};
  lf_unit[layout.swapped ? w - 1 : 0] = static_cast<uint8_t>(kLF);
  // A line that cannot be held is not answered in part: the reader fails.
  auto line_lost = [&]() {
    out.release();
    out.set_encoding(m_encoding);
    record_status(QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in QelByteStream")));
    return false;
  };
  auto append = [&](const uint8_t* bytes, uint64_t count) {
    if (count == 0) return true;
    if (count > QelDescStr::kMaxBytes || !out.append_raw(bytes, static_cast<int64_t>(count), m_encoding)) return false;
    out.set_encoding(m_encoding);
    return true;
  };
  // Whether the unit at the stream position is a LF, reading no further than
  // it takes to tell (bytes that cannot begin a LF settle it).
  auto lf_at = [&](uint64_t position) {
    QelByteStreamIter peek = m_position;
    peek.set_position(position);
    uint32_t have = 0;
    while (have < w) {
      uint64_t more = 0;
      const uint8_t* q = peek.get_run(&more, w - have, true);
      if (!q || std::memcmp(q, lf_unit + have, more) != 0) return false;
      have += static_cast<uint32_t>(more);
    }
    return true;
  };
  // The first CR or LF among n whole units, or n.
  auto line_end_among = [&](const uint8_t* units, uint64_t n) {
    if (w == 1) {
      const void* lf = std::memchr(units, static_cast<int>(kLF), n);
      const uint64_t before = lf ? static_cast<uint64_t>(static_cast<const uint8_t*>(lf) - units) : n;
      const void* cr = std::memchr(units, static_cast<int>(kCR), before);
      return cr ? static_cast<uint64_t>(static_cast<const uint8_t*>(cr) - units) : before;
    }
    for (uint64_t k = 0; k < n; ++k) {
      const uint32_t u = unit_at(units + k * w, layout);
      if (u == kCR || u == kLF) return k;
    }
    return n;
  };
  // Takes n whole units that stand at the reader's position into the line:
  // 0 when no line end is among them (all taken), 1 when the line ended
  // (the position is after its end), -1 when the line could not grow.
  auto take = [&](const uint8_t* units, uint64_t n) -> int {
    const uint64_t i = line_end_among(units, n);
    if (i == n) {
      if (!append(units, n * w)) return -1;
      m_position.set_position(m_position.position() + n * w);
      return 0;
    }
    const bool cr = unit_at(units + i * w, layout) == kCR;
    const bool cr_last = cr && i + 1 == n;
    bool lf = cr && !cr_last && unit_at(units + (i + 1) * w, layout) == kLF;
    // The units are taken before looking past them: the look may refill
    // the stream's window under them.
    if (!append(units, (keep_delimiter ? i + 1 + (lf ? 1 : 0) : i) * w)) return -1;
    if (cr_last) {
      lf = lf_at(m_position.position() + n * w);
      if (lf && keep_delimiter && !append(lf_unit, w)) return -1;
    }
    m_position.set_position(m_position.position() + (i + 1 + (lf ? 1 : 0)) * w);
    if (delimiter_status) *delimiter_status = lf ? 2 : 1;
    return 1;
  };
  // A line that has grown long without its end, on a stream that can be
  // read again, is measured once by reading ahead in large blocks; its room
  // is made at once and the units before its end are taken in large blocks
  // too. It is then copied once instead of once per growth and takes no
  // more fresh memory than it holds; the line end itself is taken by the
  // run-wise reading below, as for any line. True unless the line could
  // not grow.
  constexpr uint64_t kLongLine = uint64_t{1} << 20;
  constexpr uint64_t kBlock = uint64_t{1} << 20;  // a whole number of units of any width
  bool measured = false;
  auto take_long_line = [&]() {
    measured = true;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlock]);
    if (!block) return true;
    QelByteStream* stream = m_position.stream();
    const uint64_t start = m_position.position();
    uint64_t units = 0;
    for (uint64_t position = start;;) {
      uint64_t got = 0;
      if (!stream->read_at(position, block.get(), kBlock, &got)) return true;
      const uint64_t n = got / w;
      const uint64_t k = line_end_among(block.get(), n);
      units += k;
      if (k < n || got < kBlock) break;
      position += got;
    }
    if (units > QelDescStr::kMaxBytes / w) return true;
    // The units, a CR LF, the terminator's unit and a spare one.
    if (!out.reserve_more(static_cast<int64_t>(units + 4), m_encoding)) return true;
    for (uint64_t left = units * w; left;) {
      uint64_t got = 0;
      if (!stream->read_at(m_position.position(), block.get(), std::min(kBlock, left), &got)) break;
      const uint64_t whole = std::min(left, got - got % w);
      if (whole == 0) break;
      if (!append(block.get(), whole)) return false;
      m_position.set_position(m_position.position() + whole);
      left -= whole;
    }
    return true;
  };
  // The runs of the stream are read in place; the bytes of a unit that a
  // run cut off wait in `unit` for the rest of it.
  uint8_t unit[4];
  uint64_t carried = 0;
  QelByteStreamIter at = m_position;  // where the next run starts: the position + carried
  for (;;) {
    // Between runs, with no unit cut off: the blocks move the stream's window.
    if (!measured && carried == 0 && out.byte_length() >= kLongLine && m_position.stream()->is_seekable()) {
      if (!take_long_line()) return line_lost();
      at = m_position;
    }
    uint64_t run = 0;
    const uint8_t* p = at.get_run(&run, kEverything, true);
    if (!p) return false;
    if (carried) {
      const uint64_t more = std::min<uint64_t>(w - carried, run);
      std::memcpy(unit + carried, p, more);
      carried += more;
      p += more;
      run -= more;
      if (carried < w) continue;
      carried = 0;
      const int r = take(unit, 1);
      if (r) return r > 0 || line_lost();
    }
    const uint64_t n = run / w;
    if (n) {
      const int r = take(p, n);
      if (r) return r > 0 || line_lost();
    }
    carried = run - n * w;
    std::memcpy(unit, p + n * w, carried);
  }
}

bool QelTextStreamReader::seek_to(uint64_t position) { return m_position.seek_to(position); }

bool QelTextStreamReader::length_in_units(uint64_t* count) {
  if (!m_position.stream() || m_encoding == QelEncoding::unspecified) return false;
  uint64_t length = 0;
  if (!m_position.stream()->get_length(&length)) return false;
  *count = length / std::max<uint32_t>(1, QelMbcsTool::get_unit_size(m_encoding));
  return true;
}

void QelTextStreamReader::probe_encoding(uint64_t count, QelDescStr* out, bool rewind) {
  if (m_settled && m_detection_done) return;
  // A byte-order mark is no text: going back stops after it.
  prepare();
  const uint64_t start = m_position.position();
  uint64_t rest = 0;
  if (!out && m_position.stream() && m_position.remaining(&rest)) {
    // Nobody wants the text: the content guess walks it in pieces, and a
    // text of any size costs one piece of memory.
    const uint64_t length = std::min(count, rest);
    uint64_t end = start + length;
    if (m_detect && !m_settled && length) {
      // What a whole read would keep: the whole units.
      const uint32_t unit = std::max<uint32_t>(1, QelMbcsTool::get_unit_size(m_encoding));
      QelByteStream* stream = m_position.stream();
      uint64_t read_to = start;
      const uint32_t guess = qel_detect_utf_in_pieces(
          length - length % unit, m_encoding,
          [&](uint64_t offset, uint8_t* buffer, uint64_t want) {
            QelByteStreamIter at(stream, start + offset);
            const uint64_t got = read_fully(at, buffer, want);
            read_to = std::max(read_to, at.position());
            return got;
          },
          text_piece_size());
      if (read_to < end && !stream->is_ok()) end = read_to;
      if (guess != QelEncoding::unspecified) {
        set_encoding(guess);
        m_settled = true;
      }
    }
    m_position.set_position(rewind ? start : end);
    return;
  }
  QelDescStr text;
  // A failed read stays in the reader's status for the next one to see.
  static_cast<void>(read(text, count));
  if (out) *out = text;
  if (rewind) m_position.set_position(start);
}

// --- the writer ------------------------------------------------------------------------

namespace {

// Whether a text in source can be converted to target piece by piece with
// the result of the whole: encodings without shift state on both sides.
bool converts_in_pieces(uint32_t source, uint32_t target) {
  auto stateless = [](uint32_t e) {
    const uint32_t kind = QelMbcsTool::get_encoding_kind(e);
    return kind == QelEncodingKind::single_byte || kind == QelEncodingKind::unicode;
  };
  return stateless(source) && stateless(target);
}

// Where a piece of [p, p + n) may end so that converting it alone gives
// what the whole text gives there: never after a unit cut in two, nor after
// a sequence that is well-formed so far but unfinished (a lead byte short
// of its continuation bytes, a high surrogate), since alone it would end
// the text inside a character while the bytes that follow decide it. Such
// sequences in a row (each made invalid only by the next) all wait; valid
// text keeps at most one character back.
uint64_t whole_code_points(uint32_t encoding, const uint8_t* p, uint64_t n) {
  const UnitLayout layout = unit_layout(encoding);
  uint64_t cut = n - n % layout.width;
  if (encoding == QelEncoding::utf8) {
    const IQelCPIteratorBase* iterator = QelMbcsTable::get(encoding)->iterator;
    while (cut > 0) {
      // The last character's first byte: a bad byte never takes the bytes
      // after it, so no character crosses a byte that is not a continuation.
      uint64_t start = cut;
      uint32_t continuations = 0;
      while (start > 0 && continuations < 3 && (p[start - 1] & 0xC0) == 0x80) {
        --start;
        ++continuations;
      }
      if (start == 0 || (p[start - 1] & 0xC0) == 0x80) return cut;  // stray continuation bytes
      --start;
      uint32_t length = 0;
      if (iterator->read_checked(p + start, cut - start, length) != QEL_CP_TRUNCATED) return cut;
      cut = start;
    }
    return cut;
  }
  if (layout.width == 2) {
    while (cut >= 2) {
      const uint32_t last = unit_at(p + cut - 2, layout);
      if (last < 0xD800 || last > 0xDBFF) break;
      cut -= 2;
    }
  }
  return cut;
}

}  // namespace

QelTextStreamWriter::QelTextStreamWriter(QelByteStreamIter* destination, uint32_t encoding, bool signature,
                                         uint32_t conversion_flags, bool convert_line_ends, uint32_t kind)
    : m_signature_pending(signature),
      m_conversion_flags(conversion_flags),
      m_convert_line_ends(convert_line_ends),
      m_encoding(encoding),
      m_destination(destination),
      m_encoder(QelMbcsTable::get(encoding == QelEncoding::unspecified ? QelEncoding::us_ascii : encoding)),
      m_kind(kind) {}

void QelTextStreamWriter::set_encoding(uint32_t encoding) {
  m_encoding = encoding;
  m_encoder = QelMbcsTable::get(encoding == QelEncoding::unspecified ? QelEncoding::us_ascii : encoding);
  m_delimiter.release();
}

void QelTextStreamWriter::write_raw(const void* bytes, uint64_t length) {
  if (length && m_destination) m_destination->write(bytes, length);
}

void QelTextStreamWriter::update_line_delimiter() {
  if (m_kind == QelLineDelimiter::encoding_default) m_kind = QelMbcsTool::get_default_line_delimiter(m_encoding, false);
  m_delimiter = QelTextStreamIter::get_line_delimiter_text(m_encoding, m_kind);
}

void QelTextStreamWriter::learn_kind(uint32_t kind) {
  if (m_kind != QelLineDelimiter::not_known) return;
  m_kind = kind;
  m_delimiter.release();
}

void QelTextStreamWriter::emit_delimiter() {
  if (m_kind == QelLineDelimiter::not_known) {
    // Nothing has taught the writer its line end yet: the encoding's default,
    // without settling the kind.
    const QelDescStr d = QelTextStreamIter::get_line_delimiter_text(m_encoding, QelLineDelimiter::encoding_default);
    write_raw(d.get_data(), d.byte_length());
    return;
  }
  if (m_delimiter.is_empty()) update_line_delimiter();
  write_raw(m_delimiter.get_data(), m_delimiter.byte_length());
}

void QelTextStreamWriter::finish() {
  if (!m_pending_cr) return;
  m_pending_cr = false;
  learn_kind(QelLineDelimiter::macos);
  emit_delimiter();
}

void QelTextStreamWriter::write_line_end() {
  finish();
  emit_delimiter();
}

void QelTextStreamWriter::write_signature() {
  m_signature_pending = false;
  if (m_encoding == QelEncoding::utf7) {
    write_raw("+/v8-", 5);
    return;
  }
  if (m_encoding == QelEncoding::utf8 || (m_encoding >= QelEncoding::utf16 && m_encoding <= QelEncoding::utf32_swapped)) {
    uint8_t b[8];
    const uint64_t n = m_encoder->iterator->write_at(b, 0, 0xFEFF);
    write_raw(b, n);
  }
}

void QelTextStreamWriter::convert_line_ends(const uint8_t* bytes, uint64_t length) {
  const UnitLayout layout = unit_layout(m_encoding);
  const uint32_t w = layout.width;
  const uint64_t units = length / w;
  uint64_t i = 0;
  while (i < units) {
    if (m_pending_cr) {
      m_pending_cr = false;
      if (unit_at(bytes + i * w, layout) == kLF) {
        ++i;
        learn_kind(QelLineDelimiter::dos);
      } else {
        learn_kind(QelLineDelimiter::macos);
      }
      emit_delimiter();
      continue;
    }
    uint64_t j = i;
    uint32_t u = 0;
    while (j < units && (u = unit_at(bytes + j * w, layout)) != kCR && u != kLF) ++j;
    write_raw(bytes + i * w, (j - i) * w);
    if (j == units) break;
    if (u == kLF) {
      learn_kind(QelLineDelimiter::unix_lf);
      emit_delimiter();
    } else {
      m_pending_cr = true;
    }
    i = j + 1;
  }
  write_raw(bytes + units * w, length - units * w);
}

void QelTextStreamWriter::write_bytes(const void* bytes, uint64_t length) {
  if (m_convert_line_ends)
    convert_line_ends(static_cast<const uint8_t*>(bytes), length);
  else
    write_raw(bytes, length);
}

void QelTextStreamWriter::write_code_point(uint32_t code_point) {
  uint8_t b[16];
  const uint64_t n = m_encoder->iterator->write_at(b, 0, code_point);
  write_bytes(b, n);
}

void QelTextStreamWriter::write(const QelDescStr& text, bool line_end) {
  QelDescStr copy(text);
  if (m_encoding == QelEncoding::unspecified) {
    m_encoding = text.get_encoding();
    m_encoder = QelMbcsTable::get(m_encoding);
    m_conversion_flags = 1;
    m_delimiter.release();
  }
  if (m_signature_pending) write_signature();
  const int32_t code = copy.convert(m_encoding, m_conversion_flags);
  if (qel_is_error(code)) QelError::raise(code);
  if (code != QEL_OK) QelError::clear_thread_description();
  write_bytes(copy.get_data(), copy.byte_length());
  if (line_end) write_line_end();
}

QelError QelTextStreamWriter::copy_from(QelTextStreamReader& reader) {
  if (reader.detects() && !reader.detection_done()) reader.probe_encoding(QelTextStreamReader::kEverything, nullptr, true);
  reader.prepare();
  if (m_encoding == QelEncoding::unspecified) {
    m_encoding = reader.get_encoding();
    m_encoder = QelMbcsTable::get(m_encoding);
    m_delimiter.release();
  }
  QelMbcsConversionHolder context;
  if (reader.get_encoding() != m_encoding) {
    QelMbcsTool::get_conversion(context, reader.get_encoding(), m_encoding, (m_conversion_flags & 1) != 0, 3);
    if (!context) return bare(QEL_ERR_NO_MAPPING);
  }
  if (m_signature_pending) write_signature();
  QelByteStream* destination = m_destination ? m_destination->stream() : nullptr;
  auto destination_status = [&] { return destination ? destination->get_status() : QelError(QEL_OK); };

  auto read_status = [&] {
    return reader.status_code() >= QEL_ERR_FIRST ? reader.get_status() : reader.position().stream()->get_status();
  };

  if (context && (!(context->get_capabilities() & 1) || g_whole_texts_only.load(std::memory_order_relaxed))) {
    if (!converts_in_pieces(reader.get_encoding(), m_encoding)) {
      // A shift state would not survive the cut between two pieces.
      QelDescStr text;
      if (!reader.read(text)) return read_status();
      write(text);
      finish();
      return destination_status();
    }
    // A context for whole texts only: the text goes in pieces that end
    // where a code point ends, each converted by write (the writer's
    // strictness and line ends) and written at once; the start of a code
    // point that a piece's end cuts waits for the next piece, and the last
    // piece takes whatever is left, as the whole text would.
    const uint64_t piece = std::max<uint64_t>(text_piece_size(), 4);
    std::vector<uint8_t> buffer;
    const uint32_t source_encoding = reader.get_encoding();
    uint64_t carried = 0;
    for (;;) {
      try {
        // Only an unbroken run of unfinished sequences (invalid text) makes
        // the carried bytes grow beyond a character.
        if (buffer.size() < carried + piece) buffer.resize(carried + piece);
      } catch (const std::bad_alloc&) {
        throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorageS");
      }
      uint64_t got = 0;
      if (!reader.read_units(buffer.data() + carried, piece, &got)) {
        if (!reader.is_ok()) return read_status();
        got = 0;
      }
      const uint64_t available = carried + got;
      if (available == 0) break;
      // At the end, what is left goes as the end of the whole text would.
      const uint64_t whole = got == 0 ? available : whole_code_points(source_encoding, buffer.data(), available);
      if (whole) {
        QelDescStr text;
        if (!text.assign_bytes(buffer.data(), whole)) throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorageS");
        text.set_encoding(source_encoding);
        write(text);
        if (destination && !destination->is_ok()) return destination->get_status();
      }
      carried = available - whole;
      std::memmove(buffer.data(), buffer.data() + whole, carried);
      if (got == 0) break;
    }
    finish();
    return destination_status();
  }

  constexpr size_t kRead = 10240, kInput = 11264, kOutput = 10240;
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kInput]);
  std::unique_ptr<uint8_t[]> output(context ? new (std::nothrow) uint8_t[kOutput] : nullptr);
  if (!input || (context && !output)) throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorageS");
  const uint32_t unit = std::max<uint32_t>(1, QelMbcsTool::get_unit_size(reader.get_encoding()));
  if (context) context->reset();
  size_t left = 0;
  size_t lost = 0;
  for (;;) {
    uint64_t got = 0;
    if (!reader.read_units(input.get() + left, kRead, &got)) {
      if (!reader.is_ok()) return read_status();
      got = 0;
    }
    if (got == 0) break;
    const size_t available = left + static_cast<size_t>(got);
    const uint8_t* source = input.get();
    size_t source_left = available;
    if (!context) {
      const size_t whole = available - available % unit;
      write_bytes(source, whole);
      source += whole;
      source_left -= whole;
    } else {
      for (;;) {
        uint8_t* out = output.get();
        size_t room = kOutput;
        const uint32_t status = context->convert_step(source, source_left, out, room, lost);
        const size_t produced = kOutput - room;
        write_bytes(output.get(), produced);
        if (status == QelConversionStatus::output_full) continue;
        if (status == QelConversionStatus::truncated) break;
        if (status != QelConversionStatus::done) return bare(qel_conversion_status_to_error(status));
        if (source_left == 0 || produced == 0) break;
      }
    }
    left = source_left;
    std::memmove(input.get(), source, left);
    if (destination && !destination->is_ok()) return destination->get_status();
  }
  if (context) {
    // Lets a converter with shift state close it.
    const uint8_t* none = input.get();
    size_t zero = 0;
    uint8_t* out = output.get();
    size_t room = kOutput;
    if (context->convert_step(none, zero, out, room, lost) == QelConversionStatus::done)
      write_bytes(output.get(), kOutput - room);
  }
  finish();
  if (left) {
    reader.position().set_position(reader.position().position() - left);
    return bare(QEL_ERR_TRUNCATED_CHAR);
  }
  return destination_status().code() >= QEL_ERR_FIRST ? destination_status() : QelError(QEL_OK);
}

void qel_set_text_piece_size(uint64_t bytes, bool whole_texts) {
  g_text_piece_size.store(bytes, std::memory_order_relaxed);
  g_whole_texts_only.store(whole_texts, std::memory_order_relaxed);
}

// --- whole files ---------------------------------------------------------------------------

QelError qel_read_text_stream(QelByteStream& stream, QelDescStr& out, uint32_t default_encoding, bool detect,
                              bool* mark_found, uint64_t count) {
  QelTextStreamReader reader(QelByteStreamIter(&stream, 0), default_encoding, detect);
  const bool good = reader.read(out, count);
  if (mark_found) *mark_found = reader.mark_found();
  if (!good || reader.status_code() >= QEL_ERR_FIRST) return reader.get_status();
  return stream.get_status();
}

QelError qel_read_text_file(const QelDescStr& path, QelDescStr& out, uint32_t default_encoding, bool detect,
                            bool* mark_found, uint64_t count) {
  QelByteStream stream;
  const QelError e = stream.open_file(path, 545);
  if (qel_is_error(e.code())) return e;
  return qel_read_text_stream(stream, out, default_encoding, detect, mark_found, count);
}

QelError qel_write_text_file(const QelDescStr& path, const QelDescStr& text, uint32_t encoding, bool signature,
                             uint32_t open_mode) {
  // Convert first: a text that cannot be written must not cost the file
  // its old content.
  const uint32_t target = encoding == QelEncoding::unspecified ? text.get_encoding() : encoding;
  QelDescStr converted(text);
  const int32_t code = converted.convert(target, 1);
  if (qel_is_error(code)) QelError::raise(code);

  CQELFile file(path);
  const QelError opened = file.open(open_mode);
  if (qel_is_error(opened.code())) return opened;
  QelByteStream stream(&file, false);
  QelByteStreamIter at(&stream, stream.window_start());
  QelTextStreamWriter writer(&at, target, signature, 1, false, 0);
  writer.write(converted);
  stream.flush_buffer(false);
  if (!stream.is_ok()) return stream.get_status();
  const QelError closed = file.Close();
  if (qel_is_error(closed.code())) return closed;
  return QelError(QEL_OK);
}

// --- translation ---------------------------------------------------------------------------

namespace {

// The translation, or the part of the source from where the translation
// starts when it lies inside it (as the text without its context prefix
// does).
QelDescStr inside_or_attached(const QelDescStr& translated, const QelDescStr& source) {
  int64_t offset = 0;
  if (!translated.is_empty() && translated.is_inside(source, &offset)) {
    QelDescStr r;
    r.assign_right(source, offset / 2);
    return r;
  }
  return translated;
}

}  // namespace

QelDescStr qel_translate_desc(const QelDescStr& text, const char16_t* domain) {
  QelDescStr wide = text.get_converted(QelEncoding::utf16, 0);
  const char16_t* z = wide.wc_str();
  if (!z) return wide;
  const QelDescStr translated = qel_translate(z, domain);
  return inside_or_attached(translated, wide);
}

QelDescStr qel_translate_plural_desc(const QelDescStr& singular, const QelDescStr& plural, uint32_t count,
                                     const char16_t* domain) {
  QelDescStr one = singular.get_converted(QelEncoding::utf16, 0);
  QelDescStr many = plural.get_converted(QelEncoding::utf16, 0);
  const char16_t* z1 = one.wc_str();
  const char16_t* z2 = many.wc_str();
  if (!z1 || !z2) return count == 1 ? one : many;
  const QelDescStr translated = qel_translate_plural(z1, z2, count, domain);
  int64_t offset = 0;
  if (!translated.is_empty() && translated.is_inside(one, &offset)) return inside_or_attached(translated, one);
  return inside_or_attached(translated, many);
}
