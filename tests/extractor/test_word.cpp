// Word binary documents: the content handler's text rules on their own, the
// parser on hand-made files from tests/extractor/word_writer.py (Word 6 and
// Word 97 layouts, damaged ones that must fail promptly with their codes),
// and documents LibreOffice wrote (tests/extractor/data), whose words must
// be those of LibreOffice's own text export, antiword and catdoc.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/extractor_word.h"
#include "extractor_runs.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"

namespace {

using extractor_test::cligraspel;
using extractor_test::ProcessRun;
using extractor_test::Sandbox;
using Qel::MSWord::Parser;
using Handler = MSOfficeDocExtractor::WordContentHandler;

// The UTF-8 signature, which cligraspel's text output is expected to begin with.
const std::string kBom = "\xEF\xBB\xBF";

std::string fixture(const std::string& name) { return std::string(BIVANE_SOURCE_DIR) + "/tests/extractor/data/" + name; }

// Runs a Python program in the box with word_writer (as W), sprm, struct and
// os at hand; true when it ended well.
bool make(const Sandbox& box, const std::string& program) {
  // Each call overwrites the same script in the box.
  const std::string path = box.root + "/make.py";
  // The tests' source directory goes on Python's path first, or the import of word_writer would
  // fail. The save function defined here writes relative names, which is why the documents end up
  // in the box.
  program_sandbox::write_file(path, "import sys, os, struct\nsys.path.insert(0, " +
                                        shell_quoted(std::string(BIVANE_SOURCE_DIR) + "/tests/extractor") +
                                        ")\nimport word_writer as W\nfrom word_writer import sprm\n"
                                        "def save(name, doc):\n    open(name, 'wb').write(W.build(doc))\n" +
                                        program);
  const ProcessRun run = box.shell("/usr/bin/python3 " + shell_quoted(path));
  EXPECT_EQ(run.status, 0) << run.err;
  // The failure is already recorded by the check above; the result lets the fixture stop its tests
  // instead of running them on files that are not there.
  return run.status == 0;
}

QelDescStr utf16(const std::u16string& text) {
  return QelDescStr(text.data(), static_cast<int64_t>(text.size()), QelEncoding::utf16);
}

// What a handler writes, as UTF-8 bytes, through a writer over memory.
struct Written {
  Written() : at(&memory, 0), writer(&at, QelEncoding::utf8, false) {}
  // Flushes the memory stream before asking for its length, then reads everything back from offset
  // 0. With nothing written the read is skipped and the result is empty.
  std::string text() {
    memory.flush_buffer(false);
    uint64_t length = 0;
    EXPECT_TRUE(memory.get_length(&length));
    std::string bytes(length, '\0');
    if (length) {
      EXPECT_TRUE(memory.read_exactly_at(0, bytes.data(), length));
    }
    return bytes;
  }
  // The order of these three members matters: the constructor makes the iterator from the stream
  // and the writer from the iterator, and members are initialised as declared.
  QelByteStream memory;
  QelByteStreamIter at;
  QelTextStreamWriter writer;
};

Qel::MSWord::FFN font_named(const char* name) {
  Qel::MSWord::FFN font;
  font.name = QelDescStr(name, -1, QelEncoding::utf8);
  return font;
}

// One run given to the handler: its properties and its text.
struct HandlerRun {
  uint32_t flags;
  uint16_t font;
  // The symbol's font and character replace the text of a run that has the special flag. The
  // character may be a private-use value such as 0xF061 or a plain byte such as 0x41.
  uint16_t symbol_font;
  uint16_t symbol_character;
  QelDescStr text;
};

// Feeds one handler the font table and then each run. As the handler is shared by all runs of a
// case, a field opened in one run is still open in the next, which the cases with field marks
// spread over runs depend on.
std::string handled(const std::vector<HandlerRun>& runs) {
  Written out;
  Handler handler(&out.writer);
  // Fonts 0 text, 1 Symbol, 2 Wingdings, 3 "symbol" (no symbol font: names
  // compare exactly).
  handler.font(0, font_named("Times New Roman"));
  handler.font(1, font_named("Symbol"));
  handler.font(2, font_named("Wingdings"));
  handler.font(3, font_named("symbol"));
  for (const HandlerRun& run : runs) {
    Parser::SRunProperties properties;
    properties.flags = run.flags;
    properties.font = run.font;
    properties.symbol_font = run.symbol_font;
    properties.symbol_character = run.symbol_character;
    // Properties come before the text they apply to, since the handler needs the font and the
    // flags to read the characters.
    handler.run_properties(properties);
    handler.characters(run.text);
  }
  return out.text();
}

// The first case walks through the marks: 0x07, 0x0B and 0x0D each give one line feed, 0x0C three
// and 0x0E two, while the tab, 0x01 and 0x1F vanish. In a field, text between 0x13 and 0x14 is the
// instruction and is dropped; text from 0x14 to 0x15 is the result and is kept.
TEST(WordContentHandler, ControlCharactersFieldsAndSymbols) {
  const uint32_t special = Parser::kSpecial;
  struct Case {
    const char* what;
    std::vector<HandlerRun> runs;
    std::string expected;
  };
  // For symbols the font decides: 0xF061 is alpha in Symbol but falls back to its low byte 0x61,
  // "a", in a text font. For text in the Symbol font, U+00E9 becomes byte 0xE9 of code page 1252
  // and then U+23A1, while U+0416 has no such byte and ends as "?".
  const Case cases[] = {
      {"marks", {{0, 0, 0, 0, utf16(u"a\x07" u"b\x0B" u"c\x0D" u"d\x0C" u"e\x0E" u"f\tg\x01h\x1Fi")}},
       "a\nb\nc\nd\n\n\ne\n\nfghi"},
      {"field result kept", {{0, 0, 0, 0, utf16(u"Page \x13 PAGE \x14" u"3\x15 end\r")}}, "Page 3 end\n"},
      {"no line ends in an instruction", {{0, 0, 0, 0, utf16(u"\x13" u"a\rb\x0C\x14" u"c")}}, "c"},
      // The inner field's separator clears the flag for the rest of the
      // outer one's instruction.
      {"nested field", {{0, 0, 0, 0, utf16(u"\x13 A \x13 B \x14 b \x15 tail \x14R\x15")}}, " b  tail R"},
      {"field marks in special runs",
       {{special, 0, 0, 0, utf16(u"\x13")}, {0, 0, 0, 0, utf16(u"HYPERLINK x")}, {special, 0, 0, 0, utf16(u"\x14")},
        {0, 0, 0, 0, utf16(u"link")}, {special, 0, 0, 0, utf16(u"\x15\x01\x08")}},
       "link"},
      {"private-use symbol", {{special, 0, 1, 0xF061, utf16(u"(")}}, "\u03B1"},
      {"symbol byte", {{special, 0, 1, 0x41, utf16(u"(")}, {special, 0, 2, 0xF021, utf16(u"(")}}, "\u0391\u270F"},
      {"symbol of a text font", {{special, 0, 0, 0xF061, utf16(u"(")}}, "a"},
      {"surrogate symbol", {{special, 0, 0, 0xD800, utf16(u"(")}}, "\uFFFD"},
      {"symbol inside an instruction", {{0, 0, 0, 0, utf16(u"\x13")}, {special, 0, 1, 0xF061, utf16(u"(")}}, ""},
      {"symbol font text", {{0, 1, 0, 0, utf16(u"a")}, {0, 1, 0, 0, QelDescStr("a", 1, QelEncoding::cp1252)},
                            {0, 2, 0, 0, utf16(u"!")}},
       "\u03B1\u03B1\u270F"},
      {"Unicode made 1252 first", {{0, 1, 0, 0, utf16(u"\u00E9\u0416")}}, "\u23A1?"},
      {"case of the font name", {{0, 3, 0, 0, utf16(u"a")}}, "a"},
      {"8-bit text", {{0, 0, 0, 0, QelDescStr("\xCF\xF0\xE8", 3, 1251)}}, "\u041F\u0440\u0438"},
  };
  for (const Case& c : cases) EXPECT_EQ(handled(c.runs), c.expected) << c.what;
}

// An unmapped symbol is written as U+0000, which the output's filter drops.
TEST(WordContentHandler, UnmappedSymbolIsANul) {
  // The handler itself does not drop the NUL, so it is visible here, whereas symbols.doc below
  // shows it gone from the written file. The expected string is built by count because a "\0"
  // literal would make an empty one.
  EXPECT_EQ(handled({{Parser::kSpecial, 0, 1, 0xF07F, utf16(u"(")}}), std::string(1, '\0'));
}

// --- the parser on hand-made files ---------------------------------------------------------------

// A file opened by the parser.
struct Opened {
  // Keeps the first failure: the parser is tried only when the file opened, so code is either the
  // stream's error or the parser's.
  explicit Opened(const std::string& path) {
    code = input.open_file(QelDescStr(path.data(), static_cast<int64_t>(path.size()), QelEncoding::utf8), 545).code();
    if (code == QEL_OK) code = parser.open(&input);
  }
  // Declared before the parser, which is given its address, so that the stream is destroyed after
  // it.
  QelByteStream input;
  Parser parser;
  int32_t code = QEL_OK;
};

// Records the parser's calls.
struct Recorder : Qel::MSWord::ContentHandler {
  // Text is stored as UTF-8 whatever its encoding in the document, so 8-bit and UTF-16 pieces
  // compare alike.
  void characters(const QelDescStr& text) override {
    const QelDescStr utf8 = text.get_converted(QelEncoding::utf8, 0);
    texts.push_back(std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length()));
  }
  // One entry per call, so for runs.doc an index here matches the same index in texts.
  void run_properties(const Parser::SRunProperties& p) override { properties.push_back(p); }
  void run_styles(uint16_t paragraph, uint16_t table) override { styles.push_back({paragraph, table}); }
  void start_text_part(uint32_t part) override { parts.push_back(part); }
  // Stored as index, colon and name, which lets one comparison check both the numbering and the
  // names.
  void font(uint32_t index, const Qel::MSWord::FFN& f) override {
    const QelDescStr name = f.name.get_converted(QelEncoding::utf8, 0);
    fonts.push_back(std::to_string(index) + ":" + std::string(reinterpret_cast<const char*>(name.get_data()), name.byte_length()));
  }
  std::vector<std::string> texts;
  std::vector<Parser::SRunProperties> properties;
  std::vector<std::pair<uint16_t, uint16_t>> styles;
  std::vector<uint32_t> parts;
  std::vector<std::string> fonts;
};

