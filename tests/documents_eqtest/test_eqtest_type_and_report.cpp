// The equality-test type in the registry (key, texts, kind, flags,
// recognition after every other type, statistics layout, its options in
// every option set), its empty options record, the XML report judged by
// xmllint, and the operations the document refuses with their texts,
// refused before anything is written.
#include <wx/object.h>

#include <string>

#include "documents/doc_export_options.h"
#include "documents/doc_windows.h"
#include "documents/eqtest/doc_eqtest_options.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "options/records/options_encoding.h"
#include "tests/documents_eqtest/eqtest_fixture.h"
#include "tests/vfs/vfs_test_interpreter.h"
#include "xml/xml_serializer.h"

namespace {

using eqtest::EqTestFixture;
using eqtest::read;
using eqtest::text16;
using eqtest::utf8;
using Type = QxBivaneEqTestDocumentType;

TEST(EqTestType, RegisteredWithItsDescription) {
  Type& type = qx_equality_test_document_type();
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QEL_STR(u"equality-test")), &type);
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QEL_STR(u"Equality-Test")), nullptr);
  EXPECT_EQ(type.key().get_encoding(), QelEncoding::us_ascii);
  EXPECT_EQ(utf8(type.get_label(true)), "Equality Test Document");
  const SQxDocumentTypeDescription& description = type.description();
  EXPECT_EQ(utf8(description.mime_pattern), "application/octet-stream");
  EXPECT_EQ(description.document_class, wxCLASSINFO(QxBivaneEqTestDocument));
  EXPECT_EQ(description.comparison_options_class, wxCLASSINFO(QxBvEqTestOptions));
  EXPECT_EQ(description.file_type_options_class, nullptr);
  EXPECT_EQ(type.kind_number(), 8);
  EXPECT_FALSE(type.has_viewer());
  EXPECT_FALSE(type.works_on_folders());
  EXPECT_FALSE(type.supports_merge());
  EXPECT_EQ(type.recognition_priority(), 1000001);

  // Every file is recognised, by the last type of the list.
  const std::vector<SQxTypeRecognizer>& list = qx_recognition_list();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().type, &type);
  EXPECT_NE(dynamic_cast<QelMime::AnyFileRecognizer*>(list.back().recognizer.get()), nullptr);

  // Made by name, and its options too.
  QelSmartPtr<QxBivaneDocument> document(type.create_document());
  ASSERT_NE(dynamic_cast<QxBivaneEqTestDocument*>(document.get()), nullptr);
  EXPECT_EQ(document->get_document_type(), &type);
  EXPECT_FALSE(document->has_viewer());
  EXPECT_FALSE(document->works_on_folders());
  EXPECT_FALSE(document->is_loaded());
  EXPECT_EQ(utf8(document->get_export_menu_name()), "fnNoExportMenu");
  EXPECT_TRUE(document->get_toolbar_name().is_empty());
  EXPECT_TRUE(document->get_options_menu_name().is_empty());
  wxObject* options = wxCreateDynamicObject("QxBvEqTestOptions");
  ASSERT_NE(dynamic_cast<QxBvEqTestOptions*>(options), nullptr);
  delete options;
  // Every option set keeps one under the type's key.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  const auto kept = set->get_document_type_options(type.key(), true);
  EXPECT_NE(dynamic_cast<QxBvEqTestOptions*>(kept.get()), nullptr);
}

TEST(EqTestType, ScriptClassEqTestDocumentOverDocument) {
  vfs_test::Interpreter interpreter;
  static const QelScriptClassDescriptor kBase[] = {
      {QEL_STR(u"Document"), QelDescStr(), wxCLASSINFO(QelInterpretObject), nullptr, 0}};
  const SQelScriptRegistration base{nullptr, 0, kBase, 1};
  ASSERT_EQ(interpreter.instance().register_classes(base, nullptr), 0);
  const SQelScriptRegistration* classes = qx_equality_test_document_type().description().script_classes;
  ASSERT_NE(classes, nullptr);
  ASSERT_EQ(interpreter.instance().register_classes(*classes, nullptr), 0);
  QelVariant document, eqtest;
  interpreter.instance().get_global(document, QEL_STR(u"Document"));
  interpreter.instance().get_global(eqtest, QEL_STR(u"EqTestDocument"));
  ASSERT_TRUE(document.is_object());
  ASSERT_TRUE(eqtest.is_object());
  EXPECT_EQ(eqtest.object()->get_prototype(interpreter.stack()), document.object());
}

