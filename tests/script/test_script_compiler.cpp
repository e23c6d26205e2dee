// The scanner, the compiler's code and syntax errors, and the VQIT file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/text/qel_string_pool.h"
#include "script/qel_script_errors.h"
#include "script_run_util.h"
#include "script_test_util.h"

namespace {

// Follows a script from source text to stored bytes. The scanner splits text into token kinds, the
// compiler turns them into instruction words or one syntax error, and QelInterpretText writes
// itself as a VQIT file and reads it back. Some instructions are fused or replaced in memory only,
// so the tests compare the running words with the stored ones. Scripts are reference counted, and
// the tests release those they obtain.
struct Scanned {
  int32_t result;
  std::vector<int32_t> kinds;
};

// Scans until end_of_text, which is kept as the last kind, or until the scanner returns a nonzero
// result. After a failure kinds holds just the tokens before it.
Scanned scan_all(const std::u16string& text) {
  QelJavaScriptScanner scanner;
  scanner.bind(text.data(), text.size());
  Scanned out{0, {}};
  std::u16string token;
  for (;;) {
    int32_t kind = 0;
    out.result = scanner.scan(kind, token);
    if (out.result != 0) return out;
    out.kinds.push_back(kind);
    if (kind == QelToken::end_of_text) return out;
  }
}

// The script is released before the error is returned, so callers read near and expected after the
// script is gone.
QelSyntaxErrorInfo syntax_error_of(const std::u16string& source) {
  QelSyntaxErrorInfo error;
  QelInterpretText* script = compile_for_test(source, error);
  script->release();
  return error;
}

// Gives one string for either outcome: the instruction listing, or "error " and the code, as in
// "error 2025". A row can then expect a refusal in the same column as a listing.
std::string disassembly(const std::u16string& source) {
  QelSyntaxErrorInfo error;
  QelInterpretText* script = compile_for_test(source, error);
  // The compiler's own instructions, as stored.
  std::string text = error.code ? "error " + std::to_string(error.code) : script->disassemble(true);
  script->release();
  return text;
}

}  // namespace

TEST(ScriptScanner, TokenNamesAndKeywords) {
  EXPECT_EQ(utf8(token_name(19)), "}");
  EXPECT_EQ(utf8(token_name(45)), "- (subtract)");
  EXPECT_EQ(utf8(token_name(72)), "__litteralstr");
  EXPECT_EQ(utf8(token_name(78)), "identifier");
  EXPECT_EQ(utf8(token_name(83)), "hexadecimal number");
  // A keyword's token kind is normally 1000 plus its keyword code: new has code 15 and kind 1015.
  // 1080 names nothing, as the codes end at 60.
  EXPECT_EQ(utf8(token_name(1015)), "new");
  EXPECT_EQ(utf8(token_name(87)), "(no token)");
  EXPECT_EQ(utf8(token_name(1080)), "(no token)");
  struct Row {
    const char16_t* word;
    int32_t code;
  };
  // The last rows show that a lookup needs the whole word in its exact case: a prefix, a longer
  // word or one changed letter gives -1.
  for (const Row& row : {Row{u"break", 1}, Row{u"instanceof", 27}, Row{u"synchronized", 45}, Row{u"__litteralstr", 29},
                         Row{u"public", 60}, Row{u"debugger", 54}, Row{u"Break", -1}, Row{u"breaks", -1},
                         Row{u"b", -1}, Row{u"Instanceof", -1}, Row{u"whilE", -1}})
    EXPECT_EQ(lookup_script_keyword(QelDescStr(row.word)), row.code) << utf8(QelDescStr(row.word));
  // Code to text and text to code must agree for the whole range 1 to 60; 61 is the first code
  // without a word.
  for (int32_t code = 1; code <= 60; ++code) {
    QelDescStr word;
    ASSERT_TRUE(keyword_text(code, word));
    EXPECT_EQ(lookup_script_keyword(word), code);
  }
  QelDescStr none;
  EXPECT_FALSE(keyword_text(61, none));
  // Keywords 9 and 26 have kinds of their own, outside the 1000 plus code rule that keyword 15
  // follows.
  EXPECT_EQ(keyword_token_kind(9), 75);
  EXPECT_EQ(keyword_token_kind(26), 73);
  EXPECT_EQ(keyword_token_kind(15), 1015);
}

