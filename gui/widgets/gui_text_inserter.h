#pragma once
// A small bitmap button beside a text field (a wxTextCtrl or a wxComboBox,
// its target) that pops up a menu of proposed texts: a choice is inserted
// at the target's caret, or wraps the selected text with the proposition's
// template ("$&" the selection, "$$" a dollar). An optional last entry
// opens a help page. It acts on the selection the target had when the
// button was clicked (remembered when the target lost the focus); a target
// that never had the focus receives insertions at its end. The rules are
// app/app_widget_rules.h's.
//
// A menu item shows its proposition's description after its text, set off
// by a wide space: the toolkit's menus here read what follows a tab as a
// keyboard accelerator and drop it when it is none.
#include <wx/bmpbuttn.h>
#include <wx/weakref.h>

#include <cstdint>

#include "app/app_widget_rules.h"
#include "foundation/core/qel_desc_str.h"
#include "gui/widgets/gui_helpers.h"

class wxMenu;

struct SVqTextProposition {
  QelDescStr text;                // the label, and what is inserted without a selection
  QelDescStr selection_template;  // replaces a selection: "$&" the selection, "$$" a "$"
  QelDescStr description;         // after a tab, translated; empty: a separator
};

class VqTextInserterButton : public wxBitmapButton {
 public:
  // The first item's identifier; the help item is kFirstItemId + count.
  static constexpr int kFirstItemId = 5999;

  VqTextInserterButton() = default;
  ~VqTextInserterButton() override;

  // Forgets the remembered selection and listens to the target's focus loss.
  void SetTarget(wxWindow* target);
  wxWindow* GetTarget() const { return m_target.get(); }
  // The caller's array, which must outlive the button.
  void set_propositions(const SVqTextProposition* propositions, uint32_t count);
  void set_help(const QelDescStr& label, const SVqHelpReference& help);

  // The replacement (qx_text_insertion): throws 1003 for a bad escape.
  static QelDescStr do_replacement(const QelDescStr& text, const QelDescStr& selection_template,
                                   const QelDescStr& selected, int64_t& inserted_length);

  // The popup's menu, built as the click builds it (the caller owns it).
  wxMenu* build_menu() const;
  // A chosen item (kFirstItemId + index): help for the count, an index
  // outside the propositions ignored; throws what do_replacement throws,
  // and then inserts nothing.
  void choose(int command_id);
  const SQxRememberedSelection& remembered_selection() const { return m_selection; }

 private:
  void OnButton(wxCommandEvent& event);
  void OnMenu(wxCommandEvent& event);
  void on_target_kill_focus(wxFocusEvent& event);
  void refresh_selection(bool query);

  wxWeakRef<wxWindow> m_target;
  const SVqTextProposition* m_propositions = nullptr;
  uint32_t m_count = 0;
  QelDescStr m_helpLabel;
  SVqHelpReference m_help;
  SQxRememberedSelection m_selection;

  wxDECLARE_DYNAMIC_CLASS(VqTextInserterButton);
  wxDECLARE_EVENT_TABLE();
};
