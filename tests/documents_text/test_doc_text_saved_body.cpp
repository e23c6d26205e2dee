// Status files and templates of text documents: what they hold (judged by
// xmllint), the work patch applied by GNU patch, the round trip of a
// three-way merge's result (cmp), the replay after a source changed
// (strict, permissive on a yes, described for the clipboard on a no), the
// older form of the options, and a file from elsewhere whose converters
// never run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_export_options.h"
#include "documents/doc_filters.h"
#include "documents/doc_clipboard.h"
#include "documents/text/doc_text_type.h"
#include "foundation/io/qel_byte_stream.h"
#include "options/text/options_text_comparison.h"
#include "tests/documents/test_doc_files.h"
#include "tests/documents_text/text_document_fixture.h"
#include "tests/documents_text/text_result_writer.h"
#include "vfs/vfs_user_settings.h"

namespace {

namespace fs = std::filesystem;

using doc_files::read;
using doc_files::write;

// Ancestor, left and right of a three-way merge with a clean change at the
// top and two conflicts.
const char* const kAncestor = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n";
const char* const kLeft = "ONE\ntwo\nthree left\nfour\nfive\nsix\nseven\neight left\nnine\nten\n";
const char* const kRight = "one\ntwo\nthree right\nfour\nfive\nsix\nseven\neight right\nnine\nten\n";

// Answers the questions in turn (yes when none is left) and keeps the
// prompts, the messages shown and the log.
class ScriptedUi final : public VqUserInterface {
 public:
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t default_answer, bool*,
                        int32_t& answer, int32_t) override {
    prompts.push_back(utf8(message));
    answer = answers.empty() ? default_answer : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return QelError(QEL_OK);
  }
  int32_t show_message(const wxString& text, const wxString&, int32_t, int32_t) override {
    messages.push_back(text.utf8_string());
    return 0;
  }
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    log.push_back({level, message.utf8_string()});
  }
  bool asked(const std::string& beginning) const {
    return std::any_of(prompts.begin(), prompts.end(),
                       [&](const std::string& p) { return p.rfind(beginning, 0) == 0; });
  }
  bool logged(int32_t level, const std::string& part) const {
    return std::any_of(log.begin(), log.end(), [&](const auto& entry) {
      return entry.first == level && entry.second.find(part) != std::string::npos;
    });
  }

  std::vector<int32_t> answers;
  std::vector<std::string> prompts, messages;
  std::vector<std::pair<int32_t, std::string>> log;
};

const char* const kReplayPrompt = "The source files for loaded comparisons changed.\nDo you want to reload";
const char* const kCopyPrompt = "The source files for loaded comparisons changed. Some of the saved";

class SavedBody : public TextDocumentFixture {
 protected:
  SavedBody() : TextDocumentFixture("bivane_savedbody_") {}
  void SetUp() override {
    // Before the fixture's option set is made, as the application does.
    (void)qx_text_document_type();
    register_document_export_options();
    TextDocumentFixture::SetUp();
  }
  void TearDown() override {
    qx_set_text_clipboard_writer({});
    TextDocumentFixture::TearDown();
  }

  QelSmartPtr<QxBivaneTextDocument> merge3() {
    left = file("left.txt", kLeft);
    right = file("right.txt", kRight);
    ancestor = file("base.txt", kAncestor);
    return open_files(6, left, right, ancestor);
  }

  // The user's work through the coordinator: the first conflict taken from
  // the left, a line typed in the second, which stays a resolved chunk
  // edited by hand; the clean change is no chunk of its own here.
  std::string resolve(QxBivaneTextDocument& document) {
    const std::string text = "ONE\ntwo\nthree left\nfour\nfive\nsix\nseven\neight typed\nnine\nten\n";
    editor.text = text;
    coordinator.panes[3] = &editor;
    SMergedChunk first;
    first.conflict_level = QX_CHUNK_RESOLVED;
    first.resolved_by = QelRole::left;
    first.start = 2;
    first.length = 1;
    SMergedChunk second;
    second.conflict_level = QX_CHUNK_RESOLVED;
    second.hand_edited = true;
    second.start = 7;
    second.length = 1;
    coordinator.chunks = {first, second};
    document.attach_coordinator(&coordinator);
    return text;
  }

