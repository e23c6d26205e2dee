/*
 * Runs script functions or script text after a delay, once or repeatedly, on a single wxTimer.
 * setTimeout and setInterval reach add_timer, which schedules an event in the QelTimeEventSource
 * and keeps the value to run in m_timers under the same identifier. When the timer notifies,
 * fire() takes the due events, earliest first, and calls on_time_event, which finds the value by
 * identifier and runs it. rearm() must follow a change of the earliest event, or the timer would
 * wait for the wrong moment.
 */
#include "script/host/qel_script_clock.h"

#include <chrono>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

wxIMPLEMENT_ABSTRACT_CLASS(QelJavaScriptClock, QelScriptableObject);

// --- QelTimeEventSource ----------------------------------------------------------------------

QelTimeEventSource::STimer::~STimer() = default;

void QelTimeEventSource::STimer::Notify() { m_source->fire(); }

QelTimeEventSource::QelTimeEventSource() : m_timer(*this), m_events(SEventSource(), 80, 4) {}

QelTimeEventSource::~QelTimeEventSource() { m_timer.Stop(); }

int64_t QelTimeEventSource::now_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t QelTimeEventSource::add_event(int32_t interval, QelTimeEventHandler* handler, bool one_shot) {
  const int32_t identifier = m_next_identifier++;
  SEventSource* event = m_events.find_or_insert(identifier);
  // The record is filled in before it enters m_schedule, because the set orders by due_time. The
  // set keeps a pointer into m_events, so the record must stay at its address while scheduled.
  event->due_time = now_milliseconds() + interval;
  event->identifier = identifier;
  event->one_shot = one_shot;
  event->interval = interval;
  event->handler = handler;
  try {
    m_schedule.insert(event);
  } catch (...) {
    m_events.remove(identifier);
    throw;
  }
  if (*m_schedule.begin() == event) rearm();
  return identifier;
}

void QelTimeEventSource::remove_event(int32_t identifier) {
  SEventSource* event = m_events.find_value(identifier);
  if (!event) return;
  const bool earliest = !m_schedule.empty() && *m_schedule.begin() == event;
  // Out of the set first: its comparison reads due_time from the record that m_events is about to
  // drop.
  m_schedule.erase(event);
  m_events.remove(identifier);
  if (earliest) rearm();
}

void QelTimeEventSource::fire() {
  const int64_t reference = now_milliseconds();
  ++m_passes;
  // Repeating events that have fired in this pass wait for the next one.
  std::vector<int32_t> repeated;
  auto fired = [&repeated](int32_t identifier) {
    for (int32_t id : repeated)
      if (id == identifier) return true;
    return false;
  };
  for (;;) {
    // The search starts again from the earliest event after each handler, because a handler can
    // add or remove events and an iterator kept across the call could be invalid.
    SEventSource* next = nullptr;
    for (SEventSource* event : m_schedule) {
      if (event->due_time > reference) break;
      if (event->one_shot || !fired(event->identifier)) {
        next = event;
        break;
      }
    }
    if (!next) break;
    QelTimeEventHandler* handler = next->handler;
    const int32_t identifier = next->identifier;
    if (next->one_shot) {
      remove_event(identifier);
    } else {
      // Taken out before due_time changes: altering the key of an element inside the set would
      // break its order. The new time counts from the old due time, not from now, so late passes
      // do not add drift.
      m_schedule.erase(next);
      next->due_time += next->interval;
      m_schedule.insert(next);
      // With reference 1000, an event due at 965 with interval 10 runs once and is moved to 975.
      // It is still due, but this pass skips it, and rearm() brings the next pass about 1 ms
      // later.
      repeated.push_back(identifier);
    }
    if (handler) {
      try {
        handler->on_time_event(*this, identifier);
      } catch (...) {
        // One failing handler never stops the others.
      }
    }
  }
  rearm();
}

void QelTimeEventSource::rearm() {
  if (m_schedule.empty()) {
    m_timer.Stop();
    return;
  }
  const int64_t wait = (*m_schedule.begin())->due_time - now_milliseconds();
  // A due or overdue event gives 1 ms, since wxTimer takes -1 as a request to reuse the previous
  // interval. Due at 5000 with the clock at 4900 gives 100.
  const int milliseconds = wait <= 0 ? 1 : wait > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                                   : static_cast<int>(wait);
  m_timer.Start(milliseconds, wxTIMER_CONTINUOUS);
}

