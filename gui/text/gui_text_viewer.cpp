/*
 * Shows one pane of a text comparison in a Scintilla editor and keeps it in step with the document
 * and the other panes. Options turn difference kinds into markers, indicators and styles, which
 * the coordinator then applies line by line. The program's own edits run under a guard that mutes
 * change notices, while typed edits pass through on_modified to the coordinator. A scroll is
 * queued until the editor has moved, then handed to the coordinator; paints catch moves that sent
 * no scroll event. Small adapters serve the document, searches and scripts, and a registered
 * factory creates and attaches the pane.
 */
#include "gui/text/gui_text_viewer.h"

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <climits>
#include <string>

#include "app/app_application_services.h"
#include "app/app_bench_stamp.h"
#include "app/app_common.h"
#include "documents/doc_command_processor.h"
#include "documents/doc_kind.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/text/qel_codecs.h"
#include "options/records/options_encoding.h"
#include "options/sets/options_all_documents.h"
#include "options/syntax/options_syntax_colouring.h"
#include "options/text/options_text_display.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"

namespace {

QelDescStr tr(const char16_t* text) { return qel_translate(text, kBivaneTextDomain); }

wxColour to_wx(const QelColour& colour) { return wxColour(colour.red, colour.green, colour.blue); }
// An alpha of 0 stands for "no colour chosen"; callers then keep the editor's own colour or a
// fallback instead of painting black.
bool is_set(const QelColour& colour) { return colour.alpha != 0; }

// The marker, in-line indicator and in-line style of a difference kind
// (-1: none).
int marker_of(int32_t kind) {
  // Kinds 0 to 3 are their own marker number and kind 5 takes marker 4, so these five fill the
  // numbers 0 to 4, the range that mark_lines and write_line_kinds go over when they clear a line.
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
      return kind;
    case 5:
      return 4;
    case 6:
      return 6;
    default:
      return -1;
  }
}
int indicator_of(int32_t kind) {
  // Indicator numbers count down from 30: kind 0 has 30, kind 3 has 27 and kind 5 has 26. Kind 4
  // has none, so a caller must turn it away before it uses the result as an indicator.
  switch (kind) {
    case 0:
      return 30;
    case 1:
      return 29;
    case 2:
      return 28;
    case 3:
      return 27;
    case 5:
      return 26;
    default:
      return -1;
  }
}
// Style 0 is plain text, so the kinds start at 1: kind 3 gives style 4, and kind 5 keeps 5. A
// lexer uses the same small numbers for its own styles, which matters in apply_syntax_colouring.
int style_of(int32_t kind) { return kind >= 0 && kind <= 3 ? kind + 1 : kind == 5 ? 5 : 0; }

// The kind colour pushed away from white: four times as far from white as
// the colour itself, clamped.
wxColour emphasis_of(const QelColour& colour) {
  return wxColour(qel_blend_channel(255, colour.red, STextDisplayOptions::kStrongWeight),
                  qel_blend_channel(255, colour.green, STextDisplayOptions::kStrongWeight),
                  qel_blend_channel(255, colour.blue, STextDisplayOptions::kStrongWeight));
}

QelDescStr desc_of(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), QelEncoding::utf8);
}

const char* eol_text(int mode) {
  switch (mode) {
    case wxSTC_EOL_CRLF:
      return "\r\n";
    case wxSTC_EOL_CR:
      return "\r";
    default:
      return "\n";
  }
}

// A programmatic edit for the length of a scope.
class GuardScope {
 public:
  // The viewer is held by reference and must outlive the scope. With collect_undo equal to the
  // editor's present setting, the guard changes just the event mask and the read-only state.
  GuardScope(QxTextDiffViewer& viewer, bool collect_undo) : m_viewer(viewer) {
    m_viewer.begin_programmatic_edit(m_guard, collect_undo);
  }
  // Each guard has its own record, so guards may nest: the inner one restores the state the outer
  // one set. The state also comes back when an exception leaves the scope, as it can from
  // replace_lines.
  ~GuardScope() { m_viewer.end_programmatic_edit(m_guard); }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

 private:
  QxTextDiffViewer& m_viewer;
  SEditGuardRecord m_guard;
};

}  // namespace

// --- the editor --------------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(QxTextDiffViewer::EditorProxy, wxStyledTextCtrl)
  EVT_SCROLLWIN_TOP(QxTextDiffViewer::EditorProxy::on_scroll)
  EVT_SCROLLWIN_BOTTOM(QxTextDiffViewer::EditorProxy::on_scroll)
  EVT_SCROLLWIN_LINEUP(QxTextDiffViewer::EditorProxy::on_scroll)
  EVT_SCROLLWIN_LINEDOWN(QxTextDiffViewer::EditorProxy::on_scroll)
  EVT_SCROLLWIN_PAGEUP(QxTextDiffViewer::EditorProxy::on_scroll)
  EVT_SCROLLWIN_PAGEDOWN(QxTextDiffViewer::EditorProxy::on_scroll)
  EVT_SCROLLWIN_THUMBTRACK(QxTextDiffViewer::EditorProxy::on_scroll)
  EVT_SCROLLWIN_THUMBRELEASE(QxTextDiffViewer::EditorProxy::on_scroll)
  EVT_KEY_DOWN(QxTextDiffViewer::EditorProxy::on_key_down)
  EVT_RIGHT_DOWN(QxTextDiffViewer::EditorProxy::on_right_down)
  EVT_PAINT(QxTextDiffViewer::EditorProxy::on_paint)
  EVT_MOUSEWHEEL(QxTextDiffViewer::EditorProxy::on_wheel)
wxEND_EVENT_TABLE()

QxTextDiffViewer::EditorProxy::EditorProxy(QxTextDiffViewer* viewer, wxWindow* parent)
    : wxStyledTextCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxSTCNameStr), m_viewer(viewer) {}

void QxTextDiffViewer::EditorProxy::on_scroll(wxScrollWinEvent& event) {
  // Skipping lets the editor do the scroll itself, which happens after this handler returns. The
  // other panes therefore cannot be aligned here; a queued event does it once the new position is
  // in place.
  event.Skip();
  // The user has taken over the view: without this, the next paints would pull it back to the
  // caret that move_caret_by_key last placed.
  if (m_viewer) m_viewer->m_caret_checks = 0;
  if (m_viewer && !m_viewer->m_deleting) m_viewer->post_deferred_scroll();
}

void QxTextDiffViewer::EditorProxy::on_key_down(wxKeyEvent& event) {
  // Escape is not used up here. The parent gets a queued request to close the find box, and the
  // key goes on through the tests below.
  if (event.GetKeyCode() == WXK_ESCAPE && GetParent()) {
    wxCommandEvent close(wxEVT_MENU, XRCID("ID_CLOSE_FIND_BOX"));
    close.SetEventObject(this);
    // AddPendingEvent queues a copy, so the local event may go out of scope before it is handled.
    GetParent()->GetEventHandler()->AddPendingEvent(close);
  }
  // A key taken from the editor's own map (kWithheldKeys) is bound there to
  // nothing, which still swallows it: the menu accelerators never see it.
  // It goes to the menu item whose shortcut it is, as the toolkit would.
  if (is_withheld_key(event)) {
    (void)send_menu_accelerator(event);
    return;
  }
  // The caret keys of a wrapping pane, after the withheld keys: none of
  // them is withheld, and a key withheld later stays the menus'.
  if (m_viewer && !m_viewer->m_deleting && m_viewer->move_caret_by_key(event)) return;
  // What is left goes to the editor's own key map.
  event.Skip();
}

bool QxTextDiffViewer::EditorProxy::is_withheld_key(const wxKeyEvent& event) {
  // The modifiers must match exactly: a combination with an added Shift is not the entry without
  // it and stays with the editor.
  const int modifiers = event.GetModifiers();
  for (const WithheldKey& key : kWithheldKeys)
    if (event.GetKeyCode() == key.code && modifiers == key.modifiers) return true;
  return false;
}

// Looks through the frame's menu bar for the item that shows this shortcut and sends its command.
// The result tells whether a command was handled; without a frame or a menu bar it is false.
bool QxTextDiffViewer::EditorProxy::send_menu_accelerator(const wxKeyEvent& event) {
  auto* frame = dynamic_cast<wxFrame*>(wxGetTopLevelParent(this));
  wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
  if (!bar) return false;
  int flags = 0;
  if (event.ControlDown()) flags |= wxACCEL_CTRL;
  if (event.AltDown()) flags |= wxACCEL_ALT;
  if (event.ShiftDown()) flags |= wxACCEL_SHIFT;
  const int code = event.GetKeyCode();
  // The first enabled item of that shortcut, menus in their order.
  std::function<bool(wxMenu*)> search = [&](wxMenu* menu) {
    for (wxMenuItem* item : menu->GetMenuItems()) {
      // Submenus are searched in place, so an item in a submenu comes before the items that follow
      // the submenu. An entry that opens a submenu is not itself a candidate.
      if (wxMenu* sub = item->GetSubMenu()) {
        if (search(sub)) return true;
        continue;
      }
      // GetAccel hands over a new object, or null for an item without a shortcut; the unique_ptr
      // frees it on each way out of the loop body.
      const std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
      if (!accel || accel->GetKeyCode() != code || accel->GetFlags() != flags) continue;
      // A disabled match ends the search of this menu alone. The caller goes on with the parent
      // menu's next items or the next top-level menu, where the same shortcut may belong to an
      // enabled item.
      if (!item->IsEnabled()) return false;
      // A checkable item's event carries the state the item is about to have, hence the negation;
      // -1 says that the item has no check state.
      return menu->SendEvent(item->GetId(), item->IsCheckable() ? !item->IsChecked() : -1);
    }
    return false;
  };
  for (size_t index = 0; index < bar->GetMenuCount(); ++index)
    if (bar->IsEnabledTop(index) && search(bar->GetMenu(index))) return true;
  return false;
}

// The viewer's on_mouse is bound dynamically and so runs before this handler, and gets here by
// skipping. This one does not skip: the pane's menu takes the place of the editor's own handling.
void QxTextDiffViewer::EditorProxy::on_right_down(wxMouseEvent& event) {
  if (!m_viewer || m_viewer->m_deleting) return;
  if (!HasFocus()) SetFocus();
  const int position = PositionFromPoint(event.GetPosition());
  const int start = GetSelectionStart();
  const int end = GetSelectionEnd();
  // A click inside the selection keeps it, so that the menu can act on it; a click elsewhere first
  // moves the caret there. Both ends count as inside: with 10 to 20 selected, a click at 20 keeps
  // the selection and one at 21 drops it.
  if (start == end || position < start || position > end) m_viewer->keep_chosen_x_over([&] { GotoPos(position); });
  m_viewer->popup_contextual_menu(wxDefaultPosition);
}

void QxTextDiffViewer::EditorProxy::on_paint(wxPaintEvent& event) {
  // A hidden page's panes get no show event of their own when the page
  // comes back: the first paint brings the layout cache back.
  if (m_viewer && !m_viewer->m_deleting) m_viewer->restore_caches();
  wxStyledTextCtrl::OnPaint(event);
  if (!m_viewer || m_viewer->m_deleting) return;
  // The text has been painted by now, so the outlines come to lie over it, and the scroll checks
  // in after_paint see the lines as this paint has wrapped them.
  wxPaintDC dc(this);
  m_viewer->after_paint(dc);
}

void QxTextDiffViewer::EditorProxy::on_wheel(wxMouseEvent& event) {
  // The wheel arrives as a mouse event and not as one of the scroll events in the table, so it
  // needs the same two steps as on_scroll.
  if (m_viewer) m_viewer->m_caret_checks = 0;
  if (m_viewer && !m_viewer->m_deleting) m_viewer->post_deferred_scroll();
  event.Skip();
}

// --- construction ------------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(QxTextDiffViewer, wxPanel)
  EVT_SIZE(QxTextDiffViewer::on_size)
  EVT_CHILD_FOCUS(QxTextDiffViewer::on_child_focus)
  EVT_MENU(QxTextDiffViewer::kDeferredScrollId, QxTextDiffViewer::on_deferred_scroll)
  EVT_SHOW(QxTextDiffViewer::on_show)
