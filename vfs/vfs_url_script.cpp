/*
 * Makes native URL objects usable from scripts as the class "URL". The registration tables lead
 * calls to url_constructor, url_method and url_edit, while property access arrives at the
 * IQxDCVFSUrl overrides, which try the fixed member table first and then fall back to the
 * structured object. Texts become URLs in make_url, shared by the constructor and by
 * url_from_script_value, which contains() and record members use. Failures travel as integer
 * codes, and make_url also raises them on the stack, so its callers just pass the code on.
 */
#include "vfs/vfs_url_script.h"

#include <iterator>

#include "foundation/core/qel_error_codes.h"
#include "script/host/qel_soi_table.h"
#include "script/qel_gc.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_script_object.h"

namespace {

// The ids tie the rows below to the switch in get_own_member. They start at 0 because id_of
// answers -1 for a name that is not in the table. member_properties has no case there and is
// reached through the default, so a new id without its own case would answer with the properties
// object.
enum UrlMember : int32_t {
  member_path = 0,
  member_editable_path = 1,
  member_browser_path = 2,
  member_title = 3,
  member_properties = 4,
};

const SQelSOI kUrlMemberRows[] = {
    {QEL_STR(u"path"), member_path, 0, 0},
    {QEL_STR(u"editable_path"), member_editable_path, 0, 0},
    {QEL_STR(u"browser_path"), member_browser_path, 0, 0},
    {QEL_STR(u"title"), member_title, 0, 0},
    {QEL_STR(u"properties"), member_properties, 0, 0},
};

SQelSOITable g_url_members(kUrlMemberRows, std::size(kUrlMemberRows));

// Lookups come through here so that use() has seen the stack's runtime before the table is asked
// for an id.
const SQelSOITable& url_members(QelInterpretStack& stack) { return g_url_members.use(*stack.runtime()); }

// id_edit appears only in the statics table; url_method has no case for it, since url_edit is a
// function of its own and ignores the id.
enum MethodId : int32_t { id_to_string = 1, id_compose, id_contains, id_is_target_folder, id_edit };

// The code of the put is dropped, so a flag that cannot be written does not stop get_own_member
// from finishing the properties object.
void put_value(QelScriptableObject& object, const char16_t* name, QelInterpretStack& stack, const QelVariant& value) {
  int32_t code = 0;
  object.put_member(code, SQelMemberName::from_text(QelDescStr(name)), stack, value);
}

// The boolean member of the options object (absent: false).
bool option_flag(int32_t& code, QelInterpretStack& stack, QelScriptableObject& options, const char16_t* name) {
  // The caller must pass code as 0: for an undefined member the function returns without touching
  // it. A failed read is judged only by the value it leaves, while a failed conversion is reported
  // through code.
  QelIGCVariant value(stack);
  int32_t ignored = 0;
  options.get_member_value(ignored, SQelMemberName::from_text(QelDescStr(name)), stack, value);
  if (value.is_undefined()) return false;
  bool out = false;
  stack.runtime()->to_boolean(code, stack, value, out);
  return out;
}

// The URL of the constructor's arguments; a failure is raised on the stack
// and its code returned.
int32_t make_url(int32_t& code, QelInterpretStack& stack, const QelVariant& text_value,
                 const QelVariant* options_value, QxUrlPtr& out) {
  code = 0;
  // Emptied before anything can fail, so a caller never finds a previous URL in out next to a
  // failure code.
  out.reset();
  QelDescStr text;
  // The text is converted before the options are looked at, so when both arguments are bad the
  // text's failure is the one reported.
  stack.runtime()->to_string(code, stack, text_value, text);
  if (code) return code;
  SQxUrlCreation creation;
  QelScriptableObject* options = nullptr;
  // Undefined or empty options count as not given. Any other value must yield an object, otherwise
  // the type error below is raised.
  if (options_value && !options_value->is_undefined() && !options_value->is_empty()) {
    options = options_value->object();
    if (!options) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"parameter 1 when present, should be an Object"));
      return code;
    }
    // auto_delete is never set from a script.
    if (option_flag(code, stack, *options, u"no_mru")) creation.flags |= QxUrlFlag::kNoMru;
    // Checked after each flag, so that a failed conversion ends the call before another member is
    // read or the URL is created.
    if (code) return code;
    if (option_flag(code, stack, *options, u"read_only")) creation.flags |= QxUrlFlag::kReadOnly;
    if (code) return code;
  }
  try {
    // A QelError thrown here is turned into a script error on the stack instead of passing through
    // the interpreter's call. The options go along as well, and are null when none were given.
    create_url_from_string(out, text, creation, options);
  } catch (const QelError& error) {
    stack.raise_native_error(code, QelSavedError(error));
    return code;
  }
  // Creation can also end without an exception and without a URL. Raising here means that a code
  // of 0 from make_url comes with a URL in out.
  if (!out) stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"empty url string"));
  return code;
}

