// The quick listing-line matcher: a small backtracking matcher over the
// patterns' simple forms, trying alternatives and repetition counts in the
// Perl order so that it lands on the very match the regular expression
// finds.
#include "vfs/scc/scc_line_matcher.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace scc {

namespace {

constexpr uint32_t kUnbounded = std::numeric_limits<uint32_t>::max();
// A line's search gives up (and the regular expression decides) past this
// many steps: the definitions' patterns take a few hundred.
constexpr size_t kMaxSteps = 200000;

struct Node;
using Sequence = std::vector<Node>;

// What the match reads at each step comes first, in one cache line (the
// rest of a line's reading passes between two searches); the tables and
// what only the pattern's reading uses follow.
struct alignas(64) Node {
  // open and close: where a group that was spliced into the sequence
  // around it begins and ends (its capture)
  // choice: a group passed once whose alternatives are words (runs of
  // single characters) with distinct first characters, so that at most
  // one of them can match at a place: that one is taken in place
  enum class Kind : uint8_t { atom, line_start, line_end, group, open, close, choice };
  Kind kind = Kind::atom;
  // atom: it takes every character a line can hold (printable ASCII and
  // tabs), so a run of it needs no test per character
  bool any = false;
  bool lazy = false;
  // atom: whether the line's end must come right after its characters
  // (see follower)
  bool followed_by_end = false;
  // close: every match passes it, so its last pass is the match's own and
  // nothing needs to be put back when a later step fails
  bool passed_by_every_match = false;
  uint32_t min = 1;
  uint32_t max = 1;
  int capture = -1;  // group: its number, -1 when it does not capture
  // atom: the follower's character when it takes only one (else -1): a
  // lazy run of any characters is tried only where that character is,
  // found by a search
  int follower_char = -1;
  // atom: what must come right after its characters: the character of the
  // atom that follows (through the end of a group), or the line's end
  // (set once the whole pattern is read; neither when not known)
  const Node* follower = nullptr;
  // atom: a run of single characters that the match compares at once
  // (accepts then holds its first one)
  std::string literal;
  // the characters an atom matches as a table, for the match (filled once
  // the pattern is read)
  std::array<uint8_t, 128> takes{};
  // choice: for each character the word that begins with it (its index +
  // 1; 0 for none), and the words in the pattern's order
  std::array<uint8_t, 128> word_of{};
  std::vector<std::string> words;
  std::bitset<128> accepts;  // atom: the characters it matches
  std::vector<Sequence> alternatives;
};

bool zero_width_mark(const Node& node) { return node.kind == Node::Kind::open || node.kind == Node::Kind::close; }

bool printable(wchar_t c) { return c >= 0x20 && c <= 0x7E; }
bool digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The shortest text a sequence matches (to refuse repeated empty groups).
size_t shortest(const Sequence& sequence);
size_t shortest(const Node& node) {
  if (node.kind == Node::Kind::line_start || node.kind == Node::Kind::line_end) return 0;
  if (node.kind == Node::Kind::choice) {
    size_t least = std::numeric_limits<size_t>::max();
    for (const std::string& word : node.words) least = std::min(least, word.size());
    return least;
  }
  size_t one = node.kind == Node::Kind::atom ? 1 : std::numeric_limits<size_t>::max();
  for (const Sequence& alternative : node.alternatives) one = std::min(one, shortest(alternative));
  return one * node.min;
}
size_t shortest(const Sequence& sequence) {
  size_t total = 0;
  for (const Node& node : sequence) total += shortest(node);
  return total;
}

// Reads the supported forms; false at the first other one.
class Parser {
 public:
  explicit Parser(const std::wstring& pattern) : m_text(pattern) {}

  bool parse(std::vector<Sequence>& top, int& groups) {
    if (!alternatives(top, 0)) return false;
    groups = m_groups;
    return m_at == m_text.size();
  }

 private:
  bool at_end() const { return m_at >= m_text.size(); }
  wchar_t peek() const { return m_text[m_at]; }

