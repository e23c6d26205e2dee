// The text document with the panes that show it (a fake coordinator and
// fake editors): texts and enumerators through the editors, undoable
// replacements, the processor's save point, the result written with the
// coordinator's resolutions, the current work and its difference to the
// automatic merge, the rejection description against GNU diff, a new
// memory file as content object, the type's creation by name and a merge
// of sources read through the memory file system against git merge-file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "tests/documents_text/text_document_fixture.h"
#include "tests/documents_text/text_fakes.h"
#include "tests/documents_text/text_result_writer.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"

namespace {

std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int raw = ::pclose(pipe);
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// A command that only counts.
class CountCommand final : public QxCommand {
 public:
  bool Do() override { return true; }
  bool Undo() override { return true; }
};

// Ancestor, left and right of a three-way merge: a clean change at the top
// and one conflict on the line "three".
const char* const kAncestor = "one\ntwo\nthree\nfour\n";
const char* const kLeft = "ONE\ntwo\nthree left\nfour\n";
const char* const kRight = "one\ntwo\nthree right\nfour\n";

class TextWork : public TextDocumentFixture {
 protected:
  TextWork() : TextDocumentFixture("bivane_textwork_") {}

  QelSmartPtr<QxBivaneTextDocument> merge3() {
    return open_urls(6, local(file("left", kLeft)), local(file("right", kRight)), local(file("base", kAncestor)));
  }
  void show(QxBivaneTextDocument& document) { document.attach_coordinator(&coordinator); }

