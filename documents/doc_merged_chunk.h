#pragma once
// The record the text document keeps for one difference or conflict of its
// current merge work: where the chunk lies in the result text and in the
// automatic merge text (the default inclusive result, every conflict with
// its markers), whether and how it was resolved, and whether the user
// edited it by hand. The resolution part is shared with the coordinator's
// difference groups and the resolution commands. Merge status files keep
// the list in "conflicts", one "item" per chunk.
//
// XML attributes, in the order they are written: "start", "length",
// "inclusive-start", "inclusive-length" (decimal, -1 when unset),
// "hand-edited", "merged-inline", "merged-inclusively" ("yes"/"no"),
// "conflict-level" (0 to 3), then "conflict-resolved-by" and
// "conflict-resolved-by-second" (role keys), each only when its role is
// defined.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "foundation/text/qel_roles.h"
#include "xml/xml_serializer.h"

// Conflict levels: 2 an unresolved conflict, 1 resolved; 0 and 3 are kept
// as they are.
inline constexpr int32_t QX_CHUNK_RESOLVED = 1;
inline constexpr int32_t QX_CHUNK_UNRESOLVED = 2;

// The resolution codes scripts read (get_resolution_code). 1 to 3 are never
// produced.
namespace QxChunkResolutionCode {
inline constexpr int32_t kUnresolved = 0;
inline constexpr int32_t kHandEdited = 4;
inline constexpr int32_t kLeft = 5;                  // whole block, left side
inline constexpr int32_t kRight = 6;                 // whole block, right side (or any other role)
inline constexpr int32_t kAncestor = 7;              // whole block, ancestor side
inline constexpr int32_t kLeftThenRight = 8;         // both sides, left first
inline constexpr int32_t kRightThenLeft = 9;         // both sides, the other first
inline constexpr int32_t kInclusive = 10;            // all sides with markers
inline constexpr int32_t kInlineInclusive = 11;
inline constexpr int32_t kInlineLeft = 12;           // in line, favouring left
inline constexpr int32_t kInlineRight = 13;          // in line, favouring the other side
inline constexpr int32_t kInlineLeftThenRight = 14;
inline constexpr int32_t kInlineRightThenLeft = 15;
}  // namespace QxChunkResolutionCode

struct SChunkResolution {
  // Flags no, level 2, both roles undefined.
  void reset() { *this = SChunkResolution(); }
  int32_t get_resolution_code() const;

  bool hand_edited = false;
  bool merged_inline = false;
  bool merged_inclusively = false;
  int32_t conflict_level = QX_CHUNK_UNRESOLVED;
  int32_t resolved_by = QelRole::undefined;
  int32_t resolved_by_second = QelRole::undefined;
};

struct SMergedChunk : SChunkResolution {
  // The attributes on the element named below parent (empty: on parent
  // itself). Every attribute but the two roles is always written, whatever
  // the force flag. 0 or the serializer's first failure.
  int32_t write_xml(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                    bool force) const;
  // Reads them back. The four positions, "hand-edited" and
  // "conflict-level" are required (QEL_ERR_XML_NODE when absent); a level
  // outside 0 to 3, a role text that is no role key, or a second role
  // without a first give QEL_ERR_BAD_FORMAT. What was read before a failure
  // stays. A record of an older version (no "merged-inclusively",
  // "merged-inline" yes, roles left then right) becomes an inclusive merge.
  int32_t read_xml(XmlSerializer& serializer, XmlSerializer::Node* node, const QelDescStr& element_name);
  // The description of a conflict chunk in the rejected hunks of a patch:
  // "Conflict\noriginal line: ..., near actual line: ...\n" and, for levels
  // 1 and 2, its status line (translated).
  static QelDescStr describe(const SMergedChunk& chunk, int64_t line_offset);

  // The line range in the current result text.
  int64_t start = -1;
  int64_t length = -1;
  // The line range in the automatic merge text.
  int64_t inclusive_start = -1;
  int64_t inclusive_length = -1;
};

// The chunks of a document in result order.
using QxMergedChunkList = CQELList<SMergedChunk>;

// The list in the container element, one item element per chunk; an empty
// list writes nothing at all. The first failure ends the writing.
int32_t write_merged_chunks(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& container_name,
                            const QxMergedChunkList& chunks, bool force, const QelDescStr& item_name);
