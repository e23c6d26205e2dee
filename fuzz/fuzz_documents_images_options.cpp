// libFuzzer target: a flag byte, then any bytes as the XML of the image
// comparison options; what reads is written (forced or not by the flag)
// and must read back equal. A failed read answers a code, never a crash.
#include <cstddef>
#include <cstdint>

#include <wx/init.h>

#include "documents/images/img_options.h"
#include "fuzz/fuzz_foundation_input.h"
#include "xml/xml_serializer.h"

namespace {

XmlSerializer::Node* first_element(XmlSerializer& serializer) {
  for (XmlSerializer::Node* child : serializer.root()->children)
    if (child->kind() == XMLite::NodeKind::element) return child;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const bool force = (input.byte() & 1) != 0;
  const QelDescStr xml = input.rest(QelEncoding::utf8);
  try {
    XmlSerializer serializer;
    if (serializer.load_text(xml) != QEL_OK) return 0;
    XmlSerializer::Node* top = first_element(serializer);
    QxBvImageDiffOptions record;
    if (!top || record.load(serializer, QelDescStr(), top) != QEL_OK) return 0;
    XmlSerializer written;
    if (record.save(written, QEL_STR(u"o"), nullptr, force) != QEL_OK) __builtin_trap();
    XmlSerializer again;
    if (again.load_text(written.to_text()) != QEL_OK) __builtin_trap();
    QxBvImageDiffOptions read;
    if (read.load(again, QelDescStr(), first_element(again)) != QEL_OK) __builtin_trap();
    if (!read.is_equal(record)) __builtin_trap();
  } catch (const QelError&) {
    // Text that is no UTF-8, refused by a conversion: a clear error.
  }
  return 0;
}
