// Saving, exporting, copying to the clipboard, previewing and importing:
// QxBvDocument::realize and the writing of outputs with backups of the
// files they overwrite.
#include "documents/doc_realize.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/filefn.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "documents/doc_app.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_command_processor.h"
#include "documents/doc_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_report_context.h"
#include "documents/doc_result_copy.h"
#include "documents/doc_write_targets.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "vfs/vfs_metadata.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_replacement.h"
#include "vfs/vfs_url_text.h"
#include "vfs/vfs_user_settings.h"

namespace {

std::atomic<QxFileSelector> g_file_selector{nullptr};
std::atomic<QxClipboardTextMaker> g_clipboard_text_maker{nullptr};

// The write of a result: write, create or truncate, and a plain close that
// drops a file this opening created (kAutoAbort); only the committing
// close keeps it.
constexpr uint32_t kOutputOpenMode = QxOpenMode::kWrite | QxOpenMode::kCreateAlways | QxOpenMode::kAutoAbort;
static_assert(kOutputOpenMode == 0x80A);

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelDescStr display_text(IQxDCVFSUrl* url) {
  QelDescStr text;
  if (url) url->get_display_string(text);
  return text;
}

// The parent of a sub-document told of the save's beginning and end. The
// document is watched by a passive record for the time of the save, so
// that nothing reaches the parent once the document is gone.
class ParentSaveNotice {
 public:
  ParentSaveNotice(QxBvDocument* document, QxBvDocument* parent) : m_document(document), m_parent(parent) {
    if (!m_parent) return;
    m_parent->on_sub_document_save_begins(m_document);
    m_document->add_watcher(&m_watch, m_document);
  }
  ~ParentSaveNotice() {
    if (m_parent && m_watch.is_attached()) m_parent->on_sub_document_saved(m_document, false);
  }
  ParentSaveNotice(const ParentSaveNotice&) = delete;
  ParentSaveNotice& operator=(const ParentSaveNotice&) = delete;

  // The writing has ended with that result.
  void written(const QelSavedError& result) {
    if (m_parent && m_watch.is_attached()) m_parent->on_sub_document_saved(m_document, !qel_is_error(result.code()));
  }

 private:
  QxBvDocument* m_document;
  QxBvDocument* m_parent;  // the document that holds this one
  QelWatcherBase m_watch;
};

// The answers remembered in a call's copy of the caller's settings go back
// to the caller when the call ends, on every path; question 5 keeps the
// caller's own answer.
class AnswersHandedBack {
 public:
  AnswersHandedBack(SVqUserSettings* caller, SVqUserSettings* copy)
      : m_caller(caller), m_copy(copy), m_inclusive(caller->get_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE)) {}
  ~AnswersHandedBack() {
    m_copy->set_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE, m_inclusive);
    *m_caller = *m_copy;
  }
  AnswersHandedBack(const AnswersHandedBack&) = delete;
  AnswersHandedBack& operator=(const AnswersHandedBack&) = delete;

 private:
  SVqUserSettings* m_caller;
  SVqUserSettings* m_copy;
  int32_t m_inclusive;
};

// Commits a written stream; a stream that has no committing close (a
// standard stream) is closed.
QelError commit_stream(IQxDCFileStream& stream) {
  const QelError committed = stream.Commit();
  if (committed.code() == QEL_ERR_NOT_SUPPORTED) return stream.Close();
  return committed;
}

// Drops what the stream wrote; the first failure's description stays the
// thread's.
void discard_stream(IQxDCFileStream& stream) {
  QelError::Description kept = QelError::get_thread_description();
  try {
    (void)stream.Abandon();
  } catch (...) {
    // The failure that made us discard is the one reported.
  }
  QelError::set_thread_description(kept);
}


