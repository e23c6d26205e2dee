/*
 * Helpers for dialogs: they measure and colour windows, let the user choose colours and fonts,
 * reach controls by resource name, work on menus and lists, fill the clipboard, check typed text
 * and load images. The functions keep no state of their own between calls. Those that take a
 * resource name look the control up and then work on the window found. A missing window is often
 * passed over quietly or answered with a fallback, but check_field throws and enable_xrc_window
 * asserts.
 */
#include "gui/widgets/gui_helpers.h"

#include <wx/animate.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/clipbrd.h>
#include <wx/colordlg.h>
#include <wx/combobox.h>
#include <wx/ctrlsub.h>
#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/filesys.h>
#include <wx/fontdlg.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_rbtree.h"
#include "foundation/core/qel_translate.h"
#include "foundation/text/qel_escape.h"
#include "foundation/text/qel_regex.h"
#include "script/qel_interpret_text.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_compiler.h"

namespace {
QelDescStr from_wx(const wxString& text) { return QelDescStr(text, QelEncoding::utf16); }
// Red, green and blue weigh 1, 2 and 1, giving 0 to 1020. The sum stays undivided for the
// comparison with kContrastBlackFrom; pure red gives 255 here but 63 from colour_brightness.
int brightness_sum(const wxColour& c) { return c.Red() + 2 * c.Green() + c.Blue(); }
}  // namespace

// --- text, colours and sizes ------------------------------------------------------

int get_text_width(wxWindow* window, const wxString& text) {
  if (window == nullptr) return 0;
  wxClientDC dc(window);
  // A new DC need not carry the window's font, so it is set before measuring.
  dc.SetFont(window->GetFont());
  return dc.GetTextExtent(text).x;
}

void set_status_text_measured(wxStatusBar* bar, const wxString& text, int field, int* width) {
  if (bar == nullptr) return;
  bar->SetStatusText(text, field);
  // Without a bar this line is not reached and the caller's width keeps its old value.
  if (width) *width = get_text_width(bar, text) + kStatusTextMargin;
}

int colour_brightness(const wxColour& colour) { return brightness_sum(colour) / 4; }

// value - floor(value) is exact, where value + 0.5 would round before the floor.
double round_half_up(double value) {
  // For 2.5 the whole is 2 and the rest 0.5, giving 3; for -2.5 the whole is -3 and the rest 0.5,
  // giving -2. Halves go up on both sides of zero.
  const double whole = std::floor(value);
  return value - whole >= 0.5 ? whole + 1 : whole;
}

// Shrinks but never enlarges, and keeps the proportions: 400 x 300 into 200 x 200 gives the ratios
// 0.5 and 0.67, and the smaller one makes it 200 x 150.
wxSize fit_size(int width, int height, const wxSize& available) {
  if (width <= available.x && height <= available.y) return wxSize(width, height);
  // A side of zero or less cannot be divided by; its ratio of 1 leaves the decision to the other
  // side.
  const double by_width = width <= 0 ? 1.0 : static_cast<double>(available.x) / width;
  const double by_height = height <= 0 ? 1.0 : static_cast<double>(available.y) / height;
  const double ratio = std::min(by_width, by_height);
  return wxSize(static_cast<int>(round_half_up(width * ratio)), static_cast<int>(round_half_up(height * ratio)));
}

void set_window_colour(wxWindow* window, const wxColour& colour, bool set_foreground, bool foreground_is_colour) {
  if (window == nullptr) return;
  window->SetBackgroundColour(colour);
  if (set_foreground) {
    // With foreground_is_colour the text takes the colour of its background and so disappears;
    // otherwise black or white is picked for contrast.
    if (foreground_is_colour)
      window->SetForegroundColour(colour);
    else
      window->SetForegroundColour(brightness_sum(colour) >= kContrastBlackFrom ? *wxBLACK : *wxWHITE);
  }
  window->Refresh(true);
}

wxColour colour_from_packed(uint32_t packed) {
  // The bytes are alpha, red, green and blue from the top down: 0xFF336699 is opaque with red
  // 0x33, green 0x66 and blue 0x99. The casts cut each shifted value to its lowest byte.
  return wxColour(static_cast<unsigned char>(packed >> 16), static_cast<unsigned char>(packed >> 8),
                  static_cast<unsigned char>(packed), static_cast<unsigned char>(packed >> 24));
}

