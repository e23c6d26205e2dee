// The one-source binary document: files on both sides of the in-memory
// limit read through the proxy (judged by od and xxd), the events of loads,
// reloads and splices in their order, failed loads, a file that shrinks
// while it is open, a sparse gigabyte loaded without being read, the
// memory copy (judged by head and cmp), and the bookmarks.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/binary/doc_binary_document.h"
#include "documents/binary/doc_binary_file_type.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "options/settings/options_client_configuration.h"
#include "options/sets/options_all_documents.h"
#include "tools/headless_app.h"
#include "vfs/web/web_file_system.h"
#include "tests/documents/test_doc_files.h"
#include "tests/documents_binary/test_binary_recorder.h"

namespace {

namespace fs = std::filesystem;

using Recorder = BinaryEventRecorder;

class BinaryDocument : public doc_files::SavingFixture {
 protected:
  BinaryDocument() : SavingFixture("bivane_binary_") {}
  void SetUp() override {
    SavingFixture::SetUp();
    document = QelSmartPtr<QxBinaryDocument>(new QxBinaryDocument);
    document->add_watcher(&document_watch, document.get());
    document->proxy()->add_watcher(&proxy_watch, document->proxy());
  }
  void TearDown() override {
    document_watch.detach();
    proxy_watch.detach();
    document = QelSmartPtr<QxBinaryDocument>();
    SavingFixture::TearDown();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // A file of the size, zeros but for a few marked bytes at both ends and
  // in the middle (made by truncate and dd).
  std::string sized_file(const std::string& name, uint64_t size) {
    const std::string p = path(name);
    int status = -1;
    (void)command_output("truncate -s " + std::to_string(size) + " " + p, &status);
    EXPECT_EQ(status, 0);
    for (uint64_t at : {uint64_t(0), size / 2, size - 3}) {
      (void)command_output("printf '\\141\\001\\376' | dd of=" + p + " bs=1 seek=" + std::to_string(at) +
                               " conv=notrunc status=none",
                           &status);
      EXPECT_EQ(status, 0);
    }
    return p;
  }
  QelSavedError open(const std::string& file) {
    SSourceDescription description;
    description.set_url(local(file).get());
    EXPECT_EQ(document->set_source_description(description, nullptr).code(), QEL_OK);
    return document->load(nullptr);
  }
  // The proxy's bytes at the offset, as od writes them.
  std::string proxy_bytes(uint64_t offset, uint64_t count) { return od_bytes(*document->proxy(), offset, count); }
  static std::string od(const std::string& file, uint64_t offset, uint64_t count) {
    std::string out = command_output("od -An -v -tx1 -j " + std::to_string(offset) + " -N " + std::to_string(count) +
                                     " " + file + " | tr -d '\\n'");
    return out;
  }

  QelSmartPtr<QxBinaryDocument> document;
  std::vector<int32_t> log;
  Recorder document_events{log};
  Recorder proxy_events{log};
  QelWatcherBase document_watch{&document_events};
  QelWatcherBase proxy_watch{&proxy_events};
};

constexpr int32_t kSpliced = Qel::TextEditorSplicedEvent::spliced_kind;

TEST_F(BinaryDocument, BelowTheLimitInMemoryFromItOnDiskAndTheBytesAgreeWithOd) {
  for (const uint64_t size : {uint64_t(999999), uint64_t(1000000)}) {
    const std::string file = sized_file("f" + std::to_string(size), size);
    ASSERT_EQ(open(file).code(), QEL_OK);
    EXPECT_EQ(document->is_large_file(), size == 1000000) << size;
    QxUrlPtr direct;
    EXPECT_EQ(document->get_direct_source_url(direct), size == 1000000);
    EXPECT_EQ(document->proxy()->get_length(), size);
    EXPECT_EQ(document->proxy()->get_encoding(), QelEncoding::raw_bytes);
    EXPECT_EQ(document->proxy()->get_block_size(), size == 1000000 ? 16384u : document->proxy()->get_block_size());
    for (uint64_t at : {uint64_t(0), size / 2 - 5, size - 16}) {
      EXPECT_EQ(proxy_bytes(at, 16), od(file, at, 16)) << at;
      std::string plain = proxy_bytes(at, 16);
      std::erase(plain, ' ');
      EXPECT_EQ(plain, command_output("xxd -p -s " + std::to_string(at) + " -l 16 " + file + " | tr -d '\\n'")) << at;
    }
    // Reading past the end gives what is there.
    EXPECT_EQ(proxy_bytes(size - 2, 10), od(file, size - 2, 10));
    EXPECT_EQ(proxy_events.last_splice, (std::vector<uint64_t>{0, 0, size}));
    // An edit through the proxy: one 85, the bytes moved; a snapshot taken
    // before keeps the loaded bytes.
    const QelTextEnumerator::Ptr frozen = document->proxy()->snapshot();
    log.clear();
    document->proxy()->insert(1, QelDescStr("XY", 2, QelEncoding::raw_bytes));
    EXPECT_EQ(log, (std::vector<int32_t>{kSpliced}));
    EXPECT_EQ(proxy_events.last_splice, (std::vector<uint64_t>{1, 0, 2}));
    EXPECT_EQ(proxy_bytes(0, 4), " 61 58 59 01");
    EXPECT_EQ(document->proxy()->get_length(), size + 2);
    document->proxy()->erase({0, 3});
    EXPECT_EQ(proxy_bytes(0, 2), " 01 fe");
    EXPECT_EQ(frozen->get_length(), size);
    EXPECT_EQ(od_bytes(*frozen, 0, 16), od(file, 0, 16));
    // The next file replaces it: 85 replaces the old length.
    document = QelSmartPtr<QxBinaryDocument>(new QxBinaryDocument);
    document->proxy()->add_watcher(&proxy_watch, document->proxy());
    EXPECT_EQ(document->proxy()->snapshot()->get_length(), 0u) << "without an editor: an empty text";
  }
}

TEST_F(BinaryDocument, EmptyFileReloadOrderAndTheSameDescriptionTwice) {
  const std::string file = path("empty");
  doc_files::write(file, "");
  ASSERT_EQ(open(file).code(), QEL_OK);
  EXPECT_EQ(log, (std::vector<int32_t>{2004, kSpliced}));
  EXPECT_EQ(proxy_events.last_splice, (std::vector<uint64_t>{0, 0, 0}));
  EXPECT_TRUE(document->is_loaded_ok());
  SSourcesCache::PointersProxy sources;
  (void)document->get_sources(sources);
  ASSERT_EQ(sources.count(), 1u);
  EXPECT_EQ(sources.get(0), &document->sources_cache());

  doc_files::write(file, "abc");
  log.clear();
  EXPECT_EQ(document->reload(nullptr).code(), QEL_OK);
  EXPECT_EQ(log, (std::vector<int32_t>{2002, 2004, kSpliced, 2003}));
  EXPECT_EQ(proxy_events.last_splice, (std::vector<uint64_t>{0, 0, 3}));
  // A checked reload reads only a file that changed since it was read;
  // unchecked, it reads it anyway.
  log.clear();
  EXPECT_EQ(document->reload_checked(true, nullptr).code(), QEL_OK);
  EXPECT_TRUE(log.empty());
  doc_files::write(file, "abcd");
  EXPECT_EQ(document->reload_checked(true, nullptr).code(), QEL_OK);
  EXPECT_EQ(log, (std::vector<int32_t>{2002, 2004, kSpliced, 2003}));
  EXPECT_EQ(proxy_events.last_splice, (std::vector<uint64_t>{0, 3, 4}));
  log.clear();
  EXPECT_EQ(document->reload_checked(false, nullptr).code(), QEL_OK);
  EXPECT_EQ(log, (std::vector<int32_t>{2002, 2004, kSpliced, 2003}));
  EXPECT_EQ(proxy_events.last_splice, (std::vector<uint64_t>{0, 4, 4}));

  // Loading again does nothing; the same description twice reloads nothing.
  log.clear();
  EXPECT_EQ(document->load(nullptr).code(), QEL_OK);
  SSourceDescription same;
  same.set_url(local(file).get());
  EXPECT_EQ(document->set_source_description(same, nullptr).code(), QEL_OK);
  EXPECT_TRUE(log.empty());
  // Another one is loaded at once, since the document was loaded.
  const std::string other = path("other");
  doc_files::write(other, "wxyz");
  SSourceDescription next;
  next.set_url(local(other).get());
  EXPECT_EQ(document->set_source_description(next, nullptr).code(), QEL_OK);
  EXPECT_EQ(log, (std::vector<int32_t>{2004, kSpliced}));
  // The splice replaces the length the watchers knew.
  EXPECT_EQ(proxy_events.last_splice, (std::vector<uint64_t>{0, 4, 4}));
  EXPECT_EQ(proxy_bytes(0, 4), " 77 78 79 7a");
  // A file gone since it was read is read again, checked or not: the
  // failure is answered and kept.
  fs::remove(other);
  log.clear();
  const QelSavedError gone = document->reload_checked(true, nullptr);
  EXPECT_GE(gone.code(), QEL_ERR_FIRST);
  EXPECT_EQ(log, (std::vector<int32_t>{2002, 2004, kSpliced, 2003}));
  EXPECT_FALSE(document->is_loaded_ok());
  // Loaded bytes are no text.
  EXPECT_TRUE(static_cast<QxBaseDocument&>(*document).get_text().is_empty());
}

TEST_F(BinaryDocument, AMissingFileFailsTheLoadAndKeepsTheCode) {
  QelSavedError out;
  EXPECT_FALSE(document->get_load_error(out, nullptr));
  const QelSavedError result = open(path("missing"));
  EXPECT_GE(result.code(), QEL_ERR_FIRST);
  EXPECT_TRUE(document->is_loaded());
  EXPECT_FALSE(document->is_loaded_ok());
  ASSERT_TRUE(document->get_load_error(out, nullptr));
  EXPECT_EQ(out.code(), result.code());
  ASSERT_TRUE(document->get_load_error(out, [](int32_t) { return false; }));
  EXPECT_EQ(out.code(), QEL_OK);
  EXPECT_EQ(document->current_editor(), nullptr);
  EXPECT_EQ(document->proxy()->get_length(), 0u);
  EXPECT_EQ(document->proxy()->get_block_size(), 4096u);
  EXPECT_EQ(proxy_bytes(0, 4), "");
  int32_t code = QEL_OK;
  try {
    document->proxy()->insert(0, QelDescStr("a", 1, QelEncoding::raw_bytes));
  } catch (const QelError& error) {
    code = error.code();
  }
  EXPECT_EQ(code, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(document->proxy()->snapshot()->get_length(), 0u);
  // The other document operations are not there.
  EXPECT_EQ(document->realize(1, 0, 0, nullptr, nullptr, nullptr).code(), QEL_ERR_NOT_IMPLEMENTED);
  bool handled = true;
  int32_t format = 0;
  EXPECT_EQ(document->save_output(1, 0, 0, nullptr, nullptr, format, nullptr, handled).code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_FALSE(handled);
}

// The document's name (its title, the question on closing it modified) is
// the source's display text: a remote source is named without its user
// name and password, a local one by its path.
TEST_F(BinaryDocument, NamedByTheSourcesDisplayTextWithoutItsLogin) {
  const struct {
    QxUrlPtr url;
    std::string name;
  } rows[] = {
      {QxUrlPtr(new QxFSCUrlUrl(doc_files::text16("ftp://u:pw-Secret9@127.0.0.1:2121/d/a.bin"), SQxUrlCreation(), nullptr)),
       "ftp://127.0.0.1:2121/d/a.bin"},
      {local(path("a.bin")), path("a.bin")},
  };
  for (const auto& row : rows) {
    SSourceDescription description;
    description.set_url(row.url.get());
    ASSERT_EQ(document->set_source_description(description, nullptr).code(), QEL_OK);
    QelDescStr name;
    document->get_default_name(name, true, 0);
    EXPECT_EQ(std::string(name.to_wx_string().utf8_str()), row.name);
  }
}

TEST_F(BinaryDocument, AReloadThatFailsEmptiesTheProxyForItsWatchersAndLoadingAgainAnswers0) {
  const std::string file = path("gone");
  doc_files::write(file, "abcd");
  ASSERT_EQ(open(file).code(), QEL_OK);
  fs::remove(file);
  log.clear();
  const QelSavedError failed = document->reload(nullptr);
  EXPECT_GE(failed.code(), QEL_ERR_FIRST);
  EXPECT_EQ(log, (std::vector<int32_t>{2002, 2004, kSpliced, 2003}));
  EXPECT_EQ(proxy_events.last_splice, (std::vector<uint64_t>{0, 4, 0}));
  EXPECT_EQ(document->proxy()->get_length(), 0u);
  // Loaded already: 0 at once, nothing sent; the failure stays the status.
  log.clear();
  EXPECT_EQ(document->load(nullptr).code(), QEL_OK);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(document->is_loaded_ok());
  QelSavedError out;
  ASSERT_TRUE(document->get_load_error(out, nullptr));
  EXPECT_EQ(out.code(), failed.code());
}

TEST_F(BinaryDocument, ALargeFileThatShrinksWhileOpenIsAnErrorNotFewerBytes) {
  const std::string file = sized_file("large", 2000000);
  ASSERT_EQ(open(file).code(), QEL_OK);
  ASSERT_TRUE(document->is_large_file());
  EXPECT_EQ(proxy_bytes(1999997, 3), " 61 01 fe");
  fs::resize_file(file, 1500000);
  int32_t code = QEL_OK;
  try {
    (void)proxy_bytes(1600000, 16);
  } catch (const QelError& error) {
    code = error.code();
  }
  EXPECT_EQ(code, QEL_ERR_INCONSISTENT);
  // Bytes still there still read; a file removed while open keeps its
  // bytes until it is closed.
  EXPECT_EQ(proxy_bytes(1000000, 3), " 61 01 fe");
  fs::remove(file);
  EXPECT_EQ(proxy_bytes(0, 3), " 61 01 fe");
}

long resident_kilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_F(BinaryDocument, ASparseGigabyteLoadsWithoutBeingRead) {
  const std::string file = path("sparse");
  int status = -1;
  (void)command_output("truncate -s 1G " + file, &status);
  ASSERT_EQ(status, 0);
  const long before = resident_kilobytes();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(open(file).code(), QEL_OK);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 50);
  EXPECT_LT(resident_kilobytes() - before, 10 * 1024);
  EXPECT_EQ(document->proxy()->get_length(), uint64_t(1) << 30);
  EXPECT_EQ(proxy_bytes((uint64_t(1) << 30) - 2, 2), " 00 00");
}

// A list of binary file types of the signatures and ends given.
QelSerializableSmartPtr<QxFileTypeList> binary_types(std::initializer_list<std::pair<const char*, uint32_t>> types) {
  QelSerializableSmartPtr<QxFileTypeList> list = qx_new_file_type_list();
  for (const auto& [signature, end] : types) {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> type(new SQxBivaneFileTypesOptions);
    QelSerializableSmartPtr<QxBvBinaryFileTypeOptions> binary(new QxBvBinaryFileTypeOptions);
    binary->signature.signature = QelDescStr(signature, -1, QelEncoding::us_ascii);
    binary->signature.end = end;
    type->options.reset(binary.get());
    list->set_member_by_number(list->counter(), type.get());
  }
  return list;
}

// Whether the copy holds exactly the file's first bytes, as head writes
// them (judged by cmp).
bool is_head_of(QelByteStream& copy, const std::string& file, uint64_t count) {
  const std::string copied = file + ".copy";
  std::vector<uint8_t> bytes(static_cast<size_t>(copy.raw_length()));
  if (!copy.read_exactly_at(0, bytes.data(), bytes.size())) return false;
  std::ofstream out(copied, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  int status = -1;
  (void)command_output("head -c " + std::to_string(count) + " " + file + " | cmp - " + copied, &status);
  return status == 0 && bytes.size() == count;
}

TEST_F(BinaryDocument, TheMemoryCopyIsTheHeadThatFileTypesReach) {
  const std::string file = sized_file("head", 5000);
  ASSERT_EQ(open(file).code(), QEL_OK);
  const QelSerializableSmartPtr<QxFileTypeList> list =
      binary_types({{"504B0304", 100u}, {"89504E470D0A1A0A", 2500u}, {"", 4000u}});
  const uint64_t reach = qx_binary_signature_reach(*list);
  EXPECT_EQ(reach, 2508u);
  QelByteStream copy;
  ASSERT_EQ(document->make_memory_copy(copy, reach, nullptr).code(), QEL_OK);
  EXPECT_TRUE(is_head_of(copy, file, 2508));
  // Through the context: the settings' file types, and the option set's
  // when they reach further (an option set isolated from the settings).
  QxHeadlessApp app;
  QxClientConfiguration settings;
  settings.shared_documents_options().file_types = list;
  app.client_configuration = &settings;
  QelSmartPtr<QxBinaryDocument> held(new QxBinaryDocument(&app));
  SSourceDescription description;
  description.set_url(local(file).get());
  ASSERT_EQ(held->set_source_description(description, nullptr).code(), QEL_OK);
  ASSERT_EQ(held->make_memory_copy(copy, nullptr).code(), QEL_OK);
  EXPECT_TRUE(is_head_of(copy, file, 2508));
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> isolated(new SQxBivaneAllDocumentsOptions);
  isolated->shared.file_types = binary_types({{"7F454C46", 2996u}});
  app.all_documents_options = isolated.get();
  ASSERT_EQ(held->make_memory_copy(copy, nullptr).code(), QEL_OK);
  EXPECT_TRUE(is_head_of(copy, file, 3000));
  settings.shared_documents_options().file_types = binary_types({{"7F454C46", 10u}});
  isolated->shared.file_types = list;
  ASSERT_EQ(held->make_memory_copy(copy, nullptr).code(), QEL_OK);
  EXPECT_TRUE(is_head_of(copy, file, 2508));
  // Beyond the file: the whole file.
  ASSERT_EQ(document->make_memory_copy(copy, 1u << 20, nullptr).code(), QEL_OK);
  EXPECT_EQ(copy.raw_length(), 5000u);
}

// A binary file type that looks far (an end near the top of 32 bits, which
// a settings file can hold) is tried on a small file without taking memory
// for the bytes the file does not have; its signature is found where it is.
TEST_F(BinaryDocument, AFileTypeThatLooksFarReadsOnlyWhatTheFileHas) {
  const std::string file = path("far.bin");
  doc_files::write(file, "xxxPK");
  SQxBivaneSharedDocumentsOptions shared;
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> records(new SQxBivaneFileTypesOptions);
  records->patterns = QelDescStr(u"*.bin");
  records->set_document_type(qx_find_document_type(QelDescStr(u"binaries")));
  auto* binary = dynamic_cast<QxBvBinaryFileTypeOptions*>(records->specific_options());
  ASSERT_NE(binary, nullptr);
  QxBvBinaryFileTypeOptions::SSignature far;
  far.signature = QelDescStr(u"504B");
  far.mask = QelDescStr(u"FFFF");
  far.end = 0xFFFFFFF0u;
  binary->set_signature(far);
  ASSERT_EQ(binary->content_bytes_needed(), 0xFFFFFFF2u);
  const QelGuid id = QelGuid::create_new();
  shared.file_types->set_member_by_number(0, records.get(), id);
  SSourceDescription description;
  description.set_url(local(file).get());
  SSourceCachedInformation record;
  record.description = &description;
  const long before = resident_kilobytes();
  QelGuid found = qx_unresolved_file_type();
  ASSERT_EQ(record.detect_file_type(nullptr, nullptr, shared, nullptr, found).code(), QEL_OK);
  EXPECT_EQ(found, id);
  EXPECT_LT(resident_kilobytes() - before, 64 * 1024);
  record.close_stream();
}

TEST_F(BinaryDocument, Bookmarks) {
  // Adding twice keeps one and tells once; removing nothing tells nothing.
  document->add_bookmark(10);
  document->add_bookmark(10);
  EXPECT_EQ(log, (std::vector<int32_t>{2106}));
  EXPECT_EQ(document_events.last_range, (std::vector<int64_t>{10, 11}));
  document->remove_bookmark(11);
  EXPECT_EQ(log.size(), 1u);
  for (int64_t p : {30, 20, 0, -5}) document->add_bookmark(p);
  EXPECT_EQ(document->bookmark_count(), 5u);

  struct Find {
    int32_t direction;
    int64_t position;
    int64_t found;
  } finds[] = {{1, 20, 20}, {0, 21, 30}, {-1, 20, 10}, {-1, 21, 20}, {-1, -5, -1}, {-1, -4, -5},
               {1, 31, -1}, {1, -100, -5}, {-1, -100, -1}, {-1, 1000, 30}};
  for (const Find& f : finds)
    EXPECT_EQ(document->find_bookmark(f.direction, f.position), f.found) << f.direction << " " << f.position;

  struct List {
    int64_t first, last;
    std::vector<int64_t> listed;
  } lists[] = {{0, 20, {0, 10, 20}}, {-100, 100, {-5, 0, 10, 20, 30}}, {11, 19, {}}, {30, 30, {30}}, {20, 10, {}}};
  for (const List& l : lists) {
    std::vector<int64_t> out;
    document->list_bookmarks({l.first, l.last}, out);
    EXPECT_EQ(out, l.listed) << l.first << ".." << l.last;
  }

  // Toggling: the first of the range goes; an inverted range adds at first.
  log.clear();
  document->toggle_bookmark({5, 25});
  EXPECT_EQ(document->find_bookmark(0, 5), 20);
  EXPECT_EQ(document_events.last_range, (std::vector<int64_t>{10, 11}));
  document->toggle_bookmark({15, 12});
  EXPECT_EQ(document->find_bookmark(0, 13), 15);
  document->toggle_bookmark({15, 15});
  EXPECT_EQ(document->find_bookmark(0, 13), 20);
  EXPECT_EQ(log, (std::vector<int32_t>{2106, 2106, 2106}));
  // The end of the range is exclusive only for the event: the largest position.
  document->add_bookmark(INT64_MAX);
  EXPECT_EQ(document_events.last_range, (std::vector<int64_t>{INT64_MAX, INT64_MIN}));
  // Clearing tells nothing.
  log.clear();
  document->clear_bookmarks();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(document->bookmark_count(), 0u);
  EXPECT_EQ(document->find_bookmark(0, 0), -1);
  document->add_bookmark(3);
  EXPECT_EQ(document->find_bookmark(0, 0), 3);
}

TEST_F(BinaryDocument, ManyBookmarksAcrossSegmentsAgreeWithASortedSet) {
  // Enough bookmarks, added out of order, removed in part, to fill many
  // segments: every find and list agrees with a plain sorted set.
  std::set<int64_t> expected;
  std::mt19937_64 random(127);
  for (int i = 0; i < 3000; ++i) {
    const int64_t p = static_cast<int64_t>(random() % 20000) - 1000;
    if (i % 3 == 2) {
      document->remove_bookmark(p);
      expected.erase(p);
    } else {
      document->add_bookmark(p);
      expected.insert(p);
    }
  }
  ASSERT_EQ(document->bookmark_count(), expected.size());
  for (int64_t p = -1100; p < 19100; p += 7) {
    const auto at = expected.lower_bound(p);
    EXPECT_EQ(document->find_bookmark(1, p), at == expected.end() ? -1 : *at) << p;
    EXPECT_EQ(document->find_bookmark(-1, p), at == expected.begin() ? -1 : *std::prev(at)) << p;
  }
  std::vector<int64_t> all;
  document->list_bookmarks({INT64_MIN, INT64_MAX}, all);
  EXPECT_EQ(all, std::vector<int64_t>(expected.begin(), expected.end()));
  std::vector<int64_t> part;
  document->list_bookmarks({5000, 5999}, part);
  EXPECT_EQ(part, std::vector<int64_t>(expected.lower_bound(5000), expected.upper_bound(5999)));
}

TEST(BinaryDocumentClass, IsMadeByNameWithAProxyThatOutlivesIt) {
  wxObject* made = wxCreateDynamicObject(wxT("QxBinaryDocument"));
  auto* document = dynamic_cast<QxBinaryDocument*>(made);
  ASSERT_NE(document, nullptr);
  QelSmartPtr<QxBinaryDocument> held(document);
  QelSmartPtr<QxBinaryDocument::ProxyEditor> proxy(held->proxy());
  EXPECT_FALSE(held->is_loaded());
  held = QelSmartPtr<QxBinaryDocument>();
  EXPECT_EQ(proxy->document(), nullptr);
  EXPECT_EQ(proxy->get_length(), 0u);
}

}  // namespace
