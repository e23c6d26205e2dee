#pragma once
// What coordinators and viewers see of the windows around them:
//
// - IQxApplicativeObject: a command target (a pane, the history panel)
//   that a page or the main window makes its current object; watchable, so
//   that whoever points at it learns when it goes.
// - QxFrame: a document page as its coordinator sees it: the current
//   applicative object (held through a watcher record, cleared when the
//   object dies), the page window, the main window, the queued source
//   updates and the fill of a pane from the clipboard.
// - QxMainFrame: the main window as pages and coordinators see it: the
//   application's main frame plus its status bar, its log-warning
//   indicator, the drop of several URLs, its command dictionaries, the
//   active command target (the selected page's, or the history panel's
//   when it has taken the commands) and the operations on views. A view is
//   named by its page window. The base
//   answers QEL_ERR_NOT_IMPLEMENTED to the operations that change views,
//   null to the current view, and does nothing on the notifications.
//
// The main-window and page code implement the abstract operations.
#include <cstdint>

#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "gui/app/gui_main_frame.h"
#include "script/qel_variant.h"
#include "vfs/vfs_object_model.h"

class QxBivaneAppServices;
class SSourceDescription;
class QxDocumentCommandTable;
class wxStatusBar;
class wxWindow;

class IQxApplicativeObject : public QelWatchable {
 public:
  // Runs the command: its script value, undefined when it was not handled
  // here (the caller then tries its next handler).
  virtual QelVariant execute(int32_t command) = 0;
  // Whether the command is enabled; *check (when given) becomes 0
  // unchecked, 1 checked or 2 not a check item.
  virtual bool query(int32_t command, int32_t* check) = 0;

 protected:
  ~IQxApplicativeObject() = default;
};

// A weak link to a command target: it forgets the object by itself when
// the object goes.
class QxApplicativeObjectLink {
 public:
  // Links the object (null: none) in place of the former one.
  void set(IQxApplicativeObject* object);
  IQxApplicativeObject* get() const;

 private:
  QelWatcherBase m_record;
};

class QxMainFrame : public IQxGuiMainFrame {
 public:
  // Makes the object (null: none) the window's active command target in
  // place of the former one; the window forgets it when the object goes.
  virtual void attach(IQxApplicativeObject* target) { m_active_target.set(target); }
  IQxApplicativeObject* active_target() const { return m_active_target.get(); }

  // The status bar, or null.
  virtual wxStatusBar* status_bar() = 0;
  // Several URLs dropped on a page: opened as the main window's own drop
  // opens them; whether it took them.
  virtual bool drop_urls(const CQELList<QxUrlPtr>& urls) = 0;
  // The main window's own commands and the macros' commands (null: none).
  virtual const QxDocumentCommandTable* window_commands() = 0;
  virtual const QxDocumentCommandTable* macro_commands() = 0;

  // --- views ---
  // The application the window serves; null here.
  virtual QxBivaneAppServices* get_application() { return nullptr; }
  QxMainFrame* as_main_frame() { return this; }
  // Puts the document (its own options and sources) into the view's page
  // in place of the page's document.
  [[nodiscard]] virtual QelError show_document_in_view(wxWindow* view, QxBivaneDocument* document, bool select);
  // Closes the view's page (the start page opened when none is left).
  [[nodiscard]] virtual QelError close_view(wxWindow* view);
  [[nodiscard]] virtual QelError select_view(wxWindow* view);
  // The selected page, or null.
  virtual wxWindow* get_current_view() { return nullptr; }
  // Asks the main window to close: 0 when it closed, QEL_ERR_CANCELED
  // otherwise.
  [[nodiscard]] virtual QelError close();
  // The view's tab and, when it is selected, the window's title.
  virtual void update_titles(wxWindow* /*view*/) {}
  // Notifications about the selected view (others are ignored).
  virtual void update_status(wxWindow* /*view*/) {}
  virtual void update_languages(wxWindow* /*view*/) {}
  virtual void on_document_type_changed(wxWindow* /*view*/) {}
  // An asynchronous refresh of the menus, toolbars and status bar at the
  // level (the most complete requested meanwhile).
  virtual void request_async_update(int32_t /*level*/) {}
  // One more (true) or one less (false) request to show the logs pane.
  virtual void show_logs_request(bool /*show*/) {}

 private:
  QxApplicativeObjectLink m_active_target;
};

class QxFrame {
 public:
  QxFrame() = default;
  QxFrame(const QxFrame&) = delete;
  QxFrame& operator=(const QxFrame&) = delete;

  // Makes the object (null: none) the page's current command target; the
  // page forgets it by itself when the object goes.
  virtual void set_current_object(IQxApplicativeObject* object);
  IQxApplicativeObject* current_object() const { return m_current.get(); }

  // The page window: the parent of the coordinator's dialogs.
  virtual wxWindow* page_window() = 0;
  // The main window that shows the page, or null.
  virtual QxMainFrame* main_frame() = 0;
  // Queues a source update of the role (applied later, one at a time).
  virtual void post_source_update(int32_t role, const SSourceDescription& source, bool forced) = 0;
  // Fills the role's pane from the clipboard.
  [[nodiscard]] virtual QelError fill_from_clipboard(int32_t role) = 0;

 protected:
  virtual ~QxFrame() = default;

 private:
  QxApplicativeObjectLink m_current;
};
