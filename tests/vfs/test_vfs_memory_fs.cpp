// The memory file system: URLs from texts, the exclusive hand-out of memory
// files keeping content and position, opening and removal refusals,
// metadata, the XML form, copies of a memory file, the standard objects and, through the stream
// copier, standard input and output over real pipes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/command_output.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs_test_util.h"

using vfs_test::utf8;
using namespace QxOpenMode;
using Meta = SQxFileMetaData;

namespace {

// Passes a C string without its size, so the text must not contain a NUL.
QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }
// The text belongs to the last error of this thread, so it has to be read before another operation
// raises or returns one.
std::string description() { return utf8(QelError::get_thread_description().text); }
// The instance is asked for at each use and not kept, because one of the tests releases the
// plug-ins.
QxSpecialFsPlugin& plugin() { return *QxSpecialFsPlugin::get_instance(); }

// Calls the plug-in directly, without the registry, so no other plug-in can take the text. The
// reserved argument is required by the call, and its value is not checked.
QxUrlPtr memory_url(const std::string& full_text, uint32_t flags = 0) {
  SQxUrlCreation creation;
  creation.flags = flags;
  QxUrlPtr url;
  int32_t reserved = 0;
  EXPECT_TRUE(plugin().make_url(text(full_text), creation, reserved, &url, nullptr)) << full_text;
  return url;
}

// Null when the URL is of another class, which is how the registry test tells who made it.
QxSpecialFsUrl* special(const QxUrlPtr& url) { return dynamic_cast<QxSpecialFsUrl*>(url.get()); }

// Expects a URL that is not null.
std::string path_of(const QxUrlPtr& url) {
  CQELFileName path;
  url->get_path(path);
  return utf8(path.get_path());
}

std::string browser_path_of(const QxUrlPtr& url) {
  CQELFileName path;
  url->get_browser_path(path);
  return utf8(path.get_path());
}

// The code and description an operation raises (0 when it raises nothing).
template <class F>
std::pair<int32_t, std::string> raised(F f) {
  // Only a QelError is caught; any other exception reaches the test framework. An operation that
  // merely returns an error code counts here as raising nothing, so such calls are checked through
  // code() instead.
  try {
    f();
  } catch (const QelError& error) {
    // The description is taken inside the handler, before other code can set a new one.
    return {error.code(), description()};
  }
  return {QEL_OK, std::string()};
}

// create_file() gives the item as its result and the stream through a parameter; only the stream
// is kept. A refusal is raised before the expectation is reached, so raised() can catch it. The
// returned stream holds the memory file until it is released.
QelSmartPtr<IQxDCFileStream> create(const QxUrlPtr& url, uint32_t mode = kWrite | kCreateAlways) {
  QelSmartPtr<IQxDCFileStream> stream;
  QelSmartPtr<IQxDCFileSystemItem> item = plugin().create_file(url.get(), mode, 0, nullptr, &stream, nullptr);
  EXPECT_TRUE(item);
  return stream;
}

// Takes the usual way of a caller, from the URL to its item, its file and then the stream. The
// default mode needs an existing file, and a refusal is raised, not returned.
QelSmartPtr<IQxDCFileStream> open(const QxUrlPtr& url, uint32_t mode = kRead | kOpenExisting) {
  QelSmartPtr<IQxDCFileStream> stream;
  url->bind()->get_file()->open(stream, mode, nullptr, nullptr);
  return stream;
}

// Reads from the current position and does not rewind, so callers that want the whole content seek
// to 0 first.
std::string read_rest(IQxDCFileStream& stream) {
  std::string out;
  char buffer[64];
  // got starts at 1 only to enter the loop, which ends when a read delivers nothing: 10 bytes take
  // one read of 10 and one of 0.
  for (uint64_t got = 1; got;) {
    EXPECT_EQ(stream.Read(buffer, sizeof buffer, &got).code(), QEL_OK);
    out.append(buffer, got);
  }
  return out;
}

// A fresh name per test: the table lives as long as the plug-in.
std::string fresh(const std::string& base) {
  static int serial = 0;
  return "memory://" + base + std::to_string(++serial);
}

}  // namespace

