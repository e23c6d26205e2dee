#include "app/app_application_services.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "app/app_browser.h"
#include "app/app_command_line.h"
#include "app/app_crash_report.h"
#include "app/app_common.h"
#include "app/app_process_lists.h"
#include "app/app_settings.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "documents/doc_export_options.h"
#include "documents/doc_interfaces.h"
#include "documents/doc_options.h"
#include "documents/doc_workspace_document.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_interface_locale.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_mime.h"
#include "foundation/io/qel_user_interface.h"
#include "options/filetypes/options_file_types.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_source_description.h"
#include "options/settings/options_client_configuration.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/scc/scc_plugin.h"
#include "vfs/vfs_registry.h"
#include "vfs/web/web_plugin.h"

namespace {

// The thread pool's priority on the toolkit's scale of 0 to 100.
constexpr uint32_t kThreadPoolPriority = 10;
// The pool's first construction value (a capacity hint it only stores).
constexpr int32_t kThreadPoolCapacityHint = 2;
// The log level the program keeps: records above information are dropped.
constexpr wxLogLevel kLogLevel = wxLOG_Info;
// The toolkit's style of an error box: OK button and error icon.
constexpr int32_t kErrorBoxStyle = 0x204;
// The output modes of the command line.
constexpr int32_t kOutputSave = 0;
constexpr int32_t kOutputInteractive = 9;
// The awaker's period: the event loop wakes at least this often.
constexpr int kAwakerPeriodMs = 2000;
// The only global option the application handles.
constexpr int32_t kAutoCloseLogProgressOption = 0;

// Computed at static initialisation, as the toolkit reports it.
const uint32_t g_default_thread_count = [] {
  const int processors = wxThread::GetCPUCount();
  return processors < 0 ? 2u : static_cast<uint32_t>(processors) + 1;
}();

std::atomic<bool> g_windowless{false};
std::atomic<QxBivaneAppServices*> g_instance{nullptr};
std::atomic<QxClipboardHook> g_clipboard_hook{nullptr};
std::atomic<QxBivaneAppServices::QxHelpControllerFactory> g_help_controller_factory{nullptr};
std::atomic<QxBivaneAppServices::QxUserInterfaceFactory> g_user_interface_factory{nullptr};

// The interface locale the application left unmade, made for a catalogue
// load on the main thread.
wxLocale* make_deferred_locale() {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  return services && wxThread::IsMain() ? services->ui_locale() : nullptr;
}

// The file systems' runnables (a web job's wake-up of its waiter) reach
// the services made last.
void submit_to_application(const QelSmartPtr<QelRunnable>& runnable) {
  if (QxBivaneAppServices* services = QxBivaneAppServices::get_instance()) services->submit(runnable);
}

// What the file systems report reaches the services' report.
void report_to_application(int32_t code, const QelDescStr& text, bool show, const QelDescStr& title) {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  if (!services || !qel_is_error(code)) return;
  services->report_error(QelSavedError(QelError(code, text)), show, title);
}

// A plug-in made once the plug-in settings were loaded hears of them at
// once, as those made before did.
void load_settings_of_late_plugin(IQxDCFileSystemPlugin* plugin) {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  if (services && services->plugin_settings_loaded()) plugin->load_settings(services->get_plugins_settings());
}

// The short caption of the product, the title of reports that have none.
QelDescStr caption_or_default(const QelDescStr& title) { return title.is_empty() ? QEL_STR(u"Merge") : title; }

}  // namespace

// --- construction ------------------------------------------------------------------------

uint32_t QxBivaneAppServices::default_thread_count() { return g_default_thread_count; }

