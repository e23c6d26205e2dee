/*
 * Finds the sides of a conflict, first from the names beside a file, then from marker lines inside
 * it. In the first way the root name taken from the file's own name goes into one pattern per
 * sister, and the matches are sorted and given roles; in the second a scan over the lines collects
 * complete blocks and then rebuilds each side's full text around them. recognize_conflict_file
 * runs the two in that order and reads the text only when the names tell nothing. Both work on
 * shared constant tables and empty the caller's entries before they start.
 */
#include "documents/doc_conflict_files.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_regex.h"

namespace {

using Qel::RegularExpression;

constexpr uint64_t kNoGroup = static_cast<uint64_t>(-1);

// The tables as the program stores them; the patterns are written here
// exactly as they are kept (a backslash is one character of the pattern).
std::vector<SQxConflictNamingRules> make_naming_rules() {
  SQxConflictNamingRules subversion;
  subversion.name = QEL_STR(u"Subversion");
  subversion.file_patterns = QEL_STR(u"*.mine;*.working");
  // The lazy group leaves as much as it can to the optional suffix: "a.txt.merge-left.r5" gives
  // "a.txt", and a name without a suffix is its own root. A greedy group would take the whole name
  // each time.
  subversion.name_pattern =
      QEL_STR(u"(.*?)(?:\\.mine|\\.r\\d+|\\.working|\\.merge-left\\.r\\d+|\\.merge-right\\.r\\d+)?");
  SQxConflictSisterRule mine;
  // The default minimum and maximum of 1 hold here: with both a ".mine" and a ".working" beside
  // the file, the second match fails the whole rule set.
  mine.pattern = QEL_STR(u"$(ROOT_NAME)\\.(?:mine|working)");
  mine.roles = {kConflictRoleLeft};
  SQxConflictSisterRule revisions;
  revisions.pattern = QEL_STR(u"$(ROOT_NAME)(?:\\.merge-left|\\.merge-right)?\\.r(\\d+)");
  // The sort is descending by revision number, so of ".r9" and ".r12" the latter becomes the right
  // side and ".r9" the ancestor; read as texts they would come out the other way round. A lone
  // revision becomes the right side and no ancestor entry is made.
  revisions.roles = {kConflictRoleRight, kConflictRoleAncestor};
  revisions.maximum = 2;
  revisions.key_group = 1;
  revisions.numeric = true;
  SQxConflictSisterRule output;
  // The root name itself must be in the folder too, or the rule set fails.
  output.pattern = QEL_STR(u"$(ROOT_NAME)");
  output.roles = {kConflictRoleOutput};
  subversion.sisters = {mine, revisions, output};
  return {subversion};
}

SQxConflictMarker marker(const QelDescStr& pattern, int32_t section_role, int32_t label_role, bool optional) {
  SQxConflictMarker m;
  m.pattern = pattern;
  m.section_role = section_role;
  m.label_role = label_role;
  m.optional = optional;
  return m;
}

std::vector<SQxConflictMarkerStyle> make_marker_styles() {
  constexpr int32_t none = kConflictRoleNone;
  SQxConflictMarkerStyle common;
  common.name = QEL_STR(u"CVS/git/Mercurial/Bazaar/SVN");
  common.markers = {marker(QEL_STR(u"<{4,}\\s+(.+)"), kConflictRoleLeft, none, false),
                    marker(QEL_STR(u"\\|{4,}\\s*(.*)"), kConflictRoleAncestor, none, true),
                    marker(QEL_STR(u"={4,}.*"), kConflictRoleRight, none, false),
                    marker(QEL_STR(u">{4,}\\s+(.+)"), none, kConflictRoleRight, false)};
  SQxConflictMarkerStyle perforce;
  perforce.name = QEL_STR(u"Perforce");
  perforce.markers = {marker(QEL_STR(u">{4,} ORIGINAL\\s+(.+)"), kConflictRoleAncestor, none, true),
                      marker(QEL_STR(u"={4,} THEIR\\s+(.+)"), kConflictRoleRight, none, false),
                      marker(QEL_STR(u"={4,} YOURS?\\s+(.+)"), kConflictRoleLeft, none, false),
                      marker(QEL_STR(u"<{4,}\\s*"), none, kConflictRoleRight, false)};
  SQxConflictMarkerStyle own;
  own.name = QEL_STR(u"Zephlor");
  // A row of dashes fits both the third and the fourth marker. List order decides: after the left
  // side the first such row opens the ancestor and the next row of dashes or ">" the right side,
  // while a row of ">" straight after the left side skips the ancestor.
  own.markers = {marker(QEL_STR(u"<{10,}\\s*"), kConflictRoleLeft, none, false),
                 marker(QEL_STR(u"<{10,}\\s*"), none, kConflictRoleLeft, true),
                 marker(QEL_STR(u"-{10,}\\s*"), kConflictRoleAncestor, none, true),
                 marker(QEL_STR(u"[->]{10,}\\s*"), kConflictRoleRight, none, false),
                 marker(QEL_STR(u">{10,}\\s*"), none, kConflictRoleRight, false)};
  return {common, perforce, own};
}

RegularExpression compile_or_throw(const QelDescStr& pattern) {
  RegularExpression expression;
  // The compiler leaves its description as the thread's last one.
  if (const int32_t code = expression.compile(pattern, RegularExpression::case_insensitive)) throw QelError(code);
  return expression;
}

std::u16string wide_units(const QelDescStr& text) {
  QelDescStr wide = text.to_wide();
  const int64_t length = wide.length();
  return length > 0 ? std::u16string(wide.wc_str(), static_cast<size_t>(length)) : std::u16string();
}

QelDescStr from_units(const std::u16string& units) {
  return QelDescStr(units.data(), static_cast<int64_t>(units.size()));
}

// Group 1 of a match (empty when the pattern has none or it took no part).
QelDescStr group_text(const QelDescStr& text, const RegularExpression::Results& results, uint32_t group) {
  QelDescStr out;
  if (results.count() <= group) return out;
  const RegularExpression::Range& range = *results.item(group);
  if (range.count == kNoGroup || range.start == kNoGroup) return out;
  out.assign_mid(text, static_cast<int64_t>(range.start), static_cast<int64_t>(range.count));
  return out;
}

// Keys of the numeric sort: base-10 numbers of any length, compared
// exactly (no overflow): leading zeros dropped, then by length, then digit
// by digit. A key that is not all digits compares as text after them.
int compare_numeric(const std::u16string& a, const std::u16string& b) {
  const auto digits = [](const std::u16string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  };
  const bool da = digits(a), db = digits(b);
  if (!da || !db) {
    if (da != db) return da ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // A number of zeros only has no first non-zero digit; the min turns npos into the length, which
  // leaves no digits, so "000" equals "0". "0012" against "9" leaves two digits against one and is
  // the greater.
  const size_t za = std::min(a.find_first_not_of(u'0'), a.size());
  const size_t zb = std::min(b.find_first_not_of(u'0'), b.size());
  const size_t la = a.size() - za, lb = b.size() - zb;
  if (la != lb) return la < lb ? -1 : 1;
  const int c = a.compare(za, la, b, zb, lb);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

struct SisterMatch {
  QelDescStr name;
  std::u16string key;
};

// The stable sort of the matches by key (an insertion sort).
void sort_matches(std::vector<SisterMatch>& matches, const SQxConflictSisterRule& rule) {
  // The order is strict in both directions: neither of two equal keys comes before the other, so
  // they keep their folder order.
  const auto before = [&rule](const SisterMatch& a, const SisterMatch& b) {
    const int c = rule.numeric ? compare_numeric(a.key, b.key) : (a.key < b.key ? -1 : (a.key == b.key ? 0 : 1));
    return rule.ascending ? c < 0 : c > 0;
  };
  for (size_t i = 1; i < matches.size(); ++i) {
    SisterMatch item = std::move(matches[i]);
    size_t j = i;
    while (j > 0 && before(item, matches[j - 1])) {
      matches[j] = std::move(matches[j - 1]);
      --j;
    }
    matches[j] = std::move(item);
  }
}

std::u16string replace_all(std::u16string text, const std::u16string& what, const std::u16string& with) {
  // The search goes on behind the inserted text, so a replacement that holds the searched text is
  // not replaced again. The searched text must not be empty, or the loop would not end.
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Every rule of the set must find a fitting number of names. With "a.txt", "a.txt.mine",
// "a.txt.r9" and "a.txt.r12" in the folder, opening any of the four gives root "a.txt" and the
// same entries: left ".mine", right ".r12", ancestor ".r9", output "a.txt". On false or a throw
// the entries may hold a part of the sides; match_conflict_file_names clears them.
bool match_sisters(const QelDescStr& file_name, const std::vector<QelDescStr>& folder_names,
                   const SQxConflictNamingRules& rules, std::vector<SQxConflictSource>& entries) {
  const RegularExpression name_pattern = compile_or_throw(rules.name_pattern);
  RegularExpression::Results results;
  if (!name_pattern.match(file_name, &results, 0)) return false;
  // Escaping makes the root's own characters literal; without it the dot of "a.txt" would also let
  // "a_txt" match.
  const std::u16string root = wide_units(RegularExpression::escape(group_text(file_name, results, 1)));
  for (const SQxConflictSisterRule& rule : rules.sisters) {
    const RegularExpression sister =
        compile_or_throw(from_units(replace_all(wide_units(rule.pattern), u"$(ROOT_NAME)", root)));
    std::vector<SisterMatch> matches;
    for (const QelDescStr& name : folder_names) {
      if (!sister.match(name, &results, 0)) continue;
      // Asked before the name is added, so with a maximum of 2 the third match rejects the whole
      // set instead of being dropped.
      if (matches.size() >= rule.maximum) return false;
      SisterMatch match;
      match.name = name;
      if (rule.key_group >= 0) match.key = wide_units(group_text(name, results, static_cast<uint32_t>(rule.key_group)));
      matches.push_back(std::move(match));
    }
    if (matches.size() < rule.minimum) return false;
    if (matches.size() > 1) sort_matches(matches, rule);
    for (size_t k = 0; k < matches.size() && k < rule.roles.size(); ++k) {
      SQxConflictSource entry;
      entry.role = rule.roles[k];
      entry.file_name = matches[k].name;
      entries.push_back(std::move(entry));
    }
  }
  return true;
}

// A line of the text in code units: where it starts, where its content
// ends (before "\n" or "\r\n") and where the next line starts.
struct Line {
  int64_t start;
  int64_t content_end;
  int64_t end;
};

// "ab\r\nc" gives {0, 2, 4} and {4, 5, 5}. A text that ends in "\n" adds no empty last line, and a
// "\r" not followed by "\n" stays content.
std::vector<Line> split_lines(QelDescStr& text) {
  std::vector<Line> lines;
  const char16_t* units = text.wc_str();
  const int64_t length = text.length();
  int64_t start = 0;
  for (int64_t i = 0; i < length; ++i) {
    if (units[i] != u'\n') continue;
    const int64_t content_end = (i > start && units[i - 1] == u'\r') ? i - 1 : i;
    lines.push_back({start, content_end, i + 1});
    start = i + 1;
  }
  if (start < length) lines.push_back({start, length, length});
  return lines;
}

QelDescStr slice(const QelDescStr& text, int64_t from, int64_t to) {
  QelDescStr out;
  if (to > from) out.assign_mid(text, from, to - from);
  return out;
}

struct Block {
  int64_t start = 0;  // the first marker line's start
  int64_t end = 0;    // the start of the line after the last marker
  std::map<int32_t, QelDescStr> sections;
};

}  // namespace

QelDescStr SQxConflictSource::text() const {
  QelDescStr out;
  for (const QelDescStr& piece : pieces) out += piece;
  return out;
}

const std::vector<SQxConflictNamingRules>& qx_conflict_naming_rules() {
  static const std::vector<SQxConflictNamingRules> rules = make_naming_rules();
  return rules;
}

const std::vector<SQxConflictMarkerStyle>& qx_conflict_marker_styles() {
  static const std::vector<SQxConflictMarkerStyle> styles = make_marker_styles();
  return styles;
}

bool match_conflict_file_names(const QelDescStr& file_name, const std::vector<QelDescStr>& folder_names,
                               const SQxConflictNamingRules& rules, std::vector<SQxConflictSource>& entries) {
  entries.clear();
  try {
    if (match_sisters(file_name, folder_names, rules, entries)) return true;
  } catch (...) {  // nothing half matched is left to the caller
    entries.clear();
    throw;
  }
  entries.clear();
  return false;
}

// A scan over the lines cuts out the blocks, then each side is put together from what lies around
// them. For the first style the lines "a", "<<<< x", "b", "====", "c", ">>>> y", "d" give the left
// side a, b, d with label x and the right side a, c, d with label y.
bool parse_conflict_markers(const QelDescStr& file_name, const QelDescStr& text, const SQxConflictMarkerStyle& style,
                            std::vector<SQxConflictSource>& entries) {
  entries.clear();
  std::vector<RegularExpression> patterns;
  patterns.reserve(style.markers.size());
  for (const SQxConflictMarker& m : style.markers) patterns.push_back(compile_or_throw(m.pattern));
  if (patterns.empty()) return false;

  QelDescStr wide = text.to_wide();
  const std::vector<Line> lines = split_lines(wide);
  std::vector<Block> blocks;
  std::map<int32_t, QelDescStr> labels;
  RegularExpression::Results results;

  size_t next_line = 0;
  while (next_line < lines.size()) {
    Block block;
    std::map<int32_t, QelDescStr> block_labels;
    size_t expected = 0;
    bool started = false;
    bool complete = false;
    int32_t open_role = kConflictRoleNone;
    int64_t section_start = 0;
    size_t li = next_line;
    for (; li < lines.size() && !complete; ++li) {
      const Line& line = lines[li];
      const QelDescStr content = slice(wide, line.start, line.content_end);
      size_t taken = patterns.size();
      // Tries the marker expected next and, past optional ones, those behind it up to the first
      // required one. Without a base section "=======" fails the optional "|" marker at index 1
      // and is taken at index 2. A line that fits none of them stays text of the open section.
      for (size_t j = expected; j < patterns.size(); ++j) {
        if (patterns[j].match(content, &results, 0)) {
          taken = j;
          break;
        }
        if (!style.markers[j].optional) break;
      }
      if (taken == patterns.size()) continue;
      const SQxConflictMarker& m = style.markers[taken];
      if (!started) {
        started = true;
        block.start = line.start;
      } else {
        // The lines since the last marker go to the open section, else to the new marker's label
        // role; with neither they are dropped, as after the second Zephlor marker.
        const int32_t owner = open_role != kConflictRoleNone ? open_role : m.label_role;
        if (owner != kConflictRoleNone) block.sections[owner] += slice(wide, section_start, line.start);
      }
      QelDescStr label = group_text(content, results, 1);
      label.trim_spaces();
      if (!label.is_empty()) {
        const int32_t label_owner = m.label_role != kConflictRoleNone ? m.label_role : m.section_role;
        if (label_owner != kConflictRoleNone) block_labels[label_owner] = label;
      }
      open_role = m.section_role;
      // A role whose section follows has a side, even when it stays empty.
      if (open_role != kConflictRoleNone) block.sections.try_emplace(open_role);
      section_start = line.end;
      expected = taken + 1;
      if (expected == patterns.size()) {
        complete = true;
        block.end = line.end;
      }
    }
    // The lines ran out before the last marker: the unfinished block is not kept, and its lines
    // stay in the rest as plain text.
    if (!complete) break;
    // Labels count only from complete blocks; a later block's label replaces an earlier one for
    // the same role.
    for (auto& [role, label] : block_labels) labels[role] = label;
    blocks.push_back(std::move(block));
    next_line = li;
  }
  if (blocks.empty()) return false;

  // One entry per role found in any complete block, in role order; each
  // takes, per block, the text before it and its own section (empty when
  // the block has none), then the rest of the text.
  std::map<int32_t, SQxConflictSource> sides;
  // The roles are gathered from all blocks first, so that a side seen only in a later block still
  // gets pieces for the earlier ones: with n blocks each side has 2n + 1 pieces.
  for (const Block& block : blocks)
    for (const auto& section : block.sections) sides[section.first].role = section.first;
  int64_t position = 0;
  for (const Block& block : blocks) {
    const QelDescStr before = slice(wide, position, block.start);
    for (auto& [role, side] : sides) {
      side.pieces.push_back(before);
      const auto own = block.sections.find(role);
      side.pieces.push_back(own != block.sections.end() ? own->second : QelDescStr());
    }
    position = block.end;
  }
  const QelDescStr rest = slice(wide, position, wide.length());
  for (auto& [role, side] : sides) {
    side.pieces.push_back(rest);
    const auto label = labels.find(role);
    if (label != labels.end()) side.label = label->second;
    entries.push_back(std::move(side));
  }
  SQxConflictSource output;
  output.role = kConflictRoleOutput;
  output.file_name = file_name;
  entries.push_back(std::move(output));
  return true;
}

bool recognize_conflict_file(const QelDescStr& file_name, const std::vector<QelDescStr>& folder_names,
                             const std::function<QelDescStr()>& read_text, std::vector<SQxConflictSource>& entries) {
  for (const SQxConflictNamingRules& rules : qx_conflict_naming_rules())
    if (match_conflict_file_names(file_name, folder_names, rules, entries)) return true;
  const QelDescStr text = read_text();
  // The first style wants a label after its row of "<", so a bare row starts no block there and
  // the later styles get their turn.
  for (const SQxConflictMarkerStyle& style : qx_conflict_marker_styles())
    if (parse_conflict_markers(file_name, text, style, entries)) return true;
  entries.clear();
  return false;
}
