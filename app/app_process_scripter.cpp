// System.Process, System.Synchronization and their objects.
#include "app/app_process_scripter.h"

#include <iterator>

#include "app/app_script_object.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_encoding.h"
#include "script/builtins/qel_builtin_array.h"
#include "script/host/qel_host_sleep.h"
#include "script/host/qel_soi_table.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_raise_failure.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

// Both classes get wxWidgets class info without a default factory, so they cannot be created by
// name. That class info is what wxCLASSINFO in the rows below refers to, and a process is declared
// as a kind of waitable, which lets code written for waitables take processes too.
wxIMPLEMENT_ABSTRACT_CLASS(VqWaitableObjectScripter, QelScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxProcessScripter, VqWaitableObjectScripter);

namespace {

// Each name is used in three roles that have to agree: the class name an object reports, the class
// descriptor registered in kClasses and, for the process, the global under which the constructor
// looks up its prototype.
const QelDescStr kWaitableClass = QEL_STR(u"System.Synchronization.Waitable");
const QelDescStr kProcessClass = QEL_STR(u"System.Process");

// Both member tables draw their ids from this one enumeration, so an id found in one table cannot
// be mistaken for a member of the other.
enum MemberId : int32_t { id_is_running = 0, id_termination_state = 1 };

const SQelSOI kWaitableRows[] = {{QEL_STR(u"is_running"), id_is_running, 0, 0}};
const SQelSOI kProcessRows[] = {{QEL_STR(u"termination_state"), id_termination_state, 0, 0}};
// The tables are shared by the whole program and are tied to a runtime through use(). Lookups call
// use() themselves; the enumerating methods only ask is_initialised(), and
// register_process_classes calls use() up front so that they have names to list.
SQelSOITable g_waitable_table(kWaitableRows, std::size(kWaitableRows));
SQelSOITable g_process_table(kProcessRows, std::size(kProcessRows));

// The redirections in the order they are prepared and completed.
enum Direction : int32_t { kInput = 0, kOutput = 1, kError = 2 };
// Indexed by Direction. The same text is the member read from the redirections object, the member
// written back at the end and the stem of the encoding member, so direction 1 stands for "output"
// and "output_encoding_properties".
const char16_t* const kDirectionKeys[] = {u"input", u"output", u"error"};
// Read, open existing, share read and write; write, create always, share read.
constexpr uint32_t kInputOpenMode = 1569;
constexpr uint32_t kOutputOpenMode = 522;
static_assert(kInputOpenMode == (QxOpenMode::kRead | QxOpenMode::kOpenExisting | QxOpenMode::kShareAll));
static_assert(kOutputOpenMode == (QxOpenMode::kWrite | QxOpenMode::kCreateAlways | QxOpenMode::kShareRead));

SQelMemberName key_of(const char16_t* name) { return SQelMemberName::from_text(QelDescStr(name)); }

// Undefined and empty both count as "not given". Other values pass, whatever their type, so
// callers still have to check for the type they need.
bool defined(const QelVariant& value) { return !value.is_undefined() && !value.is_empty(); }

// The user interface the interpreter's host callback answers, else the
// silent one.
VqUserInterface& host_ui(QelInterpretStack& stack) {
  // A stack may have no interpreter instance, and an instance may have no interface. Both cases
  // end at the silent interface, so callers always get a reference they can use.
  QelInterpreterInstance* instance = stack.instance();
  VqUserInterface* ui = instance ? instance->get_user_interface() : nullptr;
  return ui ? *ui : vq_no_user_interface();
}

// The waitable of a value, null when it is none.
VqWaitableObjectScripter* waitable_of(const QelVariant& value) {
  VqWaitableObjectScripter* waitable = nullptr;
  return value.get_object_of_class(waitable) ? waitable : nullptr;
}

// What the wait hands to its predicate through an untyped pointer: the tasks, as plain pointers in
// the order of the waitables, and the index of the one found finished. The index means something
// only after the predicate has answered true.
struct WaitState {
  std::vector<QelRunnable*> tasks;
  size_t first = 0;
};

// Scans from index 0 each time it is asked, so when several tasks have ended the lowest index
// wins: with tasks 1 and 2 ended, first becomes 1. Asking is not passive, because is_ended() of a
// process task runs QxProcessScripter::is_finished, which writes the results into script objects.
// A null task is skipped and never counts as finished.
bool some_task_finished(void* data) {
  auto* state = static_cast<WaitState*>(data);
  for (size_t i = 0; i < state->tasks.size(); ++i) {
    if (state->tasks[i] && state->tasks[i]->is_ended()) {
      state->first = i;
      return true;
    }
  }
  return false;
}

// Waits for the first of the waitables (in order) whose task finishes;
// its index, or -1 when the wait was cancelled.
int64_t wait_for_first(QelInterpretStack& stack, const std::vector<VqWaitableObjectScripter*>& waitables) {
  WaitState state;
  // The state has plain pointers only. These references keep every task alive until the wait is
  // over, even if a waitable gives up its own task meanwhile, as gc_notify does.
  std::vector<QelSmartPtr<QelRunnable>> held;
  for (VqWaitableObjectScripter* waitable : waitables) {
    held.emplace_back(waitable->task());
    state.tasks.push_back(waitable->task());
  }
  // A false answer is taken as a cancelled wait, and state.first is then not used, since it still
  // has its initial 0 and would wrongly name the first waitable.
  if (!host_ui(stack).wait_until(&some_task_finished, &state, -1)) return -1;
  return static_cast<int64_t>(state.first);
}

// The row arrays from here on are nested and so defined from the inside out: an outer row points
// to its inner array and takes its size with std::size, which needs the array's full definition
// first.
const SQelScriptMemberEntry kWaitableStatics[] = {
    {QEL_STR(u"wait"), 0, 0, &VqWaitableObjectScripter::wait, nullptr, 1},
};
const SQelScriptMemberEntry kSynchronizationRows[] = {
    {QEL_STR(u"Waitable"), 0, 0, nullptr, nullptr, 0, kWaitableClass, nullptr, kWaitableStatics,
     std::size(kWaitableStatics)},
    {QEL_STR(u"sleep"), 0, 0, &qel_host_sleep, nullptr, 1},
};
const SQelScriptMemberEntry kProcessStatics[] = {
    {QEL_STR(u"launch"), 0, 0, &QxProcessScripter::run, nullptr, 2},
};
const SQelScriptMemberEntry kSystemRows[] = {
    {QEL_STR(u"Synchronization"), 0, 0, nullptr, nullptr, 0, QelDescStr(), nullptr, kSynchronizationRows,
     std::size(kSynchronizationRows)},
    {QEL_STR(u"Process"), 0, 0, nullptr, nullptr, 0, kProcessClass, nullptr, kProcessStatics,
     std::size(kProcessStatics)},
};
const SQelScriptMemberEntry kWaitableMethods[] = {
    {QEL_STR(u"cancel"), 0, 0, &VqWaitableObjectScripter::cancel, nullptr, 1, QelDescStr(), wxCLASSINFO(VqWaitableObjectScripter)},
};
const QelScriptClassDescriptor kClasses[] = {
    {kProcessClass, QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {kWaitableClass, QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kWaitableMethods,
     std::size(kWaitableMethods)},
};

}  // namespace

// --- VqWaitableObjectScripter --------------------------------------------------------------

VqWaitableObjectScripter::~VqWaitableObjectScripter() = default;

QelDescStr VqWaitableObjectScripter::get_class_name() const { return kWaitableClass; }

// Reports success and drops the value, so a script's assignment to such a member changes nothing
// and raises no error.
void VqWaitableObjectScripter::put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&,
                                              const QelVariant&) {
  code = 0;
}

