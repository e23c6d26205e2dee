#pragma once
// The document types: one object per kind of comparison document (texts,
// folders, images, binaries, the equality test), made once at start-up and
// kept until the program ends. Their registry answers which type handles a
// set of sources (by file type first, then by content recognition in
// priority order), finds a type by its key, gives each type's display
// texts, command table and statistics layout, and provides the recogniser
// list of MIME recognition. Documents are created from a type's class name.
//
// The position of a type in the registry (0 to 30) is its bit in a 32-bit
// type mask; bit 31 stands for every type not in the list. Every type
// registered also enters the options model's table of document types.
//
// The recognition list, the recogniser list, the command tables and the
// statistics layouts are built on first use and never rebuilt: a type
// registered after that takes no part in content recognition.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/object.h>

#include "documents/doc_interfaces.h"
#include "documents/doc_options.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_mime.h"

class QxApp;
class QxBivaneDocument;
class QelInterpretObject;
class QelInterpreterInstance;
class QelInterpretStack;
class QelVariant;
class SQxBivaneAllDocumentsOptions;
class SSourceDescription;
class SSourceCachedInformation;
class SSourcesCachePointersProxy;
class VqUserInterface;
class wxDataObject;
struct SQelScriptRegistration;
struct SQxRegisteredDocumentType;

// One row of a type's command definition table: the XRC identifier's name
// (or, without one, a fixed identifier), the kind word, the command name
// scripts and macros use (empty: none in this table), shortcut and icon.
struct SQxDocumentCommandDefinition {
  const char16_t* xrc_name;
  int32_t fixed_id;
  int32_t kind;
  const char16_t* name;
  const char16_t* shortcut;
  const char16_t* icon;
};

// A command of a built table.
struct SQxDocumentCommand {
  int32_t id = -1;
  int32_t kind = 0;
  QelDescStr name;
  QelDescStr shortcut;
  QelDescStr icon;
};

// The commands of one type (or the common ones), of the main window or of
// the macros: a registry by identifier and by name. A name is indexed only
// when it is not empty; a lookup of a missing identifier finds nothing.
class QxDocumentCommandTable {
 public:
  explicit QxDocumentCommandTable(uint32_t buckets = 11) : m_by_id(buckets) {}
  // A table sized for the rows, each added in order.
  QxDocumentCommandTable(const SQxDocumentCommandDefinition* rows, uint32_t count);
  QxDocumentCommandTable(const QxDocumentCommandTable& other);
  QxDocumentCommandTable& operator=(const QxDocumentCommandTable& other);

  // The content replaced by the rows, added in order.
  void assign_from_table(const SQxDocumentCommandDefinition* rows, uint32_t count);
  // Resolves the row's identifier and adds it (add of the command).
  void add(const SQxDocumentCommandDefinition& row);
  // The command under its identifier (a former command of that identifier
  // is overwritten), and under its name when that is not empty.
  void add(const SQxDocumentCommand& command);
  // Every command of the other table whose identifier is missing here is
  // added; one present is replaced when its name here is empty or the
  // incoming one has a name. Names follow the same rule.
  void merge(const QxDocumentCommandTable& other);
  // Empties the table.
  void clear();
  const SQxDocumentCommand* find(int32_t id) const;
  // The identifier of the named command, -1 when absent.
  int32_t find_id_by_name(const QelDescStr& name) const;
  // False when the identifier is missing, else true and its kind word.
  bool find_flags(int32_t id, int32_t& flags) const;
  const std::vector<SQxDocumentCommand>& commands() const noexcept { return m_commands; }
  uint32_t bucket_count() const { return m_by_id.bucket_count(); }
  uint32_t size() const noexcept { return static_cast<uint32_t>(m_commands.size()); }

 private:
  std::vector<SQxDocumentCommand> m_commands;
  CQELDictionary<int32_t, uint32_t> m_by_id;
  std::unordered_map<std::u16string, int32_t> m_by_name;
};

// The identifier of an XRC name: the GUI library registers the XML resource
// system's lookup at start-up; without it each name gets an identifier of
// a table of our own, from 20000 up, the same for the same name. Setting
// the resolver answers how many names had such an identifier already (a
// table built before the resolver keeps them).
using QxXrcIdResolver = int32_t (*)(const QelDescStr& name);
uint32_t qx_set_xrc_id_resolver(QxXrcIdResolver resolver);
int32_t qx_resolve_xrc_id(const QelDescStr& name);