QxBivaneAppServices::QxBivaneAppServices()
    : m_user_interface(std::make_unique<VqCmdLineUserInterface>(this)),
      m_runnables(new QelRunnableList(false, true)),
      m_thread_pool(new QelThreadPool(kThreadPoolCapacityHint, g_default_thread_count)) {
  wxLog::SetLogLevel(kLogLevel);
  // Until a main frame exists the records go to standard error: the
  // toolkit's own GUI log would keep them for a message box at exit.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  // Saved passwords are read with the key the registry names, so it comes
  // before any settings file.
  load_password_cipher_key();
  // The export option classes come before the first option set, which
  // declares their keys.
  register_document_export_options();
  m_configuration = std::make_unique<QxClientConfiguration>();
  (void)m_thread_pool->set_priority(kThreadPoolPriority);
  // The file-system plug-ins in their order: local, web, source control,
  // memory.
  set_file_system_application(this);
  register_local_file_system_plugin();
  register_web_file_system_plugin();
  register_scc_file_system_plugin();
  register_special_file_system_plugin();
  g_instance.store(this);
  set_runnable_handler_hook(&submit_to_application);
  set_plugin_made_hook(&load_settings_of_late_plugin);
  set_result_report_hook(&report_to_application);
  qel_set_locale_maker(&make_deferred_locale);
  // The GUI's interface for a run that may show windows.
  if (const QxUserInterfaceFactory factory = g_user_interface_factory.load(); factory && !is_windowless())
    if (std::unique_ptr<VqUserInterface> gui = factory(*this)) m_user_interface = std::move(gui);
}

QxBivaneAppServices::~QxBivaneAppServices() {
  QxBivaneAppServices* self = this;
  if (g_instance.compare_exchange_strong(self, nullptr)) {
    qel_set_locale_maker(nullptr);
    set_runnable_handler_hook(nullptr);
    set_plugin_made_hook(nullptr);
    set_result_report_hook(nullptr);
  }
  if (get_file_system_application() == this) set_file_system_application(nullptr);
  m_configuration.reset();
  // The user interface goes before the pool: its log target is restored
  // first, and the pool's destructor stops what still runs.
  m_user_interface.reset();
  m_runnables = nullptr;
  m_thread_pool = nullptr;
}

QxBivaneAppServices* QxBivaneAppServices::get_instance() { return g_instance.load(); }

void QxBivaneAppServices::set_windowless(bool windowless) noexcept { g_windowless.store(windowless); }
bool QxBivaneAppServices::is_windowless() noexcept { return g_windowless.load(); }

// --- the application services ----------------------------------------------------------------

void QxBivaneAppServices::report_error(const QelSavedError& error, bool interactive, const QelDescStr& title) {
  try {
    if (error.code() >= QEL_ERR_FIRST) {
      const std::lock_guard<std::mutex> lock(m_error_record_lock);
      if (m_error_record) m_error_record->push_back(error);
      m_last_reported_error = error;
    }
    if (error.code() == QEL_ERR_CANCELED || !wxThread::IsMain()) interactive = false;
    const wxString caption = caption_or_default(title).to_wx_string();
    if (error.code() < QEL_ERR_FIRST) return;
    const wxString text = error.get_message().to_wx_string();
    if (interactive)
      (void)m_user_interface->show_message(text, caption, kErrorBoxStyle, 1);
    else
      m_user_interface->log_text(log_level_for_code(error.code()), text, caption, wxDateTime::UNow());
  } catch (...) {
    // A report never throws: a failure to convert or show is dropped.
  }
}

void QxBivaneAppServices::run_pending_runnables() {
  // Cleared first: a runnable queued while the list runs wakes the loop
  // again.
  m_wake_pending.store(false, std::memory_order_release);
  bool more = false;
  m_runnables->run(false, more, nullptr);
}

QelDescStr QxBivaneAppServices::get_resources_location() { return get_application_directory() + QEL_STR(u"/ui.zip#zip:"); }

QxConfig* QxBivaneAppServices::get_plugins_settings() { return &get_client_configuration(0)->plugins(); }

bool QxBivaneAppServices::display_help_section(int32_t section) {
  return m_help_controller && m_help_controller->DisplaySection(static_cast<int>(section));
}

bool QxBivaneAppServices::display_help_section(const QelDescStr& section) {
  return m_help_controller && m_help_controller->DisplaySection(section.to_wx_string());
}

void QxBivaneAppServices::set_help_controller(std::unique_ptr<IQxHelpController> controller) {
  m_help_controller = std::move(controller);
}

QxBivaneAppServices::QxUserInterfaceFactory QxBivaneAppServices::set_user_interface_factory(
    QxUserInterfaceFactory factory) noexcept {
  return g_user_interface_factory.exchange(factory);
}

