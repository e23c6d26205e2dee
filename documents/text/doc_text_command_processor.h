#pragma once
// The undo processor of a text document: the document's transactional
// processor, without limit on the number of commands, whose save point also
// marks the result editor saved, so that the editor's own modified state
// agrees with the document's.
#include "documents/doc_command_processor.h"

class IQxResultEditor;

// The text document as its processor sees it: told the dirty state, and
// asked for its result editor.
class IQxTextCommandProcessorOwner : public IQxCommandProcessorListener {
 public:
  // The result editor, or null: the text document's get_result_editor is
  // the one definition (the editable pane's editor in its first
  // coordinator).
  virtual IQxResultEditor* get_result_editor() = 0;

 protected:
  ~IQxTextCommandProcessorOwner() = default;
};

class QxTextCommandProcessor : public QxCommandProcessor {
 public:
  QxTextCommandProcessor() : QxCommandProcessor(-1) {}

  // The owner link (null until the document's initialisation); it is the
  // listener too.
  void set_owner(IQxTextCommandProcessorOwner* owner) noexcept {
    m_owner = owner;
    set_listener(owner);
  }
  IQxTextCommandProcessorOwner* owner() const noexcept { return m_owner; }

  // The current command becomes the save point; the owner's result editor,
  // when there is one, sets its own save point.
  void set_save_point();
  void mark_saved() override { set_save_point(); }

 private:
  IQxTextCommandProcessorOwner* m_owner = nullptr;
};
