#pragma once
// QxWorkspacesAndSessions: the recent comparisons (sessions) and the named
// groups of documents (workspaces) of the user, kept in the companion file
// "mergeworkspacesnsessions.xml" beside the settings file, with one merge
// template file per session in the folder "sessions" there, named by the
// session's file_key: 32 upper-case hexadecimal digits and ".zpht".
//
// The file: UTF-8 with a byte-order mark, `<?xml version="1.0" ?>`, the root
// "workspaces-and-sessions" with "version" and "last_saved_workspace"
// (both always written), then the lists "workspaces" and "sessions" of
// "item" elements (options/workspaces/options_workspace_records.h), each
// left out when empty. It is written through the settings file's safe
// replacement: a failed save keeps the old file. A file the load could not
// read whole (unparsable, or a damaged record) is copied to
// "mergeworkspacesnsessions.xml.bak" before the save replaces it with what
// was read, and no template file is deleted for the rest of that run.
//
// The folder is never relative: without one (empty) the load answers
// QEL_ERR_NOT_READY and sets nothing, the save writes nothing and every
// operation on the sessions folder answers QEL_ERR_NOT_READY, so no folder
// "sessions" is ever made, listed or cleaned in the current directory. The
// start-up gives the folder the settings search answers, which is the
// folder the first save of the settings writes when there is no file yet.
//
// The sessions are most recent first, unique by (calendar day of last_use,
// session_key), and kept to a limit (max_sessions_count). Sessions that a
// workspace entry reopens (the first session of the entry's key) are never
// dropped by the limit, nor are those recorded by the workspace save in
// progress; the limit drops the least recent of the others, so the list
// may exceed it for as long as workspaces reference its sessions. A session
// whose template file is gone leaves the list; a template file that no
// session names goes once it is older than 30 days.
//
// GUI thread only; no lock.
#include <cstdint>
#include <vector>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "options/workspaces/options_workspace_document.h"
#include "options/workspaces/options_workspace_records.h"
#include "xml/xml_serializer.h"

class QxWorkspacesAndSessions {
 public:
  // The file's name, in the folder.
  static constexpr char16_t kFileName[] = u"mergeworkspacesnsessions.xml";
  // The templates' folder, in the folder.
  static constexpr char16_t kSessionsFolderName[] = u"sessions";
  // The templates' extension.
  static constexpr char16_t kTemplateExtension[] = u"zpht";
  // Unreferenced template files younger than this many days stay.
  static constexpr double kUnusedTemplateDays = 30.0;
  static constexpr uint32_t kDefaultSessionsLimit = 256;

  QxWorkspacesAndSessions();

  // Reads the file of the folder: QEL_ERR_NOT_READY without a folder (loaded
  // not set); otherwise loaded is set, and a file that cannot be read or
  // parsed answers its code, a malformed record QEL_ERR_BAD_FORMAT (what was
  // read before stays, the templates are not reconciled). After a complete
  // reading sync_session_files runs and the answer is 0.
  [[nodiscard]] int32_t load();
  // Nothing (0) unless loaded. Else sync_session_files, the folder made
  // (mode 0700 for what is missing) and the file replaced safely: 0 or the
  // first error, the old file then kept. A file the last load did not read
  // whole is first copied to "<name>.bak" (once per load: a later save
  // never puts our own file over that copy); a failed copy fails the save.
  [[nodiscard]] int32_t save();
  // load unless loaded; a failed load with no workspace gives the four
  // workspaces "0" to "3" and last_saved_workspace "0". The load's code.
  int32_t load_workspaces_and_sessions_once();

  // The folder followed by "sessions"; empty without a folder.
  QelDescStr sessions_folder() const;
  // The file in the folder; empty without a folder.
  QelDescStr file_path() const;
  // The session's template file; empty without a folder.
  QelDescStr session_template_path(const SQxBivaneSession& session) const;
  QelDescStr session_template_path(const QelGuid& file_key) const;
  // Makes the sessions folder with its missing parents unless known to
  // exist (known only while a workspace save runs). 0, QEL_ERR_NOT_READY
  // without a folder, or the error.
  int32_t ensure_sessions_folder();
  // Reconciles the sessions with the template files: a session without its
  // file leaves the list; a file named by a GUID (32 upper-case digits) with
  // the extension "zpht" that no session names is deleted when it was last modified 30
  // days ago or more. Other files are never touched. Nothing at all when the
  // sessions folder cannot be made or listed. After a load that did not
  // read the file whole, no file is deleted for the rest of the run.
  void sync_session_files();