// Written whole, checked, then kept by the committing close (kept true);
// on any failure, or when the writer produces nothing (produced false), the
// discarding close leaves the old file. A scratch file (the report's XML
// before the stylesheet: ours alone, read back and removed) is not synced.
QelSavedError write_whole(const QxUrlPtr& target, VqUserInterface* ui,
                          const std::function<QelSavedError(QelByteStream&, bool&)>& write, bool& kept,
                          bool scratch = false) {
  kept = false;
  QelSmartPtr<IQxDCFileSystem> file_system;
  target->get_file_system(file_system);
  if (!file_system)
    return QelSavedError(
        QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no file system for $0"), display_text(target.get())));
  QelSmartPtr<IQxDCFileStream> stream;
  (void)file_system->create_file(target.get(), scratch ? kOutputOpenMode | QxOpenMode::kScratch : kOutputOpenMode, 1,
                                 ui, &stream, nullptr);
  if (!stream)
    return QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"Could not create $0"), display_text(target.get())));
  QelSavedError written;
  bool produced = false;
  {
    QelByteStream bytes(stream.get(), false);
    written = qx_document_status([&]() -> QelSavedError {
      const QelSavedError made = write(bytes, produced);
      if (qel_is_error(made.code()) || !produced) return made;
      bytes.flush_buffer(false);
      return QelSavedError(bytes.get_status());
    });
    if (qel_is_error(written.code()) || !produced) bytes.discard_window();
  }
  if (!qel_is_error(written.code()) && produced) written = QelSavedError(stream->Flush());
  if (qel_is_error(written.code()) || !produced) {
    discard_stream(*stream);
    return written;
  }
  const QelSavedError closed = QelSavedError(commit_stream(*stream));
  if (qel_is_error(closed.code())) return closed;
  kept = true;
  return ok();
}

// Whether the output of the format goes through the stylesheet first.
const QxBivaneDocumentXmlExportOptions* xsl_options(int32_t format, QxBivaneDocumentExportOptions* export_options) {
  if (format != QxOutputFormat::html && format != QxOutputFormat::xml) return nullptr;
  const auto* report = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options);
  if (format == QxOutputFormat::html) return report;
  return report && !report->post_process_with_xsl.is_empty() ? report : nullptr;
}

QelSavedError path_of(IQxDCVFSUrl* url, QelDescStr& path) {
  CQELFileName name;
  url->get_path(name);
  path = name.get_path();
  return ok();
}

// A new name in the private temporary folder for a preview, which must
// outlive the call: the program that shows it opens it later. The name is
// that of a fresh temporary file, whose placeholder goes with the call,
// followed by "-preview" and the suffix; nothing deletes it.
QxUrlPtr preview_url(const QelDescStr& suffix) {
  const QxUrlPtr reserved = create_temporary_url(QelDescStr());
  if (!reserved) return QxUrlPtr();
  CQELFileName name;
  reserved->get_path(name);
  QelDescStr path = name.get_path().to_wide();
  (void)path.append(QEL_STR(u"-preview"));
  (void)path.append(suffix.to_wide());
  QxUrlPtr url;
  create_url_from_string(url, path, SQxUrlCreation());
  return url;
}

}  // namespace

QelDescStr qx_report_stylesheet_path(const QelDescStr& pattern, QxApp* context) {
  const QelDescStr folder = context ? context->get_application_directory() : QelDescStr();
  const QelDescStr language = context ? context->get_language_name().to_wide() : QelDescStr();
  const auto with_language = [&](const QelDescStr& name) {
    QelDescStr path = pattern.to_wide();
    (void)path.replace(QEL_STR(u"$(app_path)"), folder);
    (void)path.replace(QEL_STR(u"$(language)"), name);
    // "/" is the native separator here: nothing to turn.
    return path;
  };
  const QelDescStr first = with_language(language);
  int64_t at = 0;
  if (!pattern.to_wide().find(QEL_STR(u"$(language)"), &at)) return first;
  QelDescStr prefix;
  prefix.assign_left(language, 2);
  for (const QelDescStr& candidate : {language, prefix, QelDescStr(u"en")}) {
    if (candidate.is_empty()) continue;
    const QelDescStr path = with_language(candidate);
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::path(path.to_wx_string().utf8_string()), ignored))
      return path;
  }
  return first;
}

void qx_set_file_selector(QxFileSelector selector) { g_file_selector.store(selector); }
QxFileSelector qx_file_selector() { return g_file_selector.load(); }
void qx_set_clipboard_text_maker(QxClipboardTextMaker maker) { g_clipboard_text_maker.store(maker); }
QxClipboardTextMaker qx_clipboard_text_maker() { return g_clipboard_text_maker.load(); }

