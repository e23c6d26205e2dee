// The application's command line applied in its order (process_command_line),
// the log destination of --log-to, and batch mode: the run without a window
// that loads, compares, saves or exports the prepared document, and the exit
// code that follows from it.
#include <cstdio>
#include <utility>

#include <wx/utils.h>

#include "app/app_application_services.h"
#include "app/app_batch.h"
#include "app/app_common.h"
#include "app/app_cmdline_sources.h"
#include "app/app_io_log.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_options.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_work_period.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_app_options.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "vfs/vfs_registry.h"

namespace {

constexpr int32_t kOutputSave = QxOutputFormat::result;
constexpr int32_t kOutputInteractive = QxOutputFormat::none;
// -Z: the pause before anything starts.
constexpr unsigned long kStartSleepMs = 2000;
// Open modes of the log destination: appended to (open always, append,
// read and write) or rewritten (create always, read and write).
constexpr uint32_t kLogAppendMode = QxOpenMode::kOpenAlways | QxOpenMode::kAppend | QxOpenMode::kReadWrite;
constexpr uint32_t kLogRewriteMode = QxOpenMode::kCreateAlways | QxOpenMode::kReadWrite;
// The toolkit's message style of "nothing to do": wxOK.
constexpr int32_t kOkStyle = 4;
// The values of default_workspace_content: reopen the current workspace.
constexpr int32_t kReopenWorkspace = 1;

QelError refused(const char16_t* text) { return QelError(QEL_ERR_INVALID_PARAMETER, QelDescStr(text)); }

// A batch run that has no document to work on.
constexpr char16_t kMissingInputFiles[] =
    u"missing input files (with --doc-settings or 2/3 files or directories).\nType merge --help for more help.";

bool has_writable_url(const SSourceDescription* source) {
  return source && source->url && (source->url->get_capabilities() & QxCapability::kWriteFiles) != 0;
}

bool is_error(const QelError& error) { return qel_is_error(error.code()); }
bool is_error(const QelSavedError& error) { return qel_is_error(error.code()); }

// The URL of a path of the command line; a text no file system takes is
// its error.
QelSavedError make_url(QxUrlPtr& out, const QelDescStr& text) {
  // The code create_url_from_string answers is the URL's; a text no file
  // system takes raises.
  const QelSavedError made =
      qx_command_status([&] { (void)create_url_from_string(out, text, SQxUrlCreation()); });
  if (qel_is_error(made.code())) return made;
  return out ? QelSavedError(QelError(QEL_OK))
             : QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"invalid URL $0"), text));
}

// The activity a document of the command line is made for.
QxBivaneDocumentSActivity activity_for(int32_t output_mode, int32_t kind) {
  QxBivaneDocumentSActivity activity;
  if (output_mode != kOutputSave && output_mode != kOutputInteractive) {
    activity.mode = QxBivaneDocumentSActivity::kExport;
    activity.format = output_mode;
  } else if (QxDocumentKind::is_merge(kind)) {
    activity.mode = QxBivaneDocumentSActivity::kMerge;
  } else {
    activity.mode = QxBivaneDocumentSActivity::kView;
  }
  return activity;
}

// The memory files of a conflict file's marker sections: they go with the
// document made from them, and at once when none is made (a refusal before
// it, or no document).
class ConflictSections {
 public:
  explicit ConflictSections(const QxBivaneDocumentSOptions& options) : m_options(options) {}
  ~ConflictSections() {
    if (m_held) remove_conflict_sections_with(nullptr, m_options);
  }
  ConflictSections(const ConflictSections&) = delete;
  ConflictSections& operator=(const ConflictSections&) = delete;
  void hold() noexcept { m_held = true; }
  void hand_to(QxBivaneDocument* document) {
    if (m_held) remove_conflict_sections_with(document, m_options);
    m_held = false;
  }

 private:
  const QxBivaneDocumentSOptions& m_options;
  bool m_held = false;
};

}  // namespace