wxEND_EVENT_TABLE()

QxTextDiffViewer::QxTextDiffViewer(const SQxViewerCreation& record, wxWindow* parent, const wxString& name, long style)
    : m_coordinator(dynamic_cast<QxTextDiffCoordinator*>(record.coordinator)),
      m_read_only(record.first_flag),
      m_conflict_mark_pane(record.second_flag),
      m_pane(record.slot),
      m_presentation_kind(record.kind) {
  // The window is made in two steps so that the style is set before Create. The system then does
  // not erase the background, which the editor covers in full anyway.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style, name);
  SetAutoLayout(true);
  m_editor = new EditorProxy(this, this);
  m_indicators = std::make_unique<QxTextIndicators>(*m_editor);

  // Handlers bound here run before the editor's own event table. A handler for an event that the
  // table or the control also needs must skip it, or the control never sees it.
  m_editor->Bind(wxEVT_MOTION, &QxTextDiffViewer::on_mouse, this);
  m_editor->Bind(wxEVT_LEFT_DOWN, &QxTextDiffViewer::on_mouse, this);
  m_editor->Bind(wxEVT_RIGHT_DOWN, &QxTextDiffViewer::on_mouse, this);
  m_editor->Bind(wxEVT_STC_CHARADDED, &QxTextDiffViewer::on_char_added, this);
  m_editor->Bind(wxEVT_STC_MARGINCLICK, &QxTextDiffViewer::on_margin_click, this);
  m_editor->Bind(wxEVT_STC_MODIFIED, &QxTextDiffViewer::on_modified, this);
  m_editor->Bind(wxEVT_STC_UPDATEUI, &QxTextDiffViewer::on_update_ui, this);
  m_editor->Bind(wxEVT_STC_DOUBLECLICK, &QxTextDiffViewer::on_double_click, this);
  m_editor->Bind(wxEVT_STC_DWELLSTART, &QxTextDiffViewer::on_dwell, this);
  m_editor->Bind(wxEVT_STC_DWELLEND, &QxTextDiffViewer::on_dwell, this);
  m_editor->Bind(wxEVT_STC_ROMODIFYATTEMPT, &QxTextDiffViewer::on_read_only_modify_attempt, this);

  // The coordinator is null when the record holds another kind of coordinator. Such a pane works
  // alone: it passes no scrolling on, and the methods that need a coordinator test for it.
  m_scroll_sync = m_coordinator != nullptr;
  m_position_known = true;
  // The context menu comes from EditorProxy::on_right_down; the control's built-in one would offer
  // its own undo.
  m_editor->UsePopUp(wxSTC_POPUP_NEVER);
  // Undo and redo belong to the document's command processor: an undo in
  // the editor alone would leave the document and the groups behind. The
  // keys reach the menus through the pane (EditorProxy::on_key_down).
  for (const EditorProxy::WithheldKey& key : EditorProxy::kWithheldKeys)
    m_editor->CmdKeyClear(key.editor_code, key.editor_modifiers);
  m_editor->SetMarginType(kNumberMargin, wxSTC_MARGIN_NUMBER);
  m_editor->SetMarginType(kSymbolMargin, wxSTC_MARGIN_SYMBOL);

  const int32_t kind = m_coordinator ? m_coordinator->document_kind() : 0;
  if (QxDocumentKind::is_comparison(kind)) {
    m_indicators->set_up();
    // Each indicator gets an order of its own: the insertion point 0, and a kind its number plus
    // one, so kind 5 has 6.
    m_indicators->set_order(QxTextIndicator::kInsertionPoint, 0);
    for (int32_t each : {0, 1, 2, 3, 5}) m_indicators->set_order(indicator_of(each), each + 1);
    // Set for comparison documents alone; has_inline_highlight tests a position's indicators
    // against it.
    m_inline_mask = QxTextIndicators::inline_mask();
  }
  m_editor->SetCaretLineVisible(true);
  m_editor->SetMouseDwellTime(1000);
  Show();
}

QxTextDiffViewer::~QxTextDiffViewer() {
  // Set before anything is taken apart: the event handlers test this flag and leave the pane's
  // parts alone from here on.
  m_deleting = true;
  release_watchers();
  close_fly_by();
  // The editor goes while the pane is whole: what it sends on its way out
  // finds the pane being deleted and does nothing.
  delete m_editor;
  // Layout and restore_caches test the pointer, so a call that still comes from a base class's
  // destruction does no harm.
  m_editor = nullptr;
}

QxBivaneTextDocument* QxTextDiffViewer::text_document() const {
  // Null without a coordinator, and also when its document is not a text document, so callers test
  // the result.
  return m_coordinator ? dynamic_cast<QxBivaneTextDocument*>(m_coordinator->document()) : nullptr;
}

QxDiffCoordinator* QxTextDiffViewer::get_coordinator() { return m_coordinator; }

int QxTextDiffViewer::position(int64_t value) const {
  // Narrows a 64-bit position or line number to the control's int. A plain cast could turn a large
  // value negative; here 3,000,000,000 becomes 2,147,483,647, and a negative value becomes 0.
  if (value < 0) return 0;
  return value > INT32_MAX ? INT32_MAX : int(value);
}

bool QxTextDiffViewer::Layout() {
  // The editor fills the pane without a sizer, so on_size must call this for the editor to follow
  // the pane's size.
  if (m_editor) m_editor->SetSize(GetClientSize());
  return true;
}

// --- the programmatic-edit guard ---------------------------------------------------------------------

void QxTextDiffViewer::begin_programmatic_edit(SEditGuardRecord& guard, bool collect_undo) {
  // The state found is kept in the caller's record, which has to go unchanged to
  // end_programmatic_edit. Calls may nest as long as each has its own record and they end in
  // reverse order.
  guard.requested_undo = collect_undo;
  guard.previous_undo = m_editor->GetUndoCollection();
  guard.read_only = m_editor->GetReadOnly();
  guard.event_mask = m_editor->GetModEventMask();
  if (collect_undo != guard.previous_undo) m_editor->SetUndoCollection(collect_undo);
  // on_modified filters its events by this mask, so while it is narrowed, the program's insertions
  // and deletions are not reported to the coordinator as if the user had typed them.
  m_editor->SetModEventMask(kStartAction);
  m_editor->SetReadOnly(false);
}

void QxTextDiffViewer::end_programmatic_edit(const SEditGuardRecord& guard) {
  // Undo collection is touched only if the begin call changed it, the same test as there, so the
  // two calls stay a pair.
  if (guard.requested_undo != guard.previous_undo) m_editor->SetUndoCollection(guard.previous_undo);
  m_editor->SetModEventMask(guard.event_mask);
  m_editor->SetReadOnly(guard.read_only);
}

void QxTextDiffViewer::check_editor_size(int64_t removed, int64_t added) {
  // Works out the length the text would have: with 100 bytes, 30 removed and 50 added, 120 must
  // lie below the limit. It has to run before the edit, so that a refused edit leaves the text as
  // it was.
  if (int64_t(m_editor->GetTextLength()) - removed + added < m_size_limit) return;
  const QelError error(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"text too large for the editor"));
  // The pane shows the error before the exception leaves. A caller that catches it, as
  // ResultEditor::replace_range does, has only the code to pass on.
  show_error_view(QelSavedError(error), SVqHelpReference());
  throw error;
}

void QxTextDiffViewer::replace_range(int64_t start, int64_t end, const QelDescStr& text, int64_t& new_end,
                                     bool already_guarded) {
  std::unique_ptr<GuardScope> guard;
  if (!already_guarded) guard = std::make_unique<GuardScope>(*this, true);
  // Editor positions count UTF-8 bytes, so the size check and the new end need the converted text:
  // a letter such as é is one UTF-16 unit but two bytes.
  const QelDescStr bytes = text.get_converted(QelEncoding::utf8, 0);
  check_editor_size(end - start, bytes.byte_length());
  m_editor->SetTargetRange(position(start), position(end));
  const int written =
      m_editor->ReplaceTargetRaw(reinterpret_cast<const char*>(bytes.get_data()), int(bytes.byte_length()));
  // The end follows from what was written, not from the old range: replacing 10 to 20 with 4 bytes
  // gives 14.
  new_end = int64_t(m_editor->GetTargetStart()) + written;
  // Text put inside a highlighted run takes on its indicators. on_modified clears them for typed
  // text, but under a guard its event is masked out, so it is done here.
  m_indicators->clear_inserted(m_editor->GetTargetStart(), written);
}

QelDescStr QxTextDiffViewer::text_of_range(int64_t start, int64_t end) {
  const int64_t length = m_editor->GetTextLength();
  // Bounds outside the text or in reverse order are accepted: in a text of 30 bytes, a request
  // from 50 to 20 becomes 30 to 20 and is then swapped to 20 to 30.
  start = std::clamp<int64_t>(start, 0, length);
  end = std::clamp<int64_t>(end, 0, length);
  if (end < start) std::swap(start, end);
  if (start == end) return QelDescStr(QEL_STR(u""));
  // The range alone is made contiguous: the whole text's pointer moves the
  // editor's gap to the end, tens of milliseconds for a large text.
  const char* text = m_editor->GetRangePointer(int(start), int(end - start));
  return QelDescStr(reinterpret_cast<const uint8_t*>(text), end - start, QelEncoding::utf8);
}

void QxTextDiffViewer::clear_content() {
  // The guard lifts the read-only state, without which the control would ignore both calls, and
  // keeps the emptying out of the undo history.
  GuardScope guard(*this, false);
  m_editor->ClearAll();
  m_editor->SetTextRaw("");
}

// --- painting differences ----------------------------------------------------------------------------

void QxTextDiffViewer::mark_lines(int32_t first_line, int32_t line_count, uint8_t kind, int32_t /*flag*/,
                                  uint8_t background_kind) {
  // Marks a run of lines in two ways. A kind whose decoration is not a line background gets an
  // in-line range over the whole lines; then each line's old difference marker makes way for the
  // new one. kUnchanged gives no new marker, so the same call also clears lines.
  const int lines = m_editor->GetLineCount();
  if (background_kind <= 5 && m_whole_line[background_kind] && first_line >= 0 && first_line < lines) {
    const int start = m_editor->PositionFromLine(first_line);
    const int after = first_line + line_count < lines ? m_editor->PositionFromLine(first_line + line_count)
                                                      : m_editor->GetTextLength();
    mark_inline_range(first_line, 0, after - start, kind);
  }
  // The present undo setting is passed on, since markers are no text edits; the guard is wanted
  // here for the event mask and the read-only state.
  GuardScope guard(*this, m_editor->GetUndoCollection());
  const int marker = kind == QxTextDiffCoordinator::kUnchanged ? -1 : marker_of(kind);
  const int end = std::min(first_line + line_count, lines);
  for (int line = std::max(first_line, 0); line < end; ++line) {
    // Only the difference markers are looked at, so bookmarks and conflict markers on the line
    // stay.
    const int carried = m_editor->MarkerGet(line) & kDifferenceMarkers;
    for (int each = 0; each < 5; ++each)
      if (carried & (1 << each)) m_editor->MarkerDelete(line, each);
    if (marker >= 0) m_editor->MarkerAdd(line, marker);
  }
}

void QxTextDiffViewer::style_span(int32_t line, int32_t start_column, int32_t end_column, uint8_t kind,
                                  int32_t /*flag*/) {
  mark_inline_range(line, start_column, end_column, kind);
}

