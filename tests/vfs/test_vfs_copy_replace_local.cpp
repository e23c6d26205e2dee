// The copy, the safe replacement and the texts of URLs on real files of the
// local file system, judged by cmp, stat and iconv.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_copy_file.h"
#include "vfs/vfs_replacement.h"
#include "vfs/vfs_url_text.h"
#include "vfs_test_asker.h"
#include "vfs_test_fs.h"
#include "vfs_test_tree.h"
#include "vfs_test_util.h"

using vfs_test::read_file;
using vfs_test::TempTree;
using vfs_test::utf8;

namespace {

// Takes the bytes as UTF-8 with their length given, so the text does not end at a zero byte.
QelDescStr text(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}
QxUrlPtr url_of(const std::string& path) { return make_local_url(text(path), false); }
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
// The format and the path go into a shell command between single quotes, so neither may contain
// one. The same holds for the paths given to same and names_in.
std::string stat_of(const std::string& format, const std::string& path) {
  return command_output("stat -c '" + format + "' '" + path + "'");
}
bool same(const std::string& a, const std::string& b) {
  // Starts as a failure, so a status that was not filled in does not read as "equal". cmp exits
  // with 0 just for identical files.
  int status = -1;
  command_output("cmp -s '" + a + "' '" + b + "'", &status);
  return status == 0;
}
// The names in the folder, sorted, one a line.
std::string names_in(const std::string& folder) { return command_output("ls -A '" + folder + "' | sort"); }

// Stops the work at the stop_at-th keep_going question.
class StoppingUi final : public VqUserInterface {
 public:
  int stop_at = 0;
  int questions = 0;
  // The counter runs on across copies: after a stop every further question is refused as well,
  // until questions is set back to 0.
  bool keep_going() override { return stop_at == 0 || ++questions < stop_at; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void begin_work(int32_t) override {}
  void end_work() override {}
};

void set_times(const std::string& path, time_t access, time_t modification) {
  const struct timespec times[2] = {{access, 0}, {modification, 0}};
  // A failing ASSERT in a helper returns from the helper alone; the test that called it goes on
  // and is marked as failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(VfsLocalCopy, ModesAndPreserveOnRealFiles) {
  TempTree tree;
  // 300003 bytes with an ending of their own, so a copy that loses its tail does not compare
  // equal.
  const std::string source = tree.file("source.bin", std::string(300000, 's') + "end");
  set_times(source, 1600000000, 1500000000);
  // Taken before the copy, because reading the source may move its access date.
  const std::string access_before = stat_of("%X", source);
  const std::string target = tree.at("copy.bin");
  ASSERT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(target), 0, true, nullptr, 3600).code(), QEL_OK);
  // Dates first: cmp reads the files, which moves their access dates.
  EXPECT_EQ(std::stoll(stat_of("%Y", target)), std::stoll(stat_of("%Y", source)) + 3600);
  // The offset applies to the modification date alone; the access date arrives as it was.
  EXPECT_EQ(stat_of("%X", target), access_before);
  EXPECT_EQ(stat_of("%a", target), stat_of("%a", source));
  EXPECT_TRUE(same(source, target));

