// The registry files: any bytes as a user's file, read through every value
// and subkey of a key; then a key made below it and a value drawn from the
// input set there, which must read back as it was set (and again after a
// second, identical set). Input: a flag byte, the file's text up to a 0xFF
// byte, the value's name up to the next, then its text.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_platform_input.h"
#include "platform/registry.h"

namespace {

using fuzz_platform::piece;

const std::string& folder() {
  static const std::string made = [] {
    char name[] = "/tmp/fuzz-registry-XXXXXX";
    const char* path = ::mkdtemp(name);
    if (!path) std::abort();
    return std::string(path);
  }();
  return made;
}

void read_all(const char* path) {
  platform::RegistryKey key;
  if (!key.open(path)) return;
  for (const std::string& name : key.value_names()) {
    int32_t number = 0;
    std::string text;
    (void)key.query_number(name, number);
    (void)key.query_text(name, text);
    (void)key.query_raw_text(name, text);
  }
  for (const std::string& name : key.subkey_names()) {
    platform::RegistryKey child;
    (void)child.open(std::string(path) + "\\" + name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const uint8_t* at = data + 1;
  const uint8_t* end = data + size;
  const std::string file_text = piece(at, end);
  platform::RegistryValue value;
  value.name = piece(at, end);
  value.text = std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(end - at));
  value.kind = (flags & 3) == 0 ? platform::RegistryValue::Kind::dword
               : (flags & 3) == 1 ? platform::RegistryValue::Kind::expandable
                                  : platform::RegistryValue::Kind::text;
  value.dword = static_cast<uint32_t>(value.text.size() * 2654435761u);

  const std::string file = folder() + "/registry.reg";
  ::unlink(file.c_str());
  if ((flags & 4) == 0) std::ofstream(file, std::ios::binary) << file_text;
  platform::set_registry_file(platform::RegistryRoot::current_user, file);
  read_all("HKEY_CURRENT_USER\\Software");
  read_all("HKCU\\Software\\Fuzz");

  const char* made = (flags & 8) ? "HKCU\\Software\\Fuzz" : "HKCU\\Software\\Fuzz\\Made\\Here";
  platform::RegistryKey key;
  std::string error;
  if (!key.create(made, error)) return 0;
  for (int round = 0; round < 2; ++round) {
    if (!key.set_value(value, error)) return 0;
    platform::RegistryKey again;
    if (!again.open(made)) std::abort();
    int32_t number = 0;
    std::string text;
    if (value.kind == platform::RegistryValue::Kind::dword) {
      if (!again.query_number(value.name, number) || static_cast<uint32_t>(number) != value.dword) std::abort();
    } else if (!again.query_raw_text(value.name, text) || text != value.text) {
      std::abort();
    }
  }
  return 0;
}
