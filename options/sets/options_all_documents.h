#pragma once
// SQxBivaneAllDocumentsOptions: an option set, the complete configuration
// of a comparison (wx class "SQxBivaneAllDocumentsOptions", creatable by
// name; script class "OptionsSet").
//
// Members: the identity (unique_id, all bits set: none yet), the name the
// set asks to be registered under, the text display record, the report
// switches, the export and import options by export key, the options of
// every document type by type key, the isolation flags, the set's copy of
// the shared file types and filters, and the default file-type options of
// each document type that has file-type options. A set made declares, in
// registration order, one key of "typed" per registered document type
// (with its options class) and one of "default_file_types" per type that
// is not a folder kind (with its file-type options class, or none), and
// the five export keys with the classes registered for them: document
// types and export classes register at start-up, before any set is made.
//
// XML, in the element its owner names:
//   document_types               "typed" (items "key"/"value")
//   export_options               "export", each item the object itself
//   unique_id, preferred_name    attributes, always written
//   display_options              mandatory
//   reports_options              optional (absent: kept)
//   shared_options_cache         mandatory
//   shared_options_isolation     optional (absent: kept)
//   default_file_types_options   optional (absent: kept)
// Reading moves the layouts of older files into this one first (the ten
// moves, export items keyed from their "unique_format", the file
// extensions of the oldest layout turned into user file types).
//
// Copies, equality and comparison with an object of another class throw
// QelError QEL_ERR_TYPE.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "options/filetypes/options_document_options.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_file_types.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_app_records.h"
#include "options/text/options_text_display.h"
#include "xml/xml_config.h"
#include "xml/xml_members.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class QelInterpreterInstance;
class QelInterpretObject;

class SQxBivaneAllDocumentsOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  using ObjectRef = QxConfig::ObjectRef;

  // The defaults, with the declarations of typed, default_file_types and
  // export.
  SQxBivaneAllDocumentsOptions();
  SQxBivaneAllDocumentsOptions(const SQxBivaneAllDocumentsOptions&) = delete;
  // The deep copy.
  SQxBivaneAllDocumentsOptions& operator=(const SQxBivaneAllDocumentsOptions& other) {
    copy_from(other, true);
    return *this;
  }
  ~SQxBivaneAllDocumentsOptions() override;

  // "OptionsSet".
  QelDescStr get_class_name() const override;
  // default_file_types, display, export, file_types, filters (loading,
  // saving), isolation (file_types, filters), preferred_name, reports
  // (css, css_path, generate_subdocuments_in_subfolder, legend), typed.
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  // write_document_type_options and read.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // The shallow copy, the comparison by mode, equality and the deep copy.
  void transfer(const IQxConfigurationObject& source) override;
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;

  // The described members (the identity, the name, display, reports, the
  // shared lists, isolation, default_file_types), then typed and export.
  // Deep: export assigned, typed and default_file_types deep-assigned.
  // Shallow: export left as it is, typed and default_file_types
  // shallow-copied (members the target lacks cloned).
  void copy_from(const SQxBivaneAllDocumentsOptions& other, bool deep);
  void assign_shallow(const SQxBivaneAllDocumentsOptions& other) { copy_from(other, false); }
  // Every member equal, identity and name included (the described ones by
  // the description, then export and typed).
  bool is_equal(const SQxBivaneAllDocumentsOptions& other) const;
  // Mode 1: the shared lists, typed and default_file_types in mode 1 (not
  // identity, names, display, reports, export). Mode 2: the equality of
  // shallow copies of both into fresh sets. Other modes: is_equal.
  bool compare(const SQxBivaneAllDocumentsOptions& other, int32_t mode) const;
  // True unless the loading filters are equal on their active entries and
  // the file type lists are equal.
  bool shared_lists_differ(const SQxBivaneAllDocumentsOptions& other) const;
  // This set into the target, restricted to one document type: display,
  // reports and export; all of typed for a folder kind of type, else that
  // key's member (made in both sets) deep-assigned; then isolation, the
  // shared lists, the identity and the name.
  void copy_for_document_type(SQxBivaneAllDocumentsOptions& target, const QelDescStr& key) const;
  // The member of typed under the key, made from its declared class when
  // absent and create is set; null otherwise.
  ObjectRef get_document_type_options(const QelDescStr& key, bool create);
  ObjectRef get_document_type_options(const SQxRegisteredDocumentType& type, bool create) {
    return get_document_type_options(type.key, create);
  }
  // find_document_options over this set's file types and default
  // file-type options.
  ObjectRef find_file_type_options(const SQxBivaneFileTypeReference& reference, bool create);
  // A new identity when it is unset; the monospace font when the display
  // has none.
  void complete_defaults();
  // Display defaults, the objects of export and typed released (their keys
  // stay declared), a new identity, no name; then complete_defaults. The
  // shared lists, isolation, reports and default_file_types stay.
  void reset();

  // The save slot: the element (empty name: parent itself) with
  // "document_types", "export_options", then write_options_set into it.
  int32_t write_document_type_options(XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent, bool force);
  // The exporters' form: with a type key, only that key's member of typed
  // (made when absent), saved as the named element; an empty key writes
  // the whole set.
  int32_t write_document_type_options(XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent, bool force, const QelDescStr& type_key);
  // The load slot: the element (absent: QEL_ERR_XML_NODE), the older
  // layouts moved into this one, export, the file extensions of the oldest
  // layout, read_options_set, then typed, whose result is the result. A
  // member of typed or default_file_types of another class than its key
  // declares is then replaced by the declared class's defaults.
  int32_t read(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent);
  // One document type's extensions of the oldest layout (the attribute at
  // the path below the type's value) as a user file type numbered number,
  // or, for an empty text of "texts", as the default text file-type
  // options. Whether a file type was made.
  bool migrate_file_extensions(XmlSerializer& serializer, XmlSerializer::Node* element,
                               const QelDescStr& attribute_path, uint32_t number, const QelDescStr& type_key);

  QelGuid unique_id = qx_null_guid();
  QelDescStr preferred_name;
  STextDisplayOptions display;
  SQxBivaneReportsOptions reports;
  // "export" by export key: no automatic keys, no GUIDs, key attribute
  // "key", no value element (each item is the object).
  QelSerializableSmartPtr<QxConfig> export_options;
  // The options of each document type: default names, no automatic keys,
  // no GUIDs.
  QelSerializableSmartPtr<QxConfig> typed;
  SQxBivaneSharedOptionsIsolation isolation;
  SQxBivaneSharedDocumentsOptions shared;
  QelSerializableSmartPtr<QxConfig> default_file_types;

  // The members other than typed and export, in the order of their XML
  // form (write_options_set, read_options_set; copy_from and is_equal walk
  // them too). The display, the shared lists and the default file types
  // are read and written by their own records; an absent display or shared
  // lists make the set malformed.
  template <class V>
  void visit_members(V& v) {
    v.kept(u"unique_id", unique_id);
    v.kept(u"preferred_name", preferred_name);
    v.custom(
        display,
        [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return xml_members::mandatory_result(display.load(serializer, QelDescStr(u"display_options"), element));
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return display.save(serializer, QelDescStr(u"display_options"), element, mode != 0);
        });
    v.record(u"reports_options", reports, xml_members::Presence::kept);
    v.custom(
        shared,
        [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return xml_members::mandatory_result(
              read_shared_documents_options(serializer, element, QelDescStr(u"shared_options_cache"), shared));
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return write_shared_documents_options(serializer, element, QelDescStr(u"shared_options_cache"), shared,
                                                mode != 0);
        });
    v.record(u"shared_options_isolation", isolation, xml_members::Presence::kept);
    v.custom(
        default_file_types,
        [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return read_default_file_types(serializer, element);
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return default_file_types->save(serializer, QelDescStr(u"default_file_types_options"), element, mode != 0);
        });
  }

 private:
  // "default_file_types_options" into default_file_types; absent, the
  // collection keeps what it holds (a load would empty it).
  int32_t read_default_file_types(XmlSerializer& serializer, XmlSerializer::Node* element);

  wxDECLARE_DYNAMIC_CLASS(SQxBivaneAllDocumentsOptions);
};

// The members other than typed and export, in the element (empty name:
// parent itself); the first failing code.
int32_t write_options_set(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          SQxBivaneAllDocumentsOptions& options, bool force);
// The same members: an absent one keeps its value, but for
// "display_options" and "shared_options_cache", whose absence gives
// QEL_ERR_BAD_FORMAT (the thread's description cleared). The set is not
// reset first.
int32_t read_options_set(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         SQxBivaneAllDocumentsOptions& options);
// A text member without default, converted to UTF-8 on success.
int32_t read_string_as_utf8(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& member_name,
                            QelDescStr& target);

// The font a set's display gets when it has none: "Monospace N", N the
// point size the hook answers (the GUI font's, which the application
// registers), 10 without hook or for an answer below 1.
using QxGuiFontSizeHook = int32_t (*)();
void qx_set_gui_font_size_hook(QxGuiFontSizeHook hook);
QelDescStr qx_default_text_font();

// The script class "OptionsSet" (base "ConfigurationObject") and its
// constructor: a new set named "script", isolated in both lists, with a
// fresh identity. The first failing code.
int32_t install_options_set_script_class(QelInterpreterInstance& instance, QelInterpretObject* target);
