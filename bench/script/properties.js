// Property access: reads and writes of named members and array elements.
var o = {x: 1, y: 2, z: 3};
var total = 0;
for (var i = 0; i < 200000; i++) {
  o.x = o.y + i;
  o.y = o.z - o.x % 5;
  total += o.x + o.y;
}
var a = [];
for (var j = 0; j < 50000; j++) a[j] = j * 2;
var s = 0;
for (var k = 0; k < a.length; k++) s += a[k];
print(total, s, a.length);
