// The patch import options' part of an import: the patch read from a file,
// the clipboard or nothing; its items' targets under a base folder (path
// steps, epoch dates, git's /dev/null); and rejected hunks handed to the
// clipboard or the log; a preview's result shown: a folder document shows
// the patch state, any other reloads its views frozen.
#include <gtest/gtest.h>

#include <wx/datetime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_clipboard.h"
#include "documents/doc_patch_import.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "test_doc_fixture.h"
#include "vfs/local/vfs_local_url.h"

namespace {

namespace fs = std::filesystem;
using PatchData = QxBivaneDocumentUnixPatchImportOptions::PatchData;
using PatchState = QxBivaneDocumentUnixPatchImportOptions::PatchState;

std::string utf8(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}
QelDescStr desc(const std::string& text) { return QelDescStr(text.c_str(), int64_t(text.size()), QelEncoding::utf8); }

class LoggingUi final : public VqUserInterface {
 public:
  void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime&) override {
    entries.push_back({level, utf8(QelDescStr(message)), context.empty()});
  }
  struct Entry {
    int32_t level;
    std::string text;
    bool no_detail;
  };
  std::vector<Entry> entries;
};

class PatchImportOptions : public ::testing::Test {
 protected:
  PatchImportOptions() {
    dir = fs::temp_directory_path() / ("bivane_patchopt_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~PatchImportOptions() override {
    qx_set_text_clipboard_reader({});
    qx_set_text_clipboard_writer({});
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string file(const std::string& name, const std::string& content) {
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  void from_file(const std::string& path) {
    SSourceDescription location;
    location.set_url(make_local_url(desc(path), false).get());
    ASSERT_EQ(options.input_location.set(0, &location).code(), QEL_OK);
  }
  // read_input, the data and state taken by smart pointers.
  QelSavedError read(QelSmartPtr<PatchData>& data, QelSmartPtr<PatchState>& state) {
    QxDocumentImportExportData* data_pointer = nullptr;
    QxDocumentImportExportState* state_pointer = nullptr;
    const QelSavedError result = options.read_input(1, QxOutputFormat::unix_patch, nullptr, nullptr, &log,
                                                    data_pointer, state_pointer);
    data.attach(dynamic_cast<PatchData*>(data_pointer));
    state.attach(dynamic_cast<PatchState*>(state_pointer));
    return result;
  }

  fs::path dir;
  QxBivaneDocumentUnixPatchImportOptions options;
  LoggingUi log;
};

TEST_F(PatchImportOptions, ReadsAPatchFileAndFailsOnAMissingOne) {
  const std::string left = file("left.txt", "a\nb\nc\n");
  const std::string right = file("right.txt", "a\nB\nc\n");
  from_file(file("p.diff", command_output("diff -c '" + left + "' '" + right + "'")));
  QelSmartPtr<PatchData> data;
  QelSmartPtr<PatchState> state;
  ASSERT_EQ(read(data, state).code(), QEL_OK);
  ASSERT_TRUE(data && state);
  EXPECT_EQ(data->options, &options);
  EXPECT_EQ(data->items.count(), 1u);
  EXPECT_EQ(data->format, QelUnixDiff::kFormatContext);
  EXPECT_EQ(state->current, nullptr);
  EXPECT_TRUE(log.entries.empty());
  // The data is parsed already: the text import takes its items as they are.
  EXPECT_EQ(data->build_items().code(), QEL_OK);
  EXPECT_EQ(data->items.count(), 1u);

  from_file((dir / "missing.diff").string());
  EXPECT_EQ(read(data, state).code(), QEL_ERR_NOT_FOUND);
  EXPECT_FALSE(data);
  EXPECT_FALSE(state);
}

TEST_F(PatchImportOptions, ReadsTheClipboardOrNothing) {
  QelSmartPtr<PatchData> data;
  QelSmartPtr<PatchState> state;
  // No clipboard at all (the windowless program).
  ASSERT_EQ(options.input_location.set(1, nullptr).code(), QEL_OK);
  const QelSavedError none = read(data, state);
  EXPECT_EQ(none.code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(utf8(none.get_message()), "could not open the clipboard");
  EXPECT_FALSE(data);
  // A clipboard with a patch.
  qx_set_text_clipboard_reader([](QelDescStr& text, bool& offered) {
    text = desc("1c1\n< a\n---\n> b\n");
    offered = true;
    return QelError(QEL_OK);
  });
  ASSERT_EQ(read(data, state).code(), QEL_OK);
  EXPECT_EQ(data->items.count(), 1u);
  EXPECT_TRUE(log.entries.empty());
  // A clipboard without text, and the access mode that reads nothing: an
  // empty patch, a warning, and the import goes on.
  qx_set_text_clipboard_reader([](QelDescStr&, bool& offered) {
    offered = false;
    return QelError(QEL_OK);
  });
  for (int32_t mode : {1, 2}) {
    log.entries.clear();
    ASSERT_EQ(options.input_location.set(mode, nullptr).code(), QEL_OK);
    ASSERT_EQ(read(data, state).code(), QEL_OK) << mode;
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->items.is_empty());
    ASSERT_EQ(log.entries.size(), 1u) << mode;
    EXPECT_EQ(log.entries[0].level, QEL_LOG_WARNING);
    EXPECT_EQ(log.entries[0].text, "Warning: patch to apply is empty");
    EXPECT_TRUE(log.entries[0].no_detail);
  }
}

TEST_F(PatchImportOptions, ResolvesTargetsUnderABase) {
  // git's creation: /dev/null on the "from" side, the new file's name on the other.
  file("made.c", "new\n");
  const std::string created =
      command_output("cd '" + dir.string() + "' && git diff --no-index /dev/null made.c");
  ASSERT_NE(created.find("/dev/null"), std::string::npos);
  const std::string patch =
      "--- a/src/x.c\t1970-01-01 00:00:00.000000000 +0000\n+++ b/src/x.c\t2020-01-01 00:00:00.000000000 +0000\n"
      "@@ -0,0 +1 @@\n+x\n"
      "--- a/src/y.c\t1970-01-02 00:00:01.000000000 +0000\n+++ b/src/y.c\t2020-01-01 00:00:00.000000000 +0000\n"
      "@@ -1 +1 @@\n-y\n+Y\n"
      "--- a/z.c\n+++ b/z.c\n@@ -1 +1 @@\n-z\n+Z\n" +
      created;
  QelSmartPtr<PatchData> data(new PatchData);
  data->options = &options;
  data->text = desc(patch);
  ASSERT_EQ(data->build_items().code(), QEL_OK);
  ASSERT_EQ(data->items.count(), 4u);
  options.path_steps_to_remove = 1;
  const QxUrlPtr base = make_local_url(desc(dir.string()), false);

  QxPatchTargetList targets;
  ASSERT_EQ(data->resolve_targets(base.get(), targets, 0).code(), QEL_OK);
  ASSERT_EQ(targets.count(), 4u);
  struct Row {
    std::string path;
    bool exists;
  } expected[] = {{"src/x.c", false}, {"src/y.c", true}, {"z.c", true}, {"made.c", false}};
  size_t i = 0;
  for (const SQxPatchTarget& target : targets) {
    ASSERT_TRUE(target.url) << i;
    QelDescStr shown;
    target.url->get_display_string(shown);
    EXPECT_EQ(utf8(shown), (dir / expected[i].path).string()) << i;
    EXPECT_EQ(target.exists, expected[i].exists) << i;
    EXPECT_NE(target.item, nullptr);
    ++i;
  }
  // On the "to" side every file exists; without a base no URL is made.
  QxPatchTargetList after;
  ASSERT_EQ(data->resolve_targets(nullptr, after, 1).code(), QEL_OK);
  ASSERT_EQ(after.count(), 4u);
  for (const SQxPatchTarget& target : after) {
    EXPECT_FALSE(target.url);
    EXPECT_TRUE(target.exists);
  }
  // A name whose bytes are no UTF-8 is the conversion's code, never a throw.
  QelSmartPtr<PatchData> spoiled(new PatchData);
  spoiled->options = &options;
  spoiled->text = QelDescStr(reinterpret_cast<const uint8_t*>("--- a/\xce\xcb\n+++ b/\xce\xcb\n@@ -1 +1 @@\n-a\n+b\n"),
                             36, QelEncoding::utf8);
  ASSERT_EQ(spoiled->build_items().code(), QEL_OK);
  ASSERT_EQ(spoiled->items.count(), 1u);
  {
    QxPatchTargetList stopped;
    EXPECT_GE(spoiled->resolve_targets(base.get(), stopped, 0).code(), 1000);
    EXPECT_EQ(stopped.count(), 1u);
  }
  QxPatchTargetList refused;
  EXPECT_EQ(data->resolve_targets(base.get(), refused, 2).code(), QEL_ERR_INCONSISTENT);
  EXPECT_TRUE(refused.is_empty());
}

TEST_F(PatchImportOptions, PutsRejectsInTheClipboardOrTheLog) {
  const QelDescStr rejected = desc("@@ -1 +1 @@\n-a\n+b\n");
  // Nothing rejected: nothing done.
  EXPECT_EQ(options.put_rejects_in_clipboard(&log, QelDescStr()).code(), QEL_OK);
  EXPECT_TRUE(log.entries.empty());
  // Kept out of the clipboard: two warnings.
  options.reject_remain_to_clipboard = false;
  std::string clipboard = "untouched";
  qx_set_text_clipboard_writer([&clipboard](const QelDescStr& text) {
    clipboard = utf8(text);
    return QelError(QEL_OK);
  });
  EXPECT_EQ(options.put_rejects_in_clipboard(&log, rejected).code(), QEL_OK);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].text, "Warning: discarded some patch elements");
  EXPECT_EQ(log.entries[1].text, utf8(rejected));
  EXPECT_EQ(log.entries[1].level, QEL_LOG_WARNING);
  EXPECT_EQ(clipboard, "untouched");
  // On the clipboard.
  log.entries.clear();
  options.reject_remain_to_clipboard = true;
  EXPECT_EQ(options.put_rejects_in_clipboard(&log, rejected).code(), QEL_OK);
  EXPECT_EQ(clipboard, utf8(rejected));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].level, QEL_LOG_INFO);
  EXPECT_EQ(log.entries[0].text, "rejected patch put in clipboard");
  // No clipboard: the error, the text, and the clipboard's code.
  log.entries.clear();
  qx_set_text_clipboard_writer({});
  // The code keeps the clipboard's message for the caller, after the log
  // has read it.
  const QelSavedError failed(options.put_rejects_in_clipboard(&log, rejected));
  EXPECT_EQ(failed.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(failed.get_message()), "there is no clipboard");
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].level, QEL_LOG_ERROR);
  EXPECT_EQ(log.entries[0].text,
            "could not put rejected patch in clipboard because of following error: there is no clipboard");
  EXPECT_EQ(log.entries[1].level, QEL_LOG_ERROR);
  EXPECT_EQ(log.entries[1].text, utf8(rejected));
}

}  // namespace