  bool alternatives(std::vector<Sequence>& out, int depth) {
    if (depth > 16) return false;
    out.emplace_back();
    for (;;) {
      if (!sequence(out.back(), depth)) return false;
      if (at_end() || peek() != L'|') return true;
      ++m_at;
      out.emplace_back();
    }
  }

  bool sequence(Sequence& out, int depth) {
    while (!at_end() && peek() != L'|' && peek() != L')') {
      Node node;
      const wchar_t c = m_text[m_at++];
      if (c == L'^' || c == L'$') {
        node.kind = c == L'^' ? Node::Kind::line_start : Node::Kind::line_end;
        if (!at_end() && quantifier_start(peek())) return false;
        out.push_back(std::move(node));
        continue;
      }
      if (c == L'.') {
        node.accepts.set();
      } else if (c == L'[') {
        if (!set(node.accepts)) return false;
      } else if (c == L'(') {
        node.kind = Node::Kind::group;
        if (!at_end() && peek() == L'?') {
          if (m_at + 1 >= m_text.size() || m_text[m_at + 1] != L':') return false;
          m_at += 2;
        } else {
          node.capture = ++m_groups;
        }
        if (!alternatives(node.alternatives, depth + 1)) return false;
        if (at_end() || peek() != L')') return false;
        ++m_at;
      } else if (c == L'\\') {
        if (!escape(node.accepts, false)) return false;
      } else if ((printable(c) && !quantifier_start(c) && c != L']' && c != L'}') || c == L'\t') {
        node.accepts.set(static_cast<size_t>(c));
      } else {
        return false;
      }
      if (!quantifier(node)) return false;
      if (node.kind == Node::Kind::atom) node.any = takes_any_line_character(node.accepts);
      // A group repeats at most once, and an optional one never matches
      // the empty text (the empty pass has rules of its own).
      if (node.kind == Node::Kind::group && node.max != 1) return false;
      if (node.kind == Node::Kind::group && node.min == 0) {
        for (const Sequence& alternative : node.alternatives) {
          if (shortest(alternative) == 0) return false;
        }
      }
      out.push_back(std::move(node));
    }
    return true;
  }

  static bool takes_any_line_character(const std::bitset<128>& accepts) {
    if (!accepts[L'\t']) return false;
    for (wchar_t c = 0x20; c <= 0x7E; ++c) {
      if (!accepts[static_cast<size_t>(c)]) return false;
    }
    return true;
  }

  static bool quantifier_start(wchar_t c) { return c == L'*' || c == L'+' || c == L'?' || c == L'{'; }

  bool number(uint32_t& value) {
    if (at_end() || !digit(peek())) return false;
    uint64_t n = 0;
    while (!at_end() && digit(peek())) {
      n = n * 10 + static_cast<uint64_t>(m_text[m_at++] - L'0');
      if (n > 10000) return false;
    }
    value = static_cast<uint32_t>(n);
    return true;
  }

  bool quantifier(Node& node) {
    if (at_end() || !quantifier_start(peek())) return true;
    const wchar_t c = m_text[m_at++];
    if (c == L'*') {
      node.min = 0;
      node.max = kUnbounded;
    } else if (c == L'+') {
      node.min = 1;
      node.max = kUnbounded;
    } else if (c == L'?') {
      node.min = 0;
      node.max = 1;
    } else {
      if (!number(node.min)) return false;
      node.max = node.min;
      if (!at_end() && peek() == L',') {
        ++m_at;
        node.max = kUnbounded;
        if (!at_end() && peek() != L'}' && !number(node.max)) return false;
      }
      if (at_end() || peek() != L'}' || node.max < node.min) return false;
      ++m_at;
    }
    if (!at_end() && peek() == L'?') {
      node.lazy = true;
      ++m_at;
    }
    // Possessive and doubled repetitions are left to the expression.
    return at_end() || !quantifier_start(peek());
  }

