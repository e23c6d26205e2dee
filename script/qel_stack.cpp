/*
 * Keeps the state of running script: one operand stack shared by nested calls, with frames, try
 * handlers and blocks that note how high it stood when they were pushed. Popping a frame, or
 * unwinding after a throw or jump, cuts back to those heights, so pushes and pops must nest.
 * Failures travel as int32_t codes, while a thrown script value waits in m_exception, from which
 * unwind_to_handler copies it and make_error builds a QelError. Converting a value can run code
 * that grows this same stack, so methods hold indexes or rooted copies across a conversion, not
 * operand references.
 */
#include "script/qel_stack.h"

#include <algorithm>
#include <new>

#include "script/builtins/qel_builtin_array.h"
#include "script/qel_interpret_text.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"

namespace {

// The thread's stored description goes first, so that text left by an earlier error is not taken
// for this code's.
void set_code(int32_t& code, int32_t value) {
  QelError::clear_thread_description();
  code = value;
}

// Arrays inside arrays are shown this many levels deep, and at most this
// many elements of one argument are read; what lies beyond (a cyclic array
// too) shows as an ellipsis.
constexpr int32_t dump_array_depth = 8;
constexpr int32_t dump_element_budget = 1024;

// The text the dump shows for one argument, made so that its cost does not
// grow with the argument: a string is cut before it is quoted, an array
// shows its first elements (as its join would) until the text passes the
// limit, never enumerating the rest; other values convert as they are.
// Longer texts are cut by the caller.
void dump_argument_text(int32_t& code, QelInterpretStack& stack, QelInterpretRuntime& runtime,
                        const QelVariant& value, QelDescStr& text, int32_t depth, int32_t& budget) {
  const int64_t limit = QelInterpretStack::dump_argument_limit;
  // One character more than the limit is kept: with a limit of 64, a string of 1000 is cut to 65,
  // which still makes the caller's length test add its ellipsis.
  if (value.is_string() && value.string().length() > limit + 1) {
    QelIGCVariant cut(stack);
    QelDescStr head;
    head.assign_left(value.string(), limit + 1);
    cut.assign_string(head);
    runtime.to_string(code, stack, cut, text, true);
    return;
  }
  QelJavaScriptArray* array = nullptr;
  if (!value.get_object_of_class(array)) {
    runtime.to_string(code, stack, value, text, true);
    return;
  }
  text = QelDescStr(u"", 0);
  // The argument itself is depth 0, so arrays at depths 0 to 7 are opened. An array that holds
  // only itself is entered eight times and then ends in an ellipsis; an empty array at depth 8
  // shows as nothing.
  if (depth >= dump_array_depth) {
    if (array->length()) text = QEL_STR(u"\u2026");
    return;
  }
  // The length is read again on each round, because converting an element may run code that
  // changes the array.
  for (uint32_t i = 0; i < array->length(); ++i) {
    if (text.length() > limit) break;
    if (i && !text.append(QEL_STR(u","))) QelError::raise(QEL_ERR_NO_MEMORY);
    // The budget is one counter shared by reference through the recursion. Once a nested array has
    // used it up, each enclosing array adds its own ellipsis at its next element and stops too.
    if (--budget < 0) {
      if (!text.append(QEL_STR(u"\u2026"))) QelError::raise(QEL_ERR_NO_MEMORY);
      break;
    }
    QelIGCVariant element(stack);
    array->get_member_value(code, SQelMemberName::from_index(static_cast<int32_t>(i)), stack, element);
    if (code) return;
    // Only the text is skipped; the comma is already there, so 1, null, 3 shows as "1,,3".
    if (element.is_null() || element.is_undefined() || element.is_empty()) continue;
    QelDescStr piece;
    // A string element is converted without the quoting flag, while a string that is the whole
    // argument is quoted.
    if (element.is_string())
      runtime.to_string(code, stack, element, piece);
    else
      dump_argument_text(code, stack, runtime, element, piece, depth + 1, budget);
    if (code) return;
    // Bounds what one element can add: text of at most 64, a comma and a piece of at most 65 make
    // 130 characters before the next length test ends the loop.
    if (piece.length() > limit + 1) {
      QelDescStr head;
      head.assign_left(piece, limit + 1);
      piece = head;
    }
    if (!text.append(piece)) QelError::raise(QEL_ERR_NO_MEMORY);
  }
}

}  // namespace

