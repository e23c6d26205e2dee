#pragma once
// QxClientConfiguration: the in-memory image of the user's settings and the
// settings file it is read from and written to.
//
// The file: UTF-8 with a byte-order mark, `<?xml version="1.0" ?>`, one root
// "configuration" whose attribute "version" says the layout (every load
// sets 6, which is what the next write writes; a file above 6, or with a
// version that is no number, is left unread; the first layout, whose root
// has no version, was the options of every document type: it becomes the
// default option set, and the root's members are read as well). Its
// members, in the order of the file: the collections ("sites", "plugins",
// the option sets as "sessions"), the most-recently-used dictionary
// ("mrus"), then the settings top record (options_settings_top_record.h:
// the root's attributes "version", "default_session_name", the two last
// folders, "guid" and "scripts_settings", and its children from
// "environment_options" to "layout"). Reading takes the top record first,
// then "mrus", "plugins", "sessions", "sites", then the most-recently-used
// lists of older files; files before version 5 kept the shared lists in
// each set, which are gathered into the application's. Every load ends with
// the default option set made and
// every set's defaults completed.
//
// Writing replaces the file safely: the new content goes to a hidden file
// beside it (the local file system's write-beside streams) that takes the
// old file's mode and is put in place once complete, so a failed write
// keeps the old file whole; a symbolic link stays and its target is
// replaced. A file that the last load did not read whole (unparsable, a
// member that failed, a version above 6 or no number) is first copied to
// "<name>.bak" by the first write that replaces it, with a warning in the
// log; later writes leave that backup alone.
//
// Used on the GUI thread only; no lock.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_smart_ptr.h"
#include "options/filetypes/options_document_options.h"
#include "options/filetypes/options_shared_documents.h"
#include "foundation/core/qel_list.h"
#include "options/records/options_app_options.h"
#include "options/records/options_app_records.h"
#include "options/records/options_mru.h"
#include "options/records/options_window_records.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_settings_dictionary.h"
#include "options/settings/options_settings_top_record.h"
#include "options/sites/options_site.h"
#include "options/syntax/options_syntax_colouring.h"
#include "options/workspaces/options_workspaces_and_sessions.h"
#include "xml/xml_config.h"
#include "xml/xml_serializer.h"

// Document-type identifier ("texts", "folders", ...) to the
// most-recently-used record of that type; copyable (a copy has the
// other's bucket count, default record and cells in their order).
using QxMRUDictionary = CQELCPDictionary<QelDescStrE<QelEncoding::utf8>, SQxBivaneMRU>;

// The user's option sets by name: no automatic keys, no GUIDs (a set's
// identity is its own unique_id), key attribute "name", each set in its
// item's element "options", items without class made as option sets.
class QxOptionSetCollection : public QxConstrainedConfig<SQxBivaneAllDocumentsOptions> {
 public:
  QxOptionSetCollection();
};

class QxClientConfiguration {
 public:
  // The layout this code writes: the version a constructed configuration
  // writes and the one every load leaves, so that what a fresh
  // configuration writes (its perspectives too) reads back whole.
  static constexpr int32_t kCurrentVersion = 6;
  static constexpr int32_t kConstructedVersion = kCurrentVersion;
  // The first version whose application-wide shared lists are in the file.
  static constexpr int32_t kSharedListsVersion = 5;

  // The defaults: the current version, default option set "-", empty collections,
  // lists and most-recently-used records, the records' own defaults, the
  // recent expressions that ignore line changes "^rem", "^#", "^'", "^//"
  // (from the head), a new GUID, empty script settings. Loads nothing.
  QxClientConfiguration();
  // Copying comes with assign.
  QxClientConfiguration(const QxClientConfiguration&) = delete;
  QxClientConfiguration& operator=(const QxClientConfiguration&) = delete;
  ~QxClientConfiguration();

  // Reads the settings file at the full path (possibly empty). 0, or
  // QEL_ERR_BAD_FORMAT "in QxClientConfiguration::load" when the file
  // cannot be read or parsed or a member fails; what was read before a
  // failure stays. A version above 6 or that is no number reads nothing
  // and answers 0. Whatever happens the version is 6 afterwards.
  [[nodiscard]] int32_t load(const QelDescStr& path);
  // Writes the whole file at the full path, creating its missing folders
  // (mode 0700): 0, or the first error (folders, backup, opening, members,
  // the stream's final status), the old file then kept.
  [[nodiscard]] int32_t write(const QelDescStr& path);

