// Text breaking: lines, words, code points, XML items and whole texts, fed
// in pieces; restarts and clones; line splitting of real files judged by an
// independent splitter.
#include <gtest/gtest.h>

#include <utility>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/desc_str_text.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"
#include "foundation/text/qel_text_array.h"
#include "foundation/text/qel_text_break.h"

using namespace QelTextBreaking;

namespace {

// One item as the tests compare it: [start, end) in code units, with the base of the run included,
// and its type. Positions are 64 bits wide, unlike the 32-bit ones of QelTextArray.
struct Item {
  uint64_t start;
  uint64_t end;
  uint8_t type;
  friend bool operator==(const Item&, const Item&) = default;
};

// gtest uses this to print items in failure messages. The cast matters: a uint8_t would be written
// as a character, not a number.
std::ostream& operator<<(std::ostream& o, const Item& i) {
  return o << "[" << i.start << "," << i.end << ")#" << int(i.type);
}

// Drains the algorithm, feeding the pieces as it asks for more text.
std::vector<Item> run(Algorithm& a, const std::vector<QelDescStr>& pieces, uint64_t base = 0) {
  std::vector<Item> out;
  a.reset(base);
  size_t next = 0;
  for (int guard = 0; guard < 10000000; ++guard) {
    Item i{};
    const int32_t code = a.get_next_item(i.start, i.end, i.type);
    // Each request gets the next piece and, once they run out, the end of the text; no item is
    // stored for this code.
    if (code == kNeedMore) {
      if (next < pieces.size())
        a.feed(pieces[next++]);
      else
        a.end_of_text();
      continue;
    }
    if (code == kExhausted) break;
    if (code >= QEL_ERR_FIRST) {
      ADD_FAILURE() << "code " << code;
      break;
    }
    out.push_back(i);
  }
  return out;
}

// The UTF-16 text cut into pieces at the given unit positions.
std::vector<QelDescStr> pieces_of(const std::u16string& text, std::vector<size_t> cuts = {}) {
  std::vector<QelDescStr> out;
  size_t from = 0;
  // The text's own end is the last cut, so no cuts give one piece, and a cut at 0 adds an empty
  // one. Cuts must ascend and stay within the text: {3, 7, 15} on 17 units gives pieces of 3, 4, 8
  // and 2.
  cuts.push_back(text.size());
  for (size_t cut : cuts) {
    out.emplace_back(text.data() + from, static_cast<int64_t>(cut - from));
    from = cut;
  }
  return out;
}

// The texts of the items of a UTF-16 text.
std::vector<std::u16string> texts(const std::u16string& text, const std::vector<Item>& items) {
  // Positions are used as indexes into text, so this suits runs with base 0; substr throws for a
  // start past the end.
  std::vector<std::u16string> out;
  for (const Item& i : items) out.push_back(text.substr(i.start, i.end - i.start));
  return out;
}

std::vector<uint8_t> types(const std::vector<Item>& items) {
  std::vector<uint8_t> out;
  for (const Item& i : items) out.push_back(i.type);
  return out;
}

// Each item has to start where the last one ended. Empty items pass, and no items at all pass only
// when base equals end.
void expect_contiguous(const std::vector<Item>& items, uint64_t base, uint64_t end) {
  uint64_t at = base;
  for (const Item& i : items) {
    EXPECT_EQ(i.start, at);
    at = i.end;
  }
  EXPECT_EQ(at, end);
}

}  // namespace

