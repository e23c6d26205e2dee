// The web plug-in object: which texts it takes, the URL text it hands the
// maker, its browse entry and id, its settings in and out of the plug-in
// dictionary (no worker started for that), the waiters woken through the
// application's runnable handler, and what is left after a shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/web/web_file_system.h"
#include "vfs/web/web_plugin.h"
#include "web_test_util.h"
#include "xml/xml_config.h"

using namespace web_test;

namespace {

class WebPlugin : public ::testing::Test {
 protected:
  void SetUp() override { m_plugin = std::make_unique<QxFSCUrlFileSystemPlugin>(nullptr); }
  void TearDown() override {
    QxFSCUrlFileSystemPlugin::set_url_maker(nullptr);
    m_plugin.reset();
  }
  bool takes(const std::string& text, uint32_t flags = 0) {
    SQxUrlCreation creation;
    creation.flags = flags;
    int32_t reserved = 0;
    return m_plugin->make_url(web_test::text(text), creation, reserved, nullptr, nullptr);
  }

  std::unique_ptr<QxFSCUrlFileSystemPlugin> m_plugin;
};

TEST_F(WebPlugin, TakesTheWebSchemesOnly) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"ftp://host/a.txt", true}, {"FTPS://host/", true},   {"http://host", true},   {"HtTpS://h/x", true},
      {"sftp://u@h/x", true},     {"file:///tmp/x", false}, {"ftpx://h/", false},    {"ftp:/h", false},
      {"/tmp/ftp://x", false},    {"", false},              {"smb://h/share", false}, {"ftp://", true},
  };
  for (const auto& c : cases) EXPECT_EQ(takes(c.text), c.taken) << c.text;
  // Bit 0 of the flags declines.
  EXPECT_FALSE(takes("ftp://host/a.txt", 1));
  EXPECT_FALSE(m_plugin->is_fallback());
}

// The maker gets the text without a trailing "/" unless that "/" ends the
// root; without a maker, the web file system's URL is made.
TEST_F(WebPlugin, MakerGetsTheTrimmedText) {
  SQxUrlCreation creation;
  int32_t reserved = 0;
  QxUrlPtr made;
  ASSERT_TRUE(m_plugin->make_url(text("ftp://h/x"), creation, reserved, &made, nullptr));
  ASSERT_NE(dynamic_cast<QxFSCUrlUrl*>(made.get()), nullptr);
  CQELFileName made_path;
  made->get_path(made_path);
  EXPECT_EQ(utf8(made_path.get_path()), "/x");
  std::string seen;
  QxFSCUrlFileSystemPlugin::set_url_maker(
      [&](const QelDescStr& url_text, const SQxUrlCreation&, QelScriptableObject*) {
        seen = utf8(url_text);
        return make_local_url(text("/stand-in"), false);
      });
  const struct {
    const char* text;
    const char* handed;
  } cases[] = {{"ftp://h/dir/", "ftp://h/dir"}, {"ftp://h/", "ftp://h/"}, {"sftp://u@h:22/a/b", "sftp://u@h:22/a/b"}};
  for (const auto& c : cases) {
    made = QxUrlPtr();
    ASSERT_TRUE(m_plugin->make_url(text(c.text), creation, reserved, &made, nullptr));
    EXPECT_EQ(seen, c.handed);
    EXPECT_TRUE(made);
  }
  // An empty text lets the held URL go.
  EXPECT_FALSE(m_plugin->make_url(QelDescStr(), creation, reserved, &made, nullptr));
  EXPECT_FALSE(made);
}

TEST_F(WebPlugin, BrowseEntryAndId) {
  const struct {
    bool files, folders;
    const char* label;
  } cases[] = {{true, true, "Select file or directory (Web)..."},
               {true, false, "Select file (Web)..."},
               {false, true, "Select directory (Web)..."}};
  for (const auto& c : cases) {
    CQELList<SQxBrowseMenuEntry> entries;
    m_plugin->append_browse_menu_items({c.files, c.folders}, entries);
    ASSERT_EQ(entries.count(), 1u);
    EXPECT_EQ(utf8(entries.head()->value.label), c.label);
    EXPECT_EQ(utf8(entries.head()->value.icon), "ftp-16");
    EXPECT_EQ(entries.head()->value.kind, 0);
  }
  QelDescStr id;
  m_plugin->get_plugin_id(id);
  EXPECT_EQ(utf8(id), "curl");
  // No window hooks: nothing to browse, no panels.
  int32_t filter = 0;
  EXPECT_FALSE(m_plugin->browse(nullptr, nullptr, nullptr, false, false, QelDescStr(), filter));
  QelSmartPtr<IQxDCUnknown> panels;
  m_plugin->create_panel_provider(panels);
  EXPECT_FALSE(panels);
}

