// The export and import option base, the export keys and the script
// converters of enumerated members.
#include "options/records/options_export_options.h"

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_app_records.h"
#include "options/records/options_record_members.h"
#include "xml/xml_config.h"

// Gives export and import option objects their shared behaviour: saving and loading write or read
// the base members and then call hooks for the concrete class, copy and equality check the
// run-time class first, and the remaining operations refuse or do nothing until a class overrides
// them. Objects are found in a collection by a key built from format and direction, and a
// mutex-guarded registry maps keys to wx classes. At the end, parsers and formatters are bound by
// templates into setter and getter pairs, through which scripts see integer members as names.
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneDocumentExportOptions, IQxConfigurationObject);

namespace {

// Built on the first call and used by both save and load, so the written and the read attribute
// name cannot drift apart.
const QelDescStr& unique_format_name() {
  static const QelDescStr name = QEL_STR(u"unique_format");
  return name;
}
const QelDescStr& tree_subset_scope_name() {
  static const QelDescStr name = QEL_STR(u"tree_subset_scope");
  return name;
}

// A small table of names by value 0, 1, 2, ...
struct NameTable {
  const char16_t* const* names;
  int32_t count;

  QelDescStr name_of(int32_t value) const {
    // The range test makes each int32_t acceptable, negative ones included; a value outside the
    // table gives an empty text, not an error.
    if (value < 0 || value >= count) return QelDescStr(u"", 0);
    return QelDescStr(names[value]);
  }
  // Compares exactly and writes value only on a match. Callers that pass a record's member
  // directly, such as parse_subset, rely on this to leave it unchanged when the text is refused.
  bool parse(const QelDescStr& text, int32_t& value) const {
    for (int32_t i = 0; i < count; ++i) {
      if (text.compare(QelDescStr(names[i])) == 0) {
        value = i;
        return true;
      }
    }
    return false;
  }
};

// The position is the stored code: "unixpatch" at index 3 is QxOutputFormat::unix_patch. Inserting
// or reordering names would change the meaning of codes already saved; the same holds for the two
// tables below.
constexpr const char16_t* kFormatNames[] = {u"result", u"status", u"template", u"unixpatch", u"xml", u"html"};
constexpr const char16_t* kSubsetNames[] = {u"all", u"bookmarks", u"selection"};
constexpr const char16_t* kAccessModeNames[] = {u"url", u"clipboard", u"preview-url"};
constexpr NameTable kFormats{kFormatNames, static_cast<int32_t>(std::size(kFormatNames))};
constexpr NameTable kSubsets{kSubsetNames, static_cast<int32_t>(std::size(kSubsetNames))};
constexpr NameTable kAccessModes{kAccessModeNames, static_cast<int32_t>(std::size(kAccessModeNames))};

// --- the registry of export classes ---

struct ExportClasses {
  std::mutex lock;
  // Holds one entry per key, because registration replaces an existing one. The class pointers are
  // not owned. Access it only with the lock held.
  std::vector<std::pair<QelDescStr, wxClassInfo*>> entries;
};

ExportClasses& export_classes() {
  // Made on first use, so a registration run from another source file's static initialiser finds
  // the registry already constructed.
  static ExportClasses instance;
  return instance;
}

// --- parsers and formatters of the converters ---

int32_t& field(void* address) { return *static_cast<int32_t*>(address); }

bool parse_css(const QelDescStr& text, void* address) {
  return SQxBivaneReportsOptions::parse_css_name(text, &field(address));
}
QelDescStr format_css(int32_t value) { return SQxBivaneReportsOptions::css_name(value); }

bool parse_subset(const QelDescStr& text, void* address) { return kSubsets.parse(text, field(address)); }
QelDescStr format_subset(int32_t value) { return kSubsets.name_of(value); }

bool parse_access_mode(const QelDescStr& text, void* address) { return kAccessModes.parse(text, field(address)); }
QelDescStr format_access_mode(int32_t value) { return kAccessModes.name_of(value); }

bool parse_role(const QelDescStr& text, void* address) {
  // Parsed into a local first, so the member changes only on success, whatever the parser leaves
  // in its output argument. The layout kind below is handled the same way.
  int32_t role = 0;
  if (!qel_parse_role_key(text, role)) return false;
  field(address) = role;
  return true;
}
QelDescStr format_role(int32_t value) { return qel_get_role_key(value); }

bool parse_layout_kind(const QelDescStr& text, void* address) {
  int32_t kind = 0;
  if (!qel_parse_comparison_kind_key(text, kind)) return false;
  field(address) = kind;
  return true;
}
QelDescStr format_layout_kind(int32_t value) { return qel_get_comparison_kind_key(value); }

bool parse_output_format(const QelDescStr& text, void* address) {
  // The parser's 9 (no format) means a name outside the table.
  const int32_t format = qx_parse_output_format_name(text);
  // The text "unknown", which the formatter gives for codes 6 to 9, is not in the table and ends
  // here: such a member can be read by a script but not written back.
  if (format == QxOutputFormat::none) return false;
  field(address) = format;
  return true;
}
QelDescStr format_output_format(int32_t value) { return qx_output_format_name(value); }

// Binding the parser as a template argument yields a separate plain function for each converter,
// with the signature a type description expects. The two unnamed parameters only complete that
// signature.
template <QelMemberParser Parse>
int32_t set_by(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, Parse);
}
template <QelMemberFormatter Format>
int32_t get_by(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, Format);
}

}  // namespace