TEST_F(PatchImportOptions, AppliesAPreviewByStateOrByAFrozenReload) {
  QxHeadlessApp app;
  TestCoordinator coordinator;
  TestDocument document(&app, 5);
  document.attach_coordinator(&coordinator);
  PatchState state;
  // Only the patch format does anything; other actions are not this
  // object's.
  EXPECT_EQ(options.apply_to_document(QxOutputFormat::result, &document, &log, nullptr, nullptr, &state), QEL_OK);
  EXPECT_EQ(options.run_action(4, QxOutputFormat::unix_patch, &document, nullptr, &log, &state).code(),
            QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(coordinator.loaded, 0);
  // Not a folder document: the views load again, frozen.
  EXPECT_EQ(options.run_action(3, QxOutputFormat::unix_patch, &document, nullptr, &log, &state).code(), QEL_OK);
  EXPECT_EQ(coordinator.frozen_reloads, 1);
  EXPECT_EQ(coordinator.loaded, 1);
  // A folder document takes the import's state and its code is the result;
  // its views are its own business.
  document.records_patch_state = true;
  EXPECT_EQ(options.run_action(3, QxOutputFormat::unix_patch, &document, nullptr, &log, &state).code(), QEL_OK);
  EXPECT_EQ(document.recorded_patch_state, &state);
  document.patch_state_code = QEL_ERR_FAILED;
  EXPECT_EQ(options.run_action(3, QxOutputFormat::unix_patch, &document, nullptr, &log, &state).code(),
            QEL_ERR_FAILED);
  EXPECT_EQ(coordinator.frozen_reloads, 1);
  document.detach_coordinator(&coordinator);
}