TEST(ScriptScanner, TokensOfTexts) {
  using namespace QelToken;
  struct Row {
    const char16_t* text;
    int32_t result;
    std::vector<int32_t> kinds;
  };
  const Row rows[] = {
      {u"0", 0, {octal_number, end_of_text}},
      {u"08", 1, {}},
      {u"08.5", 0, {real_number, end_of_text}},
      {u"0x1F", 0, {hexadecimal_number, end_of_text}},
      {u"0x", 1, {}},
      {u"1e", 1, {}},
      {u"3in", 0, {decimal_number, identifier, end_of_text}},
      {u"&&=", 0, {logical_and, assign_op, end_of_text}},
      {u">>>= >>= === !== --", 0, {ushr_assign, shr_assign, strict_equal_op, strict_not_equal, pre_decrement, end_of_text}},
      {u"a\r\nb", 0, {identifier, line_terminator, identifier, end_of_text}},
      {u"/* x */ // y", 0, {block_comment, end_of_text}},
      {u"/* open", 1, {}},
      {u"'abc\nd", 0, {string, line_terminator, identifier, end_of_text}},
      {u"#", 1, {}},
      {u"\u00e9t\u00e9 \u00ff \u03b1\u0660", 0, {identifier, identifier, identifier, end_of_text}},
      {u"\u2028\u3000x", 0, {line_terminator, identifier, end_of_text}},
      {u"\u4e01\uac01", 0, {identifier, end_of_text}},
      {u"\u00a1", 1, {}},
      {u"\\u0041b", 0, {identifier, end_of_text}},
      {u"\\x41", 1, {}},
      {u"1. .5 1.e5 0e1 00.5 1.2.3", 0, {real_number, real_number, real_number, real_number, real_number, real_number,
                                     real_number, end_of_text}},
      {u"0778", 1, {}},
      {u"1e+", 1, {}},
      {u"0x1Fin 0Xa", 0, {hexadecimal_number, identifier, hexadecimal_number, end_of_text}},
      {u"a\u2029b // c\u2028x", 0, {identifier, line_terminator, identifier, line_terminator, identifier, end_of_text}},
      {u"'a\\\nb", 0, {string, line_terminator, identifier, end_of_text}},
      {u"\u00a0\u180e\u202fx", 0, {identifier, end_of_text}},
      {u"\ufeff", 1, {}},
      {u"@", 1, {}},
      {u"`", 1, {}},
      {u"\u0085", 1, {}},
      {u"\u0660", 1, {}},
      {u"\\u004", 1, {}},
      {u"/*/ x", 1, {}},
  };
  for (const Row& row : rows) {
    Scanned s = scan_all(row.text);
    EXPECT_EQ(s.result, row.result) << utf8(QelDescStr(row.text));
    // For a failing text only the result counts; the kinds found before the failure are not
    // compared.
    if (row.result == 0) {
      EXPECT_EQ(s.kinds, row.kinds) << utf8(QelDescStr(row.text));
    }
  }
}

TEST(ScriptScanner, CharacterClasses) {
  // The classes agree with the token rows above: U+3000 is skipped as a blank, U+2029 ends a line,
  // U+03B1 starts an identifier, and U+0660 may continue one but not start it.
  EXPECT_EQ(classify_code_point(0x3000), 32);
  EXPECT_EQ(classify_code_point(0x2029), 10);
  EXPECT_EQ(classify_code_point(0x03B1), 122);
  EXPECT_EQ(classify_code_point(0x0660), 255);
  EXPECT_EQ(classify_code_point(0x2118), 122);
  EXPECT_EQ(classify_code_point(0x20AC), 128);
  EXPECT_EQ(classify_code_point(0x10000), 128);
  // Whole ranges, not only their end points.
  EXPECT_TRUE(is_identifier_start(0x4E00));
  EXPECT_TRUE(is_identifier_start(0x6C34));
  EXPECT_TRUE(is_identifier_start(0xB098));
  // The gaps matter: 0xD7 and 0xF7, the multiplication and division signs, lie between Latin
  // letters but belong to no identifier.
  for (uint32_t c : {0xAAu, 0xB5u, 0xBAu, 0xC0u, 0xD6u, 0xD8u, 0xF6u, 0xF8u, 0xFEu}) EXPECT_TRUE(is_identifier_start(c));
  for (uint32_t c : {0xA1u, 0xD7u, 0xF7u, 0x40u, 0x23u}) EXPECT_FALSE(is_identifier_part(c));
}

TEST(ScriptScanner, StringLiterals) {
  struct Row {
    const char16_t* token;
    int32_t code;  // 0: decoded
    std::u16string decoded;
  };
  // Tokens are passed with their quotes. The closing quote must be there and match the opening
  // one, so a lone quote and 'ab" are both refused. The \n\t\0\v row gives its length, 4, because
  // a plain literal would end at the zero.
  const Row rows[] = {
      {u"'\\u0041'", 0, u"A"},
      // A \x without two or a \u without four hexadecimal digits keeps its
      // letter and drops the backslash.
      {u"'\\x4'", 0, u"x4"},
      {u"'\\xG0'", 0, u"xG0"},
      {u"'\\u1'", 0, u"u1"},
      {u"'\\uAAA'", 0, u"uAAA"},
      {u"'\\u000G'", 0, u"u000G"},
      {u"'\\q'", 0, u"q"},
      {u"'\\n\\t\\0\\v'", 0, std::u16string(u"\n\t\0\v", 4)},
      {u"\"\\\"'\"", 0, u"\"'"},
      {u"'\\x41\\u00e9'", 0, u"A\u00e9"},
      {u"'", QEL_SCRIPT_NEW_LINE_IN_STRING, u""},
      {u"'abc", QEL_SCRIPT_NEW_LINE_IN_STRING, u""},
      {u"'ab\"", QEL_SCRIPT_NEW_LINE_IN_STRING, u""},
  };
  for (const Row& row : rows) {
    std::u16string out;
    int32_t code = 0;
    // The return value must be true exactly for the rows with code 0. The decoded text is checked
    // only on success, the code only on failure.
    EXPECT_EQ(decode_string_literal(row.token, out, code), row.code == 0) << utf8(QelDescStr(row.token));
    if (row.code == 0)
      EXPECT_EQ(out, row.decoded);
    else
      EXPECT_EQ(code, row.code) << utf8(QelDescStr(row.token));
  }
}

