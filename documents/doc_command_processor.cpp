/*
 * Keeps a document's undo history as a vector of owned commands and a count, m_done, that splits
 * it into done and redoable commands. The save point is the same kind of count, so comparing the
 * two gives the dirty state. Submit runs a command and passes it to Store, which appends it to the
 * history or, while a transaction is open, to the innermost wxCommandList. That list is owned by
 * the history or by its enclosing list; the processor just points at it. Menu strings are
 * refreshed through SetMenuStrings, which waits until the outermost transaction has closed.
 */
#include "documents/doc_command_processor.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <algorithm>
#include <iterator>

#include "foundation/core/qel_translate.h"

// --- the plain history -------------------------------------------------------------------------------------

QxBaseCommand::QxBaseCommand(bool can_undo, const QelDescStr& name) : m_can_undo(can_undo), m_name(name) {}

QxBaseCommandProcessor::QxBaseCommandProcessor(int32_t max_commands)
    : m_max_commands(max_commands), m_undo_accelerator(u"\tCtrl+Z"), m_redo_accelerator(u"\tCtrl+Y") {}

QxBaseCommandProcessor::~QxBaseCommandProcessor() = default;

bool QxBaseCommandProcessor::Submit(QxBaseCommand* command, bool store_it) {
  if (!command) return false;
  // Owned before it runs, so a failed or unstored command is deleted on return; release hands it
  // to Store, which takes ownership in turn.
  std::unique_ptr<QxBaseCommand> owned(command);
  if (!DoCommand(*command)) return false;
  if (store_it) Store(owned.release());
  return true;
}

void QxBaseCommandProcessor::Store(QxBaseCommand* command) {
  if (!command) return;
  std::unique_ptr<QxBaseCommand> owned(command);
  // The commands that could be redone go; a save point among them is lost.
  m_commands.erase(m_commands.begin() + static_cast<std::ptrdiff_t>(m_done), m_commands.end());
  // With the save point at 3 and two commands undone, m_done is 1 and commands 2 and 3 have just
  // been deleted, so no undo or redo can reach the saved state again.
  if (m_saved > static_cast<int64_t>(m_done)) m_saved = kSaveLost;
  if (m_max_commands > 0 && m_commands.size() >= static_cast<size_t>(m_max_commands)) {
    // The oldest command goes; the state before it can no longer be reached.
    m_commands.erase(m_commands.begin());
    m_done = m_commands.size();
    // Indexes shift down by one. With a limit of 3 and a save point at 2, the save point becomes 1
    // and still names the same command; at 0 it named the state before the deleted command.
    if (m_saved == 0) m_saved = kSaveLost;
    else if (m_saved > 0) --m_saved;
  }
  m_commands.push_back(std::move(owned));
  m_done = m_commands.size();
  SetMenuStrings();
}

bool QxBaseCommandProcessor::Undo() {
  QxBaseCommand* command = GetCurrentCommand();
  if (!command || !command->CanUndo()) return false;
  if (!UndoCommand(*command)) return false;
  // The count moves after the command succeeds, so a failed undo leaves the same command current.
  --m_done;
  SetMenuStrings();
  return true;
}

bool QxBaseCommandProcessor::Redo() {
  if (m_done >= m_commands.size()) return false;
  if (!DoCommand(*m_commands[m_done])) return false;
  ++m_done;
  SetMenuStrings();
  return true;
}

bool QxBaseCommandProcessor::CanUndo() const {
  const QxBaseCommand* command = GetCurrentCommand();
  return command && command->CanUndo();
}

bool QxBaseCommandProcessor::CanRedo() const { return m_done < m_commands.size(); }

// Moves the count without running any command: whatever was redoable is treated as done.
void QxBaseCommandProcessor::Initialize() {
  m_done = m_commands.size();
  SetMenuStrings();
}

void QxBaseCommandProcessor::SetMenuStrings() {
  m_menu_strings.undo_label = GetUndoMenuLabel();
  m_menu_strings.redo_label = GetRedoMenuLabel();
  m_menu_strings.can_undo = CanUndo();
  m_menu_strings.can_redo = CanRedo();
  if (m_menu_hook) m_menu_hook(m_menu_strings);
}

