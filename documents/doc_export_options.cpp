// The export and import option objects of the comparison documents.
#include "documents/doc_export_options.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "documents/doc_app.h"
#include "documents/doc_bivane_document.h"
#include "options/records/options_record_members.h"
#include "options/settings/options_client_configuration.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "vfs/vfs_mru.h"

namespace {

// The shipped stylesheet's bytes, built in at compile time. As a braced list it gets no closing
// zero, so sizeof counts exactly the listed bytes.
constexpr unsigned char kShippedTextReport[] = {
#include "shipped_text_report.inc"
};

}  // namespace

// Tells whether the file is byte for byte the built-in stylesheet. A file that is missing or
// cannot be read, and a failed allocation, also give false, so false does not prove that the
// content differs.
bool qx_is_shipped_text_report_stylesheet(const QelDescStr& path) {
  if (path.is_empty()) return false;
  // Binary mode matters on Windows, where a text read would turn CR LF into LF and change both the
  // count and the bytes.
  std::FILE* file = std::fopen(path.to_wx_string().utf8_string().c_str(), "rb");
  if (!file) return false;
  // One byte more than the shipped file: a longer file shows itself.
  static constexpr size_t kSize = sizeof kShippedTextReport;
  // The nothrow form yields null instead of throwing, so the file is still closed below and the
  // answer is false.
  std::unique_ptr<unsigned char[]> held(new (std::nothrow) unsigned char[kSize + 1]);
  // If the shipped file had 100 bytes, 101 would be asked for: an equal file gives 100, a file of
  // 150 gives 101 and fails the size test.
  const size_t got = held ? std::fread(held.get(), 1, kSize + 1, file) : 0;
  // Asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(file) != 0;
  (void)std::fclose(file);
  // The size test stands before memcmp, so bytes that were not read are never compared.
  return held && !failed && got == kSize && std::memcmp(held.get(), kShippedTextReport, kSize) == 0;
}

// The class information these macros create serves twice: it is registered under a name at the
// end, and the equality tests compare it to tell the option classes apart.
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentStatusExportOptions, QxBivaneDocumentExportOptions);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentXmlExportOptions, QxBivaneDocumentExportOptions);
// Derived from the XML class, so the HTML options inherit its copying, storing and location
// handling and bring their own defaults and clone.
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentHtmlExportOptions, QxBivaneDocumentXmlExportOptions);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentUnixPatchExportOptions, QxBivaneDocumentExportOptions);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneDocumentUnixPatchImportOptions, QxBivaneDocumentExportOptions);

namespace {

// Null until set_save_dialog supplies a function; until then choose_location ends with
// QEL_ERR_NOT_SUPPORTED. Being atomic, it may be set on one thread and read on another.
std::atomic<QxBivaneDocumentStatusExportOptions::SaveDialog> g_save_dialog{nullptr};

// A fresh object of the class that takes every member, the format
// included.
QxBivaneDocumentExportOptions* cloned(QxBivaneDocumentExportOptions* made,
                                      const QxBivaneDocumentExportOptions& model) {
  made->copy_all(model);
  // Comes after the constructor and copy_all, so the model's format wins over the class default:
  // the copy of a report whose format was set to none is again open to both report formats.
  made->unique_format = model.unique_format;
  return made;
}

QelSavedError failure(int32_t code, const QelDescStr& text) { return QelSavedError(QelError(code, text)); }

QelSavedError bare_failure(int32_t code) {
  // Drops the description kept for the thread, so that the text of an earlier error does not
  // travel with this bare code.
  QelError::clear_thread_description();
  return QelSavedError(QelError(code));
}

// A patch is always one text: its sub-reports are embedded.
QelSavedError embedded_only(bool embed) { return embed ? QelSavedError() : bare_failure(QEL_ERR_NOT_SUPPORTED); }

// The result is always a new object, a default one for null. Two records therefore never share a
// description, and a location filled from here is never null.
QelSerializableSmartPtr<SSourceDescription> copy_of(const SSourceDescription* description) {
  return QelSerializableSmartPtr<SSourceDescription>(description ? new SSourceDescription(*description)
                                                                 : new SSourceDescription);
}

// The extension of the URL's path without its dot; empty without URL.
QelDescStr url_extension(const IQxDCVFSUrl* url) {
  if (!url) return QelDescStr(u"", 0);
  CQELFileName path;
  url->get_path(path);
  return path.get_extension(false);
}

bool same_text(const QelDescStr& a, const QelDescStr& b) { return a.compare(b) == 0; }

using options_records::read_enumerator;

// The first failing step's code, else 0.
#define QX_STEP(expression)                       \
  do {                                            \
    const int32_t step_result = (expression);     \
    if (qel_is_error(step_result)) return step_result; \
  } while (0)

// A record's settings alone: its description without the state members.
template <class R>
struct SettingsOf {
  // Only a reference, so the wrapper must not outlive the record.
  R& record;
  template <class V>
  void visit_members(V& v) {
    // The visitors call visit_members with one argument; the wrapper adds the false that leaves
    // the state members out.
    record.visit_members(v, false);
  }
};

// The cast is unchecked, so options must really be an R or derived from it. The const is removed
// only because visit_members needs a record it may change; a visitor given a const source must
// just read it.
template <class R>
SettingsOf<R> settings_of(const QxBivaneDocumentExportOptions& options) {
  return SettingsOf<R>{const_cast<R&>(static_cast<const R&>(options))};
}

// Makes no class check of its own. An HTML object may serve as the source for the XML settings, as
// it derives from that class; a patch object may not.
template <class R>
void copy_settings_of(R& to, const QxBivaneDocumentExportOptions& from) {
  SettingsOf<R> settings = settings_of<R>(to);
  xml_members::copy(settings, settings_of<R>(from));
}

// The same class and the same settings.
template <class R>
bool same_settings(const R& options, const QxBivaneDocumentExportOptions& other) {
  // The class test comes first and && stops there, so the cast in settings_of is reached only for
  // the same class. An XML and an HTML object are unequal even with equal values.
  return other.GetClassInfo() == options.GetClassInfo() &&
         xml_members::equal(settings_of<R>(options), settings_of<R>(other));
}

// The described members into or from the element.
template <class R>
int32_t write_described(R& options, XmlSerializer& serializer, XmlSerializer::Node* element, bool force) {
  xml_members::Writer writer(serializer, element, force ? 1 : 0);
  options.visit_members(writer);
  // Passed on as it is, while read_described folds each code that is no error into QEL_OK.
  return writer.result();
}

template <class R>
int32_t read_described(R& options, XmlSerializer& serializer, XmlSerializer::Node* element) {
  xml_members::Reader reader(serializer, element);
  options.visit_members(reader);
  // Callers may compare the result with QEL_OK exactly, as the XML reader does before it resets
  // statistics_only.
  return qel_is_error(reader.result()) ? reader.result() : QEL_OK;
}

// The interactive check of the report and patch classes: mode 0 checks
// the location, any other mode would choose one, which these classes do
// not do.
QelSavedError check_location_or_refuse(const SQxExportLocation& location, bool for_output, int32_t mode) {
  if (mode == 0) return location.check(for_output);
  return bare_failure(QEL_ERR_BAD_STATE);
}

}  // namespace

