#pragma once
// The per-thread runtime context (interned names, the collector's lists and
// the value conversions) and the scope chain that resolves identifiers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/concurrency/qel_gc.h"
#include "script/qel_gc.h"
#include "script/qel_scriptable.h"

class QelInterpreterInstance;
class QelInterpretStack;

// The well-known member keys, in the runtime's order.
enum class QelRuntimeKey : int32_t {
  prototype, proto, this_, null_, length, arguments, callee, constructor, value_of, to_string, to_source,
  to_locale_string, source, multiline, ignore_case, global, last_index, index, end_index, input, name, message,
  stack_dump, count
};

// The built-in class names, in the runtime's order.
enum class QelRuntimeClass : int32_t {
  array, math, number, string, boolean, regexp, function, date, error, eval_error, range_error,
  reference_error, syntax_error, type_error, uri_error, object, count
};

class QelInterpretScopeChain;

// ToUint32 of a number: truncated toward zero, then exactly modulo 2^32;
// NaN and the infinities give 0. ToInt32 reads the same bits as signed.
// No double is cast to an integer it may not fit.
uint32_t qel_number_to_uint32_wrapped(double value) noexcept;
// The same modulo 2^64.
uint64_t qel_number_to_uint64_wrapped(double value) noexcept;

class QelInterpretRuntime {
 public:
  // Interns the names, reserves the mark work list and registers the
  // engine's error codes.
  QelInterpretRuntime();
  // One last collection, then the lists and names go.
  ~QelInterpretRuntime();
  QelInterpretRuntime(const QelInterpretRuntime&) = delete;
  QelInterpretRuntime& operator=(const QelInterpretRuntime&) = delete;

  const SQelMemberName& key(QelRuntimeKey which) const noexcept { return m_keys[static_cast<int32_t>(which)]; }
  const QelDescStr& class_name(QelRuntimeClass which) const noexcept {
    return m_class_names[static_cast<int32_t>(which)].name();
  }
  const SQelMemberName& class_key(QelRuntimeClass which) const noexcept {
    return m_class_names[static_cast<int32_t>(which)];
  }

  // The interpreter instance that shares this runtime's block (or null).
  QelInterpreterInstance* instance() const noexcept { return m_instance; }
  void set_instance(QelInterpreterInstance* instance) noexcept { m_instance = instance; }

  // --- collector ---
  void set_root(QelInterpretGarbageCollectorRoot* root, bool add);
  // Null or already adopted: nothing; otherwise gc_notify(0) and listed.
  void adopt_object(QelScriptableObject* object);
  void mark_object(QelScriptableObject* object);
  // One full collection; returns at once when one is running.
  void collect_garbage();
  // 1 while the phase flag is clear, 2 while it is set.
  int32_t current_phase() const noexcept { return m_collector.phase() ? 2 : 1; }
  bool is_collecting() const noexcept { return m_collector.is_collecting(); }
  // Collections follow the volume allocated since the last one: each new
  // object counts one, each member or element an object gains one, and a
  // new text of n UTF-16 units n / 32 (about as many bytes as a member per
  // unit of volume). A collection is due once that volume reaches the live
  // volume the last collection kept (objects and their members), and at
  // least minimum_collection_volume: the work of a collection, which marks
  // the live set, stays proportional to what was allocated since, and the
  // heap stays within about twice the live set plus that minimum. The
  // built-in set alone is about 500 units; a program that keeps little
  // (wrappers of primitives made by method calls, exec's results) holds up
  // to the minimum in garbage, 80 to 160 bytes a unit, while a collection
  // of so small a live set costs little.
  static constexpr uint64_t minimum_collection_volume = 2048;
  void count_volume(uint64_t volume) noexcept { m_volume += volume; }
  bool collection_due() const noexcept { return m_volume >= m_volume_limit; }
  // The collections run so far.
  uint64_t collection_count() const noexcept { return m_collections; }
  // During a collection's marking: an object reports the members it holds.
  void count_live_volume(uint64_t volume) noexcept { m_live_volume += volume; }
  size_t managed_count() const noexcept { return m_collector.object_count(); }
  size_t root_count() const noexcept { return m_collector.root_count(); }

  // --- values (each may run script code; errors are raised on the stack) ---
  // Resolves a reference in place; without a base a ReferenceError
  // "unknown variable: $0".
  void get_value(int32_t& code, QelInterpretStack& stack, QelVariant& value);
  void to_boolean(int32_t& code, QelInterpretStack& stack, const QelVariant& value, bool& out);
  void to_number(int32_t& code, QelInterpretStack& stack, const QelVariant& value, double& out);
  void to_int32(int32_t& code, QelInterpretStack& stack, const QelVariant& value, int32_t& out);
  void to_integer(int32_t& code, QelInterpretStack& stack, const QelVariant& value, int32_t& out);
  void to_uint32(int32_t& code, QelInterpretStack& stack, const QelVariant& value, uint32_t& out);
  // UTF-16 text; source_form writes strings as quoted literals.
  void to_string(int32_t& code, QelInterpretStack& stack, const QelVariant& value, QelDescStr& out,
                 bool source_form = false);
  // hint 0, 3 or 9; resolve_only leaves objects unconverted.
  void to_primitive(int32_t& code, QelInterpretStack& stack, const QelVariant& value, QelVariant& out,
                    int32_t hint, bool resolve_only = false);
  void resolve_value(int32_t& code, QelInterpretStack& stack, const QelVariant& value, QelVariant& out) {
    to_primitive(code, stack, value, out, QEL_HINT_NONE, true);
  }
  void to_object(int32_t& code, QelInterpretStack& stack, QelVariant& value);
  // Wanted tag 3, 5, 7 or 9 (others: 2014).
  void convert_to(int32_t& code, QelInterpretStack& stack, const QelVariant& value, int32_t tag, QelVariant& out);
  void convert_in_place(int32_t& code, QelInterpretStack& stack, QelVariant& value, int32_t tag);
  // A new empty ordinary object, adopted, stored in the value.
  void new_object(int32_t& code, QelVariant& value);
  // The object (tag 6, null for a null pointer) or a reference to it, adopted.
  void store_object(QelVariant& value, QelScriptableObject* object, bool as_reference = false);
  void this_of_reference(int32_t& code, QelInterpretStack& stack, const QelVariant& reference, QelVariant& out);

