#include "vfs/vfs_metadata.h"

bool SQxFileMetaData::is_equal(const SQxFileMetaData& other) const {
  if ((mask & kAccessRights) != (other.mask & kAccessRights) || access_rights != other.access_rights) return false;
  if (mask != other.mask) return false;
  // Compared as numbers: a NaN date equals nothing.
  if ((mask & kModificationDate) && !(modification_date == other.modification_date)) return false;
  if ((mask & kAccessDate) && !(access_date == other.access_date)) return false;
  if ((mask & kCreationDate) && !(creation_date == other.creation_date)) return false;
  if ((mask & kIsFolder) && is_folder != other.is_folder) return false;
  if ((mask & kDeleted) && deleted != other.deleted) return false;
  if ((mask & kSize) && !(size == other.size)) return false;
  return error == other.error;
}

void SQxFileMetaData::merge_from(const SQxFileMetaData& other, uint32_t fields) {
  const uint32_t taken = fields & other.mask;
  if (taken & kError) error = other.error;
  if (taken & kModificationDate) modification_date = other.modification_date;
  if (taken & kAccessDate) access_date = other.access_date;
  if (taken & kCreationDate) creation_date = other.creation_date;
  if (taken & kPath) path = other.path;
  if (taken & (kAccessRights | kUnixModes)) access_rights = other.access_rights;
  if (taken & kIsFolder) is_folder = other.is_folder;
  if (taken & kDeleted) deleted = other.deleted;
  if (taken & kSize) size = other.size;
  mask |= taken;
}

int32_t SQxFileMetaData::compare_sizes(const SQxFileMetaData& other, int32_t) const {
  if ((mask & kSize) && (other.mask & kSize) && size != other.size) return kSizesDiffer;
  return kSizesUndecided;
}
