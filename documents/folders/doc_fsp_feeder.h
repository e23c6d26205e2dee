#pragma once
// File-system trees: folders reached through the virtual file system made
// into trees of objects.
//
// QxFspTreeObject is one item (a root made from a URL, or an entry of a
// folder listing) with its metadata. QxFspTreeFeeder lists a folder object
// through a QxFspFolderRequest, plainly (rule 2) or through name filters
// (rule 1: the rule's context object is a QxFspTreeCtxt, whose filter runs
// in the feeder's QxFilterTreeFeeder). A request keeps its children in name
// order, one per name, watches its folder through the file system (each
// listed folder watched by itself, folder_itself set, also in recursive
// listings: never ahead of the listing) and follows its metadata events;
// it lists again when refreshed to a date later than its last listing.
//
// Polling, all on the GUI thread: tf_process_pending completes at most one
// finished listing (a request's update completes its own),
// process_one_metadata_event applies one queued change.
// Metadata events are queued by the file systems (from any thread) with the
// 32-bit cookie each request's watch was given; the feeder maps cookies to
// live requests, and a dying request purges its cookie from the queue.
// A listing served from the listing cache completes inside
// tf_get_children: the caller's list gets the children and no event is
// sent. A folder that cannot be listed completes with its error (is_complete
// reports it), no children, and, when watched, 1003 (empty) then 1005.
#include <cstdint>
#include <map>
#include <unordered_map>

#include <wx/object.h>

#include "documents/folders/doc_filter_feeder.h"
#include "foundation/io/qel_name_pattern.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_object_model.h"

class QelRunnableHandler;
class QxFspTreeFeeder;

// The numbered properties of file-system objects.
namespace QxFspProperty {
inline constexpr int32_t kName = 0;  // texts 0 and 1: the name
inline constexpr int32_t kAltName = 1;
inline constexpr int32_t kSize = 4;  // integer: bytes
inline constexpr int32_t kDate = 5;  // date: the modification date
}  // namespace QxFspProperty

// What the property-change events of these trees carry.
namespace QxFspChange {
inline constexpr int32_t kNameFilters = 1;  // a context's name filters changed
inline constexpr int32_t kMetadata = 2;     // an object's metadata changed
inline constexpr int32_t kKind = 8;         // between folder/existing and file/deleted
}  // namespace QxFspChange

class QxFspTreeObject final : public QxTreeObject, public wxObject {
 public:
  // The mask a root's metadata is read with: path, date, kind, deleted.
  static constexpr uint32_t kRootFields = 0x149;

  // Not a root, no URL, the default record.
  QxFspTreeObject();
  QxFspTreeObject(bool root, IQxDCVFSUrl* url, const SQxFileMetaData& record);
  QxFspTreeObject(bool root, IQxDCVFSUrl* url, SQxFileMetaData&& record);

  // Error 0, the dates NaN, empty path, rights 0, size -1, mask 0.
  static SQxFileMetaData default_metadata();
  // A new root for the URL (null for a null URL): its item's metadata with
  // kRootFields (read afresh when flags is not 0); no item gives a record
  // marked deleted (mask 0x100); an error while binding or reading goes
  // into the record's error.
  static QxObjectPtr make_root(IQxDCVFSUrl* url, uint32_t flags);

  // The side selector is ignored. Date 5: the modification date (mask 0x2);
  // integer 4: the size (mask 0x80); texts 0 and 1: the name.
  bool get_date_property(int32_t& side, int32_t property, double& date) override;
  bool get_reserved_property(int32_t& side, int32_t property, QelDescStr& value) override;
  bool get_integer_property(int32_t& side, int32_t property, double& value) override;
  bool get_text_property(int32_t& side, int32_t property, QelDescStr& text) override;
  void refresh(double /*date*/, VqUserInterface* /*argument*/, QxObject* /*context*/) override {}
  // The feeder answers instead.
  bool may_have_children() override { return false; }

  // The name with its extension: of the URL's path for a root, of the
  // metadata path otherwise.
  QelDescStr name() const;
  // A root's own URL (or the stored one when there is no parent URL); for
  // a listed object, the parent folder's URL joined with the name.
  void get_url(QxUrlPtr& out) const;
  // get_url, then bind (null when there is no item).
  QelSmartPtr<IQxDCFileSystemItem> bind_item() const;
  bool exists() const { return !metadata.deleted; }
  void get_error(QelSavedError& out) const { out = metadata.error; }
  // Nothing when equal; otherwise the record is copied and property 2 (or
  // 8, with notify, when the object moves between folder-or-unknown and
  // existing on one hand and file-or-deleted on the other) goes to the
  // watchers: posted through the handler when there is one, else sent now.
  void update_metadata(const SQxFileMetaData& record, bool notify, QelRunnableHandler* handler = nullptr);

  int32_t is_root = 0;
  QxUrlPtr url;  // a root's URL; a listed object's parent folder URL
  SQxFileMetaData metadata;

 private:
  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxFspTreeObject);
};

