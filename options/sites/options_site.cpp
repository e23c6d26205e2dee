// The site record and the sites collection.
#include "options/sites/options_site.h"

#include "foundation/core/qel_error.h"
#include "xml/xml_polymorphic.h"

// Registered under the configuration objects, its true base: the options
// model reads configuration members only into classes of that kind.
wxIMPLEMENT_DYNAMIC_CLASS(SQxBivaneSite, IQxConfigurationObject);

namespace {

// Built on the first call and then shared by save and load, so both use the same spelling of the
// name.
const QelDescStr& site_name_attribute() {
  static const QelDescStr name = QEL_STR(u"site_name");
  return name;
}

const QelDescStr& base_url_element() {
  static const QelDescStr name = QEL_STR(u"base_url");
  return name;
}

}  // namespace

SQxBivaneSite& SQxBivaneSite::operator=(const SQxBivaneSite& other) {
  // Transferring or assigning a site to itself also ends here and changes nothing.
  if (this == &other) return *this;
  site_name = other.site_name;
  // The smart pointer takes the new reference before it drops the old one,
  // and does nothing for the same object.
  base_url = other.base_url;
  return *this;
}

int32_t SQxBivaneSite::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                            bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, site_name_attribute(), site_name, force);
  if (qel_is_error(result)) return result;
  result = write_polymorphic_object(serializer, element, base_url_element(), base_url.get(), force);
  if (qel_is_error(result)) return result;
  // With an empty name the members went into parent itself, which its owner ends. The error
  // returns above leave a begun element open.
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t SQxBivaneSite::load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.read_string(element, site_name_attribute(), site_name);
  // Only absence is recoded, so that a site without its name is not mistaken for an absent site
  // element, which open_element reports above. Other errors pass through below.
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_ERR_BAD_FORMAT;
  }
  if (qel_is_error(result)) return result;
  // A failure here leaves the new site_name already in place, so a failed load can leave the site
  // half changed.
  result = create_serializable_from_xml(base_url, serializer, base_url_element(), element);
  return qel_is_error(result) ? result : QEL_OK;
}

// The class test comes before the assignment, so a source of another class throws with this site
// unchanged.
void SQxBivaneSite::transfer(const IQxConfigurationObject& source) { *this = require_class<SQxBivaneSite>(source); }

void SQxBivaneSite::assign(const IQxConfigurationObject& source) { *this = require_class<SQxBivaneSite>(source); }

bool SQxBivaneSite::is_equal(const IQxConfigurationObject& other_object) const {
  const SQxBivaneSite& other = require_class<SQxBivaneSite>(other_object);
  if (site_name.compare(other.site_name, 0) != 0) return false;
  // Two sites without a URL meet here as null and null, and count as equal. With only one null,
  // the next line answers false before equals is called.
  if (base_url.get() == other.base_url.get()) return true;
  return base_url && other.base_url && base_url->equals(other.base_url.get());
}

QxSiteCollection::QxSiteCollection() : QxConstrainedConfig<SQxBivaneSite>(true, true, false) {
  // Both names belong to the saved form, so changing either would no longer match settings files
  // already written.
  set_key_attribute_name(QEL_STR(u"order"));
  set_value_element_name(QEL_STR(u"site"));
}
