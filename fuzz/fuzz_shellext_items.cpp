// The items a file manager passes: any bytes as an item (a name, a path or
// a URI) resolved against a working folder, and as a label's path shortened
// to a limit drawn from the first byte: the label must keep to the limit
// in characters and be the path itself when shorter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shellext/shell_extension.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t maximum = data[0] % 64;
  const std::string item(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = shellext::resolve_item_path(item, "/tmp");
  if (!path.empty() && path[0] != '/') std::abort();
  const std::string label = shellext::compact_path_for_label(item, maximum);
  if (shellext::label_length(item) < maximum) {
    if (label != item) std::abort();
  } else if (maximum > 0 && shellext::label_length(label) > maximum - 1) {
    std::abort();
  }
  return 0;
}
