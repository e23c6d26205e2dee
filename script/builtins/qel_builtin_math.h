#pragma once
// The Math object.
#include "script/qel_interpret_object.h"

class QelJavaScriptMath : public QelInterpretObject {
 public:
  QelJavaScriptMath() = default;
  QelDescStr get_class_name() const override;
  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptMath);
};

// A source of random bytes for Math.random: true when it filled the buffer.
using QelRandomSource = bool (*)(void* buffer, size_t n);
// Replaces the kernel's source and the device's (null: the usual one), for
// tests of what Math.random does when they fail.
void qel_set_math_random_sources(QelRandomSource kernel, QelRandomSource device) noexcept;