uint32_t colour_to_packed(const wxColour& colour) {
  // The inverse of colour_from_packed. Each part is widened to unsigned 32 bits before its shift,
  // so that an alpha of 128 or more does not run into the sign bit of an int.
  return (static_cast<uint32_t>(colour.Alpha()) << 24) | (static_cast<uint32_t>(colour.Red()) << 16) |
         (static_cast<uint32_t>(colour.Green()) << 8) | colour.Blue();
}

void set_control_colour_by_name(wxWindow* parent, const char* name, uint32_t packed, bool set_foreground,
                                bool foreground_is_colour) {
  wxWindow* control = find_control_by_name(parent, name);
  if (control == nullptr) return;
  // Setting the top byte makes the colour opaque, so a caller may pass a plain 0xRRGGBB value.
  set_window_colour(control, colour_from_packed(packed | 0xFF000000u), set_foreground, foreground_is_colour);
}

int32_t choose_colour(wxWindow* parent, wxWindow* window, const wxColour& initial, wxColour& chosen,
                      bool set_foreground, bool foreground_is_colour) {
  // A cancelled dialog overwrites chosen as well, with an invalid colour; the window is recoloured
  // only after a real choice.
  chosen = wxGetColourFromUser(parent, initial, wxString());
  if (!chosen.IsOk()) return QEL_ERR_CANCELED;
  set_window_colour(window, chosen, set_foreground, foreground_is_colour);
  return QEL_OK;
}

int32_t choose_colour_packed(wxWindow* parent, wxWindow* window, uint32_t packed_in, uint32_t& packed_out) {
  wxColour chosen;
  const int32_t code = choose_colour(parent, window, colour_from_packed(packed_in | 0xFF000000u), chosen, true, false);
  // On a cancel packed_out keeps its value, unlike chosen in choose_colour.
  if (code == QEL_OK) packed_out = colour_to_packed(wxColour(chosen.Red(), chosen.Green(), chosen.Blue(), 255));
  return code;
}

// --- fonts ----------------------------------------------------------------------

wxString get_font_description(wxWindow* window) {
  if (window == nullptr) return wxString();
  const wxFont font = window->GetFont();
  // An empty description stands for the default interface font. apply_font_description reads it
  // the same way, so a stored empty text follows a later change of the system font.
  if (!font.IsOk() || font == wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)) return wxString();
  return font.GetNativeFontInfoDesc();
}

int32_t set_font_min_width(wxWindow* window, const wxFont& font) {
  if (window == nullptr) return QEL_OK;
  window->SetFont(font);
  // The size is read after the font is set, since a label may resize itself to its text. Only the
  // width is raised; the height stays.
  const wxSize size = window->GetSize();
  if (size.x < kFontLabelMinWidth) window->SetSize(kFontLabelMinWidth, size.y);
  return QEL_OK;
}

int32_t set_font_of_labels(wxWindow* parent, const wxFont& font, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (auto* label = dynamic_cast<wxStaticText*>(find_control_by_name(parent, names[i])))
      (void)set_font_min_width(label, font);
  return QEL_OK;
}

void apply_font_description(wxWindow* parent, const wxString& description, const char* const* names, int count) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  if (!description.empty()) {
    wxFont described;
    // A description that cannot be parsed leaves the default font in place, so the labels still
    // get a usable one.
    if (described.SetNativeFontInfo(description)) font = described;
  }
  (void)set_font_of_labels(parent, font, names, count);
}

bool choose_font(wxWindow* parent, const wxFont& initial, wxFont& chosen, const char* const* names, int count) {
  const wxFont font = wxGetFontFromUser(parent, initial, wxString());
  // A cancel leaves both chosen and the labels untouched.
  if (!font.IsOk()) return false;
  chosen = font;
  (void)set_font_of_labels(parent, font, names, count);
  return true;
}

bool choose_font_for_labels(wxWindow* parent, wxFont& chosen, const char* const* names, int count) {
  // The dialog starts from the first label's font, or from an invalid one when there is no such
  // label.
  wxWindow* first = count > 0 ? find_control_by_name(parent, names[0]) : nullptr;
  return choose_font(parent, first ? first->GetFont() : wxFont(), chosen, names, count);
}

