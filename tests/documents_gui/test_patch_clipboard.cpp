// The documents' texts on the desktop's clipboard and back, without hooks
// none; patch imports through it: a patch another program
// (xclip) put there applies from left onto right as GNU patch applies it,
// a rejected hunk ends on the clipboard where another program reads it,
// and an empty clipboard gives an empty patch, a warning and success.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_clipboard.h"
#include "documents/doc_export_options.h"
#include "documents/gui/doc_clipboard_gui.h"
#include "gui_common/gui_test.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

// Keeps each message with its level, so that the tests can look up what an import reported.
// Context and time are dropped.
class LoggingUi final : public VqUserInterface {
 public:
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    entries.push_back({level, std::string(message.utf8_str())});
  }
  // Looks for the exact text and returns the level of the first match. Without a match the result
  // is -1, which makes the comparison with an expected level fail.
  int32_t level_of(const std::string& text) const {
    for (const auto& entry : entries)
      if (entry.text == text) return entry.level;
    return -1;
  }
  struct Entry {
    int32_t level;
    std::string text;
  };
  std::vector<Entry> entries;
};

class PatchFromClipboard : public TextDocumentFixture {
 protected:
  PatchFromClipboard() : TextDocumentFixture("bivane_patchclip_") {}
  void SetUp() override {
    TextDocumentFixture::SetUp();
    if (!gui_test::program_exists("xclip")) GTEST_SKIP() << "xclip is missing: scripts/install-deps installs it";
    qx_install_clipboard_text_hooks();
    import_options->input_location.access_mode = 1;
    import_options->preview = false;
    // Side 0 is the left text and side 1 the right one: the patch is read against the left and
    // changes the right.
    import_options->source = 0;
    import_options->target = 1;
  }
  void TearDown() override {
    // The hooks are shared by the whole process. Empty ones restore the state without clipboard
    // access, so that no later test meets these.
    qx_set_text_clipboard_writer({});
    qx_set_text_clipboard_reader({});
    TextDocumentFixture::TearDown();
  }
  // The text on the clipboard, owned by an xclip that serves one request.
  void put_with_xclip(const std::string& text) {
    // The child is a member because it must live until the import has read the clipboard: the text
    // is served by the running xclip, not stored elsewhere.
    xclip = std::make_unique<gui_test::Child>(
        std::vector<std::string>{"xclip", "-i", "-selection", "clipboard", "-t", "UTF8_STRING", "-loops", "1",
                                 "-quiet"},
        text);
    ASSERT_TRUE(xclip->started());
    ASSERT_TRUE(xclip->wait_for_text("Waiting", 10000)) << "xclip did not take the clipboard";
  }
  // Messages go to the log member, and the returned error tells whether the import as a whole
  // succeeded.
  QelSavedError import(QxBivaneTextDocument& document) {
    return document.realize(QX_DIRECTION_INPUT, 0, QxOutputFormat::unix_patch, nullptr, &log, import_options.get());
  }

  // Counted: the import holds a reference while it runs.
  QelSerializableSmartPtr<QxBivaneDocumentUnixPatchImportOptions> import_options{
      new QxBivaneDocumentUnixPatchImportOptions};
  LoggingUi log;
  std::unique_ptr<gui_test::Child> xclip;
};

// Both ends are included: numbered(1, 3) gives three lines, each with its line end.
std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST_F(PatchFromClipboard, APatchFromAnotherProgramAppliesAsGnuPatchDoes) {
  std::string changed = numbered(1, 30);
  changed.replace(changed.find("line 7\n"), 7, "seven\n");
  const std::string left = file("left", numbered(1, 30));
  const std::string right = file("right", numbered(1, 30));
  const std::string made = file("new", changed);
  // The patch leads from left to the changed text. Right starts out equal to left, so the hunk
  // fits it as well.
  const std::string patch = command_output("diff -u '" + left + "' '" + made + "'");
  auto document = open_files(5, left, right);
  put_with_xclip(patch);
  ASSERT_EQ(import(*document).code(), QEL_OK);
  (void)xclip->finish(2000);
  const std::string gnu = (dir / "gnu").string();
  // Starts at -1, so that a command that was not run does not pass for a success.
  int status = -1;
  (void)command_output("printf '%s' '" + patch + "' | patch -s -o '" + gnu + "' '" + left + "' && cmp '" + gnu +
                           "' '" + right + "'",
                       &status);
  // Zero needs both commands to succeed: GNU patch writes its result to a file of its own, leaving
  // left alone, and cmp finds it equal to the right file on disk.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(utf8(document->get_text(1)), changed);
}

