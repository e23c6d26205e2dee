// Moving a comparison in and out of files: opening a saved status file or
// template as a new document, writing a document in its output formats,
// comparing and reporting in one message, the save target, and the save
// and export entry of the GUI and of scripts.
#include "documents/doc_load_save.h"

#include <wx/defs.h>

#include <atomic>

#include "documents/doc_app.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_export_options.h"
#include "documents/doc_folder_text_report.h"
#include "documents/doc_realize.h"
#include "documents/doc_saved_envelope.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_app_records.h"
#include "options/settings/options_client_configuration.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_metadata.h"
#include "vfs/vfs_user_settings.h"
#include "xml/xml_serializer.h"

namespace {

std::atomic<QxReportsDialog> g_reports_dialog{nullptr};

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelDescStr display_of(IQxDCVFSUrl* url) {
  QelDescStr text;
  if (url) url->get_display_string(text);
  return text;
}


// The user interface's updates suspended for a scope.
class SuspendedUpdates {
 public:
  explicit SuspendedUpdates(VqUserInterface* ui) : m_ui(ui) {
    if (m_ui) m_ui->suspend_updates(true);
  }
  ~SuspendedUpdates() {
    if (m_ui) m_ui->suspend_updates(false);
  }
  SuspendedUpdates(const SuspendedUpdates&) = delete;
  SuspendedUpdates& operator=(const SuspendedUpdates&) = delete;

 private:
  VqUserInterface* m_ui;
};

const QelDescStr& status_root() {
  static const QelDescStr name(u"comparison-status");
  return name;
}
const QelDescStr& template_root() {
  static const QelDescStr name(u"comparison-template");
  return name;
}
const QelDescStr& export_root() {
  static const QelDescStr name(u"comparison-export");
  return name;
}

[[noreturn]] void not_recognized() {
  throw QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"The document was not recognized"));
}
[[noreturn]] void invalid_type(const QelDescStr& class_name) {
  throw QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"unknown or invalid document type: $0"), class_name);
}

// Whether the format is one of a saved document's (no format counts).
bool is_saved_document_format(int32_t format) {
  return format == QxOutputFormat::status || format == QxOutputFormat::merge_template ||
         format == QxOutputFormat::status_or_template || format == QxOutputFormat::none;
}

// A new comparison document of the named class. The class must be
// registered, creatable and a comparison document before anything is
// made: a file names the class, and only documents are made from it.
QxBivaneDocument* create_document_of_class(const QelDescStr& class_name) {
  const wxString name = class_name.to_wx_string();
  if (name.empty()) invalid_type(class_name);
  const wxClassInfo* info = wxClassInfo::FindClass(name);
  if (!info || !info->IsDynamic() || !info->IsKindOf(wxCLASSINFO(QxBivaneDocument))) invalid_type(class_name);
  wxObject* object = info->CreateObject();
  auto* document = dynamic_cast<QxBivaneDocument*>(object);
  if (!document) {
    delete object;
    invalid_type(class_name);
  }
  return document;
}

// The status-family export options of the document (created when asked),
// or null.
QxBivaneDocumentStatusExportOptions* status_options(const QxBivaneDocument& document, bool create) {
  QxBivaneDocumentExportOptions* found = nullptr;
  const QelSavedError got = const_cast<QxBivaneDocument&>(document).get_export_options(
      QX_DIRECTION_OUTPUT, QxOutputFormat::status_or_template, found, create);
  if (qel_is_error(got.code())) {
    if (create) got.rethrow();
    QelError::clear_thread_description();
    return nullptr;
  }
  return dynamic_cast<QxBivaneDocumentStatusExportOptions*>(found);
}

// The left/right identity of a pair of roles in the statistics:
// QxComparisonStatistics::kYes, kNo or kUnknown.
int32_t identity_of_roles(const QelDataSet& statistics, int32_t first, int32_t second) {
  bool reversed = false;
  const int32_t pair = qel_pair_index_of_roles(first, second, reversed);
  return QxComparisonStatistics::get_pair_identity(statistics, pair);
}

}  // namespace

