#pragma once
// A compiled script: the instruction stream of the script and of every
// function defined in it, the function descriptors, the declaration records
// and the string table; counted, and stored in or loaded from "VQIT" files.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_ref_count.h"
#include "script/qel_variant.h"

class QelByteStreamIter;
class QelInterpretRuntime;

// Opcodes of the instruction word (bits 0 to 23; bits 24 to 31 hold the
// number of operand words that follow).
namespace QelOp {
enum : uint32_t {
  return_ = 1, throw_ = 2, operator_ = 3, resolve = 4, dereference = 5, completion = 6, clear_completion = 7,
  boolean = 8, real = 9, integer = 10, string = 11, name = 12, refused_13 = 13, duplicate = 14, function = 15,
  swap = 16, try_ = 17, leave_try = 18, enter_catch = 19, leave_catch = 20, nop = 21, end_finally = 22, with = 23,
  region = 24, for_in_start = 25, for_in_step = 26, jump = 27, refused_28 = 28, jump_if_false = 29,
  jump_if_true = 30, line = 31, last = 31,
  // In memory only (resolve_local_names puts them in place of the
  // instructions they stand for, at the same length; a stored file holds
  // those instructions, and a file holding these is refused): a name among
  // the first declared names of the function around it, with the slot of
  // its activation that holds it. local (slot, name) pushes what name and
  // resolve push; local_value pushes the value: (slot, spare, name) stands
  // for name, resolve and dereference, (slot, name) for name and resolve
  // before an instruction that reads the value at once.
  local = 32, local_value = 33,
  // In memory only as well (fuse_completions): an operator (op, keep,
  // spare) in place of the operator with that one operand word and the
  // completion (keep) after it, run as one step.
  operator_completion = 34,
  // In memory only as well (fuse_completions): the test of the left operand
  // of && and || (label, jump opcode, spare) in place of duplicate 0 and the
  // conditional jump after it: the top value is read once, where it is,
  // and kept for the result, then tested as that jump tests it.
  read_and_test = 35,
};
constexpr uint32_t word(uint32_t opcode, uint32_t operand_count) { return (operand_count << 24) | opcode; }
constexpr uint32_t opcode_of(uint32_t word) { return word & 0xFFFFFFu; }
constexpr uint32_t operand_count_of(uint32_t word) { return word >> 24; }
// The operand words an opcode reads at least (its operator's count for 3).
constexpr uint32_t minimum_operands(uint32_t opcode) {
  switch (opcode) {
    case return_: case operator_: case completion: case boolean: case integer: case string: case name:
    case duplicate: case enter_catch: case with: case jump: case jump_if_false: case jump_if_true: case line:
      return 1;
    case real: case function: case swap: case region: case local: case local_value:
      return 2;
    case try_:
      return 4;
    case operator_completion: case read_and_test:
      return 3;
    default:
      return 0;
  }
}
}  // namespace QelOp

// The arity of an operator code of opcode 3 (0 for codes that are no
// operator).
constexpr int32_t qel_operator_arity(int32_t code) {
  switch (code) {
    case 23: case 24: case 26: case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37: case 38:
    case 39: case 40: case 41: case 42: case 43: case 44: case 45: case 48: case 49: case 50: case 53: case 54:
    case 55: case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63: case 64: case 65: case 66:
    case 73: case 74:
      return 2;
    case 46: case 47: case 51: case 52: case 67: case 68: case 69: case 70: case 72: case 75: case 76: case 77:
      return 1;
    case 29:
      return 3;
    case 28: case 71:
      return 1;  // the callee; the arguments come on top
    default:
      return 0;
  }
}

