// The pattern-hiding detector: parsed patterns, the hiding test, the flat
// list of a keyed list's patterns and the marked-up text of an entry.
#include "options/filetypes/options_pattern_hiding.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "foundation/core/qel_compare.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_file_types.h"
#include "options/filetypes/options_list_walk.h"
#include "options/filetypes/options_sorted_values.h"

namespace {

// The private-use character that stands for a wildcard or "///" of the
// pattern being tested: no literal of the hiding pattern matches it.
constexpr char16_t kWildcardStandIn[] = u"\uE000";
// The cache's buckets: a few hundred patterns per list.
constexpr uint32_t kCacheBuckets = 257;

// An allocation that answered "no room" is the standard failure.
void require(bool ok) {
  if (!ok) throw std::bad_alloc();
}

// Both parameters deduce T, so this takes temporaries only: an lvalue would deduce a reference
// type and fail to compile.
template <class T>
void append(CombStorage<T>& storage, T&& value) {
  if (storage.push_back(std::forward<T>(value)) == CombStorage<T>::npos) throw std::bad_alloc();
}

bool ends_with_slash(const QelDescStr& text) {
  const int64_t length = text.length();
  // Guards the index below, which would be -1 for an empty text.
  if (length == 0) return false;
  int64_t units = 0;
  return text.get_code_point(length - 1, &units) == '/';
}

// Index just after the last "/", or -1.
int32_t after_last_slash(const QelDescStr& text) {
  int64_t index = 0;
  if (!text.rfind_char('/', &index)) return -1;
  return static_cast<int32_t>(index + 1);
}

}  // namespace

