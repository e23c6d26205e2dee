// libFuzzer target: XmlSerializer::load_text over any bytes (as UTF-8 and,
// for even lengths, as UTF-16), then get_xml, get_text and cursor walks over
// whatever was read. The invariant checked: a text the parser accepts is
// written by get_xml as a text that parses again, to the same tree node by
// node (names, attributes with their values in order, children), and that
// writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

bool same_bytes(const QelDescStr& a, const QelDescStr& b) {
  return a.byte_length() == b.byte_length() &&
         (a.byte_length() == 0 || std::memcmp(a.get_data(), b.get_data(), a.byte_length()) == 0);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "XML round trip: %s\n", what);
  std::abort();
}

// The two trees, node by node, without recursion (trees nest up to the
// parser's depth limit).
void expect_same_tree(const XMLite::_tagXMLNode& first, const XMLite::_tagXMLNode& second) {
  std::vector<std::pair<const XMLite::_tagXMLNode*, const XMLite::_tagXMLNode*>> pending{{&first, &second}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (!same_bytes(a->name, b->name)) fail("a node's name changed");
    if (a->attributes.count() != b->attributes.count()) fail("a node's attribute count changed");
    auto attribute = b->attributes.begin();
    for (const XMLite::Attribute& mine : a->attributes) {
      if (!same_bytes(mine.name, attribute->name)) fail("an attribute's name changed");
      if (!same_bytes(mine.value, attribute->value)) fail("an attribute's value changed");
      ++attribute;
    }
    if (a->children.count() != b->children.count()) fail("a node's child count changed");
    auto child = b->children.begin();
    for (const XMLite::_tagXMLNode* mine : a->children) {
      if (mine->parent != a || (*child)->parent != b) fail("a child's parent is wrong");
      pending.emplace_back(mine, *child);
      ++child;
    }
  }
}

void exercise(const QelDescStr& text) {
  XmlSerializer document;
  const int32_t code = document.load_text(text);
  // Whatever was read before an error stays in the tree and can be written.
  QelDescStr written = document.to_text();
  (void)document.root()->get_text();
  walk(*document.root(), 0);
  if (code != 0) return;
  XmlSerializer again;
  if (written.is_empty()) {
    if (!document.root()->children.is_empty()) fail("a tree with nodes wrote nothing");
    return;
  }
  if (again.load_text(written) != 0) fail("the written text does not parse");
  expect_same_tree(*document.root(), *again.root());
  if (!same_bytes(again.to_text(), written)) fail("the tree read back writes other bytes");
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
