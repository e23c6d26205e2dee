// Workspaces and sessions: the companion file, the session templates and
// the operations of the history panel.
#include "options/workspaces/options_workspaces_and_sessions.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <unordered_set>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_message_digest.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/options_error_display.h"
#include "options/records/options_record_members.h"
#include "options/settings/options_settings_file.h"
#include "platform/os_services.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_folder_listing.h"
#include "vfs/vfs_metadata.h"
#include "vfs/vfs_user_settings.h"
#include "xml/xml_config.h"
#include "xml/xml_record_list.h"

namespace {

using Node = XmlSerializer::Node;

// The writer and the reader of the companion file share these names; changing one would make files
// already saved unreadable or lose their lists.
const QelDescStr kRoot = QEL_STR(u"workspaces-and-sessions");
const QelDescStr kVersion = QEL_STR(u"version");
const QelDescStr kLastSavedWorkspace = QEL_STR(u"last_saved_workspace");
const QelDescStr kWorkspaces = QEL_STR(u"workspaces");
const QelDescStr kSessions = QEL_STR(u"sessions");
const QelDescStr kItem = QEL_STR(u"item");

// The pattern's $0 takes the first text and $1 the second: "$0/$1" with "a" and "b" gives "a/b".
QelDescStr joined(const char16_t* pattern, const QelDescStr& first, const QelDescStr& second) {
  const QelDescStr pieces[2] = {first, second};
  QelDescStr result;
  QelDescStr(pattern, -1, QelEncoding::utf16).parameterize(result, pieces, 2);
  return result;
}

bool same_text(const QelDescStr& a, const QelDescStr& b) { return a.compare(b) == 0; }

// A code without the description of whatever failed on the way.
int32_t bare(int32_t code) {
  QelError::clear_thread_description();
  return code;
}

// The text of a source's URL in the session key: empty without URL, and for
// URLs that do not outlive the document.
QelDescStr key_text(const SSourceDescription* source) {
  if (!source || !source->url) return QelDescStr();
  const IQxDCVFSUrl& url = *source->url;
  if (url.is_auto_delete() || url.is_transient()) return QelDescStr();
  CQELFileName text;
  url.get_url_text(text);
  return text.get_path();
}

// Brings a text to UTF-8 whatever encoding it is held in, so that equal texts give the session
// key's digest equal bytes.
std::string utf8_bytes(const QelDescStr& text) {
  if (text.is_empty()) return std::string();
  const QelDescStr converted =
      text.get_encoding() == QelEncoding::utf8 ? text : text.get_converted(QelEncoding::utf8, 1);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

// The order is part of every session key: compute_session_key joins the sources in this order, so
// a reordering would give known comparisons new keys.
constexpr QxDocumentSourceRole kRoles[] = {QxDocumentSourceRole::kLeft, QxDocumentSourceRole::kRight,
                                           QxDocumentSourceRole::kAncestor, QxDocumentSourceRole::kOutput};

// A template file found in the sessions folder.
struct TemplateFile {
  // Either flag is enough to keep the file when sync_session_files() removes unused templates.
  SQxFileMetaData record;
  bool recent = false;
  bool referenced = false;
};

}  // namespace

QxWorkspacesAndSessions::QxWorkspacesAndSessions() = default;

void QxWorkspacesAndSessions::set_folder(const QelDescStr& folder) {
  m_folder = folder;
  // What was known of the old folder says nothing about the new one, so the next use checks again.
  m_folder_ensured = false;
}

// --- paths -----------------------------------------------------------------------------

QelDescStr QxWorkspacesAndSessions::in_folder(const QelDescStr& name) const {
  // Without a folder every path built from it is empty, which callers take as "not ready" instead
  // of a path at the root.
  if (m_folder.is_empty()) return QelDescStr();
  // "/" alone, or a folder given with its separator, takes no second one.
  const bool separated = m_folder.ends_with(QEL_STR(u"/"));
  return joined(separated ? u"$0$1" : u"$0/$1", m_folder, name);
}

QelDescStr QxWorkspacesAndSessions::sessions_folder() const { return in_folder(QEL_STR(kSessionsFolderName)); }

QelDescStr QxWorkspacesAndSessions::file_path() const { return in_folder(QEL_STR(kFileName)); }

QelDescStr QxWorkspacesAndSessions::session_template_path(const SQxBivaneSession& session) const {
  return session_template_path(session.file_key);
}

QelDescStr QxWorkspacesAndSessions::session_template_path(const QelGuid& file_key) const {
  const QelDescStr folder = sessions_folder();
  if (folder.is_empty()) return QelDescStr();
  // The name is the key's text form, the same form sync_session_files() demands of a file before
  // it treats it as a template.
  return joined(u"$0/$1.zpht", folder, file_key.to_string());
}

int32_t QxWorkspacesAndSessions::ensure_sessions_folder() {
  // Within a batch the folder is created or checked once, however many documents are recorded;
  // outside one the flag is not set and each call checks.
  if (m_folder_ensured) return QEL_OK;
  if (m_folder.is_empty()) return bare(QEL_ERR_NOT_READY);
  const int32_t result = create_settings_folders(sessions_folder());
  if (qel_is_error(result)) return result;
  // Known to exist only for the rest of a workspace save.
  if (m_save_depth > 0) m_folder_ensured = true;
  return QEL_OK;
}

// --- the file ---------------------------------------------------------------------------

int32_t QxWorkspacesAndSessions::write_members(XmlSerializer& serializer, Node* parent,
                                               const QelDescStr& element_name, uint32_t mode) const {
  // Each step runs only while the ones before it succeeded, so the first error is the one returned
  // and the record is not ended after a failure.
  Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (!qel_is_error(result)) result = serializer.write_int(element, kVersion, m_version);
  if (!qel_is_error(result)) result = serializer.write_string(element, kLastSavedWorkspace, m_last_saved_workspace);
  if (!qel_is_error(result))
    result = write_record_list<write_workspace>(serializer, element, kWorkspaces, m_workspaces, mode, kItem);
  if (!qel_is_error(result))
    result = write_record_list<write_session>(serializer, element, kSessions, m_sessions, mode, kItem);
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t QxWorkspacesAndSessions::read_members(XmlSerializer& serializer, Node* parent,
                                              const QelDescStr& element_name) {
  using options_records::mandatory;
  Node* element = nullptr;
  // The root, the version and the last saved name must be present. The two lists are not wrapped
  // in mandatory(), since an empty list may be absent from the file.
  int32_t result = mandatory(options_records::open_record(serializer, parent, element_name, &element));
  if (!qel_is_error(result)) result = mandatory(serializer.read_int(element, kVersion, m_version));
  if (!qel_is_error(result))
    result = mandatory(serializer.read_string(element, kLastSavedWorkspace, m_last_saved_workspace));
  if (!qel_is_error(result))
    result = read_record_list<read_workspace>(serializer, element, kWorkspaces, m_workspaces, kItem);
  if (!qel_is_error(result))
    result = read_record_list<read_session>(serializer, element, kSessions, m_sessions, kItem);
  if (qel_is_error(result)) return result;
  // Success leaves no description behind from a step that was allowed to find nothing.
  QelError::clear_thread_description();
  return QEL_OK;
}

int32_t QxWorkspacesAndSessions::load() {
  if (m_folder.is_empty()) return bare(QEL_ERR_NOT_READY);
  // Set before the file is read, so a failed load counts too: load_workspaces_and_sessions_once()
  // does not try again, and save() is allowed to write.
  m_loaded = true;
  m_unread_file = QelDescStr();
  QelDescStr content;
  const QelError read = qel_read_text_file(file_path(), content, QelEncoding::utf8, true);
  // A read error, such as that of a file not there yet, returns with m_unread_file empty and the
  // lists as they were.
  if (qel_is_error(read.code())) return read.code();
  XmlSerializer serializer;
  int32_t result = serializer.load_text(content);
  if (!qel_is_error(result)) result = read_members(serializer, nullptr, kRoot);
  if (qel_is_error(result)) {
    // The next save would replace what was not read: the file is kept
    // first, and the templates of its unread sessions stay for this run.
    m_unread_file = file_path();
    m_keeps_unused_templates = true;
    return result;
  }
  // The file may name sessions whose templates have gone since; they are dropped before anyone can
  // try to reopen them.
  sync_session_files();
  return QEL_OK;
}

int32_t QxWorkspacesAndSessions::save() {
  // Before a load the lists in memory say nothing about the file, and writing them would replace
  // its content with nothing.
  if (!m_loaded) return QEL_OK;
  if (m_folder.is_empty()) return bare(QEL_ERR_NOT_READY);
  // Done before writing, so that the saved file names no session this pass finds without its
  // template.
  sync_session_files();
  const int32_t made = create_settings_folders(m_folder);
  if (qel_is_error(made)) return made;
  const QelDescStr path = file_path();
  std::string unread, target;
  // After set_folder() the target can be another file than the unread one. Only writing over the
  // unread file itself calls for a backup; otherwise m_unread_file stays set for a later save.
  const bool replaces_unread = !m_unread_file.is_empty() && qel_native_path_bytes(m_unread_file, unread) == QEL_OK &&
                               qel_native_path_bytes(path, target) == QEL_OK && platform::is_same_file(unread, target);
  if (replaces_unread) {
    // The backup comes before the write, and its failure ends the save, so the unread content is
    // still in place then.
    const int32_t kept = back_up_unread_settings_file(m_unread_file);
    if (qel_is_error(kept)) return kept;
  }
  const int32_t result = write_settings_xml_file(path, [this](XmlSerializer& serializer) {
    return write_members(serializer, nullptr, kRoot, 0);
  });
  if (qel_is_error(result)) return result;
  // The backup holds the unread file: our own file never goes over it.
  if (replaces_unread) m_unread_file = QelDescStr();
  return QEL_OK;
}

int32_t QxWorkspacesAndSessions::load_workspaces_and_sessions_once() {
  if (m_loaded) return QEL_OK;
  const int32_t result = load();
  // A failed load may still have read the workspaces before it stopped, for example at a bad
  // session. The four defaults are added only when there are none, and the load's error is
  // returned either way.
  if (qel_is_error(result) && m_workspaces.is_empty()) {
    for (const char16_t* name : {u"0", u"1", u"2", u"3"})
      m_workspaces.push_back(SQxBivaneWorkspace())->value.name = QelDescStr(name, -1, QelEncoding::utf16);
    m_last_saved_workspace = QEL_STR(u"0");
  }
  return result;
}

// --- templates ----------------------------------------------------------------------------

void QxWorkspacesAndSessions::sync_session_files() {
  // Dates count in days, so the subtraction gives the moment before which an unreferenced template
  // is old enough to remove.
  const QelDateTime threshold = QelDateTime::now().plus(-kUnusedTemplateDays);
  if (qel_is_error(ensure_sessions_folder())) {
    QelError::clear_thread_description();
    return;
  }
  // This runs as a side effect of loading and saving, so no step of it may put a question to the
  // user.
  VqUserInterface* ui = &vq_no_user_interface();
  try {
    const QxUrlPtr folder_url = make_local_url(sessions_folder(), false);
    QelSmartPtr<IQxDCFileSystemItem> item = folder_url ? folder_url->bind() : QelSmartPtr<IQxDCFileSystemItem>();
    IQxDCFolder* folder = item ? item->get_folder() : nullptr;
    if (!folder) return;
    // A listing of this moment: files written or removed since the last one
    // must count.
    QelSmartPtr<IQxDCFolderContents> contents;
    // A folder that cannot be listed says nothing about the templates:
    // nothing is removed.
    if (qel_is_error(qx_list_folder(*folder, QelDateTime::now(), ui, contents).code()) || !contents) {
      QelError::clear_thread_description();
      return;
    }
    // Keyed by the GUID in the file name, so each session finds its template through its file_key
    // without another look at the disk.
    std::map<QelGuid, TemplateFile> files;
    const QelDescStr extension = QEL_STR(kTemplateExtension);
    const uint32_t count = contents->count();
    for (uint32_t i = 0; i < count; ++i) {
      TemplateFile file;
      if (!contents->get(file.record, i) || file.record.is_folder) continue;
      if (!same_text(file.record.path.get_extension(false), extension)) continue;
      // Only the names this code gives templates: the 32 upper-case digits.
      // Local names differ by case, so a lower-case twin is no template.
      const QelDescStr name = file.record.path.get_name(false);
      QelGuid key;
      // Parsing alone is not enough: the key written out again must give back the very same name,
      // so one with lower-case digits fails here.
      if (qel_is_error(QelGuid::parse(name, key).code()) || !same_text(key.to_string(), name)) continue;
      // A date not known counts as recent: such a file is kept.
      const double modified = file.record.modification_date;
      // The test for NaN has to be separate, because NaN > threshold is false and would make a
      // file of unknown date look old.
      file.recent = std::isnan(modified) || modified > threshold.value;
      files.emplace(key, file);
    }
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
      const auto found = files.find(it->file_key);
      if (found == files.end()) {
        // Without its template a session cannot be reopened. erase() gives the next position, so
        // only the other branch advances the iterator.
        it = m_sessions.erase(it);
        continue;
      }
      found->second.referenced = true;
      ++it;
    }
    for (auto& [key, file] : files) {
      // Removal needs all three to be false: no session names the file, it is older than the
      // threshold, and no unread companion file might still name it.
      if (file.referenced || file.recent || m_keeps_unused_templates) continue;
      QxUrlPtr url;
      if (qel_is_error(item->get_child_url(file.record, url).code()) || !url) continue;
      QelSmartPtr<IQxDCFileSystemItem> unused = url->bind();
      // The result is dropped on purpose: a file that cannot be removed now is simply met again by
      // the next pass.
      if (unused) static_cast<void>(unused->remove(false, nullptr, VQ_QUESTION_NONE, ui));
    }
  } catch (const QelError&) {
    // The templates stay as they are.
  }
  // This is housekeeping, so its failures must not show up as the description of the load or save
  // around it.
  QelError::clear_thread_description();
}

// --- sessions ---------------------------------------------------------------------------

QelDescStr QxWorkspacesAndSessions::kind_name(int32_t kind) {
  static const char16_t* const kNames[] = {u"none",  u"show",   u"edit",   u"diff2",
                                           u"diff3", u"merge2", u"merge3", u"open"};
  static_assert(std::size(kNames) == IQxWorkspaceDocument::kKindCount);
  if (kind >= 0 && kind < IQxWorkspaceDocument::kKindCount) return QelDescStr(kNames[kind], -1, QelEncoding::utf16);
  // A kind out of range still gets a text of its own, 9 giving "9", so that different kinds do not
  // share a session key.
  return QelDescStr(wxString::Format("%d", kind));
}

QelGuid QxWorkspacesAndSessions::compute_session_key(const IQxWorkspaceDocument& document) {
  std::string text = utf8_bytes(kind_name(document.kind()));
  // A missing source still adds its separator, so a text cannot slide into another role. Kind 3
  // with left "a" and right "b" gives "diff2;a;b;;", while the same two swapped give another key.
  for (const QxDocumentSourceRole role : kRoles) {
    text += ';';
    text += utf8_bytes(key_text(document.source(role)));
  }
  QelMessageDigest digest;
  digest.update(text.data(), text.size());
  digest.finalize();
  QelGuid key;
  // Only as many leading digest bytes are used as the GUID holds.
  for (size_t i = 0; i < sizeof key.bytes; ++i) key.bytes[i] = digest.get_digest()[i];
  return key;
}

// Answers true only when the session now stands at the head of m_sessions; save_workspace() reads
// its key from there.
bool QxWorkspacesAndSessions::record_session(IQxWorkspaceDocument& document) {
  if (document.is_single_item()) return false;
  bool has_url = false;
  for (const QxDocumentSourceRole role : kRoles) {
    const SSourceDescription* source = document.source(role);
    if (!source || !source->url) continue;
    // One source that may not be remembered rules out the whole comparison, because it could not
    // be reopened without that source.
    if (!source->url->is_mru_eligible()) return false;
    if (role != QxDocumentSourceRole::kOutput) has_url = true;
  }
  // An output URL alone is no comparison to remember. A document with a comparison file of its own
  // is reopened from that file and needs no template.
  if (!has_url || document.get_output_document_url()) return false;

  SQxBivaneSession session;
  session.last_use = QelDateTime::now();
  // A new key for every recording, so the export never writes over the template of an earlier
  // session of the same comparison. That one is left unreferenced once its session is replaced.
  session.file_key = QelGuid::create_new();
  session.title = document.build_title();
  session.document_type_id = document.document_type_key();
  int32_t result = ensure_sessions_folder();
  if (!qel_is_error(result)) {
    const QelDescStr path = session_template_path(session);
    // An export may fail by its result or by throwing; both end up as one code, so the cleanup
    // below covers the two cases.
    try {
      result = document.export_merge_template(path, &vq_no_user_interface()).code();
    } catch (const QelError& error) {
      result = error.code();
    }
    if (qel_is_error(result)) {
      // What a failed export left is no template: it goes at once.
      const QelError::Description kept = QelError::get_thread_description();
      std::string native;
      if (qel_native_path_bytes(path, native) == QEL_OK) ::remove(native.c_str());
      QelError::set_thread_description(kept);
    }
  }
  if (qel_is_error(result)) {
    options_show_error(QelError(result));
    return false;
  }
  session.session_key = compute_session_key(document);
  record_session_item(session);
  return true;
}

// Outside a batch the list is always trimmed. Inside one it is trimmed only while its last, least
// recent session dates from before m_save_start; after that the list may grow past
// m_sessions_limit.
void QxWorkspacesAndSessions::record_session_item(const SQxBivaneSession& session) {
  // Sessions recorded by one workspace save never push each other out.
  const bool trim = m_save_depth == 0 ||
                    (!m_sessions.is_empty() && m_sessions.last()->last_use.value < m_save_start.value);
  add_session(session, trim);
}

// A comparison is listed once per calendar day: with equal keys, dates 100.2 and 100.9 replace
// each other, while 101.1 makes a second session. With a limit of 20 the list is first cut to 19;
// a limit of 0 is tested apart, as 0 - 1 would wrap to a huge number.
void QxWorkspacesAndSessions::add_session(const SQxBivaneSession& session, bool trim) {
  const double day = qx_calendar_day(session.last_use);
  // A replacement leaves the count as it was, so nothing has to be dropped for it.
  bool replaced = false;
  for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
    if (it->session_key == session.session_key && qx_calendar_day(it->last_use) == day) {
      m_sessions.erase(it);
      replaced = true;
      break;
    }
  }
  // Room for the new session: at most limit - 1 remain.
  if (!replaced && trim) drop_sessions_above(m_sessions_limit > 0 ? m_sessions_limit - 1 : 0);
  // The newest stands first. Dropping from the end, finding the latest session of a key and
  // reading the head after recording all rely on this order.
  m_sessions.push_front(session);
}

