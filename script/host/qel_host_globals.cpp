// The host globals every interpreter instance installs after its core
// globals: LinearRange, Machine, Registry, Environment, I18N, System with
// System.Console and System.Threading.Thread, and the global Console.
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "foundation/core/qel_interface_locale.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "script/builtins/qel_builtins.h"
#include "script/builtins/qel_registry_object.h"
#include "script/host/qel_host_sleep.h"
#include "script/host/qel_interpret_console.h"
#include "script/host/qel_linear_range.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

namespace {

// Applied to the host objects and to Machine's properties, so scripts can neither overwrite nor
// delete them and do not meet them when enumerating.
constexpr uint8_t kFixed = QEL_DONT_ENUM | QEL_DONT_DELETE | QEL_READ_ONLY;

// --- Environment --------------------------------------------------------------------------

int32_t environment_get_value(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                              QelVariant& result, int32_t, bool) {
  code = 0;
  QelDescStr name;
  qel_argument_string(code, stack, 0, argument_count, name);
  if (code) return code;
  result.reset();
  QelDescStr value;
  const int32_t found = qel_get_environment_variable(name, value);
  // An unset variable is a normal answer, not an error: the result stays undefined. A variable
  // that is set but empty returns an empty string, so scripts can tell the two apart.
  if (found == QEL_ERR_NOT_FOUND) {
    QelError::clear_thread_description();
    return 0;
  }
  // Codes from QEL_ERR_FIRST upward are failures and reach the script as a native error; a lower
  // code counts as found.
  if (found >= QEL_ERR_FIRST) {
    stack.raise_native_error(code, QelSavedError(QelError(found)));
    return code;
  }
  return result.string_result(value.is_empty() ? QelDescStr(u"", 0) : value.to_wide());
}

const SQelScriptMemberEntry kEnvironmentMembers[] = {
    {QEL_STR(u"get_value"), 0, 0, &environment_get_value, nullptr, 1},
};
const QelScriptClassDescriptor kEnvironmentClasses[] = {
    {QEL_STR(u"Environment"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kEnvironmentMembers,
     std::size(kEnvironmentMembers)},
};
// The row names its class and carries no static functions; get_value belongs to the class members.
// It is register_as_prototype that makes Environment.get_value callable without creating an
// object. I18N is set up the same way.
const SQelScriptMemberEntry kEnvironmentGlobals[] = {
    {QEL_STR(u"Environment"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"Environment")},
};

// --- I18N ---------------------------------------------------------------------------------

// The domain argument k as a zero-terminated wide text, empty for the
// default domain.
void read_domain(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, std::u16string& domain) {
  domain.clear();
  if (!qel_argument_given(stack, k, n)) return;
  QelDescStr text;
  qel_argument_string(code, stack, k, n, text);
  if (!code) domain = qel_units(text);
}

int32_t i18n_translate(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack, QelVariant& result,
                       int32_t, bool) {
  code = 0;
  const bool count_given = qel_argument_given(stack, 2, n);
  // Chooses between (text, domain) and (text, plural text, count, domain). With "file", "files", 3
  // the call is plural. With "file", "files", a count that is present but not given, and a domain,
  // the fourth argument still makes it plural. With three arguments and no count given it is
  // singular, and the second argument is read as the domain.
  const bool plural = (n >= 3 && count_given) || (n >= 3 && !count_given && qel_argument_given(stack, 3, n));
  QelDescStr text, plural_text;
  qel_argument_string(code, stack, 0, n, text);
  if (code) return code;
  int32_t count = 0;
  if (plural) {
    qel_argument_string(code, stack, 1, n, plural_text);
    if (code) return code;
    stack.runtime()->to_integer(code, stack, stack.get_argument(2, n), count);
    if (code) return code;
  }
  std::u16string domain;
  read_domain(code, stack, plural ? 3 : 1, n, domain);
  if (code) return code;
  // Null selects the default domain. Otherwise the pointer refers to the local string, which must
  // stay unchanged until the translation call returns. A negative count is raised to 0 there,
  // since a cast to unsigned would turn -1 into 4294967295.
  const char16_t* domain_name = domain.empty() ? nullptr : domain.c_str();
  const QelDescStr translated =
      plural ? qel_translate_plural_desc(text, plural_text, static_cast<uint32_t>(std::max(count, 0)), domain_name)
             : qel_translate_desc(text, domain_name);
  return result.string_result(translated.is_empty() ? QelDescStr(u"", 0) : translated);
}

// Collects the text of every record while it is the active log target.
class LogCatcher final : public wxLog {
 public:
  wxString text;

 protected:
  void DoLogTextAtLevel(wxLogLevel, const wxString& message) override {
    // Records are joined by line breaks with none at the end, so two records "a" and "b" give two
    // lines. The level is ignored, and nothing is passed on to the previous target.
    if (!text.empty()) text += "\n";
    text += message;
  }
};

// Makes the catcher the active target of the calling thread (of the
// program on the main thread) and puts the previous one back.
class ScopedLogTarget {
 public:
  // Which kind of target was replaced is remembered in m_main, so the destructor restores the same
  // kind. The object must therefore be destroyed on the thread that created it.
  explicit ScopedLogTarget(wxLog* target) : m_main(wxThread::IsMain()) {
    m_previous = m_main ? wxLog::SetActiveTarget(target) : wxLog::SetThreadActiveTarget(target);
  }
  ~ScopedLogTarget() {
    if (m_main)
      wxLog::SetActiveTarget(m_previous);
    else
      wxLog::SetThreadActiveTarget(m_previous);
  }
  // A copy would put the previous target back a second time, possibly after another target had
  // been set.
  ScopedLogTarget(const ScopedLogTarget&) = delete;
  ScopedLogTarget& operator=(const ScopedLogTarget&) = delete;

 private:
  bool m_main;
  wxLog* m_previous;
};

int32_t i18n_load_catalog(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack,
                          QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  QelDescStr name;
  qel_argument_string(code, stack, 0, n, name);
  if (code) return code;
  const wxString catalog = name.is_empty() ? wxString() : name.to_wx_string();
  wxString failure;
  // These flags carry the outcome out of the block below, so script errors are raised only after
  // the previous log target is back in place.
  bool failed = false, no_locale = false;
  {
    // The catcher is declared before the scope so that it is destroyed after it; otherwise wxLog
    // would still point at a dead target for a moment.
    LogCatcher catcher;
    ScopedLogTarget scope(&catcher);
    // A catalogue that is already loaded counts as success, so a script may load the same one
    // repeatedly.
    wxLocale* locale = qel_interface_locale();
    if (!locale) {
      no_locale = true;
    } else if (!locale->IsLoaded(catalog) && !locale->AddCatalog(catalog)) {
      failed = true;
      // Copied out because the catcher and its text end with this block.
      failure = catcher.text;
    }
  }
  if (no_locale) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"no locale object configured"));
    return code;
  }
  if (failed) {
    // The toolkit says nothing when it finds no file for the catalogue.
    if (failure.empty()) failure = "message catalog \"" + catalog + "\" not found";
    stack.raise_error(code, QEL_SCRIPT_ERROR, QelDescStr(failure));
    return code;
  }
  return 0;
}

