// The runtime-information script objects of a document: their classes,
// their weak hold on the document, and the error once it is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "documents/doc_scripters.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_console.h"
#include "script/qel_evaluator.h"
#include "test_doc_fixture.h"
#include "test_doc_types.h"

namespace {

// The converted text is kept in a named local because the string is built from a pointer into it.
// Passing the byte length as well means no terminator is needed and embedded zero bytes survive.
std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

// The calling thread's console interpreter; run() gives the script's value
// as text or "throws <message>".
class ScriptHost {
 public:
  // The console callback is an empty function, so whatever a script prints is dropped and tests
  // see only the value that run() returns.
  ScriptHost() : m_instance(qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr)) {}
  // Teardown goes through the calling thread, not through m_instance, so a host has to be
  // destroyed on the thread that created it. Copying is deleted because a second holder would tear
  // the same interpreter down again.
  ~ScriptHost() { qel_destroy_thread_interpreter(); }
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Makes the object a member of the global object, which run() passes both as the scope and as
  // the this value, so later scripts reach it by its bare name. The object is wrapped in a variant
  // on this instance's stack first, since put_member takes a variant; a code of 0 means that it
  // was stored.
  void bind(const char16_t* name, QelScriptableObject* object) {
    QelIGCVariant value(m_instance->stack());
    m_instance->runtime().store_object(value, object);
    int32_t code = 0;
    m_instance->get_global_object()->put_member(code, SQelMemberName::from_text(QelDescStr(name)),
                                                m_instance->stack(), value);
    EXPECT_EQ(code, 0);
  }
  // A failure code decides which text comes back: the error message after "throws ", or the result
  // turned into text by the runtime's own conversion. A script that catches its own error
  // therefore counts as a success, and its last expression is the value returned.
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
  // Slot 0 exists, yet there is no scripter for its content; the null is the expected answer, not
  // an error.
  EXPECT_EQ(document.create_content_scripter(0), nullptr);

  struct Case {
    // A plain pointer without ownership: the objects made in the initialiser are deleted by hand
    // at the end of the test.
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
    // wxWidgets calls a class dynamic when its class information has a function that constructs
    // it. Here the class can be found by its name, but nothing can be created from that entry.
    EXPECT_FALSE(found->IsDynamic());
    // Scripts see the plain name "Object", while the wxWidgets class information above carries the
    // full C++ name.
    EXPECT_TRUE(c.object->get_class_name() == QelDescStr(u"Object"));
  }
  // The downcast relies on the order of the table: entry 1 came from
  // create_source_info_scripter(2), which is also why the slot has to be 2.
  auto* source = static_cast<QxBivaneDocument::RuntimeSourceInfoScripter*>(cases[1].object);
  EXPECT_EQ(source->slot(), 2);
  EXPECT_EQ(source->document(), &document);
  // These scripters were never bound to an interpreter, so the test frees them itself. The tests
  // that call bind() must not do this.
  for (const Case& c : cases) delete c.object;
}

TEST(DocumentScripters, HoldTheDocumentWeaklyAndFailOnceItIsGone) {
  ScriptHost host;
  QxHeadlessApp app;
  // Created with new and given one reference by hand, so that the test decides when the document
  // goes; a local variable would live until the end of the scope.
  auto* document = new TestDocument(&app, 3);
  document->add_reference();
  QxBivaneDocument::RuntimeInfoScripter* info = document->create_runtime_info_scripter();
  QxBivaneDocument::RuntimeSourceInfoScripter* left = document->create_source_info_scripter(0);
  host.bind(u"info", info);
  host.bind(u"left", left);
  // No member of their own: the rest comes from the "Object" prototype,
  // and the scripters keep no document alive.
  EXPECT_EQ(host.run(u"typeof info.missing + ' ' + typeof left.hasOwnProperty"), "undefined function");
  // Still the single reference taken above, although two scripters point at the document by now.
  EXPECT_EQ(document->get_reference_count(), 1);

  // True means that this was the last reference. From here on the document pointer must not be
  // used, but info and left remain valid and have to answer null.
  EXPECT_TRUE(document->release());
  EXPECT_EQ(info->document(), nullptr);
  EXPECT_EQ(left->document(), nullptr);
  // Without an exception the script would give 'read'. While the document lived, an unknown member
  // was simply undefined; once it is gone even an unknown name throws, so the check for the
  // document comes before the lookup of the member.
  EXPECT_EQ(host.run(u"try { var v = info.anything; 'read' } catch (e) { e.name + ': ' + e.message }"),
            "Error: document does not exist any more");
  EXPECT_EQ(host.run(u"try { var w = left.file_type; 'read' } catch (e) { e.name + ': ' + e.message }"),
            "Error: document does not exist any more");
}

