// Character properties and the generated Unicode tables, judged against the
// Unicode Character Database and glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"
#include "foundation/qel_test_thrown.h"

namespace {

// Expected values come from one parse of UnicodeData.txt, done on first use and shared read-only
// by the tests that need it. Two kinds of lookup are kept apart: QelUnicode and the Unicode set
// map code points, while the latin1 set, and the categories of 0 to 255, answer for 1252 bytes,
// which iconv first turns into characters. The remaining tests pin chosen cases and error texts by
// hand and run without the database. Where the database is needed and absent, the test is skipped,
// not failed. The last table test runs the generator again and compares its output with the
// committed source.
const char* const kUcd = "/usr/share/unicode";

// The position of a name is its category number, and the tests compare that number directly with
// the library's, so the order must stay that of QelCategory. Position 16 is Cn.
const char* const kCategoryNames[30] = {"Lu", "Ll", "Lt", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs",
                                        "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn", "Lm", "Lo", "Pc",
                                        "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"};

struct UcdChar {
  // 16 is Cn, the category of a code point that the database does not list.
  uint32_t category = 16;
  uint32_t upper = 0, lower = 0, title = 0;  // 0: maps to itself
  uint32_t decomposition_first = 0;          // 0: none
};

// UnicodeData.txt, read independently of the generator.
class Ucd {
 public:
  // The static local is built on the first call, so the file is parsed once however many tests ask
  // for it.
  static const Ucd& get() {
    static const Ucd ucd;
    return ucd;
  }
  // A file that cannot be opened yields no lines and leaves the map empty, which the callers take
  // as the sign to skip.
  bool ok() const { return !chars.empty(); }
  // Holds only characters with a line of their own. Members of a First/Last range, such as U+4E2D,
  // are missing here and so map to themselves.
  std::map<uint32_t, UcdChar> chars;
  std::vector<uint32_t> category_of;  // every code point, ranges included

  uint32_t upper(uint32_t cp) const { return field(cp, &UcdChar::upper); }
  uint32_t lower(uint32_t cp) const { return field(cp, &UcdChar::lower); }
  // Repeatedly the first character of the decomposition.
  uint32_t base(uint32_t cp) const {
    // U+1E09 goes to U+00E7, then to 'c', and the third round finds no decomposition and stops.
    // The limit of eight rounds ends the loop whatever the data holds.
    for (int i = 0; i < 8; ++i) {
      auto it = chars.find(cp);
      if (it == chars.end() || !it->second.decomposition_first) break;
      cp = it->second.decomposition_first;
    }
    return cp;
  }

 private:
  uint32_t field(uint32_t cp, uint32_t UcdChar::*f) const {
    auto it = chars.find(cp);
    // Both a missing character and a stored 0 fall back to the code point itself.
    return it != chars.end() && it->second.*f ? it->second.*f : cp;
  }
  // One slot for each code point up to U+10FFFF, all Cn until a line says otherwise.
  Ucd() : category_of(0x110000, 16) {
    std::ifstream in(std::string(kUcd) + "/UnicodeData.txt");
    std::string line;
    // Lives outside the loop because a range spans two lines: the First line sets it and the Last
    // line that follows uses it.
    uint32_t range_first = 0;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      // Splitting with getline gives no item after a final ';', so a line with an empty title
      // field yields 14 items. The padding to 15 keeps f[14] within bounds.
      std::stringstream ss(line);
      std::string item;
      while (std::getline(ss, item, ';')) f.push_back(item);
      while (f.size() < 15) f.emplace_back();
      const uint32_t cp = std::stoul(f[0], nullptr, 16);
      uint32_t cat = 16;
      for (uint32_t i = 0; i < 30; ++i)
        if (f[2] == kCategoryNames[i]) cat = i;
      // Only the start is remembered. The Last line repeats the category, and the fill there
      // includes both ends.
      if (f[1].find(", First>") != std::string::npos) {
        range_first = cp;
        continue;
      }
      if (f[1].find(", Last>") != std::string::npos) {
        for (uint32_t c = range_first; c <= cp; ++c) category_of[c] = cat;
        continue;
      }
      UcdChar c;
      c.category = cat;
      std::string d = f[5];
      // Drops a tag such as <wide>, so compatibility decompositions count as well: "<wide> 0041"
      // leads U+FF21 to 'A'.
      if (!d.empty() && d[0] == '<') d = d.substr(d.find('>') + 1);
      // stoul skips the blank left by the tag and stops at the next one, so "0063 0327" gives
      // 0x63. It throws on text without a number, hence the test first.
      if (d.find_first_not_of(' ') != std::string::npos) c.decomposition_first = std::stoul(d, nullptr, 16);
      if (!f[12].empty()) c.upper = std::stoul(f[12], nullptr, 16);
      if (!f[13].empty()) c.lower = std::stoul(f[13], nullptr, 16);
      if (!f[14].empty()) c.title = std::stoul(f[14], nullptr, 16);
      chars[cp] = c;
      category_of[cp] = cat;
    }
  }
};

