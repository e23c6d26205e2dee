// The toolkit's binary archive over any bytes: a count byte, that many
// operation bytes (which transfer, compact or fixed), then the data they
// read. Every read either succeeds or fails with zeros; no count read from
// the data may allocate more elements than the data has bytes. What was read
// is written again by the same operations and must read back equal. The
// data are also read as an NFA program, as DFA tables, as a parse-table
// record and as a lexer state and, when they read, run; as a token
// action; and as a list of executable descriptions, whose lexers run over
// the bytes and whose parse tables drive the generalized parser with a
// reducer that reads the scope deductions' positions; each then scans the
// bytes with renaming and phrases on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compiler/qel_binary_archive.h"
#include "compiler/qel_afd.h"
#include "compiler/qel_executable.h"
#include "compiler/qel_glr.h"
#include "compiler/qel_lalr_tables.h"
#include "compiler/qel_lexer.h"
#include "compiler/qel_nfa.h"
#include "compiler/qel_scanner.h"
#include "fuzz/fuzz_foundation_input.h"
#include "tools/lr_driver.h"

namespace {

struct Pair {
  uint32_t start;
  int16_t value;
};

// The values the operations moved, in order, as 64-bit numbers; strings
// and arrays as their elements after their counts.
struct Trace {
  std::vector<uint64_t> values;
  std::vector<QelDescStr> strings;
};

void check_count(uint32_t count, size_t size) {
  if (count > size) {
    std::fprintf(stderr, "array of %u elements from %zu bytes\n", count, size);
    std::abort();
  }
}

// Runs the operations over the archive; reading fills the trace, writing
// takes the values from it.
void run(QelBinaryArchive& a, const std::vector<uint8_t>& ops, Trace& trace, size_t size) {
  size_t next = 0, next_string = 0;
  auto value = [&](uint64_t v) -> uint64_t {
    if (a.writing) return trace.values[next++];
    return v;
  };
  for (const uint8_t op : ops) {
    if (!a.is_ok()) break;
    a.compact = (op & 0x80) != 0;
    uint64_t v = 0;
    switch (op & 0x0F) {
      case 0: {
        uint8_t x = static_cast<uint8_t>(value(0));
        a.transfer_u8(x);
        v = x;
        break;
      }
      case 1: {
        uint16_t x = static_cast<uint16_t>(value(0));
        a.transfer_u16(x);
        v = x;
        break;
      }
      case 2: {
        int16_t x = static_cast<int16_t>(value(0));
        a.transfer_s16(x);
        v = static_cast<uint16_t>(x);
        break;
      }
      case 3: {
        uint32_t x = static_cast<uint32_t>(value(0));
        a.transfer_u32(x);
        v = x;
        break;
      }
      case 4: {
        int32_t x = static_cast<int32_t>(value(0));
        a.transfer_s32(x);
        v = static_cast<uint32_t>(x);
        break;
      }
      case 5: {
        uint64_t x = value(0);
        a.transfer_u64(x);
        v = x;
        break;
      }
      case 6: {
        bool x = value(0) != 0;
        a.transfer_bool(x);
        v = x;
        break;
      }
      case 7: {
        uint8_t bytes[7] = {};
        const uint32_t n = (op >> 4) & 7;
        for (uint32_t i = 0; i < n && a.writing; ++i) bytes[i] = static_cast<uint8_t>(value(0));
        a.transfer_bytes(bytes, n);
        if (!a.writing)
          for (uint32_t i = 0; i < n; ++i) trace.values.push_back(bytes[i]);
        continue;
      }
      case 8: {
        QelDescStr text;
        if (a.writing) text = trace.strings[next_string++];
        a.transfer_string(text);
        if (!a.writing) {
          check_count(static_cast<uint32_t>(text.byte_length()), size);
          trace.strings.push_back(text);
        }
        continue;
      }
      case 9:
      case 10:
      case 11: {
        FixedStorageS<uint32_t> u32;
        CombStorageS<int32_t> s32;
        FixedStorageS<int16_t> s16;
        const int kind = (op & 0x0F) - 9;
        if (a.writing) {
          const uint32_t count = static_cast<uint32_t>(value(0));
          if (kind == 0 && !u32.allocate_zeroed(count)) std::abort();
          if (kind == 2 && !s16.allocate_zeroed(count)) std::abort();
          for (uint32_t i = 0; i < count; ++i) {
            const uint64_t e = value(0);
            if (kind == 0) *u32.item(i) = static_cast<uint32_t>(e);
            if (kind == 1) s32.push_back(static_cast<int32_t>(e));
            if (kind == 2) *s16.item(i) = static_cast<int16_t>(e);
          }
        }
        if (kind == 0) a.transfer_u32_array(u32);
        if (kind == 1) a.transfer_s32_array(s32);
        if (kind == 2) a.transfer_s16_array(s16);
        if (!a.writing && a.is_ok()) {
          const uint32_t count = kind == 0 ? u32.count() : kind == 1 ? s32.count() : s16.count();
          check_count(count, size);
          trace.values.push_back(count);
          for (uint32_t i = 0; i < count; ++i)
            trace.values.push_back(kind == 0   ? *u32.item(i)
                                   : kind == 1 ? static_cast<uint32_t>(*s32.item(i))
                                               : static_cast<uint16_t>(*s16.item(i)));
        }
        continue;
      }
      default: {
        FixedStorageS<Pair> pairs;
        if (a.writing) {
          const uint32_t count = static_cast<uint32_t>(value(0));
          if (!pairs.allocate_zeroed(count)) std::abort();
          for (uint32_t i = 0; i < count; ++i) {
            pairs.item(i)->start = static_cast<uint32_t>(value(0));
            pairs.item(i)->value = static_cast<int16_t>(value(0));
          }
        }
        a.transfer_record_array(pairs, a.min_integer_bytes(4) + a.min_integer_bytes(2),
                                [](QelBinaryArchive& archive, Pair& p) {
                                  archive.transfer_u32(p.start);
                                  archive.transfer_s16(p.value);
                                });
        if (!a.writing && a.is_ok()) {
          check_count(pairs.count(), size);
          trace.values.push_back(pairs.count());
          for (uint32_t i = 0; i < pairs.count(); ++i) {
            trace.values.push_back(pairs.item(i)->start);
            trace.values.push_back(static_cast<uint16_t>(pairs.item(i)->value));
          }
        }
        continue;
      }
    }
    if (!a.writing && a.is_ok()) trace.values.push_back(v);
  }
}

// Reads the bytes as a table in both modes; a table that reads passed its
// checks, so exercise(table) must stay inside its arrays; written again it
// reads back equal.
template <class Table, class Exercise, class Equal>
void read_table(const uint8_t* bytes, size_t size, Exercise&& exercise, Equal&& equal) {
  for (const bool compact : {false, true}) {
    try {
      QelByteStream source;
      source.attach_memory(bytes, size);
      QelBinaryArchive reader(&source, false);
      reader.compact = compact;
      Table table;
      table.transfer(reader);
      if (!reader.is_ok()) continue;
      exercise(table);
      QelByteStream copy;
      QelBinaryArchive writer(&copy, true);
      writer.compact = compact;
      table.transfer(writer);
      QelBinaryArchive again(&copy, false);
      again.compact = compact;
      Table back;
      back.transfer(again);
      if (!again.is_ok() || !equal(back, table)) std::abort();
    } catch (const QelError&) {
    }
  }
}

// The same bytes as an NFA program, run over the bytes.
void read_program(const uint8_t* bytes, size_t size) {
  using namespace Qel::Compiler::RegExpr::NFA;
  read_table<SProgram>(
      bytes, size,
      [&](const SProgram& program) {
        TrivialDynamicCharSetTest test;
        test.strings.push_back(QelDescStr("ab", -1, QelEncoding::utf8));
        test.first_code = 0;
        test.complement_base = 1;
        const Parser matcher(program, &test);
        Parser::Lists lists;
        matcher.start(lists, 0);
        Parser::Thread best;
        for (size_t i = 0; i < size && i < 64; ++i)
          if (matcher.step(static_cast<int64_t>(i + 1), bytes[i] % 4 ? 'a' + bytes[i] % 3 : bytes[i], best, lists))
            break;
        (void)matcher.finish(best, lists);
      },
      [](const SProgram& a, const SProgram& b) { return a == b; });
}

// The same bytes as DFA tables, fed and run over the bytes.
void read_tables(const uint8_t* bytes, size_t size) {
  using namespace Qel::Compiler::RegExpr::AFD;
  read_table<SAfdTables>(
      bytes, size,
      [&](const SAfdTables& tables) {
        Parser parser{TableView(tables)};
        parser.reset();
        for (size_t i = 0; i < size && i < 64; ++i)
          if (parser.feed(bytes[i] * 0x1011u, 1)) parser.reset();
        Latin1Cursor input(bytes, size);
        int64_t budget = 256;
        while (input.position < size && budget > 0) {
          const uint64_t before = input.position;
          parser.reset();
          (void)parser.run(input, size, budget);
          if (input.position == before) ++input.position;
        }
      },
      [](const SAfdTables& a, const SAfdTables& b) { return a.equals(b); });
}

// A lexer over the tables cuts the first bytes, within a bound of tokens:
// every token but the empty contents of matchers takes text, and at one
// place the lexer gives at most 2 x states + 2 empty ones in a row (more
// stop the scan with an error).
void run_lexer(const Qel::Compiler::LexicalAnalysis::SLexerTablesView& tables, const uint8_t* bytes, size_t size) {
  using namespace Qel::Compiler::LexicalAnalysis;
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(
      QelDescStr(bytes, static_cast<int64_t>(std::min<size_t>(size, 256)), QelEncoding::raw_bytes)));
  MultiStateParser lexer;
  SLexerConfiguration configuration;
  configuration.error_token = 1;
  lexer.open(configuration, tables, text.get());
  // Without actions nothing switches: an empty content, then its end or
  // the error token, takes a unit at least.
  const size_t units = std::min<size_t>(size, 256);
  const size_t bound =
      tables.action_count == 0 ? 2 * units + 4 : (2 * size_t(tables.state_count) + 3) * (units + 1);
  int32_t token = 0, kind = 0;
  for (size_t n = 0; lexer.next_token(token, kind); ++n) {
    if (n > bound) std::abort();  // a scan without end
    kind = 0;
  }
}

