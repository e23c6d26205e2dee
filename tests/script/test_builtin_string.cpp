// String and RegExp: the methods, the searches and their windows, the
// replacement patterns, split, and the mends of the matching routines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "builtins_run_util.h"
#include "foundation/core/qel_encoding.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"

namespace {

// Runs short scripts against the String and RegExp built-ins and compares what they print with
// fixed text. In most tests a table of rows goes to check, which puts kPrelude before each source
// so that the script can print arrays with show, and hands the result to run_with_builtins. The
// timing test and the text enumerator test call run_with_builtins themselves, without the prelude.
// The latter also passes define_texts, which creates the globals its script searches.
struct Row {
  const char16_t* source;
  // Must match to the last character, including the newline that ends each print call.
  const char* output;
};

// show (array): "length:element|element...", without the Array methods.
const char16_t kPrelude[] =
    u"function show(a) { if (a === null) return 'null'; var s = a.length + ':';"
    u" for (var i = 0; i < a.length; i++) s += (i ? '|' : '') + a[i]; return s }\n";

// Runs the rows one by one; EXPECT_EQ does not stop at a failure, so a single run shows every row
// that is wrong.
template <size_t N>
void check(const Row (&rows)[N]) {
  for (const Row& row : rows) {
    std::u16string source(row.source);
    // The label leaves out the prelude, which is the same for each row.
    EXPECT_EQ(run_with_builtins(kPrelude + source), row.output) << std::string(source.begin(), source.end());
  }
}

}  // namespace

// length counts UTF-16 units, but charCodeAt at the first half of a pair gives the whole code
// point: 128512 is 0x1F600, and index 1 gives the second half, 56832 (0xDE00). Positions outside
// the text give an empty string from charAt and NaN from charCodeAt. Methods such as charAt work
// on any object through its toString, while String.prototype.toString insists on a string.
TEST(ScriptString, ObjectsAndCharacters) {
  // fromCharCode writes two units for a code past 0xFFFF, so the four codes 65, 66.7, -1 and
  // 0x1F600 make a length of 5. Codes outside the Unicode range keep their low 16 bits: 0x110041
  // gives 0x41, and -65471 + 65536 gives 65, "A".
  const Row rows[] = {
      {u"var s = new String('abc'); s.length = 7; print(s.length, 'abc'.length, s[0], '0' in s, delete s.length)",
       "3 3 undefined false false\n"},
      {u"print(String(), String(12), typeof String('x'), typeof new String('x'), new String('q') + 'r')",
       " 12 string object qr\n"},
      {u"var s = '\\ud83d\\ude00x'; print(s.length, s.charCodeAt(0), s.charCodeAt(1), s.charAt(0) == '\\ud83d')",
       "3 128512 56832 true\n"},
      {u"print('abc'.charAt(-1) === '', 'abc'.charAt(3) === '', 'abc'.charCodeAt(5), 'abc'.charAt(), 'abc'.charCodeAt())",
       "true true NaN a 97\n"},
      {u"print(String.fromCharCode(65, 66.7, -1, 0x1F600).length, String.fromCharCode(0x10041 + 0x100000).charCodeAt(0))",
       "5 65\n"},
      {u"print(String.fromCharCode(0x1F600) == '\\ud83d\\ude00', String.fromCharCode(-65471))", "true A\n"},
      {u"print('ab'.concat(1, null, undefined), 'Ab\\u00c9'.toUpperCase(), 'Ab\\u00c9'.toLowerCase())",
       "ab1nullundefined AB\u00c9 ab\u00e9\n"},
      {u"print(new String('x').toSource(), 'it\\'s'.toSource(), new String('v').valueOf())", "'x' 'it\\'s' v\n"},
      {u"try { String.prototype.toString.call(5) } catch (e) { print(e.name) }", "TypeError\n"},
      {u"function F() {} F.prototype.toString = function () { return '12345' }; F.prototype.charAt = String.prototype.charAt;"
       u" F.prototype.indexOf = String.prototype.indexOf; print(new F().charAt(2), new F().indexOf(4))", "3 3\n"},
      {u"print('a'.localeCompare('b'), 'b'.localeCompare('a'), 'a'.localeCompare('a'))", "-1 1 0\n"},
      {u"print(typeof ''.substr, typeof ''.bold)", "undefined undefined\n"},
  };
  check(rows);
}

