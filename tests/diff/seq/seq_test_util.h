#pragma once
// Helpers of the sequence engine tests: building changes and lists, and the
// calling thread's last error text.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "diff/seq/seq_change_list.h"
#include "foundation/core/qel_error.h"

namespace seqtest {

using namespace Qel::Differentiation::Seq;

inline SChange ch(uint64_t s0, uint64_t s1, uint64_t e0, uint64_t e1, uint32_t flags = 0) {
  SChange c;
  c.start = {{s0, s1}};
  c.end = {{e0, e1}};
  c.flags = flags;
  return c;
}

inline SRange2 r2(uint64_t s0, uint64_t s1, uint64_t e0, uint64_t e1) { return {{{s0, s1}}, {{e0, e1}}}; }

// A new counted list holding the changes, referenced once.
inline TChangeList* make_list(const std::vector<SChange>& changes) {
  auto* list = new TChangeList();
  list->add_reference();
  for (const SChange& c : changes) list->append(c);
  return list;
}

inline std::vector<SChange> read_all(const IChangeListConst& list) {
  std::vector<SChange> v;
  for (uint32_t i = 0; i < list.count(); ++i) v.push_back(list.item(i));
  return v;
}

inline void fill(CombStorage<SChange>& comb, const std::vector<SChange>& changes) {
  for (const SChange& c : changes) comb.push_back(c);
}

inline std::string last_error_text() {
  const QelDescStr& t = QelError::get_thread_description().text;
  const uint8_t* d = t.get_data();
  std::string out;
  if (!d) return out;
  const char16_t* u = reinterpret_cast<const char16_t*>(d);
  for (uint32_t i = 0; i < t.byte_length() / 2; ++i) out.push_back(char(u[i]));
  return out;
}

// Code and text of the QelError a call throws; {0, ""} when none.
template <class F>
std::pair<int32_t, std::string> thrown(F&& f) {
  try {
    f();
  } catch (const QelError& e) {
    return {e.code(), last_error_text()};
  }
  return {0, std::string()};
}

// The output of a shell command, then "\x01" and its exit status.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int status = pclose(p);
  out += "\x01" + std::to_string(WEXITSTATUS(status));
  return out;
}

// Changes of diff's normal output ("3,5c3,4", "7a8,9", "10,12d9"), line
// indexes as positions, moved by `offset`.
inline std::vector<SChange> parse_normal(const std::string& output, const SPoint& offset) {
  std::vector<SChange> changes;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) continue;
    unsigned long l1, l2, r1, r2;
    char kind;
    int used = 0;
    if (sscanf(line.c_str(), "%lu,%lu%c%n", &l1, &l2, &kind, &used) != 3) {
      sscanf(line.c_str(), "%lu%c%n", &l1, &kind, &used);
      l2 = l1;
    }
    const char* rest = line.c_str() + used;
    if (sscanf(rest, "%lu,%lu", &r1, &r2) != 2) {
      sscanf(rest, "%lu", &r1);
      r2 = r1;
    }
    SChange c;
    if (kind == 'a') c = ch(l1, r1 - 1, l1, r2);
    else if (kind == 'd') c = ch(l1 - 1, r1, l2, r1);
    else c = ch(l1 - 1, r1 - 1, l2, r2);
    for (int s = 0; s < 2; ++s) {
      c.start[s] += offset[s];
      c.end[s] += offset[s];
    }
    changes.push_back(c);
  }
  return changes;
}

// One change line of the comparison tool: "start0 end0 start1 end1 flags"
// (flags in hexadecimal).
struct ToolChange {
  unsigned long long s0, e0, s1, e1;
  unsigned flags;
};

// The change lines of the tool's output as run returned it.
inline std::vector<ToolChange> tool_changes(const std::string& output) {
  std::vector<ToolChange> v;
  std::istringstream in(output.substr(0, output.find('\x01')));
  ToolChange c{};
  while (in >> c.s0 >> c.e0 >> c.s1 >> c.e1 >> std::hex >> c.flags >> std::dec) v.push_back(c);
  return v;
}

// The exit status that run appended to a command's output.
inline int status_of(const std::string& output) { return std::stoi(output.substr(output.find('\x01') + 1)); }

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "seq_test") {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    path_ = made ? made : "/tmp";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file's bytes, at most `limit` of them.
inline std::string read_file(const std::string& path, size_t limit = std::string::npos) {
  std::ifstream in(path, std::ios::binary);
  std::string s(std::istreambuf_iterator<char>(in), {});
  if (s.size() > limit) s.resize(limit);
  return s;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace seqtest

namespace Qel::Differentiation::Seq {
inline std::ostream& operator<<(std::ostream& os, const SChange& c) {
  return os << "[(" << c.start[0] << "," << c.start[1] << ")-(" << c.end[0] << "," << c.end[1] << ") f=" << std::hex
            << c.flags << std::dec << "]";
}
}  // namespace Qel::Differentiation::Seq
