// The text document type and the sources it makes from texts.
#include "documents/text/doc_text_type.h"

#include <iterator>

#include <wx/defs.h>

#include "documents/doc_document_script.h"
#include "documents/doc_interfaces.h"
#include "documents/doc_sources_cache.h"
#include "documents/doc_status.h"
#include "documents/doc_windows.h"
#include "documents/doc_xml_filter.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_script.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_mime.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "platform/ansi_code_page.h"
#include "script/qel_interpret_object.h"
#include "script/qel_scriptable.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_text.h"

namespace {

// The commands text documents handle: resolutions, navigation, the
// comparison toggles (kind 17) and the display toggles (kind 16). Rows
// without a name leave lookups by name to the common table.
const SQxDocumentCommandDefinition kCommands[] = {
    {u"ID_MERGE_RESOLVE_CONFLICT_L", 0, 10, nullptr, nullptr, nullptr},
    {u"ID_MERGE_RESOLVE_CONFLICT_O", 0, 10, nullptr, nullptr, nullptr},
    {u"ID_MERGE_RESOLVE_CONFLICT_R", 0, 10, nullptr, nullptr, nullptr},
    {u"ID_MERGE_RESOLVE_CONFLICT_LR", 0, 10, u"resolve_left_then_right", nullptr, u"resolve-conflict-left-right"},
    {u"ID_MERGE_RESOLVE_CONFLICT_RL", 0, 10, u"resolve_right_then_left", nullptr, u"resolve-conflict-right-left"},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE", 0, 10, u"resolve_inline", nullptr, u"resolve-conflict-inline"},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_L", 0, 10, u"resolve_inline_favor_left", nullptr, nullptr},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_R", 0, 10, u"resolve_inline_favor_right", nullptr, nullptr},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_LR", 0, 10, u"resolve_inline_left_then_right", nullptr, nullptr},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_RL", 0, 10, u"resolve_inline_right_then_left", nullptr, nullptr},
    {u"ID_MERGE_RESOLVE_CONFLICT_KEEP_ORPHANS", 0, 10, u"resolve_keep_orphans", nullptr, u"keep-orphans"},
    {u"ID_MERGE_RESOLVE_CONFLICT_REMOVE_ORPHANS", 0, 10, u"resolve_remove_orphans", nullptr, u"remove-orphans"},
    {u"ID_MERGE_RESOLVE_CONFLICT_NONE", 0, 10, nullptr, nullptr, nullptr},
    {u"ID_GOTO_PREV_DIFF", 0, 7, nullptr, nullptr, nullptr},
    {u"ID_GOTO_NEXT_DIFF", 0, 7, nullptr, nullptr, nullptr},
    {u"ID_GOTO_PREV_CONFLICT", 0, 7, nullptr, nullptr, nullptr},
    {u"ID_GOTO_NEXT_CONFLICT", 0, 7, nullptr, nullptr, nullptr},
    {u"ID_GOTO_PREV_UNRESOLVED_CONFLICT", 0, 7, nullptr, nullptr, nullptr},
    {u"ID_GOTO_NEXT_UNRESOLVED_CONFLICT", 0, 7, nullptr, nullptr, nullptr},
    {u"ID_OPTIONS_IGNORE_WS_START", 0, 17, u"options_toggle_ignore_ws_start", nullptr, nullptr},
    {u"ID_OPTIONS_IGNORE_WS_MIDDLE", 0, 17, u"options_toggle_ignore_ws_middle", nullptr, nullptr},
    {u"ID_OPTIONS_IGNORE_WS_END", 0, 17, u"options_toggle_ignore_ws_end", nullptr, nullptr},
    {u"ID_OPTIONS_BLANK_LINES_EMPTY", 0, 17, u"options_toggle_blank_lines_as_empty", nullptr, nullptr},
    {u"ID_OPTIONS_IGNORE_CASE", 0, 17, u"options_toggle_ignore_text_case", nullptr, nullptr},
    {u"ID_OPTIONS_IGNORE_EOL", 0, 17, u"options_toggle_ignore_eol", nullptr, nullptr},
    {u"ID_OPTIONS_SHOW_SPACES", 0, 16, u"options_toggle_show_whitespaces", nullptr, nullptr},
    {u"ID_OPTIONS_SHOW_EOL", 0, 16, u"options_toggle_show_eol", nullptr, nullptr},
    {u"ID_OPTIONS_SHOW_LINE_NUMBERS", 0, 16, u"options_toggle_show_line_numbers", nullptr, nullptr},
    {u"ID_OPTIONS_WRAP_LINES", 0, 16, u"options_toggle_wrap_lines", nullptr, nullptr},
    {u"ID_EDIT_GOTO_LINE", 0, 0, u"edit_goto_line", u"Ctrl-G", nullptr},
    {nullptr, wxID_SELECTALL, 0, nullptr, nullptr, nullptr},
};
static_assert(std::size(kCommands) == QxBivaneTextDocumentType::kCommandCount);

