// Text copies and encoding probes that walk their text in pieces: the answer
// of the whole text at every cut, judged by iconv where it can judge (valid
// text) and by the whole conversion where the text is invalid.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_chunks.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io_test_util.h"
#include "foundation/text/qel_conversion.h"

using io_test::read_file;
using io_test::str;
using io_test::write_file;

namespace {

// Small pieces for the scope.
struct PieceSize {
  explicit PieceSize(uint64_t bytes, bool whole_texts = false) { qel_set_text_piece_size(bytes, whole_texts); }
  ~PieceSize() { qel_set_text_piece_size(0); }
  PieceSize(const PieceSize&) = delete;
  PieceSize& operator=(const PieceSize&) = delete;
};

struct MemoryText {
  explicit MemoryText(const std::string& bytes) { stream.write_at(0, bytes.data(), bytes.size()); }
  QelByteStream stream;
};

std::string bytes_of_text(const QelDescStr& s) {
  return std::string(reinterpret_cast<const char*>(s.get_data()), s.byte_length());
}

std::string utf16le(const std::string& text) {
  const QelDescStr wide = str(text).get_converted(QelEncoding::utf16, 0);
  return std::string(reinterpret_cast<const char*>(wide.get_data()), wide.byte_length());
}

std::string swapped(std::string units) {
  for (size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
  return units;
}

// What the writer makes of the bytes in the source encoding, through its
// copy: the code and the bytes written.
struct Copied {
  int32_t code = QEL_OK;
  std::string bytes;
};

struct CopySetup {
  uint32_t source = QelEncoding::utf8;
  bool detect = true;
  uint32_t target = 1252;
  bool strict = true;
  bool convert_line_ends = false;
  uint32_t kind = 0;
};

Copied copy_through_writer(const std::string& bytes, const CopySetup& setup) {
  MemoryText in(bytes);
  QelTextStreamReader reader(in.stream.begin(), setup.source, setup.detect);
  QelByteStream out;
  QelByteStreamIter at = out.begin();
  QelTextStreamWriter writer(&at, setup.target, false, setup.strict ? 1 : 0, setup.convert_line_ends, setup.kind);
  Copied result;
  try {
    result.code = writer.copy_from(reader).code();
  } catch (const QelError& e) {
    result.code = e.code();
  }
  out.flush_buffer(false);
  std::string written(out.raw_length(), '\0');
  uint64_t got = 0;
  if (!written.empty()) static_cast<void>(out.read_at(0, written.data(), written.size(), &got));
  written.resize(got);
  result.bytes = written;
  return result;
}

// The whole text converted at once with the same rules.
Copied whole_conversion(const std::string& bytes, uint32_t source, uint32_t target, bool strict) {
  QelDescStr text(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), source);
  Copied result;
  result.code = text.convert(target, strict ? 1 : 0);
  if (!qel_is_error(result.code))
    result.bytes.assign(reinterpret_cast<const char*>(text.get_data()), text.byte_length());
  return result;
}

std::string iconv_of(const io_test::TempDir& dir, const std::string& bytes, const char* from, const char* to) {
  const std::string path = dir.file("iconv-in");
  write_file(path, bytes);
  int status = 0;
  std::string out = io_test::run(std::string("iconv -f ") + from + " -t " + to + " '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  return out;
}

}  // namespace

TEST(TextCopyPieces, ProbeInPiecesAnswersAsTheWholeText) {
  struct Text {
    const char* what;
    std::string bytes;
    uint32_t preferred;
  };
  const std::string long_valid(50, 'a');
  const Text texts[] = {
      {"UTF-8 with two-, three- and four-byte characters", "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d", 1252},
      {"plain ASCII decides nothing", "plain text\n", 1252},
      {"plain ASCII with UTF-8 preferred", "plain", QelEncoding::utf8},
      {"UTF-8 until an invalid byte near the end", long_valid + "\xC3\xA9" "\xFF" "z", 1252},
      {"UTF-8 until a lead byte without its continuation", long_valid + "\xE2\x82" "A", 1252},
      {"UTF-8 cut at the end", long_valid + "\xE2\x82", 1252},
      {"a NUL among UTF-8", std::string("a\xC3\xA9\0b", 5), 1252},
      {"UTF-16 LE without a mark", utf16le("hello w\xC3\xB6rld, and more"), 1252},
      {"UTF-16 BE without a mark", swapped(utf16le("hello w\xC3\xB6rld, and more")), 1252},
      {"UTF-16 LE with a surrogate pair, preferred", utf16le("x\xF0\x9F\x98\x80y"), QelEncoding::utf16},
      {"UTF-16 LE of odd length", utf16le("hello") + "x", 1252},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.what);
    // The reference: the whole text read, as when the caller takes it.
    MemoryText whole_in(t.bytes);
    QelTextStreamReader whole(whole_in.stream.begin(), t.preferred, true);
    QelDescStr taken;
    whole.probe_encoding(QelTextStreamReader::kEverything, &taken, true);
    EXPECT_EQ(bytes_of_text(taken), t.bytes);
    for (const uint64_t piece : {1, 2, 3, 4, 5, 7, 64}) {
      SCOPED_TRACE(piece);
      const PieceSize small(piece);
      for (const bool rewind : {true, false}) {
        MemoryText in(t.bytes);
        QelTextStreamReader reader(in.stream.begin(), t.preferred, true);
        reader.probe_encoding(QelTextStreamReader::kEverything, nullptr, rewind);
        EXPECT_EQ(reader.get_encoding(), whole.get_encoding());
        EXPECT_EQ(reader.is_settled(), whole.is_settled());
        EXPECT_EQ(reader.position().position(), rewind ? 0u : t.bytes.size());
        EXPECT_TRUE(reader.is_ok());
      }
    }
  }
}

