/*
 * Declares the C++ types behind script errors; they add no data, since an error's contents are
 * script members.
 */
#pragma once
// The error objects: Error and its six subclasses, each reporting the class
// name "Error".
#include "script/qel_interpret_object.h"

class QelJavaScriptError : public QelInterpretObject {
 public:
  QelJavaScriptError() = default;
  QelDescStr get_class_name() const override;
  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptError);
};

// A class declared with this also needs its wxIMPLEMENT_DYNAMIC_CLASS line and a kErrorClasses
// entry. The default constructor is what lets wxClassInfo create the object.
#define QEL_DECLARE_SCRIPT_ERROR_CLASS(name)      \
  class name : public QelJavaScriptError {        \
   public:                                        \
    name() = default;                             \
    wxDECLARE_DYNAMIC_CLASS(name);                \
  }

QEL_DECLARE_SCRIPT_ERROR_CLASS(QelJavaScriptEvalError);
QEL_DECLARE_SCRIPT_ERROR_CLASS(QelJavaScriptRangeError);
QEL_DECLARE_SCRIPT_ERROR_CLASS(QelJavaScriptReferenceError);
QEL_DECLARE_SCRIPT_ERROR_CLASS(QelJavaScriptSyntaxError);
QEL_DECLARE_SCRIPT_ERROR_CLASS(QelJavaScriptTypeError);
QEL_DECLARE_SCRIPT_ERROR_CLASS(QelJavaScriptURIError);

#undef QEL_DECLARE_SCRIPT_ERROR_CLASS