QelSavedError QxBivaneAppServices::process_command_line(const SQxBatchRequest& request) {
  // 1.
  if (request.sleep) wxMilliSleep(kStartSleepMs);
  // 2.
  m_quiet = request.quiet;
  m_watch_merge = request.watch_merge;
  m_sip = request.sip;
  m_locked_ui = request.locked_ui || m_quiet || m_sip;
  // 3.
  VqUserInterface& ui = *m_user_interface;
  VqWorkPeriod work(&ui);
  // 4. The settings (a file that fails to load stops nothing), then the
  // plug-ins' settings from them.
  (void)load_configuration(request.settings_file.value_or(QelDescStr()));
  load_plugin_settings();
  QxClientConfiguration* configuration = m_configuration.get();
  // 5.
  set_ui_language(!m_ui_language.is_empty() ? m_ui_language : configuration->app_options().ui_language);
  // 6.
  ui.set_messages_enabled(!m_quiet);
  ui.set_questions_enabled(!m_quiet);
  if (m_quiet) ui.suspend_logging(true);
  // 7.
  if (request.log_to) {
    const wxString value = request.log_to->to_wx_string();
    const bool append = value.StartsWith(wxS("+"));
    const QelError opened = open_log_destination(append, QelDescStr(append ? value.Mid(1) : value));
    if (is_error(opened)) return opened;
  }
  // 8.
  if (request.settings_read_only) m_save_settings_on_exit = false;
  // 9. One set of the keywords seen for both lists.
  {
    CQELList<int32_t> used;
    if (request.yes) {
      const QelError set = m_user_settings.set_answers(*request.yes, 1, &used);
      if (is_error(set)) return set;
    }
    if (request.no) {
      const QelError set = m_user_settings.set_answers(*request.no, 0, &used);
      if (is_error(set)) return set;
    }
  }
  // 10.
  m_output_mode = (m_quiet || m_sip) ? kOutputSave : kOutputInteractive;
  if (!m_quiet) load_scripts_settings();
  // 11.
  const bool open_conflict = request.open_conflict;
  const QelDescStr mode = request.mode.value_or(QelDescStr());
  // 12. Scripts write to the console in the encoding asked for standard
  // output.
  parse_encoding_option(request.stdout_encoding, m_stdout_encoding);
  if (m_stdout_encoding != QelEncoding::unspecified) {
    const QelDescStr name(QelMbcsTool::get_encoding_name(m_stdout_encoding).c_str());
    const QelDescStr statement = QEL_STR(u"System.Console.output_encoding='") + name + QEL_STR(u"'");
    (void)run_start_script(nullptr, nullptr, statement, QEL_STR(u"--stdout-encoding"));
  }
  // 13.
  {
    QxUrlPtr script_url;
    if (request.script) {
      const QelSavedError made = make_url(script_url, *request.script);
      if (is_error(made)) return made;
    }
    QxUrlPtr pdl_url;
    if (request.pdl_script) {
      const QelSavedError made = make_url(pdl_url, *request.pdl_script);
      if (is_error(made)) return made;
    }
    set_start_scripts(pdl_url.get(), request.pdl_script_text, script_url.get(), request.script_text);
    if (request.compile_macros) m_macros_to_compile = *request.compile_macros;
  }
  // 14. The macros, then the converters they detect, found on a copy of
  // the shared options that replaces the configuration's.
  if (!request.no_macros) {
    reset_macros();
    const QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions> detected(
        new SQxBivaneSharedDocumentsOptions(configuration->shared_documents_options()));
    if (!qel_is_error(detect_converters(detected.get()))) configuration->apply_shared_documents_options(*detected);
  }
  // 15. The option set of the comparison.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> record(new SQxBivaneAllDocumentsOptions);
  QxBivaneDocumentSOptions options;
  {
    int32_t chosen = 0;
    bool wants_default = false;
    if (request.factory) {
      chosen = 1;
      record->isolation = SQxBivaneSharedOptionsIsolation(true);
    }
    if (request.use_default) {
      ++chosen;
      wants_default = true;
    }
    if (request.options_set) {
      configuration = get_client_configuration(0);
      SQxBivaneAllDocumentsOptions* named = configuration->find_options_set(*request.options_set, false);
      if (!named) return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"unknown options set $0"), *request.options_set);
      record->assign_shallow(*named);
      ++chosen;
    }
    if (request.doc_settings) {
      ++chosen;
      QxUrlPtr url;
      const QelSavedError made = make_url(url, *request.doc_settings);
      if (is_error(made)) return made;
      QxBivaneDocumentSActivity activity;
      activity.mode = QxBivaneDocumentSActivity::kView;
      activity.format = QxBivaneDocumentSActivity::kNoFormat;
      activity.as_sub_document = 1;
      QelSmartPtr<QxBivaneDocument> saved = open_saved_document(url.get(), activity, &ui, QxOutputFormat::merge_template);
      if (saved) {
        if (SQxBivaneAllDocumentsOptions* used = saved->get_all_documents_options()) *record = *used;
        options = saved->get_full_options().options;
      }
    }
    if (chosen > 1)
      return refused(u"cannot specify more than one of --factory, --default, --options-set or --doc-settings");
    if (chosen == 0 || wants_default) *record = *get_all_documents_options(0);
  }
  // 16.
  const bool start_as_merge =
      !m_quiet && !is_export_run() && get_client_configuration(0)->app_options().start_comparisons_as_merge;
  const bool has_script = has_start_script();
  const bool has_pdl_script = m_pdl_script_url || !m_pdl_script_text.is_empty();
  // 17. A conflict file gives the sources itself.
  ConflictSections sections(options);
  if (open_conflict) {
    const std::pair<const char*, bool> given[] = {
        {"mode", request.mode.has_value()},          {"encoding0", request.encodings[0].has_value()},
        {"encoding1", request.encodings[1].has_value()}, {"encoding2", request.encodings[2].has_value()},
        {"flags0", request.flags[0].has_value()},     {"flags1", request.flags[1].has_value()},
        {"flags2", request.flags[2].has_value()}};
    for (const auto& [option, found] : given) {
      if (found)
        return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"cannot define both $0 and $1"),
                        QEL_STR(u"--open-conflict"), QelDescStr(option), QelDescStr(), QelDescStr(), QelDescStr());
    }
    uint32_t flags = 0;
    bool output = true;
    const QelError parsed =
        parse_source_flags(request.flags[SQxBatchRequest::kResult], false, wxS("to-flags"), flags, output);
    if (is_error(parsed)) return parsed;
    if (!request.files.empty()) {
      QxUrlPtr url;
      const QelSavedError made = make_url(url, request.files.front());
      if (is_error(made)) return made;
      const QelError detected = detect_conflict_ancestor(url.get(), &ui, options);
      if (is_error(detected)) return detected;
      sections.hold();
    }
  } else if (options.kind == QxDocumentKind::kNone) {
    // 18.
    const QelError parsed = parse_mode(mode, options.kind);
    if (is_error(parsed)) return parsed;
  }
  // 19.
  QelSerializableSmartPtr<SSourceDescription> result_target;
  {
    const QelError parsed = parse_file_arguments(*this, request, mode, m_locked_ui, start_as_merge, options,
                                                 m_export_target, result_target, m_stdout_encoding, has_pdl_script,
                                                 open_conflict);
    if (is_error(parsed)) return parsed;
  }
  // 20. The batch run's checks and its output by the kind (before the
  // export switches are read).
  const bool batch = is_batch_mode();
  QelDescStr default_stylesheet;
  if (batch) {
    const int32_t kind = options.kind;
    if (kind == QxDocumentKind::kNone || QxDocumentKind::is_single_source(kind)) {
      if (!has_script) return refused(u"invalid start mode type.");
      if (kind == QxDocumentKind::kNone) return QelSavedError(QelError(QEL_OK));
    }
    if (QxDocumentKind::is_merge(kind)) {
      m_output_mode = kOutputSave;
    } else if (QxDocumentKind::is_diff(kind)) {
      m_output_mode = QxOutputFormat::xml;
      default_stylesheet = QelDescStr(kQxDefaultTextReportStylesheet);
    }
  }
  if (m_output_mode != kOutputInteractive && !m_export_target)
    m_export_target = make_source_description(QEL_STR(u"-"), false, m_stdout_encoding, SQxUrlCreation());
  // 21.
  {
    const QelError parsed = parse_document_switches(request, record.get(), options);
    if (is_error(parsed)) return parsed;
  }
  // 22. The export switches, then the document and its export target.
  SQxExportSwitches switches;
  switches.output_mode = m_output_mode;
  switches.default_stylesheet = default_stylesheet;
  {
    const QelError parsed = parse_export_options(request, *record, switches);
    if (is_error(parsed)) return parsed;
  }
  m_output_mode = switches.output_mode;
  // Sources make the document; without any, a document prepared before
  // (a workspace's) stays.
  QelSmartPtr<QxBivaneDocument> made = document_type_from_sources(
      *this, options, activity_for(m_output_mode, options.kind), &ui, true, record.get(), nullptr);
  sections.hand_to(made.get());
  if (made) m_prepared_document = made;
  if (is_batch_mode() && !m_prepared_document)
    return refused(kMissingInputFiles);
  if (m_prepared_document && !m_prepared_document->is_folder_comparison() &&
      (switches.sub_report_format != QxOutputFormat::none || switches.scope_given))
    return refused(u"sub-report format only valid with folder comparisons.");
  if (m_prepared_document && is_export_run()) {
    QxBivaneDocumentExportOptions* export_options = nullptr;
    const QelSavedError found =
        m_prepared_document->get_export_options(QX_DIRECTION_OUTPUT, m_output_mode, export_options, true);
    if (qel_is_error(found.code())) return found;
    if (!has_writable_url(m_export_target.get()))
      return refused(u"you must specify a location where to save the document or the report.");
    const QelSavedError located = export_options->set_location(0, m_export_target.get());
    if (qel_is_error(located.code())) return located;
  }
  // 23. Folder comparisons are never locked.
  if (m_locked_ui && m_prepared_document && m_prepared_document->is_folder_comparison()) m_locked_ui = false;
  // 24.
  return QelSavedError(QelError(QEL_OK));
}

