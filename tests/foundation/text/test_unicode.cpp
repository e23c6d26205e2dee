// Code-point iterators, cursor, assembler, UTF validation and detection.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"
#include "foundation/qel_test_thrown.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

const IQelCPIteratorBase* iter(uint32_t encoding) { return QelMbcsTable::get(encoding)->iterator; }

const char* iconv_name(uint32_t encoding) {
  switch (encoding) {
    case 65001: return "UTF-8";
    case 65563: return "UTF-16LE";
    case 65564: return "UTF-16BE";
    case 65565: return "UTF-32LE";
    case 65566: return "UTF-32BE";
  }
  return nullptr;
}

// Converts code points with glibc's iconv: the outside judge of our encoders.
Bytes iconv_encode(const std::vector<uint32_t>& cps, uint32_t encoding) {
  iconv_t cd = iconv_open(iconv_name(encoding), "UTF-32LE");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  Bytes in;
  for (uint32_t cp : cps)
    for (int i = 0; i < 4; ++i) in.push_back(static_cast<uint8_t>(cp >> (8 * i)));
  Bytes out(in.size() + 16);
  char* ip = reinterpret_cast<char*>(in.data());
  char* op = reinterpret_cast<char*>(out.data());
  size_t il = in.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

}  // namespace

TEST(Utf8Iterator, SafeAtAcceptsOnlyWellFormedSequences) {
  struct Case {
    Bytes in;
    int32_t cp;
    uint32_t length;
  } cases[] = {
      {bytes_of({0x41, 0, 0, 0}), 0x41, 1},
      {bytes_of({0xE2, 0x82, 0xAC}), 0x20AC, 3},
      {bytes_of({0xC3, 0xA9, 0x41}), 0xE9, 2},
      {bytes_of({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4},
      {bytes_of({0xF4, 0x8F, 0xBF, 0xBF}), 0x10FFFF, 4},
      {bytes_of({0xEF, 0xBF, 0xBF}), 0xFFFF, 3},
      {bytes_of({0x80, 0x41}), -1, 1},               // lone continuation byte
      {bytes_of({0xC0, 0x80}), -1, 1},               // overlong U+0000
      {bytes_of({0xC1, 0x81}), -1, 1},               // overlong 'A'
      {bytes_of({0xE0, 0x80, 0xAF}), -1, 1},         // overlong '/'
      {bytes_of({0xF0, 0x8F, 0xBF, 0xBF}), -1, 1},   // overlong U+FFFF
      {bytes_of({0xED, 0xA0, 0x80}), -1, 1},         // encoded high surrogate
      {bytes_of({0xED, 0xB0, 0x80}), -1, 1},         // encoded low surrogate
      {bytes_of({0xF4, 0x90, 0x80, 0x80}), -1, 1},   // above U+10FFFF
      {bytes_of({0xF5, 0x80, 0x80, 0x80}), -1, 1},   // lead F5
      {bytes_of({0xFF, 0xBF, 0xBF, 0xBF}), -1, 1},   // lead FF
      {bytes_of({0xE9, 0x74, 0xE9, 0x00}), -1, 1},   // Latin-1 "été": the E9 alone is skipped
      {bytes_of({0xE2, 0x82, 0x41}), -1, 1},         // cut short by an ASCII byte
  };
  const IQelCPIteratorBase* it = iter(65001);
  for (const Case& c : cases) {
    uint32_t length = 99;
    EXPECT_EQ(it->safe_at(c.in.data(), length), c.cp) << std::hex << int(c.in[0]) << ' ' << int(c.in[1]);
    EXPECT_EQ(length, c.length) << std::hex << int(c.in[0]) << ' ' << int(c.in[1]);
    // The bounded read gives the same answer when every byte is there.
    length = 99;
    EXPECT_EQ(it->read_checked(c.in.data(), c.in.size(), length), c.cp);
    EXPECT_EQ(length, c.length);
  }
}

TEST(Utf8Iterator, CheckedReadNeverReadsPastTheEndNorSwallowsFollowingBytes) {
  const IQelCPIteratorBase* it = iter(65001);
  uint32_t length = 0;
  // Truncated starts that are well-formed so far.
  for (const Bytes& b : {bytes_of({0xE2}), bytes_of({0xE2, 0x82}), bytes_of({0xF0, 0x9F, 0x98})}) {
    EXPECT_EQ(it->read_checked(b.data(), b.size(), length), QEL_CP_TRUNCATED);
    EXPECT_EQ(length, b.size());
  }
  // A truncated start that is already ill-formed is invalid, not truncated.
  const Bytes bad = bytes_of({0xE0, 0x80});
  EXPECT_EQ(it->read_checked(bad.data(), bad.size(), length), QEL_CP_INVALID);

  // Walking "caf\xE9 ok" with the cursor keeps every byte after the stray one.
  const Bytes text = {'c', 'a', 'f', 0xE9, ' ', 'o', 'k'};
  QelMbcsTool::CPIterator cur(QelMbcsTable::get(65001), text.data());
  std::vector<int32_t> got;
  while (cur.offset < text.size()) got.push_back(cur.checked_next(text.size()));
  EXPECT_EQ(got, (std::vector<int32_t>{'c', 'a', 'f', QEL_CP_INVALID, ' ', 'o', 'k'}));
  EXPECT_EQ(cur.checked_next(text.size()), QEL_CP_TRUNCATED);
}

TEST(Utf8Iterator, InvalidByteStaysInBounds) {
  // Every lead byte at the very end of an exactly sized buffer: the bounded
  // read must not look beyond it (AddressSanitizer watches the heap copy).
  const IQelCPIteratorBase* it = iter(65001);
  for (int lead = 0; lead < 256; ++lead) {
    auto* p = new uint8_t[1]{static_cast<uint8_t>(lead)};
    uint32_t length = 0;
    const int32_t r = it->read_checked(p, 1, length);
    if (lead < 0x80)
      EXPECT_EQ(r, lead);
    else
      EXPECT_LT(r, 0);
    EXPECT_LE(length, 1u);
    delete[] p;
  }
}

TEST(UtfIterators, WritersEqualIconvAndReadersInvertThem) {
  std::mt19937 rng(1234);
  std::vector<uint32_t> cps = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  // Random code points from every length class.
  const uint32_t limits[] = {0x80, 0x800, 0x10000, 0x110000};
  for (int i = 0; i < 2000; ++i) {
    uint32_t cp;
    do {
      cp = std::uniform_int_distribution<uint32_t>(0, limits[i % 4] - 1)(rng);
    } while (cp >= 0xD800 && cp <= 0xDFFF);
    cps.push_back(cp);
  }
  for (uint32_t enc : {65001u, 65563u, 65564u, 65565u, 65566u}) {
    const IQelCPIteratorBase* it = iter(enc);
    Bytes ours(cps.size() * 4);
    uint64_t pos = 0;
    std::vector<uint64_t> starts;
    for (uint32_t cp : cps) {
      starts.push_back(pos);
      pos = it->write_at(ours.data(), pos, cp);
    }
    starts.push_back(pos);
    ours.resize(pos);
    EXPECT_EQ(ours, iconv_encode(cps, enc)) << enc;
    EXPECT_TRUE(QelMbcsTool::check_utf(ours.data(), ours.size(), enc)) << enc;

    // From random code-point boundaries, step whole code points forward and
    // back and read the right ones.
    const QelMbcsTable* d = QelMbcsTable::get(enc);
    for (int trial = 0; trial < 200; ++trial) {
      size_t k = std::uniform_int_distribution<size_t>(0, cps.size() - 1)(rng);
      QelMbcsTool::CPIterator cur(d, ours.data(), starts[k]);
      for (int step = 0; step < 8 && k + step < cps.size(); ++step) {
        ASSERT_EQ(cur.offset, starts[k + step]) << enc;
        uint32_t len = 0;
        ASSERT_EQ(cur.bounded_at(ours.size(), len), cps[k + step]) << enc;
        ASSERT_EQ(len, starts[k + step + 1] - starts[k + step]);
        ASSERT_EQ(it->safe_at(ours.data() + cur.offset, len), static_cast<int32_t>(cps[k + step]));
        ASSERT_EQ(len, starts[k + step + 1] - starts[k + step]);
        QelMbcsTool::CPIterator old = cur++;
        ASSERT_EQ(old.offset, starts[k + step]);
      }
      size_t j = std::uniform_int_distribution<size_t>(1, cps.size())(rng);
      QelMbcsTool::CPIterator back(d, ours.data(), starts[j]);
      for (int step = 1; step <= 8 && j >= static_cast<size_t>(step); ++step) {
        back--;
        ASSERT_EQ(back.offset, starts[j - step]) << enc;
        uint32_t back_len = 0;
        ASSERT_EQ(back.bounded_at(ours.size(), back_len), cps[j - step]) << enc;
        uint32_t trailing = 9;
        const uint64_t unchecked = it->dec_unchecked(ours.data(), starts[j - step + 1], trailing);
        ASSERT_EQ(unchecked, starts[j - step]);
        ASSERT_EQ(trailing * it->unit_size() + it->unit_size(), starts[j - step + 1] - starts[j - step]);
      }
    }
    // Stepping back from the start.
    EXPECT_EQ(qel_thrown_code([&] { it->dec(ours.data(), 0); }), QEL_ERR_MALFORMED) << enc;
  }
}

TEST(UtfIterators, EdgeValues) {
  uint8_t buf[8] = {};
  EXPECT_EQ(iter(65563)->write_at(buf, 0, 0x1F600), 4u);
  EXPECT_EQ(Bytes(buf, buf + 4), bytes_of({0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(iter(65564)->write_at(buf, 0, 0x1F600), 4u);
  EXPECT_EQ(Bytes(buf, buf + 4), bytes_of({0xD8, 0x3D, 0xDE, 0x00}));

  uint32_t len = 0;
  const Bytes max32 = bytes_of({0xFF, 0xFF, 0x10, 0x00}), over32 = bytes_of({0x00, 0x00, 0x11, 0x00});
  EXPECT_EQ(iter(65565)->safe_at(max32.data(), len), 0x10FFFF);
  EXPECT_EQ(iter(65565)->safe_at(over32.data(), len), -1);
  EXPECT_EQ(len, 4u);
  const Bytes over32be = bytes_of({0x00, 0x11, 0x00, 0x00});
  EXPECT_EQ(iter(65566)->safe_at(over32be.data(), len), -1);

  // UTF-16: a lone low surrogate, and a high one without its low one.
  const Bytes lone_low = bytes_of({0x00, 0xDC, 0x41, 0x00});
  EXPECT_EQ(iter(65563)->safe_at(lone_low.data(), len), -1);
  EXPECT_EQ(len, 2u);
  const Bytes lone_high = bytes_of({0x00, 0xD8, 0x41, 0x00});
  EXPECT_EQ(iter(65563)->safe_at(lone_high.data(), len), -1);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(iter(65563)->read_checked(lone_high.data(), 2, len), QEL_CP_TRUNCATED);

  // Single byte: the byte, and the low 8 bits when writing.
  EXPECT_EQ(iter(1252)->write_at(buf, 0, 0x1E9), 1u);
  EXPECT_EQ(buf[0], 0xE9);
  EXPECT_EQ(iter(1252)->safe_at(buf, len), 0xE9);

  // UTF-8 writes surrogates and values up to 0x1FFFFF in their range's
  // form; readers refuse them.
  EXPECT_EQ(iter(65001)->write_at(buf, 0, 0xD800), 3u);
  EXPECT_EQ(Bytes(buf, buf + 3), bytes_of({0xED, 0xA0, 0x80}));
  EXPECT_EQ(iter(65001)->write_at(buf, 1, 0x1FFFFF), 5u);
  EXPECT_EQ(Bytes(buf + 1, buf + 5), bytes_of({0xF7, 0xBF, 0xBF, 0xBF}));
  // Writers refuse what their form cannot hold.
  EXPECT_EQ(qel_thrown_code([&] { iter(65001)->write_at(buf, 0, 0x200000); }), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(qel_thrown_code([&] { iter(65563)->write_at(buf, 0, 0x110000); }), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(iter(65001)->write_at(buf, 0, 0x1FFFFF), 4u);
}

TEST(UtfIterators, MalformedStepBackRaisesTheInvalidCharacterReport) {
  struct Case {
    uint32_t enc;
    Bytes in;
    int32_t code;
  } cases[] = {
      {65001, bytes_of({'A', 0x80}), 1023},        // continuation after ASCII
      {65001, bytes_of({0xC3, 0xA9, 0xA9}), 1023}, // one continuation too many
      {65001, bytes_of({'A', 0xE2}), 1023},        // lead without continuation
      {65001, bytes_of({0x80, 0x80}), 1005},       // no lead before the start
      {65563, bytes_of({'A', 0, 0x00, 0xDC}), 1023},  // low surrogate after a plain unit
      {65563, bytes_of({'A', 0, 0x3D, 0xD8}), 1023},  // high surrogate without low one
      {65563, bytes_of({0x00, 0xDC}), 1005},          // low surrogate at the start
      {65564, bytes_of({0, 'A', 0xDC, 0x00}), 1023},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel_thrown_code([&] { iter(c.enc)->dec(c.in.data(), c.in.size()); }), c.code) << c.enc;
  // The unchecked step back over a lone lead byte does not complain.
  uint32_t trailing = 9;
  const Bytes lead = bytes_of({'A', 0xE2});
  EXPECT_EQ(iter(65001)->dec_unchecked(lead.data(), 2, trailing), 1u);
  EXPECT_EQ(trailing, 0u);
}

TEST(UnknownMbcsIterator, RefusesToIterate) {
  const IQelCPIteratorBase* it = iter(932);
  uint8_t b[4] = {0x82, 0xA0, 0, 0};
  uint32_t len = 0, trailing = 0;
  EXPECT_EQ(it->unit_size(), 1u);
  EXPECT_EQ(qel_thrown_code([&] { it->inc(b); }), QEL_ERR_NOT_HANDLED);
  EXPECT_EQ(qel_thrown_code([&] { it->at(b); }), QEL_ERR_NOT_HANDLED);
  EXPECT_EQ(qel_thrown_code([&] { it->safe_at(b, len); }), QEL_ERR_NOT_HANDLED);
  EXPECT_EQ(qel_thrown_code([&] { it->write_at(b, 0, 65); }), QEL_ERR_NOT_HANDLED);
  EXPECT_EQ(qel_thrown_code([&] { it->dec(b, 2); }), QEL_ERR_BAD_ENCODING_BACK);
  EXPECT_EQ(qel_thrown_code([&] { it->dec_unchecked(b, 2, trailing); }), QEL_ERR_BAD_ENCODING_BACK);
  EXPECT_FALSE(QelMbcsTool::check_utf(b, 2, 932));
}

TEST(CheckUtf, AcceptsWellFormedTextOnly) {
  struct Case {
    uint32_t enc;
    Bytes in;
    bool valid;
  } cases[] = {
      {65001, bytes_of({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), true},
      {65001, {}, true},
      {65001, bytes_of({0x80}), false},  // a lone continuation byte
      {65001, bytes_of({0x85}), false},
      {65001, bytes_of({0xC1, 0x81}), false},
      {65001, bytes_of({0xED, 0xB0, 0x80}), false},
      {65001, bytes_of({0xF4, 0x90, 0x80, 0x80}), false},
      {65001, bytes_of({'a', 0xE2, 0x82}), false},  // truncated at the end
      {65563, bytes_of({'a', 0, 0x3D, 0xD8, 0x00, 0xDE}), true},
      {65563, bytes_of({'a', 0, 0x3D, 0xD8}), false},  // high surrogate at the end
      {65563, bytes_of({0x00, 0xDC, 'a', 0}), false},
      {65563, bytes_of({'a', 0, 'b'}), false},  // odd byte count
      {65564, bytes_of({0xD8, 0x3D, 0xDE, 0x00}), true},
      {65564, bytes_of({0xD8, 0x3D, 0x00, 'a'}), false},
      {65565, bytes_of({0xFF, 0xFF, 0x10, 0x00}), true},
      {65565, bytes_of({0x00, 0x00, 0x11, 0x00}), false},
      {65565, bytes_of({0x00, 0xD8, 0x00, 0x00}), false},
      {65566, bytes_of({0x00, 0x01, 0xF6, 0x00}), true},
      {65566, bytes_of({0x00, 0x01, 0xF6}), false},
      {1252, bytes_of({0x80, 0xFF}), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QelMbcsTool::check_utf(c.in.data(), c.in.size(), c.enc), c.valid)
        << c.enc << " case starting " << (c.in.empty() ? -1 : c.in[0]);
}

TEST(DetectUtf, GuessesFromContent) {
  const std::string ascii = "plain ascii text\n";
  EXPECT_EQ(QelMbcsTool::detect_utf(ascii.data(), ascii.size(), 0xFFFF), 0xFFFFu);
  EXPECT_EQ(QelMbcsTool::detect_utf(ascii.data(), ascii.size(), 65001), 65001u);
  const std::string utf8 = "caf\xC3\xA9";
  EXPECT_EQ(QelMbcsTool::detect_utf(utf8.data(), utf8.size(), 0xFFFF), 65001u);
  const std::string latin1 = "caf\xE9";
  EXPECT_EQ(QelMbcsTool::detect_utf(latin1.data(), latin1.size(), 0xFFFF), 0xFFFFu);

  std::vector<uint32_t> cps(ascii.begin(), ascii.end());
  for (uint32_t enc : {65563u, 65564u, 65565u, 65566u}) {
    const Bytes b = iconv_encode(cps, enc);
    EXPECT_EQ(QelMbcsTool::detect_utf(b.data(), b.size(), 0xFFFF), enc);
  }
  // UTF-16 of CJK text decides only when it is the preferred encoding.
  const Bytes cjk = iconv_encode({0x4E2D, 0x6587, 0x6587, 0x4E2D}, 65563);
  EXPECT_EQ(QelMbcsTool::detect_utf(cjk.data(), cjk.size(), 0xFFFF), 0xFFFFu);
  EXPECT_EQ(QelMbcsTool::detect_utf(cjk.data(), cjk.size(), 65563), 65563u);
}

TEST(CPIterator, SafeNextAndSplitWrite) {
  const QelMbcsTable* d = QelMbcsTable::get(65001);
  const Bytes text = bytes_of({'a', 0x80, 0xE2, 0x82, 0xAC, 0xE2, 0x82});
  QelMbcsTool::CPIterator cur(d, text.data());
  EXPECT_EQ(cur.safe_next(text.size()), 'a');
  EXPECT_EQ(cur.safe_next(text.size()), -1);  // lone continuation, skipped alone
  EXPECT_EQ(cur.offset, 2u);
  EXPECT_EQ(cur.safe_next(text.size()), 0x20AC);
  EXPECT_EQ(cur.offset, 5u);
  EXPECT_FALSE(cur.complete_before(text.size()));  // E2 82 is cut by the end
  EXPECT_EQ(cur.safe_next(text.size()), -1);
  EXPECT_EQ(cur.offset, 6u);
  EXPECT_EQ(cur.safe_next(text.size()), -1);
  EXPECT_EQ(cur.safe_next(text.size()), -1);
  EXPECT_EQ(cur.offset, text.size());

  uint8_t out[4] = {}, rest[4] = {};
  uint32_t rest_count = 9;
  QelMbcsTool::CPIterator w(d, out, 2);
  EXPECT_EQ(w.split_write(out, 0x20AC, 4, rest, rest_count), 3u);
  EXPECT_EQ(w.offset, 4u);
  EXPECT_EQ(Bytes(out + 2, out + 4), bytes_of({0xE2, 0x82}));
  EXPECT_EQ(rest_count, 1u);
  EXPECT_EQ(rest[0], 0xAC);
}

TEST(CodePointAssembler, JoinsCodePointsAcrossBuffers) {
  const QelMbcsTable* descriptor = QelMbcsTable::get(65001);
  QelCodePointAssembler a(descriptor);
  const uint8_t euro[] = {0xE2, 0x82, 0xAC, 'x'};
  const uint8_t* p = euro;
  uint64_t left = 1;
  EXPECT_FALSE(a.feed(p, left));
  EXPECT_EQ(a.expected_length(), 3u);
  left = 0;
  EXPECT_FALSE(a.feed(p, left));  // nothing to take: unchanged
  left = 3;
  EXPECT_TRUE(a.feed(p, left));
  EXPECT_EQ(a.code_point(), 0x20AC);
  EXPECT_EQ(left, 1u);  // 'x' is left for the next code point
  EXPECT_TRUE(a.feed(p, left));  // starts over
  EXPECT_EQ(a.code_point(), 'x');

  // UTF-16 in machine order: the class comes from the second byte of a unit.
  const QelMbcsTable* other = QelMbcsTable::get(65563);
  QelCodePointAssembler b(a, other);  // a copy that reads its own field
  b.reset();
  const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};
  p = pair;
  left = 1;
  EXPECT_FALSE(b.feed(p, left));
  EXPECT_EQ(b.expected_length(), 0u);
  left = 3;
  EXPECT_TRUE(b.feed(p, left));
  EXPECT_EQ(b.code_point(), 0x1F600u);
  // The descriptor is read at each use: changing the owner's field reaches it.
  other = QelMbcsTable::get(65564);
  const uint8_t be[] = {0x00, 0x41};
  p = be;
  left = 2;
  EXPECT_TRUE(b.feed(p, left));
  EXPECT_EQ(b.code_point(), 0x41u);
}

namespace {

// The text of the calling thread's last error, saved from a caught one.
std::string saved_text(const QelError& e) {
  const QelSavedError saved(e);
  return saved.description() ? saved.description()->text.to_wx_string().utf8_string() : std::string();
}

template <typename F>
std::string thrown_text(F&& f) {
  try {
    f();
  } catch (const QelError& e) {
    return saved_text(e);
  }
  return "(nothing thrown)";
}

}  // namespace

// The eight-byte path of UTF-8 validation and of the binary test: a fault
// at every place around the word boundaries of an ASCII text is found, at
// its own position, and runs agree with a byte-by-byte count.
TEST(CheckUtf, AsciiRunsAtEveryOffset) {
  const std::string ascii = "abcdefghijklmnopqrstuvwx";  // three words
  for (size_t at = 0; at <= ascii.size(); ++at) {
    SCOPED_TRACE(at);
    std::string bad = ascii;
    bad.insert(at, "\x80");
    QelSavedError error;
    EXPECT_FALSE(QelMbcsTool::check_utf(bad.data(), bad.size(), QelEncoding::utf8, &error));
    ASSERT_NE(error.description(), nullptr);
    EXPECT_NE(error.description()->text.to_wx_string().utf8_string().find("position " + std::to_string(at) + "."),
              std::string::npos);
    std::string good = ascii;
    good.insert(at, "\xC3\xA9");
    EXPECT_TRUE(QelMbcsTool::check_utf(good.data(), good.size(), QelEncoding::utf8));
    EXPECT_EQ(qel_ascii_prefix(good.data(), good.size()), at);
    std::string nul = ascii;
    nul.insert(at, 1, '\0');
    EXPECT_EQ(qel_ascii_prefix(nul.data(), nul.size(), true), at);
    EXPECT_EQ(qel_ascii_prefix(nul.data(), nul.size()), nul.size());
    EXPECT_FALSE(QelDescStr(reinterpret_cast<const uint8_t*>(nul.data()), int64_t(nul.size()), QelEncoding::utf8)
                     .test_binary(nullptr));
    const std::string wide = good + nul.substr(at);  // a NUL after a decoded code point
    EXPECT_FALSE(QelDescStr(reinterpret_cast<const uint8_t*>(wide.data()), int64_t(wide.size()), QelEncoding::utf8)
                     .test_binary(nullptr));
    EXPECT_TRUE(QelDescStr(reinterpret_cast<const uint8_t*>(good.data()), int64_t(good.size()), QelEncoding::utf8)
                    .test_binary(nullptr));
  }
  // Bytes 0x7F and 0x01 are ASCII; 0x80 to 0xFF in every lane stop a run.
  for (int lane = 0; lane < 8; ++lane) {
    std::string word(16, '\x7F');
    word[8 + lane] = '\x01';
    EXPECT_EQ(qel_ascii_prefix(word.data(), word.size(), true), 16u);
    word[lane] = '\xFF';
    EXPECT_EQ(qel_ascii_prefix(word.data(), word.size()), size_t(lane));
  }
}

TEST(UtfErrors, TextsOfTheErrors) {
  const std::string bad = "abc\x80z";
  QelSavedError error;
  EXPECT_FALSE(QelMbcsTool::check_utf(bad.data(), bad.size(), 65001, &error));
  EXPECT_EQ(error.code(), QEL_ERR_INVALID_CHAR);
  ASSERT_NE(error.description(), nullptr);
  EXPECT_EQ(error.description()->text.to_wx_string().utf8_string(),
            "The text does not conform to UTF encoding (Unicode 8 bits) near binary position 3.");
  const Bytes be = bytes_of({0, 'a', 0xDC, 0x00});
  EXPECT_FALSE(QelMbcsTool::check_utf(be.data(), be.size(), 65564, &error));
  EXPECT_EQ(error.description()->text.to_wx_string().utf8_string(),
            "The text does not conform to UTF encoding (Unicode 16 bits, big endian) near binary position 2.");

  // The invalid-character report: the bytes before the fault in hexadecimal,
  // at most 64 of them.
  const Bytes trailing = bytes_of({0x0A, 'A', 0x80});
  EXPECT_EQ(thrown_text([&] { iter(65001)->dec(trailing.data(), trailing.size()); }),
            "invalid trailing UTF8 character found, at end of 'A 41 80 '");
  Bytes long_text(100, 'a');
  long_text.push_back(0xC3);
  std::string expected = "invalid leading UTF8 character found, at end of '";
  for (int i = 0; i < 63; ++i) expected += "61 ";
  expected += "C3 '";
  EXPECT_EQ(thrown_text([&] { iter(65001)->dec(long_text.data(), long_text.size()); }), expected);
  const Bytes pair = bytes_of({'A', 0, 0x00, 0xDC});
  EXPECT_EQ(thrown_text([&] { iter(65563)->dec(pair.data(), pair.size()); }),
            "invalid trailing UTF16 character found, at end of '41 0 0 DC '");

  uint8_t b[4] = {};
  EXPECT_EQ(thrown_text([&] { iter(932)->inc(b); }), "in MBCSIteratorBase::inc, encoding not handled");
  EXPECT_EQ(thrown_text([&] { iter(932)->write_at(b, 0, 1); }), "in MBCSIteratorBase::write_at, encoding not handled");
  EXPECT_EQ(thrown_text([&] { iter(65001)->write_at(b, 0, 0x200000); }),
            "in QelMbcsTool::CPIterator::write, code point to large");
  EXPECT_EQ(thrown_text([&] { iter(65001)->dec(b, 0); }), "");  // a bare code
}

namespace {

// A high surrogate pairs only with a low surrogate right after it; before any
// other unit it is one code point of its own, and the unit after it is read
// by itself. Every reader of UTF-16 text agrees on that.
struct SurrogateCase {
  std::vector<char16_t> units;
  std::vector<uint32_t> code_points;
};

const SurrogateCase kSurrogateCases[] = {
    {{0xD800, u'A'}, {0xD800, 'A'}},
    {{0xD83D, 0xDE00, u'b'}, {0x1F600, 'b'}},
    {{0xDBFF, 0xD800, 0xDC00}, {0xDBFF, 0x10000}},
    {{u'x', 0xDC00, 0xD800, 0xD800, u'A'}, {'x', 0xDC00, 0xD800, 0xD800, 'A'}},
};

Bytes utf16_units(const std::vector<char16_t>& units, bool big_endian) {
  Bytes b;
  for (char16_t u : units) {
    b.push_back(static_cast<uint8_t>(big_endian ? u >> 8 : u));
    b.push_back(static_cast<uint8_t>(big_endian ? u : u >> 8));
  }
  return b;
}

TEST(Utf16Surrogates, HighSurrogateWithoutLowReadsAlone) {
  for (const SurrogateCase& c : kSurrogateCases) {
    const QelDescStr text(c.units.data(), static_cast<int64_t>(c.units.size()));
    std::vector<uint32_t> read;
    for (int64_t i = 0; i < text.length();) {
      int64_t units = 0;
      read.push_back(text.get_code_point(i, &units));
      ASSERT_GT(units, 0);
      i += units;
    }
    EXPECT_EQ(read, c.code_points);
    EXPECT_EQ(text.code_point_count(), static_cast<int64_t>(c.code_points.size()));

    for (uint32_t encoding : {65563u, 65564u}) {
      const Bytes bytes = utf16_units(c.units, encoding == 65564u);
      const QelMbcsTable* table = QelMbcsTable::get(encoding);
      std::vector<uint32_t> bounded;
      for (QelMbcsTool::CPIterator at(table, bytes.data()); at.offset < bytes.size();) {
        uint32_t length = 0;
        bounded.push_back(at.bounded_at(bytes.size(), length));
        EXPECT_EQ(at.step_before(bytes.size()), length);
        at.offset += length;
      }
      EXPECT_EQ(bounded, c.code_points) << encoding;

      // The assembler, fed one byte at a time.
      QelCodePointAssembler a(table);
      std::vector<uint32_t> assembled;
      for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t* p = bytes.data() + i;
        uint64_t left = 1;
        if (a.feed(p, left)) assembled.push_back(a.code_point());
      }
      const uint8_t none = 0;
      const uint8_t* p = &none;
      uint64_t left = 1;  // the unit a lone surrogate left behind completes on the next feed
      if (assembled.size() < c.code_points.size() && a.feed(p, left)) assembled.push_back(a.code_point());
      EXPECT_EQ(assembled, c.code_points) << encoding;
    }
  }
}

}  // namespace
