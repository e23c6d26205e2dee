// The folder document type: its description, statistics, script classes and
// the answers it gives the registry.
#include "documents/folders/doc_folders_type.h"

#include <iterator>

#include "documents/doc_command_tables.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_document_script.h"
#include "documents/doc_windows.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_folders_script.h"
#include "options/folders/options_merge_rules.h"
#include "script/qel_interpret_object.h"
#include "script/qel_scriptable.h"

namespace {

using Type = QxBivaneFoldersDocumentType;

// The file-level items of a pair block, then of the whole items with the
// two folder counters (their keys those of the status summary).
const QelDataSetProfile::SMemberRecord kGlobalStatistics[] = {
    {QxComparisonStatistics::kFilesChanged, -1, qel_lit("granularity[@type='files']/@changed"), QelDataType::int64},
    {QxComparisonStatistics::kFilesConflicting, -1, qel_lit("granularity[@type='files']/@conflicting"),
     QelDataType::int64},
    {QxComparisonStatistics::kFilesUnchanged, -1, qel_lit("granularity[@type='files']/@unchanged"), QelDataType::int64},
    {QxComparisonStatistics::kFilesInserted, -1, qel_lit("granularity[@type='files']/@inserted"), QelDataType::int64},
    {QxComparisonStatistics::kFilesDeleted, -1, qel_lit("granularity[@type='files']/@deleted"), QelDataType::int64},
    {QxComparisonStatistics::kFilesInError, -1, qel_lit("granularity[@type='files']/@inerror"), QelDataType::int64},
    {QxComparisonStatistics::kFilesUnknown, -1, qel_lit("granularity[@type='files']/@unknown"), QelDataType::int64},
    {Type::kFoldersToList, -1, qel_lit("granularity[@type='folders']/@unlisted"), QelDataType::int64},
    {Type::kFolders, -1, qel_lit("granularity[@type='folders']/@count"), QelDataType::int64},
};

// get_find_inserter_tables hands this table out together with its std::size, so a new row needs no
// count changed elsewhere.
const SQxTextInsertion kWildcards[] = {
    {u"?", u"$&?", u"Any single character"},
    {u"*", u"$&*", u"Zero or more of any character"},
};

// A plain function, because the description stores it as recognizer_factory; each call makes a
// fresh recogniser that belongs to the returned smart pointer.
QelSmartPtr<QelMime::Recognizer> make_recognizer() {
  return QelSmartPtr<QelMime::Recognizer>(new QelMime::FolderRecognizer());
}

// Runs while g_folders_type is being constructed, so the functions it calls must already work
// during static initialisation. The description carries pointers to the statistics, script class
// and command tables instead of their contents, so those tables have to last as long as the type
// object. kGlobalStatistics meets this by having static storage and standing above g_folders_type
// in this unit.
SQxDocumentTypeDescription folders_description() {
  SQxDocumentTypeDescription d;
  d.key = QEL_STR(u"folder");
  d.options_key = qx_folders_options_key();
  d.label = QEL_STR(u"Folder Document");
  d.viewer_name = QEL_STR(u"Browser");
  d.mime_pattern = QEL_STR(u"folder");
  d.document_class = wxCLASSINFO(QxBivaneFoldersDocument);
  d.comparison_options_class = wxCLASSINFO(QxBvFoldersDiffOptions);
  d.file_type_options_class = nullptr;
  d.kind_number = Type::kKindNumber;
  d.listed = true;
  d.folder = true;
  d.pair_statistics = QxComparisonStatistics::file_items();
  d.pair_statistics_count = QxComparisonStatistics::kFileItemCount;
  // Nine rows against the file items alone of a pair block: the folder counters 12 and 15 are
  // added here, so they make sense for the whole comparison only.
  d.global_statistics = kGlobalStatistics;
  d.global_statistics_count = std::size(kGlobalStatistics);
  d.script_classes = &qx_folders_document_script_classes();
  d.recognizer_factory = make_recognizer;
  d.recognition_priority = Type::kRecognitionPriority;
  d.commands = qx_command_tables::kFolder;
  d.command_count = qx_command_tables::kFolderCount;
  return d;
}

// Made by the static initialisation of this unit, before the program's
// option sets (which declare a key per registered type).
QxBivaneFoldersDocumentType g_folders_type;

}  // namespace

// What sets this type apart reaches the base class through the description; the object adds no
// fields of its own.
QxBivaneFoldersDocumentType::QxBivaneFoldersDocumentType() : QxBivaneDocumentType(folders_description()) {}

// The detail is written before the flag is looked at, so a refused request leaves it defined too.
bool QxBivaneFoldersDocumentType::accepts_request(const SQxDocumentTypeRequest& request, bool& detail) const {
  detail = false;
  return !request.flag;
}

QelRefPtr<IQxPanelProvider> QxBivaneFoldersDocumentType::create_comparison_panel_provider() const {
  return qx_create_document_panel_provider(key(), QEL_STR(u"QxBivaneFolderPanelProvider"));
}

bool QxBivaneFoldersDocumentType::get_find_inserter_tables(bool flag, const SQxTextInsertion*& find_table,
                                                           uint32_t& find_count, SQxInsertionHelp& find_help,
                                                           const SQxTextInsertion*& replace_table,
                                                           uint32_t& replace_count,
                                                           SQxInsertionHelp& replace_help) const {
  // Returns before an output is touched, so a caller may read the tables only after a true answer.
  if (flag) return false;
  find_table = kWildcards;
  find_count = std::size(kWildcards);
  find_help = SQxInsertionHelp{QelDescStr(), kWildcardHelpTopic};
  replace_table = nullptr;
  replace_count = 0;
  // Topic -1 goes with the null replace table and its count of 0.
  replace_help = SQxInsertionHelp{QelDescStr(), -1};
  return true;
}

// The result code of install_folder_option_classes goes back to the caller unchanged.
int32_t QxBivaneFoldersDocumentType::install_further_scripts(QelInterpreterInstance& runtime,
                                                             QelInterpretObject* global) const {
  return install_folder_option_classes(runtime, global);
}

// The same table that the description carries, so both views of the statistics stay in step.
const QelDataSetProfile::SMemberRecord* QxBivaneFoldersDocumentType::global_statistics() { return kGlobalStatistics; }
uint32_t QxBivaneFoldersDocumentType::global_statistics_count() { return std::size(kGlobalStatistics); }

// Usable once this unit's static initialisation has run; a static initialiser of another unit
// could get the reference before the object is constructed.
QxBivaneFoldersDocumentType& qx_folders_document_type() { return g_folders_type; }