// --- execution states -----------------------------------------------------------------

void SQelInterpretES::reset() noexcept {
  // The runtime and the spare activation are left out on purpose. A non-null runtime tells
  // push_frame that this frame's variants are already linked, so clearing it would make the next
  // push link them again.
  script = nullptr;
  position = end_position = argument_count = 0;
  keep_completion = construct = from_native = native = parked = 0;
  saved_handlers = saved_blocks = saved_operands = 0;
  this_value.clear();
  scope_chain.clear();
  line = 0;
  if (!name.is_empty()) name = QelDescStr();
  function_name = nullptr;
  callee = nullptr;
  owner = nullptr;
  set_script_reference(nullptr);
}

// The new reference is taken before the old one is dropped. If both are the same text with a count
// of one, the count goes to two and back instead of reaching zero in between.
void SQelInterpretES::change_script_reference(QelInterpretText* text) noexcept {
  if (text) text->add_reference();
  if (script_reference) script_reference->release();
  script_reference = text;
}

// --- stack ----------------------------------------------------------------------------

QelInterpretStack::QelInterpretStack() { m_undefined.reset(); }

QelInterpretStack::~QelInterpretStack() {
  // A frame holds its script by a plain counted pointer and has no destructor to release it. The
  // loop covers the whole vector, so frames parked above the top give up their references too.
  for (auto& frame : m_frames) frame->set_script_reference(nullptr);
  m_frames.clear();
  m_handlers.clear();
  m_handler_count = 0;
  if (m_runtime) m_runtime->set_root(this, false);
}

// A null instance leaves the stack in no runtime's roots. Raising a script error then gives
// QEL_SCRIPT_UNREACHABLE_STATE, as there is no instance to make the error object.
void QelInterpretStack::set_instance(QelInterpreterInstance* instance) {
  // A spare activation belongs to the runtime that made it.
  for (auto& frame : m_frames) frame->spare_activation.clear();
  if (m_runtime) m_runtime->set_root(this, false);
  m_instance = instance;
  m_runtime = instance ? &instance->runtime() : nullptr;
  if (m_runtime) m_runtime->set_root(this, true);
}

// The value may be one of this stack's own operands, since push_back copes with an argument inside
// the vector even when it reallocates. When memory runs out the operands stay as they were.
void QelInterpretStack::push_growing(int32_t& code, const QelVariant& value) {
  try {
    m_operands.push_back(value);
  } catch (const std::bad_alloc&) {
    set_code(code, QEL_ERR_NO_MEMORY);
  }
}

// Unlike push, the value must not be an operand of this stack: the slot is added first, and
// growing the vector would leave the reference dangling. If no slot can be made the value is
// cleared all the same.
void QelInterpretStack::push_take(int32_t& code, QelVariant& value) {
  try {
    m_operands.emplace_back();
    m_operands.back().take(value);
  } catch (const std::bad_alloc&) {
    value.clear();
    set_code(code, QEL_ERR_NO_MEMORY);
  }
}

namespace {

// A new empty operand on top (null and QEL_ERR_NO_MEMORY when there is no
// room).
QelVariant* new_operand(std::vector<QelVariant>& operands, int32_t& code) {
  try {
    // The pointer holds only until the next push, which may move the operands.
    return &operands.emplace_back();
  } catch (const std::bad_alloc&) {
    set_code(code, QEL_ERR_NO_MEMORY);
    return nullptr;
  }
}

}  // namespace

// A string or a number refers to no object: it goes straight onto the
// stack, without a rooted temporary.
void QelInterpretStack::push_string(int32_t& code, const QelDescStr& text) {
  // The slot is made before the text is read, which is why text inside an operand would be lost
  // when the vector grows.
  if (QelVariant* operand = new_operand(m_operands, code)) operand->assign_string(text);
}

void QelInterpretStack::push_number_growing(int32_t& code, double number) {
  if (QelVariant* operand = new_operand(m_operands, code)) operand->assign_double(number);
}

void QelInterpretStack::push_reference_growing(int32_t& code, QelScriptableObject* base, const SQelMemberName& key) {
  if (QelVariant* operand = new_operand(m_operands, code)) operand->set_reference(base, key);
}