  // The member writer: the element (below parent; empty name: parent
  // itself) with the root's own attributes, the collections, then the
  // root's own records and lists; an element it begins has its start tag
  // complete before its first child, so that it streams. Unforced,
  // members equal to their defaults are left out where their writers skip
  // defaults. 0 or the first error code.
  int32_t write_members(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                        bool force);
  // The member reader: the element (QEL_ERR_XML_NODE when missing), its
  // own members, then the collections. The first error stops the reading.
  int32_t read_members(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent);

  // --- members ---
  int32_t version() const noexcept { return m_version; }
  void set_version(int32_t version) noexcept { m_version = version; }
  const QelDescStr& default_session_name() const noexcept { return m_default_session_name; }
  void set_default_session_name(const QelDescStr& name) { m_default_session_name = name; }
  // One settings record per file-system plug-in, keyed by the plug-in's
  // identifier; each entry keeps its GUID ("guid" of its item), as keyed
  // collections do unless told otherwise (the sites keep none).
  QxConfig& plugins() const noexcept { return *m_plugins; }
  // The user's sites: automatic keys "0", "1", ... in the attribute
  // "order", each site in its item's element "site", no GUIDs.
  QxSiteCollection& sites() const noexcept { return *m_sites; }
  // 32 upper-case hexadecimal digits: the identity of these settings.
  const QelDescStr& guid() const noexcept { return m_guid; }
  void set_guid(const QelDescStr& guid) { m_guid = guid; }
  // The text scripts keep their settings in ("{}" is left out of the file).
  const QelDescStr& scripts_settings() const noexcept { return m_scripts_settings; }
  void set_scripts_settings(const QelDescStr& text) { m_scripts_settings = text; }

  // The command templates of external programs ("environment_options").
  SQxBivaneEnvironmentOptions& environment_options() noexcept { return m_environment_options; }
  const SQxBivaneEnvironmentOptions& environment_options() const noexcept { return m_environment_options; }
  // The favourite languages ("languages_options").
  SQxBivaneLanguagesOptions& languages_options() noexcept { return m_languages_options; }
  const SQxBivaneLanguagesOptions& languages_options() const noexcept { return m_languages_options; }
  // The application's own options ("app_options"), with the run-time flag
  // settings_roaming.
  SQxBivaneAppOptions& app_options() noexcept { return m_app_options; }
  const SQxBivaneAppOptions& app_options() const noexcept { return m_app_options; }
  // The open-comparison dialog's last choices ("open_merge_dlg_lu").
  SQxBivaneOpenMergeLastUsed& open_merge_dlg_lu() noexcept { return m_open_merge_dlg_lu; }
  const SQxBivaneOpenMergeLastUsed& open_merge_dlg_lu() const noexcept { return m_open_merge_dlg_lu; }
  // Recently imported patches ("patch_import_mru") and recent comparison
  // templates and status files ("zph_mru"), at most 16 each.
  QxRecentUrlList& patch_import_mru() noexcept { return m_patch_import_mru; }
  const QxRecentUrlList& patch_import_mru() const noexcept { return m_patch_import_mru; }
  QxRecentUrlList& zph_mru() noexcept { return m_zph_mru; }
  const QxRecentUrlList& zph_mru() const noexcept { return m_zph_mru; }
  // The folders last used by the file dialogs of file-type files and of
  // converter files.
  const QelDescStr& file_types_last_dir() const noexcept { return m_file_types_last_dir; }
  void set_file_types_last_dir(const QelDescStr& folder) { m_file_types_last_dir = folder; }
  const QelDescStr& converters_last_dir() const noexcept { return m_converters_last_dir; }
  void set_converters_last_dir(const QelDescStr& folder) { m_converters_last_dir = folder; }
  // The recent expressions of the text options, newest first, extended
  // with push_recent_text: lines whose changes are ignored when they match
  // ("ignore_line_changes_matching_mru"), when a multi-line pattern covers
  // them ("ignore_line_changes_covered_mru"), line filters
  // ("filter_lines_mru") and ignored columns ("ignore_columns_mru").
  CQELList<QelDescStr>& ignore_line_changes_matching_mru() noexcept { return m_ignore_line_changes_matching_mru; }
  const CQELList<QelDescStr>& ignore_line_changes_matching_mru() const noexcept {
    return m_ignore_line_changes_matching_mru;
  }
  CQELList<QelDescStr>& ignore_line_changes_covered_mru() noexcept { return m_ignore_line_changes_covered_mru; }
  const CQELList<QelDescStr>& ignore_line_changes_covered_mru() const noexcept {
    return m_ignore_line_changes_covered_mru;
  }
  CQELList<QelDescStr>& filter_lines_mru() noexcept { return m_filter_lines_mru; }
  const CQELList<QelDescStr>& filter_lines_mru() const noexcept { return m_filter_lines_mru; }
  CQELList<QelDescStr>& ignore_columns_mru() noexcept { return m_ignore_columns_mru; }
  const CQELList<QelDescStr>& ignore_columns_mru() const noexcept { return m_ignore_columns_mru; }