// The per-pair counters and the global ones (conflicts); 9900 and 9901
// carry no key.
const QelDataSetProfile::SMemberRecord kPairStatistics[] = {
    {1000, -1, qel_lit("granularity[@type='files-text']/@changed"), QelDataType::int64},
    {1030, -1, qel_lit("granularity[@type='blocks']/@changed"), QelDataType::int64},
    {1031, -1, qel_lit("granularity[@type='blocks']/@inserted"), QelDataType::int64},
    {1032, -1, qel_lit("granularity[@type='blocks']/@deleted"), QelDataType::int64},
    {1033, -1, qel_lit("granularity[@type='blocks']/@unchanged"), QelDataType::int64},
    {1034, -1, qel_lit("granularity[@type='blocks']/@ignored"), QelDataType::int64},
    {1036, -1, qel_lit("granularity[@type='lines']/@changed"), QelDataType::int64},
    {1037, -1, qel_lit("granularity[@type='lines']/@inserted"), QelDataType::int64},
    {1038, -1, qel_lit("granularity[@type='lines']/@deleted"), QelDataType::int64},
    {1039, -1, qel_lit("granularity[@type='lines']/@unchanged"), QelDataType::int64},
    {1040, -1, qel_lit("granularity[@type='lines']/@ignored"), QelDataType::int64},
    {9900, -1, qel_lit(""), QelDataType::int64},
};
static_assert(std::size(kPairStatistics) == QxBivaneTextDocumentType::kPairStatisticsCount);
const QelDataSetProfile::SMemberRecord kGlobalStatistics[] = {
    {1035, -1, qel_lit("granularity[@type='blocks']/@conflict"), QelDataType::int64},
    {9901, 1035, qel_lit(""), QelDataType::int64},
};
static_assert(std::size(kGlobalStatistics) == QxBivaneTextDocumentType::kGlobalStatisticsCount);

QelSmartPtr<QelMime::Recognizer> make_recognizer() {
  return QelSmartPtr<QelMime::Recognizer>(new QelMime::SimpleTextRecognizer());
}

const QelDescStr& texts_key() {
  static const QelDescStr key = QEL_STR(u"texts");
  return key;
}

SQxDocumentTypeDescription text_description() {
  // The file-type options make the standard XML converters as they are
  // built: their maker is in place before any can be.
  qx_register_xml_filter_maker();
  SQxDocumentTypeDescription d;
  d.key = texts_key();
  d.label = QEL_STR(u"Text Document");
  d.viewer_name = QEL_STR(u"Text Editor");
  d.mime_pattern = QEL_STR(u"text/*");
  d.document_class = wxCLASSINFO(QxBivaneTextDocument);
  d.comparison_options_class = wxCLASSINFO(QxBvTextDiffOptions);
  d.file_type_options_class = wxCLASSINFO(QxBvTextFileTypeOptions);
  d.kind_number = 0;
  d.listed = true;
  d.folder = false;
  d.pair_statistics = kPairStatistics;
  d.pair_statistics_count = std::size(kPairStatistics);
  d.global_statistics = kGlobalStatistics;
  d.global_statistics_count = std::size(kGlobalStatistics);
  d.script_classes = &qx_text_document_script_classes();
  d.recognizer_factory = make_recognizer;
  d.recognition_priority = 1000;
  d.commands = kCommands;
  d.command_count = std::size(kCommands);
  return d;
}