QelDescStr qx_apply_default_extension(const QelDescStr& name, const QelDescStr& wildcard,
                                      const QelDescStr& default_extension) {
  wxArrayString descriptions, filters;
  (void)wxParseCommonDialogsFilter(wildcard.to_wx_string(), descriptions, filters);
  const wxString extension = wxString(CQELFileName(name).get_extension(false).to_wx_string());
  bool matched = false;
  for (const wxString& filter : filters) {
    for (const wxString& pattern : wxSplit(filter, ';', '\0')) {
      const int dot = pattern.Find('.', true);
      const wxString own = dot == wxNOT_FOUND ? wxString() : pattern.Mid(static_cast<size_t>(dot) + 1);
      // An all-files pattern: every name is fine as it is.
      if (own.empty() || own == "*") return name;
      if (own.IsSameAs(extension, false)) matched = true;
    }
  }
  if (matched || default_extension.is_empty()) return name;
  wxString result = name.to_wx_string();
  const wxString added = default_extension.to_wx_string();
  if (!added.StartsWith(".")) result += '.';
  result += added;
  return QelDescStr(result, QelEncoding::utf16);
}

// --- realize -------------------------------------------------------------------------------

QelSavedError QxBvDocument::realize(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                                    VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options) {
  return qx_document_status([&]() -> QelSavedError {
    // 1. A read-only single source asked where to write always asks.
    if (direction == QX_DIRECTION_OUTPUT && is_read_only_kind() && is_single_source() && mode != 0) mode = 1;

    // 2. The comparison document may take the save over, or choose the format.
    int32_t chosen_format = format;
    bool handled = false;
    QelSavedError result =
        save_output(direction, mode, format, settings, ui, chosen_format, export_options, handled);
    if (qel_is_error(result.code()) || handled) return result;
    format = chosen_format;

    // 3. Another document type may produce the format.
    QelSmartPtr<QxBvDocument> delegate;
    result = prepare_export(direction, format, settings, ui, export_options, delegate);
    if (qel_is_error(result.code())) return result;
    if (delegate) return delegate->realize(direction, 0, format, settings, ui, nullptr);

    // 4.
    VqWorkPeriod work(ui);
    SVqUserSettings temporary;
    SVqUserSettings* used = settings ? settings : &temporary;
    // A copy of the caller's settings when question 5's answer must last
    // for this call only; what else is remembered in it goes back.
    std::optional<SVqUserSettings> call_settings;
    std::optional<AnswersHandedBack> caller_answers;

    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> options(export_options);
    if (direction != QX_DIRECTION_INPUT) {
      // 6. The result: loaded whole, and unresolved conflicts written with
      // all their sides only when the user says so.
      if (format == QxOutputFormat::result) {
        QelSavedError loaded;
        if (!check_loaded(used, ui, loaded)) return loaded;
        if (used->get_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE) == VQ_ANSWER_NONE &&
            !is_merge_complete(used, ui)) {
          int32_t answer = VQ_ANSWER_NONE;
          const QelError asked = used->validate_yesno_question(ui, QX_QUESTION_INCLUSIVE_MERGE, answer, nullptr, 0,
                                                               SVqUserSettings::kRememberAsQuestion);
          if (qel_is_error(asked.code())) return QelSavedError(asked);
          if (answer != VQ_ANSWER_POSITIVE) return qx_code_result(QEL_ERR_CONFLICT);
          // An answer the user chose to remember reached the caller's
          // settings already; the yes of this call lasts for this call.
          if (settings) {
            call_settings.emplace(*settings);
            used = &*call_settings;
            caller_answers.emplace(settings, &*call_settings);
          }
          used->set_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE, VQ_ANSWER_POSITIVE);
        }
      }

      // 7. The parent of a sub-document hears of the save on every path.
      std::optional<ParentSaveNotice> parent_notice;
      if (format == QxOutputFormat::result && has_parent_document())
        parent_notice.emplace(this, get_parent_document());

      // 8. The format's options.
      if (!options && format != QxOutputFormat::result) {
        QxBivaneDocumentExportOptions* found = nullptr;
        result = find_export_options(direction, format, found);
        if (qel_is_error(result.code())) return result;
        options = found;
      }
      // 9. Where the output goes. The result has no export options: files.
      int32_t destination = 0;
      if (options) {
        destination = options->get_destination(format);
      } else if (format != QxOutputFormat::result) {
        QxBivaneDocumentExportOptions* made = nullptr;
        const QelSavedError got = get_export_options(direction, format, made, true);
        if (qel_is_error(got.code())) return got;
        destination = made ? made->get_destination(format) : 0;
      }

      // 10.
      if (destination == 0 || destination == 2) {
        QxOutputList outputs;
        QxUrlPtr preview;
        if (destination == 0) {
          result = get_output_list(direction, format, outputs, options.get());
          if (qel_is_error(result.code())) return result;
        } else {
          QelDescStr suffix;
          if (options) options->get_location_text(suffix, format);
          preview = preview_url(suffix);
          if (!preview)
            return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no temporary file for the preview")));
          SEncodingProperties defaults;
          SQxOutputDescription output;
          output.description = new SSourceDescription(preview.get(), false, defaults, defaults);
          outputs.push_back(output);
        }
        bool skipped = false;
        result = write_outputs(outputs, format, false, skipped, used, ui, options.get());
        if (parent_notice) parent_notice->written(result);
        const bool good = !qel_is_error(result.code()) && !skipped && destination == 0;
        const bool saved = good && (format == QxOutputFormat::result || format == QxOutputFormat::status ||
                                    (format == QxOutputFormat::merge_template && works_on_folders()));
        const bool written = saved || (good && format == QxOutputFormat::merge_template);
        if (destination == 2 && !qel_is_error(result.code()))
          result = open_with_associated_application(preview.get(), QEL_STR(u"open;edit"));
        if (saved) {
          notify_watchers(QxBivaneDocumentSavedEvent(QX_SAVED_BY_REALIZE));
          mark_saved();
        } else if (written) {
          set_modified_flags(is_content_modified(), kOutputClear);
        }
        return result;
      }
      if (destination == 1) {
        result = write_to_clipboard(format, used, ui, options.get());
        if (parent_notice) parent_notice->written(result);
        return result;
      }
      return ok();
    }

    // 11. Input: the options read it, the document takes it, then what the
    // options say comes next.
    if (!options && format != QxOutputFormat::result) {
      QxBivaneDocumentExportOptions* found = nullptr;
      result = find_export_options(QX_DIRECTION_INPUT, format, found);
      if (qel_is_error(result.code())) return result;
      options = found;
    }
    if (!options) return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"nothing to import")));
    QxDocumentImportExportData* data_pointer = nullptr;
    QxDocumentImportExportState* extra_pointer = nullptr;
    result = options->read_input(QX_DIRECTION_INPUT, format, dynamic_cast<QxBivaneDocument*>(this), used, ui,
                                 data_pointer, extra_pointer);
    QelSmartPtr<QxDocumentImportExportData> data;
    data.attach(data_pointer);
    QelSmartPtr<QxDocumentImportExportState> extra;
    extra.attach(extra_pointer);
    if (qel_is_error(result.code())) return result;
    result = import_patch(format, data.get(), options.get(), used, ui, extra.get());
    if (qel_is_error(result.code())) return result;
    return after_action(options->get_after_action(format), format, used, ui, options.get(), extra.get());
  });
}

