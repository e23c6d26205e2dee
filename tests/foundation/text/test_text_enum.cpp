// Text enumerators: blocks, alignment, excerpts, reading ranges and the
// piece cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_enumerator.h"
#include "foundation/qel_test_thrown.h"
#include "foundation/test_text_enum_util.h"

namespace {

// Stands for no position: block calls return it when there is no such block, and an excerpt takes
// it as a length that reaches to the end of the base.
constexpr uint64_t npos = QelTextEnumerator::npos;
using Ptr = QelTextEnumerator::Ptr;

QelDescStr utf8_string(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                    QelEncoding::utf8);
}

TEST(TextEnumerator, ReadTextSharesASinglePieceAndHandlesStartNone) {
  const QelDescStr text = utf8_string("hello, world");
  Ptr e(new QelDescStrTextEnumerator(text));
  EXPECT_TRUE(QelTextEnumerator::read_text(*e, npos, 5).is_empty());
  // The two numbers are start and end, so 2 and 7 give the five units "llo, ". The read_range call
  // further down takes a start and a length instead, and its 100 is cut at the end of the text.
  const QelDescStr part = QelTextEnumerator::read_text(*e, 2, 7);
  EXPECT_EQ(piece_bytes(part), "llo, ");
  EXPECT_EQ(part.get_buffer(), text.get_buffer()) << "a range inside one block is the block's piece";
  EXPECT_EQ(piece_bytes(e->read_all()), "hello, world");
  EXPECT_EQ(piece_bytes(e->read_range(7, 100)), "world");
  EXPECT_EQ(piece_bytes(e->read_piece(uint64_t(7))), "world");
}

TEST(TextEnumerator, StringEnumeratorBlocks) {
  Ptr empty(new QelDescStrTextEnumerator(utf8_string("")));
  // Piece and offset start with values that are wrong for an empty text, so the checks prove that
  // the call sets both.
  QelDescStr piece = utf8_string("x");
  uint64_t offset = 99;
  empty->read_block(0, piece, offset);
  EXPECT_TRUE(piece.is_empty());
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(empty->block_start(0), npos);
  EXPECT_TRUE(empty->is_aligned());
  EXPECT_EQ(empty->get_aligned().get(), empty.get());

  Ptr e(new QelDescStrTextEnumerator(utf8_string("abcdef")));
  e->read_block(4, piece, offset);
  EXPECT_EQ(piece_bytes(piece), "abcdef");
  EXPECT_EQ(offset, 4u);
  EXPECT_EQ(e->block_start(3), 0u);
  // The length lies in no block here, so block_start gives npos, yet stepping back from it finds
  // the block at 0 and stepping forward from inside gives 6, the length.
  EXPECT_EQ(e->block_start(6), npos);
  EXPECT_EQ(e->previous_block_position(6), 0u);
  EXPECT_EQ(e->previous_block_position(3), npos);
  EXPECT_EQ(e->next_block_position(2), 6u);
  EXPECT_EQ(e->get_block_size(), QelTextEnumerator::no_block_size);
  EXPECT_FALSE(e->get_text_flag());
}

TEST(TextEnumerator, ReferenceCountsStartAtZero) {
  auto* raw = new QelDescStrTextEnumerator(utf8_string("a"));
  EXPECT_EQ(raw->get_reference_count(), 0);
  // A new enumerator has count 0 and belongs to nobody; this first Ptr raises it to 1 and owns it.
  // The bare pointer can be used below only because the holder outlives the inner scope.
  Ptr holder(raw);
  EXPECT_EQ(raw->get_reference_count(), 1);
  {
    Ptr shared = raw->share();
    EXPECT_EQ(raw->get_reference_count(), 2);
  }
  EXPECT_EQ(raw->get_reference_count(), 1);
}

