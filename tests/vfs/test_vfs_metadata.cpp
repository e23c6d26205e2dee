// The item metadata record: the default record, equality without the path,
// merging by mask and the size comparison of the comparison documents.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "vfs/vfs_object_model.h"

namespace {

using Meta = SQxFileMetaData;

// A record with every field known.
Meta full_record() {
  Meta record;
  record.path = QelDescStr(u"/a/b/f.txt");
  record.modification_date = 45000.25;
  record.access_date = 45001.5;
  record.creation_date = 44000.125;
  record.access_rights = QxFileAttr::kFileAttrNormal | QxFileAttr::kFileAttrHidden |
                         0644u * QxFileAttr::kFileAttrUnixModesMultiplier;
  record.is_folder = false;
  record.deleted = false;
  record.size = 1234.0;
  record.mask = Meta::kPath | Meta::kModificationDate | Meta::kAccessDate | Meta::kCreationDate |
                Meta::kAccessRights | Meta::kIsFolder | Meta::kDeleted | Meta::kSize;
  return record;
}

}  // namespace

TEST(VfsMetadata, DefaultRecordAndAliases) {
  const IQxDCFileSystemItem::SFileMetaData record;
  EXPECT_EQ(record.error.code(), QEL_OK);
  EXPECT_EQ(record.error.description(), nullptr);
  EXPECT_TRUE(std::isnan(record.modification_date));
  EXPECT_TRUE(std::isnan(record.access_date));
  EXPECT_TRUE(std::isnan(record.creation_date));
  EXPECT_TRUE(record.path.is_empty());
  EXPECT_EQ(record.access_rights, 0u);
  EXPECT_FALSE(record.is_folder);
  EXPECT_FALSE(record.deleted);
  EXPECT_EQ(record.size, -1.0);
  EXPECT_EQ(record.mask, 0u);
  EXPECT_TRUE(record.is_equal(Meta()));
}

TEST(VfsMetadata, EqualityComparesEverythingButThePath) {
  struct Case {
    const char* what;
    std::function<void(Meta&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"the path only", [](Meta& m) { m.path = QelDescStr(u"/elsewhere/g.bin"); }, true},
      {"modification date", [](Meta& m) { m.modification_date += 1.0 / 86400000.0; }, false},
      {"access date", [](Meta& m) { m.access_date = 1.0; }, false},
      {"creation date", [](Meta& m) { m.creation_date = 1.0; }, false},
      {"access rights", [](Meta& m) { m.access_rights ^= QxFileAttr::kFileAttrHidden; }, false},
      {"access-rights presence", [](Meta& m) { m.mask &= ~Meta::kAccessRights; }, false},
      {"another mask bit", [](Meta& m) { m.mask |= Meta::kError; }, false},
      {"kind", [](Meta& m) { m.is_folder = true; }, false},
      {"deleted", [](Meta& m) { m.deleted = true; }, false},
      {"size", [](Meta& m) { m.size = 1235.0; }, false},
      {"error code", [](Meta& m) { m.error = QelError(QEL_ERR_NOT_FOUND, u"gone"); }, false},
      // Fields not present are not compared.
      {"absent size",
       [](Meta& m) {
         m.mask &= ~Meta::kSize;
         m.size = 7.0;
       },
       false /* the masks differ */},
      // A present NaN date equals nothing, not even itself.
      {"NaN date", [](Meta& m) { m.modification_date = std::nan(""); }, false},
  };
  for (const Case& c : cases) {
    Meta changed = full_record();
    c.change(changed);
    EXPECT_EQ(full_record().is_equal(changed), c.equal) << c.what;
    EXPECT_EQ(changed.is_equal(full_record()), c.equal) << c.what;
  }
  // With the same mask, fields outside it do not count.
  Meta a = full_record();
  Meta b = full_record();
  a.mask = b.mask = Meta::kAccessRights | Meta::kIsFolder;
  a.size = 1.0;
  a.modification_date = std::nan("");
  a.deleted = true;
  EXPECT_TRUE(a.is_equal(b));
  Meta nan_date = full_record();
  nan_date.modification_date = std::nan("");
  EXPECT_FALSE(nan_date.is_equal(nan_date));
  // Errors: same code and equal descriptions, or the same one.
  Meta e1 = full_record();
  Meta e2 = full_record();
  e1.error = QelError(QEL_ERR_NOT_FOUND, u"gone");
  e2.error = QelError(QEL_ERR_NOT_FOUND, u"gone");
  EXPECT_TRUE(e1.is_equal(e2));
  e2.error = QelError(QEL_ERR_NOT_FOUND, u"went");
  EXPECT_FALSE(e1.is_equal(e2));
  e2 = e1;
  EXPECT_TRUE(e1.is_equal(e2));
}

TEST(VfsMetadata, MergeTakesTheMaskedFieldsTheOtherKnows) {
  Meta target;
  target.size = 5.0;
  target.mask = Meta::kSize;
  Meta source = full_record();
  source.mask &= ~Meta::kCreationDate;
  source.error = QelError(QEL_ERR_NOT_FOUND, u"gone");
  source.mask |= Meta::kError;
  target.merge_from(source, Meta::kModificationDate | Meta::kCreationDate | Meta::kPath | Meta::kError);
  EXPECT_EQ(target.mask, Meta::kSize | Meta::kModificationDate | Meta::kPath | Meta::kError);
  EXPECT_EQ(target.modification_date, source.modification_date);
  EXPECT_TRUE(std::isnan(target.creation_date));  // not known to the source
  EXPECT_EQ(target.path.get_path(), source.path.get_path());
  EXPECT_EQ(target.size, 5.0);  // not asked for
  EXPECT_EQ(target.error, source.error);
  EXPECT_EQ(target.access_rights, 0u);
  // Everything: the records are then equal.
  target.merge_from(source, ~0u);
  Meta expected = source;
  expected.mask |= Meta::kSize;
  EXPECT_TRUE(target.is_equal(expected));
}

TEST(VfsMetadata, CompareSizes) {
  Meta a = full_record();
  Meta b = full_record();
  EXPECT_EQ(a.compare_sizes(b), Meta::kSizesUndecided);
  b.size = 1.0;
  EXPECT_EQ(a.compare_sizes(b), Meta::kSizesDiffer);
  EXPECT_EQ(Meta::kSizesDiffer, 0);
  EXPECT_EQ(Meta::kSizesUndecided, 2);
  b.mask &= ~Meta::kSize;
  EXPECT_EQ(a.compare_sizes(b), Meta::kSizesUndecided);
  EXPECT_EQ(b.compare_sizes(a), Meta::kSizesUndecided);
}
