/*
 * Cuts UTF-16 script text into tokens and supplies the tables and helpers around them: reserved
 * words, token names, character classes, escape decoding and the wording of syntax errors. scan
 * returns 0 with a token kind, or 1 when no token can be formed. It leaves token text
 * uninterpreted: reserved words arrive as identifiers, to be told apart with
 * lookup_script_keyword, and strings keep their quotes and escapes until decode_string_literal
 * checks and decodes them. A flag on the scanner makes the next call read a regular expression
 * body instead.
 */
#include "script/qel_script_scanner.h"

#include <cstring>

#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_unicode.h"
#include "script/qel_script_errors.h"

namespace {

// Indexed by keyword code, which starts at 1; entry 0 is a placeholder. A word's hash slot is its
// code minus 1. New words must stay within 13 characters from "_" to "z", since the hash tables
// have no cells beyond that.
constexpr const char* kKeywords[QelKeyword::count + 1] = {
    nullptr,      "break",   "else",      "switch",    "case",       "return",    "throw",     "continue",
    "for",        "void",    "default",   "do",        "if",         "while",     "this",      "new",
    "delete",     "typeof",  "function",  "var",       "true",       "false",     "try",       "catch",
    "finally",    "with",    "in",        "instanceof", "null",      "__litteralstr", "abstract", "enum",
    "int",        "short",   "boolean",   "export",    "interface",  "static",    "byte",      "extends",
    "long",       "super",   "char",      "final",     "native",     "synchronized", "class",  "float",
    "package",    "throws",  "const",     "goto",      "private",    "transient", "debugger",  "implements",
    "protected",  "volatile", "double",   "import",    "public",
};

// The reserved words are recognised with a perfect hash generated at
// compile time. Two weight tables give every character at every position a
// weight (an even number below 300, or -1 where no reserved word has that
// character); a word's two weight sums, modulo 300, are the ends of its edge
// in a graph of 300 vertices. Weights are drawn until that graph is acyclic,
// then each vertex gets a value so that the values of a word's two ends add
// up, modulo 60, to the word's slot. A text thus needs one pass over its
// characters and one comparison.
constexpr int kHashPositions = 13;   // the longest reserved word
constexpr int kHashColumns = 28;     // "_", "`" and "a" to "z"
constexpr int kHashFirst = 95;       // "_"
constexpr int kHashVertices = 300;
// As many slots as reserved words, so each slot belongs to exactly one word.
constexpr int kHashSlots = QelKeyword::count;

struct SKeywordHash {
  int16_t t1[kHashPositions][kHashColumns] = {};
  int16_t t2[kHashPositions][kHashColumns] = {};
  int8_t g[kHashVertices] = {};
  bool ok = false;
};

constexpr size_t keyword_length(const char* word) {
  size_t n = 0;
  while (word[n]) ++n;
  return n;
}

// Each attempt draws weights, works out the edge of each word and rejects the draw if the edges
// form a cycle; otherwise it assigns the vertex values and returns. The seed is fixed, so each
// build gets the same tables.
constexpr SKeywordHash make_keyword_hash() {
  SKeywordHash hash;
  // Cells no word uses are set to -1 below, which lets keyword_slot reject a text at its first
  // impossible character.
  bool used[kHashPositions][kHashColumns] = {};
  for (int k = 1; k <= kHashSlots; ++k)
    for (size_t i = 0; kKeywords[k][i]; ++i) used[i][kKeywords[k][i] - kHashFirst] = true;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Gives an even weight from 0 to 298: a value modulo 150, doubled.
    return static_cast<int16_t>((state >> 32) % (kHashVertices / 2) * 2);
  };
  for (int attempt = 0; attempt < 200; ++attempt) {
    for (int i = 0; i < kHashPositions; ++i)
      for (int c = 0; c < kHashColumns; ++c) {
        const int16_t a = next(), b = next();
        hash.t1[i][c] = used[i][c] ? a : -1;
        hash.t2[i][c] = used[i][c] ? b : -1;
      }
    int ends[kHashSlots][2] = {};
    for (int k = 0; k < kHashSlots; ++k) {
      int f1 = 0, f2 = 0;
      const char* word = kKeywords[k + 1];
      for (size_t i = 0; word[i]; ++i) {
        f1 += hash.t1[i][word[i] - kHashFirst];
        f2 += hash.t2[i][word[i] - kHashFirst];
      }
      ends[k][0] = f1 % kHashVertices;
      ends[k][1] = f2 % kHashVertices;
    }
    // Acyclic: no edge joins two vertices already connected.
    int parent[kHashVertices] = {};
    // Parent links group connected vertices; root follows them to the vertex that stands for the
    // group.
    for (int v = 0; v < kHashVertices; ++v) parent[v] = v;
    auto root = [&parent](int v) {
      while (parent[v] != v) v = parent[v];
      return v;
    };
    bool acyclic = true;
    for (int k = 0; k < kHashSlots && acyclic; ++k) {
      const int a = root(ends[k][0]), b = root(ends[k][1]);
      // Both ends are already in one group, so this edge would close a cycle. A word whose two
      // ends are the same vertex is caught here as well.
      if (a == b)
        acyclic = false;
      else
        parent[a] = b;
    }
    if (!acyclic) continue;
    // Each tree takes 0 at the first vertex reached, then every edge
    // gives its other end the value its slot needs.
    bool known[kHashVertices] = {};
    bool placed[kHashSlots] = {};
    for (int done = 0; done < kHashSlots;) {
      bool progress = false;
      for (int k = 0; k < kHashSlots; ++k) {
        if (placed[k]) continue;
        const int u = ends[k][0], v = ends[k][1];
        // With neither end known, the edge waits for a neighbour in its tree or for the tree to be
        // started below.
        if (!known[u] && !known[v]) continue;
        const int from = known[u] ? u : v, to = known[u] ? v : u;
        // In C++ the remainder of a negative number is not positive, hence the added kHashSlots.
        // With k = 5 and 20 at the known end, (5 - 20) % 60 + 60 = 45, and 20 + 45 = 65 is slot 5
        // modulo 60.
        hash.g[to] = static_cast<int8_t>(((k - hash.g[from]) % kHashSlots + kHashSlots) % kHashSlots);
        // This end had no value before, because the graph is acyclic; in a cycle the assignment
        // could overwrite a value that another word relies on.
        known[to] = true;
        placed[k] = true;
        ++done;
        progress = true;
      }
      if (progress) continue;
      // A full sweep placed nothing, so the remaining edges lie in trees not begun yet. The first
      // of them starts its tree; this is also how the very first tree begins.
      for (int k = 0; k < kHashSlots; ++k)
        if (!placed[k]) {
          known[ends[k][0]] = true;
          hash.g[ends[k][0]] = 0;
          break;
        }
    }
    hash.ok = true;
    return hash;
  }
  return hash;
}

