// The crash report: the handler of the crashing process and the report
// child.
#include "app/app_crash_report.h"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "app/app_application.h"
#include "options/settings/options_settings_location.h"

// Prepares everything a crash needs ahead of time, so that the signal handler only reads globals:
// installing fills the record path and the child's environment, then registers the handler. On a
// crash the handler writes the record, runs this same executable again as report child, waits for
// it and lets the signal end the process. Changed details rebuild the environment and publish it
// through one pointer. The start-up path installs the handler first and only then turns records of
// dead processes into reports. The actual report making is called here, not done here.
extern char** environ;

namespace {

constexpr char kRecordPrefix[] = "crash-record-";
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kAlternateStackSize = 256 * 1024;
// The output modes whose crash report is interactive.
constexpr int32_t kSaveMode = 0;
constexpr int32_t kInteractiveMode = 9;

// What the handler reads; built beforehand, on the main thread.
struct ChildVectors {
  // Owns the text that envp points into, so the strings must neither be changed nor moved once
  // envp is filled.
  std::vector<std::string> environment;
  std::vector<char*> envp;
};

volatile sig_atomic_t g_crashed = 0;
volatile sig_atomic_t g_in_handler = 0;
bool g_installed = false;
char g_record_path[4096] = {};
char g_executable[] = "/proc/self/exe";
char* g_argv[] = {g_executable, nullptr};
// The pointer itself is volatile: the handler may interrupt a rebuild and then sees either the old
// complete vector or the new one.
char* const* volatile g_envp = nullptr;
std::string g_folder;
bool g_preview = false;
std::string g_application_name;

// Every set of vectors made; the handler may read any of them.
std::vector<std::unique_ptr<ChildVectors>>& child_vectors() {
  // Sets are kept and never freed, since a handler running at this moment may still hold the
  // previous envp. The unique_ptr keeps each set at its address when this vector grows.
  static std::vector<std::unique_ptr<ChildVectors>> all;
  return all;
}

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

void build_child_vectors() {
  auto vectors = std::make_unique<ChildVectors>();
  // Reads g_record_path and the two details, so these must be set before the call.
  vectors->environment = qx_crash_child_environment(g_record_path, g_preview, g_application_name);
  // Pointers are taken only after the environment is complete, because a growing vector would move
  // its strings.
  for (std::string& v : vectors->environment) vectors->envp.push_back(v.data());
  vectors->envp.push_back(nullptr);
  // Published last, when the array already ends with the null that execve needs.
  g_envp = vectors->envp.data();
  child_vectors().push_back(std::move(vectors));
}

// --- async-signal-safe writing ---------------------------------------------------------------

void write_all(int fd, const char* text, size_t length) {
  // A write may take only part of the text, so the loop goes on from where it stopped. An
  // interrupted call is repeated; any other error drops the rest, as the handler has nobody to
  // tell.
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Formats without printf, which is not async-signal-safe. Digits come out lowest first and are
// then reversed: 26 in base 16 gives 'a', then '1', written as "1a". The do loop makes 0 print as
// "0", and 32 places hold any 64-bit value in the bases 10 and 16 used here.
void write_unsigned(int fd, unsigned long long value, unsigned base) {
  char digits[32];
  size_t n = 0;
  do {
    const unsigned digit = static_cast<unsigned>(value % base);
    digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value > 0 && n < sizeof digits);
  char out[32];
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  write_all(fd, out, n);
}

// Restores the default action before raising, so the parent process sees a death by the original
// signal. Inside the handler that signal is blocked, so the raised one stays pending and takes
// effect when the handler returns.
void die_of(int signal_number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
}

void crash_handler(int signal_number, siginfo_t* info, void*) {
  // A different signal of the set arriving while the handler works lands here: it ends the process
  // instead of starting a second record and child.
  if (g_in_handler) {
    die_of(signal_number);
    return;
  }
  g_in_handler = 1;
  g_crashed = 1;
  // Truncating removes what an earlier process with the same pid may have left; the mode lets only
  // the user read the record.
  const int fd = ::open(g_record_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    write_text(fd, "signal ");
    write_unsigned(fd, static_cast<unsigned>(signal_number), 10);
    write_text(fd, "\naddress 0x");
    write_unsigned(fd, reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
    write_text(fd, "\nsecond ");
    write_unsigned(fd, static_cast<unsigned long long>(now.tv_sec), 10);
    write_text(fd, "\nbacktrace\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  // _Fork skips the pthread_atfork handlers that fork would run, which could need a lock held by
  // the crashed thread.
  const pid_t child = ::_Fork();
  if (child == 0) {
    ::execve(g_executable, g_argv, g_envp);
    ::_exit(127);
  }
  if (child > 0) {
    int status = 0;
    // Waiting also keeps this pid alive, so another start-up meanwhile does not take the record
    // for a left one.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  die_of(signal_number);
}

bool sanitizer_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

// A tracer (a debugger) is attached to this process.
bool debugger_attached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The kernel gives 0 when nobody traces. The offset 10 is the length of "TracerPid:", and atoi
  // skips the tab after it.
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  return false;
}

bool make_folder(const std::string& folder) {
  if (folder.empty()) return false;
  // Creates the path level by level: "/a/b" tries "/a", then, with no slash left, the whole
  // "/a/b". Searching from 1 passes over the leading slash.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST is also what a plain file of that name gives, so the result is checked to be a folder.
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool qx_crashed() { return g_crashed != 0; }
void qx_set_crashed() { g_crashed = 1; }
bool qx_crash_handler_installed() { return g_installed; }

std::string qx_crash_child_variable() {
  if (!g_installed) return std::string();
  std::string prefix(kCrashChildVariable);
  prefix.push_back('=');
  for (char* const* v = g_envp; v && *v; ++v)
    if (std::strncmp(*v, prefix.c_str(), prefix.size()) == 0) return *v;
  return std::string();
}

bool qx_install_crash_handler(const wxString& record_folder, bool preview, const wxString& application_name) {
  // A second call only updates the details; its record folder is ignored.
  if (g_installed) {
    qx_set_crash_report_details(preview, application_name);
    return true;
  }
  if (sanitizer_build()) {
    const char* wanted = std::getenv("BIVANE_CRASH_REPORT");
    if (!wanted || std::strcmp(wanted, "1") != 0) return false;
  }
  g_folder = utf8(record_folder);
  if (!make_folder(g_folder)) return false;
  const std::string path = g_folder + "/" + kRecordPrefix + std::to_string(::getpid());
  // Needs room for the closing null too, so 4095 characters is the longest path accepted; a cut
  // path would name another file.
  if (path.size() >= sizeof g_record_path) return false;
  std::memcpy(g_record_path, path.c_str(), path.size() + 1);
  g_preview = preview;
  g_application_name = utf8(application_name);
  build_child_vectors();
  // backtrace loads its unwinder on first use, which allocates.
  void* frames[4];
  (void)::backtrace(frames, 4);
  static std::unique_ptr<char[]> stack(new char[kAlternateStackSize]);
  stack_t alternate{};
  // The handler needs a stack of its own because a stack overflow leaves no room on the normal
  // one.
  alternate.ss_sp = stack.get();
  alternate.ss_size = kAlternateStackSize;
  if (::sigaltstack(&alternate, nullptr) != 0) return false;
  struct sigaction action {};
  action.sa_sigaction = &crash_handler;
  // SA_SIGINFO passes the siginfo_t that holds the fault address; SA_ONSTACK selects the alternate
  // stack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (const int signal_number : kSignals) ::sigaction(signal_number, &action, nullptr);
  g_installed = true;
  return true;
}

void qx_set_crash_report_details(bool preview, const wxString& application_name) {
  g_preview = preview;
  g_application_name = utf8(application_name);
  // Before installation the values are merely stored, as there is no record path to build from
  // yet.
  if (g_installed) build_child_vectors();
}

std::vector<std::string> qx_crash_child_environment(const std::string& record, bool preview,
                                                    const std::string& application_name) {
  std::vector<std::string> environment;
  std::string prefix(kCrashChildVariable);
  prefix.push_back('=');
  // An inherited entry of the same name is left out, so the child finds just the one added below.
  for (char** v = environ; v && *v; ++v)
    if (std::strncmp(*v, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*v);
  // For record "/s/crash-record-12", preview on and name "App" the value is these three fields,
  // "/s/crash-record-12", "1" and "App", with a separator between them.
  environment.push_back(prefix + record + kCrashChildSeparator + (preview ? "1" : "0") + kCrashChildSeparator +
                        application_name);
  return environment;
}

wxString qx_desktop_folder() {
  const wxString desktop = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Desktop);
  if (!desktop.empty() && wxDirExists(desktop)) return desktop;
  return wxGetHomeDir();
}

int qx_report_left_crash_records(const wxString& record_folder) {
  const std::string folder = utf8(record_folder);
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return 0;
  // Names are collected first and reported after the listing is closed, because reporting renames
  // and deletes files in this folder.
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind(kRecordPrefix, 0) != 0) continue;
    const std::string digits = name.substr(std::strlen(kRecordPrefix));
    // Only pure digits may follow the prefix, so "crash-record-12.taken", already claimed by a
    // report, is passed over.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
    // A process still alive owns its record (this one's among them).
    if (pid == ::getpid() || (::kill(pid, 0) == 0 || errno == EPERM)) continue;
    left.push_back(folder + "/" + name);
  }
  ::closedir(listing);
  const wxString application = wxAppConsole::GetInstance() ? wxAppConsole::GetInstance()->GetAppName() : wxString("bivane");
  int reported = 0;
  for (const std::string& path : left)
    if (qx_report_crash_record(path, application)) ++reported;
  return reported;
}

void qx_provoke_crash() {
  ::raise(SIGSEGV);
  // A handler that returned: the default action.
  std::signal(SIGSEGV, SIG_DFL);
  ::raise(SIGSEGV);
  // Reached only if the raised signal did not end the process, for instance because it is blocked;
  // keeps the promise not to return.
  std::abort();
}

bool qx_install_crash_report() {
  // Under a debugger nothing is installed and left records stay where they are, so the debugger
  // gets the fault first-hand.
  if (debugger_attached()) return false;
  const QelDescStr folder = settings_folders_from_environment().local_folder;
  if (folder.is_empty()) return false;
  const wxString application = wxAppConsole::GetInstance() ? wxAppConsole::GetInstance()->GetAppName() : wxString("bivane");
  if (!qx_install_crash_handler(folder.to_wx_string(), false, application)) return false;
  (void)qx_report_left_crash_records(folder.to_wx_string());
  return true;
}

// --- the application's part ------------------------------------------------------------------------

void QxBivaneApp::install_crash_report() { (void)qx_install_crash_report(); }

void QxBivaneApp::OnFatalException() {
  qx_set_crashed();
  // The preview is asked for only when the program is not quiet and runs in one of the two
  // interactive modes.
  qx_report_fatal_exception(!quiet() && (output_mode() == kSaveMode || output_mode() == kInteractiveMode));
}