  // What follows a load at start-up: a default view naming no registered
  // document type becomes "texts"; empty script settings become "{}"; the
  // favourite languages get their defaults when the list is empty; the
  // default option set is made and every set completed; and while the
  // application's file-type list is empty it takes the factory file types
  // of the folder ("factory-file-types" beside the program).
  void complete_after_load(const QelDescStr& factory_file_types_folder);

  // Copies every member of the settings part from the other configuration
  // (nothing when it is this one): the most-recently-used records, the
  // recent lists and folders, the records, the collections, version, names,
  // guid and script settings; the syntax colouring and the workspaces and
  // sessions stay this configuration's own. The syntax-colouring pointer
  // is not taken over: it goes on pointing at this configuration's own
  // colouring while that is loaded (null otherwise), never into the other.
  void assign(const QxClientConfiguration& other);
  // Back to the constructed state: the syntax colouring unloaded (the next
  // ensure_loaded with kLoadSyntaxColouring reads its file again) and its
  // pointer cleared, then a freshly constructed configuration assigned over
  // this one (so a new guid too). The workspaces and sessions keep their
  // state, and so does the mark of a file the last load did not read whole.
  void reset();

  // --- option sets ---
  // The registered option sets ("sessions"). A set marked temporary (the
  // collection's transient flag, kept in memory only) is left out of the
  // file.
  QxOptionSetCollection& options_sets() const noexcept { return *m_options_sets; }
  // The application-wide file types and converters
  // ("shared_documents_options"), which sets follow unless isolated.
  SQxBivaneSharedDocumentsOptions& shared_documents_options() const noexcept { return *m_shared_documents_options; }

  // The set under the default set name, made with the constructor's
  // defaults when absent; then every set completes its defaults, and one
  // without a name takes its key.
  void ensure_default_options_set();
  // The set of the key (made when absent) becomes a deep copy of the
  // options, or of a set reset to factory state when there are none,
  // follows the application's shared lists unless isolated and takes the
  // key as its name.
  void set_options_set(const QelDescStr& key, const SQxBivaneAllDocumentsOptions* options);
  // The key of a registered set with the options' unique_id (when it is
  // set: an unset one matches no set); otherwise the
  // options' name when it is free; otherwise a numbered name: a taken name
  // without its trailing number followed by the translated " #", or the
  // translated "unnamed #" for no name, its "#" replaced by the smallest
  // number from 1 that gives a free key.
  QelDescStr make_unique_options_set_key(const SQxBivaneAllDocumentsOptions& options) const;
  // The application's shared lists take the record's; then every set
  // follows them unless isolated.
  void apply_shared_documents_options(const SQxBivaneSharedDocumentsOptions& options);
  // The shared lists of every set merged into one record (files before
  // version 5 kept them per set), which then becomes the application's.
  void gather_shared_documents_options();
  // Stores edited file-type options: without file type into the default
  // file-type options of the referenced set (made when absent), else into
  // the options of the application's file type with that GUID (every set
  // following the new lists unless isolated). False when there is no such
  // set or file type.
  bool store_file_type_options(const SQxBivaneFileTypeReference& reference, const IQxConfigurationObject& options);

