// The application-wide option records and their XML forms.
#include "options/records/options_app_records.h"

#include <bit>

#include "foundation/core/qel_error_codes.h"
#include "options/records/options_record_members.h"
#include "xml/xml_members.h"
#include "xml/xml_records.h"


// --- External commands ---------------------------------------------------------------------------

QelDescStr SQxBivaneEnvironmentOptions::default_terminal_command() { return QEL_STR(u"xterm -e sh -c \"$0\""); }

// --- Favourite languages -------------------------------------------------------------------------

void SQxBivaneLanguagesOptions::fill_defaults() {
  // One name is enough to keep the user's list, so repeated calls add nothing.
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
  const int32_t result = xml_members::read_record(serializer, parent, element_name, *this);
  // A failed read returns before the defaults are filled in, so the list stays as the reader left
  // it.
  if (qel_is_error(result)) return result;
  fill_defaults();
  // Any result that is not an error is folded into QEL_OK.
  return QEL_OK;
}

int32_t SQxBivaneLanguagesOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                        XmlSerializer::Node* parent, bool force) const {
  // The list is written as it stands: an empty one stays empty in the file, and the next
  // successful load turns it into the four defaults.
  return xml_members::write_forced_record(serializer, parent, element_name, *this, force);
}

// --- Update check --------------------------------------------------------------------------------

QelDateTime SQxBivaneSoftwareUpdateCheck::no_check_date() { return QelDateTime(std::bit_cast<double>(~uint64_t{0})); }

// --- Report options ------------------------------------------------------------------------------

namespace {

struct CssName {
  int32_t value;
  const char16_t* name;
};
// The one table behind both directions, so css_name and parse_css_name cannot disagree; a new
// style sheet needs its row here as well as its constant.
constexpr CssName kCssNames[] = {
    {SQxBivaneReportsOptions::kCssInternalColoured, u"internal-coloured"},
    {SQxBivaneReportsOptions::kCssInternalMonochrome, u"internal-monochrome"},
    {SQxBivaneReportsOptions::kCssExternal, u"external"},
};

}  // namespace

QelDescStr SQxBivaneReportsOptions::css_name(int32_t css) {
  // Scans by value: 1 passes the first row and returns "internal-monochrome", while 7 matches no
  // row and falls through to the empty text.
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
  // No row matched: *css has not been written, so the caller's earlier value survives.
  return false;
}

