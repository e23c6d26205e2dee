#pragma once
// Data sets: typed records whose members a shared profile describes at run
// time (id, name, type, storage slot, value flag). Documents keep their
// comparison statistics in them ("all/" and "conflicts/" counters), several
// comparisons' statistics are added together member by member, and scripts
// and the serialiser reach the members by name.
//
// A profile is built once, then shared (only its reference count changes
// afterwards, from any thread). A data set belongs to one thread at a time.
#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"

// Member types.
namespace QelDataType {
enum : uint32_t { int32 = 0, int64 = 1, real = 2, boolean = 3, string = 4, count = 5 };
}  // namespace QelDataType

class QelDataSetProfile : public Qel::RefCounted<QelDataSetProfile> {
 public:
  struct SDataDescription {
    int32_t id = 0;
    int32_t alias_of = -1;  // -1: own storage; else the id of the member it shares
    QelDescStr name;
    uint32_t type = 0;
    uint32_t index = 0;  // slot in the storage of its type
    uint32_t flag = 0;   // index of its value flag
  };
  // One row of a member table.
  struct SMemberRecord {
    int32_t id;
    int32_t alias_of;
    QelStrLiteral name;
    uint32_t type;
  };

  QelDataSetProfile() = default;
  // From a member table (load_members); a failing table throws its code.
  QelDataSetProfile(const SMemberRecord* table, uint32_t count);
  QelDataSetProfile(const QelDataSetProfile&) = delete;
  QelDataSetProfile& operator=(const QelDataSetProfile&) = delete;

  virtual void add_reference() noexcept { ref_add(); }
  // Deletes at zero; true when this release deleted the profile.
  virtual bool release() noexcept { return ref_release(); }

 protected:
  friend class Qel::RefCounted<QelDataSetProfile>;
  virtual ~QelDataSetProfile();

 public:
  // A new profile holding a copy of the members and counters.
  virtual QelRefPtr<QelDataSetProfile> clone() const;
  // Empties the profile, then add_members.
  [[nodiscard]] virtual int32_t load_members(const SMemberRecord* table, uint32_t count);
  // Moves the other's members, counters and name index, leaving it empty.
  virtual void take_over(QelDataSetProfile& other);
  // Copies the other's members and counters (not its name index).
  virtual void copy_from(const QelDataSetProfile& other);

  int32_t get_reference_count() const noexcept { return ref_load(); }

  // Appends a member: ids must be strictly increasing; an alias takes the
  // type, slot and flag of the member it stands for. 0, or QEL_ERR_INCONSISTENT with a text
  // (ordering, missing original), QEL_ERR_INVALID_PARAMETER for an unknown type.
  [[nodiscard]] int32_t add_member(int32_t id, uint32_t type, uint32_t* flag_out, const QelDescStr& name, int32_t alias_of = -1);
  // add_member for each row in order; the first failure stops.
  [[nodiscard]] int32_t add_members(const SMemberRecord* table, uint32_t count);
  // Joins the other's members, their ids shifted by the offset and their
  // names prefixed; on equal ids this profile's member wins. An alias whose
  // member is missing throws QelError QEL_ERR_INCONSISTENT.
  [[nodiscard]] int32_t merge(const QelDataSetProfile& other, int32_t id_offset, const QelDescStr& prefix);

  // Position of the member with that name, -1 when none. Names compare as
  // UTF-8; members without a name are not found.
  [[nodiscard]] int32_t find_member_by_name(const QelDescStr& name) const;
  const SDataDescription* get_member_by_name(const QelDescStr& name) const;
  // Position of the member with that id, -1 when none.
  [[nodiscard]] int32_t find_member(int32_t id) const;
  const SDataDescription* get_member_by_id(int32_t id) const;

  uint32_t member_count() const { return m_members.count(); }
  const SDataDescription& member(uint32_t position) const { return *m_members.get(position); }
  uint32_t slot_count(uint32_t type) const { return type < QelDataType::count ? m_slot_counts[type] : 0; }
  uint32_t flag_count() const { return m_flag_count; }

 private:
  using NameIndex = CQELDictionary<QelDescStrE<65001>, uint32_t>;
  void drop_name_index();
  const NameIndex* name_index() const;
  void empty();

  CombStorage<SDataDescription> m_members;
  uint32_t m_slot_counts[QelDataType::count] = {};
  uint32_t m_flag_count = 0;
  // Built on the first lookup by name (under the lock), dropped by every
  // change.
  mutable std::atomic<NameIndex*> m_name_index{nullptr};
  mutable QelCriticalSection m_name_index_lock;
};

class QelDataSet {
 public:
  using SDataDescription = QelDataSetProfile::SDataDescription;

  // Visits members.
  class Actor {
   public:
    virtual void act(QelDataSet& set, const SDataDescription& member) = 0;

   protected:
    ~Actor() = default;
  };
  // Gives the members whose names begin with the prefix and that hold no
  // value the default of their type.
  class DefaultingActor final : public Actor {
   public:
    explicit DefaultingActor(const QelDescStr& prefix) : m_prefix(prefix) {}
    void act(QelDataSet& set, const SDataDescription& member) override;

   private:
    QelDescStr m_prefix;
  };

  // Combines one member of a source set into a target set.
  class Combiner {
   public:
    virtual void combine(QelDataSet& target, const QelDataSet& source, const SDataDescription& target_member,
                         const SDataDescription& source_member) = 0;

