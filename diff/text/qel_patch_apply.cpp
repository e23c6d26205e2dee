// Patch application: each item is located by its context and changed lines
// near its expected place, with fewer context lines when that fails, and the
// patched text is described as pieces of the text and of the added lines.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "diff/text/qel_patch.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_text_stream.h"
#include "platform/memory.h"

namespace QelUnixDiff {

namespace {

struct TextLines {
  const QelTextArray& array;
  mutable QelTextArray::UsageCtxt context;
  int64_t count;
  explicit TextLines(const QelTextArray& text) : array(text), count(text.get_token_count()) {}
  QelDescStr line(int64_t index) const {
    uint32_t start = 0, end = 0;
    array.get_token(context, uint32_t(index), &start, &end);
    return array.get_text(start, end);
  }
};

struct Matcher {
  const TextLines& text;
  const SQelTextOptions& options;
  const QelLineFilterSettings& text_filter;
  const QelLineFilterSettings& patch_filter;
  bool equal(int64_t index, const QelDescStr& patch_line) const {
    return QelLineRules::equal(text.line(index), text_filter, patch_line, patch_filter, options);
  }
};

std::vector<const QelDescStr*> as_vector(const LineList& list) {
  std::vector<const QelDescStr*> out;
  out.reserve(list.count());
  for (const QelDescStr& line : list) out.push_back(&line);
  return out;
}

// Where one side applies: the new offset, or false.
bool locate_item(const Matcher& m, const SPatchSide& side, int32_t max_moves, int32_t reduction, int64_t offset,
                 int64_t first_free, int64_t& found) {
  if (reduction < 0) return false;
  const std::vector<const QelDescStr*> before = as_vector(side.before);
  const std::vector<const QelDescStr*> lines = as_vector(side.lines);
  const std::vector<const QelDescStr*> after = as_vector(side.after);
  const int64_t B = int64_t(before.size()), A = int64_t(after.size()), k = int64_t(lines.size());
  const int64_t n = m.text.count;
  const int64_t keep = k == 0 ? 1 : 0;
  int64_t last_b = -1, last_e = -1;
  for (int64_t d = 0; d <= reduction; ++d) {
    const int64_t b = std::min(B, std::max(B - d, keep));
    const int64_t e = std::min(A, std::max(A - d, keep));
    // Once the context cannot shrink further, the next levels try the same lines again.
    if (b == last_b && e == last_e) break;
    last_b = b;
    last_e = e;
    const int64_t length = b + k + e;
    auto matches = [&](int64_t s) {
      for (int64_t i = 0; i < b; ++i)
        if (!m.equal(s + b - 1 - i, *before[size_t(B - 1 - i)])) return false;
      for (int64_t i = 0; i < k; ++i)
        if (!m.equal(s + b + i, *lines[size_t(i)])) return false;
      for (int64_t i = 0; i < e; ++i)
        if (!m.equal(s + b + k + i, *after[size_t(i)])) return false;
      return true;
    };
    const int64_t base = int64_t(side.start) + offset - b;
    // Displacement 0 first; then -1, +1, -2, +2, ...; a direction that runs
    // out of range is given up, and with both the level ends.
    bool open[2] = {true, true};  // 0 negative, 1 positive
    if (base < first_free) continue;
    if (base + length > n)
      open[1] = false;
    else if (matches(base)) {
      found = offset;
      return true;
    }
    for (int64_t step = 1; step <= max_moves && (open[0] || open[1]); ++step) {
      for (int dir = 0; dir < 2; ++dir) {
        if (!open[dir]) continue;
        const int64_t delta = dir == 0 ? -step : step;
        const int64_t s = base + delta;
        // Upwards a place still past the end is passed over (displacement 0
        // ran past the end of a text shortened before this item).
        if (s < first_free || (dir == 1 && s + length > n)) {
          open[dir] = false;
          continue;
        }
        if (s + length > n) continue;
        if (matches(s)) {
          found = offset + delta;
          return true;
        }
      }
    }
  }
  return false;
}

bool has_line_end(const QelDescStr& line) {
  QelDescStr stripped = line;
  return stripped.trim_eol();
}

void append_piece(QelLCSDiff::OutputList& pieces, uint32_t kind, int64_t start, int64_t count) {
  QelLCSDiff::SOutput piece;
  piece.kind = kind;
  piece.start = uint32_t(start);
  piece.count = uint32_t(count);
  if (pieces.push_back(piece) == QelLCSDiff::OutputList::npos) throw std::bad_alloc();
}

// A line without a line end belongs at the end of a text. An added one that
// more of the result follows gets a line end, as GNU patch gives it, never
// glued to the line after it: the kind of that next line's end, else the
// default of the line's encoding.
void end_inner_unterminated_lines(const TextLines& lines, const QelLCSDiff::OutputList& pieces, StringList& added) {
  bool any = false;
  for (uint32_t i = 0; i < added.count() && !any; ++i)
    any = !added.get(i)->is_empty() && !has_line_end(*added.get(i));
  if (!any) return;
  // The first non-empty line of the result after piece k, line i.
  auto next_line = [&](uint32_t k, uint32_t i, QelDescStr& out) {
    for (; k < pieces.count(); ++k, i = 0) {
      const QelLCSDiff::SOutput& piece = *pieces.get(k);
      for (; i < piece.count; ++i) {
        out = piece.kind == 0 ? lines.line(int64_t(piece.start) + i) : *added.get(piece.start + i);
        if (!out.is_empty()) return true;
      }
    }
    return false;
  };
  for (uint32_t k = 0; k < pieces.count(); ++k) {
    const QelLCSDiff::SOutput& piece = *pieces.get(k);
    if (piece.kind == 0) continue;
    for (uint32_t i = 0; i < piece.count; ++i) {
      QelDescStr& line = *added.at(piece.start + i);
      QelDescStr next;
      if (line.is_empty() || has_line_end(line) || !next_line(k, i + 1, next)) continue;
      const uint32_t kind = has_line_end(next) ? qel_trailing_line_delimiter_kind(next) : 0;
      const bool plain = kind >= QelLineDelimiter::dos && kind <= QelLineDelimiter::unix_lf;
      line = line + QelTextStreamIter::get_line_delimiter_text(line.get_encoding(), plain ? kind : 0);
    }
  }
}

}  // namespace

void apply_patch(QelSavedError& result, const QelTextArray& text, const ItemList& items,
                 QelLCSDiff::OutputList& pieces, StringList& added, uint32_t line_end_kind, bool reversed,
                 bool detect_reversed, int32_t max_line_moves, int32_t context_reduction, IndexList* rejected,
                 const SQelTextOptions* comparison, const QelLineFilterSettings* filter1,
                 const QelLineFilterSettings* filter2, IndexList* offsets) {
  result = QelSavedError();
  pieces.reset_empty(pieces.shift());
  added.reset_empty(added.shift());
  if (rejected) rejected->reset_empty(rejected->shift());
  if (offsets) offsets->reset_empty(offsets->shift());
  int from = reversed ? 1 : 0;
  const TextLines lines(text);
  static const SApplyComparison kDefault;
  static const QelLineFilterSettings kNoFilter;
  const Matcher matcher{lines, comparison ? *comparison : kDefault.options, filter1 ? *filter1 : kNoFilter,
                        filter2 ? *filter2 : kNoFilter};
  QelDescStr delimiter;
  const bool convert = line_end_kind != QelLineDelimiter::encoding_default &&
                       line_end_kind != QelLineDelimiter::not_known;
  if (convert) {
    const uint32_t encoding = text.get_piece_count() ? text.get_piece(0).get_encoding() : QelEncoding::unspecified;
    delimiter = QelTextStreamIter::get_line_delimiter_text(encoding, line_end_kind);
  }
  const uint32_t n = items.count();
  if (n == 0) {
    append_piece(pieces, 0, 0, lines.count);
    return;
  }
  int64_t offset = 0, first_free = 0;
  bool applied_any = false;
  for (uint32_t index = 0; index < n; ++index) {
    const SPatchItem& item = *items.get(index);
    int64_t found = 0;
    bool located =
        locate_item(matcher, item.sides[from], max_line_moves, context_reduction, offset, first_free, found);
    if (!located && detect_reversed && !applied_any) {
      from = 1 - from;
      offset = 0;
      located = locate_item(matcher, item.sides[from], max_line_moves, context_reduction, offset, first_free, found);
    }
    if (located) {
      const SPatchSide& source = item.sides[from];
      const SPatchSide& target = item.sides[1 - from];
      const int64_t p = int64_t(source.start) + found;
      if (p < first_free)
        throw QelError(QEL_ERR_INCONSISTENT,
                       QEL_STR(u"in QelUnixDiff::apply_patch, patch item start before already output lines"));
      if (p > first_free) append_piece(pieces, 0, first_free, p - first_free);
      if (!target.lines.is_empty()) {
        append_piece(pieces, 1, added.count(), target.lines.count());
        for (const QelDescStr& line : target.lines) {
          QelDescStr out = line;
          if (convert && has_line_end(line) && qel_trailing_line_delimiter_kind(line) != line_end_kind) {
            out.trim_eol();
            out = out + delimiter;
          }
          if (added.push_back(out) == StringList::npos) throw std::bad_alloc();
        }
      }
      first_free = p + int64_t(source.lines.count());
      offset = found;
      applied_any = true;
    } else if (rejected) {
      if (rejected->push_back(int32_t(index)) == IndexList::npos) throw std::bad_alloc();
    } else {
      if (offsets && offsets->push_back(int32_t(offset)) == IndexList::npos) throw std::bad_alloc();
      QelError::clear_thread_description();
      result = QelError(QEL_ERR_BASE_CHANGED);
      return;
    }
    if (offsets && offsets->push_back(int32_t(offset)) == IndexList::npos) throw std::bad_alloc();
  }
  if (first_free < lines.count) append_piece(pieces, 0, first_free, lines.count - first_free);
  end_inner_unterminated_lines(lines, pieces, added);
}

QelDescStr compose_applied(const QelTextArray& text, const QelLCSDiff::OutputList& pieces, const StringList& added) {
  CQELList<QelDescStr> parts;
  QelTextArray::UsageCtxt context;
  for (uint32_t k = 0; k < pieces.count(); ++k) {
    const QelLCSDiff::SOutput& piece = *pieces.get(k);
    if (piece.kind == 0) {
      if (piece.count) parts.push_back(text.get_tokens_text(context, piece.start, piece.count));
    } else {
      for (uint32_t i = 0; i < piece.count; ++i) parts.push_back(*added.get(piece.start + i));
    }
  }
  QelDescStr out;
  const uint32_t encoding = text.get_piece_count() ? text.get_piece(0).get_encoding() : QelEncoding::utf8;
  QelDescStr::join(out, parts, QelDescStr(), encoding);
  return out;
}

QelDescStr compose_applied_releasing(QelTextArray& lines, QelDescStr& text, const QelLCSDiff::OutputList& pieces,
                                     const StringList& added) {
  // Another text, or one piece that the result shares: nothing to pass
  // through.
  auto composed = [&] {
    QelDescStr out = compose_applied(lines, pieces, added);
    lines.clear();
    text.release();
    return out;
  };
  const QelDescStrBuffer* buffer = text.get_buffer();
  if (!buffer || lines.get_piece_count() != 1 || lines.get_piece(0).get_buffer() != buffer || pieces.count() < 2)
    return composed();
  const uint32_t encoding = lines.get_piece(0).get_encoding();
  const uint8_t* const base = text.get_data();
  // The result as runs: bytes of the text (line < 0) or an added line in
  // the result's encoding.
  struct Run {
    uint64_t offset;
    uint32_t bytes;
    int32_t line;
  };
  std::vector<Run> runs;
  std::vector<QelDescStr> lines_added;
  uint64_t total = 0;
  uint64_t text_end = 0;
  bool in_order = true;
  QelTextArray::UsageCtxt context;
  for (uint32_t k = 0; k < pieces.count(); ++k) {
    const QelLCSDiff::SOutput& piece = *pieces.get(k);
    if (piece.kind == 0) {
      if (!piece.count) continue;
      const QelDescStr part = lines.get_tokens_text(context, piece.start, piece.count);
      if (part.is_empty()) continue;
      if (part.get_buffer() != buffer) return composed();
      const uint64_t offset = uint64_t(part.get_data() - base);
      // Runs that go back in the text keep it whole to the end.
      if (offset < text_end) in_order = false;
      text_end = std::max(text_end, offset + part.byte_length());
      runs.push_back(Run{offset, part.byte_length(), -1});
      total += part.byte_length();
    } else {
      for (uint32_t i = 0; i < piece.count; ++i) {
        QelDescStr line = *added.get(piece.start + i);
        // As the join of compose_applied converts them.
        if (line.get_encoding() != encoding && !line.is_empty() && line.convert(encoding, 1) >= QEL_ERR_FIRST)
          throw QelError(QEL_ERR_FAILED, u"in QelDescStr::join, while concatenating list element");
        if (line.is_empty()) continue;
        runs.push_back(Run{0, line.byte_length(), int32_t(lines_added.size())});
        total += line.byte_length();
        lines_added.push_back(std::move(line));
      }
    }
  }
  if (total > QelDescStr::kMaxBytes) QelError::raise(QEL_ERR_NO_MEMORY);
  QelDescStr out;
  out.set_encoding(encoding);
  uint8_t* write = nullptr;
  if (total && !out.get_write_buffer(0, total, &write)) QelError::raise(QEL_ERR_NO_MEMORY);

  // Nothing fails from here on. The array lets go of the text; when text
  // was its only other holder, the text is read once from its start and
  // the pages passed go back in steps.
  lines.clear();
  QelDescStr source = std::move(text);
  text.release();
  const bool release = in_order && source.get_buffer() && source.get_buffer()->ref_count.load() == 1;
  auto* const pages = const_cast<uint8_t*>(source.get_data());
  uint64_t released = 0;
  for (const Run& run : runs) {
    if (run.line >= 0) {
      std::memcpy(write, lines_added[size_t(run.line)].get_data(), run.bytes);
    } else {
      std::memcpy(write, base + run.offset, run.bytes);
      const uint64_t passed = run.offset + run.bytes;
      if (release && passed - released >= platform::kLargeBlockBytes)
        released += platform::release_pages(pages + released, size_t(passed - released));
    }
    write += run.bytes;
  }
  return out;
}

}  // namespace QelUnixDiff