TEST(EqTestType, StatisticsLayoutPerPairAndGlobal) {
  QelRefPtr<QelDataSetProfile> profile = qx_equality_test_document_type().get_statistics_profile();
  const struct {
    int32_t id;
    const char* name;
    uint32_t type;
  } kItems[] = {
      {1, "all/pair[@roles='0,1']/granularity[@type='files']/@changed", QelDataType::int64},
      {2000, "all/pair[@roles='0,1']/granularity[@type='files-binary']/@changed", QelDataType::int32},
      {12036, "all/pair[@roles='0,2']/granularity[@type='byteblocks']/@not-yet-compared", QelDataType::int64},
      {22043, "all/pair[@roles='1,2']/granularity[@type='bytes']/@unchanged", QelDataType::int64},
      {22046, "all/pair[@roles='1,2']/granularity[@type='bytes']/@not-yet-compared", QelDataType::int64},
      {29900, "", QelDataType::int64},
      {109901, "", QelDataType::int64},
  };
  for (const auto& item : kItems) {
    const QelDataSetProfile::SDataDescription* member = profile->get_member_by_id(item.id);
    ASSERT_NE(member, nullptr) << item.id;
    EXPECT_EQ(utf8(member->name), item.name);
    if (item.id != 1) {
      EXPECT_EQ(member->type, item.type) << item.id;
    }
  }
  // The identifiers the type leaves free.
  for (const int32_t absent : {2035, 2045, 2001, 1000, 22047})
    EXPECT_EQ(profile->get_member_by_id(absent), nullptr) << absent;
}

TEST(EqTestOptions, AnEmptyElementAndRecordsThatAreAlwaysEqual) {
  QelSerializableSmartPtr<QxBvEqTestOptions> first(new QxBvEqTestOptions);
  QelSerializableSmartPtr<QxBvEqTestOptions> second(new QxBvEqTestOptions);
  XmlSerializer serializer;
  XmlSerializer::Node* root = nullptr;
  ASSERT_EQ(serializer.begin_element(nullptr, QEL_STR(u"set"), &root), QEL_OK);
  for (const bool force : {false, true}) {
    XmlSerializer::Node* parent = nullptr;
    ASSERT_EQ(serializer.create_child_element(root, force ? QEL_STR(u"forced") : QEL_STR(u"plain"), &parent), QEL_OK);
    ASSERT_EQ(first->save(serializer, QEL_STR(u"equality-test"), parent, force), QEL_OK);
  }
  const std::string written = utf8(serializer.to_text(root));
  EXPECT_EQ(written, "<set><plain><equality-test/></plain><forced><equality-test/></forced></set>") << written;
  XmlSerializer::Node* plain = nullptr;
  ASSERT_EQ(serializer.open_element(root, QEL_STR(u"plain"), &plain), QEL_OK);
  EXPECT_EQ(second->load(serializer, QEL_STR(u"equality-test"), plain), QEL_OK);
  EXPECT_EQ(second->load(serializer, QEL_STR(u"missing"), plain), QEL_ERR_XML_NODE);

  EXPECT_TRUE(first->is_equal(*second));
  second->assign(*first);
  for (const int32_t aspect : {0, 1, 2, 3}) EXPECT_EQ(first->is_aspect_equal(*second, aspect), aspect == 1);
  // Another class is refused.
  QelSerializableSmartPtr<SEncodingProperties> stranger(new SEncodingProperties);
  for (const bool assigning : {false, true}) {
    try {
      if (assigning)
        first->assign(*stranger);
      else
        (void)first->is_equal(*stranger);
      ADD_FAILURE() << "another class was taken";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_TYPE);
    }
  }
  // Cloned by class.
  const auto clone = IQxConfigurationObject::clone(*first);
  EXPECT_NE(dynamic_cast<QxBvEqTestOptions*>(clone.get()), nullptr);
}

class EqTestReport : public EqTestFixture {
 protected:
  // An XML report of the document into the path, through the save entry.
  QelSavedError export_to(QxBivaneEqTestDocument& document, const std::string& path, const std::string& title,
                          bool statistics_only = false) {
    QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> report(new QxBivaneDocumentXmlExportOptions);
    report->file_report_title = text16(title);
    report->statistics_only = statistics_only;
    SEncodingProperties defaults;
    QelSerializableSmartPtr<SSourceDescription> where(
        new SSourceDescription(local(path).get(), false, defaults, defaults));
    EXPECT_EQ(report->set_location(0, where.get()).code(), QEL_OK);
    return document.realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::xml, nullptr, &ui, report.get());
  }
  static std::string xpath(const std::string& path, const std::string& expression) {
    std::string value =
        command_output("xmllint --xpath " + shell_quoted(expression) + " " + shell_quoted(path) + " 2>&1");
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
};

