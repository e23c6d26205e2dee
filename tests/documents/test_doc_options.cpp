// Document options as the key of the open documents, the sources swap and
// snapshot, activities and the options of a new document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "test_doc_fixture.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace {

// Exercises the value types behind a comparison document: the options that identify it, the
// snapshot of its sources, the activity names, and the kind chosen for a new document. The first
// two helpers build local URLs and compare texts as wide strings, and the third fills slots 0 and
// 1 of an options object, which most key and swap checks start from. Slots 0 to 2 hold sources and
// slot 3 the output. Each test builds its own objects, and the file system plug-in is registered
// on every URL request, so a test does not depend on another having run first.
QxUrlPtr url(const char* path) {
  register_local_file_system_plugin();
  return make_local_url(QelDescStr(path, -1, QelEncoding::utf8), false);
}

bool same_text(const QelDescStr& a, const QelDescStr& b) { return a.to_wide() == b.to_wide(); }

QxBivaneDocument::SOptions two_way(int32_t kind, const char* title) {
  QxBivaneDocument::SOptions options(kind);
  options.source(0).set_url(url("/tmp/left.txt").get());
  options.source(1).set_url(url("/tmp/right.txt").get());
  options.source(0).title = QelDescStr(title, -1, QelEncoding::utf8);
  return options;
}

TEST(DocumentOptions, KeyHashAndEqualityOnCountAndFirstThreeUrls) {
  QxBivaneDocument::SOptions a = two_way(3, "one"), b = two_way(3, "two");
  // The two objects now differ in title, loading encoding and output URL. None of these may reach
  // the hash, because keys that compare equal must also hash equal.
  b.source(0).loading().encoding = 1252;
  b.source(3).set_url(url("/tmp/out.txt").get());
  EXPECT_EQ(a.key_hash(), b.key_hash());
  EXPECT_TRUE(a.key_equal(b));
  EXPECT_FALSE(a == b);  // the full equality sees the titles
  // Kinds 3 and 5 both compare two sources, so their keys match. Kind 4 compares three, so its key
  // differs although the URLs are the same.
  QxBivaneDocument::SOptions merge = two_way(5, "one"), three = two_way(4, "one");
  EXPECT_TRUE(a.key_equal(merge));
  EXPECT_EQ(a.key_hash(), merge.key_hash());
  EXPECT_FALSE(a.key_equal(three));
  QxBivaneDocument::SOptions other = two_way(3, "one");
  other.source(1).set_url(url("/tmp/else.txt").get());
  EXPECT_FALSE(a.key_equal(other));
  QxBivaneDocument::SOptions copy(a);
  EXPECT_TRUE(copy == a);
}

TEST(DocumentOptions, SwapSourcesAndShortNames) {
  QxBivaneDocument::SOptions options = two_way(3, "");
  // Swapping a slot with itself must leave its source in place.
  options.swap_sources(1, 1);
  EXPECT_TRUE(urls_equal(options.source(1).url.get(), url("/tmp/right.txt").get()));
  options.swap_sources(0, 1);
  EXPECT_TRUE(urls_equal(options.source(0).url.get(), url("/tmp/right.txt").get()));
  EXPECT_TRUE(urls_equal(options.source(1).url.get(), url("/tmp/left.txt").get()));
  EXPECT_TRUE(same_text(options.get_source_short_name(0, false), QelDescStr(u"right.txt")));
  // The name is what follows the last slash, without a ";1" suffix. A trailing slash stays with
  // its step, so "a/b/" gives "b/", and a lone "/" is kept whole.
  struct Case {
    const char* title;
    const char16_t* expected;
  } cases[] = {{"a/b/c.txt;1", u"c.txt"}, {"a/b/", u"b/"}, {"plain", u"plain"}, {"/", u"/"}};
  for (const Case& c : cases) {
    options.source(2).title = QelDescStr(c.title, -1, QelEncoding::utf8);
    EXPECT_TRUE(same_text(options.get_source_short_name(2, true), QelDescStr(c.expected))) << c.title;
  }
}

TEST(DocumentOptions, SnapshotOutputs) {
  SDocumentSourcesInfo info;
  EXPECT_FALSE(info.outputs_valid());
  info.output_flags[0] = true;
  EXPECT_TRUE(info.outputs_valid());
  // The flag alone is not enough: slot 0 stays marked as output, but losing its writable flag
  // takes the count to 0.
  info.writable[0] = false;
  EXPECT_FALSE(info.outputs_valid());
  EXPECT_EQ(info.count_valid_outputs(), 0);
  info.output_flags[3] = true;  // no URL: cannot be written
  EXPECT_EQ(info.count_valid_outputs(), 0);
  // With a URL, slot 3 becomes the one valid output; slot 0 is still marked but not writable.
  info.output_description->set_url(url("/tmp/out.txt").get());
  EXPECT_EQ(info.count_valid_outputs(), 1);
  SDocumentSourcesInfo copy(info);
  EXPECT_TRUE(copy.equals(info));
}

