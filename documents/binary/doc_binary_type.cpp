// The binary document type, its statistics tables and script classes.
#include "documents/binary/doc_binary_type.h"

#include <iterator>

#include "documents/binary/doc_binary_comparison.h"
#include "documents/binary/doc_binary_composite.h"
#include "documents/binary/doc_binary_document.h"
#include "documents/binary/doc_binary_file_type.h"
#include "documents/binary/doc_binary_options.h"
#include "documents/binary/doc_binary_script.h"
#include "documents/doc_command_tables.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_document_script.h"
#include "documents/doc_windows.h"
#include "script/qel_interpret_object.h"
#include "script/qel_runtime.h"
#include "script/qel_scriptable.h"
#include "script/qel_stack.h"

namespace {

using Type = QxBivaneBinaryDocumentType;

// pair_statistics() hands out a bare pointer, so kPairStatisticsCount is the only length its
// callers get from this class. The table itself comes from another unit, and a row added there
// stops the build here until the constant follows.
static_assert(kQxBytePairStatisticsCount == Type::kPairStatisticsCount);
// Three-way comparisons: the conflicting byte blocks, then 9901.
const QelDataSetProfile::SMemberRecord kGlobalStatistics[] = {
    {2035, -1, qel_lit("granularity[@type='byteblocks']/@conflict"), QelDataType::int64},
    {9901, -1, qel_lit(""), QelDataType::int64},
};
// The two rows above must match the published count, because global_statistics() also returns no
// length.
static_assert(std::size(kGlobalStatistics) == Type::kGlobalStatisticsCount);

// Runs while g_binary_type is constructed, so whatever it calls in other units has to work during
// static initialisation. The description keeps plain pointers to the statistics, script and
// command tables, which therefore have to outlive it.
SQxDocumentTypeDescription binary_description() {
  SQxDocumentTypeDescription d;
  d.key = QelDescStr(qel_lit("binaries"));
  d.label = QEL_STR(u"Binary Document");
  d.mime_pattern = QEL_STR(u"application/octet-stream");
  d.document_class = wxCLASSINFO(QxBivaneBinaryDocument);
  // The order counts: sides are made from entry 0, and entry 1 is the class of their parts.
  d.sub_document_classes[0] = wxCLASSINFO(QxGuiCompositeBinaryDocument);
  d.sub_document_classes[1] = wxCLASSINFO(QxBinaryDocument);
  d.comparison_options_class = wxCLASSINFO(QxBvBinaryDiffOptions);
  d.file_type_options_class = wxCLASSINFO(QxBvBinaryFileTypeOptions);
  d.kind_number = Type::kKindNumber;
  d.listed = true;
  d.folder = false;
  d.pair_statistics = qx_byte_pair_statistics();
  d.pair_statistics_count = kQxBytePairStatisticsCount;
  d.global_statistics = kGlobalStatistics;
  d.global_statistics_count = std::size(kGlobalStatistics);
  d.script_classes = &qx_binary_document_script_classes();
  d.recognizer_factory = qx_make_any_file_recognizer;
  d.recognition_priority = Type::kRecognitionPriority;
  d.commands = qx_command_tables::kBinary;
  d.command_count = qx_command_tables::kBinaryCount;
  return d;
}

// Made by the static initialisation of this unit, before the program's
// option sets (which declare a key per registered type).
QxBivaneBinaryDocumentType g_binary_type;

}  // namespace

// The description comes from a free function because it is needed before the base exists, when no
// member of this object may be used yet.
QxBivaneBinaryDocumentType::QxBivaneBinaryDocumentType() : QxBivaneDocumentType(binary_description()) {}

bool QxBivaneBinaryDocumentType::accepts_activity(QxApp*, const SActivity& activity,
                                                  const SQxBivaneAllDocumentsOptions*, bool& exclude) const {
  // Cleared before either return, so the caller gets a defined value on refusal too.
  exclude = false;
  if (activity.mode == SActivity::kView) return true;
  // An export in format 3 is refused even when the type was named, and an automatic export is
  // refused in every format. Any other mode fails the comparison with kExport and gives false.
  return !activity.automatic && activity.mode == SActivity::kExport && activity.format != kUnixPatchFormat;
}

QelRefPtr<IQxPanelProvider> QxBivaneBinaryDocumentType::create_comparison_panel_provider() const {
  return qx_create_document_panel_provider(key(), QEL_STR(u"QxBivaneBinDiffPanelProvider"));
}

QelRefPtr<IQxPanelProvider> QxBivaneBinaryDocumentType::create_file_type_panel_provider() const {
  return qx_create_document_panel_provider(key(), QEL_STR(u"QxBivaneBinFileTypePanelProvider"));
}

const QelDataSetProfile::SMemberRecord* QxBivaneBinaryDocumentType::pair_statistics() { return qx_byte_pair_statistics(); }
const QelDataSetProfile::SMemberRecord* QxBivaneBinaryDocumentType::global_statistics() { return kGlobalStatistics; }
const SQelScriptRegistration& QxBivaneBinaryDocumentType::script_classes() {
  return qx_binary_document_script_classes();
}

// The order of static initialisation between units is not fixed, so a call from another unit's
// static initialiser may reach the object before its constructor has run.
QxBivaneBinaryDocumentType& qx_binary_document_type() { return g_binary_type; }
