#pragma once
// Menus described by script objects: built into a toolkit menu, shown as a
// popup (or inserted into a menu that stays, whose commands come back
// through invoke), and the entry's script function called when the user
// picks it. While a menu exists the helper is a root of the interpreter's
// collector, so that the functions of its entries survive collections;
// reset drops them and collects at once.
//
// A description: "length" entries read as elements 0 .. length - 1, and an
// optional "title". An entry (an object): "label" (trimmed; empty makes a
// separator), "help_string", "type" ("", "check" or "radio", compared
// exactly), "checked" (ticks a check entry only), "sub_menu" (a nested
// description), "event" (the function called with no arguments) and
// "icon_url" (a URL object or what converts to one; a bitmap that does not
// load leaves the entry without one). Entries with an event take the
// identifiers from the first one on, in the order the build meets them (a
// sub-menu's entries when their parent entry is reached); the others get
// wxID_ANY. The first faulty entry raises its script error (TypeError or
// Error) and nothing is shown or inserted.
#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

#include "script/qel_gc.h"

class QelInterpretRuntime;
class QelInterpretStack;
class QelScriptableObject;
class wxMenu;
class wxWindow;

class QelWxScriptingPopupHelper : public QelInterpretGarbageCollectorRoot {
 public:
  // The identifiers and title the Application object's popup menus use.
  static constexpr int32_t kMacroBaseId = 8634;
  static constexpr const char16_t* kMacroTitle = u"&Macros";
  // The chosen identifier while nothing is chosen (the cancel command).
  static constexpr int kNothingChosen = 5101;

  // Holds the identifier of the command chosen while a popup is shown.
  class PopupMenuHandler : public wxEvtHandler {
   public:
    int chosen = kNothingChosen;
    void on_command(wxCommandEvent& event) { chosen = event.GetId(); }
  };

  QelWxScriptingPopupHelper() = default;
  ~QelWxScriptingPopupHelper() override;
  QelWxScriptingPopupHelper(const QelWxScriptingPopupHelper&) = delete;
  QelWxScriptingPopupHelper& operator=(const QelWxScriptingPopupHelper&) = delete;

  // Builds the description's menu (a collector root from now on). Without
  // an existing menu the built one is handed out; with one, the existing
  // menu is handed out and a built menu with entries goes in at its top as
  // a sub-menu labelled with the title. After an error, or for an empty
  // menu with an existing one, the built menu is deleted. The code (2017
  // when a script error was raised).
  int32_t build_menu(wxMenu* existing, QelScriptableObject* description, QelInterpretStack& stack,
                     int32_t base_id, const wxString& title, wxMenu*& out);
  // build_menu, then show_popup of what it handed out.
  int32_t build_and_popup(wxWindow* window, wxMenu* existing, QelScriptableObject* description,
                          QelInterpretStack& stack, int32_t base_id, const wxPoint& position, const wxString& title);
  // Pops the menu up over the window (modal), deletes it, calls the chosen
  // entry's function, then reset. The function's code.
  int32_t show_popup(wxWindow* window, wxMenu* menu, QelInterpretStack& stack, const wxPoint& position);
  // The function of an identifier from the first up to the next, called
  // with no arguments; any other identifier gives 0.
  int32_t invoke(int32_t command_id, QelInterpretStack& stack);
  // Empties the table, the identifiers -1; no longer a root, and a
  // collection.
  void reset();

  void mark_roots(QelInterpretRuntime& runtime) override;
  void mark_references(QelInterpretRuntime& runtime) override { mark_roots(runtime); }

  bool is_registered() const { return m_registered; }
  int32_t first_id() const { return m_firstId; }
  int32_t next_id() const { return m_nextId; }
  size_t event_count() const { return m_events.size(); }

 private:
  int32_t build_one(QelScriptableObject* description, QelInterpretStack& stack, wxMenu*& out);

  bool m_registered = false;
  QelInterpretRuntime* m_runtime = nullptr;
  int32_t m_firstId = -1;
  int32_t m_nextId = -1;
  std::vector<QelScriptableObject*> m_events;
};