  // out = a + b as UTF-16 text (0, or QEL_ERR_NO_MEMORY). A result from
  // builder_threshold units up lies in a buffer with room to grow that this
  // runtime keeps as a builder: a later concatenation onto the end of that
  // result writes into the room instead of copying the whole text, so that
  // a string grown by repeated appends costs time linear in its length.
  int32_t concatenate(const QelDescStr& a, const QelDescStr& b, QelDescStr& out);
  static constexpr int64_t builder_threshold = 128;
  // Lets go of the builders no string holds any longer (the collector does
  // this on every collection).
  void release_unused_builders() noexcept;

  // The number text of ECMAScript (at most 15 significant digits), UTF-16.
  static QelDescStr number_text(double value);
  // Text to number with this engine's choices ("1,5" is 1.5).
  static double text_to_number(const QelDescStr& text);

 private:
  SQelMemberName m_keys[static_cast<int32_t>(QelRuntimeKey::count)];
  SQelMemberName m_class_names[static_cast<int32_t>(QelRuntimeClass::count)];
  Qel::GC::MarkSweep<QelScriptableObject, QelInterpretGarbageCollectorRoot> m_collector;
  // The builders: each covers its buffer from the start to the end of what
  // was written into it; the reference each holds keeps every other string
  // from writing into the buffer in place.
  static constexpr int32_t builder_count = 4;
  QelDescStr m_builders[builder_count];
  int32_t m_next_builder = 0;
  uint64_t m_volume = 0;
  uint64_t m_volume_limit = minimum_collection_volume;
  uint64_t m_live_volume = 0;
  uint64_t m_collections = 0;
  QelInterpreterInstance* m_instance = nullptr;
};

// Scope objects, outermost (the global object) first.
class QelInterpretScopeChain : public QelInterpretGarbageCollectorRoot {
 public:
  QelInterpretScopeChain() = default;
  ~QelInterpretScopeChain() override;

  // Binds the instance and its runtime; the chain is a root of that
  // runtime from now on (and no longer of the previous one).
  void set_instance(QelInterpreterInstance* instance);
  // Binds without becoming a root (copies held by function objects).
  void bind(QelInterpreterInstance* instance, QelInterpretRuntime* runtime) noexcept {
    m_instance = instance;
    m_runtime = runtime;
  }
  void push(int32_t& code, QelScriptableObject* object, bool is_variable_object = false);
  // Pushes an object the runtime has adopted already (a call's activation).
  void push_adopted(int32_t& code, QelScriptableObject* object);
  // 2016 when empty or when the innermost scope is the variable object.
  void pop(int32_t& code);
  QelScriptableObject* top() const noexcept { return m_scopes.empty() ? nullptr : m_scopes.back(); }
  void get_variable_object(QelVariant& out) const;
  // A reference to the innermost scope that has the member (null base when
  // none has it); with a count, among the outermost count scopes only.
  void lookup(int32_t& code, const SQelMemberName& key, QelVariant& out, size_t count = SIZE_MAX);
  void assign(int32_t& code, const QelInterpretScopeChain& other);
  // A call's chain: the function's chain with the call's activation (the
  // runtime has adopted it) innermost; inline while the chain's storage,
  // kept by its frame from call to call, has room.
  void assign_call(int32_t& code, const QelInterpretScopeChain& function_chain, QelScriptableObject* activation) {
    const size_t n = function_chain.m_scopes.size();
    if (this == &function_chain || n >= m_scopes.capacity()) {
      assign(code, function_chain);
      if (!code) push_adopted(code, activation);
      return;
    }
    m_scopes.clear();
    for (size_t i = 0; i < n; ++i) m_scopes.push_back(function_chain.m_scopes[i]);
    m_scopes.push_back(activation);
    m_variable_index = function_chain.m_variable_index;
    m_runtime = function_chain.m_runtime;
    m_instance = function_chain.m_instance;
  }
  void move_from(QelInterpretScopeChain& other) noexcept;
  void clear() noexcept {
    m_scopes.clear();
    m_variable_index = -1;
  }

  void mark_roots(QelInterpretRuntime& runtime) override;

  size_t size() const noexcept { return m_scopes.size(); }
  QelScriptableObject* at(size_t i) const noexcept { return m_scopes[i]; }
  int32_t variable_index() const noexcept { return m_variable_index; }
  QelInterpretRuntime* runtime() const noexcept { return m_runtime; }
  QelInterpreterInstance* instance() const noexcept { return m_instance; }

 private:
  std::vector<QelScriptableObject*> m_scopes;
  int32_t m_variable_index = -1;
  QelInterpretRuntime* m_runtime = nullptr;
  QelInterpreterInstance* m_instance = nullptr;
  QelInterpretRuntime* m_rooted_in = nullptr;
};
