#pragma once
// Helpers of the XML tests that judge output with outside tools: a scratch
// folder, files, command output and the bytes of a memory stream.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/io/qel_byte_stream.h"

#include "common/command_output.h"

namespace xml_test {

inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// A folder under /tmp removed with its files at the end of the scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/xml_members_XXXXXX";
    if (mkdtemp(pattern)) m_path = pattern;
  }
  ~ScratchFolder() {
    if (!m_path.empty()) (void)std::system(("rm -rf " + m_path).c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }

 private:
  std::string m_path;
};

// The command's standard output; *status gets its exit status.
inline std::string run(const std::string& command, int* status = nullptr) { return command_output(command, status); }

inline std::string stream_bytes(QelByteStream& stream) {
  std::string out(stream.raw_length(), '\0');
  uint64_t got = 0;
  if (!out.empty() && !stream.read_at(0, out.data(), out.size(), &got)) ADD_FAILURE() << "the memory stream's bytes cannot be read";
  out.resize(got);
  return out;
}

// Every document passes xmllint --noout (one run for all of them).
inline void expect_well_formed(const std::vector<std::string>& documents) {
  if (documents.empty() || !have_tool("xmllint")) return;
  ScratchFolder folder;
  std::string files;
  for (size_t i = 0; i < documents.size(); ++i) files += " " + folder.write("d" + std::to_string(i) + ".xml", documents[i]);
  int status = -1;
  const std::string errors = run("xmllint --noout" + files + " 2>&1", &status);
  EXPECT_EQ(status, 0) << errors;
}

}  // namespace xml_test