void VqWaitableObjectScripter::enumerate_own_members(QelInterpretStack&, QelMemberNameList& list,
                                                     bool include_hidden) {
  if (g_waitable_table.is_initialised()) g_waitable_table.enumerate(list, include_hidden);
}

// False without a task, before the start and after the end. For a process the question about the
// end goes through is_finished, so merely reading this member can complete the process and fill in
// its exit code and output texts.
bool VqWaitableObjectScripter::is_running() {
  QelRunnable* task = m_task.get();
  return task && task->is_started() && !task->is_ended();
}

void VqWaitableObjectScripter::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                              QelVariant& out) {
  code = 0;
  if (g_waitable_table.use(*stack.runtime()).id_of(key) == id_is_running) {
    out.set_boolean(is_running());
    return;
  }
  // The failure is told by the code alone. A description left on the thread by an earlier error
  // would otherwise be attached to it.
  QelError::clear_thread_description();
  code = QEL_SCRIPT_GET_VALUE_FAILED;
}

bool VqWaitableObjectScripter::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                         bool* enumerable, bool* writable) {
  return g_waitable_table.use(*stack.runtime()).attributes_of(key, enumerable, writable);
}

// Takes one waitable or an array of them, collects them in order, waits for the first to finish
// and returns that object. From an array the finished element is also removed, so a script can
// call this repeatedly with the same array until it is empty and the answer is undefined.
int32_t VqWaitableObjectScripter::wait(int32_t& code, QelScriptableObject*, int32_t count, QelInterpretStack& stack,
                                       QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  const QelVariant& argument = stack.get_argument(0, count);
  QelIGCVariant held(stack, argument);
  std::vector<VqWaitableObjectScripter*> waitables;
  QelJavaScriptArray* array = nullptr;
  bool valid = false;
  if (VqWaitableObjectScripter* one = waitable_of(argument)) {
    waitables.push_back(one);
    valid = true;
  } else if (argument.get_object_of_class(array)) {
    // Set before the loop so that an empty array is valid. An element that is not a waitable turns
    // it off again and ends the loop: for an array of a process and a number, index 1 fails and a
    // TypeError is raised before any waiting.
    valid = true;
    std::vector<QelIGCVariant> elements;
    // The length is read again on each pass because reading an element can run script code that
    // changes the array.
    for (uint32_t i = 0; i < array->length(); ++i) {
      QelIGCVariant element(stack);
      array->get_member_value(code, SQelMemberName::from_index(static_cast<int32_t>(i)), stack, element);
      if (code) return code;
      VqWaitableObjectScripter* waitable = waitable_of(element);
      if (!waitable) {
        valid = false;
        break;
      }
      waitables.push_back(waitable);
    }
  }
  if (!valid) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR,
                      QEL_STR(u"parameter 0 should be a System.Synchronization.Waitable object or an Array of such "
                              u"objects"));
    return code;
  }
  if (waitables.empty()) {
    // Nothing to wait for: an empty array gives undefined.
    return code;
  }
  const int64_t first = wait_for_first(stack, waitables);
  if (first < 0) {
    qel_raise_failure(code, stack, QelError(QEL_ERR_CANCELED));
    return code;
  }
  // The index refers to the collected vector, whose order is that of the array, so the same number
  // serves for the splice below.
  result.set_object(waitables[static_cast<size_t>(first)]);
  if (array) {
    QelIGCVariant value(stack, result);
    QelIGCVariant splice(stack);
    // The removal goes through the array's own script-visible splice member. If a script has
    // replaced it with something that cannot be called, the finished object is still returned and
    // the array stays as it is.
    array->get_member_value(code, key_of(u"splice"), stack, splice);
    if (code) return code;
    if (!is_callable_value(splice)) return code;
    QelVariant index, one;
    // Of three waitables with the second finishing first, first is 1 and the call is splice(1, 1):
    // one element is removed at index 1 and two remain for the next wait.
    index.assign_double(static_cast<double>(first));
    one.assign_double(1);
    QelIGCVariant removed(stack);
    splice.object()->call_with_three_arguments(code, array, stack, removed, false, index, one, QelVariant());
    if (code) return code;
    // The removed elements went into their own variable. The answer is the finished object itself,
    // not the array that splice returns.
    result = value;
  }
  return code;
}