TEST(VfsMemoryFs, UrlsFromTexts) {
  int32_t reserved = 0;
  // Only "memory://" exactly: anything else is left to the other plug-ins.
  for (const char* other : {"MEMORY://x", "memory:/x", "memory:", "/tmp/memory://x", "file:///x", ""})
    EXPECT_FALSE(plugin().make_url(text(other), SQxUrlCreation(), reserved, nullptr, nullptr)) << other;
  // With no place for the URL the call only tells whether the text would be accepted.
  EXPECT_TRUE(plugin().make_url(text("memory://x"), SQxUrlCreation(), reserved, nullptr, nullptr));

  const QxUrlPtr spaced = memory_url("memory://a b");
  EXPECT_EQ(path_of(spaced), "a b");
  EXPECT_EQ(browser_path_of(spaced), "memory://a b");
  QelDescStr shown;
  spaced->get_display_string(shown);
  EXPECT_EQ(utf8(shown), "a b");
  CQELFileName url_text;
  spaced->get_url_text(url_text);
  // The URL text has the scheme, while the path and the display string leave it out.
  EXPECT_EQ(utf8(url_text.get_path()), "memory://a b");
  // Taken as it is: no decoding.
  EXPECT_EQ(path_of(memory_url("memory://%41/b")), "%41/b");

  // An empty name is a fresh GUID.
  const std::string guid = path_of(memory_url("memory://"));
  // 128 bits written as hexadecimal digits make 32 characters, with no braces or hyphens.
  EXPECT_EQ(guid.size(), 32u);
  EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << guid;
  EXPECT_NE(path_of(memory_url("memory://")), guid);

  // Only auto_delete is carried over.
  EXPECT_EQ(memory_url("memory://f", QxUrlFlag::kAll)->flags(), QxUrlFlag::kAutoDelete);
  EXPECT_EQ(memory_url("memory://f", QxUrlFlag::kReadOnly)->flags(), 0u);
  EXPECT_EQ(qx_make_memory_url(QxSpecialKind::kMemory, QEL_STR(u"t"), true)->flags(), QxUrlFlag::kAutoDelete);
  EXPECT_EQ(qx_make_memory_url(QxSpecialKind::kMemory, QEL_STR(u"t"), false)->flags(), 0u);
}

TEST(VfsMemoryFs, EqualityHashCloneAndKinds) {
  const QxUrlPtr a = memory_url("memory://a");
  const QxUrlPtr a2 = memory_url("memory://a");
  const QxUrlPtr b = memory_url("memory://b");
  EXPECT_TRUE(a->equals(a2.get()));
  EXPECT_EQ(a->hash(), a2->hash());
  EXPECT_FALSE(a->equals(b.get()));
  EXPECT_FALSE(a->equals(make_local_url(QEL_STR(u"/a"), false).get()));
  // A memory file has nothing inside it, so containment holds only for an equal URL, and only when
  // or_equal is true.
  EXPECT_FALSE(a->contains(a2.get(), false));
  EXPECT_TRUE(a->contains(a2.get(), true));
  EXPECT_FALSE(a->contains(b.get(), true));
  // The clone keeps the name but drops auto_delete. It still equals a URL made without that flag,
  // so flags play no part in equality.
  const QxUrlPtr copy = memory_url("memory://a", QxUrlFlag::kAutoDelete)->clone();
  EXPECT_TRUE(copy->equals(a.get()));
  EXPECT_EQ(path_of(copy), "a");
  EXPECT_EQ(copy->flags(), 0u);
  // Kinds with the same (empty) name differ.
  EXPECT_FALSE(qx_make_standard_object_url(QxSpecialKind::kStdin)
                   ->equals(qx_make_standard_object_url(QxSpecialKind::kStdout).get()));

  QelSmartPtr<IQxDCFileSystem> file_system;
  a->get_file_system(file_system);
  EXPECT_EQ(file_system.get(), static_cast<IQxDCFileSystem*>(&plugin()));
  // These are the capabilities of the file system as a whole; those of a URL depend on its kind,
  // as the table below shows.
  EXPECT_EQ(file_system->get_capabilities(), 0x401u);

  // Capabilities, stream kinds and browser paths by kind, also read-only.
  struct Case {
    int32_t kind;
    // Read-only takes away the lowest bit where it is set, as in 0x201 to 0x200 and 0x401 to
    // 0x400. Standard input does not have it to begin with, and a memory file keeps its 0x281
    // unchanged.
    uint32_t capabilities, read_only_capabilities;
    bool stream, input, output, regular;
  } const cases[] = {
      {QxSpecialKind::kStdin, 0x200, 0x200, true, true, false, false},
      {QxSpecialKind::kStdout, 0x201, 0x200, true, false, true, false},
      {QxSpecialKind::kStderr, 0x201, 0x200, true, false, true, false},
      {QxSpecialKind::kClipboard, 0x401, 0x400, true, false, false, false},
      {QxSpecialKind::kVariant, 0x401, 0x400, true, false, false, false},
      {QxSpecialKind::kMemory, 0x281, 0x281, false, false, false, true},
  };
  for (const Case& c : cases) {
    // Adds the kind to each failure message, since the checks are the same for all rows.
    SCOPED_TRACE(c.kind);
    QxUrlPtr url = qx_make_memory_url(c.kind, QEL_STR(u"n"), false);
    EXPECT_EQ(url->get_capabilities(), c.capabilities);
    bool input = false, output = false;
    EXPECT_EQ(url->get_stream_kind(input, output), c.stream);
    EXPECT_EQ(input, c.input);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(url->is_regular_object(), c.regular);
    EXPECT_FALSE(url->is_mru_eligible());
    EXPECT_EQ(browser_path_of(url), c.kind == QxSpecialKind::kMemory ? "memory://n" : "");
    // Comes after the other checks because it changes the URL itself.
    url->make_read_only();
    EXPECT_EQ(url->get_capabilities(), c.read_only_capabilities);
  }
  // A URL made by the default constructor, with no kind chosen, reports the same value as the
  // clipboard and variant rows.
  EXPECT_EQ(QxUrlPtr(new QxSpecialFsUrl)->get_capabilities(), 0x401u);
}

