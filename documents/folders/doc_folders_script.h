#pragma once
// The script classes of folder documents (doc_folders_script.cpp), which the
// folder document type registers: the global "FolderDocument" (calling or
// constructing it answers QEL_ERR_NOT_IMPLEMENTED, declared count 1) with
// its rows "MergeRulesSet" (the rules-set constructor of
// options/folders/options_merge_rules.h) and "View" (class
// "FolderDocument.View", whose rows the folder viewer adds), then the
// classes "FolderDocument" (over "Document"), "FolderDocument.Item",
// "FolderDocument.Items" (over "Object"), "FolderDocument.Selection" (over
// "Document.Selection"), "FolderDocument.View" (over "View") and
// "FolderDocument.Coordinator" (over "Coordinator"). The class
// "FolderDocument.MergeRulesSet" (over "ConfigurationObject") is installed
// with the folder option classes, by the type's install_further_scripts.
//
// The member keys of the item, role, children and runtime-information
// scripters are the tables below (none enumerable); "ignored_by_user" and
// "marked" are the only writable item members.
#include <cstdint>

#include "script/qel_scriptable.h"

class QelInterpretRuntime;
class SQelSOITable;
struct SQelScriptRegistration;

const SQelScriptRegistration& qx_folders_document_script_classes();

namespace qx_folder_script_keys {

// Item members.
constexpr int32_t kMetadata = 0;
constexpr int32_t kErrorState = 1;
constexpr int32_t kIgnored = 2;
constexpr int32_t kIgnoredByUser = 3;
constexpr int32_t kActionClass = 4;
constexpr int32_t kSummaryComputed = 5;
constexpr int32_t kAnyFolder = 6;
constexpr int32_t kComplete = 7;
constexpr int32_t kMarked = 8;
constexpr int32_t kName = 9;
constexpr int32_t kChildren = 10;
// Children members.
constexpr int32_t kIsFilled = 12;
constexpr int32_t kLength = 13;
// Runtime information members.
constexpr int32_t kBackgroundContentDiff = 23;
constexpr int32_t kVisitingSubFolders = 24;

// The tables, their keys interned in the runtime's pool on first use.
const SQelSOITable& item(QelInterpretRuntime& runtime);
// "left" 0, "right" 1, "ancestor" 2, "result" 3: the sides of "metadata".
const SQelSOITable& roles(QelInterpretRuntime& runtime);
const SQelSOITable& children(QelInterpretRuntime& runtime);
const SQelSOITable& runtime_information(QelInterpretRuntime& runtime);

}  // namespace qx_folder_script_keys

// The script name of an item's action class, by index 0 to 12: "always",
// "source-only", "target-only", "diff-non-merge-able", "added", "removed",
// "diff-merge-able", "identical", "absent", "", "different", "orphans",
// "unknown"; an index outside that range reads as "unknown".
QelDescStr qx_folder_action_class_name(int32_t index);
