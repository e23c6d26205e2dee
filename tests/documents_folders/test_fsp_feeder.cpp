// The file-system feeder on real trees: names against find byte for byte,
// roots, the listing cache, pending listings and an unreadable folder,
// relisting, watch events through the local plug-in, and name filters.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "common/child_process.h"
#include "documents/folders/doc_folder_options.h"
#include "options/sets/options_all_documents.h"
#include "feeder_test_events.h"
#include "fsp_test_tree.h"
#include "vfs/vfs_registry.h"

using namespace fsp_test;
using folder_test::EventLog;

namespace {

// A temporary folder that goes with the test.
struct Tree {
  // open_to_others: below the system's temporary folder, which others reach.
  explicit Tree(bool open_to_others = false) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = open_to_others ? std::string(base && *base ? base : "/tmp") : ::testing::TempDir();
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/fsp_XXXXXX";
    if (::mkdtemp(pattern.data())) root = pattern;
    ::chmod(root.c_str(), 0755);
  }
  ~Tree() {
    std::error_code ignored;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    std::filesystem::remove_all(root, ignored);
  }
  std::string at(const std::string& relative) const { return root + "/" + relative; }
  void file(const std::string& relative, const std::string& bytes = "") const {
    std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
    std::ofstream(at(relative), std::ios::binary) << bytes;
  }
  void folder(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, at(relative));
  }
  std::string root;
};

// Every folder reached from the object (links are not followed, as find
// does not), each folder's names compared with find's.
void expect_names_as_find(QxFspTreeFeeder& feeder, const QxObjectPtr& folder, const std::string& path, int& folders) {
  Listing listed(feeder, folder);
  ASSERT_EQ(listed.code, QEL_OK);
  ASSERT_TRUE(listed.request) << path;
  EXPECT_EQ(sorted_names(listed.children), find_names(path)) << path;
  ++folders;
  for (auto it = listed.children.begin(); it != listed.children.end(); ++it) {
    SFeedingContext context{nullptr, &listed.rule, nullptr, nullptr, nullptr};
    if (!feeder.tf_may_have_children(&context, *it) || is_link(it->get())) continue;
    expect_names_as_find(feeder, *it, path + "/" + name_bytes(it->get()), folders);
  }
}

void make_awkward_tree(const Tree& tree) {
  tree.file("a/b/c/deep.txt", "deep");
  tree.folder("empty");
  tree.folder("a/b/empty too");
  tree.file("with space.txt", "s");
  tree.file("back\\slash", "b");
  tree.file("caf\xc3\xa9", "nfc");
  tree.file("cafe\xcc\x81", "nfd");
  tree.file("latin\xe9-1", "latin");
  tree.file(".hidden", "h");
  tree.file(".dotdir/x");
  tree.file("Case", "1");
  tree.file("case", "2");
  tree.link("to_file", "with space.txt");
  tree.link("to_folder", "a");
  tree.link("dangling", "nowhere");
  tree.link("a/b/loop", "..");
  std::string deep = "deep";
  for (int level = 1; level < 40; ++level) deep += "/d" + std::to_string(level);
  tree.file(deep + "/leaf");
}

}  // namespace