// --- controls found by name, check boxes, menus -----------------------------------

wxWindow* find_control_by_name(wxWindow* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return nullptr;
  // GetXRCID hands out a new identifier for a name it does not know, so a wrong name simply finds
  // no window. The search also covers nested children.
  return parent->FindWindow(wxXmlResource::GetXRCID(name));
}

int32_t enable_xrc_window(const char* name, wxWindow* parent, bool enable) {
  wxWindow* window = find_control_by_name(parent, name);
  // Unlike the check-box functions below, a missing window raises an assertion in debug builds
  // besides returning the error.
  wxCHECK_MSG(window, QEL_ERR_NOT_FOUND, "no window of that resource name");
  window->Enable(enable);
  return QEL_OK;
}

bool get_check_box_value(const char* name, wxWindow* parent) {
  auto* box = dynamic_cast<wxCheckBox*>(find_control_by_name(parent, name));
  // A missing control, or one that is no check box, reads as unchecked.
  return box != nullptr && box->GetValue();
}

void set_check_box_value(const char* name, wxWindow* parent, bool value) {
  if (auto* box = dynamic_cast<wxCheckBox*>(find_control_by_name(parent, name))) box->SetValue(value);
}

bool is_checked_without_key(wxCheckBox* box, int key_code) {
  // Holding the key down suspends a ticked option for the moment without changing the box.
  return box != nullptr && box->GetValue() && !wxGetKeyState(static_cast<wxKeyCode>(key_code));
}

void move_menu_items(wxMenu* destination, wxMenu* source, int position) {
  if (destination == nullptr || source == nullptr) return;
  while (source->GetMenuItemCount() > 0) {
    // Remove detaches the item without deleting it, and the next one moves up to position 0.
    // Counting position up keeps the order: X, Y moved to position 1 of A, B gives A, X, Y, B.
    wxMenuItem* item = source->Remove(source->FindItemByPosition(0));
    destination->Insert(static_cast<size_t>(position++), item);
  }
}

// --- choice, combo and list boxes --------------------------------------------------

int32_t select_by_client_data(wxWindow* window, void* value) {
  wxItemContainer* items = as_item_container(window);
  if (items == nullptr) return QEL_ERR_NOT_FOUND;
  for (unsigned i = 0; i < items->GetCount(); ++i) {
    // Pointers are compared, not what they point to, and the first match wins. A null value
    // therefore finds the first entry without data.
    if (items->GetClientData(i) == value) {
      items->SetSelection(static_cast<int>(i));
      return QEL_OK;
    }
  }
  return QEL_ERR_NOT_FOUND;
}

int32_t select_client_data_by_name(wxWindow* parent, const char* name, void* value) {
  return select_by_client_data(find_control_by_name(parent, name), value);
}

void* get_selected_client_data_or(wxWindow* window, void* fallback) {
  wxItemContainer* items = as_item_container(window);
  if (items == nullptr) return fallback;
  const int selected = items->GetSelection();
  // The fallback covers a window that is no list and a list without a selection; a selected entry
  // whose data is null still gives null.
  if (selected == wxNOT_FOUND) return fallback;
  return items->GetClientData(static_cast<unsigned>(selected));
}

void* get_selected_client_data(wxWindow* window) { return get_selected_client_data_or(window, nullptr); }

void* get_selected_client_data_by_name(wxWindow* parent, const char* name) {
  return get_selected_client_data(find_control_by_name(parent, name));
}

namespace {
// Orders iterators by the entries they point to, so that sorting arranges positions only and the
// caller's container stays as it is.
struct PositionOrder {
  QxLabelledEntryComparator compare_entries = nullptr;
  void* user_data = nullptr;
  int compare(const QxLabelledEntries::const_iterator& a, const QxLabelledEntries::const_iterator& b) const {
    return compare_entries(*a, *b, user_data);
  }
};
}  // namespace

