// Function and Function.prototype.
#include "script/builtins/qel_builtin_array.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_evaluator.h"
#include "script/qel_script_compiler.h"
#include "script/qel_script_errors.h"

namespace {

// Builds functions from source text at run time and provides the methods that script functions
// share. Construction joins the arguments into one function source, compiles it and binds the
// result to the global object. call and apply both settle the this value first through
// this_argument and then invoke self with arguments lying on the operand stack; call finds them
// there, while apply has to push them from a list and pop them again. Failures travel in code,
// which is tested after each step that can set it.
enum : int32_t { id_to_string = 0x63, id_to_source = 0x64, id_apply = 0xD0, id_call = 0xD1 };

// new Function(p1, ..., body): "function unnamed(p1,...) { body }" compiled
// as a script of its own, its first function closing over the global scope.
int32_t function_construct(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack,
                           QelVariant& result, int32_t, bool) {
  code = 0;
  std::u16string parameters, body;
  for (int32_t i = 0; i < n; ++i) {
    QelDescStr text;
    qel_argument_string(code, stack, i, n, text);
    if (code) return code;
    // The last argument is the body and those before it are parameters. ("a", "b", "return a+b")
    // gives "function unnamed(a,b) { return a+b }"; a single argument is a body without
    // parameters.
    if (i == n - 1) {
      body = qel_units(text);
    } else {
      if (i) parameters += u',';
      parameters += qel_units(text);
    }
  }
  QelDescStr source;
  QEL_STR(u"function unnamed($0) { $1 }").parameterize_args(source, 2, qel_text(parameters), qel_text(body));
  // The instance supplies the global object for the scope chain, so nothing can be compiled
  // without one.
  QelInterpreterInstance* instance = stack.instance();
  if (!instance) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  QelInterpretText* script = new QelInterpretText(stack.runtime());
  // This reference is given up on both ways out below: after a failed compile and after the
  // function is made.
  script->add_reference();
  QelSyntaxErrorInfo info;
  // Text that compiles but yields no function is treated like a syntax error, because function 0
  // is needed below.
  if (!compile_script_text(source, *script, info, nullptr, true) || script->functions().empty()) {
    script->release();
    // The error details live in info, not in the script, so the message can still be formed after
    // the release.
    QelSavedError saved(format_syntax_error(info));
    stack.raise_error(code, QEL_SCRIPT_SYNTAX_ERROR, saved.get_message());
    return code;
  }
  QelInterpretScopeChain chain;
  chain.bind(instance, stack.runtime());
  // Nothing but the global object is pushed, so the new function can't see the locals of the code
  // that called the constructor.
  chain.push(code, instance->get_global_object(), true);
  // A failed push skips this step but still reaches the release below.
  if (!code) make_script_function(code, *instance, script, 0, QelDescStr(), chain, result);
  script->release();
  return code;
}

// The this value of call and apply: null and undefined give the global
// object, anything else ToObject.
void this_argument(int32_t& code, QelInterpretStack& stack, int32_t n, QelIGCVariant& out) {
  out.assign(stack.get_argument(0, n));
  if (out.is_null() || out.is_undefined() || out.is_empty()) {
    stack.runtime()->store_object(out, stack.instance() ? stack.instance()->get_global_object() : nullptr);
    return;
  }
  // The conversion can fail, so callers test code before they use out as an object.
  stack.runtime()->to_object(code, stack, out);
}

int32_t function_method(int32_t& code, QelScriptableObject* self, int32_t n, QelInterpretStack& stack,
                        QelVariant& result, int32_t id, bool) {
  code = 0;
  switch (id) {
    // Both methods give a fixed text, not the function's real source. Any other self, null
    // included, raises a type error.
    case id_to_string:
    case id_to_source:
      if (self && self->IsKindOf(wxCLASSINFO(QelInterpretNativeFunction)))
        return result.string_result(QEL_STR(u"[native function]"));
      if (self && self->IsKindOf(wxCLASSINFO(QelJavaScriptFunction)))
        return result.string_result(QEL_STR(u"function noname() { }"));
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QelDescStr());
      return code;
    // The first argument is the this value and isn't passed on: f.call(t, 1, 2) has n = 3 and
    // passes 2 arguments. Without arguments the count is 0, not -1.
    case id_call: {
      QelIGCVariant this_value(stack);
      this_argument(code, stack, n, this_value);
      if (code) return code;
      if (!self) {
        stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"trying to call non-functional object"));
        return code;
      }
      // The arguments after the first are the top operands already.
      self->call(code, this_value.object(), n > 1 ? n - 1 : 0, stack, result, false);
      return code;
    }
    case id_apply: {
      QelIGCVariant this_value(stack);
      this_argument(code, stack, n, this_value);
      if (code) return code;
      QelIGCVariant list(stack, stack.get_argument(1, n));
      // A null, undefined or empty list leaves the count at 0, so the function is called without
      // arguments. Other values that aren't objects raise a type error.
      uint32_t count = 0;
      if (list.is_object() && list.object()) {
        count = qel_get_array_like_length(code, stack, *list.object());
        if (code) return code;
      } else if (!list.is_null() && !list.is_undefined() && !list.is_empty()) {
        stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR,
                          QEL_STR(u"apply() need an array-like object as second parameter"));
        return code;
      }
      if (!self) {
        stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"trying to call non-functional object"));
        return code;
      }
      // Counts the operands pushed so far, so that each way out removes exactly those.
      int32_t pushed = 0;
      QelNativeLoopBreaker breaker(stack);
      // Pushing in index order leaves the last element on top, the same layout that call finds for
      // its arguments.
      for (uint32_t i = 0; i < count; ++i) {
        if (!breaker.step(code)) {
          stack.pop(pushed);
          return code;
        }
        QelIGCVariant element(stack);
        list.object()->get_member_value(code, SQelMemberName::from_index(static_cast<int32_t>(i)), stack, element);
        if (!code) stack.push(code, element);
        // The element that failed isn't counted yet, so the pop covers just the earlier ones.
        if (code) {
          stack.pop(pushed);
          return code;
        }
        ++pushed;
      }
      self->call(code, this_value.object(), pushed, stack, result, false);
      // The operands pushed here are taken off whether or not the call succeeded; code keeps the
      // call's outcome.
      stack.pop(pushed);
      return code;
    }
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

// Each id here needs its case in function_method; one without a case ends in the unreachable
// state.
const SQelScriptMemberEntry kPrototypeMembers[] = {
    {QEL_STR(u"toString"), id_to_string, 0, &function_method, nullptr, 0},
    {QEL_STR(u"toSource"), id_to_source, 0, &function_method, nullptr, 0},
    {QEL_STR(u"apply"), id_apply, 0, &function_method, nullptr, 2},
    {QEL_STR(u"call"), id_call, 0, &function_method, nullptr, 1},
};

}  // namespace

void qel_install_function(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::function) = {QEL_STR(u"Function"), QEL_STR(u"Object"),
                                                wxCLASSINFO(QelJavaScriptFunction), kPrototypeMembers,
                                                std::size(kPrototypeMembers)};
  tables.row_of(QelRuntimeClass::function) = {QEL_STR(u"Function"), 222, 0, &function_construct, &function_construct,
                                              1, QEL_STR(u"Function")};
}
