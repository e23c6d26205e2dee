// The printer's buffer: the UTF-8 text with its line starts, the syntax
// style of every byte, the lexers' line states and fold levels, the mark
// word of every line and the two kind layers as runs per line. It is the
// document the Scintilla lexers read and style (their IDocument interface,
// in its line-end version), in place of the control's own document, which
// is not built here.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "documents/text/doc_text_printer.h"
#include "documents/text/doc_text_utf8.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"

// Scintilla's headers switch warnings off for the code that follows them.
#pragma GCC diagnostic push
#include "ILexer.h"
#include "Scintilla.h"
#include "SciLexer.h"
#include "LexerModule.h"
#include "Catalogue.h"
#pragma GCC diagnostic pop

namespace {

// Returned by GetLevel for a line outside the stored levels, and written to each line by colourise
// before a lexer runs.
constexpr int kFoldLevelBase = 0x400;  // SC_FOLDLEVELBASE: the level of a line no lexer folded
constexpr int kTabWidth = 8;           // the control's default, for GetLineIndentation
// Two kinds of three bits each share one byte. A stretch nobody marked is unchanged in both
// layers, so this value can stand for a line that has no runs.
constexpr uint8_t kDefaultKinds = QxTextDiffKind::kUnchanged | (QxTextDiffKind::kUnchanged << 3);

// The catalogue fills its table on first use, unguarded: fill it once
// before any thread looks a lexer up.
const Scintilla::LexerModule* find_lexer(const char* name) {
  static std::once_flag filled;
  // The result of this lookup is dropped, since the call is made for its side effect of filling
  // the table. Threads that arrive meanwhile wait in call_once until it is done.
  std::call_once(filled, [] { (void)Scintilla::Catalogue::Find(SCLEX_NULL); });
  const Scintilla::LexerModule* module = Scintilla::Catalogue::Find(name);
  // An unknown name gets the null lexer rather than a null pointer, so a wrong language name
  // leaves the text plain instead of failing.
  return module ? module : Scintilla::Catalogue::Find(SCLEX_NULL);
}

}  // namespace

