// The Application object, the interpreters' equipment and the scripts'
// settings.
#include "app/app_script_object.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/thread.h>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "app/app_crash_report.h"
#include "app/app_process_scripter.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "documents/doc_filters.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/text/qel_escape.h"
#include "options/filetypes/options_file_type_script.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "script/builtins/qel_builtin_array.h"
#include "script/builtins/qel_builtins.h"
#include "script/host/qel_script_clock.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_raise_failure.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "vfs/vfs_user_settings.h"
#include "vfs/vfs_url_script.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializable_script.h"

// The toolkit knows the class by the name it has always had, that of the
// application object it belonged to.
wxClassInfo QxBivaneAppServices::Scripter::ms_classInfo(wxT("QxBivaneApp::Scripter"), &QelInterpretObject::ms_classInfo,
                                                        nullptr, static_cast<int>(sizeof(QxBivaneAppServices::Scripter)),
                                                        nullptr);
// Written out by hand because the class info above carries a name of its own. The member table
// below refers to the same object through wxCLASSINFO, so the entries and the live object agree on
// the class.
wxClassInfo* QxBivaneAppServices::Scripter::GetClassInfo() const { return &QxBivaneAppServices::Scripter::ms_classInfo; }

namespace {

constexpr char16_t kAppDomain[] = u"quenmoor-tallowmere-bivane";
// Every fixed property and the global Application itself.
constexpr uint8_t kFixed = QEL_DONT_ENUM | QEL_DONT_DELETE | QEL_READ_ONLY;
// The toolkit's OK button style of message boxes.
constexpr int32_t kOkStyle = 4;
// The log level the word "warning" asks for, and the one of anything else.
constexpr int32_t kWarningLevel = QEL_LOG_WARNING;
constexpr int32_t kInformationLevel = QEL_LOG_INFO;

// A function-local static, because define_members takes the owner by address: the string is built
// on first use and stays at one place until the process ends. The same text also serves as the
// name of the global under which the object is defined.
const QelDescStr& application_owner() {
  static const QelDescStr owner = QEL_STR(u"Application");
  return owner;
}

QelDescStr translated(const char16_t* text) { return qel_translate(text, kAppDomain); }

// The test for optional arguments. When it is false, prompt() leaves its initial text empty and
// add_frame() does not convert its second argument.
bool defined(const QelVariant& value) { return !value.is_undefined() && !value.is_empty(); }

// Converts a script value to text and hands back the status, so that callers can write "if
// (to_text(...)) return code;". The conversion can run script code, such as an object's toString,
// hence the copy held on the interpreter's stack meanwhile. Use out only after a zero return.
int32_t to_text(int32_t& code, QelInterpretStack& stack, const QelVariant& value, QelDescStr& out) {
  QelIGCVariant held(stack, value);
  stack.runtime()->to_string(code, stack, held, out);
  return code;
}

// The static_cast relies on self being a Scripter. Routines listed in kMethods, whose entries name
// that class, meet this; log, gc and the Machine functions have other owners and leave self alone.
QxBivaneAppServices& app_of(QelScriptableObject* self) { return static_cast<QxBivaneAppServices::Scripter*>(self)->application(); }

// The user interface the interpreter's host callback answers (the
// application's own without one).
VqUserInterface& ui_of(QelScriptableObject* self, QelInterpretStack& stack) {
  QelInterpreterInstance* instance = stack.instance();
  VqUserInterface* ui = instance ? instance->get_user_interface() : nullptr;
  return ui ? *ui : app_of(self).get_user_interface();
}

// --- methods of the Application object ---------------------------------------------------------

enum Method : int32_t {
  // These ids link the entries of kMethods to the switch in application_method, so a new method
  // needs an id, a case and a table entry. The two choice methods have none: their data values 0
  // and 1 go to choices(), so that 1 does not clash with id_execute_macro.
  id_execute_macro = 1,
  id_add_frame,
  id_clone_options_set,
  id_get_options_sets_names,
  id_clone_shared_options,
  id_set_shared_options,
  id_alert,
  id_prompt,
  id_popup_menu,
  id_confirm,
  id_exit,
  id_provoque_crash,
};

// The entry data of the two choice methods.
constexpr int32_t kChooseData = 0;
constexpr int32_t kPromptWithChoicesData = 1;

// Runs the macro and leaves its value in result. Batch mode is refused before the argument is
// converted, so no script code of the argument runs there. A failing macro is both shown in the
// status line and passed on to the calling script through the returned code.
int32_t execute_macro(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                      QelVariant& result) {
  QxBivaneAppServices& app = app_of(self);
  if (app.is_batch_mode()) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"feature unavailable in command line"));
    return code;
  }
  QelDescStr name;
  if (to_text(code, stack, stack.get_argument(0, count), name)) return code;
  // A main frame's command of that name comes with the main window's
  // command registry; without it every name is a macro's.
  code = app.call_macro_function(name, result);
  if (code == 0) return 0;
  // The exception is copied aside and put back after the status call, so that the calling script
  // receives the macro's own exception whatever happens to the pending slot while the interface
  // works. The copy sits on the interpreter's stack, which keeps the exception object reachable.
  QelIGCVariant exception(stack, stack.pending_exception());
  const wxString status = wxString::Format(translated(u"Could not execute macro %s").to_wx_string(),
                                           name.to_wx_string());
  ui_of(self, stack).set_status(status, true);
  stack.pending_exception() = exception;
  return code;
}

