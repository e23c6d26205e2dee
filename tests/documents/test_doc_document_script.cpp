// The script view of a document kind that overrides none of the document's
// operations, and the member tables of the export options.
#include <gtest/gtest.h>

#include <string>

#include "documents/doc_document_script.h"
#include "documents/doc_export_options.h"
#include "foundation/core/qel_error_codes.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_console.h"
#include "script/qel_script_errors.h"
#include "test_doc_fixture.h"
#include "tools/headless_app.h"
#include "xml/xml_serializable_script.h"

namespace {

// Short script texts are evaluated against a test document or a test selection, and their answers
// are compared as text. The fixture makes a console interpreter, installs the script classes in it
// and publishes the document as the global d. Each call of run then evaluates one text, and
// text_of has the interpreter's own runtime convert the value, so undefined or true appears in its
// script spelling. The setup order matters, because the classes and the document go into the
// runtime just made. The two table tests need no interpreter and read the member tables directly.
std::string text_of(QelInterpreterInstance& instance, const QelVariant& value) {
  int32_t code = 0;
  QelDescStr out;
  instance.stack().runtime()->to_string(code, instance.stack(), value, out);
  return std::string(out.to_wx_string().utf8_str());
}

// A selection of two items.
class TestSelection final : public QxDocumentSelectionScripter {
 public:
  bool is_empty() override { return items == 0; }
  void empty() override { items = 0; }
  void enumerate_own_members(QelInterpretStack&, QelMemberNameList&, bool) override {}
  // The object claims no member as its own, so is_empty and empty can reach a script only through
  // the prototype that the test sets.
  void get_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&, QelVariant&) override {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
  }
  bool get_own_member_attributes(const SQelMemberName&, QelInterpretStack&, bool*, bool*) override { return false; }
  int items = 2;
};

class DocumentScriptBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base record is static state that another test replaces for a while, so it is set before
    // register_document_type_scripts takes the classes into the new runtime.
    QxBivaneDocumentType::set_base_script_classes(&qx_document_script_classes());
    app.script_runtime = qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr);
    // A fatal failure here ends SetUp and keeps the test body from running, so no test uses a null
    // runtime; TearDown still runs.
    ASSERT_NE(app.script_runtime, nullptr);
    ASSERT_EQ(install_serialization_classes(*app.script_runtime, nullptr), 0);
    ASSERT_EQ(register_document_type_scripts(&app), 0);
    document = new TestDocument(&app);
    QelVariant value;
    app.script_runtime->stack().runtime()->store_object(value, document);
    int32_t code = 0;
    app.script_runtime->get_global_object()->put_member(code, SQelMemberName::from_text(QEL_STR(u"d")),
                                                        app.script_runtime->stack(), value);
    ASSERT_EQ(code, 0);
  }
  // This runs before the fixture's members are destroyed, so the interpreter goes while app, with
  // which the document was built, still exists.
  void TearDown() override { qel_destroy_thread_interpreter(); }

  // The value as text, or "throws <message>".
  std::string run(const char* script) {
    QelVariant value;
    QelVariant this_value;
    this_value.set_object(app.script_runtime->get_global_object());
    const QelScriptFailure failure = run_script_text(QelDescStr(script, -1, QelEncoding::utf8),
                                                     app.script_runtime->scope_chain(), *app.script_runtime,
                                                     this_value, nullptr, &value);
    // Only the first line of the message is kept. Without a line break find returns npos, and
    // substr then takes the whole message.
    if (failure.code) {
      const std::string message(failure.message.to_wx_string().utf8_str());
      return "throws " + message.substr(0, message.find('\n'));
    }
    return text_of(*app.script_runtime, value);
  }

  QxHeadlessApp app;
  TestDocument* document = nullptr;  // held by the script
};

