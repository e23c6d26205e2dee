// Serialisable and configuration objects: their class information, the
// reference the script runtime holds, read-only flags through sub-records,
// assignment, cloning, and polymorphic members read with the safe class
// lookup.
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_error.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_console.h"
#include "script/qel_stack.h"
#include "tools/xml_sample_records.h"
#include "xml/xml_polymorphic.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializable_script.h"
#include "xml_test_util.h"
#include "xml_tool_util.h"

using Node = XmlSerializer::Node;
using xml_test::bytes;
using xml_test::utf8;

namespace {

// These counters run on through the whole test program. A test sets the ones it checks to 0 just
// before the step it measures, because other tests make and free such objects too.
int g_plain_made = 0;
int g_serializable_made = 0;
int g_serializable_gone = 0;

// A registered class outside every serialisable base.
class CountedPlain : public wxObject {
 public:
  // Counts each construction, so that a test can show that a class name was refused before an
  // object was made, not after.
  CountedPlain() { ++g_plain_made; }
  wxDECLARE_DYNAMIC_CLASS(CountedPlain);
};
wxIMPLEMENT_DYNAMIC_CLASS(CountedPlain, wxObject);

// A serialisable object that is no configuration object: one attribute
// "value" (default empty); a value "fail" makes the load fail, "info"
// makes it answer 1.
class CountedSerializable : public QxCountedObject<IQxSerializableObject> {
 public:
  CountedSerializable() { ++g_serializable_made; }
  ~CountedSerializable() override { ++g_serializable_gone; }
  // Without force an empty value is left out, since the empty string is the default given to
  // write_string; with force it is written as well.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent, bool force) override {
    Node* element = nullptr;
    int32_t result = serializer.begin_element(parent, element_name, &element);
    if (result == QEL_OK) result = serializer.write_string(element, QEL_STR(u"value"), value, force, QelDescStr());
    if (!element_name.is_empty()) serializer.end_element(element);
    return result;
  }
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) override {
    Node* element = nullptr;
    int32_t result = serializer.open_element(parent, element_name, &element);
    // The empty default makes the attribute optional. An absent "value" clears the member and is a
    // success.
    if (result == QEL_OK) result = serializer.read_string(element, QEL_STR(u"value"), value, QelDescStr());
    // The member has been stored by now, so an object whose load answers the error or the 1 still
    // holds "fail" or "info".
    if (result == QEL_OK && bytes(value) == "fail") result = QEL_ERR_BAD_FORMAT;
    // A success code other than 0.
    if (result == QEL_OK && bytes(value) == "info") result = 1;
    return result;
  }
  QelDescStr value;
  wxDECLARE_DYNAMIC_CLASS(CountedSerializable);
};
wxIMPLEMENT_DYNAMIC_CLASS(CountedSerializable, IQxSerializableObject);

// A configuration class that says whether it was last assigned or
// transferred; it keeps the bases' defaults otherwise.
class TransferProbe : public QxCountedObject<IQxConfigurationObject> {
 public:
  int32_t save(XmlSerializer&, const QelDescStr&, Node*, bool) override { return QEL_OK; }
  int32_t load(XmlSerializer&, const QelDescStr&, Node*) override { return QEL_OK; }
  bool is_equal(const IQxConfigurationObject& other) const override {
    // The parameter is the general base, which has no value member; require_class gives access to
    // it as this class. The field last takes no part in the comparison.
    return value == require_class<TransferProbe>(other).value;
  }
  void assign(const IQxConfigurationObject& source) override {
    value = require_class<TransferProbe>(source).value;
    last = 'a';
  }
  // Overridden only to leave a different mark. Without it the base would hand a transfer on to
  // assign and last would read 'a' both times.
  void transfer(const IQxConfigurationObject& source) override {
    value = require_class<TransferProbe>(source).value;
    last = 't';
  }
  int value = 0;
  // 'a' after assign, 't' after transfer, 0 while neither has run.
  char last = 0;
  wxDECLARE_DYNAMIC_CLASS(TransferProbe);
};
wxIMPLEMENT_DYNAMIC_CLASS(TransferProbe, IQxConfigurationObject);