TEST(LineAlgorithm, TerminatorsAndTheFinalEmptyLine) {
  struct Case {
    std::u16string text;
    bool final_empty_line;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {u"a\r\nb\rc\n", false, {u"a\r\n", u"b\r", u"c\n"}},
      {u"a\r\nb\rc\n", true, {u"a\r\n", u"b\r", u"c\n", u""}},
      {u"", true, {u""}},
      {u"", false, {}},
      {u"abc", true, {u"abc"}},
      {u"a\nb", true, {u"a\n", u"b"}},
      // A text ending in a lone CR ends like one ending in LF or CR LF.
      {u"a\r", true, {u"a\r", u""}},
      {u"a\r", false, {u"a\r"}},
      {u"\r\r\n\n\r", true, {u"\r", u"\r\n", u"\n", u"\r", u""}},
      {u"\n", true, {u"\n", u""}},
      {u"x\n\ny", false, {u"x\n", u"\n", u"y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text.begin(), c.text.end())));
    LineAlgorithm lines(c.final_empty_line);
    const std::vector<Item> items = run(lines, pieces_of(c.text));
    EXPECT_EQ(texts(c.text, items), c.lines);
    expect_contiguous(items, 0, c.text.size());
    for (size_t cut = 0; cut <= c.text.size(); ++cut)  // every single cut, CR LF split included
      EXPECT_EQ(run(lines, pieces_of(c.text, {cut})), items) << "cut at " << cut;
    // Byte texts take the scan over stop masks: the same lines, at every cut.
    const std::string bytes(c.text.begin(), c.text.end());
    // The texts in the table are ASCII, so narrowing keeps the positions and the items compare
    // directly. The halves differ in encoding, so a CR LF pair may be split between a UTF-8 and a
    // cp1252 piece.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      const std::vector<QelDescStr> halves = {QelDescStr(bytes.data(), int64_t(cut), QelEncoding::utf8),
                                              QelDescStr(bytes.data() + cut, int64_t(bytes.size() - cut),
                                                         QelEncoding::cp1252)};
      EXPECT_EQ(run(lines, halves), items) << "byte cut at " << cut;
    }
  }
}

TEST(LineAlgorithm, LongByteTextsInBatchesAndOneByOne) {
  // Lines of every length around the scan windows, all terminators, a final
  // CR at a piece end; batches of every size give the items of single calls.
  std::string text;
  const char* ends[] = {"\n", "\r\n", "\r", "\r\r", "\n\n"};
  // 7 and 300 share no factor, so the 700 lines take every length from 0 to 299 at least twice.
  for (int i = 0; i < 700; ++i) text += std::string(size_t(i * 7 % 300), 'a' + i % 26) + ends[i % 5];
  const std::vector<size_t> cuts = {1, 63, 64, 65, 255, 256, 257, 4095, 40000, text.size() - 1};
  for (size_t cut : cuts) {
    ASSERT_LT(cut, text.size());
    const std::vector<QelDescStr> pieces = {QelDescStr(text.data(), int64_t(cut), QelEncoding::utf8),
                                            QelDescStr(text.data() + cut, int64_t(text.size() - cut), QelEncoding::utf8)};
    LineAlgorithm lines(true);
    const auto single = run(lines, pieces);
    const std::u16string wide(text.begin(), text.end());
    EXPECT_EQ(single, run(lines, pieces_of(wide, {cut}))) << cut;  // the code point scanner agrees
    for (uint32_t capacity : {1u, 2u, 7u, 256u, 1000u}) {
      std::vector<Item> batched;
      lines.reset(0);
      size_t next = 0;
      std::vector<Algorithm::SItem> buffer(capacity);
      for (;;) {
        uint32_t count = 0;
        const int32_t code = lines.get_next_items(buffer.data(), capacity, count);
        // Items are stored before the code is looked at, so those delivered together with
        // kNeedMore or kExhausted are not lost.
        for (uint32_t k = 0; k < count; ++k) batched.push_back({buffer[k].start, buffer[k].end, buffer[k].type});
        if (code == kItem) continue;
        if (code == kNeedMore) {
          if (next < pieces.size())
            lines.feed(pieces[next++]);
          else
            lines.end_of_text();
          continue;
        }
        ASSERT_EQ(code, kExhausted);
        break;
      }
      EXPECT_EQ(batched, single) << cut << " " << capacity;
    }
  }
}

