// Saved documents and their envelope: a status file, a template and an XML
// report of a test-only document class written through realize and judged
// by xmllint, reopened with load_new_document into the same document, and
// every way a file fails to be recognised.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_load_save.h"
#include "documents/doc_realize.h"
#include "documents/doc_saved_envelope.h"
#include "foundation/core/qel_data_set.h"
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
#include "vfs/vfs_user_settings.h"

namespace {

namespace fs = std::filesystem;

using doc_files::read;
using doc_files::text16;
using doc_files::utf8;
using doc_files::write;

// xmllint's answer to an XPath expression over a file.
std::string xpath(const fs::path& file, const std::string& expression) {
  int status = -1;
  std::string out = command_output("xmllint --xpath \"" + expression + "\" " + file.string() + " 2>&1", &status);
  if (status != 0) return "xmllint failed (" + std::to_string(status) + "): " + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// A comparison document made by its class name, whose own part is one
// "body" element with a note.
class EnvelopeTestDocument final : public TestDocumentStubs<QxBivaneDocument> {
 public:
  EnvelopeTestDocument() : TestDocumentStubs(nullptr, &doc_test::text_type()) {
    m_full.options.document_type = &doc_test::text_type();
  }
  ~EnvelopeTestDocument() override { close_and_release(); }

  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target,
                                 VqUserInterface* ui, QxBivaneDocumentExportOptions* options,
                                 SVqUserSettings* settings, bool no_signature) override {
    return QxBivaneDocument::serialize_output(stream, format, target, ui, options, settings, no_signature);
  }
  QelSavedError save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                            VqUserInterface* ui, int32_t& io_format, QxBivaneDocumentExportOptions* options,
                            bool& handled) override {
    return QxBivaneDocument::save_output(direction, mode, format, settings, ui, io_format, options, handled);
  }
  void get_default_name(QelDescStr& out, bool long_form, int32_t format) override {
    QxBivaneDocument::get_default_name(out, long_form, format);
  }
  QelSavedError get_output_list(int32_t direction, int32_t format, QxOutputList& list,
                                QxBivaneDocumentExportOptions* options) override {
    return QxBivaneDocument::get_output_list(direction, format, list, options);
  }
  QelSavedError prepare_export(int32_t direction, int32_t format, SVqUserSettings* settings, VqUserInterface* ui,
                               QxBivaneDocumentExportOptions* options, QelSmartPtr<QxBvDocument>& delegate) override {
    return QxBivaneDocument::prepare_export(direction, format, settings, ui, options, delegate);
  }
  QxBivaneDocumentType* choose_document_type(const SActivity&, VqUserInterface*,
                                             SSourceCachedInformation*) override {
    return get_document_type();
  }
  QelSavedError save_to_xml_inner(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root,
                                  SSourceDescription*, QxBivaneDocumentExportOptions*, VqUserInterface*) override {
    formats_written.push_back(format);
    XmlSerializer::Node* body = nullptr;
    int32_t code = serializer.create_child_element(root, QEL_STR(u"body"), &body);
    if (!qel_is_error(code)) code = serializer.write_string(body, QEL_STR(u"note"), note, true);
    if (!qel_is_error(code)) serializer.end_element(body);
    return QelSavedError(QelError(code));
  }
  QelSavedError load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                    XmlSerializer::Node* root, SLoadedStartOptions& record,
                                    VqUserInterface* ui) override {
    format_read = format;
    XmlSerializer::Node* body = nullptr;
    int32_t code = serializer.open_element(root, QEL_STR(u"body"), &body);
    if (!qel_is_error(code)) code = serializer.read_string(body, QEL_STR(u"note"), note);
    if (qel_is_error(code)) return QelSavedError(QelError(code));
    return initialise(context, record.options, record.cache, nullptr, record.activity, record.context_word, 0, ui);
  }
  QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation* sources_cache,
                           SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity, uint32_t word,
                           uint32_t, VqUserInterface*) override {
    update_from_context(context, activity, word);
    m_full.options = options;
    if (options_set) m_full.set_all_documents_options(options_set);
    for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
      if (sources_cache) m_cache[slot] = sources_cache[slot];
      m_cache[slot].description = &m_full.options.source(slot);
    }
    return QelSavedError(QelError(QEL_OK));
  }
  bool apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                     VqUserInterface* ui) override {
    applied.push_back(options);
    return QxBivaneDocument::apply_options(options, forced, flags, ui);
  }
  SSourceCachedInformation* get_sources_cache() override { return m_cache; }
  SFullDocOptions& get_full_options() override { return m_full; }
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface*) override {
    m_full.options.source(slot) = source;
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface*) override {
    m_full.options.apply_source_settings(sources);
    return QelSavedError(QelError(QEL_OK));
  }
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions*, QelDescStr&) override { return false; }
  QelSavedError get_content_object(int32_t, void*) override { return unsupported(); }
  // The left/right pair's changed item (none: absent); a failure instead
  // when compare_failure is set.
  QelSavedError compute_statistics(QelDataSet& statistics, VqUserInterface*) override {
    if (qel_is_error(compare_failure.code())) return compare_failure;
    QelRefPtr<QelDataSetProfile> profile(new QelDataSetProfile());
    uint32_t flag = 0;
    for (const int32_t id : {20001, 100006}) (void)profile->add_member(id, QelDataType::int64, &flag, QelDescStr());
    statistics = QelDataSet(profile);
    if (left_right_changed >= 0) statistics.set_int64(*statistics.member(20001), left_right_changed);
    statistics.set_int64(*statistics.member(100006), 0);
    return QelSavedError(QelError(QEL_OK));
  }

  QelDescStr note{u"the body"};
  int64_t left_right_changed = -1;
  QelSavedError compare_failure;
  std::vector<int32_t> formats_written;
  int32_t format_read = -1;
  std::vector<SQxBivaneAllDocumentsOptions*> applied;

 private:
  SFullDocOptions m_full;
  SSourceCachedInformation m_cache[QX_SOURCE_SLOTS];

  wxDECLARE_DYNAMIC_CLASS(EnvelopeTestDocument);
};
wxIMPLEMENT_DYNAMIC_CLASS(EnvelopeTestDocument, QxBivaneDocument);