// A configuration class that cannot be created by name.
class UnnamedConfiguration : public TransferProbe {
  // Declared abstract for the class information only. C++ can still construct it with new, as the
  // clone test does, but nothing can create it from its name.
  wxDECLARE_ABSTRACT_CLASS(UnnamedConfiguration);
};
wxIMPLEMENT_ABSTRACT_CLASS(UnnamedConfiguration, TransferProbe);

// The calling thread's console interpreter with the serialisation classes
// and the sample records, destroyed at the end of the scope.
class Interpreter {
 public:
  Interpreter() {
    m_instance = qel_set_up_console_interpreter(&sink, nullptr);
    // The classes are installed only when the set-up gave an instance. The accessors below
    // dereference the pointer, so they rely on the set-up having succeeded.
    if (m_instance) {
      EXPECT_EQ(install_serialization_classes(*m_instance, nullptr), 0);
      EXPECT_EQ(install_sample_records(*m_instance, nullptr), 0);
    }
  }
  ~Interpreter() { qel_destroy_thread_interpreter(); }
  // The destructor ends the interpreter of the calling thread and not one owned by this object, so
  // a copy would end it a second time.
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;
  QelInterpreterInstance& instance() { return *m_instance; }
  QelInterpretRuntime& runtime() { return m_instance->runtime(); }
  // Finds the prototype that the installed classes left among the interpreter's globals, so that
  // tests can compare it by address with what an object's prototype() answers.
  QelScriptableObject* prototype(const char16_t* name) {
    QelVariant found;
    m_instance->get_global(found, QelDescStr(name), true);
    return found.object();
  }

 private:
  // Takes the console's text and drops it; the tests look at objects and return codes only.
  static void sink(void*, const QelDescStr&) {}
  QelInterpreterInstance* m_instance = nullptr;
};

// Saves without force, so only members that differ from their defaults appear. A new sample record
// therefore gives just "<object/>".
std::string xml_of(IQxSerializableObject& object, const char16_t* element = u"object") {
  XmlSerializer serializer;
  EXPECT_EQ(object.save(serializer, QelDescStr(element), nullptr, false), 0);
  return bytes(serializer.to_text());
}

}  // namespace

TEST(XmlSerializable, ClassInformationAndDefaults) {
  wxClassInfo* serializable = wxCLASSINFO(IQxSerializableObject);
  wxClassInfo* configuration = wxCLASSINFO(IQxConfigurationObject);
  EXPECT_STREQ(serializable->GetClassName(), L"IQxSerializableObject");
  EXPECT_STREQ(configuration->GetClassName(), L"IQxConfigurationObject");
  // Compared by address: the lookup by name must find the same class information object that
  // wxCLASSINFO answers.
  EXPECT_EQ(wxClassInfo::FindClass("IQxConfigurationObject"), configuration);
  // Abstract: nothing is made by these names.
  EXPECT_FALSE(serializable->IsDynamic());
  EXPECT_FALSE(configuration->IsDynamic());
  EXPECT_TRUE(configuration->IsKindOf(serializable));
  EXPECT_TRUE(serializable->IsKindOf(wxCLASSINFO(QelScriptableObject)));
  EXPECT_TRUE(serializable->IsKindOf(wxCLASSINFO(QelPrototypedScriptableObject)));
  // The counterpart to the two abstract bases: a concrete record can be made by name, which
  // reading a polymorphic member depends on.
  EXPECT_TRUE(wxClassInfo::FindClass("SSampleRecord")->IsDynamic());

  QelSerializableSmartPtr<CountedSerializable> plain(new CountedSerializable);
  QelSerializableSmartPtr<TransferProbe> probe(new TransferProbe);
  // This is the name on the script side, not the C++ class name. Neither test class defines one,
  // so each answers that of its base.
  EXPECT_EQ(bytes(plain->get_class_name()), "SerializableObject");
  EXPECT_EQ(bytes(probe->get_class_name()), "ConfigurationObject");
  // The class brings no table of members, so there is no table and no record to answer.
  EXPECT_EQ(plain->get_member_table(), nullptr);
  EXPECT_EQ(plain->get_record(), nullptr);
  EXPECT_TRUE(plain->keep_alive_in_registry());
  EXPECT_FALSE(probe->is_read_only());
  // Comparison by mode is false unless a class says otherwise; transfer
  // is assign unless a class says otherwise.
  EXPECT_FALSE(probe->is_equivalent(*probe, 0));
  QelSerializableSmartPtr<SSampleSubRecord> sub(new SSampleSubRecord), other(new SSampleSubRecord);
  other->depth = 4;
  sub->transfer(*other);
  EXPECT_EQ(sub->depth, 4);
  // Still false although the transfer has just made depth the same on both sides.
  EXPECT_FALSE(sub->is_equivalent(*other, 0));
  // Set without recursion or a table: only the flag.
  probe->set_read_only(true, true);
  EXPECT_TRUE(probe->is_read_only());
}

