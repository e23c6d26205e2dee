/*
 * Lists folders of a virtual file system as object trees, keeps them current from change events,
 * and narrows them by name patterns. tf_get_children makes a request for a folder, sets its watch
 * and starts a listing; this either ends at once and fills the caller's list, or waits in
 * m_pending_listings until tf_process_pending collects it. Later changes arrive in the event
 * queue, where a cookie leads back to the request whose children are altered. Filtered listings
 * run through a FilterCtxt, with the plain listing as their source. The folder comparison's
 * context feeds document options into those patterns.
 */
#include "documents/folders/doc_fsp_feeder.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "documents/doc_app.h"
#include "documents/folders/doc_folder_options.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_registry.h"

// The dynamic form lets wxWidgets create the object from its class name, so the default
// constructor has to stay.
wxIMPLEMENT_DYNAMIC_CLASS(QxFspTreeObject, wxObject);
// The abstract form has no creation by name: the class leaves its reference counting to derived
// classes and cannot be instantiated.
wxIMPLEMENT_ABSTRACT_CLASS(QxFspTreeCtxt, wxObject);

namespace {

// A mask bit tells whether its field was filled in. With mask 0 the kind is unknown, and the
// record does not count as a file even though is_folder may be false.
bool is_known_file(const SQxFileMetaData& record) {
  return (record.mask & SQxFileMetaData::kIsFolder) != 0 && !record.is_folder;
}

// A folder, or of no known kind, and not deleted.
bool may_hold_children(const SQxFileMetaData& record) { return !is_known_file(record) && !record.deleted; }

// Needs both the bit and the value: a record whose deleted field is set while its mask bit is
// clear is treated as an ordinary change, not as a removal.
bool marks_deletion(const SQxFileMetaData& record) {
  return (record.mask & SQxFileMetaData::kDeleted) != 0 && record.deleted;
}

// The separator somewhere in the text; UTF-16 (what listings give) is
// scanned unit by unit (no surrogate is a separator).
bool holds_separator(const QelDescStr& text) {
  if (text.get_encoding() == QelEncoding::utf16) {
    const auto* units = reinterpret_cast<const char16_t*>(text.get_data());
    // The byte length is halved because a UTF-16 unit takes two bytes: "ab" has 4 bytes, so 2
    // units are scanned.
    return std::find(units, units + text.byte_length() / 2, char16_t{CQELFileName::kNativeSeparator}) !=
           units + text.byte_length() / 2;
  }
  int64_t separator = 0;
  return text.find_char(CQELFileName::kNativeSeparator, &separator);
}

// A path ending in a separator is trimmed first, since otherwise the part after the last separator
// would be empty. An empty path takes the long way too.
QelDescStr last_name(const CQELFileName& path) {
  // A listing's entries carry bare names: nothing to trim or split.
  const QelDescStr& text = path.get_path();
  if (!text.is_empty() && !holds_separator(text)) return text;
  const CQELFileName trimmed(path.without_trailing_separator());
  return trimmed.get_name(true);
}

// last_name as a key of the children: a bare name shares the record's path
// (one string copy, not two).
CQELFileName name_key(const CQELFileName& path) {
  const QelDescStr& text = path.get_path();
  if (!text.is_empty() && !holds_separator(text)) return path;
  return CQELFileName(last_name(path));
}

}  // namespace

// --- objects -------------------------------------------------------------------------------------

SQxFileMetaData QxFspTreeObject::default_metadata() {
  // Size -1 and mask 0 stand for "nothing read yet", so a size of 0 stays distinct from an unknown
  // one.
  SQxFileMetaData record;
  record.size = -1.0;
  record.mask = 0;
  return record;
}

QxFspTreeObject::QxFspTreeObject() : metadata(default_metadata()) {}

QxFspTreeObject::QxFspTreeObject(bool root, IQxDCVFSUrl* folder_or_own_url, const SQxFileMetaData& record)
    : is_root(root ? 1 : 0), url(folder_or_own_url), metadata(record) {}

QxFspTreeObject::QxFspTreeObject(bool root, IQxDCVFSUrl* folder_or_own_url, SQxFileMetaData&& record)
    : is_root(root ? 1 : 0), url(folder_or_own_url), metadata(std::move(record)) {}

