// Option sets: defaults, copies, comparisons, the XML form and the
// migration of older layouts.
#include "options/sets/options_all_documents.h"

#include <atomic>
#include <iterator>
#include <new>
#include <string>

#include <wx/string.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "script/builtins/qel_builtin_support.h"
#include "options/records/options_export_options.h"
#include "options/records/options_record_members.h"
#include "options/records/options_list_member.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"

// Holds one set of comparison options: per-type options, export options, shared filters and file
// types, and the small records beside them. Reading first rewrites older XML layouts inside the
// element tree, then loads the collections and records from the result, so the loaders meet the
// present layout alone. Writing stores the collections and the described members under one
// element. Copies and comparisons treat the described members through xml_members and the typed
// and export collections by hand, in a deep and a shallow form. Scripts reach the same fields
// through offset tables and create sets through a registered constructor.
wxIMPLEMENT_DYNAMIC_CLASS(SQxBivaneAllDocumentsOptions, IQxConfigurationObject);

namespace {

using Node = XmlSerializer::Node;

// Turns the plain pointers kept in path tables such as kMoves into strings at the moment of use,
// so that the tables themselves can stay constexpr.
QelDescStr text(const char16_t* literal) { return QelDescStr(literal, -1, QelEncoding::utf16); }

// Joins texts (UTF-16).
QelDescStr join(std::initializer_list<QelDescStr> parts) {
  // Starts as an empty UTF-16 text, so each part is converted to UTF-16 as it is appended. A
  // failed append throws, because a shortened path could point at another element.
  QelDescStr out(u"", 0);
  for (const QelDescStr& part : parts)
    if (!out.append_converted_units(part, 0, -1)) throw std::bad_alloc();
  return out;
}

// --- script view ---

const SQelTypeDescription kCollectionType = {&options_records::set_list_member<QxConfig>,
                                             &options_records::get_list_member<QxConfig>};

// Each row reaches its field by offset, so the type in a row has to match the field's real type.
// Script names may differ from field names: "file_types" here is the field file_types_options.
const SQelTypeMember kIsolationRows[] = {
    {QEL_STR(u"file_types"), QEL_MEMBER_OFFSET(SQxBivaneSharedOptionsIsolation, file_types_options), &qel_type_bool},
    {QEL_STR(u"filters"), QEL_MEMBER_OFFSET(SQxBivaneSharedOptionsIsolation, filters), &qel_type_bool},
};
const SQelTypeDescription kIsolationType = {nullptr, nullptr, nullptr, kIsolationRows, std::size(kIsolationRows)};

const SQelTypeMember kReportsRows[] = {
    {QEL_STR(u"css"), QEL_MEMBER_OFFSET(SQxBivaneReportsOptions, css), &qx_type_css},
    {QEL_STR(u"css_path"), QEL_MEMBER_OFFSET(SQxBivaneReportsOptions, css_path), &qel_type_string},
    {QEL_STR(u"generate_subdocuments_in_subfolder"),
     QEL_MEMBER_OFFSET(SQxBivaneReportsOptions, generate_subdocuments_in_subfolder), &qel_type_bool},
    {QEL_STR(u"legend"), QEL_MEMBER_OFFSET(SQxBivaneReportsOptions, legend), &qel_type_bool},
};
const SQelTypeDescription kReportsType = {nullptr, nullptr, nullptr, kReportsRows, std::size(kReportsRows)};

// The set as scripts see it. "export" is the field export_options, while "file_types" and
// "filters" reach into the nested shared record. unique_id has no row, so scripts do not see it
// through this table. The collections go through the accessor pair of kCollectionType instead of a
// row table of their own.
const SQelTypeMember kSetRows[] = {
    {QEL_STR(u"default_file_types"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, default_file_types),
     &kCollectionType},
    {QEL_STR(u"display"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, display), &qx_text_display_options_type, 0},
    {QEL_STR(u"export"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, export_options), &kCollectionType},
    {QEL_STR(u"file_types"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, shared.file_types),
     &qx_type_file_type_list},
    {QEL_STR(u"filters"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, shared.filters), &qx_type_load_save_pair,
     0},
    {QEL_STR(u"isolation"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, isolation), &kIsolationType, 0},
    {QEL_STR(u"preferred_name"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, preferred_name), &qel_type_string},
    {QEL_STR(u"reports"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, reports), &kReportsType, 0},
    {QEL_STR(u"typed"), QEL_MEMBER_OFFSET(SQxBivaneAllDocumentsOptions, typed), &kCollectionType},
};
const SQelTypeDescription kSetType = {nullptr, nullptr, nullptr, kSetRows, std::size(kSetRows)};

// --- XML names ---

const QelDescStr& document_types_name() {
  // Saving and loading share this one name. The paths in kMoves and in migrate_file_extensions
  // spell the same element out as text, so a change here has to be made there too.
  static const QelDescStr name = QEL_STR(u"document_types");
  return name;
}
const QelDescStr& export_options_name() {
  static const QelDescStr name = QEL_STR(u"export_options");
  return name;
}

// Atomic because the hook may be set on one thread while another asks for the default font. Null
// means that no hook is set.
std::atomic<QxGuiFontSizeHook> g_font_size_hook{nullptr};

// The older layouts' elements and their places now, relative to the set's
// element.
struct Move {
  // Both paths start at the set's element. The flag picks move_attribute over move_element, and
  // the paths of such a row end in an "@" step.
  const char16_t* from;
  const char16_t* to;
  bool attribute;
};
// The order matters, as rows work on the results of earlier ones. The filters leave
// file_comparison_options before that element itself becomes the texts' "comparison", otherwise
// they would travel along with it. Likewise edition_options becomes the texts' "edition" before
// the "wrap_lines" row looks for its attribute there.
constexpr Move kMoves[] = {
    {u"file_comparison_options/filters", u"shared_options_cache/filters", false},
    {u"filters", u"shared_options_cache/filters", false},
    {u"file_comparison_options", u"document_types/item[@key='texts']/value/comparison", false},
    {u"edition_options", u"document_types/item[@key='texts']/value/edition", false},
    {u"text_display_options", u"document_types/item[@key='texts']/value/display", false},
    {u"reports_options/text_files_options", u"document_types/item[@key='texts']/value/reports", false},
    {u"document_types/item[@key='texts']/value/edition/@wrap_lines", u"display_options/@wrap_lines", true},
    {u"folder_comparison_options", u"document_types/item[@key='folders']/value/comparison", false},
    {u"folder_display_options", u"document_types/item[@key='folders']/value/display", false},
    {u"reports_options/folders_options", u"document_types/item[@key='folders']/value/reports", false},
};

void move_older_layouts(XmlSerializer& serializer, Node* element) {
  for (const Move& move : kMoves) {
    Node* from = nullptr;
    // Nothing happens for an absent source.
    if (serializer.find_element_by_path(element, text(move.from), true, &from) != QEL_OK) continue;
    // The result of a move is dropped on purpose: a failed move does not stop the reading, and the
    // rows after it still run.
    if (move.attribute)
      static_cast<void>(serializer.move_attribute(element, text(move.from), text(move.to)));
    else
      static_cast<void>(serializer.move_element(element, text(move.from), text(move.to)));
  }
  // Lookups of absent sources are expected here, so whatever description they left on the thread
  // is cleared before it could be taken for a real failure.
  QelError::clear_thread_description();
}

// A decimal number, with an optional sign.
bool parse_decimal(const QelDescStr& value, int32_t& number) {
  // Accepts one sign and then digits up to the end. "-12" gives -12, while an empty text, a lone
  // "+" and "12a" are refused. number is written only on success.
  const std::u16string units(qel_unit_view(qel_utf16(value)));
  size_t i = 0;
  bool negative = false;
  if (i < units.size() && (units[i] == u'-' || units[i] == u'+')) negative = units[i++] == u'-';
  if (i == units.size()) return false;
  int64_t n = 0;
  for (; i < units.size(); ++i) {
    if (units[i] < u'0' || units[i] > u'9') return false;
    n = n * 10 + (units[i] - u'0');
    // Checked after every digit, so n is at most 2147483647 before the next step and the 64-bit
    // product cannot overflow. The limit applies before the sign, so -2147483648 is refused while
    // -2147483647 passes.
    if (n > 0x7FFFFFFF) return false;
  }
  number = static_cast<int32_t>(negative ? -n : n);
  return true;
}

// Export items of older files get their key from "unique_format"; the HTML
// item that an older file stored as XML options becomes HTML options.
int32_t rewrite_export_items(XmlSerializer& serializer, Node* element) {
  // Works on the XML before export_options is loaded, since the collection finds its members by
  // the "key" attribute written here. A file without export options is normal and answers QEL_OK.
  Node* exports = nullptr;
  if (serializer.open_element(element, export_options_name(), &exports) != QEL_OK) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  const QelDescStr key_name = QEL_STR(u"key");
  const QelDescStr class_name = QEL_STR(u"class");
  XmlSerializer::Position cursor = nullptr;
  for (;;) {
    Node* item = nullptr;
    // The cursor is both the start and the result of the search, so each round goes on after the
    // item found last. The loop ends at the first search that finds nothing, and the description
    // is cleared after it for that reason.
    if (serializer.find_child_element(exports, QEL_STR(u"item"), cursor, &cursor, &item) != QEL_OK) break;
    QelDescStr key;
    // An item that already has a non-empty key keeps it. If "unique_format" is no decimal number,
    // the item stays without a key and the loop goes on.
    if (serializer.read_attribute(item, key_name, key) != QEL_OK || key.is_empty()) {
      QelDescStr format_text;
      const int32_t result = serializer.read_attribute(item, QEL_STR(u"unique_format"), format_text);
      if (qel_is_error(result)) return result;
      int32_t format = 0;
      if (parse_decimal(format_text, format)) {
        // none is mapped to status_or_template before the key is formed, so such an item gets the
        // key of that format.
        if (format == QxOutputFormat::none) format = QxOutputFormat::status_or_template;
        key = qx_export_format_key(format, true);
        const int32_t written = serializer.write_attribute(item, key_name, key);
        if (qel_is_error(written)) return written;
      }
    }
    QelDescStr item_class;
    // Tests the local key, which also covers a key written a moment ago. An old item can therefore
    // get its key and its new class in the same round.
    if (key.compare(QEL_STR(u"html_export")) == 0 && serializer.read_attribute(item, class_name, item_class) == QEL_OK &&
        item_class.compare(QEL_STR(u"QxBivaneDocumentXmlExportOptions")) == 0) {
      const int32_t written = serializer.write_attribute(item, class_name, QEL_STR(u"QxBivaneDocumentHtmlExportOptions"));
      if (qel_is_error(written)) return written;
    }
  }
  QelError::clear_thread_description();
  return QEL_OK;
}

// Every member of another class than its key declares is replaced by an
// object of the declared class with its defaults.
void give_way_to_declared_classes(QxConfig& collection) {
  // The keys are gathered first and the members replaced afterwards, so the collection does not
  // change while it is being walked. Members whose key declares no class are left alone.
  QxConfig::KeyList keys;
  collection.collect_members(keys, [](const QxConfig::SMember& entry, IQxConfigurationObject* object) {
    return object && entry.declared_class && !object->IsKindOf(entry.declared_class);
  });
  for (const QelDescStr& key : keys) {
    // The wrong object has to be removed first, because get_member creates one of the declared
    // class only where none is present.
    collection.set_member(key, nullptr);
    (void)collection.get_member(key, true);
  }
}

// Makes the element a text file-type record of the oldest layout's
// attribute element: the class, the edition beside the attribute, the
// ignored-lines expression and the set's XML filters.
void make_text_file_type_record(XmlSerializer& serializer, Node* set_element, Node* attribute_element, Node* record) {
  // The results of the writes and moves in this function are dropped: each part is carried over if
  // it is there, and a missing one leaves the rest of the record intact.
  static_cast<void>(serializer.write_attribute(record, QEL_STR(u"class"), QEL_STR(u"QxBvTextFileTypeOptions")));
  Node* found = nullptr;
  // "../edition" is the sibling of the attribute's element. For the texts that is the "edition"
  // beside "comparison", which kMoves may have put there shortly before. "wrap_lines" has already
  // left it for the display options by then, so it does not end up in the file-type record.
  if (serializer.find_element_by_path(attribute_element, QEL_STR(u"../edition"), true, &found) == QEL_OK)
    static_cast<void>(serializer.move_element(attribute_element, QEL_STR(u"../edition"), QEL_STR(u"edition"), record));
  QelDescStr value;
  if (serializer.read_attribute(attribute_element, QEL_STR(u"ignore_line_changes_matching"), value) == QEL_OK)
    static_cast<void>(serializer.move_attribute(attribute_element, QEL_STR(u"@ignore_line_changes_matching"),
                                                QEL_STR(u"@ignore_lines_matching"), record));
  // XML filters belong to the text file type in the present layout, so they leave the set's shared
  // lists. This has to happen before read_options_set reads those lists.
  const char16_t* lists[][2] = {
      {u"shared_options_cache/filters/loading/item[@class='QxBivaneXmlFilterOptions']", u"filters/loading/item"},
      {u"shared_options_cache/filters/saving/item[@class='QxBivaneXmlFilterOptions']", u"filters/saving/item"},
  };
  for (const auto& list : lists) {
    if (serializer.find_element_by_path(set_element, text(list[0]), true, &found) == QEL_OK)
      static_cast<void>(serializer.move_element(set_element, text(list[0]), text(list[1]), record));
  }
  QelError::clear_thread_description();
}

}  // namespace

