#pragma once
// Help, tips and the browser's failure box, the GUI's side of the
// application's help (app/app_help.h) and browser launch (app/app_browser.h).
//
// QxHelpController is the application's help controller: the toolkit's HTML
// help over the book (its path without extension; the toolkit takes
// ".zip", ".htb" or ".hhp"), initialised on the first request. A book that
// cannot be loaded shows "Cannot find help file $0." under "Error" at every
// request, which then fails without a help window. The help window's
// customisation (size, position, fonts) lives in memory as INI text, read
// from and written to the settings' "help_settings"; it never reaches a
// file of its own.
#include <memory>

#include <wx/fileconf.h>
#include <wx/html/helpctrl.h>

#include "app/app_help.h"

class QxHelpController : public wxHtmlHelpController, public IQxHelpController {
 public:
  // The toolkit's default help-window style (0x5F), no parent.
  QxHelpController();
  ~QxHelpController() override;

  // True once the book is loaded; else the message above and false (tried
  // again at the next request).
  bool ensure_initialised();
  bool initialised() const { return m_initialised; }
  const wxString& book() const { return m_book; }

  // --- the display and frame operations, each after ensure_initialised ---
  bool DisplayContents() override;
  bool DisplaySection(int section) override;
  bool DisplaySection(const wxString& section) override;
  // Context pop-ups are not offered: always false.
  bool DisplayContextPopup(int context_id) override;
  bool DisplayTextPopup(const wxString& text, const wxPoint& position) override;
  bool DisplayBlock(long block) override;
  bool KeywordSearch(const wxString& keyword, wxHelpSearchMode mode = wxHELP_SEARCH_ALL) override;
  void SetFrameParameters(const wxString& title_format, const wxSize& size, const wxPoint& position = wxDefaultPosition,
                          bool new_frame_each_time = false) override;
  wxFrame* GetFrameParameters(wxSize* size = nullptr, wxPoint* position = nullptr,
                              bool* new_frame_each_time = nullptr) override;

  // --- IQxHelpController ---
  void set_book(const wxString& path) override { m_book = path; }
  void load_help_customisation(const wxString& text) override;
  // The help window's state is written first when it is open.
  wxString save_help_customisation() override;
  // The toolkit's context-help provider over this controller; the GIF and
  // PNG image handlers and the archive file-system handler.
  void install_help_provider() override;

 private:
  bool m_initialised = false;
  wxString m_book;
  std::unique_ptr<wxFileConfig> m_customisation;
};

// The tip of the day: "tips.txt" in the program folder from tip `index` on,
// the dialog's "show at start-up" box starting at `show`; afterwards `show`
// holds the box and `index` the provider's current tip.
void show_tip_of_the_day(wxWindow* parent, bool& show, int32_t& index);
// The same over a tips file given (tests).
void show_tip_of_the_day(wxWindow* parent, const wxString& tips_file, bool& show, int32_t& index);

// The browser launch's failure box: a centred text-entry box with the
// message and caption holding the address to copy (the text entered is not
// used), over a window of the main frame's selected page, or none.
void show_browser_failure_box(const wxString& message, const wxString& caption, const wxString& address);
