// Small value codecs over outside text: base64, LEB128, GUIDs, colours and
// hexadecimal strings.
#include <vector>

#include "foundation/text/qel_codecs.h"
#include "fuzz/fuzz_foundation_input.h"

// The first byte picks a text encoding; the remaining bytes go through the codecs twice, raw to
// the LEB128 readers and the base64 encoder, and as text to the parsers. Results are dropped and a
// QelError is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Input in(data, size);
  const uint32_t encoding = fuzz::encoding_of(in.byte());
  const size_t n = in.left();
  const uint8_t* bytes = in.copy(data + 1, n);
  try {
    // LEB128, with and without resumption.
    for (size_t position = 0; position < n;) {
      uint32_t resume = 0;
      const size_t before = position;
      qel_read_varuint(bytes, n, position, &resume);
      // A read that consumes nothing would repeat forever.
      if (position == before) break;
    }
    // Its own try, so that a throw here ends only this loop and the text codecs below still run.
    try {
      size_t position = 0;
      while (position < n) qel_read_varint(bytes, n, position);
    } catch (const QelError&) {
    }
    const QelDescStr text = in.rest(encoding);
    QelGuid guid;
    static_cast<void>(QelGuid::parse(text, guid));
    QelColour colour;
    static_cast<void>(colour.parse(text));
    QelDescStr decoded;
    static_cast<void>(qel_bytes_from_hex(text, decoded));
    std::vector<uint8_t> out(n + 4);
    int32_t error = 0;
    qel_base64_decode(text, out.data(), out.size(), &error);
    qel_base64_encode(bytes, n);
    try {
      // Two digits make one byte: 7 units of text ask for 3 bytes.
      static_cast<void>(decode_hexadecimal_string(text, out.data(), static_cast<size_t>(text.length() / 2)));
    } catch (const QelError&) {
    }
  } catch (const QelError&) {
  }
  return 0;
}
