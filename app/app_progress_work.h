#pragma once
// What the GUI user interface keeps of the work it shows, headless: the
// nesting of begin_work and end_work, the kind of the outermost work, the
// pacing of keep_going (a first delay of 1000 ms, then every 200 ms) and of
// the log's flushing (every 5000 ms), the range and its divisor, and the
// tree of progress scales whose values make the displayed value. The
// windows (gui/app/gui_progress_ui.h) ask it what to show and when.
// Milliseconds come from a clock the caller may replace.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/io/qel_user_interface.h"

class QxProgressWork {
 public:
  using Clock = std::function<int64_t()>;
  // Milliseconds of a monotonic clock.
  static int64_t steady_milliseconds();

  static constexpr int64_t kFirstDelayMs = 1000;
  static constexpr int64_t kIntervalMs = 200;
  static constexpr int64_t kLogFlushMs = 5000;
  // push_scale's answer when no scale was made.
  static constexpr VqScale kNoScale = static_cast<VqScale>(-1);

  explicit QxProgressWork(Clock clock = steady_milliseconds);
  // Releases every scale's position object.
  ~QxProgressWork();
  QxProgressWork(const QxProgressWork&) = delete;
  QxProgressWork& operator=(const QxProgressWork&) = delete;

  // A pacing timer: pending first delay, the last check.
  struct SPacing {
    int64_t first_delay;
    int64_t interval;
    bool first_pending = true;
    int64_t last_check = 0;
    // Whether the delay (the first one while pending) has passed since the
    // last check; when it has, the first delay is over and the check is now.
    bool due(int64_t now);
    void restart(int64_t now) {
      first_pending = true;
      last_check = now;
    }
  };

  // Replaces the clock; both timers restart from its now.
  void set_clock(Clock clock);

  // Depth + 1; true for the outermost work, which starts afresh: divisor
  // 1, no range set, maximum 100, the root's position 1, the kind, the
  // display's first delay restarted.
  bool begin(int32_t kind);
  // Depth - 1 (never below 0); true when it reaches 0.
  bool end();
  int32_t depth() const { return m_depth; }
  int32_t kind() const { return m_kind; }
  // Kinds 1 and 3 show their dialog at once.
  bool shows_at_once() const { return m_kind == 1 || m_kind == 3; }
  // The progress dialog's style for the kind: 0x0D5B for 1, 0x055B for 3,
  // else 0x000B, or 0x005B once a range was set.
  static long dialog_style(int32_t kind, bool range_set);
  long dialog_style() const { return dialog_style(m_kind, m_range_set); }

  // keep_going's pacing; update_due restarts the check on success.
  bool update_due() { return m_display.due(m_clock()); }
  bool log_flush_due() { return m_log_flush.due(m_clock()); }
  // The display's first delay again, from now.
  void start_timing() { m_display.restart(m_clock()); }
  const SPacing& display_pacing() const { return m_display; }

  // The root's range (other scales are ignored: false). Divisor = range /
  // 0x7fffffff + 1, maximum = range / divisor, or 1 when that is 0. first
  // is true the first time during a work.
  bool set_range(VqScale scale, int64_t range, bool& first);
  int64_t divisor() const { return m_divisor; }
  int64_t maximum() const { return m_maximum; }
  bool range_set() const { return m_range_set; }

  // The root's value divided by the divisor, at most maximum - 1.
  int64_t display_value() const;

  // A scale below the parent (0: the root; an unknown handle: kNoScale):
  // start, multiplier and divisor the length, position 0, no object.
  VqScale push_scale(VqScale parent, int64_t length, int64_t start);
  // Removes the scale with its descendants; 0 and kNoScale are ignored.
  void pop_scale(VqScale scale);
  void set_position(VqScale scale, int64_t position);
  // The scale holds the object (counted) in place of its previous one.
  void set_scale_object(VqScale scale, VqScaleObject* object);
  // start + (position + the object's position) x multiplier / divisor, plus
  // the values of the children.
  int64_t value_of(VqScale scale) const;

 private:
  struct SScale {
    int64_t start = 0;
    int64_t multiplier = 1;
    int64_t divisor = 1;
    int64_t position = 0;
    VqScaleObject* object = nullptr;
    SScale* parent = nullptr;
    std::vector<std::unique_ptr<SScale>> children;
    ~SScale();
  };
  SScale* find(VqScale scale);
  const SScale* find(VqScale scale) const;
  static int64_t value(const SScale& scale);

  Clock m_clock;
  int32_t m_depth = 0;
  int32_t m_kind = 0;
  bool m_range_set = false;
  int64_t m_maximum = 100;
  int64_t m_divisor = 1;
  SPacing m_display{kFirstDelayMs, kIntervalMs};
  SPacing m_log_flush{kLogFlushMs, kLogFlushMs};
  SScale m_root;
};
