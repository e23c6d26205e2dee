// The SAX-style reader of the office extractors: the input as UTF-8 text,
// output source on, the attributes asked at every start tag. Read without
// reference decoding, the items' source texts must give back the input
// byte for byte; read with it, the reader must only end.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <wx/init.h>

#include "extractor/sax/sax_reader.h"
#include "foundation/core/qel_encoding.h"

namespace {

class Asking final : public Qel::SAX::ContentHandler {
 public:
  void add_ref() override {}
  void release() override {}
  void startElement(const QelDescStr&, const QelDescStr&, const QelDescStr& name,
                    Qel::SAX::Attributes& attributes) override {
    const int64_t n = attributes.getLength();
    for (int64_t i = -1; i <= n; ++i) {
      const QelDescStr qualified = attributes.getQName(i);
      const QelDescStr value = attributes.getValue(i);
      const bool inside = i >= 0 && i < n;
      if (attributes.is_absent(qualified) == inside || attributes.is_absent(value) == inside) std::abort();
      if (inside && attributes.getIndex(qualified) > i) std::abort();
      (void)attributes.getValue(qualified);
    }
    (void)attributes.getValue(name);
  }
  void sourceText(const QelDescStr& text) override {
    sources.append(reinterpret_cast<const char*>(text.get_data()), text.byte_length());
  }
  std::string sources;
};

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
  const QelDescStr text = QelDescStr::attached(bytes.get(), static_cast<int64_t>(size), QelEncoding::utf8);
  for (const bool resolve : {false, true}) {
    Asking handler;
    Qel::SAX::XMLReader reader;
    reader.setFeature(QelDescStr(Qel::SAX::features::output_source), true);
    reader.setFeature(QelDescStr(Qel::SAX::features::resolve_entities), resolve);
    reader.setContentHandler(&handler);
    Qel::SAX::InputSource source;
    source.set_text(text);
    reader.parse(source);
    if (!resolve && (handler.sources.size() != size || (size && std::memcmp(handler.sources.data(), data, size) != 0)))
      std::abort();
  }
  return 0;
}
