// The option-set registry of the settings: unique keys, renaming, the
// temporary mark, finding or adding equal sets, file-type references, and
// the settings file's option sets (the first layout, the default set, the
// shared lists of older files gathered).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "options/sets/options_set_visitors.h"
#include "options/settings/options_client_configuration.h"
#include "options_test_exports.h"
#include "options_test_file_types.h"
#include "options_test_xml.h"
#include "script/qel_scriptable.h"

namespace {

using options_test::bytes;
using options_test::utf8;
using Set = SQxBivaneAllDocumentsOptions;
using SetPtr = QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions>;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SetPtr named(const std::string& name) {
  SetPtr set(new Set);
  set->preferred_name = utf8(name);
  return set;
}

std::string keys_of(const QxClientConfiguration& configuration) {
  QxConfig::KeyList keys;
  configuration.list_options_set_keys(keys);
  std::sort(keys.begin(), keys.end(), [](const QelDescStr& a, const QelDescStr& b) { return a.compare(b) < 0; });
  std::string out;
  for (const QelDescStr& key : keys) out += (out.empty() ? "" : "|") + bytes(key);
  return out;
}

class OptionSetRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    test_document_types();
    register_test_export_classes();
  }
  // Registers a copy of a set of that name; the key.
  std::string add(const std::string& name) {
    SetPtr set = named(name);
    return bytes(configuration.add_options_set(*set));
  }
  QxClientConfiguration configuration;
};

TEST_F(OptionSetRegistry, UniqueKeys) {
  const struct {
    std::vector<std::string> present;
    std::string name;
    std::string key;
  } cases[] = {
      {{"Work", "Work 2"}, "Work", "Work 1"},
      {{"Work", "Work 2"}, "Work 2", "Work 1"},
      {{"Work", "Work 1", "Work 2"}, "Work", "Work 3"},
      {{"Work", "Work 1", "Work 2", "Work 1  "}, "Work 1  ", "Work 3"},
      {{}, "", "unnamed 1"},
      {{"unnamed 1"}, "", "unnamed 2"},
      {{"Work"}, "Free", "Free"},
      // A "#" of the name's own is not numbered while the name is free.
      {{"Work"}, "C#", "C#"},
      {{"C#"}, "C#", "C# 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QxClientConfiguration settings;
    for (const std::string& key : c.present) settings.set_options_set(utf8(key), named(key).get());
    EXPECT_EQ(bytes(settings.make_unique_options_set_key(*named(c.name))), c.key);
  }
  // Two sets without identity are not the same set.
  QxClientConfiguration bare;
  bare.set_options_set(QEL_STR(u"Mine"), named("x").get());
  ASSERT_TRUE(qx_is_null_guid(bare.find_options_set(QEL_STR(u"Mine"), false)->unique_id));
  EXPECT_EQ(bytes(bare.make_unique_options_set_key(*named("Other"))), "Other");
  // The same identity as a registered set: its key, whatever the name.
  QxClientConfiguration settings;
  SetPtr mine = named("x");
  mine->unique_id = QelGuid::create_new();
  settings.set_options_set(QEL_STR(u"Mine"), mine.get());
  SetPtr same = named("Other");
  same->unique_id = settings.find_options_set(QEL_STR(u"Mine"), false)->unique_id;
  EXPECT_EQ(bytes(settings.make_unique_options_set_key(*same)), "Mine");
}

TEST_F(OptionSetRegistry, AddingNumbersTheGaps) {
  EXPECT_EQ(add(""), "unnamed 1");
  EXPECT_EQ(add(""), "unnamed 2");
  EXPECT_EQ(add(""), "unnamed 3");
  configuration.remove_options_set(QEL_STR(u"unnamed 2"));
  EXPECT_EQ(add(""), "unnamed 2");
  EXPECT_EQ(add("Work 7"), "Work 7");
  EXPECT_EQ(add("Work 7"), "Work 1");
  EXPECT_EQ(keys_of(configuration), "Work 1|Work 7|unnamed 1|unnamed 2|unnamed 3");

  // The registered set is a copy named by its key, new and temporary, with
  // the caller's options taking the identity and name it was given.
  SetPtr options = named("Mine");
  options->unique_id = QelGuid::create_new();
  const QelGuid before = options->unique_id;
  const QelDescStr key = configuration.add_options_set(*options);
  SQxBivaneAllDocumentsOptions* set = configuration.find_options_set(key, false);
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set, options.get());
  EXPECT_NE(options->unique_id, before);
  EXPECT_EQ(set->unique_id, options->unique_id);
  EXPECT_EQ(bytes(set->preferred_name), "Mine");
  EXPECT_TRUE(configuration.is_options_set_temporary(key));
  // Isolated, as the options handling says by default.
  EXPECT_EQ(set->isolation, SQxBivaneSharedOptionsIsolation(true));
  configuration.options_handling().disconnect_isolates_conv_filetype = false;
  SetPtr follower = named("Follower");
  EXPECT_EQ(configuration.find_options_set(configuration.add_options_set(*follower), false)->isolation,
            SQxBivaneSharedOptionsIsolation(false));
}