TEST(LineAlgorithm, EncodingsAndBasePosition) {
  const std::u16string text = u"é\r\n😀\rz\n";
  const std::vector<std::u16string> expected = {u"é\r\n", u"😀\r", u"z\n", u""};
  LineAlgorithm lines(true);
  const std::vector<Item> in_units = run(lines, pieces_of(text), 0);
  EXPECT_EQ(texts(text, in_units), expected);
  for (uint32_t encoding : {QelEncoding::utf8, QelEncoding::utf16_swapped, QelEncoding::utf32,
                            QelEncoding::utf32_swapped, QelEncoding::cp1252}) {
    SCOPED_TRACE(encoding);
    // cp1252 has no emoji, so x takes its place; the text still has three lines and an empty one.
    std::u16string source = encoding == QelEncoding::cp1252 ? u"é\r\nx\rz\n" : text;
    const QelDescStr converted = QelDescStr(source.data(), int64_t(source.size())).get_converted(encoding, 0);
    const std::vector<Item> items = run(lines, {converted}, 100);
    ASSERT_EQ(items.size(), 4u);
    expect_contiguous(items, 100, 100 + uint64_t(converted.length()));
    // Three lines and the empty one, ending where each terminator ends.
    const uint64_t first = (encoding == QelEncoding::utf8 ? 2 : 1) + 2;  // é, CR, LF
    // In UTF-8 é takes 2 bytes, so the first line ends at 104; in the other encodings it is one
    // unit and the line ends at 103.
    EXPECT_EQ(items[0].end, 100 + first);
    EXPECT_EQ(items[3].start, items[3].end);
  }
}

TEST(LineAlgorithm, TruncatedCodePointIsNotReadPastThePiece) {
  // The array stops inside a four-byte UTF-8 sequence with no NUL after it, so a decoder that
  // relied on the lead byte alone would read outside the array.
  static const char bytes[] = {'a', '\n', '\xF0', '\x9F'};
  LineAlgorithm lines(true);
  const auto items = run(lines, {QelDescStr::attached(bytes, 4, QelEncoding::utf8)});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], (Item{2, 4, 0}));
  static const char16_t units[] = {u'a', 0xD83D};  // a lone high surrogate at the end
  const auto wide = run(lines, {QelDescStr::attached(units, 2, QelEncoding::utf16)});
  EXPECT_EQ(wide, (std::vector<Item>{{0, 2, 0}}));
}

TEST(LineAlgorithm, CountsOfRealFilesAgreeWithAnIndependentSplit) {
  io_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Sources of this tree in every line-end form, with and without a final end.
  std::string base = io_test::read_file(std::string(BIVANE_SOURCE_DIR) + "/foundation/text/qel_text_break.cpp") +
                     io_test::read_file(std::string(BIVANE_SOURCE_DIR) + "/foundation/core/qel_desc_str.h");
  ASSERT_GT(base.size(), 10000u);
  auto replace_lf = [&](const std::string& by) {
    std::string out;
    for (char c : base) {
      if (c == '\n')
        out += by;
      else
        out += c;
    }
    return out;
  };
  std::string mixed;
  int k = 0;
  for (char c : base) {
    if (c == '\n') {
      // Two of the five forms break twice: CR CR LF is a CR and a CR LF, and LF CR is an LF and a
      // CR, so each leaves an empty line.
      const char* ends[] = {"\n", "\r\n", "\r", "\r\r\n", "\n\r"};
      mixed += ends[k++ % 5];
    } else {
      mixed += c;
    }
  }
  // Replacing LF by CR keeps the length, so base.size() - 1 cuts exactly the last unit of the CR
  // form too.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"lf", base},
      {"crlf", replace_lf("\r\n")},
      {"cr", replace_lf("\r")},
      {"mixed", mixed},
      {"no-final-end", base.substr(0, base.size() - 1)},
      {"cr-no-final-end", replace_lf("\r").substr(0, base.size() - 1)},
      {"empty", ""},
      {"only-cr", "\r"},
  };
  // One process judges all files: the paths go on the command line in the order of files, and the
  // output is read back in the same order, one line a file.
  std::string command = std::string("python3 ") + BIVANE_TOOLS_DIR + "/split_lines.py";
  for (const auto& f : files) {
    io_test::write_file(dir.file(f.first), f.second);
    command += " '" + dir.file(f.first) + "'";
  }
  int status = 0;
  std::istringstream judge(io_test::run(command, &status));
  ASSERT_EQ(status, 0);
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    std::string line;
    // A judge line holds the number of lines, then the length of each one without its terminator.
    ASSERT_TRUE(std::getline(judge, line));
    std::istringstream numbers(line);
    size_t count = 0;
    numbers >> count;
    // Pieces of 4093 bytes, so that some CR LF pairs are cut.
    const std::string bytes = io_test::read_file(dir.file(f.first));
    std::vector<QelDescStr> pieces;
    for (size_t at = 0; at < bytes.size(); at += 4093)
      pieces.emplace_back(bytes.data() + at, int64_t(std::min<size_t>(4093, bytes.size() - at)), QelEncoding::utf8);
    LineAlgorithm lines(true);
    const std::vector<Item> items = run(lines, pieces);
    ASSERT_EQ(items.size(), count);
    for (const Item& i : items) {
      size_t length = 0;
      numbers >> length;
      // The line without its terminator.
      uint64_t end = i.end;
      // LF goes first and CR second, so CR LF loses both and a lone CR or LF just one. The test
      // against i.start matters for an empty line, where bytes[end - 1] would be the terminator of
      // the line before.
      if (end > i.start && bytes[end - 1] == '\n') --end;
      if (end > i.start && bytes[end - 1] == '\r') --end;
      EXPECT_EQ(end - i.start, length) << "line at " << i.start;
    }
    // A token array of the whole file, in both modes, has as many lines.
    for (uint32_t step : {0u, 5u}) {
      QelTextArray array;
      array.set_forced_step(step);
      ASSERT_EQ(array.load(QelDescStr(bytes.data(), int64_t(bytes.size()), QelEncoding::utf8)), 0);
      EXPECT_EQ(array.get_token_count(), count);
    }
  }
}