// 1 a known folder, 0 a known file, 2 when the kind is not known (also for
// objects that are not file-system objects).
int32_t get_known_flag_tristate(const QxObject* object);

// A name-filter context: include and exclude pattern lists and their case
// rule. Counting is left to the derived classes.
class QxFspTreeCtxt : public QxObject, public wxObject {
 public:
  QxFspTreeCtxt() : name_filter(3, true) {}

  // texts[0] the include list, texts[1] the exclude list. The same texts
  // and case flag again change nothing. Otherwise the filter is built again
  // (case mode 0 with case, 1 without) and changed_out is set, or, without
  // changed_out, property 1 goes to the watchers now.
  void set_name_filters(const QelDescStr texts[2], bool case_sensitive, bool* changed_out);

  QelDescStr include_patterns;
  QelDescStr exclude_patterns;
  bool case_sensitive = false;
  QelNameFilter name_filter;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxFspTreeCtxt);
};

// The filter of the name-filtered listing: a known file's name is matched
// with the context's file set, anything else with its folder set. A
// non-file-system object raises QEL_ERR_INCONSISTENT "filter_one_filename".
bool filter_one_filename(const QxObjectPtr& object, const QxObjectPtr& filter_context);

class QxFspFolderRequest final : public QxRequest {
 public:
  QxFspFolderRequest(QxFspTreeFeeder* feeder, QxFspTreeObject* object);
  // Ends the watch, cancels a running listing, forgets its cookie (and its
  // queued events).
  ~QxFspFolderRequest() override;

  // changed_at becomes the date, then update.
  void refresh(double date, VqUserInterface* argument, QxObject* request_context) override;
  // The last listing error into status (its state left as it is); true
  // when no listing waits: none runs, and an ended one was collected (its
  // children listed to the watchers).
  bool is_complete(QxRequestStatus& status, QxObject* request_context) override;
  // Collects a listing that ended (complete_listing); else lists the
  // folder again when it is stale: not while a listing runs, and once
  // listed only when changed_at is later than listed_at. 0.
  [[nodiscard]] int32_t update(VqUserInterface* argument, QxObject* request_context) override;

  bool is_listing() const { return listing_job && !listing_job->is_ended(); }
  // The job's error (none without a job) becomes the request's; both dates
  // become now; the contents are collected; when watched, 1003 with every
  // child, then 1005.
  void complete_listing();
  // Each entry (the count read again after each) moved out of the
  // contents (the request's own) as a child unless its name is taken; the
  // contents are released.
  void collect_entries(IQxDCFolderContents& listed);
  // Appends every child in name order.
  void deliver_children(QxObjectList& list) const;
  // One change of an entry of the folder: removal (1002), a changed record
  // (property 2 on the child), a new name (1001); a removal of an unknown
  // name does nothing.
  void on_metadata_changed(IQxDCVFSUrl* folder_url, const SQxFileMetaData& record);

  QxFspTreeObject* folder_object() const;
  QxFspTreeFeeder* fsp_feeder() const;
  // Starts a listing through the folder (list: list_contents, else
  // start_listing); a thrown error becomes the request's.
  void start(IQxDCFolder& folder, bool list, double date, VqUserInterface* argument);

  QelRefPtr<IQxDCFileSystem::KeepAlive> watch_registration;
  QelSmartPtr<QelRunnable> listing_job;
  QelSmartPtr<IQxDCFolderContents> contents;
  QelSavedError error;
  double listed_at = QX_NO_DATE;
  double changed_at = QX_NO_DATE;
  uint32_t watch_cookie = 0;
  // The folder's URL as the request was made for it (what get_url of the
  // object gives), so that entries need not make it again.
  QxUrlPtr listed_url;

  // The children by name (CQELFileName::compare, default case mode). The
  // request only keeps them alive: whoever is told of them watches them.
  struct NameOrder {
    bool operator()(const CQELFileName& a, const CQELFileName& b) const;
  };
  std::map<CQELFileName, QxCountedPtr<QxFspTreeObject>, NameOrder> children;
};

class QxFspTreeFeeder : public QxTreeFeeder {
 public:
  class FilterCtxt;
  static constexpr int32_t kFilteredListing = 1;
  static constexpr int32_t kPlainListing = 2;

  QxFspTreeFeeder();
  // Tells its watchers, drops the filter contexts, the pending requests and
  // the event queue, then the filter feeder.
  ~QxFspTreeFeeder() override;

  // A file-system object that is not a known file and not deleted.
  bool tf_may_have_children(SFeedingContext* context, QxObjectPtr object) override;
  // Rule 1: the filtered listing through the context object's FilterCtxt
  // (nothing when it is no QxFspTreeCtxt); rule 2: the plain listing; 0.
  [[nodiscard]] int32_t tf_get_children(SFeedingContext* context, QxObjectPtr object, QxObjectList& children,
                                        QxRequestPtr& request) override;
  bool tf_is_own_object(SFeedingContext* context, QxObjectPtr object) override;
  // Completes at most one finished listing; true when it did.
  bool tf_process_pending() override;
  // An object added (1001) or removed (1002) by a listing this feeder
  // receives events of goes at once to the watchers of the request the
  // link's cookie names (nothing without one, or when it is the sender).
  void on_object_fed(QelWatcherBase* link, QxObjectPtr object, bool added) override;

