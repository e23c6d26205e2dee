// The plain-text report of two local folder trees, streamed folder by
// folder: each pair of folders is listed, its entries paired, filtered,
// ordered and decided as the document decides its items (the same metadata
// criteria, the same byte verdicts and item documents, the same resolution
// and statistics), written to the report as the document's outline items
// are, and forgotten once its subtree is written. Only the folders on the
// way down to the one being written are held, not the tree.
//
// Whatever the walk cannot reproduce (three sides, remote or archive sides,
// a report to a file, whose icons and sub-reports go beside it, item rules,
// marks or actions, hiding rules, another order of the items) is left to
// the document's own report: can_stream_text_report says so before anything
// is written, and the walk gives up (QEL_ERR_DECLINED) on what only the
// listing can show (two names of one folder with the same match key). A
// folder side that cannot be listed gives its item the listing error, as
// the document's listing does, and the walk goes on.
//
// The folders are listed ahead of the writer: once a folder pair's entries
// are known, the folders among them that the walk will enter are listed
// and paired on a small pool of worker threads, a few folders ahead of the
// writer in its order (a window, so that only a handful of listings wait).
// Workers only list, pair and sort: they touch the file systems (whose cache
// keeps its own lock) and the document's options, which nothing changes
// during the walk, never the user interface, the serializer or the figures.
// The writer (the calling thread) takes each folder's listing where it
// would have made it, and makes it itself where none was made ahead, so the
// report, its log lines and its errors come in the same order as without
// workers. On one processor (of those the process may use) there are none.
//
// Where the report prints only verdicts, the worker that listed a folder
// then decides the byte verdicts of its compared pairs (the files its
// metadata leave undecided), in the writer's order, once the listing is
// handed over: it opens both sides, compares their bytes and chooses the
// item's type as the writer would, asking nobody (a question or a failure
// leaves the pair to the writer, which meets it as before). The writer
// takes a verdict decided ahead only when both files are still what the
// worker read (their stamps: identity, size, rights, write and change
// times); a pair the worker has not begun the writer decides itself, and
// one it is deciding the writer waits for. Item documents, converters and
// everything that logs or asks stay on the writer.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "documents/doc_app.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_document_type.h"
#include "documents/doc_export_options.h"
#include "documents/doc_filters.h"
#include "documents/doc_kind.h"
#include "documents/folders/doc_folder_item_states.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folder_presentation.h"
#include "documents/folders/doc_folder_report.h"
#include "documents/folders/doc_folder_sources.h"
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_folders_type.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "platform/os_services.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_folder_listing.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite_text.h"

namespace {

constexpr bool kForce = true;
constexpr int32_t kTwoSides = 2;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError failed(int32_t code) { return QelSavedError(QelError(code)); }
QelSavedError declined() { return QelSavedError(QelError(QEL_ERR_DECLINED)); }

// Why a folder's URL bound to no folder: the system's error when its path
// cannot be read (longer than the system takes, say), as the document's
// listing of it reports it; else the listing error alone (no longer a
// folder).
QelSavedError unbound_folder(IQxDCVFSUrl* folder) {
  if (auto* local = dynamic_cast<IQxFileSystemDCUrl*>(folder)) {
    ALFindFileData info;
    const QelError read = FileSystemDataCollector::read_info(local->path().get_path(), info);
    if (qel_is_error(read.code())) return QelSavedError(read);
  }
  QelError::clear_thread_description();
  return failed(QEL_ERR_LIST_FOLDER);
}

const char* const kRoleNames[2] = {"left", "right"};

bool has_figures(const QelDataSet& set) { return static_cast<bool>(set.get_profile()); }

void combine(QelDataSet& target, const QelDataSet& source) {
  if (!has_figures(source)) return;
  if (qel_is_error(target.add(source, true))) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"statistics profile"));
}

struct AheadListing;

// A compared pair's byte verdict decided on a worker. The state is the
// hand-over: the writer takes a waiting verdict for itself, waits for one
// being decided, and reads what the worker wrote once it is decided.
struct AheadVerdict {
  enum : int { kWaiting = 0, kDeciding = 1, kDecided = 2, kWriters = 3 };
  std::atomic<int> state{kWaiting};
  QelDescStr names[kTwoSides];  // the entries' names, for the worker
  // The worker's, until kDecided: whether the bytes decided, their
  // statistics, and the files' stamps from before they were read.
  bool decided = false;
  QelDataSet statistics;
  platform::FileStamp stamps[kTwoSides];
};

// The verdicts of one folder's pairs, decided by whichever worker claims
// each first (and the writer, which claims those not begun).
struct VerdictBatch {
  QxUrlPtr urls[kTwoSides];  // the folder's sides
  std::vector<std::shared_ptr<AheadVerdict>> verdicts;
  std::atomic<size_t> from{0};  // where the deciders go on after a pause
  bool paused = false;          // guarded by the walk's paused_lock
};

// The stamp of a local URL's file; false when it has none.
bool stamp_of(IQxDCVFSUrl* url, platform::FileStamp& stamp) {
  auto* local = dynamic_cast<IQxFileSystemDCUrl*>(url);
  std::string path;
  if (!local || qel_native_path_bytes(local->path().get_path(), path) != 0) {
    QelError::clear_thread_description();
    return false;
  }
  return platform::get_file_stamp(path, stamp) == 0;
}

// One entry of a folder pair: the item's record on each side that holds it.
struct StreamEntry {
  bool present[kTwoSides] = {false, false};
  SQxFileMetaData metadata[kTwoSides];
  QelDescStr names[kTwoSides];  // the entries' own names
  QelDescStr sort_name;         // the name the shown tree sorts it by
  // The folder's own entries, listed ahead of the writer (null when the
  // writer lists them itself or they are not submitted yet), and whether
  // it waits among the folders to be listed ahead.
  std::shared_ptr<AheadListing> ahead;
  bool queued = false;
  // A compared pair's verdict decided ahead of the writer (null when the
  // writer decides it).
  std::shared_ptr<AheadVerdict> verdict;

  bool is_folder() const {
    for (int32_t side = 0; side < kTwoSides; ++side)
      if (present[side] && (metadata[side].mask & SQxFileMetaData::kIsFolder) && metadata[side].is_folder) return true;
    return false;
  }
  const QelDescStr& first_name() const { return present[0] ? names[0] : names[1]; }
};

QelDescStr last_name(const CQELFileName& path) { return path.get_name(true); }

void log_line(VqUserInterface* ui, int32_t level, const wxString& text) {
  if (ui) ui->log_text(level, text, wxString(), wxDateTime::UNow());
}

