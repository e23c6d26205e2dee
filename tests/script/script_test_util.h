#pragma once
// Test helpers of the script library: UTF-8 views of strings and a thread
// interpreter set up with a global object and small error classes.
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "script/qel_interpreter_instance.h"

inline std::string utf8(const QelDescStr& text) {
  return std::string(text.to_wx_string().utf8_str());
}

inline QelDescStr u16(const char16_t* text) { return QelDescStr(text); }

// The calling thread's interpreter with a global object (the variable
// object of its scope chain), an "Error" class whose objects answer
// toString with "<class id>: <message>", and constructor rows for the
// classes Error, TypeError and ReferenceError. Destroyed with the thread's
// interpreter.
QelInterpreterInstance* set_up_test_interpreter();

// The text of a value (to_string on the instance's stack), "<code N>" when
// the conversion fails.
std::string text_of(QelInterpreterInstance& instance, const QelVariant& value);
// The message member of the pending exception.
std::string pending_message(QelInterpreterInstance& instance);
// The class id the test error constructor stored in the pending exception.
int32_t pending_class(QelInterpreterInstance& instance);