TEST(TextEnumerator, DefaultBlocksOfAFixedSize) {
  // Ten units in blocks of 4 make blocks at 0, 4 and 8, the last one only 2 long. Position 6 is
  // thus in the block at 4 with offset 2, and 9 in the block at 8 with offset 1.
  Ptr e(new ChunkedText("0123456789", QelEncoding::us_ascii, 4));
  QelDescStr piece;
  uint64_t offset = 0;
  e->read_block(6, piece, offset);
  EXPECT_EQ(piece_bytes(piece), "4567");
  EXPECT_EQ(offset, 2u);
  e->read_block(9, piece, offset);
  EXPECT_EQ(piece_bytes(piece), "89");
  EXPECT_EQ(offset, 1u);
  EXPECT_EQ(e->block_start(6), 4u);
  EXPECT_EQ(e->block_start(10), 10u) << "the length itself";
  // The previous position is the last unit of the block before, 3, and not that block's start; the
  // next position is the start of the following block.
  EXPECT_EQ(e->previous_block_position(6), 3u);
  EXPECT_EQ(e->previous_block_position(2), npos);
  EXPECT_EQ(e->next_block_position(5), 8u);
  EXPECT_EQ(qel_thrown_code([&] { e->block_start(12); }), QEL_ERR_MALFORMED) << "a block that reads empty";
  char buffer[16] = {};
  uint64_t got = 0;
  // Starts inside the first block and runs over all three. The 100 asked for is cut to the 7 units
  // left, and the count reports that.
  e->read(3, buffer, 100, got);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(std::string(buffer, got), "3456789");
  EXPECT_FALSE(e->is_aligned());
  // A block size of 0 gives no block: a clear error, not a division by 0.
  Ptr zero(new ChunkedText("0123456789", QelEncoding::us_ascii, 0));
  EXPECT_EQ(qel_thrown_code([&] { zero->read_block(5, piece, offset); }), QEL_ERR_INVALID_PARAMETER);
}

// The edge cases of alignment at unit 16384.
TEST(TextAutoAlign, Utf8CharacterStraddlingTheBlockSize) {
  // The filler ends one unit short of the block size, so the three bytes of the next character lie
  // on both sides of 16384.
  std::string bytes(16383, 'a');
  append_utf8(bytes, 0x20AC);  // 3 bytes at 16383..16385
  bytes += std::string(100, 'b');
  // Base blocks of 1000 do not divide 16384, so an aligned block has to be put together from
  // several of them.
  Ptr base(new ChunkedText(bytes, QelEncoding::utf8, 1000));
  Ptr aligned = base->get_aligned();
  ASSERT_NE(aligned.get(), base.get());
  EXPECT_TRUE(aligned->is_aligned());
  QelDescStr piece;
  uint64_t offset = 0;
  aligned->read_block(0, piece, offset);
  EXPECT_EQ(piece.length(), 16383) << "the first block ends before the character";
  aligned->read_block(16383, piece, offset);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(piece_bytes(piece).substr(0, 3), "\xE2\x82\xAC") << "the next block starts with it";
  // Block by block reproduces the text.
  std::string joined;
  for (uint64_t p = 0; p < aligned->get_length();) {
    aligned->read_block(p, piece, offset);
    // Each p is the end of the block before, so it must be the start of the next one. A nonzero
    // offset would mean that two blocks overlap.
    ASSERT_EQ(offset, 0u);
    ASSERT_FALSE(piece.is_empty());
    joined += piece_bytes(piece);
    p += piece.length();
  }
  EXPECT_EQ(joined, bytes);
  // A random access inside the last units before the multiple.
  aligned->read_block(16384, piece, offset);
  // Position 16384 is the second byte of the character. Its block starts at 16383, below the
  // multiple of the block size, so the offset is 1 and not 0.
  EXPECT_EQ(16384 - offset, 16383u);
  EXPECT_LT(offset, uint64_t(piece.length()));
}

TEST(TextAutoAlign, Utf16SurrogatePairStaysWhole) {
  std::string bytes;
  for (int i = 0; i < 16383; ++i) append_utf16le(bytes, 'x');
  append_utf16le(bytes, 0x1F600);  // units 16383 and 16384
  for (int i = 0; i < 50; ++i) append_utf16le(bytes, 'y');
  Ptr base(new ChunkedText(bytes, QelEncoding::utf16, 777));
  Ptr aligned = base->get_aligned();
  QelDescStr piece;
  uint64_t offset = 0;
  aligned->read_block(0, piece, offset);
  EXPECT_EQ(piece.length(), 16383);
  // Asks for the low half of the pair directly. The block has to begin one unit earlier, at 16383,
  // so that the high half is in it too.
  aligned->read_block(16384, piece, offset);
  EXPECT_EQ(16384 - offset, 16383u) << "the pair begins the block";
  EXPECT_EQ(piece_bytes(piece).substr(0, 4), bytes.substr(16383 * 2, 4));
  EXPECT_EQ(static_cast<QelTextAutoAlignEnumerator*>(aligned.get())->margin(), 2);
}

