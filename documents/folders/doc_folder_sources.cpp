/*
 * Settles the questions a folder document has about its sources: which kind it is, which columns a
 * side shows, under which key two sides' items pair up, and whether a source can be listed as a
 * folder. The key functions build on each other: the object's name is read first, then decomposed,
 * then upper-cased if case does not count. The source check runs from preparation to capability to
 * folder test and stops at the first failure. Apart from these stateless functions, FlushThrottle
 * keeps the time of its last firing and so paces repeated work.
 */
#include "documents/folders/doc_folder_sources.h"

#include <chrono>
#include <vector>

#include "documents/doc_converter_chain.h"
#include "documents/doc_sources_cache.h"
#include "documents/folders/doc_fsp_feeder.h"
#include "foundation/core/qel_error_codes.h"
#include "platform/normalize.h"
#include "vfs/vfs_object_model.h"

namespace folder_document {

namespace {
constexpr int32_t kResultColumn = 5;
constexpr int32_t kActionsColumn = 6;
constexpr int32_t kChangeCountColumn = 7;
constexpr int32_t kOutputSide = 3;
}  // namespace

bool is_comparison_only_kind(int32_t kind) { return kind == 1 || kind == 3 || kind == 4; }

// For kinds 1 to 7, asking for comparison only gives a kind that is_comparison_only_kind accepts.
// Kind 7 does not come back: it becomes 1 or 2, and switching again moves between those two.
int32_t switched_kind(int32_t kind, bool comparison_only) {
  switch (kind) {
    case 1:
    case 2:
    case 7:
      return comparison_only ? 1 : 2;
    case 3:
    case 5:
      return comparison_only ? 3 : 5;
    case 4:
    case 6:
      return comparison_only ? 4 : 6;
    default:
      return kind;
  }
}

QelDescStr toolbar_name() { return QEL_STR(u"fnMergeFolderFrameToolbar"); }

QelDescStr options_menu_name(int32_t kind) {
  return kind >= 3 && kind <= 6 ? QEL_STR(u"fnFoldersComparisonOptionsMenu") : QelDescStr();
}

QelDescStr export_menu_name() { return QEL_STR(u"fnFoldersExportMenu"); }

// For a used side, column 5 is true on side 3 and false on side 0, while column 7 is the reverse.
// A column other than 5, 6 and 7 shows on all used sides.
bool side_has_column(int32_t column, int32_t side, bool side_used) {
  if (!side_used) return false;
  if (side == kOutputSide) return column != kChangeCountColumn;
  return column != kResultColumn && column != kActionsColumn;
}

bool match_key(const QxObjectPtr& object, QelDescStr& key, void* /*data*/) {
  const auto* item = dynamic_cast<const QxFspTreeObject*>(object.get());
  // The key is written on failure too, so a caller's earlier key does not survive.
  key = item ? item->name() : QelDescStr();
  return !key.is_empty();
}

// Composed and decomposed spellings get one key: U+00E9 becomes "e" followed by U+0301, the same
// as a name already stored that way.
QelDescStr normalised_match_key(const QelDescStr& key, bool compare_names_sensitively) {
  if (key.is_empty()) return key;
  QelDescStr text;
  try {
    text = key.to_wide();
  } catch (const QelError&) {  // no UTF-16 form: the key as it is
    return key;
  }
  const auto* units = reinterpret_cast<const char16_t*>(text.get_data());
  const int length = static_cast<int>(text.byte_length() / 2);
  QelDescStr normal = text;
  if (platform::normalize_available()) {
    // The first call has no buffer and only asks for the room; the key then takes the length the
    // second call returns, not the size of the buffer.
    const int room = platform::normalize_string(platform::NormalizationD, units, length, nullptr, 0);
    if (room <= 0) return key;  // refused (a lone surrogate): the name keeps its own key
    std::vector<char16_t> buffer(static_cast<size_t>(room));
    const int written = platform::normalize_string(platform::NormalizationD, units, length, buffer.data(), room);
    if (written <= 0) return key;
    normal = QelDescStr(buffer.data(), written, QelEncoding::utf16);
  }
  if (compare_names_sensitively) return normal;
  QelDescStr upper = normal;
  // The upper-casing works on a copy, so a failure can still return the normalised text.
  if (!upper.make_upper()) return normal;
  return upper;
}

bool normalised_match_key_of(const QxObjectPtr& object, QelDescStr& key, void* data) {
  QelDescStr name;
  if (!match_key(object, name, nullptr)) {
    key = QelDescStr();
    return false;
  }
  const bool sensitively = data ? *static_cast<const bool*>(data) : true;
  key = normalised_match_key(name, sensitively);
  return true;
}

QelSavedError check_folder_source(QxApp* application, SQxBivaneSharedDocumentsOptions& shared,
                                  SSourceCachedInformation& cache, VqUserInterface* ui) {
  SSingleSourceCachePointerProxy one(&cache);
  const QelSavedError prepared = prepare_sources(application, shared, one, ui, SQxPreparationContext());
  if (qel_is_error(prepared.code())) return prepared;
  IQxDCVFSUrl* url = cache.get_effective_url();
  // A source without a URL passes, and this test must come before the capability test, which reads
  // through the pointer.
  if (!url) return QelSavedError();
  if ((url->get_capabilities() & QxCapability::kListFolders) == 0)
    return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, qel_translate(u"This system does not support listing folders")));
  bool folder = false;
  const QelSavedError checked = cache.check_is_folder(folder, ui);
  if (qel_is_error(checked.code())) return checked;
  if (folder) return QelSavedError();
  QelDescStr shown;
  url->get_display_string(shown);
  QelDescStr text;
  qel_translate(u"The path $0 does not point to a folder").parameterize(text, &shown, 1);
  return QelSavedError(QelError(QEL_ERR_WRONG_TYPE, text));
}

// now() reads m_clock and m_data, so both must stay declared before m_last in the class: members
// are initialised in order of declaration.
FlushThrottle::FlushThrottle(Clock clock, void* data) : m_clock(clock), m_data(data), m_last(now()) {}

int64_t FlushThrottle::now() const {
  if (m_clock) return m_clock(m_data);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool FlushThrottle::fire() {
  const int64_t at = now();
  // The comparison is strict. Built at 0, it does not fire at 1000 but does at 1001; the next
  // firing is then possible from 1202, not at 1201. A refused call leaves m_last alone, so
  // frequent polling does not put off the firing.
  if (at - m_last <= (m_first ? kFirstPeriod : kPeriod)) return false;
  m_first = false;
  m_last = at;
  return true;
}

}  // namespace folder_document