  // After a backslash: "\d", "\t" or an escaped metacharacter (other
  // escapes have meanings of their own: word edges, buffer ends, classes).
  bool escape(std::bitset<128>& accepts, bool in_set) {
    if (at_end()) return false;
    const wchar_t c = m_text[m_at++];
    if (c == L'd') {
      for (wchar_t d = L'0'; d <= L'9'; ++d) accepts.set(static_cast<size_t>(d));
    } else if (c == L't') {
      accepts.set(L'\t');
    } else if (std::wstring_view(L".[](){}\\*+?|^$/-").find(c) != std::wstring_view::npos && !(in_set && c == L'-')) {
      accepts.set(static_cast<size_t>(c));
    } else {
      return false;
    }
    return true;
  }

  // After "[": single characters, ranges, "\d" and escapes, up to "]".
  bool set(std::bitset<128>& accepts) {
    bool negated = false;
    if (!at_end() && peek() == L'^') {
      negated = true;
      ++m_at;
    }
    if (!at_end() && peek() == L']') return false;
    for (;;) {
      if (at_end()) return false;
      wchar_t c = m_text[m_at++];
      if (c == L']') break;
      if (c == L'[' || c == L'-' || (!printable(c) && c != L'\t')) return false;
      if (c == L'\\') {
        if (at_end()) return false;
        const wchar_t escaped = peek();
        if (escaped == L'd' || escaped == L't') {
          if (!escape(accepts, true)) return false;
          if (!at_end() && peek() == L'-') return false;
          continue;
        }
        if (!escape(accepts, true)) return false;
        c = escaped;
      }
      if (!at_end() && peek() == L'-') {
        ++m_at;
        if (at_end()) return false;
        wchar_t last = m_text[m_at++];
        if (last == L'\\') {
          if (at_end() || peek() == L'd' || peek() == L't') return false;
          std::bitset<128> ignored;
          last = peek();
          if (!escape(ignored, true)) return false;
        } else if (last == L']' || last == L'[' || last == L'-' || !printable(last)) {
          return false;
        }
        if (last < c) return false;
        for (wchar_t x = c; x <= last; ++x) accepts.set(static_cast<size_t>(x));
        continue;
      }
      accepts.set(static_cast<size_t>(c));
    }
    if (negated) accepts.flip();
    return true;
  }

