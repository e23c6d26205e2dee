// Listings of real servers and tools parsed: a small tree (names with
// blanks, "é", a leading "-", a trailing ":", a symbolic link, an empty folder, files dated
// last month and in 2015, modes 0600 and 0755) served by pyftpdlib and
// vsftpd on 127.0.0.1 at free ports (each under timeout, so that it ends on
// its own), the raw replies read with the curl command: MLSD from
// pyftpdlib (which follows links), LIST from both, LIST -lR from vsftpd,
// and GNU ls -l / ls -lR of the same tree. What the parser reads must be
// what find and stat say of the tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/web/web_list_handler.h"
#include "vfs/web/web_remote_site_options.h"
#include "vfs/web/web_site_definition.h"
#include "vfs/web/web_transfer.h"
#include "vfs/web/web_worker.h"
#include "web_test_util.h"

using namespace web_test;

namespace {

// What find says of one item: its folder relative to the tree ("" for the
// top), name, kind (f, d, l), size, modification time, permission bits
// and link target.
struct Item {
  std::string folder, name, kind;
  int64_t size = 0, mtime = 0;
  uint32_t mode = 0;
  std::string target;
};

using Items = std::map<std::string, Item>;  // by folder "/" name

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

class FtpServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/bivane-ftp-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    s_root = name;
    s_tree = s_root + "/tree";
    const std::string script =
        "set -e; cd " + shell_quoted(s_root) + "; mkdir -p tree/empty tree/sub chroot; cd tree; "
        "printf 'hello world' > 'name with spaces.txt'; printf 'x' > '\xc3\xa9.txt'; printf 'abc' > ./-leading; "
        "ln -s 'name with spaces.txt' link; printf '12345' > sub/inner.bin; printf 'm' > last_month.txt; "
        "printf 'o' > old2015.txt; printf 'c' > 'colon:'; chmod 600 'name with spaces.txt'; chmod 755 ./-leading; "
        "touch -d '30 days ago' last_month.txt; touch -d '2015-06-15 12:34:56 UTC' old2015.txt; echo ok";
    ASSERT_EQ(command_output("bash -c " + shell_quoted(script) + " 2>&1"), "ok\n");
  }
  static void TearDownTestSuite() {
    for (int pid : s_servers) kill(pid, SIGTERM);
    s_servers.clear();
    if (!s_root.empty()) command_output("rm -rf " + shell_quoted(s_root));
  }

  static bool have(const std::string& program) {
    return command_output("command -v " + program + " >/dev/null && echo yes") == "yes\n";
  }

  // The server started; the port once it accepts, or 0.
  static int start_server(const std::string& command, int port) {
    s_servers.push_back(start_in_background(command, s_root + "/server.log"));
    return wait_for_port(port) ? port : 0;
  }

  static int pyftpdlib_port() {
    static int port = -1;
    if (port < 0) {
      port = free_loopback_port();
      port = start_server("/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p " + std::to_string(port) + " -d " +
                              shell_quoted(s_tree),
                          port);
    }
    return port;
  }

  static int vsftpd_port() {
    static int port = -1;
    if (port < 0) {
      port = free_loopback_port();
      const std::string config = s_root + "/vsftpd.conf";
      const std::string text =
          "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
          "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" +
          s_tree + "\nlocal_enable=NO\nwrite_enable=NO\nls_recurse_enable=YES\nanon_world_readable_only=NO\n"
          "seccomp_sandbox=NO\nsecure_chroot_dir=" + s_root + "/chroot\npasv_enable=YES\npasv_address=127.0.0.1\n"
          "xferlog_enable=NO\nuse_localtime=NO\n";
      command_output("printf '%s' " + shell_quoted(text) + " > " + shell_quoted(config));
      port = start_server("vsftpd " + shell_quoted(config), port);
    }
    return port;
  }

  // The raw reply of a listing command.
  static std::string curl(int port, const std::string& command) {
    const std::string custom = command.empty() ? "" : " -X " + shell_quoted(command);
    return command_output("curl -s --max-time 20" + custom + " ftp://127.0.0.1:" + std::to_string(port) + "/");
  }

  // The tree as find sees it, top level only or all of it, following links
  // or not.
  static Items find_items(bool recursive, bool follow) {
    const std::string command = "cd " + shell_quoted(s_tree) + " && find " + (follow ? "-L " : "") + ". -mindepth 1" +
                                (recursive ? "" : " -maxdepth 1") + " -printf '%h\\t%f\\t%y\\t%s\\t%Ts\\t%m\\t%l\\n'";
    Items items;
    for (const std::string& line : split(command_output(command), '\n')) {
      const std::vector<std::string> f = split(line, '\t');
      if (f.size() < 6) continue;
      Item item;
      item.folder = f[0] == "." ? "" : f[0].substr(2);
      item.name = f[1];
      item.kind = f[2];
      item.size = std::atoll(f[3].c_str());
      item.mtime = std::atoll(f[4].c_str());
      item.mode = static_cast<uint32_t>(std::strtoul(f[5].c_str(), nullptr, 8));
      item.target = f.size() > 6 ? f[6] : "";
      items[item.folder + "/" + item.name] = item;
    }
    return items;
  }

  // The parsed listing against find's items: the same names in the same
  // folders, kinds, file sizes, link targets, dates to the precision given;
  // for ls -l lines the permission bits too.
  static void expect_same(const Fed& fed, const Items& expected, bool links_followed, bool modes = true) {
    ASSERT_EQ(fed.error, 0) << fed.message;
    Items seen;
    for (size_t i = 0; i < fed.entries.size(); ++i) {
      const SListingEntry& e = fed.entries[i];
      const std::string key = fed.folders[i] + "/" + utf8(e.name);
      SCOPED_TRACE(key);
      const auto it = expected.find(key);
      ASSERT_NE(it, expected.end());
      const Item& item = it->second;
      seen[key] = item;
      const std::string kind = e.is_folder() ? "d" : e.is_file() ? "f" : e.is_link() ? "l" : "?";
      EXPECT_EQ(kind, item.kind);
      if (item.kind == "f") {
        EXPECT_EQ(e.size, item.size);
      }
      if (item.kind == "l" && !links_followed) {
        EXPECT_EQ(utf8(e.link_target), item.target);
      }
      EXPECT_EQ(e.permissions_known, modes);
      if (modes) {
        EXPECT_EQ(e.mode(), item.mode) << std::oct << e.mode() << " " << item.mode;
      }
      const int64_t date = seconds_of(e.modification_date);
      switch (e.date_precision) {
        case SListingEntry::kSecondPrecision:
          EXPECT_EQ(date, item.mtime);
          break;
        case SListingEntry::kMinutePrecision:
          EXPECT_EQ(date, item.mtime - item.mtime % 60);
          break;
        case SListingEntry::kDayPrecision:
          EXPECT_EQ(item.name, "old2015.txt");
          EXPECT_EQ(date, item.mtime - item.mtime % 86400);
          break;
        default:
          ADD_FAILURE() << "precision " << e.date_precision;
      }
    }
    EXPECT_EQ(seen.size(), expected.size());
  }

  static Fed parse(const std::string& bytes, bool facts) {
    QxFtpListingParser parser;
    if (facts) parser.set_facts_format();
    // In chunks of 7 bytes, as a transfer might deliver them.
    std::vector<std::string> chunks;
    for (size_t at = 0; at < bytes.size(); at += 7) chunks.push_back(bytes.substr(at, 7));
    return feed(parser, chunks);
  }

  static std::string s_root;
  static std::string s_tree;
  static std::vector<int> s_servers;
};

