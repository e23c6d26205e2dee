// The hash-anchored resynchronising diff. It compares one zone of two
// inputs and reports the runs of equal positions it finds, in increasing
// order on both sides. After a difference it samples anchors (window starts
// identified by a rolling hash of the bytes that start there) over a
// bounded distance ahead on each side, looks each side's nearest anchors up
// in the other side's table, verifies the candidates against the texts and
// keeps the one that skips the fewest positions. Memory per run is bounded
// by the parameters, whatever the files' sizes.
//
// An anchor window answers "the anchors of this hash, oldest first". Its
// chains are linked only when they pay: after a restart the anchors are
// kept in order with a bit per hash seen, a hash no anchor has is answered
// at once from the bits and one that some anchor may have by reading the
// anchors in order; once those reads pass twice the window's capacity, the
// chains are linked and kept up as before. Either way the same anchors come
// in the same order, so the runs found are the same.
#pragma once

#include <cstdint>
#include <memory>

#include "diff/seq/seq_algorithm.h"

namespace Qel::Differentiation::Seq {

class DRHDiff final : public DiffAlgorithm {
 public:
  class SParameters : public AlgorithmSpecificInfo {
   public:
    SParameters() = default;
    // The shared data and the four values; the count starts at 0.
    SParameters(const SParameters& other) = default;
    // The shared data and the four values, not the count.
    SParameters& operator=(const SParameters& other) = default;
    AlgorithmSpecificInfoNC* clone() const override { return new SParameters(*this); }

    // b: a window start is an anchor only when its hash is divisible by the
    // largest prime below 2^b (1 for 0: every start is an anchor).
    uint32_t anchor_sampling_bits = 0;
    // Capacity, in anchors, of each side's anchor window.
    uint32_t max_resync_distance = 0x100000;
    // Shortest equal run reported, in items; also the hashed window's
    // length in items. 0 counts as 1.
    uint32_t minimal_match = 1;
    // The run ends with QEL_ERR_CANCELED once a report's count reaches this value.
    uint32_t max_changes = 0xFFFFFFFFu;

    wxDECLARE_CLASS(SParameters);
  };

  // One anchor. (Laid out hash, next, position: 16 bytes.)
  struct SPositionedHash {
    // Rolling hash of the window that starts at `position`.
    uint32_t hash;
    // Ring index of the next anchor of the same table slot; kNone when none.
    uint32_t next;
    // The window's first position.
    uint64_t position;
  };

  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Passes on only increasing values, relative to `origin`.
  class MonotoneProgress final : public IProgressW {
   public:
    MonotoneProgress(IProgressW* target, uint64_t origin) : target_(target), origin_(origin) {}
    void set_position(uint64_t value) override {
      if (value <= last_) return;
      last_ = value;
      if (target_) target_->set_position(value - origin_);
    }
    uint64_t last() const { return last_; }

   private:
    IProgressW* target_;
    uint64_t last_ = 0;
    uint64_t origin_;
  };

  // The anchors of one side during a run.
  class AnchorWindow {
   public:
    AnchorWindow() = default;
    AnchorWindow(const AnchorWindow&) = delete;
    AnchorWindow& operator=(const AnchorWindow&) = delete;
    ~AnchorWindow();

    // Storage for `capacity` anchors (at most as many as the zone has
    // window starts), the tables and the window; throws QEL_ERR_NO_MEMORY when storage
    // cannot be had, QEL_ERR_INVALID_PARAMETER when the window (item width
    // times minimal match) passes 2^32 - 1 positions. `begin` is the zone's
    // begin on this side.
    void init(uint32_t capacity, uint32_t sampling_bits, uint32_t minimal_match, Input& input, uint64_t begin,
              uint64_t end);
    // Forgets every anchor; every chain slot empty.
    void clear_anchors();
    // Anchors from p on: the window is read again from p.
    void restart_at(uint64_t p);
    // Drops the anchors before p and takes more up to the hashing target;
    // restarts at p when no anchor lies at p or beyond.
    void advance_to(uint64_t p);
    // Takes anchors while the window before `target` has room.
    void fill_to(uint64_t target);

    uint64_t anchor_count() const { return count_; }
    // The i-th oldest anchor.
    const SPositionedHash& anchor(uint64_t i) const { return anchors_[ring_index(i)]; }
    const SPositionedHash& at(uint32_t index) const { return anchors_[index]; }
    // The oldest anchor of the hash's slot, kNone when the slot is empty
    // (the chains are linked first when they are not).
    uint32_t chain_head(uint32_t hash) const {
      link_all();
      return chain_heads_[slot_of(hash)];
    }
    uint32_t chain_tail(uint32_t hash) const {
      link_all();
      return chain_tails_[slot_of(hash)];
    }
    // The ring index of the oldest anchor with this hash after the anchor at
    // ring index `after` (kNone: from the oldest), kNone when there is none.
    uint32_t next_with_hash(uint32_t hash, uint32_t after) const;
    // Whether the chains are linked, and how many times they were linked
    // after a restart had left them unlinked (diagnostics and tests).
    bool chains_linked() const { return linked_; }
    uint64_t late_links() const { return late_links_; }
    // Keeps the chains linked from every restart on, as a check of the
    // lazily linked window (tests); before init.
    void set_always_linked(bool always) { always_linked_ = always; }

    uint32_t item_width() const { return item_width_; }
    uint64_t window_length() const { return window_length_; }
    uint64_t sampling_modulus() const { return sampling_modulus_; }
    uint32_t table_size() const { return table_size_; }
    uint64_t capacity() const { return capacity_; }
    // The hashing span: sampling modulus × item width × capacity, saturated.
    uint64_t span() const { return span_; }
    uint64_t base() const { return base_; }
    uint64_t end() const { return end_; }
    uint64_t frontier() const { return frontier_; }
    uint32_t window_hash() const { return window_hash_; }
    TextPieceCursor& reader() { return *reader_; }