// Characters of two and three bytes, and a CR LF, cut at every offset by the
// reader's 10240-byte reads (a context that converts step by step) and by
// small pieces (every context for whole texts), with the probe in small
// pieces too.
TEST(TextCopyPieces, CutsAtEveryOffsetGiveWhatIconvGives) {
  io_test::TempDir dir;
  constexpr size_t kRead = 10240;
  for (const bool whole_texts : {false, true}) {
    SCOPED_TRACE(whole_texts ? "in small pieces" : "step by step");
    const PieceSize small(whole_texts ? 5 : 3, whole_texts);
    for (size_t shift = 0; shift < 6; ++shift) {
      SCOPED_TRACE(shift);
      // With small pieces a short head puts the cuts everywhere; with the
      // reads of 10240 bytes the characters straddle that boundary.
      const std::string head(whole_texts ? shift : kRead - shift, 'z');
      const std::string text = head + "\xC3\xA9\xE2\x82\xAC\r\n\xC3\xAF" + std::string(shift, 'y') + "\r\nend";
      const std::string expected = iconv_of(dir, text, "UTF-8", "CP1252");
      const Copied copied = copy_through_writer(text, CopySetup{});
      EXPECT_EQ(copied.code, QEL_OK);
      EXPECT_EQ(copied.bytes, expected);
      // Line ends made LF: a CR LF that a cut separates is still one.
      CopySetup lf;
      lf.convert_line_ends = true;
      lf.kind = QelLineDelimiter::unix_lf;
      std::string lf_text = text;
      for (size_t at; (at = lf_text.find("\r\n")) != std::string::npos;) lf_text.erase(at, 1);
      const Copied converted = copy_through_writer(text, lf);
      EXPECT_EQ(converted.code, QEL_OK);
      EXPECT_EQ(converted.bytes, iconv_of(dir, lf_text, "UTF-8", "CP1252"));
    }
    // A CR at a piece's very end and its LF at the next one's start.
    const std::string cr_cut = std::string(whole_texts ? 4 : kRead - 1, 'z') + "\r\n\xC3\xA9";
    CopySetup lf;
    lf.convert_line_ends = true;
    lf.kind = QelLineDelimiter::unix_lf;
    const Copied one = copy_through_writer(cr_cut, lf);
    EXPECT_EQ(one.code, QEL_OK);
    EXPECT_EQ(one.bytes, std::string(whole_texts ? 4 : kRead - 1, 'z') + "\n\xE9");
  }
}