void QelInterpretStack::pop_into(int32_t n, QelIGCVariant* destinations) {
  if (n <= 0) return;
  // Asking for more than there is pops what there is. With operands a, b, c, d and n = 3, the
  // destinations get b, c, d in that order; with two operands and n = 3, the third destination is
  // left untouched.
  size_t count = std::min(m_operands.size(), static_cast<size_t>(n));
  size_t first = m_operands.size() - count;
  if (destinations) {
    for (size_t k = 0; k < count; ++k) {
      destinations[k].take(m_operands[first + k]);
      destinations[k].link(*this);
    }
  }
  m_operands.resize(first);
}

bool QelInterpretStack::operands_missing(int32_t& code) {
  if (code == 0) set_code(code, QEL_SCRIPT_STACK_UNDERFLOW);
  return false;
}

void QelInterpretStack::swap_operands(int32_t& code, int32_t i, int32_t j) {
  int32_t deepest = std::max(i, j);
  // Depths count from the top, so swapping 0 and 2 needs three operands. A negative depth skips
  // check_operands, and the inner test then sets the underflow code for it.
  if (i < 0 || j < 0 || !check_operands(deepest + 1, code)) {
    if (code == 0) set_code(code, QEL_SCRIPT_STACK_UNDERFLOW);
    return;
  }
  QelVariant::swap_values(operand(i), operand(j));
}

void QelInterpretStack::resolve_operands(int32_t& code, int32_t n) {
  if (!check_operands(n, code)) return;
  const size_t first = m_operands.size() - static_cast<size_t>(n);
  // Works by index and checks the bound again on each round and before the store, because
  // get_value may run code that moves or shortens the operand vector. A failure stops the loop:
  // operands below the failed one are already values, those from it upward are unchanged.
  for (size_t i = first; i < first + static_cast<size_t>(n) && i < m_operands.size(); ++i) {
    if (!m_operands[i].is_reference()) continue;
    QelIGCVariant value(*this, m_operands[i]);
    int32_t c = 0;
    m_runtime->get_value(c, *this, value);
    if (c) {
      code = c;
      return;
    }
    if (i < m_operands.size()) m_operands[i] = value;
  }
}

const QelVariant& QelInterpretStack::get_argument(int32_t k, int32_t n) const {
  if (k < 0 || k >= n || static_cast<size_t>(n) > m_operands.size()) return m_undefined;
  // The first argument lies deepest: with five operands and n = 2, argument 0 is at index 3 and
  // argument 1 at index 4.
  return m_operands[m_operands.size() - static_cast<size_t>(n) + static_cast<size_t>(k)];
}

const QelVariant& QelInterpretStack::get_argument(int32_t k) const {
  const SQelInterpretES* frame = current_frame();
  if (!frame || k < 0 || k >= frame->argument_count) return m_undefined;
  // The arguments were pushed before the frame, so they end just below its saved height: with
  // saved_operands 7 and three arguments they are at 4, 5 and 6. What the frame pushes later does
  // not shift them.
  int64_t index = int64_t(frame->saved_operands) - frame->argument_count + k;
  if (index < 0 || static_cast<size_t>(index) >= m_operands.size()) return m_undefined;
  return m_operands[static_cast<size_t>(index)];
}

void QelInterpretStack::push_new_frame(int32_t& code, SQelInterpretES*& frame) {
  frame = nullptr;
  if (m_frame_count >= m_max_frames) {
    set_code(code, QEL_SCRIPT_STACK_OVERFLOW);
    return;
  }
  // Frames are allocated one by one, so a frame pointer held by a caller stays valid when this
  // vector grows.
  if (static_cast<size_t>(m_frame_count) == m_frames.size()) {
    try {
      m_frames.push_back(std::make_unique<SQelInterpretES>());
    } catch (const std::bad_alloc&) {
      set_code(code, QEL_ERR_NO_MEMORY);
      return;
    }
  }
  SQelInterpretES* es = m_frames[static_cast<size_t>(m_frame_count)].get();
  // Done once for a frame, on its first push with a runtime bound; later pushes find the runtime
  // set and take the inline path of push_frame.
  if (!es->runtime && m_runtime) {
    es->runtime = m_runtime;
    es->this_value.link(*this);
    es->spare_activation.link(*this);
    es->scope_chain.set_instance(m_instance);
  }
  // These heights are what pop_frame and the unwinding cut back to. Anything below them belongs to
  // the callers and must not be removed on this frame's behalf, except the call's own operands in
  // pop_frame.
  es->saved_handlers = handler_count();
  es->saved_blocks = block_count();
  es->saved_operands = operand_count();
  ++m_frame_count;
  frame = es;
}

