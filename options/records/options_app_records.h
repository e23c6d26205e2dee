#pragma once
// Small option records of the application as a whole and their XML forms:
// the command templates of external programs, the favourite languages, the
// options-handling switches, the last choices of the open-comparison dialog
// with its four output flags, the update-check settings, one keyboard
// shortcut, one remembered search and the report options of an option set.
// (The pair of loading and saving filter lists is in
// options/records/options_load_save_pair.h.)
//
// Every record is one element named by its owner (an empty name: the
// owner's element itself); its scalars are attributes, its sub-records
// child elements. Readers (read_record of xml/xml_members.h under the
// record's name) take (serializer, parent, element name, record)
// and answer 0, QEL_ERR_XML_NODE when the element is absent (the owner
// decides), QEL_ERR_BAD_FORMAT when a mandatory member is absent (the
// thread's description cleared) or a value is malformed, or the first other
// code; members read before a failure keep their new values. Writers take
// (serializer, parent, element name, record, mode); mode 0 (the settings
// files) leaves out a member equal to its default, any other mode writes
// every member; dates go as their sixteen hexadecimal digits in every mode,
// the form their readers take. Their first failing code is returned with
// the element left open.
//
// Each record's visit_members is its one description (xml/xml_members.h):
// the readers and writers below, equality and copy are derived from it.
// Per member, the default column of each record says:
//   plain value      the constructor's value, stored for an absent member,
//                    left out when equal in mode 0;
//   mandatory        absent: QEL_ERR_BAD_FORMAT; always written;
//   kept             absent: the member keeps its value; always written;
//   written always   absent: the default is stored; always written.
//
// The records are plain values, copied with their owners; they run on the
// GUI thread with the rest of the options model.
#include <cstdint>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "xml/xml_members.h"
#include "xml/xml_record_list.h"
#include "xml/xml_serializer.h"

// --- External commands ---------------------------------------------------------------------------

// Command templates of external programs. Only the templates are kept here;
// the application core runs them (from an argument vector) and supplies the
// fallbacks of empty templates.
struct SQxBivaneEnvironmentOptions {
  // `xterm -e sh -c "$0"`: $0 stands for the command line to run.
  static QelDescStr default_terminal_command();

  // "gui_terminal_command", mandatory: runs a command line in a terminal.
  QelDescStr gui_terminal_command = default_terminal_command();
  // "xsltproc_command", empty: turns XML reports into HTML; placeholders
  // "$(input)", "$(xsl)", "$(output)".
  QelDescStr xsltproc_command;
  // "htmlbrowser_command", empty: shows an HTML page; "$(inputurl)" the URL,
  // "$(input)" the local path.
  QelDescStr htmlbrowser_command;
  // "localbrowser_command", empty: the same for the local form.
  QelDescStr localbrowser_command;

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"gui_terminal_command", gui_terminal_command);
    v.optional(u"xsltproc_command", xsltproc_command, QelDescStr());
    v.optional(u"htmlbrowser_command", htmlbrowser_command, QelDescStr());
    v.optional(u"localbrowser_command", localbrowser_command, QelDescStr());
  }
};

inline constexpr auto& read_environment_options = xml_members::read_record<SQxBivaneEnvironmentOptions>;
inline constexpr auto& write_environment_options = xml_members::write_record<SQxBivaneEnvironmentOptions>;

// --- Favourite languages -------------------------------------------------------------------------

// The syntax-colouring languages the user ticked, in order: the list
// "favourite_languages" of "item" texts.
struct SQxBivaneLanguagesOptions {
  CQELList<QelDescStr> favourite_languages;

  // An empty list receives "C / C++", "Java", "Text" and "XML", in this
  // order; a list with a name is left as it is. Run after every successful
  // read and once the settings are loaded.
  void fill_defaults();

  // The list "favourite_languages" of "item" texts (absent: an empty list).
  template <class V>
  void visit_members(V& v) {
    xml_members::string_list(v, u"favourite_languages", favourite_languages);
  }

  // Opens the element (its failure, QEL_ERR_XML_NODE when absent, is
  // returned without filling), reads the list from it, then fills the
  // defaults: 0, or the list's code.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent);
  // Begins the element, writes the list into it (nothing for an empty list)
  // and ends it; force writes as a non-zero mode does.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) const;
};


// --- Options handling ----------------------------------------------------------------------------

struct SQxBivaneOptionsHandling {
  // "disconnect_isolates_conv_filetype", yes: a set registered as a new set
  // gets its own file types and converters.
  bool disconnect_isolates_conv_filetype = true;
  // "zph_reload_accepts_changes", no: reopening a saved comparison takes
  // the current values of the option set it names.
  bool zph_reload_accepts_changes = false;
  // "max_sessions_count", 256, mandatory: remembered sessions (0 or less
  // counts as 1 where it is used).
  int32_t max_sessions_count = 256;

  template <class V>
  void visit_members(V& v) {
    v.optional(u"disconnect_isolates_conv_filetype", disconnect_isolates_conv_filetype, true);
    v.optional(u"zph_reload_accepts_changes", zph_reload_accepts_changes, false);
    v.mandatory(u"max_sessions_count", max_sessions_count);
  }
};

inline constexpr auto& read_options_handling = xml_members::read_record<SQxBivaneOptionsHandling>;
inline constexpr auto& write_options_handling = xml_members::write_record<SQxBivaneOptionsHandling>;

// --- The open-comparison dialog ------------------------------------------------------------------

