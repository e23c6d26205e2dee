#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {
  size_t cap = 1 << 20, n = 0;
  unsigned char* buf = malloc(cap + 1);
  size_t got;
  while ((got = fread(buf + n, 1, cap - n, stdin)) > 0) {
    n += got;
    if (n == cap) buf = realloc(buf, (cap *= 2) + 1);
  }
  buf[n] = 0;
  const unsigned char *YYCURSOR = buf, *YYLIMIT = buf + n, *YYMARKER, *tok;
  for (;;) {
    tok = YYCURSOR;
#define EMIT(v) { printf("%ld %ld %d\n", (long)(tok - buf), (long)(YYCURSOR - tok), v); continue; }
    /*!re2c
      re2c:define:YYCTYPE = "unsigned char";
      re2c:yyfill:enable = 0;
      re2c:eof = 0;
      $ { break; }
      "auto" | "break" | "case" | "char" | "const" | "continue" | "default" | "do" | "double" | "else" | "enum" | "extern" | "float" | "for" | "goto" | "if" | "inline" | "int" | "long" | "register" | "restrict" | "return" | "short" | "signed" | "sizeof" | "static" | "struct" | "switch" | "typedef" | "union" | "unsigned" | "void" | "volatile" | "while" { EMIT(0) }
      [A-Za-z_][A-Za-z0-9_]* { EMIT(1) }
      "0" [xX] [0-9a-fA-F]+ [uUlL]* { EMIT(2) }
      ([0-9]+ "." [0-9]* | "." [0-9]+) ([eE] [-+]? [0-9]+)? [fFlL]? { EMIT(3) }
      [0-9]+ [eE] [-+]? [0-9]+ [fFlL]? { EMIT(4) }
      [0-9]+ [uUlL]* { EMIT(5) }
      "L"? ["] ([^"\\\n] | "\\" [^])* ["] { EMIT(6) }
      "L"? ['] ([^'\\\n] | "\\" [^])+ ['] { EMIT(7) }
      "/*" ([^*] | "*"+ [^*/])* "*"+ "/" { EMIT(8) }
      "//" [^\n]* { EMIT(9) }
      "..." | "<<=" | ">>=" | "->" | "++" | "--" | "<<" | ">>" | "<=" | ">=" | "==" | "!=" | "&&" | "||" | "*=" | "/=" | "%=" | "+=" | "-=" | "&=" | "^=" | "|=" | "##" { EMIT(10) }
      [-+*/%<>=!&|^~?:;,.(){}[\]#] { EMIT(11) }
      [ \t\r\n\f\v]+ { EMIT(12) }
      [^] { EMIT(13) }
    */
  }
  return 0;
}