QxObjectPtr QxFspTreeObject::make_root(IQxDCVFSUrl* root_url, uint32_t flags) {
  if (!root_url) return QxObjectPtr();
  SQxFileMetaData record = default_metadata();
  // The record is replaced only after get_metadata has returned. When bind or the read throws, it
  // still holds the defaults, and the error is added to those.
  try {
    QelSmartPtr<IQxDCFileSystemItem> item = root_url->bind();
    if (item) {
      SQxFileMetaData read = default_metadata();
      record = item->get_metadata(read, kRootFields, flags != 0, nullptr);
    } else {
      record.mask |= SQxFileMetaData::kDeleted;
      record.deleted = true;
    }
  } catch (const QelError& failure) {  // the root stays, carrying its error
    record.error = QelSavedError(failure);
  }
  return QxObjectPtr(new QxFspTreeObject(true, root_url, record));
}

bool QxFspTreeObject::get_date_property(int32_t& /*side*/, int32_t property, double& date) {
  if (property != QxFspProperty::kDate) return false;
  // The value is written even when the mask says it was not read; the result tells the caller
  // whether to use it.
  date = metadata.modification_date;
  return (metadata.mask & SQxFileMetaData::kModificationDate) != 0;
}

bool QxFspTreeObject::get_reserved_property(int32_t& /*side*/, int32_t /*property*/, QelDescStr& /*value*/) {
  return false;
}

bool QxFspTreeObject::get_integer_property(int32_t& /*side*/, int32_t property, double& value) {
  if (property != QxFspProperty::kSize) return false;
  value = metadata.size;
  return (metadata.mask & SQxFileMetaData::kSize) != 0;
}

bool QxFspTreeObject::get_text_property(int32_t& /*side*/, int32_t property, QelDescStr& text) {
  if (property != QxFspProperty::kName && property != QxFspProperty::kAltName) return false;
  text = name();
  return true;
}

QelDescStr QxFspTreeObject::name() const {
  if (is_root) {
    CQELFileName path;
    // A root's name comes from its URL, so it has one even when reading its metadata failed.
    // Without a URL the path stays empty.
    if (url) url->get_path(path);
    return last_name(path);
  }
  return last_name(metadata.path);
}

void QxFspTreeObject::get_url(QxUrlPtr& out) const {
  // For a listed object url is the parent folder, so handing it out as it stands would name the
  // wrong item; the object's own URL has to be built from the name.
  if (is_root || !url) {
    out = url;
    return;
  }
  QelSmartPtr<IQxDCFileSystem> file_system;
  url->get_file_system(file_system);
  if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, u"URL with no file system associated in bind");
  QxUrlPtr child;
  const QelError made = file_system->get_relative_url(url.get(), name(), child);
  // get_relative_url reports failure by its return value, which is turned into an exception here.
  // Callers such as bind_item and update therefore have one kind of failure to handle.
  if (qel_is_error(made.code())) throw made;
  out = child;
}

QelSmartPtr<IQxDCFileSystemItem> QxFspTreeObject::bind_item() const {
  QxUrlPtr own;
  get_url(own);
  if (!own) return QelSmartPtr<IQxDCFileSystemItem>();
  return own->bind();
}

void QxFspTreeObject::update_metadata(const SQxFileMetaData& record, bool notify, QelRunnableHandler* handler) {
  // The mask is compared as well, so a record with the same values but more known fields still
  // counts as a change.
  if (record.is_equal(metadata) && record.mask == metadata.mask) return;
  // The old kind has to be worked out before metadata is overwritten. Example with notify set: a
  // record with mask 0 may hold children; a new one with the kIsFolder bit and is_folder false may
  // not, so the property sent is kKind. Without notify the same change goes out as kMetadata.
  const bool was_container = may_hold_children(metadata);
  const bool is_container = may_hold_children(record);
  const int32_t property = notify && was_container != is_container ? QxFspChange::kKind : QxFspChange::kMetadata;
  metadata = record;
  if (handler)
    post_property_changed(handler, property);
  else
    notify_property_changed(property);
}

int32_t get_known_flag_tristate(const QxObject* object) {
  const auto* item = dynamic_cast<const QxFspTreeObject*>(object);
  if (!item || (item->metadata.mask & SQxFileMetaData::kIsFolder) == 0) return 2;
  return item->metadata.is_folder ? 1 : 0;
}