void QxBaseCommandProcessor::ClearCommands() {
  m_commands.clear();
  m_done = 0;
  m_saved = 0;
}

// kSaveLost is -1, which no count equals, so a lost save point reads as dirty until the next
// MarkAsSaved or ClearCommands.
bool QxBaseCommandProcessor::IsDirty() const { return m_saved != static_cast<int64_t>(m_done); }

void QxBaseCommandProcessor::MarkAsSaved() { m_saved = static_cast<int64_t>(m_done); }

namespace {

QelDescStr command_name(const QxBaseCommand& command) {
  QelDescStr name = command.GetName();
  // Transaction lists are built without a name, so they get this label too.
  if (name.is_empty()) name = qel_translate(u"Unnamed command");
  return name;
}

}  // namespace

QelDescStr QxBaseCommandProcessor::GetUndoMenuLabel() const {
  const QxBaseCommand* command = GetCurrentCommand();
  if (!command) return qel_translate(u"&Undo") + m_undo_accelerator;
  const QelDescStr prefix = command->CanUndo() ? qel_translate(u"&Undo ") : qel_translate(u"Can't &Undo ");
  return prefix + command_name(*command) + m_undo_accelerator;
}

QelDescStr QxBaseCommandProcessor::GetRedoMenuLabel() const {
  if (m_done >= m_commands.size()) return qel_translate(u"&Redo") + m_redo_accelerator;
  return qel_translate(u"&Redo ") + command_name(*m_commands[m_done]) + m_redo_accelerator;
}

QxBaseCommand* QxBaseCommandProcessor::GetCurrentCommand() const noexcept {
  return m_done == 0 ? nullptr : m_commands[m_done - 1].get();
}

// Submit and Redo both go through here, so an override sees each top-level run; commands inside a
// wxCommandList are run by the list directly.
bool QxBaseCommandProcessor::DoCommand(QxBaseCommand& command) { return command.Do(); }

bool QxBaseCommandProcessor::UndoCommand(QxBaseCommand& command) { return command.Undo(); }

void QxBaseCommandProcessor::drop_current_command() {
  // With the save point at 1 and two commands done, dropping the second leaves m_done at 1, and
  // the history is clean again.
  if (m_done == 0) return;
  // A save point at the dropped command, or after it, names a state that
  // is gone.
  if (m_saved >= static_cast<int64_t>(m_done)) m_saved = kSaveLost;
  m_commands.erase(m_commands.begin() + static_cast<std::ptrdiff_t>(m_done - 1));
  m_done = m_commands.size();
  if (m_saved > static_cast<int64_t>(m_done)) m_saved = kSaveLost;
}

// --- the transaction command -------------------------------------------------------------------------------

wxCommandList::wxCommandList(wxCommandList* outer) : QxBaseCommand(true), m_outer(outer) {}

wxCommandList::~wxCommandList() = default;

bool wxCommandList::Do() {
  // Counts successes from zero, so when the third command fails, m_done is 2 and Undo reverses the
  // second, then the first.
  m_done = 0;
  for (const auto& command : m_commands) {
    if (!command->Do()) {
      (void)Undo();
      return false;
    }
    ++m_done;
  }
  return true;
}

bool wxCommandList::Undo() {
  while (m_done > 0) {
    // On failure m_done stays put, so a later Undo resumes at the command that failed.
    if (!m_commands[m_done - 1]->Undo()) return false;
    --m_done;
  }
  return true;
}

bool wxCommandList::CanUndo() const {
  return std::all_of(m_commands.begin(), m_commands.end(), [](const auto& command) { return command->CanUndo(); });
}

void wxCommandList::add(QxBaseCommand* command) {
  if (!command) return;
  m_commands.emplace_back(command);
  // Stored commands have already been done, so the new one counts as done at once.
  m_done = m_commands.size();
}

