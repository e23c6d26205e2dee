// The application GUI options and their XML form.
#include "options/records/options_app_options.h"

#include <wx/thread.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "xml/xml_record_list.h"
#include "xml/xml_records.h"

using options_records::kept;
using options_records::mandatory;

// Runs one member's reader or writer; its failure ends the record with its
// code.
#define QX_STEP(call)                                                    \
  do {                                                                   \
    if (const int32_t code_ = (call); qel_is_error(code_)) return code_; \
  } while (0)

SQxBivaneAppOptions& SQxBivaneAppOptions::assign(const SQxBivaneAppOptions& other) {
  if (this == &other) return *this;
  maximize_at_startup = other.maximize_at_startup;
  settings_roaming = other.settings_roaming;
  icon_size = other.icon_size;
  comparison_threads = other.comparison_threads;
  ui_language = other.ui_language;
  default_view_id = other.default_view_id;
  default_view_as_diff = other.default_view_as_diff;
  start_comparisons_as_merge = other.start_comparisons_as_merge;
  software_update = other.software_update;
  open_diff_on_drag = other.open_diff_on_drag;
  continue_above_open_limit = other.continue_above_open_limit;
  open_limit = other.open_limit;
  show_tip = other.show_tip;
  show_logs = other.show_logs;
  dont_show_open_box_presentation = other.dont_show_open_box_presentation;
  dont_show_open_box_wizard = other.dont_show_open_box_wizard;
  last_tip = other.last_tip;
  default_workspace_content = other.default_workspace_content;
  auto_run_folders_actions = other.auto_run_folders_actions;
  auto_close_log_progress_if_no_error_warning = other.auto_close_log_progress_if_no_error_warning;
  enable_shell_extensions = other.enable_shell_extensions;
  enabled_shell_extensions = other.enabled_shell_extensions;
  want_home_dir_zephlor = other.want_home_dir_zephlor;
  shortcuts = other.shortcuts;
  return *this;
}

int32_t SQxBivaneAppOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent, bool force) const {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = write_app_options(serializer, element, QelDescStr(), *this, force);
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t SQxBivaneAppOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                  XmlSerializer::Node* parent) {
  const int32_t result = read_app_options(serializer, parent, element_name, *this);
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_app_options(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          const SQxBivaneAppOptions& record, bool write_everything) {
  const bool force = write_everything;
  const uint32_t mode = write_everything ? 1 : 0;
  XmlSerializer::Node* e = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &e);
  if (qel_is_error(result)) return result;
  const QelDescStr empty;
  QX_STEP(serializer.write_bool(e, QEL_STR(u"maximize_at_startup"), record.maximize_at_startup, force));
  QX_STEP(serializer.write_string(e, QEL_STR(u"ui_language"), record.ui_language, force, empty));
  QX_STEP(serializer.write_int(e, QEL_STR(u"icon_size"), record.icon_size, force, 24));
  QX_STEP(serializer.write_int(e, QEL_STR(u"comparison_threads"), record.comparison_threads, force, 0));
  QX_STEP(serializer.write_string(e, QEL_STR(u"default_view_id"), record.default_view_id, force));
  QX_STEP(serializer.write_bool(e, QEL_STR(u"default_view_as_diff"), record.default_view_as_diff, force));
  QX_STEP(
      serializer.write_bool(e, QEL_STR(u"start_comparisons_as_merge"), record.start_comparisons_as_merge, force, true));
  QX_STEP(write_software_update_check(serializer, e, QEL_STR(u"software_update"), record.software_update, mode));
  QX_STEP(serializer.write_int(e, QEL_STR(u"open_diff_on_drag"), record.open_diff_on_drag, force));
  QX_STEP(serializer.write_int(e, QEL_STR(u"continue_above_open_limit"), record.continue_above_open_limit, force));
  QX_STEP(serializer.write_int(e, QEL_STR(u"open_limit"), record.open_limit, force));
  QX_STEP(serializer.write_bool(e, QEL_STR(u"show_tip"), record.show_tip, force, true));
  QX_STEP(serializer.write_bool(e, QEL_STR(u"dont_show_open_box_presentation"), record.dont_show_open_box_presentation,
                                force, false));
  QX_STEP(
      serializer.write_bool(e, QEL_STR(u"dont_show_open_box_wizard"), record.dont_show_open_box_wizard, force, false));
  QX_STEP(serializer.write_int(e, QEL_STR(u"last_tip"), record.last_tip, force, 0));
  QX_STEP(write_record_list<write_shortcut>(serializer, e, QEL_STR(u"shortcuts"), record.shortcuts, mode,
                                            QEL_STR(u"item")));
  QX_STEP(serializer.write_bool(e, QEL_STR(u"show_logs"), record.show_logs, force, false));
  QX_STEP(serializer.write_int(e, QEL_STR(u"default_workspace_content"), record.default_workspace_content, force));
  QX_STEP(
      serializer.write_bool(e, QEL_STR(u"auto_run_folders_actions"), record.auto_run_folders_actions, force, false));
  QX_STEP(serializer.write_bool(e, QEL_STR(u"auto_close_log_progress_if_no_error_warning"),
                                record.auto_close_log_progress_if_no_error_warning, force, false));
  QX_STEP(serializer.write_bool(e, QEL_STR(u"enable_shell_extensions"), record.enable_shell_extensions, force, true));
  QX_STEP(write_string_list(serializer, e, QEL_STR(u"enabled_shell_extensions"), record.enabled_shell_extensions, mode,
                            QEL_STR(u"item")));
  QX_STEP(serializer.write_bool(e, QEL_STR(u"want_home_dir_zephlor"), record.want_home_dir_zephlor, force, true));
  return options_records::end_record(serializer, element_name, e);
}