// --- QelJavaScriptClock ----------------------------------------------------------------------

namespace {

const QelDescStr kClockClass = QEL_STR(u"System.Clock");

int32_t clock_set(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                  QelVariant& result, int32_t kind, bool) {
  code = 0;
  QelJavaScriptClock* clock = qel_object_cast<QelJavaScriptClock>(self);
  if (!clock) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  QelIGCVariant value(stack, stack.get_argument(0, argument_count));
  if (!is_callable_value(value)) {
    QelDescStr text;
    stack.runtime()->to_string(code, stack, value, text);
    if (code) return code;
    value.string_result(text.is_empty() ? QelDescStr(u"", 0) : text);
  }
  int32_t delay = 0;
  stack.runtime()->to_integer(code, stack, stack.get_argument(1, argument_count), delay);
  if (code) return code;
  return result.number_result(clock->add_timer(kind, value, delay));
}

int32_t clock_clear(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                    QelVariant& result, int32_t kind, bool) {
  code = 0;
  result.reset();
  QelJavaScriptClock* clock = qel_object_cast<QelJavaScriptClock>(self);
  if (!clock) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  int32_t identifier = 0;
  stack.runtime()->to_integer(code, stack, stack.get_argument(0, argument_count), identifier);
  if (code) return code;
  clock->clear_timer(kind, identifier);
  return 0;
}

// The second field arrives as kind, which lets the two set functions share clock_set and the two
// clear functions share clock_clear.
const SQelScriptMemberEntry kMethods[] = {
    {QEL_STR(u"setTimeout"), QelJavaScriptClock::kind_timeout, 0, &clock_set, nullptr, 2, QelDescStr(),
     wxCLASSINFO(QelJavaScriptClock)},
    {QEL_STR(u"setInterval"), QelJavaScriptClock::kind_interval, 0, &clock_set, nullptr, 2, QelDescStr(),
     wxCLASSINFO(QelJavaScriptClock)},
    {QEL_STR(u"clearTimeout"), QelJavaScriptClock::kind_timeout, 0, &clock_clear, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QelJavaScriptClock)},
    {QEL_STR(u"clearInterval"), QelJavaScriptClock::kind_interval, 0, &clock_clear, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QelJavaScriptClock)},
};

// No base class: the clock inherits nothing from "Object".
const QelScriptClassDescriptor kClasses[] = {
    {kClockClass, QelDescStr(), wxCLASSINFO(QelInterpretObject), kMethods, std::size(kMethods)},
};

}  // namespace

// The class must be registered already, because the prototype is read from the global of that
// name. The runtime owns the clock once it is adopted, and gc_notify deletes it.
QelJavaScriptClock::QelJavaScriptClock(QelInterpreterInstance& instance) : m_instance(&instance) {
  QelVariant prototype;
  instance.get_global(prototype, kClockClass);
  set_prototype_field(prototype.object());
  instance.runtime().adopt_object(this);
}

QelJavaScriptClock::~QelJavaScriptClock() = default;

QelDescStr QelJavaScriptClock::get_class_name() const { return kClockClass; }

void QelJavaScriptClock::gc_notify(int32_t code, QelInterpretRuntime&) {
  if (code == 1) delete this;
}

void QelJavaScriptClock::put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&, const QelVariant&) {
  code = 0;
}

void QelJavaScriptClock::enumerate_own_members(QelInterpretStack&, QelMemberNameList&, bool) {}

void QelJavaScriptClock::get_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&, QelVariant&) {
  QelError::clear_thread_description();
  code = QEL_SCRIPT_GET_VALUE_FAILED;
}

bool QelJavaScriptClock::get_own_member_attributes(const SQelMemberName&, QelInterpretStack&, bool*, bool*) {
  return false;
}

void QelJavaScriptClock::mark_references(QelInterpretRuntime& runtime) {
  QelPrototypedScriptableObject::mark_references(runtime);
  // A waiting function may be referenced by its timer alone, so it is marked here or the collector
  // could free it before it runs. A timeout's entry stays until its run ends unless the script
  // clears it.
  for (uint32_t i = 0; i < m_timers.count(); ++i)
    if (QelScriptableObject* object = m_timers.get(i)->value.referenced_object()) runtime.mark_object(object);
}