QxLabelledEntries::const_iterator choose_from_list(const wxString& message, const wxString& caption,
                                                   const QxLabelledEntries& entries, QxLabelledEntryComparator compare,
                                                   void* user_data, wxWindow* parent, int x, int y, bool centre,
                                                   int width, int height) {
  // The dialog answers with a row number, so the labels are added in the order of this vector and
  // the number leads straight back to an entry. The result points into entries and is good only as
  // long as that container is.
  std::vector<QxLabelledEntries::const_iterator> positions;
  if (compare) {
    QelRBTree<QxLabelledEntries::const_iterator, PositionOrder> sorted(PositionOrder{compare, user_data});
    for (auto it = entries.begin(); it != entries.end(); ++it) (void)sorted.insert_unique(it);
    for (const auto& it : sorted) positions.push_back(it);
  } else {
    for (auto it = entries.begin(); it != entries.end(); ++it) positions.push_back(it);
  }
  wxArrayString labels;
  for (const auto& it : positions) labels.Add(it->label);
  const int chosen = wxGetSingleChoiceIndex(message, caption, labels, parent, x, y, centre, width, height, 0);
  // A cancelled dialog gives -1, reported as entries.end(), which callers must test for before
  // using the result.
  if (chosen < 0 || static_cast<size_t>(chosen) >= positions.size()) return entries.end();
  return positions[static_cast<size_t>(chosen)];
}

int compare_labels_natural(const SQxLabelledEntry& a, const SQxLabelledEntry& b) {
  QelNaturalComparator natural;
  natural.case_mode = 1;
  return natural(from_wx(a.label), from_wx(b.label));
}

int compare_entries(const SQxLabelledEntry& a, const SQxLabelledEntry& b, void* /*user_data*/) {
  // Entries without client data come before the others whatever their labels, and tie among
  // themselves; labels decide only between two entries that have data.
  if (a.client_data == nullptr) return b.client_data == nullptr ? 0 : -1;
  if (b.client_data == nullptr) return 1;
  return compare_labels_natural(a, b);
}

// --- clipboard --------------------------------------------------------------------

QelError put_on_clipboard(wxDataObject* data, bool delete_on_failure) {
  wxClipboard* clipboard = wxTheClipboard;
  // Once the clipboard is open it takes over data, which the caller must no longer delete. If it
  // cannot be opened, data is deleted below only when delete_on_failure is set and otherwise stays
  // with the caller.
  if (clipboard != nullptr && clipboard->Open()) {
    (void)clipboard->SetData(data);
    (void)clipboard->Flush();
    // Each successful Open needs this Close, or other programs could not get at the clipboard. The
    // flush before it lets the data outlive the program.
    clipboard->Close();
    return QelError(QEL_OK);
  }
  if (delete_on_failure) delete data;
  return QelError(QEL_ERR_FAILED, qel_translate(u"could not gain access to the clipboard", kBivaneTextDomain));
}

QelError copy_text_to_clipboard(const QelDescStr& text) {
  wxString wide;
  try {
    // The text is converted before the clipboard is touched, so a failure leaves the old contents
    // in place; the error is returned, not thrown.
    wide = text.to_wide(1).to_wx_string();
  } catch (const QelError& error) {
    return error;
  }
  return put_on_clipboard(new wxTextDataObject(wide), true);
}

// --- syntax-checked fields --------------------------------------------------------

void QelWxSyntaxBasedField::ColourErrorUser::use(wxWindow* field, const QelSavedError& error) {
  field->SetForegroundColour(qel_is_error(error.code()) ? *wxRED : *wxBLACK);
  field->Refresh();
}

void QelWxSyntaxBasedField::TooltipErrorUser::use(wxWindow* field, const QelSavedError& error) {
  // An empty text takes away the tip left by an earlier error.
  field->SetToolTip(qel_is_error(error.code()) ? error.get_message().to_wx_string() : wxString());
}

// The checker gets the field's current text, then first and second, either of which may be null,
// show its result in that order. A null field fails both casts and so throws just as a control of
// the wrong type does.
void check_field(wxWindow* field, QelWxFieldChecker checker, QelWxSyntaxBasedField::ErrorUser* first,
                 QelWxSyntaxBasedField::ErrorUser* second) {
  wxString text;
  if (auto* edit = dynamic_cast<wxTextCtrl*>(field))
    text = edit->GetValue();
  else if (auto* combo = dynamic_cast<wxComboBox*>(field))
    text = combo->GetValue();
  else
    throw QelError(QEL_ERR_INCONSISTENT,
                   qel_translate(u"unexpected field type or field not found", kBivaneTextDomain));
  const QelSavedError error = checker(from_wx(text));
  if (first) first->use(field, error);
  if (second) second->use(field, error);
}

