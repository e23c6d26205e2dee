#pragma once
// The windows of documents, by document type key: the viewer and
// coordinator factories, the windows that documents open (dialogs, the
// status bar), the page providers of the options dialogs and the toolkit's
// data objects of the clipboard and of drag and drop, which the headless
// libraries cannot make. The GUI library fills the registry at
// start-up; without an entry an operation that needs a window fails with
// QEL_ERR_NOT_SUPPORTED, which batch runs never reach.
//
// The registry is filled during start-up on the GUI thread and read
// afterwards; it takes a lock so that a late registration stays safe.
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"

class QxBivaneDocument;
class QxDiffViewer;
class QxFrame;
class IQxCoordinator;
class IQxPanelProvider;
class IQxConfigurationObject;
class VqUserInterface;
class wxDataObject;
class wxWindow;

// What a window of the registry receives: the document, the user interface
// (its parent window), a value and a text whose meaning the window defines.
struct SQxDocumentWindowRequest {
  QxBivaneDocument* document = nullptr;
  VqUserInterface* ui = nullptr;
  int32_t value = 0;
  QelDescStr text;
  // A record the window edits in place (a copy the caller takes back on
  // success), or none.
  IQxConfigurationObject* record = nullptr;
  // The window the new one is shown over, or none.
  wxWindow* parent = nullptr;
  // Texts the window shows in order (the fields of "status_bar"), and
  // which of them are markup (the tag markup of the status bar's labels;
  // a text without an entry here is plain).
  std::vector<QelDescStr> texts;
  std::vector<bool> markup;
};

// How a page asks for the viewer of one of its panes. A comparison pane:
// first flag when it is not the result pane, second flag when it is the
// left or right one, kind 3; the pane of a single-file document: first
// flag when the document is read-only, second flag false, slot 0, kind 5.
// The document's viewer reads flags and kind as it needs.
struct SQxViewerCreation {
  bool first_flag = false;
  bool second_flag = false;
  IQxCoordinator* coordinator = nullptr;
  int32_t slot = 0;
  int32_t kind = 3;
};

struct SQxDocumentWindows {
  // The viewer of a pane of a document's page, inside the parent window in
  // place of the named placeholder.
  std::function<QxDiffViewer*(QxBivaneDocument* document, IQxCoordinator* coordinator, wxWindow* parent,
                              const QelDescStr& placeholder, const SQxViewerCreation& creation)>
      create_viewer;
  // A new coordinator of a document for a page (its frame).
  std::function<IQxCoordinator*(QxBivaneDocument* document, QxFrame* frame)> create_coordinator;
  // Opens a named window ("statistics", "options_sets", ...) and answers
  // its result; an unknown name is QEL_ERR_NOT_SUPPORTED.
  std::function<QelError(const QelDescStr& window, const SQxDocumentWindowRequest& request)> open_window;
  // A new page provider of the options dialogs by its class name (a
  // counted reference), or none.
  std::function<QelRefPtr<IQxPanelProvider>(const QelDescStr& provider)> create_panel_provider;
  // A new, empty data object of the type's clipboard and drag-and-drop
  // data, owned by the caller, or none.
  std::function<wxDataObject*()> create_data_object;
  // The text a filled data object holds; false when it holds none.
  std::function<bool(wxDataObject* data, QelDescStr& text)> get_data_object_text;
};

// Registers (or replaces) the windows of a document type key; its named
// windows stay.
void qx_register_document_windows(const QelDescStr& type_key, SQxDocumentWindows windows);
// Adds to the key's windows: each member set in `windows` replaces the
// registered one, the empty ones keep what is there (several parts of the
// GUI fill one key).
void qx_merge_document_windows(const QelDescStr& type_key, const SQxDocumentWindows& windows);
// Registers (or replaces, or with an empty function forgets) one named
// window of a key. qx_open_document_window asks it before the key's
// open_window, so a window that one part of the GUI owns (the main
// window's "status_bar") stays whatever open_window later merges in.
using QxDocumentWindowOpener = std::function<QelError(const SQxDocumentWindowRequest& request)>;
void qx_register_document_window(const QelDescStr& type_key, const QelDescStr& window, QxDocumentWindowOpener open);
// Forgets the windows of a key, its named ones too; nothing when none.
void qx_unregister_document_windows(const QelDescStr& type_key);
// Whether the key has windows.
bool qx_has_document_windows(const QelDescStr& type_key);

// Through the registry; QEL_ERR_NOT_SUPPORTED without an entry (or without
// that factory). A window opens by its named registration, else through
// the key's open_window.
[[nodiscard]] QelError qx_create_document_viewer(const QelDescStr& type_key, QxBivaneDocument* document,
                                                 IQxCoordinator* coordinator, wxWindow* parent,
                                                 const QelDescStr& placeholder, const SQxViewerCreation& creation,
                                                 QxDiffViewer*& viewer);
[[nodiscard]] QelError qx_create_document_coordinator(const QelDescStr& type_key, QxBivaneDocument* document,
                                                      QxFrame* frame, IQxCoordinator*& coordinator);
// Through the registry; none without an entry (or without that factory).
QelRefPtr<IQxPanelProvider> qx_create_document_panel_provider(const QelDescStr& type_key,
                                                              const QelDescStr& provider);
wxDataObject* qx_create_document_data_object(const QelDescStr& type_key);
// The text of a data object: QEL_ERR_NOT_SUPPORTED without an entry (or
// without that reader), QEL_ERR_INVALID_PARAMETER without a data object,
// QEL_ERR_BAD_FORMAT when it holds no text.
[[nodiscard]] QelError qx_get_document_data_object_text(const QelDescStr& type_key, wxDataObject* data,
                                                        QelDescStr& text);
[[nodiscard]] QelError qx_open_document_window(const QelDescStr& type_key, const QelDescStr& window,
                                               const SQxDocumentWindowRequest& request);