constexpr SKeywordHash kKeywordHash = make_keyword_hash();
static_assert(kKeywordHash.ok, "no acyclic keyword graph within the attempts");

// The slot of a text of 2 to 13 characters within "_" to "z", or -1 for a
// character that no reserved word has at its position.
template <class Char>
constexpr int keyword_slot(const Char* text, size_t length) {
  // The tables are read without a bounds check, so callers must confine length and characters
  // first, as lookup_script_keyword does.
  int f1 = 0, f2 = 0;
  for (size_t i = 0; i < length; ++i) {
    const int a = kKeywordHash.t1[i][text[i] - kHashFirst], b = kKeywordHash.t2[i][text[i] - kHashFirst];
    if (a < 0 || b < 0) return -1;
    f1 += a;
    f2 += b;
  }
  return (kKeywordHash.g[f2 % kHashVertices] + kKeywordHash.g[f1 % kHashVertices]) % kHashSlots;
}

// Runs at compile time, so a change that sends any word to the wrong slot stops the build.
constexpr bool every_keyword_finds_its_slot() {
  for (int k = 1; k <= kHashSlots; ++k)
    if (keyword_slot(kKeywords[k], keyword_length(kKeywords[k])) != k - 1) return false;
  return true;
}
static_assert(every_keyword_finds_its_slot());

