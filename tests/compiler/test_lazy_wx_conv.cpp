// The stand-in for wxBase's converter of the system's encoding that
// scan_file is linked with converts exactly as wxBase's own converter of
// that encoding: well-formed and ill-formed text both ways, the lengths
// asked for, the terminator's width, and its clones.
#include <gtest/gtest.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/lazy_wx_conv.h"

namespace {

// The wide text a converter makes of bytes (wxCONV_FAILED as "!failed").
std::wstring to_wide(const wxMBConv& conv, const std::string& bytes) {
  const size_t length = conv.ToWChar(nullptr, 0, bytes.data(), bytes.size());
  if (length == wxCONV_FAILED) return L"!failed";
  std::vector<wchar_t> out(length + 1);
  EXPECT_EQ(conv.ToWChar(out.data(), out.size(), bytes.data(), bytes.size()), length);
  return std::wstring(out.data(), length);
}

std::string to_bytes(const wxMBConv& conv, const std::wstring& wide) {
  const size_t length = conv.FromWChar(nullptr, 0, wide.data(), wide.size());
  if (length == wxCONV_FAILED) return "!failed";
  std::vector<char> out(length + 1);
  EXPECT_EQ(conv.FromWChar(out.data(), out.size(), wide.data(), wide.size()), length);
  return std::string(out.data(), length);
}

TEST(LazyWxConv, ConvertsAsTheSystemEncodingsOwnConverter) {
  wxCSConv* stand_in = __wrap__Z20wxGet_wxConvLocalPtrv();
  ASSERT_NE(stand_in, nullptr);
  EXPECT_EQ(stand_in, __wrap__Z20wxGet_wxConvLocalPtrv());
  EXPECT_TRUE(stand_in->IsOk());
  const wxCSConv own(wxFONTENCODING_SYSTEM);
  const std::unique_ptr<wxMBConv> clone(stand_in->Clone());
  EXPECT_EQ(stand_in->IsUTF8(), own.IsUTF8());
  EXPECT_EQ(stand_in->GetMBNulLen(), own.GetMBNulLen());
  EXPECT_EQ(clone->IsUTF8(), own.IsUTF8());
  const std::string bytes[] = {"",
                               "plain ASCII",
                               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                               "bad \xff\xfe tail",
                               std::string("nul\0inside", 10),
                               "\xc3"};
  for (const std::string& b : bytes) {
    SCOPED_TRACE(b);
    EXPECT_EQ(to_wide(*stand_in, b), to_wide(own, b));
    EXPECT_EQ(to_wide(*clone, b), to_wide(own, b));
  }
  const std::wstring wides[] = {L"", L"plain", L"caf\u00e9 \u20ac", std::wstring(1, wchar_t(0x1F600)),
                                std::wstring(1, wchar_t(0xD800))};
  for (const std::wstring& w : wides) {
    EXPECT_EQ(to_bytes(*stand_in, w), to_bytes(own, w));
    EXPECT_EQ(to_bytes(*clone, w), to_bytes(own, w));
  }
  // wxString's conversions through it.
  const wxString text = wxString::FromUTF8("caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(std::string(text.mb_str(*stand_in)), std::string(text.mb_str(own)));
  EXPECT_EQ(wxString(std::string(text.mb_str(own)).c_str(), *stand_in), text);
}

}  // namespace
