// RTF documents as text: the reader's decoding and groups on small
// documents, the handler's events, cligraspel's runs (formats, names,
// failures, malformed input), documents LibreOffice writes judged against
// unrtf and LibreOffice's own text, and a comparison of two of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "extractor/extractor_rtf.h"
#include "extractor/rtf/rtf_reader.h"
#include "common/memory_stream.h"
#include "extractor_runs.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"

namespace {

using extractor_test::cligraspel;
using extractor_test::ProcessRun;
using extractor_test::Sandbox;

const std::string kBom = "\xEF\xBB\xBF";

// The source's text read as the extractor reads a file: US-ASCII, no
// signature detection.
void set_source(Qel::SAX::InputSource& source, QelByteStream& input, const std::string& rtf) {
  input.attach_memory(rtf.data(), rtf.size());
  source.set_byte_stream(QelTextStreamReader(QelByteStreamIter(&input, 0), QelEncoding::us_ascii, false));
}

// The text the extractor writes for the document, without the signature.
std::string text_of(const std::string& rtf) {
  QelByteStream input;
  Qel::SAX::InputSource source;
  set_source(source, input, rtf);
  QelByteStream memory;
  QelByteStreamIter at(&memory, 0);
  QelTextStreamWriter writer(&at, QelEncoding::utf8, false);
  RichTextFormatExtractor::write_text(source, writer);
  return memory_stream_bytes(memory);
}

TEST(RtfText, CharactersGroupsAndDestinations) {
  struct Case {
    std::string rtf;
    std::string text;
  };
  const std::string seventy(70, 'x');
  const Case cases[] = {
      // A text run ends at every word; "\par" is a line feed.
      {R"({\rtf1\ansi Hello\par World})", "Hello\nWorld"},
      // Line ends of the source are no text; the blank after a word is
      // its own, a second one is text.
      {"{\\rtf1 a\r\nb\\tab  c\\\nd}", "ab\t c\nd"},
      // The font's charset decides the code page; the font name is never written.
      {R"({\rtf1{\fonttbl{\f0\fcharset204 Times;}}\f0 \'cf\'f0})", "\u041f\u0440"},
      {R"({\rtf1{\fonttbl{\f0\cpg1253 G;}{\f1\fcharset0 L;}}\f0\'e1{\f1\'e1}\'e1})", "\u03b1\u00e1\u03b1"},
      // A code page nobody reads: 1252.
      {R"({\rtf1\ansicpg12345 \'e9})", "\u00e9"},
      {R"({\rtf1\ansicpg1200 \'e9})", "\u00e9"},
      {R"({\rtf1\ansicpg65001 \'c3\'a9\'e9\'41\'42})", "\u00e9\ufffdAB"},
      {R"({\rtf1\ansicpg1250\'b9})", "\u0105"},
      // A double-byte code page: the 36 bytes are passed on whole characters at a time.
      {R"({\rtf1{\fonttbl{\f0\fcharset128 M;}}\f0)" + std::string(18 * 1, ' ') +
           std::string(R"(\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0)") +
           R"(\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0\'82\'a0})",
       std::string(17, ' ') + [] {
         std::string a;
         for (int i = 0; i < 18; ++i) a += "\u3042";
         return a;
       }()},
      // UTF-8 bytes are passed on whole characters at a time too.
      {[] {
         std::string rtf = R"({\rtf1\ansicpg65001 )";
         for (int i = 0; i < 17; ++i) rtf += R"(\'c3\'a9)";
         for (int i = 0; i < 12; ++i) rtf += R"(\'e2\'82\'ac)";
         return rtf + "}";
       }(),
       [] {
         std::string text;
         for (int i = 0; i < 17; ++i) text += "\u00e9";
         for (int i = 0; i < 12; ++i) text += "\u20ac";
         return text;
       }()},
      // A lead byte without its trail byte.
      {R"({\rtf1{\fonttbl{\f0\fcharset128 M;}}\f0\'82\'a0\'82\par\'82})", "\u3042\ufffd\n\ufffd"},
      // The fallback character after "\u" is dropped, as text or as a byte.
      {R"({\rtf1 A\u8364?B})", "A\u20acB"},
      {R"({\rtf1 A\u8364\'80B})", "A\u20acB"},
      // "\uc" is not read: one fallback character, always.
      {R"({\rtf1\uc2 \u8364??x})", "\u20ac?x"},
      // Signed 16-bit values; the symbol fonts' private block.
      {R"({\rtf1\u-3913?})", "\u2022"},
      {R"({\rtf1\u61505?\u61472?\u61473?})", "\u0391 !"},
      // A surrogate pair as LibreOffice writes it; a lone half.
      {R"({\rtf1\uc0 \u55357\uc1 \u56832\'3f.})", "\U0001F600."},
      {R"({\rtf1\u55357?x\u56832?y})", "\ufffdx\ufffdy"},
      // Named characters and control symbols.
      {R"({\rtf1\ldblquote a\rdblquote\~\_\{\}\\\emdash})", "\u201ca\u201d\u00a0\u2011{}\\\u2014"},
      // Skipped destinations, "\*" groups, and the character-style group
      // that stays visible.
      {R"({\rtf1{\*\generator x}y})", "y"},
      {R"({\rtf1{\*\cs15 z}})", "z"},
      {R"({\rtf1{\*\bkmkstart y}})", ""},
      {R"({\rtf1{\info{\title T}{\author A}}{\header H}{\footnote F}{\pict 0102}body})", "body"},
      {R"({\rtf1{\stylesheet{\s1 Heading;}}{\colortbl;\red0;}ok})", "ok"},
      // "\*" counts only as a group's first word; a control symbol has no
      // blank of its own.
      {R"({\rtf1{\b\* x}})", " x"},
      // Binary data is skipped unseen, the blank before it consumed.
      {R"({\rtf1\bin3 abc d})", " d"},
      {R"({\rtf1\bin4 {}}\ e})", " e"},
      // Unbalanced groups: the stray "}" changes nothing.
      {R"({\rtf1 a}})", "a"},
      {R"({\rtf1 a}}b)", "ab"},
      {R"(\*}\x y)", ""},
      // A word of 70 letters is read as its first 65; a parameter that is
      // no 32-bit number is another word ("\u" unread).
      {"{\\rtf1\\" + seventy + " k}", "k"},
      {R"({\rtf1 a\u99999999999?b})", "a?b"},
      // Table cells and manual line breaks; rows, pages and sections give nothing.
      {R"({\rtf1 a\cell b\cell\row})", "a\nb\n"},
      {R"({\rtf1 a\line b\page c\sect d})", "a\nbcd"},
      // Bytes above ASCII in the source are shown as U+FFFD.
      {"{\\rtf1 caf\xe9}", "caf\ufffd"},
      // A signature is no reason to read the file in another encoding.
      {"+/v8-{\\rtf1 x+AOk-}", "+/v8-x+AOk-"},
      {"\xEF\xBB\xBF{\\rtf1 x}", "\ufffd\ufffd\ufffdx"},
      // A bad hexadecimal digit gives the byte up and is read as text.
      {R"({\rtf1 \'zq})", "zq"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.rtf), c.text) << c.rtf;
}

// Records the events of a parse.
class Events final : public Qel::RTF::SAR::ContentHandler {
 public:
  void add_ref() override {}
  void release() override {}
  void startGroup() override { log += "{"; }
  void endGroup() override { log += "}"; }
  void firstControlWord(const QelDescStr& name, bool no_parameter, int32_t parameter, bool& accept) override {
    log += "<" + word(name, no_parameter, parameter) + (accept ? "+" : "-") + ">";
    ContentHandler::firstControlWord(name, no_parameter, parameter, accept);
  }
  void controlWord(const QelDescStr& name, bool no_parameter, int32_t parameter) override {
    log += "[" + word(name, no_parameter, parameter) + "]";
  }
  void characters(const QelDescStr& text) override {
    log += "'" + std::string(reinterpret_cast<const char*>(text.get_data()), text.byte_length()) + "'";
    const QelDescStr utf8 = text.get_converted(QelEncoding::utf8, 0);
    decoded += std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length());
  }
  std::string log;
  std::string decoded;

