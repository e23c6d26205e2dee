#pragma once
// The interpreter stack: operands, execution states (one per active script
// or native call), try handlers, block records and the pending exception.
// Script errors are raised here and the error stack dump is made here.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/core/qel_error.h"
#include "script/qel_gc.h"
#include "script/qel_runtime.h"

class QelInterpretText;
class QelInterpreterInstance;

// One execution state.
struct SQelInterpretES {
  QelInterpretText* script = nullptr;  // null for native frames
  int32_t position = 0;
  int32_t end_position = 0;
  int32_t argument_count = 0;
  uint8_t keep_completion = 0;
  uint8_t construct = 0;
  uint8_t from_native = 0;  // its return leaves the operands and ends the loop
  uint8_t native = 0;
  // A repeated call's frame (QelRepeatedScriptCall): its return parks it
  // above the top, set up, for the next call; any other push there resets it.
  uint8_t parked = 0;
  int32_t saved_handlers = 0;
  int32_t saved_blocks = 0;
  int32_t saved_operands = 0;
  QelIGCVariant this_value;
  QelInterpretScopeChain scope_chain;
  int32_t line = 0;
  // A native or eval frame's name; a script function's frame shows the
  // name its function holds (function_name, the function kept by callee
  // while the frame runs) without a copy of its own.
  QelDescStr name;
  const QelDescStr* function_name = nullptr;
  QelScriptableObject* callee = nullptr;
  QelScriptOwner owner = nullptr;
  QelInterpretText* script_reference = nullptr;  // counted while the frame runs it
  QelInterpretRuntime* runtime = nullptr;        // null until first use
  // The activation the last call at this depth of a function whose own
  // code keeps none ran in; the next such call takes it again when nothing
  // kept it (the evaluator's to judge). It stays when the frame is reset.
  QelIGCVariant spare_activation;

  // Compiled script, positions, counters, line, name and scope chain cleared.
  void reset() noexcept;
  // Holds a counted reference on the script (null releases it).
  void set_script_reference(QelInterpretText* text) noexcept {
    if (text || script_reference) change_script_reference(text);
  }
  // The name the stack dump and a failure show.
  const QelDescStr& display_name() const noexcept { return function_name ? *function_name : name; }

 private:
  void change_script_reference(QelInterpretText* text) noexcept;
};

// One try handler.
struct SQelInterpretExceptionHS {
  QelESVariant completion;
  int32_t catch_start = -1;   // -1: no catch block
  int32_t finally_start = 0;  // equal to end_position: no finally block
  int32_t try_start = 0;
  int32_t end_position = 0;
  int32_t saved_operands = 0;

  bool has_finally() const noexcept { return finally_start != end_position; }
};

class QelInterpretStack : public QelInterpretGarbageCollectorRoot {
 public:
  static constexpr int32_t default_max_native_frames = 512;
  static constexpr int32_t default_max_frames = 4096;

  // One block record: start, length and the saved operand count shifted
  // left by one, bit 0 set for a with block. (Sixteen bytes: the loop asks
  // the count of blocks after every instruction, a shift then.)
  struct alignas(16) SScope {
    int32_t start;
    int32_t length;
    int32_t saved;
  };

  QelInterpretStack();
  ~QelInterpretStack() override;

  // Leaves the old runtime's roots, binds the instance and its runtime and
  // joins the new runtime's roots.
  void set_instance(QelInterpreterInstance* instance);
  QelInterpreterInstance* instance() const noexcept { return m_instance; }
  QelInterpretRuntime* runtime() const noexcept { return m_runtime; }

  // --- operands ---
  // (The steps of every instruction: inline while the operand vector has
  // room, out of line when it grows.)
  void push(int32_t& code, const QelVariant& value) {
    if (m_operands.size() < m_operands.capacity())
      m_operands.push_back(value);
    else
      push_growing(code, value);
  }
  void push_take(int32_t& code, QelVariant& value);
  // A reference to the base's member, made in place on top (the base must
  // be reachable otherwise: a scope of the running frame).
  void push_reference(int32_t& code, QelScriptableObject* base, const SQelMemberName& key) {
    if (m_operands.size() < m_operands.capacity())
      m_operands.emplace_back().set_reference(base, key);
    else
      push_reference_growing(code, base, key);
  }
  // (The text must not be one of this stack's own operands.)
  void push_string(int32_t& code, const QelDescStr& text);
  void push_number(int32_t& code, double value) {
    if (m_operands.size() < m_operands.capacity())
      m_operands.emplace_back().assign_double(value);
    else
      push_number_growing(code, value);
  }
  // Pops n operands; with destinations each popped value goes to one of
  // them (the top operand into the last) and each is re-linked into this
  // stack's roots.
  void pop(int32_t n, QelIGCVariant* destinations = nullptr) {
    if (n == 1 && !destinations && !m_operands.empty())
      m_operands.pop_back();
    else
      pop_into(n, destinations);
  }
  // At least n operands; otherwise 2010 unless a code is already set.
  bool check_operands(int32_t n, int32_t& code) const {
    if (n >= 0 && m_operands.size() >= static_cast<size_t>(n)) return true;
    return operands_missing(code);
  }
  void swap_operands(int32_t& code, int32_t i, int32_t j);
  void resolve_operands(int32_t& code, int32_t n);
  int32_t operand_count() const noexcept { return static_cast<int32_t>(m_operands.size()); }
  // Depth 0 is the top.
  QelVariant& operand(int32_t depth) { return m_operands[m_operands.size() - 1 - static_cast<size_t>(depth)]; }
  // Argument k of a call with n arguments; the undefined constant beyond.
  const QelVariant& get_argument(int32_t k, int32_t n) const;
  // Argument k of the current frame.
  const QelVariant& get_argument(int32_t k) const;
  const QelVariant& undefined_value() const noexcept { return m_undefined; }