// --- the location record ------------------------------------------------------------------------

SQxExportLocation::SQxExportLocation() : location(new SSourceDescription) {}

// Copies the description itself, so a later change in one record does not show in the other.
SQxExportLocation::SQxExportLocation(const SQxExportLocation& other)
    : access_mode(other.access_mode), location(copy_of(other.location.get())) {}

SQxExportLocation& SQxExportLocation::operator=(const SQxExportLocation& other) {
  // Without this test, assigning a record to itself would replace its description by a new object,
  // while a pointer taken earlier would still mean the old one.
  if (this == &other) return *this;
  access_mode = other.access_mode;
  location = copy_of(other.location.get());
  return *this;
}

QelSavedError SQxExportLocation::set(int32_t mode, const SSourceDescription* description) {
  access_mode = mode;
  // A null description does not leave null here but a default object. write, read and equal depend
  // on that, as they use location without testing it.
  location = copy_of(description);
  return QelSavedError();
}

int32_t SQxExportLocation::write(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, bool force) const {
  XmlSerializer::Node* element = nullptr;
  // Each QX_STEP leaves the function at the first error, so the steps after a failed one do not
  // run.
  QX_STEP(serializer.begin_element(parent, element_name, &element));
  QX_STEP(serializer.write_int(element, QEL_STR(u"access_mode"), access_mode, force));
  // The description in its stored form whatever the force flag: its forced
  // form is that of reports (the loading record alone), which the
  // description's reader refuses, so forced settings could not be read back.
  QX_STEP(location->save(serializer, QEL_STR(u"location"), element, false));
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t SQxExportLocation::read(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name) {
  XmlSerializer::Node* element = nullptr;
  QX_STEP(serializer.open_element(parent, element_name, &element));
  // Values other than 0, 1 and 2 are not accepted. This has to be read before the location,
  // because the next step depends on it.
  QX_STEP(read_enumerator(serializer, element, QEL_STR(u"access_mode"), access_mode, {0, 1, 2}));
  // Only mode 0 uses a file. In the other modes the held description stays as it was, even though
  // write stores one in every mode.
  if (access_mode == 0) QX_STEP(location->load(serializer, QEL_STR(u"location"), element));
  return QEL_OK;
}

QelSavedError SQxExportLocation::check(bool for_output) const {
  // The other modes need no URL and pass at once; mode 0 goes on to the tests below.
  if (access_mode != 0) return QelSavedError();
  IQxDCVFSUrl* url = location ? location->url.get() : nullptr;
  if (for_output) {
    // Output needs a URL that can also be written. One without the write capability gets the same
    // message as no URL at all, whereas for input any URL will do.
    if (!url || (url->get_capabilities() & QxCapability::kWriteFiles) == 0)
      return failure(QEL_ERR_INVALID_PARAMETER, qel_translate(u"You must select a path for output."));
  } else if (!url) {
    return failure(QEL_ERR_INVALID_PARAMETER, qel_translate(u"You must select a path for input."));
  }
  return QelSavedError();
}

QelSavedError SQxExportLocation::add_to(CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) const {
  // Tested here because check passes the modes without a file, and the list would then receive a
  // description that names none.
  if (access_mode != 0)
    return failure(QEL_ERR_INCONSISTENT, QEL_STR(u"requesting URL whereas output mode is not for a file"));
  QelSavedError checked = check(true);
  if (checked.code() != QEL_OK) return checked;
  // The list gets its own copy, so later changes to the options do not reach it.
  locations.push_back(copy_of(location.get()));
  return QelSavedError();
}

bool SQxExportLocation::equal(const SQxExportLocation& other) const {
  // The descriptions must match in every mode, including those that use no file: two records with
  // mode 1 and different sources are unequal.
  return access_mode == other.access_mode && location->same_source(*other.location);
}

// --- status and template ------------------------------------------------------------------------

QxBivaneDocumentStatusExportOptions::QxBivaneDocumentStatusExportOptions() : output(new SSourceDescription) {
  // No unique_format is chosen here, because one object serves both status and template files;
  // check_output_location settles the kind for each call.
  is_export = true;
}

void QxBivaneDocumentStatusExportOptions::copy_all(const QxBivaneDocumentExportOptions& other) {
  QxBivaneDocumentExportOptions::copy_all(other);
  // The cast is unchecked: other has to be a status object, as it is when clone calls this.
  output = copy_of(static_cast<const QxBivaneDocumentStatusExportOptions&>(other).output.get());
}

QxBivaneDocumentExportOptions* QxBivaneDocumentStatusExportOptions::clone() const {
  return cloned(new QxBivaneDocumentStatusExportOptions, *this);
}

// A status object's settings are its location alone: nothing a user edits
// is copied.
void QxBivaneDocumentStatusExportOptions::copy_settings(const QxBivaneDocumentExportOptions&) {}

bool QxBivaneDocumentStatusExportOptions::equal_values(const QxBivaneDocumentExportOptions& other) const {
  // Guards the cast below; an object of another class is simply unequal.
  if (other.GetClassInfo() != GetClassInfo()) return false;
  return output->same_source(*static_cast<const QxBivaneDocumentStatusExportOptions&>(other).output);
}

// Settles which of the two kinds is saved and whether the user has to be asked. Mode 0 never opens
// the dialog and fails without a URL, mode 1 opens it each time, and mode 2 opens it only when no
// URL is held.
QelSavedError QxBivaneDocumentStatusExportOptions::check_output_location(bool, int32_t interaction_mode, int32_t format,
                                                                         SVqUserSettings*, VqUserInterface* ui,
                                                                         QxBivaneDocument* document, wxWindow* parent,
                                                                         int32_t* chosen_format) {
  IQxDCVFSUrl* url = output->url.get();
  // Stands when both kinds are possible and there is no URL to judge by.
  int32_t chosen = QxOutputFormat::status;
  // Either kind may still be chosen in the dialog: the asked format 7,
  // unless mode 2 fixes the object's own.
  bool either_kind = false;
  // The object's own format beats the asked one here; an object without its own falls through to
  // the next tests.
  if (interaction_mode == 2 && unique_format != QxOutputFormat::none) {
    chosen = unique_format;
  } else if (format != QxOutputFormat::status_or_template) {
    chosen = format;
  } else {
    either_kind = true;
    if (url) {
      const QelDescStr extension = url_extension(url);
      // With both kinds allowed, a held URL decides by its extension: "zpht" means a template,
      // anything else, no extension included, means status. This counts only if the URL is kept,
      // since the dialog is told that either kind will do.
      chosen = same_text(extension, QEL_STR(u"zpht")) ? QxOutputFormat::merge_template : QxOutputFormat::status;
    }
  }
  if (url && interaction_mode != 1) {
    // The pointer is optional; a caller that does not need the kind passes null.
    if (chosen_format) *chosen_format = chosen;
    return QelSavedError();
  }
  // The dialog's parent is the given window, else that of the user interface, else none.
  if (interaction_mode != 0)
    return choose_location(either_kind ? QxOutputFormat::status_or_template : chosen, ui,
                           parent || !ui ? parent : ui->get_parent_window(), chosen_format, document);
  // Reached only in mode 0 without a URL.
  return failure(QEL_ERR_BAD_STATE, qel_translate(u"output locations not well specified"));
}

void QxBivaneDocumentStatusExportOptions::set_save_dialog(SaveDialog dialog) { g_save_dialog.store(dialog); }

QelSavedError QxBivaneDocumentStatusExportOptions::choose_location(int32_t format, VqUserInterface* ui,
                                                                   wxWindow* parent, int32_t* chosen_format,
                                                                   QxBivaneDocument* document) {
  const QelDescStr status_filter = qel_translate(u"Merge Status Files (*.zphs)|*.zphs");
  const QelDescStr template_filter = qel_translate(u"Merge Template Files (*.zpht)|*.zpht");
  QelDescStr title;
  QelDescStr extension;
  QelDescStr filter;
  if (format == QxOutputFormat::merge_template) {
    title = qel_translate(u"Save comparison template...");
    extension = QEL_STR(u"zpht");
    filter = template_filter;
  } else if (format == QxOutputFormat::status_or_template) {
    title = qel_translate(u"Save comparison...");
    extension = QEL_STR(u"zpht");
    // Each filter is a description and a pattern joined by a bar, so one more bar between the two
    // offers both as separate choices.
    filter = status_filter + QEL_STR(u"|") + template_filter;
  } else {
    title = qel_translate(u"Save comparison status...");
    extension = QEL_STR(u"zphs");
    filter = status_filter;
  }
  const SaveDialog dialog = g_save_dialog.load();
  // Loaded once into a local, so the function tested here is the one called below even if another
  // is set meanwhile.
  if (!dialog) return failure(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no save dialog in this run"));
  QxUrlPtr chosen;
  // A start location is given only when the kind is fixed; with both kinds open the dialog begins
  // without one.
  IQxDCVFSUrl* start = format == QxOutputFormat::status_or_template ? nullptr : output->url.get();
  QelSavedError shown = dialog(ui, title, extension, filter, start, parent, chosen);
  // Any result but QEL_OK ends here, even one that is no error, and leaves the held location
  // untouched.
  if (shown.code() != QEL_OK) return shown;
  // Without a document or context the configuration is null, and the choice is then not added to
  // the recent list.
  QxClientConfiguration* configuration =
      document && document->context() ? document->context()->get_client_configuration() : nullptr;
  return take_chosen_location(chosen.get(), chosen_format, configuration);
}

QelSavedError QxBivaneDocumentStatusExportOptions::take_chosen_location(IQxDCVFSUrl* url, int32_t* chosen_format,
                                                                        QxClientConfiguration* configuration) {
  // The extension of the chosen file decides the kind, not the format asked for: asking for a
  // status file and picking "a.zpht" gives a template. A null URL has an empty extension and is
  // refused as unsupported.
  const QelDescStr extension = url_extension(url);
  int32_t chosen = 0;
  if (url && same_text(extension, QEL_STR(u"zphs"))) chosen = QxOutputFormat::status;
  else if (url && same_text(extension, QEL_STR(u"zpht"))) chosen = QxOutputFormat::merge_template;
  else return failure(QEL_ERR_NOT_SUPPORTED, qel_translate(u"output format not supported"));
  // Comes after the extension test, so a refused file enters neither the recent list nor the
  // options.
  if (configuration) {
    SQxBivaneRecentUrl entry;
    entry.url = url;
    entry.date = QelDateTime::now();
    SQxRecentUrlListOps::add(configuration->zph_mru(), entry);
  }
  output->set_url(url);
  output->output = true;
  if (chosen_format) *chosen_format = chosen;
  return QelSavedError();
}

QelSavedError QxBivaneDocumentStatusExportOptions::add_location_to(
    bool is_export_flag, int32_t, CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) {
  // A URL is required, because otherwise the default description made by the constructor would
  // enter the list.
  if (!is_export_flag || !output->url) return bare_failure(QEL_ERR_BAD_STATE);
  locations.push_back(copy_of(output.get()));
  return QelSavedError();
}

// Takes either kind or the request that leaves the kind open. Keep it in step with
// list_own_formats, which names the same three.
bool QxBivaneDocumentStatusExportOptions::accepts_format(bool is_export_flag, int32_t format) const {
  return is_export_flag && (format == QxOutputFormat::status || format == QxOutputFormat::merge_template ||
                            format == QxOutputFormat::status_or_template);
}

void QxBivaneDocumentStatusExportOptions::list_own_formats(CQELList<int32_t>& formats) {
  formats.push_back(QxOutputFormat::status);
  formats.push_back(QxOutputFormat::merge_template);
  formats.push_back(QxOutputFormat::status_or_template);
}

// --- XML and HTML reports -----------------------------------------------------------------------

QxBivaneDocumentXmlExportOptions::QxBivaneDocumentXmlExportOptions() {
  // Also runs for HTML options, whose constructor then puts its own format over this one and keeps
  // is_export.
  unique_format = QxOutputFormat::xml;
  is_export = true;
}

void QxBivaneDocumentXmlExportOptions::copy_all(const QxBivaneDocumentExportOptions& other) {
  QxBivaneDocumentExportOptions::copy_all(other);
  copy_settings(other);
  const auto& report = static_cast<const QxBivaneDocumentXmlExportOptions&>(other);
  // The two flags are copied by name, so a clone has them whatever the settings description
  // covers.
  for_folders = report.for_folders;
  statistics_only = report.statistics_only;
}

QxBivaneDocumentExportOptions* QxBivaneDocumentXmlExportOptions::clone() const {
  return cloned(new QxBivaneDocumentXmlExportOptions, *this);
}

void QxBivaneDocumentXmlExportOptions::copy_settings(const QxBivaneDocumentExportOptions& other) {
  QxBivaneDocumentExportOptions::copy_settings(other);
  // other must be an XML report or derived from it, as the cast inside is unchecked.
  copy_settings_of(*this, other);
}

bool QxBivaneDocumentXmlExportOptions::equal_values(const QxBivaneDocumentExportOptions& other) const {
  // The format is compared separately because objects of this class can differ in it: one may be
  // fixed to XML while another, set to none, takes XML and HTML.
  return same_settings(*this, other) && unique_format == other.unique_format;
}

// Gives the extension with exactly one leading dot added where needed: "html" becomes ".html" and
// ".htm" stays. An empty one falls back to the base class.
QelDescStr QxBivaneDocumentXmlExportOptions::get_natural_extension() const {
  if (natural_extension.is_empty()) return QxBivaneDocumentExportOptions::get_natural_extension();
  if (natural_extension.get_code_point(0, nullptr) == u'.') return natural_extension;
  return QEL_STR(u".") + natural_extension;
}

// Only the location and the mode count. The last argument is not written, so a caller must not
// expect a chosen format from a report.
QelSavedError QxBivaneDocumentXmlExportOptions::check_output_location(bool, int32_t interaction_mode, int32_t,
                                                                      SVqUserSettings*, VqUserInterface*,
                                                                      QxBivaneDocument*, wxWindow*, int32_t*) {
  return check_location_or_refuse(output_location, true, interaction_mode);
}

QelSavedError QxBivaneDocumentXmlExportOptions::set_location(int32_t access_mode, SSourceDescription* location) {
  return output_location.set(access_mode, location);
}

QelSavedError QxBivaneDocumentXmlExportOptions::add_location_to(
    bool is_export_flag, int32_t, CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) {
  // Reports are only written, so a request for import locations is refused before the location is
  // looked at.
  if (!is_export_flag) return bare_failure(QEL_ERR_BAD_STATE);
  return output_location.add_to(locations);
}

bool QxBivaneDocumentXmlExportOptions::accepts_format(bool is_export_flag, int32_t format) const {
  if (!is_export_flag) return false;
  if (format == unique_format) return true;
  // An object without a fixed format takes both report formats. An HTML object, fixed to html,
  // refuses xml at this point.
  return unique_format == QxOutputFormat::none && (format == QxOutputFormat::xml || format == QxOutputFormat::html);
}

void QxBivaneDocumentXmlExportOptions::set_sub_reports_format(int32_t format) {
  // Asking for sub-reports makes this a folder report, whatever format is given, even none.
  for_folders = true;
  sub_reports_format = format;
}

// Reports take either value and always succeed, unlike the patch classes, which refuse false.
QelSavedError QxBivaneDocumentXmlExportOptions::set_embed_file_reports(bool embed) {
  embed_file_reports = embed;
  return QelSavedError();
}

void QxBivaneDocumentXmlExportOptions::set_single_document(bool single) {
  for_folders = !single;
  // A single document has no sub-reports, so their format is cleared. Passing false makes it a
  // folder report again but does not bring the earlier format back.
  if (single) sub_reports_format = QxOutputFormat::none;
}

int32_t QxBivaneDocumentXmlExportOptions::write_members(XmlSerializer& serializer, XmlSerializer::Node* element,
                                                        bool force) {
  return write_described(*this, serializer, element, force);
}

int32_t QxBivaneDocumentXmlExportOptions::read_members(XmlSerializer& serializer, XmlSerializer::Node* element) {
  // An absent flag leaves no embedding; a read object reports more than
  // statistics.
  embed_file_reports = false;
  const int32_t result = read_described(*this, serializer, element);
  // After a failed read the flag keeps its value.
  if (result == QEL_OK) statistics_only = false;
  return result;
}

QxBivaneDocumentHtmlExportOptions::QxBivaneDocumentHtmlExportOptions() {
  // The XML constructor has already run and set xml, so this assignment is what makes the object
  // an HTML report.
  unique_format = QxOutputFormat::html;
  sub_reports_format = QxOutputFormat::html;
  // Kept with its placeholders as plain text; nothing is resolved at this point.
  post_process_with_xsl = QEL_STR(u"$(app_path)/$(language)/report.xsl");
  // Stored without a dot, which get_natural_extension adds.
  natural_extension = QEL_STR(u"html");
}

// Without this override the inherited clone would make an XML object, which equal_values would
// call different from its original.
QxBivaneDocumentExportOptions* QxBivaneDocumentHtmlExportOptions::clone() const {
  return cloned(new QxBivaneDocumentHtmlExportOptions, *this);
}

// --- patch export ------------------------------------------------------------------------------

QxBivaneDocumentUnixPatchExportOptions::QxBivaneDocumentUnixPatchExportOptions() {
  unique_format = QxOutputFormat::unix_patch;
  is_export = true;
}

void QxBivaneDocumentUnixPatchExportOptions::copy_all(const QxBivaneDocumentExportOptions& other) {
  QxBivaneDocumentExportOptions::copy_all(other);
  copy_settings(other);
  // Copied by name, so that a clone has it whatever the settings description covers; other has to
  // be a patch export object.
  single_file = static_cast<const QxBivaneDocumentUnixPatchExportOptions&>(other).single_file;
}

QxBivaneDocumentExportOptions* QxBivaneDocumentUnixPatchExportOptions::clone() const {
  return cloned(new QxBivaneDocumentUnixPatchExportOptions, *this);
}

void QxBivaneDocumentUnixPatchExportOptions::copy_settings(const QxBivaneDocumentExportOptions& other) {
  QxBivaneDocumentExportOptions::copy_settings(other);
  copy_settings_of(*this, other);
}

bool QxBivaneDocumentUnixPatchExportOptions::equal_values(const QxBivaneDocumentExportOptions& other) const {
  // The format is not compared, unlike in the XML class, as a patch object accepts one format
  // only.
  return same_settings(*this, other);
}

QelSavedError QxBivaneDocumentUnixPatchExportOptions::check_output_location(bool, int32_t interaction_mode, int32_t,
                                                                            SVqUserSettings*, VqUserInterface*,
                                                                            QxBivaneDocument*, wxWindow*, int32_t*) {
  return check_location_or_refuse(output_location, true, interaction_mode);
}

QelSavedError QxBivaneDocumentUnixPatchExportOptions::set_location(int32_t access_mode, SSourceDescription* location) {
  return output_location.set(access_mode, location);
}

QelSavedError QxBivaneDocumentUnixPatchExportOptions::add_location_to(
    bool is_export_flag, int32_t, CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) {
  // An export object has no input to list, so the import request is refused; the import class
  // below tests the flag the other way round.
  if (!is_export_flag) return bare_failure(QEL_ERR_BAD_STATE);
  return output_location.add_to(locations);
}

bool QxBivaneDocumentUnixPatchExportOptions::accepts_format(bool is_export_flag, int32_t asked) const {
  // Compares with the fixed format rather than unique_format, so an object whose format was set to
  // none still accepts patches.
  return is_export_flag && asked == QxOutputFormat::unix_patch;
}

QelSavedError QxBivaneDocumentUnixPatchExportOptions::set_embed_file_reports(bool embed) {
  // Nothing is stored: true succeeds without effect and false returns QEL_ERR_NOT_SUPPORTED.
  return embedded_only(embed);
}

int32_t QxBivaneDocumentUnixPatchExportOptions::write_members(XmlSerializer& serializer,
                                                              XmlSerializer::Node* element, bool force) {
  return write_described(*this, serializer, element, force);
}

int32_t QxBivaneDocumentUnixPatchExportOptions::read_members(XmlSerializer& serializer,
                                                             XmlSerializer::Node* element) {
  // An object whose format was cleared after construction becomes a patch again before its members
  // are read; any other value is kept.
  if (unique_format == QxOutputFormat::none) unique_format = QxOutputFormat::unix_patch;
  return read_described(*this, serializer, element);
}

// --- patch import ------------------------------------------------------------------------------

QxBivaneDocumentUnixPatchImportOptions::QxBivaneDocumentUnixPatchImportOptions() : reject_extension(QEL_STR(u"rej")) {
  // Shares the patch format with the export class; is_import and the flag tests below keep the two
  // directions apart.
  unique_format = QxOutputFormat::unix_patch;
  is_import = true;
}

void QxBivaneDocumentUnixPatchImportOptions::copy_all(const QxBivaneDocumentExportOptions& other) {
  QxBivaneDocumentExportOptions::copy_all(other);
  copy_settings(other);
  // Copied by name after the settings, as single_file is in the export class.
  application_mode = static_cast<const QxBivaneDocumentUnixPatchImportOptions&>(other).application_mode;
}

QxBivaneDocumentExportOptions* QxBivaneDocumentUnixPatchImportOptions::clone() const {
  return cloned(new QxBivaneDocumentUnixPatchImportOptions, *this);
}

void QxBivaneDocumentUnixPatchImportOptions::copy_settings(const QxBivaneDocumentExportOptions& other) {
  QxBivaneDocumentExportOptions::copy_settings(other);
  copy_settings_of(*this, other);
}

bool QxBivaneDocumentUnixPatchImportOptions::equal_values(const QxBivaneDocumentExportOptions& other) const {
  return same_settings(*this, other);
}

QelSavedError QxBivaneDocumentUnixPatchImportOptions::check_output_location(bool is_export_flag,
                                                                            int32_t interaction_mode, int32_t,
                                                                            SVqUserSettings*, VqUserInterface*,
                                                                            QxBivaneDocument*, wxWindow*, int32_t*) {
  // The flag is passed on as the direction: an import call, with false, needs just a URL, while
  // true would also ask for the write capability.
  return check_location_or_refuse(input_location, is_export_flag, interaction_mode);
}

QelSavedError QxBivaneDocumentUnixPatchImportOptions::set_location(int32_t access_mode, SSourceDescription* location) {
  return input_location.set(access_mode, location);
}

QelSavedError QxBivaneDocumentUnixPatchImportOptions::add_location_to(
    bool is_export_flag, int32_t, CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations) {
  // The reverse of the export classes: this object has an input location and none for output.
  if (is_export_flag) return bare_failure(QEL_ERR_BAD_STATE);
  return input_location.add_to(locations);
}

bool QxBivaneDocumentUnixPatchImportOptions::accepts_format(bool is_export_flag, int32_t asked) const {
  // Together with the export class this splits the patch format by direction, so for a given flag
  // only one of the two accepts it.
  return !is_export_flag && asked == QxOutputFormat::unix_patch;
}

QelSavedError QxBivaneDocumentUnixPatchImportOptions::set_embed_file_reports(bool embed) {
  return embedded_only(embed);
}

int32_t QxBivaneDocumentUnixPatchImportOptions::write_members(XmlSerializer& serializer,
                                                              XmlSerializer::Node* element, bool force) {
  return write_described(*this, serializer, element, force);
}

int32_t QxBivaneDocumentUnixPatchImportOptions::read_members(XmlSerializer& serializer,
                                                             XmlSerializer::Node* element) {
  // The same rule as for patch export: only a cleared format is replaced before the members are
  // read.
  if (unique_format == QxOutputFormat::none) unique_format = QxOutputFormat::unix_patch;
  return read_described(*this, serializer, element);
}

// --- registration ------------------------------------------------------------------------------

void register_document_export_options() {
  // A static local is initialised once, even when several threads make the first call together, so
  // repeated calls register nothing twice. The variable exists only for that.
  static const bool registered = [] {
    qx_register_export_options_class(QEL_STR(u"status"), wxCLASSINFO(QxBivaneDocumentStatusExportOptions));
    qx_register_export_options_class(QEL_STR(u"unixpatch_export"),
                                     wxCLASSINFO(QxBivaneDocumentUnixPatchExportOptions));
    qx_register_export_options_class(QEL_STR(u"unixpatch_import"),
                                     wxCLASSINFO(QxBivaneDocumentUnixPatchImportOptions));
    qx_register_export_options_class(QEL_STR(u"html_export"), wxCLASSINFO(QxBivaneDocumentHtmlExportOptions));
    qx_register_export_options_class(QEL_STR(u"xml_export"), wxCLASSINFO(QxBivaneDocumentXmlExportOptions));
    return true;
  }();
  (void)registered;
}

// --- the script members ---------------------------------------------------------------------------
// Rows sorted by name (exact code-unit order), as the member lookup's binary
// search needs. unique_format, for_folders, natural_extension,
// generate_artwork, single_file and patch_forced_encoding have no member.

namespace {

// A counted source description held by the record: scripts read the
// description object itself; a write takes only a "SourceDescription",
// copied into the held one (a fresh one when there is none).
int32_t get_description_member(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  stack.runtime()->store_object(out, static_cast<QelSerializableSmartPtr<SSourceDescription>*>(address)->get());
  return 0;
}

int32_t set_description_member(QelInterpretStack& stack, void* address, const QelVariant& value, void*,
                               const QelDescStr&) {
  int32_t code = 0;
  // A value that is no source description yields null here; the script gets a type error and the
  // held description stays as it was.
  SSourceDescription* source = qel_object_cast<SSourceDescription>(value.object());
  if (!source) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  auto& held = *static_cast<QelSerializableSmartPtr<SSourceDescription>*>(address);
  // An existing description is filled rather than replaced, so a script that read the object
  // earlier still holds the record's own.
  if (!held) held = new SSourceDescription;
  // Skips the copy when a script writes back the very object it has just read from this member.
  if (held.get() != source) held->assign(*source);
  return 0;
}

// Both functions cast the bare address, so this type fits only rows whose offset leads to a
// counted pointer to a source description.
const SQelTypeDescription kDescriptionType = {&set_description_member, &get_description_member};

// The patch styles under their script names.
const char16_t* const kPatchFormatNames[] = {u"unix-diff-normal", u"unix-diff-context", u"unix-diff-unified"};

bool parse_patch_format(const QelDescStr& text, void* address) {
  // The position in the name table is the stored value: "unix-diff-unified" gives 2. Reordering
  // the names would change what existing numbers mean. An unknown name returns false and leaves
  // the member as it was.
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kPatchFormatNames)); ++i) {
    if (text.compare(QelDescStr(kPatchFormatNames[i], -1, QelEncoding::utf16)) == 0) {
      *static_cast<int32_t*>(address) = i;
      return true;
    }
  }
  return false;
}

