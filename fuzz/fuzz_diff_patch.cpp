// libFuzzer target: patch text parsed, each record applied to a text with
// the options drawn from the input (moves, reduction, direction, detection,
// with and without a rejected list, added line ends) and, when the parse
// succeeded, written in each of the three formats, parsed back and written
// again: the second text must be the first (a stop otherwise). Input: one
// option byte pair, the patch text up to a 0xFF byte, then the text to patch.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diff/text/qel_patch.h"
#include "fuzz/fuzz_foundation_input.h"

namespace {

void apply(const QelUnixDiff::SPatch& patch, const QelTextArray& text, uint8_t a, uint8_t b) {
  QelLCSDiff::OutputList pieces;
  QelUnixDiff::StringList added;
  QelUnixDiff::IndexList rejected, offsets;
  QelSavedError result;
  const uint32_t line_end = (b >> 4) % 5;
  QelUnixDiff::apply_patch(result, text, patch.items, pieces, added, line_end, a & 1, (a & 2) != 0, (a >> 2) & 15,
                           int32_t(b & 7) - 1, (a & 64) ? nullptr : &rejected, nullptr, nullptr, nullptr,
                           &offsets);
  // The pieces describe lines of the text and of the added list only.
  for (uint32_t k = 0; k < pieces.count(); ++k) {
    const QelLCSDiff::SOutput& piece = *pieces.get(k);
    const uint64_t limit = piece.kind == 0 ? text.get_token_count() : added.count();
    if (uint64_t(piece.start) + piece.count > limit) __builtin_trap();
  }
  (void)QelUnixDiff::compose_applied(text, pieces, added);
}

// The record written whole in the format; false when the writer fails.
// The normal format's header lines are never read back, so the record
// written in it carries no names or dates.
bool written(const QelUnixDiff::SPatch& patch, int32_t format, QelDescStr& out) {
  QelUnixDiff::SPatch carried = patch;
  if (format == QelUnixDiff::kFormatNormal)
    for (int s = 0; s < 2; ++s) {
      carried.names[s] = QelDescStr();
      carried.dates[s] = QelDateTime();
    }
  QelUnixDiff::LineList pieces;
  QelSavedError result;
  QelUnixDiff::write_patch_end(result, QelUnixDiff::SPatchOptions{format, 3}, carried, pieces);
  if (result.code() != 0) return false;
  QelDescStr::join(out, pieces, QelDescStr(), QelEncoding::utf8);
  return true;
}

// Write, parse, write: the same text, read without an error as one record
// (none for a normal-format record without items, which writes headers only).
void round_trip(const QelUnixDiff::SPatch& patch, int32_t format) {
  QelDescStr once;
  if (!written(patch, format, once)) return;
  QelUnixDiff::PatchList again;
  QelSavedError result;
  QelUnixDiff::parse_patch(result, once, again, nullptr);
  if (result.code() != 0 || again.count() > 1) __builtin_trap();
  QelDescStr twice;
  const QelUnixDiff::SPatch empty;
  if (!written(again.count() ? again.head()->value : empty, format, twice)) __builtin_trap();
  if (once.byte_length() != twice.byte_length() ||
      (once.byte_length() && std::memcmp(once.get_data(), twice.get_data(), once.byte_length()) != 0))
    __builtin_trap();
}

void exercise(const QelDescStr& patch_text, const QelDescStr& base, uint8_t a, uint8_t b) {
  QelUnixDiff::PatchList patches;
  QelUnixDiff::SPatchOptions options;
  QelSavedError result;
  QelUnixDiff::parse_patch(result, patch_text, patches, &options);
  const bool parsed = result.code() == 0;
  QelTextArray text;
  if (text.load(base) != 0) return;
  for (const QelUnixDiff::SPatch& patch : patches) {
    apply(patch, text, a, b);
    if (!parsed) continue;
    for (int32_t format = 0; format < 3; ++format) round_trip(patch, format);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t a = input.byte(), b = input.byte();
  const QelDescStr patch = input.piece(QelEncoding::utf8);
  const QelDescStr base = input.rest(QelEncoding::utf8);
  try {
    exercise(patch, base, a, b);
  } catch (const QelError&) {
    // Text that is no valid UTF-8 is refused by its conversions: a clear error.
  }
  return 0;
}
