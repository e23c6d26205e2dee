// The scanner run over outside text: a choice byte, then the text, scanned
// by the executables that the scanner builder makes of the built-in INI
// and C-like descriptions (tools/scanner_descriptions.h) with renaming and
// phrases on. The choice's low bit picks the description, the rest the
// encoding. Every token lies after the one before it and inside the text,
// the scan ends within a bound of tokens, the renamer's marks tile the text
// up to the last one, and every phrase's scope occurrences lie inside the
// text between a begin and an end of the phrase.
#include <cstdlib>

#include "compiler/qel_scanner.h"
#include "compiler/qel_scanner_builder.h"
#include "fuzz/fuzz_foundation_input.h"
#include "tools/scanner_descriptions.h"

namespace {

using namespace Qel::Compiler;
using namespace Qel::Compiler::GlobalObjectsScanner;

struct Checks : IScannerListener, IRenamingSink {
  uint64_t length = 0, bound = 0, count = 0, previous_end = 0;
  bool in_phrase = false, second = false;
  uint64_t last_mark_end = 0;
  void begin_phrase(uint8_t tag) override {
    if (in_phrase || tag != 0) std::abort();
    in_phrase = true;
  }
  void end_phrase() override {
    if (!in_phrase) std::abort();
    in_phrase = false;
  }
  void scope(int32_t, uint64_t start, uint64_t size) override {
    if (!in_phrase || start > length || size > length - start) std::abort();
  }
  void token(int32_t, uint64_t start, uint64_t size, int32_t kind) override {
    if (++count > bound || start != previous_end || size > length - start || kind < 0 || kind > 2) std::abort();
    previous_end = start + size;
  }
  void begin_range(uint64_t) override {}
  void end_range(uint64_t) override {}
  void mark(uint16_t, uint64_t position) override {
    if (!second && position != last_mark_end) std::abort();  // a gap or an overlap
    if (second) last_mark_end = position;
    second = !second;
  }
};

const SExecutableDescription& executable(bool ini) {
  static const auto make = [](const SScannerDescription& d) {
    SExecutableDescription x;
    QelSavedError result;
    if (build(result, d, x, nullptr, nullptr) != 0) std::abort();
    return x;
  };
  static const scanner_descriptions::ini::Description ini_description = scanner_descriptions::ini::make();
  static const SExecutableDescription ini_executable = make(ini_description.description);
  static const SExecutableDescription c_executable = make(scanner_descriptions::c_like());
  return ini ? ini_executable : c_executable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_wx();
  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const bool ini = (choice & 1) != 0;
  const uint8_t form = static_cast<uint8_t>(choice >> 1);
  const uint32_t encoding = form % 8 == 7 ? QelEncoding::raw_bytes : fuzz::encoding_of(form);
  const SExecutableDescription& x = executable(ini);
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(in.rest(encoding)));
  Checks checks;
  Parser configuration = make_configuration(
      x, ini ? static_cast<int32_t>(scanner_descriptions::ini::error) : static_cast<int32_t>(c_like_lexer::error));
  configuration.listener = &checks;
  configuration.renaming_sink = &checks;
  try {
    ContinuationHolder holder;
    int32_t result = 0;
    checks.length = text->get_length();
    // A matcher gives at most two tokens for a stretch of at least one unit.
    checks.bound = 2 * checks.length + 4;
    scan(configuration, result, text.get(), kScanRename | kScanPhrases, holder);
    if (result != 0 || checks.in_phrase || checks.previous_end != checks.length) std::abort();
  } catch (const QelError&) {
    // Text the encoding cannot carry: reported, nothing kept.
  }
  return 0;
}
