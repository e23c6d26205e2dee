#pragma once
// The base of every export and import option object (status and template
// output, XML and HTML reports, unified patches, patch import), the export
// keys of the option sets' export collection, the registry through which
// the exporting library gives its classes to those keys, and the script
// converters of enumerated members that option records of several
// libraries share.
//
// QxBivaneDocumentExportOptions (wx class "QxBivaneDocumentExportOptions",
// abstract) persists two members of its own in the element its owner
// names, always written and both mandatory on reading:
//   unique_format       the output format the object describes (9: none)
//   tree_subset_scope   0 whole document, 1 bookmarked, 2 selected items
// followed by the members of the concrete class (write_members,
// read_members) in the same element. The two direction flags are never
// stored: the constructors of the concrete classes set them.
//
// Copy and equality accept an object of this object's own class or of a
// class derived from it (an HTML report's options copy into an XML
// report's, not the reverse); any other class throws QelError QEL_ERR_TYPE.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class QxBivaneDocument;
class QxBvDocument;
class QxConfig;
class QxDocumentImportExportData;
class QxDocumentImportExportState;
class SSourceDescription;
class VqUserInterface;
class wxWindow;
struct SVqUserSettings;

// Output format codes, those that documents realize, exports store and
// scripts name: 0 the result, 1 a status file, 2 a template, 3 a patch, 4
// an XML export, 5 an HTML export, 7 a saved document of either kind (or
// nothing to write, as a save format), 8 a report of the user's choice, 9
// none.
namespace QxOutputFormat {
enum : int32_t {
  result = 0,
  status = 1,
  merge_template = 2,
  unix_patch = 3,
  xml = 4,
  html = 5,
  unknown = 6,
  status_or_template = 7,
  report_choice = 8,
  none = 9,
};
}  // namespace QxOutputFormat

// True for the numbers of QxOutputFormat (0 to 9).
constexpr bool qx_is_output_format(int32_t format) {
  return format >= QxOutputFormat::result && format <= QxOutputFormat::none;
}

// The key of a format's object in an export collection: "status" for 1, 2
// and 7, else "<name>_export" or "<name>_import" with the name "unixpatch"
// (3), "xml" (4), "html" (5) or empty.
QelDescStr qx_export_format_key(int32_t format, bool is_export);
// The format name of a key: "unixpatch" (3), "xml" (4), "html" (5), else
// empty.
QelDescStr qx_export_format_name(int32_t format);
// The natural extension of a format with its dot: ".zphs" (1), ".zpht"
// (2), ".patch" (3), ".xml" (4), ".html" (5); empty for any other code.
QelDescStr qx_output_format_extension(int32_t format);
// The script name of a format: 0 "result" to 5 "html", every other code
// "unknown".
QelDescStr qx_output_format_name(int32_t format);
// The code of one of the six script names (exactly, case included); 9 for
// any other text.
int32_t qx_parse_output_format_name(const QelDescStr& text);

class QxBivaneDocumentExportOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  // What get_application_mode answers for every object but an import's.
  static constexpr int32_t kNoApplicationMode = 15;

  // No format, no direction, the whole document.
  QxBivaneDocumentExportOptions() = default;
  // Copies all four members, the format and the flags included.
  QxBivaneDocumentExportOptions(const QxBivaneDocumentExportOptions& other) = default;
  QxBivaneDocumentExportOptions& operator=(const QxBivaneDocumentExportOptions&) = delete;
  ~QxBivaneDocumentExportOptions() override = default;

  // "unique_format" and "tree_subset_scope" (no default: always written),
  // then write_members, all in the element (empty name: parent itself).
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // The same members in the same order, without defaults: an absent one
  // answers QEL_ERR_XML_NODE, a malformed one QEL_ERR_BAD_FORMAT; members
  // read before a failure keep their new values.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  // The other object must be of this object's class or derived from it
  // (else QelError QEL_ERR_TYPE, the thread's description cleared); then
  // copy_settings.
  void assign(const IQxConfigurationObject& source) override;
  void copy_from(const IQxConfigurationObject& source) { assign(source); }
  // The same class check, then equal_values.
  bool is_equal(const IQxConfigurationObject& other) const override;
  bool is_equal_to(const IQxConfigurationObject& other) const { return is_equal(other); }

  // What a user edits: here tree_subset_scope only. The format is never
  // copied (it follows from the class), nor are the direction flags.
  virtual void copy_settings(const QxBivaneDocumentExportOptions& other);
  // The member equality of the concrete class; the other object has passed
  // the class check.
  virtual bool equal_values(const QxBivaneDocumentExportOptions& other) const = 0;
  // 15 here and in every export class; the patch import options answer the
  // mode they store.
  virtual int32_t get_application_mode() const { return kNoApplicationMode; }
  // The export classes do nothing and answer QEL_ERR_INCONSISTENT; only the
  // patch import options apply themselves (a patch) to a document.
  virtual int32_t apply_to_document(int32_t format, QxBivaneDocument* document, VqUserInterface* user_interface,
                                    SVqUserSettings* answers, wxWindow* parent);
  // Whether the format is the object's own.
  bool is_format(int32_t format) const noexcept { return format == unique_format; }
  // Empties the list, then puts the object's format at its head, except for
  // an import with the flag clear and for an object that is no export with
  // the flag set: those leave the list empty.
  virtual void list_formats(bool flag, CQELList<int32_t>& formats) const;

  // --- the operations every concrete class answers ---
  // Every member of the other object but the format (some classes copy
  // more than a user edits); the other object must be of this object's
  // class or derived from it, else QelError QEL_ERR_TYPE.
  virtual void copy_all(const QxBivaneDocumentExportOptions& other);
  // A new object of the same class, every member copied, reference count 0.
  virtual QxBivaneDocumentExportOptions* clone() const;
  virtual bool has_options_page() const { return false; }
  // The extension of the object's format, with its dot.
  virtual QelDescStr get_natural_extension() const;
  // Whether the output (export) or input can go ahead: interaction mode 0
  // never asks, 1 always asks, 2 asks when no location is known. A class
  // that asks does so through the user interface, over the parent window
  // (the interface's own when none is given), and with the call's
  // remembered answers, which the caller owns (the document's save makes
  // a temporary object when its own caller gives none); either may be
  // null. The format served goes to chosen_format. Base:
  // QEL_ERR_BAD_STATE.
  virtual QelSavedError check_output_location(bool is_export_flag, int32_t interaction_mode, int32_t format,
                                              SVqUserSettings* answers, VqUserInterface* ui, QxBivaneDocument* document,
                                              wxWindow* parent, int32_t* chosen_format);
  // The location of the output or input (0 a file, 1 the clipboard, 2 a
  // preview); base QEL_ERR_NOT_SUPPORTED.
  virtual QelSavedError set_location(int32_t access_mode, SSourceDescription* location);
  virtual int32_t get_access_mode() const { return 0; }
  // Appends a copy of the file the object writes (export) or reads
  // (import) to the list; base QEL_ERR_BAD_STATE.
  virtual QelSavedError add_location_to(bool is_export_flag, int32_t format,
                                        CQELList<QelSerializableSmartPtr<SSourceDescription>>& locations);
  // Whether the object serves the format in that direction; base: the
  // format is its own.
  virtual bool accepts_format(bool is_export_flag, int32_t format) const;
  // The report classes' folder report; nothing elsewhere.
  virtual void set_sub_reports_format(int32_t) {}
  virtual int32_t get_sub_reports_format() const { return QxOutputFormat::none; }
  virtual QelSavedError set_embed_file_reports(bool embed);
  virtual bool get_embed_file_reports() const { return false; }
  virtual void set_single_document(bool) {}

  // --- what a save, export or import asks of the object ---
  // Where the format's output goes: 0 files, 1 the clipboard, 2 a preview
  // (a temporary file opened with its application); the location's access
  // mode.
  virtual int32_t get_destination(int32_t /*format*/) const { return get_access_mode(); }
  // What ends the name of a preview's temporary file: the natural
  // extension.
  virtual void get_location_text(QelDescStr& out, int32_t format) const;
  // What the document does after an import or export (its after_action):
  // 15, nothing, here.
  virtual int32_t get_after_action(int32_t /*format*/) const { return 15; }
  // Reads the input of an import: the data and extra records, each with a
  // reference for the caller. The export classes read nothing: both null,
  // 0.
  virtual QelSavedError read_input(int32_t direction, int32_t format, QxBivaneDocument* document,
                                   SVqUserSettings* settings, VqUserInterface* ui,
                                   QxDocumentImportExportData*& data, QxDocumentImportExportState*& extra);
  // The object's preparation before a document realises the format: it may
  // name another document to realise it instead (with a reference for the
  // caller). Nothing here: no delegate, 0.
  virtual QelSavedError prepare_target(int32_t direction, int32_t format, QxBivaneDocument* document,
                                       SVqUserSettings* input_options, VqUserInterface* ui,
                                       QxBvDocument*& delegate);

  // The object of the format and direction in the export collection (the
  // format's key): created from the key's registered class when create is
  // set. The holder takes a reference on it, or is emptied; without an
  // object QEL_ERR_NOT_SUPPORTED "!create in
  // QxBivaneDocumentExportOptions::find_or_create_options".
  static QelSavedError find_or_create_options(QxConfig* collection, bool is_export_flag, int32_t format,
                                              QelSerializableSmartPtr<QxBivaneDocumentExportOptions>& holder,
                                              bool create);
  static QelSavedError find_or_create_options(QxConfig* collection, bool is_export_flag, int32_t format,
                                              QelSerializableSmartPtr<QxBivaneDocumentExportOptions>& holder) {
    return find_or_create_options(collection, is_export_flag, format, holder, false);
  }

  // The members of the concrete class, in the object's own element; none
  // here.
  virtual int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force);
  virtual int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element);

  int32_t unique_format = QxOutputFormat::none;
  bool is_import = false;
  bool is_export = false;
  int32_t tree_subset_scope = 0;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBivaneDocumentExportOptions);
};

