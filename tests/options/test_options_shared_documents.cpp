// The shared documents options: XML with and without its children, the
// comparison modes, take, merge, the isolation computed and applied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/filetypes/options_shared_documents.h"
#include "options_test_file_types.h"
#include "options_test_filter.h"
#include "options_test_xml.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;

class SharedDocuments : public ::testing::Test {
 protected:
  // The pointer is valid only from here on, so fill and the tests may use it but the fixture's
  // constructor may not.
  void SetUp() override { types = &test_document_types(); }

  // Two file types and one converter per list.
  void fill(SQxBivaneSharedDocumentsOptions& options) {
    // The numbers are positions from 0, which file_type and the tests use to reach an entry. The
    // smart pointer that make_file_type returns lives only until the end of the statement, so the
    // collection must hold the object by itself.
    options.file_types->set_member_by_number(0, make_file_type(types->texts, "*.c", "C").get());
    options.file_types->set_member_by_number(1, make_file_type(types->texts, "*.h", "H").get());
    add_test_filter(*options.filters.loading, "pretty-print-xml");
    add_test_filter(*options.filters.saving, "compact-xml");
  }
  // Gives the entry itself and not a copy, so a test can change a flag or pattern in place; n must
  // be below the count.
  static SQxBivaneFileTypesOptions& file_type(SQxBivaneSharedDocumentsOptions& options, uint32_t n) {
    return *options.file_types->at(n);
  }

  const TestDocumentTypes* types = nullptr;
};

TEST_F(SharedDocuments, XmlNeedsFiltersOnlyAndRoundTrips) {
  SQxBivaneSharedDocumentsOptions options;
  fill(options);
  XmlSerializer out;
  ASSERT_EQ(options.save(out, QEL_STR(u"shared_documents_options"), nullptr, false), QEL_OK);
  const std::string text = bytes(out.to_text());
  xml_test::expect_well_formed({text});
  // The XPath checks need an external tool and are passed over without it. The round trip below
  // runs either way.
  if (xml_test::have_tool("xmllint")) {
    EXPECT_EQ(options_test::xpath(text, "count(/shared_documents_options/file_types_options/item[@guid]/value[@class=\"SQxBivaneFileTypesOptions\"])"),
              "2");
    EXPECT_EQ(options_test::xpath(text, "string(/shared_documents_options/filters/saving/item/@name)"), "compact-xml");
  }
  SQxBivaneSharedDocumentsOptions read;
  ParsedDocument document(text);
  ASSERT_EQ(read.load(document.serializer(), QEL_STR(u"shared_documents_options"), nullptr), QEL_OK);
  EXPECT_TRUE(read.is_equal(options));

  // An empty "filters" and no file types: three empty lists.
  ParsedDocument bare("<s><filters/></s>");
  // "read" still holds two file types and two converters from the load above, so the zero also
  // shows that a load replaces the old content. Counts are unsigned and small, so their sum is 0
  // only if each of the three is 0.
  ASSERT_EQ(read.load(bare.serializer(), QelDescStr(), bare.top()), QEL_OK);
  EXPECT_EQ(read.file_types->count() + read.filters.loading->count() + read.filters.saving->count(), 0U);
  // The opposite case: the file types may be absent, as above, but the "filters" element may not,
  // even if it would be empty.
  ParsedDocument without("<s><file_types_options/></s>");
  EXPECT_EQ(read.load(without.serializer(), QelDescStr(), without.top()), QEL_ERR_BAD_FORMAT);
  EXPECT_TRUE(options_test::description_cleared());
}

TEST_F(SharedDocuments, ModeOneIgnoresActiveFlagsAndCopiesOwnTheirLists) {
  SQxBivaneSharedDocumentsOptions options;
  fill(options);
  SQxBivaneSharedDocumentsOptions copy(options);
  // The copy has a list object of its own, so the change to its flag below does not reach the
  // original.
  EXPECT_NE(copy.file_types.get(), options.file_types.get());
  EXPECT_TRUE(copy.is_equal(options));
  file_type(copy, 1).active = false;
  // is_equal and mode 0 take the active flag into account and mode 1 passes over it: the same pair
  // is unequal, equal in mode 1, unequal in mode 0.
  EXPECT_FALSE(copy.is_equal(options));
  EXPECT_TRUE(copy.compare(options, 1));
  EXPECT_FALSE(copy.compare(options, 0));

  // Another class is refused.
  SQxBivaneFileTypesOptions other;
  // The cast passes the argument as the base type, so the mismatch has to be found at run time and
  // reported as a QelError.
  EXPECT_THROW(copy.assign(static_cast<IQxConfigurationObject&>(other)), QelError);
  EXPECT_THROW((void)copy.is_equal(other), QelError);

  // take from itself changes nothing; from another it empties the other.
  copy.take(copy);
  EXPECT_EQ(copy.file_types->count(), 2U);
  SQxBivaneSharedDocumentsOptions target;
  target.take(copy);
  // The two file types have moved over. The source stays a usable object whose three lists are
  // merely empty.
  EXPECT_EQ(target.file_types->count(), 2U);
  EXPECT_EQ(copy.file_types->count() + copy.filters.loading->count() + copy.filters.saving->count(), 0U);
}

