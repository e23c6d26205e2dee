#pragma once
// The records of workspaces and sessions and their XML forms.
//
// A session is one recent comparison of sources by URL, reopened from the
// merge template file its file_key names. A workspace is a named list of
// entries, each of which reopens one document: by session_key when set,
// else by the URL of a saved comparison file when there is one, else as the
// single source the entry describes (its document type and option set).
//
// XML forms (every member mandatory unless said; a missing mandatory member
// fails the record with QEL_ERR_BAD_FORMAT):
//   session "item": "document_type_id", "last_use" (the date's double as
//     16 hexadecimal digits), "file_key", "title", "session_key";
//   workspace "item": "name", then the list "entries" of "item" (absent:
//     empty, not written when empty);
//   entry "item": "session_key" (all F when unset), the child "zph" (the
//     URL of the saved comparison, written with its class; absent: none),
//     the child "single_item_session" with "document_type_id",
//     "options_set" and the source description as its child "source".
#include <cstdint>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "foundation/text/qel_codecs.h"
#include "options/records/options_source_description.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_serializer.h"

// The date of no date: every bit of the value set (a NaN).
QelDateTime qx_no_date() noexcept;
// The calendar day (UTC) of a date: its whole days.
double qx_calendar_day(const QelDateTime& date) noexcept;

// One recent comparison.
struct SQxBivaneSession {
  // When it was recorded.
  QelDateTime last_use = qx_no_date();
  // Names the template file: its 32 upper-case digits and ".zpht".
  QelGuid file_key;
  // The title built from the document's sources.
  QelDescStr title;
  // The comparison's identity: the digest of its kind and source URLs.
  QelGuid session_key;
  // Key of the document type.
  QelDescStr document_type_id;

  // Every bit of both GUIDs set (unset).
  SQxBivaneSession();
};

// One document of a workspace; the description is the source of a
// single-item entry.
class SQxBivaneWorkspaceEntry : public SSourceDescription {
 public:
  // An empty source, no session, no URL.
  SQxBivaneWorkspaceEntry();
  SQxBivaneWorkspaceEntry(const SQxBivaneWorkspaceEntry& other);
  SQxBivaneWorkspaceEntry& operator=(const SQxBivaneWorkspaceEntry& other);
  ~SQxBivaneWorkspaceEntry() override;

  // The session_key is set (not all bits set).
  bool has_session() const;

  QelDescStr document_type_id;
  // Key of the option set.
  QelDescStr options_set;
  // The session to reopen; all bits set when unset.
  QelGuid session_key;
  // The saved comparison file to reopen (null when none).
  QxUrlPtr zph;
};

struct SQxBivaneWorkspace {
  QelDescStr name;
  CQELList<SQxBivaneWorkspaceEntry> entries;
};

using QxWorkspaceList = CQELList<SQxBivaneWorkspace>;
using QxSessionList = CQELList<SQxBivaneSession>;

// The readers and writers of the records (element name empty: the parent
// itself), in the shapes of xml/xml_record_list.h. Writers write every
// member whatever the mode; readers fail with the first error, a missing
// mandatory member being QEL_ERR_BAD_FORMAT (thread's description cleared).
int32_t write_session(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                      const SQxBivaneSession& session, uint32_t mode);
int32_t read_session(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                     SQxBivaneSession& session);
int32_t write_single_item_session(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, const SQxBivaneWorkspaceEntry& entry, uint32_t mode);
int32_t read_single_item_session(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, SQxBivaneWorkspaceEntry& entry);
int32_t write_workspace_entry(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                              const SQxBivaneWorkspaceEntry& entry, uint32_t mode);
int32_t read_workspace_entry(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                             SQxBivaneWorkspaceEntry& entry);
int32_t write_workspace(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                        const SQxBivaneWorkspace& workspace, uint32_t mode);
int32_t read_workspace(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                       SQxBivaneWorkspace& workspace);