// Stored options land under "curl"; changed ones there are applied, and
// neither starts the worker thread.
TEST_F(WebPlugin, SettingsInAndOut) {
  QelSerializableSmartPtr<QxConfig> settings(new QxConfig);
  m_plugin->save_settings(settings.get(), 0);
  ASSERT_TRUE(get_web_options(settings.get()).get() != get_web_options(nullptr).get());
  EXPECT_TRUE(get_web_options(settings.get())->equals(m_plugin->current_options()));

  QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> stored = get_web_options_for_update(settings.get());
  stored->max_reconnection_count = 3;
  stored->anonymous_email = QEL_STR(u"guest@example.org");
  m_plugin->load_settings(settings.get());
  EXPECT_EQ(m_plugin->current_options().max_reconnection_count, 3);
  EXPECT_EQ(utf8(m_plugin->current_options().anonymous_email), "guest@example.org");
  EXPECT_FALSE(m_plugin->worker().is_running());
  // Another kind of object is not a dictionary: nothing happens.
  m_plugin->load_settings(stored.get());
  m_plugin->save_settings(nullptr, 0);
}

std::atomic<int> g_handed{0};
void count_runnable(const QelSmartPtr<QelRunnable>& runnable) {
  bool more = true;
  runnable->run(false, more, nullptr);
  if (runnable->is_ended() && runnable->get_result().code() == QEL_OK) ++g_handed;
}

// A job's end wakes its waiters through the application's runnable
// handler; after a shutdown the plug-in holds no site and takes no job.
TEST_F(WebPlugin, WakesWaitersAndShutsDown) {
  const QxRunnableHandlerHook before = set_runnable_handler_hook(&count_runnable);
  g_handed = 0;
  const auto site = m_plugin->create_file_system(QxFSCUrlSiteDefinition(VqUri(wxS("ftp://127.0.0.1:1"))));
  EXPECT_EQ(m_plugin->file_system_count(), 1u);
  QelSmartPtr<QxWebTransferJob> job(new QxWebTransferJob(QxWebJobKind::create_folder, site,
                                                         make_local_url(text("/x"), false), m_plugin->job_hooks(nullptr)));
  job->cancel();
  EXPECT_EQ(job->get_result().code(), QEL_ERR_CANCELED);
  EXPECT_EQ(g_handed.load(), 1);
  EXPECT_EQ(m_plugin->queue_job(QelSmartPtr<QxWebTransferJob>(), nullptr), QEL_ERR_INVALID_PARAMETER);

  m_plugin->shutdown();
  EXPECT_EQ(m_plugin->file_system_count(), 0u);
  QelSmartPtr<QxWebTransferJob> late(new QxWebTransferJob(QxWebJobKind::create_folder, site,
                                                          make_local_url(text("/y"), false), m_plugin->job_hooks(nullptr)));
  EXPECT_EQ(m_plugin->queue_job_and_wait(late, nullptr).code(), QEL_ERR_CANCELED);
  EXPECT_FALSE(m_plugin->worker().is_running());
  set_runnable_handler_hook(before);
}

}  // namespace

namespace {

// A site that is not FTP has neither MLST nor MLSD; a login refusal's limit
// replaces the definition's; resetting the connection asks the login again.
TEST(WebSite, StateOfASite) {
  QxWebSite ftp(QxFSCUrlSiteDefinition(VqUri(wxS("ftp://h/"))));
  EXPECT_EQ(ftp.state.features, 0xAAAu);
  for (const char* other : {"sftp://h/", "http://h/", "https://h/"}) {
    QxWebSite site(QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8(other))));
    EXPECT_EQ(site.state.features, 0x0AAu) << other;
  }
  ftp.set_site_definition(QxFSCUrlSiteDefinition(VqUri(wxS("sftp://h/"))));
  EXPECT_FALSE(ftp.state.may_try(QxWebFeature::mlsd));

  ftp.definition.max_connections = 4;
  EXPECT_EQ(ftp.get_max_connections(), 4);
  ftp.state.max_connections_override = 2;
  EXPECT_EQ(ftp.get_max_connections(), 2);

  ftp.state.collect_log = false;
  ftp.prompts.generation = 3;
  ftp.connection_log->add(5, wxDateTime::Now(), wxS("line"), wxString());
  ftp.reset_connection();
  EXPECT_TRUE(ftp.state.collect_log);
  EXPECT_EQ(ftp.prompts.generation.load(), 0u);
  EXPECT_EQ(ftp.connection_log->pending_count(), 0u);
}

}  // namespace

