// libFuzzer target: XmlSerializer::load_text over any bytes (as UTF-8 and,
// for even lengths, as UTF-16), then get_xml, get_text and cursor walks over
// whatever was read, and a parse of the text written.
#include <cstddef>
#include <cstdint>

#include <wx/init.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite.h"

namespace {

void walk(const XMLite::_tagXMLNode& node, uint32_t depth) {
  XMLite::ChildPosition cursor = nullptr;
  while (const XMLite::_tagXMLNode* child = node.next_child(cursor, true, true, true, &cursor)) {
    if (depth < 64) walk(*child, depth + 1);
    (void)node.find_child(child->name, nullptr, nullptr);
  }
  for (const XMLite::Attribute& attribute : node.attributes) (void)node.attribute_value(attribute.name);
}

void exercise(const QelDescStr& text) {
  XmlSerializer document;
  const int32_t code = document.load_text(text);
  // Whatever was read before an error stays in the tree and can be written.
  QelDescStr written = document.to_text();
  (void)document.root()->get_text();
  walk(*document.root(), 0);
  if (code == 0 && !written.is_empty()) {
    XmlSerializer again;
    (void)again.load_text(written);
    (void)again.to_text();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    exercise(QelDescStr(data, static_cast<int64_t>(size), QelEncoding::utf8));
    if (size % 2 == 0 && size > 0)
      exercise(QelDescStr(data, static_cast<int64_t>(size), QelEncoding::utf16));
  } catch (const QelError&) {
    // Conversions of invalid UTF-16 refuse the text: a clear error.
  }
  return 0;
}