void QxWorkspacesAndSessions::set_sessions_limit(uint32_t limit) {
  m_sessions_limit = limit;
  // A lower limit takes effect at once, though sessions still in use may keep the list above it.
  drop_sessions_above(limit);
}

// Element i stands for the i-th session from the front, so the result holds only until the list
// changes before that position.
std::vector<bool> QxWorkspacesAndSessions::droppable_sessions() const {
  std::vector<bool> droppable(m_sessions.count(), true);
  // An entry reopens the first session of its key.
  for (const SQxBivaneWorkspace& workspace : m_workspaces) {
    for (const SQxBivaneWorkspaceEntry& entry : workspace.entries) {
      if (!entry.has_session()) continue;
      size_t index = 0;
      for (const SQxBivaneSession& session : m_sessions) {
        if (session.session_key == entry.session_key) {
          droppable[index] = false;
          break;
        }
        ++index;
      }
    }
  }
  // The entries of a running workspace save are not in m_workspaces yet, so the loop above cannot
  // see that they need their sessions; the recording time protects those instead.
  if (m_save_depth > 0) {
    size_t index = 0;
    for (const SQxBivaneSession& session : m_sessions) {
      // Written as a negated "less than" so that a session without a date, whose comparisons are
      // all false, is kept as well.
      if (!(session.last_use.value < m_save_start.value)) droppable[index] = false;
      ++index;
    }
  }
  return droppable;
}

