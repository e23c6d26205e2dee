/*
 * Lets scripts read registry keys by passing UTF-8 paths and names to platform::RegistryKey and
 * turning the UTF-8 it gives back into UTF-16 script strings. One function reads a single value;
 * the two listings share one routine and are told apart by the member id in their table row. Each
 * call converts and checks its arguments first, then opens its own local key, so no state lasts
 * between calls. A key that does not open raises no script error: the caller sees undefined or
 * null.
 */
#include "script/builtins/qel_registry_object.h"

#include <string>

#include "platform/registry.h"
#include "script/builtins/qel_builtin_regexp.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"

namespace {

enum : int32_t { id_values = 0, id_subkeys = 1 };

std::string utf8_of(const QelDescStr& text) {
  // Empty text returns early, so its data pointer never reaches the std::string constructor. Other
  // text is copied by byte length and needs no terminator.
  if (text.is_empty()) return std::string();
  QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

QelDescStr text_of(const std::string& utf8) {
  if (utf8.empty()) return QelDescStr(u"", 0);
  return qel_utf16(QelDescStr(utf8.data(), static_cast<int64_t>(utf8.size()), QelEncoding::utf8));
}

int32_t registry_get_value(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                           QelVariant& result, int32_t, bool) {
  code = 0;
  QelDescStr path, name(u"", 0);
  if (!qel_read_string(code, stack, 0, argument_count, path)) return code;
  if (qel_argument_given(stack, 1, argument_count) && !qel_read_string(code, stack, 1, argument_count, name))
    return code;
  // Set before the key is opened, so a missing key and a missing value both end as undefined with
  // code 0.
  result.reset();
  platform::RegistryKey key;
  if (!key.open(utf8_of(path))) return 0;
  const std::string value_name = utf8_of(name);
  int32_t number = 0;
  // The number query comes first; text is tried only when it fails.
  if (key.query_number(value_name, number)) return result.number_result(number);
  std::string text;
  if (key.query_text(value_name, text)) return result.string_result(text_of(text));
  return 0;
}

int32_t registry_list(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                      QelVariant& result, int32_t member_id, bool) {
  code = 0;
  QelDescStr path;
  if (!qel_read_string(code, stack, 0, argument_count, path)) return code;
  QelJavaScriptRegExp* filter = nullptr;
  if (qel_argument_given(stack, 1, argument_count) &&
      !stack.get_argument(1, argument_count).get_object_of_class(filter)) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"when used, parameter 1 should be a RegExp object"));
    return code;
  }
  // The filter is a raw pointer into a script object; the holder keeps that object's value while
  // the array and its strings are allocated.
  QelIGCVariant filter_holder(stack, stack.get_argument(1, argument_count));
  platform::RegistryKey key;
  if (!key.open(utf8_of(path))) {
    result.set_null();
    return 0;
  }
  QelIGCVariant array(stack);
  if (!qel_new_array(code, stack, array)) return code;
  uint32_t index = 0;
  for (const std::string& name : member_id == id_subkeys ? key.subkey_names() : key.value_names()) {
    const QelDescStr text = text_of(name);
    // A rejected name does not advance the index, so the array has no holes: of a, b, c with b
    // rejected, a gets 0 and c gets 1.
    if (filter && !filter->searched_pattern().match(text, nullptr, 0)) continue;
    if (!qel_array_put_string(code, stack, array.object(), index++, text)) return code;
  }
  result = array;
  return 0;
}

const SQelScriptMemberEntry kFunctions[] = {
    {QEL_STR(u"get_value"), 0, 0, &registry_get_value, nullptr, 2},
    {QEL_STR(u"get_values_list"), id_values, 0, &registry_list, nullptr, 2},
    {QEL_STR(u"get_subkeys_list"), id_subkeys, 0, &registry_list, nullptr, 2},
};

const SQelScriptMemberEntry kRegistry[] = {
    {QEL_STR(u"Registry"), 0, 0, nullptr, nullptr, 0, QelDescStr(), nullptr, kFunctions, 3},
};

}  // namespace

int32_t qel_install_registry(QelInterpreterInstance& instance, QelInterpretObject* target) {
  const SQelScriptRegistration registration{kRegistry, 1, nullptr, 0};
  return instance.register_classes(registration, target);
}
