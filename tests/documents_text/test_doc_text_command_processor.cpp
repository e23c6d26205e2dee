// The text document's undo processor: no command limit, its save point
// shared with the result editor, the owner told the dirty state.
#include "documents/text/doc_text_command_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/text/doc_text_interfaces.h"

namespace {

// An editor that keeps its text and its own modified state.
class FakeEditor final : public IQxResultEditor {
 public:
  QelDescStr get_text() override { return QelDescStr(text.c_str()); }
  int32_t replace_range(int64_t start, int64_t length, const QelDescStr&) override {
    text.replace(static_cast<size_t>(start), static_cast<size_t>(length), "x");
    modified = true;
    return 0;
  }
  void undo() override { modified = true; }
  void redo() override { modified = true; }
  void set_save_point() override {
    modified = false;
    ++save_points;
  }
  bool is_modified() override { return modified; }
  void freeze() override { calls.push_back("freeze"); }
  void thaw() override { calls.push_back("thaw"); }
  void begin_undo_action() override { calls.push_back("begin"); }
  void end_undo_action() override { calls.push_back("end"); }
  void enter_edit_guard() override { calls.push_back("enter"); }
  void leave_edit_guard() override { calls.push_back("leave"); }
  QelTextEnumerator::Ptr create_following_enumerator() override { return {}; }

  std::string text = "abc";
  bool modified = false;
  int save_points = 0;
  std::vector<std::string> calls;
};

struct Owner final : IQxTextCommandProcessorOwner {
  IQxResultEditor* get_result_editor() override { return editor; }
  void on_command_processor_dirty(bool dirty) override { states.push_back(dirty); }
  IQxResultEditor* editor = nullptr;
  std::vector<bool> states;
};

// Typing in the result editor as a command.
class TypeCommand final : public QxCommand {
 public:
  explicit TypeCommand(FakeEditor& editor) : m_editor(editor) {}
  bool Do() override { return m_editor.replace_range(0, 1, QelDescStr(u"x")) == 0; }
  bool Undo() override {
    m_editor.undo();
    return true;
  }

 private:
  FakeEditor& m_editor;
};

TEST(TextCommandProcessor, SavePointMarksTheResultEditorSaved) {
  QxTextCommandProcessor processor;
  EXPECT_EQ(processor.GetMaxCommands(), -1);
  FakeEditor editor;
  // Without owner, and with an owner that has no editor: the processor alone.
  processor.Submit(new TypeCommand(editor));
  processor.set_save_point();
  EXPECT_FALSE(processor.IsDirty());
  EXPECT_TRUE(editor.is_modified());
  Owner owner;
  processor.set_owner(&owner);
  processor.Submit(new TypeCommand(editor));
  EXPECT_EQ(owner.states, std::vector<bool>{true});
  processor.mark_saved();
  EXPECT_EQ(editor.save_points, 0);

  owner.editor = &editor;
  processor.BeginTransaction();
  processor.Submit(new TypeCommand(editor));
  processor.CommitTransaction();
  EXPECT_TRUE(processor.IsDirty());
  processor.set_save_point();
  EXPECT_FALSE(processor.IsDirty());
  EXPECT_FALSE(editor.is_modified());
  EXPECT_EQ(editor.save_points, 1);
  // The save point through the processor's base operation is the same.
  QxCommandProcessor& base = processor;
  base.mark_saved();
  EXPECT_EQ(editor.save_points, 2);

  // One further command makes both modified again.
  processor.Submit(new TypeCommand(editor));
  EXPECT_TRUE(processor.IsDirty());
  EXPECT_TRUE(editor.is_modified());
  EXPECT_EQ(owner.states.back(), true);
  processor.Undo();
  EXPECT_EQ(owner.states.back(), false);
}

TEST(TextCommandProcessor, EditorChangeBracketsInReverseOrder) {
  FakeEditor editor;
  {
    QxResultEditorChange change(&editor);
    editor.calls.push_back("replace");
  }
  EXPECT_EQ(editor.calls,
            (std::vector<std::string>{"freeze", "begin", "enter", "replace", "leave", "end", "thaw"}));
  QxResultEditorChange none(nullptr);
}

}  // namespace
