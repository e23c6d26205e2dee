// Behaviour of the built-in objects Object, Function, Array, the errors,
// Number, Boolean, Math and the global functions, with the edge cases
// that set them apart from later editions of the language.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "script/builtins/qel_builtin_math.h"
#include "script_run_util.h"
#include "script_test_util.h"

namespace {

// Runs small script programs and compares what they print with expected text. Most tests hold a
// table of Row entries and hand it to check, which passes each source through out, the one place
// where a script is run. A script that fails yields its code and message in place of its output,
// so an unexpected error shows up as an ordinary mismatch. The sparse array test also measures
// time, and the last test swaps the sources behind Math.random, which must be put back afterwards.
std::string out(const std::u16string& source) {
  ScriptOutcome o = run_script_for_test(source);
  // Anything printed before the failure is dropped. Only the first line of the message is kept:
  // code 7 with "bad\nmore" gives "<7> bad", and a message without a newline is kept whole, since
  // find then returns npos.
  if (o.code) return "<" + std::to_string(o.code) + "> " + o.message.substr(0, o.message.find('\n'));
  return o.output;
}

struct Row {
  const char16_t* source;
  // The whole expected output: print puts a space between its arguments and a newline after them,
  // so a row that prints twice has two lines here.
  const char* output;
};

// The count is passed separately because the array arrives as a bare pointer. EXPECT_EQ lets the
// loop go on after a mismatch, so one run reports all failing rows, each with its source.
void check(const Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(out(rows[i].source), rows[i].output) << utf8(QelDescStr(rows[i].source));
}

}  // namespace

// Several rows pin enumeration. In the toSource row o[7] is assigned last yet comes first, because
// index keys precede names, and 'b c' and 'if' keep their quotes. The loop over the global object
// gathers only "Math" from four candidates, so Math is enumerable where NaN, Array and eval are
// not; Math can also be deleted, while NaN cannot.
TEST(ScriptBuiltins, ObjectAndFunction) {
  // With P.prototype = 3, ({}) instanceof P throws but 1 instanceof P is simply false: a primitive
  // on the left is answered before the prototype is looked at. In the apply row {length: 2, 0:
  // 's'} passes two arguments, the absent one as undefined, hence "2:s:undefined"; a null list
  // passes none.
  const Row rows[] = {
      {u"print(Object.prototype.toString.call([]), Object.prototype.toString.call(new URIError()),"
       u" Object.prototype.toString.call({}), Object.prototype.toString.call(Math))",
       "[object Array] [object Error] [object Object] [object Math]\n"},
      {u"var o = {a: 1, 'b c': 2, 'if': 3}; o[7] = 0; print(o.toSource())", "{7:0,a:1,'b c':2,'if':3}\n"},
      {u"try { ({a: null}).toSource() } catch (e) { print(e.name) }", "TypeError\n"},
      {u"print(Object(null) instanceof Object, typeof Object(1), Object(o = {}) === o, new Object(true) == true)",
       "true object true true\n"},
      {u"print({}.hasOwnProperty('__proto__'), ({a: 1}).propertyIsEnumerable('a'),"
       u" [].propertyIsEnumerable('length'), Object.prototype.isPrototypeOf([]), ({}).isPrototypeOf(1))",
       "true true false true false\n"},
      {u"var f = new Function('a', 'b', 'return a + b'); print(f(2, 3), f.length, f.prototype.constructor === f,"
       u" typeof unnamed, new Function()())",
       "5 2 true undefined undefined\n"},
      {u"try { new Function('a', 'return (') } catch (e) { print(e.name) }", "SyntaxError\n"},
      {u"function f() {} print(f.toString(), print.toString(), Function.prototype(), Function.prototype.length)",
       "function noname() { } [native function] undefined 0\n"},
      {u"try { Function.prototype.toString.call({}) } catch (e) { print(e.name) }", "TypeError\n"},
      {u"function f() { return arguments.length + ':' + arguments[0] + ':' + arguments[1] }\n"
       u"print(f.apply(null, {length: 2, 0: 's'}), f.apply(null, null), f.call(), f.call(1, 2, 3))",
       "2:s:undefined 0:undefined:undefined 0:undefined:undefined 2:2:3\n"},
      {u"try { print.apply(null, 5) } catch (e) { print(e.message) }",
       "apply() need an array-like object as second parameter\n"},
      {u"var g = this; function t() { return this === g } print(t.call(null), t.apply(undefined), t.call(),"
       u" typeof function () { return this }.call(5))",
       "true true true object\n"},
      {u"function P() {} P.prototype = 3; try { ({}) instanceof P } catch (e) { print(e.message) }"
       u" print(1 instanceof P, [] instanceof Array, [] instanceof Object, Math instanceof Function)",
       "prototype not an object\nfalse true true false\n"},
      {u"var seen = ''; for (var k in this) if (k == 'Math' || k == 'NaN' || k == 'Array' || k == 'eval') seen += k;"
       u" print(seen, delete Math, typeof Math, delete NaN)",
       "Math true undefined false\n"},
      {u"try { Number.prototype.toFixed.call({}) } catch (e) { print(e.name, e.message) }",
       "TypeError 'this' object not of expected type Number\n"},
      // A function's "prototype" is made when first used, whichever way that is.
      {u"function F(x) { this.x = x } var k = ''; for (var p in F) k += p;"
       u" print(k, F.prototype.constructor === F, delete F.prototype, typeof F.prototype)",
       "prototype true false object\n"},
      {u"function G() {} function I() {} print(G.hasOwnProperty('prototype'), 'prototype' in I, new G() instanceof G,"
       u" delete (function () {}).prototype, (function () {}).propertyIsEnumerable('prototype'))",
       "true true true false true\n"},
      {u"function H() {} H.prototype = {a: 1}; var f = function () {};"
       u" print(new H().a, delete H.prototype, H.prototype.constructor === Object, new f().constructor === f,"
       u" Object.prototype.isPrototypeOf(f.prototype), f.prototype.propertyIsEnumerable('constructor'))",
       "1 false true true true false\n"},
  };
  // In the H row, H.prototype.constructor is Object because the assigned literal has no
  // constructor of its own and inherits the one of Object.prototype. A prototype made on first use
  // does carry one that points back to its function, and it is enumerable.
  check(rows, std::size(rows));
}