TEST(XmlSerializable, AnotherClassIsRefusedWith1029) {
  QelSerializableSmartPtr<SSampleRecord> record(new SSampleRecord);
  QelSerializableSmartPtr<SSampleSubRecord> sub(new SSampleSubRecord);
  record->name = QEL_STR(u"kept");
  for (int operation = 0; operation < 3; ++operation) {
    try {
      if (operation == 0) record->assign(*sub);
      if (operation == 1) record->transfer(*sub);
      // For another class the comparison throws as well; it does not answer false. The cast only
      // discards the unused result.
      if (operation == 2) (void)record->is_equal(*sub);
      ADD_FAILURE() << "operation " << operation << " accepted another class";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_TYPE);
      EXPECT_TRUE(QelError::get_thread_description().text.is_empty());
    }
  }
  // The refusal comes before anything is copied, so the record keeps its name after the failed
  // assign and transfer.
  EXPECT_EQ(bytes(record->name), "kept");
}

TEST(XmlSerializable, RuntimeReferenceAndPrototype) {
  Interpreter interpreter;
  QelInterpretRuntime& runtime = interpreter.runtime();
  QelSerializableSmartPtr<SSampleRecord> record(new SSampleRecord);
  // The smart pointer's own reference. The counts below are measured against this 1.
  ASSERT_EQ(record->reference_count(), 1);
  EXPECT_EQ(record->record(), nullptr);
  runtime.adopt_object(record.get());
  // Seen: one reference of the runtime, the record and table cached, the
  // prototype of its class name.
  EXPECT_EQ(record->reference_count(), 2);
  EXPECT_EQ(record->runtime_mark(), &runtime);
  EXPECT_EQ(record->record(), record.get());
  EXPECT_EQ(record->description(), record->get_member_table());
  EXPECT_EQ(record->prototype(), interpreter.prototype(u"SampleRecord"));
  ASSERT_NE(record->prototype(), nullptr);
  // A repeated event 0 from the same runtime takes nothing; other events
  // are ignored.
  record->gc_notify(0, runtime);
  record->gc_notify(7, runtime);
  EXPECT_EQ(record->reference_count(), 2);
  // The collector drops it: the reference goes, and the prototype, which
  // belongs to that runtime.
  runtime.collect_garbage();
  EXPECT_EQ(record->reference_count(), 1);
  EXPECT_EQ(record->runtime_mark(), nullptr);
  EXPECT_EQ(record->prototype(), nullptr);
  // A release without a recorded runtime takes nothing away.
  record->gc_notify(1, runtime);
  EXPECT_EQ(record->reference_count(), 1);

  // An object only scripts hold is freed by the collection that drops it.
  g_serializable_gone = 0;
  // Kept in a plain pointer on purpose: no smart pointer adds a reference, so the runtime's is the
  // only one. The object is destroyed inside the collection below, and the pointer must not be
  // used after it.
  auto* loose = new CountedSerializable;
  runtime.adopt_object(loose);
  EXPECT_EQ(loose->reference_count(), 1);
  EXPECT_EQ(loose->prototype(), interpreter.prototype(u"SerializableObject"));
  runtime.collect_garbage();
  EXPECT_EQ(g_serializable_gone, 1);
}