// The Unicode character of a 1252 byte by glibc's iconv; the five bytes that
// 1252 leaves undefined stand for themselves.
uint32_t cp1252_char(uint8_t byte) {
  iconv_t cd = iconv_open("UTF-32LE", "CP1252");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  uint8_t out[4] = {};
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  size_t il = 1, ol = 4;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  // Closed before the result is judged, so the early return for an undefined byte does not leak
  // the descriptor.
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return byte;
  // Joined from little-endian bytes whatever the host order: byte 0x80 gives AC 20 00 00, hence
  // 0x20AC. The cast keeps the shift by 24 out of the sign bit.
  return out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t(out[3]) << 24);
}

// Categories this library fixes on purpose: tab is a space separator, line
// feed and carriage return line separators.
uint32_t expected_category(uint32_t cp, uint32_t ucd_category) {
  // The database has all three as Cc. Only the per-character categories deviate; the category sets
  // still hold tab as Cc.
  if (cp == 9) return QelCategory::Zs;
  if (cp == 10 || cp == 13) return QelCategory::Zl;
  return ucd_category;
}

}  // namespace

TEST(CharacterProperties, NamedCases) {
  const IQelCharacterProperties* u = QelMbcsBuiltins::unicode_properties();
  const IQelCharacterProperties* l1 = QelMbcsBuiltins::latin1_properties();
  EXPECT_EQ(u->to_lower(0xC4), 0xE4u);
  EXPECT_EQ(u->to_base(0xC4), 'A');
  // The search key is the base letter in lower case: 0xC4 gives 'A', then 'a'.
  EXPECT_EQ(u->to_search_key(0xC4), 'a');
  EXPECT_EQ(u->to_base(0xB5), 0x3BCu);  // micro sign gives mu
  EXPECT_EQ(u->to_base(0xA0), ' ');
  EXPECT_EQ(u->to_base(0x1E09), 'c');  // c with cedilla and acute, two levels down
  EXPECT_EQ(u->to_search_key(0x1E08), 'c');
  EXPECT_EQ(u->to_upper(0x3C3), 0x3A3u);
  EXPECT_EQ(u->to_lower(0x10400), 0x10428u);
  EXPECT_EQ(u->to_upper(0x13A0), 0x13A0u);
  // The distance is 0xAB70 - 0x13A0 = 38864, more than a signed 16-bit delta can hold.
  EXPECT_EQ(u->to_lower(0x13A0), 0xAB70u);  // deltas beyond 16 bits
  EXPECT_EQ(u->to_base(0xFF21), 'A');
  EXPECT_TRUE(u->is_upper('A'));
  EXPECT_FALSE(u->is_lower('A'));
  // The test asks whether the upper-case mapping leaves the character unchanged, so a digit passes
  // as upper and as lower.
  EXPECT_TRUE(u->is_upper('1'));
  EXPECT_TRUE(u->is_lower('1'));
  // Without an entry the case tests answer false, although the mappings below return the character
  // itself.
  EXPECT_FALSE(u->is_upper(0x4E2D));  // no entry
  EXPECT_EQ(u->to_lower(0x4E2D), 0x4E2Du);

  // Where Unicode and 1252 disagree each set answers for its own characters.
  EXPECT_EQ(u->to_upper(0xFF), 0x178u);
  // The result is again a 1252 byte: U+0178 is byte 0x9F in that code page.
  EXPECT_EQ(l1->to_upper(0xFF), 0x9Fu);
  EXPECT_EQ(l1->to_lower(0x9F), 0xFFu);
  EXPECT_EQ(l1->to_lower(0x8A), 0x9Au);
  EXPECT_EQ(l1->to_search_key(0x8A), 0x73u);  // S with caron: base S, lower s
  EXPECT_EQ(l1->to_base(0x9A), 's');
  EXPECT_EQ(u->to_lower(0x8A), 0x8Au);  // a control character in Unicode
  EXPECT_EQ(u->to_base(0x85), 0x85u);
  EXPECT_EQ(l1->to_base(0x85), '.');  // horizontal ellipsis
  EXPECT_EQ(u->to_lower(0x178), 0xFFu);

  // The ASCII set knows only 0-127.
  const IQelCharacterProperties* ascii = QelMbcsBuiltins::ascii_properties();
  EXPECT_EQ(ascii->to_lower('Q'), 'q');
  EXPECT_EQ(ascii->to_lower(0xC4), 0xC4u);
  EXPECT_FALSE(ascii->is_upper(0xC4));

  // No case: every mapping is the identity and both tests hold.
  const IQelCharacterProperties* none = QelMbcsBuiltins::no_case_properties();
  for (uint32_t cp : {0u, 0x41u, 0x61u, 0xC4u, 0x20ACu, 0x10FFFFu}) {
    EXPECT_EQ(none->to_lower(cp), cp);
    EXPECT_EQ(none->to_upper(cp), cp);
    EXPECT_EQ(none->to_base(cp), cp);
    EXPECT_EQ(none->to_search_key(cp), cp);
    EXPECT_TRUE(none->is_upper(cp));
    EXPECT_TRUE(none->is_lower(cp));
  }
  for (const IQelCharacterProperties* p : {u, l1, ascii, none})
    EXPECT_EQ(qel_thrown_code([&] { p->title_case('a'); }), QEL_ERR_NOT_IMPLEMENTED);

  // A set that does not ask for "not found" to be reported raises 1002.
  const QelTabulatedCharacterProperties strict_set(
      QelUnicodeTables::entries, 0xFFFFFFFFu,
      [](uint32_t cp, bool* nf, const void*) -> uint32_t {
        // The code point can serve as the index because the table starts with the entries 0, 1, 2
        // and so on, without gaps.
        if (cp < 128) return cp;
        if (!nf) {
          QelError::clear_thread_description();
          throw QelError(QEL_ERR_NOT_IMPLEMENTED);
        }
        *nf = true;
        // 0 is also the index of U+0000, so only the flag tells a miss from a hit.
        return 0;
      },
      nullptr, false);
  EXPECT_EQ(strict_set.to_lower('A'), 'a');
  EXPECT_EQ(qel_thrown_code([&] { strict_set.to_lower(0x4E2D); }), QEL_ERR_NOT_IMPLEMENTED);
}

