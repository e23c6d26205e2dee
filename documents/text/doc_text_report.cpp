// The text document's part of an XML report (and of the HTML report a
// stylesheet makes of it): the report's attributes, the options it was made
// with and the syntax-colouring styles, one record per loaded source, the
// statistics and the rows of the compared texts.
#include <new>

#include "documents/doc_app.h"
#include "documents/doc_export_options.h"
#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_app_records.h"
#include "options/records/options_window_records.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "options/syntax/options_syntax_colouring.h"
#include "platform/ansi_code_page.h"

namespace {

constexpr bool kForce = true;

// Wraps a bare code from the serializer or a printer into the type the export returns.
QelSavedError failed(int32_t code) { return QelSavedError(QelError(code)); }

QelDescStr encoding_name(uint32_t encoding) {
  return QelDescStr(QelMbcsTool::get_encoding_name(encoding).c_str(), -1, QelEncoding::utf8);
}

bool is_plain_text_language(const QelDescStr& language) {
  return language.compare(QEL_STR(u"Text"), 1) == 0;
}

}  // namespace

// Word or character level asks for them, and so does switching the line level off, even with the
// other two off. Without an options record the defaults of STextComparisonOptions decide.
bool QxBivaneTextDocument::wants_inline_differences() const {
  if (!is_comparison_kind(kind())) return false;
  QxBvTextDiffOptions* options = text_options();
  const STextComparisonOptions defaults;
  const STextComparisonOptions& comparison = options ? options->comparison : defaults;
  return comparison.word_level || comparison.char_level || !comparison.line_level;
}

// One failed condition is enough to leave colouring out. A true result also guarantees that
// report_syntax_colouring gave a record with styles and a lexer name for the language, so the
// export then uses it without a null test of its own.
bool QxBivaneTextDocument::report_has_syntax_colouring(const QelDescStr& language) {
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  QxBvTextDiffOptions* options = text_options();
  if (!all || !options) return false;
  if (all->reports.css == SQxBivaneReportsOptions::kCssInternalMonochrome) return false;
  if (options->reports.no_syntax_colouring) return false;
  if (language.is_empty() || is_plain_text_language(language)) return false;
  const STextDecorationOptions& display = options->display;
  // One decoration that colours text is enough to switch syntax colouring off for the whole
  // report, as both would set the colour of the same characters.
  for (const STextDecoration* decoration :
       {&display.inserted_text_decorations, &display.deleted_text_decorations, &display.changed_text_decorations,
        &display.ignored_change_text_decorations})
    if (decoration->do_colour_text) return false;
  const SQxSyntaxColouringOptions* colouring = report_syntax_colouring();
  return colouring && colouring->get_language_styles(language) && !colouring->get_lexer_name(language).is_empty();
}

const SQxSyntaxColouringOptions* QxBivaneTextDocument::report_syntax_colouring() const {
  QxClientConfiguration* configuration = context() ? context()->get_client_configuration() : nullptr;
  if (!configuration || qel_is_error(configuration->ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring))) {
    // Options that cannot be loaded cost the report its colours and do not fail it. The thread's
    // error description is cleared so that it is not taken for that of a later error.
    QelError::clear_thread_description();
    return nullptr;
  }
  return configuration->syntax_colouring();
}

int32_t QxBivaneTextDocument::write_report_styles(XmlSerializer& serializer, XmlSerializer::Node* options,
                                                  const QelDescStr& language) {
  const SQxSyntaxColouringOptions* colouring = report_syntax_colouring();
  const SQxSyntaxColouringOptions::StyleList* styles = colouring ? colouring->get_language_styles(language) : nullptr;
  // A language without styles is not an error: the element is left out and the report goes on.
  if (!styles) return QEL_OK;
  XmlSerializer::Node* element = nullptr;
  int32_t code = serializer.create_child_element(options, QEL_STR(u"styles"), &element);
  if (!qel_is_error(code)) code = serializer.write_string(element, QEL_STR(u"language"), language, kForce);
  if (!qel_is_error(code))
    code = serializer.write_string(element, QEL_STR(u"language_label"), qel_translate_desc(language), kForce);
  for (const SQxSyntaxColouringStyle& style : *styles) {
    // The loop also ends on an error from the attributes above, so no style is written after a
    // failure.
    if (qel_is_error(code)) break;
    code = write_syntax_style(serializer, element, QEL_STR(u"style"), style, 1);
  }
  if (qel_is_error(code)) return code;
  serializer.end_element(element);
  return QEL_OK;
}

