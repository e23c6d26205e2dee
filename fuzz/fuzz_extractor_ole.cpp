// The compound-file reader: the input opened as a compound file, the root's
// storages listed (two levels), every stream opened and read up to 64 KiB,
// then read again from the middle. Every result must be a code of the
// reader's table; nothing may throw or read out of bounds.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <wx/init.h>

#include "extractor/ole/compound_document.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"

namespace {

using Qel::OLE::CompoundDocument;

constexpr uint64_t kReadCap = 64 * 1024;

void read_streams(CompoundDocument& document, const std::u16string& path, int depth) {
  CombStorage<CompoundDocument::SEntry> entries;
  const QelDescStr text(path.data(), static_cast<int64_t>(path.size()));
  if (document.list_storage(text, entries) != QEL_OK) return;
  for (uint32_t i = 0; i < entries.count(); ++i) {
    const CompoundDocument::SEntry& entry = *entries.get(i);
    const std::u16string name = (path.empty() ? u"" : path + u"/") + entry.name();
    if (entry.type() == CompoundDocument::kStorage && depth < 2) read_streams(document, name, depth + 1);
    CompoundDocument::StreamIO* raw = nullptr;
    if (document.open_stream(QelDescStr(name.data(), static_cast<int64_t>(name.size())), &raw) != QEL_OK) continue;
    std::unique_ptr<CompoundDocument::StreamIO> stream(raw);
    std::vector<uint8_t> buffer(4096);
    uint64_t total = 0;
    while (total < kReadCap) {
      uint64_t got = 0;
      const QelError result = stream->Read(buffer.data(), buffer.size(), &got);
      if (got > buffer.size()) std::abort();
      if (result.code() != QEL_OK) break;
      total += got;
    }
    uint64_t got = 0;
    (void)stream->ReadAt(stream->Length() / 2, buffer.data(), buffer.size(), &got);
    if (got > buffer.size()) std::abort();
  }
}

}  // namespace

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
  CompoundDocument document;
  const int32_t code = document.open(&input);
  if (code != QEL_OK) {
    if (code != QEL_ERR_NEED_MORE && code != QEL_ERR_BAD_FORMAT) std::abort();
    return 0;
  }
  read_streams(document, std::u16string(), 0);
  return 0;
}
