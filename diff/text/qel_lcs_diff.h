#pragma once
// QelLCSDiff: the difference engine. It compares two sequences of items
// (lines, words, characters) and lists the items of each side that belong
// to a difference, as change records.
//
// The search is Myers' O(ND) algorithm with a bidirectional middle-snake
// search and divide-and-conquer recursion, preceded by a classing of the
// items (equal items get one class number) and a discarding of items with no
// counterpart or too many, bounded by a progress heuristic and a cost
// cut-off, and followed by a sliding of the change boundaries, an optional
// mover and joiner, and a trimming of matching items at the ends of changes.
//
// The engine never looks inside an item: each side is an Input that
// enumerates, hashes and compares its items under its own options.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_storage.h"

class QelRunnableBreaker;
class QelTextArray;

class QelLCSDiff {
 public:
  // One difference: `deleted` side-0 items from `line0` and `inserted`
  // side-1 items from `line1`. With no items on a side, the index is the one
  // before which the other side's items stand.
  struct SChange {
    static constexpr uint32_t kIgnored = 1;   // bit 0: covered by ignore rules
    static constexpr uint32_t kReserved = 2;  // bit 1

    int32_t inserted = 0;
    int32_t deleted = 0;
    int32_t line0 = 0;
    int32_t line1 = 0;
    uint32_t flags = 0;

    bool ignored() const { return (flags & kIgnored) != 0; }
    void set_ignored(bool value) { flags = value ? (flags | kIgnored) : (flags & ~kIgnored); }
    friend bool operator==(const SChange&, const SChange&) = default;
  };
  // Blocks of 16 records.
  using ChangeList = CombStorageS<SChange>;

  // One piece of an output description: `count` items of side `kind` (0, 1,
  // 2) from `start`, or a marker (kind 3, start = the marker id).
  struct SOutput {
    static constexpr uint32_t kMarker = 3;

    uint32_t kind = 0;
    uint32_t start = 0;
    uint32_t count = 0;
    uint8_t filler = 0;     // an alignment gap, not text
    uint8_t ignored = 0;    // the piece comes from an ignored change
    uint8_t in_change = 0;  // the piece is shown as a difference
    uint8_t reserved = 0;   // always 0
    int32_t change = -1;    // the change the piece comes from (a conflict: its index in the
                            // conflict list returned), or -1
    friend bool operator==(const SOutput&, const SOutput&) = default;
  };
  using OutputList = CombStorageS<SOutput>;
  using StringList = CombStorage<QelDescStr>;

  // One group of changes of two couples (ancestor, left) = A and
  // (ancestor, right) = B that meet on the ancestor. Index ranges are
  // ascending and half open whatever the order of the lists; -1 when the
  // couple has no change in the group. The two-way output builder fills one
  // per change written: first A its index, end A the next one in walking
  // order, sides 0 and 1 and the output fields.
  struct SConflict {
    int32_t first_a = -1;
    int32_t first_b = -1;
    int32_t end_a = -1;
    int32_t end_b = -1;
    int32_t start0 = 0;
    int32_t start1 = 0;
    int32_t start2 = 0;
    int32_t end0 = 0;
    int32_t end1 = 0;
    int32_t end2 = 0;
    int32_t first_output = 0;
    int32_t output_count = 0;
    friend bool operator==(const SConflict&, const SConflict&) = default;
  };
  using ConflictList = CombStorageS<SConflict>;
  // One per group: -1 conflict, 0 ancestor, 1 left, 2 right.
  using ChoiceList = FixedStorageS<int32_t>;
  static constexpr int32_t kConflict = -1;

  class Input;
  class ChangeMover;
  class ChangeJoiner;

  // What a caller may impose on a run.
  struct SParameters {
    // Items inside these ranges count as changed before the search; records
    // in ascending order on both sides.
    ChangeList imposed_changes;
    // True: the result in ascending order; false: descending.
    bool forward_order = false;
    ChangeJoiner* joiner = nullptr;
    ChangeMover* mover = nullptr;
  };

  // A node of the class hash table. Its class number is the `equivs` entry
  // of its first item on the node's side (side 0 when present there).
  struct SEquivClass {
    uint32_t hash;
    int32_t index;
    bool present[2];
    uint32_t next;  // node number + 1 of the next node of the bucket, 0 at the tail
  };

  QelLCSDiff() = default;
  QelLCSDiff(const QelLCSDiff&) = delete;
  QelLCSDiff& operator=(const QelLCSDiff&) = delete;
  ~QelLCSDiff() = default;