std::string FtpServers::s_root;
std::string FtpServers::s_tree;
std::vector<int> FtpServers::s_servers;

TEST_F(FtpServers, PyftpdlibMlsdAndList) {
  if (!have("curl") || command_output("/usr/bin/python3 -c 'import pyftpdlib' && echo yes") != "yes\n") {
    GTEST_SKIP() << "curl or python3-pyftpdlib missing (scripts/install-deps)";
  }
  const int port = pyftpdlib_port();
  ASSERT_NE(port, 0) << command_output("cat " + shell_quoted(s_root + "/server.log"));
  const std::string mlsd = curl(port, "MLSD");
  ASSERT_NE(mlsd.find("type=dir"), std::string::npos) << mlsd;
  expect_same(parse(mlsd, true), find_items(false, true), true, false);
  const std::string list = curl(port, "");
  expect_same(parse(list, false), find_items(false, false), false);
}

TEST_F(FtpServers, VsftpdListAndRecursiveList) {
  if (!have("curl") || !have("vsftpd")) GTEST_SKIP() << "curl or vsftpd missing (scripts/install-deps)";
  const int port = vsftpd_port();
  ASSERT_NE(port, 0) << command_output("cat " + shell_quoted(s_root + "/server.log"));
  const std::string list = curl(port, "");
  ASSERT_NE(list.find("name with spaces.txt"), std::string::npos) << list;
  expect_same(parse(list, false), find_items(false, false), false);
  const std::string recursive = curl(port, "LIST -lR");
  ASSERT_NE(recursive.find("inner.bin"), std::string::npos) << recursive;
  expect_same(parse(recursive, false), find_items(true, false), false);
}

