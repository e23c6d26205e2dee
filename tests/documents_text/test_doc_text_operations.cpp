// What changes the text document's comparison (kinds, exchanged sources,
// encodings, the view toggles) and what it tells the document page: the
// statistics (block counts judged by GNU diff's change commands), their
// markup and the status bar's fields.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_document_type.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "options/text/options_text_display.h"
#include "tests/documents_text/text_document_fixture.h"
#include "tests/documents_text/text_fakes.h"

namespace {

// A command that does nothing.
class NoCommand final : public QxCommand {
 public:
  // Reports success because the swap test asserts that Submit accepted the command before it
  // checks that no undo is left.
  bool Do() override { return true; }
  bool Undo() override { return true; }
};

// Records the events the document sends its watchers, with the flags of
// the options-changed events.
class EventLog final : public IQelWatcher {
 public:
  // Stores the kind of each event, but a flag only when the cast to the options-changed type
  // succeeds. The two vectors are therefore not parallel: an index into saving_changed counts
  // options-changed events alone.
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
    kinds.push_back(event.kind());
    if (auto* changed = dynamic_cast<const QxBivaneDocumentDocOptionsChangedEvent*>(&event))
      saving_changed.push_back(changed->saving_settings_changed);
  }
  // Kept in order of arrival. The tests look for a kind with std::find rather than at a fixed
  // position, so other events around it do not matter.
  std::vector<int32_t> kinds;
  std::vector<bool> saving_changed;
};

// Answers every message box with one button and keeps the texts.
class AnsweringUi final : public VqUserInterface {
 public:
  // Text and caption are stored together, so the same index in both vectors belongs to one box.
  // The style and the last argument are ignored; the return value depends on the answer field
  // alone.
  int32_t show_message(const wxString& text, const wxString& caption, int32_t, int32_t) override {
    messages.push_back(utf8(QelDescStr(text)));
    captions.push_back(utf8(QelDescStr(caption)));
    return answer;
  }
  // The button that the next boxes return. A test changes it between calls to play a user who
  // refuses and then one who agrees.
  int32_t answer = wxOK;
  std::vector<std::string> messages, captions;
};

// Reads a statistics member by its number and widens it to 64 bits; a boolean becomes 0 or 1. A
// member that is unknown or has no value gives -1, so an expected 0 also proves that the value was
// really filled in. Pass present where the absence itself is tested.
int64_t value_of(const QelDataSet& statistics, int32_t id, bool* present = nullptr) {
  const QelDataSet::SDataDescription* member = statistics.member(id);
  const bool has = member && statistics.has_value(*member);
  if (present) *present = has;
  if (!has) return -1;
  // The getters are chosen by the member's declared type. Whatever is neither int32 nor boolean is
  // read as int64, so a member of a further type needs its own branch here.
  if (member->type == QelDataType::int32) return statistics.get_int32(*member);
  if (member->type == QelDataType::boolean) return statistics.get_bool(*member);
  return statistics.get_int64(*member);
}

// Numbers run from 1 and the last line is terminated too: a count of 2 gives "line1\nline2\n".
// Tests that replace a line search for it with its newline, so "line2\n" cannot match the start of
// "line20\n".
std::string numbered_lines(int count, const std::string& prefix = "line") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

class TextOperations : public TextDocumentFixture {
 protected:
  TextOperations() : TextDocumentFixture("bivane_textops_") {}

  // The kinds are passed as plain numbers: 2 is a single text, 3 and 4 the two-way and three-way
  // comparisons, 5 and 6 the two-way and three-way merges. Sources are numbered 0 left, 1 right, 2
  // ancestor and 3 result. An empty path means that the source is not given.
  QelSmartPtr<QxBivaneTextDocument> open(int32_t kind, const std::string& left, const std::string& right = "",
                                         const std::string& ancestor = "") {
    return open_files(kind, left, right, ancestor);
  }
};

