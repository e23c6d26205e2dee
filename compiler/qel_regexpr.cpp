// Regular-expression nodes: counts, construction, rewriting, numbering and
// the text form.
#include "compiler/qel_regexpr.h"

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_regex.h"
#include "foundation/text/qel_unicode.h"

namespace Qel::Compiler::RegExpr {

// ---------------------------------------------------------------------------
// Counts and holders

void Node::add_reference(uint32_t index) {
  // Even indexes name count 0, odd ones count 1. The first count-0 reference also takes one
  // count-1 reference for the whole group, so the node stays alive while either kind is held.
  if ((index & 1) == 0) {
    if (m_counts[0].add() == 0) add_reference(1);
    return;
  }
  m_counts[1].add();
}

bool Node::release(uint32_t index) {
  // Mirrors add_reference: the last count-0 reference gives back the single count-1 reference of
  // its group. The answer is true because count 0 itself reached zero, even if the node lives on
  // through other owners.
  if ((index & 1) == 0) {
    if (!m_counts[0].drop()) return false;
    release(1);
    return true;
  }
  if (!m_counts[1].drop()) return false;
  destroy(this);
  return true;
}

Node::~Node() = default;

void Node::destroy(Node* first) {
  // A long chain of nodes would take as many nested destructor calls, and a
  // list of the nodes to free would take room in each node or memory while
  // freeing. Instead the freed nodes are turned as they are met: a node
  // whose left child is freed too becomes that child's right child, its
  // left link taking the child's former right link, so the node in hand
  // never leaves a freed left child waiting. A node so turned hangs from
  // its child's right link without a count of its own: its count is
  // already zero, which tells it from a real child, whose count holds the
  // link.
  Node* n = first;
  while (n) {
    // The left link is emptied as it is read, so after a child that is held elsewhere the next
    // pass finds no left child and goes on to the right link.
    if (Node* left = n->left.detach()) {
      if (!left->m_counts[1].drop()) continue;  // held elsewhere: stays
      // Say A has left B and right C, and B has right E. A's left becomes E, B's right becomes A,
      // and the walk goes on from B. C stays on A and is met once A itself is freed.
      n->left.adopt(left->right.detach());
      left->right.adopt(n);
      n = left;
      continue;
    }
    Node* right = n->right.detach();
    n->char_set.reset();
    // Both links are detached by now, so the NodeRef destructors of the members find null. With a
    // link still set they would call release and nest one destructor in another.
    delete n;
    // A right node with count zero is a turned parent and must not be dropped again. A real right
    // child hangs only from the node the walk would finish with, so when others still hold it,
    // null rightly ends the loop.
    if (right && right->m_counts[1].load() > 0 && !right->m_counts[1].drop()) right = nullptr;
    n = right;
  }
}

NodeRef::NodeRef(Node* node) : m_node(node) {
  if (m_node) m_node->add_reference(1);
}

NodeRef::~NodeRef() {
  if (m_node) m_node->release(1);
}

NodeRef& NodeRef::operator=(Node* node) {
  // The new node is counted before the old one is released, because the old node may own the new
  // one, as in n = n->left. Released first, it could free the node about to be stored.
  // Self-assignment works for the same reason.
  if (node) node->add_reference(1);
  Node* old = std::exchange(m_node, node);
  if (old) old->release(1);
  return *this;
}

NodeRef& NodeRef::operator=(NodeRef&& other) noexcept {
  if (this != &other) {
    // The reference changes hands without touching its count, and the old node is released only
    // when this holder already has its new value.
    Node* old = std::exchange(m_node, std::exchange(other.m_node, nullptr));
    if (old) old->release(1);
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Construction

namespace {

// A new node has no references; the holder takes the first one. Letting the returned NodeRef go
// therefore frees the node.
NodeRef new_node(int32_t kind) {
  NodeRef n(new Node());
  n->kind = kind;
  return n;
}

// Being noreturn, this lets the switches in rewrite and reverse end in it without returning a
// value.
[[noreturn]] void unexpected_kind() { throw QelError(QEL_ERR_INCONSISTENT, u"unexpected RegExpr node type"); }

NodeRef join(int32_t mode, const NodeRef& left, const NodeRef& right) {
  return mode == 3 ? make_concat(left, right) : make_alternation(left, right);
}

// Halving keeps the tree's depth near the logarithm of the length, which bounds the recursion of
// the functions that later walk it. Five codes split into two and three, and the three into one
// and two, so the order of the text is kept.
NodeRef balanced_codes(const std::vector<uint32_t>& codes, int32_t mode, size_t from, size_t to, bool ignore_case) {
  // Reached only when the whole input is empty: a range of two or more codes splits into two
  // halves with at least one code each.
  if (from >= to) return make_empty();
  if (to - from == 1) {
    const int32_t code = static_cast<int32_t>(codes[from]);
    return ignore_case ? make_case_insensitive_character(code) : make_character(code);
  }
  const size_t half = (to - from) / 2;
  NodeRef left = balanced_codes(codes, mode, from, from + half, ignore_case);
  NodeRef right = balanced_codes(codes, mode, from + half, to, ignore_case);
  return join(mode, left, right);
}

}  // namespace

NodeRef make_group(const NodeRef& child) {
  NodeRef n = new_node(NodeKind::group);
  n->left = child;
  return n;
}

NodeRef make_repeat(const NodeRef& child, int32_t min, int32_t max, bool greedy) {
  NodeRef n = new_node(NodeKind::repeat);
  n->left = child;
  // The bounds are stored unchecked; expand_repeat tests them when the node is expanded.
  n->min = min;
  n->max = max;
  // The flag marks laziness, not greediness, so code that rebuilds a node passes flag == 0 as
  // greedy.
  n->flag = greedy ? 0 : 1;
  return n;
}

NodeRef make_star(const NodeRef& child, bool greedy) {
  NodeRef n = new_node(NodeKind::star);
  n->left = child;
  n->flag = greedy ? 0 : 1;
  return n;
}

NodeRef make_concat(const NodeRef& left, const NodeRef& right) {
  // Null is the neutral operand, which lets a caller build up a chain from an empty holder. The
  // other operand is returned as the same node, not a copy. A node of kind empty is not null and
  // is kept.
  if (!left) return right;
  if (!right) return left;
  NodeRef n = new_node(NodeKind::concat);
  n->left = left;
  n->right = right;
  return n;
}

NodeRef make_alternation(const NodeRef& left, const NodeRef& right) {
  if (!left) return right;
  if (!right) return left;
  NodeRef n = new_node(NodeKind::alternation);
  n->left = left;
  n->right = right;
  return n;
}

NodeRef make_empty() { return new_node(NodeKind::empty); }

NodeRef make_character(int32_t code) {
  NodeRef n = new_node(NodeKind::character);
  n->code = code;
  return n;
}

NodeRef make_char_set(const CharSet::Ref& set) {
  NodeRef n = new_node(NodeKind::char_set);
  n->char_set = set;
  return n;
}

NodeRef make_category(int32_t category) {
  NodeRef n = new_node(NodeKind::category);
  n->category = category;
  return n;
}

NodeRef make_accept(int32_t value, bool final, bool context) {
  // When both marks are given, final wins and the context mark is lost.
  NodeRef n = new_node(final ? NodeKind::accept_final : context ? NodeKind::accept_context : NodeKind::accept);
  n->value = value;
  return n;
}

NodeRef make_capture(const NodeRef& child, int32_t group_number) {
  NodeRef n = new_node(NodeKind::capture);
  n->left = child;
  n->value = group_number;
  return n;
}

NodeRef make_optional(const NodeRef& child, bool greedy) {
  // The left alternative comes first, so the order of the two sides is what carries greedy or
  // lazy.
  return greedy ? make_alternation(child, make_empty()) : make_alternation(make_empty(), child);
}

NodeRef make_case_insensitive_character(int32_t code) {
  NodeRef result = make_character(code);
  const uint32_t c = static_cast<uint32_t>(code);
  const uint32_t up = QelUnicode::to_upper(c);
  const uint32_t low = QelUnicode::to_lower(c);
  // For "a" the upper form differs, giving A|a, and the lower form equals the code, so nothing
  // more is added. For "A" only the lower form is added, giving a|A. A digit stays a single
  // character node.
  if (up != c) result = make_alternation(make_character(static_cast<int32_t>(up)), result);
  // The second test keeps a form out that the line above has already added.
  if (low != c && low != up) result = make_alternation(make_character(static_cast<int32_t>(low)), result);
  return result;
}

NodeRef make_string(const QelDescStr& text, int32_t mode, bool ignore_case) {
  std::vector<uint32_t> codes;
  const int64_t length = text.length();
  for (int64_t i = 0; i < length;) {
    int64_t units = 0;
    const uint32_t cp = text.get_code_point(i, &units);
    // A step of no units would repeat the same position forever. The codes read so far are kept
    // and the rest of the text is dropped.
    if (units <= 0) break;
    codes.push_back(cp);
    i += units;
  }
  return balanced_codes(codes, mode, 0, codes.size(), ignore_case);
}

NodeRef make_literal(const QelDescStr& text, bool ignore_case) { return make_string(text, 3, ignore_case); }

NodeRef append_literal(const NodeRef& node, const QelDescStr& text) {
  // A null node gives the literal alone. An empty text still adds a concatenation, with an empty
  // node on its right.
  return make_concat(node, make_literal(text, false));
}

NodeRef make_balanced(const IArrayConst<NodeRef>& nodes, int32_t mode, int32_t from, int32_t to) {
  if (to < 0) to = static_cast<int32_t>(nodes.count());
  if (from >= to) return make_empty();
  // The single node is handed back itself, so the new tree shares it with the array.
  if (to - from == 1) return *nodes.item(static_cast<uint32_t>(from));
  const int32_t middle = from + (to - from) / 2;
  NodeRef left = make_balanced(nodes, mode, from, middle);
  NodeRef right = make_balanced(nodes, mode, middle, to);
  return join(mode, left, right);
}

NodeRef make_balanced_codes(const IArrayConst<int32_t>& codes, int32_t mode, int32_t from, int32_t to,
                            int32_t leaf_kind) {
  if (to < 0) to = static_cast<int32_t>(codes.count());
  if (from >= to) return make_empty();
  if (to - from == 1) {
    const int32_t code = *codes.item(static_cast<uint32_t>(from));
    // Any leaf kind other than category makes character leaves.
    return leaf_kind == NodeKind::category ? make_category(code) : make_character(code);
  }
  const int32_t middle = from + (to - from) / 2;
  NodeRef left = make_balanced_codes(codes, mode, from, middle, leaf_kind);
  NodeRef right = make_balanced_codes(codes, mode, middle, to, leaf_kind);
  return join(mode, left, right);
}

// Works by splitting the bounds until single children, optionals or a star remain. Each leaf calls
// child_maker anew rather than reusing a node, since a node stores only one number and
// number_nodes would overwrite it in a shared copy.
NodeRef expand_repeat(const ChildMaker& child_maker, const NodeRef& source, int32_t min, int32_t max, bool greedy) {
  // A maximum of -1 passes, as it stands for no bound. The recursive calls below pass only bounds
  // that satisfy this test.
  if (min < 0 || max < -1 || (max >= 0 && min > max))
    throw QelError(QEL_ERR_INVALID_PARAMETER, u"repetition bounds that describe nothing");
  if (max == -1) {
    // {2,} becomes two copies followed by a star. {0,} gives an empty node as head, so the result
    // is a concatenation of empty and star, not the bare star.
    NodeRef head = expand_repeat(child_maker, source, min, min, greedy);
    return make_concat(head, make_star(child_maker(source), greedy));
  }
  if (max == 0) return make_empty();
  if (min == max) {
    if (min == 1) return child_maker(source);
    // The larger half goes left: {5,5} becomes {3,3} and {2,2}, and {3,3} becomes {2,2} and {1,1}.
    // Both halves are at least 1, so the splitting ends.
    NodeRef left = expand_repeat(child_maker, source, min - min / 2, min - min / 2, greedy);
    return make_concat(left, expand_repeat(child_maker, source, min / 2, min / 2, greedy));
  }
  if (min > 0) {
    // The required copies come first and the optional rest follows: {2,5} becomes {2,2} and then
    // {0,3}.
    NodeRef left = expand_repeat(child_maker, source, min, min, greedy);
    return make_concat(left, expand_repeat(child_maker, source, 0, max - min, greedy));
  }
  if (max == 1) return make_optional(child_maker(source), greedy);
  // {0,3} splits into {0,1} and {0,2}, and the latter into two more {0,1}. The result is three
  // optionals side by side, not nested in each other.
  NodeRef left = expand_repeat(child_maker, source, 0, max / 2, greedy);
  return make_concat(left, expand_repeat(child_maker, source, 0, max - max / 2, greedy));
}

// ---------------------------------------------------------------------------
// Rewriting

namespace {

// canonicalize (sets refused) and expand_repetitions (sets copied).
NodeRef rewrite(const NodeRef& node, bool keep_sets) {
  if (!node) return node;
  // Also serves as the child maker of expand_repeat, so each copy of a repeated child is rewritten
  // separately and repetitions nested in it are expanded in every copy.
  auto again = [keep_sets](const NodeRef& n) { return rewrite(n, keep_sets); };
  switch (node->kind) {
    case NodeKind::group: return again(node->left);
    case NodeKind::repeat: return expand_repeat(again, node->left, node->min, node->max, node->flag == 0);
    case NodeKind::star: return make_star(again(node->left), node->flag == 0);
    case NodeKind::concat:
    case NodeKind::alternation: {
      NodeRef right = again(node->right);
      NodeRef left = again(node->left);
      // Built directly instead of through make_concat or make_alternation, so a null side stays
      // null and does not make the node vanish.
      NodeRef n = new_node(node->kind);
      n->left = left;
      n->right = right;
      return n;
    }
    case NodeKind::capture: return make_capture(again(node->left), node->value);
    case NodeKind::empty: return make_empty();
    case NodeKind::character: return make_character(node->code);
    case NodeKind::accept:
    case NodeKind::accept_context:
    case NodeKind::accept_final:
      return make_accept(node->value, node->kind == NodeKind::accept_final, node->kind == NodeKind::accept_context);
    case NodeKind::char_set:
    case NodeKind::category:
      if (!keep_sets) {
        throw QelError(QEL_ERR_INCONSISTENT,
                       u"use CharSetMaps before canonicalize on regular expression with set of terminals or "
                       u"Unicode classes");
      }
      return node->kind == NodeKind::char_set ? make_char_set(node->char_set) : make_category(node->category);
    default: unexpected_kind();
  }
}

}  // namespace

uint64_t expanded_node_count(const NodeRef& tree) {
  constexpr uint64_t kSaturated = uint64_t(1) << 40;
  const Node* n = tree.get();
  if (!n) return 0;
  const uint64_t left = expanded_node_count(n->left), right = expanded_node_count(n->right);
  uint64_t count = left + right + 1;
  if (n->kind == NodeKind::repeat) {
    // At most max copies (min + 1 without a bound), each with a joining
    // node or two.
    const uint64_t copies = n->max < 0 ? uint64_t(std::max(n->min, 0)) + 1 : uint64_t(n->max);
    // With a maximum of 0 expand_repeat drops the child and returns one empty node, hence the
    // count of 1.
    count = copies == 0 ? 1 : (left + 2) * copies + 2;
  }
  return std::min(count, kSaturated);
}

NodeRef canonicalize(const NodeRef& node) { return rewrite(node, false); }

NodeRef expand_repetitions(const NodeRef& node) { return rewrite(node, true); }

NodeRef reverse(const NodeRef& node) {
  if (!node) return node;
  switch (node->kind) {
    case NodeKind::concat: {
      // The reversed right side becomes the left one, so "ab" turns into "ba"; nested
      // concatenations are swapped at every level.
      NodeRef left = reverse(node->right);
      return make_concat(left, reverse(node->left));
    }
    case NodeKind::alternation: {
      // The sides keep their places here, because the left alternative is the preferred one.
      NodeRef left = reverse(node->left);
      return make_alternation(left, reverse(node->right));
    }
    case NodeKind::group: return make_group(reverse(node->left));
    case NodeKind::repeat: return make_repeat(reverse(node->left), node->min, node->max, node->flag == 0);
    case NodeKind::star: return make_star(reverse(node->left), node->flag == 0);
    case NodeKind::empty: return make_empty();
    case NodeKind::character: return make_character(node->code);
    case NodeKind::char_set: return make_char_set(node->char_set);
    case NodeKind::category: return make_category(node->category);
    case NodeKind::accept:
    case NodeKind::accept_context:
    case NodeKind::accept_final:
      return make_accept(node->value, node->kind == NodeKind::accept_final, node->kind == NodeKind::accept_context);
    // Captures and unset nodes have no case above and end here with an error.
    default: unexpected_kind();
  }
}

NodeRef char_spec_to_node(const SCharSetSpec& spec) {
  NodeRef set_node;
  // An empty set counts as no set, so it leaves no node that could match nothing.
  if (spec.set && !spec.set->set.is_empty()) set_node = make_char_set(spec.set);
  FixedStorageS<int32_t> flagged;
  uint32_t count = 0;
  for (bool flag : spec.categories) count += flag ? 1 : 0;
  NodeRef categories;
  if (count) {
    if (!flagged.allocate_zeroed(count)) throw std::bad_alloc();
    uint32_t at = 0;
    for (uint32_t c = 0; c < kCategoryCount; ++c)
      if (spec.categories[c]) *flagged.item(at++) = static_cast<int32_t>(c);
    // Mode 4 alternates, and -1 takes the whole array. Flags 0, 1 and 8 give 0|(1|8).
    categories = make_balanced_codes(flagged, 4, 0, -1, NodeKind::category);
  }
  // is_catch_all calls the same spec the class of everything. A caller that wants that meaning
  // must handle it before coming here.
  if (!set_node && !categories) throw QelError(QEL_ERR_BAD_STATE, u"totally empty character set");
  return make_alternation(set_node, categories);
}

// Walks the expression and adds to the spec as it goes. When a node further on is refused, the
// members added before it remain in the spec.
void collect_char_spec(const NodeRef& node, SCharSetSpec& spec) {
  if (!node) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  switch (node->kind) {
    case NodeKind::group: collect_char_spec(node->left, spec); return;
    case NodeKind::repeat:
      if (node->min == 1 && node->max == 1) QelError::raise(QEL_ERR_INVALID_PARAMETER);
      collect_char_spec(node->left, spec);
      return;
    case NodeKind::alternation:
      collect_char_spec(node->left, spec);
      collect_char_spec(node->right, spec);
      return;
    case NodeKind::character:
      if (!spec.set) spec.set = CharSet::Ref(new CharSet());
      // Interval ends are inclusive, so one code is its own start and end. The set is changed in
      // place, and other holders of the same set see the addition.
      spec.set->set.add_interval(static_cast<uint32_t>(node->code), static_cast<uint32_t>(node->code));
      return;
    case NodeKind::char_set:
      // Made even if the node has no set of its own. The spec then holds an empty set, which
      // is_catch_all treats like a missing one.
      if (!spec.set) spec.set = CharSet::Ref(new CharSet());
      if (node->char_set) spec.set->set.add_set(node->char_set->set);
      return;
    case NodeKind::category:
      // Keeps the index within the flag array. An index outside 0 to 29, such as kNoCategory, is
      // ignored.
      if (node->category >= 0 && node->category < static_cast<int32_t>(kCategoryCount))
        spec.categories[node->category] = true;
      return;
    default: QelError::raise(QEL_ERR_INVALID_PARAMETER);
  }
}

// ---------------------------------------------------------------------------
// Numbering

namespace {

// Post-order walk with an explicit stack of (node, step): step 0 goes
// left, 1 goes right, 2 visits the node.
template <class Visit>
void walk_post_order(Node* root, Visit&& visit) {
  if (!root) return;
  std::vector<std::pair<Node*, int>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    // These are references into the vector, and emplace_back may move its elements. That is why
    // step is advanced before a child is pushed and neither name is used after it.
    auto& [node, step] = stack.back();
    if (step == 0) {
      step = 1;
      if (Node* l = node->left.get()) stack.emplace_back(l, 0);
    } else if (step == 1) {
      step = 2;
      if (Node* r = node->right.get()) stack.emplace_back(r, 0);
    } else {
      // The pointer is copied out first, as node refers to the element that pop_back removes.
      Node* done = node;
      stack.pop_back();
      visit(done);
    }
  }
}

}  // namespace

// Children get lower numbers than their parent, and the root gets the highest: "ab" numbers a 0, b
// 1 and the concatenation 2. A node shared within the tree is visited once for each path, keeps
// its last number and is counted each time.
int32_t number_nodes(const NodeRef& tree) {
  int32_t next = 0;
  walk_post_order(tree.get(), [&next](Node* n) { n->number = next++; });
  return next;
}

int32_t max_node_number(const NodeRef& tree) {
  int32_t highest = -1;
  // Only reads the stored numbers, so it also serves for trees in which just some nodes have been
  // numbered.
  walk_post_order(tree.get(), [&highest](Node* n) {
    if (n->number > highest) highest = n->number;
  });
  return highest;
}

// ---------------------------------------------------------------------------
// Text

namespace {

class TextWriter {
 public:
  TextWriter(uint32_t universe) : m_universe(universe) { m_text.set_encoding(QelEncoding::utf16); }

  // Moves the text out, so a writer is good for one text.
  QelDescStr take() { return std::move(m_text); }

  // The parent kind tells a node whether it must enclose itself: a concatenation or alternation
  // adds its own brackets when what surrounds it binds more tightly.
  void write(const Node* node, int32_t parent) {
    if (!node) return;
    switch (node->kind) {
      // A group prints no brackets of its own, so its child must see the kind that really
      // surrounds it.
      case NodeKind::group: write(node->left.get(), parent); return;
      case NodeKind::concat: {
        if (is_kind(node->left.get(), NodeKind::empty)) return write(node->right.get(), parent);
        if (is_kind(node->right.get(), NodeKind::empty)) return write(node->left.get(), parent);
        // Concatenation binds more tightly than "|", so neither parent needs brackets. At the top
        // the parent is unset, and "ab" prints as (?:ab).
        const bool enclose = parent != NodeKind::concat && parent != NodeKind::alternation;
        if (enclose) put("(?:");
        write(node->left.get(), NodeKind::concat);
        write(node->right.get(), NodeKind::concat);
        if (enclose) put(")");
        return;
      }
      case NodeKind::alternation: {
        // An alternation with an empty side is the form make_optional builds, and it prints as its
        // other side with "?".
        const Node* other = nullptr;
        if (is_kind(node->left.get(), NodeKind::empty))
          other = node->right.get();
        else if (is_kind(node->right.get(), NodeKind::empty))
          other = node->left.get();
        if (other) {
          write_operand(other);
          put("?");
          return;
        }
        const bool enclose = parent != NodeKind::alternation;
        if (enclose) put("(?:");
        write(node->left.get(), NodeKind::alternation);
        put("|");
        write(node->right.get(), NodeKind::alternation);
        if (enclose) put(")");
        return;
      }
      case NodeKind::empty: put("(?:)"); return;
      case NodeKind::character: character(static_cast<uint32_t>(node->code)); return;
      // A missing set prints like an empty one, as a class that matches nothing.
      case NodeKind::char_set: write_set(node->char_set ? &node->char_set->set : nullptr); return;
      case NodeKind::category:
        put("[[:");
        put(category_name(static_cast<uint32_t>(node->category)));
        put("]]");
        return;
      case NodeKind::repeat:
      case NodeKind::star: {
        // The node's kind is passed as parent, so a repeated concatenation encloses itself: "ab"
        // under a star gives (?:ab)*.
        write_quantified(node->left.get(), node->kind);
        if (node->kind == NodeKind::star || (node->min == 0 && node->max == -1)) {
          put("*");
        } else if (node->min == 0 && node->max == 1) {
          put("?");
        } else {
          // The comma is always written: bounds 3 and 3 print as {3,3}, and a minimum of 2 without
          // a maximum as {2,}.
          put("{");
          put(std::to_string(node->min).c_str());
          put(",");
          if (node->max != -1) put(std::to_string(node->max).c_str());
          put("}");
        }
        return;
      }
      default: return;  // accepts and captures print nothing
    }
  }

 private:
  static bool is_kind(const Node* n, int32_t kind) { return n && n->kind == kind; }

  // What the node prints as: groups, and concatenations with an empty
  // side, print their other child only.
  static const Node* unwrapped(const Node* n) {
    // Must skip the same nodes as write does. If the two differ, is_quantified judges another node
    // than the one printed, and brackets go missing.
    while (n) {
      if (n->kind == NodeKind::group) {
        n = n->left.get();
      } else if (n->kind == NodeKind::concat && is_kind(n->left.get(), NodeKind::empty)) {
        n = n->right.get();
      } else if (n->kind == NodeKind::concat && is_kind(n->right.get(), NodeKind::empty)) {
        n = n->left.get();
      } else {
        return n;
      }
    }
    return n;
  }
  // Stars, repetitions and optionals: a quantifier right after one of them
  // would read as a lazy or possessive mark, or not parse at all.
  static bool is_quantified(const Node* n) {
    n = unwrapped(n);
    if (!n) return false;
    if (n->kind == NodeKind::star || n->kind == NodeKind::repeat) return true;
    return n->kind == NodeKind::alternation &&
           (is_kind(n->left.get(), NodeKind::empty) || is_kind(n->right.get(), NodeKind::empty));
  }

  // The operand of an optional: a concatenation or alternation enclosed.
  void write_operand(const Node* other) {
    const Node* inner = unwrapped(other);
    const bool compound = inner && (inner->kind == NodeKind::concat || inner->kind == NodeKind::alternation);
    // An optional is an alternation too, but it prints with a trailing "?", so it is left to
    // write_quantified.
    if (compound && !is_quantified(inner)) {
      put("(?:");
      // Brackets are already written here; alternation as the parent keeps write from adding a
      // second pair.
      write(other, NodeKind::alternation);
      put(")");
      return;
    }
    write_quantified(other, NodeKind::repeat);
  }

  void write_quantified(const Node* child, int32_t kind) {
    // An optional star prints as (?:a*)?, where a*? would read as a lazy star.
    if (is_quantified(child)) {
      put("(?:");
      write(child, kind);
      put(")");
      return;
    }
    write(child, kind);
  }

  void write_set(const QelNumericSet<uint32_t>* members) {
    put("[");
    QelNumericSet<uint32_t> shown;
    // Works on a copy, since the set may be replaced by its complement below and the tree's own
    // set must not change.
    if (members) shown = *members;
    uint64_t size = 0;
    {
      auto [s, e] = shown.begin();
      // Both ends belong to the interval, hence the 1. The sum is 64 bits wide because the full
      // 32-bit range has one code more than 32 bits can count.
      for (; !s.is_end(); s.next(), e.next()) size += uint64_t(*e) - *s + 1;
    }
    const uint64_t universe = universe_count(m_universe);
    if (size == 0) {
      put("^\\s\\S]");  // nothing: "[]" would not parse
      return;
    }
    if (universe && size == universe) {
      put("\\s\\S]");
      return;
    }
    // A set of more than half the universe is shorter to write as what it lacks: 127 of the 128
    // ASCII codes print as "^" and the one missing code.
    if (size > universe / 2 && universe) {
      put("^");
      CharSet all;
      all.set_universe(m_universe);
      all.set.remove_set(shown);
      shown = std::move(all.set);
    }
    auto [s, e] = shown.begin();
    for (; !s.is_end(); s.next(), e.next()) {
      set_member(*s);
      // An interval of one code prints that code once; longer ones print both ends with a dash
      // between.
      if (*e != *s) {
        put("-");
        set_member(*e);
      }
    }
    put("]");
  }

  void set_member(uint32_t code) {
    // A bare dash between members would read as a range.
    if (code == '-')
      put("\\-");
    else
      character(code);
  }

  void character(uint32_t code) {
    if (!qel_append_regex_char(code, m_text)) throw std::bad_alloc();
  }
  void put(const char* ascii) {
    // Each byte is appended as a code point of its own, which is right only for ASCII text.
    for (; *ascii; ++ascii)
      if (!m_text.append_code_point(static_cast<uint8_t>(*ascii), QelEncoding::utf16)) throw std::bad_alloc();
  }

  uint32_t m_universe;
  QelDescStr m_text;
};

}  // namespace

QelDescStr to_regex_text(const NodeRef& tree, uint32_t universe) {
  TextWriter writer(universe);
  // Unset matches no enclosing kind, so a concatenation or alternation at the root is bracketed
  // and the text can be placed inside a larger expression.
  writer.write(tree.get(), NodeKind::unset);
  return writer.take();
}

}  // namespace Qel::Compiler::RegExpr
