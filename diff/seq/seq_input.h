// Sequence inputs and coordinate spaces.
//
// A diff algorithm reads two inputs. An input gives a text (positions in
// code units), the number of positions that make one item, equal-item
// counts against another input, and a coordinate space: how the input's
// positions relate to those of the input it derives from (its parent
// space), down to the space of the file. Counted objects start with a count
// of 0; operations that return one return a new reference (a counted
// pointer that holds it).
#pragma once

#include <cstdint>

#include <wx/object.h>

#include "diff/seq/seq_algorithm_info.h"
#include "diff/seq/seq_change.h"
#include "foundation/concurrency/qel_no_lock_progress.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/text/qel_text_break.h"
#include "foundation/text/qel_text_enumerator.h"


namespace Qel::Differentiation::Seq {

// How a space's positions relate to its parent's. The change list goes
// from the parent's positions (side 0) to this space's (side 1).
class ICoordinateSpace {
 public:
  virtual void add_reference() = 0;
  // True when this call destroyed the space.
  virtual bool release() = 0;
  virtual uint32_t count() const = 0;
  // Takes a reference to the new parent first, then releases the old one.
  virtual void set_parent(ICoordinateSpace* parent) = 0;
  virtual QelSmartPtr<ICoordinateSpace> get_parent() const = 0;
  // Begin in the parent, begin in this space, end in the parent, end in
  // this space.
  virtual void covered_range(uint64_t out[4]) const = 0;
  virtual const IChangeListConst* changes() const = 0;
  // True when each list from changes and shared_changes is the caller's to
  // delete.
  virtual bool changes_owned() const = 0;
  virtual const IChangeListConst* shared_changes() const = 0;
  virtual bool is_plain_view() const = 0;
  virtual bool is_identity() const = 0;
  // Whether the space changes positions against its parent; a filtering
  // enumerator sets *flag.
  virtual bool is_derived(bool* flag) const = 0;
  // Keeps an object the caller gives; nothing by default.
  virtual void attach(AlgorithmSpecificInfo* object) { static_cast<void>(object); }

 protected:
  virtual ~ICoordinateSpace() = default;
};

using CoordinateSpacePtr = QelSmartPtr<ICoordinateSpace>;

// The input at a shift in its parent with no changes: the space of a
// file's own input. A length of all bits set runs to the parent's end.
class ShiftedCoordinateSpace final : public ICoordinateSpace, public RefCounted<ShiftedCoordinateSpace> {
 public:
  ShiftedCoordinateSpace(ICoordinateSpace* parent, uint64_t shift, uint64_t length)
      : parent_(parent), shift_(shift), length_(length) {}

  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  uint32_t count() const override { return static_cast<uint32_t>(ref_load()); }
  void set_parent(ICoordinateSpace* parent) override { parent_ = parent; }
  CoordinateSpacePtr get_parent() const override { return parent_; }
  // (shift, 0, shift + length, length); the end in the parent saturates.
  void covered_range(uint64_t out[4]) const override;
  const IChangeListConst* changes() const override { return &changes_; }
  bool changes_owned() const override { return false; }
  const IChangeListConst* shared_changes() const override { return &changes_; }
  bool is_plain_view() const override { return false; }
  bool is_identity() const override { return shift_ == 0; }
  bool is_derived(bool*) const override { return false; }

  uint64_t shift() const { return shift_; }
  uint64_t length() const { return length_; }

 private:
  friend class RefCounted<ShiftedCoordinateSpace>;
  ~ShiftedCoordinateSpace() override = default;