  // Mode 0 onto the existing file: refused, the file untouched.
  const std::string other = tree.file("other.txt", "other");
  EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(other), url_of(target), 0, false, nullptr, 0).code(), QEL_ERR_EXISTS);
  EXPECT_TRUE(same(source, target));
  // Mode 3 over a longer file, and mode 1: the target equals the source.
  EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(other), url_of(target), 3, false, nullptr, 0).code(), QEL_OK);
  // Five bytes over 300003: anything left of the longer file would show here.
  EXPECT_EQ(read_file(target), "other");
  EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(target), 1, false, nullptr, 0).code(), QEL_OK);
  EXPECT_TRUE(same(source, target));
  // Mode 2 onto a missing file; a folder as the target.
  EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(tree.at("none")), 2, false, nullptr, 0).code(),
            QEL_ERR_NOT_FOUND);
  // Mode 2 needs an existing target and must not leave an empty file behind when it finds none.
  EXPECT_FALSE(exists(tree.at("none")));
  const std::string folder = tree.folder("sub");
  EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(folder), 1, false, nullptr, 0).code(),
            QEL_ERR_WRONG_TYPE);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(VfsLocalCopy, CancellingLeavesNoNewTargetAndKeepsOldBytes) {
  TempTree tree;
  const std::string source = tree.file("source.bin", std::string(400000, 'n'));
  // Comparing whole listings also catches a temporary file left under a name the test does not
  // know.
  const std::string listing = names_in(tree.root());
  StoppingUi ui;
  // The first block is read, its write is stopped.
  ui.stop_at = 2;
  EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(tree.at("new.bin")), 0, false, &ui, 0).code(),
            QEL_ERR_CANCELED);
  EXPECT_EQ(names_in(tree.root()), listing);

  const std::string old_file = tree.file("old.bin", "old bytes");
  const std::string with_old = names_in(tree.root());
  // The first copy left the counter at 2. Without the reset the next question would count as the
  // third and stop the copy before its first block.
  ui.questions = 0;
  EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(old_file), 2, false, &ui, 0).code(), QEL_ERR_CANCELED);
  EXPECT_TRUE(read_file(old_file) == "old bytes");
  EXPECT_EQ(names_in(tree.root()), with_old);
}

// Copies in blocks of the given size while it lives.
class CopyBlock {
 public:
  // The block size is a setting outside this object, so it has to be put back; 0 restores the
  // default. Doing that in the destructor covers a test that leaves early through an ASSERT.
  explicit CopyBlock(uint64_t bytes) { set_copy_file_block(bytes); }
  ~CopyBlock() { set_copy_file_block(0); }
  // A copy would reset the block size when it is destroyed, while the first object is still meant
  // to hold it.
  CopyBlock(const CopyBlock&) = delete;
  CopyBlock& operator=(const CopyBlock&) = delete;
};

