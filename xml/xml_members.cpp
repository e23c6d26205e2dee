// The presence rules of described members.
#include "xml/xml_members.h"

#include "foundation/core/qel_translate.h"
#include "script/builtins/qel_builtin_array.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/qel_gc.h"
#include "script/qel_scriptable.h"
#include "script/qel_script_errors.h"

namespace xml_members {

// Turns the serializer's code for an absent node into what a member's presence rule asks for, and
// gives scripts their view of string lists. Only QEL_ERR_XML_NODE is translated; other codes pass
// through unchanged. Where absence is settled here, the thread's description is cleared as well,
// so that no text about the missing node outlives it.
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
  // The remaining rules all end in kept_result: a default, where there is one, was already handed
  // to the read, so absence is no failure.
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
  // Failures other than absence still go back to the caller, with out unchanged.
  if (qel_is_error(result)) return result;
  QelColour value;
  if (qel_is_error(value.parse(text).code())) {
    QelError::clear_thread_description();
    // Text that does not parse gives this unset colour; default_value serves only an absent
    // attribute.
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

namespace {

// The array is filled in a local and handed to out at the end, so a failure halfway leaves out as
// it was.
int32_t get_string_list(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  int32_t code = 0;
  QelIGCVariant array(stack);
  if (!qel_new_array(code, stack, array)) return code;
  uint32_t index = 0;
  for (const QelDescStr& text : *static_cast<const CQELList<QelDescStr>*>(address)) {
    if (!qel_array_put_string(code, stack, array.object(), index++, qel_utf16(text))) return code;
  }
  out = array;
  return 0;
}

int32_t set_string_list(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  QelScriptableObject* source = value.object();
  if (!source) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  // The length is read once, before any item; a length of 0 empties the list.
  const uint32_t count = qel_get_array_like_length(code, stack, *source);
  if (code) return code;
  CQELList<QelDescStr> texts;
  for (uint32_t i = 0; i < count; ++i) {
    QelDescStr text;
    source->get_member_as_string(code, SQelMemberName::from_index(static_cast<int32_t>(i)), stack, text);
    if (code) return code;
    texts.push_back(std::move(text));
  }
  *static_cast<CQELList<QelDescStr>*>(address) = std::move(texts);
  return 0;
}

}  // namespace

// The setter comes first and the getter second.
const SQelTypeDescription string_list_type{&set_string_list, &get_string_list};

}  // namespace xml_members