QelDescStr format_patch_format(int32_t value) {
  // A number outside the table, such as 3 or -1, reads as an empty text instead of reaching past
  // the array.
  if (value < 0 || value >= static_cast<int32_t>(std::size(kPatchFormatNames))) return QelDescStr(u"", 0);
  return QelDescStr(kPatchFormatNames[value], -1, QelEncoding::utf16);
}

int32_t set_patch_format(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_patch_format);
}

int32_t get_patch_format(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, &format_patch_format);
}

const SQelTypeDescription kPatchFormatType = {&set_patch_format, &get_patch_format};

const SQelTypeMember kLocationRows[] = {
    {QEL_STR(u"access_mode"), QEL_MEMBER_OFFSET(SQxExportLocation, access_mode), &qx_type_access_mode},
    {QEL_STR(u"location"), QEL_MEMBER_OFFSET(SQxExportLocation, location), &kDescriptionType},
};
// Has neither a set nor a get function; scripts reach a location through the two rows above.
const SQelTypeDescription kLocationType = {nullptr, nullptr, nullptr, kLocationRows, std::size(kLocationRows)};

using Status = QxBivaneDocumentStatusExportOptions;
using Report = QxBivaneDocumentXmlExportOptions;
using PatchExport = QxBivaneDocumentUnixPatchExportOptions;
using PatchImport = QxBivaneDocumentUnixPatchImportOptions;

