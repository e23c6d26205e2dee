// The text document type: its registration, activities, commands,
// statistics layout, script class, the window registry's page providers
// and data objects, and the sources made from texts.
#include "documents/text/doc_text_type.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "documents/doc_interfaces.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_options.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_test_util.h"

namespace {

using xml_test::bytes;

QxBivaneTextDocumentType& type() { return qx_text_document_type(); }

// The wide copy has to stay in a named local: the pointer from get_data() is read while the string
// is being built. A unit takes two bytes, so the byte length is halved; six bytes give three
// units.
std::u16string units(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  return std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2);
}

// Expected identifiers are resolved from their XRC names, so the tests hold whatever numbers those
// names get.
int32_t id_of(const char16_t* xrc_name) { return qx_resolve_xrc_id(QelDescStr(xrc_name)); }

TEST(TextDocumentType, DescriptionAndRegistration) {
  // Compares addresses: the lookup by key has to hand out the very object that the accessor
  // returns, not an equal copy.
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QEL_STR(u"texts")), &type());
  const SQxDocumentTypeDescription& d = type().description();
  EXPECT_EQ(bytes(d.mime_pattern), "text/*");
  EXPECT_EQ(bytes(type().get_label(true)), "Text Document");
  EXPECT_EQ(bytes(type().get_label(false)), "Text Editor");
  EXPECT_EQ(d.comparison_options_class, wxCLASSINFO(QxBvTextDiffOptions));
  EXPECT_EQ(d.file_type_options_class, wxCLASSINFO(QxBvTextFileTypeOptions));
  EXPECT_TRUE(type().has_viewer());
  EXPECT_FALSE(type().works_on_folders());
  EXPECT_EQ(type().recognition_priority(), 1000);
  EXPECT_EQ(type().get_type_number(), 601);
  // Stops the test here, since the next line calls through this pointer.
  ASSERT_NE(d.recognizer_factory, nullptr);
  // The object made by the factory lives only to the end of this statement, so the cast pointer is
  // compared with null and not kept.
  EXPECT_NE(dynamic_cast<QelMime::SimpleTextRecognizer*>(d.recognizer_factory().get()), nullptr);
  // The options model's entry, by which option sets make the classes.
  ASSERT_NE(type().options_entry(), nullptr);
  EXPECT_EQ(type().options_entry()->options_class, wxCLASSINFO(QxBvTextDiffOptions));
  EXPECT_EQ(type().options_entry()->file_type_options_class, wxCLASSINFO(QxBvTextFileTypeOptions));
  // Both option classes are made by name.
  for (const wxChar* name : {wxT("QxBvTextDiffOptions"), wxT("QxBvTextFileTypeOptions")}) {
    // wxWidgets finds the class by name in its run-time class table and returns null for a name it
    // doesn't know, which the next check reports together with the name.
    wxObject* made = wxCreateDynamicObject(name);
    EXPECT_NE(qel_object_cast<IQxConfigurationObject>(made), nullptr) << name;
    // The created object is a raw pointer owned by the caller; the smart pointer takes it over for
    // the rest of this pass.
    QelSerializableSmartPtr<IQxConfigurationObject> owner(qel_object_cast<IQxConfigurationObject>(made));
  }
}

// Only the import mode looks at the format: formats 1 and 2 are refused and 3 is accepted, while
// the other modes pass with each format tried, even an unknown mode with 9.
TEST(TextDocumentType, ActivitiesImportOnlyPatches) {
  using A = QxBivaneDocumentSActivity;
  struct Case {
    int32_t mode, format;
    bool accepted;
  } cases[] = {
      {A::kView, A::kNoFormat, true}, {A::kMerge, 0, true},  {A::kExport, 4, true}, {A::kExport, 3, true},
      {A::kUnknown, 9, true},         {A::kImport, 1, false}, {A::kImport, 2, false}, {A::kImport, 3, true},
  };
  for (const Case& c : cases) {
    A activity;
    activity.mode = c.mode;
    activity.format = c.format;
    // Starts as true so that the call has to clear it itself, for refused activities too. With
    // false here, a call that never wrote the flag would pass unnoticed.
    bool exclude = true;
    EXPECT_EQ(type().accepts_activity(nullptr, activity, nullptr, exclude), c.accepted) << c.mode << "/" << c.format;
    EXPECT_FALSE(exclude);
  }
}

