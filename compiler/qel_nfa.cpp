// NFA programs and their thread-list matcher.
#include "compiler/qel_nfa.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <unordered_map>

#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_regex.h"
#include "foundation/text/qel_unicode.h"

namespace Qel::Compiler::RegExpr::NFA {

namespace {

template <class T>
bool same(const FixedStorageS<T>& a, const FixedStorageS<T>& b) {
  // The counts are compared first because std::equal reads as many elements from b as a holds.
  return a.count() == b.count() && std::equal(a.data(), a.data() + a.count(), b.data());
}

template <class T>
void copy_into(const FixedStorageS<T>& from, FixedStorageS<T>& to) {
  if (!to.allocate_zeroed(from.count())) throw std::bad_alloc();
  if (from.count()) std::copy(from.data(), from.data() + from.count(), to.data());
}

[[noreturn]] void damaged() { QelError::raise(QEL_ERR_BAD_FORMAT); }

// Writes a tree into the preallocated instruction array in one forward pass, with at as the next
// free index. Forward targets are unknown when their jump or split is placed, so they are filled
// in by index afterwards. place does no room check of its own: compile must size the array with
// estimate_size plus one for the final match.
class Emitter {
 public:
  Emitter(SProgram& program, uint32_t low, uint32_t high, const std::unordered_map<const CharSet*, uint32_t>& codes)
      : m_program(program), m_low(low), m_high(high), m_codes(codes) {}

  uint32_t at = 0;

  Instruction& place(uint8_t op) {
    Instruction& i = *m_program.instructions.item(at++);
    i.op = op;
    return i;
  }

  void emit(const Node* n) {
    switch (n->kind) {
      case NodeKind::star: {
        // For a* starting at 0 this gives 0 split, 1 char a, 2 jump to 0, with the split's target
        // set to 3. Returning to the split rather than to the body offers the exit again after
        // each round.
        const uint32_t split = at;
        place(Op::split).lazy = n->flag ? 1 : 0;
        emit(n->left.get());
        place(Op::jump).target = split;
        m_program.instructions.item(split)->target = at;
        return;
      }
      case NodeKind::concat:
        emit(n->left.get());
        emit(n->right.get());
        return;
      case NodeKind::alternation: {
        // For a|b starting at 0: 0 split with target 3, 1 char a, 2 jump to 4, 3 char b. The left
        // branch directly follows the split, which is never lazy here, so left has priority over
        // right.
        const uint32_t split = at;
        place(Op::split);
        emit(n->left.get());
        const uint32_t jump = at;
        place(Op::jump);
        m_program.instructions.item(split)->target = at;
        emit(n->right.get());
        m_program.instructions.item(jump)->target = at;
        return;
      }
      case NodeKind::empty: return;
      case NodeKind::character: {
        const uint32_t code = static_cast<uint32_t>(n->code);
        // The range is half-open: with low 10 and high 12, codes 10 and 11 are dynamic. Equal
        // bounds make no code dynamic. The sum is taken in 64 bits so that code 0xFFFFFFFF does
        // not wrap to 0 and pass the test.
        const bool dynamic = m_low <= code && uint64_t(code) + 1 <= m_high;
        place(dynamic ? Op::dynamic : Op::char_).operand = code;
        return;
      }
      case NodeKind::char_set: place(Op::set).operand = m_codes.at(n->char_set.get()); return;
      case NodeKind::category: place(Op::category).operand = static_cast<uint32_t>(n->category); return;
      case NodeKind::capture: {
        // The limit keeps slot_count within 16 bits: group 32766 uses slots 65532 and 65533 and
        // gives a count of 65534, while group 32767 would need 65536, which wraps to 0.
        if (n->value < 0 || n->value > 32766)
          throw QelError(QEL_ERR_INCONSISTENT, u"capture group number out of range");
        const uint16_t slot = static_cast<uint16_t>(2 * n->value);
        place(Op::save).slot = slot;
        emit(n->left.get());
        place(Op::save).slot = static_cast<uint16_t>(slot + 1);
        // Groups can appear in any order or be nested, so the count follows the highest group
        // seen. Slots of groups missing in between exist too and stay at -1.
        m_program.slot_count = std::max<uint16_t>(m_program.slot_count, static_cast<uint16_t>(slot + 2));
        return;
      }
      // Group and accept nodes get an estimate from estimate_size but have no instruction, so they
      // end here. compile is still filling its local program then, and the caller's program stays
      // as it was.
      default: QelError::raise(QEL_ERR_INCONSISTENT);
    }
  }

