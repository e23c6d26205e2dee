// The find and replace engine (see the header).
#include "documents/text/doc_text_find_replace.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_error_type.h"
#include "foundation/io/qel_user_interface.h"
#include "script/builtins/qel_builtin_regexp.h"

namespace {

using Range = QxFindReplaceEngine::Range;

// A negative count marks a range with nothing in it, and its end is taken as its start.
int64_t range_end(const Range& r) { return r.start + std::max<int64_t>(r.count, 0); }

// Brackets one command as a unit of work of the viewer's user interface.
class WorkBracket {
 public:
  explicit WorkBracket(VqUserInterface* ui) : m_ui(ui) {
    if (m_ui) m_ui->begin_work(0);
  }
  // Runs on each way out of a command, a raised cancel included, so begin_work and end_work stay
  // paired; a copy would end the work twice, hence the deleted copies below.
  ~WorkBracket() {
    if (m_ui) m_ui->end_work();
  }
  WorkBracket(const WorkBracket&) = delete;
  WorkBracket& operator=(const WorkBracket&) = delete;

 private:
  VqUserInterface* m_ui;
};

// Closes a replace-all bracket on every way out.
class ReplaceAllBracket {
 public:
  explicit ReplaceAllBracket(QxFindReplaceEngine::Replacer* replacer) : m_replacer(replacer) {
    if (m_replacer) m_replacer->begin_replace_all();
  }
  ~ReplaceAllBracket() {
    if (m_replacer) m_replacer->end_replace_all();
  }
  ReplaceAllBracket(const ReplaceAllBracket&) = delete;
  ReplaceAllBracket& operator=(const ReplaceAllBracket&) = delete;

 private:
  QxFindReplaceEngine::Replacer* m_replacer;
};

// Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay intact; the unsigned cast keeps them
// from being negative where char is signed.
unsigned char fold_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

}  // namespace

// The fast path beside the regular expression: make_plain_search fills it once per command and
// find_plain runs it over the text's blocks. The folding branch reads the needle's last byte, so
// the needle must not be empty.
struct QxFindReplaceEngine::SPlainSearch {
  std::string needle;   // UTF-8; in lower case when folding
  bool fold = false;    // ASCII letters compared without case
  size_t skip[256] = {};  // folding: the Horspool shift of each byte (both cases of a letter alike)
  // Folding: the UTF-8 of each character beyond ASCII that folds to a
  // letter of the needle.
  std::vector<std::string> hazards;

  // The index of the first match in the bytes, or npos.
  size_t find(std::string_view hay) const {
    if (!fold) return hay.find(needle);
    const size_t n = needle.size();
    const auto last = static_cast<unsigned char>(needle[n - 1]);
    const auto* bytes = reinterpret_cast<const unsigned char*>(hay.data());
    for (size_t i = 0; i + n <= hay.size();) {
      const unsigned char c = bytes[i + n - 1];
      // The last byte of the window is tested first, then the n - 1 before it; match or not, the
      // window moves by the shift of that last byte, which is at least 1.
      if (fold_byte(static_cast<char>(c)) == last) {
        size_t k = 0;
        while (k + 1 < n && fold_byte(static_cast<char>(bytes[i + k])) == static_cast<unsigned char>(needle[k])) ++k;
        if (k + 1 == n) return i;
      }
      i += skip[c];
    }
    return std::string_view::npos;
  }
  bool has_hazard(std::string_view hay) const {
    for (const std::string& hazard : hazards)
      if (hay.find(hazard) != std::string_view::npos) return true;
    return false;
  }
};