// Indexed by token kind minus 19. Some spellings have several entries by use; the scanner's own
// table reports "-" as subtract and "--" and "++" as prefix.
const char* const kTokenNames[] = {
    "}",  "{",  ";",   ":",   ",",    ".",   "]",  "[",  ")",  "(",  "?",  "=",  "-=", "+=", "%=", "/=", "*=",
    "&=", "|=", ">>>=", ">>=", "<<=", "^=", "%",  "*",  "/",  "- (subtract)", "-- (prefix)", "++ (prefix)",
    "+ (add)", "!=", "^", "~", "!", "===", "==", ">=", "<=", ">>>", ">>", ">", "<<", "<", "&&", "&", "||", "|",
    "!==", "-- (postfix)", "++ (postfix)", "typeof", "delete", "new", "__litteralstr", "in", "instanceof", "void",
    "+ (pos)", "- (neg)", "identifier", "real number", "decimal number", "string", "octal number",
    "hexadecimal number",
};
static_assert(sizeof(kTokenNames) / sizeof(kTokenNames[0]) == 83 - 19 + 1);

bool is_hex(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that pass is_hex. Setting bit 0x20 folds upper case into lower: "F" is
// 0x46, becomes 0x66 and gives 5 + 10 = 15.
uint32_t hex_value(uint32_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }

// Latin-1 letters an identifier may hold (the ASCII ones aside).
bool is_latin1_letter(uint32_t c) {
  return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         (c >= 0xF8 && c <= 0xFE);
}

bool is_white_space(uint32_t c) {
  if (c == 9 || c == 11 || c == 12 || c == 32 || c == 0xA0) return true;
  // U+2028 and U+2029 classify as 10, so they are not swallowed as white space.
  return c > 0xFE && c <= 0xFFFF && classify_code_point(c) == 32;
}

}  // namespace

// Returns the keyword code or -1. The hash only picks a candidate, as ordinary text can land on a
// slot too, so the candidate is then compared character by character.
int32_t lookup_script_keyword(const char16_t* text, size_t length) {
  if (length < 2 || length > 13) return -1;
  // This also keeps the table columns in range, from 0 for "_" to 27 for "z".
  for (size_t i = 0; i < length; ++i)
    if (text[i] < kHashFirst || text[i] > u'z') return -1;
  const int slot = keyword_slot(text, length);
  if (slot < 0) return -1;
  // The word of the slot, its terminating zero included.
  const char* word = kKeywords[slot + 1];
  // Text characters are at least 95 here and so differ from the terminating zero; a shorter word
  // ends the loop before anything past its end is read.
  for (size_t i = 0; i < length; ++i)
    if (static_cast<char16_t>(word[i]) != text[i]) return -1;
  // Refuses a word that merely begins with the text.
  return word[length] == 0 ? slot + 1 : -1;
}

int32_t lookup_script_keyword(const QelDescStr& text) {
  QelDescStr wide = text.to_wide();
  return lookup_script_keyword(wide.wc_str(), static_cast<size_t>(wide.length()));
}

bool keyword_text(int32_t code, QelDescStr& output) {
  if (code < 1 || code > QelKeyword::count) return false;
  output = QelDescStr(kKeywords[code], -1, QelEncoding::us_ascii);
  return true;
}

QelDescStr script_keyword_text(int32_t code) {
  QelDescStr text;
  keyword_text(code, text);
  return text;
}

// Six words have token kinds of their own; the others get the keyword base plus their code. 0
// marks a code outside the table.
int32_t keyword_token_kind(int32_t keyword_code) {
  switch (keyword_code) {
    case QelKeyword::void_: return QelToken::void_;
    case QelKeyword::delete_: return QelToken::delete_;
    case QelKeyword::typeof_: return QelToken::typeof_;
    case QelKeyword::in_: return QelToken::in;
    case QelKeyword::instanceof_: return QelToken::instanceof;
    case QelKeyword::literal_string: return QelToken::literal_string;
    default: return keyword_code >= 1 && keyword_code <= QelKeyword::count ? QelToken::keyword_base + keyword_code : 0;
  }
}

QelDescStr token_name(int32_t kind) {
  if (kind >= 19 && kind <= 83) return QelDescStr(kTokenNames[kind - 19], -1, QelEncoding::us_ascii);
  // Kind 1001 is keyword code 1, "break". Kinds past the last word fail in keyword_text and fall
  // through.
  if (kind >= 1001 && kind <= 1079) {
    QelDescStr word;
    if (keyword_text(kind - 1000, word)) return word;
  }
  return QelDescStr("(no token)", -1, QelEncoding::us_ascii);
}