void wxCommandList::drop_last() {
  if (m_commands.empty()) return;
  m_commands.pop_back();
  m_done = m_commands.size();
}

// --- the processor with transactions -----------------------------------------------------------------------

namespace {

void report_to_assertions(const char16_t* message) {
  wxFAIL_MSG(QelDescStr(message).to_wx_string());
}

void (*g_error_reporter)(const char16_t*) = &report_to_assertions;

}  // namespace

void QxCommandProcessor::set_error_reporter(void (*reporter)(const char16_t* message)) {
  // The reporter is shared by all processors; null restores the default.
  g_error_reporter = reporter ? reporter : &report_to_assertions;
}

QxCommandProcessor::QxCommandProcessor(int32_t max_commands) : QxBaseCommandProcessor(max_commands) {}

QxCommandProcessor::~QxCommandProcessor() = default;

void QxCommandProcessor::Store(QxBaseCommand* command) {
  if (m_level != 0 && m_current_list) {
    m_current_list->add(command);
    return;
  }
  QxBaseCommandProcessor::Store(command);
}

// Committing first makes the whole open transaction the current command. Empty ones are rolled
// back on the way, so the undo reaches the command before them.
bool QxCommandProcessor::Undo() {
  while (m_level != 0) CommitTransaction();
  return QxBaseCommandProcessor::Undo();
}

void QxCommandProcessor::SetMenuStrings() {
  if (m_level != 0) return;
  QxBaseCommandProcessor::SetMenuStrings();
  if (m_listener) m_listener->on_command_processor_dirty(IsDirty());
}

void QxCommandProcessor::ClearCommands() {
  QxBaseCommandProcessor::ClearCommands();
  m_current_list = nullptr;
  // The level must be 0 before SetMenuStrings, which otherwise returns early and leaves the
  // listener untold.
  m_level = 0;
  SetMenuStrings();
}

bool QxCommandProcessor::IsDirty() const {
  if (command_count() == 0) return false;
  return QxBaseCommandProcessor::IsDirty();
}

bool QxCommandProcessor::BeginTransaction() {
  auto* list = new wxCommandList(m_current_list);
  // Stored before the level and pointer change, so the list lands in its enclosing list or in the
  // history; afterwards Store would add it to itself.
  Store(list);
  ++m_level;
  m_current_list = list;
  return true;
}

void QxCommandProcessor::CommitTransaction() {
  if (m_level == 0 || !m_current_list) {
    g_error_reporter(QX_NO_TRANSACTION_OPENED);
    return;
  }
  if (m_current_list->is_empty()) {
    RollbackTransaction();
    return;
  }
  --m_level;
  // The closed list stays where it was stored; later commands go to the enclosing transaction, or
  // to the history when outer is null.
  m_current_list = m_current_list->outer();
  SetMenuStrings();
}

void QxCommandProcessor::RollbackTransaction() {
  if (m_level == 0 || !m_current_list) {
    g_error_reporter(QX_NO_TRANSACTION_OPENED);
    return;
  }
  // Level 1 must have no outer list and deeper levels must have one; either mismatch is reported
  // and nothing is changed.
  if ((m_level == 1) == m_current_list->is_nested()) {
    g_error_reporter(QX_TRANSACTION_NESTING_INCONSISTENT);
    return;
  }
  wxCommandList* list = m_current_list;
  // Read now, because dropping the command below deletes list.
  wxCommandList* outer = list->outer();
  --m_level;
  (void)list->Undo();
  if (outer) {
    outer->drop_last();  // deletes list
    m_current_list = outer;
  } else {
    drop_current_command();  // deletes list
    m_current_list = nullptr;
  }
  SetMenuStrings();
}

bool QxCommandProcessor::restart_transaction() {
  if (is_in_transaction()) CommitTransaction();
  return BeginTransaction();
}

void QxCommandProcessor::mark_saved() { MarkAsSaved(); }

void QxCommandProcessor::clear_all() {
  ClearCommands();
  first_counter = 0;
  second_counter = 0;
}