TEST(DefaultWordAlgorithm, WordsAndTheirClasses) {
  DefaultWordAlgorithm words;
  const std::u16string text = u"Hello,  world 42!";
  // The cuts fall inside Hello, between the two spaces and inside 42; a word or number goes on
  // across them.
  const auto items = run(words, pieces_of(text, {3, 7, 15}));
  EXPECT_EQ(texts(text, items),
            (std::vector<std::u16string>{u"Hello", u",", u" ", u" ", u"world", u" ", u"42", u"!"}));
  EXPECT_EQ(types(items), (std::vector<uint8_t>{1, 3, 2, 2, 1, 2, 4, 3}));
  expect_contiguous(items, 0, text.size());

  struct Case {
    std::u16string text;
    std::vector<std::u16string> items;
    std::vector<uint8_t> types;
  };
  // Numbers join across kinds, so 5½ and Ⅻ12 are single items of type 4, but CR and LF stay two
  // items of type 5, unlike in line breaking, where they end one line together.
  const Case cases[] = {
      // Letters of every script form words; marks, symbols and separators stand alone.
      {u"中文 שלום مرحبا", {u"中文", u" ", u"שלום", u" ", u"مرحبا"}, {1, 2, 1, 2, 1}},
      {u"e\u0301x", {u"e", u"\u0301", u"x"}, {1, 3, 1}},
      {u"x+y=€5½", {u"x", u"+", u"y", u"=", u"€", u"5½"}, {1, 7, 1, 7, 7, 4}},
      {u"a\r\n\u2029b", {u"a", u"\r", u"\n", u"\u2029", u"b"}, {1, 5, 5, 6, 1}},
      {u"\tⅫ12", {u"\t", u"Ⅻ12"}, {2, 4}},
      {u"ǅx", {u"ǅx"}, {1}},
      // A code point of class 0 is in no item, except one pending at the end.
      {u"ab\u0001cd", {u"ab", u"cd"}, {1, 1}},
      {u"ab\u0001", {u"ab", u"\u0001"}, {1, 0}},
      {u"\u0001\u0002x", {u"x"}, {1}},
      {u"", {}, {}},
  };
  for (const Case& c : cases) {
    // Contiguity is not checked here, because skipped code points leave gaps: ab, U+0001, cd gives
    // [0, 2) and [3, 5).
    const auto found = run(words, pieces_of(c.text));
    EXPECT_EQ(texts(c.text, found), c.items);
    EXPECT_EQ(types(found), c.types);
  }
  EXPECT_EQ(qel_word_class(0x4E2D), WordClass::letter);
  EXPECT_EQ(qel_word_class(0x10FFFF), WordClass::none);
  EXPECT_EQ(qel_word_class(0xE000), WordClass::none);  // private use
}