  const std::wstring& m_text;
  size_t m_at = 0;
  int m_groups = 0;
};

// What comes right after a node: the atom whose first character must be
// there, or the line's end.
struct Next {
  const Node* atom = nullptr;
  bool end = false;
};

// What comes first from node i of the sequence on (the marks of groups
// take no room); after is what follows the sequence's end.
Next first_from(const Sequence& sequence, size_t i, Next after) {
  while (i < sequence.size() && zero_width_mark(sequence[i])) ++i;
  if (i == sequence.size()) return after;
  const Node& node = sequence[i];
  if (node.kind == Node::Kind::atom && node.min > 0) return {&node, false};
  if (node.kind == Node::Kind::line_end) return {nullptr, true};
  return {};
}

// Whether each of the group's alternatives is a word (single characters,
// each once) and no two begin with the same character; choice is then
// the step that takes the one word that can match at a place. Trying the
// alternatives in their order comes to the same: the others cannot match
// there.
bool as_words(const Node& group, Node& choice) {
  if (group.alternatives.size() < 2 || group.alternatives.size() > 255) return false;
  choice.kind = Node::Kind::choice;
  for (const Sequence& alternative : group.alternatives) {
    std::string word;
    for (const Node& node : alternative) {
      if (node.kind != Node::Kind::atom || node.min != 1 || node.max != 1 || node.accepts.count() != 1) return false;
      size_t c = 0;
      while (!node.accepts[c]) ++c;
      word += static_cast<char>(c);
    }
    if (word.empty()) return false;
    uint8_t& slot = choice.word_of[static_cast<unsigned char>(word[0])];
    if (slot != 0) return false;
    choice.words.push_back(std::move(word));
    slot = static_cast<uint8_t>(choice.words.size());
  }
  return true;
}

// The groups passed exactly once with a single alternative are spliced
// into the sequence around them, between the marks of their capture:
// the match walks them in its loop instead of through a continuation.
// every_match: whether every match passes the sequence's steps.
void splice_groups(Sequence& sequence, bool every_match) {
  Sequence out;
  out.reserve(sequence.size());
  for (Node& node : sequence) {
    if (node.kind != Node::Kind::group) {
      out.push_back(std::move(node));
      continue;
    }
    const bool single = node.min == 1 && node.alternatives.size() == 1;
    Node choice;
    const bool words = node.min == 1 && node.max == 1 && as_words(node, choice);
    if (!words) {
      for (Sequence& alternative : node.alternatives) splice_groups(alternative, every_match && single);
    }
    if (!single && !words) {
      out.push_back(std::move(node));
      continue;
    }
    Node open;
    open.kind = Node::Kind::open;
    open.capture = node.capture;
    Node close;
    close.kind = Node::Kind::close;
    close.capture = node.capture;
    close.passed_by_every_match = every_match;
    if (node.capture >= 0) out.push_back(std::move(open));
    if (words) {
      out.push_back(std::move(choice));
    } else {
      for (Node& inner : node.alternatives.front()) out.push_back(std::move(inner));
    }
    if (node.capture >= 0) out.push_back(std::move(close));
  }
  sequence = std::move(out);
}

// Fills the atoms' tables and joins runs of single characters (each
// once, as written) into one literal atom.
void prepare_atoms(Sequence& sequence) {
  const auto single = [](const Node& node) {
    return node.kind == Node::Kind::atom && node.min == 1 && node.max == 1 && node.accepts.count() == 1;
  };
  Sequence out;
  out.reserve(sequence.size());
  for (Node& node : sequence) {
    for (Sequence& alternative : node.alternatives) prepare_atoms(alternative);
    for (size_t c = 0; c < 128; ++c) node.takes[c] = node.accepts[c] ? 1 : 0;
    if (single(node)) {
      size_t c = 0;
      while (!node.accepts[c]) ++c;
      if (!out.empty() && !out.back().literal.empty()) {
        out.back().literal += static_cast<char>(c);
        continue;
      }
      if (!out.empty() && single(out.back()) && out.back().literal.empty()) {
        size_t first = 0;
        while (!out.back().accepts[first]) ++first;
        out.back().literal = std::string(1, static_cast<char>(first)) + static_cast<char>(c);
        continue;
      }
    }
    out.push_back(std::move(node));
  }
  sequence = std::move(out);
}

// Sets the followers of the sequence's atoms; after is what follows the
// sequence's end. A group is passed at most once, so what follows one of
// its alternatives is what follows the group.
void link_followers(Sequence& sequence, Next after) {
  for (size_t i = 0; i < sequence.size(); ++i) {
    const Next next = first_from(sequence, i + 1, after);
    Node& node = sequence[i];
    if (node.kind == Node::Kind::atom) {
      node.follower = next.atom;
      node.followed_by_end = next.end;
      if (next.atom && next.atom->accepts.count() == 1) {
        int c = 0;
        while (!next.atom->accepts[static_cast<size_t>(c)]) ++c;
        node.follower_char = c;
      }
    } else if (node.kind == Node::Kind::group) {
      for (Sequence& alternative : node.alternatives) link_followers(alternative, next);
    }
  }
}

using Range = Qel::RegularExpression::Range;
constexpr uint64_t kNone = ~uint64_t(0);

// What follows a group's alternative: the rest of the enclosing sequence,
// after the group's capture is recorded.
struct Continuation {
  const Sequence* sequence;
  size_t index;
  const Continuation* next;
  int capture;
  size_t start;
};

// Over the line's characters: code points, or the bytes of a line of
// printable ASCII and tabs (the same characters).
template <class Char>
class Run {
 public:
  Run(const Char* text, size_t length, std::vector<Range>& captures, std::vector<size_t>& opens)
      : m_text(text), m_length(length), m_captures(captures), m_opens(opens) {}

  bool overflow() const { return m_overflow; }
  size_t end() const { return m_end; }

