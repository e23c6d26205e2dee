// The result copy between file systems: binary copies of local files with
// their shifted dates (stat), a UTF-8 text re-encoded for a CP1252 target
// (against iconv), a detected encoding that makes the conversion needless,
// remote files through a local temporary copy, the write policy's
// situations and conversion, simulation, and failed or cancelled copies and
// downloads (a stop, a write beyond the file size limit) that must leave the
// old target as it was (cmp).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "documents/doc_result_copy.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_source_description.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_copy_file.h"
#include "vfs/vfs_test_temporaries.h"
#include "vfs/vfs_test_transfer_fs.h"

namespace {

using Policy = SQxFoldersWritePolicy;

QxUrlPtr local_url(const std::string& path) {
  register_local_file_system_plugin();
  return make_local_url(QelDescStr(path.c_str(), static_cast<int64_t>(path.size()), QelEncoding::utf8), false);
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/bivane-result-copy-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string full = path + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  std::string at(const std::string& name) const { return path + "/" + name; }
  // The names in the folder, hidden ones included.
  size_t entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path), {}));
  }
  std::string path;
};

int run(const std::string& command) { return system(command.c_str()); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

// What the file system says of a URL's item: dates, size, kind; a missing
// item is marked deleted.
SQxFileMetaData metadata_of(const QxUrlPtr& url) {
  SQxFileMetaData record;
  if (!url) return record;
  if (QelSmartPtr<IQxDCFileSystemItem> item = url->bind()) {
    item->get_metadata(record, SQxFileMetaData::kModificationDate | SQxFileMetaData::kSize |
                                   SQxFileMetaData::kIsFolder | SQxFileMetaData::kDeleted,
                       true, nullptr);
  } else {
    record.mask = SQxFileMetaData::kDeleted;
    record.deleted = true;
  }
  return record;
}

QelSerializableSmartPtr<SSourceDescription> describe(const QxUrlPtr& url) {
  QelSerializableSmartPtr<SSourceDescription> d(new SSourceDescription);
  d->url = url;
  return d;
}

// Records the log lines at level 5, the progress scales and their objects;
// answers keep_going from a switch, or stops after a number of questions.
class RecordingUi final : public VqUserInterface {
 public:
  ~RecordingUi() override {
    if (object) object->release();
  }
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    if (level == 5) lines.push_back(std::string(message.ToUTF8().data()));
  }
  bool keep_going() override {
    if (stop_after >= 0 && asked.fetch_add(1) >= stop_after) return false;
    return go.load();
  }
  VqScale push_scale(VqScale, int64_t, int64_t, int64_t) override {
    ++pushed;
    return 7;
  }
  void pop_scale(VqScale scale) override {
    EXPECT_EQ(scale, 7u);
    ++popped;
  }
  void set_scale_object(VqScale, VqScaleObject* next) override {
    if (next) next->add_reference();
    if (object) object->release();
    object = next;
  }

  std::vector<std::string> lines;
  std::atomic<bool> go{true};
  int32_t stop_after = -1;
  std::atomic<int32_t> asked{0};
  int32_t pushed = 0;
  int32_t popped = 0;
  VqScaleObject* object = nullptr;
};

QelError copy(const SSourceDescription& source, const SSourceDescription& target, VqUserInterface* ui,
              bool simulate = false, Policy* policy = nullptr, const SQxDateComparisonOptions* dates = nullptr) {
  return extended_file_copy(source, target, metadata_of(source.url), metadata_of(target.url), nullptr, nullptr, ui,
                            simulate, policy, dates);
}

std::string text(const QxUrlPtr& url) {
  QelDescStr display;
  url->get_display_string(display);
  return std::string(display.to_wx_string().ToUTF8().data());
}

