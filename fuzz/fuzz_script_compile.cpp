// libFuzzer target: any bytes as UTF-8 script source are compiled; a script
// that compiles is written as VQIT (UTF-8 and UTF-16 strings), must read back
// equal (UTF-8 may refuse lone surrogates, writing nothing), and runs with an
// instruction budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "fuzz_foundation_input.h"
#include "fuzz_script_budget.h"
#include "script/qel_script_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_wx();
  fuzz::Input input(data, size);
  QelDescStr source = input.rest(QelEncoding::utf8);
  auto* script = new QelInterpretText(nullptr);
  script->add_reference();
  QelSyntaxErrorInfo error;
  bool ok = false;
  try {
    ok = compile_script_text(source, *script, error);
  } catch (const QelError&) {
    ok = false;  // source that is no UTF-8
  }
  if (ok) {
    for (uint32_t encoding : {QelEncoding::utf8, QelEncoding::utf16}) {
      QelByteStream stream;
      QelByteStreamIter out = stream.begin();
      // UTF-8 cannot carry a lone surrogate (a string or name escape):
      // such a script is refused, without a byte written.
      if (!script->write_binary(out, encoding)) {
        if (encoding == QelEncoding::utf16 || stream.raw_length() != 0) std::abort();
        continue;
      }
      std::string bytes(static_cast<size_t>(stream.raw_length()), '\0');
      // What was written must read back whole.
      if (!stream.read_exactly_at(0, bytes.data(), bytes.size())) std::abort();
      QelByteStream in_stream;
      in_stream.attach_memory(bytes.data(), bytes.size());
      QelByteStreamIter in = in_stream.begin();
      auto* loaded = new QelInterpretText(nullptr);
      loaded->add_reference();
      if (loaded->read_binary(in) != 0 || !loaded->is_equal(*script)) std::abort();
      loaded->release();
    }
    fuzz::run_with_budget(*script, 10000);
  } else {
    (void)format_syntax_error(error);
  }
  script->release();
  return 0;
}