// The cached identifier is looked up in the file types, then among the
// default entries by identifier; no file type means the document type's
// default entry; an identifier neither holds gives undefined.
TEST(DocumentScripters, FileTypeIsTheCachedIdentifiersEntry) {
  ScriptHost host;
  QxHeadlessApp app;
  TestDocument document(&app, 3, &doc_test::text_type());
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  // Three fresh identifiers for three situations: one is stored with a file type, one is given to
  // a default entry, and the last is put nowhere, so a lookup has to miss.
  const QelGuid typed = QelGuid::create_new();
  const QelGuid carried = QelGuid::create_new();
  const QelGuid gone = QelGuid::create_new();
  auto typed_entry = doc_test::file_type(u"*.txt", u"texts");
  set->shared.file_types->set_member_by_number(0, typed_entry.get(), typed);
  QelSerializableSmartPtr<IQxConfigurationObject> text_default(new TestTextFileTypeOptions);
  QelSerializableSmartPtr<IQxConfigurationObject> other_default(new TestTextFileTypeOptions);
  set->default_file_types->set_member(QelDescStr(u"texts"), text_default.get());
  set->default_file_types->set_member(QelDescStr(u"binaries"), other_default.get());
  // The default entries are stored by name. Giving "binaries" a known identifier is what lets the
  // second lookup, by identifier, find it.
  set->default_file_types->set_member_guid(QelDescStr(u"binaries"), carried);
  document.get_full_options().set_all_documents_options(set.get());

  // One scripter serves the whole table of cases below. It has to read the cache and the options
  // again at each access, because both change between the runs.
  host.bind(u"left", document.create_source_info_scripter(0));
  host.bind(u"typed", typed_entry.get());
  host.bind(u"text_default", text_default.get());
  host.bind(u"other_default", other_default.get());
  QelGuid all_zero;
  // Filled by hand, so that the case does not depend on what a default-constructed identifier
  // holds.
  std::memset(all_zero.bytes, 0, sizeof all_zero.bytes);
  struct Case {
    const char* what;
    QelGuid id;
    // When false the document offers no cached record, so the identifier of the case must have no
    // effect: the last case uses one that gives undefined when it is read.
    bool with_cache;
    const char* answer;
  } cases[] = {
      {"in the file types", typed, true, "typed"},
      {"carried by a default entry", carried, true, "other_default"},
      {"left the set", gone, true, "undefined"},
      {"all bits set", qx_unresolved_file_type(), true, "text_default"},
      {"all zero", all_zero, true, "text_default"},
      {"no cached record", gone, false, "text_default"},
  };
  // Compares with ===, so the very object that was bound has to come back, not an equal copy.
  // 'other' stands for an object that is none of the three, so a wrong answer shows up by name.
  const char16_t* probe =
      u"var t = left.file_type; t === undefined ? 'undefined' : t === typed ? 'typed' : "
      u"t === text_default ? 'text_default' : t === other_default ? 'other_default' : 'other'";
  for (const Case& c : cases) {
    // Slot 0 is the one that the scripter "left" was created for.
    document.cache[0].resolved_file_type_id = c.id;
    document.with_cache = c.with_cache;
    EXPECT_EQ(host.run(probe), c.answer) << c.what;
  }
  // Without the type's default entry, no file type gives undefined too.
  document.with_cache = true;
  document.cache[0].resolved_file_type_id = all_zero;
  // The all-zero identifier gave text_default in the table above. With "texts" removed the same
  // lookup has nothing to fall back on, and it must not pick the "binaries" entry instead.
  set->default_file_types->remove_member(QelDescStr(u"texts"));
  EXPECT_EQ(host.run(probe), "undefined");
}

}  // namespace
