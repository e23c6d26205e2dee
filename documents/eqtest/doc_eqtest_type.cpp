// The equality-test document type and its statistics tables.
#include "documents/eqtest/doc_eqtest_type.h"

#include <iterator>

#include "documents/doc_comparison_statistics.h"
#include "documents/doc_document_script.h"
#include "documents/doc_sources_cache.h"
#include "documents/eqtest/doc_eqtest_document.h"
#include "documents/eqtest/doc_eqtest_options.h"
#include "script/qel_interpret_object.h"
#include "script/qel_scriptable.h"

namespace {

using Type = QxBivaneEqTestDocumentType;

// The pair table is shared and its length is defined elsewhere, while the class publishes its own
// count of 14; a change to one without the other stops the build here.
static_assert(kQxBytePairStatisticsCount == Type::kPairStatisticsCount);
const QelDataSetProfile::SMemberRecord kGlobalStatistics[] = {
    {9901, -1, qel_lit(""), QelDataType::int64},
};
static_assert(std::size(kGlobalStatistics) == Type::kGlobalStatisticsCount);

const QelScriptClassDescriptor kScriptClasses[] = {
    {QEL_STR(u"EqTestDocument"), QEL_STR(u"Document"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};
// Documents are not made by their class: the global answers every call
// with QEL_ERR_NOT_IMPLEMENTED.
const SQelScriptMemberEntry kScriptGlobals[] = {
    {QEL_STR(u"EqTestDocument"), 0, 0, &qx_document_kind_global_routine, &qx_document_kind_global_routine, 0,
     QEL_STR(u"EqTestDocument")},
};
// The registration and the description below hold addresses of these tables, so they have static
// storage. They also stand before g_eqtest_type in this unit, which has them initialised before
// its constructor uses them.
const SQelScriptRegistration kScripts{kScriptGlobals, std::size(kScriptGlobals), kScriptClasses,
                                      std::size(kScriptClasses)};

// Built by value for the constructor's call to the base class. The counts are taken from the same
// sources as the tables, so a longer table needs no second edit here.
SQxDocumentTypeDescription eqtest_description() {
  SQxDocumentTypeDescription d;
  d.key = QelDescStr(qel_lit("equality-test"));
  d.label = QEL_STR(u"Equality Test Document");
  d.mime_pattern = QEL_STR(u"application/octet-stream");
  d.document_class = wxCLASSINFO(QxBivaneEqTestDocument);
  d.comparison_options_class = wxCLASSINFO(QxBvEqTestOptions);
  d.file_type_options_class = nullptr;
  d.kind_number = Type::kKindNumber;
  d.listed = false;
  d.folder = false;
  d.pair_statistics = qx_byte_pair_statistics();
  d.pair_statistics_count = kQxBytePairStatisticsCount;
  d.global_statistics = kGlobalStatistics;
  d.global_statistics_count = std::size(kGlobalStatistics);
  d.script_classes = &kScripts;
  d.recognizer_factory = qx_make_any_file_recognizer;
  d.recognition_priority = Type::kRecognitionPriority;
  return d;
}

// Made by the static initialisation of this unit, before the program's
// option sets (which declare a key per registered type).
QxBivaneEqTestDocumentType g_eqtest_type;

}  // namespace

QxBivaneEqTestDocumentType::QxBivaneEqTestDocumentType() : QxBivaneDocumentType(eqtest_description()) {}

const QelDataSetProfile::SMemberRecord* QxBivaneEqTestDocumentType::pair_statistics() { return qx_byte_pair_statistics(); }
const QelDataSetProfile::SMemberRecord* QxBivaneEqTestDocumentType::global_statistics() { return kGlobalStatistics; }

QxBivaneEqTestDocumentType& qx_equality_test_document_type() { return g_eqtest_type; }

// The rule is returned as constructed unless both records exist and neither names a converted file
// or a local copy. Only entries 0 and 1 are read, so the caller's array needs at least two.
SQxByteVerdictRule QxBivaneEqTestDocumentType::byte_verdict_rule(SQxBivaneAllDocumentsOptions& /*options*/,
                                                                 const SSourceCachedInformation* const* records) const {
  SQxByteVerdictRule rule;
  // One unsuitable side is enough to leave: a left file without conversion and a right one with a
  // converted_url do not get the exact rule.
  for (int32_t side = 0; side < 2; ++side)
    if (!records[side] || records[side]->converted_url || records[side]->local_copy_url) return rule;
  rule.exact = true;
  return rule;
}

// The type's own state plays no part; the document's unit fills the set, and the answer is true
// for identical and different sources alike.
bool QxBivaneEqTestDocumentType::byte_verdict_statistics(bool identical, double left_size, double right_size,
                                                         QelDataSet& statistics) const {
  qx_equality_test_two_way_statistics(identical, left_size, right_size, statistics);
  return true;
}