void QelInterpretStack::push_native_frame(int32_t& code, QelScriptOwner owner, const QelDescStr& name,
                                          int32_t argument_count) {
  // A native frame counts against both limits, this one and the total that push_frame checks. The
  // count is raised only after the frame is pushed, so a failed push needs no undoing.
  if (m_native_count >= m_max_native) {
    set_code(code, QEL_SCRIPT_STACK_OVERFLOW);
    return;
  }
  SQelInterpretES* frame = nullptr;
  int32_t c = 0;
  push_frame(c, frame);
  if (c) {
    code = c;
    return;
  }
  frame->native = 1;
  frame->name = name;
  frame->owner = owner;
  frame->argument_count = argument_count;
  ++m_native_count;
}

// Takes off the frame alone. Operands, handlers and blocks stay as they are, so native code must
// have balanced its own pushes by now.
void QelInterpretStack::pop_native_frame() {
  if (m_frame_count == 0) return;
  SQelInterpretES* frame = current_frame();
  if (frame->native) --m_native_count;
  frame->reset();
  --m_frame_count;
}

void QelInterpretStack::pop_frame(SQelInterpretES*& current, QelVariant& return_value) {
  SQelInterpretES* frame = current_frame();
  if (!frame) {
    current = nullptr;
    return;
  }
  // Handlers go through pop_handler to keep m_handler_count in step with the deque.
  while (handler_count() > frame->saved_handlers) {
    int32_t c = 0;
    pop_handler(c);
  }
  if (block_count() > frame->saved_blocks) m_blocks.resize(static_cast<size_t>(frame->saved_blocks));
  if (operand_count() > frame->saved_operands) m_operands.resize(static_cast<size_t>(frame->saved_operands));
  // Read before reset clears it, as it is needed again for the answer at the end.
  const bool from_native = frame->from_native != 0;
  if (!from_native) {
    // A script call's arguments and the one operand below them are replaced by the return value.
    // With saved_operands 10 and two arguments, three operands go, leaving 7, and the result makes
    // 8. For a call from native code they stay, and return_value is left to the caller.
    size_t remove = std::min(m_operands.size(), static_cast<size_t>(frame->argument_count) + 1);
    m_operands.resize(m_operands.size() - remove);
    int32_t c = 0;
    push_take(c, return_value);
  }
  if (frame->native) --m_native_count;
  frame->reset();
  --m_frame_count;
  current = from_native ? nullptr : current_frame();
}

// Each cut is made only when the count is above the saved height, since resize would otherwise add
// empty entries.
void QelInterpretStack::drop_above(const SQelInterpretES& frame) {
  while (handler_count() > frame.saved_handlers) {
    int32_t c = 0;
    pop_handler(c);
  }
  if (block_count() > frame.saved_blocks) m_blocks.resize(static_cast<size_t>(frame.saved_blocks));
  if (operand_count() > frame.saved_operands) m_operands.resize(static_cast<size_t>(frame.saved_operands));
}

void QelInterpretStack::release_parked_frame(const SQelInterpretES* frame) noexcept {
  // Parked frames lie at or above m_frame_count, so a frame that is back in use is not found and
  // stays untouched. The parked flag is tested as well, because another push may have reset the
  // frame and used it since.
  for (size_t i = static_cast<size_t>(m_frame_count); i < m_frames.size(); ++i)
    if (m_frames[i].get() == frame) {
      if (frame->parked) m_frames[i]->reset();
      return;
    }
}

void QelInterpretStack::pop_all_frames(SQelInterpretES*& current) {
  while (m_frame_count > 0) {
    // A script frame pushes this empty value as its result; the next frame down removes it again
    // when it cuts to its own height.
    QelVariant none;
    pop_frame(current, none);
  }
  current = nullptr;
}

