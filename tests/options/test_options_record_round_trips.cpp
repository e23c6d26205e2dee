// Every described option record: random member values written in each mode
// read back equal, and each written text is well-formed for xmllint.
#include <gtest/gtest.h>

#include <type_traits>

#include "foundation/text/qel_roles.h"

#include "options/filetypes/options_file_types.h"
#include "options/folders/options_folder_criteria.h"
#include "options/folders/options_folder_display.h"
#include "options/folders/options_merge_rules.h"
#include "options/images/options_image_diff.h"
#include "options/records/options_app_options.h"
#include "options/records/options_app_records.h"
#include "options/records/options_encoding.h"
#include "options/records/options_mru.h"
#include "options/records/options_source_description.h"
#include "options/records/options_window_records.h"
#include "options/sets/options_all_documents.h"
#include "options/syntax/options_syntax_colouring.h"
#include "options/text/options_text_decorations.h"
#include "options/text/options_text_display.h"
#include "options/text/options_text_file_type.h"
#include "options/text/options_text_comparison.h"
#include "options/text/options_text_marker.h"
#include "options/workspaces/options_workspace_records.h"
#include "options_test_random_records.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_test_util.h"

// A source description's equality leaves out its saving encoding (and
// same_source its file type's origin); a round trip keeps both.
template <>
struct options_test::RoundTripEqual<SSourceDescription> {
  static bool of(const SSourceDescription& a, const SSourceDescription& b) {
    return a.same_source(b) && a.saving().same_values(b.saving());
  }
};
// The engine's comparison record is described by a view over it.
template <>
struct options_test::RoundTripEqual<STextComparisonOptions> {
  static bool of(const STextComparisonOptions& a, const STextComparisonOptions& b) {
    return xml_members::equal(STextComparisonMembers{const_cast<STextComparisonOptions&>(a)},
                              STextComparisonMembers{const_cast<STextComparisonOptions&>(b)});
  }
};
template <>
struct options_test::RoundTripEqual<wxSize> {
  static bool of(const wxSize& a, const wxSize& b) { return a == b; }
};
// An option set holds collections: its own equality compares them.
template <>
struct options_test::RoundTripEqual<SQxBivaneAllDocumentsOptions> {
  static bool of(const SQxBivaneAllDocumentsOptions& a, const SQxBivaneAllDocumentsOptions& b) { return a.is_equal(b); }
};

