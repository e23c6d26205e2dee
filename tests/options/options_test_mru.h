#pragma once
// Helpers of the most-recently-used tests: local URLs, what a URL list
// shows, newest first, a URL remembered now, and the texts of a list.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_list.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_mru.h"
#include "xml/xml_test_util.h"

namespace options_test {

using Strings = std::vector<std::string>;

inline QxUrlPtr local(const std::string& path, uint32_t flags = 0) {
  SQxUrlCreation creation;
  creation.flags = flags;
  QxUrlPtr url;
  EXPECT_TRUE(qx_make_local_url(xml_test::utf8(path), creation, &url, nullptr)) << path;
  return url;
}

// The display strings of the entries, "<none>" for an entry without URL.
inline Strings listed(const QxRecentUrlList& list) {
  Strings out;
  for (const SQxBivaneRecentUrl& entry : list) {
    QelDescStr shown;
    if (entry.url) entry.url->get_display_string(shown);
    out.push_back(entry.url ? xml_test::bytes(shown) : "<none>");
  }
  return out;
}

// The local path remembered in the list, dated now.
inline void add_recent(QxRecentUrlList& list, const std::string& path) {
  SQxRecentUrlListOps::add(list, SQxBivaneRecentUrl{local(path), QelDateTime::now()});
}

// The texts of a list, head first.
inline Strings texts(const CQELList<QelDescStr>& list) {
  Strings out;
  for (const QelDescStr& text : list) out.push_back(xml_test::bytes(text));
  return out;
}

}  // namespace options_test