class WordFiles : public ::testing::Test {
 protected:
  // Builds the documents once for the whole suite. Success is kept in a flag, and SetUp turns a
  // failed build into a failure of each test.
  static void SetUpTestSuite() {
    shared = new Sandbox;
    // The script describes each document by its parts. In runs.doc the character runs of 6, 6 and
    // 7 and the paragraphs of 12 and 7 both add up to the 19 characters of the text, and further
    // documents must keep such sums equal. The huge files are sound one-paragraph documents in
    // which a damage function overwrites a single count or a few fields after the build, so each
    // tests one check of the parser.
    ok = make(*shared, R"(
font = lambda n: struct.pack('<H', n)
# Runs of 6, 6 and 7 characters; paragraphs of 12 and 7, the second of style 1
# (its PAPX in the form that starts with a 0 byte).
styles = [W.Style(name='Normal'), W.Style(base=0, name='Heading', lists=[font(1), sprm(0x4A4F, font(2))]),
          W.Style(sgc=2, base=W.NO_STYLE, name='Strong', lists=[sprm(0x4A51, font(3))])]
save('runs.doc', W.Document('Hello world\rSecond\r', styles=styles, fonts=['Times', 'Arial', 'Courier', 'Mono'],
     chpx=[(6, None), (6, sprm(0x4A4F, font(1)) + sprm(0x4A30, font(2))), (7, sprm(0x2A33, b'\0'))],
     papx=[(12, font(0)), W.Run(7, font(1) + sprm(0x563A, font(5)), wide=True)]))
# Two UTF-16 pieces, one after the other in the file, under one character run.
save('pieces.doc', W.Document(pieces=[W.Piece('first '), W.Piece('second\r')]))
save('word6.doc', W.Document('\u041f\u0440\u0438\u0432\u0435\u0442\r\u043c\u0438\u0440\r', version=1, chs=1251,
     encoding='cp1251', fonts=['Arial Cyr']))
# Word 6 property lists: sprm 93 (the font of ASCII and other text) and 74
# (a symbol: a length byte, the font, the character's byte); a paragraph of
# style 1 through its 7-byte entry.
save('word6_runs.doc', W.Document('ab(\r', version=1, fonts=['Times', 'Symbol'],
     styles=[W.Style(name='Normal'), W.Style(base=0, name='Other')],
     chpx=[(1, None), (1, bytes([93]) + font(1)), (1, bytes([74, 3]) + font(1) + b'\x61'), (1, None)],
     papx=[(4, font(1))]))
save('fast.doc', W.Document(flags=W.COMPLEX, prc=[sprm(0x4A4F, font(0)), sprm(0x0855, b'\0')],
     pieces=[W.Piece('fast ', prm=1), W.Piece('saved\r', prm=3)]))
save('compressed.doc', W.Document(pieces=[W.Piece('eight bit ', compressed=True), W.Piece('wide \u20ac '),
     W.Piece('caf\xe9\r', compressed=True)]))
save('plain.doc', W.Document('Plain file text\r', plain=True))
save('breaks.doc', W.Document('page\x0cbreak\x0ecolumn\r'))
save('symbols.doc', W.Document('x(a!(\r', fonts=['Times New Roman', 'Symbol', 'Wingdings'],
     chpx=[(1, None), (1, sprm(0x6A09, font(1) + font(0xF061))), (1, sprm(0x4A51, font(1))),
           (1, sprm(0x4A51, font(2))), (1, sprm(0x0855, b'\x01') + sprm(0x6A09, font(1) + font(0xF07F))), (1, None)]))
# A symbol first: the signature still comes before it.
save('symbol_first.doc', W.Document('(a\r', fonts=['Times New Roman', 'Symbol'],
     chpx=[(1, sprm(0x0855, b'\x01') + sprm(0x6A09, font(1) + font(0xF061))), (2, None)]))
# Two character pages, the bin table naming the first alone; the second
# page's run is in the Symbol font.
save('short_bins.doc', W.Document('ab\r', fonts=['Times New Roman', 'Symbol'], cpn_chp=2, chp_bin_entries=1,
     chpx=[(1, None), W.Run(2, sprm(0x4A51, font(1)), page_break=True)]))
# One Symbol-font character run over two paragraphs: the second paragraph
# keeps the run's font.
save('spanning.doc', W.Document('a\rb\r', fonts=['Times New Roman', 'Symbol'], chpx=[(4, sprm(0x4A51, font(1)))],
     papx=[(2, font(0)), (2, font(0))]))
save('encrypted.doc', W.Document('secret\r', flags=W.ENCRYPTED))
save('loop.doc', W.Document('x\r', styles=[W.Style(base=0)]))
save('beyond.doc', W.Document('x\r', styles=[W.Style(base=5)]))
save('no_style.doc', W.Document('x\r', papx=[(2, font(7))]))
# A paragraph style with its paragraph list only: the character list it
# applies has no length.
save('one_list.doc', W.Document('x\r', styles=[W.Style(lists=[font(0)])]))
def without_pcdt(word, table, layout):
    table[layout['fc_clx']] = 7
    del table[layout['fc_clx'] + 1:]
save('no_pcdt.doc', W.Document('x\r', damage=without_pcdt))
# Counts near 2^32 read from the file.
def put32(data, at, value): struct.pack_into('<I', data, at, value)
def huge_clx(word, table, layout): put32(table, layout['fc_clx'] + 1, 0xFFFFFFF0)
def huge_bins(word, table, layout): put32(word, 254, 0xFFFFFFF0)
def huge_latent(word, table, layout):
    struct.pack_into('<HH', table, layout['fc_stshf'] + 2 + 6, 0xFFFF, 0)
    struct.pack_into('<H', table, layout['fc_stshf'] + 2 + 20, 0xFFFF)
def huge_pages(word, table, layout): put32(word, 116, 0xFFFFFFF0)
def short_fonts(word, table, layout): put32(word, 278, 5)
save('huge_clx.doc', W.Document('x\r', damage=huge_clx))
save('huge_bins.doc', W.Document('x\r', damage=huge_bins))
save('huge_latent.doc', W.Document('x\r', stshi_extra=b'\0' * 4, damage=huge_latent))
save('huge_pages.doc', W.Document('x\r', damage=huge_pages))
save('short_fonts.doc', W.Document('x\r', damage=short_fonts))
)");
  }
  static void TearDownTestSuite() {
    // Also runs after a failed build, and the box with its files goes away with it.
    delete shared;
    shared = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ok); }

  // cligraspel's text of a file (signature taken off), "" when it failed.
  static std::string text_of(const std::string& file, const std::string& options = "") {
    // The options come first and -F lets a second test convert the same document again over the
    // earlier output.
    const ProcessRun run = cligraspel(*shared, options + " -F " + file + " --to " + file + ".txt");
    EXPECT_EQ(run.status, 0) << file << ": " << run.err;
    const std::string text = shared->get(file + ".txt");
    EXPECT_EQ(text.substr(0, 3), kBom) << file;
    // A text shorter than the signature is returned as it is, because substr(3) would throw on it
    // and hide the failed check above.
    return text.size() >= 3 ? text.substr(3) : text;
  }

  static inline Sandbox* shared = nullptr;
  static inline bool ok = false;
};

