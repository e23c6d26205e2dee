// Date and Date.prototype.
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpret_object.h"

// To be completed: the prototype and the constructor row without routines.
void qel_install_date(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::date) = {QEL_STR(u"Date"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject),
                                            nullptr, 0};
  tables.row_of(QelRuntimeClass::date) = {QEL_STR(u"Date"), 223, 0, nullptr, nullptr, 0, QEL_STR(u"Date")};
}
