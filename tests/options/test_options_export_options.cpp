// The export option base: copies and equality by class, the formats an
// object lists, its two members in XML, the export keys, and the script
// converters of enumerated members seen from a script.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "options/records/options_export_options.h"
#include "options_test_exports.h"
#include "options_test_xml.h"
#include "script/qel_runtime.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::utf8;

// Starts the list with 77 and 78, so that an answer without them shows that list_formats empties
// what it is given instead of appending to it.
std::vector<int32_t> listed(const QxBivaneDocumentExportOptions& options, bool flag) {
  CQELList<int32_t> formats;
  formats.push_back(77);
  formats.push_back(78);
  options.list_formats(flag, formats);
  std::vector<int32_t> out;
  for (int32_t format : formats) out.push_back(format);
  return out;
}

using options_test::thrown_code;

TEST(ExportOptions, CopyAndEqualityFollowTheTargetsClass) {
  QxBivaneDocumentXmlExportOptions xml;
  QxBivaneDocumentHtmlExportOptions html;
  QxBivaneDocumentStatusExportOptions status;
  html.title = QEL_STR(u"report");
  html.tree_subset_scope = 2;

  // An HTML report's options copy into an XML report's; the format stays.
  xml.copy_from(html);
  EXPECT_EQ(bytes(xml.title), "report");
  EXPECT_EQ(xml.tree_subset_scope, 2);
  EXPECT_EQ(xml.unique_format, QxOutputFormat::xml);
  EXPECT_FALSE(xml.is_equal_to(html));  // the formats differ

  // The reverse, and any unrelated class, is refused.
  html.title = QEL_STR(u"kept");
  // The call is wrapped in a lambda because the exception has to arise inside thrown_code to be
  // turned into a code.
  EXPECT_EQ(thrown_code([&] { html.copy_from(xml); }), QEL_ERR_TYPE);
  EXPECT_TRUE(options_test::description_cleared());
  // A refused copy has to leave the target as it was, so the title assigned before the attempt is
  // still there.
  EXPECT_EQ(bytes(html.title), "kept");
  // The comparison of unrelated classes throws instead of answering false, so its result is
  // discarded.
  EXPECT_EQ(thrown_code([&] { (void)html.is_equal_to(xml); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { status.copy_from(xml); }), QEL_ERR_TYPE);

  // A clone copies the settings, never the class's own format.
  QxBivaneDocumentXmlExportOptions other;
  // Gives the source a format other than its class's own. Without this the check after the copy
  // could not tell a kept format from a copied one.
  other.unique_format = QxOutputFormat::none;
  other.title = QEL_STR(u"report");
  other.tree_subset_scope = 2;
  xml.copy_from(other);
  EXPECT_EQ(xml.unique_format, QxOutputFormat::xml);
  EXPECT_TRUE(xml.is_format(QxOutputFormat::xml));
  EXPECT_FALSE(xml.is_format(QxOutputFormat::html));
}

TEST(ExportOptions, ListedFormatsApplicationModeAndDocument) {
  QxBivaneDocumentXmlExportOptions xml;
  QxBivaneDocumentUnixPatchImportOptions import;
  QxBivaneDocumentStatusExportOptions status;
  status.is_export = false;  // neither direction
  // A list that held entries is emptied in every case.
  EXPECT_EQ(listed(xml, true), std::vector<int32_t>{4});
  EXPECT_EQ(listed(xml, false), std::vector<int32_t>{4});
  EXPECT_EQ(listed(import, true), std::vector<int32_t>{});
  EXPECT_EQ(listed(import, false), std::vector<int32_t>{});
  // With is_export off the flag matters here: true leaves the status format out and false lists
  // it, while the XML options above answer 4 for either flag.
  EXPECT_EQ(listed(status, true), std::vector<int32_t>{});
  EXPECT_EQ(listed(status, false), std::vector<int32_t>{1});

  EXPECT_EQ(xml.get_application_mode(), QxBivaneDocumentExportOptions::kNoApplicationMode);
  EXPECT_EQ(import.get_application_mode(), 2);
  // The object is of the XML format and is asked to apply a unix patch. The mismatch has to be
  // answered before the four null arguments matter.
  EXPECT_EQ(xml.apply_to_document(QxOutputFormat::unix_patch, nullptr, nullptr, nullptr, nullptr),
            QEL_ERR_INCONSISTENT);
}

TEST(ExportOptions, XmlFormOfTheBaseMembers) {
  QxBivaneDocumentXmlExportOptions xml;
  xml.tree_subset_scope = 1;
  XmlSerializer out;
  // The last argument asks for no forced writing, so the empty title in the expected text shows
  // that a member at its initial value is not skipped.
  ASSERT_EQ(xml.save(out, QEL_STR(u"item"), nullptr, false), QEL_OK);
  const std::string text = bytes(out.to_text());
  // Both always written, before the class's members.
  EXPECT_EQ(text, "<item unique_format=\"4\" tree_subset_scope=\"1\" file_report_title=\"\" />");

  // Each row gives a document, the code load must answer and the two members as they stand
  // afterwards, which shows how far reading got. In the third row the format 'x' fails at once, so
  // the format keeps the constructed 4 and the scope stays 0 although the document says 2. In the
  // last row both base members are read, 3 and 2, before the missing title ends the load.
  struct Case {
    const char* xml;
    int32_t code;
    int32_t format;
    int32_t scope;
  } cases[] = {
      {"<item unique_format='9' tree_subset_scope='2' file_report_title='t'/>", QEL_OK, 9, 2},
      // A missing member answers absent, the format read before it stays.
      {"<item unique_format='5' file_report_title='t'/>", QEL_ERR_XML_NODE, 5, 0},
      {"<item unique_format='x' tree_subset_scope='2'/>", QEL_ERR_BAD_FORMAT, 4, 0},
      {"<item unique_format='3' tree_subset_scope='2'/>", QEL_ERR_XML_NODE, 3, 2},
  };
  for (const Case& c : cases) {
    // A new object for each row, so that a value read from an earlier document cannot pass for an
    // initial one.
    QxBivaneDocumentXmlExportOptions read;
    ParsedDocument document(c.xml);
    EXPECT_EQ(read.load(document.serializer(), QelDescStr(), document.top()), c.code) << c.xml;
    EXPECT_EQ(read.unique_format, c.format) << c.xml;
    EXPECT_EQ(read.tree_subset_scope, c.scope) << c.xml;
  }
}

TEST(ExportOptions, FormatKeysAndNames) {
  // Format 3 appears twice because its key takes the direction as a suffix. For 0, 8, 9 and -1
  // there is no prefix, so the key is the bare suffix chosen by the flag. Key and name need not
  // agree: 2 is named template but has the key status, and 7 has the key status but no name of its
  // own.
  const struct {
    int32_t format;
    bool is_export;
    const char* key;
    const char* name;
  } cases[] = {
      {0, true, "_export", "result"},           {1, true, "status", "status"},
      {2, false, "status", "template"},         {3, true, "unixpatch_export", "unixpatch"},
      {3, false, "unixpatch_import", "unixpatch"}, {4, true, "xml_export", "xml"},
      {5, true, "html_export", "html"},         {7, true, "status", "unknown"},
      {8, true, "_export", "unknown"},          {9, true, "_export", "unknown"},
      {-1, false, "_import", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytes(qx_export_format_key(c.format, c.is_export)), c.key) << c.format;
    EXPECT_EQ(bytes(qx_output_format_name(c.format)), c.name) << c.format;
  }
  EXPECT_EQ(qx_parse_output_format_name(QEL_STR(u"html")), 5);
  // 9 answers both the name unknown itself and a text that is no format's name. Names are compared
  // by exact case, so HTML gives 9 where html gives 5.
  EXPECT_EQ(qx_parse_output_format_name(QEL_STR(u"unknown")), 9);
  EXPECT_EQ(qx_parse_output_format_name(QEL_STR(u"HTML")), 9);
}

// A record whose members are the six enumerated kinds.
struct EnumRecord : public QxCountedObject<IQxConfigurationObject> {
  int32_t css = 0;
  int32_t format = 0;
  int32_t kind = 0;
  int32_t mode = 0;
  int32_t role = 0;
  int32_t subset = 0;

  // Defined only after the table below, because the table takes offsets of this struct's members
  // and so needs the struct complete.
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }
  // The four functions from here on are stubs that satisfy the interface; the test reaches the
  // members only through the script and directly.
  int32_t save(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*, bool) override { return QEL_OK; }
  int32_t load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) override { return QEL_OK; }
  bool is_equal(const IQxConfigurationObject&) const override { return false; }
  void assign(const IQxConfigurationObject&) override {}
};

