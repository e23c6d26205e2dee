#pragma once
// Converters: the converter objects of one conversion, the side effects
// they leave, and the external-process converter, whose options
// (`QxBivaneUserFilterOptions`, wx class of the same name, script class
// "UserProcessFilter") name a program, its argument template and how it is
// chosen (a name pattern or an activation script) and how its output is
// named (a temporary name with a fixed extension, made inside the private
// temporary folder, or a script). The converter chain runs it; the options
// model keeps its lists (options/filetypes/options_filter_options.h).
//
// XML of the external converter, after the base's "active", as attributes
// in this order: "name", "application", "arguments", "check_exit_code",
// "default_success_code", "output_is_folder", "may_apply_if_as_sub_doc",
// "include_pattern", "pattern", "output_document_type" (only when set: the
// type's key), "script_for_activation", "fixed_output_extension",
// "output_extension", "script_for_output_filename"; see read_members for
// what an absent one means.
#include <cstdint>
#include <vector>

#include <wx/object.h>

#include "documents/doc_bivane_document.h"
#include "foundation/concurrency/qel_ready_flag.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_name_pattern.h"
#include "options/filetypes/options_filter_options.h"
#include "vfs/vfs_object_model.h"

class QelScriptableObject;
class QelTextFilter;
class QxBivaneUserFilterOptions;

// The per-source lists of side effects of a document's four sources
// (left, right, ancestor, result), none where a source has no list.
struct QxBivaneSideEffectLists {
  CQELList<QelRefPtr<QxBivaneFilterSideEffects>>* lists[QX_SOURCE_SLOTS] = {};
};

// Every side-effect record of the class T in the lists of the flagged
// sources (all four when flags is null), in source order.
template <class T>
std::vector<QelRefPtr<T>> collect_side_effects(const QxBivaneSideEffectLists* side_effects,
                                               const bool* flags = nullptr) {
  std::vector<QelRefPtr<T>> found;
  if (!side_effects) return found;
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    if ((flags && !flags[slot]) || !side_effects->lists[slot]) continue;
    for (const QelRefPtr<QxBivaneFilterSideEffects>& entry : *side_effects->lists[slot])
      if (T* record = dynamic_cast<T*>(entry.get())) found.emplace_back(record);
  }
  return found;
}

// The converter object of one conversion (counted; starts at 0).
class QxBivaneFilter : public wxObject, public Qel::RefCounted<QxBivaneFilter> {
 public:
  ~QxBivaneFilter() override = default;
  void add_reference() { ref_add(); }
  void release() { ref_release(); }
  int32_t reference_count() const { return ref_load(); }
  // What the conversion left besides its output; none here.
  virtual QelRefPtr<QxBivaneFilterSideEffects> get_side_effects();

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBivaneFilter);
};

// A converter that works on texts in memory.
class QxBivaneTextFilter : public QxBivaneFilter {
 public:
  virtual QelTextFilter* get_text_filter() = 0;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextFilter);
};

// The external-process converter of one conversion: its options only.
class QxBivaneUserFilter final : public QxBivaneFilter {
 public:
  QxBivaneUserFilter() = default;
  explicit QxBivaneUserFilter(QxBivaneUserFilterOptions* options);
  QxBivaneUserFilterOptions* options() const { return m_options.get(); }

 private:
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> m_options;
  wxDECLARE_DYNAMIC_CLASS(QxBivaneUserFilter);
};

class QxBivaneUserFilterOptions : public QxCountedObject<QxBivaneFilterOptions> {
 public:
  QxBivaneUserFilterOptions() = default;
  QxBivaneUserFilterOptions(const QxBivaneUserFilterOptions& other);
  ~QxBivaneUserFilterOptions() override = default;

  // "UserProcessFilter".
  QelDescStr get_class_name() const override;

