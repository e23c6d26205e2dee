// Chained hash dictionaries. The bucket count is fixed at construction and
// the table is never rehashed: the expected size given then bounds the cost of
// lookups, and iteration runs bucket by bucket, newest cell first within a
// bucket, so the order follows from the bucket count. Allocation failures
// throw std::bad_alloc and leave the dictionary unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Qel::detail {
// Bucket count for an expected number of entries and an average chain
// length L: expected / (2L - 1), at least 10.
uint32_t dictionary_bucket_count(uint32_t expected_count, uint32_t average_chain);
inline constexpr uint32_t kMinDictionaryBuckets = 10;
}  // namespace Qel::detail

template <class K, class V>
struct CQELDictionaryCell {
  K key;
  V value;
  CQELDictionaryCell* next;
};

// Hash of a key: integers and enumerations hash to their value, pointers to
// their address; classes give a static hash (QelDescStr::hash) or a nested
// Hash functor.
template <class K>
struct CQELDictionaryHash {
  auto operator()(const K& key) const {
    if constexpr (std::is_same_v<K, bool>) {
      return uint32_t(key);
    } else if constexpr (std::is_enum_v<K>) {
      return widen(static_cast<std::make_unsigned_t<std::underlying_type_t<K>>>(key));
    } else if constexpr (std::is_integral_v<K>) {
      return widen(static_cast<std::make_unsigned_t<K>>(key));
    } else if constexpr (std::is_pointer_v<K>) {
      return reinterpret_cast<uintptr_t>(key);
    } else if constexpr (requires { K::hash(key); }) {
      return K::hash(key);
    } else {
      return typename K::Hash()(key);
    }
  }

 private:
  template <class U>
  static auto widen(U v) {
    if constexpr (sizeof(U) > sizeof(uint32_t))
      return uint64_t(v);
    else
      return uint32_t(v);
  }
};

template <class K>
struct CQELDictionaryEqual {
  bool operator()(const K& a, const K& b) const { return a == b; }
};

// wxString keys: the characters hashed as a UTF-16 string, compared
// case-sensitively (defined with the string operations).
class wxString;
uint32_t qel_wx_string_hash(const wxString& text);
[[nodiscard]] bool qel_wx_string_equal(const wxString& a, const wxString& b);

template <>
struct CQELDictionaryHash<wxString> {
  uint32_t operator()(const wxString& key) const { return qel_wx_string_hash(key); }
};
template <>
struct CQELDictionaryEqual<wxString> {
  bool operator()(const wxString& a, const wxString& b) const { return qel_wx_string_equal(a, b); }
};

template <class K, class V, class Hash = CQELDictionaryHash<K>, class Equal = CQELDictionaryEqual<K>,
          class Alloc = std::allocator<CQELDictionaryCell<K, V>>>
class CQELDictionary {
 public:
  using Cell = CQELDictionaryCell<K, V>;
  using HashValue = decltype(std::declval<const Hash&>()(std::declval<const K&>()));

  // Position in the iteration: {dictionary, bucket, cell}; the end has no cell.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Cell;
    using difference_type = std::ptrdiff_t;
    using pointer = Cell*;
    using reference = Cell&;

    Iterator() = default;
    Cell* cell() const { return cell_; }
    uint32_t bucket() const { return bucket_; }
    bool is_end() const { return cell_ == nullptr; }
    const K& key() const { return cell_->key; }
    V& value() const { return cell_->value; }
    // Next cell of the chain, else the head of the next non-empty bucket.
    void next() {
      if (cell_->next) {
        cell_ = cell_->next;
        return;
      }
      *this = dictionary_->first_from(bucket_ + 1);
    }
    Cell& operator*() const { return *cell_; }
    Cell* operator->() const { return cell_; }
    Iterator& operator++() {
      next();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      next();
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.cell_ == b.cell_; }

