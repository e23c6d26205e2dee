#pragma once
// Script dates ("Date"): the constructor with Date.UTC and Date.parse, and
// Date.prototype's getters, setters and text forms.
#include <cstdint>

#include <wx/datetime.h>

#include "script/qel_interpret_object.h"

class QelInterpreterInstance;

class QelJavaScriptDate : public QelInterpretObject {
 public:
  QelJavaScriptDate() = default;
  explicit QelJavaScriptDate(QelInterpretRuntime& runtime) : QelInterpretObject(runtime) {}

  QelDescStr get_class_name() const override;

  // Milliseconds since 1970 UTC; NaN for an invalid date.
  double time_value() const;
  // NaN stores the invalid date-time.
  void set_time_value(double t);
  const wxDateTime& date_time() const noexcept { return m_date; }

 private:
  wxDateTime m_date;

  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptDate);
};

// Stores a time value in a date object (NaN: the invalid date-time).
void date_set_time_value(QelJavaScriptDate& date, double t);
