#pragma once
// What the application asks of its help controller: the help book opened
// at a section, by its number in the help map or by its name. The GUI makes
// the controller (over the toolkit's HTML help) and hands it to the
// application (QxBivaneApp::set_help_controller); without one the help
// cannot be shown. The two operations bear the toolkit's help-controller
// names and signatures, so that a controller deriving from the toolkit's
// implements them with its own overrides.
#include <wx/string.h>

class IQxHelpController {
 public:
  virtual ~IQxHelpController() = default;
  // Whether the section is shown.
  virtual bool DisplaySection(int section) = 0;
  virtual bool DisplaySection(const wxString& section) = 0;
};
