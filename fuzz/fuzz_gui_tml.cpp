// TML markup from outside: the plain text of any markup never crashes or
// reads past its end (malformed markup fails with its error), and the plain
// text of an escaped text is that text.
#include <cstdlib>

#include "fuzz/fuzz_foundation_input.h"
#include "gui/widgets/gui_tml_renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Input in(data, size);
  const uint32_t encoding = fuzz::encoding_of(in.byte());
  const QelDescStr text = in.rest(encoding);
  wxString wide;
  try {
    wide = text.to_wx_string();
  } catch (const QelError&) {
    return 0;
  }
  try {
    (void)VqTMLRenderer::GetPlainText(wide);
  } catch (const QelError&) {
  }
  if (VqTMLRenderer::GetPlainText(VqTMLRenderer::Escape(wide)) != wide) std::abort();
  return 0;
}