// In parseInt a radix of 0 counts as not given, while 1 and 37 are out of range and give NaN.
// Without a radix, a leading 0 means octal, so '017' is 1 * 8 + 7 = 15, and 0x means hexadecimal,
// so '-0x1A' is -26.
TEST(ScriptBuiltins, GlobalFunctions) {
  // escape works on UTF-16 units, so a surrogate pair becomes two %u groups; encodeURI joins the
  // pair into one code point and writes its four UTF-8 bytes, F0 9F 98 80. unescape leaves a
  // malformed sequence as it stands, where decodeURI throws.
  const Row rows[] = {
      {u"print(parseInt('  -0x1A'), parseInt('12', 1), parseInt('12', 0), parseInt('12abc'), parseInt('abc'),"
       u" parseInt('017'), parseInt('ff', 16), parseInt('0x10', 16), parseInt('z', 37))",
       "-26 NaN 12 12 NaN 15 255 16 NaN\n"},
      {u"print(parseFloat(' -2.5e1x'), parseFloat('abc'), parseFloat('Infinityx'), parseFloat('.5'),"
       u" parseFloat('--1'))",
       "-25 NaN Infinity 0.5 NaN\n"},
      // White space after the sign is trimmed too (duk and mujs give NaN).
      {u"print(parseInt('- 1'), parseInt('  +  12'), parseFloat('- 1.5'))", "-1 12 -1.5\n"},
      {u"print(isNaN('x'), isNaN('12'), isFinite('12'), isFinite(undefined), isFinite(1 / 0))",
       "true false true false false\n"},
      {u"print(escape('a b+\\u00e9\\u20ac'), escape('\\ud83d\\ude00'), escape('*@-_+./'))",
       "a%20b+%E9%u20AC %uD83D%uDE00 *@-_+./\n"},
      {u"print(unescape('%41%u0042'), unescape('%zz%41'), unescape('a%'), unescape('%u12'), unescape('plain'))",
       "AB %zzA a% %u12 plain\n"},
      {u"print(encodeURIComponent('a b/\\u00e9'), encodeURI('a b/\\u00e9?#'), encodeURI('\\ud83d\\ude00'))",
       "a%20b%2F%C3%A9 a%20b/%C3%A9?# %F0%9F%98%80\n"},
      {u"print(decodeURI('%2F'), decodeURIComponent('%C3%A9') == '\\u00e9', escape(decodeURI('%F0%9F%98%80')))",
       "/ true %uD83D%uDE00\n"},
      {u"var n = ''; var bad = ['%', '%G1', '%E9', '%C3', '%ED%A0%80'];\n"
       u"for (var i = 0; i < bad.length; i++) { try { decodeURI(bad[i]) } catch (e) { n += e.name + ' ' } }\n"
       u"try { encodeURI('\\ud800') } catch (e) { n += e.name } print(n)",
       "URIError URIError URIError URIError URIError URIError\n"},
  };
  // The bad inputs of the URIError row fail for different reasons: '%' has no digits, '%G1' has a
  // wrong one, '%E9' and '%C3' are lead bytes without their continuation bytes, and '%ED%A0%80'
  // would decode to the surrogate D800. The sixth error comes from encoding a lone surrogate.
  check(rows, std::size(rows));
}