 private:
  static std::string word(const QelDescStr& name, bool no_parameter, int32_t parameter) {
    std::string w(reinterpret_cast<const char*>(name.get_data()), name.byte_length());
    return no_parameter ? w : w + std::to_string(parameter);
  }
};

// A caller's text in UTF-16 (either order) or UTF-32 is read by code unit;
// one in a double-byte code page by character, its trail bytes never taken
// for the reader's characters.
TEST(RtfReader, ReadsTextsOfOtherEncodings) {
  const std::u16string rtf16 = u"{\\rtf1 \u00e9\U0001F600 a\\u8364?\\par b\\'41}";
  struct Case {
    QelDescStr text;
    const char* expected;
  };
  std::u16string swapped;
  for (char16_t unit : rtf16) swapped += static_cast<char16_t>((unit >> 8) | (unit << 8));
  const std::u32string rtf32 = U"{\\rtf1 \u00e9 a\\u8364?\\par b\\'41}";
  // 0x5C is a trail byte of the second character in Shift-JIS.
  const char sjis[] = "{\\rtf1 \x83\x5c\\tab x}";
  const Case cases[] = {
      {QelDescStr(rtf16.data(), static_cast<int64_t>(rtf16.size()), QelEncoding::utf16),
       "\u00e9\U0001F600 a\u20ac\nbA"},
      {QelDescStr(reinterpret_cast<const uint8_t*>(swapped.data()), static_cast<int64_t>(swapped.size() * 2),
                  QelEncoding::utf16_swapped),
       "\u00e9\U0001F600 a\u20ac\nbA"},
      {QelDescStr(reinterpret_cast<const uint8_t*>(rtf32.data()), static_cast<int64_t>(rtf32.size() * 4),
                  QelEncoding::utf32),
       "\u00e9 a\u20ac\nbA"},
      {QelDescStr(sjis, static_cast<int64_t>(sizeof sjis - 1), 932), "\u30bd\tx"},
  };
  for (const Case& c : cases) {
    Events events;
    Qel::SAX::InputSource source;
    source.set_text(c.text);
    Qel::RTF::SAR::RTFParser parser;
    parser.setContentHandler(&events);
    parser.parse(source);
    EXPECT_EQ(events.decoded, c.expected) << c.text.get_encoding();
  }
}

