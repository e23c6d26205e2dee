#pragma once
// Regular-expression text as the compiler toolkit prints it (to_regex_text),
// read back into a tree, for the tools' rule files. Besides the printed
// forms ("(?:...)", "|", "*", "?", "{m,n}", sets with ranges, "^"
// complements, "\s\S", "[[:Lu]]", "\xHH" and escaped punctuation) it takes
// what rule files commonly use: "(...)" as a group, "+", "{m}", "{m,}",
// ".", "\n \t \r \f \v \a \e \0", "\x{H...}", "\d \w \s" and their
// upper-case complements, and a "?" after a quantifier (lazy).
//
// Bad text throws std::runtime_error naming the offset. Nesting is bounded
// (kMaxDepth) and a repetition bound is at most kMaxRepeat, so that a rule
// file can neither exhaust the stack nor describe an unbounded expansion.
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/qel_regexpr.h"

namespace regex_text {

using namespace Qel::Compiler::RegExpr;

class Reader {
 public:
  static constexpr int kMaxDepth = 200;
  static constexpr int32_t kMaxRepeat = 1000;

  // text: code points of the expression; universe: the complements' range.
  Reader(std::vector<uint32_t> text, uint32_t universe) : m_text(std::move(text)), m_universe(universe) {}

  NodeRef read() {
    NodeRef n = alternation(0);
    if (m_at != m_text.size()) fail("unexpected ')'");
    return n;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + " at offset " + std::to_string(m_at));
  }
  bool at_end() const { return m_at >= m_text.size(); }
  uint32_t peek() const { return at_end() ? 0 : m_text[m_at]; }
  bool take(uint32_t c) {
    if (at_end() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }

  // Long runs are joined as balanced trees, so that the depth of a tree
  // grows with the logarithm of its length.
  static NodeRef balanced(const std::vector<NodeRef>& pieces, size_t from, size_t to, bool concat) {
    if (to - from == 1) return pieces[from];
    const size_t middle = from + (to - from) / 2;
    NodeRef left = balanced(pieces, from, middle, concat);
    NodeRef right = balanced(pieces, middle, to, concat);
    return concat ? make_concat(left, right) : make_alternation(left, right);
  }

  NodeRef alternation(int depth) {
    if (depth > kMaxDepth) fail("expression nested too deeply");
    std::vector<NodeRef> branches{concatenation(depth)};
    while (take('|')) branches.push_back(concatenation(depth));
    return balanced(branches, 0, branches.size(), false);
  }

  NodeRef concatenation(int depth) {
    std::vector<NodeRef> pieces;
    while (!at_end() && peek() != '|' && peek() != ')') pieces.push_back(repetition(depth));
    return pieces.empty() ? make_empty() : balanced(pieces, 0, pieces.size(), true);
  }

  int32_t number() {
    int64_t v = 0;
    const size_t start = m_at;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      v = v * 10 + (peek() - '0');
      if (v > kMaxRepeat) fail("repetition bound above " + std::to_string(kMaxRepeat));
      ++m_at;
    }
    if (m_at == start) fail("a number expected");
    return static_cast<int32_t>(v);
  }

  NodeRef repetition(int depth) {
    NodeRef n = atom(depth);
    for (;;) {
      int32_t min = 0, max = -1;
      if (take('*')) {
      } else if (take('+')) {
        min = 1;
      } else if (take('?')) {
        max = 1;
      } else if (peek() == '{') {
        ++m_at;
        min = number();
        max = min;
        if (take(',')) max = peek() == '}' ? -1 : number();
        if (!take('}')) fail("'}' expected");
        if (max >= 0 && max < min) fail("repetition maximum below its minimum");
      } else {
        return n;
      }
      const bool greedy = !take('?');
      if (peek() == '+') fail("possessive quantifiers are not taken");
      n = min == 0 && max == -1 ? make_star(n, greedy) : make_repeat(n, min, max, greedy);
    }
  }

