/*
 * Compares, combines and serializes metadata records whose mask says which fields are known. A
 * field without its bit may still hold an old or default value, so the code here looks at the mask
 * before it trusts one. Writing turns each known field into one child element, and reading
 * rebuilds the mask from the children it finds. Reading works on a copy that replaces the record
 * only at the very end. Member codes are chained through one result variable, so the first failure
 * stops the rest.
 */
#include "vfs/vfs_metadata.h"

#include <cmath>

#include "foundation/core/qel_date_time.h"
#include "script/host/qel_linear_range.h"
#include "xml/xml_records.h"

// The access rights word is compared even when neither record has its bit, so a leftover word
// makes two records unequal. The special kind counts only when the bit is set.
bool SQxFileMetaData::is_equal(const SQxFileMetaData& other) const {
  if ((mask & kAccessRights) != (other.mask & kAccessRights) || access_rights != other.access_rights) return false;
  if ((mask & kAccessRights) && special != other.special) return false;
  // From here on both masks are the same, so testing this record's bit also covers the other one.
  if (mask != other.mask) return false;
  // Compared as numbers: a NaN date equals nothing.
  if ((mask & kModificationDate) && !(modification_date == other.modification_date)) return false;
  if ((mask & kAccessDate) && !(access_date == other.access_date)) return false;
  if ((mask & kCreationDate) && !(creation_date == other.creation_date)) return false;
  if ((mask & kIsFolder) && is_folder != other.is_folder) return false;
  if ((mask & kDeleted) && deleted != other.deleted) return false;
  if ((mask & kSize) && !(size == other.size)) return false;
  // The error takes part whether or not kError is set in the masks.
  return error == other.error;
}

// Without a record the snapshot starts from the defaults, so its mask ends as kPath, kDeleted and,
// for folderity 0 or 1, kIsFolder: 0x109, or 0x101 for folderity 2.
SQxFileMetaData SQxFileMetaData::item_snapshot(const SQxFileMetaData* record, int32_t folderity,
                                               const QelDescStr& path) {
  SQxFileMetaData snapshot;
  if (record) snapshot = *record;
  snapshot.is_folder = folderity == 1;
  snapshot.path = path;
  snapshot.deleted = false;
  snapshot.mask |= kPath | kDeleted;
  if (folderity != 2) {
    snapshot.mask |= kIsFolder;
  } else {
    // The copied record may have brought this bit along; it has to go so that folderity() answers
    // 2 for the snapshot as well.
    snapshot.mask &= ~kIsFolder;
  }
  return snapshot;
}

void SQxFileMetaData::merge_from(const SQxFileMetaData& other, uint32_t fields) {
  // Both sides must agree on a field: with fields 0x81 (size and path) and an other mask of 0x88
  // (size and folder flag), taken is 0x80, so only the size is copied and marked.
  const uint32_t taken = fields & other.mask;
  if (taken & kError) error = other.error;
  if (taken & kModificationDate) modification_date = other.modification_date;
  if (taken & kAccessDate) access_date = other.access_date;
  if (taken & kCreationDate) creation_date = other.creation_date;
  if (taken & kPath) path = other.path;
  // Either bit brings the whole word and the special kind, but the mask gains only the bit that
  // was taken.
  if (taken & (kAccessRights | kUnixModes)) {
    access_rights = other.access_rights;
    special = other.special;
  }
  if (taken & kIsFolder) is_folder = other.is_folder;
  if (taken & kDeleted) deleted = other.deleted;
  if (taken & kSize) size = other.size;
  mask |= taken;
}

const char* SQxFileMetaData::special_name(Special kind) {
  switch (kind) {
    case kFifo: return "fifo";
    case kSocket: return "socket";
    case kCharacterDevice: return "character special file";
    case kBlockDevice: return "block special file";
    case kNotSpecial: break;
  }
  return "";
}

// Equal sizes are undecided too, since they do not show that the contents are the same.
int32_t SQxFileMetaData::compare_sizes(const SQxFileMetaData& other, int32_t) const {
  if ((mask & kSize) && (other.mask & kSize) && size != other.size) return kSizesDiffer;
  return kSizesUndecided;
}

