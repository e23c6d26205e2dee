#pragma once
// Recognition of conflict files: the sides of a conflict that a
// version-control tool left behind, for the command that opens one file as
// a conflict file.
//
// Two table-driven recognisers. The first looks for well-named sister files
// in the file's folder (the working copy, the base and the incoming
// revisions that Subversion writes beside a conflicted file); the second
// reads the file itself and splits the textual conflict markers that CVS,
// git, Mercurial, Bazaar, Subversion, Perforce or this program write into
// it. Both answer a list of source entries, one per role, that the
// application turns into the sources of a merge.
//
// Every pattern is a regular expression compiled case-insensitively and
// matched against the whole text (the whole file name, the whole line
// without its line end).
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/core/qel_desc_str.h"

// Roles of the entries: 0 left (the user's version), 1 right (the incoming
// version), 2 ancestor (the common base), 3 output (the file that receives
// the merge); 5 is no role in the marker tables.
inline constexpr int32_t kConflictRoleLeft = 0;
inline constexpr int32_t kConflictRoleRight = 1;
inline constexpr int32_t kConflictRoleAncestor = 2;
inline constexpr int32_t kConflictRoleOutput = 3;
inline constexpr int32_t kConflictRoleNone = 5;

// One side of a conflict.
struct SQxConflictSource {
  int32_t role = kConflictRoleNone;
  // Texts whose concatenation is the side's content; empty when the side
  // is a file.
  std::vector<QelDescStr> pieces;
  // The label the markers gave the side, else empty.
  QelDescStr label;
  // The name of the file that holds the side, else empty.
  QelDescStr file_name;

  // The pieces joined.
  QelDescStr text() const;
};

// Sister files of one naming rule: the roles given to its matches in order,
// how many matches it takes, how they are sorted, and the pattern in which
// "$(ROOT_NAME)" stands for the root name.
struct SQxConflictSisterRule {
  std::vector<int32_t> roles;
  uint32_t minimum = 1;
  uint32_t maximum = 1;
  bool numeric = false;    // keys read as base-10 numbers, else texts
  bool ascending = false;  // descending unless set
  QelDescStr pattern;
  int32_t key_group = -1;  // the group that gives a match's sort key; -1 none
};

struct SQxConflictNamingRules {
  QelDescStr name;
  QelDescStr file_patterns;  // ";" between the patterns
  QelDescStr name_pattern;   // group 1 is the root name
  std::vector<SQxConflictSisterRule> sisters;
};

// A marker line of a style: the role whose section follows it, the role
// that owns its label (group 1) and takes the preceding text when no
// section is open, and whether the block may go without it.
struct SQxConflictMarker {
  QelDescStr pattern;
  int32_t section_role = kConflictRoleNone;
  int32_t label_role = kConflictRoleNone;
  bool optional = false;
};

// Markers of a style appear in list order; a block is complete when its
// last marker is found.
struct SQxConflictMarkerStyle {
  QelDescStr name;
  std::vector<SQxConflictMarker> markers;
};

// The built-in rule sets ("Subversion") and marker styles
// ("CVS/git/Mercurial/Bazaar/SVN", "Perforce", "Zephlor"), in the order
// they are tried.
const std::vector<SQxConflictNamingRules>& qx_conflict_naming_rules();
const std::vector<SQxConflictMarkerStyle>& qx_conflict_marker_styles();

// True with the entries of the sides (left, right, ancestor, output as the
// rules give them) when the rule set recognises the file among the names of
// its folder; false (the entries emptied) otherwise. A pattern that does
// not compile throws its QelError.
[[nodiscard]] bool match_conflict_file_names(const QelDescStr& file_name, const std::vector<QelDescStr>& folder_names,
                                             const SQxConflictNamingRules& rules,
                                             std::vector<SQxConflictSource>& entries);

// True with one entry per role found (in role order), each holding its
// side's text in pieces, plus the output entry (role 3, the file name),
// when the text holds at least one complete block of the style; false (the
// entries emptied) otherwise. A pattern that does not compile throws its
// QelError.
[[nodiscard]] bool parse_conflict_markers(const QelDescStr& file_name, const QelDescStr& text,
                                          const SQxConflictMarkerStyle& style,
                                          std::vector<SQxConflictSource>& entries);

// The application's recognition of a conflict file: the naming rule sets in
// table order over the file's name (its last path component) and the names
// of its folder, stopping at the first that matches; then the file's text
// (read on demand, with its encoding detected) against the marker styles in
// table order, stopping at the first that finds a block. False when none
// recognises it. The text reader's QelError passes through.
[[nodiscard]] bool recognize_conflict_file(const QelDescStr& file_name, const std::vector<QelDescStr>& folder_names,
                                           const std::function<QelDescStr()>& read_text,
                                           std::vector<SQxConflictSource>& entries);