// The splice row starts at 2147483648 and removes 852516353 elements, which together make the
// length 3000000001, so the cut reaches exactly to the end. The element at 3000000000 lands in the
// result at 3000000000 - 2147483648 = 852516352, its last index. Both numbers must change together
// if either does.
TEST(ScriptBuiltins, Arrays) {
  // The code point row prints the last UTF-16 unit of each sorted text in hexadecimal. 'a' gives
  // 61, 'ab' 62, then 'a' followed by E000 comes before 'a' followed by the pair, which shows as
  // DC00. Comparing by units would swap those two, since D800 is below E000, and likewise the last
  // two entries.
  const Row rows[] = {
      {u"var a = [1, 2, 3, 4, 5]; a.length = 2; print(a, a.length, 2 in a);"
       u" try { a.length = 1.5 } catch (e) { print(e.name, a.length) } a.length = '3'; print(a.length)",
       "1,2 2 false\nRangeError 2\n3\n"},
      {u"var a = []; print(a.shift(), a.pop(), a.length); a[9] = 1; print(a.length)", "undefined undefined 0\n10\n"},
      // Shortening to 2^31 elements deletes from the first index above the
      // signed 32-bit range.
      {u"var a = []; a[3000000000] = 1; a[2147483648] = 2; a.length = 2147483648;"
       u" print(a.length, 3000000000 in a, 2147483648 in a);"
       u" var o = {length: 3000000001}; o[3000000000] = 'x'; var r = Array.prototype.splice.call(o, 2147483648, 852516353);"
       u" print(o.length, 3000000000 in o, r.length, r[852516352])",
       "2147483648 false false\n2147483648 false 852516353 x\n"},
      {u"print(Array(3).length, Array('3')[0], Array(1, 2), new Array().length); try { Array(-1) } catch (e) {"
       u" print(e.name) }",
       "3 3 1,2 0\nRangeError\n"},
      {u"var s = []; s[0] = 'b'; s[1000000] = 'a'; s.sort(); print(s[0], s[1], s.length, 2 in s, 1000000 in s)",
       "a b 1000001 false false\n"},
      {u"var s = [3, undefined, 1, '10']; s.sort(); print(s[0], s[1], s[2], s[3])", "1 10 3 undefined\n"},
      // Texts in code point order: a pair after U+E000, a lone surrogate
      // before it, a prefix first; objects by their text.
      {u"var s = ['\\uD800\\uDC00', 'ab', '\\uE000', 'a', '\\uD800', {toString: function () { return 'b' }}, 'a\\uE000',"
       u" 'a\\uD800\\uDC00', '\\uD7FF']; s.sort(); var t = [];"
       u" for (var i = 0; i < s.length; i++) t.push(String(s[i]).charCodeAt(String(s[i]).length - 1).toString(16));"
       u" print(t.join(' '))",
       "61 62 E000 DC00 62 D7FF D800 E000 DC00\n"},
      {u"var s = [{k: 1, v: 'a'}, {k: 0, v: 'b'}, {k: 1, v: 'c'}, {k: 0, v: 'd'}];\n"
       u"s.sort(function (x, y) { return x.k - y.k }); var t = ''; for (var i = 0; i < 4; i++) t += s[i].v;\n"
       u"s.sort(function () { return NaN }); var u = ''; for (i = 0; i < 4; i++) u += s[i].v; print(t, u)",
       "bdac bdac\n"},
      {u"try { [2, 1].sort(5) } catch (e) { print(e.message) }", "trying to call non-functional object\n"},
      // An array-like object sorts as an array does: its holes gather at
      // the end, no sorted value is left behind there (as duk and mujs).
      {u"var p = {length: 5, 0: 'z', 3: 'y', 4: undefined}; Array.prototype.sort.call(p);"
       u" print(p[0], p[1], p[2], 2 in p, 3 in p, 4 in p, p.length);"
       u" var q = {length: '3', 0: 2, 2: 1, 7: 'kept'}; Array.prototype.sort.call(q, function (a, b) { return a - b });"
       u" print(q[0], q[1], 1 in q, 2 in q, q[7], q.length)",
       "y z undefined true false false 5\n1 2 true false kept 3\n"},
      {u"var o = {length: 2, 0: 'x', 1: 'y'}; var c = [].concat.call(o, [1, 2], {length: 5}, 3);"
       u" print(c.length, c[0], c[2], c[4].length, c[5])",
       "6 x 1 5 3\n"},
      {u"print([null, undefined, 1].join(), [1, 'a'].join('-'), [1, 2].join(undefined), [[1, 2], 3].toString())",
       ",,1 1-a 1,2 1,2,3\n"},
      // The length is read before the separator is converted (as mujs).
      {u"var a = [1, 2]; print(a.join({toString: function () { a.push(3); return '-' }}), a.length)", "1-2 3\n"},
      {u"print([1, 'a'].toSource(), [[1], {b: 'it\\'s'}, null].toSource(), [].toSource())",
       "[1,'a'] [[1],{b:'it\\'s'},] []\n"},
      {u"var a = [1, 2, 3]; print(a.splice(1).length, a.splice(0, 1, 'x', 'y'), a, a.length)", "0 1 x,y,2,3 4\n"},
      {u"var a = [0, 1, 2, 3, 4]; print(a.slice(1, -1), a.slice(-2), a.slice(3, 1).length, a.slice(), a.slice(2, 9))",
       "1,2,3 3,4 0 0,1,2,3,4 2,3,4\n"},
      {u"var a = [1, , 3]; a.reverse(); print(a.length, 0 in a, 1 in a, a[2]); print([1, 2].push(3, 4),"
       u" [1, 2].unshift(0), [5, 6].shift())",
       "3 true false 1\n4 3 5\n"},
      {u"var a = [1, , 3]; a.unshift(0); print(a.length, 2 in a, a[3]); a.shift(); print(a.length, 1 in a, a[2])",
       "4 false 3\n3 false 3\n"},
      {u"try { Array.prototype.toString.call({}) } catch (e) { print(e.name) }"
       u" print(Array.prototype.join.call({length: 2, 0: 'a', 1: 'b'}))",
       "TypeError\na,b\n"},
      // An element the prototype lends shows through a hole; push on an
      // array-like object writes the last index, then a plain name, and
      // the length past both.
      {u"var a = [4, 1, , 3]; Array.prototype[2] = 7; print(a[2] + 1, 2 in a, a[2] < a[0]);"
       u" delete Array.prototype[2]; print(a[2], 2 in a)",
       "8 true false\nundefined false\n"},
      {u"var o = {length: 4294967294}; print(Array.prototype.push.call(o, 'p', 'q'), o[4294967294], o[4294967295],"
       u" o.length, Array.prototype.pop.call({length: 2, 1: 'z'}))",
       "4294967296 p q 4294967296 z\n"},
      {u"var a = []; a[4294967294] = 1; print(a.length); try { a.push(2) } catch (e) { print(e.name) }"
       u" try { a.concat([1]) } catch (e) { print(e.name) }",
       "4294967295\nRangeError\nRangeError\n"},
      {u"var x = {toLocaleString: function () { return 'L' }}; print(x === [x].sort()[0], [x, 2].toLocaleString(),"
       u" [null, {}].toLocaleString())",
       "true L,2 ,[object Object]\n"},
  };
  // In the concat row the this object is spread although it is only array-like, but the argument
  // {length: 5} stays one element: 2 + 2 + 1 + 1 = 6. splice(1) with no count removes nothing, so
  // the array still has three elements when the next splice replaces the first by two, giving 4.
  check(rows, std::size(rows));
}