// A creatable class that is no document: counts its constructions.
class NotADocument : public wxObject {
 public:
  NotADocument() { ++made; }
  static inline int made = 0;
  wxDECLARE_DYNAMIC_CLASS(NotADocument);
};
wxIMPLEMENT_DYNAMIC_CLASS(NotADocument, wxObject);

namespace {

class SavedDocuments : public doc_files::SavingFixture {
 protected:
  SavedDocuments() : SavingFixture("bivane_saved_") {}
  void SetUp() override {
    SavingFixture::SetUp();
    current_set = new SQxBivaneAllDocumentsOptions;
    current_set->unique_id = QelGuid::from_hex("11223344556677880000000000000000");
    app.all_documents_options = current_set.get();
    document = new EnvelopeTestDocument;
    document->update(&app, 0);
    document_set = new SQxBivaneAllDocumentsOptions;
    document->get_full_options().set_all_documents_options(document_set.get());
  }
  void TearDown() override {
    document.reset();
    SavingFixture::TearDown();
  }

  // A three-way comparison of three files; the result slot has no URL.
  void three_sources() {
    const char* names[] = {"left.txt", "right.txt", "base.txt"};
    for (int32_t slot = 0; slot < 3; ++slot) {
      write(dir / names[slot], std::string("text of ") + names[slot] + "\n");
      SSourceDescription& source = document->get_full_options().options.source(slot);
      source.set_url(local(dir / names[slot]).get());
      source.title = text16(std::string("Title ") + names[slot]);
      source.loading().encoding = slot == 1 ? 1252 : QelEncoding::utf8;
      source.saving().use_signature = slot == 2;
      source.file_type_id = QelGuid::from_hex((std::string(31, '0') + char('1' + slot)).c_str());
      SSourceCachedInformation& cached = document->get_sources_cache()[slot];
      cached.mime_type = QEL_STR(u"text/plain");
      cached.last_metadata.size = 12.0 + slot;
      cached.last_metadata.modification_date = 45000.5 + slot;
      cached.last_metadata.mask = SQxFileMetaData::kSize | SQxFileMetaData::kModificationDate;
    }
    document->get_full_options().options.kind = 4;
  }

  // Saves the document as a status file (1) or template (2) through
  // realize, into the file.
  QelSavedError save_as(int32_t format, const fs::path& file) {
    QxBivaneDocumentExportOptions* found = nullptr;
    EXPECT_EQ(document->get_export_options(QX_DIRECTION_OUTPUT, format, found, true).code(), QEL_OK);
    auto* status = dynamic_cast<QxBivaneDocumentStatusExportOptions*>(found);
    EXPECT_NE(status, nullptr);
    if (!status) return QelSavedError(QelError(QEL_ERR_BAD_STATE));
    status->output->set_url(local(file).get());
    status->output->output = true;
    return document->realize(QX_DIRECTION_OUTPUT, 0, format, nullptr, nullptr, nullptr);
  }
  QelSavedError export_xml(const fs::path& file) {
    QxBivaneDocumentExportOptions* found = nullptr;
    EXPECT_EQ(document->get_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::xml, found, true).code(), QEL_OK);
    SEncodingProperties defaults;
    QelSerializableSmartPtr<SSourceDescription> where(new SSourceDescription(local(file).get(), false, defaults,
                                                                             defaults));
    EXPECT_EQ(found->set_location(0, where.get()).code(), QEL_OK);
    return document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::xml, nullptr, nullptr, found);
  }
  // Opens a saved file; the error is caught into the result.
  QelSavedError open(const fs::path& file, QelSmartPtr<QxBivaneDocument>& opened, int32_t format = 1,
                     bool reopen = false) {
    try {
      QxBivaneDocument::SActivity activity;
      activity.mode = QxBivaneDocument::SActivity::kMerge;
      QxBivaneDocument::load_new_document(opened, local(file).get(), &app, format, activity, reopen, nullptr);
      return QelSavedError(QelError(QEL_OK));
    } catch (const QelError& error) {
      return QelSavedError(error);
    }
  }

  QxHeadlessApp app;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> current_set;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> document_set;
  QelSmartPtr<EnvelopeTestDocument> document;
};

TEST_F(SavedDocuments, AStatusFileCarriesTheEnvelopeInItsOrder) {
  three_sources();
  const fs::path file = dir / "saved.zphs";
  ASSERT_EQ(save_as(QxOutputFormat::status, file).code(), QEL_OK);
  EXPECT_EQ(document->formats_written, std::vector<int32_t>{QxOutputFormat::status});

  EXPECT_EQ(xpath(file, "string(/comparison-status/@class)"), "EnvelopeTestDocument");
  EXPECT_EQ(xpath(file, "string(/comparison-status/@version)"), "3.0");
  const std::string date = xpath(file, "string(/comparison-status/@date)");
  EXPECT_TRUE(std::regex_match(date, std::regex("[0-9A-F]{16}"))) << date;
  EXPECT_EQ(xpath(file, "string(/comparison-status/start-options/@gui-type)"), "diff3");
  // One element per source with a URL, in slot order; none for the result.
  EXPECT_EQ(xpath(file, "count(/comparison-status/start-options/*)"), "3");
  EXPECT_EQ(xpath(file, "name(/comparison-status/start-options/*[1])"), "left");
  EXPECT_EQ(xpath(file, "name(/comparison-status/start-options/*[2])"), "right");
  EXPECT_EQ(xpath(file, "name(/comparison-status/start-options/*[3])"), "ancestor");
  EXPECT_EQ(xpath(file, "string(/comparison-status/start-options/right/@title)"), "Title right.txt");
  EXPECT_EQ(xpath(file, "string(/comparison-status/start-options/left/@mime-type)"), "text/plain");
  EXPECT_EQ(xpath(file, "count(/comparison-status/start-options/left/last-metadata)"), "1");
  EXPECT_EQ(xpath(file, "count(/comparison-status/start-options/left/saving-encoding-props)"), "1");
  // The root's attributes come in the order class, version, date, and the
  // document's own part after the start options.
  const std::string text = read(file);
  EXPECT_TRUE(std::regex_search(text, std::regex("<comparison-status class=\"[^\"]*\" version=\"3.0\" date=\"")))
      << text;
  EXPECT_EQ(xpath(file, "name(/comparison-status/*[2])"), "body");
  // UTF-8 with its mark and the declaration.
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(text.find("<?xml version=\"1.0\""), std::string::npos);
}

