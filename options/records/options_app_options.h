#pragma once
// The options of the application as a whole (SQxBivaneAppOptions): start-up
// behaviour, interface language and icon size, comparison threads, the
// default view, two remembered answers, the open wizard's pages, the key
// shortcuts of macros, the log pane, the file-manager extensions and the
// periodic software check. The settings top record holds one and stores it
// as its child "app_options".
//
// XML: the scalars are attributes of the element, the software check and
// the two lists child elements, in the order of the members below. The
// writer leaves out in mode 0 the members that have a default ("default:"
// below) when they equal it; every other member is always written. The
// reader fails with QEL_ERR_BAD_FORMAT only for a missing
// "maximize_at_startup" (and for malformed values); a member with a default
// takes it when absent, one marked "kept" keeps its value, a list is
// emptied first. Unknown attributes and children are ignored.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "options/records/options_app_records.h"
#include "xml/xml_members.h"
#include "xml/xml_record_list.h"
#include "xml/xml_serializer.h"

struct SQxBivaneAppOptions {
  // Remembered answers of a question.
  static constexpr int32_t kAnswerNo = 0;
  static constexpr int32_t kAnswerYes = 1;
  static constexpr int32_t kAnswerAsk = 2;
  // What start-up opens when nothing is named: 1 the last workspace; the
  // other values nothing.
  static constexpr int32_t kReopenLastWorkspace = 1;

  SQxBivaneAppOptions() = default;
  SQxBivaneAppOptions(const SQxBivaneAppOptions& other) { assign(other); }
  SQxBivaneAppOptions& operator=(const SQxBivaneAppOptions& other) { return assign(other); }
  ~SQxBivaneAppOptions() = default;

  // Copies every member, settings_roaming included; the shortcut list is
  // rebuilt from the other's entries unless both are the same record.
  SQxBivaneAppOptions& assign(const SQxBivaneAppOptions& other);

  // Begins the named child of parent (empty: parent itself), writes the
  // members into it (force: every member, as a non-zero mode) and ends it;
  // the first code of QEL_ERR_FIRST up.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) const;
  // read_app_options on the named child; a result below QEL_ERR_FIRST is 0.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent);

  // "maximize_at_startup", mandatory.
  bool maximize_at_startup = false;
  // Where the settings file lives (roaming rather than local); not in XML.
  bool settings_roaming = true;
  // "icon_size", default 24: toolbar icons, 16 or 24 pixels.
  int32_t icon_size = 24;
  // "comparison_threads", default 0: 0 or less means automatic
  // (effective_comparison_threads).
  int32_t comparison_threads = 0;
  // "ui_language", default empty: the system's language.
  QelDescStr ui_language;
  // "default_view_id", kept: the document type of the default view.
  QelDescStr default_view_id;
  // "default_view_as_diff", kept: the default view compares sources.
  bool default_view_as_diff = true;
  // "start_comparisons_as_merge", default true.
  bool start_comparisons_as_merge = true;
  // Child "software_update", kept when absent, always written.
  SQxBivaneSoftwareUpdateCheck software_update;
  // "open_diff_on_drag", kept: answer to launching a comparison of dropped
  // items (kAnswerNo, kAnswerYes, kAnswerAsk).
  int32_t open_diff_on_drag = kAnswerAsk;
  // "continue_above_open_limit", kept: answer to going on opening documents.
  int32_t continue_above_open_limit = kAnswerAsk;
  // "open_limit", kept: documents opened between two confirmations (0 or
  // less acts as 1).
  int32_t open_limit = 16;
  // "show_tip", default true.
  bool show_tip = true;
  // "show_logs", default false.
  bool show_logs = false;
  // "dont_show_open_box_presentation", default false.
  bool dont_show_open_box_presentation = false;
  // "dont_show_open_box_wizard", default false.
  bool dont_show_open_box_wizard = false;
  // "last_tip", default 0.
  int32_t last_tip = 0;
  // "default_workspace_content", always written; read with the default 0.
  int32_t default_workspace_content = 2;
  // "auto_run_folders_actions", default false.
  bool auto_run_folders_actions = false;
  // "auto_close_log_progress_if_no_error_warning", default false.
  bool auto_close_log_progress_if_no_error_warning = false;
  // "enable_shell_extensions", default true.
  bool enable_shell_extensions = true;
  // "enabled_shell_extensions": "item" texts, no element when empty.
  CQELList<QelDescStr> enabled_shell_extensions;
  // "want_home_dir_zephlor", default true.
  bool want_home_dir_zephlor = true;
  // "shortcuts": "item" records, no element when empty.
  CQELList<SQxBivaneShortcut> shortcuts;

  // The members in the order of the element; the copies and the reader and
  // writer are derived from it.
  template <class V>
  void visit_members(V& v) {
    using xml_members::Presence;
    v.mandatory(u"maximize_at_startup", maximize_at_startup);
    v.unstored(u"settings_roaming", settings_roaming);
    v.optional(u"ui_language", ui_language, QelDescStr());
    v.optional(u"icon_size", icon_size, 24);
    v.optional(u"comparison_threads", comparison_threads, 0);
    v.kept(u"default_view_id", default_view_id);
    v.kept(u"default_view_as_diff", default_view_as_diff);
    v.optional(u"start_comparisons_as_merge", start_comparisons_as_merge, true);
    v.record(u"software_update", software_update, Presence::kept);
    v.kept(u"open_diff_on_drag", open_diff_on_drag);
    v.kept(u"continue_above_open_limit", continue_above_open_limit);
    v.kept(u"open_limit", open_limit);
    v.optional(u"show_tip", show_tip, true);
    v.optional(u"dont_show_open_box_presentation", dont_show_open_box_presentation, false);
    v.optional(u"dont_show_open_box_wizard", dont_show_open_box_wizard, false);
    v.optional(u"last_tip", last_tip, 0);
    xml_members::record_list<read_shortcut, write_shortcut>(v, u"shortcuts", shortcuts);
    v.optional(u"show_logs", show_logs, false);
    v.always(u"default_workspace_content", default_workspace_content, 0);
    v.optional(u"auto_run_folders_actions", auto_run_folders_actions, false);
    v.optional(u"auto_close_log_progress_if_no_error_warning", auto_close_log_progress_if_no_error_warning, false);
    v.optional(u"enable_shell_extensions", enable_shell_extensions, true);
    xml_members::string_list(v, u"enabled_shell_extensions", enabled_shell_extensions);
    v.optional(u"want_home_dir_zephlor", want_home_dir_zephlor, true);
  }
};

// Writes the record into the named element (empty: parent itself); with
// force every member. The first code of QEL_ERR_FIRST up is
// returned with the element left open.
inline constexpr auto& write_app_options = xml_members::write_forced_record<SQxBivaneAppOptions>;
// Reads the record from the named element: QEL_ERR_XML_NODE when it is
// absent, QEL_ERR_BAD_FORMAT for a missing "maximize_at_startup" or a
// malformed value, another code as it came; members read before a failure
// keep their new values.
inline constexpr auto& read_app_options = xml_members::read_record<SQxBivaneAppOptions>;

// The number of comparison threads to run: the configured count when it is
// above 0, else the processors wxWidgets counts plus one (2 when it cannot
// count them).
int32_t effective_comparison_threads(int32_t configured);