  // The document written in the format into the file.
  QelSavedError save(QxBivaneTextDocument& document, int32_t format, const fs::path& path) {
    QelByteStream memory;
    const QelSavedError written = document.serialize_output(&memory, format, nullptr, &ui, nullptr, nullptr, false);
    write(path, memory_stream_bytes(memory));
    return written;
  }

  // The saved document opened as a new text document.
  QelSavedError open_saved(const fs::path& path, QelSmartPtr<QxBivaneTextDocument>& out, VqUserInterface* with) {
    try {
      QxBivaneDocument::SActivity activity;
      activity.mode = QxBivaneDocument::SActivity::kMerge;
      QelSmartPtr<QxBivaneDocument> document;
      QxBivaneDocument::load_new_document(document, local(path.string()).get(), &app, 1, activity, false, with);
      out = QelSmartPtr<QxBivaneTextDocument>(dynamic_cast<QxBivaneTextDocument*>(document.get()));
      EXPECT_TRUE(out);
      return QelSavedError(QelError(QEL_OK));
    } catch (const QelError& error) {
      return QelSavedError(error);
    }
  }

  std::string xpath(const fs::path& path, const std::string& expression) {
    int status = -1;
    std::string out = command_output("xmllint --xpath " + shell_quoted(expression) + " " + shell_quoted(path), &status);
    EXPECT_EQ(status, 0) << expression;
    // xmllint ends what it prints with a line feed of its own.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string left, right, ancestor;
  FakeEditor editor;
};

}  // namespace

TEST_F(SavedBody, AMergeStatusRoundTripsItsResultAndItsPatchTurnsItIntoTheAutomaticMerge) {
  auto document = merge3();
  const std::string automatic = utf8(document->get_text(6));
  const std::string result = resolve(*document);
  const fs::path status = dir / "merge.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);

  EXPECT_EQ(xpath(status, "count(/comparison-status/session-options)"), "1");
  EXPECT_EQ(xpath(status, "string(/comparison-status/current-work-patch/@type)"), "unix-diff-normal");
  EXPECT_EQ(xpath(status, "count(/comparison-status/conflicts/item)"), "2");
  EXPECT_EQ(xpath(status, "count(/comparison-status/text)"), "0");
  EXPECT_EQ(xpath(status, "string(/comparison-status/conflicts/item[2]/@hand-edited)"), "yes");
  // The body's order: options, work, chunks.
  EXPECT_EQ(xpath(status, "name(/comparison-status/current-work-patch/preceding-sibling::*[1])"), "session-options");
  EXPECT_EQ(xpath(status, "name(/comparison-status/current-work-patch/following-sibling::*[1])"), "conflicts");

  // GNU patch applies the work patch to the saved result and gives the
  // automatic merge text.
  write(dir / "result.txt", result);
  write(dir / "automatic.txt", automatic);
  write(dir / "work.patch", xpath(status, "string(//current-work-patch)"));
  int code = -1;
  const std::string patched =
      command_output("patch -s -o " + shell_quoted(dir / "patched.txt") + " " + shell_quoted(dir / "result.txt") + " " +
                         shell_quoted(dir / "work.patch") + " 2>&1",
                     &code);
  EXPECT_EQ(code, 0) << patched;
  command_output("cmp " + shell_quoted(dir / "patched.txt") + " " + shell_quoted(dir / "automatic.txt"), &code);
  EXPECT_EQ(code, 0) << read(dir / "patched.txt");

  // Reopened: the result as it was saved, the chunks where they were, no
  // question asked.
  ScriptedUi asked;
  QelSmartPtr<QxBivaneTextDocument> reopened;
  ASSERT_EQ(open_saved(status, reopened, &asked).code(), QEL_OK);
  opened.push_back(reopened);
  EXPECT_TRUE(asked.prompts.empty());
  EXPECT_EQ(reopened->kind(), 6);
  write(dir / "reopened.txt", utf8(reopened->get_text(3)));
  command_output("cmp " + shell_quoted(dir / "reopened.txt") + " " + shell_quoted(dir / "result.txt"), &code);
  EXPECT_EQ(code, 0) << read(dir / "reopened.txt");
  const auto& work = reopened->current_work();
  ASSERT_EQ(work.merged_chunks.count(), 2u);
  EXPECT_EQ(work.merged_chunks.get(0)->start, 2);
  EXPECT_EQ(work.merged_chunks.get(1)->start, 7);
  EXPECT_TRUE(work.merged_chunks.get(1)->hand_edited);
  EXPECT_EQ(work.conflicts.count(), document->state().engine.get_context()->conflicts_a.count());
  // The work's pieces give the result back.
  EXPECT_GT(work.outputs.count(), 0u);
}

