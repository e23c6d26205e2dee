// Workspace and session records and their XML forms.
#include "options/workspaces/options_workspace_records.h"

#include <bit>
#include <cmath>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "xml/xml_config.h"
#include "xml/xml_polymorphic.h"
#include "xml/xml_record_list.h"

using options_records::begin_record;
using options_records::end_record;
using options_records::mandatory;
using options_records::open_record;

namespace {

using Node = XmlSerializer::Node;

const QelDescStr kDocumentTypeId = QEL_STR(u"document_type_id");
const QelDescStr kLastUse = QEL_STR(u"last_use");
const QelDescStr kFileKey = QEL_STR(u"file_key");
const QelDescStr kTitle = QEL_STR(u"title");
const QelDescStr kSessionKey = QEL_STR(u"session_key");
const QelDescStr kOptionsSet = QEL_STR(u"options_set");
const QelDescStr kSource = QEL_STR(u"source");
const QelDescStr kZph = QEL_STR(u"zph");
const QelDescStr kSingleItemSession = QEL_STR(u"single_item_session");
const QelDescStr kName = QEL_STR(u"name");
const QelDescStr kEntries = QEL_STR(u"entries");
const QelDescStr kItem = QEL_STR(u"item");

// The first error among the steps, or 0 with the description of absent
// optional nodes cleared.
int32_t finished(int32_t result) {
  if (qel_is_error(result)) return result;
  QelError::clear_thread_description();
  return QEL_OK;
}

}  // namespace

QelDateTime qx_no_date() noexcept { return QelDateTime(std::bit_cast<double>(~uint64_t{0})); }

double qx_calendar_day(const QelDateTime& date) noexcept { return std::floor(date.value); }

SQxBivaneSession::SQxBivaneSession() : file_key(qx_null_guid()), session_key(qx_null_guid()) {}

SQxBivaneWorkspaceEntry::SQxBivaneWorkspaceEntry() : session_key(qx_null_guid()) {}

SQxBivaneWorkspaceEntry::SQxBivaneWorkspaceEntry(const SQxBivaneWorkspaceEntry& other)
    : SSourceDescription(other),
      document_type_id(other.document_type_id),
      options_set(other.options_set),
      session_key(other.session_key),
      zph(other.zph) {}

SQxBivaneWorkspaceEntry& SQxBivaneWorkspaceEntry::operator=(const SQxBivaneWorkspaceEntry& other) {
  if (this == &other) return *this;
  SSourceDescription::operator=(other);
  document_type_id = other.document_type_id;
  options_set = other.options_set;
  session_key = other.session_key;
  zph = other.zph;
  return *this;
}

SQxBivaneWorkspaceEntry::~SQxBivaneWorkspaceEntry() = default;

bool SQxBivaneWorkspaceEntry::has_session() const { return session_key != qx_null_guid(); }

// --- sessions ------------------------------------------------------------------------

int32_t write_session(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                      const SQxBivaneSession& session, uint32_t) {
  Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (!qel_is_error(result)) result = serializer.write_string(element, kDocumentTypeId, session.document_type_id);
  if (!qel_is_error(result)) result = serializer.write_double(element, kLastUse, session.last_use.value);
  if (!qel_is_error(result)) result = serializer.write_guid(element, kFileKey, session.file_key);
  if (!qel_is_error(result)) result = serializer.write_string(element, kTitle, session.title);
  if (!qel_is_error(result)) result = serializer.write_guid(element, kSessionKey, session.session_key);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

int32_t read_session(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                     SQxBivaneSession& session) {
  Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(element, kDocumentTypeId, session.document_type_id));
  if (!qel_is_error(result)) result = mandatory(serializer.read_double(element, kLastUse, session.last_use.value));
  if (!qel_is_error(result)) result = mandatory(serializer.read_guid(element, kFileKey, session.file_key));
  if (!qel_is_error(result)) result = mandatory(serializer.read_string(element, kTitle, session.title));
  if (!qel_is_error(result)) result = mandatory(serializer.read_guid(element, kSessionKey, session.session_key));
  return finished(result);
}

// --- workspace entries -----------------------------------------------------------------

int32_t write_single_item_session(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                                  const SQxBivaneWorkspaceEntry& entry, uint32_t mode) {
  Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (!qel_is_error(result)) result = serializer.write_string(element, kDocumentTypeId, entry.document_type_id);
  if (!qel_is_error(result)) result = serializer.write_string(element, kOptionsSet, entry.options_set);
  // The description's own writer; it changes nothing it writes.
  if (!qel_is_error(result))
    result = const_cast<SQxBivaneWorkspaceEntry&>(entry).SSourceDescription::save(serializer, kSource, element,
                                                                                  mode != 0);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

int32_t read_single_item_session(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                                 SQxBivaneWorkspaceEntry& entry) {
  Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(element, kDocumentTypeId, entry.document_type_id));
  if (!qel_is_error(result)) result = mandatory(serializer.read_string(element, kOptionsSet, entry.options_set));
  if (!qel_is_error(result)) result = mandatory(entry.SSourceDescription::load(serializer, kSource, element));
  return finished(result);
}

int32_t write_workspace_entry(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                              const SQxBivaneWorkspaceEntry& entry, uint32_t mode) {
  Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (!qel_is_error(result)) result = serializer.write_guid(element, kSessionKey, entry.session_key);
  // Nothing without a URL.
  if (!qel_is_error(result)) result = write_polymorphic_object(serializer, element, kZph, entry.zph.get(), mode != 0);
  if (!qel_is_error(result)) result = write_single_item_session(serializer, element, kSingleItemSession, entry, mode);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

int32_t read_workspace_entry(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                             SQxBivaneWorkspaceEntry& entry) {
  Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_guid(element, kSessionKey, entry.session_key));
  // Absent: no URL. Only URL classes are read.
  if (!qel_is_error(result)) result = create_serializable_from_xml(entry.zph, serializer, kZph, element);
  if (!qel_is_error(result))
    result = mandatory(read_single_item_session(serializer, element, kSingleItemSession, entry));
  return finished(result);
}

// --- workspaces ------------------------------------------------------------------------

int32_t write_workspace(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                        const SQxBivaneWorkspace& workspace, uint32_t mode) {
  Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (!qel_is_error(result)) result = serializer.write_string(element, kName, workspace.name);
  if (!qel_is_error(result))
    result = write_record_list<write_workspace_entry>(serializer, element, kEntries, workspace.entries, mode, kItem);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

int32_t read_workspace(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                       SQxBivaneWorkspace& workspace) {
  Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(element, kName, workspace.name));
  if (!qel_is_error(result))
    result = read_record_list<read_workspace_entry>(serializer, element, kEntries, workspace.entries, kItem);
  return finished(result);
}