// The script name differs from the member: scripts say "location" for what the class calls output.
const SQelTypeMember kStatusRows[] = {
    {QEL_STR(u"location"), QEL_MEMBER_OFFSET(Status, output), &kDescriptionType},
};
const SQelTypeDescription kStatusType = {nullptr, nullptr, nullptr, kStatusRows, std::size(kStatusRows)};

// Several script names differ from their members, such as "files_title" for file_report_title and
// "xsl" for post_process_with_xsl. The order follows the script names, so renaming a member does
// not move its row, but renaming a script name may.
const SQelTypeMember kReportRows[] = {
    {QEL_STR(u"embed_file_reports"), QEL_MEMBER_OFFSET(Report, embed_file_reports), &qel_type_bool},
    {QEL_STR(u"files_title"), QEL_MEMBER_OFFSET(Report, file_report_title), &qel_type_string},
    {QEL_STR(u"folders_title"), QEL_MEMBER_OFFSET(Report, folder_report_title), &qel_type_string},
    {QEL_STR(u"statistics_only"), QEL_MEMBER_OFFSET(Report, statistics_only), &qel_type_bool},
    {QEL_STR(u"sub_reports_format"), QEL_MEMBER_OFFSET(Report, sub_reports_format), &qx_type_output_format},
    {QEL_STR(u"subset"), QEL_MEMBER_OFFSET(Report, tree_subset_scope), &qx_type_tree_subset},
    {QEL_STR(u"to"), QEL_MEMBER_OFFSET(Report, output_location), &kLocationType, 0},
    {QEL_STR(u"xsl"), QEL_MEMBER_OFFSET(Report, post_process_with_xsl), &qel_type_string},
};
const SQelTypeDescription kReportType = {nullptr, nullptr, nullptr, kReportRows, std::size(kReportRows)};