void qx_set_reports_dialog(QxReportsDialog dialog) { g_reports_dialog.store(dialog); }
QxReportsDialog qx_reports_dialog() { return g_reports_dialog.load(); }

// --- opening a saved document ------------------------------------------------------------------

namespace {

// The steps of load_new_document; every failure is thrown. The document
// is held by the caller's pointer, which a failure leaves to be emptied. A
// value a reader of the file refused (QEL_ERR_BAD_FORMAT with a text)
// becomes "$0 in the saved document $1", the text and the file.
void open_saved_document_file(QelSmartPtr<QxBivaneDocument>& document, IQxDCVFSUrl* url, QxApp* application,
                              int32_t format, const QxBivaneDocument::SActivity& activity, bool reopen,
                              VqUserInterface* ui) {
  VqWorkPeriod work(ui);

  // The file: an existing item that is a file.
  QelSmartPtr<IQxDCFileSystemItem> item = url ? url->bind() : QelSmartPtr<IQxDCFileSystemItem>();
  bool missing = !item;
  if (item) {
    SQxFileMetaData metadata;
    (void)item->get_metadata(metadata, SQxFileMetaData::kDeleted, true, ui);
    missing = (metadata.mask & SQxFileMetaData::kDeleted) && metadata.deleted;
    QelError::clear_thread_description();
  }
  if (missing) throw QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"Item $0 missing"), display_of(url));
  IQxDCFile* file = item->is_object_folder() == 1 ? nullptr : item->get_file();
  if (!file) throw QelError(QEL_ERR_WRONG_TYPE, QEL_STR(u"a file was expected"));
  QelSmartPtr<IQxDCFileStream> stream;
  (void)file->open(stream, SSourceCachedInformation::kReadMode, ui, nullptr);
  if (!stream) throw QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"Item $0 missing"), display_of(url));

  if (!is_saved_document_format(format))
    throw QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"format not supported for load_new_document"));

  // The text, parsed. A file that is not XML is no saved document.
  XmlSerializer serializer;
  {
    QelDescStr text;
    QelByteStream bytes(stream.get(), false);
    const QelError read = qel_read_text_stream(bytes, text, QelEncoding::utf8, true);
    if (qel_is_error(read.code())) throw read;
    if (qel_is_error(serializer.load_text(text))) {
      QelError::clear_thread_description();
      not_recognized();
    }
  }
  stream = nullptr;

  // The root found decides the kind of the file.
  XmlSerializer::Node* root = nullptr;
  int32_t kind = QxOutputFormat::status;
  if (qel_is_error(serializer.open_element(serializer.root(), status_root(), &root))) {
    kind = QxOutputFormat::merge_template;
    if (qel_is_error(serializer.open_element(serializer.root(), template_root(), &root))) {
      QelError::clear_thread_description();
      not_recognized();
    }
  }
  QelError::clear_thread_description();

  QelDescStr class_name, version;
  if (qel_is_error(serializer.read_attribute(root, QelDescStr(u"class"), class_name)) ||
      qel_is_error(serializer.read_attribute(root, QelDescStr(u"version"), version))) {
    QelError::clear_thread_description();
    invalid_type(class_name);
  }
  document = create_document_of_class(class_name);

  QelSavedError loaded =
      document->load_start_options(kind, serializer, QelDescStr(), root, application, activity, ui);
  if (loaded.code() == QEL_ERR_XML_NODE || loaded.code() == QEL_ERR_XML_FORMAT) {
    loaded = QelSavedError(QelError(QEL_ERR_BAD_FORMAT,
                                    QEL_STR(u"Document not recognized because of the following error: $0"),
                                    loaded.get_message()));
  } else if (loaded.code() == QEL_ERR_BAD_FORMAT && loaded.description() && !loaded.description()->text.is_empty()) {
    // A value a reader refused (an encoding number that names none): the
    // file it came from is named after the reader's own text.
    loaded = QelSavedError(
        QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"$0 in the saved document $1"), loaded.get_message(), display_of(url),
                 QelDescStr(), QelDescStr(), QelDescStr()));
  }
  if (qel_is_error(loaded.code())) loaded.rethrow();

  // Saving the document again writes the same file in the same format.
  if (!reopen) {
    QxBivaneDocumentStatusExportOptions* options = status_options(*document, true);
    if (!options) throw QelError(QEL_ERR_BAD_STATE, QEL_STR(u"the document has no status export options"));
    options->unique_format = kind;
    options->output->set_url(url);
    options->output->output = true;
  }

  // The option set's current options instead of the saved ones.
  QxClientConfiguration* configuration = application ? application->get_client_configuration() : nullptr;
  if (configuration && (reopen || configuration->options_handling().zph_reload_accepts_changes)) {
    if (SQxBivaneAllDocumentsOptions* set = configuration->get_options_set(document->get_options_set_key()))
      (void)document->apply_options(set, true, 1, ui);
  }
}

}  // namespace

