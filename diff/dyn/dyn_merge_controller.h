// The merge controller (its body comes with the merge records) and the view
// that completes one side of its zones with the stretches between them.
#pragma once

#include <cstdint>
#include <optional>

#include "diff/seq/seq_zones.h"

namespace Qel::Differentiation::DynamicText {

class MergeController {
 public:
  // One side of a merge's zones. Completed, it covers [start, end) without
  // holes: entry 2k is the stretch before zone k (flags 8), entry 2k + 1
  // zone k. Agglomerated, the zones are the agglomerates. The view holds
  // nothing of its own: it lives no longer than the list it was set up on.
  class CompletedSideView {
   public:
    using Entry = Seq::SZoneOfInterestSide;
    static constexpr uint32_t kStretchFlags = 8;

    virtual ~CompletedSideView() = default;
    virtual Entry at(uint32_t index) const;
    // n, or 2n + 1 when completed.
    virtual uint32_t count() const;
    // 2n, or 2n + 2 when completed.
    uint32_t limits_count() const { return 2 * wrapped_count() + (completed ? 2 : 0); }

    // Over `side`'s entries of the two range arrays (the starts and the
    // ends of the range to cover, per side), the side's zones of `list` and
    // of its agglomerates.
    void set_up(uint32_t side, const uint64_t* starts, const uint64_t* ends, const Seq::ZoneOfInterestList& list,
                const Seq::ZoneOfInterestAgglomerates& agglomerates, bool is_completed, bool is_agglomerated);

    // The boundaries of the view's entries: with completion `start` first
    // and `end` last.
    class Limits {
     public:
      explicit Limits(const CompletedSideView& view) : view_(&view), count_(view.limits_count()) {}
      uint32_t count() const { return count_; }
      uint64_t at(uint32_t index) const;

     private:
      const CompletedSideView* view_;
      uint32_t count_;
    };

    bool agglomerated = false;
    bool completed = false;
    uint64_t start = 0;
    uint64_t end = 0;

   private:
    Entry wrapped(uint32_t index) const { return agglomerated ? agglomerates_->at(index) : list_->at(index); }
    uint32_t wrapped_count() const {
      return agglomerated ? (agglomerates_ ? agglomerates_->count() : 0) : (list_ ? list_->count() : 0);
    }
    // Position i of the wrapped view: the start (even) or end (odd) of
    // entry i / 2.
    uint64_t wrapped_position(uint32_t i) const {
      const Entry e = wrapped(i / 2);
      return (i & 1) ? e.end : e.start;
    }

    std::optional<Seq::ZoneOfInterestList::SideView> list_;
    std::optional<Seq::ZoneOfInterestAgglomerates::SideView> agglomerates_;
  };
};

}  // namespace Qel::Differentiation::DynamicText