// The indexes reach almost to 4294967294, the highest an array can have, and the array holds three
// or four values at a time. The unshift moves the top element to 4294967291 and the shift brings
// it back, so the length is 4294967291 again when sort runs.
TEST(ScriptBuiltins, SparseArraysCostTheirMembers) {
  // Moves and sorts step over runs of holes through the member map (reverse
  // and join visit every index, as the language says).
  const auto started = std::chrono::steady_clock::now();
  // sort gathers the three values at 0 to 2 as x, y, z. The slice stops one short of the length,
  // so b has 4294967290 elements and starts with x; the splice then takes out y, which moves z to
  // index 1 and shortens a by one.
  EXPECT_EQ(out(u"var a = []; a[0] = 'z'; a[4294967290] = 'y'; a[2000000000] = 'x';\n"
                u"a.unshift('w'); a.shift(); a.sort(); print(a.length, a[0], a[1], a[2]);\n"
                u"var b = a.slice(0, 4294967290); print(b.length, b[0]); a.splice(1, 1); print(a.length, a[1])"),
            "4294967291 x y z\n4294967290 x\n4294967290 z\n");
  // The bound is on elapsed time for the whole script, so it is coarse and also depends on the
  // machine's load. steady_clock is used because it does not jump when the system time is set.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// In the first row indexes 4 to 0 are filled downwards, then 5 and the name x are added and 2 is
// deleted; enumeration must still give 0, 1, 3, 4, 5 and then x. Deleting b[2] and b[1] leaves the
// length at 3, because only an assignment to length shortens an array.
TEST(ScriptBuiltins, ElementsFromZeroMeetTheMemberMap) {
  // Indexes filled from 0 and those beyond a gap live apart: filling the
  // gap, deleting at the end, truncating, sorting holes and aliasing
  // arguments must see one array; its elements survive a collection.
  const Row rows[] = {
      {u"var a = []; for (var i = 4; i >= 0; i--) a[i] = i; a[5] = 5; a.x = 'x'; delete a[2];"
       u" var k = ''; for (var p in a) k += p; print(k, a.length, 2 in a)",
       "01345x 6 false\n"},
      {u"var b = [1, 2, 3]; delete b[2]; delete b[1]; b[2] = 'c'; print(b.length, 1 in b, b.join('-'));"
       u" b[1] = 'b'; print(b.join('-'))",
       "3 false 1--c\n1-b-c\n"},
      {u"var c = [3, , 1, , 2]; c.sort(); print(c.length, c, 3 in c, 4 in c)", "5 1,2,3,, false false\n"},
      // Past one run of the merge sort: stable, an exception from the
      // comparator leaves the array as it was (as mujs), a comparator that
      // answers at random loses no element, undefined goes last.
      {u"var a = []; for (var i = 0; i < 40; i++) a.push({k: (i * 7) % 5, v: i});"
       u" a.sort(function (x, y) { return x.k - y.k }); var t = [];"
       u" for (i = 0; i < a.length; i += 9) t.push(a[i].k + ':' + a[i].v);"
       u" var b = []; for (i = 0; i < 30; i++) b.push(30 - i); var before = b.join(), calls = 0;"
       u" try { b.sort(function (x, y) { if (++calls == 50) throw 'stop'; return x - y }) }"
       u" catch (e) { t.push(e, b.join() === before) }"
       u" var c = []; for (i = 0; i < 100; i++) c.push(i % 13); c.sort(function () { return Math.random() - 0.5 });"
       u" var sum = 0; for (i = 0; i < c.length; i++) sum += c[i];"
       u" var w = []; for (i = 0; i < 20; i++) w.push(i % 3 ? 'b' + i : undefined); w.sort();"
       u" print(t.join(' '), c.length, sum, 99 in c, w.join())",
       "0:0 1:8 2:11 3:19 4:22 stop true 100 582 true b1,b10,b11,b13,b14,b16,b17,b19,b2,b4,b5,b7,b8,,,,,,,\n"},
      {u"var d = [0, 1, 2]; d[10] = 10; d.length = 2; print(d.length, 1 in d, 2 in d, 10 in d); d[2] = 'x'; print(d)",
       "2 true false false\n0,1,x\n"},
      {u"function f(a, b) { arguments[0] = 9; delete arguments[1]; b = 5;"
       u" return a + ' ' + arguments[1] + ' ' + arguments.length } print(f(1, 2))",
       "9 undefined 2\n"},
      {u"var e = [{v: 1}, {v: 2}]; for (var j = 0; j < 100000; j++) ({w: j}); print(e[0].v + e[1].v)", "3\n"},
      // A comparator's repeated parameter takes the last argument (the
      // first call compares 1 with 2); collections run between the calls of
      // a comparator whose calls share one activation.
      {u"print([2, 1].sort(function (x, x) { return x - 1.5 }))", "2,1\n"},
      {u"var big = []; for (var i = 0; i < 3000; i++) big.push((i * 7919) % 3001);"
       u" big.sort(function (a, b) { var o = {w: a, x: [b]}; return o.w - o.x[0] });"
       u" var ok = true; for (i = 1; i < big.length; i++) if (big[i - 1] > big[i]) ok = false;"
       u" print(ok, big[0], big[2999], big.length)",
       "true 0 3000 3000\n"},
      // The values a sort holds are its own: a comparator that empties the
      // array and makes garbage (collections among its calls) loses none,
      // and objects mixed with primitives compare by their toString.
      {u"var a = []; for (var i = 0; i < 300; i++) a.push({v: 300 - i}); var calls = 0;"
       u" a.sort(function (x, y) { if (calls++ == 0) a.length = 0; for (var j = 0; j < 20; j++) ({g: j});"
       u" return x.v - y.v });"
       u" var m = [{toString: function () { for (var j = 0; j < 20; j++) ({g: j}); return 'b' }}, 10, 'a', 9, true, null];"
       u" for (i = 0; i < 200; i++) m.push(i % 2 ? 'c' + i : i); m.sort();"
       u" var at = -1; for (i = 0; i < m.length; i++) if (m[i] && typeof m[i] == 'object') at = i;"
       u" print(a.length, a[0].v, a[299].v, m.slice(0, 4).join(), m.slice(at - 1, at + 2).join(), m.slice(-2).join())",
       "300 1 300 0,10,10,100 a,b,c1 ,true\n"},
  };
  // With function (x, x) the comparison of 1 with 2 must see x = 2 and return 0.5, which puts 2
  // first; taking the first argument would return -0.5 and print 1,2. In the 3000-element row the
  // values are distinct, because 3001 is prime, and run from 0 to 3000 with only 1084 left out, so
  // both ends are known. In the last row null sorts as the text 'null' but joins as nothing, hence
  // ",true" at the end.
  check(rows, std::size(rows));
}

// An error's text is its name, a colon and its message, then a newline and stack_dump. With an
// empty dump this leaves the closing newline in 'TypeError: bad\n', and a plain object without the
// three members gives "undefined" three times.
TEST(ScriptBuiltins, Errors) {
  // Errors made by a script start with an empty stack_dump, while one the interpreter raises, as
  // for the unknown name nothing, must have it filled. The constructors work alike with and
  // without new, and all three members are enumerable, in the order name, message, stack_dump.
  const Row rows[] = {
      {u"var t = TypeError('bad'), n = new TypeError('bad'); print(t.name, t.message, t.stack_dump === '',"
       u" t.toString() === 'TypeError: bad\\n', n.toString() === t.toString())",
       "TypeError bad true true true\n"},
      {u"var e = new Error(); print(e.message === '', e.stack_dump === '', e.toSource(),"
       u" new Error('it\\'s', 'x').toSource())",
       "true true new Error('','') new Error('it\\'s','x')\n"},
      {u"var k = []; for (var m in new RangeError('x')) k.push(m); print(k)", "name,message,stack_dump\n"},
      {u"print(new RangeError('x') instanceof Error, new RangeError('x') instanceof RangeError,"
       u" new RangeError('x') instanceof TypeError, new SyntaxError() instanceof SyntaxError)",
       "true true false true\n"},
      {u"print(Error.prototype.toString.call({}) === 'undefined: undefined\\nundefined',"
       u" Error.prototype.hasOwnProperty('name'), Error.prototype.hasOwnProperty('message'))",
       "true false false\n"},
      {u"try { nothing + 1 } catch (e) { print(e.name, e instanceof ReferenceError, e.stack_dump != '') }",
       "ReferenceError true true\n"},
      {u"try { null.x } catch (e) { print(e.name, e.constructor === TypeError) }", "TypeError true\n"},
  };
  check(rows, std::size(rows));
}

// toPrecision(2) writes 0.000001234 in plain form but 0.0000001234 as 1.2e-7, so the switch lies
// between the exponents -6 and -7. At the upper end 123456 has more integer digits than the two
// asked for and becomes 1.2e+5. The precision row tries values just outside the ranges: 0 and 22
// for toPrecision, -1 and 21 for the other two.
TEST(ScriptBuiltins, NumbersBooleansAndMath) {
  // In (2e30).toString(16) the mantissa is hexadecimal, but the exponent is a decimal count of
  // powers of 16: 16 to the 25th is about 1.268e30, and 2e30 divided by that is about 1.58, which
  // is 1.93E5... in hexadecimal. A radix of 1 or 37 is not an error; the number is then written in
  // decimal.
  const Row rows[] = {
      {u"print((1.5).toFixed(0), (-1.5).toFixed(0), (0).toFixed(2), (0.000001).toFixed(2), (1e21).toFixed(2),"
       u" (123.456).toFixed(20) === (123.456).toFixed(18), (1.005).toFixed(), (12).toFixed(undefined))",
       "2 -2 0.00 0.00 1e+21 true 1 12\n"},
      {u"print((123456).toExponential(), (123456).toExponential(2), (1.5).toExponential(1),"
       u" (0).toExponential(2), (0.00015).toExponential(1), (-5).toExponential(), NaN.toExponential(2))",
       "1.23456e+5 1.23e+5 1.5e+0 0.00e+0 1.5e-4 -5e+0 NaN\n"},
      {u"print((0.000001234).toPrecision(2), (0.0000001234).toPrecision(2), (123456).toPrecision(2),"
       u" (123).toPrecision(3), (0).toPrecision(3), (123.456).toPrecision(), (99.99).toPrecision(3))",
       "0.0000012 1.2e-7 1.2e+5 123 0.00 123.456 100\n"},
      {u"var n = ''; var calls = ['toPrecision(0)', 'toPrecision(22)', 'toFixed(-1)', 'toFixed(21)',"
       u" 'toExponential(-1)', 'toExponential(21)'];\n"
       u"for (var i = 0; i < calls.length; i++) try { eval('(1).' + calls[i]) } catch (e) { n += e.message + ';' }"
       u" print(n)",
       "unsupported precision;unsupported precision;unsupported precision;unsupported precision;"
       "unsupported precision;unsupported precision;\n"},
      {u"print((255).toString(16), (255).toString(2), (255).toString(1), (255).toString(37), (-0.5).toString(2),"
       u" (255).toString(undefined), (35).toString(36), (1e21).toString(16), (255).toLocaleString(16))",
       "FF 11111111 255 255 -0.1 255 Z 3635C9ADC5DEA00000 FF\n"},
      // The exponent part stays as ToString writes it; digit letters are upper case.
      {u"print((1e21).toString(), (1e-7).toString(10), (-1.5e-9).toSource(), (1e21).toLocaleString(),"
       u" (2e30).toString(16), (1e-7).toString(16))",
       "1e+21 1e-7 -1.5e-9 1e+21 1.93E5939A08CFe+25 0.000001AD7F29ABCAF5\n"},
      {u"print(Number(), Number('12'), new Number(5) + 1, Number.MAX_VALUE, Number.MIN_VALUE, Number.NaN,"
       u" Number.NEGATIVE_INFINITY, typeof new Number(1), new Number(7).valueOf())",
       "0 12 6 1.79769313486232e+308 4.94065645841247e-324 NaN -Infinity object 7\n"},
      {u"print(Boolean(), Boolean('x'), new Boolean(false) ? 'object' : 'value', new Boolean(1).toString(),"
       u" true.toSource(), false.valueOf()); try { Boolean.prototype.valueOf.call(1) } catch (e) { print(e.name) }",
       "false true object true true false\nTypeError\n"},
      {u"print(Math.max(), Math.min(), Math.max(1, NaN, 3), Math.max(1, 3, 2), 1 / Math.min(0, -0),"
       u" 1 / Math.min(-0, 0))",
       "-Infinity Infinity NaN 3 -Infinity Infinity\n"},
      {u"print(Math.round(-2.5), Math.round(2.5), Math.round(-2.6), 1 / Math.round(-0.4), Math.pow(NaN, 0),"
       u" Math.pow(2, 10), Math.atan2(-Infinity, Infinity) == -Math.PI / 4,"
       u" Math.atan2(Infinity, -Infinity) == 3 * Math.PI / 4, Math.abs('-3'), Math.sqrt(), Math.floor(-1.5))",
       "-2 3 -3 -Infinity 1 1024 true true 3 NaN -2\n"},
      // The C library's pow past NaN to the power 0 (ES3 gives NaN for the
      // first two); max replaces its value only by a greater one.
      {u"print(Math.pow(1, Infinity), Math.pow(-1, -Infinity), 1 / Math.max(-0, 0), 1 / Math.max(0, -0))",
       "1 1 -Infinity Infinity\n"},
      {u"var ok = true, same = 0, last = -1; for (var i = 0; i < 200; i++) { var r = Math.random();"
       u" if (!(r >= 0 && r < 1)) ok = false; if (r == last) same++; last = r } print(ok, same < 2)",
       "true true\n"},
  };
  // Dividing 1 by a result tells the two zeros apart. min gives the later of two equal zeros, so
  // min(0, -0) is -0 and min(-0, 0) is 0, while max keeps the earlier one. Math.round takes ties
  // upwards: -2.5 gives -2 and 2.5 gives 3. In the random row last starts at -1, which no valid
  // value equals, and one repeat in a row is tolerated.
  check(rows, std::size(rows));
}

// Math.random answers wherever its bytes come from: the kernel's first, then
// the random device once the kernel refused (asked no more), then the
// thread's own generator; every value in [0, 1), and not one value over and
// over.
namespace {
// The counters are globals because the sources are plain function pointers with no room for state
// of their own.
int g_kernel_asked = 0, g_device_asked = 0;
// The comma operator counts the call and then returns false, the sign of refusal; the buffer is
// left unwritten.
bool refusing_kernel(void*, size_t) { return ++g_kernel_asked, false; }
bool refusing_device(void*, size_t) { return ++g_device_asked, false; }
}  // namespace

// Three runs of the same program, in an order that matters: the counts are never reset between
// them, so each expectation builds on the run before.
TEST(ScriptBuiltins, MathRandomAnswersWhenTheSystemRefusesRandomBytes) {
  // The program calls Math.random 100 times, and the device count below relies on that number. A
  // source stuck on one value would give distinct = 1, well below the required 90.
  const std::u16string program =
      u"var ok = true, seen = {}, distinct = 0; for (var i = 0; i < 100; i++) { var r = Math.random();"
      u" if (!(r >= 0 && r < 1)) ok = false; if (!seen[r]) { seen[r] = true; distinct++ } } print(ok, distinct > 90)";
  // The usual sources come back however the test ends.
  struct Restore {
    // Null for both brings back the usual sources. As a destructor it also runs when the test is
    // left early; otherwise the refusing functions would stay in place for whatever runs next in
    // the process.
    ~Restore() { qel_set_math_random_sources(nullptr, nullptr); }
  } restore;
  g_kernel_asked = g_device_asked = 0;
  // Only the kernel source is replaced here; null leaves the usual device in place.
  qel_set_math_random_sources(&refusing_kernel, nullptr);
  EXPECT_EQ(out(program), "true true\n");
  // One refusal is remembered, so the other 99 calls do not ask the kernel again.
  EXPECT_EQ(g_kernel_asked, 1);
  // Setting the sources also forgets the earlier refusal: the kernel is asked once more, which
  // takes its count from 1 to 2.
  qel_set_math_random_sources(&refusing_kernel, &refusing_device);
  EXPECT_EQ(out(program), "true true\n");
  EXPECT_EQ(g_kernel_asked, 2);
  // Unlike the kernel, a refusing device is asked again for each value, once per Math.random call.
  // All 100 values therefore come from the thread's own generator.
  EXPECT_EQ(g_device_asked, 100);
  qel_set_math_random_sources(nullptr, nullptr);
  EXPECT_EQ(out(program), "true true\n");
  // Still 2: with the usual sources back, the test's kernel function is no longer called.
  EXPECT_EQ(g_kernel_asked, 2);
}
