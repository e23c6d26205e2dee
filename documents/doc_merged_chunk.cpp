/*
 * Turns the resolution state of a merge chunk into a numeric code, XML attributes or a readable
 * description, and restores it from XML. Writing and reading share the attribute names below, and
 * an undefined role is expressed by leaving its attribute out. Reading also recognises records
 * that lack the inclusive flag and converts one combination of them. A serializer failure ends the
 * operation and goes back to the caller, except where an absent attribute has a meaning of its
 * own.
 */
#include "documents/doc_merged_chunk.h"

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "xml/xml_record_list.h"

namespace {

const QelStrLiteral kStart = qel_lit(u"start");
const QelStrLiteral kLength = qel_lit(u"length");
const QelStrLiteral kInclusiveStart = qel_lit(u"inclusive-start");
const QelStrLiteral kInclusiveLength = qel_lit(u"inclusive-length");
const QelStrLiteral kHandEdited = qel_lit(u"hand-edited");
const QelStrLiteral kMergedInline = qel_lit(u"merged-inline");
// Absence of this name is what marks a record as older in read_xml, so renaming it would make
// existing records look old.
const QelStrLiteral kMergedInclusively = qel_lit(u"merged-inclusively");
const QelStrLiteral kConflictLevel = qel_lit(u"conflict-level");
const QelStrLiteral kResolvedBy = qel_lit(u"conflict-resolved-by");
const QelStrLiteral kResolvedBySecond = qel_lit(u"conflict-resolved-by-second");

int32_t malformed() {
  // Drops any description left on the thread, so that the bare code is not reported with the text
  // of an earlier error.
  QelError::clear_thread_description();
  return QEL_ERR_BAD_FORMAT;
}

bool is_defined(int32_t role) { return role != QelRole::undefined; }

// A role attribute: absent leaves the role undefined; present, it must be a
// role key.
int32_t read_role(XmlSerializer& serializer, const XmlSerializer::Node* element, const QelDescStr& name,
                  int32_t& role, bool& present) {
  QelDescStr text;
  const int32_t result = serializer.read_attribute(element, name, text);
  present = result == QEL_OK;
  // Absence is a normal case here, so the description of the failed lookup is cleared before
  // success is returned.
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    role = QelRole::undefined;
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  // Parsed into a local, so a text that is no role key leaves the caller's role as it was.
  int32_t value = QelRole::undefined;
  if (!qel_parse_role_key(text, value)) return malformed();
  role = value;
  return QEL_OK;
}

QelDescStr decimal(int64_t value) {
  QelDescStr text;
  (void)text.append_int64(value, 10);
  return text;
}

int32_t write_item(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& element_name,
                   const SMergedChunk& chunk, uint32_t force) {
  return chunk.write_xml(serializer, item, element_name, force != 0);
}

}  // namespace

// The order of the tests sets the precedence: unresolved hides everything, then a hand edit hides
// how the chunk was merged. Levels 0 and 3 are coded like a resolved chunk.
int32_t SChunkResolution::get_resolution_code() const {
  namespace code = QxChunkResolutionCode;
  if (conflict_level == QX_CHUNK_UNRESOLVED) return code::kUnresolved;
  if (hand_edited) return code::kHandEdited;
  const bool second = is_defined(resolved_by_second);
  // Only left is told apart in the two-sided and inline cases. With merged_inline set, right then
  // left gives 15, and ancestor alone gives 13, the same as right.
  const bool left_first = resolved_by == QelRole::left;
  if (merged_inline) {
    if (merged_inclusively) return code::kInlineInclusive;
    if (!second) return left_first ? code::kInlineLeft : code::kInlineRight;
    return left_first ? code::kInlineLeftThenRight : code::kInlineRightThenLeft;
  }
  if (merged_inclusively) return code::kInclusive;
  if (second) return left_first ? code::kLeftThenRight : code::kRightThenLeft;
  if (left_first) return code::kLeft;
  if (resolved_by == QelRole::ancestor) return code::kAncestor;
  return code::kRight;
}