// Hears the copy: its questions, the positions it reports and its scales;
// stops at the stop_at-th question (0: never).
class RecordingUi final : public VqUserInterface {
 public:
  int stop_at = 0;
  int questions = 0;
  int scales_open = 0;
  std::vector<uint64_t> positions;
  bool keep_going() override { return stop_at == 0 || ++questions < stop_at; }
  void on_progress(uint64_t position) override { positions.push_back(position); }
  // The depth serves as the scale's number. A missing pop leaves scales_open above 0 and a pop too
  // many takes it below, so a final 0 means they balance.
  VqScale push_scale(VqScale, int64_t, int64_t, int64_t) override { return ++scales_open; }
  void pop_scale(VqScale) override { --scales_open; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void begin_work(int32_t) override {}
  void end_work() override {}
};

TEST(VfsLocalCopy, LocalStreamsCopyInTheKernelBlockByBlock) {
  TempTree tree;
  // With blocks of 4096 bytes a small file already takes several of them, so the test can count
  // the reports.
  const CopyBlock small(4096);
  struct Case {
    const char* name;
    size_t size;
  };
  // No block at all, a last block that is partly filled (13522 bytes), and an end that falls
  // exactly on a block's edge (16384 bytes).
  const Case cases[] = {{"empty", 0}, {"uneven", 3 * 4096 + 1234}, {"whole blocks", 4 * 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\0');
    // Bytes at the same place in two blocks differ, so a block that is repeated or out of order
    // fails the comparison: byte 0 is 0, while byte 4096 is (4096 * 131 + 1) % 251 = 190.
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) % 251);
    const std::string source = tree.file(std::string(c.name) + ".src", bytes);
    const std::string target = tree.at(std::string(c.name) + ".copy");
    RecordingUi ui;
    ASSERT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(target), 0, false, &ui, 0).code(), QEL_OK);
    EXPECT_TRUE(same(source, target));
    EXPECT_EQ(ui.scales_open, 0);
    // One report of the source's position per block.
    std::vector<uint64_t> expected;
    // Rounds up to whole blocks and caps the last position at the size. 13522 bytes give 4096,
    // 8192, 12288 and 13522; 16384 bytes give four positions without an extra one at the end; an
    // empty file gives none.
    for (uint64_t at = 4096; at < c.size + 4096; at += 4096) expected.push_back(std::min<uint64_t>(at, c.size));
    EXPECT_EQ(ui.positions, expected);
  }

  // A file whose size says 0 but that has content (/proc) is copied whole,
  // not as an empty file.
  {
    const std::string copy = tree.at("version.copy");
    RecordingUi ui;
    ASSERT_EQ(IQxDCFileSystem::copy_file(url_of("/proc/version"), url_of(copy), 0, false, &ui, 0).code(), QEL_OK);
    EXPECT_FALSE(read_file(copy).empty());
    EXPECT_EQ(read_file(copy), read_file("/proc/version"));
    EXPECT_EQ(ui.scales_open, 0);
  }

  // The streams of the two files move the bytes themselves; a source of
  // another file system goes through the generic copy.
  const std::string source = tree.at("uneven.src");
  QelSmartPtr<IQxDCFileSystemItem> item = url_of(source)->bind();
  ASSERT_TRUE(item);
  QelSmartPtr<IQxDCFileStream> from;
  // Opened by hand, without copy_file, so that copy_from can be called on the streams directly.
  item->get_file()->open(from, QxOpenMode::kRead | QxOpenMode::kOpenExisting, nullptr, nullptr);
  ASSERT_TRUE(from);
  QelSmartPtr<IQxDCFileSystem> local;
  url_of(source)->get_file_system(local);
  QelSmartPtr<IQxDCFileStream> to;
  local->create_file(url_of(tree.at("direct")).get(), QxOpenMode::kWrite | QxOpenMode::kCreateNew, 0, nullptr, &to,
                     nullptr);
  ASSERT_TRUE(to);
  uint64_t copied = 0;
  // 5000 is less than the source's 13522 bytes, so the count limits the copy and not the end of
  // the file.
  EXPECT_EQ(to->copy_from(*from, 5000, &copied).code(), QEL_OK);
  EXPECT_EQ(copied, 5000u);

  // A file system of another kind with the same bytes, so that the result can still be compared
  // with the local source.
  QelSmartPtr<vfs_test::TestFileSystem> other(new vfs_test::TestFileSystem);
  other->set_streams(true);
  other->add_file_with("/foreign", read_file(source));
  QelSmartPtr<IQxDCFileStream> foreign = other->open_stream(
      static_cast<vfs_test::TestUrl*>(other->url("/foreign").get()), QxOpenMode::kRead | QxOpenMode::kOpenExisting,
      nullptr);
  ASSERT_TRUE(foreign);
  // copied still holds 5000 from the call before, so the 0 checked next shows that a refusal sets
  // it too.
  EXPECT_EQ(to->copy_from(*foreign, 5000, &copied).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(copied, 0u);
  // The content is checked after the commit. It must be the first 5000 bytes alone, so the refused
  // call has added nothing.
  ASSERT_EQ(to->Commit().code(), QEL_OK);
  EXPECT_EQ(read_file(tree.at("direct")), read_file(source).substr(0, 5000));
  const std::string through = tree.at("through.copy");
  // The refusal of copy_from must not surface here: copy_file between the two file systems still
  // has to succeed.
  ASSERT_EQ(IQxDCFileSystem::copy_file(other->url("/foreign"), url_of(through), 0, false, nullptr, 0).code(), QEL_OK);
  EXPECT_TRUE(same(source, through));
}