  QelSavedError result_of(QxBivaneTextDocument& document, bool allow_conflicts, std::string& out) {
    return write_result_utf8(document, allow_conflicts, &ui, out);
  }
};

// Without a merge context the automatic merge text cannot be made: the
// engine's status with its text reaches each caller of it, as a code with
// the thread's description, as a status, or raised by the text accessor.
TEST_F(TextWork, AnAutomaticMergeThatCannotBeMadeHandsTheEngineStatusOn) {
  auto document = merge3();
  document->state().engine.release_context();
  const std::string engine_text = "in QelTextDiffMerge::build_merged_lines";
  QelError::clear_thread_description();
  QelTextDiffMerge engine;
  EXPECT_EQ(document->diff_current_work(engine, &ui), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8(QelError::get_thread_description().text), engine_text);
  try {
    (void)document->get_text(QxBivaneTextDocument::kAutomaticMergeRole);
    ADD_FAILURE() << "the automatic merge text was made without a merge";
  } catch (const QelError& error) {
    const QelSavedError raised(error);
    EXPECT_EQ(raised.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(utf8(raised.get_message()), engine_text);
  }
}

TEST_F(TextWork, TextsEditsAndUndoGoThroughTheResultEditor) {
  auto document = merge3();
  const std::string automatic = utf8(document->get_text(6));
  // No pane yet: no editor, and what needs one is not supported.
  EXPECT_EQ(document->get_result_editor(), nullptr);
  EXPECT_EQ(document->replace_result_range(3, 0, 0, desc("x")), QEL_ERR_NOT_SUPPORTED);

  FakeEditor result("edited result\n");
  coordinator.panes[3] = &result;
  show(*document);
  EXPECT_EQ(document->get_result_editor(), &result);
  // Role 3 is the editor's text, role 6 still the automatic merge, a
  // source its slot.
  EXPECT_EQ(utf8(document->get_text(3)), "edited result\n");
  EXPECT_EQ(utf8(document->get_text(6)), automatic);
  EXPECT_EQ(utf8(document->get_text(0)), kLeft);
  QelDescStr written;
  ASSERT_TRUE(document->write_result_text(written));
  EXPECT_EQ(utf8(written), "edited result\n");

  // Only the editable slot is replaced; the step comes back as a command.
  EXPECT_EQ(document->replace_result_range(0, 0, 6, desc("x")), QEL_ERR_NOT_SUPPORTED);
  std::unique_ptr<QxBaseCommand> step;
  ASSERT_EQ(document->replace_result_range(3, 0, 6, desc("new"), &step), QEL_OK);
  EXPECT_EQ(result.text, "new result\n");
  EXPECT_EQ(document->replace_result_range(3, 100, 1, desc("x")), QEL_ERR_INCONSISTENT);
  ASSERT_TRUE(step);
  document->text_command_processor().Store(step.release());
  ASSERT_TRUE(document->text_command_processor().Undo());
  EXPECT_EQ(result.text, "edited result\n");
  ASSERT_TRUE(document->text_command_processor().Redo());
  EXPECT_EQ(result.text, "new result\n");
  document->undo_editor();
  EXPECT_EQ(result.text, "edited result\n");
  document->redo_editor();
  EXPECT_EQ(result.text, "new result\n");
}

TEST_F(TextWork, TheProcessorIsTheDocumentsAndItsSavePointMarksTheEditorSaved) {
  auto document = merge3();
  FakeEditor result("r\n");
  coordinator.panes[3] = &result;
  show(*document);
  QxCommandProcessor* processor = document->get_command_processor();
  ASSERT_EQ(processor, &document->text_command_processor());
  EXPECT_EQ(document->text_command_processor().owner(), document.get());
  document->mark_saved();
  EXPECT_FALSE(document->is_modified());
  result.modified = true;
  processor->Submit(new CountCommand);
  EXPECT_TRUE(processor->IsDirty());
  EXPECT_TRUE(document->is_modified());
  document->mark_saved();
  EXPECT_FALSE(processor->IsDirty());
  EXPECT_FALSE(result.is_modified());
  EXPECT_FALSE(document->is_modified());
  // Discarding the work empties the history.
  processor->Submit(new CountCommand);
  document->discard_work();
  EXPECT_FALSE(processor->CanUndo());
}

TEST_F(TextWork, EnumeratorsFollowAPaneEditorOrCopyTheSlot) {
  auto document = merge3();
  // No coordinator: a frozen copy of the slot's text.
  QelTextEnumerator::Ptr copy;
  ASSERT_EQ(document->create_text_enumerator(0, copy), QEL_OK);
  EXPECT_EQ(utf8(copy->read_all()), kLeft);
  QelTextEnumerator::Ptr none;
  EXPECT_EQ(document->create_text_enumerator(4, none), QEL_ERR_INCONSISTENT);

  FakeEditor result("abc\n");
  coordinator.panes[3] = &result;
  show(*document);
  QelTextEnumerator::Ptr following;
  ASSERT_EQ(document->create_text_enumerator(3, following), QEL_OK);
  ASSERT_EQ(document->replace_result_range(3, 0, 1, desc("xy")), QEL_OK);
  EXPECT_EQ(utf8(following->read_all()), "xybc\n");
  // A role whose pane has no editor: the slot's copy.
  QelTextEnumerator::Ptr right;
  ASSERT_EQ(document->create_text_enumerator(1, right), QEL_OK);
  EXPECT_EQ(utf8(right->read_all()), kRight);
  EXPECT_EQ(utf8(copy->read_all()), kLeft);
}

TEST_F(TextWork, MergeCompleteIsTheCoordinatorsAnswer) {
  auto document = merge3();
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));  // a conflict, no coordinator
  show(*document);
  coordinator.complete = true;
  EXPECT_TRUE(document->is_merge_complete(nullptr, &ui));
  coordinator.complete = false;
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));
}

TEST_F(TextWork, TheResultIsWrittenWithTheCoordinatorsResolutions) {
  auto document = merge3();
  ASSERT_TRUE(document->state().has_conflicts);
  // The result pane as edited: a line typed at the top, the conflict's
  // group where the conflict stands.
  const std::string before = "typed\nONE\ntwo\n", group_text = "three left\n", after = "four\n";
  FakeEditor result(before + group_text + after);
  coordinator.panes[3] = &result;
  SQxConflictGroup group;
  group.start = int64_t(before.size());
  group.length = int64_t(group_text.size());
  coordinator.groups = {group};
  show(*document);

  std::string out = "untouched";
  EXPECT_EQ(result_of(*document, false, out).code(), QEL_ERR_CONFLICT);
  EXPECT_EQ(out, "");  // nothing written

  ASSERT_EQ(result_of(*document, true, out).code(), QEL_OK);
  const std::string conflict = utf8(document->get_conflict_text(&ui, 0, 10));
  EXPECT_NE(conflict.find("<<<<"), std::string::npos) << conflict;
  EXPECT_NE(conflict.find("three right"), std::string::npos) << conflict;
  EXPECT_EQ(out, before + conflict + after);

  // Resolved (here by the left side): the editor's text as it stands.
  coordinator.groups[0].resolution.conflict_level = QX_CHUNK_RESOLVED;
  coordinator.groups[0].resolution.resolved_by = QelRole::left;
  ASSERT_EQ(result_of(*document, false, out).code(), QEL_OK);
  EXPECT_EQ(out, result.text);

  // Without a result pane the engine's merged text, as in batch mode.
  coordinator.panes.clear();
  ASSERT_EQ(result_of(*document, true, out).code(), QEL_OK);
  EXPECT_EQ(out, utf8(document->get_text(6)));
}