TEST(QelUnicode, CategoriesClassesWidthAndMirrors) {
  // 1252 text is broken into words by its bytes: the entries 0-255 keep the
  // 1252 characters.
  EXPECT_EQ(QelUnicode::get_category(0x80), QelCategory::Sc);  // euro
  EXPECT_EQ(QelUnicode::get_category(0x93), QelCategory::Pi);  // left double quotation mark
  EXPECT_EQ(QelUnicode::get_category(0x8A), QelCategory::Lu);
  EXPECT_EQ(QelUnicode::get_category(0x8C), QelCategory::Lu);  // OE ligature
  EXPECT_EQ(QelUnicode::get_category(9), QelCategory::Zs);
  EXPECT_EQ(QelUnicode::get_category(' '), QelCategory::Zs);
  EXPECT_EQ(QelUnicode::get_category(10), QelCategory::Zl);
  EXPECT_EQ(QelUnicode::get_category(13), QelCategory::Zl);
  EXPECT_EQ(QelUnicode::get_category(11), QelCategory::Cc);
  EXPECT_EQ(QelUnicode::get_category('7'), QelCategory::Nd);
  // The second argument is the answer for a character without an entry; without it the same lookup
  // throws.
  EXPECT_EQ(QelUnicode::get_category(0x4E2D, 16), 16u);
  EXPECT_EQ(qel_thrown_code([] { QelUnicode::get_category(0x4E2D); }), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(qel_thrown_code([] { QelUnicode::get_letter_class(0x4E2D); }), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(QelUnicode::get_letter_class(0x4E2D, 7), 7u);

  // The classes seen here are 1 for consonants, 2 for vowels including y, 3 for punctuation and
  // signs, 4 for white space and 0 for the rest. The class does not follow from the category
  // alone: '$' and the euro byte 0x80 are both Sc, yet one is 3 and the other 0.
  struct {
    uint32_t cp, cls;
  } classes[] = {{'b', 1}, {'Y', 2}, {'y', 2}, {'e', 2}, {0xC9, 2}, {0xE7, 1}, {0x8A, 1}, {0x9C, 2},
                 {'!', 3}, {'$', 3}, {0xBF, 3}, {0x93, 3}, {0x96, 3}, {0x95, 3}, {9, 4}, {10, 4},
                 {13, 4}, {' ', 4}, {0xA0, 4}, {11, 0}, {'5', 0}, {0x80, 0}, {0x131, 0}};
  for (const auto& c : classes) EXPECT_EQ(QelUnicode::get_letter_class(c.cp), c.cls) << std::hex << c.cp;

  EXPECT_TRUE(QelUnicode::is_wide(0x4E2D));
  EXPECT_TRUE(QelUnicode::is_wide(0xAC00));
  // Pins the library's own limits: 0xFF60 is wide while its neighbour 0xFF5F is not.
  EXPECT_TRUE(QelUnicode::is_wide(0xFF60));
  EXPECT_FALSE(QelUnicode::is_wide(0xFF5F));
  EXPECT_FALSE(QelUnicode::is_wide('A'));
  EXPECT_FALSE(QelUnicode::is_wide(0xFFE0));

  EXPECT_EQ(QelUnicode::mirror(')'), '(');
  EXPECT_EQ(QelUnicode::mirror('('), ')');
  EXPECT_EQ(QelUnicode::mirror('<'), '>');
  EXPECT_EQ(QelUnicode::mirror(0xAB), 0xBBu);
  EXPECT_EQ(QelUnicode::mirror(0xBB), 0xABu);
  EXPECT_EQ(QelUnicode::mirror('A'), 'A');
  EXPECT_EQ(QelUnicode::mirror(0x1D6DB), 0x1D6DBu);  // mirrored, but beyond U+FFFF
  EXPECT_EQ(QelUnicode::digit_value('7'), 7);
  EXPECT_EQ(QelUnicode::to_search_key(0xC4), 'a');
  // Case mapping here reads 0xFF as the Unicode character, whereas get_category reads 0x80 as the
  // 1252 byte.
  EXPECT_EQ(QelUnicode::to_upper(0xFF), 0x178u);
}

TEST(UnicodeTables, EntriesEqualTheCharacterDatabase) {
  const Ucd& ucd = Ucd::get();
  if (!ucd.ok()) GTEST_SKIP() << "no UnicodeData.txt in " << kUcd;
  const QelCharacterEntry* e = QelUnicodeTables::entries;
  const uint32_t n = QelUnicodeTables::entry_count;
  // The first 312 entries sit at the index equal to their code point, so low code points can index
  // the table directly.
  for (uint32_t i = 0; i < 312; ++i) ASSERT_EQ(e[i].code_point, i);
  // Strictly rising order also rules out duplicates.
  for (uint32_t i = 1; i < n; ++i) ASSERT_LT(e[i - 1].code_point, e[i].code_point);

  // Unicode lookups: every code point the table holds, 0-255 included.
  uint32_t held = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t cp = e[i].code_point;
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
    EXPECT_EQ(QelUnicode::to_lower(cp), ucd.lower(cp));
    EXPECT_EQ(QelUnicode::to_upper(cp), ucd.upper(cp));
    EXPECT_EQ(QelUnicode::to_base(cp), ucd.base(cp));
    EXPECT_EQ(QelUnicode::is_upper(cp), ucd.upper(cp) == cp);
    // Below 256 the stored category belongs to the 1252 byte, which the last loop of this test
    // checks.
    if (cp >= 256) {
      EXPECT_EQ(QelUnicode::get_category(cp), expected_category(cp, ucd.category_of[cp]));
    }
    ++held;
  }
  // A table cut short would pass the loop above with few or no comparisons; this lower bound
  // catches it.
  EXPECT_GT(held, 2000u);
  // Every character with a simple case mapping has an entry (except the
  // title-case digraphs, which map through the case ranges).
  for (const auto& [cp, c] : ucd.chars) {
    if ((!c.upper && !c.lower) || cp == 0x1C5 || cp == 0x1C8 || cp == 0x1CB || cp == 0x1F2) continue;
    // 99 is no category number, so getting it back means that there is no entry.
    EXPECT_NE(QelUnicode::get_category(cp, 99), 99u) << std::hex << cp;
  }
  EXPECT_EQ(QelUnicode::get_category(0x1C5, 99), 99u);

  // 1252 lookups and categories: the characters of the 1252 bytes, mapped
  // back into the code page where the result is one of its characters.
  std::map<uint32_t, uint32_t> byte_of;
  for (uint32_t b = 0; b < 256; ++b) byte_of[cp1252_char(static_cast<uint8_t>(b))] = b;
  // For byte 0xFF the upper case is U+0178, which becomes byte 0x9F. For byte 0xB5 it is U+039C,
  // which the code page lacks, so the code point itself is expected. count comes first because
  // operator[] would insert a missing key.
  auto in_1252 = [&](uint32_t cp) { return byte_of.count(cp) ? byte_of[cp] : cp; };
  const IQelCharacterProperties* l1 = QelMbcsBuiltins::latin1_properties();
  for (uint32_t b = 0; b < 256; ++b) {
    const uint32_t ch = cp1252_char(static_cast<uint8_t>(b));
    SCOPED_TRACE(testing::Message() << "byte " << std::hex << b << " U+" << ch);
    EXPECT_EQ(l1->to_lower(b), in_1252(ucd.lower(ch)));
    EXPECT_EQ(l1->to_upper(b), in_1252(ucd.upper(ch)));
    EXPECT_EQ(l1->to_base(b), in_1252(ucd.base(ch)));
    EXPECT_EQ(QelUnicode::get_category(b), expected_category(b, ucd.category_of[ch]));
  }
}

TEST(UnicodeTables, CategorySetsEqualTheCharacterDatabase) {
  const Ucd& ucd = Ucd::get();
  if (!ucd.ok()) GTEST_SKIP() << "no UnicodeData.txt in " << kUcd;
  for (uint32_t cat = 0; cat < 30; ++cat) {
    const auto r = qel_category_ranges(cat);
    // The ranges are a flat list of pairs, so an odd size means a broken pair.
    EXPECT_EQ(r.size() % 2, 0u) << cat;
    if (cat == QelCategory::Cn) {
      EXPECT_TRUE(r.empty());
    }
  }
  EXPECT_TRUE(qel_category_ranges(30).empty());
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    const uint32_t want = ucd.category_of[cp];
    // Checks one direction only, that each code point is in its own category; the spot checks
    // below look for false members. Cn is left out because its set is empty by design.
    if (want != QelCategory::Cn && !QelUnicode::in_category(want, cp)) {
      ADD_FAILURE() << "U+" << std::hex << cp << " not in its category " << kCategoryNames[want];
      // One miss is enough; a damaged table could otherwise report up to 1114112 failures.
      break;
    }
  }
  // Spot checks of membership in other categories.
  EXPECT_FALSE(QelUnicode::in_category(QelCategory::Ll, 'A'));
  EXPECT_TRUE(QelUnicode::in_category(QelCategory::Lo, 0x4E2D));
  EXPECT_TRUE(QelUnicode::in_category(QelCategory::Cc, 9));  // the sets are plain Unicode
  // U+0378 is unassigned, but the empty Cn set contains nothing.
  EXPECT_FALSE(QelUnicode::in_category(QelCategory::Cn, 0x378));
  EXPECT_FALSE(QelUnicode::in_category(QelCategory::Lu, 0x10FFFF));
}