TEST_F(OptionSetRegistry, RenameAndRemove) {
  configuration.ensure_default_options_set();
  add("Other");
  EXPECT_EQ(configuration.rename_options_set(QEL_STR(u"-"), QEL_STR(u"Default")), QEL_OK);
  EXPECT_EQ(bytes(configuration.default_session_name()), "Default");
  // The preferred name stays.
  EXPECT_EQ(bytes(configuration.get_default_options_set()->preferred_name), "-");
  for (const char16_t* taken : {u"Other", u"Default"}) {
    EXPECT_EQ(configuration.rename_options_set(QEL_STR(u"Default"), QelDescStr(taken)), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bytes(QelError::get_thread_description().text), "This name is already used for another options set.");
  }
  EXPECT_EQ(keys_of(configuration), "Default|Other");
  // Removing keeps the default name: the default set comes back anew.
  const QelGuid old = configuration.get_default_options_set()->unique_id;
  configuration.remove_options_set(QEL_STR(u"Default"));
  EXPECT_EQ(bytes(configuration.default_session_name()), "Default");
  EXPECT_NE(configuration.get_default_options_set()->unique_id, old);
}

TEST_F(OptionSetRegistry, TemporaryMarkStaysInMemory) {
  const QelDescStr key = utf8(add("Scratch"));
  configuration.set_options_set(QEL_STR(u"Kept"), named("Kept").get());
  EXPECT_FALSE(configuration.is_options_set_temporary(QEL_STR(u"Kept")));
  for (bool set_it : {true, false}) {
    try {
      if (set_it)
        configuration.set_options_set_temporary(QEL_STR(u"absent"), true);
      else
        (void)configuration.is_options_set_temporary(QEL_STR(u"absent"));
      ADD_FAILURE() << "no error";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    }
  }
  // A temporary set is not written; unmarked, it is.
  options_test::ParsedDocument none("<c/>");
  XmlSerializer out;
  ASSERT_EQ(configuration.write_members(out, QEL_STR(u"configuration"), nullptr, false), QEL_OK);
  const std::string text = bytes(out.to_text());
  EXPECT_EQ(options_test::xpath(text, "count(/configuration/sessions/item)"), "1");
  EXPECT_EQ(options_test::xpath(text, "string(/configuration/sessions/item/@name)"), "Kept");
  EXPECT_EQ(options_test::xpath(text, "string(/configuration/sessions/item/options/@class)"),
            "SQxBivaneAllDocumentsOptions");
  configuration.set_options_set_temporary(key, false);
  XmlSerializer again;
  ASSERT_EQ(configuration.write_members(again, QEL_STR(u"configuration"), nullptr, false), QEL_OK);
  EXPECT_EQ(options_test::xpath(bytes(again.to_text()), "count(/configuration/sessions/item)"), "2");
}