// Scintilla's interfaces have no virtual destructor; the buffer is never
// deleted through them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct QxTextDiffPrinter::Buffer final : public Scintilla::IDocumentWithLineEnd {
  // The kinds of a stretch of a line: bits 0-2 layer 0, bits 3-5 layer 1.
  struct KindRun {
    int32_t end;  // column after the stretch
    uint8_t kinds;
  };
  // A line without runs is unchanged in both layers; with runs, they cover
  // the line, the last one ending at its length.
  using KindRuns = std::vector<KindRun>;

  std::string text;
  std::vector<int32_t> starts{0};  // one per line
  // One syntax style per byte, kept only while a lexer colours the text:
  // without one every style is 0.
  std::vector<char> styles;
  // The lexers' line states and fold levels, one per line while a lexer
  // colours the text.
  std::vector<int> line_states;
  std::vector<int> levels;
  std::vector<uint16_t> marks;
  // The lines with runs: most lines have none.
  std::unordered_map<int32_t, KindRuns> kinds;
  // Where the next SetStyleFor or SetStyles writes. StartStyling sets it and both writers move it
  // on, so a lexer's successive calls continue one another.
  Sci_Position styling_position = 0;
  int error_status = 0;

  // Kept beside the lexer made from it, so that set_lexer can tell a change of language from a
  // mere refresh.
  const Scintilla::LexerModule* module = nullptr;
  Scintilla::ILexer* lexer = nullptr;
  // Until set_keywords has been called the lexer keeps its own initial lists. Afterwards each list
  // is sent, the empty ones too, which clears words left from an earlier set.
  bool has_keyword_lists = false;
  std::string keyword_lists[QxTextDiffPrinter::kKeywordLists];
  // Kept here and not just passed on, because a lexer created later has to receive them as well.
  std::vector<std::pair<std::string, std::string>> properties;

  Buffer() { reset_lines(); }
  ~Buffer() { release_lexer(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // A Scintilla lexer is freed through its own Release, not with delete. The module is forgotten
  // too, so choosing the same one afterwards creates a new lexer.
  void release_lexer() {
    if (lexer) lexer->Release();
    lexer = nullptr;
    module = nullptr;
  }

  int32_t lines() const { return static_cast<int32_t>(starts.size()); }
  int32_t size() const { return static_cast<int32_t>(text.size()); }
  // Lines out of range are clamped: below zero gives 0 and past the last gives the text's size.
  // That makes start_of(line + 1) the end of the last line too, on which the length computations
  // here rely.
  int32_t start_of(int32_t line) const {
    if (line < 0) return 0;
    if (line >= lines()) return size();
    return starts[line];
  }
  int32_t line_of(int32_t position) const {
    if (position <= 0) return 0;
    const auto it = std::upper_bound(starts.begin(), starts.end(), position);
    return static_cast<int32_t>(it - starts.begin()) - 1;
  }

  // Line starts after LF, CR LF and a lone CR; per-line stores fresh.
  void reset_lines() {
    starts.assign(1, 0);
    const char* const data = text.data();
    const size_t n = text.size();
    if (std::memchr(data, '\r', n)) {
      for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // A CR directly before an LF is passed over, so the pair ends one line, at the LF.
        // "a\r\nb\rc" gets the starts 0, 3 and 5. A break at the very end opens one more, empty
        // line.
        if (c == '\n' || (c == '\r' && (i + 1 == n || data[i + 1] != '\n'))) starts.push_back(int32_t(i + 1));
      }
    } else {
      // Line feeds only: found a word at a time.
      for (const char* at = data; (at = static_cast<const char*>(std::memchr(at, '\n', size_t(data + n - at))));)
        starts.push_back(int32_t(++at - data));
    }
    // Marks and kinds belong to the old line numbers and go with them, so lines have to be marked
    // after set_text, not before.
    marks.assign(starts.size(), 0);
    kinds.clear();
    // Swapping with an empty vector gives the memory back, which clear() would not. The three
    // stores stay empty until colourise sizes them for a lexer.
    std::vector<int>().swap(line_states);
    std::vector<int>().swap(levels);
    std::vector<char>().swap(styles);
  }
  // Does not check the position: callers pass one inside the text, as StyleAt does after its own
  // test.
  char style_at(int32_t position) const { return styles.empty() ? 0 : styles[position]; }

  // The whole text styled again from the start, as a control does once its
  // lexer, keywords or properties change.
  void colourise() {
    if (!lexer) return;
    // From a fresh document's state: the plain lexer, for one, styles
    // nothing and leaves the zeros it expects.
    styles.assign(text.size(), 0);
    // The states and levels are sized before Lex runs, because SetLineState and SetLevel drop what
    // is written outside them.
    line_states.assign(starts.size(), 0);
    levels.assign(starts.size(), kFoldLevelBase);
    if (!text.empty()) lexer->Lex(0, size(), 0, this);
  }

  // Also the way to refresh: given the current module it keeps the lexer object, sends the
  // properties and word lists again and recolours. A null module leaves the buffer without a
  // lexer.
  void set_lexer(const Scintilla::LexerModule* chosen) {
    if (chosen != module) {
      release_lexer();
      module = chosen;
      if (module) lexer = module->Create();
    }
    if (!lexer) return;
    // PropertySet and WordListSet return the position from which restyling is due. It can be
    // ignored, as colourise restyles the whole text once everything is set.
    for (const auto& property : properties) lexer->PropertySet(property.first.c_str(), property.second.c_str());
    if (has_keyword_lists)
      for (int k = 0; k < QxTextDiffPrinter::kKeywordLists; ++k) lexer->WordListSet(k, keyword_lists[k].c_str());
    colourise();
  }

  // --- the kind layers --------------------------------------------------------------
  static uint8_t layer_kind(uint8_t kinds_byte, int32_t layer) {
    return static_cast<uint8_t>((kinds_byte >> (3 * layer)) & 7);
  }

  // Gives the layer the kind over [from, to) of the line (columns inside it).
  void set_line_kinds(int32_t line, int32_t from, int32_t to, uint8_t kind, int32_t layer) {
    const int32_t length = start_of(line + 1) - start_of(line);
    from = std::max(from, 0);
    to = std::min(to, length);
    if (from >= to) return;
    // The lookup creates the line's entry, so it comes after the test for an empty range, which
    // would otherwise leave useless entries behind.
    KindRuns& runs = kinds[line];
    if (runs.empty()) runs.push_back({length, kDefaultKinds});
    split_at(runs, from);
    split_at(runs, to);
    const uint8_t clear = static_cast<uint8_t>(~(7u << (3 * layer)));
    const uint8_t set = static_cast<uint8_t>(kind << (3 * layer));
    int32_t begin = 0;
    for (KindRun& run : runs) {
      // After the two splits no run straddles an end of the range, so a run is either wholly
      // inside and changed or wholly outside and left alone.
      if (begin >= from && run.end <= to) run.kinds = static_cast<uint8_t>((run.kinds & clear) | set);
      begin = run.end;
    }
    merge_equal(runs);
  }
  // A run boundary at the column (inside the line).
  static void split_at(KindRuns& runs, int32_t column) {
    const auto it = std::upper_bound(runs.begin(), runs.end(), column,
                                     [](int32_t value, const KindRun& run) { return value < run.end; });
    if (it == runs.end()) return;
    const int32_t begin = it == runs.begin() ? 0 : std::prev(it)->end;
    if (column <= begin) return;
    const KindRun before{column, it->kinds};
    // The new run goes in front and ends at the column, while the old one keeps its end and now
    // begins there. Both carry the same kinds, so the split alone changes nothing visible.
    runs.insert(it, before);
  }
  // Joins neighbours of equal kinds in place: kept counts the runs written so far and never
  // overtakes k, so no unread run is overwritten.
  static void merge_equal(KindRuns& runs) {
    size_t kept = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
      if (kept > 0 && runs[kept - 1].kinds == runs[k].kinds)
        runs[kept - 1].end = runs[k].end;
      else
        runs[kept++] = runs[k];
    }
    runs.resize(kept);
    // A line that is wholly unchanged again goes back to having no runs. Its entry stays in the
    // map with an empty vector, which is why kinds_at tests for that as well as for a missing
    // entry.
    if (runs.size() == 1 && runs[0].kinds == kDefaultKinds) runs.clear();
  }
  // The kinds byte at the column of the line and the column where that run ends.
  uint8_t kinds_at(int32_t line, int32_t column, int32_t* run_end) const {
    const auto found = kinds.find(line);
    if (found == kinds.end() || found->second.empty()) {
      if (run_end) *run_end = start_of(line + 1) - start_of(line);
      return kDefaultKinds;
    }
    const KindRuns& runs = found->second;
    // Ends are exclusive: with runs ending at 2 and 5, column 2 belongs to the second.
    const auto it = std::upper_bound(runs.begin(), runs.end(), column,
                                     [](int32_t value, const KindRun& run) { return value < run.end; });
    if (it == runs.end()) {
      if (run_end) *run_end = runs.back().end;
      return kDefaultKinds;
    }
    if (run_end) *run_end = it->end;
    return it->kinds;
  }

  // --- IDocument ----------------------------------------------------------------------
  int SCI_METHOD Version() const override { return Scintilla::dvLineEnd; }
  void SCI_METHOD SetErrorStatus(int status) override { error_status = status; }
  Sci_Position SCI_METHOD Length() const override { return size(); }
  // Fills the whole of the caller's buffer, whatever the range: bytes past the end of the text
  // come out as zeros. A start outside the text, negative ones included, yields zeros alone.
  void SCI_METHOD GetCharRange(char* buffer, Sci_Position position, Sci_Position length_retrieve) const override {
    if (length_retrieve <= 0) return;
    Sci_Position copied = 0;
    if (position >= 0 && position < size()) {
      copied = std::min<Sci_Position>(length_retrieve, size() - position);
      std::memcpy(buffer, text.data() + position, static_cast<size_t>(copied));
    }
    if (copied < length_retrieve) std::memset(buffer + copied, 0, static_cast<size_t>(length_retrieve - copied));
  }
  char SCI_METHOD StyleAt(Sci_Position position) const override {
    return position >= 0 && position < size() ? style_at(int32_t(position)) : 0;
  }
  Sci_Position SCI_METHOD LineFromPosition(Sci_Position position) const override { return line_of(position); }
  Sci_Position SCI_METHOD LineStart(Sci_Position line) const override { return start_of(line); }
  int SCI_METHOD GetLevel(Sci_Position line) const override {
    return line >= 0 && line < Sci_Position(levels.size()) ? levels[line] : kFoldLevelBase;
  }
  // Gives back the level replaced, or the base level for a line outside the store, where nothing
  // is written. SetLineState works the same way, with 0.
  int SCI_METHOD SetLevel(Sci_Position line, int level) override {
    if (line < 0 || line >= Sci_Position(levels.size())) return kFoldLevelBase;
    return std::exchange(levels[line], level);
  }
  int SCI_METHOD GetLineState(Sci_Position line) const override {
    return line >= 0 && line < Sci_Position(line_states.size()) ? line_states[line] : 0;
  }
  int SCI_METHOD SetLineState(Sci_Position line, int state) override {
    if (line < 0 || line >= Sci_Position(line_states.size())) return 0;
    return std::exchange(line_states[line], state);
  }
  // The control's documents ignore the mask: styles are whole bytes.
  void SCI_METHOD StartStyling(Sci_Position position, char) override { styling_position = position; }
  bool SCI_METHOD SetStyleFor(Sci_Position length, char style) override {
    const Sci_Position from = std::clamp<Sci_Position>(styling_position, 0, size());
    const Sci_Position to = std::clamp<Sci_Position>(styling_position + length, from, size());
    if (!styles.empty()) std::fill(styles.begin() + from, styles.begin() + to, style);
    // Moves on by the full length even where the write was clipped, so the lexer's own count stays
    // in step. From position 8 with length 5 in a text of 10, bytes 8 and 9 are styled and the
    // position becomes 13.
    styling_position += length;
    return true;
  }
  bool SCI_METHOD SetStyles(Sci_Position length, const char* given) override {
    for (Sci_Position k = 0; k < length; ++k, ++styling_position)
      if (styling_position >= 0 && styling_position < size() && !styles.empty()) styles[styling_position] = given[k];
    return true;
  }
  // Indicators and lexer state changes concern a control's display only.
  void SCI_METHOD DecorationSetCurrentIndicator(int) override {}
  void SCI_METHOD DecorationFillRange(Sci_Position, int, Sci_Position) override {}
  void SCI_METHOD ChangeLexerState(Sci_Position, Sci_Position) override {}
  int SCI_METHOD CodePage() const override { return SC_CP_UTF8; }
  bool SCI_METHOD IsDBCSLeadByte(char) const override { return false; }
  // Points into the text itself, not to a copy, so it holds until the text is next replaced.
  const char* SCI_METHOD BufferPointer() override { return text.c_str(); }
  int SCI_METHOD GetLineIndentation(Sci_Position line) override {
    int indent = 0;
    if (line < 0 || line >= lines()) return 0;
    // No test for the line's end is needed: a CR or LF is neither space nor tab and stops the
    // loop.
    for (int32_t i = start_of(line); i < size(); ++i) {
      if (text[i] == ' ')
        ++indent;
      else if (text[i] == '\t')
        indent = (indent / kTabWidth + 1) * kTabWidth;
      else
        break;
    }
    return indent;
  }
  // The line's end before its CR, LF or CR LF.
  Sci_Position SCI_METHOD LineEnd(Sci_Position line) const override {
    // The last line has no break after it, so its end is the end of the text.
    if (line >= lines() - 1) return start_of(line + 1);
    int32_t position = start_of(line + 1) - 1;
    if (text[position] == '\n' && position > start_of(line) && text[position - 1] == '\r') --position;
    return position;
  }
  // Counts characters, not bytes. A walk that would leave the text at either end gives
  // INVALID_POSITION, though landing exactly on the end is allowed: in a text of one two-byte
  // character, offset 1 from 0 gives 2 and offset 2 is invalid.
  Sci_Position SCI_METHOD GetRelativePosition(Sci_Position start, Sci_Position offset) const override {
    Sci_Position position = start;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (offset > 0) {
      if (position < 0 || position >= size()) return INVALID_POSITION;
      position += qx_utf8_character(bytes + position, static_cast<size_t>(size() - position), nullptr);
      --offset;
    }
    while (offset < 0) {
      if (position <= 0 || position > size()) return INVALID_POSITION;
      // Back over a whole character when the bytes before form one.
      Sci_Position back = 1;
      for (Sci_Position k = 2; k <= 4 && position - k >= 0; ++k) {
        // Each longer candidate adds one byte that must be a continuation byte (10xxxxxx). Once
        // one is not, no longer character can end here and the step stays at a single byte, so
        // malformed text is still crossed.
        if ((bytes[position - k + 1] & 0xC0) != 0x80) break;
        if (qx_utf8_character(bytes + position - k, static_cast<size_t>(k), nullptr) == k) {
          back = k;
          break;
        }
      }
      position -= back;
      ++offset;
    }
    return position;
  }
  // Outside the text the answer is code point 0 with width 1, never width 0, so a caller that
  // advances by the width still moves.
  int SCI_METHOD GetCharacterAndWidth(Sci_Position position, Sci_Position* width) const override {
    int code_point = 0;
    int bytes = 1;
    if (position >= 0 && position < size())
      bytes = qx_utf8_character(reinterpret_cast<const unsigned char*>(text.data()) + position,
                             static_cast<size_t>(size() - position), &code_point);
    if (width) *width = bytes;
    return code_point;
  }
};
#pragma GCC diagnostic pop