TEST(UnicodeTables, CaseRangesMapEveryLetterOfTheirCase) {
  const Ucd& ucd = Ucd::get();
  if (!ucd.ok()) GTEST_SKIP() << "no UnicodeData.txt in " << kUcd;
  // Indexed by the same numbers that the mapping function takes: 0 upper, 1 lower, 2 title.
  const uint32_t case_category[3] = {QelCategory::Lu, QelCategory::Ll, QelCategory::Lt};
  auto target_of = [&](uint32_t cp, const UcdChar& c, uint32_t target) -> uint32_t {
    if (target == 0) return c.upper ? c.upper : cp;
    if (target == 1) return c.lower ? c.lower : cp;
    // A character without a title mapping of its own uses its upper-case one, and itself if it has
    // neither.
    return c.title ? c.title : (c.upper ? c.upper : cp);
  };
  for (uint32_t src = 0; src < 3; ++src) {
    for (uint32_t dst = 0; dst < 3; ++dst) {
      const auto ranges = qel_case_mapping_ranges(src, dst);
      if (src == dst) {
        EXPECT_TRUE(ranges.empty());
        continue;
      }
      EXPECT_FALSE(ranges.empty()) << src << "->" << dst;
      for (const auto& [cp, c] : ucd.chars) {
        // A range list is only held to the letters of its source case; what it does to other
        // characters is not tested.
        if (c.category != case_category[src]) continue;
        uint32_t mapped = cp;
        // Ranges exclude their end. The delta is added to cp, not to an earlier result, and a
        // negative one works by unsigned wraparound: 0x61 with -32 gives 0x41.
        for (const QelCaseRange& r : ranges)
          if (cp >= r.first && cp < r.end) mapped = cp + static_cast<uint32_t>(r.delta);
        EXPECT_EQ(mapped, target_of(cp, c, dst)) << src << "->" << dst << " U+" << std::hex << cp;
      }
    }
  }
  EXPECT_TRUE(qel_case_mapping_ranges(3, 0).empty());
}

