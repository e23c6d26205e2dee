#pragma once
// What the application asks of its help controller: the help book opened
// at a section, by its number in the help map or by its name; the book's
// path; the help window's customisation (its size, position and fonts) as
// the text the settings keep ("help_settings" of "layout"); and the
// toolkit's controller behind it for the context-help provider. The GUI
// makes the controller (over the toolkit's HTML help,
// gui/app/gui_help.h) through the factory it registers
// (QxBivaneAppServices::set_help_controller_factory); without one the help
// cannot be shown. The two display operations bear the toolkit's
// help-controller names and signatures, so that a controller deriving from
// the toolkit's implements them with its own overrides.
#include <wx/string.h>

class IQxHelpController {
 public:
  virtual ~IQxHelpController() = default;
  // Whether the section is shown.
  virtual bool DisplaySection(int section) = 0;
  virtual bool DisplaySection(const wxString& section) = 0;
  // The help book's path without its extension.
  virtual void set_book(const wxString& /*path*/) {}
  // Replaces the customisation by the stored text (empty: none stored).
  virtual void load_help_customisation(const wxString& /*text*/) {}
  // The customisation as text to store; empty when there is none.
  virtual wxString save_help_customisation() { return wxString(); }
  // Installs the context-help provider over this controller (the toolkit's
  // image and archive handlers the help needs with it).
  virtual void install_help_provider() {}
};
