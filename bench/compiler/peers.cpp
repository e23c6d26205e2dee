// The peers of the compiler toolkit's matcher benchmarks, built by
// bench/compiler/run_nfa_bench.sh and run_dfa_bench.sh (g++ -O2):
//   peers anchored pcre2|boost|re2 PATTERN < LINES
//     matches PATTERN anchored at the start of each line (ASCII) and prints
//     the match end or "no match", as tools/nfa_match does: PCRE2 through
//     its interpreter (no JIT) with the match and depth limits raised,
//     Boost.Regex with match_continuous, RE2 anchored at the start with the
//     first (not the longest) match. A peer that gives up (PCRE2's match
//     limit, Boost's complexity error) prints "gave up" and exits 3.
//   peers lex-re2 RULES < TEXT
//     cuts TEXT into tokens with one RE2 over the rules' alternation (each
//     rule a group, longest match) and prints "start length rule".
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <boost/regex.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

int anchored(const std::string& engine, const std::string& pattern) {
  std::string line, out;
  if (engine == "pcre2") {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), PCRE2_ANCHORED,
                                     &error, &offset, nullptr);
    if (!code) return 2;
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, 0xFFFFFFFFu);
    pcre2_set_depth_limit(context, 0xFFFFFFFFu);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    while (std::getline(std::cin, line)) {
      const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, data, context);
      if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
        std::printf("gave up\n");
        return 3;
      }
      out += rc > 0 ? std::to_string(pcre2_get_ovector_pointer(data)[1]) + "\n" : "no match\n";
    }
  } else if (engine == "boost") {
    const boost::regex re(pattern);
    boost::smatch m;
    while (std::getline(std::cin, line)) {
      try {
        const bool hit = boost::regex_search(line, m, re, boost::match_continuous);
        out += hit ? std::to_string(m.length(0)) + "\n" : "no match\n";
      } catch (const std::runtime_error&) {
        std::printf("gave up\n");
        return 3;
      }
    }
  } else {
    RE2::Options options;
    options.set_longest_match(false);
    options.set_max_mem(int64_t(1) << 30);
    const RE2 re(pattern, options);
    if (!re.ok()) return 2;
    re2::StringPiece m;
    while (std::getline(std::cin, line))
      out += re.Match(line, 0, line.size(), RE2::ANCHOR_START, &m, 1) ? std::to_string(m.size()) + "\n" : "no match\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// The rule's groups made non-capturing, so that group i + 1 is rule i.
std::string without_groups(const std::string& rule) {
  std::string out;
  bool in_set = false;
  for (size_t i = 0; i < rule.size(); ++i) {
    const char c = rule[i];
    out += c;
    if (c == '\\' && i + 1 < rule.size()) {
      out += rule[++i];
    } else if (in_set) {
      in_set = c != ']' || out.size() < 2;
    } else if (c == '[') {
      in_set = true;
      if (i + 1 < rule.size() && rule[i + 1] == ']') out += rule[++i];
    } else if (c == '(' && (i + 1 >= rule.size() || rule[i + 1] != '?')) {
      out += "?:";
    }
  }
  return out;
}

int lex_re2(const char* rules_path) {
  std::ifstream rules(rules_path);
  std::string pattern, line;
  int count = 0;
  while (std::getline(rules, line)) {
    if (line.empty() || line[0] == '#') continue;
    pattern += (count++ ? "|(" : "(") + without_groups(line.substr(line.find(' ') + 1)) + ")";
  }
  RE2::Options options;
  options.set_longest_match(true);
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_dot_nl(false);
  options.set_max_mem(int64_t(1) << 30);
  const RE2 re(pattern, options);
  if (!re.ok()) {
    std::fprintf(stderr, "%s\n", re.error().c_str());
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::vector<re2::StringPiece> groups(static_cast<size_t>(count) + 1);
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    if (!re.Match(text, at, text.size(), RE2::ANCHOR_START, groups.data(), count + 1) || groups[0].empty()) return 1;
    int rule = 1;
    while (rule <= count && groups[static_cast<size_t>(rule)].data() == nullptr) ++rule;
    out += std::to_string(at) + " " + std::to_string(groups[0].size()) + " " + std::to_string(rule - 1) + "\n";
    at += groups[0].size();
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Buffered reading, as tools/nfa_match and tools/dfa_lex read theirs.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  if (argc == 4 && std::strcmp(argv[1], "anchored") == 0) return anchored(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "lex-re2") == 0) return lex_re2(argv[2]);
  std::fprintf(stderr, "usage: peers anchored pcre2|boost|re2 PATTERN < LINES | peers lex-re2 RULES < TEXT\n");
  return 2;
}