void QxBivaneDocument::load_new_document(QelSmartPtr<QxBivaneDocument>& result, IQxDCVFSUrl* url,
                                         QxApp* application, int32_t format, const SActivity& activity,
                                         bool reopen, VqUserInterface* ui) {
  result = nullptr;
  QelSmartPtr<QxBivaneDocument> document;
  const QelSavedError failure = qx_document_status(
      [&] { open_saved_document_file(document, url, application, format, activity, reopen, ui); });
  if (qel_is_error(failure.code())) {
    // The document goes before the error leaves, so that nothing it does
    // while it is destroyed takes the error's description.
    document = nullptr;
    failure.rethrow();
  }
  result = document;
}

// --- writing -------------------------------------------------------------------------------------

QelSavedError QxBivaneDocument::serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target,
                                                 VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                                 SVqUserSettings* /*settings*/, bool no_signature) {
  if (format < QxOutputFormat::status || format > QxOutputFormat::html)
    return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"in QxBivaneDocument::serialize_output")));
  if (!stream) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no stream to write to")));
  return qx_document_status([&]() -> QelSavedError {
    if (format == QxOutputFormat::unix_patch) return serialize_identity_line(stream, target, export_options, no_signature, ui);

    // A saved document is UTF-8, every character kept.
    QelSerializableSmartPtr<SSourceDescription> described(target ? new SSourceDescription(*target)
                                                                 : new SSourceDescription());
    described->saving().encoding = QelEncoding::utf8;
    described->saving().allow_approximations = false;
    {
      // The serializer hands its last text on as it goes.
      XmlSerializer serializer;
      serializer.attach_output(QelByteStreamIter(stream, 0), !no_signature);
      const QelSavedError written = write_serialized(serializer, format, described.get(), ui, export_options);
      if (qel_is_error(written.code())) return written;
    }
    if (stream->is_descriptor()) stream->flush_buffer(false);
    const QelError state = stream->get_status();
    return qel_is_error(state.code()) ? QelSavedError(state) : ok();
  });
}

QelSavedError QxBivaneDocument::write_serialized(XmlSerializer& serializer, int32_t format,
                                                 SSourceDescription* described, VqUserInterface* ui,
                                                 QxBivaneDocumentExportOptions* export_options) {
  const QelDescStr& root_name = format == QxOutputFormat::status           ? status_root()
                                : format == QxOutputFormat::merge_template ? template_root()
                                                                           : export_root();
  XmlSerializer::Node* root = nullptr;
  const QelSavedError written =
      write_document_header(format, serializer, root_name, nullptr, &root, described, export_options, ui);
  if (qel_is_error(written.code())) return written;
  serializer.end_element(root);
  return ok();
}

