// ole_dump FILE            lists the storages and streams of a compound file,
//                          one a line: "path<TAB>type<TAB>size", in the tree's
//                          order, a storage before its entries ("storage",
//                          "stream"; the root is not listed)
// ole_dump FILE PATH       writes the stream's bytes to the standard output
// Exit 0, or 1 with the result code and description on the standard error.
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <wx/init.h>
#include <wx/string.h>

#include "extractor/ole/compound_document.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"

namespace {

using Qel::OLE::CompoundDocument;

int failed(int32_t code) {
  std::fprintf(stderr, "ole_dump: %d %s\n", code, QelSavedError(QelError(code)).get_message(false).to_wx_string().utf8_str().data());
  return 1;
}

std::string utf8(const std::u16string& units) {
  const QelDescStr text(units.data(), static_cast<int64_t>(units.size()));
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

// `open` holds the storages being listed: a storage met again inside itself
// is a tree that loops, refused with 1090 rather than listed without end.
int list(CompoundDocument& document, const std::string& path, std::set<uint32_t>& open) {
  CombStorage<CompoundDocument::SEntry> entries;
  const int32_t code = document.list_storage(QelDescStr(path.data(), static_cast<int64_t>(path.size()), QelEncoding::utf8), entries);
  if (code != QEL_OK) return failed(code);
  for (uint32_t i = 0; i < entries.count(); ++i) {
    const CompoundDocument::SEntry& entry = *entries.get(i);
    const std::string name = (path.empty() ? "" : path + "/") + utf8(entry.name());
    if (entry.type() == CompoundDocument::kStorage) {
      std::printf("%s\tstorage\t0\n", name.c_str());
      if (!open.insert(entry.index).second)
        return failed(QelError(QEL_ERR_BAD_FORMAT, u"The data format was not recognized").code());
      if (list(document, name, open) != 0) return 1;
      open.erase(entry.index);
    } else if (entry.type() == CompoundDocument::kStream) {
      std::printf("%s\tstream\t%u\n", name.c_str(), entry.size());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: ole_dump FILE [STREAM-PATH]\n");
    return 2;
  }
  QelByteStream input;
  const QelDescStr file(argv[1], -1, QelEncoding::utf8);
  int32_t code = input.open_file(file, 545).code();
  if (qel_is_error(code)) return failed(code);
  CompoundDocument document;
  try {
    code = document.open(&input);
    if (code != QEL_OK) return failed(code);
    if (argc == 2) {
      std::set<uint32_t> open;
      return list(document, "", open);
    }
    CompoundDocument::StreamIO* raw = nullptr;
    code = document.open_stream(QelDescStr(argv[2], -1, QelEncoding::utf8), &raw);
    if (code != QEL_OK) return failed(code);
    std::unique_ptr<CompoundDocument::StreamIO> stream(raw);
    char buffer[65536];
    for (;;) {
      uint64_t got = 0;
      const QelError read = stream->Read(buffer, sizeof buffer, &got);
      if (qel_is_error(read.code())) return failed(read.code());
      if (got == 0) break;
      if (std::fwrite(buffer, 1, got, stdout) != got) return 1;
    }
  } catch (const QelError& error) {
    return failed(error.code());
  }
  return 0;
}
