// The RTF reader of the text extractor: the input read as the extractor
// reads a file (US-ASCII, no signature detection), through the extractor's
// content handler into a UTF-8 writer over a memory stream. The parse must
// end without a throw, and what it writes must be valid UTF-8.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <wx/init.h>

#include "extractor/extractor_rtf.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exactly sized copy: a read past the end is a report.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  QelByteStream input;
  input.attach_memory(bytes.get(), size);
  Qel::SAX::InputSource source;
  source.set_byte_stream(QelTextStreamReader(QelByteStreamIter(&input, 0), QelEncoding::us_ascii, false));
  QelByteStream memory;
  QelByteStreamIter at(&memory, 0);
  QelTextStreamWriter writer(&at, QelEncoding::utf8, false);
  RichTextFormatExtractor::write_text(source, writer);
  memory.flush_buffer(false);
  uint64_t length = 0;
  if (!memory.get_length(&length)) std::abort();
  std::unique_ptr<uint8_t[]> written(new uint8_t[length ? length : 1]);
  for (uint64_t position = 0; position < length;) {
    uint64_t run = 0;
    const uint8_t* p = memory.pointer_at(position, &run);
    if (!p || run == 0) std::abort();
    run = std::min(run, length - position);
    std::memcpy(written.get() + position, p, run);
    position += run;
  }
  if (!QelMbcsTool::check_utf(written.get(), length, QelEncoding::utf8)) std::abort();
  return 0;
}