   private:
    friend class CQELDictionary;
    Iterator(const CQELDictionary* d, uint32_t bucket, Cell* cell)
        : dictionary_(d), bucket_(bucket), cell_(cell) {}
    const CQELDictionary* dictionary_ = nullptr;
    uint32_t bucket_ = 0;
    Cell* cell_ = nullptr;
  };
  using iterator = Iterator;

  // A table of the given bucket count (at least 10).
  explicit CQELDictionary(uint32_t bucket_count = 11) : CQELDictionary(bucket_count, V()) {}
  CQELDictionary(uint32_t bucket_count, const V& default_value)
      : bucket_count_(bucket_count < Qel::detail::kMinDictionaryBuckets
                          ? Qel::detail::kMinDictionaryBuckets
                          : bucket_count),
        default_value_(default_value) {
    buckets_ = new Cell*[bucket_count_]();
  }
  // A table sized for the expected count with the given average chain
  // length; the last two arguments are accepted and not used.
  CQELDictionary(const V& default_value, uint32_t expected_count, uint32_t average_chain,
                 uint32_t /*unused*/ = 0, uint32_t /*unused*/ = 0)
      : CQELDictionary(Qel::detail::dictionary_bucket_count(expected_count, average_chain),
                       default_value) {}
  CQELDictionary(const CQELDictionary&) = delete;
  CQELDictionary& operator=(const CQELDictionary&) = delete;
  virtual ~CQELDictionary() {
    remove_all();
    delete[] buckets_;
  }

  HashValue hash_of(const K& key) const { return hash_(key); }

  // The key's cell, null when absent.
  Cell* find(const K& key) const { return find(key, hash_(key)); }
  Cell* find(const K& key, HashValue hash) const {
    for (Cell* c = buckets_[bucket_of(hash)]; c; c = c->next)
      if (equal_(c->key, key)) return c;
    return nullptr;
  }
  V* find_value(const K& key) const {
    Cell* c = find(key);
    return c ? &c->value : nullptr;
  }

  // Address of the key's value; a missing key gets a new cell holding a copy
  // of the default value, linked at the head of its bucket.
  V* find_or_insert(const K& key, bool* existed = nullptr) {
    return find_or_insert(key, hash_(key), existed);
  }
  V* find_or_insert(const K& key, HashValue hash, bool* existed = nullptr) {
    const uint32_t b = bucket_of(hash);
    for (Cell* c = buckets_[b]; c; c = c->next) {
      if (equal_(c->key, key)) {
        if (existed) *existed = true;
        return &c->value;
      }
    }
    if (existed) *existed = false;
    return &link(b, key, default_value_)->value;
  }
  // Adds the key with the value when it is absent; whether it did.
  bool insert_if_absent(const K& key, const V& value) {
    const HashValue hash = hash_(key);
    if (find(key, hash)) return false;
    link(bucket_of(hash), key, value);
    return true;
  }

  // Unlinks and destroys the key's cell; false when absent.
  bool remove(const K& key) {
    Cell** link_to = &buckets_[bucket_of(hash_(key))];
    for (Cell* c = *link_to; c; link_to = &c->next, c = c->next) {
      if (equal_(c->key, key)) {
        *link_to = c->next;
        destroy(c);
        --count_;
        return true;
      }
    }
    return false;
  }
  // Removes the cell at the iterator; the iterator on the cell after it.
  Iterator erase(Iterator position) {
    Iterator after = position;
    after.next();
    Cell** link_to = &buckets_[position.bucket_];
    while (*link_to != position.cell_) link_to = &(*link_to)->next;
    *link_to = position.cell_->next;
    destroy(position.cell_);
    --count_;
    return after;
  }
  // Destroys every cell; the bucket table stays.
  void remove_all() {
    for (uint32_t b = 0; b < bucket_count_ && count_; ++b) {
      for (Cell* c = buckets_[b]; c;) {
        Cell* next = c->next;
        destroy(c);
        --count_;
        c = next;
      }
      buckets_[b] = nullptr;
    }
    count_ = 0;
  }
  // Hands each cell's key and value to visit, then destroys the cell: one
  // walk of the buckets, stopping after the last cell (a big table that
  // is iterated and then emptied is walked twice). The table is empty
  // after, whatever visit throws: the cell it threw on and the rest are
  // destroyed unvisited.
  template <class Visit>
  void drain(Visit&& visit) {
    for (uint32_t b = 0; b < bucket_count_ && count_; ++b) {
      Cell* c = buckets_[b];
      buckets_[b] = nullptr;
      while (c) {
        Cell* next = c->next;
        try {
          visit(c->key, c->value);
        } catch (...) {
          for (; c; c = next) {
            next = c->next;
            destroy(c);
            --count_;
          }
          remove_all();
          throw;
        }
        destroy(c);
        --count_;
        c = next;
      }
    }
    count_ = 0;
  }

  Iterator begin() const { return first_from(0); }
  Iterator end() const { return Iterator(); }
  uint32_t count() const { return count_; }
  bool is_empty() const { return count_ == 0; }
  uint32_t bucket_count() const { return bucket_count_; }
  uint32_t bucket_of(HashValue hash) const { return static_cast<uint32_t>(hash % bucket_count_); }
  const V& default_value() const { return default_value_; }
  void set_default_value(const V& value) { default_value_ = value; }

  void swap(CQELDictionary& other) noexcept {
    std::swap(buckets_, other.buckets_);
    std::swap(bucket_count_, other.bucket_count_);
    std::swap(count_, other.count_);
    std::swap(default_value_, other.default_value_);
    std::swap(alloc_, other.alloc_);
  }

 protected:
  // Copies every cell of other, keeping each chain's order. On failure the
  // cells copied so far stay and the exception goes on.
  void copy_cells(const CQELDictionary& other) {
    for (uint32_t b = 0; b < other.bucket_count_; ++b) {
      Cell** tail = &buckets_[b % bucket_count_];
      while (*tail) tail = &(*tail)->next;
      for (const Cell* c = other.buckets_[b]; c; c = c->next) {
        Cell* copy = make(c->key, c->value, nullptr);
        *tail = copy;
        tail = &copy->next;
        ++count_;
      }
    }
  }

 private:
  using CellAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<Cell>;

  Iterator first_from(uint32_t bucket) const {
    for (uint32_t b = bucket; b < bucket_count_; ++b)
      if (buckets_[b]) return Iterator(this, b, buckets_[b]);
    return Iterator();
  }
  Cell* make(const K& key, const V& value, Cell* next) {
    Cell* c = alloc_.allocate(1);
    try {
      ::new (static_cast<void*>(c)) Cell{key, value, next};
    } catch (...) {
      alloc_.deallocate(c, 1);
      throw;
    }
    return c;
  }
  Cell* link(uint32_t bucket, const K& key, const V& value) {
    Cell* c = make(key, value, buckets_[bucket]);
    buckets_[bucket] = c;
    ++count_;
    return c;
  }
  void destroy(Cell* c) {
    c->~Cell();
    alloc_.deallocate(c, 1);
  }

  Cell** buckets_ = nullptr;
  uint32_t bucket_count_;
  uint32_t count_ = 0;
  V default_value_;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] Equal equal_;
  [[no_unique_address]] CellAlloc alloc_;
};

// The copyable dictionary: a copy has the other's bucket count, default value
// and cells (in the same order).
template <class K, class V, class Hash = CQELDictionaryHash<K>, class Equal = CQELDictionaryEqual<K>,
          class Alloc = std::allocator<CQELDictionaryCell<K, V>>>
class CQELCPDictionary : public CQELDictionary<K, V, Hash, Equal, Alloc> {
  using Base = CQELDictionary<K, V, Hash, Equal, Alloc>;

 public:
  using Base::Base;
  CQELCPDictionary(const CQELCPDictionary& other) : Base(other.bucket_count(), other.default_value()) {
    this->copy_cells(other);  // the destructor frees a partial copy
  }
  CQELCPDictionary& operator=(const CQELCPDictionary& other) {
    if (this != &other) {
      CQELCPDictionary copy(other);
      this->swap(copy);
    }
    return *this;
  }
};