// One document goes through the kinds 4, 4, 6, 5 and 3 in turn, so each step relies on the state
// that the step before it left behind.
TEST_F(TextOperations, KindChangesKeepTheSourcesAndReloadTheComparison) {
  const std::string ancestor = file("base.txt", "a\nb\nc\n");
  const std::string left = file("left.txt", "a\nB\nc\n");
  const std::string right = file("right.txt", "a\nb\nC\n");
  // A three-way comparison made editable is a three-way merge; the state it
  // is already in changes nothing.
  auto document = open(4, left, right, ancestor);
  document->attach_coordinator(&coordinator);
  EXPECT_EQ(document->set_read_only(true, &ui).code(), QEL_OK);
  EXPECT_EQ(document->kind(), 4);
  EXPECT_EQ(document->set_read_only(false, &ui).code(), QEL_OK);
  EXPECT_EQ(document->kind(), 6);
  // A two-way merge from it: the ancestor is forgotten, the pair compared
  // again, and the watchers hear of the options before.
  EventLog events;
  QelWatcherBase events_record(&events);
  // The watcher is a local declared after the document and so is destroyed before it. It has to be
  // removed again before the test ends, or the document could still notify a destroyed object.
  document->add_watcher(&events_record, document.get());
  // The first coordinator's view state, taken before the change, comes
  // back to it once the views are loaded again.
  coordinator.view_state = new QxDiffVisualState;
  // The recorded states are cleared next, so the first entry found afterwards must come from the
  // change of kind and not from an earlier load.
  coordinator.view_state->pane = 1;
  coordinator.applied_states.clear();
  EXPECT_EQ(document->change_kind(5, &ui).code(), QEL_OK);
  ASSERT_FALSE(coordinator.applied_states.empty());
  // Compares pointers: the coordinator gets back the very object it handed out, not an equal one.
  EXPECT_EQ(coordinator.applied_states.front(), coordinator.view_state.get());
  EXPECT_EQ(document->kind(), 5);
  EXPECT_FALSE(document->is_source_loaded(2));
  ASSERT_TRUE(document->state().differences_computed);
  EXPECT_EQ(document->state().engine.get_context()->side_count, 2);
  EXPECT_EQ(document->state().engine.get_context()->changes[2].count(), 1u);
  EXPECT_NE(std::find(events.kinds.begin(), events.kinds.end(), qx_event_kind(QxDocumentEvent::reopened)), events.kinds.end());
  document->remove_watcher(&events_record);
  // A two-way merge made read-only is a two-way comparison.
  EXPECT_EQ(document->set_read_only(true, &ui).code(), QEL_OK);
  EXPECT_EQ(document->kind(), 3);
}

TEST_F(TextOperations, SwappingLeftAndRightOfAThreeWayMergeKeepsTheAncestor) {
  const std::string ancestor = file("base.txt", numbered_lines(10));
  std::string left_text = numbered_lines(10);
  left_text.replace(left_text.find("line2\n"), 6, "LEFT\n");
  const std::string left = file("left.txt", left_text);
  // The UTF-8 signature gives the right file an encoding property the left lacks, so the checks
  // after the swap can tell whether the encoding moved along with its text.
  const std::string right = file("right.txt", "\xEF\xBB\xBF" + numbered_lines(12));
  auto document = open(6, left, right, ancestor);
  document->attach_coordinator(&coordinator);
  // Puts a command into the history first; without it, the later check that nothing can be undone
  // would hold even if the swap left the history alone.
  ASSERT_TRUE(document->text_command_processor().Submit(new NoCommand));
  const uint32_t left_encoding = document->actual_encoding(0).encoding;
  const uint32_t right_encoding = document->actual_encoding(1).encoding;
  const bool right_signature = document->actual_encoding(1).use_signature;
  QelDataSet before;
  // The last argument is false, so the left/right pair is counted as well; passing true leaves
  // that pair out, as the conflict test shows.
  ASSERT_EQ(document->fill_statistics(before, &ui, false).code(), QEL_OK);

  EventLog events;
  QelWatcherBase events_record(&events);
  document->add_watcher(&events_record, document.get());
  EXPECT_EQ(document->swap_sources(0, 1, &ui).code(), QEL_OK);
  document->remove_watcher(&events_record);
  EXPECT_EQ(utf8(document->get_text(0)), numbered_lines(12));
  EXPECT_EQ(utf8(document->get_text(1)), left_text);
  EXPECT_EQ(utf8(document->get_text(2)), numbered_lines(10));
  EXPECT_EQ(document->actual_encoding(0).encoding, right_encoding);
  EXPECT_EQ(document->actual_encoding(0).use_signature, right_signature);
  EXPECT_EQ(document->actual_encoding(1).encoding, left_encoding);
  QelDescStr name;
  // The source descriptions must move with the texts: slot 0 now names the file that was opened as
  // the right one, while slot 2 still names the ancestor.
  document->get_full_options().options.source(0).url->get_display_string(name);
  EXPECT_EQ(utf8(name), right);
  document->get_full_options().options.source(2).url->get_display_string(name);
  EXPECT_EQ(utf8(name), ancestor);
  EXPECT_FALSE(document->text_command_processor().CanUndo());
  EXPECT_EQ(coordinator.difference_clears, 1);
  EXPECT_NE(std::find(events.kinds.begin(), events.kinds.end(), qx_event_kind(QxDocumentEvent::reopened)), events.kinds.end());
  // The comparison follows: the two ancestor pairs change places.
  QelDataSet after;
  ASSERT_EQ(document->fill_statistics(after, &ui, false).code(), QEL_OK);
  // A pair's members start at 10000 times its index, with ancestor-left as pair 0 and
  // ancestor-right as pair 1. The two lines appended on the right are one inserted block, counted
  // in 11031 before the swap and in 1031 after it.
  for (int32_t n : {1030, 1031, 1032, 1036, 1037, 1038}) {
    EXPECT_EQ(value_of(after, n), value_of(before, 10000 + n)) << n;
    EXPECT_EQ(value_of(after, 10000 + n), value_of(before, n)) << n;
  }
}

