// The encoding-name table (322 rows) and the encoding descriptions (150 rows),
// with the lookups over them.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_encoding_known.h"
#include "platform/code_page.h"

namespace {

// One name of one encoding. An encoding with several names has several rows. Going from a name to
// its encoding uses the sorted index in lookup_upper, while going from an encoding to its names
// uses the row order itself in get_iconv_names.
struct NameRow {
  // Spelled in capitals, because find_encoding_by_name turns its input into capitals before it
  // compares. A row with a lower-case letter could not be found by name.
  const char* name;
  // The value 0xFFFF (65535) has to stay free, since the lookups return it for "no match". The
  // identifiers used here are at most 65001 or at least 65537.
  uint32_t encoding;
};

// Rows of one identifier follow each other and the first is the canonical
// name; the four rows after "UTF-7" repeat 1200, 1201, 12000 and 12001.
const NameRow kNames[] = {
    {"US-ASCII", 20127}, {"ASCII", 20127}, {"ISO646-US", 20127}, {"ISO_646.IRV:1991", 20127},
    {"ISO-IR-6", 20127}, {"ANSI_X3.4-1968", 20127}, {"ANSI_X3.4-1986", 20127}, {"CP367", 20127},
    {"IBM367", 20127}, {"US", 20127}, {"CSASCII", 20127}, {"UTF-8", 65001}, {"UCS-2BE", 1201},
    {"UNICODEBIG", 1201}, {"UNICODE-1-1", 1201}, {"CSUNICODE11", 1201}, {"UCS-2LE", 1200},
    {"UNICODELITTLE", 1200}, {"UCS-2", 1200}, {"ISO-10646-UCS-2", 1200}, {"CSUNICODE", 1200},
    {"UCS-4BE", 12001}, {"UCS-4LE", 12000}, {"UCS-4", 12000}, {"ISO-10646-UCS-4", 12000}, {"CSUCS4", 12000},
    {"UTF-16BE", 65564}, {"UTF-16LE", 65563}, {"UTF-16", 65563}, {"UTF-32BE", 65566}, {"UTF-32LE", 65565},
    {"UTF-32", 65565}, {"UTF-7", 65000}, {"UNICODE-1-1-UTF-7", 65000}, {"CSUNICODE11UTF7", 65000},
    {"UCS-2-INTERNAL", 1200}, {"UCS-2-SWAPPED", 1201}, {"UCS-4-INTERNAL", 12000}, {"UCS-4-SWAPPED", 12001},
    {"C99", 65561}, {"JAVA", 65562}, {"ISO-8859-1", 28591}, {"ISO_8859-1", 28591}, {"ISO_8859-1:1987", 28591},
    {"ISO-IR-100", 28591}, {"CP819", 28591}, {"IBM819", 28591}, {"LATIN1", 28591}, {"L1", 28591},
    {"CSISOLATIN1", 28591}, {"ISO8859-1", 28591}, {"ISO-8859-2", 28592}, {"ISO_8859-2", 28592},
    {"ISO_8859-2:1987", 28592}, {"ISO-IR-101", 28592}, {"LATIN2", 28592}, {"L2", 28592},
    {"CSISOLATIN2", 28592}, {"ISO8859-2", 28592}, {"ISO-8859-3", 28593}, {"ISO_8859-3", 28593},
    {"ISO_8859-3:1988", 28593}, {"ISO-IR-109", 28593}, {"LATIN3", 28593}, {"L3", 28593},
    {"CSISOLATIN3", 28593}, {"ISO8859-3", 28593}, {"ISO-8859-4", 28594}, {"ISO_8859-4", 28594},
    {"ISO_8859-4:1988", 28594}, {"ISO-IR-110", 28594}, {"LATIN4", 28594}, {"L4", 28594},
    {"CSISOLATIN4", 28594}, {"ISO8859-4", 28594}, {"ISO-8859-5", 28595}, {"ISO_8859-5", 28595},
    {"ISO_8859-5:1988", 28595}, {"ISO-IR-144", 28595}, {"CYRILLIC", 28595}, {"CSISOLATINCYRILLIC", 28595},
    {"ISO8859-5", 28595}, {"ISO-8859-6", 28596}, {"ISO_8859-6", 28596}, {"ISO_8859-6:1987", 28596},
    {"ISO-IR-127", 28596}, {"ECMA-114", 28596}, {"ASMO-708", 28596}, {"ARABIC", 28596},
    {"CSISOLATINARABIC", 28596}, {"ISO8859-6", 28596}, {"ISO-8859-7", 28597}, {"ISO_8859-7", 28597},
    {"ISO_8859-7:1987", 28597}, {"ISO-IR-126", 28597}, {"ECMA-118", 28597}, {"ELOT_928", 28597},
    {"GREEK8", 28597}, {"GREEK", 28597}, {"CSISOLATINGREEK", 28597}, {"ISO8859-7", 28597},
    {"ISO-8859-8", 28598}, {"ISO_8859-8", 28598}, {"ISO_8859-8:1988", 28598}, {"ISO-IR-138", 28598},
    {"HEBREW", 28598}, {"CSISOLATINHEBREW", 28598}, {"ISO8859-8", 28598}, {"ISO-8859-9", 28599},
    {"ISO_8859-9", 28599}, {"ISO_8859-9:1989", 28599}, {"ISO-IR-148", 28599}, {"LATIN5", 28599},
    {"L5", 28599}, {"CSISOLATIN5", 28599}, {"ISO8859-9", 28599}, {"ISO-8859-10", 28600},
    {"ISO_8859-10", 28600}, {"ISO_8859-10:1992", 28600}, {"ISO-IR-157", 28600}, {"LATIN6", 28600},
    {"L6", 28600}, {"CSISOLATIN6", 28600}, {"ISO8859-10", 28600}, {"ISO-8859-13", 28603},
    {"ISO_8859-13", 28603}, {"ISO-IR-179", 28603}, {"LATIN7", 28603}, {"L7", 28603}, {"ISO8859-13", 28603},
    {"ISO-8859-14", 28604}, {"ISO_8859-14", 28604}, {"ISO_8859-14:1998", 28604}, {"ISO-IR-199", 28604},
    {"LATIN8", 28604}, {"L8", 28604}, {"ISO-CELTIC", 28604}, {"ISO8859-14", 28604}, {"ISO-8859-15", 28605},
    {"ISO_8859-15", 28605}, {"ISO_8859-15:1998", 28605}, {"ISO-IR-203", 28605}, {"ISO8859-15", 28605},
    {"ISO-8859-16", 28606}, {"ISO_8859-16", 28606}, {"ISO_8859-16:2000", 28606}, {"ISO-IR-226", 28606},
    {"ISO8859-16", 28606}, {"KOI8-R", 20866}, {"CSKOI8R", 20866}, {"KOI8-U", 21866}, {"KOI8-RU", 65559},
    {"CP1250", 1250}, {"WINDOWS-1250", 1250}, {"MS-EE", 1250}, {"CP1251", 1251}, {"WINDOWS-1251", 1251},
    {"MS-CYRL", 1251}, {"CP1252", 1252}, {"WINDOWS-1252", 1252}, {"MS-ANSI", 1252}, {"CP1253", 1253},
    {"WINDOWS-1253", 1253}, {"MS-GREEK", 1253}, {"CP1254", 1254}, {"WINDOWS-1254", 1254}, {"MS-TURK", 1254},
    {"CP1255", 1255}, {"WINDOWS-1255", 1255}, {"MS-HEBR", 1255}, {"CP1256", 1256}, {"WINDOWS-1256", 1256},
    {"MS-ARAB", 1256}, {"CP1257", 1257}, {"WINDOWS-1257", 1257}, {"WINBALTRIM", 1257}, {"CP1258", 1258},
    {"WINDOWS-1258", 1258}, {"CP850", 850}, {"IBM850", 850}, {"850", 850}, {"CSPC850MULTILINGUAL", 850},
    {"CP862", 862}, {"IBM862", 862}, {"862", 862}, {"CSPC862LATINHEBREW", 862}, {"CP866", 866},
    {"IBM866", 866}, {"866", 866}, {"CSIBM866", 866}, {"MACROMAN", 10000}, {"MACINTOSH", 10000},
    {"MAC", 10000}, {"CSMACINTOSH", 10000}, {"MACCENTRALEUROPE", 10029}, {"MACICELAND", 10079},
    {"MACCROATIAN", 10082}, {"MACROMANIA", 10010}, {"MACCYRILLIC", 10007}, {"MACUKRAINE", 10017},
    {"MACGREEK", 10006}, {"MACTURKISH", 10081}, {"MACHEBREW", 10005}, {"MACARABIC", 10004},
    {"MACTHAI", 10021}, {"HP-ROMAN8", 65544}, {"ROMAN8", 65544}, {"R8", 65544}, {"CSHPROMAN8", 65544},
    {"NEXTSTEP", 65545}, {"ARMSCII-8", 65546}, {"GEORGIAN-ACADEMY", 65547}, {"GEORGIAN-PS", 65548},
    {"KOI8-T", 65549}, {"MULELAO-1", 65550}, {"CP1133", 65551}, {"IBM-CP1133", 65551}, {"TIS-620", 65552},
    {"TIS620", 65552}, {"TIS620-0", 65552}, {"TIS620.2529-1", 65552}, {"TIS620.2533-0", 65552},
    {"TIS620.2533-1", 65552}, {"ISO-IR-166", 65552}, {"CP874", 874}, {"WINDOWS-874", 874}, {"VISCII", 65553},
    {"VISCII1.1-1", 65553}, {"CSVISCII", 65553}, {"TCVN", 65554}, {"TCVN-5712", 65554}, {"TCVN5712-1", 65554},
    {"TCVN5712-1:1993", 65554}, {"JIS_C6220-1969-RO", 65555}, {"ISO646-JP", 65555}, {"ISO-IR-14", 65555},
    {"JP", 65555}, {"CSISO14JISC6220RO", 65555}, {"JIS_X0201", 65556}, {"JISX0201-1976", 65556},
    {"X0201", 65556}, {"CSHALFWIDTHKATAKANA", 65556}, {"JIS_X0208", 20932}, {"JIS_X0208-1983", 20932},
    {"JIS_X0208-1990", 20932}, {"JIS0208", 20932}, {"X0208", 20932}, {"ISO-IR-87", 20932},
    {"JIS_C6226-1983", 20932}, {"CSISO87JISX0208", 20932}, {"JIS_X0212", 65557}, {"JIS_X0212.1990-0", 65557},
    {"JIS_X0212-1990", 65557}, {"X0212", 65557}, {"ISO-IR-159", 65557}, {"CSISO159JISX02121990", 65557},
    {"GB_1988-80", 65558}, {"ISO646-CN", 65558}, {"ISO-IR-57", 65558}, {"CN", 65558},
    {"CSISO57GB1988", 65558}, {"GB_2312-80", 20936}, {"ISO-IR-58", 20936}, {"CSISO58GB231280", 20936},
    {"CHINESE", 20936}, {"ISO-IR-165", 65540}, {"CN-GB-ISOIR165", 65540}, {"KSC_5601", 65539},
    {"KS_C_5601-1987", 65539}, {"KS_C_5601-1989", 65539}, {"ISO-IR-149", 65539}, {"CSKSC56011987", 65539},
    {"KOREAN", 65539}, {"EUC-JP", 51932}, {"EUCJP", 51932},
    {"EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE", 51932}, {"CSEUCPKDFMTJAPANESE", 51932},
    {"SHIFT_JIS", 65560}, {"SHIFT-JIS", 65560}, {"SJIS", 65560}, {"MS_KANJI", 65560}, {"CSSHIFTJIS", 65560},
    {"CP932", 932}, {"ISO-2022-JP", 50220}, {"CSISO2022JP", 50220}, {"ISO-2022-JP-1", 65542},
    {"ISO-2022-JP-2", 65543}, {"CSISO2022JP2", 65543}, {"EUC-CN", 51936}, {"EUCCN", 51936}, {"GB2312", 51936},
    {"CN-GB", 51936}, {"CSGB2312", 51936}, {"GBK", 936}, {"CP936", 936}, {"GB18030", 54936},
    {"ISO-2022-CN", 50227}, {"CSISO2022CN", 50227}, {"ISO-2022-CN-EXT", 65541}, {"HZ", 52936},
    {"HZ-GB-2312", 52936}, {"EUC-TW", 51950}, {"EUCTW", 51950}, {"CSEUCTW", 51950}, {"BIG5", 65537},
    {"BIG-5", 65537}, {"BIG-FIVE", 65537}, {"BIGFIVE", 65537}, {"CN-BIG5", 65537}, {"CSBIG5", 65537},
    {"CP950", 950}, {"BIG5-HKSCS", 65538}, {"BIG5HKSCS", 65538}, {"EUC-KR", 51949}, {"EUCKR", 51949},
    {"CSEUCKR", 51949}, {"CP949", 949}, {"UHC", 949}, {"JOHAB", 1361}, {"CP1361", 1361},
    {"ISO-2022-KR", 50225}, {"CSISO2022KR", 50225},
};
constexpr uint32_t kNameCount = sizeof kNames / sizeof kNames[0];
// Adding or dropping a row stops the build until this number is changed too. The count also has to
// stay within the reach of uint16_t, the type in which sorted_names stores row numbers.
static_assert(kNameCount == 322);

// One identifier with its description. Each identifier has a single row, so the table also serves
// as the list of known encodings that qel_known_encoding_at walks.
struct DescriptionRow {
  uint32_t encoding;
  const char16_t* text;
};

// In identifier order.
const DescriptionRow kDescriptions[] = {
    {437, u"IBM- US"},
    {708, u"ASMO 708"},
    {709, u"ASMO 709, BCON V4"},
    {710, u"Transparent arabic"},
    {720, u"Transparent ASMO"},
    {737, u"IBM- GREEK"},
    {775, u"IBM- BALTIC"},
    {850, u"IBM- Multilingual Latin 1"},
    {852, u"IBM- Latin 2"},
    {855, u"IBM- Cyrillic (was Russian)"},
    {857, u"IBM- Turkish"},
    {858, u"IBM- Multilingual Latin 1+Euro"},
    {860, u"IBM- Portuguese"},
    {861, u"IBM- Icelandic"},
    {862, u"IBM- Hebrew"},
    {863, u"IBM- Canadian French"},
    {864, u"IBM- Arabic"},
    {865, u"IBM- Nordic"},
    {866, u"IBM- Russian"},
    {869, u"IBM- Modern Greek"},
    {874, u"Thai - Microsoft"},
    {932, u"Shift JIS - Microsoft"},
    {936, u"Chinese"},
    {949, u"Korean - Microsoft"},
    {950, u"BIG5 - Microsoft"},
    {1200, u"UCS2 (truncation of UCS4 code) Little endian"},
    {1201, u"UCS2 (truncation of UCS4 code) Big endian"},
    {1250, u"Central European - ANSI"},
    {1251, u"Cyrillic - ANSI"},
    {1252, u"Latin 1 - ANSI"},
    {1253, u"Greek - ANSI"},
    {1254, u"Turkish - ANSI"},
    {1255, u"Hebrew - ANSI"},
    {1256, u"Arabic - ANSI"},
    {1257, u"Baltic - ANSI"},
    {1258, u"Vietnamese - ANSI/OEM"},
    {1361, u"Korean"},
    {10000, u"Roman"},
    {10001, u"Japanese"},
    {10002, u"Traditional Chinese (Big5)"},
    {10003, u"Korean"},
    {10004, u"Arabic"},
    {10005, u"Hebrew"},
    {10006, u"Greek 1"},
    {10007, u"Cyrillic"},
    {10008, u"Simplified Chinese (GB 2312)"},
    {10010, u"Romania"},
    {10017, u"Ukraine"},
    {10021, u"Thai"},
    {10029, u"Latin 2"},
    {10079, u"Icelandic"},
    {10081, u"Turkish"},
    {10082, u"Croatia"},
    {12000, u"Unicode UCS-4 Little-Endian"},
    {12001, u"Unicode UCS-4 Big-Endian"},
    {20000, u"Taiwan - CNS"},
    {20001, u"Taiwan - TCA"},
    {20002, u"Taiwan - Eten"},
    {20003, u"Taiwan - IBM5550"},
    {20004, u"Taiwan - TeleText"},
    {20005, u"Taiwan - Wang"},
    {20105, u"IA5 International Alphabet n°5: IRV"},
    {20106, u"IA5 German"},
    {20107, u"IA5 Swedish"},
    {20108, u"IA5 Norwegian"},
    {20127, u"US-ASCII"},
    {20261, u"Teletext"},
    {20269, u"ISO 6937 Non-Spacing Accent"},
    {20866, u"Russian"},
    {20932, u"Japanese JIS X 0208-1990 & 0121-1990"},
    {20936, u"Simplified Chinese"},
    {21027, u"Extended Alpha Lowercase"},
    {21866, u"Ukrainian"},
    {28591, u"Latin 1"},
    {28592, u"Latin 2 - Central Europe"},
    {28593, u"Latin 3"},
    {28594, u"Baltic"},
    {28595, u"Cyrillic"},
    {28596, u"Arabic"},
    {28597, u"Greek"},
    {28598, u"Hebrew"},
    {28599, u"Latin 5"},
    {28600, u"Latin 6"},
    {28601, u"Thai"},
    {28602, u"ISO 8859-12"},
    {28603, u"Latin 7 "},
    {28604, u"Latin 8"},
    {28605, u"Latin 9"},
    {28606, u"Latin 10"},
    {29001, u"Europa 3"},
    {38598, u"Hebrew"},
    {50220, u"Japanese with no halfwidth Katakana"},
    {50221, u"Japanese with halfwidth Katakana"},
    {50222, u"Japanese JIS X 0201-1989"},
    {50225, u"Korean"},
    {50227, u"Simplified Chinese"},
    {50229, u"Traditional Chinese"},
    {50930, u"Japanese (Katakana) Extended"},
    {50931, u"US/Canada and Japanese"},
    {50933, u"Korean Extended and Korean"},
    {50935, u"Simplified Chinese Extended and Simplified Chinese"},
    {50936, u"Simplified Chinese"},
    {50937, u"US/Canada and Traditional Chinese"},
    {50939, u"Japanese (Latin) Extended and Japanese"},
    {51932, u"Japanese"},
    {51936, u"Simplified Chinese"},
    {51949, u"Korean"},
    {51950, u"Traditional Chinese"},
    {52936, u"Simplified Chinese - GB2312"},
    {54936, u"Simplified Chinese (Windows XP: 4 Byte)"},
    {57002, u"Devanagari - ISCII"},
    {57003, u"Bengali - ISCII"},
    {57004, u"Tamil - ISCII"},
    {57005, u"Telugu - ISCII"},
    {57006, u"Assamese - ISCII"},
    {57007, u"Oriya - ISCII"},
    {57008, u"Kannada - ISCII"},
    {57009, u"Malayalam - ISCII"},
    {57010, u"Gujarati - ISCII"},
    {57011, u"Punjabi - ISCII"},
    {65000, u"Unicode 7 bits"},
    {65001, u"Unicode 8 bits"},
    {65537, u"Chinese BIG5"},
    {65538, u"Hongkong Chinese"},
    {65539, u"Korean"},
    {65540, u"Chinese CCITT"},
    {65541, u"Chinese"},
    {65542, u"Japanese"},
    {65543, u"Japanese"},
    {65544, u"HP Roman 8"},
    {65545, u"NextStep"},
    {65546, u"Armenian"},
    {65547, u"Georgian"},
    {65548, u"Georgian"},
    {65549, u"Tajik"},
    {65550, u"Laotian"},
    {65551, u"Laotian"},
    {65552, u"Thai"},
    {65553, u"Vietnamese"},
    {65554, u"Vietnamese"},
    {65555, u"Japanese"},
    {65556, u"Japanese"},
    {65557, u"Japanese"},
    {65558, u"Chinese"},
    {65559, u"Russian"},
    {65560, u"Shift JIS standard"},
    {65563, u"Unicode 16 bits, little endian"},
    {65564, u"Unicode 16 bits, big endian"},
    {65565, u"Unicode 32 bits, little endian"},
    {65566, u"Unicode 32 bits, big endian"},
};
constexpr uint32_t kDescriptionCount = sizeof kDescriptions / sizeof kDescriptions[0];
static_assert(kDescriptionCount == 150);

// Row indices sorted by name, for the exact lookup.
const std::array<uint16_t, kNameCount>& sorted_names() {
  // Built on the first lookup and kept for the life of the process. The language runs the
  // initialiser of a local static once, even when several threads arrive together, so the lookups
  // need no lock of their own.
  static const std::array<uint16_t, kNameCount> order = [] {
    std::array<uint16_t, kNameCount> o{};
    for (uint32_t i = 0; i < kNameCount; ++i) o[i] = static_cast<uint16_t>(i);
    // Only the row numbers are sorted. The rows themselves have to keep their order, because
    // get_iconv_names relies on the names of one encoding standing together. The sort is not
    // stable, so a name entered in two rows with different encodings would give an unspecified one
    // of them.
    std::sort(o.begin(), o.end(), [](uint16_t a, uint16_t b) { return std::strcmp(kNames[a].name, kNames[b].name) < 0; });
    return o;
  }();
  return order;
}

// Finds the encoding of a zero-terminated name by binary search, and answers 0xFFFF when no row
// matches. The match is exact, so the caller has to pass capitals.
uint32_t lookup_upper(const char* upper) {
  const auto& order = sorted_names();
  // The comparison has to be the same strcmp order that built the index. With any other order,
  // case-insensitive for example, the search could step past an existing name.
  auto it = std::lower_bound(order.begin(), order.end(), upper,
                             [](uint16_t row, const char* key) { return std::strcmp(kNames[row].name, key) < 0; });
  // lower_bound gives the first name not less than the key, which may be a different name or the
  // end of the index, so both have to be ruled out before the row counts as a match.
  if (it != order.end() && std::strcmp(kNames[*it].name, upper) == 0) return kNames[*it].encoding;
  return 0xFFFF;
}

// Reads one code unit of the given size byte by byte, so p needs no alignment and the byte order
// of the machine does not matter. Sizes up to 4 fit the result; with a larger one the leading
// bytes would be shifted out.
uint32_t read_unit(const uint8_t* p, uint32_t size, bool big_endian) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < size; ++k) {
    // The most significant byte is taken first. For the little-endian pair 41 00 (hex) and size 2,
    // k = 0 reads p[1] = 00 and k = 1 reads p[0] = 41, which gives 0x41.
    const uint32_t b = p[big_endian ? k : size - 1 - k];
    v = (v << 8) | b;
  }
  return v;
}

}  // namespace

