#pragma once
// File-system trees of the feeder tests: local URLs of real temporary
// folders, listing an object through the file-system feeder, and a folder's
// names as the kernel spells them (and as find prints them).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/folders/doc_fsp_feeder.h"
#include "foundation/io/qel_os.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace fsp_test {

inline QxUrlPtr url_of(const std::string& path) {
  return make_local_url(qel_path_from_native_bytes(path), false);
}
inline FileSystemDataCollector& local() { return *FileSystemDataCollector::get_instance(); }

// Listings asked on the main thread go to the plug-in's worker for the
// scope. The worker thread stays for later listings; the program's end of
// the file systems (file_systems_end.cpp) stops it.
struct OnTheWorker {
  OnTheWorker() { local().set_worker_for_main_thread(true); }
  ~OnTheWorker() { local().set_worker_for_main_thread(false); }
  OnTheWorker(const OnTheWorker&) = delete;
  OnTheWorker& operator=(const OnTheWorker&) = delete;
};

// The kernel's bytes of a name.
inline std::string bytes_of(const QelDescStr& name) {
  std::string bytes;
  EXPECT_EQ(qel_native_path_bytes(name, bytes), QEL_OK);
  return bytes;
}

inline std::string name_bytes(const QxObject* object) {
  auto* item = dynamic_cast<const QxFspTreeObject*>(object);
  return item ? bytes_of(item->name()) : std::string("?");
}

// find's names of the folder's entries, sorted.
inline std::vector<std::string> find_names(const std::string& folder) {
  std::istringstream lines(
      command_output("find " + shell_quoted(folder) + " -mindepth 1 -maxdepth 1 -printf '%f\\n'"));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> sorted_names(const QxObjectList& list) {
  std::vector<std::string> names;
  for (auto it = list.begin(); it != list.end(); ++it) names.push_back(name_bytes(it->get()));
  std::sort(names.begin(), names.end());
  return names;
}

inline bool is_link(const QxObject* object) {
  auto* item = dynamic_cast<const QxFspTreeObject*>(object);
  return item && (item->metadata.access_rights & QxFileAttr::kFileAttrSymLink) != 0;
}

// One listing of the object through the feeder's rule (2 plain, 1 filtered
// with the context object).
struct Listing {
  Listing(QxTreeFeeder& feeder, const QxObjectPtr& object, int32_t rule_id = QxFspTreeFeeder::kPlainListing,
          QxObject* context_object = nullptr, double date = QX_NO_DATE)
      : rule(rule_id, &feeder, false), freshness(date) {
    if (context_object) rule.context_object.reset(context_object);
    SFeedingContext context{nullptr, &rule, &freshness, nullptr, nullptr};
    code = feeder.tf_get_children(&context, object, children, request);
  }
  STreeFeedingRule rule;
  double freshness;
  QxObjectList children;
  QxRequestPtr request;
  int32_t code = 0;
};

}  // namespace fsp_test