// Results are 32 for the listed spaces, 10 for line separators, 122 for a character that can start
// an identifier, 255 for one that can only continue it and 128 for the rest. ASCII blanks also
// give 128; is_white_space handles them before calling. Start is tested first, because start
// characters pass the part test too.
int32_t classify_code_point(uint32_t c) {
  if (c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000)
    return 32;
  if (c == 0x2028 || c == 0x2029) return 10;
  if (c > 0xFFFF) return 128;
  if (is_identifier_start(c)) return 122;
  if (is_identifier_part(c)) return 255;
  return 128;
}

bool is_identifier_start(uint32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_') return true;
  if (c <= 0xFE) return is_latin1_letter(c);
  if (c > 0xFFFF) return false;
  if (c == 0x2118 || c == 0x212E) return true;
  for (uint32_t category : {QelCategory::Lu, QelCategory::Ll, QelCategory::Lt, QelCategory::Lm, QelCategory::Lo,
                            QelCategory::Nl})
    if (QelUnicode::in_category(category, c)) return true;
  return false;
}

bool is_identifier_part(uint32_t c) {
  if (is_identifier_start(c) || is_digit(c)) return true;
  if (c <= 0xFE || c > 0xFFFF) return false;
  if (c == 0x30FB || c == 0xFF65) return true;
  for (uint32_t category : {QelCategory::Mn, QelCategory::Mc, QelCategory::Nd, QelCategory::Pc})
    if (QelUnicode::in_category(category, c)) return true;
  return false;
}

bool is_format_control(uint32_t c) {
  return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) ||
         c == 0xFEFF;
}

QelError format_syntax_error(const QelSyntaxErrorInfo& info) {
  QelDescStr message;
  // Only the two token messages have a $0 to fill: code 2018 with "}" as near gives "Unexpected
  // token } found". A code outside the syntax range leaves the message empty.
  if (info.code >= QEL_SCRIPT_UNEXPECTED_TOKEN && info.code <= QEL_SCRIPT_UNDEFINED_LABEL) {
    QelDescStr pattern = syntax_error_message(info.code);
    if (info.code == QEL_SCRIPT_UNEXPECTED_TOKEN)
      pattern.parameterize_args(message, 1, info.near.to_wide());
    else if (info.code == QEL_SCRIPT_EXPECTED_TOKEN)
      pattern.parameterize_args(message, 1, info.expected.to_wide());
    else
      message = pattern;
  }
  if (message.is_empty()) message = QelDescStr(u"", 0);
  QelDescStr line(u"", 0), column(u"", 0);
  if (!line.append_int64(info.line, 10) || !column.append_int64(info.column, 10)) return QelError(QEL_ERR_NO_MEMORY);
  QelDescStr source = info.source_name.is_empty() ? QelDescStr(u"", 0) : info.source_name.to_wide();
  // Arguments follow the numbers, not the order in the sentence: $0 message, $1 line, $2 column,
  // $3 near, $4 source name.
  return QelError(QEL_ERR_BAD_FORMAT, qel_translate(u"$0 happened at line: $1 of file $4, col:$2 near $3"), message,
                  line, column, info.near.to_wide(), source);
}

void decode_script_escapes(const std::u16string& text, std::u16string& output) {
  output.clear();
  output.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c != u'\\' || i + 1 == text.size()) {
      output.push_back(c);
      continue;
    }
    char16_t e = text[++i];
    switch (e) {
      case u'0': output.push_back(0); break;
      case u'b': output.push_back(8); break;
      case u'f': output.push_back(12); break;
      case u'n': output.push_back(10); break;
      case u'r': output.push_back(13); break;
      case u't': output.push_back(9); break;
      case u'v': output.push_back(11); break;
      case u'x':
      case u'u': {
        const size_t digits = e == u'x' ? 2 : 4;
        bool valid = true;
        for (size_t k = 1; k <= digits; ++k)
            if (i + k >= text.size() || !is_hex(text[i + k])) valid = false;
        if (!valid) {
          // The position still rests on the "x" or "u", so what follows is copied as plain text:
          // \xZ1 gives xZ1.
          output.push_back(e);
          break;
        }
        uint32_t value = 0;
        for (size_t k = 1; k <= digits; ++k) value = value * 16 + hex_value(text[i + k]);
        output.push_back(static_cast<char16_t>(value));
        // Leaves i on the last digit, and the loop's own step moves past it.
        i += digits;
        break;
      }
      default:
        output.push_back(e);
        break;
    }
  }
}