// --- name-filter contexts ------------------------------------------------------------------------

void QxFspTreeCtxt::set_name_filters(const QelDescStr texts[2], bool sensitive, bool* changed_out) {
  // Cleared first, so that the early return for unchanged filters already leaves the right answer.
  if (changed_out) *changed_out = false;
  if (texts[0].compare(include_patterns, 0) == 0 && texts[1].compare(exclude_patterns, 0) == 0 &&
      sensitive == case_sensitive)
    return;
  include_patterns = texts[0];
  exclude_patterns = texts[1];
  case_sensitive = sensitive;
  // The old patterns are dropped before the new ones are added, otherwise both sets would apply.
  // The flag given to add_patterns tells include (true) from exclude (false).
  name_filter.clear();
  name_filter.set_case_mode(sensitive ? 0 : 1);
  name_filter.add_patterns(include_patterns, true);
  name_filter.add_patterns(exclude_patterns, false);
  if (changed_out)
    *changed_out = true;
  else
    notify_property_changed(QxFspChange::kNameFilters);
}

bool filter_one_filename(const QxObjectPtr& object, const QxObjectPtr& filter_context) {
  const auto* item = dynamic_cast<const QxFspTreeObject*>(object.get());
  if (!item) throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(u"$0"), QelDescStr(u"filter_one_filename"));
  // The context may be the FilterCtxt that a filter rule carries or the pattern context itself, so
  // both are tried. When it is neither, there are no patterns and the name passes.
  const auto* binding = dynamic_cast<const QxFspTreeFeeder::FilterCtxt*>(filter_context.get());
  const QxFspTreeCtxt* names = binding ? binding->context() : dynamic_cast<const QxFspTreeCtxt*>(filter_context.get());
  if (!names) return true;
  // An unknown kind gives 2, not 0, and so is matched like a folder: file patterns do not hide an
  // entry that may turn out to hold children.
  const QelNamePatternSet& set = get_known_flag_tristate(item) == 0 ? names->name_filter.file_set()
                                                                     : names->name_filter.directory_set();
  return set.matches_file_name(item->metadata.path.get_path());
}

// --- folder requests -----------------------------------------------------------------------------

bool QxFspFolderRequest::NameOrder::operator()(const CQELFileName& a, const CQELFileName& b) const {
  // Most names are plain UTF-16: compared unit by unit, they need none of
  // the path walk (the same order in the default case mode).
  int32_t order = 0;
  // When the quick comparison cannot decide, it returns false and the full path comparison below
  // does the work. Both must give the same order, or the map would lose track of its keys.
  if (qel_plain_utf16_order(a.get_path(), b.get_path(), order)) return order < 0;
  return a.compare(b, 3) < 0;
}

QxFspFolderRequest::QxFspFolderRequest(QxFspTreeFeeder* owner, QxFspTreeObject* folder)
    : QxRequest(owner, folder) {}

// The watch goes first, so no new events are asked for while the rest is taken down, and the
// cookie goes last, so the purge also reaches events queued up to then. A running listing is asked
// to stop before its job is let go.
QxFspFolderRequest::~QxFspFolderRequest() {
  if (watch_registration) watch_registration.reset();
  if (listing_job) {
    listing_job->request_stop();
    listing_job.reset();
  }
  contents.reset();
  children.clear();
  if (QxFspTreeFeeder* owner = fsp_feeder(); owner && watch_cookie) owner->forget_watch_target(watch_cookie);
}

// The cast relies on the constructor, which takes a QxFspTreeObject. The result can be null, and
// callers check it.
QxFspTreeObject* QxFspFolderRequest::folder_object() const { return static_cast<QxFspTreeObject*>(object()); }
QxFspTreeFeeder* QxFspFolderRequest::fsp_feeder() const { return static_cast<QxFspTreeFeeder*>(feeder()); }

void QxFspFolderRequest::refresh(double date, VqUserInterface* argument, QxObject* /*request_context*/) {
  // A date given while a listing runs starts nothing: update returns early, and complete_listing
  // later sets changed_at to the current time.
  changed_at = date;
  (void)update(argument, nullptr);
}

bool QxFspFolderRequest::is_complete(QxRequestStatus& status, QxObject* /*request_context*/) {
  status.error = error;
  // A listing that ended on the worker is complete only once collected:
  // until then its children are not fed to the watchers.
  return !listing_job;
}

