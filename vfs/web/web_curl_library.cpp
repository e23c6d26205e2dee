/*
 * Defines libcurl's entry points under their own names and forwards them through a table of
 * function pointers that is filled at run time. entries() is the gate: the first caller opens the
 * library under g_lock and resolves the table, and later callers see g_loaded and read the table
 * without the lock. The load is attempted once per process; after a failure entries() stays null
 * and g_failure keeps the reason. Early initialisations are held as a counter and replayed before
 * g_loaded is set, so no forwarded call can run ahead of them.
 */
#include "vfs/web/web_curl_library.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>

#include "platform/shared_library.h"

namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

using SetoptFunction = CURLcode (*)(CURL*, CURLoption, ...);
using GetinfoFunction = CURLcode (*)(CURL*, CURLINFO, ...);
using AnyFunction = void (*)();

// The library's functions the plug-in calls, resolved once.
struct CurlEntries {
  CURLcode (*global_init)(long) = nullptr;
  void (*global_cleanup)() = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  SetoptFunction easy_setopt = nullptr;
  GetinfoFunction easy_getinfo = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_wait)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

// Guards g_tried, g_failure, the pending counter with its flags, and the filling of g_entries.
// Once g_loaded is seen true the table no longer changes and is read without the lock.
std::mutex g_lock;
// Set last, with a release store, so a thread that reads true with acquire also sees the complete
// g_entries.
std::atomic<bool> g_loaded{false};
// Set before the attempt, so a failed load is not repeated on every call.
bool g_tried = false;
CurlEntries g_entries;
std::string g_failure;
// curl_global_init calls not yet passed on, with the flags of the last.
int g_pending_inits = 0;
long g_pending_flags = CURL_GLOBAL_DEFAULT;

// Stops at the first symbol that cannot be resolved, so on false the table may be partly filled
// and must not be used.
bool resolve_all(void* library, CurlEntries& entries) {
  return platform::resolve_symbol(library, "curl_global_init", entries.global_init) &&
         platform::resolve_symbol(library, "curl_global_cleanup", entries.global_cleanup) &&
         platform::resolve_symbol(library, "curl_easy_init", entries.easy_init) &&
         platform::resolve_symbol(library, "curl_easy_cleanup", entries.easy_cleanup) &&
         platform::resolve_symbol(library, "curl_easy_reset", entries.easy_reset) &&
         platform::resolve_symbol(library, "curl_easy_setopt", entries.easy_setopt) &&
         platform::resolve_symbol(library, "curl_easy_getinfo", entries.easy_getinfo) &&
         platform::resolve_symbol(library, "curl_easy_perform", entries.easy_perform) &&
         platform::resolve_symbol(library, "curl_easy_strerror", entries.easy_strerror) &&
         platform::resolve_symbol(library, "curl_multi_init", entries.multi_init) &&
         platform::resolve_symbol(library, "curl_multi_cleanup", entries.multi_cleanup) &&
         platform::resolve_symbol(library, "curl_multi_add_handle", entries.multi_add_handle) &&
         platform::resolve_symbol(library, "curl_multi_remove_handle", entries.multi_remove_handle) &&
         platform::resolve_symbol(library, "curl_multi_perform", entries.multi_perform) &&
         platform::resolve_symbol(library, "curl_multi_info_read", entries.multi_info_read) &&
         platform::resolve_symbol(library, "curl_multi_wait", entries.multi_wait) &&
         platform::resolve_symbol(library, "curl_slist_append", entries.slist_append) &&
         platform::resolve_symbol(library, "curl_slist_free_all", entries.slist_free_all);
}

// Under g_lock.
void load_locked() {
  if (g_tried) return;
  g_tried = true;
  // RTLD_NOW makes unresolved references fail here instead of in the middle of a transfer.
  // RTLD_LOCAL keeps the library's symbols out of the global lookup, where they would share their
  // names with the functions defined below.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears its message when read and may return null, so it is called once and the
    // result kept.
    const char* reason = dlerror();
    g_failure = reason ? reason : kLibraryName;
    return;
  }
  // Filled locally first: if a symbol is missing, g_entries keeps its null pointers.
  CurlEntries entries;
  if (!resolve_all(library, entries)) {
    // Read before dlclose, which may replace the loader's message.
    const char* reason = dlerror();
    g_failure = std::string(kLibraryName) + ": " + (reason ? reason : "a function is missing");
    (void)dlclose(library);
    return;
  }
  // The library stays loaded until the process ends: handles and the
  // global state may outlive any one user.
  g_entries = entries;
  // Calls through the table, not through curl_global_init below, which would lock g_lock a second
  // time and deadlock. Early calls with flags 1 and then 3 are replayed as two calls with 3.
  for (; g_pending_inits > 0; --g_pending_inits) (void)g_entries.global_init(g_pending_flags);
  g_loaded.store(true, std::memory_order_release);
}

// The loaded library's functions, or null when it cannot be loaded.
const CurlEntries* entries() {
  // A thread that waited for the lock while another one loaded finds g_tried set, so load_locked
  // returns at once and the second test decides. That test can be relaxed because the mutex
  // already orders it.
  if (!g_loaded.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> guard(g_lock);
    load_locked();
    if (!g_loaded.load(std::memory_order_relaxed)) return nullptr;
  }
  return &g_entries;
}

}  // namespace