// --- construction ----------------------------------------------------------------------------

SQxBivaneAllDocumentsOptions::SQxBivaneAllDocumentsOptions()
    : export_options(new QxConfig(false, false)),
      typed(new QxConfig(false, false)),
      default_file_types(new QxConfig(false, false)) {
  // Declaring a class per key lets get_member create the right object on demand and lets
  // give_way_to_declared_classes spot a wrong one. Types that compare collections get no entry in
  // default_file_types.
  for (const SQxRegisteredDocumentType* type : qx_document_types()) {
    typed->declare_member_class(type->key, type->options_class);
    if (!type->compares_collections) default_file_types->declare_member_class(type->key, type->file_type_options_class);
  }
  // Matches what rewrite_export_items prepares: the key is an attribute of the item, and with an
  // empty value element name the item itself carries the options and their "class".
  export_options->set_key_attribute_name(QEL_STR(u"key"));
  export_options->set_value_element_name(QelDescStr(u"", 0));
  uint32_t count = 0;
  const QelDescStr* keys = qx_export_keys(&count);
  for (uint32_t i = 0; i < count; ++i) export_options->declare_member_class(keys[i], qx_export_options_class(keys[i]));
}

// The members release default_file_types, then the shared lists, typed,
// export, and the records.
SQxBivaneAllDocumentsOptions::~SQxBivaneAllDocumentsOptions() = default;