TEST(ScriptCompiler, NumberLiterals) {
  struct Row {
    const char16_t* source;
    const char* code;
  };
  // A listing line is the word offset, the opcode and its operands. An integer takes two words, so
  // the next instruction is at 2. 0x1F is 16 + 15 = 31 and 017 is 8 + 7 = 15. 2147483647 is the
  // largest value that still fits a signed 32-bit operand.
  const Row rows[] = {
      {u"0", "0: 10 0\n2: 6 1\n"},
      {u"0x1F", "0: 10 31\n2: 6 1\n"},
      {u"017", "0: 10 15\n2: 6 1\n"},
      {u"2147483647", "0: 10 2147483647\n2: 6 1\n"},
      {u"08", "error 2025"},
  };
  for (const Row& row : rows) EXPECT_EQ(disassembly(row.source), row.code) << utf8(QelDescStr(row.source));
  // Reals and integers too large for 32 bits carry the IEEE bits.
  for (const auto& [source, value] : {std::pair{u"2147483648", 2147483648.0}, std::pair{u"08.5", 8.5},
                                      std::pair{u"1.5e3", 1500.0}, std::pair{u".25", 0.25}}) {
    QelSyntaxErrorInfo error;
    QelInterpretText* script = compile_for_test(source, error);
    ASSERT_EQ(error.code, 0);
    const auto& words = script->instructions();
    // Guards the reads of words[1] and words[2] below: a real takes its opcode word and two
    // operand words.
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(QelOp::opcode_of(words[0]), QelOp::real);
    // The low half is stored first. 8.5 has the bits 0x4021000000000000, so words[1] is 0 and
    // words[2] is 0x40210000.
    const uint64_t bits = words[1] | (uint64_t(words[2]) << 32);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    EXPECT_EQ(d, value);
    script->release();
  }
}

TEST(ScriptCompiler, GoldenDisassembly) {
  // The offsets show each instruction's size: a name at 0 takes two words, the 4 after it takes
  // one, and the integer starts at 3.
  EXPECT_EQ(disassembly(u"x = 1 + y"), "0: 12 \"x\"\n2: 4\n3: 10 1\n5: 12 \"y\"\n7: 4\n8: 3 + (add)\n10: 3 =\n12: 6 1\n");
  // Jump operands are absolute word offsets. The test at 4 goes to 13, the else branch, when a is
  // false; the jump at 11 leaves the first branch for 18, just past the last instruction.
  EXPECT_EQ(disassembly(u"if (a) b; else c"),
            "0: 7\n1: 12 \"a\"\n3: 4\n4: 29 13\n6: 12 \"b\"\n8: 4\n9: 6 1\n11: 27 18\n13: 12 \"c\"\n15: 4\n16: 6 1\n");
  // The jump at 13 goes back to 1, not 0, so the opening instruction 7 runs once and not on each
  // round. A false test leaves the loop for 15.
  EXPECT_EQ(disassembly(u"while (i) i--"),
            "0: 7\n1: 12 \"i\"\n3: 4\n4: 29 15\n6: 12 \"i\"\n8: 4\n9: 3 -- (postfix)\n11: 6 1\n13: 27 1\n");
  // This is the stored form of a logical test. The value of a is duplicated and the copy tested;
  // if it is false, the jump to 12 keeps a as the result, otherwise completion 0 at 7 runs before
  // b is read. In memory the duplicate and the jump run as one instruction.
  EXPECT_EQ(disassembly(u"a && b"), "0: 12 \"a\"\n2: 4\n3: 14 0\n5: 29 12\n7: 6 0\n9: 12 \"b\"\n11: 4\n12: 6 1\n");
  // A block comment over three lines: the line count moves by 2, one marker.
  EXPECT_EQ(disassembly(u"/* a\n b\n c */ x"), "0: 31 3\n2: 12 \"x\"\n4: 4\n5: 6 1\n");
  // The left operand is read (5) before a right one that may run code or
  // change it; before names, literals and member references it is not.
  EXPECT_EQ(disassembly(u"x + y.z"), "0: 12 \"x\"\n2: 4\n3: 12 \"y\"\n5: 4\n6: 12 \"z\"\n8: 3 .\n10: 3 + (add)\n12: 6 1\n");
  EXPECT_EQ(disassembly(u"x < f()"), "0: 12 \"x\"\n2: 4\n3: 5\n4: 12 \"f\"\n6: 4\n7: 3 ( 0\n10: 3 <\n12: 6 1\n");
  EXPECT_EQ(disassembly(u"x, 1"), "0: 12 \"x\"\n2: 4\n3: 5\n4: 10 1\n6: 3 ,\n8: 6 1\n");
  // An operator folded after a line break runs under its own line.
  EXPECT_EQ(disassembly(u"a = b\n"), "0: 12 \"a\"\n2: 4\n3: 12 \"b\"\n5: 4\n6: 31 1\n8: 3 =\n10: 31 2\n12: 6 1\n");
  // Declarations emit no code; a nested function is assigned where it stands.
  EXPECT_EQ(disassembly(u"var v; function f() {}"), "0: 27 2\n");
}