// Writes one element per source under content-info, in the order left, right, ancestor. The first
// failing write ends it with that code, before the open elements are ended.
int32_t QxBivaneTextDocument::write_content_info(XmlSerializer& serializer, XmlSerializer::Node* root) {
  XmlSerializer::Node* info = nullptr;
  int32_t code = serializer.create_child_element(root, QEL_STR(u"content-info"), &info);
  if (qel_is_error(code)) return code;
  const QelTextDiffMerge::SLCSMergeContext* context = m_state.engine.get_context();
  for (const int32_t slot : {int32_t(QelRole::left), int32_t(QelRole::right), int32_t(QelRole::ancestor)}) {
    // A slot read, or one whose reading failed: the report says how.
    const bool attempted = m_loaded[slot] || qel_is_error(m_errors[slot].code());
    if (!has_source(slot) || !attempted) continue;
    XmlSerializer::Node* element = nullptr;
    code = serializer.create_child_element(info, qel_get_role_key(slot), &element);
    if (qel_is_error(code)) return code;
    const SEncodingProperties& loading = m_full.options.source(slot).loading();
    // The reading looks for a byte-order mark when the encoding is not
    // given or the record asks for the mark.
    const bool detects = loading.use_signature || loading.encoding == QelEncoding::unspecified;
    const uint32_t found = m_actual[slot]->encoding;
    // The origin has three values. "detected" means a mark was looked for and an encoding found;
    // "default" means the search found none and the given or system encoding is named; "forced"
    // means no search was made. UTF-8 with use_signature and nothing found gives "default",
    // without use_signature "forced".
    if (detects && found != QelEncoding::unspecified) {
      code = serializer.write_string(element, QEL_STR(u"encoding"), encoding_name(found), kForce);
      if (!qel_is_error(code))
        code = serializer.write_string(element, QEL_STR(u"encoding-origin"), QEL_STR(u"detected"), kForce);
    } else {
      // Nothing was given and nothing found, so the system's code page is named and flagged as
      // such. An unspecified encoding always sets detects, so the origin written below is
      // "default" here.
      if (loading.encoding == QelEncoding::unspecified) {
        code = serializer.write_bool(element, QEL_STR(u"system-encoding"), true, kForce);
        if (!qel_is_error(code))
          code = serializer.write_string(element, QEL_STR(u"encoding"), encoding_name(platform::ansi_code_page()),
                                         kForce);
      } else {
        code = serializer.write_string(element, QEL_STR(u"encoding"), encoding_name(loading.encoding), kForce);
      }
      if (!qel_is_error(code))
        code = serializer.write_string(element, QEL_STR(u"encoding-origin"),
                                       detects ? QEL_STR(u"default") : QEL_STR(u"forced"), kForce);
    }
    // Passed on for each slot that gets this far, read or failed. For a failed source the encoding
    // above is still written first.
    if (!qel_is_error(code)) code = serializer.write_error(element, QEL_STR(u"error"), m_errors[slot], kForce);
    // The side's lines in the comparison, by the engine's side, in two-way
    // comparisons too. (Every slot here has a side; the test keeps GCC 12's
    // unrolled loop from reading the mapping's -1 for one.)
    const int32_t side = qx_side_of_slot(slot);
    // Without a comparison context the count is written as 0, so the attribute is present either
    // way.
    const uint32_t lines = context && side >= 0 ? uint32_t(context->line_counts[side]) : 0;
    if (!qel_is_error(code)) code = serializer.write_uint(element, QEL_STR(u"lines-count"), lines, kForce);
    if (qel_is_error(code)) return code;
    serializer.end_element(element);
  }
  serializer.end_element(info);
  return QEL_OK;
}