// Puts the element at order[i] at i for every i, each moved along its
// cycle (order is a permutation of the indexes; it is used up).
template <class T>
void permute(std::vector<T>& items, std::vector<uint32_t>& order) {
  for (uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    T held = std::move(items[start]);
    uint32_t at = start;
    while (order[at] != start) {
      const uint32_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = at;
      at = from;
    }
    items[at] = std::move(held);
    order[at] = at;
  }
}

struct KeyHash {
  size_t operator()(const QelDescStr& text) const noexcept { return QelDescStr::hash(text); }
};

// A folder pair listed and paired on a worker, made when it is submitted:
// the sides' URLs (null: the side is not entered) are the writer's, the
// results the worker's until done is set.
struct AheadListing {
  QxUrlPtr urls[kTwoSides];
  CQELFileName path;  // the folder's path in the tree
  // The worker's own: the verdicts it decides once the listing is handed
  // over, in the entries' order.
  std::vector<std::shared_ptr<AheadVerdict>> verdicts;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;  // guarded by lock
  std::vector<StreamEntry> entries;
  QelSavedError errors[kTwoSides];
  QelSavedError paired;
  std::exception_ptr thrown;
};

// A folder found among a pair's entries and not yet entered: its entry
// (in its parent's entries, which stay in place until they are written),
// the parent's URLs and path (the writer's, alive while the parent's
// entries are written) and the sides it enters. Nothing more is held for
// each of a folder's many sub-folders until its listing is submitted.
struct PendingFolder {
  StreamEntry* entry;
  const QxUrlPtr* parents;
  const CQELFileName* parent_path;
  bool sides[kTwoSides];
};

// A function run once on a pool thread.
class FunctionRunnable : public QelSingleCounted<QelWatchedRunnable> {
 public:
  explicit FunctionRunnable(std::function<void()> step) : m_step(std::move(step)) {}
  void run(bool, bool& more, QelRunnableBreaker*) override {
    more = false;
    m_step();
  }
  bool runs_on_worker() override { return true; }

 private:
  std::function<void()> m_step;
};

// Listings wanted ahead: the writer waits on the disk far less when a few
// folders are listed while it compares and writes.
constexpr uint32_t kMaxListingThreads = 3;
constexpr size_t kListingWindow = 8;
constexpr size_t kMaxHeldListings = 4 * kListingWindow;
// Folders of many entries: no more is submitted while the entries listed
// ahead and not yet taken reach this many (about 350 bytes each), and no
// more listings run at once than there are threads, so that what waits
// stays small beside the folders on the writer's way.
constexpr size_t kMaxRecordsAhead = 4096;
// A folder of this many compared pairs has all the threads decide them.
constexpr size_t kSharedVerdicts = 64;
// The deciders pause while this many verdicts (about 1 KB each) wait for
// the writer, and go on once it has read half of them.
constexpr size_t kMaxUnreadVerdicts = 256;

uint32_t listing_threads() {
  const unsigned processors = platform::usable_processor_count();
  if (processors <= 1) return 0;
  return std::min<uint32_t>(processors - 1, kMaxListingThreads);
}

}  // namespace

struct QxBivaneFoldersDocument::SStreamWalk {
  QxBivaneFoldersDocument& document;
  XmlSerializer& serializer;
  VqUserInterface* ui;
  SFolderItemContext context;
  const QxFspTreeCtxt* filters = nullptr;
  const QxBvFoldersDiffOptions* folders = nullptr;
  bool participating[kSides] = {};
  bool resolved = true;

  // The listings ahead (the writer's own): the folders known and not yet
  // entered, in the writer's order, and how many of them were submitted.
  uint32_t thread_count = listing_threads();
  QelSmartPtr<QelThreadPool> pool;
  std::deque<PendingFolder> pending;
  size_t held = 0;  // submitted and not taken
  // Of those held, the listings done and the entries they hold (the
  // workers add, the writer takes away what it takes).
  mutable std::atomic<size_t> ahead_done{0};
  mutable std::atomic<size_t> ahead_records{0};

  SStreamWalk(QxBivaneFoldersDocument& document_, XmlSerializer& serializer_, VqUserInterface* ui_,
              const SFolderItemContext& context_)
      : document(document_), serializer(serializer_), ui(ui_), context(context_) {}
  SStreamWalk(const SStreamWalk&) = delete;
  SStreamWalk& operator=(const SStreamWalk&) = delete;
  // Verdicts decided ahead (the report prints only verdicts and no
  // converter may change what is compared); the workers' breaker, cleared
  // when the walk ends.
  bool verdicts_ahead = false;
  VqNoUserInterface breaker;
  // The user's converters chosen by name patterns (the options', which
  // nothing changes during the walk).
  std::vector<QxBivaneUserFilterOptions*> user_converters;
  // Verdicts decided and not yet read by the writer; the batches whose
  // deciders paused for them.
  std::atomic<size_t> unread_verdicts{0};
  // Held shared while a verdict's type is chosen (which only reads the
  // option set once the types' verdict members are made, before the
  // workers start), alone while an item document compares on the writer
  // (which may fill in the document types' options).
  std::shared_mutex options_lock;
  std::mutex paused_lock;
  std::vector<std::shared_ptr<VerdictBatch>> paused;
  // Set when the walk ends (guarded by paused_lock): a worker then hands
  // out no more verdict work, which the pool would run on fresh threads
  // after its stop, once the walk is gone.
  bool ending = false;

  // The workers end before what they read goes: queued listings are
  // dropped, running ones finish (a byte comparison stops at its next
  // chunk).
  ~SStreamWalk() {
    {
      std::lock_guard<std::mutex> locked(paused_lock);
      ending = true;
    }
    breaker.set_keep_going(false);
    if (pool) pool->request_stop();
  }

  // A batch's deciders handed to the pool, unless the walk is ending.
  void submit_decider(const std::shared_ptr<VerdictBatch>& batch) {
    std::lock_guard<std::mutex> locked(paused_lock);
    if (!ending) pool->submit(QelSmartPtr<QelRunnable>(new FunctionRunnable([this, batch] { decide_batch(batch); })));
  }