TEST(VfsMemoryFs, ExclusiveHandOutKeepsContentAndPosition) {
  // The same URL is used throughout, and the steps build on each other: each one finds the content
  // and position that the one before left.
  const QxUrlPtr url = memory_url(fresh("x"));
  const std::string name = path_of(url);
  QelSmartPtr<IQxDCFileStream> first = create(url);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Write("0123456789ABCDEF", 16).code(), QEL_OK);

  // Held: a second creation or opening is refused, naming the file.
  const std::string in_use = "memory file " + name + " already in use";
  // The first stream is still held here. Even kCreateAlways may not empty a file that someone else
  // is using.
  EXPECT_EQ(raised([&] { create(url); }), std::make_pair(QEL_ERR_ACCESS_DENIED, in_use));
  EXPECT_EQ(raised([&] { open(url); }), std::make_pair(QEL_ERR_ACCESS_DENIED, in_use));

  // Kept only to compare addresses later; it holds no reference, so it does not keep the file in
  // use.
  IQxDCFileStream* const same = first.get();
  first.reset();
  // Opened again without truncation: the same stream, with its content and position.
  QelSmartPtr<IQxDCFileStream> kept = open(url, kRead | kWrite | kOpenAlways);
  EXPECT_EQ(kept.get(), same);
  EXPECT_EQ(kept->Length(), 16u);
  // The odd starting value shows that the 16 comes from Tell(), the position after the 16 bytes
  // written.
  uint64_t position = 99;
  EXPECT_EQ(kept->Tell(&position).code(), QEL_OK);
  EXPECT_EQ(position, 16u);
  // Has to be released first, or the creation below would be refused as already in use.
  kept.reset();
  // Created always: the same stream, emptied and rewound, so that a shorter
  // content leaves no old tail behind it.
  QelSmartPtr<IQxDCFileStream> again = create(url);
  EXPECT_EQ(again.get(), same);
  EXPECT_EQ(again->Length(), 0u);
  EXPECT_EQ(again->Tell(&position).code(), QEL_OK);
  EXPECT_EQ(position, 0u);
  ASSERT_EQ(again->Write("0123456789", 10).code(), QEL_OK);
  // Without this the reading would start at position 10, after the last byte written, and find
  // nothing.
  ASSERT_EQ(again->Seek(0, 0).code(), QEL_OK);
  // Written, rewound and read by the same holder (as the binary comparison does).
  EXPECT_EQ(read_rest(*again), "0123456789");
  EXPECT_EQ(again->Close().code(), QEL_OK);  // the content stays
  again.reset();

  // Opened for reading: readable, not writable.
  QelSmartPtr<IQxDCFileStream> reader = open(url);
  ASSERT_TRUE(reader);
  // Opening does not rewind, and the last reading stopped at the end. From position 2, the ten
  // characters leave "23456789".
  ASSERT_EQ(reader->Seek(2, 0).code(), QEL_OK);
  EXPECT_EQ(read_rest(*reader), "23456789");
  // Starts at 7, so that 0 can only come from the refused call.
  uint64_t written = 7;
  EXPECT_EQ(reader->Write("z", 1, &written).code(), QEL_ERR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  // The stream of a memory file knows its item but gives no URL, unlike the stream of standard
  // input tested further below.
  QelSmartPtr<IQxDCFileSystemItem> item;
  reader->get_item(item);
  EXPECT_TRUE(item);
  QxUrlPtr none;
  reader->get_url(none);
  EXPECT_FALSE(none);
  reader.reset();
  // Appending writes at the position it was left at.
  QelSmartPtr<IQxDCFileStream> appender = open(url, kAppend | kOpenAlways);
  // The second argument selects the origin: 0 is the start, 2 the end. One character written after
  // the ten gives a length of 11.
  ASSERT_EQ(appender->Seek(0, 2).code(), QEL_OK);
  EXPECT_EQ(appender->Write("!", 1).code(), QEL_OK);
  EXPECT_EQ(appender->Length(), 11u);
  appender.reset();
  // Opened to truncate: empty too.
  QelSmartPtr<IQxDCFileStream> truncated = open(url, kWrite | kOpenExisting | kTruncateExisting);
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->Length(), 0u);
}