// The same bytes as a lexer state (run alone over the bytes, within a
// bound of tokens) and as a token action.
void read_lexer_records(const uint8_t* bytes, size_t size) {
  using namespace Qel::Compiler::LexicalAnalysis;
  read_table<SExecutableLexerState>(
      bytes, size,
      [&](const SExecutableLexerState& state) { run_lexer({&state, 1, nullptr, 0}, bytes, size); },
      [](const SExecutableLexerState& a, const SExecutableLexerState& b) { return a == b; });
  read_table<STokenAction>(
      bytes, size, [](const STokenAction&) {},
      [](const STokenAction& a, const STokenAction& b) { return a == b && a.hash() == b.hash(); });
}

// The same bytes as a parse-table record, run by the LR driver over short
// sentences made of the bytes.
void read_parse_tables(const uint8_t* bytes, size_t size) {
  using namespace Qel::Compiler::LALR;
  read_table<SParseTables>(
      bytes, size,
      [&](const SParseTables& tables) {
        std::vector<uint32_t> sentence;
        for (size_t i = 0; i < size && i < 48; ++i) {
          sentence.push_back(bytes[i] % 8);
          if (i % 6 == 5) {
            (void)lr_driver::accepts(tables, sentence);
            sentence.clear();
          }
        }
        (void)lr_driver::accepts(tables, sentence);
      },
      [](const SParseTables& a, const SParseTables& b) { return a == b; });
}