TEST_F(OptionSetRegistry, FindOrAddEqualSets) {
  SetPtr document = named("Doc");
  document->unique_id = QelGuid::create_new();
  const QelGuid identity = document->unique_id;
  // Unknown identity: a new temporary set each time, the options unchanged.
  const QelDescStr first = configuration.find_or_add_options_set(*document, true, QEL_STR(u"From doc"));
  const QelDescStr second = configuration.find_or_add_options_set(*document, true, QEL_STR(u"From doc"));
  EXPECT_EQ(bytes(first), "From doc");
  EXPECT_EQ(bytes(second), "From doc 1");
  EXPECT_EQ(document->unique_id, identity);
  EXPECT_TRUE(configuration.is_options_set_temporary(second));
  EXPECT_NE(configuration.find_options_set(first, false)->unique_id, identity);

  // The options of a registered set, still equal to it: its key, nothing added.
  SQxBivaneAllDocumentsOptions* registered = configuration.find_options_set(first, false);
  SetPtr copy(new Set);
  *copy = *registered;
  const std::string before = keys_of(configuration);
  EXPECT_EQ(bytes(configuration.find_or_add_options_set(*copy, false, QEL_STR(u"ignored"))), bytes(first));
  EXPECT_EQ(keys_of(configuration), before);
  // With the isolation computed, the copy follows the application's lists
  // and is no longer the (isolated) registered set.
  EXPECT_EQ(bytes(configuration.find_or_add_options_set(*copy, true, QEL_STR(u"Computed"))), "Computed");
  // A changed one is added again.
  copy->reports.legend = false;
  EXPECT_EQ(bytes(configuration.find_or_add_options_set(*copy, true, QEL_STR(u"Changed"))), "Changed");
}

TEST_F(OptionSetRegistry, FindingByIdentity) {
  const QelDescStr key = utf8(add("A"));
  const QelGuid id = configuration.find_options_set(key, false)->unique_id;
  EXPECT_EQ(bytes(configuration.find_options_set_key_by_guid(id)), bytes(key));
  EXPECT_EQ(configuration.get_options_set(id), configuration.find_options_set(key, false));
  EXPECT_TRUE(configuration.find_options_set_key_by_guid(qx_null_guid()).is_empty());
  EXPECT_EQ(configuration.get_options_set(QelGuid::create_new()), nullptr);
  // A set without identity yet is found by the unset GUID.
  ASSERT_NE(configuration.find_options_set(QEL_STR(u"bare"), true), nullptr);
  EXPECT_EQ(bytes(configuration.find_options_set_key_by_guid(qx_null_guid())), "bare");
  // The tester skips members of another class.
  QxConfig mixed;
  QelSerializableSmartPtr<SQxBivaneSharedDocumentsOptions> other(new SQxBivaneSharedDocumentsOptions);
  mixed.set_member(QEL_STR(u"x"), other.get());
  OptionSetGuidTester tester(qx_null_guid());
  EXPECT_TRUE(mixed.visit(tester));
  EXPECT_TRUE(tester.found_key().is_empty());
}

TEST_F(OptionSetRegistry, FileTypeReferences) {
  const TestDocumentTypes& types = test_document_types();
  SetPtr options = named("Set");
  const QelDescStr key = configuration.add_options_set(*options);
  SQxBivaneAllDocumentsOptions* set = configuration.find_options_set(key, false);
  // A file type in the set's own list only, and one in the application's.
  set->shared.file_types->set_member_by_number(0, make_file_type(types.texts, "*.own").get());
  const QelGuid own = set->shared.file_types->get_member_guid_by_number(0);
  SQxBivaneSharedDocumentsOptions& application = configuration.shared_documents_options();
  application.file_types->set_member_by_number(0, make_file_type(types.texts, "*.c").get());
  const QelGuid shared = application.file_types->get_member_guid_by_number(0);

  SQxBivaneFileTypeReference by_set{QEL_STR(u"texts"), QelGuid(), set->unique_id};
  EXPECT_EQ(configuration.resolve_file_type(by_set), nullptr);  // not made by resolving
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> edited(new QxBvTextFileTypeOptions);
  edited->tab = 2;
  ASSERT_TRUE(configuration.store_file_type_options(by_set, *edited));
  auto* stored = qel_object_cast<QxBvTextFileTypeOptions>(configuration.resolve_file_type(by_set));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->tab, 2);
  EXPECT_EQ(stored, set->default_file_types->get_member(QEL_STR(u"texts")).get());

  SQxBivaneFileTypeReference by_guid{QEL_STR(u"texts"), shared, set->unique_id};
  EXPECT_EQ(configuration.resolve_file_type(by_guid), application.file_types->at(0).get());
  SQxBivaneFileTypeReference set_only{QEL_STR(u"texts"), own, set->unique_id};
  EXPECT_EQ(configuration.resolve_file_type(set_only), nullptr);

  edited->tab = 6;
  ASSERT_TRUE(configuration.store_file_type_options(by_guid, *edited));
  auto* entry = application.file_types->at(0).get();
  EXPECT_EQ(static_cast<QxBvTextFileTypeOptions*>(entry->options.get())->tab, 6);
  EXPECT_FALSE(configuration.store_file_type_options(set_only, *edited));
  SQxBivaneFileTypeReference no_set{QEL_STR(u"texts"), qx_null_guid(), QelGuid::create_new()};
  EXPECT_FALSE(configuration.store_file_type_options(no_set, *edited));
}