// The list can stay longer than keep when too few sessions may go. Of five with keep 3 and the
// last one in use, indexes 3 and 2 are dropped, leaving 0, 1 and 4.
void QxWorkspacesAndSessions::drop_sessions_above(uint32_t keep) {
  if (m_sessions.count() <= keep) return;
  const std::vector<bool> droppable = droppable_sessions();
  // From the least recent end; the indexes before a dropped one stay.
  size_t index = m_sessions.count();
  for (auto it = m_sessions.last(); !it.is_end() && m_sessions.count() > keep;) {
    --index;
    // The step back is taken before the erase, since an erased position can no longer be moved
    // from.
    auto previous = it;
    --previous;
    if (droppable[index]) m_sessions.erase(it);
    it = previous;
  }
}

QxSessionList::iterator QxWorkspacesAndSessions::find_session(const QelGuid& session_key,
                                                               const QelDateTime& date) const {
  // A date of NaN asks for the session whatever its day; as the newest stands first, the latest
  // one of that key is found.
  const bool any_day = date.is_nan();
  const double day = qx_calendar_day(date);
  for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
    if (it->session_key == session_key && (any_day || qx_calendar_day(it->last_use) == day)) return it;
  return m_sessions.end();
}

void QxWorkspacesAndSessions::remove_session(const QelGuid& session_key, const QelDateTime& date) {
  const auto found = find_session(session_key, date);
  // Only the record goes. Its template file stays until sync_session_files() finds it unreferenced
  // and old.
  if (found != m_sessions.end()) m_sessions.erase(found);
}