namespace {

// The text's bytes in UTF-8: 0 or the conversion's code.
int32_t utf8_bytes(const QelDescStr& text, std::string& out) {
  const uint32_t encoding = text.get_encoding();
  if (text.is_empty()) {
    out.clear();
    return QEL_OK;
  }
  // ASCII is a subset of UTF-8, so both are taken byte for byte with no conversion.
  if (encoding == QelEncoding::utf8 || encoding == QelEncoding::us_ascii) {
    out.assign(reinterpret_cast<const char*>(text.get_data()), text.byte_length());
    return QEL_OK;
  }
  // convert works in place, and the caller's string is const, hence the copy.
  QelDescStr copy = text;
  if (const int32_t code = copy.convert(QelEncoding::utf8, 0); code != QEL_OK) return code;
  out.assign(reinterpret_cast<const char*>(copy.get_data()), copy.byte_length());
  return QEL_OK;
}

uint32_t kind_mark_bit(uint8_t kind) {
  switch (kind) {
    case QxTextDiffKind::kInserted:
      return QxLineMark::kInserted;
    case QxTextDiffKind::kDeleted:
      return QxLineMark::kDeleted;
    case QxTextDiffKind::kChanged:
      return QxLineMark::kChanged;
    case QxTextDiffKind::kIgnored:
      return QxLineMark::kIgnored;
    default:
      return 0;
  }
}

uint8_t decode_kind(uint8_t kind) {
  switch (kind) {
    case QxTextDiffKind::kInserted:
    case QxTextDiffKind::kDeleted:
    case QxTextDiffKind::kChanged:
    case QxTextDiffKind::kUnchanged:
      return kind;
    default:
      return QxTextDiffKind::kInvalid;
  }
}

}  // namespace

