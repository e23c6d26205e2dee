// Saving and exporting through realize on local files: the ".vqbak" backup
// seen beside the target while it is written and gone after, the old bytes
// back after a failed serialisation (cmp), a new target that asks nothing,
// the conflict question 5, the item in the way that is removed and then
// written over, an HTML export through a small stylesheet judged by
// xmllint (into a file and into a memory file), the clipboard's formats,
// the preview, the statistics report shown in the statistics dialog, an
// export another document type realises, the parent of a sub-document,
// the output list, the pane save, source replacement and the save
// dialog's extension rule.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/defs.h>

#include "common/command_output.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_outputs.h"
#include "documents/doc_realize.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"
#include "test_doc_files.h"
#include "test_doc_stubs.h"
#include "test_doc_types.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_text.h"
#include "vfs/vfs_user_settings.h"

namespace {

namespace fs = std::filesystem;

struct Judged {
  int status = -1;
  std::string output;
};
Judged run_command(const std::string& command) {
  Judged judged;
  judged.output = command_output(command, &judged.status);
  return judged;
}

using doc_files::read;
using doc_files::text16;
using doc_files::utf8;
using doc_files::write;

// The backups beside a file: "<name>.<base 36>.vqbak".
std::vector<std::string> backups_of(const fs::path& target) {
  std::vector<std::string> found;
  const std::regex pattern(std::regex_replace(target.filename().string(), std::regex(R"([.])"), R"(\.)") +
                           R"(\.[0-9A-Z]+\.vqbak)");
  for (const auto& entry : fs::directory_iterator(target.parent_path()))
    if (std::regex_match(entry.path().filename().string(), pattern)) found.push_back(entry.path().filename());
  return found;
}

// Answers questions from a list (past its end: no) and records them.
class AnsweringUi final : public VqUserInterface {
 public:
  std::vector<int32_t> answers;
  std::vector<std::string> asked;
  std::vector<std::string> warnings;
  int32_t work = 0;
  size_t remember_from = SIZE_MAX;  // questions from this one (0 the first) ask to be remembered
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t, bool* remember, int32_t& answer,
                        int32_t) override {
    if (remember) *remember = asked.size() >= remember_from;
    asked.push_back(utf8(message));
    answer = asked.size() <= answers.size() ? answers[asked.size() - 1] : VQ_ANSWER_NEGATIVE;
    return QelError(QEL_OK);
  }
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    if (level == 2) warnings.push_back(std::string(message.utf8_str()));
  }
  void begin_work(int32_t) override { ++work; }
  void end_work() override { --work; }
};