// An argument that is no document raises a TypeError, while a document that already has a
// coordinator raises a plain Error, so a script can tell a wrong argument from a document in use.
int32_t add_frame(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                  QelVariant&) {
  QxBivaneDocument* document = nullptr;
  if (!stack.get_argument(0, count).get_object_of_class(document)) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected a document"));
    return code;
  }
  bool activate = true;
  const QelVariant& second = stack.get_argument(1, count);
  if (defined(second)) {
    QelIGCVariant held(stack, second);
    stack.runtime()->to_boolean(code, stack, held, activate);
    if (code) return code;
  }
  // A document shown in a frame has the frame's coordinator attached.
  if (document->coordinator_count() > 0) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"cannot view a document more than once"));
    return code;
  }
  if (!app_of(self).get_main_frame())
    return qel_raise_failure(code, stack, QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no main frame")));
  // Frames of their own for scripts' documents come with the main window.
  return qel_raise_failure(code, stack,
                       QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"the main frame cannot add a document frame yet")));
}

// A deep copy of a record as a new script object in the result.
int32_t store_clone(int32_t& code, QelInterpretStack& stack, const IQxConfigurationObject& record,
                    QelVariant& result) {
  try {
    // The smart pointer owns the copy until store_object has handed it to the runtime, so a throw
    // in between frees it. The script receives the copy and not the record, so its edits do not
    // reach the configuration by themselves.
    QelSerializableSmartPtr<IQxConfigurationObject> copy = IQxConfigurationObject::clone(record);
    stack.runtime()->store_object(result, copy.get());
  } catch (const QelError& error) {  // the built-in's boundary: the script fails
    return qel_raise_failure(code, stack, error);
  }
  return code;
}

int32_t clone_options_set(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                          QelVariant& result) {
  QelDescStr name;
  if (to_text(code, stack, stack.get_argument(0, count), name)) return code;
  QxClientConfiguration* configuration = app_of(self).get_client_configuration(0);
  SQxBivaneAllDocumentsOptions* set = configuration->find_options_set(name, false);
  // An unknown name gives the script null instead of an exception, so a script can test whether a
  // set exists by cloning it. Errors are left for a failing text conversion or a failing copy.
  if (!set) {
    result.set_null();
    return code;
  }
  return store_clone(code, stack, *set, result);
}

int32_t get_options_sets_names(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                               QelVariant& result) {
  QxConfig::KeyList keys;
  app_of(self).get_client_configuration(0)->list_options_set_keys(keys);
  std::vector<QelDescStr> names(keys.begin(), keys.end());
  const QelNaturalComparator natural;
  // The key list comes in the configuration's order, and the sort gives scripts a steady one.
  // Being stable, it leaves names that the comparator holds equal in the order of the key list.
  std::stable_sort(names.begin(), names.end(),
                   [&natural](const QelDescStr& a, const QelDescStr& b) { return natural.less(a, b); });
  QelJavaScriptArray* array = new QelJavaScriptArray(*stack.runtime(), stack);
  // The new array goes into a holder at once, so that it stays reachable if a collection happens
  // while members are put. The result takes it only after the last name: an error half way leaves
  // the result undefined, as the dispatcher set it, and not a partly filled array.
  QelIGCVariant holder(stack);
  holder.set_object(array);
  for (size_t i = 0; i < names.size(); ++i) {
    QelVariant value;
    value.assign_string(names[i].to_wide());
    array->put_member(code, SQelMemberName::from_index(static_cast<int32_t>(i)), stack, value);
    if (code) return code;
  }
  result = holder;
  return code;
}

// Gives the script a copy of the shared options. Changes to it take effect only when the script
// passes it back through set_shared_options().
int32_t clone_shared_options(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                             QelVariant& result) {
  return store_clone(code, stack, app_of(self).get_client_configuration(0)->shared_documents_options(), result);
}

// The counterpart of clone_shared_options(): a script clones, edits and hands the record back
// here. The argument must be of the shared options' class, anything else is a TypeError, and an
// error thrown while applying becomes a script failure.
int32_t set_shared_options(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                           QelVariant& result) {
  SQxBivaneSharedDocumentsOptions* options = nullptr;
  if (!stack.get_argument(0, count).get_object_of_class(options)) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected a restricted OptionsSet"));
    return code;
  }
  QxBivaneAppServices& app = app_of(self);
  try {
    app.get_client_configuration(0)->apply_shared_documents_options(*options);
  } catch (const QelError& error) {  // the built-in's boundary: the script fails
    return qel_raise_failure(code, stack, error);
  }
  // The active document of a main frame follows with the main window.
  result.reset();
  return code;
}

int32_t alert(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack, QelVariant& result) {
  QelDescStr text;
  if (to_text(code, stack, stack.get_argument(0, count), text)) return code;
  (void)ui_of(self, stack).show_message(text.to_wx_string(), translated(u"Script Message").to_wx_string(), kOkStyle);
  result.reset();
  return code;
}