TEST(VfsLocalCopy, CancellingAKernelCopyMidWayKeepsTheOldState) {
  TempTree tree;
  const CopyBlock small(4096);
  const std::string source = tree.file("source.bin", std::string(5 * 4096, 'k'));
  const std::string listing = names_in(tree.root());
  // Two questions a block (the source's, the target's): the third block's
  // first question stops it, two blocks having been copied.
  RecordingUi ui;
  ui.stop_at = 5;
  EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(tree.at("new.bin")), 0, false, &ui, 0).code(),
            QEL_ERR_CANCELED);
  // Two of the five blocks were reported, so the copy really was under way when it stopped.
  EXPECT_EQ(ui.positions, (std::vector<uint64_t>{4096, 8192}));
  EXPECT_EQ(ui.scales_open, 0);
  EXPECT_EQ(names_in(tree.root()), listing);

  const std::string old_file = tree.file("old.bin", "old bytes");
  const std::string with_old = names_in(tree.root());
  for (int32_t mode : {2, 3}) {
    SCOPED_TRACE(mode);
    // A new ui for each mode, since the question counter and the positions would otherwise carry
    // over.
    RecordingUi again;
    again.stop_at = 6;  // the target's question of the third block
    EXPECT_EQ(IQxDCFileSystem::copy_file(url_of(source), url_of(old_file), mode, false, &again, 0).code(),
              QEL_ERR_CANCELED);
    // 8192 bytes had been copied by then, yet the old file must still hold its nine bytes in both
    // modes.
    EXPECT_EQ(read_file(old_file), "old bytes");
    EXPECT_EQ(names_in(tree.root()), with_old);
  }
}

// A save as the document layer makes it: a replacement by copy with
// ".vqbak" per target, the new content through create_file 0x80A and the
// committing close, then commit_all.
QelError write_new(const std::string& path, const std::string& content) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  QxUrlPtr url = url_of(path);
  url->get_file_system(file_system);
  QelSmartPtr<IQxDCFileStream> stream;
  // create_file reports a failure by throwing. It is turned into a return value here, so callers
  // can check one result for every step.
  try {
    file_system->create_file(url.get(), 0x80A, 0, nullptr, &stream, nullptr);
  } catch (const QelError& e) {
    return e;
  }
  const QelError written = stream->WriteExactly(content.data(), content.size());
  // Returning here skips the committing close, so content that was written in part is not
  // committed.
  if (qel_is_error(written.code())) return written;
  QelSmartPtr<QelRunnable> closing;
  // The close runs as a runnable of its own. Its result is returned as that of the whole save,
  // since a failure to put the file in place shows up there.
  stream->close_async_1(closing);
  return wait_for_runnable(closing, nullptr, -1);
}

TEST(VfsLocalReplacement, BackupHoldsTheOldFileUntilCommit) {
  TempTree tree;
  const std::string target = tree.file("result.txt", "old content\n");
  // Dates well in the past: a backup that got the time of its making instead would differ at once.
  set_times(target, 1600000000, 1500000000);
  const std::string dates_before = stat_of("%X %Y %a", target);
  // The target itself is about to be overwritten, so the old content is kept in a second file for
  // cmp.
  const std::string old_copy = tree.file("expected-old", "old content\n");
  vfs_test::ScriptedAsker ui;
  QxReplacementList list;
  QelSmartPtr<IQxDCReplacement> r(new IQxDCReplacement(&ui, url_of(target), false, 1, QEL_STR(u".vqbak")));
  ASSERT_EQ(r->get_status().code(), QEL_OK);
  list.append(r.get());
  ASSERT_NE(r->backup_url(), nullptr);
  CQELFileName backup_name;
  r->backup_url()->get_path(backup_name);
  const std::string backup = utf8(backup_name.get_path());
  // rfind with position 0 tests for a prefix. It is an ASSERT because substr below throws when the
  // backup's path is shorter than the target's.
  ASSERT_EQ(backup.rfind(target + ".", 0), 0u) << backup;
  EXPECT_TRUE(std::regex_match(backup.substr(target.size()), std::regex("\\.[0-9A-Z]+\\.vqbak"))) << backup;
  ASSERT_TRUE(exists(backup));
  // Checked before cmp reads the backup, which could move its access date.
  EXPECT_EQ(stat_of("%X %Y %a", backup), dates_before);
  EXPECT_TRUE(same(backup, old_copy));
  ASSERT_EQ(write_new(target, "new content\n").code(), QEL_OK);
  // Compared again after the write: a backup that shared its content with the target, as a hard
  // link can, might have changed along with it.
  EXPECT_TRUE(same(backup, old_copy));
  EXPECT_EQ(list.commit_all().code(), QEL_OK);
  EXPECT_FALSE(exists(backup));
  EXPECT_EQ(read_file(target), "new content\n");
}