// A comparison document that writes a text of the test's into its outputs
// and records what it saw while writing.
class WritingDocument final : public TestDocumentStubs<QxBivaneDocument> {
 public:
  WritingDocument(QxApp* app, int32_t kind) : TestDocumentStubs(app, &doc_test::text_type()) {
    m_full.options.kind = kind;
  }
  ~WritingDocument() override { close_and_release(); }

  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* output, VqUserInterface*,
                                 QxBivaneDocumentExportOptions* export_options, SVqUserSettings* settings,
                                 bool) override {
    formats.push_back(format);
    inclusive = settings ? settings->get_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE) : -1;
    // A source-controlled output asks to be checked out while it is written.
    if (ask_checkout && settings) {
      const QelDescStr item(QEL_STR(u"out"));
      int32_t answer = VQ_ANSWER_NONE;
      const QelError asked = settings->validate_yesno_question(ui_seen, VQ_QUESTION_CHECKOUT, answer, &item, 1,
                                                               SVqUserSettings::kRememberAsQuestion);
      if (qel_is_error(asked.code())) return QelSavedError(asked);
    }
    if (const auto* report = dynamic_cast<const QxBivaneDocumentXmlExportOptions*>(export_options))
      report_seen = {report->statistics_only, report->tree_subset_scope, report->for_folders,
                     report->sub_reports_format};
    if (output && output->url) {
      CQELFileName path;
      output->url->get_path(path);
      const fs::path target(utf8(path.get_path()));
      if (fs::exists(target.parent_path())) {
        backups_seen = backups_of(target);
        backup_bytes.clear();
        for (const std::string& name : backups_seen) backup_bytes.push_back(read(target.parent_path() / name));
      }
    }
    stream->write_at(0, bytes.data(), bytes.size());
    if (fail || static_cast<int32_t>(formats.size()) == fail_at)
      return QelSavedError(QelError(QEL_ERR_CHAR_LOST, QEL_STR(u"a character the encoding lacks")));
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError get_output_list(int32_t direction, int32_t format, QxOutputList& list,
                                QxBivaneDocumentExportOptions* options) override {
    return QxBivaneDocument::get_output_list(direction, format, list, options);
  }
  QelSavedError prepare_export(int32_t direction, int32_t format, SVqUserSettings* settings, VqUserInterface* ui,
                               QxBivaneDocumentExportOptions* options, QelSmartPtr<QxBvDocument>& delegate) override {
    return QxBivaneDocument::prepare_export(direction, format, settings, ui, options, delegate);
  }
  bool is_merge_complete(SVqUserSettings*, VqUserInterface*) override { return complete; }
  bool is_folder_comparison() const override { return folder; }
  // The type that serves an export: the document's own unless the test
  // names another or none.
  QxBivaneDocumentType* choose_document_type(const SActivity&, VqUserInterface*,
                                             SSourceCachedInformation*) override {
    return export_type_chosen ? export_type : get_document_type();
  }
  QxBvDocument* get_parent_document() const override { return parent; }
  void on_sub_document_save_begins(QxBvDocument*) override { parent_calls.push_back("begins"); }
  void on_sub_document_saved(QxBvDocument*, bool changed) override {
    parent_calls.push_back(changed ? "saved" : "ended");
  }
  bool collect_source_error(QelSavedError&, const QxErrorPredicate&) override { return true; }
  bool is_modified() const override { return output_pending() || modified; }
  void set_modified_flags(bool flag, int32_t output_state) override {
    modified = flag;
    if (output_state == kOutputClear) output_cleared = true;
  }
  void mark_saved() override { ++saves; }
  QelSavedError set_read_only(bool read_only, VqUserInterface*) override {
    m_full.options.kind = compute_document_kind_from_mode(m_full.options.kind, read_only);
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError initialise(QxApp*, const SOptions&, SSourceCachedInformation*, SQxBivaneAllDocumentsOptions*,
                           const SActivity&, uint32_t, uint32_t, VqUserInterface*) override {
    return QelSavedError(QelError(QEL_OK));
  }
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions*, QelDescStr&) override { return false; }
  QelSavedError get_content_object(int32_t, void*) override { return unsupported(); }
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface*) override {
    m_full.options.source(slot) = source;
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface*) override {
    ++source_changes;
    m_full.options.apply_source_settings(sources);
    return QelSavedError(QelError(QEL_OK));
  }
  SFullDocOptions& get_full_options() override { return m_full; }

  std::string bytes = "new\n";
  bool fail = false;
  int32_t fail_at = -1;  // the serialisation (1 the first) that fails
  bool ask_checkout = false;
  VqUserInterface* ui_seen = nullptr;  // who the checkout question is put to
  bool complete = true;
  bool modified = false;
  bool output_cleared = false;
  int32_t saves = 0;
  int32_t source_changes = 0;
  int32_t inclusive = -1;
  std::vector<int32_t> formats;
  std::vector<std::string> backups_seen;
  std::vector<std::string> backup_bytes;
  std::vector<std::string> parent_calls;
  QxBvDocument* parent = nullptr;
  bool folder = false;
  bool export_type_chosen = false;
  QxBivaneDocumentType* export_type = nullptr;
  // What the report options asked of the last report written.
  struct ReportSeen {
    bool statistics_only = false;
    int32_t scope = -1;
    bool for_folders = false;
    int32_t sub_reports = -1;
  } report_seen;

 private:
  SFullDocOptions m_full;
};

// Records the kinds of the events a document sends.
class EventKinds final : public IQelWatcher {
 public:
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override { kinds.push_back(event.kind()); }
  std::vector<int32_t> kinds;
};

// Reports are pages of the browser. With make_documents set, a document
// of another type asked for is a writing document over the options, in an
// option set of its own, watched for as long as it lives.
class ReportApp final : public QxHeadlessApp {
 public:
  QxBivaneDocument* find_or_open_document(const QxBivaneDocumentSOptions& options,
                                          const QxBivaneDocumentSActivity& activity, bool reuse, bool register_document,
                                          VqUserInterface* ui, SQxBivaneAllDocumentsOptions* all,
                                          SSourceCachedInformation* cache) override {
    if (!make_documents)
      return QxHeadlessApp::find_or_open_document(options, activity, reuse, register_document, ui, all, cache);
    // Made now, once the export classes are registered.
    if (!made_set) made_set = new SQxBivaneAllDocumentsOptions;
    auto* made = new WritingDocument(this, options.kind);
    made->get_full_options().options = options;
    made->get_full_options().set_all_documents_options(made_set.get());
    made->bytes = "from the other type\n";
    made->add_reference();
    made->add_watcher(&made_watch, made);
    ++made_count;
    return made;
  }
  bool make_documents = false;
  int32_t made_count = 0;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> made_set;
  QelWatcherBase made_watch;

  QelError get_mime_type(const QelDescStr& path, QelDescStr& mime_type) override {
    if (utf8(path).ends_with(".html")) {
      mime_type = QEL_STR(u"text/html");
      return QelError(QEL_OK);
    }
    return QxHeadlessApp::get_mime_type(path, mime_type);
  }

  // With cancel_transformation, the processor is stopped half-way: part of
  // a page in the output, and the run cancelled.
  QelError run_xslt_transformation(const QelDescStr& processor, const QelDescStr& input, const QelDescStr& stylesheet,
                                   const QelDescStr& output, VqUserInterface* ui) override {
    if (!cancel_transformation) return QxHeadlessApp::run_xslt_transformation(processor, input, stylesheet, output, ui);
    std::ofstream(utf8(output), std::ios::binary | std::ios::trunc) << "<html><bo";
    return QelError(QEL_ERR_CANCELED);
  }
  bool cancel_transformation = false;
};

