// QxClientConfiguration: the settings and the settings file.
#include "options/settings/options_client_configuration.h"

#include <new>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_codecs.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_file_type_files.h"
#include "options/settings/options_settings_file.h"
#include "platform/os_services.h"

namespace {

using Node = XmlSerializer::Node;

constexpr char16_t kRootElement[] = u"configuration";

QelDescStr text(const char16_t* literal) { return QelDescStr(literal, -1, QelEncoding::utf16); }

// An absent member of the root is no error: it keeps its value.
bool stops_reading(int32_t result) { return qel_is_error(result) && result != QEL_ERR_XML_NODE; }

// The most-recently-used dictionary: a few document types.
constexpr uint32_t kMruBuckets = 11;
const QelDescStr kMrus = QEL_STR(u"mrus");
const QelDescStr kMruKey = QEL_STR(u"key");
const QelDescStr kMruValue = QEL_STR(u"value");
const QelDescStr kTextsKey = QEL_STR(u"texts");

std::string native(const QelDescStr& path) {
  std::string bytes;
  if (qel_native_path_bytes(path, bytes) != QEL_OK) bytes.clear();
  return bytes;
}

bool same_full_path(const QelDescStr& a, const QelDescStr& b) {
  QelDescStr full_a(a), full_b(b);
  if (qel_is_error(QelFileSystem::get_full_path(full_a).code()) ||
      qel_is_error(QelFileSystem::get_full_path(full_b).code())) {
    QelError::clear_thread_description();
    return false;
  }
  return full_a.compare(full_b) == 0;
}

}  // namespace

QxClientConfiguration::QxClientConfiguration()
    : m_mrus(kMruBuckets, SQxBivaneMRU()),
      m_default_session_name(text(u"-")),
      m_options_sets(new QxOptionSetCollection()),
      m_shared_documents_options(new SQxBivaneSharedDocumentsOptions()),
      m_plugins(new QxConfig(false, true)),
      m_sites(new QxSiteCollection()),
      m_guid(QelGuid::create_new().to_string()),
      m_scripts_settings(text(u"")) {
  // Pushed in this order, they read "^rem", "^#", "^'", "^//" from the head.
  for (const char* expression : {"^//", "^'", "^#", "^rem"})
    push_recent_text(m_ignore_line_changes_matching_mru, QelDescStr(expression, -1, QelEncoding::utf8));
}

QxClientConfiguration::~QxClientConfiguration() = default;

// --- members -------------------------------------------------------------------------

