#pragma once
// Progress that a worker writes and any other thread reads without a lock:
// a counter whose position is published by one 32-bit store (the 64-bit
// position shifted right by as many bits as the total needs above 32), and
// a list that sums several such sources (the transfers of one copy) under
// a scale. Each source's count is a Qel::RefCounted one (atomic); a source
// is deleted by the release that brings its count to 0.
#include <atomic>
#include <cstdint>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_ref_count.h"

namespace Qel {

// The writing side of a progress: the amount of work done so far (each
// call replaces the previous amount).
class IProgressW {
 public:
  virtual void set_position(uint64_t position) = 0;

 protected:
  ~IProgressW() = default;
};

// A progress source read without a lock. A runnable whose held object is
// one reports its progress through it.
class INoLockProgress : public IQelCounted {
 public:
  // add_reference, then release: true when it deleted the source.
  virtual int32_t get_reference_count() const = 0;
  virtual uint64_t get_position() const = 0;
  virtual uint64_t get_total() const = 0;

 protected:
  ~INoLockProgress() = default;
};

// The progress source a runnable exposes (its held object), or null.
INoLockProgress* progress_of(QelRunnable& runnable);

// A counter of one piece of work. Count 0: the first holder takes the first
// reference.
class NoLockProgress final : public INoLockProgress, public IProgressW, public RefCounted<NoLockProgress> {
 public:
  explicit NoLockProgress(uint64_t total = 0) { reset(total); }
  NoLockProgress(const NoLockProgress&) = delete;
  NoLockProgress& operator=(const NoLockProgress&) = delete;

  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }
  // The stored 32 bits shifted back: the position to the total's precision.
  uint64_t get_position() const override;
  uint64_t get_total() const override { return m_total.load(std::memory_order_acquire); }
  // One 32-bit store of the position shifted right by the shift.
  void set_position(uint64_t position) override;

  // A new total (and with it the shift) and position 0.
  void reset(uint64_t total);
  // The number of significant bits of the total's high 32 bits.
  uint32_t shift() const { return m_shift.load(std::memory_order_acquire); }
  // The position as stored.
  uint32_t stored_position() const { return m_position.load(std::memory_order_acquire); }

 private:
  friend class RefCounted<NoLockProgress>;
  ~NoLockProgress() = default;

  std::atomic<uint64_t> m_total{0};
  std::atomic<uint32_t> m_position{0};
  std::atomic<uint32_t> m_shift{0};
};

// The sum of several sources. Children are only added, each with a
// reference the list holds until it goes; readers walk them while the
// worker adds more. Count 0.
class NoLockProgressList final : public INoLockProgress, public RefCounted<NoLockProgressList> {
 public:
  // The own total of a list that has none.
  static constexpr uint64_t kNoTotal = ~uint64_t(0);

  NoLockProgressList() = default;
  NoLockProgressList(const NoLockProgressList&) = delete;
  NoLockProgressList& operator=(const NoLockProgressList&) = delete;

  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }
  // The children's positions summed, times the scale.
  uint64_t get_position() const override;
  // The own total when one is set, else the children's totals summed.
  uint64_t get_total() const override;

  // Takes a reference on the child and appends it; with the scale not
  // fixed, the scale becomes the own total over the children's totals (1
  // when they sum to 0). A null child is ignored.
  void add_child(INoLockProgress* child);
  // kNoTotal: none.
  void set_own_total(uint64_t total) { m_own_total.store(total, std::memory_order_release); }
  uint64_t own_total() const { return m_own_total.load(std::memory_order_acquire); }
  // A fixed scale: adding children no longer changes it.
  void set_fixed_scale(double scale);
  // The scale follows the totals from now on (recomputed at once).
  void release_fixed_scale();
  double scale() const { return m_scale.load(std::memory_order_acquire); }
  bool is_scale_fixed() const { return m_fixed.load(std::memory_order_acquire); }
  uint32_t child_count() const { return m_children.load(std::memory_order_acquire); }

 private:
  struct Node {
    INoLockProgress* source;
    Node* next;
  };
  friend class RefCounted<NoLockProgressList>;
  ~NoLockProgressList();
  void recompute_scale();
  uint64_t children_total() const;

  // Newest first: a reader sees every child published before its load.
  std::atomic<Node*> m_head{nullptr};
  std::atomic<uint32_t> m_children{0};
  std::atomic<uint64_t> m_own_total{kNoTotal};
  std::atomic<double> m_scale{1.0};
  std::atomic<bool> m_fixed{true};
};

}  // namespace Qel