  // 0, or the code of the QelError that stopped the run (its text in the
  // thread's last description). On success the list holds the changes, in
  // ascending order with forward_order, descending otherwise and without
  // parameters. A run that fails before the edit script leaves the list as
  // it was.
  int32_t compute(Input& input0, Input& input1, ChangeList& changes, QelRunnableBreaker* breaker = nullptr,
                  const SParameters* parameters = nullptr);

  // +1 for an ascending list (or fewer than two records), -1 otherwise.
  static int32_t get_direction(const ChangeList& changes);
  // True when the ignored flag of every record in [from, to) equals value.
  static bool all_ignored_equal(const ChangeList& changes, uint32_t from, uint32_t to, bool value);
  // The changes of (a, b) become those of (b, a).
  static void reverse_changes(ChangeList& changes);
  // The texts of the items of every piece, one string per item, in order,
  // from the text arrays of the sides available. A piece of an unavailable
  // side raises QelError QEL_ERR_INCONSISTENT; the strings appended before it stay.
  static void compose(int32_t side_count, QelTextArray* const* arrays, const OutputList& pieces, StringList& out);
  // For every piece of the kind: appends the texts of its items and sets its
  // start to the number of strings the list held before them.
  static void collect_kind(uint32_t kind, OutputList& pieces, const QelTextArray& array, StringList& out);

  // --- three sides ---------------------------------------------------------------
  // Groups the changes of A and B whose ancestor ranges meet (touching ones
  // included), and makes a one-sided group of every other change. Composite:
  // positions on sides 1 and 2 count every change's deleted ancestor items
  // before its own. The list is emptied first. 0.
  static int32_t compose_3_sides(const ChangeList& a, const ChangeList& b, ConflictList& out, bool composite);
  // The choice of every group. inputs: the three sides, for the equality of
  // identical insertions (left against right). default_choice below 0
  // leaves the conflicts. 0, or QEL_ERR_NO_MEMORY when the choices cannot be sized.
  [[nodiscard]] static int32_t make_choices(const ChangeList& a, const ChangeList& b, Input* const* inputs,
                                            const ConflictList& conflicts, int32_t equivalent_side,
                                            int32_t security_space, int32_t default_choice, ChoiceList& choices);
  // The pieces of the base side's text (0 or 1) with every change shown
  // from the listed sides, markers by the mask (bit s before side s, bit
  // s + 3 after it). With only_change >= 0 only that change is written and
  // no unchanged text. A piece that cannot be appended throws QEL_ERR_NO_MEMORY.
  static void make_outputs(const ChangeList& changes, uint32_t count0, uint32_t count1, OutputList& out,
                           uint32_t base_side, const int32_t* sides, uint32_t side_count, uint32_t marker_mask,
                           ConflictList* conflicts, bool include_ignored, int32_t only_change = -1);
  static void make_outputs(const ChangeList& changes, uint32_t count0, uint32_t count1, OutputList& out,
                           uint32_t base_side, bool show0, bool show1, uint32_t marker_mask,
                           ConflictList* conflicts, bool include_ignored, int32_t only_change = -1);
  // Composition, choices, the merged pieces along the ancestor (conflicts
  // written from the sides in side_order), and the conflict list reduced to
  // its conflicts. 0 or the first error code (QEL_ERR_NO_MEMORY for a piece that cannot
  // be appended).
  [[nodiscard]] static int32_t make_3_sides_outputs(const ChangeList& a, const ChangeList& b, Input* const* inputs,
                                                    OutputList& out, ConflictList& conflicts,
                                                    int32_t equivalent_side, int32_t security_space, bool composite,
                                                    const int32_t* side_order, uint32_t side_count,
                                                    uint32_t marker_mask);
  // Filler pieces aligning the two panes of a couple. Throws QEL_ERR_NO_MEMORY.
  static void make_alignment_fillers(const ChangeList& changes, OutputList& out, bool composite, bool absolute);
  // Filler pieces aligning three panes; both lists ascending, else QEL_ERR_NOT_SUPPORTED.
  // Throws QEL_ERR_NO_MEMORY for a piece that cannot be appended.
  static void get_common_line_numbering(const ChangeList& a, const ChangeList& b, OutputList& out, bool absolute);
  // Appends every piece of kind 0, 1, 2 to the list of its kind. Throws QEL_ERR_NO_MEMORY.
  static void split_outputs(const OutputList& pieces, OutputList* lists);
  // The sum of the pieces' counts.
  static uint64_t count_items(const OutputList& pieces);
  // Left and right exchanged.
  static void swap_choice_sides(ChoiceList& choices);
  static void swap_conflict_sides(ConflictList& conflicts);

