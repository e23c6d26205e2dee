// Documents the system writes are XML: random trees written by get_xml pass
// xmllint and parse back to the same tree, and so do the trees the parser
// builds from awkward documents (the rest it refuses).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/qel_error_codes.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite.h"
#include "xml_test_util.h"

using XMLite::_tagXMLNode;
using xml_test::bytes;
using xml_test::dump_document;
using xml_test::utf8;

namespace {

// The tree as dump() shows it once adjacent texts are merged and empty ones
// dropped: what a parse of its text gives back.
std::string normal_dump(const _tagXMLNode& node) {
  if (node.is_text()) return "'" + bytes(node.node_text()) + "'";
  std::string out = bytes(node.name);
  if (!node.attributes.is_empty()) {
    out += '{';
    for (const XMLite::Attribute& a : node.attributes) out += bytes(a.name) + "=" + bytes(a.value) + ";";
    out += '}';
  }
  std::vector<std::string> parts;
  std::string text;
  bool in_text = false;
  for (const _tagXMLNode* child : node.children) {
    if (child->is_text()) {
      text += bytes(child->node_text());
      in_text = true;
      continue;
    }
    if (in_text && !text.empty()) parts.push_back("'" + text + "'");
    text.clear();
    in_text = false;
    parts.push_back(normal_dump(*child));
  }
  if (in_text && !text.empty()) parts.push_back("'" + text + "'");
  if (!parts.empty()) {
    out += '(';
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    out += ')';
  }
  return out;
}

class RandomDocuments {
 public:
  explicit RandomDocuments(uint32_t seed) : m_random(seed) {}

  std::string name() {
    static const char* const first[] = {"a", "B", "_", "item", "r\u00e9sum\u00e9", "\u65e5", "x"};
    static const char* const rest[] = {"1", "-", ".", "z", "\u00e9", "_", "Q"};
    std::string out = first[pick(7)];
    for (uint32_t i = pick(4); i > 0; --i) out += rest[pick(7)];
    return out;
  }
  std::string text() {
    static const char* const pieces[] = {"&", "<", ">", "\"", "'", " ", "\t", "\n", "plain", "\u00e9",
                                         "\u263c", "\u2026", "\U0001F600", "&amp;", "]]>", "#"};
    std::string out;
    for (uint32_t i = pick(6); i > 0; --i) out += pieces[pick(16)];
    return out;
  }
  void fill(_tagXMLNode* element, uint32_t depth) {
    std::vector<std::string> used;
    for (uint32_t i = pick(4); i > 0; --i) {
      std::string attribute = name();
      bool fresh = true;
      for (const std::string& u : used) fresh = fresh && u != attribute;
      if (!fresh) continue;
      used.push_back(attribute);
      element->set_attribute(utf8(attribute), utf8(text()));
    }
    if (depth == 0) return;
    for (uint32_t i = pick(5); i > 0; --i) {
      switch (pick(4)) {
        case 0:
          element->append_text(utf8(text()));
          break;
        case 1:
          element->append_child(new _tagXMLNode(utf8("!-- c" + std::to_string(pick(99)) + " -")));
          break;
        default:
          fill(element->append_element(utf8(name())), depth - 1);
          break;
      }
    }
  }

 private:
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }
  std::mt19937 m_random;
};