int32_t SMergedChunk::write_xml(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name, bool /*force*/) const {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  const struct {
    const QelStrLiteral& name;
    int64_t value;
  } positions[] = {{kStart, start}, {kLength, length}, {kInclusiveStart, inclusive_start},
                   {kInclusiveLength, inclusive_length}};
  for (const auto& position : positions) {
    // An unset position is written too, as -1, because read_xml fails on a record without it.
    result = serializer.write_int64(element, QelDescStr(position.name), position.value, true);
    if (qel_is_error(result)) return result;
  }
  const struct {
    const QelStrLiteral& name;
    bool value;
  } flags[] = {{kHandEdited, hand_edited}, {kMergedInline, merged_inline}, {kMergedInclusively, merged_inclusively}};
  for (const auto& flag : flags) {
    result = serializer.write_bool(element, QelDescStr(flag.name), flag.value, true);
    if (qel_is_error(result)) return result;
  }
  result = serializer.write_int(element, QelDescStr(kConflictLevel), conflict_level, true);
  if (qel_is_error(result)) return result;
  // An undefined role must be left out: read_role turns absence back into undefined but rejects a
  // text that is no role key.
  if (is_defined(resolved_by)) {
    result = serializer.write_string(element, QelDescStr(kResolvedBy), qel_get_role_key(resolved_by), true);
    if (qel_is_error(result)) return result;
  }
  if (is_defined(resolved_by_second)) {
    result =
        serializer.write_string(element, QelDescStr(kResolvedBySecond), qel_get_role_key(resolved_by_second), true);
    if (qel_is_error(result)) return result;
  }
  // With an empty name the attributes went onto parent itself, which is the caller's to end.
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

int32_t SMergedChunk::read_xml(XmlSerializer& serializer, XmlSerializer::Node* node, const QelDescStr& element_name) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(node, element_name, &element);
  if (qel_is_error(result)) return result;
  // The pairs hold member pointers, so each value lands in the chunk as soon as it is read. A
  // caller that needs all or nothing should read into a temporary chunk.
  for (auto [name, member] : {std::pair{&kStart, &start}, std::pair{&kLength, &length},
                              std::pair{&kInclusiveStart, &inclusive_start},
                              std::pair{&kInclusiveLength, &inclusive_length}}) {
    result = serializer.read_int64(element, QelDescStr(*name), *member);
    if (qel_is_error(result)) return result;
  }
  result = serializer.read_bool(element, QelDescStr(kHandEdited), hand_edited);
  if (qel_is_error(result)) return result;
  result = serializer.read_bool(element, QelDescStr(kMergedInline), merged_inline, false);
  if (qel_is_error(result)) return result;
  // Older versions wrote no "merged-inclusively".
  result = serializer.read_bool(element, QelDescStr(kMergedInclusively), merged_inclusively);
  const bool older_record = result == QEL_ERR_XML_NODE;
  if (older_record) {
    QelError::clear_thread_description();
    merged_inclusively = false;
  } else if (qel_is_error(result)) {
    return result;
  }
  int32_t level = 0;
  result = serializer.read_int(element, QelDescStr(kConflictLevel), level);
  if (qel_is_error(result)) return result;
  // Checked before it is stored, so conflict_level never takes an outside value from a file: 3 is
  // kept, 4 is a bad format.
  if (level < 0 || level > 3) return malformed();
  conflict_level = level;
  bool first_present = false;
  result = read_role(serializer, element, QelDescStr(kResolvedBy), resolved_by, first_present);
  if (qel_is_error(result)) return result;
  QelDescStr second_text;
  result = serializer.read_attribute(element, QelDescStr(kResolvedBySecond), second_text);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    resolved_by_second = QelRole::undefined;
  } else if (qel_is_error(result)) {
    return result;
  } else {
    int32_t second = QelRole::undefined;
    // A second role only has meaning after a first, so even a valid key is refused when
    // resolved_by is undefined. That is why this attribute does not go through read_role.
    if (!is_defined(resolved_by) || !qel_parse_role_key(second_text, second)) return malformed();
    resolved_by_second = second;
  }
  // An inclusive merge of an older version was stored as left then right.
  if (older_record && merged_inline && resolved_by == QelRole::left && resolved_by_second == QelRole::right) {
    conflict_level = QX_CHUNK_RESOLVED;
    resolved_by = QelRole::undefined;
    resolved_by_second = QelRole::undefined;
    hand_edited = false;
    merged_inline = true;
    merged_inclusively = true;
  }
  return QEL_OK;
}

QelDescStr SMergedChunk::describe(const SMergedChunk& chunk, int64_t line_offset) {
  QelDescStr text;
  qel_translate(u"Conflict\noriginal line: $0, near actual line: $1\n")
      .parameterize_args(text, 2, decimal(chunk.start + 1), decimal(chunk.start + line_offset + 1));
  if (chunk.conflict_level == QX_CHUNK_UNRESOLVED) {
    text += qel_translate(u"Status: unresolved\n");
  } else if (chunk.conflict_level == QX_CHUNK_RESOLVED) {
    // The number of defined roles picks the text. With one role only $0 is named, which relies on
    // resolved_by being the one defined, as read_xml ensures. An inclusive merge converted from an
    // older record has no roles and takes the first text.
    const int32_t roles = (is_defined(chunk.resolved_by) ? 1 : 0) + (is_defined(chunk.resolved_by_second) ? 1 : 0);
    static const char16_t* const kStatus[] = {
        u"Status: solved, with $2 lines, modified by hand: $3\n",
        u"Status: solved with $0, with $2 lines, modified by hand: $3\n",
        u"Status: solved with $0 and $1, with $2 lines, modified by hand: $3\n",
    };
    QelDescStr status;
    // The same four arguments serve all three texts, so their order must match the $ numbers even
    // where a text skips some.
    qel_translate(kStatus[roles])
        .parameterize_args(status, 4, qel_get_role_display_name(chunk.resolved_by),
                           qel_get_role_display_name(chunk.resolved_by_second), decimal(chunk.length),
                           qel_translate(chunk.hand_edited ? u"yes" : u"no"));
    text += status;
  }
  return text;
}

int32_t write_merged_chunks(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& container_name,
                            const QxMergedChunkList& chunks, bool force, const QelDescStr& item_name) {
  // The list writer hands its flag word to write_item, which turns it back into a bool; write_xml
  // ignores it, so force does not change the attributes of an item.
  return write_record_list<write_item>(serializer, parent, container_name, chunks, force ? 1u : 0u, item_name);
}
