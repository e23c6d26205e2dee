#pragma once
// The editing rules of the time control (gui/widgets/gui_time_ctrl.h)
// without a window: the text "HH:MM:SS AM" is edited field by field. The
// field under the caret position p is selected (hours p <= 2, minutes
// 3..5, seconds 6..8, the marker from 9; selections 0..2, 3..5, 6..8,
// 9..11); digits overwrite it within its range, Up and Down step it with
// wrap-around (the marker toggles "AM" and "PM"), Tab and the arrows move
// between fields. Every apply puts the field text over the selection and
// tells the listener the whole text.
#include <wx/string.h>

#include <functional>

// The keys the field editor tells apart.
enum class EQxTimeKey { digit, tab, letter_a, letter_p, left, right, up, down, other };

class QxTimeField {
 public:
  // Twelve-hour: the hours range 1..12, else 0..23.
  explicit QxTimeField(bool twelve_hour) : m_twelveHour(twelve_hour) {}

  // The text and caret the window holds now.
  void set_text(const wxString& text) { m_text = text; }
  const wxString& text() const { return m_text; }
  void set_position(int position) { m_position = position; }
  int position() const { return m_position; }
  bool twelve_hour() const { return m_twelveHour; }

  // From the position: the field's range (the marker keeps the one before)
  // and its selection.
  void select_field();
  int selection_from() const { return m_from; }
  int selection_to() const { return m_to; }
  int minimum() const { return m_minimum; }
  int maximum() const { return m_maximum; }
  // The selected characters become the field text.
  void take_field_text();
  const wxString& field_text() const { return m_field; }
  void set_field_text(const wxString& text) { m_field = text; }

  // One step up or down: numbers wrap from below the minimum to the
  // maximum and back, written with two digits; the marker toggles ("AM"
  // whatever the case becomes "PM", anything else "AM").
  void step(bool up);
  // The selection (cut at the text's end) replaced by the field text, then
  // the listener told the whole text.
  void apply();
  void set_listener(std::function<void(const wxString& text)> listener) { m_listener = std::move(listener); }

  // A key typed at the caret position: true when the window passes it on
  // (only Tab out of the last field; every other key is taken, and keys
  // other than the listed change nothing).
  bool key(EQxTimeKey key, wxChar digit, bool shift);

 private:
  bool m_twelveHour;
  wxString m_text;
  int m_position = 0;
  int m_minimum = 0;
  int m_maximum = 0;
  int m_from = 0;
  int m_to = 0;
  wxString m_field;
  std::function<void(const wxString& text)> m_listener;
};