// The output flags of the dialog's four file fields, all mandatory.
struct SQxBivaneThreeWayOutputs {
  bool output0 = false;  // "output0"
  bool output1 = false;  // "output1"
  bool output2 = false;  // "output2"
  bool output3 = false;  // "output3"

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"output0", output0);
    v.mandatory(u"output1", output1);
    v.mandatory(u"output2", output2);
    v.mandatory(u"output3", output3);
  }
};

inline constexpr auto& read_three_way_outputs = xml_members::read_record<SQxBivaneThreeWayOutputs>;
inline constexpr auto& write_three_way_outputs = xml_members::write_record<SQxBivaneThreeWayOutputs>;

// The dialog's last choices.
struct SQxBivaneOpenMergeLastUsed {
  // "merge", yes, mandatory.
  bool merge = true;
  // Child "three_way_output", mandatory (an absent element fails the
  // record).
  SQxBivaneThreeWayOutputs three_way_output;
  // "last_nb_of_sources", 0: 3 presets a three-way comparison, another
  // non-zero value a two-way one, 0 lets the main window choose.
  int32_t last_nb_of_sources = 0;

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"merge", merge);
    v.record(u"three_way_output", three_way_output, xml_members::Presence::mandatory);
    v.optional(u"last_nb_of_sources", last_nb_of_sources, 0);
  }
};

inline constexpr auto& read_open_merge_last_used = xml_members::read_record<SQxBivaneOpenMergeLastUsed>;
inline constexpr auto& write_open_merge_last_used = xml_members::write_record<SQxBivaneOpenMergeLastUsed>;

// --- Update check --------------------------------------------------------------------------------

struct SQxBivaneSoftwareUpdateCheck {
  static constexpr int32_t kDefaultPeriod = 28;
  // The date of a check that never ran: every bit of the value set
  // (written as sixteen "F").
  static QelDateTime no_check_date();

  // "prompt_software_check", no, mandatory: a due check shows the update
  // dialog.
  bool prompt_software_check = false;
  // "software_check_period", 28 days, written always; negative: never.
  int32_t software_check_period = kDefaultPeriod;
  // "last_software_check", no date, mandatory (written also when unset).
  QelDateTime last_software_check = no_check_date();
  // "service_address", default empty: the base address of the update
  // service ("https://www.quenmoor.com" when empty); written only when set,
  // even when every member is asked for, so that files of users of the
  // maker's service keep their form.
  QelDescStr service_address;

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"prompt_software_check", prompt_software_check);
    v.always(u"software_check_period", software_check_period, kDefaultPeriod);
    v.mandatory(u"last_software_check", last_software_check);
    v.when_set(u"service_address", service_address, QelDescStr());
  }
};

inline constexpr auto& read_software_update_check = xml_members::read_record<SQxBivaneSoftwareUpdateCheck>;
inline constexpr auto& write_software_update_check = xml_members::write_record<SQxBivaneSoftwareUpdateCheck>;

// --- Keyboard shortcut ---------------------------------------------------------------------------

// One item of the application's "shortcuts" list.
struct SQxBivaneShortcut {
  QelDescStr macro_name;  // "macro_name", mandatory: the command or macro started
  QelDescStr keys;        // "keys", mandatory: the key combination as text

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"macro_name", macro_name);
    v.mandatory(u"keys", keys);
  }
};

inline constexpr auto& read_shortcut = xml_members::read_record<SQxBivaneShortcut>;
inline constexpr auto& write_shortcut = xml_members::write_record<SQxBivaneShortcut>;

// --- Remembered search ---------------------------------------------------------------------------

// One item of a find dialog's "find_mru" list.
struct SQxBivaneFindEntry {
  static constexpr int32_t kPlainText = 0;
  static constexpr int32_t kRegularExpression = 1;

  QelDescStr text;                 // "text", mandatory: the searched text
  int32_t find_type = kPlainText;  // "find_type", kept: the kind of the search

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"text", text);
    v.enumerated(u"find_type", find_type, xml_members::Presence::kept, {kPlainText, kRegularExpression});
  }
};

inline constexpr auto& read_find_entry = xml_members::read_record<SQxBivaneFindEntry>;
inline constexpr auto& write_find_entry = xml_members::write_record<SQxBivaneFindEntry>;

// --- Report options ------------------------------------------------------------------------------

// The report options of an option set ("reports_options"); every member is
// mandatory.
struct SQxBivaneReportsOptions {
  // The style sheets of HTML reports.
  static constexpr int32_t kCssInternalColoured = 0;
  static constexpr int32_t kCssInternalMonochrome = 1;
  static constexpr int32_t kCssExternal = 2;

  // The names scripts use for the style sheets: "internal-coloured",
  // "internal-monochrome", "external"; an empty text for another value.
  static QelDescStr css_name(int32_t css);
  // The value of one of those names (exactly); false for another text.
  static bool parse_css_name(const QelDescStr& text, int32_t* css);

  bool legend = true;                              // "legend": reports carry a legend
  int32_t css = kCssInternalColoured;              // "css": which style sheet
  QelDescStr css_path;                             // "css_path": the external style sheet
  bool generate_subdocuments_in_subfolder = true;  // "generate_subdocuments_in_subfolder"

  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"legend", legend);
    v.enumerated(u"css", css, xml_members::Presence::mandatory,
                 {kCssInternalColoured, kCssInternalMonochrome, kCssExternal});
    v.mandatory(u"css_path", css_path);
    v.mandatory(u"generate_subdocuments_in_subfolder", generate_subdocuments_in_subfolder);
  }
};

inline constexpr auto& read_reports_options = xml_members::read_record<SQxBivaneReportsOptions>;
inline constexpr auto& write_reports_options = xml_members::write_record<SQxBivaneReportsOptions>;