// The same document is swapped three times: refused by the user, accepted without a question, and
// refused because of the slot. The texts are read after each attempt to show whether it took
// effect.
TEST_F(TextOperations, ASwapAsksBeforeResolutionsAreLostAndRefusesOtherRoles) {
  const std::string left = file("left.txt", "a\nb\n");
  const std::string right = file("right.txt", "a\nc\n");
  auto document = open(5, left, right);
  document->attach_coordinator(&coordinator);
  // One resolved group beside an unresolved one is enough to bring up the question. Resolved means
  // that both the level and the resolving role are set.
  SQxConflictGroup resolved;
  resolved.resolution.conflict_level = QX_CHUNK_RESOLVED;
  resolved.resolution.resolved_by = QelRole::left;
  coordinator.groups = {resolved, SQxConflictGroup()};
  AnsweringUi answering;
  answering.answer = wxCANCEL;
  EXPECT_EQ(document->swap_sources(0, 1, &answering).code(), QEL_ERR_CANCELED);
  ASSERT_EQ(answering.messages.size(), 1u);
  EXPECT_EQ(answering.messages[0],
            "Some conflicts were already resolved, all of them will be reset, do you want to continue?");
  EXPECT_EQ(answering.captions[0], "Question");
  EXPECT_EQ(utf8(document->get_text(0)), "a\nb\n");
  // A refused swap must stop before it touches anything, so the coordinator has not been told to
  // drop its differences either.
  EXPECT_EQ(coordinator.difference_clears, 0);
  // Without resolved conflicts nobody is asked.
  coordinator.groups = {SQxConflictGroup()};
  answering.answer = wxOK;
  EXPECT_EQ(document->swap_sources(0, 1, &answering).code(), QEL_OK);
  // The count is still the one from the refused swap, which shows that no second question was
  // asked.
  EXPECT_EQ(answering.messages.size(), 1u);
  EXPECT_EQ(utf8(document->get_text(0)), "a\nc\n");
  // The result is no side of the engine: the slot exchange raises the
  // plain code 1, which the command turns into an error shown to the user.
  EXPECT_THROW((void)document->swap_source_slots(0, 3, &ui), int);
  // Only the range of the code is checked, as the plain exception carries no specific error. The
  // second message is the error box, told from the question by its empty caption.
  EXPECT_GE(document->swap_sources(0, 3, &answering).code(), QEL_ERR_FIRST);
  EXPECT_EQ(answering.messages.size(), 2u);
  EXPECT_EQ(answering.captions.back(), "");
  EXPECT_EQ(utf8(document->get_text(0)), "a\nc\n");
}

TEST_F(TextOperations, EncodingsOfLoadingReloadAndOfSavingOnlyAnnounce) {
  // 0xA4: the currency sign in Windows-1252, the euro in ISO-8859-15.
  const std::string left = file("left.txt", "price \xA4\n");
  const std::string right = file("right.txt", "price\n");
  auto document = open(5, left, right);
  // Saving: the description changes, the comparison stays.
  EventLog events;
  QelWatcherBase events_record(&events);
  document->add_watcher(&events_record, document.get());
  SEncodingProperties utf16;
  utf16.encoding = QelEncoding::utf16;
  // Slot 3 is the result. Its saving encoding has no influence on how the sources are read, so the
  // computed comparison stays valid and the watchers get a single options-changed event with the
  // saving flag set.
  EXPECT_EQ(document->set_encoding(false, 3, utf16, &ui).code(), QEL_OK);
  EXPECT_EQ(document->get_full_options().options.source(3).saving().encoding, QelEncoding::utf16);
  EXPECT_TRUE(document->state().differences_computed);
  ASSERT_EQ(events.saving_changed.size(), 1u);
  EXPECT_TRUE(events.saving_changed[0]);
  // Loading, every slot: the texts are read again in the new encoding.
  ASSERT_EQ(utf8(document->get_text(0)), "price \xC2\xA4\n");
  SEncodingProperties latin9;
  latin9.encoding = 28605;
  EXPECT_EQ(document->set_encoding(true, 5, latin9, &ui).code(), QEL_OK);
  // The character is in the left file, but the right slot is checked here, because 5 stands for
  // the whole set of slots and not for one source.
  EXPECT_EQ(document->get_full_options().options.source(1).loading().encoding, 28605u);
  EXPECT_EQ(utf8(document->get_text(0)), "price \xE2\x82\xAC\n");
  EXPECT_TRUE(document->state().differences_computed);
  EXPECT_NE(std::find(events.kinds.begin(), events.kinds.end(), qx_event_kind(QxDocumentEvent::reopened)), events.kinds.end());
  document->remove_watcher(&events_record);
  // Slot 4 lies between the sources 0 to 3 and the value 5 for every slot. It names nothing and is
  // refused.
  EXPECT_EQ(document->set_encoding(true, 4, latin9, &ui).code(), QEL_ERR_INVALID_PARAMETER);
}

