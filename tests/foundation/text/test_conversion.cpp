#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_conversion.h"
#include "foundation/core/qel_encoding.h"

// Under ThreadSanitizer: the dynamic loader takes its own lock around dlopen
// and dlclose, out of the sanitizer's sight. iconv_open and iconv_close load
// and unload the C library's converter modules through it, so concurrent
// conversions would look like races inside the loader.
extern "C" const char* __tsan_default_suppressions() {
  return "race:_dl_close_worker\n"
         "race:_dl_check_map_versions\n"
         "race:_dl_map_object\n"
         "race:_dl_new_object\n";
}

namespace {

using Bytes = std::string;
using QelConversionStatus::done;

struct Result {
  uint32_t status = 99;
  Bytes out;
  size_t lost = 0;
};

// Whole conversion as strings do it: measure, then convert into exactly
// that many bytes.
Result convert(uint32_t from, uint32_t to, const Bytes& in, bool strict, uint32_t level = 2) {
  Result r;
  QelMbcsConversionHolder h;
  QelMbcsTool::get_conversion(h, from, to, strict, level);
  if (!h) {
    r.status = 100;
    return r;
  }
  size_t need = 0;
  r.status = h->measure(reinterpret_cast<const uint8_t*>(in.data()), in.size(), need);
  if (r.status != done) return r;
  r.out.assign(need, '\0');
  size_t len = need;
  r.status = h->convert(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                        reinterpret_cast<uint8_t*>(r.out.data()), len, r.lost);
  if (r.status == done) {
    EXPECT_EQ(len, need) << from << "->" << to;
  }
  r.out.resize(len);
  return r;
}

QelMbcsConversionCtxt::Kind kind_of(uint32_t from, uint32_t to, bool strict = true, uint32_t level = 2) {
  QelMbcsConversionHolder h;
  QelMbcsTool::get_conversion(h, from, to, strict, level);
  EXPECT_TRUE(h) << from << "->" << to;
  return h ? h->kind() : QelMbcsConversionCtxt::Kind::internal;
}

Bytes u16(const std::u16string& s) { return Bytes(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

// A scratch folder of the test's own, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "qelconvXXXXXX").string();
    char* p = mkdtemp(templ.data());
    if (p) m_path = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Runs a converter program over the bytes; false when it fails.
bool run_tool(const TempDir& dir, const std::string& command, const Bytes& in, Bytes& out) {
  const std::string src = dir.path() + "/in", dst = dir.path() + "/out";
  std::ofstream(src, std::ios::binary) << in;
  const std::string cmd = command + " < '" + src + "' > '" + dst + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream f(dst, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

bool iconv_tool(const TempDir& dir, const std::string& from, const std::string& to, const Bytes& in, Bytes& out) {
  return run_tool(dir, "iconv -f '" + from + "' -t '" + to + "'", in, out);
}

// In-process check: can iconv write this UTF-8 character in `name`?
bool iconv_holds(const std::string& name, const Bytes& utf8_char) {
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char buf[64];
  char* in = const_cast<char*>(utf8_char.data());
  size_t il = utf8_char.size();
  char* o = buf;
  size_t ol = sizeof buf;
  bool ok = iconv(cd, &in, &il, &o, &ol) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &o, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  return ok;
}

}  // namespace

TEST(ConversionStatus, CodesAndNoFlagPages) {
  const std::pair<uint32_t, int32_t> map[] = {{0, 0},       {1, 1098}, {2, 1099}, {3, 1100},
                                              {4, 1002},    {5, 1001}, {6, 1024}, {7, 1096},
                                              {8, 1001}};
  for (auto [s, c] : map) EXPECT_EQ(qel_conversion_status_to_error(s), c) << s;
  for (uint32_t cp : {42u, 50220u, 50221u, 50222u, 50225u, 50227u, 50229u, 52936u, 54936u, 57002u, 57011u, 65000u,
                      65001u})
    EXPECT_TRUE(qel_code_page_takes_no_flags(cp)) << cp;
  for (uint32_t cp : {437u, 1252u, 57001u, 57012u, 932u}) EXPECT_FALSE(qel_code_page_takes_no_flags(cp)) << cp;
}

TEST(ConversionChoice, KindsByPairAndLevel) {
  using K = QelMbcsConversionCtxt::Kind;
  EXPECT_EQ(kind_of(1252, 65001), K::internal);
  EXPECT_EQ(kind_of(65563, 42), K::internal);
  EXPECT_EQ(kind_of(28591, 65001), K::iconv);
  EXPECT_EQ(kind_of(65000, 65563), K::iconv);  // UTF-7 has no internal conversion
  // 437 has no name: the code-page kind into 65563, then the internal kind.
  QelMbcsConversionHolder h;
  QelMbcsTool::get_conversion(h, 437, 65001, true, 2);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->kind(), K::paired);
  auto* paired = static_cast<QelMbcsPairedConversionCtxt*>(h.get());
  EXPECT_EQ(paired->first()->kind(), K::code_page);
  EXPECT_EQ(paired->second()->kind(), K::internal);
  EXPECT_EQ(paired->middle_encoding(), 65563u);
  EXPECT_EQ(h->get_capabilities(), 2u);  // the code-page half does not step
  // Level 4 leaves out the internal and iconv kinds.
  QelMbcsTool::get_conversion(h, 1252, 65001, true, 4);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind(), K::paired);
  EXPECT_EQ(kind_of(65563, 1252, true, 4), K::code_page);
  // Names iconv lacks and no code page: no context at all.
  QelMbcsTool::get_conversion(h, 65561, 65001, true, 2);
  EXPECT_FALSE(h);
  QelMbcsTool::get_conversion(h, 65001, 10029, false, 2);
  EXPECT_FALSE(h);
  // Capability bit 2 follows.
  EXPECT_EQ(QelMbcsTool::get_capabilities(28591, 2), 2u);
  EXPECT_EQ(QelMbcsTool::get_capabilities(65561, 2), 0u);
  EXPECT_EQ(QelMbcsTool::get_capabilities(437, 2), 2u);
}

TEST(InternalConversion, Cp1252AndApproximations) {
  EXPECT_EQ(convert(1252, 65001, "\x80\x81", true).out, "\xE2\x82\xAC\xC2\x81");
  // Approximations write base letters and count them.
  Result r = convert(65001, 20127, "caf\xC3\xA9", false);
  EXPECT_EQ(r.status, done);
  EXPECT_EQ(r.out, "cafe");
  EXPECT_EQ(r.lost, 1u);
  EXPECT_EQ(convert(65001, 20127, "caf\xC3\xA9", true).status, QelConversionStatus::invalid);
  EXPECT_EQ(qel_conversion_status_to_error(convert(65001, 20127, "caf\xC3\xA9", true).status), QEL_ERR_INVALID_CHAR);
  r = convert(65001, 1252, "\xC4\x80", false);  // U+0100
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.lost, 1u);
  r = convert(65001, 1252, "a\xE2\x80\x91z", true);  // U+2011
  EXPECT_EQ(r.status, done);
  EXPECT_EQ(r.out, "a-z");
  EXPECT_EQ(r.lost, 0u);
  // A US-ASCII byte above 0x7F always fails.
  EXPECT_EQ(convert(20127, 65001, "ab\xE9", false).status, QelConversionStatus::invalid);
  // Symbol: Greek letters; Wingdings: pictographs.
  EXPECT_EQ(convert(42, 65001, "\x22\x41\x61", true).out, "\xE2\x88\x80\xCE\x91\xCE\xB1");
  EXPECT_EQ(convert(65567, 65563, "\x21\x22", true).out, u16(u"\u270F\u2702"));
  EXPECT_EQ(convert(65563, 42, u16(u"\u03B1\u2200!"), true).out, "\x61\x22!");
  // An unassigned Symbol byte has no character (not U+0000).
  Result r42 = convert(42, 65001, "a\x80", false);
  EXPECT_EQ(r42.out, "\xCE\xB1\xEF\xBF\xBD");
  EXPECT_EQ(r42.lost, 1u);
  EXPECT_EQ(convert(42, 65001, "a\x80", true).status, QelConversionStatus::invalid);
  EXPECT_EQ(convert(1252, 65565, "\x80", true).out, Bytes("\xAC\x20\0\0", 4));
  // The machine order, without a byte-order mark.
  EXPECT_EQ(convert(65001, 65563, "A", true).out, Bytes("A\0", 2));
  EXPECT_EQ(convert(65001, 65564, "A", true).out, Bytes("\0A", 2));
  EXPECT_EQ(convert(65001, 65566, "\xF0\x9F\x98\x80", true).out, Bytes("\0\x01\xF6\x00", 4));
  EXPECT_EQ(convert(65565, 65563, Bytes("\x00\xF6\x01\x00", 4), true).out, u16(u"\U0001F600"));
}

TEST(InternalConversion, NoLowBitsOfUnmappableCharacters) {
  // Neither the character nor its base letter fits: "?" and a loss.
  for (uint32_t target : {1252u, 20127u, 42u, 65567u}) {
    Result r = convert(65001, target, "\xE4\xB8\xAD", false);  // U+4E2D
    EXPECT_EQ(r.status, done) << target;
    EXPECT_EQ(r.out, "?") << target;
    EXPECT_EQ(r.lost, 1u) << target;
    EXPECT_EQ(convert(65001, target, "\xE4\xB8\xAD", true).status, QelConversionStatus::invalid) << target;
  }
  // U+0141 (L with stroke) has no decomposition: "?" rather than 0x41.
  EXPECT_EQ(convert(65563, 1252, u16(u"\u0141"), false).out, "?");
}

TEST(InternalConversion, Utf8IsCheckedWhereItIsDecoded) {
  // A stray Latin-1 byte does not swallow the bytes after it.
  const Bytes text = "caf\xE9 au lait";
  Result strict = convert(65001, 65563, text, true);
  EXPECT_EQ(strict.status, QelConversionStatus::invalid);
  Result loose = convert(65001, 65563, text, false);
  EXPECT_EQ(loose.status, done);
  EXPECT_EQ(loose.out, u16(u"caf\uFFFD au lait"));
  EXPECT_EQ(loose.lost, 1u);
  EXPECT_EQ(convert(65001, 1252, text, false).out, "caf? au lait");
  // The step stops at the fault in strict mode.
  QelMbcsConversionHolder h;
  QelMbcsTool::get_conversion(h, 65001, 65565, true, 2);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size(), room = 64, lost = 0;
  uint8_t buf[64];
  uint8_t* out = buf;
  EXPECT_EQ(h->convert_step(in, left, out, room, lost), QelConversionStatus::invalid);
  EXPECT_EQ(left, text.size() - 3);
  EXPECT_EQ(out - buf, 12);
  // Ill-formed forms: each bad byte is replaced on its own.
  const struct {
    Bytes in;
    std::u16string out;
    size_t lost;
  } cases[] = {
      {"\x80x", u"\uFFFDx", 1},         {"\xC0\x80", u"\uFFFD\uFFFD", 2},      {"\xC1\x81", u"\uFFFD\uFFFD", 2},
      {"\xED\xB0\x80", u"\uFFFD\uFFFD\uFFFD", 3}, {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      {"\xF5\x80", u"\uFFFD\uFFFD", 2}, {"\xE2\x82x", u"\uFFFD\uFFFDx", 2},          {"\xE2\x82\xAC", u"\u20AC", 0},
  };
  for (const auto& c : cases) {
    Result r = convert(65001, 65563, c.in, false);
    EXPECT_EQ(r.status, done);
    EXPECT_EQ(r.out, u16(c.out));
    EXPECT_EQ(r.lost, c.lost);
    EXPECT_EQ(convert(65001, 65563, c.in, true).status, c.lost ? QelConversionStatus::invalid : done);
  }
  // A cut at the end is truncation, not invalidity.
  EXPECT_EQ(convert(65001, 65563, "ab\xE2\x82", false).status, QelConversionStatus::truncated);
  // Unpaired surrogates in UTF-16 are invalid too.
  EXPECT_EQ(convert(65563, 65001, u16(u"a") + Bytes("\x00\xD8", 2) + u16(u"b"), false).out, "a\xEF\xBF\xBD" "b");
}

TEST(InternalConversion, MeasuringAndShortRoom) {
  Bytes text;
  for (int i = 0; i < 5000; ++i) text += "x\xC3\xA9\xE2\x82\xAC";
  QelMbcsConversionHolder h;
  QelMbcsTool::get_conversion(h, 65001, 65563, true, 2);
  size_t len = 0, lost = 0;
  EXPECT_EQ(h->convert(reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr, len, lost),
            QelConversionStatus::output_full);
  EXPECT_EQ(len, 5000u * 6);
  size_t measured = 0;
  EXPECT_EQ(h->measure(reinterpret_cast<const uint8_t*>(text.data()), text.size(), measured), done);
  EXPECT_EQ(measured, 5000u * 6);
  // Too little room: what fits is written and the full size is reported.
  std::vector<uint8_t> small(101);
  len = small.size();
  EXPECT_EQ(h->convert(reinterpret_cast<const uint8_t*>(text.data()), text.size(), small.data(), len, lost),
            QelConversionStatus::output_full);
  EXPECT_EQ(len, 5000u * 6);
  // The same from a single-byte set.
  Bytes latin;
  for (int i = 0; i < 3000; ++i) latin += "a\xE9\x80";
  QelMbcsConversionHolder hl;
  QelMbcsTool::get_conversion(hl, 1252, 65001, true, 2);
  std::vector<uint8_t> few(7);
  len = few.size();
  EXPECT_EQ(hl->convert(reinterpret_cast<const uint8_t*>(latin.data()), latin.size(), few.data(), len, lost),
            QelConversionStatus::output_full);
  EXPECT_EQ(len, 3000u * 6);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(few.data()), 6), "a\xC3\xA9\xE2\x82\xAC");
  // iconv transliterates what may be approximated, and counts it.
  Result euro = convert(65001, 28591, "5 \xE2\x82\xAC", false);
  EXPECT_EQ(euro.status, done);
  EXPECT_EQ(euro.out, "5 EUR");
  EXPECT_GE(euro.lost, 1u);
  EXPECT_EQ(qel_conversion_status_to_error(convert(65001, 28591, "5 \xE2\x82\xAC", true).status), QEL_ERR_INVALID_CHAR);
  EXPECT_EQ(qel_conversion_status_to_error(convert(65001, 28591, "5 \xE2\x82", true).status), QEL_ERR_TRUNCATED_CHAR);
  // The iconv kind measures the same way through its scratch buffer.
  QelMbcsTool::get_conversion(h, 65001, 28605, true, 2);
  ASSERT_EQ(h->kind(), QelMbcsConversionCtxt::Kind::iconv);
  len = 0;
  EXPECT_EQ(h->convert(reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr, len, lost),
            QelConversionStatus::output_full);
  EXPECT_EQ(len, 5000u * 3);
  // Room for the text but not for the bytes that close the shift state: the
  // full size is still reported.
  QelMbcsTool::get_conversion(h, 65001, 50220, true, 2);
  ASSERT_EQ(h->kind(), QelMbcsConversionCtxt::Kind::iconv);
  const Bytes jis_text = "a\xE6\x97\xA5";
  size_t jis = 0;
  ASSERT_EQ(h->measure(reinterpret_cast<const uint8_t*>(jis_text.data()), jis_text.size(), jis), done);
  EXPECT_EQ(jis, 9u);  // a, ESC $ B, two bytes, ESC ( B
  std::vector<uint8_t> short_room(jis - 1);
  len = short_room.size();
  EXPECT_EQ(h->convert(reinterpret_cast<const uint8_t*>(jis_text.data()), jis_text.size(), short_room.data(), len,
                       lost),
            QelConversionStatus::output_full);
  EXPECT_EQ(len, jis);
}