QxBivaneAppServices::QxHelpControllerFactory QxBivaneAppServices::set_help_controller_factory(
    QxHelpControllerFactory factory) noexcept {
  return g_help_controller_factory.exchange(factory);
}

bool QxBivaneAppServices::install_help() {
  if (is_windowless()) return false;
  if (!m_help_controller) {
    const QxHelpControllerFactory factory = g_help_controller_factory.load();
    if (!factory) return false;
    m_help_controller = factory();
    if (!m_help_controller) return false;
  }
  m_help_controller->install_help_provider();
  m_help_controller->set_book((m_help_folder + QEL_STR(u"bivane_en")).to_wx_string());
  // The window's layout of the last run; a settings file that cannot be
  // read leaves the help with the toolkit's defaults (the start reports it).
  (void)m_configuration->ensure_loaded(0);
  m_help_controller->load_help_customisation(m_configuration->layout().help_settings.to_wx_string());
  return true;
}

void QxBivaneAppServices::set_bool_global_options(int32_t option, int32_t value) {
  if (option == kAutoCloseLogProgressOption) {
    get_client_configuration(0)->app_options().auto_close_log_progress_if_no_error_warning = value == 1;
    return;
  }
  if (wxLog::IsLevelEnabled(wxLOG_Debug, wxLOG_COMPONENT))
    wxLogger(wxLOG_Debug, "bivane_main", 0, "QxBivaneApp::set_bool_global_options", wxLOG_COMPONENT)
        .Log(wxS("no set handler for global option"));
}

int32_t QxBivaneAppServices::get_bool_global_options(int32_t option) {
  if (option == kAutoCloseLogProgressOption)
    return get_client_configuration(0)->app_options().auto_close_log_progress_if_no_error_warning ? 1 : 0;
  if (wxLog::IsLevelEnabled(wxLOG_Debug, wxLOG_COMPONENT))
    wxLogger(wxLOG_Debug, "bivane_main", 0, "QxBivaneApp::get_bool_global_options", wxLOG_COMPONENT)
        .Log(wxS("no get handler for global option"));
  return 2;
}

QelError QxBivaneAppServices::get_mime_type(const QelDescStr& path, QelDescStr& mime_type) {
  return QelError(recognise_mime_type(path, mime_type));
}

QelDescStr QxBivaneAppServices::get_language_name() const { return m_ui_language.is_empty() ? QEL_STR(u"en") : m_ui_language; }

QelDescStr QxBivaneAppServices::get_application_directory() const { return ::get_application_directory(); }

QelDescStr QxBivaneAppServices::get_xslt_processor_command() const {
  return m_configuration->environment_options().xsltproc_command;
}

QelError QxBivaneAppServices::run_xslt_transformation(const QelDescStr& processor, const QelDescStr& input,
                                              const QelDescStr& stylesheet, const QelDescStr& output,
                                              VqUserInterface* ui) {
  int32_t exit_code = 0;
  return ::run_xslt_transformation(input, stylesheet, output, ui ? ui : m_user_interface.get(), exit_code, processor,
                                   get_application_directory());
}

QelError QxBivaneAppServices::run_process_lists(IQxProcessList* const* lists, uint32_t count, bool stop_on_first_error,
                                        uint32_t slots, QelRunnableBreaker* breaker) {
  return ::run_process_lists(lists, count, stop_on_first_error, slots, breaker ? breaker : m_user_interface.get());
}

QelError QxBivaneAppServices::open_with_default_application(const QelDescStr& path, QelDescStr& command,
                                                    const CQELList<QelDescStr>& verbs, const QelDescStr& mime_type) {
  wxString joined;
  for (const QelDescStr& verb : verbs) {
    if (!joined.empty()) joined += ';';
    joined += verb.to_wx_string();
  }
  command = QelDescStr();
  const int32_t result =
      find_default_application_command(path, QelDescStr(joined, QelEncoding::utf16), mime_type, command);
  return QelError(result);
}

int32_t QxBivaneAppServices::load_configuration(const QelDescStr& named_path) {
  m_save_settings_on_exit = true;
  m_settings_file_path = named_path;
  QelDescStr read;
  return ::load_configuration(*m_configuration, named_path, read);
}

