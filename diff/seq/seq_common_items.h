// Common items of two to four files and their compensated alignment.
//
// Files shown side by side share one aligned coordinate: wherever files hold
// equal content, that content starts at the same aligned position in all of
// them, and the shorter sides get inserted gaps.
//
// CommonItemsArray merges, couple by couple, the equal runs of couples of
// files into one table of common items: each row is a stretch that some of
// the files hold as one and the same content. CompensatedItemsArray is built
// from a finished table: per file, the gaps to insert so that every row
// starts at one aligned position in every file that holds it, and the
// conversions between file positions and aligned positions.
//
// Files are addressed by their role index 0..N-1 (N from 1 to 4).
#pragma once

#include <cstdint>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_point_dyn.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

inline constexpr uint32_t kMaxAlignedFiles = 4;

struct AlignedItemsArray {
  // One cell: bit 63 is the absent flag, bits 0-62 a position.
  struct SItemSide {
    static constexpr uint64_t kAbsent = uint64_t(1) << 63;
    uint64_t bits = 0;

    static SItemSide present(uint64_t position) { return {position & ~kAbsent}; }
    static SItemSide absent_at(uint64_t position) { return {position | kAbsent}; }
    bool is_absent() const { return (bits & kAbsent) != 0; }
    uint64_t position() const { return bits & ~kAbsent; }
    friend bool operator==(const SItemSide&, const SItemSide&) = default;
  };
};

// One gap to insert.
struct SOutput {
  uint32_t file = 0;      // role index
  uint64_t position = 0;  // the file position before which the gap goes
  uint64_t length = 0;
  uint16_t field16 = 0;
  uint8_t field8 = 0;
  int32_t field32 = -1;
};

// The table of common items. Row r has N + 1 cells: cell f (f < N) holds
// file f's position, flagged absent when file f does not hold the row (the
// position is then where the file stands: the end of its previous item);
// cell N holds the row's cumulative end, the sum of the lengths of rows 0
// to r. On every file the present positions increase with the row index.
class CommonItemsArray {
 public:
  using SItemSide = AlignedItemsArray::SItemSide;

  CommonItemsArray() = default;
  CommonItemsArray(const CommonItemsArray&) = delete;
  CommonItemsArray& operator=(const CommonItemsArray&) = delete;

  // N files (1 to 4; other counts raise QEL_ERR_INCONSISTENT); no rows,
  // limits 0.
  void init(uint32_t file_count);

  uint32_t file_count() const { return file_count_; }
  uint32_t row_count() const { return file_count_ ? cells_.count() / (file_count_ + 1) : 0; }
  // Per file, the largest zone end applied so far.
  uint64_t limit(uint32_t file) const { return limits_[file]; }
  void set_limit(uint32_t file, uint64_t value) { limits_[file] = value; }

  SItemSide cell(uint32_t row, uint32_t file) const { return *cells_.get(row * (file_count_ + 1) + file); }
  void set_cell(uint32_t row, uint32_t file, SItemSide value) {
    *cells_.at(row * (file_count_ + 1) + file) = value;
  }
  bool holds(uint32_t row, uint32_t file) const { return !cell(row, file).is_absent(); }

  // Appends a row where every file is absent and stands where the previous
  // row left it; its length is 0 until set_row_length. The new index.
  uint32_t append_row();
  void set_row_length(uint32_t row, uint64_t length);
  // Removes the last row.
  void drop_last_row();
  uint64_t row_length(uint32_t row) const { return row_end(row) - (row ? row_end(row - 1) : 0); }
  uint64_t row_end(uint32_t row) const { return cell(row, file_count_).bits; }

  // Appends a row with the present cells of the source's row r and its
  // length.
  void copy_row(const CommonItemsArray& source, uint32_t row);
  // Appends a piece of the source's row r that starts `offset` into it and
  // runs `length`.
  void copy_row_part(const CommonItemsArray& source, uint32_t row, uint64_t offset, uint64_t length);
  // Copies rows [first, end) into `target`, cutting off what rows of A and B
  // have already given up to the consumed positions.
  void copy_rows(uint32_t role_a, uint32_t role_b, uint32_t first, uint32_t end, uint64_t consumed_a,
                 uint64_t consumed_b, CommonItemsArray& target) const;
  // Moves the other array's rows and limits into this one; the other's
  // limits become 0.
  void take_from(CommonItemsArray& other);

  // Merges the equal runs of the couple (A, B) inside the zone (begin and
  // end on A, side 0, and on B, side 1) into the table. An association
  // that would put rows out of order on a file, or sew a third file to
  // itself at two places (joining two rows that both hold it), is left
  // out: that stretch stays as the rows held it. A failure raises
  // QEL_ERR_INCONSISTENT and leaves the table as it was.
  void apply_associations(uint32_t role_a, uint32_t role_b, const IAssociationListConst& associations,
                          const SRange2& zone);