// --- workspaces ---------------------------------------------------------------------------

void QxWorkspacesAndSessions::save_workspace(const QelDescStr& name,
                                             const std::vector<IQxWorkspaceDocument*>& documents) {
  // Held to the end of the function, so that the sessions recorded for these documents count as
  // one save and do not push each other out.
  const Batch batch(*this);
  CQELList<SQxBivaneWorkspaceEntry> entries;
  for (IQxWorkspaceDocument* document : documents) {
    if (!document) continue;
    SQxBivaneWorkspaceEntry& entry = entries.push_back(SQxBivaneWorkspaceEntry())->value;
    if (document->is_single_item()) {
      if (const SSourceDescription* source = document->source(QxDocumentSourceRole::kLeft)) {
        // The cast limits the assignment to the description part; the entry's own members are set
        // separately.
        static_cast<SSourceDescription&>(entry) = *source;
      }
      entry.document_type_id = document->document_type_key();
      entry.options_set = document->options_set_preferred_name();
    } else if (QxUrlPtr saved = document->get_output_document_url()) {
      entry.zph = saved;
    } else if (record_session(*document)) {
      // record_session() has just put the new session in front, so the head is the one that
      // belongs to this document.
      entry.session_key = m_sessions.head()->value.session_key;
    }
  }
  // Without a name no workspace is touched, but the sessions recorded above remain in the list.
  if (name.is_empty()) return;
  const auto workspace = find_workspace(name);
  // The old entries stay until this point, so the sessions they reopen are protected while the new
  // ones are recorded.
  if (workspace != m_workspaces.end()) workspace->entries = std::move(entries);
  m_last_saved_workspace = name;
}