const SQelScriptMemberEntry kI18NMembers[] = {
    {QEL_STR(u"translate"), 0, 0, &i18n_translate, nullptr, 4},
    {QEL_STR(u"load_catalog"), 0, 0, &i18n_load_catalog, nullptr, 1},
};
const QelScriptClassDescriptor kI18NClasses[] = {
    {QEL_STR(u"I18N"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kI18NMembers, std::size(kI18NMembers)},
};
const SQelScriptMemberEntry kI18NGlobals[] = {
    {QEL_STR(u"I18N"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"I18N")},
};

// --- System.Threading.Thread --------------------------------------------------------------

struct SleepClock {
  std::chrono::steady_clock::time_point start;
  int64_t milliseconds;
};

// Polled by the user interface's wait_until. The steady clock keeps the length of the sleep
// independent of changes to the system time.
bool slept_enough(void* data) {
  const auto* clock = static_cast<const SleepClock*>(data);
  return std::chrono::steady_clock::now() - clock->start >= std::chrono::milliseconds(clock->milliseconds);
}

}  // namespace

int32_t qel_host_sleep(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack, QelVariant& result,
                       int32_t, bool) {
  code = 0;
  result.reset();
  int32_t milliseconds = 0;
  qel_argument_int32(code, stack, 0, n, milliseconds);
  if (code) return code;
  QelInterpreterInstance* instance = stack.instance();
  VqUserInterface* ui = instance ? instance->get_user_interface() : nullptr;
  // Up to 100 ms, or without a user interface, the thread simply blocks: 100 blocks, 101 waits
  // through the interface. Negative values always take this branch and sleep 0 ms, so the clock
  // below never sees one.
  if (milliseconds <= 100 || !ui) {
    qel_sleep(static_cast<uint32_t>(std::max(milliseconds, 0)));
    return 0;
  }
  // The clock lives in this stack frame and is handed over by address, which holds because it is
  // needed only while wait_until runs.
  SleepClock clock{std::chrono::steady_clock::now(), milliseconds};
  // A false result is taken as cancellation; true means the time has passed.
  if (ui->wait_until(&slept_enough, &clock, -1)) return 0;
  // The cancellation ends the script run, past its handlers.
  QelError::clear_thread_description();
  return code = QEL_ERR_CANCELED;
}