TEST(XmlAlgorithm, ItemTable) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> items;
    std::vector<uint8_t> types;
  };
  // The types here are 0 for text, 1 for CDATA, 2 for tags and declarations, 3 for comments. What
  // counts as markup depends on what is open: ]]> closes an INCLUDE section as type 2, but inside
  // an element it is text. An unfinished <a comes out as text once the input ends.
  const Case cases[] = {
      {u"<!-- c --><a x='>'>t</a>", {u"<!-- c -->", u"<a x='>'>", u"t", u"</a>"}, {3, 2, 0, 2}},
      {u"<![CDATA[x]]>", {u"<![CDATA[x]]>"}, {1}},
      {u"<![CDATA[<a>]]]>tail", {u"<![CDATA[<a>]]]>", u"tail"}, {1, 0}},
      {u"<![CDATA[a]b]]c]]>", {u"<![CDATA[a]b]]c]]>"}, {1}},
      {u"<?xml version=\"1.0\"?>\n<r a=\"x>y\" b='\"'/>",
       {u"<?xml version=\"1.0\"?>", u"\n", u"<r a=\"x>y\" b='\"'/>"},
       {2, 0, 2}},
      // After "--" the first > ends a comment.
      {u"<!-- a - b -- >--><x/>", {u"<!-- a - b -- >", u"-->", u"<x/>"}, {3, 0, 2}},
      {u"<!DOCTYPE r [<!ENTITY e '>]'>]><r>]]></r>",
       {u"<!DOCTYPE r [", u"<!ENTITY e '>]'>", u"]>", u"<r>", u"]]>", u"</r>"},
       {2, 2, 2, 2, 0, 2}},
      {u"<!DOCTYPE html>a]>b", {u"<!DOCTYPE html>", u"a]>b"}, {2, 0}},
      {u"<![INCLUDE[<!ELEMENT a ANY>]]>x", {u"<![INCLUDE[", u"<!ELEMENT a ANY>", u"]]>", u"x"}, {2, 2, 2, 0}},
      {u"<>text<!>", {u"<>", u"text", u"<!>"}, {2, 0, 2}},
      {u"plain", {u"plain"}, {0}},
      {u"<a", {u"<a"}, {0}},
      {u"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    XmlAlgorithm xml;
    const auto items = run(xml, pieces_of(c.text));
    EXPECT_EQ(texts(c.text, items), c.items);
    EXPECT_EQ(types(items), c.types);
    expect_contiguous(items, 0, c.text.size());
    // A cut may fall inside a delimiter such as --> or ]]>, so a half-seen one has to survive
    // until the next piece arrives.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      XmlAlgorithm fresh;
      EXPECT_EQ(run(fresh, pieces_of(c.text, {cut})), items) << "cut at " << cut;
    }
  }
}