TEST(ScriptCompiler, SyntaxErrors) {
  struct Row {
    const char16_t* source;
    int32_t code;
    int32_t line;
    int32_t column;
    const char* near;
    const char* expected;
  };
  // Columns count from 1 and give the last character of the token at fault: return, at the start
  // of its line, is reported at column 6. At the end of the text the last column is given, with
  // "(no token)". Only code 2019 fills in the expected token. A break cannot reach a loop outside
  // its own function, and throw needs its value on the same line. In "x = /=/ " the slash opens a
  // regular expression and is not a "/=" operator.
  const Row rows[] = {
      {u"if x", 2019, 1, 4, "identifier", "("},
      {u"x = 1\n}", 2018, 2, 1, "}", ""},
      {u"a b", 2019, 1, 3, "identifier", ";"},
      {u"'abc", 2020, 1, 4, "string", ""},
      {u"x;\nbreak foo;", 2021, 2, 10, ";", ""},
      {u"return 1", 2022, 1, 6, "return", ""},
      {u"x = 1e400", 0, 0, 0, "", ""},
      {u"x = #", 2025, 1, 5, "(no token)", ""},
      {u"switch (x) { default: ; default: }", 2028, 1, 31, "default", ""},
      {u"case 1: x", 2029, 1, 4, "case", ""},
      {u"for (var a, b in o) ;", 2030, 1, 16, "in", ""},
      {u"x = /a/q", 2031, 1, 8, "(no token)", ""},
      {u"x = /=/ ", 0, 0, 0, "", ""},
      {u"function f(a b) {}", 2019, 1, 14, "identifier", ")"},
      {u"a ? b, c : d", 2019, 1, 6, ",", ":"},
      {u"try {}", 2019, 1, 6, "(no token)", "catch"},
      {u"try {} catch (e) {} catch (f) {}", 2019, 1, 25, "catch", "finally"},
      {u"{ x", 2019, 1, 3, "(no token)", "}"},
      {u"throw\n1", 2018, 2, 1, "decimal number", ""},
      {u"l: x; continue l;", 2021, 1, 17, ";", ""},
      {u"while (1) { function g() { break; } }", 2021, 1, 33, ";", ""},
      // Refused beyond the tokens: a statement running into the next without
      // ";", a ";" between a block and its else or while, escapes that make
      // no name, statements before the first case.
      {u"if (a) x = 1 else x = 2", 2019, 1, 17, "else", ";"},
      {u"if (a) var x = 1 else x = 2", 2019, 1, 21, "else", ";"},
      {u"if (a) {};\nelse {}", 2018, 2, 4, "else", ""},
      {u"do {};\nwhile (0)", 2019, 1, 6, ";", "while"},
      {u"var\\u0009x;", 2025, 1, 10, "identifier", ""},
      {u"\\u007B\\u007D;", 2025, 1, 12, "identifier", ""},
      {u"this\\u002Ex", 2025, 1, 11, "identifier", ""},
      {u"switch (v) { r = 2; case 0: }", 2018, 1, 14, "identifier", ""},
      {u"switch (v) { ; case 0: }", 2018, 1, 14, ";", ""},
      // Accepted: any assignment, "++", "--" or for-in target (one that is
      // no reference is refused when run), and escapes that lack digits.
      {u"(a) = 1; a.b = 1; a[0]++; --a.b; f() = 1; (f)()++; for (a.b in o);", 0, 0, 0, "", ""},
      {u"this = 1; 1 = 1; 'a' += 1; true = 1; a + b = 1; x++ = 1; (a, b) = 1; !a = 1", 0, 0, 0, "", ""},
      {u"++1; x = --\nnull; 1++; for (1 in o); var z = x\n++\n++\ny", 0, 0, 0, "", ""},
      {u"x = '\\u1' + '\\x4' + '\\uAAA' + '\\xG'", 0, 0, 0, "", ""},
      {u"if (a) {} else {}; if (a) x = 1; else x = 2; if (a) x = 1\nelse x = 2", 0, 0, 0, "", ""},
      {u"do {} while (0); do x(); while (0)\nswitch (v) {} switch (v) { default: ; case 1: }", 0, 0, 0, "", ""},
      {u"a\\u0062 = '\\x41\\u0041'; x = a ? b : c = 1", 0, 0, 0, "", ""},
  };
  for (const Row& row : rows) {
    QelSyntaxErrorInfo error = syntax_error_of(row.source);
    SCOPED_TRACE(utf8(QelDescStr(row.source)));
    EXPECT_EQ(error.code, row.code);
    // An accepted source reports no position, so its other columns are left unchecked.
    if (!row.code) continue;
    EXPECT_EQ(error.line, row.line);
    EXPECT_EQ(error.column, row.column);
    EXPECT_EQ(utf8(error.near), row.near);
    EXPECT_EQ(utf8(error.expected), row.expected);
  }
}

