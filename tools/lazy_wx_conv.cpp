// wxBase makes its converter of the system's encoding, wxConvLocal, during
// static initialisation: it sets the C library's locale from the
// environment and back to learn the encoding (loading the locale's
// character data, 128 KB with C.UTF-8) and opens two iconv descriptors
// (loading gconv's module cache and a conversion module through dlopen),
// whatever the program then does. A tool linked with `--wrap` for
// wxGet_wxConvLocalPtr (tools/CMakeLists.txt) gets this stand-in instead,
// which asks wxBase's function for the real converter at the first
// conversion and hands every conversion to it, so a run that never
// converts through the system's encoding never pays for it.
//
// The stand-in is a wxCSConv whose own state is that of ISO-8859-1 (which
// wxCSConv makes without a locale or iconv); the virtual members, which
// are all wxMBConv's conversions and Clone, go to the real converter.
// Only the non-virtual members of wxCSConv see the stand-in's own state:
// IsOk() answers true, and a wxCSConv copied from wxConvLocal converts
// ISO-8859-1. The tools linked so (scan_file) use neither.
#include "tools/lazy_wx_conv.h"

namespace {

class LazyLocalConv final : public wxCSConv {
 public:
  LazyLocalConv() : wxCSConv(wxFONTENCODING_ISO8859_1) {}

  size_t ToWChar(wchar_t* dst, size_t dst_length, const char* src, size_t src_length) const override {
    return real().ToWChar(dst, dst_length, src, src_length);
  }
  size_t FromWChar(char* dst, size_t dst_length, const wchar_t* src, size_t src_length) const override {
    return real().FromWChar(dst, dst_length, src, src_length);
  }
  size_t GetMBNulLen() const override { return real().GetMBNulLen(); }
  bool IsUTF8() const override { return real().IsUTF8(); }
  wxMBConv* Clone() const override { return real().Clone(); }

 private:
  // Made once, the first time a conversion needs it (a function-local
  // static: a second thread waits for the first).
  static const wxCSConv& real() {
    static const wxCSConv* const conv = __real__Z20wxGet_wxConvLocalPtrv();
    return *conv;
  }
};

}  // namespace

wxCSConv* __wrap__Z20wxGet_wxConvLocalPtrv() {
  static LazyLocalConv conv;
  return &conv;
}
