// A file-to-role mapping of one file, and the holder the side providers keep:
// either that one-file mapping or another (the associator's).
#pragma once

#include <cstdint>

#include "diff/seq/seq_associator.h"

namespace Qel::Differentiation::Seq {

// Role 0 for its file, -1 (all ones) for any other; file of role 0.
class SingleFileToRoleMapping final : public FileToRoleMapping {
 public:
  explicit SingleFileToRoleMapping(uint32_t file = ~0u) : file_(file) {}
  uint32_t get_file_role(uint32_t file) const override { return file == file_ ? 0 : ~0u; }
  uint32_t file_of_role(uint32_t role) const override { return role == 0 ? file_ : ~0u; }
  uint32_t file_count() const override { return 1; }
  uint32_t file() const { return file_; }

 private:
  uint32_t file_;
};

// A copy of a holder that uses its own mapping uses the copy's own.
class RoleMappingHolder {
 public:
  explicit RoleMappingHolder(uint32_t file) : single_(file), mapping_(&single_) {}
  explicit RoleMappingHolder(const FileToRoleMapping& mapping) : mapping_(&mapping) {}
  RoleMappingHolder(const RoleMappingHolder& other)
      : single_(other.single_), mapping_(other.owns_mapping() ? &single_ : other.mapping_) {}
  RoleMappingHolder& operator=(const RoleMappingHolder& other) {
    single_ = other.single_;
    mapping_ = other.owns_mapping() ? &single_ : other.mapping_;
    return *this;
  }
  const FileToRoleMapping& mapping() const { return *mapping_; }
  bool owns_mapping() const { return mapping_ == &single_; }

 private:
  SingleFileToRoleMapping single_;
  const FileToRoleMapping* mapping_;
};

}  // namespace Qel::Differentiation::Seq