// Block counts of isolated edits against GNU diff's change commands.
TEST_F(TextOperations, BlockCountsAreTheChangeCommandsOfPlainDiff) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> edits;  // line, then "c" change, "a" insert after, "d" delete
  };
  // The edits of a case are kept apart by unchanged lines, so that neighbouring ones do not merge
  // into one block. "each kind" gives the commands 3c3, 10a11 and 20d20, hence one block of each
  // kind and 3 in total.
  const Case cases[] = {
      {"one change", {{5, "c"}}},
      {"each kind", {{3, "c"}, {10, "a"}, {20, "d"}}},
      {"first and last lines", {{1, "d"}, {40, "c"}}},
      {"many", {{2, "a"}, {6, "c"}, {12, "d"}, {18, "c"}, {25, "a"}, {33, "d"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 40; ++i) lines.push_back("line" + std::to_string(i));
    std::vector<std::string> edited;
    for (int i = 1; i <= 40; ++i) {
      // A line without an edit is copied. A "d" matches no branch below, so nothing is pushed and
      // the line is missing from the edited text.
      const char* kind = nullptr;
      for (const auto& edit : c.edits)
        if (edit.first == i) kind = edit.second;
      if (!kind) {
        edited.push_back(lines[i - 1]);
      } else if (*kind == 'c') {
        edited.push_back("changed" + std::to_string(i));
      } else if (*kind == 'a') {
        edited.push_back(lines[i - 1]);
        edited.push_back("inserted" + std::to_string(i));
      }
    }
    std::string a, b;
    for (const auto& line : lines) a += line + "\n";
    for (const auto& line : edited) b += line + "\n";
    const std::string left = file("left.txt", a);
    const std::string right = file("right.txt", b);
    // In diff's normal format only the change commands begin with a digit; the quoted lines begin
    // with "<" or ">" and the separator with "-". The pattern therefore leaves one output line per
    // block.
    const std::string commands = command_output("diff '" + left + "' '" + right + "' | grep -E '^[0-9]'");
    int changed = 0, inserted = 0, deleted = 0;
    for (size_t at = 0; at < commands.size();) {
      const size_t end = commands.find('\n', at);
      const std::string command = commands.substr(at, end - at);
      // A command holds digits, commas and exactly one letter, so finding the letter is enough to
      // classify it. The comparison adds 0 or 1.
      changed += command.find('c') != std::string::npos;
      inserted += command.find('a') != std::string::npos;
      deleted += command.find('d') != std::string::npos;
      // If the last line has no newline, find gives npos; the loop then has to jump to the end,
      // since npos + 1 would wrap to 0 and start over.
      at = end == std::string::npos ? commands.size() : end + 1;
    }
    auto document = open(3, left, right);
    QelDataSet statistics;
    ASSERT_EQ(document->fill_statistics(statistics, &ui, false).code(), QEL_OK) << c.name;
    EXPECT_EQ(value_of(statistics, 21030), changed) << c.name;
    EXPECT_EQ(value_of(statistics, 21031), inserted) << c.name;
    EXPECT_EQ(value_of(statistics, 21032), deleted) << c.name;
    // The total must equal the sum of the three kinds, so a block counted under two kinds or under
    // none is noticed.
    EXPECT_EQ(value_of(statistics, 29900), changed + inserted + deleted) << c.name;
    EXPECT_EQ(value_of(statistics, 20001), 1) << c.name;
    EXPECT_EQ(value_of(statistics, 20003), 0) << c.name;
    EXPECT_EQ(value_of(statistics, 100006), 0) << c.name;
  }
}

TEST_F(TextOperations, IdenticalTextsCountNothingAndEachLoadedPairIsUnchanged) {
  const std::string text = numbered_lines(5);
  const std::string ancestor = file("base.txt", text);
  const std::string left = file("left.txt", text);
  const std::string right = file("right.txt", text);
  auto document = open(6, left, right, ancestor);
  QelDataSet statistics;
  ASSERT_EQ(document->fill_statistics(statistics, &ui, false).code(), QEL_OK);
  // Covers ancestor-left, ancestor-right and left/right in turn. Since value_of gives -1 for a
  // missing value, the zeros also show that each of the three pairs was compared.
  for (int32_t pair = 0; pair < 3; ++pair) {
    EXPECT_EQ(value_of(statistics, 10000 * pair + 1), 0) << pair;
    EXPECT_EQ(value_of(statistics, 10000 * pair + 1000), 0) << pair;
    EXPECT_EQ(value_of(statistics, 10000 * pair + 3), 1) << pair;
    EXPECT_EQ(value_of(statistics, 10000 * pair + 9900), 0) << pair;
    for (int32_t n = 1030; n <= 1034; ++n) EXPECT_EQ(value_of(statistics, 10000 * pair + n), 0) << pair << " " << n;
  }
  EXPECT_EQ(value_of(statistics, 101035), 0);
  // This member and the next are opposite flags: 0 and 1 here, 1 and 0 in the test that has a
  // conflict.
  EXPECT_EQ(value_of(statistics, 100002), 0);
  EXPECT_EQ(value_of(statistics, 100003), 1);
  const QelDescStr markup =
      QxBivaneTextDocument::format_statistics_text(statistics, 2, true, STextDisplayOptions(), 0);
  // The "> " that ends the colour tag is part of the search; without it, "10 deletions" would
  // match as well.
  EXPECT_NE(utf8(markup).find("> 0 deletions - "), std::string::npos) << utf8(markup);
  EXPECT_NE(utf8(markup).find("> 0 insertions - "), std::string::npos) << utf8(markup);
  EXPECT_NE(utf8(markup).find("> 0 changes"), std::string::npos) << utf8(markup);
}

TEST_F(TextOperations, ConflictsAreCountedWithTheirSharesOfBothPairs) {
  const std::string ancestor = file("base.txt", numbered_lines(20));
  std::string left_text = numbered_lines(20), right_text = numbered_lines(20);
  // One conflict at line 5, a change of the left alone at line 15.
  left_text.replace(left_text.find("line5\n"), 6, "left5\n");
  right_text.replace(right_text.find("line5\n"), 6, "right5\n");
  left_text.replace(left_text.find("line15\n"), 7, "left15\n");
  auto document = open(6, file("left.txt", left_text), file("right.txt", right_text), ancestor);
  QelDataSet statistics;
  ASSERT_EQ(document->fill_statistics(statistics, &ui, true).code(), QEL_OK);
  EXPECT_EQ(value_of(statistics, 101035), 1);
  EXPECT_EQ(value_of(statistics, 100002), 1);
  EXPECT_EQ(value_of(statistics, 100003), 0);
  EXPECT_EQ(value_of(statistics, 1030), 2);    // ancestor-left: two changed blocks
  EXPECT_EQ(value_of(statistics, 101030), 1);  // of which one inside the conflict
  // The conflict's share of a pair is stored at 100000 plus the pair's own number: 1030 gives
  // 101030 for ancestor-left, and 11030 gives 111030 for ancestor-right.
  EXPECT_EQ(value_of(statistics, 111030), 1);
  EXPECT_EQ(value_of(statistics, 101036), 2);  // its two changed lines
  // The left/right pair was skipped.
  bool present = true;
  (void)value_of(statistics, 21030, &present);
  EXPECT_FALSE(present);
}

// Three reasons for having no statistics, each with its own code, so that a caller can tell a
// document that is not compared from one that merely has not been compared yet.
TEST_F(TextOperations, StatisticsNeedAComparison) {
  const std::string left = file("left.txt", "a\n");
  const std::string right = file("right.txt", "b\n");
  // A single text is not compared; a comparison marked computed without
  // its merge context has nothing to count.
  auto single = open(2, left);
  QelDataSet statistics;
  EXPECT_EQ(single->fill_statistics(statistics, &ui, false).code(), QEL_ERR_NOT_HANDLED);
  auto marked = open(3, left, right);
  // Takes away the context but leaves the mark that the differences are computed, so the call gets
  // past that check and has to notice the missing context itself.
  marked->state().engine.release_context();
  EXPECT_EQ(marked->fill_statistics(statistics, &ui, false).code(), QEL_ERR_NO_MERGE_CONTEXT);
  // Without a user interface nothing is compared.
  auto document = open(3, left, right);
  // Drops the comparison made on opening. fill_statistics then has to compute it again and cannot
  // without a user interface, whereas the next call passes one and succeeds.
  document->discard_work();
  EXPECT_EQ(document->fill_statistics(statistics, nullptr, false).code(), QEL_ERR_NOT_READY);
  EXPECT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  EXPECT_EQ(value_of(statistics, 21030), 1);
}

// Needs no document: the formatter is static and reads a data set built from the text type's
// statistics profile, so the counts can be set directly.
TEST(TextStatisticsMarkup, CountsWordsColoursAndConflicts) {
  QelDataSet statistics(qx_text_document_type().get_statistics_profile());
  const STextDisplayOptions display;
  struct Case {
    int64_t changed, inserted, deleted, conflicts;
    bool show_conflicts;
    const char* ending;
  };
  // Only the end of the markup is compared. Conflicts are appended when they are both wanted and
  // present: the first two cases have none and the third has 3 but does not want them, so all
  // three end with the changes.
  const Case cases[] = {
      {1, 0, 0, 0, true, "/> 1 change"},
      {2, 0, 0, 0, true, "/> 2 changes"},
      {1, 1, 1, 3, false, "/> 1 change"},
      {0, 0, 0, 1, true, "<b><s f='#E60000'>1 conflict</s></b>"},
      {0, 0, 0, 2, true, "<b><s f='#E60000'>2 conflicts</s></b>"},
  };
  for (const Case& c : cases) {
    // The counts go to pair 2, 2 × 10000 + 1030 and the two numbers after it, because the
    // formatter is asked for pair 2 below.
    statistics.set_int64(*statistics.member(21030), c.changed);
    statistics.set_int64(*statistics.member(21031), c.inserted);
    statistics.set_int64(*statistics.member(21032), c.deleted);
    const std::string text =
        utf8(QxBivaneTextDocument::format_statistics_text(statistics, 2, c.show_conflicts, display, c.conflicts));
    // Stops the test on a text shorter than the ending; the unsigned subtraction below would wrap
    // and substr would throw.
    ASSERT_GE(text.size(), strlen(c.ending));
    EXPECT_EQ(text.substr(text.size() - strlen(c.ending)), c.ending) << text;
  }
  // Relies on the loop's last case, which left all three counts at 0. A case added at the end with
  // other counts would change the text expected here.
  const std::string text =
      utf8(QxBivaneTextDocument::format_statistics_text(statistics, 2, false, display, 0));
  const std::string deleted = utf8(display.strong_colour(display.deleted_text_background).to_string());
  const std::string inserted = utf8(display.strong_colour(display.inserted_text_background).to_string());
  const std::string changed = utf8(display.strong_colour(display.changed_text_background).to_string());
  EXPECT_EQ(text, "<S B='" + deleted + "' P='#000'/> 0 deletions - <S B='" + inserted +
                      "' P='#000'/> 0 insertions - <S B='" + changed + "' P='#000'/> 0 changes");
  // Blended with the white base: neither the state colour nor white.
  EXPECT_NE(deleted, utf8(display.deleted_text_background.to_string()));
  EXPECT_NE(deleted, "#FFFFFF");
}

// Left and right differ from the ancestor in different ways, one changed line against one deleted
// block of two lines. The statistics field therefore reveals which pair was chosen for the focused
// pane.
TEST_F(TextOperations, StatusFieldsFollowTheFocusedViewerAndTheLastSourcePane) {
  const std::string ancestor = file("base.txt", numbered_lines(10));
  std::string left_text = numbered_lines(10), right_text = numbered_lines(10);
  left_text.replace(left_text.find("line2\n"), 6, "LEFT\n");
  right_text.replace(right_text.find("line7\n"), 6, "");
  right_text.replace(right_text.find("line8\n"), 6, "");
  auto document = open(6, file("left.txt", left_text), file("right.txt", "\xEF\xBB\xBF" + right_text), ancestor);
  document->attach_coordinator(&coordinator);
  coordinator.has_focus = true;
  coordinator.focused = SQxFocusedViewer{0, 2, 10, 4};
  std::vector<bool> markup;
  std::vector<QelDescStr> fields = document->status_fields(&coordinator, &ui, &markup);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_NE(utf8(fields[1]).find("/> 1 change"), std::string::npos) << utf8(fields[1]);
  EXPECT_EQ(markup, (std::vector<bool>{false, true})) << "only the statistics are markup";
  EXPECT_EQ(utf8(fields[2]), "Line 3/10");
  EXPECT_EQ(utf8(fields[3]), "Col 5");
  // The right pane: ancestor-right, its deletion; the result pane after it
  // keeps the right pair.
  coordinator.focused.pane = 1;
  fields = document->status_fields(&coordinator, &ui);
  EXPECT_NE(utf8(fields[1]).find("/> 1 deletion - "), std::string::npos) << utf8(fields[1]);
  EXPECT_NE(utf8(fields[0]).find("(UTF-8)"), std::string::npos) << utf8(fields[0]);
  // Must directly follow the right pane: the result has no pair of its own, so what it shows
  // depends on the source pane focused before it.
  coordinator.focused.pane = 3;
  fields = document->status_fields(&coordinator, &ui);
  EXPECT_NE(utf8(fields[1]).find("/> 1 deletion - "), std::string::npos) << utf8(fields[1]);
  coordinator.focused.pane = 0;
  fields = document->status_fields(&coordinator, &ui);
  EXPECT_NE(utf8(fields[1]).find("/> 0 deletions - "), std::string::npos) << utf8(fields[1]);
  // Conflicts of a merge come from the coordinator's count of those not yet
  // resolved; none left shows none.
  coordinator.groups = {SQxConflictGroup(), SQxConflictGroup()};
  fields = document->status_fields(&coordinator, &ui);
  EXPECT_NE(utf8(fields[1]).find("2 conflicts</s></b>"), std::string::npos) << utf8(fields[1]);
  coordinator.groups[0].resolution.conflict_level = 1;
  coordinator.groups[0].resolution.resolved_by = 1;
  fields = document->status_fields(&coordinator, &ui);
  // One of the two groups is now resolved, so the count falls to 1 and the word becomes singular.
  EXPECT_NE(utf8(fields[1]).find(">1 conflict</s></b>"), std::string::npos) << utf8(fields[1]);
  coordinator.groups[1].resolution = coordinator.groups[0].resolution;
  fields = document->status_fields(&coordinator, &ui);
  EXPECT_EQ(utf8(fields[1]).find("conflict"), std::string::npos) << utf8(fields[1]);
  // Without a viewer the line and column fields are empty; without a user
  // interface to compare, the comparison is not computed.
  coordinator.has_focus = false;
  document->discard_work();
  // The second field is a plain message this time, so its markup flag must be cleared as well; the
  // vector is the one filled by the first call.
  fields = document->status_fields(&coordinator, nullptr, &markup);
  EXPECT_EQ(utf8(fields[1]), "Comparison not computed");
  EXPECT_EQ(markup, (std::vector<bool>{false, false}));
  EXPECT_EQ(utf8(fields[2]), "");
  EXPECT_EQ(utf8(fields[3]), "");
}

// Two files opened together start as a two-way merge, whose differences
// are each a conflict for the result; a comparison has none to show.
TEST_F(TextOperations, TheStatisticsShowTheCoordinatorsConflictsInMergesAlone) {
  const std::string ancestor = file("base.txt", "a\nb\nc\nd\n");
  const std::string left = file("left.txt", "a\nb\nc\nd\n");
  const std::string right = file("right.txt", "a\nB\nc\nd\ne\n");
  struct Case {
    int32_t kind;
    bool conflicts;
  };
  const Case cases[] = {{QxDocumentKind::kDiff2, false},
                        {QxDocumentKind::kMerge2, true},
                        {QxDocumentKind::kDiff3, false},
                        {QxDocumentKind::kMerge3, true}};
  coordinator.has_focus = true;
  coordinator.focused = SQxFocusedViewer{1, 0, 5, 0};
  // The coordinator reports the same two unresolved conflicts for each kind, so whether they are
  // shown can depend on nothing but the kind.
  coordinator.groups = {SQxConflictGroup(), SQxConflictGroup()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const bool three_way = QxDocumentKind::is_three_way(c.kind);
    auto document = open(c.kind, left, right, three_way ? ancestor : "");
    document->attach_coordinator(&coordinator);
    const std::string text = utf8(document->status_fields(&coordinator, &ui)[1]);
    // The coordinator belongs to the fixture and outlives the document of this round, so it is
    // detached before the document goes and the next one is attached.
    document->detach_coordinator(&coordinator);
    EXPECT_NE(text.find("/> 1 insertion - "), std::string::npos) << text;
    EXPECT_NE(text.find("/> 1 change"), std::string::npos) << text;
    EXPECT_EQ(text.find("2 conflicts</s></b>") != std::string::npos, c.conflicts) << text;
    EXPECT_EQ(text.find("conflict") != std::string::npos, c.conflicts) << text;
  }
}

TEST_F(TextOperations, EncodingFieldNamesTheSavingEncoding) {
  const std::string marked = file("marked.txt", "\xEF\xBB\xBFtext\n");
  auto single = open(2, marked);
  std::vector<QelDescStr> fields = single->status_fields(nullptr, &ui);
  // Without a coordinator there are three fields, not the four of a compared document.
  ASSERT_EQ(fields.size(), 3u);
  // Tests that the text ends with the phrase: its last occurrence must start 22 characters, the
  // length of the phrase, before the end. The check further down does the same with 27.
  EXPECT_EQ(utf8(fields[0]).rfind("(UTF-8) (autodetected)"), utf8(fields[0]).size() - 22) << utf8(fields[0]);
  // A saving encoding of the user's, without its mark.
  SEncodingProperties plain;
  plain.encoding = QelEncoding::utf8;
  plain.use_signature = false;
  plain.keep_coherent_signatures = false;
  EXPECT_EQ(single->set_encoding(false, 0, plain, &ui).code(), QEL_OK);
  fields = single->status_fields(nullptr, &ui);
  EXPECT_EQ(utf8(fields[0]).find("(UTF-8) - without signature"), utf8(fields[0]).size() - 27) << utf8(fields[0]);
}

TEST_F(TextOperations, TheStatusBarGoesThroughTheWindowRegistry) {
  const std::string left = file("left.txt", "a\n");
  auto single = open(2, left);
  // Without a status bar (batch runs) nothing is shown and nothing fails.
  EXPECT_EQ(single->update_status_bar(&ui).code(), QEL_OK);
  std::vector<std::string> shown;
  int32_t count = 0;
  SQxDocumentWindows windows;
  // Stands in for the status bar window and refuses other window names, so a request for a
  // different window would leave the recorded values empty. It captures locals by reference and
  // must not stay registered after the test.
  windows.open_window = [&](const QelDescStr& window, const SQxDocumentWindowRequest& request) {
    if (utf8(window) != "status_bar") return QelError(QEL_ERR_NOT_SUPPORTED);
    count = request.value;
    for (const QelDescStr& text : request.texts) shown.push_back(utf8(text));
    return QelError(QEL_OK);
  };
  qx_register_document_windows(qx_text_document_type().key(), windows);
  // An EXPECT and not an ASSERT, so that the unregistering below still runs if the update fails.
  EXPECT_EQ(single->update_status_bar(&ui).code(), QEL_OK);
  qx_unregister_document_windows(qx_text_document_type().key());
  EXPECT_EQ(count, 3);
  ASSERT_EQ(shown.size(), 3u);
  // The second field is the place of the statistics, which a single text does not have; it is sent
  // empty rather than left out, so the fields keep their positions.
  EXPECT_EQ(shown[1], "");
}

TEST_F(TextOperations, ViewTogglesInvertOneOptionOfACopy) {
  const std::string left = file("left.txt", "a\n");
  const std::string right = file("right.txt", "A\n");
  auto document = open(3, left, right);
  using Getter = bool (*)(SQxBivaneAllDocumentsOptions&);
  const struct {
    const char16_t* command;
    Getter get;
  } cases[] = {
      {u"ID_OPTIONS_IGNORE_WS_START",
       [](SQxBivaneAllDocumentsOptions& o) { return get_text_document_options(o)->comparison.match_whitespaces_at_start; }},
      {u"ID_OPTIONS_IGNORE_WS_MIDDLE",
       [](SQxBivaneAllDocumentsOptions& o) { return get_text_document_options(o)->comparison.match_whitespaces_in_middle; }},
      {u"ID_OPTIONS_IGNORE_WS_END",
       [](SQxBivaneAllDocumentsOptions& o) { return get_text_document_options(o)->comparison.match_whitespaces_at_end; }},
      {u"ID_OPTIONS_BLANK_LINES_EMPTY",
       [](SQxBivaneAllDocumentsOptions& o) { return get_text_document_options(o)->comparison.blank_lines_as_empty_lines; }},
      {u"ID_OPTIONS_IGNORE_CASE",
       [](SQxBivaneAllDocumentsOptions& o) { return get_text_document_options(o)->comparison.match_case; }},
      {u"ID_OPTIONS_IGNORE_EOL",
       [](SQxBivaneAllDocumentsOptions& o) { return get_text_document_options(o)->comparison.match_line_endings; }},
      {u"ID_OPTIONS_SHOW_SPACES", [](SQxBivaneAllDocumentsOptions& o) { return o.display.display_white_spaces; }},
      {u"ID_OPTIONS_SHOW_EOL", [](SQxBivaneAllDocumentsOptions& o) { return o.display.display_line_endings; }},
      {u"ID_OPTIONS_SHOW_LINE_NUMBERS", [](SQxBivaneAllDocumentsOptions& o) { return o.display.show_line_numbers; }},
      {u"ID_OPTIONS_WRAP_LINES", [](SQxBivaneAllDocumentsOptions& o) { return o.display.wrap_lines; }},
  };
  // The toggles add up on one document, each starting from the options the previous one left. The
  // expected value is therefore the inverse of the one just read, not a constant.
  for (const auto& c : cases) {
    // Holds on to the old options, so that after the toggle they can be shown to be a different
    // object whose value has not changed.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> before(document->get_all_documents_options());
    const bool old_value = c.get(*before);
    const size_t given = app.options_given.size();
    EXPECT_EQ(document->toggle_view_option(qx_resolve_xrc_id(QelDescStr(c.command)), &ui).code(), QEL_OK);
    // Exactly one new set of options must reach the application per toggle, and the document must
    // then be using that same object.
    ASSERT_EQ(app.options_given.size(), given + 1) << utf8(QelDescStr(c.command));
    SQxBivaneAllDocumentsOptions* after = document->get_all_documents_options();
    EXPECT_EQ(after, app.options_given.back());
    EXPECT_NE(after, before.get());
    EXPECT_EQ(c.get(*after), !old_value) << utf8(QelDescStr(c.command));
    EXPECT_EQ(c.get(*before), old_value);
  }
  // Ignoring case is a new comparison: the two texts are now equal.
  EXPECT_EQ(document->state().engine.get_context()->changes[2].count(), 0u);
  const size_t given = app.options_given.size();
  // A command that is no view toggle is accepted without an error but hands no options to the
  // application.
  EXPECT_EQ(document->toggle_view_option(qx_resolve_xrc_id(QelDescStr(u"ID_EDIT_UNDO")), &ui).code(), QEL_OK);
  EXPECT_EQ(app.options_given.size(), given);
}

}  // namespace