  // False while suspended or when the queue is empty; else applies the
  // oldest event to its request.
  bool process_one_metadata_event();
  void process_metadata_events();
  void suspend() { ++m_suspend_count; }
  void resume();
  // The filter context of the name-filter context (made on first use),
  // with a reference taken.
  QelRefPtr<FilterCtxt> get_filter_context(QxFspTreeCtxt* context);

  QxFilterTreeFeeder& filter_feeder() { return m_filter_feeder; }
  IQxDCFileSystem::MetadataEventQueue* metadata_events() const { return m_metadata_events.get(); }
  uint32_t pending_count() const { return static_cast<uint32_t>(m_pending_listings.count()); }
  // The handler property changes of listed objects are posted through:
  // the one set, else the file systems' application's (none: sent at once).
  void set_runnable_handler(QelRunnableHandler* handler) { m_handler = handler; }
  QelRunnableHandler* runnable_handler() const;

  bool watch_items = true;
  bool recursive_listing = false;

 private:
  friend class QxFspFolderRequest;
  uint32_t register_watch_target(QxFspFolderRequest* request);
  void forget_watch_target(uint32_t cookie);

  QxFilterTreeFeeder m_filter_feeder;
  std::unordered_map<QxFspTreeCtxt*, QelRefPtr<FilterCtxt>> m_filter_contexts;
  int32_t m_next_filter_rule = 1;
  uint32_t m_suspend_count = 0;
  QelRefPtr<IQxDCFileSystem::MetadataEventQueue> m_metadata_events;
  CQELList<QxRequestPtr> m_pending_listings;
  std::unordered_map<uint32_t, QxFspFolderRequest*> m_watch_targets;
  uint32_t m_next_cookie = 1;
  QelRunnableHandler* m_handler = nullptr;
};

// Binds a name-filter context to the feeder's filtering: a rule of the
// filter feeder (an id of its own, its context object this FilterCtxt,
// filter_one_filename, the source rule 2 of the owning feeder) and a
// watcher on the context, whose property changes it passes on to its own
// watchers (the filtered listings built on it).
class QxFspTreeFeeder::FilterCtxt final : public QxObject,
                                          public IQxObjectEvents,
                                          private Qel::RefCounted<FilterCtxt> {
 public:
  FilterCtxt(QxFspTreeFeeder* feeder, QxFspTreeCtxt* context, int32_t rule_id);
  ~FilterCtxt() override;

  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }

  void on_property_changed(QelWatcherBase* link, int32_t property) override;

  // The rule without its context object (the filter feeder's copy holds
  // this object).
  SFilterTreeFeedingRule rule;
  QxFspTreeFeeder* feeder;
  QxFspTreeCtxt* context() const { return static_cast<QxFspTreeCtxt*>(m_context.get()); }

 private:
  friend class Qel::RefCounted<FilterCtxt>;
  QxObjectPtr m_context;  // receiver this object
};

class IQxFolderDiffContextOwner;
class QxBvFoldersDiffOptions;
class SQxBivaneAllDocumentsOptions;

// What the folder comparison's name-filter context needs of its document.
class IQxFolderDiffContextOwner {
 public:
  // The document's kind is a three-way comparison or merge.
  virtual bool is_three_way() const = 0;
  // Its items are listed again.
  virtual void discard_listings() = 0;
  // Its object management applies its presentation rules again.
  virtual void reapply_presentation() = 0;
  // Its object management sorts its tree again.
  virtual void sort_again() = 0;
  // Its display options changed.
  virtual void display_options_changed() = 0;

 protected:
  ~IQxFolderDiffContextOwner() = default;
};

// The name-filter context of a folder comparison, kept in step with the
// document's options ("folders": the names filters of the criteria and
// their case rule).
class QxFolderDiffContext final : public QxFspTreeCtxt, private Qel::RefCounted<QxFolderDiffContext> {
 public:
  // Installs the names filters of the options (no event).
  QxFolderDiffContext(IQxFolderDiffContextOwner* document, SQxBivaneAllDocumentsOptions* options);

  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }

  // Takes the new options into the stored record (shallow or whole) and
  // tells the document what changed; refresh_out says whether anything
  // did. The new three-way state.
  bool set_options(const SQxBivaneAllDocumentsOptions& options, bool shallow, bool* refresh_out);

  IQxFolderDiffContextOwner* document;
  SQxBivaneAllDocumentsOptions* options;
  bool three_way = false;

 private:
  friend class Qel::RefCounted<QxFolderDiffContext>;
  void install_filters(QxBvFoldersDiffOptions& folder_options, bool* changed_out);
};
