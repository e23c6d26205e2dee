/*
 * Fills one set of built-in tables for the process and installs it in each interpreter instance.
 * Initialisation has two stages in a fixed order: the class prototypes are created first, because
 * the second stage looks up the Object prototype and the Math object among the instance's globals.
 * The second stage then fills the global object and makes it the base of the scope chain. The
 * remaining functions convert texts and routine arguments; the argument converters share the rule
 * that the first failure code wins.
 */
#include "script/builtins/qel_builtins.h"

#include <limits>

#include "script/qel_interpreter_instance.h"

const QelBuiltinTables& qel_builtin_tables() {
  // The function-local static runs the install functions on the first call only, and C++ makes
  // concurrent first calls wait for it. Later calls return the same const tables, so nothing
  // specific to one instance may be put in them.
  static const QelBuiltinTables tables = [] {
    QelBuiltinTables t;
    qel_install_array(t);
    qel_install_math(t);
    qel_install_number(t);
    qel_install_string(t);
    qel_install_boolean(t);
    qel_install_regexp(t);
    qel_install_function(t);
    qel_install_date(t);
    qel_install_errors(t);
    qel_install_object(t);
    qel_install_global_functions(t);
    return t;
  }();
  return tables;
}

int32_t QelInterpreterInstance::initialise(QelInterpretObject* global) {
  int32_t code = install_builtin_classes();
  if (code) return code;
  return install_core_globals(global);
}

int32_t QelInterpreterInstance::install_builtin_classes() {
  const QelBuiltinTables& tables = qel_builtin_tables();
  return create_class_prototypes(tables.classes, QelBuiltinTables::class_count);
}

// A failing step does not end the installation: result keeps the first failure while the later
// steps still run, so a nonzero return can leave a partly filled global object.
int32_t QelInterpreterInstance::install_core_globals(QelInterpretObject* global) {
  const QelBuiltinTables& tables = qel_builtin_tables();
  int32_t result = 0;
  // Only a global created here gets the Object prototype; one passed in by the caller keeps the
  // prototype it came with.
  if (!global) {
    global = new QelInterpretObject(*m_runtime);
    QelIGCVariant prototype(m_stack);
    get_global(prototype, m_runtime->class_key(QelRuntimeClass::object));
    global->set_prototype_field(prototype.object());
  }
  set_global_object(global);
  set_constructor_rows(tables.rows, QelBuiltinTables::row_count);
  qel_keep_first(result, define_members(tables.rows, QelBuiltinTables::row_count, global, nullptr));

  QelIGCVariant math(m_stack);
  get_global(math, m_runtime->class_key(QelRuntimeClass::math));
  int32_t code = 0;
  global->put_member(code, SQelMemberName::from_name(QEL_STR(u"Math")), m_stack, math);
  qel_keep_first(result, code);
  // The type test guards the static_cast below. When the Math entry is another kind of object or
  // none, the constants are skipped without setting a failure.
  if (math.object() && math.object()->IsKindOf(wxCLASSINFO(QelInterpretObject)))
    qel_keep_first(result, define_constants(tables.math_constants, tables.math_constant_count,
                                            static_cast<QelInterpretObject*>(math.object()), true));

  QelVariant value;
  value.assign_double(std::numeric_limits<double>::quiet_NaN());
  global->define_member(code, SQelMemberName::from_name(QEL_STR(u"NaN")), value, QEL_DONT_ENUM | QEL_DONT_DELETE);
  qel_keep_first(result, code);
  value.assign_double(std::numeric_limits<double>::infinity());
  global->define_member(code, SQelMemberName::from_name(QEL_STR(u"Infinity")), value, QEL_DONT_ENUM | QEL_DONT_DELETE);
  qel_keep_first(result, code);
  // The reset variant is the undefined value, stored under its own name.
  value.reset();
  global->define_member(code, SQelMemberName::from_name(QEL_STR(u"undefined")), value,
                        QEL_DONT_ENUM | QEL_DONT_DELETE);
  qel_keep_first(result, code);

  // Static, so the address handed to define_members stays valid after this function returns.
  static const QelDescStr owner = QEL_STR(u"global");
  qel_keep_first(result, define_members(tables.globals, tables.global_count, global, &owner));

  // Clearing first leaves the global object as the only entry, even if the chain held scopes
  // before.
  m_scope_chain.clear();
  m_scope_chain.push(code, global, true);
  qel_keep_first(result, code);
  return result;
}

// --- helpers ---

std::u16string qel_units(const QelDescStr& text) {
  // Returns a copy that owns its units, unlike qel_unit_view, which points into the string. Other
  // encodings are widened first.
  if (text.is_empty()) return std::u16string();
  if (text.get_encoding() == QelEncoding::utf16)
    return std::u16string(reinterpret_cast<const char16_t*>(text.get_data()), static_cast<size_t>(text.length()));
  QelDescStr wide = text.to_wide();
  return std::u16string(wide.wc_str(), static_cast<size_t>(wide.length()));
}

QelDescStr qel_text(const std::u16string& units) {
  return QelDescStr(units.data(), static_cast<int64_t>(units.size()));
}

QelScriptableObject* qel_builtin_prototype(QelInterpretStack& stack, QelRuntimeClass which) {
  QelInterpreterInstance* instance = stack.instance();
  if (!instance) return nullptr;
  QelVariant prototype;
  instance->get_global(prototype, stack.runtime()->class_key(which));
  return prototype.object();
}

bool qel_argument_given(QelInterpretStack& stack, int32_t k, int32_t n) {
  // The count is tested first, so an absent argument is not fetched: with n = 1, k = 1 gives false
  // at once. An explicit undefined counts as not given.
  return k < n && !stack.get_argument(k, n).is_undefined();
}

void qel_argument_number(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, double& out) {
  // The conversion reports into its own step code, so a routine can convert several arguments in a
  // row and test code once at the end; a later success cannot wipe out an earlier failure.
  int32_t step = 0;
  stack.runtime()->to_number(step, stack, stack.get_argument(k, n), out);
  qel_keep_first(code, step);
}

void qel_argument_int32(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, int32_t& out) {
  int32_t step = 0;
  stack.runtime()->to_int32(step, stack, stack.get_argument(k, n), out);
  qel_keep_first(code, step);
}

void qel_argument_string(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, QelDescStr& out) {
  int32_t step = 0;
  stack.runtime()->to_string(step, stack, stack.get_argument(k, n), out);
  qel_keep_first(code, step);
}
