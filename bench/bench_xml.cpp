// XML parsing and writing, timed as whole processes against xmllint and
// expat's xmlwf (see bench/README.md):
//   bench_xml generate report|text FILE MEGABYTES   writes a test document
//   bench_xml parse FILE                            load_text into a tree
//   bench_xml write FILE [OUT]                      load_text, then get_xml
//                                                   (to OUT, else counted)
// The generated documents are in the form get_xml writes, so "write" gives
// back the file byte for byte; parse and write exit 1 on a failed parse.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"

namespace {

int generate(const char* kind, const char* path, long megabytes) {
  const size_t target = static_cast<size_t>(megabytes) * 1000 * 1000;
  std::mt19937 random(42);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
  static const char* const words[] = {"compare", "merge", "folder", "file", "left", "right", "changed",
                                      "identical", "r\u00e9sum\u00e9", "na\u00efve", "\u65e5\u672c\u8a9e",
                                      "\u0442\u0435\u043a\u0441\u0442", "&amp;", "&lt;tag&gt;", "&quot;q&quot;",
                                      "\U0001F600"};
  std::string out = std::strcmp(kind, "report") == 0 ? "<?xml version=\"1.0\" ?><report>" : "<?xml version=\"1.0\" ?><doc>";
  FILE* f = std::fopen(path, "wb");
  if (!f) return 2;
  size_t written = 0;
  long id = 0;
  while (written + out.size() < target) {
    if (std::strcmp(kind, "report") == 0) {
      // Many small elements with 3 to 6 attributes and escaped text.
      out += "<item id=\"" + std::to_string(++id) + "\" name=\"" + words[pick(16)] + std::to_string(pick(1000)) +
             ".txt\" size=\"" + std::to_string(pick(1 << 20)) + "\" ";
      uint32_t extra = pick(4);
      if (extra > 0) out += "date=\"2026-12-" + std::to_string(10 + pick(20)) + " 10:" + std::to_string(10 + pick(50)) + "\" ";
      if (extra > 1) out += "state=\"" + std::string(pick(2) ? "changed" : "left-only") + "\" ";
      if (extra > 2) out += "path=\"/src/" + std::string(words[pick(8)]) + "/&amp;" + words[pick(16)] + "\" ";
      out += ">";
      for (uint32_t i = 1 + pick(4); i > 0; --i) out += std::string(words[pick(16)]) + " ";
      out += "</item>";
    } else {
      // Long UTF-8 texts.
      out += "<p lang=\"x\" >";
      for (uint32_t i = 500 + pick(3000); i > 0; --i) out += std::string(words[pick(16)]) + (pick(12) ? " " : "\n");
      out += "</p>";
    }
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), f);
      written += out.size();
      out.clear();
    }
  }
  out += std::strcmp(kind, "report") == 0 ? "</report>" : "</doc>";
  std::fwrite(out.data(), 1, out.size(), f);
  return std::fclose(f) == 0 ? 0 : 2;
}

bool read_file(const char* path, QelDescStr& text) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  uint8_t* w = nullptr;
  text.set_encoding(QelEncoding::utf8);
  if (size <= 0 || !text.get_write_buffer(0, static_cast<uint64_t>(size), &w)) return close(fd), false;
  for (off_t done = 0; done < size;) {
    ssize_t n = read(fd, w + done, static_cast<size_t>(size - done));
    if (n <= 0) return close(fd), false;
    done += n;
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], argv[3], std::atol(argv[4]));
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_xml generate report|text FILE MB | parse FILE | write FILE [OUT]\n");
    return 2;
  }
  QelDescStr text;
  if (!read_file(argv[2], text)) return 2;
  XmlSerializer document;
  if (document.load_text(text) != 0) return 1;
  if (std::strcmp(argv[1], "write") == 0) {
    QelDescStr xml = document.to_text();
    if (argc > 3) {
      FILE* f = std::fopen(argv[3], "wb");
      if (!f || std::fwrite(xml.get_data(), 1, xml.byte_length(), f) != xml.byte_length()) return 2;
      std::fclose(f);
    } else {
      std::printf("%u\n", xml.byte_length());
    }
  }
  return 0;
}