// The same name under which the constructor and the class are registered for scripts at the end.
QelDescStr SQxBivaneAllDocumentsOptions::get_class_name() const { return QEL_STR(u"OptionsSet"); }

const SQelTypeDescription* SQxBivaneAllDocumentsOptions::get_member_table() const { return &kSetType; }

int32_t SQxBivaneAllDocumentsOptions::save(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent,
                                           bool force) {
  return write_document_type_options(serializer, element_name, parent, force);
}

int32_t SQxBivaneAllDocumentsOptions::load(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) {
  return read(serializer, element_name, parent);
}

void SQxBivaneAllDocumentsOptions::transfer(const IQxConfigurationObject& source) {
  // transfer is the shallow copy and assign the deep one. Both go through copy_from and differ
  // only in its flag.
  copy_from(require_class<SQxBivaneAllDocumentsOptions>(source), false);
}

bool SQxBivaneAllDocumentsOptions::is_equivalent(const IQxConfigurationObject& other, int32_t mode) const {
  return compare(require_class<SQxBivaneAllDocumentsOptions>(other), mode);
}

bool SQxBivaneAllDocumentsOptions::is_equal(const IQxConfigurationObject& other) const {
  return is_equal(require_class<SQxBivaneAllDocumentsOptions>(other));
}