void QxFspFolderRequest::start(IQxDCFolder& folder, bool list, double date, VqUserInterface* argument) {
  // The feeder may already be gone, in which case the listing is not recursive.
  const bool recursive = fsp_feeder() && fsp_feeder()->recursive_listing;
  // A new listing answers for itself: an earlier listing's error does not
  // outlive a listing that succeeds without a job.
  error = QelSavedError();
  try {
    if (list)
      contents = folder.list_contents(contents, QelDateTime(date), argument, listing_job, recursive ? 1u : 0u);
    else
      folder.start_listing(QelDateTime(date), argument, listing_job, recursive ? 1u : 0u);
  } catch (const QelError& failure) {  // the listing's error is the request's
    // Without a job is_listing is false, so the caller goes straight on to complete_listing, which
    // keeps this error because there is no job result to replace it.
    error = QelSavedError(failure);
    listing_job.reset();
  }
}

// Three outcomes: a running listing is left alone, an ended one is collected, and otherwise the
// folder is listed again if it is stale. The result is QEL_OK even on failure; errors are kept in
// the request.
int32_t QxFspFolderRequest::update(VqUserInterface* argument, QxObject* /*request_context*/) {
  if (is_listing()) return QEL_OK;
  if (listing_job) {
    // The listing ended on the worker: its entries are collected now.
    complete_listing();
    return QEL_OK;
  }
  // The comparison is written so that an equal date counts as up to date. With listed_at 10, a
  // changed_at of 10 or NaN returns here, while 11 lists again. A NaN listed_at means never
  // listed, so the check is passed.
  if (!std::isnan(listed_at) && (std::isnan(changed_at) || !(changed_at > listed_at))) return QEL_OK;
  QxFspTreeObject* folder = folder_object();
  if (!folder) return QEL_OK;
  QelSmartPtr<IQxDCFileSystemItem> item;
  try {
    item = folder->bind_item();
  } catch (const QelError& failure) {  // the folder cannot be reached: its listing fails
    error = QelSavedError(failure);
    complete_listing();
    return QEL_OK;
  }
  IQxDCFolder* listing = item ? item->get_folder() : nullptr;
  // Nothing is recorded when the item is missing or is no folder: listed_at stays as it was, so a
  // later update tries again.
  if (!listing) return QEL_OK;
  // After a failed listing the listing cache holds nothing to publish
  // changes against: the folder is listed whole and its entries collected.
  const bool listed_whole = qel_is_error(error.code());
  // listed_whole has to be read before this call, because start clears the error it depends on.
  start(*listing, listed_whole, changed_at, argument);
  if (!is_listing()) {
    complete_listing();
  } else if (QxFspTreeFeeder* owner = fsp_feeder()) {
    // The list takes a reference of its own, through which tf_process_pending finds the request
    // once the job has ended.
    owner->m_pending_listings.push_back(QxRequestPtr())->value.reset(this);
  }
  return QEL_OK;
}

// Ends a listing however it went: job finished, no job needed, or folder not reachable. It runs in
// a fixed order of error, dates, entries, then events, so watchers see a request that is already
// up to date.
void QxFspFolderRequest::complete_listing() {
  // Without a job, the error that start or update stored must stand, so it is touched only when
  // there is a job result.
  if (listing_job) {
    const QelError result = listing_job->get_result();
    error = qel_is_error(result.code()) ? QelSavedError(result) : QelSavedError();
  }
  // Both dates become equal, so the next update does nothing until a refresh brings a later date.
  listed_at = changed_at = QelDateTime::now().value;
  listing_job.reset();
  if (contents) collect_entries(*contents);
  // Checked before the local watcher below is added, since that one would make the count non-zero.
  if (count_watchers() == 0) return;
  // A watcher told of the children may drop the last reference to this request. The local watcher
  // is detached when that happens, and the second event is then not sent from a destroyed object.
  QelWatcherBase alive;
  add_watcher(&alive, this);
  QxRequestEvent listed(QxRequestEventCode::children_listed);
  deliver_children(listed.objects);
  QelWatched::notify(listed);
  if (alive.is_attached()) send(QxRequestEventCode::request_complete);
}

