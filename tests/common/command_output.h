#pragma once
// The standard output of a shell command, for tests that judge our output by
// an outside tool; its exit status when asked (-1 when it did not exit); and
// the shell word of a text, to put a path or an expression in a command.
#include <sys/wait.h>

#include <cstdio>
#include <string>

inline std::string command_output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int raw = pclose(pipe);
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// The text as one shell word, in single quotes.
inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