// --- the classes of the export keys ----------------------------------------------

// The exporting library registers the class of each export key at
// start-up, before any option set is made; a new registration of a key
// replaces the old one.
void qx_register_export_options_class(const QelDescStr& key, wxClassInfo* options_class);
// The class registered for the key, or null.
wxClassInfo* qx_export_options_class(const QelDescStr& key);
// The five keys an option set's export collection declares, in order:
// "status", "unixpatch_export", "unixpatch_import", "html_export",
// "xml_export".
const QelDescStr* qx_export_keys(uint32_t* count);

// --- script converters of enumerated members ----------------------------------------
// Each member is an int32_t in the record and a name in scripts: reading
// gives the value's name, writing converts the value to text and takes
// only a name of the table (case included); any other text raises Error
// "invalid value '$0'" and leaves the member unchanged.

// "internal-coloured", "internal-monochrome", "external" (report options'
// "css").
extern const SQelTypeDescription qx_type_css;
// "all", "bookmarks", "selection" (report options' "subset").
extern const SQelTypeDescription qx_type_tree_subset;
// "url", "clipboard", "preview-url" (the "access_mode" of an output or
// input location).
extern const SQelTypeDescription qx_type_access_mode;
// The comparison roles: 0 "left", 1 "right", 2 "ancestor", 3 "result",
// 4 "-unused-" (never accepted), 5 "undefined".
extern const SQelTypeDescription qx_type_role;
// The comparison layout kinds: 0 "ancestor-left", 1 "ancestor-right",
// 2 "left-right".
extern const SQelTypeDescription qx_type_layout_kind;
// The output formats: 0 "result" to 5 "html", any other value reads
// "unknown", which is refused.
extern const SQelTypeDescription qx_type_output_format;

// The names of the three small tables (empty for a value outside them) and
// their parsers.
QelDescStr qx_tree_subset_name(int32_t value);
bool qx_parse_tree_subset_name(const QelDescStr& text, int32_t& value);
QelDescStr qx_access_mode_name(int32_t value);
bool qx_parse_access_mode_name(const QelDescStr& text, int32_t& value);
