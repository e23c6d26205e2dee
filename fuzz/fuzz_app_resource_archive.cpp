// The resource archive from outside: any bytes read as a zip archive never
// crash, hang or read past the end; a malformed archive fails with its
// error, and an archive that reads gives at least one entry and the same
// names when read again.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app_resource_archive.h"
#include "foundation/core/qel_error_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  std::vector<wxString> names;
  const QelError read = qx_read_resource_archive(copy.get(), size, "input", names);
  if (!qel_is_error(read.code())) {
    if (names.empty()) std::abort();
    std::vector<wxString> again;
    if (qel_is_error(qx_read_resource_archive(copy.get(), size, "input", again).code()) || again != names)
      std::abort();
  } else if (read.code() != QEL_ERR_MALFORMED) {
    std::abort();
  }
  return 0;
}
