// The names a document's options make for titles and save dialogs, and the
// text form of activities.
#include <algorithm>
#include <string>
#include <vector>

#include "documents/doc_document.h"
#include "documents/doc_options.h"
#include "documents/doc_sources_cache.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

namespace {

// Copies the units out because the wide text is a local that ends with this function. The byte
// length is halved since each UTF-16 unit takes two bytes.
std::u16string units_of(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  return std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2);
}

QelDescStr text_of(const std::u16string& units) {
  return QelDescStr(units.data(), static_cast<int64_t>(units.size()));
}

// The path components of a title; "/" separates them (a backslash is a
// character of a name here).
std::vector<std::u16string> components_of(const std::u16string& title) {
  // Empty components are kept: "a//b" gives "a", "" and "b", and an empty title gives one empty
  // component. The result therefore has at least one element, which lets callers take front() or
  // back() without a check.
  std::vector<std::u16string> parts;
  std::u16string::size_type start = 0;
  for (;;) {
    const std::u16string::size_type slash = title.find(u'/', start);
    parts.push_back(title.substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start));
    if (slash == std::u16string::npos) return parts;
    start = slash + 1;
  }
}

std::u16string join(const std::vector<std::u16string>& parts, size_t from, size_t to, const std::u16string& glue) {
  std::u16string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += glue;
    out += parts[i];
  }
  return out;
}

// How many leading components all titles share (names compare exactly:
// local names are case-sensitive).
size_t common_leading(const std::vector<std::vector<std::u16string>>& titles, bool from_end) {
  // Needs at least one title. With from_end the components are compared backwards from the last
  // one, so the same loop finds the shared end instead of the shared start.
  const std::vector<std::u16string>& first = titles.front();
  size_t count = first.size();
  for (const std::vector<std::u16string>& title : titles) {
    size_t same = 0;
    while (same < count && same < title.size()) {
      const std::u16string& a = from_end ? first[first.size() - 1 - same] : first[same];
      const std::u16string& b = from_end ? title[title.size() - 1 - same] : title[same];
      if (a != b) break;
      ++same;
    }
    // The count can only shrink from title to title; the first title, compared with itself, leaves
    // it at its full length.
    count = same;
  }
  return count;
}

// The short name of a title: its last component, cut before a ";".
std::u16string short_name(const std::u16string& title) {
  const std::vector<std::u16string> parts = components_of(title);
  std::u16string last = parts.back();
  const std::u16string::size_type cut = last.find(u';');
  if (cut != std::u16string::npos) last.resize(cut);
  // "dir/a.txt;3" gives "a.txt". A title ending in "/", or whose last component starts with ";",
  // would leave nothing, so the whole title is returned instead.
  return last.empty() ? title : last;
}

}  // namespace

// --- names ---------------------------------------------------------------------------------

void QxBivaneDocumentSOptions::get_sources_title(QelDescStr& out, bool long_form, int32_t /*reserved*/) const {
  out = QelDescStr();
  std::vector<std::u16string> titles;
  // Slot 2 is placed between 0 and 1, and the titles keep this order in the result. Slots without
  // a URL and in-memory texts are left out; if none remains, the result stays empty.
  for (const int32_t slot : {0, 2, 1}) {
    const SSourceDescription& description = source(slot);
    if (!description.url || qx_url_is_memory_text(description.url.get())) continue;
    titles.push_back(units_of(get_source_display_text(slot, false)));
  }
  if (titles.empty()) return;
  if (titles.size() == 1) {
    out = text_of(long_form ? titles.front() : short_name(titles.front()));
    return;
  }
  if (long_form) {
    out = text_of(join(titles, 0, titles.size(), u" # "));
    return;
  }

  // Short: what lies between the components all titles share at their
  // start and at their end.
  std::vector<std::vector<std::u16string>> parts;
  for (const std::u16string& title : titles) parts.push_back(components_of(title));
  const size_t first_count = parts.front().size();
  size_t leading = common_leading(parts, false);
  size_t trailing = common_leading(parts, true);
  if (leading == first_count && trailing == first_count) {
    // All titles are equal: the folder above the file name tells them.
    leading = first_count >= 2 ? first_count - 2 : 0;
    // For "a/b/c" twice, leading becomes 1 and trailing 1, which gives "b # b - c".
    trailing = 1;
  } else {
    // A title fully covered by the shared parts would vanish from the result, so one component is
    // given back, the shared end first. For "a/x/c" and "a/c" both counts are 1; trailing drops to
    // 0 and the result is "x/c # c".
    for (const std::vector<std::u16string>& title : parts) {
      if (leading + trailing < title.size()) continue;
      if (trailing > 0) --trailing;
      else if (leading > 0) --leading;
      break;
    }
  }
  std::vector<std::u16string> cut;
  for (const std::vector<std::u16string>& title : parts) {
    const size_t from = std::min(leading, title.size());
    // The sizes are unsigned, so the subtraction is made only when it cannot wrap, and the end is
    // never placed before the start.
    const size_t to = std::max(from, title.size() > trailing ? title.size() - trailing : 0);
    cut.push_back(join(title, from, to, u"/"));
  }
  std::u16string joined = join(cut, 0, cut.size(), u" # ");
  // Of the shared end only the last component is shown: "p/old/src/f.c" and "p/new/src/f.c" give
  // "old # new - f.c", without "src".
  if (trailing > 0) {
    QelDescStr(u"$0 - $1").parameterize_args(out, 2, text_of(joined), text_of(parts.front().back()));
    return;
  }
  out = text_of(joined);
}

