// A recursive listing of a git repository through the source-control
// driver: the project's git definition builds the command line, the
// process holder runs `git ls-tree -r -t -l`, and every line goes through
// the listing's regular expressions into a listing cache.
//   bench_vfs_scc_listing generate REPO N   a repository of N files in
//                                           nested folders (git fast-import)
//   bench_vfs_scc_listing list REPO [--clear | --print]
//                                           one recursive listing of the
//                                           root; prints the number of
//                                           folders cached. The cache, the
//                                           driver and the tool's holder
//                                           are left to the end of the
//                                           process (as git leaves its
//                                           trees), which ends by exit()
//                                           as git's does; with --clear the
//                                           cache is emptied first and the
//                                           time that takes is printed to
//                                           standard error; with --print
//                                           every cached entry follows, one
//                                           a line, walked from the root:
//                                           "tree PATH" or "blob SIZE PATH";
//                                           with --after the output is read
//                                           whole once git has ended, as the
//                                           plug-in's jobs read it (its lines
//                                           on a thread of their own), with
//                                           --after-one-thread all on one
// The definitions are read from BIVANE_SCC_DEFINITIONS (a folder), else
// from "scc" beside the program; BIVANE_BENCH_TOOL names a program run in
// git's place (with git's arguments).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#include <wx/init.h>
#include <wx/log.h>

#include "app/app_scc_process.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/scc/scc_output.h"

namespace {

int generate(const std::string& repo, long count) {
  const std::string init = "git init -q '" + repo + "'";
  if (std::system(init.c_str()) != 0) return 1;
  const std::string import = "git -C '" + repo + "' fast-import --quiet";
  FILE* pipe = popen(import.c_str(), "w");
  if (!pipe) return 1;
  std::fprintf(pipe, "commit refs/heads/master\ncommitter b <b@example.org> 1700000000 +0000\ndata 4\nmany\n");
  for (long i = 0; i < count; ++i) {
    const std::string content = "file " + std::to_string(i) + "\n";
    std::fprintf(pipe, "M 644 inline d%02ld/s%02ld/file %ld.txt\ndata %zu\n%s\n", i % 50, (i / 50) % 40, i,
                 content.size(), content.c_str());
  }
  const int status = pclose(pipe);
  const std::string checkout = "git -C '" + repo + "' symbolic-ref HEAD refs/heads/master";
  return status == 0 && std::system(checkout.c_str()) == 0 ? 0 : 1;
}

double milliseconds_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Every entry of the folder record of the URL and, depth first, of the
// records of its folder entries, as git's recursive listing names them.
void print_entries(QxFSCache& cache, const std::string& url_path, const std::string& path) {
  QxUrlPtr url = make_local_url(QelDescStr(wxString::FromUTF8(url_path)), false);
  std::vector<std::string> folders;
  {
    QxFSCache::FolderHandle handle = cache.find_or_add_folder(url.get(), true, true);
    if (!handle.folder) return;
    for (const SQxFileMetaData& entry : handle.folder->entries()) {
      const std::string name = entry.path.get_name(true).to_wx_string().utf8_string();
      const std::string full = path.empty() ? name : path + "/" + name;
      if (entry.is_folder) {
        std::printf("tree %s\n", full.c_str());
        folders.push_back(name);
      } else {
        std::printf("blob %.0f %s\n", entry.size, full.c_str());
      }
    }
  }
  for (const std::string& name : folders) {
    print_entries(cache, url_path + "/" + name, path.empty() ? name : path + "/" + name);
  }
}

enum class After { nothing, clear, print, read_after, read_after_one_thread };

int list(const std::string& repo, After after) {
  qx_install_scc_process_holders();
  register_local_file_system_plugin();
  const char* folder = std::getenv("BIVANE_SCC_DEFINITIONS");
  if (folder) scc::set_definitions_folder_override(wxString::FromUTF8(folder));
  // BIVANE_BENCH_TOOL stands in for git (a program that writes a listing
  // saved before as fast as it can: the listing's own pace, git apart).
  const char* tool = std::getenv("BIVANE_BENCH_TOOL");
  const std::string git = tool ? tool : "/usr/bin/git";
  scc::set_tool_path_lookup([&](const wxString&) { return wxString::FromUTF8(git); });
  // Never destroyed, as the cache below.
  QxFSCliSccRegExParser& driver = *new QxFSCliSccRegExParser;
  IQxFSCliScc::SSiteDefinition& site = *new IQxFSCliScc::SSiteDefinition(driver.get_default_site(wxS("git+file"), nullptr));
  site.uri = VqUri(wxS("git+file://"));
  site.database = wxString::FromUTF8(repo);
  site.try_recursive = true;
  // Never destroyed: the records are the process's until it ends.
  QxFSCache& cache = *new QxFSCache(0, 4096);
  IQxFSCliScc::SActionInfo& request = *new IQxFSCliScc::SActionInfo;
  request.fs_command = 1;
  request.site = &site;
  const std::string root = "/bench-view";
  request.url = make_local_url(QelDescStr(wxString::FromUTF8(root)), false);
  request.root_url = request.url;
  request.cache = &cache;
  scc::ProcessList& processes = *new scc::ProcessList;
  int32_t code = driver.get_command_lines(request, processes, nullptr);
  if (after == After::read_after || after == After::read_after_one_thread) {
    // As the plug-in's jobs read a listing: the whole output once the tool
    // has ended; on one thread, or the lines on a thread of their own.
    if (after == After::read_after_one_thread) scc::ListingQueue::set_threaded_from(~size_t(0));
    if (code == 0) {
      const QelError status = scc::run_processes(processes);
      code = status.code() >= QEL_ERR_FIRST ? status.code() : 0;
    }
    if (code == 0) code = driver.parse_output(request, processes);
  } else if (code == 0) {
    code = driver.run_and_parse(request, processes);
  }
  if (code != 0) {
    // The holders are never destroyed: a tool still running is stopped here.
    for (const scc::ProcessHolderPtr& process : processes) process->kill();
    std::fprintf(stderr, "listing failed: %d\n", code);
    return 1;
  }
  std::printf("%u folders\n", cache.folder_count());
  if (after == After::clear) {
    const double start = milliseconds_now();
    cache.clear();
    std::fprintf(stderr, "cleared in %.1f ms\n", milliseconds_now() - start);
  } else if (after == After::print) {
    print_entries(cache, root, std::string());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  wxLog::EnableLogging(false);
  if (argc == 4 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], std::atol(argv[3]));
  After after = After::nothing;
  bool listing = argc == 3 && std::strcmp(argv[1], "list") == 0;
  if (argc == 4 && std::strcmp(argv[1], "list") == 0) {
    const struct {
      const char* option;
      After after;
    } options[] = {{"--clear", After::clear},
                   {"--print", After::print},
                   {"--after", After::read_after},
                   {"--after-one-thread", After::read_after_one_thread}};
    for (const auto& option : options) {
      if (std::strcmp(argv[3], option.option) == 0) {
        listing = true;
        after = option.after;
      }
    }
  }
  if (listing) {
    // The end as git's: exit() runs the exit handlers (the private
    // temporary folder goes); wxBase's clean-up and the locals are left.
    const int code = list(argv[2], after);
    std::fflush(stdout);
    std::exit(code);
  }
  std::fprintf(stderr,
               "usage: bench_vfs_scc_listing generate REPO N | list REPO [--clear | --print | --after | "
               "--after-one-thread]\n");
  return 2;
}
