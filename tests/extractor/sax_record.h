#pragma once
// A content and error handler that writes down what the SAX reader reports,
// one line per event, for the reader's tests and its fuzz target's twin.
#include <string>
#include <vector>

#include "extractor/sax/sax_reader.h"
#include "foundation/core/qel_encoding.h"

namespace sax_test {

inline std::string utf8(const QelDescStr& text) {
  if (text.is_empty()) return std::string();
  const QelDescStr bytes = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(bytes.get_data()), bytes.byte_length());
}

inline QelDescStr text(const std::string& utf8_text) {
  return QelDescStr(utf8_text.data(), static_cast<int64_t>(utf8_text.size()), QelEncoding::utf8);
}

// Events: "S name a=1 b=2" (attributes asked at every start tag), "E name",
// "C text" (adjacent character events merged), "P target|data".
class Recorder final : public Qel::SAX::ContentHandler, public Qel::SAX::ErrorHandler {
 public:
  void add_ref() override {}
  void release() override {}

  void startElement(const QelDescStr&, const QelDescStr&, const QelDescStr& name,
                    Qel::SAX::Attributes& attributes) override {
    std::string line = "S " + utf8(name);
    if (with_attributes)
      for (int64_t i = 0; i < attributes.getLength(); ++i)
        line += " " + utf8(attributes.getQName(i)) + "=" + utf8(attributes.getValue(i));
    push(line);
  }
  void endElement(const QelDescStr&, const QelDescStr&, const QelDescStr& name) override { push("E " + utf8(name)); }
  void characters(const QelDescStr& chars, int64_t start, int64_t length) override {
    QelDescStr part;
    part.assign_mid(chars, start, length);
    if (last_was_chars)
      events.back() += utf8(part);
    else
      events.push_back("C " + utf8(part));
    last_was_chars = true;
  }
  void processingInstruction(const QelDescStr& target, const QelDescStr& data) override {
    push("P " + utf8(target) + "|" + utf8(data));
  }
  void sourceText(const QelDescStr& source) override { sources += utf8(source); }
  void fatalError(const Qel::SAX::SAXParseException& exception) override {
    errors.push_back(std::to_string(exception.code()) + " " + utf8(exception.error().get_message(false)));
  }

  std::vector<std::string> events;
  std::vector<std::string> errors;
  std::string sources;
  bool with_attributes = true;

 private:
  void push(const std::string& line) {
    events.push_back(line);
    last_was_chars = false;
  }
  bool last_was_chars = false;
};

}  // namespace sax_test