void QxTextDiffViewer::mark_inline_range(int64_t line, int64_t start_column, int64_t end_column, int32_t kind) {
  // Kinds 0, 1, 3 and 5 get in-line marks and the rest end here. This also keeps kind a valid
  // index for m_colour_text and style_of.
  if (kind == 2 || kind == 4 || kind > 5 || kind < 0 || start_column >= end_column) return;
  if (line < 0 || line >= m_editor->GetLineCount()) return;
  GuardScope guard(*this, m_editor->GetUndoCollection());
  const int length = m_editor->GetTextLength();
  const int base = m_editor->PositionFromLine(int(line));
  // Columns are byte offsets from the line's start and may reach into later lines, as the
  // whole-line call from mark_lines does. Only the text's end limits them: with base 100 and
  // length 106, columns 4 to 9 give 104 to 106.
  const int start = std::min(position(base + start_column), length);
  const int end = std::min(position(base + end_column), length);
  if (start >= end) return;
  if (m_colour_text[kind]) {
    // StartStyling and SetStyling move the point up to which the editor takes the text as styled.
    // It is put back afterwards, or a lexer would go on from the wrong place.
    const int styled = m_editor->GetEndStyled();
    m_editor->StartStyling(start);
    m_editor->SetStyling(end - start, style_of(kind));
    m_editor->StartStyling(styled);
  }
  m_indicators->fill(indicator_of(kind), start, end - start);
}

// --- lines for the coordinator -----------------------------------------------------------------------

void QxTextDiffViewer::replace_lines(const QxTextDiffCoordinator::SLineReplacement& replacement) {
  {
    GuardScope guard(*this, replacement.keep_undo);
    // The kinds must be read before the next call clears the markers they are read from.
    if (replacement.old_kinds) read_line_kinds(replacement.first, replacement.old_count, *replacement.old_kinds);
    mark_lines(int32_t(replacement.first), int32_t(replacement.old_count), QxTextDiffCoordinator::kUnchanged, 4, 4);
    // Kept as the coordinator expects it: a new last line always ends in
    // CR LF, whatever the editor's mode.
    if (replacement.first == m_editor->GetLineCount()) m_editor->AppendTextRaw("\r\n", 2);
    const int lines = m_editor->GetLineCount();
    // Thrown inside the guard's scope, so the editor's state is restored on the way out.
    if (replacement.first < 0 || replacement.first >= lines) throw QelError(QEL_ERR_INCONSISTENT);
    const int start = m_editor->PositionFromLine(int(replacement.first));
    const int64_t after = replacement.first + replacement.old_count;
    const int end = after < lines ? m_editor->PositionFromLine(int(after)) : m_editor->GetTextLength();
    // The first line's markers are taken off before the replacement (the
    // control would move them with text inserted at a line start) and put
    // back at first + marker_shift.
    const int first = int(replacement.first);
    // All 32 marker numbers are saved, so a bookmark or a conflict marker on the first line
    // outlives the replacement as well.
    const int markers = m_editor->MarkerGet(first);
    for (int each = 0; each < 32; ++each)
      if (markers & (1 << each)) m_editor->MarkerDelete(first, each);
    int64_t new_end = 0;
    // The guard above is still held, so replace_range is told not to take one of its own, which
    // would collect undo whatever keep_undo says.
    replace_range(start, end, replacement.text, new_end, true);
    const int64_t target = replacement.first + replacement.marker_shift;
    if (markers && target >= 0 && target < m_editor->GetLineCount()) m_editor->MarkerAddSet(int(target), markers);
  }
  // With undo collection off, the steps stored earlier refer to positions in the old text, so they
  // are thrown away. This comes after the guard's scope, when collection is back to its former
  // setting.
  if (!replacement.keep_undo) m_editor->EmptyUndoBuffer();
}

void QxTextDiffViewer::read_line_kinds(int64_t first, int64_t count, QxTextDiffCoordinator::LineKindList& kinds) {
  const int64_t end = std::min<int64_t>(first + count + 1, m_editor->GetLineCount());
  if (end <= first || first < 0) return;
  kinds.resize(size_t(end - first));
  for (int64_t line = first; line < end; ++line) {
    const int markers = m_editor->MarkerGet(int(line));
    QxTextDiffCoordinator::SLineKind& record = kinds[size_t(line - first)];
    record.kind = QxTextDiffCoordinator::kUnchanged;
    // The lowest marker number found decides, so a line that carries several gives one fixed
    // answer.
    for (int each = 0; each <= 5; ++each)
      if (markers & (1 << each)) {
        record.kind = each;
        break;
      }
    // The conflict marker is kept apart from the kind, because a line can carry both.
    record.conflict = (markers & (1 << kConflictMarker)) != 0;
  }
}

void QxTextDiffViewer::write_line_kinds(int64_t first, const QxTextDiffCoordinator::LineKindList& kinds) {
  // The writing side of read_line_kinds: entry i goes to line first + i. Entries that fall outside
  // the text are passed over, so a list may be longer than the text now is.
  GuardScope guard(*this, m_editor->GetUndoCollection());
  const int lines = m_editor->GetLineCount();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const int64_t line = first + int64_t(i);
    if (line < 0 || line >= lines) continue;
    const int carried = m_editor->MarkerGet(int(line)) & kDifferenceMarkers;
    for (int each = 0; each < 5; ++each)
      if (carried & (1 << each)) m_editor->MarkerDelete(int(line), each);
    const int marker = kinds[i].kind == QxTextDiffCoordinator::kUnchanged ? -1 : marker_of(kinds[i].kind);
    if (marker >= 0) m_editor->MarkerAdd(int(line), marker);
    // Conflict markers are only added here; an entry without one leaves the line's conflict marker
    // as it is.
    if (kinds[i].conflict) m_editor->MarkerAdd(int(line), kConflictMarker);
  }
}

QelDescStr QxTextDiffViewer::get_lines_text(const QxTextDiffCoordinator::SLinesRequest& request) {
  // The caller's counter is set to zero first, so it is right on the ways out that find no text.
  if (request.taken) *request.taken = 0;
  const int64_t lines = m_editor->GetLineCount();
  const int64_t length = m_editor->GetTextLength();
  // Gives the byte position where a line starts, and the text's end for a line past the last. A
  // half-open range of lines therefore becomes a range of bytes without a special case at the end.
  auto line_start = [&](int64_t line) -> int64_t {
    return line >= lines ? length : m_editor->PositionFromLine(int(std::max<int64_t>(line, 0)));
  };
  // end is clamped against first as well, so a negative count gives an empty range and not a
  // reversed one.
  const int64_t first = std::clamp<int64_t>(request.first, 0, lines);
  const int64_t end = std::clamp<int64_t>(request.first + request.count, first, lines);
  if (!request.skip_deleted && !request.ensure_final_line_end) {
    // One run of lines: the editor's bytes in one copy.
    QelDescStr piece = text_of_range(line_start(first), line_start(end));
    // An empty result is made from bytes, so that it has the UTF-8 encoding of the other results.
    if (piece.byte_length() == 0) return desc_of(std::string());
    if (request.taken) *request.taken += end - first;
    return piece;
  }
  std::string text;
  bool any = false;
  // Appends the lines from "from" up to but not including "to". A range without bytes, such as the
  // empty last line after a final line end, is not counted as taken.
  auto take = [&](int64_t from, int64_t to) {
    const QelDescStr piece = text_of_range(line_start(from), line_start(to));
    if (piece.byte_length() == 0) return;
    text.append(reinterpret_cast<const char*>(piece.get_data()), piece.byte_length());
    any = true;
    if (request.taken) *request.taken += to - from;
  };
  if (!request.skip_deleted) {
    take(first, end);
  } else {
    int64_t run = first;
    for (int64_t line = first; line < end; ++line) {
      if (!(m_editor->MarkerGet(int(line)) & (1 << QxTextDiffCoordinator::kDeleted))) continue;
      if (line > run) take(run, line);
      run = line + 1;
    }
    if (end > run) take(run, end);
  }
  // The test of "any" comes first because back() must not be called on an empty string. A request
  // that found no text thus still yields one line end, in the editor's mode.
  if (request.ensure_final_line_end && (!any || (text.back() != '\n' && text.back() != '\r')))
    text += eol_text(m_editor->GetEOLMode());
  return desc_of(text);
}

int64_t QxTextDiffViewer::doc_line_from_visible(int64_t display_line) {
  // Display lines count what is shown: a wrapped line takes several and a folded one none. The
  // coordinator's line numbers are document lines, so positions are converted through these two
  // methods.
  return m_editor->DocLineFromVisible(position(display_line));
}

int64_t QxTextDiffViewer::visible_from_doc_line(int64_t line) { return m_editor->VisibleFromDocLine(position(line)); }

int64_t QxTextDiffViewer::get_caret_position() { return m_editor->GetCurrentPos(); }

void QxTextDiffViewer::get_selection_range(int64_t& start, int64_t& length) {
  start = m_editor->GetSelectionStart();
  length = int64_t(m_editor->GetSelectionEnd()) - start;
}

void QxTextDiffViewer::set_caret_position(int64_t at) {
  keep_chosen_x_over([&] { m_editor->GotoPos(position(at)); });
}

void QxTextDiffViewer::set_selection_range(int64_t start, int64_t length) {
  // Unlike GotoPos, these calls do not scroll the selection into view.
  m_editor->SetSelectionStart(position(start));
  m_editor->SetSelectionEnd(position(start + length));
}

// --- scrolling ---------------------------------------------------------------------------------------

SQxScrollPosition QxTextDiffViewer::get_scroll_position() {
  // The horizontal part is in pixels and the vertical part is a display line, so the vertical
  // value depends on how this pane is wrapped.
  return SQxScrollPosition{m_editor->GetXOffset(), m_editor->GetFirstVisibleLine()};
}

void QxTextDiffViewer::set_scroll_position(const SQxScrollPosition& to) {
  // The target is recorded before the scroll, so the paint that follows finds the position it
  // expects and does not send the move back to the pane it came from.
  m_last_position = to;
  if (to.horizontal != m_editor->GetXOffset()) m_editor->SetXOffset(position(to.horizontal));
  const int first = m_editor->GetFirstVisibleLine();
  if (to.vertical != first) {
    m_editor->LineScroll(0, int(to.vertical - first));
    close_fly_by();
  }
  m_last_anchor = top_anchor();
  // Without synchronisation, the next paint takes the position it finds as the starting point and
  // does not compare it with this one.
  m_position_known = m_scroll_sync;
}

QxTextDiffViewer::SLineAnchor QxTextDiffViewer::top_anchor() const {
  const int top = m_editor->GetFirstVisibleLine();
  const int line = m_editor->DocLineFromVisible(top);
  return SLineAnchor{line, int64_t(top) - m_editor->VisibleFromDocLine(line)};
}

bool QxTextDiffViewer::take_renumbering() {
  const SQxScrollPosition now = get_scroll_position();
  if (m_last_anchor.line < 0 || now.horizontal != m_last_position.horizontal || top_anchor() != m_last_anchor)
    return false;
  m_last_position = now;
  return true;
}

void QxTextDiffViewer::post_deferred_scroll() {
  if (!m_coordinator || !m_scroll_sync) return;
  // Counts the events under way, so that on_deferred_scroll can tell the last one of a burst.
  ++m_pending;
  auto* event = new wxCommandEvent(wxEVT_MENU, kDeferredScrollId);
  event->SetEventObject(this);
  // QueueEvent takes ownership of the event.
  GetEventHandler()->QueueEvent(event);
}

void QxTextDiffViewer::on_deferred_scroll(wxCommandEvent& event) {
  // The id arrives as a menu command, and such events also travel up from child windows; only the
  // pane's own event is meant.
  if (event.GetEventObject() != this) {
    event.Skip();
    return;
  }
  if (m_deleting) return;
  if (m_pending > 0) --m_pending;
  // Only the last of several waiting events does the work: three quick scroll steps bring the
  // count from 3 to 2, 1 and 0, and the panes are aligned once.
  if (m_pending > 0) return;
  close_fly_by();
  if (m_coordinator && m_scroll_sync) m_coordinator->sync_scroll_from(m_pane);
  // Recorded after the alignment, so the next paint compares with the settled position and posts
  // nothing.
  m_last_position = get_scroll_position();
  m_last_anchor = top_anchor();
}

bool QxTextDiffViewer::is_current_object() {
  // The current object is the pane that last had the focus, set in on_child_focus. It is the one
  // that may lead the others in scrolling.
  QxFrame* frame = m_coordinator ? m_coordinator->frame() : nullptr;
  return frame && frame->current_object() == static_cast<IQxApplicativeObject*>(this);
}