TEST_F(SavedDocuments, AnExportHasMetadataADatedTextAndEveryMember) {
  three_sources();
  const fs::path file = dir / "report.xml";
  ASSERT_EQ(export_xml(file).code(), QEL_OK);
  EXPECT_EQ(xpath(file, "string(/comparison-export/@version)"), "3.0");
  const std::string date = xpath(file, "string(/comparison-export/@date)");
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << date;
  EXPECT_EQ(xpath(file, "count(/comparison-export/start-options)"), "0");
  EXPECT_EQ(xpath(file, "string(/comparison-export/metadata/@gui-type)"), "diff3");
  // The export form: the loading encoding only, every member written.
  EXPECT_EQ(xpath(file, "count(/comparison-export/metadata/left/loading-encoding-props)"), "1");
  EXPECT_EQ(xpath(file, "count(/comparison-export/metadata/left/saving-encoding-props)"), "0");
  EXPECT_EQ(xpath(file, "string(/comparison-export/metadata/left/@output)"), "no");
  EXPECT_EQ(xpath(file, "string(/comparison-export/metadata/right/@mime-type)"), "text/plain");
  EXPECT_EQ(xpath(file, "count(/comparison-export/metadata/left/last-metadata)"), "1");
  EXPECT_EQ(document->formats_written, std::vector<int32_t>{QxOutputFormat::xml});
  // An export is no saved document.
  QelSmartPtr<QxBivaneDocument> opened;
  const QelSavedError refused = open(file, opened);
  EXPECT_EQ(refused.code(), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(utf8(refused.get_message()), "The document was not recognized");
}

TEST_F(SavedDocuments, ReopeningAStatusFileGivesBackWhatWasSaved) {
  three_sources();
  const fs::path file = dir / "saved.zphs";
  ASSERT_EQ(save_as(QxOutputFormat::status, file).code(), QEL_OK);

  QelSmartPtr<QxBivaneDocument> opened;
  ASSERT_EQ(open(file, opened).code(), QEL_OK);
  auto* again = dynamic_cast<EnvelopeTestDocument*>(opened.get());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->get_reference_count(), 1);
  EXPECT_EQ(again->format_read, QxOutputFormat::status);
  EXPECT_EQ(utf8(again->note), "the body");
  EXPECT_EQ(again->kind(), 4);
  EXPECT_EQ(again->context(), &app);
  EXPECT_EQ(again->context_word(), 1u);
  EXPECT_EQ(again->activity().mode, QxBivaneDocument::SActivity::kMerge);
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    SCOPED_TRACE(slot);
    const SSourceDescription& saved = document->get_full_options().options.source(slot);
    const SSourceDescription& read_back = again->get_full_options().options.source(slot);
    EXPECT_TRUE(read_back.same_source(saved));
    EXPECT_EQ(read_back.saving().use_signature, saved.saving().use_signature);
    EXPECT_EQ(read_back.file_type_id, saved.file_type_id);
    const SSourceCachedInformation& cached = again->get_sources_cache()[slot];
    EXPECT_EQ(utf8(cached.mime_type), slot < 3 ? "text/plain" : "");
    EXPECT_TRUE(cached.last_metadata.is_equal(document->get_sources_cache()[slot].last_metadata));
  }
  EXPECT_FALSE(again->get_full_options().options.source(3).url);
  // Saving it again writes the same file as a status file.
  const QxUrlPtr target = again->get_output_document_url();
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->equals(local(file).get()));
  QelDescStr name;
  again->get_default_name(name, true, QxOutputFormat::status);
  EXPECT_EQ(utf8(name), file.string());
  again->get_default_name(name, false, QxOutputFormat::status_or_template);
  EXPECT_EQ(utf8(name), "saved.zphs");
  again->get_output_name(name);
  EXPECT_EQ(utf8(name), "saved");
  // Saved without an option set, it belongs to the current one.
  EXPECT_EQ(again->get_options_set_key(), current_set->unique_id);
}

TEST_F(SavedDocuments, TheRootNotTheFormatAskedDecidesTheKind) {
  three_sources();
  const fs::path file = dir / "saved.zpht";
  ASSERT_EQ(save_as(QxOutputFormat::merge_template, file).code(), QEL_OK);
  EXPECT_EQ(xpath(file, "count(/comparison-template)"), "1");
  for (const int32_t format : {1, 2, 7, 9}) {
    SCOPED_TRACE(format);
    QelSmartPtr<QxBivaneDocument> opened;
    ASSERT_EQ(open(file, opened, format).code(), QEL_OK);
    auto* again = static_cast<EnvelopeTestDocument*>(opened.get());
    EXPECT_EQ(again->format_read, QxOutputFormat::merge_template);
    QxBivaneDocumentExportOptions* options = nullptr;
    ASSERT_EQ(again->get_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::status_or_template, options, false).code(),
              QEL_OK);
    EXPECT_EQ(options->unique_format, QxOutputFormat::merge_template);
  }
  // Other formats are refused before the file is read.
  for (const int32_t format : {0, 3, 4, 5, 6, 8}) {
    QelSmartPtr<QxBivaneDocument> opened;
    const QelSavedError refused = open(file, opened, format);
    EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED) << format;
    EXPECT_EQ(utf8(refused.get_message()), "format not supported for load_new_document");
  }
}

