// The text file-type options that apply to a source: those of the user file
// type its name matches (through the document's slots and through the byte
// verdict's rule), the default ones for a type that is gone or that holds no
// text options, and a settings file holding another class under "texts".
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "documents/doc_sources_cache.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_type.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_file_types.h"
#include "options/options_test_xml.h"
#include "options/settings/options_client_configuration.h"
#include "platform/ansi_code_page.h"
#include "tests/documents_text/text_document_fixture.h"

// Text file-type options of a class of their own, as a later version might
// attach to a file type.
class DerivedTextFileTypeOptions : public QxBvTextFileTypeOptions {
  wxDECLARE_DYNAMIC_CLASS(DerivedTextFileTypeOptions);
};
wxIMPLEMENT_DYNAMIC_CLASS(DerivedTextFileTypeOptions, QxBvTextFileTypeOptions);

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
  // Options of a class derived from the text options are text options.
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> derived(new DerivedTextFileTypeOptions);
  entry->options.reset(derived.get());
  EXPECT_EQ(find_text_file_type_options(*options, ini), derived.get());
}

// The user type's options belong to the shared options: a change of its
// ignorable rules or of its converters calls for a new comparison, as a
// change of the default type's does.
TEST_F(TextFileTypeLookup, AChangeOfTheUserTypesOptionsCallsForANewComparison) {
  const QelGuid ini = add_ini_type();
  const auto user_type = [&](SQxBivaneAllDocumentsOptions& set) {
    QxBvTextFileTypeOptions* found = find_text_file_type_options(set, ini);
    EXPECT_NE(found, get_text_file_type_options(set));
    return found;
  };
  struct Case {
    const char* name;
    std::function<void(QxBvTextFileTypeOptions&)> change;
    bool recompare;
  } cases[] = {
      {"nothing", [](QxBvTextFileTypeOptions&) {}, false},
      {"ignorable rule", [](QxBvTextFileTypeOptions& o) { o.ignorable.ignore_lines_matching = QEL_STR(u"^;"); }, true},
      {"converter switched off", [](QxBvTextFileTypeOptions& o) { o.filters.loading->at(0)->set_activation_state(0); },
       true},
  };
  for (const Case& c : cases) {
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> next(new SQxBivaneAllDocumentsOptions);
    next->assign(*options);
    QxBvTextFileTypeOptions* edited = user_type(*next);
    ASSERT_NE(edited, nullptr) << c.name;
    ASSERT_NE(edited, user_type(*options)) << c.name;
    c.change(*edited);
    EXPECT_EQ(QxTextDocumentOptions::options_need_recompare(*options, *next), c.recompare) << c.name;
  }
}

// The text of a saved option set with the records under its two "texts"
// keys exchanged: each reads its own members, under the other's key.
std::string with_texts_exchanged(const std::string& text) {
  const auto span = [&](const std::string& class_name) {
    const size_t from = text.find("<value class=\"" + class_name + "\"");
    const size_t to = text.find("</value>", from);
    EXPECT_NE(to, std::string::npos) << class_name;
    return std::make_pair(from, to + 8);
  };
  const auto diff = span("QxBvTextDiffOptions");
  const auto file_type = span("QxBvTextFileTypeOptions");
  EXPECT_LT(diff.second, file_type.first);
  return text.substr(0, diff.first) + text.substr(file_type.first, file_type.second - file_type.first) +
         text.substr(diff.second, file_type.first - diff.second) + text.substr(diff.first, diff.second - diff.first) +
         text.substr(file_type.second);
}