class Realize : public doc_files::SavingFixture {
 protected:
  Realize() : SavingFixture("bivane_realize_") {}
  void SetUp() override {
    SavingFixture::SetUp();
    option_set = new SQxBivaneAllDocumentsOptions;
    app.all_documents_options = option_set.get();
    document = new WritingDocument(&app, 5);
    document->get_full_options().set_all_documents_options(option_set.get());
  }
  void TearDown() override {
    document.reset();
    SavingFixture::TearDown();
  }
  static QxUrlPtr url_of(const std::string& text) {
    QxUrlPtr url;
    create_url_from_string(url, text16(text), SQxUrlCreation());
    return url;
  }
  // The result goes to the path (the output slot marked).
  void output_to(const fs::path& path) {
    SSourceDescription& output = document->get_full_options().options.source(3);
    output.set_url(local(path).get());
    output.output = true;
  }
  QelSavedError save(SVqUserSettings* settings, VqUserInterface* with) {
    return document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, settings, with, nullptr);
  }

  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> option_set;
  ReportApp app;
  AnsweringUi ui;
  QelSmartPtr<WritingDocument> document;
};

TEST_F(Realize, SavingOverAFileKeepsABackupBesideItWhileWritingAndNoneAfter) {
  const fs::path target = dir / "merged.txt";
  write(target, "old\n");
  output_to(target);
  SVqUserSettings settings;
  ASSERT_EQ(save(&settings, &ui).code(), QEL_OK);
  ASSERT_EQ(document->backups_seen.size(), 1u);
  EXPECT_EQ(document->backup_bytes[0], "old\n");
  EXPECT_EQ(read(target), "new\n");
  EXPECT_TRUE(backups_of(target).empty());
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(document->saves, 1);
  EXPECT_EQ(ui.work, 0);
}

TEST_F(Realize, AFailedSerialisationLeavesTheOldBytesAndNoBackup) {
  const fs::path target = dir / "merged.txt";
  write(target, "old bytes\n");
  write(dir / "expected", "old bytes\n");
  output_to(target);
  document->fail = true;
  document->bytes = "half";
  SVqUserSettings settings;
  EXPECT_EQ(save(&settings, &ui).code(), QEL_ERR_CHAR_LOST);
  EXPECT_EQ(run_command("cmp " + target.string() + " " + (dir / "expected").string()).status, 0);
  EXPECT_TRUE(backups_of(target).empty());
  EXPECT_EQ(document->saves, 0);
  // Nothing else was left in the folder either (no staged file).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// Two outputs of the result: the second fails after the first was written
// over, and the first gets its old bytes back; no backup stays.
TEST_F(Realize, AFailedSecondOutputPutsBackTheFirstOne) {
  const fs::path first = dir / "left.txt", second = dir / "merged.txt";
  write(first, "left before\n");
  write(dir / "expected", "left before\n");
  write(second, "merged before\n");
  SSourceDescription& left = document->get_full_options().options.source(0);
  left.set_url(local(first).get());
  left.output = true;
  output_to(second);
  document->fail_at = 2;
  SVqUserSettings settings;
  EXPECT_EQ(save(&settings, &ui).code(), QEL_ERR_CHAR_LOST);
  EXPECT_EQ(document->formats.size(), 2u);
  EXPECT_EQ(run_command("cmp " + first.string() + " " + (dir / "expected").string()).status, 0);
  EXPECT_EQ(read(second), "merged before\n");
  EXPECT_TRUE(backups_of(first).empty());
  EXPECT_TRUE(backups_of(second).empty());
  EXPECT_EQ(document->saves, 0);
}

// A status file saves the comparison; a template of a document that does
// not work on folders is only written: the output no longer pending, the
// document not marked saved.
TEST_F(Realize, AStatusFileSavesTheDocumentATemplateIsOnlyWritten) {
  const struct {
    int32_t format;
    const char* name;
    int32_t saves;
    bool cleared;
  } cases[] = {{QxOutputFormat::status, "saved.zphs", 1, false}, {QxOutputFormat::merge_template, "saved.zpht", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    document->saves = 0;
    document->output_cleared = false;
    QelSerializableSmartPtr<QxBivaneDocumentStatusExportOptions> options(new QxBivaneDocumentStatusExportOptions);
    options->unique_format = c.format;
    options->output->set_url(local(dir / c.name).get());
    options->output->output = true;
    SVqUserSettings settings;
    ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, c.format, &settings, &ui, options.get()).code(), QEL_OK);
    EXPECT_EQ(read(dir / c.name), "new\n");
    EXPECT_EQ(document->formats.back(), c.format);
    EXPECT_EQ(document->saves, c.saves);
    EXPECT_EQ(document->output_cleared, c.cleared);
  }
}

TEST_F(Realize, ANewTargetAsksNothingAboutBackupsAndStays) {
  const fs::path target = dir / "new" / "merged.txt";
  output_to(target);
  SVqUserSettings settings;
  ASSERT_EQ(save(&settings, &ui).code(), QEL_OK);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(document->backups_seen.empty());
  EXPECT_EQ(read(target), "new\n");
}