TEST(FspFeeder, EveryFolderListsTheNamesFindPrints) {
  Tree tree;
  make_awkward_tree(tree);
  QxFspTreeFeeder feeder;
  const QxObjectPtr root = QxFspTreeObject::make_root(url_of(tree.root).get(), 0);
  int folders = 0;
  expect_names_as_find(feeder, root, tree.root, folders);
  EXPECT_EQ(folders, 47);  // root, a, a/b, a/b/c, a/b/empty too, empty, .dotdir, 40 deep ones
  // The linked folder lists its target's names; the dangling link is a file.
  Listing top(feeder, root);
  std::map<std::string, const QxFspTreeObject*> by_name;
  for (auto it = top.children.begin(); it != top.children.end(); ++it)
    by_name[name_bytes(it->get())] = dynamic_cast<const QxFspTreeObject*>(it->get());
  EXPECT_EQ(get_known_flag_tristate(by_name["to_folder"]), 1);
  EXPECT_EQ(get_known_flag_tristate(by_name["dangling"]), 0);
  EXPECT_EQ(get_known_flag_tristate(by_name["to_file"]), 0);
  Listing through_link(feeder, QxObjectPtr(const_cast<QxFspTreeObject*>(by_name["to_folder"])));
  EXPECT_EQ(sorted_names(through_link.children), find_names(tree.at("a")));
  // The numbered properties.
  auto* with_space = const_cast<QxFspTreeObject*>(by_name["with space.txt"]);
  int32_t side = 3;
  double value = 0;
  EXPECT_TRUE(with_space->get_integer_property(side, QxFspProperty::kSize, value));
  EXPECT_EQ(value, 1.0);
  EXPECT_TRUE(with_space->get_date_property(side, QxFspProperty::kDate, value));
  EXPECT_FALSE(with_space->get_integer_property(side, QxFspProperty::kDate, value));
  QelDescStr name;
  EXPECT_TRUE(with_space->get_text_property(side, 1, name));
  EXPECT_FALSE(with_space->get_text_property(side, 2, name));
  EXPECT_FALSE(with_space->get_reserved_property(side, 0, name));
  // A listed object's URL is its folder's joined with its name.
  QxUrlPtr own;
  auto* latin = const_cast<QxFspTreeObject*>(by_name["latin\xe9-1"]);
  ASSERT_TRUE(latin);
  latin->get_url(own);
  CQELFileName path;
  own->get_path(path);
  EXPECT_EQ(bytes_of(path), tree.at("latin\xe9-1"));
  EXPECT_TRUE(latin->bind_item());
}

TEST(FspFeeder, RootsAndWhatMayHaveChildren) {
  Tree tree;
  tree.file("f", "x");
  QxFspTreeFeeder feeder;
  STreeFeedingRule rule(QxFspTreeFeeder::kPlainListing, &feeder, false);
  SFeedingContext context{nullptr, &rule, nullptr, nullptr, nullptr};
  EXPECT_FALSE(QxFspTreeObject::make_root(nullptr, 0));

  const QxObjectPtr folder = QxFspTreeObject::make_root(url_of(tree.root).get(), 0);
  auto* folder_item = dynamic_cast<QxFspTreeObject*>(folder.get());
  EXPECT_EQ(folder_item->is_root, 1);
  const uint32_t known = SQxFileMetaData::kPath | SQxFileMetaData::kIsFolder | SQxFileMetaData::kDeleted;
  EXPECT_EQ(folder_item->metadata.mask & known, known);
  EXPECT_EQ(get_known_flag_tristate(folder_item), 1);
  EXPECT_TRUE(feeder.tf_may_have_children(&context, folder));

  const QxObjectPtr file = QxFspTreeObject::make_root(url_of(tree.at("f")).get(), 1);
  EXPECT_EQ(get_known_flag_tristate(file.get()), 0);
  EXPECT_FALSE(feeder.tf_may_have_children(&context, file));
  EXPECT_EQ(Listing(feeder, file).request.get(), nullptr) << "a file is not listed";

  const QxObjectPtr gone = QxFspTreeObject::make_root(url_of(tree.at("missing")).get(), 0);
  auto* gone_item = dynamic_cast<QxFspTreeObject*>(gone.get());
  EXPECT_EQ(gone_item->metadata.mask, SQxFileMetaData::kDeleted);
  EXPECT_FALSE(gone_item->exists());
  EXPECT_FALSE(feeder.tf_may_have_children(&context, gone));
  QelDescStr name;
  int32_t side = 0;
  EXPECT_TRUE(gone_item->get_text_property(side, 0, name));
  EXPECT_EQ(bytes_of(name), "missing");

  // Of unknown kind: may have children.
  SQxFileMetaData unknown = QxFspTreeObject::default_metadata();
  unknown.path = CQELFileName(QelDescStr(u"u"));
  const QxObjectPtr undecided(new QxFspTreeObject(false, url_of(tree.root).get(), unknown));
  EXPECT_EQ(get_known_flag_tristate(undecided.get()), 2);
  EXPECT_TRUE(feeder.tf_may_have_children(&context, undecided));
  EXPECT_FALSE(feeder.tf_is_own_object(&context, QxObjectPtr(new folder_test::FakeObject("x", true))));
  EXPECT_TRUE(feeder.tf_is_own_object(&context, undecided));
  // A rule the feeder does not know lists nothing.
  EXPECT_EQ(Listing(feeder, folder, 9).request.get(), nullptr);
}