TEST(ScriptCompiler, SyntaxErrorText) {
  QelSyntaxErrorInfo error = syntax_error_of(u"x = 1;\nif x");
  QelSavedError saved(format_syntax_error(error));
  EXPECT_EQ(saved.code(), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(utf8(saved.get_message()),
            "Expected token ( not found happened at line: 2 of file test.js, col:4 near identifier");
}

TEST(ScriptCompiler, StatementPermissions) {
  // A script made with new gets its reference by hand; release() gives it back at the end.
  auto* script = new QelInterpretText(nullptr);
  script->add_reference();
  QelSyntaxErrorInfo error;
  // The last argument lists the statement groups that are allowed. The function group does not
  // admit an if, nor the control group a function declaration, while var and with compile with no
  // group at all.
  EXPECT_FALSE(compile_script_text(QEL_STR(u"if (a) b"), *script, error, nullptr, true, QEL_STATEMENT_FUNCTION));
  EXPECT_EQ(error.code, QEL_ERR_NOT_SUPPORTED);
  script->release();
  script = new QelInterpretText(nullptr);
  script->add_reference();
  EXPECT_TRUE(compile_script_text(QEL_STR(u"var a = 1; with (a) a"), *script, error, nullptr, true, 0));
  EXPECT_FALSE(compile_script_text(QEL_STR(u"function f() {}"), *script, error, nullptr, true, QEL_STATEMENT_CONTROL));
  EXPECT_EQ(error.code, QEL_ERR_NOT_SUPPORTED);
  script->release();
}

// --- VQIT --------------------------------------------------------------------------------------

namespace {

// Returns the script as file bytes, or an empty string if writing or reading back fails. A stored
// script is never empty, as even an empty source gives a header, so callers can tell the two
// apart.
std::string store(const QelInterpretText& script, uint32_t encoding = QelEncoding::utf8) {
  QelByteStream stream;
  QelByteStreamIter out = stream.begin();
  if (!script.write_binary(out, encoding)) return std::string();
  std::string bytes(static_cast<size_t>(stream.raw_length()), '\0');
  if (!stream.read_exactly_at(0, bytes.data(), bytes.size())) return std::string();
  return bytes;
}

// The script is created before anything is read, so the caller has one to release even when the
// result is an error.
int32_t load(const std::string& bytes, QelInterpretText*& script) {
  QelByteStream stream;
  stream.attach_memory(bytes.data(), bytes.size());
  QelByteStreamIter in = stream.begin();
  script = new QelInterpretText(nullptr);
  script->add_reference();
  return script->read_binary(in);
}

// Writes seven bits at a time, lowest first, and sets the top bit while more bytes follow: 300
// becomes AC 02. The loop runs at least once, so 0 still takes one byte, and 0xFFFFFFFF takes
// five.
void put_leb(std::string& out, uint32_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
}

// A file by hand: header counts, then the records as LEB128 words.
std::string handmade(uint32_t version, std::vector<uint32_t> counts, const std::vector<uint32_t>& words,
                     const std::string& strings) {
  // The version is the last of the eight leading bytes. Nothing here checks the counts against the
  // words that follow, which lets the tests build files whose header lies about its body. The
  // strings are appended as given, so they must already carry their lengths.
  std::string out = {'V', 'Q', 'I', 'T', 0, 0, 0, static_cast<char>(version)};
  for (uint32_t c : counts) put_leb(out, c);
  for (uint32_t w : words) put_leb(out, w);
  return out + strings;
}

}  // namespace

TEST(ScriptFile, RoundTripComparesEqual) {
  const std::u16string sources[] = {
      u"",
      u"var a = 1, b = 'd\u00e9j\u00e0';\nfunction f(x, y) { var z = x; function g() { return z; } return g() + y; }\n"
      u"try { f(1, 2) } catch (e) { a = e } finally { b = 2 }\nfor (var k in a) { if (k) break; }\n"
      u"switch (a) { case 1: a++; default: a-- }\nl: while (a) { continue l; }",
  };
  for (const std::u16string& source : sources) {
    QelSyntaxErrorInfo error;
    QelInterpretText* script = compile_for_test(source, error);
    ASSERT_EQ(error.code, 0);
    // Both encodings must give back an equal script, so the choice affects only how the strings
    // are stored.
    for (uint32_t encoding : {QelEncoding::utf8, QelEncoding::utf16}) {
      std::string bytes = store(*script, encoding);
      // The least a header can take: eight leading bytes and six counts of at least one byte each.
      ASSERT_GE(bytes.size(), 14u);
      // The length is given because the text contains zeros, where a plain C string would end.
      EXPECT_EQ(bytes.substr(0, 8), std::string("VQIT\0\0\0\1", 8));
      QelInterpretText* loaded = nullptr;
      EXPECT_EQ(load(bytes, loaded), 0);
      EXPECT_TRUE(loaded->is_equal(*script));
      loaded->release();
    }
    if (source.empty()) {
      EXPECT_EQ(script->instruction_count(), 0);
      // The empty script has no instructions and no declarations; -1 marks the absent ones.
      EXPECT_EQ(script->main_descriptor(), (QelInterpretText::SFunctionDesc{0, 0, 0, -1, -1}));
    }
    script->release();
  }
}

// A function's declared names run as local instructions in memory, while
// the file keeps the instructions they stand for: a file that a build
// before them wrote loads, gets them, and is written back byte for byte.
TEST(ScriptFile, LocalNamesAreNeverStored) {
  // function f(a, b) { var t = a * 10; try { throw t } catch (a) { t = a + b } return t + a }
  // print(f(1, 2))
  const std::string older(
      "\x56\x51\x49\x54\x00\x00\x00\x01\x04\x01\x4e\x0f\xe9\xfb\x03\x13\x02\x00\x00\xff\xff\xff\xff\x0f"
      "\x00\x01\xff\xff\xff\xff\x0f\x02\x00\x02\xff\xff\xff\xff\x0f\x03\x01\x03\xff\xff\xff\xff\x0f\xff"
      "\xff\xff\xff\x0f\x00\x4e\x00\x00\x00\x02\x36\x02\x01\x02\x9b\x80\x80\x08\x38\x8c\x80\x80\x08\x04"
      "\x04\x8c\x80\x80\x08\x05\x04\x8a\x80\x80\x08\x0a\x83\x80\x80\x08\x2b\x83\x80\x80\x08\x1e\x86\x80"
      "\x80\x08\x00\x91\x80\x80\x20\x1c\x2e\x10\x2e\x8c\x80\x80\x08\x06\x04\x02\x12\x9b\x80\x80\x08\x2e"
      "\x93\x80\x80\x08\x07\x8c\x80\x80\x08\x08\x04\x8c\x80\x80\x08\x09\x04\x8c\x80\x80\x08\x0a\x04\x83"
      "\x80\x80\x08\x30\x83\x80\x80\x08\x1e\x86\x80\x80\x08\x01\x14\x8c\x80\x80\x08\x0b\x04\x8c\x80\x80"
      "\x08\x0c\x04\x83\x80\x80\x08\x30\x81\x80\x80\x08\x01\x9f\x80\x80\x08\x02\x8c\x80\x80\x08\x0d\x04"
      "\x8c\x80\x80\x08\x0e\x04\x8a\x80\x80\x08\x01\x8a\x80\x80\x08\x02\x83\x80\x80\x10\x1c\x02\x83\x80"
      "\x80\x10\x1c\x01\x9f\x80\x80\x08\x03\x86\x80\x80\x08\x01\x01\x66\x01\x61\x01\x62\x01\x74\x01\x74"
      "\x01\x61\x01\x74\x01\x61\x01\x74\x01\x61\x01\x62\x01\x74\x01\x61\x05\x70\x72\x69\x6e\x74\x01\x66",
      264);
  QelInterpretText* loaded = nullptr;
  // The older file has to load as it is, with its plain name instructions, before the two scripts
  // can be compared.
  ASSERT_EQ(load(older, loaded), 0);
  QelSyntaxErrorInfo error;
  QelInterpretText* compiled = compile_for_test(
      u"function f(a, b) { var t = a * 10; try { throw t } catch (a) { t = a + b } return t + a }\nprint(f(1, 2))\n",
      error);
  ASSERT_EQ(error.code, 0);
  EXPECT_TRUE(loaded->is_equal(*compiled));
  // Beyond is_equal, the words that run must match too, so loading has to make the same
  // replacements as compiling.
  EXPECT_EQ(loaded->instructions(), compiled->instructions());
  // Both directions are pinned: the loaded script and the freshly compiled one must each write the
  // older bytes again.
  EXPECT_EQ(store(*loaded), older);
  EXPECT_EQ(store(*compiled), older);
  auto opcodes = [](const std::vector<uint32_t>& words) {
    std::vector<uint32_t> out;
    // Steps over one opcode word and its operands at a time, so an operand that happens to look
    // like an opcode is not counted.
    for (size_t p = 0; p < words.size(); p += 1 + QelOp::operand_count_of(words[p])) out.push_back(QelOp::opcode_of(words[p]));
    return out;
  };
  const std::vector<uint32_t> running = opcodes(loaded->instructions()), stored = opcodes(loaded->stored_instructions());
  EXPECT_EQ(std::count(running.begin(), running.end(), QelOp::local), 4);  // the main code's f too
  EXPECT_EQ(std::count(running.begin(), running.end(), QelOp::local_value), 5);
  // No stored opcode may lie above QelOp::last; one that did would show that a memory-only
  // instruction had reached the file.
  EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](uint32_t op) { return op > QelOp::last; }), 0);
  // Only declared names: print stays a name.
  EXPECT_NE(compiled->disassemble().find("12 \"print\""), std::string::npos);
  loaded->release();
  compiled->release();
}

