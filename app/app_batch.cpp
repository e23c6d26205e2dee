/*
 * Turns the switches of a batch request into export options and an output mode, and runs such a
 * request over the application's services, collecting its exit code, outputs and errors. The
 * reading works in numbered steps that share one local format: the first three settle it, and the
 * later ones test it to accept or refuse their switch. Each step fetches the options object of the
 * format it needs from the option set and writes to it directly. The run itself does not read the
 * switches here; it hands the whole request to the services' start, between switching error
 * recording on and off.
 */
#include "app/app_batch.h"

#include <new>

#include "app/app_application_services.h"
#include "diff/text/qel_patch.h"
#include "documents/doc_export_options.h"
#include "documents/doc_kind.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"

namespace {

constexpr int32_t kNone = QxOutputFormat::none;
constexpr int32_t kPatch = QxOutputFormat::unix_patch;
constexpr int32_t kXml = QxOutputFormat::xml;
constexpr int32_t kHtml = QxOutputFormat::html;

// Used when no count comes with the request, so a bare -c, -u or "-X unixpatch" yields 3 lines of
// context.
constexpr long kDefaultContextLines = 3;

QelError refused(const char16_t* text) { return QelError(QEL_ERR_INVALID_PARAMETER, QelDescStr(text)); }

bool is_report(int32_t format) { return format == kXml || format == kHtml; }

bool is(const QelDescStr& text, const char16_t* word) { return text.compare(QelDescStr(word)) == 0; }

// "xml" 4, "html" 5, "unixpatch" 3; false for any other text.
bool format_of(const QelDescStr& text, int32_t& format) {
  if (is(text, u"xml")) {
    format = kXml;
  } else if (is(text, u"html")) {
    format = kHtml;
  } else if (is(text, u"unixpatch")) {
    format = kPatch;
  } else {
    // The caller's format is left untouched here. "none" also ends up here, which is why the main
    // format tests for it first and why "-E none" is refused.
    return false;
  }
  return true;
}

// The export options of a format in the set, made when missing.
QelError options_of(SQxBivaneAllDocumentsOptions& set, int32_t format,
                    QelSerializableSmartPtr<QxBivaneDocumentExportOptions>& holder) {
  const QelSavedError found =
      QxBivaneDocumentExportOptions::find_or_create_options(set.export_options.get(), true, format, holder, true);
  if (qel_is_error(found.code())) return QelError(found);
  // A success without an object becomes an error, so callers can use the holder without a null
  // test once this returns OK.
  if (!holder) return QelError(QEL_ERR_INCONSISTENT);
  return QelError(QEL_OK);
}

}  // namespace

