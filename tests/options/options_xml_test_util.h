#pragma once
// Helpers of the options tests that read and write records: a document
// parsed from text, the thread's description, and XPath answers of xmllint
// over our output.
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"
#include "xml/xml_test_util.h"
#include "xml/xml_tool_util.h"

namespace options_test {

using xml_test::bytes;
using xml_test::utf8;

inline std::string text_of(const XmlSerializer& serializer) { return bytes(serializer.to_text()); }

// The thread's last description text.
inline std::string thread_text() { return bytes(QelError::get_thread_description().text); }

// Parses the text into the serializer; the top element comes back.
inline XmlSerializer::Node* parse(XmlSerializer& serializer, const std::string& text) {
  EXPECT_EQ(serializer.load_text(utf8(text)), 0) << text;
  for (XmlSerializer::Node* child : serializer.root()->children)
    if (child->kind() == XMLite::NodeKind::element) return child;
  ADD_FAILURE() << "no element in " << text;
  return nullptr;
}

inline bool have_xmllint() { return xml_test::have_tool("xmllint"); }

// The answer of xmllint --xpath over the document, without its line end
// ("<error>" when xmllint fails, for example on an empty node set).
inline std::string xpath(const std::string& document, const std::string& expression) {
  xml_test::ScratchFolder folder;
  const std::string file = folder.write("record.xml", document);
  int status = -1;
  std::string out = xml_test::run("xmllint --xpath '" + expression + "' " + file + " 2>/dev/null", &status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return status == 0 ? out : "<error>";
}

}  // namespace options_test
