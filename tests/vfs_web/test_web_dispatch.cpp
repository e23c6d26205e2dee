// The worker's dispatch rules: conflicts between a site's transfers, its
// connection limit, and data ports that two transfers were given.
#include <gtest/gtest.h>

#include "vfs/web/web_dispatch.h"

namespace {

using K = QxWebJobKind;

TEST(WebDispatch, ConflictsBetweenTransfers) {
  struct Row {
    K active;
    const char* active_path;
    K kind;
    const char* path;
    bool conflict;
  };
  const Row rows[] = {
      {K::create_folder, "/a/b", K::upload, "/a/b/f.txt", true},
      {K::create_folder, "/a/b", K::create_folder, "/a/b", true},
      {K::create_folder, "/a/b", K::upload, "/a/bc", false},  // a sibling sharing a prefix
      {K::create_folder, "/", K::download, "/x", true},
      {K::create_folder, "/a/b", K::list_folder, "/a", false},
      {K::upload, "/a/f", K::download, "/a/f", true},
      {K::upload, "/a/f", K::download, "/a/F", false},  // names compare case-sensitively
      {K::upload, "/a/f", K::upload, "/a/g", false},
      {K::delete_file, "/a/b/f", K::remove_folder, "/a/b/", true},
      {K::delete_file, "/a/b/f", K::remove_folder, "/a/bb", false},
      {K::delete_file, "/a/b/f", K::download, "/a/b/f", false},
      {K::download, "/a/b", K::remove_folder, "/a", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.active_path) + " / " + row.path);
    EXPECT_EQ(qx_web_conflicts({row.active, row.active_path}, row.kind, row.path), row.conflict);
  }
}

// The limit is the site's own until a login refusal lowers it; a pending
// reconnection holds every job back.
TEST(WebDispatch, ConnectionLimit) {
  QxWebConnectionState site;
  const std::vector<QxWebActiveItem> two = {{K::download, "/a"}, {K::download, "/b"}};
  EXPECT_TRUE(qx_web_can_serve(site, two, 3, K::download, "/c"));
  EXPECT_FALSE(qx_web_can_serve(site, two, 2, K::download, "/c"));
  site.max_connections_override = 1;
  EXPECT_EQ(qx_web_max_connections(site, 3), 1);
  EXPECT_FALSE(qx_web_can_serve(site, {{K::download, "/a"}}, 3, K::download, "/c"));
  EXPECT_TRUE(qx_web_can_serve(site, {}, 3, K::download, "/c"));
  site.reconnect_pending = true;
  EXPECT_FALSE(qx_web_can_serve(site, {}, 3, K::download, "/c"));

  EXPECT_TRUE(qx_web_modification_time_possible(true, 0xAAA));
  EXPECT_TRUE(qx_web_modification_time_possible(true, QxWebFeature::mdtm));
  EXPECT_FALSE(qx_web_modification_time_possible(true, 0xAAA & ~(QxWebFeature::site_utime | QxWebFeature::mdtm)));
  EXPECT_FALSE(qx_web_modification_time_possible(false, 0xAAA));
}

// The trace texts libcurl gives while opening data connections, fed as the
// debug callback feeds them: a second handle told the same port clashes.
TEST(WebDispatch, DataPortsFromTheTrace) {
  QxFtpDataPorts ports;
  int a = 0;
  int b = 0;
  EXPECT_EQ(qx_web_watch_data_port(ports, &a, "Connecting to 127.0.0.1 (127.0.0.1) port 40000"), nullptr);
  EXPECT_EQ(ports.count(), 0u);
  EXPECT_EQ(qx_web_watch_data_port(ports, &a, "Server port 40000 connecting"), nullptr);
  EXPECT_EQ(ports.count(), 1u);
  EXPECT_EQ(qx_web_watch_data_port(ports, &b, "Server port 40000 connecting"), &a);
  EXPECT_EQ(ports.count(), 1u);
  EXPECT_EQ(qx_web_watch_data_port(ports, &a, "Secondary connection OK"), nullptr);
  EXPECT_EQ(ports.count(), 0u);
  EXPECT_EQ(qx_web_watch_data_port(ports, &b, "Server port 40000 connecting"), nullptr);
  EXPECT_EQ(ports.count(), 1u);
}

}  // namespace
