#pragma once
// The main window's rules for documents in pages, without a window: where a
// new page goes, how one URL opens (a plain file or a saved comparison),
// when a drop of files offers a comparison, and the list of recently opened
// comparison files of the settings ("zph_mru").
#include <cstdint>
#include <vector>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_mru.h"

// Insert positions of a new page: an index, or one of these codes.
inline constexpr int32_t QX_INSERT_LAST = -10;           // after the last page
inline constexpr int32_t QX_INSERT_LAST_TOO = -7;        // the same
inline constexpr int32_t QX_INSERT_AFTER_SELECTED = -9;  // after the selected page, 0 without one
inline constexpr int32_t QX_INSERT_AFTER_SELECTED_TOO = -6;

// The index a position stands for among page_count pages with the page
// selected (-1: none). An index out of range appends.
int32_t qx_resolve_insert_position(int32_t position, int32_t page_count, int32_t selected);

// How open_url opens a URL.
inline constexpr int32_t QX_OPEN_PLAIN_FILE = 0;
inline constexpr int32_t QX_OPEN_SAVED_COMPARISON = 1;  // a status (".zphs") or template (".zpht") file
inline constexpr int32_t QX_OPEN_BY_EXTENSION = 2;

// Whether the file-name extension (without its dot) names a saved
// comparison: "zphs" or "zpht", exactly or regardless of case.
bool qx_is_saved_comparison_extension(const QelDescStr& extension, bool ignore_case);
// The mode a URL with the extension opens in: QX_OPEN_BY_EXTENSION becomes
// a saved comparison for "zphs" and "zpht" in any letter case, else a plain
// file; the other modes stay.
int32_t qx_decide_open_mode(int32_t mode, const QelDescStr& extension);
// Whether dropped files with these extensions offer a comparison (question
// 44): two or three of them, none exactly "zphs" or "zpht".
bool qx_drop_offers_comparison(const std::vector<QelDescStr>& extensions);
// The extension (without its dot) of a URL's path; empty for null.
QelDescStr qx_url_extension(IQxDCVFSUrl* url);

// The saved comparison's URL put first in the list of recently opened
// comparison files with the date (nothing for a URL that may not be
// remembered).
void qx_remember_comparison_file(QxRecentUrlList& list, const QxUrlPtr& url, const QelDateTime& date);