void QxBivaneDocumentSOptions::get_default_name(QelDescStr& out, bool long_form) const {
  out = QelDescStr();
  const bool read_only = QxDocumentKind::is_read_only(kind);
  const bool comparison = QxDocumentKind::is_comparison(kind);
  // A title set on slot 3 wins over every derived name below, except for read-only kinds, which
  // ignore it.
  if (!read_only) out = source(3).title;
  if (long_form) {
    // Each step runs only while the name is still empty, so the order of the lines is the order of
    // preference. A comparison's long form has just the sources' title to fall back on before the
    // untitled text.
    if (comparison) {
      if (out.is_empty()) get_sources_title(out, true);
    } else {
      if (out.is_empty()) out = source(0).title;
      if (out.is_empty()) out = get_source_display_text(3, false);
      if (out.is_empty()) out = get_source_display_text(0, false);
    }
  } else {
    if (out.is_empty()) get_sources_title(out, false);
    if (out.is_empty()) out = get_source_short_name(3, false);
    if (out.is_empty()) out = get_source_short_name(0, false);
  }
  if (!out.is_empty()) return;
  if (QxDocumentKind::is_single_source(kind)) out = qel_translate(u"untitled document");
  else if (QxDocumentKind::is_diff(kind)) out = qel_translate(u"untitled comparison");
  else out = qel_translate(u"untitled merge");
}

// --- activities ------------------------------------------------------------------------------

QelDescStr QxBivaneDocumentSActivity::to_string() const {
  std::u16string text = units_of(mode_name(mode));
  // The format is written just for the two modes for which parse() requires one. The longest text
  // has four parts: mode, format, "as-sub-doc" and "yes".
  if (mode == kExport || mode == kImport) text += u":" + units_of(format_name(format));
  if (as_sub_document) text += u";as-sub-doc:yes";
  return text_of(text);
}

// The fields are assigned after the last check, so a refused text leaves the activity as it was.
bool QxBivaneDocumentSActivity::parse(const QelDescStr& text) {
  // The parts and the separator that ends each (none after the last).
  const std::u16string units = units_of(text);
  std::vector<std::u16string> parts;
  std::vector<char16_t> separators;
  std::u16string::size_type start = 0;
  for (;;) {
    const std::u16string::size_type at = units.find_first_of(u";:", start);
    parts.push_back(units.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
    if (at == std::u16string::npos) break;
    separators.push_back(units[at]);
    start = at + 1;
  }
  const size_t count = parts.size();
  if (count < 1 || count > 4) return false;
  if (count >= 3) {
    if (parts[count - 2] != u"as-sub-doc") return false;
    // The separator before the last part, or the one before that.
    if (separators[count - 2] != u':' && separators[count - 3] != u':') return false;
  }
  const int32_t parsed_mode = mode_index(text_of(parts[0]));
  int32_t parsed_format = kNoFormat;
  if (parsed_mode == kExport || parsed_mode == kImport) {
    // The format comes second, never as the sub-document marker.
    if (count < 2 || (count >= 3 && count - 2 == 1)) return false;
    bool found = false;
    parsed_format = format_index(text_of(parts[1]), &found);
    if (!found || parsed_format > 5) return false;
  }
  mode = parsed_mode;
  format = parsed_format;
  // Any word but "yes" clears the flag. Without a marker the flag keeps the value it had before
  // the call, so reusing an activity object carries it over.
  if (count > 2) as_sub_document = parts[count - 1] == u"yes" ? 1 : 0;
  return true;
}

QelSavedError QxBivaneDocumentSActivity::parse_or_refuse(const QelDescStr& text) {
  if (parse(text)) return qx_code_result(QEL_OK);
  return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"invalid activity string '$0'"), text));
}
