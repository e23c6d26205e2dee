#pragma once
// NFA programs and their thread-list matcher.
//
// A canonical tree (no groups, repetitions or accepts) compiles into a small
// program of instructions that NFA::Parser runs one character at a time,
// keeping every alive thread in priority order: the first thread to reach
// `match` wins over the threads behind it (leftmost-first). Captures are
// positions, shared between threads and copied on write; a slot that no
// `save` wrote holds -1. Programs travel through the binary archive, and a
// program read back is checked before any matcher can run it.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "compiler/qel_binary_archive.h"
#include "compiler/qel_regexpr.h"

namespace Qel::Compiler::RegExpr::NFA {

namespace Op {
enum : uint8_t {
  char_ = 1,  // consumes c when c = operand
  set = 2,    // consumes c when c belongs to set number operand
  category = 3,
  dynamic = 4,  // consumes c when the dynamic set test accepts (operand, c)
  match = 5,
  jump = 6,
  split = 7,  // next first, target first when lazy
  any = 8,
  save = 9,  // stores the position in slot
};
}  // namespace Op

struct Instruction {
  uint8_t op = 0;
  uint8_t lazy = 0;
  uint16_t slot = 0;
  uint32_t operand = 0;
  uint32_t target = 0;
  friend bool operator==(const Instruction&, const Instruction&) = default;
};

struct SProgram {
  FixedStorageS<Instruction> instructions;  // instruction 0 is the entry
  uint16_t slot_count = 0;                  // 2 * highest group + 2; 0 without groups
  // Set i owns bounds [set_ends[i - 1], set_ends[i]) (set_ends[-1] = 0),
  // two per interval [a, b]: a and b + 1.
  FixedStorageS<uint32_t> set_ends;
  FixedStorageS<uint32_t> bounds;

  uint32_t count() const { return instructions.count(); }
  const Instruction& at(uint32_t i) const { return *instructions.item(i); }
  friend bool operator==(const SProgram& a, const SProgram& b);

  // Writes or reads the program. A program read is checked: ops 1-9,
  // targets and set numbers in range, set ends ascending within an even
  // bound count, slots below the slot count, and every instruction that
  // continues at the next one not the last; QelError QEL_ERR_BAD_FORMAT
  // otherwise. QEL_ERR_NO_MEMORY when an array read cannot be allocated.
  void transfer(QelBinaryArchive& archive);
  // The checks of a program read (QEL_ERR_BAD_FORMAT).
  void check() const;
};

// Compiles a canonical tree into program; codes in [dynamic_low,
// dynamic_high) stand for dynamic sets. QelError QEL_ERR_INCONSISTENT for a
// kind a program cannot hold.
void compile(const NodeRef& tree, SProgram& program, uint32_t dynamic_low, uint32_t dynamic_high);
// An upper bound of the instruction count; -1 for a kind a program cannot
// hold.
int64_t estimate_size(const NodeRef& tree);

struct SStringItem {
  int32_t code = 0;
  QelDescStr text;
  int32_t code_point_count = -1;  // computed once
};
// result = program with each `char` of an item's code replaced by one
// `char` per code point of its text; targets follow.
void expand_strings(const SProgram& program, SStringItem* items, uint32_t count, SProgram& result);

// The complementary dynamic set in the lexers' numbering.
uint32_t negate_dynamic_code(uint32_t code);

class Parser {
 public:
  class DynamicCharSetTest {
   public:
    virtual ~DynamicCharSetTest() = default;
    virtual bool test(uint32_t code, uint32_t c) = 0;
  };

