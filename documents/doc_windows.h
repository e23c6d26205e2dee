#pragma once
// The windows of documents, by document type key: the viewer and
// coordinator factories and the windows that documents open (dialogs, the
// status bar, option panels). The GUI library fills the registry at
// start-up; without an entry an operation that needs a window fails with
// QEL_ERR_NOT_SUPPORTED, which batch runs never reach.
//
// The registry is filled during start-up on the GUI thread and read
// afterwards; it takes a lock so that a late registration stays safe.
#include <cstdint>
#include <functional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

class QxBivaneDocument;
class IQxCoordinator;
class IQxConfigurationObject;
class VqUserInterface;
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
};

struct SQxDocumentWindows {
  // The viewer of a document inside a parent window.
  std::function<wxWindow*(QxBivaneDocument* document, wxWindow* parent)> create_viewer;
  // A new coordinator of a document.
  std::function<IQxCoordinator*(QxBivaneDocument* document)> create_coordinator;
  // Opens a named window ("statistics", "options_sets", ...) and answers
  // its result; an unknown name is QEL_ERR_NOT_SUPPORTED.
  std::function<QelError(const QelDescStr& window, const SQxDocumentWindowRequest& request)> open_window;
};

// Registers (or replaces) the windows of a document type key.
void qx_register_document_windows(const QelDescStr& type_key, SQxDocumentWindows windows);
// Forgets the windows of a key; nothing when none.
void qx_unregister_document_windows(const QelDescStr& type_key);
// Whether the key has windows.
bool qx_has_document_windows(const QelDescStr& type_key);

// Through the registry; QEL_ERR_NOT_SUPPORTED without an entry (or without
// that factory).
[[nodiscard]] QelError qx_create_document_viewer(const QelDescStr& type_key, QxBivaneDocument* document,
                                                 wxWindow* parent, wxWindow*& viewer);
[[nodiscard]] QelError qx_create_document_coordinator(const QelDescStr& type_key, QxBivaneDocument* document,
                                                      IQxCoordinator*& coordinator);
[[nodiscard]] QelError qx_open_document_window(const QelDescStr& type_key, const QelDescStr& window,
                                               const SQxDocumentWindowRequest& request);