int32_t QxBivaneAppServices::save_settings() {
  SQxSettingsSave save;
  save.configuration = m_configuration.get();
  save.save_settings_on_exit = m_save_settings_on_exit;
  save.settings_file_path = m_settings_file_path;
  save.quiet = m_quiet;
  save.output_mode = m_output_mode;
  save.ui = m_user_interface.get();
  save.save_plugin_settings = [this] { save_plugin_settings(); };
  save.save_scripts_settings = [this] { save_scripts_settings(); };
  return ::save_settings(save);
}

bool QxBivaneAppServices::open_in_browser(const QelDescStr& text, bool local) {
  // The templates are settings: read them first (a file that cannot be read
  // leaves the defaults, the system's browser).
  (void)m_configuration->ensure_loaded(0);
  return ::open_in_browser(m_configuration->environment_options(), text, local, m_user_interface.get());
}

bool QxBivaneAppServices::launch_command(const QelDescStr& command, QelDescStr& error) {
  std::string reason;
  if (launch_command_line(command.to_wx_string(), reason)) return true;
  error = QelDescStr(reason.c_str(), -1, QelEncoding::utf8);
  return false;
}

void QxBivaneAppServices::sync_registry_language(bool read) { ::sync_registry_language(*m_configuration, read); }

void QxBivaneAppServices::set_ui_language(const QelDescStr& code) {
  m_locale_deferred = ::set_ui_language_deferring_c_locale(m_locale, code, m_user_interface.get());
}

wxLocale* QxBivaneAppServices::ui_locale() {
  if (m_locale_deferred) {
    m_locale_deferred = false;
    ::set_ui_language(m_locale, QelDescStr(), nullptr);
  }
  return m_locale.get();
}

QelDescStr QxBivaneAppServices::ui_locale_name() const {
  if (m_locale) return QelDescStr(m_locale->GetName());
  return m_locale_deferred ? QelDescStr(kCLocaleLanguageName) : QelDescStr();
}

SQxBivaneAllDocumentsOptions* QxBivaneAppServices::get_all_documents_options() { return get_all_documents_options(0); }

IQxMainFrame* QxBivaneAppServices::get_main_frame() { return m_main_frame_window ? m_main_frame : nullptr; }

// Without a window there is no event loop to yield to.
void QxBivaneAppServices::yield_events(bool /*only_if_needed*/) {}

bool QxBivaneAppServices::close_main_frame() { return true; }

wxWindow* QxBivaneAppServices::get_parent_window() { return nullptr; }

// No data object is made without the GUI toolkit, which deletes an owned
// one (the shell's put_data_on_clipboard).
QelError QxBivaneAppServices::put_data_on_clipboard(wxDataObject* data, bool owned) {
  if (const QxClipboardHook hook = g_clipboard_hook.load()) return hook(data, owned);
  return QelError(QEL_ERR_FAILED, QEL_STR(u"could not gain access to the clipboard"));
}

QxClipboardHook QxBivaneAppServices::set_clipboard_hook(QxClipboardHook hook) noexcept {
  return g_clipboard_hook.exchange(hook);
}

QxClipboardHook QxBivaneAppServices::clipboard_hook() noexcept { return g_clipboard_hook.load(); }

void QxBivaneAppServices::watch_main_frame(IQxMainFrame* frame, wxEvtHandler* window) {
  m_main_frame = frame;
  m_main_frame_window = window;
}

// --- runnables --------------------------------------------------------------------------------

void QxBivaneAppServices::submit(const QelSmartPtr<QelRunnable>& runnable) {
  if (!runnable) return;
  if (runnable->runs_on_worker()) {
    m_thread_pool->submit(runnable);
    return;
  }
  m_runnables->submit(runnable);
  if (m_wake_enabled.load(std::memory_order_acquire) && !m_wake_pending.exchange(true, std::memory_order_acq_rel)) {
    m_wakes.fetch_add(1, std::memory_order_acq_rel);
    wxWakeUpIdle();
  }
}

uint32_t QxBivaneAppServices::pending_runnable_count() const { return m_runnables->queued_count(); }

// --- the non-virtual services ----------------------------------------------------------------

QxClientConfiguration* QxBivaneAppServices::get_client_configuration(uint32_t parts) {
  const int32_t code = m_configuration->ensure_loaded(parts);
  if (code >= QEL_ERR_FIRST) throw QelError(code);
  return m_configuration.get();
}