TEST_F(PatchFromClipboard, ARejectedHunkEndsOnTheClipboard) {
  const std::string left = file("left", numbered(1, 30));
  const std::string right = file("right", numbered(1, 30));
  auto document = open_files(5, left, right);
  put_with_xclip("--- left\n+++ right\n@@ -3,2 +3,2 @@\n-nowhere\n-at all\n+x\n+y\n");
  // A rejected hunk does not fail the import. It shows only in the log and on the clipboard.
  ASSERT_EQ(import(*document).code(), QEL_OK);
  (void)xclip->finish(2000);
  EXPECT_EQ(log.level_of("rejected patch put in clipboard"), QEL_LOG_INFO);
  // The clipboard is ours now: xclip reads it while events are pumped.
  gui_test::Child reader({"xclip", "-o", "-selection", "clipboard"}, std::string());
  const gui_test::ChildRun run = reader.finish(gui_test::scaled_ms(10000));
  ASSERT_TRUE(run.exited) << run.err;
  // Only the hunk's lines are searched for, as headers may stand before them.
  EXPECT_NE(run.out.find("-nowhere\n-at all\n+x\n+y\n"), std::string::npos) << run.out;
  int status = -1;
  (void)command_output("cmp '" + left + "' '" + right + "'", &status);
  // Both files began with the same text, so equality now means that right was left unchanged.
  EXPECT_EQ(status, 0) << "nothing applied";
}

TEST_F(PatchFromClipboard, AnEmptyClipboardWarnsAndSucceeds) {
  const std::string left = file("left", numbered(1, 3));
  const std::string right = file("right", numbered(1, 3));
  auto document = open_files(5, left, right);
  {
    // The locker holds the clipboard open only within this block. It must be released before the
    // import opens the clipboard itself.
    wxClipboardLocker locker;
    ASSERT_FALSE(!locker);
    wxTheClipboard->Clear();
  }
  ASSERT_EQ(import(*document).code(), QEL_OK);
  EXPECT_EQ(log.level_of("Warning: patch to apply is empty"), QEL_LOG_WARNING);
}

TEST(ClipboardTexts, GoToTheClipboardAndComeBack) {
  qx_install_clipboard_text_hooks();
  const QelDescStr text(wxString::FromUTF8("rejected\n\xc3\xa9\n"), QelEncoding::utf16);
  // Writing and reading are checked apart: first the toolkit reads what the hook wrote, then the
  // hook reads it back.
  ASSERT_EQ(qx_copy_text_to_clipboard(text).code(), QEL_OK);
  {
    wxClipboardLocker locker;
    ASSERT_FALSE(!locker);
    wxTextDataObject read;
    ASSERT_TRUE(wxTheClipboard->GetData(read));
    EXPECT_EQ(std::string(read.GetText().utf8_str()), "rejected\n\xc3\xa9\n");
  }
  QelDescStr back;
  bool offered = false;
  ASSERT_EQ(qx_read_text_from_clipboard(back, offered).code(), QEL_OK);
  EXPECT_TRUE(offered);
  EXPECT_EQ(utf8(back), "rejected\n\xc3\xa9\n");
  // Without hooks the two calls fail with different codes: writing is not supported, reading is a
  // bad state.
  qx_set_text_clipboard_writer({});
  qx_set_text_clipboard_reader({});
  EXPECT_EQ(qx_copy_text_to_clipboard(text).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(qx_read_text_from_clipboard(back, offered).code(), QEL_ERR_BAD_STATE);
  // The failed read also resets its outputs, which still held true and the text from the read
  // before.
  EXPECT_FALSE(offered);
  EXPECT_TRUE(back.is_empty());
}

}  // namespace