 private:
  SProgram& m_program;
  uint32_t m_low, m_high;
  const std::unordered_map<const CharSet*, uint32_t>& m_codes;
};

// Nodes before their left subtree, then their right subtree.
template <class Visit>
void pre_order(const Node* n, Visit&& visit) {
  if (!n) return;
  visit(n);
  pre_order(n->left.get(), visit);
  pre_order(n->right.get(), visit);
}

}  // namespace

bool operator==(const SProgram& a, const SProgram& b) {
  return same(a.instructions, b.instructions) && a.slot_count == b.slot_count && same(a.set_ends, b.set_ends) &&
         same(a.bounds, b.bounds);
}

int64_t estimate_size(const NodeRef& tree) {
  const Node* n = tree.get();
  if (!n) return 0;
  // A -1 from either side must win over the addition; otherwise an unsupported node deep in the
  // tree would be lost in a plausible sum.
  const auto sum = [](int64_t a, int64_t b, int64_t extra) { return a < 0 || b < 0 ? -1 : a + b + extra; };
  switch (n->kind) {
    case NodeKind::group: return estimate_size(n->left);
    case NodeKind::star:
    case NodeKind::capture: return sum(estimate_size(n->left), 0, 2);
    case NodeKind::concat:
    // An alternation uses both extra instructions, its split and its jump. A concatenation emits
    // none of its own, so for it the 2 is slack that compile trims at the end.
    case NodeKind::alternation: return sum(estimate_size(n->left), estimate_size(n->right), 2);
    case NodeKind::empty: return 0;
    case NodeKind::character:
    case NodeKind::char_set:
    case NodeKind::category:
    case NodeKind::accept: return 1;
    default: return -1;
  }
}

void compile(const NodeRef& tree, SProgram& program, uint32_t dynamic_low, uint32_t dynamic_high) {
  if (!tree) throw QelError(QEL_ERR_INCONSISTENT, u"no tree to compile");
  const int64_t estimate = estimate_size(tree);
  if (estimate < 0) QelError::raise(QEL_ERR_INCONSISTENT);
  // The extra 1 is the match that ends the program.
  if (estimate + 1 > 0xFFFFFFF) throw QelError(QEL_ERR_INCONSISTENT, u"expression too large for a program");

  // Set codes in the order the sets are first met.
  std::unordered_map<const CharSet*, uint32_t> codes;  // TCharSetPtrToCode
  std::vector<const CharSet*> sets;
  uint64_t interval_count = 0;
  pre_order(tree.get(), [&](const Node* n) {
    if (n->kind != NodeKind::char_set || !n->char_set) return;
    // Sets are told apart by address: nodes sharing one CharSet object share one number, while
    // equal sets in separate objects get a number and bounds each. The intervals are counted only
    // on the first meeting, to match what is written below.
    if (codes.emplace(n->char_set.get(), static_cast<uint32_t>(sets.size())).second) {
      sets.push_back(n->char_set.get());
      auto [s, e] = n->char_set->set.begin();
      for (; !s.is_end(); s.next(), e.next()) ++interval_count;
    }
  });
  pre_order(tree.get(), [&](const Node* n) {
    if (n->kind == NodeKind::char_set && !n->char_set)
      throw QelError(QEL_ERR_INCONSISTENT, u"a set node without its set");
  });
  if (interval_count * 2 > 0xFFFFFFF) throw QelError(QEL_ERR_INCONSISTENT, u"expression too large for a program");

  // Everything is built in a local program and moved out last, so an exception on the way leaves
  // the caller's program untouched.
  SProgram out;
  if (!out.set_ends.allocate_zeroed(static_cast<uint32_t>(sets.size())) ||
      !out.bounds.allocate_zeroed(static_cast<uint32_t>(interval_count * 2)) ||
      !out.instructions.allocate_zeroed(static_cast<uint32_t>(estimate + 1)))
    throw std::bad_alloc();
  // b runs on over all sets, and each set end is its value after that set. A first set of a-c and
  // x writes 97, 100, 120, 121 and ends at 4; a second set with one interval then ends at 6.
  uint32_t b = 0;
  for (uint32_t i = 0; i < sets.size(); ++i) {
    auto [s, e] = sets[i]->set.begin();
    for (; !s.is_end(); s.next(), e.next()) {
      // b + 1 wraps for the last code of universe 1: the bound list reads
      // "to the end" then, as no code is at or above it.
      *out.bounds.item(b++) = *s;
      *out.bounds.item(b++) = *e + 1u;
    }
    *out.set_ends.item(i) = b;
  }
  Emitter emitter(out, dynamic_low, dynamic_high, codes);
  emitter.emit(tree.get());
  emitter.place(Op::match);
  // The estimate is an upper bound, so the array is cut to the instructions really placed. What
  // count() returns must be exact: matcher tables are sized by it, and check wants the last
  // instruction to be a match or a jump.
  if (!out.instructions.reallocate(emitter.at)) throw std::bad_alloc();
  program = std::move(out);
}

// Works in two passes: the first computes where each old instruction will start, the second copies
// and redirects targets. Two are needed because a target can point forward, past texts not yet
// expanded. The result is assigned last, so it may be the same object as program.
void expand_strings(const SProgram& program, SStringItem* items, uint32_t count, SProgram& result) {
  const auto item_of = [&](const Instruction& ins) -> SStringItem* {
    // Only char_ instructions are replaced; a dynamic instruction with the same operand is left
    // alone. When several items have the same code, the first one wins.
    if (ins.op != Op::char_) return nullptr;
    for (uint32_t i = 0; i < count; ++i)
      if (static_cast<uint32_t>(items[i].code) == ins.operand) return &items[i];
    return nullptr;
  };
  std::vector<std::vector<uint32_t>> texts(count);
  for (uint32_t i = 0; i < count; ++i) {
    const wxString text = items[i].text.to_wx_string();
    for (const wxUniChar ch : text) texts[i].push_back(static_cast<uint32_t>(ch.GetValue()));
    if (items[i].code_point_count < 0) items[i].code_point_count = static_cast<int32_t>(texts[i].size());
  }
  const uint32_t n = program.count();
  // Maps old indices to new ones, with one extra entry for the end. If instruction 0 expands to
  // three characters and 1 and 2 are ordinary, the entries are 0, 3, 4 and 5, so a target of 1
  // becomes 3.
  std::vector<uint32_t> new_index(uint64_t(n) + 1);
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    new_index[i] = static_cast<uint32_t>(total);
    const SStringItem* item = item_of(program.at(i));
    // An empty text adds nothing: its instruction disappears and a target on it lands on whatever
    // follows. The total is checked in every round, so the values stored in new_index fit 32 bits.
    total += item ? texts[item - items].size() : 1;
    if (total > 0xFFFFFFF) throw QelError(QEL_ERR_INCONSISTENT, u"expression too large for a program");
  }
  new_index[n] = static_cast<uint32_t>(total);
  SProgram out;
  if (!out.instructions.allocate_zeroed(static_cast<uint32_t>(total))) throw std::bad_alloc();
  uint32_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Instruction ins = program.at(i);
    if (const SStringItem* item = item_of(ins)) {
      for (const uint32_t c : texts[item - items]) {
        Instruction& one = *out.instructions.item(at++);
        one.op = Op::char_;
        one.operand = c;
      }
      continue;
    }
    if (ins.op == Op::jump || ins.op == Op::split) ins.target = new_index[std::min(ins.target, n)];
    *out.instructions.item(at++) = ins;
  }
  out.slot_count = program.slot_count;
  copy_into(program.set_ends, out.set_ends);
  copy_into(program.bounds, out.bounds);
  result = std::move(out);
}