TEST_F(SavedBody, WithoutEditsThePatchIsEmptyAndTemplatesAndComparisonsKeepOnlyTheirOptions) {
  auto document = merge3();
  editor.text = utf8(document->get_text(6));
  coordinator.panes[3] = &editor;
  const size_t conflicts = document->state().engine.get_context()->conflicts_a.count();
  coordinator.chunks.assign(conflicts, SMergedChunk());
  document->attach_coordinator(&coordinator);
  const fs::path status = dir / "untouched.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);
  EXPECT_EQ(xpath(status, "string(//current-work-patch)"), "");
  EXPECT_EQ(xpath(status, "count(//conflicts/item)"), std::to_string(conflicts));
  EXPECT_EQ(xpath(status, "count(//conflicts/item[@conflict-level=\"2\"])"), std::to_string(conflicts));

  // Unresolved chunks are no work: reopened, the merge is the engine's.
  ScriptedUi asked;
  QelSmartPtr<QxBivaneTextDocument> reopened;
  ASSERT_EQ(open_saved(status, reopened, &asked).code(), QEL_OK);
  opened.push_back(reopened);
  EXPECT_EQ(utf8(reopened->get_text(3)), editor.text);
  EXPECT_EQ(reopened->current_work().merged_chunks.count(), 0u);

  struct Case {
    const char* name;
    int32_t kind;
    int32_t format;
    const char* root;
  };
  const Case cases[] = {
      {"template of a merge", 6, 2, "comparison-template"},
      {"status of a two-way comparison", 3, 1, "comparison-status"},
      {"status of a three-way comparison", 4, 1, "comparison-status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = open_files(c.kind, left, right, c.kind == 3 ? "" : ancestor);
    const fs::path path = dir / (std::string(c.name) + ".xml");
    ASSERT_EQ(save(*saved, c.format, path).code(), QEL_OK);
    const std::string root = std::string("/") + c.root;
    EXPECT_EQ(xpath(path, "count(" + root + "/*)"), "2");
    EXPECT_EQ(xpath(path, "name(" + root + "/*[2])"), "session-options");
  }
}

TEST_F(SavedBody, AChangedSourceFailsTheStrictReplayAndTheAnswersDecideTheRest) {
  auto document = merge3();
  const std::string result = resolve(*document);
  const fs::path status = dir / "merge.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);
  // A line inserted at the top of the left source, a second later (the
  // dates differ), shifts every hunk by one line.
  ::sleep(1);
  write(left, std::string("inserted\n") + kLeft);

  std::string clipboard;
  qx_set_text_clipboard_writer([&](const QelDescStr& text) {
    clipboard = utf8(text);
    return QelError(QEL_OK);
  });
  struct Case {
    const char* name;
    std::vector<int32_t> answers;  // 42, then 41
    bool replayed;
    bool copied;
  };
  const Case cases[] = {
      {"yes replays with displacement", {VQ_ANSWER_POSITIVE, VQ_ANSWER_POSITIVE}, true, false},
      {"no offers the saved work", {VQ_ANSWER_NEGATIVE, VQ_ANSWER_POSITIVE}, false, true},
      {"no, and no copy", {VQ_ANSWER_NEGATIVE, VQ_ANSWER_NEGATIVE}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard.clear();
    ScriptedUi asked;
    asked.answers = c.answers;
    QelSmartPtr<QxBivaneTextDocument> reopened;
    ASSERT_EQ(open_saved(status, reopened, &asked).code(), QEL_OK);
    opened.push_back(reopened);
    EXPECT_TRUE(asked.asked(kReplayPrompt));
    const std::string text = utf8(reopened->get_text(3));
    if (c.replayed) {
      // The saved resolutions on the new automatic merge: the typed line
      // kept, the new line at the top taken; nothing left to offer.
      EXPECT_EQ(text, "inserted\n" + result);
      EXPECT_EQ(reopened->current_work().merged_chunks.count(), 2u);
      EXPECT_EQ(reopened->current_work().merged_chunks.get(1)->start, 8);
      EXPECT_FALSE(asked.asked(kCopyPrompt));
    } else {
      EXPECT_EQ(text.find("eight typed"), std::string::npos) << text;
      EXPECT_EQ(reopened->current_work().merged_chunks.count(), 0u);
      EXPECT_TRUE(asked.asked(kCopyPrompt));
    }
    if (c.copied) {
      EXPECT_EQ(clipboard.rfind("Rejections descriptions\n\n(conflicts and hand typed portions in their context)\n", 0),
                0u)
          << clipboard;
      EXPECT_NE(clipboard.find("eight typed"), std::string::npos) << clipboard;
    } else {
      EXPECT_EQ(clipboard, "");
    }
  }

  // Without a clipboard the copy fails in the log and the load succeeds.
  qx_set_text_clipboard_writer({});
  ScriptedUi silent;
  silent.answers = {VQ_ANSWER_NEGATIVE, VQ_ANSWER_POSITIVE};
  QelSmartPtr<QxBivaneTextDocument> reopened;
  ASSERT_EQ(open_saved(status, reopened, &silent).code(), QEL_OK);
  opened.push_back(reopened);
  EXPECT_TRUE(silent.logged(QEL_LOG_WARNING, "clipboard"));

  // Nobody to ask: both questions answer yes, the work is replayed.
  ASSERT_EQ(open_saved(status, reopened, nullptr).code(), QEL_OK);
  opened.push_back(reopened);
  EXPECT_EQ(utf8(reopened->get_text(3)), "inserted\n" + result);
}

TEST_F(SavedBody, TheReplayIsStrictOrPermissiveAndChangesNothingWhenItFails) {
  auto document = merge3();
  const std::string result = resolve(*document);
  ASSERT_EQ(document->take_result_from_editor().code(), QEL_OK);
  CombStorage<SMergedChunk> chunks;
  for (uint32_t i = 0; i < document->current_work().merged_chunks.count(); ++i)
    chunks.push_back(*document->current_work().merged_chunks.get(i));
  QelTextDiffMerge engine;
  ASSERT_EQ(document->diff_current_work(engine, &ui), QEL_OK);
  const auto* context = engine.get_context();
  QelUnixDiff::SPatch patch;
  QelSavedError prepared;
  QelUnixDiff::prepare_patch(prepared, context->texts[1], context->texts[2], context->changes[2],
                             QelUnixDiff::SPatchOptions(), false, patch);
  ASSERT_EQ(prepared.code(), QEL_OK);
  ASSERT_GT(patch.items.count(), 0u);

  // The same comparison: strict restores the result.
  QelDescStr unrestored;
  ASSERT_EQ(document->synchronize_conflicts(chunks, patch, false, unrestored).code(), QEL_OK);
  EXPECT_EQ(utf8(document->stored_text(3)), result);
  EXPECT_TRUE(unrestored.is_empty());

  // A patch whose hunks lie two lines further than the text: strict
  // refuses and leaves the work as it was; permissive finds them.
  document->detach_coordinator(&coordinator);
  QelUnixDiff::SPatch moved = patch;
  for (uint32_t i = 0; i < moved.items.count(); ++i) {
    moved.items.item(i)->sides[0].start += 2;
    moved.items.item(i)->sides[1].start += 2;
  }
  const uint32_t outputs = document->current_work().outputs.count();
  EXPECT_EQ(document->synchronize_conflicts(chunks, moved, false, unrestored).code(), QEL_ERR_BASE_CHANGED);
  EXPECT_EQ(document->current_work().outputs.count(), outputs);
  EXPECT_EQ(utf8(document->stored_text(3)), result);
  ASSERT_EQ(document->synchronize_conflicts(chunks, moved, true, unrestored).code(), QEL_OK);
  EXPECT_EQ(utf8(document->stored_text(3)), result);

  // A hunk that fits nowhere is rejected in permissive mode and described.
  QelUnixDiff::SPatch spoiled = patch;
  QelUnixDiff::SPatchSide& side = spoiled.items.item(spoiled.items.count() - 1)->sides[1];
  ASSERT_FALSE(side.lines.is_empty());
  *side.lines.begin() = desc("nowhere in the text\n");
  EXPECT_EQ(document->synchronize_conflicts(chunks, spoiled, false, unrestored).code(), QEL_ERR_BASE_CHANGED);
  unrestored = QelDescStr();
  ASSERT_EQ(document->synchronize_conflicts(chunks, spoiled, true, unrestored).code(), QEL_OK);
  const std::string described = utf8(unrestored);
  EXPECT_EQ(described.rfind("Rejections descriptions", 0), 0u) << described;
  EXPECT_NE(described.find("+nowhere in the text"), std::string::npos) << described;
  // The hand-edited chunk stood in the rejected hunk: lost, described.
  EXPECT_EQ(document->current_work().merged_chunks.count(), 1u);
  EXPECT_NE(described.find("Conflict\noriginal line: 8"), std::string::npos) << described;
}

TEST_F(SavedBody, TheOlderFormLoadsWithTheApplicationsOptionsAndTheSavedComparison) {
  auto document = merge3();
  resolve(*document);
  const fs::path status = dir / "merge.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);
  // The saved comparison differs from the application's in the letter case.
  STextComparisonOptions saved;
  saved.match_case = false;
  XmlSerializer serializer;
  ASSERT_EQ(write_text_comparison_options(serializer, nullptr, QEL_STR(u"differentiation-options"), saved, 0),
            QEL_OK);
  const std::string older = utf8(serializer.to_text());
  std::string text = read(status);
  const size_t from = text.find("<session-options");
  const size_t to = text.find("</session-options>");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  text.replace(from, to + std::string("</session-options>").size() - from, older);
  write(dir / "older.zphs", text);
  options->preferred_name = desc("application set");

  ScriptedUi asked;
  QelSmartPtr<QxBivaneTextDocument> reopened;
  const QelSavedError older_result = open_saved(dir / "older.zphs", reopened, &asked);
  ASSERT_EQ(older_result.code(), QEL_OK) << utf8(older_result.get_message());
  opened.push_back(reopened);
  SQxBivaneAllDocumentsOptions* loaded = reopened->get_all_documents_options();
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded, options.get());
  EXPECT_EQ(utf8(loaded->preferred_name), "application set");
  EXPECT_FALSE(get_text_document_options(*loaded)->comparison.match_case);
  EXPECT_TRUE(get_text_document_options(*options)->comparison.match_case);
  EXPECT_EQ(reopened->current_work().merged_chunks.count(), 2u);
}

TEST_F(SavedBody, ConvertersOfAFileFromElsewhereNeverRunAndItsIgnoreRulesStay) {
  // The other machine's set: a loading converter that leaves a marker, and
  // comment lines ignored.
  const fs::path marker = dir / "ran";
  const fs::path script = dir / "mark.sh";
  write(script, "#!/bin/sh\ntouch " + shell_quoted(marker) + "\ncp \"$1\" \"$2\"\n");
  fs::permissions(script, fs::perms::owner_all);
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> foreign(new SQxBivaneAllDocumentsOptions);
  *foreign = *options;
  // Its own lists, not the application's.
  foreign->isolation = SQxBivaneSharedOptionsIsolation(true);
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> converter(new QxBivaneUserFilterOptions);
  converter->name = desc("mark");
  converter->application = desc(script.string());
  converter->arguments = desc("$(input) $(output)");
  converter->pattern = desc("*.txt");
  converter->may_apply_if_as_sub_doc = true;
  converter->set_output_naming(true, desc(".txt"), QelDescStr());
  foreign->shared.filters.loading->set_member_by_number(0, converter.get());
  get_text_file_type_options(*foreign)->ignorable.ignore_lines_matching = desc("^#");

  // Comment lines that differ on every side: ignored, no conflict of theirs.
  left = file("left.txt", std::string("# left\n") + kLeft);
  right = file("right.txt", std::string("# right\n") + kRight);
  ancestor = file("base.txt", std::string("# base\n") + kAncestor);
  // Saved where that set is the application's.
  app.all_documents_options = foreign.get();
  QelSmartPtr<QxBivaneTextDocument> document(new QxBivaneTextDocument);
  {
    QxBivaneDocumentSOptions document_options(6);
    const std::string* paths[3] = {&left, &right, &ancestor};
    for (int32_t slot = 0; slot < 3; ++slot) document_options.source(slot).set_url(local(*paths[slot]).get());
    ASSERT_EQ(document->initialise(&app, document_options, nullptr, foreign.get(), QxBivaneDocumentSActivity(), 0, 0,
                                   &ui)
                  .code(),
              QEL_OK);
    ASSERT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
    opened.push_back(document);
  }
  // Where it is trusted, the converter runs.
  ASSERT_TRUE(fs::exists(marker));
  fs::remove(marker);
  const size_t conflicts = document->state().engine.get_context()->conflicts_a.count();
  editor.text = "# left\nONE\ntwo\nthree left\nfour\nfive\nsix\nseven\neight typed\nnine\nten\n";
  coordinator.panes[3] = &editor;
  SMergedChunk chunk;
  chunk.conflict_level = QX_CHUNK_RESOLVED;
  chunk.hand_edited = true;
  chunk.start = 8;
  chunk.length = 1;
  coordinator.chunks = {chunk};
  document->attach_coordinator(&coordinator);
  const fs::path status = dir / "foreign.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);
  ASSERT_EQ(xpath(status, "count(//session-options//*[@application])"), "1");

  // Opened here, where the local set has no converter.
  app.all_documents_options = options.get();
  ScriptedUi asked;
  QelSmartPtr<QxBivaneTextDocument> reopened;
  ASSERT_EQ(open_saved(status, reopened, &asked).code(), QEL_OK);
  opened.push_back(reopened);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(asked.logged(QEL_LOG_WARNING, "converters"));
  SQxBivaneAllDocumentsOptions* loaded = reopened->get_all_documents_options();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->shared.filters.loading->count(), options->shared.filters.loading->count());
  EXPECT_EQ(utf8(get_text_file_type_options(*loaded)->ignorable.ignore_lines_matching), "^#");
  // The same comparison as where it was saved: replayed strictly.
  EXPECT_EQ(reopened->state().engine.get_context()->conflicts_a.count(), conflicts);
  EXPECT_FALSE(asked.asked(kReplayPrompt));
  EXPECT_EQ(utf8(reopened->get_text(3)), editor.text);

  // The set's lists equal to the local ones: nothing replaced, no warning.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> same(new SQxBivaneAllDocumentsOptions);
  *same = *options;
  EXPECT_FALSE(qx_take_local_converters(*same, options.get()));
  EXPECT_TRUE(qx_take_local_converters(*foreign, nullptr));
  EXPECT_EQ(foreign->shared.filters.loading->count(), 0u);
}

