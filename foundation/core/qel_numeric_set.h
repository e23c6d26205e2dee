// A set of 32-bit integers held as disjoint closed intervals that never
// overlap and never touch. Two ordered containers hold the lower bounds
// (starts) and the upper bounds (ends); the i-th start and the i-th end bound
// the i-th interval. Instances: int32_t (column ranges, with a text form such
// as "1-8;20;72-") and uint32_t (code-point classes).
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "foundation/core/qel_array.h"
#include "foundation/core/qel_rbtree.h"
#include "foundation/core/qel_storage.h"

class QelDescStr;
class QelError;
class QelSavedError;

template <class T>
class QelNumericSet {
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>,
                "numeric sets hold signed or unsigned 32-bit values");

 public:
  using value_type = T;

  // Lookup modes of the bound containers.
  enum Lookup : int {
    kBelow = 0,       // the greatest value below v
    kAtOrBelow = 1,   // the greatest value not above v
    kEqual = 2,       // v itself
    kAtOrAbove = 3,   // the least value not below v
    kAbove = 4,       // the least value above v
  };

  // An ordered container of unique values.
  class Bounds {
   public:
    using iterator = QelBinaryTreeIterator<T>;
    iterator begin() const { return tree_.begin(); }
    iterator end() const { return tree_.end(); }
    uint32_t count() const { return tree_.count(); }
    bool is_empty() const { return tree_.is_empty(); }
    // The value that a lookup mode picks for v, or the end.
    iterator find(const T& v, int mode) const;

   private:
    friend class QelNumericSet;
    void insert(const T& v) { tree_.insert_unique(v); }
    // Removes every value in [lo, hi].
    void erase_range(const T& lo, const T& hi);
    void clear() { tree_.clear(); }
    void swap(Bounds& other) noexcept { tree_.swap(other.tree_); }

    QelRBTree<T> tree_;
  };
  using iterator = typename Bounds::iterator;

  static constexpr T min_value() { return std::numeric_limits<T>::min(); }
  static constexpr T max_value() { return std::numeric_limits<T>::max(); }
  static constexpr T unit() { return 1; }

  QelNumericSet() = default;
  QelNumericSet(const QelNumericSet& other) = default;
  QelNumericSet& operator=(const QelNumericSet& other) = default;
  QelNumericSet(QelNumericSet&& other) noexcept = default;
  QelNumericSet& operator=(QelNumericSet&& other) noexcept = default;
  // The values from range.start on, range.count of them: empty for a count
  // that is not positive (signed) or zero (unsigned); a range reaching past
  // max_value ends there.
  explicit QelNumericSet(const SQelRangeT<T>& range);
  // The interval [lo, hi]; empty when hi is below lo.
  QelNumericSet(const T& lo, const T& hi);
  virtual ~QelNumericSet() = default;

  bool is_empty() const { return starts_.is_empty(); }
  // Number of values held, modulo 2^32 (the whole unsigned range counts 0).
  uint32_t member_count() const;
  void clear();
  bool contains(const T& v) const;

  // Adds [lo, hi], merging it with every interval it overlaps or touches;
  // nothing when hi is below lo.
  void add_interval(const T& lo, const T& hi);
  // False when v is held already.
  [[nodiscard]] bool add_value(const T& v);
  // Adds [lo, hi] only when none of its values is held; whether it did.
  [[nodiscard]] bool add_disjoint_interval(const T& lo, const T& hi);
  // Removes every value of [lo, hi], splitting intervals that reach over.
  void remove_interval(const T& lo, const T& hi);
  void add_set(const QelNumericSet& other);
  void remove_set(const QelNumericSet& other);
  QelNumericSet united(const QelNumericSet& other) const;
  // Hands the contents to target (its own are destroyed); this set is left
  // empty. take_from is the same the other way round.
  void move_to(QelNumericSet& target);
  void take_from(QelNumericSet& source) { source.move_to(*this); }

  // Interval iteration: iterators over starts and ends at their smallest
  // values; advance both together with iterator_next.
  std::pair<iterator, iterator> begin() const { return {starts_.begin(), ends_.begin()}; }
  // Advances the iterator and answers its previous position.
  static iterator iterator_next(iterator& it) {
    iterator before = it;
    it.next();
    return before;
  }
  const Bounds& starts() const { return starts_; }
  const Bounds& ends() const { return ends_; }

  // The intervals as (start, count) in ascending order; std::bad_alloc when
  // the array cannot be sized.
  void to_ranges(FixedStorageS<SQelRangeT<T>>& array) const;

  // Replaces the set by the one a range-list text describes: pieces between
  // separators, each "a", "a-b", "-b" (from min_value), "a-" (to max_value)
  // or "-" (every value), blanks around a piece ignored. 0 on success; QEL_ERR_BAD_FORMAT
  // for a piece that is not a number (no description), QEL_ERR_BAD_NAME for an inverted
  // range. On failure the set is unchanged.
  [[nodiscard]] QelError parse(const QelDescStr& text, const QelDescStr& separator)
    requires std::is_signed_v<T>;
  // The check of option fields that take a range list separated by ";":
  // the result of parse, kept in the result record.
  static QelSavedError& check_range_list(QelSavedError& result, const QelDescStr& text)
    requires std::is_signed_v<T>;

 private:
  T extend_lower(const T& lo) const;
  T extend_upper(const T& hi) const;

  Bounds starts_;
  Bounds ends_;
};

extern template class QelNumericSet<int32_t>;
extern template class QelNumericSet<uint32_t>;
