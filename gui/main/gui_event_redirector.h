#pragma once
// The first handler of the main window's chain: menu (and tool), text,
// spin and combo-box events go to the selected page of the notebook
// ID_NOTEBOOK first; what the page leaves, or every such event without a
// selected page, is skipped on to the main window's own table. Other
// events (choices, update-interface, AUI and notebook events) pass by.
#include <wx/event.h>

class QxBivaneEventRedirector : public wxEvtHandler {
 public:
  void forward_event(wxEvent& event);

 private:
  wxDECLARE_EVENT_TABLE();
};