// Rows have to stay in name order, which the test asserts before it uses them. sub_reports_format
// precedes subset because an underscore sorts below a lower-case letter. The script's name may
// differ from the field's: access_mode is stored in mode, and sub_reports_format in format.
const SQelTypeMember kEnumRows[] = {
    {QEL_STR(u"access_mode"), QEL_MEMBER_OFFSET(EnumRecord, mode), &qx_type_access_mode},
    {QEL_STR(u"css"), QEL_MEMBER_OFFSET(EnumRecord, css), &qx_type_css},
    {QEL_STR(u"kind"), QEL_MEMBER_OFFSET(EnumRecord, kind), &qx_type_layout_kind},
    {QEL_STR(u"role"), QEL_MEMBER_OFFSET(EnumRecord, role), &qx_type_role},
    {QEL_STR(u"sub_reports_format"), QEL_MEMBER_OFFSET(EnumRecord, format), &qx_type_output_format},
    {QEL_STR(u"subset"), QEL_MEMBER_OFFSET(EnumRecord, subset), &qx_type_tree_subset},
};
const SQelTypeDescription kEnumType = {nullptr, nullptr, nullptr, kEnumRows, std::size(kEnumRows)};
const SQelTypeDescription* EnumRecord::get_member_table() const { return &kEnumType; }

