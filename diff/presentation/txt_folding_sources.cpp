/*
 * Turns a file's folded blocks, the proposer's suggested stretches and the margin highlight into
 * ordered annotation limits, pulled one at a time through next. The constructor fixes where a
 * source begins: it searches the folds, asks the proposer or copies the highlight. From then on a
 * stretch gives its start limit and then its end limit, told apart by the shared toggle. Data
 * positions become visual ones through the converter that the base sets up.
 */
#include "diff/presentation/txt_folding_sources.h"

namespace Qel::Differentiation::DynamicText {

FoldingSourceBase::FoldingSourceBase(uint32_t file_key, const Seq::FileToRoleMapping& roles,
                                     const SidedPositionConverter::Mapping* mapping)
    : file_key_(file_key) {
  converter_.set_up(int32_t(file_key), roles, mapping);
}

// Reads toggle_ without moving it, so the caller flips it once the limit is out. The info holds
// the bounds of the whole stretch, not this limit's position, and so is the same for both limits
// of a stretch.
Text::SAnnotationLimit FoldingSourceBase::limit_at(uint32_t kind, int64_t first, int64_t second, uint64_t position,
                                                   Text::SVisualPosition at) const {
  Text::SAnnotationLimit out;
  out.info = Text::SAnnotationInfo{first, kind, second};
  out.is_start = toggle_ == 0 ? 1 : 0;
  out.is_end = toggle_ == 1 ? 1 : 0;
  out.data_position = int64_t(position);
  out.at = at;
  return out;
}

void FoldingSourceBase::emit(Text::SAnnotationLimit& out, uint32_t kind, int64_t first, int64_t second,
                             uint64_t position) {
  out = limit_at(kind, first, second, position, converter_.convert(position));
}

FoldedAnnotationSource::FoldedAnnotationSource(uint32_t file_key, const Seq::FileToRoleMapping& roles,
                                               const Text::FoldedPositions& folds, const Qel::SRange1<uint64_t>& range,
                                               const SidedPositionConverter::Mapping* mapping)
    : FoldingSourceBase(file_key, roles, mapping), folds_(&folds), range_end_(range.end) {
  // The first block point at or after the range's start: its block is the
  // first that can meet the range.
  uint32_t low = 0, high = 2 * folds.block_count();
  // Even points are block starts, odd points block ends, and the search needs them ascending. With
  // blocks [10, 20) and [30, 40) and a range starting at 15, it stops at point 1 (20), so block_
  // is 0 and the limit at 10 is given although it lies before the range.
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const Seq::SChange b = folds.block(middle / 2);
    if (((middle & 1) ? b.end[0] : b.start[0]) < range.start)
      low = middle + 1;
    else
      high = middle;
  }
  block_ = low / 2;
}

bool FoldedAnnotationSource::next(Text::SAnnotationLimit& out) {
  if (block_ >= folds_->block_count()) return false;
  const Seq::SChange b = folds_->block(block_);
  const uint64_t position = toggle_ ? b.end[0] : b.start[0];
  // A limit exactly at the range's end is still given. A block that ends after the range gives its
  // start only, and as neither block_ nor toggle_ moves here, later calls also return false.
  if (position > range_end_) return false;
  emit(out, file_key_ * 256 + kKind, int64_t(b.start[0]), int64_t(b.end[0]), position);
  if (toggle_) ++block_;
  toggle_ ^= 1;
  return true;
}

FoldingPropositionsAnnotationSource::FoldingPropositionsAnnotationSource(uint32_t file_key,
                                                                         const Seq::FileToRoleMapping& roles,
                                                                         const Qel::SRange1<uint64_t>& range,
                                                                         Text::ContractionsProposer& proposer,
                                                                         const SidedPositionConverter::Mapping* mapping,
                                                                         const Text::SLineLayout* layout)
    : FoldingSourceBase(file_key, roles, mapping), layout_(layout) {
  proposer.propose(file_key, range, proposals_);
}

bool FoldingPropositionsAnnotationSource::next(Text::SAnnotationLimit& out) {
  const uint32_t kind = file_key_ * 256 + kKind;
  if (toggle_ == 0) {
    while (next_ < proposals_.size()) {
      const Qel::SRange1<uint64_t> p = proposals_[next_];
      // Width is measured after conversion: ends at items 7 and 8 are passed over, ends at items 7
      // and 9 are given.
      const Text::SVisualPosition start = converter_.convert(p.start);
      const Text::SVisualPosition end = converter_.convert(p.end);
      // Already folded blocks and one-item stretches show no proposal.
      if (end.item() - start.item() <= 1) {
        ++next_;
        continue;
      }
      // Kept for the next call, so that the end limit carries the same bounds and the visual end
      // already measured here.
      current_ = p;
      current_end_ = end;
      out = limit_at(kind, int64_t(p.start), int64_t(p.end), p.start, start);
      toggle_ = 1;
      return true;
    }
    return false;
  }
  out = limit_at(kind, int64_t(current_.start), int64_t(current_.end), current_.end, current_end_);
  toggle_ = 0;
  ++next_;
  return true;
}

FoldHighlightAnnotationSource::FoldHighlightAnnotationSource(uint32_t file_key, const Seq::FileToRoleMapping& roles,
                                                             TextsPlacer& placer,
                                                             const SidedPositionConverter::Mapping* mapping)
    : FoldingSourceBase(file_key, roles, mapping) {
  const uint32_t role = placer.associator().get_file_role(file_key);
  if (role < placer.side_count()) highlight_ = placer.side(role).provider.highlight_range();
  // Starting exhausted keeps an empty highlight from giving a start and an end at one position.
  state_ = highlight_.is_empty() ? 2 : 0;
}

bool FoldHighlightAnnotationSource::next(Text::SAnnotationLimit& out) {
  if (state_ >= 2) return false;
  const uint64_t position = state_ == 0 ? highlight_.start : highlight_.end;
  emit(out, kKind, int64_t(highlight_.start), int64_t(highlight_.end), position);
  // Toggle and state move together, 0 and 0 for the start, 1 and 1 for the end, because limit_at
  // looks only at the toggle.
  toggle_ ^= 1;
  ++state_;
  return true;
}

}  // namespace Qel::Differentiation::DynamicText