uint32_t QelJavaScriptClock::find_timer(int32_t identifier, int32_t kind) const {
  for (uint32_t i = 0; i < m_timers.count(); ++i) {
    const STimerDescription* timer = m_timers.get(i);
    if (timer->identifier == identifier && (kind < 0 || timer->kind == kind)) return i;
  }
  return CombStorage<STimerDescription>::npos;
}

int32_t QelJavaScriptClock::add_timer(int32_t kind, const QelVariant& value, int32_t delay) {
  STimerDescription description;
  description.kind = kind;
  description.value = value;
  // Room is made before the event is scheduled, so that a failed allocation here cannot leave an
  // event without its description.
  if (!m_timers.reserve_more(1)) throw std::bad_alloc();
  description.identifier = m_source.add_event(delay, this, kind == kind_timeout);
  m_timers.push_back(description);
  return description.identifier;
}

void QelJavaScriptClock::clear_timer(int32_t kind, int32_t identifier) {
  const uint32_t index = find_timer(identifier, kind);
  // An identifier of the other kind stops here: clearTimeout with an interval's identifier leaves
  // that interval running.
  if (index == CombStorage<STimerDescription>::npos) return;
  m_source.remove_event(identifier);
  m_timers.remove(index, 1);
}

bool QelJavaScriptClock::on_time_event(QelTimeEventSource&, int32_t identifier) {
  uint32_t index = find_timer(identifier, -1);
  if (index == CombStorage<STimerDescription>::npos) return false;
  QelInterpretStack& stack = m_instance->stack();
  // Value and kind are read before the run, because the script may clear this timer or add others,
  // and index may then point elsewhere.
  QelIGCVariant value(stack, m_timers.get(index)->value);
  const int32_t kind = m_timers.get(index)->kind;
  auto* saved = new QelError::Description;
  // The thread's error description is captured here and handed back after the run, so that errors
  // inside the script do not replace it.
  QelError::capture_description(*saved);
  int32_t code = 0;
  QelScriptFailure failure;
  if (is_callable_value(value)) {
    QelIGCVariant result(stack);
    value.object()->call(code, m_instance->get_global_object(), 0, stack, result, false);
  } else {
    const QelDescStr name = kind == kind_timeout ? QEL_STR(u"timeout script") : QEL_STR(u"interval timer script");
    QelVariant this_value;
    this_value.set_object(m_instance->get_global_object());
    QelDescStr text;
    int32_t ignored = 0;
    stack.runtime()->to_string(ignored, stack, value, text);
    failure = run_script_text(text, m_instance->scope_chain(), *m_instance, this_value, nullptr, nullptr, false, &name);
  }
  if (code || failure.code) {
    // The failure as an error, logged; the timer goes on.
    const QelError error = code ? stack.make_error(code) : make_error_from_script_failure(failure);
    if (VqUserInterface* ui = m_instance->get_user_interface())
      ui->log_error_at_time(error.code(), wxString(), wxDateTime::Now());
  }
  QelError::publish_description(saved);
  // The run may have cleared the timeout or added timers: found again.
  if (kind == kind_timeout) {
    // fire() has already removed the one-shot event, so just the description remains to be
    // dropped.
    index = find_timer(identifier, kind_timeout);
    if (index != CombStorage<STimerDescription>::npos) m_timers.remove(index, 1);
  }
  return true;
}

int32_t qel_install_script_clock(QelInterpreterInstance& instance) {
  const SQelScriptRegistration registration{nullptr, 0, kClasses, std::size(kClasses)};
  // Registration comes first, since the constructor of the clock looks up the registered
  // prototype.
  int32_t code = instance.register_classes(registration, nullptr);
  if (code) return code;
  QelScriptableObject* global = instance.get_global_object();
  QelInterpretStack& stack = instance.stack();
  QelIGCVariant system(stack);
  if (global) global->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"System")), stack, system);
  if (code) return code;
  QelInterpretObject* target = qel_object_cast<QelInterpretObject>(system.object());
  if (!target) {
    QelError::clear_thread_description();
    return QEL_SCRIPT_UNREACHABLE_STATE;
  }
  QelIGCVariant clock(stack);
  // The constructor gives the clock to the runtime, so a failing define_member leaves nothing to
  // delete here.
  clock.set_object(new QelJavaScriptClock(instance));
  target->define_member(code, SQelMemberName::from_name(QEL_STR(u"Clock")), clock, QEL_DONT_DELETE | QEL_READ_ONLY);
  return code;
}