TEST(RtfReader, ReportsGroupsWordsAndTheErrorFlag) {
  struct Case {
    std::string rtf;
    const char* log;
    bool error;
  };
  const Case cases[] = {
      // An accepted first word goes on to controlWord.
      {R"({\rtf1\b0 x{\i y}})", "{<rtf1+>[rtf1][b0]'x'{<i+>[i]'y'}}", false},
      // Skipped groups report nothing inside; "\*" refuses the first word.
      {R"({\rtf1{\*\x a}{\fonttbl{\f0 F;}}b})", "{<rtf1+>[rtf1]{<x->}{<fonttbl->}'b'}", false},
      // The outermost "}" closes nothing; a group left open.
      {R"({\rtf1 a}})", "{<rtf1+>[rtf1]'a'}", true},
      {R"({\rtf1{a})", "{<rtf1+>[rtf1]{'a'}", true},
      {R"({\rtf1\bin-5 a})", "{<rtf1+>[rtf1]'a'}", true},
      {R"({\rtf1\'g0})", "{<rtf1+>[rtf1]'g0'}", true},
      // A word at the very end of the input is still handled.
      {R"({\rtf1}\par)", "{<rtf1+>[rtf1]}'\n'", false},
  };
  for (const Case& c : cases) {
    Events events;
    QelByteStream input;
    Qel::SAX::InputSource source;
    set_source(source, input, c.rtf);
    Qel::RTF::SAR::RTFParser parser;
    parser.setContentHandler(&events);
    parser.parse(source);
    EXPECT_EQ(events.log, c.log) << c.rtf;
    EXPECT_EQ(parser.had_error(), c.error) << c.rtf;
    EXPECT_EQ(parser.getLineNumber(), -1);
    EXPECT_EQ(parser.getPosition(), 0);
  }
}