TEST(ResultCopy, LocalFilesCopyBinaryWithTheSourceDateShifted) {
  // An existing target and a new one: both end as the source's bytes with
  // its date moved by the source's offset minus the target's.
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists);
    TempFolder folder;
    const std::string a = folder.file("a.txt", "left\nbytes\r\n\x01\xff");
    if (target_exists) folder.file("b.txt", "old target, longer than the source");
    ASSERT_EQ(run("touch -d @1000000000 " + a), 0);
    auto source = describe(local_url(a));
    auto target = describe(local_url(folder.at("b.txt")));
    SQxDateComparisonOptions dates;
    dates.shift1 = 3600;
    dates.shift2 = 600;
    RecordingUi ui;
    ASSERT_EQ(copy(*source, *target, &ui, false, nullptr, &dates).code(), QEL_OK);
    EXPECT_EQ(run("cmp -s " + a + " " + folder.at("b.txt")), 0);
    EXPECT_EQ(mtime_of(folder.at("b.txt")), 1000000000 + 3000);
    ASSERT_EQ(ui.lines.size(), 1u);
    EXPECT_EQ(ui.lines[0], "Binary copy from " + text(source->url) + " to " + text(target->url));
    EXPECT_EQ(ui.pushed, 1);
    EXPECT_EQ(ui.popped, 1);
    EXPECT_EQ(folder.entries(), 2u);  // nothing staged is left beside the target
  }
}

TEST(ResultCopy, Utf8ToACp1252TargetEqualsIconvAndKeepsNoDate) {
  TempFolder folder;
  const std::string a = folder.file("a.txt", "caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac 5\nsecond line\n");
  folder.file("b.txt", "old");
  ASSERT_EQ(run("touch -d @1000000000 " + a), 0);
  ASSERT_EQ(run("iconv -f UTF-8 -t CP1252 " + a + " > " + folder.at("expected")), 0);
  auto source = describe(local_url(a));
  auto target = describe(local_url(folder.at("b.txt")));
  target->loading().encoding = 1252;
  target->saving().keep_coherent_signatures = false;  // the target's page, not the source's
  RecordingUi ui;
  ASSERT_EQ(copy(*source, *target, &ui).code(), QEL_OK);
  EXPECT_EQ(run("cmp " + folder.at("expected") + " " + folder.at("b.txt")), 0);
  EXPECT_GT(mtime_of(folder.at("b.txt")), 1000000000 + 86400);
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_EQ(ui.lines[0], "Text converting copy from " + text(source->url) + " to " + text(target->url));
}

TEST(ResultCopy, LineEndsAskedOfTheTargetConvertTheText) {
  TempFolder folder;
  const std::string a = folder.file("a.txt", "one\ntwo\nthree");
  auto source = describe(local_url(a));
  auto target = describe(local_url(folder.at("b.txt")));
  target->loading().encoding = QelEncoding::utf8;
  target->loading().use_signature = false;
  target->saving().line_delimiter = QxLineDelimiterKind::kCrLf;
  target->saving().keep_coherent_signatures = false;  // a detected encoding keeps the line ends
  RecordingUi ui;
  ASSERT_EQ(copy(*source, *target, &ui).code(), QEL_OK);
  EXPECT_EQ(read_file(folder.at("b.txt")), "one\r\ntwo\r\nthree");
}

TEST(ResultCopy, AnEqualDetectedEncodingCopiesWithoutConversion) {
  // The target is configured for CP1252 but takes over a detected encoding:
  // the UTF-8 source is found to be UTF-8 and copied as it is, date and all.
  TempFolder folder;
  const std::string a = folder.file("a.txt", "caf\xc3\xa9\n");
  ASSERT_EQ(run("touch -d @1000000000 " + a), 0);
  auto source = describe(local_url(a));
  auto target = describe(local_url(folder.at("b.txt")));
  target->loading().encoding = 1252;
  target->saving().encoding = QelEncoding::utf8;
  RecordingUi ui;
  ASSERT_EQ(copy(*source, *target, &ui).code(), QEL_OK);
  EXPECT_EQ(run("cmp -s " + a + " " + folder.at("b.txt")), 0);
  EXPECT_EQ(mtime_of(folder.at("b.txt")), 1000000000);
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_EQ(ui.lines[0].rfind("Binary copy from ", 0), 0u);

  // Content that does not read as text is never converted.
  const std::string bin = folder.file("bin", std::string("a\0b\xff\xfe\n", 6));
  auto binary = describe(local_url(bin));
  auto cp1252 = describe(local_url(folder.at("bin.out")));
  cp1252->loading().encoding = 1252;
  cp1252->saving().keep_coherent_signatures = false;
  ASSERT_EQ(copy(*binary, *cp1252, &ui).code(), QEL_OK);
  EXPECT_EQ(run("cmp -s " + bin + " " + folder.at("bin.out")), 0);
}