namespace {

using PlainSearch = QxFindReplaceEngine::SPlainSearch;

// The first match of the plain search in [start, end) of a UTF-8 text,
// read block by block: searched inside each block where it lies, and
// across the seam of two blocks in a small window of the bytes on both
// sides. 1 found (at), 0 none, -1 a character that folds to a letter of
// the needle was met: the expression must search. The breaker is asked at
// every block.
int find_plain(QelTextEnumerator& text, const PlainSearch& plain, int64_t start, int64_t end, QelBreakerRef breaker,
               int64_t& at) {
  const size_t size = plain.needle.size();
  // What a seam must keep: the start of a match or of a hazard.
  size_t margin = size - 1;
  // One byte less than the longest sequence sought is enough, as a whole one would have shown
  // inside the bytes already read: "abc" needs 2, a one-byte needle with a three-byte hazard also
  // 2.
  for (const std::string& hazard : plain.hazards) margin = std::max(margin, hazard.size() - 1);
  std::string seam;  // the last bytes read (at most margin), then the next ones
  int64_t seam_start = start;
  int64_t position = start;
  while (position < end) {
    if (!breaker.keep_going()) QelError::raise(QEL_ERR_CANCELED);
    QelDescStr piece;
    uint64_t offset = 0;
    text.read_block(static_cast<uint64_t>(position), piece, offset);
    // The block may begin before position, so just the bytes from offset on count; an empty rest
    // ends the loop, which could not advance.
    const int64_t available = piece.byte_length() - static_cast<int64_t>(offset);
    if (available <= 0) break;
    const int64_t take = std::min(available, end - position);
    const std::string_view block(reinterpret_cast<const char*>(piece.get_data()) + offset, static_cast<size_t>(take));
    // Tested before the needle: a hazard may be part of an earlier match that the byte search
    // cannot see.
    if (plain.has_hazard(block)) return -1;
    // A match that begins in the bytes kept from before and ends here.
    if (!seam.empty() && margin > 0) {
      const size_t kept = seam.size();
      // With the needle "abc" and a block whose last bytes are "ab" at 8, the seam "ab" grows by
      // "cd" from a next block "cde"; the match is found at index 0 and at becomes 8.
      seam.append(block.substr(0, std::min(block.size(), margin)));
      if (plain.has_hazard(seam)) return -1;
      if (const size_t found = plain.find(seam); found != std::string_view::npos && found < kept) {
        at = seam_start + static_cast<int64_t>(found);
        return 1;
      }
      seam.resize(kept);
    }
    if (const size_t found = plain.find(block); found != std::string_view::npos) {
      at = position + static_cast<int64_t>(found);
      return 1;
    }
    if (block.size() >= margin) {
      seam.assign(block.substr(block.size() - margin));
    } else {
      // A block shorter than the margin adds to the seam instead of replacing it, so a match
      // spread over three or more blocks is still seen.
      seam.append(block);
      if (seam.size() > margin) seam.erase(0, seam.size() - margin);
    }
    position += take;
    seam_start = position - static_cast<int64_t>(seam.size());
  }
  return 0;
}

// The plain search of the options over the text, or null when the
// expression must search: a regular expression, whole word, a text that is
// not UTF-8, a text to find that is empty, ill-formed or holds U+FFFD
// (which an ill-formed byte of the text also reads as), or, without case,
// one beyond ASCII.
std::unique_ptr<PlainSearch> make_plain_search(const QxFindReplaceEngine::SOptions& options, QelTextEnumerator& text) {
  if (options.regular_expression || options.whole_word) return nullptr;
  if (text.get_encoding() != QelEncoding::utf8 || options.text_to_find.is_empty()) return nullptr;
  QelDescStr utf8 = options.text_to_find;
  if (utf8.convert(QelEncoding::utf8, 1) != QEL_OK) return nullptr;
  auto plain = std::make_unique<PlainSearch>();
  plain->needle.assign(reinterpret_cast<const char*>(utf8.get_data()), static_cast<size_t>(utf8.byte_length()));
  if (plain->needle.empty() || plain->needle.find("\xEF\xBF\xBD") != std::string::npos) return nullptr;
  if (options.match_case) return plain;
  for (char& c : plain->needle) {
    // A byte of a character beyond ASCII cannot be folded by itself, so such a text goes to the
    // expression.
    if (static_cast<unsigned char>(c) >= 0x80) return nullptr;
    c = static_cast<char>(fold_byte(c));
  }
  plain->fold = true;
  const size_t n = plain->needle.size();
  for (size_t& shift : plain->skip) shift = n;
  // The last byte is left out, as its shift would be 0 and the search would stand still. Later
  // positions overwrite earlier ones: "hello" gives h 4, e 3, l 1, and o keeps the full 5.
  for (size_t j = 0; j + 1 < n; ++j) {
    const auto c = static_cast<unsigned char>(plain->needle[j]);
    plain->skip[c] = n - 1 - j;
    if (c >= 'a' && c <= 'z') plain->skip[c - 32] = n - 1 - j;
  }
  for (const Qel::RegularExpression::SAsciiFold& fold : Qel::RegularExpression::ascii_folds()) {
    if (plain->needle.find(fold.letter) == std::string::npos) continue;
    const uint32_t c = fold.code_point;
    std::string bytes;
    if (c < 0x800) {
      bytes = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      bytes = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    }
    plain->hazards.push_back(std::move(bytes));
  }
  return plain;
}

// The position one character after the position (a character of the
// text's encoding, so that a search after an empty match never starts
// inside a character); one past the end at the end of the text.
int64_t position_after(QelTextEnumerator& text, int64_t position) {
  if (position < 0) return 0;
  // One past the end makes the loop of mark all and replace all stop after an empty match at the
  // end.
  if (position >= static_cast<int64_t>(text.get_length())) return position + 1;
  TextPieceCursor cursor(&text, 2);
  auto it = cursor.at(static_cast<uint64_t>(position));
  ++it;
  return std::max<int64_t>(static_cast<int64_t>(it.position()), position + 1);
}

int32_t not_found() {
  // Drops the thread's error description, so that a miss carries no text of an earlier error.
  QelError::clear_thread_description();
  return QEL_ERR_NOT_FOUND;
}

}  // namespace