TEST(XmlRoundTrip, WrittenDocumentsPassXmllintAndReadBack) {
  if (std::system("xmllint --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  char folder[] = "/tmp/xml_roundtrip_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  RandomDocuments random(20261215);
  std::string files;
  for (int i = 0; i < 60; ++i) {
    XmlSerializer document;
    document.reset(i % 2 == 0);
    random.fill(document.root()->append_element(utf8(random.name())), 4);
    QelDescStr text = document.to_text();
    std::string path = std::string(folder) + "/d" + std::to_string(i) + ".xml";
    std::ofstream(path, std::ios::binary) << bytes(text);
    files += " " + path;

    XmlSerializer back;
    ASSERT_EQ(back.load_text(text), 0) << bytes(text);
    EXPECT_EQ(normal_dump(*back.root()), normal_dump(*document.root())) << bytes(text);
    // A parsed document writes back as it was read.
    XmlSerializer again;
    ASSERT_EQ(again.load_text(back.to_text()), 0);
    EXPECT_EQ(bytes(again.to_text()), bytes(back.to_text()));
  }
  EXPECT_EQ(std::system(("xmllint --noout" + files).c_str()), 0);
  std::system((std::string("rm -rf ") + folder).c_str());
}

// What the parser accepts, get_xml writes as XML that xmllint accepts and
// that reads back as the same tree; what it would not write back so, it
// refuses.
TEST(XmlRoundTrip, ParsedTreesWriteBackAsXmlOfTheSameTree) {
  if (std::system("xmllint --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  struct Case {
    const char* text;
    int32_t code;
  };
  const Case cases[] = {
      // Hand-edited files that once read as another tree, or wrote a text
      // that did not read at all.
      {"<a\tb=\"1\"/>", 0},
      {"<r><#a>x</#a></r>", QEL_ERR_XML_FORMAT},
      {"<a?b=\"1\"/>", QEL_ERR_XML_FORMAT},
      {"<r>x<>y</>z</r>", QEL_ERR_XML_FORMAT},
      {"<r>x< a>y</a>z</r>", QEL_ERR_XML_FORMAT},
      {"<r>x<!x>y</r>", QEL_ERR_XML_FORMAT},
      // Attribute values with quotes, "<", "&" and references.
      {"<a q='say \"hi\"' s=\"it's\" lt='<&lt;' amp='&amp;&#38;&bogus;' n='&#65;&#x263c;'/>", 0},
      // Unquoted and missing values, no blank between attributes.
      {"<a b=1 c d=x/y e=\"2\"f='3'></a>", 0},
      // Names with ":", "-", ".", "_" and digits, and non-ASCII names.
      {"<ns:r-1.x xmlns:ns='urn:n' xmlns:_a='urn:a' _a:b-c.d2='1'><\u00e9l\u00e8ve \u65e5\u672c='\u263a'/><\U00010000/></ns:r-1.x>", 0},
      // Comments and processing instructions.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- one -->\n<r><!----><?pi a='1'?><?p?>"
       "<!-- - -x- --></r>\n<!--end-->",
       0},
      // Texts with references, markup characters and blanks.
      {"<r>a &lt;b&gt; &amp;c&amp;amp; &quot;&apos; &#9;&#10;&#x41; ]]&gt; \u263a &bogus; & x</r>", 0},
      // CR LF and lone CR in texts, values and between attributes.
      {"<r\r\n a='1\r\n2'\r\n>\r\n<b>x\ry</b>\r\n</r>\r\n", 0},
      // A closing tag with a blank leaves its ">" to the parent as text.
      {"<r><a>x</a ></r>", 0},
      // Mixed content, empty elements written with and without children.
      {"<r>t<a/>u<b></b>v<c> </c></r>", 0},
  };
  char folder[] = "/tmp/xml_parsed_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  int i = 0;
  for (const Case& c : cases) {
    XmlSerializer document;
    ASSERT_EQ(document.load_text(utf8(c.text)), c.code) << c.text;
    if (c.code != 0) continue;
    const QelDescStr text = document.to_text();
    XmlSerializer back;
    ASSERT_EQ(back.load_text(text), 0) << bytes(text);
    EXPECT_EQ(dump_document(back), dump_document(document)) << c.text << " written as " << bytes(text);
    EXPECT_EQ(bytes(back.to_text()), bytes(text)) << c.text;
    const std::string path = std::string(folder) + "/p" + std::to_string(i++) + ".xml";
    std::ofstream(path, std::ios::binary) << bytes(text);
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << c.text << " written as " << bytes(text);
  }
  std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
