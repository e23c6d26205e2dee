// The text file-type options that apply to a source: those of the user file
// type its name matches (through the document's slots and through the byte
// verdict's rule), and the default ones for a type that is gone or that
// holds no text options.
#include <gtest/gtest.h>

#include <string>

#include "documents/doc_sources_cache.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_type.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_file_types.h"
#include "options/options_test_xml.h"
#include "platform/ansi_code_page.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

class TextFileTypeLookup : public TextDocumentFixture {
 protected:
  TextFileTypeLookup() : TextDocumentFixture("bivane_text_file_type_lookup_") {}

  // A user text file type for "*.ini" whose lines starting with "#" are
  // ignorable (the default text type ignores nothing), first in the set's
  // list; its GUID.
  QelGuid add_ini_type() {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> entry(new SQxBivaneFileTypesOptions);
    entry->label = QEL_STR(u"Settings");
    entry->patterns = QEL_STR(u"*.ini");
    entry->set_document_type(qx_find_document_type(QEL_STR(u"texts")));
    auto* text = qel_object_cast<QxBvTextFileTypeOptions>(entry->options.get());
    EXPECT_NE(text, nullptr);
    if (text) text->ignorable.ignore_lines_matching = QEL_STR(u"^#");
    options->shared.file_types->set_member_by_number(0, entry.get());
    return options->shared.file_types->get_member_guid_by_number(0);
  }

  // The one change of a two-way document, or null.
  static const QelLCSDiff::SChange* only_change(QxBivaneTextDocument& document) {
    const auto* context = document.state().engine.get_context();
    if (!context || context->changes[2].count() != 1) return nullptr;
    return context->changes[2].item(0);
  }
};

TEST_F(TextFileTypeLookup, TheUserTypesOptionsApplyToItsFilesAlone) {
  const QelGuid ini = add_ini_type();
  get_text_document_options(*options)->comparison.ignore_ignorable_lines = true;

  QxBvTextFileTypeOptions* found = find_text_file_type_options(*options, ini);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found, get_text_file_type_options(*options));
  EXPECT_EQ(options_test::bytes(found->ignorable.ignore_lines_matching), "^#");

  // The same change of a comment line: ignorable in the user type's files,
  // a change in other text files.
  const char* left = "a\n# one\nb\n";
  const char* right = "a\n# two\nb\n";
  auto typed = open_files(3, file("left.ini", left), file("right.ini", right));
  ASSERT_NE(only_change(*typed), nullptr);
  EXPECT_TRUE(only_change(*typed)->ignored());
  auto plain = open_files(3, file("left.txt", left), file("right.txt", right));
  ASSERT_NE(only_change(*plain), nullptr);
  EXPECT_FALSE(only_change(*plain)->ignored());
}

TEST_F(TextFileTypeLookup, TheByteVerdictFollowsTheUserType) {
  if (platform::ansi_code_page() != QelEncoding::utf8) GTEST_SKIP() << "texts are not read as UTF-8 here";
  const QelGuid ini = add_ini_type();
  const std::string paths[2] = {file("left.ini", "a\n# one\n"), file("right.ini", "a\n# two\n")};
  SSourceDescription descriptions[2];
  SSourceCachedInformation records[2];
  for (int32_t side = 0; side < 2; ++side) {
    descriptions[side].set_url(local(paths[side]).get());
    records[side].description = &descriptions[side];
    ASSERT_EQ(records[side].open_stream(descriptions[side].url.get(), &ui, nullptr, SSourceCachedInformation::kReadMode)
                  .code(),
              QEL_OK);
  }
  const SSourceCachedInformation* const pair[2] = {&records[0], &records[1]};
  const QxBivaneTextDocumentType& type = qx_text_document_type();
  // The default text type ignores nothing: the bytes decide.
  EXPECT_TRUE(type.byte_verdict_rule(*options, pair).exact);
  // The user type may ignore lines that differ: the bytes do not decide.
  for (auto& record : records) record.resolved_file_type_id = ini;
  EXPECT_FALSE(type.byte_verdict_rule(*options, pair).exact);
}

TEST_F(TextFileTypeLookup, ATypeGoneOrWithoutTextOptionsGivesTheDefaults) {
  const QelGuid ini = add_ini_type();
  QxBvTextFileTypeOptions* defaults = get_text_file_type_options(*options);
  ASSERT_NE(defaults, nullptr);
  struct Case {
    const char* name;
    QelGuid file_type;
  } cases[] = {
      {"no file type", qx_no_file_type()},
      {"all bits set", qx_null_guid()},
      {"a type that is gone", QelGuid::create_new()},
  };
  for (const Case& c : cases) EXPECT_EQ(find_text_file_type_options(*options, c.file_type), defaults) << c.name;

  // A user type left without options, or with options of another class.
  auto* entry = qel_object_cast<SQxBivaneFileTypesOptions>(options->shared.file_types->find_member_by_guid(ini).get());
  ASSERT_NE(entry, nullptr);
  entry->options.reset();
  EXPECT_EQ(find_text_file_type_options(*options, ini), defaults);
  entry->options.reset(new QxBvTextDiffOptions);
  EXPECT_EQ(find_text_file_type_options(*options, ini), defaults);
}

}  // namespace