namespace Qel {

// --- one pattern -----------------------------------------------------------------------

void PatternHidingDetector::SPatternProperties::parse(const QelDescStr& text) {
  pattern = text;
  folder_only = ends_with_slash(text);
  // The slash goes before name_start is computed: "src/" becomes "src" with no folder part,
  // whereas the unstripped text would put the name at index 4, past its end.
  if (folder_only) pattern.assign_left(text, text.length() - 1);
  name_start = after_last_slash(pattern);
  // "///name": any number of folder levels before a plain name, which is
  // just the name.
  if (name_start == 3 && pattern.compare(QEL_STR(u"///"), 0, true) == 0) {
    // name_start 3 alone also fits "ab/x", hence the comparison with "///". For "///readme.txt"
    // the pattern becomes "readme.txt" and name_start -1, so it is tested like any plain name.
    QelDescStr rest;
    rest.assign_right(pattern, 3);
    pattern = rest;
    name_start = -1;
  }
  const QelDescStr stand_in = QEL_STR(kWildcardStandIn);
  normalised = PatternText(pattern);
  require(normalised.replace(QEL_STR(u"?"), stand_in));
  require(normalised.replace(QEL_STR(u"*"), stand_in));
  require(normalised.replace(QEL_STR(u"///"), stand_in));
  normalised_name_start = -1;
  if (name_start != -1) {
    const int32_t after = after_last_slash(normalised);
    normalised_name_start = after < 0 ? 0 : after;
  }
  std::vector<uint32_t> code_points;
  // Wildcards are left out because they demand no particular character of the other pattern; "/"
  // stays in as a literal.
  for (QelCodePointCursor it(pattern), end(pattern, true); it != end; ++it)
    if (*it != '*' && *it != '?') code_points.push_back(*it);
  // The order is all parse needs; the stack limit is out of reach.
  (void)qel_quick_sort(code_points.data(), static_cast<uint32_t>(code_points.size()), SQelUlongComparator{});
  literals = QelDescStr();
  literals.set_encoding(QelEncoding::utf16);
  // Comparing with the previous element drops repeats only because the array is sorted: "*.txt"
  // yields ".", "t", "t", "x" and then ".tx".
  for (size_t k = 0; k < code_points.size(); ++k)
    if (k == 0 || code_points[k] != code_points[k - 1]) require(literals.append_code_point(code_points[k], QelEncoding::utf16));
}

// Not const, since the first real match fills this pattern's matcher. The cheap rejections come
// first, so a pair they settle compiles nothing.
bool PatternHidingDetector::SPatternProperties::hides(const SPatternProperties& other) {
  if (folder_only != other.folder_only) return false;
  const bool has_folder = name_start != -1;
  const bool other_has_folder = other.name_start != -1;
  // A pattern tied to a folder cannot cover one that accepts the name in any folder.
  if (has_folder && !other_has_folder) return false;
  bool missing = false;
  // Walks both literal sets in step, which needs the ascending order parse gave them. "*.txt"
  // against "*.doc" stops here, as "t" and "x" are absent from the second.
  qel_sorted_includes(QelCodePointCursor(literals), QelCodePointCursor(literals, true),
                      QelCodePointCursor(other.literals), QelCodePointCursor(other.literals, true), missing,
                      SQelUlongComparator{});
  if (missing) return false;
  // The matcher lives in the cached entry, so later pairs and later runs reuse it; the emptiness
  // test keeps the pattern from being added twice.
  if (matcher.is_empty()) {
    matcher.set_case_mode(0);
    matcher.set_anchored(true);
    matcher.add_pattern(pattern);
  }
  if (!has_folder && other_has_folder) {
    QelDescStr name;
    name.assign_right(other.normalised, other.normalised_name_start);
    return matcher.matches(name);
  }
  return matcher.matches(other.normalised);
}

// --- the flat list ---------------------------------------------------------------------

PatternHidingDetector::PatternHidingDetector() : m_cache(kCacheBuckets) {}

PatternHidingDetector::SPatternProperties& PatternHidingDetector::get_properties(const QelDescStr& pattern) {
  PatternText key(pattern);
  int64_t backslash = 0;
  // Done before the lookup, so "src\a.c" and "src/a.c" share one cache entry.
  if (key.find_char('\\', &backslash)) require(key.replace(QEL_STR(u"\\"), QEL_STR(u"/")));
  bool existed = false;
  SPatternProperties* properties = m_cache.find_or_insert(key, &existed);
  properties->used = true;
  if (!existed) {
    try {
      properties->parse(key);
    } catch (...) {
      // No half-parsed entry stays for the next run to trust.
      m_cache.remove(key);
      throw;
    }
  }
  return *properties;
}

void PatternHidingDetector::find_hiding_pairs(const IArrayConst<PatternText>& patterns,
                                              CombStorage<SHidingPair>& out) {
  out.remove(0, out.count());
  // Clears the marks of the previous run; only patterns looked up from here on survive the pruning
  // at the end.
  for (auto& cell : m_cache) cell.value.used = false;
  const uint32_t n = patterns.count();
  // A flag is set once its pattern is found hidden or empty, and the outer loop then skips it as a
  // hiding side. For "*", "*.txt", "a.txt" the pairs are (0,1) and (0,2), and (1,2) is not tried.
  FixedStorageS<uint8_t> settled;
  require(settled.allocate_zeroed(n));
  for (uint32_t i = 0; i < n; ++i) {
    if (settled.data()[i]) continue;
    for (uint32_t j = i + 1; j < n; ++j) {
      const PatternText& later = *patterns.item(j);
      if (later.is_empty()) {
        settled.data()[j] = 1;
        continue;
      }
      const SPatternProperties& hidden = get_properties(later);
      // Both references are in use at once, so the cache must not move the first entry when this
      // call inserts another. They can be the same entry: a repeated "*.txt" is hidden by its
      // first occurrence.
      SPatternProperties& hiding = get_properties(*patterns.item(i));
      if (hiding.hides(hidden)) {
        // The inner loop goes on after a hit, so all pairs of one hiding pattern stand next to
        // each other; build relies on that for its ranges.
        append(out, SHidingPair{i, j});
        settled.data()[j] = 1;
      }
    }
  }
  // A pattern that throws above skips this pruning, and unused entries then stay until a later run
  // completes. A list of one pattern looks nothing up, so it leaves the cache empty.
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    if (it->value.used)
      ++it;
    else
      it = m_cache.erase(it);
  }
}

}  // namespace Qel