bool QxFindReplaceEngine::SOptions::operator==(const SOptions& other) const {
  // Options that were never filled equal nothing, not even themselves.
  return valid && other.valid && text_to_find.compare(other.text_to_find) == 0 &&
         text_to_replace.compare(other.text_to_replace) == 0 && whole_word == other.whole_word &&
         match_case == other.match_case && search_up == other.search_up && wrap == other.wrap &&
         regular_expression == other.regular_expression && selection_only == other.selection_only &&
         within_differences == other.within_differences;
}

QelDescStr QxFindReplaceEngine::SOptions::get_find_pattern() const {
  // Escaping lets one expression engine serve both kinds: a plain "a.b" then matches a real dot
  // and not "axb".
  return regular_expression ? text_to_find : Qel::RegularExpression::escape(text_to_find);
}

QxFindReplaceEngine::QxFindReplaceEngine(VqUserInterface* user_interface) : m_user_interface(user_interface) {}

// Defaulted here, where SPlainSearch is a complete type, because the unique_ptr m_plain must be
// able to delete it.
QxFindReplaceEngine::~QxFindReplaceEngine() = default;

bool QxFindReplaceEngine::find_in_range(QelTextEnumerator& text, const Range& range,
                                        const Qel::RegularExpression& expression,
                                        Qel::RegularExpression::Results* groups, bool search_up, uint32_t flags,
                                        QelBreakerRef breaker) {
  const int64_t length = static_cast<int64_t>(text.get_length());
  const int64_t start = std::clamp<int64_t>(range.start, 0, length);
  const int64_t end = std::clamp<int64_t>(range_end(range), start, length);
  // A negative count means do not search; count 0 still runs, because an expression can match
  // empty text.
  if (range.count < 0) return false;
  // Tells the expression that text precedes the range, so a start in the middle of a line is not
  // taken for the start of the text.
  if (start > 0) flags |= Qel::RegularExpression::prev_avail;
  TextPieceCursor cursor(&text, 8);
  const auto first = cursor.at(static_cast<uint64_t>(start));
  const auto last = cursor.at(static_cast<uint64_t>(end));
  return search_up ? expression.search_backward_enumerator(first, last, groups, flags, breaker)
                   : expression.search_enumerator(first, last, groups, flags, breaker);
}

