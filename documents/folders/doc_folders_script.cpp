// The script view of a folder comparison: the registration of the
// "FolderDocument" classes and the member keys of its scripters.
#include "documents/folders/doc_folders_script.h"

#include <iterator>

#include "documents/doc_document_script.h"
#include "options/folders/options_merge_rules.h"
#include "script/host/qel_soi_table.h"
#include "script/qel_interpret_object.h"

namespace {

namespace keys = qx_folder_script_keys;

const SQelSOI kItemRows[] = {
    {QEL_STR(u"metadata"), keys::kMetadata, 0, 0},
    {QEL_STR(u"error_state"), keys::kErrorState, 0, 0},
    {QEL_STR(u"ignored"), keys::kIgnored, 0, 0},
    {QEL_STR(u"ignored_by_user"), keys::kIgnoredByUser, 0, 1},
    {QEL_STR(u"action_class"), keys::kActionClass, 0, 0},
    {QEL_STR(u"summary_computed"), keys::kSummaryComputed, 0, 0},
    {QEL_STR(u"any_folder"), keys::kAnyFolder, 0, 0},
    {QEL_STR(u"complete"), keys::kComplete, 0, 0},
    {QEL_STR(u"marked"), keys::kMarked, 0, 1},
    {QEL_STR(u"name"), keys::kName, 0, 0},
    {QEL_STR(u"children"), keys::kChildren, 0, 0},
};
const SQelSOI kRoleRows[] = {
    {QEL_STR(u"left"), 0, 0, 0},
    {QEL_STR(u"right"), 1, 0, 0},
    {QEL_STR(u"ancestor"), 2, 0, 0},
    {QEL_STR(u"result"), 3, 0, 0},
};
const SQelSOI kChildrenRows[] = {
    {QEL_STR(u"is_filled"), keys::kIsFilled, 0, 0},
    {QEL_STR(u"length"), keys::kLength, 0, 0},
};
const SQelSOI kRuntimeRows[] = {
    {QEL_STR(u"background_content_diff"), keys::kBackgroundContentDiff, 0, 0},
    {QEL_STR(u"visiting_sub_folders"), keys::kVisitingSubFolders, 0, 0},
};
SQelSOITable g_item(kItemRows, std::size(kItemRows));
SQelSOITable g_roles(kRoleRows, std::size(kRoleRows));
SQelSOITable g_children(kChildrenRows, std::size(kChildrenRows));
SQelSOITable g_runtime(kRuntimeRows, std::size(kRuntimeRows));

const QelStrLiteral kActionClassNames[] = {
    qel_lit(u"always"),    qel_lit(u"source-only"), qel_lit(u"target-only"),     qel_lit(u"diff-non-merge-able"),
    qel_lit(u"added"),     qel_lit(u"removed"),     qel_lit(u"diff-merge-able"), qel_lit(u"identical"),
    qel_lit(u"absent"),    qel_lit(u""),            qel_lit(u"different"),       qel_lit(u"orphans"),
    qel_lit(u"unknown"),
};

// --- the registration ----------------------------------------------------------------------------

const SQelScriptMemberEntry kFolderDocumentNested[] = {
    {QEL_STR(u"MergeRulesSet"), 0, 0, &qx_merge_rules_set_constructor, &qx_merge_rules_set_constructor, 1,
     QEL_STR(u"FolderDocument.MergeRulesSet")},
    {QEL_STR(u"View"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"FolderDocument.View")},
};

// Documents are not made by their class: the global answers every call
// with QEL_ERR_NOT_IMPLEMENTED.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"FolderDocument"), 0, 0, &qx_document_kind_global_routine, &qx_document_kind_global_routine, 1,
     QEL_STR(u"FolderDocument"), nullptr, kFolderDocumentNested, std::size(kFolderDocumentNested)},
};

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"FolderDocument"), QEL_STR(u"Document"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"FolderDocument.Item"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"FolderDocument.Items"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"FolderDocument.Selection"), QEL_STR(u"Document.Selection"), wxCLASSINFO(QelInterpretObject), nullptr,
     0},
    {QEL_STR(u"FolderDocument.View"), QEL_STR(u"View"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"FolderDocument.Coordinator"), QEL_STR(u"Coordinator"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

const SQelScriptRegistration kRegistration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};

}  // namespace

const SQelScriptRegistration& qx_folders_document_script_classes() { return kRegistration; }

namespace qx_folder_script_keys {

const SQelSOITable& item(QelInterpretRuntime& runtime) { return g_item.use(runtime); }
const SQelSOITable& roles(QelInterpretRuntime& runtime) { return g_roles.use(runtime); }
const SQelSOITable& children(QelInterpretRuntime& runtime) { return g_children.use(runtime); }
const SQelSOITable& runtime_information(QelInterpretRuntime& runtime) { return g_runtime.use(runtime); }

}  // namespace qx_folder_script_keys

QelDescStr qx_folder_action_class_name(int32_t index) {
  if (index < 0 || index >= int32_t(std::size(kActionClassNames))) index = int32_t(std::size(kActionClassNames)) - 1;
  return kActionClassNames[index];
}