void SQxBivaneAllDocumentsOptions::assign(const IQxConfigurationObject& source) {
  copy_from(require_class<SQxBivaneAllDocumentsOptions>(source), true);
}

// --- copies and comparisons ----------------------------------------------------------------

void SQxBivaneAllDocumentsOptions::copy_from(const SQxBivaneAllDocumentsOptions& other, bool deep) {
  // Copying a set onto itself has nothing to do, and returning here keeps the collections from
  // being assigned from themselves.
  if (&other == this) return;
  // The described members (default_file_types by assign or transfer), then
  // typed and export, which the description leaves out.
  if (deep) {
    xml_members::copy(*this, other);
    export_options->assign(*other.export_options);
    typed->assign(*other.typed);
  } else {
    // The shallow form does not touch export_options, so the target keeps its own. compare relies
    // on this in mode 2.
    xml_members::copy_shallow(*this, other);
    typed->transfer(*other.typed);
  }
}

bool SQxBivaneAllDocumentsOptions::is_equal(const SQxBivaneAllDocumentsOptions& other) const {
  if (&other == this) return true;
  return xml_members::equal(*this, other) && export_options->is_equal(*other.export_options) &&
         typed->is_equal(*other.typed);
}

bool SQxBivaneAllDocumentsOptions::compare(const SQxBivaneAllDocumentsOptions& other, int32_t mode) const {
  // Mode 1 looks only at the shared lists, the per-type options and the default file types. Sets
  // that differ in display, reports or export options alone still count as equivalent.
  if (mode == 1) {
    return shared.compare(other.shared, 1) && typed->is_equivalent(*other.typed, 1) &&
           default_file_types->is_equivalent(*other.default_file_types, 1);
  }
  if (mode == 2) {
    // Mode 2 compares what a shallow copy carries over. Both sets are copied into fresh ones,
    // where anything the copy skips keeps its starting value on both sides. Two sets that differ
    // only in export_options therefore compare as equal here, while other modes than 1 and 2
    // report the difference.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> mine(new SQxBivaneAllDocumentsOptions);
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> theirs(new SQxBivaneAllDocumentsOptions);
    mine->copy_from(*this, false);
    theirs->copy_from(other, false);
    return mine->is_equal(*theirs);
  }
  return is_equal(other);
}

