#pragma once
// Running the peer programs the text tests compare against (GNU diff and
// diff3, git) and reading diff3's hunk list.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"

inline std::string run(const std::string& command, int* status = nullptr) { return command_output(command, status); }

inline bool have_tool(const char* name) { return run(std::string("command -v ") + name + " 2>/dev/null").size() > 0; }

// Group boundaries: start and end on ancestor, left, right.
using Bounds = std::array<int32_t, 6>;

// The hunks of diff3 LEFT ANCESTOR RIGHT: file 1 is the left, 2 the
// ancestor, 3 the right.
inline std::vector<Bounds> parse_diff3(const std::string& output) {
  std::vector<Bounds> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("====", 0) == 0) {
      out.push_back(Bounds{});
      continue;
    }
    // "1:2,3c" or "2:4a"; text lines start with blanks.
    int file = 0, a = 0, b = 0, used = 0;
    char kind = 0;
    if (std::sscanf(line.c_str(), "%d:%d,%d%c%n", &file, &a, &b, &kind, &used) != 4) {
      used = 0;
      if (std::sscanf(line.c_str(), "%d:%d%c%n", &file, &a, &kind, &used) != 3) continue;
      b = a;
    }
    if (out.empty() || line[size_t(used)] != '\0' || file < 1 || file > 3 || (kind != 'a' && kind != 'c')) continue;
    const int side = file == 1 ? 1 : file == 2 ? 0 : 2;
    int start, end;
    if (kind == 'a') {
      start = end = a;
    } else {
      start = a - 1;
      end = b;
    }
    out.back()[size_t(side)] = start;
    out.back()[size_t(side) + 3] = end;
  }
  return out;
}

inline std::string show(const std::vector<Bounds>& groups) {
  std::string s;
  for (const Bounds& g : groups)
    s += "[" + std::to_string(g[0]) + "," + std::to_string(g[3]) + ") [" + std::to_string(g[1]) + "," +
         std::to_string(g[4]) + ") [" + std::to_string(g[2]) + "," + std::to_string(g[5]) + ")  ";
  return s;
}
