// The settings file's hand-written records at random, written in each mode,
// judged by xmllint and read back equal: the pair of converter lists, the
// shared documents options, the sections of the text options and of a
// text file type, the root's top record (and a configuration's copy of it)
// and the metadata record of a file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_load_save_pair.h"
#include "options/settings/options_client_configuration.h"
#include "options/settings/options_settings_top_members.h"
#include "options/settings/options_settings_top_record.h"
#include "options/text/options_text_comparison.h"
#include "options/text/options_text_diff_sections.h"
#include "options/text/options_text_file_type.h"
#include "options_test_file_types.h"
#include "options_test_filter.h"
#include "options_test_random_records.h"
#include "options_test_xml.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_metadata.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_test_util.h"

template <>
struct options_test::RoundTripEqual<SQxBivaneLoadSavePair> {
  static bool of(const SQxBivaneLoadSavePair& a, const SQxBivaneLoadSavePair& b) { return a == b; }
};
template <>
struct options_test::RoundTripEqual<SQxBivaneSharedDocumentsOptions> {
  static bool of(const SQxBivaneSharedDocumentsOptions& a, const SQxBivaneSharedDocumentsOptions& b) {
    return a.is_equal(b);
  }
};

namespace {

using options_test::expect_round_trips;
using options_test::RandomMembers;

// The top record of a configuration, as the settings file's root writes it
// (both passes), under the element named.
int32_t write_top(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& name,
                  const QxClientConfiguration& configuration, uint32_t mode) {
  return write_settings_top_record(serializer, parent, name, configuration, mode);
}

std::string top_text(const QxClientConfiguration& configuration) {
  XmlSerializer out;
  EXPECT_EQ(write_top(out, nullptr, QEL_STR(u"r"), configuration, 1), QEL_OK);
  return xml_test::bytes(out.to_text());
}

}  // namespace

// Described member by member, and the layout's perspectives (not among its
// described members) by the forced text both write.
template <>
struct options_test::RoundTripEqual<QxClientConfiguration> {
  static bool of(const QxClientConfiguration& a, const QxClientConfiguration& b) {
    return settings_top_records_equal(a, b) && top_text(a) == top_text(b);
  }
};

namespace {

// A list of test converters: up to four, under keys with gaps, with random
// names and activations, and now and then a counter beyond the last key.
void random_filters(QxBivaneFilterList& list, RandomMembers& random) {
  list.clear();
  uint32_t key = random.below(3);
  for (uint32_t i = random.below(5); i > 0; --i, key += 1 + random.below(3)) {
    QelSerializableSmartPtr<OptionsTestFilter> filter(
        new OptionsTestFilter(xml_test::bytes(random.text()), static_cast<int32_t>(random.below(3))));
    list.set_member_by_number(key, filter.get());
  }
}

void random_pair(SQxBivaneLoadSavePair& pair, RandomMembers& random) {
  random_filters(*pair.loading, random);
  random_filters(*pair.saving, random);
}

// Random converters and up to three file types of the test document type
// (random patterns, labels and active flags) under keys with gaps.
void random_shared_options(SQxBivaneSharedDocumentsOptions& options, RandomMembers& random) {
  random_pair(options.filters, random);
  options.file_types->clear();
  uint32_t key = random.below(2);
  for (uint32_t i = random.below(4); i > 0; --i, key += 1 + random.below(2)) {
    options.file_types->set_member_by_number(
        key, make_file_type(test_document_types().texts, "*." + std::to_string(random.below(100)),
                            xml_test::bytes(random.text()), random.below(2) == 1)
                 .get());
  }
}

class SettingsRoundTrips : public ::testing::Test {
 protected:
  void SetUp() override { register_local_file_system_plugin(); }
  void TearDown() override { release_file_system_plugins(); }
};

TEST_F(SettingsRoundTrips, ConverterPairAndSharedDocumentsOptions) {
  expect_round_trips<SQxBivaneLoadSavePair>(write_load_save_pair, read_load_save_pair, {}, random_pair);
  expect_round_trips<SQxBivaneSharedDocumentsOptions>(
      [](XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n, const SQxBivaneSharedDocumentsOptions& r,
         uint32_t mode) { return const_cast<SQxBivaneSharedDocumentsOptions&>(r).save(s, n, p, mode != 0); },
      [](XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n, SQxBivaneSharedDocumentsOptions& r) {
        return r.load(s, n, p);
      },
      {}, random_shared_options);
}

// The composite sections, each as the records its owner holds.
struct DiffSections {
  STextDecorationOptions display;
  STextComparisonOptions comparison;
  STextReportOptions reports;
  auto parts() { return std::tie(display, comparison, reports); }
};
struct FileTypeSections {
  SQxBivaneLoadSavePair filters;
  STextEditionOptions edition;
  STextIgnorableOptions ignorable;
  auto parts() { return std::tie(filters, edition, ignorable); }
};

}  // namespace

