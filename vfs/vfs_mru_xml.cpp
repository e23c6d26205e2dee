// Remembered URLs and their lists in XML.
#include "vfs/vfs_mru_xml.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_polymorphic.h"
#include "xml/xml_record_list.h"

namespace {

const QelDescStr kUrl = QEL_STR(u"url");
const QelDescStr kDate = QEL_STR(u"date");

}  // namespace

// Fills the entry in place, URL first and date second, so a failure at the date leaves the entry
// with the new URL already in it.
int32_t read_recent_url(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                        SQxBivaneRecentUrl& entry) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // Only URL classes are made from the file's "class".
  result = create_serializable_from_xml(entry.url, serializer, kUrl, element);
  if (qel_is_error(result)) return result;
  result = serializer.read_date_time(element, kDate, entry.date);
  // The code is translated because QEL_ERR_XML_NODE from this function means that the entry's own
  // element is absent; an entry that is there but lacks its date has to look different to the
  // caller.
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_ERR_BAD_FORMAT;
  }
  // Codes below the error range are folded into QEL_OK, so callers see either success or an error.
  return qel_is_error(result) ? result : QEL_OK;
}

int32_t write_recent_url(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         const SQxBivaneRecentUrl& entry, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // A null URL is passed on as null; any mode other than 0 becomes the writer's force flag.
  result = write_polymorphic_object(serializer, element, kUrl, entry.url.get(), mode != 0);
  if (qel_is_error(result)) return result;
  // Without a default the date is always written, the undefined one too.
  result = serializer.write_date_time(element, kDate, entry.date, false);
  if (qel_is_error(result)) return result;
  // With an empty name, end_element is not called here.
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t read_recent_url_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                             QxRecentUrlList& list, const QelDescStr& item_name) {
  // The list template does the iteration; read_recent_url is its per-item step, fixed at compile
  // time.
  return read_record_list<read_recent_url>(serializer, parent, list_name, list, item_name);
}

int32_t write_recent_url_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                              const QxRecentUrlList& list, uint32_t mode, const QelDescStr& item_name) {
  // The counterpart of the reader: both must be given the same list and item names for a list to
  // be found again.
  return write_record_list<write_recent_url>(serializer, parent, list_name, list, mode, item_name);
}