  // A side's folder listed: its records in out, or the listing's error.
  // On a worker ui is null: the listing there asks nobody.
  QelSavedError list(IQxDCVFSUrl* folder, std::vector<SQxFileMetaData>& out, VqUserInterface* asked) const {
    out.clear();
    if (!folder) return ok();
    return qx_document_status([&]() -> QelSavedError {
      QelSmartPtr<IQxDCFileSystemItem> item = folder->bind();
      IQxDCFolder* listing = item ? item->get_folder() : nullptr;
      if (!listing) return unbound_folder(folder);
      QelSmartPtr<IQxDCFolderContents> contents;
      const QelError listed = qx_list_folder(*listing, QelDateTime(document.m_fresh_date), asked, contents);
      if (qel_is_error(listed.code())) return QelSavedError(listed);
      if (!contents) return ok();
      const uint32_t count = contents->count();
      out.reserve(count);
      for (uint32_t index = 0; index < count; ++index) {
        SQxFileMetaData record;
        if (!contents->take(record, index)) break;
        out.push_back(std::move(record));
      }
      // The file systems' cache keeps every folder listed; the walk lists
      // each folder once and nobody watches these: what it keeps of them
      // goes, so that the run holds no more than the folders on its way.
      if (FileSystemDataCollector* local = FileSystemDataCollector::get_instance())
        local->cache().forget_unwatched();
      return ok();
    });
  }