// A settings file is outside input: another class under "texts" gives the
// declared classes' defaults (the option set reads, nothing aborts), and the
// set writes those once it is saved.
TEST_F(TextFileTypeLookup, AnotherClassUnderTextsGivesTheDefaults) {
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> source(new SQxBivaneAllDocumentsOptions);
  get_text_document_options(*source)->comparison.match_case = false;
  get_text_file_type_options(*source)->edition.tabs_into_spaces = 7;
  const std::string bad = with_texts_exchanged(options_test::saved_object(*source, false));

  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  ASSERT_EQ(options_test::loaded_object(*set, bad), QEL_OK) << bad;
  // Read, the set holds the declared classes before any lookup: its copy for
  // a text document and its comparison with another set take them (no
  // class error).
  const QelDescStr texts(u"texts");
  EXPECT_TRUE(qel_object_cast<QxBvTextDiffOptions>(set->typed->get_member(texts, false).get()));
  EXPECT_TRUE(qel_object_cast<QxBvTextFileTypeOptions>(set->default_file_types->get_member(texts, false).get()));
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> target(new SQxBivaneAllDocumentsOptions);
  get_text_document_options(*target)->comparison.match_case = false;
  EXPECT_NO_THROW(set->copy_for_document_type(*target, texts));
  EXPECT_TRUE(get_text_document_options(*target)->comparison.match_case);
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> plain(new SQxBivaneAllDocumentsOptions);
  EXPECT_NO_THROW(EXPECT_FALSE(QxTextDocumentOptions::options_need_recompare(*set, *plain)));

  QxBvTextDiffOptions* diff = get_text_document_options(*set);
  QxBvTextFileTypeOptions* file_type = get_text_file_type_options(*set);
  ASSERT_NE(diff, nullptr);
  ASSERT_NE(file_type, nullptr);
  EXPECT_TRUE(diff->is_equal(QxBvTextDiffOptions()));
  // (Made apart, the default converters carry identities of their own.)
  EXPECT_EQ(file_type->edition.tabs_into_spaces, QxBvTextFileTypeOptions().edition.tabs_into_spaces);
  EXPECT_TRUE(file_type->is_aspect_equal(QxBvTextFileTypeOptions(), 1));
  EXPECT_EQ(find_text_file_type_options(*set, qx_no_file_type()), file_type);
  // The same records on the next lookups, and in what the set writes.
  EXPECT_EQ(get_text_document_options(*set), diff);
  EXPECT_EQ(get_text_file_type_options(*set), file_type);
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> back(new SQxBivaneAllDocumentsOptions);
  const std::string written = options_test::saved_object(*set, false);
  ASSERT_EQ(options_test::loaded_object(*back, written), QEL_OK) << written;
  EXPECT_TRUE(get_text_document_options(*back)->is_equal(*diff));
  EXPECT_TRUE(get_text_file_type_options(*back)->is_equal(*file_type));

  // A document over such a set compares with the defaults.
  options = set;
  app.all_documents_options = options.get();
  auto document = open_files(3, file("left.txt", "a\n"), file("right.txt", "A\n"));
  EXPECT_TRUE(document->state().differences_computed);
  ASSERT_NE(only_change(*document), nullptr);
}

// The same through a settings file: it reads, the lookups give the
// defaults, and the file stays as it was until the settings are written.
TEST_F(TextFileTypeLookup, ASettingsFileWithAnotherClassUnderTextsStaysAsItWas) {
  const std::string path = (dir / "settings.xml").string();
  const QelDescStr settings(path.c_str(), -1, QelEncoding::utf8);
  const auto contents = [&] {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  {
    QxClientConfiguration written;
    written.ensure_default_options_set();
    SQxBivaneAllDocumentsOptions* set = written.get_default_options_set();
    ASSERT_NE(set, nullptr);
    get_text_document_options(*set)->comparison.match_case = false;
    get_text_file_type_options(*set)->edition.tabs_into_spaces = 7;
    ASSERT_EQ(written.write(settings), QEL_OK);
  }
  const std::string bad = with_texts_exchanged(contents());
  file("settings.xml", bad);

  QxClientConfiguration configuration;
  ASSERT_EQ(configuration.load(settings), QEL_OK);
  configuration.ensure_default_options_set();
  SQxBivaneAllDocumentsOptions* set = configuration.get_default_options_set();
  ASSERT_NE(set, nullptr);
  QxBvTextDiffOptions* diff = get_text_document_options(*set);
  QxBvTextFileTypeOptions* file_type = get_text_file_type_options(*set);
  ASSERT_NE(diff, nullptr);
  ASSERT_NE(file_type, nullptr);
  EXPECT_TRUE(diff->comparison.match_case);
  EXPECT_EQ(file_type->edition.tabs_into_spaces, QxBvTextFileTypeOptions().edition.tabs_into_spaces);
  EXPECT_EQ(contents(), bad);

  // Written again, the file holds the two records under their own keys.
  ASSERT_EQ(configuration.write(settings), QEL_OK);
  QxClientConfiguration again;
  ASSERT_EQ(again.load(settings), QEL_OK);
  SQxBivaneAllDocumentsOptions* reread = again.get_default_options_set();
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(reread->typed->get_member(QEL_STR(u"texts"))->GetClassInfo(), wxCLASSINFO(QxBvTextDiffOptions));
  EXPECT_EQ(reread->default_file_types->get_member(QEL_STR(u"texts"))->GetClassInfo(),
            wxCLASSINFO(QxBvTextFileTypeOptions));
}

}  // namespace
