#pragma once
// The undo and redo history of a document, headless.
//
// QxBaseCommand and QxBaseCommandProcessor are the plain command history the
// documents build on (the toolkit's own command processor lives in its GUI
// library, which the documents do not link): a list of owned commands, the
// current command (the last one done), the save point, an optional limit on
// the number of commands, and the undo and redo menu strings.
//
// QxCommandProcessor adds nested transactions: between BeginTransaction and
// CommitTransaction every stored command goes into one composite command, a
// wxCommandList, so that one user request is undone and redone whole; a
// transaction can be rolled back, undoing what it did so far. It tells a
// listener whether the document is dirty relative to the save point
// whenever the menu strings are brought up to date.
//
// QxCommand is the base of the program's undoable commands.
//
// Everything here runs on the thread that owns the document; nothing locks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_ref_count.h"

// A command of a history: done once when submitted, then undone and redone.
class QxBaseCommand {
 public:
  explicit QxBaseCommand(bool can_undo = false, const QelDescStr& name = QelDescStr());
  virtual ~QxBaseCommand() = default;
  QxBaseCommand(const QxBaseCommand&) = delete;
  QxBaseCommand& operator=(const QxBaseCommand&) = delete;

  // Does (or redoes) the command; false when it failed.
  virtual bool Do() = 0;
  // Undoes the command; false when it failed.
  virtual bool Undo() = 0;
  virtual bool CanUndo() const { return m_can_undo; }
  virtual QelDescStr GetName() const { return m_name; }

 private:
  bool m_can_undo;
  QelDescStr m_name;
};

// The undo and redo menu entries as the last SetMenuStrings left them.
struct SQxUndoMenuStrings {
  QelDescStr undo_label;
  QelDescStr redo_label;
  bool can_undo = false;
  bool can_redo = false;
};

// The plain command history. Commands are owned from Submit or Store on.
class QxBaseCommandProcessor {
 public:
  // max_commands: the most commands kept (the oldest goes first); -1 or 0:
  // no limit.
  explicit QxBaseCommandProcessor(int32_t max_commands = -1);
  virtual ~QxBaseCommandProcessor();
  QxBaseCommandProcessor(const QxBaseCommandProcessor&) = delete;
  QxBaseCommandProcessor& operator=(const QxBaseCommandProcessor&) = delete;

  // Does the command; on success stores it (store_it) or deletes it, on
  // failure deletes it and answers false. A null command answers false.
  virtual bool Submit(QxBaseCommand* command, bool store_it = true);
  // Makes the command the current one: the commands that could be redone
  // are deleted first, and at the limit the oldest command.
  virtual void Store(QxBaseCommand* command);
  // Undoes the current command when it can be undone; the previous command
  // becomes current.
  virtual bool Undo();
  // Redoes the command after the current one, which becomes current.
  virtual bool Redo();
  virtual bool CanUndo() const;
  virtual bool CanRedo() const;
  // The last command becomes current.
  virtual void Initialize();
  // Brings the undo and redo menu strings up to date.
  virtual void SetMenuStrings();
  // Deletes every command; the save point goes back to the empty history.
  virtual void ClearCommands();
  // Whether the current command is not the one of the save point.
  virtual bool IsDirty() const;
  // The save point becomes the current command.
  virtual void MarkAsSaved();

  // The menu labels: "&Undo <name>" (the name "Unnamed command" when empty,
  // "Can't &Undo <name>" when it cannot be undone) or "&Undo" with nothing
  // to undo, each followed by the accelerator; the same for "&Redo".
  QelDescStr GetUndoMenuLabel() const;
  QelDescStr GetRedoMenuLabel() const;
  const SQxUndoMenuStrings& menu_strings() const noexcept { return m_menu_strings; }
  // Called after every update of the menu strings (the GUI's edit menu).
  void set_menu_strings_hook(std::function<void(const SQxUndoMenuStrings&)> hook) {
    m_menu_hook = std::move(hook);
  }
  // "\tCtrl+Z" and "\tCtrl+Y" by default.
  void SetUndoAccelerator(const QelDescStr& accelerator) { m_undo_accelerator = accelerator; }
  void SetRedoAccelerator(const QelDescStr& accelerator) { m_redo_accelerator = accelerator; }

  int32_t GetMaxCommands() const noexcept { return m_max_commands; }
  size_t command_count() const noexcept { return m_commands.size(); }
  QxBaseCommand* command_at(size_t index) const { return m_commands.at(index).get(); }
  // The current command (the last one done), or null.
  QxBaseCommand* GetCurrentCommand() const noexcept;
  // How many commands of the history are done: the current command's index
  // plus one, 0 when none is.
  size_t done_count() const noexcept { return m_done; }

 protected:
  virtual bool DoCommand(QxBaseCommand& command);
  virtual bool UndoCommand(QxBaseCommand& command);

  // Removes the current command from the history and deletes it; the last
  // command of the history becomes current (the rollback of a top-level
  // transaction).
  void drop_current_command();

 private:
  static constexpr int64_t kSaveLost = -1;

  std::vector<std::unique_ptr<QxBaseCommand>> m_commands;
  size_t m_done = 0;           // commands done; the current one is m_done - 1
  int64_t m_saved = 0;         // m_done at the save point; kSaveLost once deleted
  int32_t m_max_commands;
  QelDescStr m_undo_accelerator;
  QelDescStr m_redo_accelerator;
  SQxUndoMenuStrings m_menu_strings;
  std::function<void(const SQxUndoMenuStrings&)> m_menu_hook;
};