TEST_F(TextWork, MergeTextOfRangeMergesAConflictInLine) {
  // Both sides change the first word; only the right side the last one.
  auto document = open_urls(6, local(file("left", "a\nX b c\nz\n")), local(file("right", "a\nY b C\nz\n")),
                            local(file("base", "a\nx b c\nz\n")));
  ASSERT_TRUE(document->state().has_conflicts);
  const QelLCSDiff::SConflict none;
  // One side: its line only (between the in-line markers).
  struct Case {
    const char* name;
    bool sides[3];
    const char* kept;
    const char* left_out;
  };
  const Case cases[] = {
      {"left", {true, false, false}, "X b c", "Y"},
      {"right", {false, true, false}, "Y b C", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ends = false;
    QelDescStr merged;
    ASSERT_EQ(document->merge_text_of_range(&ui, 0, c.sides, none, ends, false, merged), QEL_OK);
    const std::string text = utf8(merged);
    EXPECT_NE(text.find(c.kept), std::string::npos) << text;
    EXPECT_EQ(text.find(c.left_out), std::string::npos) << text;
    // The final delimiter, asked for, when the engine says the text ends
    // with one.
    ASSERT_EQ(document->merge_text_of_range(&ui, 0, c.sides, none, ends, true, merged), QEL_OK);
    EXPECT_EQ(utf8(merged), ends ? text + "\n" : text);
  }
  bool ends = false;
  QelDescStr merged;
  ASSERT_EQ(document->merge_text_of_range(&ui, 0, nullptr, none, ends, true, merged), QEL_OK);
  EXPECT_NE(utf8(merged).find("b C"), std::string::npos) << utf8(merged);
  EXPECT_EQ(document->merge_text_of_range(&ui, 7, nullptr, none, ends, true, merged), QEL_ERR_INVALID_PARAMETER);
}

TEST_F(TextWork, TheCurrentWorkComesFromTheEditorAndItsDifferenceRebuildsIt) {
  auto document = merge3();
  const std::string automatic = utf8(document->get_text(6));
  // The user took the left side of the conflict and typed a last line.
  const std::string edited = "ONE\ntwo\nthree left\nfour\nadded\n";
  FakeEditor result(edited);
  coordinator.panes[3] = &result;
  coordinator.chunks = {resolved_chunk(QelRole::left, 2, 1)};
  show(*document);

  ASSERT_EQ(document->take_result_from_editor().code(), QEL_OK);
  EXPECT_EQ(coordinator.fills, 1);
  EXPECT_TRUE(document->is_source_loaded(3));
  EXPECT_EQ(utf8(document->stored_text(3)), edited);
  const auto& work = document->current_work();
  ASSERT_EQ(work.merged_chunks.count(), 1u);
  ASSERT_EQ(work.conflicts.count(), 1u);
  EXPECT_EQ(work.conflicts.item(0)->first_output, 2);
  EXPECT_EQ(work.conflicts.item(0)->output_count, 1);
  EXPECT_EQ(work.conflicts.item(0)->start0, document->state().engine.get_context()->conflicts_a.get(0)->start0);

  // The work rebuilt: pieces of the automatic merge text and of the work's
  // strings that give the current result back.
  auto* rebuilt = document->rebuild_current_work(&ui);
  ASSERT_NE(rebuilt, nullptr);
  std::vector<std::string> lines;
  std::istringstream split(automatic);
  for (std::string line; std::getline(split, line);) lines.push_back(line + "\n");
  lines.push_back("");  // the empty item after the final line end
  std::string composed;
  for (uint32_t i = 0; i < rebuilt->outputs.count(); ++i) {
    const QelLCSDiff::SOutput& piece = *rebuilt->outputs.item(i);
    for (uint32_t k = 0; k < piece.count; ++k)
      composed += piece.kind == 0 ? lines.at(piece.start + k) : utf8(*rebuilt->strings.item(piece.start + k));
    // The engine's records: a piece of the result is a difference and names
    // its change; the automatic text's pieces are neither.
    EXPECT_EQ(piece.in_change, piece.kind == 1 ? 1 : 0) << i;
    EXPECT_EQ(piece.change >= 0, piece.kind == 1) << i;
  }
  EXPECT_EQ(composed, edited);
  EXPECT_GT(rebuilt->strings.count(), 0u);
  // Once built, it stays.
  EXPECT_EQ(document->rebuild_current_work(&ui), rebuilt);
}

TEST_F(TextWork, TheWorkDifferenceIsExactAndImposesTheSettledChunks) {
  auto document = merge3();
  const std::string automatic = utf8(document->get_text(6));
  size_t lines = 1;  // and the empty item after the final line end
  for (char c : automatic) lines += c == '\n';
  struct Case {
    const char* name;
    std::string result;
    int32_t level;  // of one chunk over the automatic text's lines 2 and 3
    bool changes;
  };
  const Case cases[] = {
      {"same text", automatic, QX_CHUNK_UNRESOLVED, false},
      {"settled chunk", automatic, QX_CHUNK_RESOLVED, true},
      {"trailing blank", automatic.substr(0, automatic.size() - 1) + " \n", QX_CHUNK_UNRESOLVED, true},
      {"case", "one" + automatic.substr(3), QX_CHUNK_UNRESOLVED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEditor result(c.result);
    coordinator.panes[3] = &result;
    SMergedChunk chunk;
    chunk.conflict_level = c.level;
    chunk.start = 2;
    chunk.length = 2;
    coordinator.chunks = {chunk};
    if (document->coordinator_count() == 0) show(*document);
    ASSERT_EQ(document->take_result_from_editor().code(), QEL_OK);
    document->current_work().merged_chunks.item(0)->inclusive_start = 2;
    document->current_work().merged_chunks.item(0)->inclusive_length = 2;
    QelTextDiffMerge engine;
    ASSERT_EQ(document->diff_current_work(engine, &ui), QEL_OK);
    const auto* context = engine.get_context();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->line_counts[2], int32_t(lines));
    EXPECT_EQ(context->changes[2].count() != 0, c.changes);
  }
}

TEST_F(TextWork, RejectionsAreDescribedHunkByHunkAsGnuDiffWritesThem) {
  auto document = merge3();
  // Two texts with two changes far apart: two separate hunks.
  std::string a, b;
  for (int i = 1; i <= 30; ++i) {
    a += "line " + std::to_string(i) + "\n";
    b += (i == 5 ? "changed 5\n" : i == 25 ? "changed 25\n" : "line " + std::to_string(i) + "\n");
  }
  QelTextDiffMerge engine;
  STextComparisonOptions exact;
  ASSERT_EQ(engine.realize_diff(desc(a), desc(b), 0, exact, &ui, {}, {}, {}).code(), QEL_OK);
  const auto* context = engine.get_context();
  QelUnixDiff::SPatch patch;
  QelSavedError prepared;
  QelUnixDiff::SPatchOptions unified;
  unified.format = QelUnixDiff::kFormatUnified;
  QelUnixDiff::prepare_patch(prepared, context->texts[1], context->texts[2], context->changes[2], unified, false,
                             patch);
  ASSERT_EQ(prepared.code(), QEL_OK);
  ASSERT_EQ(patch.items.count(), 2u);
  ASSERT_FALSE(patch.items.get(0)->joined_to_next);

  CombStorage<SMergedChunk> chunks;
  SMergedChunk first, second;
  first.start = 1;
  first.inclusive_start = 2;  // before the first hunk's end
  second.start = 19;
  second.inclusive_start = 20;  // between the hunks
  chunks.push_back(first);
  chunks.push_back(second);
  QelDescStr out = desc("kept");
  ASSERT_EQ(document->describe_rejections(chunks, patch, nullptr, out), QEL_OK);
  const std::string text = utf8(out);

  // GNU diff's hunks of the same texts.
  const std::string gnu = run("diff -u " + file("a", a) + " " + file("b", b));
  const size_t hunk2 = gnu.find("@@", gnu.find("@@", gnu.find("@@") + 2) + 2);
  const std::string gnu_first = gnu.substr(gnu.find("@@"), hunk2 - gnu.find("@@"));
  const std::string gnu_second = gnu.substr(hunk2);
  const std::string d1 = utf8(SMergedChunk::describe(first, 0)), d2 = utf8(SMergedChunk::describe(second, 0));
  EXPECT_EQ(text, "Rejections descriptions\n\n(conflicts and hand typed portions in their context)\n\n" + d1 + "\n\n" +
                      gnu_first + "\n\n" + d2 + "\n\n" + gnu_second + "\n\n");
  EXPECT_NE(d1.find("original line: 2, near actual line: 2"), std::string::npos) << d1;

  // Nothing to describe: the string stays.
  QelUnixDiff::SPatch empty;
  ASSERT_EQ(document->describe_rejections(CombStorage<SMergedChunk>(), empty, nullptr, out), QEL_OK);
  EXPECT_EQ(utf8(out), text);
  // A lost chunk without any hunk is still described.
  ASSERT_EQ(document->describe_rejections(chunks, empty, nullptr, out), QEL_OK);
  EXPECT_NE(utf8(out).find(d2), std::string::npos);
}

TEST_F(TextWork, TheContentObjectIsANewEmptyMemoryFile) {
  auto document = merge3();
  QxUrlPtr first, second;
  ASSERT_EQ(document->get_content_object(0, &first).code(), QEL_OK);
  ASSERT_EQ(document->get_content_object(0, &second).code(), QEL_OK);
  ASSERT_TRUE(first && second);
  CQELFileName text;
  first->get_url_text(text);
  EXPECT_EQ(utf8(text.get_path()).rfind("memory://", 0), 0u) << utf8(text.get_path());
  EXPECT_FALSE(first->equals(second.get()));
  QelSmartPtr<IQxDCFileStream> stream;
  first->bind()->get_file()->open(stream, QxOpenMode::kRead | QxOpenMode::kOpenExisting, nullptr, nullptr);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Length(), 0u);
  EXPECT_EQ(document->get_content_object(0, nullptr).code(), QEL_ERR_INVALID_PARAMETER);
}

