// The merged text: output items turned into strings (lines, markers,
// delimiters), joined into one string, written to a text stream or saved
// to a file that is replaced only once the whole text is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_unicode.h"
#include "platform/os_services.h"
#include "foundation/core/qel_system_error.h"

namespace {

using SOutput = QelLCSDiff::SOutput;

// The code unit at index of a text in an encoding of 1, 2 or 4 byte units.
uint32_t unit_at(const QelDescStr& text, int64_t index) {
  const uint8_t* data = text.get_data();
  switch (text.unit_size()) {
    case 2: {
      uint16_t u;
      // Copied with memcpy because the data need not be aligned for a 16 or 32 bit read.
      std::memcpy(&u, data + index * 2, 2);
      return u;
    }
    case 4: {
      uint32_t u;
      std::memcpy(&u, data + index * 4, 4);
      return u;
    }
    default:
      // One byte units. In UTF-8 this is enough to find CR and LF, as the bytes of a longer
      // sequence are all 0x80 or above.
      return data[index];
  }
}

}  // namespace

// Counts back from the end over CR and LF units, so the result is in code units, not line ends:
// "ab\r\n" gives 4 - 2 = 2, and so does "ab\n\n". Callers can subtract it from length() directly.
int64_t trailing_line_breaks(const QelDescStr& text) {
  if (text.is_empty()) return 0;
  const int64_t n = text.length();
  int64_t k = n;
  while (k > 0) {
    const uint32_t u = unit_at(text, k - 1);
    if (u != '\r' && u != '\n') break;
    --k;
  }
  return n - k;
}

namespace {

int64_t trailing_breaks(const QelDescStr& text) { return trailing_line_breaks(text); }

bool has_non_ascii_unit(const QelDescStr& text) {
  // For an empty text both sides are 0 and the answer is false.
  if (text.unit_size() == 1) return qel_ascii_prefix(text.get_data(), uint64_t(text.byte_length())) < uint64_t(text.byte_length());
  const int64_t n = text.length();
  for (int64_t i = 0; i < n; ++i)
    if (unit_at(text, i) > 0x7F) return true;
  return false;
}

bool ends_with_break(const QelDescStr& text) { return trailing_breaks(text) > 0; }

// A failed append becomes an exception here; build_merged_lines and merged_text catch it and
// return its code.
void push(QelTextDiffMerge::LineList& out, const QelDescStr& text) {
  if (!out.push_back(text)) throw QelError(QEL_ERR_NO_MEMORY, u"in write_outputs_as_lines");
}

// The delimiter of a kind (100: kind 0) as UTF-8 text.
QelDescStr utf8_delimiter(int32_t kind) {
  // UTF-8 because merged_text joins the lines into a UTF-8 string.
  return QelTextStreamIter::get_line_delimiter_text(
      QelEncoding::utf8, kind == SMergedTextSettings::kOwnDelimiters ? 0u : uint32_t(kind));
}

// Any side other than 0 and 1 counts as right. The result refers into settings, which must outlive
// its use.
const QelDescStr& marker_text(const SMergedTextSettings& settings, bool after, int32_t side) {
  if (after)
    return side == 0 ? settings.conflict_after_ancestor : side == 1 ? settings.conflict_after_left
                                                                    : settings.conflict_after_right;
  return side == 0 ? settings.conflict_before_ancestor : side == 1 ? settings.conflict_before_left
                                                                   : settings.conflict_before_right;
}

// A conflict range being gathered: its first string and its count.
struct PendingRange {
  int32_t first = 0;
  int32_t count = 0;
  bool open = false;