TEST(XmlAlgorithm, OtherBreakingLevelsAreNotImplemented) {
  XmlAlgorithm xml(1);
  xml.set_text(QEL_STR(u"<a/>"), 0);
  uint64_t s = 0, e = 0;
  uint8_t t = 0;
  EXPECT_EQ(xml.get_next_item(s, e, t), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(thread_text(), u"XmlAlgorithm::get_next_item, breaking level not yet implemented");
  // count_items returns the count itself and not a code, so it throws the error that get_next_item
  // returns.
  EXPECT_EQ(qel_thrown_code([&] { xml.count_items(); }), QEL_ERR_NOT_IMPLEMENTED);
}

TEST(CharAndNoBreakAlgorithms, ItemsAndGranularities) {
  CharAlgorithm chars;
  const std::u16string text = u"a😀b";
  // With base 10 and a cut after a, the emoji is one item of two units, [11, 13), and b follows at
  // 13.
  const auto items = run(chars, pieces_of(text, {1}), 10);
  EXPECT_EQ(items, (std::vector<Item>{{10, 11, 0}, {11, 13, 0}, {13, 14, 0}}));

  NoBreakAlgorithm whole;
  // Neither the LF nor the two cuts break the text: 7 units from base 5 make one item [5, 12).
  EXPECT_EQ(run(whole, pieces_of(u"abc\ndef", {2, 4}), 5), (std::vector<Item>{{5, 12, 0}}));
  EXPECT_TRUE(run(whole, pieces_of(u"")).empty());
  uint64_t s = 0, e = 0;
  uint8_t t = 0;
  whole.reset(0);
  whole.feed(QEL_STR(u"x"));
  EXPECT_EQ(whole.get_next_item(s, e, t), kNeedMore);
  whole.end_of_text();
  EXPECT_EQ(whole.get_next_item(s, e, t), kItem);
  EXPECT_EQ(whole.get_next_item(s, e, t), kExhausted);
  // Text fed after an item is the next item; a clone goes on from the same
  // place.
  whole.feed(QEL_STR(u"yz"));
  // Cloned with yz fed but not yet read: both objects then give [1, 3), so reading from one does
  // not use up the other's text.
  QelSmartPtr<Algorithm> copy = whole.clone();
  ASSERT_EQ(whole.get_next_item(s, e, t), kItem);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(uint64_t(1), uint64_t(3)));
  EXPECT_EQ(whole.get_next_item(s, e, t), kExhausted);
  ASSERT_EQ(copy->get_next_item(s, e, t), kItem);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(uint64_t(1), uint64_t(3)));

  struct Flags {
    Algorithm* a;
    bool typed;
    int64_t granularity;
  };
  LineAlgorithm lines(false);
  DefaultWordAlgorithm words;
  XmlAlgorithm xml;
  for (const Flags& f : {Flags{&chars, true, 0}, Flags{&words, true, 1}, Flags{&lines, false, 2},
                         Flags{&xml, true, 10}, Flags{&whole, false, 0}}) {
    EXPECT_EQ(f.a->is_typed(), f.typed);
    EXPECT_TRUE(f.a->is_contiguous());
    EXPECT_EQ(f.a->get_granularity(), f.granularity);
    EXPECT_FALSE(f.a->restart_with_state(0, Qel::StreamRestartState()));
    EXPECT_FALSE(f.a->stream_query_a(0, nullptr));
    EXPECT_FALSE(f.a->algorithm_query(0, nullptr));
  }
}

TEST(Algorithms, CountItemsNeedsTheEndOfText) {
  LineAlgorithm lines(true);
  lines.reset(0);
  lines.feed(QEL_STR(u"a\nb\n"));
  // Without end_of_text the count is not settled, since more text could change the last line; the
  // call throws rather than return a partial count.
  EXPECT_EQ(qel_thrown_code([&] { lines.count_items(); }), QEL_ERR_NEED_MORE);
  // set_text takes the text as complete, so no end_of_text is needed; the final LF adds an empty
  // third line.
  lines.set_text(QEL_STR(u"a\nb\n"), 0);
  EXPECT_EQ(lines.count_items(), 3u);
  ASSERT_TRUE(lines.restart(0));
  lines.feed(QEL_STR(u"a\r"));
  lines.end_of_text();
  EXPECT_EQ(lines.count_items(), 2u);
}

TEST(Algorithms, CloneContinuesWhereItsSourceStands) {
  const std::u16string text = u"one two\nthree";
  for (int which = 0; which < 3; ++which) {
    QelSmartPtr<Algorithm> a;
    if (which == 0) a = new LineAlgorithm(true);
    if (which == 1) a = new DefaultWordAlgorithm();
    if (which == 2) a = new XmlAlgorithm();
    const auto all = run(*a, pieces_of(text, {6}));
    a->reset(0);
    a->feed(QelDescStr(text.data(), 6));
    uint64_t s = 0, e = 0;
    uint8_t t = 0;
    std::vector<Item> prefix;
    if (a->get_next_item(s, e, t) == kItem) prefix.push_back({s, e, t});
    // After "one tw" only the word breaker can be sure of an item, since the space ends one. The
    // line and XML breakers have met no line end and no markup, so they ask for more.
    EXPECT_EQ(prefix.size(), which == 1 ? 1u : 0u);
    QelSmartPtr<Algorithm> copy = a->clone();
    EXPECT_EQ(copy->get_reference_count(), 1);
    EXPECT_EQ(a->get_reference_count(), 1);
    for (Algorithm* x : {a.get(), copy.get()}) {
      std::vector<Item> rest = prefix;
      QelDescStr tail(text.data() + 6, int64_t(text.size() - 6));
      bool fed = false;
      for (;;) {
        Item i{};
        const int32_t code = x->get_next_item(i.start, i.end, i.type);
        if (code == kNeedMore) {
          if (!fed)
            x->feed(tail);
          else
            x->end_of_text();
          fed = true;
          continue;
        }
        if (code != kItem) break;
        rest.push_back(i);
      }
      EXPECT_EQ(rest, all) << which;
    }
  }
}