TEST_F(SavedBody, BadBodiesAreRefusedWithTheirCodes) {
  auto document = merge3();
  resolve(*document);
  const fs::path status = dir / "merge.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);
  const std::string text = read(status);
  const size_t patch_start = text.find('>', text.find("<current-work-patch")) + 1;
  const size_t patch_end = text.find("</current-work-patch>");
  ASSERT_NE(patch_end, std::string::npos);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string spoiled = text;
    const size_t at = spoiled.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) spoiled.replace(at, from.size(), to);
    return spoiled;
  };
  std::string two_files = text;
  two_files.replace(patch_start, patch_end - patch_start,
                    "--- a\t2020-01-01 00:00:00\n+++ b\t2020-01-01 00:00:00\n@@ -1 +1 @@\n-x\n+y\n"
                    "--- c\t2020-01-01 00:00:00\n+++ d\t2020-01-01 00:00:00\n@@ -1 +1 @@\n-x\n+y\n");
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"a text of no source role", replaced("<current-work-patch", "<text role=\"result\">x</text><current-work-patch")},
      {"a text of no role key", replaced("<current-work-patch", "<text role=\"middle\">x</text><current-work-patch")},
      {"a text without role", replaced("<current-work-patch", "<text>x</text><current-work-patch")},
      {"a work patch of two files", two_files},
      {"a chunk of another level", replaced("conflict-level=\"1\"", "conflict-level=\"7\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir / "spoiled.zphs", c.file);
    QelSmartPtr<QxBivaneTextDocument> reopened;
    const QelSavedError refused = open_saved(dir / "spoiled.zphs", reopened, &ui);
    EXPECT_EQ(refused.code(), QEL_ERR_BAD_FORMAT) << utf8(refused.get_message());
  }
  // A status file of a merge without its work patch: the missing element.
  std::string missing = text;
  const size_t start = missing.find("<current-work-patch");
  missing.erase(start, patch_end + std::string("</current-work-patch>").size() - start);
  write(dir / "missing.zphs", missing);
  QelSmartPtr<QxBivaneTextDocument> reopened;
  const QelSavedError refused = open_saved(dir / "missing.zphs", reopened, &ui);
  EXPECT_EQ(refused.code(), QEL_ERR_BAD_FORMAT);
  EXPECT_NE(utf8(refused.get_message()).find("Document not recognized because of the following error"),
            std::string::npos)
      << utf8(refused.get_message());
}

