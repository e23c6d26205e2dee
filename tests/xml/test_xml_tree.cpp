// The XML document tree: node operations, cursors, texts and XML output.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite.h"
#include "xml_test_util.h"

using XMLite::_tagXMLNode;
using XMLite::NodeKind;
using xml_test::bytes;
using xml_test::dump;
using xml_test::utf8;

namespace {

std::string xml_of(const _tagXMLNode& node) { return bytes(node.get_xml()); }

// The start of a node's name alone decides its kind, so each case is just a name and the kind
// expected for it. The near misses matter most: "!--" is already a comment, while "!-" with one
// dash is still a declaration, and a lone "#" is a text node with empty text.
TEST(XmlTree, KindsFollowTheName) {
  const std::pair<const char*, NodeKind> cases[] = {
      {"", NodeKind::unnamed},          {"#text", NodeKind::text},         {"#", NodeKind::text},
      {"?xml", NodeKind::processing},   {"!-- c -", NodeKind::comment},    {"!--", NodeKind::comment},
      {"!DOCTYPE", NodeKind::declaration}, {"!-", NodeKind::declaration}, {"a", NodeKind::element},
  };
  for (const auto& [name, kind] : cases) {
    _tagXMLNode node(utf8(name));
    EXPECT_EQ(node.kind(), kind) << name;
  }
  // UTF-16 text leaves the node's name in UTF-16, so the kind check has to recognise the leading
  // "#" in two-byte units as well as in UTF-8.
  _tagXMLNode wide;
  wide.set_text(QEL_STR(u"x"));
  EXPECT_EQ(wide.kind(), NodeKind::text);
  EXPECT_EQ(wide.name.get_encoding(), QelEncoding::utf16);
}

TEST(XmlTree, OutputIsExactlyTheTree) {
  _tagXMLNode a(utf8("a"));
  EXPECT_EQ(xml_of(a), "<a/>");
  // The writer puts a space after the last attribute, before "/>" or ">", and none when there are
  // no attributes. The expected strings here depend on that exact layout.
  a.set_attribute(utf8("b"), utf8("x<y"));
  EXPECT_EQ(xml_of(a), "<a b=\"x&lt;y\" />");
  // Setting a name that is already present replaces its value in place; a second b would show up
  // in the next expected string.
  a.set_attribute(utf8("b"), utf8("1"));
  a.append_text(utf8("x"));
  EXPECT_EQ(xml_of(a), "<a b=\"1\" >x</a>");
  a.append_element(utf8("c"))->set_attribute(QEL_STR(u"q"), QEL_STR(u"\"&'<>\u00e9"));
  EXPECT_EQ(xml_of(a), "<a b=\"1\" >x<c q=\"&quot;&amp;&apos;&lt;&gt;\u00e9\" /></a>");

  // The caller owns the node that create_text_node returns, hence the unique_ptr.
  std::unique_ptr<_tagXMLNode> text(_tagXMLNode::create_text_node(utf8("a&b")));
  EXPECT_EQ(xml_of(*text), "a&amp;b");
  EXPECT_EQ(bytes(text->get_text()), "a&b");
  // Without escaping the text is written as it is.
  XMLite::OutputOptions raw;
  raw.escape = false;
  EXPECT_EQ(bytes(text->get_xml(raw)), "a&b");

  // A comment's name keeps its opening "!--" and the first of the two closing dashes. The writer
  // puts "<" before it and "->" after it, so "!-- note -" comes out as "<!-- note -->".
  EXPECT_EQ(xml_of(_tagXMLNode(utf8("!-- note -"))), "<!-- note -->");
  _tagXMLNode pi(utf8("?xml"));
  pi.set_attribute(utf8("version"), utf8("1.0"));
  EXPECT_EQ(xml_of(pi), "<?xml version=\"1.0\" ?>");
  // An unnamed node writes only its children; without any, nothing.
  _tagXMLNode unnamed;
  EXPECT_EQ(xml_of(unnamed), "");
  unnamed.append_element(utf8("p"));
  unnamed.append_text(utf8("t"));
  EXPECT_EQ(xml_of(unnamed), "<p/>t");
  // Control characters other than the dropped U+0000 are written as they are.
  std::unique_ptr<_tagXMLNode> control(_tagXMLNode::create_text_node(QelDescStr(
      reinterpret_cast<const uint8_t*>("a\x01\x00\tb"), 5, QelEncoding::utf8)));
  // The length of 5 is passed explicitly because the zero byte in the middle would end a C string.
  // Of the five bytes a, 01, 00, tab and b, four remain.
  EXPECT_EQ(xml_of(*control), std::string("a\x01\tb"));
}

TEST(XmlTree, ParsedDocumentsWriteBackUnchanged) {
  // These inputs are already in the writer's own layout, with a space after the last attribute and
  // ">" escaped in values. A document spaced differently would load but not compare equal. Line
  // breaks between nodes must survive too.
  const char* documents[] = {
      "<?xml version=\"1.0\" ?><r/>",
      "<!--x-->",
      "<?xml version=\"1.0\" ?>\n<!-- c -->\n<r a=\"1\" b=\"&lt;&amp;&gt;\" >\n  <i/>text&amp;<j k=\"\" /></r>\n",
      "<a>\u263a\u00e9</a>",
  };
  for (const char* text : documents) {
    XmlSerializer document;
    ASSERT_EQ(document.load_text(utf8(text)), 0) << text;
    EXPECT_EQ(bytes(document.to_text()), text);
  }
  XmlSerializer document;
  ASSERT_EQ(document.load_text(utf8("<a>x<b>y</b><!--c-->z<?p a=\"1\"?></a>")), 0);
  // The root is an unnamed holder for the top-level nodes, so the document's own element is its
  // first child.
  const _tagXMLNode* a = document.root()->children.head()->value;
  // The text is gathered from the whole subtree in document order: x, then y from inside b, then
  // z. The comment and the processing instruction add nothing.
  EXPECT_EQ(bytes(a->get_text()), "xyz");
  EXPECT_EQ(bytes(document.to_text(a->children.head()->next->value)), "<b>y</b>");
}

TEST(XmlTree, AttributesKeepOrderAndDuplicates) {
  XmlSerializer document;
  ASSERT_EQ(document.load_text(utf8("<a x=\"1\" y=\"2\" x=\"3\"/>")), 0);
  _tagXMLNode* a = document.root()->children.head()->value;
  // Loading accepts the repeated x, and a lookup by name stops at the first one. Setting x
  // therefore changes 1 to 9 and leaves the later x=3 alone.
  EXPECT_EQ(bytes(*a->attribute_value(utf8("x"))), "1");
  a->set_attribute(QEL_STR(u"x"), QEL_STR(u"9"));
  EXPECT_EQ(dump(*a), "a{x=9,y=2,x=3}");
  EXPECT_EQ(a->attribute_value(utf8("z")), nullptr);
  a->set_attribute(utf8("z"), utf8("new"));
  EXPECT_EQ(dump(*a), "a{x=9,y=2,x=3,z=new}");
  EXPECT_EQ(a->find_attribute(utf8("z"))->owner, a);
  EXPECT_EQ(a->find_attribute(utf8("z"))->value.get_encoding(), QelEncoding::utf8);

  _tagXMLNode other(utf8("o"));
  XMLite::Attribute* foreign = other.set_attribute(utf8("x"), utf8("1"));
  // The foreign attribute has the name x, which a has too, yet it is refused: removal goes by the
  // attribute object and not by its name.
  EXPECT_FALSE(a->remove_attribute(foreign));
  EXPECT_TRUE(a->remove_attribute(a->find_attribute(utf8("x"))));
  // Only the first x is gone. The duplicate x=3 stays and is now the one a lookup would find.
  EXPECT_EQ(dump(*a), "a{y=2,x=3,z=new}");
  a->clear_attributes();
  EXPECT_EQ(dump(*a), "a");
}

TEST(XmlTree, CodeNamesInUtf16FindTreeNamesInUtf8) {
  // The code names members in UTF-16; the tree holds UTF-8. Lookups
  // compare the two without converting while both are ASCII, and through
  // code points beyond: a prefix, a case difference or another character
  // never matches.
  XmlSerializer document;
  ASSERT_EQ(document.load_text(utf8("<a item=\"1\" items=\"2\" \xC3\xA9t\xC3\xA9=\"3\" ab=\"4\">"
                                     "<ite/><Item/><item/><\xC3\xA9t\xC3\xA9/></a>")),
            0);
  _tagXMLNode* a = document.root()->children.head()->value;
  const std::pair<const char16_t*, const char*> attributes[] = {
      {u"item", "1"}, {u"items", "2"}, {u"\u00e9t\u00e9", "3"}, {u"ab", "4"},
      {u"it", nullptr}, {u"itemss", nullptr}, {u"ITEM", nullptr}, {u"\u00e9t", nullptr}, {u"a", nullptr},
      {u"\u00e9t\u00e9s", nullptr}, {u"ab\u00e9", nullptr},
  };
  for (const auto& [name, value] : attributes) {
    const QelDescStr* found = a->attribute_value(QelDescStr(name));
    if (!value) {
      EXPECT_EQ(found, nullptr) << bytes(QelDescStr(name));
    } else {
      ASSERT_NE(found, nullptr) << value;
      EXPECT_EQ(bytes(*found), value);
    }
  }
  const std::pair<const char16_t*, const char*> children[] = {
      {u"item", "item"}, {u"Item", "Item"}, {u"ite", "ite"}, {u"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
      {u"it", nullptr},  {u"items", nullptr}, {u"\u00e9", nullptr},
  };
  for (const auto& [name, expected] : children) {
    // A null start searches from the first child, and a null third argument means no cursor is
    // wanted. Since Item stands before item in the tree, a search that ignored case would return
    // the wrong node for "item".
    _tagXMLNode* found = a->find_child(QelDescStr(name), nullptr, nullptr);
    if (!expected) {
      EXPECT_EQ(found, nullptr) << bytes(QelDescStr(name));
    } else {
      ASSERT_NE(found, nullptr) << expected;
      EXPECT_EQ(bytes(found->name), expected);
    }
  }
}

TEST(XmlTree, Utf16NamesAndValuesAreWrittenAsUtf8) {
  // ASCII texts are narrowed; others go through the general conversion.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"plain", "plain"}, {u"x", "x"}, {u"caf\u00e9", "caf\xC3\xA9"}, {u"\u20ac1", "\xE2\x82\xAC" "1"},
      {u"a\U0001D11Eb", "a\xF0\x9D\x84\x9E" "b"}, {u"\x7f", "\x7f"},
  };
  for (const auto& [text, expected] : cases) {
    _tagXMLNode node(utf8("n"));
    XMLite::Attribute* attribute = node.set_attribute(QelDescStr(text), QelDescStr(text));
    EXPECT_EQ(bytes(attribute->name), expected);
    EXPECT_EQ(attribute->name.get_encoding(), QelEncoding::utf8);
    EXPECT_EQ(bytes(attribute->value), expected);
    EXPECT_EQ(attribute->value.get_encoding(), QelEncoding::utf8);
    _tagXMLNode* child = node.append_element(QelDescStr(text));
    EXPECT_EQ(bytes(child->name), expected);
  }
}

TEST(XmlTree, CursorsVisitEachMatchOnce) {
  XmlSerializer document;
  ASSERT_EQ(document.load_text(utf8("<r><i n=\"1\"/>t<?p a=\"1\"?><i n=\"2\"/><!--c--><j/><i n=\"3\"/></r>")), 0);
  const _tagXMLNode* r = document.root()->children.head()->value;
  std::vector<std::string> seen;
  // The cursor is both the place to start from and the place where the next start is stored. Null
  // means the first child.
  XMLite::ChildPosition cursor = nullptr;
  while (const _tagXMLNode* i = r->find_child(utf8("i"), cursor, &cursor)) seen.push_back(dump(*i));
  EXPECT_EQ(seen, (std::vector<std::string>{"i{n=1}", "i{n=2}", "i{n=3}"}));
  // The end position has to differ from null. If it were null, the next call would start over at
  // the first child and the loop above would never finish.
  EXPECT_EQ(cursor, XMLite::end_position());
  XMLite::ChildPosition next = nullptr;
  EXPECT_EQ(r->find_child(utf8("i"), XMLite::end_position(), &next), nullptr);
  // A match that is not the last child gives the position after it.
  ASSERT_NE(r->find_child(utf8("j"), nullptr, &next), nullptr);
  EXPECT_EQ(dump(*next->value), "i{n=3}");
  // Any kind of node is found by its name.
  EXPECT_NE(r->find_child(utf8("#t"), nullptr, &next), nullptr);

  // Elements are returned whatever the flags say; each flag adds one more group of nodes. Comments
  // come with the declarations flag, as the last expectation shows.
  auto walk = [&](bool text, bool processing, bool declarations) {
    std::string out;
    XMLite::ChildPosition at = nullptr;
    while (const _tagXMLNode* n = r->next_child(at, text, processing, declarations, &at)) out += dump(*n) + " ";
    return out;
  };
  EXPECT_EQ(walk(false, false, false), "i{n=1} i{n=2} j i{n=3} ");
  EXPECT_EQ(walk(true, false, false), "i{n=1} 't' i{n=2} j i{n=3} ");
  EXPECT_EQ(walk(false, true, false), "i{n=1} ?p{a=1} i{n=2} j i{n=3} ");
  EXPECT_EQ(walk(false, false, true), "i{n=1} i{n=2} !--c- j i{n=3} ");
}

TEST(XmlTree, ChildrenAndTextNodes) {
  _tagXMLNode a(utf8("a"));
  _tagXMLNode* b = a.append_element(QEL_STR(u"b\u00e9"));
  EXPECT_EQ(b->parent, &a);
  EXPECT_EQ(b->name.get_encoding(), QelEncoding::utf8);
  a.append_text(utf8("x"));
  a.append_text(utf8("y"));
  // Texts appended one after the other stay separate nodes, and get_text joins them.
  EXPECT_EQ(dump(a), "a(b\u00e9,'x','y')");
  EXPECT_EQ(bytes(a.get_text()), "xy");
  _tagXMLNode stranger(utf8("s"));
  // The stranger lives on the stack and has no parent, so the call must refuse it and leave a
  // unchanged.
  EXPECT_FALSE(a.remove_child(&stranger));
  EXPECT_TRUE(a.remove_child(b));
  EXPECT_EQ(dump(a), "a('x','y')");
  // set_text turns a node into a text node and drops its attributes and
  // children.
  a.set_attribute(utf8("k"), utf8("v"));
  a.set_text(utf8("plain"));
  EXPECT_EQ(dump(a), "'plain'");
  EXPECT_EQ(bytes(a.get_text()), "plain");
  a.clear_children();
  EXPECT_TRUE(a.children.is_empty());
}

TEST(XmlTree, EncodeComparesWholeUnits) {
  const XMLite::EntityTable& table = XMLite::EntityTable::shared();
  // Nothing to escape: the same bytes come back, not a copy.
  QelDescStr plain = utf8("plain \u00e9 text");
  QelDescStr same = table.encode(plain);
  EXPECT_EQ(same.get_data(), plain.get_data());
  EXPECT_EQ(bytes(table.encode(utf8("a<b>&\"'"))), "a&lt;b&gt;&amp;&quot;&apos;");
  // U+2026 and U+263C have the low bytes of "&" and "<".
  QelDescStr wide = QEL_STR(u"\u2026\u263c&<");
  QelDescStr escaped = table.encode(wide);
  EXPECT_EQ(escaped.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(bytes(escaped), "\u2026\u263c&amp;&lt;");
  QelDescStr nothing = QEL_STR(u"\u2026\u263c");
  EXPECT_EQ(table.encode(nothing).get_data(), nothing.get_data());
  // The result keeps the encoding of its input, so the inserted entities must be written in the
  // same unit size and byte order.
  for (uint32_t encoding : {QelEncoding::utf16_swapped, QelEncoding::utf32, QelEncoding::utf32_swapped}) {
    QelDescStr other = wide.get_converted(encoding, 1);
    QelDescStr out = table.encode(other);
    EXPECT_EQ(out.get_encoding(), encoding);
    EXPECT_EQ(bytes(out), "\u2026\u263c&amp;&lt;") << encoding;
  }
  // U+0000 is dropped in every form.
  const char16_t with_zero[] = {u'a', 0, u'<', 0};
  // The length of 3 covers a, the zero and "<"; the last zero of the array is not part of the
  // string.
  EXPECT_EQ(bytes(table.encode(QelDescStr(with_zero, 3))), "a&lt;");
  EXPECT_EQ(bytes(table.encode(QelDescStr(reinterpret_cast<const uint8_t*>("a\0b"), 3, QelEncoding::utf8))), "ab");
  // A text node of UTF-16 text is written escaped in UTF-8.
  _tagXMLNode node;
  node.set_text(wide);
  EXPECT_EQ(bytes(node.get_xml()), "\u2026\u263c&amp;&lt;");
  EXPECT_EQ(node.get_xml().get_encoding(), QelEncoding::utf8);
  EXPECT_EQ(bytes(node.get_text()), "\u2026\u263c&<");
}

TEST(XmlTree, DeepTreesNeedNoDeepStack) {
  // Far deeper than any parse allows: built, written, read and freed with
  // explicit stacks.
  constexpr int kDepth = 100000;
  auto root = std::make_unique<_tagXMLNode>(utf8("d"));
  _tagXMLNode* at = root.get();
  // The loop starts at 1 because the root is the first level, which gives exactly kDepth elements.
  for (int i = 1; i < kDepth; ++i) at = at->append_element(utf8("d"));
  at->append_text(utf8("x"));
  QelDescStr xml = root->get_xml();
  // Each element takes 7 bytes, 3 for "<d>" and 4 for "</d>", and the text adds 1, so 700001 in
  // total. The innermost element needs that text, since an empty one would be written as the 4
  // bytes "<d/>".
  EXPECT_EQ(xml.byte_length(), static_cast<uint32_t>(kDepth * 7 + 1));
  EXPECT_EQ(bytes(root->get_text()), "x");
  // Freeing the tree is part of the test: a destructor that called itself for each level would
  // risk running out of stack here.
  root.reset();
}

TEST(XmlSerializerDocument, ResetAndText) {
  XmlSerializer document;
  EXPECT_EQ(bytes(document.to_text()), "");
  // With true, the document starts out holding the XML declaration as a child of the root, so an
  // element appended to the root is written after it. With false, the root is left empty and
  // unnamed.
  document.reset(true);
  EXPECT_EQ(bytes(document.to_text()), "<?xml version=\"1.0\" ?>");
  document.root()->append_element(utf8("r"))->set_attribute(utf8("a"), utf8("1"));
  EXPECT_EQ(bytes(document.to_text()), "<?xml version=\"1.0\" ?><r a=\"1\" />");
  EXPECT_EQ(bytes(document.to_text(document.root())), "<?xml version=\"1.0\" ?><r a=\"1\" />");
  document.reset(false);
  EXPECT_TRUE(document.root()->children.is_empty());
  EXPECT_TRUE(document.root()->name.is_empty());
}

}  // namespace