  // The child of a folder's URL by name.
  static QxUrlPtr child_url(IQxDCVFSUrl* folder, const QelDescStr& name) {
    if (!folder) return QxUrlPtr();
    QelSmartPtr<IQxDCFileSystem> file_system;
    folder->get_file_system(file_system);
    if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, u"URL with no file system associated in bind");
    QxUrlPtr child;
    const QelError made = file_system->get_relative_url(folder, name, child);
    if (qel_is_error(made.code())) throw made;
    return child;
  }

  // The items' order in the shown tree (compare_items over the file-name
  // column, which can_stream_text_report asks for).
  bool before(const StreamEntry& a, const StreamEntry& b) const {
    const SFolderDisplayOptions& display = folders->display;
    const bool folder_a = a.is_folder(), folder_b = b.is_folder();
    if (display.folders_grouping != SFolderDisplayOptions::kGroupNone && folder_a != folder_b) {
      const bool top = display.folders_grouping == SFolderDisplayOptions::kGroupTop;
      return folder_a == top;
    }
    const int32_t sign = display.sort_ascending ? 1 : -1;
    const int32_t names = a.sort_name.compare(b.sort_name, 1);
    if (names != 0) return (names < 0 ? -1 : 1) * sign < 0;
    const int32_t firsts = a.first_name().compare(b.first_name(), 1);
    return firsts != 0 && (firsts < 0 ? -1 : 1) * sign < 0;
  }

  // The entries of one folder pair, paired by match key, in the shown
  // tree's order; QEL_ERR_DECLINED when a side holds two names of one key.
  // asked: the user interface the listing may ask (null on a worker).
  QelSavedError pair(const QxUrlPtr urls[kTwoSides], std::vector<StreamEntry>& entries, QelSavedError errors[kTwoSides],
                     VqUserInterface* asked) const {
    entries.clear();
    std::unordered_map<QelDescStr, size_t, KeyHash> by_key;
    std::vector<QelDescStr> names, keys;
    for (int32_t side = 0; side < kTwoSides; ++side) {
      std::vector<SQxFileMetaData> records;
      // A side that cannot be listed gives no entries; its error goes to
      // the folder's item, as the document's listing gives it.
      errors[side] = list(urls[side].get(), records, asked);
      if (errors[side].code() == QEL_ERR_CANCELED) return errors[side];
      if (qel_is_error(errors[side].code())) {
        QelError::clear_thread_description();
        continue;
      }
      // The names and keys first, so that the entries are made in room
      // of their final size: a folder of many entries grows no copy of
      // them beside the old. The first side's room leaves some over for
      // names only the other side holds.
      names.clear();
      keys.clear();
      names.reserve(records.size());
      keys.reserve(records.size());
      size_t added_keys = 0;
      for (const SQxFileMetaData& record : records) {
        names.push_back(last_name(record.path));
        keys.push_back(names.back().is_empty() ? QelDescStr()
                                               : folder_document::normalised_match_key(
                                                     names.back(), document.m_compare_names_sensitively));
        if (!names.back().is_empty() && (by_key.empty() || !by_key.count(keys.back()))) ++added_keys;
      }
      const size_t wanted = entries.size() + added_keys;
      if (wanted > entries.capacity()) entries.reserve(side == 0 ? wanted + wanted / 16 + 4 : wanted);
      by_key.reserve(wanted);
      for (size_t index = 0; index < records.size(); ++index) {
        if (names[index].is_empty()) continue;
        const auto [at, added] = by_key.emplace(std::move(keys[index]), entries.size());
        // The key serves the pairing alone: the entries keep none.
        if (added) entries.emplace_back();
        StreamEntry& entry = entries[at->second];
        if (entry.present[side]) return declined();
        entry.present[side] = true;
        entry.names[side] = std::move(names[index]);
        entry.metadata[side] = std::move(records[index]);
      }
    }
    by_key = {};
    names = {};
    keys = {};
    // Each entry's sort name made once, not at every comparison.
    for (StreamEntry& entry : entries) {
      folder_presentation::SortName choice(folders->display.multi_role_sort);
      for (int32_t side = 0; side < kTwoSides; ++side)
        if (entry.present[side] && document.is_side_shown(side)) choice.take(entry.names[side]);
      entry.sort_name = choice.chosen;
    }
    // Sorted by their indexes (a stable sort of the entries themselves
    // would hold a copy of up to all of them), then moved into place.
    std::vector<uint32_t> order(entries.size());
    for (uint32_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return before(entries[a], entries[b]); });
    permute(entries, order);
    return ok();
  }

  // Steps 1 and 2 of an entry (write_entry): its path, the name filters'
  // verdict (1 left out, 3 a folder shown as a file) and the status the
  // document makes for a listed item.
  enum class Admission { kShown, kLeftOut, kNoMemory };
  Admission admit(const StreamEntry& entry, const CQELFileName& relative, CQELFileName& path, int32_t& verdict,
                  SFolderItemDiffStatus& status) const {
    bool file = false, folder = false;
    for (int32_t side = 0; side < kTwoSides; ++side) {
      if (!entry.present[side]) continue;
      const SQxFileMetaData& record = entry.metadata[side];
      ((record.mask & SQxFileMetaData::kIsFolder) && record.is_folder ? folder : file) = true;
    }
    path = relative;
    if (!path.append_component(entry.first_name())) return Admission::kNoMemory;
    verdict = filters ? folder_document::name_filter_verdict(*filters, path, file, folder) : 0;
    if (verdict == 1) return Admission::kLeftOut;
    status.path = path;
    const SQxFileMetaData* sides[kSides] = {};
    for (int32_t side = 0; side < kTwoSides; ++side)
      if (entry.present[side]) sides[side] = &entry.metadata[side];
    document.compute_identities_of_sides(status, sides);
    if (folders && folders->comparison.filters_options.is_filtered_out(status.metadata, participating, &context.shifts))
      return Admission::kLeftOut;
    if (folder_states::is_ignored(status, context)) return Admission::kLeftOut;
    return Admission::kShown;
  }

  // --- the listings ahead ---

  // What write_entry decides of an entry before its folder is entered,
  // made again here for the folders among a pair's entries: the sides it
  // would enter, or false when it would list nothing (a file, an item left
  // out, a folder shown as a file). Pure: nothing is told, and a failure
  // only leaves the folder to the writer.
  bool entered_sides(const StreamEntry& entry, const CQELFileName& relative, bool entered[kTwoSides],
                     CQELFileName& path) const {
    if (!entry.is_folder()) return false;
    int32_t verdict = 0;
    SFolderItemDiffStatus status;
    if (admit(entry, relative, path, verdict, status) != Admission::kShown || verdict == 3) return false;
    if (!status.is_folder()) return false;
    for (int32_t side = 0; side < kTwoSides; ++side)
      entered[side] = entry.present[side] && status.identities.is_folder[side];
    return true;
  }

  // The folders a pair's entries hold, queued to be listed ahead, before
  // whatever was queued (the writer enters them first).
  void look_ahead(std::vector<StreamEntry>& entries, const QxUrlPtr folder_urls[kTwoSides],
                  const CQELFileName& relative) {
    if (thread_count == 0) return;
    std::vector<PendingFolder> found;
    for (StreamEntry& entry : entries) {
      bool entered[kTwoSides] = {};
      bool wanted = false;
      CQELFileName path;
      try {
        wanted = entered_sides(entry, relative, entered, path);
      } catch (const QelError&) {  // the writer meets the failure itself, in its turn
        QelError::clear_thread_description();
        wanted = false;
      }
      if (!wanted) continue;
      PendingFolder folder{&entry, folder_urls, &relative, {}};
      for (int32_t side = 0; side < kTwoSides; ++side) folder.sides[side] = entered[side] && folder_urls[side];
      entry.queued = true;
      found.push_back(folder);
    }
    pending.insert(pending.begin(), found.begin(), found.end());
    submit_ahead();
  }

  // Submits the listings of the next few folders in the writer's order
  // that are not submitted yet. Those submitted before the folders now
  // ahead of them were found wait their turn, done: at most a window's
  // worth a level of the tree, and never more than kMaxHeldListings; no
  // more running than there are threads, none while the entries done
  // ahead reach kMaxRecordsAhead.
  void submit_ahead() {
    const size_t reach = std::min(pending.size(), kListingWindow);
    for (size_t index = 0; index < reach && held < kMaxHeldListings; ++index) {
      if (held - ahead_done.load() >= thread_count || ahead_records.load() >= kMaxRecordsAhead) return;
      const PendingFolder& folder = pending[index];
      if (folder.entry->ahead) continue;
      auto listing = std::make_shared<AheadListing>();
      listing->path = *folder.parent_path;
      if (!listing->path.append_component(folder.entry->first_name())) continue;  // the writer's to meet
      try {
        for (int32_t side = 0; side < kTwoSides; ++side)
          if (folder.sides[side])
            listing->urls[side] = child_url(folder.parents[side].get(), folder.entry->names[side]);
      } catch (const QelError&) {  // left to the writer, which meets the failure itself
        QelError::clear_thread_description();
        continue;
      }
      if (!pool) {
        pool = QelSmartPtr<QelThreadPool>(new QelThreadPool(-1, thread_count));
        if (qel_is_error(pool->start_threads())) {  // no threads: the writer lists everything itself
          pool->request_stop();
          pool = QelSmartPtr<QelThreadPool>();
          thread_count = 0;
          return;
        }
      }
      folder.entry->ahead = listing;
      ++held;
      pool->submit(QelSmartPtr<QelRunnable>(new FunctionRunnable([this, listing] { list_ahead(*listing); })));
    }
  }

  // On a worker: the pair listed, its results handed over; then the
  // verdicts of its compared pairs.
  void list_ahead(AheadListing& listing) {
    try {
      listing.paired = pair(listing.urls, listing.entries, listing.errors, nullptr);
      if (verdicts_ahead && !qel_is_error(listing.paired.code())) find_verdicts(listing);
    } catch (...) {
      listing.thrown = std::current_exception();
    }
    QelError::clear_thread_description();
    {
      std::lock_guard<std::mutex> locked(listing.lock);
      ahead_records += listing.entries.size();
      ++ahead_done;
      listing.done = true;
    }
    listing.ended.notify_all();
    if (listing.verdicts.empty()) return;
    auto batch = std::make_shared<VerdictBatch>();
    for (int32_t side = 0; side < kTwoSides; ++side) batch->urls[side] = listing.urls[side];
    batch->verdicts = std::move(listing.verdicts);
    // Many pairs: the other threads help (each claims the pairs no one has).
    submit_helpers(batch);
    decide_batch(batch);
  }

  void submit_helpers(const std::shared_ptr<VerdictBatch>& batch) {
    if (batch->verdicts.size() - batch->from.load() < kSharedVerdicts) return;
    for (uint32_t helper = 1; helper < thread_count; ++helper) submit_decider(batch);
  }

  // On a worker: the verdicts of a folder's pairs that nobody has claimed,
  // in the writer's order; paused (the batch kept for the writer to hand
  // out again) while enough wait for the writer. No decider waits: a
  // listing the writer needs may be queued behind it.
  void decide_batch(const std::shared_ptr<VerdictBatch>& batch) {
    const size_t count = batch->verdicts.size();
    for (size_t at = batch->from.load(); at < count; ++at) {
      if (!breaker.keep_going()) return;
      if (unread_verdicts.load() >= kMaxUnreadVerdicts) {
        batch->from.store(at);
        std::lock_guard<std::mutex> locked(paused_lock);
        if (!batch->paused) {
          batch->paused = true;
          paused.push_back(batch);
        }
        return;
      }
      AheadVerdict& verdict = *batch->verdicts[at];
      int expected = AheadVerdict::kWaiting;
      if (verdict.state.compare_exchange_strong(expected, AheadVerdict::kDeciding, std::memory_order_acq_rel))
        decide_ahead(verdict, batch->urls);
    }
  }

  // On the writer, once an entry's turn is over: its verdict is nobody's
  // to decide any more, and one decided counts as read; the paused
  // batches go on once half of what waited is read.
  void forget_verdict(std::shared_ptr<AheadVerdict>& verdict) {
    if (!verdict) return;
    int state = AheadVerdict::kWaiting;
    if (!verdict->state.compare_exchange_strong(state, AheadVerdict::kWriters, std::memory_order_acq_rel)) {
      while (state == AheadVerdict::kDeciding) {
        verdict->state.wait(AheadVerdict::kDeciding, std::memory_order_acquire);
        state = verdict->state.load(std::memory_order_acquire);
      }
      // The batch holds the verdict until its deciders are done: what it
      // holds goes now.
      if (state == AheadVerdict::kDecided) verdict->statistics = QelDataSet();
      if (state == AheadVerdict::kDecided && --unread_verdicts <= kMaxUnreadVerdicts / 2) {
        std::vector<std::shared_ptr<VerdictBatch>> resumed;
        {
          std::lock_guard<std::mutex> locked(paused_lock);
          resumed.swap(paused);
          for (const std::shared_ptr<VerdictBatch>& batch : resumed) batch->paused = false;
        }
        for (const std::shared_ptr<VerdictBatch>& batch : resumed) {
          submit_helpers(batch);
          submit_decider(batch);
        }
      }
    }
    verdict.reset();
  }

  // On a worker, before the listing is handed over: the entries the writer
  // will compare (two files its metadata leave undecided, as write_entry
  // finds them) get a verdict to decide. An entry whose admission fails is
  // left to the writer, which meets the failure itself.
  void find_verdicts(AheadListing& listing) const {
    for (StreamEntry& entry : listing.entries) {
      if (!entry.present[0] || !entry.present[1] || entry.is_folder()) continue;
      CQELFileName path;
      int32_t verdict = 0;
      SFolderItemDiffStatus status;
      try {
        if (admit(entry, listing.path, path, verdict, status) != Admission::kShown) continue;
      } catch (const QelError&) {
        QelError::clear_thread_description();
        continue;
      }
      const SFolderItemIdentities& ids = status.identities;
      if (status.is_folder() || !ids.present[0] || !ids.present[1] || ids.is_folder[0] || ids.is_folder[1] ||
          folder_states::is_comparison_finished(status, context))
        continue;
      auto ahead = std::make_shared<AheadVerdict>();
      for (int32_t side = 0; side < kTwoSides; ++side) ahead->names[side] = entry.names[side];
      entry.verdict = ahead;
      listing.verdicts.push_back(std::move(ahead));
    }
  }

  // On a worker: a pair's byte verdict as compare takes it, asking nobody,
  // with both files' stamps from before they were read (and the same
  // after, else nothing is decided).
  void decide_ahead(AheadVerdict& verdict, const QxUrlPtr folder_urls[kTwoSides]) {
    bool decided = false;
    QelDataSet statistics;
    try {
      QxUrlPtr urls[kTwoSides];
      bool stamped = true;
      for (int32_t side = 0; side < kTwoSides && stamped; ++side) {
        urls[side] = child_url(folder_urls[side].get(), verdict.names[side]);
        stamped = stamp_of(urls[side].get(), verdict.stamps[side]);
      }
      const auto source_of = [&](int32_t side, QxUrlPtr& url, bool& folder) {
        folder = false;
        if (side < kTwoSides) url = urls[side];
      };
      int32_t roles[4];
      document.default_roles(roles);
      QxBivaneDocumentSOptions options(2);
      if (!document.is_comparison_only()) options.set_parent_document(&document);
      decided = stamped && document.prepare_sources_of(options, roles, false, 0, source_of) &&
                !converted(options) &&
                document.byte_verdict_of(options, nullptr, statistics, &breaker, &options_lock);
      for (int32_t side = 0; side < kTwoSides && decided; ++side) {
        platform::FileStamp after;
        decided = stamp_of(urls[side].get(), after) && after == verdict.stamps[side];
      }
    } catch (...) {  // the writer decides it, and meets the failure itself
      decided = false;
    }
    QelError::clear_thread_description();
    verdict.decided = decided;
    if (decided) verdict.statistics = std::move(statistics);
    ++unread_verdicts;
    verdict.state.store(AheadVerdict::kDecided, std::memory_order_release);
    verdict.state.notify_all();
  }

  // Whether a converter of the user's applies to a side, as the sources'
  // preparation for no type asks (an item's document, no type yet).
  bool converted(QxBivaneDocumentSOptions& options) const {
    SQxFilterExpectation expectation;
    expectation.as_sub_document = true;
    for (int32_t side = 0; side < kTwoSides; ++side)
      for (QxBivaneUserFilterOptions* converter : user_converters)
        if (converter->applies_to(nullptr, &options.source(side), nullptr, nullptr, expectation, 5, nullptr))
          return true;
    return false;
  }

  // On the writer: the verdict decided ahead, when there is one and both
  // files are still what the worker read. A verdict not begun is the
  // writer's from now on; one being decided is waited for.
  bool take_verdict(const std::shared_ptr<AheadVerdict>& verdict, const QxUrlPtr urls[kTwoSides],
                    QelDataSet& statistics) const {
    if (!verdict) return false;
    int state = AheadVerdict::kWaiting;
    if (verdict->state.compare_exchange_strong(state, AheadVerdict::kWriters, std::memory_order_acq_rel))
      return false;
    while (state == AheadVerdict::kDeciding) {
      verdict->state.wait(AheadVerdict::kDeciding, std::memory_order_acquire);
      state = verdict->state.load(std::memory_order_acquire);
    }
    if (state != AheadVerdict::kDecided || !verdict->decided) return false;
    for (int32_t side = 0; side < kTwoSides; ++side) {
      platform::FileStamp now;
      if (!stamp_of(urls[side].get(), now) || !(now == verdict->stamps[side])) return false;
    }
    statistics = verdict->statistics;
    return true;
  }

  // A folder's entries where the writer needs them: listed ahead (waited
  // for), or listed now.
  QelSavedError take_listing(StreamEntry& entry, const QxUrlPtr entered[kTwoSides], std::vector<StreamEntry>& entries,
                             QelSavedError errors[kTwoSides]) {
    std::shared_ptr<AheadListing> listing = std::move(entry.ahead);
    if (entry.queued) {
      // The writer's next folder is the first of those pending.
      const auto is_entry = [&](const PendingFolder& folder) { return folder.entry == &entry; };
      const auto at = !pending.empty() && is_entry(pending.front()) ? pending.begin() : std::find_if(pending.begin(), pending.end(), is_entry);
      if (at != pending.end()) pending.erase(at);
      entry.queued = false;
    }
    if (!listing) {
      submit_ahead();
      return pair(entered, entries, errors, ui);
    }
    {
      std::unique_lock<std::mutex> locked(listing->lock);
      listing->ended.wait(locked, [&] { return listing->done; });
    }
    ahead_records -= listing->entries.size();
    --ahead_done;
    --held;
    submit_ahead();
    // As a listing made here leaves it.
    QelError::clear_thread_description();
    if (listing->thrown) std::rethrow_exception(listing->thrown);
    entries = std::move(listing->entries);
    for (int32_t side = 0; side < kTwoSides; ++side) errors[side] = listing->errors[side];
    return listing->paired;
  }

  // An item's own figures once compared (a file's comparison statistics);
  // verdict: the one decided ahead, if any.
  void compare(SFolderItemDiffStatus& status, const QxUrlPtr urls[kTwoSides], QelDataSet& own,
               const std::shared_ptr<AheadVerdict>& verdict) {
    const auto source_of = [&](int32_t side, QxUrlPtr& url, bool& folder) {
      folder = false;
      if (side < kTwoSides && status.identities.present[side]) url = urls[side];
    };
    int32_t roles[4];
    document.default_roles(roles);
    // A report that prints only verdicts takes the bytes' where they decide.
    if (document.m_verdicts_only) {
      if (QelDataSet ahead; take_verdict(verdict, urls, ahead)) {
        take_comparison(status, roles, ahead, own);
        folder_states::set_error(status, ok(), folder_states::kDetailError, 5);
        return;
      }
      QxBivaneDocumentSOptions options(2);
      if (!document.is_comparison_only()) options.set_parent_document(&document);
      QelDataSet statistics;
      if (document.prepare_sources_of(options, roles, false, 0, source_of) &&
          document.byte_verdict_of(options, ui, statistics, nullptr, verdicts_ahead ? &options_lock : nullptr)) {
        take_comparison(status, roles, statistics, own);
        folder_states::set_error(status, ok(), folder_states::kDetailError, 5);
        return;
      }
    }
    QxBivaneDocumentSOptions options(2);
    if (!document.is_comparison_only()) options.set_parent_document(&document);
    if (!document.prepare_sources_of(options, roles, false, 1, source_of)) return;
    QxBivaneDocumentSActivity request;
    request.mode = 1;
    request.format = QxBivaneDocumentSActivity::kNoFormat;
    request.as_sub_document = 1;
    QelSmartPtr<QxBivaneDocument> item_document;
    QelDataSet statistics;
    bool compared = false;
    std::unique_lock<std::shared_mutex> typing;
    if (verdicts_ahead) typing = std::unique_lock<std::shared_mutex>(options_lock);
    QelSavedError result = qx_document_status([&] {
      return document.compare_sources_by_document(options, request, true, ui, nullptr, item_document, statistics,
                                                  compared);
    });
    item_document = nullptr;
    typing = std::unique_lock<std::shared_mutex>();
    if (!qel_is_error(result.code()) && compared) take_comparison(status, roles, statistics, own);
    folder_states::set_error(status, result, folder_states::kDetailError, 5);
  }

  // What apply_comparison_result and set_identities make of a comparison.
  void take_comparison(SFolderItemDiffStatus& status, const int32_t roles[4], const QelDataSet& statistics,
                       QelDataSet& own) {
    status.identities = document.identities_after_comparison(status.identities, roles, statistics);
    int64_t failed_count = 0;
    if (statistics.get_profile() && QxComparisonStatistics::get_value(statistics, 100006, failed_count) &&
        failed_count != 0)
      folder_states::set_error(status, QelSavedError(QelError(QEL_ERR_FAILED)), folder_states::kDetailError, 5);
    else if (status.error_state.code() != QEL_ERR_LIST_FOLDER)
      folder_states::clear_error(status);
    status.item_class = status.identities.classify(context.three_way());
    own = statistics;
  }

  // The side element of an item as the outline report writes it (the
  // document's write_report_side), its texts made in UTF-8 once and handed
  // to the serializer without a node of its own.
  int32_t write_side(XmlSerializer::Node* item_element, const SFolderItemDiffStatus& status, int32_t side) {
    XmlSerializer::LeafAttribute attributes[5];
    size_t count = 0;
    int32_t summary = 0, colour = 0;
    document.get_side_state(status, side, context, summary, colour);
    if (colour != 0 && colour != 7) attributes[count++] = {"status", colour_name(colour)};
    char digits[24];
    QelDescStr texts[3];
    const bool present = status.identities.present[side] != 0;
    if (present) attributes[count++] = {"diff-count", change_count_text(status, side, digits, texts[2])};
    size_t named = 0;
    const int32_t code =
        folder_report::outline_name_attributes(status.metadata[side], texts, attributes + count, named);
    if (qel_is_error(code)) return code;
    if (!folder_report::side_unlisted(status, side))
      return serializer.write_leaf_element(item_element, kRoleNames[side], attributes, count + named);
    // A folder side that could not be listed: its element holds the
    // listing error, as the document's outline writes it.
    XmlSerializer::Node* element = nullptr;
    int32_t written = serializer.begin_element(item_element, XMLite::detail::from_utf8(kRoleNames[side]), &element);
    if (!qel_is_error(written))
      written = folder_report::write_attributes(serializer, element, attributes, count + named);
    if (!qel_is_error(written)) written = folder_report::write_listing_error(serializer, element);
    if (qel_is_error(written)) return written;
    serializer.end_element(element);
    return QEL_OK;
  }

  // A colour's name in UTF-8, made at its first use.
  std::string_view colour_name(int32_t colour) {
    if (colour < 0 || colour >= 8) return {};
    std::optional<std::string>& name = colour_names[colour];
    if (!name) {
      const QelDescStr bytes = XMLite::detail::to_utf8(folder_presentation::colour_index_name(colour));
      name.emplace(reinterpret_cast<const char*>(bytes.get_data()), bytes.byte_length());
    }
    return *name;
  }
  std::optional<std::string> colour_names[8];

  // The text reads a side's change count only for a comparison error; the
  // count goes into digits, a text made otherwise into held.
  static std::string_view change_count_text(const SFolderItemDiffStatus& status, int32_t side, char (&digits)[24],
                                            QelDescStr& held) {
    if (status.is_comparison_failure()) {
      held = XMLite::detail::to_utf8(qel_translate(u"Comparison error"));
      return std::string_view(reinterpret_cast<const char*>(held.get_data()), held.byte_length());
    }
    int64_t value = 0;
    const int32_t pair = side == 0 || side == 1 ? 2 : side;
    if (status.own_summary.get_profile() &&
        QxComparisonStatistics::get_value(status.own_summary, pair * 10000 + QxComparisonStatistics::kPairDifferences,
                                          value))
      return std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    return "0";
  }

  // What the batch's exit code reads of an item, logged as the document
  // logs it.
  void check_resolved(const SFolderItemDiffStatus& status) {
    const QelDescStr path = status.path.get_path();
    if (status.error_state.code() >= QEL_ERR_FIRST) {
      log_line(ui, QEL_LOG_WARNING,
                        wxString::Format(qel_translate(u"Item %s is in error (%s)").to_wx_string(),
                                         path.to_wx_string(), status.error_state.get_message().to_wx_string()));
      resolved = false;
      return;
    }
    if (folder_states::compute_resolution(status, context, false).is_conflict()) {
      log_line(ui, QEL_LOG_WARNING,
                        wxString::Format(qel_translate(u"Item %s is not resolved").to_wx_string(),
                                         path.to_wx_string()));
      resolved = false;
    }
  }

  // One folder pair's items below parent_element, their figures added to
  // sum; each folder's entries are forgotten once its subtree is written.
  // unlisted_folder: the listing error of the pair's folder when a side of
  // it could not be listed.
  QelSavedError write_entries(std::vector<StreamEntry>& entries, const QxUrlPtr urls[kTwoSides],
                              const CQELFileName& relative, XmlSerializer::Node* parent_element, QelDataSet& sum,
                              const QelSavedError* unlisted_folder = nullptr) {
    for (StreamEntry& entry : entries) {
      if (ui && !ui->keep_going()) return failed(QEL_ERR_CANCELED);
      const QelSavedError written = write_entry(entry, urls, relative, parent_element, sum, unlisted_folder);
      if (qel_is_error(written.code())) return written;
    }
    forget_pending(entries);
    return ok();
  }

  // The folders of these entries still waiting to be listed ahead go
  // before the entries do, so that nothing pending points at an entry that
  // is gone. The look ahead and the writer enter the same folders, so
  // none is left; were one left, it would be at the front, as everything
  // queued after it has been entered.
  void forget_pending(std::vector<StreamEntry>& entries) {
    const std::less<const StreamEntry*> below;
    const StreamEntry* const first = entries.data();
    const StreamEntry* const end = first + entries.size();
    while (!pending.empty() && !below(pending.front().entry, first) && below(pending.front().entry, end)) {
      StreamEntry& entry = *pending.front().entry;
      pending.pop_front();
      entry.queued = false;
      if (const std::shared_ptr<AheadListing> listing = std::move(entry.ahead)) {
        std::unique_lock<std::mutex> locked(listing->lock);
        listing->ended.wait(locked, [&] { return listing->done; });
        ahead_records -= listing->entries.size();
        --ahead_done;
        --held;
      }
    }
  }

  QelSavedError write_entry(StreamEntry& entry, const QxUrlPtr folder_urls[kTwoSides], const CQELFileName& relative,
                            XmlSerializer::Node* parent_element, QelDataSet& sum, const QelSavedError* unlisted_folder) {
    // 1. The name filters: left out, shown, or shown as a file whose
    // folder side is not entered. 2. The status, as the document makes it
    // for a listed item.
    CQELFileName path;
    int32_t verdict = 0;
    SFolderItemDiffStatus status;
    const Admission admitted = admit(entry, relative, path, verdict, status);
    if (admitted == Admission::kNoMemory) return failed(QEL_ERR_NO_MEMORY);
    if (admitted == Admission::kLeftOut) return ok();
    // 3. A file its metadata leave undecided is compared; a folder is
    // entered. Only they need their sides' URLs.
    QelDataSet own(folder_states::get_folder_statistics_profile());
    const bool is_folder_item = status.is_folder();
    const bool undecided = !is_folder_item && !folder_states::is_comparison_finished(status, context);
    QxUrlPtr urls[kTwoSides];
    if (is_folder_item || undecided)
      for (int32_t side = 0; side < kTwoSides; ++side)
        if (entry.present[side]) urls[side] = child_url(folder_urls[side].get(), entry.names[side]);
    if (undecided) compare(status, urls, own, entry.verdict);
    forget_verdict(entry.verdict);
    status.own_summary = own;
    // 4. A folder's entries, listed before its element: a side that cannot
    // be listed gives the item its error (1115, with the side's name), and
    // it counts as a folder still to be listed. What the exit code reads of
    // a folder is logged before its children, as the document logs it.
    const bool counts_as_folder = is_folder_item && verdict != 3;
    // A folder in a folder that could not be listed is not listed either:
    // it carries that folder's error (without a side's name), as the
    // document's listing gives it.
    std::vector<StreamEntry> children_entries;
    QxUrlPtr entered[kTwoSides];
    QelSavedError unlisted;
    if (counts_as_folder && unlisted_folder) {
      folder_states::set_error(status, *unlisted_folder, folder_states::kListingError, 5);
      status.listed = false;
      check_resolved(status);
    } else if (counts_as_folder) {
      for (int32_t side = 0; side < kTwoSides; ++side)
        if (status.identities.is_folder[side]) entered[side] = urls[side];
      QelSavedError errors[kTwoSides];
      const QelSavedError paired = take_listing(entry, entered, children_entries, errors);
      if (qel_is_error(paired.code())) return paired;
      int32_t failed_side = -1;
      for (int32_t side = 0; side < kTwoSides && failed_side < 0; ++side)
        if (qel_is_error(errors[side].code())) failed_side = side;
      if (failed_side >= 0) {
        folder_states::set_error(status, errors[failed_side], folder_states::kListingError, failed_side);
        for (int32_t side = failed_side + 1; side < kTwoSides; ++side)
          if (qel_is_error(errors[side].code())) status.unlisted_sides |= static_cast<uint8_t>(1u << side);
        unlisted = errors[failed_side];
      }
      status.listed = failed_side < 0;
      check_resolved(status);
      // A folder in a folder that could not be listed is not listed.
      if (failed_side < 0) look_ahead(children_entries, entered, path);
    }
    // 5. The item's element and its sides.
    XmlSerializer::Node* element = nullptr;
    int32_t code = serializer.begin_element(parent_element, QEL_STR(u"item"), &element);
    if (qel_is_error(code)) return failed(code);
    serializer.flush_element(element);
    for (int32_t side = 0; side < kTwoSides; ++side) {
      code = write_side(element, status, side);
      if (qel_is_error(code)) return failed(code);
    }
    // 6. A folder's children, below its element; then its figures.
    if (counts_as_folder) {
      QelDataSet children(folder_states::get_folder_statistics_profile());
      const QelSavedError written = write_entries(children_entries, entered, path, element, children,
                                                  qel_is_error(unlisted.code()) ? &unlisted : nullptr);
      if (qel_is_error(written.code())) return written;
      own = std::move(children);
    }
    serializer.end_element(element);
    // 7. The item's contribution to its folder's figures, and what the
    // exit code reads of it.
    folder_states::compute_item_statistics(counts_as_folder, status.identities,
                                           folder_states::compute_resolution(status, context, false),
                                           status.error_state.code(), status.listed, context.three_way(), own);
    combine(sum, own);
    if (!counts_as_folder) check_resolved(status);
    return ok();
  }
};