void QelInterpretStack::push_handler(int32_t& code, const SQelInterpretExceptionHS& record) {
  try {
    // A deque keeps its other elements in place when one is added or removed at the end, so linked
    // completions and pointers from top_handler stay valid for the handlers that remain.
    m_handlers.emplace_back();
  } catch (const std::bad_alloc&) {
    set_code(code, QEL_ERR_NO_MEMORY);
    return;
  }
  ++m_handler_count;
  SQelInterpretExceptionHS& handler = m_handlers.back();
  handler.completion.link(*this);
  handler.completion.assign(record.completion);
  handler.completion.kind = record.completion.kind;
  handler.completion.target = record.completion.target;
  handler.catch_start = record.catch_start;
  handler.finally_start = record.finally_start;
  handler.try_start = record.try_start;
  handler.end_position = record.end_position;
  // Taken from the stack as it is now; the record's own saved_operands is ignored.
  handler.saved_operands = operand_count();
}

void QelInterpretStack::pop_handler(int32_t& code) {
  if (m_handlers.empty()) {
    set_code(code, QEL_SCRIPT_STACK_UNDERFLOW);
    return;
  }
  // The deque and the count must change together. The unwinding loops run on the count and ignore
  // the code, so a count too high would keep them looping on an empty deque.
  m_handlers.back().completion.clear_completion();
  m_handlers.pop_back();
  --m_handler_count;
}

void QelInterpretStack::push_block(int32_t& code, int32_t start, int32_t end, bool is_with, int32_t depth) {
  // The depth is how many operands on top the block does not keep when it is unwound. With five
  // operands, depth 2 and a with block, saved is 3 and is stored as 7; 7 >> 1 gives 3 back and bit
  // 0 marks the with.
  int32_t saved = std::max(0, operand_count() - depth);
  try {
    m_blocks.push_back({start, end - start, (saved << 1) | (is_with ? 1 : 0)});
  } catch (const std::bad_alloc&) {
    set_code(code, QEL_ERR_NO_MEMORY);
  }
}

void QelInterpretStack::pop_block(int32_t& code) {
  if (m_blocks.empty()) {
    set_code(code, QEL_SCRIPT_STACK_UNDERFLOW);
    return;
  }
  // Drops only the record; the scope chain and the operands are left alone, unlike in
  // unwind_frame_to_address.
  m_blocks.pop_back();
}

SQelInterpretExceptionHS* QelInterpretStack::unwind_frame_to_address(int32_t address) {
  SQelInterpretES* frame = current_frame();
  if (!frame) return nullptr;
  while (block_count() > frame->saved_blocks) {
    const SScope block = m_blocks.back();
    // Ranges exclude their end: start 10 and length 5 cover 10 to 14. The first block from the top
    // that covers the address ends the search, as the ones below enclose it.
    if (address >= block.start && address < block.start + block.length) break;
    // A with block added a scope, which has to leave the chain together with its record.
    if (block.saved & 1) {
      int32_t c = 0;
      frame->scope_chain.pop(c);
    }
    size_t saved = static_cast<size_t>(block.saved >> 1);
    if (m_operands.size() > saved) m_operands.resize(saved);
    m_blocks.pop_back();
  }
  while (handler_count() > frame->saved_handlers) {
    SQelInterpretExceptionHS& handler = m_handlers.back();
    // The range runs from the try to the end of the whole statement, so a handler stays while its
    // catch or finally block runs.
    if (address >= handler.try_start && address < handler.end_position) return &handler;
    int32_t c = 0;
    pop_handler(c);
  }
  return nullptr;
}

