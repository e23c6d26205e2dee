#pragma once
// Helpers of the option record tests: a document parsed from text, the text
// a writer produced, and questions to xmllint about that text.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_error.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"
#include "xml/xml_test_util.h"
#include "xml/xml_tool_util.h"

namespace options_test {

using xml_test::bytes;
using xml_test::utf8;

// A serializer holding the parsed text; its first element is the parent
// that readers get.
class ParsedDocument {
 public:
  explicit ParsedDocument(const std::string& text) { EXPECT_EQ(m_serializer.load_text(utf8(text)), QEL_OK) << text; }
  XmlSerializer& serializer() { return m_serializer; }
  XmlSerializer::Node* top() {
    for (XmlSerializer::Node* child : m_serializer.root()->children)
      if (child->kind() == XMLite::NodeKind::element) return child;
    return nullptr;
  }

 private:
  XmlSerializer m_serializer;
};

// The thread's last description says nothing (a mandatory member's absence
// is not reported with the serializer's missing-node record).
inline bool description_cleared() {
  const QelError::Description description = QelError::get_thread_description();
  return description.item.is_empty() && description.secondary_code == 0;
}

// xmllint's answer to an XPath question about a document's text, without
// the line end it adds (empty when xmllint is missing: callers skip then).
// Nodes come one a line, attributes as ` name="value"`.
inline std::string xpath(const std::string& document, const std::string& expression) {
  xml_test::ScratchFolder folder;
  const std::string file = folder.write("record.xml", document);
  std::string answer = xml_test::run("xmllint --xpath '" + expression + "' " + file + " 2>&1");
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

// The code of the QelError the operation throws; QEL_OK when none.
inline int32_t thrown_code(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const QelError& error) {
    return error.code();
  }
  return QEL_OK;
}

// The object saved as the element "o" (forced or not), as text.
inline std::string saved_object(IQxSerializableObject& object, bool force) {
  XmlSerializer serializer;
  EXPECT_EQ(object.save(serializer, QEL_STR(u"o"), nullptr, force), QEL_OK);
  return bytes(serializer.to_text());
}

// The object loaded from the first element of the text; the load's code.
inline int32_t loaded_object(IQxSerializableObject& object, const std::string& text) {
  ParsedDocument document(text);
  return object.load(document.serializer(), QelDescStr(), document.top());
}

// The text with the first occurrence of what replaced.
inline std::string replaced_once(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace options_test
