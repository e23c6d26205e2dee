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

// Events in the form of kPythonEvents' lines, each file's ended by "--":
// a processing instruction's data without its leading blanks and "?>", and
// no character data outside the root element (Python reports none there).
inline std::string in_pythons_form(const std::vector<std::string>& events) {
  std::string lines;
  int depth = 0;
  for (std::string event : events) {
    if (event.rfind("S ", 0) == 0) ++depth;
    if (event.rfind("E ", 0) == 0) --depth;
    if (event.rfind("C ", 0) == 0 && depth == 0) continue;
    if (event.rfind("P ", 0) == 0) {
      const size_t bar = event.find('|');
      const size_t data = event.find_first_not_of(" \t\r\n", bar + 1);
      event = event.substr(0, bar + 1) + event.substr(data, event.size() - data - 2);
    }
    lines += event + "\n";
  }
  return lines + "--\n";
}

// Python's xml.sax, namespaces off, on the files named by its arguments:
// the events as Recorder writes them, each file's ended by "--".
inline const char* const kPythonEvents = R"(import sys, xml.sax
class H(xml.sax.handler.ContentHandler):
    def __init__(self): self.ev = []; self.chars = False
    def push(self, line): self.ev.append(line); self.chars = False
    def startElement(self, name, attrs):
        self.push('S ' + name + ''.join(' %s=%s' % (k, attrs[k]) for k in attrs.getNames()))
    def endElement(self, name): self.push('E ' + name)
    def characters(self, text):
        if self.chars: self.ev[-1] += text
        else: self.ev.append('C ' + text); self.chars = True
    def processingInstruction(self, target, data): self.push('P ' + target + '|' + data)
out = []
for name in sys.argv[1:]:
    h = H()
    p = xml.sax.make_parser()
    p.setFeature(xml.sax.handler.feature_namespaces, False)
    p.setContentHandler(h)
    p.parse(name)
    out.extend(h.ev); out.append('--')
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)";

}  // namespace sax_test