bool QelInterpretStack::unwind_to_handler(QelESVariant& completion) {
  SQelInterpretES* frame = current_frame();
  if (!frame) return false;
  const int32_t p = frame->position;
  for (;;) {
    // No handler of this frame is left. A throw answers false and has to go on to the caller; any
    // other completion answers true and is left uncleared for the caller to carry out.
    if (handler_count() <= frame->saved_handlers) {
      if (operand_count() > frame->saved_operands) m_operands.resize(static_cast<size_t>(frame->saved_operands));
      return completion.kind != QelESVariant::kind_throw;
    }
    SQelInterpretExceptionHS& handler = m_handlers.back();
    const bool has_catch = handler.catch_start != -1;
    // With try 10, catch 20, finally 30 and end 40, a throw at 15 goes to 20 and a throw at 25
    // goes to 30. At 35 the finally block itself is running, so the handler is popped and the next
    // one out is asked.
    const bool in_try = p >= handler.try_start && p < (has_catch ? handler.catch_start : handler.finally_start);
    const bool in_catch = has_catch && p >= handler.catch_start && p < handler.finally_start;
    int32_t c = 0;
    if (!in_try && !in_catch) {
      pop_handler(c);
      continue;
    }
    // A jump that stays inside the same statement leaves no finally block behind, so the handler
    // is kept and the completion is handed back as it came.
    if (completion.kind == QelESVariant::kind_jump && completion.target >= handler.try_start &&
        completion.target < handler.end_position)
      return true;
    if (completion.kind == QelESVariant::kind_throw && in_try) {
      frame->position = has_catch ? handler.catch_start : handler.finally_start;
    } else {
      // Reached by a throw from the catch block and by any other completion that leaves the
      // statement. Only a finally block can hold these up; without one the handler is done.
      if (!handler.has_finally()) {
        pop_handler(c);
        continue;
      }
      frame->position = handler.finally_start;
    }
    // The thrown value is in m_exception, not in the completion passed in, so it is copied from
    // there for the catch or finally block.
    if (completion.kind == QelESVariant::kind_throw)
      handler.completion.assign(m_exception);
    else
      handler.completion.assign(completion);
    handler.completion.kind = completion.kind;
    handler.completion.target = completion.target;
    completion.clear_completion();
    // Operands of the interrupted expression go, so the block starts at the height the try had.
    if (operand_count() > handler.saved_operands) m_operands.resize(static_cast<size_t>(handler.saved_operands));
    return true;
  }
}

// --- errors ---------------------------------------------------------------------------

void QelInterpretStack::raise_error(int32_t& code, int32_t error_class, const QelDescStr& message) {
  if (!m_instance) {
    set_code(code, QEL_SCRIPT_UNREACHABLE_STATE);
    return;
  }
  QelIGCVariant error(*this);
  int32_t c = 0;
  m_instance->make_error_object(c, error_class, message, error);
  // If the error object cannot be made, its failure code is returned in place of
  // QEL_SCRIPT_EXCEPTION and the pending exception is not touched.
  if (c) {
    code = c;
    return;
  }
  throw_value(code, error);
}

void QelInterpretStack::raise_error_with_parameters(int32_t& code, int32_t error_class, const QelDescStr& message,
                                                    const QelDescStr& p0, const QelDescStr& p1,
                                                    const QelDescStr& p2, const QelDescStr& p3) {
  QelDescStr text;
  message.parameterize_args(text, 4, p0, p1, p2, p3);
  raise_error(code, error_class, text);
}

void QelInterpretStack::throw_value(int32_t& code, const QelVariant& value) {
  // Converting arguments for the dump may itself throw; keeping the old value then preserves the
  // error being reported, while the code still tells the converter that it failed.
  if (!m_dumping) m_exception = value;
  code = QEL_SCRIPT_EXCEPTION;
}

void QelInterpretStack::raise_native_error(int32_t& code, const QelSavedError& error) {
  if (error.code() < QEL_ERR_FIRST) {
    code = 0;
    return;
  }
  if (!m_instance) {
    set_code(code, QEL_SCRIPT_UNREACHABLE_STATE);
    return;
  }
  QelIGCVariant object(*this);
  int32_t c = 0;
  m_instance->raise_native_error(c, error, object);
  if (c) {
    code = c;
    return;
  }
  throw_value(code, object);
}

void QelInterpretStack::raise_caught_error(int32_t& code, int32_t error_code) {
  QelSavedError saved{QelError(error_code)};
  raise_native_error(code, saved);
}

QelError QelInterpretStack::make_error(int32_t code) {
  if (code == 0) {
    QelError::clear_thread_description();
    return QelError(0);
  }
  QelScriptFailure failure;
  failure.code = code;
  if (!m_exception.is_empty() && m_runtime) {
    // Converts a rooted copy, because the conversion can run script whose own throw overwrites
    // m_exception. If it fails the message stays empty, and the clear below removes whichever
    // exception is pending.
    QelIGCVariant exception(*this, m_exception);
    int32_t c = 0;
    QelDescStr text;
    m_runtime->to_string(c, *this, exception, text);
    if (c == 0) failure.message = text;
  }
  m_exception.clear();
  return make_error_from_script_failure(failure);
}

