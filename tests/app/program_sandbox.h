#pragma once
// Commands, the main program among them, run as processes in a sandbox of
// their own: a temporary home whose settings, data and cache folders are the
// XDG ones below it, a desktop named in its user-dirs.dirs, a working
// folder, no display, and the program's folder first on the PATH.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"

extern char** environ;

namespace program_sandbox {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the bytes, making the folders above the file first.
inline void write_file(const std::string& path, const std::string& content) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

inline bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The status as a shell tells it: the exit code, or 128 + the signal that
// ended the process.
inline int shell_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

class Sandbox {
 public:
  // A command started by start, with the files its output goes to.
  struct Started {
    pid_t pid = -1;
    std::string out;
    std::string err;
  };

  Sandbox() {
    char name[] = "/tmp/bivane-sandbox-XXXXXX";
    const char* made = ::mkdtemp(name);
    root = made ? made : "";
    home = root + "/home";
    work = root + "/work";
    config = home + "/.config";
    data = home + "/.local/share";
    cache = home + "/.cache";
    // Not the toolkit's default name: only user-dirs.dirs tells it.
    desktop = home + "/Bureau";
    records = data + "/bivane";
    for (const std::string& folder : {work, config, data, cache, desktop}) std::filesystem::create_directories(folder);
    write_file(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  }
  ~Sandbox() { (void)!std::system(("rm -rf " + shell_quoted(root)).c_str()); }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Appended piece by piece into one string: a chain of + over moved
  // temporaries draws a false -Warray-bounds from GCC 12's inlining at -O1
  // (the ThreadSanitizer build).
  std::string environment() const {
    std::string text = "env -u DISPLAY -u WAYLAND_DISPLAY";
    const auto set = [&text](const char* name, const std::string& value) {
      text.append(" ").append(name).append("=").append(value);
    };
    set("HOME", shell_quoted(home));
    set("XDG_CONFIG_HOME", shell_quoted(config));
    set("XDG_DATA_HOME", shell_quoted(data));
    set("XDG_CACHE_HOME", shell_quoted(cache));
    set("GIT_CONFIG_NOSYSTEM", "1");
    set("LSAN_OPTIONS", "print_suppressions=0");
    std::string path = BIVANE_PROGRAM_DIR;
    path.append(":").append(std::getenv("PATH") ? std::getenv("PATH") : "");
    set("PATH", shell_quoted(path));
    text.append(" ");
    return text;
  }

  // A shell command in the working folder (or the one given), its standard
  // input empty.
  ProcessRun shell(const std::string& command, const std::string& folder = std::string()) const {
    const std::string out = root + "/run_out";
    const std::string err = root + "/run_err";
    ProcessRun run;
    run.status = shell_status(std::system(line(command, folder, out, err).c_str()));
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
  }
  ProcessRun bivane(const std::string& arguments) const { return shell("bivane " + arguments); }

  // The shell command started in the working folder, not waited for; its
  // output goes to files named after the tag.
  Started start(const std::string& command, const std::string& tag) const {
    Started started;
    started.out = root + "/" + tag + "_out";
    started.err = root + "/" + tag + "_err";
    const std::string text = line(command, std::string(), started.out, started.err);
    char shell_path[] = "/bin/sh";
    char option[] = "-c";
    std::vector<char> command_text(text.begin(), text.end());
    command_text.push_back('\0');
    char* argv[] = {shell_path, option, command_text.data(), nullptr};
    // A group of its own, so that a command that outlives its test can be
    // stopped whole.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&started.pid, shell_path, nullptr, &attributes, argv, environ) != 0) started.pid = -1;
    ::posix_spawnattr_destroy(&attributes);
    return started;
  }
  // Whether the started command has ended; its run once it has.
  static bool ended(const Started& started, ProcessRun& run) {
    int raw = 0;
    if (started.pid < 0) return true;
    if (::waitpid(started.pid, &raw, WNOHANG) != started.pid) return false;
    run.status = shell_status(raw);
    run.out = read_file(started.out);
    run.err = read_file(started.err);
    return true;
  }

  // The run of the started command once it has ended; after the seconds
  // given its group is killed (status -1).
  static ProcessRun finish(const Started& started, int seconds = 300) {
    ProcessRun run;
    for (int i = 0; i < seconds * 100; ++i) {
      if (ended(started, run)) return run;
      ::usleep(10000);
    }
    ::kill(-started.pid, SIGKILL);
    int raw = 0;
    ::waitpid(started.pid, &raw, 0);
    run.status = -1;
    return run;
  }

  std::string file(const std::string& name) const { return work + "/" + name; }
  void put(const std::string& name, const std::string& content) const { write_file(file(name), content); }
  std::string get(const std::string& name) const { return read_file(file(name)); }

  std::vector<std::string> desktop_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(desktop)) names.push_back(entry.path().filename());
    return names;
  }

  std::string root, home, work, config, data, cache, desktop;
  // Where the crash handler leaves its records: the local settings folder.
  std::string records;

 private:
  std::string line(const std::string& command, const std::string& folder, const std::string& out,
                   const std::string& err) const {
    return "cd " + shell_quoted(folder.empty() ? work : folder) + " && " + environment() + "sh -c " +
           shell_quoted(command) + " </dev/null >" + shell_quoted(out) + " 2>" + shell_quoted(err);
  }
};

}  // namespace program_sandbox