bool QxFindReplaceEngine::find_in_ranges(QelTextEnumerator& text, const Qel::RegularExpression& expression,
                                         const SOptions& options, const Range& range, Range& match, bool search_up,
                                         uint32_t flags, Qel::RegularExpression::Results* groups,
                                         RangeEnumerator* ranges) const {
  Qel::RegularExpression::Results local;
  Qel::RegularExpression::Results& results = groups ? *groups : local;
  auto keep_going = [this] {
    return !m_user_interface || static_cast<QelRunnableBreaker*>(m_user_interface)->keep_going();
  };
  QelBreakerRef breaker(keep_going);
  const PlainSearch* plain = search_up ? nullptr : m_plain.get();
  auto search_one = [&](const Range& part) {
    if (plain && part.count >= 0) {
      const int64_t length = static_cast<int64_t>(text.get_length());
      const int64_t start = std::clamp<int64_t>(part.start, 0, length);
      const int64_t end = std::clamp<int64_t>(range_end(part), start, length);
      int64_t at = 0;
      const int outcome = find_plain(text, *plain, start, end, breaker, at);
      if (outcome == 0) return false;
      if (outcome == 1) {
        if (!results.set_count(1)) throw std::bad_alloc();
        // Recorded as group 0, as the expression would, so replacing works the same. ASCII folding
        // keeps the length, so the needle's size is the match's.
        results.data()[0] = Qel::RegularExpression::Range{static_cast<uint64_t>(at), plain->needle.size()};
        return true;
      }
    }
    // Also reached when a hazard was met: the whole part is searched again from its start.
    return find_in_range(text, part, expression, &results, search_up, flags, breaker);
  };
  bool found = false;
  if (!options.within_differences || !ranges) {
    found = search_one(range);
  } else {
    const int64_t low = range.start;
    const int64_t high = range_end(range);
    // The edge of what has been searched. Over 0 to 100 with differences at 10-20 and 40-50,
    // forwards searches {10, 10}, moves to 20, then searches {40, 10}; backwards starts at 100 and
    // takes 40-50 first. Each part is searched alone, so a match cannot span two differences.
    int64_t position = search_up ? high : low;
    while (!found && low <= position && position <= high) {
      const Range remaining = search_up ? Range{low, position - low} : Range{position, high - position};
      Range next = ranges->next_range(remaining, search_up);
      if (next.count <= 0) break;
      // Only the part of the difference inside the range still to search.
      const int64_t next_start = std::max(next.start, remaining.start);
      const int64_t next_end = std::min(range_end(next), range_end(remaining));
      if (next_end < next_start) break;
      found = search_one(Range{next_start, next_end - next_start});
      const int64_t moved = search_up ? next_start : next_end;
      if (moved == position && next_end == next_start) break;  // an enumerator that does not move
      // Without progress the same difference would come back for ever.
      if (!found && moved == position) break;
      position = moved;
    }
  }
  if (found && results.count() > 0) match = Range{static_cast<int64_t>(results.data()[0].start), static_cast<int64_t>(results.data()[0].count)};
  return found;
}

std::u16string QxFindReplaceEngine::expand_replacement(const SOptions& options, QelTextEnumerator& text,
                                                       const Qel::RegularExpression::Results* groups) {
  QelDescStr replacement = options.text_to_replace;
  if (!options.regular_expression || !groups || groups->count() == 0) {
    const QelDescStr wide = replacement.to_wide();
    const auto* units = reinterpret_cast<const char16_t*>(wide.get_data());
    return std::u16string(units, units + wide.byte_length() / 2);
  }
  std::vector<QelDescStr> parts;
  parts.reserve(groups->count() + 2);
  auto group_text = [&text](const Qel::RegularExpression::Range& g) {
    if (g.count == QelTextEnumerator::npos) return QelDescStr();
    return text.read_range(g.start, g.count).to_wide();
  };
  parts.push_back(group_text(groups->data()[0]));
  // Two empty slots follow the whole match, so group i sits at index i + 2: group 1 at 3.
  parts.emplace_back();
  parts.emplace_back();
  for (uint32_t i = 1; i < groups->count(); ++i) parts.push_back(group_text(groups->data()[i]));
  std::u16string out;
  qel_expand_replace_pattern(replacement.to_wide(), parts, out);
  return out;
}