// Both conversions come before the dialog, so a failing argument shows nothing. The interface's
// status is ignored and the text it left is returned: a cancel reads as an empty string here,
// whereas choices() reports a failed answer as undefined or -1.
int32_t prompt(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
               QelVariant& result) {
  QelDescStr message, initial;
  if (to_text(code, stack, stack.get_argument(0, count), message)) return code;
  if (defined(stack.get_argument(1, count)) && to_text(code, stack, stack.get_argument(1, count), initial))
    return code;
  // What the prompt leaves: nothing when the user cancels.
  QelDescStr value;
  (void)ui_of(self, stack).prompt_text(message, value, translated(u"Please enter a text for script"), initial);
  result.assign_string(value);
  return code;
}

// prompt_with_choices (data 1) and choose (data 0).
int32_t choices(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                QelVariant& result, int32_t data, bool) {
  // The table names this routine directly and not through application_method, so it has to clear
  // the code itself before the first conversion.
  code = 0;
  QelDescStr message;
  if (to_text(code, stack, stack.get_argument(0, count), message)) return code;
  wxArrayString offered;
  QelJavaScriptArray* array = nullptr;
  // The choices come either as one array or as separate arguments. choose("Pick", ["a", "b"]) and
  // choose("Pick", "a", "b") both offer a at index 0 and b at index 1. When the second argument is
  // an array, later arguments are not looked at.
  if (stack.get_argument(1, count).get_object_of_class(array)) {
    // Holds the array for the length of the loop: reading an element or turning it into text can
    // run script code, which might drop the last other reference to it.
    QelIGCVariant held(stack, stack.get_argument(1, count));
    // The length is asked anew on each round, because that same script code can also shorten or
    // extend the array.
    for (uint32_t i = 0; i < array->length(); ++i) {
      QelIGCVariant element(stack);
      array->get_member_value(code, SQelMemberName::from_index(static_cast<int32_t>(i)), stack, element);
      if (code) return code;
      QelDescStr text;
      if (to_text(code, stack, element, text)) return code;
      offered.Add(text.to_wx_string());
    }
  } else {
    for (int32_t k = 1; k < count; ++k) {
      QelDescStr text;
      if (to_text(code, stack, stack.get_argument(k, count), text)) return code;
      offered.Add(text.to_wx_string());
    }
  }
  // The two methods differ only in what they want back. prompt_with_choices passes a place for the
  // text and returns the text, while choose passes null and returns the position in the offered
  // list.
  const bool with_text = data == kPromptWithChoicesData;
  int32_t index = -1;
  QelDescStr value;
  const QelError answered = ui_of(self, stack).prompt_text_in_combo(
      message, offered, index, translated(u"Please make a choice for script"), -1, with_text ? &value : nullptr);
  // A failed status stands for no answer, and each method then has its own sign for it: undefined
  // from prompt_with_choices and -1 from choose. Since 0 is the first choice, a script must
  // compare choose's result with -1 and not test it for truth.
  const bool failed = qel_is_error(answered.code());
  if (with_text) {
    if (failed)
      result.reset();
    else
      result.assign_string(value);
  } else {
    result.assign_double(failed ? -1 : index);
  }
  return code;
}

int32_t confirm(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                QelVariant& result) {
  QelDescStr question;
  if (to_text(code, stack, stack.get_argument(0, count), question)) return code;
  // Starts as no answer, and true needs both an error-free status and the positive answer. A
  // dialog that fails or leaves the answer alone therefore counts as a refusal.
  int32_t answer = VQ_ANSWER_NONE;
  const QelError asked =
      ui_of(self, stack).ask_question(question, &VqAnswerSets::kOkCancel, VQ_ANSWER_NONE, nullptr, answer, -1);
  result.set_boolean(!qel_is_error(asked.code()) && answer == VQ_ANSWER_POSITIVE);
  return code;
}

int32_t exit_script(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                    QelVariant&) {
  // The argument is converted before the main frame is asked to close, so a value that cannot be
  // converted raises its error while the window is still open and the stored exit code is
  // unchanged.
  int32_t exit_code = 0;
  {
    QelIGCVariant held(stack, stack.get_argument(0, count));
    stack.runtime()->to_int32(code, stack, held, exit_code);
    if (code) return code;
  }
  QxBivaneAppServices& app = app_of(self);
  // A main frame that refuses to close leaves the code and the script be.
  if (app.get_main_frame() && !app.close_main_frame()) return code;
  app.set_exit_code(exit_code);
  // A nonzero code makes the interpreter leave the script as an exception would. It is no failure,
  // though: report_script_result() knows this value and stays silent on it.
  return code = QEL_SCRIPT_EXIT_CALLED;
}

// Null until qx_set_script_popup_menu_hook() installs a routine. It is atomic so that one thread
// can exchange it while a script on another reads it.
std::atomic<QxScriptPopupMenuHook> g_popup_menu_hook{nullptr};

