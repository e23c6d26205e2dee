// Stands in for a program that another one executes in its place (the
// tests of the windowless program put it where the GUI program goes): it
// writes its arguments, one a line, then the value of BIVANE_PROBE_MARK, to
// the file BIVANE_PROBE_OUT names, and ends with 7.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("BIVANE_PROBE_OUT");
  if (!out) return 2;
  std::FILE* file = std::fopen(out, "w");
  if (!file) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  const char* mark = std::getenv("BIVANE_PROBE_MARK");
  std::fprintf(file, "mark=%s\n", mark ? mark : "");
  std::fclose(file);
  return 7;
}
