// The find and replace engine (see the header).
#include "documents/text/doc_text_find_replace.h"

#include <algorithm>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_error_type.h"
#include "foundation/io/qel_user_interface.h"
#include "script/builtins/qel_builtin_regexp.h"

namespace {

using Range = QxFindReplaceEngine::Range;

int64_t range_end(const Range& r) { return r.start + std::max<int64_t>(r.count, 0); }

// Brackets one command as a unit of work of the viewer's user interface.
class WorkBracket {
 public:
  explicit WorkBracket(VqUserInterface* ui) : m_ui(ui) {
    if (m_ui) m_ui->begin_work(0);
  }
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

int32_t not_found() {
  QelError::clear_thread_description();
  return QEL_ERR_NOT_FOUND;
}

}  // namespace

bool QxFindReplaceEngine::SOptions::operator==(const SOptions& other) const {
  return valid && other.valid && text_to_find.compare(other.text_to_find) == 0 &&
         text_to_replace.compare(other.text_to_replace) == 0 && whole_word == other.whole_word &&
         match_case == other.match_case && search_up == other.search_up && wrap == other.wrap &&
         regular_expression == other.regular_expression && selection_only == other.selection_only &&
         within_differences == other.within_differences;
}

QelDescStr QxFindReplaceEngine::SOptions::get_find_pattern() const {
  return regular_expression ? text_to_find : Qel::RegularExpression::escape(text_to_find);
}

QxFindReplaceEngine::QxFindReplaceEngine(VqUserInterface* user_interface) : m_user_interface(user_interface) {}

bool QxFindReplaceEngine::find_in_range(QelTextEnumerator& text, const Range& range,
                                        const Qel::RegularExpression& expression,
                                        Qel::RegularExpression::Results* groups, bool search_up, uint32_t flags,
                                        QelBreakerRef breaker) {
  const int64_t length = static_cast<int64_t>(text.get_length());
  const int64_t start = std::clamp<int64_t>(range.start, 0, length);
  const int64_t end = std::clamp<int64_t>(range_end(range), start, length);
  if (range.count < 0) return false;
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
  bool found = false;
  if (!options.within_differences || !ranges) {
    found = find_in_range(text, range, expression, &results, search_up, flags, breaker);
  } else {
    const int64_t low = range.start;
    const int64_t high = range_end(range);
    int64_t position = search_up ? high : low;
    while (!found && low <= position && position <= high) {
      const Range remaining = search_up ? Range{low, position - low} : Range{position, high - position};
      Range next = ranges->next_range(remaining, search_up);
      if (next.count <= 0) break;
      // Only the part of the difference inside the range still to search.
      const int64_t next_start = std::max(next.start, remaining.start);
      const int64_t next_end = std::min(range_end(next), range_end(remaining));
      if (next_end < next_start) break;
      found = find_in_range(text, Range{next_start, next_end - next_start}, expression, &results, search_up, flags,
                            breaker);
      const int64_t moved = search_up ? next_start : next_end;
      if (moved == position && next_end == next_start) break;  // an enumerator that does not move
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
    QEL_STR("\\<$0\\>").parameterize_args(wrapped, 1, pattern);
    pattern = wrapped;
  }
  Qel::RegularExpression expression;
  const uint32_t compile_flags = options.match_case ? Qel::RegularExpression::multi_line
                                                    : (Qel::RegularExpression::multi_line |
                                                       Qel::RegularExpression::case_insensitive);
  if (const int32_t code = expression.compile(pattern, compile_flags); code != 0) return code;

  Range current = none_range;
  bool ends_after = false;
  if (!selection.get_selection_after(-1, current, ends_after)) current = Range{0, 0};
  if (current.count < 0) current.count = 0;
  const int64_t length = static_cast<int64_t>(text.get_length());
  Qel::RegularExpression::Results groups;

  if (mode == find_next || mode == replace_and_find_next) {
    if (state.anchor_set && !(options == state.last_options)) {
      state.anchor_set = false;
      state.wrapped = false;
    }
    if (state.anchor_set && current.count > 0 && !(current == state.last_found)) {
      state.anchor_set = false;
      state.wrapped = false;
    }
    if (mode == replace_and_find_next && current.count > 0) {
      Range match = none_range;
      if (find_in_ranges(text, expression, options, current, match, false, 0, &groups, nullptr)) {
        int64_t new_end = range_end(match);
        const int32_t code = replacer.replace(match, options, &groups, new_end);
        if (code >= 1000) return code;
        const int64_t delta = new_end - range_end(match);
        const Range old_selection = current;
        current = Range{old_selection.start, std::max<int64_t>(new_end - old_selection.start, 0)};
        selection.set_selection(current);
        state.last_found = old_selection;
        if (state.anchor_set) {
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
      const int64_t from = std::min(selection_end + (after_empty_match ? 1 : 0), length_now);
      first_part = after_empty_match && selection_end >= length_now ? Range{length_now, -1} : Range{from, length_now - from};
      second_part = Range{0, selection_end};
    } else {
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
    if (!wrapped_now) notifier.on_found();
    if (state.anchor_set && state.wrapped) {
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
  while (position <= end) {
    Range match = none_range;
    if (!find_in_ranges(text, expression, options, Range{position, end - position}, match, false, 0, &groups, ranges))
      break;
    // An empty match right where the previous match ended belongs to it.
    if (match.count == 0 && match.start == previous_end) {
      position = match.start + 1;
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
      end += delta;
      if (options.selection_only) adjusted_selection.count += delta;
      next = new_end;
    }
    previous_end = next;
    position = match.count == 0 ? next + 1 : next;
  }
  if (count == 0) return not_found();
  if (mode == replace_all && options.selection_only) {
    found = adjusted_selection;
    selection.set_selection(adjusted_selection);
  }
  notifier.on_count(count);
  return 0;
}
