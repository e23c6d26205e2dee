// A folder's listing, waited for: the entries, or the listing's failure
// without a half-made listing.
#include <gtest/gtest.h>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_folder_listing.h"
#include "vfs_test_fs.h"

namespace {

// A folder whose listing ends, already, with an error, after handing out a
// listing it had begun; it keeps the freshness date it was asked for.
class FailingFolder final : public IQxDCFolder {
 public:
  QelSmartPtr<IQxDCFolderContents> list_contents(QelSmartPtr<IQxDCFolderContents>& out, const QelDateTime& freshness,
                                                 VqUserInterface*, QelSmartPtr<QelRunnable>& runnable,
                                                 uint32_t) override {
    asked = freshness;
    out = new IQxDCFolderContents;
    runnable = new QelDummyRunnable(QelError(QEL_ERR_ACCESS_DENIED, QEL_STR(u"not readable")));
    return out;
  }
  void start_listing(const QelDateTime&, VqUserInterface*, QelSmartPtr<QelRunnable>&, uint32_t) override {}
  QelDateTime asked;
};

TEST(FolderListing, EntriesOrTheFailure) {
  QelSmartPtr<vfs_test::TestFileSystem> fs(new vfs_test::TestFileSystem);
  fs->add_folder("/w");
  fs->add_file("/w/a.txt", 1);
  fs->add_file("/w/b.txt", 2);
  QelSmartPtr<IQxDCFileSystemItem> item = fs->url("/w")->bind();
  ASSERT_TRUE(item && item->get_folder());
  QelSmartPtr<IQxDCFolderContents> contents;
  ASSERT_EQ(qx_list_folder(*item->get_folder(), QelDateTime::now(), nullptr, contents).code(), QEL_OK);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->count(), 2u);

  FailingFolder failing;
  const QelDateTime fresh = QelDateTime::now();
  const QelError failed = qx_list_folder(failing, fresh, nullptr, contents);
  EXPECT_EQ(failed.code(), QEL_ERR_ACCESS_DENIED);
  EXPECT_FALSE(contents) << "no listing goes with a failure";
  EXPECT_TRUE(failing.asked == fresh);
}

}  // namespace