TEST_F(SavedDocuments, AReopenedSessionTakesItsOptionSetAndRecordsNoTarget) {
  three_sources();
  const fs::path file = dir / "session.zpht";
  ASSERT_EQ(save_as(QxOutputFormat::merge_template, file).code(), QEL_OK);
  QelSmartPtr<QxBivaneDocument> opened;
  ASSERT_EQ(open(file, opened, 2, true).code(), QEL_OK);
  auto* again = static_cast<EnvelopeTestDocument*>(opened.get());
  EXPECT_FALSE(again->get_output_document_url());
  // Without a client configuration no option set is found to apply.
  EXPECT_TRUE(again->applied.empty());
}

// The ways a file fails to open, each with its code and text.
TEST_F(SavedDocuments, FilesThatAreNotSavedDocuments) {
  const std::string head = "<?xml version=\"1.0\"?>\n";
  const std::string good_left =
      "<left output=\"no\" title=\"L\"><saving-encoding-props encoding=\"65535\" line_delimiter=\"100\" "
      "use_signature=\"no\" allow_approximations=\"no\"/><loading-encoding-props encoding=\"1252\" "
      "line_delimiter=\"100\" use_signature=\"no\" allow_approximations=\"no\"/></left>";
  struct Case {
    const char* name;
    std::string text;
    int32_t code;
    std::string message;  // a prefix; empty: not looked at
  };
  const Case cases[] = {
      {"export root", head + "<comparison-export class=\"EnvelopeTestDocument\" version=\"3.0\"/>",
       QEL_ERR_BAD_FORMAT, "The document was not recognized"},
      {"not XML", "plain text, no markup\n", QEL_ERR_BAD_FORMAT, "The document was not recognized"},
      {"empty file", "", QEL_ERR_BAD_FORMAT, "The document was not recognized"},
      {"no version", head + "<comparison-status class=\"EnvelopeTestDocument\"/>", QEL_ERR_BAD_FORMAT,
       "unknown or invalid document type: EnvelopeTestDocument"},
      {"no class", head + "<comparison-status version=\"3.0\"/>", QEL_ERR_BAD_FORMAT,
       "unknown or invalid document type: "},
      {"unknown class", head + "<comparison-status class=\"NoSuchDocument\" version=\"3.0\"/>", QEL_ERR_BAD_FORMAT,
       "unknown or invalid document type: NoSuchDocument"},
      {"not a document", head + "<comparison-status class=\"NotADocument\" version=\"3.0\"/>", QEL_ERR_BAD_FORMAT,
       "unknown or invalid document type: NotADocument"},
      {"abstract document class", head + "<comparison-status class=\"QxBivaneDocument\" version=\"3.0\"/>",
       QEL_ERR_BAD_FORMAT, "unknown or invalid document type: QxBivaneDocument"},
      {"no start options", head + "<comparison-status class=\"EnvelopeTestDocument\" version=\"3.0\"/>",
       QEL_ERR_BAD_FORMAT, "Document not recognized because of the following error: "},
      {"no gui-type",
       head + "<comparison-status class=\"EnvelopeTestDocument\" version=\"3.0\"><start-options/></comparison-status>",
       QEL_ERR_BAD_FORMAT, "Document not recognized because of the following error: "},
      {"gui-type no kind",
       head + "<comparison-template class=\"EnvelopeTestDocument\" version=\"3.0\"><start-options gui-type=\"diff9\"/>"
              "</comparison-template>",
       QEL_ERR_BAD_FORMAT, ""},
      {"left without title",
       head + "<comparison-template class=\"EnvelopeTestDocument\" version=\"3.0\"><start-options gui-type=\"diff2\">"
              "<left output=\"no\"/></start-options></comparison-template>",
       QEL_ERR_BAD_FORMAT, "Document not recognized because of the following error: "},
      {"one encoding element",
       head + "<comparison-template class=\"EnvelopeTestDocument\" version=\"3.0\"><start-options gui-type=\"diff2\">"
              "<left output=\"no\" title=\"L\"><loading-encoding-props encoding=\"1252\" use_signature=\"no\" "
              "allow_approximations=\"no\" line_delimiter=\"100\"/></left></start-options></comparison-template>",
       QEL_ERR_BAD_FORMAT, ""},
      {"url of no URL class",
       head + "<comparison-template class=\"EnvelopeTestDocument\" version=\"3.0\"><start-options gui-type=\"diff2\">"
              "<left output=\"no\" title=\"L\" encoding=\"1252\"><url class=\"NotADocument\"/></left></start-options>"
              "</comparison-template>",
       QEL_ERR_BAD_FORMAT, ""},
      {"no body of its own",
       head + "<comparison-template class=\"EnvelopeTestDocument\" version=\"3.0\"><start-options gui-type=\"diff2\">" +
           good_left + "</start-options></comparison-template>",
       QEL_ERR_BAD_FORMAT, "Document not recognized because of the following error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "case.zphs";
    write(file, c.text);
    const int made_before = NotADocument::made;
    QelSmartPtr<QxBivaneDocument> opened;
    const QelSavedError failed = open(file, opened);
    EXPECT_EQ(failed.code(), c.code);
    EXPECT_FALSE(opened);
    EXPECT_EQ(utf8(failed.get_message()).substr(0, c.message.size()), c.message);
    // A class that is no document is never made.
    EXPECT_EQ(NotADocument::made, made_before);
  }
  // Another version loads like "3.0"; the date is not read.
  write(dir / "other.zpht", head + "<comparison-template class=\"EnvelopeTestDocument\" version=\"2.5\" date=\"x\">"
                                   "<start-options gui-type=\"diff2\">" + good_left +
                                   "</start-options><body note=\"n\"/></comparison-template>");
  QelSmartPtr<QxBivaneDocument> opened;
  const QelSavedError other = open(dir / "other.zpht", opened);
  ASSERT_EQ(other.code(), QEL_OK) << utf8(other.get_message());
  EXPECT_EQ(opened->kind(), 3);
  EXPECT_EQ(utf8(opened->get_full_options().options.source(0).title), "L");
  // A slot without element reads back empty.
  EXPECT_FALSE(opened->get_full_options().options.source(1).url);
}

TEST_F(SavedDocuments, AMissingFileOrAFolderIsNoDocument) {
  QelSmartPtr<QxBivaneDocument> opened;
  const QelSavedError missing = open(dir / "absent.zphs", opened);
  EXPECT_EQ(missing.code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(utf8(missing.get_message()), "Item " + (dir / "absent.zphs").string() + " missing");
  fs::create_directories(dir / "folder.zphs");
  const QelSavedError folder = open(dir / "folder.zphs", opened);
  EXPECT_EQ(folder.code(), QEL_ERR_WRONG_TYPE);
  EXPECT_EQ(utf8(folder.get_message()), "a file was expected");
}

TEST_F(SavedDocuments, WritingRefusesOtherFormatsAndCanLeaveTheHeaderOut) {
  for (const int32_t format : {0, 6, 7, 9}) {
    QelByteStream bytes;
    const QelSavedError refused =
        document->serialize_output(&bytes, format, nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED) << format;
    EXPECT_EQ(utf8(refused.get_message()), "in QxBivaneDocument::serialize_output");
  }
  three_sources();
  const fs::path file = dir / "bare.xml";
  {
    QelSmartPtr<IQxDCFileStream> stream;
    QelSmartPtr<IQxDCFileSystem> file_system;
    const QxUrlPtr url = local(file);
    url->get_file_system(file_system);
    (void)file_system->create_file(url.get(), 0x80A, 1, nullptr, &stream, nullptr);
    ASSERT_TRUE(stream);
    {
      QelByteStream bytes(stream.get(), false);
      ASSERT_EQ(
          document->serialize_output(&bytes, QxOutputFormat::merge_template, nullptr, nullptr, nullptr, nullptr, true)
              .code(),
          QEL_OK);
      bytes.flush_buffer(false);
    }
    ASSERT_EQ(stream->Commit().code(), QEL_OK);
  }
  const std::string text = read(file);
  EXPECT_EQ(text.substr(0, 27), "<comparison-template class=") << text;
  EXPECT_EQ(xpath(file, "string(/comparison-template/start-options/@gui-type)"), "diff3");
}

// Shows messages into a list.
class MessageUi final : public VqUserInterface {
 public:
  int32_t show_message(const wxString& text, const wxString& caption, int32_t, int32_t) override {
    messages.push_back(std::string(caption.utf8_str()) + ": " + std::string(text.utf8_str()));
    return 0;
  }
  void begin_work(int32_t) override { ++work; }
  void end_work() override { --work; }
  std::vector<std::string> messages;
  int32_t work = 0;
};

std::string written_text(QelByteStream& bytes) {
  std::string text(4096, '\0');
  uint64_t got = 0;
  (void)bytes.read_at(0, text.data(), text.size(), &got);
  text.resize(got);
  return text;
}

TEST_F(SavedDocuments, APatchOfADocumentWithoutOneTellsWhetherTheFilesDiffer) {
  three_sources();
  document->get_full_options().options.kind = 3;
  const std::string left = (dir / "left.txt").string(), right = (dir / "right.txt").string();
  struct Case {
    int64_t changed;
    bool left_present, right_present;
    std::string line;
  };
  const Case cases[] = {
      {0, true, true, "Files " + left + " and " + right + " are identical\n"},
      {2, true, true, "Files " + left + " and " + right + " are different\n"},
      {-1, true, true, "Could not determine if files " + left + " and " + right + " are identical\n"},
      {0, true, false, "File " + left + " was removed\n"},
      {0, false, true, "File " + right + " was added\n"},
      {2, false, false, "Files  and  are different\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    document->left_right_changed = c.changed;
    for (int32_t slot : {0, 1}) {
      const bool present = slot == 0 ? c.left_present : c.right_present;
      const char* name = slot == 0 ? "left.txt" : "right.txt";
      document->get_full_options().options.source(slot).set_url(present ? local(dir / name).get() : nullptr);
    }
    QelByteStream bytes;
    SSourceDescription target;
    target.saving().encoding = QelEncoding::utf8;
    target.saving().use_signature = false;
    ASSERT_EQ(document->serialize_output(&bytes, QxOutputFormat::unix_patch, &target, nullptr, nullptr, nullptr, false)
                  .code(),
              QEL_OK);
    EXPECT_EQ(written_text(bytes), c.line);
  }
  // A name holding a placeholder stays as it is.
  {
    document->left_right_changed = 2;
    document->get_full_options().options.source(0).set_url(local(dir / "l$1.txt").get());
    document->get_full_options().options.source(1).set_url(local(dir / "right.txt").get());
    QelByteStream bytes;
    ASSERT_EQ(document->serialize_output(&bytes, QxOutputFormat::unix_patch, nullptr, nullptr, nullptr, nullptr, true)
                  .code(),
              QEL_OK);
    EXPECT_EQ(written_text(bytes), "Files " + (dir / "l$1.txt").string() + " and " + right + " are different\n");
    document->get_full_options().options.source(0).set_url(local(dir / "left.txt").get());
  }
  // The roles come from the patch options.
  document->get_full_options().options.source(1).set_url(local(dir / "right.txt").get());
  QxBivaneDocumentExportOptions* found = nullptr;
  ASSERT_EQ(document->get_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::unix_patch, found, true).code(), QEL_OK);
  auto* patch = static_cast<QxBivaneDocumentUnixPatchExportOptions*>(found);
  patch->last_source = 2;
  patch->last_target = 3;
  QelByteStream bytes;
  ASSERT_EQ(document->serialize_output(&bytes, QxOutputFormat::unix_patch, nullptr, nullptr, patch, nullptr, true).code(),
            QEL_OK);
  EXPECT_EQ(written_text(bytes), "File " + (dir / "base.txt").string() + " was removed\n");
}

TEST_F(SavedDocuments, CompareAndReportShowsOneMessageOrReportsTheFailure) {
  three_sources();
  MessageUi ui;
  document->left_right_changed = 0;
  ASSERT_EQ(document->compare_and_report(&ui).code(), QEL_OK);
  document->left_right_changed = 1;
  ASSERT_EQ(document->compare_and_report(&ui).code(), QEL_OK);
  document->left_right_changed = -1;
  ASSERT_EQ(document->compare_and_report(&ui).code(), QEL_OK);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"Comparison result: The documents are identical",
                                                   "Comparison result: The documents are different",
                                                   "Comparison result: The documents are different"}));
  EXPECT_EQ(ui.work, 0);
  document->compare_failure = QelSavedError(QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"Item x missing")));
  EXPECT_EQ(document->compare_and_report(&ui).code(), QEL_ERR_NOT_FOUND);
  ASSERT_EQ(app.errors.size(), 1u);
  EXPECT_EQ(app.errors[0].code, QEL_ERR_NOT_FOUND);
  EXPECT_EQ(ui.messages.size(), 3u);
  EXPECT_EQ(ui.work, 0);
}