TEST(TextDocumentType, CommandTable) {
  // Static storage keeps the rows alive after the test body, so a table that holds on to their
  // addresses stays valid.
  static const SQxDocumentCommandDefinition kCommon[] = {
      {u"ID_MERGE_RESOLVE_CONFLICT_L", 0, 3, u"resolve_left", nullptr, nullptr},
      {u"ID_MERGE_RESOLVE_CONFLICT_R", 0, 3, u"resolve_right", nullptr, nullptr},
  };
  // Has to come before the lookups of resolve_left and resolve_right, which succeed only through
  // these rows. Nothing in the test takes the rows out again.
  QxBivaneDocumentType::add_common_commands(kCommon, 2);
  const QxDocumentCommandTable& table = type().get_table();
  // The exact size of the type's own table, without the common rows. Adding or removing a command
  // of the type means changing this number.
  ASSERT_EQ(table.commands().size(), 31u);

  EXPECT_EQ(type().find_command(QEL_STR(u"edit_goto_line")), id_of(u"ID_EDIT_GOTO_LINE"));
  EXPECT_EQ(bytes(table.find(id_of(u"ID_EDIT_GOTO_LINE"))->shortcut), "Ctrl-G");
  // Rows 1 to 3 have no name here: their names come from the common table.
  for (const char16_t* xrc : {u"ID_MERGE_RESOLVE_CONFLICT_L", u"ID_MERGE_RESOLVE_CONFLICT_O",
                              u"ID_MERGE_RESOLVE_CONFLICT_R"}) {
    const SQxDocumentCommand* command = table.find(id_of(xrc));
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->name.is_empty());
    EXPECT_EQ(command->kind, 10);
  }
  // The table alone knows nothing of the common names and answers -1; find_command of the type
  // goes on to the common rows and gets the identifier.
  EXPECT_EQ(table.find_id_by_name(QEL_STR(u"resolve_left")), -1);
  EXPECT_EQ(type().find_command(QEL_STR(u"resolve_left")), id_of(u"ID_MERGE_RESOLVE_CONFLICT_L"));
  EXPECT_EQ(type().find_command(QEL_STR(u"resolve_right")), id_of(u"ID_MERGE_RESOLVE_CONFLICT_R"));

  // An empty name or icon is an expected value too: the command must have none, and the comparison
  // is not skipped.
  struct Row {
    const char16_t* xrc;
    int32_t kind;
    const char* name;
    const char* icon;
  } rows[] = {
      {u"ID_MERGE_RESOLVE_CONFLICT_LR", 10, "resolve_left_then_right", "resolve-conflict-left-right"},
      {u"ID_MERGE_RESOLVE_CONFLICT_INLINE", 10, "resolve_inline", "resolve-conflict-inline"},
      {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_RL", 10, "resolve_inline_right_then_left", ""},
      {u"ID_MERGE_RESOLVE_CONFLICT_REMOVE_ORPHANS", 10, "resolve_remove_orphans", "remove-orphans"},
      {u"ID_MERGE_RESOLVE_CONFLICT_NONE", 10, "", ""},
      {u"ID_GOTO_NEXT_UNRESOLVED_CONFLICT", 7, "", ""},
      {u"ID_OPTIONS_IGNORE_CASE", 17, "options_toggle_ignore_text_case", ""},
      {u"ID_OPTIONS_BLANK_LINES_EMPTY", 17, "options_toggle_blank_lines_as_empty", ""},
      {u"ID_OPTIONS_SHOW_SPACES", 16, "options_toggle_show_whitespaces", ""},
      {u"ID_OPTIONS_WRAP_LINES", 16, "options_toggle_wrap_lines", ""},
  };
  for (const Row& row : rows) {
    const SQxDocumentCommand* command = table.find(id_of(row.xrc));
    ASSERT_NE(command, nullptr);
    // The kind is asked of the type by identifier, while name and icon are read from the table's
    // record, so both ways to a command are covered.
    EXPECT_EQ(type().get_command_kind(command->id), row.kind);
    EXPECT_EQ(bytes(command->name), row.name);
    EXPECT_EQ(bytes(command->icon), row.icon);
    // Checks the way back from name to identifier, which a command without a name doesn't have.
    if (*row.name) {
      EXPECT_EQ(type().find_command(command->name), command->id);
    }
  }
  // The toolkit's select-all identifier, kind 0.
  EXPECT_TRUE(type().has_command(5037));
  // Checked after has_command, so that the 0 is known to be the kind of a command the type has.
  EXPECT_EQ(type().get_command_kind(5037), 0);
}

