// Mappings from positions of several sides onto one single axis, and the one
// that wraps the positional mapping of a single side.
//
// A caller lists the sides it maps (their indexes and one position each);
// the mapping answers the stretch of the single axis where those positions
// meet. Mapping information, when the mapping makes some, is the caller's to
// keep between calls on nearby positions; every call also works without it.
#pragma once

#include <cstdint>

#include "diff/seq/seq_mapping.h"
#include "foundation/core/qel_smart_ptr.h"

namespace Qel {

template <class T>
class MultiSideToSinglePositionalMapping {
 public:
  using Range1 = SRange1<T>;
  using Information = QelSmartPtr<AlgorithmSpecificInfo>;

  virtual ~MultiSideToSinglePositionalMapping() = default;
  // New information for later calls of this caller; null when the mapping
  // keeps none.
  virtual void create_mapping_information(Information& out) const = 0;
  // Maps positions[k] of side sides[k], k < count, onto the single axis and
  // answers where they meet. first[k] and second[k] receive, per listed
  // side, what the mapping tells of the stretch of that side that held the
  // position (0 when it tells nothing).
  virtual Range1& map_sides_to_single(Range1& result, const T* positions, T* first, T* second,
                                      const uint32_t* sides, uint32_t count, const Information& information) const = 0;
  // The stretch of each listed side that corresponds to the position of
  // the single axis: ranges[k] for side sides[k].
  virtual void map_single_to_sides(T position, Range1* ranges, const uint32_t* sides, uint32_t count,
                                   const Information& information) const = 0;

 protected:
  MultiSideToSinglePositionalMapping() = default;
  MultiSideToSinglePositionalMapping(const MultiSideToSinglePositionalMapping&) = default;
  MultiSideToSinglePositionalMapping& operator=(const MultiSideToSinglePositionalMapping&) = default;
};

// One side mapped through one positional mapping: its source is the side,
// its target the single axis. The wrapped mapping is not owned and outlives
// the wrapper. Positions the wrapped mapping refuses (outside its list)
// raise its error.
template <class T>
class SingleSideToSinglePositionalMapping final : public MultiSideToSinglePositionalMapping<T> {
 public:
  using Range1 = SRange1<T>;
  using Range2 = SRange2<T>;
  using Information = QelSmartPtr<AlgorithmSpecificInfo>;

  explicit SingleSideToSinglePositionalMapping(const PositionalMapping<T>& mapping) : mapping_(&mapping) {}

  const PositionalMapping<T>& mapping() const { return *mapping_; }

  // The wrapped mapping's cache.
  void create_mapping_information(Information& out) const override { mapping_->new_cache(out); }

  // Only the first listed position counts: it is mapped forward, the result
  // is the stretch of the single axis it maps onto, first[0] and second[0]
  // the start and end of the stretch of the side that holds it. The other
  // entries are 0. With no listed side the result is empty at 0.
  Range1& map_sides_to_single(Range1& result, const T* positions, T* first, T* second, const uint32_t*,
                              uint32_t count, const Information& information) const override {
    result = Range1{};
    for (uint32_t k = 1; k < count; ++k) first[k] = second[k] = T(0);
    if (count == 0) return result;
    Range2 mapped;
    mapping_->map_position(mapped, true, positions[0], information.get());
    first[0] = mapped.start[0];
    second[0] = mapped.end[0];
    result.start = mapped.start[1];
    result.end = mapped.end[1];
    return result;
  }

  // The position is mapped backward once; every listed side gets the
  // stretch of the side that corresponds to it.
  void map_single_to_sides(T position, Range1* ranges, const uint32_t*, uint32_t count,
                           const Information& information) const override {
    if (count == 0) return;
    Range2 mapped;
    mapping_->map_position(mapped, false, position, information.get());
    for (uint32_t k = 0; k < count; ++k) ranges[k] = Range1{mapped.start[1], mapped.end[1]};
  }

 private:
  const PositionalMapping<T>* mapping_;
};

}  // namespace Qel