TEST_F(Realize, UnresolvedConflictsAskQuestionFiveForTheCallOnly) {
  const fs::path target = dir / "merged.txt";
  output_to(target);
  document->complete = false;
  // Nobody to ask: the question's default, skip, writes nothing.
  VqNoUserInterface silent;
  silent.set_logging_enabled(false);
  EXPECT_EQ(save(nullptr, &silent).code(), QEL_ERR_CONFLICT);
  EXPECT_FALSE(fs::exists(target));
  // "_Yes": written with all sides, for this call; the caller's settings
  // do not keep it.
  SVqUserSettings settings;
  ui.answers = {VQ_ANSWER_POSITIVE};
  ASSERT_EQ(save(&settings, &ui).code(), QEL_OK);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0], "Some conflicts were not resolved. Do you want to save conflicts with all sides included or skip?");
  EXPECT_EQ(document->inclusive, VQ_ANSWER_POSITIVE);
  EXPECT_EQ(settings.get_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE), VQ_ANSWER_NONE);
  // Answered in advance: not asked again.
  settings.set_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE, VQ_ANSWER_POSITIVE);
  ASSERT_EQ(save(&settings, &ui).code(), QEL_OK);
  EXPECT_EQ(ui.asked.size(), 1u);
  // Skip or cancel: 1088, the file as it was.
  SVqUserSettings fresh;
  ui.answers.push_back(VQ_ANSWER_NEGATIVE);
  document->bytes = "changed\n";
  EXPECT_EQ(save(&fresh, &ui).code(), QEL_ERR_CONFLICT);
  EXPECT_EQ(read(target), "new\n");
}

// The yes to question 5 lasts for the call, but what the user asked to
// remember while the result was written stays with the caller's settings.
TEST_F(Realize, AnswersRememberedWhileWritingReachTheCallersSettings) {
  const fs::path target = dir / "in the way";
  fs::create_directories(target);
  output_to(target);
  document->complete = false;
  document->ask_checkout = true;
  document->ui_seen = &ui;
  ui.answers = {VQ_ANSWER_POSITIVE, VQ_ANSWER_POSITIVE, VQ_ANSWER_POSITIVE};
  ui.remember_from = 1;
  SVqUserSettings settings;
  ASSERT_EQ(save(&settings, &ui).code(), QEL_OK);
  ASSERT_EQ(ui.asked.size(), 3u);
  EXPECT_EQ(ui.asked[2], "The item out is write protected, do you want to check it out?");
  EXPECT_EQ(document->inclusive, VQ_ANSWER_POSITIVE);
  EXPECT_EQ(read(target), "new\n");
  // The checkout, asked to be remembered while writing, stays with the
  // caller; the removal without skip button offers no "Do not ask again":
  // nothing of it is kept.
  EXPECT_EQ(settings.get_remembered_answer(VQ_QUESTION_CHECKOUT), VQ_ANSWER_POSITIVE);
  EXPECT_EQ(settings.get_remembered_answer(QX_QUESTION_REMOVE_FOLDER), VQ_ANSWER_NONE);
  EXPECT_EQ(settings.get_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE), VQ_ANSWER_NONE);
  // Remembered: a second save does not ask it again.
  document->complete = true;
  document->bytes = "again\n";
  ASSERT_EQ(save(&settings, &ui).code(), QEL_OK);
  EXPECT_EQ(read(target), "again\n");
  EXPECT_EQ(ui.asked.size(), 3u);
}

// The issue's mend: the removal of the item in the way is reported as a
// skip by the preparation; realize, which allows no skip, still writes.
TEST_F(Realize, AFolderInTheWayIsRemovedOnConfirmationThenTheFileIsWritten) {
  const struct {
    const char* name;
    bool full;
    const char* question;
  } cases[] = {
      {"empty", false, "Do you really want to remove folder "},
      {"full", true, "Do you really want to remove folder "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / c.name;
    fs::create_directories(target);
    if (c.full) write(target / "inside.txt", "x");
    output_to(target);
    ui.asked.clear();
    ui.answers = {VQ_ANSWER_POSITIVE};
    SVqUserSettings settings;
    ASSERT_EQ(save(&settings, &ui).code(), QEL_OK);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].rfind(c.question, 0), 0u) << ui.asked[0];
    EXPECT_EQ(ui.asked[0].find("all the contained files") != std::string::npos, c.full) << ui.asked[0];
    ASSERT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(read(target), "new\n");
  }
  // Declined: nothing written, the folder stays.
  const fs::path kept = dir / "kept";
  fs::create_directories(kept);
  output_to(kept);
  ui.answers.clear();
  SVqUserSettings settings;
  EXPECT_EQ(save(&settings, &ui).code(), QEL_ERR_CANCELED);
  EXPECT_TRUE(fs::is_directory(kept));
}

TEST_F(Realize, AnUnreadableTargetAsksWhetherToSaveWithoutBackup) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path target = dir / "locked.txt";
  write(target, "old\n");
  fs::permissions(target, fs::perms::owner_write);
  output_to(target);
  SVqUserSettings settings;
  EXPECT_EQ(save(&settings, &ui).code(), QEL_ERR_CANCELED);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].rfind("Could not backup item " + target.string() + " before saving because of error ", 0), 0u)
      << ui.asked[0];
  ui.asked.clear();
  ui.answers = {VQ_ANSWER_POSITIVE};
  EXPECT_EQ(save(&settings, &ui).code(), QEL_OK);
  fs::permissions(target, fs::perms::owner_all);
  EXPECT_EQ(read(target), "new\n");
}