QelSavedError choose_in_test(const QelDescStr&, const QelDescStr&, const QelDescStr&, wxWindow*, QelDescStr& chosen);
fs::path g_chosen;
QelSavedError choose_in_test(const QelDescStr&, const QelDescStr&, const QelDescStr&, wxWindow*, QelDescStr& chosen) {
  if (g_chosen.empty()) return QelSavedError(QelError(QEL_ERR_CANCELED));
  chosen = text16(g_chosen.string());
  return QelSavedError(QelError(QEL_OK));
}
QelSavedError report_in_test(QxBivaneDocument*, VqUserInterface*, int32_t format, SQxBivaneAllDocumentsOptions*,
                             int32_t& chosen, bool& written) {
  chosen = format == QxOutputFormat::report_choice ? QxOutputFormat::html : format;
  written = format == QxOutputFormat::report_choice;
  return QelSavedError(QelError(QEL_OK));
}

TEST_F(SavedDocuments, SaveOutputAsksWhereToWriteOnlyWhenItMay) {
  three_sources();
  document->get_full_options().options.kind = 5;
  int32_t format = -1;
  bool handled = true;
  // The result without an output: ask mode 0 may not ask.
  QelSavedError saved = document->save_output(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, nullptr, nullptr,
                                              format, nullptr, handled);
  EXPECT_EQ(saved.code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(utf8(saved.get_message()), "output locations not well specified");
  EXPECT_FALSE(handled);
  EXPECT_EQ(format, QxOutputFormat::result);
  // Asked, the chosen file becomes the output (the filter's all-files
  // pattern adds no extension).
  qx_set_file_selector(choose_in_test);
  g_chosen = dir / "merged";
  ASSERT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::result, nullptr, nullptr, format, nullptr,
                                  handled)
                .code(),
            QEL_OK);
  const SSourceDescription& output = document->get_full_options().options.source(3);
  ASSERT_TRUE(output.url);
  EXPECT_TRUE(output.url->equals(local(dir / "merged").get()));
  EXPECT_TRUE(output.output);
  // Now known, it is not asked again; ask mode 1 always asks.
  g_chosen.clear();
  EXPECT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, nullptr, nullptr, format, nullptr,
                                  handled)
                .code(),
            QEL_OK);
  EXPECT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 1, QxOutputFormat::result, nullptr, nullptr, format, nullptr,
                                  handled)
                .code(),
            QEL_ERR_CANCELED);
  qx_set_file_selector(nullptr);

  // A saved document goes through its export options: a known target and
  // the format of its extension.
  EXPECT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::status_or_template, nullptr, nullptr, format,
                                  nullptr, handled)
                .code(),
            QEL_ERR_BAD_STATE);
  QxBivaneDocumentExportOptions* found = nullptr;
  ASSERT_EQ(document->get_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::status_or_template, found, true).code(),
            QEL_OK);
  static_cast<QxBivaneDocumentStatusExportOptions*>(found)->output->set_url(local(dir / "s.zpht").get());
  ASSERT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::status_or_template, nullptr, nullptr, format,
                                  nullptr, handled)
                .code(),
            QEL_OK);
  EXPECT_EQ(format, QxOutputFormat::merge_template);

  // Reports: nothing asked in mode 0; otherwise the reports dialog, which
  // may write the report itself.
  format = -1;
  EXPECT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::xml, nullptr, nullptr, format, nullptr,
                                  handled)
                .code(),
            QEL_OK);
  EXPECT_EQ(format, -1);
  EXPECT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::xml, nullptr, nullptr, format, nullptr,
                                  handled)
                .code(),
            QEL_ERR_NOT_SUPPORTED);
  qx_set_reports_dialog(report_in_test);
  ASSERT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::report_choice, nullptr, nullptr, format, nullptr,
                                  handled)
                .code(),
            QEL_OK);
  EXPECT_EQ(format, QxOutputFormat::html);
  EXPECT_TRUE(handled);
  // Written by the dialog, the chosen format's options are in the set.
  QxBivaneDocumentExportOptions* html = nullptr;
  EXPECT_EQ(document->find_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::html, html).code(), QEL_OK);
  EXPECT_NE(html, nullptr);
  qx_set_reports_dialog(nullptr);

  // A single source saved as a status file saves its result.
  document->get_full_options().options.kind = 2;
  format = -1;
  EXPECT_EQ(document->save_output(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::status, nullptr, nullptr, format, nullptr,
                                  handled)
                .code(),
            QEL_OK);
  EXPECT_EQ(format, QxOutputFormat::result);
}