// Only passes the request to the task and returns at once, without waiting for an end. What
// follows is the task's decision: the task of a process ignores the request. A receiver that is
// not a waitable, or has no task, is passed over without an error.
int32_t VqWaitableObjectScripter::cancel(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack&,
                                         QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  auto* waitable = qel_object_cast<VqWaitableObjectScripter>(self);
  if (waitable && waitable->task()) waitable->task()->request_stop();
  return code;
}

// --- QxProcessScripter::WaiterTask ---------------------------------------------------------

class QxProcessScripter::WaiterTask final : public QelSingleCounted<QelWatchedRunnable> {
 public:
  // The task counts a reference on the process while the process owns the task through m_task.
  // This circle keeps both alive until gc_notify drops the task, so neither count reaches zero by
  // itself before that.
  explicit WaiterTask(QxProcessScripter& process) : m_process(&process) { m_process->add_reference(0); }
  ~WaiterTask() override { (void)m_process->release(0); }

  // Does no work of its own beyond the check: it asks to be run again as long as the process has
  // not finished, and the check itself completes the process when the child has ended.
  void run(bool, bool& more, QelRunnableBreaker*) override { more = !m_process->is_finished(); }
  bool is_started() override { return m_process->QxProcessHolder::is_started(); }
  bool is_ended() override { return m_process->is_finished(); }
  QelError get_result() override { return m_process->get_status(); }
  // The child keeps running.
  void request_stop() override {}

