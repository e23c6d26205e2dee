#pragma once
// The base of the converter filters' options (wx class
// "QxBivaneFilterOptions", abstract), the filter list that holds them and
// the operations the options model and the options dialogs apply to such
// lists.
//
// The converter classes themselves belong to the comparison documents,
// which derive them from this base and register them at start-up. Here the
// options model only needs the base to type its filter lists: a list is a
// keyed collection with automatic keys "0", "1", ..., a GUID per filter,
// key attribute "key" and no value element (each "item" carries its
// filter's "class" and members itself); an item is made only from the
// class it names, never from a default class.
//
// XML of every filter: its element gets "active" (decimal), then the
// derived class's write_members on the same element; reading takes
// "active" (absent: the value is kept) and then read_members.
#include <cstdint>
#include <functional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_smart_ptr.h"
#include "xml/xml_config.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class wxWindow;
class QxApp;
class QelByteStream;
class SSourceDescription;
class SEncodingProperties;
// The converter object of one conversion and the per-source lists of side
// effects the converters leave: the comparison documents define them.
class QxBivaneFilter;
struct QxBivaneSideEffectLists;
struct SQxRegisteredDocumentType;

// What the caller of applies_to expects of the source.
struct SQxFilterExpectation {
  const SQxRegisteredDocumentType* document_type = nullptr;  // none: any
  bool as_sub_document = false;
};

class QxBivaneFilterOptions : public IQxConfigurationObject {
 public:
  // Activation 0: never applies; 1 and 2: applies when the class's test
  // accepts the source.
  static constexpr int32_t kDefaultActivation = 2;

  QxBivaneFilterOptions() = default;
  ~QxBivaneFilterOptions() override = default;

  // A new converter object for one conversion of the source in that role,
  // holding a reference to these options; the caller takes its first
  // reference.
  virtual QxBivaneFilter* create_filter(int32_t role, QxBivaneSideEffectLists* side_effects) = 0;
  // Edits the options interactively; 0 or a code.
  virtual int32_t edit(wxWindow* parent, QxBivaneSideEffectLists* side_effects) = 0;
  virtual QelDescStr get_name() const = 0;
  // Classes without a name of their own refuse: QelError
  // QEL_ERR_NOT_SUPPORTED.
  virtual void set_name(const QelDescStr& name);
  // Whether the converter applies to one source: here exactly when the
  // activation is 1.
  virtual bool applies_to(QxApp* app, SSourceDescription* source, QelByteStream* content,
                          SEncodingProperties* encoding, const SQxFilterExpectation& expectation, int32_t role,
                          QxBivaneSideEffectLists* side_effects);
  // The derived class's members, as attributes of the filter's element.
  virtual int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force) = 0;
  virtual int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element) = 0;

  // Begins the element (empty name: parent itself), writes "active", then
  // write_members; the first failing code.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // Opens the element, reads "active" (absent: kept), then read_members.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // The other must be of this class (else QelError QEL_ERR_TYPE); aspect 1
  // compares copies of both whose activations are 0, any other aspect is
  // is_equal.
  bool is_equivalent(const IQxConfigurationObject& other, int32_t aspect) const override;
  bool is_aspect_equal(const IQxConfigurationObject& other, int32_t aspect) const {
    return is_equivalent(other, aspect);
  }

  int32_t activation() const noexcept { return m_activation; }
  void set_activation_state(int32_t activation) noexcept { m_activation = activation; }
  bool is_active() const noexcept { return m_activation != 0; }

 protected:
  // Derived assignments call it to copy the activation.
  void assign_base(const QxBivaneFilterOptions& other) noexcept { m_activation = other.m_activation; }
  bool base_equal(const QxBivaneFilterOptions& other) const noexcept { return m_activation == other.m_activation; }

 private:
  int32_t m_activation = kDefaultActivation;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneFilterOptions);
};

using QxBivaneFilterList = QxConstrainedConfig<QxBivaneFilterOptions>;

// A new empty filter list in the form above; the pointer holds the
// caller's reference.
QelSerializableSmartPtr<QxBivaneFilterList> qx_new_filter_list();

// --- operations on filter lists ------------------------------------------------
// Without active_only the lists' collection equality; with it the active
// filters (activation not 0) of both, in key order, compared pairwise by
// their class equality: equal when both run out together.
bool compare_active_converters(QxConfig& first, QxConfig& second, bool active_only);
// The first filter in key order whose name is the text, or none.
QelSerializableSmartPtr<QxBivaneFilterOptions> find_converter_by_name(const QelDescStr& name, QxConfig& list);
// Every filter of the list for which the other list holds one with the
// same GUID takes that filter's activation; the others keep theirs.
void copy_activation_states(QxConfig& list, QxConfig& other);

// The member callbacks of a merge of filter lists (QxConfig::import_from):
// a clone of the filter whose activation is 0, its name, a new name, and
// the activity test.
QxConfig::ObjectRef filter_clone_inactive(QxConfig& source, const QelDescStr& key, IQxConfigurationObject* object);
QelDescStr filter_name_of(QxConfig& collection, const QelDescStr& key, IQxConfigurationObject* object);
void filter_rename(QxConfig& collection, const QelDescStr& key, IQxConfigurationObject* object,
                   const QelDescStr& new_name);
bool filter_is_active(QxConfig& source, const QelDescStr& key, IQxConfigurationObject* object);

// The two standard XML converters ("pretty-print-xml" for the loading list
// in mode 0, "compact-xml" for the saving list in mode 1) come from a maker
// the comparison documents register: given the mode, a new filter with an
// empty tag list, construction values 0, 0, 1 and activation 2.
using QxXmlFilterMaker = std::function<QelSerializableSmartPtr<QxBivaneFilterOptions>(int32_t mode)>;
// Sets the maker (an empty one removes it) and answers the previous one.
QxXmlFilterMaker set_xml_filter_maker(QxXmlFilterMaker maker);
// A new standard XML converter of the mode; QelError QEL_ERR_INCONSISTENT
// when no maker is registered.
QelSerializableSmartPtr<QxBivaneFilterOptions> make_xml_filter(int32_t mode);