TEST(VfsLocalReplacement, AFailureAfterTwoOfThreeRestoresBoth) {
  TempTree tree;
  const std::string a = tree.file("a.txt", "old a"), b = tree.file("b.txt", "old b"), c = tree.file("c.txt", "old c");
  const std::string before = names_in(tree.root());
  vfs_test::ScriptedAsker ui;
  {
    QxReplacementList list;
    // r ends with each pass. The list's reference keeps the replacement alive; if it were
    // destroyed here, it would roll back and drop its backup before anything was written.
    for (const std::string& path : {a, b, c}) {
      QelSmartPtr<IQxDCReplacement> r(new IQxDCReplacement(&ui, url_of(path), false, 1, QEL_STR(u".vqbak")));
      ASSERT_EQ(r->get_status().code(), QEL_OK);
      list.append(r.get());
    }
    ASSERT_EQ(write_new(a, "new a, longer").code(), QEL_OK);
    // c is left unwritten, as if the save had failed on it. Its replacement is armed all the same,
    // so its rollback must give back the same content.
    ASSERT_EQ(write_new(b, "new b").code(), QEL_OK);
  }
  EXPECT_EQ(read_file(a), "old a");
  EXPECT_EQ(read_file(b), "old b");
  EXPECT_EQ(read_file(c), "old c");
  // The same names as at the start, so the rollback has also removed the three backups.
  EXPECT_EQ(names_in(tree.root()), before);

  // A missing target with missing_ok needs no backup.
  const std::string fresh = tree.at("fresh.txt");
  QxReplacementList list;
  QelSmartPtr<IQxDCReplacement> r(new IQxDCReplacement(&ui, url_of(fresh), true, 1, QEL_STR(u".vqbak")));
  EXPECT_EQ(r->get_status().code(), QEL_OK);
  EXPECT_FALSE(r->is_armed());
  list.append(r.get());
  EXPECT_EQ(names_in(tree.root()), before);
  // The file comes into being after its replacement, which has nothing to restore, and the commit
  // must leave it in place.
  ASSERT_EQ(write_new(fresh, "fresh").code(), QEL_OK);
  EXPECT_EQ(list.commit_all().code(), QEL_OK);
  EXPECT_EQ(read_file(fresh), "fresh");
}

// A FIFO or a device has no content to keep: no backup is made (a copy
// would wait for a writer, or read /dev/zero without end), and the
// replacement stays unarmed.
TEST(VfsLocalReplacement, ASpecialFileGetsNoBackup) {
  TempTree tree;
  const std::string fifo = tree.at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string before = names_in(tree.root());
  vfs_test::ScriptedAsker ui;
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    QelSmartPtr<IQxDCReplacement> r(new IQxDCReplacement(&ui, url_of(path), false, 1, QEL_STR(u".vqbak")));
    EXPECT_EQ(r->get_status().code(), QEL_OK) << path;
    EXPECT_FALSE(r->is_armed()) << path;
    EXPECT_EQ(r->backup_url(), nullptr) << path;
  }
  // The listing covers the folder of the FIFO. /dev/null lies outside it, so there the null
  // backup_url is the evidence.
  EXPECT_EQ(names_in(tree.root()), before);
}

// --- texts against iconv --------------------------------------------------------------