TEST(ExportOptions, ScriptConvertersOfEnumeratedMembers) {
  // Stops the test here if the order is wrong, since looking up members by name relies on it and
  // every later result would be in doubt.
  ASSERT_TRUE(kEnumType.rows_sorted());
  vfs_test::Interpreter interpreter;
  ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
  // Held here while the script's global r refers to the same object, so the checks at the end can
  // read what the scripts wrote and place values that no script could assign.
  QelSerializableSmartPtr<EnumRecord> record(new EnumRecord);
  {
    // Publishes the record as the global r. The block ends the variant's life before the first
    // script runs.
    QelIGCVariant value(interpreter.stack());
    interpreter.instance().runtime().store_object(value, record.get());
    int32_t code = 0;
    interpreter.instance().get_global_object()->put_member(code, SQelMemberName::from_text(QEL_STR(u"r")),
                                                           interpreter.stack(), value);
    ASSERT_EQ(code, 0);
  }
  const struct {
    const char* member;
    const char* name;  // written, then read back
    int32_t value;
    const char* refused;
  } cases[] = {
      {"css", "external", 2, "External"},
      {"css", "internal-monochrome", 1, "unknown"},
      {"subset", "selection", 2, "Selection"},
      {"access_mode", "preview-url", 2, "file"},
      {"role", "undefined", 5, "-unused-"},
      {"role", "ancestor", 2, "Left"},
      {"kind", "left-right", 2, "right-left"},
      {"sub_reports_format", "html", 5, "unknown"},
      {"sub_reports_format", "result", 0, "9"},
  };
  for (const auto& c : cases) {
    const std::string m = std::string("r.") + c.member;
    // A script answers with its last expression, so this reads the member back through the
    // converter and does not merely return the text that was assigned.
    EXPECT_EQ(vfs_test::run_script(interpreter.instance(), m + " = '" + c.name + "'; " + m), c.name);
    const std::string before = vfs_test::run_script(interpreter.instance(), m);
    // The script catches the exception itself. A converter that accepted the name would make it
    // answer 'taken' and fail the comparison.
    EXPECT_EQ(vfs_test::run_script(interpreter.instance(),
                                   "try { " + m + " = '" + c.refused + "'; 'taken' } catch (x) { x.message }"),
              std::string("invalid value '") + c.refused + "'");
    // A refused name leaves the member unchanged.
    EXPECT_EQ(vfs_test::run_script(interpreter.instance(), m), before) << c.member;
  }
  // The last accepted name of each member counts: css took external (2) and then
  // internal-monochrome (1), role took undefined (5) and then ancestor (2), and format took html
  // (5) and then result (0).
  EXPECT_EQ(record->css, 1);
  EXPECT_EQ(record->role, 2);
  EXPECT_EQ(record->format, 0);
  // Values outside the tables read as their table says.
  record->format = 9;
  // Role 4 reads as -unused-, a name that the converter refused above, so what a script reads is
  // not always something it may write back.
  record->role = 4;
  EXPECT_EQ(vfs_test::run_script(interpreter.instance(), "[r.sub_reports_format, r.role].join()"), "unknown,-unused-");
  record->format = 6;
  EXPECT_EQ(vfs_test::run_script(interpreter.instance(), "r.sub_reports_format"), "unknown");
}

}  // namespace