  // Records the range only if it is open, holds at least one string and the caller gave a list.
  // The state is reset in every case, so it can be called for each item outside a change, open
  // range or not.
  void close(SMergedTextSettings::ConflictRangeList* ranges) {
    if (open && count > 0 && ranges) {
      SMergedTextSettings::SConflictRange* slot = ranges->append_new();
      if (!slot) throw QelError(QEL_ERR_NO_MEMORY, u"in write_outputs_as_lines");
      slot->first = first;
      slot->count = count;
    }
    open = false;
    count = 0;
  }
};

// The error number comes in by value, so errno is read before the conversions here can change it.
int32_t path_error(int error, const std::string& path) {
  return qel_system_error(error, qel_path_from_native_bytes(path)).code();
}

// The file a path names once every symbolic link on the last component is
// followed; 0 or an errno value (ELOOP for a chain of more than 40 links).
int resolve_links(const std::string& path, std::string& out) {
  out = path;
  // The test for a link comes before each hop: after 40 links are followed, the pass with hops at
  // 40 still accepts a plain file, and only a 41st link ends in ELOOP.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info;
    // A missing file is no error: for a link that points nowhere, out holds the name of the file
    // that is to be created.
    if (::lstat(out.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) return 0;
    // Some file systems report a size of 0 for a link, hence the fallback to PATH_MAX. readlink
    // writes no terminator, so the string is cut to the returned count below.
    std::string target(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(out.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    target.resize(size_t(n));
    // A relative target counts from the folder of the link, not the current one: /a/b pointing to
    // c.txt becomes /a/c.txt.
    if (!target.empty() && target[0] != '/') {
      const size_t slash = out.rfind('/');
      target = (slash == std::string::npos ? std::string() : out.substr(0, slash + 1)) + target;
    }
    out = target;
  }
  return ELOOP;
}

// Copies the bytes of a file to the stream from its start.
int32_t copy_file_bytes(const std::string& path, QelByteStreamIter& at) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path_error(errno, path);
  char buffer[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) at.write(buffer, uint64_t(n));
  // Kept before close, which may set errno itself.
  const int error = n < 0 ? errno : 0;
  ::close(fd);
  return error ? path_error(error, path) : QEL_OK;
}

}  // namespace

QelDescStr escape_text(int32_t escapement, const QelDescStr& text) {
  if (escapement != SInclusiveTextLookAndFeel::kEscapeXml || text.is_empty()) return text;
  QelDescStr out(text);
  // The ampersand must go first: "a<b" becomes "a&lt;b", while the other order would escape the
  // new ampersand again and give "a&amp;lt;b".
  if (!out.replace(QelDescStr(qel_lit("&")), QelDescStr(qel_lit("&amp;"))) ||
      !out.replace(QelDescStr(qel_lit("<")), QelDescStr(qel_lit("&lt;"))))
    throw QelError(QEL_ERR_NO_MEMORY, u"in escape_text");
  return out;
}

void QelTextDiffMerge::SLCSMergeContext::read_change_text(int32_t side, const QelLCSDiff::SConflict& region,
                                                          QelDescStr& out, int32_t escapement) const {
  int32_t start = 0, end = 0;
  // In a merge of two sides the texts are numbered 1 and 2, but the region keeps their ranges in
  // slots 0 and 1.
  const int32_t region_side = side_count == 2 ? side - 1 : side;
  switch (region_side) {
    case 0:
      start = region.start0;
      end = region.end0;
      break;
    case 1:
      start = region.start1;
      end = region.end1;
      break;
    default:
      start = region.start2;
      end = region.end2;
      break;
  }
  QelTextArray::UsageCtxt context;
  // An empty range, as for a pure insertion seen from the other side, gives an empty text without
  // asking the token array.
  out = escape_text(escapement,
                    end > start ? texts[side].get_tokens_text(context, uint32_t(start), uint32_t(end - start))
                                : QelDescStr());
}

// Walks the output items and appends one string per line or marker. With own delimiters the
// strings carry their line ends and must_end stays false; otherwise the ends are cut off and
// must_end tells the caller whether a delimiter belongs after the last string.
int32_t write_outputs_as_lines(const QelLCSDiff::OutputList& items, int32_t side_count,
                               const QelTextArray* const* texts, QelTextDiffMerge::LineList& out, bool& must_end,
                               const SMergedTextSettings& settings) {
  const bool own_delimiters = settings.line_delimiter == SMergedTextSettings::kOwnDelimiters;
  // With two sides, item sides 0 and 1 stand for texts 1 and 2; text 0 is not used.
  auto side_of = [&](uint32_t item_side) { return side_count == 2 ? int32_t(item_side) + 1 : int32_t(item_side); };
  must_end = false;
  QelTextArray::UsageCtxt contexts[3];

  // The delimiter markers are followed by: the first line end met.
  QelDescStr marker_delimiter;
  if (own_delimiters) {
    uint32_t encoding = QelEncoding::unspecified;
    // Only the first line of each item is looked at, and the search stops at the first one with a
    // line end. Markers and items without lines are passed over.
    for (uint32_t k = 0; k < items.count() && marker_delimiter.is_empty(); ++k) {
      const SOutput& item = *items.get(k);
      if (item.kind > 2 || item.count == 0) continue;
      const int32_t side = side_of(item.kind);
      const QelDescStr line = texts[side]->get_tokens_text(contexts[side], item.start, 1);
      // The encoding of the first line that is not empty is remembered for the fallback below, in
      // case no line end turns up.
      if (encoding == QelEncoding::unspecified && !line.is_empty()) encoding = line.get_encoding();
      const int64_t breaks = trailing_breaks(line);
      if (breaks > 0) marker_delimiter.assign_last(line, breaks);
    }
    if (marker_delimiter.is_empty())
      marker_delimiter = QelTextStreamIter::get_line_delimiter_text(
          encoding == QelEncoding::unspecified ? QelEncoding::us_ascii : encoding, 0);
  }

  PendingRange pending;
  // Counts lines and markers, but not the delimiter strings pushed around a marker.
  int32_t written = 0;
  for (uint32_t k = 0; k < items.count(); ++k) {
    const SOutput& item = *items.get(k);
    // Neighbouring items in a change gather into one range; the first item outside a change closes
    // it.
    if (item.in_change) {
      if (!pending.open) {
        pending.open = true;
        pending.first = written;
        pending.count = 0;
      }
    } else {
      pending.close(settings.conflict_ranges);
    }
    const int32_t before = written;
    if (item.kind == SOutput::kMarker) {
      // A line without an end, such as the last line of a text, would otherwise run into the
      // marker.
      if (own_delimiters && !out.is_empty() && !out.tail()->value.is_empty() && !ends_with_break(out.tail()->value))
        push(out, marker_delimiter);
      // Ids 0 to 2 are markers before a side's lines, 3 and up those after. With two sides, id 4
      // gives 4 % 3 = 1, which side_of turns into 2: the marker after the right side.
      const uint32_t id = item.start;
      const int32_t side = side_of(id % 3);
      push(out, marker_text(settings, id >= 3, side));
      if (own_delimiters) push(out, marker_delimiter);
      // A marker is a line of its own.
      must_end = !own_delimiters;
      ++written;
    } else if (item.kind <= 2) {
      const int32_t side = side_of(item.kind);
      const QelTextArray& text = *texts[side];
      for (uint32_t line = item.start; line < item.start + item.count; ++line) {
        QelDescStr piece = text.get_tokens_text(contexts[side], line, 1);
        // One bit per text: text 2 sets the value 4. Bits are only added, so the caller must clear
        // the mask first.
        if (settings.non_ascii_sides && has_non_ascii_unit(piece)) *settings.non_ascii_sides |= 1u << side;
        if (own_delimiters) {
          // The final empty line of a text is no line.
          if (piece.is_empty()) continue;
          push(out, piece);
        } else {
          // Each line's own end becomes the chosen delimiter, written
          // between the strings (and after the last one when must_end).
          const int64_t breaks = trailing_breaks(piece);
          // A line without an end takes the delimiter only if the settings ask for it. must_end
          // follows the last string written, so later lines or markers overwrite this choice.
          if (breaks == 0) {
            if (piece.is_empty()) continue;
            push(out, piece);
            must_end = settings.end_with_delimiter;
          } else {
            // "abc\r\n" has length 5 and 2 break units, so "abc" is kept. A line of only "\n"
            // becomes an empty string and is still written, unlike the empty piece skipped above.
            QelDescStr content;
            content.assign_left(piece, piece.length() - breaks);
            push(out, content);
            must_end = true;
          }
        }
        ++written;
      }
    }
    // Taken as a difference, so skipped empty pieces do not count; a range left at 0 is dropped by
    // close.
    if (pending.open) pending.count += written - before;
  }
  // A change that reaches the last item has no later item to close it.
  pending.close(settings.conflict_ranges);
  return QEL_OK;
}

// Picks or rebuilds the output items, then turns them into lines. Strings are appended to out,
// which is not cleared here; null settings mean the defaults. Thrown errors come back as codes.
int32_t QelTextDiffMerge::build_merged_lines(LineList& out, bool& must_end, const SMergedTextSettings* settings) const {
  const SMergedTextSettings defaults;
  const SMergedTextSettings& s = settings ? *settings : defaults;
  must_end = false;
  if (!m_context || m_mode > 1)
    return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::build_merged_lines").code();
  SLCSMergeContext& context = *m_context;
  // Unless allowed, conflicts stop the merge before any line is written. The thread's error
  // description is cleared because this code is returned without one of its own.
  if (context.conflicts_a.count() > 0 && !s.allow_conflicts) {
    QelError::clear_thread_description();
    return QEL_ERR_CONFLICT;
  }
  try {
    const QelLCSDiff::OutputList* items = s.mark_conflicts ? &context.outputs_b : &context.outputs_a;
    // Declared outside the branches because items may point to it until the lines are written.
    QelLCSDiff::OutputList rebuilt;
    if (s.mark_conflicts) {
      // The stored list serves only for marker settings 27 with two sides and 43 with three; any
      // other value needs a new list.
      if (context.side_count == 2 && s.conflict_markers2 != 27) {
        static const int32_t sides[2] = {0, 1};
        QelLCSDiff::make_outputs(context.changes[2], uint32_t(context.line_counts[1]),
                                 uint32_t(context.line_counts[2]), rebuilt,
                                 uint32_t(context.options.equivalent_texts_source_side2 - 1), sides, 2,
                                 uint32_t(s.conflict_markers2), nullptr, false, s.only_change);
        items = &rebuilt;
      } else if (context.side_count == 3 && s.conflict_markers3 != 43) {
        QelLCSDiff::Input* inputs[3] = {&context.inputs[0], &context.inputs[1], &context.inputs[2]};
        static const int32_t order[3] = {1, 0, 2};
        QelLCSDiff::ConflictList conflicts;
        const int32_t code = QelLCSDiff::make_3_sides_outputs(
            context.changes[0], context.changes[1], inputs, rebuilt, conflicts,
            context.options.equivalent_texts_source_side3, context.options.security_space, false, order, 3,
            uint32_t(s.conflict_markers3));
        // Codes below QEL_ERR_FIRST count as success.
        if (code >= QEL_ERR_FIRST) return code;
        items = &rebuilt;
      }
    }
    const QelTextArray* texts[3] = {&context.texts[0], &context.texts[1], &context.texts[2]};
    return write_outputs_as_lines(*items, context.side_count, texts, out, must_end, s);
  } catch (const QelError& error) {
    return error.code();
  }
}

QelSavedError QelTextDiffMerge::build_merged_text(QelDescStr& out, const SMergedTextSettings* settings) const {
  return engine_status([&] { return merged_text(out, settings); });
}

int32_t QelTextDiffMerge::merged_text(QelDescStr& out, const SMergedTextSettings* settings) const {
  LineList lines;
  bool must_end = false;
  const int32_t code = build_merged_lines(lines, must_end, settings);
  if (code >= QEL_ERR_FIRST) return code;
  if (lines.is_empty()) {
    out = QelDescStr();
    return QEL_OK;
  }
  try {
    const int32_t kind = settings ? settings->line_delimiter : SMergedTextSettings::kOwnDelimiters;
    // Lines that carry their own ends are joined with nothing between them.
    const QelDescStr separator =
        kind == SMergedTextSettings::kOwnDelimiters ? QelDescStr() : utf8_delimiter(kind);
    // join puts separators only between strings, so an extra empty one yields the final delimiter:
    // "a", "b" gives "a\nb", and "a", "b", "" gives "a\nb\n".
    if (must_end) push(lines, QelDescStr());
    QelDescStr::join(out, lines, separator, QelEncoding::utf8);
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}

int32_t QelTextDiffMerge::write_merged_text(QelTextStreamWriter& writer, const SMergedTextSettings* settings) const {
  LineList lines;
  bool must_end = false;
  const int32_t code = build_merged_lines(lines, must_end, settings);
  if (code >= QEL_ERR_FIRST) return code;
  const bool line_ends = settings && settings->line_delimiter != SMergedTextSettings::kOwnDelimiters;
  try {
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      // Compared by node, not by text, since an earlier line may equal the last one. Every line
      // but the last gets a delimiter; the last one only if must_end is set.
      const bool last = it.node() == lines.tail();
      writer.write(*it, line_ends && (!last || must_end));
    }
    writer.finish();
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}

int32_t QelTextDiffMerge::save_merged_text(const QelDescStr& path, uint32_t open_flags, uint32_t encoding,
                                           bool byte_order_mark, const SMergedTextSettings* settings) const {
  // Checked before anything else because the encoding default below reads the context.
  if (!m_context || m_mode > 1)
    return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::save_merged_text").code();
  if (!(open_flags & QelOpenMode::creation_mask))
    return QelError(QEL_ERR_INVALID_PARAMETER, u"no open mode specified at all").code();
  // The default is the encoding of the right text's first piece, or UTF-8 if there is no piece or
  // it names none.
  if (encoding == QelEncoding::unspecified) {
    const QelTextArray& right = m_context->texts[2];
    encoding = right.get_piece_count() > 0 ? right.get_piece(0).get_encoding() : QelEncoding::utf8;
    if (encoding == QelEncoding::unspecified) encoding = QelEncoding::utf8;
  }
  std::string name;
  if (const int32_t code = qel_native_path_bytes(path, name); code >= QEL_ERR_FIRST) return code;
  if (name.empty()) return QelError::for_item(QEL_ERR_NOT_FOUND, path).code();

  // The file replaced is the one a link points to; the link stays.
  std::string target;
  if (const int error = resolve_links(name, target)) return path_error(error, name);
  struct stat link_info, info;
  // Two separate questions: lstat sees the name itself, even a link that points nowhere, while
  // stat sees the file behind it. create_new fails on the first, the modes that need a file on the
  // second.
  const bool name_exists = ::lstat(name.c_str(), &link_info) == 0;
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return path_error(errno, target);
  if ((open_flags & QelOpenMode::create_new) && name_exists) return QelError::for_item(QEL_ERR_EXISTS, path).code();
  if ((open_flags & (QelOpenMode::open_existing | QelOpenMode::truncate_existing)) && !exists)
    return QelError::for_item(QEL_ERR_NOT_FOUND, path).code();
  if (exists && S_ISDIR(info.st_mode)) return path_error(EISDIR, target);
  // A file that could not be opened for writing is not replaced either.
  if (exists && ::access(target.c_str(), W_OK) != 0) return path_error(errno, target);
  // The rename replaces the whole file, so appending means copying the old bytes into the new file
  // first.
  const bool keep_old = exists && (open_flags & QelOpenMode::append) && info.st_size > 0;
  const bool line_ends = settings && settings->line_delimiter != SMergedTextSettings::kOwnDelimiters;
  const uint32_t delimiter = line_ends ? uint32_t(settings->line_delimiter) : QelLineDelimiter::not_known;

  // A device, pipe or socket is no file to replace: a file renamed over
  // it would take its place. The streams only write to seekable files.
  if (exists && !S_ISREG(info.st_mode)) return QelError::for_item(QEL_ERR_NOT_SUPPORTED, path).code();

  // A fresh file beside the target, made with the permissions a new file
  // gets, then given the target's.
  const size_t slash = target.rfind('/');
  // The same folder keeps both names on one file system, which rename needs. The slash stays in
  // the folder part, and a bare name gives an empty folder.
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp;
  QelByteStream stream;
  // create_new never opens a file that is already there. A name clash draws a new suffix, up to 17
  // tries in all; any other error ends the save at once.
  for (int attempt = 0;; ++attempt) {
    uint8_t random[6];
    if (const int error = platform::random_bytes(random, sizeof random)) return path_error(error, target);
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    // Each byte picks one of 36 characters, so 37 gives "1". For notes.txt the name is .notes.txt.
    // plus six characters and .tmp.
    for (uint8_t b : random) suffix += kDigits[b % 36];
    temp = folder + "." + base + "." + suffix + ".tmp";
    const QelError opened =
        stream.open_file(qel_path_from_native_bytes(temp), QelOpenMode::write | QelOpenMode::create_new);
    if (opened.code() < QEL_ERR_FIRST) break;
    if (opened.code() != QEL_ERR_EXISTS || attempt >= 16) return opened.code();
  }
  // Every failure from here until the rename goes through this: the stream is let go, the
  // temporary file removed and the code passed on, with the target untouched.
  auto fail = [&](int32_t code) {
    stream.reset();
    static_cast<void>(platform::remove_file(temp));
    return code;
  };
  if (exists) {
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    if (::chmod(temp.c_str(), info.st_mode & 07777) != 0) return fail(path_error(errno, temp));
    // The owner and group stay where the rights allow it.
    if (info.st_uid != ::geteuid() || info.st_gid != ::getegid())
      static_cast<void>(::chown(temp.c_str(), info.st_uid, info.st_gid));
  }
  try {
    QelByteStreamIter at(&stream, 0);
    if (keep_old) {
      const int32_t code = copy_file_bytes(target, at);
      if (code >= QEL_ERR_FIRST) return fail(code);
    }
    // A byte order mark belongs only at the start of a file, so it is left out when old bytes come
    // first.
    QelTextStreamWriter writer(&at, encoding, byte_order_mark && !keep_old, 1, false, delimiter);
    int32_t code = write_merged_text(writer, settings);
    if (code >= QEL_ERR_FIRST) return fail(code);
    // Flush, status and close are all checked before the rename, since a write error may show up
    // only here and would otherwise put an incomplete file in the target's place.
    stream.flush_buffer(true);
    if (!stream.is_ok()) return fail(stream.status_code());
    const QelError closed = stream.get_descriptor()->Close();
    if (closed.code() >= QEL_ERR_FIRST) return fail(closed.code());
  } catch (const QelError& error) {
    return fail(error.code());
  }
  stream.reset();
  // rename swaps the file in one step: whoever opens the target finds either the old text or the
  // whole new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, as removing the temporary file may change errno.
    const int error = errno;
    static_cast<void>(platform::remove_file(temp));
    return path_error(error, target);
  }
  return QEL_OK;
}