void QxTextDiffViewer::after_paint(wxDC& dc) {
  draw_outlines(dc);
  // Runs only in the first paints after a caret key, while m_caret_checks is above 0.
  if (m_caret_checks > 0) keep_caret_in_view();
  stamp_first_difference_paint();
  const SQxScrollPosition now = get_scroll_position();
  // A position not known yet is just taken over. After that, a moved view is passed on by the
  // current pane alone, or panes that were scrolled to follow it would answer back.
  // take_renumbering comes last in the test because it changes m_last_position when it succeeds.
  if (!m_position_known) {
    m_last_position = now;
    m_last_anchor = top_anchor();
    m_position_known = true;
  } else if (m_scroll_sync && now != m_last_position && is_current_object() && !take_renumbering()) {
    post_deferred_scroll();
  }
}

// The benchmark's stamp (app/app_bench_stamp.h): the first paint of a pane
// whose visible lines hold a difference marker. Nothing is looked at unless
// the stamp is wanted and not written yet.
void QxTextDiffViewer::stamp_first_difference_paint() {
  QxBenchStamp& stamp = qx_first_paint_stamp();
  if (!stamp.pending()) return;
  const int first = m_editor->DocLineFromVisible(m_editor->GetFirstVisibleLine());
  const int last = m_editor->DocLineFromVisible(m_editor->GetFirstVisibleLine() + m_editor->LinesOnScreen());
  const int found = m_editor->MarkerNext(first, kDifferenceMarkers);
  // MarkerNext searches to the end of the text, so a marker below the visible lines has to be
  // ruled out here.
  if (found >= 0 && found <= last) stamp.stamp(QxBenchStamp::now_ns());
}

// --- outlines ----------------------------------------------------------------------------------------

wxRect QxTextDiffViewer::lines_rectangle(int64_t first, int64_t last) {
  const int lines = m_editor->GetLineCount();
  // Both lines are brought into the text, which has at least one line, and a last line before the
  // first counts as the first. The box can still start above the window when its lines are
  // scrolled out.
  const int top_line = int(std::clamp<int64_t>(first, 0, lines - 1));
  const int bottom_line = int(std::clamp<int64_t>(std::max(first, last), 0, lines - 1));
  const int top = m_editor->PointFromPosition(m_editor->PositionFromLine(top_line)).y;
  const int bottom =
      m_editor->PointFromPosition(m_editor->PositionFromLine(bottom_line)).y + m_editor->TextHeight(bottom_line);
  // The text begins after the margins, so the box starts at the sum of their widths.
  int left = 0;
  for (int margin = 0; margin < 5; ++margin) left += m_editor->GetMarginWidth(margin);
  const int width = m_editor->GetClientSize().GetWidth();
  return wxRect(left, top, std::max(width - left, 0), std::max(bottom - top, 0));
}

void QxTextDiffViewer::draw_outlines(wxDC& dc) {
  QxBivaneTextDocument* document = text_document();
  // A document shown alone has no other side to compare with, so it gets no outlines.
  if (!m_coordinator || (document && document->is_single_source())) return;
  std::vector<IQxDiffGroupPtr> groups;
  m_coordinator->collect_visible_groups(m_pane, groups);
  if (groups.empty()) return;
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  const int first_visible = m_editor->GetFirstVisibleLine();
  const int on_screen = m_editor->LinesOnScreen();
  const int lines = m_editor->GetLineCount();
  for (const IQxDiffGroupPtr& group : groups) {
    if (!group) continue;
    int64_t start = 0;
    int64_t count = 0;
    if (!group->range_in(m_pane, start, count)) continue;
    // Groups of level 2 are drawn in the colour of the conflict marker, the others in black.
    dc.SetPen(wxPen(group->level() == 2 ? m_conflict_outline : m_outline, 1, wxPENSTYLE_SOLID));
    if (count > 0) {
      const int64_t last = start + count - 1;
      const wxRect box = lines_rectangle(start, last);
      // GetRight and GetBottom give the last pixel inside the box, and DrawLine leaves out its end
      // point; hence the +1 on the horizontal lines.
      const int right = box.GetRight();
      const int bottom = box.GetBottom();
      if (m_editor->GetLineVisible(int(start)) && m_editor->VisibleFromDocLine(int(start)) >= first_visible)
        dc.DrawLine(box.GetLeft(), box.GetTop(), right + 1, box.GetTop());
      const int after = start + count < lines
                            ? m_editor->VisibleFromDocLine(int(start + count))
                            : m_editor->VisibleFromDocLine(lines - 1) + m_editor->WrapCount(lines - 1);
      if (last < lines && m_editor->GetLineVisible(int(last)) && after <= first_visible + on_screen)
        dc.DrawLine(box.GetLeft(), bottom, right + 1, bottom);
      // The sides are drawn even when the top or bottom edge is out of view, so a group taller
      // than the window still shows its borders.
      if (box.GetHeight() > 2) {
        dc.DrawLine(box.GetLeft(), box.GetTop(), box.GetLeft(), bottom);
        dc.DrawLine(right, box.GetTop(), right, bottom);
      }
    } else {
      // A group without lines in this pane is a place between lines, shown as a single rule above
      // line start.
      const wxRect box = lines_rectangle(start, start);
      if (box.GetHeight() > 2) dc.DrawLine(box.GetLeft(), box.GetTop(), box.GetRight() + 1, box.GetTop());
    }
  }
}

void QxTextDiffViewer::get_group_extent(int32_t role, IQxDiffGroup* group, int64_t& top, int64_t& height,
                                        int64_t& top_visible, int64_t& bottom_visible) {
  // All results start at 0, so a group with no range in this pane gives an extent of nothing.
  top = height = top_visible = bottom_visible = 0;
  int64_t start = 0;
  int64_t count = 0;
  if (!group || !group->range_in(role, start, count)) return;
  // An empty range has a place but no height, so height stays 0.
  if (count == 0) {
    const wxRect box = lines_rectangle(start, start);
    top = box.GetTop();
    top_visible = bottom_visible = box.GetHeight() > 2;
    return;
  }
  const wxRect box = lines_rectangle(start, start + count - 1);
  top = box.GetTop();
  const int64_t first_visible = m_editor->GetFirstVisibleLine();
  const int64_t on_screen = m_editor->LinesOnScreen();
  const int lines = m_editor->GetLineCount();
  const int64_t d1 = m_editor->VisibleFromDocLine(position(start));
  // d2 is the display line just below the group. Because d1 and d2 are display lines, the height
  // below includes wrapped rows.
  const int64_t d2 = start + count < lines ? m_editor->VisibleFromDocLine(int(start + count))
                                           : m_editor->VisibleFromDocLine(lines - 1) + m_editor->WrapCount(lines - 1);
  const int64_t line_height = m_editor->TextHeight(0);
  top_visible = first_visible <= d1 && d1 <= first_visible + on_screen;
  if (!top_visible && d1 < first_visible) top = -(line_height * (first_visible - d1));
  bottom_visible = first_visible <= d2 && d2 <= first_visible + on_screen;
  // For d1 90 and d2 93 with lines of 16 pixels, this is 48.
  height = line_height * (d2 - d1);
}

// --- marks, loading, caches --------------------------------------------------------------------------

void QxTextDiffViewer::mark_insertion_point(int64_t line) {
  const int lines = m_editor->GetLineCount();
  if (line >= lines) return;
  GuardScope guard(*this, m_editor->GetUndoCollection());
  if (!m_read_only && line > 0) {
    const int start = m_editor->GetLineEndPosition(int(line - 1));
    const int end = m_editor->PositionFromLine(int(line));
    m_indicators->fill(QxTextIndicator::kInsertionPoint, start, end - start);
  }
  if (m_conflict_mark_pane && line >= 0) m_editor->MarkerAdd(int(line), kConflictMarker);
}

void QxTextDiffViewer::on_document_loaded(bool /*role_used*/) {
  QxBivaneTextDocument* document = text_document();
  // Only the result pane, or the one pane of a document shown alone, can be edited, and then only
  // if the document's kind allows it.
  const bool editable = document && !document->is_read_only_kind() &&
                        (m_pane == QxSlot::kResult || (m_pane == 0 && document->is_single_source()));
  m_read_only = !editable;
  // A pane that shows an error stays locked as well, though m_read_only still tells what the
  // document allows.
  m_editor->SetReadOnly(!editable || m_error_code >= QEL_ERR_FIRST);
  if (m_conflict_mark_pane) m_editor->SetMarginSensitive(kSymbolMargin, true);
  // When the document names no line end of its own, the system's is used. It becomes the editor's
  // mode, which governs the Enter key, on_char_added and the line end added in get_lines_text.
  uint32_t delimiter = document ? document->line_delimiter_kind(m_pane) : QxLineDelimiterKind::kKeepExisting;
  if (delimiter == QxLineDelimiterKind::kSystemDefault || delimiter == QxLineDelimiterKind::kKeepExisting)
    delimiter = QelMbcsTool::get_system_line_delimiter();
  switch (delimiter) {
    case QxLineDelimiterKind::kCrLf:
    case 4:
      m_editor->SetEOLMode(wxSTC_EOL_CRLF);
      break;
    case QxLineDelimiterKind::kCr:
      m_editor->SetEOLMode(wxSTC_EOL_CR);
      break;
    default:
      m_editor->SetEOLMode(wxSTC_EOL_LF);
      break;
  }
  // Loading is no user action: with the history emptied, undo cannot take the loaded text away
  // again.
  m_editor->EmptyUndoBuffer();
  update_margin_width();
}

void QxTextDiffViewer::update_margin_width() {
  if (!m_show_line_numbers) {
    m_editor->SetMarginWidth(kNumberMargin, 0);
    return;
  }
  int digits = 0;
  // Counts decimal digits by dividing: 1234 lines give 4. At least 2 are used, so the margin does
  // not jump when a short text grows from 9 to 10 lines.
  for (int64_t count = m_editor->GetLineCount(); count > 0; count /= 10) ++digits;
  digits = std::max(digits, 2);
  m_editor->SetMarginWidth(kNumberMargin, digits * m_editor->TextWidth(kLineNumberStyle, wxS("9")) + 4);
}

void QxTextDiffViewer::release_caches() {
  m_editor->SetLayoutCache(wxSTC_CACHE_NONE);
  // Remembered so that the next show or paint brings the cache back, and does so once.
  m_caches_released = true;
}

void QxTextDiffViewer::restore_caches() {
  // Called at each paint, so the usual case has to end here without touching the editor.
  if (!m_caches_released || !m_editor) return;
  m_caches_released = false;
  m_editor->SetLayoutCache(wxSTC_CACHE_CARET);
}

void QxTextDiffViewer::on_show(wxShowEvent& event) {
  if (event.IsShown()) restore_caches();
  event.Skip();
}

// A wrapping editor shows no horizontal bar even while the bar is switched on, so the wrap mode is
// tested too.
bool QxTextDiffViewer::has_scroll_bar(int32_t side) {
  if (side == kVerticalBar) return m_editor->GetUseVerticalScrollBar();
  if (side == kHorizontalBar)
    return m_editor->GetUseHorizontalScrollBar() && m_editor->GetWrapMode() == wxSTC_WRAP_NONE;
  return false;
}

// --- caret keys --------------------------------------------------------------------------------------