// Answers yes to every question, asking that the answer be remembered,
// and gives a window of the test's as the parent of dialogs (never shown,
// so never dereferenced).
class YesUi final : public VqUserInterface {
 public:
  QelError ask_question(const QelDescStr&, const VqAnswerSet*, int32_t, bool* remember, int32_t& answer,
                        int32_t) override {
    ++asked;
    if (remember) *remember = true;
    answer = VQ_ANSWER_POSITIVE;
    return QelError(QEL_OK);
  }
  wxWindow* get_parent_window() override { return reinterpret_cast<wxWindow*>(&window_marker); }
  int32_t asked = 0;
  int window_marker = 0;
};

// Status options whose check first asks a remembered question with the
// answers and the user interface it is given, as options that ask the
// user would.
class AskingStatusOptions final : public QxBivaneDocumentStatusExportOptions {
 public:
  QelSavedError check_output_location(bool is_export_flag, int32_t mode, int32_t format, SVqUserSettings* answers,
                                      VqUserInterface* ui, QxBivaneDocument* document, wxWindow* parent,
                                      int32_t* chosen) override {
    seen.push_back({answers, ui, document, parent});
    if (mode != 0) {
      if (!answers) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no answers")));
      int32_t answer = VQ_ANSWER_NONE;
      const QelError asked = answers->validate_yesno_question(ui, QX_QUESTION_INCLUSIVE_MERGE, answer, nullptr, 0,
                                                              SVqUserSettings::kRememberAsQuestion);
      if (qel_is_error(asked.code())) return QelSavedError(asked);
      if (answer != VQ_ANSWER_POSITIVE) return QelSavedError(QelError(QEL_ERR_CANCELED));
    }
    return QxBivaneDocumentStatusExportOptions::check_output_location(is_export_flag, mode, format, answers, ui,
                                                                      document, parent, chosen);
  }
  struct Seen {
    SVqUserSettings* answers;
    VqUserInterface* ui;
    QxBivaneDocument* document;
    wxWindow* parent;
  };
  std::vector<Seen> seen;
};

