#pragma once
// The script view that every comparison document shares.
//
// One registration (qx_document_script_classes) declares the global
// "Document" (called or constructed with a "Document.Parameters": the open
// document with the same options, or a new one, loaded and compared; its
// rows "load" and "load_conflict" open a saved comparison or a file with
// conflict markers, "Parameters" makes a parameters object, "View" is no
// constructor) and the classes "Document", "View", "Coordinator",
// "DocumentFrame" (the GUI adds its rows to these three), "Document.Parameters",
// "Document.Selection" and "Statistics". The documents library hands it to
// QxBivaneDocumentType::set_base_script_classes at start-up, so that
// register_document_type_scripts installs it before the types' own.
//
// The document object's own members ("content", "parameters",
// "information") and its life as a script object are in
// documents/doc_bivane_document.h; the runtime information objects in
// documents/doc_scripters.h.
#include <cstdint>
#include <memory>

#include "documents/doc_options.h"
#include "documents/doc_scripters.h"
#include "foundation/core/qel_data_set.h"
#include "script/host/qel_soi_table.h"
#include "xml/xml_serializable.h"

struct SQelScriptRegistration;
struct SVqUserSettings;

// "Document.Parameters" (wx class "QxBivaneDocument::SFullDocOptions",
// base IQxConfigurationObject, made empty by name): the full options of a
// document as a configuration object. Made by a script, it owns its
// record; made for a document, it shows the document's own record
// (get_full_options) and holds a counted reference on the document, whose
// script object it keeps reachable.
//
// Members: "document_type" (the type's key; "unknown document type '$0'"),
// "gui_type" ("none" 0 ... "open" 7, an empty text 0; Error "invalid GUI
// type '$0'"), "settings" (the option set), then before them the four role
// names, each slot's "SourceDescription". XML: "options" (the kind as
// "gui-type", the type's key as "document-type" when one is set, one
// element per role with its description), then "settings" (the option
// set); reading stops at the first error. Equality and assignment with an
// object of another class throw QelError QEL_ERR_TYPE.
class QxDocumentParameters : public QxCountedObject<IQxConfigurationObject> {
 public:
  // Kind 2 ("edit"), no type, four empty descriptions, a factory-default
  // option set.
  QxDocumentParameters();
  // Over the document's record, read-only (with what it holds).
  explicit QxDocumentParameters(QxBivaneDocument* document);
  QxDocumentParameters(const QxDocumentParameters&) = delete;
  QxDocumentParameters& operator=(const QxDocumentParameters&) = delete;
  ~QxDocumentParameters() override;

  // "Document.Parameters".
  QelDescStr get_class_name() const override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return m_record; }
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // Kind, type, parent link, the four sources (same_source) and the option
  // sets (is_equal).
  bool is_equal(const IQxConfigurationObject& other) const override;
  // The document options copied, the option set deep-assigned.
  void assign(const IQxConfigurationObject& source) override;
  // The document's script object besides the base's.
  void mark_references(QelInterpretRuntime& runtime) override;

  QxBivaneDocumentSFullDocOptions& full() const noexcept { return *m_record; }
  // The document shown, null for a script's own parameters.
  QxBivaneDocument* document() const noexcept { return m_document; }

 private:
  std::unique_ptr<QxBivaneDocumentSFullDocOptions> m_own;
  QxBivaneDocumentSFullDocOptions* m_record = nullptr;
  QxBivaneDocument* m_document = nullptr;  // a counted reference

  wxDECLARE_DYNAMIC_CLASS(QxDocumentParameters);
};

// "Statistics" (wx class "QelScriptableDataSet", base IQxSerializableObject):
// a copy of the statistics a document produced; its members are the data
// set's, under the profile's names. XML: the data set member by member.
class QxScriptableDataSet : public QxCountedObject<IQxSerializableObject> {
 public:
  QxScriptableDataSet() = default;
  explicit QxScriptableDataSet(const QelDataSet& data) : m_data(data) {}

  // "Statistics".
  QelDescStr get_class_name() const override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return &m_data; }
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  const QelDataSet& data() const noexcept { return m_data; }

 private:
  QelDataSet m_data;

  wxDECLARE_DYNAMIC_CLASS(QxScriptableDataSet);
};

// The document's content collection (wx class
// "QxBivaneDocument::ContentCollectionScripter"): a role key names the
// slot's content object, made once through create_content_scripter (null
// when the kind has none). Writes are accepted and ignored.
class QxContentCollectionScripter : public QxDocumentScripter {
 public:
  explicit QxContentCollectionScripter(QxBivaneDocument* document) : QxDocumentScripter(document) {}

  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxContentCollectionScripter);
};

// The abstract selection of a document ("Document.Selection"); each kind
// implements it. A selection made over a document may hold it weakly (a
// passive watcher record, cleared when the document goes); adopted by a
// runtime, a selection takes the prototype registered under its class
// name, and it is deleted when the collector lets it go.
class QxDocumentSelectionScripter : public QelPrototypedScriptableObject {
 public:
  explicit QxDocumentSelectionScripter(QxBivaneDocument* document = nullptr);

  virtual bool is_empty() = 0;
  virtual void empty() = 0;

  // "Document.Selection".
  QelDescStr get_class_name() const override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

  // The document the selection was made over; null without one or once
  // it was destroyed.
  QxBivaneDocument* document() const;

 protected:
  // The document; without one the ReferenceError "document does not exist
  // any more" is raised into code and null answered.
  QxBivaneDocument* require_document(int32_t& code, QelInterpretStack& stack) const;

 private:
  QelWatcherBase m_link;

  wxDECLARE_ABSTRACT_CLASS(QxDocumentSelectionScripter);
};

// The registration above, made once.
const SQelScriptRegistration& qx_document_script_classes();

// The user interface of the interpreter that runs the stack's script
// (its progress context), none without one.
VqUserInterface* qx_script_user_interface(QelInterpretStack& stack);
// Gives the object the prototype registered under its class name in the
// thread's interpreter, when it has none yet.
void qx_settle_prototype(QelPrototypedScriptableObject& object);

// What the document kinds' routines share with these: a failure (a code
// of 1000 and up) raised as the script exception of its code, the code
// answered (0 for success); argument k as a boolean (absent or undefined:
// the fallback); an answers argument parsed into the record (undefined
// leaves it empty), false with the failure raised.
int32_t qx_script_raise_failure(int32_t& code, QelInterpretStack& stack, const QelSavedError& error);
bool qx_script_boolean_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k, bool fallback);
bool qx_script_answers_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k,
                                SVqUserSettings& answers);

// The routine of the document kinds' global rows ("TextDocument", ...):
// QEL_ERR_NOT_IMPLEMENTED for every call and construction.
int32_t qx_document_kind_global_routine(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                                        QelInterpretStack& stack, QelVariant& result, int32_t member_id,
                                        bool construct);

// The member keys of the document object and of the role-keyed scripters
// (ids: "content" 18, "parameters" 17, "information" 19; the roles 0 to 3;
// "file_type" 20), none enumerable.
namespace qx_document_members {
inline constexpr int32_t kParameters = 17;
inline constexpr int32_t kContent = 18;
inline constexpr int32_t kInformation = 19;
inline constexpr int32_t kFileType = 20;
const SQelSOITable& document_members(QelInterpretRuntime& runtime);
const SQelSOITable& role_keys(QelInterpretRuntime& runtime);
const SQelSOITable& source_information(QelInterpretRuntime& runtime);
}  // namespace qx_document_members
