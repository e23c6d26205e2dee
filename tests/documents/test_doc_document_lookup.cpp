// The type of a set of sources: file types first, then content recognition
// in priority order over real files; the activity test, exclusions and
// missing sources; and the comparison document's operations over its
// sources cache.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/doc_document_type.h"
#include "documents/doc_filters.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "test_doc_fixture.h"
#include "test_doc_types.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"

namespace {

using doc_test::binary_type;
using doc_test::file_type;
using doc_test::folder_type;
using doc_test::text_type;

class Files {
 public:
  Files() {
    register_local_file_system_plugin();
    char pattern[] = "/tmp/bivane-doc-lookup-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path = pattern;
  }
  ~Files() { std::filesystem::remove_all(path); }
  QxUrlPtr file(const std::string& name, const std::string& content) const {
    std::ofstream(path + "/" + name, std::ios::binary) << content;
    return url(name);
  }
  QxUrlPtr url(const std::string& name) const {
    const std::string full = name.empty() ? path : path + "/" + name;
    return make_local_url(QelDescStr(full.c_str(), static_cast<int64_t>(full.size()), QelEncoding::utf8), false);
  }
  std::string path;
};

// Up to four sources over their own descriptions.
struct Sources {
  explicit Sources(std::vector<QxUrlPtr> urls) {
    for (size_t i = 0; i < urls.size(); ++i) {
      descriptions[i] = new SSourceDescription;
      descriptions[i]->url = urls[i];
      records[i].description = descriptions[i].get();
    }
    proxy.set_array(records, static_cast<uint32_t>(urls.size()));
  }
  QelSerializableSmartPtr<SSourceDescription> descriptions[4];
  SSourceCachedInformation records[4];
  SSourcesCache::PointersProxy proxy;
};

QxBivaneDocumentSActivity activity_of(int32_t mode, int32_t format = 9) {
  QxBivaneDocumentSActivity activity;
  activity.mode = mode;
  activity.format = format;
  return activity;
}

const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

QxBivaneDocumentType* lookup(Sources& sources, const SQxBivaneAllDocumentsOptions* options = nullptr,
                             const QxBivaneDocumentSActivity& activity = activity_of(0),
                             const std::vector<const QxBivaneDocumentType*>& excluded = {}) {
  return find_document_type_for_sources(nullptr, sources.proxy, nullptr, options, activity, excluded);
}

TEST(DocumentTypeLookup, ContentRecognitionInPriorityOrder) {
  Files files;
  struct Case {
    const char* name;
    std::vector<QxUrlPtr> urls;
    QxBivaneDocumentType* expected;
  } cases[] = {
      {"two folders", {files.url(""), files.url("")}, &folder_type()},
      {"folder and file", {files.url(""), files.file("a.txt", "text")}, nullptr},
      {"unmarked Latin-1", {files.file("latin.txt", "caf\xe9")}, &text_type()},
      {"UTF-8 and Latin-1", {files.file("u.txt", "caf\xc3\xa9"), files.file("l.txt", "caf\xe9")}, &text_type()},
      {"NUL", {files.file("nul.txt", std::string("a\0b", 3))}, &binary_type()},
      {"text and binary", {files.file("t.txt", "t"), files.file("p.png", kPng)}, &binary_type()},
      {"missing beside a text", {files.url("none.txt"), files.file("b.txt", "b")}, &text_type()},
      {"only missing", {files.url("none.txt")}, nullptr},
      {"no sources", {}, nullptr},
  };
  for (Case& c : cases) {
    Sources sources(c.urls);
    EXPECT_EQ(lookup(sources), c.expected) << c.name;
  }
}

TEST(DocumentTypeLookup, ActivityAndExclusions) {
  Files files;
  Sources sources({files.file("a.txt", "text")});
  EXPECT_EQ(lookup(sources, nullptr, activity_of(3, 0)), nullptr);  // import: refused by every type
  EXPECT_EQ(lookup(sources, nullptr, activity_of(3, 3)), &text_type());  // the text type imports patches
  EXPECT_EQ(lookup(sources, nullptr, activity_of(1), {&text_type()}), &binary_type());
}

TEST(DocumentTypeLookup, FileTypesDecideBeforeContent) {
  Files files;
  SQxBivaneAllDocumentsOptions options;
  options.shared.file_types->set_member_by_number(0, file_type(u"*.dat", u"texts").get());
  options.shared.file_types->set_member_by_number(1, file_type(u"*.bin", u"binaries").get());
  // Binary content everywhere: only the file type makes it a text comparison.
  Sources sources({files.file("a.bin", kPng), files.file("b.dat", kPng), files.file("c.png", kPng)});
  EXPECT_EQ(lookup(sources, &options), &text_type());
  EXPECT_EQ(sources.records[0].resolved_file_type_id, qx_no_file_type());  // of another type: dropped
  EXPECT_EQ(sources.records[1].resolved_file_type_id, options.shared.file_types->get_member_guid_by_number(0));
  EXPECT_EQ(sources.records[2].resolved_file_type_id, qx_no_file_type());
  // Without the text file type the binary one decides.
  Sources binaries({files.url("a.bin"), files.url("c.png")});
  EXPECT_EQ(lookup(binaries, &options), &binary_type());
}

TEST(DocumentTypeLookup, FileTypesOfTheConvertedOutput) {
  Files files;
  QxHeadlessApp app;
  VqNoUserInterface ui;
  SQxBivaneAllDocumentsOptions options;
  options.shared.file_types->set_member_by_number(0, file_type(u"*.txt", u"texts").get());
  options.shared.file_types->set_member_by_number(1, file_type(u"*.src", u"binaries").get());
  Sources plain({files.file("a.src", kPng)});
  EXPECT_EQ(find_document_type_for_sources(&app, plain.proxy, &ui, &options, activity_of(0), {}), &binary_type());

  // A converter of "*.src" sources whose output is a ".txt" file: the
  // lookup sees the output's file type.
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> copy(new QxBivaneUserFilterOptions);
  copy->name = QelDescStr(u"copy");
  copy->application = QelDescStr(u"cp");
  copy->arguments = QelDescStr(u"$(input) $(output)");
  copy->pattern = QelDescStr(u"*.src");
  copy->set_output_naming(true, QelDescStr(u".txt"), QelDescStr());
  options.shared.filters.loading->set_member_by_number(0, copy.get());
  // Loaded as a sub-document the converter does not apply (it may not).
  Sources child({files.url("a.src")});
  EXPECT_EQ(find_document_type_for_sources(&app, child.proxy, &ui, &options, activity_of(0), {}), &binary_type());
  EXPECT_FALSE(child.records[0].converted_url);
  QxBivaneDocumentSActivity top = activity_of(0);
  top.as_sub_document = 0;
  Sources converted({files.url("a.src")});
  EXPECT_EQ(find_document_type_for_sources(&app, converted.proxy, &ui, &options, top, {}), &text_type());
  ASSERT_TRUE(converted.records[0].converted_url);
  EXPECT_EQ(converted.records[0].get_effective_url(), converted.records[0].converted_url.get());
  EXPECT_EQ(converted.records[0].resolved_file_type_id, options.shared.file_types->get_member_guid_by_number(0));
  EXPECT_EQ(converted.records[0].prepared, 1u);
}

TEST(DocumentTypeLookup, ASourceWhoseConverterFailedIsNotRecognised) {
  Files files;
  QxHeadlessApp app;
  VqNoUserInterface ui;
  SQxBivaneAllDocumentsOptions options;
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> failing(new QxBivaneUserFilterOptions);
  failing->name = QelDescStr(u"failing");
  failing->application = QelDescStr(u"false");
  failing->arguments = QelDescStr(u"$(input) $(output)");
  failing->pattern = QelDescStr(u"*.src");
  failing->check_exit_code = true;
  failing->set_output_naming(true, QelDescStr(u".txt"), QelDescStr());
  options.shared.filters.loading->set_member_by_number(0, failing.get());
  QxBivaneDocumentSActivity top = activity_of(0);
  top.as_sub_document = 0;
  // Its text is not compared in place of the converter's output.
  Sources failed({files.file("a.src", "text")});
  EXPECT_EQ(find_document_type_for_sources(&app, failed.proxy, &ui, &options, top, {}), nullptr);
  EXPECT_EQ(failed.records[0].conversion_result.code(), QEL_ERR_FAILED);
  // A source no converter applies to is read as it is.
  Sources plain({files.file("a.txt", "text")});
  EXPECT_EQ(find_document_type_for_sources(&app, plain.proxy, &ui, &options, top, {}), &text_type());
}

TEST(DocumentTypeLookup, MemoryFilesAreReadInMemoryTextsAreNot) {
  Files files;
  const QxUrlPtr memory = qx_make_memory_url(QxSpecialKind::kMemory, QelDescStr(u"lookup-text"), false);
  {
    QelSmartPtr<IQxDCFileStream> stream;
    ASSERT_TRUE(QxSpecialFsPlugin::get_instance()->create_file(
        memory.get(), QxOpenMode::kWrite | QxOpenMode::kCreateAlways, 0, nullptr, &stream, nullptr));
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->Write("plain text\n", 11).code(), QEL_OK);
  }
  {
    // A named memory file has content like any file.
    Sources in_memory({memory});
    EXPECT_EQ(lookup(in_memory), &text_type());
  }
  // The clipboard's text is not tested: alone it leaves no tested source,
  // beside a file the file decides.
  Sources clipboard({qx_make_standard_object_url(QxSpecialKind::kClipboard)});
  EXPECT_EQ(lookup(clipboard), nullptr);
  Sources beside({qx_make_standard_object_url(QxSpecialKind::kClipboard), files.file("a.txt", "text")});
  EXPECT_EQ(lookup(beside), &text_type());
  EXPECT_EQ(QxSpecialFsPlugin::get_instance()->remove_memory_file(QelDescStr(u"lookup-text")).code(), QEL_OK);
}

