// The XML parser: the documents the system reads, its permissive contracts,
// and the texts it refuses without reading past their end.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite.h"
#include "xml_test_util.h"

using xml_test::dump_document;
using xml_test::utf8;

namespace {

struct ParseCase {
  const char* text;
  int32_t code;
  const char* tree;  // dump of the top-level nodes (checked on success)
};

// Parses bytes that lie alone in a heap block of exactly their size, so
// that AddressSanitizer sees any read past the end of the text.
int32_t parse_exact(XmlSerializer& document, const std::string& text) {
  auto* block = new uint8_t[text.size()];
  std::memcpy(block, text.data(), text.size());
  QelDescStr attached = QelDescStr::attached(block, static_cast<int64_t>(text.size()), QelEncoding::utf8);
  int32_t code = document.load_text(attached);
  attached.release();
  delete[] block;
  return code;
}

TEST(XmlParser, DocumentsAndContracts) {
  const ParseCase cases[] = {
      {"<?xml version=\"1.0\" ?>\n<a/>", 0, "?xml{version=1.0},'\n',a"},
      {"<a>x &lt;&#65;&#x42;&bogus; y</a>", 0, "a('x <AB&bogus; y')"},
      {"<a b='1' c=2 d ></a>", 0, "a{b=1,c=2,d=}"},
      {"<a>\n  <b/>\n</a>", 0, "a('\n  ',b,'\n')"},
      {"<a><b>text", QEL_ERR_XML_FORMAT, ""},  // cut: the elements left open
      {"<!-- note -->", 0, "!-- note -"},
      {"<a>x</a >", 0, "a('x'),'>'"},
      // A backslash escapes nothing: the value ends at the quote after it.
      {"<a b=\"x\\\" c=\"2\"/>", 0, "a{b=x\\,c=2}"},
      // No single-root check; whitespace between tags is text.
      {"<a/> <b/>", 0, "a,' ',b"},
      // Duplicate attributes, attributes without "=" and a lone "&".
      {"<a x=\"1\" x=\"2\" y />", 0, "a{x=1,x=2,y=}"},
      // An attribute name runs to a space or "=": "y/>" has neither.
      {"<a y/>", QEL_ERR_XML_FORMAT, ""},
      // "?>" ends a processing instruction without attributes.
      {"<?p?><a b=\"1\"/>", 0, "?p,a{b=1}"},
      {"<a>fish & chips &amp</a>", 0, "a('fish & chips &amp')"},
      {"<a v=\"&quot;&apos;&gt;&#x263c;&#X41;&#9;\"/>", 0, "a{v=\"'>\u263c" "A\t}"},
      // Digits that do not read, or a reference without ";", stay as they are.
      {"<a>&#65 &#x; &#; &#-1; &#1x; &#65</a>", 0, "a('&#65 &#x; &#; &#-1; &#1x; &#65')"},
      {"<a>&#x10FFFF;&#128512;</a>", 0, "a('\U0010FFFF\U0001F600')"},
      // Texts and values are not trimmed; entity-free texts of blanks stay.
      {"<a b=\" x \">  </a>", 0, "a{b= x }('  ')"},
      // Non-ASCII bytes pass through unchanged.
      {"<\u00e9l\u00e8ve nom=\"\u65e5\u672c\">\u263a</\u00e9l\u00e8ve>", 0,
       "\u00e9l\u00e8ve{nom=\u65e5\u672c}('\u263a')"},
      // Processing instructions end with "?>".
      {"<?pi a=\"1\"?><r/>", 0, "?pi{a=1},r"},
      // Any blank ends a start tag's name and an attribute name.
      {"<a\tb=\"1\"\tc\r\n=\n'2'\r/>", 0, "a{b=1,c=2}"},
      {"<a\nb='1'>x</a>", 0, "a{b=1}('x')"},
      // Names of every class XML allows.
      {"<ns:a-b.c_1 x:y-2.z='1' _='2'/>", 0, "ns:a-b.c_1{x:y-2.z=1,_=2}"},
      {"<?target-1.x a='1'?>", 0, "?target-1.x{a=1}"},
      // A text that ends inside an element is a cut document: the root left
      // open, a child left open, a cut in text or after a child.
      {"<a><b><c>", QEL_ERR_XML_FORMAT, ""},
      {"<a>x &lt;", QEL_ERR_XML_FORMAT, ""},
      {"<?xml version=\"1.0\" ?><a><b/>", QEL_ERR_XML_FORMAT, ""},
      {"<a><b></b>", QEL_ERR_XML_FORMAT, ""},
      {"<a/>\n", 0, "a,'\n'"},
      // Bytes that are no UTF-8 anywhere in the text (the declared encoding
      // being UTF-8, or none), and above 0x7F in a document declared
      // US-ASCII.
      {"<a>\xff</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a b=\"x\xc3\">y</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a>\xe2\x82</a>", QEL_ERR_XML_FORMAT, ""},
      {"<!-- \xc0\xaf --><a/>", QEL_ERR_XML_FORMAT, ""},
      {"<a/>\xed\xa0\x80", QEL_ERR_XML_FORMAT, ""},
      {"<a>\xf4\x90\x80\x80</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a>\xe2\x82\xac</a>", 0, "a('\u20ac')"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xc3\xa9</a>", 0, "?xml{version=1.0,encoding=UTF-8},a('\u00e9')"},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xc3\xa9</a>", QEL_ERR_XML_FORMAT, ""},
      {"<?xml version=\"1.0\" encoding=\"us-ascii\"?><a>e</a>", 0, "?xml{version=1.0,encoding=us-ascii},a('e')"},
      // Errors.
      {"<a d>x y</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a><b></a>", QEL_ERR_XML_FORMAT, ""},
      {"<a / >", QEL_ERR_XML_FORMAT, ""},
      {"</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a/></>", QEL_ERR_XML_FORMAT, ""},
      {"<a>x</a\t>", QEL_ERR_XML_FORMAT, ""},
      {"<a -x>", QEL_ERR_XML_FORMAT, ""},
      {"<a?x>", QEL_ERR_XML_FORMAT, ""},
      // Element names, attribute names and processing-instruction
      // targets that are no XML names: the tree tells a node's kind by its
      // name, and the writer writes names as they are.
      {"<r><#a>x</#a></r>", QEL_ERR_XML_FORMAT, ""},
      {"<r>x<>y</>z</r>", QEL_ERR_XML_FORMAT, ""},
      {"< a/>", QEL_ERR_XML_FORMAT, ""},
      {"<a?b=\"1\"/>", QEL_ERR_XML_FORMAT, ""},
      {"<a?=\"1\"/>", QEL_ERR_XML_FORMAT, ""},
      {"<?p?x=\"1\"?>", QEL_ERR_XML_FORMAT, ""},
      {"<? ?>", QEL_ERR_XML_FORMAT, ""},
      {"<?" "?>", QEL_ERR_XML_FORMAT, ""},
      {"<?1pi?>", QEL_ERR_XML_FORMAT, ""},
      {"<1a/>", QEL_ERR_XML_FORMAT, ""},
      {"<-a/>", QEL_ERR_XML_FORMAT, ""},
      {"<a=b/>", QEL_ERR_XML_FORMAT, ""},
      {"<a\"b/>", QEL_ERR_XML_FORMAT, ""},
      {"<a b\"c=\"1\"/>", QEL_ERR_XML_FORMAT, ""},
      {"<a .b=\"1\"/>", QEL_ERR_XML_FORMAT, ""},
      {"<a b=\"1\" 2=\"3\"/>", QEL_ERR_XML_FORMAT, ""},
      {"<a \u00d7=\"1\"/>", QEL_ERR_XML_FORMAT, ""},      // U+00D7 is no name character
      {"<\u00b7a/>", QEL_ERR_XML_FORMAT, ""},              // U+00B7 follows, never starts
      {"<a\u00b7\u0300\u203f/>", 0, "a\u00b7\u0300\u203f"},
      {"<\U00010000/>", 0, "\U00010000"},
      {"<a\xff/>", QEL_ERR_XML_FORMAT, ""},                 // not UTF-8
      {"<a\xc3/>", QEL_ERR_XML_FORMAT, ""},                 // a cut sequence
      {"<a\xc0\xa1/>", QEL_ERR_XML_FORMAT, ""},             // overlong
      {"<a\xed\xa0\x80/>", QEL_ERR_XML_FORMAT, ""},         // a surrogate
      {"<a \xef\xbf\xbf=\"1\"/>", QEL_ERR_XML_FORMAT, ""},  // U+FFFF
      // Open cases: a comment, a quoted value, a start tag or a closing tag
      // the text ends in.
      {"<!-- x", QEL_ERR_XML_FORMAT, ""},
      {"<!-- x --", QEL_ERR_XML_FORMAT, ""},
      {"<a b=\"1/>", QEL_ERR_XML_FORMAT, ""},
      {"<a b='1", QEL_ERR_XML_FORMAT, ""},
      {"<a b=1", QEL_ERR_XML_FORMAT, ""},
      {"<a b", QEL_ERR_XML_FORMAT, ""},
      {"<a b=", QEL_ERR_XML_FORMAT, ""},
      {"<a ", QEL_ERR_XML_FORMAT, ""},
      {"<a", QEL_ERR_XML_FORMAT, ""},
      {"<", QEL_ERR_XML_FORMAT, ""},
      {"<?", QEL_ERR_XML_FORMAT, ""},
      {"<a/", QEL_ERR_XML_FORMAT, ""},
      {"<a>x</", QEL_ERR_XML_FORMAT, ""},
      {"<a>x</a", QEL_ERR_XML_FORMAT, ""},
      // "<!" other than a comment.
      {"<![CDATA[x]]>", QEL_ERR_XML_FORMAT, ""},
      {"<!DOCTYPE a><a/>", QEL_ERR_XML_FORMAT, ""},
      {"<!", QEL_ERR_XML_FORMAT, ""},
      {"<!-", QEL_ERR_XML_FORMAT, ""},
      {"<!-x->", QEL_ERR_XML_FORMAT, ""},
      // Numeric references to code points no XML text can hold.
      {"<a>&#0;</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a>&#x0000;</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a>&#xD800;</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a>&#57343;</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a>&#x110000;</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a b=\"&#xFFFFFFFF;\"/>", QEL_ERR_XML_FORMAT, ""},
      // A number too long for 32 bits is above U+10FFFF as well.
      {"<a>&#4294967296;</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a>&#x100000041;</a>", QEL_ERR_XML_FORMAT, ""},
      {"<a>&#x000000000000041;&#00000000000066;</a>", 0, "a('AB')"},
  };
  for (const ParseCase& c : cases) {
    XmlSerializer document;
    int32_t code = parse_exact(document, c.text);
    EXPECT_EQ(code, c.code) << c.text;
    if (code == 0 && c.code == 0) {
      EXPECT_EQ(dump_document(document), c.tree) << c.text;
    }
  }
}

TEST(XmlParser, EmptyTextLeavesTheTreeAlone) {
  XmlSerializer document;
  ASSERT_EQ(document.load_text(utf8("<a/>")), 0);
  EXPECT_EQ(document.load_text(QelDescStr()), QEL_ERR_NEED_MORE);
  EXPECT_EQ(document.load_text(QEL_STR(u"")), QEL_ERR_NEED_MORE);
  EXPECT_EQ(dump_document(document), "a");
  // A second text appends to what is there.
  ASSERT_EQ(document.load_text(utf8("<b/>")), 0);
  EXPECT_EQ(dump_document(document), "a,b");
}

TEST(XmlParser, FailureKeepsWhatWasReadAndHasNoDescription) {
  XmlSerializer document;
  QelError dummy(QEL_ERR_FAILED, QEL_STR(u"stale text"));
  EXPECT_EQ(document.load_text(utf8("<a><b/><c></a>")), QEL_ERR_XML_FORMAT);
  EXPECT_TRUE(QelError::get_thread_description().text.is_empty());
  EXPECT_EQ(dump_document(document), "a(b,c)");
}

TEST(XmlParser, ErrorKindsAndPositions) {
  struct KindCase {
    const char* text;
    int32_t kind;
    size_t position;
  };
  const KindCase cases[] = {
      {"<a / >", XMLite::ParseError::bad_empty_tag_end, 4},
      {"<a>x</a", XMLite::ParseError::unterminated_end_tag, 6},
      {"<a><b></a>", XMLite::ParseError::mismatched_end_tag, 10},
      {"</a>", XMLite::ParseError::mismatched_end_tag, 4},
      {"<a d>x y</a>", XMLite::ParseError::bad_attribute_name, 7},
      {"<!-- x", XMLite::ParseError::unexpected_end, 0},
      {"<a>&#0;</a>", XMLite::ParseError::bad_character_reference, 3},
      {"<!DOCTYPE a>", XMLite::ParseError::unsupported_markup, 0},
      {"<r><#a>x</#a></r>", XMLite::ParseError::bad_name, 4},
      {"<?>", XMLite::ParseError::bad_name, 2},
      {"<a x=\"1\" #c=\"1\" $d=\"2\"/>", XMLite::ParseError::bad_name, 9},
      // A start tag the text ends in keeps that error.
      {"<a #b=\"1\"", XMLite::ParseError::unexpected_end, 9},
      // An element left open: the end of the text.
      {"<a><b/>xy", XMLite::ParseError::unexpected_end, 9},
  };
  for (const KindCase& c : cases) {
    XMLite::_tagXMLNode root;
    XMLite::ParseContext context;
    context.text_start = c.text;
    context.text_end = c.text + std::strlen(c.text);
    context.top = &root;
    EXPECT_EQ(XMLite::_tagXMLNode::read_content(&root, c.text, context), nullptr) << c.text;
    EXPECT_TRUE(context.error_occurred);
    EXPECT_EQ(context.error_kind, c.kind) << c.text;
    EXPECT_EQ(static_cast<size_t>(context.error_position - c.text), c.position) << c.text;
  }
}

TEST(XmlParser, ZeroByteInsideTheTextFails) {
  XmlSerializer document;
  const std::string text("<a>x\0y</a>", 10);
  EXPECT_EQ(parse_exact(document, text), QEL_ERR_XML_FORMAT);
  // What came before the zero byte was read.
  EXPECT_EQ(dump_document(document), "a('x')");
  XmlSerializer other;
  EXPECT_EQ(parse_exact(other, std::string("<a/>\0", 5)), QEL_ERR_XML_FORMAT);
}

TEST(XmlParser, BytesThatAreNoUtf8StopTheReadingWhereTheyAre) {
  XmlSerializer document;
  EXPECT_EQ(parse_exact(document, "<r><a>x</a><b>\xff</b></r>"), QEL_ERR_XML_FORMAT);
  EXPECT_EQ(dump_document(document), "r(a('x'),b)");
  const std::string text = "<a>x</a><b>\xc3</b>";
  XMLite::_tagXMLNode root;
  XMLite::ParseContext context;
  context.text_start = text.data();
  context.text_end = text.data() + text.size();
  context.top = &root;
  XMLite::_tagXMLNode::read_document(&root, context, true);
  EXPECT_EQ(context.error_kind, XMLite::ParseError::bad_encoding);
  EXPECT_EQ(context.error_position - text.data(), 11);
  // A text converted from another encoding is UTF-8 whatever its
  // declaration says.
  XmlSerializer wide;
  EXPECT_EQ(wide.load_text(QEL_STR(u"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\u00e9</a>")), 0);
}

TEST(XmlParser, NestingIsLimited) {
  auto nested = [](uint32_t depth) {
    std::string text;
    for (uint32_t i = 0; i < depth; ++i) text += "<e>";
    text += "x";
    for (uint32_t i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  XmlSerializer deepest;
  EXPECT_EQ(deepest.load_text(utf8(nested(XMLite::kMaxDepth))), 0);
  EXPECT_EQ(deepest.to_text(), utf8(nested(XMLite::kMaxDepth)));
  XmlSerializer too_deep;
  EXPECT_EQ(too_deep.load_text(utf8(nested(XMLite::kMaxDepth + 1))), QEL_ERR_XML_FORMAT);
  // A hostile document of unclosed start tags fails the same way.
  std::string open;
  for (int i = 0; i < 200000; ++i) open += "<e>";
  XmlSerializer hostile;
  EXPECT_EQ(hostile.load_text(utf8(open)), QEL_ERR_XML_FORMAT);
}

TEST(XmlParser, TextsOfOtherEncodingsAreReadAsUtf8) {
  // UTF-16, as a file read with its byte-order mark gives it.
  XmlSerializer wide;
  ASSERT_EQ(wide.load_text(QEL_STR(u"<a b=\"\u00e9\">\u263c&amp;\u2026</a>")), 0);
  EXPECT_EQ(dump_document(wide), "a{b=\u00e9}('\u263c&\u2026')");
  const XMLite::_tagXMLNode* a = wide.root()->children.head()->value;
  EXPECT_EQ(a->name.get_encoding(), QelEncoding::utf8);
  EXPECT_EQ(a->get_text().get_encoding(), QelEncoding::utf8);
  // A single-byte code page.
  XmlSerializer latin;
  ASSERT_EQ(latin.load_text(QelDescStr(reinterpret_cast<const uint8_t*>("<a>caf\xE9</a>"), 11, QelEncoding::cp1252)), 0);
  EXPECT_EQ(dump_document(latin), "a('caf\u00e9')");
  // UTF-32 in the other byte order.
  XmlSerializer swapped;
  ASSERT_EQ(swapped.load_text(QEL_STR(U"<x>\U0001F600</x>").get_converted(QelEncoding::utf32_swapped, 1)), 0);
  EXPECT_EQ(dump_document(swapped), "x('\U0001F600')");
}

TEST(XmlParser, TreeOutlivesTheText) {
  XmlSerializer document;
  {
    std::string text = "<r a=\"v\">plain<b c='d'/>&lt;x</r>";
    QelDescStr source = utf8(text);
    ASSERT_EQ(document.load_text(source), 0);
    // Writing to the source afterwards does not reach the tree.
    uint8_t* w = nullptr;
    ASSERT_TRUE(source.get_write_buffer(0, 3, &w));
    std::memcpy(w, "###", 3);
  }
  EXPECT_EQ(dump_document(document), "r{a=v}('plain',b{c=d},'<x')");
}

TEST(XmlParser, EntityDecodeOnItsOwn) {
  const XMLite::EntityTable& table = XMLite::EntityTable::shared();
  EXPECT_EQ(xml_test::bytes(table.decode(utf8("a&lt;b&#x263C;&#65;&amp;amp;"))), "a<b\u263c" "A&amp;");
  QelDescStr wide = table.decode(QEL_STR(u"&#x263C;&gt;\u2026"));
  EXPECT_EQ(wide.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(xml_test::bytes(wide), "\u263c>\u2026");
  try {
    table.decode(utf8("&#xD800;"));
    ADD_FAILURE() << "no error";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_XML_FORMAT);
  }
  // The table's rows in their order.
  const char* references[] = {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"};
  const char characters[] = {'&', '"', '\'', '<', '>'};
  for (uint32_t i = 0; i < XMLite::EntityTable::kRowCount; ++i) {
    EXPECT_EQ(table.row(i).character, characters[i]);
    EXPECT_STREQ(table.row(i).reference, references[i]);
    EXPECT_EQ(table.row(i).length, std::strlen(references[i]));
  }
}

}  // namespace