TEST(InternalConversion, StepsOverPiecesKeepCodePointsWhole) {
  const Bytes text = "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80";
  QelMbcsConversionHolder h;
  QelMbcsTool::get_conversion(h, 65001, 65563, true, 3);
  EXPECT_EQ(h->get_capabilities(), 3u);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Bytes out(32, '\0');
    uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
    size_t room = out.size(), lost = 0;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
    size_t left = cut;
    uint32_t s1 = h->convert_step(in, left, o, room, lost);
    EXPECT_TRUE(s1 == done || s1 == QelConversionStatus::truncated) << cut;
    // Carry the leftover over to the next piece.
    Bytes rest = Bytes(reinterpret_cast<const char*>(in), left) + text.substr(cut);
    in = reinterpret_cast<const uint8_t*>(rest.data());
    left = rest.size();
    EXPECT_EQ(h->convert_step(in, left, o, room, lost), done) << cut;
    out.resize(out.size() - room);
    EXPECT_EQ(out, u16(u"a\u20ACb\U0001F600")) << cut;
  }
}

TEST(CodePageConversion, StrictCodesAndApproximations) {
  // Into a code page: a character without a place is the default character;
  // strict conversions fail with 1100.
  Result r = convert(65563, 437, u16(u"a\u4E2Db"), true);
  EXPECT_EQ(qel_conversion_status_to_error(r.status), QEL_ERR_TRUNCATED_CHAR);
  r = convert(65563, 437, u16(u"a\u4E2Db"), false);
  EXPECT_EQ(r.status, done);
  EXPECT_EQ(r.out, "a?b");
  // Best fit only when approximations are allowed.
  r = convert(65563, 437, u16(u"\u0100"), false);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(qel_conversion_status_to_error(convert(65563, 437, u16(u"\u0100"), true).status), QEL_ERR_TRUNCATED_CHAR);
  // Composition first: A + combining acute becomes one character.
  EXPECT_EQ(qel_conversion_status_to_error(convert(65563, 437, u16(u"A\u0301"), true).status), QEL_ERR_TRUNCATED_CHAR);  // 437 has no Á
  EXPECT_EQ(convert(65563, 1252, u16(u"A\u0301"), true, 4).out, "\xC1");
  // A code page that takes no flags is checked by the round trip: 1096.
  EXPECT_EQ(qel_conversion_status_to_error(convert(65563, 65001, Bytes("\x00\xD8", 2), true, 4).status), QEL_ERR_CHAR_LOST);
  EXPECT_EQ(convert(65563, 65001, u16(u"\u00E9"), true, 4).out, "\xC3\xA9");
  // A code page with shift states stays in step around a best fit.
  Result jis = convert(65563, 50220, u16(u"\u65E5\u672C\u00E9!"), false, 4);
  ASSERT_EQ(jis.status, done);
  EXPECT_EQ(convert(50220, 65001, jis.out, true).out, "\xE6\x97\xA5\xE6\x9C\xAC" "e!");
  // Out of a code page: undefined bytes are refused in strict mode (1100).
  EXPECT_EQ(qel_conversion_status_to_error(convert(874, 65563, "\xDB", true, 4).status), QEL_ERR_TRUNCATED_CHAR);
  EXPECT_EQ(convert(874, 65563, "a\xDB", false, 4).out, u16(u"a\uFFFD"));
  EXPECT_EQ(convert(437, 65001, "\x82\xE1", true).out, "\xC3\xA9\xC3\x9F");
}

