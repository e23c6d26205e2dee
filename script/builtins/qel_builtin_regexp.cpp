// RegExp and RegExp.prototype.
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpret_object.h"

// To be completed: the prototype and the constructor row without routines.
void qel_install_regexp(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::regexp) = {QEL_STR(u"RegExp"), QEL_STR(u"Object"),
                                              wxCLASSINFO(QelInterpretObject), nullptr, 0};
  tables.row_of(QelRuntimeClass::regexp) = {QEL_STR(u"RegExp"), 221, 0, nullptr, nullptr, 1, QEL_STR(u"RegExp")};
}