QxTextDiffPrinter::QxTextDiffPrinter() : m_buffer(std::make_unique<Buffer>()) {}

QxTextDiffPrinter::~QxTextDiffPrinter() = default;

// Replaces the text and drops the marks and kinds, but keeps the lexer, keywords and properties
// and colours the new text with them. On an error the printer is left with an empty, still usable
// text and the code is returned.
int32_t QxTextDiffPrinter::set_text(const QelDescStr& text) {
  Buffer& buffer = *m_buffer;
  std::string bytes;
  int32_t code = utf8_bytes(text, bytes);
  // Positions of the lexers are ints.
  if (code == QEL_OK && bytes.size() > 0x7FFFFFFEu) code = QEL_ERR_NOT_SUPPORTED;
  if (code != QEL_OK) bytes.clear();
  buffer.text = std::move(bytes);
  buffer.reset_lines();
  buffer.colourise();
  return code;
}

void QxTextDiffPrinter::set_language(bool enabled, const QelDescStr& lexer_name) {
  // Disabled means no change: a lexer chosen earlier stays in place.
  if (!enabled) return;
  std::string name;
  if (utf8_bytes(lexer_name, name) != QEL_OK) name.clear();
  m_buffer->set_lexer(find_lexer(name.c_str()));
}

// Replaces the whole set of lists. Entries with the same index are joined with a space, so "a b"
// and "c" give "a b c"; an index out of range or words that cannot be converted are skipped.
void QxTextDiffPrinter::set_keywords(const KeywordsList& keywords) {
  Buffer& buffer = *m_buffer;
  buffer.has_keyword_lists = true;
  for (std::string& list : buffer.keyword_lists) list.clear();
  for (auto it = keywords.begin(); it != keywords.end(); ++it) {
    const SQxSyntaxColouringKeywords& entry = *it;
    if (entry.list_index < 0 || entry.list_index >= kKeywordLists) continue;
    std::string words;
    if (utf8_bytes(entry.words, words) != QEL_OK) continue;
    std::string& list = buffer.keyword_lists[entry.list_index];
    if (!list.empty()) list += ' ';
    list += words;
  }
  // With a lexer present this recolours the whole text. Before set_language it merely stores the
  // words, so setting them first saves a pass.
  if (buffer.lexer) buffer.set_lexer(buffer.module);
}