// --- XML ---------------------------------------------------------------------------------

namespace {

// Several of these names also exist as mask bits in SQxFileMetaData. Inside its methods the plain
// name is the bit, so the element name needs the leading :: there; in the free functions below the
// plain name is the element.
const QelStrLiteral kInError = qel_lit(u"in-error");
const QelStrLiteral kModificationDate = qel_lit(u"modification-date");
const QelStrLiteral kCreationDate = qel_lit(u"creation-date");
const QelStrLiteral kAccessDate = qel_lit(u"access-date");
const QelStrLiteral kPath = qel_lit(u"path");
const QelStrLiteral kFilename = qel_lit(u"filename");
const QelStrLiteral kAccessRights = qel_lit(u"access-rights");
const QelStrLiteral kIsFolder = qel_lit(u"is-folder");
const QelStrLiteral kDeleted = qel_lit(u"deleted");
const QelStrLiteral kSize = qel_lit(u"size");

// A member's code with an absent member (QEL_ERR_XML_NODE) counted as read
// nothing: its description cleared, present false.
int32_t optional_member(int32_t result, bool& present) {
  // Taken before the code is rewritten: afterwards an absent member and one that was read both
  // answer QEL_OK, and only this flag tells them apart.
  present = result == QEL_OK;
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  return result;
}

QelError bad_member(const QelDescStr& name) {
  return QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"bad value of metadata member '$0'"), name);
}

// A date in the hexadecimal form of the double or as a text the
// foundation's date parser reads.
int32_t read_date(XmlSerializer& serializer, const XmlSerializer::Node* element, const QelDescStr& name,
                  double& out, bool& present) {
  QelDateTime date;
  int32_t result = serializer.read_date_time(element, name, date);
  // Only a format failure leads to the text attempt; an absent member or another failure keeps its
  // code.
  if (result == QEL_ERR_BAD_FORMAT) {
    QelDescStr text;
    result = serializer.read_string(element, name, text);
    // A forced write of a NaN date leaves the text empty.
    if (result == QEL_OK && !text.is_empty() && date.parse(text) != QEL_OK) result = bad_member(name).code();
  }
  result = optional_member(result, present);
  // The caller's value changes only after a successful read.
  if (present) out = date.value;
  return result;
}

// The size as the hexadecimal double or as a decimal integer.
int32_t read_size(XmlSerializer& serializer, const XmlSerializer::Node* element, double& out, bool& present) {
  double size = 0;
  int32_t result = serializer.read_double(element, kSize, size);
  if (result == QEL_ERR_BAD_FORMAT) {
    // The decimal form is what a forced write produces. Integers beyond 2^53 may be rounded in the
    // conversion to double.
    int64_t integer = 0;
    result = serializer.read_int64(element, kSize, integer);
    if (result == QEL_OK) size = static_cast<double>(integer);
    if (result == QEL_ERR_BAD_FORMAT) result = bad_member(kSize).code();
  }
  result = optional_member(result, present);
  if (present) out = size;
  return result;
}

}  // namespace

