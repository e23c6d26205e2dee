#pragma once
// The progress dialog's state, headless: the range scaled to the gauge's
// 16 bits, the caller's values mapped onto it, the elapsed, estimated and
// remaining seconds with the estimate's smoothing, the cancel, skip and
// finish states and the times spent stopped, the time text and the
// dialog's refit size. The window (gui/app/gui_progress_dialog.h) shows
// it. Seconds come from a clock the caller may replace.
#include <cstdint>
#include <functional>

#include <wx/string.h>

class QxProgressState {
 public:
  // States.
  static constexpr int kUncancellable = -1;
  static constexpr int kCancelled = 0;
  static constexpr int kContinuing = 1;
  static constexpr int kFinished = 2;
  static constexpr int kDelay = 3;  // confirmations before a changed estimate shows

  // Seconds of the local clock (wxGetLocalTime), replaceable for tests.
  using Clock = std::function<uint32_t()>;
  static uint32_t local_time();

  QxProgressState(int64_t maximum, bool can_abort, Clock clock = local_time);

  // Recomputes the factor and the range; the time base stays.
  void set_range(int64_t maximum);
  int64_t requested_maximum() const { return m_requested_maximum; }
  int64_t factor() const { return m_factor; }
  uint32_t maximum() const { return m_maximum; }

  // The caller's value on the gauge's scale: the requested maximum is the
  // range's end, a smaller value value / factor but at most the end less
  // one, a larger value unchanged.
  int64_t map_value(int64_t value) const;
  // The gauge's position for a mapped value (the end, else value + 1), or
  // -1 when the gauge does not move (a value past the end).
  int64_t gauge_position(int64_t mapped) const;

  // The times of an update with a mapped value other than 0: elapsed, the
  // estimate (recomputed at most once a second) and what remains.
  void update_times(int64_t mapped);
  uint32_t elapsed() const { return m_elapsed; }
  uint32_t displayed_estimate() const { return m_displayed_estimate; }
  uint32_t remaining() const { return m_remaining; }

  int state() const { return m_state; }
  bool finish();  // false when already finished
  bool is_finished() const { return m_state == kFinished; }
  // A cancel request (Cancel or closing the window): false when finished
  // (the close goes on) or uncancellable (vetoed).
  bool cancel();
  // Continues after a cancel: the next update redisplays the estimate and
  // the time stopped counts as a break.
  void resume();
  // A skip asked and not yet reported.
  void request_skip() { m_skip = true; }
  // Reports a requested skip into *skip when that is false.
  bool take_skip(bool* skip);

  // "%lu:%02lu:%02lu": hours without limit, minutes, seconds.
  static wxString time_text(uint32_t seconds);

  // The dialog's refit: with a log W = max(M + 16, best width, best
  // height, 500), H = max(best height, 4W/5); without W = 3 max(M, 4 best
  // height / 3) / 2, H = best height. M is the message's width.
  static void refit_size(bool with_log, int message_width, int best_width, int best_height, int& width,
                         int& height);

 private:
  Clock m_clock;
  int m_state;
  bool m_skip = false;
  int64_t m_requested_maximum = 0;
  int64_t m_factor = 1;
  uint32_t m_maximum = 0;
  uint32_t m_time_start = 0;
  uint32_t m_time_stop = 0;
  uint32_t m_break = 0;
  uint32_t m_last_time_update = 0;
  int m_delay_count = 0;
  uint32_t m_displayed_estimate = 0;
  uint32_t m_elapsed = 0;
  uint32_t m_remaining = 0;
};
