// The write job's copies onto a file system that transfers whole files in
// the background: each copy's jobs join its slot's continuation, so the job
// keeps as many items in flight as it has slots.
#include "../vfs/vfs_test_transfer_fs.h"
#include "documents/folders/doc_folder_copy.h"
#include "folder_write_fixture.h"
#include "vfs/vfs_user_settings.h"

namespace {

using folders_test::Doc;
using folders_test::FolderWrite;

// While the uploads wait at the closed gate, notes how many were started;
// opens the gate once `wanted` are, or after a while when they never are.
class UploadWatch final : public VqUserInterface {
 public:
  UploadWatch(vfs_test::TransferFileSystem& remote, int32_t wanted) : m_remote(remote), m_wanted(wanted) {}
  bool keep_going() override {
    if (!m_opened) {
      most_in_flight = std::max(most_in_flight, m_remote.puts());
      if (most_in_flight >= m_wanted || ++m_calls > 3000) {
        m_opened = true;
        if (!cancel) m_remote.put_gate().set(true);
      }
    }
    return !(cancel && m_opened);
  }
  void set_range(VqScale, int64_t range) override { last_range = range; }
  // Instead of opening the gate, cancels the job.
  bool cancel = false;
  void set_position(VqScale, int64_t position) override { positions.push_back(position); }
  int32_t most_in_flight = 0;
  int64_t last_range = -1;
  std::vector<int64_t> positions;