// The changed flags and the watcher travel with a record and take no part
// in its comparison.
TEST(DocumentOptions, SnapshotChangedFlagsAndWatcher) {
  // Stores slot 3's output flag from the record it is handed, which shows that the notification
  // carried the record's content.
  struct Heard final : IQxSourcesInfoWatcher {
    void on_sources_info_changed(const SDocumentSourcesInfo& sources) override {
      outputs.push_back(sources.output_flags[3]);
    }
    std::vector<bool> outputs;
  } heard;
  SDocumentSourcesInfo info;
  EXPECT_EQ(std::vector<bool>(info.changed, info.changed + 4), std::vector<bool>(4, false));
  info.notify_watcher();  // none: nothing
  info.changed[0] = info.changed[1] = true;
  info.mark_only_changed(3);
  EXPECT_EQ(std::vector<bool>(info.changed, info.changed + 4), (std::vector<bool>{false, false, false, true}));
  // The record holds a plain address, so the watcher must outlive every record that notifies
  // through it.
  info.watcher = &heard;
  info.output_flags[3] = true;
  SDocumentSourcesInfo copy;
  copy = info;
  EXPECT_EQ(std::vector<bool>(copy.changed, copy.changed + 4), (std::vector<bool>{false, false, false, true}));
  copy.notify_watcher();
  EXPECT_EQ(heard.outputs, std::vector<bool>{true});
  // Differs from its origin in both watcher and changed flags, yet must still compare equal.
  SDocumentSourcesInfo plain(info);
  plain.watcher = nullptr;
  plain.mark_only_changed(0);
  EXPECT_TRUE(plain.equals(info));
}

TEST(DocumentActivity, NamesAndIndexes) {
  using A = QxBivaneDocument::SActivity;
  EXPECT_TRUE(same_text(A::format_name(9), QelDescStr(u"unknown")));
  EXPECT_TRUE(same_text(A::format_name(3), QelDescStr(u"unixpatch")));
  EXPECT_TRUE(same_text(A::mode_name(2), QelDescStr(u"export")));
  EXPECT_EQ(A::mode_index(QelDescStr(u"unknown")), 4);
  EXPECT_EQ(A::mode_index(QelDescStr(u"Merge")), 4);
  EXPECT_EQ(A::mode_index(QelDescStr(u"import")), 3);
  // Preset to true so that a lookup that fails without writing the flag is caught.
  bool found = true;
  EXPECT_EQ(A::format_index(QelDescStr(u"pdf"), &found), 9);
  EXPECT_FALSE(found);
  EXPECT_EQ(A::format_index(QelDescStr(u"html"), &found), 5);
  EXPECT_TRUE(found);
  // A new activity starts at the indexes that stand for unknown: 4 for the mode and 9 for the
  // format.
  A fresh;
  EXPECT_EQ(fresh.mode, 4);
  EXPECT_EQ(fresh.format, 9);
  EXPECT_EQ(fresh.as_sub_document, 1);
}

TEST(DocumentOptions, BuildOptionsForNewDocuments) {
  QxBivaneDocumentType texts(QelDescStr(u"texts"), true, false), images(QelDescStr(u"images"), true, false);
  EXPECT_EQ(qx_build_document_options(nullptr, &texts, false, false, false).kind, 2);
  EXPECT_EQ(qx_build_document_options(nullptr, &images, false, true, false).kind, 1);
  // With the first flag set, both further flags give kind 6, a merge of three, and neither gives
  // kind 3, a comparison of two.
  EXPECT_EQ(qx_build_document_options(nullptr, &texts, true, true, true).kind, 6);
  EXPECT_EQ(qx_build_document_options(nullptr, &texts, true, false, false).kind, 3);
  // Caught by hand rather than with a throw macro, so that the error's code can be checked too.
  try {
    (void)qx_build_document_options(nullptr, &texts, true, true, false, 4);
    FAIL() << "four sources accepted";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
  }
}

TEST(DocumentOptions, SourceEncodingOfSlot5) {
  QxHeadlessApp app;
  TestDocument document(&app, 3);
  document.get_full_options().options.source(0).saving().encoding = 28591;
  // The caller owns the returned object, hence the unique pointer.
  std::unique_ptr<SEncodingProperties> none(document.get_source_encoding(true, 5));
  EXPECT_EQ(none->encoding, 28591u);  // no loading page set: slot 0's saving encoding
  // A loading encoding set in slot 2 now wins over slot 0's saving encoding, so the answer changes
  // from 28591 to 1252.
  document.get_full_options().options.source(2).loading().encoding = 1252;
  std::unique_ptr<SEncodingProperties> found(document.get_source_encoding(true, 5));
  EXPECT_EQ(found->encoding, 1252u);
}

}  // namespace