TEST(IconvConversion, EqualsTheIconvTool) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Candidate characters; each encoding's sample keeps the ones it holds.
  const std::vector<Bytes> candidates = {"\xC3\xA9", "\xC3\x9F", "\xC4\x85", "\xD0\x96", "\xCE\xA9", "\xD7\x90",
                                         "\xD8\xB9", "\xE0\xB8\x81", "\xE3\x81\x82", "\xE4\xB8\xAD", "\xEA\xB0\x80",
                                         "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  const Bytes ascii = "Hello, World 0123456789 (+-*/) az AZ.\n";
  std::vector<std::pair<uint32_t, std::string>> served;
  std::vector<uint32_t> seen;
  for (uint32_t i = 0; i < QelMbcsTool::name_count(); ++i) {
    const uint32_t id = QelMbcsTool::name_encoding_at(i);
    if (QelMbcsTool::has_internal_conversion(id) || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    QelMbcsConversionHolder h;
    QelMbcsTool::get_conversion(h, 65001, id, true, 2);
    if (!h || h->kind() != QelMbcsConversionCtxt::Kind::iconv) continue;
    // The name iconv opens for it.
    uint32_t count = 0, index = 0;
    ASSERT_TRUE(QelMbcsTool::get_iconv_names(id, count, index));
    std::string name;
    for (uint32_t k = 0; k < count && name.empty(); ++k)
      if (iconv_holds(QelMbcsTool::name_at(index + k), "a")) name = QelMbcsTool::name_at(index + k);
    ASSERT_FALSE(name.empty()) << id;
    served.emplace_back(id, name);
  }
  EXPECT_GT(served.size(), 60u);
  size_t compared = 0;
  for (const auto& [id, name] : served) {
    Bytes sample = ascii;
    for (const auto& c : candidates)
      if (iconv_holds(name, c)) sample += c;
    if (!iconv_holds(name, "H")) sample = "";  // sets without Latin letters
    for (const auto& c : candidates)
      if (sample.empty() && iconv_holds(name, c)) sample += c;
    if (sample.empty()) continue;
    Bytes expected, back, wide;
    ASSERT_TRUE(iconv_tool(dir, "UTF-8", name, sample, expected)) << name;
    Result r = convert(65001, id, sample, true);
    EXPECT_EQ(r.status, done) << name;
    EXPECT_EQ(r.out, expected) << name;
    ASSERT_TRUE(iconv_tool(dir, name, "UTF-8", expected, back)) << name;
    EXPECT_EQ(convert(id, 65001, expected, true).out, back) << name;
    ASSERT_TRUE(iconv_tool(dir, name, "UTF-16LE", expected, wide)) << name;
    EXPECT_EQ(convert(id, 65563, expected, true).out, wide) << name;
    ++compared;
  }
  EXPECT_EQ(compared, served.size());
  // Every pair the iconv kind serves, on a text every one of them holds: the
  // tool's bytes of the text in each encoding are the expected output of a
  // conversion from any other (the same characters encode the same way).
  const Bytes common = "Plain ASCII text, 42 + 17 = 59.\n";
  std::vector<std::pair<uint32_t, Bytes>> encoded;
  auto add = [&](uint32_t id, const std::string& name) {
    Bytes bytes;
    ASSERT_TRUE(iconv_tool(dir, "UTF-8", name, common, bytes)) << name;
    encoded.emplace_back(id, bytes);
  };
  for (const auto& [id, name] : served) add(id, name);
  const std::pair<uint32_t, const char*> internal[] = {{65001, "UTF-8"},    {65563, "UTF-16LE"}, {65564, "UTF-16BE"},
                                                       {65565, "UTF-32LE"}, {65566, "UTF-32BE"}, {1252, "CP1252"},
                                                       {20127, "ASCII"}};
  for (const auto& [id, name] : internal) add(id, name);
  size_t pairs = 0;
  for (const auto& [from, in] : encoded) {
    for (const auto& [to, expected] : encoded) {
      if (from == to || (QelMbcsTool::has_internal_conversion(from) && QelMbcsTool::has_internal_conversion(to)))
        continue;
      ASSERT_EQ(kind_of(from, to), QelMbcsConversionCtxt::Kind::iconv) << from << "->" << to;
      Result r = convert(from, to, in, true);
      EXPECT_EQ(r.status, done) << from << "->" << to;
      EXPECT_EQ(r.out, expected) << from << "->" << to;
      ++pairs;
    }
  }
  EXPECT_GT(pairs, 4000u);
}

// Where the internal tables differ from iconv on purpose.
TEST(InternalConversion, DifferencesFromIconvAreTheIntendedOnes) {
  TempDir dir;
  // 1252, byte by byte: iconv refuses the five undefined bytes, which map to
  // themselves here; every other byte agrees.
  std::vector<int> differ;
  for (int b = 0; b < 256; ++b) {
    const Bytes in(1, static_cast<char>(b));
    Bytes expected;
    const bool ok = iconv_tool(dir, "CP1252", "UTF-8", in, expected);
    Result r = convert(1252, 65001, in, true);
    ASSERT_EQ(r.status, done) << b;
    if (!ok || r.out != expected) differ.push_back(b);
  }
  EXPECT_EQ(differ, (std::vector<int>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
  // U+2011 becomes a plain hyphen; iconv refuses it.
  Bytes expected;
  EXPECT_FALSE(iconv_tool(dir, "UTF-8", "CP1252", "\xE2\x80\x91", expected));
  EXPECT_EQ(convert(65001, 1252, "\xE2\x80\x91", true).out, "-");
  // "UTF-16" and "UTF-32" are the machine order without a byte-order mark.
  ASSERT_TRUE(iconv_tool(dir, "UTF-8", "UTF-16", "A", expected));
  EXPECT_EQ(expected.size(), 4u);  // iconv writes a mark first
  EXPECT_EQ(convert(65001, QelMbcsTool::find_encoding_by_name("UTF-16"), "A", true).out, Bytes("A\0", 2));
  ASSERT_TRUE(iconv_tool(dir, "UTF-8", "UTF-32", "A", expected));
  EXPECT_EQ(expected.size(), 8u);
  EXPECT_EQ(convert(65001, QelMbcsTool::find_encoding_by_name("UTF-32"), "A", true).out, Bytes("A\0\0\0", 4));
  // Approximations write base letters where iconv refuses.
  EXPECT_FALSE(iconv_tool(dir, "UTF-8", "ASCII", "\xC3\xA9", expected));
  EXPECT_EQ(convert(65001, 20127, "\xC3\xA9", false).out, "e");
  // Everything else of 1252 agrees in the other direction too.
  for (int b = 0; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    const Bytes one(1, static_cast<char>(b));
    Bytes utf8;
    ASSERT_TRUE(iconv_tool(dir, "CP1252", "UTF-8", one, utf8));
    EXPECT_EQ(convert(65001, 1252, utf8, true).out, one) << b;
  }
}

TEST(Normalization, EqualsUconv) {
  TempDir dir;
  const std::u16string samples[] = {u"A\u0301", u"\u00C1", u"e\u0301\u0323x", u"\u1E69\u0301", u"\uFB01 \u2126",
                                    u"\uAC00\u11A8", u"\u0041\u030A\u212B"};
  for (int form : {0, 2}) {
    const char* transform = form == 2 ? "any-nfc" : "any-nfd";
    for (const auto& s : samples) {
      char16_t* out = nullptr;
      size_t n = 0;
      ASSERT_EQ(QelConversion::normalize_utf16(s.data(), s.size(), form, out, n), 0);
      Bytes ours(reinterpret_cast<const char*>(out), n * 2);
      delete[] out;
      Bytes utf8, expected_utf8;
      ASSERT_TRUE(iconv_tool(dir, "UTF-16LE", "UTF-8", u16(s), utf8));
      ASSERT_TRUE(run_tool(dir, std::string("uconv -f UTF-8 -t UTF-8 -x ") + transform, utf8, expected_utf8));
      Bytes expected;
      ASSERT_TRUE(iconv_tool(dir, "UTF-8", "UTF-16LE", expected_utf8, expected));
      EXPECT_EQ(ours, expected) << transform;
    }
  }
  char16_t* out = nullptr;
  size_t n = 0;
  ASSERT_EQ(QelConversion::normalize_utf16(u"A\u0301", 2, 2, out, n), 0);
  EXPECT_EQ(std::u16string(out, n), u"\u00C1");
  delete[] out;
  ASSERT_EQ(QelConversion::normalize_utf16(u"\uFB01", 1, 3, out, n), 0);
  EXPECT_EQ(std::u16string(out, n), u"fi");
  delete[] out;
  ASSERT_EQ(QelConversion::normalize_utf16(u"\uFB01", 1, 1, out, n), 0);
  EXPECT_EQ(std::u16string(out, n), u"fi");
  delete[] out;
  // The "other" form and ill-formed text fail as system errors.
  EXPECT_EQ(QelConversion::normalize_utf16(u"a", 1, 7, out, n), QEL_ERR_FAILED);
  const char16_t lone[] = {0xD800};
  EXPECT_EQ(QelConversion::normalize_utf16(lone, 1, 2, out, n), QEL_ERR_FAILED);
}

TEST(ConversionChoice, ContextsFromSeveralThreads) {
  // Each thread gets its own contexts; the shared look-ups they go through
  // (descriptors, iconv names, code-page probes) are safe together.
  const uint32_t pairs[][2] = {{1252, 65001}, {28591, 65563}, {437, 65001}, {65563, 850}, {65561, 65001}, {932, 65001}};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        const auto& p = pairs[(t + k) % 6];
        Result r = convert(p[0], p[1], p[0] == 65563 ? u16(u"Plain text 42") : Bytes("Plain text 42"), true);
        const bool expect_none = p[0] == 65561;
        if (expect_none ? r.status != 100 : r.status != done) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(InternalConversion, Utf16AsciiRunsPassWholeAndStopWhereTheyEnd) {
  // ASCII runs of every length around the four-unit steps, between a Latin
  // letter, a euro sign and a surrogate pair, in both byte orders, into the
  // targets whose ASCII is single bytes: equal to iconv (UTF-8) and to the
  // way through UTF-32 (1252, US-ASCII).
  const TempDir dir;
  std::u16string text;
  for (int run = 0; run < 12; ++run) {
    for (int i = 0; i < run; ++i) text += static_cast<char16_t>(u'a' + (i + run) % 26);
    text += run % 3 == 0 ? u"\u00E9" : run % 3 == 1 ? u"\u20AC" : u"\U0001F600";
  }
  text += u"tail";
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "big-endian" : "little-endian");
    Bytes in = u16(text);
    if (swap)
      for (size_t i = 0; i + 1 < in.size(); i += 2) std::swap(in[i], in[i + 1]);
    const uint32_t from = swap ? 65564 : 65563;
    Bytes expected;
    ASSERT_TRUE(iconv_tool(dir, swap ? "UTF-16BE" : "UTF-16LE", "UTF-8", in, expected));
    Result utf8 = convert(from, 65001, in, true);
    EXPECT_EQ(utf8.status, done);
    EXPECT_EQ(utf8.out, expected);
    const Result utf32 = convert(from, 65565, in, true);
    ASSERT_EQ(utf32.status, done);
    for (uint32_t to : {1252u, 20127u}) {
      SCOPED_TRACE(to);
      const Result direct = convert(from, to, in, false);
      const Result through = convert(65565, to, utf32.out, false);
      EXPECT_EQ(direct.status, through.status);
      EXPECT_EQ(direct.out, through.out);
      EXPECT_EQ(direct.lost, through.lost);
    }
    // Every room short of the whole: what fits is written, the full size told.
    QelMbcsConversionHolder h;
    QelMbcsTool::get_conversion(h, from, 65001, true, 2);
    for (size_t room = 0; room < 40; ++room) {
      std::vector<uint8_t> out(room);
      size_t len = room, lost = 0;
      EXPECT_EQ(h->convert(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), len, lost),
                QelConversionStatus::output_full);
      EXPECT_EQ(len, expected.size());
      // The whole characters that fit (the text has no zero byte).
      const Bytes got(out.begin(), std::find(out.begin(), out.end(), uint8_t(0)));
      EXPECT_EQ(got, expected.substr(0, got.size())) << room;
      EXPECT_GT(got.size() + 4, room) << room;
    }
    // A lone surrogate after a run of ASCII is refused under strict rules.
    Bytes broken = u16(u"abcdefgh") + u16(std::u16string(1, static_cast<char16_t>(0xDC00))) + u16(u"ijkl");
    if (swap)
      for (size_t i = 0; i + 1 < broken.size(); i += 2) std::swap(broken[i], broken[i + 1]);
    EXPECT_EQ(convert(from, 65001, broken, true).status, QelConversionStatus::invalid);
  }
}