// Made by the static initialisation of this unit, before the program's
// option sets (which declare a key per registered type).
QxBivaneTextDocumentType g_text_type;

// What the start of a prepared source tells: whether it may begin with a
// byte-order mark (which the reader would follow) or, once leading spaces
// are gone, with "<?xml" (which wakes an XML pretty-printer that reacts to
// a declaration). Bytes at or below the space, DEL and bytes above 0x7F
// may all be spaces of the text; a start made only of such bytes, or one
// that cannot be read, tells nothing and counts as both.
struct SSourceStart {
  bool may_be_marked = true;
  bool may_be_xml = true;
};

SSourceStart read_source_start(const SSourceCachedInformation& record) {
  SSourceStart start;
  if (!record.stream) return start;
  QelByteStream stream(record.stream.get(), false);
  uint8_t bytes[4096];
  uint64_t got = 0;
  (void)stream.read_at(0, bytes, sizeof bytes, &got);
  if (stream.status_code() >= QEL_ERR_FIRST) return start;
  if (got == 0) return SSourceStart{false, false};
  const uint8_t first = bytes[0];
  start.may_be_marked = first == 0xFF || first == 0xFE || first == 0x00 || first == 0xEF || first == 0x2B;
  for (uint64_t at = 0; at < got; ++at) {
    const uint8_t byte = bytes[at];
    if (byte <= 0x20 || byte >= 0x7F) continue;
    start.may_be_xml = byte == '<';
    return start;
  }
  start.may_be_xml = got == sizeof bytes;
  return start;
}

// Whether the file type's loading converters leave the text as it is: none
// active, or XML filters that act only on a declared XML text (which the
// caller rules out).
bool converters_keep_text(const QxBvTextFileTypeOptions& type, bool& xml_filtered) {
  QxConfig* loading = type.filters.loading.get();
  const uint32_t entries = loading ? loading->counter() : 0;
  for (uint32_t n = 0; n < entries; ++n) {
    auto* converter = dynamic_cast<QxBivaneFilterOptions*>(loading->find_by_number(n).get());
    if (!converter || !converter->is_active()) continue;
    if (!dynamic_cast<QxBivaneXmlFilterOptions*>(converter) || converter->activation() != 2) return false;
    xml_filtered = true;
  }
  return true;
}

bool ignores_nothing(const STextIgnorableOptions& ignorable) {
  return ignorable.ignore_lines_matching.is_empty() && ignorable.ignore_lines_covered_by_multiline_pattern.is_empty() &&
         ignorable.columns_to_ignore.is_empty() && ignorable.lines_filter.is_empty();
}

}  // namespace

QxBivaneTextDocumentType::QxBivaneTextDocumentType() : QxBivaneDocumentType(text_description()) {}

bool QxBivaneTextDocumentType::accepts_activity(QxApp* /*application*/, const SActivity& activity,
                                                const SQxBivaneAllDocumentsOptions* /*options*/,
                                                bool& exclude) const {
  exclude = false;
  return activity.mode != SActivity::kImport || activity.format == kPatchFormat;
}

QelRefPtr<IQxPanelProvider> QxBivaneTextDocumentType::create_comparison_panel_provider() const {
  return qx_create_document_panel_provider(key(), QEL_STR(u"QxBivaneTextDiffPanelProvider"));
}