// The identifiers are sums. Pairs 0,1 and 0,2 and 1,2 add 0, 10000 and 20000, and the conflicts
// part adds 100000. So 21036 is 20000 + 1036, the changed lines of pair 1,2, and 111039 is 100000
// + 10000 + 1039, the unchanged lines of pair 0,2 among the conflicts. The member count at the end
// comes to 95 + 9 - 7 = 97.
TEST(TextDocumentType, StatisticsLayout) {
  for (uint32_t i = 0; i < QxBivaneTextDocumentType::kPairStatisticsCount; ++i) {
    EXPECT_EQ(QxBivaneTextDocumentType::pair_statistics()[i].name.encoding, QelEncoding::us_ascii);
    EXPECT_EQ(QxBivaneTextDocumentType::pair_statistics()[i].type, 1u);
  }
  const QelRefPtr<QelDataSetProfile> layout = type().get_statistics_profile();
  // Samples from each block instead of the whole layout. The entry 9900 has an empty name, yet it
  // must still be found as a member.
  const struct {
    int32_t id;
    const char16_t* name;
  } expected[] = {
      {1000, u"all/pair[@roles='0,1']/granularity[@type='files-text']/@changed"},
      {11034, u"all/pair[@roles='0,2']/granularity[@type='blocks']/@ignored"},
      {21036, u"all/pair[@roles='1,2']/granularity[@type='lines']/@changed"},
      {21040, u"all/pair[@roles='1,2']/granularity[@type='lines']/@ignored"},
      {101035, u"all/granularity[@type='blocks']/@conflict"},
      {101031, u"conflicts/pair[@roles='0,1']/granularity[@type='blocks']/@inserted"},
      {111039, u"conflicts/pair[@roles='0,2']/granularity[@type='lines']/@unchanged"},
      {9900, u""},
      // The file items the document's statistics set.
      {20001, u"all/pair[@roles='1,2']/granularity[@type='files']/@changed"},
      {100006, u"all/granularity[@type='files']/@inerror"},
  };
  for (const auto& e : expected) {
    const QelDataSetProfile::SDataDescription* member = layout->get_member_by_id(e.id);
    ASSERT_NE(member, nullptr) << e.id;
    EXPECT_EQ(units(member->name), std::u16string(e.name)) << e.id;
    EXPECT_EQ(member->type, QelDataType::int64);
  }
  // The conflict counter without a key shares the conflict counter.
  const QelDataSetProfile::SDataDescription* shared = layout->get_member_by_id(109901);
  ASSERT_NE(shared, nullptr);
  // An alias names the identifier of the member whose value it shares; 101035 is the blocks'
  // conflict counter checked in the list above.
  EXPECT_EQ(shared->alias_of, 101035);
  // Five parts of the seven file items and twelve counters, the global
  // block's seven and two; the conflicts of the first pair share the global
  // block's file items.
  EXPECT_EQ(layout->member_count(), 5u * (7u + 12u) + (7u + 2u) - 7u);
}