// The transaction command: the commands stored while it was the innermost
// open transaction, in order, owned, with the last one done as its current
// command and a link to the transaction that encloses it.
class wxCommandList : public QxBaseCommand {
 public:
  explicit wxCommandList(wxCommandList* outer = nullptr);
  ~wxCommandList() override;

  static constexpr const char16_t* kClassName = u"wxCommandList";

  // Does each command from the first; a failure undoes those done so far
  // and answers false.
  bool Do() override;
  // Undoes from the current command backwards; the first failure answers
  // false and leaves the current command there.
  bool Undo() override;
  // Whether every command can be undone.
  bool CanUndo() const override;

  // Appends the command (owned) and makes it current.
  void add(QxBaseCommand* command);
  // Removes the last command and deletes it; the new last one is current.
  void drop_last();
  bool is_empty() const noexcept { return m_commands.empty(); }
  bool is_nested() const noexcept { return m_outer != nullptr; }
  wxCommandList* outer() const noexcept { return m_outer; }
  size_t size() const noexcept { return m_commands.size(); }
  QxBaseCommand* command_at(size_t index) const { return m_commands.at(index).get(); }
  // The current command's index plus one; 0 when none is done.
  size_t done_count() const noexcept { return m_done; }

 private:
  std::vector<std::unique_ptr<QxBaseCommand>> m_commands;
  size_t m_done = 0;
  wxCommandList* m_outer;
};

// Told the dirty state of a processor whenever its menu strings change.
class IQxCommandProcessorListener {
 public:
  virtual void on_command_processor_dirty(bool dirty) = 0;

 protected:
  ~IQxCommandProcessorListener() = default;
};

// The messages of the processor's programming errors.
inline constexpr char16_t QX_NO_TRANSACTION_OPENED[] = u"No transaction opened";
inline constexpr char16_t QX_TRANSACTION_NESTING_INCONSISTENT[] =
    u"inconsistency between nesting and transaction level";

// The undo processor of a document, with nested transactions.
class QxCommandProcessor : public QxBaseCommandProcessor {
 public:
  explicit QxCommandProcessor(int32_t max_commands = -1);
  ~QxCommandProcessor() override;

  // Inside a transaction, appends to the innermost one; else the history's
  // store.
  void Store(QxBaseCommand* command) override;
  // Commits every open transaction, innermost first, then undoes.
  bool Undo() override;
  // Nothing while a transaction is open; else the menu strings, then the
  // listener is told IsDirty.
  void SetMenuStrings() override;
  // Deletes every command and closes every transaction without undoing.
  void ClearCommands() override;
  // False with an empty history; else whether the current command differs
  // from the save point.
  bool IsDirty() const override;

  // Opens a transaction inside the innermost open one (or at top level, as
  // a command of the history); the answer is the store's.
  virtual bool BeginTransaction();
  // Closes the innermost transaction; an empty one is rolled back instead.
  virtual void CommitTransaction();
  // Undoes the innermost transaction, removes and deletes it.
  virtual void RollbackTransaction();
  // Whether a transaction is open.
  virtual bool is_in_transaction() const { return m_level != 0; }
  // Commits the innermost open transaction when one is open, then begins a
  // new one.
  virtual bool restart_transaction();
  // The save point becomes the current command of the history.
  virtual void mark_saved();

  // ClearCommands, then the two counters go back to 0.
  void clear_all();

  void set_listener(IQxCommandProcessorListener* listener) noexcept { m_listener = listener; }
  IQxCommandProcessorListener* listener() const noexcept { return m_listener; }
  int32_t transaction_level() const noexcept { return m_level; }
  wxCommandList* current_list() const noexcept { return m_current_list; }
  // Two counters for the document's use, 0 after construction and after
  // clear_all.
  int32_t first_counter = 0;
  int32_t second_counter = 0;

  // The operation counter that stamps rule applications and user actions
  // (the folder comparison's items): 0 when built, never reset (clear_all
  // keeps it, so a stamp of before a reset stays older than every later
  // one). Adds one and returns the new value.
  uint64_t advance_operation_counter() noexcept { return ++m_operation_counter; }
  uint64_t operation_counter() const noexcept { return m_operation_counter; }

  // Where the programming errors go (a commit without a transaction):
  // by default the toolkit's assertion handler. Tests catch them here.
  static void set_error_reporter(void (*reporter)(const char16_t* message));

 private:
  IQxCommandProcessorListener* m_listener = nullptr;
  int32_t m_level = 0;
  wxCommandList* m_current_list = nullptr;
  uint64_t m_operation_counter = 0;
};

// The base of the program's undoable commands: undoable, no name, and one
// integer for the subclasses (0 at construction).
class QxCommand : public QxBaseCommand {
 public:
  QxCommand() : QxBaseCommand(true) {}
  int32_t value = 0;
};

// The counted bases of the data and state records of exports and imports:
// the count starts at 0, release deletes the record when it reaches 0.
template <class Self>
class QxImportExportRecord : public Qel::RefCounted<Self> {
 public:
  void add_reference() const noexcept { this->ref_add(); }
  void release() const noexcept { (void)this->ref_release(); }
  int32_t reference_count() const noexcept { return this->ref_load(); }
};

class QxDocumentImportExportData : public QxImportExportRecord<QxDocumentImportExportData> {
 public:
  static constexpr const char16_t* kClassName = u"QxDocumentImportExportData";
  virtual ~QxDocumentImportExportData() = default;
};

class QxDocumentImportExportState : public QxImportExportRecord<QxDocumentImportExportState> {
 public:
  static constexpr const char16_t* kClassName = u"QxDocumentImportExportState";
  virtual ~QxDocumentImportExportState() = default;
};
