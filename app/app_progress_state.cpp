/*
 * Turns a caller's 64-bit progress values into gauge positions and time estimates. set_range picks
 * the factor map_value divides by, and the mapped value then goes to gauge_position and
 * update_times, which both compare it with m_maximum. cancel and resume pair up around a stop: the
 * first notes the time, the second adds the pause to m_break, which update_times keeps out of the
 * rate.
 */
#include "app/app_progress_state.h"

#include <wx/time.h>

uint32_t QxProgressState::local_time() { return static_cast<uint32_t>(wxGetLocalTime()); }

QxProgressState::QxProgressState(int64_t maximum, bool can_abort, Clock clock)
    : m_clock(std::move(clock)), m_state(can_abort ? kContinuing : kUncancellable) {
  set_range(maximum);
  m_time_start = m_clock();
}

void QxProgressState::set_range(int64_t maximum) {
  m_requested_maximum = maximum;
  // A maximum of 100000 gives factor 2 and a range of 50000; the + 1 keeps the factor from being 0
  // for maxima below 65536.
  m_factor = maximum / 65536 + 1;
  m_maximum = static_cast<uint32_t>(static_cast<uint64_t>(maximum) / static_cast<uint64_t>(m_factor));
}

int64_t QxProgressState::map_value(int64_t value) const {
  if (value == m_requested_maximum) return m_maximum;
  if (value < m_requested_maximum) {
    const int64_t scaled = value / m_factor;
    // Division alone could reach the end too early: with a maximum of 65537, the value 65536 / 2
    // is 32768, the end itself, so it is held at 32767.
    const int64_t last = static_cast<int64_t>(m_maximum) - 1;
    return scaled < last ? scaled : last;
  }
  return value;
}

int64_t QxProgressState::gauge_position(int64_t mapped) const {
  if (mapped > static_cast<int64_t>(m_maximum)) return -1;
  return mapped == static_cast<int64_t>(m_maximum) ? mapped : mapped + 1;
}

void QxProgressState::update_times(int64_t mapped) {
  const bool at_end = mapped == static_cast<int64_t>(m_maximum);
  m_elapsed = m_clock() - m_time_start;
  // A negative value (a caller's error) gives no rate: the estimate stays.
  if ((m_last_time_update < m_elapsed || at_end) && mapped > 0) {
    m_last_time_update = m_elapsed;
    // Breaks don't count as work: 30 s elapsed with a 10 s break, at 25 of 100, gives 10 + 20 *
    // 100 / 25 = 90 s.
    const uint32_t working = m_elapsed - m_break;
    const uint32_t estimate =
        m_break + static_cast<uint32_t>(static_cast<double>(working) * static_cast<double>(m_maximum) /
                                        static_cast<double>(mapped));
    // The count's sign is the direction of change; an equal estimate or a reversal sets it back to
    // 0, and a run must build up again.
    if (estimate > m_displayed_estimate && m_delay_count >= 0)
      ++m_delay_count;
    else if (estimate < m_displayed_estimate && m_delay_count <= 0)
      --m_delay_count;
    else
      m_delay_count = 0;
    if (m_delay_count >= kDelay || m_delay_count <= -kDelay || at_end || m_elapsed > m_displayed_estimate ||
        (m_elapsed >= 1 && m_elapsed <= 3)) {
      m_displayed_estimate = estimate;
      m_delay_count = 0;
    }
  }
  m_remaining = m_displayed_estimate > m_elapsed ? m_displayed_estimate - m_elapsed : 0;
}

bool QxProgressState::finish() {
  if (m_state == kFinished) return false;
  m_state = kFinished;
  return true;
}

bool QxProgressState::cancel() {
  if (m_state == kFinished || m_state == kUncancellable) return false;
  m_state = kCancelled;
  m_time_stop = m_clock();
  return true;
}

void QxProgressState::resume() {
  m_state = kContinuing;
  m_delay_count = kDelay;
  // Needs the m_time_stop that cancel stored; several stops add up.
  m_break += m_clock() - m_time_stop;
  m_skip = false;
}

bool QxProgressState::take_skip(bool* skip) {
  if (!m_skip || !skip || *skip) return false;
  *skip = true;
  m_skip = false;
  return true;
}

wxString QxProgressState::time_text(uint32_t seconds) {
  return wxString::Format("%lu:%02lu:%02lu", static_cast<unsigned long>(seconds / 3600),
                          static_cast<unsigned long>((seconds % 3600) / 60), static_cast<unsigned long>(seconds % 60));
}

void QxProgressState::refit_size(bool with_log, int message_width, int best_width, int best_height, int& width,
                                 int& height) {
  if (with_log) {
    width = message_width + 16;
    // A message 600 wide with a best size of 400 by 300 gives width 616 and height 492.
    for (int candidate : {best_width, best_height, 500})
      if (candidate > width) width = candidate;
    height = best_height > 4 * width / 5 ? best_height : 4 * width / 5;
  } else {
    const int base = message_width > 4 * best_height / 3 ? message_width : 4 * best_height / 3;
    width = 3 * base / 2;
    height = best_height;
  }
}
