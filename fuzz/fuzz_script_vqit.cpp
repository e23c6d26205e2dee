// libFuzzer target: any bytes as a VQIT file; what loads runs with an
// instruction budget and is written again.
#include <cstddef>
#include <cstdint>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "fuzz_foundation_input.h"
#include "fuzz_script_budget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_wx();
  fuzz::Input input(data, size);
  const uint8_t* bytes = input.copy(data, size);
  QelByteStream stream;
  stream.attach_memory(bytes, size);
  QelByteStreamIter in = stream.begin();
  auto* script = new QelInterpretText(nullptr);
  script->add_reference();
  if (script->read_binary(in) == 0) {
    QelByteStream copy;
    QelByteStreamIter out = copy.begin();
    (void)script->write_binary(out, QelEncoding::utf8);
    fuzz::run_with_budget(*script, 10000);
  }
  script->release();
  return 0;
}