// slice counts negative positions from the end, so slice(-2) of six units starts at 4, and crossed
// positions give an empty string. substring takes negative positions and NaN as 0 and swaps
// crossed ones: (3, 1) reads units 1 and 2, "bc".
TEST(ScriptString, PositionsAndPieces) {
  // NaN as a start means the end for lastIndexOf but the beginning for indexOf: in 'abcabc' the
  // last "a" is found at 3 and the first "b" at 1. A negative start counts as 0 for both.
  const Row rows[] = {
      {u"var s = 'abcabc'; print(s.indexOf('c'), s.indexOf('c', 3), s.indexOf('x'), s.indexOf('', 6), s.indexOf('', 9))",
       "2 5 -1 -1 -1\n"},
      {u"var s = 'abcabc'; print(s.lastIndexOf('c'), s.lastIndexOf('c', 4), s.lastIndexOf(''), s.lastIndexOf('', 2))",
       "5 2 6 2\n"},
      {u"var s = 'abcabc'; print(s.lastIndexOf('a', NaN), s.indexOf('b', NaN), s.lastIndexOf('a', -5), s.indexOf('', -2))",
       "3 1 0 0\n"},
      {u"var s = 'abcdef'; print(s.slice(1, 3), s.slice(-2), s.slice(2, -1), s.slice(4, 2) === '', s.slice(0, undefined))",
       "bc ef cde true abcdef\n"},
      {u"var s = 'abcdef'; print(s.substring(3, 1), s.substring(-4, 2), s.substring(NaN, 9), s.substring(2))",
       "bc ab abcdef cdef\n"},
      // Long pieces of a text grown by appends share its buffer: appends
      // onto the piece, onto the text and onto other pieces stay apart.
      {u"var t = ''; for (var i = 0; i < 300; i++) t += 'ab';"
       u" var u = t.substring(2), s = t.slice(-400), p = t.slice(0, 500);"
       u" var v = u + 'X', w = t + 'Y', x = s + 'Z', y = p + 'W';"
       u" print(t.length, u.length, v.slice(-3), w.slice(-3), x.slice(-3), y.slice(-3), y.length, t.slice(-2),"
       u" u.substring(0, 3), t.substring(599, 0).length, t.slice(3, 3) === '')",
       "600 598 abX abY abZ abW 501 ab aba 599 true\n"},
  };
  check(rows);
}