TEST(VfsLocalUrlText, SavedTextsDecodeWithIconv) {
  TempTree tree;
  // These characters all exist in code page 1252, so the same sample can be saved in every
  // encoding of the table.
  const std::string sample = "gr\xC3\xBC\xC3\x9F caf\xC3\xA9\n";  // grüß café
  const std::string expected = tree.file("expected", sample);
  struct Case {
    uint32_t encoding;
    bool mark;
    const char* iconv_name;  // unmarked: the byte order named; marked: the bare name
  };
  // Code page 1252 has no byte order mark, so it appears once, unmarked.
  const Case cases[] = {
      {QelEncoding::utf8, false, "UTF-8"},         {QelEncoding::utf8, true, "UTF-8"},
      {QelEncoding::utf16, false, "UTF-16LE"},     {QelEncoding::utf16, true, "UTF-16"},
      {QelEncoding::utf16_swapped, false, "UTF-16BE"}, {QelEncoding::utf16_swapped, true, "UTF-16"},
      {QelEncoding::utf32, false, "UTF-32LE"},     {QelEncoding::utf32, true, "UTF-32"},
      {QelEncoding::utf32_swapped, false, "UTF-32BE"}, {QelEncoding::utf32_swapped, true, "UTF-32"},
      {QelEncoding::cp1252, false, "CP1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoding << (c.mark ? " marked" : ""));
    // The same file is written each time, so a save must also replace a longer one. The ten
    // characters take 44 bytes as marked UTF-32 and then 10 bytes in code page 1252.
    const std::string path = tree.at("saved.txt");
    ASSERT_EQ(save_url_text(url_of(path).get(), nullptr, text(sample), c.encoding, c.mark, 11).code(), QEL_OK);
    std::string decoded = command_output(std::string("iconv -f ") + c.iconv_name + " -t UTF-8 '" + path + "'");
    // iconv keeps a UTF-8 mark as U+FEFF.
    if (c.mark && c.encoding == QelEncoding::utf8 && decoded.rfind("\xEF\xBB\xBF", 0) == 0) decoded.erase(0, 3);
    EXPECT_EQ(decoded, sample);
  }

  // Files made by iconv and printf marks read back through the table.
  struct Made {
    const char* command;  // writes the file "in"
    uint32_t encoding;
    bool mark;
  };
  // The doubled backslashes leave the octal escapes for the shell's printf to turn into bytes. The
  // mark is written separately because iconv adds none when the byte order is part of the name, as
  // in UTF-16LE.
  const Made made[] = {
      {"printf '\\357\\273\\277' > in; iconv -f UTF-8 -t UTF-8 expected >> in", QelEncoding::utf8, true},
      {"printf '\\377\\376' > in; iconv -f UTF-8 -t UTF-16LE expected >> in", QelEncoding::utf16, true},
      {"printf '\\376\\377' > in; iconv -f UTF-8 -t UTF-16BE expected >> in", QelEncoding::utf16_swapped, true},
      {"printf '\\377\\376\\000\\000' > in; iconv -f UTF-8 -t UTF-32LE expected >> in", QelEncoding::utf32, true},
      {"printf '\\000\\000\\376\\377' > in; iconv -f UTF-8 -t UTF-32BE expected >> in", QelEncoding::utf32_swapped,
       true},
      {"iconv -f UTF-8 -t UTF-8 expected > in", QelEncoding::utf8, false},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.command);
    int status = -1;
    // The commands name "in" and "expected" without a path, so they have to run inside the tree's
    // folder.
    command_output("cd '" + tree.root() + "' && " + m.command, &status);
    ASSERT_EQ(status, 0);
    QelDescStr read;
    // Starts as the opposite of the expected answer, so a load that does not set it fails the
    // check.
    bool bom = !m.mark;
    // Code page 1252 is passed in, yet each row must come back in its own encoding. That includes
    // the last one, which has no mark and is known as UTF-8 by its content alone.
    ASSERT_EQ(load_url_text(url_of(tree.at("in")).get(), nullptr, read, QelEncoding::cp1252, true, bom).code(), QEL_OK);
    EXPECT_EQ(read.get_encoding(), m.encoding);
    EXPECT_EQ(bom, m.mark);
    EXPECT_EQ(utf8(read), sample);
  }
}