TEST(VfsMemoryFs, OpeningRefusals) {
  // The name is never created in this test, so the refusals below come from the checks themselves
  // and not from an existing file.
  const QxUrlPtr missing = memory_url(fresh("y"));
  EXPECT_EQ(raised([&] { open(missing); }), std::make_pair(QEL_ERR_NOT_FOUND, std::string()));
  // The mode is checked before the file is looked up: the same missing name gives an invalid
  // parameter here and not "not found".
  EXPECT_EQ(raised([&] { open(missing, kRead); }),
            std::make_pair(QEL_ERR_INVALID_PARAMETER,
                           std::string("in QxSpecialFsPlugin::open_file, trying to open with no opening mode")));
  // kOpenExisting is not a creation mode, so create_file() refuses it.
  EXPECT_EQ(raised([&] { create(missing, kWrite | kOpenExisting); }),
            std::make_pair(QEL_ERR_INVALID_PARAMETER,
                           std::string("in QxSpecialFsPlugin::create_file, trying to create with no creation mode")));
  // Shared by both directions: the text names create_file even when the refusal comes from opening
  // standard output for reading.
  const std::string wrong_way = "in QxSpecialFsPlugin::create_file, cannot open this object in this way";
  EXPECT_EQ(raised([&] { create(qx_make_standard_object_url(QxSpecialKind::kStdin)); }),
            std::make_pair(QEL_ERR_ACCESS_DENIED, wrong_way));
  for (int32_t kind : {QxSpecialKind::kStdout, QxSpecialKind::kStderr})
    EXPECT_EQ(raised([&] { open(qx_make_standard_object_url(kind)); }),
              std::make_pair(QEL_ERR_ACCESS_DENIED, wrong_way));
  EXPECT_EQ(raised([&] { create(qx_make_standard_object_url(QxSpecialKind::kClipboard)); }),
            std::make_pair(QEL_ERR_NOT_IMPLEMENTED, std::string()));
  // The same answer serves three cases: the variant kind, a URL without a kind, and a URL of
  // another file system.
  const std::string inconsistent = "in QxSpecialFsPlugin::create_file";
  EXPECT_EQ(raised([&] { create(qx_make_standard_object_url(QxSpecialKind::kVariant)); }),
            std::make_pair(QEL_ERR_INCONSISTENT, inconsistent));
  EXPECT_EQ(raised([&] { create(QxUrlPtr(new QxSpecialFsUrl)); }), std::make_pair(QEL_ERR_INCONSISTENT, inconsistent));
  EXPECT_EQ(raised([&] { create(make_local_url(QEL_STR(u"/tmp/x"), false)); }),
            std::make_pair(QEL_ERR_INCONSISTENT, inconsistent));
  // Nothing was created on the way.
  EXPECT_EQ(raised([&] { open(missing); }).first, QEL_ERR_NOT_FOUND);

  // What the memory file system does not offer.
  QxUrlPtr out;
  // This refusal is returned as a code, while create_folder() below raises its own.
  EXPECT_EQ(plugin().get_relative_url(missing.get(), QEL_STR(u"a"), out).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(raised([&] { static_cast<void>(plugin().create_folder(missing.get(), kCreateNew, 0, nullptr)); }).first,
            QEL_ERR_NOT_SUPPORTED);
  // Binding works although no such file exists; whether it does is found out only by the
  // operations on the item.
  QelSmartPtr<IQxDCFileSystemItem> item = missing->bind();
  EXPECT_EQ(item->set_dates(nullptr, nullptr, nullptr, nullptr).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(item->set_attributes(1, 1, nullptr).code(), QEL_ERR_NOT_SUPPORTED);
  uint32_t settable = 0;
  EXPECT_EQ(item->get_settable_attributes(settable).code(), QEL_ERR_NOT_SUPPORTED);
  // -1 means that there is no size to give, as opposed to 0 for an empty file.
  EXPECT_EQ(item->get_file()->get_size(), -1.0);
  EXPECT_EQ(item->is_object_folder(), 0);
}

TEST(VfsMemoryFs, MetadataAndRemoval) {
  const QxUrlPtr url = memory_url(fresh("m"));
  const std::string name = path_of(url);
  QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
  // One record serves all the calls. Its mask tells which fields the last call filled, so fields
  // left from an earlier call must not be trusted without it.
  Meta record;
  item->get_metadata(record, 0, false, nullptr);
  // A missing file is reported as deleted and not as an error, and its mask has no size.
  EXPECT_EQ(record.mask, Meta::kIsFolder | Meta::kDeleted | Meta::kPath);
  EXPECT_TRUE(record.deleted);
  EXPECT_FALSE(record.is_folder);
  EXPECT_EQ(utf8(record.path.get_path()), name);
  // A missing file and one in use give the same code on removal, so only the description tells
  // them apart.
  EXPECT_EQ(item->remove(false, nullptr, -1, nullptr).code(), QEL_ERR_ACCESS_DENIED);
  EXPECT_EQ(description(), "memory file " + name + " not found");

  QelSmartPtr<IQxDCFileStream> stream = create(url);
  ASSERT_EQ(stream->Write("0123456789", 10).code(), QEL_OK);
  // The item was bound before the file was created and sees it now, so it looks the file up at
  // each call. The size can be read while the stream is still held.
  item->get_metadata(record, 0, false, nullptr);
  EXPECT_EQ(record.mask, Meta::kIsFolder | Meta::kDeleted | Meta::kPath | Meta::kSize);
  EXPECT_FALSE(record.deleted);
  EXPECT_EQ(record.size, 10.0);
  EXPECT_EQ(utf8(record.path.get_path()), name);

  // In use: kept; released: removed, and gone for the next opening.
  EXPECT_EQ(item->remove(false, nullptr, -1, nullptr).code(), QEL_ERR_ACCESS_DENIED);
  EXPECT_EQ(description(), "memory file " + name + " already in use");
  // The only stream has to go before the removal can succeed.
  stream.reset();
  EXPECT_EQ(item->remove(false, nullptr, -1, nullptr).code(), QEL_OK);
  EXPECT_EQ(raised([&] { open(url); }).first, QEL_ERR_NOT_FOUND);

  // The standard objects and the kinds without an implementation.
  struct Case {
    int32_t kind;
    // Only standard input is reported as present; the other kinds are reported as deleted,
    // although standard output and error can be written to.
    bool deleted;
  } const cases[] = {{QxSpecialKind::kStdin, false},    {QxSpecialKind::kStdout, true},
                     {QxSpecialKind::kStderr, true},    {QxSpecialKind::kClipboard, true},
                     {QxSpecialKind::kVariant, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    QelSmartPtr<IQxDCFileSystemItem> standard = qx_make_standard_object_url(c.kind)->bind();
    standard->get_metadata(record, 0, false, nullptr);
    // The record still carries the path and size of the memory file, and the exact mask shows that
    // neither applies here.
    EXPECT_EQ(record.mask, Meta::kIsFolder | Meta::kDeleted);
    EXPECT_EQ(record.deleted, c.deleted);
    EXPECT_EQ(standard->remove(false, nullptr, -1, nullptr).code(), QEL_ERR_NOT_SUPPORTED);
  }
}

TEST(VfsMemoryFs, XmlForm) {
  const QxUrlPtr url = memory_url("memory://secret name", QxUrlFlag::kAutoDelete);
  url->make_read_only();
  for (bool force : {false, true}) {
    // A new serializer for each round, so that the second text does not contain the first element.
    XmlSerializer serializer;
    ASSERT_EQ(url->save(serializer, QEL_STR(u"url"), nullptr, force), QEL_OK);
    const std::string xml = utf8(serializer.to_text());
    // The name is left out of the saved form, with and without force.
    EXPECT_EQ(xml.find("secret"), std::string::npos) << xml;
    if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
      const std::string file = vfs_test::write_temp("memory_url.xml", xml);
      // force adds one attribute, the label, so the count goes from 1 to 2. Without it the missing
      // label gives an empty string, hence the two commas in a row.
      EXPECT_EQ(command_output("xmllint --xpath 'concat(/url/@object, \",\", /url/flags/@read_only, \",\", "
                               "/url/@label, \",\", count(/url/@*))' " + file),
                force ? "memory,yes,Memory,2\n" : "memory,yes,,1\n")
          << xml;
    }
    XmlSerializer reader;
    ASSERT_EQ(reader.load_text(QelDescStr(xml.c_str(), -1, QelEncoding::utf8)), QEL_OK);
    QxUrlPtr loaded(new QxSpecialFsUrl);
    // The saved form can be written but not read back: it does not say which memory file was
    // meant.
    EXPECT_EQ(loaded->load(reader, QEL_STR(u"url"), nullptr), QEL_ERR_NOT_SUPPORTED);
  }
  XmlSerializer serializer;
  ASSERT_EQ(qx_make_standard_object_url(QxSpecialKind::kStderr)->save(serializer, QEL_STR(u"url"), nullptr, false),
            QEL_OK);
  EXPECT_NE(utf8(serializer.to_text()).find("stderr"), std::string::npos);
}

TEST(VfsMemoryFs, ShutdownDropsEveryMemoryFile) {
  const QxUrlPtr url = memory_url(fresh("s"));
  // The returned stream is dropped at once, so the file exists but is not in use when the shutdown
  // comes.
  create(url);
  // At least one and not exactly one, because files from earlier tests in the same process may
  // still be in the table.
  EXPECT_GE(plugin().memory_file_count(), 1u);
  plugin().shutdown();
  EXPECT_EQ(plugin().memory_file_count(), 0u);
  // The plug-in still answers after the shutdown; only its files are gone.
  EXPECT_EQ(raised([&] { open(url); }).first, QEL_ERR_NOT_FOUND);
}

// A memory file is copied whole, though its stream stands where its writer
// left it: to another memory file and to a local file.
TEST(VfsMemoryFs, CopiedWholeFromWhereItsWriterLeftIt) {
  const QxUrlPtr source = memory_url(fresh("c"));
  {
    // The block releases the stream, since a source still in use could not be opened by the copy.
    QelSmartPtr<IQxDCFileStream> writer = create(source);
    ASSERT_TRUE(writer);
    // Two lines of 9 bytes leave the position at 18, the end. A copy that started there would be
    // empty.
    ASSERT_EQ(writer->Write("line one\nline two\n", 18).code(), QEL_OK);
  }
  const QxUrlPtr target = memory_url(fresh("t"));
  {
    // A longer content already there is replaced whole.
    QelSmartPtr<IQxDCFileStream> old = create(target);
    ASSERT_TRUE(old);
    // The old content is 10 bytes longer than the new 18, so a target that was not emptied would
    // keep "r content" and a line end.
    ASSERT_EQ(old->Write("an older and longer content\n", 28).code(), QEL_OK);
  }
  ASSERT_EQ(IQxDCFileSystem::copy_file(source, target, 3, false, nullptr, 0).code(), QEL_OK);
  QelSmartPtr<IQxDCFileStream> copied = open(target);
  ASSERT_TRUE(copied);
  // The stream stands where the copy left it, so the check goes back to the start.
  ASSERT_EQ(copied->Seek(0, 0).code(), QEL_OK);
  EXPECT_EQ(read_rest(*copied), "line one\nline two\n");
  copied.reset();

  // The process id keeps test runs going on at the same time from using the same file.
  const std::string local = ::testing::TempDir() + "vfs_memory_copy_" + std::to_string(::getpid());
  const QxUrlPtr local_url = make_local_url(text(local), false);
  ASSERT_EQ(IQxDCFileSystem::copy_file(source, local_url, 3, false, nullptr, 0).code(), QEL_OK);
  EXPECT_EQ(command_output("cat '" + local + "'"), "line one\nline two\n");
  // The local URL was made without auto_delete, so the file has to be removed by hand.
  std::remove(local.c_str());
}

TEST(VfsMemoryFs, RegisteredLastForMemoryTextsOnly) {
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  QxUrlPtr url;
  ASSERT_TRUE(create_url_from_string(url, QEL_STR(u"memory://r"), SQxUrlCreation()));
  ASSERT_TRUE(special(url));
  EXPECT_EQ(path_of(url), "r");
  // The scheme is compared with case, so this text falls to the local plug-in and becomes a local
  // path.
  ASSERT_TRUE(create_url_from_string(url, QEL_STR(u"MEMORY://x"), SQxUrlCreation()));
  EXPECT_FALSE(special(url));
  EXPECT_NE(dynamic_cast<IQxFileSystemDCUrl*>(url.get()), nullptr);
  // The URL is dropped before the plug-ins are released.
  url.reset();
  release_file_system_plugins();
}

TEST(VfsMemoryFs, StandardStreams) {
  // Standard input opened for reading gives a stream of its item's URL.
  const QxUrlPtr input = qx_make_standard_object_url(QxSpecialKind::kStdin);
  // Only opened, never read, so the test does not wait for input.
  QelSmartPtr<IQxDCFileStream> stream = open(input);
  ASSERT_TRUE(stream);
  QxUrlPtr of_stream;
  stream->get_url(of_stream);
  EXPECT_TRUE(of_stream && of_stream->equals(input.get()));
  stream.reset();

#ifdef BIVANE_VFS_STREAM_COPY
  // The path of the tool comes from the build; without the macro this part is not compiled.
  const std::string tool = BIVANE_VFS_STREAM_COPY;
  int status = -1;
  // Standard input in, standard output out, through pipes.
  EXPECT_EQ(command_output("printf 'hi' | " + tool + " | cat", &status), "hi");
  EXPECT_EQ(status, 0);
  // Binary content, a local file to standard output, compared with cmp.
  const std::string source = vfs_test::write_temp("memory_std_source.bin", std::string("a\0b\r\n\xff", 6));
  // The source holds a NUL, a carriage return, a line feed and a byte above 0x7F, so any text
  // conversion on the way would change it.
  const std::string copied = ::testing::TempDir() + "/memory_std_copy.bin";
  // "-" stands for a standard stream. "same" is printed only if both the copy and cmp succeed, so
  // the single expected line covers both.
  EXPECT_EQ(command_output(tool + " '" + source + "' - > '" + copied + "' && cmp '" + source + "' '" + copied +
                               "' && echo same",
                           &status),
            "same\n");
  // Standard input to a local file.
  EXPECT_EQ(command_output("printf 'piped' | " + tool + " - '" + copied + "' && cat '" + copied + "'", &status),
            "piped");
  // A memory file that nobody made.
  EXPECT_EQ(command_output(tool + " memory://nothing - 2>&1", &status), "error 1064: \n");
  // The failed opening also shows in the exit status, besides the message that 2>&1 brings into
  // the captured output.
  EXPECT_EQ(status, 1);
#endif
}
