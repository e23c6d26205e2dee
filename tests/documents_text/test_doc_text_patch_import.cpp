// Patches imported into a text document's source: GNU diff's normal,
// context and unified output of real pairs turns the left file into the
// right one (cmp judges), a spoiled hunk is rejected alone and offered as
// a patch, a patch of a missing file onto an existing one is rejected
// whole, a simulation writes nothing, a failed write keeps the old bytes,
// a multi-item import writes its rejections beside the source, and a large
// single text patched in place equals GNU patch's output while a holder of
// its old text keeps that text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_clipboard.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_patch_import.h"
#include "foundation/core/qel_error_codes.h"
#include "tests/documents_text/text_document_fixture.h"
#include "vfs/vfs_url_text.h"
#include "vfs/vfs_user_settings.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class LoggingUi final : public VqUserInterface {
 public:
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    entries.push_back({level, utf8(QelDescStr(message))});
  }
  struct Entry {
    int32_t level;
    std::string text;
  };
  std::vector<Entry> entries;
};

class PatchImport : public TextDocumentFixture {
 protected:
  PatchImport() : TextDocumentFixture("bivane_patchin_") {}

  // The level of the first entry with the text, -1 when none.
  int32_t logged(const std::string& text) const {
    for (const auto& entry : log.entries)
      if (entry.text == text) return entry.level;
    return -1;
  }

  QelSmartPtr<QxTextPatchImportData> patch_data(const std::string& text) {
    QelSmartPtr<QxTextPatchImportData> data(new QxTextPatchImportData);
    data->text = desc(text);
    return data;
  }
  QelSavedError import(QxBivaneTextDocument& document, QxTextPatchImportData& data, int32_t source = 0,
                       int32_t target = 0, SVqUserSettings* settings = nullptr,
                       QxTextPatchImportState* state = nullptr) {
    import_options.source = source;
    import_options.target = target;
    return document.import_patch(QxOutputFormat::unix_patch, &data, &import_options, settings, &log, state);
  }

  QxBivaneDocumentUnixPatchImportOptions import_options;
  LoggingUi log;
};