  // Records the document as the most recent session and writes its merge
  // template. False, recording nothing, for a single-item document, one
  // with neither a left, right nor ancestor URL, one with an output
  // document URL, or one with a source URL that may not be remembered; and
  // false after showing the error (options_show_error) when the folder or
  // the template cannot be made.
  bool record_session(IQxWorkspaceDocument& document);
  // Records a session made elsewhere (its template written by its maker)
  // as the most recent one, as record_session records its own: a session
  // of the same key and calendar day goes first; otherwise the limit makes
  // room, but sessions recorded by the workspace save in progress never
  // push each other out.
  void record_session_item(const SQxBivaneSession& session);
  // Stores the documents as the entries of the first workspace of that name
  // (an empty name or an unknown one stores nothing) and makes the name
  // last_saved_workspace (unless empty). A single-item document gives its
  // source, type and option set; one with an output document URL that URL;
  // any other is recorded as a session and referenced by its session_key
  // (an entry without either when the recording fails).
  void save_workspace(const QelDescStr& name, const std::vector<IQxWorkspaceDocument*>& documents);
  // A batch of recordings (a workspace save, the pages closed together):
  // they nest; the first begin notes the time, so that the sessions
  // recorded until the last end never push each other out.
  void begin_batch();
  void end_batch();
  // A batch for a scope, ended however the scope ends.
  class Batch {
   public:
    explicit Batch(QxWorkspacesAndSessions& store) : m_store(store) { m_store.begin_batch(); }
    ~Batch() { m_store.end_batch(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    QxWorkspacesAndSessions& m_store;
  };

  // Appends an empty workspace; false, adding nothing, when the name is
  // taken.
  bool add_workspace(const QelDescStr& name);
  // QEL_ERR_FAILED "Workspace name already in use" when a workspace has the
  // new name (nothing changes); else every workspace of the old name, and
  // current_workspace and last_saved_workspace when they hold it, take the
  // new name, and 0.
  int32_t rename_workspace(const QelDescStr& old_name, const QelDescStr& new_name);
  // Removes the first workspace of the name (nothing when there is none);
  // current_workspace is cleared when it held the name.
  void remove_workspace(const QelDescStr& name);
  // The first workspace of the name, or the end of the list.
  QxWorkspaceList::iterator find_workspace(const QelDescStr& name) const;
  // The first session with the key and, unless the date is no date (a
  // NaN), of the same calendar day; or the end of the list.
  QxSessionList::iterator find_session(const QelGuid& session_key, const QelDateTime& date = qx_no_date()) const;
  // Removes the session find_session finds (nothing when none).
  void remove_session(const QelGuid& session_key, const QelDateTime& date = qx_no_date());
  // Puts a copy of the session at the most recent end. A session of the
  // same key and calendar day goes first; otherwise, with trim, the limit
  // makes room by dropping the least recent droppable sessions.
  void add_session(const SQxBivaneSession& session, bool trim);
  // Stores the limit and drops the least recent droppable sessions until
  // the list holds at most that many.
  void set_sessions_limit(uint32_t limit);

  // The MD5 digest of "kind;left;right;ancestor;output" in UTF-8, each
  // source by its URL text (empty without URL, or for an auto-deleted or
  // temporary URL), as a GUID of the 16 digest bytes.
  static QelGuid compute_session_key(const IQxWorkspaceDocument& document);
  // "none", "show", "edit", "diff2", "diff3", "merge2", "merge3", "open" for
  // 0 to 7; the decimal number for any other kind.
  static QelDescStr kind_name(int32_t kind);

  // The root record's reader and writer (element name empty: parent).
  int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                        uint32_t mode) const;
  int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name);

  // --- members ---
  int32_t version() const noexcept { return m_version; }
  const QelDescStr& current_workspace() const noexcept { return m_current_workspace; }
  void set_current_workspace(const QelDescStr& name) { m_current_workspace = name; }
  const QelDescStr& last_saved_workspace() const noexcept { return m_last_saved_workspace; }
  void set_last_saved_workspace(const QelDescStr& name) { m_last_saved_workspace = name; }
  QxWorkspaceList& workspaces() noexcept { return m_workspaces; }
  const QxWorkspaceList& workspaces() const noexcept { return m_workspaces; }
  // Most recent first.
  QxSessionList& sessions() noexcept { return m_sessions; }
  const QxSessionList& sessions() const noexcept { return m_sessions; }
  uint32_t sessions_limit() const noexcept { return m_sessions_limit; }
  bool loaded() const noexcept { return m_loaded; }
  bool folder_ensured() const noexcept { return m_folder_ensured; }
  int32_t save_depth() const noexcept { return m_save_depth; }
  const QelDateTime& save_start() const noexcept { return m_save_start; }
  // The folder of the settings file (no trailing separator needed).
  const QelDescStr& folder() const noexcept { return m_folder; }
  void set_folder(const QelDescStr& folder);

 private:
  // Whether the limit may drop the session: no workspace entry reopens it
  // and it was not recorded by the workspace save in progress.
  std::vector<bool> droppable_sessions() const;
  // Drops the least recent droppable sessions while more than keep remain.
  void drop_sessions_above(uint32_t keep);
  // The folder joined with a name.
  QelDescStr in_folder(const QelDescStr& name) const;

  int32_t m_version = 1;
  QelDescStr m_current_workspace;
  QelDescStr m_last_saved_workspace;
  QxWorkspaceList m_workspaces;
  QxSessionList m_sessions;
  uint32_t m_sessions_limit = kDefaultSessionsLimit;
  bool m_loaded = false;
  bool m_folder_ensured = false;
  int32_t m_save_depth = 0;
  QelDateTime m_save_start = qx_no_date();
  QelDescStr m_folder;
  // The file the last load did not read whole, which the next save that
  // replaces it keeps as "<name>.bak" first; empty when there is none.
  QelDescStr m_unread_file;
  // Set once a load did not read the file whole: for the rest of the run
  // no template file is deleted, so the kept file's sessions keep theirs.
  bool m_keeps_unused_templates = false;
};