   private:
    __extension__ typedef unsigned __int128 Wide;

    uint64_t ring_index(uint64_t i) const {
      const uint64_t k = oldest_ + i;
      return k >= storage_ ? k - storage_ : k;
    }
    uint32_t slot_of(uint32_t hash) const {
      // hash mod table_size by a multiplication (table_size below 2^32).
      const uint64_t low = table_magic_ * hash;
      return static_cast<uint32_t>((static_cast<Wide>(low) * table_size_) >> 64);
    }
    bool is_anchor(uint32_t hash) const {
      return sampling_modulus_ == 1 || static_cast<uint64_t>(hash) * sampling_magic_ < sampling_magic_;
    }
    void append(uint32_t hash, uint64_t position);
    // fill_to's steps when every start of one-unit items is an anchor and
    // the chains are not linked.
    void fill_ring(uint64_t last_start, uint64_t end_start);
    void drop_oldest();
    // Puts the anchor at ring index `index` at the end of its slot's chain.
    void link(uint32_t index) const;
    // Links every anchor of the window, oldest first, into the empty tables.
    void link_all() const;
    uint64_t seen_bit(uint32_t hash) const { return (hash * 0x9E3779B1u) >> seen_shift_; }
    bool may_have(uint32_t hash) const {
      const uint64_t bit = seen_bit(hash);
      return (seen_[bit >> 6] >> (bit & 63)) & 1;
    }
    // Places the unit reader at p.
    void seek(uint64_t p);
    // The low byte of the next unit; the reader moves on.
    uint8_t next_byte() {
      if (read_at_ >= piece_end_) load_piece();
      const uint8_t b = piece_data_[(read_at_ - piece_start_) * unit_size_ + low_byte_];
      ++read_at_;
      return b;
    }
    void load_piece();
    void push_byte(uint8_t incoming) {
      const uint8_t outgoing = pushed_ >= window_length_ ? window_[(pushed_ - window_length_) & window_mask_] : 0;
      window_[pushed_ & window_mask_] = incoming;
      ++pushed_;
      window_hash_ = hash_state_.roll(window_hash_, outgoing, incoming);
    }

    uint32_t item_width_ = 1;
    uint32_t sampling_bits_ = 0;
    uint64_t sampling_modulus_ = 1;
    // Divisibility by the sampling modulus by one multiplication.
    uint64_t sampling_magic_ = 0;
    uint64_t base_ = 0;
    uint64_t end_ = 0;
    uint64_t frontier_ = 0;
    uint64_t capacity_ = 0;
    uint64_t span_ = 0;

    std::unique_ptr<SPositionedHash[]> anchors_;
    uint64_t storage_ = 0;
    uint64_t oldest_ = 0;
    uint64_t count_ = 0;

    uint32_t table_size_ = 1;
    uint64_t table_magic_ = 0;
    std::unique_ptr<uint32_t[]> chain_heads_;
    std::unique_ptr<uint32_t[]> chain_tails_;
    // The chains hold every anchor of the window.
    mutable bool linked_ = false;
    mutable uint64_t late_links_ = 0;
    bool always_linked_ = false;
    // The tables hold links to clear.
    mutable bool tables_used_ = true;
    // Anchors read in order since the last restart, while not linked.
    mutable uint64_t scanned_ = 0;
    // A bit per hash (folded) of every anchor taken since the last restart.
    std::unique_ptr<uint64_t[]> seen_;
    uint32_t seen_words_ = 1;
    uint32_t seen_shift_ = 26;

    std::unique_ptr<uint8_t[]> window_;
    uint64_t window_length_ = 1;
    uint64_t window_mask_ = 0;
    uint64_t pushed_ = 0;
    uint32_t window_hash_ = 0;
    RollingBlockHash hash_state_;

    QelTextEnumerator::Ptr text_;
    std::unique_ptr<TextPieceCursor> reader_;
    uint64_t text_length_ = 0;

    // The cursor: the next unit to enter the window, read from whole pieces.
    uint64_t read_at_ = 0;
    QelDescStr piece_;
    uint64_t piece_start_ = 0;
    uint64_t piece_end_ = 0;
    const uint8_t* piece_data_ = nullptr;
    uint32_t unit_size_ = 1;
    uint32_t low_byte_ = 0;
  };

  DRHDiff() = default;

  // Takes the values of a DRHDiff::SParameters; another class (or none)
  // raises QEL_ERR_INCONSISTENT and changes nothing.
  void set_parameters(AlgorithmSpecificInfo* parameters) override;
  int32_t* run(int32_t* result, Input* const inputs[2], const SComparedZone& zone, IMatchSpace& match_space,
               IResultSpace& result_space, IProgressW* progress, QelRunnableBreaker* breaker) override;

  const SParameters& parameters() const { return parameters_; }

  // The next equal run after the windows' bases: 0 and the run in `found`,
  // 1 when there is none, or the code of a count that failed.
  static int32_t find_resync(AnchorWindow windows[2], Input* const inputs[2], const uint64_t ends[2],
                             const IMatchSpace& match_space, MonotoneProgress& progress,
                             QelRunnableBreaker* breaker, SRange2& found);

  // Slides without a candidate between two polls of the breaker.
  static constexpr uint32_t kSlidePollInterval = 100000;

 private:
  ~DRHDiff() override = default;

  SParameters parameters_;
};

}  // namespace Qel::Differentiation::Seq
