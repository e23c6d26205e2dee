#include "vfs/vfs_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "foundation/io/qel_os.h"
#include "platform/os_services.h"
#include "script/qel_interpreter_instance.h"
#include "foundation/core/qel_system_error.h"

namespace {

// --- the application -----------------------------------------------------------------

std::atomic<QxApp*> g_application{nullptr};

void default_reporter(int32_t code, const QelDescStr& text, bool, const QelDescStr& title) {
  if (!qel_is_error(code)) return;
  const wxString message = text.to_wx_string();
  if (title.is_empty())
    wxLogError("%s", message);
  else
    wxLogError("%s: %s", title.to_wx_string(), message);
}

std::atomic<QxResultReporter> g_reporter{&default_reporter};

// --- the registry ----------------------------------------------------------------------

struct Registry {
  SPluginRegistration* head = nullptr;
  SPluginRegistration* tail = nullptr;
};

// Guards the list and the making of plug-ins. Recursive: a factory may
// resolve a text itself.
std::recursive_mutex g_registry_lock;
Registry* g_registry = nullptr;

// The plug-ins in order, made first when make is set; false without a
// registry. Plug-ins live until release_file_system_plugins, so they are
// asked outside the lock.
bool plugins_in_order(std::vector<IQxDCFileSystemPlugin*>& out, bool make) {
  std::lock_guard<std::recursive_mutex> lock(g_registry_lock);
  if (!g_registry) return false;
  for (SPluginRegistration* entry = g_registry->head; entry; entry = entry->next) {
    IQxDCFileSystemPlugin* plugin = make ? entry->get_plugin() : entry->plugin;
    if (plugin) out.push_back(plugin);
  }
  return true;
}

// One plug-in asked: true with its URL in out; a URL made while answering
// false is released.
bool ask(IQxDCFileSystemPlugin* plugin, const QelDescStr& text, const SQxUrlCreation& creation,
         QelScriptableObject* fields, QxUrlPtr& out) {
  QxUrlPtr made;
  int32_t reserved = 0;
  if (!plugin->make_url(text, creation, reserved, &made, fields)) return false;
  out = made;
  return true;
}

// --- the private temporary folder ---------------------------------------------------------

std::mutex g_temp_lock;
std::string g_temp_directory;  // native bytes; empty until made
bool g_temp_removal_registered = false;

void remove_private_temp_directory() {
  std::lock_guard<std::mutex> lock(g_temp_lock);
  // rmdir removes only an empty folder: whatever is left stays.
  if (!g_temp_directory.empty()) (void)::rmdir(g_temp_directory.c_str());
}

// Whether the folder made before is still ours alone: a folder, not a
// link, of this user, that nobody else may enter. Once it has gone (a
// cleaner of the temporary folder), anyone could put a link or a folder of
// their own in its place.
bool still_private(const std::string& directory) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// The folder's native path, made when needed (again when it has gone or is
// no longer private).
std::string private_temp_directory(bool remake) {
  std::lock_guard<std::mutex> lock(g_temp_lock);
  if (remake || (!g_temp_directory.empty() && !still_private(g_temp_directory))) g_temp_directory.clear();
  if (g_temp_directory.empty()) {
    const std::string parent = platform::temp_directory();
    std::string made;
    // mkdtemp makes the folder with mode 0700 under a name nobody had.
    const int r = platform::create_temp_directory(parent, "bivane-", made);
    if (r != 0) throw qel_system_error(r, qel_path_from_native_bytes(parent));
    g_temp_directory = made;
    if (!g_temp_removal_registered) g_temp_removal_registered = std::atexit(&remove_private_temp_directory) == 0;
  }
  return g_temp_directory;
}

// Holds a URL until the transfer it waits on signals its end; it holds
// itself until then, since signaler lists keep their entries weakly.
class TransferCopyKeeper : public QelRunnable::Signaler {
 public:
  static void keep(const QelSmartPtr<QelRunnable>& transfer, const QxUrlPtr& copy) {
    if (!transfer || !copy || transfer->is_ended()) return;
    auto* keeper = new TransferCopyKeeper(copy);
    keeper->m_self = QelRefPtr<QelRunnable::Signaler>(keeper);
    // Signalled at once when the transfer ended in between.
    transfer->add_end_signaler(QelRunnable::WeakSignalerRef(keeper));
  }

  void signal(QelRunnable*) override {
    // The list that signals holds a reference of its own while this runs.
    const QelRefPtr<QelRunnable::Signaler> self = std::move(m_self);
    m_copy.reset();  // deletes the file unless another owner still has it
  }

 private:
  explicit TransferCopyKeeper(const QxUrlPtr& copy) : m_copy(copy) {}

  QxUrlPtr m_copy;
  QelRefPtr<QelRunnable::Signaler> m_self;
};

// --- the VFS lock --------------------------------------------------------------------------

std::atomic<QelCriticalSection*> g_vfs_lock{nullptr};

}  // namespace

// --- the application ------------------------------------------------------------------

