// The sources cache: the effective URL, copies and moves of records, the
// preparation test, opening streams, change detection on real files
// (touch, truncate, rm), local copies of remote sources and the file-type
// checks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/command_output.h"
#include "documents/doc_sources_cache.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_source_description.h"
#include "test_doc_types.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_test_temporaries.h"
#include "vfs/vfs_test_transfer_fs.h"

namespace {

using doc_test::file_type;

// Gives the text as UTF-16 units, so that a failed comparison is between plain strings. The wide
// form has two bytes per unit, hence the division by 2.
std::u16string units(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  return std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2);
}

// Registers the local file system on every call, so a test can build a URL without any setup of
// its own and in any order. The byte length is passed along with the pointer.
QxUrlPtr local_url(const std::string& path) {
  register_local_file_system_plugin();
  return make_local_url(QelDescStr(path.c_str(), static_cast<int64_t>(path.size()), QelEncoding::utf8), false);
}

// Does a single read of at most 64 bytes and cuts the buffer to what arrived. Contents in these
// tests must stay below that size, or the end would be missing without an error.
std::string read_all(const QelSmartPtr<IQxDCFileStream>& stream) {
  std::string bytes(64, '\0');
  uint64_t read = 0;
  EXPECT_EQ(stream->Read(bytes.data(), bytes.size(), &read).code(), QEL_OK);
  bytes.resize(read);
  return bytes;
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/bivane-doc-cache-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  // Returns the full path. The stream is a temporary that is closed at the end of its statement,
  // so the content is in the file before the caller uses the path.
  std::string file(const std::string& name, const std::string& content) const {
    const std::string full = path + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  std::string path;
};

// The command goes through the shell as it is, without quoting. That works for the paths used here
// because the folder pattern and the file names hold no spaces or special characters.
int run(const std::string& command) { return system(command.c_str()); }

// A record over a description of the URL.
struct Source {
  explicit Source(QxUrlPtr url) : description(new SSourceDescription) {
    description->url = url;
    record.description = description.get();
  }
  // Keeps the description alive for the record that refers to it. Declared before the record, it
  // is destroyed after it.
  QelSerializableSmartPtr<SSourceDescription> description;
  SSourceCachedInformation record;
};

TEST(SourcesCache, EffectiveUrlPrefersConvertedThenLocalCopy) {
  TempFolder folder;
  Source source(local_url(folder.file("a.txt", "a")));
  EXPECT_EQ(source.record.get_effective_url(), source.description->url.get());
  source.record.local_copy_url = local_url(folder.file("copy.txt", "c"));
  source.record.converted_url = local_url(folder.file("conv.txt", "v"));
  EXPECT_EQ(source.record.get_effective_url(), source.record.converted_url.get());
  // Both URLs are set at this point, and the local path is still that of the local copy: the
  // converted file wins for the effective URL only.
  EXPECT_EQ(units(source.record.get_local_path().get_path()), units(QelDescStr((folder.path + "/copy.txt").c_str(), -1, QelEncoding::utf8)));
  source.record.converted_url = nullptr;
  EXPECT_EQ(source.record.get_effective_url(), source.record.local_copy_url.get());
  // A record without a description has nothing to fall back on, so the URL is null and the path is
  // empty.
  SSourceCachedInformation none;
  EXPECT_EQ(none.get_effective_url(), nullptr);
  EXPECT_TRUE(none.get_local_path().get_path().is_empty());
}

TEST(SourcesCache, CopyAndMoveKeepTheDescriptionAndEmptyTheSource) {
  TempFolder folder;
  Source source(local_url(folder.file("a.txt", "a")));
  source.record.converted_url = local_url(folder.file("conv.txt", "v"));
  source.record.converted = 1;
  source.record.resolved_file_type_id = qx_no_file_type();
  source.record.mime_type = QelDescStr(u"text/plain");
  SSourceCachedInformation copy;
  copy = source.record;
  // The description belongs to the place a record sits in, not to its data, so an assignment does
  // not carry it over. Code that copies a record has to set the description itself, as the tests
  // of local copies do.
  EXPECT_EQ(copy.description, nullptr);
  EXPECT_EQ(copy.converted_url.get(), source.record.converted_url.get());
  EXPECT_EQ(copy.resolved_file_type_id, qx_no_file_type());

  SSourceCachedInformation moved;
  // Takes the data out of the source and leaves that record as if it were new, but still tied to
  // its own description.
  moved.move_from(source.record);
  EXPECT_EQ(moved.converted, 1u);
  EXPECT_EQ(units(moved.mime_type), u"text/plain");
  EXPECT_EQ(source.record.description, source.description.get());
  EXPECT_EQ(source.record.converted_url.get(), nullptr);
  EXPECT_EQ(source.record.converted, 0u);
  // The emptied record goes back to "unresolved", which asks for a new detection; "no file type"
  // would be a finished answer.
  EXPECT_EQ(source.record.resolved_file_type_id, qx_unresolved_file_type());
  EXPECT_TRUE(source.record.mime_type.is_empty());
  EXPECT_EQ(source.record.last_metadata.mask, 0u);
  // A size of -1 together with an empty mask means that nothing is known about the file, which
  // differs from an empty file of size 0.
  EXPECT_EQ(source.record.last_metadata.size, -1.0);

  // Drops the converted URL and its flag.
  moved.release_all();
  EXPECT_EQ(moved.converted_url.get(), nullptr);
  EXPECT_EQ(moved.converted, 0u);
  EXPECT_EQ(units(moved.mime_type), u"text/plain");  // not the preparation's
}

TEST(SourcesCache, NeedsPreparationForFilesUntilPreparedWithTheKey) {
  TempFolder folder;
  Source file(local_url(folder.file("a.txt", "a")));
  Source dir(local_url(folder.path));
  SSourceCachedInformation empty;
  const SQxPreparationKey key{7, 1};
  // Each expected answer below is the opposite of the one before, starting from this true, so a
  // call that returned QEL_OK without writing the answer would be noticed.
  bool needed = true;
  ASSERT_EQ(dir.record.needs_preparation(needed, key, nullptr).code(), QEL_OK);
  EXPECT_FALSE(needed);
  ASSERT_EQ(file.record.needs_preparation(needed, key, nullptr).code(), QEL_OK);
  EXPECT_TRUE(needed);
  file.record.prepared = 1;
  file.record.preparation_key = key;
  ASSERT_EQ(file.record.needs_preparation(needed, key, nullptr).code(), QEL_OK);
  EXPECT_FALSE(needed);
  // Only the second part of the key differs, and that is enough to make the earlier preparation
  // out of date.
  ASSERT_EQ(file.record.needs_preparation(needed, SQxPreparationKey{7, 2}, nullptr).code(), QEL_OK);
  EXPECT_TRUE(needed);
  // A record without a description is no error: there is no source, so there is nothing to
  // prepare.
  ASSERT_EQ(empty.needs_preparation(needed, key, nullptr).code(), QEL_OK);
  EXPECT_FALSE(needed);
  // A file system that cannot tell counts as a file.
  QelSmartPtr<vfs_test::TestFileSystem> unknown(new vfs_test::TestFileSystem);
  Source blind(unknown->url("/nothing"));
  // Stores a finished folder check that ended in "not supported", so the answer comes from this
  // kept result.
  blind.record.folder_check_done = 1;
  blind.record.folder_check_result = QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED));
  ASSERT_EQ(blind.record.needs_preparation(needed, key, nullptr).code(), QEL_OK);
  EXPECT_TRUE(needed);
}

