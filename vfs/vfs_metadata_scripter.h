#pragma once
// IQxDCFileSystemItem::MetadataScripter: a configuration object holding one
// metadata record, given to scripts by the listing and status operations and
// by the folder comparison (its producer normally makes it read-only). Its
// script members, in table order, with their identifiers:
//   "unix_modes" 0x404 (access rights / 0x40000, and 0xFFF), "last_update"
//   0x2 (Date), "size" 0x80, "present" 0x100 (not deleted), "name" 0x1 (the
//   last step of the path), "error_state" 0x200 (the error's display
//   text), "folder" 0x8, and the attribute tests "to_archive" -0x20,
//   "file" -0x80, "compressed" -0x800, "encrypted" -0x4000, "hidden" -0x2,
//   then "last_access" 0x800 and "creation" 0x1000 (Dates).
// A positive identifier is there when the record's mask shares a bit with
// it, a negative one (an attribute bit, negated) when the access rights are
// known. A member that is not there, or a name outside the table, answers
// QEL_SCRIPT_GET_VALUE_FAILED; members that are there are enumerable and
// writable, but a write raises Error (224) "trying to modify read-only
// object" on a read-only scripter and is ignored otherwise. Scripts see it
// with the "ConfigurationObject" prototype.
#include <cstdint>

#include "vfs/vfs_metadata.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_serializable.h"

class IQxDCFileSystemItem::MetadataScripter final : public QxCountedObject<IQxConfigurationObject> {
 public:
  // Member identifiers.
  enum Member : int32_t {
    member_unix_modes = 0x404,
    member_last_update = 0x2,
    member_size = 0x80,
    member_present = 0x100,
    member_name = 0x1,
    member_error_state = 0x200,
    member_folder = 0x8,
    member_to_archive = -0x20,
    member_file = -0x80,
    member_compressed = -0x800,
    member_encrypted = -0x4000,
    member_hidden = -0x2,
    member_last_access = 0x800,
    member_creation = 0x1000,
  };

  MetadataScripter() = default;
  explicit MetadataScripter(const SQxFileMetaData& record) : m_record(record) {}

  SQxFileMetaData& record() noexcept { return m_record; }
  const SQxFileMetaData& record() const noexcept { return m_record; }
  // Whether the member of that identifier is there for the record.
  static bool is_available(const SQxFileMetaData& record, int32_t member) noexcept;

  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  // True for the names of the table: a write reaches put_own_member.
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  // Native members cannot be deleted.
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;

  // The record's write, without "filename".
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // QEL_ERR_BAD_STATE "trying to modify read-only object" while read-only;
  // otherwise the record's read.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // Each takes the record of another MetadataScripter; an object of
  // another class throws QelError QEL_ERR_TYPE.
  void assign(const IQxConfigurationObject& source) override;
  void transfer(const IQxConfigurationObject& source) override;
  bool is_equal(const IQxConfigurationObject& other) const override;

 private:
  SQxFileMetaData m_record;

  wxDECLARE_DYNAMIC_CLASS(MetadataScripter);
};