// A later value for the same key replaces the earlier one, and a null value is stored as an empty
// string. Each call recolours the text if there is a lexer.
void QxTextDiffPrinter::set_property(const char* key, const char* value) {
  Buffer& buffer = *m_buffer;
  if (!key) return;
  const std::string text_value = value ? value : "";
  auto it = std::find_if(buffer.properties.begin(), buffer.properties.end(),
                         [key](const auto& property) { return property.first == key; });
  if (it == buffer.properties.end())
    buffer.properties.emplace_back(key, text_value);
  else
    it->second = text_value;
  if (buffer.lexer) buffer.set_lexer(buffer.module);
}

uint32_t QxTextDiffPrinter::get_line_marks(int32_t line) const {
  if (line < 0 || line >= m_buffer->lines()) return 0;
  return m_buffer->marks[line] & QxLineMark::kAll;
}

void QxTextDiffPrinter::mark_report_lines(int32_t first_line, int32_t end_line, int32_t kind) {
  int32_t bit = kind;
  if (kind == QxReportMark::kInterest)
    bit = QxLineMark::kInterestBit;
  else if (kind == QxReportMark::kShown)
    bit = QxLineMark::kShownBit;
  else if (kind == QxReportMark::kConflict)
    bit = QxLineMark::kConflictBit;
  // A kind other than the three named ones is itself taken as a bit number, and the mark word has
  // bits 0 to 15. Bits are added here and not cleared; the end line is exclusive.
  if (bit < 0 || bit > 15) return;
  Buffer& buffer = *m_buffer;
  const int32_t from = std::max(first_line, 0);
  const int32_t to = std::min(end_line, buffer.lines());
  for (int32_t line = from; line < to; ++line) buffer.marks[line] = static_cast<uint16_t>(buffer.marks[line] | (1u << bit));
}