  // --- frames ---
  // (Inline for a frame kept from an earlier push that is set up already.)
  void push_frame(int32_t& code, SQelInterpretES*& frame) {
    if (m_frame_count < m_max_frames && static_cast<size_t>(m_frame_count) < m_frames.size()) {
      SQelInterpretES* es = m_frames[static_cast<size_t>(m_frame_count)].get();
      if (es->runtime || !m_runtime) {
        if (es->parked) es->reset();
        es->saved_handlers = handler_count();
        es->saved_blocks = block_count();
        es->saved_operands = operand_count();
        ++m_frame_count;
        frame = es;
        return;
      }
    }
    push_new_frame(code, frame);
  }
  void push_native_frame(int32_t& code, QelScriptOwner owner, const QelDescStr& name, int32_t argument_count);
  void pop_native_frame();
  // The return protocol; current becomes the new top frame, or null.
  void pop_frame(SQelInterpretES*& current, QelVariant& return_value);
  void pop_all_frames(SQelInterpretES*& current);
  // A frame marked parked leaves the top as pop_frame takes a frame from
  // native code (handlers, blocks and operands above its heights go), kept
  // as it is; resume_parked_frame puts it back on top when it is still the
  // one just above the top and nothing pushed there since.
  void park_frame() {
    SQelInterpretES* frame = current_frame();
    if (!frame) return;
    // (A return that leaves nothing above the frame's heights, the usual
    // case, only moves the top.)
    if (handler_count() > frame->saved_handlers || block_count() > frame->saved_blocks ||
        operand_count() > frame->saved_operands)
      drop_above(*frame);
    --m_frame_count;
  }
  bool resume_parked_frame(const SQelInterpretES* frame) noexcept {
    if (m_frame_count >= m_max_frames || static_cast<size_t>(m_frame_count) >= m_frames.size()) return false;
    SQelInterpretES* es = m_frames[static_cast<size_t>(m_frame_count)].get();
    if (es != frame || !es->parked) return false;
    es->saved_handlers = handler_count();
    es->saved_blocks = block_count();
    es->saved_operands = operand_count();
    ++m_frame_count;
    return true;
  }
  // Resets a parked frame still above the top (its caller is done with it).
  void release_parked_frame(const SQelInterpretES* frame) noexcept;
  SQelInterpretES* current_frame() const noexcept {
    return m_frame_count ? m_frames[static_cast<size_t>(m_frame_count - 1)].get() : nullptr;
  }
  SQelInterpretES* frame_at(int32_t i) const noexcept { return m_frames[static_cast<size_t>(i)].get(); }
  int32_t frame_count() const noexcept { return m_frame_count; }
  int32_t native_frame_count() const noexcept { return m_native_count; }
  void set_limits(int32_t max_native_frames, int32_t max_frames) noexcept {
    m_max_native = max_native_frames;
    m_max_frames = max_frames;
  }

  // Pushes a native frame when made and pops it when destroyed, only when
  // the push succeeded.
  class NativeFrameGuard {
   public:
    NativeFrameGuard(QelInterpretStack& stack, QelScriptOwner owner, const QelDescStr& name,
                     int32_t argument_count)
        : m_stack(stack) {
      stack.push_native_frame(m_code, owner, name, argument_count);
    }
    ~NativeFrameGuard() {
      if (m_code == 0) m_stack.pop_native_frame();
    }
    NativeFrameGuard(const NativeFrameGuard&) = delete;
    NativeFrameGuard& operator=(const NativeFrameGuard&) = delete;
    int32_t code() const noexcept { return m_code; }

   private:
    QelInterpretStack& m_stack;
    int32_t m_code = 0;
  };