SQxBivaneAllDocumentsOptions* QxBivaneAppServices::get_all_documents_options(uint32_t parts) {
  return get_client_configuration(parts)->get_default_options_set();
}

QxWorkspacesAndSessions& QxBivaneAppServices::get_workspaces_and_sessions() {
  return get_client_configuration(QxClientConfiguration::kLoadWorkspacesAndSessions)->workspaces_and_sessions();
}

void QxBivaneAppServices::set_default_session_name(const QelDescStr& name) {
  get_client_configuration(0)->set_default_session_name(name);
}

bool QxBivaneAppServices::record_document_in_session(QxBivaneDocument* document) {
  // The store's depth is read before its part is loaded: the store is there
  // either way, and a recording under way holds it loaded already.
  if (!document || !m_save_settings_on_exit || m_configuration->workspaces_and_sessions().save_depth() != 0)
    return false;
  QxBivaneWorkspaceDocument recorded(*document);
  return get_workspaces_and_sessions().record_session(recorded);
}

bool QxBivaneAppServices::record_closed_document(QxBivaneDocument* document) {
  return record_document_in_session(document);
}

void QxBivaneAppServices::begin_close_batch() { m_configuration->workspaces_and_sessions().begin_batch(); }

void QxBivaneAppServices::end_close_batch() { m_configuration->workspaces_and_sessions().end_batch(); }

int32_t QxBivaneAppServices::record_open_documents(const std::vector<QxBivaneDocument*>& documents) {
  if (!m_save_settings_on_exit) return 0;
  QxWorkspacesAndSessions& store = get_workspaces_and_sessions();
  const QxWorkspacesAndSessions::Batch batch(store);
  int32_t recorded = 0;
  for (QxBivaneDocument* document : documents) {
    if (!document) continue;
    QxBivaneWorkspaceDocument each(*document);
    if (store.record_session(each)) ++recorded;
  }
  return recorded;
}

bool QxBivaneAppServices::record_in_session(const SQxBivaneSession& item) {
  if (m_save_settings_on_exit) get_workspaces_and_sessions().record_session_item(item);
  return m_save_settings_on_exit;
}

QxRecentUrlList& QxBivaneAppServices::get_mru_list(const QelDescStr& record, int32_t role, bool per_role) {
  return get_client_configuration(0)->find_named_entry(record).for_role(role, per_role);
}

QelSerializableSmartPtr<SSourceDescription> QxBivaneAppServices::make_source_description(const QelDescStr& path, bool for_input,
                                                                                 uint32_t code_page,
                                                                                 const SQxUrlCreation& context) {
  QelSerializableSmartPtr<SSourceDescription> description(new SSourceDescription);
  QxUrlPtr url;
  if (path == QEL_STR(u"-")) {
    url = qx_make_standard_object_url(for_input ? QxSpecialKind::kStdin : QxSpecialKind::kStdout);
    if (!for_input && code_page != QelEncoding::unspecified) {
      description->saving().encoding = code_page;
      description->saving().use_signature = false;
    }
  } else {
    (void)create_url_from_string(url, path, context);
  }
  description->set_url(url.get());
  description->output = !for_input;
  return description;
}

wxWindow* QxBivaneAppServices::get_active_page() { return nullptr; }

bool QxBivaneAppServices::is_export_run() const {
  return m_output_mode != kOutputSave && m_output_mode != kOutputInteractive;
}

bool QxBivaneAppServices::is_batch_mode() const { return m_quiet || is_export_run(); }

bool QxBivaneAppServices::show_gui(bool document_present, int32_t result) const {
  if (m_quiet) return false;
  if (is_export_run()) return false;
  // --sip without a display: the conflict is reported and the merge's
  // result gives the exit code.
  if (m_sip && !qx_display_available()) return false;
  return (document_present || !m_locked_ui) && (!m_sip || result == QEL_ERR_CONFLICT);
}

QxBivaneDocumentSOptions QxBivaneAppServices::make_default_document_options() {
  QxClientConfiguration* configuration = get_client_configuration(0);
  const SQxBivaneAppOptions& options = configuration->app_options();
  // A view as comparison has sources; a comparison that starts as a merge
  // is editable.
  return qx_build_document_options(configuration, QxBivaneDocumentType::find_by_key(options.default_view_id),
                                   options.default_view_as_diff, options.start_comparisons_as_merge, true);
}

