// The XML pretty-print filter: layouts of small documents, untouched
// elements, pieces that tile the input, replacements, and real files judged
// by xmllint and python3's xml.dom.minidom.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "diff/text/patch_test_util.h"
#include "diff/text/qel_xml_pretty_print.h"

using patch_test::read_all;
using patch_test::run;

namespace {

struct Filtered {
  int32_t code = 0;
  std::string text;
  std::string found;
};

Filtered filter(const std::string& input, bool pretty, bool detect = false, const char* untouched = "",
                bool no_indent = false) {
  QelDescStr found;
  QelXmlPrettyPrintTextFilter f(pretty, detect, utf8_text(untouched), no_indent, &found);
  QelDescStr out;
  Filtered result;
  result.code = QelTextFilter::filter_text(out, f, utf8_text(input), QelTextFilter::kOneString);
  result.text = out.is_empty() ? std::string() : utf8_of(out);
  result.found = found.is_empty() ? std::string() : utf8_of(found);
  return result;
}

// Every piece's source follows the previous one; unchanged pieces are the input.
void expect_tiling(const std::string& input, bool pretty, bool detect) {
  QelXmlPrettyPrintTextFilter f(pretty, detect, QelDescStr(), false, nullptr);
  f.reset(100);
  QelDescStr chunk = utf8_text(input), piece;
  uint64_t start = 0, end = 0, at = 100;
  uint32_t unchanged = 0;
  EXPECT_EQ(f.get_next_piece(piece, chunk, start, end, unchanged), QEL_ERR_NEED_MORE);
  f.set_end_of_input();
  std::string output;
  QelDescStr empty;
  int32_t code;
  while ((code = f.get_next_piece(piece, empty, start, end, unchanged)) == 0) {
    ASSERT_EQ(start, at);
    ASSERT_LE(start, end);
    const std::string source = input.substr(size_t(start - 100), size_t(end - start));
    const std::string text = piece.is_empty() ? std::string() : utf8_of(piece);
    if (unchanged) {
      EXPECT_EQ(text, source);
    }
    output += text;
    at = end;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(at, 100 + input.size());
  EXPECT_EQ(output, filter(input, pretty, detect).text);
  EXPECT_EQ(f.get_next_piece(piece, empty, start, end, unchanged), 1);
}

// The document's tree as python3's minidom reads it, every text node
// trimmed and empty ones dropped.
const char* const kCanonical = R"(
import sys, xml.dom.minidom as m
def walk(n, out):
    for c in n.childNodes:
        if c.nodeType == c.TEXT_NODE or c.nodeType == c.CDATA_SECTION_NODE:
            t = c.data.strip()
            if t: out.append('T' + t)
        elif c.nodeType == c.ELEMENT_NODE:
            out.append('E' + c.tagName + repr(sorted(c.attributes.items())))
            walk(c, out)
            out.append('/')
        elif c.nodeType == c.COMMENT_NODE:
            out.append('C' + c.data)
        elif c.nodeType == c.PROCESSING_INSTRUCTION_NODE:
            out.append('P' + c.target + ' ' + c.data)
out = []
walk(m.parse(sys.argv[1]), out)
sys.stdout.write('\n'.join(out))
)";

}  // namespace

TEST(XmlPrettyPrint, Layouts) {
  struct Case {
    const char* input;
    const char* pretty;
  };
  const Case cases[] = {
      {"<r><a>x</a><b>y</b></r>", "<r>\n\t<a>x</a>\n\t<b>y</b>\n</r>\n"},
      {"<r><a></a><b> y </b></r>", "<r>\n\t<a></a>\n\t<b>y</b>\n</r>\n"},
      {"<r><a><e/><!--c--></a></r>", "<r>\n\t<a>\n\t\t<e/>\n\t\t<!--c-->\n\t</a>\n</r>\n"},
      {"<?xml version=\"1.0\"?><?pi x?><r/>", "<?xml version=\"1.0\"?>\n<?pi x?>\n<r/>\n"},
      {"<!DOCTYPE r><r><a/></r>", "<!DOCTYPE r>\n<r>\n\t<a/>\n</r>\n"},
      {"<!DOCTYPE r [<!ENTITY e \"v\"><!ELEMENT r ANY>]><r/>",
       "<!DOCTYPE r [\n\t<!ENTITY e \"v\">\n\t<!ELEMENT r ANY>\n]>\n<r/>\n"},
      {"<r><![CDATA[ x ]]><a/></r>", "<r>\n\t<![CDATA[ x ]]>\n\t<a/>\n</r>\n"},
  };
  for (const Case& c : cases) {
    const Filtered pretty = filter(c.input, true);
    EXPECT_EQ(pretty.code, 0);
    EXPECT_EQ(pretty.text, c.pretty) << c.input;
    // Compact mode puts it back on one line; pretty-printing that gives the same.
    const Filtered compact = filter(pretty.text, false);
    EXPECT_EQ(compact.text.find('\n'), std::string::npos) << compact.text;
    EXPECT_EQ(filter(compact.text, true).text, c.pretty) << c.input;
    expect_tiling(c.input, true, false);
    expect_tiling(pretty.text, false, false);
  }
  // White space before the first element: the empty text is the first line,
  // the root keeps its break; white space at the end goes.
  EXPECT_EQ(filter("  <r>\n   <a>x</a>\n</r>\n\n", true).text, "\n<r>\n\t<a>x</a>\n</r>\n");
  EXPECT_EQ(filter("<r><a>x</a><b>y</b></r>", true, false, "", true).text, "<r>\n<a>x</a>\n<b>y</b>\n</r>\n");
}

