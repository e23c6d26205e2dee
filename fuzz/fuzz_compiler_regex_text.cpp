// The rule files' regular-expression text of the toolkit's tools: a
// universe byte (2 to 4), then the text as UTF-8. Bad text fails with
// std::runtime_error; text that reads becomes a DFA (with a small state
// limit and trees of at most 5000 nodes once expanded, so that a run stays
// short) and runs over its own bytes.
#include <wx/string.h>

#include <stdexcept>
#include <vector>

#include "compiler/qel_afd.h"
#include "fuzz/fuzz_foundation_input.h"
#include "tools/regex_text.h"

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
    AFD::SAfdTables tables;
    AFD::TableGenerator::generate(make_concat(tree, make_accept(1, false, true)), universe, tables, nullptr, 500);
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
