// The binary archive: its two integer encodings byte for byte (judged by a
// python3 encoder and decoder), strings, arrays, the read failures and the
// counts read from hostile data.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/qel_binary_archive.h"

namespace {

// Reads the whole stream from offset 0, whatever an archive has transferred before. The checks are
// EXPECT rather than ASSERT because a gtest ASSERT returns without a value and so compiles only in
// void functions. An empty stream skips the read and gives an empty vector.
std::vector<uint8_t> bytes_of(QelByteStream& stream) {
  uint64_t length = 0;
  EXPECT_TRUE(stream.get_length(&length));
  std::vector<uint8_t> out(length);
  if (length) {
    EXPECT_TRUE(stream.read_exactly_at(0, out.data(), length));
  }
  return out;
}

// A memory stream holding the bytes.
void fill(QelByteStream& stream, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) stream.write_at(0, bytes.data(), bytes.size());
}

// The order matters: kKindNames is indexed by the enumerator's value, and the random test casts 0
// to 5 to Kind. A new kind needs a name at the same position, a case in transfer and a larger loop
// bound there.
enum class Kind { u8, u16, s16, u32, s32, u64 };
const char* const kKindNames[] = {"u8", "u16", "s16", "u32", "s32", "u64"};

// Transfers v (held as the kind's value, signed kinds sign-extended) and
// answers what the archive holds afterwards, in the same form.
int64_t transfer(QelBinaryArchive& a, Kind kind, int64_t v) {
  // One function serves both directions. A writing archive takes the value from x; a reading
  // archive overwrites x, so the v passed in then only serves as a preset that must not survive.
  switch (kind) {
    case Kind::u8: {
      uint8_t x = static_cast<uint8_t>(v);
      a.transfer_u8(x);
      return x;
    }
    case Kind::u16: {
      uint16_t x = static_cast<uint16_t>(v);
      a.transfer_u16(x);
      return x;
    }
    case Kind::s16: {
      int16_t x = static_cast<int16_t>(v);
      a.transfer_s16(x);
      return x;
    }
    case Kind::u32: {
      uint32_t x = static_cast<uint32_t>(v);
      a.transfer_u32(x);
      return x;
    }
    case Kind::s32: {
      int32_t x = static_cast<int32_t>(v);
      a.transfer_s32(x);
      return x;
    }
    // Values from 2^63 upwards travel as negative int64_t with the same bits, so -1 stands for
    // 2^64 - 1 here. Comparing two such values as int64_t is still exact.
    case Kind::u64: {
      uint64_t x = static_cast<uint64_t>(v);
      a.transfer_u64(x);
      return static_cast<int64_t>(x);
    }
  }
  return 0;
}