  // The changes of two flag arrays (n0 and n1 items): each run of changed
  // items between unchanged ones, ascending with forward, else descending.
  // The list is emptied first; throws QEL_ERR_NO_MEMORY.
  static void build_edit_script(const uint8_t* changed0, const uint8_t* changed1, uint32_t n0, uint32_t n1,
                                ChangeList& changes, bool forward);

  // The cost bound of one middle-snake search, set by every run.
  int32_t get_too_expensive() const { return m_too_expensive; }
  // Kept counts of the last run's sides (tests and diagnostics).
  uint32_t get_kept_count(int side) const { return m_sides[side].kept; }

 private:
  struct SSide {
    FixedStorageS<uint32_t> equivs;       // class of every item
    FixedStorageS<uint8_t> changed;       // n + 2 flags, sentinels around
    FixedStorageS<uint32_t> undiscarded;  // classes of the kept items
    FixedStorageS<uint32_t> realindexes;  // item index of each kept item
    uint32_t count = 0;
    uint32_t kept = 0;
    void release();
    uint8_t* flags() { return changed.data() + 1; }
  };
  struct SPartition {
    int32_t xmid;
    int32_t ymid;
    bool lo_minimal;
    bool hi_minimal;
  };

  void release_run_arrays();
  void compute_input_infos(Input& input0, Input& input1, QelRunnableBreaker* breaker);
  void discard_unrelevant_objects(const SParameters* parameters);
  void compare_matching_sequences(int32_t xoff, int32_t xlim, int32_t yoff, int32_t ylim, bool minimal);
  int32_t find_middle_snake(int32_t xoff, int32_t xlim, int32_t yoff, int32_t ylim, bool minimal,
                            SPartition& part);
  void shift_boundaries(Input& input0, Input& input1, const SParameters* parameters);
  void trim_changes();

  int32_t m_too_expensive = 0;
  uint32_t m_class_count = 0;
  SSide m_sides[2];
  FixedStorageS<int32_t> m_fdiag;
  FixedStorageS<int32_t> m_bdiag;
  // Addressed by diagonal number: entry k at k + K1 + 1 of the arrays.
  int32_t* m_fd = nullptr;
  int32_t* m_bd = nullptr;
};

// Each side of a comparison: enumerates, hashes and compares its items.
class QelLCSDiff::Input {
 public:
  // A reference-counted cursor over the items.
  class Iterator {
   public:
    virtual void add_reference() = 0;
    // True when this release destroyed the iterator.
    virtual bool release() = 0;
    virtual ~Iterator() = default;
    virtual bool at_end() const = 0;
    virtual int32_t get_index() const = 0;
    virtual void advance() = 0;
  };
  // Holds one reference to an iterator.
  class IteratorPtr {
   public:
    IteratorPtr() = default;
    // Takes over the reference the caller owns.
    explicit IteratorPtr(Iterator* iterator) : m_iterator(iterator) {}
    IteratorPtr(const IteratorPtr&) = delete;
    IteratorPtr& operator=(const IteratorPtr&) = delete;
    IteratorPtr(IteratorPtr&& other) noexcept : m_iterator(other.m_iterator) { other.m_iterator = nullptr; }
    ~IteratorPtr() {
      if (m_iterator) m_iterator->release();
    }
    Iterator* get() const { return m_iterator; }
    Iterator* operator->() const { return m_iterator; }
    Iterator& operator*() const { return *m_iterator; }

   private:
    Iterator* m_iterator = nullptr;
  };

  virtual ~Input() = default;
  // A new iterator on the first item, with one reference for the caller.
  virtual Iterator* begin() = 0;
  virtual void seek(int32_t index, Iterator& iterator) = 0;
  // False when the iterator is past the last item.
  virtual bool hash_key(Iterator& iterator, uint32_t& hash) = 0;
  // Whether the count is known; the written value is used either way.
  virtual bool get_count(uint32_t& count) = 0;
  virtual bool equal(Iterator& iterator, Input& other, Iterator& other_iterator) = 0;
};

// Post-processing of the change flags after the boundary sliding. Flag
// arrays point at the flag of item 0, with a clear sentinel before it and
// after the last item; both must stay clear.
class QelLCSDiff::ChangeMover {
 public:
  virtual ~ChangeMover() = default;
  virtual void move_changes(Input& input0, Input& input1, uint8_t* changed0, uint8_t* changed1,
                            const uint32_t* equivs0, const uint32_t* equivs1) = 0;
};

class QelLCSDiff::ChangeJoiner {
 public:
  virtual ~ChangeJoiner() = default;
  virtual void join_changes(Input& input0, Input& input1, uint8_t* changed0, uint8_t* changed1) = 0;
};
