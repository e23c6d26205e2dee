#pragma once
// Helpers of the file, stream and digest tests: a private temporary folder,
// whole-file reads and writes, and running an outside tool.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/io/qel_file.h"
#include "foundation/core/qel_error.h"

namespace io_test {

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bivane-io-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data())) path_ = name.data();
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic pseudo-random bytes.
inline std::string pattern_bytes(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Standard output of a shell command; the exit status in *status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int r = ::pclose(p);
  if (status) *status = r;
  return out;
}

// A path or text as a string of the foundation (UTF-8 bytes).
inline QelDescStr str(const std::string& s) {
  return QelDescStr(s.data(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}

inline std::string utf8(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// The text of the calling thread's last error description.
inline std::string last_text() { return utf8(QelError::get_thread_description().text); }

// A new file over standard input duplicated while fd stands in its place
// (standard input itself is given back at once).
inline CQELFile* standard_input_from(int fd) {
  CQELFile* in = new CQELFile;
  const int saved = ::dup(0);
  ::dup2(fd, 0);
  EXPECT_EQ(in->open_standard(0).code(), QEL_OK);
  ::dup2(saved, 0);
  ::close(saved);
  return in;
}

}  // namespace io_test