TEST_F(EqTestReport, TheXmlReportCarriesTheVerdictsForXmllint) {
  const std::string left = file("left.bin", "12345");
  const std::string right = file("right.bin", "12345");
  const std::string ancestor = file("ancestor.bin", "1234567");
  auto document = open_files(4, left, right, ancestor);
  const std::string report = (dir / "report.xml").string();
  ASSERT_EQ(export_to(*document, report, "Byte <check> & more").code(), QEL_OK);
  int status = -1;
  const std::string lint = command_output("xmllint --noout " + shell_quoted(report) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << lint << read(report);
  const std::string pair = "/comparison-export/statistics/all/pair";
  const struct {
    std::string expression;
    std::string value;
  } kExpected[] = {
      {"string(/comparison-export/@object-type)", "eqtest-file"},
      {"string(/comparison-export/@title)", "Byte <check> & more"},
      {"string(/comparison-export/metadata/@gui-type)", "diff3"},
      {"count(/comparison-export/options)", "1"},
      {"count(/comparison-export/options/*)", "0"},
      {"string(" + pair + "[@roles='1,2']/granularity[@type='files']/@unchanged)", "1"},
      {"string(" + pair + "[@roles='1,2']/granularity[@type='files-binary']/@changed)", "0"},
      {"string(" + pair + "[@roles='0,1']/granularity[@type='files']/@changed)", "1"},
      {"string(" + pair + "[@roles='0,2']/granularity[@type='files-binary']/@changed)", "1"},
      {"string(" + pair + "[@roles='1,2']/granularity[@type='bytes']/@changed)", "10"},
      {"string(" + pair + "[@roles='0,1']/granularity[@type='byteblocks']/@changed)", "1"},
      {"count(" + pair + "/granularity[@type='bytes']/@unchanged)", "0"},
  };
  for (const auto& item : kExpected) EXPECT_EQ(xpath(report, item.expression), item.value) << item.expression;

  // Only the statistics asked for: no title; an empty title is none either.
  const std::string counts = (dir / "counts.xml").string();
  ASSERT_EQ(export_to(*document, counts, "Left out", true).code(), QEL_OK);
  EXPECT_EQ(xpath(counts, "count(/comparison-export/@title)"), "0");
  EXPECT_EQ(xpath(counts, "string(/comparison-export/@object-type)"), "eqtest-file");
  const std::string untitled = (dir / "untitled.xml").string();
  ASSERT_EQ(export_to(*document, untitled, "").code(), QEL_OK);
  EXPECT_EQ(xpath(untitled, "count(/comparison-export/@title)"), "0");

  // An identical two-way test lands on the "unchanged" byte items.
  auto same = open_files(3, left, right);
  const std::string identical = (dir / "identical.xml").string();
  ASSERT_EQ(export_to(*same, identical, "t").code(), QEL_OK);
  EXPECT_EQ(xpath(identical, "string(" + pair + "[@roles='1,2']/granularity[@type='bytes']/@unchanged)"), "10");
  EXPECT_EQ(xpath(identical, "count(" + pair + "[@roles='0,1'])"), "0");
}

TEST_F(EqTestReport, ASingleFileIsNeverReportedAndNothingIsSavedAsAStatusOrTemplate) {
  const std::string left = file("left.bin", "abc");
  const std::string right = file("right.bin", "abd");
  for (const int32_t kind : {1, 2}) {
    QelSavedError loaded;
    auto single = open_files(kind, left, "", "", &loaded);
    EXPECT_EQ(loaded.code(), QEL_ERR_NOT_HANDLED);
    EXPECT_EQ(utf8(loaded.get_message()), "this type of document cannot yet be viewed");
    const std::string report = (dir / ("single" + std::to_string(kind) + ".xml")).string();
    const QelSavedError refused = export_to(*single, report, "t");
    EXPECT_EQ(refused.code(), QEL_ERR_INCONSISTENT);
    EXPECT_FALSE(std::filesystem::exists(report) && std::filesystem::file_size(report) > 0);
    XmlSerializer serializer;
    EXPECT_EQ(single->export_xml_html(serializer, serializer.root(), nullptr, &ui).code(), QEL_ERR_INCONSISTENT);
  }

  for (const int32_t kind : {1, 2, 3}) {
    QelSavedError loaded;
    auto document = open_files(kind, left, kind == 3 ? right : "", "", &loaded);
    for (const int32_t format : {QxOutputFormat::status, QxOutputFormat::merge_template}) {
      SCOPED_TRACE(kind);
      const std::string target = (dir / ("saved" + std::to_string(kind) + std::to_string(format))).string();
      QelByteStream stream;
      ASSERT_EQ(stream.open_file(text16(target), QelOpenMode::write | QelOpenMode::create_always).code(), QEL_OK);
      const QelSavedError refused = document->serialize_output(&stream, format, nullptr, &ui, nullptr, nullptr, false);
      EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
      EXPECT_EQ(utf8(refused.get_message()), "Saving binary document as Status or Template is not supported");
      stream.reset();
      EXPECT_EQ(std::filesystem::file_size(target), 0u);
      XmlSerializer serializer;
      EXPECT_EQ(document->save_to_xml_inner(format, serializer, serializer.root(), nullptr, nullptr, &ui).code(),
                QEL_ERR_NOT_SUPPORTED);
    }
  }
}

TEST_F(EqTestReport, RefusedOperationsGiveTheirCodesAndTexts) {
  auto document = open_files(3, file("l", "a"), file("r", "a"));
  for (const bool viewer : {true, false}) {
    try {
      QxDiffViewer* window = nullptr;
      IQxCoordinator* coordinator = nullptr;
      (void)(viewer ? document->create_viewer(nullptr, nullptr, QelDescStr(), SQxViewerCreation(), window)
                    : document->create_coordinator(nullptr, coordinator));
      ADD_FAILURE() << "nothing raised";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_NOT_SUPPORTED);
      EXPECT_EQ(utf8(QelSavedError(error).get_message()), "this type of document cannot yet be viewed");
    }
  }
  SEncodingProperties encoding;
  const struct {
    const char* name;
    QelSavedError result;
    int32_t code;
    const char* message;
  } kRefusals[] = {
      {"status bar", document->update_status_bar(&ui), QEL_ERR_INCONSISTENT,
       "called update status bar on document with no UI"},
      {"outputs", document->save_outputs(nullptr, &ui), QEL_ERR_NOT_SUPPORTED, "no write support for binary documents"},
      {"encoding", document->check_result_encoding(encoding), QEL_ERR_INCONSISTENT,
       "called conversion function on binary document"},
      {"kind", document->change_kind(5, &ui), QEL_ERR_NOT_IMPLEMENTED, nullptr},
      {"source", document->set_source(0, document->get_full_options().options.source(1), &ui), QEL_ERR_NOT_IMPLEMENTED,
       nullptr},
      {"editable", document->set_read_only(false, &ui), QEL_ERR_NOT_SUPPORTED, nullptr},
      {"read-only", document->set_read_only(true, &ui), QEL_OK, nullptr},
      {"content", document->get_content_object(0, nullptr), QEL_ERR_NOT_SUPPORTED, nullptr},
  };
  for (const auto& refusal : kRefusals) {
    EXPECT_EQ(refusal.result.code(), refusal.code) << refusal.name;
    if (refusal.message) {
      EXPECT_EQ(utf8(refusal.result.get_message()), refusal.message) << refusal.name;
    }
  }
  EXPECT_EQ(document->kind(), 3);

  // The encodings of one source or of all of them.
  SEncodingProperties latin;
  latin.encoding = QelEncoding::cp1252;
  ASSERT_EQ(document->set_encoding(true, 1, latin).code(), QEL_OK);
  EXPECT_EQ(document->get_full_options().options.source(1).loading().encoding, QelEncoding::cp1252);
  EXPECT_NE(document->get_full_options().options.source(0).loading().encoding, QelEncoding::cp1252);
  ASSERT_EQ(document->set_encoding(false, 5, latin).code(), QEL_OK);
  for (int32_t slot = 0; slot < 4; ++slot)
    EXPECT_EQ(document->get_full_options().options.source(slot).saving().encoding, QelEncoding::cp1252) << slot;
  EXPECT_EQ(document->set_encoding(true, 7, latin).code(), QEL_ERR_INVALID_PARAMETER);
}

TEST_F(EqTestReport, TheOptionSetIsTheDocumentsOwnCopy) {
  options->preferred_name = QEL_STR(u"first");
  auto document = open_files(3, file("l", "a"), file("r", "a"));
  SQxBivaneAllDocumentsOptions* own = document->get_all_documents_options();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, options.get());
  EXPECT_EQ(utf8(own->preferred_name), "first");
  EXPECT_TRUE(own->unique_id == options->unique_id);
  // Later sets are copied in as well; the document keeps its record.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> next(new SQxBivaneAllDocumentsOptions);
  for (const bool forced : {false, true}) {
    next->preferred_name = forced ? QEL_STR(u"forced") : QEL_STR(u"transferred");
    (void)document->apply_options(next.get(), forced, 0, &ui);
    EXPECT_EQ(document->get_all_documents_options(), own);
    EXPECT_EQ(utf8(own->preferred_name), utf8(next->preferred_name));
  }
}

}  // namespace
