// The sided-position converter of the rendering sources.
#include "diff/dyn/dyn_rendering_sources.h"

#include "diff/dyn/dyn_ranges.h"

namespace Qel::Differentiation::DynamicText {

void SidedPositionConverter::set_up(int32_t own_file, const Seq::FileToRoleMapping& roles, const Mapping* mapping) {
  own_file_ = own_file;
  mapping_ = mapping;
  information_.reset();
  if (mapping_) mapping_->create_mapping_information(information_);
  sides_.clear();
  files_.clear();
  const uint32_t own_role = roles.get_file_role(uint32_t(own_file));
  sides_.push_back(own_role);
  files_.push_back(own_file);
  for (uint32_t role = 0; role < roles.file_count(); ++role) {
    if (role == own_role) continue;
    sides_.push_back(role);
    files_.push_back(int32_t(roles.file_of_role(role)));
  }
  call_sides_.assign(sides_.size(), 0);
  positions_.assign(sides_.size(), 0);
  first_.assign(sides_.size(), 0);
  second_.assign(sides_.size(), 0);
  largest_.reset();
}

Text::SVisualPosition SidedPositionConverter::map(uint32_t count) {
  SRange1<uint64_t> range;
  mapping_->map_sides_to_single(range, positions_.data(), first_.data(), second_.data(), call_sides_.data(), count,
                                information_);
  const int64_t d = int64_t(positions_[0] - first_[0]);
  const uint64_t sub = d < 0 || d >= 0xFFFF ? 0xFFFF : uint64_t(d);
  const int64_t value = int64_t((range.start << 16) | sub);
  if (largest_ && value < *largest_) return Text::SVisualPosition{*largest_};
  largest_ = value;
  return Text::SVisualPosition{value};
}

Text::SVisualPosition SidedPositionConverter::convert(uint64_t position) {
  if (!mapping_) return Text::SVisualPosition{int64_t(position << 16)};
  positions_[0] = position;
  call_sides_[0] = sides_[0];
  return map(1);
}

Text::SVisualPosition SidedPositionConverter::convert(uint64_t position, int32_t other_file, uint64_t other_position) {
  if (!mapping_) return Text::SVisualPosition{int64_t(position << 16)};
  positions_[0] = position;
  call_sides_[0] = sides_[0];
  uint32_t count = 1;
  for (size_t k = 1; k < files_.size(); ++k)
    if (files_[k] == other_file) {
      positions_[1] = other_position;
      call_sides_[1] = sides_[k];
      count = 2;
      break;
    }
  return map(count);
}

Text::SVisualPosition SidedPositionConverter::convert_limit(const DiffController::SAnnotatedTextAssociation& association,
                                                            bool end) {
  auto limit_on = [&](int32_t file) -> uint64_t {
    const DiffController::SAnnotatedTextAssociationSide* side = association.side(file);
    if (!side) return 0;
    const SPositionRange r = get_side_range(*side);
    return end ? r.end : r.start;
  };
  if (!mapping_) return Text::SVisualPosition{int64_t(limit_on(own_file_) << 16)};
  for (size_t k = 0; k < files_.size(); ++k) {
    positions_[k] = limit_on(files_[k]);
    call_sides_[k] = sides_[k];
  }
  return map(uint32_t(files_.size()));
}

}  // namespace Qel::Differentiation::DynamicText