  bool match(const Sequence& sequence, size_t index, size_t at, const Continuation* next) {
    if (++m_steps > kMaxSteps) m_overflow = true;
    if (m_overflow) return false;
    // Steps that leave nothing to try again are walked over in place:
    // characters repeated a fixed number of times, the line's edges, the
    // marks of spliced groups.
    for (; index < sequence.size(); ++index) {
      const Node& node = sequence[index];
      if (node.kind == Node::Kind::atom) {
        if (!node.literal.empty()) {
          const size_t size = node.literal.size();
          if (size > m_length - at) return false;
          for (size_t k = 0; k < size; ++k) {
            if (static_cast<size_t>(static_cast<std::make_unsigned_t<Char>>(m_text[at + k])) !=
                static_cast<unsigned char>(node.literal[k])) {
              return false;
            }
          }
          at += size;
          continue;
        }
        if (node.min != node.max) {
          // A run that the line's end must follow can only take the rest of
          // the line (every other count fails at the end): nothing is left
          // to try again.
          if (!node.followed_by_end) break;
          const size_t room = m_length - at;
          if (room < node.min || (node.max != kUnbounded && room > node.max)) return false;
          if (!node.any) {
            for (; at < m_length; ++at) {
              if (!accepted(node, at)) return false;
            }
          }
          at = m_length;
          continue;
        }
        if (node.min > m_length - at) return false;
        if (node.any) {
          at += node.min;
          continue;
        }
        for (const size_t end = at + node.min; at < end; ++at) {
          if (!accepted(node, at)) return false;
        }
      } else if (node.kind == Node::Kind::choice) {
        if (at >= m_length) return false;
        const size_t c = static_cast<size_t>(static_cast<std::make_unsigned_t<Char>>(m_text[at]));
        if (c >= 128 || node.word_of[c] == 0) return false;
        const std::string& word = node.words[node.word_of[c] - 1u];
        if (word.size() > m_length - at) return false;
        for (size_t k = 1; k < word.size(); ++k) {
          if (static_cast<size_t>(static_cast<std::make_unsigned_t<Char>>(m_text[at + k])) !=
              static_cast<unsigned char>(word[k])) {
            return false;
          }
        }
        at += word.size();
      } else if (node.kind == Node::Kind::line_start) {
        if (at != 0) return false;
      } else if (node.kind == Node::Kind::line_end) {
        if (at != m_length) return false;
      } else if (node.kind == Node::Kind::open) {
        m_opens[static_cast<size_t>(node.capture)] = at;
      } else if (node.kind == Node::Kind::close) {
        const size_t start = m_opens[static_cast<size_t>(node.capture)];
        Range& range = m_captures[static_cast<size_t>(node.capture)];
        if (node.passed_by_every_match) {
          range = {start, at - start};
          continue;
        }
        const Range saved = range;
        range = {start, at - start};
        if (match(sequence, index + 1, at, next)) return true;
        range = saved;
        return false;
      } else {
        break;
      }
    }
    if (index == sequence.size()) {
      if (!next) {
        m_end = at;
        return true;
      }
      if (next->capture < 0) return match(*next->sequence, next->index, at, next->next);
      Range& range = m_captures[static_cast<size_t>(next->capture)];
      const Range saved = range;
      range = {next->start, at - next->start};
      if (match(*next->sequence, next->index, at, next->next)) return true;
      range = saved;
      return false;
    }
    const Node& node = sequence[index];
    if (node.kind == Node::Kind::atom) return repeat(node, sequence, index, at, next);
    const Continuation after{&sequence, index + 1, next, node.capture, at};
    const auto once = [&] {
      for (const Sequence& alternative : node.alternatives) {
        // An alternative whose first character is not here is not tried.
        const Node* first = first_from(alternative, 0, Next{}).atom;
        if (first && (at >= m_length || !accepted(*first, at))) continue;
        if (match(alternative, 0, at, &after)) return true;
        if (m_overflow) return false;
      }
      return false;
    };
    if (node.min == 1) return once();
    if (!node.lazy) return once() || (!m_overflow && match(sequence, index + 1, at, next));
    return match(sequence, index + 1, at, next) || (!m_overflow && once());
  }

