#pragma once
// The ordered sources of annotation limits that draw the folding state of a
// side view: its folded blocks, the stretches the proposer suggests folding
// and the stretch highlighted from the fold margin. Each is made for one
// file, one data range and one request, and deleted by its caller (or the
// mixer that merges it). The colorizer tells them apart by their kind words:
// file key * 256 + 5 (folded), file key * 256 + 133 (proposals), 34
// (highlight).
#include <cstdint>
#include <vector>

#include "diff/dyn/dyn_rendering_sources.h"
#include "diff/presentation/txt_folded_positions.h"
#include "diff/presentation/txt_folding_proposer.h"

namespace Qel::Differentiation::DynamicText {

// What the three share: the position converter, the file key and whether
// the next limit is an end.
class FoldingSourceBase : public OrderedSource<Text::SAnnotationLimit> {
 protected:
  FoldingSourceBase(uint32_t file_key, const Seq::FileToRoleMapping& roles,
                    const SidedPositionConverter::Mapping* mapping);
  // A limit of the annotation {first, kind, second} at a data position
  // (start or end as the toggle says), converted.
  void emit(Text::SAnnotationLimit& out, uint32_t kind, int64_t first, int64_t second, uint64_t position);
  Text::SAnnotationLimit limit_at(uint32_t kind, int64_t first, int64_t second, uint64_t position,
                                  Text::SVisualPosition at) const;

  SidedPositionConverter converter_;
  uint32_t file_key_;
  uint8_t toggle_ = 0;
};

// The folded blocks of a side that meet a data range: the start and end of
// each, up to the range's end.
class FoldedAnnotationSource final : public FoldingSourceBase {
 public:
  static constexpr uint32_t kKind = 5;
  FoldedAnnotationSource(uint32_t file_key, const Seq::FileToRoleMapping& roles, const Text::FoldedPositions& folds,
                         const Qel::SRange1<uint64_t>& range, const SidedPositionConverter::Mapping* mapping);
  bool next(Text::SAnnotationLimit& out) override;

 private:
  const Text::FoldedPositions* folds_;
  uint64_t range_end_;
  uint32_t block_ = 0;
};

// The proposals of the file in a data range wider than one visual item.
class FoldingPropositionsAnnotationSource final : public FoldingSourceBase {
 public:
  static constexpr uint32_t kKind = 133;
  FoldingPropositionsAnnotationSource(uint32_t file_key, const Seq::FileToRoleMapping& roles,
                                      const Qel::SRange1<uint64_t>& range, Text::ContractionsProposer& proposer,
                                      const SidedPositionConverter::Mapping* mapping, const Text::SLineLayout* layout);
  bool next(Text::SAnnotationLimit& out) override;

 private:
  std::vector<Qel::SRange1<uint64_t>> proposals_;
  size_t next_ = 0;
  Qel::SRange1<uint64_t> current_;
  Text::SVisualPosition current_end_;
  const Text::SLineLayout* layout_;
};

// The highlight of the file's side provider: a start and an end limit, none
// when it is empty.
class FoldHighlightAnnotationSource final : public FoldingSourceBase {
 public:
  static constexpr uint32_t kKind = 34;
  FoldHighlightAnnotationSource(uint32_t file_key, const Seq::FileToRoleMapping& roles, TextsPlacer& placer,
                                const SidedPositionConverter::Mapping* mapping);
  bool next(Text::SAnnotationLimit& out) override;

 private:
  Qel::SRange1<uint64_t> highlight_;
  // 0 start next, 1 end next, 2 exhausted.
  uint8_t state_;
};

}  // namespace Qel::Differentiation::DynamicText