QelSavedError QxBivaneAppServices::open_log_destination(bool append, const QelDescStr& path) {
  // 1.
  QxUrlPtr url;
  const QelSavedError made = path.is_empty() ? QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER)) : make_url(url, path);
  QelSmartPtr<IQxDCFileSystem> file_system;
  if (url) url->get_file_system(file_system);
  if (is_error(made) || !url || !file_system) return refused(u"invalid log URL");
  // 2.
  QelSmartPtr<IQxDCFileStream> stream;
  // The file system raises what stops the creation; the stream tells the rest.
  const QelSavedError created = qx_command_status([&] {
    (void)file_system->create_file(url.get(), append ? kLogAppendMode : kLogRewriteMode, 0, m_user_interface.get(),
                                   &stream, nullptr);
  });
  if (qel_is_error(created.code())) return created;
  if (!stream) return QelError(QEL_ERR_INCONSISTENT);
  m_log_destination = stream;
  // 3. The interface forwards its entries to the log, its previous target.
  // An appended log keeps the one byte-order mark at the start of its file.
  bool empty = true;
  try {
    empty = stream->Length() == 0;
  } catch (const QelError&) {  // a length not known: the log is taken as empty (a mark is written)
    QelError::clear_thread_description();
  }
  m_user_interface->keep_previous_log_target(new VqIOLog(stream.get(), false, empty));
  m_user_interface->set_forward_logs(true);
  return QelSavedError(QelError(QEL_OK));
}