// token is the raw text from scan, quotes included. scan also delivers strings cut short by a line
// end, and the missing closing quote is noticed here. code is written only on failure.
bool decode_string_literal(const std::u16string& token, std::u16string& output, int32_t& code) {
  if (token.size() < 2 || token.back() != token.front()) {
    code = QEL_SCRIPT_NEW_LINE_IN_STRING;
    return false;
  }
  // An escaped closing quote ("\"") leaves the token unterminated too.
  size_t backslashes = 0;
  // Counts the backslashes right before the last quote, leaving out the opening quote. One means
  // that the quote itself is escaped; two escape each other and the quote does close the string.
  for (size_t i = token.size() - 1; i > 1 && token[i - 1] == u'\\'; --i) ++backslashes;
  if (token.size() > 2 && backslashes % 2 == 1) {
    code = QEL_SCRIPT_NEW_LINE_IN_STRING;
    return false;
  }
  try {
    decode_script_escapes(token.substr(1, token.size() - 2), output);
  } catch (const std::bad_alloc&) {
    code = QEL_SCRIPT_BAD_ESCAPE;
    return false;
  }
  return true;
}

// --- scanner ----------------------------------------------------------------------------------

int32_t QelJavaScriptScanner::scan(int32_t& kind, std::u16string& text) {
  text.clear();
  if (m_regexp_mode) {
    // The mode covers a single token, so it is dropped before scanning, whatever the outcome.
    m_regexp_mode = false;
    return scan_regexp(kind, text);
  }
  for (;;) {
    if (m_position >= m_length) {
      kind = QelToken::end_of_text;
      return 0;
    }
    const uint32_t c = m_text[m_position];
    if (is_white_space(c)) {
      ++m_position;
      continue;
    }
    if (is_script_line_terminator(c)) {
      ++m_position;
      if (c == 13 && at(m_position) == 10) ++m_position;
      kind = QelToken::line_terminator;
      return 0;
    }
    if (c == '/' && at(m_position + 1) == '/') {
      // Stops in front of the line end, which the loop then returns as a token of its own.
      m_position += 2;
      while (m_position < m_length && !is_script_line_terminator(m_text[m_position])) ++m_position;
      continue;
    }
    if (c == '/' && at(m_position + 1) == '*') {
      const size_t start = m_position;
      // The search starts behind the opening pair, so the star that opens the comment cannot also
      // close it.
      size_t p = m_position + 2;
      while (p + 1 < m_length && !(m_text[p] == '*' && m_text[p + 1] == '/')) ++p;
      if (p + 1 >= m_length) {
        m_position = m_length;
        return 1;
      }
      m_position = p + 2;
      // The comment is returned whole, so line breaks inside it stay visible to the caller.
      text.assign(m_text + start, m_position - start);
      kind = QelToken::block_comment;
      return 0;
    }
    break;
  }
  const uint32_t c = m_text[m_position];
  if (is_identifier_start(c) || c == '\\') {
    const size_t start = m_position;
    for (;;) {
      uint32_t d = at(m_position);
      if (d == '\\') {
        if (at(m_position + 1) != 'u') {
          ++m_position;
          return 1;
        }
        for (size_t k = 2; k < 6; ++k)
          if (!is_hex(at(m_position + k))) {
            m_position += k;
            return 1;
          }
        m_position += 6;
        continue;
      }
      if (m_position == start ? is_identifier_start(d) : is_identifier_part(d)) {
        ++m_position;
        continue;
      }
      break;
    }
    text.assign(m_text + start, m_position - start);
    kind = QelToken::identifier;
    return 0;
  }
  // A dot begins a number only with a digit behind it, as in .5; otherwise it is a punctuator.
  if (is_digit(c) || (c == '.' && is_digit(at(m_position + 1)))) return scan_number(kind, text);
  if (c == '"' || c == '\'') {
    const size_t start = m_position++;
    while (m_position < m_length) {
      uint32_t d = m_text[m_position];
      if (d == c) {
        ++m_position;
        break;
      }
      if (is_script_line_terminator(d)) break;
      if (d == '\\') {
        // A backslash before a line end stays in the token but does not carry the string on to the
        // next line.
        if (m_position + 1 >= m_length || is_script_line_terminator(m_text[m_position + 1])) {
          ++m_position;
          break;
        }
        m_position += 2;
        continue;
      }
      ++m_position;
    }
    text.assign(m_text + start, m_position - start);
    kind = QelToken::string;
    return 0;
  }
  return scan_punctuator(kind);
}