 private:
  QxProcessScripter* m_process;
};

// --- QxProcessScripter ---------------------------------------------------------------------

QxProcessScripter::QxProcessScripter(QelInterpreterInstance& instance) : m_instance(&instance) {
  QelVariant prototype;
  instance.get_global(prototype, kProcessClass);
  set_prototype_field(prototype.object());
  instance.runtime().adopt_object(this);
  m_task = QelSmartPtr<QelRunnable>(new WaiterTask(*this));
}

// The order matters: the child is let go first, while the streams still exist, then the byte
// streams are reset, and only then are the files closed, because a byte stream may be attached to
// one of them. Files already closed by finish_redirection are null here and skipped.
QxProcessScripter::~QxProcessScripter() {
  detach_and_kill();
  input_bytes.reset();
  output_bytes.reset();
  error_bytes.reset();
  for (QelSmartPtr<IQxDCFileStream>& file : m_files) {
    if (!file) continue;
    (void)file->Close();
    file = nullptr;
  }
}

// True means that the last reference is gone and the object has been deleted, so a caller must not
// touch it afterwards.
bool QxProcessScripter::release(int) {
  if (!m_references.drop()) return false;
  delete this;
  return true;
}

QelDescStr QxProcessScripter::get_class_name() const { return kProcessClass; }

// Code 0 takes the reference that stands for the runtime, and code 1 gives it back; other codes
// are ignored. In between, m_attached says that the script objects may be written to.
void QxProcessScripter::gc_notify(int32_t code, QelInterpretRuntime&) {
  if (code == 0) {
    m_attached = true;
    add_reference(0);
    return;
  }
  if (code != 1) return;
  // Cleared before anything is released. A wait may still hold the task and so keep this object
  // alive, and is_finished must then no longer write through the options and redirections
  // pointers, whose objects may be collected too.
  m_attached = false;
  m_options = nullptr;
  m_redirections = nullptr;
  // The task holds this object: dropping it first lets the last release
  // below destroy the object.
  QelSmartPtr<QelRunnable> task = std::move(m_task);
  task = nullptr;
  (void)release(0);
}

// Both members are plain pointers. Without marking them the collector could free the objects while
// the child runs, and the write-back at its end would reach freed memory.
void QxProcessScripter::mark_references(QelInterpretRuntime& runtime) {
  VqWaitableObjectScripter::mark_references(runtime);
  if (m_options) runtime.mark_object(m_options);
  if (m_redirections) runtime.mark_object(m_redirections);
}

void QxProcessScripter::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                              bool include_hidden) {
  VqWaitableObjectScripter::enumerate_own_members(stack, list, include_hidden);
  if (g_process_table.is_initialised()) g_process_table.enumerate(list, include_hidden);
}

void QxProcessScripter::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                       QelVariant& out) {
  code = 0;
  // Own table first, then the base class: is_running is unknown here and is answered by
  // VqWaitableObjectScripter, which also reports the failure for names that neither table has.
  if (g_process_table.use(*stack.runtime()).id_of(key) != id_termination_state) {
    VqWaitableObjectScripter::get_own_member(code, key, stack, out);
    return;
  }
  const QelSavedError status(get_status());
  if (!qel_is_error(status.code())) {
    out.reset();
    return;
  }
  // Error, or TypeError for QEL_ERR_TYPE, with the status's message.
  QelInterpreterInstance* instance = stack.instance();
  if (!instance) {
    out.reset();
    return;
  }
  // The error object is built and returned as the member's value, so a script can inspect how the
  // process ended without having to catch anything.
  QelIGCVariant error(stack);
  instance->raise_native_error(code, status, error);
  out = error;
}