TEST(UnicodeTables, CommittedTablesEqualTheGeneratorOutput) {
  if (access((std::string(kUcd) + "/UnicodeData.txt").c_str(), R_OK) != 0) GTEST_SKIP() << "no UCD";
  // mkdtemp overwrites the X characters in place, so this must be a writable array, and afterwards
  // it holds the real directory name.
  char dir_template[] = "/tmp/unicode_tables_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::string out = (dir / "tables.cpp").string();
  const std::string cmd = std::string("python3 ") + BIVANE_TOOLS_DIR + "/gen_unicode_tables.py --ucd " + kUcd +
                          " --out " + out;
  const int rc = std::system(cmd.c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators keep white space, so the comparison is byte for byte. A file that
    // cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string generated = slurp(out);
  // Removed after reading but before the first assertion on the result, so a failing run leaves no
  // directory behind.
  std::filesystem::remove_all(dir);
  // system returns a wait status, not the exit code, so a normal exit and a code of 0 are tested
  // separately.
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
  const std::string committed = slurp(std::string(BIVANE_SOURCE_DIR) + "/foundation/text/qel_unicode_tables.cpp");
  // Two unreadable files would both be empty and compare equal.
  EXPECT_FALSE(generated.empty());
  // Compared as a bool so that a mismatch prints the hint and not both whole files.
  EXPECT_TRUE(generated == committed) << "foundation/text/qel_unicode_tables.cpp is stale: run tools/gen_unicode_tables.py";
}

TEST(CharacterProperties, TextsOfTheErrors) {
  try {
    QelMbcsBuiltins::unicode_properties()->title_case('a');
    // Reached only if the call returns; without it a missing exception would let the test pass.
    ADD_FAILURE() << "nothing thrown";
  } catch (const QelError& e) {
    const QelSavedError s(e);
    EXPECT_EQ(s.description()->text.to_wx_string().utf8_string(), "in QelTabulatedCharacterProperties::title_case");
  }
  try {
    // Called without a fallback value, since only that form throws for a character without an
    // entry.
    QelUnicode::get_category(0x4E2D);
    ADD_FAILURE() << "nothing thrown";
  } catch (const QelError& e) {
    const QelSavedError s(e);
    EXPECT_EQ(s.description()->text.to_wx_string().utf8_string(), "Character not recognized in QelUnicode");
  }
}