int32_t QelJavaScriptScanner::scan_number(int32_t& kind, std::u16string& text) {
  const size_t start = m_position;
  const uint32_t c = m_text[m_position];
  if (c == '0' && (at(m_position + 1) == 'x' || at(m_position + 1) == 'X')) {
    m_position += 2;
    if (!is_hex(at(m_position))) return 1;
    while (is_hex(at(m_position))) ++m_position;
    text.assign(m_text + start, m_position - start);
    kind = QelToken::hexadecimal_number;
    return 0;
  }
  bool real = false;
  while (is_digit(at(m_position))) ++m_position;
  // The dot belongs to the number even without digits behind it, so "3." is a real number.
  if (at(m_position) == '.') {
    real = true;
    ++m_position;
    while (is_digit(at(m_position))) ++m_position;
  }
  if (at(m_position) == 'e' || at(m_position) == 'E') {
    real = true;
    ++m_position;
    if (at(m_position) == '+' || at(m_position) == '-') ++m_position;
    if (!is_digit(at(m_position))) return 1;
    while (is_digit(at(m_position))) ++m_position;
  }
  text.assign(m_text + start, m_position - start);
  if (real) {
    kind = QelToken::real_number;
    return 0;
  }
  // A leading zero means octal, a lone 0 included. 08 fails here, while 08.5 has already returned
  // as a real number.
  if (text[0] == '0') {
    for (char16_t d : text)
      if (d > '7') return 1;
    kind = QelToken::octal_number;
    return 0;
  }
  kind = QelToken::decimal_number;
  return 0;
}

// Expects the position just behind the opening slash, so that slash is not in the text. For ab+/gi
// the token holds the body, the closing slash and the flags together. A line end or the end of
// text before the closing slash fails.
int32_t QelJavaScriptScanner::scan_regexp(int32_t& kind, std::u16string& text) {
  const size_t start = m_position;
  for (;;) {
    if (m_position >= m_length || is_script_line_terminator(m_text[m_position])) return 1;
    uint32_t c = m_text[m_position];
    if (c == '/') break;
    if (c == '\\') {
      if (m_position + 1 >= m_length || is_script_line_terminator(m_text[m_position + 1])) {
        ++m_position;
        return 1;
      }
      m_position += 2;
      continue;
    }
    ++m_position;
  }
  ++m_position;
  while (m_position < m_length && is_identifier_part(m_text[m_position])) ++m_position;
  text.assign(m_text + start, m_position - start);
  kind = QelToken::regexp_body;
  return 0;
}

int32_t QelJavaScriptScanner::scan_punctuator(int32_t& kind) {
  struct Row {
    const char* text;
    int32_t kind;
  };
  // Longest first within each leading character.
  static const Row kRows[] = {
      {">>>=", 38}, {"===", 53}, {"!==", 66}, {">>>", 57}, {">>=", 39}, {"<<=", 40}, {"-=", 31}, {"+=", 32},
      {"%=", 33},   {"/=", 34},  {"*=", 35},  {"&=", 36},  {"|=", 37},  {"^=", 41},  {"--", 46}, {"++", 47},
      {"!=", 49},   {"==", 54},  {">=", 55},  {"<=", 56},  {">>", 58},  {"<<", 60},  {"&&", 62}, {"||", 64},
      {"}", 19},    {"{", 20},   {";", 21},   {":", 22},   {",", 23},   {".", 24},   {"]", 25},  {"[", 26},
      {")", 27},    {"(", 28},   {"?", 29},   {"=", 30},   {"%", 42},   {"*", 43},   {"/", 44},  {"-", 45},
      {"+", 48},    {"^", 50},   {"~", 51},   {"!", 52},   {">", 59},   {"<", 61},   {"&", 63},  {"|", 65},
  };
  // The first match wins, so row order matters: with ">" ahead of ">>>=", the longer operator
  // would be cut down to its first character.
  for (const Row& row : kRows) {
    size_t n = std::strlen(row.text);
    bool match = true;
    for (size_t k = 0; k < n && match; ++k) match = at(m_position + k) == static_cast<uint32_t>(row.text[k]);
    if (match) {
      m_position += n;
      kind = row.kind;
      return 0;
    }
  }
  // Steps over the unknown character before failing, so that a further call does not meet it
  // again.
  ++m_position;
  return 1;
}
