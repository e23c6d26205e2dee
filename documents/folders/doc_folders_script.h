#pragma once
// The script view of a folder comparison (doc_folders_script.cpp).
//
// The registration the folder document type installs: the global
// "FolderDocument" (calling or constructing it answers
// QEL_ERR_NOT_IMPLEMENTED, declared count 1) with its rows "Selection"
// (the selection constructor), "MergeRulesSet" (the rules-set constructor
// of options/folders/options_merge_rules.h) and "View" (class
// "FolderDocument.View", whose rows the folder viewer adds), then the
// classes "FolderDocument" (over "Document"), "FolderDocument.Item",
// "FolderDocument.Items" (over "Object"), "FolderDocument.Selection" (over
// "Document.Selection"), "FolderDocument.View" (over "View") and
// "FolderDocument.Coordinator" (over "Coordinator"). The class
// "FolderDocument.MergeRulesSet" (over "ConfigurationObject") is installed
// with the folder option classes, by the type's install_further_scripts.
//
// The document object reads "root" (the root item) before the members of
// every document, and runs the item operations over selections:
// compare, compare_content, recompare, reset_written_state, merge,
// resolve, remove, generic_copy, get_statistics, get_bookmarks_selection
// and get_item. An operation's walk of a selection takes its included
// entries first to last, depth first, each recursive one with its
// descendants; recompare and reset_written_state take the plain entries.
//
// Items stand for tree objects of the shown tree: each member finds the
// object there again and raises the ReferenceError "no more item/document"
// once the document, the object or its status is gone. One document keeps
// one item scripter per tree object (its registry), so items compare by
// identity. Item and selection scripters each hold one update deferral of
// the document's object management for their life: while any lives the
// tree's removals queue (drop them and let the collector run).
//
// The member keys of the item, role, children and runtime-information
// scripters are the tables below (none enumerable); "ignored_by_user" and
// "marked" are the only writable item members.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "documents/doc_document_script.h"
#include "documents/doc_scripters.h"
#include "documents/folders/doc_folder_jobs.h"
#include "documents/folders/doc_folders_document.h"
#include "script/host/qel_object_registry.h"
#include "script/qel_scriptable.h"
#include "vfs/vfs_metadata_scripter.h"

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

// "FolderDocument.Item": one tree object of the document's shown tree.
class QxBivaneFoldersDocument::ItemScripter final : public QelPrototypedScriptableObject {
 public:
  // Registered in the document's registry by its maker; one deferral of
  // the document's updates held from here.
  ItemScripter(QxBivaneFoldersDocument* document, QxObject* object);
  ~ItemScripter() override;

  // "FolderDocument.Item".
  QelDescStr get_class_name() const override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void mark_references(QelInterpretRuntime& runtime) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

  // The document went: the deferral given back, the watcher record and the
  // item let go.
  void detach();
  // The document, null once it went.
  QxBivaneFoldersDocument* document() const;
  // The item now: its document, object and shown position; null when the
  // document, the object or its status is gone, or the tree no longer
  // holds the object.
  QxFolderDiffTreeObject* find(QxBivaneFoldersDocument** document = nullptr,
                               QxObjectTreeIterator* position = nullptr) const;
  // find, null with the
  // ReferenceError "no more item/document" raised into code.
  QxFolderDiffTreeObject* resolve(int32_t& code, QelInterpretStack& stack, QxBivaneFoldersDocument** document = nullptr,
                                  QxObjectTreeIterator* position = nullptr) const;
  // The registry key of the item (its tree object's address), 0 detached.
  uint64_t key() const { return reinterpret_cast<uintptr_t>(m_object.get()); }
  // The caches' back pointers.
  void forget_children() { m_children = nullptr; }
  void forget_metadata() { m_metadata = nullptr; }

 private:
  QelWatcherBase m_link;
  QxObjectPtr m_object;
  ObjectManagementUpdateGuard m_deferral;
  ItemMetadataScripter* m_metadata = nullptr;
  ChildrenScripter* m_children = nullptr;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneFoldersDocument::ItemScripter);
};

// "FolderDocument.Items": the children of an item in the shown tree.
class QxBivaneFoldersDocument::ChildrenScripter final : public QelPrototypedScriptableObject {
 public:
  explicit ChildrenScripter(ItemScripter* item) : m_item(item) {}
  ~ChildrenScripter() override;