void QxFspFolderRequest::collect_entries(IQxDCFolderContents& listed) {
  // Keeps the contents alive through the loop, whatever happens to the request's own pointer; that
  // one is released at the end.
  QelSmartPtr<IQxDCFolderContents> hold(&listed);
  QxUrlPtr folder_url = listed_url;
  if (!folder_url) {
    if (QxFspTreeObject* folder = folder_object()) folder->get_url(folder_url);
  }
  SQxFileMetaData record;
  for (uint32_t index = 0; index < listed.count(); ++index) {
    // Each entry is collected once and the contents dropped after: the
    // record moves out instead of being copied.
    if (!listed.take(record, index)) break;
    // The key is taken before the record is moved into the new child, because the move may leave
    // the path empty. The next take fills the same record again.
    const CQELFileName key = name_key(record.path);
    // Listings mostly come in name order: a name past the last one goes
    // in at the end with one comparison. A name already there keeps its
    // child (the new one is dropped).
    // The pointer is made in place: one watcher record, never copied.
    children.emplace_hint(children.end(), std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(new QxFspTreeObject(false, folder_url.get(), std::move(record))));
  }
  contents.reset();
}

void QxFspFolderRequest::deliver_children(QxObjectList& list) const {
  // Each pointer is set in its list node (no temporary to copy and drop).
  for (const auto& [name, child] : children) list.push_back(QxObjectPtr())->value.reset(child.get());
}

// Four cases, by whether the name is known and whether the record marks a deletion. Known and
// deleted: the child is removed. Known otherwise: its metadata is replaced, with an event if it
// differs. Unknown and deleted: ignored. Unknown otherwise: a child is added. For example, a
// record for "a.txt" with the kDeleted bit and deleted true erases that child and sends
// object_removed; sent again, it finds no child and does nothing.
void QxFspFolderRequest::on_metadata_changed(IQxDCVFSUrl* folder_url, const SQxFileMetaData& record) {
  const CQELFileName key = name_key(record.path);
  const auto found = children.find(key);
  const bool deletion = marks_deletion(record);
  if (found != children.end()) {
    if (deletion) {
      // The pointer is taken before the erase, as the map's reference may be the last one and the
      // event still has to carry the child.
      const QxObjectPtr child(found->second.get());
      children.erase(found);
      send(QxRequestEventCode::object_removed, child);
      return;
    }
    QxFspTreeObject* child = found->second.get();
    if (record.is_equal(child->metadata)) return;
    // Watchers told directly may cause the child to be dropped, so it is held until the
    // notification has returned.
    const QxObjectPtr hold(child);
    child->metadata = record;
    QelRunnableHandler* handler = fsp_feeder() ? fsp_feeder()->runnable_handler() : nullptr;
    if (handler)
      child->post_property_changed(handler, QxFspChange::kMetadata);
    else
      child->notify_property_changed(QxFspChange::kMetadata);
    return;
  }
  if (deletion) return;
  const QxObjectPtr child(new QxFspTreeObject(false, folder_url, record));
  // The child enters the map before the event goes out, so a watcher that asks for the children in
  // response already finds it.
  children.emplace(key, QxCountedPtr<QxFspTreeObject>(static_cast<QxFspTreeObject*>(child.get())));
  send(QxRequestEventCode::object_added, child);
}

// --- the feeder ---------------------------------------------------------------------------------

QxFspTreeFeeder::QxFspTreeFeeder() : m_metadata_events(new IQxDCFileSystem::MetadataEventQueue) {}

QxFspTreeFeeder::~QxFspTreeFeeder() {
  // Watchers are told first, while the members they might still ask about exist.
  QelWatched::release_watchers();
  for (auto& [context, binding] : m_filter_contexts) {
    // The filter feeder's rule holds the binding: its copy loses it now.
    SFilterTreeFeedingRule emptied = binding->rule;
    m_filter_feeder.set_rule(emptied);
  }
  m_filter_contexts.clear();
  // The pending requests go before the target map and the event queue, since a request dying here
  // may call forget_watch_target, which uses both.
  m_pending_listings.clear();
  m_watch_targets.clear();
  m_metadata_events.reset();
}

QelRunnableHandler* QxFspTreeFeeder::runnable_handler() const {
  if (m_handler) return m_handler;
  QxApp* app = get_file_system_application();
  return app ? app->get_runnable_handler() : nullptr;
}