bool QxProcessScripter::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                  bool* enumerable, bool* writable) {
  if (g_process_table.use(*stack.runtime()).attributes_of(key, enumerable, writable)) return true;
  return VqWaitableObjectScripter::get_own_member_attributes(key, stack, enumerable, writable);
}

QelByteStream& QxProcessScripter::bytes_of(int32_t direction) {
  return direction == kInput ? input_bytes : direction == kOutput ? output_bytes : error_bytes;
}

// Fills the record for one direction from the script's object. A member that is not given leaves
// the record as passed in, and one of the wrong class raises a TypeError naming the member. The
// fallback applies whenever the encoding is still unspecified, hence also to a given record that
// does not name one.
int32_t QxProcessScripter::read_encoding_properties(int32_t& code, QelInterpretStack& stack, int32_t direction,
                                                    SEncodingProperties& out) {
  code = 0;
  QelDescStr name(kDirectionKeys[direction]);
  name += QEL_STR(u"_encoding_properties");
  QelIGCVariant value(stack);
  if (m_redirections) m_redirections->get_member_value(code, SQelMemberName::from_text(name), stack, value);
  if (code) return code;
  if (defined(value)) {
    SEncodingProperties* record = nullptr;
    if (!value.get_object_of_class(record)) {
      stack.raise_error_with_parameters(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected an EncodingProperties object for $0"),
                                        name);
      return code;
    }
    out.assign_encoding(*record);
  }
  if (out.encoding == QelEncoding::unspecified) out.apply_ansi_fallback();
  return code;
}

int32_t QxProcessScripter::prepare_redirections(int32_t& code, QelInterpretStack& stack) {
  code = 0;
  if (!m_options) return code;
  QelIGCVariant redirections(stack);
  m_options->get_member_value(code, key_of(u"redirections"), stack, redirections);
  if (code) return code;
  // A missing or non-object value means no redirections at all and is no error.
  if (!redirections.object()) return code;
  // Kept beyond this call because finish_redirection writes the output texts back into this same
  // object once the child has ended.
  m_redirections = redirections.object();
  for (int32_t direction = kInput; direction <= kError; ++direction)
    if (prepare_redirection(code, stack, direction)) return code;
  return code;
}