TEST(FspFeeder, OneChildPerNameAndMetadataEventsOnTheRequest) {
  Tree tree;
  tree.file("keep", "1");
  QxFspTreeFeeder feeder;
  feeder.watch_items = false;
  const QxObjectPtr root = QxFspTreeObject::make_root(url_of(tree.root).get(), 0);
  Listing listed(feeder, root);
  auto* request = dynamic_cast<QxFspFolderRequest*>(listed.request.get());
  ASSERT_TRUE(request);
  EventLog log;
  listed.request.rebind(&log, 0);
  // Two entries of one name in a listing: the first stays.
  QelSmartPtr<IQxDCFolderContents> duplicated(new IQxDCFolderContents);
  SQxFileMetaData first = QxFspTreeObject::default_metadata();
  first.path = CQELFileName(QelDescStr(u"twice"));
  first.size = 1;
  first.mask = SQxFileMetaData::kPath | SQxFileMetaData::kSize;
  SQxFileMetaData second = first;
  second.size = 2;
  duplicated->add(first);
  duplicated->add(second);
  request->collect_entries(*duplicated);
  QxObjectList children;
  request->deliver_children(children);
  EXPECT_EQ(sorted_names(children), (std::vector<std::string>{"keep", "twice"}));
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (name_bytes(it->get()) == "twice") {
      EXPECT_EQ(dynamic_cast<QxFspTreeObject*>(it->get())->metadata.size, 1.0);
    }
  }

  QxUrlPtr folder_url = url_of(tree.root);
  SQxFileMetaData removal = first;
  removal.path = CQELFileName(QelDescStr(u"never-seen"));
  removal.deleted = true;
  removal.mask |= SQxFileMetaData::kDeleted;
  request->on_metadata_changed(folder_url.get(), removal);  // unknown and deleted: nothing
  EXPECT_TRUE(log.take().empty());
  SQxFileMetaData fresh = first;
  fresh.path = CQELFileName(QelDescStr(u"new"));
  request->on_metadata_changed(folder_url.get(), fresh);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1001 new"}));
  removal.path = CQELFileName(QelDescStr(u"new"));
  request->on_metadata_changed(folder_url.get(), removal);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1002 new"}));

  // update: nothing while changed_at is NaN or equals listed_at.
  const double listed_at = request->listed_at;
  EXPECT_FALSE(std::isnan(listed_at));
  EXPECT_EQ(request->update(nullptr, nullptr), QEL_OK);
  request->changed_at = listed_at;
  EXPECT_EQ(request->update(nullptr, nullptr), QEL_OK);
  EXPECT_EQ(request->listed_at, listed_at);
  EXPECT_TRUE(log.take().empty());
  // A later date lists again (and, watched, reports 1003 and 1005).
  request->refresh(QelDateTime::now().value + 1.0 / 86400, nullptr, nullptr);
  EXPECT_GT(request->listed_at, listed_at);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1003 2", "1005"}));
}

// A listing only keeps its children alive: a child someone else holds
// outlives its removal and the listing itself, one nobody holds dies with
// either (ASan and LSan judge both), also when children are removed while
// the delivered list is walked.
TEST(FspFeeder, AListingsChildrenLiveWhileSomeoneHoldsThem) {
  Tree tree;
  tree.file("a", "1");
  tree.file("b", "2");
  tree.file("c", "3");
  QxFspTreeFeeder feeder;
  feeder.watch_items = false;
  const QxUrlPtr folder_url = url_of(tree.root);
  QxObjectPtr held;
  {
    const QxObjectPtr root = QxFspTreeObject::make_root(folder_url.get(), 0);
    Listing listed(feeder, root);
    auto* request = dynamic_cast<QxFspFolderRequest*>(listed.request.get());
    ASSERT_TRUE(request);
    listed.children.clear();
    QxObjectList children;
    request->deliver_children(children);
    ASSERT_EQ(sorted_names(children), (std::vector<std::string>{"a", "b", "c"}));
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (name_bytes(it->get()) == "a") held.reset(it->get());
      if (name_bytes(it->get()) == "c") continue;  // "c" stays listed
      SQxFileMetaData removal = dynamic_cast<QxFspTreeObject*>(it->get())->metadata;
      removal.deleted = true;
      removal.mask |= SQxFileMetaData::kDeleted;
      request->on_metadata_changed(folder_url.get(), removal);
    }
    QxObjectList left;
    request->deliver_children(left);
    EXPECT_EQ(sorted_names(left), (std::vector<std::string>{"c"}));
  }
  ASSERT_TRUE(held);
  EXPECT_EQ(held->get_reference_count(), 1);
  EXPECT_EQ(name_bytes(held.get()), "a");
}