// Gives the longest stretch from the column with one syntax style and one pair of kinds, for a
// caller that walks the line run by run. An end equal to the start column means there is nothing
// there.
QxTextDiffPrinter::SStyleRun QxTextDiffPrinter::get_style_run(int32_t line, int32_t start_column,
                                                              int32_t line_length) const {
  const Buffer& buffer = *m_buffer;
  SStyleRun run;
  run.end_column = start_column;
  if (line < 0 || line >= buffer.lines() || start_column < 0) return run;
  const int32_t start = buffer.start_of(line);
  const int32_t limit = std::min(line_length, buffer.start_of(line + 1) - start);
  if (start_column >= limit) return run;
  int32_t kinds_end = 0;
  const uint8_t kinds = buffer.kinds_at(line, start_column, &kinds_end);
  const int32_t end = std::min(limit, kinds_end);
  const char style = buffer.style_at(start + start_column);
  // The first byte is always part of the run, so a walk from run to run advances by at least one.
  // With styles 5 5 5 9 and kinds changing at column 2, the run from 0 ends at 2 and the next at
  // 3.
  int32_t column = start_column + 1;
  if (buffer.styles.empty())
    column = std::max(column, end);
  else
    while (column < end && buffer.styles[start + column] == style) ++column;
  run.end_column = column;
  run.syntax_style = static_cast<uint8_t>(style);
  run.kind0 = decode_kind(Buffer::layer_kind(kinds, 0));
  run.kind1 = decode_kind(Buffer::layer_kind(kinds, 1));
  return run;
}

