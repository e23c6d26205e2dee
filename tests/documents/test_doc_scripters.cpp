// The runtime-information script objects of a document: their classes,
// their weak hold on the document, and the error once it is gone.
#include <gtest/gtest.h>

#include <string>

#include "documents/doc_scripters.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_console.h"
#include "script/qel_evaluator.h"
#include "test_doc_fixture.h"

namespace {

std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

// The calling thread's console interpreter; run() gives the script's value
// as text or "throws <message>".
class ScriptHost {
 public:
  ScriptHost() : m_instance(qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr)) {}
  ~ScriptHost() { qel_destroy_thread_interpreter(); }
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  void bind(const char16_t* name, QelScriptableObject* object) {
    QelIGCVariant value(m_instance->stack());
    m_instance->runtime().store_object(value, object);
    int32_t code = 0;
    m_instance->get_global_object()->put_member(code, SQelMemberName::from_text(QelDescStr(name)),
                                                m_instance->stack(), value);
    EXPECT_EQ(code, 0);
  }
  std::string run(const char16_t* source) {
    QelVariant this_value;
    this_value.set_object(m_instance->get_global_object());
    QelVariant result;
    const QelScriptFailure failure =
        run_script_text(QelDescStr(source), m_instance->scope_chain(), *m_instance, this_value, nullptr, &result);
    if (failure.code) return "throws " + utf8_of(failure.message);
    int32_t code = 0;
    QelDescStr out;
    m_instance->stack().runtime()->to_string(code, m_instance->stack(), result, out);
    return utf8_of(out);
  }

 private:
  QelInterpreterInstance* m_instance;
};

TEST(DocumentScripters, ClassesAndFactories) {
  QxHeadlessApp app;
  TestDocument document(&app, 4);
  EXPECT_EQ(document.create_content_scripter(0), nullptr);

  struct Case {
    QelScriptableObject* object;
    const wchar_t* wx_name;
  } cases[] = {{document.create_runtime_info_scripter(), L"QxBivaneDocument::RuntimeInfoScripter"},
               {document.create_source_info_scripter(2), L"QxBivaneDocument::RuntimeSourceInfoScripter"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.object->GetClassInfo()->GetClassName(), wxString(c.wx_name));
    EXPECT_TRUE(c.object->IsKindOf(wxCLASSINFO(QelPrototypedScriptableObject)));
    // Not creatable by name.
    const wxClassInfo* found = wxClassInfo::FindClass(c.wx_name);
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->IsDynamic());
    EXPECT_TRUE(c.object->get_class_name() == QelDescStr(u"Object"));
  }
  auto* source = static_cast<QxBivaneDocument::RuntimeSourceInfoScripter*>(cases[1].object);
  EXPECT_EQ(source->slot(), 2);
  EXPECT_EQ(source->document(), &document);
  for (const Case& c : cases) delete c.object;
}

TEST(DocumentScripters, HoldTheDocumentWeaklyAndFailOnceItIsGone) {
  ScriptHost host;
  QxHeadlessApp app;
  auto* document = new TestDocument(&app, 3);
  document->add_reference();
  QxBivaneDocument::RuntimeInfoScripter* info = document->create_runtime_info_scripter();
  QxBivaneDocument::RuntimeSourceInfoScripter* left = document->create_source_info_scripter(0);
  host.bind(u"info", info);
  host.bind(u"left", left);
  // No member of their own: the rest comes from the "Object" prototype,
  // and the scripters keep no document alive.
  EXPECT_EQ(host.run(u"typeof info.missing + ' ' + typeof left.hasOwnProperty"), "undefined function");
  EXPECT_EQ(document->get_reference_count(), 1);

  EXPECT_TRUE(document->release());
  EXPECT_EQ(info->document(), nullptr);
  EXPECT_EQ(left->document(), nullptr);
  EXPECT_EQ(host.run(u"try { var v = info.anything; 'read' } catch (e) { e.name + ': ' + e.message }"),
            "Error: document does not exist any more");
  EXPECT_EQ(host.run(u"try { var w = left.file_type; 'read' } catch (e) { e.name + ': ' + e.message }"),
            "Error: document does not exist any more");
}

}  // namespace