int32_t QxBivaneAppServices::exit_from_merge_result(QxBivaneDocument* document, VqUserInterface* ui) {
  // 1. and 2.
  SVqUserSettings answers;
  int32_t result = document->is_merge_complete(&answers, ui) ? 0 : 1;
  // 3.
  QelSavedError error;
  (void)document->collect_source_error(error, [](int32_t code) { return code >= QEL_ERR_FIRST; });
  if (error.code() >= QEL_ERR_FIRST) {
    report_error(error, false, QelDescStr());
    result = -1;
  }
  return result;
}

void QxBivaneAppServices::note_written_output(QxBivaneDocument* document) {
  const SSourceDescription* target =
      m_output_mode == kOutputSave ? &document->get_full_options().options.source(QxSlot::kResult) : m_export_target.get();
  QelDescStr text;
  if (target && target->url) target->url->get_display_string(text);
  m_written_outputs.push_back(text);
}

bool QxBivaneAppServices::run_batch_document(QxBivaneDocument* document) {
  // B1. Until a document's result replaces it, the run fails for want of
  // one, and says so.
  if (m_output_mode != kOutputInteractive) {
    m_batch_result = QEL_ERR_FAILED;
    m_batch_error = QelSavedError(QelError(QEL_ERR_FAILED, QelDescStr(kMissingInputFiles)));
  }
  bool exported = false;
  if (document) {
    // B2.
    const QelSavedError loaded = document->load_and_compare(m_user_interface.get());
    if (loaded.code() >= QEL_ERR_FIRST) {
      m_batch_result = loaded.code();
      m_batch_error = loaded;
    } else if (m_output_mode != kOutputInteractive) {
      // B3.
      QxBivaneDocumentExportOptions* export_options = nullptr;
      QelSavedError result;
      if (m_output_mode != kOutputSave)
        result = document->get_export_options(QX_DIRECTION_OUTPUT, m_output_mode, export_options, true);
      if (!qel_is_error(result.code())) {
        const bool messages = m_user_interface->messages_enabled();
        const bool questions = m_user_interface->questions_enabled();
        if (m_sip) {
          m_user_interface->set_messages_enabled(false);
          m_user_interface->set_questions_enabled(false);
        }
        result = document->realize(QX_DIRECTION_OUTPUT, 0, m_output_mode, &m_user_settings, m_user_interface.get(),
                                   export_options);
        if (m_sip) {
          m_user_interface->set_messages_enabled(messages);
          m_user_interface->set_questions_enabled(questions);
        }
      }
      m_batch_result = result.code();
      m_batch_error = result;
      exported = true;
      if (!qel_is_error(result.code())) note_written_output(document);
    }
  }
  // B4.
  if (m_batch_result >= QEL_ERR_FIRST && !show_gui(document != nullptr, m_batch_result)) {
    const QelSavedError error =
        m_batch_error.code() == m_batch_result ? m_batch_error : qx_code_result(m_batch_result);
    report_error(error, !m_quiet, QelDescStr());
  }
  return exported;
}