// Pairs 0xE003 with 0xE005 and 0xE004 with 0xE006, so applying it twice to one of these four gives
// the code back. Whatever else is passed simply loses 2, so callers should pass only these codes.
uint32_t negate_dynamic_code(uint32_t code) {
  if (code == 0xE003 || code == 0xE004) return code + 2;
  return code - 2;
}

// ---------------------------------------------------------------------------
// The archive form

namespace {

// One function serves both directions, so writing and reading cannot drift apart. The order of the
// calls is the archive layout: changing it makes existing archives unreadable.
void transfer_fields(QelBinaryArchive& archive, SProgram& program) {
  archive.transfer_record_array(program.instructions, 5, [](QelBinaryArchive& a, Instruction& i) {
    const QelBinaryArchive::CompactScope compact(a, true);
    a.transfer_u8(i.op);
    a.transfer_u8(i.lazy);
    a.transfer_u16(i.slot);
    a.transfer_u32(i.operand);
    a.transfer_u32(i.target);
  });
  archive.transfer_u16(program.slot_count);
  archive.transfer_u32_array(program.set_ends);
  archive.transfer_u32_array(program.bounds);
}

}  // namespace

void SProgram::transfer(QelBinaryArchive& archive) {
  if (archive.writing) {
    transfer_fields(archive, *this);
    return;
  }
  // Read beside this program, which changes only once the read is whole
  // and checked.
  SProgram read;
  transfer_fields(archive, read);
  // After a failed read the local program may be incomplete, so it is dropped unchecked and this
  // program keeps its old content.
  if (!archive.is_ok()) return;
  read.check();
  *this = std::move(read);
}