TEST(ResultCopy, ErrorsOfTheArguments) {
  TempFolder folder;
  const std::string a = folder.file("a.txt", "a");
  std::filesystem::create_directory(folder.at("dir"));
  auto file = describe(local_url(a));
  auto missing = describe(local_url(folder.at("missing.txt")));
  auto dir = describe(local_url(folder.at("dir")));
  auto none = describe(nullptr);
  RecordingUi ui;
  EXPECT_EQ(copy(*file, *none, &ui).code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(extended_file_copy(*none, *file, SQxFileMetaData(), SQxFileMetaData(), nullptr, nullptr, &ui, false,
                               nullptr, nullptr)
                .code(),
            QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(copy(*missing, *file, &ui).code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(copy(*dir, *file, &ui).code(), QEL_ERR_INVALID_PARAMETER);
  const QelSavedError onto_folder(copy(*file, *dir, &ui));
  EXPECT_EQ(onto_folder.code(), QEL_ERR_BAD_STATE);
  EXPECT_NE(onto_folder.get_message(false).to_wx_string().Find("overwriting folder not supported"), wxNOT_FOUND);
  EXPECT_TRUE(std::filesystem::is_directory(folder.at("dir")));
  EXPECT_EQ(read_file(a), "a");
  EXPECT_EQ(ui.popped, ui.pushed);  // every continuation went
}

TEST(ResultCopy, SimulationOnlyLogs) {
  TempFolder folder;
  const std::string a = folder.file("a.txt", "a");
  std::filesystem::create_directory(folder.at("dir"));
  auto source = describe(local_url(a));
  auto missing = describe(local_url(folder.at("b.txt")));
  auto dir = describe(local_url(folder.at("dir")));
  auto converting = describe(local_url(folder.at("c.txt")));
  converting->loading().encoding = 1252;
  converting->saving().keep_coherent_signatures = false;
  RecordingUi ui;
  EXPECT_EQ(copy(*source, *missing, &ui, true).code(), QEL_OK);
  EXPECT_EQ(copy(*source, *dir, &ui, true).code(), QEL_OK);  // the folder counts as absent
  EXPECT_EQ(copy(*source, *converting, &ui, true).code(), QEL_OK);
  ASSERT_EQ(ui.lines.size(), 3u);
  EXPECT_EQ(ui.lines[0], "Binary copy from " + text(source->url) + " to " + text(missing->url));
  EXPECT_EQ(ui.lines[1], "Binary copy from " + text(source->url) + " to " + text(dir->url));
  EXPECT_EQ(ui.lines[2], "Copy from " + text(source->url) + " to " + text(converting->url));
  EXPECT_EQ(folder.entries(), 2u);
  EXPECT_EQ(ui.pushed, 0);
}

TEST(ResultCopy, PolicySituationsConversionAndAccounting) {
  TempFolder folder;
  const std::string a = folder.file("a.txt", "caf\xc3\xa9\n");  // 6 bytes
  const std::string b = folder.file("b.txt", "newer target");
  ASSERT_EQ(run("touch -d @1000000000 " + a + " && touch -d @1500000000 " + b), 0);
  auto source = describe(local_url(a));
  auto target = describe(local_url(b));
  target->loading().encoding = 1252;
  target->saving().keep_coherent_signatures = false;
  RecordingUi ui;

  // Situation 3 (the source is earlier) declined: 1015, the target left.
  Policy declining;
  declining.set_allowed(Policy::kCopySourceEarlier, false);
  EXPECT_EQ(copy(*source, *target, &ui, false, &declining).code(), QEL_ERR_DECLINED);
  EXPECT_EQ(read_file(b), "newer target");
  EXPECT_EQ(mtime_of(b), 1500000000);
  EXPECT_EQ(declining.counter(Policy::kCopySourceEarlier), 1u);
  // Simulated, it is counted with its bytes but not logged.
  EXPECT_EQ(copy(*source, *target, &ui, true, &declining).code(), QEL_OK);
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_EQ(declining.counter(Policy::kCopySourceEarlier), 2u);
  EXPECT_EQ(declining.bytes(Policy::kCopySourceEarlier), 6u);
  EXPECT_EQ(declining.counter(Policy::kConvertText), 2u);

  // No conversion permitted: the bytes are copied as they are.
  Policy binary;
  binary.set_allowed(Policy::kConvertText, false);
  ASSERT_EQ(copy(*source, *target, &ui, false, &binary).code(), QEL_OK);
  EXPECT_EQ(run("cmp -s " + a + " " + b), 0);
  EXPECT_EQ(binary.counter(Policy::kConvertText), 1u);
  EXPECT_EQ(binary.counter(Policy::kCopySourceEarlier), 1u);
  EXPECT_EQ(binary.bytes(Policy::kCopySourceEarlier), 6u);

  // A missing target is situation 1; the same dates situation 4.
  Policy counting;
  auto fresh = describe(local_url(folder.at("new.txt")));
  ASSERT_EQ(copy(*source, *fresh, &ui, false, &counting).code(), QEL_OK);
  EXPECT_EQ(counting.counter(Policy::kCopyTargetMissing), 1u);
  auto same = describe(local_url(b));
  ASSERT_EQ(run("touch -d @1000000000 " + b), 0);
  ASSERT_EQ(copy(*source, *same, &ui, false, &counting).code(), QEL_OK);
  EXPECT_EQ(counting.counter(Policy::kCopySameDate), 1u);
}

// A lower limit on the size of the files this process writes, for its
// lifetime: a write beyond it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &m_kept), 0);
    m_signal = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = m_kept;
    lower.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  ~FileSizeLimit() {
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &m_kept), 0);
    signal(SIGXFSZ, m_signal);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_kept{};
  sighandler_t m_signal;
};

TEST(ResultCopy, FailedOrCancelledLocalCopiesLeaveTheOldTarget) {
  TempFolder folder;
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  const std::string a = folder.file("a.txt", big);
  const std::string b = folder.file("b.txt", "old target");
  folder.file("old", "old target");
  set_copy_file_block(1 << 20);
  for (const bool convert : {false, true}) {
    SCOPED_TRACE(convert);
    auto source = describe(local_url(a));
    auto target = describe(local_url(b));
    if (convert) {
      target->loading().encoding = 1252;
      target->saving().keep_coherent_signatures = false;
    }
    RecordingUi ui;
    ui.stop_after = 1;  // stopped while the bytes move
    EXPECT_EQ(copy(*source, *target, &ui).code(), QEL_ERR_CANCELED);
    EXPECT_EQ(run("cmp -s " + folder.at("old") + " " + b), 0);
    EXPECT_EQ(folder.entries(), 3u);
    // And a new target of a cancelled copy is not left half written.
    auto fresh = describe(local_url(folder.at("new.txt")));
    RecordingUi stopping;
    stopping.go = false;
    EXPECT_EQ(copy(*source, *fresh, &stopping).code(), QEL_ERR_CANCELED);
    EXPECT_FALSE(std::filesystem::exists(folder.at("new.txt")));
    // A write that fails after the first block (the file size limit) ends
    // the copy with its error, onto the old target and onto a new one.
    // The general code keeps the system's text of the error (EFBIG).
    for (const auto* onto : {&target, &fresh}) {
      RecordingUi failing;
      QelSavedError failed{QelError(QEL_OK)};
      {
        const FileSizeLimit limit(3 << 19);
        failed = QelSavedError(copy(*source, **onto, &failing));
      }
      EXPECT_EQ(failed.code(), QEL_ERR_FAILED);
      const std::string message(failed.get_message().to_wx_string().utf8_str());
      EXPECT_NE(message.find(std::string("System error (") + std::strerror(EFBIG) + ") for item "), std::string::npos)
          << message;
    }
    EXPECT_EQ(run("cmp -s " + folder.at("old") + " " + b), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.at("new.txt")));
    EXPECT_EQ(folder.entries(), 3u);
  }
  set_copy_file_block(0);
}