 private:
  bool accepted(const Node& node, size_t at) const {
    const size_t c = static_cast<size_t>(static_cast<std::make_unsigned_t<Char>>(m_text[at]));
    return c < 128 && node.takes[c] != 0;
  }

  bool repeat(const Node& node, const Sequence& sequence, size_t index, size_t at, const Continuation* next) {
    const size_t room = m_length - at;
    const size_t limit = node.max == kUnbounded || node.max > room ? room : node.max;
    // When a character of its own or the line's end follows, the rest is
    // only tried where that character, or the end, is.
    const Node* const follower = node.follower;
    const bool followed_by_end = node.followed_by_end;
    const auto rest = [&](size_t count) {
      if (follower && (at + count >= m_length || !accepted(*follower, at + count))) return false;
      if (followed_by_end && at + count != m_length) return false;
      return match(sequence, index + 1, at + count, next);
    };
    size_t count = 0;
    if (node.lazy && node.any && node.follower_char >= 0) {
      // The rest is tried only where the one character that must follow
      // is: each next place of it is found by a search, in the order of
      // the counts (up to the most, before the line's end).
      const Char wanted = static_cast<Char>(node.follower_char);
      const size_t places_end = std::min(limit + 1, room);
      for (count = node.min; count < places_end; ++count) {
        const Char* found = std::char_traits<Char>::find(m_text + at + count, places_end - count, wanted);
        if (!found) return false;
        count = static_cast<size_t>(found - (m_text + at));
        if (match(sequence, index + 1, at + count, next)) return true;
        if (m_overflow) return false;
      }
      return false;
    }
    if (node.lazy) {
      if (node.any) {
        if (node.min > limit) return false;
        count = node.min;
      }
      for (; count < node.min; ++count) {
        if (count >= limit || !accepted(node, at + count)) return false;
      }
      for (;;) {
        if (rest(count)) return true;
        if (m_overflow || count >= limit || (!node.any && !accepted(node, at + count))) return false;
        ++count;
      }
    }
    if (node.any) count = limit;
    while (count < limit && accepted(node, at + count)) ++count;
    if (count < node.min) return false;
    for (;;) {
      if (rest(count)) return true;
      if (m_overflow || count == node.min) return false;
      --count;
    }
  }

  const Char* m_text;
  size_t m_length;
  std::vector<Range>& m_captures;
  std::vector<size_t>& m_opens;  // where each spliced group's last pass began
  size_t m_steps = 0;
  bool m_overflow = false;
  size_t m_end = 0;
};

}  // namespace

namespace {

// A character that every match of an anchored pattern has at a place.
struct FixedCheck {
  size_t at;
  std::array<uint8_t, 128> takes;
};

}  // namespace

struct LineMatcher::Program {
  Sequence top;  // one group holding the pattern's alternatives
  int groups = 0;
  bool anchored = false;
  mutable std::vector<Range> captures;
  mutable std::vector<size_t> opens;
  // An anchored pattern's characters that every match has at a fixed
  // place: a line without them is refused at once.
  std::vector<FixedCheck> checks;
};