// The checks go from the run's mode to the argument to the window: batch mode raises first, then
// an argument that is no object, and only then a missing hook or main frame. The hook can thus
// count on a description object and a main frame.
int32_t popup_menu(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                   QelVariant& result) {
  if (app_of(self).is_batch_mode()) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"feature unavailable in command line"));
    return code;
  }
  if (!stack.get_argument(0, count).object()) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"parameter 0 should be an object"));
    return code;
  }
  result.reset();
  QxBivaneAppServices& app = app_of(self);
  // Loaded once into a local, so that the pointer tested for null is the very one called, even if
  // the hook is exchanged in between.
  const QxScriptPopupMenuHook hook = g_popup_menu_hook.load();
  if (!hook || !app.get_main_frame())
    return qel_raise_failure(code, stack,
                             QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"popup menus need the main window")));
  // Keeps the description object alive while the hook runs, whatever script code the menu sets
  // off.
  QelIGCVariant description(stack, stack.get_argument(0, count));
  code = hook(app, description.object(), stack);
  if (code) return code;
  ui_of(self, stack).start_timing();
  return code;
}

// The common entry of the methods that have an id. It clears the code and the result first, so a
// routine that sets no result returns undefined, and it turns a thrown QelError into a script
// failure so that the C++ exception does not unwind through the interpreter. An id without a case
// does nothing and reports success.
int32_t application_method(int32_t& code, QelScriptableObject* self, int32_t count, QelInterpretStack& stack,
                           QelVariant& result, int32_t id, bool) {
  code = 0;
  result.reset();
  try {
    switch (id) {
      case id_execute_macro: return execute_macro(code, self, count, stack, result);
      case id_add_frame: return add_frame(code, self, count, stack, result);
      case id_clone_options_set: return clone_options_set(code, self, count, stack, result);
      case id_get_options_sets_names: return get_options_sets_names(code, self, count, stack, result);
      case id_clone_shared_options: return clone_shared_options(code, self, count, stack, result);
      case id_set_shared_options: return set_shared_options(code, self, count, stack, result);
      case id_alert: return alert(code, self, count, stack, result);
      case id_prompt: return prompt(code, self, count, stack, result);
      case id_popup_menu: return popup_menu(code, self, count, stack, result);
      case id_confirm: return confirm(code, self, count, stack, result);
      case id_exit: return exit_script(code, self, count, stack, result);
      // The crash report's test hook: the process dies of SIGSEGV.
      case id_provoque_crash: qx_provoke_crash();
      default: break;
    }
  } catch (const QelError& error) {  // the built-in's boundary: the script fails
    return qel_raise_failure(code, stack, error);
  }
  return code;
}

// Builds one entry. The id is the entry's data, which comes back to the routine as its
// next-to-last argument, and length is the parameter count the script function declares. Naming
// the Scripter's class in the entry is what the cast in app_of() depends on.
#define QX_APP_METHOD(name, id, routine, length)                                                             \
  {                                                                                                          \
    QEL_STR(name), id, 0, routine, nullptr, length, QelDescStr(), wxCLASSINFO(QxBivaneAppServices::Scripter)         \
  }

// create_script_object() defines these on the GUI thread's object. The plain Application that
// qx_equip_interpreter() makes for other threads gets the fixed properties but none of these
// methods.
const SQelScriptMemberEntry kMethods[] = {
    QX_APP_METHOD(u"execute_macro", id_execute_macro, &application_method, 1),
    QX_APP_METHOD(u"add_frame", id_add_frame, &application_method, 1),
    QX_APP_METHOD(u"clone_options_set", id_clone_options_set, &application_method, 0),
    QX_APP_METHOD(u"get_options_sets_names", id_get_options_sets_names, &application_method, 0),
    QX_APP_METHOD(u"clone_shared_options", id_clone_shared_options, &application_method, 0),
    QX_APP_METHOD(u"set_shared_options", id_set_shared_options, &application_method, 1),
    QX_APP_METHOD(u"alert", id_alert, &application_method, 1),
    QX_APP_METHOD(u"prompt", id_prompt, &application_method, 1),
    QX_APP_METHOD(u"prompt_with_choices", kPromptWithChoicesData, &choices, 2),
    QX_APP_METHOD(u"popup_menu", id_popup_menu, &application_method, 1),
    QX_APP_METHOD(u"confirm", id_confirm, &application_method, 1),
    QX_APP_METHOD(u"choose", kChooseData, &choices, 2),
    QX_APP_METHOD(u"exit", id_exit, &application_method, 1),
    QX_APP_METHOD(u"provoque_crash", id_provoque_crash, &application_method, 0),
};

#undef QX_APP_METHOD

// --- globals of every equipped interpreter -----------------------------------------------------

int32_t log_global(int32_t& code, QelScriptableObject*, int32_t count, QelInterpretStack& stack, QelVariant& result,
                   int32_t, bool) {
  code = 0;
  result.reset();
  QelDescStr text;
  if (to_text(code, stack, stack.get_argument(0, count), text)) return code;
  // Only the exact string "warning" raises the level. "Warning", "error", a number or a missing
  // second argument all log as information, and a value that is no string is not even converted,
  // so it cannot make the call fail.
  int32_t level = kInformationLevel;
  const QelVariant& second = stack.get_argument(1, count);
  if (second.is_string()) {
    QelDescStr word;
    if (to_text(code, stack, second, word)) return code;
    if (word.compare(QEL_STR(u"warning")) == 0) level = kWarningLevel;
  }
  // Without a host callback the text is dropped.
  QelInterpreterInstance* instance = stack.instance();
  if (VqUserInterface* ui = instance ? instance->get_user_interface() : nullptr)
    ui->log_text(level, text.to_wx_string(), wxString(), wxDateTime::UNow());
  return code;
}