// A wrapping editor wraps every line it has not wrapped yet before a caret
// key takes the caret to a line at or below the first such line. Its idle
// time wraps from the top, so Ctrl+End on a large text (and then every
// caret key down there until idle wrapping is through) laid out all the
// remaining lines at once: seconds per 100,000 lines. The pane does these
// keys itself from the display lines the editor has (a line not wrapped yet
// counts as one): the caret is placed without a scroll and then scrolled
// into view, and the paint wraps only the lines it shows.
bool QxTextDiffViewer::move_caret_by_key(const wxKeyEvent& event) {
  // False hands the key back to the editor, which also keeps control of multiple and rectangular
  // selections, since this method moves just one caret and one anchor.
  if (m_editor->GetWrapMode() == wxSTC_WRAP_NONE) return false;
  if (m_editor->GetSelections() > 1 || m_editor->SelectionIsRectangle()) return false;
  const int modifiers = event.GetModifiers();
  const bool extend = (modifiers & wxMOD_SHIFT) != 0;
  // Shift extends the selection. Of the other modifiers only Ctrl is accepted, and further down
  // only for Home and End.
  const int others = modifiers & ~wxMOD_SHIFT;
  if (others != 0 && others != wxMOD_CONTROL) return false;
  const bool control = others == wxMOD_CONTROL;
  const int caret = m_editor->GetCurrentPos();
  const int anchor = m_editor->GetAnchor();
  const int line = m_editor->LineFromPosition(caret);
  // A key sets either target, for a place known at once, or lines_moved, for a vertical move whose
  // target is found below. new_top is set by the page keys alone.
  int target = -1;
  int64_t lines_moved = 0;
  int64_t new_top = -1;
  switch (event.GetKeyCode()) {
    case WXK_HOME:
    case WXK_NUMPAD_HOME: {
      const int indent = m_editor->GetLineIndentPosition(line);
      // Home goes to the first character after the indentation and, when the caret is already
      // there, to the start of the line; pressed again and again, it goes back and forth between
      // the two.
      target = control ? 0 : caret == indent ? m_editor->PositionFromLine(line) : indent;
      break;
    }
    case WXK_END:
    case WXK_NUMPAD_END:
      target = control ? m_editor->GetLength() : m_editor->GetLineEndPosition(line);
      break;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
      if (control) return false;
      // Without Shift, Left on a selection does not move a character but drops the selection at
      // its lower end: from 10 to 20 it goes to 10. Right does the same at the upper end.
      target = !extend && caret != anchor ? std::min(caret, anchor) : m_editor->PositionBefore(caret);
      break;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
      if (control) return false;
      target = !extend && caret != anchor ? std::max(caret, anchor) : m_editor->PositionAfter(caret);
      break;
    case WXK_UP:
    case WXK_NUMPAD_UP:
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      if (control) return false;
      lines_moved = event.GetKeyCode() == WXK_UP || event.GetKeyCode() == WXK_NUMPAD_UP ? -1 : 1;
      break;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN: {
      if (control) return false;
      const int64_t on_screen = m_editor->LinesOnScreen();
      // A page is one line less than the screen, so one line of the old page stays in sight; at
      // least 1, so a very low pane still moves.
      const int64_t page = std::max<int64_t>(on_screen - 1, 1);
      lines_moved = event.GetKeyCode() == WXK_PAGEUP || event.GetKeyCode() == WXK_NUMPAD_PAGEUP ? -page : page;
      const int lines = m_editor->GetLineCount();
      // The number of display lines in the whole text as the editor knows it now, where a line not
      // wrapped yet counts as one.
      const int64_t displayed = m_editor->VisibleFromDocLine(lines - 1) + m_editor->WrapCount(lines - 1);
      // The last page stays full: with 1000 display lines and 40 on screen, the top goes no
      // further than 960.
      new_top = std::clamp<int64_t>(m_editor->GetFirstVisibleLine() + lines_moved, 0,
                                    std::max<int64_t>(displayed - on_screen, 0));
      break;
    }
    default:
      return false;
  }
  if (lines_moved != 0) {
    // While the caret is where the last vertical move left it, the old x is kept, so going down
    // through a short line and on to a long one returns to the first column. Any other caret gives
    // a new x.
    if (caret != m_chosen_for) m_chosen_x = m_editor->PointFromPosition(caret).x;
    const int lines = m_editor->GetLineCount();
    const int64_t displayed = m_editor->VisibleFromDocLine(lines - 1) + m_editor->WrapCount(lines - 1);
    const int64_t display = std::clamp<int64_t>(caret_display_line() + lines_moved, 0, std::max<int64_t>(displayed - 1, 0));
    // Page keys move the view first, which brings the target line on screen before a position is
    // asked for at its height.
    if (new_top >= 0 && new_top != m_editor->GetFirstVisibleLine()) m_editor->SetFirstVisibleLine(int(new_top));
    target = position_at_display_line(display, m_chosen_x);
    // As the editor's own line keys: up from the first display line goes to
    // the start, and down never skips a display line.
    const int from_y = m_editor->PointFromPosition(caret).y;
    if (lines_moved == -1) {
      while (target > 0 && m_editor->PointFromPosition(target).y == from_y) target = m_editor->PositionBefore(target);
    } else if (lines_moved == 1 && target != m_editor->GetLength()) {
      // A hit further down than the next display line is walked back character by character,
      // stopping at the old caret at the latest.
      const int wanted_y = from_y + m_editor->TextHeight(0);
      while (target > caret && m_editor->PointFromPosition(target).y > wanted_y)
        target = m_editor->PositionBefore(target);
    }
  } else if (!m_editor->GetLineVisible(m_editor->LineFromPosition(target))) {
    // Into folded lines: the editor knows where the caret goes.
    return false;
  }
  if (extend)
    m_editor->SetCurrentPos(target);
  else
    m_editor->SetEmptySelection(target);
  // Tells the editor to take the caret's new place for its own vertical moves too, as its
  // horizontal commands do; the two calls above do not.
  if (lines_moved == 0) m_editor->ChooseCaretX();
  // The position for which m_chosen_x holds. After a horizontal move it is -1, which matches no
  // caret, so the next vertical key measures afresh.
  m_chosen_for = lines_moved != 0 ? m_editor->GetCurrentPos() : -1;
  m_editor->EnsureCaretVisible();
  // The paint that follows wraps the lines it shows, which can push the caret out of view again.
  // Up to three paints therefore check it, in keep_caret_in_view.
  m_caret_checks = 3;
  return true;
}

void QxTextDiffViewer::keep_chosen_x_over(const std::function<void()>& move) {
  // The editor's vertical moves keep the horizontal place its last own
  // command chose (the caret's place then) over a caret the program
  // places: so do the pane's.
  const int caret = m_editor->GetCurrentPos();
  // Measured before the move, while the caret is still at its old place. Afterwards the x counts
  // as chosen for the new position, so the next Up or Down uses it and not the x of the place
  // moved to.
  if (caret != m_chosen_for) m_chosen_x = m_editor->PointFromPosition(caret).x;
  move();
  m_chosen_for = m_editor->GetCurrentPos();
}

void QxTextDiffViewer::keep_caret_in_view() {
  const int height = std::max(m_editor->TextHeight(0), 1);
  const int y = m_editor->PointFromPosition(m_editor->GetCurrentPos()).y;
  // The caret's row must be wholly visible; then the checks end early.
  if (y >= 0 && y + height <= m_editor->GetClientSize().GetHeight()) {
    m_caret_checks = 0;
    return;
  }
  // Counted down on each try, so a caret that cannot be shown does not cause scrolls and paints
  // without end.
  --m_caret_checks;
  m_editor->EnsureCaretVisible();
}

int64_t QxTextDiffViewer::caret_display_line() {
  const int64_t height = std::max(m_editor->TextHeight(0), 1);
  const int64_t y = m_editor->PointFromPosition(m_editor->GetCurrentPos()).y;
  // Rows above the view need rounding down, while division rounds towards zero. With a height of
  // 16, y -5 gives -(20 / 16) = -1 and y -17 gives -(32 / 16) = -2.
  const int64_t rows = y >= 0 ? y / height : -((height - 1 - y) / height);
  return m_editor->GetFirstVisibleLine() + rows;
}

int QxTextDiffViewer::position_at_display_line(int64_t display, int x) {
  const int64_t height = std::max(m_editor->TextHeight(0), 1);
  const int64_t y = (display - m_editor->GetFirstVisibleLine()) * height + height / 2;
  // A line far from the view could give a y beyond int; half its range leaves the control room to
  // add to it.
  const int64_t limit = INT_MAX / 2;
  return m_editor->PositionFromPoint(wxPoint(x, int(std::clamp<int64_t>(y, -limit, limit))));
}

// --- the viewer's operations -------------------------------------------------------------------------

void QxTextDiffViewer::go_to_line(int64_t line, bool centred) {
  // The strict and even policy with no slop puts the caret in the middle of the window. It is a
  // setting of the editor, so it holds just for this jump and is set back right after it.
  if (centred) m_editor->SetYCaretPolicy(wxSTC_CARET_STRICT | wxSTC_CARET_EVEN, 0);
  keep_chosen_x_over([&] { m_editor->GotoLine(position(line)); });
  if (centred) m_editor->SetYCaretPolicy(wxSTC_CARET_EVEN, 0);
}

void QxTextDiffViewer::undo() {
  QxBivaneTextDocument* document = text_document();
  if (QxCommandProcessor* processor = document ? document->get_command_processor() : nullptr) processor->Undo();
}

void QxTextDiffViewer::redo() {
  QxBivaneTextDocument* document = text_document();
  if (QxCommandProcessor* processor = document ? document->get_command_processor() : nullptr) processor->Redo();
}

bool QxTextDiffViewer::can_undo() {
  QxBivaneTextDocument* document = text_document();
  QxCommandProcessor* processor = document ? document->get_command_processor() : nullptr;
  return processor && processor->CanUndo();
}

bool QxTextDiffViewer::can_redo() {
  QxBivaneTextDocument* document = text_document();
  QxCommandProcessor* processor = document ? document->get_command_processor() : nullptr;
  return processor && processor->CanRedo();
}

void QxTextDiffViewer::collapse_selection() {
  const int caret = m_editor->GetCurrentPos();
  m_editor->SetSelection(caret, caret);
}

void QxTextDiffViewer::get_selected_text(QelDescStr& text) {
  const wxCharBuffer bytes = m_editor->GetSelectedTextRaw();
  text = QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.length()), QelEncoding::utf8);
}

bool QxTextDiffViewer::can_find(int32_t kind, uint32_t /*options*/) {
  if (kind == 0 || kind == 2) return true;
  if (kind == 1 || kind == 3) return !m_read_only;
  return false;
}

int32_t QxTextDiffViewer::find(const QxFindReplaceEngine::SOptions& options, int32_t action,
                               QxFindReplaceEngine::SSearchState& state) {
  // The search works on the pane through m_pane_access, so it needs to know nothing of the editor.
  return qx_text_pane_find(m_pane_access, options, action, state);
}

int32_t QxTextDiffViewer::find_again(const QxFindReplaceEngine::SOptions& options, bool search_backwards,
                                     QxFindReplaceEngine::SSearchState& state) {
  return qx_text_pane_find_again(m_pane_access, options, search_backwards, state);
}

void QxTextDiffViewer::toggle_bookmark(int64_t line) {
  const int at = line == -2 ? m_editor->GetCurrentLine() : position(line);
  if (at >= m_editor->GetLineCount()) return;
  if (m_editor->MarkerGet(at) & (1 << kBookmarkMarker))
    m_editor->MarkerDelete(at, kBookmarkMarker);
  else
    m_editor->MarkerAdd(at, kBookmarkMarker);
}

void QxTextDiffViewer::next_bookmark(int64_t line) {
  if (m_coordinator) m_coordinator->set_status(wxString(), false);
  // Searches from the line after the given one, then once more from the top. With bookmarks at 5
  // and 20 and the search at 20, nothing follows, so it goes to 5 and reports the wrap. A bookmark
  // on the given line alone is not moved to.
  const int from = position(line);
  int found = m_editor->MarkerNext(from + 1, 1 << kBookmarkMarker);
  if (found < 0) {
    found = m_editor->MarkerNext(0, 1 << kBookmarkMarker);
    if (found < 0 || found >= from) return;
    if (m_coordinator) m_coordinator->set_status(tr(u"Search: passed end of document").to_wx_string(), true);
  }
  go_to_line(found, true);
}