TEST_F(SavedDocuments, SaveOutputHandsTheCheckTheCallersAnswersOrOnesThatLastForTheCall) {
  three_sources();
  QelSerializableSmartPtr<AskingStatusOptions> options(new AskingStatusOptions);
  options->output->set_url(local(dir / "s.zphs").get());
  YesUi ui;
  int32_t format = -1;
  bool handled = true;
  const auto save = [&](int32_t mode, SVqUserSettings* settings) {
    return document
        ->save_output(QX_DIRECTION_OUTPUT, mode, QxOutputFormat::status, settings, &ui, format, options.get(), handled)
        .code();
  };
  // The caller's own answers: asked once, the answer kept there for the
  // calls after.
  SVqUserSettings mine;
  ASSERT_EQ(save(1, &mine), QEL_ERR_NOT_SUPPORTED);  // no save dialog in this run
  ASSERT_EQ(save(2, &mine), QEL_OK);
  EXPECT_EQ(ui.asked, 1);
  EXPECT_EQ(mine.get_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE), VQ_ANSWER_POSITIVE);
  EXPECT_EQ(format, QxOutputFormat::status);
  EXPECT_FALSE(handled);
  ASSERT_EQ(options->seen.size(), 2u);
  for (const AskingStatusOptions::Seen& seen : options->seen) {
    EXPECT_EQ(seen.answers, &mine);
    EXPECT_EQ(seen.ui, &ui);
    EXPECT_EQ(seen.document, document.get());
    EXPECT_EQ(seen.parent, ui.get_parent_window());
  }
  // Without them, answers of the call: a new object each time, so the
  // question comes again; nothing reaches the caller's.
  options->seen.clear();
  ui.asked = 0;
  ASSERT_EQ(save(2, nullptr), QEL_OK);
  ASSERT_EQ(save(2, nullptr), QEL_OK);
  EXPECT_EQ(ui.asked, 2);
  ASSERT_EQ(options->seen.size(), 2u);
  EXPECT_NE(options->seen[0].answers, nullptr);
  EXPECT_NE(options->seen[0].answers, &mine);
  // Mode 0 asks nothing.
  ASSERT_EQ(save(0, nullptr), QEL_OK);
  EXPECT_EQ(ui.asked, 2);
}

// The file the save dialog of the status options answers (empty:
// cancelled), and the interfaces and parents it was shown for.
fs::path g_status_answer;
std::vector<std::pair<VqUserInterface*, wxWindow*>> g_status_shown;
QelSavedError status_dialog_in_test(VqUserInterface* ui, const QelDescStr&, const QelDescStr&, const QelDescStr&,
                                    IQxDCVFSUrl*, wxWindow* parent, QxUrlPtr& chosen) {
  g_status_shown.emplace_back(ui, parent);
  if (g_status_answer.empty()) return QelSavedError(QelError(QEL_ERR_CANCELED));
  chosen = make_local_url(text16(g_status_answer.string()), false);
  return QelSavedError(QelError(QEL_OK));
}