class RealizeExports : public Realize {
 protected:
  void SetUp() override {
    Realize::SetUp();
    // "$(app_path)/$(language)/report.xsl", as the HTML options name it.
    fs::create_directories(dir / "app" / "en");
    write(dir / "app" / "en" / "report.xsl",
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
          "<xsl:output method=\"html\"/>\n"
          "<xsl:template match=\"/\"><html><head><title>Report</title></head><body>\n"
          "<xsl:for-each select=\"//line\"><p><xsl:value-of select=\".\"/></p></xsl:for-each>\n"
          "</body></html></xsl:template></xsl:stylesheet>\n");
    app.application_directory = text16((dir / "app").string());
    document->bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<comparison-export><line>a &amp; b</line>"
                      "<line>c &lt; d</line></comparison-export>\n";
  }
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> html_options(int32_t access_mode, const QxUrlPtr& url) {
    QxBivaneDocumentExportOptions* found = nullptr;
    EXPECT_EQ(document->get_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::html, found, true).code(), QEL_OK);
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions> options(found);
    SEncodingProperties defaults;
    QelSerializableSmartPtr<SSourceDescription> where(new SSourceDescription(url.get(), false, defaults, defaults));
    EXPECT_EQ(options->set_location(access_mode, where.get()).code(), QEL_OK);
    return options;
  }
};

TEST_F(RealizeExports, AnHtmlReportGoesThroughTheStylesheetIntoAFileAndIntoAMemoryFile) {
  const fs::path report = dir / "report.html";
  auto options = html_options(0, local(report));
  ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::html, nullptr, &ui, options.get()).code(),
            QEL_OK);
  // HTML is written as its XML.
  EXPECT_EQ(document->formats, std::vector<int32_t>{QxOutputFormat::xml});
  const auto judged = run_command("xmllint --html --noout " + report.string() + " 2>&1");
  EXPECT_EQ(judged.status, 0) << judged.output;
  EXPECT_NE(read(report).find("<p>a &amp; b</p>"), std::string::npos) << read(report);
  EXPECT_EQ(document->saves, 0);

  // Into a memory file: transformed in a temporary file, then copied.
  const QxUrlPtr memory = url_of("memory://report");
  ASSERT_TRUE(memory);
  auto in_memory = html_options(0, memory);
  ASSERT_EQ(
      document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::html, nullptr, &ui, in_memory.get()).code(),
      QEL_OK);
  QelDescStr copied;
  bool mark = false;
  ASSERT_EQ(load_url_text(memory.get(), &ui, copied, QelEncoding::utf8, true, mark).code(), QEL_OK);
  write(dir / "copied.html", utf8(copied));
  const auto judged_copy = run_command("xmllint --html --noout " + (dir / "copied.html").string() + " 2>&1");
  EXPECT_EQ(judged_copy.status, 0) << judged_copy.output;
  EXPECT_EQ(read(dir / "copied.html"), read(report));

  // A stylesheet that is not there: the processor's failure, nothing kept.
  auto missing = html_options(0, local(dir / "missing.html"));
  static_cast<QxBivaneDocumentXmlExportOptions*>(missing.get())->post_process_with_xsl = QEL_STR(u"/nonexistent.xsl");
  EXPECT_GE(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::html, nullptr, &ui, missing.get()).code(),
            QEL_ERR_FIRST);
}

// A stylesheet run the user cancels is no report: the cancel is the
// result, not a success over what the processor left.
TEST_F(RealizeExports, ACancelledStylesheetRunIsNoReport) {
  app.cancel_transformation = true;
  auto options = html_options(0, local(dir / "report.html"));
  EXPECT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::html, nullptr, &ui, options.get()).code(),
            QEL_ERR_CANCELED);
}

TEST_F(RealizeExports, TheClipboardTakesOnlyPatchesAndReports) {
  for (const int32_t format : {QxOutputFormat::result, QxOutputFormat::status}) {
    SCOPED_TRACE(format);
    auto options = html_options(1, QxUrlPtr());
    const QelSavedError refused = document->write_to_clipboard(format, nullptr, &ui, options.get());
    EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
    ASSERT_NE(refused.description(), nullptr);
    EXPECT_EQ(utf8(refused.get_message()), "this format cannot be output to clipboard yet)");
  }
  // A report: written as native UTF-16 with its mark, read back whole and
  // handed to the application, which here has no clipboard.
  static std::string given;
  qx_set_clipboard_text_maker([](const QelDescStr& text) -> wxDataObject* {
    given = utf8(text);
    return nullptr;
  });
  document->bytes.clear();
  const std::u16string wide = u"\uFEFFcaf\u00e9 report\n";
  document->bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  auto options = html_options(1, QxUrlPtr());
  static_cast<QxBivaneDocumentXmlExportOptions*>(options.get())->post_process_with_xsl = QelDescStr();
  const QelSavedError headless =
      document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::xml, nullptr, &ui, options.get());
  qx_set_clipboard_text_maker(nullptr);
  EXPECT_EQ(headless.code(), QEL_ERR_FAILED);
  EXPECT_EQ(utf8(headless.get_message()), "could not gain access to the clipboard");
  EXPECT_EQ(given, "caf\xc3\xa9 report\n");
}

