// The undo processor: transactions undone and redone whole, nesting,
// rollback, the save point and the dirty state, the limit, the menu strings
// and the listener, and the programming errors.
#include "documents/doc_command_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_doc_fixture.h"
#include "xml/xml_test_util.h"

namespace {

// Drives the undo processor with commands that each append or remove one letter, so the order and
// result of each step can be read back from plain strings. The fixture tests submit letters
// against a shared board and compare its text, log and count of live commands with the processor's
// own answers. An error catcher, a listener and a menu hook are attached before each test body and
// record what the processor reports. Several tests clear these recordings midway, so the
// expectations that follow cover just the calls made since. The last two tests leave the fixture
// and check a reference-counted record and a document tied to a processor.
std::string text(const QelDescStr& s) { return xml_test::bytes(s); }

// The document state the commands change: a text, one character per
// command, and a log of what ran.
struct Board {
  std::string text;
  std::vector<std::string> log;
  // Constructed minus destroyed commands. It shows that the processor frees what it drops, which
  // neither the text nor the log could reveal.
  int alive = 0;
};

// Keeps a reference to the board and touches it even in the destructor, so the board must outlive
// every command, including those still held in a processor's history.
class AppendCommand final : public QxCommand {
 public:
  AppendCommand(Board& board, char letter, bool undoable = true)
      : m_board(board), m_letter(letter), m_undoable(undoable) {
    ++m_board.alive;
  }
  ~AppendCommand() override { --m_board.alive; }
  bool Do() override {
    // Logged before the failure check, so a failed attempt shows in the log too, while the text
    // stays unchanged.
    m_board.log.push_back(std::string("do ") + m_letter);
    if (fail_do) return false;
    m_board.text += m_letter;
    return true;
  }
  bool Undo() override {
    m_board.log.push_back(std::string("undo ") + m_letter);
    if (fail_undo) return false;
    // Removes the letter only when it is the last one. An undo run out of order therefore returns
    // true but leaves the text too long, and the text comparison exposes it.
    if (!m_board.text.empty() && m_board.text.back() == m_letter) m_board.text.pop_back();
    return true;
  }
  bool CanUndo() const override { return m_undoable; }
  QelDescStr GetName() const override { const std::u16string name = std::u16string(u"Add ") + char16_t(m_letter);
    return QelDescStr(name.c_str()); }

  // Public so that a test can switch a failure on after the command was submitted, through a
  // pointer it kept.
  bool fail_do = false;
  bool fail_undo = false;

 private:
  Board& m_board;
  char m_letter;
  bool m_undoable;
};

struct Listener final : IQxCommandProcessorListener {
  void on_command_processor_dirty(bool dirty) override { states.push_back(dirty); }
  std::vector<bool> states;
};

// At namespace scope because the reporter is a plain function pointer and cannot capture the
// fixture. It outlives each test, so SetUp has to empty it.
std::vector<std::string> errors;
void catch_error(const char16_t* message) { errors.push_back(text(QelDescStr(message))); }

class CommandProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    errors.clear();
    // The reporter is set on the class, not on one processor, so TearDown must reset it or it
    // would stay in place for later tests.
    QxCommandProcessor::set_error_reporter(&catch_error);
    processor.set_listener(&listener);
    processor.set_menu_strings_hook([this](const SQxUndoMenuStrings& strings) {
      menus.push_back(text(strings.undo_label) + "|" + text(strings.redo_label));
    });
  }
  void TearDown() override { QxCommandProcessor::set_error_reporter(nullptr); }

  // The processor takes over the new command, even when Do fails, so nothing here deletes it.
  bool submit(char letter) { return processor.Submit(new AppendCommand(board, letter)); }

  // Members are destroyed in reverse order: the processor goes first, while the board, listener
  // and menu list that its commands and hooks refer to still exist.
  Board board;
  Listener listener;
  std::vector<std::string> menus;
  QxCommandProcessor processor;
};