TEST_F(SavedDocuments, ASaveWithoutAKnownFileAsksTheUserInterfaceWhereAndWritesThere) {
  three_sources();
  YesUi ui;
  QxBivaneDocumentStatusExportOptions::set_save_dialog(status_dialog_in_test);
  // Cancelled: nothing written, the cancel is the result.
  g_status_shown.clear();
  g_status_answer.clear();
  EXPECT_EQ(document->realize(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::status_or_template, nullptr, &ui, nullptr).code(),
            QEL_ERR_CANCELED);
  // A template chosen for format 7: it is written as a template, and the
  // next save in mode 2 writes there again without asking.
  g_status_answer = dir / "chosen.zpht";
  ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::status_or_template, nullptr, &ui, nullptr).code(),
            QEL_OK);
  EXPECT_NE(read(dir / "chosen.zpht").find("<comparison-template class="), std::string::npos);
  fs::remove(dir / "chosen.zpht");
  ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::status_or_template, nullptr, &ui, nullptr).code(),
            QEL_OK);
  EXPECT_TRUE(fs::exists(dir / "chosen.zpht"));
  ASSERT_EQ(g_status_shown.size(), 2u);
  for (const auto& [shown_ui, parent] : g_status_shown) {
    EXPECT_EQ(shown_ui, &ui);
    EXPECT_EQ(parent, ui.get_parent_window());
  }
  EXPECT_EQ(ui.asked, 0);
  QxBivaneDocumentStatusExportOptions::set_save_dialog(nullptr);
}

// Records the sources records it hears of, and whether the document had
// already taken each one.
class RecordingSourcesWatcher final : public IQxSourcesInfoWatcher {
 public:
  explicit RecordingSourcesWatcher(QxBivaneDocument& document) : m_document(document) {}
  void on_sources_info_changed(const SDocumentSourcesInfo& sources) override {
    heard.push_back(sources);
    taken_before.push_back(static_cast<bool>(m_document.get_full_options().options.source(3).url));
  }
  std::vector<SDocumentSourcesInfo> heard;
  std::vector<bool> taken_before;

 private:
  QxBivaneDocument& m_document;
};

TEST_F(SavedDocuments, TheChosenOutputIsTheOneChangedSourceAndItsWatcherHearsFirst) {
  three_sources();
  document->get_full_options().options.kind = 5;
  RecordingSourcesWatcher watcher(*document);
  document->set_sources_info_watcher(&watcher);
  qx_set_file_selector(choose_in_test);
  const auto save_result = [&] {
    int32_t format = -1;
    bool handled = false;
    return document
        ->save_output(QX_DIRECTION_OUTPUT, 2, QxOutputFormat::result, nullptr, nullptr, format, nullptr, handled)
        .code();
  };
  // Cancelled: nobody hears of anything.
  g_chosen.clear();
  EXPECT_EQ(save_result(), QEL_ERR_CANCELED);
  EXPECT_TRUE(watcher.heard.empty());
  // Chosen: the record names the file as the output, marks the output and
  // nothing else changed, and reaches the watcher before the document.
  g_chosen = dir / "merged.txt";
  ASSERT_EQ(save_result(), QEL_OK);
  ASSERT_EQ(watcher.heard.size(), 1u);
  const SDocumentSourcesInfo& heard = watcher.heard[0];
  EXPECT_EQ(std::vector<bool>(heard.changed, heard.changed + 4), (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(heard.output_flags[3]);
  ASSERT_TRUE(heard.output_description->url);
  EXPECT_TRUE(heard.output_description->url->equals(local(dir / "merged.txt").get()));
  EXPECT_EQ(heard.watcher, &watcher);
  EXPECT_EQ(watcher.taken_before, std::vector<bool>{false});
  EXPECT_TRUE(document->get_full_options().options.source(3).url->equals(local(dir / "merged.txt").get()));
  // Known now: not asked, nothing heard; the document's own snapshot
  // changes nothing.
  EXPECT_EQ(save_result(), QEL_OK);
  EXPECT_EQ(watcher.heard.size(), 1u);
  const SDocumentSourcesInfo own = document->get_sources_cache_info();
  EXPECT_EQ(std::vector<bool>(own.changed, own.changed + 4), std::vector<bool>(4, false));
  qx_set_file_selector(nullptr);
  document->set_sources_info_watcher(nullptr);
}

TEST(SavedDocumentNames, ExtensionsAndRecognisedNames) {
  const std::pair<int32_t, const char*> extensions[] = {{0, ""},         {1, ".zphs"}, {2, ".zpht"}, {3, ".patch"},
                                                        {4, ".xml"},     {5, ".html"}, {7, ""},      {9, ""}};
  for (const auto& [format, extension] : extensions)
    EXPECT_EQ(utf8(QxBivaneDocument::get_natural_extension(format)), extension) << format;
  const std::pair<const char16_t*, bool> names[] = {
      {u"/a/b.zphs", true},  {u"b.zpht", true},     {u"/a/b.xml", false}, {u"/a/zphs", false},
      {u"/a/b.ZPHS", false}, {u"/a/b.zphs.bak", false}, {u"/a.zphs/b", false}};
  for (const auto& [name, saved] : names)
    EXPECT_EQ(QxBivaneDocument::is_saved_document_file(QelDescStr(name)), saved) << utf8(QelDescStr(name));
}

TEST(SavedDocumentUrls, ALocalUrlHasNoCredentialsToLose) {
  register_local_file_system_plugin();
  const QxUrlPtr url = make_local_url(QEL_STR(u"/tmp/a b.txt"), false);
  EXPECT_EQ(qx_url_without_credentials(url.get()).get(), url.get());
  EXPECT_FALSE(qx_url_without_credentials(nullptr));
}

}  // namespace