// --- writing outputs -----------------------------------------------------------------------

QelSavedError QxBvDocument::write_outputs(const QxOutputList& outputs, int32_t format, bool skip_allowed,
                                          bool& skipped, SVqUserSettings* settings, VqUserInterface* ui,
                                          QxBivaneDocumentExportOptions* export_options) {
  skipped = false;
  SVqUserSettings temporary;
  SVqUserSettings* used = settings ? settings : &temporary;
  VqUserInterface* replacement_ui = ui ? ui : &vq_no_user_interface();
  // Destroyed without a commit (a failure, an exception), it puts back
  // every file backed up so far.
  QxReplacementList replacements;
  // The same for what the exports write beside the outputs (a report's
  // further files): taken back unless every output is written.
  QxAuxiliaryFilesList auxiliary;
  struct Collecting {
    QxAuxiliaryFilesList*& slot;
    QxAuxiliaryFilesList* was;
    ~Collecting() { slot = was; }
  } collecting{m_auxiliary_files, m_auxiliary_files};
  m_auxiliary_files = &auxiliary;
  return qx_document_status([&]() -> QelSavedError {
    // 1. The targets made ready.
    CQELList<SSourceDescription*> targets;
    for (const SQxOutputDescription& output : outputs) {
      if (!output.description || !output.description->url)
        return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"output without URL")));
      targets.push_back(output.description.get());
    }
    bool prepared_skipped = false;
    QelSavedError result = prepare_write_targets(targets, false, false, skip_allowed, prepared_skipped, used, ui,
                                                 false, false, nullptr);
    if (qel_is_error(result.code())) return result;
    // Without skipping, the one skip the preparation reports is the item in
    // the way that the user agreed to remove: the output is written.
    if (prepared_skipped && skip_allowed) {
      skipped = true;
      return ok();
    }

    // 2. Loaded, and no source file held open while outputs are written.
    result = ensure_loaded(format, ui);
    if (qel_is_error(result.code())) return result;
    close_source_streams();

    // 3.
    for (const SQxOutputDescription& output : outputs) {
      SSourceDescription* description = output.description.get();
      const QxUrlPtr url = description->url;
      // 3.1 A backup of an existing file beside itself.
      if (format >= QxOutputFormat::result && format <= QxOutputFormat::merge_template && !url->is_memory_file()) {
        QelSmartPtr<IQxDCReplacement> replacement(new IQxDCReplacement(
            replacement_ui, url, true, IQxDCReplacement::kStrategyCopy, QelDescStr(kQxBackupSuffix)));
        const QelSavedError backed = QelSavedError(replacement->get_status());
        if (backed.code() == QEL_ERR_CANCELED) return backed;
        if (qel_is_error(backed.code())) {
          const QelDescStr arguments[2] = {display_text(url.get()), backed.get_message()};
          int32_t answer = VQ_ANSWER_NONE;
          const int32_t question = skip_allowed ? QX_QUESTION_SAVE_WITHOUT_BACKUP + 1 : QX_QUESTION_SAVE_WITHOUT_BACKUP;
          const QelError asked =
              used->validate_yesno_question(ui, question, answer, arguments, 2, SVqUserSettings::kRememberAsQuestion);
          if (qel_is_error(asked.code())) return QelSavedError(asked);
          if (answer != VQ_ANSWER_POSITIVE) {
            if (!skip_allowed) return qx_code_result(QEL_ERR_CANCELED);
            skipped = true;
            return ok();
          }
        } else {
          replacements.append(replacement.get());
        }
      }

      // 3.2 The program's own text stylesheet, unedited and run by no
      // command of the user's, over an XML report: the document may write
      // that text itself, without the XML (it declines a report it does not
      // follow as the stylesheet would).
      const QxBivaneDocumentXmlExportOptions* report = xsl_options(format, export_options);
      if (report && format == QxOutputFormat::xml && has_text_report_writer()) {
        QxApp* application = context();
        if (application && application->get_xslt_processor_command().is_empty() &&
            qx_is_shipped_text_report_stylesheet(
                qx_report_stylesheet_path(report->post_process_with_xsl, application))) {
          bool kept = false;
          const QelSavedError direct = write_whole(
              url, ui,
              [&](QelByteStream& bytes, bool& written) {
                return write_text_report(&bytes, description, ui, export_options, written);
              },
              kept);
          if (qel_is_error(direct.code())) return direct;
          if (kept) continue;
        }
      }

      // 3.3 HTML, and XML that asks for the stylesheet, go through a
      // temporary file first.
      QxUrlPtr target = url;
      if (report) {
        target = create_temporary_url(QEL_STR(u".xml"));
        if (!target)
          return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no temporary file for the report")));
      }
      bool kept = false;
      const QelSavedError written = write_whole(
          target, ui,
          [&](QelByteStream& bytes, bool& produced) {
            produced = true;
            return serialize_output(&bytes, format == QxOutputFormat::html ? QxOutputFormat::xml : format,
                                    description, ui, export_options, used, false);
          },
          kept, report != nullptr);
      if (qel_is_error(written.code())) return written;

      // 3.4 The stylesheet run over the XML.
      if (report) {
        QxApp* application = context();
        if (!application)
          return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no application to run the stylesheet")));
        const QelDescStr stylesheet = qx_report_stylesheet_path(report->post_process_with_xsl, application);
        const bool local = (url->get_capabilities() & QxCapability::kLocalNames) != 0;
        QxUrlPtr transformed = url;
        if (!local) {
          transformed = create_temporary_url(qx_output_format_extension(format));
          if (!transformed)
            return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no temporary file for the report")));
        }
        QelDescStr input_path, output_path;
        (void)path_of(target.get(), input_path);
        (void)path_of(transformed.get(), output_path);
        const QelSavedError run = QelSavedError(application->run_xslt_transformation(
            application->get_xslt_processor_command(), input_path, stylesheet, output_path, ui));
        // A run cancelled by the user is no whole output either: what the
        // processor left is taken back with the rest, the old file put back.
        if (qel_is_error(run.code())) return run;
        if (!local) {
          SEncodingProperties defaults;
          const SSourceDescription source(transformed.get(), false, defaults, defaults);
          SQxDateComparisonOptions dates;
          dates.method = 1;
          const QelSavedError copied = QelSavedError(extended_file_copy(
              source, *description, SQxFileMetaData(), SQxFileMetaData(), application, used, ui, false, nullptr,
              &dates));
          if (qel_is_error(copied.code())) return copied;
        }
      }
    }

    // 4. Every output written: the backups go. A backup left behind costs
    // nothing but a warning.
    auxiliary.keep_all();
    const QelError committed = replacements.commit_all();
    if (qel_is_error(committed.code()) && ui)
      ui->log_text(2, qel_translate(u"Could not remove backup files").to_wx_string(), wxString(), wxDateTime::Now());
    return ok();
  });
}