void QxTextDiffViewer::previous_bookmark(int64_t line) {
  if (m_coordinator) m_coordinator->set_status(wxString(), false);
  const int from = position(line);
  int found = from > 0 ? m_editor->MarkerPrevious(from - 1, 1 << kBookmarkMarker) : -1;
  if (found < 0) {
    found = m_editor->MarkerPrevious(m_editor->GetLineCount(), 1 << kBookmarkMarker);
    if (found < 0 || found <= from) return;
    if (m_coordinator) m_coordinator->set_status(tr(u"Search: passed end of document").to_wx_string(), true);
  }
  go_to_line(found, true);
}

wxMenu* QxTextDiffViewer::build_contextual_menu(wxMenu* menu, QelWxScriptingPopupHelper*& popup) {
  if (m_coordinator) menu = m_coordinator->build_context_menu(menu, false);
  return QxDiffViewer::build_contextual_menu(menu, popup);
}

void QxTextDiffViewer::refresh_menu_states(wxMenu* menu) {
  if (!m_coordinator || !menu) return;
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator() || item->IsSubMenu()) continue;
    // 2 means "no answer": an item's check mark changes only when the query sets the value to
    // something else.
    int32_t check = 2;
    const bool enabled = m_coordinator->query_command_state(m_pane, item->GetId(), &check);
    item->Enable(enabled);
    if (item->IsCheckable() && check != 2) item->Check(check == 1);
  }
}

// Without a menu there is nothing to build into (a menu made here would
// reach nobody).
void QxTextDiffViewer::build_view_menu(wxMenu* menu, int32_t /*argument*/) {
  if (!menu) return;
  menu->AppendCheckItem(XRCID("ID_OPTIONS_SHOW_SPACES"), tr(u"Display white spaces").to_wx_string(), wxString());
  menu->AppendCheckItem(XRCID("ID_OPTIONS_SHOW_EOL"), tr(u"Display line endings").to_wx_string(), wxString());
  menu->AppendCheckItem(XRCID("ID_OPTIONS_SHOW_LINE_NUMBERS"), tr(u"Display line numbers").to_wx_string(),
                        wxString());
  menu->AppendCheckItem(XRCID("ID_OPTIONS_WRAP_LINES"), tr(u"Wrap long lines").to_wx_string(), wxString());
  // Done after the items are added, so that they too get their enabled and checked states.
  refresh_menu_states(menu);
}

void QxTextDiffViewer::build_edit_menu(wxMenu* menu, int32_t /*argument*/) {
  if (!menu) return;
  menu->Append(XRCID("ID_EDIT_GOTO_LINE"), tr(u"&Go To Line...").to_wx_string());
  refresh_menu_states(menu);
}

void QxTextDiffViewer::focus_at(IQxDiffGroup* group) {
  int64_t start = 0;
  int64_t count = 0;
  // A group that has no place in this pane moves nothing; the pane still gets the focus.
  if (group && group->range_in(m_pane, start, count)) go_to_line(start, false);
  SetFocus();
}

QxDiffViewer::STextSpan QxTextDiffViewer::get_text_extent() {
  STextSpan span;
  span.start = m_editor->GetMarginWidth(kNumberMargin);
  span.width = m_editor->GetClientSize().GetWidth() - span.start;
  return span;
}

void QxTextDiffViewer::show_error_view(const QelSavedError& result, const SVqHelpReference& help) {
  QxDiffViewer::show_error_view(result, help);
  // Kept for on_document_loaded, which leaves the editor read-only while this is an error code.
  m_error_code = result.code();
}

SVqHelpReference QxTextDiffViewer::get_help_topic() {
  SVqHelpReference topic;
  topic.topic = wxS("zephlor_filecomparisons.html");
  topic.section = -1;
  return topic;
}

SVqHelpReference QxTextDiffViewer::get_single_source_help_topic() {
  SVqHelpReference topic;
  topic.section = 51615670;
  return topic;
}

// The argument is the reverse of the name: true hides the editor.
void QxTextDiffViewer::show_content(bool hide) { m_editor->Show(!hide); }

QxDiffViewer::Scripter* QxTextDiffViewer::create_scripter() {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  QelInterpreterInstance* instance = services ? services->get_script_interpreter() : nullptr;
  // Null is a normal result, when there are no application services or no interpreter.
  if (!instance) return nullptr;
  auto* made = new TextScripter(this);
  made->attach_to_runtime(instance->runtime(), true);
  return made;
}

// --- editor events -----------------------------------------------------------------------------------

void QxTextDiffViewer::on_size(wxSizeEvent& event) {
  if (m_coordinator && !m_deleting) m_coordinator->request_refresh();
  Layout();
  event.Skip();
}

void QxTextDiffViewer::on_child_focus(wxChildFocusEvent& event) {
  if (m_coordinator && !m_deleting) {
    // Makes this pane the current object, which is_current_object asks for before a paint or an
    // update passes scrolling on.
    if (QxFrame* frame = m_coordinator->frame()) frame->set_current_object(this);
    if (is_showing_state()) m_coordinator->set_current_pane(m_pane);
  }
  event.Skip();
}

void QxTextDiffViewer::on_char_added(wxStyledTextEvent& event) {
  event.Skip();
  if (m_deleting) return;
  // Waits for the character that completes the line end: in CR LF mode the LF, when the new line
  // is there and the caret stands on it.
  const int wanted = m_editor->GetEOLMode() == wxSTC_EOL_CR ? '\r' : '\n';
  if (event.GetKey() != wanted) return;
  const int line = m_editor->GetCurrentLine();
  if (line <= 0) return;
  // The new line gets the same indentation as the one above, in columns: after a line indented by
  // 8, it starts at column 8.
  const int indentation = m_editor->GetLineIndentation(line - 1);
  if (indentation == 0) return;
  // Writes tabs or spaces as apply_options has set them; the caret is then put behind them.
  m_editor->SetLineIndentation(line, indentation);
  keep_chosen_x_over([&] { m_editor->GotoPos(m_editor->GetLineIndentPosition(line)); });
}

void QxTextDiffViewer::take_line_from_this_pane(int64_t line) {
  if (!m_coordinator) return;
  m_coordinator->resolve_selection_in_pane(m_pane, line, m_pane, 5, false, false, 2);
}

void QxTextDiffViewer::on_margin_click(wxStyledTextEvent& event) {
  if (!m_coordinator || m_deleting) return;
  // on_document_loaded makes the symbol margin sensitive to clicks in the conflict mark pane. The
  // event's position is the start of the clicked line.
  const int line = m_editor->LineFromPosition(event.GetPosition());
  go_to_line(line, true);
  take_line_from_this_pane(line);
}

void QxTextDiffViewer::on_double_click(wxStyledTextEvent& event) {
  event.Skip();
  if (m_deleting) return;
  if (!m_coordinator) return;
  // The double click has selected a word; its middle stands for the clicked place, so a selection
  // of 10 to 16 gives position 13 and its line.
  const int middle = (m_editor->GetSelectionStart() + m_editor->GetSelectionEnd()) / 2;
  take_line_from_this_pane(m_editor->LineFromPosition(middle));
}

void QxTextDiffViewer::on_modified(wxStyledTextEvent& event) {
  event.Skip();
  if (!m_coordinator || m_deleting) return;
  const int type = event.GetModificationType();
  // Done before the mask is applied, so text brought back by undo or redo loses the indicators it
  // took on as well.
  if (type & wxSTC_MOD_INSERTTEXT) m_indicators->clear_inserted(event.GetPosition(), event.GetLength());
  // While a guard is active the mask is narrowed, and changes made by the program end at the test
  // below.
  const int mask = type & m_editor->GetModEventMask();
  if (mask & wxSTC_STARTACTION) m_coordinator->on_editor_start_action();
  if (!(mask & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT))) return;
  update_margin_width();
  // Undo and redo can change the number of lines, so the margin is brought up to date, but they
  // are not reported as new edits of lines.
  if (mask & (wxSTC_PERFORMED_UNDO | wxSTC_PERFORMED_REDO)) return;
  // The number of lines is negative for a deletion; the position is where the change begins.
  m_coordinator->on_lines_changed(m_pane, m_editor->LineFromPosition(event.GetPosition()), event.GetLinesAdded());
}

void QxTextDiffViewer::on_update_ui(wxStyledTextEvent& event) {
  event.Skip();
  if (!m_coordinator || m_deleting) return;
  // Only the display lines numbered anew (lines wrapped above the view) in
  // the current pane: nothing moved, so nothing to bring the others to.
  const bool current = is_current_object();
  // The flags are compared for equality: if the selection or the text changed in the same update,
  // the normal handling goes on.
  if (current && event.GetUpdated() == wxSTC_UPDATE_V_SCROLL && take_renumbering()) return;
  if (m_editor->HasFocus())
    m_coordinator->set_current_pane(m_pane);
  else if (current)
    m_coordinator->sync_scroll_from(m_pane);
}

void QxTextDiffViewer::on_dwell(wxStyledTextEvent& event) {
  if (!m_deleting) m_editor->CallTipCancel();
  event.Skip();
}

void QxTextDiffViewer::on_read_only_modify_attempt(wxStyledTextEvent& event) {
  event.Skip();
  if (m_deleting) return;
  if (!m_coordinator) return;
  // Asked once the editor's key handling is over: making the pane
  // editable reloads the panes.
  wxWeakRef<QxTextDiffViewer> self(this);
  // The pane can be gone before the queued call runs, so the call holds a weak reference, and it
  // also tests the flag that is set while the pane is being destroyed.
  CallAfter([self]() {
    if (!self || self->m_deleting) return;
    if (QxBivaneTextDocument* document = self->text_document())
      document->make_editable_on_modify_attempt(self->m_coordinator, self->m_pane);
  });
}

void QxTextDiffViewer::on_mouse(wxMouseEvent& event) {
  event.Skip();
  if (m_deleting || !m_coordinator) return;
  // Pressing a button or dragging puts the tools away, so that they do not lie over a selection
  // being made. Only a move without a button gets further.
  if (event.ButtonDown() || event.Dragging()) {
    hide_fly_by();
    return;
  }
  if (!event.Moving()) return;
  const wxPoint at = event.GetPosition();
  const int lines = m_editor->GetLineCount();
  const int line_height = std::max(m_editor->TextHeight(0), 1);
  // Turns the pointer's height into a display line: with the view at 100, y 40 and a height of 16,
  // it is 102. Below the text, the last line is used.
  const int display = m_editor->GetFirstVisibleLine() + std::max(at.y, 0) / line_height;
  const int line = std::min(m_editor->DocLineFromVisible(display), lines - 1);
  const int start = m_editor->GetSelectionStart();
  const int end = m_editor->GetSelectionEnd();
  const int over = m_editor->PositionFromPoint(at);
  IQxDiffGroupPtr group;
  int64_t first = 0;
  int64_t count = 0;
  bool have_range = false;
  // Outside a selection the group under the pointer decides; over a selection it is the selected
  // lines, so the tools can act on several groups at once.
  if (start == end || over < start || over >= end) {
    // The conflicts of this pane (level 1 and above), whatever the other
    // pane.
    m_coordinator->group_at(group, m_pane, line, 1, 5);
    if (group && group->range_in(m_pane, first, count)) have_range = true;
  } else {
    first = m_editor->LineFromPosition(start);
    count = m_editor->LineFromPosition(end) - first + 1;
    have_range = m_coordinator->has_group_at(m_pane, first, count);
  }
  if (!have_range) return;
  std::vector<VqFlyByMenu::SToolDescription> tools;
  m_coordinator->build_side_resolution_menu(m_pane, tools);
  wxRect box = lines_rectangle(first, count > 0 ? first + count - 1 : first);
  const int height = m_editor->GetClientSize().GetHeight();
  // Cuts the box to the part in the window: a top of -30 with a height of 100 becomes 0 to 70. The
  // tools are then placed where they can be seen.
  const int top = std::clamp(box.GetTop(), 0, height);
  const int bottom = std::clamp(box.GetTop() + box.GetHeight(), 0, height);
  box = wxRect(box.GetLeft(), top, box.GetWidth(), std::max(bottom - top, 0));
  // The group found is a matter of lines; this also leaves out the margins, which lie to the left
  // of the box.
  if (!box.Contains(at)) return;
  // Enlarged only after the test above, by 5 pixels above and below, so the tools do not appear
  // before the pointer is really on the lines.
  box.y -= 5;
  box.height += 10;
  // The group is null when the range came from the selection.
  show_fly_by(tools, box, group.get());
}