bool SQxBivaneAllDocumentsOptions::shared_lists_differ(const SQxBivaneAllDocumentsOptions& other) const {
  // Of the filters only the loading list takes part, so a change in the saving list alone is not
  // reported.
  return qx_filter_lists_differ(*shared.filters.loading, *other.shared.filters.loading) ||
         !shared.file_types->is_equal(*other.shared.file_types);
}

void SQxBivaneAllDocumentsOptions::copy_for_document_type(SQxBivaneAllDocumentsOptions& target,
                                                          const QelDescStr& key) const {
  if (&target == this) return;
  target.display = display;
  target.reports = reports;
  target.export_options->assign(*export_options);
  // A type that compares collections takes the options of every document type. Any other key,
  // including one that is not registered, takes only its own entry, and the target keeps its
  // remaining types as they are.
  const SQxRegisteredDocumentType* type = qx_find_document_type(key);
  if (type && type->compares_collections) {
    target.typed->assign(*typed);
  } else {
    // Asking with true creates a missing entry, so this const method can still add default options
    // to the source's collection. Either side may come back null, and then nothing is copied for
    // the key.
    ObjectRef source = typed->get_member(key, true);
    ObjectRef destination = target.typed->get_member(key, true);
    if (source && destination) destination->assign(*source);
  }
  target.isolation = isolation;
  target.shared.assign(shared);
  target.unique_id = unique_id;
  target.preferred_name = preferred_name;
}

