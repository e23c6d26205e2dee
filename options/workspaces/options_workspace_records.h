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
#include "vfs/vfs_mru_xml.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_members.h"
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

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"document_type_id", document_type_id);
    v.mandatory(u"last_use", last_use.value);
    v.mandatory(u"file_key", file_key);
    v.mandatory(u"title", title);
    v.mandatory(u"session_key", session_key);
  }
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

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"session_key", session_key);
    v.custom(
        zph, [this](XmlSerializer& s, XmlSerializer::Node* e) { return read_zph(s, e); },
        [this](XmlSerializer& s, XmlSerializer::Node* e, uint32_t mode) { return write_zph(s, e, mode); });
    v.element(u"single_item_session", xml_members::Presence::mandatory, [this](V& inner) { visit_single_item(inner); });
  }
  // The members of the element "single_item_session".
  template <class V>
  void visit_single_item(V& v) {
    v.mandatory(u"document_type_id", document_type_id);
    v.mandatory(u"options_set", options_set);
    v.custom(
        static_cast<SSourceDescription&>(*this),
        [this](XmlSerializer& s, XmlSerializer::Node* e) { return read_source(s, e); },
        [this](XmlSerializer& s, XmlSerializer::Node* e, uint32_t mode) { return write_source(s, e, mode); });
  }

  // The hand-written parts: the child "zph" with its class (absent: no URL; only URL classes are
  // read) and the description's child "source" (mandatory; in every mode the description's stored form,
  // never the export form its reader refuses).
  int32_t read_zph(XmlSerializer& serializer, XmlSerializer::Node* element);
  int32_t write_zph(XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) const;
  int32_t read_source(XmlSerializer& serializer, XmlSerializer::Node* element);
  int32_t write_source(XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) const;
};

// Descriptions compare by their own rule (URLs by theirs, vfs/vfs_mru_xml.h).
template <>
struct xml_members::Same<SSourceDescription> {
  static bool of(const SSourceDescription& a, const SSourceDescription& b) { return a.same_source(b); }
};

struct SQxBivaneWorkspace {
  QelDescStr name;
  CQELList<SQxBivaneWorkspaceEntry> entries;

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"name", name);
    v.custom(
        entries, [this](XmlSerializer& s, XmlSerializer::Node* e) { return read_entries(s, e); },
        [this](XmlSerializer& s, XmlSerializer::Node* e, uint32_t mode) { return write_entries(s, e, mode); });
  }

  // The list "entries" of "item" (absent: empty; not written when empty).
  int32_t read_entries(XmlSerializer& serializer, XmlSerializer::Node* element);
  int32_t write_entries(XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) const;
};

using QxWorkspaceList = CQELList<SQxBivaneWorkspace>;
using QxSessionList = CQELList<SQxBivaneSession>;

// The readers and writers of the records (element name empty: the parent
// itself), in the shapes of xml/xml_record_list.h. Writers write every
// member whatever the mode; readers fail with the first error, a missing
// mandatory member being QEL_ERR_BAD_FORMAT (thread's description cleared).
inline constexpr auto& write_session = xml_members::write_record<SQxBivaneSession>;
inline constexpr auto& read_session = xml_members::read_record<SQxBivaneSession>;
int32_t write_single_item_session(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, const SQxBivaneWorkspaceEntry& entry, uint32_t mode);
int32_t read_single_item_session(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, SQxBivaneWorkspaceEntry& entry);
inline constexpr auto& write_workspace_entry = xml_members::write_record<SQxBivaneWorkspaceEntry>;
inline constexpr auto& read_workspace_entry = xml_members::read_record<SQxBivaneWorkspaceEntry>;
inline constexpr auto& write_workspace = xml_members::write_record<SQxBivaneWorkspace>;
inline constexpr auto& read_workspace = xml_members::read_record<SQxBivaneWorkspace>;