// Runs the whole program on each layout rather than the parser alone. In short_bins.doc the "b"
// turns into a beta only if the run on the second character page is found, although the bin table
// names just the first. In word6_runs.doc "b" is beta through its font and "(" alpha through its
// symbol property.
TEST_F(WordFiles, TextOfEachLayout) {
  struct Case {
    const char* file;
    std::string text;
  } const cases[] = {
      {"runs.doc", "Hello world\nSecond\n"},
      {"pieces.doc", "first second\n"},
      {"word6.doc", "\u041f\u0440\u0438\u0432\u0435\u0442\n\u043c\u0438\u0440\n"},
      {"compressed.doc", "eight bit wide \u20ac caf\u00e9\n"},
      {"plain.doc", "Plain file text\n"},
      {"breaks.doc", "page\n\n\nbreak\n\ncolumn\n"},
      // sprmCSymbol U+F061 and a Symbol run's 0x61 are both alpha, Wingdings
      // 0x21 a pencil; an unmapped symbol disappears.
      {"symbols.doc", "x\u03b1\u03b1\u270f\n"},
      {"short_bins.doc", "a\u03b2\n"},
      {"word6_runs.doc", "a\u03b2\u03b1\n"},
      {"spanning.doc", "\u03b1\n\u03b2\n"},
      {"symbol_first.doc", "\u03b1a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.file), c.text) << c.file;
  // These two checks are about the hand-made file, not the parser: it must begin with the FIB's
  // own first bytes.
  EXPECT_EQ(shared->get("plain.doc").substr(0, 2), "\xEC\xA5") << "a FIB at offset 0";
  // A compound file has a 512-byte header and further sectors of that size or more, so a file this
  // small cannot have the container around it.
  EXPECT_LT(shared->get("plain.doc").size(), 700u);
}

// The notice about a complex file is no ordinary message: -q does not silence it, and the text is
// still written with status 0.
TEST_F(WordFiles, FastSavedFileSaysSoEvenWhenQuiet) {
  for (const char* quiet : {"", "-q"}) {
    const ProcessRun run = cligraspel(*shared, std::string(quiet) + " -F fast.doc --to fast.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    // Compared whole, so anything else on the error output fails the test too.
    EXPECT_EQ(run.err, "this is a complex file\n") << quiet;
    EXPECT_EQ(shared->get("fast.txt"), kBom + "fast saved\n");
  }
  // The counterpart: a document without the complex flag prints nothing.
  const ProcessRun plain = cligraspel(*shared, "-F runs.doc --to runs.txt");
  EXPECT_EQ(plain.err, "");
}

// Style 0 of loop.doc is based on itself, beyond.doc bases its single style on number 5, and
// no_style.doc has a paragraph of style 7.
TEST_F(WordFiles, FailuresAndTheirMessages) {
  struct Case {
    const char* file;
    const char* message;
  } const cases[] = {
      {"encrypted.doc", "Function not implemented"},
      {"loop.doc", "loops within styles definitions"},
      {"beyond.doc", "style index out of range in build_style"},
      {"no_style.doc", "referring to inexistent style"},
  };
  for (const Case& c : cases) {
    // Written anew for each case. As -F permits overwriting, finding "kept" afterwards shows that
    // a failed extraction leaves the existing output alone.
    shared->put("out.txt", "kept");
    const ProcessRun run = cligraspel(*shared, std::string("-F ") + c.file + " --to out.txt");
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.file << ": " << run.err;
    EXPECT_EQ(shared->get("out.txt"), "kept") << c.file;
  }
}

// Opens the files directly, since the program's exit status would be 1 for each kind of damage
// while the parser's codes tell them apart. In no_pcdt.doc the table stream is cut after one byte,
// so no piece table can be found.
TEST_F(WordFiles, OpenCodesOfDamagedFiles) {
  struct Case {
    const char* file;
    int32_t code;
  } const cases[] = {
      {"encrypted.doc", QEL_ERR_NOT_IMPLEMENTED}, {"loop.doc", QEL_ERR_BAD_STATE},
      {"beyond.doc", QEL_ERR_INVALID_PARAMETER},   {"no_pcdt.doc", QEL_ERR_BAD_FORMAT},
      // Counts near 2^32: refused before anything is allocated for them.
      {"huge_clx.doc", QEL_ERR_NEED_MORE},         {"huge_bins.doc", QEL_ERR_NEED_MORE},
      {"huge_latent.doc", QEL_ERR_NEED_MORE},      {"huge_pages.doc", QEL_ERR_NEED_MORE},
      {"one_list.doc", QEL_ERR_INCONSISTENT},
      // The first entry goes past the table's end.
      {"short_fonts.doc", QEL_ERR_NEED_MORE},
  };
  for (const Case& c : cases) {
    // The time limit catches a count from the file that is used for a loop or an allocation before
    // it is compared with the data available.
    const auto start = std::chrono::steady_clock::now();
    Opened opened(shared->file(c.file));
    EXPECT_EQ(opened.code, c.code) << c.file;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.file;
  }
  // A file shorter than a compound file's header and no FIB either.
  shared->put("tiny.doc", "tiny");
  // Four bytes are too few for either layout, so the result is a request for more data, not a
  // format error.
  EXPECT_EQ(Opened(shared->file("tiny.doc")).code, QEL_ERR_NEED_MORE);
}

// Works through runs.doc with the two ways to read it: asking for the state at one position, and a
// full parse that reports run by run. Both use the same open parser, one after the other.
TEST_F(WordFiles, RunEndsAndPropertiesAtAPosition) {
  Opened opened(shared->file("runs.doc"));
  ASSERT_EQ(opened.code, QEL_OK);
  Parser& parser = opened.parser;
  EXPECT_EQ(parser.version(), 2u);
  EXPECT_EQ(parser.style_count(), 3u);
  // Each entry is a position, the end of its character run and the end of its paragraph. Ends are
  // exclusive: position 5 is the last of the first run and gives 6, while position 6 already
  // belongs to the next and gives 12.
  for (const auto& [cp, character, paragraph] :
       std::vector<std::tuple<uint32_t, int64_t, int64_t>>{{0, 6, 12}, {5, 6, 12}, {6, 12, 12}, {12, 19, 19}, {18, 19, 19}})
  {
    EXPECT_EQ(parser.character_run_end(cp), character) << cp;
    EXPECT_EQ(parser.paragraph_run_end(cp), paragraph) << cp;
  }
  // The text has 19 characters, so 19 is the first position without a run.
  EXPECT_EQ(parser.character_run_end(19), -1);

  Recorder at;
  // Position 7 is in "world", whose own list sets ASCII font 1 and character style 2. Its
  // paragraph has style 0 and no table style.
  ASSERT_EQ(parser.properties_at(7, at), QEL_OK);
  ASSERT_EQ(at.properties.size(), 1u);
  EXPECT_EQ(at.styles[0], std::make_pair(uint16_t(0), Parser::kNoStyle));
  EXPECT_EQ(at.properties[0].ascii_font, 1);
  EXPECT_EQ(at.properties[0].character_style, 2);
  // Style 1's character list (ASCII font 2) over its base; sprmCPlain takes
  // the character style's (10: none) part, so the Normal defaults stay.
  Recorder second;
  // Position 14 is in "Second", the paragraph of style 1 that starts at 12.
  ASSERT_EQ(parser.properties_at(14, second), QEL_OK);
  EXPECT_EQ(second.styles[0].first, 1);
  EXPECT_EQ(second.properties[0].ascii_font, 2);
  EXPECT_EQ(second.styles[0].second, 5) << "the PAPX's list, read in its 0-byte form";
  // The text ends long before position 40; the recorder is passed only because the call needs one.
  EXPECT_EQ(parser.properties_at(40, second), QEL_ERR_INVALID_PARAMETER);

  // parse: the fonts, the parts 0 to 6, one run per boundary.
  Recorder all;
  ASSERT_EQ(parser.parse(all, Parser::kAllParts), QEL_OK);
  EXPECT_EQ(all.fonts, (std::vector<std::string>{"0:Times", "1:Arial", "2:Courier", "3:Mono"}));
  // Each part is announced even though the document has text in the first alone.
  EXPECT_EQ(all.parts, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  // A run ends wherever the character run or the paragraph does, here at 6, 12 and 19.
  EXPECT_EQ(all.texts, (std::vector<std::string>{"Hello ", "world\r", "Second\r"}));
  EXPECT_EQ(all.properties[1].ascii_font, 1);
  EXPECT_EQ(all.properties[2].ascii_font, 2) << "the new paragraph's style under sprmCPlain";
  Recorder one;
  // A part number in place of kAllParts limits the parse to that part, which is empty in this
  // document.
  ASSERT_EQ(parser.parse(one, 3), QEL_OK);
  EXPECT_EQ(one.parts, std::vector<uint32_t>{3});
  EXPECT_TRUE(one.texts.empty());
}

TEST_F(WordFiles, RunGoesOnAcrossPiecesAndShortBinTableIsCompleted) {
  Opened pieces(shared->file("pieces.doc"));
  ASSERT_EQ(pieces.code, QEL_OK);
  // Two pieces and the closing entry, which holds only the end position.
  EXPECT_EQ(pieces.parser.piece_count(), 3u);
  // The first piece ends at 6, but the character run covers both, so its end is 6 + 7 = 13.
  EXPECT_EQ(pieces.parser.character_run_end(2), 13);

  Opened bins(shared->file("short_bins.doc"));
  ASSERT_EQ(bins.code, QEL_OK);
  const auto& table = bins.parser.character_bins();
  // The file's bin table has one entry while its page count says two; the parser must have added
  // the second.
  ASSERT_EQ(table.count(), 2u);
  EXPECT_EQ(table.get(1)->page, table.get(0)->page + 1);
  // The text starts at offset 1024 and the first run is one character of two bytes, so the second
  // page begins at 1026.
  EXPECT_EQ(table.get(1)->fc, 1024u + 2) << "the first FC of the added page";
}

// A Word 6 document that was not fast-saved has no piece table here, so the parser makes one piece
// that spans the text, plus the closing entry.
TEST_F(WordFiles, Word6DocumentIsOneEightBitPiece) {
  Opened opened(shared->file("word6.doc"));
  ASSERT_EQ(opened.code, QEL_OK);
  EXPECT_EQ(opened.parser.version(), 1u);
  EXPECT_TRUE(opened.parser.is_compound());
  ASSERT_EQ(opened.parser.piece_count(), 2u);
  EXPECT_EQ(opened.parser.piece(0)->fc, opened.parser.fib().fc_min);
  // With one byte per character, the length in characters equals the distance between the two file
  // offsets.
  EXPECT_EQ(opened.parser.piece(1)->cp, opened.parser.fib().fc_mac - opened.parser.fib().fc_min);
  // The code page the writer was given, needed to turn the 8-bit text into Cyrillic.
  EXPECT_EQ(opened.parser.fib().chs, 1251);
  ASSERT_EQ(opened.parser.font_count(), 1u);
  EXPECT_EQ(opened.parser.font(0)->name.get_converted(QelEncoding::utf8, 0).byte_length(), 9u);
  Opened runs(shared->file("word6_runs.doc"));
  ASSERT_EQ(runs.code, QEL_OK);
  Recorder at;
  // Position 2 is the "(" that stands for the symbol.
  ASSERT_EQ(runs.parser.properties_at(2, at), QEL_OK);
  EXPECT_EQ(at.styles[0].first, 1);
  EXPECT_EQ(at.properties[0].symbol_font, 1);
  // The file holds just the byte 0x61; the parser reports it in the private-use range, the form
  // Word 97 documents use.
  EXPECT_EQ(at.properties[0].symbol_character, 0xF061);
  // The run's list contains no separate property for this flag, so the symbol property must have
  // set it.
  EXPECT_TRUE(at.properties[0].flags & Parser::kSpecial);
  Opened plain(shared->file("plain.doc"));
  ASSERT_EQ(plain.code, QEL_OK);
  EXPECT_FALSE(plain.parser.is_compound());
}

TEST_F(WordFiles, OtherFormatsAndAnExistingOutput) {
  // Word input has no XML form: the run succeeds and leaves an empty file.
  ASSERT_EQ(cligraspel(*shared, "-F -f xml runs.doc --to runs.xml").status, 0);
  EXPECT_EQ(shared->get("runs.xml"), "");
  shared->put("there.txt", "mine");
  // Without -F an existing output is refused and must stay untouched.
  const ProcessRun run = cligraspel(*shared, "runs.doc --to there.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(shared->get("there.txt"), "mine");
  EXPECT_EQ(text_of("runs.doc", "-A x.DOC"), "Hello world\nSecond\n");
}

// LibreOffice reads the hand-made files as we do: the writer makes real
// Word 97 documents.
TEST_F(WordFiles, LibreOfficeReadsTheHandMadeFiles) {
  // An independent reader is needed here, because the writer and our parser could share one
  // misunderstanding of the format and still agree.
  if (!program_sandbox::have("soffice")) GTEST_SKIP() << "soffice is not installed (scripts/install-deps)";
  // A profile inside the box keeps the conversion apart from the user's own settings and from a
  // running office.
  const std::string profile = "-env:UserInstallation=file://" + shared->root + "/lo-profile";
  const ProcessRun run = shared->shell("soffice --headless " + profile +
                                       " --convert-to 'txt:Text (encoded):UTF8' --outdir lo runs.doc compressed.doc");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(shared->get("lo/runs.txt"), kBom + "Hello world\nSecond\n");
  EXPECT_EQ(shared->get("lo/compressed.txt"), kBom + "eight bit wide \u20ac caf\u00e9\n");
}

// --- documents LibreOffice wrote -----------------------------------------------------------------

// Words of two texts compared by Python, white space collapsed; lines that
// match the pattern are left out of both. Prints the differences.
const char* const kJudge = R"(import re, sys, difflib
skip = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
def words(name):
    lines = open(name, encoding='utf-8').read().lstrip('\ufeff').splitlines()
    return ' '.join(l for l in lines if not (skip and skip.search(l))).split()
a, b = words(sys.argv[1]), words(sys.argv[2])
for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
    if tag != 'equal': print(tag, a[i1:i2], b[j1:j2])
)";

// Each test has its own box, so the documents are copied and converted anew and no output of
// another test can be compared by accident.
class LibreOfficeDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"mixed.doc", "flat_source.doc"})
      ASSERT_EQ(box.shell("cp " + shell_quoted(fixture(name)) + " .").status, 0);
    box.put("judge.py", kJudge);
  }
  // Leaves the text in the box as the document's name plus ".ours.txt" and also returns it. Tests
  // that compare through the judge need only the file and discard the result.
  std::string ours(const std::string& file) {
    const ProcessRun run = cligraspel(box, "-F " + file + " --to " + file + ".ours.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    return box.get(file + ".ours.txt");
  }
  // Returns the judge's output, empty when the words agree. The pattern is passed only when there
  // is one, since the script looks at the number of its arguments.
  std::string judged(const std::string& a, const std::string& b, const std::string& skip = "") {
    const ProcessRun run = box.shell("python3 judge.py " + a + " " + b + (skip.empty() ? "" : " " + shell_quoted(skip)));
    EXPECT_EQ(run.err, "");
    return run.out;
  }
  Sandbox box;
};

// Compares the complete text, so line structure counts here, unlike in the word comparisons below.
// The blank line after "right cell" comes from the table row, whose end carries a mark of its own
// after the two cell marks.
TEST_F(LibreOfficeDocuments, MixedDocumentHasTheShapeOfOurText) {
  std::string filler;
  for (int i = 1; i <= 8; ++i)
    filler += "Filler paragraph number " + std::to_string(i) + " keeps the text long enough for every reader.\n";
  EXPECT_EQ(ours("mixed.doc"), kBom + "Opening words\nleft cell\nright cell\n\nPage 1 here\ntabjoined\n"
                                      "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440\n"
                                      "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5\n" +
                                      filler + "Closing words\n");
}

TEST_F(LibreOfficeDocuments, WordsAreThoseOfLibreOfficesTextExport) {
  if (!program_sandbox::have("soffice")) GTEST_SKIP() << "soffice is not installed (scripts/install-deps)";
  const std::string profile = "-env:UserInstallation=file://" + box.root + "/lo-profile";
  // The export goes to a directory of its own, and the sed step below edits it there without
  // touching our text.
  const ProcessRun run = box.shell("soffice --headless " + profile +
                                   " --convert-to 'txt:Text (encoded):UTF8' --outdir lo mixed.doc flat_source.doc");
  ASSERT_EQ(run.status, 0) << run.err;
  (void)ours("mixed.doc");
  (void)ours("flat_source.doc");
  // LibreOffice keeps the tab between the two words, we drop it; and it
  // marks list items with bullets.
  box.shell("sed -i 's/\\t//g; s/^ *\u2022 //' lo/mixed.txt lo/flat_source.txt");
  EXPECT_EQ(judged("mixed.doc.ours.txt", "lo/mixed.txt"), "");
  EXPECT_EQ(judged("flat_source.doc.ours.txt", "lo/flat_source.txt"), "");
}

// One of the two programs is enough for the test to run; each is judged only if it is installed.
TEST_F(LibreOfficeDocuments, WordsOutsideTablesAndFieldsAreThoseOfAntiwordAndCatdoc) {
  const bool antiword = program_sandbox::have("antiword");
  const bool catdoc = program_sandbox::have("catdoc");
  if (!antiword && !catdoc) GTEST_SKIP() << "antiword and catdoc are not installed (scripts/install-deps)";
  (void)ours("mixed.doc");
  (void)ours("flat_source.doc");
  // Table rows, the field's paragraph and the tab's are left out; antiword
  // numbers a heading of the second level.
  const std::string skip = "cell|Page|tab|joined";
  // The pattern is searched for anywhere in a line and applied to both texts, so a line such as
  // "Page 1 here" leaves the comparison entirely.
  for (const char* file : {"mixed.doc", "flat_source.doc"}) {
    const std::string name(file);
    if (antiword) {
      ASSERT_EQ(box.shell("antiword -m UTF-8.txt " + name + " > " + name + ".antiword.txt").status, 0);
      box.shell("sed -i 's/^1 Beta sub/Beta sub/' " + name + ".antiword.txt");
      EXPECT_EQ(judged(name + ".ours.txt", name + ".antiword.txt", skip), "") << name;
    }
    if (catdoc) {
      ASSERT_EQ(box.shell("catdoc -d utf-8 " + name + " > " + name + ".catdoc.txt").status, 0);
      EXPECT_EQ(judged(name + ".ours.txt", name + ".catdoc.txt", skip), "") << name;
    }
  }
}

}  // namespace