// What a command registry (the main window's) takes from the types.
class IQxCommandRegistry {
 public:
  virtual void add_table(const QxDocumentCommandTable& table, const QelDescStr& type_key) = 0;

 protected:
  ~IQxCommandRegistry() = default;
};

// Makes a type's content recogniser.
using QxRecognizerFactory = QelSmartPtr<QelMime::Recognizer> (*)();
// The factory of the recogniser that takes every file (the binary and the
// equality-test types).
QelSmartPtr<QelMime::Recognizer> qx_make_any_file_recognizer();

// What a document comparison asks of the type selection: a comparison of
// the items of a folder asks {1 or 0, 9, load}; the meaning of the members
// is the selection's.
struct SQxDocumentTypeRequest {
  int32_t first = 0;
  int32_t second = 0;
  bool flag = false;
};

// One entry of an insert menu of the find-and-replace fields: the menu
// label, the template inserted ("$&" stands for the field's current text)
// and its description.
struct SQxTextInsertion {
  const char16_t* label;
  const char16_t* insertion;
  const char16_t* description;
};

// A help reference of an insert menu: a text and a help topic (-1: none).
struct SQxInsertionHelp {
  QelDescStr text;
  int32_t topic = -1;
};

// The description a concrete type hands the base constructor.
struct SQxDocumentTypeDescription {
  QelDescStr key;            // "texts", "folder", "images", "binaries", ...
  // The key of the type's member in every option set, and of its options
  // model's entry; empty: the type's key ("folders" for "folder").
  QelDescStr options_key;
  QelDescStr label;          // "Text Document" (untranslated)
  QelDescStr viewer_name;    // "Text Editor" (untranslated)
  QelDescStr mime_pattern;   // "text/*"
  QelDescStr further_text;   // empty
  wxClassInfo* document_class = nullptr;
  wxClassInfo* sub_document_classes[2] = {nullptr, nullptr};
  wxClassInfo* comparison_options_class = nullptr;
  wxClassInfo* file_type_options_class = nullptr;  // none: no file-type options
  int32_t kind_number = 0;   // text 0, folders 1, images 2, binary and equality test 8
  bool listed = true;        // has_viewer
  bool folder = false;       // works_on_folders
  // The statistics description tables: per pair, and global.
  const QelDataSetProfile::SMemberRecord* pair_statistics = nullptr;
  uint32_t pair_statistics_count = 0;
  const QelDataSetProfile::SMemberRecord* global_statistics = nullptr;
  uint32_t global_statistics_count = 0;
  const SQelScriptRegistration* script_classes = nullptr;
  QxRecognizerFactory recognizer_factory = nullptr;  // none: never chosen by content
  int32_t recognition_priority = 0;                  // smallest first
  const SQxDocumentCommandDefinition* commands = nullptr;
  uint32_t command_count = 0;
};

// How far a type's comparison of two prepared sources follows their bytes,
// for a caller that needs only its verdict (identical or not). exact: the
// type never calls sources whose bytes differ identical, unless
// line_ends_alike and they differ only in their line ends (CR LF, a lone CR
// and a lone LF read alike). Sources whose bytes are equal are identical
// under every type.
struct SQxByteVerdictRule {
  bool exact = false;
  bool line_ends_alike = false;
};

class QxBivaneDocumentType {
 public:
  using SActivity = QxBivaneDocumentSActivity;
  static constexpr int32_t kUnregisteredPosition = 31;

  // Stores the description and appends the type to the registry (and to
  // the options model's table of document types).
  explicit QxBivaneDocumentType(const SQxDocumentTypeDescription& description);
  // A type with only a key and the two flags.
  QxBivaneDocumentType(const QelDescStr& key, bool listed, bool folder);
  QxBivaneDocumentType(const QxBivaneDocumentType&) = delete;
  QxBivaneDocumentType& operator=(const QxBivaneDocumentType&) = delete;
  // Leaves the registry's list (the program's types live until its end).
  virtual ~QxBivaneDocumentType();