namespace {

TEST(WebSite, CapabilitiesByProtocol) {
  const struct {
    const char* url;
    uint32_t capabilities;
  } cases[] = {{"ftp://h/", 0x2403}, {"ftps://h/", 0x2403}, {"sftp://h/", 0x2403}, {"http://h/", 0x400},
               {"https://h/", 0x400}};
  for (const auto& c : cases) {
    EXPECT_EQ(QxWebSite(QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8(c.url)))).get_capabilities(), c.capabilities)
        << c.url;
  }
}

// A record merged into the cached one keeps what the cache knew and takes
// what the record knows; without merge it replaces it.
TEST(WebSite, CachedMetadataMergedOrReplaced) {
  QxWebSite site(QxFSCUrlSiteDefinition(VqUri(wxS("ftp://h/"))));
  const QxUrlPtr item = make_local_url(text("/dir/a.txt"), false);
  SQxFileMetaData listed;
  listed.is_folder = false;
  listed.size = 10;
  listed.modification_date = 45000.5;
  listed.mask = SQxFileMetaData::kIsFolder | SQxFileMetaData::kSize | SQxFileMetaData::kModificationDate;
  site.update_cached_metadata(item.get(), false, listed, true, false);
  SQxFileMetaData changed;
  changed.modification_date = 45001.0;
  changed.mask = SQxFileMetaData::kModificationDate;
  site.update_cached_metadata(item.get(), true, changed, true, false);
  SQxFileMetaData now;
  ASSERT_EQ(site.cache.get_metadata(item.get(), now).code(), QEL_OK);
  EXPECT_EQ(now.size, 10.0);
  EXPECT_EQ(now.modification_date, 45001.0);
  EXPECT_EQ(web_test::utf8(now.path.get_path()), "/dir/a.txt");
  site.update_cached_metadata(item.get(), false, changed, true, false);
  ASSERT_EQ(site.cache.get_metadata(item.get(), now).code(), QEL_OK);
  EXPECT_EQ(now.mask & SQxFileMetaData::kSize, 0u);
  // The root has no entry to change.
  site.update_cached_metadata(make_local_url(text("/"), false).get(), true, changed, true, false);
}

}  // namespace

namespace {

// Binding asks only the cache: the root is a folder; names of a listed
// folder are what the listing says or absent; in a folder never listed a
// name exists with unknown kind, unless a folder above is known absent.
TEST(WebSite, BindingFromTheCache) {
  QxWebSite site(QxFSCUrlSiteDefinition(VqUri(wxS("ftp://h/"))));
  auto url = [](const char* path) { return make_local_url(text(path), false); };
  QxFSCache listed;
  {
    QxFSCache::ListFeederTool feeder(url("/dir").get(), &listed, false);
    QxFSCache::ListFeederTool::Entry file;
    file.name = text("a.txt");
    file.attributes = SListingEntry::kFile;
    file.size = 3;
    feeder.add_entry(file, false);
    QxFSCache::ListFeederTool::Entry folder;
    folder.name = text("sub");
    folder.attributes = SListingEntry::kFolder;
    feeder.add_entry(folder, false);
  }
  site.cache.merge_listings(listed);
  const struct {
    const char* path;
    bool bound;
    int32_t folderity;
  } cases[] = {{"/", true, 1},           {"/dir/a.txt", true, 0},       {"/dir/sub", true, 1},
               {"/dir/gone", false, 2},  {"/dir/sub/x", true, 2},       {"/dir/gone/x", false, 2},
               {"/elsewhere/y", true, 2}};
  for (const auto& c : cases) {
    int32_t folderity = -1;
    SQxFileMetaData record;
    EXPECT_EQ(site.bind(url(c.path).get(), folderity, record), c.bound) << c.path;
    if (c.bound) {
      EXPECT_EQ(folderity, c.folderity) << c.path;
    }
  }
}

}  // namespace
