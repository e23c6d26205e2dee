function f(a, b) { try { if (a) return a; throw b } catch (e) { return e + 1 } finally { b = 0 } }
l: for (var k in f) { switch (k) { case 'x': continue l; default: break l } }
var g = function h(n) { return n ? h(n - 1) : eval('1 + 1') }; g(3); with (g) { x = void 0 }
