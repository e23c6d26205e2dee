// The control groups' CPU quota: any text as the process's /proc/self/cgroup
// and any texts as the files read under /sys/fs/cgroup. Every file asked for
// lies under /sys/fs/cgroup without "." or ".." steps, and the same input
// gives the same answer. Input: the own
// cgroup's text up to a 0xFF byte, then the files' texts separated by 0xFF
// bytes, handed out in turn to the reads (an empty text: a file that cannot
// be read).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_platform_input.h"
#include "platform/os_services.h"

namespace {

using fuzz_platform::piece;

bool inside_the_mount(const std::string& path) {
  const std::string root = "/sys/fs/cgroup/";
  if (path.rfind(root, 0) != 0) return false;
  for (size_t at = root.size() - 1; at != std::string::npos; at = path.find('/', at + 1)) {
    const size_t next = path.find('/', at + 1);
    const std::string step = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (step.empty() || step == "." || step == "..") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* at = data;
  const uint8_t* end = data + size;
  const std::string self = piece(at, end);
  std::vector<std::string> files;
  while (at < end) files.push_back(piece(at, end));
  const auto run = [&] {
    size_t next = 0;
    return platform::cgroup_processor_quota(self, [&](const std::string& path, std::string& text) {
      if (!inside_the_mount(path)) std::abort();
      if (files.empty()) return false;
      text = files[next++ % files.size()];
      return !text.empty();
    });
  };
  const unsigned first = run();
  if (run() != first) std::abort();
  return 0;
}
