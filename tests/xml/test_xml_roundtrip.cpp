// Documents the system writes are XML: random trees written by get_xml pass
// xmllint and parse back to the same tree.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml/xml_serializer.h"
#include "xml/xmlite.h"
#include "xml_test_util.h"

using XMLite::_tagXMLNode;
using xml_test::bytes;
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

}  // namespace