namespace {

using options_test::expect_round_trips;
using options_test::RandomMembers;
using options_test::RoundTripModes;

TEST(OptionsRecordRoundTrips, ApplicationRecords) {
  expect_round_trips<SQxBivaneEnvironmentOptions>(write_environment_options, read_environment_options);
  expect_round_trips<SQxBivaneOptionsHandling>(write_options_handling, read_options_handling);
  expect_round_trips<SQxBivaneThreeWayOutputs>(write_three_way_outputs, read_three_way_outputs);
  expect_round_trips<SQxBivaneOpenMergeLastUsed>(write_open_merge_last_used, read_open_merge_last_used);
  expect_round_trips<SQxBivaneSoftwareUpdateCheck>(write_software_update_check, read_software_update_check);
  expect_round_trips<SQxBivaneShortcut>(write_shortcut, read_shortcut);
  expect_round_trips<SQxBivaneFindEntry>(write_find_entry, read_find_entry);
  expect_round_trips<SQxBivaneReportsOptions>(write_reports_options, read_reports_options);
}

// A configuration object's save and load as a writer and reader.
template <class R>
int32_t save_object(XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n, const R& r, uint32_t mode) {
  return const_cast<R&>(r).save(s, n, p, mode != 0);
}
template <class R>
int32_t load_object(XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n, R& r) {
  return r.load(s, n, p);
}

// The writer of a record whose writers take a force flag, as a mode.
template <class R, int32_t (*Write)(XmlSerializer&, XmlSerializer::Node*, const QelDescStr&, const R&, bool)>
int32_t forced_as_mode(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& name, const R& record,
                       uint32_t mode) {
  return Write(serializer, parent, name, record, mode != 0);
}

// An empty list of languages reads back as the four defaults: give it one.
TEST(OptionsRecordRoundTrips, LanguagesOptions) {
  expect_round_trips<SQxBivaneLanguagesOptions>(save_object<SQxBivaneLanguagesOptions>,
                                                load_object<SQxBivaneLanguagesOptions>, {},
                                                [](SQxBivaneLanguagesOptions& record, RandomMembers& random) {
                                                  if (record.favourite_languages.is_empty())
                                                    record.favourite_languages.push_back(random.text());
                                                });
}

// Where the settings file lives is not stored.
TEST(OptionsRecordRoundTrips, ApplicationOptions) {
  expect_round_trips<SQxBivaneAppOptions>(
      forced_as_mode<SQxBivaneAppOptions, write_app_options>, read_app_options, {},
      [](SQxBivaneAppOptions& record, RandomMembers&) { record.settings_roaming = true; });
}

TEST(OptionsRecordRoundTrips, WorkspacesAndSessions) {
  expect_round_trips<SQxBivaneSession>(write_session, read_session);
  const auto titled = [](auto& record, RandomMembers& random) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record)>, SQxBivaneWorkspaceEntry>) {
      record.title = random.text();
    } else {
      for (SQxBivaneWorkspaceEntry& entry : record.entries) entry.title = random.text();
    }
  };
  // The sources are written in their stored form in mode 1 as well (both
  // encoding records), so that mode reads back too.
  expect_round_trips<SQxBivaneWorkspaceEntry>(write_workspace_entry, read_workspace_entry, {}, titled);
  expect_round_trips<SQxBivaneWorkspace>(write_workspace, read_workspace, {}, titled);
}

// Random rules a save keeps: each slot none now and then, else any action,
// with a side for copy and mimic only (the reader gives other actions none).
// Under a rule for all states the per-state rules are neither written nor
// replaced when read, so they keep the values they had (those of the
// record a reader starts from).
void random_rules(SQxBivaneRulesSet& set, RandomMembers& random) {
  using Set = SQxBivaneRulesSet;
  for (uint32_t slot = 0; slot < Set::kSlotCount; ++slot) {
    if (slot != Set::kAlways && set.rules[Set::kAlways].action != Set::kNone) break;
    Set::SRule& rule = set.rules[slot];
    rule = Set::SRule();
    if (random.below(slot == Set::kAlways ? 3 : 2) != 0) continue;
    rule.action = static_cast<Set::MergeAction>(1 + random.below(Set::kActionCount - 1));
    if (rule.action == Set::kCopy || rule.action == Set::kMimic) rule.source = static_cast<int32_t>(random.below(4));
  }
}

TEST(OptionsRecordRoundTrips, MergeRulesSets) {
  expect_round_trips<SQxBivaneRulesSet>(save_object<SQxBivaneRulesSet>, load_object<SQxBivaneRulesSet>, {},
                                        [](SQxBivaneRulesSet& set, RandomMembers& random) {
                                          random_rules(set, random);
                                          // An empty set writes no element: give it one rule.
                                          if (set.is_empty())
                                            set.rules[SQxBivaneRulesSet::kRemoved].action = SQxBivaneRulesSet::kIgnore;
                                        });
}