void QxTextDiffPrinter::mark_lines(int32_t first_line, int32_t line_count, uint8_t display_kind, int32_t layer,
                                   uint8_t real_kind) {
  if (layer != 0 && layer != 1) return;
  Buffer& buffer = *m_buffer;
  const uint32_t shift = layer == 0 ? 0 : QxLineMark::kLayerShift;
  const uint32_t clear = QxLineMark::kLayerBits << shift;
  const uint32_t set =
      display_kind == QxTextDiffKind::kUnchanged ? 0 : kind_mark_bit(m_mark_real_kind ? real_kind : display_kind) << shift;
  const int32_t from = std::max(first_line, 0);
  // Summed in 64 bits, so a very large count cannot overflow before it is cut to the number of
  // lines.
  const int64_t end = int64_t(first_line) + std::max(line_count, 0);
  const int32_t to = static_cast<int32_t>(std::min<int64_t>(end, buffer.lines()));
  for (int32_t line = from; line < to; ++line)
    buffer.marks[line] = static_cast<uint16_t>((buffer.marks[line] & ~clear) | set);
}

// The columns count from the start of the line but may run past its end, and the span then goes on
// into the following lines. The ends are turned into text positions first, clamped to the text.
void QxTextDiffPrinter::style_span(int32_t line, int32_t start_column, int32_t end_column, uint8_t kind,
                                   int32_t layer) {
  if (kind == QxTextDiffKind::kNone || kind > QxTextDiffKind::kIgnored || start_column >= end_column) return;
  if (layer != 0 && layer != 1) return;
  Buffer& buffer = *m_buffer;
  if (line < 0 || line >= buffer.lines()) return;
  const int64_t line_start = buffer.start_of(line);
  const int32_t from = static_cast<int32_t>(std::clamp<int64_t>(line_start + std::max(start_column, 0), 0, buffer.size()));
  const int32_t to = static_cast<int32_t>(std::clamp<int64_t>(line_start + int64_t(end_column), 0, buffer.size()));
  for (int32_t at = buffer.line_of(from); at < buffer.lines() && buffer.start_of(at) < to; ++at) {
    const int32_t begin = buffer.start_of(at);
    buffer.set_line_kinds(at, from - begin, to - begin, kind, layer);
  }
}