  // --- the virtual operations, in slot order ---
  // Whether the type serves the activity: the base refuses an import and
  // accepts every other mode. A type may set exclude to be left out of
  // the rest of the lookup.
  virtual bool accepts_activity(QxApp* application, const SActivity& activity,
                                const SQxBivaneAllDocumentsOptions* options, bool& exclude) const;
  // False in every type.
  virtual bool is_composite() const { return false; }
  virtual bool supports_merge() const { return true; }
  // In the type's command table or the common table.
  virtual bool has_command(int32_t id) const;
  // The kind word of the identifier in the type's table, -1 when absent.
  virtual int32_t get_command_kind(int32_t id) const;
  // The named command's identifier in the type's table, else in the common
  // table; -1 when absent (or when the name does not convert).
  virtual int32_t find_command(const QelDescStr& name) const;
  // The page providers of the options dialogs for the type's comparison
  // and file-type options (a counted reference each); none here.
  virtual QelRefPtr<IQxPanelProvider> create_comparison_panel_provider() const { return {}; }
  virtual QelRefPtr<IQxPanelProvider> create_file_type_panel_provider() const { return {}; }
  // 600 here; 601 texts, 602 folders, 352 images.
  virtual int32_t get_type_number() const { return 600; }
  // The data object of the clipboard and of drag and drop; none here.
  virtual wxDataObject* create_data_object() const { return nullptr; }
  // Fills a source from a data object; QEL_ERR_NOT_SUPPORTED here.
  virtual QelSavedError make_source_from_data(wxDataObject* data, SSourceDescription& source) const;
  // False here.
  virtual bool is_special() const { return false; }
  // Whether the type serves a comparison that asks with the request; the
  // detail is the type's to set (false here). The base accepts a request
  // whose first member is not 3.
  virtual bool accepts_request(const SQxDocumentTypeRequest& request, bool& detail) const;
  // The insert menus of the find and replace fields when the dialog does
  // not use its own regular-expression tables: the tables (null and 0:
  // none) and their help; false (nothing filled) here.
  virtual bool get_find_inserter_tables(bool flag, const SQxTextInsertion*& find_table, uint32_t& find_count,
                                        SQxInsertionHelp& find_help, const SQxTextInsertion*& replace_table,
                                        uint32_t& replace_count, SQxInsertionHelp& replace_help) const;
  // Script classes the type installs besides those of its description
  // (the classes of its option records), after them; 0 or the first
  // failing code. None here.
  virtual int32_t install_further_scripts(QelInterpreterInstance& /*runtime*/, QelInterpretObject* /*global*/) const {
    return 0;
  }
  // The rule of the type's verdict over the prepared sources (records[0]
  // and records[1], their file types resolved) under the option set; the
  // base answers that nothing follows from the bytes.
  virtual SQxByteVerdictRule byte_verdict_rule(SQxBivaneAllDocumentsOptions& /*options*/,
                                               const SSourceCachedInformation* const* /*records*/) const {
    return {};
  }
  // Makes the members of the option set that byte_verdict_rule (and the
  // type's recognition) would make on first use, so that several threads
  // may then ask for the rule at once without changing the set. None here.
  virtual void make_byte_verdict_members(SQxBivaneAllDocumentsOptions& /*options*/) const {}
  // The statistics a two-way document of the type gives for two sources
  // known identical or not from their bytes, of the given sizes (-1 when
  // unknown); false (nothing filled) when the type makes none this way.
  virtual bool byte_verdict_statistics(bool /*identical*/, double /*left_size*/, double /*right_size*/,
                                       QelDataSet& /*statistics*/) const {
    return false;
  }

  // --- description ---
  const QelDescStr& key() const noexcept { return m_description.key; }
  // The key of its member in option sets (its options key, else its key).
  const QelDescStr& options_key() const noexcept {
    return m_description.options_key.is_empty() ? m_description.key : m_description.options_key;
  }
  const SQxDocumentTypeDescription& description() const noexcept { return m_description; }
  bool has_viewer() const noexcept { return m_description.listed; }
  bool works_on_folders() const noexcept { return m_description.folder; }
  int32_t kind_number() const noexcept { return m_description.kind_number; }
  int32_t recognition_priority() const noexcept { return m_description.recognition_priority; }
  // The label (long) or the viewer name, translated.
  QelDescStr get_label(bool long_form) const;
  // The options model's entry of the type.
  const SQxRegisteredDocumentType* options_entry() const noexcept { return m_options_entry; }

