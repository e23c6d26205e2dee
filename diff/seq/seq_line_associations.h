// Line associations: the association list of a couple of files, and its
// zone, converted from file positions into presentation line positions.
//
// Each file's presentation supplies a positional mapping from file positions
// (side 0) to line positions (side 1): where they advance together one for
// one the mapping has an association, elsewhere (folded or wrapped text) a
// gap. A presentation line that holds associated and unassociated content at
// once counts as associated when enough of it is associated; a weakly
// associated pair of lines is applied only where neither line is associated
// already.
#pragma once

#include <cstdint>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_views.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

using PositionalMappingU64 = Qel::PositionalMapping<uint64_t>;

// The working state of one conversion; it lives for one call.
struct STCLCtxt {
  struct SMeasuredBool {
    uint64_t measure = 0;  // end (exclusive) of a stretch of line positions
    uint8_t is_gap = 0;    // set when the stretch is not associated
  };
  struct SSingleLineAssoc {
    uint32_t index0 = 0;
    uint32_t index1 = 0;
    uint64_t amount = 0;
  };
  // Where a position of one side fell in its mapping: source and target
  // start and end.
  struct SStretch {
    uint64_t source_start = ~uint64_t(0);
    uint64_t target_start = ~uint64_t(0);
    uint64_t source_end = ~uint64_t(0);
    uint64_t target_end = ~uint64_t(0);
    bool is_gap = false;
    uint32_t end_point = 0;
  };
  using PointView = Qel::PointSideArrayOverRangeArrayConst<uint64_t, uint32_t, SRange2>;

  CombStorageS<SMeasuredBool> measured[2];
  CombStorageS<SSingleLineAssoc> single_line_assocs;
  SRange2 zone;
  const PositionalMappingU64* mappings[2] = {nullptr, nullptr};
  bool forward = true;
  Qel::AssociationListPtr<uint64_t> subsets[2];
  SRange2 mapping_zones[2];
  QelSmartPtr<MappingCache> caches[2];
  SRange2 converted_zone;
  SStretch located[2];
  uint64_t line_pos[2] = {0, 0};
  uint32_t pending_index[2] = {kNoIndex, kNoIndex};
  uint64_t pending_amount = 0;
  uint64_t threshold = ~uint64_t(0);
  bool threshold_set = false;

  // Sets up the subsets of both sides over the zone.
  void set_up(const SRange2& couple_zone, const PositionalMappingU64* const side_mappings[2], bool forward_,
              MappingCache* const given_caches[2]);
  // Locates the mapping stretch of position p on side s.
  void locate(int s, uint64_t p);
  void add_partial(const uint64_t x[2], uint64_t length, uint64_t new_threshold);
  void add_exact(const uint64_t x[2], uint64_t length);
  void flush();
  void resolve();
  // Fills the output list with the associated runs of both sides.
  void pair(ICollectionPush<SRange2>& out) const;

 private:
  uint64_t last_measure(int s) const;
  // Appends an entry; its index, or kNoIndex when the array cannot grow.
  uint32_t append(int s, uint64_t measure, bool gap);
};

// Converts a couple's associations (file positions, sorted) and its zone
// into line positions through the files' mappings (side 0 and side 1 of the
// couple); `forward` true reads the mappings from file to lines. Without
// caches each mapping's new_cache is used. A null mapping stands for the
// identity. Writes 0 to `result`, fills `out` through push, sets its bounds
// and `out_zone` to the converted zone. Errors of the mappings propagate.
void convert_to_lines(int32_t* result, const IAssociationListConst& associations,
                      TAssociationListT<uint64_t>& out, const SRange2& zone, SRange2* out_zone,
                      const PositionalMappingU64* const mappings[2], bool forward,
                      MappingCache* const caches[2] = nullptr);

// The identity mapping: every position maps onto itself.
class IdentityMapping final : public PositionalMappingU64 {
 public:
  virtual ~IdentityMapping() = default;
  bool is_identity() const override { return true; }
  SRange2& map_position(SRange2& out, bool forward, uint64_t position, MappingCache* cache) const override;
  void subset(Qel::AssociationListPtr<uint64_t>& out, bool forward, const SRange1& range, SRange2& zone,
              MappingCache* cache) const override;
  SRange2& bounds(SRange2& out) const override;
  static const IdentityMapping& shared();
};

}  // namespace Qel::Differentiation::Seq