namespace {

// A remembered answer or choice, read aside and stored only when read: kept
// when absent without a default.
int32_t read_kept_int(XmlSerializer& serializer, XmlSerializer::Node* element, const QelDescStr& name,
                      int32_t& member) {
  int32_t value = 0;
  bool present = false;
  const int32_t result = kept(serializer.read_int(element, name, value), &present);
  if (present) member = value;
  return result;
}

}  // namespace

int32_t read_app_options(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         SQxBivaneAppOptions& record) {
  XmlSerializer::Node* e = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &e);
  if (qel_is_error(result)) return result;
  const QelDescStr empty;
  QX_STEP(mandatory(serializer.read_bool(e, QEL_STR(u"maximize_at_startup"), record.maximize_at_startup)));
  QX_STEP(serializer.read_string(e, QEL_STR(u"ui_language"), record.ui_language, empty));
  QX_STEP(serializer.read_int(e, QEL_STR(u"icon_size"), record.icon_size, 24));
  QX_STEP(serializer.read_int(e, QEL_STR(u"comparison_threads"), record.comparison_threads, 0));
  QX_STEP(kept(serializer.read_string(e, QEL_STR(u"default_view_id"), record.default_view_id)));
  QX_STEP(kept(serializer.read_bool(e, QEL_STR(u"default_view_as_diff"), record.default_view_as_diff)));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"start_comparisons_as_merge"), record.start_comparisons_as_merge, true));
  QX_STEP(kept(read_software_update_check(serializer, e, QEL_STR(u"software_update"), record.software_update)));
  QX_STEP(read_kept_int(serializer, e, QEL_STR(u"open_diff_on_drag"), record.open_diff_on_drag));
  QX_STEP(read_kept_int(serializer, e, QEL_STR(u"continue_above_open_limit"), record.continue_above_open_limit));
  QX_STEP(read_kept_int(serializer, e, QEL_STR(u"open_limit"), record.open_limit));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"show_tip"), record.show_tip, true));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"dont_show_open_box_presentation"), record.dont_show_open_box_presentation,
                               false));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"dont_show_open_box_wizard"), record.dont_show_open_box_wizard, false));
  QX_STEP(serializer.read_int(e, QEL_STR(u"last_tip"), record.last_tip, 0));
  QX_STEP(read_record_list<read_shortcut>(serializer, e, QEL_STR(u"shortcuts"), record.shortcuts, QEL_STR(u"item")));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"show_logs"), record.show_logs, false));
  // Read aside with the reader's own default, which differs from the
  // constructor's.
  QX_STEP(read_enum_member(serializer, e, QEL_STR(u"default_workspace_content"), record.default_workspace_content, 0));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"auto_run_folders_actions"), record.auto_run_folders_actions, false));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"auto_close_log_progress_if_no_error_warning"),
                               record.auto_close_log_progress_if_no_error_warning, false));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"enable_shell_extensions"), record.enable_shell_extensions, true));
  QX_STEP(read_string_list(serializer, e, QEL_STR(u"enabled_shell_extensions"), record.enabled_shell_extensions,
                           QEL_STR(u"item")));
  QX_STEP(serializer.read_bool(e, QEL_STR(u"want_home_dir_zephlor"), record.want_home_dir_zephlor, true));
  return QEL_OK;
}

#undef QX_STEP

int32_t effective_comparison_threads(int32_t configured) {
  if (configured > 0) return configured;
  const int processors = wxThread::GetCPUCount();
  if (processors == -1) return 2;
  return processors + 1;
}
