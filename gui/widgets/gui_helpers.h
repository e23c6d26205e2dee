#pragma once
// Free functions the dialogs and panels share for the chores of forms:
// controls found by their resource name among a parent's descendants, check
// boxes, choice controls with labelled client data (sorted or not, the
// fillers of vfs/gui/vfs_choice_fill.h), one entry picked from a list, fonts
// and colours chosen and shown, text measured, sizes fitted, text copied to
// the clipboard, and text fields marked while their content fails a syntax
// check. GUI thread only.
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "vfs/gui/vfs_choice_fill.h"

class wxCheckBox;
class wxDataObject;
class wxMenu;
class wxStatusBar;
class wxWindow;

// --- text, colours and sizes ------------------------------------------------------
// The extra width set_status_text_measured adds.
inline constexpr int kStatusTextMargin = 10;
// The brightness sum (red + 2 green + blue) from which contrast text is black.
inline constexpr int kContrastBlackFrom = 512;

int get_text_width(wxWindow* window, const wxString& text);
// Sets the field's text; width (when given) receives its width plus 10.
void set_status_text_measured(wxStatusBar* bar, const wxString& text, int field, int* width);
// (red + 2 green + blue) / 4.
int colour_brightness(const wxColour& colour);
// The nearest whole value, halves toward plus infinity.
double round_half_up(double value);
// (width, height) when it fits the available size, else scaled down by the
// smaller ratio (1 for a side of 0 or less), each side rounded half up.
wxSize fit_size(int width, int height, const wxSize& available);
// The background; with set_foreground the foreground too: the colour itself
// when foreground_is_colour, else black from a brightness sum of 512,
// white below. Refreshes the window.
void set_window_colour(wxWindow* window, const wxColour& colour, bool set_foreground, bool foreground_is_colour);
// Packed colours: 0xAARRGGBB.
wxColour colour_from_packed(uint32_t packed);
uint32_t colour_to_packed(const wxColour& colour);
void set_control_colour_by_name(wxWindow* parent, const char* name, uint32_t packed, bool set_foreground,
                                bool foreground_is_colour);
// The toolkit's colour dialog: 0 and the colour applied, QEL_ERR_CANCELED
// when cancelled.
[[nodiscard]] int32_t choose_colour(wxWindow* parent, wxWindow* window, const wxColour& initial, wxColour& chosen,
                                    bool set_foreground, bool foreground_is_colour);
[[nodiscard]] int32_t choose_colour_packed(wxWindow* parent, wxWindow* window, uint32_t packed_in,
                                           uint32_t& packed_out);

// --- fonts ----------------------------------------------------------------------
// The smallest width set_font_of_labels and set_font_min_width leave.
inline constexpr int kFontLabelMinWidth = 120;

// The native description of the window's font when valid and not the
// system's default GUI font; empty otherwise.
wxString get_font_description(wxWindow* window);
int32_t set_font_of_labels(wxWindow* parent, const wxFont& font, const char* const* names, int count);
int32_t set_font_min_width(wxWindow* window, const wxFont& font);
void apply_font_description(wxWindow* parent, const wxString& description, const char* const* names, int count);
bool choose_font(wxWindow* parent, const wxFont& initial, wxFont& chosen, const char* const* names, int count);
bool choose_font_for_labels(wxWindow* parent, wxFont& chosen, const char* const* names, int count);

// --- controls found by name, check boxes, menus -----------------------------------
// The key code of Shift.
inline constexpr int kShiftKeyCode = 306;

// The descendant of the parent whose identifier is the resource name's; null.
wxWindow* find_control_by_name(wxWindow* parent, const char* name);
// Enables or disables the descendant of that resource name: 0, or (after
// an assertion) QEL_ERR_NOT_FOUND when there is none.
int32_t enable_xrc_window(const char* name, wxWindow* parent, bool enable);
bool get_check_box_value(const char* name, wxWindow* parent);
void set_check_box_value(const char* name, wxWindow* parent, bool value);
bool is_checked_without_key(wxCheckBox* box, int key_code);
void move_menu_items(wxMenu* destination, wxMenu* source, int position);