TEST(XmlPrettyPrint, UntouchedElements) {
  // An indented document whose containers start their content with white
  // space is left as it is, but for the final line end; they are reported.
  const std::string indented = "<r>\n  <a>\n    <b>x</b>\n  </a>\n  <c>y</c>\n</r>";
  const Filtered kept = filter(indented, true, true);
  EXPECT_EQ(kept.text, indented + "\n");
  EXPECT_EQ(kept.found, "r,a");
  // Listed names are kept, not reported; compact mode with detection keeps them.
  const std::string doc = "<r>\n <pre> a  b </pre>\n <q> z </q>\n</r>";
  const Filtered listed = filter(doc, true, false, "pre");
  EXPECT_EQ(listed.text, "<r>\n\t<pre> a  b </pre>\n\t<q>z</q>\n</r>\n");
  EXPECT_EQ(listed.found, "");
  EXPECT_EQ(filter(doc, false, true, "pre").text, "<r><pre> a  b </pre><q>z</q></r>");
  EXPECT_EQ(filter(doc, false, false, "pre").text, "<r><pre>a  b</pre><q>z</q></r>");
  expect_tiling(indented, true, true);
}

TEST(XmlPrettyPrint, EmptyInputAndReplacements) {
  QelXmlPrettyPrintTextFilter f(true, false, QelDescStr(), false, nullptr);
  QelDescStr chunk, piece;
  uint64_t start = 0, end = 0;
  uint32_t unchanged = 0;
  EXPECT_EQ(f.get_next_piece(piece, chunk, start, end, unchanged), QEL_ERR_NEED_MORE);
  f.set_end_of_input();
  EXPECT_EQ(f.get_next_piece(piece, chunk, start, end, unchanged), 1);

  // The replacements, made one after the other, give the filtered text.
  const std::string input = "<r>  <a>x</a><b>\n<c/></b>\n</r>";
  std::string text = input;
  f.reset(0);
  chunk = utf8_text(input);
  uint64_t from = 0, to = 0;
  int64_t delta = 0, expected_delta = 0;
  QelDescStr replacement;
  EXPECT_EQ(f.get_next_replacement(from, to, replacement, delta, chunk), QEL_ERR_NEED_MORE);
  f.set_end_of_input();
  QelDescStr none;
  int32_t code;
  while ((code = f.get_next_replacement(from, to, replacement, delta, none)) == 0) {
    EXPECT_EQ(delta, expected_delta);
    const std::string r = replacement.is_empty() ? std::string() : utf8_of(replacement);
    ASSERT_LE(to, text.size());
    text.replace(size_t(from), size_t(to - from), r);
    expected_delta += int64_t(to - from) - int64_t(r.size());
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(text, filter(input, true).text);
}

TEST(XmlPrettyPrint, RealFilesKeepTheirTree) {
  char folder[] = "/tmp/bivane_xml_pp_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  std::ofstream(dir + "/canonical.py") << kCanonical;
  const std::string small = "<?xml version=\"1.0\"?>\n<!-- c -->\n<list a=\"1\">\n  <item  b='2'>one &amp; two</item>\n"
                            "  <item><![CDATA[<x>]]></item>\n  <empty/>\n  <?pi data?>\n</list>\n";
  std::ofstream(dir + "/small.xml") << small;
  std::vector<std::string> files = {dir + "/small.xml"};
  for (const char* real : {"/usr/share/mime/packages/freedesktop.org.xml", "/etc/fonts/fonts.conf"})
    if (access(real, R_OK) == 0) files.push_back(real);
  EXPECT_EQ(files.size(), 3u) << "shared-mime-info or fontconfig is not installed (scripts/install-deps)";
  for (const std::string& file : files) {
    std::string canonical;
    ASSERT_EQ(run("python3 '" + dir + "/canonical.py' '" + file + "'", &canonical), 0) << canonical;
    const std::string input = read_all(file);
    for (bool pretty : {true, false}) {
      const Filtered out = filter(input, pretty);
      ASSERT_EQ(out.code, 0);
      std::ofstream(dir + "/out.xml", std::ios::binary) << out.text;
      std::string log;
      EXPECT_EQ(run("xmllint --noout --nonet '" + dir + "/out.xml'", &log), 0) << file << "\n" << log;
      std::string tree;
      ASSERT_EQ(run("python3 '" + dir + "/canonical.py' '" + dir + "/out.xml'", &tree), 0) << tree;
      EXPECT_TRUE(tree == canonical) << file << (pretty ? " pretty" : " compact");
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}