SQxBivaneAllDocumentsOptions::ObjectRef SQxBivaneAllDocumentsOptions::get_document_type_options(const QelDescStr& key,
                                                                                                bool create) {
  return typed->get_member(key, create);
}

SQxBivaneAllDocumentsOptions::ObjectRef SQxBivaneAllDocumentsOptions::find_file_type_options(
    const SQxBivaneFileTypeReference& reference, bool create) {
  return find_document_options(*shared.file_types, *default_file_types, reference.document_type_key,
                               reference.file_type, create);
}

void SQxBivaneAllDocumentsOptions::complete_defaults() {
  // Fills only what is missing, so it may be called again on a complete set without changing its
  // identifier or its font.
  if (qx_is_null_guid(unique_id)) unique_id = QelGuid::create_new();
  if (display.default_font.is_empty()) display.default_font = qx_default_text_font();
}

void SQxBivaneAllDocumentsOptions::reset() {
  // The new display record drops the chosen font, and complete_defaults puts the default one in at
  // the end. The identifier is renewed in any case, so a reset set no longer passes for the old
  // one. Reports, isolation, the shared lists and the default file types are not touched.
  display = STextDisplayOptions();
  export_options->release_members();
  typed->release_members();
  unique_id = QelGuid::create_new();
  preferred_name = QelDescStr(u"", 0);
  complete_defaults();
}

// --- XML ---------------------------------------------------------------------------------------

