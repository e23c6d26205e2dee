// Numeric loops: counting, arithmetic, a nested loop.
var sum = 0;
for (var i = 0; i < 1000000; i++) sum = (sum + i * 3) % 1000003;
var k = 0;
for (var a = 0; a < 300; a++)
  for (var b = 0; b < 300; b++) k += (a ^ b) & 7;
print(sum, k);
