// How the files of a merge relate: the files in chain order, the couples
// compared, the master of each couple, and whether a place merges cleanly
// (and from which file) given the equality of each couple there.
#pragma once

#include <array>
#include <cstdint>

#include "diff/dyn/dyn_tri_state.h"
#include "diff/seq/seq_associator.h"

namespace Qel::Differentiation::DynamicText {

class MergeSchema {
 public:
  // resolve's results.
  static constexpr int32_t kConflict = 0;
  static constexpr int32_t kClean = 1;
  static constexpr int32_t kUndecided = 2;

  virtual ~MergeSchema() = default;
  virtual const int32_t* get_files(uint32_t& count) const = 0;
  virtual const SCouple* get_couples(uint32_t& count) const = 0;
  // The index of the couple of a and b in either order, -1 when none.
  virtual int32_t find_couple(int32_t a, int32_t b) const;
  virtual uint32_t get_chain_length() const;
  // `states` holds one state per couple of get_couples, in its order.
  // kClean sets file_index to the position in get_files of the file to take.
  // A null array, or a state other than no, yes or unknown, raises
  // QEL_ERR_INCONSISTENT (a schema without couples reads nothing).
  virtual int32_t resolve(const QelTriState* states, uint32_t& file_index) const = 0;
  // 0 or 1, where the couple's master file is in it; -1 when none.
  virtual int32_t get_master_side(const SCouple& couple) const = 0;

 protected:
  MergeSchema() = default;
  MergeSchema(const MergeSchema&) = default;
  MergeSchema& operator=(const MergeSchema&) = default;
};

// Two ends, optionally one common base or two different bases.
class FourWayMergeSchema : public MergeSchema {
 public:
  static constexpr uint32_t kNoRole = 5;

  struct Description {
    bool use_bases = true;
    bool swap_bases_in_chain = false;
    // 0-3: first_file, last_file, first_base, second_base; 5 none.
    uint32_t reference_role = kNoRole;
    int32_t first_file = -1;
    int32_t last_file = -1;
    int32_t first_base = -1;
    int32_t second_base = -1;
  };

  FourWayMergeSchema() { configure(Description()); }
  explicit FourWayMergeSchema(const Description& description) { configure(description); }

  // Stores the description with its bases normalised (a lone second base
  // becomes the first; a lone first base is copied into the second) and
  // rebuilds the files, couples and chain.
  void configure(const Description& description);
  const Description& description() const { return description_; }
  // 0, 1 or 2.
  uint32_t base_count() const { return base_count_; }

  const int32_t* get_files(uint32_t& count) const override {
    count = file_count_;
    return files_.data();
  }
  const SCouple* get_couples(uint32_t& count) const override {
    count = couple_count_;
    return couples_.data();
  }
  uint32_t get_chain_length() const override { return chain_length_; }
  int32_t resolve(const QelTriState* states, uint32_t& file_index) const override;
  int32_t get_master_side(const SCouple& couple) const override;

 private:
  QelTriState state_of(const QelTriState* states, int32_t a, int32_t b) const;

  Description description_;
  uint32_t base_count_ = 0;
  std::array<int32_t, 4> files_{};
  uint32_t file_count_ = 0;
  std::array<SCouple, 6> couples_{};
  uint32_t couple_count_ = 0;
  uint32_t chain_length_ = 0;
};

// One file shown alone: no couple, nothing to merge.
class SingleFileSchema : public MergeSchema {
 public:
  explicit SingleFileSchema(int32_t number = -1) : file(number) {}
  const int32_t* get_files(uint32_t& count) const override {
    count = 1;
    return &file;
  }
  const SCouple* get_couples(uint32_t& count) const override {
    count = 0;
    return nullptr;
  }
  uint32_t get_chain_length() const override { return 0; }
  int32_t resolve(const QelTriState*, uint32_t&) const override { return kConflict; }
  int32_t get_master_side(const SCouple&) const override { return -1; }

  int32_t file;
};

}  // namespace Qel::Differentiation::DynamicText
