// The jpeg reader over any bytes (fuzz_documents_images_decode.h).
#include "fuzz_documents_images_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_images::run(QxImagesDiff::decode_jpeg, data, size);
}