// The test of && and || runs as one read_and_test in memory; the file
// keeps duplicate 0 and the conditional jump, as builds before it wrote.
TEST(ScriptFile, LogicalTestsAreNeverStored) {
  // true && 2, by hand: boolean 1, duplicate 0, jump_if_false 10,
  // completion 0, integer 2, then (10) completion 1.
  const std::vector<uint32_t> code = {QelOp::word(QelOp::boolean, 1),    1, QelOp::word(QelOp::duplicate, 1),  0,
                                      QelOp::word(QelOp::jump_if_false, 1), 10, QelOp::word(QelOp::completion, 1), 0,
                                      QelOp::word(QelOp::integer, 1),    2, QelOp::word(QelOp::completion, 1), 1};
  // The main code's descriptor: it starts at word 0, is 12 words long, and 0xFFFFFFFF says that it
  // has no declarations.
  std::vector<uint32_t> words = {0, static_cast<uint32_t>(code.size()), 0, 0xFFFFFFFFu, 0};
  words.insert(words.end(), code.begin(), code.end());
  const std::string older = handmade(1, {0, 0, static_cast<uint32_t>(code.size()), 0, QelEncoding::utf8, 0}, words, "");
  QelInterpretText* loaded = nullptr;
  ASSERT_EQ(load(older, loaded), 0);
  // The fused instruction stands where duplicate stood, at word 2. Its opcode and three operands
  // fill the four words of duplicate 0 and jump_if_false 10, so later offsets and the jump target
  // 10 stay valid.
  EXPECT_EQ(loaded->instructions()[2], QelOp::word(QelOp::read_and_test, 3));
  // The words before fusing must come back exactly, since they are what the file is written from.
  EXPECT_EQ(loaded->stored_instructions(), code);
  EXPECT_EQ(store(*loaded), older);
  // Compiled: both tests fused in memory, none stored, read back equal.
  QelSyntaxErrorInfo error;
  QelInterpretText* compiled = compile_for_test(u"var o = {x: 1}; print(o.x && 2, o.y || 3)\n", error);
  ASSERT_EQ(error.code, 0);
  auto count = [](const std::vector<uint32_t>& w, uint32_t opcode) {
    int n = 0;
    // Adds 1 for each instruction with the wanted opcode and moves on by its full length, so
    // operands are not compared.
    for (size_t p = 0; p < w.size(); p += 1 + QelOp::operand_count_of(w[p])) n += QelOp::opcode_of(w[p]) == opcode;
    return n;
  };
  EXPECT_EQ(count(compiled->instructions(), QelOp::read_and_test), 2);
  EXPECT_EQ(count(compiled->stored_instructions(), QelOp::read_and_test), 0);
  EXPECT_EQ(count(compiled->stored_instructions(), QelOp::duplicate), 3);  // the literal's too
  QelInterpretText* reloaded = nullptr;
  ASSERT_EQ(load(store(*compiled), reloaded), 0);
  EXPECT_TRUE(reloaded->is_equal(*compiled));
  // The reloaded script must be fused in the same places as the compiled one, not merely hold
  // equal content.
  EXPECT_EQ(reloaded->instructions(), compiled->instructions());
  reloaded->release();
  compiled->release();
  loaded->release();
}