// --- a keyed list ----------------------------------------------------------------------

void QxConfigPatternHidingDetector::set_config(QxConfig* list, EntryNameCallback entry_name,
                                               EntryPatternsCallback entry_patterns, EscapeCallback escape,
                                               MarkCallback mark) {
  m_list = list;
  m_entry_name = std::move(entry_name);
  m_entry_patterns = std::move(entry_patterns);
  m_escape = std::move(escape);
  m_mark = std::move(mark);
  if (!list) {
    // No list, nothing described: the last list's patterns must not be
    // marked in whatever text comes next.
    m_patterns.release_blocks();
    m_infos.remove(0, m_infos.count());
    m_pairs.remove(0, m_pairs.count());
    m_entry_ranges.free_array();
    return;
  }
  // Comes last because build reads the list and the callbacks stored above.
  build();
}

QelDescStr QxConfigPatternHidingDetector::entry_text(const EntryNameCallback& callback, uint32_t entry) {
  QelDescStr text;
  if (!m_list || !callback) return text;
  QxConfig::ObjectRef member = m_list->find_by_number(entry);
  // The member may be null, so a callback has to accept that. The local reference holds the object
  // while the callback reads it.
  callback(text, member.get());
  return text;
}

void QxConfigPatternHidingDetector::build() {
  if (!m_list) return;
  m_patterns.release_blocks();
  m_infos.remove(0, m_infos.count());
  m_pairs.remove(0, m_pairs.count());
  const uint32_t n = m_list->count();
  require(m_entry_ranges.allocate_zeroed(n));
  static const uint32_t kSeparators[] = {';', '\n', '\r'};
  for (uint32_t a = 0; a < n; ++a) {
    const QelDescStr text = entry_text(m_entry_patterns, a);
    const uint32_t first = m_patterns.count();
    if (!text.is_empty()) {
      CQELList<QelDescStr> pieces;
      text.split_any(pieces, kSeparators, 3);
      const uint32_t unit = text.unit_size();
      for (QelDescStr& piece : pieces) {
        piece.trim_spaces();
        int64_t byte_offset = 0;
        // The pieces must still point into the text's own buffer, as their position is found by
        // address. In "*.txt; *.md" with two-byte units the second piece lies at byte 14, so its
        // offset is 7.
        if (piece.is_empty() || !piece.is_inside(text, &byte_offset)) continue;
        append(m_patterns, PatternText(piece));
        // Appended in step with m_patterns: one index serves both arrays and is also the index the
        // pairs use.
        append(m_infos, SPatternInfo{static_cast<uint32_t>(byte_offset / unit), static_cast<uint32_t>(piece.length()),
                                     static_cast<int32_t>(a), -1, SQelRange{0, 0}});
      }
    }
    // Written for an entry without patterns too, with count 0, so the index here stays the entry's
    // number.
    m_entry_ranges.data()[a] = SQelRange{first, m_patterns.count() - first};
  }
  find_hiding_pairs(m_patterns, m_pairs);
  for (uint32_t k = 0; k < m_pairs.count(); ++k) {
    const SHidingPair& pair = *m_pairs.address(k);
    // Later pairs overwrite earlier ones: for "*.txt", "a.*", "a.txt" the pairs are (0,2) and
    // (1,2), and pattern 2 ends with hidden_by 1.
    m_infos.address(pair.hidden)->hidden_by = static_cast<int32_t>(pair.hiding);
    SQelRange& hides = m_infos.address(pair.hiding)->hides;
    // The first pair needs its own case: widening the initial {0, 0} with k = 3 would give {0, 4}
    // and claim pairs of other patterns. Afterwards {0, 1} widened with k = 1 becomes {0, 2}.
    if (hides.count == 0) {
      hides = SQelRange{k, 1};
    } else {
      const uint32_t start = std::min(hides.start, k);
      const uint32_t end = std::max(hides.start + hides.count, k + 1);
      hides = SQelRange{start, end - start};
    }
  }
}