TEST(TextDocumentType, ScriptClassTextDocumentOverDocument) {
  vfs_test::Interpreter interpreter;
  // A bare Document class for the interpreter, so that the type's script class has a base to
  // attach to without the real document classes.
  static const QelScriptClassDescriptor kBase[] = {
      {QEL_STR(u"Document"), QelDescStr(), wxCLASSINFO(QelInterpretObject), nullptr, 0}};
  const SQelScriptRegistration base{nullptr, 0, kBase, 1};
  ASSERT_EQ(interpreter.instance().register_classes(base, nullptr), 0);
  ASSERT_NE(type().description().script_classes, nullptr);
  // Comes after the base registration because TextDocument is linked to the Document class that
  // the interpreter already has.
  ASSERT_EQ(interpreter.instance().register_classes(*type().description().script_classes, nullptr), 0);
  QelVariant document, text_document;
  interpreter.instance().get_global(document, QEL_STR(u"Document"));
  interpreter.instance().get_global(text_document, QEL_STR(u"TextDocument"));
  ASSERT_TRUE(document.is_object());
  ASSERT_TRUE(text_document.is_object());
  // Compares the objects themselves: the prototype of TextDocument has to be the registered
  // Document, not another object of that name.
  EXPECT_EQ(text_document.object()->get_prototype(interpreter.stack()), document.object());
}

// --- the window registry's parts -------------------------------------------------------

class TestPanelProvider final : public IQxPanelProvider {
 public:
  // Keeps the class name it was asked for, which is how a test sees what the type requested.
  explicit TestPanelProvider(std::string text) : name(std::move(text)) {}
  void add_reference() const override { ++count; }
  // The count starts at zero, so the first counted pointer makes it one and the last release
  // deletes the object. It must therefore be created with new, and nothing may touch a member
  // after the delete.
  void release() const override {
    if (--count == 0) delete this;
  }
  std::string name;
  mutable int count = 0;
};

// A stand-in of the toolkit's data object: the tests' reader knows it.
struct TestTextData {
  // Kept apart from the text, because an object without text is a different case from one whose
  // text is empty.
  bool has_text;
  std::string text;
};
// The result is only an opaque handle. It is no real wxDataObject, so calling a method on it would
// be undefined behaviour; the reader registered in SetUp casts it back. It is valid as long as the
// data passed in.
wxDataObject* as_data(TestTextData& data) { return reinterpret_cast<wxDataObject*>(&data); }

class TextTypeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pasted text ends up in a file on disk, which is reached through local URLs.
    register_local_file_system_plugin();
    SQxDocumentWindows windows;
    windows.create_panel_provider = [](const QelDescStr& name) {
      return QelRefPtr<IQxPanelProvider>(new TestPanelProvider(bytes(name)));
    };
    windows.get_data_object_text = [](wxDataObject* data, QelDescStr& text) {
      const TestTextData* held = reinterpret_cast<const TestTextData*>(data);
      // Returns before the output is written, so a refused object leaves the caller's text as it
      // was.
      if (!held->has_text) return false;
      text = xml_test::utf8(held->text);
      return true;
    };
    qx_register_document_windows(QEL_STR(u"texts"), windows);
  }
  // Also runs after the tests that have removed the entry themselves, so removing an absent entry
  // has to be harmless.
  void TearDown() override { qx_unregister_document_windows(QEL_STR(u"texts")); }
};

// Binary mode keeps the byte order mark and the line ends as stored. A file that can't be opened
// gives an empty string, just as an empty file does.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string path_of(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return bytes(path.get_path());
}

TEST_F(TextTypeWindows, PanelProvidersByClassName) {
  const QelRefPtr<IQxPanelProvider> comparison = type().create_comparison_panel_provider();
  const QelRefPtr<IQxPanelProvider> file_type = type().create_file_type_panel_provider();
  ASSERT_TRUE(comparison && file_type);
  // The downcast is valid because the factory registered in SetUp makes nothing but this class.
  EXPECT_EQ(static_cast<TestPanelProvider*>(comparison.get())->name, "QxBivaneTextDiffPanelProvider");
  EXPECT_EQ(static_cast<TestPanelProvider*>(file_type.get())->name, "QxBivaneTextFileTypePanelProvider");
  // The returned pointer must hold the only reference; a higher count would mean a reference left
  // behind on the way, and the provider would never be deleted.
  EXPECT_EQ(static_cast<TestPanelProvider*>(comparison.get())->count, 1);
  // Without the GUI's entry: none, and no data object.
  qx_unregister_document_windows(QEL_STR(u"texts"));
  EXPECT_FALSE(type().create_comparison_panel_provider());
  EXPECT_FALSE(type().create_file_type_panel_provider());
  EXPECT_EQ(type().create_data_object(), nullptr);
}