// --- formats and keys ------------------------------------------------------------------

QelDescStr qx_export_format_name(int32_t format) {
  // Only formats whose key depends on the direction have a name here. Result, status and template
  // give an empty text, unlike qx_output_format_name, which names all six codes from 0 to 5.
  if (format == QxOutputFormat::unix_patch) return QEL_STR(u"unixpatch");
  if (format == QxOutputFormat::xml) return QEL_STR(u"xml");
  if (format == QxOutputFormat::html) return QEL_STR(u"html");
  return QelDescStr(u"", 0);
}

QelDescStr qx_output_format_extension(int32_t format) {
  static constexpr const char16_t* kExtensions[] = {u"", u".zphs", u".zpht", u".patch", u".xml", u".html"};
  // The table is indexed by the format code, so codes 6 to 9 fall outside it and get no extension;
  // code 0 is inside but has an empty entry.
  if (format < 0 || format >= static_cast<int32_t>(std::size(kExtensions))) return QelDescStr(u"", 0);
  return QelDescStr(kExtensions[format]);
}

QelDescStr qx_export_format_key(int32_t format, bool is_export) {
  // These three codes share one options object, so the direction is ignored for them.
  if (format == QxOutputFormat::status || format == QxOutputFormat::merge_template ||
      format == QxOutputFormat::status_or_template)
    return QEL_STR(u"status");
  // Format 5 for export gives "html_export", format 3 for import "unixpatch_import". A format
  // without a name leaves only the suffix: 0 for export gives "_export".
  QelDescStr key = qx_export_format_name(format);
  // A failed append is treated as lack of memory and thrown, so a key without its suffix is never
  // returned and looked up.
  if (!key.append_converted_units(is_export ? QEL_STR(u"_export") : QEL_STR(u"_import"), 0, -1))
    throw std::bad_alloc();
  return key;
}

QelDescStr qx_output_format_name(int32_t format) {
  // Codes 6 to 9 are valid formats yet all read "unknown", so the name cannot tell them apart;
  // parsing it back gives 9.
  if (format >= 0 && format < kFormats.count) return kFormats.name_of(format);
  return QEL_STR(u"unknown");
}

int32_t qx_parse_output_format_name(const QelDescStr& text) {
  int32_t format = QxOutputFormat::none;
  return kFormats.parse(text, format) ? format : QxOutputFormat::none;
}

QelDescStr qx_tree_subset_name(int32_t value) { return kSubsets.name_of(value); }
// On false, value keeps what it held before the call.
bool qx_parse_tree_subset_name(const QelDescStr& text, int32_t& value) { return kSubsets.parse(text, value); }
QelDescStr qx_access_mode_name(int32_t value) { return kAccessModes.name_of(value); }
bool qx_parse_access_mode_name(const QelDescStr& text, int32_t& value) { return kAccessModes.parse(text, value); }

// --- the base -----------------------------------------------------------------------------

int32_t QxBivaneDocumentExportOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                            XmlSerializer::Node* parent, bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, unique_format_name(), unique_format, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, tree_subset_scope_name(), tree_subset_scope, force);
  if (qel_is_error(result)) return result;
  // Called while the element is still open, so the concrete class's members follow the base
  // members inside it. An override must not end the element itself.
  result = write_members(serializer, element, force);
  if (qel_is_error(result)) return result;
  // With an empty name the element is the parent itself, which its owner has still to end.
  if (!element_name.is_empty()) serializer.end_element(element);
  // Result codes that are not errors are dropped here, so callers see either an error or QEL_OK.
  return QEL_OK;
}

int32_t QxBivaneDocumentExportOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                            XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  using options_records::read_enumerator;
  // Accepts 0 to 9, so codes that scripts cannot name, such as 7, still load.
  result = read_enumerator(serializer, element, unique_format_name(), unique_format, qx_is_output_format);
  if (qel_is_error(result)) return result;
  result = read_enumerator(serializer, element, tree_subset_scope_name(), tree_subset_scope, {0, 1, 2});
  if (qel_is_error(result)) return result;
  // Runs after both base members have been replaced, so an override can already rely on
  // unique_format and tree_subset_scope as loaded.
  result = read_members(serializer, element);
  return qel_is_error(result) ? result : QEL_OK;
}

void QxBivaneDocumentExportOptions::assign(const IQxConfigurationObject& source) {
  // GetClassInfo is virtual and gives this object's run-time class, not the base. That is what
  // lets an override of copy_settings cast the source to its own class without testing again.
  if (!source.IsKindOf(GetClassInfo())) throw_wrong_class();
  copy_settings(static_cast<const QxBivaneDocumentExportOptions&>(source));
}

bool QxBivaneDocumentExportOptions::is_equal(const IQxConfigurationObject& other) const {
  // The test is one-sided: when b's class derives from a's, a.is_equal(b) compares while
  // b.is_equal(a) throws.
  if (!other.IsKindOf(GetClassInfo())) throw_wrong_class();
  return equal_values(static_cast<const QxBivaneDocumentExportOptions&>(other));
}

void QxBivaneDocumentExportOptions::copy_settings(const QxBivaneDocumentExportOptions& other) {
  tree_subset_scope = other.tree_subset_scope;
}

int32_t QxBivaneDocumentExportOptions::apply_to_document(int32_t, QxBivaneDocument*, VqUserInterface*,
                                                         SVqUserSettings*, wxWindow*) {
  // Emptied so that a text left by an earlier failure is not taken for this one's. The base
  // refusals below that carry no text of their own do the same.
  QelError::clear_thread_description();
  return QEL_ERR_INCONSISTENT;
}

void QxBivaneDocumentExportOptions::list_formats(bool flag, CQELList<int32_t>& formats) const {
  // Cleared before the tests, so the early returns hand back an empty list and not the caller's
  // old content.
  formats.clear();
  // The two tests are not mirror images: a clear flag excludes imports, a set flag requires an
  // export. An object with neither direction set is therefore listed for a clear flag and left out
  // for a set one.
  if (!flag && is_import) return;
  if (flag && !is_export) return;
  formats.push_front(unique_format);
}

void QxBivaneDocumentExportOptions::copy_all(const QxBivaneDocumentExportOptions& other) {
  // Repeats the class check of assign because callers reach this method directly; overrides that
  // cast the source need the same test.
  if (!other.IsKindOf(GetClassInfo())) throw_wrong_class();
  tree_subset_scope = other.tree_subset_scope;
}

// This class is abstract, equal_values being pure, so it cannot create an object of its own kind.
// A concrete class has to override this for its callers to get a copy instead of null.
QxBivaneDocumentExportOptions* QxBivaneDocumentExportOptions::clone() const { return nullptr; }

QelDescStr QxBivaneDocumentExportOptions::get_natural_extension() const {
  return qx_output_format_extension(unique_format);
}

void QxBivaneDocumentExportOptions::get_location_text(QelDescStr& out, int32_t /*format*/) const {
  // Goes through the virtual get_natural_extension, so a class that overrides the extension
  // changes the ending of preview names as well. The format asked for plays no part.
  out = get_natural_extension();
}

QelSavedError QxBivaneDocumentExportOptions::read_input(int32_t, int32_t, QxBivaneDocument*, SVqUserSettings*,
                                                        VqUserInterface*, QxDocumentImportExportData*& data,
                                                        QxDocumentImportExportState*& extra) {
  // Success with both pointers null means that there was nothing to read. They are set here
  // because the caller's variables may hold anything before the call.
  data = nullptr;
  extra = nullptr;
  return QelSavedError(QelError(QEL_OK));
}

QelSavedError QxBivaneDocumentExportOptions::prepare_target(int32_t, int32_t, QxBivaneDocument*, SVqUserSettings*,
                                                            VqUserInterface*, QxBvDocument*& delegate) {
  // A null delegate with QEL_OK tells the caller to realise the format with the document it
  // already has.
  delegate = nullptr;
  return QelSavedError(QelError(QEL_OK));
}

QelSavedError QxBivaneDocumentExportOptions::check_output_location(bool, int32_t, int32_t, SVqUserSettings*,
                                                                   VqUserInterface*, QxBivaneDocument*, wxWindow*,
                                                                   int32_t*) {
  QelError::clear_thread_description();
  return QelSavedError(QelError(QEL_ERR_BAD_STATE));
}

QelSavedError QxBivaneDocumentExportOptions::set_location(int32_t, SSourceDescription*) {
  QelError::clear_thread_description();
  return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED));
}