void QxBvDocument::hand_over_auxiliary_files(std::unique_ptr<QxAuxiliaryFiles> files) {
  if (!files) return;
  if (m_auxiliary_files)
    m_auxiliary_files->append(std::move(files));
  else
    files->keep();
}

// --- the clipboard ------------------------------------------------------------------------

QelSavedError QxBvDocument::write_to_clipboard(int32_t format, SVqUserSettings* settings, VqUserInterface* ui,
                                               QxBivaneDocumentExportOptions* export_options) {
  return qx_document_status([&]() -> QelSavedError {
    const QxUrlPtr url = create_temporary_url(QelDescStr());
    if (!url) return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no temporary file for the clipboard")));
    SEncodingProperties defaults;
    SQxOutputDescription output;
    output.description = new SSourceDescription(url.get(), false, defaults, defaults);
    SEncodingProperties& saving = output.description->saving();
    saving.encoding = QelEncoding::utf16;
    saving.use_signature = true;
    saving.line_delimiter = QxLineDelimiterKind::kSystemDefault;
    saving.keep_coherent_signatures = false;
    QxOutputList outputs;
    outputs.push_back(output);
    bool skipped = false;
    QelSavedError result = write_outputs(outputs, format, false, skipped, settings, ui, export_options);
    if (qel_is_error(result.code())) return result;
    if (format < QxOutputFormat::unix_patch || format > QxOutputFormat::html)
      return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"this format cannot be output to clipboard yet)")));
    QelDescStr text;
    bool mark = false;
    const QelSavedError read =
        QelSavedError(load_url_text(url.get(), ui, text, QelEncoding::utf16, true, mark));
    if (qel_is_error(read.code())) return read;
    QxApp* application = context();
    if (!application)
      return QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"could not gain access to the clipboard")));
    const QxClipboardTextMaker maker = qx_clipboard_text_maker();
    // The clipboard is the application's: it takes the data object (none
    // where no toolkit clipboard exists) and answers.
    return QelSavedError(application->put_data_on_clipboard(maker ? maker(text.to_wide()) : nullptr, true));
  });
}

// --- the save dialog ---------------------------------------------------------------------------

QelSavedError QxBvDocument::choose_output_file(const QelDescStr& title, const QelDescStr& default_extension,
                                               const QelDescStr& wildcard, QxUrlPtr& url, wxWindow* parent) {
  const QxFileSelector selector = qx_file_selector();
  if (!selector) return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no save dialog in this run")));
  QelDescStr chosen;
  const QelSavedError shown = selector(title, default_extension, wildcard, parent, chosen);
  if (qel_is_error(shown.code())) return shown;
  if (chosen.is_empty()) return qx_code_result(QEL_ERR_CANCELED);
  const QelDescStr name = qx_apply_default_extension(chosen, wildcard, default_extension);
  QxUrlPtr made;
  create_url_from_string(made, name, SQxUrlCreation());
  if (!made) return QelSavedError(QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"No file system takes $0"), name));
  url = made;
  return ok();
}