TEST(TextAutoAlign, Margins) {
  // A margin of 0 belongs to encodings where each unit is a character by itself, so any cut will
  // do. A margin of -1 marks encodings that cannot be cut at an arbitrary place; they can be read
  // only from the start on, as the next test shows for 932.
  auto margin = [](uint32_t e) { return QelTextAutoAlignEnumerator::margin_of(QelMbcsTable::get(e)); };
  EXPECT_EQ(margin(QelEncoding::utf8), 8);
  EXPECT_EQ(margin(QelEncoding::utf16), 2);
  EXPECT_EQ(margin(QelEncoding::utf16_swapped), 2);
  EXPECT_EQ(margin(QelEncoding::utf32), 0);
  EXPECT_EQ(margin(QelEncoding::cp1252), 0);
  EXPECT_EQ(margin(QelEncoding::raw_bytes), 0);
  EXPECT_EQ(margin(932), -1);
  EXPECT_EQ(margin(QelEncoding::utf7), -1);
}

TEST(TextAutoAlign, UnalignableEncodingReadsOnlyInSequence) {
  const std::string bytes(40000, 'k');
  Ptr base(new ChunkedText(bytes, 932, 1000));
  Ptr aligned = base->get_aligned();
  QelDescStr piece;
  uint64_t offset = 0;
  // Nothing has been read yet, so no known character boundary lies before 20000 and the read is
  // refused. After the block at 0 has been read, its end at 16384 is such a boundary, and the same
  // object can go on from there.
  EXPECT_EQ(qel_thrown_code([&] { aligned->read_block(20000, piece, offset); }), QEL_ERR_BAD_ENCODING_BACK);
  aligned->read_block(0, piece, offset);
  EXPECT_EQ(piece.length(), 16384);
  aligned->read_block(16384, piece, offset);  // continues the cached block
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(piece.length(), 16384);
}

// A text that ends inside a UTF-8 sequence: the tail bytes are its last
// character; reading ends and returns them.
TEST(TextAutoAlign, TextEndingInsideACodePointKeepsItsTail) {
  // The cut character lies well inside the first block (10), ends exactly at 16384 (16382), has
  // one byte on each side of it (16383), lies inside the second block (16389), or ends exactly at
  // 32768 (32766).
  for (size_t prefix : {size_t(10), size_t(16382), size_t(16383), size_t(16384 + 5), size_t(2 * 16384 - 2)}) {
    std::string bytes(prefix, 'a');
    bytes += "\xE2\x82";  // the first two bytes of a three-byte character
    Ptr base(new ChunkedText(bytes, QelEncoding::utf8, 4096));
    Ptr aligned = base->get_aligned();
    EXPECT_EQ(piece_bytes(aligned->read_all()), bytes) << prefix;
    QelDescStr piece;
    uint64_t offset = 0;
    // The last byte must still be found in a block; a block that ended before the incomplete
    // character would leave this position without one.
    aligned->read_block(bytes.size() - 1, piece, offset);
    EXPECT_LT(offset, uint64_t(piece.length())) << prefix;
    TextPieceCursor cursor(aligned.get(), 4);
    TextPieceCursor::Iterator it = cursor.at(prefix);
    // Each byte of a cut character reads as one replacement character.
    EXPECT_EQ(it.code_point(), 0xFFFDu) << prefix;
    ++it;
    EXPECT_EQ(it.position(), prefix + 1);
    EXPECT_EQ(it.code_point(), 0xFFFDu) << prefix;
    ++it;
    EXPECT_EQ(it.position(), bytes.size());
    // Going forward made two steps of one byte each, so going back must stop between the two bytes
    // and not jump to the start of the sequence.
    --it;
    EXPECT_EQ(it.position(), prefix + 1) << "the step back agrees";
  }
}

