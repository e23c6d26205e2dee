#pragma once
// GNU diff3 over three files with a wrapper as its diff program: the
// wrapper logs each of the two diff calls (arguments and output), so that
// a comparison chain can be built from exactly the diffs diff3 merged, with
// the file both calls share in the middle.
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diff/seq/seq_common_runs.h"
#include "diff/seq/seq_views.h"
#include "seq_test_util.h"

// Line ranges in test messages.
namespace Qel {
inline std::ostream& operator<<(std::ostream& os, const SRange1<uint64_t>& r) {
  return os << "[" << r.start << "," << r.end << ")";
}
}  // namespace Qel

namespace seqdiff3 {

using namespace seqtest;
using Ranges = std::vector<SRange1>;

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline uint64_t line_count(const std::string& path) {
  const std::string text = slurp(path);
  return uint64_t(std::count(text.begin(), text.end(), '\n'));
}

// The hunks of diff3's default output per file ("1:5a", "2:3,7c"), as line
// ranges: file f's range of every hunk.
inline std::vector<Ranges> diff3_hunks(const std::string& output) {
  std::vector<Ranges> hunks(3);
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    unsigned file = 0;
    unsigned long a = 0, b = 0;
    char kind = 0;
    int used = 0;
    if (sscanf(line.c_str(), "%u:%lu,%lu%c%n", &file, &a, &b, &kind, &used) == 4) {
    } else if (sscanf(line.c_str(), "%u:%lu%c%n", &file, &a, &kind, &used) == 3) {
      b = a;
    } else {
      continue;
    }
    if (file < 1 || file > 3 || size_t(used) != line.size()) continue;
    hunks[file - 1].push_back(kind == 'a' ? SRange1{a, a} : SRange1{a - 1, b});
  }
  return hunks;
}

inline bool tools_present() {
  return system("diff3 --version > /dev/null 2>&1") == 0 && system("sed --version > /dev/null 2>&1") == 0;
}

// One run of diff3 on (names[0], names[1], names[2]) through the logging
// wrapper, in `dir`, and the chain of its two diffs.
struct Diff3Run {
  struct Call {
    int files[2] = {0, 0};  // indexes into names
    std::vector<SChange> changes;
  };

  std::string error;  // empty on success
  std::string output;
  std::vector<Ranges> hunks;
  std::vector<std::string> args[2];
  Call calls[2];
  int files[3] = {0, 0, 0};  // the file of each chain position (indexes into names)
  uint64_t lines[3] = {0, 0, 0};  // line counts, by name index

  Diff3Run(const std::string& dir, const std::string (&names)[3], const std::string& tag) {
    const std::string wrapper = dir + "/diff_wrapper_" + tag + ".sh";
    {
      std::ofstream w(wrapper);
      w << "#!/bin/sh\n"
           "n=$(ls '" << dir << "' | grep -c '^call_" << tag << "_.*args$')\n"
           "printf '%s\\n' \"$@\" > '" << dir << "'/call_" << tag << "_$n.args\n"
           "diff \"$@\" > '" << dir << "'/call_" << tag << "_$n.out\n"
           "rc=$?\n"
           "cat '" << dir << "'/call_" << tag << "_$n.out\n"
           "exit $rc\n";
    }
    if (run("chmod +x '" + wrapper + "'") != "\x01" "0") {
      error = "chmod failed";
      return;
    }
    output = run("diff3 --diff-program='" + wrapper + "' '" + names[0] + "' '" + names[1] + "' '" + names[2] + "'");
    if (output.size() < 2 || output[output.size() - 2] != '\x01' || output.back() == '2') {
      error = "diff3 failed: " + output;
      return;
    }
    output.resize(output.size() - 2);
    hunks = diff3_hunks(output);
    for (int i = 0; i < 3; ++i) lines[i] = line_count(names[i]);
    for (int i = 0; i < 2; ++i) {
      std::istringstream in(slurp(dir + "/call_" + tag + "_" + std::to_string(i) + ".args"));
      for (std::string a; std::getline(in, a);) args[i].push_back(a);
      if (args[i].size() < 2) {
        error = "a diff call without its two files";
        return;
      }
      for (int s = 0; s < 2; ++s) {
        const std::string& name = args[i][args[i].size() - 2 + s];
        calls[i].files[s] = int(std::find(names, names + 3, name) - names);
        if (calls[i].files[s] >= 3) {
          error = "a diff call of an unknown file " + name;
          return;
        }
      }
      calls[i].changes = parse_normal(slurp(dir + "/call_" + tag + "_" + std::to_string(i) + ".out"), SPoint{{0, 0}});
    }
    int shared = -1;
    for (int a : calls[0].files)
      for (int b : calls[1].files)
        if (a == b) shared = a;
    if (shared < 0) {
      error = "the two diff calls share no file";
      return;
    }
    files[1] = shared;
    for (int i = 0; i < 2; ++i) {
      const Call& c = calls[i];
      // Couple 0 ends at the shared file, couple 1 starts from it.
      const bool facing = i == 0 ? c.files[1] == shared : c.files[0] == shared;
      files[i == 0 ? 0 : 2] = facing ? c.files[i == 0 ? 0 : 1] : c.files[i == 0 ? 1 : 0];
    }
  }
};

// The chain of a run's two diffs: couple k between chain files k and k + 1
// (a swapped view for a diff whose sides face the other way).
class Diff3Chain {
 public:
  explicit Diff3Chain(const Diff3Run& r) {
    for (int i = 0; i < 2; ++i) {
      const Diff3Run::Call& c = r.calls[i];
      changes_[i].reset(make_list(c.changes));
      direct_[i] = std::make_unique<AssociationListOverChangeList>(
          changes_[i].get(), r2(0, 0, r.lines[c.files[0]], r.lines[c.files[1]]));
      direct_[i]->add_reference();  // held here, never deleted by a view's release
      const bool facing = i == 0 ? c.files[1] == r.files[1] : c.files[0] == r.files[1];
      if (facing) {
        lists_[i] = direct_[i].get();
      } else {
        swapped_[i] = new Qel::SwappedAssociationListConst<uint64_t>(*direct_[i]);
        swapped_[i]->add_reference();
        lists_[i] = swapped_[i];
      }
    }
  }
  ~Diff3Chain() {
    for (IAssociationListConst* s : swapped_)
      if (s) s->release();
  }
  Diff3Chain(const Diff3Chain&) = delete;
  Diff3Chain& operator=(const Diff3Chain&) = delete;
  SComparisonChain chain() const { return {2, lists_}; }
  bool swapped(int couple) const { return swapped_[couple] != nullptr; }
  const IAssociationListConst* direct(int couple) const { return direct_[couple].get(); }

 private:
  struct Release {
    void operator()(TChangeList* l) const { l->release(); }
  };
  std::unique_ptr<TChangeList, Release> changes_[2];
  std::unique_ptr<AssociationListOverChangeList> direct_[2];
  IAssociationListConst* swapped_[2] = {nullptr, nullptr};
  const IAssociationListConst* lists_[2] = {nullptr, nullptr};
};

}  // namespace seqdiff3