TEST(OptionsRecordRoundTrips, ImageAndFolderRecords) {
  expect_round_trips<QxImagesDiff::SDiffOptions>(
      forced_as_mode<QxImagesDiff::SDiffOptions, write_image_comparison_options>, read_image_comparison_options);
  expect_round_trips<SFolderDisplayOptions>(forced_as_mode<SFolderDisplayOptions, write_folder_display_options>,
                                            read_folder_display_options);
  expect_round_trips<SFolderReportOptions>(forced_as_mode<SFolderReportOptions, write_folder_report_options>,
                                           read_folder_report_options);
  expect_round_trips<SNamesFilters>(forced_as_mode<SNamesFilters, write_names_filters>, read_names_filters);
  // days_number is a hand-written part (the older pairs, never written,
  // stay empty).
  expect_round_trips<SFolderFilterOptions>(
      forced_as_mode<SFolderFilterOptions, write_folder_filter_options>, read_folder_filter_options, {},
      [](SFolderFilterOptions& record, RandomMembers& random) { record.days_number = random.below(100000); });
  // The parts written by hand: use_size, date_diff, the filters and the
  // rules sets.
  expect_round_trips<SFolderComparisonCriteria>(
      forced_as_mode<SFolderComparisonCriteria, write_folder_comparison_options>, read_folder_comparison_options, {},
      [](SFolderComparisonCriteria& record, RandomMembers& random) {
        record.use_size = random.below(2) == 1;
        record.date_diff = random.below(1u << 31) * 2u + random.below(2);
        record.filters_options.visit_members(random);
        record.filters_options.days_number = random.below(100000);
        random_rules(*record.two_way_rules, random);
        random_rules(*record.three_way_rules, random);
        // Not stored.
        record.time_shifts = STimeShifts();
        record.compare_names_sensitively = true;
      });
}

// The criteria's copies come from the description: a copy and an
// assignment of random criteria (the unstored shifts and name rule too)
// equal them, write the same forced text and keep sets of their own.
TEST(OptionsRecordRoundTrips, FolderCriteriaCopiesCarryEveryMember) {
  for (uint32_t round = 0; round < 20; ++round) {
    RandomMembers random(round);
    SFolderComparisonCriteria record;
    record.visit_members(random);
    random_rules(*record.two_way_rules, random);
    random_rules(*record.three_way_rules, random);
    record.time_shifts = {static_cast<int32_t>(random.below(7200)), -1, static_cast<int32_t>(round), 7};
    record.compare_names_sensitively = round % 2 == 0;
    const SFolderComparisonCriteria copied(record);
    SFolderComparisonCriteria assigned;
    assigned = record;
    for (const SFolderComparisonCriteria* copy : {&copied, static_cast<const SFolderComparisonCriteria*>(&assigned)}) {
      EXPECT_NE(copy->two_way_rules.get(), record.two_way_rules.get());
      EXPECT_TRUE(copy->equals(record));
      EXPECT_TRUE(copy->time_shifts == record.time_shifts);
      EXPECT_EQ(copy->compare_names_sensitively, record.compare_names_sensitively);
      XmlSerializer mine, theirs;
      ASSERT_EQ(write_folder_comparison_options(mine, nullptr, QEL_STR(u"r"), record, true), QEL_OK);
      ASSERT_EQ(write_folder_comparison_options(theirs, nullptr, QEL_STR(u"r"), *copy, true), QEL_OK);
      EXPECT_EQ(xml_test::bytes(mine.to_text()), xml_test::bytes(theirs.to_text()));
    }
  }
}

TEST(OptionsRecordRoundTrips, TextRecords) {
  expect_round_trips<STextMarker>(forced_as_mode<STextMarker, write_text_marker>, read_text_marker);
  expect_round_trips<STextDisplayOptions>(forced_as_mode<STextDisplayOptions, write_text_display_options>,
                                          read_text_display_options);
  expect_round_trips<STextDecoration>(write_text_decoration, read_text_decoration);
  expect_round_trips<STextDecorationOptions>(write_text_decorations, read_text_decorations);
  expect_round_trips<STextReportOptions>(write_text_report_options, read_text_report_options);
  // The saving record's keep_coherent_signatures is not stored.
  expect_round_trips<STextEditionOptions>(write_text_edition_options, read_text_edition_options, {},
                                          [](STextEditionOptions& record, RandomMembers&) {
                                            record.default_saving_encoding->keep_coherent_signatures = true;
                                          });
  expect_round_trips<STextIgnorableOptions>(write_ignorable_text_options, read_ignorable_text_options);
  expect_round_trips<STextComparisonOptions>(
      write_text_comparison_options, read_text_comparison_options, {},
      [](STextComparisonOptions& record, RandomMembers& random) {
        STextComparisonMembers members{record};
        members.visit_members(random);
      });
}

