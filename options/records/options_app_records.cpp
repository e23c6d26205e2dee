// The application-wide option records and their XML forms.
#include "options/records/options_app_records.h"

#include <bit>

#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "xml/xml_records.h"

using options_records::begin_record;
using options_records::end_record;
using options_records::kept;
using options_records::mandatory;
using options_records::open_record;
using options_records::read_enumerator;

// --- External commands ---------------------------------------------------------------------------

QelDescStr SQxBivaneEnvironmentOptions::default_terminal_command() { return QEL_STR(u"xterm -e sh -c \"$0\""); }

int32_t read_environment_options(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                                 SQxBivaneEnvironmentOptions& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  const QelDescStr empty;
  result = mandatory(serializer.read_string(element, QEL_STR(u"gui_terminal_command"), record.gui_terminal_command));
  if (qel_is_error(result)) return result;
  result = serializer.read_string(element, QEL_STR(u"xsltproc_command"), record.xsltproc_command, empty);
  if (qel_is_error(result)) return result;
  result = serializer.read_string(element, QEL_STR(u"htmlbrowser_command"), record.htmlbrowser_command, empty);
  if (qel_is_error(result)) return result;
  result = serializer.read_string(element, QEL_STR(u"localbrowser_command"), record.localbrowser_command, empty);
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_environment_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, const SQxBivaneEnvironmentOptions& record,
                                  uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  const QelDescStr empty;
  result = serializer.write_string(element, QEL_STR(u"gui_terminal_command"), record.gui_terminal_command, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, QEL_STR(u"xsltproc_command"), record.xsltproc_command, force, empty);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, QEL_STR(u"htmlbrowser_command"), record.htmlbrowser_command, force, empty);
  if (qel_is_error(result)) return result;
  result =
      serializer.write_string(element, QEL_STR(u"localbrowser_command"), record.localbrowser_command, force, empty);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

// --- Favourite languages -------------------------------------------------------------------------

void SQxBivaneLanguagesOptions::fill_defaults() {
  if (!favourite_languages.is_empty()) return;
  // Built aside first: a failed allocation leaves the list empty, not half
  // filled.
  CQELList<QelDescStr> names;
  names.push_back(QEL_STR(u"C / C++"));
  names.push_back(QEL_STR(u"Java"));
  names.push_back(QEL_STR(u"Text"));
  names.push_back(QEL_STR(u"XML"));
  favourite_languages.swap(names);
}

int32_t SQxBivaneLanguagesOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                        XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = read_favourite_languages(serializer, element, *this);
  if (qel_is_error(result)) return result;
  fill_defaults();
  return QEL_OK;
}

int32_t SQxBivaneLanguagesOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                        XmlSerializer::Node* parent, bool force) const {
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = write_favourite_languages(serializer, element, *this, force ? 1 : 0);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

int32_t read_favourite_languages(XmlSerializer& serializer, XmlSerializer::Node* element,
                                 SQxBivaneLanguagesOptions& record) {
  return read_string_list(serializer, element, QEL_STR(u"favourite_languages"), record.favourite_languages,
                          QEL_STR(u"item"));
}

int32_t write_favourite_languages(XmlSerializer& serializer, XmlSerializer::Node* element,
                                  const SQxBivaneLanguagesOptions& record, uint32_t mode) {
  return write_string_list(serializer, element, QEL_STR(u"favourite_languages"), record.favourite_languages, mode,
                           QEL_STR(u"item"));
}

// --- Options handling ----------------------------------------------------------------------------

int32_t read_options_handling(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                              SQxBivaneOptionsHandling& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.read_bool(element, QEL_STR(u"disconnect_isolates_conv_filetype"),
                                record.disconnect_isolates_conv_filetype, true);
  if (qel_is_error(result)) return result;
  result =
      serializer.read_bool(element, QEL_STR(u"zph_reload_accepts_changes"), record.zph_reload_accepts_changes, false);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_int(element, QEL_STR(u"max_sessions_count"), record.max_sessions_count));
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_options_handling(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                               const SQxBivaneOptionsHandling& record, uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(element, QEL_STR(u"disconnect_isolates_conv_filetype"),
                                 record.disconnect_isolates_conv_filetype, force, true);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(element, QEL_STR(u"zph_reload_accepts_changes"), record.zph_reload_accepts_changes,
                                 force, false);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, QEL_STR(u"max_sessions_count"), record.max_sessions_count, force);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

// --- The open-comparison dialog ------------------------------------------------------------------

int32_t read_three_way_outputs(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                               SQxBivaneThreeWayOutputs& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  bool* const flags[] = {&record.output0, &record.output1, &record.output2, &record.output3};
  const QelDescStr names[] = {QEL_STR(u"output0"), QEL_STR(u"output1"), QEL_STR(u"output2"), QEL_STR(u"output3")};
  for (int i = 0; i < 4; ++i) {
    result = mandatory(serializer.read_bool(element, names[i], *flags[i]));
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}

int32_t write_three_way_outputs(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                                const SQxBivaneThreeWayOutputs& record, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  const bool flags[] = {record.output0, record.output1, record.output2, record.output3};
  const QelDescStr names[] = {QEL_STR(u"output0"), QEL_STR(u"output1"), QEL_STR(u"output2"), QEL_STR(u"output3")};
  for (int i = 0; i < 4; ++i) {
    result = serializer.write_bool(element, names[i], flags[i], mode != 0);
    if (qel_is_error(result)) return result;
  }
  return end_record(serializer, element_name, element);
}

int32_t read_open_merge_last_used(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                  const QelDescStr& element_name, SQxBivaneOpenMergeLastUsed& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_bool(element, QEL_STR(u"merge"), record.merge));
  if (qel_is_error(result)) return result;
  result =
      mandatory(read_three_way_outputs(serializer, element, QEL_STR(u"three_way_output"), record.three_way_output));
  if (qel_is_error(result)) return result;
  result = serializer.read_int(element, QEL_STR(u"last_nb_of_sources"), record.last_nb_of_sources, 0);
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_open_merge_last_used(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, const SQxBivaneOpenMergeLastUsed& record,
                                   uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(element, QEL_STR(u"merge"), record.merge, force);
  if (qel_is_error(result)) return result;
  result = write_three_way_outputs(serializer, element, QEL_STR(u"three_way_output"), record.three_way_output, mode);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, QEL_STR(u"last_nb_of_sources"), record.last_nb_of_sources, force, 0);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

// --- Update check --------------------------------------------------------------------------------

QelDateTime SQxBivaneSoftwareUpdateCheck::no_check_date() { return QelDateTime(std::bit_cast<double>(~uint64_t{0})); }

int32_t read_software_update_check(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                   const QelDescStr& element_name, SQxBivaneSoftwareUpdateCheck& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_bool(element, QEL_STR(u"prompt_software_check"), record.prompt_software_check));
  if (qel_is_error(result)) return result;
  int32_t period = 0;
  result = serializer.read_int(element, QEL_STR(u"software_check_period"), period,
                               SQxBivaneSoftwareUpdateCheck::kDefaultPeriod);
  if (qel_is_error(result)) return result;
  record.software_check_period = period;
  result = mandatory(serializer.read_date_time(element, QEL_STR(u"last_software_check"), record.last_software_check));
  if (qel_is_error(result)) return result;
  result = serializer.read_string(element, QEL_STR(u"service_address"), record.service_address, QelDescStr());
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_software_update_check(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                    const QelDescStr& element_name, const SQxBivaneSoftwareUpdateCheck& record,
                                    uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(element, QEL_STR(u"prompt_software_check"), record.prompt_software_check, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, QEL_STR(u"software_check_period"), record.software_check_period, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_date_time(element, QEL_STR(u"last_software_check"), record.last_software_check, false);
  if (qel_is_error(result)) return result;
  if (!record.service_address.is_empty()) {
    result = serializer.write_string(element, QEL_STR(u"service_address"), record.service_address, true);
    if (qel_is_error(result)) return result;
  }
  return end_record(serializer, element_name, element);
}

// --- Keyboard shortcut ---------------------------------------------------------------------------

int32_t read_shortcut(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                      SQxBivaneShortcut& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(element, QEL_STR(u"macro_name"), record.macro_name));
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(element, QEL_STR(u"keys"), record.keys));
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_shortcut(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                       const SQxBivaneShortcut& record, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, QEL_STR(u"macro_name"), record.macro_name, mode != 0);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, QEL_STR(u"keys"), record.keys, mode != 0);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

// --- Remembered search ---------------------------------------------------------------------------

int32_t read_find_entry(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                        SQxBivaneFindEntry& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_string(element, QEL_STR(u"text"), record.text));
  if (qel_is_error(result)) return result;
  // Read aside: the kind changes only when it was read.
  int32_t find_type = 0;
  bool present = false;
  result = kept(read_enumerator(serializer, element, QEL_STR(u"find_type"), find_type,
                                {SQxBivaneFindEntry::kPlainText, SQxBivaneFindEntry::kRegularExpression}),
                &present);
  if (qel_is_error(result)) return result;
  if (present) record.find_type = find_type;
  return QEL_OK;
}