void set_file_system_application(QxApp* app) noexcept { g_application.store(app); }

QxApp* get_file_system_application() noexcept { return g_application.load(); }

QxResultReporter set_result_report_hook(QxResultReporter reporter) noexcept {
  return g_reporter.exchange(reporter ? reporter : &default_reporter);
}

void report_result(int32_t code, const QelDescStr& text, bool show, const QelDescStr& title) {
  g_reporter.load()(code, text, show, title);
}

void report_result(const QelSavedError& result, bool show, const QelDescStr& title) {
  report_result(result.code(), result.get_message(false), show, title);
}

namespace {
std::atomic<QxRunnableHandlerHook> g_runnable_handler{nullptr};
}  // namespace

QxRunnableHandlerHook set_runnable_handler_hook(QxRunnableHandlerHook hook) noexcept {
  return g_runnable_handler.exchange(hook);
}

bool hand_to_runnable_handler(const QelSmartPtr<QelRunnable>& runnable) {
  const QxRunnableHandlerHook hook = g_runnable_handler.load();
  if (!hook || !runnable) return false;
  hook(runnable);
  return true;
}

QelInterpreterInstance* get_application_interpreter() { return get_thread_interpreter(); }

// --- the registry -----------------------------------------------------------------------

namespace {
std::atomic<QxPluginMadeHook> g_plugin_made{nullptr};
}  // namespace

QxPluginMadeHook set_plugin_made_hook(QxPluginMadeHook hook) noexcept { return g_plugin_made.exchange(hook); }

IQxDCFileSystemPlugin* SPluginRegistration::get_plugin() {
  std::lock_guard<std::recursive_mutex> lock(g_registry_lock);
  if (!plugin && factory) {
    plugin = factory(g_application.load());
    if (const QxPluginMadeHook made = g_plugin_made.load(); plugin && made) made(plugin);
  }
  return plugin;
}

void register_file_system_plugin(QxPluginFactory factory, QxPluginCleanup cleanup) {
  std::lock_guard<std::recursive_mutex> lock(g_registry_lock);
  if (!g_registry) g_registry = new Registry;
  auto* entry = new SPluginRegistration;
  entry->factory = std::move(factory);
  entry->cleanup = std::move(cleanup);
  entry->previous = g_registry->tail;
  if (g_registry->tail)
    g_registry->tail->next = entry;
  else
    g_registry->head = entry;
  g_registry->tail = entry;
}

IQxDCVFSUrl* create_url_from_string(QxUrlPtr& out, const QelDescStr& text, const SQxUrlCreation& creation,
                                    QelScriptableObject* fields) {
  out.reset();
  std::vector<IQxDCFileSystemPlugin*> plugins;
  if (!plugins_in_order(plugins, true)) return nullptr;
  IQxDCFileSystemPlugin* fallback = nullptr;
  for (IQxDCFileSystemPlugin* plugin : plugins) {
    if (plugin->is_fallback()) {
      fallback = plugin;  // the last one wins
      continue;
    }
    if (ask(plugin, text, creation, fields, out)) return out.get();
  }
  // The fallback takes every text: it never sees script fields meant for
  // the others, so a local URL is made from its text alone.
  if (fallback && ask(fallback, text, creation, nullptr, out)) return out.get();
  if (!text.is_empty()) throw QelError(QEL_ERR_NOT_IMPLEMENTED, QEL_STR(u"no file system plugin defined to handle url $0"), text);
  return nullptr;
}

QelError try_create_url_from_string(IQxDCVFSUrl* current, const QelDescStr& text, QxUrlPtr& out) {
  if (text.is_empty()) {
    out.reset();
    return QelError(QEL_OK);
  }
  QxUrlPtr made;
  try {
    create_url_from_string(made, text, SQxUrlCreation());
  } catch (const QelError& e) {
    out.reset();
    return e;
  }
  if (current && made) {
    QelSmartPtr<IQxDCFileSystem> current_fs;
    QelSmartPtr<IQxDCFileSystem> made_fs;
    current->get_file_system(current_fs);
    made->get_file_system(made_fs);
    if (current_fs && made_fs) {
      QelSmartPtr<IQxDCFileSystemPlugin> current_plugin;
      QelSmartPtr<IQxDCFileSystemPlugin> made_plugin;
      current_fs->get_plugin(current_plugin);
      made_fs->get_plugin(made_plugin);
      if (current_plugin && current_plugin.get() == made_plugin.get()) return current->derive_url(made.get(), out);
    }
  }
  out = made;
  return QelError(QEL_OK);
}

IQxDCFileSystemPlugin* find_fallback_plugin() {
  // The walk stops at the first fallback: the plug-ins after it are not
  // made for this.
  std::lock_guard<std::recursive_mutex> lock(g_registry_lock);
  for (SPluginRegistration* entry = g_registry ? g_registry->head : nullptr; entry; entry = entry->next) {
    IQxDCFileSystemPlugin* plugin = entry->get_plugin();
    if (plugin && plugin->is_fallback()) return plugin;
  }
  return nullptr;
}