QelSavedError QxBivaneDocument::serialize_observed(XmlSerializer::ElementObserver& observer, int32_t format,
                                                   SSourceDescription* target, VqUserInterface* ui,
                                                   QxBivaneDocumentExportOptions* export_options) {
  if (format != QxOutputFormat::xml && format != QxOutputFormat::html)
    return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"in QxBivaneDocument::serialize_observed")));
  return qx_document_status([&]() -> QelSavedError {
    QelSerializableSmartPtr<SSourceDescription> described(target ? new SSourceDescription(*target)
                                                                 : new SSourceDescription());
    described->saving().encoding = QelEncoding::utf8;
    described->saving().allow_approximations = false;
    XmlSerializer serializer;
    serializer.attach_observer(&observer);
    return write_serialized(serializer, format, described.get(), ui, export_options);
  });
}

QelSavedError QxBivaneDocument::write_element_text_report(QxElementTextReport& report, QelByteStream* stream,
                                                          SSourceDescription* target, VqUserInterface* ui,
                                                          QxBivaneDocumentExportOptions* export_options,
                                                          bool& written) {
  written = false;
  if (!stream) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no stream to write to")));
  QxFolderTextReportObserver observer(report);
  const QelSavedError made = serialize_observed(observer, QxOutputFormat::xml, target, ui, export_options);
  if (qel_is_error(made.code())) return made;
  // The text goes out in pieces, never whole in memory twice; a report the
  // writer refuses writes nothing.
  uint64_t offset = 0;
  const bool finished = report.finish([&](std::string_view piece) {
    stream->write_at(offset, piece.data(), piece.size());
    offset += piece.size();
  });
  if (!finished) return ok();
  if (stream->is_descriptor()) stream->flush_buffer(false);
  const QelError state = stream->get_status();
  if (qel_is_error(state.code())) return QelSavedError(state);
  written = true;
  return ok();
}

QelSavedError QxBivaneDocument::serialize_identity_line(QelByteStream* stream, SSourceDescription* target,
                                                        QxBivaneDocumentExportOptions* export_options,
                                                        bool no_signature, VqUserInterface* ui,
                                                        const char16_t* different) {
  QelDataSet statistics;
  const QelSavedError computed = compute_statistics(statistics, ui);
  if (qel_is_error(computed.code())) return computed;

  // The target's encoding; an unspecified one is the system's ANSI page,
  // which a Unicode page takes without a mark.
  SSourceDescription defaults;
  const SSourceDescription& described = target ? *target : defaults;
  QelSerializableSmartPtr<SEncodingProperties> encoding;
  make_effective_encoding(encoding, described.loading(), described.saving(), nullptr);
  encoding->apply_ansi_fallback();
  QelByteStreamIter at(stream, 0);
  QelTextStreamWriter writer(&at, encoding->encoding, false);
  encoding->to_conversion_settings(writer, !no_signature);

  // The two roles of the patch options (left and right when not chosen).
  int32_t first = QelRole::left, second = QelRole::right;
  if (const auto* patch = dynamic_cast<const QxBivaneDocumentUnixPatchExportOptions*>(export_options)) {
    if (patch->last_source >= 0 && patch->last_source < QX_SOURCE_SLOTS) first = patch->last_source;
    if (patch->last_target >= 0 && patch->last_target < QX_SOURCE_SLOTS) second = patch->last_target;
  }
  const SOptions& options = get_full_options().options;
  const bool first_present = has_source(first), second_present = has_source(second);
  const QelDescStr first_name = first_present ? display_of(options.source(first).url.get()) : QelDescStr();
  const QelDescStr second_name = second_present ? display_of(options.source(second).url.get()) : QelDescStr();
  // The names fill the pattern once: a "$1" inside the first name stays text.
  QelDescStr line;
  if (first_present == second_present) {
    const int32_t identity = identity_of_roles(statistics, first, second);
    const QelDescStr pattern =
        identity == QxComparisonStatistics::kYes  ? QelDescStr(u"Files $0 and $1 are identical")
        : identity == QxComparisonStatistics::kNo ? QelDescStr(different)
                                                  : QelDescStr(u"Could not determine if files $0 and $1 are identical");
    pattern.parameterize_args(line, 2, first_name, second_name);
  } else if (first_present) {
    QelDescStr(u"File $0 was removed").parameterize_args(line, 1, first_name);
  } else {
    QelDescStr(u"File $0 was added").parameterize_args(line, 1, second_name);
  }
  (void)line.append(QEL_STR(u"\n"));
  writer.write(line);
  writer.finish();
  if (stream->is_descriptor()) stream->flush_buffer(false);
  const QelError state = stream->get_status();
  return qel_is_error(state.code()) ? QelSavedError(state) : ok();
}

