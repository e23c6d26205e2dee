// The start-up floor of the script runner: a program linked as the runner
// is (wxBase, the C++ library, position-dependent in the benchmark build)
// that makes one wxString and ends. What the runner takes beyond this is
// the interpreter's own start-up.
#include <wx/string.h>

int main(int argc, char**) {
  const wxString text(argc > 5 ? "many" : "few");
  return text.length() == 7 ? 1 : 0;
}