// Decides by the member's type. A string means text: for input it is encoded into memory now, for
// output and error it only asks for the text to be put there later. A URL object means a file,
// opened now. Other values raise a TypeError. An absent member leaves the direction unredirected.
int32_t QxProcessScripter::prepare_redirection(int32_t& code, QelInterpretStack& stack, int32_t direction) {
  code = 0;
  const QelDescStr key(kDirectionKeys[direction]);
  QelIGCVariant value(stack);
  m_redirections->get_member_value(code, SQelMemberName::from_text(key), stack, value);
  const bool wanted = code == 0 && defined(value);
  if (code) {
    // A member that cannot be read is no redirection.
    code = 0;
    stack.clear_exception();
  }
  (direction == kInput ? input_wanted : direction == kOutput ? output_wanted : error_redirected) = wanted;
  if (!wanted) return code;
  IQxDCVFSUrl* url = nullptr;
  if (value.is_string()) {
    // Remembered for finish_redirection, which otherwise could not tell a direction to be returned
    // as text from one that was not.
    m_string_redirection[direction] = true;
    SEncodingProperties properties;
    // Read for output and error too, although their text is decoded only at the end: a wrong
    // encoding object thus fails the call before the child is launched.
    if (read_encoding_properties(code, stack, direction, properties)) return code;
    if (direction != kInput) return code;
    QelDescStr text;
    stack.runtime()->to_string(code, stack, value, text);
    if (code) return code;
    try {
      // The whole input text is encoded from position 0 before the launch, so the child's input
      // does not depend on later changes to the script's string.
      QelByteStreamIter position(&input_bytes, 0);
      QelTextStreamWriter writer(&position, properties.encoding, false);
      properties.to_conversion_settings(writer, true);
      writer.write(text);
      writer.finish();
    } catch (const QelError& error) {  // the built-in's boundary: the script fails
      qel_raise_failure(code, stack, error);
    }
    return code;
  }
  if (value.get_object_of_class(url)) {
    VqUserInterface& ui = host_ui(stack);
    QelSmartPtr<IQxDCFileStream> stream;
    try {
      if (direction == kInput) {
        QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
        IQxDCFile* file = item ? item->get_file() : nullptr;
        // Two failures are told apart: no item at the URL gives "not found", while an item that is
        // not a file gives "wrong type".
        if (!file) QelError::raise(item ? QEL_ERR_WRONG_TYPE : QEL_ERR_NOT_FOUND);
        file->open(stream, kInputOpenMode, &ui, nullptr);
      } else {
        QelSmartPtr<IQxDCFileSystem> file_system;
        url->get_file_system(file_system);
        if (!file_system) QelError::raise(QEL_ERR_INVALID_PARAMETER);
        (void)file_system->create_file(url, kOutputOpenMode, 0, &ui, &stream, nullptr);
      }
      if (!stream) QelError::raise(QEL_ERR_INCONSISTENT);
    } catch (const QelError& error) {  // the built-in's boundary: the script fails
      qel_raise_failure(code, stack, error);
      return code;
    }
    // The stored reference keeps the stream alive for the byte stream attached to it by plain
    // pointer. A non-null entry is also how finish_redirection recognises a file redirection.
    m_files[direction] = stream;
    bytes_of(direction).attach(stream.get(), false);
    return code;
  }
  stack.raise_error_with_parameters(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected an string or a URL object for $0"),
                                    key);
  return code;
}

// Completes one direction after the child's end. Files are closed; output and error wanted as text
// are decoded and replace the member in the redirections object. Input given as text has nothing
// to return. No failure here reaches the script, since this can run inside any check of the
// process and not just in a call that could report it.
void QxProcessScripter::finish_redirection(QelInterpretStack& stack, int32_t direction) {
  const bool wanted = direction == kInput ? input_wanted : direction == kOutput ? output_wanted : error_redirected;
  if (!wanted) return;
  if (m_files[direction]) {
    // The stream's window written back, then the file closed.
    bytes_of(direction).reset();
    (void)m_files[direction]->Close();
    m_files[direction] = nullptr;
    return;
  }
  if (!m_string_redirection[direction] || direction == kInput || !m_redirections) return;
  int32_t code = 0;
  SEncodingProperties properties;
  // The encoding is read a second time, so a change the script made to it during the run counts.
  // If the read now fails, the exception is cleared and the member keeps its value.
  if (read_encoding_properties(code, stack, direction, properties)) {
    stack.clear_exception();
    return;
  }
  // Bytes that do not decode ("could not read text from <key>", never
  // raised) leave the member its value, and no stale description for the
  // next error of the thread to carry.
  QelDescStr wide;
  try {
    QelDescStr text;
    const QelSavedError read(
        qel_read_text_stream(bytes_of(direction), text, properties.encoding, properties.use_signature));
    if (qel_is_error(read.code())) {
      QelError::clear_thread_description();
      return;
    }
    wide = text.is_empty() ? QelDescStr(u"", 0) : text.to_wide();
  } catch (const QelError&) {
    QelError::clear_thread_description();
    return;
  }
  QelVariant value;
  value.string_result(wide);
  // The value that asked for the redirection is overwritten: after the run, redirections.output
  // holds what the child wrote.
  m_redirections->put_member(code, SQelMemberName::from_text(QelDescStr(kDirectionKeys[direction])), stack, value);
  if (code) stack.clear_exception();
}