void SProgram::check() const {
  const uint32_t n = count();
  const uint32_t sets = set_ends.count();
  const uint32_t bound_count = bounds.count();
  if (bound_count % 2) damaged();
  uint32_t previous = 0;
  for (uint32_t i = 0; i < sets; ++i) {
    const uint32_t end = *set_ends.item(i);
    // Ascending ends within the bound count let prepare and in_set address each set's bounds
    // without further range tests.
    if (end < previous || end > bound_count) damaged();
    previous = end;
  }
  for (uint32_t pc = 0; pc < n; ++pc) {
    const Instruction& i = at(pc);
    if (i.op < Op::char_ || i.op > Op::save) damaged();
    // Targets index the per-instruction marks and closures directly in add and closure, which do
    // not test them again.
    if ((i.op == Op::jump || i.op == Op::split) && i.target >= n) damaged();
    if (i.op == Op::set && i.operand >= sets) damaged();
    if (i.op == Op::category && i.operand >= kCategoryCount) damaged();
    // add writes slots[slot] unchecked into an array of slot_count entries. With a slot count of 0
    // this also rules out any save, which the shared array of start relies on.
    if (i.op == Op::save && i.slot >= slot_count) damaged();
    // Every op but match and jump continues at the next instruction.
    if (i.op != Op::match && i.op != Op::jump && pc + 1 >= n) damaged();
  }
}

// ---------------------------------------------------------------------------
// The matcher

Parser::Parser(const SProgram& program, DynamicCharSetTest* test) : m_program(program), m_test(test) { prepare(); }

