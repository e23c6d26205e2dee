// File-type files: an export judged by its bytes and xmllint, the import
// back and its three failures through the error hook, and the factory
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "options/filetypes/options_file_type_files.h"
#include "options/options_error_display.h"
#include "options_test_file_types.h"
#include "options_test_xml.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_tool_util.h"

namespace {

using options_test::bytes;
using options_test::utf8;

// One call of the hook, copied out so that the checks can read it after the error itself is gone.
struct Shown {
  int32_t code;
  std::string text;
};
std::vector<Shown> g_shown;

// Keeps an error without a description as an empty text, so a test that needs a message has to
// check for a non-empty one.
void record(const QelSavedError& error) noexcept {
  g_shown.push_back({error.code(), error.description() ? bytes(error.description()->text) : std::string()});
}

class FileTypeFiles : public ::testing::Test {
 protected:
  // Runs before each test. The recorded errors are global and outlive a test, so they are emptied
  // here; otherwise the checks on their number would count those of an earlier test.
  void SetUp() override {
    register_local_file_system_plugin();
    types = &test_document_types();
    g_shown.clear();
    previous = set_options_error_display_hook(&record);
  }
  void TearDown() override {
    // Gives back the hook that SetUp found, so that tests of other fixtures in the same program do
    // not record here.
    set_options_error_display_hook(previous);
    release_file_system_plugins();
  }
  // The named file need not exist; some tests build the URL of a missing file or folder on
  // purpose.
  QxUrlPtr url(const std::string& name) { return make_local_url(utf8(folder.file(name)), false); }
  std::string read(const std::string& name) {
    // Binary mode keeps the bytes as they were written, which the check of the leading mark relies
    // on. A file that cannot be opened reads as an empty text.
    std::ifstream in(folder.file(name), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  const TestDocumentTypes* types = nullptr;
  QxOptionsErrorDisplay previous = nullptr;
  xml_test::ScratchFolder folder;
};

TEST_F(FileTypeFiles, AFailedWriteIsShownWithItsMessageAndMakesNoFile) {
  auto file_type = make_file_type(types->texts, "*.c", "C sources");
  // The parent folder does not exist, so the file cannot be created however good the content is.
  QxUrlPtr target = url("missing-folder/c.zphft");
  EXPECT_FALSE(write_file_type_file(target.get(), *file_type));
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_NE(g_shown[0].code, QEL_OK);
  EXPECT_FALSE(g_shown[0].text.empty());
  EXPECT_FALSE(std::filesystem::exists(folder.file("missing-folder/c.zphft")));
}

TEST_F(FileTypeFiles, ExportedFileIsMarkedUtf8AndImportsEqual) {
  // The label holds two letters outside ASCII, each two bytes in UTF-8, so the comparison after
  // the import also covers the encoding.
  auto file_type = make_file_type(types->texts, "*.c; *.h", "C \xC3\xA9l\xC3\xA8ve");
  // 3 differs from the default of 4, so the value has to travel through the file for the import to
  // compare equal.
  static_cast<QxBvTextFileTypeOptions*>(file_type->options.get())->tab = 3;
  ASSERT_TRUE(write_file_type_file(url("c.zphft").get(), *file_type));
  const std::string text = read("c.zphft");
  // Asserted first because substr(3) throws on a text shorter than three bytes.
  ASSERT_GE(text.size(), 3U);
  // These three bytes are the UTF-8 byte order mark. The checks on the text strip it, while the
  // xmllint run below gets the file with it.
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  xml_test::expect_well_formed({text.substr(3)});
  if (xml_test::have_tool("xmllint")) {
    const std::string path = folder.file("c.zphft");
    // Error output is merged into the captured text, so an empty answer means that xmllint had no
    // complaint.
    EXPECT_EQ(xml_test::run("xmllint --noout " + path + " 2>&1"), "");
    EXPECT_EQ(options_test::xpath(text.substr(3), "name(/*)"), "configuration-object");
    EXPECT_EQ(options_test::xpath(text.substr(3), "string(/configuration-object/@version)"), "1");
    EXPECT_EQ(options_test::xpath(text.substr(3), "string(/configuration-object/@class)"), "SQxBivaneFileTypesOptions");
  }
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> imported;
  ASSERT_TRUE(read_file_type_file(url("c.zphft").get(), imported));
  ASSERT_TRUE(imported);
  EXPECT_TRUE(imported->is_equal(*file_type));
  EXPECT_TRUE(g_shown.empty());

  // Specific options are exported as a new file type of their type.
  QxBvTextFileTypeOptions options;
  options.tab = 7;
  // No document type is named here. It is found from the class of the options, which is the one
  // registered for texts, and the label becomes that type's singular name, Text.
  ASSERT_TRUE(write_file_type_file(url("options.zphft").get(), options));
  // The pointer still holds the first import, so the checks that follow also show that a
  // successful read replaces the target.
  ASSERT_TRUE(read_file_type_file(url("options.zphft").get(), imported));
  EXPECT_EQ(imported->document_type, types->texts);
  EXPECT_EQ(bytes(imported->label), "Text");
  EXPECT_TRUE(imported->active);
  EXPECT_EQ(static_cast<QxBvTextFileTypeOptions*>(imported->options.get())->tab, 7);
  // Anything else is refused and writes nothing.
  QelSerializableSmartPtr<QxFileTypeList> list = qx_new_file_type_list();
  EXPECT_FALSE(write_file_type_file(url("list.zphft").get(), *list));
  EXPECT_FALSE(std::filesystem::exists(folder.file("list.zphft")));
  ASSERT_EQ(g_shown.size(), 1U);
  EXPECT_EQ(g_shown[0].code, QEL_ERR_TYPE);
}

TEST_F(FileTypeFiles, ImportFailuresGoThroughTheHookAndKeepTheTarget) {
  struct Case {
    const char* content;
    int32_t code;
    // Null where only the code is checked and not the wording.
    const char* text;
  };
  // The first two documents parse but name the wrong class or none. The third has the file type's
  // four attributes but no version, and the fourth ends inside its tag, so parsing itself fails.
  const Case cases[] = {
      {"<configuration-object version='1' class='QxBvTextFileTypeOptions'/>", QEL_ERR_BAD_FORMAT,
       "unexpected object type QxBvTextFileTypeOptions"},
      {"<configuration-object version='1'/>", QEL_ERR_BAD_FORMAT, "no object to load"},
      {"<configuration-object class='SQxBivaneFileTypesOptions' active='yes' label='' patterns='' "
       "document_type_id='texts'/>",
       QEL_ERR_XML_NODE, nullptr},
      {"<configuration-object version='1'", QEL_ERR_XML_FORMAT, nullptr},
  };
  auto kept = make_file_type(types->texts, "*.kept");
  for (const Case& c : cases) {
    g_shown.clear();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read below.
    std::ofstream(folder.file("bad.zphft"), std::ios::binary) << c.content;
    // Starts from the same object for each row. The check below compares addresses, so even an
    // equal replacement would count as a change.
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> target = kept;
    EXPECT_FALSE(read_file_type_file(url("bad.zphft").get(), target)) << c.content;
    EXPECT_EQ(target.get(), kept.get()) << c.content;
    ASSERT_EQ(g_shown.size(), 1U) << c.content;
    EXPECT_EQ(g_shown[0].code, c.code) << c.content;
    if (c.text) {
      EXPECT_EQ(g_shown[0].text, c.text);
    }
  }
}

TEST_F(FileTypeFiles, FactoryFolderLoadsGoodFilesOnlyIntoAnEmptyList) {
  auto a = make_file_type(types->texts, "*.a", "A");
  auto b = make_file_type(types->binaries, "*.b", "B");
  ASSERT_TRUE(write_file_type_file(url("a.zphft").get(), *a));
  // The upper-case extension has to be recognised too, although user patterns are matched by exact
  // case.
  ASSERT_TRUE(write_file_type_file(url("B.ZPHFT").get(), *b));
  std::ofstream(folder.file("broken.zphft")) << "<configuration-object version='1'>";
  std::ofstream(folder.file("notes.txt")) << "not a file type";
  std::filesystem::create_directory(folder.file("sub.zphft"));

  auto list = qx_new_file_type_list();
  // Of the five entries two load. broken.zphft, which lacks its end tag, is the one error shown;
  // notes.txt and the folder sub.zphft are passed over without any.
  EXPECT_EQ(load_file_types_from_folder(utf8(folder.path()), *list), 2U);
  ASSERT_EQ(list->count(), 2U);
  ASSERT_EQ(g_shown.size(), 1U);
  // Name order: "B.ZPHFT" before "a.zphft".
  EXPECT_TRUE(list->at(0)->is_equal(*b));
  EXPECT_TRUE(list->at(1)->is_equal(*a));
  // A loaded member needs an identity of its own, because choosing a file type answers with the
  // member's GUID.
  EXPECT_FALSE(qx_is_null_guid(list->get_member_guid_by_number(1)));

  // A list with any member is left alone; a missing folder loads nothing.
  EXPECT_EQ(load_file_types_from_folder(utf8(folder.path()), *list), 0U);
  EXPECT_EQ(list->count(), 2U);
  auto empty = qx_new_file_type_list();
  EXPECT_EQ(load_file_types_from_folder(utf8(folder.file("absent")), *empty), 0U);
}

}  // namespace