bool QxBivaneFoldersDocument::can_stream_text_report(const QxBivaneDocumentExportOptions* export_options,
                                                     const SSourceDescription* target) const {
  // Two local trees compared, nothing more.
  if (kind() != 3 || !is_loaded() || !context()) return false;
  // A report written to a file gets its icons and sub-reports in a folder
  // beside it, which only the document makes.
  if (target && target->url && !target->url->is_memory_file()) return false;
  // A script that follows may walk the document's items: they are made.
  if (context()->runs_scripts()) return false;
  const auto* xml = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options);
  if (!xml || dynamic_cast<const QxBivaneDocumentHtmlExportOptions*>(xml) || xml->statistics_only) return false;
  if (export_options->tree_subset_scope != 0) return false;
  for (int32_t side = 0; side < kTwoSides; ++side) {
    IQxDCVFSUrl* url = m_cache[side].get_effective_url();
    if (!dynamic_cast<IQxFileSystemDCUrl*>(url) || !(url->get_capabilities() & QxCapability::kLocalNames)) return false;
    if (!m_side_roots[side]) return false;
  }
  if (has_url(2) || has_url(3)) return false;
  // The options whose effects the walk reproduces: the name filters, the
  // metadata filters, the criteria; no rule of the items' own (templates,
  // saved states), no hiding by status, the items ordered by name.
  const QxBvFoldersDiffOptions* folders = folder_options();
  if (!folders || !m_context) return false;
  const SFolderFilterOptions& filters = folders->comparison.filters_options;
  if (filters.status_filter_active() || filters.hide_empty_identical_folders || filters.show_hidden_items)
    return false;
  if (!filters.display_identical) return false;
  const SFolderDisplayOptions& display = folders->display;
  if (display.sort_column != SFolderDisplayOptions::kFilename ||
      display.multi_role_sort == SFolderDisplayOptions::kSortNone)
    return false;
  // A report without its items would still need every item's figures.
  if (!folders->reports.details) return false;
  // Nor any an item below it holds (a saved state read with the settings
  // gives its items their marks, rules and actions).
  const QxFolderItemNode* root = m_items.root();
  if (!root) return false;
  for (const QxFolderItemNode* node = root; node; node = QxFolderItemTree::next_depth_first(node, true)) {
    const SFolderItemDiffStatus& item = node->item;
    if (item.ignored || item.marked || item.resolution_action.action != SQxBivaneRulesSet::kNone ||
        item.result_action.action != SQxBivaneRulesSet::kNone ||
        (item.rules && item.rules->differs(SQxBivaneRulesSet())))
      return false;
  }
  return true;
}