uint32_t QelMbcsTool::name_count() { return kNameCount; }
// The index is a row number, as handed out by get_iconv_names. Past the end the answer is null, so
// a caller can walk the names without asking for the count.
const char* QelMbcsTool::name_at(uint32_t index) { return index < kNameCount ? kNames[index].name : nullptr; }
uint32_t QelMbcsTool::name_encoding_at(uint32_t index) {
  return index < kNameCount ? kNames[index].encoding : 0xFFFF;
}
uint32_t QelMbcsTool::description_count() { return kDescriptionCount; }
// Known means having a description row, not having a name. Thus 437 is counted although no name
// row carries it, while 65561 and 65562 have names but are not counted.
uint32_t qel_known_encoding_count() { return kDescriptionCount; }
uint32_t qel_known_encoding_at(uint32_t index) {
  return index < kDescriptionCount ? kDescriptions[index].encoding : 0xFFFF;
}

// Binary search, which works only while the rows stay in ascending identifier order. The result is
// a string literal and is never null, so callers neither free it nor test it.
const char16_t* QelMbcsTool::get_encoding_description(uint32_t e) {
  const DescriptionRow* end = kDescriptions + kDescriptionCount;
  const DescriptionRow* it =
      std::lower_bound(kDescriptions, end, e, [](const DescriptionRow& r, uint32_t key) { return r.encoding < key; });
  // The search can stop at a neighbouring row. For 65561 it stops at 65563, the equality test
  // fails and the answer is "unknown".
  if (it != end && it->encoding == e) return it->text;
  return u"unknown";
}

