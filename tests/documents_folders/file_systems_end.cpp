// The end of the file systems when the run ends, as the application ends
// them at exit: the plug-ins' workers stopped and joined, then every plug-in
// shut down and freed. Listings of the tests run on the local plug-in's
// worker thread, which would otherwise outlive the run.
#include <gtest/gtest.h>

#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"

namespace {

struct FileSystemsEnd : ::testing::Environment {
  void TearDown() override {
    stop_all_plugin_workers();
    release_file_system_plugins();
    // The local plug-in made by a direct lookup while never registered.
    FileSystemDataCollector::plugin_cleanup();
  }
};

[[maybe_unused]] ::testing::Environment* const g_file_systems_end =
    ::testing::AddGlobalTestEnvironment(new FileSystemsEnd);

}  // namespace
