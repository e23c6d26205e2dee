#pragma once
// User file types: named, ordered entries that say which sources are
// compared as which document type and with which type-specific options.
//
// SQxBivaneFileTypesOptions (wx class "SQxBivaneFileTypesOptions",
// creatable by name) is one entry. XML, in the element its owner names:
//   active, label, patterns, document_type_id   attributes, mandatory,
//                                               always written
//   options   child element, the type-specific options written
//             polymorphically ("class", then the object's members);
//             absent: no options, then the document type's defaults
// A document_type_id that names no registered document type is kept and
// written back as read; matching skips such a file type.
//
// Patterns: the text is split at ";", LF and CR; a piece ending with a
// separator names folders and is ignored here; a piece with a folder part
// is matched against the whole path, any other against the file name. "*"
// never crosses "/", "///" stands for any number of whole folder levels;
// names compare exactly (case mode 3 on Linux). A file type without name
// patterns matches every source.
//
// SQxBivaneSpecificFileTypeOptions (abstract, registered without factory)
// is the base of the options a document type attaches to its file types.
#include <cstdint>
#include <span>

#include "foundation/concurrency/qel_ready_flag.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/io/qel_name_pattern.h"
#include "options/filetypes/options_document_types.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_config.h"
#include "xml/xml_members.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class SSourceDescription;

// A source as file-type matching sees it; the comparison documents' cached
// source implements it.
class IQxFileTypeSource {
 public:
  virtual ~IQxFileTypeSource() = default;
  // The effective URL: the converted file, else the local copy, else the
  // description's URL; null when none is defined.
  virtual IQxDCVFSUrl* effective_url() = 0;
  // The source's description (may be null).
  virtual SSourceDescription* description() = 0;
  // Makes at least count leading bytes of the content available (fewer for
  // a shorter source); later calls asking no more do nothing.
  virtual void load_leading_bytes(uint64_t count) = 0;
  // The leading bytes loaded so far.
  virtual std::span<const uint8_t> leading_bytes() = 0;
};

// The effective URL of a source from its three URL slots: the converted
// file, else the local copy, else the description's URL (null: none).
inline IQxDCVFSUrl* qx_effective_source_url(IQxDCVFSUrl* converted, IQxDCVFSUrl* local_copy,
                                            IQxDCVFSUrl* described) noexcept {
  return converted ? converted : local_copy ? local_copy : described;
}

class SQxBivaneSpecificFileTypeOptions : public IQxConfigurationObject {
 public:
  // The key of the document type whose file types carry these options.
  virtual QelDescStr get_document_type_key() const = 0;
  // Whether the source's content belongs to the file type; true here.
  virtual bool matches_content(IQxFileTypeSource& source);
  // The leading bytes matches_content needs; 0 here.
  virtual uint64_t content_bytes_needed() const { return 0; }

 private:
  wxDECLARE_ABSTRACT_CLASS(SQxBivaneSpecificFileTypeOptions);
};

class SQxBivaneFileTypesOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  // Active, empty texts, no document type, no options.
  SQxBivaneFileTypesOptions();
  SQxBivaneFileTypesOptions(const SQxBivaneFileTypesOptions&) = delete;
  SQxBivaneFileTypesOptions& operator=(const SQxBivaneFileTypesOptions&) = delete;
  ~SQxBivaneFileTypesOptions() override = default;

  // "UserFileType".
  QelDescStr get_class_name() const override;
  // Scripts may not write "document_type"; other members follow the
  // structured-object rule.
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  // "active", "document_type" (the key), "label", "options", "patterns".
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // The four attributes (an absent one: QEL_ERR_BAD_FORMAT, the thread's
  // description cleared), then "options" (absent or without "class": no
  // options; a class that is no creatable configuration class:
  // QEL_ERR_BAD_FORMAT). Then the document type is looked up by key and,
  // without options, set_document_type gives its defaults.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  // Copies every member; the options are cloned (none when the source has
  // none) and the compiled patterns dropped. Another class: QelError
  // QEL_ERR_TYPE.
  void assign(const IQxConfigurationObject& source) override;
  void transfer(const IQxConfigurationObject& source) override { assign(source); }
  void copy_from(const SQxBivaneFileTypesOptions& source) { assign(source); }
  // The flag and texts equal exactly, the same document type, and options
  // equal by their own equality (none on both sides counts as equal; on
  // one side only as different). Another class: QelError QEL_ERR_TYPE.
  bool is_equal(const IQxConfigurationObject& other) const override;
  // Mode 1 ignores the active flag; any other mode is is_equal.
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;
  bool is_equal_to_in_mode(const SQxBivaneFileTypesOptions& other, int32_t mode) const {
    return is_equivalent(other, mode);
  }

  // Stores the type (which must be registered, or null), copies its key and
  // replaces the options with a new object of its file-type options class,
  // or drops them when it has none.
  void set_document_type(const SQxRegisteredDocumentType* type);
  // Whether the source is of this file type: its effective URL's path
  // matches the name patterns and the options (when they are specific
  // file-type options) accept its content. No URL: false. A pattern that
  // does not compile throws its QelError.
  bool matches_source(IQxFileTypeSource& source) const;
  // Whether the path matches the name patterns (the filter made from them
  // at the first test after a change).
  bool name_matches(const QelDescStr& path) const;

  // The options as specific file-type options, or null.
  SQxBivaneSpecificFileTypeOptions* specific_options() const;

  // Field order matters to nothing but is the record's. The name filter is
  // made from the patterns at the first test after a change (a load or an
  // assignment); tests may come from several threads at once.
  mutable QelNameFilter name_filter{3, true};
  bool active = true;
  QelDescStr label;
  QelDescStr patterns;
  QelDescStr document_type_id;
  const SQxRegisteredDocumentType* document_type = nullptr;
  QxSubRecord<IQxConfigurationObject> options;

  // Whether name_filter holds the patterns (cleared by a load or an
  // assignment).
  mutable QelReadyFlag m_filter_filled;

  // The scalar members of the XML form; the options object is the
  // hand-written polymorphic part of load and save.
  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"active", active);
    v.mandatory(u"label", label);
    v.mandatory(u"patterns", patterns);
    v.mandatory(u"document_type_id", document_type_id);
  }

 private:
  bool equal_but_active(const SQxBivaneFileTypesOptions& other) const;

  wxDECLARE_DYNAMIC_CLASS(SQxBivaneFileTypesOptions);
};

// The file-type list: automatic keys "0", "1", ... in list order, a GUID
// per entry, key attribute "key", value element "value", items without a
// class made as SQxBivaneFileTypesOptions.
using QxFileTypeList = QxConstrainedConfig<SQxBivaneFileTypesOptions>;
QelSerializableSmartPtr<QxFileTypeList> qx_new_file_type_list();

// The file type of a source: the GUID of the first active entry (keys "0"
// up) that matches it, the content loaded once before the first entry
// whose options need leading bytes (and once more for an entry that needs
// more bytes than any before it); entries without a document type are
// skipped. With a required document type a winner of another type gives
// the null GUID, as does no match.
QelGuid choose_file_type(QxFileTypeList& list, IQxFileTypeSource& source,
                         const SQxRegisteredDocumentType* required_type = nullptr);

// Every entry of list whose GUID an entry of other has takes that entry's
// active flag.
void copy_file_type_active_flags(QxConfig& list, QxConfig& other);

// The callbacks of a merge of file-type lists (QxConfig::import_from): a
// clone whose active flag is false, the label, a new label, the flag.
QxConfig::ObjectRef file_type_clone_inactive(QxConfig& source, const QelDescStr& key, IQxConfigurationObject* object);
QelDescStr file_type_label_of(QxConfig& collection, const QelDescStr& key, IQxConfigurationObject* object);
void file_type_relabel(QxConfig& collection, const QelDescStr& key, IQxConfigurationObject* object,
                       const QelDescStr& new_label);
bool file_type_is_active(QxConfig& source, const QelDescStr& key, IQxConfigurationObject* object);

// Whether an option set keeps its own file types and its own converters
// (true) or follows the application's. Element "shared_options_isolation"
// of an option set: "file_types_options" and "filters", both mandatory and
// always written.
struct SQxBivaneSharedOptionsIsolation {
  explicit SQxBivaneSharedOptionsIsolation(bool both = false) : file_types_options(both), filters(both) {}
  bool operator==(const SQxBivaneSharedOptionsIsolation&) const = default;

  bool file_types_options;
  bool filters;

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"file_types_options", file_types_options);
    v.mandatory(u"filters", filters);
  }
};
// Opens the element (its code returned); an absent attribute gives
// QEL_ERR_BAD_FORMAT with the thread's description cleared.
int32_t read_shared_options_isolation(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, SQxBivaneSharedOptionsIsolation& isolation);
// Begins the element, writes both attributes, ends it.
int32_t write_shared_options_isolation(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                       const QelDescStr& element_name, const SQxBivaneSharedOptionsIsolation& isolation);