// A reader of the form (serializer, element, record), at the element named.
template <class R, int32_t (*Read)(XmlSerializer&, XmlSerializer::Node*, R&)>
int32_t read_at_element(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& name, R& record) {
  XmlSerializer::Node* element = nullptr;
  const int32_t opened = serializer.open_element(parent, name, &element);
  return qel_is_error(opened) ? opened : Read(serializer, element, record);
}

TEST(OptionsRecordRoundTrips, EncodingWindowAndFileTypeRecords) {
  // Mode 1 names the encoding, which the reader takes back by its name;
  // keep_coherent_signatures is not stored, so a round trip compares the
  // stored members only.
  const auto stored_only = [](SEncodingProperties& record, RandomMembers&) { record.keep_coherent_signatures = true; };
  expect_round_trips<SEncodingProperties>(
      [](XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n, const SEncodingProperties& r, uint32_t mode) {
        return write_encoding_properties(s, p, n, r, static_cast<int32_t>(mode));
      },
      read_encoding_properties, RoundTripModes{{0, 1}, {}}, stored_only);
  expect_round_trips<SQxBivaneFrameLayout>(write_frame_layout, read_frame_layout);
  expect_round_trips<wxSize>(write_size, read_size, {}, [](wxSize& size, RandomMembers& random) {
    size = wxSize(random.value<int32_t>(xml_members::Presence::mandatory),
                  random.value<int32_t>(xml_members::Presence::mandatory));
  });
  expect_round_trips<SQxSyntaxColouringFont>(write_syntax_font, read_syntax_font);
  expect_round_trips<SQxSyntaxColouringStyle>(write_syntax_style, read_syntax_style);
  expect_round_trips<SQxBivaneSharedOptionsIsolation>(
      [](XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n, const SQxBivaneSharedOptionsIsolation& r,
         uint32_t) { return write_shared_options_isolation(s, p, n, r); },
      read_shared_options_isolation);
  expect_round_trips<SQxBivaneFileTypesOptions>(save_object<SQxBivaneFileTypesOptions>,
                                                load_object<SQxBivaneFileTypesOptions>);
}

// The syntax-colouring file is read only; its records are written by the
// same description to show that the reader takes every member back.
TEST(OptionsRecordRoundTrips, SyntaxColouringRecords) {
  expect_round_trips<SQxSyntaxColouringKeywords>(xml_members::write_record<SQxSyntaxColouringKeywords>,
                                                 read_at_element<SQxSyntaxColouringKeywords, read_syntax_keywords>);
  expect_round_trips<SQxSyntaxColouringAssociation>(
      xml_members::write_record<SQxSyntaxColouringAssociation>,
      read_at_element<SQxSyntaxColouringAssociation, read_syntax_association>);
  expect_round_trips<SQxSyntaxColouringLexer>(xml_members::write_record<SQxSyntaxColouringLexer>,
                                              read_at_element<SQxSyntaxColouringLexer, read_syntax_lexer>);
}

}  // namespace

namespace {

// A random source: a title, the output flag, a file type or none, both
// encodings, and no URL or a local file's (any characters in its name).
void random_source(SSourceDescription& record, RandomMembers& random) {
  record.title = random.text();
  record.output = random.below(2) == 1;
  record.file_type_id = random.below(3) == 0 ? qx_null_guid() : random.value<QelGuid>(xml_members::Presence::optional);
  for (SEncodingProperties* encoding : {&record.loading(), &record.saving()}) {
    encoding->visit_members(random);
    // Not stored: the round trip compares what is.
    encoding->keep_coherent_signatures = true;
  }
  if (random.below(3) == 0) {
    record.url.reset();
  } else {
    record.url = make_local_url(
        xml_test::utf8("/tmp/s " + xml_test::bytes(random.text()) + std::to_string(random.below(1000))), false);
  }
}

class SourceAndSetRoundTrips : public ::testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    register_special_file_system_plugin();
  }
  void TearDown() override { release_file_system_plugins(); }
};