int32_t QxClientConfiguration::write_members(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent,
                                             bool force) {
  Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // The top record's attributes first: with the start tag complete, a
  // streamed root writes each child as it ends instead of holding the
  // whole document until the root ends. The bytes are the same.
  result = write_settings_top_record(serializer, element, QelDescStr(), *this, force ? 1 : 0, kTopRecordAttributes);
  if (qel_is_error(result)) return result;
  if (!element_name.is_empty()) serializer.flush_element(element);
  // The collections: the sites, the plug-ins' settings, then the option
  // sets ("sessions") with their records.
  result = m_sites->save(serializer, text(u"sites"), element, force);
  if (qel_is_error(result)) return result;
  result = m_plugins->save(serializer, text(u"plugins"), element, force);
  if (qel_is_error(result)) return result;
  result = m_options_sets->save(serializer, text(u"sessions"), element, force);
  if (qel_is_error(result)) return result;
  // The most-recently-used dictionary; nothing when it is empty.
  result = write_dictionary(serializer, element, kMrus, m_mrus, kMruKey, kMruValue, force);
  if (qel_is_error(result)) return result;
  // The top record's records and lists come last.
  result = write_settings_top_record(serializer, element, QelDescStr(), *this, force ? 1 : 0, kTopRecordChildren);
  if (qel_is_error(result)) return result;
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t QxClientConfiguration::read_members(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) {
  Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = read_settings_top_record(serializer, element, QelDescStr(), *this);
  if (qel_is_error(result)) return result;
  // Replace mode: a key met twice fails the reading.
  result = read_dictionary(serializer, element, kMrus, m_mrus, kMruKey, kMruValue, true);
  if (qel_is_error(result)) return result;
  result = m_plugins->load(serializer, text(u"plugins"), element);
  if (qel_is_error(result)) return result;
  // Without "sessions" (the first layout) the sets stay: the collection's
  // load would empty them.
  Node* sessions = nullptr;
  if (serializer.open_element(element, text(u"sessions"), &sessions) == QEL_OK) {
    result = m_options_sets->load(serializer, QelDescStr(), sessions);
    if (qel_is_error(result)) return result;
  } else {
    QelError::clear_thread_description();
  }
  result = m_sites->load(serializer, text(u"sites"), element);
  if (qel_is_error(result)) return result;
  return read_old_mru_members(serializer, element);
}

int32_t QxClientConfiguration::read_old_mru_members(XmlSerializer& serializer, Node* element) {
  // A URL text that no plug-in takes throws from the import: the reading
  // answers that error like any other.
  try {
    int32_t result = migrate_old_mru_list(serializer, element, QEL_STR(u"most_recently_used"), kTextsKey);
    if (qel_is_error(result)) return result;
    const SQxBivaneMRU* texts = m_mrus.find_value(QelDescStrE<QelEncoding::utf8>(kTextsKey));
    if (!texts || texts->single.is_empty()) {
      Node* edit_mode = nullptr;
      result = serializer.open_element(element, QEL_STR(u"edit_mode_configuration"), &edit_mode);
      if (result == QEL_OK) {
        result = read_old_mru_list(serializer, edit_mode, QEL_STR(u"edit_files_mru"), find_named_entry(kTextsKey).single);
      }
      if (stops_reading(result)) return result;
    }
    result = migrate_old_mru_list(serializer, element, QEL_STR(u"most_recently_used_dirs"), QEL_STR(u"folders"));
    if (qel_is_error(result)) return result;
  } catch (const QelError& error) {
    return error.code();
  }
  QelError::clear_thread_description();
  return QEL_OK;
}

int32_t QxClientConfiguration::migrate_old_mru_list(XmlSerializer& serializer, Node* element, const QelDescStr& old_name,
                                                    const QelDescStr& key) {
  const QelDescStrE<QelEncoding::utf8> utf8_key(key);
  if (m_mrus.find(utf8_key)) return QEL_OK;
  Node* old = nullptr;
  int32_t result = serializer.open_element(element, old_name, &old);
  if (result == QEL_ERR_XML_NODE) return QEL_OK;
  if (qel_is_error(result)) return result;
  SQxBivaneMRU record;
  result = import_old_mru(serializer, old, QelDescStr(), record);
  if (qel_is_error(result)) return result;
  m_mrus.insert_if_absent(utf8_key, record);
  return QEL_OK;
}

SQxBivaneMRU& QxClientConfiguration::find_named_entry(const QelDescStr& key) {
  return find_named_entry(QelDescStrE<QelEncoding::utf8>(key));
}

SQxBivaneMRU& QxClientConfiguration::find_named_entry(const QelDescStrE<QelEncoding::utf8>& key) {
  return *m_mrus.find_or_insert(key);
}

// --- companion parts ------------------------------------------------------------------

int32_t QxClientConfiguration::ensure_loaded(uint32_t flags) {
  if (flags & kLoadSyntaxColouring) {
    const int32_t result = m_syntax_colouring.ensure_loaded();
    if (qel_is_error(result)) return result;
    m_syntax_colouring_loaded = &m_syntax_colouring;
  }
  if (flags & kLoadWorkspacesAndSessions) {
    // Without the file the defaults serve: its code is no failure here.
    static_cast<void>(m_workspaces_and_sessions.load_workspaces_and_sessions_once());
    QelError::clear_thread_description();
    const int32_t count = m_options_handling.max_sessions_count;
    m_workspaces_and_sessions.set_sessions_limit(count > 0 ? static_cast<uint32_t>(count) : 1u);
  }
  return QEL_OK;
}

// --- completion, assignment, reset ----------------------------------------------------------

void QxClientConfiguration::complete_after_load(const QelDescStr& factory_file_types_folder) {
  if (!qx_find_document_type(m_app_options.default_view_id)) m_app_options.default_view_id = kTextsKey;
  if (m_scripts_settings.is_empty()) m_scripts_settings = text(u"{}");
  m_languages_options.fill_defaults();
  ensure_default_options_set();
  if (m_shared_documents_options->file_types && m_shared_documents_options->file_types->count() == 0)
    static_cast<void>(load_file_types_from_folder(factory_file_types_folder, *m_shared_documents_options->file_types));
}

void QxClientConfiguration::assign(const QxClientConfiguration& other) {
  if (&other == this) return;
  // The members of the settings file's root, as its description names them.
  copy_settings_top_record(*this, other);
  // The dictionary's copy has the other's bucket count, default record and
  // cells; the collections take the other's entries into their own objects.
  m_mrus = other.m_mrus;
  m_options_sets->assign(*other.m_options_sets);
  m_plugins->assign(*other.m_plugins);
  m_sites->assign(*other.m_sites);
  // The other's pointer points at the other's own colouring, which may go
  // with it: this configuration's pointer follows its own member.
  m_syntax_colouring_loaded = m_syntax_colouring.is_loaded() && !qel_is_error(m_syntax_colouring.load_result())
                                  ? &m_syntax_colouring
                                  : nullptr;
}

void QxClientConfiguration::reset() {
  m_syntax_colouring.reset();
  m_syntax_colouring_loaded = nullptr;
  const QxClientConfiguration fresh;
  assign(fresh);
}

// --- load ----------------------------------------------------------------------------

int32_t QxClientConfiguration::load(const QelDescStr& path) {
  // Each load decides afresh which file a write must back up first.
  m_unread_file = text(u"");
  bool text_read = false, whole = false;
  const int32_t result = read_file(path, text_read, whole);
  if (text_read && !whole) m_unread_file = path;
  ensure_default_options_set();
  m_version = kCurrentVersion;
  if (qel_is_error(result)) return QelError(QEL_ERR_BAD_FORMAT, qel_translate(u"in QxClientConfiguration::load")).code();
  return QEL_OK;
}

int32_t QxClientConfiguration::read_file(const QelDescStr& path, bool& text_read, bool& whole) {
  QelDescStr content;
  const QelError read = qel_read_text_file(path, content, QelEncoding::utf8, true);
  if (qel_is_error(read.code())) return read.code();
  text_read = true;
  XmlSerializer serializer;
  int32_t result = serializer.load_text(content);
  if (qel_is_error(result)) return result;
  Node* root = nullptr;
  result = serializer.open_element(nullptr, text(kRootElement), &root);
  if (qel_is_error(result)) return result;
  QelDescStr version_text;
  if (serializer.read_attribute(root, text(u"version"), version_text) != QEL_OK) {
    // The first layout: the root held the options of every document type,
    // which become the default set whatever their reading gave.
    QelError::clear_thread_description();
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> first(new SQxBivaneAllDocumentsOptions);
    result = first->read(serializer, QelDescStr(u"", 0), root);
    set_options_set(m_default_session_name, first.get());
    if (qel_is_error(result)) return result;
    result = read_members(serializer, text(kRootElement), nullptr);
    if (qel_is_error(result)) return result;
    whole = true;
    return QEL_OK;
  }
  int32_t version = 0;
  if (serializer.read_int(root, text(u"version"), version) != QEL_OK || version > kCurrentVersion) {
    // A newer layout, or no number: nothing is read and the file is kept.
    QelError::clear_thread_description();
    return QEL_OK;
  }
  result = read_members(serializer, text(kRootElement), nullptr);
  // Files before 5 kept the shared lists in each option set; before 6
  // perspectives of another form, which are dropped. Both also after a
  // failed reading.
  if (version < kSharedListsVersion) gather_shared_documents_options();
  if (version < kCurrentVersion) m_layout.per_doc_type_perspectives.remove_all();
  if (qel_is_error(result)) return result;
  whole = true;
  return QEL_OK;
}

// --- write ---------------------------------------------------------------------------

int32_t QxClientConfiguration::write(const QelDescStr& path) {
  if (path.is_empty()) return QelError(QEL_ERR_INVALID_PARAMETER, qel_translate(u"in QxClientConfiguration::write")).code();
  const QelDescStr folder = CQELFileName(path).get_directory(false);
  if (!folder.is_empty()) {
    const int32_t made = create_settings_folders(folder);
    if (qel_is_error(made)) return made;
  }
  const bool replaces_unread = !m_unread_file.is_empty() && (platform::is_same_file(native(m_unread_file), native(path)) ||
                                                             same_full_path(m_unread_file, path));
  if (replaces_unread) {
    const int32_t kept = back_up_unread_file(path);
    if (qel_is_error(kept)) return kept;
  }
  const int32_t result = write_file(path);
  if (qel_is_error(result)) return result;
  // The backup holds the unread file: our own file never goes over it.
  if (replaces_unread) m_unread_file = text(u"");
  return QEL_OK;
}

int32_t QxClientConfiguration::back_up_unread_file(const QelDescStr& target) {
  // Nothing to keep when the file went away since the load.
  if (!platform::is_same_file(native(m_unread_file), native(target))) return QEL_OK;
  return back_up_unread_settings_file(m_unread_file);
}

int32_t QxClientConfiguration::write_file(const QelDescStr& path) {
  return write_settings_xml_file(
      path, [this](XmlSerializer& serializer) { return write_members(serializer, text(kRootElement), nullptr, false); });
}