TEST(SourcesCache, OpenStreamMissingFolderAndReopen) {
  TempFolder folder;
  const std::string path = folder.file("a.txt", "hello");
  Source source(local_url(path));
  Source gone(local_url(folder.path + "/gone.txt"));
  Source dir(local_url(folder.path));

  // The file was never created. The error has to name it, and the record must be left without a
  // stream.
  const QelSavedError missing = gone.record.open_stream(gone.description->url.get(), nullptr, nullptr,
                                                        SSourceCachedInformation::kReadMode);
  EXPECT_EQ(missing.code(), QEL_ERR_NOT_FOUND);
  EXPECT_NE(units(missing.get_message()).find(u"gone.txt missing"), std::u16string::npos);
  EXPECT_EQ(gone.record.stream.get(), nullptr);
  // A folder exists but cannot be read as a stream, so it gets an error code different from that
  // of a missing file.
  EXPECT_EQ(dir.record.open_stream(dir.description->url.get(), nullptr, nullptr, SSourceCachedInformation::kReadMode)
                .code(),
            QEL_ERR_WRONG_TYPE);

  // Starts as true, so that the false expected below must have been written by the call.
  bool changed = true;
  ASSERT_EQ(source.record.open_stream(source.description->url.get(), nullptr, nullptr,
                                      SSourceCachedInformation::kReadMode, &changed).code(),
            QEL_OK);
  EXPECT_FALSE(changed);  // nothing known before
  EXPECT_EQ(read_all(source.record.stream), "hello");
  EXPECT_TRUE(source.record.last_metadata.mask & SQxFileMetaData::kSize);
  // Open again: the same stream from its start.
  IQxDCFileStream* first = source.record.stream.get();
  ASSERT_EQ(source.record.open_stream(source.description->url.get(), nullptr, nullptr,
                                      SSourceCachedInformation::kReadMode, &changed).code(),
            QEL_OK);
  EXPECT_EQ(source.record.stream.get(), first);
  EXPECT_FALSE(changed);
  EXPECT_EQ(read_all(source.record.stream), "hello");
  source.record.close_stream();
  EXPECT_EQ(source.record.stream.get(), nullptr);
}

