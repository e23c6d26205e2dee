// Word property lists: a version byte (0 to 2), a piece modifier (2 bytes,
// little-endian), then the bytes of a stream holding lists. The whole
// stream is applied as one list, as a length-prefixed list from its start,
// and the modifier through the 128-entry table or as a list of the stream
// (entry n at n bytes, as long as the rest). Results may only be 0 and the
// decoder's codes (1003, 1024, 1039); nothing may throw or read out of
// bounds.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "extractor/word/word_parser.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"

namespace {

using Qel::MSWord::Parser;

void check(int32_t code) {
  if (code != QEL_OK && code != QEL_ERR_INCONSISTENT && code != QEL_ERR_NO_MEMORY && code != QEL_ERR_NEED_MORE)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 16)) return 0;
  const uint32_t version = data[0] % 3;
  const uint16_t prm = static_cast<uint16_t>(data[1] | data[2] << 8);
  const size_t length = size - 3;
  // An exactly sized copy: a read past the end is a report.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(bytes.get(), data + 3, length);
  QelByteStream stream;
  stream.attach_memory(bytes.get(), length);
  QelByteStreamIter iterator(&stream, 0);

  static const Parser::SRunProperties style = [] {
    Parser::SRunProperties p;
    p.flags = Parser::kCharacterSetDiffers;
    p.font = 3;
    return p;
  }();
  Parser parser(version);
  parser.set_style_lookup([](uint16_t istd) { return istd < 16 || istd == Parser::kNoStyle ? &style : nullptr; });
  parser.set_modifier_lists([length](uint32_t n, uint64_t* position, int64_t* list_length) {
    if (n > length) return false;
    *position = n;
    *list_length = static_cast<int64_t>(length - n);
    return true;
  });
  Parser::SRunProperties properties;
  check(parser.apply_property_list(iterator, 0, static_cast<int64_t>(length), properties));
  iterator.set_position(0);
  check(parser.apply_length_prefixed_list(iterator, properties));
  check(parser.apply_piece_modifier(prm, iterator, properties));
  return 0;
}
