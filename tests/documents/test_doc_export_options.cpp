// The export and import option objects: their XML (checked by xmllint),
// the failures of reading, copies, formats, location checks and the lookup
// by export key in an option set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/doc_export_options.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_user_interface.h"
#include "options/options_test_random_records.h"
#include "options/options_test_xml.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_user_settings.h"
#include "vfs/local/vfs_local_url.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::thrown_code;
using options_test::xpath;

std::string written(QxBivaneDocumentExportOptions& options) {
  XmlSerializer out;
  EXPECT_EQ(options.save(out, QEL_STR(u"item"), nullptr, false), QEL_OK);
  return bytes(out.to_text());
}

QelSerializableSmartPtr<SSourceDescription> file_description(const char* path) {
  QelSerializableSmartPtr<SSourceDescription> description(new SSourceDescription);
  description->set_url(make_local_url(QelDescStr(path), false).get());
  description->title = QEL_STR(u"out");
  return description;
}

TEST(DocExportOptions, PatchImportXmlInOrderAndBack) {
  QxBivaneDocumentUnixPatchImportOptions import;
  const std::string text = written(import);
  if (xpath("<a/>", "/a").empty()) GTEST_SKIP() << "xmllint missing";
  // Every member written, the switched-off options as complements of 0.
  EXPECT_EQ(xpath(text, "string(/item/@context_lines)"), "-1");
  EXPECT_EQ(xpath(text, "string(/item/@max_line_moves)"), "-1");
  EXPECT_EQ(xpath(text, "string(/item/input_options/@access_mode)"), "0");
  EXPECT_EQ(xpath(text, "count(/item/input_options/location)"), "1");
  EXPECT_EQ(xpath(text, "string(/item/@reject_extension)"), "rej");
  EXPECT_EQ(xpath(text, "string(/item/@patch_forced_encoding)"), "65535");
  EXPECT_EQ(xpath(text, "name(/item/@*[1])"), "unique_format");
  EXPECT_EQ(xpath(text, "name(/item/@*[2])"), "tree_subset_scope");
  EXPECT_EQ(xpath(text, "name(/item/@*[3])"), "source");
  EXPECT_EQ(xpath(text, "name(/item/@*[last()])"), "mark_patched_items");

  // Unticked with 3 lines chosen: -4 kept, 3 shown again when ticked.
  import.context_lines = ~3;
  import.reversed = 1;
  import.reject_extension = QEL_STR(u"rejected");
  // Setting up: what the options hold is checked below.
  (void)import.set_location(1, nullptr);
  ParsedDocument document(written(import));
  QxBivaneDocumentUnixPatchImportOptions back;
  ASSERT_EQ(back.load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
  EXPECT_EQ(back.context_lines, -4);
  EXPECT_EQ(~back.context_lines, 3);
  EXPECT_TRUE(back.is_equal_to(import));
  EXPECT_EQ(back.get_access_mode(), 1);
}

TEST(DocExportOptions, ReadingFailuresAndThePatchFormat) {
  struct Case {
    const char* xml;
    int32_t code;
    int32_t format;
  } cases[] = {
      // The scope is missing: absent, the format just read stays.
      {"<item unique_format='4'/>", QEL_ERR_XML_NODE, 4},
      // A patch stored without format reads back as a patch.
      {"<item unique_format='9' tree_subset_scope='0'><output_options access_mode='1'/></item>", QEL_ERR_XML_NODE,
       3},
      {"<item unique_format='9' tree_subset_scope='0' last_source='0' last_target='1' format='1' context_lines='2'"
       " single_file='no'><output_options access_mode='1'/></item>",
       QEL_OK, 3},
      {"<item unique_format='3' tree_subset_scope='0' last_source='0' last_target='1' format='x' context_lines='2'"
       " single_file='no'><output_options access_mode='1'/></item>",
       QEL_ERR_BAD_FORMAT, 3},
  };
  for (const Case& c : cases) {
    QxBivaneDocumentUnixPatchExportOptions patch;
    ParsedDocument document(c.xml);
    EXPECT_EQ(patch.load(document.serializer(), QelDescStr(), document.top()), c.code) << c.xml;
    EXPECT_EQ(patch.unique_format, c.format) << c.xml;
  }
}

// Each member stored as an enumerator's number, set one at a time outside
// its enumeration in what the object wrote: the read fails as malformed and
// names the number and the member.
TEST(DocExportOptions, EnumeratorsOutsideTheirEnumerationAreRefused) {
  QxBivaneDocumentUnixPatchExportOptions patch;
  QxBivaneDocumentUnixPatchImportOptions import;
  QxBivaneDocumentXmlExportOptions report;
  struct Case {
    QxBivaneDocumentExportOptions* options;
    const char* member;
    const char* value;
    bool accepted;
  } cases[] = {
      {&patch, "unique_format", "10", false},   {&patch, "unique_format", "-1", false},
      {&patch, "tree_subset_scope", "2", true}, {&patch, "tree_subset_scope", "3", false},
      {&patch, "access_mode", "2", true},       {&patch, "access_mode", "3", false},
      {&patch, "last_source", "5", true},       {&patch, "last_source", "4", false},
      {&patch, "last_target", "6", false},      {&patch, "format", "0", true},
      {&patch, "format", "4", false},           {&import, "reversed", "3", false},
      {&import, "patching_may_remove", "-1", false}, {&import, "access_mode", "9", false},
      {&report, "sub_reports_format", "9", true},    {&report, "sub_reports_format", "12", false},
      {&import, "source", "4", false},               {&import, "target", "-1", false},
      {&import, "source", "3", true},                {&import, "target", "5", true},
  };
  for (const Case& c : cases) {
    std::string text = written(*c.options);
    const std::string attribute = std::string(" ") + c.member + "=\"";
    const size_t at = text.find(attribute);
    ASSERT_NE(at, std::string::npos) << c.member << " in " << text;
    const size_t value_at = at + attribute.size();
    text.replace(value_at, text.find('"', value_at) - value_at, c.value);
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> back(c.options->clone());
    ParsedDocument document(text);
    QelError::clear_thread_description();
    const int32_t result = back->load(document.serializer(), QelDescStr(), document.top());
    if (c.accepted) {
      EXPECT_EQ(result, QEL_OK) << text;
      continue;
    }
    EXPECT_EQ(result, QEL_ERR_BAD_FORMAT) << text;
    EXPECT_EQ(bytes(QelError::get_thread_description().text),
              std::string("'") + c.value + "' is not a valid value for '" + c.member + "'")
        << text;
  }
}

TEST(DocExportOptions, ReportXmlRoundTripAndDefaults) {
  QxBivaneDocumentHtmlExportOptions html;
  EXPECT_EQ(bytes(html.get_natural_extension()), ".html");
  EXPECT_EQ(html.sub_reports_format, QxOutputFormat::html);
  html.file_report_title = QEL_STR(u"files");
  // Setting up: what the options hold is checked below.
  (void)html.set_location(0, file_description("/tmp/report.html").get());
  html.statistics_only = true;
  const std::string text = written(html);
  if (!xpath("<a/>", "/a").empty()) {
    EXPECT_EQ(xpath(text, "string(/item/@post_process_with_xsl)"), "$(app_path)/$(language)/report.xsl");
    EXPECT_EQ(xpath(text, "string(/item/@generate_artwork)"), "yes");
    EXPECT_EQ(xpath(text, "count(/item/@statistics_only)"), "0");
    EXPECT_EQ(xpath(text, "string(/item/output_options/location/@title)"), "out");
  }
  QxBivaneDocumentHtmlExportOptions back;
  ParsedDocument document(text);
  ASSERT_EQ(back.load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
  EXPECT_TRUE(back.is_equal_to(html));
  EXPECT_FALSE(back.statistics_only);

  QxBivaneDocumentXmlExportOptions xml;
  EXPECT_EQ(bytes(xml.get_natural_extension()), ".xml");
  xml.natural_extension = QEL_STR(u".htm");
  EXPECT_EQ(bytes(xml.get_natural_extension()), ".htm");
}

TEST(DocExportOptions, CopiesEqualityAndFormats) {
  QxBivaneDocumentXmlExportOptions xml;
  QxBivaneDocumentHtmlExportOptions html;
  html.for_folders = true;
  html.folder_report_title = QEL_STR(u"folders");
  // An HTML object assigns into an XML one (what a user edits only), not
  // the reverse.
  xml.copy_from(html);
  EXPECT_FALSE(xml.for_folders);
  EXPECT_EQ(bytes(xml.folder_report_title), "folders");
  EXPECT_EQ(xml.unique_format, QxOutputFormat::xml);
  EXPECT_EQ(thrown_code([&] { html.copy_from(xml); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { html.copy_all(xml); }), QEL_ERR_TYPE);

  // A clone is of the same class and keeps the format and everything else.
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> copy(html.clone());
  ASSERT_TRUE(copy->IsKindOf(wxCLASSINFO(QxBivaneDocumentHtmlExportOptions)));
  EXPECT_EQ(copy->unique_format, QxOutputFormat::html);
  EXPECT_TRUE(static_cast<QxBivaneDocumentXmlExportOptions&>(*copy).for_folders);
  EXPECT_EQ(bytes(static_cast<QxBivaneDocumentXmlExportOptions&>(*copy).get_report_title()), "folders");

  // Formats: an XML object of no fixed format serves both reports.
  EXPECT_FALSE(xml.accepts_format(true, QxOutputFormat::html));
  xml.unique_format = QxOutputFormat::none;
  EXPECT_TRUE(xml.accepts_format(true, QxOutputFormat::html));
  EXPECT_FALSE(xml.accepts_format(false, QxOutputFormat::xml));
  QxBivaneDocumentUnixPatchImportOptions import;
  EXPECT_TRUE(import.accepts_format(false, QxOutputFormat::unix_patch));
  EXPECT_FALSE(import.accepts_format(true, QxOutputFormat::unix_patch));
  QxBivaneDocumentStatusExportOptions status;
  EXPECT_TRUE(status.accepts_format(true, QxOutputFormat::status_or_template));
  EXPECT_EQ(bytes(qx_output_format_extension(QxOutputFormat::merge_template)), ".zpht");
  EXPECT_TRUE(qx_output_format_extension(QxOutputFormat::none).is_empty());
}

// Random settings and state, saved plain (and forced, see below), load back
// equal into a fresh object of the class; copy_settings and clone carry them
// over.
template <class Options>
void expect_random_round_trips(bool Options::*state) {
  std::vector<std::string> documents;
  for (int round = 0; round < 30; ++round) {
    options_test::RandomMembers random(static_cast<uint32_t>(round));
    QelSerializableSmartPtr<Options> options(new Options);
    options->visit_members(random);
    for (const bool force : {false, true}) {
      XmlSerializer out;
      ASSERT_EQ(options->save(out, QEL_STR(u"item"), nullptr, force), QEL_OK);
      documents.push_back(bytes(out.to_text()));
      ParsedDocument document(documents.back());
      QelSerializableSmartPtr<Options> back(new Options);
      const int32_t loaded = back->load(document.serializer(), QelDescStr(), document.top());
      ASSERT_EQ(loaded, QEL_OK) << "forced " << force << ": " << documents.back();
      EXPECT_TRUE(back->equal_values(*options)) << documents.back();
      if (state) {
        EXPECT_EQ((*back).*state, (*options).*state) << documents.back();
      }
    }
    QelSerializableSmartPtr<Options> copy(new Options);
    copy->copy_settings(*options);
    EXPECT_TRUE(copy->equal_values(*options));
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> cloned(options->clone());
    EXPECT_TRUE(cloned->equal_values(*options));
  }
  xml_test::expect_well_formed(documents);
}

TEST(DocExportOptions, RandomSettingsRoundTripCopyAndClone) {
  expect_random_round_trips<QxBivaneDocumentXmlExportOptions>(&QxBivaneDocumentXmlExportOptions::for_folders);
  expect_random_round_trips<QxBivaneDocumentHtmlExportOptions>(&QxBivaneDocumentXmlExportOptions::for_folders);
  expect_random_round_trips<QxBivaneDocumentUnixPatchExportOptions>(
      &QxBivaneDocumentUnixPatchExportOptions::single_file);
  expect_random_round_trips<QxBivaneDocumentUnixPatchImportOptions>(nullptr);
}

TEST(DocExportOptions, LocationChecks) {
  struct Case {
    const char* path;  // null: no URL
    int32_t format;
    int32_t mode;
    int32_t code;
    int32_t chosen;
  } cases[] = {
      {"/tmp/saved.zpht", QxOutputFormat::status_or_template, 0, QEL_OK, 2},
      {"/tmp/saved.zpht", QxOutputFormat::status_or_template, 2, QEL_OK, 2},
      {"/tmp/saved.txt", QxOutputFormat::status_or_template, 0, QEL_OK, 1},
      {"/tmp/saved.zphs", QxOutputFormat::merge_template, 0, QEL_OK, 2},
      {nullptr, QxOutputFormat::status_or_template, 0, QEL_ERR_BAD_STATE, -1},
  };
  for (const Case& c : cases) {
    QxBivaneDocumentStatusExportOptions status;
    if (c.path) status.output = file_description(c.path);
    int32_t chosen = -1;
    const QelSavedError result =
        status.check_output_location(true, c.mode, c.format, nullptr, nullptr, nullptr, nullptr, &chosen);
    EXPECT_EQ(result.code(), c.code) << (c.path ? c.path : "none");
    EXPECT_EQ(chosen, c.chosen) << (c.path ? c.path : "none");
  }

  // Reports and patches: a file to write, or the clipboard.
  QxBivaneDocumentUnixPatchExportOptions patch;
  CQELList<QelSerializableSmartPtr<SSourceDescription>> locations;
  EXPECT_EQ(patch.check_output_location(true, 0, 3, nullptr, nullptr, nullptr, nullptr, nullptr).code(),
            QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(patch.add_location_to(false, 3, locations).code(), QEL_ERR_BAD_STATE);
  // Setting up: what the options hold is checked below.
  (void)patch.set_location(0, file_description("/tmp/out.patch").get());
  EXPECT_EQ(patch.add_location_to(true, 3, locations).code(), QEL_OK);
  EXPECT_EQ(locations.count(), 1u);
  // Setting up: what the options hold is checked below.
  (void)patch.set_location(1, nullptr);
  EXPECT_EQ(patch.check_output_location(true, 0, 3, nullptr, nullptr, nullptr, nullptr, nullptr).code(), QEL_OK);
  EXPECT_EQ(patch.add_location_to(true, 3, locations).code(), QEL_ERR_INCONSISTENT);
  QxBivaneDocumentUnixPatchImportOptions import;
  EXPECT_EQ(import.check_output_location(false, 0, 3, nullptr, nullptr, nullptr, nullptr, nullptr).code(),
            QEL_ERR_INVALID_PARAMETER);
}

// What the status options showed the save dialog, and the file it then
// answers (empty: the dialog is cancelled).
struct ShownDialog {
  VqUserInterface* ui;
  std::string title, extension, filter, start;
  wxWindow* parent;
};
std::vector<ShownDialog> g_shown;
std::string g_answer;

std::string path_of(IQxDCVFSUrl* url) {
  if (!url) return std::string();
  CQELFileName path;
  url->get_path(path);
  return bytes(path.get_path());
}

QelSavedError scripted_save_dialog(VqUserInterface* ui, const QelDescStr& title, const QelDescStr& extension,
                                   const QelDescStr& filter, IQxDCVFSUrl* start, wxWindow* parent, QxUrlPtr& chosen) {
  g_shown.push_back({ui, bytes(title), bytes(extension), bytes(filter), path_of(start), parent});
  if (g_answer.empty()) return QelSavedError(QelError(QEL_ERR_CANCELED));
  chosen = make_local_url(QelDescStr(g_answer.c_str()), false);
  return QelSavedError(QelError(QEL_OK));
}

// A user interface whose dialogs take a window of the test's as their
// parent (never shown, so never dereferenced).
class WindowedUi final : public VqUserInterface {
 public:
  wxWindow* get_parent_window() override { return window; }
  wxWindow* window = nullptr;
};

TEST(DocExportOptions, TheStatusOptionsAskWhereToSaveThroughTheUserInterfaceOnlyWhenTheModeLetsThem) {
  const char* const status_filter = "Merge Status Files (*.zphs)|*.zphs";
  const char* const template_filter = "Merge Template Files (*.zpht)|*.zpht";
  struct Case {
    const char* known;  // the output file before the check (null: none)
    int32_t format;
    int32_t mode;
    const char* answer;  // the dialog's answer (empty: cancelled; null: no dialog expected)
    int32_t code;
    int32_t chosen;
    const char* title;
    const char* extension;
    std::string filter;
    const char* output;  // the output file after the check (null: none)
  } cases[] = {
      // Mode 1 asks even with a known file, starting from it.
      {"/tmp/s.zphs", 2, 1, "/tmp/t.zpht", QEL_OK, 2, "Save comparison template...", "zpht", template_filter,
       "/tmp/t.zpht"},
      // Mode 2 asks only without one; format 7 starts from nothing.
      {"/tmp/s.zphs", 2, 2, nullptr, QEL_OK, 2, nullptr, nullptr, "", "/tmp/s.zphs"},
      {nullptr, 7, 2, "/tmp/n.zphs", QEL_OK, 1, "Save comparison...", "zpht",
       std::string(status_filter) + "|" + template_filter, "/tmp/n.zphs"},
      {nullptr, 1, 2, "/tmp/n.zphs", QEL_OK, 1, "Save comparison status...", "zphs", status_filter, "/tmp/n.zphs"},
      // Format 7 lets the dialog choose either kind, also over a known file.
      {"/tmp/s.zphs", 7, 1, "/tmp/t.zpht", QEL_OK, 2, "Save comparison...", "zpht",
       std::string(status_filter) + "|" + template_filter, "/tmp/t.zpht"},
      // Mode 0 never asks.
      {nullptr, 1, 0, nullptr, QEL_ERR_BAD_STATE, -1, nullptr, nullptr, "", nullptr},
      // A cancel comes back as it is; a file of another kind is refused;
      // neither changes the output.
      {nullptr, 2, 1, "", QEL_ERR_CANCELED, -1, "Save comparison template...", "zpht", template_filter, nullptr},
      {"/tmp/s.zphs", 1, 1, "/tmp/x.txt", QEL_ERR_NOT_SUPPORTED, -1, "Save comparison status...", "zphs", status_filter,
       "/tmp/s.zphs"},
  };
  QxBivaneDocumentStatusExportOptions::set_save_dialog(scripted_save_dialog);
  int window_marker = 0;
  WindowedUi ui;
  ui.window = reinterpret_cast<wxWindow*>(&window_marker);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.known ? c.known : "none") + " format " + std::to_string(c.format) + " mode " +
                 std::to_string(c.mode));
    QxBivaneDocumentStatusExportOptions status;
    if (c.known) status.output = file_description(c.known);
    g_shown.clear();
    g_answer = c.answer ? c.answer : "";
    int32_t chosen = -1;
    SVqUserSettings answers;
    const QelSavedError result =
        status.check_output_location(true, c.mode, c.format, &answers, &ui, nullptr, nullptr, &chosen);
    EXPECT_EQ(result.code(), c.code);
    if (c.code == QEL_ERR_NOT_SUPPORTED) {
      EXPECT_EQ(bytes(result.get_message()), "output format not supported");
    }
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(path_of(status.output->url.get()), c.output ? c.output : "");
    if (!c.title) {
      EXPECT_TRUE(g_shown.empty());
      continue;
    }
    ASSERT_EQ(g_shown.size(), 1u);
    const ShownDialog& shown = g_shown[0];
    EXPECT_EQ(shown.ui, &ui);
    EXPECT_EQ(shown.parent, ui.window);
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.extension, c.extension);
    EXPECT_EQ(shown.filter, c.filter);
    EXPECT_EQ(shown.start, c.format == 7 || !c.known ? "" : c.known);
    if (c.code == QEL_OK) {
      EXPECT_TRUE(status.output->output);
    }
  }

  // A parent given wins over the interface's window; without an interface
  // the dialog is still the one asked, with no interface.
  int other_marker = 0;
  wxWindow* other = reinterpret_cast<wxWindow*>(&other_marker);
  QxBivaneDocumentStatusExportOptions status;
  g_shown.clear();
  g_answer = "/tmp/p.zphs";
  ASSERT_EQ(status.check_output_location(true, 1, 1, nullptr, &ui, nullptr, other, nullptr).code(), QEL_OK);
  ASSERT_EQ(status.check_output_location(true, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(g_shown.size(), 2u);
  EXPECT_EQ(g_shown[0].parent, other);
  EXPECT_EQ(g_shown[1].ui, nullptr);
  EXPECT_EQ(g_shown[1].parent, nullptr);

  // Without a registered dialog nothing can be asked.
  QxBivaneDocumentStatusExportOptions::set_save_dialog(nullptr);
  EXPECT_EQ(status.check_output_location(true, 1, 1, nullptr, &ui, nullptr, nullptr, nullptr).code(),
            QEL_ERR_NOT_SUPPORTED);
}

TEST(DocExportOptions, FoundOrCreatedByKeyInAnOptionSet) {
  register_document_export_options();
  SQxBivaneAllDocumentsOptions options;
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> holder;
  // Without creating, nothing is there yet.
  EXPECT_EQ(QxBivaneDocumentExportOptions::find_or_create_options(options.export_options.get(), true, 4, holder)
                .code(),
            QEL_ERR_NOT_SUPPORTED);
  const struct {
    bool is_export;
    int32_t format;
    wxClassInfo* made;
  } cases[] = {
      {true, QxOutputFormat::merge_template, wxCLASSINFO(QxBivaneDocumentStatusExportOptions)},
      {true, QxOutputFormat::unix_patch, wxCLASSINFO(QxBivaneDocumentUnixPatchExportOptions)},
      {false, QxOutputFormat::unix_patch, wxCLASSINFO(QxBivaneDocumentUnixPatchImportOptions)},
      {true, QxOutputFormat::html, wxCLASSINFO(QxBivaneDocumentHtmlExportOptions)},
      {true, QxOutputFormat::xml, wxCLASSINFO(QxBivaneDocumentXmlExportOptions)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QxBivaneDocumentExportOptions::find_or_create_options(options.export_options.get(), c.is_export,
                                                                     c.format, holder, true)
                  .code(),
              QEL_OK);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->GetClassInfo(), c.made);
  }
  // The same object again; a report to choose has no key of its own.
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> again;
  EXPECT_EQ(QxBivaneDocumentExportOptions::find_or_create_options(options.export_options.get(), true, 4, again)
                .code(),
            QEL_OK);
  EXPECT_EQ(again.get(), holder.get());
  const QelSavedError refused = QxBivaneDocumentExportOptions::find_or_create_options(
      options.export_options.get(), true, QxOutputFormat::report_choice, again, true);
  EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_FALSE(again);
  ASSERT_NE(refused.description(), nullptr);
  EXPECT_EQ(bytes(refused.description()->text), "!create in QxBivaneDocumentExportOptions::find_or_create_options");
}

}  // namespace