uint64_t QxBivaneAppServices::get_max_signature_extent() {
  QxClientConfiguration* configuration = get_client_configuration(0);
  QxFileTypeList* list = configuration->shared_documents_options().file_types.get();
  if (!list) return 0;
  struct Extent final : QxConfig::Doer {
    uint64_t largest = 0;
    bool visit(QxConfig&, const QelDescStr&, QxConfig::ObjectRef& object) override {
      if (auto* type = dynamic_cast<SQxBivaneFileTypesOptions*>(object.get()))
        if (const SQxBivaneSpecificFileTypeOptions* specific = type->specific_options())
          largest = std::max(largest, specific->content_bytes_needed());
      return true;
    }
  } extent;
  (void)list->visit(extent);
  return extent.largest;
}

void QxBivaneAppServices::load_plugin_settings() {
  QxConfig* store = get_plugins_settings();
  for (IQxDCFileSystemPlugin* plugin : made_file_system_plugins()) plugin->load_settings(store);
  m_plugin_settings_loaded = true;
}

void QxBivaneAppServices::save_plugin_settings() {
  if (!m_plugin_settings_loaded) return;
  QxConfig* store = get_plugins_settings();
  for (IQxDCFileSystemPlugin* plugin : made_file_system_plugins()) plugin->save_settings(store, 0);
}

void QxBivaneAppServices::set_modes_for_test(bool quiet, bool sip, bool locked_ui, int32_t output_mode) noexcept {
  m_quiet = quiet;
  m_sip = sip;
  m_locked_ui = locked_ui;
  m_output_mode = output_mode;
}

void QxBivaneAppServices::set_prepared_documents_for_test(QelSmartPtr<QxBivaneDocument> document,
                                                  std::vector<QelSmartPtr<QxBivaneDocument>> documents) {
  m_prepared_document = std::move(document);
  m_prepared_documents = std::move(documents);
}

// --- the run --------------------------------------------------------------------------------------

void QxBivaneAppServices::report_event_error(const QelError& error) const {
  const_cast<QxBivaneAppServices*>(this)->report_error(QelSavedError(error), true, QelDescStr());
}

std::unique_ptr<VqUserInterface> QxBivaneAppServices::replace_user_interface(std::unique_ptr<VqUserInterface> ui) {
  if (!ui) return nullptr;
  m_user_interface.swap(ui);
  return ui;
}

void QxBivaneAppServices::record_reported_errors(std::vector<QelSavedError>* list) {
  const std::lock_guard<std::mutex> lock(m_error_record_lock);
  m_error_record = list;
}

void QxBivaneAppServices::prepare_start() {
  // The Application object of scripts, before the command line runs any.
  create_script_object();
  record_syntax_colouring_paths(*m_configuration);
  m_help_folder = get_application_directory() + QEL_STR(u"/");
}

bool QxBivaneAppServices::apply_command_line(const SQxBatchRequest& request) {
  // 1. --version ends the program at once, without a word.
  if (request.version) return false;
  // 2.
  if (request.language) m_ui_language = *request.language;
  // 3.
  const QelSavedError result = qx_command_status([&] { return process_command_line(request); });
  // 4.
  m_user_interface->begin_work(0);
  // 5. An error is reported once; an interactive start ends there, the
  // other runs go on to the batch ending, which gives the exit code. The
  // error stays the run's result: it must not end as a success.
  if (qel_is_error(result.code())) {
    report_error(result, !m_quiet, QelDescStr());
    m_prepared_document = nullptr;
    if (show_gui(false, m_batch_result)) {
      m_user_interface->end_work();
      return false;
    }
    m_batch_result = result.code();
    m_batch_error = result;
    m_command_line_failed = true;
  } else if (!m_prepared_document && m_prepared_documents.empty() && !m_quiet && !is_export_run()) {
    // 6.
    if (!open_default_documents()) {
      m_user_interface->end_work();
      return false;
    }
  }
  // 7.
  if (m_prepared_documents.empty() && m_prepared_document) m_prepared_documents.push_back(m_prepared_document);
  if (!m_prepared_document && !m_prepared_documents.empty()) m_prepared_document = m_prepared_documents.front();
  // 8.
  m_user_interface->end_work();
  return true;
}