// Random positions over random texts: every aligned block holds its
// position, starts and ends on code-point boundaries (or the text's ends),
// and carries the base's bytes.
TEST(TextAutoAlign, RandomPositionsNeverSplitACodePoint) {
  std::mt19937 rng(20240);
  for (uint32_t encoding : {QelEncoding::utf8, QelEncoding::utf16, QelEncoding::utf16_swapped}) {
    const uint32_t unit = QelMbcsTool::get_unit_size(encoding);
    for (uint32_t block : {16u, 64u, 16384u}) {
      std::string bytes;
      // Each code point takes at least one unit, so 30000 of them fill more than one block of
      // 16384, while 3000 are plenty for the small blocks.
      for (uint32_t cp : random_code_points(rng, block == 16384 ? 30000 : 3000))
        encoding == QelEncoding::utf8 ? append_utf8(bytes, cp) : append_utf16le(bytes, cp);
      // Taken before the bytes are swapped. The swap stays inside each unit, so the unit positions
      // found here hold for both byte orders.
      const std::vector<bool> starts = code_point_starts(bytes, unit);
      if (encoding == QelEncoding::utf16_swapped)  // the same text, high byte first
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
      const uint64_t length = bytes.size() / unit;
      Ptr base(new ChunkedText(bytes, encoding, 333));
      // Built directly and not through get_aligned, so that the block size can be chosen. Small
      // blocks put a boundary near nearly every position tried.
      Ptr aligned(new QelTextAutoAlignEnumerator(base.get(), QelEncoding::unspecified, block));
      std::uniform_int_distribution<uint64_t> any(0, length - 1);
      for (int i = 0; i < 3000; ++i) {
        const uint64_t p = any(rng);
        QelDescStr piece;
        uint64_t offset = 0;
        aligned->read_block(p, piece, offset);
        const uint64_t start = p - offset;
        const uint64_t end = start + piece.length();
        ASSERT_LT(offset, uint64_t(piece.length())) << p;
        ASSERT_TRUE(starts[start]) << "block start " << start;
        // The end can equal the length of the text, so this relies on an entry behind the last
        // unit.
        ASSERT_TRUE(starts[end]) << "block end " << end;
        ASSERT_EQ(piece_bytes(piece), bytes.substr(start * unit, (end - start) * unit));
        ASSERT_EQ(aligned->block_start(p), start);
        const uint64_t next = aligned->next_block_position(p);
        ASSERT_GE(next, end);
        if (next < length) {
          // The next position need not be the start of its block, so the test asks for that
          // block's start and compares it with the end of this one.
          ASSERT_EQ(aligned->block_start(next), end) << "next lies in the next block";
        }
        const uint64_t previous = aligned->previous_block_position(p);
        if (start == 0) {
          ASSERT_EQ(previous, npos);
        } else {
          ASSERT_LT(previous, start);
          QelDescStr before;
          // Overwrites the offset of the first block, which is no longer needed because start and
          // end were worked out from it above.
          aligned->read_block(previous, before, offset);
          // The position minus its offset is where the earlier block starts; adding its length
          // must land exactly on this block's start, with no gap or overlap.
          ASSERT_EQ(previous - offset + before.length(), start) << "previous lies in the previous block";
        }
      }
      EXPECT_EQ(piece_bytes(aligned->read_all()), bytes);
    }
  }
}