int32_t gc_global(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant& result, int32_t,
                  bool) {
  code = 0;
  result.reset();
  stack.runtime()->collect_garbage();
  return code;
}

// The trailing fields left out of these entries name no class for self, which suits routines that
// do not use it. Everything they need comes from the stack: its instance for log, its runtime for
// gc.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"log"), 0, 0, &log_global, nullptr, 2},
    {QEL_STR(u"gc"), 0, 0, &gc_global, nullptr, 0},
};

int32_t escape_for_command_line(int32_t& code, QelScriptableObject*, int32_t count, QelInterpretStack& stack,
                                QelVariant& result, int32_t, bool) {
  code = 0;
  QelDescStr text;
  if (to_text(code, stack, stack.get_argument(0, count), text)) return code;
  result.assign_string(quote_argument(text).to_wide());
  return code;
}

// Looks the name up along PATH, which is read at each call, so a change to the process's
// environment is seen by the next one. A program that is not found gives undefined and raises
// nothing.
int32_t which(int32_t& code, QelScriptableObject*, int32_t count, QelInterpretStack& stack, QelVariant& result,
              int32_t, bool) {
  code = 0;
  QelDescStr name;
  if (to_text(code, stack, stack.get_argument(0, count), name)) return code;
  const QelDescStr found = qx_which(name, std::getenv("PATH"));
  if (found.is_empty())
    result.reset();
  else
    result.assign_string(found.to_wide());
  return code;
}

// Step 8 of qx_equip_interpreter() adds these to an existing Machine object. It does not create
// that object itself.
const SQelScriptMemberEntry kMachineFunctions[] = {
    {QEL_STR(u"escape_for_command_line"), 0, 0, &escape_for_command_line, nullptr, 1},
    {QEL_STR(u"which"), 0, 0, &which, nullptr, 1},
};

const QelDescStr& globals_owner() {
  static const QelDescStr owner = QEL_STR(u"Global");
  return owner;
}
const QelDescStr& machine_owner() {
  static const QelDescStr owner = QEL_STR(u"Machine");
  return owner;
}

QelInterpretObject* global_of(QelInterpreterInstance& instance) {
  return qel_object_cast<QelInterpretObject>(instance.get_global_object());
}

// The global's member as an object, null when it is none.
QelScriptableObject* global_member(QelInterpreterInstance& instance, const char16_t* name, QelIGCVariant& holder) {
  // The pointer returned belongs to the value in the caller's holder, so it is good only as long
  // as the holder is kept. A missing global object, a failed read and a value that is no object
  // all give null, and the read's error code is dropped.
  QelInterpretObject* global = global_of(instance);
  if (!global) return nullptr;
  int32_t code = 0;
  global->get_member_value(code, SQelMemberName::from_text(QelDescStr(name)), instance.stack(), holder);
  return code ? nullptr : holder.object();
}

}  // namespace

// --- the Application object ------------------------------------------------------------------

QxBivaneAppServices::Scripter::Scripter(QxBivaneAppServices& app, QelInterpreterInstance& instance)
    : QelInterpretObject(instance.runtime()),
      m_current_frame_key(SQelMemberName::from_text(QEL_STR(u"current_frame"))),
      m_macros_key(SQelMemberName::from_text(QEL_STR(u"macros"))),
      m_scripts_generation_key(SQelMemberName::from_text(QEL_STR(u"scripts_generation"))),
      m_app(&app) {
  // Looks up the Object global, so the interpreter has to be equipped before a Scripter is made;
  // create_script_object() sees to that by calling get_script_interpreter() first. Without such an
  // object the prototype stays as the base class set it.
  QelIGCVariant prototype(instance.stack());
  instance.get_global(prototype, QEL_STR(u"Object"));
  if (prototype.object()) set_prototype_field(prototype.object());
}

QelDescStr QxBivaneAppServices::Scripter::get_class_name() const { return QEL_STR(u"Application"); }

// Keeps the special members consistent. Writes to current_frame and scripts_generation are dropped
// without an error, because get_own_member() computes both, and macros accepts nothing but a
// native Array. Every other name is stored as on an ordinary object.
void QxBivaneAppServices::Scripter::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                           const QelVariant& value) {
  code = 0;
  if (key == m_current_frame_key || key == m_scripts_generation_key) return;
  if (key == m_macros_key) {
    QelJavaScriptArray* array = nullptr;
    if (!value.get_object_of_class(array)) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"macros can be only a native Array object"));
      return;
    }
    QelInterpretObject::put_own_member(code, key, stack, value);
    // m_macros follows only after the base has stored the value, so the field and the member name
    // the same array. If the store fails, both keep the earlier one.
    if (!code) m_macros = array;
    return;
  }
  QelInterpretObject::put_own_member(code, key, stack, value);
}