bool translate_mapped_url_any(IQxDCVFSUrl* url, const QelDescStr& text, QxUrlPtr& out) {
  std::vector<IQxDCFileSystemPlugin*> plugins;
  plugins_in_order(plugins, false);
  for (IQxDCFileSystemPlugin* plugin : plugins)
    if (plugin->translate_mapped_url(url, text, out)) return true;
  return false;
}

std::vector<IQxDCFileSystemPlugin*> file_system_plugins_by_registration() {
  std::vector<IQxDCFileSystemPlugin*> plugins;
  std::lock_guard<std::recursive_mutex> lock(g_registry_lock);
  for (SPluginRegistration* entry = g_registry ? g_registry->head : nullptr; entry; entry = entry->next)
    plugins.push_back(entry->get_plugin());
  return plugins;
}

std::vector<IQxDCFileSystemPlugin*> made_file_system_plugins() {
  std::vector<IQxDCFileSystemPlugin*> plugins;
  plugins_in_order(plugins, false);
  return plugins;
}

void stop_all_plugin_workers() {
  const std::vector<IQxDCFileSystemPlugin*> plugins = made_file_system_plugins();
  for (IQxDCFileSystemPlugin* plugin : plugins) plugin->stop_worker();
}

void release_file_system_plugins() {
  std::lock_guard<std::recursive_mutex> lock(g_registry_lock);
  if (!g_registry) return;
  // Every plug-in made is shut down before the first cleanup runs.
  for (SPluginRegistration* entry = g_registry->head; entry; entry = entry->next)
    if (entry->plugin) entry->plugin->shutdown();
  while (SPluginRegistration* entry = g_registry->head) {
    if (entry->cleanup) {
      try {
        entry->cleanup();
      } catch (const QelError& e) {
        // One failing cleanup does not keep the others from running.
        report_result(QelSavedError(e), false, QEL_STR(u"release_file_system_plugins"));
      }
    }
    g_registry->head = entry->next;
    if (g_registry->head) g_registry->head->previous = nullptr;
    delete entry;
  }
  delete g_registry;
  g_registry = nullptr;
}

// --- temporary objects ---------------------------------------------------------------------

QelDescStr get_private_temp_directory() { return qel_path_from_native_bytes(private_temp_directory(false)); }

QxUrlPtr create_temporary_url(const QelDescStr& suffix) {
  std::string directory = private_temp_directory(false);
  std::string path;
  int r = platform::create_temp_file(directory, "qel", path);
  // Removed behind our back (a cleaner of the temporary folder): made anew.
  if (r == ENOENT) {
    directory = private_temp_directory(true);
    r = platform::create_temp_file(directory, "qel", path);
  }
  if (r != 0) throw qel_system_error(r, qel_path_from_native_bytes(directory));
  const QelDescStr bare = qel_path_from_native_bytes(path);

  SQxUrlCreation placeholder_creation;
  placeholder_creation.flags = QxUrlFlag::kAutoDelete;
  QxUrlPtr placeholder;
  try {
    create_url_from_string(placeholder, bare, placeholder_creation);
  } catch (...) {
    (void)::unlink(path.c_str());
    throw;
  }
  if (!placeholder) {
    // Nobody owns the file: it goes now rather than stay behind.
    (void)::unlink(path.c_str());
    return QxUrlPtr();
  }
  QelDescStr text = bare;
  if (!text.append_converted_units(suffix, 0, -1)) throw std::bad_alloc();
  SQxUrlCreation creation;
  creation.flags = QxUrlFlag::kAutoDelete;
  creation.attached.push_back(placeholder);
  QxUrlPtr result;
  create_url_from_string(result, text, creation);
  return result;
}

QxUrlPtr make_temporary_url(bool is_folder, const QelDescStr& suffix) {
  const QelDescStr folder_suffix = QEL_STR(u".dir");
  QxUrlPtr url = create_temporary_url(is_folder && suffix.is_empty() ? folder_suffix : suffix);
  if (is_folder && url) {
    CQELFileName path;
    url->get_path(path);
    const QelError made = QelFileSystem::create_directories(path.get_path(), false, false);
    if (qel_is_error(made.code())) throw made;
  }
  return url;
}

void keep_until_transfer_ends(const QelSmartPtr<QelRunnable>& transfer, const QxUrlPtr& copy) {
  TransferCopyKeeper::keep(transfer, copy);
}

// --- the VFS lock ------------------------------------------------------------------------------

QelCriticalSection* get_vfs_lock() noexcept { return g_vfs_lock.load(); }

wxIMPLEMENT_DYNAMIC_CLASS(FSDataCollectorInterfaceModule, wxModule);

bool FSDataCollectorInterfaceModule::OnInit() {
  g_vfs_lock.store(new QelCriticalSection);
  return true;
}

void FSDataCollectorInterfaceModule::OnExit() { delete g_vfs_lock.exchange(nullptr); }
