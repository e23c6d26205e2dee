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

static_assert(kQxBytePairStatisticsCount == Type::kPairStatisticsCount);
// Three-way comparisons: the conflicting byte blocks, then 9901.
const QelDataSetProfile::SMemberRecord kGlobalStatistics[] = {
    {2035, -1, qel_lit("granularity[@type='byteblocks']/@conflict"), QelDataType::int64},
    {9901, -1, qel_lit(""), QelDataType::int64},
};
static_assert(std::size(kGlobalStatistics) == Type::kGlobalStatisticsCount);

// "BinaryDocument.Field": a new, empty field of a binary file type.
int32_t field_constructor(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant& result,
                          int32_t, bool) {
  code = 0;
  QelSerializableSmartPtr<QxBvBinaryFileTypeOptions::SField> field(new QxBvBinaryFileTypeOptions::SField);
  stack.runtime()->store_object(result, field.get());
  return code;
}

const SQelScriptMemberEntry kContentMembers[] = {
    {QEL_STR(u"get_text"), 0, 0, &qx_binary_content_get_text, nullptr, 3, QelDescStr(),
     &QxGuiCompositeBinaryDocument::ContentScripter::ms_classInfo},
    {QEL_STR(u"read_number"), 0, 0, &qx_binary_content_read_number, nullptr, 4, QelDescStr(),
     &QxGuiCompositeBinaryDocument::ContentScripter::ms_classInfo},
};

const QelScriptClassDescriptor kScriptClasses[] = {
    {QEL_STR(u"BinaryDocument"), QEL_STR(u"Document"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"BinaryDocument.Content"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kContentMembers,
     std::size(kContentMembers)},
    {QEL_STR(u"BinaryDocument.Field"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

// "Field" is a constructor only: called without new it is refused.
const SQelScriptMemberEntry kBinaryDocumentNested[] = {
    {QEL_STR(u"Field"), 0, 0, nullptr, &field_constructor, 0, QEL_STR(u"BinaryDocument.Field")},
};

// Documents are not made by their class: the global answers every call
// with QEL_ERR_NOT_IMPLEMENTED.
const SQelScriptMemberEntry kScriptGlobals[] = {
    {QEL_STR(u"BinaryDocument"), 0, 0, &qx_document_kind_global_routine, &qx_document_kind_global_routine, 1,
     QEL_STR(u"BinaryDocument"), nullptr, kBinaryDocumentNested, std::size(kBinaryDocumentNested)},
};
const SQelScriptRegistration kScripts{kScriptGlobals, std::size(kScriptGlobals), kScriptClasses,
                                      std::size(kScriptClasses)};

SQxDocumentTypeDescription binary_description() {
  SQxDocumentTypeDescription d;
  d.key = QelDescStr(qel_lit("binaries"));
  d.label = QEL_STR(u"Binary Document");
  d.mime_pattern = QEL_STR(u"application/octet-stream");
  d.document_class = wxCLASSINFO(QxBivaneBinaryDocument);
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
  d.script_classes = &kScripts;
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

QxBivaneBinaryDocumentType::QxBivaneBinaryDocumentType() : QxBivaneDocumentType(binary_description()) {}

bool QxBivaneBinaryDocumentType::accepts_activity(QxApp*, const SActivity& activity,
                                                  const SQxBivaneAllDocumentsOptions*, bool& exclude) const {
  exclude = false;
  if (activity.mode == SActivity::kView) return true;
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
const SQelScriptRegistration& QxBivaneBinaryDocumentType::script_classes() { return kScripts; }

QxBivaneBinaryDocumentType& qx_binary_document_type() { return g_binary_type; }