namespace {

// Polls the feeder until it completes a listing (or ten seconds pass).
bool complete_one(QxFspTreeFeeder& feeder) {
  for (int i = 0; i < 10000; ++i) {
    if (feeder.tf_process_pending()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The body's code: 0 when the folder's listing completed with a listing
// error and no children, and its relisting, watched, sent 1003 (empty) and
// 1005. (Inline listings: a forked child has no worker thread.)
int list_unreadable(const std::string& folder) {
  QxFspTreeFeeder feeder;
  const QxObjectPtr root = QxFspTreeObject::make_root(url_of(folder).get(), 0);
  Listing listed(feeder, root);
  if (!listed.request) return 1;
  if (!listed.children.is_empty()) return 2;
  QxRequestStatus status;
  if (!listed.request->is_complete(status, nullptr) || !status.has_error()) return 3;
  EventLog log;
  listed.request.rebind(&log, 0);
  listed.request->refresh(QelDateTime::now().value + 1.0 / 86400, nullptr, nullptr);
  if (log.take() != std::vector<std::string>{"1003 0", "1005"}) return 4;
  if (!listed.request->is_complete(status, nullptr) || !status.has_error()) return 5;
  // Readable again (the folder is this user's): the next listing reports no
  // error and brings the entry.
  if (::chmod(folder.c_str(), 0700) != 0) return 6;
  listed.request->refresh(QelDateTime::now().value + 2.0 / 86400, nullptr, nullptr);
  if (log.take() != std::vector<std::string>{"1003 1", "1005"}) return 7;
  if (!listed.request->is_complete(status, nullptr) || status.has_error()) return 8;
  feeder.process_metadata_events();
  if (!log.take().empty()) return 9;
  return 0;
}

}  // namespace

TEST(FspFeeder, PendingListingsTheCacheAndAnUnreadableFolder) {
  Tree tree(true);
  tree.file("one", "1");
  tree.file("closed/inside", "x");
  QxFspTreeFeeder feeder;
  {
    OnTheWorker worker;
    // The listing runs on the worker: no children yet, then 1003 and 1005.
    const QxObjectPtr root = QxFspTreeObject::make_root(url_of(tree.root).get(), 0);
    Listing first(feeder, root, QxFspTreeFeeder::kPlainListing, nullptr, QelDateTime::now().value);
    ASSERT_TRUE(first.request);
    EventLog log;
    first.request.rebind(&log, 0);
    QxRequestStatus status;
    if (first.children.is_empty()) {
      EXPECT_EQ(feeder.pending_count(), 1u);
      ASSERT_TRUE(complete_one(feeder));
      EXPECT_EQ(log.take(), (std::vector<std::string>{"1003 2", "1005"}));
    }
    EXPECT_TRUE(first.request->is_complete(status, nullptr));
    // The cache serves the next listing at once, without events.
    Listing second(feeder, root);
    EXPECT_EQ(sorted_names(second.children), (std::vector<std::string>{"closed", "one"}));
    EventLog quiet;
    second.request.rebind(&quiet, 0);
    EXPECT_FALSE(feeder.tf_process_pending());
    EXPECT_TRUE(quiet.take().empty());
  }
  ::chmod(tree.at("closed").c_str(), 0);
  // nobody owns it, so that it can open it again.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(tree.at("closed").c_str(), 65534, 65534), 0);
  }
  const int code = ::geteuid() == 0
                       ? run_as_nobody(tree.at("closed"), F_OK, [&] { return list_unreadable(tree.at("closed")); })
                       : list_unreadable(tree.at("closed"));
  if (code == kCannotRunAsNobody) GTEST_SKIP() << "nobody cannot reach the temporary folder";
  EXPECT_EQ(code, 0);
}

// A listing that ended on the worker is not complete before its entries
// are collected: a caller that trusted it would miss every child. update
// collects it (1003 with the children, then 1005).
TEST(FspFeeder, AListingEndedOnTheWorkerIsCompleteOnceCollected) {
  Tree tree;
  tree.file("a", "1");
  tree.file("b", "2");
  QxFspTreeFeeder feeder;
  OnTheWorker worker;
  const QxObjectPtr root = QxFspTreeObject::make_root(url_of(tree.root).get(), 0);
  Listing listed(feeder, root, QxFspTreeFeeder::kPlainListing, nullptr, QelDateTime::now().value);
  ASSERT_TRUE(listed.request);
  if (!listed.children.is_empty()) GTEST_SKIP() << "served from the listing cache";
  EventLog log;
  listed.request.rebind(&log, 0);
  auto* request = dynamic_cast<QxFspFolderRequest*>(listed.request.get());
  for (int i = 0; i < 10000 && request->is_listing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(request->is_listing());
  QxRequestStatus status;
  EXPECT_FALSE(request->is_complete(status, nullptr));
  EXPECT_TRUE(log.take().empty());
  ASSERT_EQ(request->update(nullptr, nullptr), QEL_OK);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1003 2", "1005"}));
  EXPECT_TRUE(request->is_complete(status, nullptr));
  EXPECT_FALSE(feeder.tf_process_pending());
  EXPECT_EQ(feeder.pending_count(), 0u);
}

// A feeder that goes while its listing runs on the worker drops the
// request; the listing ends by itself on the worker, touching nothing the
// feeder owned, and the folder lists whole afterwards.
TEST(FspFeeder, AFeederDestroyedMidListingLeavesTheWorkerSound) {
  Tree tree;
  for (int i = 0; i < 400; ++i) tree.file("f" + std::to_string(i));
  const std::vector<std::string> every = find_names(tree.root);
  int pending = 0;
  for (int round = 0; round < 5; ++round) {
    {
      OnTheWorker worker;
      QxFspTreeFeeder feeder;
      const QxObjectPtr root = QxFspTreeObject::make_root(url_of(tree.root).get(), 0);
      // A date later than the cached listing's: each round lists afresh.
      Listing listed(feeder, root, QxFspTreeFeeder::kPlainListing, nullptr, QelDateTime::now().value + 1);
      ASSERT_EQ(listed.code, QEL_OK);
      ASSERT_TRUE(listed.request);
      pending += listed.children.is_empty() && feeder.pending_count() == 1 ? 1 : 0;
    }
    QxFspTreeFeeder feeder;
    Listing again(feeder, QxFspTreeObject::make_root(url_of(tree.root).get(), 0));
    ASSERT_EQ(again.code, QEL_OK);
    EXPECT_EQ(sorted_names(again.children), every) << round;
  }
  // The listings went to the worker, not through the cache. A listing the
  // worker ends before the request is handed back is delivered at once, so
  // not every round need find it still running: some round must.
  EXPECT_GE(pending, 1);
}

TEST(FspFeeder, ChangesInAWatchedFolderArriveThroughThePoll) {
  Tree tree;
  tree.file("old", "1");
  QxFspTreeFeeder feeder;
  const QxObjectPtr root = QxFspTreeObject::make_root(url_of(tree.root).get(), 0);
  Listing listed(feeder, root);
  ASSERT_TRUE(listed.request);
  EventLog log;
  listed.request.rebind(&log, 0);
  auto* request = dynamic_cast<QxFspFolderRequest*>(listed.request.get());
  ASSERT_TRUE(request->watch_registration) << "the folder is watched";

  // Through the local plug-in: a new file, its content, its removal.
  QelSmartPtr<IQxDCFileStream> stream;
  const QxUrlPtr made_url = url_of(tree.at("made"));
  (void)local().create_file(made_url.get(), QxOpenMode::kWrite | QxOpenMode::kCreateNew, 0, nullptr, &stream,
                            nullptr);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Close().code(), QEL_OK);
  stream.reset();
  feeder.process_metadata_events();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1001 made"}));
  QxObjectPtr made_child;
  for (const auto& [name, child] : request->children)
    if (name_bytes(child.get()) == "made") made_child = QxObjectPtr(child.get(), &log, 0);
  ASSERT_TRUE(made_child);
  QelSmartPtr<IQxDCFileSystemItem> item = made_url->bind();
  ASSERT_TRUE(item && item->get_file());
  (void)item->get_file()->open(stream, QxOpenMode::kWrite | QxOpenMode::kTruncateExisting, nullptr, nullptr);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Write("grown", 5).code(), QEL_OK);
  ASSERT_EQ(stream->Close().code(), QEL_OK);
  stream.reset();
  feeder.process_metadata_events();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"p2 made"}));
  EXPECT_EQ(dynamic_cast<QxFspTreeObject*>(made_child.get())->metadata.size, 5.0);
  ASSERT_EQ(item->remove(false, nullptr, 0, nullptr).code(), QEL_OK);
  item.reset();
  feeder.process_metadata_events();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1002 made"}));

  // The shell's changes show after a refresh; suspended, events wait.
  tree.file("by shell", "s");
  std::filesystem::remove(tree.at("old"));
  feeder.process_metadata_events();
  EXPECT_TRUE(log.take().empty());
  feeder.suspend();
  request->refresh(QelDateTime::now().value + 1.0 / 86400, nullptr, nullptr);
  std::vector<std::string> seen = log.take();
  EXPECT_FALSE(feeder.process_one_metadata_event());
  feeder.resume();
  for (const std::string& event : log.take()) seen.push_back(event);
  std::sort(seen.begin(), seen.end());
  // The relisting's 1003 carries the children it found before the
  // listing's changes were polled.
  EXPECT_EQ(seen, (std::vector<std::string>{"1001 by shell", "1002 old", "1003 1", "1005"}));
  // A dead request's events are dropped with it.
  tree.file("late", "l");
  request->refresh(QelDateTime::now().value + 2.0 / 86400, nullptr, nullptr);
  (void)log.take();
  listed.request.reset();
  EXPECT_FALSE(feeder.process_one_metadata_event());
}