  QelDescStr get_class_name() const override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

  ItemScripter* item() const { return m_item; }
  void forget_item() { m_item = nullptr; }

 private:
  ItemScripter* m_item;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneFoldersDocument::ChildrenScripter);
};

// An item's "metadata": a role key names that side's read-only metadata,
// a snapshot taken when the object was made (a side without a file-system
// item: sizes and dates -1 and in error).
class QxBivaneFoldersDocument::ItemMetadataScripter final : public QelPrototypedScriptableObject {
 public:
  ItemMetadataScripter(ItemScripter* item, QxFolderDiffTreeObject* object);
  ~ItemMetadataScripter() override;

  // "Object".
  QelDescStr get_class_name() const override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void mark_references(QelInterpretRuntime& runtime) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

  void forget_item() { m_item = nullptr; }
  const IQxDCFileSystemItem::MetadataScripter& side(int32_t role) const { return *m_sides[role]; }

 private:
  ItemScripter* m_item;
  QelSerializableSmartPtr<IQxDCFileSystemItem::MetadataScripter> m_sides[4];

  wxDECLARE_ABSTRACT_CLASS(QxBivaneFoldersDocument::ItemMetadataScripter);
};

// "FolderDocument.Selection": inclusions and exclusions of items, each of
// the item alone or of its subtree, a later mark of an item or of a
// subtree above replacing earlier ones below it. Its entries are the
// included items in the order of the shown tree, each with whether its
// subtree is meant.
class QxBivaneFoldersDocument::SelectionScripter final : public QxDocumentSelectionScripter {
 public:
  explicit SelectionScripter(QxBivaneFoldersDocument* document);
  ~SelectionScripter() override;

  // "FolderDocument.Selection".
  QelDescStr get_class_name() const override;
  bool is_empty() override;
  void empty() override { m_marks.clear(); }
  void enumerate_own_members(QelInterpretStack&, QelMemberNameList&, bool) override {}
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName&, QelInterpretStack&, bool*, bool*) override { return false; }

  // Includes (or excludes) the object, with its subtree when recursive.
  void mark(QxObject* object, bool include, bool recursive);
  // The selection emptied, then each entry included (with its subtree when
  // it includes its children): how a view hands its own selection to a
  // script.
  void assign(const std::vector<VisualSelection::Entry>& entries);
  // The included entries now (positions in the shown tree).
  std::vector<VisualSelection::Entry> entries();
  QxBivaneFoldersDocument* folders_document() const;
  // The document, or the ReferenceError "document does not exist any more"
  // raised into code and null.
  QxBivaneFoldersDocument* require(int32_t& code, QelInterpretStack& stack) const;
  // The document went: the deferral given back and the marks let go.
  void detach();

 private:
  struct Mark {
    QxObjectPtr object;
    // 0 none, 1 included, 2 excluded: the item itself, and its descendants.
    uint8_t self = 0;
    uint8_t below = 0;
  };
  Mark* find_mark(const QxObject* object);
  void collect(QxObjectTreeNode* node, uint8_t inherited, const std::unordered_set<const QxObjectTreeNode*>& holding,
               std::vector<VisualSelection::Entry>& out);

  std::vector<Mark> m_marks;
  ObjectManagementUpdateGuard m_deferral;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneFoldersDocument::SelectionScripter);
};

// The folder document's "information": the runtime information of every
// document with "background_content_diff" (the background comparisons
// run) and "visiting_sub_folders" (a job's walk is under way).
class QxBivaneFoldersDocument::FolderRuntimeInfoScripter final : public QxBivaneDocument::RuntimeInfoScripter {
 public:
  explicit FolderRuntimeInfoScripter(QxBivaneFoldersDocument* document) : RuntimeInfoScripter(document) {}

  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBivaneFoldersDocument::FolderRuntimeInfoScripter);
};

struct QxBivaneFoldersDocument::SScriptState {
  SScriptState() = default;
  SScriptState(const SScriptState&) = delete;
  SScriptState& operator=(const SScriptState&) = delete;
  // Every scripter detached.
  ~SScriptState();

  // The item scripter of the object, from the registry or made; null for
  // no object.
  ItemScripter* item_scripter(QxBivaneFoldersDocument* document, QxObject* object);

  QelInterpreter::ObjectRegistry items{64};
  std::unordered_set<SelectionScripter*> selections;
};