// --- comparing and reporting ---------------------------------------------------------------------

QelSavedError QxBivaneDocument::compare_and_report(VqUserInterface* ui) {
  VqWorkPeriod work(ui);
  SuspendedUpdates suspended(ui);
  QelDataSet statistics;
  QelSavedError result = load_and_compare(ui);
  if (!qel_is_error(result.code())) result = compute_statistics(statistics, ui);
  if (qel_is_error(result.code())) {
    if (context()) context()->report_error(result, ui != nullptr, qel_translate(u"Could not compare documents"));
    return result;
  }
  const bool identical =
      identity_of_roles(statistics, QelRole::left, QelRole::right) == QxComparisonStatistics::kYes;
  if (ui) {
    const QelDescStr message =
        identical ? qel_translate(u"The documents are identical") : qel_translate(u"The documents are different");
    (void)ui->show_message(message.to_wx_string(), qel_translate(u"Comparison result").to_wx_string(),
                           wxOK | wxICON_INFORMATION);
  }
  return ok();
}

// --- the save target -----------------------------------------------------------------------------

QxUrlPtr QxBivaneDocument::get_output_document_url() const {
  if (!is_comparison_kind(kind())) return QxUrlPtr();
  const QxBivaneDocumentStatusExportOptions* options = status_options(*this, false);
  if (!options || !options->output) return QxUrlPtr();
  return options->output->url;
}

void QxBivaneDocument::get_output_name(QelDescStr& out) const {
  if (const QxUrlPtr target = get_output_document_url()) {
    CQELFileName path;
    target->get_path(path);
    out = path.get_name(false);
    return;
  }
  const SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
  out = options ? options->preferred_name : QelDescStr();
}

void QxBivaneDocument::get_default_name(QelDescStr& out, bool long_form, int32_t format) {
  out = QelDescStr();
  if (is_comparison_kind(kind()) && is_saved_document_format(format)) {
    if (const QxUrlPtr target = get_output_document_url()) {
      const QelDescStr shown = display_of(target.get());
      out = long_form ? shown : CQELFileName(shown).get_name(true);
      if (!out.is_empty()) return;
    }
  }
  get_full_options().options.get_default_name(out, long_form);
}

// --- saving and exporting ----------------------------------------------------------------------

