#pragma once
// The records a text comparison is configured by: the comparison options
// the document hands to the engine, the conflict markers and escapement that
// belong to them, and the settings of one merged-text request. Their XML
// forms belong to the options library, which stands above this one.
#include <cstdint>

#include "diff/text/qel_lcs_input.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_storage.h"

// Conflict markers, marker masks and the escapement of framed texts.
struct SInclusiveTextLookAndFeel {
  enum TextEscapement : int32_t { kEscapeNone = 0, kEscapeXml = 1 };

  QelDescStr conflict_after_left{qel_lit("<<<<<<<<<<<<<<<<")};
  QelDescStr conflict_after_ancestor{qel_lit("----------------")};
  QelDescStr conflict_after_right{qel_lit(">>>>>>>>>>>>>>>>")};
  QelDescStr inline_conflict_after_left{qel_lit(" <<< ")};
  QelDescStr inline_conflict_after_ancestor{qel_lit(" ||| ")};
  QelDescStr inline_conflict_after_right{qel_lit(" >>> ")};
  QelDescStr conflict_before_left{qel_lit("<<<<<<<<<<<<<<<<")};
  QelDescStr conflict_before_ancestor{qel_lit("----------------")};
  QelDescStr conflict_before_right{qel_lit(">>>>>>>>>>>>>>>>")};
  QelDescStr inline_conflict_before_left{qel_lit(" <<< ")};
  QelDescStr inline_conflict_before_ancestor{qel_lit(" ||| ")};
  QelDescStr inline_conflict_before_right{qel_lit(" >>> ")};
  // Bit s: marker before the lines of side s; bit s + 3: after them.
  int32_t conflict_markers2 = 27;  // two-way merges, sides 0 left and 1 right
  int32_t conflict_markers3 = 43;  // three-way merges, 0 ancestor, 1 left, 2 right
  int32_t text_escapement = kEscapeNone;

  // The twelve markers (compared as text, whatever their encodings) and
  // both masks; the escapement takes no part.
  bool is_equal(const SInclusiveTextLookAndFeel& other) const {
    const auto same = [](const QelDescStr& a, const QelDescStr& b) { return a.compare(b) == 0; };
    return same(conflict_after_left, other.conflict_after_left) &&
           same(conflict_after_ancestor, other.conflict_after_ancestor) &&
           same(conflict_after_right, other.conflict_after_right) &&
           same(inline_conflict_after_left, other.inline_conflict_after_left) &&
           same(inline_conflict_after_ancestor, other.inline_conflict_after_ancestor) &&
           same(inline_conflict_after_right, other.inline_conflict_after_right) &&
           same(conflict_before_left, other.conflict_before_left) &&
           same(conflict_before_ancestor, other.conflict_before_ancestor) &&
           same(conflict_before_right, other.conflict_before_right) &&
           same(inline_conflict_before_left, other.inline_conflict_before_left) &&
           same(inline_conflict_before_ancestor, other.inline_conflict_before_ancestor) &&
           same(inline_conflict_before_right, other.inline_conflict_before_right) &&
           conflict_markers2 == other.conflict_markers2 && conflict_markers3 == other.conflict_markers3;
  }
};

// The part of the comparison options that a comparison copies as one block:
// the six matching flags of the line comparator, then the merge members.
struct STextComparisonBlock : SQelTextOptions {
  // Two-way: 1 left, 2 right. Three-way: 0 ancestor, 1 left, 2 right.
  int32_t equivalent_texts_source_side2 = 1;
  int32_t equivalent_texts_source_side3 = 1;
  // Three-way: ancestor lines under which neighbouring one-sided changes
  // conflict; -1 every one-sided change, -2 every region.
  int32_t security_space = 0;

  // The six flags the line comparator takes.
  const SQelTextOptions& text_options() const { return *this; }
  friend bool operator==(const STextComparisonBlock&, const STextComparisonBlock&) = default;
};

// The text comparison options, members in their stored order.
struct STextComparisonOptions : STextComparisonBlock {
  bool line_level = true;
  bool word_level = true;
  bool char_level = false;
  SInclusiveTextLookAndFeel inclusive_text_look_and_feel;
  int32_t join_if_nb_less = 3;
  bool ignore_ignorable_lines = true;

  // Every member, the look and feel included.
  bool is_equal(const STextComparisonOptions& other) const {
    return is_comparison_equal(other) && inclusive_text_look_and_feel.is_equal(other.inclusive_text_look_and_feel) &&
           inclusive_text_look_and_feel.text_escapement == other.inclusive_text_look_and_feel.text_escapement;
  }
  // Every member but the look and feel: equal options need no new comparison.
  bool is_comparison_equal(const STextComparisonOptions& other) const {
    return static_cast<const STextComparisonBlock&>(*this) == other && line_level == other.line_level &&
           word_level == other.word_level && char_level == other.char_level &&
           join_if_nb_less == other.join_if_nb_less && ignore_ignorable_lines == other.ignore_ignorable_lines;
  }
};

// One request for merged text.
struct SMergedTextSettings : SInclusiveTextLookAndFeel {
  // A conflict block written: its first line and its number of lines and
  // markers. Entries of a new chunk read (0, -1).
  struct SConflictRange {
    int32_t first = 0;
    int32_t count = -1;
  };
  using ConflictRangeList = CombStorageS<SConflictRange>;
  static constexpr int32_t kOwnDelimiters = 100;

  SMergedTextSettings() = default;
  explicit SMergedTextSettings(const SInclusiveTextLookAndFeel& look) : SInclusiveTextLookAndFeel(look) {}

  // A line delimiter kind of the text streams, or 100: every line keeps its own.
  int32_t line_delimiter = kOwnDelimiters;
  bool end_with_delimiter = true;
  bool allow_conflicts = false;
  bool mark_conflicts = false;
  // Receives one range per conflict block when set; owned by the caller.
  ConflictRangeList* conflict_ranges = nullptr;
  // -1: every change; else the only change a two-way rebuild writes.
  int32_t only_change = -1;
  // Receives, when set, bit 1 << side for each side (0 ancestor, 1 left,
  // 2 right) from which a line holding a unit above 0x7F was written: what
  // a caller that must not change such a line's bytes checks line by line.
  uint32_t* non_ascii_sides = nullptr;
};