TEST(ScriptFile, NamesReadBackInterned) {
  QelSyntaxErrorInfo error;
  QelInterpretText* script = compile_for_test(u"var na\u00efve = 'text'", error);
  QelInterpretText* loaded = nullptr;
  ASSERT_EQ(load(store(*script, QelEncoding::utf8), loaded), 0);
  const QelDescStr* pooled = QelStringPool::process_pool().intern(QelDescStr(u"na\u00efve"), true);
  // Without this flag the test would pass even if the name were missing, as the check of the
  // characters would then never run.
  bool found = false;
  for (const QelDescStr& s : loaded->strings()) {
    EXPECT_EQ(s.get_encoding(), QelEncoding::utf16);
    if (s == *pooled) {
      found = true;
      EXPECT_EQ(s.get_data(), pooled->get_data());  // the pool's own characters
    }
  }
  EXPECT_TRUE(found);
  loaded->release();
  script->release();
}

TEST(ScriptFile, RefusedFiles) {
  // One string "x"; the main code "12 0" (push the name x).
  const std::string one_string = std::string("\x01x", 2);
  const std::vector<uint32_t> main_desc = {0, 2, 0, 0xFFFFFFFFu, 0};
  // Builds a file from the declaration count d, the function count f, the records and the code.
  // The code length in the header is taken from the code itself, so a row can break one thing at a
  // time; s is 0 or 1 and decides whether the string is appended.
  auto file = [&](uint32_t version, uint32_t d, uint32_t f, std::vector<uint32_t> records,
                  std::vector<uint32_t> code, uint32_t s) {
    std::vector<uint32_t> words = records;
    words.insert(words.end(), code.begin(), code.end());
    return handmade(version, {d, f, static_cast<uint32_t>(code.size()), s, QelEncoding::utf8, 1}, words,
                    s ? one_string : std::string());
  };
  std::vector<uint32_t> good_records = main_desc;
  const std::vector<uint32_t> push_x = {QelOp::word(QelOp::name, 1), 0};
  struct Row {
    const char* what;
    std::string bytes;
    // 0 means that the file loads. -1 accepts any failure code, for the row where the exact one is
    // not fixed.
    int32_t code;
  };
  // next is the index of the following declaration, and 0xFFFFFFFF ends the chain. function uses
  // the same value for a declaration that has no function.
  auto decl = [](uint32_t kind, uint32_t name, uint32_t function, uint32_t next) {
    return std::vector<uint32_t>{kind, name, function, next};
  };
  auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Differs from main_desc in its fourth word: 0 starts the chain at declaration 0, where
  // 0xFFFFFFFF means that there is none.
  const std::vector<uint32_t> main_with_decl = {0, 2, 0, 0, 0};
  // Several rows sit on either side of a bound. With one string, index 0 loads and 1 is refused;
  // with two code words, a jump to 2, the end, loads, but 1 is inside an operand. A declaration
  // whose next is itself would never end the chain. The huge counts come with no body at all, so
  // they must be refused and not believed. In the count above 32 bits the fifth byte, 0x10, is
  // shifted by 28 and gives 2 to the power 32.
  const Row rows[] = {
      {"good", file(1, 0, 0, good_records, push_x, 1), 0},
      {"version 2", file(2, 0, 0, good_records, push_x, 1), QEL_ERR_BAD_FORMAT},
      {"string index S", file(1, 0, 0, good_records, {QelOp::word(QelOp::name, 1), 1}, 1), QEL_ERR_BAD_FORMAT},
      {"next = D", file(1, 1, 0, join(decl(1, 0, 0xFFFFFFFFu, 1), main_with_decl), push_x, 1), QEL_ERR_BAD_FORMAT},
      {"next ends the chain", file(1, 1, 0, join(decl(1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu), main_with_decl), push_x, 1), 0},
      {"function index F", file(1, 1, 0, join(decl(2, 0, 0, 0xFFFFFFFFu), main_with_decl), push_x, 1),
       QEL_ERR_BAD_FORMAT},
      {"declaration cycle", file(1, 1, 0, join(decl(1, 0, 0xFFFFFFFFu, 0), main_with_decl), push_x, 1),
       QEL_ERR_BAD_FORMAT},
      // The last operand word is the one the evaluator reads.
      {"string index S in the last operand",
       file(1, 0, 0, {0, 3, 0, 0xFFFFFFFFu, 0}, {QelOp::word(QelOp::name, 2), 0, 1}, 1), QEL_ERR_BAD_FORMAT},
      {"string index in the last operand", file(1, 0, 0, {0, 3, 0, 0xFFFFFFFFu, 0}, {QelOp::word(QelOp::name, 2), 1, 0}, 1),
       0},
      {"opcode 0", file(1, 0, 0, good_records, {0, 0}, 1), QEL_ERR_BAD_FORMAT},
      {"opcode 32", file(1, 0, 0, good_records, {32, 0}, 1), QEL_ERR_BAD_FORMAT},
      {"a local instruction", file(1, 0, 0, {0, 3, 0, 0xFFFFFFFFu, 0}, {QelOp::word(QelOp::local, 2), 0, 0}, 1),
       QEL_ERR_BAD_FORMAT},
      {"operands past the end", file(1, 0, 0, good_records, {QelOp::word(QelOp::name, 2), 0}, 1),
       QEL_ERR_BAD_FORMAT},
      {"too few operands", file(1, 0, 0, good_records, {QelOp::word(QelOp::jump, 0), 0}, 1), QEL_ERR_BAD_FORMAT},
      {"jump into an operand", file(1, 0, 0, good_records, {QelOp::word(QelOp::jump, 1), 1}, 1),
       QEL_ERR_BAD_FORMAT},
      {"jump to the end", file(1, 0, 0, good_records, {QelOp::word(QelOp::jump, 1), 2}, 1), 0},
      {"huge counts", handmade(1, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, QelEncoding::utf8, 0xFFFFFFFF}, {}, ""),
       QEL_ERR_BAD_FORMAT},
      {"count above 32 bits", handmade(1, {0, 0, 0, 0, QelEncoding::utf8}, {}, "\x80\x80\x80\x80\x10"),
       QEL_ERR_BAD_FORMAT},
      {"string past the end", file(1, 0, 0, good_records, push_x, 1).substr(0, file(1, 0, 0, good_records, push_x, 1).size() - 1),
       QEL_ERR_BAD_FORMAT},
      {"encoding id a pointer would be",
       handmade(1, {0, 0, 2, 1, 0x7ECB69, 1}, join(main_desc, push_x), one_string), QEL_ERR_BAD_FORMAT},
      {"unknown encoding id", handmade(1, {0, 0, 2, 1, 12345, 1}, join(main_desc, push_x), one_string),
       QEL_ERR_BAD_FORMAT},
      {"bad UTF-8", handmade(1, {0, 0, 2, 1, QelEncoding::utf8, 1}, join(main_desc, push_x), "\x01\xff"), -1},
  };
  for (const Row& row : rows) {
    QelInterpretText* script = nullptr;
    int32_t code = load(row.bytes, script);
    // Status codes from QEL_ERR_FIRST up are failures, so this accepts any of them but not a
    // success.
    if (row.code == -1)
      EXPECT_GE(code, QEL_ERR_FIRST) << row.what;
    else
      EXPECT_EQ(code, row.code) << row.what;
    script->release();
  }
}

