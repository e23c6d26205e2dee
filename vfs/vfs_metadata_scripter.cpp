/*
 * Shows a metadata record to scripts as an object with named members. A name is looked up in a
 * static table, the identifier found there is checked against the record's mask, and only then is
 * the value converted for the script. Writing a member never changes the record; it changes
 * through load, assign and transfer. Saving, loading and comparing are handed on to the record
 * itself.
 */
#include "vfs/vfs_metadata_scripter.h"

#include <iterator>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_error.h"
#include "script/host/qel_type_description.h"
#include "script/host/qel_soi_table.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

wxIMPLEMENT_DYNAMIC_CLASS(IQxDCFileSystemItem::MetadataScripter, IQxConfigurationObject);

using Scripter = IQxDCFileSystemItem::MetadataScripter;

namespace {

// The identifiers carry meaning: a positive one is the mask of presence bits the member depends
// on, a negative one is a negated attribute bit. No row may use -1, because the lookups below take
// that value for an unknown name, so attribute bit 1 cannot be offered this way.
const SQelSOI kMemberRows[] = {
    {QEL_STR(u"unix_modes"), Scripter::member_unix_modes, 1, 1},
    {QEL_STR(u"last_update"), Scripter::member_last_update, 1, 1},
    {QEL_STR(u"size"), Scripter::member_size, 1, 1},
    {QEL_STR(u"present"), Scripter::member_present, 1, 1},
    {QEL_STR(u"name"), Scripter::member_name, 1, 1},
    {QEL_STR(u"error_state"), Scripter::member_error_state, 1, 1},
    {QEL_STR(u"folder"), Scripter::member_folder, 1, 1},
    {QEL_STR(u"to_archive"), Scripter::member_to_archive, 1, 1},
    {QEL_STR(u"file"), Scripter::member_file, 1, 1},
    {QEL_STR(u"compressed"), Scripter::member_compressed, 1, 1},
    {QEL_STR(u"encrypted"), Scripter::member_encrypted, 1, 1},
    {QEL_STR(u"hidden"), Scripter::member_hidden, 1, 1},
    {QEL_STR(u"last_access"), Scripter::member_last_access, 1, 1},
    {QEL_STR(u"creation"), Scripter::member_creation, 1, 1},
};

SQelSOITable g_members(kMemberRows, std::size(kMemberRows));

const SQelSOITable& members(QelInterpretStack& stack) { return g_members.use(*stack.runtime()); }

const QelDescStr& read_only_message() {
  static const QelDescStr message = QEL_STR(u"trying to modify read-only object");
  return message;
}

// A script Date of the record's date (NaN: an invalid Date).
int32_t store_date(QelInterpretStack& stack, double days, QelVariant& out) {
  wxDateTime date = QelDateTime(days).to_wx();
  return qel_type_date.getter(stack, &date, out, nullptr, QelDescStr());
}

}  // namespace

// An identifier made of several presence bits is available as soon as one of them is set.
// Attribute tests all depend on the access rights word, whichever bit they ask for.
bool Scripter::is_available(const SQxFileMetaData& record, int32_t member) noexcept {
  if (member < 0) return (record.mask & SQxFileMetaData::kAccessRights) != 0;
  return (record.mask & static_cast<uint32_t>(member)) != 0;
}

void Scripter::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                              QelVariant& out) {
  code = 0;
  const int32_t id = members(stack).id_of(key);
  // A name outside the table and a field the record does not know give the script the same answer.
  if (id == -1 || !is_available(m_record, id)) {
    QelError::clear_thread_description();
    code = QEL_SCRIPT_GET_VALUE_FAILED;
    return;
  }
  switch (id) {
    case member_unix_modes:
      // The division drops the attribute bits below the modes and 0xFFF keeps twelve bits. With
      // the modes in bits 18 to 29, octal 755 stored there comes out as the number 493.
      out.assign_double((m_record.access_rights / QxFileAttr::kFileAttrUnixModesMultiplier) & 0xFFFu);
      return;
    case member_last_update: code = store_date(stack, m_record.modification_date, out); return;
    case member_last_access: code = store_date(stack, m_record.access_date, out); return;
    case member_creation: code = store_date(stack, m_record.creation_date, out); return;
    case member_size: out.assign_double(m_record.size); return;
    case member_present: out.set_boolean(!m_record.deleted); return;
    case member_folder: out.set_boolean(m_record.is_folder); return;
    case member_name: out.assign_string(m_record.path.get_name(true).to_wide()); return;
    case member_error_state: out.assign_string(m_record.error.get_message(false)); return;
    // For example, identifier -32 tests bit 32 of the access rights.
    default:
      // The attribute tests: the negated identifier is the attribute bit.
      out.set_boolean((m_record.access_rights & static_cast<uint32_t>(-id)) != 0);
      return;
  }
}

// Every member of the table is listed and reported enumerable and
// writable, known or not: one whose field the record lacks reads as
// missing (2001).
void Scripter::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool) {
  members(stack).enumerate(list, true);
}

// Either pointer may be null; delete_member passes null for both to ask only whether the name
// exists.
bool Scripter::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                         bool* writable) {
  if (members(stack).id_of(key) == -1) return false;
  if (enumerable) *enumerable = true;
  if (writable) *writable = true;
  return true;
}

// The key plays no part: the read-only state alone decides whether the script gets an error.
void Scripter::put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack& stack, const QelVariant&) {
  code = 0;
  if (is_read_only()) stack.raise_error(code, QEL_SCRIPT_ERROR, read_only_message());
}

// Does not look at the read-only state, so a script can get true here and still meet the error in
// put_own_member.
bool Scripter::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  return members(stack).id_of(key) != -1;
}

// True only for names outside the table, where there is nothing to remove; the table's own members
// cannot be deleted.
bool Scripter::delete_member(const SQelMemberName& key, QelInterpretStack& stack) {
  return !get_own_member_attributes(key, stack, nullptr, nullptr);
}

int32_t Scripter::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                       bool force) {
  // The separate "filename" member is left out; the name is still the last step of the path.
  return m_record.write(serializer, element_name, parent, force, false);
}

int32_t Scripter::load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  // Checked before any reading, so a read-only object keeps its record.
  if (is_read_only()) return QelError(QEL_ERR_BAD_STATE, read_only_message()).code();
  return m_record.read(serializer, element_name, parent);
}

void Scripter::assign(const IQxConfigurationObject& source) {
  const Scripter& other = require_class<Scripter>(source);
  // Only the record is copied, and the read-only state is not consulted here.
  if (&other != this) m_record = other.m_record;
}

void Scripter::transfer(const IQxConfigurationObject& source) { assign(source); }

bool Scripter::is_equal(const IQxConfigurationObject& other) const {
  // Records that differ only in their path count as equal, as the record's comparison leaves the
  // path out.
  return m_record.is_equal(require_class<Scripter>(other).m_record);
}