TEST(XmlSerializable, SubRecordsFollowTheReadOnlyFlag) {
  QelSerializableSmartPtr<SSampleRecord> record(new SSampleRecord);
  SSampleSubRecord* sub = record->sub.get();
  // The second argument says whether sub-records follow. With false the record alone becomes
  // read-only.
  record->set_read_only(true, false);
  EXPECT_TRUE(record->is_read_only());
  EXPECT_FALSE(sub->is_read_only());
  // The flag has to be cleared first. Setting it to the value it already has does nothing, so the
  // recursive call after this would not reach the sub-record.
  record->set_read_only(false, false);
  record->set_read_only(true, true);
  EXPECT_TRUE(sub->is_read_only());
  // The flag is unchanged: nothing happens, also below.
  sub->set_read_only(false, false);
  record->set_read_only(true, true);
  EXPECT_FALSE(sub->is_read_only());
  record->set_read_only(false, true);
  EXPECT_FALSE(record->is_read_only());
}

TEST(XmlSerializable, RecordMemberSetterNeedsASubObject) {
  Interpreter interpreter;
  QelInterpretStack& stack = interpreter.instance().stack();
  QelSerializableSmartPtr<SSampleRecord> record(new SSampleRecord), other(new SSampleRecord);
  other->sub->depth = 7;
  QelIGCVariant value(stack);
  // Wraps the other record's sub-object as a script value, the form in which a script assignment
  // would deliver it to the setter.
  interpreter.runtime().store_object(value, other->sub.get());
  SSampleSubRecord* sub = record->sub.get();
  // The setter receives the address of the smart pointer member, not of the object it holds, so it
  // can see whether there is a sub-object to assign into.
  ASSERT_EQ(qx_type_record_member.setter(stack, &record->sub, value, nullptr, QelDescStr()), 0);
  // The depth arrived by assignment into the existing object. The pointer was not exchanged, so a
  // pointer taken earlier still refers to the record's sub-object.
  EXPECT_EQ(record->sub.get(), sub);
  EXPECT_EQ(sub->depth, 7);
  // No sub-object to assign into: a TypeError, not a write that vanishes.
  record->sub.reset();
  // Three things make up the refusal: a nonzero code, a pending exception for the script, and a
  // member that stays empty instead of taking the other record's object.
  EXPECT_NE(qx_type_record_member.setter(stack, &record->sub, value, nullptr, QelDescStr()), 0);
  EXPECT_FALSE(stack.pending_exception().is_empty());
  EXPECT_FALSE(record->sub);
  // The exception was expected here, so it is taken off the stack before the interpreter is used
  // or destroyed.
  stack.clear_exception();
}