// The text form must read back as a literal. An even number of backslashes before a slash leaves
// the slash bare, so one more is added; an odd number has escaped it already. An empty pattern is
// written (?:), since two slashes alone would start a comment, and flags come out in the order g,
// i, m whatever the order given.
TEST(ScriptString, RegExpObjects) {
  // source and the flags ignore assignment, while lastIndex and endIndex can be set. endIndex
  // starts as Infinity, and undefined puts it back to that. A repeated flag is as much an error as
  // an unknown one, and new flags cannot be given to an existing expression.
  const Row rows[] = {
      {u"var r = /a\\/b/g; print(r.source, r.global, r.ignoreCase, r.multiline, r.lastIndex, r)",
       "a/b true false false 0 /a\\/b/g\n"},
      // A slash is escaped only when it is not escaped already.
      {u"print(new RegExp('a/b'), new RegExp('a\\\\/b'), new RegExp('a\\\\\\\\/b'), new RegExp(''), new RegExp('x', 'mig'))",
       "/a\\/b/ /a\\/b/ /a\\\\\\/b/ /(?:)/ /x/gim\n"},
      {u"try { new RegExp('a', 'gg') } catch (e) { print(e.name, e.message) }",
       "SyntaxError parsing regular expression flags\n"},
      {u"try { new RegExp('a', 'x') } catch (e) { print(e.message) }", "parsing regular expression flags\n"},
      {u"try { new RegExp('(a') } catch (e) { print(e.name, e.message.indexOf('parsing regular expression pattern: ')) }",
       "SyntaxError 0\n"},
      {u"var r = /x/; try { new RegExp(r, 'g') } catch (e) { print(e.name) } print(RegExp(r) === r, new RegExp(r) === r, new RegExp(r).source)",
       "TypeError\ntrue false x\n"},
      {u"var r = /x/g; r.source = 'y'; r.global = false; r.lastIndex = '3'; print(r.source, r.global, r.lastIndex, delete r.lastIndex)",
       "x true 3 false\n"},
      {u"var r = /x/, n = 0; for (var k in r) n++; print(n, r.endIndex)", "0 Infinity\n"},
      {u"var r = /x/; r.endIndex = 4; print(r.endIndex); r.endIndex = undefined; print(r.endIndex)", "4\nInfinity\n"},
      // \\u and four hexadecimal digits are a code point, not a class.
      {u"print(/\\u0041/.test('A'), /\\u0041/.test('u0041'), /\\\\u0041/.test('\\\\u0041'))", "true false true\n"},
      {u"var o = new String('a'); o.exec = RegExp.prototype.exec; try { o.exec('a') } catch (e) { print(e.name) }", "TypeError\n"},
      {u"print(typeof RegExp.prototype.exec, RegExp.prototype.exec.length, RegExp.length, RegExp.format.length)",
       "function 1 1 1\n"},
      // The prototype is a regular expression of the empty pattern.
      {u"var p = RegExp.prototype; print(Object.prototype.toString.call(p), p.source === '', p.global, p,"
       u" p.test('x'), p.exec('ab').index, show('ab'.split(p)))",
       "[object RegExp] true false /(?:)/ true 0 2:a|b\n"},
  };
  check(rows);
}