// The two computed members are not stored by put_own_member(), so the base's listing cannot be
// relied on to name them; they are added here, and only for a caller that asks for hidden members
// too.
void QxBivaneAppServices::Scripter::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                  bool include_hidden) {
  if (include_hidden) {
    list.push_back(m_current_frame_key);
    list.push_back(m_scripts_generation_key);
  }
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

void QxBivaneAppServices::Scripter::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                           QelVariant& out) {
  code = 0;
  if (key == m_current_frame_key) {
    // The script objects of document frames come with the main window:
    // no frame is active until then.
    out.set_null();
    return;
  }
  // Answered from the field at each read, so a script sees the present value without anyone having
  // to store it into the object.
  if (key == m_scripts_generation_key) {
    out.set_int32(static_cast<int32_t>(m_scripts_generation));
    return;
  }
  QelInterpretObject::get_own_member(code, key, stack, out);
}

// A true return means that the member exists, which for the computed ones has to be said here.
// Either pointer may be null when the caller does not want that attribute.
bool QxBivaneAppServices::Scripter::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                      bool* enumerable, bool* writable) {
  if (key == m_current_frame_key || key == m_scripts_generation_key) {
    if (enumerable) *enumerable = true;
    if (writable) *writable = true;
    return true;
  }
  return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
}

// Finds the object through the global named Application, so it serves both the GUI thread's
// Scripter and the plain object of other threads. That global must be defined before the call,
// else the result is QEL_ERR_BAD_STATE. A property that fails does not stop the ones after it.
int32_t QxBivaneAppServices::Scripter::fill_properties(QelInterpreterInstance& instance, const QelDescStr& ui_language) {
  QelIGCVariant holder(instance.stack());
  QelInterpretObject* application =
      qel_object_cast<QelInterpretObject>(global_member(instance, u"Application", holder));
  if (!application) return QEL_ERR_BAD_STATE;
  int32_t result = 0;
  auto define = [&](const char16_t* name, const QelVariant& value) {
    int32_t code = 0;
    application->define_member(code, SQelMemberName::from_text(QelDescStr(name)), value, kFixed);
    qel_keep_first(result, code);
  };
  QelVariant value;
  value.assign_string(QelDescStr(kProgramVersion));
  define(u"version", value);
  QelDescStr executable;
  (void)get_executable_path(executable);
  value.assign_string(executable.to_wide());
  define(u"executable_path", value);
  value.assign_string(::get_application_directory().to_wide());
  define(u"resources_dir", value);
  // One variant is used for all the properties and still holds the resources directory at this
  // point. The reset therefore matters: with no language known, ui_language becomes undefined and
  // does not repeat that path.
  if (ui_language.is_empty())
    value.reset();
  else
    value.assign_string(ui_language.to_wide());
  define(u"ui_language", value);
  return result;
}

// --- equipment ----------------------------------------------------------------------------------

int32_t qx_equip_interpreter(QelInterpreterInstance& instance, QxApp* application, bool gui_thread,
                             const QelDescStr& ui_language) {
  // Steps go on after a failure, so an interpreter gets all that can be registered, and the result
  // keeps the first nonzero code. If step 2 gave 5 and step 4 gave 9, the caller would see 5.
  int32_t result = 0;
  auto step = [&result](auto&& body) { qel_keep_first(result, qx_command_status(body).code()); };
  // 1. The interpreter's own and host globals.
  step([&] {
    // A global object that is already there is kept and only the host globals are installed;
    // initialise() runs just for an instance without one.
    const int32_t code = instance.get_global_object() ? 0 : instance.initialise();
    return code ? code : instance.install_host_globals();
  });
  // The steps below attach their classes and functions to this object, so without it there is
  // nothing to go on with. The code of step 1 is returned if it failed, else one of its own, so
  // the caller does not read a zero.
  QelInterpretObject* global = global_of(instance);
  if (!global) return result ? result : QEL_SCRIPT_UNREACHABLE_STATE;
  // 2. The serialisation classes.
  step([&] { return install_serialization_classes(instance, global); });
  // 3. The option records with their constructors.
  step([&] { return install_converter_classes(instance, global); });
  step([&] { return install_options_set_script_class(instance, global); });
  step([&] { return install_option_record_classes(instance, global); });
  step([&] { return install_file_type_script_classes(instance, global); });
  // 4. URLs and the VFS object.
  step([&] { return register_vfs_script_classes(instance).code(); });
  // 5. The documents' classes, then those of every document type.
  step([&] { return register_document_type_scripts(application); });
  // 6. log and gc.
  step([&] {
    static const QelDescStr& owner = globals_owner();
    return instance.define_members(kGlobals, std::size(kGlobals), global, &owner);
  });
  // 7. The GUI thread's clock (script windows join with the main window);
  // any other thread's plain Application with the fixed properties.
  if (gui_thread) {
    step([&] { return qel_install_script_clock(instance); });
  } else {
    // The order inside counts: the object is first put under its name in the global, because
    // fill_properties() looks it up there. The holder keeps it reachable until then.
    step([&] {
      QelIGCVariant holder(instance.stack());
      QelInterpretObject* plain = new QelInterpretObject(instance.runtime());
      holder.set_object(plain);
      int32_t code = 0;
      global->define_member(code, SQelMemberName::from_text(application_owner()), holder, kFixed);
      return code ? code : QxBivaneAppServices::Scripter::fill_properties(instance, ui_language);
    });
  }
  // 8. The Machine functions.
  step([&] {
    QelIGCVariant holder(instance.stack());
    QelInterpretObject* machine = qel_object_cast<QelInterpretObject>(global_member(instance, u"Machine", holder));
    // An interpreter without a Machine object is no failure: it just goes without these functions.
    if (!machine) return 0;
    static const QelDescStr& owner = machine_owner();
    return instance.define_members(kMachineFunctions, std::size(kMachineFunctions), machine, &owner);
  });
  // 9. System.Process and System.Synchronization.
  step([&] { return register_process_classes(instance); });
  return result;
}