TEST(BinaryArchive, IntegerEdgeCasesByteForByte) {
  struct Case {
    Kind kind;
    bool compact;
    int64_t value;
    std::vector<uint8_t> bytes;
  };
  // Fixed numbers are big-endian at the full width of their kind. Compact ones carry 7 bits per
  // byte, lowest group first, with 0x80 set on every byte but the last: 300 is 2 * 128 + 44, so
  // 0x2C with 0x80 gives 0xAC, then 0x02. Signed kinds treat bit 6 of the last byte as a sign, so
  // 64 needs an extra 0x00 where 63 fits in one byte. Negative numbers are written as the bit
  // pattern of their own width: -1 as s16 is 16 one bits, split 7 + 7 + 2, which ends in 0x03.
  const Case cases[] = {
      {Kind::u32, true, 300, {0xAC, 0x02}},
      {Kind::u32, false, 300, {0x00, 0x00, 0x01, 0x2C}},
      {Kind::s32, true, 64, {0xC0, 0x00}},
      {Kind::u32, true, 64, {0x40}},
      {Kind::s32, true, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {Kind::s32, false, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {Kind::s16, true, -1, {0xFF, 0xFF, 0x03}},
      {Kind::s16, true, 63, {0x3F}},
      {Kind::u8, false, 200, {0xC8}},
      {Kind::u8, true, 200, {0xC8, 0x01}},
      {Kind::u16, false, 0x1234, {0x12, 0x34}},
      {Kind::u64, false, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
      {Kind::u64, true, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {Kind::u32, true, 0, {0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << kKindNames[int(c.kind)] << (c.compact ? " compact " : " fixed ") << c.value);
    QelByteStream stream;
    QelBinaryArchive out(&stream, true);
    out.set_compact(c.compact);
    transfer(out, c.kind, c.value);
    EXPECT_TRUE(out.is_ok());
    EXPECT_EQ(bytes_of(stream), c.bytes);
    QelBinaryArchive in(&stream, false);
    in.set_compact(c.compact);
    // The preset 12345 differs from the expected value in every row, also after narrowing to u8,
    // where it becomes 57. A read that leaves its argument untouched is therefore noticed.
    EXPECT_EQ(transfer(in, c.kind, 12345), c.value);
    EXPECT_TRUE(in.is_ok());
  }
}

TEST(BinaryArchive, RandomIntegersAgreeWithPython) {
  // The fixed seed gives the same sequence on every run, so a failure can be reproduced.
  std::mt19937_64 random(151);
  struct Record {
    bool compact;
    Kind kind;
    int64_t value;
  };
  std::vector<Record> records;
  for (const bool compact : {false, true}) {
    for (int k = 0; k < 6; ++k) {
      const Kind kind = static_cast<Kind>(k);
      for (int i = 0; i < 10000; ++i) {
        // Every magnitude: a random width of significant bits.
        const uint64_t raw = random() >> (random() % 64);
        // The value as the kind holds it (signed kinds sign-extended).
        int64_t v = 0;
        switch (kind) {
          case Kind::u8: v = static_cast<uint8_t>(raw); break;
          case Kind::u16: v = static_cast<uint16_t>(raw); break;
          case Kind::s16: v = static_cast<int16_t>(raw); break;
          case Kind::u32: v = static_cast<uint32_t>(raw); break;
          case Kind::s32: v = static_cast<int32_t>(raw); break;
          case Kind::u64: v = static_cast<int64_t>(raw); break;
        }
        records.push_back({compact, kind, v});
      }
    }
  }
  QelByteStream stream;
  QelBinaryArchive out(&stream, true);
  for (const Record& r : records) {
    // The stream does not record the mode, so the reading loop below must set the same mode before
    // each record. Both encodings share one stream here: 60000 fixed records, then 60000 compact
    // ones.
    out.set_compact(r.compact);
    transfer(out, r.kind, r.value);
  }
  ASSERT_TRUE(out.is_ok());
  QelBinaryArchive in(&stream, false);
  for (const Record& r : records) {
    in.set_compact(r.compact);
    // ASSERT stops at the first mismatch, because one number read with the wrong length would
    // shift all records after it.
    ASSERT_EQ(transfer(in, r.kind, 0), r.value) << kKindNames[int(r.kind)];
  }
  EXPECT_TRUE(in.is_ok());

  const std::string dir = testing::TempDir();
  const std::string values = dir + "/archive_values.txt";
  const std::string data = dir + "/archive_values.bin";
  {
    // The enclosing block destroys both file streams, and so flushes and closes them, before
    // python3 opens the files.
    std::ofstream text(values);
    // One line per record: mode, kind, decimal value. u64 is cast back to unsigned first,
    // otherwise its upper half would be printed as negative numbers.
    for (const Record& r : records)
      text << (r.compact ? "compact " : "fixed ") << kKindNames[int(r.kind)] << ' '
           << (r.kind == Kind::u64 ? std::to_string(static_cast<uint64_t>(r.value)) : std::to_string(r.value)) << '\n';
    const std::vector<uint8_t> bytes = bytes_of(stream);
    std::ofstream binary(data, std::ios::binary);
    binary.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  int status = -1;
  const std::string verdict =
      command_output("python3 " + shell_quoted(std::string(BIVANE_TOOLS_DIR) + "/archive_integers.py") + " " +
                         shell_quoted(values) + " " + shell_quoted(data),
                     &status);
  EXPECT_EQ(status, 0) << verdict;
  // The script must also report the number of records, 2 * 6 * 10000 = 120000, so a run that
  // stopped early does not pass.
  EXPECT_EQ(verdict, "ok " + std::to_string(records.size()) + "\n");
}

TEST(BinaryArchive, StringsKeepEncodingAndUnits) {
  QelDescStr ascii("plain text", -1, QelEncoding::us_ascii);
  // The length is in bytes: 2 + 1 + 2 + 1 + 3 = 9 for five characters.
  QelDescStr utf8(reinterpret_cast<const uint8_t*>("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), 9, QelEncoding::utf8);
  // The last character lies outside the 16-bit range and takes a surrogate pair, so the string has
  // 6 units for 5 characters.
  QelDescStr utf16(u"\u00E9t\u00E9 \U0001F600");
  QelDescStr empty;
  empty.set_encoding(QelEncoding::utf8);
  for (const bool compact : {false, true}) {
    QelByteStream stream;
    QelBinaryArchive out(&stream, true);
    out.set_compact(compact);
    for (QelDescStr* s : {&ascii, &utf8, &utf16, &empty}) out.transfer_string(*s);
    ASSERT_TRUE(out.is_ok());
    QelBinaryArchive in(&stream, false);
    in.set_compact(compact);
    for (const QelDescStr* s : {&ascii, &utf8, &utf16, &empty}) {
      // Starts with other text and another encoding, so the read has to replace both, even when
      // the string read is empty.
      QelDescStr back("left over", -1, QelEncoding::us_ascii);
      in.transfer_string(back);
      EXPECT_EQ(back.get_encoding(), s->get_encoding());
      EXPECT_EQ(back.length(), s->length());
      EXPECT_TRUE(back == *s);
    }
    EXPECT_TRUE(in.is_ok());
  }
  // The layout: encoding, length in units, the units.
  QelByteStream stream;
  QelBinaryArchive out(&stream, true);
  QelDescStr two(u"AB");
  out.transfer_string(two);
  // The encoding and the length are fixed big-endian u32 numbers, but the UTF-16 units follow low
  // byte first: 'A' is 0x41, 0x00. The length 2 counts units, not the 4 bytes they take.
  EXPECT_EQ(bytes_of(stream), (std::vector<uint8_t>{0, 1, 0, 0x1B, 0, 0, 0, 2, 'A', 0, 'B', 0}));
}

TEST(BinaryArchive, ArraysAndRecords) {
  FixedStorageS<uint32_t> u32;
  ASSERT_TRUE(u32.allocate_zeroed(3));
  *u32.item(0) = 1;
  *u32.item(1) = 300;
  *u32.item(2) = 0xFFFFFFFF;
  CombStorageS<int32_t> s32;
  for (const int32_t v : {-5, 0, 64, INT32_MIN}) s32.push_back(v);
  FixedStorageS<int16_t> s16;  // count 0
  struct Pair {
    uint32_t start;
    int16_t value;
  };
  FixedStorageS<Pair> records;
  ASSERT_TRUE(records.allocate_zeroed(2));
  *records.item(0) = {7, -7};
  *records.item(1) = {70000, 3};
  // The transfer functions take references, so the same function writes a record and reads it
  // back, and the field order cannot differ between the two.
  auto pair = [](QelBinaryArchive& a, Pair& p) {
    a.transfer_u32(p.start);
    a.transfer_s16(p.value);
  };
  for (const bool compact : {false, true}) {
    QelByteStream stream;
    QelBinaryArchive out(&stream, true);
    out.set_compact(compact);
    out.transfer_u32_array(u32);
    out.transfer_s32_array(s32);
    out.transfer_s16_array(s16);
    out.transfer_record_array(records, 2, pair);
    ASSERT_TRUE(out.is_ok());

    QelBinaryArchive in(&stream, false);
    in.set_compact(compact);
    FixedStorageS<uint32_t> u32_back;
    CombStorageS<int32_t> s32_back;
    s32_back.push_back(99);  // replaced, not appended to
    FixedStorageS<int16_t> s16_back;
    // Four elements are present beforehand, so reading a count of 0 has to empty the array.
    ASSERT_TRUE(s16_back.allocate_zeroed(4));
    FixedStorageS<Pair> records_back;
    in.transfer_u32_array(u32_back);
    in.transfer_s32_array(s32_back);
    in.transfer_s16_array(s16_back);
    in.transfer_record_array(records_back, 2, pair);
    ASSERT_TRUE(in.is_ok());
    ASSERT_EQ(u32_back.count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(*u32_back.item(i), *u32.item(i));
    ASSERT_EQ(s32_back.count(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(*s32_back.item(i), *s32.item(i));
    EXPECT_EQ(s16_back.count(), 0u);
    ASSERT_EQ(records_back.count(), 2u);
    // 70000 does not fit in 16 bits and -7 needs its sign restored, so these two fields show that
    // each was transferred at its own width.
    EXPECT_EQ(records_back.item(1)->start, 70000u);
    EXPECT_EQ(records_back.item(0)->value, -7);
  }
}

TEST(BinaryArchive, ReadsPastTheEndFailWithZero) {
  // One byte left for a fixed u16: 0 and failed; later reads stay failed.
  QelByteStream stream;
  fill(stream, {0x12});
  QelBinaryArchive in(&stream, false);
  uint16_t v = 77;
  in.transfer_u16(v);
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(in.is_ok());
  // Reading a u8 needs just one byte, yet it gives 0 and not 0x12, since the archive has already
  // failed.
  uint8_t b = 5;
  in.transfer_u8(b);
  EXPECT_EQ(b, 0);

  // A compact number cut in its middle.
  QelByteStream cut;
  // Both bytes have the continuation bit 0x80 set, so the number never reaches its last byte.
  fill(cut, {0x80, 0x80});
  QelBinaryArchive compact(&cut, false);
  compact.set_compact(true);
  uint32_t w = 9;
  compact.transfer_u32(w);
  EXPECT_EQ(w, 0u);
  EXPECT_FALSE(compact.is_ok());

  // transfer_bytes with too few bytes zero-fills; a start past the end fails.
  QelByteStream three;
  fill(three, {1, 2, 3});
  // The third argument is the start offset. From 1, only the bytes 2 and 3 remain for a request of
  // 4.
  QelBinaryArchive raw(&three, false, 1);
  uint8_t buffer[4] = {9, 9, 9, 9};
  raw.transfer_bytes(buffer, 4);
  EXPECT_FALSE(raw.is_ok());
  // The first byte is 0 as well, so the bytes that were available are not handed out as a partial
  // result.
  EXPECT_EQ(buffer[0] | buffer[3], 0);
  QelBinaryArchive beyond(&three, false, 4);
  EXPECT_FALSE(beyond.is_ok());
  QelBinaryArchive at(&three, false, 2);
  uint8_t last = 0;
  at.transfer_u8(last);
  EXPECT_EQ(last, 3);
  EXPECT_TRUE(at.is_ok());

  // Any non-zero byte reads as true.
  QelByteStream flags;
  fill(flags, {0, 7});
  QelBinaryArchive bools(&flags, false);
  // Each preset is the opposite of the expected value, so both reads must write their result.
  bool f = true, t = false;
  bools.transfer_bool(f);
  bools.transfer_bool(t);
  EXPECT_FALSE(f);
  EXPECT_TRUE(t);
}

TEST(BinaryArchive, HostileCountsAllocateNothing) {
  // A count of 2^32 - 1 elements over three bytes of data, in both modes:
  // failed, the array empty (under the sanitizer an allocation of 16 GB
  // would abort the run).
  for (const bool compact : {false, true}) {
    QelByteStream stream;
    if (compact)
      fill(stream, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3});
    else
      fill(stream, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    QelBinaryArchive in(&stream, false);
    in.set_compact(compact);
    FixedStorageS<uint32_t> array;
    // Filled beforehand, so the count of 0 below shows that a failed read also drops the old
    // elements.
    ASSERT_TRUE(array.allocate_zeroed(2));
    in.transfer_u32_array(array);
    EXPECT_FALSE(in.is_ok());
    EXPECT_EQ(array.count(), 0u);
  }
  // The count is checked against what remains: 3 fixed u32 need 12 bytes.
  QelByteStream short_array;
  // The count is followed by 11 bytes. Two whole elements are there, but the array must come back
  // empty rather than with those two.
  fill(short_array, {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
  QelBinaryArchive in(&short_array, false);
  CombStorageS<uint32_t> comb;
  in.transfer_u32_array(comb);
  EXPECT_FALSE(in.is_ok());
  EXPECT_EQ(comb.count(), 0u);

  // A string of 2^32 - 1 UTF-16 units, and one whose encoding would be
  // taken for a descriptor's address.
  for (const std::vector<uint8_t>& data : {std::vector<uint8_t>{0, 1, 0, 0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0},
                                           std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00, 0, 0, 0, 1, 'a'}}) {
    QelByteStream stream;
    fill(stream, data);
    QelBinaryArchive strings(&stream, false);
    QelDescStr text(u"kept?");
    strings.transfer_string(text);
    EXPECT_FALSE(strings.is_ok());
    EXPECT_TRUE(text.is_empty());
    // Also after a failure the string must hold a plain encoding number, since a value from the
    // threshold upwards would be treated as a pointer.
    EXPECT_LT(text.get_encoding(), uint32_t(QelDescStr::kDescriptorThreshold));
  }
}

TEST(BinaryArchive, CompactScopeRestoresTheMode) {
  QelByteStream stream;
  QelBinaryArchive a(&stream, true);
  EXPECT_FALSE(a.compact);
  {
    QelBinaryArchive::CompactScope scope(a, true);
    EXPECT_TRUE(a.compact);
    {
      QelBinaryArchive::CompactScope inner(a, false);
      EXPECT_FALSE(a.compact);
    }
    EXPECT_TRUE(a.compact);
  }
  EXPECT_FALSE(a.compact);
  try {
    // The exception leaves the block early; stack unwinding runs the scope's destructor, which
    // must restore the fixed mode just as a normal exit does.
    QelBinaryArchive::CompactScope scope(a, true);
    QelError::raise(QEL_ERR_FAILED);
  } catch (const QelError&) {
  }
  EXPECT_FALSE(a.compact);
  // set_compact returns the mode that was in force before the call: false first, then the true
  // just set.
  EXPECT_FALSE(a.set_compact(true));
  EXPECT_TRUE(a.set_compact(false));
  // init goes back to the fixed encoding.
  a.set_compact(true);
  a.init(&stream, true);
  EXPECT_FALSE(a.compact);
}

}  // namespace