TEST_F(DocumentScriptBase, ADocumentKindWithoutItsOwnOperationsAnswersTheBaseRules) {
  // Reload: not supported; not fully solved; no content objects.
  EXPECT_EQ(run("try { d.reload(); 'reloaded' } catch (e) { e instanceof Error }"), "true");
  EXPECT_NE(run("d.reload()").find("throws"), std::string::npos);
  EXPECT_EQ(run("d.is_in_fully_solved_state()"), "false");
  EXPECT_EQ(run("d.content.left === null && d.content.result === null"), "true");
  // The assignment raises no error and has no effect: had 5 been stored, typeof would give
  // "number".
  EXPECT_EQ(run("d.content = 5; typeof d.content"), "object");
  // An empty answer shows both that the loop met no member and that nothing was thrown, since a
  // failure would begin with "throws".
  EXPECT_EQ(run("var n = []; for (var k in d) n.push(k); n.join()"), "");
  // The && operator yields its right operand when the left one is true, so "function" confirms
  // both halves; a failed instanceof would give "false".
  EXPECT_EQ(run("d instanceof Object && typeof d.get_statistics"), "function");
  EXPECT_EQ(run("d.information.left === d.information.left && d.information.left !== d.information.right"), "true");
  // The held document stays alive while the script holds it.
  EXPECT_GE(document->get_reference_count(), 1);
}

TEST_F(DocumentScriptBase, ASelectionEmptiesAndTellsWhetherItIsEmpty) {
  auto* selection = new TestSelection;
  QelVariant prototype;
  app.script_runtime->get_global(prototype, QEL_STR(u"Document.Selection"), true);
  ASSERT_NE(prototype.object(), nullptr);
  // The prototype is attached by hand, since the selection is made here directly and not handed
  // out by a document.
  selection->set_prototype_field(prototype.object());
  QelVariant value;
  app.script_runtime->stack().runtime()->store_object(value, selection);
  int32_t code = 0;
  app.script_runtime->get_global_object()->put_member(code, SQelMemberName::from_text(QEL_STR(u"sel")),
                                                      app.script_runtime->stack(), value);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(run("sel.is_empty()"), "false");
  // The operands run from left to right: empty() sets items from 2 to 0 and returns undefined,
  // then is_empty() sees 0 and gives true, which joins to "undefinedtrue".
  EXPECT_EQ(run("String(sel.empty()) + sel.is_empty()"), "undefinedtrue");
  EXPECT_NE(run("sel.is_empty.call(d)").find("throws TypeError"), std::string::npos);
}

// The object's own enumeration walks the roles, "left" first, then the rows.
TEST(DocumentScriptTables, ParametersListTheRolesBeforeTheRows) {
  QxDocumentParameters parameters;
  const SQelTypeDescription& type = *parameters.get_member_table();
  const QelDescStr dot = QEL_STR(u".");
  std::string joined;
  SQelTypeResolution found;
  // The path just found is the cursor for the next step: the empty path with QEL_STEP_FIRST gives
  // "left", "left" with QEL_STEP_NEXT gives "right", and the walk ends when resolve returns false
  // after "settings".
  for (bool ok = type.resolve(parameters.get_record(), QelDescStr(), QEL_STEP_FIRST, dot, found); ok;
       ok = type.resolve(parameters.get_record(), QelDescStr(found.path), QEL_STEP_NEXT, dot, found))
    joined += (joined.empty() ? "" : ",") + std::string(QelDescStr(found.path).to_wx_string().utf8_str());
  EXPECT_EQ(joined, "left,right,ancestor,result,document_type,gui_type,settings");
}

TEST(DocumentScriptTables, ExportOptionMembersAreSortedForTheirLookup) {
  register_document_export_options();
  QxBivaneDocumentStatusExportOptions status;
  QxBivaneDocumentXmlExportOptions xml;
  QxBivaneDocumentUnixPatchExportOptions patch_export;
  QxBivaneDocumentUnixPatchImportOptions patch_import;
  QxDocumentParameters parameters;
  for (const IQxSerializableObject* object :
       std::initializer_list<const IQxSerializableObject*>{&status, &xml, &patch_export, &patch_import, &parameters}) {
    uint32_t first = 0;
    EXPECT_TRUE(object->get_member_table()->rows_sorted(&first)) << object->GetClassInfo()->GetClassName() << " row "
                                                                 << first;
  }
}

}  // namespace