TEST(XmlSerializable, CloneByAssignOrTransfer) {
  QelSerializableSmartPtr<SSampleRecord> record(new SSampleRecord);
  record->count = 9;
  record->sub->label = QEL_STR(u"deep");
  // A read-only source can be cloned all the same, and the flag does not keep the copy from
  // comparing equal.
  record->set_read_only(true, true);
  QelSerializableSmartPtr<IQxConfigurationObject> copy = IQxConfigurationObject::clone(*record);
  ASSERT_TRUE(copy);
  // The returned holder has the only reference, so the copy goes when the holder does.
  EXPECT_EQ(copy->reference_count(), 1);
  EXPECT_EQ(copy->GetClassInfo(), record->GetClassInfo());
  EXPECT_TRUE(copy->is_equal(*record));
  auto* sample = static_cast<SSampleRecord*>(copy.get());
  // The copy has a sub-object of its own. With a shared one, a change in the copy would show in
  // the original.
  EXPECT_NE(sample->sub.get(), record->sub.get());

  QelSerializableSmartPtr<TransferProbe> probe(new TransferProbe);
  probe->value = 5;
  auto plain = IQxConfigurationObject::clone(*probe);
  // The second argument selects transfer in place of assign; the marks 't' and 'a' below tell
  // which of the two ran.
  auto deep = IQxConfigurationObject::clone(*probe, true);
  EXPECT_EQ(static_cast<TransferProbe*>(plain.get())->last, 'a');
  EXPECT_EQ(static_cast<TransferProbe*>(deep.get())->last, 't');
  EXPECT_EQ(static_cast<TransferProbe*>(deep.get())->value, 5);

  QelSerializableSmartPtr<UnnamedConfiguration> unnamed(new UnnamedConfiguration);
  // A clone is created through the class information, which cannot make an object of this class.
  // The answer is an exception that names the class, not an empty holder.
  try {
    (void)IQxConfigurationObject::clone(*unnamed);
    ADD_FAILURE() << "a class without a name to create it by was cloned";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(bytes(QelError::get_thread_description().text), "UnnamedConfiguration cannot be cloned");
  }
}

TEST(XmlSerializable, SavedRecordRoundTripsAndPassesXmllint) {
  QelSerializableSmartPtr<SSampleRecord> record(new SSampleRecord);
  EXPECT_EQ(xml_of(*record), "<object/>");
  // Markup characters, quotes and a non-ASCII letter, so the name comes back the same only if
  // writing and reading agree on escaping and encoding.
  record->name = utf8("a <b> & \"c\" é");
  record->count = -2;
  record->enabled = 0;
  record->colour = QelColour(1, 2, 3);
  record->encoding = QelEncoding::utf16;
  record->sub->depth = 6;
  const std::string text = xml_of(*record);
  XmlSerializer in;
  ASSERT_EQ(in.load_text(utf8(text)), 0);
  QelSerializableSmartPtr<SSampleRecord> back(new SSampleRecord);
  // The saved record has the default label, so the text carries none. The load must put the
  // default in place of "x", or the two records would not be equal.
  back->sub->label = QEL_STR(u"x");
  ASSERT_EQ(back->load(in, QEL_STR(u"object"), nullptr), 0);
  EXPECT_TRUE(back->is_equal(*record)) << text;
  XmlSerializer forced;
  // With force a record full of defaults writes its members out, which gives xmllint a second,
  // fuller text to check than the saved one.
  ASSERT_EQ(SSampleRecord().save(forced, QEL_STR(u"object"), nullptr, true), 0);
  xml_test::expect_well_formed({text, bytes(forced.to_text())});
}

TEST(XmlPolymorphic, MembersRoundTrip) {
  XmlSerializer out;
  Node* root = nullptr;
  ASSERT_EQ(out.create_child_element(nullptr, QEL_STR(u"root"), &root), 0);
  QelSerializableSmartPtr<SSampleRecord> record(new SSampleRecord);
  record->count = 12;
  record->sub->label = QEL_STR(u"inner");
  ASSERT_EQ(write_polymorphic_object(out, root, QEL_STR(u"member"), record.get(), false), 0);
  // A null object writes nothing.
  ASSERT_EQ(write_polymorphic_object(out, root, QEL_STR(u"none"), nullptr, false), 0);
  QelSerializableSmartPtr<CountedSerializable> plain(new CountedSerializable);
  plain->value = QEL_STR(u"v");
  ASSERT_EQ(write_polymorphic_object(out, root, QEL_STR(u"plain"), plain.get(), false), 0);
  const std::string text = bytes(out.to_text());
  // The attribute "class" comes before the object's own attributes. It carries the C++ class name,
  // not the script name, because the reader looks the class up by it.
  EXPECT_EQ(text,
            "<root><member class=\"SSampleRecord\" count=\"12\" ><sub label=\"inner\" /></member>"
            "<plain class=\"CountedSerializable\" value=\"v\" /></root>");
  xml_test::expect_well_formed({text});

  XmlSerializer in;
  ASSERT_EQ(in.load_text(utf8(text)), 0);
  Node* back_root = nullptr;
  ASSERT_EQ(in.open_element(nullptr, QEL_STR(u"root"), &back_root), 0);
  QelSerializableSmartPtr<IQxConfigurationObject> member;
  ASSERT_EQ(create_serializable_from_xml(member, in, QEL_STR(u"member"), back_root), 0);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->GetClassInfo(), wxCLASSINFO(SSampleRecord));
  EXPECT_TRUE(member->is_equal(*record));
  // The holder has the only reference; creating and loading the object leaves no extra one behind.
  EXPECT_EQ(member->reference_count(), 1);
  QelSerializableSmartPtr<IQxSerializableObject> any;
  ASSERT_EQ(create_serializable_from_xml(any, in, QEL_STR(u"plain"), back_root), 0);
  ASSERT_TRUE(any);
  // The cast holds because the element's "class" names exactly this type.
  EXPECT_EQ(bytes(static_cast<CountedSerializable*>(any.get())->value), "v");

  // An absent element, or one without "class": the holder is emptied, 0.
  for (const char16_t* name : {u"none", u"root"}) {
    QelSerializableSmartPtr<IQxSerializableObject> held(new CountedSerializable);
    EXPECT_EQ(create_serializable_from_xml(held, in, QelDescStr(name), name[0] == u'r' ? nullptr : back_root), 0);
    EXPECT_FALSE(held) << bytes(QelDescStr(name));
  }
}

