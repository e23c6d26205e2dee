// Merged-chunk records: their attributes in order, the lists of merge status
// files, the reading rules (required members, malformed roles and levels,
// the records of older versions), the resolution codes and the descriptions
// of rejected hunks.
#include "documents/doc_merged_chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "xml/xml_test_util.h"

namespace {

using xml_test::bytes;
using xml_test::utf8;

// Serializes one chunk as a top-level "item" element and returns the text, so the tests can
// compare attribute order and spacing exactly. A failed write is recorded by EXPECT, and the text
// is still returned.
std::string written(const SMergedChunk& chunk) {
  XmlSerializer serializer;
  EXPECT_EQ(chunk.write_xml(serializer, nullptr, QelDescStr(u"item"), false), QEL_OK);
  return bytes(serializer.to_text());
}

// Reads the first element of the text; the code of read_xml.
int32_t read_text(const std::string& text, SMergedChunk& chunk) {
  // A parse failure is recorded with the offending text but does not stop the helper. The caller
  // still gets whatever read_xml returns for the chunk.
  XmlSerializer serializer;
  EXPECT_EQ(serializer.load_text(utf8(text)), QEL_OK) << text;
  // With a null node the element is looked up by name at the top level. The list test below passes
  // the found node and an empty name instead.
  return chunk.read_xml(serializer, nullptr, QelDescStr(u"item"));
}

// The four position attributes in valid form. Their values all differ, so a position read into the
// wrong member would show up in a comparison.
const std::string kPositions = R"(start="3" length="2" inclusive-start="4" inclusive-length="7")";

TEST(DocMergedChunk, WritesEveryAttributeInOrderAndRolesOnlyWhenDefined) {
  SMergedChunk fresh;
  // A default chunk has -1 in all four positions and conflict level 2, which is unresolved.
  // Neither role attribute appears, because both roles are undefined.
  EXPECT_EQ(written(fresh),
            R"(<item start="-1" length="-1" inclusive-start="-1" inclusive-length="-1" hand-edited="no" )"
            R"(merged-inline="no" merged-inclusively="no" conflict-level="2" />)");

  SMergedChunk resolved;
  resolved.start = 10;
  // Zero is a real length and must be written like any other, unlike an undefined role, which is
  // left out.
  resolved.length = 0;
  resolved.inclusive_start = 12;
  resolved.inclusive_length = 5;
  resolved.hand_edited = true;
  resolved.conflict_level = QX_CHUNK_RESOLVED;
  resolved.resolved_by = QelRole::right;
  resolved.resolved_by_second = QelRole::ancestor;
  EXPECT_EQ(written(resolved),
            R"(<item start="10" length="0" inclusive-start="12" inclusive-length="5" hand-edited="yes" )"
            R"(merged-inline="no" merged-inclusively="no" conflict-level="1" conflict-resolved-by="right" )"
            R"(conflict-resolved-by-second="ancestor" />)");
}

TEST(DocMergedChunk, RoundTripsKeepNegativeValuesAndEveryMember) {
  SMergedChunk chunk;
  chunk.start = -1;
  chunk.length = -7;
  // Larger than 32 bits can hold, so narrowing the value anywhere between writing and reading
  // would change it.
  chunk.inclusive_start = 9000000000LL;
  chunk.inclusive_length = -1;
  chunk.merged_inline = true;
  // The highest level the tests read successfully: the next test expects both 4 and -1 to be
  // refused.
  chunk.conflict_level = 3;
  chunk.resolved_by = QelRole::result;
  SMergedChunk back;
  back.resolved_by_second = QelRole::left;  // an absent role reads as undefined
  ASSERT_EQ(read_text(written(chunk), back), QEL_OK);
  EXPECT_EQ(back.start, -1);
  EXPECT_EQ(back.length, -7);
  EXPECT_EQ(back.inclusive_start, 9000000000LL);
  EXPECT_EQ(back.inclusive_length, -1);
  EXPECT_FALSE(back.hand_edited);
  EXPECT_TRUE(back.merged_inline);
  EXPECT_FALSE(back.merged_inclusively);
  EXPECT_EQ(back.conflict_level, 3);
  EXPECT_EQ(back.resolved_by, QelRole::result);
  EXPECT_EQ(back.resolved_by_second, QelRole::undefined);
  // Comparing the two serialized texts covers every attribute that is written, in addition to the
  // member checks above.
  EXPECT_EQ(written(back), written(chunk));
}

TEST(DocMergedChunk, ReadingRefusesMissingAndMalformedMembers) {
  // Leaves out merged-inline, which is optional: the last case below has no such attribute and
  // still reads successfully.
  const std::string flags = R"( hand-edited="no" merged-inclusively="no")";
  // The first three cases each drop a required member (start, hand-edited, conflict-level) and
  // expect the XML node error. The later failures have a value that is present but unusable, or a
  // second role without a first, and expect the bad format error. Flags accept neither "maybe" nor
  // "1".
  struct Case {
    std::string attributes;
    int32_t code;
  } const cases[] = {
      {R"(length="2" inclusive-start="4" inclusive-length="7")" + flags + R"( conflict-level="1")", QEL_ERR_XML_NODE},
      {kPositions + R"( merged-inclusively="no" conflict-level="1")", QEL_ERR_XML_NODE},
      {kPositions + flags, QEL_ERR_XML_NODE},
      {kPositions + flags + R"( conflict-level="4")", QEL_ERR_BAD_FORMAT},
      {kPositions + flags + R"( conflict-level="-1")", QEL_ERR_BAD_FORMAT},
      {kPositions + flags + R"( conflict-level="1" conflict-resolved-by="middle")", QEL_ERR_BAD_FORMAT},
      {kPositions + flags + R"( conflict-level="1" conflict-resolved-by="-unused-")", QEL_ERR_BAD_FORMAT},
      {kPositions + flags + R"( conflict-level="1" conflict-resolved-by-second="left")", QEL_ERR_BAD_FORMAT},
      {kPositions + flags + R"( conflict-level="1" conflict-resolved-by="left" conflict-resolved-by-second="x")",
       QEL_ERR_BAD_FORMAT},
      {kPositions + R"( hand-edited="maybe" conflict-level="1")", QEL_ERR_BAD_FORMAT},
      {kPositions + R"( hand-edited="no" merged-inclusively="1" conflict-level="1")", QEL_ERR_BAD_FORMAT},
      // A second role needs a first, whatever the order of the attributes.
      {kPositions + flags + R"( conflict-level="1" conflict-resolved-by-second="left" conflict-resolved-by="right")",
       QEL_OK},
  };
  for (const Case& c : cases) {
    SMergedChunk chunk;
    EXPECT_EQ(read_text("<item " + c.attributes + "/>", chunk), c.code) << c.attributes;
  }
  // What was read before the failure stays.
  SMergedChunk partial;
  EXPECT_EQ(read_text("<item " + kPositions + flags + R"( conflict-level="9"/>)", partial), QEL_ERR_BAD_FORMAT);
  // The positions are stored before the level is checked, so a failed read leaves the chunk partly
  // filled. Callers must not take an error to mean the chunk is untouched.
  EXPECT_EQ(partial.inclusive_length, 7);
  // The refused 9 is not stored: the level keeps its default of 2.
  EXPECT_EQ(partial.conflict_level, QX_CHUNK_UNRESOLVED);
}

TEST(DocMergedChunk, OlderInclusiveMergesAreRewritten) {
  // Only the first case is rewritten: merged-inline is "yes", merged-inclusively is absent, and
  // the roles are left, then right. Each other case breaks one of these conditions: the attribute
  // is present, the roles are swapped, merged-inline is "no" or absent, or the second role is
  // missing.
  struct Case {
    std::string extra;
    bool rewritten;
  } const cases[] = {
      {R"(merged-inline="yes" conflict-resolved-by="left" conflict-resolved-by-second="right")", true},
      {R"(merged-inline="yes" merged-inclusively="no" conflict-resolved-by="left" conflict-resolved-by-second="right")",
       false},
      {R"(merged-inline="yes" conflict-resolved-by="right" conflict-resolved-by-second="left")", false},
      {R"(merged-inline="no" conflict-resolved-by="left" conflict-resolved-by-second="right")", false},
      {R"(conflict-resolved-by="left" conflict-resolved-by-second="right")", false},
      {R"(merged-inline="yes" conflict-resolved-by="left")", false},
  };
  for (const Case& c : cases) {
    SMergedChunk chunk;
    ASSERT_EQ(read_text("<item " + kPositions + R"( hand-edited="yes" conflict-level="2" )" + c.extra + "/>", chunk),
              QEL_OK)
        << c.extra;
    if (c.rewritten) {
      // The input says level 2 and hand-edited "yes", so the rewrite overrides values that were
      // explicitly in the record. It also clears both roles and sets merged_inclusively, which now
      // carries the meaning alone.
      EXPECT_EQ(chunk.conflict_level, QX_CHUNK_RESOLVED);
      EXPECT_EQ(chunk.resolved_by, QelRole::undefined);
      EXPECT_EQ(chunk.resolved_by_second, QelRole::undefined);
      EXPECT_FALSE(chunk.hand_edited);
      EXPECT_TRUE(chunk.merged_inline);
      EXPECT_TRUE(chunk.merged_inclusively);
      EXPECT_EQ(chunk.get_resolution_code(), QxChunkResolutionCode::kInlineInclusive);
    } else {
      EXPECT_EQ(chunk.conflict_level, QX_CHUNK_UNRESOLVED) << c.extra;
      EXPECT_TRUE(chunk.hand_edited) << c.extra;
      // Takes the expected first role from the input text. The search string matches only the
      // first role's attribute, since in conflict-resolved-by-second the "by" is followed by
      // "-second" and not by the equals sign.
      EXPECT_EQ(chunk.resolved_by, c.extra.find("by=\"right\"") != std::string::npos ? QelRole::right : QelRole::left)
          << c.extra;
    }
  }
}

TEST(DocMergedChunk, ResolutionCodes) {
  // Short aliases that keep each row of the table on one line.
  constexpr int32_t L = QelRole::left, R = QelRole::right, A = QelRole::ancestor, U = QelRole::undefined;
  // The checks have an order: unresolved gives 0, then a hand edit gives 4, then inline merges
  // give 11 to 15 and whole-block ones 5 to 10. Within both groups the inclusive flag wins over
  // the roles, and with two roles their order matters: left then right is 8, right then left is 9.
  // An undefined first role gives 6, the same as right. Levels 0 and 3 are coded like level 1.
  struct Case {
    int32_t level;
    // Spelled in_line because inline is a C++ keyword.
    bool hand, in_line, inclusive;
    int32_t first, second;
    int32_t code;
  } const cases[] = {
      {2, true, true, true, L, R, 0},  // unresolved wins over everything
      {1, true, true, true, L, R, 4},   {1, false, true, true, L, R, 11}, {1, false, true, false, R, U, 13},
      {1, false, true, false, L, U, 12}, {1, false, true, false, R, L, 15}, {1, false, true, false, L, R, 14},
      {1, false, false, true, L, R, 10}, {1, false, false, false, R, L, 9}, {1, false, false, false, L, R, 8},
      {1, false, false, false, L, U, 5}, {1, false, false, false, A, U, 7}, {1, false, false, false, R, U, 6},
      {1, false, false, false, U, U, 6}, {0, false, false, false, L, U, 5}, {3, false, false, false, A, U, 7},
  };
  for (const Case& c : cases) {
    SChunkResolution resolution;
    resolution.conflict_level = c.level;
    resolution.hand_edited = c.hand;
    resolution.merged_inline = c.in_line;
    resolution.merged_inclusively = c.inclusive;
    resolution.resolved_by = c.first;
    resolution.resolved_by_second = c.second;
    EXPECT_EQ(resolution.get_resolution_code(), c.code) << c.level << c.hand << c.in_line << c.inclusive << c.first
                                                        << c.second;
    // Whatever the case had set, a reset must bring the resolution back to unresolved, hence code
    // 0.
    resolution.reset();
    EXPECT_EQ(resolution.get_resolution_code(), 0);
  }
  // A fresh chunk is unresolved; a whole-block resolution with the ancestor is 7.
  SMergedChunk chunk;
  EXPECT_EQ(chunk.get_resolution_code(), 0);
  chunk.conflict_level = QX_CHUNK_RESOLVED;
  chunk.resolved_by = QelRole::ancestor;
  EXPECT_EQ(chunk.get_resolution_code(), QxChunkResolutionCode::kAncestor);
}

TEST(DocMergedChunk, ListsWriteNothingWhenEmptyAndOneItemPerChunk) {
  QxMergedChunkList chunks;
  {
    XmlSerializer serializer;
    XmlSerializer::Node* body = nullptr;
    ASSERT_EQ(serializer.create_child_element(nullptr, QelDescStr(u"body"), &body), QEL_OK);
    // An empty list must not even create its container, so the body stays a childless element.
    EXPECT_EQ(write_merged_chunks(serializer, body, QelDescStr(u"conflicts"), chunks, false, QelDescStr(u"item")),
              QEL_OK);
    EXPECT_EQ(bytes(serializer.to_text()), "<body/>");
  }
  SMergedChunk first;
  first.start = 1;
  SMergedChunk second;
  second.start = 5;
  second.conflict_level = QX_CHUNK_RESOLVED;
  second.resolved_by = QelRole::left;
  chunks.push_back(first);
  chunks.push_back(second);
  XmlSerializer serializer;
  ASSERT_EQ(write_merged_chunks(serializer, nullptr, QelDescStr(u"conflicts"), chunks, false, QelDescStr(u"item")),
            QEL_OK);
  const std::string text = bytes(serializer.to_text());
  // Position 0 means the container opens the text and the first chunk follows it directly. The
  // search for the closing tag below likewise shows that nothing follows the second chunk.
  EXPECT_EQ(text.find("<conflicts><item start=\"1\""), 0u) << text;
  EXPECT_NE(text.find("<item start=\"5\""), std::string::npos) << text;
  EXPECT_NE(text.find("conflict-resolved-by=\"left\" /></conflicts>"), std::string::npos) << text;

  // Read back item by item in document order.
  XmlSerializer reader;
  ASSERT_EQ(reader.load_text(utf8(text)), QEL_OK);
  XmlSerializer::Node* container = nullptr;
  ASSERT_EQ(reader.open_element(nullptr, QelDescStr(u"conflicts"), &container), QEL_OK);
  std::vector<int64_t> starts;
  XmlSerializer::Position cursor = nullptr;
  XmlSerializer::Node* item = nullptr;
  // The cursor is both input and output: null starts at the first child, and each call moves it
  // past the item found. The loop ends on the first code other than QEL_OK.
  while (reader.find_child_element(container, QelDescStr(u"item"), cursor, &cursor, &item) == QEL_OK) {
    SMergedChunk chunk;
    ASSERT_EQ(chunk.read_xml(reader, item, QelDescStr()), QEL_OK);
    starts.push_back(chunk.start);
  }
  EXPECT_EQ(starts, (std::vector<int64_t>{1, 5}));
}

TEST(DocMergedChunk, DescriptionsOfConflictChunks) {
  SMergedChunk chunk;
  chunk.start = 9;
  chunk.length = 3;
  EXPECT_EQ(bytes(SMergedChunk::describe(chunk, 5)),
            "Conflict\noriginal line: 10, near actual line: 15\nStatus: unresolved\n");
  chunk.conflict_level = QX_CHUNK_RESOLVED;
  // Resolved without a role, the status is plain "solved", with no "with ..." part naming a side.
  EXPECT_EQ(bytes(SMergedChunk::describe(chunk, -2)),
            "Conflict\noriginal line: 10, near actual line: 8\nStatus: solved, with 3 lines, modified by hand: no\n");
  chunk.resolved_by = QelRole::ancestor;
  chunk.hand_edited = true;
  EXPECT_EQ(bytes(SMergedChunk::describe(chunk, 0)),
            "Conflict\noriginal line: 10, near actual line: 10\n"
            "Status: solved with ancestor, with 3 lines, modified by hand: yes\n");
  chunk.resolved_by = QelRole::right;
  chunk.resolved_by_second = QelRole::left;
  EXPECT_EQ(bytes(SMergedChunk::describe(chunk, 0)),
            "Conflict\noriginal line: 10, near actual line: 10\n"
            "Status: solved with right and left, with 3 lines, modified by hand: yes\n");
  // Levels other than resolved and unresolved get no status line at all, even though the roles and
  // the hand edit are still set from the steps above.
  for (int32_t level : {0, 3}) {
    chunk.conflict_level = level;
    EXPECT_EQ(bytes(SMergedChunk::describe(chunk, 0)), "Conflict\noriginal line: 10, near actual line: 10\n");
  }
}

}  // namespace
