/*
 * Decisions about pages and URLs that keep no state: the functions answer from their arguments,
 * and the last one updates the list it is given. The open mode ignores letter case while the drop
 * test compares exactly, so "ZPHS" opens as a saved comparison yet does not stop a drop from
 * offering one. qx_url_extension gives the dotless form that both tests expect.
 */
#include "app/app_page_rules.h"

#include "foundation/io/qel_file_name.h"
#include "vfs/vfs_object_model.h"

int32_t qx_resolve_insert_position(int32_t position, int32_t page_count, int32_t selected) {
  if (position == QX_INSERT_LAST || position == QX_INSERT_LAST_TOO) return page_count;
  if (position == QX_INSERT_AFTER_SELECTED || position == QX_INSERT_AFTER_SELECTED_TOO)
    return selected < 0 ? 0 : selected + 1;
  // With 3 pages, 3 is still valid and appends; 4 or an unlisted negative such as -1 also becomes
  // 3.
  return position < 0 || position > page_count ? page_count : position;
}

bool qx_is_saved_comparison_extension(const QelDescStr& extension, bool ignore_case) {
  // Whatever the text's encoding; case mode 1 compares lower-case forms.
  const int32_t mode = ignore_case ? 1 : 0;
  return extension.compare(QEL_STR(u"zphs"), mode) == 0 || extension.compare(QEL_STR(u"zpht"), mode) == 0;
}

int32_t qx_decide_open_mode(int32_t mode, const QelDescStr& extension) {
  if (mode != QX_OPEN_BY_EXTENSION) return mode;
  return qx_is_saved_comparison_extension(extension, true) ? QX_OPEN_SAVED_COMPARISON : QX_OPEN_PLAIN_FILE;
}

bool qx_drop_offers_comparison(const std::vector<QelDescStr>& extensions) {
  if (extensions.size() != 2 && extensions.size() != 3) return false;
  for (const QelDescStr& extension : extensions)
    if (qx_is_saved_comparison_extension(extension, false)) return false;
  return true;
}

QelDescStr qx_url_extension(IQxDCVFSUrl* url) {
  if (!url) return QelDescStr();
  CQELFileName path;
  url->get_path(path);
  return path.get_extension(false);
}

void qx_remember_comparison_file(QxRecentUrlList& list, const QxUrlPtr& url, const QelDateTime& date) {
  SQxBivaneRecentUrl entry;
  entry.url = url;
  entry.date = date;
  SQxRecentUrlListOps::add(list, entry);
}