// --- applying options --------------------------------------------------------------------------------

void QxTextDiffViewer::apply_options(SQxBivaneAllDocumentsOptions* options, bool /*stacked*/) {
  if (!options) return;
  QxBvTextDiffOptions* text = get_text_document_options(*options);
  // Defaults stand in when there are no text options, so the pointers collected below are valid in
  // either case.
  const STextDecorationOptions defaults;
  const STextDecorationOptions& display = text ? text->display : defaults;
  // Indexed by difference kind. Kinds 2 and 3 share the decoration for changed text; kind 4 has
  // none, and the loops over this array leave it out.
  const STextDecoration* decorations[6] = {&display.inserted_text_decorations,
                                           &display.deleted_text_decorations,
                                           &display.changed_text_decorations,
                                           &display.changed_text_decorations,
                                           nullptr,
                                           &display.ignored_change_text_decorations};
  const STextComparisonOptions comparison_defaults;
  const STextComparisonOptions& comparison = text ? text->comparison : comparison_defaults;
  apply_display_options(options->display, decorations,
                        comparison.line_level && !comparison.word_level && !comparison.char_level);
  m_editor->SetWrapMode(options->display.wrap_lines ? wxSTC_WRAP_WORD : wxSTC_WRAP_NONE);
  m_editor->SetWrapStartIndent(4);
  if (QxBivaneTextDocument* document = text_document()) {
    m_editor->SetUseTabs(!document->indents_with_spaces(m_pane));
    // The document's value is unsigned and could be 0 or very large; the clamp keeps it usable and
    // within int.
    m_editor->SetTabWidth(int(std::clamp<uint32_t>(document->tab_width(m_pane), 1, 256)));
  }
}

void QxTextDiffViewer::apply_display_options(const STextDisplayOptions& display,
                                             const STextDecoration* decorations[6], bool line_level_alone) {
  // 1. The font; a description the toolkit cannot read keeps the default.
  // Every style starts from the default one.
  if (!display.default_font.is_empty()) {
    wxFont font;
    if (font.SetNativeFontInfo(display.default_font.to_wx_string()) && font.IsOk()) {
      // StyleClearAll copies the default style over the others, so the font must come first: style
      // settings made before it would be lost.
      m_editor->StyleSetFont(kDefaultStyle, font);
      m_editor->StyleClearAll();
    }
  }
  // 2. The selection.
  m_editor->SetSelForeground(is_set(display.selection_foreground), to_wx(display.selection_foreground));
  m_editor->SetSelBackground(true, is_set(display.selection_background) ? to_wx(display.selection_background)
                                                                         : wxColour(192, 192, 192));
  // 3. Backgrounds and the kinds' markers.
  const wxColour unchanged = to_wx(display.unchanged_text_background);
  // The default style is included, so the StyleClearAll in apply_syntax_colouring hands on this
  // background too.
  for (int style = 0; style <= kDefaultStyle; ++style) m_editor->StyleSetBackground(style, unchanged);
  const int margin_symbol = display.show_margin ? wxSTC_MARK_FULLRECT : wxSTC_MARK_EMPTY;
  const QelColour colours[6] = {display.inserted_text_background, display.deleted_text_background,
                                display.changed_text_background,  display.changed_text_background,
                                display.unchanged_text_background, display.ignored_change_text_background};
  for (int32_t kind : {0, 1, 2, 5}) {
    // A background decoration colours whole lines through the marker. For any other, the marker
    // shows in the margin only, and m_whole_line makes mark_lines draw the decoration over the
    // lines' text.
    const bool background = decorations[kind]->decoration_kind == QxTextDecorationKind::kBackground;
    m_editor->MarkerDefine(marker_of(kind), background ? wxSTC_MARK_BACKGROUND : margin_symbol, wxNullColour,
                           to_wx(colours[kind]));
    m_whole_line[kind] = !background;
  }
  const bool changed_background = decorations[3]->decoration_kind == QxTextDecorationKind::kBackground;
  // Kind 3 stands apart because its lines can also have in-line marks. Its whole line is coloured
  // only if lines alone are compared; with word or character comparison, the marked spans show the
  // change and the line gets just the margin symbol.
  m_editor->MarkerDefine(3, line_level_alone && changed_background ? wxSTC_MARK_BACKGROUND : margin_symbol,
                         wxNullColour, to_wx(colours[3]));
  m_whole_line[3] = line_level_alone && !changed_background;
  // 4. The in-line styles and indicators.
  for (int32_t kind : {0, 2, 3, 1, 5}) {
    const STextDecoration& decoration = *decorations[kind];
    // mark_inline_range reads this: only kinds that colour their text also set a style, while the
    // others leave the text's styles alone.
    m_colour_text[kind] = decoration.do_colour_text;
    const wxColour emphasis = emphasis_of(colours[kind]);
    m_editor->StyleSetForeground(style_of(kind), decoration.do_colour_text ? emphasis : *wxBLACK);
    const int indicator = indicator_of(kind);
    switch (decoration.decoration_kind) {
      case QxTextDecorationKind::kNone:
        m_indicators->set_hidden(indicator);
        break;
      case QxTextDecorationKind::kBackground:
        m_indicators->set_background(indicator, to_wx(colours[kind]));
        break;
      case QxTextDecorationKind::kUnderline:
        m_indicators->set_line(indicator, QxTextIndicator::kUnderline, emphasis);
        break;
      case QxTextDecorationKind::kStrikethrough:
        m_indicators->set_line(indicator, QxTextIndicator::kStrikeThrough, emphasis);
        break;
      default:
        break;
    }
  }
  // 5. Outlines.
  m_outline = *wxBLACK;
  m_conflict_outline = to_wx(display.conflict_marker.background);
  // 6. The text colour (the default style's too, which clearing the styles
  // copies).
  m_editor->StyleSetForeground(0, to_wx(display.unchanged_text_foreground));
  m_editor->StyleSetForeground(kDefaultStyle, to_wx(display.unchanged_text_foreground));
  // 7. Spaces, line ends, the symbol margin.
  m_editor->SetViewWhiteSpace(display.display_white_spaces ? wxSTC_WS_VISIBLEALWAYS : wxSTC_WS_INVISIBLE);
  m_editor->SetViewEOL(display.display_line_endings);
  m_editor->SetMarginWidth(kSymbolMargin, display.show_margin ? 20 : 0);
  // 8. Syntax colouring.
  apply_syntax_colouring();
  // 9. The conflict and bookmark markers.
  m_editor->MarkerDefine(kConflictMarker, display.show_margin ? int(display.conflict_marker.shape) : wxSTC_MARK_EMPTY,
                         to_wx(display.conflict_marker.foreground), to_wx(display.conflict_marker.background));
  m_editor->MarkerDefine(kBookmarkMarker, int(display.user_marker.shape), to_wx(display.user_marker.foreground),
                         to_wx(display.user_marker.background));
  // 10. Line numbers.
  m_show_line_numbers = display.show_line_numbers;
  // Called after the field is set, because the width is 0 while line numbers are off.
  update_margin_width();
}

void QxTextDiffViewer::apply_syntax_colouring() {
  QxBivaneTextDocument* document = text_document();
  if (!document || !document->allows_syntax_colouring()) {
    // A lexer of an earlier language would restyle the text over the
    // difference styles (its style numbers are theirs too).
    if (m_editor->GetLexer() != wxSTC_LEX_CONTAINER) {
      m_editor->SetLexer(wxSTC_LEX_CONTAINER);
      m_editor->ClearDocumentStyle();
    }
    return;
  }
  const QelDescStr language = document->get_language();
  // No colour or bold face of an earlier language is left over: each style restarts from the
  // default one, and the text's own style numbers go back to 0.
  m_editor->StyleClearAll();
  m_editor->ClearDocumentStyle();
  // Plain text (or a language without a lexer) drops an earlier one.
  m_editor->SetLexer(wxSTC_LEX_CONTAINER);
  if (!language.is_empty() && language.compare(QEL_STR(u"Text"), 1) != 0) {
    const SQxSyntaxColouringOptions* colouring = document->report_syntax_colouring();
    const QelDescStr lexer = colouring ? colouring->get_lexer_name(language) : QelDescStr();
    // A language without a lexer stays with the container lexer set above, so its text keeps the
    // default look.
    if (!lexer.is_empty()) {
      // The lexer comes before the keywords, because the keyword lists are given to the lexer that
      // is set at that time.
      m_editor->SetLexerLanguage(lexer.to_wx_string());
      if (const SQxSyntaxColouringOptions::KeywordsList* keywords = colouring->get_language_keywords(language))
        for (const SQxSyntaxColouringKeywords& set : *keywords)
          m_editor->SetKeyWords(set.list_index, set.words.to_wx_string());
      // With in-line differences shown, the language's background colours are left out, so the
      // backgrounds are left to the differences.
      const bool inline_differences = document->wants_inline_differences();
      if (const SQxSyntaxColouringOptions::StyleList* styles = colouring->get_language_styles(language))
        for (const SQxSyntaxColouringStyle& style : *styles) {
          m_editor->StyleSetItalic(style.index, style.font.italic);
          m_editor->StyleSetBold(style.index, style.font.bold);
          if (is_set(style.font.text_colour)) m_editor->StyleSetForeground(style.index, to_wx(style.font.text_colour));
          if (is_set(style.font.background_colour) && !inline_differences)
            m_editor->StyleSetBackground(style.index, to_wx(style.font.background_colour));
        }
    }
  }
  // -1 means to the end of the text: the whole of it is styled at once, so the cost of this call
  // grows with the text.
  m_editor->Colourise(0, -1);
}

// --- the result editor -------------------------------------------------------------------------------

QelDescStr QxTextDiffViewer::ResultEditor::get_text() {
  return m_viewer.text_of_range(0, m_viewer.m_editor->GetTextLength());
}

int32_t QxTextDiffViewer::ResultEditor::replace_range(int64_t start, int64_t length, const QelDescStr& text) {
  // The document gets a code and no exception. The range must lie wholly inside the text, as
  // text_of_range's quiet clamping would here change the wrong bytes.
  if (start < 0 || length < 0 || start + length > m_viewer.m_editor->GetTextLength()) return QEL_ERR_INCONSISTENT;
  // Unguarded on a read-only editor (a read-only document, a pane showing
  // its error) the control would ignore the edit: refused, not reported as
  // done. The guard of a programmatic change lifts the read-only state.
  if (m_viewer.m_editor->GetReadOnly()) return QEL_ERR_ACCESS_RIGHTS;
  try {
    int64_t end = 0;
    // Passing true means that no guard is taken here. Unless enter_edit_guard was called before,
    // the edit is collected for undo and reaches the coordinator through on_modified like typing.
    m_viewer.replace_range(start, start + length, text, end, true);
  } catch (const QelError& error) {
    return error.code();
  }
  return QEL_OK;
}

void QxTextDiffViewer::ResultEditor::undo() {
  // The guard lets the undo act on a read-only editor and keeps its changes from being reported as
  // edits.
  GuardScope guard(m_viewer, m_viewer.m_editor->GetUndoCollection());
  m_viewer.m_editor->Undo();
}

void QxTextDiffViewer::ResultEditor::redo() {
  GuardScope guard(m_viewer, m_viewer.m_editor->GetUndoCollection());
  m_viewer.m_editor->Redo();
}

void QxTextDiffViewer::ResultEditor::set_save_point() { m_viewer.m_editor->SetSavePoint(); }

bool QxTextDiffViewer::ResultEditor::is_modified() { return m_viewer.m_editor->GetModify(); }

void QxTextDiffViewer::ResultEditor::freeze() {
  // Calls may nest: only the first one freezes the window, and only the last thaw releases it. A
  // thaw without a freeze does nothing.
  if (m_freeze_depth++ == 0) m_viewer.Freeze();
}

