// String building: appends, slices and character codes.
var s = '';
for (var i = 0; i < 20000; i++) s += String.fromCharCode(97 + i % 26);
var t = 0;
for (var j = 0; j < s.length; j += 7) t += s.charCodeAt(j) + s.slice(j, j + 3).length;
var parts = s.substring(0, 2000).split('a');
print(s.length, t, parts.length, s.indexOf('zab', 100), s.toUpperCase().charAt(5));