namespace {

// A name-filter context of the tests (counted like a tree object).
class NameContext final : public QxFspTreeCtxt, private Qel::RefCounted<NameContext> {
 public:
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }

 private:
  friend class Qel::RefCounted<NameContext>;
};

}  // namespace

TEST(FspFeeder, NameFiltersFilterAndAreJudgedAgainWhenTheyChange) {
  Tree tree;
  tree.file("a.txt", "1");
  tree.file("b.o", "2");
  tree.file("build/x.o", "3");
  tree.file("src/y.txt", "4");
  QxFspTreeFeeder feeder;
  QxObjectPtr names(new NameContext);
  auto* context = dynamic_cast<NameContext*>(names.get());
  EventLog context_log;
  const QxObjectPtr watched_context(context, &context_log, 0);
  const QelDescStr first[2] = {QelDescStr(u""), QelDescStr(u"*.o;build/")};
  bool changed = false;
  context->set_name_filters(first, false, &changed);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(context_log.take().empty()) << "changed_out given: no event";
  context->set_name_filters(first, false, nullptr);
  EXPECT_TRUE(context_log.take().empty()) << "the same texts again: nothing";

  const QxObjectPtr root = QxFspTreeObject::make_root(url_of(tree.root).get(), 0);
  Listing listed(feeder, root, QxFspTreeFeeder::kFilteredListing, context);
  ASSERT_EQ(listed.code, QEL_OK);
  EXPECT_EQ(sorted_names(listed.children), (std::vector<std::string>{"a.txt", "src"}));
  EventLog log;
  listed.request.rebind(&log, 0);
  // "B.O" is excluded too: the case is ignored.
  const QelDescStr second[2] = {QelDescStr(u""), QelDescStr(u"build/")};
  context->set_name_filters(second, false, nullptr);
  EXPECT_EQ(context_log.take(), (std::vector<std::string>{"p1 ?"}));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1001 b.o"}));
  const QelDescStr third[2] = {QelDescStr(u"*.txt"), QelDescStr(u"")};
  context->set_name_filters(third, true, nullptr);
  std::vector<std::string> judged = log.take();
  std::sort(judged.begin(), judged.end());
  EXPECT_EQ(judged, (std::vector<std::string>{"1001 build", "1002 b.o"})) << "folders pass file patterns";
  // One filter context per name-filter context.
  EXPECT_EQ(feeder.get_filter_context(context).get(), feeder.get_filter_context(context).get());
  // A context object that is no name-filter context lists nothing.
  EXPECT_EQ(Listing(feeder, root, QxFspTreeFeeder::kFilteredListing, root.get()).request.get(), nullptr);
  try {
    (void)filter_one_filename(QxObjectPtr(new folder_test::FakeObject("x", false)), names);
    ADD_FAILURE() << "only file-system objects are filtered";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_NE(folder_test::str(QelError::get_thread_description().text).find("filter_one_filename"),
              std::string::npos);
  }
  // Of unknown kind: matched against the folder patterns.
  SQxFileMetaData unknown = QxFspTreeObject::default_metadata();
  unknown.path = CQELFileName(QelDescStr(u"build"));
  const QelDescStr folders_only[2] = {QelDescStr(u""), QelDescStr(u"build/")};
  context->set_name_filters(folders_only, true, &changed);
  EXPECT_FALSE(filter_one_filename(QxObjectPtr(new QxFspTreeObject(false, nullptr, unknown)), names));
  unknown.mask = SQxFileMetaData::kIsFolder;
  EXPECT_TRUE(filter_one_filename(QxObjectPtr(new QxFspTreeObject(false, nullptr, unknown)), names));
}