TEST(TextExcerpt, RangeOfABase) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += char('A' + i % 26);
  Ptr base(new QelDescStrTextEnumerator(utf8_string(bytes)));
  Ptr excerpt(new QelTextEnumeratorExcerpt(base.get(), {10, 5}, true));
  EXPECT_EQ(excerpt->get_length(), 5u);
  EXPECT_TRUE(excerpt->is_aligned());
  char buffer[16] = {};
  uint64_t got = 0;
  excerpt->read(3, buffer, 10, got);
  // Only units 3 and 4 of the five are left, and they are units 13 and 14 of the base. The read
  // must stop at the excerpt's end although the base goes on.
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buffer, 2), bytes.substr(13, 2));
  QelDescStr piece;
  uint64_t offset = 9;
  excerpt->read_block(0, piece, offset);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(piece_bytes(piece), bytes.substr(10, 5));
  // At the excerpt's own length the block is empty, even though the base has text at that place.
  excerpt->read_block(5, piece, offset);
  EXPECT_TRUE(piece.is_empty());
  EXPECT_EQ(excerpt->block_start(3), 0u);
  EXPECT_EQ(piece_bytes(excerpt->read_all()), bytes.substr(10, 5));

  int thrown = 0;
  try {
    // An excerpt does not support stepping between blocks and throws a plain int, which handlers
    // for the library's own errors would not catch. The value is checked here, the type alone
    // below.
    excerpt->previous_block_position(2);
  } catch (int i) {
    thrown = i;
  }
  EXPECT_EQ(thrown, 1);
  EXPECT_THROW(excerpt->next_block_position(2), int);

  Ptr to_end(new QelTextEnumeratorExcerpt(base.get(), {90, npos}, false));
  EXPECT_EQ(to_end->get_length(), 10u);
  // The flag given to the constructor decides this answer. Reading such an excerpt by whole
  // characters goes through get_aligned, as the next check does.
  EXPECT_FALSE(to_end->is_aligned());
  EXPECT_EQ(piece_bytes(to_end->get_aligned()->read_all()), bytes.substr(90));
}

// ---------------------------------------------------------------------------
// The piece cursor

TEST(TextPieceCursor, GrowsWhileEveryPieceIsHeld) {
  Ptr base(new ChunkedText(std::string(100, 'q'), QelEncoding::raw_bytes, 10, true));
  TextPieceCursor cursor(base.get(), 4);
  std::vector<TextPieceCursor::Iterator> held;
  // With blocks of 10, these four positions lie in four different pieces, and each iterator kept
  // in the vector holds its piece against reuse.
  for (uint64_t p : {5, 15, 25, 35}) held.push_back(cursor.at(p));
  EXPECT_EQ(cursor.piece_count(), 4u);
  held.push_back(cursor.at(45));
  EXPECT_EQ(cursor.piece_count(), 5u) << "no piece was free to reuse";
  held.erase(held.begin());  // the piece at 0 is free again
  held.push_back(cursor.at(55));
  EXPECT_EQ(cursor.piece_count(), 5u) << "the free piece was reused";
  // The piece used last stands first in the list: 55 lies in the block at 50.
  EXPECT_EQ(cursor.first_piece()->start, 50u);
  held.clear();
}

TEST(TextPieceCursor, KeepsRecentPiecesAndReusesTheLeastRecent) {
  // The bare pointer is kept for its read counter; the Ptr below owns the object.
  auto* chunked = new ChunkedText(std::string(100, 'q'), QelEncoding::raw_bytes, 10, true);
  Ptr base(chunked);
  TextPieceCursor cursor(base.get(), 4);
  TextPieceCursor::Iterator it;
  // One iterator is moved along, so it holds only the last piece and the other three are free to
  // be reused.
  for (uint64_t p : {0, 10, 20, 30}) cursor.seek(p, it, false);
  EXPECT_EQ(chunked->reads, 4u);
  cursor.seek(5, it, false);  // cached
  EXPECT_EQ(chunked->reads, 4u);
  cursor.seek(40, it, false);  // reuses the piece of 10, the least recently used
  EXPECT_EQ(cursor.piece_count(), 4u);
  std::vector<uint64_t> order;
  for (const auto* p = cursor.first_piece(); p; p = p->next) order.push_back(p->start);
  // After the first four seeks the order is 30, 20, 10, 0. Seeking 5 brings 0 to the front, which
  // leaves 10 last, and 40 then takes over that piece: 40, 0, 30, 20.
  EXPECT_EQ(order, (std::vector<uint64_t>{40, 0, 30, 20}));
  // Backward seeks take the piece holding the code point before.
  cursor.seek(30, it, true);
  EXPECT_EQ(it.position(), 30u);
  // The code point before 30 is at 29, in the piece at 20. That piece is still cached, so the read
  // count stays at 5.
  EXPECT_EQ(cursor.first_piece()->start, 20u);
  EXPECT_EQ(chunked->reads, 5u);
  // Backward seek at position 0 gives the block at 0.
  cursor.seek(0, it, true);
  EXPECT_EQ(it.position(), 0u);
  EXPECT_EQ(cursor.first_piece()->start, 0u);
}