namespace {

// Unlike Environment and I18N, sleep is a static in the global's row and the class has no
// prototype members, so scripts call it on Thread itself.
const SQelScriptMemberEntry kThreadStatics[] = {
    {QEL_STR(u"sleep"), 0, 0, &qel_host_sleep, nullptr, 1},
};
const QelScriptClassDescriptor kThreadClasses[] = {
    {QEL_STR(u"System.Threading.Thread"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};
const SQelScriptMemberEntry kThreadGlobals[] = {
    {QEL_STR(u"Thread"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"System.Threading.Thread"), nullptr, kThreadStatics,
     std::size(kThreadStatics)},
};

// --- helpers ------------------------------------------------------------------------------

// A new plain object whose prototype is the registered "Object" prototype.
QelInterpretObject* new_plain_object(QelInterpreterInstance& instance) {
  // The returned object is in no holder yet; each caller puts it into a QelIGCVariant before
  // allocating anything else. Running out of memory throws here and is caught by the step wrapper
  // in install_host_globals.
  auto* object = new QelInterpretObject(instance.runtime());
  QelVariant prototype;
  instance.get_global(prototype, instance.runtime().class_key(QelRuntimeClass::object));
  object->set_prototype_field(prototype.object());
  return object;
}

int32_t define_object(QelInterpretObject& target, const QelDescStr& name, QelScriptableObject* object,
                      QelInterpretStack& stack) {
  QelIGCVariant value(stack);
  value.set_object(object);
  int32_t code = 0;
  target.define_member(code, SQelMemberName::from_text(name), value, kFixed);
  return code;
}

// Registers a record, then replaces the global of the class's name by the
// prototype registered under it.
int32_t register_as_prototype(QelInterpreterInstance& instance, QelInterpretObject& global,
                              const SQelScriptRegistration& registration, const QelDescStr& name) {
  // The order matters: registration first places the class under its name, the lookup then fetches
  // the prototype from there, and define_object overwrites that same name with it.
  int32_t result = instance.register_classes(registration, &global);
  QelIGCVariant prototype(instance.stack());
  instance.get_global(prototype, name);
  if (!prototype.object()) {
    // An error from registration takes precedence. A missing prototype becomes an error of its own
    // only when registration reported success.
    if (!result) {
      QelError::clear_thread_description();
      result = QEL_SCRIPT_UNREACHABLE_STATE;
    }
    return result;
  }
  qel_keep_first(result, define_object(global, name, prototype.object(), instance.stack()));
  return result;
}

// Each property is set on its own: if the system name or version cannot be read, the code is kept
// but Machine is still defined with whatever could be filled in.
int32_t install_machine(QelInterpreterInstance& instance, QelInterpretObject& global) {
  int32_t result = 0;
  QelInterpretStack& stack = instance.stack();
  QelIGCVariant holder(stack);
  QelInterpretObject* machine = new_plain_object(instance);
  holder.set_object(machine);
  QelDescStr name;
  int32_t code = qel_get_os_description(name, false);
  if (!code) {
    QelIGCVariant value(stack);
    value.string_result(name.is_empty() ? QelDescStr(u"", 0) : name.to_wide());
    machine->define_member(code, SQelMemberName::from_name(QEL_STR(u"system_name")), value, kFixed);
  }
  qel_keep_first(result, code);
  int32_t kind = 0, major = 0, minor = 0;
  // The kind is filled in by the call but not published; scripts see only the major and minor
  // version.
  code = qel_get_windows_version(kind, major, minor);
  if (!code) {
    QelVariant value;
    value.assign_double(major);
    machine->define_member(code, SQelMemberName::from_name(QEL_STR(u"system_major_version")), value, kFixed);
    // Recorded before the next define_member reuses the variable, so a failure of the first
    // property is not lost.
    qel_keep_first(result, code);
    value.assign_double(minor);
    machine->define_member(code, SQelMemberName::from_name(QEL_STR(u"system_minor_version")), value, kFixed);
  }
  qel_keep_first(result, code);
  qel_keep_first(result, define_object(global, QEL_STR(u"Machine"), machine, stack));
  return result;
}

}  // namespace

// Runs every install step even after one has failed and returns the first error, so one broken
// part does not take the other globals with it. Only a global object of the wrong class ends the
// work before any step.
int32_t QelInterpreterInstance::install_host_globals() {
  QelInterpretObject* global = qel_object_cast<QelInterpretObject>(get_global_object());
  if (!global) {
    QelError::clear_thread_description();
    return QEL_SCRIPT_UNREACHABLE_STATE;
  }
  QelIGCVariant global_holder(m_stack);
  global_holder.set_object(global);
  int32_t result = 0;
  // Turns running out of memory within a step into an error code, so the next step still runs.
  // Other exceptions are not caught here.
  auto step = [&result](auto&& body) {
    try {
      qel_keep_first(result, body());
    } catch (const std::bad_alloc&) {
      QelError::clear_thread_description();
      qel_keep_first(result, QEL_ERR_NO_MEMORY);
    }
  };
  // 1. LinearRange.
  step([&] { return QelInterpreter::install_linear_range(*this, global); });
  // 2. Machine.
  step([&] { return install_machine(*this, *global); });
  // 3. Registry.
  step([&] { return qel_install_registry(*this, global); });
  // 4, 5. Environment and I18N: their prototypes stand as the globals.
  step([&] {
    const SQelScriptRegistration registration{kEnvironmentGlobals, std::size(kEnvironmentGlobals),
                                              kEnvironmentClasses, std::size(kEnvironmentClasses)};
    return register_as_prototype(*this, *global, registration, QEL_STR(u"Environment"));
  });
  step([&] {
    const SQelScriptRegistration registration{kI18NGlobals, std::size(kI18NGlobals), kI18NClasses,
                                              std::size(kI18NClasses)};
    return register_as_prototype(*this, *global, registration, QEL_STR(u"I18N"));
  });
  // 6. System.
  QelIGCVariant system_holder(m_stack);
  step([&] {
    QelInterpretObject* system = new_plain_object(*this);
    // The holder is filled before System is defined on the global, and it lives outside the step,
    // so the later steps can attach their members even if that definition fails.
    system_holder.set_object(system);
    return define_object(*global, QEL_STR(u"System"), system, m_stack);
  });
  // Null when creating the object ran out of memory. The console and threading steps then still
  // register their classes but skip attaching them to System.
  QelInterpretObject* system = qel_object_cast<QelInterpretObject>(system_holder.object());
  // 7. The console: the global Console, and System.Console its prototype.
  step([&] {
    int32_t code = qel_install_console(*this, global);
    QelIGCVariant console(m_stack);
    // The installed console class is looked up under its full dotted name, so this must follow
    // qel_install_console. If nothing is found, System simply gets no Console member and only the
    // install code is returned.
    get_global(console, QEL_STR(u"System.Console"));
    if (system && console.object())
      qel_keep_first(code, define_object(*system, QEL_STR(u"Console"), console.object(), m_stack));
    return code;
  });
  // 8. System.Threading with Thread and its static sleep.
  step([&] {
    QelIGCVariant threading_holder(m_stack);
    QelInterpretObject* threading = new_plain_object(*this);
    threading_holder.set_object(threading);
    const SQelScriptRegistration registration{kThreadGlobals, std::size(kThreadGlobals), kThreadClasses,
                                              std::size(kThreadClasses)};
    // The target is the Threading object, not the global, so the Thread row is defined there and
    // scripts reach it as System.Threading.Thread. Threading is attached to System afterwards,
    // even if registration returned an error.
    int32_t code = register_classes(registration, threading);
    if (system) qel_keep_first(code, define_object(*system, QEL_STR(u"Threading"), threading, m_stack));
    return code;
  });
  return result;
}
