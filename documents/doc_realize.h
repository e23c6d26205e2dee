#pragma once
// What saving, exporting and importing through QxBvDocument::realize needs
// besides the document: the GUI's save dialog and clipboard text object
// (both hooks the GUI registers; documents/ stays headless), the extension
// rule of the save dialog, and the name of the backups kept while a file
// is overwritten.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

class QxApp;
class wxDataObject;
class wxWindow;

// The suffix of the backup kept beside a file while realize writes over
// it: "<name>.<base-36 tag>.vqbak".
inline constexpr char16_t kQxBackupSuffix[] = u".vqbak";

// The toolkit's save dialog: title, an empty folder and name, the default
// extension, the wildcard, overwrite asked for; the chosen path in chosen.
// QEL_ERR_CANCELED when nothing was chosen.
using QxFileSelector = QelSavedError (*)(const QelDescStr& title, const QelDescStr& default_extension,
                                         const QelDescStr& wildcard, wxWindow* parent, QelDescStr& chosen);
void qx_set_file_selector(QxFileSelector selector);
QxFileSelector qx_file_selector();

// A new text data object of the toolkit holding the text (the caller owns
// it); the GUI registers the maker. Without one realize cannot reach a
// clipboard.
using QxClipboardTextMaker = wxDataObject* (*)(const QelDescStr& text);
void qx_set_clipboard_text_maker(QxClipboardTextMaker maker);
QxClipboardTextMaker qx_clipboard_text_maker();

// The stylesheet path of a report's pattern ("$(app_path)/$(language)/...")
// with the program's folder and the interface language put in. A language
// without a stylesheet there ("fr_FR") falls back to its first two letters
// ("fr"), then to "en"; when none has one the first path stays, for the
// processor to report.
QelDescStr qx_report_stylesheet_path(const QelDescStr& pattern, QxApp* context);

// The save dialog's extension rule: when the name's extension is none of
// the wildcard's patterns' (compared ignoring case) and no pattern allows
// every extension ("*" or none), the default extension is appended, with a
// "." before it unless it has one. The wildcard is the toolkit's
// "Label|*.a;*.b|Label|*.*" form.
QelDescStr qx_apply_default_extension(const QelDescStr& name, const QelDescStr& wildcard,
                                      const QelDescStr& default_extension);