namespace {

class RecordingDocument final : public IQxFolderDiffContextOwner {
 public:
  bool is_three_way() const override { return three_way; }
  void discard_listings() override { calls.push_back("discard"); }
  void reapply_presentation() override { calls.push_back("present"); }
  void sort_again() override { calls.push_back("sort"); }
  void display_options_changed() override { calls.push_back("display"); }
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  bool three_way = false;
  std::vector<std::string> calls;
};

}  // namespace

TEST(FspFeeder, TheFolderComparisonContextFollowsItsDocumentsOptions) {
  RecordingDocument document;
  document.three_way = true;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> stored(new SQxBivaneAllDocumentsOptions);
  get_folder_options_from_config(*stored)->comparison.filters_options.names_filters.exclude_list =
      QelDescStr(u"*.o");
  QxObjectPtr held(new QxFolderDiffContext(&document, stored.get()));
  auto* context = dynamic_cast<QxFolderDiffContext*>(held.get());
  EXPECT_EQ(folder_test::str(context->exclude_patterns), "*.o");
  EXPECT_TRUE(context->case_sensitive);
  EXPECT_TRUE(context->three_way);
  EventLog log;
  const QxObjectPtr watched(context, &log, 0);

  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> fresh(new SQxBivaneAllDocumentsOptions);
  fresh->assign(*stored);
  bool refresh = true;
  EXPECT_TRUE(context->set_options(*fresh, false, &refresh));
  EXPECT_FALSE(refresh);
  EXPECT_TRUE(document.take().empty());

  get_folder_options_from_config(*fresh)->comparison.filters_options.names_filters.exclude_list =
      QelDescStr(u"*.tmp");
  EXPECT_TRUE(context->set_options(*fresh, false, &refresh));
  EXPECT_TRUE(refresh);
  EXPECT_EQ(document.take(), (std::vector<std::string>{"discard", "present"}));
  EXPECT_EQ(folder_test::str(context->exclude_patterns), "*.tmp");
  EXPECT_TRUE(log.take().empty()) << "the document lists again; the context sends nothing";

  get_folder_options_from_config(*fresh)->display.sort_ascending = false;
  (void)context->set_options(*fresh, true, &refresh);
  EXPECT_EQ(document.take(), (std::vector<std::string>{"sort", "display"}));

  document.three_way = false;
  EXPECT_FALSE(context->set_options(*fresh, false, &refresh));
  EXPECT_TRUE(refresh);
  EXPECT_TRUE(document.take().empty());
}

