function fact(n) { if (n <= 1) return 1; return n * fact(n - 1); }
print("fact", fact(10));
var add = function (a) { return function (b) { return a + b; }; };
print(add(3)(4));
function thrower(d) { if (d == 0) throw "deep"; return thrower(d - 1); }
try { thrower(5); } catch (e) { print("caught", e); } finally { print("finally"); }
function args(a, b) { arguments[0] = 7; return a + "," + arguments.length; }
print(args(1, 2, 3));
function P(x) { this.x = x; }
var p = new P(5); print(p.x);
outer: for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { if (j == 1) continue outer; if (i == 2) break outer; print(i, j); } }
switch (2) { case 1: print("one"); case 2: print("two"); case 3: print("three"); break; default: print("d"); }
var x = 0 ? 1 : 2, y = 3; print(x, y);
for (var k = 0; k < 3; k++) { try { if (k == 1) continue; print("k", k); } finally { print("f", k); } }
if (1) print("a")
print("b")
var o = {a: 1, b: 2}; var n = 0; for (var q in o) n++; print(n);
print("a=b".split ? 1 : 0);
print((function(){ return this === undefined ? "u" : typeof this; })());