// The source starts with an old title, the output flag and an encoding, so the checks show that
// each of them is replaced and not merely left at its default.
TEST_F(TextTypeWindows, PastedTextBecomesAReadOnlyTemporaryFileTitledClipboard) {
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  source->title = QEL_STR(u"old");
  source->output = true;
  source->loading().encoding = 1252;
  TestTextData data{true, "line 1\n\xc3\xa9t\xc3\xa9\n"};
  const QelSavedError made = type().make_source_from_data(as_data(data), *source);
  ASSERT_EQ(made.code(), QEL_OK);
  EXPECT_EQ(bytes(source->title), "Clipboard");
  EXPECT_FALSE(source->output);
  // The earlier 1252 must not survive: the new file is UTF-8, and reading it with the old encoding
  // would garble the accented letters.
  EXPECT_EQ(source->loading().encoding, QelEncoding::unspecified);
  ASSERT_TRUE(source->url);
  EXPECT_TRUE(source->url->is_auto_delete());
  EXPECT_TRUE(source->url->flags() & QxUrlFlag::kReadOnly);
  // Copied out as a plain string, since the path is still needed after the source has given up its
  // URL.
  const std::string path = path_of(source->url.get());
  EXPECT_NE(path.find("/qel"), std::string::npos) << path;
  // UTF-8 with its mark, the text as it was.
  EXPECT_EQ(file_bytes(path), "\xef\xbb\xbfline 1\n\xc3\xa9t\xc3\xa9\n");
  struct stat info {};
  // Proves that the file exists first; otherwise the failing stat at the end would also pass for a
  // file that was never made.
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The file goes with the source's URL.
  source->set_url(nullptr);
  EXPECT_NE(::stat(path.c_str(), &info), 0) << path;
}

// Each failure has its own code: no text in the object, no object at all, and no registered entry
// to read it with. After all three the source still has its title and no URL.
TEST_F(TextTypeWindows, ADataObjectWithoutTextLeavesTheSourceAlone) {
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  source->title = QEL_STR(u"kept");
  TestTextData empty{false, ""};
  EXPECT_EQ(type().make_source_from_data(as_data(empty), *source).code(), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(type().make_source_from_data(nullptr, *source).code(), QEL_ERR_INVALID_PARAMETER);
  // Has to follow the first two calls, whose codes are expected while the reader is still
  // registered.
  qx_unregister_document_windows(QEL_STR(u"texts"));
  TestTextData data{true, "x"};
  EXPECT_EQ(type().make_source_from_data(as_data(data), *source).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(bytes(source->title), "kept");
  EXPECT_FALSE(source->url);
}

TEST_F(TextTypeWindows, SourceTextOfTwoSourcesAreTwoFiles) {
  QelSerializableSmartPtr<SSourceDescription> left(new SSourceDescription), right(new SSourceDescription);
  ASSERT_EQ(qx_set_source_text(QEL_STR(u"a"), *left).code(), QEL_OK);
  ASSERT_EQ(qx_set_source_text(QelDescStr(), *right).code(), QEL_OK);
  // Both sources are alive here, so a shared path would let the second text overwrite the first.
  EXPECT_NE(path_of(left->url.get()), path_of(right->url.get()));
  // An empty text still makes a file, which holds just the three bytes of the UTF-8 mark.
  EXPECT_EQ(file_bytes(path_of(right->url.get())), "\xef\xbb\xbf");
  // Setting a text gives no title; the title Clipboard belongs to the path through
  // make_source_from_data.
  EXPECT_TRUE(left->title.is_empty());
}

}  // namespace