namespace {

TEST_F(SavedBody, TextsKeptInTheFileBecomeTheirSources) {
  auto document = merge3();
  const std::string result = resolve(*document);
  const fs::path status = dir / "merge.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);
  // The right text as the file keeps it, with a clean change of its own at
  // the end.
  std::string kept = kRight;
  kept.replace(kept.find("ten"), 3, "TEN");
  std::string text = read(status);
  const size_t at = text.find("<current-work-patch");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "<text role=\"right\">" + kept + "</text>");
  write(dir / "texts.zphs", text);
  ScriptedUi asked;
  QelSmartPtr<QxBivaneTextDocument> reopened;
  const QelSavedError loaded = open_saved(dir / "texts.zphs", reopened, &asked);
  ASSERT_EQ(loaded.code(), QEL_OK) << utf8(loaded.get_message());
  opened.push_back(reopened);
  EXPECT_EQ(utf8(reopened->get_text(1)), kept);
  EXPECT_EQ(read(right), kRight);
  // The work fits the new text: replayed strictly, the new change taken.
  EXPECT_TRUE(asked.prompts.empty());
  EXPECT_EQ(utf8(reopened->get_text(3)), result.substr(0, result.size() - 4) + "TEN\n");
}

// Three conflicts of one line each, on lines 5, 15 and 25; in the automatic
// merge text each stands between its markers on 7 lines.
TEST_F(SavedBody, TheReplayedWorkKeepsEachConflictWhereItsChunkIs) {
  std::string base, l, r, result;
  for (int i = 1; i <= 30; ++i) {
    const std::string n = std::to_string(i);
    const bool conflict = i % 10 == 5;
    base += "l" + n + "\n";
    l += (conflict ? "L" + n + " left" : "l" + n) + "\n";
    r += (conflict ? "R" + n + " right" : "l" + n) + "\n";
    result += (i == 5 ? "L5 left" : conflict ? "typed " + n : "l" + n) + "\n";
  }
  left = file("left.txt", l);
  right = file("right.txt", r);
  ancestor = file("base.txt", base);
  auto document = open_files(6, left, right, ancestor);
  // The first taken from the left, the others typed.
  editor.text = result;
  coordinator.panes[3] = &editor;
  coordinator.chunks.clear();
  for (int32_t line : {4, 14, 24}) {
    SMergedChunk chunk;
    chunk.conflict_level = QX_CHUNK_RESOLVED;
    chunk.hand_edited = line != 4;
    if (line == 4) chunk.resolved_by = QelRole::left;
    chunk.start = line;
    chunk.length = 1;
    coordinator.chunks.push_back(chunk);
  }
  document->attach_coordinator(&coordinator);
  const fs::path status = dir / "merge.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);
  // Each chunk names the lines its conflict holds in the automatic merge.
  for (int n = 1; n <= 3; ++n) {
    const std::string item = "/comparison-status/conflicts/item[" + std::to_string(n) + "]";
    EXPECT_EQ(xpath(status, "string(" + item + "/@inclusive-start)"), std::to_string(4 + 16 * (n - 1)));
    EXPECT_EQ(xpath(status, "string(" + item + "/@inclusive-length)"), "7");
  }

  struct Case {
    const char* name;
    const char* left_line;  // the second conflict's left line now
    std::vector<int64_t> chunk_starts;
    std::vector<std::pair<int32_t, int32_t>> conflicts;  // place in the result
  };
  const Case cases[] = {
      {"unchanged, replayed strictly", "L15 left", {4, 14, 24}, {{4, 1}, {14, 1}, {24, 1}}},
      // The second conflict's saved work no longer fits: on the yes its
      // hunk is rejected, the conflict stays marked on 7 lines, and the
      // third chunk moves down by 6.
      {"second conflict changed, replayed permissively", "L15 changed", {4, 30}, {{4, 1}, {14, 7}, {30, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string now = l;
    now.replace(now.find("L15 left"), 8, c.left_line);
    ::sleep(1);
    write(left, now);
    ScriptedUi asked;
    asked.answers = {VQ_ANSWER_POSITIVE, VQ_ANSWER_NEGATIVE};
    QelSmartPtr<QxBivaneTextDocument> reopened;
    ASSERT_EQ(open_saved(status, reopened, &asked).code(), QEL_OK);
    opened.push_back(reopened);
    const auto& work = reopened->current_work();
    std::vector<int64_t> starts;
    for (uint32_t i = 0; i < work.merged_chunks.count(); ++i) starts.push_back(work.merged_chunks.get(i)->start);
    EXPECT_EQ(starts, c.chunk_starts);
    std::vector<std::pair<int32_t, int32_t>> places;
    for (uint32_t i = 0; i < work.conflicts.count(); ++i)
      places.push_back({work.conflicts.get(i)->first_output, work.conflicts.get(i)->output_count});
    EXPECT_EQ(places, c.conflicts);
    // The typed line of the third conflict is where its chunk says.
    std::vector<std::string> lines;
    std::istringstream in(utf8(reopened->get_text(3)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), size_t(c.chunk_starts.back()));
    EXPECT_EQ(lines[size_t(c.chunk_starts.back())], "typed 25");
  }
}

}  // namespace

namespace {

// A merge that no pane showed saves the automatic merge as its result.
TEST_F(SavedBody, AMergeShownNowhereKeepsTheAutomaticMergeAsItsResult) {
  auto document = merge3();
  const std::string automatic = utf8(document->get_text(6));
  const fs::path status = dir / "nowhere.zphs";
  ASSERT_EQ(save(*document, 1, status).code(), QEL_OK);
  EXPECT_EQ(xpath(status, "string(//current-work-patch)"), "");
  ScriptedUi asked;
  QelSmartPtr<QxBivaneTextDocument> reopened;
  ASSERT_EQ(open_saved(status, reopened, &asked).code(), QEL_OK);
  opened.push_back(reopened);
  EXPECT_EQ(utf8(reopened->get_text(3)), automatic);
}

// A status file without file-type options gets the standard XML converters
// of a new text file type; saving it and opening the save again keeps the
// GUIDs it saved, round after round. An XML converter that lacks its filter
// type is no converter a save could write back: the file is refused.
TEST_F(SavedBody, ResavingKeepsTheConvertersGuidsAndAHalfConverterIsRefused) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><comparison-status class=\"QxBivaneTextDocument\" "
      "version=\"3.0\"><start-options gui-type=\"diff3\"/><session-options><display_options default_font=\"\" "
      "display_line_endings=\"no\" display_white_spaces=\"no\" show_margin=\"yes\" show_line_numbers=\"yes\" "
      "show_ancestor=\"yes\"><user_marker shape=\"1\"/><conflict_marker shape=\"4\"/></display_options>"
      "<shared_options_cache><filters/></shared_options_cache>";
  write(dir / "round0.zphs", head + "</session-options></comparison-status>");
  const std::string texts = "//default_file_types_options/item[@key='texts']/value/filters/";
  std::string loading, saving;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    QelSmartPtr<QxBivaneTextDocument> document;
    ASSERT_EQ(open_saved(dir / ("round" + std::to_string(round - 1) + ".zphs"), document, &ui).code(), QEL_OK);
    opened.push_back(document);
    const fs::path saved = dir / ("round" + std::to_string(round) + ".zphs");
    ASSERT_EQ(save(*document, 1, saved).code(), QEL_OK);
    const std::string now_loading = xpath(saved, "string(" + texts + "loading/item/@guid)");
    const std::string now_saving = xpath(saved, "string(" + texts + "saving/item/@guid)");
    EXPECT_EQ(now_loading.size(), 32u) << now_loading;
    EXPECT_EQ(now_saving.size(), 32u) << now_saving;
    if (round > 1) {
      EXPECT_EQ(now_loading, loading);
      EXPECT_EQ(now_saving, saving);
    }
    loading = now_loading;
    saving = now_saving;
  }

  write(dir / "half.zphs",
        head + "<default_file_types_options><item key=\"texts\"><value class=\"QxBvTextFileTypeOptions\">"
               "<edition default_encoding=\"65535\" tabs_into_spaces=\"4\"/><filters><loading><item key=\"0\" "
               "class=\"QxBivaneXmlFilterOptions\" active=\"2\"/></loading></filters></value></item>"
               "</default_file_types_options></session-options></comparison-status>");
  QelSmartPtr<QxBivaneTextDocument> half;
  const QelSavedError refused = open_saved(dir / "half.zphs", half, &ui);
  EXPECT_EQ(refused.code(), QEL_ERR_BAD_FORMAT) << utf8(refused.get_message());
  EXPECT_FALSE(half);
}

}  // namespace
