#pragma once
// The evaluator: script function objects, the instruction loop over the
// interpreter stack, and the entry points through which the program runs
// script text, compiled scripts and script functions.
#include <cstdint>
#include <memory>

#include "script/qel_interpret_object.h"
#include "script/qel_interpret_text.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_stack.h"

// A function defined by script code: its compiled script (counted), the
// index of its descriptor, its name and the scope chain it closes over.
class QelJavaScriptFunction : public QelInterpretObject {
 public:
  QelJavaScriptFunction() = default;
  QelJavaScriptFunction(QelInterpretRuntime& runtime, QelInterpretText* script, int32_t index, const QelDescStr& name);
  ~QelJavaScriptFunction() override;

  QelDescStr get_class_name() const override;
  void call(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
            QelVariant& result, bool construct) override;
  void mark_references(QelInterpretRuntime& runtime) override;
  // True when the function's "prototype" object is on the value's
  // prototype chain; a TypeError when "prototype" is no object.
  void has_instance(int32_t& code, QelInterpretStack& stack, const QelVariant& value, QelVariant& out) override;
  // "length": the formal parameter count, read-only, hidden, not deletable.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  // The "prototype" member (DontDelete: a new object whose hidden
  // "constructor" is the function, with the instance's Object prototype)
  // is made when first used: most function expressions never need it.
  void defer_prototype() noexcept { m_prototype_pending = 1; }
  // Also gives a function without script (a prototype) an empty one.
  void attach_to_runtime(QelInterpretRuntime& runtime, bool collector_owned) override;
  // The formal parameter count of its descriptor, 0 without one.
  int32_t declared_length() const noexcept;

  QelInterpretText* script() const noexcept { return m_script; }
  int32_t function_index() const noexcept { return m_index; }
  const QelDescStr& name() const noexcept { return m_name; }
  QelInterpretScopeChain& scope_chain() noexcept { return m_scope_chain; }

 private:
  QelInterpretText* m_script = nullptr;
  int32_t m_index = -1;
  QelDescStr m_name;
  QelInterpretScopeChain m_scope_chain;
  uint8_t m_prototype_pending = 0;

  // Makes the deferred "prototype" member when the key is "prototype" (any
  // key when every member is asked); false (code set) when it fails.
  bool settle_prototype(int32_t& code, QelInterpretStack& stack, const SQelMemberName* key);

  wxDECLARE_DYNAMIC_CLASS(QelJavaScriptFunction);
};

bool is_script_function(const QelVariant& value);
// The language's loose equality ("=="): numbers by value, strings by their
// units, objects by identity, conversions of mixed operands; the code of a
// conversion that fails (the result is then false).
bool qel_loose_equal(int32_t& code, QelInterpretStack& stack, const QelVariant& a, const QelVariant& b);
bool is_callable_value(const QelVariant& value);

// A new script function object of a compiled function closing over the
// chain, with a fresh "prototype" object (DontDelete) whose "constructor"
// (DontEnum) points back at it.
void make_script_function(int32_t& code, QelInterpreterInstance& instance, QelInterpretText* script, int32_t index,
                          const QelDescStr& name, QelInterpretScopeChain& chain, QelVariant& out);

// The routine of the global "eval" native function: it only answers 2017;
// a call of a native function with this routine runs eval instead.
int32_t qel_script_eval_routine(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                                QelInterpretStack& stack, QelVariant& result, int32_t member_id, bool construct);

// Compiles and runs a text (see run_compiled_script); a syntax error is
// raised as a SyntaxError and answered as 2017.
QelScriptFailure run_script_text(const QelDescStr& text, QelInterpretScopeChain& scope_chain,
                                 QelInterpreterInstance& instance, const QelVariant& this_value,
                                 const QelDescStr* function_name = nullptr, QelVariant* result = nullptr,
                                 bool keep_completion = true, const QelDescStr* source_name = nullptr);
// Runs the main code of a compiled script (or, with a function name, calls
// that function of the innermost scope object with no arguments).
QelScriptFailure run_compiled_script(QelInterpretText& script, QelInterpretScopeChain& scope_chain,
                                     QelInterpreterInstance& instance, const QelVariant& this_value,
                                     const QelDescStr* function_name = nullptr, QelVariant* result = nullptr,
                                     bool keep_completion = true);
// Calls a script function with the n arguments the caller pushed (and pops
// afterwards): 0, 2017 for an uncaught exception, or another code. Without
// self (and not constructing) its this is the global object.
int32_t call_script_function(QelJavaScriptFunction& function, QelScriptableObject* self, int32_t argument_count,
                             QelInterpretStack& stack, QelVariant& result, bool construct);

// Calls of one script function from native code, many times over, with
// the global object as this (a sort's comparator): one evaluation context
// serves every call, and the calls' frames count no reference on the
// script the function holds. Like every call of a function whose own code
// keeps no activation (no inner function, with or name "arguments", its
// declared names all in the activation's slots), given no more arguments
// than it has parameters, the calls run in one activation, set up again as
// a new one would be, until eval code run by a call may have kept it.
// Each call answers as call_script_function would; after a failure the
// caller makes no more calls. The caller keeps the function alive (rooted)
// while the object lives.
class QelRepeatedScriptCall {
 public:
  QelRepeatedScriptCall(QelJavaScriptFunction& function, QelInterpretStack& stack);
  ~QelRepeatedScriptCall();
  QelRepeatedScriptCall(const QelRepeatedScriptCall&) = delete;
  QelRepeatedScriptCall& operator=(const QelRepeatedScriptCall&) = delete;

  // False without an interpreter instance (call_script_function answers
  // 2015 then): the caller calls the function the ordinary way.
  bool usable() const noexcept { return m_state != nullptr; }
  // Whether the calls with this many arguments share one activation
  // (while no eval code keeps it).
  bool shares_activation(int32_t argument_count) const noexcept;
  // Calls the function with the given values (empty ones left out).
  int32_t call(const QelVariant& a, const QelVariant& b, QelVariant& result);

 private:
  struct State;
  std::unique_ptr<State> m_state;
  // After a call's entry: when it runs in the shared activation, its frame
  // is parked on return for the next call with as many arguments.
  void park_after_return(int32_t argument_count) noexcept;
};
