// The rule files' regular-expression text of the toolkit's tools: a
// universe byte (2 to 4), then the text as UTF-8. Bad text fails with
// std::runtime_error; text that reads becomes a DFA (with a small state
// limit and trees of at most 5000 nodes once expanded, so that a run stays
// short) and runs over its own bytes. Before that the tree's one-pass
// mapping to classes must give node for node, or fail with the same code,
// what mapping and then making canonical give.
#include <wx/string.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "compiler/qel_afd.h"
#include "compiler/qel_charset_map.h"
#include "fuzz/fuzz_foundation_input.h"
#include "tools/regex_text.h"

namespace {

using Qel::Compiler::RegExpr::Node;
using Qel::Compiler::RegExpr::NodeRef;

// Every field of two trees, without recursion.
bool same_tree(const NodeRef& a, const NodeRef& b) {
  std::vector<std::pair<const Node*, const Node*>> stack{{a.get(), b.get()}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (!x || !y) {
      if (x != y) return false;
      continue;
    }
    if (x->kind != y->kind || x->code != y->code || x->value != y->value || x->flag != y->flag || x->min != y->min ||
        x->max != y->max || x->category != y->category || bool(x->char_set) != bool(y->char_set))
      return false;
    stack.push_back({x->left.get(), y->left.get()});
    stack.push_back({x->right.get(), y->right.get()});
  }
  return true;
}

// The code a step fails with, 0 when it does not.
template <typename Step>
int32_t failure(Step&& step) {
  try {
    step();
  } catch (const QelError& e) {
    return e.code();
  }
  return 0;
}

void check_map_canonical(const NodeRef& tree, uint32_t universe) {
  Node::CharSetMap map(universe);
  map.collect(tree);
  map.compute_classes();
  NodeRef two, one;
  const int32_t two_failed = failure([&] { two = canonicalize(map.map_tree(tree)); });
  const int32_t one_failed = failure([&] { one = map.map_canonical(tree); });
  if (two_failed != one_failed || !same_tree(two, one)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Qel::Compiler::RegExpr;
  fuzz::init_wx();
  fuzz::Input in(data, size);
  // Universes 2 to 4: the tables of universe 1 index 2^23 pages whatever
  // the expression, which alone takes about the run's time limit here.
  const uint32_t universe = 2 + in.byte() % 3;
  const size_t left = in.left();
  const uint8_t* bytes = in.copy(data + (size - left), left);
  std::vector<uint32_t> text;
  for (const wxUniChar ch : wxString::FromUTF8(reinterpret_cast<const char*>(bytes), left))
    text.push_back(static_cast<uint32_t>(ch.GetValue()));
  try {
    NodeRef tree = regex_text::Reader(text, universe).read();
    // Within the run's time limit: small expansions only (the generator's
    // own bounds are tested beside it).
    if (expanded_node_count(tree) > 5000) return 0;
    const NodeRef rule = make_concat(tree, make_accept(1, false, true));
    check_map_canonical(rule, universe);
    AFD::SAfdTables tables;
    AFD::TableGenerator::generate(rule, universe, tables, nullptr, 500);
    AFD::Parser parser{AFD::TableView(tables)};
    AFD::Utf8Cursor cursor(bytes, left);
    int64_t budget = 0;
    while (cursor.position < left) {
      const uint64_t before = cursor.position;
      parser.reset();
      (void)parser.run(cursor, left, budget);
      if (cursor.position == before) ++cursor.position;
    }
  } catch (const std::runtime_error&) {
  } catch (const QelError& e) {
    if (e.code() != QEL_ERR_NO_MEMORY && e.code() != QEL_ERR_INCONSISTENT) std::abort();
  }
  return 0;
}