void QxTextDiffViewer::ResultEditor::thaw() {
  if (m_freeze_depth > 0 && --m_freeze_depth == 0) m_viewer.Thaw();
}

void QxTextDiffViewer::ResultEditor::begin_undo_action() {
  // Only the outermost pair reaches the editor, so the edits of nested calls form one undo step.
  if (m_action_depth++ == 0) m_viewer.m_editor->BeginUndoAction();
}

void QxTextDiffViewer::ResultEditor::end_undo_action() {
  if (m_action_depth > 0 && --m_action_depth == 0) m_viewer.m_editor->EndUndoAction();
}

void QxTextDiffViewer::ResultEditor::enter_edit_guard() {
  // There is one record for all levels, so only the outermost call may fill it. A second begin
  // would store the guarded state, and the editor's own settings would be lost.
  if (m_guard_depth++ == 0) m_viewer.begin_programmatic_edit(m_guard, m_viewer.m_editor->GetUndoCollection());
}

void QxTextDiffViewer::ResultEditor::leave_edit_guard() {
  if (m_guard_depth > 0 && --m_guard_depth == 0) m_viewer.end_programmatic_edit(m_guard);
}

QelTextEnumerator::Ptr QxTextDiffViewer::ResultEditor::create_following_enumerator() {
  // It asks the editor at each call, so it sees edits made after it was created.
  return QelTextEnumerator::Ptr(new TextEnumerator(&m_viewer));
}

int64_t QxTextDiffViewer::ResultEditor::line_from_position(int64_t position) {
  return m_viewer.m_editor->LineFromPosition(int(std::clamp<int64_t>(position, INT_MIN, INT_MAX)));
}

int64_t QxTextDiffViewer::ResultEditor::position_from_line(int64_t line) {
  // The control reads a negative line as the caret's: line 0 here, as for
  // a stored text.
  if (line <= 0) return 0;
  return m_viewer.m_editor->PositionFromLine(int(std::clamp<int64_t>(line, INT_MIN, INT_MAX)));
}

// --- the pane for the find adapters and scripts ------------------------------------------------------

void QxTextDiffViewer::PaneAccess::get_selection(int64_t& start, int64_t& length) {
  m_viewer.get_selection_range(start, length);
}

void QxTextDiffViewer::PaneAccess::set_selection(int64_t start, int64_t end) {
  m_viewer.keep_chosen_x_over([&] { m_viewer.m_editor->SetSelection(m_viewer.position(start), m_viewer.position(end)); });
}

void QxTextDiffViewer::PaneAccess::go_to_position(int64_t at) {
  m_viewer.keep_chosen_x_over([&] { m_viewer.m_editor->GotoPos(m_viewer.position(at)); });
}

int64_t QxTextDiffViewer::PaneAccess::position_before(int64_t at) {
  return m_viewer.m_editor->PositionBefore(m_viewer.position(at));
}

void QxTextDiffViewer::PaneAccess::begin_undo_action() { m_viewer.m_editor->BeginUndoAction(); }

void QxTextDiffViewer::PaneAccess::end_undo_action() { m_viewer.m_editor->EndUndoAction(); }

void QxTextDiffViewer::PaneAccess::add_marker(int64_t line, int32_t marker) {
  EditorProxy* editor = m_viewer.m_editor;
  if (line < 0 || line >= editor->GetLineCount() || marker < 0 || marker > 31) return;
  // The control can hold the same marker twice on a line, and each delete then takes off only one.
  // Testing first keeps it at one.
  if (!(editor->MarkerGet(int(line)) & (1 << marker))) editor->MarkerAdd(int(line), marker);
}

int64_t QxTextDiffViewer::PaneAccess::line_from_position(int64_t at) {
  return m_viewer.m_editor->LineFromPosition(m_viewer.position(at));
}

int64_t QxTextDiffViewer::PaneAccess::position_from_line(int64_t line) {
  EditorProxy* editor = m_viewer.m_editor;
  if (line <= 0) return 0;
  // A line past the end gives the text's end, so a range of lines can be closed with the line
  // after its last.
  if (line >= editor->GetLineCount()) return editor->GetTextLength();
  return editor->PositionFromLine(int(line));
}

int64_t QxTextDiffViewer::PaneAccess::find_marked_line(int64_t line, uint32_t mask, bool forwards) {
  EditorProxy* editor = m_viewer.m_editor;
  // The search includes the given line itself, so a caller that wants the next mark starts one
  // line further on. -1 means that there is none or that the line is outside the text.
  if (line < 0 || line >= editor->GetLineCount()) return -1;
  return forwards ? editor->MarkerNext(int(line), int(mask)) : editor->MarkerPrevious(int(line), int(mask));
}

uint32_t QxTextDiffViewer::PaneAccess::markers_of_line(int64_t line) {
  if (line < 0 || line >= m_viewer.m_editor->GetLineCount()) return 0;
  return uint32_t(m_viewer.m_editor->MarkerGet(int(line)));
}

bool QxTextDiffViewer::PaneAccess::has_inline_highlight(int64_t at) {
  return (m_viewer.m_indicators->indicators_at(m_viewer.position(at)) & m_viewer.m_inline_mask) != 0;
}

QxBivaneTextDocument* QxTextDiffViewer::PaneAccess::document() { return m_viewer.text_document(); }

VqUserInterface* QxTextDiffViewer::PaneAccess::user_interface() { return m_viewer.m_coordinator; }

int32_t QxTextDiffViewer::PaneAccess::create_text_enumerator(QelTextEnumerator::Ptr& out) {
  // With a document its own enumerator is used; a pane without one is read straight from the
  // editor.
  if (QxBivaneTextDocument* text = document()) return text->create_text_enumerator(m_viewer.m_pane, out);
  out = QelTextEnumerator::Ptr(new TextEnumerator(&m_viewer));
  return QEL_OK;
}

int32_t QxTextDiffViewer::PaneAccess::replace_text(int64_t start, int64_t length, const QelDescStr& text) {
  // Replacements go through the document and not into the editor directly. A pane without a text
  // document cannot replace.
  QxBivaneTextDocument* owner = document();
  return owner ? owner->replace_result_range(m_viewer.m_pane, start, length, text) : QEL_ERR_NOT_SUPPORTED;
}

bool QxTextDiffViewer::PaneAccess::has_inline_differences() {
  QxBivaneTextDocument* owner = document();
  return owner && owner->wants_inline_differences();
}

QelDescStr QxTextDiffViewer::TextScripter::get_class_name() const { return QEL_STR(u"TextDocument.View"); }

IQxTextPaneAccess* QxTextDiffViewer::TextScripter::text_pane() {
  // The cast gives null for a missing viewer or one of another kind, and callers then get no pane.
  auto* pane = dynamic_cast<QxTextDiffViewer*>(viewer());
  return pane ? &pane->m_pane_access : nullptr;
}

// --- the text enumerator -----------------------------------------------------------------------------

QxTextDiffViewer::TextEnumerator::TextEnumerator(QxTextDiffViewer* viewer) : m_viewer(viewer), m_watch(this) {
  // The enumerator can outlive the pane, so it asks to be told of the pane's end;
  // on_watched_destroyed then clears the pointer.
  if (m_viewer) m_viewer->add_watcher(&m_watch, static_cast<QelWatchable*>(m_viewer));
}

// Taken off the pane's list first, so the pane does not notify an enumerator that is gone.
QxTextDiffViewer::TextEnumerator::~TextEnumerator() { m_watch.detach(); }

void QxTextDiffViewer::TextEnumerator::on_watched_destroyed(QelWatcherBase* /*record*/) { m_viewer = nullptr; }

QxTextDiffViewer* QxTextDiffViewer::TextEnumerator::checked_viewer() const {
  // Every read goes through here, so using an enumerator after its pane has closed gives an error
  // and not a dangling pointer.
  if (!m_viewer) throw QelError(QEL_ERR_BAD_STATE, QEL_STR(u"backing viewer does not exist any more"));
  return m_viewer;
}

void QxTextDiffViewer::TextEnumerator::read_piece(uint64_t at, QelDescStr& piece) {
  QxTextDiffViewer* viewer = checked_viewer();
  // Reads from the position itself up to the next block border: if kBlock were 1000, position 2300
  // would give 2300 to 3000. text_of_range cuts this at the text's end.
  const uint64_t end = at - at % kBlock + kBlock;
  piece = viewer->text_of_range(int64_t(std::min<uint64_t>(at, INT64_MAX)),
                                int64_t(std::min<uint64_t>(end, INT64_MAX)));
}

void QxTextDiffViewer::TextEnumerator::read_block(uint64_t at, QelDescStr& piece, uint64_t& offset) {
  QxTextDiffViewer* viewer = checked_viewer();
  // At or past the end, the result is an empty piece with offset 0, not an error.
  if (at >= uint64_t(viewer->m_editor->GetTextLength())) {
    piece = QelDescStr(QEL_STR(u""));
    offset = 0;
    return;
  }
  // Unlike read_piece, this returns the whole block around the position and where the position
  // lies in it: with a block of 1000, position 2300 gives 2000 to 3000 and offset 300.
  const uint64_t start = at - at % kBlock;
  piece = viewer->text_of_range(int64_t(start), int64_t(start + kBlock));
  offset = at % kBlock;
}

uint64_t QxTextDiffViewer::TextEnumerator::previous_block_position(uint64_t at) {
  checked_viewer();
  // Inside a block it goes to that block's start, and from a start to the block before: with a
  // block of 1000, 2300 gives 2000, 2000 gives 1000, and 0 gives npos.
  if (at % kBlock != 0) return at - at % kBlock;
  return at >= kBlock ? at - kBlock : npos;
}

uint64_t QxTextDiffViewer::TextEnumerator::next_block_position(uint64_t at) {
  QxTextDiffViewer* viewer = checked_viewer();
  if (at >= uint64_t(viewer->m_editor->GetTextLength())) return npos;
  // The result may lie past the end of the text: in 2500 bytes with a block of 1000, 2300 gives
  // 3000. read_block then returns an empty piece, and the next call here gives npos.
  return at - at % kBlock + kBlock;
}

uint64_t QxTextDiffViewer::TextEnumerator::get_length() const {
  return uint64_t(checked_viewer()->m_editor->GetTextLength());
}

uint32_t QxTextDiffViewer::TextEnumerator::get_encoding() const { return QelEncoding::utf8; }

QelTextEnumerator::Ptr QxTextDiffViewer::TextEnumerator::snapshot() {
  QxTextDiffViewer* viewer = checked_viewer();
  // Takes the whole text into one string and enumerates that, so the result no longer depends on
  // the pane.
  return Ptr(new QelDescStrTextEnumerator(viewer->text_of_range(0, viewer->m_editor->GetTextLength())));
}

// --- registration ------------------------------------------------------------------------------------

void qx_register_text_viewers() {
  SQxDocumentWindows windows;
  // Called for each pane to be created. The new viewer is a child window of the parent, which
  // destroys it along with itself.
  windows.create_viewer = [](QxBivaneDocument* /*document*/, IQxCoordinator* coordinator, wxWindow* parent,
                             const QelDescStr& placeholder, const SQxViewerCreation& creation) -> QxDiffViewer* {
    auto* text_coordinator = dynamic_cast<QxTextDiffCoordinator*>(coordinator);
    // Null tells the caller that this factory cannot serve the coordinator or has no window to
    // build in.
    if (!text_coordinator || !parent) return nullptr;
    SQxViewerCreation record = creation;
    // The record is a copy, because the coordinator given as an argument has to replace the one in
    // the record.
    record.coordinator = coordinator;
    auto* viewer = new QxTextDiffViewer(record, parent, placeholder.to_wx_string(), 0);
    // Attached only once it is fully built, under the pane index the viewer reports, since the
    // coordinator may call it from then on.
    text_coordinator->attach_view(viewer, viewer->get_pane_index());
    return viewer;
  };
  // Merged under the "texts" key and not set outright, so only the viewer factory filled in here
  // is contributed.
  qx_merge_document_windows(QelDescStr(QEL_STR(u"texts")), windows);
}