template <>
struct options_test::RoundTripEqual<DiffSections> {
  static bool of(const DiffSections& a, const DiffSections& b) {
    return xml_members::equal(a.display, b.display) && xml_members::equal(a.reports, b.reports) &&
           xml_members::equal(STextComparisonMembers{const_cast<STextComparisonOptions&>(a.comparison)},
                              STextComparisonMembers{const_cast<STextComparisonOptions&>(b.comparison)});
  }
};
template <>
struct options_test::RoundTripEqual<FileTypeSections> {
  static bool of(const FileTypeSections& a, const FileTypeSections& b) {
    return text_file_type_sections_equal(a.edition, a.filters, a.ignorable, b.edition, b.filters, b.ignorable);
  }
};

namespace {

// Sections written and read by functions over the records their owner
// holds, in the order of the records' parts().
template <class R, class Write, class Read, class Fill>
void expect_sections_round_trips(Write write, Read read, Fill fill) {
  expect_round_trips<R>(
      [write](XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n, const R& r, uint32_t mode) {
        return std::apply([&](auto&... parts) { return write(s, p, n, parts..., mode); }, const_cast<R&>(r).parts());
      },
      [read](XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n, R& r) {
        return std::apply([&](auto&... parts) { return read(s, p, n, parts...); }, r.parts());
      },
      {}, fill);
}

TEST_F(SettingsRoundTrips, TextSections) {
  expect_sections_round_trips<DiffSections>(write_text_diff_sections, read_text_diff_sections,
                                            [](DiffSections& r, RandomMembers& random) {
                                              r.display.visit_members(random);
                                              STextComparisonMembers{r.comparison}.visit_members(random);
                                              r.reports.visit_members(random);
                                            });
  expect_sections_round_trips<FileTypeSections>(
      write_text_file_type_sections, read_text_file_type_sections, [](FileTypeSections& r, RandomMembers& random) {
        random_pair(r.filters, random);
        r.edition.visit_members(random);
        // The saving record's keep_coherent_signatures is not stored.
        r.edition.default_saving_encoding->keep_coherent_signatures = true;
        r.ignorable.visit_members(random);
      });
}

// Every member of the root at random: the scalars and records through the
// description, then the parts it leaves to their own readers (languages,
// application options, shared lists, URL lists, the layout's perspectives).
void random_top_record(QxClientConfiguration& configuration, RandomMembers& random) {
  SQxSettingsTopRecord members{configuration};
  members.visit_members(random);
  configuration.languages_options().visit_members(random);
  // An empty list reads back as the four defaults: give it one.
  if (configuration.languages_options().favourite_languages.is_empty())
    configuration.languages_options().favourite_languages.push_back(random.text());
  configuration.app_options().visit_members(random);
  // Where the settings file lives is not stored.
  configuration.app_options().settings_roaming = true;
  random_shared_options(configuration.shared_documents_options(), random);
  configuration.patch_import_mru().clear();
  configuration.zph_mru().clear();
  options_test::random_recent_urls(configuration.patch_import_mru(), random);
  options_test::random_recent_urls(configuration.zph_mru(), random);
  SQxBivaneFrameLayout& layout = configuration.layout();
  layout.visit_members(random);
  for (uint32_t i = random.below(4); i > 0; --i)
    layout.per_doc_type_perspectives.insert_if_absent(QelDescStrE<QelEncoding::utf8>(random.text()), random.text());
}

TEST_F(SettingsRoundTrips, TopRecord) {
  expect_round_trips<QxClientConfiguration>(write_top, read_settings_top_record, {}, random_top_record, 20);
}

// A configuration's copy carries every member of the root: equal, and
// written to the same bytes, with lists and records of its own.
TEST_F(SettingsRoundTrips, ConfigurationCopiesCarryTheTopRecord) {
  for (uint32_t round = 0; round < 10; ++round) {
    RandomMembers random(round);
    QxClientConfiguration record;
    random_top_record(record, random);
    QxClientConfiguration copy;
    copy.assign(record);
    EXPECT_TRUE(settings_top_records_equal(copy, record));
    EXPECT_EQ(top_text(copy), top_text(record));
    EXPECT_NE(&copy.shared_documents_options(), &record.shared_documents_options());
    EXPECT_NE(copy.shared_documents_options().filters.loading.get(), record.shared_documents_options().filters.loading.get());
  }
}

// A random metadata record: any of the stored fields known, an error code
// now and then; dates in whole milliseconds and sizes whole numbers of
// bytes, as a forced save writes them.
SQxFileMetaData random_metadata(RandomMembers& random) {
  static const uint32_t kStored[] = {SQxFileMetaData::kPath,         SQxFileMetaData::kModificationDate,
                                     SQxFileMetaData::kAccessRights, SQxFileMetaData::kIsFolder,
                                     SQxFileMetaData::kSize,         SQxFileMetaData::kDeleted,
                                     SQxFileMetaData::kAccessDate,   SQxFileMetaData::kCreationDate};
  SQxFileMetaData record;
  for (const uint32_t bit : kStored)
    if (random.below(2) == 1) record.mask |= bit;
  if (random.below(4) == 0) record.error = QelError(random.below(2) == 0 ? QEL_ERR_NOT_FOUND : QEL_ERR_ACCESS_DENIED);
  record.modification_date = random.value<QelDateTime>(xml_members::Presence::mandatory).value;
  record.access_date = random.value<QelDateTime>(xml_members::Presence::mandatory).value;
  record.creation_date = random.value<QelDateTime>(xml_members::Presence::mandatory).value;
  record.path = CQELFileName(xml_test::utf8("/tmp/f " + xml_test::bytes(random.text())));
  // The word is compared whether it is known or not: unknown, it is 0.
  if (record.mask & SQxFileMetaData::kAccessRights)
    record.access_rights = random.value<uint32_t>(xml_members::Presence::mandatory);
  record.is_folder = random.below(2) == 1;
  record.deleted = random.below(2) == 1;
  record.size = static_cast<double>(random.below(1u << 31)) * static_cast<double>(1u + random.below(1000));
  return record;
}

TEST_F(SettingsRoundTrips, FileMetadata) {
  std::vector<std::string> documents;
  for (const bool force : {false, true}) {
    for (const bool with_filename : {false, true}) {
      for (uint32_t round = 0; round < 40; ++round) {
        RandomMembers random(round);
        const SQxFileMetaData record = random_metadata(random);
        XmlSerializer out;
        XmlSerializer::Node* root = nullptr;
        ASSERT_EQ(out.begin_element(nullptr, QEL_STR(u"item"), &root), QEL_OK);
        ASSERT_EQ(record.write(out, QEL_STR(u"r"), root, force, with_filename), QEL_OK);
        out.end_element(root);
        const std::string text = xml_test::bytes(out.to_text());
        documents.push_back(text);
        options_test::ParsedDocument in(text);
        SQxFileMetaData back;
        ASSERT_EQ(back.read(in.serializer(), QEL_STR(u"r"), in.top()), QEL_OK) << text;
        // The forced form's dates are local texts to the millisecond, which
        // the date parser takes back to within a rounding of the double.
        SQxFileMetaData expected = record;
        if (force) {
          const std::pair<uint32_t, double SQxFileMetaData::*> dates[] = {
              {SQxFileMetaData::kModificationDate, &SQxFileMetaData::modification_date},
              {SQxFileMetaData::kAccessDate, &SQxFileMetaData::access_date},
              {SQxFileMetaData::kCreationDate, &SQxFileMetaData::creation_date}};
          for (const auto& [bit, date] : dates) {
            if (!(record.mask & bit)) continue;
            EXPECT_NEAR(back.*date, record.*date, 1e-3 / 86400.0) << text;
            expected.*date = back.*date;
          }
        }
        EXPECT_TRUE(back.is_equal(expected)) << "forced " << force << ": " << text;
        // What was read back saves to the same text, which reads back to
        // the same values to the bit: the forced dates settle after one
        // save.
        XmlSerializer again;
        XmlSerializer::Node* again_root = nullptr;
        ASSERT_EQ(again.begin_element(nullptr, QEL_STR(u"item"), &again_root), QEL_OK);
        ASSERT_EQ(back.write(again, QEL_STR(u"r"), again_root, force, with_filename), QEL_OK);
        again.end_element(again_root);
        EXPECT_EQ(xml_test::bytes(again.to_text()), text);
        options_test::ParsedDocument reread(text);
        SQxFileMetaData fresh;
        ASSERT_EQ(fresh.read(reread.serializer(), QEL_STR(u"r"), reread.top()), QEL_OK) << text;
        EXPECT_TRUE(fresh.is_equal(back)) << text;
        if (record.mask & SQxFileMetaData::kPath) {
          EXPECT_EQ(xml_test::bytes(back.path.get_path()), xml_test::bytes(record.path.get_path())) << text;
        }
      }
    }
  }
  xml_test::expect_well_formed(documents);
}

}  // namespace
