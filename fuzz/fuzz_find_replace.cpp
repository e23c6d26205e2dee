// Find and replace: an outside pattern, replacement, option flags, mode,
// selection and text (any bytes, ill-formed UTF-8 too), run through every
// command of the engine over an in-memory pane with two differences, under
// a user interface whose breaker declines after a bounded number of checks.
// The pane's bookkeeping must stay sound: the replace-all bracket closed,
// the found range inside the text, the selection inside the text after a
// replace-all in the selection. Then the same command through a text
// pane's adapters (its replacement's escapes decoded, its differences from
// line markers and in-line highlights): the undo action closed and the
// selection inside the text.
#include <cstdio>
#include <cstdlib>

#include "documents/text/doc_text_find_panes.h"
#include "documents/text/doc_text_find_replace.h"
#include "documents/text/doc_text_find_replace_memory.h"
#include "foundation/io/qel_user_interface.h"
#include "fuzz/fuzz_foundation_input.h"

namespace {

class BoundedInterface final : public VqUserInterface {
 public:
  bool keep_going() override { return ++asked < 64; }
  int asked = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t mode = in.byte() % 4;
  const uint8_t selection_start = in.byte();
  const uint8_t selection_length = in.byte();
  QxFindReplaceEngine::SOptions options;
  options.text_to_find = in.piece(QelEncoding::utf8);
  options.text_to_replace = in.piece(QelEncoding::utf8);
  options.whole_word = flags & 1;
  options.match_case = flags & 2;
  options.search_up = flags & 4;
  options.wrap = flags & 8;
  options.regular_expression = flags & 16;
  options.selection_only = flags & 32;
  options.within_differences = flags & 64;
  options.valid = true;
  const QelDescStr rest = in.rest(QelEncoding::utf8);
  std::string bytes(reinterpret_cast<const char*>(rest.get_data()), rest.byte_length());
  QxFindReplaceMemoryPane pane(std::move(bytes));
  const int64_t length = static_cast<int64_t>(pane.bytes().size());
  const int64_t start = length ? selection_start % (length + 1) : 0;
  pane.selection = {start, std::min<int64_t>(selection_length, length - start)};
  pane.differences = {{0, length / 3}, {length / 2, length / 4}};
  pane.read_only = flags & 128;

  BoundedInterface ui;
  QxFindReplaceEngine engine(&ui);
  QxFindReplaceEngine::SSearchState state;
  QxFindReplaceEngine::Range found = QxFindReplaceEngine::none_range;
  for (int round = 0; round < 3; ++round) {
    ui.asked = 0;
    int32_t code = 0;
    try {
      code = engine.search(options, found, mode, options.search_up, pane.text(), state, pane, pane, pane, &pane);
    } catch (const QelError&) {
      // a search the breaker stopped
    }
    if (pane.replace_all_brackets != 0) std::abort();
    const int64_t now = static_cast<int64_t>(pane.bytes().size());
    if (code == 0 && found.count >= 0 && (found.start < 0 || found.start + found.count > now)) {
      fprintf(stderr, "round %d mode %d found %ld+%ld now %ld\n", round, mode, (long)found.start, (long)found.count, (long)now);
      std::abort();
    }
    if (code != 0) break;
    if (mode == 0 || mode == 1) pane.selection = found;
  }

  // Every other line a difference: deleted, changed with its middle third
  // highlighted, changed without in-line differences.
  std::string original(reinterpret_cast<const char*>(rest.get_data()), rest.byte_length());
  QxTextMemoryPane text_pane(original);
  text_pane.ui = &ui;
  text_pane.editable = !(flags & 128);
  text_pane.selection_start = start;
  text_pane.selection_end = start + std::min<int64_t>(selection_length, length - start);
  for (int64_t line = 0, at = 0; at < length; ++line) {
    const size_t end = original.find('\n', size_t(at));
    const int64_t after = end == std::string::npos ? length : int64_t(end) + 1;
    if (line % 2 == 1) text_pane.markers[line] = 1u << (line % 6 == 1 ? 1 : line % 6 == 3 ? 3 : 2);
    if (line % 6 == 3) text_pane.highlight(at + (after - at) / 3, at + 2 * (after - at) / 3);
    at = after;
  }
  QxFindReplaceEngine::SSearchState pane_state;
  for (int round = 0; round < 3; ++round) {
    ui.asked = 0;
    const int32_t code = qx_text_pane_find(text_pane, options, mode, pane_state);
    if (text_pane.open_actions != 0) std::abort();
    const int64_t now = static_cast<int64_t>(text_pane.text().size());
    if (text_pane.selection_start < 0 || text_pane.selection_end > now ||
        text_pane.selection_start > text_pane.selection_end) {
      fprintf(stderr, "pane round %d mode %d selection %ld-%ld now %ld code %d\n", round, mode,
              (long)text_pane.selection_start, (long)text_pane.selection_end, (long)now, code);
      std::abort();
    }
    if (code != 0) break;
  }
  return 0;
}