int32_t store_url(QelInterpretStack& stack, IQxDCVFSUrl* url, QelVariant& result) {
  stack.runtime()->store_object(result, url);
  return 0;
}

// URL(text [, options]), with or without new.
int32_t url_constructor(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                        QelVariant& result, int32_t, bool) {
  // URL("x") has an argument count of 1, so make_url gets a null options pointer and the second
  // slot is never examined.
  QelIGCVariant text(stack, stack.get_argument(0, argument_count));
  QelIGCVariant options(stack, stack.get_argument(1, argument_count));
  QxUrlPtr url;
  if (make_url(code, stack, text, argument_count > 1 ? &options : nullptr, url)) return code;
  return store_url(stack, url.get(), result);
}

// The URL's code raised as a script error (nothing below QEL_ERR_FIRST).
int32_t raise_failure(int32_t& code, QelInterpretStack& stack, const QelError& error) {
  // Starts from 0, so an error below QEL_ERR_FIRST raises nothing and the call counts as
  // successful.
  code = 0;
  if (error.code() >= QEL_ERR_FIRST) stack.raise_native_error(code, QelSavedError(error));
  return code;
}

// One entry point for the methods in kUrlMethods, told apart by member_id. A new method needs its
// id, its table row and a case here; an id without a case ends in QEL_SCRIPT_UNREACHABLE_STATE.
int32_t url_method(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                   QelVariant& result, int32_t member_id, bool) {
  code = 0;
  // The function object has checked the class of this already.
  IQxDCVFSUrl* url = qel_object_cast<IQxDCVFSUrl>(self);
  if (!url) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  switch (member_id) {
    case id_to_string: {
      QelDescStr text;
      url->get_display_string(text);
      return result.string_result(text.to_wide());
    }
    case id_compose: {
      QelIGCVariant argument(stack, stack.get_argument(0, argument_count));
      QelDescStr relative;
      stack.runtime()->to_string(code, stack, argument, relative);
      if (code) return code;
      QelSmartPtr<IQxDCFileSystem> file_system;
      url->get_file_system(file_system);
      // This exception leaves url_method, which has no handler of its own. A failure of
      // get_relative_url, by contrast, comes back as an answer and is raised on the stack.
      if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL with no file system associated in bind"));
      QxUrlPtr composed;
      const QelError answer = file_system->get_relative_url(url, relative, composed);
      if (answer.code() >= QEL_ERR_FIRST) return raise_failure(code, stack, answer);
      return store_url(stack, composed.get(), result);
    }
    case id_contains: {
      QelIGCVariant argument(stack, stack.get_argument(0, argument_count));
      QxUrlPtr other;
      const QelError converted = url_from_script_value(stack, argument, other);
      // url_from_script_value has already raised the failure on the stack, so only the code is
      // handed on; raise_failure would raise it a second time.
      if (converted.code()) return code = converted.code();
      // An undefined argument converts successfully to no URL at all. The test of other then gives
      // false and keeps a null pointer away from contains().
      return result.boolean_result(other && url->contains(other.get(), false));
    }
    case id_is_target_folder: {
      bool folder = false;
      QelInterpreterInstance* instance = stack.instance();
      // The user interface is null when the stack has no instance. Answers below QEL_ERR_FIRST are
      // not failures, and the folder flag is returned for them.
      const QelError answer = url->is_folder(folder, instance ? instance->get_user_interface() : nullptr, true);
      if (answer.code() >= QEL_ERR_FIRST) return raise_failure(code, stack, answer);
      return result.boolean_result(folder);
    }
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

// URL.edit(a, b): nothing, undefined.
int32_t url_edit(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack&, QelVariant& result, int32_t,
                 bool) {
  code = 0;
  result.reset();
  return 0;
}

// The class info in each row is what the function object checks self against before it calls
// url_method.
const SQelScriptMemberEntry kUrlMethods[] = {
    {QEL_STR(u"toString"), id_to_string, 0, &url_method, nullptr, 0, QelDescStr(), wxCLASSINFO(IQxDCVFSUrl)},
    {QEL_STR(u"compose"), id_compose, 0, &url_method, nullptr, 1, QelDescStr(), wxCLASSINFO(IQxDCVFSUrl)},
    {QEL_STR(u"contains"), id_contains, 0, &url_method, nullptr, 1, QelDescStr(), wxCLASSINFO(IQxDCVFSUrl)},
    {QEL_STR(u"is_target_folder"), id_is_target_folder, 0, &url_method, nullptr, 0, QelDescStr(),
     wxCLASSINFO(IQxDCVFSUrl)},
};

// No class info is given here: edit hangs on the constructor rather than on a URL, and url_edit
// never looks at its self argument.
const SQelScriptMemberEntry kUrlStatics[] = {
    {QEL_STR(u"edit"), id_edit, 0, &url_edit, nullptr, 2},
};

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"URL"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kUrlMethods, std::size(kUrlMethods)},
};