// A global expression keeps its place in lastIndex. In 'aXaXa' the matches of /a/g end at 1, 3 and
// 5, and the failing fourth call sets 0, so that the next loop starts afresh. With endIndex 3 on
// 'aaaa' only the matches at 1 and 2 are found. A non-global expression searches from 0 and leaves
// lastIndex alone, even when it fails.
TEST(ScriptString, ExecAndWindows) {
  // execBackward moves lastIndex to the start of each match, and the next call looks before it:
  // 'babab' gives 4, 2, 0. A greedy pattern is judged by where it starts, so /b+/ on 'abbab' finds
  // 4. In the surrogate row "." takes a pair in one step, hence the ends 1, 3, 4, 6.
  const Row rows[] = {
      {u"var m = /(a)(x)?(b)/.exec('zzab'); print(m.length, m[0], m[1], m[2], m[3], m.index, m.endIndex, m.input)",
       "4 ab a undefined b 2 4 zzab\n"},
      {u"var r = /a/g, s = 'aXaXa', out = ''; while (r.exec(s)) out += r.lastIndex; print(out, r.lastIndex)",
       "135 0\n"},
      {u"var r = /a/; r.lastIndex = 3; print(r.exec('aa').index, r.lastIndex, r.test('b'), r.lastIndex)", "0 3 false 3\n"},
      // The window of a global expression: lastIndex to endIndex.
      {u"var r = /a/g; r.lastIndex = 1; r.endIndex = 3; print(r.exec('aaaa').index); print(show(r.exec('aaaa')), r.lastIndex)",
       "1\n1:a 3\n"},
      {u"var r = /a/g; r.lastIndex = 1; r.endIndex = 3; r.exec('aaaa'); r.exec('aaaa'); print(r.exec('aaaa'), r.lastIndex)",
       "null 0\n"},
      {u"var r = /a/g; r.lastIndex = -1; print(r.exec('a'), r.lastIndex); r.lastIndex = 9; print(r.test('a'), r.lastIndex)",
       "null 0\nfalse 0\n"},
      // "^" at the window start counts only after a line break, with or
      // without the m flag; after any other character the matcher sees it,
      // so "^" fails there and \b and \B read the real character before.
      {u"var r = /^b/g; r.lastIndex = 5; print(r.test('aaaa\\nb')); r.lastIndex = 6; print(r.test('aaaaabb'))",
       "true\nfalse\n"},
      {u"var r = /^a/g; r.lastIndex = 1; print(r.exec('aa')); r = /^a/mg; r.lastIndex = 1; print(r.exec('aa'), r.lastIndex, (r.lastIndex = 1, r.exec('a\\na').index))",
       "null\nnull 0 2\n"},
      {u"print(show('ab'.split(/^/)), show('a\\nb'.split(/^/m)), 'abc'.replace(/^/g, '!'), 'abc'.match(/^./g))",
       "1:ab 2:a\n|b !abc a\n"},
      {u"var r = /\\b/g; r.lastIndex = 3; print(r.exec('one two').index); r = /\\B/g; r.lastIndex = 1; print(r.exec('ab').index);"
       u" r = /\\bt/g; r.lastIndex = 5; print(r.exec('one two'))",
       "3\n1\nnull\n"},
      {u"print(/^b/m.test('a\\nb'), /^b/.test('a\\nb'), /a.c/.test('a\\nc'), /a$/m.test('a\\nb'))",
       "true false false true\n"},
      // Backward: the latest start position; global expressions keep its start.
      {u"var m = /b+/.execBackward('abbab'); print(m.index, m[0]); print(/b/.execBackward('abba').index, /x/.execBackward('ab'))",
       "4 b\n2 null\n"},
      {u"var r = /b/g, s = 'babab', out = ''; r.lastIndex = Infinity; while (r.execBackward(s)) out += r.lastIndex; print(out, r.lastIndex)",
       "420 0\n"},
      {u"var r = /b/g; r.lastIndex = 4; r.endIndex = 2; var s = 'abbbb'; print(r.execBackward(s).index); print(r.lastIndex);"
       u" print(r.execBackward(s).index, r.execBackward(s)); print(r.lastIndex)",
       "3\n3\n2 null\n0\n"},
      {u"var r = /x/g; r.lastIndex = 3; r.endIndex = 1; print(r.execBackward('abcd'), r.lastIndex)", "null 1\n"},
      {u"print(/A/i.exec('xa')[0], /(?i)b/.test('B'), /\\bb/.test('a b'))", "a true true\n"},
      // Strings are searched in their units: a pair is one character, positions
      // are units, and a lone surrogate is a character of its own (the unit after
      // it is not swallowed).
      {u"var s = 'x\\ud83d\\ude00y\\ud83d\\ude00', r = /./g, out = ''; while (r.exec(s)) out += r.lastIndex + ',';"
       u" print(out, /y/.exec(s).index, s.search(/\\ude00/), /^x.y/.test(s))",
       "1,3,4,6, 3 -1 true\n"},
      {u"var s = '\\ud800a\\udc00b'; print(s.search(/a/), s.search(/b/), /^.a.b$/.test(s), s.replace(/[ab]/g, '-').length)",
       "1 3 true 4\n"},
      // A window start inside the text: the character before it decides "^" and \b.
      {u"var r = /\\bb|^c/mg, s = '\\ud83d\\ude00ab\\nc'; r.lastIndex = 3; print(r.exec(s).index, r.exec(s));"
       u" r = /\\bb/g; r.lastIndex = 2; print(r.exec('\\ud83d\\ude00b').index)",
       "5 null\n2\n"},
  };
  check(rows);
}

