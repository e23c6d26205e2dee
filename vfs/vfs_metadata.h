#pragma once
// The metadata record of one item of the virtual file system: what is known
// of it (name, dates, size, kind, attribute bits, deleted state, error), with
// a presence mask telling which fields are known. Listings carry it, the
// listing cache keeps it and compares it to see changes, saved comparisons
// and reports write it as XML, scripts read it through
// IQxDCFileSystemItem::MetadataScripter.
#include <cstdint>
#include <limits>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file_name.h"
#include "xml/xml_serializer.h"

struct SQxFileMetaData {
  // Presence bits; the field mask given to get_metadata uses them too.
  static constexpr uint32_t kPath = 0x1;
  static constexpr uint32_t kModificationDate = 0x2;
  static constexpr uint32_t kAccessRights = 0x4;
  static constexpr uint32_t kIsFolder = 0x8;
  static constexpr uint32_t kSize = 0x80;
  static constexpr uint32_t kDeleted = 0x100;
  // The error is there for scripts ("error_state"); it is written whenever
  // its code is not 0.
  static constexpr uint32_t kError = 0x200;
  // Only the script member "unix_modes" reads it (beside kAccessRights).
  static constexpr uint32_t kUnixModes = 0x400;
  static constexpr uint32_t kAccessDate = 0x800;
  static constexpr uint32_t kCreationDate = 0x1000;

  // Answers of compare_sizes, the codes of the comparison documents.
  static constexpr int32_t kSizesDiffer = 0;
  static constexpr int32_t kSizesUndecided = 2;

  // The error met while getting the item's information.
  QelSavedError error;
  // Days since 30 December 1899; NaN: none.
  double modification_date = std::numeric_limits<double>::quiet_NaN();
  double access_date = std::numeric_limits<double>::quiet_NaN();
  double creation_date = std::numeric_limits<double>::quiet_NaN();
  // The path as the file system writes it; its last step is the name.
  CQELFileName path;
  // Attribute bits (QxFileAttr), Unix modes in bits 18 to 29.
  uint32_t access_rights = 0;
  bool is_folder = false;
  bool deleted = false;
  // Bytes; -1.0 when not known.
  double size = -1.0;
  uint32_t mask = 0;
  // What a local item is when it is neither a regular file nor a folder (a
  // link is followed): such an item has no contents to read, only its kind
  // and metadata. Known with the access rights; never written as XML.
  enum Special : uint8_t { kNotSpecial = 0, kFifo, kSocket, kCharacterDevice, kBlockDevice };
  Special special = kNotSpecial;
  // The kind as diff names it ("fifo", "socket", "character special file",
  // "block special file"); empty for kNotSpecial.
  [[nodiscard]] static const char* special_name(Special kind);
  // The special kind where the access rights are known, else kNotSpecial.
  [[nodiscard]] Special special_kind() const { return (mask & kAccessRights) ? special : kNotSpecial; }

  // Equal records of the same name: the path is not compared. Access rights
  // (presence and word), the masks, the present dates (a NaN date equals
  // nothing), the present kind, deleted state and size, and the errors (codes,
  // and descriptions the same or equal) agree.
  [[nodiscard]] bool is_equal(const SQxFileMetaData& other) const;
  // The fields of the mask that the other record knows, copied and marked
  // known.
  void merge_from(const SQxFileMetaData& other, uint32_t fields);
  // The snapshot a remote item keeps from the record it was bound with
  // (none: a new record): its path, not deleted, the folder flag known as
  // folderity says (0 file, 1 folder, 2 unknown).
  [[nodiscard]] static SQxFileMetaData item_snapshot(const SQxFileMetaData* record, int32_t folderity,
                                                     const QelDescStr& path);
  // 1 or 0 by the folder flag when it is known, else 2.
  [[nodiscard]] int32_t folderity() const {
    if (!(mask & kIsFolder)) return 2;
    return is_folder ? 1 : 0;
  }
  // kSizesDiffer when both records carry a size and the sizes differ, else
  // kSizesUndecided.
  [[nodiscard]] int32_t compare_sizes(const SQxFileMetaData& other, int32_t /*ignored*/ = 0) const;

  // The element of that name below parent (empty: parent itself): "in-error"
  // (the code record) when the error code is not 0, then the present fields
  // in the order "modification-date", "creation-date", "access-date",
  // "path" (with "filename", the last step of the path, when with_filename
  // is set), "access-rights", "is-folder", "deleted", "size". Forced, dates
  // are local "%Y-%m-%d %H:%M:%S.%l" texts and the size a decimal integer
  // (truncated towards zero); otherwise both are the eight bytes of the
  // double in hexadecimal. Nothing at all, and 0, for a record with mask 0
  // and error 0. 0 or the first failing member's code.
  [[nodiscard]] int32_t write(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                              bool force, bool with_filename) const;
  // The mirror of write: each member read sets its bit (a date only when
  // it is a valid date); dates and the size are taken in either encoding.
  // A missing element gives mask 0 and 0; an element with no known member
  // and no error QEL_ERR_BAD_FORMAT. A member that does not read gives its
  // code, and the record is then left as it was. "filename" is not read.
  [[nodiscard]] int32_t read(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent);
};