// The scanner's reducer: every scope deduction of the rule reads the
// positions of its first and last symbols.
class ScopeReducer final : public Qel::Compiler::LALR::GeneralizedParser<unsigned long long>::IReducer {
 public:
  using Parser = Qel::Compiler::LALR::GeneralizedParser<unsigned long long>;
  explicit ScopeReducer(const Qel::Compiler::GlobalObjectsScanner::SExecutableDescription& e) : m_e(e) {}
  unsigned long long reduce_value(Parser& parser, uint32_t head, int32_t rule, int32_t,
                                  unsigned long long position) override {
    for (const auto& d : m_e.scope_deductions) {
      if (d.rule != rule) continue;
      const unsigned long long start = parser.symbol_position(head, rule, d.first, position);
      const unsigned long long end = parser.symbol_position(head, rule, d.last, position);
      if (start > position || end > position) std::abort();  // a position not read yet
    }
    return parser.symbol_position(head, rule, 0, position);
  }

 private:
  const Qel::Compiler::GlobalObjectsScanner::SExecutableDescription& m_e;
};

// Hears a scan of an executable read from outside; positions lie in the text.
struct ScanChecks : Qel::Compiler::GlobalObjectsScanner::IScannerListener,
                    Qel::Compiler::GlobalObjectsScanner::IRenamingSink {
  uint64_t length = 0;
  void begin_phrase(uint8_t) override {}
  void end_phrase() override {}
  void scope(int32_t, uint64_t, uint64_t) override {}
  void token(int32_t, uint64_t start, uint64_t size, int32_t) override {
    if (start > length || size > length - start) std::abort();
  }
  void begin_range(uint64_t) override {}
  void end_range(uint64_t) override {}
  void mark(uint16_t, uint64_t position) override {
    if (position > length) std::abort();
  }
};