// The status-file form reads back whole (a memory file's URL aside); the export form (mode 1: the
// loading record alone) is refused by the reader with 1090, as its one
// encoding element says, and is well-formed all the same.
TEST_F(SourceAndSetRoundTrips, SourceDescriptions) {
  expect_round_trips<SSourceDescription>(save_object<SSourceDescription>, load_object<SSourceDescription>,
                                         RoundTripModes{{0}, {}}, random_source);
  std::vector<std::string> exports;
  for (int round = 0; round < 20; ++round) {
    RandomMembers random(static_cast<uint32_t>(round));
    SSourceDescription record;
    random_source(record, random);
    XmlSerializer out;
    ASSERT_EQ(record.save(out, QEL_STR(u"r"), nullptr, true), QEL_OK);
    exports.push_back(xml_test::bytes(out.to_text()));
    XmlSerializer in;
    ASSERT_EQ(in.load_text(out.to_text()), QEL_OK);
    SSourceDescription back;
    EXPECT_EQ(back.load(in, QEL_STR(u"r"), nullptr), QEL_ERR_BAD_FORMAT) << exports.back();
  }
  xml_test::expect_well_formed(exports);
  // A memory file's URL is written without its name and cannot be read
  // back from XML: 1091, in either form.
  for (const bool force : {false, true}) {
    SSourceDescription record;
    record.url = qx_make_memory_url(QxSpecialKind::kMemory, QEL_STR(u"m"), false);
    XmlSerializer out;
    ASSERT_EQ(record.save(out, QEL_STR(u"r"), nullptr, force), QEL_OK);
    XmlSerializer in;
    ASSERT_EQ(in.load_text(out.to_text()), QEL_OK);
    SSourceDescription back;
    const int32_t read = back.load(in, QEL_STR(u"r"), nullptr);
    EXPECT_EQ(read, force ? QEL_ERR_BAD_FORMAT : QEL_ERR_NOT_SUPPORTED) << xml_test::bytes(out.to_text());
  }
}

// The lists of one document type: local URLs with whole-millisecond dates
// (or the undefined one) in every list, then random find entries and
// replacement texts; the find dialog's flags are not stored.
TEST_F(SourceAndSetRoundTrips, MostRecentlyUsedLists) {
  expect_round_trips<SQxBivaneMRU>(
      forced_as_mode<SQxBivaneMRU, write_mru>, read_mru, {}, [](SQxBivaneMRU& record, RandomMembers& random) {
        record.for_each_source_list([&random](QxRecentUrlList& list) { options_test::random_recent_urls(list, random); });
        for (uint32_t i = random.below(4); i > 0; --i) {
          SQxBivaneFindEntry entry;
          entry.visit_members(random);
          record.find_replace.find_mru.push_back(entry);
        }
        for (uint32_t i = random.below(4); i > 0; --i) record.find_replace.replace_mru.push_back(random.text());
        record.find_replace.match_whole_word = record.find_replace.match_case = false;
        record.find_replace.search_up = record.find_replace.selection_only = false;
        record.find_replace.within_differences = false;
        record.find_replace.wrap_around = true;
      });
}

// A set's own members (identity, name, display, reports, isolation) at
// random, in both modes.
TEST_F(SourceAndSetRoundTrips, OptionSets) {
  const auto set_writer = [](XmlSerializer& s, XmlSerializer::Node* p, const QelDescStr& n,
                             const SQxBivaneAllDocumentsOptions& r, uint32_t mode) {
    return write_options_set(s, p, n, const_cast<SQxBivaneAllDocumentsOptions&>(r), mode != 0);
  };
  expect_round_trips<SQxBivaneAllDocumentsOptions>(
      set_writer, read_options_set, {},
      [](SQxBivaneAllDocumentsOptions& record, RandomMembers& random) { record.display.visit_members(random); });
}

}  // namespace