// Rebuilds the caches from the program. The recorded entries are cleared together with the
// closures, since closures hold indices into them. These caches are written from const methods, so
// one Parser must not run on two system threads at once.
void Parser::prepare() const {
  m_closures.assign(m_program.count(), Closure());
  m_met.clear();
  m_waits.assign(m_program.count(), 0);
  for (uint32_t pc = 0; pc < m_program.count(); ++pc) {
    const uint8_t op = m_program.at(pc).op;
    // match counts as waiting although it consumes nothing: its thread has to stand in the list
    // for step and finish to find it there in priority order.
    m_waits[pc] = op != Op::jump && op != Op::split && op != Op::save;
  }
  const uint32_t sets = m_program.set_ends.count();
  m_sets.assign(sets, SetTest());
  for (uint32_t i = 0; i < sets; ++i) {
    SetTest& set = m_sets[i];
    set.from = i ? *m_program.set_ends.item(i - 1) : 0;
    const uint32_t to = *m_program.set_ends.item(i);
    set.count = to >= set.from ? to - set.from : 0;
    // A last bound of 0 is b + 1 wrapped at the last code of universe 1:
    // without it the list reads "from the last low bound on".
    if (set.count >= 2 && *m_program.bounds.item(to - 1) == 0) --set.count;
  }
  m_no_slots = nullptr;
}

// Codes below 256 are answered from a bitmap of four 64-bit words, filled on the first such
// question. Code 97, for example, is bit 33 of word 1. Higher codes search the bounds each time.
bool Parser::in_set(uint32_t set, uint32_t c) const {
  SetTest& s = m_sets[set];
  const uint32_t* bounds = m_program.bounds.data() + s.from;
  if (c >= 256) return qel_in_bounds(bounds, s.count, c);
  if (!s.ready) {
    for (uint32_t code = 0; code < 256; ++code)
      if (qel_in_bounds(bounds, s.count, code)) s.low[code >> 6] |= uint64_t(1) << (code & 63);
    s.ready = true;
  }
  return (s.low[c >> 6] >> (c & 63)) & 1;
}

// add walks depth first from a jump or a split and stops at every
// instruction already marked in the step; an instruction is marked only
// with everything its own walk reaches. So the first walk from an
// instruction, recorded, is every later one: entries marked already are
// skipped with the part of the walk that went on from them, the others are
// marked and the waiting ones listed. Walks that pass a save (which writes
// the captures) are not recorded, nor any beyond the room of the records.
const Parser::Closure& Parser::closure(uint32_t pc) const {
  const uint32_t n = m_program.count();
  const size_t room = std::max<size_t>(size_t(1) << 16, size_t(8) * n);
  Closure& c = m_closures[pc];
  if (c.state != kUnknown) return c;
  // Set before the walk, so that a walk given up below is not tried again: add then uses its own
  // stack for this instruction until the next prepare.
  c.state = kWalked;
  if (m_met.size() >= room) return c;
  if (m_seen.size() != n) m_seen.assign(n, 0);
  // A new walk number makes all earlier marks stale without clearing them. Only when the counter
  // wraps to 0 must the marks be reset, as old numbers could match again.
  if (++m_walks == 0) {
    std::fill(m_seen.begin(), m_seen.end(), 0);
    m_walks = 1;
  }
  const size_t first = m_met.size();
  // An entry met with d instructions left on the work list ends when the
  // walk takes one of those d.
  const auto close = [&](size_t left) {
    while (!m_open.empty() && m_open.back().second > left) {
      m_met[m_open.back().first].skip = static_cast<uint32_t>(m_met.size() - first);
      m_open.pop_back();
    }
  };
  m_open.clear();
  m_walk.assign(1, pc);
  bool recorded = true;
  // For a* (0 split with target 3, 1 char, 2 jump, 3 match) the walk from 0 records instructions
  // 0, 1 and 3. Their skips are 3, 2 and 3: a marked char passes on to the match, while a marked
  // split ends the whole walk.
  while (!m_walk.empty()) {
    const uint32_t at = m_walk.back();
    m_walk.pop_back();
    close(m_walk.size());
    if (m_seen[at] == m_walks) continue;
    m_seen[at] = m_walks;
    const Instruction& i = m_program.at(at);
    if (i.op == Op::save || m_met.size() >= room) {
      recorded = false;
      break;
    }
    const bool waits = i.op != Op::jump && i.op != Op::split;
    m_open.emplace_back(static_cast<uint32_t>(m_met.size()), static_cast<uint32_t>(m_walk.size()));
    m_met.push_back({at, 0, waits});
    if (i.op == Op::jump) {
      m_walk.push_back(i.target);
    } else if (i.op == Op::split) {
      // The work list is taken from the back, so the preferred way is pushed last: the next
      // instruction normally, the target when lazy. add's own stack must keep the same order, or
      // priorities would depend on whether a walk was recorded.
      m_walk.push_back(i.lazy ? at + 1 : i.target);
      m_walk.push_back(i.lazy ? i.target : at + 1);
    }
  }
  if (!recorded) {
    // Drops the partial record, so that m_met holds only complete walks and indices of other
    // closures stay right.
    m_met.resize(first);
    return c;
  }
  m_walk.clear();
  // Entries still open when the work list runs out reach to the end of the record.
  for (auto& [entry, left] : m_open) m_met[entry].skip = static_cast<uint32_t>(m_met.size() - first);
  m_open.clear();
  c.state = kListed;
  c.first = static_cast<uint32_t>(first);
  c.count = static_cast<uint32_t>(m_met.size() - first);
  return c;
}

