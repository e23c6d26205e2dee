// The application-wide option records and their XML forms.
#include "options/records/options_app_records.h"

#include <bit>

#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "xml/xml_members.h"
#include "xml/xml_records.h"

using options_records::begin_record;
using options_records::end_record;
using options_records::open_record;

// --- External commands ---------------------------------------------------------------------------

QelDescStr SQxBivaneEnvironmentOptions::default_terminal_command() { return QEL_STR(u"xterm -e sh -c \"$0\""); }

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

// --- Update check --------------------------------------------------------------------------------

QelDateTime SQxBivaneSoftwareUpdateCheck::no_check_date() { return QelDateTime(std::bit_cast<double>(~uint64_t{0})); }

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