TEST(VfsLocalUrlText, ACharacterTheCodePageLacksKeepsTheOldFile) {
  TempTree tree;
  const std::string path = tree.file("t.txt", "old text");
  // A second file with the same bytes, which cmp needs as a reference once the save has been
  // tried.
  const std::string copy = tree.file("copy", "old text");
  const std::string before = names_in(tree.root());
  // The three bytes after x are one character, U+4E2D, which code page 1252 does not have. The
  // save must fail as a whole and not write a replacement character.
  EXPECT_EQ(save_url_text(url_of(path).get(), nullptr, text("x\xE4\xB8\xAD"), QelEncoding::cp1252, false, 10).code(),
            QEL_ERR_CHAR_LOST);
  EXPECT_TRUE(same(path, copy));
  EXPECT_EQ(names_in(tree.root()), before);
}

}  // namespace

namespace {

// Runs the hook of save_url_text while it lives.
class SaveHook {
 public:
  // The hook is one setting for all saves, so it must not outlive its test: the lambdas given to
  // it refer to local variables. The destructor removes it even when an ASSERT leaves the test
  // early.
  explicit SaveHook(std::function<void(SaveTextStep)> hook) { set_save_url_text_hook(std::move(hook)); }
  ~SaveHook() { set_save_url_text_hook(nullptr); }
  SaveHook(const SaveHook&) = delete;
  SaveHook& operator=(const SaveHook&) = delete;
};

}  // namespace

TEST(VfsLocalUrlText, AnExceptionAtAnyStepKeepsTheOldFile) {
  TempTree tree;
  const std::string path = tree.file("t.txt", "old text");
  const std::string copy = tree.file("copy", "old text");
  const std::string before = names_in(tree.root());
  struct Case {
    const char* name;
    SaveTextStep step;
    // Called from inside the save at the chosen step, so the exception passes through
    // save_url_text itself.
    std::function<void()> fail;
    int32_t code;
  };
  // The save returns a code and lets no exception out: std::bad_alloc becomes QEL_ERR_NO_MEMORY,
  // another standard exception QEL_ERR_FAILED, and a QelError keeps its own code.
  const Case cases[] = {
      {"out of memory converting", SaveTextStep::converting, [] { throw std::bad_alloc(); }, QEL_ERR_NO_MEMORY},
      {"out of memory writing", SaveTextStep::written, [] { throw std::bad_alloc(); }, QEL_ERR_NO_MEMORY},
      {"another exception", SaveTextStep::written, [] { throw std::runtime_error("no"); }, QEL_ERR_FAILED},
      {"a QelError", SaveTextStep::written, [] { QelError::raise(QEL_ERR_WRITE_OUTPUT); }, QEL_ERR_WRITE_OUTPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda holds c by reference. That works because the hook is removed at the end of each
    // pass, before the loop moves on.
    const SaveHook hook([&](SaveTextStep step) {
      if (step == c.step) c.fail();
    });
    // Modes 10, 11 and 19 lack kAutoAbort: a plain close would put the
    // partial file in place.
    for (uint32_t mode : {10u, 11u, 0x80Au}) {
      // The new text is longer than the old and has a mark, so even a partial write over the file
      // would show in the comparison.
      EXPECT_EQ(save_url_text(url_of(path).get(), nullptr, text("new text, longer"), QelEncoding::utf8, true, mode)
                    .code(),
                c.code);
      EXPECT_TRUE(same(path, copy));
      EXPECT_EQ(names_in(tree.root()), before);
    }
    // Here there is no old file to keep: after the failure the name must not exist at all, not
    // even as an empty file.
    EXPECT_EQ(save_url_text(url_of(tree.at("new.txt")).get(), nullptr, text("new"), QelEncoding::utf8, false, 19)
                  .code(),
              c.code);
    EXPECT_EQ(names_in(tree.root()), before);
  }
  // Without a failing step the save goes through.
  const SaveHook quiet([](SaveTextStep) {});
  ASSERT_EQ(save_url_text(url_of(path).get(), nullptr, text("new text"), QelEncoding::utf8, true, 10).code(), QEL_OK);
  // The file was saved with a mark, so its first three bytes are EF BB BF, the UTF-8 form of
  // U+FEFF.
  EXPECT_EQ(read_file(path), "\xEF\xBB\xBFnew text");
}