QelSavedError QxBivaneDocumentExportOptions::add_location_to(bool, int32_t,
                                                             CQELList<QelSerializableSmartPtr<SSourceDescription>>&) {
  QelError::clear_thread_description();
  return QelSavedError(QelError(QEL_ERR_BAD_STATE));
}

// The direction is ignored: the object's own format is accepted for export and import alike,
// whatever the two flags say.
bool QxBivaneDocumentExportOptions::accepts_format(bool, int32_t format) const { return format == unique_format; }

QelSavedError QxBivaneDocumentExportOptions::set_embed_file_reports(bool) {
  QelError::clear_thread_description();
  return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED));
}

QelSavedError QxBivaneDocumentExportOptions::find_or_create_options(
    QxConfig* collection, bool is_export_flag, int32_t format,
    QelSerializableSmartPtr<QxBivaneDocumentExportOptions>& holder, bool create) {
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> found;
  // A null collection is handled like one without the object: the holder is emptied and the error
  // returned.
  if (collection) {
    // The local reference keeps the object alive until found has taken its own.
    QxConfig::ObjectRef member = collection->get_member(qx_export_format_key(format, is_export_flag), create);
    // An object of an unrelated class under the key counts as absent; the test also makes the cast
    // below valid.
    if (member && member->IsKindOf(wxCLASSINFO(QxBivaneDocumentExportOptions)))
      found = static_cast<QxBivaneDocumentExportOptions*>(member.get());
  }
  // Assigned before the result is tested, so a failed search empties the holder and never leaves
  // the previous object in it.
  holder = found;
  if (!found)
    return QelSavedError(
        QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"!create in QxBivaneDocumentExportOptions::find_or_create_options")));
  return QelSavedError();
}

// Success by default, so a class without members of its own overrides neither hook and save and
// load still complete.
int32_t QxBivaneDocumentExportOptions::write_members(XmlSerializer&, XmlSerializer::Node*, bool) { return QEL_OK; }

int32_t QxBivaneDocumentExportOptions::read_members(XmlSerializer&, XmlSerializer::Node*) { return QEL_OK; }

// --- the classes of the export keys ----------------------------------------------------------

void qx_register_export_options_class(const QelDescStr& key, wxClassInfo* options_class) {
  ExportClasses& classes = export_classes();
  std::lock_guard<std::mutex> guard(classes.lock);
  // Search and change happen under one lock; otherwise two threads registering the same new key
  // could both miss it and add it twice.
  for (auto& entry : classes.entries) {
    if (entry.first.compare(key) == 0) {
      entry.second = options_class;
      return;
    }
  }
  classes.entries.emplace_back(key, options_class);
}

wxClassInfo* qx_export_options_class(const QelDescStr& key) {
  ExportClasses& classes = export_classes();
  std::lock_guard<std::mutex> guard(classes.lock);
  // The pointer is copied out under the lock. A registration made later does not alter what
  // earlier callers received.
  for (const auto& entry : classes.entries)
    if (entry.first.compare(key) == 0) return entry.second;
  return nullptr;
}

const QelDescStr* qx_export_keys(uint32_t* count) {
  // Static, so the returned pointer stays valid until the program ends and callers must not free
  // it. There is no "html_import" or "xml_import" here, although qx_export_format_key would build
  // those keys for the import direction.
  static const QelDescStr keys[] = {QEL_STR(u"status"), QEL_STR(u"unixpatch_export"), QEL_STR(u"unixpatch_import"),
                                    QEL_STR(u"html_export"), QEL_STR(u"xml_export")};
  if (count) *count = static_cast<uint32_t>(std::size(keys));
  return keys;
}

// --- converters -----------------------------------------------------------------------------

const SQelTypeDescription qx_type_css = {&set_by<&parse_css>, &get_by<&format_css>};
// Each description pairs the setter with the getter, in that order. The extern declarations in the
// header give these constants external linkage; const alone would keep them local to this source
// file.
const SQelTypeDescription qx_type_tree_subset = {&set_by<&parse_subset>, &get_by<&format_subset>};
const SQelTypeDescription qx_type_access_mode = {&set_by<&parse_access_mode>, &get_by<&format_access_mode>};
const SQelTypeDescription qx_type_role = {&set_by<&parse_role>, &get_by<&format_role>};
const SQelTypeDescription qx_type_layout_kind = {&set_by<&parse_layout_kind>, &get_by<&format_layout_kind>};
// Built on the strict parser, so a script can set codes 0 to 5 only, whereas load accepts 0 to 9
// for a format.
const SQelTypeDescription qx_type_output_format = {&set_by<&parse_output_format>, &get_by<&format_output_format>};
