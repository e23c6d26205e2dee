// Array sort: numbers with a comparator, strings without one.
var seed = 12345;
function next() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed; }
var numbers = [], words = [];
for (var i = 0; i < 20000; i++) {
  numbers.push(next() % 100000);
  words.push('w' + (next() % 50000));
}
numbers.sort(function (a, b) { return a - b; });
words.sort();
var ok = true;
for (var j = 1; j < numbers.length; j++) if (numbers[j - 1] > numbers[j]) ok = false;
for (var k = 1; k < words.length; k++) if (words[k - 1] > words[k]) ok = false;
print(ok, numbers[0], numbers[numbers.length - 1], words[0], words[words.length - 1]);