// Invalid bytes at a cut: strict, the code of the whole conversion; with
// approximations, its bytes.
TEST(TextCopyPieces, InvalidBytesAtACutAnswerAsTheWholeText) {
  // Among them unfinished sequences that only the next byte makes invalid,
  // one or several in a row.
  const char* const bad[] = {"\xFF", "\xE2" "A", "\xE2\x82" "A", "\x80\x80", "\xF0\x9F\x98", "\xC3\xC3",
                             "\xE2\x82\xE2\x82\xE2\x82\xE2\x82\xE2\x82"};
  for (const bool whole_texts : {false, true}) {
    SCOPED_TRACE(whole_texts ? "in small pieces" : "step by step");
    const PieceSize small(4, whole_texts);
    for (const char* b : bad) {
      for (size_t shift = 0; shift < 4; ++shift) {
        for (const bool strict : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "bytes " << std::string(b).size() << " shift " << shift
                                            << (strict ? " strict" : " approximating"));
          const std::string head(whole_texts ? shift : 10240 - shift, 'a');
          const std::string text = head + b + "\xC3\xA9tail";
          CopySetup setup;
          setup.strict = strict;
          const Copied copied = copy_through_writer(text, setup);
          const Copied whole = whole_conversion(text, QelEncoding::utf8, 1252, strict);
          ASSERT_EQ(qel_is_error(copied.code), qel_is_error(whole.code)) << copied.code << " " << whole.code;
          if (qel_is_error(whole.code)) {
            EXPECT_EQ(copied.code, whole.code);
          } else {
            EXPECT_EQ(copied.bytes, whole.bytes);
          }
        }
      }
    }
  }
  // The text ends inside a character: the last piece keeps it, and the
  // whole conversion's answer comes (whole texts) or 1100 with the reader
  // before it (step by step).
  const PieceSize small(4, true);
  const Copied cut = copy_through_writer("ab\xE2\x82", CopySetup{});
  EXPECT_EQ(cut.code, whole_conversion("ab\xE2\x82", QelEncoding::utf8, 1252, true).code);
}

// UTF-16 with a surrogate pair that the cuts split, to UTF-8 and back.
TEST(TextCopyPieces, SurrogatePairsSplitByTheCuts) {
  io_test::TempDir dir;
  const PieceSize small(4, true);
  for (size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    const std::string text = std::string(shift, 'q') + "\xF0\x9F\x98\x80x\xE2\x82\xAC\xF0\x9F\x98\x81";
    const std::string units = utf16le(text);
    CopySetup setup;
    setup.source = QelEncoding::utf16;
    setup.detect = false;
    setup.target = QelEncoding::utf8;
    const Copied copied = copy_through_writer(units, setup);
    EXPECT_EQ(copied.code, QEL_OK);
    EXPECT_EQ(copied.bytes, iconv_of(dir, units, "UTF-16LE", "UTF-8"));
    // Lone high surrogates, one or three in a row, before a pair: strict,
    // the whole conversion's code; approximating, its bytes.
    for (const int lone_count : {1, 3}) {
      std::string lone = units;
      for (int i = 0; i < lone_count; ++i) lone.insert(2 * shift, std::string("\x3D\xD8", 2));
      for (const bool strict : {true, false}) {
        setup.strict = strict;
        const Copied odd = copy_through_writer(lone, setup);
        const Copied whole = whole_conversion(lone, QelEncoding::utf16, QelEncoding::utf8, strict);
        EXPECT_EQ(odd.code, whole.code) << lone_count << strict;
        if (!qel_is_error(whole.code)) {
          EXPECT_EQ(odd.bytes, whole.bytes) << lone_count;
        }
      }
      setup.strict = true;
    }
  }
}

// A pair through UTF-16 converts whole texts only, whatever its halves can:
// a copy by it goes in pieces and writes what the whole conversion writes.
TEST(TextCopyPieces, APairedContextConvertsInPieces) {
  // 1250 has no conversion of our own and Symbol (42) none through iconv.
  QelMbcsConversionHolder pair;
  QelMbcsTool::get_conversion(pair, 1250, 42, true, 3);
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->kind(), QelMbcsConversionCtxt::Kind::paired);
  EXPECT_EQ(pair->get_capabilities() & 1u, 0u);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "12 + 34 = (46)\r\n";
  const PieceSize small(7);
  CopySetup setup;
  setup.source = 1250;
  setup.detect = false;
  setup.target = 42;
  const Copied copied = copy_through_writer(text, setup);
  EXPECT_EQ(copied.code, QEL_OK);
  const Copied whole = whole_conversion(text, 1250, 42, true);
  ASSERT_EQ(whole.code, QEL_OK);
  EXPECT_EQ(copied.bytes, whole.bytes);
}