// Gives the run of name rows for an encoding as a first row and a length, to be read with name_at.
// For 20127 that is index 0 and count 11. The scan is linear because the rows are not ordered by
// identifier.
bool QelMbcsTool::get_iconv_names(uint32_t e, uint32_t& count, uint32_t& index) {
  for (uint32_t i = 0; i < kNameCount; ++i) {
    if (kNames[i].encoding != e) continue;
    // Only the first run is measured. For 1200 it starts at "UCS-2LE", row 16, and has 5 rows; the
    // later "UCS-2-INTERNAL" row is left out, though looking up that name still gives 1200.
    uint32_t n = 1;
    while (i + n < kNameCount && kNames[i + n].encoding == e) ++n;
    index = i;
    count = n;
    return true;
  }
  // Both outputs are set on failure as well, so a loop over count rows does nothing even if the
  // caller ignores the result.
  count = 0;
  index = 0;
  return false;
}

// Turns a name in any non-EBCDIC encoding into capitals in a local buffer, then tries the name
// table and after it the "WINDOWS-" number form. Input that is null, too short, too long or holds
// an unexpected character gives 0xFFFF.
uint32_t QelMbcsTool::find_encoding_by_name(const void* text, size_t byte_length, uint32_t text_encoding) {
  // The steps below compare units with ASCII values, which does not work for EBCDIC letters and
  // digits.
  if (!text || is_ebcdic(text_encoding)) return 0xFFFF;
  const uint32_t unit = get_unit_size(text_encoding);
  // The division drops an incomplete unit at the end: 5 bytes of a two-byte encoding count as 2
  // units.
  const size_t units = byte_length / unit;
  // The table's shortest names, such as "US" and "L1", have 2 characters, and its longest,
  // "EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE", has 45. The upper limit also keeps the name
  // and its terminator within the 46 bytes of the buffer, so a longer name in the table needs both
  // numbers raised.
  if (units < 2 || units > 45) return 0xFFFF;
  const bool big_endian = text_encoding == 65564 || text_encoding == 65566;
  char upper[46];
  const uint8_t* p = static_cast<const uint8_t*>(text);
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = read_unit(p + i * unit, unit, big_endian);
    if (c > 127) return 0xFFFF;
    // Folded by arithmetic instead of toupper, so the result does not depend on the C locale. For
    // example 'k' (107) becomes 'K' (75).
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    // The bounds are '-' (45) and '_' (95), which take in '.', the digits, ':' and the capitals,
    // everything the table names use. Spaces and embedded zeros fall outside, so strcmp later sees
    // the whole name.
    if (c < 45 || c > 95) return 0xFFFF;
    upper[i] = static_cast<char>(c);
  }
  upper[units] = '\0';
  // The table goes first, so "windows-1252" is answered from its own row and never reaches the
  // number form below.
  uint32_t found = lookup_upper(upper);
  if (found != 0xFFFF) return found;
  // The "windows-" form that get_encoding_name gives installed code pages
  // without a row of their own.
  static const char kPrefix[] = "WINDOWS-";
  const size_t plen = sizeof kPrefix - 1;
  // The length test has to come first: it ensures that memcmp and upper[plen] read only characters
  // filled in above. One to five digits are accepted, and none may lead with 0, so each code page
  // has a single spelling in this form.
  if (units > plen && units <= plen + 5 && std::memcmp(upper, kPrefix, plen) == 0 && upper[plen] != '0') {
    uint32_t n = 0;
    // Builds the number digit by digit: "WINDOWS-437" gives 4, 43, 437. Five digits reach at most
    // 99999, so n cannot overflow.
    for (size_t i = plen; i < units; ++i) {
      if (upper[i] < '0' || upper[i] > '9') return 0xFFFF;
      n = n * 10 + static_cast<uint32_t>(upper[i] - '0');
    }
    uint32_t count = 0, index = 0;
    // A code page that has name rows is refused here, since it is known by those names:
    // "WINDOWS-850" fails because 850 has the row "CP850". 437 has no name row, so it is accepted
    // if the platform has that code page. The count and index are needed only for the call.
    if (n <= 0xFFFF && !get_iconv_names(n, count, index) && platform::code_page_available(n)) return n;
  }
  return 0xFFFF;
}
