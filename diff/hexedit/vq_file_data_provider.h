#pragma once
// A read-only data provider over a file, for the hexadecimal editor's tools,
// tests and benchmarks: positional reads, nothing mapped, nothing cached, so
// that a file of any size costs only what the shown window reads.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "diff/presentation/txt_providers.h"

namespace VqBinary {

class FileDataProvider final : public Qel::Text::DataProvider {
 public:
  // Opens the file for reading; a failure raises the system error with the
  // path as its item.
  explicit FileDataProvider(const std::string& path);
  ~FileDataProvider() override;
  FileDataProvider(const FileDataProvider&) = delete;
  FileDataProvider& operator=(const FileDataProvider&) = delete;

  void add_data_listener(DataEvents* listener) override { m_listeners.insert(listener); }
  bool remove_data_listener(DataEvents* listener) override { return m_listeners.erase(listener) != 0; }
  // Exactly count bytes; fewer in the file (it shrank, or the request lies
  // past the length): QelError QEL_ERR_MALFORMED. A read error: the system
  // error.
  void read(uint64_t position, uint32_t count, uint8_t* buffer) override;
  // The length found at opening or at the last reload.
  uint64_t get_length() override { return m_length; }
  // Read-only: QelError QEL_ERR_ACCESS_DENIED, the file untouched.
  void replace(uint64_t position, uint64_t length, const std::vector<uint8_t>& data) override;

  // Takes the file's length again; when it changed, the listeners hear of
  // the whole data replaced.
  void reload();

  // Reads made so far and the bytes they asked for.
  uint64_t read_calls() const { return m_read_calls; }
  uint64_t bytes_asked() const { return m_bytes_asked; }
  uint64_t largest_read() const { return m_largest_read; }

 private:
  std::string m_path;
  int m_descriptor = -1;
  uint64_t m_length = 0;
  std::unordered_set<DataEvents*> m_listeners;
  uint64_t m_read_calls = 0;
  uint64_t m_bytes_asked = 0;
  uint64_t m_largest_read = 0;
};

}  // namespace VqBinary