TEST_F(SharedDocuments, ComputeIsolationAgainstTheApplication) {
  SQxBivaneSharedDocumentsOptions application;
  fill(application);
  SQxBivaneSharedDocumentsOptions set(application);
  // Both parts start as true, so the first result, all false, proves that the computation clears
  // flags as well as setting them.
  SQxBivaneSharedOptionsIsolation isolation(true);
  set.compute_isolation(application, isolation);
  EXPECT_EQ(isolation, SQxBivaneSharedOptionsIsolation(false));
  file_type(set, 0).active = false;  // active flags alone do not isolate
  set.compute_isolation(application, isolation);
  EXPECT_EQ(isolation, SQxBivaneSharedOptionsIsolation(false));
  // One more converter in the saving list is enough to isolate the filters; the file types are
  // judged separately and stay shared.
  add_test_filter(*set.filters.saving, "another");
  set.compute_isolation(application, isolation);
  EXPECT_TRUE(isolation.filters);
  EXPECT_FALSE(isolation.file_types_options);
  // Position 1 goes first, because removing position 0 first could move the other entry. The
  // saving list is then empty while the application's has one converter, and that counts as a
  // difference too.
  set.filters.saving->remove_member_at(1);
  set.filters.saving->remove_member_at(0);
  set.compute_isolation(application, isolation);
  EXPECT_TRUE(isolation.filters);
  // The pattern was "*.h". Unlike an active flag, a pattern is part of what mode 1 compares, so
  // now the file types are isolated.
  file_type(set, 1).patterns = QEL_STR(u"*.hpp");
  set.compute_isolation(application, isolation);
  EXPECT_TRUE(isolation.file_types_options);
}

TEST_F(SharedDocuments, ApplyingIsolationKeepsTheSetsActiveFlagsByGuid) {
  SQxBivaneSharedDocumentsOptions application;
  fill(application);
  // Copied while both sides are the same, so the entries can still be matched after the
  // application's have changed.
  SQxBivaneSharedDocumentsOptions set(application);
  file_type(set, 0).active = false;  // G, inactive in the set
  // The cast relies on the loading list holding filter options, which is what add_test_filter put
  // there.
  static_cast<QxBivaneFilterOptions*>(set.filters.loading->find_by_number(0).get())->set_activation_state(0);
  // The application changes meanwhile: a new file type, a new pattern.
  application.file_types->set_member_by_number(2, make_file_type(types->texts, "*.txt", "T").get());
  file_type(application, 1).patterns = QEL_STR(u"*.hh");

  // Isolated lists stay as they are.
  SQxBivaneSharedDocumentsOptions isolated(set);
  apply_shared_options_isolation(isolated, SQxBivaneSharedOptionsIsolation(true), application);
  EXPECT_TRUE(isolated.is_equal(set));

  // Nothing is isolated, so the set takes over the application's lists: the third type and the
  // pattern "*.hh" arrive. Flags are then restored for entries the set already had, so type 0
  // stays inactive, while type 2 has no earlier flag and stays active.
  apply_shared_options_isolation(set, SQxBivaneSharedOptionsIsolation(false), application);
  ASSERT_EQ(set.file_types->count(), 3U);
  EXPECT_FALSE(file_type(set, 0).active);
  EXPECT_TRUE(file_type(set, 2).active);
  EXPECT_EQ(bytes(file_type(set, 1).patterns), "*.hh");
  EXPECT_EQ(set.file_types->get_member_guid_by_number(2), application.file_types->get_member_guid_by_number(2));
  EXPECT_EQ(static_cast<QxBivaneFilterOptions*>(set.filters.loading->find_by_number(0).get())->activation(), 0);
  // The content is taken over but the list object is not, so later changes in the set leave the
  // application alone.
  EXPECT_NE(set.file_types.get(), application.file_types.get());
  // Mode 1, since the active flags restored above still differ from the application's.
  EXPECT_TRUE(set.compare(application, 1));
}

TEST_F(SharedDocuments, MergeBringsNewEntriesInactive) {
  SQxBivaneSharedDocumentsOptions target;
  fill(target);
  SQxBivaneSharedDocumentsOptions other;
  // The same pattern and label as the target's first type, though a separate object. The merge
  // recognises it as already present, so of the two types only "Python" is added: 2 + 1 = 3.
  other.file_types->set_member_by_number(0, make_file_type(types->texts, "*.c", "C").get());
  other.file_types->set_member_by_number(1, make_file_type(types->texts, "*.py", "Python").get());
  add_test_filter(*other.filters.loading, "strip");
  target.merge_from(other, false);
  ASSERT_EQ(target.file_types->count(), 3U);
  EXPECT_EQ(bytes(file_type(target, 2).label), "Python");
  // A merged entry arrives switched off, so a merge does not change which file types are in
  // effect; entries already there keep their flag.
  EXPECT_FALSE(file_type(target, 2).active);
  EXPECT_TRUE(file_type(target, 0).active);
  ASSERT_EQ(target.filters.loading->count(), 2U);
  // The same rule for converters: "strip" comes after the target's own one, at position 1, with
  // activation 0.
  EXPECT_EQ(static_cast<QxBivaneFilterOptions*>(target.filters.loading->find_by_number(1).get())->activation(), 0);
}

}  // namespace
