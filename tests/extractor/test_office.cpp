// docx, odt and sxw documents as text: the layout of the hand-made files in
// tests/extractor/data, the xml format against unzip, the failures, and
// documents LibreOffice writes from a flat OpenDocument source, judged
// against odt2txt and docx2txt.
#include <gtest/gtest.h>

#include <string>

#include "extractor/extractor_office.h"
#include "extractor_runs.h"
#include "sax_record.h"

namespace {

using extractor_test::cligraspel;
using extractor_test::ProcessRun;
using extractor_test::python;
using extractor_test::Sandbox;

const std::string kBom = "\xEF\xBB\xBF";

std::string data_file(const std::string& name) {
  return std::string(BIVANE_SOURCE_DIR) + "/tests/extractor/data/" + name;
}

TEST(HeadingNumbering, CountersPerLevel) {
  struct Case {
    std::vector<uint32_t> levels;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {{1, 2, 2, 1, 3}, {"1", "1.1", "1.2", "2", "2.1.1"}},
      {{1, 1, 2}, {"1", "2", "2.1"}},
      // Level 0 has no label and leaves the counters; a first heading deeper
      // than 1 starts every level above it at 1.
      {{0, 3, 0, 3, 1, 0}, {"", "1.1.1", "", "1.1.2", "2", ""}},
  };
  for (const Case& c : cases) {
    HeadingNumbering numbering;
    for (size_t i = 0; i < c.levels.size(); ++i)
      EXPECT_EQ(numbering.next_heading_label(c.levels[i]).to_wx_string(), wxString(c.labels[i])) << i;
  }
}

class OfficeText : public ::testing::Test {
 protected:
  Sandbox box;
  // cligraspel's text of a file (exit status checked), without checks on the bytes.
  std::string text_of(const std::string& input, const std::string& options = "") {
    const ProcessRun run = cligraspel(box, options + " " + shell_quoted(input) + " --to out.txt -F");
    EXPECT_EQ(run.status, 0) << input << ": " << run.err;
    EXPECT_EQ(run.err, "");
    return box.get("out.txt");
  }
};

TEST_F(OfficeText, HandMadeDocumentsAreLaidOutByTheirElementTables) {
  const std::string tabs100(100, '\t');
  struct Case {
    const char* file;
    std::string text;
  };
  const Case cases[] = {
      // The line end after the XML declaration is a text node too. Empty
      // paragraph: a second line end. List levels 0-4 and 101: tabs and
      // "o*-+". The tab definition inside w:tabs writes a tab as well. The
      // border ends before the runs: the rule comes first. Deleted text and
      // field instructions are text nodes like any other.
      {"layout.docx", "\nHello\n\no i0\n\t* i1\n\t\t- i2\n\t\t\t+ i3\n\t\t\t\to i4\n" + tabs100 +
                          "* i101\n\ta\tb\n----------------------------------------\nboxed\nx\ny & \u00e9\u20ac\u4e2d\n"
                          "gone  PAGE \n"},
      // Headings at outline levels 1, 1, 2; a heading without a level or
      // above 100 gets the line ends only; a list item outside any ordered
      // list has no indentation.
      {"layout.odt",
       "\n\n1 One\n\n\n2 Two\n\n\n2.1 Two one\n\n\nNo level\n\n\nDeep\n\no bullet\na\tb\n\u00e9\u20ac\u4e2d\n"},
      // The older format: "text:level", and ordered lists indent their items.
      {"layout.sxw", "\n\n1 Intro\n\n\to first\n\t\to inner\n\n2 Next\n\nend\n"},
  };
  for (const Case& c : cases) {
    const std::string out = text_of(data_file(c.file));
    EXPECT_EQ(out, kBom + c.text) << c.file;
    EXPECT_EQ(out.find('\r'), std::string::npos);
  }
}

TEST_F(OfficeText, XmlFormatWritesThePartAndOtherFormatsNothing) {
  struct Case {
    const char* file;
    const char* part;
  };
  for (const Case& c : {Case{"layout.docx", "word/document.xml"}, Case{"layout.odt", "content.xml"},
                        Case{"layout.sxw", "content.xml"}}) {
    const std::string xml = text_of(data_file(c.file), "-f xml");
    ASSERT_EQ(xml.substr(0, 3), kBom) << c.file;
    box.put("ours.xml", xml.substr(3));
    const ProcessRun cmp =
        box.shell("unzip -p " + shell_quoted(data_file(c.file)) + " " + c.part + " | cmp - ours.xml");
    EXPECT_EQ(cmp.status, 0) << c.file << cmp.out << cmp.err;
    for (const char* format : {"html", "binary", "folder"}) {
      EXPECT_EQ(text_of(data_file(c.file), std::string("-f ") + format), "") << c.file << " " << format;
      EXPECT_TRUE(program_sandbox::exists(box.file("out.txt")));
    }
  }
}

// Names that hold what a URL would read otherwise: "#", "%", a protocol's
// ":", a "\\" (a plain character here), given relative and absolute.
TEST_F(OfficeText, NamesWithSpacesHashesColonsAndCaseAreFound) {
  struct Case {
    const char* source;
    const char* name;
    std::string start;
  };
  const Case cases[] = {
      {"layout.docx", "a #1 \u00e9.DOCX", "\nHello\n\n"},
      {"layout.odt", "b%20c.Odt", "\n\n1 One"},
      {"layout.docx", "minutes 10:30.docx", "\nHello\n\n"},
      {"layout.docx", "file:x#zip:y.docx", "\nHello\n\n"},
      {"layout.sxw", "back\\slash.sxw", "\n\n1 Intro"},
  };
  for (const Case& c : cases) {
    box.shell("cp " + shell_quoted(data_file(c.source)) + " " + shell_quoted(c.name));
    EXPECT_EQ(text_of(c.name).rfind(kBom + c.start, 0), 0u) << c.name;
    EXPECT_EQ(text_of(box.file(c.name)).rfind(kBom + c.start, 0), 0u) << c.name;
  }
}

TEST_F(OfficeText, APackageWithoutItsPartFailsAndWritesNothing) {
  ASSERT_TRUE(python(box, R"(
with zipfile.ZipFile('nopart.docx', 'w') as z:
    z.writestr('word/other.xml', '<x/>')
with zipfile.ZipFile('nopart.odt', 'w') as z:
    z.writestr('styles.xml', '<x/>')
)"));
  box.put("x.docx", "plain text, no zip\n");
  box.put("x.odt", "");
  for (const char* input : {"nopart.docx", "nopart.odt", "x.docx", "x.odt", "missing.docx"}) {
    const ProcessRun run = cligraspel(box, std::string(input) + " --to " + input + ".txt");
    EXPECT_EQ(run.status, 1) << input;
    // The OpenDocument extractor leaves the toolkit's logging on: its own
    // line about the package may come first.
    EXPECT_NE(run.err.find("could not open file\n"), std::string::npos) << input << ": " << run.err;
    if (std::string(input).find(".docx") != std::string::npos) {
      EXPECT_EQ(run.err.rfind("could not open file\n", 0), 0u) << input << ": " << run.err;
    }
    EXPECT_FALSE(program_sandbox::exists(box.file(std::string(input) + ".txt"))) << input;
    EXPECT_EQ(cligraspel(box, std::string("-q ") + input + " --to q.txt").status, 1);
  }
  // A part whose bytes do not match their checksum (one byte changed in a
  // stored entry) or whose deflated data is cut: a read error, no output.
  ASSERT_TRUE(python(box, R"(
body = '<w:document><w:body>' + '<w:p><w:r><w:t>some text</w:t></w:r></w:p>' * 500 + '</w:body></w:document>'
for name, part in (('crc.docx', 'word/document.xml'), ('crc.odt', 'content.xml')):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_STORED) as z:
        z.writestr(part, body)
    data = bytearray(open(name, 'rb').read())
    data[data.find(b'some text', 4000) + 1] = ord('0')
    open(name, 'wb').write(data)
with zipfile.ZipFile('cut.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('word/document.xml', body + ''.join('<w:p><w:r><w:t>%d</w:t></w:r></w:p>' % i for i in range(5000)))
data = bytearray(open('cut.docx', 'rb').read())
start = data.find(b'word/document.xml') + len('word/document.xml')
data[start + 2000:start + 2400] = bytes(400)
open('cut.docx', 'wb').write(data)
)"));
  for (const char* input : {"crc.docx", "crc.odt", "cut.docx"}) {
    const ProcessRun run = cligraspel(box, std::string(input) + " --to " + input + ".txt");
    EXPECT_EQ(run.status, 1) << input;
    EXPECT_NE(run.err.find("error while reading\n"), std::string::npos) << input << ": " << run.err;
    EXPECT_FALSE(program_sandbox::exists(box.file(std::string(input) + ".txt"))) << input;
  }
  // A device that takes nothing: the write failure is reported.
  const ProcessRun full = cligraspel(box, "-F " + shell_quoted(data_file("layout.odt")) + " --to /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err, "");
  // An existing output is kept without force.
  box.put("kept.txt", "mine");
  const ProcessRun again = cligraspel(box, shell_quoted(data_file("layout.odt")) + " --to kept.txt");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(box.get("kept.txt"), "mine");
  // A write that fails halfway (files limited to 4 KiB, the text longer):
  // no new file, and a file that --force would replace stays whole.
  ASSERT_TRUE(python(box, R"(
with zipfile.ZipFile('long.docx', 'w') as z:
    z.writestr('word/document.xml', '<w:p><w:t>some text</w:t></w:p>' * 2000)
)"));
  const std::string limited = "trap '' XFSZ; ulimit -f 8; cligraspel ";
  const ProcessRun forced = box.shell(limited + "-F long.docx --to kept.txt");
  EXPECT_EQ(forced.status, 1) << forced.err;
  EXPECT_NE(forced.err.find("File too large"), std::string::npos) << forced.err;
  EXPECT_TRUE(box.get("kept.txt") == "mine") << "the file --force would replace changed";
  const ProcessRun fresh = box.shell(limited + "long.docx --to new.txt");
  EXPECT_EQ(fresh.status, 1) << fresh.err;
  EXPECT_NE(fresh.err.find("File too large"), std::string::npos) << fresh.err;
  EXPECT_FALSE(program_sandbox::exists(box.file("new.txt")));
  EXPECT_EQ(box.shell("ls -A | grep -c qel").out, "0\n") << "no hidden file left";
}

// Malformed XML in the part: the reader carries on, the handler writes what
// it gets, nothing is reported. The stray end tag closes the innermost
// element (w:t), so no paragraph ends; the cut tag at the end is text.
TEST_F(OfficeText, MalformedXmlIsWrittenAsFarAsItReads) {
  ASSERT_TRUE(python(box, R"(
with zipfile.ZipFile('bad.docx', 'w') as z:
    z.writestr('word/document.xml', '<w:p><w:t>one &bogus; two</w:t></w:q><w:p x=><w:t>three</w:t><w:p')
)"));
  EXPECT_EQ(text_of("bad.docx"), kBom + "one &bogus; twothree<w:p");
}

// A flat OpenDocument source saved by LibreOffice as odt and as docx, each
// once per program and only when a test asks for it (a test run by itself
// converts to its own format alone); skipped without soffice.
class OfficeAgainstPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!program_sandbox::have("soffice") || !program_sandbox::have("odt2txt") || !program_sandbox::have("docx2txt"))
      return;
    shared = new Sandbox;
    shared->put("src.fodt", kFlatSource);
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    if (!shared) GTEST_SKIP() << "soffice, odt2txt or docx2txt is not installed (scripts/install-deps)";
  }

  // The source saved in the format: "src.<format>", false when soffice
  // did not write it.
  static bool saved_as(const std::string& format) {
    const std::string name = "src." + format;
    if (!program_sandbox::exists(shared->file(name))) {
      const std::string profile = "-env:UserInstallation=file://" + shared->root + "/lo-profile";
      const ProcessRun run =
          shared->shell("soffice --headless " + profile + " --convert-to " + format + " --outdir . src.fodt");
      if (run.status != 0) std::fprintf(stderr, "soffice: %s%s", run.out.c_str(), run.err.c_str());
    }
    return program_sandbox::exists(shared->file(name));
  }

  // Python judges: ours with the labels, bullets and rule taken away, the
  // peer's text, both without white space.
  std::string compare(const std::string& ours, const std::string& peer) {
    const ProcessRun run = shared->shell("python3 - " + ours + " " + peer + " <<'EOF'\n" + kJudge + "EOF\n");
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  // The part LibreOffice wrote: the xml format gives it back byte for
  // byte, and the reader's events on it are Python's (differences evened
  // out as in the reader's own tests).
  void expect_part_written_and_read_as_it_is(const std::string& file, const std::string& part) {
    const std::string unpacked = file + ".part.xml";
    ASSERT_EQ(shared->shell("unzip -p " + file + " " + part + " > " + unpacked).status, 0) << file;
    const ProcessRun xml = cligraspel(*shared, "-F -f xml " + file + " --to " + file + ".xml");
    ASSERT_EQ(xml.status, 0) << xml.err;
    const ProcessRun cmp = shared->shell("tail -c +4 " + file + ".xml | cmp - " + unpacked);
    EXPECT_EQ(cmp.status, 0) << file << cmp.out << cmp.err;

    sax_test::Recorder recorder;
    Qel::SAX::XMLReader reader;
    reader.setContentHandler(&recorder);
    reader.setErrorHandler(&recorder);
    Qel::SAX::InputSource source;
    source.set_text(sax_test::text(shared->get(unpacked)));
    reader.parse(source);
    EXPECT_EQ(recorder.errors, std::vector<std::string>()) << file;
    shared->put("judge.py", sax_test::kPythonEvents);
    const ProcessRun judged = shared->shell("python3 judge.py " + unpacked);
    ASSERT_EQ(judged.status, 0) << judged.err;
    EXPECT_EQ(sax_test::in_pythons_form(recorder.events), judged.out) << file;
  }

  static inline Sandbox* shared = nullptr;
  static const char* const kFlatSource;
  static const char* const kJudge;
};

const char* const OfficeAgainstPeers::kJudge = R"(import re, sys
ours = open(sys.argv[1], encoding='utf-8').read()
peer = open(sys.argv[2], encoding='utf-8').read()
ours = ours.lstrip('\ufeff')
ours = re.sub(r'(?m)^[0-9]+(\.[0-9]+)* ', '', ours)
ours = re.sub(r'(?m)^\t*[o*+-] ', '', ours)
ours = re.sub(r'(?m)^-{40}$', '', ours)
peer = re.sub(r'(?m)^[=-]+$', '', peer)
a = re.sub(r'\s+', '', ours)
b = re.sub(r'\s+', '', peer)
import difflib
for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
    if tag != 'equal': print(tag, repr(a[i1:i2]), repr(b[j1:j2]))
)";

const char* const OfficeAgainstPeers::kFlatSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:xsl-formatting-objects:xmlns:xsl-fo-compatible:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:padding="0.049cm" fo:border="0.51pt solid #000000"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:tracked-changes><text:changed-region text:id="ct1"><text:deletion><office:change-info><dc:creator>A</dc:creator><dc:date>2026-12-01T10:00:00</dc:date></office:change-info><text:p>removed words</text:p></text:deletion></text:changed-region></text:tracked-changes>
<text:h text:outline-level="1">Alpha heading</text:h>
<text:p>First paragraph with a<text:tab/>tab and accents é € 中.</text:p>
<text:h text:outline-level="1">Beta heading</text:h>
<text:h text:outline-level="2">Beta sub heading</text:h>
<text:list><text:list-item><text:p>bullet one</text:p></text:list-item><text:list-item><text:p>bullet two</text:p></text:list-item></text:list>
<text:list text:style-name="Numbering_20_123"><text:list-item><text:p>numbered one</text:p></text:list-item><text:list-item><text:p>numbered two</text:p></text:list-item></text:list>
<table:table table:name="T"><table:table-column table:number-columns-repeated="2"/><table:table-row><table:table-cell office:value-type="string"><text:p>cell left</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>cell right</text:p></table:table-cell></table:table-row></table:table>
<text:p text:style-name="P1">Bordered paragraph text</text:p>
<text:p>Kept <text:change text:change-id="ct1"/>after deletion.</text:p>
</office:text></office:body></office:document>
)";

TEST_F(OfficeAgainstPeers, OdtTextHasOdt2txtsWordsAndNumberedHeadings) {
  ASSERT_TRUE(saved_as("odt")) << "soffice did not convert the source";
  expect_part_written_and_read_as_it_is("src.odt", "content.xml");
  const ProcessRun ours = cligraspel(*shared, "src.odt --to ours-odt.txt -F");
  ASSERT_EQ(ours.status, 0) << ours.err;
  ASSERT_EQ(shared->shell("odt2txt --encoding=UTF-8 --output=peer-odt.txt src.odt").status, 0);
  EXPECT_EQ(compare("ours-odt.txt", "peer-odt.txt"), "");
  const std::string text = shared->get("ours-odt.txt");
  EXPECT_EQ(text.substr(0, 3), kBom);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  for (const char* heading : {"\n1 Alpha heading\n\n", "\n2 Beta heading\n\n", "\n2.1 Beta sub heading\n\n"})
    EXPECT_NE(text.find(heading), std::string::npos) << heading << "\n" << text;
}

TEST_F(OfficeAgainstPeers, DocxTextHasDocx2txtsWordsButItsDeletedText) {
  ASSERT_TRUE(saved_as("docx")) << "soffice did not convert the source";
  expect_part_written_and_read_as_it_is("src.docx", "word/document.xml");
  const ProcessRun ours = cligraspel(*shared, "src.docx --to ours-docx.txt -F");
  ASSERT_EQ(ours.status, 0) << ours.err;
  ASSERT_EQ(shared->shell("docx2txt src.docx peer-docx.txt").status, 0);
  // Differences: docx2txt leaves out deleted text (every text node is ours)
  // and writes the euro sign as "Euro".
  EXPECT_EQ(compare("ours-docx.txt", "peer-docx.txt"), "replace '\u20ac' 'Euro'\ndelete 'removedwords' ''\n");
  const std::string text = shared->get("ours-docx.txt");
  EXPECT_EQ(text.substr(0, 3), kBom);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