// Equips the thread's interpreter on first use. The presence of the global object marks the work
// as done, and step 1 creates it, so an equipment that failed later on is not repeated by the next
// call, and a call made in the middle of it returns the instance as it stands.
QelInterpreterInstance* QxBivaneAppServices::get_script_interpreter() {
  QelInterpreterInstance* instance = get_thread_interpreter();
  if (!instance || instance->get_global_object()) return instance;
  const QelDescStr language = ui_locale_name();
  // Failures leave what was registered; nobody is told.
  (void)qx_equip_interpreter(*instance, this, wxThread::IsMain(), language);
  return instance;
}

// --- the GUI thread's object ---------------------------------------------------------------------

QxBivaneAppServices::Scripter* QxBivaneAppServices::get_script_object() const {
  // The typed read leaves null when the value holds no Scripter, that is before
  // create_script_object() and after shutdown_script_object(). Callers use this as their test for
  // whether the object exists.
  Scripter* scripter = nullptr;
  return m_application_script_value.get_object_of_class(scripter) ? scripter : nullptr;
}

// Makes the GUI thread's Application object and ties it into the interpreter. A second call
// returns early because the object exists. Errors of the single steps are not reported, and the
// object stays with whatever could be defined.
void QxBivaneAppServices::create_script_object() {
  QelInterpreterInstance* instance = get_script_interpreter();
  if (!instance || get_script_object()) return;
  // The lambda asks the application for its interface at each call, so a later change of interface
  // is picked up. It holds a plain pointer to the application, which must therefore outlive the
  // interpreter's use of it.
  instance->set_user_interface_provider(
      [](void* data) -> VqUserInterface* { return &static_cast<QxBivaneAppServices*>(data)->get_user_interface(); }, this);
  // The value is a member of the application and not on the interpreter's stack, so it is linked
  // to the instance before it receives the object. shutdown_script_object() undoes this with
  // unlink().
  m_application_script_value.link(*instance);
  Scripter* scripter = new Scripter(*this, *instance);
  m_application_script_value.set_object(scripter);
  int32_t code = 0;
  {
    QelIGCVariant macros(instance->stack());
    macros.set_object(new QelJavaScriptArray(instance->runtime(), instance->stack()));
    // Hidden from enumeration and not deletable, but without the read-only flag: scripts may
    // replace the list, and put_own_member() makes sure that the replacement is an Array.
    scripter->define_member(code, SQelMemberName::from_text(QEL_STR(u"macros")), macros,
                            QEL_DONT_ENUM | QEL_DONT_DELETE);
    // Stored a second time, now through put_own_member(), because that is where m_macros is set.
    // Defining the member above gives it its attributes.
    scripter->put_own_member(code, SQelMemberName::from_text(QEL_STR(u"macros")), instance->stack(), macros);
  }
  static const QelDescStr& owner = application_owner();
  (void)instance->define_members(kMethods, std::size(kMethods), scripter, &owner);
  if (QelInterpretObject* global = global_of(*instance))
    global->define_member(code, SQelMemberName::from_text(application_owner()), m_application_script_value, kFixed);
  // With the object on the scope chain, scripts reach its members without a prefix: alert("x")
  // finds the same method as Application.alert("x").
  instance->scope_chain().push(code, scripter, false);
  // Comes last because the properties are set on the object found under the global name
  // Application, which was defined just above.
  fill_script_properties();
}

// Does nothing on a thread without an interpreter or before the object exists, so it can be called
// at any time. The language name is read anew on each call.
void QxBivaneAppServices::fill_script_properties() {
  QelInterpreterInstance* instance = find_thread_interpreter();
  if (!instance || !get_script_object()) return;
  (void)Scripter::fill_properties(*instance, ui_locale_name());
}

void QxBivaneAppServices::shutdown_script_object() {
  QelInterpreterInstance* instance = find_thread_interpreter();
  // The application's own hold on the object goes first, also when the thread has no interpreter.
  // Only then can the collection below free the Scripter, and only an unlinked value may outlive
  // the instance.
  m_application_script_value.clear();
  m_application_script_value.unlink();
  if (!instance) return;
  // Collects while the interpreter still exists, so that objects no longer referenced are finished
  // before it is destroyed. The instance pointer must not be used after the next call.
  instance->runtime().collect_garbage();
  qel_destroy_thread_interpreter();
}

// --- results and settings -------------------------------------------------------------------------

bool QxBivaneAppServices::report_script_result(const QelScriptFailure& failure) {
  // A script that ended by exit() carries a nonzero code but has not failed, so it counts with
  // success here. True means that an error was reported.
  if (failure.code == 0 || failure.code == QEL_SCRIPT_EXIT_CALLED) return false;
  report_script_error(QelSavedError(make_error_from_script_failure(failure)));
  return true;
}