class RtfRuns : public ::testing::Test {
 protected:
  Sandbox box;
  std::string run_text(const std::string& arguments, const std::string& environment = "") {
    const ProcessRun run = box.shell(environment + " cligraspel " + arguments + " --to out.txt -F");
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
    EXPECT_EQ(run.err, "");
    return box.get("out.txt");
  }
};

TEST_F(RtfRuns, FormatsNamesAndTheSystemCodePage) {
  box.put("Report.RTF", R"({\rtf1\ansi Hello\par World})");
  EXPECT_EQ(run_text("Report.RTF"), kBom + "Hello\nWorld");
  for (const char* format : {"xml", "html", "binary", "folder"})
    EXPECT_EQ(run_text(std::string("-f ") + format + " Report.RTF"), "") << format;
  // Charset 1 and "\ansicpg" without a number: the system's code page, or
  // 1252 where that is UTF-8.
  box.put("a.rtf", R"({\rtf1{\fonttbl{\f0\fcharset1 A;}}\f0\'e9{\ansicpg\'e9}})");
  EXPECT_EQ(run_text("a.rtf", "LC_ALL=C.UTF-8"), kBom + "\u00e9\u00e9");
  EXPECT_EQ(run_text("a.rtf", "BIVANE_ANSI_CODEPAGE=1251"), kBom + "\u0439\u0439");
}

TEST_F(RtfRuns, AMissingInputFailsWithItsOpenError) {
  const ProcessRun run = cligraspel(box, "missing.rtf --to out.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("missing.rtf"), std::string::npos) << run.err;
  EXPECT_FALSE(program_sandbox::exists(box.file("out.txt")));
  // An existing output is kept without force.
  box.put("in.rtf", "{\\rtf1 x}");
  box.put("kept.txt", "mine");
  EXPECT_EQ(cligraspel(box, "in.rtf --to kept.txt").status, 1);
  EXPECT_EQ(box.get("kept.txt"), "mine");
}

// Malformed documents end promptly with the text read so far.
TEST_F(RtfRuns, MalformedDocumentsEndPromptly) {
  box.put("deep.rtf", std::string(500000, '{') + "x" + std::string(10, '}'));
  box.put("bin.rtf", R"({\rtf1 a\bin2147483647 bcd})");
  box.put("long.rtf", "{\\rtf1\\" + std::string(1000000, 'q') + "999999999999999999 z}");
  box.put("hex.rtf", std::string("{\\rtf1 ") + std::string(100001, '\\') + "'");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_text("deep.rtf"), kBom + "x");
  EXPECT_EQ(run_text("bin.rtf"), kBom + "a");
  EXPECT_EQ(run_text("long.rtf"), kBom + "z");
  const std::string backslashes = run_text("hex.rtf");
  EXPECT_TRUE(backslashes == kBom + std::string(50000, '\\')) << backslashes.size();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A flat OpenDocument source with Latin, Cyrillic, Greek and Chinese text,
// a table and lists, saved as RTF by LibreOffice once per run.
class RtfAgainstPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!program_sandbox::have("soffice") || !program_sandbox::have("unrtf")) return;
    shared = new Sandbox;
    shared->put("src.fodt", flat_source("Second line here"));
    shared->put("b.fodt", flat_source("Second word here"));
    const std::string profile = "-env:UserInstallation=file://" + shared->root + "/lo-profile";
    for (const char* to : {"rtf", "txt:Text"}) {
      const ProcessRun run = shared->shell("soffice --headless " + profile + " --convert-to " + to +
                                           " --outdir . src.fodt b.fodt");
      if (run.status != 0) std::fprintf(stderr, "soffice: %s%s", run.out.c_str(), run.err.c_str());
    }
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    if (!shared) GTEST_SKIP() << "soffice or unrtf is not installed (scripts/install-deps)";
    ASSERT_TRUE(program_sandbox::exists(shared->file("src.rtf"))) << "soffice did not convert the source";
  }

  static std::string flat_source(const std::string& second) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:h text:outline-level="1">Alpha heading</text:h>