TEST(TextPieceCursor, IteratesCodePointsBothWaysAcrossPieces) {
  std::mt19937 rng(7);
  for (uint32_t encoding : {QelEncoding::utf8, QelEncoding::utf16}) {
    const std::vector<uint32_t> cps = random_code_points(rng, 5000);
    std::string bytes;
    std::vector<uint64_t> positions;
    const uint32_t unit = QelMbcsTool::get_unit_size(encoding);
    for (uint32_t cp : cps) {
      // Notes the position before the code point is appended, in units and not in bytes, since
      // iterators count in units.
      positions.push_back(bytes.size() / unit);
      encoding == QelEncoding::utf8 ? append_utf8(bytes, cp) : append_utf16le(bytes, cp);
    }
    Ptr base(new ChunkedText(bytes, encoding, 100));
    Ptr aligned(new QelTextAutoAlignEnumerator(base.get(), QelEncoding::unspecified, 64));
    TextPieceCursor cursor(aligned.get(), 4);
    TextPieceCursor::Iterator it = cursor.at(0);
    const TextPieceCursor::Iterator end = cursor.at(cursor.length());
    size_t i = 0;
    for (; !(it == end); ++it, ++i) {
      // Guards the index into the expected values; a walk that yields too many code points stops
      // here.
      ASSERT_LT(i, cps.size());
      ASSERT_EQ(it.position(), positions[i]);
      ASSERT_EQ(it.code_point(), cps[i]) << i;
    }
    EXPECT_EQ(i, cps.size());
    EXPECT_EQ(it.position(), bytes.size() / unit);
    while (i > 0) {
      --it;
      --i;
      ASSERT_EQ(it.position(), positions[i]);
      ASSERT_EQ(it.code_point(), cps[i]);
    }
    // A walk over thousands of code points in blocks of 64 must reuse pieces: at most one more
    // than the four asked for may exist, although the end iterator is held all the time.
    EXPECT_LE(cursor.piece_count(), 5u);
    // find_any both ways.
    TextPieceCursor::Iterator probe = cursor.at(0);
    const uint32_t wanted[] = {0x1F600, 0x10348};
    // The expected hits come from a plain search over the code point list, independent of pieces
    // and encodings, and are then turned into unit positions.
    const auto first = std::find_first_of(cps.begin(), cps.end(), std::begin(wanted), std::end(wanted));
    ASSERT_TRUE(probe.find_any(true, wanted, 2));
    EXPECT_EQ(probe.position(), positions[first - cps.begin()]);
    TextPieceCursor::Iterator back = cursor.at(cursor.length());
    const auto last = std::find_first_of(cps.rbegin(), cps.rend(), std::begin(wanted), std::end(wanted));
    ASSERT_TRUE(back.find_any(false, wanted, 2));
    // The hit is a reverse iterator, so its index from the front is the distance to rend less one:
    // a hit on the last element gives size - 1.
    EXPECT_EQ(back.position(), positions[cps.rend() - last - 1]);
    const uint32_t absent[] = {'#'};
    EXPECT_FALSE(probe.find_any(true, absent, 1));
    // A search that fails leaves the iterator at the end and not where it began, so a caller who
    // needs the old position must keep a copy.
    EXPECT_EQ(probe.position(), cursor.length());
  }
}