bool QxBivaneAppServices::start(const SQxBatchRequest& request) {
  if (!apply_command_line(request)) return false;
  const bool has_script = has_start_script();
  m_user_interface->begin_work(0);
  // The interface language is known now.
  fill_script_properties();
  // The prepared documents leave the application for the run.
  QelSmartPtr<QxBivaneDocument> document = std::move(m_prepared_document);
  m_prepared_document = nullptr;
  std::vector<QelSmartPtr<QxBivaneDocument>> documents = std::move(m_prepared_documents);
  m_prepared_documents.clear();
  if (tracks_merge_result()) {
    m_result_watcher.detach();
    if (document) document->add_watcher(&m_result_watcher, document.get());
  }
  // 11. The help, for a run that may show a window.
  if ((m_output_mode == QxOutputFormat::result || m_output_mode == QxOutputFormat::none) && !m_quiet)
    (void)install_help();
  if (!m_command_line_failed) (void)run_pdl_script_text(document.get());
  // 14. A quiet, sip or export run, or one with a start-up script, is a
  // batch run: load, compare, then save or export.
  bool exported = false;
  if (!m_command_line_failed && (m_quiet || m_sip || m_output_mode != kOutputInteractive || has_script))
    exported = run_batch_document(document.get());
  m_user_interface->end_work();
  if (!m_command_line_failed && show_gui(document != nullptr, m_batch_result))
    return start_gui(std::move(document), std::move(documents));
  if (m_command_line_failed) {
    // The error was reported: no script runs on a command line refused.
    if (!m_exit_code_set) m_exit_code = -1;
    m_exit_code_set = true;
    write_quiet_failure();
    return true;
  }
  end_batch(document.get(), exported);
  // The start-up script may keep the document in a global: it lives until
  // the interpreter is shut down.
  if (document && has_script) m_script_documents.push_back(std::move(document));
  return true;
}

bool QxBivaneAppServices::start_gui(QelSmartPtr<QxBivaneDocument> /*document*/,
                                    std::vector<QelSmartPtr<QxBivaneDocument>> /*documents*/) {
  // Windowless for want of a display, or because the command line asks for
  // a run without a window (a quiet run or an export).
  report_error(
      QelError(QEL_ERR_NOT_SUPPORTED,
               qx_display_available() ? QEL_STR(u"cannot open a window: the command line asks for a run without one")
                                      : QEL_STR(u"cannot open a window: no display (DISPLAY is not set)")),
      true, QelDescStr());
  return false;
}

void QxBivaneAppServices::shut_down() {
  // The plug-ins' workers first: nothing may reach back into what follows.
  stop_all_plugin_workers();
  // The help window's layout goes into the settings.
  if (m_help_controller)
    m_configuration->layout().help_settings = QelDescStr(m_help_controller->save_help_customisation());
  // The settings, then an empty configuration.
  const int32_t saved = save_settings();
  if (qel_is_error(saved)) report_error(QelError(saved), true, QelDescStr());
  m_configuration->reset();
  m_result_watcher.detach();
  m_prepared_document = nullptr;
  m_prepared_documents.clear();
  // The Application object and the GUI thread's interpreter, before the
  // document tables: script objects may still hold documents.
  shutdown_script_object();
  m_script_documents.clear();
  m_open_documents.clear();
  m_user_interface->flush_log();
  {
    wxLog* previous = wxLog::SetActiveTarget(nullptr);
    if (previous != m_user_interface.get()) delete previous;
    // A record after this point must not make the toolkit's own target
    // (the GUI one would keep it for a message box at exit).
    wxLog::DontCreateOnDemand();
  }
  // The help window goes while the toolkit still runs.
  m_help_controller.reset();
  // The log file goes once no target writes it.
  if (m_log_destination) (void)m_log_destination->Close();
  m_log_destination = nullptr;
  release_file_system_plugins();
}

// Its threads end before the application goes.
void QxBivaneAppServices::stop_thread_pool() { m_thread_pool->request_stop(); }