  // An escape after the backslash: a code, or a set (returned in set).
  uint32_t escape(CharSet::Ref& set) {
    if (at_end()) fail("a backslash at the end");
    const uint32_t e = m_text[m_at++];
    switch (e) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'f': return '\f';
      case 'v': return '\v';
      case 'a': return 7;
      case 'e': return 27;
      case '0': return 0;
      case 'x': {
        const bool braced = take('{');
        uint64_t v = 0;
        int digits = 0;
        while (!at_end() && (braced || digits < 2) && std::isxdigit(static_cast<int>(peek() < 128 ? peek() : 0))) {
          const uint32_t d = peek();
          v = v * 16 + (d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
          if (v > 0xFFFFFFFFu) fail("code above 32 bits");
          ++m_at;
          ++digits;
        }
        if (!digits || (braced && !take('}'))) fail("bad \\x escape");
        return static_cast<uint32_t>(v);
      }
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W': {
        set = new CharSet;
        const uint32_t lower = e | 0x20;
        if (lower == 'd') set->set.add_interval('0', '9');
        if (lower == 's') {
          set->set.add_interval('\t', '\r');
          set->set.add_interval(' ', ' ');
        }
        if (lower == 'w') {
          set->set.add_interval('0', '9');
          set->set.add_interval('A', 'Z');
          set->set.add_interval('_', '_');
          set->set.add_interval('a', 'z');
        }
        if (e != lower) set->complement_in(m_universe);
        return 0;
      }
      default:
        if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '1' && e <= '9'))
          fail("unknown escape \\" + std::string(1, static_cast<char>(e)));
        return e;
    }
  }

  NodeRef atom(int depth) {
    if (at_end()) fail("an expression expected");
    const uint32_t c = m_text[m_at++];
    switch (c) {
      case '(': {
        if (take('?') && !take(':')) fail("only (?: groups are taken");
        NodeRef n = alternation(depth + 1);
        if (!take(')')) fail("')' expected");
        return make_group(n);
      }
      case '[': return make_char_set(bracket());
      case '.': {
        CharSet::Ref any = CharSet::from_text(QelDescStr("\n", -1, QelEncoding::utf8), m_universe);
        return make_char_set(any);
      }
      case '\\': {
        CharSet::Ref set;
        const uint32_t code = escape(set);
        return set ? make_char_set(set) : make_character(static_cast<int32_t>(code));
      }
      case '*':
      case '+':
      case '?':
      case '{': fail("a quantifier without its operand");
      case ')': fail("unexpected ')'");
      default: return make_character(static_cast<int32_t>(c));
    }
  }

  CharSet::Ref bracket() {
    CharSet::Ref out = new CharSet;
    const bool complement = take('^');
    bool first = true;
    for (;;) {
      if (at_end()) fail("unterminated set");
      if (peek() == ']' && !first) {
        ++m_at;
        break;
      }
      first = false;
      if (peek() == '[' && m_at + 1 < m_text.size() && m_text[m_at + 1] == ':') {
        m_at += 2;
        std::string name;
        while (!at_end() && peek() != ':') name += static_cast<char>(m_text[m_at++] & 0x7F);
        if (!take(':') || !take(']')) fail("bad [: category :]");
        uint32_t k = 0;
        while (k < kCategoryCount && name != category_name(k)) ++k;
        if (k == kCategoryCount) fail("unknown category " + name);
        out->set.add_set(CharSet::category_set(k));
        continue;
      }
      CharSet::Ref escaped;
      uint32_t lo = m_text[m_at++];
      if (lo == '\\') {
        lo = escape(escaped);
        if (escaped) {
          out->set.add_set(escaped->set);
          continue;
        }
      }
      uint32_t hi = lo;
      if (peek() == '-' && m_at + 1 < m_text.size() && m_text[m_at + 1] != ']') {
        ++m_at;
        hi = m_text[m_at++];
        if (hi == '\\') {
          hi = escape(escaped);
          if (escaped) fail("a range ending in a class");
        }
        if (hi < lo) fail("a range out of order");
      }
      out->set.add_interval(lo, hi);
    }
    if (complement) out->complement_in(m_universe);
    return out;
  }

  std::vector<uint32_t> m_text;
  size_t m_at = 0;
  uint32_t m_universe;
};

}  // namespace regex_text
