/*
 * Carries URL components between a VqUri and a script object, in both directions. The typed
 * readers share read_defined_member as their presence test and write their out parameter only once
 * the conversion has succeeded, so a caller can preload a fallback. Reading into a URL sets the
 * components one by one but collects user and password first, because they are set together;
 * writing back turns each component into a string member.
 */
#include "vfs/vfs_url_fields.h"

#include "script/qel_gc.h"
#include "script/qel_runtime.h"

bool read_defined_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name,
                         QelIGCVariant& value) {
  int32_t code = 0;
  object.get_member_value(code, SQelMemberName::from_text(QelDescStr(name)), stack, value);
  return code == 0 && !value.is_undefined() && !value.is_empty();
}

bool read_text_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, QelDescStr& out) {
  QelIGCVariant value(stack);
  if (!read_defined_member(stack, object, name, value)) return false;
  int32_t code = 0;
  // Converted into a local first: the caller's out must keep its old value when the conversion
  // fails, and url_fields_from_script_object relies on that for the credentials.
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return false;
  out = text;
  return true;
}

bool read_bool_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, bool& out) {
  QelIGCVariant value(stack);
  if (!read_defined_member(stack, object, name, value)) return false;
  int32_t code = 0;
  bool read = false;
  stack.runtime()->to_boolean(code, stack, value, read);
  if (code) return false;
  out = read;
  return true;
}

bool read_int32_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, int32_t& out) {
  QelIGCVariant value(stack);
  if (!read_defined_member(stack, object, name, value)) return false;
  int32_t code = 0;
  int32_t read = 0;
  stack.runtime()->to_int32(code, stack, value, read);
  if (code) return false;
  out = read;
  return true;
}

namespace {

bool read_string(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, wxString& out) {
  QelDescStr text;
  if (!read_text_member(stack, object, name, text)) return false;
  out = text.to_wx_string();
  return true;
}

}  // namespace

void url_fields_from_script_object(QelInterpretStack& stack, QelScriptableObject& object, VqUri& url_value) {
  // Seeded from the URL because set_user_info below takes both parts at once. With user "a" and
  // password "b" in the URL, an object holding just user "c" ends as "c" and "b".
  wxString user = url_value.GetUser();
  wxString password = url_value.HasUserInfo() ? url_value.GetPassword() : wxString();
  wxString text;
  // The buffer is reused by the reads below. Each setter runs only when its own read succeeded, so
  // text left from an earlier member cannot end up in another component.
  if (read_string(stack, object, u"scheme", text)) url_value.set_scheme(text);
  if (read_string(stack, object, u"server", text)) url_value.set_server(text);
  {
    QelIGCVariant value(stack);
    if (read_defined_member(stack, object, u"port", value)) {
      int32_t code = 0;
      int32_t port = 0;
      stack.runtime()->to_int32(code, stack, value, port);
      if (code == 0) url_value.set_port(static_cast<uint32_t>(port));
    }
  }
  if (read_string(stack, object, u"path", text)) url_value.set_path(text);
  if (read_string(stack, object, u"query", text)) url_value.set_query(text);
  if (read_string(stack, object, u"fragment", text)) url_value.set_fragment(text);
  // The result can be ignored: on false the seeded password, and likewise the user below, is still
  // in place.
  read_string(stack, object, u"password", password);
  read_string(stack, object, u"user", user);
  url_value.set_user_info(user, password);
}

int32_t url_fields_to_script_object(QelInterpretStack& stack, const VqUri& url_value, QelScriptableObject& object) {
  // These names must match the ones url_fields_from_script_object reads. A row is written even
  // when its text is empty, so reading the object back finds the member present.
  const struct {
    const char16_t* name;
    wxString text;
  } members[] = {{u"scheme", url_value.GetScheme()}, {u"server", url_value.GetServer()},
                 {u"port", url_value.GetPort()},     {u"path", url_value.GetPath()},
                 {u"query", url_value.GetQuery()},   {u"fragment", url_value.GetFragment()},
                 {u"password", url_value.GetPassword()}, {u"user", url_value.GetUser()}};
  int32_t first = 0;
  for (const auto& member : members) {
    QelIGCVariant value(stack);
    value.assign_string(QelDescStr(member.text));
    int32_t code = 0;
    object.put_member(code, SQelMemberName::from_text(QelDescStr(member.name)), stack, value);
    if (code && !first) first = code;
  }
  return first;
}