TEST(ScriptString, MatchSearchReplace) {
  // Up to two digits after "$" form the group number, so "$10" with one group asks for group 10
  // and writes a message in its place; with eleven groups "$11$10$1" gives "kja". "$0" and an
  // unknown "$x" stay as written. A function receives the match, the groups, the position and the
  // whole text: the "1" in 'a1b2' gives 1, 1, 1 and length 4, printed as <1114>.
  const Row rows[] = {
      {u"print(show('a1b22c'.match(/\\d+/g)), show('abc'.match(/x/g)), 'abc'.match(/x/))",
       "2:1|22 0: null\n"},
      {u"var m = 'xay'.match('a'); print(m[0], m.index, 'aaa'.match(/a*?/g).length, ''.match(/x*/g).length)",
       "a 1 4 1\n"},
      {u"var r = /b/g; r.lastIndex = 2; print('abcb'.search(r), r.lastIndex, 'abc'.search('c'), 'abc'.search(/x/))",
       "1 2 2 -1\n"},
      {u"print('a-b-c'.replace('-', '+'), 'a-b-c'.replace(/-/g, '+'), 'abc'.replace(/x/, 'y'), 'aaa'.replace(/a*/g, 'X'))",
       "a+b-c a+b+c abc XX\n"},
      {u"print('abc'.replace(/b/, '[$$|$&|$`|$\\']'), 'abc'.replace(/(b)/, '$1$2'), 'abc'.replace(/(b)/, '$10'))",
       "a[$|b|a|c]c ab[substring 2 does not exist]c a[substring 10 does not exist]c\n"},
      {u"print('abc'.replace(/(b)/, '$0|$01|$x|$'), 'abcdefghijk'.replace(/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)/, '$11$10$1'))",
       "a$0|b|$x|$c kja\n"},
      {u"print('a1b2'.replace(/(\\d)/g, function (m, d, pos, s) { return '<' + m + d + pos + s.length + '>' }))",
       "a<1114>b<2234>\n"},
      // A group that took no part is an empty string for the function too.
      {u"print('ab'.replace(/(x)?b/, function (m, g) { return typeof g + '[' + g + ']' }), 'aXb'.replace('X', function () { return this === null }))",
       "astring[] afalseb\n"},
      {u"print('a1b'.replace(/(\\d)|(x)/g, function (m, d, x, p) { return '<' + d + '|' + x + '|' + p + '>' }),"
       u" 'zb'.replace(/(a)?(b)/, function () { return arguments.length + typeof arguments[1] + arguments[2] }))",
       "a<1||1>b z5stringb\n"},
      // A non-global expression searches from 0 and keeps its lastIndex.
      {u"var r = /a/; r.lastIndex = 2; print('aXa'.replace(r, 'b'), r.lastIndex, 'aXa'.replace(r, 'c'), r.lastIndex)",
       "bXa 2 cXa 2\n"},
      {u"var r = /a/g; r.lastIndex = 2; print('aXa'.replace(r, 'b'), r.lastIndex)", "bXb 0\n"},
      {u"try { 'a'.replace(/a/, function () { throw 'stop' }) } catch (e) { print(e) }", "stop\n"},
      {u"var m = /(b)(c)?/.exec('abd'); print(RegExp.format(m, '[$`|$&|$\\'|$1|$2]'), RegExp.format(m, function (x) { return x + '!' }))",
       "[a|b|d|b|undefined] b!\n"},
      {u"try { RegExp.format(5, '') } catch (e) { print(e.name, e.message) }",
       "TypeError expected an Array as parameter 0\n"},
  };
  check(rows);
}

// Groups of the separator are put between the pieces and count toward the limit: 'a1b2c3' split at
// (\d) with limit 3 gives a, 1, b. A group that took no part is undefined here. An empty text
// gives one empty piece, or none at all when the separator can match emptily.
TEST(ScriptString, Split) {
  // A separator at either end leaves an empty piece there: 'test' split at "t" gives "", "es" and
  // "".
  const Row rows[] = {
      {u"print(show(''.split(',')), show(''.split('')), show('ab'.split('')), show('a1b2c'.split(/(\\d)/)))",
       "1: 0: 2:a|b 5:a|1|b|2|c\n"},
      {u"print(show('a,b,,c'.split(',')), show('a,b'.split()), show('a,b,c'.split(',', 2)), show('a,b'.split(',', 0)))",
       "4:a|b||c 1:a,b 2:a|b 0:\n"},
      {u"print(show('ab'.split(/x*/)), show(''.split(/x/)), show(''.split(/x*/)), show('axb'.split(/(x)(y)?/)))",
       "2:a|b 1: 0: 4:a|x|undefined|b\n"},
      {u"print(show('a1b2c3'.split(/(\\d)/, 3)), show('abc'.split('abc')), show('test'.split(/t/)))",
       "3:a|1|b 2:| 3:|es|\n"},
  };
  check(rows);
}