// --- choice, combo and list boxes --------------------------------------------------
// 0, or QEL_ERR_NOT_FOUND when no item holds the value (selection kept).
[[nodiscard]] int32_t select_by_client_data(wxWindow* window, void* value);
[[nodiscard]] int32_t select_client_data_by_name(wxWindow* parent, const char* name, void* value);
void* get_selected_client_data(wxWindow* window);
void* get_selected_client_data_or(wxWindow* window, void* fallback);
void* get_selected_client_data_by_name(wxWindow* parent, const char* name);
// The single-choice dialog over the labels (sorted without duplicates when
// a comparator is given): the chosen entry's position, entries.end() when
// cancelled.
QxLabelledEntries::const_iterator choose_from_list(const wxString& message, const wxString& caption,
                                                   const QxLabelledEntries& entries, QxLabelledEntryComparator compare,
                                                   void* user_data, wxWindow* parent, int x, int y, bool centre,
                                                   int width, int height);
// Natural order ignoring case: digit runs by value.
int compare_labels_natural(const SQxLabelledEntry& a, const SQxLabelledEntry& b);
// Null client data first, two nulls equal, else the labels' natural order.
int compare_entries(const SQxLabelledEntry& a, const SQxLabelledEntry& b, void* user_data);

// --- clipboard --------------------------------------------------------------------
// The clipboard takes the object over, and keeps it after the program ends:
// 0. QEL_ERR_FAILED "could not gain access to the clipboard" when it does
// not open (the object deleted when asked).
[[nodiscard]] QelError put_on_clipboard(wxDataObject* data, bool delete_on_failure);
[[nodiscard]] QelError copy_text_to_clipboard(const QelDescStr& text);

// --- syntax-checked fields --------------------------------------------------------
// A checker: the error of the field's text (below 1000: valid).
using QelWxFieldChecker = QelSavedError (*)(const QelDescStr& text);

class QelWxSyntaxBasedField {
 public:
  class ErrorUser {
   public:
    virtual ~ErrorUser() = default;
    virtual void use(wxWindow* field, const QelSavedError& error) = 0;
  };
  // Red text for an error, black otherwise.
  class ColourErrorUser final : public ErrorUser {
   public:
    void use(wxWindow* field, const QelSavedError& error) override;
  };
  // The error's message as the tooltip, empty otherwise.
  class TooltipErrorUser final : public ErrorUser {
   public:
    void use(wxWindow* field, const QelSavedError& error) override;
  };
};

// The field (a wxTextCtrl or wxComboBox, else QelError QEL_ERR_INCONSISTENT
// "unexpected field type or field not found") checked, the outcome given to
// both users in turn.
void check_field(wxWindow* field, QelWxFieldChecker checker, QelWxSyntaxBasedField::ErrorUser* first,
                 QelWxSyntaxBasedField::ErrorUser* second);
void check_field_with_defaults(wxWindow* field, QelWxFieldChecker checker);
// Compiles the text with the calling thread's script interpreter, without
// running it: the syntax error; QEL_ERR_BAD_STATE "no javascript
// environment available" without an interpreter.
QelSavedError check_script_text(const QelDescStr& text);
// Compiles the text as a regular expression (default flags): its error.
QelSavedError check_regular_expression(const QelDescStr& text);

// --- animations and help -----------------------------------------------------------
class wxAnimation;
// The animation at the toolkit file-system location (a seekable stream,
// any type): false, and out untouched, when it does not load.
bool load_animation(const wxString& location, wxAnimation& out);
// Where a help link or a menu's help entry leads: a topic, or a section
// number (-1 for none).
struct SVqHelpReference {
  wxString topic;
  int32_t section = -1;
  bool is_set() const { return !topic.empty() || section != -1; }
};
// The application's help: the section by number when the topic is empty,
// else the topic; false when it could not be shown (no help controller).
bool display_help(const SVqHelpReference& reference);

// The resource archive's icons/<file name> read as PNG; false (the image
// left empty) when it cannot be read.
bool load_resource_image(const wxString& file_name, wxImage& image);
// The 16-pixel image of an icon name ("browse-16" is icons/browse-16.png);
// an empty bitmap when there is none.
wxBitmap load_resource_bitmap(const wxString& name);
// Puts the control in place of the resource placeholder of that name under
// parent (its "_container" window, which the resources make for an
// "unknown" object); false, quietly, when there is none.
bool attach_to_placeholder(wxWindow* parent, const wxString& placeholder, wxWindow* control);