TEST(XmlPolymorphic, UnknownOrUnrelatedClassesConstructNothing) {
  struct Case {
    const char* element;
    // The class that the named one must derive from to be accepted.
    const wxClassInfo* base;
  };
  // The names fail for different reasons: not registered, registered but unrelated, a base of the
  // wanted class and not derived from it, serialisable but no configuration object, related but
  // not creatable by name, and abstract. The last case is an empty "class", which is an error,
  // whereas an element with no such attribute is a success that empties the holder.
  const Case cases[] = {
      {"<m class=\"NoSuchClass\" />", wxCLASSINFO(IQxSerializableObject)},
      {"<m class=\"CountedPlain\" />", wxCLASSINFO(IQxSerializableObject)},
      {"<m class=\"wxObject\" />", wxCLASSINFO(IQxSerializableObject)},
      {"<m class=\"CountedSerializable\" value=\"x\" />", wxCLASSINFO(IQxConfigurationObject)},
      {"<m class=\"UnnamedConfiguration\" />", wxCLASSINFO(IQxConfigurationObject)},
      {"<m class=\"IQxConfigurationObject\" />", wxCLASSINFO(IQxSerializableObject)},
      {"<m class=\"\" />", wxCLASSINFO(IQxSerializableObject)},
  };
  g_plain_made = g_serializable_made = 0;
  for (const Case& c : cases) {
    XmlSerializer in;
    ASSERT_EQ(in.load_text(utf8(c.element)), 0);
    // Two holders share one record: "held" is given to the call, and "kept" supplies the address
    // it must still have afterwards.
    QelSerializableSmartPtr<SSampleRecord> kept(new SSampleRecord);
    QelSerializableSmartPtr<IQxSerializableObject> held(kept.get());
    // A description left over from earlier makes the clearing visible; without it an empty text
    // would prove nothing.
    QelError::Description stale;
    stale.text = utf8("stale");
    QelError::set_thread_description(stale);
    EXPECT_EQ(create_serializable_from_xml(held, in, QEL_STR(u"m"), nullptr, c.base), QEL_ERR_BAD_FORMAT)
        << c.element;
    EXPECT_EQ(held.get(), kept.get()) << c.element;
    EXPECT_TRUE(QelError::get_thread_description().text.is_empty()) << c.element;
  }
  // Both counters still at 0 show that the class is checked before construction, so a refused name
  // never runs a constructor.
  EXPECT_EQ(g_plain_made, 0);
  EXPECT_EQ(g_serializable_made, 0);

  // A load that fails leaves the holder as it was and frees the new object.
  g_serializable_gone = 0;
  XmlSerializer in;
  ASSERT_EQ(in.load_text(utf8("<m class=\"CountedSerializable\" value=\"fail\" />")), 0);
  QelSerializableSmartPtr<IQxSerializableObject> held(new CountedSerializable);
  IQxSerializableObject* before = held.get();
  EXPECT_EQ(create_serializable_from_xml(held, in, QEL_STR(u"m"), nullptr, wxCLASSINFO(IQxSerializableObject)),
            QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(held.get(), before);
  // The one destruction is that of the new object whose load failed. The object already held lives
  // until the end of the test.
  EXPECT_EQ(g_serializable_gone, 1);
}

TEST(XmlPolymorphic, SuccessCodesAndTheConfigurationReader) {
  XmlSerializer in;
  ASSERT_EQ(in.load_text(utf8("<root><info class=\"CountedSerializable\" value=\"info\" />"
                              "<member class=\"SSampleRecord\" count=\"9\" /></root>")),
            0);
  Node* root = nullptr;
  ASSERT_EQ(in.open_element(nullptr, QEL_STR(u"root"), &root), 0);
  // A load answering a success code below 1000: both forms hold the new
  // object and pass the code on.
  QelSerializableSmartPtr<CountedSerializable> typed;
  // The load answers 1 for the value "info". A caller that compares the result with 0 would take
  // this success for a failure; qel_is_error is the test to use.
  EXPECT_EQ(create_serializable_from_xml(typed, in, QEL_STR(u"info"), root), 1);
  ASSERT_TRUE(typed);
  EXPECT_EQ(bytes(typed->value), "info");
  QelSerializableSmartPtr<IQxSerializableObject> any;
  EXPECT_EQ(create_serializable_from_xml(any, in, QEL_STR(u"info"), root, wxCLASSINFO(IQxSerializableObject)), 1);
  EXPECT_TRUE(any);

  // read_polymorphic_object expects a configuration object.
  g_serializable_made = 0;
  QelSerializableSmartPtr<IQxConfigurationObject> held;
  ASSERT_EQ(read_polymorphic_object(in, root, QEL_STR(u"member"), held), 0);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->GetClassInfo(), wxCLASSINFO(SSampleRecord));
  EXPECT_EQ(static_cast<SSampleRecord*>(held.get())->count, 9);
  // The class exists but is no configuration object, so it is refused without being constructed,
  // and the holder keeps the record read before.
  EXPECT_EQ(read_polymorphic_object(in, root, QEL_STR(u"info"), held), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(held->GetClassInfo(), wxCLASSINFO(SSampleRecord));
  EXPECT_EQ(g_serializable_made, 0);
  EXPECT_EQ(read_polymorphic_object(in, root, QEL_STR(u"absent"), held), 0);
  EXPECT_FALSE(held);

  // A configuration member whose load fails is held with what it read, as
  // a record keeps what it read before a failure (the old one released).
  XmlSerializer partial;
  // The name is read before the count, and "x" is no number, so the load fails halfway with
  // "partial" already stored.
  ASSERT_EQ(partial.load_text(utf8("<m class=\"SSampleRecord\" name=\"partial\" count=\"x\" />")), 0);
  QelSerializableSmartPtr<IQxConfigurationObject> old_member(new SSampleRecord);
  // The old record now has two references. The second one lets the test compare addresses
  // afterwards and see the count fall back to 1 once the holder has let go.
  held = old_member;
  // Unlike the failing load with create_serializable_from_xml in the test above, this one does
  // replace the held object. A caller must not expect the old member to survive an error.
  EXPECT_EQ(read_polymorphic_object(partial, nullptr, QEL_STR(u"m"), held), QEL_ERR_BAD_FORMAT);
  ASSERT_TRUE(held);
  EXPECT_NE(held.get(), old_member.get());
  EXPECT_EQ(bytes(static_cast<SSampleRecord*>(held.get())->name), "partial");
  EXPECT_EQ(old_member->reference_count(), 1);
}