std::string lines_of(int from, int to, const std::string& prefix) {
  std::string text;
  for (int i = from; i <= to; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

TEST_F(PatchImport, GnuDiffOutputTurnsTheLeftFileIntoTheRightOne) {
  const std::string original = lines_of(1, 30, "line") + "tail without end";
  std::string changed = original;
  changed.replace(changed.find("line3\n"), 6, "three\nthree and a half\n");
  changed.replace(changed.find("line17\n"), 7, "");
  changed.replace(changed.find("line25\n"), 7, "line25\ninserted\n");
  changed += " now ended\n";
  for (const char* form : {"", "-u", "-c"}) {
    const std::string left = file("left.txt", original);
    const std::string right = file("right.txt", changed);
    const std::string patch = command_output(std::string("diff ") + form + " '" + left + "' '" + right + "'");
    ASSERT_FALSE(patch.empty()) << form;
    auto document = open_files(5, left, right);
    auto data = patch_data(patch);
    log.entries.clear();
    EXPECT_EQ(import(*document, *data).code(), QEL_OK) << form;
    int status = -1;
    (void)command_output("cmp '" + left + "' '" + right + "'", &status);
    EXPECT_EQ(status, 0) << form << "\n" << read_file(left);
    // The document reads the patched file again.
    EXPECT_EQ(utf8(document->get_text(0)), changed) << form;
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().level, QEL_LOG_INFO);
    EXPECT_EQ(log.entries.back().text, "Patch for item " + left + " was applied successfully");
    EXPECT_TRUE(data->last_rejected_patch.is_empty());
  }
}

TEST_F(PatchImport, ASpoiledHunkIsRejectedAloneAndOfferedAsAPatch) {
  const std::string original = lines_of(1, 40, "line");
  std::string changed = original;
  changed.replace(changed.find("line5\n"), 6, "five\n");
  changed.replace(changed.find("line30\n"), 7, "thirty\n");
  const std::string left = file("left.txt", original);
  const std::string right = file("right.txt", changed);
  std::string patch = command_output("diff -u '" + left + "' '" + right + "'");
  // The second hunk's context no longer matches anything.
  for (const char* context : {" line28\n", " line29\n", " line31\n", " line32\n"}) {
    const size_t at = patch.find(context);
    ASSERT_NE(at, std::string::npos);
    patch.replace(at, 1, " spoiled");
  }
  auto document = open_files(5, left, right);
  auto data = patch_data(patch);
  std::string clipboard;
  qx_set_text_clipboard_writer([&clipboard](const QelDescStr& text) {
    clipboard = utf8(text);
    return QelError(QEL_OK);
  });
  EXPECT_EQ(import(*document, *data).code(), QEL_OK);
  qx_set_text_clipboard_writer({});
  EXPECT_EQ(logged("Warning: patch for item " + left + " was partially rejected (1 blocks)"), QEL_LOG_WARNING);
  const std::string rejected = utf8(data->last_rejected_patch);
  EXPECT_NE(rejected.find("+thirty\n"), std::string::npos) << rejected;
  EXPECT_EQ(rejected.find("+five\n"), std::string::npos) << rejected;
  EXPECT_EQ(clipboard, rejected);
  // The first hunk applied.
  std::string expected = original;
  expected.replace(expected.find("line5\n"), 6, "five\n");
  EXPECT_EQ(read_file(left), expected);
}

TEST_F(PatchImport, APatchOfAMissingFileOntoAnExistingOneIsRejectedWhole) {
  const std::string made = file("made.txt", "new\nfile\n");
  // GNU diff names /dev/null with the device's date, a missing file of -N
  // with the epoch, and git /dev/null without a date.
  for (const char* form : {"diff -u /dev/null", "diff -uN missing.txt", "git diff --no-index /dev/null"}) {
    const std::string existing = file("existing.txt", "kept\n");
    const std::string patch = command_output("cd '" + dir.string() + "' && " + form + " '" + made + "'");
    auto document = open_files(5, existing, made);
    auto data = patch_data(patch);
    log.entries.clear();
    // Without a clipboard the rejections fail the import, and are logged.
    import_options.reject_remain_to_clipboard = true;
    EXPECT_EQ(import(*document, *data).code(), QEL_ERR_NOT_SUPPORTED);
    ASSERT_GE(log.entries.size(), 4u) << (log.entries.empty() ? "" : log.entries.back().text) << patch;
    EXPECT_EQ(logged("Warning: source of patch for " + existing + " should be absent and is not"), QEL_LOG_WARNING);
    EXPECT_EQ(logged("Warning: patch for item " + existing + " was totally rejected"), QEL_LOG_WARNING);
    EXPECT_EQ(logged("could not put rejected patch in clipboard because of following error: there is no clipboard"),
              QEL_LOG_ERROR);
    EXPECT_EQ(log.entries.back().level, QEL_LOG_ERROR);
    EXPECT_NE(log.entries.back().text.find("+new\n"), std::string::npos);
    // Kept out of the clipboard: two warnings, and the import succeeds.
    log.entries.clear();
    import_options.reject_remain_to_clipboard = false;
    EXPECT_EQ(import(*document, *data).code(), QEL_OK);
    ASSERT_GE(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[log.entries.size() - 2].text, "Warning: discarded some patch elements");
    EXPECT_EQ(log.entries.back().level, QEL_LOG_WARNING);
    EXPECT_NE(log.entries.back().text.find("+new\n"), std::string::npos);
    EXPECT_EQ(read_file(existing), "kept\n");
    EXPECT_NE(utf8(data->last_rejected_patch).find("+new\n"), std::string::npos);
  }
}

TEST_F(PatchImport, ASimulationWritesNothing) {
  const std::string left = file("left.txt", "a\nb\n");
  const std::string right = file("right.txt", "a\nc\n");
  const std::string patch = command_output("diff '" + left + "' '" + right + "'");
  auto document = open_files(5, left, right);
  SVqUserSettings settings;
  settings.set_remembered_answer(QX_QUESTION_SIMULATE, VQ_ANSWER_POSITIVE);
  auto data = patch_data(patch);
  EXPECT_EQ(import(*document, *data, 0, 0, &settings).code(), QEL_OK);
  EXPECT_EQ(read_file(left), "a\nb\n");
  EXPECT_EQ(utf8(document->get_text(0)), "a\nb\n");
}

TEST_F(PatchImport, AFailedWriteKeepsTheOldBytes) {
  const std::string left = file("left.txt", "a\nb\n");
  const std::string right = file("right.txt", "a\nc\n");
  const std::string patch = command_output("diff '" + left + "' '" + right + "'");
  auto document = open_files(5, left, right);
  set_save_url_text_hook([](SaveTextStep step) {
    if (step == SaveTextStep::written) throw QelError(QEL_ERR_FAILED, QEL_STR(u"disk went away"));
  });
  auto data = patch_data(patch);
  const QelSavedError result = import(*document, *data);
  set_save_url_text_hook({});
  EXPECT_GE(result.code(), QEL_ERR_FIRST);
  EXPECT_EQ(read_file(left), "a\nb\n");
}

TEST_F(PatchImport, AManyItemImportWritesItsRejectionsBesideTheSource) {
  const std::string left = file("doc.txt", lines_of(1, 10, "line"));
  const std::string right = file("right.txt", lines_of(1, 10, "LINE"));
  auto document = open_files(5, left, right);
  // A hunk whose lines are nowhere in the left text.
  const std::string patch = "--- a/doc.txt\n+++ b/doc.txt\n@@ -1,2 +1,2 @@\n-other1\n-other2\n+x\n+y\n";
  auto data = patch_data(patch);
  ASSERT_EQ(data->build_items().code(), QEL_OK);
  ASSERT_EQ(data->items.count(), 1u);
  QxTextPatchImportState state;
  state.current = &*data->items.begin();
  import_options.reject_aside = 0;
  import_options.reject_to_file = true;
  import_options.reject_extension = QEL_STR(u"rej");
  // A simulation counts the file as written and writes nothing.
  SVqUserSettings simulated;
  simulated.set_remembered_answer(QX_QUESTION_SIMULATE, VQ_ANSWER_POSITIVE);
  EXPECT_EQ(import(*document, *data, 0, 0, &simulated, &state).code(), QEL_OK);
  EXPECT_FALSE(fs::exists(dir / "doc.txt.rej"));
  EXPECT_TRUE(data->remaining_rejections().is_empty());
  // For real: the file beside the source.
  SVqUserSettings settings;
  EXPECT_EQ(import(*document, *data, 0, 0, &settings, &state).code(), QEL_OK);
  ASSERT_TRUE(fs::exists(dir / "doc.txt.rej"));
  EXPECT_NE(read_file((dir / "doc.txt.rej").string()).find("+x\n+y\n"), std::string::npos);
  // Without a file, the rejection stays with the data.
  import_options.reject_to_file = false;
  EXPECT_EQ(import(*document, *data, 0, 0, &settings, &state).code(), QEL_OK);
  EXPECT_EQ(data->remaining_rejections().count(), 1u);
  EXPECT_EQ(read_file(left), lines_of(1, 10, "line"));
}

TEST_F(PatchImport, RefusesWhatItCannotImport) {
  const std::string left = file("left.txt", "a\n");
  auto document = open_files(2, left);
  auto data = patch_data("");
  EXPECT_EQ(document->import_patch(1, data.get(), &import_options, nullptr, &log, nullptr).code(),
            QEL_ERR_INCONSISTENT);
  EXPECT_EQ(document->import_patch(QxOutputFormat::unix_patch, nullptr, &import_options, nullptr, &log, nullptr).code(),
            QEL_ERR_INCONSISTENT);
  // No item: nothing to do for an empty text; a text that holds no patch
  // is refused, the source left alone.
  EXPECT_EQ(import(*document, *data).code(), QEL_OK);
  auto garbage = patch_data("hello world, not a patch\n");
  const QelSavedError refused = import(*document, *garbage);
  EXPECT_EQ(refused.code(), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(utf8(refused.get_message()), "only garbage was found in the patch input: it holds no patch");
  EXPECT_EQ(read_file(left), "a\n");
}

TEST_F(PatchImport, ASingleTextIsPatchedInPlaceAndBecomesEditable) {
  const std::string left = file("left.txt", "a\nb\n");
  const std::string right = file("right.txt", "a\nc\n");
  const std::string patch = command_output("diff '" + left + "' '" + right + "'");
  auto document = open_files(1, left);
  auto data = patch_data(patch);
  EXPECT_EQ(import(*document, *data).code(), QEL_OK);
  EXPECT_EQ(document->kind(), 2);
  EXPECT_EQ(utf8(document->get_text(0)), "a\nc\n");
  // The file itself waits for a save.
  EXPECT_EQ(read_file(left), "a\nb\n");
}

TEST_F(PatchImport, ALargeSingleTextPatchedInPlaceEqualsGnuPatchAndTheOldTextStaysWithItsHolders) {
  // Several megabytes, so that the old text is passed through in steps.
  std::string original, changed;
  for (int k = 0; k < 70000; ++k) {
    const std::string line = "    value_" + std::to_string(k) + " = compute(left, " + std::to_string(k % 997) + ");\n";
    original += line;
    if (k % 50 == 7) continue;
    changed += k % 50 == 1 ? "    longer " + line : line;
    if (k % 50 == 30) changed += "    added_" + std::to_string(k) + "();\n";
  }
  const std::string left = file("left.txt", original);
  const std::string right = file("right.txt", changed);
  const std::string patch = file("change.diff", command_output("diff -u '" + left + "' '" + right + "'"));
  const std::string gnu = (dir / "gnu.txt").string();
  int status = -1;
  (void)command_output("patch -s -f -o '" + gnu + "' '" + left + "' '" + patch + "'", &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(read_file(gnu) == changed);
  for (const bool held : {false, true}) {
    auto document = open_files(1, left);
    const QelDescStr old_text = held ? document->get_text(0) : QelDescStr();
    auto data = patch_data(read_file(patch));
    EXPECT_EQ(import(*document, *data).code(), QEL_OK) << held;
    EXPECT_TRUE(utf8(document->get_text(0)) == read_file(gnu)) << held;
    if (held) {
      EXPECT_TRUE(utf8(old_text) == original);
    }
    EXPECT_TRUE(read_file(left) == original);
  }
}

}  // namespace