TEST(SourcesCache, ChangeDetectionSeesTouchTruncateAndRemoval) {
  TempFolder folder;
  const std::string path = folder.file("a.txt", "hello");
  Source source(local_url(path));
  bool changed = true;
  // Never read: the comparison finds nothing; without the check flag a change.
  ASSERT_EQ(source.record.has_changed_on_disk(true, changed, false, nullptr).code(), QEL_OK);
  EXPECT_FALSE(changed);
  ASSERT_EQ(source.record.has_changed_on_disk(false, changed, false, nullptr).code(), QEL_OK);
  EXPECT_TRUE(changed);
  // With the third argument set, a record that was never read is no longer reported as changed,
  // even without the check flag.
  ASSERT_EQ(source.record.has_changed_on_disk(false, changed, true, nullptr).code(), QEL_OK);
  EXPECT_FALSE(changed);

  // Makes the current state of the file the new basis for comparison. The stream is closed first,
  // because an open one would be used again. An ASSERT in here leaves only the lambda, not the
  // test.
  auto read_again = [&] {
    source.record.close_stream();
    ASSERT_EQ(source.record.open_stream(source.description->url.get(), nullptr, nullptr,
                                        SSourceCachedInformation::kReadMode).code(),
              QEL_OK);
    bool now = true;
    ASSERT_EQ(source.record.has_changed_on_disk(true, now, false, nullptr).code(), QEL_OK);
    EXPECT_FALSE(now);
  };
  // Gives the record its first known metadata; without this the loop would compare against nothing
  // and find no change.
  read_again();
  // The touch sets a date in the past and leaves the size at 5 bytes, so the comparison must look
  // for a different time and not for a newer one. The truncate makes the file longer, from 5 to
  // 100 bytes.
  for (const std::string& command : {"touch -d '2001-02-03 04:05:06' " + path, "truncate -s 100 " + path}) {
    ASSERT_EQ(run(command), 0) << command;
    ASSERT_EQ(source.record.has_changed_on_disk(true, changed, false, nullptr).code(), QEL_OK);
    EXPECT_TRUE(changed) << command;
    read_again();
  }
  // A removed file counts as a change and not as a failure: the call still returns QEL_OK.
  ASSERT_EQ(run("rm " + path), 0);
  ASSERT_EQ(source.record.has_changed_on_disk(true, changed, false, nullptr).code(), QEL_OK);
  EXPECT_TRUE(changed);
  // Without an item the refreshed metadata holds the deleted mark only and
  // tells no change.
  EXPECT_FALSE(source.record.refresh_last_metadata(nullptr));
  EXPECT_EQ(source.record.last_metadata.mask, SQxFileMetaData::kDeleted);
}

// A remote site "/site" with "a.txt" and "b.dat" on a file system able to
// get, and one file on a file system that is neither local nor able to get.
class LocalCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    pool = new QelThreadPool(-1, 3);
    remote = new vfs_test::TransferFileSystem(pool.get());
    remote->add_folder("/site");
    remote->add_file_with("/site/a.txt", "remote a");
    remote->add_file_with("/site/b.tar.gz", "remote b");
    opaque = new vfs_test::TestFileSystem;
    // Replaces the capabilities by writing alone, so this file system cannot get files and is not
    // local either.
    opaque->set_capabilities(QxCapability::kWriteFiles);
    opaque->add_file_with("/x.txt", "x");
  }
  void TearDown() override {
    // A test may leave downloads waiting at the gate. It has to be open before the pool is
    // dropped, so that they can end.
    remote->get_gate().set(true);
    pool.reset();
    remote->cache().clear();
    remote.reset();
  }
  // Reads the file behind the local copy's URL directly from disk, without the record's stream.
  // The URL must be set, so tests check for null before they call this.
  static std::string content(const SSourceCachedInformation& record) {
    CQELFileName path;
    record.local_copy_url->get_path(path);
    const QelDescStr utf8 = path.get_path().get_converted(QelEncoding::utf8, 0);
    std::ifstream in(std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length()));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  QelSmartPtr<QelThreadPool> pool;
  QelSmartPtr<vfs_test::TransferFileSystem> remote;
  QelSmartPtr<vfs_test::TestFileSystem> opaque;
};

