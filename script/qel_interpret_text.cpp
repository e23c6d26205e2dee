/*
 * Holds the compiled form of a script as one stream of 32-bit words, with tables of strings,
 * functions and declarations beside it, and builds, rewrites, stores, reloads and compares that
 * form. While code is generated, the emitting methods append to these tables, and a failed
 * allocation sets m_broken, which makes label resolution, both instruction rewrites and
 * write_binary give up. Labels have to be resolved to word positions before the rewrites, which
 * must know where jumps land. A rewrite merges neighbouring instructions without changing the
 * number of words, so positions stay valid and stored_instructions can undo it for saving,
 * comparing and listing. read_binary checks the stored tables first and then runs the same passes
 * itself.
 */
#include "script/qel_interpret_text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/text/qel_string_pool.h"
#include "script/qel_script_scanner.h"

namespace {

// The unsigned form of -1: the value by which an operand or a stored field says that there is no
// label, function or declaration.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Turns running out of memory into false, so that the emitting methods can record it in m_broken
// and carry on instead of throwing out of the code generator.
template <class T>
bool grow(std::vector<T>& table, const T& value) {
  try {
    table.push_back(value);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Label operands of an instruction: first index and count; the catch and
// finally labels of 17 may stay unbound.
void label_operands(uint32_t opcode, uint32_t& first, uint32_t& count) {
  first = 0;
  count = 0;
  // Labels are the leading operands in each of these instructions. read_and_test keeps to that
  // too, with its label before the jump opcode, so this one rule finds the labels both in plain
  // and in rewritten code.
  if (opcode == QelOp::try_) {
    count = 4;
  } else if (opcode == QelOp::with || opcode == QelOp::region || opcode == QelOp::jump ||
             opcode == QelOp::jump_if_false || opcode == QelOp::jump_if_true || opcode == QelOp::read_and_test) {
    count = 1;
  }
}

}  // namespace

QelInterpretText::QelInterpretText(QelInterpretRuntime* runtime) : m_runtime(runtime) {}

// Takes the whole instruction word, opcode and operand count together; the caller must follow it
// with exactly that many emit_word calls, because later walks step from instruction to instruction
// by the count. The line marker flag stays as it is while operands are appended.
void QelInterpretText::emit_opcode(uint32_t word) {
  if (!grow(m_instructions, word)) m_broken = true;
  m_last_line_marker = QelOp::opcode_of(word) == QelOp::line;
}

void QelInterpretText::emit_word(uint32_t value) {
  if (!grow(m_instructions, value)) m_broken = true;
}

// Stores the exact bits, low word first, as two operands: 1.0 is 0x3FF0000000000000 and gives the
// words 0 and 0x3FF00000.
void QelInterpretText::emit_double(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  emit_word(static_cast<uint32_t>(bits));
  emit_word(static_cast<uint32_t>(bits >> 32));
}

// Appends without looking for an equal text, so the same text added twice gets two indexes. With
// intern set, the entry is the process pool's copy. On failure the result is still a number, 0
// when the table cannot grow, so m_broken and not the index tells the caller.
int32_t QelInterpretText::add_string(const QelDescStr& text, bool intern) {
  QelDescStr value = text;
  if (intern) {
    try {
      value = *QelStringPool::process_pool().intern(text.to_wide(), true);
    } catch (...) {
      m_broken = true;
      value = QelDescStr(u"", 0);
    }
  }
  if (!grow(m_strings, value)) {
    m_broken = true;
    return 0;
  }
  return static_cast<int32_t>(m_strings.size() - 1);
}

// A label is an index into m_labels, whose entry stays -1 until bind_label gives it a position;
// this lets a jump be emitted before its target is known.
int32_t QelInterpretText::new_label() {
  if (!grow(m_labels, -1)) {
    m_broken = true;
    return -1;
  }
  return static_cast<int32_t>(m_labels.size() - 1);
}

int32_t QelInterpretText::new_bound_label() {
  int32_t label = new_label();
  bind_label(label);
  return label;
}

void QelInterpretText::bind_label(int32_t label) {
  if (m_broken || label < 0 || static_cast<size_t>(label) >= m_labels.size()) return;
  int32_t position = instruction_count();
  // When the last instruction is a line marker (opcode and one operand), the label goes in front
  // of it, so that a jump also passes the marker. With the marker in words 10 and 11 the count is
  // 12 and the label is bound to 10.
  if (m_last_line_marker && position >= 2) position -= 2;
  m_labels[static_cast<size_t>(label)] = position;
  // Remembered for remove_instruction, which must not move words that a label already points
  // behind.
  if (position > m_highest_label) m_highest_label = position;
}

// Erasing shifts all later words down, so it is refused when a label is bound beyond the position
// or the newest function starts beyond it. A label exactly at the position is allowed and then
// stands before whatever followed the removed instruction: with the highest label at 20, position
// 20 can go but 19 cannot.
bool QelInterpretText::remove_instruction(int32_t position) {
  if (m_broken || position < 0 || position >= instruction_count() || m_highest_label > position) return false;
  const size_t words = 1 + QelOp::operand_count_of(m_instructions[static_cast<size_t>(position)]);
  if (static_cast<size_t>(position) + words > m_instructions.size()) return false;
  if (!m_functions.empty() && m_functions.back().start > position) return false;
  m_instructions.erase(m_instructions.begin() + position, m_instructions.begin() + position + static_cast<std::ptrdiff_t>(words));
  return true;
}

bool QelInterpretText::is_label_bound(int32_t label) const {
  return label >= 0 && static_cast<size_t>(label) < m_labels.size() && m_labels[static_cast<size_t>(label)] != -1;
}

// Opens a function inside the one open now; m_open is a stack of indexes, so calls must pair with
// end_function from the inside out. Start and end are equal at first, which makes the range empty
// but valid until the function is closed.
int32_t QelInterpretText::begin_function() {
  SFunctionDesc desc;
  desc.start = instruction_count();
  desc.end = desc.start;
  if (!grow(m_functions, desc)) {
    m_broken = true;
    return -1;
  }
  int32_t index = static_cast<int32_t>(m_functions.size() - 1);
  if (!grow(m_open, index)) {
    m_broken = true;
    return -1;
  }
  return index;
}

// Moves the start of the innermost open function, or of the main code when none is open, to the
// next word emitted, which leaves words emitted before this call outside its range.
void QelInterpretText::mark_function_body() {
  if (m_open.empty())
    m_main.start = instruction_count();
  else
    m_functions[static_cast<size_t>(m_open.back())].start = instruction_count();
}

void QelInterpretText::end_function() {
  if (m_open.empty()) return;
  m_functions[static_cast<size_t>(m_open.back())].end = instruction_count();
  m_open.pop_back();
}

// The declarations of a function form a chain through next, since those of inner functions lie
// between them in the shared table. If the main code declares entries 0, 1 and 3 and entry 2 is a
// parameter of the function declared by 1, the main chain is 0, 1, 3 and the function's chain is
// 2.
void QelInterpretText::link_declaration(SFunctionDesc& desc, int32_t index) {
  if (desc.last_declaration >= 0)
    m_declarations[static_cast<size_t>(desc.last_declaration)].next = index;
  else
    desc.first_declaration = index;
  desc.last_declaration = index;
}

void QelInterpretText::add_declaration(int32_t kind, int32_t name) {
  // Read before begin_function, which makes the new function the current one; the declaration
  // itself belongs to the function around it.
  const int32_t owner = current_function_index();
  SDeclaration declaration{kind, name, -1, -1};
  // Kind 2 declares a function and leaves it open: the declarations and code that follow are its
  // own until end_function is called.
  if (kind == 2) declaration.function = begin_function();
  if (!grow(m_declarations, declaration)) {
    m_broken = true;
    return;
  }
  // The reference is taken only now because begin_function may have grown m_functions and moved
  // its entries.
  SFunctionDesc& desc = owner == -1 ? m_main : m_functions[static_cast<size_t>(owner)];
  if (kind == 0) ++desc.parameter_count;
  link_declaration(desc, static_cast<int32_t>(m_declarations.size() - 1));
}

// Replaces the label numbers in the operands by word positions. It can run only once on a stream:
// afterwards the operands are positions and the label table is gone, so a second run would find
// them out of range and set m_broken.
void QelInterpretText::resolve_labels() {
  if (m_broken) return;
  const size_t count = m_instructions.size();
  for (size_t p = 0; p < count;) {
    const uint32_t word = m_instructions[p];
    const uint32_t opcode = QelOp::opcode_of(word), operands = QelOp::operand_count_of(word);
    uint32_t first = 0, labels = 0;
    label_operands(opcode, first, labels);
    for (uint32_t k = 0; k < labels && k < operands && p + 1 + k < count; ++k) {
      const int32_t label = static_cast<int32_t>(m_instructions[p + 1 + k]);
      const bool optional = opcode == QelOp::try_ && k < 2;
      // The operand already has all bits set, the same word as kNone, so it can stay.
      if (optional && label == -1) continue;
      if (label < 0 || static_cast<size_t>(label) >= m_labels.size()) {
        m_broken = true;
        return;
      }
      const int32_t position = m_labels[static_cast<size_t>(label)];
      if (position == -1 && optional) {
        m_instructions[p + 1 + k] = kNone;
        continue;
      }
      // A position equal to the count is accepted: it is the end of the code, where a jump behind
      // the last instruction lands.
      if (position < 0 || static_cast<size_t>(position) > count) {
        m_broken = true;
        return;
      }
      m_instructions[p + 1 + k] = static_cast<uint32_t>(position);
    }
    p += 1 + operands;
  }
  // Swapping with an empty vector gives the memory back, which clear would not do.
  std::vector<int32_t>().swap(m_labels);
  m_main.end = instruction_count();
  m_main.parameter_count = 0;
}

// Builds one member key for each string, at the string's index. The keys go into a local vector
// first, so m_name_keys ends up either complete or empty, never partly filled.
void QelInterpretText::intern_names() noexcept {
  try {
    std::vector<SQelMemberName> keys;
    keys.reserve(m_strings.size());
    for (const QelDescStr& text : m_strings) keys.push_back(SQelMemberName::from_name(text));
    m_name_keys = std::move(keys);
  } catch (...) {
    m_name_keys.clear();
  }
}

namespace {

// Operators that read both operands' values at once (no assignment, no
// member or call, nothing that keeps a reference).
bool reads_operands_at_once(uint32_t op) {
  switch (op) {
    case QelToken::mod: case QelToken::mul: case QelToken::divide: case QelToken::subtract: case QelToken::add:
    case QelToken::not_equal: case QelToken::bit_xor: case QelToken::strict_equal_op: case QelToken::equal_op:
    case QelToken::greater_equal: case QelToken::less_equal: case QelToken::ushr: case QelToken::shr:
    case QelToken::greater: case QelToken::shl: case QelToken::less: case QelToken::bit_and: case QelToken::bit_or:
    case QelToken::strict_not_equal:
      return true;
    default:
      return false;
  }
}

// Positions a jump or a handler may land on (instruction starts: every
// label operand, every function's start and end); empty for a stream
// whose last instruction runs past its end.
std::vector<uint8_t> landing_positions(const std::vector<uint32_t>& words,
                                       const std::vector<QelInterpretText::SFunctionDesc>& functions) {
  const size_t count = words.size();
  // One entry more than there are words, for the end position. A valid result is therefore never
  // empty, not even for an empty stream, and callers can take an empty one as failure. The kNone
  // of an absent catch or finally label exceeds the count and marks nothing.
  std::vector<uint8_t> target(count + 1, 0);
  for (size_t p = 0; p < count;) {
    const uint32_t opcode = QelOp::opcode_of(words[p]), operands = QelOp::operand_count_of(words[p]);
    if (p + 1 + operands > count) return {};
    uint32_t first = 0, labels = 0;
    label_operands(opcode, first, labels);
    for (uint32_t k = 0; k < labels && k < operands; ++k)
      if (words[p + 1 + k] <= count) target[words[p + 1 + k]] = 1;
    p += 1 + operands;
  }
  for (const QelInterpretText::SFunctionDesc& desc : functions) {
    if (desc.start < 0 || desc.end < desc.start || static_cast<size_t>(desc.end) > count) return {};
    target[static_cast<size_t>(desc.start)] = target[static_cast<size_t>(desc.end)] = 1;
  }
  return target;
}

}  // namespace

// Replaces the lookup of a declared name by a slot access. Name and resolve (three words) become
// local or local_value with slot and name; with a dereference behind them (four words) they become
// local_value with slot, 0 and name. The name is the last operand in both forms, which shape_call,
// stored_instructions and disassemble rely on.
void QelInterpretText::resolve_local_names() noexcept {
  if (m_broken) return;
  // An exception can end the pass between two functions. What was rewritten by then is complete,
  // instruction by instruction, and the rest keeps its plain form, so the stream is valid either
  // way.
  try {
    std::vector<uint32_t>& words = m_instructions;
    const size_t count = words.size();
    const uint32_t resolve_word = QelOp::word(QelOp::resolve, 0), name_word = QelOp::word(QelOp::name, 1);
    // Positions a jump or a handler may land on, and the inner functions'
    // ranges by their start.
    const std::vector<uint8_t> target = landing_positions(words, m_functions);
    if (target.empty()) return;
    // For each position, the furthest end of a function starting there, or -1. The walk below uses
    // it to jump over inner functions, whose names belong to their own activations and get a round
    // of their own.
    std::vector<int32_t> range_end(count + 1, -1);
    for (const SFunctionDesc& desc : m_functions)
      range_end[static_cast<size_t>(desc.start)] = std::max(range_end[static_cast<size_t>(desc.start)], desc.end);
    const SQelMemberName arguments = SQelMemberName::from_name(QelDescStr(u"arguments"));
    const SQelMemberName proto = SQelMemberName::from_name(QelDescStr(u"__proto__"));
    for (int32_t function = -1; function < static_cast<int32_t>(m_functions.size()); ++function) {
      const SFunctionDesc& desc = function < 0 ? m_main : m_functions[static_cast<size_t>(function)];
      // The names an activation of the function holds in slots: its
      // distinct declared names in declaration order, up to slot_names.
      // The main code's declared names are members of the scope it runs
      // in (member_slot), as many as it declares.
      std::vector<SQelMemberName> slots;
      const size_t slot_limit = function < 0 ? m_declarations.size() : static_cast<size_t>(slot_names);
      bool usable = true;
      for_each_declaration(desc, [&](const SDeclaration&, const SQelMemberName& key) {
        // A declared "arguments" leaves the whole function with lookups by name.
        if (key == arguments) usable = false;
        if (std::find(slots.begin(), slots.end(), key) == slots.end() && slots.size() < slot_limit) slots.push_back(key);
      });
      if (!usable || slots.empty()) continue;
      // Gives -1 for a name that must stay a lookup: one not declared here, one beyond the slot
      // limit, or "__proto__". The 64-bit result keeps -1 apart from any 32-bit slot number.
      auto slot_of = [&](uint32_t name) -> int64_t {
        if (name >= m_strings.size()) return -1;
        const SQelMemberName key = name_key(name);
        if (key == proto) return -1;
        const auto found = std::find(slots.begin(), slots.end(), key);
        if (found == slots.end()) return -1;
        return function < 0 ? int64_t{member_slot} : static_cast<int64_t>(found - slots.begin());
      };
      const size_t end = static_cast<size_t>(desc.end);
      for (size_t p = static_cast<size_t>(desc.start); p < end;) {
        // The function's own start is left out, or its walk would skip itself. An empty range is
        // not skipped either, since jumping to its end would not advance.
        if (p != static_cast<size_t>(desc.start) && range_end[p] > static_cast<int32_t>(p)) {
          p = static_cast<size_t>(range_end[p]);  // an inner function's code
          continue;
        }
        const uint32_t operands = QelOp::operand_count_of(words[p]);
        // The pair is merged only when no jump lands on the resolve word, which becomes an operand
        // and can no longer be executed by itself.
        const int64_t slot = words[p] == name_word && p + 3 <= end && words[p + 2] == resolve_word && !target[p + 2]
                                 ? slot_of(words[p + 1])
                                 : -1;
        if (slot < 0) {
          p += 1 + operands;
          continue;
        }
        const uint32_t name = words[p + 1];
        // For a function declaring a, b and c in that order, name c, resolve, dereference turns
        // into local_value 2 0 c. If a jump lands on the dereference, it stays an instruction of
        // its own and the three-word form below is used.
        if (p + 4 <= end && words[p + 3] == QelOp::word(QelOp::dereference, 0) && !target[p + 3]) {
          words[p] = QelOp::word(QelOp::local_value, 3);
          words[p + 1] = static_cast<uint32_t>(slot);
          words[p + 2] = 0;
          words[p + 3] = name;
          p += 4;
          continue;
        }
        // Read at once: by the operator right after it, by the one after
        // a literal or another name and resolve (which run no code), or by
        // a return.
        auto reads_at = [&](size_t q) {
          return q + 2 <= end && words[q] == QelOp::word(QelOp::operator_, 1) && reads_operands_at_once(words[q + 1]);
        };
        // The walk goes forward, so a name and resolve behind this pair still have their plain
        // form here. In a + b the pair for a sees name, resolve and the operator and becomes
        // local_value; the pair for b, reached next, has the operator right behind it and becomes
        // local_value as well.
        const size_t q = p + 3;
        const uint32_t after = q < end ? QelOp::opcode_of(words[q]) : 0;
        const bool literal = after == QelOp::integer || after == QelOp::real || after == QelOp::string ||
                             after == QelOp::boolean;
        const bool read = reads_at(q) || (q + 2 <= end && words[q] == QelOp::word(QelOp::return_, 1) && words[q + 1] == 1) ||
                          (literal && reads_at(q + 1 + QelOp::operand_count_of(words[q]))) ||
                          (q + 3 <= end && words[q] == name_word && words[q + 2] == resolve_word && reads_at(q + 3));
        // local_value is chosen only when nothing can run between fetching the variable and using
        // it. In other cases, such as an assignment to the name, local is used, as the operand may
        // be needed as a reference.
        words[p] = QelOp::word(read ? QelOp::local_value : QelOp::local, 2);
        words[p + 1] = static_cast<uint32_t>(slot);
        words[p + 2] = name;
        p += 3;
      }
    }
  } catch (...) {
  }
}

// Merges an operator with the completion after it, and a duplicate with the conditional jump after
// it. Function starts and ends count as landing positions, so a merge never reaches across the
// border of a function. The trailing 0 fills the word that is no longer needed and keeps later
// positions unchanged.
void QelInterpretText::fuse_completions() noexcept {
  if (m_broken) return;
  try {
    std::vector<uint32_t>& words = m_instructions;
    const std::vector<uint8_t> target = landing_positions(words, m_functions);
    if (target.empty()) return;
    const uint32_t operator_word = QelOp::word(QelOp::operator_, 1), completion_word = QelOp::word(QelOp::completion, 1),
                   duplicate_word = QelOp::word(QelOp::duplicate, 1);
    for (size_t p = 0; p < words.size();) {
      const uint32_t operands = QelOp::operand_count_of(words[p]);
      if (words[p] == operator_word && p + 4 <= words.size() && words[p + 2] == completion_word && !target[p + 2] &&
          words[p + 1] != static_cast<uint32_t>(QelToken::open_paren) &&
          words[p + 1] != static_cast<uint32_t>(QelToken::new_)) {
        // Saved first, then moved one word forward: operator X, completion K becomes
        // operator_completion X K 0.
        const uint32_t keep = words[p + 3];
        words[p] = QelOp::word(QelOp::operator_completion, 3);
        words[p + 2] = keep;
        words[p + 3] = 0;
        p += 4;
        continue;
      }
      if (words[p] == duplicate_word && p + 4 <= words.size() && words[p + 1] == 0 && !target[p + 2] &&
          (words[p + 2] == QelOp::word(QelOp::jump_if_false, 1) || words[p + 2] == QelOp::word(QelOp::jump_if_true, 1))) {
        // Both values are saved before their words are overwritten. Duplicate 0, jump_if_false 40
        // becomes read_and_test 40, jump_if_false, 0.
        const uint32_t jump = QelOp::opcode_of(words[p + 2]), label = words[p + 3];
        words[p] = QelOp::word(QelOp::read_and_test, 3);
        words[p + 1] = label;
        words[p + 2] = jump;
        words[p + 3] = 0;
        p += 4;
        continue;
      }
      p += 1 + operands;
    }
  } catch (...) {
  }
}

// Works out which names a call of the function declares and where each gets its value. The result
// is false only when there is no such function; true with closed unset means that the shape is
// filled but the code does not pass the checks for a closed one.
bool QelInterpretText::shape_call(int32_t function, SCallShape& shape) const {
  shape = SCallShape();
  const SFunctionDesc* desc = function >= 0 ? function_desc(function) : nullptr;
  if (!desc) return false;
  const SQelMemberName arguments = SQelMemberName::from_name(QelDescStr(u"arguments"));
  const SQelMemberName proto = SQelMemberName::from_name(QelDescStr(u"__proto__"));
  auto find = [&](const SQelMemberName& key) {
    return std::find_if(shape.names.begin(), shape.names.end(), [&](const SCallShape::SName& n) { return n.key == key; });
  };
  bool inner_declarations = false;
  // The parameters, in order; a repeated name takes the last one's argument.
  for (int pass = 0; pass < 2; ++pass) {
    // Parameters go first and everything else in the second pass, so that a variable or inner
    // function of the same name meets the parameter's entry and does not add another.
    for_each_declaration(*desc, [&](const SDeclaration& d, const SQelMemberName& key) {
      if ((d.kind == 0) != (pass == 0)) return;
      if (key == arguments) shape.declares_arguments = true;
      auto found = find(key);
      if (d.kind == 0) {
        if (found == shape.names.end()) found = shape.names.insert(shape.names.end(), SCallShape::SName{key, -1, -1});
        // The count also rises for a repeated name: for parameters a, b, a there are two names, a
        // with argument 2 and b with argument 1, and a parameter_count of 3.
        found->parameter = shape.parameter_count++;
      } else if (d.kind == 2) {
        inner_declarations = true;
        if (found == shape.names.end()) found = shape.names.insert(shape.names.end(), SCallShape::SName{key, -1, -1});
        // The last of several functions with one name wins, as the index is overwritten each time.
        found->function = d.function;
      } else if (found == shape.names.end() && key != proto) {
        // A variable is declared unless the activation has the name already
        // (every object has "__proto__").
        shape.names.push_back(SCallShape::SName{key, -1, -1});
      }
    });
  }
  if (inner_declarations || shape.declares_arguments || shape.names.size() > static_cast<size_t>(slot_names))
    return true;
  if (desc->start < 0 || desc->end < desc->start || static_cast<size_t>(desc->end) > m_instructions.size()) return true;
  // Looks for code that could reach the activation in other ways than by its slots: a function
  // created inside, a with, or the name "arguments". A single find ends the scan with closed
  // unset, and so does an instruction running past the function's end.
  for (size_t p = static_cast<size_t>(desc->start); p < static_cast<size_t>(desc->end);) {
    const uint32_t opcode = QelOp::opcode_of(m_instructions[p]), operands = QelOp::operand_count_of(m_instructions[p]);
    if (p + 1 + operands > static_cast<size_t>(desc->end)) return true;
    if (opcode == QelOp::function || opcode == QelOp::with) return true;
    if ((opcode == QelOp::name || opcode == QelOp::local || opcode == QelOp::local_value) && operands) {
      // The last operand is the name in all three instructions, so this works before and after
      // resolve_local_names.
      const uint32_t name = m_instructions[p + operands];
      if (name >= m_strings.size() || name_key(name) == arguments) return true;
    }
    p += 1 + operands;
  }
  shape.closed = true;
  return true;
}

// The shapes stand at the indexes of their functions. They are swapped in as a whole, and a
// failure leaves the table empty rather than short.
void QelInterpretText::plan_calls() noexcept {
  try {
    std::vector<SCallShape> shapes(m_functions.size());
    for (size_t i = 0; i < shapes.size(); ++i) shape_call(static_cast<int32_t>(i), shapes[i]);
    m_call_shapes = std::move(shapes);
  } catch (...) {
    m_call_shapes.clear();
  }
}

// Turns a copy of the stream back into the plain instructions. Each merged group returns to the
// same words it came from, so jump targets and function ranges need no change. Whether a variable
// was read as local or local_value is not kept; reading the file works it out again.
std::vector<uint32_t> QelInterpretText::stored_instructions() const {
  std::vector<uint32_t> words = m_instructions;
  for (size_t p = 0; p < words.size();) {
    const uint32_t opcode = QelOp::opcode_of(words[p]), operands = QelOp::operand_count_of(words[p]);
    if ((opcode == QelOp::local || opcode == QelOp::local_value) && operands >= 2 && operands <= 3 &&
        p + 1 + operands <= words.size()) {
      // Fetched before the group is overwritten. The opcode and operand count were also read
      // beforehand, so the step at the end of the loop passes the whole group and not only its
      // first new instruction.
      const uint32_t name = words[p + operands];
      words[p] = QelOp::word(QelOp::name, 1);
      words[p + 1] = name;
      words[p + 2] = QelOp::word(QelOp::resolve, 0);
      if (operands == 3) words[p + 3] = QelOp::word(QelOp::dereference, 0);
    } else if (opcode == QelOp::operator_completion && operands == 3 && p + 4 <= words.size()) {
      const uint32_t keep = words[p + 2];
      words[p] = QelOp::word(QelOp::operator_, 1);
      words[p + 2] = QelOp::word(QelOp::completion, 1);
      words[p + 3] = keep;
    } else if (opcode == QelOp::read_and_test && operands == 3 && p + 4 <= words.size()) {
      const uint32_t label = words[p + 1], jump = words[p + 2];
      words[p] = QelOp::word(QelOp::duplicate, 1);
      words[p + 1] = 0;
      words[p + 2] = QelOp::word(jump, 1);
      words[p + 3] = label;
    }
    p += 1 + operands;
  }
  return words;
}

// --- stored form ------------------------------------------------------------------------------

bool QelInterpretText::write_binary(QelByteStreamIter& out, uint32_t encoding) const {
  if (m_broken) return false;
  std::vector<QelDescStr> converted;
  converted.reserve(m_strings.size());
  uint64_t total = 0;
  const uint32_t unit = QelMbcsTool::get_unit_size(encoding);
  if (unit == 0) return false;
  for (const QelDescStr& text : m_strings) {
    // A text the encoding cannot carry exactly (a lone surrogate in UTF-8)
    // fails the write instead of storing an approximation.
    QelDescStr copy;
    try {
      copy = text.get_converted(encoding, 1);
    } catch (const QelError&) {
      return false;
    }
    if (!text.is_empty() && copy.is_empty()) return false;
    total += copy.byte_length() / unit;
    converted.push_back(copy);
  }
  out.write_u32_be(file_magic);
  out.write_u32_be(file_version);
  out.write_varuint(m_declarations.size());
  out.write_varuint(m_functions.size());
  out.write_varuint(m_instructions.size());
  out.write_varuint(m_strings.size());
  out.write_varuint(encoding);
  out.write_varuint(static_cast<uint32_t>(total));
  for (const SDeclaration& d : m_declarations) {
    out.write_varuint(static_cast<uint32_t>(d.kind));
    out.write_varuint(static_cast<uint32_t>(d.name));
    // A missing function or next entry is -1 and goes out as 0xFFFFFFFF, which read_binary
    // compares with kNone.
    out.write_varuint(static_cast<uint32_t>(d.function));
    out.write_varuint(static_cast<uint32_t>(d.next));
  }
  auto write_desc = [&out](const SFunctionDesc& desc) {
    out.write_varuint(static_cast<uint32_t>(desc.start));
    // The end is stored as a length and the last declaration as its distance from the first, which
    // reading adds up again: a chain from entry 0 to entry 3 is stored as 0 and 3.
    out.write_varuint(static_cast<uint32_t>(desc.end - desc.start));
    out.write_varuint(static_cast<uint32_t>(desc.parameter_count));
    out.write_varuint(static_cast<uint32_t>(desc.first_declaration));
    out.write_varuint(desc.first_declaration < 0 ? 0u
                                                 : static_cast<uint32_t>(desc.last_declaration - desc.first_declaration));
  };
  write_desc(m_main);
  for (const SFunctionDesc& desc : m_functions) write_desc(desc);
  for (uint32_t word : stored_instructions()) out.write_varuint(word);
  for (const QelDescStr& text : converted) {
    out.write_varuint(text.byte_length() / unit);
    out.write(text.get_data(), text.byte_length());
  }
  return out.is_ok();
}

// The tables are filled while they are checked, so after any result but QEL_OK they may be
// incomplete and must not be used.
int32_t QelInterpretText::read_binary(QelByteStreamIter& in) {
  uint32_t magic = 0, version = 0;
  if (!in.read_u32_be(&magic) || !in.read_u32_be(&version) || magic != file_magic || version != file_version)
    return QEL_ERR_BAD_FORMAT;
  uint64_t header[6];
  for (uint64_t& value : header)
    if (!in.read_varuint(&value) || value > 0xFFFFFFFFull) return QEL_ERR_BAD_FORMAT;
  const uint64_t d_count = header[0], f_count = header[1], i_count = header[2], s_count = header[3];
  const uint32_t encoding = static_cast<uint32_t>(header[4]);
  // An encoding id, never a word that strings would take for a descriptor
  // pointer; one whose text can be decoded.
  if (encoding == 0 || encoding >= QelDescStr::kDescriptorThreshold || (QelMbcsTool::get_capabilities(encoding, 1) & 1) == 0)
    return QEL_ERR_BAD_FORMAT;
  const uint32_t unit = QelMbcsTool::get_unit_size(encoding);
  if (unit == 0) return QEL_ERR_BAD_FORMAT;
  // Every field takes one byte at least: no table is sized beyond the bytes left.
  uint64_t left = 0;
  if (!in.remaining(&left)) return QEL_ERR_BAD_FORMAT;
  // Four fields for each declaration, five for each function and for the main code, one for each
  // word and one for each string's length. With 3 declarations, 2 functions, 10 words and 4
  // strings, at least 12 + 15 + 10 + 4 = 41 bytes must be left. The counts fit 32 bits, so the sum
  // cannot overflow.
  if (4 * d_count + 5 * (f_count + 1) + i_count + s_count > left) return QEL_ERR_BAD_FORMAT;
  try {
    m_declarations.assign(d_count, SDeclaration{});
    m_functions.assign(f_count, SFunctionDesc{});
    m_instructions.assign(i_count, 0);
    m_strings.clear();
    m_name_keys.clear();
    m_strings.reserve(s_count);
  } catch (const std::bad_alloc&) {
    return QEL_ERR_NO_MEMORY;
  }
  auto read32 = [&in](uint32_t& value) {
    uint64_t v = 0;
    if (!in.read_varuint(&v) || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
  };
  for (SDeclaration& d : m_declarations) {
    uint32_t kind, name, function, next;
    if (!read32(kind) || !read32(name) || !read32(function) || !read32(next)) return QEL_ERR_BAD_FORMAT;
    if (kind > 2 || name >= s_count) return QEL_ERR_BAD_FORMAT;
    // A function declaration must name an existing function; the other kinds may have none.
    if (kind == 2 ? function >= f_count : function != kNone && function >= f_count) return QEL_ERR_BAD_FORMAT;
    if (next != kNone && next >= d_count) return QEL_ERR_BAD_FORMAT;
    d = {static_cast<int32_t>(kind), static_cast<int32_t>(name), static_cast<int32_t>(function),
         static_cast<int32_t>(next)};
  }
  auto read_desc = [&](SFunctionDesc& desc) {
    uint32_t start, length, parameters, first, span;
    if (!read32(start) || !read32(length) || !read32(parameters) || !read32(first) || !read32(span)) return false;
    // Added in 64 bits, so that a large start and length cannot wrap around and pass the test.
    if (uint64_t(start) + length > i_count) return false;
    if (first == kNone) {
      if (span != 0) return false;
    } else if (uint64_t(first) + span >= d_count) {
      return false;
    }
    desc.start = static_cast<int32_t>(start);
    desc.end = static_cast<int32_t>(start + length);
    desc.parameter_count = static_cast<int32_t>(parameters);
    desc.first_declaration = first == kNone ? -1 : static_cast<int32_t>(first);
    desc.last_declaration = first == kNone ? -1 : static_cast<int32_t>(first + span);
    return true;
  };
  if (!read_desc(m_main)) return QEL_ERR_BAD_FORMAT;
  for (SFunctionDesc& desc : m_functions)
    if (!read_desc(desc)) return QEL_ERR_BAD_FORMAT;
  for (uint32_t& word : m_instructions)
    if (!read32(word)) return QEL_ERR_BAD_FORMAT;

  // The stream: opcodes, operand counts, boundaries, targets and indexes.
  std::vector<uint8_t> boundary(i_count + 1, 0);
  // Strings follow the instructions in the stream, so by the time they are read it is known which
  // of them serve as names and have to be interned.
  std::vector<uint8_t> is_name(s_count, 0);
  boundary[i_count] = 1;
  for (uint64_t p = 0; p < i_count;) {
    boundary[p] = 1;
    const uint32_t word = m_instructions[p];
    const uint32_t opcode = QelOp::opcode_of(word), operands = QelOp::operand_count_of(word);
    if (opcode < 1 || opcode > QelOp::last) return QEL_ERR_BAD_FORMAT;
    if (p + 1 + operands > i_count) return QEL_ERR_BAD_FORMAT;
    uint32_t needed = QelOp::minimum_operands(opcode);
    if (opcode == QelOp::operator_ && operands >= 1 && (m_instructions[p + 1] == 28 || m_instructions[p + 1] == 71))
      needed = 2;
    // Checked before the operands are used: the tests below read the first and the last operand
    // word.
    if (operands < needed) return QEL_ERR_BAD_FORMAT;
    if (opcode == QelOp::name || opcode == QelOp::function || opcode == QelOp::enter_catch ||
        opcode == QelOp::string) {
      // The last operand word names the string.
      const uint32_t index = m_instructions[p + operands];
      if (index >= s_count) return QEL_ERR_BAD_FORMAT;
      if (opcode != QelOp::string) is_name[index] = 1;
    }
    if (opcode == QelOp::function && m_instructions[p + 1] >= f_count) return QEL_ERR_BAD_FORMAT;
    p += 1 + operands;
  }
  // A second walk, because a jump may go forward to an instruction that the first walk had not yet
  // marked as a boundary.
  for (uint64_t p = 0; p < i_count;) {
    const uint32_t word = m_instructions[p];
    const uint32_t opcode = QelOp::opcode_of(word), operands = QelOp::operand_count_of(word);
    uint32_t first = 0, labels = 0;
    label_operands(opcode, first, labels);
    for (uint32_t k = 0; k < labels; ++k) {
      const uint32_t target = m_instructions[p + 1 + k];
      if (opcode == QelOp::try_ && k < 2 && target == kNone) continue;
      if (target > i_count || !boundary[target]) return QEL_ERR_BAD_FORMAT;
    }
    p += 1 + operands;
  }
  auto check_function = [&](const SFunctionDesc& desc) {
    if (!boundary[static_cast<size_t>(desc.start)] || !boundary[static_cast<size_t>(desc.end)]) return false;
    // The chain reaches its end within D steps: no cycle.
    int64_t index = desc.first_declaration;
    for (uint64_t steps = 0; index != -1; ++steps) {
      if (steps >= d_count || index < 0 || static_cast<uint64_t>(index) >= d_count) return false;
      index = m_declarations[static_cast<size_t>(index)].next;
    }
    return true;
  };
  if (!check_function(m_main)) return QEL_ERR_BAD_FORMAT;
  for (const SFunctionDesc& desc : m_functions)
    if (!check_function(desc)) return QEL_ERR_BAD_FORMAT;
  for (const SDeclaration& d : m_declarations) is_name[static_cast<size_t>(d.name)] = 1;

  for (uint64_t s = 0; s < s_count; ++s) {
    uint32_t units = 0;
    if (!read32(units)) return QEL_ERR_BAD_FORMAT;
    uint64_t bytes = uint64_t(units) * unit;
    // The size is compared with the bytes left before the buffer is made, so a wrong length ends
    // in a format error and not in a huge allocation.
    if (!in.remaining(&left) || bytes > left) return QEL_ERR_BAD_FORMAT;
    std::string raw;
    try {
      raw.resize(bytes);
    } catch (const std::bad_alloc&) {
      return QEL_ERR_NO_MEMORY;
    }
    if (bytes && !in.read(raw.data(), bytes)) return QEL_ERR_BAD_FORMAT;
    QelDescStr text(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<int64_t>(bytes), encoding);
    if (encoding != QelEncoding::utf16) {
      int32_t code = text.convert(QelEncoding::utf16, 1);
      if (code >= QEL_ERR_FIRST) return code;
    }
    if (text.is_empty()) text = QelDescStr(u"", 0);
    add_string(text, is_name[s] != 0);
    if (m_broken) return QEL_ERR_NO_MEMORY;
  }
  // The order matters. The name keys come first, as the other passes compare names.
  // resolve_local_names looks for plain operator instructions behind a variable and would not
  // recognise those that fuse_completions has already merged. plan_calls reads plain and rewritten
  // names alike and can come last.
  intern_names();
  resolve_local_names();
  fuse_completions();
  plan_calls();
  return QEL_OK;
}

// Compares the plain form of the instructions, so two texts are equal even if only one went
// through the rewrites. Strings are compared by their characters, not by encoding.
bool QelInterpretText::is_equal(const QelInterpretText& other) const {
  if (m_broken != other.m_broken || !(m_main == other.m_main) || m_functions != other.m_functions ||
      m_declarations != other.m_declarations || stored_instructions() != other.stored_instructions() ||
      m_strings.size() != other.m_strings.size())
    return false;
  for (size_t i = 0; i < m_strings.size(); ++i)
    if (m_strings[i].to_wide() != other.m_strings[i].to_wide()) return false;
  return true;
}

// Writes one line for each instruction: its position, the opcode number and the operands. Strings
// are shown in quotes and operators by their token name; a string index out of range is printed as
// a number instead of being looked up.
std::string QelInterpretText::disassemble(bool as_stored) const {
  std::string out;
  // The local vector has to outlive the loop, since words only refers to it or to m_instructions.
  const std::vector<uint32_t> stored = as_stored ? stored_instructions() : std::vector<uint32_t>();
  const std::vector<uint32_t>& words = as_stored ? stored : m_instructions;
  const size_t count = words.size();
  for (size_t p = 0; p < count;) {
    const uint32_t word = words[p];
    const uint32_t opcode = QelOp::opcode_of(word), operands = QelOp::operand_count_of(word);
    out += std::to_string(p) + ": " + std::to_string(opcode);
    for (uint32_t k = 0; k < operands && p + 1 + k < count; ++k) {
      const uint32_t value = words[p + 1 + k];
      out += ' ';
      const bool string_operand = (opcode == QelOp::name || opcode == QelOp::string || opcode == QelOp::enter_catch) ||
                                  (opcode == QelOp::function && k == 1) ||
                                  ((opcode == QelOp::local || opcode == QelOp::local_value) && k + 1 == operands);
      if (string_operand && value < m_strings.size()) {
        out += '"' + std::string(m_strings[value].to_wx_string().utf8_str()) + '"';
      } else if ((opcode == QelOp::operator_ || opcode == QelOp::operator_completion) && k == 0) {
        out += std::string(token_name(static_cast<int32_t>(value)).to_wx_string().utf8_str());
      } else {
        // Printed as signed, so an absent label shows as -1 and not as 4294967295.
        out += std::to_string(static_cast<int32_t>(value));
      }
    }
    out += '\n';
    p += 1 + operands;
  }
  return out;
}