QelRefPtr<IQxPanelProvider> QxBivaneTextDocumentType::create_file_type_panel_provider() const {
  return qx_create_document_panel_provider(key(), QEL_STR(u"QxBivaneTextFileTypePanelProvider"));
}

wxDataObject* QxBivaneTextDocumentType::create_data_object() const { return qx_create_document_data_object(key()); }

QelSavedError QxBivaneTextDocumentType::make_source_from_data(wxDataObject* data, SSourceDescription& source) const {
  QelDescStr text;
  const QelError read = qx_get_document_data_object_text(key(), data, text);
  if (read.code() != QEL_OK) return read;
  QelSavedError written = qx_set_source_text(text, source);
  if (qel_is_error(written.code())) return written;
  source.title = qel_translate(u"Clipboard");
  return written;
}

SQxByteVerdictRule QxBivaneTextDocumentType::byte_verdict_rule(SQxBivaneAllDocumentsOptions& options,
                                                               const SSourceCachedInformation* const* records) const {
  const SQxByteVerdictRule none;
  const QxBvTextDiffOptions* texts = get_text_document_options(options);
  const QxBvTextFileTypeOptions* defaults = get_text_file_type_options(options);
  if (!texts || !defaults || !records[0] || !records[1]) return none;
  const SQelTextOptions& matching = texts->comparison.text_options();
  if (!matching.whitespace_neutral() || !matching.match_case) return none;
  // Texts read by the guess alone: one to one, the same rule on both sides.
  if (platform::ansi_code_page() != QelEncoding::utf8 || defaults->edition.default_encoding != QelEncoding::unspecified)
    return none;
  for (int32_t side = 0; side < 2; ++side) {
    const SSourceCachedInformation& record = *records[side];
    if (!record.description || record.description->loading().encoding != QelEncoding::unspecified) return none;
    // What a converter of the preparation made is not the bytes compared.
    if (record.converted_url || record.local_copy_url) return none;
    const QxBvTextFileTypeOptions* type = find_text_file_type_options(options, record.resolved_file_type_id);
    if (!type || !ignores_nothing(type->ignorable)) return none;
    bool xml_filtered = false;
    if (!converters_keep_text(*type, xml_filtered)) return none;
    const SSourceStart start = read_source_start(record);
    if (start.may_be_marked || (xml_filtered && start.may_be_xml)) return none;
  }
  SQxByteVerdictRule rule;
  rule.exact = true;
  rule.line_ends_alike = !matching.match_line_endings;
  return rule;
}

void QxBivaneTextDocumentType::make_byte_verdict_members(SQxBivaneAllDocumentsOptions& options) const {
  (void)get_text_document_options(options);
  (void)get_text_file_type_options(options);
}

const SQxDocumentCommandDefinition* QxBivaneTextDocumentType::command_definitions() { return kCommands; }
const QelDataSetProfile::SMemberRecord* QxBivaneTextDocumentType::pair_statistics() { return kPairStatistics; }
const QelDataSetProfile::SMemberRecord* QxBivaneTextDocumentType::global_statistics() { return kGlobalStatistics; }

QxBivaneTextDocumentType& qx_text_document_type() { return g_text_type; }

QelSavedError qx_set_source_text(const QelDescStr& text, SSourceDescription& source, VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    QxUrlPtr url = create_temporary_url(QelDescStr());
    if (!url) {
      QelError::clear_thread_description();
      return QelError(QEL_ERR_NOT_SUPPORTED);
    }
    // Mode 10: written whole, over the placeholder of the name.
    const QelError saved = save_url_text(url.get(), ui, text, QelEncoding::utf8, true,
                                         QxOpenMode::kWrite | QxOpenMode::kCreateAlways);
    if (qel_is_error(saved.code())) return saved;
    // The only holder yet: the flag can be set.
    url->make_read_only();
    source.reset();
    source.set_url(url.get());
    return QelError(QEL_OK);
  });
}