   protected:
    ~Combiner() = default;
  };
  class AddCombiner final : public Combiner {
   public:
    void combine(QelDataSet& target, const QelDataSet& source, const SDataDescription& target_member,
                 const SDataDescription& source_member) override;
  };
  class SubCombiner final : public Combiner {
   public:
    void combine(QelDataSet& target, const QelDataSet& source, const SDataDescription& target_member,
                 const SDataDescription& source_member) override;
  };
  class AssignCombiner final : public Combiner {
   public:
    void combine(QelDataSet& target, const QelDataSet& source, const SDataDescription& target_member,
                 const SDataDescription& source_member) override;
  };

  QelDataSet() = default;
  explicit QelDataSet(const QelRefPtr<QelDataSetProfile>& profile) { set_profile(profile); }
  QelDataSet(const QelDataSet& other) { *this = other; }
  QelDataSet(QelDataSet&& other) noexcept { *this = std::move(other); }
  QelDataSet& operator=(const QelDataSet& other);
  QelDataSet& operator=(QelDataSet&& other) noexcept;
  ~QelDataSet() = default;

  // clear, then lays out the storage for the profile: every member is
  // without value. The numeric storage is made at the first value set (a set
  // that never holds one, as most items' statistics, costs no block), and a
  // copy of a set without it makes none either. QelError QEL_ERR_NO_MEMORY
  // when the strings' storage cannot be made here, or the numeric storage at
  // the first value set.
  void set_profile(const QelRefPtr<QelDataSetProfile>& profile);
  // Frees the storage and the strings and releases the profile.
  void clear();
  const QelRefPtr<QelDataSetProfile>& get_profile() const { return m_profile; }

  // Combines every member of the source into this set (see the combiners).
  // 0, or QEL_ERR_INCONSISTENT "in for_all_members" when the profiles differ and this set
  // lacks a member of the source (unless missing members are tolerated).
  [[nodiscard]] int32_t for_all_members(const QelDataSet& source, Combiner& combiner, bool tolerate_missing);
  [[nodiscard]] int32_t add(const QelDataSet& source, bool tolerate_missing = false);
  [[nodiscard]] int32_t subtract(const QelDataSet& source, bool tolerate_missing = false);
  [[nodiscard]] int32_t assign(const QelDataSet& source, bool tolerate_missing = false);
  // The actor's act for each member with its own storage, in id order.
  [[nodiscard]] int32_t for_each_own_member(Actor& actor);
  [[nodiscard]] int32_t set_defaults(const QelDescStr& prefix);

  // --- values ---------------------------------------------------------------
  // The member must belong to this set's profile and be of the type asked:
  // otherwise QelError QEL_ERR_WRONG_TYPE (other type) or QEL_ERR_INVALID_PARAMETER (not a member). A member
  // without value reads as the default of its type.
  bool has_value(const SDataDescription& member) const;
  void set_has_value(const SDataDescription& member, bool value);
  [[nodiscard]] int32_t get_int32(const SDataDescription& member) const;
  int64_t get_int64(const SDataDescription& member) const;
  double get_double(const SDataDescription& member) const;
  [[nodiscard]] bool get_bool(const SDataDescription& member) const;
  const QelDescStr& get_string(const SDataDescription& member) const;
  // Each setter also sets the member's flag.
  void set_int32(const SDataDescription& member, int32_t value);
  void set_int64(const SDataDescription& member, int64_t value);
  void set_double(const SDataDescription& member, double value);
  void set_bool(const SDataDescription& member, bool value);
  void set_string(const SDataDescription& member, const QelDescStr& value);
  // The member of this set's profile with that id or name, null when none.
  const SDataDescription* member(int32_t id) const;
  const SDataDescription* member_by_name(const QelDescStr& name) const;

 private:
  void check(const SDataDescription& member, uint32_t type) const;
  // The zero-filled numeric storage made when it is not yet there (a profile
  // is set); QelError QEL_ERR_NO_MEMORY when it cannot be made.
  void ensure_storage();
  bool has_storage() const { return m_storage != nullptr; }
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(m_storage.get()); }
  // The views of the storage, from the slot counts (after ensure_storage).
  uint64_t int64_offset() const { return (4 * uint64_t(m_slots[QelDataType::int32]) + 7) & ~uint64_t(7); }
  uint64_t real_offset() const { return int64_offset() + 8 * uint64_t(m_slots[QelDataType::int64]); }
  uint64_t bool_offset() const { return real_offset() + 8 * uint64_t(m_slots[QelDataType::real]); }
  int32_t* int32s() const { return reinterpret_cast<int32_t*>(bytes()); }
  int64_t* int64s() const { return reinterpret_cast<int64_t*>(bytes() + int64_offset()); }
  double* doubles() const { return reinterpret_cast<double*>(bytes() + real_offset()); }
  uint8_t* bools() const { return bytes() + bool_offset(); }
  uint8_t* flags() const { return bools() + m_slots[QelDataType::boolean]; }

  // One zero-filled block (in 8-byte words, so that the 64-bit views are
  // aligned): 32-bit integers, 64-bit integers, doubles, bools, then one flag
  // byte per member; null until the first value. The strings' slots beside
  // it. The record itself stays small (56 bytes): items of big folder
  // comparisons hold two sets each.
  std::unique_ptr<uint64_t[]> m_storage;
  std::unique_ptr<QelDescStr[]> m_strings;
  QelRefPtr<QelDataSetProfile> m_profile;
  uint32_t m_storage_words = 0;  // what the profile needs
  uint32_t m_flag_bytes = 0;
  uint32_t m_slots[QelDataType::count] = {};  // slot counts the storage is laid out for
};