// Writes the report from top to bottom, each step returning on its first error. The order matters,
// since elements go out as they are written: attributes before children, options before sources,
// statistics before rows.
QelSavedError QxBivaneTextDocument::export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                                    QxBivaneDocumentExportOptions* export_options,
                                                    VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    // 1. A single text is no comparison to report on.
    if (!is_comparison_kind(kind()))
      return QelSavedError(
          QelError(QEL_ERR_NOT_SUPPORTED, qel_translate(u"cannot generate XML/HTML export for a single text file")));
    // Options of another type, or none, give null here, and the report is then a full one without
    // a title.
    const auto* report = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options);
    const bool statistics_only = report && report->statistics_only;
    // The rows and the statistics read the comparison.
    if (!m_state.differences_computed) {
      // Runs before the first write, so a comparison that fails leaves nothing of this part in the
      // report.
      const QelSavedError computed = compute_differences(ui, false);
      if (qel_is_error(computed.code())) return computed;
    }

    // 2. The report's attributes, then the start tag written: what the
    // envelope put before this part goes out first.
    int32_t code = serializer.write_string(root, QEL_STR(u"object-type"), QEL_STR(u"text-file"), kForce);
    if (qel_is_error(code)) return failed(code);
    // A statistics report carries a flag in place of the title; a title given with it is not
    // written.
    if (statistics_only) {
      code = serializer.write_bool(root, QEL_STR(u"statistics"), true, kForce);
    } else if (report && !report->get_report_title().is_empty()) {
      code = serializer.write_string(root, QEL_STR(u"title"), report->get_report_title(), kForce);
    }
    if (qel_is_error(code)) return failed(code);
    serializer.flush_element(root);

    // 3. The sides' buffers; the options the report was made with, the
    // styles first.
    SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
    QxBvTextDiffOptions* text = text_options();
    // Stands in when there is no options record. It has to live as long as the reference bound to
    // it on the next line.
    const STextReportOptions defaults;
    const STextReportOptions& reports = text ? text->reports : defaults;
    const bool three_way = is_three_way_kind(kind());
    QxTextDiffPrinterHolder holders[3];
    // Plain pointers for the calls that take the three printers as an array. The holders own them
    // and free them on every return from here on.
    QxTextDiffPrinter* const printers[3] = {holders[0].get(), holders[1].get(), holders[2].get()};
    const bool inline_differences = wants_inline_differences();
    for (QxTextDiffPrinter* printer : printers) printer->set_has_inline_differences(inline_differences);
    const QelTextDiffMerge::SLCSMergeContext* merge = m_state.engine.get_context();
    const bool details = reports.details && !statistics_only;
    // The rows are read from the merge context, so its absence is an error when they are wanted. A
    // statistics report, or one without details, goes on without it.
    if (details && !merge) return QelSavedError(QelError(QEL_ERR_NO_MERGE_CONTEXT));
    if (!statistics_only) {
      XmlSerializer::Node* options = nullptr;
      code = serializer.create_child_element(root, QEL_STR(u"options"), &options);
      if (qel_is_error(code)) return failed(code);
      // Engine sides: 0 ancestor, 1 left, 2 right, as the printers.
      const int32_t first_printer = three_way ? 0 : 1;
      // The texts are needed for the rows alone. Without details the printers stay empty, yet the
      // options and styles below are still written.
      if (details) {
        for (int32_t side = first_printer; side < 3; ++side) {
          code = printers[side]->set_text(get_input_text(merge->inputs[side]));
          if (qel_is_error(code)) return failed(code);
        }
      }
      const QelDescStr language = get_language();
      if (report_has_syntax_colouring(language)) {
        const SQxSyntaxColouringOptions* colouring = report_syntax_colouring();
        const QelDescStr lexer = colouring->get_lexer_name(language);
        const SQxSyntaxColouringOptions::KeywordsList* keywords = colouring->get_language_keywords(language);
        // Text, then keywords, then language: the lexer comes into being with the last call, so
        // each side is coloured once, with its words already in place. Choosing the language first
        // would add a pass.
        for (int32_t side = first_printer; side < 3; ++side) {
          if (keywords) printers[side]->set_keywords(*keywords);
          printers[side]->set_language(true, lexer);
        }
        code = write_report_styles(serializer, options, language);
        if (qel_is_error(code)) return failed(code);
      }
      if (all) {
        code = all->write_document_type_options(serializer, QelDescStr(), options, kForce, QelDescStr(u"texts"));
        if (qel_is_error(code)) return failed(code);
      }
      serializer.end_element(options);
    }

    // 4. What was read of each source.
    code = write_content_info(serializer, root);
    if (qel_is_error(code)) return failed(code);

    // 5. The statistics.
    if (reports.summary || statistics_only) {
      // Computed only when they are wanted, either as the summary of a full report or as the
      // content of a statistics report.
      QelDataSet statistics;
      const QelSavedError computed = compute_statistics(statistics, ui);
      if (qel_is_error(computed.code())) return computed;
      code = serializer.SaveToXML(root, QEL_STR(u"statistics"), statistics, kForce);
      if (qel_is_error(code)) return failed(code);
    }
    // A statistics report ends here: it has the attributes, the sources and the statistics, but
    // neither options nor rows.
    if (statistics_only) return QelSavedError(QelError(QEL_OK));

    // 6. The rows.
    if (details) {
      XmlSerializer::Node* rows = nullptr;
      code = serializer.create_child_element(root, QEL_STR(u"details"), &rows);
      if (qel_is_error(code)) return failed(code);
      // Each row goes out as it ends: the report's size stays out of memory.
      serializer.finish_element(rows);
      // The word and character levels, which the comparison left for what
      // reads them.
      code = m_state.engine.complete_lower_levels(-1, ui);
      if (qel_is_error(code)) return failed(code);
      // The dereference relies on the earlier test, which returned if details were wanted and
      // there was no merge context.
      SReportContext context(*merge, m_state.engine.get_multi_level_context(), three_way);
      // The three steps share the printers and the context and run in this order, each only if
      // those before it succeeded. An error returns before the rows element is ended.
      QelSavedError step = mark_conflict_lines(printers, context);
      if (!qel_is_error(step.code())) step = scan_report_groups(printers, reports, context);
      if (!qel_is_error(step.code())) step = write_report_rows(serializer, rows, printers, context, reports, kForce);
      if (qel_is_error(step.code())) return step;
      serializer.end_element(rows);
    }
    return QelSavedError(QelError(QEL_OK));
  });
}
