// The XML pretty-print filter: layouts of small documents, untouched
// elements, pieces that tile the input, replacements, and real files judged
// by xmllint and python3's xml.dom.minidom.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The trees of each source and its output as python3's minidom reads them,
// every text node trimmed and empty ones dropped; prints the outputs whose
// tree differs from their source's. Arguments: source, output, source, ...
// (one run for all: starting python3 costs seconds on a loaded machine).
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
def tree(path):
    out = []
    walk(m.parse(path), out)
    return out
trees = {}
for source, output in zip(sys.argv[1::2], sys.argv[2::2]):
    if source not in trees: trees[source] = tree(source)
    if tree(output) != trees[source]: print('tree differs: ' + output)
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
  // freedesktop.org.xml (2.4 MB) is cut after its 40th type (116 KB), which
  // keeps its DOCTYPE with the internal subset, comments, translated texts
  // and nested magic rules; fonts.conf goes whole.
  const std::string mime = read_all("/usr/share/mime/packages/freedesktop.org.xml");
  size_t cut = 0;
  for (int k = 0; k < 40 && cut != std::string::npos; ++k) {
    cut = mime.find("</mime-type>", cut);
    if (cut != std::string::npos) cut += std::strlen("</mime-type>");
  }
  if (!mime.empty() && cut != std::string::npos) {
    std::ofstream(dir + "/mime.xml", std::ios::binary) << mime.substr(0, cut) << "\n</mime-info>\n";
    files.push_back(dir + "/mime.xml");
  }
  if (access("/etc/fonts/fonts.conf", R_OK) == 0) files.push_back("/etc/fonts/fonts.conf");
  EXPECT_EQ(files.size(), 3u) << "shared-mime-info or fontconfig is not installed (scripts/install-deps)";
  // Every output first, then one xmllint and one python3 run over all.
  std::string outputs, pairs;
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string input = read_all(files[f]);
    for (bool pretty : {true, false}) {
      const Filtered out = filter(input, pretty);
      ASSERT_EQ(out.code, 0) << files[f];
      const std::string name = dir + "/out" + std::to_string(f) + (pretty ? "-pretty" : "-compact") + ".xml";
      std::ofstream(name, std::ios::binary) << out.text;
      outputs += " '" + name + "'";
      pairs += " '" + files[f] + "' '" + name + "'";
    }
  }
  std::string log;
  EXPECT_EQ(run("xmllint --noout --nonet" + outputs, &log), 0) << log;
  EXPECT_EQ(run("python3 '" + dir + "/canonical.py'" + pairs, &log), 0) << log;
  EXPECT_EQ(log, "");
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The tool's XML modes write what the filter gives, with their options.
TEST(XmlPrettyPrint, ToolModes) {
  char folder[] = "/tmp/bivane_xml_tool_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string input = "<r>\n <pre> a  b </pre>\n <q> z </q>\n</r>";
  std::ofstream(dir + "/in.xml", std::ios::binary) << input;
  const std::string tool = BIVANE_LCS_DIFF;
  struct Case {
    const char* options;
    std::string expected;
  };
  const Case cases[] = {
      {"--xml-pretty", filter(input, true).text},
      {"--xml-pretty --no-indent --untouched=pre", "<r>\n<pre> a  b </pre>\n<q>z</q>\n</r>\n"},
      {"--xml-compact", "<r><pre>a  b</pre><q>z</q></r>"},
      {"--xml-compact --detect-untouched --untouched=pre", "<r><pre> a  b </pre><q>z</q></r>"},
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(run(tool + " " + c.options + " -o '" + dir + "/out.xml' '" + dir + "/in.xml'", &log), 0) << log;
    EXPECT_EQ(read_all(dir + "/out.xml"), c.expected) << c.options;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}
