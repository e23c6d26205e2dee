// Regular-expression search over 100 MB of text read through the piece
// cursor (16384-unit aligned blocks, four pieces) against Boost.Regex over
// the same text held contiguously in a std::wstring.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <boost/regex.hpp>
#include <wx/init.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_regex.h"
#include "foundation/text/qel_text_enumerator.h"

namespace {

constexpr size_t kTextBytes = 100u << 20;

// ASCII prose-like lines: words, numbers, punctuation.
const std::string& corpus() {
  static const std::string text = [] {
    static const char* words[] = {"the", "compare", "merge", "folder", "binary", "Running", "text",
                                  "line",  "of",      "and",   "42",     "1999",   "(x)",     "tree"};
    std::mt19937 rng(5);
    std::string out;
    out.reserve(kTextBytes + 64);
    size_t line = 0;
    while (out.size() < kTextBytes) {
      out += words[rng() % std::size(words)];
      out += ++line % 12 == 0 ? '\n' : ' ';
    }
    out.resize(kTextBytes);
    return out;
  }();
  return text;
}

const std::wstring& wide_corpus() {
  static const std::wstring text(corpus().begin(), corpus().end());
  return text;
}

const char* const kPatterns[] = {
    "needle\\d+",                // never matches: a scan of the whole text
    "\\b[A-Z]\\w+ing\\b",        // frequent matches
    "(?:merge|compare) tree$",   // alternation anchored at line ends
};

// Matches found by repeated searches from the end of the previous match.
template <class Search>
size_t count_matches(Search&& search) {
  size_t found = 0;
  uint64_t from = 0;
  uint64_t next = 0;
  while (search(from, next)) {
    ++found;
    from = next;
  }
  return found;
}

void BM_RegexThroughCursor(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  const QelDescStr text(reinterpret_cast<const uint8_t*>(corpus().data()), static_cast<int64_t>(corpus().size()),
                        QelEncoding::utf8);
  // An unaligned view of the text, so that the cursor reads aligned blocks.
  QelTextEnumerator::Ptr base(new QelDescStrTextEnumerator(text));
  QelTextEnumerator::Ptr view(new QelTextEnumeratorExcerpt(base.get(), {0, QelTextEnumerator::npos}, false));
  Qel::RegularExpression re;
  if (re.compile(QelDescStr(pattern), Qel::RegularExpression::multi_line) != QEL_OK) {
    state.SkipWithError("the pattern does not compile");
    return;
  }
  Qel::RegularExpression::Results results;
  for (auto _ : state) {
    TextPieceCursor cursor(view.get(), 4);
    const TextPieceCursor::Iterator end = cursor.at(cursor.length());
    const size_t n = count_matches([&](uint64_t from, uint64_t& next) {
      if (!re.search_enumerator(cursor.at(from), end, &results, from ? 0x100 : 0)) return false;
      next = results.item(0)->start + results.item(0)->count;
      return true;
    });
    benchmark::DoNotOptimize(n);
    state.counters["matches"] = static_cast<double>(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

void BM_RegexContiguousWString(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  const std::wstring& text = wide_corpus();
  // The same locale as our expressions use, so that both sides classify
  // characters alike.
  boost::wregex re;
  re.imbue(std::locale("C.UTF-8"));
  re.assign(std::wstring(pattern, pattern + std::char_traits<char>::length(pattern)), boost::regex_constants::perl);
  boost::wsmatch m;
  for (auto _ : state) {
    const size_t n = count_matches([&](uint64_t from, uint64_t& next) {
      auto flags = boost::regex_constants::match_not_dot_newline;
      if (from) flags |= boost::regex_constants::match_prev_avail;
      if (!boost::regex_search(text.begin() + from, text.end(), m, re, flags, text.begin())) return false;
      next = static_cast<uint64_t>(m[0].second - text.begin());
      return true;
    });
    benchmark::DoNotOptimize(n);
    state.counters["matches"] = static_cast<double>(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

BENCHMARK(BM_RegexThroughCursor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RegexContiguousWString)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corpus();
  wide_corpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
