#pragma once
// Regular-expression trees and character sets of the compiler toolkit.
//
// A token of a lexer is described by a tree of Node (kinds below; the
// numbers are stored and tested everywhere). Trees are built by the
// construction functions, rewritten into a canonical form (no groups,
// repetitions or sets), reversed, printed back as regular-expression text,
// and handed on to the automata builders. Nodes are shared between trees
// and counted; a NodeRef holds one reference of count 1.
//
// Characters live in universes, fixed by a number: 1 every 32-bit value,
// 2 the Unicode scalar values (no surrogates), 3 ASCII, 4 bytes; any other
// number is the empty universe. A CharSet is a counted QelNumericSet of
// code points; the 30 Unicode general categories (the order of
// QelCategory) can stand in a tree by their index.
//
// Failures are QelError: QEL_ERR_INCONSISTENT for a kind a rewrite does not
// take and for sets or categories met by canonicalize, QEL_ERR_BAD_STATE
// for a character class with nothing in it, QEL_ERR_INVALID_PARAMETER for
// a node collect_char_spec does not take and for repetition bounds that
// describe nothing (a minimum below 0 or above the maximum, a maximum below
// -1).
#include <cstdint>
#include <functional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_numeric_set.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Compiler::RegExpr {

inline constexpr uint32_t kCategoryCount = 30;
inline constexpr int32_t kNoCategory = 30;

// Highest code and number of codes of a universe (0 and 0 for an unknown
// number).
uint32_t universe_highest(uint32_t universe);
uint64_t universe_count(uint32_t universe);
// "Lu", "Ll", ... for 0..29; empty beyond.
const char* category_name(uint32_t category);

class CharSet final : public Qel::RefCounted<CharSet> {
 public:
  using Ref = QelSmartPtr<CharSet>;

  // A record of add_case_variants: the set and three case flags.
  struct SCaseRecord {
    Ref set;
    bool upper = false;
    bool lower = false;
    bool title = false;
  };

  CharSet() = default;
  explicit CharSet(const QelNumericSet<uint32_t>& codes) : set(codes) {}
  virtual ~CharSet() = default;

  virtual void add_reference() const noexcept { ref_add(); }
  virtual bool release() const noexcept { return ref_release(); }
  int32_t reference_count() const noexcept { return ref_load(); }

  // Empties the set and fills it with the universe's codes.
  void set_universe(uint32_t universe);
  // The universe's codes less the former members; nothing for universe 0.
  void complement_in(uint32_t universe);
  // Number of codes, counted in 64 bits (the whole universe 1 is 2^32).
  uint64_t size() const;

  // New sets: the code points of a text; the interval [start, start +
  // length - 1]; an SCharSetSpec's set (made when missing, that record holding it
  // afterwards) with every code of each flagged category. Each is then
  // complemented in complement_universe (0: not at all).
  static Ref from_text(const QelDescStr& text, uint32_t complement_universe);
  static Ref from_range(uint32_t start, uint32_t length, uint32_t complement_universe);
  static Ref from_spec(struct SCharSetSpec& spec, uint32_t complement_universe);

  // When any flag is set, sets all three. Then adds to the record's set the
  // images of its upper-case, title-case and lower-case letters (in that
  // order) in each of the two other cases, through the foundation's case
  // ranges. The flags do not restrict the mapping.
  static void add_case_variants(SCaseRecord& record);

  // The code ranges of a category as a set, built once per run.
  static const QelNumericSet<uint32_t>& category_set(uint32_t category);

  QelNumericSet<uint32_t> set;
};

// A character class as a lexer description gives it: a set (may be null)
// and one flag per category that belongs to it whole.
struct SCharSetSpec {
  CharSet::Ref set;
  bool categories[kCategoryCount] = {};

  bool flags_any_category() const;
  // No set or an empty one, and no category: the class of everything.
  bool is_catch_all() const;
  // True, with code = the set's lowest code, when no category is flagged
  // and the set holds exactly one code.
  [[nodiscard]] bool single_code(uint32_t universe, uint32_t& code) const;
};

class Node;

// A holder of one count-1 reference of a node. Assigning another node takes
// its reference before releasing the old one.
class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(std::nullptr_t) {}
  NodeRef(Node* node);
  NodeRef(const NodeRef& other) : NodeRef(other.m_node) {}
  NodeRef(NodeRef&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }
  ~NodeRef();
  NodeRef& operator=(Node* node);
  NodeRef& operator=(const NodeRef& other) { return *this = other.m_node; }
  NodeRef& operator=(NodeRef&& other) noexcept;

  Node* get() const { return m_node; }
  // Gives up the node without releasing it: the caller owns that reference.
  Node* detach() {
    Node* node = m_node;
    m_node = nullptr;
    return node;
  }
  // Takes over a reference that the caller holds (detach's converse); the
  // holder must be empty.
  void adopt(Node* node) { m_node = node; }
  Node* operator->() const { return m_node; }
  Node& operator*() const { return *m_node; }
  explicit operator bool() const { return m_node != nullptr; }
  friend bool operator==(const NodeRef& a, const NodeRef& b) { return a.m_node == b.m_node; }
  friend bool operator==(const NodeRef& a, std::nullptr_t) { return a.m_node == nullptr; }

  // Nodes in sets of nodes are known by their addresses.
  struct Hash {
    uint32_t operator()(const NodeRef& n) const {
      const uintptr_t a = reinterpret_cast<uintptr_t>(n.get());
      return static_cast<uint32_t>(a ^ (uint64_t(a) >> 32));
    }
  };

 private:
  Node* m_node = nullptr;
};

