// The difference feeder over two real trees listed by the file-system
// feeder: the one-sided items and the file-against-folder pairs are what
// GNU diff -rq says, and a side restarted while the other side's listing
// runs on the plug-in's worker pairs what both sides hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "documents/folders/doc_diff_feeder.h"
#include "feeder_test_events.h"
#include "fsp_test_tree.h"

using namespace fsp_test;

namespace {

// Pairs by the bare item name exactly as given, with no path, case folding or Unicode normalising,
// so "Case" and "case" stay apart, as do the two spellings of the accented name in the first test.
// An object that is not a QxFspTreeObject yields false and leaves the key untouched.
bool key_by_file_name(const QxObjectPtr& object, QelDescStr& key, void*) {
  auto* item = dynamic_cast<QxFspTreeObject*>(object.get());
  if (!item) return false;
  key = item->name();
  return true;
}

// Holds a scratch folder with a left and a right tree and the feeders that pair them. A test fills
// the trees first, then calls make_root, since the listings read the disk as it is when they run.
struct TwoTrees : ::testing::Test {
  TwoTrees() {
    std::string pattern = ::testing::TempDir();
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/pairs_XXXXXX";
    // mkdtemp rewrites the six X's in place, so they must end the string and the buffer must be
    // writable.
    if (::mkdtemp(pattern.data())) base = pattern;
    SDiffTreeFeedingRule rule;
    // The id 1 set here is the one every later call asks for in its own rule; the two must agree.
    rule.tree_rule = STreeFeedingRule(1, &diff, false);
    rule.assoc_id_function = &key_by_file_name;
    // Index 0 is the left side and index 1 the right; both go through the one file-system feeder.
    rule.side_rules[0] = STreeFeedingRule(QxFspTreeFeeder::kPlainListing, &files, false);
    rule.side_rules[1] = STreeFeedingRule(QxFspTreeFeeder::kPlainListing, &files, false);
    diff.set_rule(rule);
    diff.create_request(top);
  }
  ~TwoTrees() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
  void file(const std::string& relative, const std::string& bytes = "x") const {
    std::filesystem::create_directories(std::filesystem::path(base + "/" + relative).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the next step lists the folder.
    std::ofstream(base + "/" + relative, std::ios::binary) << bytes;
  }
  void folder(const std::string& relative) const { std::filesystem::create_directories(base + "/" + relative); }
  QxObjectPtr make_root() {
    // The first two slots are left and right; the remaining two stay empty. Each call builds new
    // side roots, so a second walk does not reuse the first one's objects.
    const QxObjectPtr sides[QX_DIFF_SIDES] = {QxFspTreeObject::make_root(url_of(left()).get(), 0),
                                              QxFspTreeObject::make_root(url_of(right()).get(), 0), QxObjectPtr(),
                                              QxObjectPtr()};
    QxObjectPtr root;
    diff.create_root_object(root, top.get(), sides, nullptr, nullptr);
    return root;
  }
  // The difference children of the object (its request is let go).
  QxObjectList children_of(const QxObjectPtr& object) {
    STreeFeedingRule asked(1, &diff, false);
    SFeedingContext context{nullptr, &asked, nullptr, nullptr, nullptr};
    QxObjectList children;
    // The request dies on return, so the caller gets just what the call itself delivered. That
    // suits the tests that list without the worker; children arriving later would be lost.
    QxRequestPtr request;
    EXPECT_EQ(diff.tf_get_children(&context, object, children, request), QEL_OK);
    return children;
  }
  // Lines in diff -rq's words for the pairing below the object: one-sided
  // items where both parents are folders, file-against-folder pairs.
  void describe(const QxObjectPtr& object, const std::string& left_dir, const std::string& right_dir,
                std::set<std::string>& lines) {
    const QxObjectList children = children_of(object);
    for (auto it = children.begin(); it != children.end(); ++it) {
      auto* pair = dynamic_cast<QxDiffTreeObject*>(it->get());
      // 1 stands for a folder. Both values are used only after the one-sided cases below have
      // moved on, when both sides are present.
      const int32_t l = get_known_flag_tristate(pair->side(0));
      const int32_t r = get_known_flag_tristate(pair->side(1));
      const std::string name = name_bytes(pair->side(0) ? pair->side(0) : pair->side(1));
      if (!pair->side(1)) {
        // No descent into a one-sided folder, because diff -r reports the folder alone and not its
        // contents.
        lines.insert("Only in " + left_dir + ": " + name);
        continue;
      }
      if (!pair->side(0)) {
        lines.insert("Only in " + right_dir + ": " + name);
        continue;
      }
      if (l != r)
        lines.insert("File " + left_dir + "/" + name + " is a " + (l == 1 ? "directory" : "regular file") +
                     " while file " + right_dir + "/" + name + " is a " + (r == 1 ? "directory" : "regular file"));
      else if (l == 1)
        describe(*it, left_dir + "/" + name, right_dir + "/" + name, lines);
    }
  }
  // Every one-sided item below the object, at any depth ("L a/b").
  void one_sided(const QxObjectPtr& object, const std::string& path, std::set<std::string>& out) {
    const QxObjectList children = children_of(object);
    STreeFeedingRule asked(1, &diff, false);
    SFeedingContext context{nullptr, &asked, nullptr, nullptr, nullptr};
    for (auto it = children.begin(); it != children.end(); ++it) {
      auto* pair = dynamic_cast<QxDiffTreeObject*>(it->get());
      const std::string name = path + name_bytes(pair->side(0) ? pair->side(0) : pair->side(1));
      // A file against a folder counts two sides and adds nothing itself, but its children are
      // still visited: "kind" gives no entry, while "kind/below" gives "R kind/below".
      if (pair->get_side_count() == 1) out.insert((pair->side(0) ? "L " : "R ") + name);
      if (diff.tf_may_have_children(&context, *it)) one_sided(*it, name + "/", out);
    }
  }
  std::string left() const { return base + "/left"; }
  std::string right() const { return base + "/right"; }

  std::string base;
  QxFspTreeFeeder files;
  QxDiffTreeFeeder diff;
  QxRequestPtr top;
};

std::set<std::string> diff_rq_lines(const std::string& left, const std::string& right) {
  std::istringstream output(command_output("diff -rq " + shell_quoted(left) + " " + shell_quoted(right)));
  std::set<std::string> lines;
  // The prefix includes the "s" and the space, so "Files a and b differ" is dropped while "File a
  // is a directory while file b ..." is kept.
  for (std::string line; std::getline(output, line);)
    if (line.rfind("Files ", 0) != 0) lines.insert(line);  // content differences are not pairing's
  return lines;
}

}  // namespace

TEST_F(TwoTrees, OneSidedItemsAndKindMismatchesAreWhatDiffSays) {
  for (const char* both : {"same.txt", "sub/deep/both.txt", "sub/other", ".dot", "sp ace/x"}) {
    file(std::string("left/") + both);
    // Different bytes on the right make diff print "Files ... differ" for these pairs, which must
    // not count as a pairing difference.
    file(std::string("right/") + both, "y");
  }
  file("left/only-left.txt");
  file("left/only-left-folder/inner/file");
  file("right/only-right-folder/f");
  file("right/sub/deep/only-right");
  folder("left/empty-left");
  file("left/kind", "file");
  file("right/kind/below");
  folder("left/kind2");
  file("right/kind2");
  file("left/Case");
  file("right/case");
  // The same visible name, precomposed here and with a combining accent on the right: different
  // bytes, so two one-sided items. The lone \xe9 after it is not valid UTF-8, yet must pair.
  file("left/caf\xc3\xa9");
  file("right/cafe\xcc\x81");
  file("left/latin\xe9");
  file("right/latin\xe9");
  std::set<std::string> ours;
  describe(make_root(), left(), right(), ours);
  EXPECT_EQ(ours, diff_rq_lines(left(), right()));
  // Five plain one-sided items, two kind mismatches, two for the case difference and two for the
  // accent make 11. The fixed count also catches both sets being wrong in the same way, such as
  // both empty.
  EXPECT_EQ(ours.size(), 11u);
  // Below a one-sided folder, where diff says nothing more, the pairing
  // goes on.
  std::set<std::string> every;
  one_sided(make_root(), "", every);
  EXPECT_TRUE(every.count("L only-left-folder/inner/file"));
  EXPECT_TRUE(every.count("R kind/below"));
  EXPECT_TRUE(every.count("R sub/deep/only-right"));
  EXPECT_FALSE(every.count("L sub/deep/both.txt"));
}

TEST_F(TwoTrees, EmptyTreesPairToNothing) {
  folder("left");
  folder("right");
  std::set<std::string> ours;
  describe(make_root(), left(), right(), ours);
  EXPECT_TRUE(ours.empty());
}

TEST_F(TwoTrees, AFolderThatVanishesBeforeItIsListed) {
  file("left/sub/a");
  file("right/sub/a");
  file("right/sub/b");
  const QxObjectList top_level = children_of(make_root());
  ASSERT_EQ(top_level.count(), 1u);
  // The pair for "sub" already holds both sides, so the left one now names a folder that is gone.
  std::filesystem::remove_all(left() + "/sub");
  STreeFeedingRule asked(1, &diff, false);
  SFeedingContext context{nullptr, &asked, nullptr, nullptr, nullptr};
  QxObjectList children;
  QxRequestPtr request;
  ASSERT_EQ(diff.tf_get_children(&context, *top_level.begin(), children, request), QEL_OK);
  std::set<std::string> sides;
  for (auto it = children.begin(); it != children.end(); ++it) {
    auto* pair = dynamic_cast<QxDiffTreeObject*>(it->get());
    // "a:01" would mean the left side still supplied a child; "a:1" means the right one alone did.
    sides.insert(name_bytes(pair->side(1)) + (pair->side(0) ? ":01" : ":1"));
  }
  EXPECT_EQ(sides, (std::set<std::string>{"a:1", "b:1"}));
  // The side that cannot be listed is complete without children; the
  // request completes and stays complete.
  QxRequestStatus status;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(request->update(nullptr, nullptr), QEL_OK);
  EXPECT_TRUE(request->is_complete(status, nullptr));
}

TEST_F(TwoTrees, ARightRestartWhileTheLeftIsListedOnTheWorker) {
  for (int i = 0; i < 200; ++i) {
    file("left/f" + std::to_string(i));
    file("right/f" + std::to_string(i));
  }
  file("right/late-before");
  const QxObjectPtr root = make_root();
  // Held in an optional so that it can be ended before the results are read, not at the end of the
  // scope.
  std::optional<OnTheWorker> worker(std::in_place);
  STreeFeedingRule asked(1, &diff, false);
  SFeedingContext context{nullptr, &asked, nullptr, nullptr, nullptr};
  QxObjectList children;
  QxRequestPtr request;
  const double now = QelDateTime::now().value;
  context.date = &now;
  ASSERT_EQ(diff.tf_get_children(&context, root, children, request), QEL_OK);
  folder_test::EventLog log;
  request.rebind(&log, 0);
  // The right side changes and is listed again, as fresh as now, while the
  // left one runs.
  file("right/late-after");
  dynamic_cast<QxIntermediateDiffRequest*>(request.get())->side_dates[1] = QelDateTime::now().value;
  auto* pair = dynamic_cast<QxDiffTreeObject*>(root.get());
  auto* right_root = dynamic_cast<QxFspTreeObject*>(pair->side(1));
  // Moving the date by 1 makes the new metadata differ from the old, as a real change to the
  // folder would.
  SQxFileMetaData moved = right_root->metadata;
  moved.modification_date += 1;
  right_root->update_metadata(moved, true);
  pair->side(1)->notify_property_changed(8);
  bool complete = false;
  QxRequestStatus status;
  // Each turn handles pending work, then updates the request. The limit of 10000 turns with a 1 ms
  // sleep turns a hang into a failure after some ten seconds.
  for (int i = 0; i < 10000 && !complete; ++i) {
    (void)diff.tf_process_pending();
    ASSERT_EQ(request->update(nullptr, nullptr), QEL_OK);
    complete = request->is_complete(status, nullptr);
    if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.reset();
  ASSERT_TRUE(complete);
  QxObjectList paired;
  // Read from the request into a new list, because the first call's list predates the restart.
  dynamic_cast<QxIntermediateDiffRequest*>(request.get())->deliver_children(paired);
  int both = 0;
  std::set<std::string> one;
  for (auto it = paired.begin(); it != paired.end(); ++it) {
    auto* each = dynamic_cast<QxDiffTreeObject*>(it->get());
    if (each->get_side_count() == 2)
      ++both;
    else
      one.insert(name_bytes(each->side(0) ? each->side(0) : each->side(1)));
  }
  // A child lost or left unpaired by the restart would lower this count or show up among the
  // one-sided names.
  EXPECT_EQ(both, 200);
  EXPECT_EQ(one, (std::set<std::string>{"late-after", "late-before"}));
  const std::vector<std::string> events = log.take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "1005"), 1) << "one completion";
}