size_t take_listing(char* data, size_t size, size_t count, void* handler) {
  return static_cast<QxFSCUrlListHandler*>(handler)->take(data, size, count);
}

// The listing of a site read by libcurl into a private listing cache, as a
// listing job reads it; every item find sees is cached with its kind and
// file size.
void expect_cached(int port, const char* request, int32_t format, const Items& expected, const std::string& tree) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const QxFSCUrlSiteDefinition ftp(VqUri(wxString::FromUTF8("ftp://127.0.0.1:" + std::to_string(port))));
  const QxFSCUrlRemoteSiteOptions options;
  const QxUrlPtr base = make_local_url(text(tree), false);
  QxFSCache cache;
  QxFSCUrlListHandler handler(base.get(), &cache, format);
  CURL* handle = curl_easy_init();
  ASSERT_EQ(qx_web_setup_handle(handle, ftp, options, nullptr, nullptr), QEL_OK);
  const std::string url = qx_web_request_url(ftp, QEL_STR(u"/"), QelDescStr());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_listing);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &handler);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
  EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  ASSERT_EQ(handler.flush(), QEL_OK) << description();
  for (const auto& [key, item] : expected) {
    SCOPED_TRACE(key);
    const QxUrlPtr folder = item.folder.empty() ? base : make_local_url(text(tree + "/" + item.folder), false);
    SQxFileMetaData meta;
    ASSERT_EQ(cache.get_entry(folder.get(), text(item.name), meta).code(), QEL_OK);
    EXPECT_EQ(meta.is_folder, item.kind == "d");
    if (item.kind == "f") {
      EXPECT_EQ(meta.size, static_cast<double>(item.size));
    }
  }
}

TEST_F(FtpServers, ListingsThroughLibcurlIntoTheCache) {
  if (!have("vsftpd") || command_output("/usr/bin/python3 -c 'import pyftpdlib' && echo yes") != "yes\n") {
    GTEST_SKIP() << "vsftpd or python3-pyftpdlib missing (scripts/install-deps)";
  }
  const int vsftpd = vsftpd_port();
  ASSERT_NE(vsftpd, 0);
  expect_cached(vsftpd, "LIST -lR", QxFSCUrlListHandler::kListFormat, find_items(true, false), s_tree);
  const int pyftpdlib = pyftpdlib_port();
  ASSERT_NE(pyftpdlib, 0);
  expect_cached(pyftpdlib, "MLSD", QxFSCUrlListHandler::kMlsdFormat, find_items(false, true), s_tree);
}

TEST_F(FtpServers, GnuLsOfTheSameTree) {
  const std::string ls = "cd " + shell_quoted(s_tree) + " && LC_ALL=C TZ=UTC ls -l";
  const std::string flat = command_output(ls);
  ASSERT_EQ(flat.rfind("total ", 0), 0u) << flat;
  expect_same(parse(flat, false), find_items(false, false), false);
  expect_same(parse(command_output(ls + "R"), false), find_items(true, false), false);
}

}  // namespace