  // A new document of the type's class, made by its run-time class name
  // (reference count 0, no application context until it is initialised);
  // null when the type has no class or the class makes no comparison
  // document (the object made is then deleted).
  QxBivaneDocument* create_document() const;

  // The command table, built once.
  const QxDocumentCommandTable& get_table() const;
  // The combined statistics layout, built once (a new reference).
  QelRefPtr<QelDataSetProfile> get_statistics_profile() const;

  // --- the registry ---
  // The first registered type whose key equals the text exactly; else the
  // first whose options key does ("folders" names the folder type, whose
  // key is "folder"), as command lines and settings name types by either.
  static QxBivaneDocumentType* find_by_key(const QelDescStr& key);
  // The value as text: empty gives no type and success; a key gives its
  // type; any other text raises the script error "unknown document type
  // '$0'" (its code returned).
  static int32_t find_for_script(QelInterpretStack& stack, const QelVariant& value, QxBivaneDocumentType*& type);
  static QxBivaneDocumentType* get_type_at(int32_t position);
  // Its position, 31 when not registered.
  static int32_t get_position(const QxBivaneDocumentType* type);
  static uint32_t count();
  // The registered types in registration order.
  static std::vector<QxBivaneDocumentType*> types();

  // Type masks: the type's bit (bit 31 for a type not registered).
  static uint32_t mask_bit(const QxBivaneDocumentType* type) { return 1u << get_position(type); }
  static void set_in_mask(uint32_t& mask, const QxBivaneDocumentType* type) { mask |= mask_bit(type); }
  static void clear_in_mask(uint32_t& mask, const QxBivaneDocumentType* type) { mask &= ~mask_bit(type); }
  static bool is_in_mask(uint32_t mask, const QxBivaneDocumentType* type) { return (mask & mask_bit(type)) != 0; }

  // The commands every type shares (50 buckets), built on first use from
  // the rows registered before.
  static void add_common_commands(const SQxDocumentCommandDefinition* rows, uint32_t count);
  static const QxDocumentCommandTable& common_table();

  // The base document's script classes, registered before every type's.
  static void set_base_script_classes(const SQelScriptRegistration* classes);

 private:
  SQxDocumentTypeDescription m_description;
  const SQxRegisteredDocumentType* m_options_entry = nullptr;
  mutable QxDocumentCommandTable* m_table = nullptr;
  mutable QelRefPtr<QelDataSetProfile> m_statistics;
};

// A pair of the recognition list.
struct SQxTypeRecognizer {
  QelSmartPtr<QelMime::Recognizer> recognizer;
  QxBivaneDocumentType* type = nullptr;
};

// The recognition list: the recognisers of the types that have a factory,
// in ascending priority (of equal priorities the first registered only),
// built once.
const std::vector<SQxTypeRecognizer>& qx_recognition_list();
// Those recognisers in the same order, then the system recogniser.
const QelMime::Chain& get_recognizer_list();

// Adds every registered type's command table to the registry.
void collect_document_type_tables(IQxCommandRegistry& registry);
// Whether any registered type has the command.
bool any_type_has_command(int32_t id);

// Builds the recognition list, then registers in the application's script
// runtime for the calling thread (nothing without one) the base document's
// script classes and those of every type, in registration order, on the
// runtime's global object. The first failing code.
int32_t register_document_type_scripts(QxApp* application);

// The type that handles the cached sources, or none: after the sources'
// preparation and their folder checks (an error other than a missing item
// is thrown), the file type that comes first in the configuration among
// the sources' decides (the sources whose file type belongs to another
// type lose theirs); else the first type of the recognition list, not
// excluded and serving the activity, whose recogniser takes every source
// present (missing sources and in-memory texts are not tested; at least one
// must be). Work arrays that cannot be had throw QEL_ERR_NO_MEMORY
// "FixedStorage".
QxBivaneDocumentType* find_document_type_for_sources(QxApp* application, SSourcesCachePointersProxy& cache,
                                                     VqUserInterface* ui,
                                                     const SQxBivaneAllDocumentsOptions* options,
                                                     const QxBivaneDocumentSActivity& activity,
                                                     const std::vector<const QxBivaneDocumentType*>& exclusions);

// Whether the file types of the two records' shared lists differ: count,
// presence at a position, patterns (exact) or document type.
bool file_types_differ(const SQxBivaneAllDocumentsOptions& a, const SQxBivaneAllDocumentsOptions& b);