// url_constructor fills both function slots, which is why URL(x) and new URL(x) give the same
// result. It ignores self and stores the URL object it made.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"URL"), 0, 0, &url_constructor, &url_constructor, 1, QEL_STR(u"URL"), nullptr, kUrlStatics,
     std::size(kUrlStatics)},
};

// The address must hold a QxUrlPtr. The value is converted into a local first, so a failed
// conversion leaves the record's old URL in place, while undefined converts to a null pointer and
// clears it.
int32_t set_url_member(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  QxUrlPtr url;
  const QelError converted = url_from_script_value(stack, value, url);
  if (converted.code()) return converted.code();
  *static_cast<QxUrlPtr*>(address) = url;
  return 0;
}

int32_t get_url_member(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  stack.runtime()->store_object(out, static_cast<QxUrlPtr*>(address)->get());
  return 0;
}

}  // namespace

const SQelTypeDescription qx_type_url = {&set_url_member, &get_url_member};

// --- the members of URL objects ------------------------------------------------------------

void IQxDCVFSUrl::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                 QelVariant& out) {
  code = 0;
  // The fixed names win over properties of the same name in the object's member table. A method
  // name such as "toString" is not among the rows, gives -1 and, on a URL without a member table,
  // ends in QEL_SCRIPT_GET_VALUE_FAILED, which sends the lookup on to the prototype.
  const int32_t id = url_members(stack).id_of(key);
  if (id == -1) {
    // Without a member table of its own nothing else is there: the name
    // is looked up on the prototype.
    if (!get_member_table()) {
      QelError::clear_thread_description();
      code = QEL_SCRIPT_GET_VALUE_FAILED;
      return;
    }
    QelInterpreter::StructuredObject::get_own_member(code, key, stack, out);
    return;
  }
  switch (id) {
    case member_path:
    case member_browser_path: {
      CQELFileName path;
      if (id == member_path)
        get_path(path);
      else
        get_browser_path(path);
      out.assign_string(path.get_path().to_wide());
      return;
    }
    // Both names give the same display string that toString() returns.
    case member_editable_path:
    case member_title: {
      QelDescStr text;
      get_display_string(text);
      out.assign_string(text.to_wide());
      return;
    }
    default: break;
  }
  // The properties object, made once.
  if (!m_properties) {
    QelIGCVariant made(stack);
    stack.runtime()->new_object(code, made);
    // m_properties is still null at this point, so a later read tries again.
    if (code) return;
    QelScriptableObject* object = made.object();
    // Without an instance the fill is skipped, and the object that is then kept has only the three
    // flags.
    if (QelInterpreterInstance* instance = stack.instance()) fill_script_object(*instance, object);
    const struct {
      const char16_t* name;
      uint32_t flag;
    } flags[] = {{u"auto_delete", QxUrlFlag::kAutoDelete},
                 {u"no_mru", QxUrlFlag::kNoMru},
                 {u"read_only", QxUrlFlag::kReadOnly}};
    // Put after the fill, so these names are written over fields of the same name that
    // fill_script_object may have set.
    for (const auto& flag : flags) {
      QelIGCVariant value(stack);
      // With only kReadOnly set in m_flags, read_only becomes true and the other two false. The
      // values are copies: later changes to m_flags do not show in the object, and script writes
      // to it do not reach m_flags.
      value.set_boolean((m_flags & flag.flag) != 0);
      put_value(*object, flag.name, stack, value);
    }
    // Stored only when complete, so an exception during the fill leaves no half-built object
    // behind. From here on mark_references has to report it to the collector.
    m_properties = object;
  }
  out.set_object(m_properties);
}

