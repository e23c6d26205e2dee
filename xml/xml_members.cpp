// The presence rules of described members.
#include "xml/xml_members.h"

#include "foundation/core/qel_translate.h"

namespace xml_members {

int32_t mandatory_result(int32_t result) {
  if (result != QEL_ERR_XML_NODE) return result;
  QelError::clear_thread_description();
  return QEL_ERR_BAD_FORMAT;
}

int32_t kept_result(int32_t result) {
  if (result != QEL_ERR_XML_NODE) return result;
  QelError::clear_thread_description();
  return QEL_OK;
}

int32_t absent_result(int32_t result, Presence presence) {
  if (presence == Presence::required) return result;
  return presence == Presence::mandatory ? mandatory_result(result) : kept_result(result);
}

int32_t read_lenient_colour(XmlSerializer& serializer, const XmlSerializer::Node* node, const QelDescStr& name,
                            QelColour& out, std::optional<QelColour> default_value) {
  QelDescStr text;
  const int32_t result = serializer.read_attribute(node, name, text);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    out = default_value ? *default_value : QelColour(0, 0, 0, 0);
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  QelColour value;
  if (qel_is_error(value.parse(text).code())) {
    QelError::clear_thread_description();
    value = QelColour(0, 0, 0, 0);
  }
  out = value;
  return QEL_OK;
}

int32_t invalid_enumerator(int64_t value, const QelDescStr& name) {
  QelDescStr number(u"", 0);
  (void)number.append_int64(value, 10);
  // Stored as the thread's description, which the caller's code carries.
  (void)QelError(QEL_ERR_BAD_FORMAT, qel_translate(u"'$0' is not a valid value for '$1'"), number, name, QelDescStr(),
                 QelDescStr(), QelDescStr());
  return QEL_ERR_BAD_FORMAT;
}

}  // namespace xml_members
