#pragma once
// The registry of file-system plug-ins and what the rest of the system
// resolves through it.
//
// The application registers one factory and one cleanup function per
// plug-in when it is constructed (local, web, source control, memory, in
// that order); each plug-in is made the first time it is needed, once, by
// whichever thread needs it first. Every text that names a source, target or
// listing becomes a URL through create_url_from_string, which asks the
// plug-ins in registration order and the fallback (local) plug-in last.
// At clean-up the application calls stop_all_plugin_workers, then
// release_file_system_plugins.
//
// Also here: the application object as the plug-in factories receive it
// (QxApp, declared by the application), the hook through which results are
// reported to the application, the program-wide VFS lock (owned by the
// module FSDataCollectorInterfaceModule; it guards the watchers' metadata
// event queues only, held for one queue at a time, innermost of the VFS
// locks), and the URLs of temporary objects, whose names are made inside a
// private folder of the process (mode 0700, made once, removed at exit when
// empty) so that no other user of a shared temporary folder can plant a
// name first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <wx/module.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_locks.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class QelInterpreterInstance;
class QelScriptableObject;

// --- The application ------------------------------------------------------------------

// The application object handed to the plug-in factories; null until the
// application sets it.
void set_file_system_application(QxApp* app) noexcept;
QxApp* get_file_system_application() noexcept;

// How a result reaches the application (QxApp::report_result): its code
// and text (a status below QEL_ERR_FIRST, such as the listing's "getting
// list of local files for $0", keeps its text too), whether it may be shown
// to the user, a title.
using QxResultReporter = void (*)(int32_t code, const QelDescStr& text, bool show, const QelDescStr& title);
// Installs the application's reporter (null: the default one); returns the
// one it replaces.
QxResultReporter set_result_report_hook(QxResultReporter reporter) noexcept;
// Through the hook. The default writes codes from QEL_ERR_FIRST up to the
// log at the error level and does nothing for lower ones.
void report_result(int32_t code, const QelDescStr& text, bool show, const QelDescStr& title);
// A saved error: its code and display text.
void report_result(const QelSavedError& result, bool show, const QelDescStr& title);
// How a runnable reaches the application's runnable handler, which runs it
// on the main thread and wakes that thread's idle processing, so that a
// waiting loop there looks at its jobs again. Installs the application's
// handler (null: none, and waits poll); returns the one it replaces.
using QxRunnableHandlerHook = void (*)(const QelSmartPtr<QelRunnable>& runnable);
QxRunnableHandlerHook set_runnable_handler_hook(QxRunnableHandlerHook hook) noexcept;
// Through the hook: false without one.
bool hand_to_runnable_handler(const QelSmartPtr<QelRunnable>& runnable);
// The application's script interpreter: the calling thread's instance.
QelInterpreterInstance* get_application_interpreter();

// --- The registry -----------------------------------------------------------------------

// Told of each plug-in right after its factory made it (the application's:
// a plug-in made after the plug-in settings were loaded loads them at
// once). Returns the hook it replaces; null: none.
using QxPluginMadeHook = void (*)(IQxDCFileSystemPlugin* plugin);
QxPluginMadeHook set_plugin_made_hook(QxPluginMadeHook hook) noexcept;

using QxPluginFactory = std::function<IQxDCFileSystemPlugin*(QxApp* app)>;
using QxPluginCleanup = std::function<void()>;

// One entry: the plug-in (null until made), its factory and its cleanup
// (which destroys what the factory made). Entries form a doubly linked list
// in registration order. The registry never releases a plug-in reference
// itself: plug-ins belong to the code behind their factory and cleanup.
struct SPluginRegistration {
  IQxDCFileSystemPlugin* plugin = nullptr;
  QxPluginFactory factory;
  QxPluginCleanup cleanup;
  SPluginRegistration* previous = nullptr;
  SPluginRegistration* next = nullptr;

  // Makes the plug-in with the application object on first use (when a
  // factory is set), once whatever the number of threads asking; keeps
  // and returns it.
  IQxDCFileSystemPlugin* get_plugin();
};

// Appends an entry with no plug-in yet (the registry is made with the first
// one). Allocation failure throws std::bad_alloc.
void register_file_system_plugin(QxPluginFactory factory, QxPluginCleanup cleanup);