void check_field_with_defaults(wxWindow* field, QelWxFieldChecker checker) {
  QelWxSyntaxBasedField::TooltipErrorUser tooltip;
  QelWxSyntaxBasedField::ColourErrorUser colour;
  check_field(field, checker, &tooltip, &colour);
}

QelSavedError check_script_text(const QelDescStr& text) {
  // The thread's own interpreter comes first. The application's is borrowed only on the main
  // thread, so another thread without one gets QEL_ERR_BAD_STATE.
  QelInterpreterInstance* instance = find_thread_interpreter();
  if (instance == nullptr && wxThread::IsMain())
    if (QxBivaneAppServices* services = QxBivaneAppServices::get_instance())
      instance = services->get_script_interpreter();
  if (instance == nullptr)
    return QelSavedError(
        QelError(QEL_ERR_BAD_STATE, qel_translate(u"no javascript environment available", kBivaneTextDomain)));
  return qel_status_of([&]() -> QelError {
    QelSmartPtr<QelInterpretText> script(new QelInterpretText(&instance->runtime()));
    QelSyntaxErrorInfo info;
    // The text is compiled but not run here; a syntax error comes back as a formatted error built
    // from info.
    if (!compile_script_text(text, *script, info)) return format_syntax_error(info);
    return QelError(QEL_OK);
  });
}

QelSavedError check_regular_expression(const QelDescStr& text) {
  return qel_status_of([&]() -> QelError {
    Qel::RegularExpression expression;
    // Only the result of compiling counts; the expression itself is dropped on return.
    return QelError(expression.compile(text, 0));
  });
}

bool load_animation(const wxString& location, wxAnimation& out) {
  wxFileSystem files;
  // Detecting the format means reading the start of the data and going back, so the stream must be
  // seekable. The caller of OpenFile owns the file, hence the unique_ptr.
  std::unique_ptr<wxFSFile> file(files.OpenFile(location, wxFS_READ | wxFS_SEEKABLE));
  if (!file || !file->GetStream()) return false;
  // Loading into a local first leaves out as it was when the data cannot be read.
  wxAnimation animation;
  if (!animation.Load(*file->GetStream(), wxANIMATION_TYPE_ANY)) return false;
  out = animation;
  return true;
}

bool display_help(const SVqHelpReference& reference) {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  if (!services) return false;
  // A topic takes precedence; the section is used only when the topic is empty.
  if (reference.topic.empty()) return services->display_help_section(reference.section);
  return services->display_help_section(QelDescStr(reference.topic));
}

bool load_resource_image(const wxString& file_name, wxImage& image) {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  if (!services || file_name.empty()) return false;
  wxFileSystem files;
  // The parts are joined without a separator, so the resources location must already end in one.
  std::unique_ptr<wxFSFile> file(files.OpenFile(services->get_resources_location().to_wx_string() + wxS("icons/") +
                                                file_name));
  if (!file || !file->GetStream()) return false;
  wxLogNull quiet;  // a damaged image is an empty one
  return image.LoadFile(*file->GetStream(), wxBITMAP_TYPE_PNG, -1);
}

wxBitmap load_resource_bitmap(const wxString& name) {
  wxImage image;
  // The name comes without its extension. Any failure gives an invalid bitmap, which callers can
  // detect with IsOk.
  if (!load_resource_image(name + wxS(".png"), image)) return wxBitmap();
  return wxBitmap(image);
}

bool attach_to_placeholder(wxWindow* parent, const wxString& placeholder, wxWindow* control) {
  if (!parent || !control) return false;
  wxLogNull quiet;  // the callers' errors name the placeholder
  // False means that parent holds no such placeholder; the control then stays where it was and
  // still has to be dealt with by the caller.
  return wxXmlResource::Get()->AttachUnknownControl(placeholder, control, parent);
}