namespace {

// The calling thread's arrays of captures ready for reuse.
struct CapturesPool {
  // Limits how many idle arrays a thread keeps; beyond it, recycle deletes them.
  static constexpr size_t kKept = 1024;
  std::vector<Parser::Captures*> free;
  ~CapturesPool();
};
thread_local CapturesPool captures_pool;
// Set once the pool is gone (at the thread's end): arrays released later
// are deleted at once.
thread_local bool captures_pool_gone = false;
CapturesPool::~CapturesPool() {
  captures_pool_gone = true;
  for (Parser::Captures* c : free) delete c;
}

}  // namespace

// The array comes back with no references and empty slots, and must be put into a CapturesRef,
// which counts the first one. A reused array already has a count of 0, because only the release of
// its last reference recycles it.
Parser::Captures* Parser::Captures::make() {
  if (captures_pool_gone) return new Captures;
  std::vector<Captures*>& free = captures_pool.free;
  if (free.empty()) return new Captures;
  Captures* c = free.back();
  free.pop_back();
  c->slots.clear();
  return c;
}

void Parser::Captures::recycle(Captures* captures) noexcept {
  if (captures_pool_gone) {
    delete captures;
    return;
  }
  std::vector<Captures*>& free = captures_pool.free;
  // With spare capacity push_back cannot allocate and so cannot throw, which this noexcept
  // function needs. Otherwise the full room is reserved at once, and if that fails the array is
  // deleted instead.
  if (free.size() < CapturesPool::kKept && free.capacity() > free.size()) {
    free.push_back(captures);
    return;
  }
  if (free.size() < CapturesPool::kKept) {
    try {
      free.reserve(CapturesPool::kKept);
      free.push_back(captures);
      return;
    } catch (...) {
    }
  }
  delete captures;
}