class QelInterpretText : public Qel::RefCounted<QelInterpretText> {
 public:
  struct SFunctionDesc {
    int32_t start = 0;
    int32_t end = 0;
    int32_t parameter_count = 0;
    int32_t first_declaration = -1;
    int32_t last_declaration = -1;
    bool operator==(const SFunctionDesc&) const = default;
  };
  struct SDeclaration {
    int32_t kind = 0;  // 0 parameter, 1 variable, 2 function
    int32_t name = 0;
    int32_t function = -1;
    int32_t next = -1;
    bool operator==(const SDeclaration&) const = default;
  };
  // What a call of a function asks of its activation, worked out once
  // for every function when the script is complete (plan_calls).
  struct SCallShape {
    // A declared name as a call declares it: parameters first, then
    // variables and inner function declarations, each name once, in the
    // order of its first declaration (the order of the activation's slots).
    struct SName {
      SQelMemberName key;
      int32_t parameter = -1;  // the argument that sets it (the last parameter of the name); -1: none
      int32_t function = -1;   // the inner function declared last under the name; -1: none
    };
    std::vector<SName> names;
    int32_t parameter_count = 0;      // parameter declarations, repeated names included
    bool declares_arguments = false;  // a declaration is named "arguments"
    // Nothing the function's own code does keeps its activation once the
    // call returns: it makes no function (no function expression, no inner
    // declaration), enters no with, never names "arguments", and its names
    // fit in the activation's slots. (Eval code run in the call may still
    // keep it: the evaluator sees that when it happens.)
    bool closed = false;
  };

  static constexpr uint32_t file_magic = 0x56514954u;  // "VQIT"
  static constexpr uint32_t file_version = 1;

  explicit QelInterpretText(QelInterpretRuntime* runtime = nullptr);
  QelInterpretText(const QelInterpretText&) = delete;
  QelInterpretText& operator=(const QelInterpretText&) = delete;

  virtual void add_reference() noexcept { ref_add(); }
  // True when this release deleted the script.
  virtual bool release() noexcept { return ref_release(); }
  int32_t reference_count() const noexcept { return ref_load(); }

  QelInterpretRuntime* runtime() const noexcept { return m_runtime; }
  // The name of the compiled text (its file name).
  const QelDescStr& get_source_name() const noexcept { return m_source_name; }
  void set_source_name(const QelDescStr& name) { m_source_name = name; }

  // --- building (a table that cannot grow sets the broken flag) ---
  void emit_opcode(uint32_t word);
  void emit_word(uint32_t value);
  void emit_byte(uint32_t value) { emit_word(value & 0xFFu); }
  void emit_double(double value);
  // Appends a string (interned as a name with the flag); its index.
  int32_t add_string(const QelDescStr& text, bool intern);
  int32_t new_label();
  int32_t new_bound_label();
  void bind_label(int32_t label);
  bool is_label_bound(int32_t label) const;
  int32_t begin_function();
  void mark_function_body();
  void end_function();
  int32_t current_function_index() const noexcept { return m_open.empty() ? -1 : m_open.back(); }
  void add_declaration(int32_t kind, int32_t name);
  // Label operands become positions; the label table goes.
  void resolve_labels();
  // Takes out the instruction at the position (its operands with it) when
  // no label was bound and no function begun after it (so no position
  // needs to move); false when it cannot.
  bool remove_instruction(int32_t position);
  // Gives the line marker emitted last another line.
  void set_last_line(uint32_t line) {
    if (m_last_line_marker && !m_instructions.empty()) m_instructions.back() = line;
  }

  // --- storing and loading ---
  // False (and nothing written) for a broken script; write errors land in
  // the stream's status.
  bool write_binary(QelByteStreamIter& out, uint32_t encoding) const;
  // 0, QEL_ERR_BAD_FORMAT for a format violation, QEL_ERR_NO_MEMORY, or a string's conversion code.
  int32_t read_binary(QelByteStreamIter& in);
  bool is_equal(const QelInterpretText& other) const;