bool QxProcessScripter::is_finished() {
  // The work below is done once; later calls answer from the flag.
  if (m_completed) return true;
  if (!QxRedirectedProcessHolder::is_finished()) return false;
  // Set before the results are written. Storing a member can run script code that asks about this
  // process again, and that inner call must return at once instead of starting the write-back a
  // second time.
  m_completed = true;
  QelInterpreterInstance* instance = find_thread_interpreter();
  // The instance that created the process serves only when the calling thread has no interpreter
  // of its own.
  if (!instance) instance = m_instance;
  QelInterpretStack& stack = instance->stack();
  if (m_redirections && m_attached) {
    // The texts come before the exit code, so code that sees the new exit_code in the options also
    // finds the output already in place.
    for (int32_t direction = kInput; direction <= kError; ++direction) finish_redirection(stack, direction);
  }
  if (m_options && m_attached) {
    QelVariant value;
    value.assign_double(exit_code());
    int32_t code = 0;
    m_options->put_member(code, key_of(u"exit_code"), stack, value);
    if (code) stack.clear_exception();
  }
  return true;
}

// The script's launch function. It reads the command and the options, prepares the redirections,
// starts the child and then either returns the process object at once or waits for the end and
// returns undefined. A synchronous caller therefore gets its results through the options object:
// exit_code and the redirected texts.
int32_t QxProcessScripter::run(int32_t& code, QelScriptableObject*, int32_t count, QelInterpretStack& stack,
                               QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  QelInterpreterInstance* instance = stack.instance();
  if (!instance) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  // 1. The object and its command line.
  QelDescStr command;
  {
    QelIGCVariant first(stack, stack.get_argument(0, count));
    stack.runtime()->to_string(code, stack, first, command);
    if (code) return code;
  }
  auto* process = new QxProcessScripter(*instance);
  // From here the object is held by a script value, so the early returns below need no clean-up of
  // their own.
  QelIGCVariant holder(stack);
  holder.set_object(process);
  // 2. The options object.
  const QelVariant& second = stack.get_argument(1, count);
  if (defined(second)) {
    if (!second.object()) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"parameter 1, when provided, should be an Object"));
      return code;
    }
    // Stored before the redirections are prepared, because prepare_redirections reads them from
    // there and does nothing without options.
    process->set_options(second.object());
  }
  // 3. Its task: the object itself, waited for.
  // 4. Redirections and mode.
  bool asynchronous = false;
  // Has to precede the launch, which needs to know the wanted directions and have their streams
  // ready.
  if (process->prepare_redirections(code, stack)) return code;
  if (defined(second)) {
    second.object()->get_member_as_boolean(code, key_of(u"asynchronous"), stack, asynchronous, true);
    if (code) return code;
  }
  // 5. The launch.
  process->command_line = command;
  const QelSavedError launched(process->launch());
  // Only a synchronous launch raises its failure. An asynchronous one returns the process object
  // all the same, without an exception.
  if (!asynchronous && qel_is_error(launched.code())) {
    stack.raise_native_error(code, launched);
    return code;
  }
  // 6. The value.
  result.set_object(process);
  if (asynchronous) return code;
  // 7. A synchronous launch waits, then answers undefined.
  const std::vector<VqWaitableObjectScripter*> waited{process};
  // The wait itself completes the process: its checks call is_finished, which fills in the options
  // before control comes back here.
  if (wait_for_first(stack, waited) < 0) {
    result.reset();
    qel_raise_failure(code, stack, QelError(QEL_ERR_CANCELED));
    return code;
  }
  result.reset();
  return code;
}

// --- registration ---------------------------------------------------------------------------------

int32_t register_process_classes(QelInterpreterInstance& instance) {
  // Prepares both member tables at once, so that listing an object's members works even before the
  // first lookup of one.
  QelInterpretRuntime& runtime = instance.runtime();
  (void)g_waitable_table.use(runtime);
  (void)g_process_table.use(runtime);
  QelInterpretStack& stack = instance.stack();
  QelScriptableObject* global = instance.get_global_object();
  QelIGCVariant system_value(stack);
  int32_t code = 0;
  if (global) global->get_member_value(code, key_of(u"System"), stack, system_value);
  if (code) return code;
  // Without an ordinary System object nothing is registered; the read
  // itself succeeded.
  QelInterpretObject* system = qel_object_cast<QelInterpretObject>(system_value.object());
  if (!system) return code;
  // The record is local, but the row and class arrays it points to live as long as the program.
  const SQelScriptRegistration registration{kSystemRows, std::size(kSystemRows), kClasses, std::size(kClasses)};
  return instance.register_classes(registration, system);
}