// --- the settings file ---------------------------------------------------------------

class SettingsOptionSets : public OptionSetRegistry {
 protected:
  // A set's mandatory members, as the writer gives them.
  static std::string display_xml() {
    XmlSerializer out;
    EXPECT_EQ(write_text_display_options(out, nullptr, QEL_STR(u"display_options"), STextDisplayOptions(), false),
              QEL_OK);
    return bytes(out.to_text());
  }
  xml_test::ScratchFolder folder;
};

TEST_F(SettingsOptionSets, EmptyPathLeavesTheDefaultSet) {
  EXPECT_EQ(configuration.load(QelDescStr()), QEL_ERR_BAD_FORMAT);
  SQxBivaneAllDocumentsOptions* set = configuration.find_options_set(QEL_STR(u"-"), false);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(bytes(set->preferred_name), "-");
  EXPECT_FALSE(qx_is_null_guid(set->unique_id));
  EXPECT_EQ(bytes(set->display.default_font), "Monospace 10");
}

TEST_F(SettingsOptionSets, FirstLayoutBecomesTheDefaultSet) {
  const std::string path =
      folder.write("first.xml", "<configuration guid='0123456789ABCDEF0123456789ABCDEF' preferred_name='Old'>" +
                                    display_xml() +
                                    "<filters><loading/></filters><edition_options wrap_lines='no'/>"
                                    "<sites><item order='0'><site site_name='s'/></item></sites></configuration>");
  ASSERT_EQ(configuration.load(utf8(path)), QEL_OK);
  SQxBivaneAllDocumentsOptions* set = configuration.find_options_set(QEL_STR(u"-"), false);
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->display.wrap_lines);
  EXPECT_EQ(bytes(set->preferred_name), "-");
  // The root's own members and collections are read too.
  EXPECT_EQ(bytes(configuration.guid()), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(configuration.sites().count(), 1u);
  EXPECT_TRUE(configuration.unread_file().is_empty());

  // Written, it is the current layout: read back the same.
  const std::string written = folder.file("written.xml");
  ASSERT_EQ(configuration.write(utf8(written)), QEL_OK);
  EXPECT_EQ(options_test::xpath(read_text(written), "string(/configuration/sessions/item/@name)"), "-");
  QxClientConfiguration back;
  ASSERT_EQ(back.load(utf8(written)), QEL_OK);
  SQxBivaneAllDocumentsOptions* read = back.find_options_set(QEL_STR(u"-"), false);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->is_equal(*set));
}

