#pragma once
// The Math object.
#include "script/qel_interpret_object.h"

class QelJavaScriptMath : public QelInterpretObject {
 public:
  QelJavaScriptMath() = default;
  QelDescStr get_class_name() const override;
  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptMath);
};