bool QxFspTreeFeeder::tf_may_have_children(SFeedingContext* /*context*/, QxObjectPtr object) {
  const auto* item = dynamic_cast<const QxFspTreeObject*>(object.get());
  return item && may_hold_children(item->metadata);
}

bool QxFspTreeFeeder::tf_is_own_object(SFeedingContext* /*context*/, QxObjectPtr object) {
  return dynamic_cast<const QxFspTreeObject*>(object.get()) != nullptr;
}

// The filtered rule is handed on to the filter feeder, whose source rule is this feeder's plain
// one; the plain rule makes a request and lists the folder. When nothing can be listed, the result
// is still QEL_OK, with both children and request left untouched.
int32_t QxFspTreeFeeder::tf_get_children(SFeedingContext* context, QxObjectPtr object, QxObjectList& children,
                                         QxRequestPtr& request) {
  // Without a rule the id is -1, which matches neither listing.
  const int32_t rule_id = context && context->rule ? context->rule->id : -1;
  if (rule_id == kFilteredListing) {
    const QxObjectPtr context_object = context->rule->get_context_object(object);
    auto* names = dynamic_cast<QxFspTreeCtxt*>(context_object.get());
    if (!names) return QEL_OK;
    // The reference is held for the whole call because the context built next points into the
    // binding's rule.
    const QelRefPtr<FilterCtxt> binding = get_filter_context(names);
    SFeedingContext filtered{this, &binding->rule.tree_rule, context->date, context->argument, nullptr};
    return m_filter_feeder.tf_get_children(&filtered, object, children, request);
  }
  if (rule_id != kPlainListing) return QEL_OK;

  auto* folder = dynamic_cast<QxFspTreeObject*>(object.get());
  if (!folder) return QEL_OK;
  QelSmartPtr<IQxDCFileSystemItem> item;
  QxUrlPtr folder_url;
  try {
    folder->get_url(folder_url);
    // A listed folder is bound from the record its parent's listing gave.
    if (folder_url) item = folder->is_root ? folder_url->bind() : folder_url->bind_listed(folder->metadata);
  } catch (const QelError&) {  // no item: nothing to list, and no request
    return QEL_OK;
  }
  IQxDCFolder* listing = item ? item->get_folder() : nullptr;
  if (!listing) return QEL_OK;

  auto* made = new QxFspFolderRequest(this, folder);
  // Holds the new request until it is handed to the caller, so it is released if something below
  // throws.
  QxRequestPtr hold(made);
  // Set before the listing is started, since collect_entries may run within this very call and
  // needs it.
  made->listed_url = folder_url;
  if (watch_items) {
    QelSmartPtr<IQxDCFileSystem> file_system;
    folder_url->get_file_system(file_system);
    if (file_system) {
      // The cookie has to be registered before the watch is set, as events carrying it can be
      // queued from then on. The watch in turn is set before the listing starts, so changes made
      // while the folder is read are not missed.
      made->watch_cookie = register_watch_target(made);
      // A file system that cannot watch leaves the request unwatched.
      (void)file_system->watch_item(folder_url.get(), m_metadata_events.get(), true, made->watch_registration,
                                    made->watch_cookie);
    }
  }
  const double date = context && context->date ? *context->date : QX_NO_DATE;
  made->start(*listing, true, date, context ? context->argument : nullptr);
  if (!made->is_listing()) {
    // The listing has already ended, so the children go into the caller's list directly.
    made->complete_listing();
    made->deliver_children(children);
  } else {
    m_pending_listings.push_back(QxRequestPtr())->value.reset(made);
  }
  request.reset(made);
  return QEL_OK;
}

// Goes through the list from the front and stops at the first listing it completes. With A held by
// nobody else, B running and C ended, A is erased, B stays, C is completed and the result is true;
// the next call begins at B.
bool QxFspTreeFeeder::tf_process_pending() {
  for (auto it = m_pending_listings.begin(); it != m_pending_listings.end();) {
    auto* pending = static_cast<QxFspFolderRequest*>(it->get());
    // A reference count of 1 means that the list is the last holder, so nobody waits for the
    // result, and erasing it destroys the request and stops its job. A request without a job was
    // already collected by its own update.
    if (!pending || pending->get_reference_count() == 1 || !pending->listing_job) {
      it = m_pending_listings.erase(it);
      continue;
    }
    if (pending->is_listing()) {
      ++it;
      continue;
    }
    // The reference keeps the request alive once it leaves the list. It leaves before
    // complete_listing, because watchers told there may start listings that change the list.
    const QelSmartPtr<QxRequest> hold(pending);
    m_pending_listings.erase(it);
    pending->complete_listing();
    return true;
  }
  return false;
}

