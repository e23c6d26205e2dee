// A global exec loop over 40 KB of text: every word, then every number.
var text = 'The quick brown fox 12 jumps over the lazy dog 345 times; ';
while (text.length < 40 * 1024) text += text;
text = text.substring(0, 40 * 1024);
var words = 0, numbers = 0, letters = 0, m;
var r = /[a-z]+/gi;
while ((m = r.exec(text)) !== null) { words++; letters += m[0].length; }
var d = /\d+/g;
while ((m = d.exec(text)) !== null) numbers += m[0].length;
print(text.length, words, letters, numbers);