// A version-4 file: two sets with a file type labelled "C", the one the
// gathering visits second active, and an isolated set with a file type of
// its own.
TEST_F(SettingsOptionSets, OlderFilesGatherTheSharedLists) {
  const auto set_xml = [&](const std::string& name, const std::string& id, const std::string& guid,
                           const std::string& active, const std::string& label, const std::string& patterns,
                           const std::string& isolation) {
    return "<item name='" + name + "'><options unique_id='" + id + "' preferred_name='" + name + "'>" + display_xml() +
           "<shared_options_cache><file_types_options><item key='0' guid='" + guid +
           "'><value class='SQxBivaneFileTypesOptions' active='" + active + "' label='" + label + "' patterns='" +
           patterns + "' document_type_id='texts'/></item></file_types_options><filters/></shared_options_cache>"
           "<shared_options_isolation file_types_options='" + isolation + "' filters='no'/></options></item>";
  };
  // The sets are visited in the collection's order: the first of "A" and
  // "B" there is the inactive one.
  std::string first = "A", second = "B";
  {
    QxOptionSetCollection order;
    for (const char16_t* key : {u"A", u"B", u"Iso"}) order.get_member(QelDescStr(key), true);
    QxConfig::KeyList keys;
    order.collect_members(keys);
    for (const QelDescStr& key : keys) {
      if (bytes(key) == "A") break;
      if (bytes(key) == "B") std::swap(first, second);
      if (bytes(key) == "B") break;
    }
  }
  const std::string first_guid = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", second_guid = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
  const std::string path = folder.write(
      "v4.xml", "<configuration version='4'><sessions>" +
                    set_xml("A", "11111111111111111111111111111111", first == "A" ? first_guid : second_guid,
                            first == "A" ? "no" : "yes", "C", first == "A" ? "*.c" : "*.cc", "no") +
                    set_xml("B", "22222222222222222222222222222222", first == "B" ? first_guid : second_guid,
                            first == "B" ? "no" : "yes", "C", first == "B" ? "*.c" : "*.cc", "no") +
                    set_xml("Iso", "33333333333333333333333333333333", "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", "yes", "I",
                            "*.i", "yes") +
                    "</sessions></configuration>");
  ASSERT_EQ(configuration.load(utf8(path)), QEL_OK);
  // The application's list: both, inactive, the second renamed.
  QxFileTypeList& gathered = *configuration.shared_documents_options().file_types;
  ASSERT_EQ(gathered.count(), 3u);
  std::vector<std::string> labels;
  for (uint32_t i = 0; i < gathered.count(); ++i) {
    labels.push_back(bytes(gathered.at(i)->label) + " " + bytes(gathered.at(i)->patterns));
    EXPECT_FALSE(gathered.at(i)->active) << i;
  }
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"C *.c", "C 1 *.cc", "I *.i"}));
  // The second's entry came in with its GUID.
  auto* from_second = qel_object_cast<SQxBivaneFileTypesOptions>(
      gathered.find_member_by_guid(QelGuid::from_hex(second_guid.c_str())).get());
  ASSERT_NE(from_second, nullptr);
  EXPECT_EQ(bytes(from_second->label), "C 1");

  // The sets that follow the application take its list with their own
  // active flags back, by GUID; the isolated one keeps its own list.
  const auto list_of = [&](const std::string& key) {
    std::vector<std::string> entries;
    QxFileTypeList& list = *configuration.find_options_set(utf8(key), false)->shared.file_types;
    for (uint32_t i = 0; i < list.count(); ++i)
      entries.push_back(bytes(list.at(i)->label) + (list.at(i)->active ? "+" : "-"));
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& entry : entries) out += entry + ",";
    return out;
  };
  EXPECT_EQ(list_of(first), "C 1-,C-,I-,");
  EXPECT_EQ(list_of(second), "C 1+,C-,I-,");
  EXPECT_EQ(list_of("Iso"), "I+,");

  // Files of version 5 and up keep the lists as they are.
  QxClientConfiguration current;
  const std::string v5 = folder.write(
      "v5.xml", "<configuration version='5'><sessions>" +
                    set_xml("A", "11111111111111111111111111111111", first_guid, "no", "C", "*.c", "no") +
                    "</sessions></configuration>");
  ASSERT_EQ(current.load(utf8(v5)), QEL_OK);
  EXPECT_EQ(current.shared_documents_options().file_types->count(), 0u);
  EXPECT_EQ(current.find_options_set(QEL_STR(u"A"), false)->shared.file_types->count(), 1u);
}

}  // namespace