namespace {

// The worker on vsftpd, which has neither MLSD nor MLST: the first listing
// is refused MLSD once and answered by LIST, and so is every later one;
// then the server's whole tree below a folder comes in one LIST -lR. A
// file's metadata, refused MLST and unable to change into the file, comes
// through SIZE; a folder's through its listing; a missing name's SIZE
// refusal records it absent. The login folder is not the server's root:
// MLST and SIZE name items in their folder, reached from it as the URL's
// path is.
TEST_F(FtpServers, WorkerOnVsftpd) {
  if (!have("vsftpd")) GTEST_SKIP() << "vsftpd missing (scripts/install-deps)";
  const int port = vsftpd_port();
  ASSERT_NE(port, 0) << command_output("cat " + shell_quoted(s_root + "/server.log"));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    QxFSCUrlRemoteSiteOptions options;
    options.log_cmds = true;
    QxWebWorker worker{options};
    const auto site = std::make_shared<QxWebSite>(
        QxFSCUrlSiteDefinition(VqUri(wxString::FromUTF8("ftp://127.0.0.1:" + std::to_string(port)))));
    const QelSmartPtr<VqUILog> trace(new VqUILog);
    auto run = [&](QxWebJobKind kind, const std::string& path, bool recursive = false) {
      QelSmartPtr<QxWebTransferJob> job(
          new QxWebTransferJob(kind, site, make_local_url(text(path), false), worker.hooks()));
      job->ui_log = trace;
      job->recursive = recursive;
      EXPECT_EQ(worker.queue_job(job), QEL_OK);
      for (int i = 0; i < 3000 && !job->is_ended(); ++i) usleep(10000);
      return job->get_result().code();
    };
    auto sent = [&](const std::string& command) {
      CombStorage<VqUILog::SLogEntry> entries;
      trace->copy_pending(entries);
      int count = 0;
      for (uint32_t i = 0; i < entries.count(); ++i) {
        count += std::string(entries.get(i)->message.utf8_str()).find("> " + command) != std::string::npos;
      }
      return count;
    };
    auto cached = [&](const std::string& path, SQxFileMetaData& out) {
      return site->cache.get_metadata(make_local_url(text(path), false).get(), out).code();
    };
    SQxFileMetaData record;
    ASSERT_EQ(run(QxWebJobKind::list_folder, "/"), QEL_OK) << description();
    EXPECT_FALSE(site->state.may_try(QxWebFeature::mlsd));
    ASSERT_EQ(cached("/name with spaces.txt", record), QEL_OK);
    EXPECT_EQ(record.size, 11.0);
    ASSERT_EQ(run(QxWebJobKind::list_folder, "/sub", true), QEL_OK) << description();
    EXPECT_EQ(sent("MLSD"), 1);
    EXPECT_EQ(sent("LIST -lR"), 1);
    ASSERT_EQ(cached("/sub/inner.bin", record), QEL_OK);
    EXPECT_EQ(record.size, 5.0);

    const auto plain = std::make_shared<QxWebSite>(site->definition);
    const auto query = [&](const std::string& path) {
      QelSmartPtr<QxWebTransferJob> job(
          new QxWebTransferJob(QxWebJobKind::get_metadata, plain, make_local_url(text(path), false), worker.hooks()));
      job->ui_log = trace;
      EXPECT_EQ(worker.queue_job(job), QEL_OK);
      for (int i = 0; i < 3000 && !job->is_ended(); ++i) usleep(10000);
      SQxFileMetaData out;
      EXPECT_EQ(plain->cache.get_metadata(make_local_url(text(path), false).get(), out).code(), QEL_OK) << path;
      return std::make_pair(job->get_result().code(), out);
    };
    const auto file = query("/sub/inner.bin");
    EXPECT_EQ(file.first, QEL_OK) << description();
    EXPECT_FALSE(plain->state.may_try(QxWebFeature::mlst));
    EXPECT_FALSE(file.second.is_folder);
    EXPECT_FALSE(file.second.deleted);
    EXPECT_EQ(file.second.size, 5.0);
    // In its folder, reached from the login folder (not the server's "/").
    EXPECT_EQ(sent("SIZE inner.bin"), 1) << [&] {
      CombStorage<VqUILog::SLogEntry> entries;
      trace->copy_pending(entries);
      std::string all;
      for (uint32_t i = 0; i < entries.count(); ++i) all += std::string(entries.get(i)->message.utf8_str()) + "\n";
      return all;
    }();
    const auto folder = query("/sub");
    EXPECT_EQ(folder.first, QEL_OK);
    EXPECT_TRUE(folder.second.is_folder);
    const auto missing = query("/nothing.txt");
    EXPECT_EQ(missing.first, QEL_OK);
    EXPECT_TRUE(missing.second.deleted);
    worker.stop();
  }
  curl_global_cleanup();
}

}  // namespace