void Parser::start(Lists& lists, int64_t position) const {
  const uint32_t n = m_program.count();
  if (m_closures.size() != n || m_sets.size() != m_program.set_ends.count()) prepare();
  for (ThreadList* list : {&lists.current, &lists.next}) {
    list->threads.clear();
    // Marks admit an instruction to a list once per position, so a list never holds more than n
    // threads and this room is enough for the whole run.
    list->threads.reserve(n);
    // All bits set means not yet met. A position of -1 has the same value and would make every
    // instruction look met, so it must not be used.
    list->marks.assign(n, ~uint64_t(0));
    list->position = position;
  }
  if (n == 0) return;
  // Without slots no save can occur, so all threads can share one array, and no thread needs a
  // copy.
  if (m_program.slot_count == 0) {
    if (!m_no_slots) m_no_slots = CapturesRef(Captures::make());
    add(lists.current, m_no_slots, 0, position);
    return;
  }
  CapturesRef captures(Captures::make());
  captures->slots.assign(m_program.slot_count, -1);
  add(lists.current, captures, 0, position);
}

// Follows jumps, splits and saves from pc until it reaches instructions that wait, and lists a
// thread for each. An instruction already marked at this position is dropped: the thread that came
// first has priority, and the later one could only repeat its future. The marks also end loops
// that consume nothing, such as a star over an empty body.
void Parser::add(ThreadList& list, const CapturesRef& captures, int32_t pc, int64_t position) const {
  // Most threads stand on an instruction that waits for a character: they
  // go to the list at once.
  if (m_waits[static_cast<uint32_t>(pc)]) {
    uint64_t& mark = list.marks[static_cast<uint32_t>(pc)];
    if (mark == static_cast<uint64_t>(position)) return;
    mark = static_cast<uint64_t>(position);
    list.threads.push_back({captures, pc});
    return;
  }
  const Closure& known = m_closures[static_cast<uint32_t>(pc)];
  const Closure& listed = known.state == kUnknown ? closure(static_cast<uint32_t>(pc)) : known;
  if (listed.state == kListed) {
    const Met* met = m_met.data() + listed.first;
    for (uint32_t e = 0; e < listed.count;) {
      const Met& m = met[e];
      uint64_t& mark = list.marks[m.pc];
      if (mark == static_cast<uint64_t>(position)) {
        e = m.skip;
        continue;
      }
      mark = static_cast<uint64_t>(position);
      if (m.waits) list.threads.push_back({captures, static_cast<int32_t>(m.pc)});
      ++e;
    }
    return;
  }
  // Depth first, next before target: an explicit stack in place of the
  // recursion, the entry to follow first on top.
  std::vector<Thread>& stack = m_stack;
  stack.clear();
  stack.push_back({captures, pc});
  while (!stack.empty()) {
    Thread t = std::move(stack.back());
    stack.pop_back();
    uint64_t& mark = list.marks[static_cast<uint32_t>(t.pc)];
    if (mark == static_cast<uint64_t>(position)) continue;
    mark = static_cast<uint64_t>(position);
    const Instruction& i = m_program.at(static_cast<uint32_t>(t.pc));
    switch (i.op) {
      case Op::jump: stack.push_back({std::move(t.captures), static_cast<int32_t>(i.target)}); break;
      case Op::split: {
        const int32_t next = t.pc + 1, target = static_cast<int32_t>(i.target);
        const int32_t first = i.lazy ? target : next, second = i.lazy ? next : target;
        // The second choice is pushed first and shares the captures; the first choice is on top
        // and is followed to its end before the second is looked at.
        stack.push_back({t.captures, second});
        stack.push_back({std::move(t.captures), first});
        break;
      }
      case Op::save: {
        // The caller's reference counts as well, so its array is never written here. A thread that
        // is the sole holder, for instance after an earlier save made its copy, writes in place.
        if (t.captures.use_count() > 1) {
          Captures* copy = Captures::make();
          copy->slots.assign(t.captures->slots.begin(), t.captures->slots.end());
          t.captures = CapturesRef(copy);
        }
        t.captures->slots[i.slot] = position;
        stack.push_back({std::move(t.captures), t.pc + 1});
        break;
      }
      default: list.threads.push_back(std::move(t));
    }
  }
}

