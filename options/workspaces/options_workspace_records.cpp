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

using options_records::mandatory;

namespace {

using Node = XmlSerializer::Node;

const QelDescStr kSource = QEL_STR(u"source");
const QelDescStr kZph = QEL_STR(u"zph");
const QelDescStr kEntries = QEL_STR(u"entries");
const QelDescStr kItem = QEL_STR(u"item");

}  // namespace

// As a NaN it is neither before, after nor equal to any date, so code that tests dates has to ask
// for it explicitly.
QelDateTime qx_no_date() noexcept { return QelDateTime(std::bit_cast<double>(~uint64_t{0})); }

// Rounds down, not towards zero: 100.75 gives 100 and -0.25 gives -1. The date of no date stays a
// NaN, which equals no day, not even itself.
double qx_calendar_day(const QelDateTime& date) noexcept { return std::floor(date.value); }

SQxBivaneSession::SQxBivaneSession() : file_key(qx_null_guid()), session_key(qx_null_guid()) {}

// The key has to start as qx_null_guid(), the value has_session() takes for "no session".
SQxBivaneWorkspaceEntry::SQxBivaneWorkspaceEntry() : session_key(qx_null_guid()) {}

// The description part is copied by its own constructor and the key starts unset; the remaining
// members follow through xml_members::copy.
SQxBivaneWorkspaceEntry::SQxBivaneWorkspaceEntry(const SQxBivaneWorkspaceEntry& other)
    : SSourceDescription(other), session_key(qx_null_guid()) {
  xml_members::copy(*this, other);
}

// There is no separate assignment of the base, because visit_single_item hands the description to
// the visitor like another member.
SQxBivaneWorkspaceEntry& SQxBivaneWorkspaceEntry::operator=(const SQxBivaneWorkspaceEntry& other) {
  xml_members::copy(*this, other);
  return *this;
}

SQxBivaneWorkspaceEntry::~SQxBivaneWorkspaceEntry() = default;

bool SQxBivaneWorkspaceEntry::has_session() const { return session_key != qx_null_guid(); }

// --- the hand-written parts ----------------------------------------------------------

int32_t SQxBivaneWorkspaceEntry::read_zph(XmlSerializer& serializer, Node* element) {
  return create_serializable_from_xml(zph, serializer, kZph, element);
}

// Nothing without a URL.
int32_t SQxBivaneWorkspaceEntry::write_zph(XmlSerializer& serializer, Node* element, uint32_t mode) const {
  // The writer takes a flag here, so every mode other than 0 counts the same.
  return write_polymorphic_object(serializer, element, kZph, zph.get(), mode != 0);
}

int32_t SQxBivaneWorkspaceEntry::read_source(XmlSerializer& serializer, Node* element) {
  // An entry without its source cannot be read, so an absent "source" child has to fail the record
  // instead of passing as an empty description.
  return mandatory(SSourceDescription::load(serializer, kSource, element));
}

// The description's own writer in its stored form, whatever the mode: its
// forced form is that of exports (the loading record alone), which the
// description's reader refuses. It changes nothing it writes.
int32_t SQxBivaneWorkspaceEntry::write_source(XmlSerializer& serializer, Node* element, uint32_t) const {
  return const_cast<SQxBivaneWorkspaceEntry*>(this)->SSourceDescription::save(serializer, kSource, element, false);
}

int32_t SQxBivaneWorkspace::read_entries(XmlSerializer& serializer, Node* element) {
  // Each item goes through read_workspace_entry, which visits the entry's members and so comes
  // back to read_zph and read_source.
  return read_record_list<read_workspace_entry>(serializer, element, kEntries, entries, kItem);
}

int32_t SQxBivaneWorkspace::write_entries(XmlSerializer& serializer, Node* element, uint32_t mode) const {
  return write_record_list<write_workspace_entry>(serializer, element, kEntries, entries, mode, kItem);
}

// --- the records ------------------------------------------------------------------------

namespace {

// The single-item part of an entry as a record of its own.
struct SingleItemView {
  // A reference, not a copy: what is read through the view lands in the entry itself, and the view
  // must not outlive it.
  SQxBivaneWorkspaceEntry& entry;
  template <class V>
  void visit_members(V& v) {
    entry.visit_single_item(v);
  }
};

}  // namespace

int32_t write_single_item_session(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                                  const SQxBivaneWorkspaceEntry& entry, uint32_t mode) {
  // One view type serves reading and writing, so its reference is not const. Writing needs the
  // cast, and the description and its source go out through the const write_source.
  const SingleItemView view{const_cast<SQxBivaneWorkspaceEntry&>(entry)};
  return xml_members::write_record(serializer, parent, element_name, view, mode);
}

int32_t read_single_item_session(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                                 SQxBivaneWorkspaceEntry& entry) {
  SingleItemView view{entry};
  return xml_members::read_record(serializer, parent, element_name, view);
}