// Steps write as they go, so a refusal can leave the switches and the option set partly changed:
// with "-X xml -u" and a wrong scope, the patch sub-report format is already stored when the scope
// is refused.
QelError parse_export_options(const SQxBatchRequest& request, SQxBivaneAllDocumentsOptions& set,
                              SQxExportSwitches& switches) {
  // 1. The main format.
  int32_t format = kNone;
  // Needed beside the format, which is kNone both when "none" was asked and when no format was
  // given; only the first resets the output mode in step 9.
  bool none = false;
  if (request.export_format) {
    if (is(*request.export_format, u"none")) {
      none = true;
      // Without this, a default stylesheet would still lead step 8 to demand or select an XML
      // report.
      switches.default_stylesheet.clear();
    } else if (!format_of(*request.export_format, format)) {
      return refused(u"wrong value for export format");
    }
  }

  // 2. The patch style: at most one output mode, "none" counting as one.
  int32_t modes = none ? 1 : 0;
  int32_t styles = 0;
  int32_t style = QelUnixDiff::kFormatUnified;
  long lines = kDefaultContextLines;
  // A second call overwrites the style, which does no harm because two modes are refused below
  // before the style is used.
  const auto take = [&](int32_t given) {
    ++modes;
    ++styles;
    style = given;
  };
  if (request.normal_patch) take(QelUnixDiff::kFormatNormal);
  if (request.context_patch) take(QelUnixDiff::kFormatContext);
  if (request.context_lines) {
    take(QelUnixDiff::kFormatContext);
    lines = *request.context_lines;
  }
  if (request.unified_patch) take(QelUnixDiff::kFormatUnified);
  if (request.unified_lines) {
    take(QelUnixDiff::kFormatUnified);
    lines = *request.unified_lines;
  }
  // The main format is not counted, so "-X xml -u" passes with one mode, while "-c -u" or "-X none
  // -u" makes two and is refused.
  if (modes >= 2) return refused(u"too many output modes specified");
  if (lines < 0) return refused(u"the number of context lines may not be negative");

  // 3. A patch, or patches as the sub-reports of a report.
  if ((styles == 1 || format == kPatch) && !none) {
    // A patch is no report: "-X unixpatch" asks for no sub-reports (which
    // only folder comparisons have).
    if (format == kNone)
      format = kPatch;
    else if (format != kPatch)
      switches.sub_report_format = kPatch;
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> holder;
    if (const QelError made = options_of(set, kPatch, holder); qel_is_error(made.code())) return made;
    if (auto* patch = dynamic_cast<QxBivaneDocumentUnixPatchExportOptions*>(holder.get())) {
      // With "-X unixpatch" alone no style was given, so the one already in the options stays,
      // while the context line count is overwritten in either case.
      if (styles == 1) patch->format = style;
      patch->context_lines = static_cast<int32_t>(lines);
      patch->last_source = QxSlot::kLeft;
      patch->last_target = QxSlot::kRight;
    }
    if (format != kPatch) {
      QelSerializableSmartPtr<QxBivaneDocumentExportOptions> report;
      if (const QelError made = options_of(set, format, report); qel_is_error(made.code())) return made;
      report->set_sub_reports_format(kPatch);
    }
  }

  // 4. Sub-reports.
  const bool embed = request.embed;
  const bool sub = request.sub_export.has_value();
  if (embed || sub) {
    if (!is_report(format)) return refused(u"cannot set sub-report format when main format is not XML or HTML");
    if (embed && sub) return refused(u"-x and -E are exclusive");
    // Embedding uses the main format for the sub-reports too; -E replaces it with its own.
    int32_t sub_format = format;
    if (sub && !format_of(*request.sub_export, sub_format)) return refused(u"wrong value for export format");
    // Runs after step 3 and so wins over a patch style: "-X xml -u -E html" ends with HTML
    // sub-reports.
    switches.sub_report_format = sub_format;
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> report;
    if (const QelError made = options_of(set, format, report); qel_is_error(made.code())) return made;
    report->set_sub_reports_format(sub_format);
    // With -E this passes false, so an embedding setting already in the option set does not carry
    // over.
    const QelSavedError embedded = report->set_embed_file_reports(embed);
    if (qel_is_error(embedded.code())) return QelError(embedded);
  }

  // 5. The scope.
  if (request.scope) {
    const QelDescStr& text = *request.scope;
    if (format != kPatch && !is_report(format))
      return refused(u"cannot set scope when main format is not Unix patch, XML or HTML");
    if (!is(text, u"all") && !is(text, u"bookmarks")) return refused(u"wrong value for scope");
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> options;
    if (const QelError made = options_of(set, format, options); qel_is_error(made.code())) return made;
    options->tree_subset_scope = is(text, u"bookmarks") ? 1 : 0;
    switches.scope_given = true;
  }

  // 6. The report's title.
  if (request.report_title) {
    if (!is_report(format)) return refused(u"cannot set report title when main format is not XML or HTML");
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> options;
    if (const QelError made = options_of(set, format, options); qel_is_error(made.code())) return made;
    if (auto* report = dynamic_cast<QxBivaneDocumentXmlExportOptions*>(options.get()))
      report->set_report_title(*request.report_title);
  }

  // 7. A format given replaces the default stylesheet.
  if (format != kNone) switches.default_stylesheet.clear();

  // 8. A stylesheet makes the run an XML report made into something else.
  const bool given = request.stylesheet.has_value();
  if (given || !switches.default_stylesheet.is_empty()) {
    // The incoming output mode counts as well, so a stylesheet without -X is accepted when the run
    // is already an XML report.
    if (format != kXml && switches.output_mode != kXml)
      return refused(u"XSL stylesheet can be specified only for XML report");
    if (given) switches.default_stylesheet = *request.stylesheet;
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> options;
    if (const QelError made = options_of(set, kXml, options); qel_is_error(made.code())) return made;
    if (auto* report = dynamic_cast<QxBivaneDocumentXmlExportOptions*>(options.get()))
      report->post_process_with_xsl = switches.default_stylesheet;
    switches.output_mode = kXml;
    return QelError(QEL_OK);
  }

  // 9. The output mode of the run.
  if (format != kNone)
    switches.output_mode = format;
  else if (none)
    switches.output_mode = kNone;
  return QelError(QEL_OK);
}

SQxBatchResult run_batch(const SQxBatchRequest& request, QxBivaneAppServices& services) {
  SQxBatchResult result;
  // A start that ends (--version, a refused interactive start, a window
  // that cannot be opened) ends the program as the toolkit's failed start
  // does: -1; so does an error that escapes the start, which is kept too.
  bool went_on = false;
  // The services hold a pointer into the local result from here on, so recording has to be
  // switched off again before this function returns.
  services.record_reported_errors(&result.errors);
  const QelSavedError escaped = qx_command_status([&] {
    services.prepare_start();
    went_on = services.start(request);
  });
  // Added after the start has finished, so it follows the errors recorded during it.
  if (qel_is_error(escaped.code())) result.errors.push_back(escaped);
  services.record_reported_errors(nullptr);
  // The mask keeps the low eight bits, as a process exit status does: -1 becomes 255. The
  // services' own exit code is asked for only when the start went on.
  result.exit_code = (went_on ? services.exit_code() : -1) & 0xFF;
  result.outputs = services.written_outputs();
  return result;
}