TEST_F(TextWork, TheTypeCreatesTheDocumentByName) {
  ASSERT_EQ(qx_text_document_type().description().document_class, wxCLASSINFO(QxBivaneTextDocument));
  QelSmartPtr<QxBivaneDocument> made(qx_text_document_type().create_document());
  auto* text = dynamic_cast<QxBivaneTextDocument*>(made.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->context(), nullptr);
  EXPECT_FALSE(text->is_loaded());
  EXPECT_EQ(text->get_document_type(), &qx_text_document_type());
}

// merge3 of sources read through the memory file system: the bytes of git
// merge-file for the same files on disk.
TEST_F(TextWork, AMergeOfMemoryFilesEqualsGitMergeFile) {
  std::vector<std::string> base_lines;
  for (int i = 0; i < 60; ++i) base_lines.push_back("int value_" + std::to_string(i) + " = " + std::to_string(i) + ";\n");
  std::string base, left, right;
  for (int i = 0; i < 60; ++i) {
    base += base_lines[i];
    left += i == 7 ? "int value_7 = 70;\n" : base_lines[i];
    right += i == 40 ? "long value_40 = 40;\n" : base_lines[i];
  }
  left += "// left tail\n";
  const auto memory = [](const std::string& name, const std::string& bytes) {
    QxUrlPtr url;
    create_url_from_string(url, QelDescStr(("memory://textwork-" + name).c_str(), -1, QelEncoding::utf8),
                           SQxUrlCreation());
    QelSmartPtr<IQxDCFileStream> stream;
    QxSpecialFsPlugin::get_instance()->create_file(url.get(), QxOpenMode::kWrite | QxOpenMode::kCreateAlways, 0,
                                                   nullptr, &stream, nullptr);
    EXPECT_TRUE(stream);
    if (stream) {
      EXPECT_EQ(stream->Write(bytes.data(), bytes.size()).code(), QEL_OK);
      EXPECT_EQ(stream->Seek(0, 0).code(), QEL_OK);
    }
    return url;
  };
  auto document = open_urls(6, memory("left", left), memory("right", right), memory("base", base));
  for (int32_t slot = 0; slot < 3; ++slot) EXPECT_EQ(document->load_error(slot).code(), QEL_OK) << slot;
  EXPECT_FALSE(document->state().has_conflicts);
  std::string ours;
  ASSERT_EQ(result_of(*document, false, ours).code(), QEL_OK);
  int status = -1;
  const std::string git =
      run("git merge-file -p " + file("l", left) + " " + file("b", base) + " " + file("r", right), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ours, git);
}

}  // namespace