  // A capture array: its reference count (threads of one matcher, never
  // shared between threads of the system), then the slots.
  struct Captures {
    uint32_t references = 0;
    std::vector<int64_t> slots;
    // Arrays come from and go back to a small free list of the calling
    // thread (their slots keep their room): a thread that saves a position
    // at every character then costs no allocation.
    static Captures* make();
    static void recycle(Captures* captures) noexcept;
  };
  // A counted reference of a capture array; copied before a write while
  // another thread holds it.
  class CapturesRef {
   public:
    CapturesRef() = default;
    explicit CapturesRef(Captures* captures) : m_captures(captures) { acquire(); }
    CapturesRef(const CapturesRef& other) : m_captures(other.m_captures) { acquire(); }
    CapturesRef(CapturesRef&& other) noexcept : m_captures(other.m_captures) { other.m_captures = nullptr; }
    CapturesRef& operator=(CapturesRef other) noexcept {
      std::swap(m_captures, other.m_captures);
      return *this;
    }
    CapturesRef& operator=(std::nullptr_t) {
      release();
      m_captures = nullptr;
      return *this;
    }
    ~CapturesRef() { release(); }
    explicit operator bool() const { return m_captures != nullptr; }
    Captures* operator->() const { return m_captures; }
    Captures& operator*() const { return *m_captures; }
    uint32_t use_count() const { return m_captures ? m_captures->references : 0; }

   private:
    void acquire() {
      if (m_captures) ++m_captures->references;
    }
    void release() {
      if (m_captures && --m_captures->references == 0) Captures::recycle(m_captures);
    }
    Captures* m_captures = nullptr;
  };
  struct Thread {
    CapturesRef captures;
    int32_t pc = 0;
  };
  struct ThreadList {
    std::vector<Thread> threads;
    int64_t position = 0;
    std::vector<uint64_t> marks;  // per instruction: the position of its last thread
  };
  struct Lists {
    ThreadList current;
    ThreadList next;
  };

  Parser(const SProgram& program, DynamicCharSetTest* test);

  // Empties both lists and starts one thread at instruction 0.
  void start(Lists& lists, int64_t position) const;
  // Feeds c; true when no thread is alive, before c (c is not examined) or
  // after it. best receives the thread that reached `match`.
  bool step(int64_t position, uint32_t c, Thread& best, Lists& lists) const;
  // At the end of the input: best receives the first thread standing on
  // `match`, if any; true when one did.
  bool finish(Thread& best, const Lists& lists) const;

 private:
  void add(ThreadList& list, const CapturesRef& captures, int32_t pc, int64_t position) const;
  // The walk of add from a jump or a split, recorded on first use: the
  // instructions in the order it meets them, each with the end of the part
  // of the walk that went on from it (skipped when it is marked already).
  struct Closure {
    uint32_t first = 0;
    uint32_t count = 0;
    uint8_t state = kUnknown;
  };
  enum : uint8_t { kUnknown, kListed, kWalked };  // kWalked: a save on the way, or no room
  struct Met {
    uint32_t pc;
    uint32_t skip;  // the entry after the walk from this one
    bool waits;     // waits for a character: the thread goes to the list
  };
  const Closure& closure(uint32_t pc) const;
  // Whether c belongs to set number `set`: the set's bounds, with the
  // answers for the codes below 256 kept once asked.
  struct SetTest {
    uint32_t from = 0;
    uint32_t count = 0;
    bool ready = false;
    uint64_t low[4] = {};
  };
  bool in_set(uint32_t set, uint32_t c) const;
  // The caches above, for the program as it is now.
  void prepare() const;

  const SProgram& m_program;
  DynamicCharSetTest* m_test;
  mutable std::vector<Thread> m_stack;  // add's work list, kept between calls
  mutable std::vector<Closure> m_closures;
  mutable std::vector<SetTest> m_sets;
  mutable std::vector<uint8_t> m_waits;  // per instruction: it waits for a character
  // The one capture array of a program without slots: never written.
  mutable CapturesRef m_no_slots;
  mutable std::vector<Met> m_met;
  mutable std::vector<uint32_t> m_walk;
  mutable std::vector<std::pair<uint32_t, uint32_t>> m_open;  // (entry, depth)
  mutable std::vector<uint32_t> m_seen;                       // per instruction: the last walk that met it
  mutable uint32_t m_walks = 0;
};

class TrivialDynamicCharSetTest : public Parser::DynamicCharSetTest {
 public:
  bool test(uint32_t code, uint32_t c) override;

  std::vector<QelDescStr> strings;
  uint32_t first_code = 0;
  uint32_t complement_base = 0;
};

}  // namespace Qel::Compiler::RegExpr::NFA