// The single instance of a plug-in class that is also its file system: made
// on the first call (by the registry's factory or a direct lookup) from the
// given application object, else the file systems' one, and deleted by the
// registry's clean-up, outside the lock that guards the pointer.
template <class T>
class QxSinglePluginInstance {
 public:
  // Once made, the instance is read without the lock (every listing and
  // every URL asks for it).
  static T* get(QxApp* app = nullptr) {
    if (T* made = s_instance.load(std::memory_order_acquire)) return made;
    QelLocker locker(lock());
    locker.enter();
    T* instance = s_instance.load(std::memory_order_relaxed);
    if (!instance) {
      instance = new T(app ? app : get_file_system_application());
      s_instance.store(instance, std::memory_order_release);
    }
    return instance;
  }
  static void release() {
    T* instance = nullptr;
    {
      QelLocker locker(lock());
      locker.enter();
      instance = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete instance;
  }

 private:
  static QelCriticalSection& lock() {
    static QelCriticalSection section;
    return section;
  }
  inline static std::atomic<T*> s_instance{nullptr};
};

// The URL of the text in out, and returned: the first plug-in in order that
// is not the fallback and whose make_url answers true (given the script
// object of URL fields), else the fallback (the last of several), asked
// without the script object. Without a registry, or for an empty text
// nobody takes, empty. A non-empty text nobody takes throws QelError
// QEL_ERR_NOT_IMPLEMENTED "no file system plugin defined to handle url $0";
// what a plug-in throws passes through unchanged.
IQxDCVFSUrl* create_url_from_string(QxUrlPtr& out, const QelDescStr& text, const SQxUrlCreation& creation,
                                    QelScriptableObject* fields = nullptr);
// For fields that edit a URL in place. An empty text empties out (0);
// otherwise the URL of the text (flags 0, nothing attached), or out emptied
// and the thrown code. With a current URL of the same plug-in the result is
// the current URL's derive_url of the new one, so that a URL typed on the
// same site keeps the current one's connection settings; else the new URL.
[[nodiscard]] QelError try_create_url_from_string(IQxDCVFSUrl* current, const QelDescStr& text, QxUrlPtr& out);
// The first plug-in in order that is the fallback (plug-ins made as
// needed), or null.
IQxDCFileSystemPlugin* find_fallback_plugin();
// translate_mapped_url of the plug-ins already made, in order, until one
// answers true; false when none does. No plug-in is made here.
bool translate_mapped_url_any(IQxDCVFSUrl* url, const QelDescStr& text, QxUrlPtr& out);
// The plug-in of every registration in order, each made on first use; null
// where a factory made none, so that an index counts every registration
// (the browse actions' numbering). Empty without a registry.
std::vector<IQxDCFileSystemPlugin*> file_system_plugins_by_registration();
// The plug-ins made so far, in order (none is made here; they live until
// release_file_system_plugins).
std::vector<IQxDCFileSystemPlugin*> made_file_system_plugins();
// stop_worker of every plug-in made, in order.
void stop_all_plugin_workers();
// shutdown of every plug-in made, in order; then, from the head, each
// entry's cleanup, the entry unlinked and freed; then the registry is gone.
void release_file_system_plugins();

// --- Temporary objects --------------------------------------------------------------------

// The process's private temporary folder (mode 0700 inside the system's
// temporary folder, made on first use, removed at exit when empty). A
// folder that has gone, or whose path no longer names a folder of this user
// with mode 0700 (a link or a folder planted there after a cleaner removed
// it), is replaced by a new one. Throws the mapped QelError when it cannot
// be made.
QelDescStr get_private_temp_directory();
// The URL of a new temporary name (plus the suffix) inside the private
// folder: a placeholder file of the bare name is created and owned, with
// the auto_delete flag, by a URL attached to the result, which carries
// auto_delete too. Nothing of the suffixed name is created. Empty without
// a plug-in that takes the name (the placeholder is then removed); throws
// the QelError of a failure.
QxUrlPtr create_temporary_url(const QelDescStr& suffix);
// create_temporary_url; a folder (suffix ".dir" when none is given) is
// created at the URL's path.
QxUrlPtr make_temporary_url(bool is_folder, const QelDescStr& suffix);
// Keeps a temporary file's URL, and with it the file, until the transfer
// that writes or reads the file has ended: a download whose wait was given
// up must not write its file after the last other owner deleted it, nor an
// upload read a file deleted under it. The URL goes with the transfer's end
// signal, at the latest when the transfer is destroyed (a pool that stops
// drops what it did not run), on whatever thread that happens. Nothing is
// kept for a transfer that has ended, or without a transfer or a URL.
void keep_until_transfer_ends(const QelSmartPtr<QelRunnable>& transfer, const QxUrlPtr& copy);

// --- The VFS lock -----------------------------------------------------------------------------

// The lock of the watchers' metadata event queues; null outside the
// module's life.
QelCriticalSection* get_vfs_lock() noexcept;

class FSDataCollectorInterfaceModule : public wxModule {
 public:
  // Creates the VFS lock.
  bool OnInit() override;
  // Destroys it and clears the pointer.
  void OnExit() override;

 private:
  wxDECLARE_DYNAMIC_CLASS(FSDataCollectorInterfaceModule);
};
