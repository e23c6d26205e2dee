#pragma once
// The fillers and readers of the application's three kinds of choice
// controls (wxChoice, wxComboBox, wxListBox): text encodings, line endings
// and source roles. The client data of an item is a 32-bit number:
//   encoding     the code page; kEncodingWithoutSignatureBit (bit 28) for
//                the variant without signature; kSystemDefaultEncodingEntry
//                (0xFFFF) the system default (app/app_common.h);
//   line ending  100 keep the existing ones, 0 system default, 1 CR LF,
//                2 CR, 3 LF;
//   role         0 left, 1 right, 2 ancestor, 3 result; 5 none.
// The readers answer 0xFFFF, 100 and 5 for an empty selection. GUI thread
// only.
#include <wx/string.h>

#include <cstdint>

class wxWindow;

inline constexpr uint32_t kLineEndingKeepExisting = 100;
inline constexpr int32_t kNoRole = 5;

// Whether the entry (code page, with signature) is offered.
using QxEncodingFilter = bool (*)(uint32_t code_page, bool with_signature, void* user_data);

// Every known encoding with a name (and, with variants, its variant
// without signature, kept only where the label differs), the system default
// first (default_label, or "System default (<name>)"), then the labels in
// natural order; the selected entry selected.
void fill_encoding_choice(wxWindow* window, bool variants, uint32_t selected, bool selected_has_signature,
                          const wxString& default_label, QxEncodingFilter filter, void* user_data);
// The first item of the code page (with bit 28 without signature); nothing
// changes when none.
void select_encoding_entry(wxWindow* window, uint32_t code_page, bool with_signature);
// The selected code page without bit 28 (has_signature: bit 28 clear), or
// 0xFFFF when nothing is selected.
uint32_t get_selected_encoding(wxWindow* window, bool& has_signature);

// "Keeping existing" (when asked), "System default (<delimiter>)", "Unix
// (LF)", "Windows/MS-DOS (CR LF)", "Mac OS (CR)", unsorted; the value's item
// selected.
void fill_line_ending_choice(wxWindow* window, bool keep_existing, uint32_t value);
uint32_t get_selected_line_ending(wxWindow* window);

// The roles 0 to 3 present in the map (4 bytes, 0 absent; null: all), with
// their display names.
void fill_role_choice(wxWindow* window, const uint8_t* presence);
int32_t get_selected_role(wxWindow* window);
// Selects the first item carrying the value; nothing when none does.
void select_client_data(wxWindow* window, uint32_t value);
// When both choices select the same role, the one that does not lead moves
// to the first present role that differs (5 when none).
void make_role_choices_differ(wxWindow* first, wxWindow* second, const uint8_t* presence, bool first_leads);
