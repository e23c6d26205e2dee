#pragma once
// The folder document: a comparison or merge of two or three folder trees.
// Loading makes, for every used side with a URL, the root of that side's
// file-system tree and one root difference object that pairs the sides by
// their normalised names (documents/folders/doc_folder_sources.h); the tree
// is then listed as far as it is asked for (list_subtree, the idle polls),
// every item getting its status in the item tree (quick identities from its
// metadata under the folder options' criteria, then its class).
//
// Kinds: 3 two-way comparison, 4 three-way comparison, 5 two-way merge, 6
// three-way merge. Sides: 0 left, 1 right, 2 ancestor, 3 output; 5 all.
//
// Every listing goes through the view's object management (the shown
// tree); each listed item is visited, gets its status and, when its
// metadata cannot decide, a content comparison on the scheduler. Statuses
// publish their changes as pending work; a flush recounts them into their
// parents' summaries, the root's being the document's statistics.
//
// Writing the result: write actions, the write job and the batch write
// (doc_folders_write.cpp, doc_folder_jobs.h). The view's texts, colours
// and images (doc_folder_presentation.h), status files and templates
// (doc_folder_saved.cpp), reports and folder patches (doc_folder_report.h).
//
// GUI thread only.
#include <mutex>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_command_processor.h"
#include "documents/doc_write_policy.h"
#include "documents/doc_comparison_task.h"
#include "documents/folders/doc_folder_item_states.h"
#include "documents/folders/doc_folder_scheduler.h"
#include "documents/folders/doc_folder_item_tree.h"
#include "documents/folders/doc_folder_sources.h"
#include "documents/folders/doc_templated_management.h"
#include "foundation/concurrency/qel_watched.h"

class QelContinuation;
class QxBvFoldersDiffOptions;
struct SFolderItemSavedState;
namespace folder_presentation {
class QxFolderTreePresenter;
}
struct SQxFolderSearchCriteria;
class SSourceCachedInformation;
class SQxBivaneAllDocumentsOptions;

class QelByteStream;

namespace folder_items {
// A document of the equality-test type for the sources of a document whose
// type refused their contents (a text type's sample passed, yet the file
// holds a NUL): loaded, compared, its statistics out. Null when that type
// is not registered, was the refused one, or failed too (the caller keeps
// its first answer).
QelSmartPtr<QxBivaneDocument> open_by_bytes(QxApp* application, const QxBivaneDocumentSOptions& refused,
                                            const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                                            SQxBivaneAllDocumentsOptions* all_options,
                                            SSourceCachedInformation* sources_cache, QelDataSet& statistics);

// Two streams read to their ends: whether their bytes are equal, and, with
// fold_line_ends, whether they are once every line end (CR LF, a lone CR,
// a lone LF) reads as one LF. A read failure is the stream's error; a
// cancelled run QEL_ERR_CANCELED.
struct SByteComparison {
  bool equal = false;
  bool equal_but_line_ends = false;
};
[[nodiscard]] QelSavedError compare_streams(QelByteStream& first, QelByteStream& second, bool fold_line_ends,
                                            SByteComparison& result, VqUserInterface* ui);
}  // namespace folder_items

// The task that compares one item: a comparison task of the item's sources,
// with the item it compares.
class QxBivaneFolderComparisonTask final : public QxBivaneComparisonTask {
 public:
  QxBivaneFolderComparisonTask() { ++s_alive; }
  // The watchers go first, before any of the task is taken down: the last
  // reference may go on a pool thread while another thread still detaches
  // the record of the task's end event (which it reaches through the
  // task's interface), and a watcher told of the end sees the whole task.
  ~QxBivaneFolderComparisonTask() override {
    QelWatched::release_watchers();
    --s_alive;
  }
  // The tasks alive (a test's count of what the comparisons hold).
  static int32_t alive() { return s_alive.load(std::memory_order_relaxed); }
  QxObjectPtr item;

 protected:
  // Sides whose contents the chosen type refuses are still compared by
  // their bytes (folder_items::open_by_bytes); that document then stands
  // for every activity. When it fails too the first answer stays.
  void on_activities_failed() override;

 private:
  static inline std::atomic<int32_t> s_alive{0};
};

// What a job counts of the items it compares (work counters 12: content
// comparisons, 13: compared pairs); a refusal stops the job's step.
class IQxItemWorkCounters {
 public:
  // True when the counter took one more.
  virtual bool count(int32_t counter) = 0;

 protected:
  ~IQxItemWorkCounters() = default;
};

// What a job carries from one item comparison to the next: whether work of
// an earlier step still waits, and the steps taken.
struct SItemComparisonContinuation {
  bool work_pending = false;
  uint32_t steps = 0;
};

