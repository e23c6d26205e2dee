/*
 * Pins down the encoding tables and the byte-level rules built on them. QelMbcsTool looks up
 * names, descriptions and classes by a numeric identifier, while QelMbcsTable::get hands out one
 * shared descriptor per identifier, which classifies lead bytes and counts code points. Failure is
 * marked in different ways: a name lookup returns 0xFFFF, a missing name is an empty string, and a
 * text that ends inside a code point counts as 0. Lengths are given in bytes, also for wide text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/module.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "platform/code_page.h"

namespace {

std::u16string ascii_to_u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// Takes each row of the name table on a round trip: name to identifier, then identifier to its
// first row and back. Several rows can share an identifier, so the canonical name need not be the
// name the loop started from.
TEST(EncodingNames, EveryNameResolvesToItsIdAndBack) {
  ASSERT_EQ(QelMbcsTool::name_count(), 322u);
  std::set<uint32_t> ids;
  for (uint32_t i = 0; i < QelMbcsTool::name_count(); ++i) {
    const std::string name = QelMbcsTool::name_at(i);
    const uint32_t id = QelMbcsTool::name_encoding_at(i);
    ids.insert(id);
    EXPECT_EQ(QelMbcsTool::find_encoding_by_name(name.c_str()), id) << name;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    EXPECT_EQ(QelMbcsTool::find_encoding_by_name(lower.c_str()), id) << lower;
    // The same name held in wide encodings.
    const std::u16string w = ascii_to_u16(name);
    // The length is in bytes, two per unit. Identifier 65563 is little-endian UTF-16, so passing
    // the units as they lie in memory needs a little-endian machine.
    EXPECT_EQ(QelMbcsTool::find_encoding_by_name(w.data(), w.size() * 2, 65563), id) << name;
    // The canonical name of the identifier is its first row, and it leads back.
    const std::string canonical = QelMbcsTool::get_encoding_name(id);
    uint32_t count = 0, index = 0;
    ASSERT_TRUE(QelMbcsTool::get_iconv_names(id, count, index));
    EXPECT_EQ(canonical, QelMbcsTool::name_at(index));
    EXPECT_EQ(QelMbcsTool::find_encoding_by_name(canonical.c_str()), id);
  }
  EXPECT_EQ(QelMbcsTool::get_encoding_name(65560), "SHIFT_JIS");
  EXPECT_EQ(QelMbcsTool::get_encoding_name(1252), "CP1252");
  EXPECT_EQ(QelMbcsTool::get_encoding_name(65563), "UTF-16LE");
}

// get_iconv_names reports a run of neighbouring rows: index is the first of them and count the
// length of the run. For 20127 that is index 0 and count 11, so rows 0 to 10.
TEST(EncodingNames, AliasRunsStopAtTheFirstBreak) {
  uint32_t count = 0, index = 0;
  ASSERT_TRUE(QelMbcsTool::get_iconv_names(1200, count, index));
  EXPECT_STREQ(QelMbcsTool::name_at(index), "UCS-2LE");
  EXPECT_EQ(count, 5u);  // "UCS-2-INTERNAL" later in the table is not among them
  ASSERT_TRUE(QelMbcsTool::get_iconv_names(20127, count, index));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(count, 11u);
  ASSERT_TRUE(QelMbcsTool::get_iconv_names(65563, count, index));
  EXPECT_STREQ(QelMbcsTool::name_at(index), "UTF-16LE");
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(QelMbcsTool::get_iconv_names(437, count, index));
  // count still held 2 from the call before, so the 0 shows that a failed call resets it.
  EXPECT_EQ(count, 0u);
}

TEST(EncodingNames, RejectedTexts) {
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("utf-16"), 65563u);
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("UTF16"), 0xFFFFu);
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(""), 0xFFFFu);
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("U"), 0xFFFFu);
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("UTF-8 "), 0xFFFFu);  // the hit must be exact
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("UTF-"), 0xFFFFu);
  const std::string long_name(46, 'A');
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(long_name.c_str()), 0xFFFFu);
  // The longest name has exactly 45 characters.
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE"), 51932u);
  // An EBCDIC text is never a name, whatever its bytes.
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("UTF-8", 5, 37), 0xFFFFu);
  // Wide text with a character above 127.
  const char16_t wide[] = {u'U', u'T', u'F', u'-', u'8', 0x00E9};
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(wide, sizeof wide, 65563), 0xFFFFu);
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(wide, 10, 65563), 65001u);
  // Names held in strings.
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(QEL_STR(u"iso-8859-15")), 28605u);
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(QEL_STR(u8"latin1")), 28591u);
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(QEL_STR(U"UTF-32BE")), 65566u);
  // Big-endian UTF-16 and UTF-32 texts.
  const uint8_t be16[] = {0, 'u', 0, 't', 0, 'f', 0, '-', 0, '8'};
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(be16, sizeof be16, 65564), 65001u);
  const char32_t u32[] = {U'H', U'Z'};
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name(u32, sizeof u32, 65565), 52936u);
}

TEST(EncodingNames, WindowsFormOfOtherCodePages) {
  // The windows-N form depends on the code page being available on the platform, so the test stops
  // here when it is not.
  ASSERT_TRUE(platform::code_page_available(437));
  EXPECT_EQ(QelMbcsTool::get_encoding_name(437), "windows-437");
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("windows-437"), 437u);
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("WINDOWS-0437"), 0xFFFFu);
  // Neither a row nor an installed code page.
  EXPECT_EQ(QelMbcsTool::get_encoding_name(3), "");
  EXPECT_EQ(QelMbcsTool::find_encoding_by_name("windows-3"), 0xFFFFu);
  EXPECT_EQ(QelMbcsTool::get_encoding_name(0x12345), "");
  // EBCDIC code pages are reached under their IBM names.
  EXPECT_EQ(QelMbcsTool::get_encoding_name(37), "windows-37");
  EXPECT_EQ(QelMbcsTool::get_encoding_name(20273), "windows-20273");
}

TEST(EncodingDescriptions, Table) {
  EXPECT_EQ(QelMbcsTool::description_count(), 150u);
  // Wrapped in a string because comparing char16_t pointers would compare addresses, not text.
  EXPECT_EQ(std::u16string(QelMbcsTool::get_encoding_description(437)), u"IBM- US");
  EXPECT_EQ(std::u16string(QelMbcsTool::get_encoding_description(20105)), u"IA5 International Alphabet n°5: IRV");
  EXPECT_EQ(std::u16string(QelMbcsTool::get_encoding_description(28603)), u"Latin 7 ");
  EXPECT_EQ(std::u16string(QelMbcsTool::get_encoding_description(65566)), u"Unicode 32 bits, big endian");
  EXPECT_EQ(std::u16string(QelMbcsTool::get_encoding_description(65567)), u"unknown");
  EXPECT_EQ(std::u16string(QelMbcsTool::get_encoding_description(0)), u"unknown");
  // The literal is shared, not copied.
  EXPECT_EQ(QelMbcsTool::get_encoding_description(1252), QelMbcsTool::get_encoding_description(1252));
}

TEST(EncodingClassification, FamiliesAndSizes) {
  // Each row gives an identifier, its family and the bytes in one unit. Some rows fix the edge of
  // a range: 1258 is in family 1, 1259 in family 2. Note that 1200 and 12000 are in family 2 with
  // one-byte units, unlike 65563 and 65565.
  struct Case {
    uint32_t id, kind, unit;
  } cases[] = {
      {42, 1, 1},    {1250, 1, 1},  {1258, 1, 1},  {20127, 1, 1}, {28591, 1, 1}, {28606, 1, 1},
      {38598, 1, 1}, {65567, 1, 1}, {65568, 1, 1}, {65001, 4, 1}, {65563, 4, 2}, {65564, 4, 2},
      {65565, 4, 4}, {65566, 4, 4}, {65000, 6, 1}, {437, 2, 1},   {850, 2, 1},   {37, 2, 1},
      {932, 2, 1},   {1200, 2, 1},  {12000, 2, 1}, {0, 2, 2},     {0xFFFF, 2, 1}, {1259, 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QelMbcsTool::get_encoding_kind(c.id), c.kind) << c.id;
    EXPECT_EQ(QelMbcsTool::get_unit_size(c.id), c.unit) << c.id;
  }
  // For 932 the size is not that of the character itself: the letter a takes one byte in
  // Shift_JIS, yet the answer is 2.
  EXPECT_EQ(QelMbcsTool::get_code_point_size(932, 'a'), 2u);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65001, 0x7F), 1u);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65001, 0x80), 2u);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65001, 0x7FF), 2u);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65001, 0xFFFF), 3u);
  // The limit comes from the 21 bits that four UTF-8 bytes can carry, not from the last Unicode
  // code point 0x10FFFF. One bit more gives 0xFFFF.
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65001, 0x1FFFFF), 4u);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65001, 0x200000), 0xFFFFu);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65564, 0xFFFF), 2u);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65563, 0x10000), 4u);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(65566, 1), 4u);
  EXPECT_EQ(QelMbcsTool::get_code_point_size(1252, 0x20AC), 1u);

  for (uint32_t e : {37u, 500u, 870u, 875u, 1026u, 1047u, 1140u, 1149u, 20273u, 20924u, 21025u})
    EXPECT_TRUE(QelMbcsTool::is_ebcdic(e)) << e;
  for (uint32_t e : {1139u, 1150u, 20127u, 1252u, 20274u})
    EXPECT_TRUE(QelMbcsTool::is_not_ebcdic(e)) << e;
  for (uint32_t e : {65000u, 65001u, 65563u, 65566u}) EXPECT_TRUE(QelMbcsTool::is_unicode(e)) << e;
  for (uint32_t e : {1200u, 12000u, 65567u, 65562u}) EXPECT_FALSE(QelMbcsTool::is_unicode(e)) << e;
}

TEST(EncodingClassification, CompatibilityAndRelabelling) {
  EXPECT_FALSE(QelMbcsTool::are_compatible(20127, 37));
  EXPECT_TRUE(QelMbcsTool::are_compatible(20127, 1252));
  EXPECT_TRUE(QelMbcsTool::are_compatible(65001, 65564));
  EXPECT_FALSE(QelMbcsTool::are_compatible(1252, 28591));
  EXPECT_TRUE(QelMbcsTool::share_ascii_bytes(20127, 65001));
  EXPECT_FALSE(QelMbcsTool::share_ascii_bytes(20127, 65563));
  EXPECT_FALSE(QelMbcsTool::share_ascii_bytes(65001, 65563));
  EXPECT_TRUE(QelMbcsTool::share_ascii_bytes(65563, 65563));
  EXPECT_FALSE(QelMbcsTool::can_relabel(20127, 65563));
  // The answer depends on the direction: ASCII bytes mean the same in 1252, but a 1252 text may
  // hold bytes above 127, which 20127 does not have.
  EXPECT_TRUE(QelMbcsTool::can_relabel(20127, 1252));
  EXPECT_FALSE(QelMbcsTool::can_relabel(1252, 20127));
  EXPECT_TRUE(QelMbcsTool::can_relabel(437, 437));
  for (uint32_t e : {65001u, 65563u, 65564u, 65565u, 65566u, 42u, 1252u, 20127u, 65567u})
    EXPECT_TRUE(QelMbcsTool::has_internal_conversion(e)) << e;
  for (uint32_t e : {65000u, 28591u, 65568u, 437u}) EXPECT_FALSE(QelMbcsTool::has_internal_conversion(e)) << e;
  // The second argument is a mask of wanted bits, and each result here stays within it. The bits
  // do not simply follow has_internal_conversion: 65568 is refused there, yet gets bit 1 here.
  EXPECT_EQ(QelMbcsTool::get_capabilities(65001, 7), 7u);
  EXPECT_EQ(QelMbcsTool::get_capabilities(1252, 5), 5u);
  EXPECT_EQ(QelMbcsTool::get_capabilities(932, 1 | 4), 0u);
  EXPECT_EQ(QelMbcsTool::get_capabilities(0, 4), 4u);   // family 2 equals unit size 2
  EXPECT_EQ(QelMbcsTool::get_capabilities(437, 4), 0u);
  EXPECT_EQ(QelMbcsTool::get_capabilities(65000, 4), 4u);
  EXPECT_EQ(QelMbcsTool::get_capabilities(65568, 1), 1u);
  EXPECT_EQ(QelMbcsTool::get_capabilities(65001, 0), 0u);
}

TEST(EncodingLineDelimiters, DefaultsAndNames) {
  // Lines end with LF on this system, Unicode text included.
  EXPECT_EQ(QelMbcsTool::get_default_line_delimiter(65001, false), 3u);
  EXPECT_EQ(QelMbcsTool::get_default_line_delimiter(65563, true), 3u);
  EXPECT_EQ(QelMbcsTool::get_system_line_delimiter(), 3u);
  EXPECT_EQ(QelMbcsTool::get_default_line_delimiter(1047, true), 4u);
  EXPECT_EQ(QelMbcsTool::get_default_line_delimiter(1252, true), 0u);
  EXPECT_EQ(QelMbcsTool::get_default_line_delimiter(1252, false), QelMbcsTool::get_system_line_delimiter());
  // 100 is the answer for an unrecognised name, distinct from 0, which belongs to the empty one. A
  // prefix is not enough: mac is refused although macos is known.
  EXPECT_EQ(QelMbcsTool::parse_line_delimiter("mac"), 100u);
  EXPECT_EQ(QelMbcsTool::parse_line_delimiter(""), 0u);
  EXPECT_EQ(QelMbcsTool::parse_line_delimiter("macos"), 2u);
  EXPECT_EQ(QelMbcsTool::parse_line_delimiter("ebcdic"), 4u);
  EXPECT_EQ(QelMbcsTool::parse_line_delimiter("DOS"), 100u);
  EXPECT_STREQ(QelMbcsTool::get_line_delimiter_name(7), "unknown");
  EXPECT_STREQ(QelMbcsTool::get_line_delimiter_name(3), "unix");
  EXPECT_STREQ(QelMbcsTool::get_line_delimiter_name(0), "");
}

TEST(EncodingDescriptors, BuiltinsAndCache) {
  const QelMbcsTable* a = QelMbcsTable::get(932);
  const QelMbcsTable* b = QelMbcsTable::get(932);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->encoding, 932u);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(a), 932u);  // the identifier is the first field
  EXPECT_EQ(a->family, 2u);
  EXPECT_EQ(a->unit_size, 1u);
  // lead_class tells how many bytes follow the given first byte within its code point. 0x81 starts
  // a two-byte character and gives 1, while 0xA0 and 0xFD give 0 and so stand alone.
  EXPECT_EQ(a->lead_class(0x81), 1u);
  EXPECT_EQ(a->lead_class(0xE0), 1u);
  EXPECT_EQ(a->lead_class(0xA0), 0u);
  EXPECT_EQ(a->lead_class(0xFD), 0u);

  const QelMbcsTable* u8 = QelMbcsTable::get(65001);
  EXPECT_EQ(u8->lead_class(0x7F), 0u);
  EXPECT_EQ(u8->lead_class(0xC2), 1u);
  EXPECT_EQ(u8->lead_class(0xE2), 2u);
  EXPECT_EQ(u8->lead_class(0xF0), 3u);
  const QelMbcsTable* u16 = QelMbcsTable::get(65564);
  EXPECT_EQ(u16->unit_size, 2u);
  EXPECT_EQ(u16->lead_class(0x00), 1u);
  // Big-endian UTF-16 puts the high byte first. 0xD8 opens a high surrogate, followed by its own
  // low byte and the two bytes of its partner, hence 3. 0xDC opens a low surrogate, which is
  // treated as an ordinary unit, hence 1.
  EXPECT_EQ(u16->lead_class(0xD8), 3u);
  EXPECT_EQ(u16->lead_class(0xDC), 1u);
  EXPECT_EQ(QelMbcsTable::get(12001)->lead_class(0x42), 3u);

  const QelMbcsTable* holder = nullptr;
  QelMbcsTable::get_into(holder, 1252);
  EXPECT_EQ(holder, QelMbcsTable::get(1252));
  EXPECT_EQ(holder->family, 1u);
  EXPECT_EQ(QelMbcsTable::get(0xFFFF)->encoding, 0xFFFFu);
  EXPECT_EQ(QelMbcsTable::get(20127)->encoding, 20127u);
}

TEST(EncodingDescriptors, CountCodePoints) {
  const uint8_t utf8[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
  // The ten bytes are sequences of 1, 2, 3 and 4 bytes, hence 4. When the text is cut, as in the
  // next call, the result is 0 and not the 2 code points complete before the cut.
  EXPECT_EQ(QelMbcsTable::get(65001)->count_code_points(utf8, sizeof utf8), 4u);
  EXPECT_EQ(QelMbcsTable::get(65001)->count_code_points(utf8, 5), 0u);  // ends inside the euro sign
  const char16_t utf16[] = {u'a', 0xD83D, 0xDE00, u'b'};
  EXPECT_EQ(QelMbcsTable::get(65563)->count_code_points(utf16, sizeof utf16), 3u);
  EXPECT_EQ(QelMbcsTable::get(65563)->count_code_points(utf16, 4), 0u);
  EXPECT_EQ(QelMbcsTable::get(65563)->count_code_points(utf16, 7), 0u);
  const uint8_t utf16be[] = {0xD8, 0x3D, 0xDE, 0x00, 0x00, 'x'};
  EXPECT_EQ(QelMbcsTable::get(65564)->count_code_points(utf16be, 6), 2u);
  EXPECT_EQ(QelMbcsTable::get(65565)->count_code_points(utf8, 8), 2u);
  EXPECT_EQ(QelMbcsTable::get(65565)->count_code_points(utf8, 9), 0u);
  EXPECT_EQ(QelMbcsTable::get(1252)->count_code_points(utf8, 9), 9u);
  const uint8_t sjis[] = {0x82, 0xA0, 'a', 0xE0, 0x40};
  // The bytes split as 82 A0, 61, E0 40, hence 3. With four bytes the last lead byte has lost its
  // partner, and the count drops to 0.
  EXPECT_EQ(QelMbcsTable::get(932)->count_code_points(sjis, 5), 3u);
  EXPECT_EQ(QelMbcsTable::get(932)->count_code_points(sjis, 4), 0u);
}

// A high surrogate pairs only with a low one right after it, in both byte
// orders; before any other unit it counts alone, and one in the last unit
// leaves the text ending inside a code point.
TEST(EncodingDescriptors, CountCodePointsPairsSurrogatesOnlyWhenTheLowOneFollows) {
  const struct {
    // A hex escape takes in as many hex digits as follow it, so the first literal below is split
    // before b. Joined, DE00 and b would be read as one number too large for a unit.
    std::u16string units;
    uint64_t count;
  } cases[] = {
      {u"a\xD83D\xDE00" u"b", 3},      // a pair between two letters
      {u"\xD83D" u"x", 2},              // high, then a letter
      {u"\xD83D\xD83D\xDE00", 2},      // high, then a pair
      {u"\xDE00" u"a", 2},              // a lone low unit
      {u"\xD83D\xDBFF\xDC00" u"z", 3}, // high, high-low pair, letter
      {u"\xD83D", 0},                  // high in the last unit
      {u"a\xD83D\xD800", 0},           // high after high, in the last unit
  };
  for (const auto& c : cases) {
    const auto* machine = reinterpret_cast<const uint8_t*>(c.units.data());
    const uint64_t length = c.units.size() * 2;
    std::vector<uint8_t> swapped(machine, machine + length);
    // Swapping the two bytes of each unit gives the other byte order, so one list of cases serves
    // both: 65563 reads the units as they lie in memory, 65564 the swapped copy.
    for (uint64_t i = 0; i < length; i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(QelMbcsTable::get(65563)->count_code_points(machine, length), c.count)
        << c.units.size() << " units, machine order";
    EXPECT_EQ(QelMbcsTable::get(65564)->count_code_points(swapped.data(), length), c.count)
        << c.units.size() << " units, swapped";
  }
}

TEST(EncodingDescriptors, CacheModuleIsRegistered) {
  wxClassInfo* info = wxClassInfo::FindClass("QelMbcsToolModule");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->IsKindOf(wxCLASSINFO(wxModule)));
}

// Lets eight threads ask for the same 50 identifiers at once and requires a single descriptor for
// each. No other test in this file uses 40000 to 40049, so none of them has put these in the cache
// beforehand.
TEST(EncodingDescriptors, ConcurrentFirstUseGivesOneDescriptor) {
  constexpr int kThreads = 8;
  // One slot per thread and identifier: thread t writes only slots t * 50 to t * 50 + 49, so the
  // vector needs no lock.
  std::vector<const QelMbcsTable*> seen(kThreads * 50);
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      // Holds the threads back until the last one has been created, so that their first calls can
      // overlap.
      while (go.load() == 0) {
      }
      for (int k = 0; k < 50; ++k) seen[t * 50 + k] = QelMbcsTable::get(40000 + k);
    });
  }
  go = 1;
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t)
    for (int k = 0; k < 50; ++k) EXPECT_EQ(seen[t * 50 + k], seen[k]);
  for (int k = 0; k < 50; ++k) {
    EXPECT_EQ(seen[k]->encoding, static_cast<uint32_t>(40000 + k));
    EXPECT_EQ(seen[k]->family, 2u);
  }
}