// A download that has written half the file and goes on only when it is
// asked to stop: its last block still goes out, a little later, before it
// ends, and the ended download is counted.
class StoppedDownload final : public QelSingleCounted<QelWatchedRunnable> {
 public:
  StoppedDownload(std::string file, std::atomic<int32_t>& ended) : m_file(std::move(file)), m_ended(ended) {}
  ~StoppedDownload() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    more = false;
    set_started();
    while (!m_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::ofstream(m_file, std::ios::binary | std::ios::app) << "last block";
    m_ended.fetch_add(1);
    signal_end();
  }
  bool runs_on_worker() override { return true; }
  void request_stop() override { m_stop.store(true); }
  QelError get_result() override { return QelError(QEL_ERR_CANCELED); }

 private:
  std::string m_file;
  std::atomic<int32_t>& m_ended;
  std::atomic<bool> m_stop{false};
};

// A remote file system whose downloads write half the file into the local
// file and then fail, or, given a pool to run on, wait there to be stopped.
class HalfwayFileSystem final : public vfs_test::TransferFileSystem {
 public:
  using TransferFileSystem::TransferFileSystem;
  QelError get(IQxDCVFSUrl* remote, const QelDescStr& local_file, VqUserInterface*,
               QelSmartPtr<QelRunnable>& runnable) override {
    Entry entry;
    find(static_cast<vfs_test::TestUrl*>(remote)->path(), entry);
    const QelDescStr utf8 = local_file.get_converted(QelEncoding::utf8, 0);
    const std::string local(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length());
    std::ofstream(local, std::ios::binary | std::ios::trunc) << entry.content.substr(0, entry.content.size() / 2);
    if (stopping_on) {
      runnable = new StoppedDownload(local, stopped);
      stopping_on->submit(runnable);
    } else {
      runnable = new QelDummyRunnable(QelError(QEL_ERR_CONNECTION_LOST, QEL_STR(u"lost halfway")));
    }
    return QelError(QEL_OK);
  }
  QelThreadPool* stopping_on = nullptr;
  std::atomic<int32_t> stopped{0};
};

class RemoteCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    remote->add_folder("/site");
    remote->add_file_with("/site/a.txt", "remote bytes", 40000.0);
  }
  vfs_test::TransferSetup transfer;
  QelSmartPtr<QelThreadPool>& pool = transfer.pool;
  QelSmartPtr<vfs_test::TransferFileSystem>& remote = transfer.remote;
};

TEST_F(RemoteCopies, RemoteToRemoteGoesThroughALocalTemporaryFile) {
  auto source = describe(remote->url("/site/a.txt"));
  auto target = describe(remote->url("/site/b.txt"));
  RecordingUi ui;
  remote->get_gate().set(false);
  QelContinuation* holder = nullptr;
  const SQxFileMetaData source_metadata = metadata_of(source->url);
  const SQxFileMetaData target_metadata = metadata_of(target->url);
  auto step = [&] {
    return extended_file_copy_async(holder, *source, *target, source_metadata, target_metadata, nullptr, nullptr,
                                    &ui, false, nullptr, nullptr);
  };
  ASSERT_EQ(step().code(), QEL_OK);
  auto* c = dynamic_cast<QxBvDEFCContinuation*>(holder);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetClassInfo()->GetClassName(), wxString("QxBvDEFCContinuation"));
  EXPECT_EQ(c->transfers_expected(), 2u);
  EXPECT_DOUBLE_EQ(c->transfers()->scale(), 0.5);
  EXPECT_EQ(c->local_copy_kind, QxBvDEFCContinuation::LocalCopy::temporary);
  CQELFileName path;
  c->local_copy->get_path(path);
  const QelDescStr utf8 = path.get_path().get_converted(QelEncoding::utf8, 0);
  const std::string temporary(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length());
  remote->get_gate().set(true);
  int32_t code = QEL_OK;
  while (holder && QelContinuation::wait(holder, &ui, code)) ASSERT_EQ(step().code(), QEL_OK);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(remote->content_of("/site/b.txt"), "remote bytes");
  EXPECT_EQ(remote->gets(), 1);
  EXPECT_EQ(remote->puts(), 1);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(ui.popped, 1);
}

TEST_F(RemoteCopies, DownloadsOntoLocalFiles) {
  TempFolder folder;
  auto source = describe(remote->url("/site/a.txt"));
  // A new local file receives the download itself.
  auto fresh = describe(local_url(folder.at("new.txt")));
  RecordingUi ui;
  ASSERT_EQ(copy(*source, *fresh, &ui).code(), QEL_OK);
  EXPECT_EQ(read_file(folder.at("new.txt")), "remote bytes");
  // An existing one is replaced only by a whole download.
  const std::string b = folder.file("b.txt", "old local target");
  folder.file("old", "old local target");
  auto existing = describe(local_url(b));
  ASSERT_EQ(copy(*source, *existing, &ui).code(), QEL_OK);
  EXPECT_EQ(read_file(b), "remote bytes");
  EXPECT_EQ(remote->gets(), 2);
}