int32_t QxFindReplaceEngine::search(const SOptions& options, Range& found, int32_t mode, bool search_up,
                                    QelTextEnumerator& text, SSearchState& state, Notifier& notifier,
                                    Replacer& replacer, Selection& selection, RangeEnumerator* ranges) {
  if (mode < find_next || mode > replace_all) return 0;
  WorkBracket work(m_user_interface);

  QelDescStr pattern = options.get_find_pattern();
  if (options.whole_word) {
    QelDescStr wrapped;
    // The word marks go round the finished pattern, after escaping, or they would be searched for
    // as text: "cat" becomes \<cat\>.
    QEL_STR("\\<$0\\>").parameterize_args(wrapped, 1, pattern);
    pattern = wrapped;
  }
  Qel::RegularExpression expression;
  const uint32_t compile_flags = options.match_case ? Qel::RegularExpression::multi_line
                                                    : (Qel::RegularExpression::multi_line |
                                                       Qel::RegularExpression::case_insensitive);
  // Compiled even when the byte search will run, which falls back on it at a hazard. A bad pattern
  // returns here, before the state or the text is touched.
  if (const int32_t code = expression.compile(pattern, compile_flags); code != 0) return code;
  // The byte search of a plain text, for this command only.
  struct PlainScope {
    std::unique_ptr<SPlainSearch>& plain;
    ~PlainScope() { plain.reset(); }
  } plain_scope{m_plain};
  m_plain = make_plain_search(options, text);

  Range current = none_range;
  bool ends_after = false;
  if (!selection.get_selection_after(-1, current, ends_after)) current = Range{0, 0};
  if (current.count < 0) current.count = 0;
  const int64_t length = static_cast<int64_t>(text.get_length());
  Qel::RegularExpression::Results groups;

  if (mode == find_next || mode == replace_and_find_next) {
    // The anchor is where this round of searching began. Other options start a new round.
    if (state.anchor_set && !(options == state.last_options)) {
      state.anchor_set = false;
      state.wrapped = false;
    }
    // So does a non-empty selection that is not the last match; a bare caret that has moved keeps
    // the round.
    if (state.anchor_set && current.count > 0 && !(current == state.last_found)) {
      state.anchor_set = false;
      state.wrapped = false;
    }
    if (mode == replace_and_find_next && current.count > 0) {
      Range match = none_range;
      // Replaces when the selection holds a match, wherever in it; otherwise the command is just a
      // find next. Difference ranges are not consulted, hence the null.
      if (find_in_ranges(text, expression, options, current, match, false, 0, &groups, nullptr)) {
        int64_t new_end = range_end(match);
        const int32_t code = replacer.replace(match, options, &groups, new_end);
        if (code >= 1000) return code;
        const int64_t delta = new_end - range_end(match);
        const Range old_selection = current;
        // Ends at the replacement, so a find forwards goes on behind it and does not match inside
        // the new text.
        current = Range{old_selection.start, std::max<int64_t>(new_end - old_selection.start, 0)};
        selection.set_selection(current);
        // The old selection was not empty, so after a replacement by nothing current cannot equal
        // it and the next search starts right at the gap, not one character on.
        state.last_found = old_selection;
        if (state.anchor_set) {
          // Keeps the anchor on its text: at 50, with an earlier match grown by 3 bytes, it
          // becomes 53.
          if (state.anchor.start > match.start) state.anchor.start += delta;
        } else {
          state.anchor_set = true;
          state.anchor = current;
        }
      }
    }
    // find next, over the text as the replacement left it
    const int64_t length_now = static_cast<int64_t>(text.get_length());
    const int64_t selection_end = range_end(current);
    // After an empty match the next search starts one character further.
    const bool after_empty_match = current.count == 0 && current == state.last_found;
    Range first_part;
    Range second_part;
    if (!search_up) {
      const int64_t from = std::min(after_empty_match ? position_after(text, selection_end) : selection_end, length_now);
      // Count -1 at the end of the text stops the empty match there from being found again.
      first_part = after_empty_match && selection_end >= length_now ? Range{length_now, -1} : Range{from, length_now - from};
      // With {10, 3} selected the first part starts at 13 and the second is {0, 13}, which
      // includes the selection, so a sole match is found again after wrapping.
      second_part = Range{0, selection_end};
    } else {
      // Stopping one character short of the selection's end keeps the current match out: {10, 3}
      // in ASCII text gives {0, 12}.
      const int64_t before = selection_end > 0 ? replacer.position_before(selection_end) : -1;
      first_part = before >= 0 ? Range{0, before} : Range{0, -1};
      second_part = Range{selection_end, length_now - selection_end};
    }
    Range match = none_range;
    bool hit = find_in_ranges(text, expression, options, first_part, match, search_up, 0, &groups, ranges);
    bool wrapped_now = false;
    if (!hit && options.wrap) {
      notifier.on_passed_end();
      state.wrapped = true;
      wrapped_now = true;
      hit = find_in_ranges(text, expression, options, second_part, match, search_up, 0, &groups, ranges);
    }
    if (!hit) return not_found();
    // After a wrap the passed-end message stays, since on_found would clear it.
    if (!wrapped_now) notifier.on_found();
    if (state.anchor_set && state.wrapped) {
      // Forwards with the anchor at 40, matches at 5 and 20 after the wrap stay quiet and one at
      // 40 or later closes the round; it then becomes the new anchor below.
      const bool beyond = search_up ? match.start <= state.anchor.start : match.start >= state.anchor.start;
      if (beyond) {
        notifier.on_back_at_start();
        state.anchor_set = false;
        state.wrapped = false;
      }
    }
    state.last_found = match;
    state.last_options = options;
    if (!state.anchor_set) {
      state.anchor_set = true;
      state.anchor = match;
    }
    found = match;
    return 0;
  }

  // mark all / replace all
  Range all = options.selection_only ? current : Range{0, length};
  Range adjusted_selection = current;
  int64_t position = all.start;
  int64_t end = range_end(all);
  uint64_t count = 0;
  int64_t previous_end = -1;
  ReplaceAllBracket bracket(mode == replace_all ? &replacer : nullptr);
  // The <= lets an empty match at the very end count.
  while (position <= end) {
    Range match = none_range;
    if (!find_in_ranges(text, expression, options, Range{position, end - position}, match, false, 0, &groups, ranges))
      break;
    // An empty match right where the previous match ended belongs to it.
    if (match.count == 0 && match.start == previous_end) {
      // The expression a* on "aab" matches {0, 2}, skips the empty match at 2 and counts the one
      // at 3, which makes 2 in all.
      position = position_after(text, match.start);
      continue;
    }
    ++count;
    int64_t next = range_end(match);
    if (mode == mark_all) {
      replacer.mark_line(match.start);
      if (count == 1) found = match;
    } else {
      int64_t new_end = range_end(match);
      const int32_t code = replacer.replace(match, options, &groups, new_end);
      if (code >= 1000) return code;
      const int64_t delta = new_end - range_end(match);
      // The range grows or shrinks with its text: end 100 and two bytes more give 102.
      end += delta;
      if (options.selection_only) adjusted_selection.count += delta;
      // Going on behind the new text keeps a replacement of "a" by "aa" from matching its own
      // result.
      next = new_end;
    }
    previous_end = next;
    position = match.count == 0 ? position_after(text, next) : next;
  }
  if (count == 0) return not_found();
  if (mode == replace_all && options.selection_only) {
    found = adjusted_selection;
    selection.set_selection(adjusted_selection);
  }
  notifier.on_count(count);
  return 0;
}