int32_t SQxFileMetaData::write(XmlSerializer& serializer, const QelDescStr& element_name,
                               XmlSerializer::Node* parent, bool force, bool with_filename) const {
  if (mask == 0 && error.code() == QEL_OK) return QEL_OK;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result != QEL_OK) return result;
  // The error code alone decides here, not the kError bit, so a record with mask 0 and an error
  // still gets an element.
  if (error.code() != QEL_OK) result = write_code_record(serializer, element, kInError, error.code(), force ? 1 : 0);
  const auto date = [&](uint32_t bit, const QelDescStr& name, double value) {
    if (result == QEL_OK && (mask & bit))
      result = serializer.write_date_time(element, name, QelDateTime(value), force);
  };
  date(kModificationDate, ::kModificationDate, modification_date);
  date(kCreationDate, ::kCreationDate, creation_date);
  date(kAccessDate, ::kAccessDate, access_date);
  if (result == QEL_OK && (mask & kPath)) {
    result = serializer.write_string(element, ::kPath, path.get_path(), true);
    if (result == QEL_OK && with_filename)
      result = serializer.write_string(element, kFilename, path.get_name(true), true);
  }
  if (result == QEL_OK && (mask & kAccessRights))
    result = serializer.write_uint(element, ::kAccessRights, access_rights, true);
  if (result == QEL_OK && (mask & kIsFolder)) result = serializer.write_bool(element, ::kIsFolder, is_folder, true);
  if (result == QEL_OK && (mask & kDeleted)) result = serializer.write_bool(element, ::kDeleted, deleted, true);
  if (result == QEL_OK && (mask & kSize)) {
    // A size of 1536.7 is written as 1536 when forced, while the hexadecimal form keeps the
    // fraction.
    result = force ? serializer.write_int64(element, ::kSize, QelInterpreter::truncate_to_int64(size), true)
                   : serializer.write_double(element, ::kSize, size, true);
  }
  if (result != QEL_OK) return result;
  // With an empty name the members belong to the parent itself, which is the caller's to end.
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t SQxFileMetaData::read(XmlSerializer& serializer, const QelDescStr& element_name,
                              XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    // Only the mask is reset; the field values and the error stay as they were.
    mask = 0;
    return QEL_OK;
  }
  if (result != QEL_OK) return result;

  // Starting from a copy means that fields the element lacks keep their old values with their bits
  // off, and that an early return leaves this record untouched.
  SQxFileMetaData got = *this;
  // The bits are collected anew from the members found. kError and kUnixModes are not among those
  // set below, so a record that had them comes back with a different mask, which is_equal notices.
  got.mask = 0;
  got.error = QelSavedError();
  bool present = false;
  int32_t code = QEL_OK;
  result = optional_member(read_code_record(serializer, element, kInError, code), present);
  if (present) {
    QelError::clear_thread_description();
    got.error = QelError(code);
  }
  const auto date = [&](uint32_t bit, const QelDescStr& name, double& field) {
    if (result != QEL_OK) return;
    result = read_date(serializer, element, name, field, present);
    // A NaN date is no failure: the field takes the NaN, its bit stays off and reading goes on.
    if (present && !std::isnan(field)) got.mask |= bit;
  };
  date(kModificationDate, ::kModificationDate, got.modification_date);
  date(kCreationDate, ::kCreationDate, got.creation_date);
  date(kAccessDate, ::kAccessDate, got.access_date);
  // The read call is an argument and has run before this body can test result. That is why each
  // use below tests result first; without it, a further member would be read after a failure.
  const auto member = [&](uint32_t bit, int32_t read) {
    if (result != QEL_OK) return;
    result = optional_member(read, present);
    if (present) got.mask |= bit;
  };
  if (result == QEL_OK) member(kPath, serializer.read_file_name(element, ::kPath, got.path));
  if (result == QEL_OK) member(kAccessRights, serializer.read_uint(element, ::kAccessRights, got.access_rights));
  // Shared by both flags, so it may still hold the folder answer when "deleted" is absent; the
  // present test keeps that value out of the record.
  bool flag = false;
  if (result == QEL_OK) {
    member(kIsFolder, serializer.read_bool(element, ::kIsFolder, flag));
    if (present) got.is_folder = flag;
  }
  if (result == QEL_OK) {
    member(kDeleted, serializer.read_bool(element, ::kDeleted, flag));
    if (present) got.deleted = flag;
  }
  if (result == QEL_OK) {
    result = read_size(serializer, element, got.size, present);
    if (present) got.mask |= kSize;
  }
  if (result != QEL_OK) return result;
  // An element whose only member is a date read as NaN ends here too, because such a date sets no
  // bit.
  if (got.mask == 0 && got.error.code() == QEL_OK) {
    QelError::clear_thread_description();
    return QEL_ERR_BAD_FORMAT;
  }
  *this = got;
  return QEL_OK;
}