  // The keys of all sets, in the collection's order.
  void list_options_set_keys(QxConfig::KeyList& keys) const;
  // The set of the key, made when absent and create is set; else null. The
  // collection keeps the sets alive: a caller keeping one beyond the next
  // change of the collection takes a reference.
  SQxBivaneAllDocumentsOptions* find_options_set(const QelDescStr& key, bool create);
  // The key of the first set whose unique_id is the GUID; empty when none.
  QelDescStr find_options_set_key_by_guid(const QelGuid& guid) const;
  SQxBivaneAllDocumentsOptions* get_options_set(const QelGuid& guid);
  // The set under the default set name, made when absent.
  SQxBivaneAllDocumentsOptions* get_default_options_set();
  // 0, or QEL_ERR_INVALID_PARAMETER "This name is already used for another
  // options set." when a set has the new key (also the old one): nothing
  // changes then. The default set name follows the set; its preferred name
  // stays.
  [[nodiscard]] int32_t rename_options_set(const QelDescStr& old_key, const QelDescStr& new_key);
  // The default set name stays.
  void remove_options_set(const QelDescStr& key);
  // The temporary mark; an absent key throws QelError QEL_ERR_INCONSISTENT.
  void set_options_set_temporary(const QelDescStr& key, bool flag);
  bool is_options_set_temporary(const QelDescStr& key) const;
  // make_unique_options_set_key, then set_options_set under it; the key.
  QelDescStr register_options_set_copy(const SQxBivaneAllDocumentsOptions& options);
  // The options get a new identity (and both isolation flags while
  // "disconnect_isolates_conv_filetype" is on), are registered as a copy
  // and take the key as their name; the new set is marked temporary. The
  // key.
  QelDescStr add_options_set(SQxBivaneAllDocumentsOptions& options);
  // The key of the registered set with the options' identity when it is
  // fully equal to a copy of them (whose isolation is computed against the
  // application's lists when compute_isolation is set, else whose lists
  // follow the application's); otherwise that copy, named name, is added
  // (a new temporary set with a new identity, every time).
  QelDescStr find_or_add_options_set(const SQxBivaneAllDocumentsOptions& options, bool compute_isolation,
                                     const QelDescStr& name);
  // Without file type the default file-type options of the referenced
  // set's document type; else the application's file type with that GUID.
  // No reference is taken: the object lives while its owner keeps it. Null
  // when there is none.
  IQxConfigurationObject* resolve_file_type(const SQxBivaneFileTypeReference& reference);

  // The most-recently-used records by document type ("mrus"): a missing
  // key gets a copy of the dictionary's default, a new SQxBivaneMRU.
  QxMRUDictionary& mrus() noexcept { return m_mrus; }
  const QxMRUDictionary& mrus() const noexcept { return m_mrus; }
  // The record of a document type, created from the default and kept when
  // missing; the key is converted to UTF-8 first. The application asks for
  // the list of a (document type, role) with for_role on it.
  SQxBivaneMRU& find_named_entry(const QelDescStr& key);
  // The same with a key in UTF-8 already.
  SQxBivaneMRU& find_named_entry(const QelDescStrE<QelEncoding::utf8>& key);

  // The main window's layout ("layout"). A file of a version below 6 leaves
  // its perspectives per document type empty.
  SQxBivaneFrameLayout& layout() noexcept { return m_layout; }
  const SQxBivaneFrameLayout& layout() const noexcept { return m_layout; }

  // The most-recently-used lists of older files, read after the
  // collections: "most_recently_used" becomes the record "texts" and
  // "most_recently_used_dirs" the record "folders" when the dictionary has
  // no record of that key (their lists "file0" to "file3" the ancestor,
  // left, right and result lists); between the two, "edit_files_mru" of
  // "edit_mode_configuration" goes into the single list of "texts" (made
  // when missing) unless that list holds entries already. Each old list is
  // taken from its last text to its first, the i-th dated now minus i
  // days. 0, or the first error of the reading (the error of a URL text no
  // file-system plug-in takes among them).
  int32_t read_old_mru_members(XmlSerializer& serializer, XmlSerializer::Node* element);

  // Flag of ensure_loaded: the syntax colouring.
  static constexpr uint32_t kLoadSyntaxColouring = 2;

  // The syntax colouring after a successful ensure_loaded with
  // kLoadSyntaxColouring; null before and after a failed load, and then
  // users go without colouring.
  QxSyntaxColouringOptions* syntax_colouring() const noexcept { return m_syntax_colouring_loaded; }
  // The member itself, loaded or not (start-up sets its file names).
  QxSyntaxColouringOptions& syntax_colouring_options() noexcept { return m_syntax_colouring; }

