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
// Not here yet: the object management of the view with its presentation,
// the content comparisons of the scheduler, write actions, jobs, saving and
// reports (they come with the item states and the presentation); until then
// items are known from their metadata only, and the saving and export
// operations refuse with QEL_ERR_NOT_SUPPORTED.
//
// GUI thread only.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_command_processor.h"
#include "documents/doc_write_policy.h"
#include "documents/doc_comparison_task.h"
#include "documents/folders/doc_folder_item_states.h"
#include "documents/folders/doc_folder_scheduler.h"
#include "documents/folders/doc_folder_item_tree.h"
#include "documents/folders/doc_folder_sources.h"
#include "foundation/concurrency/qel_watched.h"

class QxBvFoldersDiffOptions;

// The task that compares one item: a comparison task of the item's sources,
// with the item it compares.
class QxBivaneFolderComparisonTask final : public QxBivaneComparisonTask {
 public:
  QxBivaneFolderComparisonTask() { ++s_alive; }
  ~QxBivaneFolderComparisonTask() override { --s_alive; }
  // The tasks alive (a test's count of what the comparisons hold).
  static int32_t alive() { return s_alive.load(std::memory_order_relaxed); }
  QxObjectPtr item;

 private:
  static inline std::atomic<int32_t> s_alive{0};
};

class QxBivaneFoldersDocument : public QelWatchableForward<QxBivaneDocument>,
                                public IQxFolderDiffContextOwner,
                                public IQxFolderComparisonHost {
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
  // create is set; the root for an empty path.
  QxFolderItemNode* ensure_path_status(const QelDescStr& path, bool create);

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
  QelSavedError save_to_xml_inner(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root,
                                  SSourceDescription* target, QxBivaneDocumentExportOptions* export_options,
                                  VqUserInterface* ui) override;
  QelSavedError export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) override;
  // Writing the merge result and the folder reports and patches are not
  // built yet: every output is refused (1091) before anything is written.
  QelSavedError save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                            VqUserInterface* ui, int32_t& io_format, QxBivaneDocumentExportOptions* export_options,
                            bool& handled) override;
  QelSavedError create_viewer(IQxCoordinator* coordinator, wxWindow* parent, const QelDescStr& placeholder,
                              const SQxViewerCreation& creation, QxDiffViewer*& viewer) override;
  QelSavedError create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) override;
  QelSavedError update_status_bar(VqUserInterface* ui) override;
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
  // "Scan sub-folders": on, every item is scheduled when listed.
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

  // --- the folder context's owner ---
  void discard_listings() override {}
  void reapply_presentation() override {}
  void sort_again() override {}
  void display_options_changed() override {}

 private:
  bool has_url(int32_t side) const;
  bool uses_side(int32_t side) const;
  void release_tree();
  void count_item(const SFolderItemDiffStatus& status, QelDataSet& statistics) const;
  void inherit_rules(const QxFolderItemNode* parent, QxFolderItemNode* child) const;

  struct SPendingWork {
    QelDescStr path;
    QxFolderItemNode* node = nullptr;
    bool recompute = false;
    bool notify = false;
  };
  struct PathHash {
    size_t operator()(const QelDescStr& text) const noexcept { return QelDescStr::hash(text); }
  };

  SFullDocOptions m_full;
  SSourceCachedInformation m_cache[kSides];
  QxObjectPtr m_side_roots[kSides];
  QxFolderItemTree m_items;
  folder_document::FlushThrottle m_throttle;
  // The children requests of the listed objects: they hold the listed
  // objects (and so the items' tree objects) until the tree is released.
  std::unordered_map<QxObject*, QxRequestPtr> m_listings;
  std::list<SPendingWork> m_pending;
  std::unordered_map<QelDescStr, std::list<SPendingWork>::iterator, PathHash> m_pending_index{
      QxFolderItemTree::kIndexBuckets};
  QxObjectPtr m_root_object;
  QxRequestPtr m_root_request;
  QxDiffTreeFeeder m_diff;
  QxFspTreeFeeder m_files;
  QelRefPtr<QxFolderDiffContext> m_context;
  QxCommandProcessor m_undo;
  std::unique_ptr<QxBvFolderComparisonsScheduler> m_scheduler;
  bool m_compare_names_sensitively = true;
  uint8_t m_scan = 0;
  uint8_t m_job = 0;
  uint32_t m_loads = 0;
  uint32_t m_flushes = 0;
  double m_fresh_date = 0;

  wxDECLARE_DYNAMIC_CLASS(QxBivaneFoldersDocument);
};