TEST(DocumentTypeLookup, OptionsKeepTheirTypeWhenItServes) {
  Files files;
  Sources sources({files.file("a.txt", "text")});
  QxBivaneDocumentSOptions options(3);
  options.document_type = &binary_type();
  EXPECT_EQ(options.find_document_type(nullptr, nullptr, sources.proxy, nullptr, activity_of(0)), &binary_type());
  // An import the binary type refuses: the sources decide.
  EXPECT_EQ(options.find_document_type(nullptr, nullptr, sources.proxy, nullptr, activity_of(3, 3)), &text_type());
}

TEST(DocumentSourcesCache, ChooseTypeKeysStreamsAndSnapshot) {
  Files files;
  QxHeadlessApp app;
  TestDocument document(&app, 5, &binary_type());
  document.get_full_options().options.source(0).url = files.file("a.txt", "a");
  document.get_full_options().options.source(1).url = files.file("b.txt", "b");
  for (int i = 0; i < 4; ++i) document.cache[i].description = &document.get_full_options().options.source(i);

  // Opened for viewing: the document's own type, when it serves.
  document.update_from_context(&app, activity_of(0), 0);
  EXPECT_EQ(document.choose_document_type(activity_of(0), nullptr, nullptr), &binary_type());
  // Opened for anything else: the sources decide, and the caller's cache
  // receives the records.
  document.update_from_context(&app, activity_of(1), 0);
  SSourceCachedInformation taken[4];
  EXPECT_EQ(document.choose_document_type(activity_of(0), nullptr, taken), &text_type());
  EXPECT_NE(taken[0].stream.get(), nullptr);
  // The records name the document's own sources, which outlive the call.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(taken[i].description, &document.get_full_options().options.source(i)) << i;
  EXPECT_EQ(taken[1].description_url(), document.get_full_options().options.source(1).url.get());
  EXPECT_EQ(document.cache[0].stream.get(), nullptr);

  // Settings key and streams.
  document.cache[0].resolved_file_type_id = qx_no_file_type();
  const QxBivaneDocument::SSettingsKey key = document.get_settings_key(0);
  EXPECT_EQ(key.type_key.compare(QelDescStr(u"binaries")), 0);
  EXPECT_EQ(key.file_type_id, qx_no_file_type());
  document.cache[1] = taken[1];
  ASSERT_NE(document.cache[1].stream.get(), nullptr);
  document.close_source_streams();
  EXPECT_EQ(document.cache[1].stream.get(), nullptr);
  document.with_cache = false;
  EXPECT_EQ(document.get_settings_key(0).file_type_id, qx_unresolved_file_type());
  document.close_source_streams();  // nothing to close
  document.with_cache = true;

  // New shared options reset the resolved file types; equal ones do not.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> first(new SQxBivaneAllDocumentsOptions);
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> second(new SQxBivaneAllDocumentsOptions);
  (void)document.apply_options(first.get(), true, 0, nullptr);
  (void)document.apply_options(second.get(), true, 0, nullptr);
  EXPECT_EQ(document.cache[0].resolved_file_type_id, qx_no_file_type());
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> third(new SQxBivaneAllDocumentsOptions);
  third->shared.file_types->set_member_by_number(0, file_type(u"*.txt", u"texts").get());
  (void)document.apply_options(third.get(), true, 0, nullptr);
  EXPECT_EQ(document.cache[0].resolved_file_type_id, qx_unresolved_file_type());

  // The snapshot: a converted source cannot be written back.
  document.cache[1].converted = 1;
  document.get_full_options().options.source(3).output = true;
  const SDocumentSourcesInfo snapshot =
      document.get_full_options().options.make_sources_snapshot(QxBivaneDocument::SDocSourcesCachePointersProxyConst(&document));
  EXPECT_TRUE(snapshot.writable[0]);
  EXPECT_FALSE(snapshot.writable[1]);
  EXPECT_FALSE(snapshot.writable[2]);  // no URL
  EXPECT_TRUE(snapshot.writable[3]);
  EXPECT_TRUE(snapshot.output_flags[3]);
}

}  // namespace
