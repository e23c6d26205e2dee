// The Word binary document parser: the input as a plain file (its own
// WordDocument and table stream) and wrapped by the harness in a compound
// file whose "WordDocument", "1Table" and "0Table" entries all name its
// bytes. Each is opened and parsed twice: with a handler that discards
// everything, and through the extractor's content handler into a UTF-8
// writer over memory. Results may only be 0 or error codes; a failure of
// the text's reading is thrown as QelError, nothing else may leave.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <wx/init.h>

#include "extractor/extractor_word.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kEnd = 0xFFFFFFFEu;
constexpr uint32_t kFree = 0xFFFFFFFFu;
// The FAT's one sector holds 128 entries: itself, the directory, the data.
constexpr size_t kMaxWrapped = (kSector / 4 - 2) * kSector;

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void entry(std::vector<uint8_t>& b, size_t at, const char* name, uint8_t type, uint32_t left, uint32_t right,
           uint32_t child, uint32_t start, uint32_t size) {
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n; ++i) b[at + 2 * i] = static_cast<uint8_t>(name[i]);
  put16(b, at + 64, static_cast<uint16_t>(2 * (n + 1)));
  b[at + 66] = type;
  b[at + 67] = 1;  // black
  put32(b, at + 68, left);
  put32(b, at + 72, right);
  put32(b, at + 76, child);
  put32(b, at + 116, start);
  put32(b, at + 120, size);
}

// A version-3 compound file with 512-byte sectors and a mini-stream cutoff
// of 0, so that the data lies in normal sectors from sector 2 on.
std::vector<uint8_t> wrapped(const uint8_t* data, size_t size) {
  const uint32_t sectors = static_cast<uint32_t>((size + kSector - 1) / kSector);
  std::vector<uint8_t> b(kSector * (3 + static_cast<size_t>(sectors)), 0);
  static const uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(b.data(), kSignature, sizeof kSignature);
  put16(b, 0x18, 0x3E);
  put16(b, 0x1A, 3);
  put16(b, 0x1C, 0xFFFE);
  put16(b, 0x1E, 9);
  put16(b, 0x20, 6);
  put32(b, 0x2C, 1);     // FAT sectors
  put32(b, 0x30, 1);     // the directory's first sector
  put32(b, 0x38, 0);     // mini-stream cutoff
  put32(b, 0x3C, kEnd);  // no MiniFAT
  put32(b, 0x44, kEnd);  // no DIFAT sectors
  for (uint32_t i = 0; i < 109; ++i) put32(b, 0x4C + 4 * i, i == 0 ? 0 : kFree);
  const size_t fat = kSector;
  for (uint32_t i = 0; i < kSector / 4; ++i) put32(b, fat + 4 * i, kFree);
  put32(b, fat, 0xFFFFFFFDu);  // the FAT's own sector
  put32(b, fat + 4, kEnd);     // the directory
  for (uint32_t s = 0; s < sectors; ++s) put32(b, fat + 4 * (2 + s), s + 1 < sectors ? 3 + s : kEnd);
  const size_t dir = 2 * kSector;
  const uint32_t start = sectors ? 2 : kEnd;
  const uint32_t length = static_cast<uint32_t>(size);
  entry(b, dir, "Root Entry", 5, kFree, kFree, 1, kEnd, 0);
  // Names ordered by length, then by their units.
  entry(b, dir + 128, "WordDocument", 2, 2, kFree, kFree, start, length);
  entry(b, dir + 256, "1Table", 2, 3, kFree, kFree, start, length);
  entry(b, dir + 384, "0Table", 2, kFree, kFree, kFree, start, length);
  if (size) std::memcpy(b.data() + 3 * kSector, data, size);
  return b;
}

void check(int32_t code) {
  if (code != QEL_OK && !qel_is_error(code)) std::abort();
}

void parse_all(const uint8_t* bytes, size_t size) {
  QelByteStream input;
  input.attach_memory(bytes, size);
  Qel::MSWord::Parser parser;
  const int32_t opened = parser.open(&input);
  check(opened);
  if (qel_is_error(opened)) return;
  try {
    Qel::MSWord::ContentHandler discard;
    check(parser.parse(discard, Qel::MSWord::Parser::kAllParts));
  } catch (const QelError& error) {
    check(error.code());
  }
  QelByteStream memory;
  QelByteStreamIter at(&memory, 0);
  QelTextStreamWriter writer(&at, QelEncoding::utf8, false);
  MSOfficeDocExtractor::WordContentHandler handler(&writer);
  try {
    check(parser.parse(handler, Qel::MSWord::Parser::kAllParts));
  } catch (const QelError& error) {
    check(error.code());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxWrapped) return 0;
  // Exactly sized copies: a read past the end is a report.
  std::unique_ptr<uint8_t[]> plain(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(plain.get(), data, size);
  parse_all(plain.get(), size);
  const std::vector<uint8_t> compound = wrapped(data, size);
  std::unique_ptr<uint8_t[]> file(new uint8_t[compound.size()]);
  std::memcpy(file.get(), compound.data(), compound.size());
  parse_all(file.get(), compound.size());
  return 0;
}