TEST_F(RealizeExports, AnInterfaceLanguageWithoutStylesheetFallsBackToItsFirstTwoLettersThenEnglish) {
  // A French sheet of its own, written apart from the English one.
  fs::create_directories(dir / "app" / "fr");
  write(dir / "app" / "fr" / "report.xsl",
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "<xsl:output method=\"html\"/>\n"
        "<xsl:template match=\"/\"><html><head><title>Rapport</title></head><body>fr</body></html>"
        "</xsl:template></xsl:stylesheet>\n");
  const struct {
    const char16_t* language;
    const char* expected;  // in the output
  } cases[] = {
      {u"fr_FR", "<body>fr</body>"},
      {u"fr", "<body>fr</body>"},
      {u"de_DE", "<p>a &amp; b</p>"},
      {u"", "<p>a &amp; b</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(QelDescStr(c.language)));
    app.language = QelDescStr(c.language);
    const fs::path report = dir / "report.html";
    auto options = html_options(0, local(report));
    ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::html, nullptr, &ui, options.get()).code(),
              QEL_OK);
    EXPECT_NE(read(report).find(c.expected), std::string::npos) << read(report);
  }
}

TEST_F(RealizeExports, APreviewIsWrittenIntoATemporaryFileAndOpened) {
  auto options = html_options(2, QxUrlPtr());
  ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::html, nullptr, &ui, options.get()).code(),
            QEL_OK);
  ASSERT_EQ(app.browser_openings.size(), 1u);
  const std::string opened = utf8(app.browser_openings[0].text);
  const fs::path shown = opened.rfind("file://", 0) == 0 ? opened.substr(7) : opened;
  EXPECT_EQ(shown.extension(), ".html");
  // The file outlives the call: the browser opens it later.
  const auto judged = run_command("xmllint --html --noout " + shown.string() + " 2>&1");
  EXPECT_EQ(judged.status, 0) << judged.output;
  fs::remove(shown);
  EXPECT_EQ(document->saves, 0);
}

// The statistics dialog of the tests: records what it was shown and, like
// the GUI's, may keep the page's URL for as long as it lives.
struct StatisticsShown {
  int32_t calls = 0;
  QxApp* context = nullptr;
  fs::path page;
  bool existed = false;
  Judged judged;
  std::string text;
  bool keep = false;
  QxUrlPtr kept;
};
StatisticsShown g_shown;
int32_t show_statistics_in_test(wxWindow*, QxApp* context, IQxDCVFSUrl* page) {
  ++g_shown.calls;
  g_shown.context = context;
  CQELFileName path;
  page->get_path(path);
  g_shown.page = utf8(path.get_path());
  g_shown.existed = fs::is_regular_file(g_shown.page);
  g_shown.judged = run_command("xmllint --html --noout " + g_shown.page.string() + " 2>&1");
  g_shown.text = read(g_shown.page);
  if (g_shown.keep) g_shown.kept = page;
  return wxID_CLOSE;
}

// The ".html" files of the process's private temporary folder.
size_t temporary_pages() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(utf8(get_private_temp_directory())))
    if (entry.path().extension() == ".html") ++count;
  return count;
}

class Statistics : public RealizeExports {
 protected:
  void SetUp() override {
    RealizeExports::SetUp();
    g_shown = StatisticsShown();
    // The user's own HTML export: into a file of theirs, bookmarked items.
    stored = html_options(0, local(dir / "mine.html"));
    stored->tree_subset_scope = 1;
    before = temporary_pages();
  }
  void TearDown() override {
    qx_set_statistics_dialog(nullptr);
    g_shown = StatisticsShown();
    RealizeExports::TearDown();
  }
  // The option set's HTML export as the user left it.
  void expect_stored_untouched() {
    auto* report = static_cast<QxBivaneDocumentXmlExportOptions*>(stored.get());
    EXPECT_EQ(report->output_location.access_mode, 0);
    ASSERT_TRUE(report->output_location.location && report->output_location.location->url);
    EXPECT_TRUE(report->output_location.location->url->equals(local(dir / "mine.html").get()));
    EXPECT_EQ(report->tree_subset_scope, 1);
    EXPECT_FALSE(report->statistics_only);
    EXPECT_FALSE(report->for_folders);
  }
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> stored;
  size_t before = 0;
};

TEST_F(Statistics, TheStatisticsReportIsShownFromATemporaryPageThatGoesWithTheDialog) {
  qx_set_statistics_dialog(show_statistics_in_test);
  ASSERT_EQ(document->show_statistics(false, &ui).code(), QEL_OK);
  ASSERT_EQ(g_shown.calls, 1);
  EXPECT_EQ(g_shown.context, &app);
  EXPECT_EQ(g_shown.page.extension(), ".html");
  EXPECT_TRUE(g_shown.existed);
  EXPECT_EQ(g_shown.judged.status, 0) << g_shown.judged.output;
  EXPECT_NE(g_shown.text.find("<p>a &amp; b</p>"), std::string::npos) << g_shown.text;
  // Written as the statistics alone, of the whole document, as XML first.
  EXPECT_EQ(document->formats, std::vector<int32_t>{QxOutputFormat::xml});
  EXPECT_TRUE(document->report_seen.statistics_only);
  EXPECT_EQ(document->report_seen.scope, 1);  // a file comparison keeps the scope it had
  EXPECT_FALSE(document->report_seen.for_folders);
  // Nobody holds the page any more: it is gone, and the user's options
  // are as they were.
  EXPECT_FALSE(fs::exists(g_shown.page));
  EXPECT_EQ(temporary_pages(), before);
  expect_stored_untouched();
  EXPECT_EQ(document->saves, 0);
  EXPECT_EQ(ui.work, 0);

  // A dialog that keeps the page's URL keeps the file until it lets go.
  g_shown.keep = true;
  ASSERT_EQ(document->show_statistics(false, &ui).code(), QEL_OK);
  EXPECT_TRUE(fs::is_regular_file(g_shown.page));
  g_shown.kept.reset();
  EXPECT_FALSE(fs::exists(g_shown.page));
}

