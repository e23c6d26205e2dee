// Text streams over outside bytes: byte-order-mark and encoding detection,
// then the text read line by line, by code points and whole.
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "fuzz/fuzz_foundation_input.h"

// Sets up wx once, before the first input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_wx();
  return 0;
}

// One mode byte steers a single pass of the stream reader; the same bytes are then read whole
// through the helper function, unless the first pass threw.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const size_t n = in.left();
  // The block belongs to the input object, which outlives both streams attached to it.
  const uint8_t* bytes = in.copy(data + 1, n);
  const uint32_t fallback = fuzz::encoding_of(mode);
  try {
    QelByteStream stream;
    stream.attach_memory(bytes, n);
    QelTextStreamReader reader(stream.begin(), (mode & 8) ? fallback : QelEncoding::unspecified, (mode & 16) != 0);
    reader.prepare();
    QelDescStr line;
    // Values 0, 3 and 6 read lines, 1, 4 and 7 code points, 2 and 5 the whole text. The line flag,
    // bit 128, is thus set only for 6.
    switch ((mode >> 5) % 3) {
      case 0:
        for (int guard = 0; guard < 100000 && reader.read_line(line, mode & 128); ++guard) {
        }
        break;
      case 1: {
        uint32_t code_point = 0;
        for (int guard = 0; guard < 100000 && reader.read_code_point(&code_point); ++guard) {
        }
        break;
      }
      default:
        static_cast<void>(reader.read(line));
        break;
    }
    QelDescStr whole;
    bool mark = false;
    // A second stream, so that the reader's position does not matter.
    QelByteStream again;
    again.attach_memory(bytes, n);
    static_cast<void>(qel_read_text_stream(again, whole, fallback, true, &mark));
  } catch (const QelError&) {
  }
  return 0;
}