bool qx_curl_library_load(QelDescStr* failure) {
  if (entries()) return true;
  if (failure) {
    // entries() has released the lock by now; taking it again here is what makes reading g_failure
    // orderly. The reason was stored before entries() could return null.
    const std::lock_guard<std::mutex> guard(g_lock);
    *failure = QelDescStr(g_failure.c_str(), static_cast<int64_t>(g_failure.size()), QelEncoding::utf8);
  }
  return false;
}

bool qx_curl_library_is_loaded() noexcept { return g_loaded.load(std::memory_order_acquire); }

// The functions of libcurl's interface the plug-in calls. The names are in
// brackets so that no function-like macro of the header can take them.
extern "C" {

// Does not go through entries(), so it never starts a load. The lock ensures that a call racing
// with the load is either counted before the replay or forwarded after it, not lost or made twice.
CURLcode(curl_global_init)(long flags) {
  const std::lock_guard<std::mutex> guard(g_lock);
  if (g_loaded.load(std::memory_order_relaxed)) return g_entries.global_init(flags);
  ++g_pending_inits;
  g_pending_flags = flags;
  return CURLE_OK;
}

// Before the load it takes back one counted initialisation: two inits and one cleanup leave one
// init to replay. A cleanup with nothing pending is ignored.
void(curl_global_cleanup)() {
  const std::lock_guard<std::mutex> guard(g_lock);
  if (g_loaded.load(std::memory_order_relaxed))
    g_entries.global_cleanup();
  else if (g_pending_inits > 0)
    --g_pending_inits;
}

CURL*(curl_easy_init)() {
  const CurlEntries* curl = entries();
  return curl ? curl->easy_init() : nullptr;
}

// Without the library curl_easy_init gave out no handle, so there is nothing to release.
void(curl_easy_cleanup)(CURL* handle) {
  if (const CurlEntries* curl = entries()) curl->easy_cleanup(handle);
}

void(curl_easy_reset)(CURL* handle) {
  if (const CurlEntries* curl = entries()) curl->easy_reset(handle);
}

// One argument follows the option; its type is the option's range.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  const CurlEntries* curl = entries();
  if (!curl) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result = CURLE_OK;
  // libcurl numbers its options by argument type in steps of 10000, and va_arg must name the type
  // that was really passed. CURLOPT_TIMEOUT (13) is read as long, CURLOPT_URL (10002) as an object
  // pointer, CURLOPT_WRITEFUNCTION (20011) as a function pointer. The tests must stay in ascending
  // order.
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = curl->easy_setopt(handle, option, va_arg(arguments, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    result = curl->easy_setopt(handle, option, va_arg(arguments, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    result = curl->easy_setopt(handle, option, va_arg(arguments, AnyFunction));
  else if (option < CURLOPTTYPE_BLOB)
    result = curl->easy_setopt(handle, option, va_arg(arguments, curl_off_t));
  else
    result = curl->easy_setopt(handle, option, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

// One pointer follows the item: where the value goes.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  const CurlEntries* curl = entries();
  if (!curl) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = curl->easy_getinfo(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

CURLcode(curl_easy_perform)(CURL* handle) {
  const CurlEntries* curl = entries();
  return curl ? curl->easy_perform(handle) : CURLE_FAILED_INIT;
}

const char*(curl_easy_strerror)(CURLcode code) {
  const CurlEntries* curl = entries();
  return curl ? curl->easy_strerror(code) : "libcurl could not be loaded";
}

CURLM*(curl_multi_init)() {
  const CurlEntries* curl = entries();
  return curl ? curl->multi_init() : nullptr;
}

CURLMcode(curl_multi_cleanup)(CURLM* multi) {
  const CurlEntries* curl = entries();
  return curl ? curl->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* handle) {
  const CurlEntries* curl = entries();
  return curl ? curl->multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* handle) {
  const CurlEntries* curl = entries();
  return curl ? curl->multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_perform)(CURLM* multi, int* running) {
  const CurlEntries* curl = entries();
  if (curl) return curl->multi_perform(multi, running);
  // Zeroed so that a loop running while transfers are active ends even if it looks only at the
  // count.
  if (running) *running = 0;
  return CURLM_BAD_HANDLE;
}

CURLMsg*(curl_multi_info_read)(CURLM* multi, int* left) {
  const CurlEntries* curl = entries();
  if (curl) return curl->multi_info_read(multi, left);
  if (left) *left = 0;
  return nullptr;
}

CURLMcode(curl_multi_wait)(CURLM* multi, curl_waitfd* extra, unsigned int extra_count, int timeout_ms, int* ready) {
  if (const CurlEntries* curl = entries()) return curl->multi_wait(multi, extra, extra_count, timeout_ms, ready);
  if (ready) *ready = 0;
  // A zero or negative time-out returns at once.
  if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
  return CURLM_BAD_HANDLE;
}

// Null is also libcurl's own sign of a failed append, so one test by the caller covers both cases.
curl_slist*(curl_slist_append)(curl_slist* list, const char* text) {
  const CurlEntries* curl = entries();
  return curl ? curl->slist_append(list, text) : nullptr;
}

void(curl_slist_free_all)(curl_slist* list) {
  if (const CurlEntries* curl = entries()) curl->slist_free_all(list);
}

}  // extern "C"