// Moves every thread over c in priority order, building the next list in the same order. position
// is what a save reached after c stores, and it must change from step to step, since the marks of
// a list are compared with it.
bool Parser::step(int64_t position, uint32_t c, Thread& best, Lists& lists) const {
  if (lists.current.threads.empty()) return true;
  lists.current.position = position;
  lists.next.position = position;
  const Instruction* code = m_program.instructions.data();
  ThreadList& next = lists.next;
  for (const Thread& t : lists.current.threads) {
    const Instruction& i = code[t.pc];
    bool accepts = false;
    switch (i.op) {
      case Op::char_: accepts = c == i.operand; break;
      case Op::set: accepts = in_set(i.operand, c); break;
      case Op::category: accepts = QelUnicode::in_category(i.operand, c); break;
      case Op::dynamic:
        // Raised only when a thread really stands on a dynamic instruction, so a program holding
        // one can run without a test until then.
        if (!m_test)
          throw QelError(
              QEL_ERR_INCONSISTENT,
              QelDescStr("program uses dynamic charset but no test function is provided", -1, QelEncoding::us_ascii));
        accepts = m_test->test(i.operand, c);
        break;
      case Op::any: accepts = true; break;
      // The match lies before c, which this thread does not consume. Threads behind it are cut
      // off, but those ahead have already moved to the next list and may replace best in a later
      // step, so best is final only once no thread is left.
      case Op::match: best = t; break;
      default: break;
    }
    if (i.op == Op::match) break;
    if (!accepts) continue;
    const uint32_t pc = static_cast<uint32_t>(t.pc) + 1;
    if (!m_waits[pc]) {
      add(next, t.captures, static_cast<int32_t>(pc), position);
      continue;
    }
    // add's first case, without the call.
    uint64_t& mark = next.marks[pc];
    if (mark == static_cast<uint64_t>(position)) continue;
    mark = static_cast<uint64_t>(position);
    next.threads.push_back({t.captures, static_cast<int32_t>(pc)});
  }
  // The lists are swapped rather than copied and keep their room. Clearing the old one also
  // releases its captures, which can then be reused.
  std::swap(lists.current, lists.next);
  lists.next.threads.clear();
  return lists.current.threads.empty();
}

// Needed because step sees a match only when it is given one more character. If no thread stands
// on match, best keeps what an earlier step put there, so false does not mean that nothing
// matched.
bool Parser::finish(Thread& best, const Lists& lists) const {
  for (const Thread& t : lists.current.threads)
    if (m_program.at(static_cast<uint32_t>(t.pc)).op == Op::match) {
      best = t;
      return true;
    }
  return false;
}

// Codes form two ranges of strings.size() entries: from first_code a character must occur in the
// string, from complement_base it must not. With first_code 100, complement_base 200 and three
// strings, 101 asks for a character of strings[1] and 201 for one outside it. Codes from
// complement_base on never count as plain ones, even if the first range would reach that far.
bool TrivialDynamicCharSetTest::test(uint32_t code, uint32_t c) {
  const auto holds = [&](uint32_t index) {
    const wxString text = strings[index].to_wx_string();
    for (const wxUniChar ch : text)
      if (static_cast<uint32_t>(ch.GetValue()) == c) return true;
    return false;
  };
  // The range ends are computed in 64 bits, so a base near the top of the 32-bit codes does not
  // wrap.
  const uint64_t count = strings.size();
  if (code >= complement_base && uint64_t(code) < uint64_t(complement_base) + count)
    return !holds(code - complement_base);
  if (code < complement_base && code >= first_code && uint64_t(code) < uint64_t(first_code) + count)
    return holds(code - first_code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", code);
  throw QelError(
      QEL_ERR_INCONSISTENT,
      QelDescStr((std::string("no dynamic character set has the code 0x") + hex).c_str(), -1, QelEncoding::us_ascii));
}

}  // namespace Qel::Compiler::RegExpr::NFA