TEST_F(LocalCopies, RemoteSourcesAreCopiedAndOthersToldWhy) {
  TempFolder folder;
  Source local(local_url(folder.file("l.txt", "l")));
  Source a(remote->url("/site/a.txt"));
  Source no_get(opaque->url("/x.txt"));
  Source b(remote->url("/site/b.tar.gz"));
  // Copying the records into the array leaves the descriptions behind, so the next line sets them
  // again, in the same order as the array.
  SSourceCachedInformation records[4] = {local.record, a.record, no_get.record, b.record};
  for (int i = 0; i < 4; ++i) records[i].description = (Source*[]){&local, &a, &no_get, &b}[i]->description.get();
  SSourcesCache::PointersProxy proxy(records, 4);
  VqNoUserInterface ui;
  // QEL_OK although the third record cannot be copied: a failure of one source is kept in its
  // record and does not fail the whole call.
  ASSERT_EQ(SSourcesCache::make_local_copies(proxy, &ui).code(), QEL_OK);
  EXPECT_EQ(records[0].local_copy_url.get(), nullptr);
  // A local source needs no copy, so it has a good result and no URL.
  EXPECT_EQ(records[0].local_copy_result.code(), QEL_OK);
  ASSERT_NE(records[1].local_copy_url.get(), nullptr);
  EXPECT_EQ(records[1].local_copy_result.code(), QEL_OK);
  EXPECT_EQ(content(records[1]), "remote a");
  EXPECT_EQ(records[2].local_copy_result.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(units(records[2].local_copy_result.get_message()).find(
                u"This file system does not support get command and is not local, data inaccessible"),
            0u);
  EXPECT_EQ(records[2].local_copy_url.get(), nullptr);
  ASSERT_NE(records[3].local_copy_url.get(), nullptr);
  EXPECT_EQ(content(records[3]), "remote b");
  CQELFileName copy_path;
  records[3].local_copy_url->get_path(copy_path);
  // The copy keeps the whole extension of its source, ".tar.gz" and not just ".gz".
  EXPECT_EQ(units(copy_path.get_full_extension(true)), u".tar.gz");
  EXPECT_EQ(records[3].get_effective_url(), records[3].local_copy_url.get());
  // Copied once: a second pass leaves the copies alone.
  const int32_t gets = remote->gets();
  ASSERT_EQ(SSourcesCache::make_local_copies(proxy, &ui).code(), QEL_OK);
  EXPECT_EQ(remote->gets(), gets);
}

TEST_F(LocalCopies, CancelledWaitGivesCancelToTheRest) {
  Source a(remote->url("/site/a.txt"));
  Source b(remote->url("/site/b.tar.gz"));
  Source missing(remote->url("/site/none.txt"));
  SSourceCachedInformation records[3];
  records[0].description = a.description.get();
  records[1].description = missing.description.get();
  records[2].description = b.description.get();
  SSourcesCache::PointersProxy proxy(records, 3);
  // One byte for each record, in the order of the array; a zero leaves that record out.
  const uint8_t selection[3] = {1, 1, 1};
  // With the gate closed no download can finish, so the call is sure to be waiting when the
  // interface tells it to stop.
  remote->get_gate().set(false);
  VqNoUserInterface stopping;
  stopping.set_keep_going(false);
  (void)QelError(QEL_ERR_FAILED, QEL_STR(u"stale words"));
  const QelSavedError cancelled = SSourcesCache::make_local_copies(proxy, &stopping, selection);
  EXPECT_EQ(cancelled.code(), QEL_ERR_CANCELED);
  // The cancels carry no text of an earlier error.
  EXPECT_EQ(std::string(cancelled.get_message().to_wx_string().utf8_str()).find("stale"), std::string::npos);
  // The cancel reaches every record, also the one whose file does not exist: its download never
  // came far enough to find that out.
  for (const SSourceCachedInformation& record : records) {
    EXPECT_EQ(record.local_copy_result.code(), QEL_ERR_CANCELED);
    EXPECT_EQ(std::string(record.local_copy_result.get_message().to_wx_string().utf8_str()).find("stale"),
              std::string::npos);
    EXPECT_EQ(record.local_copy_url.get(), nullptr);
  }
  remote->get_gate().set(true);
  // A failed copy stays in its record; the others are copied.
  VqNoUserInterface ui;
  const uint8_t only_two[3] = {1, 1, 0};
  // The first record was cancelled before and is now copied, so a cancel is not a final result and
  // a later pass tries again. The missing file again fails in its own record only.
  ASSERT_EQ(SSourcesCache::make_local_copies(proxy, &ui, only_two).code(), QEL_OK);
  EXPECT_EQ(records[0].local_copy_result.code(), QEL_OK);
  EXPECT_EQ(records[1].local_copy_result.code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(records[1].local_copy_url.get(), nullptr);
  EXPECT_EQ(records[2].local_copy_result.code(), QEL_ERR_CANCELED);  // not selected: untouched
}

// A copy lives while a record still holds it, and goes with the last one.
// A download whose wait was cancelled keeps its file until it has ended
// (else it would write the file again after it was deleted), and then
// takes it along.
TEST_F(LocalCopies, NoCopyOutlivesItsSourcesNorGoesBeforeThem) {
  // Temporary files that were there before the test are part of this set, so the later checks
  // compare against it and do not expect an empty folder.
  const std::set<std::string> before = vfs_test::temporaries();
  {
    Source a(remote->url("/site/a.txt"));
    SSourcesCache::PointersProxy proxy(&a.record, 1);
    VqNoUserInterface ui;
    ASSERT_EQ(SSourcesCache::make_local_copies(proxy, &ui).code(), QEL_OK);
    ASSERT_NE(a.record.local_copy_url.get(), nullptr);
    // Opens a stream on the copy as well, so that the assignment below shares both the file and
    // the open stream.
    ASSERT_EQ(a.record.open_stream(a.record.get_effective_url(), nullptr, nullptr,
                                   SSourceCachedInformation::kReadMode).code(),
              QEL_OK);
    SSourceCachedInformation kept;
    kept = a.record;  // the document's own record, say
    // The first holder lets go. The file must stay, because the other record still refers to it.
    a.record.release_all();
    EXPECT_EQ(content(kept), "remote a");
    EXPECT_EQ(read_all(kept.stream), "remote a");
    EXPECT_NE(vfs_test::temporaries(), before);
    // The last holder lets go, and the file has to be gone right away, without any waiting.
    kept.release_all();
    EXPECT_EQ(vfs_test::temporaries(), before);
  }
  {
    Source a(remote->url("/site/a.txt"));
    Source b(remote->url("/site/b.tar.gz"));
    SSourceCachedInformation records[2];
    records[0].description = a.description.get();
    records[1].description = b.description.get();
    SSourcesCache::PointersProxy proxy(records, 2);
    // Holds both downloads back, so that they are still under way when the wait is cancelled and
    // the records are destroyed.
    remote->get_gate().set(false);
    VqNoUserInterface stopping;
    stopping.set_keep_going(false);
    EXPECT_EQ(SSourcesCache::make_local_copies(proxy, &stopping).code(), QEL_ERR_CANCELED);
    EXPECT_EQ(records[0].local_copy_url.get(), nullptr);
    EXPECT_EQ(records[1].local_copy_url.get(), nullptr);
    // Still waiting at the gate: their files are kept for them.
    EXPECT_EQ(vfs_test::temporaries().size(), before.size() + 2);
  }
  // The records are gone with their scope, so only the two downloads still hold the files. Opening
  // the gate lets them end, and that is what removes the files.
  remote->get_gate().set(true);
  EXPECT_EQ(vfs_test::temporaries_once_back_to(before), before);
}

// The tests of local copies run in a process of their own over a temporary
// folder of their own leave nothing in it: the private folder goes at exit
// when it is empty.
TEST(LocalCopiesRun, LeavesNothingInItsTemporaryFolder) {
  std::string folder = (std::filesystem::temp_directory_path() / "bivane-doc-copies-XXXXXX").string();
  // mkdtemp writes the final name into the string's own buffer, so folder holds the real path
  // afterwards.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // Starts at a value other than 0, so that a run that never reports a status does not pass for a
  // success.
  int status = -1;
  // Not a shard, and no report of its own over this run's.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // The filter matches the LocalCopies tests but not LocalCopiesRun, so the child does not start
  // itself again. TMPDIR sends its temporary files to the folder that is searched below.
  const std::string output = command_output(
      "env -u GTEST_OUTPUT -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE TMPDIR=" +
          shell_quoted(folder) + " " + shell_quoted(program) + " --gtest_filter='LocalCopies.*' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << output;
  std::string left;
  // Collects the paths instead of counting them, so that a failure names the files left behind.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    left += entry.path().string() + "\n";
  EXPECT_EQ(left, "");
  std::filesystem::remove_all(folder);
}

TEST(SourcesCache, FileTypesAreDetectedAndCheckedAgainstTheDocumentType) {
  TempFolder folder;
  SQxBivaneSharedDocumentsOptions shared;
  shared.file_types->set_member_by_number(0, file_type(u"*.bin", u"binaries").get());
  shared.file_types->set_member_by_number(1, file_type(u"*.c", u"texts").get());
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> off = file_type(u"*.h", u"texts");
  // The pattern of this type matches x.h, but an inactive type must not be chosen, so that file
  // ends with no file type.
  off->active = false;
  shared.file_types->set_member_by_number(2, off.get());
  // The types were added without identifiers of their own, so the ones they received are read back
  // by number.
  const QelGuid binary = shared.file_types->get_member_guid_by_number(0);
  const QelGuid text = shared.file_types->get_member_guid_by_number(1);

  struct Case {
    const char* name;
    QelGuid expected;
  } cases[] = {{"x.bin", binary}, {"x.c", text}, {"x.h", qx_no_file_type()}, {"x.txt", qx_no_file_type()}};
  for (const Case& c : cases) {
    // All files have the same content, so the different answers can come only from their names.
    Source source(local_url(folder.file(c.name, "int x;")));
    QelGuid found = qx_unresolved_file_type();
    ASSERT_EQ(source.record.detect_file_type(nullptr, nullptr, shared, nullptr, found).code(), QEL_OK);
    EXPECT_EQ(found, c.expected) << c.name;
  }
  // Resolution checks against the document type, once.
  Source c_file(local_url(folder.file("y.c", "int y;")));
  // The pattern *.c leads to the "texts" type, which a binary document does not accept, so the
  // result is "no file type" and not an error.
  ASSERT_EQ(c_file.record.resolve_file_type(nullptr, nullptr, shared, &doc_test::binary_type()).code(), QEL_OK);
  EXPECT_EQ(c_file.record.resolved_file_type_id, qx_no_file_type());
  // "No file type" is a finished answer that would be kept. Only the unresolved mark makes the
  // next call detect again, this time for a text document.
  c_file.record.resolved_file_type_id = qx_unresolved_file_type();
  ASSERT_EQ(c_file.record.resolve_file_type(nullptr, nullptr, shared, &doc_test::text_type()).code(), QEL_OK);
  EXPECT_EQ(c_file.record.resolved_file_type_id, text);
  // The description's file type wins over detection.
  Source fixed(local_url(folder.file("z.c", "int z;")));
  // By its name z.c would be of the text type, so the binary one can come only from the
  // description.
  fixed.description->file_type_id = binary;
  ASSERT_EQ(fixed.record.resolve_file_type(nullptr, nullptr, shared, nullptr).code(), QEL_OK);
  EXPECT_EQ(fixed.record.resolved_file_type_id, binary);
  // A folder gets none.
  Source dir(local_url(folder.path));
  QelGuid found = qx_unresolved_file_type();
  ASSERT_EQ(dir.record.detect_file_type(nullptr, nullptr, shared, nullptr, found).code(), QEL_OK);
  EXPECT_EQ(found, qx_no_file_type());

  struct Check {
    QelGuid id;
    // Null means that there is no document type to check against: a known identifier then passes,
    // but one that is missing from the shared types is still replaced by "no file type".
    const QxBivaneDocumentType* type;
    QelGuid expected;
  } checks[] = {{text, &doc_test::text_type(), text},
                {text, &doc_test::binary_type(), qx_no_file_type()},
                {binary, nullptr, binary},
                {QelGuid::create_new(), nullptr, qx_no_file_type()}};
  for (const Check& c : checks) {
    // The check changes the identifier in place, so it works on a copy of the table's value.
    QelGuid id = c.id;
    SSourceCachedInformation::check_file_type(id, shared, c.type);
    EXPECT_EQ(id, c.expected);
  }
}

}  // namespace