// "output_format" gathers two members of the record itself: its rows'
// offsets are the record's.
const SQelTypeMember kPatchFormatRows[] = {
    {QEL_STR(u"context_lines"), QEL_MEMBER_OFFSET(PatchExport, context_lines), &qel_type_int32},
    {QEL_STR(u"format"), QEL_MEMBER_OFFSET(PatchExport, format), &kPatchFormatType},
};
const SQelTypeDescription kPatchOutputFormatType = {nullptr, nullptr, nullptr, kPatchFormatRows,
                                                    std::size(kPatchFormatRows)};

// Offsets add up along a nested name: "to.access_mode" is the offset of output_location plus that
// of access_mode within it. "output_format" therefore adds 0, and its rows count from the start of
// the record.
const SQelTypeMember kPatchExportRows[] = {
    {QEL_STR(u"output_format"), 0, &kPatchOutputFormatType, 0},
    {QEL_STR(u"source"), QEL_MEMBER_OFFSET(PatchExport, last_source), &qx_type_role},
    {QEL_STR(u"target"), QEL_MEMBER_OFFSET(PatchExport, last_target), &qx_type_role},
    {QEL_STR(u"to"), QEL_MEMBER_OFFSET(PatchExport, output_location), &kLocationType, 0},
};
const SQelTypeDescription kPatchExportType = {nullptr, nullptr, nullptr, kPatchExportRows,
                                              std::size(kPatchExportRows)};