  // --- reading ---
  const std::vector<uint32_t>& instructions() const noexcept { return m_instructions; }
  const std::vector<QelDescStr>& strings() const noexcept { return m_strings; }
  // The string at index as a member name: from the table intern_names
  // made, so that running code does not intern a name at every use; a
  // string the table lacks is interned at each call.
  SQelMemberName name_key(size_t index) const {
    if (index < m_name_keys.size()) return m_name_keys[index];
    return index < m_strings.size() ? SQelMemberName::from_name(m_strings[index]) : SQelMemberName();
  }
  // Interns every string as a name once, when the script is complete (the
  // compiler and the loader call it); without memory the table stays empty.
  void intern_names() noexcept;
  // Once the script is complete (after intern_names; the compiler and the
  // loader call it): in each function's own code (its inner functions
  // left out), a name followed by resolve (and dereference) becomes local
  // or local_value when the name is one of the function's first
  // slot_names distinct declared names (the ones its activation keeps in
  // slots, in declaration order) and no jump lands inside the instructions
  // replaced. A function that declares "arguments" keeps its names. The
  // evaluator checks the slot at every use, so a wrong guess only costs
  // the lookup the plain instructions make.
  // The main code's declared names become the same instructions with
  // member_slot: an own member of the scope the code runs in (the global
  // object), read from its node when that scope is a plain object that has
  // it.
  void resolve_local_names() noexcept;
  static constexpr int32_t slot_names = 4;
  static constexpr uint32_t member_slot = 0xFFFFFFFFu;
  // Once the script is complete (after resolve_local_names): an operator
  // with one operand word (no call, no new) followed by a completion
  // becomes one operator_completion where no jump lands on the completion,
  // and duplicate 0 followed by a conditional jump (the test of && and ||)
  // one read_and_test where no jump lands on the jump.
  void fuse_completions() noexcept;
  // Once the script is complete (the compiler and the loader call it,
  // after intern_names): the call shape of every function.
  void plan_calls() noexcept;
  // The call shape of a function index, null before plan_calls (or when
  // it ran out of memory) and for the main code.
  const SCallShape* call_shape(int32_t index) const noexcept {
    return index >= 0 && static_cast<size_t>(index) < m_call_shapes.size() ? &m_call_shapes[static_cast<size_t>(index)]
                                                                            : nullptr;
  }
  // The call shape of one function, worked out as plan_calls does.
  bool shape_call(int32_t index, SCallShape& shape) const;
  // The instruction stream as stored: every local, local_value,
  // operator_completion and read_and_test back in the form of the
  // instructions it stands for.
  std::vector<uint32_t> stored_instructions() const;
  const std::vector<SFunctionDesc>& functions() const noexcept { return m_functions; }
  const std::vector<SDeclaration>& declarations() const noexcept { return m_declarations; }
  const SFunctionDesc& main_descriptor() const noexcept { return m_main; }
  // The descriptor of a function index, -1 being the main code; null
  // outside the table.
  const SFunctionDesc* function_desc(int32_t index) const noexcept {
    if (index == -1) return &m_main;
    return index >= 0 && static_cast<size_t>(index) < m_functions.size() ? &m_functions[static_cast<size_t>(index)]
                                                                           : nullptr;
  }
  int32_t instruction_count() const noexcept { return static_cast<int32_t>(m_instructions.size()); }
  bool is_broken() const noexcept { return m_broken; }
  void set_broken() noexcept { m_broken = true; }
  bool last_was_line_marker() const noexcept { return m_last_line_marker; }
  int32_t label_count() const noexcept { return static_cast<int32_t>(m_labels.size()); }

  // One line per instruction ("12: 12 name \"x\"" and the like), of the
  // instructions as they run or, with the flag, as stored.
  std::string disassemble(bool as_stored = false) const;

 protected:
  friend class Qel::RefCounted<QelInterpretText>;
  virtual ~QelInterpretText() = default;

 private:
  void link_declaration(SFunctionDesc& desc, int32_t index);
  // Calls visit(declaration, its name's key) for each declaration of the
  // function with a name in the string table, in order (a broken chain
  // ends the walk).
  template <class Visit>
  void for_each_declaration(const SFunctionDesc& desc, Visit visit) const {
    int32_t index = desc.first_declaration;
    for (size_t steps = 0; index >= 0 && static_cast<size_t>(index) < m_declarations.size() &&
                           steps <= m_declarations.size();
         ++steps) {
      const SDeclaration& d = m_declarations[static_cast<size_t>(index)];
      index = d.next;
      if (d.name >= 0 && static_cast<size_t>(d.name) < m_strings.size()) visit(d, name_key(static_cast<size_t>(d.name)));
    }
  }

  QelInterpretRuntime* m_runtime = nullptr;
  std::vector<int32_t> m_labels;
  int32_t m_highest_label = -1;  // the highest position a label was bound to
  SFunctionDesc m_main;
  std::vector<int32_t> m_open;
  std::vector<SFunctionDesc> m_functions;
  std::vector<SDeclaration> m_declarations;
  std::vector<uint32_t> m_instructions;
  std::vector<QelDescStr> m_strings;
  std::vector<SQelMemberName> m_name_keys;
  std::vector<SCallShape> m_call_shapes;
  QelDescStr m_source_name;
  bool m_broken = false;
  bool m_last_line_marker = false;
};