<text:p>First line</text:p>
<text:p>)" + second + R"(</text:p>
<text:p>Third line with a<text:tab/>tab and accents é € ü.</text:p>
<text:list><text:list-item><text:p>bullet one</text:p></text:list-item><text:list-item><text:p>bullet two</text:p></text:list-item></text:list>
<table:table table:name="T"><table:table-column table:number-columns-repeated="2"/><table:table-row><table:table-cell office:value-type="string"><text:p>cell left</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>cell right</text:p></table:table-cell></table:table-row></table:table>
<text:p>Привет мир, Ελληνικά γράμματα, 中文测试 and 😀.</text:p>
</office:text></office:body></office:document>
)";
  }

  // Python's differences between two texts, white space taken out: ours
  // (its signature off) and the peer's, read in the peer's encoding.
  std::string differences(const std::string& ours, const std::string& peer, const std::string& peer_encoding,
                          const std::string& peer_filter) {
    const std::string judge = R"(import re, sys, difflib
ours = open(sys.argv[1], encoding='utf-8').read().lstrip('\ufeff')
peer = open(sys.argv[2], encoding=sys.argv[3], errors='replace').read().lstrip('\ufeff')
)" + peer_filter + R"(
a = re.sub(r'\s+', '', ours)
b = re.sub(r'\s+', '', peer)
for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
    if tag != 'equal': print(tag, repr(a[i1:i2]), repr(b[j1:j2]))
)";
    shared->put("judge.py", judge);
    const ProcessRun run = shared->shell("python3 judge.py " + ours + " " + peer + " " + peer_encoding);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  static inline Sandbox* shared = nullptr;
};

TEST_F(RtfAgainstPeers, TextHasLibreOfficesWordsAndNonLatinScripts) {
  ASSERT_EQ(cligraspel(*shared, "-F src.rtf --to ours.txt").status, 0);
  const std::string text = shared->get("ours.txt");
  EXPECT_EQ(text.substr(0, 3), kBom);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("\nПривет мир, Ελληνικά γράμματα, 中文测试 and 😀.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ncell left\ncell right\n"), std::string::npos) << text;
  // LibreOffice's text labels the list items with bullets; its bullet in
  // the RTF is a symbol-font character without a mapping, which we drop.
  EXPECT_EQ(differences("ours.txt", "src.txt", "utf-8", ""),
            "insert '' '\u2022'\ninsert '' '\u2022'\n");
}

TEST_F(RtfAgainstPeers, TextHasUnrtfsWords) {
  ASSERT_EQ(cligraspel(*shared, "-F src.rtf --to ours.txt").status, 0);
  ASSERT_EQ(shared->shell("unrtf --text src.rtf > unrtf.txt").status, 0);
  // unrtf writes "\'hh" bytes in the document's code page and "?" for every
  // "\u" character it cannot show; its "###" lines are a header.
  const std::string filter = R"(
peer = re.sub(r'(?m)^###.*$', '', peer).replace('-----------------', '', 1)
ours = ''.join(c if c.encode('cp1252', errors='ignore') else '?' for c in ours)
)";
  // Its list labels are the bullet's "?" fallback; its euro sign is a byte
  // of its own.
  EXPECT_EQ(differences("ours.txt", "unrtf.txt", "cp1252", filter),
            "replace '\u20ac' '\u00ac'\ninsert '' '?'\ninsert '' '?'\n");
}

TEST_F(RtfAgainstPeers, TwoDocumentsOneWordApartGiveAOneHunkTextPatch) {
  ASSERT_TRUE(program_sandbox::exists(shared->file("b.rtf")));
  const ProcessRun run = shared->bivane("-q -u src.rtf b.rtf");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string& patch = run.out;
  EXPECT_NE(patch.find("\n First line\n-Second line here\n+Second word here\n Third line"), std::string::npos)
      << patch;
  EXPECT_EQ(patch.find("\\rtf"), std::string::npos) << patch;
  EXPECT_EQ(patch.find("\n@@", patch.find("\n@@") + 1), std::string::npos) << "one hunk";
}

}  // namespace