TEST_F(Statistics, AFolderComparisonReportsTheSelectionOrTheWholeDocumentWithHtmlSubReports) {
  qx_set_statistics_dialog(show_statistics_in_test);
  document->folder = true;
  for (const bool selection : {true, false}) {
    SCOPED_TRACE(selection);
    ASSERT_EQ(document->show_statistics(selection, &ui).code(), QEL_OK);
    EXPECT_TRUE(document->report_seen.statistics_only);
    EXPECT_EQ(document->report_seen.scope, selection ? 2 : 0);
    EXPECT_TRUE(document->report_seen.for_folders);
    EXPECT_EQ(document->report_seen.sub_reports, QxOutputFormat::html);
  }
  EXPECT_EQ(g_shown.calls, 2);
  expect_stored_untouched();
}

// Without a dialog, and when the report cannot be written: the error,
// nothing shown, no page left, the user's options untouched.
TEST_F(Statistics, NoDialogOrAFailedReportLeavesNothingBehind) {
  const QelSavedError refused = document->show_statistics(false, &ui);
  EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(refused.get_message()), "no statistics dialog in this run");
  EXPECT_TRUE(document->formats.empty());

  qx_set_statistics_dialog(show_statistics_in_test);
  document->fail = true;
  EXPECT_EQ(document->show_statistics(false, &ui).code(), QEL_ERR_CHAR_LOST);
  EXPECT_EQ(document->formats.size(), 1u);
  EXPECT_EQ(g_shown.calls, 0);
  EXPECT_EQ(temporary_pages(), before);
  expect_stored_untouched();
  EXPECT_EQ(ui.work, 0);
}

// Another type realises the export: the delegate writes it (the options
// copied into its own set) and goes; this document writes nothing and is
// neither marked nor announced saved.
TEST_F(RealizeExports, ADocumentDelegatedForAnExportIsNeitherMarkedNorAnnouncedSaved) {
  app.make_documents = true;
  document->export_type_chosen = true;
  document->export_type = &doc_test::binary_type();
  EventKinds events;
  QelWatcherBase record(&events);
  document->add_watcher(&record, document.get());
  QxBivaneDocumentExportOptions* found = nullptr;
  ASSERT_EQ(document->get_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::xml, found, true).code(), QEL_OK);
  SEncodingProperties defaults;
  QelSerializableSmartPtr<SSourceDescription> where(
      new SSourceDescription(local(dir / "report.xml").get(), false, defaults, defaults));
  ASSERT_EQ(found->set_location(0, where.get()).code(), QEL_OK);
  SVqUserSettings settings;
  ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::xml, &settings, &ui, found).code(), QEL_OK);
  EXPECT_EQ(app.made_count, 1);
  EXPECT_EQ(read(dir / "report.xml"), "from the other type\n");
  EXPECT_FALSE(app.made_watch.is_attached());  // released after its realize
  EXPECT_TRUE(document->formats.empty());
  EXPECT_EQ(document->saves, 0);
  EXPECT_FALSE(document->output_cleared);
  EXPECT_TRUE(std::find(events.kinds.begin(), events.kinds.end(), qx_event_kind(QxDocumentEvent::saved)) == events.kinds.end());
  EXPECT_EQ(ui.work, 0);

  // No type for the export: 1007 and its text; a type whose document the
  // application cannot make: the application's error. Nothing written.
  fs::remove(dir / "report.xml");
  document->export_type = nullptr;
  const QelSavedError no_type = document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::xml, &settings, &ui, found);
  EXPECT_EQ(no_type.code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(utf8(no_type.get_message()), "Cannot export in given format based on current source files");
  app.make_documents = false;
  document->export_type = &doc_test::binary_type();
  EXPECT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::xml, &settings, &ui, found).code(),
            QEL_ERR_NOT_SUPPORTED);
  EXPECT_FALSE(fs::exists(dir / "report.xml"));
  EXPECT_EQ(document->saves, 0);
  document->remove_watcher(&record);
}

TEST_F(Realize, TheParentOfASubDocumentHearsOfTheSaveOnEveryPath) {
  WritingDocument parent(&app, 5);
  document->parent = &parent;
  output_to(dir / "merged.txt");
  SVqUserSettings settings;
  ASSERT_EQ(save(&settings, &ui).code(), QEL_OK);
  EXPECT_EQ(parent.parent_calls, (std::vector<std::string>{"begins", "saved", "ended"}));
  parent.parent_calls.clear();
  document->fail = true;
  EXPECT_NE(save(&settings, &ui).code(), QEL_OK);
  EXPECT_EQ(parent.parent_calls, (std::vector<std::string>{"begins", "ended", "ended"}));
  document->parent = nullptr;
}