void scan_with(const Qel::Compiler::GlobalObjectsScanner::SExecutableDescription& e, const uint8_t* bytes,
               size_t size) {
  using namespace Qel::Compiler::GlobalObjectsScanner;
  if (e.lexer_states.empty()) return;
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(
      QelDescStr(reinterpret_cast<const char*>(bytes), static_cast<int64_t>(std::min<size_t>(size, 256)),
                 QelEncoding::raw_bytes)));
  ScanChecks checks;
  checks.length = text->get_length();
  Parser configuration = make_configuration(e);
  configuration.listener = &checks;
  configuration.renaming_sink = &checks;
  try {
    ContinuationHolder holder;
    int32_t result = 0;
    scan(configuration, result, text.get(), kScanRename | kScanPhrases, holder);
  } catch (const QelError&) {
  }
}

// The same bytes as a list of executables.
void read_executables(const uint8_t* bytes, size_t size) {
  using namespace Qel::Compiler;
  using GlobalObjectsScanner::SExecutableDescription;
  struct List {
    SExecutableDescription::List list;
    void transfer(QelBinaryArchive& archive) { SExecutableDescription::archive_list(archive, list); }
  };
  read_table<List>(
      bytes, size,
      [&](const List& read) {
        for (const SExecutableDescription& e : read.list) {
          if (!e.lexer_states.empty()) {
            try {
              run_lexer(e.lexer_view(), bytes, size);
            } catch (const QelError&) {
            }
          }
          ScopeReducer reducer(e);
          LALR::GeneralizedParser<unsigned long long> parser(LALR::STablesView(e.parser_tables), 16);
          bool reduced = false;
          for (size_t i = 0; i < size && i < 48; ++i) {
            if (parser.feed(bytes[i] % 8, i, reducer, reduced) != 0) break;
            if (reduced) parser.merge_heads();
          }
          (void)parser.feed(0, std::min<size_t>(size, 48), reducer, reduced);
          scan_with(e, bytes, size);
        }
      },
      [](const List& a, const List& b) {
        if (a.list.size() != b.list.size()) return false;
        for (auto x = a.list.begin(), y = b.list.begin(); x != a.list.end(); ++x, ++y)
          if (!x->equals(*y)) return false;
        return true;
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_wx();
  fuzz::Input in(data, size);
  const uint32_t op_count = in.byte() % 48;
  std::vector<uint8_t> ops;
  for (uint32_t i = 0; i < op_count; ++i) ops.push_back(in.byte());
  const size_t left = in.left();
  const uint8_t* bytes = in.copy(data + (size - left), left);
  read_program(bytes, left);
  read_tables(bytes, left);
  read_lexer_records(bytes, left);
  read_parse_tables(bytes, left);
  read_executables(bytes, left);
  try {
    QelByteStream source;
    source.attach_memory(bytes, left);
    QelBinaryArchive reader(&source, false);
    Trace first;
    run(reader, ops, first, left);
    // Only the operations that succeeded are repeated.
    if (!reader.is_ok()) return 0;

    QelByteStream copy;
    QelBinaryArchive writer(&copy, true);
    run(writer, ops, first, ~size_t(0));
    if (!writer.is_ok()) std::abort();
    QelBinaryArchive again(&copy, false);
    Trace second;
    run(again, ops, second, ~size_t(0));
    if (!again.is_ok() || second.values != first.values || second.strings.size() != first.strings.size()) std::abort();
    for (size_t i = 0; i < first.strings.size(); ++i)
      if (!(first.strings[i] == second.strings[i]) ||
          first.strings[i].get_encoding() != second.strings[i].get_encoding())
        std::abort();
  } catch (const QelError&) {
  }
  return 0;
}