TEST(LineBreakingRestartStates, RestartBeforeALoneOrLeadingCr) {
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(QEL_STR(u"ab\r\ncd\re")));
  LineBreakingRestartStatesProvider provider(text.get());
  struct Case {
    uint64_t position;
    uint64_t restart;
  };
  // The restart lies one unit back exactly when the unit before the position is a CR, as at 3 and
  // 7; at 4 that unit is an LF, so nothing moves. A run starting at 3 would take the LF of the
  // pair for a line of its own.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 4}, Case{7, 6}, Case{8, 8}}) {
    uint64_t restart = 99;
    Qel::StreamRestartState state;
    state.value = 5;
    provider.get_restart_state(c.position, restart, state);
    EXPECT_EQ(restart, c.restart) << c.position;
    EXPECT_EQ(state.value, 0u);
    EXPECT_FALSE(state.algorithm);
  }
  // Restarting there, the first item ends at the position and the others are
  // the lines that a run from the start gives.
  LineAlgorithm lines(true);
  const std::u16string all = u"ab\r\ncd\re";
  const auto whole = run(lines, pieces_of(all));
  for (uint64_t position : {4u, 7u}) {
    uint64_t restart = 0;
    Qel::StreamRestartState state;
    provider.get_restart_state(position, restart, state);
    // The restart position is the base, so the tail's items carry the same absolute positions as
    // the full run.
    auto tail = run(lines, pieces_of(all.substr(restart)), restart);
    ASSERT_FALSE(tail.empty());
    // For position 7 the restart is 6: the first item is the CR alone, [6, 7), the end of line [4,
    // 7), so it is checked and removed before comparing. For position 4 nothing is removed.
    if (restart < position) {
      EXPECT_EQ(tail.front().end, position);
      tail.erase(tail.begin());
    }
    std::vector<Item> expected;
    for (const Item& i : whole)
      if (i.start >= position) expected.push_back(i);
    EXPECT_EQ(tail, expected) << position;
  }
}

// The restart interfaces' defaults, and the provider's count.
TEST(LineBreakingRestartStates, DefaultsAndCount) {
  // Bare defines just the reference counting, so the calls below reach the interface's own
  // defaults. The counting does nothing because the object lives on the stack and must not be
  // deleted by a release.
  struct Bare final : Qel::IOnDemandStreamRestartStates {
    void add_reference(uint32_t) override {}
    bool release(uint32_t) override { return false; }
    uint32_t get_count(uint32_t) const override { return 0; }
  } bare;
  EXPECT_EQ(bare.next_sync_point(10), ~uint64_t(0));
  uint64_t restart = 9;
  Qel::StreamRestartState state;
  state.value = 3;
  // The default ignores position 100 and sends the caller back to 0, from where a run needs no
  // earlier context.
  bare.get_restart_state(1, 100, restart, state);
  EXPECT_EQ(restart, 0u);
  EXPECT_EQ(state.value, 0u);

  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(QEL_STR(u"a\rb")));
  // A new provider starts with count 0. The two references added below use different arguments and
  // still go into one count.
  auto* provider = new LineBreakingRestartStatesProvider(text.get());
  EXPECT_EQ(provider->get_count(0), 0u);
  provider->add_reference(0);
  provider->add_reference(1);
  Qel::IOnDemandStreamRestartStates& states = *provider;
  states.get_restart_state(7, 2, restart, state);
  EXPECT_EQ(restart, 1u);  // the requester does not matter
  // The count goes from 2 to 1 and then to 0, where release returns true and the object is gone;
  // neither provider nor states may be used after that.
  EXPECT_FALSE(provider->release(0));
  EXPECT_TRUE(provider->release(0));  // deleted (ASan reports a leak otherwise)
}