// Node kinds.
namespace NodeKind {
enum : int32_t {
  group = 0,            // left: denotes its child
  repeat = 1,           // left repeated min..max times (max -1: no bound)
  star = 2,             // left repeated any number of times
  concat = 3,           // left then right
  alternation = 4,      // left or right, left first
  empty = 5,            // the empty string
  character = 6,        // one code (or class code once mapped)
  char_set = 7,         // any code of the set
  category = 8,         // any code of the Unicode category
  accept = 9,           // end of a token: accepts value
  accept_context = 10,  // as accept, carrying the context mark
  accept_final = 11,    // as accept, ending the token at once
  capture = 12,         // capturing group number value around left
  unset = 13,           // not yet constructed
};
}  // namespace NodeKind

class Node {
  // The two reference counts come first (indexes 0 and 1).
  Qel::RefCount<Qel::RefForm::atomic, 0> m_counts[2];

 public:
  // Splits a universe into the classes of the characters, sets and
  // categories a group of trees uses (compiler/qel_charset_map.h).
  class CharSetMap;

  // A node of kind unset; the construction functions set its kind.
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Count 1 is the owners' (children links and holders); the node goes when
  // it drops to zero. Count 0, while above zero, holds one reference of
  // count 1. Release answers whether that count reached zero.
  virtual void add_reference(uint32_t index);
  virtual bool release(uint32_t index);
  int32_t reference_count(uint32_t index) const { return m_counts[index & 1].load(); }

  int32_t number = -1;  // post-order number; -1 until numbered
  int32_t kind = NodeKind::unset;
  CharSet::Ref char_set;           // kind char_set
  int32_t code = -1;               // kind character
  int32_t min = 0;                 // kind repeat
  int32_t max = 0;                 // kind repeat; -1: no bound
  int32_t category = kNoCategory;  // kind category
  int32_t value = -1;              // accepted value, or capture group number
  int32_t flag = 0;                // repeat, star: 1 lazy; accepts: priority
  NodeRef left;
  NodeRef right;

  bool is_accept() const {
    return kind == NodeKind::accept || kind == NodeKind::accept_context || kind == NodeKind::accept_final;
  }

 protected:
  // Releases the set; the children go with destroy.
  virtual ~Node();

 private:
  // Frees the node and every descendant whose last reference it held,
  // without recursion.
  static void destroy(Node* first);
};

// --- construction ----------------------------------------------------------
NodeRef make_group(const NodeRef& child);
NodeRef make_repeat(const NodeRef& child, int32_t min, int32_t max, bool greedy);
NodeRef make_star(const NodeRef& child, bool greedy);
// With one null operand, the other operand itself (null when both are).
NodeRef make_concat(const NodeRef& left, const NodeRef& right);
NodeRef make_alternation(const NodeRef& left, const NodeRef& right);
NodeRef make_empty();
NodeRef make_character(int32_t code);
NodeRef make_char_set(const CharSet::Ref& set);
NodeRef make_category(int32_t category);
// accept_final when final, else accept_context when context, else accept;
// priority 0.
NodeRef make_accept(int32_t value, bool final, bool context);
NodeRef make_capture(const NodeRef& child, int32_t group_number);
// child | empty when greedy, empty | child when lazy.
NodeRef make_optional(const NodeRef& child, bool greedy);
// The character, or an alternation of its lower-case, upper-case and own
// forms where they differ.
NodeRef make_case_insensitive_character(int32_t code);
// A balanced tree over the code points of the text: mode 3 concatenates,
// any other mode alternates; no code point gives the empty node.
NodeRef make_string(const QelDescStr& text, int32_t mode, bool ignore_case);
NodeRef make_literal(const QelDescStr& text, bool ignore_case);
NodeRef append_literal(const NodeRef& node, const QelDescStr& text);
// The same balanced joining over [from, to) of nodes or codes (to -1: the
// count); code leaves are characters, or categories when leaf_kind is 8.
NodeRef make_balanced(const IArrayConst<NodeRef>& nodes, int32_t mode, int32_t from, int32_t to);
NodeRef make_balanced_codes(const IArrayConst<int32_t>& codes, int32_t mode, int32_t from, int32_t to,
                            int32_t leaf_kind);

// Makes one copy of the repeated child from its source.
using ChildMaker = std::function<NodeRef(const NodeRef& source)>;
// A repetition {min, max} (max -1: no bound) as concatenations, stars and
// optionals, with a fresh copy of the child wherever one is needed.
NodeRef expand_repeat(const ChildMaker& child_maker, const NodeRef& source, int32_t min, int32_t max, bool greedy);

// --- rewriting ---------------------------------------------------------------
// A new tree without groups, repetitions and sets; accepts get priority 0.
NodeRef canonicalize(const NodeRef& node);
// Groups dropped and repetitions expanded; sets and categories copied.
NodeRef expand_repetitions(const NodeRef& node);
// A deep copy matching the reversed texts (concatenations swapped).
NodeRef reverse(const NodeRef& node);
// A class as a node: the set, the categories as a balanced alternation, or
// both alternated.
NodeRef char_spec_to_node(const SCharSetSpec& spec);
// Adds the characters of a class expression to the class spec.
void collect_char_spec(const NodeRef& node, SCharSetSpec& spec);
// Numbers the nodes 0, 1, ... in post-order; the count. Without recursion.
int32_t number_nodes(const NodeRef& tree);
// The highest number of the tree's nodes (-1 when none is numbered).
int32_t max_node_number(const NodeRef& tree);
// A bound of the node count of the tree once its repetitions are expanded
// (canonicalize, expand_repetitions), saturating at 2^40.
uint64_t expanded_node_count(const NodeRef& tree);

// The tree as regular-expression text (UTF-16).
QelDescStr to_regex_text(const NodeRef& tree, uint32_t universe);

}  // namespace Qel::Compiler::RegExpr