TEST_F(Realize, TheOutputListHoldsTheMarkedSourcesInSlotOrder) {
  QxOutputList list;
  ASSERT_EQ(document->get_output_list(QX_DIRECTION_OUTPUT, QxOutputFormat::result, list, nullptr).code(), QEL_OK);
  EXPECT_TRUE(list.is_empty());
  QxBivaneDocumentSOptions& options = document->get_full_options().options;
  options.source(3).set_url(local(dir / "out").get());
  options.source(3).output = true;
  options.source(0).set_url(local(dir / "left").get());
  options.source(0).output = true;
  ASSERT_EQ(document->get_output_list(QX_DIRECTION_OUTPUT, QxOutputFormat::result, list, nullptr).code(), QEL_OK);
  ASSERT_EQ(list.count(), 2u);
  EXPECT_TRUE(urls_equal(list.begin()->description->url.get(), options.source(0).url.get()));
  EXPECT_EQ(list.begin()->index, -1);
  EXPECT_NE(list.begin()->description.get(), &options.source(0));
  EXPECT_TRUE(urls_equal(list.last()->description->url.get(), options.source(3).url.get()));
  // The status family without a file: 1007 from its options.
  EXPECT_EQ(document->get_output_list(QX_DIRECTION_OUTPUT, QxOutputFormat::status, list, nullptr).code(),
            QEL_ERR_BAD_STATE);
}

TEST_F(Realize, OnlyAComparisonSavesFromAPaneAndThenBecomesEditable) {
  output_to(dir / "pane.txt");
  EXPECT_FALSE(document->save_pane(&ui, 3));  // a merge: nothing
  EXPECT_FALSE(fs::exists(dir / "pane.txt"));
  document->get_full_options().options.kind = 3;
  EXPECT_FALSE(document->save_pane(&ui, 0));
  EXPECT_TRUE(document->save_pane(&ui, 3));
  EXPECT_EQ(read(dir / "pane.txt"), "new\n");
  EXPECT_EQ(document->kind(), 5);
}

TEST_F(Realize, ReplacingASource) {
  RecordingMergeWatcher watcher;
  watcher.watch(*document);
  QxBivaneDocumentSOptions& options = document->get_full_options().options;
  options.source(0).set_url(local(dir / "left").get());
  // The same source under a new title: taken, the reopened event, no reload.
  SSourceDescription titled(options.source(0));
  titled.title = QEL_STR(u"Left side");
  bool changed = true;
  ASSERT_EQ(document->replace_source(0, titled, true, &ui, changed).code(), QEL_OK);
  EXPECT_FALSE(changed);
  EXPECT_EQ(utf8(options.source(0).title), "Left side");
  EXPECT_EQ(watcher.codes(), std::vector<int32_t>{qx_event_kind(QxDocumentEvent::reopened)});
  EXPECT_EQ(document->source_changes, 1);
  // Equal: nothing.
  ASSERT_EQ(document->replace_source(0, titled, true, &ui, changed).code(), QEL_OK);
  EXPECT_EQ(document->source_changes, 1);
  // Another file, no reload: only the flag.
  SSourceDescription other(options.source(0));
  other.set_url(local(dir / "other").get());
  ASSERT_EQ(document->replace_source(0, other, false, &ui, changed).code(), QEL_OK);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(urls_equal(options.source(0).url.get(), local(dir / "left").get()));
  EXPECT_EQ(document->source_changes, 1);
}

TEST(SaveDialog, TheDefaultExtensionJoinsANameWithoutOneOfTheWildcard) {
  const struct {
    const char* name;
    const char* wildcard;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"/t/result", "Text files (*.txt)|*.txt", "txt", "/t/result.txt"},
      {"/t/result.TXT", "Text files (*.txt)|*.txt", "txt", "/t/result.TXT"},
      {"/t/result.c", "Text files (*.txt)|*.txt", ".txt", "/t/result.c.txt"},
      {"/t/result", "Text files (*.txt)|*.txt|All files (*.*)|*.*", "txt", "/t/result"},
      {"/t/result", "Any|*", "txt", "/t/result"},
      {"/t/a.h", "Sources|*.cpp;*.h", "cpp", "/t/a.h"},
      {"/t/a.status", "Merge Status Files (*.zphs)|*.zphs", "zphs", "/t/a.status.zphs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8(qx_apply_default_extension(text16(c.name), text16(c.wildcard), text16(c.extension))), c.expected);
  }
}

TEST(FolderItemRecord, ResetsKeepWhatTheyShould) {
  QxFolderItemRecord record;
  ASSERT_EQ(record.flags.size(), 20u);
  record.flags[1] = 1;
  record.values32[2] = 7;
  record.values64[3] = 1LL << 40;
  record.count = 4;
  record.reset_values();
  EXPECT_EQ(record.flags[1], 1);
  EXPECT_EQ(record.values32[2], 0);
  EXPECT_EQ(record.values64[3], 0);
  EXPECT_EQ(record.count, 4);
  record.flags[1] = 1;
  record.reset();
  EXPECT_EQ(record.flags[1], 0);
  EXPECT_EQ(record.count, 4);
}

}  // namespace