TEST_F(CommandProcessor, TransactionIsUndoneAndRedoneWhole) {
  ASSERT_TRUE(submit('a'));
  ASSERT_TRUE(processor.BeginTransaction());
  ASSERT_TRUE(submit('b'));
  ASSERT_TRUE(submit('c'));
  processor.CommitTransaction();
  EXPECT_EQ(processor.transaction_level(), 0);
  EXPECT_EQ(board.text, "abc");
  // Two steps for three letters: the single "a", and the transaction holding "b" and "c".
  ASSERT_EQ(processor.command_count(), 2u);
  EXPECT_EQ(text(processor.menu_strings().undo_label), "&Undo Unnamed command\tCtrl+Z");

  board.log.clear();
  ASSERT_TRUE(processor.Undo());
  EXPECT_EQ(board.text, "a");
  // The transaction undoes its commands last to first and redoes them first to last. With "abc" on
  // the board, undoing "b" first would remove nothing.
  EXPECT_EQ(board.log, (std::vector<std::string>{"undo c", "undo b"}));
  EXPECT_EQ(text(processor.menu_strings().undo_label), "&Undo Add a\tCtrl+Z");
  EXPECT_EQ(text(processor.menu_strings().redo_label), "&Redo Unnamed command\tCtrl+Y");

  board.log.clear();
  ASSERT_TRUE(processor.Redo());
  EXPECT_EQ(board.text, "abc");
  EXPECT_EQ(board.log, (std::vector<std::string>{"do b", "do c"}));
  EXPECT_FALSE(processor.CanRedo());
  EXPECT_EQ(text(processor.menu_strings().redo_label), "&Redo\tCtrl+Y");

  ASSERT_TRUE(processor.Undo());
  ASSERT_TRUE(processor.Undo());
  EXPECT_EQ(board.text, "");
  EXPECT_FALSE(processor.Undo());
  EXPECT_EQ(text(processor.menu_strings().undo_label), "&Undo\tCtrl+Z");
  EXPECT_EQ(text(processor.menu_strings().redo_label), "&Redo Add a\tCtrl+Y");
}

