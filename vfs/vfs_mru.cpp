// Most-recently-used URL lists and the merged set of several lists.
#include "vfs/vfs_mru.h"

#include <bit>
#include <cstdint>

namespace {

// Local file names compare case-sensitively here, as the file system names
// them; other display strings compare exactly too.
constexpr int32_t kLocalNameCaseMode = 0;
constexpr int32_t kExactCaseMode = 0;

// Both URLs must carry the local-names capability; if one is local and the other is not, the pair
// falls back to the exact mode. A URL without a file system reports no capabilities and so falls
// back too.
int32_t case_mode_of(const IQxDCVFSUrl& a, const IQxDCVFSUrl& b) {
  const bool local = (a.get_capabilities() & QxCapability::kLocalNames) != 0 &&
                     (b.get_capabilities() & QxCapability::kLocalNames) != 0;
  return local ? kLocalNameCaseMode : kExactCaseMode;
}

int32_t compare_display_strings(const IQxDCVFSUrl& a, const IQxDCVFSUrl& b) {
  QelDescStr text_a;
  QelDescStr text_b;
  a.get_display_string(text_a);
  b.get_display_string(text_b);
  return text_a.compare(text_b, case_mode_of(a, b));
}

}  // namespace

// With every bit set the double is a NaN, so is_nan() holds for it and the date orders below can
// recognise it.
QelDateTime SQxBivaneRecentUrl::undefined_date() { return QelDateTime(std::bit_cast<double>(~uint64_t{0})); }

bool qx_recent_urls_same(const IQxDCVFSUrl* a, const IQxDCVFSUrl* b) {
  if (!a || !b) return !a && !b;
  // The pointer test comes first so that one shared URL object matches itself without two display
  // strings being built.
  return a == b || compare_display_strings(*a, *b) == 0;
}

int32_t qx_compare_recent_urls(const IQxDCVFSUrl* a, const IQxDCVFSUrl* b) {
  // A null against a URL gives 0 - 1 = -1, a URL against a null 1, two nulls 0.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  if (a == b) return 0;
  return compare_display_strings(*a, *b);
}

int qx_mru_dates_oldest_first(const QelDateTime& a, const QelDateTime& b) {
  // A NaN has no order among numbers, so it is ranked here before compare sees it: undefined
  // against a real date gives 0 - 1 = -1, two undefined dates 0.
  if (a.is_nan() || b.is_nan()) return (a.is_nan() ? 0 : 1) - (b.is_nan() ? 0 : 1);
  return a.compare(b);
}

int qx_mru_dates_newest_first(const QelDateTime& a, const QelDateTime& b) { return qx_mru_dates_oldest_first(b, a); }

// --- QxMRUMergedSet ------------------------------------------------------------------------------

int QxMRUMergedSet::Order::compare(const SQxMRUSetEntry& a, const SQxMRUSetEntry& b) const {
  const int by_date = dates(a.date, b.date);
  if (by_date != 0) return by_date;
  // The URL decides only between equal dates, so one URL with two different dates makes two
  // entries.
  return qx_compare_recent_urls(a.url.get(), b.url.get());
}

QxMRUMergedSet::QxMRUMergedSet(QxMRUDateComparison dates)
    : m_tree(Order{dates ? dates : &qx_mru_dates_oldest_first}) {}

// The tag takes no part in the order: when two groups hold the same URL with the same date, the
// tag inserted first stays.
bool QxMRUMergedSet::insert(const SQxMRUSetEntry& entry) { return m_tree.insert_unique(entry).second; }

// --- SQxRecentUrlListOps -------------------------------------------------------------------------

void SQxRecentUrlListOps::add(QxRecentUrlList& list, const SQxBivaneRecentUrl& entry) {
  if (entry.url && entry.url->is_mru_eligible()) insert(list, entry, true);
}

void SQxRecentUrlListOps::insert(QxRecentUrlList& list, const SQxBivaneRecentUrl& entry, bool trim) {
  list.add(entry, trim);
}

void SQxRecentUrlListOps::push_back(QxRecentUrlList& list, const SQxBivaneRecentUrl& entry) { list.push_back(entry); }

QxUrlPtr SQxRecentUrlListOps::newest_folder(const QxRecentUrlList& list) {
  const SQxBivaneRecentUrl* newest = list.first();
  if (!newest || !newest->url) return QxUrlPtr();
  QxUrlPtr parent;
  // A failing parent is an ordinary outcome here, so its description must not linger on the thread
  // for a later error.
  if (newest->url->get_parent(parent).code() >= QEL_ERR_FIRST) {
    QelError::clear_thread_description();
    return QxUrlPtr();
  }
  return parent;
}

void SQxRecentUrlListOps::merge_into(QxMRUMergedSet& set, const QxRecentUrlList& list, const QelDescStr& tag) {
  for (const SQxBivaneRecentUrl& entry : list) set.insert(SQxMRUSetEntry{entry.url, entry.date, tag});
}

void SQxRecentUrlListOps::copy_from_set(QxRecentUrlList& target, const QxMRUMergedSet& set, const QelDescStr* tag) {
  // The maximum is tested before each append: a target of 16 holding 14 takes two more at the
  // most. Entries skipped for their tag use up no room.
  for (QxMRUMergedSet::iterator it = set.begin(); !it.is_end() && target.count() < target.maximum(); ++it) {
    if (tag && it->tag.compare(*tag, kExactCaseMode) != 0) continue;
    target.push_back(SQxBivaneRecentUrl{it->url, it->date});
  }
}
