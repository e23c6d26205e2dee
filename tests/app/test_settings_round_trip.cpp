// A whole settings file with the text and folder document types registered
// and their records made in the default option set: written, read back and
// written again, it is the same text, each text well-formed for xmllint.
#include <gtest/gtest.h>

#include <string>

#include "documents/folders/doc_folder_options.h"
#include "documents/text/doc_text_type.h"
#include "options/settings/options_client_configuration.h"
#include "xml/xml_serializer.h"
#include "xml/xml_test_util.h"
#include "xml/xml_tool_util.h"

namespace {

// A configuration as the program completes it, with the records of both
// document types made in its default option set.
void complete_with_type_records(QxClientConfiguration& configuration, const QelDescStr& factory) {
  configuration.complete_after_load(factory);
  SQxBivaneAllDocumentsOptions* set = configuration.get_default_options_set();
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(set->get_document_type_options(qx_folders_options_key(), true));
  ASSERT_TRUE(set->get_document_type_options(qx_text_document_type().key(), true));
}

std::string written(QxClientConfiguration& configuration, bool force) {
  XmlSerializer out;
  EXPECT_EQ(configuration.write_members(out, QEL_STR(u"configuration"), nullptr, force), QEL_OK);
  return xml_test::bytes(out.to_text());
}

void expect_writes_back_the_same(bool force) {
  (void)qx_text_document_type();
  (void)qx_folders_document_options_entry();
  xml_test::ScratchFolder folder;
  const QelDescStr factory = xml_test::utf8(folder.file("factory"));

  QxClientConfiguration first;
  complete_with_type_records(first, factory);
  const std::string once = written(first, force);
  EXPECT_NE(once.find("QxBvFoldersDiffOptions"), std::string::npos) << once;
  EXPECT_NE(once.find("QxBvTextDiffOptions"), std::string::npos) << once;

  XmlSerializer in;
  ASSERT_EQ(in.load_text(xml_test::utf8(once)), QEL_OK);
  QxClientConfiguration second;
  ASSERT_EQ(second.read_members(in, QEL_STR(u"configuration"), nullptr), QEL_OK) << once;
  complete_with_type_records(second, factory);
  EXPECT_EQ(written(second, force), once);
  xml_test::expect_well_formed({once});
}

TEST(SettingsRoundTrip, OptionSetsWithTheDocumentTypesWriteBackTheSame) { expect_writes_back_the_same(false); }

// A forced save writes every member in its export form (dates, encodings by
// name); the same build reads each of them back.
TEST(SettingsRoundTrip, ForcedOptionSetsWithTheDocumentTypesWriteBackTheSame) { expect_writes_back_the_same(true); }

}  // namespace
