// The W3C XML conformance run: every document of the suite is read as the
// system reads files (byte-order mark, else UTF-8) and parsed; what the
// parser gave is judged by tools/xmlts.py against the cases' types, python's
// expat and the committed list of known differences. Registered with CTest
// as xml_w3c_conformance (with a time limit of its own); the suite's folder
// comes from BIVANE_XMLTS_DIR.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "xml/xml_serializer.h"
#include "xml/xmlite.h"

namespace {

std::string hex(const QelDescStr& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const uint8_t* p = text.get_data();
  for (uint32_t i = 0; i < text.byte_length(); ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Elements, attributes and texts in document order (see tools/xmlts.py).
void events(const XMLite::_tagXMLNode& node, std::string& out) {
  for (const XMLite::_tagXMLNode* child : node.children) {
    switch (child->kind()) {
      case XMLite::NodeKind::text:
        out += " T" + hex(child->node_text());
        break;
      case XMLite::NodeKind::element:
        out += " S" + hex(child->name);
        for (const XMLite::Attribute& a : child->attributes) out += " A" + hex(a.name) + ":" + hex(a.value);
        events(*child, out);
        out += " E";
        break;
      default:
        break;
    }
  }
}

// The file's text as the system reads it, and the parse's code.
int32_t parse_file(const std::string& path, XmlSerializer& document) {
  QelByteStream stream;
  QelError opened = stream.open_file(QelDescStr(path.c_str(), -1, QelEncoding::utf8), 545);
  if (qel_is_error(opened.code())) return opened.code();
  QelTextStreamReader reader(QelByteStreamIter(&stream, 0), QelEncoding::utf8, false);
  reader.detect_byte_order_mark(QelEncoding::utf8);
  QelDescStr text;
  static_cast<void>(reader.read(text));  // the status below tells
  if (qel_is_error(reader.status_code())) return reader.status_code();
  return document.load_text(text);
}

int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(XmlConformance, DISABLED_W3CSuite) {
  const char* suite = std::getenv("BIVANE_XMLTS_DIR");
  struct stat info;
  if (!suite || !*suite || stat((std::string(suite) + "/xmlconf.xml").c_str(), &info) != 0)
    GTEST_SKIP() << "W3C XML conformance suite not found (BIVANE_XMLTS_DIR=" << (suite ? suite : "") << ")";
  const std::string script = std::string(BIVANE_TOOLS_DIR) + "/xmlts.py";
  std::string listing;
  ASSERT_EQ(run("python3 " + script + " list '" + suite + "'", listing), 0) << listing;

  // BIVANE_XMLTS_OURS keeps what the parser read in that file (for
  // "tools/xmlts.py check ... --write").
  const char* keep = std::getenv("BIVANE_XMLTS_OURS");
  char temporary[] = "/tmp/xmlts_ours_XXXXXX";
  std::string dump_path = keep && *keep ? keep : temporary;
  if (dump_path == temporary) {
    int fd = mkstemp(temporary);
    ASSERT_GE(fd, 0);
    close(fd);
    dump_path = temporary;
  }
  std::ofstream dump(dump_path, std::ios::binary);
  std::istringstream lines(listing);
  std::string line;
  int parsed = 0;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    XmlSerializer document;
    int32_t code = parse_file(line.substr(tab + 1), document);
    std::string out;
    if (code == 0) {
      events(*document.root(), out);
      // Written back, the tree reads again to the same events.
      XmlSerializer again;
      EXPECT_EQ(again.load_text(document.to_text()), 0) << line;
      std::string out_again;
      events(*again.root(), out_again);
      EXPECT_EQ(out_again, out) << line;
    }
    dump << line.substr(0, tab) << '\t' << code << '\t' << out << '\n';
    ++parsed;
  }
  dump.close();
  EXPECT_GT(parsed, 1000);

  const std::string differences = std::string(BIVANE_SOURCE_DIR) + "/tests/xml/xmlts_differences.txt";
  std::string report;
  int status = run("python3 " + script + " check '" + suite + "' " + dump_path + " " + differences, report);
  EXPECT_EQ(status, 0) << report;
  std::printf("%s", report.c_str());
  if (!(keep && *keep)) unlink(dump_path.c_str());
}

}  // namespace