void QxBivaneAppServices::end_batch(QxBivaneDocument* document, bool exported) {
  // B5.
  const bool scripts_ran = run_script_text(document);
  m_user_interface->flush_log();
  if (!scripts_ran && !exported)
    (void)m_user_interface->show_message(qel_translate_desc(QEL_STR(u"nothing to do"), kBivaneTextDomain).to_wx_string(), wxString(),
                                         kOkStyle, 1);
  if (m_exit_code_set) return;
  if ((m_batch_result >= QEL_ERR_FIRST && m_batch_result != QEL_ERR_CONFLICT) || m_start_script_failed) {
    // Whatever the merge state: a result that failed to load or to be
    // written, or a start-up script that failed, must not read as success.
    m_exit_code = -1;
  } else if (tracks_merge_result() && document) {
    // A piece of work, so that what the check logs (the items in error or
    // not resolved) reaches the log destination as the run's other lines.
    m_user_interface->begin_work(0);
    m_exit_code = exit_from_merge_result(document, m_user_interface.get());
    m_user_interface->flush_log();
    m_user_interface->end_work();
  } else {
    m_exit_code = m_batch_result == 0 ? 0 : m_batch_result == QEL_ERR_CONFLICT ? 1 : -1;
  }
  m_exit_code_set = true;
  write_quiet_failure();
}

void QxBivaneAppServices::write_quiet_failure() {
  if (!m_quiet || m_exit_code != -1 || m_log_destination) return;
  QelSavedError error;
  {
    const std::lock_guard<std::mutex> lock(m_error_record_lock);
    error = m_last_reported_error;
  }
  if (error.code() < QEL_ERR_FIRST) {
    // A failed start-up script was written when it failed.
    if (m_start_script_failed) return;
    error = QelSavedError(QelError(m_batch_result >= QEL_ERR_FIRST ? m_batch_result : QEL_ERR_FAILED));
  }
  write_error_line(error);
}

void QxBivaneAppServices::write_error_line(const QelSavedError& error) {
  try {
    // A description without text leaves the code's message on a line of its own.
    wxString message = error.get_message().to_wx_string();
    message.Trim(false);
    const wxString text = wxString::Format(wxS("error %d: %s\n"), static_cast<int>(error.code()), message);
    const wxScopedCharBuffer bytes = text.utf8_str();
    std::fwrite(bytes.data(), 1, bytes.length(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // The exit code still tells the failure.
  }
}

bool QxBivaneAppServices::open_default_documents() {
  QxClientConfiguration* configuration = get_client_configuration(0);
  if (!has_start_script() && configuration->app_options().default_workspace_content == kReopenWorkspace) {
    QxWorkspacesAndSessions& store = get_workspaces_and_sessions();
    QelDescStr name = store.current_workspace();
    if (name.is_empty()) name = store.last_saved_workspace();
    if (!name.is_empty()) open_workspace(name, m_prepared_documents);
  }
  if (!m_prepared_documents.empty()) return true;
  const QelSavedError prepared = qx_command_status([&] {
    m_prepared_document = document_type_from_sources(*this, make_default_document_options(),
                                                     activity_for(kOutputInteractive, QxDocumentKind::kNone),
                                                     m_user_interface.get(), true, nullptr, nullptr);
  });
  if (prepared.code() == QEL_OK) return true;
  report_error(prepared, true, QelDescStr());
  return false;
}