int32_t SQxBivaneAllDocumentsOptions::write_document_type_options(XmlSerializer& serializer,
                                                                  const QelDescStr& element_name, Node* parent,
                                                                  bool force) {
  Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = typed->save(serializer, document_types_name(), element, force);
  if (qel_is_error(result)) return result;
  result = export_options->save(serializer, export_options_name(), element, force);
  if (qel_is_error(result)) return result;
  // With an empty name the described members go straight into the set's element, beside the two
  // collections written before.
  result = write_options_set(serializer, element, QelDescStr(u"", 0), *this, force);
  if (qel_is_error(result)) return result;
  // An empty name means that the element is the parent's own, which is left for the caller to end.
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t SQxBivaneAllDocumentsOptions::write_document_type_options(XmlSerializer& serializer,
                                                                  const QelDescStr& element_name, Node* parent,
                                                                  bool force, const QelDescStr& type_key) {
  // An empty key writes the whole set. Otherwise only that type's options are written, created
  // with their defaults if the set has none yet, and directly under the given name without the
  // "document_types" level.
  if (type_key.is_empty()) return write_document_type_options(serializer, element_name, parent, force);
  ObjectRef options = typed->get_member(type_key, true);
  if (!options) {
    QelError::clear_thread_description();
    return QEL_ERR_NOT_FOUND;
  }
  return options->save(serializer, element_name, parent, force);
}

int32_t SQxBivaneAllDocumentsOptions::read(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) {
  Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // The rewriting steps change the tree in memory and have to run before the loaders.
  // migrate_file_extensions, for one, looks for the texts' attribute under "comparison", where
  // kMoves puts the old file_comparison_options. A failure further down returns at once and leaves
  // the parts already loaded in place.
  move_older_layouts(serializer, element);
  result = rewrite_export_items(serializer, element);
  if (qel_is_error(result)) return result;
  result = export_options->load(serializer, export_options_name(), element);
  if (qel_is_error(result)) return result;
  Node* found = nullptr;
  // The extension lists are converted only when the file has no file-type list yet, so that a
  // present list is not overwritten by older attributes.
  if (serializer.find_element_by_path(element, QEL_STR(u"shared_options_cache/file_types_options"), true, &found) !=
      QEL_OK) {
    QelError::clear_thread_description();
    // Counts the items made so far and serves as the next item's key. If the texts and the images
    // both have extensions, they take "0" and "1" and the binaries take "2"; without any for the
    // texts, the images take "0".
    uint32_t made = 0;
    if (migrate_file_extensions(serializer, element, QEL_STR(u"comparison/@text_file_extensions"), made,
                                QEL_STR(u"texts")))
      ++made;
    if (migrate_file_extensions(serializer, element, QEL_STR(u"@image_file_extensions"), made, QEL_STR(u"images")))
      ++made;
    static_cast<void>(
        migrate_file_extensions(serializer, element, QEL_STR(u"@binary_file_extensions"), made, QEL_STR(u"binaries")));
    QelError::clear_thread_description();
  }
  result = read_options_set(serializer, element, QelDescStr(u"", 0), *this);
  if (qel_is_error(result)) return result;
  // Comes after the file-type migration, which takes the texts' "edition" out of document_types
  // and into a file-type record.
  result = typed->load(serializer, document_types_name(), element);
  if (qel_is_error(result)) return result;
  // A settings file may name any class under a declared key; nothing reads
  // such a record as its type's options (copies and comparisons refuse it).
  // It gives way now, while one thread holds the set, to the declared
  // class's defaults, which the set writes when it is next saved.
  give_way_to_declared_classes(*typed);
  give_way_to_declared_classes(*default_file_types);
  return result;
}

bool SQxBivaneAllDocumentsOptions::migrate_file_extensions(XmlSerializer& serializer, Node* element,
                                                           const QelDescStr& attribute_path, uint32_t number,
                                                           const QelDescStr& type_key) {
  // For the texts the full path becomes
  // document_types/item[@key='texts']/value/comparison/@text_file_extensions. Returns true only
  // when a new list item was made, which is what the caller counts.
  const QelDescStr value_path = join({QEL_STR(u"document_types/item[@key='"), type_key, QEL_STR(u"']/value")});
  const QelDescStr path = join({value_path, QEL_STR(u"/"), attribute_path});
  Node* attribute_element = nullptr;
  QelDescStr attribute_name;
  QelDescStr extensions(u"", 0);
  int32_t result = serializer.find_element_by_path(element, path, true, &attribute_element, &attribute_name);
  bool present = result == QEL_OK && !attribute_name.is_empty() &&
                 serializer.read_attribute(attribute_element, attribute_name, extensions) == QEL_OK;
  if (!present) {
    // The element that would hold the attribute.
    std::u16string units(qel_unit_view(qel_utf16(path)));
    const size_t slash = units.rfind(u'/');
    // The path without its last step. For the texts this is the "comparison" element, which may
    // still hold the ignored-lines expression and have an "edition" beside it, even without an
    // extension list. If that element is missing too, there is nothing to convert.
    const QelDescStr holder = qel_u16(units.substr(0, slash == std::u16string::npos ? 0 : slash));
    attribute_element = nullptr;
    if (serializer.find_element_by_path(element, holder, true, &attribute_element) != QEL_OK) return false;
    extensions = QelDescStr(u"", 0);
  }
  QelError::clear_thread_description();
  const bool texts = type_key.compare(QEL_STR(u"texts")) == 0;
  if (!extensions.is_empty()) {
    const QelDescStr item_path = join({QEL_STR(u"shared_options_cache/file_types_options/item[@key='"),
                                       QelDescStr(std::to_string(number).c_str(), -1, QelEncoding::us_ascii), QEL_STR(u"']/value")});
    // The new item is active and uses the type key both as its label and as its document type. For
    // number 1 and the key "images" its path ends in item[@key='1']/value.
    Node* value = nullptr;
    if (serializer.find_element_by_path(element, item_path, false, &value) != QEL_OK) return false;
    result = serializer.write_attribute(value, QEL_STR(u"class"), QEL_STR(u"SQxBivaneFileTypesOptions"));
    if (result == QEL_OK) result = serializer.write_attribute(value, QEL_STR(u"patterns"), extensions);
    if (result == QEL_OK) result = serializer.write_attribute(value, QEL_STR(u"active"), QEL_STR(u"yes"));
    if (result == QEL_OK) result = serializer.write_attribute(value, QEL_STR(u"label"), type_key);
    if (result == QEL_OK) result = serializer.write_attribute(value, QEL_STR(u"document_type_id"), type_key);
    Node* options = nullptr;
    if (result == QEL_OK) result = serializer.create_child_element(value, QEL_STR(u"options"), &options);
    if (result != QEL_OK) return false;
    if (texts) make_text_file_type_record(serializer, element, attribute_element, options);
    return true;
  }
  // Texts without extensions still carry settings worth keeping, so these go into the default
  // record for texts instead of a list item. Other types have nothing more to carry over.
  if (texts) {
    Node* record = nullptr;
    if (serializer.find_element_by_path(element, QEL_STR(u"default_file_types_options/item[@key='texts']/value"), false,
                                        &record) == QEL_OK)
      make_text_file_type_record(serializer, element, attribute_element, record);
  }
  QelError::clear_thread_description();
  return false;
}

int32_t write_options_set(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                          SQxBivaneAllDocumentsOptions& options, bool force) {
  // Mode 1 writes every member, mode 0 leaves out those equal to their defaults.
  return xml_members::write_record(serializer, parent, element_name, options, force ? 1 : 0);
}

int32_t read_options_set(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                         SQxBivaneAllDocumentsOptions& options) {
  return xml_members::read_record(serializer, parent, element_name, options);
}

int32_t SQxBivaneAllDocumentsOptions::read_default_file_types(XmlSerializer& serializer, Node* element) {
  Node* defaults = nullptr;
  // An absent element is no failure: the collection keeps what it has. A present one is already
  // open, so the load gets an empty name and reads from that element itself.
  if (serializer.open_element(element, QEL_STR(u"default_file_types_options"), &defaults) != QEL_OK) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  return default_file_types->load(serializer, QelDescStr(u"", 0), defaults);
}

int32_t read_string_as_utf8(XmlSerializer& serializer, Node* parent, const QelDescStr& member_name,
                            QelDescStr& target) {
  // Reads into a local first, so target keeps its old text when the reading fails. The text is
  // converted to UTF-8 before it is stored.
  QelDescStr value;
  const int32_t result = serializer.read_string(parent, member_name, value);
  if (qel_is_error(result)) return result;
  target = QelDescStrE<QelEncoding::utf8>(value);
  return result;
}

// --- the default font ------------------------------------------------------------------------

void qx_set_gui_font_size_hook(QxGuiFontSizeHook hook) { g_font_size_hook.store(hook); }

QelDescStr qx_default_text_font() {
  // Loaded once, so the null test and the call use the same pointer even if the hook is changed
  // meanwhile.
  const QxGuiFontSizeHook hook = g_font_size_hook.load();
  int32_t size = hook ? hook() : 0;
  // No hook, or a size below 1, falls back to 10 and gives "Monospace 10"; a hook that answers 12
  // gives "Monospace 12".
  if (size < 1) size = 10;
  const std::string description = "Monospace " + std::to_string(size);
  return QelDescStr(description.c_str(), -1, QelEncoding::us_ascii);
}

// --- the script class ---------------------------------------------------------------------------

namespace {

int32_t options_set_constructor(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack,
                                QelVariant& result, int32_t, bool) {
  code = 0;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  // A set made by a script starts with a fixed preferred name, isolation built with true and an
  // identifier of its own. complete_defaults is not called, so the default font is not filled in
  // here.
  set->preferred_name = QEL_STR(u"script");
  set->isolation = SQxBivaneSharedOptionsIsolation(true);
  set->unique_id = QelGuid::create_new();
  stack.runtime()->store_object(result, set.get());
  return 0;
}

const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"OptionsSet"), 0, 0, &options_set_constructor, &options_set_constructor, 0, QEL_STR(u"OptionsSet")},
};

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"OptionsSet"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

}  // namespace

int32_t install_options_set_script_class(QelInterpreterInstance& instance, QelInterpretObject* target) {
  // The registration record is a local that only points at the static tables, and the result of
  // register_classes goes back to the caller unchanged.
  const SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
  return instance.register_classes(registration, target);
}