  CoordinateSpacePtr parent_;
  uint64_t shift_;
  uint64_t length_;
  NullChangeList changes_;
};

// What an algorithm reads. Derives from wxObject; its class information
// is wxObject's, from which nothing is created.
class Input : public wxObject, public RefCounted<Input> {
 public:
  virtual void add_reference() { ref_add(); }
  // True when this call destroyed the input.
  virtual bool release() { return ref_release(); }
  virtual uint32_t count() const { return static_cast<uint32_t>(ref_load()); }
  virtual QelTextEnumerator::Ptr get_text() = 0;
  virtual uint32_t item_width() = 0;
  // Every input of the system copies the range unchanged.
  virtual void normalize_range(TextPieceCursor& context, const SRange1& range, SRange1& out) {
    static_cast<void>(context);
    out = range;
  }
  virtual CoordinateSpacePtr get_coordinate_space() = 0;
  // Called on input 0: the equal positions from the two starts on, over the
  // reading contexts opened on both texts, up to the limits (absent: the
  // texts' lengths), rounded down to whole items of this input. `result`
  // is 0, or the code of a count that failed (the count is then not set).
  virtual void count_equal_forward(int32_t& result, TextPieceCursor& context0, Input& input1,
                                   TextPieceCursor& context1, uint64_t start0, uint64_t start1, uint64_t& count,
                                   IProgressW* progress, QelRunnableBreaker* breaker,
                                   const QelUnitPositionPair* limits);
  // The equal positions before the two ends, down to the limits (absent: 0).
  virtual void count_equal_backward(int32_t& result, TextPieceCursor& context0, Input& input1,
                                    TextPieceCursor& context1, uint64_t end0, uint64_t end1, uint64_t& count,
                                    IProgressW* progress, QelRunnableBreaker* breaker,
                                    const QelUnitPositionPair* limits);
  // No input of the system has an extension.
  virtual void get_extension(QelSmartPtr<AlgorithmSpecificInfo>& out) { out.reset(); }
  virtual void flush() {}

 protected:
  friend class RefCounted<Input>;
  Input() = default;
  ~Input() override = default;
};

using InputPtr = QelSmartPtr<Input>;

// Inputs over texts that derive from one another.
class TextSeqInput : public Input {
 public:
  // Keeps the source, then set_text with its text and coordinate space.
  virtual void set_source(Input* source) = 0;
  // Keeps the text and makes `parent` the parent of this input's space.
  virtual void set_text(QelTextEnumerator* text, ICoordinateSpace* parent) = 0;
  virtual void set_association(uint32_t number, AlgorithmSpecificInfo* object) {
    static_cast<void>(number);
    static_cast<void>(object);
  }
  // 1 impoverished input, 2 filtered input and the binary document's.
  virtual uint32_t input_kind() = 0;
  virtual QelSmartPtr<TextSeqInput> clone() = 0;
  // wxObject's class information creates nothing.
  virtual wxObject* create_same_class() { return nullptr; }
  // Ready to read over `range` of the parent's positions; writes 0 or a code.
  virtual void prepare(int32_t& result, const SRange1& range, QelRunnableBreaker* breaker) = 0;
  // Where reading may resume (the controller's reparse-points handler of
  // the side's association and file). No input of the system reads restart
  // states yet: by default the provider is neither kept nor referenced.
  virtual void set_restart_states(Qel::IOnDemandStreamRestartStates* states) { static_cast<void>(states); }

 protected:
  TextSeqInput() = default;
};

// The hash of a sliding window of n bytes, unsigned 32-bit arithmetic that
// wraps: after bytes b0 .. b(n-1) from hash 0 it is
// b0·M^(n-1) + b1·M^(n-2) + … + b(n-1), and `roll` keeps it so for the last
// n bytes in constant time. The hash keeps no bytes: the caller passes the
// one that leaves (0 while its window is not yet full).
class RollingBlockHash {
 public:
  static constexpr uint32_t kMultiplier = 0x5EB0A82Fu;

  explicit RollingBlockHash(uint32_t n = 1) { set_window_length(n); }
  // window_power = M^(n-1) mod 2^32, by squaring; a length of 0 gives 1.
  void set_window_length(uint32_t n);
  // ((h − o·window_power)·multiplier + i) mod 2^32, the bytes taken as 0..255.
  uint32_t roll(uint32_t h, uint32_t outgoing, uint32_t incoming) const {
    return (h - (outgoing & 0xFFu) * window_power) * multiplier + (incoming & 0xFFu);
  }
  // The polynomial of a full window read directly.
  uint32_t hash(const uint8_t* bytes) const {
    uint32_t h = 0;
    for (uint32_t i = 0; i < window_length; ++i) h = h * multiplier + bytes[i];
    return h;
  }

  uint32_t window_length = 1;
  uint32_t multiplier = kMultiplier;
  uint32_t window_power = 1;
};

}  // namespace Qel::Differentiation::Seq