TEST(ScriptString, GlobalExecLoopsAreLinearInTheText) {
  // 4000 matches over 4 000 000 units: a subject copied or converted for
  // every call would move 16 G units; the loops read the text in place.
  const auto started = std::chrono::steady_clock::now();
  // Joining 1000 empty elements gives 999 letters, a comma makes 1000 units, and the outer join
  // repeats them 4000 times. The last comma is the last unit, so the final lastIndex is 4000000.
  // The exec loop ends with a failure that sets lastIndex to 0, which is why the test loop counts
  // all 4000 matches again. Without the commas 3996000 units remain.
  EXPECT_EQ(run_with_builtins(u"var s = new Array(4001).join(new Array(1000).join('a') + ','), r = /,/g, n = 0, last = 0;\n"
                              u"while (r.exec(s)) { n++; last = r.lastIndex }\n"
                              u"var t = 0; while (r.test(s)) t++;\n"
                              u"print(s.length, n, last, t, s.match(/,/g).length, s.replace(/,/g, '').length)"),
            "4000000 4000 4000000 4000 4000 3996000\n");
  // A loose bound, meant to tell linear from quadratic work and not to measure speed; a steady
  // clock is not moved by changes of the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

namespace {

// Globals "doc" (a UTF-16 text) and "legacy" (the same text in code page
// 1252) as scriptable text enumerators.
void define_texts(QelInterpreterInstance& instance) {
  // define_member is called on the derived class, so the interpreter's global object has to be a
  // QelInterpretObject.
  auto* global = static_cast<QelInterpretObject*>(instance.get_global_object());
  const char16_t* names[] = {u"doc", u"legacy"};
  for (int i = 0; i < 2; ++i) {
    QelDescStr text(u"one two\nthree");
    // The text is plain ASCII, so both enumerators hold the same characters at the same positions
    // and differ only in encoding.
    if (i == 1) text = text.get_converted(QelEncoding::cp1252, 0);
    auto* enumerator = new QelScriptableTextEnumerator(QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(text)));
    // There is no delete in this function: the object goes to the runtime before a script can
    // reach it.
    instance.runtime().adopt_object(enumerator);
    QelVariant value;
    value.set_object(enumerator);
    int32_t code = 0;
    global->define_member(code, SQelMemberName::from_name(QelDescStr(names[i])), value, 0);
  }
}

}  // namespace

// An enumerator is searched without being turned into a string first: input is the very object
// passed in, and positions count its characters.
TEST(ScriptString, TextEnumeratorSubjects) {
  // In "one two\nthree" the "t" of two is at 4 and that of three at 8. "^" fails at 4, after a
  // space, and matches at 8, after the line break. At 5 the character before is "t", so \b fails
  // and \B matches. The code page 1252 text is never matched, and that null leaves lastIndex at 3
  // instead of setting it to 0.
  const char16_t* source =
      u"var r = /t(\\w+)/g, m = r.exec(doc); print(m[0], m[1], m.index, m.endIndex, m.input === doc, r.lastIndex);"
      u"m = r.exec(doc); print(m[0], m.index, /^three/m.exec(doc).index, /o/.execBackward(doc).index);"
      u"r.lastIndex = 3; print(r.exec(legacy), r.lastIndex, /o/.test(legacy), doc.length);"
      u"r = /^t/g; r.lastIndex = 4; print(r.exec(doc)); r.lastIndex = 8; print(r.exec(doc).index);"
      u"r = /\\bw/g; r.lastIndex = 5; print(r.exec(doc), /\\Bw/g.exec(doc).index);";
  // define_texts goes in as a callback that receives the interpreter, since doc and legacy must
  // exist before the script's first line runs.
  EXPECT_EQ(run_with_builtins(source, &define_texts),
            "two wo 4 7 true 7\nthree 8 8 6\nnull 3 false 13\nnull\n8\nnull 5\n");
}