  // --- handlers and blocks ---
  void push_handler(int32_t& code, const SQelInterpretExceptionHS& record);
  void pop_handler(int32_t& code);
  SQelInterpretExceptionHS* top_handler() noexcept { return m_handlers.empty() ? nullptr : &m_handlers.back(); }
  int32_t handler_count() const noexcept { return m_handler_count; }
  void push_block(int32_t& code, int32_t start, int32_t end, bool is_with, int32_t depth);
  void pop_block(int32_t& code);
  int32_t block_count() const noexcept { return static_cast<int32_t>(m_blocks.size()); }
  // Pops the blocks and handlers that do not cover the address; answers the
  // top handler whose protected range contains it (or null). A frame that
  // holds none (most steps) costs two comparisons.
  SQelInterpretExceptionHS* unwind_to_address(int32_t address) {
    const SQelInterpretES* frame = current_frame();
    if (!frame || (block_count() <= frame->saved_blocks && handler_count() <= frame->saved_handlers)) return nullptr;
    return unwind_frame_to_address(address);
  }
  // The work of unwind_to_address once the frame holds blocks or handlers.
  SQelInterpretExceptionHS* unwind_frame_to_address(int32_t address);
  // Propagates a completion through the current frame's handlers; true when
  // execution continues in this frame.
  bool unwind_to_handler(QelESVariant& completion);

  // --- errors ---
  void raise_error(int32_t& code, int32_t error_class, const QelDescStr& message);
  void raise_error_with_parameters(int32_t& code, int32_t error_class, const QelDescStr& message,
                                   const QelDescStr& p0 = QelDescStr(), const QelDescStr& p1 = QelDescStr(),
                                   const QelDescStr& p2 = QelDescStr(), const QelDescStr& p3 = QelDescStr());
  void raise_error_code(int32_t& code, int32_t error_class) { raise_error(code, error_class, QelDescStr()); }
  // The value becomes the pending exception (not while dumping); 2017.
  void throw_value(int32_t& code, const QelVariant& value);
  // Codes below QEL_ERR_FIRST: 0 and nothing; otherwise an Error (TypeError for
  // QEL_ERR_TYPE) with the error's display text, thrown.
  void raise_native_error(int32_t& code, const QelSavedError& error);
  void raise_caught_error(int32_t& code, int32_t error_code);
  // After a failed call into script code: the pending exception becomes a
  // QelError (code 0: success) and is cleared.
  QelError make_error(int32_t code);
  const QelVariant& pending_exception() const noexcept { return m_exception; }
  QelVariant& pending_exception() noexcept { return m_exception; }
  void clear_exception() noexcept { m_exception.clear(); }
  bool is_dumping() const noexcept { return m_dumping; }

  // Appends the pieces of the stack dump; nothing when called again while
  // running.
  void dump_script_stack_frames(std::vector<QelDescStr>& pieces);

  void mark_roots(QelInterpretRuntime& runtime) override;

  // Arguments shown in the dump are cut after this many characters.
  static constexpr int64_t dump_argument_limit = 64;

 private:
  void push_growing(int32_t& code, const QelVariant& value);
  void push_new_frame(int32_t& code, SQelInterpretES*& frame);
  void push_number_growing(int32_t& code, double value);
  void push_reference_growing(int32_t& code, QelScriptableObject* base, const SQelMemberName& key);
  void pop_into(int32_t n, QelIGCVariant* destinations);
  // Handlers, blocks and operands above the frame's heights.
  void drop_above(const SQelInterpretES& frame);
  [[gnu::cold]] static bool operands_missing(int32_t& code);
  std::vector<QelVariant> m_operands;
  std::vector<std::unique_ptr<SQelInterpretES>> m_frames;  // kept for reuse
  int32_t m_frame_count = 0;
  std::deque<SQelInterpretExceptionHS> m_handlers;
  // m_handlers.size(), which the loop asks after every instruction: a
  // deque computes it from its block pointers.
  int32_t m_handler_count = 0;
  std::vector<SScope> m_blocks;
  QelVariant m_undefined;
  QelVariant m_exception;
  QelInterpretRuntime* m_runtime = nullptr;
  QelInterpreterInstance* m_instance = nullptr;
  int32_t m_max_native = default_max_native_frames;
  int32_t m_max_frames = default_max_frames;
  int32_t m_native_count = 0;
  bool m_dumping = false;
};

// What an entry point gives back after running script code.
struct QelScriptFailure {
  int32_t code = 0;
  int32_t line = 0;
  QelDescStr name;
  QelDescStr message;
  QelDescStr stack_dump;
};

// The error of a failure: its code and "In JavaScript: $0\n$3".
QelError make_error_from_script_failure(const QelScriptFailure& failure);
