// The listing transfer's data path: bytes, parser, feeder.
#include "vfs/web/web_list_handler.h"

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"

namespace {

// Not cached: the folder itself, its parent, no name, or a path.
bool cacheable_name(const QelDescStr& name) {
  const QelDescStr wide = name.to_wide();
  // Over the units in place: every line of a listing passes here.
  const auto cacheable = [](const auto* units, size_t n) {
    if (n == 0 || (n == 1 && units[0] == '.') || (n == 2 && units[0] == '.' && units[1] == '.')) return false;
    for (size_t i = 0; i < n; ++i)
      if (units[i] == '/' || units[i] == '\\') return false;
    return true;
  };
  switch (wide.get_encoding()) {
    case QelEncoding::utf16:
      return cacheable(reinterpret_cast<const char16_t*>(wide.get_data()), static_cast<size_t>(wide.byte_length()) / 2);
    case QelEncoding::utf32:
      return cacheable(reinterpret_cast<const char32_t*>(wide.get_data()), static_cast<size_t>(wide.byte_length()) / 4);
    default:
      break;
  }
  if (wide.is_empty() || wide.compare(QEL_STR(u".")) == 0 || wide.compare(QEL_STR(u"..")) == 0) return false;
  for (int64_t i = 0; i < wide.length(); ++i) {
    const uint32_t c = wide.get_code_point(i, nullptr);
    if (c == '/' || c == '\\') return false;
  }
  return true;
}

// Whether a folder header, relative to the listed folder, climbs out of
// it: a step "..". What a server lists there is not the listed tree's.
bool climbs_out(const QelDescStr& folder) {
  const QelDescStr wide = folder.to_wide();
  const int64_t n = wide.length();
  int64_t step = 0;
  for (int64_t i = 0; i <= n; ++i) {
    const uint32_t c = i < n ? wide.get_code_point(i, nullptr) : '/';
    if (c != '/' && c != '\\') continue;
    if (i - step == 2 && wide.get_code_point(step, nullptr) == '.' && wide.get_code_point(step + 1, nullptr) == '.')
      return true;
    step = i + 1;
  }
  return false;
}

}  // namespace

QxFSCUrlListHandler::QxFSCUrlListHandler(IQxDCVFSUrl* base_url, QxFSCache* cache, int32_t format)
    : m_feeder(base_url, cache, false), m_format(format) {
  if (format != kListFormat) m_parser.set_facts_format();
}

size_t QxFSCUrlListHandler::take(const char* data, size_t size, size_t count) {
  const size_t n = size * count;
  if (m_format == kMlstFormat) {
    if (size == 0) return 0;
    // The reply's own lines ("250-...", "250 End"): only the indented facts
    // line is an item.
    if (n == 0 || data[0] != ' ') return n;
  }
  if (qel_is_error(m_status)) return 0;
  m_status = feed(data, n, true);
  return qel_is_error(m_status) ? 0 : n;
}

int32_t QxFSCUrlListHandler::flush() {
  if (!qel_is_error(m_status)) m_status = feed("", 0, false);
  return m_status;
}

int32_t QxFSCUrlListHandler::feed(const char* data, size_t n, bool more) {
  QelByteStream stream;
  stream.attach_memory(data, n);
  QelTextStreamReader reader(stream.begin(), QelEncoding::raw_bytes, false);
  for (;;) {
    bool has_entry = false;
    SListingEntry entry;
    const int32_t result = m_parser.parse_next_line(reader, more, has_entry, entry);
    if (result == QxFtpListingParser::kNoCompleteLine) return QEL_OK;
    if (qel_is_error(result)) return result;
    if (!has_entry) {
      const QelDescStr& folder = m_parser.sub_folder();
      if (folder.compare(m_folder) != 0) {
        // A header outside the listed folder: its entries are passed over.
        m_outside = climbs_out(folder);
        if (!m_outside) {
          const QelError moved = m_feeder.set_folder(folder, true);
          if (qel_is_error(moved.code())) return moved.code();
        }
        m_folder = folder;
      }
      continue;
    }
    m_last = entry;
    if (!m_outside && cacheable_name(entry.name)) add_listed_entry(m_feeder, entry);
  }
}
