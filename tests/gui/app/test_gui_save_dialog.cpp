// The comparison status's save dialog as the GUI registers it: the file
// dialog's style, title, start folder and proposed name through the
// toolkit choosers' seam, the default extension completed with the
// question before a file of the completed name is replaced, and a cancel.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/filedlg.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "documents/doc_export_options.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "gui/app/gui_save_dialog.h"
#include "gui_common/gui_test.h"
#include "options/records/options_export_options.h"
#include "vfs/gui/vfs_local_browse.h"
#include "vfs/local/vfs_local_url.h"

namespace {

namespace fs = std::filesystem;

struct Call {
  int calls = 0;
  std::string title, folder, name, wildcard;
  int style = 0;
};
Call g_call;
std::string g_answer;
// The filter the user ends on.
int g_index = 0;

std::string utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

wxString fake_file(const wxString& message, const wxString& path, const wxString& name, int* index,
                   const wxString& wildcard, int style, wxWindow*) {
  ++g_call.calls;
  if (index) *index = g_index;
  g_call.title = utf8(message);
  g_call.folder = utf8(path);
  g_call.name = utf8(name);
  g_call.wildcard = utf8(wildcard);
  g_call.style = style;
  return wxString::FromUTF8(g_answer.c_str());
}

std::string path_of(const QxUrlPtr& url) {
  if (!url) return std::string();
  CQELFileName path;
  url->get_path(path);
  return utf8(path.get_path().to_wx_string());
}

class StatusSaveDialog : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("status_save_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    SQxToolkitChoosers fakes = qx_system_choosers();
    fakes.file_selector = fake_file;
    former = qx_set_toolkit_choosers(fakes);
    g_call = Call();
    g_answer.clear();
    g_index = 0;
  }
  void TearDown() override {
    qx_set_toolkit_choosers(former);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    gui_test::GuiTest::TearDown();
  }
  fs::path dir;
  SQxToolkitChoosers former;
};

TEST_F(StatusSaveDialog, TheRegisteredDialogSavesWhereTheUserChoseWithTheExtensionCompleted) {
  // Through the export options, as a save without a known file asks.
  QelSerializableSmartPtr<QxBivaneDocumentStatusExportOptions> options(new QxBivaneDocumentStatusExportOptions);
  g_answer = (dir / "chosen").string();
  int32_t format = 0;
  ASSERT_EQ(options->choose_location(QxOutputFormat::status, nullptr, frame(), &format).code(), QEL_OK);
  EXPECT_EQ(g_call.calls, 1);
  EXPECT_EQ(g_call.title, "Save comparison status...");
  EXPECT_EQ(g_call.style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  EXPECT_EQ(g_call.wildcard, "Merge Status Files (*.zphs)|*.zphs");
  EXPECT_EQ(format, QxOutputFormat::status);
  EXPECT_EQ(path_of(options->output->url), (dir / "chosen.zphs").string());

  // The known file is where the dialog starts.
  g_answer = (dir / "again.zpht").string();
  ASSERT_EQ(options->choose_location(QxOutputFormat::status, nullptr, frame(), &format).code(), QEL_OK);
  EXPECT_EQ(g_call.folder, dir.string());
  EXPECT_EQ(g_call.name, "chosen.zphs");
  EXPECT_EQ(format, QxOutputFormat::merge_template);

  // Cancelled: the location stays, and no text an earlier error left goes
  // with the cancel.
  g_answer.clear();
  (void)QelError(QEL_ERR_FAILED, u"an earlier failure");
  const QelSavedError cancelled = options->choose_location(QxOutputFormat::status, nullptr, frame(), &format);
  EXPECT_EQ(cancelled.code(), QEL_ERR_CANCELED);
  EXPECT_EQ(cancelled.get_message().to_wx_string().Find("earlier"), wxNOT_FOUND);
  EXPECT_EQ(path_of(options->output->url), (dir / "again.zpht").string());
}

TEST_F(StatusSaveDialog, ANameWithoutExtensionTakesTheOneOfTheFilterChosen) {
  // "Save comparison..." offers status files first and templates second;
  // its default extension is the template's.
  QelSerializableSmartPtr<QxBivaneDocumentStatusExportOptions> options(new QxBivaneDocumentStatusExportOptions);
  struct Case {
    int index;
    const char* file;
    int32_t format;
  };
  for (const Case c : {Case{0, "mine.zphs", QxOutputFormat::status}, Case{1, "mine.zpht", QxOutputFormat::merge_template},
                       Case{7, "mine.zpht", QxOutputFormat::merge_template}}) {
    SCOPED_TRACE(c.index);
    g_index = c.index;
    g_answer = (dir / "mine").string();
    int32_t format = 0;
    ASSERT_EQ(options->choose_location(QxOutputFormat::status_or_template, nullptr, frame(), &format).code(), QEL_OK);
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(path_of(options->output->url), (dir / c.file).string());
  }
  // A filter of every file leaves the default.
  g_index = 1;
  g_answer = (dir / "any").string();
  QxUrlPtr chosen;
  ASSERT_EQ(qx_choose_status_file(nullptr, QelDescStr(u"Save"), QelDescStr(u"zphs"),
                                  QelDescStr(u"Merge Status Files (*.zphs)|*.zphs|All files (*.*)|*.*"), nullptr,
                                  frame(), chosen)
                .code(),
            QEL_OK);
  EXPECT_EQ(path_of(chosen), (dir / "any.zphs").string());
}

TEST_F(StatusSaveDialog, ACompletedNameThatExistsIsReplacedOnlyWhenTheUserSaysSo) {
  std::ofstream((dir / "kept.zphs").string()) << "kept";
  g_answer = (dir / "kept").string();
  struct Case {
    int answer;
    int32_t code;
  };
  for (const Case c : {Case{wxID_NO, QEL_ERR_CANCELED}, Case{wxID_YES, QEL_OK}}) {
    SCOPED_TRACE(c.answer);
    auto asked = gui_test::answer_next_dialog(c.answer);
    QxUrlPtr chosen;
    const QelSavedError result = qx_choose_status_file(nullptr, QelDescStr(u"Save"), QelDescStr(u"zphs"),
                                                       QelDescStr(u"*.zphs"), nullptr, frame(), chosen);
    EXPECT_EQ(result.code(), c.code);
    EXPECT_TRUE(asked->seen);
    EXPECT_NE(asked->message.Find("already exists"), wxNOT_FOUND) << asked->message;
    EXPECT_EQ(path_of(chosen), c.code == QEL_OK ? (dir / "kept.zphs").string() : std::string());
  }
  // A name with its extension was asked about by the dialog itself.
  g_answer = (dir / "kept.zphs").string();
  auto asked = gui_test::answer_next_dialog(wxID_NO);
  QxUrlPtr chosen;
  EXPECT_EQ(qx_choose_status_file(nullptr, QelDescStr(u"Save"), QelDescStr(u"zphs"), QelDescStr(u"*.zphs"), nullptr,
                                  frame(), chosen)
                .code(),
            QEL_OK);
  EXPECT_FALSE(asked->seen);
  // Choosing writes nothing.
  std::string kept;
  std::getline(std::ifstream((dir / "kept.zphs").string()), kept);
  EXPECT_EQ(kept, "kept");
}

}  // namespace
