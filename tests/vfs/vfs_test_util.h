#pragma once
// Helpers of the file-system tests: UTF-8 of the text types, files in the
// run's own temporary folder.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"

namespace vfs_test {

inline std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

inline std::string utf8(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

inline wxString wx(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// A file of the bytes in the run's temporary folder; its path.
inline std::string write_temp(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace vfs_test