void QxFspTreeFeeder::on_object_fed(QelWatcherBase* link, QxObjectPtr object, bool added) {
  // owner_word carries the address of the request to tell, and must have been stored from a
  // QxRequest pointer. If the link watches that same request, its watchers have already had the
  // event and would get it twice.
  auto* target = reinterpret_cast<QxRequest*>(link ? link->owner_word : 0);
  if (!target || dynamic_cast<QxRequest*>(link->watched()) == target) return;
  target->QelWatched::notify(
      QxRequestEvent(added ? QxRequestEventCode::object_added : QxRequestEventCode::object_removed, object));
}

bool QxFspTreeFeeder::process_one_metadata_event() {
  if (m_suspend_count != 0 || !m_metadata_events) return false;
  SQxMetadataEvent event;
  if (!m_metadata_events->take(event)) return false;
  const auto target = m_watch_targets.find(event.cookie);
  if (target != m_watch_targets.end()) {
    // Applying the change sends events, and a watcher may let go of the request in response, so it
    // is held meanwhile.
    const QelSmartPtr<QxRequest> hold(target->second);
    target->second->on_metadata_changed(event.folder.get(), event.metadata);
  }
  // An event whose cookie has no request is used up as well and still gives true; otherwise the
  // loop that empties the queue would stop at it.
  return true;
}

void QxFspTreeFeeder::process_metadata_events() {
  // The suspend count is checked again for every event, so a watcher that suspends the feeder
  // stops the loop and leaves the rest queued.
  while (process_one_metadata_event()) {
  }
}

void QxFspTreeFeeder::resume() {
  // Suspensions nest: after two suspends the first resume leaves 1 and applies nothing, the second
  // reaches 0 and works off the queue. A resume too many is ignored, since the unsigned count
  // would wrap round.
  if (m_suspend_count == 0) return;
  if (--m_suspend_count == 0) process_metadata_events();
}

uint32_t QxFspTreeFeeder::register_watch_target(QxFspFolderRequest* request) {
  // Cookie 0 means "no watch" in the request's destructor and is never given out. After 4294967295
  // the counter wraps to 0, which the loop skips, and it then tries 1, 2 and so on until one is
  // free.
  uint32_t cookie = m_next_cookie++;
  while (cookie == 0 || m_watch_targets.count(cookie)) cookie = m_next_cookie++;
  m_watch_targets[cookie] = request;
  return cookie;
}

void QxFspTreeFeeder::forget_watch_target(uint32_t cookie) {
  m_watch_targets.erase(cookie);
  // Events still queued are removed too, so that they cannot reach a later request given the same
  // number after a wrap. The queue itself may already be gone when the feeder is being destroyed.
  if (m_metadata_events) m_metadata_events->purge(cookie);
}

// Each context gets one binding and one rule id, however often it is asked for, so repeated
// listings share the same rule.
QelRefPtr<QxFspTreeFeeder::FilterCtxt> QxFspTreeFeeder::get_filter_context(QxFspTreeCtxt* context) {
  const auto found = m_filter_contexts.find(context);
  if (found != m_filter_contexts.end()) return found->second;
  QelRefPtr<FilterCtxt> binding(new FilterCtxt(this, context, m_next_filter_rule++));
  m_filter_contexts.emplace(context, binding);
  // The context object is set on a copy. If the binding's own rule pointed to the binding, it
  // would hold a reference to itself and not be released.
  SFilterTreeFeedingRule stored = binding->rule;
  stored.tree_rule.context_object.reset(binding.get());
  m_filter_feeder.set_rule(stored);
  return binding;
}

