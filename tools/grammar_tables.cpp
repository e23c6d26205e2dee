// grammar_tables [--lr1] [--keep-conflicts] [--tables-only] [--check SENTENCES]
//                [--glr MAX] [--archive OUT] [FILE]
// Reads a grammar in the yacc subset of tools/yacc_grammar.h (with its
// %left/%right/%nonassoc lines as occurrence priorities and associativities;
// standard input without FILE), generates its parse tables and prints:
//   the phase dumps (nullable, first, derivation, state, item, look-ahead,
//   transition lines), one "conflict" line per reported conflict, the
//   "dropped" error entries, then the tables ("action ROW: KEY=VALUE ...",
//   "goto ROW: ...", "rule N: LHS LENGTH").
// --tables-only prints only a summary line (states, entries, conflicts).
// --archive writes the parse-table record in the toolkit's binary archive.
// --check: each line of SENTENCES is a sentence of terminal names separated
// by blanks; prints "accept" or "reject" for each, by the deterministic
// driver of tools/lr_driver.h, or with --glr MAX by the generalized parser
// with at most MAX heads (merging equal stacks after every token that
// reduced, as a scan does); --keep-conflicts goes with it. Exit 0, or 2
// with a message for bad input.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/init.h>

#include "compiler/qel_glr.h"
#include "compiler/qel_lalr.h"
#include "foundation/core/qel_error.h"
#include "tools/lr_driver.h"
#include "tools/yacc_grammar.h"

namespace {

using Qel::Compiler::LALR::SParseTable;
using Qel::Compiler::LALR::SParseTables;
using Qel::Compiler::LALR::TableGenerator;

// Gives upper-case digits with no prefix or padding: 255 becomes "FF" and 0 becomes "0". A 32-bit
// value needs at most eight digits and the terminator, so the 16-character buffer can't be
// overrun.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Turns the generator's callbacks into text lines while the tables are being built. It writes
// numbers, not the grammar's names, and keeps a reference to the stream, so the stream must
// outlive it.
class TextDump : public TableGenerator::Dump {
 public:
  TextDump(std::ostream& out, bool all) : m_out(out), m_all(all) {}
  size_t conflicts = 0;

  // Without m_all only phases 4 and 6 are asked for. run() passes that setting for --tables-only,
  // where it needs the conflict count but never prints the collected text.
  bool wants(int32_t phase) override { return m_all || phase == 4 || phase == 6; }
  void phase(int32_t phase, bool begin) override {
    m_out << (begin ? "begin" : "end") << " phase " << phase << '\n';
  }
  void nullable(int32_t nt, bool flag) override { m_out << "nullable " << nt << ' ' << flag << '\n'; }
  void first_count(int32_t nt, uint32_t count) override { m_out << "first " << nt << ' ' << count << '\n'; }
  void first_terminal(int32_t nt, int32_t kind, int32_t identity, int32_t set, int32_t rule,
                      int32_t position) override {
    m_out << "  first " << nt << ' ' << kind << ':' << identity << " at " << set << ' ' << rule << ' ' << position
          << '\n';
  }
  void derivation_count(int32_t nt, uint32_t count) override {
    m_out << "derivations " << nt << ' ' << count << '\n';
  }
  void derivation(int32_t nt, int32_t set, int32_t rule, uint32_t follow, bool end) override {
    m_out << "  derivation " << nt << " rule " << set << ' ' << rule << " follow " << follow << " end " << end
          << '\n';
  }
  void derivation_follow(int32_t nt, int32_t set, int32_t rule, int32_t kind, int32_t identity, int32_t at_set,
                         int32_t at_rule, int32_t at_position) override {
    m_out << "    follow " << nt << ' ' << set << ' ' << rule << ' ' << kind << ':' << identity << " at " << at_set
          << ' ' << at_rule << ' ' << at_position << '\n';
  }
  void state(int32_t state, uint32_t items, uint32_t transitions) override {
    m_out << "state " << state << " items " << items << " transitions " << transitions << '\n';
  }
  void item(int32_t state, int32_t set, int32_t rule, int32_t position, uint32_t look_aheads) override {
    m_out << "  item " << state << ' ' << set << ' ' << rule << ' ' << position << " look-aheads " << look_aheads
          << '\n';
  }
  // The four unnamed arguments are not written, so the line itself doesn't say which state and
  // item it belongs to; a reader has to take that from its place in the dump.
  void item_look_ahead(int32_t, int32_t, int32_t, int32_t, int32_t kind, int32_t identity, int32_t at_set,
                       int32_t at_rule, int32_t at_position) override {
    m_out << "    look-ahead " << kind << ':' << identity << " at " << at_set << ' ' << at_rule << ' ' << at_position
          << '\n';
  }
  void transition(int32_t state, int32_t set, int32_t rule, int32_t position, int32_t kind, int32_t value,
                  int32_t target) override {
    m_out << "  transition " << state << " at " << set << ' ' << rule << ' ' << position << ' ' << kind << ':'
          << value << " -> " << target << '\n';
  }
  // The code comes by reference, but it is only printed here and goes back to the caller
  // unchanged.
  void coupling_error(int32_t state, int32_t& code) override {
    m_out << "coupling error " << state << ' ' << code << '\n';
  }
  // Writes both sides of a conflict on one line, the existing entry before the slash and the new
  // one after it. Each side has its action, set and rule, then the symbol as kind:value and the
  // place that symbol comes from.
  void conflict(int32_t unresolved, int32_t state, bool existing_reduces, bool new_reduces, int32_t e_set,
                int32_t e_rule, int32_t e_kind, int32_t e_value, int32_t e_at_set, int32_t e_at_rule,
                int32_t e_at_position, int32_t n_set, int32_t n_rule, int32_t n_kind, int32_t n_value,
                int32_t n_at_set, int32_t n_at_rule, int32_t n_at_position) override {
    // Counts each call whatever the value of unresolved, so the total in the summary line is the
    // number of reported conflicts, not just of those with a nonzero unresolved.
    ++conflicts;
    m_out << "conflict " << unresolved << " state " << state << ' ' << (existing_reduces ? "reduce" : "shift") << ' '
          << e_set << ' ' << e_rule << " on " << e_kind << ':' << e_value << " at " << e_at_set << ' ' << e_at_rule
          << ' ' << e_at_position << " / " << (new_reduces ? "reduce" : "shift") << ' ' << n_set << ' ' << n_rule
          << " on " << n_kind << ':' << n_value << " at " << n_at_set << ' ' << n_at_rule << ' ' << n_at_position
          << '\n';
  }
  void dropped_error_entry(int32_t state, int32_t error_code, int32_t set, int32_t rule, int32_t position) override {
    m_out << "dropped " << state << " error " << error_code << " at " << set << ' ' << rule << ' ' << position
          << '\n';
  }

