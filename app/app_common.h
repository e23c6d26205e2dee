#pragma once
// Small services the windows and subsystems of the program share: its own
// paths, the quoting of arguments, the labels and order of text-encoding
// entries, the spreading of source roles over distinct values, the platform
// package and the request sent to the update service. Free functions
// without state of their own. (The Blowfish wrapper is the foundation's,
// foundation/text/qel_blowfish.h.)
#include <wx/string.h>

#include <cstdint>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"

// The program's version as scripts and reports show it.
inline constexpr char16_t kProgramVersion[] = u"2.5.205";

// The message-catalogue domain of the application's own texts.
inline constexpr char16_t kBivaneTextDomain[] = u"quenmoor-tallowmere-bivane";

// --- program paths ----------------------------------------------------------------
// The running executable; always 0.
[[nodiscard]] int32_t get_executable_path(QelDescStr& out);
// The executable's folder, without a trailing separator.
QelDescStr get_application_directory();

// The text between double quotes, with "\" and "\"" inside escaped by a
// backslash, so that the Unix rule of splitting command lines (no shell)
// reads it back as one argument equal to the text.
QelDescStr quote_argument(const QelDescStr& text);

// The path of the first regular file named `name` with execute permission
// along PATH (an empty entry is the current folder), absolute; empty when
// none. A name holding "/" is checked as it stands.
QelDescStr qx_which(const QelDescStr& name, const char* path_variable);

// --- encoding entries ----------------------------------------------------------
// Client data of an encoding entry: the code page, bit 28 for the variant
// without signature, 0xFFFF for the system default.
inline constexpr uint32_t kEncodingWithoutSignatureBit = 1u << 28;
inline constexpr uint32_t kSystemDefaultEncodingEntry = 0xFFFF;

// Whether an encoding can carry a byte-order signature (UTF-7, UTF-8,
// UTF-16 and UTF-32 in both orders).
bool encoding_has_signature_form(uint32_t code_page);
// "$0 ($1)" of the translated display name and the code name, or, for an
// encoding with a signature form asked without signature, "$0 ($1) - without
// signature"; empty when the code page has no name.
QelDescStr make_encoding_label(uint32_t code_page, bool with_signature);
// "System default ($0)" with the name of the system's code page; empty when
// that page has no name.
QelDescStr make_system_default_encoding_label();
// The order of encoding entries: the system default first, then the natural
// order of the labels; -1, 0 or 1.
int compare_encoding_entries(const wxString& label_a, uint32_t data_a, const wxString& label_b, uint32_t data_b);

// --- roles ------------------------------------------------------------------------
// Makes the values distinct roles below role_count that the presence map
// (one byte per role, 0 absent; null: all present) allows: a value out of
// range, absent or taken by an earlier one is reassigned to the first free
// present position from a running cursor (through the order table when
// given), the cursor moving past each assigned position when advance is set.
// False when the roles run out (the values are then partly assigned).
[[nodiscard]] bool assign_distinct_roles(int32_t* values, int32_t count, const uint8_t* presence, int32_t role_count,
                                         bool advance, const int32_t* order);
// The pair made distinct over the four roles; written back only on success.
[[nodiscard]] bool make_two_roles_distinct(int32_t& a, int32_t& b, const uint8_t* presence);

// --- platform package and update request -------------------------------------------
struct SQxPlatformPackage {
  QelDescStr platform;  // "PID": "LINGTK2"
  int32_t os_major = 0;
  int32_t os_minor = 0;
  int32_t toolkit_major = 0;
  int32_t toolkit_minor = 0;
  QelDescStr packaging;  // "deb", "rpm" or "tbz" by the marker files beside the program
};
// From the system's family and kernel version; the markers are looked up
// in `program_folder` (the executable's folder when empty).
SQxPlatformPackage get_platform_package(const QelDescStr& program_folder = QelDescStr());

// The update service's base address: the settings' "service_address" of
// "software_update" (the start-up load sets it), the maker's site when that
// is empty; kept without a trailing "/".
inline constexpr char kDefaultSoftUpdatesAddress[] = "https://www.quenmoor.com";
void set_soft_updates_base_address(const QelDescStr& address);
QelDescStr get_soft_updates_base_address();

// base + "/Support/soft_updates.asp?" + the twelve parameters in order
// (SID, vma, vmi, b, GUID, install, lg, PID, PVer, TKVer, in_future,
// packaging), the values inserted as they are.
QelDescStr build_soft_updates_url(const QelDescStr& product_code, int32_t major, int32_t minor, int32_t build,
                                  const QelDescStr& installation_id, QelDateTime install, const QelDescStr& language,
                                  bool in_future, const QelDescStr& program_folder = QelDescStr());