 private:
  vfs_test::TransferFileSystem& m_remote;
  int32_t m_wanted;
  int32_t m_calls = 0;
  bool m_opened = false;
};

struct AsyncCopies : FolderWrite {
  vfs_test::TransferSetup transfer;
  QelSmartPtr<vfs_test::TransferFileSystem>& remote = transfer.remote;
  // A merge of one file the same on every side, onto the empty "/out".
  QelSmartPtr<Doc> one_file_onto_out() {
    file("anc/f", "same\n");
    file("left/f", "same\n");
    file("right/f", "same\n");
    remote->add_folder("/out");
    return open_merge_onto(6, "left", "right", "anc", remote->url("/out").get());
  }
};

TEST_F(AsyncCopies, CopiesThatWaitKeepTheirSlotsAndTheJobFillsTheOthers) {
  // Four files the same on every side: each is copied onto the output, by
  // the write job and by the copy job.
  static const char* const kNames[] = {"f1", "f2", "f3", "f4"};
  for (const char* side : {"anc", "left", "right"})
    for (const char* name : kNames) file(std::string(side) + "/" + name, std::string("bytes of ") + name + "\n");
  for (const bool copy_job : {false, true}) {
    // Each job onto an output of its own.
    const std::string out = copy_job ? "/copied" : "/written";
    remote->add_folder(out);
    const int32_t before = remote->puts();
    const QelSmartPtr<Doc> document = open_merge_onto(6, "left", "right", "anc", remote->url(out).get());
    ASSERT_TRUE(document);
    const int32_t slots = document->job_slot_count();
    ASSERT_GE(slots, 2);
    remote->put_gate().set(false);
    UploadWatch watch(*remote, before + slots);
    SVqUserSettings settings;
    QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
    if (copy_job) {
      SQxFolderCopyJob job;
      job.source = 0;
      job.target = 3;
      folder_copy::set_copy_kind(job.statistics, folder_copy::kCopy);
      ASSERT_EQ(folder_copy::copy_items(*document, *all, job, false, &watch, &settings).code(), QEL_OK);
      EXPECT_EQ(job.statistics.counter(SQxFoldersWritePolicy::kCopyTargetMissing), 4u);
    } else {
      Doc::SJobPlan plan;
      ASSERT_EQ(document->write_items(all.get(), false, &watch, &plan, &settings).code(), QEL_OK);
      EXPECT_EQ(plan.statistics.counter(SQxFoldersWritePolicy::kCopyTargetMissing), 4u);
      EXPECT_EQ(plan.first_item_error.code(), QEL_OK);
      // Four copies of 1 MiB each and their bytes: the progress moves item
      // by item up to the whole range.
      EXPECT_EQ(watch.last_range, 4 * 1048576 + 4 * 12);
      ASSERT_FALSE(watch.positions.empty());
      EXPECT_TRUE(std::is_sorted(watch.positions.begin(), watch.positions.end()));
      EXPECT_EQ(watch.positions.back(), watch.last_range);
    }
    // Every slot held an upload at once before any of them could end.
    EXPECT_EQ(watch.most_in_flight - before, slots) << copy_job;
    EXPECT_EQ(remote->puts() - before, 4) << copy_job;
    for (const char* name : kNames)
      EXPECT_EQ(remote->content_of(out + "/" + name), std::string("bytes of ") + name + "\n") << name;
  }
}

TEST_F(AsyncCopies, ACopyOntoItsOwnSideIsRefusedBeforeAnythingIsListed) {
  const QelSmartPtr<Doc> document = one_file_onto_out();
  ASSERT_TRUE(document);
  SQxFolderCopyJob job;
  job.source = job.target = 3;
  folder_copy::set_copy_kind(job.statistics, folder_copy::kMirror);
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  const QelSavedError refused = folder_copy::copy_items(*document, *all, job, false, &ui, nullptr);
  EXPECT_EQ(refused.code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(folders_test::utf8(refused.get_message()), "Cannot copy from and to the same panel");
  EXPECT_EQ(job.statistics.counter(SQxFoldersWritePolicy::kMetadataComparison), 0u);
  EXPECT_EQ(remote->puts(), 0);
}

TEST_F(AsyncCopies, AnUploadThatFailsIsAskedAboutAndKeptAsTheItemsError) {
  const QelSmartPtr<Doc> document = one_file_onto_out();
  ASSERT_TRUE(document);
  remote->set_put_failure(QEL_ERR_ACCESS_DENIED);
  // Skipped: the item keeps the failure, the run reports it.
  SVqUserSettings settings;
  settings.set_remembered_answer(QX_QUESTION_STOP_ON_ERROR, 0, true);
  Doc::SJobPlan plan;
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  ASSERT_EQ(document->write_items(all.get(), false, &ui, &plan, &settings).code(), QEL_OK);
  // Kept as a write error (1114) worded with the upload's own failure.
  EXPECT_EQ(plan.first_item_error.code(), 1114);
  EXPECT_NE(folders_test::utf8(plan.first_item_error.get_message()).find("injected failure"), std::string::npos)
      << folders_test::utf8(plan.first_item_error.get_message());
  QxFolderItemNode* f = document->find_item(QEL_STR(u"f"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->item.error_state.code(), 1114);
  EXPECT_EQ(f->item.result_action.action, SQxBivaneRulesSet::kNone);
  EXPECT_FALSE(remote->has(std::string("/out/f")));
}

TEST_F(AsyncCopies, CancellingWhileCopiesWaitEndsTheJobAndRecordsNothingOfThem) {
  static const char* const kNames[] = {"f1", "f2", "f3"};
  for (const char* side : {"anc", "left", "right"})
    for (const char* name : kNames) file(std::string(side) + "/" + name, "bytes\n");
  remote->add_folder("/out");
  const QelSmartPtr<Doc> document = open_merge_onto(6, "left", "right", "anc", remote->url("/out").get());
  ASSERT_TRUE(document);
  remote->put_gate().set(false);
  UploadWatch watch(*remote, document->job_slot_count());
  watch.cancel = true;
  SVqUserSettings settings;
  Doc::SJobPlan plan;
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  EXPECT_EQ(document->write_items(all.get(), false, &watch, &plan, &settings).code(), QEL_ERR_CANCELED);
  // The copies in flight were given up with their slots: none counts as
  // written, and the third never started.
  for (const char* name : kNames) {
    QxFolderItemNode* node = document->find_item(QelDescStr(wxString(name)));
    ASSERT_TRUE(node) << name;
    EXPECT_EQ(node->item.result_action.action, SQxBivaneRulesSet::kNone) << name;
  }
  EXPECT_EQ(remote->puts(), document->job_slot_count());
}

}  // namespace
