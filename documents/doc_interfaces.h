#pragma once
// Interfaces of the objects around a document that higher libraries
// implement: the coordinators that show it, the main frame that opens it in
// a page, the menus its language list fills, the pages
// of the options dialogs and the action an export or import asks for
// afterwards.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"

class QxBivaneDocument;
class QxBvDocument;
class QxCommandProcessor;
class QxBivaneDocumentExportOptions;
class SQxBivaneAllDocumentsOptions;
class SVqUserSettings;
class VqUserInterface;
class wxCommandEvent;

// The notification code a coordinator receives when the modification state
// of its document changes (value 1 modified or output pending, else 0).
inline constexpr int32_t QX_COORDINATOR_MODIFIED = 5;
// The notification code that asks a coordinator to refresh the window that
// shows one side (value: the side, 0 to 3).
inline constexpr int32_t QX_COORDINATOR_REFRESH_SIDE = 6;

// The visual state of a coordinator's views, kept across a reload of its
// document (counted; a new state holds no reference): the pane (5: none),
// the view position (four values, -1: unset) and one value (0). The
// coordinators derive their own states from it.
class QxDiffVisualState : public Qel::RefCounted<QxDiffVisualState> {
 public:
  virtual ~QxDiffVisualState() = default;
  void add_reference() const noexcept { ref_add(); }
  void release() const noexcept { (void)ref_release(); }
  int32_t reference_count() const noexcept { return ref_load(); }

  int32_t pane = 5;
  int32_t position[4] = {-1, -1, -1, -1};
  int32_t value = 0;
};

// A group of differences across the panes of a comparison (panes by role:
// 0 left, 1 right, 2 ancestor, 3 result): the unit of navigation, of the
// fly-by palette and of resolution. Counted with interlocked operations; a
// new group holds no reference (IQxDiffGroupPtr takes one), and the last
// release deletes it.
class IQxDiffGroup : public Qel::RefCounted<IQxDiffGroup> {
 public:
  // The navigation kinds: any difference, a conflict, an unresolved one.
  static constexpr int32_t kAnyDifference = 0;
  static constexpr int32_t kConflict = 1;
  static constexpr int32_t kUnresolvedConflict = 2;

  virtual ~IQxDiffGroup() = default;
  // Where the group lies in the pane; false when it has no extent there.
  virtual bool range_in(int32_t pane, int64_t& start, int64_t& length) const = 0;
  virtual bool is_in(int32_t pane) const {
    int64_t start = 0;
    int64_t length = 0;
    return range_in(pane, start, length);
  }
  // The kind of difference between its extents in the two panes, numbered
  // as the difference kinds of text lines (0 inserted, 1 deleted, 2
  // changed, 3 changed in line, 4 unchanged).
  virtual int32_t relation(int32_t pane, int32_t other_pane) const = 0;
  virtual int32_t level() const = 0;
  virtual bool equals(const IQxDiffGroup& other) const = 0;
  virtual bool differs(const IQxDiffGroup& other) const { return !equals(other); }
  void add_ref() const noexcept { ref_add(); }
  // True when that was the last reference (the group is gone then).
  bool release() const noexcept { return ref_release(); }
  // The counted pointer's names.
  void add_reference() const noexcept { ref_add(); }
  int32_t reference_count() const noexcept { return ref_load(); }

  // Whether its range in the pane and [position, position + width] meet,
  // both ends inclusive; false without a range there.
  bool overlaps(int32_t pane, int64_t position, int64_t width) const {
    int64_t start = 0;
    int64_t length = 0;
    if (!range_in(pane, start, length)) return false;
    return start + length >= position && position + width >= start;
  }
};
using IQxDiffGroupPtr = QelRefPtr<IQxDiffGroup>;

// A coordinator showing a document (the GUI library's).
class IQxCoordinator {
 public:
  virtual void notify(int32_t code, int32_t value) = 0;
  // The document has loaded (its code is passed on) or unloaded.
  virtual int32_t on_document_loaded(QxBivaneDocument* document) = 0;
  virtual void on_document_unloaded(QxBivaneDocument* document) = 0;
  // Loads its views again after a patch went into the document, the
  // window of its first pane frozen meanwhile; a plain reload here.
  virtual int32_t reload_views_frozen(QxBivaneDocument* document) { return on_document_loaded(document); }
  // Takes the document's all-documents options.
  virtual void apply_options(SQxBivaneAllDocumentsOptions* options) = 0;
  // The state of its views (a reference for the caller), or null.
  virtual QelRefPtr<QxDiffVisualState> get_view_state() = 0;
  // Takes back a state get_view_state gave before a reload (may be null);
  // nothing here.
  virtual void apply_visual_state(QxDiffVisualState* /*state*/) {}
  // Handles the command that changed the document's options; nothing here.
  virtual void handle_command_event(wxCommandEvent& /*event*/) {}

 protected:
  ~IQxCoordinator() = default;
};

// The main frame as documents see it.
class IQxMainFrame {
 public:
  // Shows the document in a page (a reference is taken by the frame);
  // page is the in/out page position (-6: a new page at the frame's
  // choice).
  [[nodiscard]] virtual QelError show_document(QxBvDocument* document, int32_t value, int32_t& page,
                                               void* options) = 0;
  // Brings its pages, menus and bars up to date.
  virtual void refresh() = 0;

 protected:
  ~IQxMainFrame() = default;
};

// A menu as the language menus fill it (the GUI library adapts its menus).
class IQxMenu {
 public:
  virtual uint32_t item_count() const = 0;
  virtual bool is_separator(uint32_t position) const = 0;
  virtual void delete_item(uint32_t position) = 0;
  virtual void insert_check_item(uint32_t position, int32_t id, const QelDescStr& text, const QelDescStr& help) = 0;
  virtual void insert_separator(uint32_t position) = 0;
  virtual void enable(int32_t id, bool on) = 0;
  // Whether the item at a position can be checked, its label without
  // mnemonics, and its check mark; nothing checkable here.
  virtual bool is_check_item(uint32_t /*position*/) const { return false; }
  virtual QelDescStr get_label(uint32_t /*position*/) const { return QelDescStr(); }
  virtual void check(uint32_t /*position*/, bool /*on*/) {}

 protected:
  ~IQxMenu() = default;
};

// A page provider of the options window and the option-set dialog (the
// options dialogs' library implements them), held by counted references.
class IQxPanelProvider {
 public:
  virtual void add_reference() const = 0;
  virtual void release() const = 0;

 protected:
  virtual ~IQxPanelProvider() = default;
};

// The action operation of export option objects: what an export or import
// does next (actions 3 to 12). Export option classes implement it.
class IQxExportActionRunner {
 public:
  [[nodiscard]] virtual QelError run_action(int32_t action, int32_t format, QxBvDocument* document,
                                            SVqUserSettings* settings, VqUserInterface* ui, void* extra) = 0;

 protected:
  ~IQxExportActionRunner() = default;
};
