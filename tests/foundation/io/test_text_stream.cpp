// Text streams: byte-order marks, line delimiters, the reader and the writer,
// whole text files judged by iconv and od, copies across encodings, and the
// translation of strings.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io_test_util.h"
#include "platform/ansi_code_page.h"
#include "foundation/qel_test_alloc.h"
#include "foundation/qel_test_thrown.h"

using io_test::read_file;
using io_test::str;
using io_test::utf8;
using io_test::write_file;

namespace {

std::string bytes_of(const QelDescStr& s) {
  return std::string(reinterpret_cast<const char*>(s.get_data()), s.byte_length());
}

// A memory stream holding the bytes.
struct MemoryText {
  explicit MemoryText(const std::string& bytes) { stream.write_at(0, bytes.data(), bytes.size()); }
  QelByteStream stream;
};

// A UTF-8 text as UTF-16 bytes in either order.
std::string utf16_bytes(const std::string& text, bool big_endian) {
  const QelDescStr wide = str(text).get_converted(QelEncoding::utf16, 0);
  std::string b = bytes_of(wide);
  if (big_endian)
    for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

// A channel that cannot seek and hands out at most `piece` bytes per read.
class PieceChannel : public CQELIODesc {
 public:
  PieceChannel(std::string data, uint64_t piece) : data_(std::move(data)), piece_(piece) {}
  QelError Read(void* buffer, uint64_t count, uint64_t* read) override {
    const uint64_t n = std::min<uint64_t>({count, piece_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    if (read) *read = n;
    return QelError(n == 0 && count ? 1 : 0);
  }

 private:
  std::string data_;
  uint64_t piece_;
  uint64_t pos_ = 0;
};

}  // namespace

TEST(TextStream, ByteOrderMarks) {
  struct Case {
    std::string bytes;
    uint32_t encoding;
    uint64_t position;
    bool found;
  };
  const uint32_t fallback = 1252;
  const Case cases[] = {
      {std::string("\xFF\xFE\x41\x00", 4), QelEncoding::utf16, 2, true},
      {std::string("\xFF\xFE\x00\x00", 4), QelEncoding::utf32, 4, true},
      {std::string("\xFF\xFE", 2), QelEncoding::utf16, 2, true},
      {std::string("\xFE\xFF\x00\x41", 4), QelEncoding::utf16_swapped, 2, true},
      {std::string("\x00\x00\xFE\xFF\x00", 5), QelEncoding::utf32_swapped, 4, true},
      {"\xEF\xBB\xBFtext", QelEncoding::utf8, 3, true},
      {"+/v8-text", QelEncoding::utf7, 5, true},
      {"+/v8A", fallback, 0, false},  // no final "-": no mark
      {"\xEF\xBB", fallback, 0, false},
      {"x", fallback, 0, false},
      {"", fallback, 0, false},
  };
  for (const Case& c : cases) {
    MemoryText m(c.bytes);
    QelTextStreamReader r(m.stream.begin(), fallback, true);
    r.prepare();
    EXPECT_EQ(r.get_encoding(), c.encoding) << c.bytes;
    EXPECT_EQ(r.position().position(), c.position) << c.bytes;
    EXPECT_EQ(r.mark_found(), c.found) << c.bytes;
    EXPECT_EQ(r.is_settled(), c.found) << c.bytes;
  }
  // A default of 0xFFFF becomes the system's ANSI code page.
  MemoryText one("x");
  QelTextStreamReader r(one.stream.begin(), QelEncoding::unspecified, true);
  r.prepare();
  EXPECT_EQ(r.get_encoding(), platform::ansi_code_page());

  // Detection needs a stream that can go back.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[1]);
  CQELFile* in = io_test::standard_input_from(p[0]);
  ::close(p[0]);
  QelByteStream pipe_stream(in, true);
  QelTextStreamReader pr(pipe_stream.begin(), QelEncoding::utf8, true);
  EXPECT_EQ(qel_thrown_code([&] { pr.prepare(); }), QEL_ERR_NOT_SUPPORTED);
}

TEST(TextStream, LineDelimiterTexts) {
  EXPECT_EQ(bytes_of(QelTextStreamIter::get_line_delimiter_text(QelEncoding::utf16_swapped, 3)),
            std::string("\x00\x0A", 2));
  EXPECT_EQ(bytes_of(QelTextStreamIter::get_line_delimiter_text(1252, 0)), "\n");  // the system's: LF
  EXPECT_EQ(bytes_of(QelTextStreamIter::get_line_delimiter_text(37, 0)), "\x0D\x25");  // EBCDIC
  EXPECT_EQ(bytes_of(QelTextStreamIter::get_line_delimiter_text(QelEncoding::utf32, 1)),
            std::string("\r\0\0\0\n\0\0\0", 8));
  EXPECT_EQ(bytes_of(QelTextStreamIter::get_line_delimiter_text(QelEncoding::utf8, 2)), "\r");
  EXPECT_EQ(QelTextStreamIter::get_line_delimiter_text(QelEncoding::utf16, 3).get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(qel_thrown_code([] { QelTextStreamIter::get_line_delimiter_text(QelEncoding::unspecified, 1); }), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(io_test::last_text(), "wrong encoding in QelTextStreamIter::get_line_delimiter_text");

  EXPECT_EQ(utf8(qel_line_delimiter_name(1, 1252)), "CR LF");
  EXPECT_EQ(utf8(qel_line_delimiter_name(2, 1252)), "CR");
  EXPECT_EQ(utf8(qel_line_delimiter_name(3, QelEncoding::utf16_swapped)), "LF");
  EXPECT_EQ(utf8(qel_line_delimiter_name(4, 1252)), "CR %");

  const std::pair<std::string, uint32_t> trailing[] = {
      {"a\r\n", 1}, {"a\r", 2}, {"a\n", 3}, {"a", 100}, {"", 100}, {"a\n\r\n", 3}, {"a\r\r\n", 2}, {"\r\n\n", 1}};
  for (const auto& [text, kind] : trailing) EXPECT_EQ(qel_trailing_line_delimiter_kind(str(text)), kind) << text;
  const QelDescStr be(reinterpret_cast<const uint8_t*>(utf16_bytes("a\r\n", true).data()), 6,
                      QelEncoding::utf16_swapped);
  EXPECT_EQ(qel_trailing_line_delimiter_kind(be), 1u);
  EXPECT_EQ(qel_trailing_line_delimiter_kind(QelDescStr(reinterpret_cast<const uint8_t*>("a"), 1, 37)), 4u);
}

TEST(TextStream, WriterConvertsLineEnds) {
  struct Case {
    std::vector<std::string> pieces;
    uint32_t kind;
    std::string expected;
    uint32_t learned;
  };
  const Case cases[] = {
      {{"a\r\nb\rc\n"}, 3, "a\nb\nc\n", 3},
      {{"a\r", "\nb"}, 3, "a\nb", 3},  // CR and LF across two writes: one line end
      {{"a\r", "b\n"}, 1, "a\r\nb\r\n", 1},
      {{"x\ny\r\nz"}, 100, "x\ny\nz", 3},  // the first line end teaches the kind
      {{"x\r\ny\nz"}, 100, "x\r\ny\r\nz", 1},
      {{"x\ry\n"}, 100, "x\ry\r", 2},
      {{"end\r"}, 3, "end\n", 3},  // a trailing CR keeps its line end
  };
  for (const Case& c : cases) {
    QelByteStream s;
    QelByteStreamIter it = s.begin();
    QelTextStreamWriter w(&it, QelEncoding::utf8, false, 1, true, c.kind);
    for (const std::string& piece : c.pieces) w.write(str(piece));
    w.finish();
    std::string got(s.raw_length(), '\0');
    ASSERT_TRUE(s.read_exactly_at(0, got.data(), got.size()));
    EXPECT_EQ(got, c.expected) << c.pieces[0];
    EXPECT_EQ(w.get_kind(), c.learned) << c.pieces[0];
  }
  // In UTF-16 BE the units are recognised in their byte order.
  QelByteStream s;
  QelByteStreamIter it = s.begin();
  QelTextStreamWriter w(&it, QelEncoding::utf16_swapped, true, 1, true, 3);
  w.write(str("a\r\nb"), true);
  std::string got(s.raw_length(), '\0');
  ASSERT_TRUE(s.read_exactly_at(0, got.data(), got.size()));
  EXPECT_EQ(got, std::string("\xFE\xFF\0a\0\n\0b\0\n", 10));

  // An explicit line end right after a CR: the CR still counts.
  QelByteStream t;
  QelByteStreamIter ti = t.begin();
  QelTextStreamWriter tw(&ti, QelEncoding::utf8, false, 1, true, 3);
  tw.write(str("a\r"), true);
  EXPECT_EQ(t.raw_length(), 3u);
}

// A writer made with the defaults and set up afterwards, as the encoding
// records do: the setters change what the first text gets.
TEST(TextStream, WriterSetUpBeforeItsFirstText) {
  QelByteStream s;
  QelByteStreamIter it = s.begin();
  QelTextStreamWriter w(&it, QelEncoding::unspecified, false);
  w.set_encoding(QelEncoding::utf16);
  w.set_signature(true);
  w.set_kind(1);
  w.set_convert_line_ends(true);
  w.write(str("a\nb"));
  std::string got(s.raw_length(), '\0');
  ASSERT_TRUE(s.read_exactly_at(0, got.data(), got.size()));
  EXPECT_EQ(got, std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10));

  // Strict by default: the euro sign has no place in ISO-8859-1; accepted
  // once approximations are.
  QelByteStream t;
  QelByteStreamIter ti = t.begin();
  QelTextStreamWriter latin(&ti, 28591, false);
  EXPECT_TRUE(latin.is_strict());
  EXPECT_THROW(latin.write(str("\xE2\x82\xAC")), QelError);
  latin.set_strict(false);
  EXPECT_NO_THROW(latin.write(str("\xE2\x82\xAC")));
}

TEST(TextStream, Signatures) {
  const std::pair<uint32_t, std::string> cases[] = {
      {QelEncoding::utf8, "\xEF\xBB\xBF"},
      {QelEncoding::utf16, "\xFF\xFE"},
      {QelEncoding::utf16_swapped, "\xFE\xFF"},
      {QelEncoding::utf32, std::string("\xFF\xFE\0\0", 4)},
      {QelEncoding::utf32_swapped, std::string("\0\0\xFE\xFF", 4)},
      {QelEncoding::utf7, "+/v8-"},
      {1252, ""},
  };
  for (const auto& [encoding, signature] : cases) {
    QelByteStream s;
    QelByteStreamIter it = s.begin();
    QelTextStreamWriter w(&it, encoding, true);
    w.write(str(""));
    EXPECT_FALSE(w.signature_pending());
    std::string got(s.raw_length(), '\0');
    ASSERT_TRUE(s.read_exactly_at(0, got.data(), got.size()));
    EXPECT_EQ(got, signature) << encoding;
    // Read back, the signature is found again (and skipped).
    QelTextStreamReader r(s.begin(), 1252, true);
    r.prepare();
    EXPECT_EQ(r.mark_found(), !signature.empty()) << encoding;
    if (!signature.empty()) {
      EXPECT_EQ(r.get_encoding(), encoding);
    }
  }
  EXPECT_EQ(utf8(qel_line_delimiter_name(4, 37)), "CR LF");  // the EBCDIC line feed is a LF
}

TEST(TextStream, ReadLineAcrossBlocks) {
  std::string bytes(511, 'x');
  bytes += "\r\ny\rz\nlast";
  MemoryText m(bytes);
  QelTextStreamReader r(m.stream.begin(), QelEncoding::utf8, false);
  QelDescStr line;
  int status = -1;
  EXPECT_TRUE(r.read_line(line, false, &status));
  EXPECT_EQ(bytes_of(line), std::string(511, 'x'));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(r.position().position(), 513u);  // at y
  EXPECT_TRUE(r.read_line(line, true, &status));
  EXPECT_EQ(bytes_of(line), "y\r");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(r.read_line(line, true, &status));
  EXPECT_EQ(bytes_of(line), "z\n");
  EXPECT_FALSE(r.read_line(line, true, &status));
  EXPECT_EQ(bytes_of(line), "last");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(r.read_line(line, true, &status));
  EXPECT_TRUE(line.is_empty());

  // Kept delimiter whose LF starts the next block; long lines over blocks.
  MemoryText k(std::string(511, 'k') + "\r\n" + std::string(1500, 'l') + "\n");
  QelTextStreamReader kr(k.stream.begin(), QelEncoding::utf8, false);
  EXPECT_TRUE(kr.read_line(line, true, &status));
  EXPECT_EQ(bytes_of(line), std::string(511, 'k') + "\r\n");
  EXPECT_TRUE(kr.read_line(line, false, &status));
  EXPECT_EQ(line.byte_length(), 1500u);

  // UTF-16 BE with a signature.
  MemoryText u(std::string("\xFE\xFF", 2) + utf16_bytes("\xC3\xA9t\xC3\xA9\r\nhiver", true));
  QelTextStreamReader ur(u.stream.begin(), QelEncoding::utf8, true);
  EXPECT_TRUE(ur.read_line(line, false, &status));
  EXPECT_EQ(ur.get_encoding(), QelEncoding::utf16_swapped);
  EXPECT_EQ(utf8(line), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(status, 2);
  EXPECT_FALSE(ur.read_line(line, false, &status));
  EXPECT_EQ(utf8(line), "hiver");
}

// A line that cannot be held is not answered cut short: the read fails and
// the reader keeps the failure.
TEST(TextStream, ReadLineThatCannotBeHeldFails) {
  MemoryText m(std::string(3000, 'x') + "\nnext\n");
  QelTextStreamReader r(m.stream.begin(), QelEncoding::utf8, false);
  QelDescStr line;
  int status = -1;
  {
    QelFailingAllocations fail(2048);
    EXPECT_FALSE(r.read_line(line, false, &status));
    EXPECT_GT(QelFailingAllocations::refused(), 0u);
  }
  EXPECT_TRUE(line.is_empty());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.status_code(), QEL_ERR_NO_MEMORY);
  EXPECT_FALSE(r.is_ok());
}

// Lines many times longer than a run of the stream: through a file (runs of
// its window), a channel that hands out 7 bytes a read (units, sequences and
// CR LF pairs cut between runs) and memory (one run), in UTF-8, both UTF-16
// orders and UTF-32. The last line has no line end; a UTF-16 text ends with
// one odd byte, which is no unit and is never read as one.
TEST(TextStream, LongLinesAcrossRuns) {
  std::string first, second, third;
  for (int i = 0; i < 1500; ++i) first += "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 4 code points
  for (int i = 0; i < 2500; ++i) second += static_cast<char>('a' + i % 26);
  third = first.substr(0, 5000);
  const std::string text = first + "\r\n" + second + "\r" + "\n\n" + third;
  io_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    uint32_t encoding;
    bool odd_byte;
  };
  const Case cases[] = {{QelEncoding::utf8, false},
                        {QelEncoding::utf16, false},
                        {QelEncoding::utf16, true},
                        {QelEncoding::utf16_swapped, true},
                        {QelEncoding::utf32, false}};
  for (const Case& c : cases) {
    std::string bytes = c.encoding == QelEncoding::utf8 ? text : bytes_of(str(text).get_converted(c.encoding, 0));
    if (c.odd_byte) bytes += 'z';
    const std::string path = dir.file("line");
    write_file(path, bytes);
    for (int source = 0; source < 3; ++source) {
      SCOPED_TRACE(testing::Message() << c.encoding << (c.odd_byte ? " odd" : "") << " source " << source);
      std::unique_ptr<QelByteStream> stream;
      if (source == 0) {
        stream = std::make_unique<QelByteStream>();
        ASSERT_EQ(stream->open_file(str(path), 545).code(), QEL_OK);
      } else if (source == 1) {
        stream = std::make_unique<QelByteStream>(new PieceChannel(bytes, 7), true);
      } else {
        stream = std::make_unique<QelByteStream>();
        stream->write_at(0, bytes.data(), bytes.size());
      }
      QelTextStreamReader r(stream->begin(), c.encoding, false);
      QelDescStr line;
      int status = -1;
      ASSERT_TRUE(r.read_line(line, false, &status));
      EXPECT_EQ(utf8(line), first);
      EXPECT_EQ(status, 2);
      ASSERT_TRUE(r.read_line(line, true, &status));
      EXPECT_EQ(utf8(line), second + "\r\n");
      EXPECT_EQ(status, 2);
      ASSERT_TRUE(r.read_line(line, true, &status));
      EXPECT_EQ(utf8(line), "\n");
      EXPECT_FALSE(r.read_line(line, true, &status));
      EXPECT_EQ(utf8(line), third);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(r.is_ok());
      EXPECT_FALSE(r.read_line(line, true, &status));
      EXPECT_TRUE(line.is_empty());
    }
  }
}

TEST(TextStream, LinesOverAMebibyteTakenInBlocks) {
  // Lines long enough to be measured ahead and taken in large blocks on
  // streams that can go back, and run by run on one that cannot: the same
  // lines, delimiters and statuses either way, with a CR or a unit cut off
  // at the end of the data.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + std::to_string(i);
  std::string first, last;
  while (first.size() < (size_t{1} << 20) + 70000) first += pattern;
  while (last.size() < (size_t{1} << 20) + 3000) last += pattern + "q";
  const std::string middle(5000, 'm');
  io_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const uint32_t encodings[] = {QelEncoding::utf8, QelEncoding::utf16_swapped, QelEncoding::utf32};
  for (const bool final_cr : {true, false}) {
    const std::string text = first + "\r\n" + middle + "\n" + last + (final_cr ? "\r" : "");
    for (const uint32_t encoding : encodings) {
      std::string bytes = encoding == QelEncoding::utf8 ? text : bytes_of(str(text).get_converted(encoding, 0));
      if (encoding == QelEncoding::utf32) bytes += "zz";  // a unit cut off by the end of the data
      const std::string path = dir.file("long");
      write_file(path, bytes);
      for (int source = 0; source < 3; ++source) {
        for (const bool keep : {false, true}) {
          SCOPED_TRACE(testing::Message() << encoding << " source " << source << (final_cr ? " final CR" : "")
                                          << (keep ? " kept" : ""));
          std::unique_ptr<QelByteStream> stream;
          if (source == 0) {
            stream = std::make_unique<QelByteStream>();
            ASSERT_EQ(stream->open_file(str(path), 545).code(), QEL_OK);
          } else if (source == 1) {
            stream = std::make_unique<QelByteStream>(new PieceChannel(bytes, 4093), true);
          } else {
            stream = std::make_unique<QelByteStream>();
            stream->write_at(0, bytes.data(), bytes.size());
          }
          QelTextStreamReader r(stream->begin(), encoding, false);
          QelDescStr line;
          int status = -1;
          ASSERT_TRUE(r.read_line(line, keep, &status));
          EXPECT_TRUE(utf8(line) == first + (keep ? "\r\n" : ""));
          EXPECT_EQ(status, 2);
          ASSERT_TRUE(r.read_line(line, keep, &status));
          EXPECT_EQ(utf8(line), middle + (keep ? "\n" : ""));
          EXPECT_EQ(status, 1);
          EXPECT_EQ(r.read_line(line, keep, &status), final_cr);
          EXPECT_TRUE(utf8(line) == last + (keep && final_cr ? "\r" : ""));
          EXPECT_EQ(status, final_cr ? 1 : 0);
          EXPECT_TRUE(r.is_ok());
          EXPECT_FALSE(r.read_line(line, keep, &status));
          EXPECT_TRUE(line.is_empty());
        }
      }
    }
  }
}

// A high surrogate pairs only with the low surrogate after it: before any
// other unit it is read alone and the next unit is not swallowed.
TEST(TextStream, ReadsALoneHighSurrogateByItself) {
  const std::string bytes("x\0\0\xD8" "A\0\x3D\xD8\0\xDE\xFF\xDB\xFF\xDB\0\xDC", 16);
  MemoryText m(bytes);
  QelTextStreamReader r(m.stream.begin(), QelEncoding::utf16, false);
  uint32_t cp = 0;
  std::vector<uint32_t> got;
  while (r.read_code_point(&cp)) got.push_back(cp);
  EXPECT_EQ(got, (std::vector<uint32_t>{'x', 0xD800, 'A', 0x1F600, 0xDBFF, 0x10FC00}));
  EXPECT_EQ(r.status_code(), 1);
}

TEST(TextStream, ReadCodePointsAndUnits) {
  MemoryText m("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  QelTextStreamReader r(m.stream.begin(), QelEncoding::utf8, false);
  uint32_t cp = 0;
  std::vector<uint32_t> got;
  while (r.read_code_point(&cp)) got.push_back(cp);
  EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(r.status_code(), 1);  // the end
  EXPECT_TRUE(r.is_ok());

  MemoryText b("\xE9t\xE9");
  QelTextStreamReader br(b.stream.begin(), 1252, false);
  EXPECT_TRUE(br.read_code_point(&cp));
  EXPECT_EQ(cp, 0xE9u);

  MemoryText w(utf16_bytes("abc", false) + "x");
  QelTextStreamReader wr(w.stream.begin(), QelEncoding::utf16, false);
  uint64_t count = 0;
  EXPECT_TRUE(wr.length_in_units(&count));
  EXPECT_EQ(count, 3u);
  char buffer[8];
  uint64_t n = 0;
  EXPECT_TRUE(wr.read_units(buffer, 5, &n));  // rounded down to whole units
  EXPECT_EQ(n, 4u);
  EXPECT_TRUE(wr.seek_to(0));
  QelDescStr all;
  EXPECT_TRUE(wr.read(all));
  EXPECT_EQ(utf8(all), "abc");  // the partial unit is dropped
}

TEST(TextStream, ReadEverythingFromAPipe) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string text;
  for (int i = 0; i < 1500; ++i) text += static_cast<char>('a' + i % 26);
  const std::string bytes = utf16_bytes(text, false);
  ASSERT_EQ(bytes.size(), 3000u);
  std::thread writer([&] {
    // Small pieces with pauses: reads come back short before the end.
    for (size_t done = 0; done < bytes.size(); done += 300) {
      if (::write(p[1], bytes.data() + done, 300) != 300) break;
      ::usleep(2000);
    }
    ::close(p[1]);
  });
  CQELFile* in = io_test::standard_input_from(p[0]);
  ::close(p[0]);
  QelByteStream s(in, true);
  QelTextStreamReader r(s.begin(), QelEncoding::utf16, false);
  QelDescStr out;
  EXPECT_TRUE(r.read(out));
  writer.join();
  EXPECT_EQ(out.length(), 1500);
  EXPECT_EQ(utf8(out), text);
}

TEST(TextStream, TextFilesRoundTripAndIconvAgrees) {
  io_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e, \xE2\x82\xAC 5\nzweite Zeile \xF0\x9F\x98\x80\r\nEnde";
  struct Case {
    uint32_t encoding;
    const char* iconv_name;
  };
  const Case cases[] = {{QelEncoding::utf8, "UTF-8"},
                        {QelEncoding::utf16, "UTF-16LE"},
                        {QelEncoding::utf16_swapped, "UTF-16BE"},
                        {QelEncoding::utf32, "UTF-32LE"},
                        {QelEncoding::utf32_swapped, "UTF-32BE"}};
  int i = 0;
  for (const Case& c : cases) {
    for (bool signature : {false, true}) {
      const std::string path = dir.file("t" + std::to_string(i++));
      ASSERT_EQ(qel_write_text_file(str(path), str(text), c.encoding, signature).code(), 0);
      // iconv reads it as the encoding written (the signature comes out as
      // U+FEFF in UTF-8).
      int status = 0;
      std::string through = io_test::run(std::string("iconv -f ") + c.iconv_name + " -t UTF-8 '" + path + "'", &status);
      EXPECT_EQ(status, 0) << c.iconv_name;
      if (signature) {
        ASSERT_EQ(through.substr(0, 3), "\xEF\xBB\xBF") << c.iconv_name;
        through = through.substr(3);
      }
      EXPECT_EQ(through, text) << c.iconv_name << " signature " << signature;

      // Read back: with a signature it is detected from any default;
      // without one, with the encoding as default, the content guess agrees.
      QelDescStr back;
      bool found = false;
      EXPECT_EQ(qel_read_text_file(str(path), back, signature ? 1252 : c.encoding, true, &found).code(), 0);
      EXPECT_EQ(found, signature);
      EXPECT_EQ(back.get_encoding(), c.encoding) << c.iconv_name;
      EXPECT_EQ(utf8(back), text) << c.iconv_name << " signature " << signature;
    }
  }
  // Without a signature and with another default, the guess finds UTF-16.
  const std::string guess = dir.file("guess");
  ASSERT_EQ(qel_write_text_file(str(guess), str(text), QelEncoding::utf16, false).code(), 0);
  QelDescStr back;
  EXPECT_EQ(qel_read_text_file(str(guess), back, QelEncoding::utf8, true).code(), 0);
  EXPECT_EQ(back.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(utf8(back), text);
  EXPECT_EQ(qel_read_text_file(str(dir.file("none")), back, QelEncoding::utf8, true).code(), QEL_ERR_NOT_FOUND);
}

TEST(TextStream, WriteTextFileKeepsTheFileWhenTheTextCannotBeWritten) {
  io_test::TempDir dir;
  const std::string path = dir.file("keep.txt");
  write_file(path, "precious");
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(qel_write_text_file(str(path), str("caf\xC3\xA9"), QelEncoding::us_ascii, false)); }),
            1098);
  EXPECT_EQ(read_file(path), "precious");
  // Append mode writes after what is there.
  ASSERT_EQ(qel_write_text_file(str(path), str(" data"), QelEncoding::utf8, false,
                                QelOpenMode::write | QelOpenMode::open_existing | QelOpenMode::append)
                .code(),
            0);
  EXPECT_EQ(read_file(path), "precious data");
}

TEST(TextStream, LineEndConversionOfFilesCheckedWithOd) {
  io_test::TempDir dir;
  struct Case {
    std::string input;
    uint32_t kind;
    const char* od;  // od -An -c of the result, spaces squeezed
  };
  const Case cases[] = {
      {"a\rb\rc", 3, "a \\n b \\n c"},
      {"a\nb\nc\n", 1, "a \\r \\n b \\r \\n c \\r \\n"},
      {"a\r\nb\r\n", 2, "a \\r b \\r"},
      {"a\r\nb\nc\rd", 3, "a \\n b \\n c \\n d"},
      {"end\r", 1, "e n d \\r \\n"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string in_path = dir.file("in" + std::to_string(i));
    const std::string out_path = dir.file("out" + std::to_string(i++));
    write_file(in_path, c.input);
    QelByteStream in;
    ASSERT_EQ(in.open_file(str(in_path), 545).code(), 0);
    QelTextStreamReader reader(in.begin(), QelEncoding::utf8, false);
    QelByteStream out;
    ASSERT_EQ(out.open_file(str(out_path), 10).code(), 0);
    QelByteStreamIter at = out.begin();
    QelTextStreamWriter writer(&at, QelEncoding::utf8, false, 1, true, c.kind);
    EXPECT_EQ(writer.copy_from(reader).code(), 0);
    out.reset();
    const std::string od = io_test::run("od -An -c '" + out_path + "' | tr -s ' \\n' ' ' | sed 's/^ //;s/ $//'");
    EXPECT_EQ(od, c.od) << c.input;
  }
}

TEST(TextStream, CopyAcrossEncodings) {
  io_test::TempDir dir;
  const std::string text = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\n" + std::string(20000, 'z') + "\xF0\x9F\x98\x80";
  const std::string from = dir.file("from.txt"), to = dir.file("to.txt");
  write_file(from, "\xEF\xBB\xBF" + text);
  QelByteStream in;
  ASSERT_EQ(in.open_file(str(from), 545).code(), 0);
  QelTextStreamReader reader(in.begin(), 1252, true);
  QelByteStream out;
  ASSERT_EQ(out.open_file(str(to), 10).code(), 0);
  QelByteStreamIter at = out.begin();
  QelTextStreamWriter writer(&at, QelEncoding::utf16_swapped, true);
  EXPECT_EQ(writer.copy_from(reader).code(), 0);
  EXPECT_EQ(reader.get_encoding(), QelEncoding::utf8);
  out.reset();
  EXPECT_EQ(io_test::run("iconv -f UTF-16BE -t UTF-8 '" + to + "'"), "\xEF\xBB\xBF" + text);

  // A code point cut at the end: 1100, and the reader stands before it.
  MemoryText cut("ab\xE2\x82");
  QelTextStreamReader cr(cut.stream.begin(), QelEncoding::utf8, false);
  QelByteStream sink;
  QelByteStreamIter si = sink.begin();
  QelTextStreamWriter cw(&si, QelEncoding::utf16, false);
  EXPECT_EQ(cw.copy_from(cr).code(), QEL_ERR_TRUNCATED_CHAR);
  EXPECT_EQ(cr.position().position(), 2u);
  EXPECT_EQ(sink.raw_length(), 4u);

  // The same encoding on both sides copies the bytes.
  MemoryText same("same bytes");
  QelTextStreamReader sr(same.stream.begin(), QelEncoding::utf8, false);
  QelByteStream copy;
  QelByteStreamIter ci = copy.begin();
  QelTextStreamWriter sw(&ci, QelEncoding::unspecified, false);
  EXPECT_EQ(sw.copy_from(sr).code(), 0);
  EXPECT_EQ(copy.raw_length(), 10u);
}

TEST(TextStream, TranslationWithoutALocale) {
  const QelDescStr prefixed = QEL_STR(u"{menu}Open");
  const QelDescStr t = qel_translate_desc(prefixed);
  EXPECT_EQ(utf8(t), "Open");
  int64_t offset = 0;
  EXPECT_TRUE(t.is_inside(prefixed, &offset));  // the string's own characters
  EXPECT_EQ(offset, 12);
  EXPECT_EQ(utf8(qel_translate_desc(str("plain"))), "plain");
  EXPECT_EQ(utf8(qel_translate_plural_desc(str("{n}one file"), str("{n}$0 files"), 1)), "one file");
  EXPECT_EQ(utf8(qel_translate_plural_desc(str("{n}one file"), str("{n}$0 files"), 3)), "$0 files");
}

TEST(TextStream, LinesAndCodePointsFromAPipe) {
  // A stream that cannot go back: lines and code points are read through
  // its window, never ahead of what they consume.
  auto pipe_stream = [](const std::string& bytes) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    EXPECT_EQ(::write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(p[1]);
    CQELFile* in = io_test::standard_input_from(p[0]);
    ::close(p[0]);
    return new QelByteStream(in, true);
  };
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  text += "tail";
  std::unique_ptr<QelByteStream> s(pipe_stream(text));
  QelTextStreamReader r(s->begin(), QelEncoding::utf8, false);
  QelDescStr line;
  int status = -1;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(r.read_line(line, i % 2 == 0, &status)) << i << " " << s->status_code();
    std::string expected = "line " + std::to_string(i);
    if (i % 2 == 0) expected += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
    ASSERT_EQ(bytes_of(line), expected);
    ASSERT_EQ(status, i % 3 == 0 ? 2 : 1);
  }
  EXPECT_FALSE(r.read_line(line, false, &status));
  EXPECT_EQ(bytes_of(line), "tail");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(r.is_ok());

  std::string points;
  for (int i = 0; i < 1000; ++i) points += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::unique_ptr<QelByteStream> c(pipe_stream(points));
  QelTextStreamReader cr(c->begin(), QelEncoding::utf8, false);
  uint32_t cp = 0;
  size_t n = 0;
  const uint32_t expected[] = {'a', 0xE9, 0x20AC, 0x1F600};
  while (cr.read_code_point(&cp)) ASSERT_EQ(cp, expected[n++ % 4]) << n;
  EXPECT_EQ(n, 4000u);
  EXPECT_EQ(cr.status_code(), 1);
  EXPECT_TRUE(c->is_ok());

  // UTF-16 from a channel that hands out 7 bytes at a time: units and CR LF
  // pairs cut between runs.
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "\xC3\xA9" + std::to_string(i) + (i % 2 ? "\r\n" : "\r");
  lines += "\xF0\x9F\x98\x80";
  const std::string wide = utf16_bytes(lines, false);
  for (bool keep : {false, true}) {
    QelByteStream ps(new PieceChannel(wide, 7), true);
    QelTextStreamReader ur(ps.begin(), QelEncoding::utf16, false);
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(ur.read_line(line, keep, &status)) << i << " " << ps.status_code();
      std::string wanted = "\xC3\xA9" + std::to_string(i);
      if (keep) wanted += i % 2 ? "\r\n" : "\r";
      ASSERT_EQ(utf8(line), wanted) << i;
      ASSERT_EQ(status, i % 2 ? 2 : 1) << i;
    }
    EXPECT_TRUE(ur.read_code_point(&cp));
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_FALSE(ur.read_code_point(&cp));
    EXPECT_TRUE(ps.is_ok());
  }
}