  // The gaps that line up every row; with `include_compensation` each
  // position counts the gaps inserted before it in its file.
  void compensate(CombStorageS<SOutput>& out, bool include_compensation) const;

 private:
  uint32_t file_count_ = 0;
  uint64_t limits_[kMaxAlignedFiles] = {0, 0, 0, 0};
  CombStorageS<SItemSide> cells_;
};

// The compensated alignment: per file, the gaps inserted into it.
class CompensatedItemsArray {
 public:
  // The aligned position that follows one or more gaps, and the file
  // position at which they were inserted.
  struct SMapping {
    uint64_t aligned = 0;
    uint64_t position = 0;
  };
  // Per file, the segment at one aligned position (2k: the gap of entry k,
  // 2k + 1: the mapped stretch after it), and the aligned position of the
  // nearest segment boundary at or before it.
  struct SBoundary {
    uint32_t file_count = 0;
    uint32_t segments[kMaxAlignedFiles] = {0, 0, 0, 0};
    uint64_t aligned = 0;
  };
  // The flag of a position of point_at that falls into a gap of its file.
  static constexpr uint64_t kAbsentFlag = uint64_t(1) << 63;

  CompensatedItemsArray() = default;
  CompensatedItemsArray(const CompensatedItemsArray&) = delete;
  CompensatedItemsArray& operator=(const CompensatedItemsArray&) = delete;

  // From a finished table of common items.
  void build(const CommonItemsArray& items);
  // One file aligned with itself over `length`.
  void make_single(uint64_t length);
  // A copy of another alignment; QEL_ERR_NO_MEMORY when an array cannot grow.
  void assign(const CompensatedItemsArray& other);
  // No file: not computed.
  void clear();

  uint32_t file_count() const { return file_count_; }
  bool is_empty() const { return file_count_ == 0; }
  uint64_t aligned_begin() const { return aligned_begin_; }
  uint64_t aligned_end() const { return aligned_end_; }
  uint32_t entry_count(uint32_t file) const { return mappings_[file].count(); }
  const SMapping& entry(uint32_t file, uint32_t index) const { return *mappings_[file].item(index); }

  // The aligned range of a file position; `hint` is an entry index to start
  // from and receives the entry found. At an entry's file position, the
  // range of its gap (empty when none was inserted there); elsewhere the
  // single aligned position (begin = end).
  SRange1 aligned_range_of(uint32_t file, uint64_t position, uint32_t& hint) const;
  SRange1 aligned_range_of_range(uint32_t file, uint64_t begin, uint64_t end) const;
  // Narrows [aligned_begin, aligned_end) by the aligned ranges of the
  // point's positions (files in `order`, or in role order without one;
  // unknown positions are passed over). True with the position once the
  // range is one position; otherwise false with the range's end (mode 0),
  // start (mode 1) or middle (mode 2).
  bool narrow_point(const uint64_t* point, uint32_t count, const uint32_t* order, uint64_t& out,
                    int mode) const;
  // Per file, its position at aligned_begin and at aligned_end.
  void start_points(uint64_t* out) const;
  void end_points(uint64_t* out) const;
  uint64_t start_point(uint32_t file) const;
  uint64_t end_point(uint32_t file) const;

  // The per-file positions `offset` past a boundary: a file in a mapped
  // stretch advances by the offset, a file in a gap keeps its position with
  // kAbsentFlag set.
  void point_at(const SBoundary& boundary, uint64_t offset, uint64_t* out) const;
  // The boundary at an aligned position (relative to aligned_begin); at or
  // past the end of some file, end_boundary.
  SBoundary boundary_at(uint64_t aligned) const;
  // Every file at its last segment; no file when the alignment is empty.
  SBoundary end_boundary() const;
  // Moves to the next (or previous) segment boundary: the files whose
  // segments meet there change segment. False at the end (or start) of some
  // file, the boundary unchanged.
  bool step_boundary(bool forward, SBoundary& boundary) const;

  // The bounds of segment s of a file on the aligned coordinate.
  SRange1 segment(uint32_t file, uint32_t s) const;
  uint32_t segment_count(uint32_t file) const { return 2 * mappings_[file].count(); }

 private:
  uint64_t offset_of(uint32_t file, uint32_t k) const {
    const SMapping& m = entry(file, k);
    return m.aligned - m.position;
  }
  uint32_t find_entry(uint32_t file, uint64_t position, uint32_t hint) const;
  uint32_t find_segment(uint32_t file, uint64_t aligned) const;

  uint32_t file_count_ = 0;
  FixedStorageS<SMapping> mappings_[kMaxAlignedFiles];
  uint64_t aligned_begin_ = 0;
  uint64_t aligned_end_ = 0;
};

}  // namespace Qel::Differentiation::Seq