  // The file the last load did not read whole, which the next write that
  // replaces it backs up first; empty when there is none.
  const QelDescStr& unread_file() const noexcept { return m_unread_file; }

  // The handling of option sets and the number of remembered sessions
  // ("max_sessions_count").
  SQxBivaneOptionsHandling& options_handling() noexcept { return m_options_handling; }
  const SQxBivaneOptionsHandling& options_handling() const noexcept { return m_options_handling; }

  // The workspaces and sessions, in their own file beside the settings file;
  // loaded by ensure_loaded with kLoadWorkspacesAndSessions. Neither reset
  // nor assignment touches them.
  QxWorkspacesAndSessions& workspaces_and_sessions() noexcept { return m_workspaces_and_sessions; }

  // Flag of ensure_loaded: the workspaces and sessions.
  static constexpr uint32_t kLoadWorkspacesAndSessions = 4;
  // Loads on first use the companion parts the flags select (callers that
  // only need the object pass 0). With kLoadSyntaxColouring: the syntax
  // colouring once, published by syntax_colouring() only when it loaded;
  // its failure (1000 up) is answered at once. With
  // kLoadWorkspacesAndSessions: their file once (a failure is no error of
  // this call: the defaults serve), then the sessions limit of
  // max_sessions_count, a count of 0 or less keeping one. Else 0.
  int32_t ensure_loaded(uint32_t flags);

 private:
  friend int32_t read_settings_top_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                          const QelDescStr& element_name, QxClientConfiguration& configuration);
  friend int32_t write_settings_top_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                           const QelDescStr& element_name, const QxClientConfiguration& configuration,
                                           uint32_t mode, uint32_t parts);
  friend struct SQxSettingsTopRecord;
  friend void keep_recent_use_state(QxClientConfiguration& running, const QxClientConfiguration& replacement);

  // Load step 1 to 4: the code of the reading (the caller turns a failure
  // into the load's error); whole tells whether the file was read whole.
  int32_t read_file(const QelDescStr& path, bool& text_read, bool& whole);
  // One old element imported under the key when the dictionary has no
  // record of that key and the element exists.
  int32_t migrate_old_mru_list(XmlSerializer& serializer, XmlSerializer::Node* element, const QelDescStr& old_name,
                               const QelDescStr& key);
  // The unread file copied to "<name>.bak" when the target is that file.
  int32_t back_up_unread_file(const QelDescStr& target);
  int32_t write_file(const QelDescStr& path);

  // In the declared order of the settings part.
  QxMRUDictionary m_mrus;
  QxRecentUrlList m_patch_import_mru;
  QxRecentUrlList m_zph_mru;
  QelDescStr m_file_types_last_dir;
  QelDescStr m_converters_last_dir;
  SQxBivaneOpenMergeLastUsed m_open_merge_dlg_lu;
  CQELList<QelDescStr> m_ignore_line_changes_matching_mru;
  CQELList<QelDescStr> m_ignore_line_changes_covered_mru;
  CQELList<QelDescStr> m_filter_lines_mru;
  CQELList<QelDescStr> m_ignore_columns_mru;
  SQxBivaneFrameLayout m_layout;
  int32_t m_version = kConstructedVersion;
  QelDescStr m_default_session_name;
  QelSerializableSmartPtr<QxOptionSetCollection> m_options_sets;
  QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions> m_shared_documents_options;
  // Set by ensure_loaded with kLoadSyntaxColouring: m_syntax_colouring or
  // null, never another configuration's.
  QxSyntaxColouringOptions* m_syntax_colouring_loaded = nullptr;
  SQxBivaneEnvironmentOptions m_environment_options;
  SQxBivaneLanguagesOptions m_languages_options;
  SQxBivaneAppOptions m_app_options;
  QelSerializableSmartPtr<QxConfig> m_plugins;
  SQxBivaneOptionsHandling m_options_handling;
  QelSerializableSmartPtr<QxSiteCollection> m_sites;
  QelDescStr m_guid;
  QelDescStr m_scripts_settings;
  QxSyntaxColouringOptions m_syntax_colouring;
  QxWorkspacesAndSessions m_workspaces_and_sessions;
  // Not part of the settings: the file the last load did not read whole.
  QelDescStr m_unread_file;
};