TEST_F(CommandProcessor, EmptyTransactionsLeaveNoTrace) {
  ASSERT_TRUE(submit('a'));
  // Top level, and nested inside a transaction that then gets a command.
  processor.BeginTransaction();
  processor.CommitTransaction();
  EXPECT_EQ(processor.command_count(), 1u);
  // The emptied transaction must not stay current, or the next undo would be a step with no
  // effect.
  EXPECT_EQ(text(processor.GetCurrentCommand()->GetName()), "Add a");
  processor.BeginTransaction();
  processor.BeginTransaction();
  processor.CommitTransaction();
  EXPECT_EQ(processor.transaction_level(), 1);
  EXPECT_TRUE(processor.current_list()->is_empty());
  submit('b');
  processor.CommitTransaction();
  ASSERT_EQ(processor.command_count(), 2u);
  // Holds just "b": the empty inner transaction was removed from the outer one at its commit.
  EXPECT_EQ(static_cast<wxCommandList*>(processor.GetCurrentCommand())->size(), 1u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CommandProcessor, UndoCommitsOpenTransactionsFirst) {
  ASSERT_TRUE(submit('a'));
  processor.BeginTransaction();
  processor.BeginTransaction();
  submit('b');
  processor.CommitTransaction();
  EXPECT_EQ(processor.transaction_level(), 1);
  // The outer transaction is still open here. Undo closes it first and then undoes it as a whole,
  // so the level falls from 1 to 0 and "b" disappears.
  ASSERT_TRUE(processor.Undo());
  EXPECT_EQ(processor.transaction_level(), 0);
  EXPECT_EQ(processor.current_list(), nullptr);
  EXPECT_EQ(board.text, "a");
  // The outer transaction, holding the inner one, is one undo step.
  ASSERT_TRUE(processor.Redo());
  EXPECT_EQ(board.text, "ab");
  ASSERT_EQ(processor.command_count(), 2u);
  auto* outer = static_cast<wxCommandList*>(processor.GetCurrentCommand());
  ASSERT_EQ(outer->size(), 1u);
  EXPECT_TRUE(static_cast<wxCommandList*>(outer->command_at(0))->is_nested());
  EXPECT_FALSE(outer->is_nested());
}

TEST_F(CommandProcessor, RollbackUndoesAndRemovesTheInnermostTransaction) {
  ASSERT_TRUE(submit('a'));
  processor.BeginTransaction();
  submit('b');
  processor.BeginTransaction();
  submit('c');
  submit('d');
  board.log.clear();
  processor.RollbackTransaction();
  EXPECT_EQ(board.log, (std::vector<std::string>{"undo d", "undo c"}));
  EXPECT_EQ(board.text, "ab");
  EXPECT_EQ(processor.transaction_level(), 1);
  // The inner list is gone from its parent as well, which leaves "b" as the one entry.
  EXPECT_EQ(processor.current_list()->size(), 1u);
  processor.RollbackTransaction();
  EXPECT_EQ(board.text, "a");
  EXPECT_EQ(processor.transaction_level(), 0);
  EXPECT_EQ(processor.command_count(), 1u);
  EXPECT_EQ(text(processor.GetCurrentCommand()->GetName()), "Add a");
  // Rolled-back commands are destroyed rather than kept for redo: of the four created, "a" alone
  // survives.
  EXPECT_EQ(board.alive, 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CommandProcessor, CommitOrRollbackWithoutTransactionChangeNothing) {
  ASSERT_TRUE(submit('a'));
  menus.clear();
  listener.states.clear();
  processor.CommitTransaction();
  processor.RollbackTransaction();
  EXPECT_EQ(errors, (std::vector<std::string>{"No transaction opened", "No transaction opened"}));
  EXPECT_EQ(processor.command_count(), 1u);
  EXPECT_EQ(board.text, "a");
  EXPECT_TRUE(menus.empty());
  EXPECT_TRUE(listener.states.empty());
}

TEST_F(CommandProcessor, MenuStringsAndListenerWaitForTheOutermostCommit) {
  processor.BeginTransaction();
  // Drops whatever opening the transaction reported, so the checks below see the inner steps
  // alone.
  menus.clear();
  listener.states.clear();
  submit('a');
  processor.BeginTransaction();
  submit('b');
  processor.CommitTransaction();
  EXPECT_TRUE(menus.empty());
  EXPECT_TRUE(listener.states.empty());
  processor.CommitTransaction();
  EXPECT_EQ(menus.size(), 1u);
  EXPECT_EQ(listener.states, std::vector<bool>{true});
  // A restart closes the open transaction (the strings are brought up to
  // date) and opens the next one.
  processor.BeginTransaction();
  submit('c');
  const size_t before = menus.size();
  processor.restart_transaction();
  submit('d');
  EXPECT_TRUE(processor.is_in_transaction());
  processor.CommitTransaction();
  EXPECT_EQ(processor.command_count(), 3u);
  // The final outermost commit adds one update, as seen above, and a submit inside an open
  // transaction adds none. The restart therefore accounts for the other two.
  EXPECT_EQ(menus.size(), before + 3);
  processor.Undo();
  EXPECT_EQ(board.text, "abc");
  processor.Undo();
  EXPECT_EQ(board.text, "ab");
}

TEST_F(CommandProcessor, SavePointAndDirtyState) {
  EXPECT_FALSE(processor.IsDirty());
  submit('a');
  submit('b');
  EXPECT_TRUE(processor.IsDirty());
  processor.mark_saved();
  EXPECT_FALSE(processor.IsDirty());
  processor.Undo();
  EXPECT_TRUE(processor.IsDirty());
  EXPECT_EQ(listener.states.back(), true);
  processor.Redo();
  EXPECT_FALSE(processor.IsDirty());
  EXPECT_EQ(listener.states.back(), false);

  // A new command after an undo drops the saved state: never clean again.
  processor.Undo();
  // The save point lay after "b", and storing "c" discards that redo branch. Undoing "c" brings
  // back "a", which was never the saved state.
  submit('c');
  EXPECT_TRUE(processor.IsDirty());
  processor.Undo();
  EXPECT_EQ(board.text, "a");
  EXPECT_TRUE(processor.IsDirty());

  // Saved while a transaction was open, then rolled back: that state is gone.
  processor.clear_all();
  EXPECT_FALSE(processor.IsDirty());
  submit('x');
  processor.BeginTransaction();
  submit('y');
  // Marking the processor itself saved leaves the transaction open, so the rollback below still
  // finds it and destroys the state just saved.
  processor.mark_saved();
  processor.RollbackTransaction();
  EXPECT_EQ(processor.command_count(), 1u);
  EXPECT_TRUE(processor.IsDirty());
  // A history emptied while saved elsewhere is not dirty.
  processor.mark_saved();
  processor.ClearCommands();
  EXPECT_FALSE(processor.IsDirty());
}

TEST_F(CommandProcessor, ClearAllInsideTransactions) {
  // Set to nonzero values so that the reset by clear_all can be seen.
  processor.first_counter = 3;
  processor.second_counter = 4;
  processor.BeginTransaction();
  submit('a');
  processor.BeginTransaction();
  submit('b');
  processor.clear_all();
  EXPECT_FALSE(processor.is_in_transaction());
  EXPECT_EQ(processor.current_list(), nullptr);
  EXPECT_EQ(processor.command_count(), 0u);
  EXPECT_EQ(processor.first_counter, 0);
  EXPECT_EQ(processor.second_counter, 0);
  EXPECT_EQ(board.alive, 0);
  EXPECT_EQ(board.text, "ab");  // cleared, not undone
  submit('c');
  EXPECT_EQ(processor.command_count(), 1u);
}

TEST_F(CommandProcessor, FailingCommands) {
  // A failing submit stores nothing and frees the command.
  auto* failing = new AppendCommand(board, 'z');
  failing->fail_do = true;
  // The failed command is already destroyed when Submit returns, so the pointer must not be used
  // after this line.
  EXPECT_FALSE(processor.Submit(failing));
  EXPECT_EQ(processor.command_count(), 0u);
  EXPECT_EQ(board.alive, 0);
  EXPECT_FALSE(processor.Submit(nullptr));

  // Redo of a transaction whose second command fails undoes the first.
  processor.BeginTransaction();
  submit('a');
  // The history owns this command. The raw pointer stays usable because the transaction remains
  // stored through the undo and redo below.
  auto* second = new AppendCommand(board, 'b');
  processor.Submit(second);
  submit('c');
  processor.CommitTransaction();
  ASSERT_TRUE(processor.Undo());
  EXPECT_EQ(board.text, "");
  second->fail_do = true;
  board.log.clear();
  EXPECT_FALSE(processor.Redo());
  // "c" is never tried. Undoing "a" puts the board back to where it was before the redo, and the
  // transaction remains ahead of the current position.
  EXPECT_EQ(board.log, (std::vector<std::string>{"do a", "do b", "undo a"}));
  EXPECT_EQ(board.text, "");
  EXPECT_EQ(processor.GetCurrentCommand(), nullptr);

  // An undo that fails inside a transaction stops at that command.
  second->fail_do = false;
  ASSERT_TRUE(processor.Redo());
  second->fail_undo = true;
  board.log.clear();
  EXPECT_FALSE(processor.Undo());
  EXPECT_EQ(board.log, (std::vector<std::string>{"undo c", "undo b"}));
  // "c" is already removed and stays so, "b" failed and "a" was not reached. The transaction
  // remains the current command although it is partly undone.
  EXPECT_EQ(board.text, "ab");
  EXPECT_NE(processor.GetCurrentCommand(), nullptr);
}

TEST_F(CommandProcessor, CommandsThatCannotBeUndone) {
  processor.Submit(new AppendCommand(board, 'a', false));
  EXPECT_FALSE(processor.CanUndo());
  EXPECT_FALSE(processor.Undo());
  EXPECT_EQ(text(processor.menu_strings().undo_label), "Can't &Undo Add a\tCtrl+Z");
  // A transaction can be undone only when all its commands can.
  processor.BeginTransaction();
  submit('b');
  processor.Submit(new AppendCommand(board, 'c', false));
  processor.CommitTransaction();
  // "b" alone could be undone, but "c" cannot, and that blocks the whole step.
  EXPECT_FALSE(processor.CanUndo());
  EXPECT_EQ(board.text, "abc");
}

TEST(CommandProcessorLimit, OldestCommandsGo) {
  Board board;
  QxCommandProcessor processor(2);
  processor.Submit(new AppendCommand(board, 'a'));
  EXPECT_TRUE(processor.IsDirty());
  processor.mark_saved();
  processor.Submit(new AppendCommand(board, 'b'));
  processor.Submit(new AppendCommand(board, 'c'));
  // With a limit of 2, storing "c" pushes out "a" and leaves "b" and "c". The dropped command is
  // freed but its letter stays on the board.
  EXPECT_EQ(processor.command_count(), 2u);
  EXPECT_EQ(board.alive, 2);
  EXPECT_EQ(text(processor.command_at(0)->GetName()), "Add b");
  // The saved state ("a") is still reachable, by undoing both.
  processor.Undo();
  processor.Undo();
  EXPECT_FALSE(processor.IsDirty());
  EXPECT_EQ(board.text, "a");
  // Storing from there drops the redo branch: the history is one command.
  processor.Submit(new AppendCommand(board, 'd'));
  EXPECT_EQ(processor.command_count(), 1u);
  EXPECT_TRUE(processor.IsDirty());
  // "b" and "c" were waiting for redo and are freed, so "d" is the only command alive.
  EXPECT_EQ(board.alive, 1);

  QxCommandProcessor unlimited;
  EXPECT_EQ(unlimited.GetMaxCommands(), -1);
}

TEST(ImportExportRecords, DeletedAtTheLastRelease) {
  struct Data : QxDocumentImportExportData {
    explicit Data(bool& flag) : gone(flag) {}
    ~Data() override { gone = true; }
    // A reference to a flag outside the object, so the test can still read it once the object has
    // deleted itself.
    bool& gone;
  };
  bool gone = false;
  auto* data = new Data(gone);
  // The creator holds no reference at first. Two are added here, so the first release leaves one
  // and the second deletes the record.
  EXPECT_EQ(data->reference_count(), 0);
  data->add_reference();
  data->add_reference();
  data->release();
  EXPECT_FALSE(gone);
  data->release();
  EXPECT_TRUE(gone);
}

TEST(DocumentMarkSaved, CommitsOpenTransactionsAndSetsTheSavePoint) {
  QxHeadlessApp app;
  TestDocument document(&app, 5);
  Board board;
  QxCommandProcessor processor;
  document.processor = &processor;
  processor.BeginTransaction();
  processor.Submit(new AppendCommand(board, 'a'));
  processor.BeginTransaction();
  processor.Submit(new AppendCommand(board, 'b'));
  document.set_modified(true);
  // Unlike marking the processor alone, this closes both open levels before setting the save
  // point. They end up as one step, so the single undo below removes both letters.
  document.mark_saved();
  EXPECT_FALSE(processor.is_in_transaction());
  EXPECT_FALSE(processor.IsDirty());
  EXPECT_FALSE(document.is_modified());
  processor.Undo();
  EXPECT_TRUE(processor.IsDirty());
  EXPECT_EQ(board.text, "");
}

}  // namespace
