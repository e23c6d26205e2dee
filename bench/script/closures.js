// Closures: counters made and called, functions passed around.
function counter(start) {
  var n = start;
  return function (step) { n += step; return n; };
}
var total = 0;
for (var i = 0; i < 20000; i++) {
  var c = counter(i);
  total += c(1) + c(2);
}
function twice(f, x) { return f(f(x)); }
var v = 0;
for (var j = 0; j < 50000; j++) v = twice(function (y) { return (y * 7 + 1) % 1009; }, v);
print(total, v);