TEST(FspFeeder, ObjectsFedThroughTheFeederGoOnToTheRequestTheLinkNames) {
  using folder_test::FakeFeeder;
  using folder_test::FakeObject;
  using folder_test::FakeRequest;
  QxFspTreeFeeder feeder;
  FakeFeeder fakes;
  FakeObject folder("folder", true);
  const QxObjectPtr child(new FakeObject("child", false));
  QelSmartPtr<FakeRequest> source(new FakeRequest(&fakes, &folder));
  QelSmartPtr<FakeRequest> target(new FakeRequest(&fakes, &folder));
  QxRequestPtr watching_target(target.get());
  EventLog log;
  watching_target.rebind(&log, 0);
  // The cookie names the request whose watchers get the objects.
  QxRequestPtr through(source.get(), static_cast<IQxRequestEvents*>(&feeder), reinterpret_cast<uintptr_t>(target.get()));
  source->add(child);
  source->remove(child);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1001 child", "1002 child"}));
  // Without a cookie, or naming the sender itself, nothing is passed on.
  EventLog own;
  QxRequestPtr watching_source(source.get());
  watching_source.rebind(&own, 0);
  through.rebind(&feeder, 0);
  source->add(child);
  through.rebind(&feeder, reinterpret_cast<uintptr_t>(source.get()));
  source->add(child);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(own.take(), (std::vector<std::string>{"1001 child", "1001 child"}));
}
