/*
 * Edits a time text one two-character field at a time. A key first selects the field under the
 * caret and copies its characters out, then changes that copy or moves the caret. Applying writes
 * the copy back into the text and tells the listener, which happens even when a key leaves the
 * text as it was.
 */
#include "app/app_time_field.h"

#include <algorithm>

namespace {

constexpr int kLastPosition = 11;

wxString two_digits(long value) { return wxString::Format("%.2ld", value); }

}  // namespace

void QxTimeField::select_field() {
  const int p = m_position;
  if (p <= 2) {
    m_minimum = m_twelveHour ? 1 : 0;
    m_maximum = m_twelveHour ? 12 : 23;
    m_from = 0;
  } else if (p <= 5) {
    m_minimum = 0;
    m_maximum = 59;
    m_from = 3;
  } else if (p <= 8) {
    m_minimum = 0;
    m_maximum = 59;
    m_from = 6;
  } else {
    m_from = 9;
  }
  m_to = m_from + 2;
}

void QxTimeField::take_field_text() {
  const int length = static_cast<int>(m_text.length());
  // Both ends are cut to the text's length, so a short text gives a short field: "12:3" with the
  // caret at 3 gives "3".
  const int from = std::min(m_from, length);
  m_field = m_text.Mid(static_cast<size_t>(from), static_cast<size_t>(std::min(m_to, length) - from));
}

void QxTimeField::step(bool up) {
  if (m_position <= 8) {
    long value = 0;
    if (!m_field.ToLong(&value)) value = 0;
    value += up ? 1 : -1;
    // In twelve-hour mode 12 steps up to 13 and becomes 1, and 1 steps down to 0 and becomes 12.
    if (value < m_minimum) value = m_maximum;
    if (value > m_maximum) value = m_minimum;
    m_field = two_digits(value);
  } else {
    m_field = m_field.CmpNoCase("AM") == 0 ? "PM" : "AM";
  }
}

void QxTimeField::apply() {
  const size_t length = m_text.length();
  // Negative bounds are raised to 0 before the cast, which would otherwise turn them into huge
  // unsigned values.
  const size_t from = std::min(static_cast<size_t>(std::max(m_from, 0)), length);
  const size_t to = std::max(from, std::min(static_cast<size_t>(std::max(m_to, 0)), length));
  m_text = m_text.Left(from) + m_field + m_text.Mid(to);
  if (m_listener) m_listener(m_text);
}

bool QxTimeField::key(EQxTimeKey key, wxChar digit, bool shift) {
  select_field();
  take_field_text();
  if (key == EQxTimeKey::digit && m_position <= 8) {
    const wxString typed = m_field + wxString(digit);
    long value = -1;
    if (!typed.Right(2).ToLong(&value)) value = -1;
    // The last two digits count if they are in range, else the new digit starts afresh. For hours
    // 0..23, "12" and then 3 gives "23", while "12" and then 5 gives "05".
    m_field = value >= m_minimum && value <= m_maximum ? two_digits(value) : wxString("0") + digit;
    apply();
  }
  switch (key) {
    case EQxTimeKey::tab:
      apply();
      // Three positions are one field and its separator, so 2 moves to 5, from hours to minutes.
      m_position += shift ? -3 : 3;
      if (m_position > kLastPosition) return true;
      if (m_position >= 0) select_field();
      return false;
    case EQxTimeKey::letter_a:
    case EQxTimeKey::letter_p:
      if (m_position > 8) m_field = key == EQxTimeKey::letter_a ? "AM" : "PM";
      apply();
      select_field();
      return false;
    case EQxTimeKey::left:
      apply();
      m_position = std::max(m_position - 3, 0);
      select_field();
      return false;
    case EQxTimeKey::right:
      apply();
      m_position = std::min(m_position + 3, kLastPosition);
      select_field();
      return false;
    case EQxTimeKey::up:
    case EQxTimeKey::down:
      step(key == EQxTimeKey::up);
      apply();
      select_field();
      return false;
    default:
      select_field();
      return false;
  }
}
