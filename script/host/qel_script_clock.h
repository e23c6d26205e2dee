#pragma once
// Timers of the GUI thread's scripts: QelTimeEventSource multiplexes any
// number of timed events onto one wxTimer and calls a handler for each
// event that falls due; QelJavaScriptClock ("System.Clock") gives scripts
// setTimeout, setInterval, clearTimeout and clearInterval over it. The runs
// happen from the toolkit's event loop; a failing run is logged through the
// interpreter's user interface and the timer goes on.
//
// Due times come from a monotonic millisecond clock, so that a change of
// the wall clock (daylight saving, a reset) neither holds the timers nor
// fires them in a burst. A repeating event fires at most once per firing
// pass, which also ends the passes of intervals of 0 or less (0 runs at
// each notification, 1 ms apart).
#include <cstdint>
#include <set>

#include <wx/timer.h>

#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_storage.h"
#include "script/qel_scriptable.h"

class QelInterpreterInstance;
class QelInterpretObject;
class QelTimeEventSource;

class QelTimeEventHandler {
 public:
  // Runs the event; whether it was handled (the source does not read it).
  virtual bool on_time_event(QelTimeEventSource& source, int32_t identifier) = 0;

 protected:
  ~QelTimeEventHandler() = default;
};

class QelTimeEventSource {
 public:
  // One scheduled event.
  struct SEventSource {
    int64_t due_time = 0;  // monotonic milliseconds
    int32_t identifier = 0;
    bool one_shot = true;
    int32_t interval = 0;  // added to the due time after each repeat
    QelTimeEventHandler* handler = nullptr;  // not owned; may be null
  };

  // The timer: its notifications fire the source.
  class STimer : public wxTimer {
   public:
    explicit STimer(QelTimeEventSource& source) : m_source(&source) {}
    ~STimer() override;
    void Notify() override;

   private:
    QelTimeEventSource* m_source;
  };

  QelTimeEventSource();
  ~QelTimeEventSource();
  QelTimeEventSource(const QelTimeEventSource&) = delete;
  QelTimeEventSource& operator=(const QelTimeEventSource&) = delete;

  // Schedules an event due the interval after now and answers its
  // identifier (1 for the first, then one more per event; never reused).
  int32_t add_event(int32_t interval, QelTimeEventHandler* handler, bool one_shot);
  // Removes the event; an identifier that no event has changes nothing.
  void remove_event(int32_t identifier);
  // One pass over the events due at the time read when it starts.
  void fire();
  // Sets the timer for the earliest event, or stops it.
  void rearm();

  // The monotonic clock of the due times, in milliseconds.
  static int64_t now_milliseconds();

  uint32_t event_count() const { return m_events.count(); }
  // The number of firing passes so far.
  uint64_t passes() const noexcept { return m_passes; }
  const SEventSource* find_event(int32_t identifier) const { return m_events.find_value(identifier); }
  const wxTimer& timer() const { return m_timer; }

 private:
  // By due time, then by the address of the record.
  struct Earlier {
    bool operator()(const SEventSource* a, const SEventSource* b) const {
      return a->due_time != b->due_time ? a->due_time < b->due_time : std::less<const SEventSource*>()(a, b);
    }
  };

  STimer m_timer;
  int32_t m_next_identifier = 1;
  uint64_t m_passes = 0;
  CQELDictionary<int32_t, SEventSource> m_events;
  std::set<SEventSource*, Earlier> m_schedule;
};

class QelJavaScriptClock : public QelPrototypedScriptableObject, public QelTimeEventHandler {
 public:
  // Kinds of timers (the call data of their functions).
  static constexpr int32_t kind_interval = 0;
  static constexpr int32_t kind_timeout = 1;

  struct STimerDescription {
    int32_t identifier = 0;
    int32_t kind = kind_timeout;
    QelVariant value;  // a callable function, or a string of script text
  };

  // Adopted by the runtime of the instance, with the prototype registered
  // under "System.Clock".
  explicit QelJavaScriptClock(QelInterpreterInstance& instance);
  ~QelJavaScriptClock() override;

  QelDescStr get_class_name() const override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  // Stores nothing: the clock has no own members.
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void mark_references(QelInterpretRuntime& runtime) override;
  bool on_time_event(QelTimeEventSource& source, int32_t identifier) override;

  // Registers a timer of the kind; its identifier.
  int32_t add_timer(int32_t kind, const QelVariant& value, int32_t delay);
  // Clears the first timer of the identifier and the kind; nothing when
  // none matches.
  void clear_timer(int32_t kind, int32_t identifier);

  QelTimeEventSource& source() noexcept { return m_source; }
  uint32_t timer_count() const { return m_timers.count(); }

 private:
  // The index of the first description with the identifier (of the kind,
  // or of either kind for -1); npos when none.
  uint32_t find_timer(int32_t identifier, int32_t kind) const;

  QelTimeEventSource m_source;
  QelInterpreterInstance* m_instance;
  CombStorage<STimerDescription> m_timers;

  wxDECLARE_ABSTRACT_CLASS(QelJavaScriptClock);
};

// Registers the class "System.Clock" (no base class), creates the clock of
// the instance and defines it as System.Clock (DontDelete, ReadOnly); the
// global System must exist. The GUI thread's instance only.
int32_t qel_install_script_clock(QelInterpreterInstance& instance);