  // A new QxBivaneUserFilter holding these options.
  QxBivaneFilter* create_filter(int32_t role, QxBivaneSideEffectLists* side_effects) override;
  // QEL_ERR_INCONSISTENT: the external converter has a dialog of its own,
  // which writes the record through the setters below.
  int32_t edit(wxWindow* parent, QxBivaneSideEffectLists* side_effects) override;
  QelDescStr get_name() const override { return name; }
  void set_name(const QelDescStr& new_name) override { name = new_name; }
  // Not with activation 0 or without application; not for a sub-document
  // when the output is a folder or sub-documents are not allowed; not
  // without a URL. By pattern: the undecorated name of the local path
  // matches, and a set output type equals an expected one. By script: the
  // activation function (filename, expects, child, undecorated_filename)
  // answers true; its failures are logged and the converter does not apply.
  bool applies_to(QxApp* app, SSourceDescription* source, QelByteStream* content, SEncodingProperties* encoding,
                  const SQxFilterExpectation& expectation, int32_t role,
                  QxBivaneSideEffectLists* side_effects) override;
  // Every member, whatever its value; the first failing code.
  int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force) override;
  // "name", "application", "arguments", "check_exit_code",
  // "default_success_code" and "pattern" are required (absent:
  // QEL_ERR_XML_NODE); an absent "output_is_folder", "include_pattern",
  // "script_for_activation", "fixed_output_extension" or
  // "output_document_type" keeps the member; an absent
  // "may_apply_if_as_sub_doc" reads true (a new record has false); absent
  // "output_extension" and "script_for_output_filename" read empty. An
  // unknown output type key gives none.
  int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element) override;

  // Every member and the activation; another class throws QEL_ERR_TYPE.
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }
  // A script's write of a member also drops the compiled name filter.
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;

  void set_command(const QelDescStr& new_application, const QelDescStr& new_arguments);
  // With pattern activation: the name filter is dropped, the pattern and
  // the output type set; otherwise the script (pattern and type stay).
  // Then the sub-document and folder flags.
  void set_activation(bool by_pattern, const QelDescStr& new_pattern, const SQxRegisteredDocumentType* output_type,
                      const QelDescStr& activation_script, bool is_folder, bool sub_documents);
  // The flag, then the extension when it is set, else the script.
  void set_output_naming(bool fixed_extension, const QelDescStr& extension, const QelDescStr& naming_script);
  QelDescStr get_output_extension() const { return output_extension; }

  // The output URL of a conversion of the input path: with a fixed
  // extension a new temporary name in the private temporary folder (a
  // folder output gets ".dir" without an extension, and the folder is made);
  // otherwise the naming function (filename, undecorated_filename), whose
  // result must be a URL object (another result gives no URL). Its failure
  // is the result, with the script's message and stack.
  [[nodiscard]] QelError make_output_url(QxApp* app, const QelDescStr& input_path, QxUrlPtr& out);

  // The members, in their saved order.
  QelDescStr name;
  QelDescStr application;
  QelDescStr arguments;
  bool check_exit_code = false;
  int32_t default_success_code = 0;
  bool output_is_folder = false;
  bool may_apply_if_as_sub_doc = false;
  bool include_pattern = true;
  QelDescStr pattern{u"*.*"};
  const SQxRegisteredDocumentType* output_document_type = nullptr;
  QelDescStr script_for_activation;
  bool fixed_output_extension = true;
  QelDescStr output_extension;
  QelDescStr script_for_output_filename;

 private:
  // The compiled pattern, made on first use (threads may test at once).
  QelNameFilter m_name_filter{3, true};
  QelReadyFlag m_name_filter_ready;

  wxDECLARE_DYNAMIC_CLASS(QxBivaneUserFilterOptions);
};

// The undecorated name of a path: without the working-copy conflict
// decorations.
QelDescStr qx_undecorated_file_name(const QelDescStr& path);

// Runs a script function made of a parameter list and a body in the
// application's interpreter of the calling thread, with string and boolean
// arguments; its value in result_text/result_bool/result_url as asked. The
// failure, with the script's message and stack, is the result.
struct QxScriptArgument {
  QelDescStr text;
  bool is_bool = false;
  bool flag = false;
  // An object passed as it is (the runtime adopts it) in place of the text.
  QelScriptableObject* object = nullptr;
};
[[nodiscard]] QelError qx_call_filter_script(QxApp* app, const QelDescStr& parameters, const QelDescStr& body,
                                             const std::vector<QxScriptArgument>& arguments, bool* result_bool,
                                             QxUrlPtr* result_url);

// --- converter files (".zphcv") ------------------------------------------------

// The file chooser's filter of converter files.
const QelDescStr& converter_file_filter();
// Writes the converter as a configuration-object file (version 1). True on
// success; otherwise the error is shown.
bool write_converter_file(IQxDCVFSUrl* url, QxBivaneFilterOptions& converter);
// Reads an external converter from a converter file and appends it to the
// list under its next key. True on success; otherwise the error is shown
// and the list is unchanged.
bool read_converter_file(IQxDCVFSUrl* url, QxConfig& list);
// The interactive forms: the user chooses the file (the filter above),
// starting in start_folder; a cancelled choice does nothing.
void export_converter_file(wxWindow* parent, QxBivaneFilterOptions& converter, IQxDCVFSUrl* start_folder);
bool import_converter_file(wxWindow* parent, QxConfig& list, IQxDCVFSUrl* start_folder);

// The script class "UserProcessFilter" with its constructor; the first
// failing code.
int32_t install_converter_classes(QelInterpreterInstance& instance, QelInterpretObject* target);