QelSavedError QxBivaneFoldersDocument::stream_text_report(XmlSerializer& serializer, XmlSerializer::Node* root,
                                                          VqUserInterface* ui) {
  // What the load started for the first folder is not needed.
  m_scheduler->clear_queue(ui, true);
  SStreamWalk walk{*this, serializer, ui, item_context()};
  walk.filters = m_context.get();
  walk.folders = folder_options();
  for (int32_t side = 0; side < kSides; ++side) walk.participating[side] = uses_side(side) && has_url(side);
  // Verdicts ahead where the sources' preparation runs no converter of the
  // user's (a process, on the writer): those chosen by script leave every
  // pair to the writer, those chosen by name patterns the pairs they match.
  // Not with one worker: the folders' listings would wait behind the
  // verdicts of the folder before them, and the writer for the listings.
  if (walk.thread_count > 1 && m_verdicts_only) {
    SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
    QxConfig* converters = all ? all->shared.filters.loading.get() : nullptr;
    bool external = false;
    if (converters) {
      QxConfig::KeyList keys;
      converters->get_keys(keys);
      for (const QelDescStr& key : keys) {
        auto* user = dynamic_cast<QxBivaneUserFilterOptions*>(converters->get_member(key).get());
        if (!user || user->activation() == 0 || user->application.is_empty()) continue;
        if (!user->include_pattern) external = true;
        walk.user_converters.push_back(user);
      }
    }
    walk.verdicts_ahead = all && !external;
    // What the type choice and its rule would make on first use is made
    // now, before any worker chooses a type.
    if (walk.verdicts_ahead)
      for (int32_t at = 0; QxBivaneDocumentType* type = QxBivaneDocumentType::get_type_at(at); ++at)
        type->make_byte_verdict_members(*all);
  }
  const QxBvFoldersDiffOptions* folders = walk.folders;
  const SFolderReportOptions defaults;
  const SFolderReportOptions& reports = folders ? folders->reports : defaults;
  QelDataSet summary(folder_states::get_folder_statistics_profile());
  if (reports.details) {
    XmlSerializer::Node* details = nullptr;
    int32_t code = serializer.begin_element(root, QEL_STR(u"details"), &details);
    if (qel_is_error(code)) return failed(code);
    serializer.flush_element(details);
    QxUrlPtr urls[kTwoSides];
    for (int32_t side = 0; side < kTwoSides; ++side) urls[side] = QxUrlPtr(m_cache[side].get_effective_url());
    // A root that cannot be listed is the document's to report.
    std::vector<StreamEntry> entries;
    QelSavedError errors[kTwoSides];
    const QelSavedError paired = walk.pair(urls, entries, errors, ui);
    if (qel_is_error(paired.code())) return paired;
    for (const QelSavedError& error : errors)
      if (qel_is_error(error.code())) return declined();
    // The top's path outlives the folders queued below it.
    const CQELFileName top;
    walk.look_ahead(entries, urls, top);
    const QelSavedError walked = walk.write_entries(entries, urls, top, details, summary);
    if (qel_is_error(walked.code())) return walked;
    serializer.end_element(details);
    if (!reports.summary) {
      m_batch_outcome = walk.resolved ? 1 : 2;
      return ok();
    }
  } else if (!reports.summary) {
    return ok();
  }
  // The root itself is no item of the figures.
  QelDataSet statistics;
  statistics.set_profile(qx_folders_document_type().get_statistics_profile());
  combine(statistics, summary);
  const int32_t code = serializer.SaveToXML(root, QEL_STR(u"statistics"), statistics, kForce);
  if (qel_is_error(code)) return failed(code);
  m_batch_outcome = walk.resolved ? 1 : 2;
  return ok();
}