QxFspTreeFeeder::FilterCtxt::FilterCtxt(QxFspTreeFeeder* owner, QxFspTreeCtxt* names, int32_t rule_id)
    : feeder(owner), m_context(names, static_cast<IQxObjectEvents*>(this), 0) {
  // The pattern context was attached with this object as its receiver, so its property changes
  // arrive in on_property_changed below.
  rule.tree_rule.id = rule_id;
  rule.tree_rule.feeder = &owner->m_filter_feeder;
  rule.filter = &filter_one_filename;
  rule.source_rule = STreeFeedingRule(kPlainListing, owner, false);
}

QxFspTreeFeeder::FilterCtxt::~FilterCtxt() { QelWatched::release_watchers(); }

// Passes the number on unchanged: a change of the name filters reaches whoever watches this
// binding as the same property.
void QxFspTreeFeeder::FilterCtxt::on_property_changed(QelWatcherBase* /*link*/, int32_t property) {
  notify_property_changed(property);
}

// --- the folder comparison's context ------------------------------------------------------------

QxFolderDiffContext::QxFolderDiffContext(IQxFolderDiffContextOwner* owner, SQxBivaneAllDocumentsOptions* stored)
    : document(owner), options(stored) {
  // Passing a flag to install_filters keeps set_name_filters from sending an event; the value
  // itself is not used.
  bool changed = false;
  if (QxBvFoldersDiffOptions* folder_options = options ? get_folder_options_from_config(*options) : nullptr)
    install_filters(*folder_options, &changed);
  three_way = document && document->is_three_way();
}

void QxFolderDiffContext::install_filters(QxBvFoldersDiffOptions& folder_options, bool* changed_out) {
  const SNamesFilters& names = folder_options.comparison.filters_options.names_filters;
  // The order matters: set_name_filters takes the include list first and the exclude list second.
  const QelDescStr texts[2] = {names.include_list, names.exclude_list};
  set_name_filters(texts, folder_options.comparison.compare_names_sensitively, changed_out);
}

// Compares old and new options, stores the new ones, installs the name filters and then tells the
// document, so that whatever it does in response already works with the new state.
bool QxFolderDiffContext::set_options(const SQxBivaneAllDocumentsOptions& fresh, bool shallow, bool* refresh_out) {
  const bool now_three_way = document && document->is_three_way();
  // A change of the three-way state alone gets past this check and asks for a refresh, even when
  // no option differs.
  if (!options || (options->is_equal(fresh) && now_three_way == three_way)) {
    if (refresh_out) *refresh_out = false;
    three_way = now_three_way;
    return three_way;
  }
  if (refresh_out) *refresh_out = true;
  auto& incoming = const_cast<SQxBivaneAllDocumentsOptions&>(fresh);
  // Both pointers lead into the option records, and the stored one is overwritten further down, so
  // all differences have to be found before that.
  QxBvFoldersDiffOptions* before = get_folder_options_from_config(*options);
  QxBvFoldersDiffOptions* after = get_folder_options_from_config(incoming);
  bool filters_differ = false;
  bool sort_differs = false;
  bool display_differs = false;
  if (before && after) {
    filters_differ = !before->comparison.filters_options.equals(after->comparison.filters_options) ||
                     before->comparison.compare_names_sensitively != after->comparison.compare_names_sensitively;
    const SFolderDisplayOptions& a = before->display;
    const SFolderDisplayOptions& b = after->display;
    sort_differs = a.sort_ascending != b.sort_ascending || a.multi_role_sort != b.multi_role_sort ||
                   a.folders_grouping != b.folders_grouping || a.high_order_role != b.high_order_role ||
                   a.sort_column != b.sort_column;
    display_differs = !a.equals(b);
  }
  if (shallow)
    options->assign_shallow(fresh);
  else
    *options = fresh;
  bool names_changed = false;
  // The folder options are fetched afresh from the stored record, as the assignment may have
  // replaced what the earlier pointer led to.
  if (QxBvFoldersDiffOptions* stored = get_folder_options_from_config(*options))
    install_filters(*stored, &names_changed);
  if (document) {
    // Listing again is the costly step, so it is done only when the patterns or their case rule
    // changed. If just the case rule flips, both calls are made; if another part of the filter
    // options changed, the presentation alone is applied again.
    if (filters_differ) {
      if (names_changed) document->discard_listings();
      document->reapply_presentation();
    }
    if (sort_differs) document->sort_again();
    if (display_differs) document->display_options_changed();
  }
  three_way = now_three_way;
  return three_way;
}