void QxWorkspacesAndSessions::begin_batch() {
  // Only the outermost batch sets the start time. A nested one must not move it, or sessions
  // recorded earlier in the same save would lose their protection.
  if (m_save_depth == 0) {
    m_save_start = QelDateTime::now();
    m_folder_ensured = false;
  }
  ++m_save_depth;
}

void QxWorkspacesAndSessions::end_batch() {
  // The test keeps an unmatched call from taking the depth below zero.
  if (m_save_depth > 0) --m_save_depth;
}

bool QxWorkspacesAndSessions::add_workspace(const QelDescStr& name) {
  if (find_workspace(name) != m_workspaces.end()) return false;
  m_workspaces.push_back(SQxBivaneWorkspace())->value.name = name;
  return true;
}

int32_t QxWorkspacesAndSessions::rename_workspace(const QelDescStr& old_name, const QelDescStr& new_name) {
  // Checked before anything is changed, so a refusal leaves all names as they were. Renaming a
  // workspace to the name it already has is refused too.
  if (find_workspace(new_name) != m_workspaces.end()) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_FAILED, qel_translate(u"Workspace name already in use")).code();
  }
  for (SQxBivaneWorkspace& workspace : m_workspaces)
    if (same_text(workspace.name, old_name)) workspace.name = new_name;
  // The current and last saved workspaces are remembered by name, so both have to follow the
  // rename or they would point at nothing.
  if (same_text(m_current_workspace, old_name)) m_current_workspace = new_name;
  if (same_text(m_last_saved_workspace, old_name)) m_last_saved_workspace = new_name;
  return QEL_OK;
}

void QxWorkspacesAndSessions::remove_workspace(const QelDescStr& name) {
  const auto found = find_workspace(name);
  if (found == m_workspaces.end()) return;
  // The sessions its entries pointed to stay listed, but unless another workspace uses them they
  // may now be dropped by the limit.
  m_workspaces.erase(found);
  if (same_text(m_current_workspace, name)) m_current_workspace = QelDescStr();
}

// Answers the first workspace of that name, or end() when there is none; callers change the
// workspace through the iterator.
QxWorkspaceList::iterator QxWorkspacesAndSessions::find_workspace(const QelDescStr& name) const {
  for (auto it = m_workspaces.begin(); it != m_workspaces.end(); ++it)
    if (same_text(it->name, name)) return it;
  return m_workspaces.end();
}