// A new row must go to its sorted place: "patching_may_remove" precedes "path_steps_to_remove"
// because c sorts before h. "fuzzyness" has to keep this spelling for scripts that use it; it sets
// context_lines.
const SQelTypeMember kPatchImportRows[] = {
    {QEL_STR(u"from"), QEL_MEMBER_OFFSET(PatchImport, input_location), &kLocationType, 0},
    {QEL_STR(u"fuzzyness"), QEL_MEMBER_OFFSET(PatchImport, context_lines), &qel_type_int32},
    {QEL_STR(u"mark_patched_items"), QEL_MEMBER_OFFSET(PatchImport, mark_patched_items), &qel_type_bool},
    {QEL_STR(u"max_line_moves"), QEL_MEMBER_OFFSET(PatchImport, max_line_moves), &qel_type_int32},
    {QEL_STR(u"partial_application_allowed"), QEL_MEMBER_OFFSET(PatchImport, partial_application_allowed),
     &qel_type_bool},
    {QEL_STR(u"patching_may_remove"), QEL_MEMBER_OFFSET(PatchImport, patching_may_remove), &qel_type_tristate},
    {QEL_STR(u"path_steps_to_remove"), QEL_MEMBER_OFFSET(PatchImport, path_steps_to_remove), &qel_type_int32},
    {QEL_STR(u"preview"), QEL_MEMBER_OFFSET(PatchImport, preview), &qel_type_bool},
    {QEL_STR(u"reject_aside"), QEL_MEMBER_OFFSET(PatchImport, reject_aside), &qx_type_role},
    {QEL_STR(u"reject_extension"), QEL_MEMBER_OFFSET(PatchImport, reject_extension), &qel_type_string},
    {QEL_STR(u"reject_remain_to_clipboard"), QEL_MEMBER_OFFSET(PatchImport, reject_remain_to_clipboard),
     &qel_type_bool},
    {QEL_STR(u"reject_to_file"), QEL_MEMBER_OFFSET(PatchImport, reject_to_file), &qel_type_bool},
    {QEL_STR(u"reversed"), QEL_MEMBER_OFFSET(PatchImport, reversed), &qel_type_tristate},
    {QEL_STR(u"source"), QEL_MEMBER_OFFSET(PatchImport, source), &qx_type_role},
    {QEL_STR(u"target"), QEL_MEMBER_OFFSET(PatchImport, target), &qx_type_role},
};
const SQelTypeDescription kPatchImportType = {nullptr, nullptr, nullptr, kPatchImportRows,
                                              std::size(kPatchImportRows)};

}  // namespace

// The tables are constants that last as long as the program, so callers may keep the pointer and
// must not free it.
const SQelTypeDescription* QxBivaneDocumentStatusExportOptions::get_member_table() const { return &kStatusType; }
const SQelTypeDescription* QxBivaneDocumentXmlExportOptions::get_member_table() const { return &kReportType; }
const SQelTypeDescription* QxBivaneDocumentUnixPatchExportOptions::get_member_table() const {
  return &kPatchExportType;
}
const SQelTypeDescription* QxBivaneDocumentUnixPatchImportOptions::get_member_table() const {
  return &kPatchImportType;
}