namespace {

// The checks of an anchored pattern: its fixed steps up to the first one
// whose width varies (and the first characters of a group there, when
// each of its alternatives starts with one).
void find_checks(const Sequence& top, std::vector<FixedCheck>& checks) {
  size_t at = 0;
  for (const Node& node : top) {
    if (node.kind == Node::Kind::line_start || zero_width_mark(node)) continue;
    if (node.kind == Node::Kind::choice) {
      FixedCheck check{at, {}};
      for (size_t c = 0; c < 128; ++c) check.takes[c] = node.word_of[c] != 0 ? 1 : 0;
      checks.push_back(check);
      return;
    }
    if (node.kind == Node::Kind::group) {
      if (node.min != 1) return;
      FixedCheck check{at, {}};
      for (const Sequence& alternative : node.alternatives) {
        const Node* first = first_from(alternative, 0, Next{}).atom;
        if (!first) return;
        for (size_t c = 0; c < 128; ++c) check.takes[c] |= first->takes[c];
      }
      checks.push_back(check);
      return;
    }
    if (node.kind != Node::Kind::atom || node.min != node.max) return;
    if (!node.literal.empty()) {
      for (const char c : node.literal) {
        FixedCheck check{at++, {}};
        check.takes[static_cast<unsigned char>(c)] = 1;
        checks.push_back(check);
      }
      continue;
    }
    if (!node.any) {
      for (uint32_t k = 0; k < node.min; ++k) checks.push_back({at + k, node.takes});
    }
    at += node.min;
  }
}

}  // namespace

LineMatcher::LineMatcher() = default;
LineMatcher::~LineMatcher() = default;
LineMatcher::LineMatcher(LineMatcher&&) noexcept = default;
LineMatcher& LineMatcher::operator=(LineMatcher&&) noexcept = default;

bool LineMatcher::compile(const std::wstring& pattern) {
  m_program.reset();
  auto program = std::make_unique<Program>();
  Node whole;
  whole.kind = Node::Kind::group;
  if (!Parser(pattern).parse(whole.alternatives, program->groups)) return false;
  program->anchored = true;
  for (const Sequence& alternative : whole.alternatives) {
    if (alternative.empty() || alternative.front().kind != Node::Kind::line_start) program->anchored = false;
  }
  program->top.push_back(std::move(whole));
  splice_groups(program->top, true);
  prepare_atoms(program->top);
  link_followers(program->top, Next{});
  program->captures.assign(static_cast<size_t>(program->groups) + 1, Range{kNone, kNone});
  program->opens.assign(static_cast<size_t>(program->groups) + 1, 0);
  if (program->anchored) find_checks(program->top, program->checks);
  m_program = std::move(program);
  return true;
}

bool LineMatcher::matches_line(const wchar_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!printable(text[i]) && text[i] != L'\t') return false;
  }
  return true;
}

bool LineMatcher::matches_line(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!printable(static_cast<unsigned char>(text[i])) && text[i] != '\t') return false;
  }
  return true;
}

int LineMatcher::search(const wchar_t* text, size_t length, Qel::RegularExpression::Results* results) const {
  return search_in(text, length, results);
}

int LineMatcher::search(const char* text, size_t length, Qel::RegularExpression::Results* results) const {
  return search_in(text, length, results);
}

template <class Char>
int LineMatcher::search_in(const Char* text, size_t length, Qel::RegularExpression::Results* results) const {
  if (!m_program) return -1;
  std::vector<Range>& captures = m_program->captures;
  const size_t last_start = m_program->anchored ? 0 : length;
  for (const FixedCheck& check : m_program->checks) {
    if (check.at >= length) return 0;
    const size_t c = static_cast<size_t>(static_cast<std::make_unsigned_t<Char>>(text[check.at]));
    if (c >= 128 || !check.takes[c]) return 0;
  }
  Run<Char> run(text, length, captures, m_program->opens);
  for (size_t start = 0; start <= last_start; ++start) {
    for (Range& range : captures) range = {kNone, kNone};
    const bool found = run.match(m_program->top, 0, start, nullptr);
    if (run.overflow()) return -1;
    if (!found) continue;
    if (results) {
      const uint32_t groups = static_cast<uint32_t>(captures.size());
      const uint32_t before = results->count();
      if (!results->set_count(groups)) return -1;
      Range* const ranges = results->data();
      for (uint32_t i = 0; i < groups; ++i) {
        Range& range = ranges[i];
        if (groups > before) range = {kNone, kNone};
        if (i == 0) {
          range = {start, run.end() - start};
        } else if (captures[i].count != kNone) {
          range = captures[i];
        } else {
          range.count = kNone;
        }
      }
    }
    return 1;
  }
  return 0;
}

}  // namespace scc