QelDescStr QxConfigPatternHidingDetector::describe_hidden(uint32_t entry) {
  const QelDescStr text = entry_text(m_entry_patterns, entry);
  const int64_t length = text.length();
  CQELList<QelDescStr> pieces;
  auto escaped = [this](const QelDescStr& plain) {
    QelDescStr out;
    if (m_escape)
      m_escape(out, plain);
    else
      out = plain;
    return out;
  };
  auto mark = [this](bool is_hiding, bool is_hidden, bool opening, uint32_t h, uint32_t d,
                     const QelDescStr& hiding_name, const QelDescStr& hidden_name) {
    QelDescStr out;
    if (m_mark)
      m_mark(out, is_hiding, is_hidden, opening, *m_patterns.address(h), hiding_name, *m_patterns.address(d),
             hidden_name);
    return out;
  };
  // The code units of the text already put into pieces; it never decreases, so nothing is output
  // twice.
  int64_t end = 0;
  if (entry < m_entry_ranges.count()) {
    const SQelRange range = *m_entry_ranges.item(entry);
    const uint32_t last = std::min<uint32_t>(range.start + range.count, m_infos.count());
    for (uint32_t i = range.start; i < last; ++i) {
      const SPatternInfo& info = *m_infos.address(i);
      const bool is_hiding = info.hides.count > 0;
      const bool is_hidden = info.hidden_by != -1;
      if (!is_hiding && !is_hidden) continue;
      const uint32_t h = is_hiding ? i : static_cast<uint32_t>(info.hidden_by);
      // A pattern that hides several is described with the first of them only.
      const uint32_t d = is_hidden ? i : m_pairs.address(info.hides.start)->hidden;
      const QelDescStr hiding_name = entry_text(m_entry_name, static_cast<uint32_t>(m_infos.address(h)->entry));
      const QelDescStr hidden_name = entry_text(m_entry_name, static_cast<uint32_t>(m_infos.address(d)->entry));
      const int64_t start = std::min<int64_t>(info.offset, length);
      QelDescStr before;
      // Takes the separators and blanks since the last marked pattern, and unmarked patterns with
      // them. In "*.txt; a.txt" with both marked, this is "; " from 5 to 7 on the second pass.
      before.assign_range(text, end, std::max(end, start));
      pieces.push_back(escaped(before));
      pieces.push_back(mark(is_hiding, is_hidden, true, h, d, hiding_name, hidden_name));
      // The pattern comes from the last build, not from the current text, which may have changed
      // since.
      pieces.push_back(escaped(*m_patterns.address(i)));
      pieces.push_back(mark(is_hiding, is_hidden, false, h, d, hiding_name, hidden_name));
      end = std::max(end, std::min<int64_t>(int64_t(info.offset) + info.length, length));
    }
  }
  QelDescStr rest;
  rest.assign_right(text, end);
  pieces.push_back(escaped(rest));
  QelDescStr result;
  QelDescStr::join(result, pieces, QelDescStr());
  return result;
}

QelDescStr QxConfigPatternHidingDetector::describe_hidden(const QelDescStr& key) {
  uint32_t entry = 0;
  if (!key.to_uint32(10, &entry))
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in QxConfigPatternHidingDetector::describe_hidden, key $0 is no number"), key);
  return describe_hidden(entry);
}

// --- file types ------------------------------------------------------------------------

QelDescStr& qx_file_type_entry_name(QelDescStr& out, IQxConfigurationObject* entry) {
  const SQxBivaneFileTypesOptions* file_type = options_lists::as<SQxBivaneFileTypesOptions>(entry);
  out = file_type ? file_type->label : QelDescStr();
  return out;
}

QelDescStr& qx_file_type_entry_patterns(QelDescStr& out, IQxConfigurationObject* entry) {
  const SQxBivaneFileTypesOptions* file_type = options_lists::as<SQxBivaneFileTypesOptions>(entry);
  // An inactive file type gives an empty text instead of being left out, so the numbers of the
  // entries after it do not shift.
  out = file_type && file_type->active ? file_type->patterns : QelDescStr();
  return out;
}