 private:
  std::ostream& m_out;
  bool m_all;
};

// Row numbers are decimal, keys and values hexadecimal: an entry with key 31 and value 2 in row 10
// prints as "action 10: 1F=2". A row without entries still gets its line, so line positions match
// row numbers.
void print_table(std::ostream& out, const char* name, const SParseTable& table) {
  for (uint32_t row = 0; row < table.row_count(); ++row) {
    out << name << ' ' << row << ':';
    for (const auto* entry = table.row_begin(row); entry < table.row_end(row); ++entry)
      out << ' ' << hex(entry->key) << '=' << hex(entry->value);
    out << '\n';
  }
}

// An empty path means standard input, and empty input gives an empty string. A file that can't be
// opened throws, which main() turns into a message and status 2.
std::string read_all(const std::string& path) {
  std::stringstream text;
  if (path.empty()) {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  text << file.rdbuf();
  return text.str();
}

// Serialises into memory first and opens the output file only once all bytes have been read back.
// If serialising fails, a file already at that path is therefore left untouched. The const_cast is
// there because transfer() is called on tables held by const reference.
void write_archive(const SParseTables& tables, const std::string& path) {
  QelByteStream stream;
  QelBinaryArchive archive(&stream, true);
  const_cast<SParseTables&>(tables).transfer(archive);
  uint64_t length = 0;
  std::vector<uint8_t> bytes;
  if (!archive.is_ok() || !stream.get_length(&length)) throw std::runtime_error("cannot write the archive");
  bytes.resize(length);
  // The read is skipped for a length of zero, where the empty vector's data() may be null.
  if (length && !stream.read_exactly_at(0, bytes.data(), length)) throw std::runtime_error("cannot write the archive");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Whether the generalized parser accepts the sentence.
bool glr_accepts(const SParseTables& tables, int32_t max_heads, const std::vector<uint32_t>& codes) {
  Qel::Compiler::LALR::GeneralizedParser<unsigned long long> parser(Qel::Compiler::LALR::STablesView(tables),
                                                                    max_heads);
  bool reduced = false;
  for (size_t i = 0; i < codes.size(); ++i) {
    // A nonzero result ends the sentence as rejected at once, without feeding the remaining
    // tokens. The token's index serves as both position arguments.
    if (parser.feed_fixed(static_cast<int32_t>(codes[i]), i, i, reduced) != 0) return false;
    if (reduced) parser.merge_heads();
  }
  // Code 0 is fed once after the last token as the end of input, and its result decides. For an
  // empty sentence this is the only call.
  return parser.feed_fixed(0, codes.size(), codes.size(), reduced) == 0;
}

// Generates the tables, prints them or the summary, then writes the archive, then checks
// sentences. A rejected sentence doesn't change the result, which is 0 whenever nothing throws.
int run(const std::string& path, int32_t mode, bool keep, bool tables_only, const std::string& check,
        const std::string& archive, int32_t glr_heads) {
  yacc_grammar::Grammar grammar = yacc_grammar::read(read_all(path));
  SParseTables tables;
  std::ostringstream out;
  TextDump dump(out, !tables_only);
  // The dump writes into out during this call, so the phase lines come before the table lines
  // appended to the same stream below.
  TableGenerator::generate_lalr_tables(grammar.start.get(), keep ? 1 : 0, mode, tables, nullptr, &dump);
  if (tables_only) {
    // Printed directly; whatever the dump left in out is discarded in this mode.
    std::printf("states %u action entries %u goto entries %u conflicts %zu\n", tables.actions.row_count(),
                tables.actions.entries.count(), tables.gotos.entries.count(), dump.conflicts);
  } else {
    print_table(out, "action", tables.actions);
    print_table(out, "goto", tables.gotos);
    // The two arrays are parallel, both indexed by rule number, and the count of the first bounds
    // the loop for both.
    for (uint32_t r = 0; r < tables.rule_lhs.count(); ++r)
      out << "rule " << r << ": " << *tables.rule_lhs.item(r) << ' ' << *tables.rule_lengths.item(r) << '\n';
    std::fputs(out.str().c_str(), stdout);
  }
  if (!archive.empty()) write_archive(tables, archive);
  // Comes after the archive is written, so --archive works without --check.
  if (check.empty()) return 0;
  std::stringstream sentences(read_all(check));
  // Each line gets exactly one answer, so answers pair up with input lines. A blank line is not
  // skipped: it is checked as the empty sentence.
  for (std::string line; std::getline(sentences, line);) {
    std::vector<uint32_t> codes;
    std::stringstream words(line);
    bool known = true;
    for (std::string word; words >> word;) {
      auto code = grammar.codes.find(word);
      if (code == grammar.codes.end()) {
        // A word the grammar has no code for rejects the whole line. The codes gathered so far are
        // never parsed, since known is tested before either parser is called.
        known = false;
        break;
      }
      codes.push_back(static_cast<uint32_t>(code->second));
    }
    // Zero heads still selects the generalized parser; only the initial -1 selects the
    // deterministic driver.
    const bool accepted =
        known && (glr_heads >= 0 ? glr_accepts(tables, glr_heads, codes) : lr_driver::accepts(tables, codes));
    std::puts(accepted ? "accept" : "reject");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Lives until main() returns, so wx stays initialised through all the work below, on every
  // return path.
  wxInitializer wx;
  int32_t mode = 0;
  bool keep = false;
  bool tables_only = false;
  std::string path;
  std::string check;
  std::string archive;
  // Means that --glr was not given. The option itself refuses negative numbers, so the command
  // line can't produce this value.
  int32_t glr_heads = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--lr1") {
      mode = 1;
    } else if (argument == "--keep-conflicts") {
      keep = true;
    } else if (argument == "--tables-only") {
      tables_only = true;
    } else if (argument == "--check" && i + 1 < argc) {
      check = argv[++i];
    } else if (argument == "--glr" && i + 1 < argc) {
      // A count of heads, 0 or more, and nothing else.
      const std::string heads = argv[++i];
      // from_chars stops at the first character that isn't part of the number, so the end has to
      // be compared too: "12x" parses as 12 but stops at the x and is refused. "-3" parses fully
      // and fails the sign test, and a number too large for int32_t comes back as an error.
      const auto [end, error] = std::from_chars(heads.data(), heads.data() + heads.size(), glr_heads);
      if (error != std::errc() || end != heads.data() + heads.size() || heads.empty() || glr_heads < 0) {
        std::fprintf(stderr, "grammar_tables: --glr takes a number of heads, not \"%s\"\n", heads.c_str());
        return 2;
      }
    } else if (argument == "--archive" && i + 1 < argc) {
      archive = argv[++i];
    } else if (path.empty() && argument[0] != '-') {
      path = argument;
    } else {
      std::fprintf(stderr,
                   "usage: grammar_tables [--lr1] [--keep-conflicts] [--tables-only] [--check SENTENCES] "
                   "[--glr MAX] [--archive OUT] [FILE]\n");
      return 2;
    }
  }
  try {
    // Failures can come after output has been printed: with an unreadable SENTENCES file the
    // tables are already on standard output when the message goes to standard error and the status
    // becomes 2.
    return run(path, mode, keep, tables_only, check, archive, glr_heads);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "grammar_tables: %s\n", error.what());
    return 2;
  } catch (const QelError& error) {
    std::fprintf(stderr, "grammar_tables: error %d\n", error.code());
    return 2;
  }
}
