/*
 * Registers the file-system plug-ins around a suite and converts between texts, URLs and paths for
 * its tests.
 */
#include "vfs_gui_test_util.h"

#include "foundation/io/qel_file_name.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"

namespace vfs_gui_test {

void WithPlugins::SetUpTestSuite() {
  register_local_file_system_plugin();
  register_special_file_system_plugin();
}

void WithPlugins::TearDownTestSuite() { release_file_system_plugins(); }

QxUrlPtr url_of(const std::string& s, uint32_t flags) {
  SQxUrlCreation creation;
  creation.flags = flags;
  QxUrlPtr url;
  create_url_from_string(url, text(s), creation);
  // A failure is recorded but does not stop the test, so the caller gets the pointer even when it
  // is null.
  EXPECT_TRUE(url) << s;
  return url;
}

std::string path_of(const IQxDCVFSUrl* url) {
  // Keeps a null URL apart from one whose path is empty.
  if (!url) return "<none>";
  CQELFileName path;
  url->get_path(path);
  return utf8(path.get_path());
}

}  // namespace vfs_gui_test