int32_t QxTextDiffPrinter::line_count() const { return m_buffer->lines(); }

int32_t QxTextDiffPrinter::line_start(int32_t line) const { return m_buffer->start_of(line); }

// Counts the line's break too; a caller that wants the visible part has to take it off.
int32_t QxTextDiffPrinter::line_length(int32_t line) const {
  if (line < 0 || line >= m_buffer->lines()) return 0;
  return m_buffer->start_of(line + 1) - m_buffer->start_of(line);
}

int32_t QxTextDiffPrinter::length() const { return m_buffer->size(); }

const char* QxTextDiffPrinter::text() const { return m_buffer->text.c_str(); }

uint8_t QxTextDiffPrinter::syntax_style_at(int32_t position) const {
  // The cast keeps styles above 127 from turning negative where char is signed.
  return static_cast<uint8_t>(m_buffer->StyleAt(position));
}

uint8_t QxTextDiffPrinter::kind_at(int32_t position, int32_t layer) const {
  const Buffer& buffer = *m_buffer;
  if (position < 0 || position >= buffer.size() || (layer != 0 && layer != 1)) return QxTextDiffKind::kUnchanged;
  const int32_t line = buffer.line_of(position);
  return Buffer::layer_kind(buffer.kinds_at(line, position - buffer.start_of(line), nullptr), layer);
}

// A lexer's styles take the whole byte; without a lexer there are none.
int32_t QxTextDiffPrinter::style_bits() const { return m_buffer->lexer ? 8 : 0; }

QelDescStr QxTextDiffPrinter::lexer_name() const {
  const Scintilla::LexerModule* module = m_buffer->module;
  if (!module || !module->languageName) return QelDescStr(QelByteRange{nullptr, 0}, QelEncoding::utf8);
  return QelDescStr(reinterpret_cast<const uint8_t*>(module->languageName),
                    static_cast<int64_t>(std::strlen(module->languageName)), QelEncoding::utf8);
}

// --- holder -------------------------------------------------------------------------------

QxTextDiffPrinterHolder::QxTextDiffPrinterHolder() : m_printer(new QxTextDiffPrinter), m_owns(true) {}

QxTextDiffPrinterHolder::QxTextDiffPrinterHolder(QxTextDiffPrinter* printer, bool create, int32_t mode)
    : m_printer(printer) {
  bool created = false;
  if (create && !m_printer) {
    m_printer = new QxTextDiffPrinter;
    created = true;
  }
  // Mode 1 owns whatever printer is held, and mode 2 only one made here. Other modes leave a given
  // printer to the caller. Without a printer nothing is owned.
  m_owns = m_printer && (mode == 1 || (mode == 2 && created));
  // A printer made here and owned by nobody would be lost.
  if (created && !m_owns) m_owns = true;
}

QxTextDiffPrinterHolder::~QxTextDiffPrinterHolder() {
  if (m_owns) delete m_printer;
}

QxTextDiffPrinterHolder::QxTextDiffPrinterHolder(QxTextDiffPrinterHolder&& other) noexcept
    : m_printer(std::exchange(other.m_printer, nullptr)), m_owns(std::exchange(other.m_owns, false)) {}

QxTextDiffPrinterHolder& QxTextDiffPrinterHolder::operator=(QxTextDiffPrinterHolder&& other) noexcept {
  // Without this test a self-move would delete the printer it is about to keep.
  if (this != &other) {
    if (m_owns) delete m_printer;
    m_printer = std::exchange(other.m_printer, nullptr);
    m_owns = std::exchange(other.m_owns, false);
  }
  return *this;
}