TEST_F(RemoteCopies, FailedOrCancelledDownloadsLeaveTheLocalTarget) {
  TempFolder folder;
  const std::string b = folder.file("b.txt", "old local target");
  folder.file("old", "old local target");
  auto target = describe(local_url(b));

  QelSmartPtr<HalfwayFileSystem> halfway(new HalfwayFileSystem(pool.get()));
  halfway->add_folder("/site");
  halfway->add_file_with("/site/a.txt", "remote bytes that break off", 40000.0);
  auto broken = describe(halfway->url("/site/a.txt"));
  RecordingUi ui;
  const QelSavedError failed(copy(*broken, *target, &ui));
  EXPECT_EQ(failed.code(), QEL_ERR_CONNECTION_LOST);
  EXPECT_EQ(run("cmp " + folder.at("old") + " " + b), 0);
  // A new target that the failed download wrote into does not stay.
  auto fresh = describe(local_url(folder.at("new.txt")));
  EXPECT_EQ(copy(*broken, *fresh, &ui).code(), QEL_ERR_CONNECTION_LOST);
  EXPECT_FALSE(std::filesystem::exists(folder.at("new.txt")));

  remote->get_gate().set(false);
  auto source = describe(remote->url("/site/a.txt"));
  RecordingUi cancelling;
  cancelling.stop_after = 20;  // the wait is stopped while the download waits
  const std::set<std::string> before = vfs_test::temporaries();
  EXPECT_EQ(copy(*source, *target, &cancelling).code(), QEL_ERR_CANCELED);
  // The temporary copy the download is to write is kept until it has
  // ended, and goes then.
  EXPECT_EQ(vfs_test::temporaries().size(), before.size() + 1);
  remote->get_gate().set(true);
  EXPECT_EQ(run("cmp " + folder.at("old") + " " + b), 0);
  EXPECT_EQ(vfs_test::temporaries_once_back_to(before), before);
  // Nor does a new target that a cancelled download was still writing: the
  // download has stopped before the copy returns, and its file is gone.
  halfway->stopping_on = pool.get();
  RecordingUi stopping;
  stopping.stop_after = 20;
  EXPECT_EQ(copy(*broken, *fresh, &stopping).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(halfway->stopped.load(), 1);
  EXPECT_FALSE(std::filesystem::exists(folder.at("new.txt")));
  EXPECT_EQ(folder.entries(), 2u);
  halfway->cache().clear();
}

TEST_F(RemoteCopies, StreamCopyToARemoteTargetCountsItsBytes) {
  // A remote target that takes byte copies gets a stream; its close is the
  // upload, pending on the continuation; the byte counter's total is the
  // source's size, or 2^42 when it is not known.
  TempFolder folder;
  const std::string a = folder.file("a.txt", "local bytes");
  remote->set_capabilities(QxCapability::kWebFileSystem | QxCapability::kBinaryCopy);
  for (const bool size_known : {true, false}) {
    SCOPED_TRACE(size_known);
    auto source = describe(local_url(a));
    auto target = describe(remote->url("/site/up.txt"));
    SQxFileMetaData source_metadata = metadata_of(source->url);
    if (!size_known) source_metadata.mask &= ~SQxFileMetaData::kSize;
    RecordingUi ui;
    remote->put_gate().set(false);
    QelContinuation* holder = nullptr;
    auto step = [&] {
      return extended_file_copy_async(holder, *source, *target, source_metadata, metadata_of(target->url), nullptr,
                                      nullptr, &ui, false, nullptr, nullptr);
    };
    ASSERT_EQ(step().code(), QEL_OK);
    auto* c = dynamic_cast<QxBvDEFCContinuation*>(holder);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->bytes()->get_total(), size_known ? 11u : uint64_t(1) << 42);
    EXPECT_EQ(c->transfers_expected(), 1u);
    EXPECT_EQ(c->transfers_registered(), 1u);
    remote->put_gate().set(true);
    int32_t code = QEL_OK;
    while (holder && QelContinuation::wait(holder, &ui, code)) ASSERT_EQ(step().code(), QEL_OK);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(remote->content_of("/site/up.txt"), "local bytes");
  }
}

}  // namespace