bool IQxDCVFSUrl::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                            bool* writable) {
  if (url_members(stack).attributes_of(key, enumerable, writable)) return true;
  return QelInterpreter::StructuredObject::get_own_member_attributes(key, stack, enumerable, writable);
}

void IQxDCVFSUrl::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) {
  QelInterpreter::StructuredObject::enumerate_own_members(stack, list, include_hidden);
  // The fixed members are listed only when hidden ones are asked for; an ordinary enumeration
  // shows just what the structured object has.
  if (include_hidden) url_members(stack).enumerate(list, true);
}

// Makes the fixed members read-only: for "title" the id is 3, not -1, so the put is refused. Other
// names follow the structured object's rules, and delete_member below draws the same line.
bool IQxDCVFSUrl::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  if (url_members(stack).id_of(key) != -1) return false;
  return QelInterpreter::StructuredObject::can_put(key, stack);
}

bool IQxDCVFSUrl::delete_member(const SQelMemberName& key, QelInterpretStack& stack) {
  if (url_members(stack).id_of(key) != -1) return false;
  return QelInterpreter::StructuredObject::delete_member(key, stack);
}

void IQxDCVFSUrl::mark_references(QelInterpretRuntime& runtime) {
  QelInterpreter::StructuredObject::mark_references(runtime);
  // The properties object is held by this field and not by the member table, so the base class
  // call does not cover it. Without this mark it could be collected while the URL still points to
  // it.
  if (m_properties) runtime.mark_object(m_properties);
}

// --- conversion and registration -------------------------------------------------------------

QelError url_from_script_value(QelInterpretStack& stack, const QelVariant& value, QxUrlPtr& out) {
  out.reset();
  // Success with a null out: callers have to test the pointer as well as the code.
  if (value.is_undefined() || value.is_empty()) return QelError(QEL_OK);
  if (IQxDCVFSUrl* url = qel_object_cast<IQxDCVFSUrl>(value.object())) {
    // The script's own URL object is shared, so no text conversion takes place and its flags stay
    // as they are.
    out = url;
    return QelError(QEL_OK);
  }
  int32_t code = 0;
  // No options are passed, so a URL made from a plain text keeps the default creation flags. The
  // return value is the same code that is already in the local.
  make_url(code, stack, value, nullptr, out);
  return QelError(code);
}

QelError register_vfs_script_classes(QelInterpreterInstance& instance) {
  // Once per instance: every thread's interpreter gets its own.
  QelIGCVariant present(instance.stack());
  // The global "URL" serves as the sign that the classes are registered; if it is already an
  // object, the registration is skipped and code stays 0.
  instance.get_global(present, QEL_STR(u"URL"));
  int32_t code = 0;
  if (!present.is_object()) {
    // The class-wide member tables, once per process.
    g_url_members.use(*instance.stack().runtime());
    const SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
    code = instance.register_classes(registration, nullptr);
  }
  // Runs on every call, even when the class was already there or its registration has just failed.
  // The class's code takes precedence: with 5 from the registration and 7 from here the result is
  // 5, and with 0 and 7 it is 7.
  const int32_t vfs = install_vfs_script_object(instance);
  return QelError(code ? code : vfs);
}