TEST(ScriptFile, LoneSurrogatesAreNotWrittenAsUtf8) {
  // A lone low surrogate in a value and a lone high one in a property name. UTF-8 has no valid
  // form for either, while UTF-16 can store them as plain units.
  for (const char16_t* source : {u"x = '\\uDFF1'", u"x = {'\\uD800': 1}"}) {
    QelSyntaxErrorInfo error;
    QelInterpretText* script = compile_for_test(source, error);
    ASSERT_EQ(error.code, 0);
    QelByteStream stream;
    QelByteStreamIter out = stream.begin();
    EXPECT_FALSE(script->write_binary(out, QelEncoding::utf8));
    // The refusal must come before the first byte is written, so that a failed write leaves no
    // partial file behind.
    EXPECT_EQ(stream.raw_length(), 0u);
    QelInterpretText* loaded = nullptr;
    // The same script stored as UTF-16 loads and compares equal, so only the encoding was at
    // fault.
    EXPECT_EQ(load(store(*script, QelEncoding::utf16), loaded), 0);
    EXPECT_TRUE(loaded->is_equal(*script));
    loaded->release();
    script->release();
  }
}

TEST(ScriptFile, BrokenScriptIsNotWritten) {
  auto* script = new QelInterpretText(nullptr);
  script->add_reference();
  // An empty script can be written, as the round trip above shows, so the refusal below comes from
  // this mark alone.
  script->set_broken();
  QelByteStream stream;
  QelByteStreamIter out = stream.begin();
  EXPECT_FALSE(script->write_binary(out, QelEncoding::utf8));
  EXPECT_EQ(stream.raw_length(), 0u);
  script->release();
}
