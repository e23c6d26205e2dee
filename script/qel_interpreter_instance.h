#pragma once
// The per-thread interpreter instance: global object, scope chain, stack,
// class registry and user-interface provider, bound to the thread's runtime.
#include <cstdint>
#include <vector>

#include "script/qel_interpret_object.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"

class VqUserInterface;

// Gives the user interface to consult for its user data (or null).
using QelUserInterfaceProvider = VqUserInterface* (*)(void* user_data);

class QelInterpreterInstance : public QelInterpretGarbageCollectorRoot {
 public:
  explicit QelInterpreterInstance(QelInterpretRuntime& runtime);
  // Clears the scope chain, then releases the class registry, the stack,
  // the scope chain and the global object.
  ~QelInterpreterInstance() override;

  QelInterpretRuntime& runtime() const noexcept { return *m_runtime; }
  QelInterpretStack& stack() noexcept { return m_stack; }
  QelInterpretScopeChain& scope_chain() noexcept { return m_scope_chain; }
  QelVariant& global_value() noexcept { return m_global; }
  // The global object, null when the global value is not an object.
  QelScriptableObject* get_global_object() const noexcept { return m_global.object(); }
  // The global value becomes the object (adopted).
  void set_global_object(QelScriptableObject* object);

  // The prototype registered under a class name: null for an empty name,
  // empty when none is registered. With intern the name goes through
  // SQelMemberName::from_text, otherwise it is taken as a plain name.
  void get_global(QelVariant& out, const QelDescStr& name, bool intern = true);
  void get_global(QelVariant& out, const SQelMemberName& key);
  void record_prototype(const SQelMemberName& name, QelScriptableObject* prototype);
  QelInterpretObject* class_registry() const noexcept;

  // --- set-up ---
  // The built-in classes, then (when they installed) the core globals on
  // the given object or a new one; the first failing code.
  int32_t initialise(QelInterpretObject* global = nullptr);
  // The prototypes of the 16 built-in classes with their members.
  int32_t install_builtin_classes();
  // The global object with the constructors, Math, NaN, Infinity,
  // undefined and the global functions, pushed on the scope chain as the
  // variable object; every step runs, the first failing code is answered.
  int32_t install_core_globals(QelInterpretObject* global = nullptr);
  // The host objects on the global object (a QelInterpretObject):
  // LinearRange, Machine, Registry, Environment, I18N, System with
  // System.Console and System.Threading.Thread, and the global Console;
  // every step runs, the first failing code is answered. An owner runs it
  // after initialise and before its own registrations.
  int32_t install_host_globals();

  // --- registration ---
  int32_t register_classes(const SQelScriptRegistration& registration, QelInterpretObject* target);
  int32_t create_class_prototypes(const QelScriptClassDescriptor* classes, uint32_t count);
  int32_t define_members(const SQelScriptMemberEntry* rows, uint32_t count, QelInterpretObject* target,
                         QelScriptOwner owner);
  int32_t define_constants(const SQelScriptConstant* constants, uint32_t count, QelInterpretObject* target,
                           bool read_only);

  // The global constructor rows among which make_error_object finds the
  // error classes (by call id); the built-in classes install theirs.
  void set_constructor_rows(const SQelScriptMemberEntry* rows, uint32_t count) noexcept {
    m_constructor_rows = rows;
    m_constructor_count = count;
  }

  // Builds an error object of the class (224 to 230) from the message and
  // the stack dump through the class's construct routine; 2015 without a
  // constructor row.
  void make_error_object(int32_t& code, int32_t error_class, const QelDescStr& message, QelVariant& result);
  // TypeError for QEL_ERR_TYPE, Error otherwise, with the error's display text.
  void raise_native_error(int32_t& code, const QelSavedError& error, QelVariant& result);
  // The stack dump of the embedded stack, joined.
  void stack_dump_text(QelDescStr& out);

  // --- user interface ---
  VqUserInterface* get_user_interface() const { return m_provider ? m_provider(m_provider_data) : nullptr; }
  void set_user_interface_provider(QelUserInterfaceProvider provider, void* user_data) noexcept {
    m_provider = provider;
    m_provider_data = user_data;
  }
  QelUserInterfaceProvider user_interface_provider() const noexcept { return m_provider; }
  void* user_interface_data() const noexcept { return m_provider_data; }

  // The compiling engine's statement-permission mask (all bits at start).
  int32_t statement_permissions() const noexcept { return m_statement_permissions; }
  void set_statement_permissions(int32_t mask) noexcept { m_statement_permissions = mask; }

  void mark_roots(QelInterpretRuntime& runtime) override;

 private:
  int32_t define_row(const SQelScriptMemberEntry& row, QelInterpretObject* target, QelScriptOwner owner,
                     QelInterpretNativeFunction*& function);

  QelInterpretRuntime* m_runtime;
  QelVariant m_global;
  QelInterpretScopeChain m_scope_chain;
  QelInterpretStack m_stack;
  QelUserInterfaceProvider m_provider = nullptr;
  void* m_provider_data = nullptr;
  QelIGCVariant m_class_registry;
  QelVariant m_no_base;
  int32_t m_statement_permissions = -1;
  const SQelScriptMemberEntry* m_constructor_rows = nullptr;
  uint32_t m_constructor_count = 0;
};

// The calling thread's interpreter instance, created with its runtime on
// first use (null when memory runs out).
QelInterpreterInstance* get_thread_interpreter();
// The calling thread's instance when it has one, without creating it.
QelInterpreterInstance* find_thread_interpreter();
// Destroys the calling thread's instance, then its runtime, and clears the
// slot (the thread clean-up hook; the application calls it at exit).
void qel_destroy_thread_interpreter();

// The text as the body of a script string literal with backslash escapes;
// false when the output cannot be built.
bool encode_script_string_escapes(const QelDescStr& text, QelDescStr& output);
// The string a literal body denotes.
bool decode_script_string_escapes(const QelDescStr& text, QelDescStr& output);