class QxBivaneFoldersDocument : public QelWatchableForward<QxBivaneDocument>,
                                public IQxFolderDiffContextOwner,
                                public IQxFolderComparisonHost,
                                public IQxFolderNodeOwner {
 public:
  using SWritePolicy = SQxFoldersWritePolicy;
  static constexpr int32_t kSides = QX_DIFF_SIDES;
  static constexpr int32_t kAllSides = QX_ALL_SIDES;
  // The root feeding rules: the difference feeder's (kind 1) and each
  // side's through the file-system feeder (kind 2, its plain listing).
  static constexpr int32_t kRootRule = 1;

  // Made by name without context; initialise supplies it.
  QxBivaneFoldersDocument();
  ~QxBivaneFoldersDocument() override;

  // --- life cycle ---
  // Binds the document to its context, takes a copy of the options (its
  // type set to the folder type) and of the sources cache when one is
  // given, makes the folder context and applies the option set (forced).
  QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation* sources_cache,
                           SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity, uint32_t context_word,
                           uint32_t flags, VqUserInterface* ui) override;
  bool apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags, VqUserInterface* ui) override;
  // The sources prepared (a failed one shows as a side without tree), the
  // side roots and the root difference object made, the comparisons reset
  // keeping the items; then the root is listed. 0.
  QelSavedError load_and_compare(VqUserInterface* ui) override;
  bool is_loaded() const override { return static_cast<bool>(m_root_object); }

  // --- the tree ---
  // The root difference object (null before loading) and a side's root.
  QxFolderDiffTreeObject* root_object() const { return static_cast<QxFolderDiffTreeObject*>(m_root_object.get()); }
  QxObject* side_root(int32_t side) const { return side >= 0 && side < kSides ? m_side_roots[side].get() : nullptr; }
  const QxFolderItemTree& items() const { return m_items; }
  // The children of a difference object, listed to the end (the listings
  // pumped until complete; 1004 when the interface stops the wait), each
  // with its status. A code of QEL_ERR_FIRST or more when listing failed.
  [[nodiscard]] int32_t list_children(QxFolderDiffTreeObject* object, QxObjectList& children, VqUserInterface* ui);
  // Every item below the object (the root when null), listed with its
  // status; what "Scan sub-folders" and the jobs list. 0, 1004 or the
  // first listing failure.
  [[nodiscard]] int32_t list_subtree(QxFolderDiffTreeObject* object, VqUserInterface* ui);
  // The status of the tree object's item, made or brought up to date from
  // its sides' metadata: path, per-side metadata, presence and folders,
  // quick identities and class. Null for an object of another document.
  QxFolderItemNode* ensure_item_status(QxFolderDiffTreeObject* object);
  // The item of a relative path, null when not listed.
  QxFolderItemNode* find_item(const QelDescStr& path) const { return m_items.find_path(path); }
  // Resets: the path index emptied; with keep_items the listed items stay
  // (their result stamps cleared), else the item tree is emptied, and the
  // undo history cleared.
  void reset_comparisons(bool keep_items);

  // --- the view's object management ---
  // The shown objects: the root difference object's tree as far as it was
  // listed, every listing of the document made through it.
  QxGuiTemplatedObjectManagement& object_management() { return m_management; }
  // The object of a view's item (null for the empty item).
  QxObjectPtr get_view_item_object(QxItemKey key) const;
  QxObjectTreeIterator find_view_item(QxItemKey key) const { return m_management.find_object(key); }
  // The shown item of a relative path on the side ("/" separated), listed
  // as needed; QEL_ERR_INCOMPLETE_PATH when a component is missing.
  [[nodiscard]] int32_t find_shown_item_by_path(const QelDescStr& path, VqUserInterface* ui, int32_t side,
                                                QxObjectTreeIterator& out);
  // The listings of the entries (with their descendants when asked) listed
  // again as of now, for the side (5: all).
  QelSavedError list_again(VqUserInterface* ui, int32_t side, const QxSelectionList& entries);
  // A shown item was listed or its listing completed: its status, its
  // children's statuses, its listed state.
  void on_item_children_listed(const QxObjectTreeIterator& position);

  // --- status upkeep ---
  // The node's listing is settled: no request listed it, or that request
  // is complete without error.
  bool is_listing_settled(const QxFolderDiffTreeObject* object) const;
  // The item's identities replaced: a whole-item comparison failure in the
  // statistics (100006) stored as 1113, else a comparison error cleared
  // (a listing error stays with its listing); the class again (an item
  // leaving class 12 takes its rules' action); then published.
  void set_identities(QxFolderItemNode* node, const SFolderItemIdentities& identities,
                      const QelDataSet* statistics = nullptr);
  // The item's figures marked for a recount when they changed against the
  // counted snapshot (or with new statistics).
  void publish(QxFolderItemNode* node, const QelDataSet* statistics = nullptr);
  // The item's contribution moved from its counted snapshot to its current
  // state, in the parent's summary (none at the root). True when counted.
  bool recount(QxFolderItemNode* node, QxFolderItemNode* parent);
  // Listed or not: published; newly listed, the children's visibility
  // refreshed.
  void set_listed(QxFolderItemNode* node, bool listed);
  // The node's presence and kinds from its sides once its listing is
  // settled, then recomputed; known already, only the deferred comparison
  // offered again (with schedule_pending).
  void refresh_presence(QxFolderDiffTreeObject* object, bool schedule_pending);
  // Unless force, nothing for a finished item; else its metadata
  // identities again and, when the contents must tell, compared now or
  // scheduled.
  void recompute_item(QxFolderDiffTreeObject* object, bool force, bool compare_now, bool schedule, VqUserInterface* ui,
                      QelSmartPtr<QxBivaneDocument>* document = nullptr);
  // visible again (a status without node is hidden); a change queued for
  // the recount, else published at once when asked.
  void update_visibility(QxFolderItemNode* node, bool queue, bool publish_now);
  // Below the item (not the item): its children (walk kind 0) or every
  // descendant (1), each shown again and its object told.
  void refresh_subtree(QxFolderItemNode* node, int32_t walk_kind);
  // A node going: its status forgotten by the index, unbound, its figures
  // withdrawn from its parent, the parent's pending count lowered by one
  // when it waited, and the status removed with its subtree.
  void on_node_destroyed(QxFolderDiffTreeObject* object) override;
  bool on_owner_thread() const override { return std::this_thread::get_id() == m_owner_thread; }
  QelRunnableHandler* notice_runner() const override { return m_scheduler->runner; }
  const QxFspTreeCtxt* name_filters() const override { return m_context.get(); }
  QelDescStr relative_item_path(int32_t side, const QxFspTreeObject& item) const override;
  // The item's identities emptied (set_identities with an empty record),
  // then its presence and metadata read again unless its notices are
  // suspended.
  void on_node_sides_changed(QxFolderDiffTreeObject* node) override;
  // An item's own document (one whose sources name this document as
  // parent) saved its result: the item is written (merge result) and
  // compared again.
  void on_item_document_changed(QxBivaneDocument* document, bool saved);
  // Pending work and index emptied, every status reset.
  void clear_items();
  // Every summary and counted snapshot dropped, every bound item queued
  // for its recount: the next flush counts the tree afresh.
  void recount_all();
  // Moves the item under a new parent; the new parent being the item or
  // one of its descendants throws the integer 1.
  void move_item(QxFolderItemNode* node, QxFolderItemNode* new_parent);
  // The node's status (made when missing); with refresh, its presence
  // brought up to date first (force: its comparison scheduled when
  // pending).
  QxFolderItemNode* get_item_status(QxFolderDiffTreeObject* object, bool refresh, bool force);
  // The item filters of the jobs and commands, over shown items: an item
  // removed from the shown tree, or whose status cannot be had (the error
  // goes to the application's report), passes none.
  bool is_listable(const QxObjectTreeIterator& position);
  bool is_listable_entering_orphans(const QxObjectTreeIterator& position);
  bool is_listable_not_deleted(const QxObjectTreeIterator& position);
  bool is_listable_outside_set(const QxObjectTreeIterator& position, const std::unordered_set<const QxObject*>& set);
  // The same over a node.
  bool is_listable(QxFolderDiffTreeObject* object);
  bool is_listable_entering_orphans(QxFolderDiffTreeObject* object);
  bool is_listable_not_deleted(QxFolderDiffTreeObject* object);
  bool is_listable_outside_set(QxFolderDiffTreeObject* object, const std::unordered_set<const QxObject*>& set);
  // Listed items count as visited: each item from `from` (the root when
  // null) down, its comparison no longer suspended (or suspended again),
  // withdrawn from the scheduler when suspended, offered again when visited
  // and pending.
  void set_items_visited(bool visited, QxFolderDiffTreeObject* from);

  // --- where an item lives ---
  // The item's URL on a side: the side object's when it is a file-system
  // object, else the item's path resolved against the side's effective
  // root URL. QelError 1003 "in get_item_url (root)" without a root URL; a
  // file-system failure is thrown as its error.
  QxUrlPtr get_item_url(const QxFolderDiffTreeObject* object, int32_t side) const;
  // The display text of the side's URL (side 5: the first side that holds
  // the item); empty when no side holds it.
  QelDescStr get_item_display_path(const QxFolderDiffTreeObject* object, int32_t side) const;
  // The side's MIME type, cached in the status: empty without the item on
  // that side, "folder" for a folder, else detected once ("N/A" when
  // nothing can tell).
  QelDescStr get_side_mime_type(QxFolderItemNode* node, int32_t side);
  // 1064 for a side the document does not use; else the documents' MIME
  // recognition of the item's file.
  QelSavedError detect_item_mime_type(const QxFolderDiffTreeObject* object, int32_t side, QelDescStr& out);

  // --- pending work ---
  // Queues the item for a recount and/or a notice to its tree object; an
  // item queued again moves to the end with its flags merged. True when
  // it was not queued for a recount before.
  bool queue_pending_work(QxFolderItemNode* node, bool recompute, bool notify);
  // The count of waiting recounts in the item's subtree, changed by delta
  // (+1 or -1) and passed up while it crosses zero.
  void propagate_pending_count(QxFolderItemNode* node, int32_t delta);
  // Works the queue off oldest first: recounts (the parent told when it
  // changed), notices (property 2 to the tree object's watchers); then the
  // document's watchers get event 2009 when any item was handled.
  void flush_pending_work();
  uint32_t pending_count() const { return static_cast<uint32_t>(m_pending.size()); }

  // --- the user's flags over a rebuild ---
  struct SItemFlags {
    QelDescStr path;
    bool ignored = false;
    bool marked = false;
  };
  // Below the root in pre-order: every item marked, or ignored otherwise
  // than its parent.
  void save_item_flags(std::vector<SItemFlags>& list) const;
  // A new operation stamp; each path's item made when missing; unless its
  // result is newer than the stamp, the rule of its class again with the
  // saved ignored flag and no result action; then its mark.
  void restore_item_flags(const std::vector<SItemFlags>& list);
  // The item of a relative path, made (with its parents) when missing and
  // create is set; the root for an empty path. With use_cache the path
  // index answers first and keeps what was found.
  QxFolderItemNode* ensure_path_status(const QelDescStr& path, bool use_cache, bool create);

  // --- idle work ---
  // One idle poll: a finished listing completed, else one queued metadata
  // event; busy while either did something or a listing runs. When idle,
  // the flush throttle decides whether the pending work is flushed.
  void poll_busy(bool& busy, VqUserInterface* ui);
  // poll_busy until idle; 1004 when the interface says to stop.
  QelSavedError wait_until_idle(VqUserInterface* ui);
  // The flush throttle's clock (tests).
  void set_throttle_clock(folder_document::FlushThrottle::Clock clock, void* data);
  uint32_t flush_count() const { return m_flushes; }

  // --- refresh and sources ---
  // Quick: only sides whose listing is no longer valid are listed again;
  // full: every cache concerned released, comparisons reset keeping the
  // items, the document loaded again. Index 5 is every side.
  QelSavedError refresh_sides(bool quick, int32_t index, VqUserInterface* ui);
  // Whether the compared listing of the side is still valid; a source
  // check failure stays in error (and answers true, so that the refresh
  // reloads).
  bool is_source_unchanged(int32_t side, QelSavedError& error);
  QelSavedError check_folder_source(int32_t side, VqUserInterface* ui);
  uint32_t load_count() const { return m_loads; }

  // --- kinds ---
  // Kinds 1, 3 and 4 compare only.
  bool is_comparison_only() const { return folder_document::is_comparison_only_kind(kind()); }
  // Switches between comparison and merge; from a merge with work in
  // progress the user is asked first (1004 unless the answer is Yes).
  QelSavedError set_comparison_only(bool only, VqUserInterface* ui);
  // Some item has a resolution of its own or a result action.
  bool has_resolved_or_written_items() const;
  bool is_side_shown(int32_t side) const;
  bool side_has_column(int32_t column, int32_t side) const;
  bool is_three_way() const override { return is_three_way_kind(kind()); }
  // What the item states read of the document: kind, rules, time shifts.
  SFolderItemContext item_context() const;
  // The folder options of the document's option set (null without one).
  QxBvFoldersDiffOptions* folder_options() const;

  // --- the comparison document's operations ---
  QxCommandProcessor* get_command_processor() override { return &m_undo; }
  QxBivaneDocumentType* get_document_type() const override;
  bool is_folder_comparison() const override { return true; }
  // The whole items' counts of the item tree (1 to 7, 12, 15 in the
  // 100000 block; the pair blocks for the compared pairs).
  QelSavedError compute_statistics(QelDataSet& statistics, VqUserInterface* ui) override;
  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target, VqUserInterface* ui,
                                 QxBivaneDocumentExportOptions* export_options, SVqUserSettings* settings,
                                 bool no_signature) override;
  // The text report of the shipped stylesheet, from the report's elements
  // as they are made (documents/doc_folder_text_report.h).
  QelSavedError write_text_report(QelByteStream* stream, SSourceDescription* target, VqUserInterface* ui,
                                  QxBivaneDocumentExportOptions* export_options, bool& written) override;
  bool has_text_report_writer() const override { return true; }
  QelSavedError save_to_xml_inner(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root,
                                  SSourceDescription* target, QxBivaneDocumentExportOptions* export_options,
                                  VqUserInterface* ui) override;
  QelSavedError export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) override;
  // Statuses, templates, reports and patches go to the base; the merge
  // result is written by realize (the batch write), refused here (1091).
  QelSavedError save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                            VqUserInterface* ui, int32_t& io_format, QxBivaneDocumentExportOptions* export_options,
                            bool& handled) override;
  QelSavedError create_viewer(IQxCoordinator* coordinator, wxWindow* parent, const QelDescStr& placeholder,
                              const SQxViewerCreation& creation, QxDiffViewer*& viewer) override;
  QelSavedError create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) override;
  // The statistics' summary (the pending comparisons the scheduler's) in
  // the colours of the text display options, in the status bar's one field
  // ("status_bar" of the type's windows; none in a batch run).
  QelSavedError update_status_bar(VqUserInterface* ui) override;
  // That summary, appended to text.
  QelSavedError format_status_summary(QelDescStr& text, VqUserInterface* ui);
  QelSavedError save_outputs(SVqUserSettings* settings, VqUserInterface* ui) override;
  QelSavedError change_kind(int32_t kind, VqUserInterface* ui) override;
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) override;
  void swap_sources() override;
  QelSavedError set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) override;
  QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* ui) override;
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions* options, QelDescStr& description) override;
  SFullDocOptions& get_full_options() override { return m_full; }
  SSourceCachedInformation* get_sources_cache() override { return m_cache; }
  QelDescStr get_toolbar_name() const override { return folder_document::toolbar_name(); }
  QelDescStr get_options_menu_name() const override { return folder_document::options_menu_name(kind()); }
  QelDescStr get_export_menu_name() const override { return folder_document::export_menu_name(); }
  bool get_source_error(int32_t slot, QelSavedError& error) override;
  QelSavedError get_content_object(int32_t slot, void* argument) override;
  // The URL of every side that has one, in side order.
  void collect_watched_urls(CQELList<QxUrlPtr>& urls) override;

  // --- content comparisons ---
  QxBvFolderComparisonsScheduler& scheduler() { return *m_scheduler; }
  // Schedules the item's content comparison, or marks it pending while it
  // lies outside what was visited (unless a job runs or sub-folders are
  // scanned); nothing for an item excluded from content comparisons.
  void schedule_comparison_if_wanted(QxFolderItemNode* node);
  // Whether the item still needs a comparison on a scheduler of the kind
  // (any kind but 2 always).
  bool needs_comparison(QxFolderItemNode* node, int32_t kind) const;
  // A file item whose listing settled, not refused by the name filters,
  // neither ignored nor resolved to be ignored.
  bool wants_content_comparison(const QxFolderItemNode* node) const;
  // Roles: left 0, right 1, ancestor 2 in three-way kinds, output 3 unless
  // a comparison without output; 5 for the others.
  void default_roles(int32_t roles[4]) const;
  // The result of an item's comparison document into its status: an error
  // (1001 "Could not open document" without a document) stored by the
  // scheduler's kind (1112, 1113), else its identity statistics applied.
  void apply_item_comparison(QxFolderItemNode* node, const int32_t roles[4], QxBivaneDocument* document,
                             const QelSavedError& result, int32_t kind);
  // The pairs' difference counts (pair×10000 + 1, 2, 4, 5) into the
  // detailed matrices; 100006 keeps them as they are; a conflict changed on
  // both sides records whether the merge failed (100002).
  void apply_comparison_result(QxFolderItemNode* node, const int32_t roles[4], const QelDataSet& statistics);
  // The sources of one item's comparison document: for every side with a
  // role, that source takes the side's encodings and, when the document
  // uses the side and it has a root, the item's URL there with the side's
  // output flag (a folder refused unless allow_folders). The kind:
  // comparison only unless kind_hint is 1 (2: 1 for a merge), one source
  // for a single role, else three in three-way documents and two
  // otherwise. False when no source of the first three has a URL.
  bool prepare_item_document_sources(const QxFolderDiffTreeObject* object, QxBivaneDocumentSOptions& options,
                                     const int32_t roles[4], bool allow_folders, int32_t kind_hint) const;
  // The same for sources given side by side (a URL and whether it is a
  // folder for each side the document uses).
  bool prepare_sources_of(QxBivaneDocumentSOptions& options, const int32_t roles[4], bool allow_folders,
                          int32_t kind_hint,
                          const std::function<void(int32_t side, QxUrlPtr& url, bool& folder)>& side_of) const;
  // Opens the item's comparison document through the application (roles
  // all 5: the default ones), loads and compares it when load is set and
  // applies its identities to the item; with retype 1 (or 2 and a
  // conflict) a document of another type than the one the request {0, 9,
  // false} selects is opened again without loading. 1001 "Could not open
  // document" when the application gives none; 0 with no document when the
  // item's sources cannot be prepared.
  QelSavedError open_item_comparison(QxFolderItemNode* node, const int32_t roles[4], bool allow_folders, bool load,
                                     bool compare_only, int32_t retype, QxBivaneDocumentType* document_type,
                                     QelSmartPtr<QxBivaneDocument>& document, VqUserInterface* ui,
                                     SSourceCachedInformation* sources_cache);
  // The item compared on the GUI thread (unless force, only while its
  // contents were not compared and it holds no error; never an ignored
  // item): the outcome stored in the item (a failure as 1113). The document
  // is handed to the caller when asked for.
  void compare_item_now(QxFolderItemNode* node, bool force, VqUserInterface* ui,
                        QelSmartPtr<QxBivaneDocument>* document = nullptr);
  // While on, an item compared at once needs only its verdict (identical or
  // not): the report being made prints no change count of its own (the
  // default plain-text report). Off by default.
  void set_verdicts_only(bool on) { m_verdicts_only = on; }
  bool verdicts_only() const { return m_verdicts_only; }
  // A two-sided item's verdict from its bytes, without a document of its
  // type: byte-equal sides are identical; differing ones differ when the
  // type's rule says its comparison follows the bytes (line ends folded
  // when it reads them alike). The verdict, with the statistics of an
  // equality test, goes to the item as its comparison; false when the bytes
  // decide nothing (or cannot be read), leaving the item to its type.
  bool give_byte_verdict(QxFolderItemNode* node, VqUserInterface* ui);
  // The byte verdict of two sources (left and right) under the document's
  // options, with the statistics an equality test gives it; false when the
  // bytes decide nothing (or cannot be read). The byte comparison asks
  // breaker whether to keep going (ui when null); nothing else asks it.
  // The type choice and its rule hold options_lock shared when given: they
  // only read the option set once the types' verdict members are made
  // (make_byte_verdict_members), so threads deciding verdicts run them at
  // once, while whoever may change the set (an item document) holds it
  // alone.
  bool byte_verdict_of(const QxBivaneDocumentSOptions& options, VqUserInterface* ui, QelDataSet& statistics,
                       VqUserInterface* breaker = nullptr, std::shared_mutex* options_lock = nullptr);
  // The comparison document of the sources from the application; loaded,
  // compared and its statistics out when load (compared then says whether
  // it is a comparison whose statistics count). Contents its type refuses
  // are compared by their bytes.
  QelSavedError compare_sources_by_document(const QxBivaneDocumentSOptions& options,
                                            const QxBivaneDocumentSActivity& request, bool load, VqUserInterface* ui,
                                            SSourceCachedInformation* sources_cache,
                                            QelSmartPtr<QxBivaneDocument>& document, QelDataSet& statistics,
                                            bool& compared);
  // An item's identities once its comparison document's statistics are in
  // (roles: which side held each role).
  SFolderItemIdentities identities_after_comparison(const SFolderItemIdentities& before, const int32_t roles[4],
                                                    const QelDataSet& statistics) const;
  // One pair of sides of a job's item: counted in counter 13, and, unless
  // the metadata tell or metadata_only, in counter 12 and compared (sides a
  // as left, b as right). 1015 when a counter refuses, 1002 while the
  // continuation has work pending; 0 when the sides differ in presence.
  QelSavedError compare_item_sides(std::unique_ptr<SItemComparisonContinuation>& continuation, QxFolderItemNode* node,
                                   int32_t side_a, int32_t side_b, VqUserInterface* ui, bool metadata_only,
                                   IQxItemWorkCounters* counters);
  // "Scan sub-folders": on, every item is scheduled when listed.
  // Off: every shown item whose comparison is suspended is withdrawn.
  void set_scan_sub_folders(bool on);
  // The running comparisons stopped and waited for, the queue emptied;
  // running again afterwards when it ran.
  void stop_comparisons(VqUserInterface* ui);
  // Background comparisons on (the scheduler runs) or off (paused).
  void set_background_comparisons(bool enable, VqUserInterface* ui);
  // The scheduler's host.
  QelSmartPtr<QelRunnable> create_comparison_task(QxObject* item, int32_t kind, const int32_t roles[4],
                                                  const std::vector<SQxDocumentTypeRequest>& requests) override;
  void on_item_comparison_ended(QelRunnable* task, QxObject* item, int32_t kind) override;
  void set_comparison_pending(QxObject* item, bool pending) override;
  void deliver_pending_events() override;

  // --- write actions and hiding rules ---
  // Four write actions (left, right, ancestor, output) and the action they
  // were derived from.
  using SWriteActions = SFolderMergeRule[kSides];
  // The item's plan: 1000 or more for an item in error (unless force),
  // 1088 "Conflict detected" for a conflict; an item whose written action
  // is a merge plans nothing unless force; an item without result action
  // takes its prescribed one (QelError 1003 thrown when there is none).
  QelSavedError determine_write_actions(QxFolderDiffTreeObject* object, SWriteActions& actions, bool force,
                                        SFolderMergeRule* derived = nullptr);
  // The output flags of the four sources.
  void output_flags(bool outputs[kSides]) const;
  // The per-item body of the write: the plan without force, then executed.
  QelSavedError apply_item_write_actions(QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui,
                                         bool simulate);
  // Executes the plan side by side: deletions (folders with their
  // contents), copies (a folder made, a file copied whole or not at all),
  // merge results (written by the item's own comparison document).
  // progress null: to the end, each copy waited for. Given: a file copy
  // that has to wait returns at once with success and its continuation in
  // progress.copy (the copy's jobs join it); called again once those jobs
  // have ended, the execution goes on where it stopped. progress.copy is
  // empty at the end and after a failure.
  struct SWriteProgress {
    SWriteProgress() = default;
    SWriteProgress(const SWriteProgress&) = delete;
    SWriteProgress& operator=(const SWriteProgress&) = delete;
    ~SWriteProgress() { release_copy(); }
    void release_copy();
    // The side whose action runs next (4: the merge result, 5: done).
    int32_t next_side = 0;
    bool merge_wanted = false;
    QelContinuation* copy = nullptr;
  };
  QelSavedError execute_write_actions(const SFolderMergeRule& derived, const SWriteActions& actions,
                                      QxFolderDiffTreeObject* object, SVqUserSettings* settings, VqUserInterface* ui,
                                      bool simulate, SWriteProgress* progress = nullptr);
  // Shown and its plan holds some action.
  bool has_write_actions(QxFolderDiffTreeObject* object);
  // For a job of the write kind (plan mode 4): shown and its prescribed
  // action is a merge. False for any other kind of job.
  bool needs_merge_write(int32_t job_kind, QxFolderDiffTreeObject* object);
  // Deletes the side of the item (a file or a folder with its contents);
  // 0 when the side holds nothing. several: more than one item is being
  // deleted (the removal questions' skip forms).
  QelSavedError delete_item_side(QxFolderDiffTreeObject* object, int32_t side, bool several, SVqUserSettings* settings,
                                 VqUserInterface* ui);
  // The hiding rules; counts_for_parent (optional) tells whether the item
  // counts for its parent's emptiness.
  bool item_passes_hiding_rules(QxFolderDiffTreeObject* object, bool* counts_for_parent = nullptr);
  // Inverts the folder option bound to the menu command (ID_OPTIONS_*) in
  // a copy of the options and applies the copy. 0.
  QelSavedError toggle_option(const QelDescStr& command, VqUserInterface* ui);
  // Walks from start (the root when null) to end (exclusive; null: the end
  // of the tree) in pre-order: whether some item has its own resolution
  // and whether some item was written; stops when both are known.
  bool has_resolved_or_written_items(const QxFolderItemNode* start, bool& resolved, bool& written,
                                     const QxFolderItemNode* end = nullptr) const;
  // Every tree object's name-filter answer back to not yet tested.
  void reset_name_filter_states();
  // Option getters of the folder options.
  bool compare_contents_if_unsure() const;
  bool display_different() const;
  bool display_conflicts() const;
  bool shows_no_files() const;

  // --- resolution ---
  // The item's resolution by the rules (action 10 in rule 0: the parent's
  // rules), with its descendants when recursive, recorded into the saved
  // node when one is given. The number of items changed. QelError 1003
  // "invalid object in resolve_conflict" for a null node.
  int32_t resolve_conflict(QxFolderItemNode* node, const SQxBivaneRulesSet& rules, bool ignore,
                           bool override_resolution, bool override_result_action, bool include_ignored,
                           SFolderItemSavedState* saved, bool recursive, uint64_t stamp, bool restore);
  // The node's part: the rules applied to the status; when it changed, the
  // item recomputed and shown again. True when it changed.
  bool resolve_node(QxFolderDiffTreeObject* object, const SQxBivaneRulesSet& rules, bool ignore, uint64_t stamp,
                    bool override_resolution, bool override_result_action, bool include_ignored, bool restore);
  // Back to its first state (identities, actions, error, rules, ignored)
  // unless a newer write or the user's choice stands in the way.
  void reset_item(QxFolderDiffTreeObject* object, uint64_t stamp, bool override_resolution, bool override_result_action,
                  bool include_ignored);
  // A new stamp; the item (and with walk kind 1 its descendants) reset;
  // ignored items stay. Whether the node held an item.
  bool reset_subtree(QxFolderItemNode* node, bool override_resolution, bool override_result_action, int32_t walk_kind);
  // Questions 36 and 37 when resolved or written items are concerned, then
  // reset_subtree; the answer's failure code or 0.
  QelSavedError compare_item_again(QxFolderDiffTreeObject* object, int32_t walk_kind, VqUserInterface* ui,
                                   SVqUserSettings* settings);
  // The check before an item is written: resolved items are written, an
  // unresolved one or one in error is logged and counted (17, 18) and
  // asked about unless quiet (Stop, Cancel: 1004; Retry: again). skip tells
  // a skipped item.
  QelSavedError check_item_resolved(QxFolderDiffTreeObject* object, bool& skip, SVqUserSettings* settings,
                                    VqUserInterface* ui, SQxFoldersWritePolicy* statistics, bool quiet, bool simulate);
  // The next operation stamp of the undo processor.
  uint64_t next_stamp();

  // --- jobs and the batch ---
  class ItemIterator;
  // Holds the job flag for a scope: while set, every item may be compared,
  // visited or not.
  class JobFlag {
   public:
    explicit JobFlag(QxBivaneFoldersDocument& document) : m_document(document) { ++m_document.m_job; }
    ~JobFlag() { --m_document.m_job; }
    JobFlag(const JobFlag&) = delete;
    JobFlag& operator=(const JobFlag&) = delete;

   private:
    QxBivaneFoldersDocument& m_document;
  };
  class DocIterator;
  class MarkerIterator;
  class VisualSelection;
  class SelectionIterator;
  class BreadthFirstIterator;
  struct SJobPlan;
  // 0 whole document, 1 marked items (2, the selection, is the whole
  // document without a shown coordinator); null for another scope.
  QelSmartPtr<ItemIterator> make_scope_iterator(int32_t scope);
  // The job slots: one more than the largest connection count of the used
  // sides' file systems, a count of 0 or less (no limit) taken as one, at
  // most 16.
  int32_t job_slot_count();
  // Writes every item the iterator yields: lists and estimates, then
  // (unless dry_run) writes; every operation kind enabled. The plan (made
  // when null) keeps the statistics.
  QelSavedError write_items(ItemIterator* iterator, bool dry_run, VqUserInterface* ui, SJobPlan* plan,
                            SVqUserSettings* settings);
  // The write job of the copy and write-result dialogs and of scripts,
  // over the plan's flags: estimated, then unless estimate_only run; items
  // hidden by the hiding rules only when kind 16 is enabled (else the
  // listing evaluates them).
  QelSavedError run_write_actions(ItemIterator& iterator, bool estimate_only, VqUserInterface* ui, SJobPlan& plan);
  // A source-control command on each item on a side (an item acted on
  // whole is not entered): fresh settings when none are given, inside a
  // piece of work titled "Working..." when show_progress.
  struct SItemOperation {
    int32_t side = 0;
    int32_t action = 0;
    QelDescStr argument;
  };
  QelSavedError run_item_operation(const SItemOperation& operation, ItemIterator& iterator, VqUserInterface* ui,
                                   SVqUserSettings* settings, bool show_progress);
  // The items still to compare compared (a job of its run phase only).
  QelSavedError compare_remaining_items(ItemIterator& iterator, VqUserInterface* ui);
  // Questions 36 and 37 asked once for the items when some of them carry
  // their own resolution or were written; the two answers.
  QelSavedError ask_overwrite_questions(ItemIterator& iterator, VqUserInterface* ui, SVqUserSettings* settings,
                                        bool& overwrite_written, bool& overwrite_resolved);
  // True when no shown item is left unresolved or in error (each one met
  // is logged); what the batch's exit code reads.
  bool all_items_resolved(SVqUserSettings* settings, VqUserInterface* ui);
  bool is_merge_complete(SVqUserSettings* settings, VqUserInterface* ui) override {
    return all_items_resolved(settings, ui);
  }
  // The batch write: loaded when needed, the output folder prepared, every
  // item written (a dry run when question 45's remembered answer is yes),
  // event 2000 kind 2; an item left in error gives its error, an unresolved
  // one 1088.
  QelSavedError export_batch(SVqUserSettings* settings, VqUserInterface* ui);
  // A unified patch (format 3, the patch import options' data and state)
  // applied to the tree: every file section patches its file under the
  // source role's folder and writes or removes it under the target role's
  // (documents/folders/doc_folder_patch.h). 1003 for another format or a
  // missing patch or options.
  QelSavedError import_patch(int32_t format, QxDocumentImportExportData* data,
                             QxBivaneDocumentExportOptions* import_options, SVqUserSettings* settings,
                             VqUserInterface* ui, QxDocumentImportExportState* extra) override;
  // Format 0 (the result) is the batch write; the others are written by
  // the base (statuses, templates, reports) and serialize_output (patch).
  QelSavedError realize(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings, VqUserInterface* ui,
                        QxBivaneDocumentExportOptions* export_options) override;
  // A document with an output and no writable output location is told to
  // choose one first ("Please choose where to write the merge result before
  // saving it.", 1004). The output folder made when the output is marked
  // and its folder does not exist yet, its new root then attached to the
  // tree (with the output's feeding rule) and listed before anything is
  // written.
  QelSavedError prepare_output_folder(SVqUserSettings* settings, VqUserInterface* ui);
  // 1002 when every used source is defined (the output on a writable file
  // system), else 1007 "Output folders not defined".
  QelSavedError check_output_folders();
  // The shown item of a URL under a side's root (role 5: any side; out:
  // the side taken); the end position when none.
  QxObjectTreeIterator find_item_by_url(IQxDCVFSUrl* url, int32_t& role, VqUserInterface* ui);
  // Renames the side's item to new_name in its folder, after question 40.
  // "", ".", ".." and names holding "/" are refused with 1002 before
  // anything is asked. Failures ask question 9 (retry, skip, cancel).
  QelSavedError rename_item_side(QxFolderDiffTreeObject* object, int32_t side, const QelDescStr& new_name,
                                 bool overwrite, SVqUserSettings* settings, VqUserInterface* ui);

  // --- outputs and side roots ---
  // The sources record applied (nothing when it equals the current one,
  // unless force): the output's root made again, a merge's coordinators
  // told to refresh their output window (QX_COORDINATOR_REFRESH_SIDE, 3),
  // event 2006.
  QelSavedError set_output(const SDocumentSourcesInfo& sources, VqUserInterface* ui, bool force);
  // set_output with the current sources information, forced.
  QelSavedError reapply_sources_info(VqUserInterface* ui);
  // The item document no longer linked to this comparison; 1003 "trying to
  // detach a document which is not linked to a folder comparison." when it
  // was not.
  QelSavedError detach_item_document(QxBivaneDocument* document);
  // The watched changes of the source folders themselves: each side's
  // latest one given to its root item (from the idle poll).
  void apply_file_system_changes(VqUserInterface* ui);
  // A source-control action on the side's item through the plug-in whose
  // mappings take its local path (its path an element of the tool's
  // argument vector, never a shell's text); every problem is logged, the
  // result is 0. descend: whether the job goes on into the item.
  QelSavedError run_source_control_operation(QxFolderDiffTreeObject* object, int32_t side, int32_t action,
                                             const QelDescStr& argument, bool& descend, VqUserInterface* ui);

  // --- marks ---
  // Every item's mark cleared, each changed item's object told (2).
  void clear_marks();

  // --- searching, deleting, what is left to do ---
  struct SSearchState;
  // Modes: 0 find the next match after position (wrapping when asked), 1
  // rename the match at position then find the next, 2 mark every match, 3
  // rename every match; found the (first) match. A regular expression that
  // does not compile is the result.
  QelSavedError search_items(int32_t side, const SQxFolderSearchCriteria& criteria,
                             const QxObjectTreeIterator& position, ItemIterator& iterator, int32_t mode,
                             QxObjectTreeIterator& found, VqUserInterface* ui);
  // search_items over the selection (selection_only) or the whole document.
  QelSavedError find_items(int32_t side, const SQxFolderSearchCriteria& criteria, const QxObjectTreeIterator& position,
                           int32_t mode, QxObjectTreeIterator& found, VqUserInterface* ui);
  // The item brought up to date for the hiding rules (compared when they
  // depend on its state).
  QelSavedError prepare_item_for_search(QxFolderDiffTreeObject* object, VqUserInterface* ui);
  // Deletes the side of each item the iterator yields (a folder whole),
  // through the job engine; with show_progress as a "Deleting..." piece of
  // work whose failure is reported.
  QelSavedError delete_items(ItemIterator& iterator, int32_t side, VqUserInterface* ui, SVqUserSettings* settings,
                             bool show_progress = false);
  // done: no shown item left with a conflict or a write action.
  QelSavedError all_items_done(ItemIterator& iterator, VqUserInterface* ui, bool& done);
  // What a set of items holds: 0 none, 1 all, 2 some (mixed).
  struct SResolutionState {
    uint32_t count = 0;
    uint8_t has_result_action = 0;
    uint8_t has_own_resolution = 0;
  };
  void resolution_state_of_items(SResolutionState& state, QxFolderDiffTreeObject* object);
  // Rule 0 holding this action gives each item its parent item's rules
  // (the root: the document's rules of its kind); no rules list offers it.
  static constexpr int32_t kTakeParentRules = 10;
  // The preset of the ignore (ignore set) and unignore commands and of a
  // script writing "ignored_by_user": ignoring empties the rules (all nine
  // {none, undefined}), unignoring asks for the parent's rules in rule 0;
  // ignored_out is ignore, include_ignored_out its negation.
  static void make_ignore_rules(bool ignore, SQxBivaneRulesSet& rules, bool& ignored_out, bool& include_ignored_out);
  // The rules applied to the items through an undoable resolution command.
  QelSavedError apply_rules_to_items(ItemIterator& iterator, const SQxBivaneRulesSet& rules, bool ignore,
                                     bool override_resolution, bool override_result_action, bool include_ignored,
                                     VqUserInterface* ui);
  // "ID_EDIT_IGNORE_CONFLICT" and "ID_EDIT_UNIGNORE_CONFLICT" over the
  // selected items: the preset applied through apply_rules_to_items
  // (resolutions overridden, written actions only when ignoring, ignored
  // items only when unignoring; undoable). A selected folder that includes
  // its children reaches the hidden items below it, which is how an ignored
  // item is unignored. QEL_ERR_INVALID_PARAMETER for another command.
  QelSavedError run_ignore_command(const QelDescStr& command, ItemIterator& selection, VqUserInterface* ui);
  // Writing an item's "ignored_by_user": the preset with the value as
  // ignore, overlaid on the item alone (not undoable) with the current
  // operation count as stamp. Whether something that shows changed.
  bool set_ignored_by_user(QxFolderDiffTreeObject* object, bool ignore);
  // The written result of each selected item forgotten (its result
  // action: written again by the next write), with its descendants when
  // the entry includes its children. 0.
  QelSavedError reset_written_state(const VisualSelection& selection, VqUserInterface* ui);
  struct SCompareAgain {
    QxItemKey key = 0;
    int32_t walk_kind = 0;
  };
  // compare_item_again for each view item (no user interface); 0.
  QelSavedError compare_items_again(const std::vector<SCompareAgain>& list, SVqUserSettings* settings);

  // --- presentation (doc_folder_presentation.cpp) ---
  // The value of a column for the node on a side (ids of
  // doc_folder_presentation.h); empty (null) when there is none. for_display
  // gives the shown forms ("N/A", " ", "?"); numeric_counts gives the change
  // count as a number. Asking the name of an item compared from several
  // sources moves it to the head of the comparison queue.
  wxVariant column_value(QxFolderDiffTreeObject* node, int32_t side, int32_t column, bool for_display,
                         bool numeric_counts);
  // column_value for display as text: doubles by their integer part, dates
  // as local "%Y/%m/%d %H:%M:%S", strings as they are, anything else empty.
  QelDescStr column_text(QxFolderDiffTreeObject* node, int32_t side, int32_t column);
  // The colour index of one side of an item (0 normal to 7 unknown) and
  // the item's resolution summary (0 none, 1 own action, 2 conflict; left
  // as the caller set it until the item's identities are known).
  void get_side_state(const SFolderItemDiffStatus& status, int32_t side, int32_t& summary, int32_t& colour);
  // The same with the item context given (item_context(), made once by a
  // caller that asks for many items).
  void get_side_state(const SFolderItemDiffStatus& status, int32_t side, const SFolderItemContext& context,
                      int32_t& summary, int32_t& colour);
  // The output side's texts: the resolution (column 5) and the remaining
  // write actions (column 6).
  QelDescStr resolution_text(QxFolderDiffTreeObject* node);
  QelDescStr remaining_actions_text(QxFolderDiffTreeObject* node);
  // The change count of a side (column 7): a number with numeric_counts
  // (null when none), else its text ("Comparison error", "$0$1" with " ?"
  // while a folder's count is incomplete, "?" or empty).
  wxVariant change_count(QxFolderDiffTreeObject* node, int32_t side, bool numeric_counts);
  // The cell style bits of a side's column: bit 0 the cell flag (column
  // 1), bits 2 to 4 the text-colour argument, bits 5 to 7 the background's.
  uint32_t get_style(QxFolderDiffTreeObject* node, int32_t side, int32_t column);
  // The image (folder_presentation::Image) of a side's column, -1 for none.
  int32_t get_image(QxFolderDiffTreeObject* node, int32_t side, int32_t column);
  // The colours of a style argument, from the shared display colours;
  // the background of argument 0 is the view's own (none).
  QelColour get_text_colour(int32_t argument) const;
  std::optional<QelColour> get_background_colour(int32_t argument) const;
  // The presentation order of two items (-1, 0, 1) by the display options.
  int32_t compare_items(QxFolderDiffTreeObject* a, QxFolderDiffTreeObject* b);
  // Whether the item is shown: it passes the hiding rules, or hidden
  // items are shown; its visible flag brought up to date.
  bool is_item_visible(QxFolderDiffTreeObject* node);
  // The presenter of the shown tree (rule 1's), made on first use.
  folder_presentation::QxFolderTreePresenter& presenter();

  // --- saving and reports (doc_folder_saved.cpp, doc_folder_report.cpp) ---
  // The report's item element and its sides; the sub-report of one item.
  struct SReportGenerationCtxt;
  struct SXmlFolderStackEntry {
    XmlSerializer::Node* element = nullptr;
    QxObjectTreeIterator position;
  };
  QelSavedError write_report_item(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QxObjectTreeIterator& position, std::vector<SXmlFolderStackEntry>& stack,
                                  SReportGenerationCtxt& context);
  QelSavedError generate_item_sub_report(const QxObjectTreeIterator& position, SVqUserSettings* settings,
                                         VqUserInterface* ui, SReportGenerationCtxt& context);
  // The statistics of a scope: 0 the whole document, 1 marked items, 2 the
  // selection (its items' own figures, a folder's only when none of its
  // items was listed).
  QelSavedError compute_statistics(QelDataSet& statistics, ItemIterator* iterator, VqUserInterface* ui,
                                   SVqUserSettings* settings, int32_t scope);
  // One saved item (status files: with_details) under the parent element;
  // left out when it adds nothing to its parent's state.
  QelSavedError write_item(const SFolderItemDiffStatus& status, bool with_details, const SFolderItemDiffStatus& parent,
                           XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent_element);
  // One saved item back into a status; the folder flag goes to the caller.
  QelSavedError read_item(SFolderItemDiffStatus& status, XmlSerializer& serializer, XmlSerializer::Node* element,
                          bool& folder);
  // The text report's body streamed folder by folder
  // (doc_folder_stream_report.cpp): whether this report (to target, none
  // for standard output) can be, and the walk itself, which writes
  // "details" and "statistics" below the root.
  bool can_stream_text_report(const QxBivaneDocumentExportOptions* export_options,
                              const SSourceDescription* target) const;
  QelSavedError stream_text_report(XmlSerializer& serializer, XmlSerializer::Node* root, VqUserInterface* ui);
  struct SStreamWalk;
  // The report body under the envelope's root; target: the report's own
  // output (null: the report names no file, its sub-reports go to a
  // private temporary folder).
  QelSavedError export_folder_report(XmlSerializer& serializer, XmlSerializer::Node* root, SSourceDescription* target,
                                     QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui);
  // The status file's (1) or template's (2) part: "session-options" and
  // "items-tree"; another format is refused with 1091.
  QelSavedError save_document_part(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root);
  QelSavedError load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                    XmlSerializer::Node* root, SLoadedStartOptions& record,
                                    VqUserInterface* ui) override;

  // --- scripting (doc_folders_script.h) ---
  class ItemScripter;
  class ChildrenScripter;
  class ItemMetadataScripter;
  class SelectionScripter;
  class FolderRuntimeInfoScripter;
  // The document's script objects: its item registry (one item scripter per
  // tree object) and its live selections, detached when the document goes.
  struct SScriptState;
  SScriptState& script_state();
  RuntimeInfoScripter* create_runtime_info_scripter() override;
  // "root" before the members every document has.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  // Whether the background comparisons are stopped (paused).
  bool background_comparisons_stopped() const { return m_scheduler && m_scheduler->stopping; }
  // Whether a job's walk over the items (which lists the folders it
  // reaches) is under way.
  bool is_visiting_sub_folders() const { return m_job != 0; }

  // --- the folder context's owner ---
  void discard_listings() override {}
  void reapply_presentation() override {}
  void sort_again() override {}
  void display_options_changed() override {}

 private:
  bool has_url(int32_t side) const;
  bool uses_side(int32_t side) const;
  void release_tree();
  void inherit_rules(const QxFolderItemNode* parent, QxFolderItemNode* child) const;
  static void children_listed(SPresentationContext* context, const QxObjectTreeIterator& position, void* data);
  // The listed children of a shown item named, visited and given their
  // statuses; the item's listing errors and listed state.
  void take_listed_children(QxFolderDiffTreeObject* object, QxObjectTreeNode* shown, QxObjectList* children);
  // The node's status bound (made when missing, under its parent's).
  QxFolderItemNode* bind_item_status(QxFolderDiffTreeObject* object);
  // The sides' metadata, presence, kinds and quick identities of the item.
  void compute_item_identities(QxFolderDiffTreeObject* object, QxFolderItemNode* node);
  // The same from each side's metadata (null: the side lacks the item).
  void compute_identities_of_sides(SFolderItemDiffStatus& status, const SQxFileMetaData* const sides[kSides]) const;
  // What the item would count, from its current state or its snapshot.
  void item_contribution(const SFolderItemDiffStatus& status, bool snapshot, QelDataSet& out) const;
  // Whether the item counts as a folder: a folder on some side, unless it
  // is a file on another side whose folder side the name filters leave out
  // (no sub-folder compared): then it counts as the file it shows.
  bool counts_as_folder(const SFolderItemDiffStatus& status) const;

  struct SPendingWork {
    QelDescStr path;
    QxFolderItemNode* node = nullptr;
    bool recompute = false;
    bool notify = false;
  };
  // The pending work's paths hashed by their length and their last bytes
  // (an item's own name ends its path), not whole: every queueing walks up
  // the item's folders, and hashing each whole path there made the upkeep
  // of a deep chain of folders grow with the cube of its depth.
  struct PathHash {
    size_t operator()(const QelDescStr& text) const noexcept {
      constexpr uint32_t kTail = 64;
      const uint32_t length = text.byte_length();
      const uint8_t* data = text.get_data();
      uint64_t h = (uint64_t{length} << 8 ^ text.get_encoding()) * 0x9E3779B97F4A7C15ull;
      for (uint32_t at = length > kTail ? length - kTail : 0; at < length; ++at) h = (h ^ data[at]) * 0x100000001B3ull;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };

  SFullDocOptions m_full;
  SSourceCachedInformation m_cache[kSides];
  QxObjectPtr m_side_roots[kSides];
  QxFolderItemTree m_items;
  folder_document::FlushThrottle m_throttle;
  std::list<SPendingWork> m_pending;
  std::unordered_map<QelDescStr, std::list<SPendingWork>::iterator, PathHash> m_pending_index{
      QxFolderItemTree::kIndexBuckets};
  QxObjectPtr m_root_object;
  QxRequestPtr m_root_request;
  QxDiffTreeFeeder m_diff;
  QxFspTreeFeeder m_files;
  // Its items' requests hold the listed objects (and so the items' tree
  // objects) until the tree is released.
  QxGuiTemplatedObjectManagement m_management;
  std::unique_ptr<folder_presentation::QxFolderTreePresenter> m_presenter;
  QelRefPtr<QxFolderDiffContext> m_context;
  QxCommandProcessor m_undo;
  std::unique_ptr<QxBvFolderComparisonsScheduler> m_scheduler;
  bool m_compare_names_sensitively = true;
  // What the last batch write left: 0 none since loading, 1 every item
  // resolved and written, 2 some unresolved or failed.
  uint8_t m_batch_outcome = 0;
  bool m_verdicts_only = false;
  // The report is being made for the shipped text stylesheet's writer
  // (write_text_report): its items carry only what that text reads.
  bool m_text_outline = false;
  // The streamed text report gave up: the document makes it.
  bool m_stream_declined = false;
  uint8_t m_scan = 0;
  uint8_t m_job = 0;
  uint32_t m_loads = 0;
  uint32_t m_flushes = 0;
  double m_fresh_date = 0;
  std::thread::id m_owner_thread = std::this_thread::get_id();
  std::unique_ptr<SScriptState> m_script;

  wxDECLARE_DYNAMIC_CLASS(QxBivaneFoldersDocument);
};