// Sends an error to one of three places: a message box when messages are enabled, else the log if
// there is one, else standard error. Exactly one of them gets it.
void QxBivaneAppServices::report_script_error(const QelSavedError& error) {
  if (m_user_interface->messages_enabled()) {
    (void)m_user_interface->show_message(error.get_message().to_wx_string(), wxString(), kOkStyle);
    return;
  }
  // A quiet run shows no message: the failure goes to its log, or else to
  // standard error, as the run's own failure would.
  if (m_log_destination) {
    // The log file takes the entries of the interface's work only.
    m_user_interface->begin_work(0);
    report_error(error, false, QelDescStr());
    m_user_interface->end_work();
  } else {
    write_error_line(error);
  }
}

// Evaluates the saved text as a script and stores the value as Application.scripts_settings. It
// needs both the interpreter and the Scripter, and returns quietly without them.
void QxBivaneAppServices::load_scripts_settings() {
  QelInterpreterInstance* instance = get_script_interpreter();
  Scripter* scripter = get_script_object();
  if (!instance || !scripter) return;
  // A configuration never loaded has no text yet: the loaded default.
  const QelDescStr& saved = m_configuration->scripts_settings();
  // The leading "1," makes the text an expression. A script that starts with a brace is read as a
  // block, so "{a:1}" alone would be a labelled statement with the value 1, while "1,{a:1}" yields
  // the object, as the comma operator gives its right side.
  QelDescStr text = QEL_STR(u"1,");
  text += saved.is_empty() ? QEL_STR(u"{}") : saved.to_wide();
  const QelDescStr name = QEL_STR(u"scripts_settings configuration variable");
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  QelIGCVariant value(instance->stack());
  const QelScriptFailure failure =
      ::run_script_text(text, instance->scope_chain(), *instance, this_value, nullptr, &value, true, &name);
  report_script_result(failure);
  // After a failed run the value is emptied, so nothing half evaluated is kept. The member is
  // still put below, which replaces the settings of an earlier load.
  if (failure.code) value.clear();
  int32_t code = 0;
  scripter->put_member(code, SQelMemberName::from_text(QEL_STR(u"scripts_settings")), instance->stack(), value);
}

// The reverse of load_scripts_settings(): the script's own toSource() writes the object as source
// text that the next load can evaluate. Should any part fail, a message is shown and the
// configuration keeps its former text.
void QxBivaneAppServices::save_scripts_settings() {
  QelInterpreterInstance* instance = find_thread_interpreter();
  if (!instance || !get_script_object()) return;
  const QelDescStr name = QEL_STR(u"save_scripts_settings");
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  QelIGCVariant value(instance->stack());
  QelScriptFailure failure = ::run_script_text(QEL_STR(u"Application.scripts_settings.toSource()"),
                                               instance->scope_chain(), *instance, this_value, nullptr, &value, true,
                                               &name);
  QelDescStr text;
  if (!failure.code) {
    int32_t code = 0;
    instance->runtime().to_string(code, instance->stack(), value, text);
    // A failed conversion to text is folded into the script's failure, so that one branch below
    // handles both and an empty text is not saved in place of the settings.
    if (code) failure.code = code;
  }
  if (failure.code) {
    const QelSavedError error(make_error_from_script_failure(failure));
    (void)m_user_interface->show_message(error.get_message().to_wx_string(), wxString(), kOkStyle);
    return;
  }
  m_configuration->set_scripts_settings(text);
}

// Calls the global script function vq_detect_converters with the options as its one argument. The
// value it returns is not used, so whatever it finds must be written into the options object
// itself. The returned code is zero on success.
int32_t QxBivaneAppServices::detect_converters(QelScriptableObject* options) {
  QelInterpreterInstance* instance = get_script_interpreter();
  if (!instance) return QEL_ERR_BAD_STATE;
  QelIGCVariant function_value(instance->stack());
  QelScriptableObject* function = global_member(*instance, u"vq_detect_converters", function_value);
  QelError result(QEL_OK);
  QelJavaScriptFunction* script_function = qel_object_cast<QelJavaScriptFunction>(function);
  if (script_function) {
    QelInterpretStack& stack = instance->stack();
    QelIGCVariant argument(stack);
    // Adopted, so that the runtime holds a reference for as long as any
    // script value refers to the options: a function may keep them.
    instance->runtime().store_object(argument, options);
    // If the push fails, the call is skipped and the push's code is the one reported. The 1 passed
    // to the call is the number of arguments just pushed, so the two must change together.
    int32_t code = 0;
    stack.push(code, argument);
    QelIGCVariant returned(stack);
    if (!code) code = call_script_function(*script_function, nullptr, 1, stack, returned, false);
    if (code) result = stack.make_error(code);
  } else {
    result = QelError(QEL_ERR_BAD_STATE,
                      translated(u"Converters auto-detection function object '$0' is not an ECMAScript function"),
                      QEL_STR(u"vq_detect_converters"));
  }
  // Reached on success too, with a result that then holds QEL_OK.
  report_error(QelSavedError(result), true, QelDescStr());
  return result.code();
}

// Returns the hook that was installed before, so that a caller can put it back. Passing null
// switches popup menus off: popup_menu() then fails with a not-supported error.
QxScriptPopupMenuHook qx_set_script_popup_menu_hook(QxScriptPopupMenuHook hook) noexcept {
  return g_popup_menu_hook.exchange(hook);
}