QelSavedError QxBivaneDocument::save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                                            VqUserInterface* ui, int32_t& io_format,
                                            QxBivaneDocumentExportOptions* export_options, bool& handled) {
  handled = false;
  // The caller's remembered answers, or ones that last for this call.
  SVqUserSettings temporary;
  SVqUserSettings* answers = settings ? settings : &temporary;
  return qx_document_status([&]() -> QelSavedError {
    // A single source saved as a document is saved as its result.
    if ((format == QxOutputFormat::status || format == QxOutputFormat::status_or_template) && is_single_source() &&
        !is_folder_comparison())
      format = QxOutputFormat::result;

    if (format == QxOutputFormat::result) {
      io_format = QxOutputFormat::result;
      SDocumentSourcesInfo sources = get_sources_cache_info();
      if (sources.outputs_valid() && mode != 1) return ok();
      if (mode == 0)
        return QelSavedError(QelError(QEL_ERR_BAD_STATE, qel_translate(u"output locations not well specified")));
      if (is_folder_comparison() && !is_single_source()) {
        if (ui)
          (void)ui->show_message(qel_translate(u"Please choose where to write the merge result before saving it.")
                                     .to_wx_string(),
                                 qel_translate(u"Error").to_wx_string(), wxOK | wxICON_ERROR);
        return qx_code_result(QEL_ERR_CANCELED);
      }
      const QelDescStr what =
          is_comparison_kind(kind()) ? qel_translate(u"merge result") : qel_translate(u"document");
      QelDescStr title = qel_translate(u"Save %s");
      (void)title.replace(QEL_STR(u"%s"), what);
      const QelDescStr wildcard =
          qel_translate(u"Text files") + QEL_STR(u" (*.txt)|*.txt|") + qel_translate(u"All files (*.*)|*.*");
      QxUrlPtr chosen = sources.output_description->url;
      const QelSavedError picked =
          choose_output_file(title, QEL_STR(u"txt"), wildcard, chosen, ui ? ui->get_parent_window() : nullptr);
      if (qel_is_error(picked.code())) return picked;
      // The chosen file becomes the output, the one source the record
      // changes; its watcher hears of it before the document takes it.
      sources.output_description->set_url(chosen.get());
      sources.output_description->output = true;
      sources.output_flags[3] = true;
      sources.mark_only_changed(3);
      sources.notify_watcher();
      const QelSavedError changed = change_sources(sources, ui);
      if (qel_is_error(changed.code())) return changed;
      return get_sources_cache_info().outputs_valid() ? ok() : qx_code_result(QEL_ERR_CANCELED);
    }

    if (format == QxOutputFormat::status || format == QxOutputFormat::merge_template ||
        format == QxOutputFormat::status_or_template) {
      QxBivaneDocumentExportOptions* options = export_options;
      if (!options) {
        const QelSavedError found = get_export_options(direction, format, options, true);
        if (qel_is_error(found.code())) return found;
      }
      int32_t chosen = format;
      const QelSavedError checked =
          options->check_output_location(direction == QX_DIRECTION_OUTPUT, mode, format, answers, ui, this,
                                         ui ? ui->get_parent_window() : nullptr, &chosen);
      if (!qel_is_error(checked.code())) io_format = chosen;
      return checked;
    }

    if (format == QxOutputFormat::unix_patch || format == QxOutputFormat::xml || format == QxOutputFormat::html ||
        format == QxOutputFormat::report_choice) {
      if (mode == 0) return ok();
      const QxReportsDialog dialog = qx_reports_dialog();
      if (!dialog)
        return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no reports dialog in this run")));
      int32_t chosen = format;
      bool written = false;
      const QelSavedError shown = dialog(this, ui, format, get_all_documents_options(), chosen, written);
      if (qel_is_error(shown.code())) return shown;
      io_format = chosen;
      handled = written;
      // The chosen format's options join the set even when the dialog
      // wrote the report itself: its location and settings are kept.
      if (!export_options) {
        QxBivaneDocumentExportOptions* options = nullptr;
        const QelSavedError found = get_export_options(direction, chosen, options, true);
        if (qel_is_error(found.code())) return found;
      }
      return ok();
    }
    return ok();
  });
}

QelSavedError qx_for_each_role_element(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                       const QelDescStr& name, int32_t last_slot,
                                       const std::function<QelSavedError(XmlSerializer::Node*, int32_t)>& each) {
  XmlSerializer::Position cursor{};
  for (;;) {
    XmlSerializer::Node* element = nullptr;
    XmlSerializer::Position next{};
    int32_t code = serializer.find_child_element(parent, name, cursor, &next, &element);
    if (code == QEL_ERR_XML_NODE) {
      QelError::clear_thread_description();
      return ok();
    }
    if (qel_is_error(code)) return QelSavedError(QelError(code));
    cursor = next;
    QelDescStr key;
    code = serializer.read_string(element, QEL_STR(u"role"), key);
    if (qel_is_error(code)) return QelSavedError(QelError(code));
    int32_t slot = -1;
    if (!qel_parse_role_key(key, slot) || slot < 0 || slot > last_slot) return qx_code_result(QEL_ERR_BAD_FORMAT);
    const QelSavedError result = each(element, slot);
    if (qel_is_error(result.code())) return result;
  }
}