int32_t write_find_entry(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         const SQxBivaneFindEntry& record, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, QEL_STR(u"text"), record.text, mode != 0);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, QEL_STR(u"find_type"), record.find_type, mode != 0);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}

// --- Report options ------------------------------------------------------------------------------

namespace {

struct CssName {
  int32_t value;
  const char16_t* name;
};
constexpr CssName kCssNames[] = {
    {SQxBivaneReportsOptions::kCssInternalColoured, u"internal-coloured"},
    {SQxBivaneReportsOptions::kCssInternalMonochrome, u"internal-monochrome"},
    {SQxBivaneReportsOptions::kCssExternal, u"external"},
};

}  // namespace

QelDescStr SQxBivaneReportsOptions::css_name(int32_t css) {
  for (const CssName& entry : kCssNames)
    if (entry.value == css) return QelDescStr(entry.name);
  return QelDescStr();
}

bool SQxBivaneReportsOptions::parse_css_name(const QelDescStr& text, int32_t* css) {
  for (const CssName& entry : kCssNames) {
    if (text.compare(QelDescStr(entry.name)) == 0) {
      *css = entry.value;
      return true;
    }
  }
  return false;
}

int32_t read_reports_options(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                             SQxBivaneReportsOptions& record) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_bool(element, QEL_STR(u"legend"), record.legend));
  if (qel_is_error(result)) return result;
  int32_t css = 0;
  result = mandatory(read_enumerator(serializer, element, QEL_STR(u"css"), css,
                                     {SQxBivaneReportsOptions::kCssInternalColoured,
                                      SQxBivaneReportsOptions::kCssInternalMonochrome,
                                      SQxBivaneReportsOptions::kCssExternal}));
  if (qel_is_error(result)) return result;
  record.css = css;
  result = mandatory(serializer.read_string(element, QEL_STR(u"css_path"), record.css_path));
  if (qel_is_error(result)) return result;
  result = mandatory(serializer.read_bool(element, QEL_STR(u"generate_subdocuments_in_subfolder"),
                                          record.generate_subdocuments_in_subfolder));
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_reports_options(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                              const SQxBivaneReportsOptions& record, uint32_t mode) {
  const bool force = mode != 0;
  XmlSerializer::Node* element = nullptr;
  int32_t result = begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(element, QEL_STR(u"legend"), record.legend, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, QEL_STR(u"css"), record.css, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, QEL_STR(u"css_path"), record.css_path, force);
  if (qel_is_error(result)) return result;
  result = serializer.write_bool(element, QEL_STR(u"generate_subdocuments_in_subfolder"),
                                 record.generate_subdocuments_in_subfolder, force);
  if (qel_is_error(result)) return result;
  return end_record(serializer, element_name, element);
}