// A high surrogate before anything but a low surrogate is a code point by
// itself, both ways, and the unit after it is one of its own.
TEST(TextPieceCursor, LoneHighSurrogateIsOneCodePoint) {
  const char16_t units[] = {u'x', 0xD800, u'A', 0xD83D, 0xDE00, 0xDBFF, 0xDBFF, 0xDC00};
  // Eight units give six code points. D83D DE00 is a pair; the first DBFF is followed by another
  // DBFF and stands alone, while the second joins DC00 into 0x10FC00.
  const std::vector<uint32_t> expected = {'x', 0xD800, 'A', 0x1F600, 0xDBFF, 0x10FC00};
  Ptr e(new QelDescStrTextEnumerator(QelDescStr(units, 8)));
  TextPieceCursor cursor(e.get(), 4);
  std::vector<uint32_t> forward;
  // Declared outside the loop, because the backward walk starts from where the forward one ends.
  TextPieceCursor::Iterator it = cursor.at(0);
  for (const TextPieceCursor::Iterator end = cursor.at(cursor.length()); !(it == end); ++it) {
    forward.push_back(it.code_point());
    ASSERT_LE(forward.size(), expected.size());
  }
  EXPECT_EQ(forward, expected);
  std::vector<uint32_t> backward;
  while (it.position() > 0) {
    --it;
    backward.insert(backward.begin(), it.code_point());
  }
  EXPECT_EQ(backward, expected);
}

TEST(TextPieceCursor, CountsEqualRuns) {
  const std::string a = std::string(250000, 'x') + "abc" + std::string(10, 'y');
  const std::string b = std::string(250000, 'x') + "abd" + std::string(10, 'y');
  // Different block sizes make the pieces of the two texts end at different places, so the
  // comparison has to go on in the middle of a piece on either side.
  Ptr ea(new ChunkedText(a, QelEncoding::raw_bytes, 4096));
  Ptr eb(new ChunkedText(b, QelEncoding::raw_bytes, 1000));
  TextPieceCursor ca(ea.get(), 4);
  TextPieceCursor cb(eb.get(), 4);
  uint64_t count = 0;
  std::vector<uint64_t> reports;
  auto sink = [&](uint64_t v) { reports.push_back(v); };
  EXPECT_EQ(TextPieceCursor::count_equal_forward(ca, cb, {0, 0}, nullptr, sink, nullptr, count), 0);
  // The 250000 equal x are followed by "ab" in both texts, then "c" meets "d".
  EXPECT_EQ(count, 250002u);
  EXPECT_EQ(reports, std::vector<uint64_t>{0}) << "without a breaker only the first report";
  const TextPieceCursor::PositionPair ends{250000, 250010};
  EXPECT_EQ(TextPieceCursor::count_equal_forward(ca, cb, {10, 20}, &ends, nullptr, nullptr, count), 0);
  // A starts at 10 and B at 20, and both ranges allow 249990 units. B reaches its "a" after 250000
  // - 20 = 249980 units, while A still has an x there.
  EXPECT_EQ(count, 249980u) << "B's run of x ends first";
  const TextPieceCursor::PositionPair short_ends{1000, 5000};
  EXPECT_EQ(TextPieceCursor::count_equal_forward(ca, cb, {10, 20}, &short_ends, nullptr, nullptr, count), 0);
  // A's range leaves 1000 - 10 = 990 units, B's 5000 - 20 = 4980.
  EXPECT_EQ(count, 990u) << "limited by the shorter range";
  EXPECT_EQ(TextPieceCursor::count_equal_backward(ca, cb, {a.size(), b.size()}, nullptr, nullptr, nullptr, count),
            0);
  // Going back from the ends, the ten y are equal and then "c" meets "d". The ends differ from
  // text to text in general, so they are given as a pair.
  EXPECT_EQ(count, 10u);

  reports.clear();
  int asked = 0;
  // Says yes to the first question and no to the second, so the count is broken off at the second
  // report, at 200000 units. The 77 set beforehand shows that a canceled call leaves the result
  // alone.
  auto go_on = [&] { return ++asked < 2; };
  count = 77;
  EXPECT_EQ(TextPieceCursor::count_equal_forward(ca, cb, {0, 0}, nullptr, sink, go_on, count), QEL_ERR_CANCELED);
  EXPECT_EQ(count, 77u) << "count not set";
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(reports, (std::vector<uint64_t>{0, 200000}));
  // Without this reset the breaker would refuse at its first question, and the backward count
  // would be canceled before it had compared much.
  asked = 0;
  EXPECT_EQ(TextPieceCursor::count_equal_backward(ca, cb, {250000, 250000}, nullptr, sink, go_on, count),
            QEL_ERR_CANCELED);
}

}  // namespace