QelError make_error_from_script_failure(const QelScriptFailure& failure) {
  QelDescStr first = QelError::get_code_message(failure.code).to_wide();
  first += QelDescStr(u"\n", 1);
  first += failure.message;
  // The arguments after the pattern fill the placeholders in order: $0 is the code's message, a
  // newline and the failure's message, $1 and $2 are empty, and $3 is the stack dump.
  QelDescStr pattern = qel_translate(u"In JavaScript: $0\n$3");
  return QelError(failure.code, pattern, first, QelDescStr(), QelDescStr(), failure.stack_dump, QelDescStr());
}

void QelInterpretStack::dump_script_stack_frames(std::vector<QelDescStr>& pieces) {
  if (m_dumping) return;
  m_dumping = true;
  try {
    pieces.push_back(QEL_STR(u"Script stack frames when error occured (outer frame to inner frame):\n"));
    for (int32_t i = 0; i < m_frame_count; ++i) {
      const SQelInterpretES* frame = frame_at(i);
      // A script frame with both positions at 0 has no code range set yet and is left out.
      if (!frame->native && frame->position == 0 && frame->end_position == 0) continue;
      QelDescStr line(u"", 0);
      if (frame->native) line += QEL_STR(u"native ");
      line += QEL_STR(u"function ");
      if (frame->native && frame->owner) {
        line += frame->owner->to_wide();
        line += QEL_STR(u".");
      }
      line += frame->display_name().is_empty() ? QEL_STR(u"no name/top level") : frame->display_name().to_wide();
      line += QEL_STR(u"(");
      const int32_t argument_count = frame->argument_count;
      const int64_t first = int64_t(frame->saved_operands) - argument_count;
      for (int32_t k = 0; k < argument_count; ++k) {
        if (k) line += QEL_STR(u",");
        int64_t index = first + k;
        QelDescStr text;
        // Starts as a failure, so an argument whose index lies outside the operands shows as an
        // unknown value, just as one whose conversion fails.
        int32_t c = QEL_SCRIPT_UNREACHABLE_STATE;
        if (index >= 0 && static_cast<size_t>(index) < m_operands.size() && m_runtime) {
          // A rooted copy, since the conversion may grow the operand vector and move the original.
          QelIGCVariant argument(*this, m_operands[static_cast<size_t>(index)]);
          c = 0;
          int32_t budget = dump_element_budget;
          dump_argument_text(c, *this, *m_runtime, argument, text, 0, budget);
        }
        if (c) {
          line += QEL_STR(u"(unknown value)");
          continue;
        }
        if (text.length() > dump_argument_limit) {
          QelDescStr cut;
          cut.assign_left(text, dump_argument_limit);
          cut += QEL_STR(u"\u2026");
          text = cut;
        }
        line += text;
        frame = frame_at(i);  // converting may have run code that grew the stack
      }
      if (frame->native) {
        line += QEL_STR(u")\n");
      } else {
        QelDescStr number(u"", 0);
        if (!number.append_int64(frame->line, 10)) QelError::raise(QEL_ERR_NO_MEMORY);
        QelDescStr file = frame->script ? frame->script->get_source_name().to_wide() : QelDescStr(u"", 0);
        QelDescStr tail;
        QEL_STR(u") : line: $0, file: $1\n").parameterize_args(tail, 2, number, file);
        line += tail;
      }
      pieces.push_back(line);
    }
  } catch (...) {
    // The flag has to fall on this path too: left set, it would turn later dumps into nothing and
    // make throw_value drop thrown values.
    m_dumping = false;
    throw;
  }
  m_dumping = false;
}

void QelInterpretStack::mark_roots(QelInterpretRuntime& runtime) {
  QelInterpretGarbageCollectorRoot::mark_roots(runtime);
  // Operands, scope chains, callees and the pending exception are not linked root variants, so
  // they are marked here by hand. Anything new that holds an object in a plain variant or pointer
  // must be added, or the collector may free the object while it is in use.
  for (const QelVariant& value : m_operands) runtime.mark_object(value.referenced_object());
  for (int32_t i = 0; i < m_frame_count; ++i) {
    frame_at(i)->scope_chain.mark_roots(runtime);
    runtime.mark_object(frame_at(i)->callee);
  }
  runtime.mark_object(m_exception.referenced_object());
}
