/*
 * Keeps records of typed values whose members are described at run time. A profile lists the
 * members in id order and gives each a slot among the values of its type and a byte that tells
 * whether a value is set. A data set lays out its memory from the profile's counts, makes the
 * block for numbers and flags at the first write, and reaches a value through a member
 * description. So a set needs a profile before it takes values. Sets are combined by walking both
 * member lists in id order and handing each matching pair to a combiner.
 */
#include "foundation/core/qel_data_set.h"

#include <cstring>
#include <limits>
#include <new>

#include "foundation/core/qel_error.h"

namespace {

// Builds the error with its text but does not throw it. Methods that answer codes return the
// result, while those that cannot answer one raise instead.
int32_t fail(int32_t code, const QelDescStr& text) { return QelError(code, text).code(); }

// Position of the member with that id in a list in id order, -1 when none.
[[nodiscard]] int32_t position_of(const CombStorage<QelDataSetProfile::SDataDescription>& members, int32_t id) {
  // A lower-bound search, right only while ids strictly increase. With ids 2, 5, 9 and id 6, mid 1
  // moves lo to 2, mid 2 moves hi to 2, and the member found there, 9, is not 6, so the answer is
  // -1.
  uint32_t lo = 0, hi = members.count();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (members.get(mid)->id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < members.count() && members.get(lo)->id == id ? static_cast<int32_t>(lo) : -1;
}

}  // namespace

// --- QelDataSetProfile ---------------------------------------------------------

QelDataSetProfile::QelDataSetProfile(const SMemberRecord* table, uint32_t count) {
  const int32_t code = load_members(table, count);
  // A constructor has no result to carry the code, so a bad table is thrown.
  if (qel_is_error(code)) throw QelError(code);
}

// The atomic holds a plain owning pointer, so the index must be deleted by hand.
QelDataSetProfile::~QelDataSetProfile() { drop_name_index(); }

QelRefPtr<QelDataSetProfile> QelDataSetProfile::clone() const {
  QelRefPtr<QelDataSetProfile> copy(new QelDataSetProfile());
  copy->copy_from(*this);
  return copy;
}

// The counts must fall to zero together with the list, because add_member numbers new slots and
// flags from them.
void QelDataSetProfile::empty() {
  drop_name_index();
  m_members.release_blocks();
  for (uint32_t& n : m_slot_counts) n = 0;
  m_flag_count = 0;
}

// The old members are gone before the table is read. When a record fails, the records before it
// stay in the profile.
int32_t QelDataSetProfile::load_members(const SMemberRecord* table, uint32_t count) {
  empty();
  return add_members(table, count);
}

// Positions do not change when the list moves as a whole, so an index already built stays right
// and moves along.
void QelDataSetProfile::take_over(QelDataSetProfile& other) {
  if (&other == this) return;
  drop_name_index();
  m_members.take_over(other.m_members);
  for (uint32_t t = 0; t < QelDataType::count; ++t) {
    m_slot_counts[t] = other.m_slot_counts[t];
    other.m_slot_counts[t] = 0;
  }
  m_flag_count = other.m_flag_count;
  other.m_flag_count = 0;
  // Exchanging with null leaves the index with one owner. Otherwise both destructors would delete
  // it.
  m_name_index.store(other.m_name_index.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
}

// The name index is not copied; the first lookup by name on the copy builds its own.
void QelDataSetProfile::copy_from(const QelDataSetProfile& other) {
  if (&other == this) return;
  drop_name_index();
  if (!m_members.copy_from(other.m_members)) throw std::bad_alloc();
  for (uint32_t t = 0; t < QelDataType::count; ++t) m_slot_counts[t] = other.m_slot_counts[t];
  m_flag_count = other.m_flag_count;
}

// Every change of the member list goes through here, since the index stores positions. A lookup
// running on another thread could still be using the deleted index, so changes need the profile to
// themselves.
void QelDataSetProfile::drop_name_index() { delete m_name_index.exchange(nullptr, std::memory_order_acq_rel); }

int32_t QelDataSetProfile::add_member(int32_t id, uint32_t type, uint32_t* flag_out, const QelDescStr& name,
                                      int32_t alias_of) {
  drop_name_index();
  const uint32_t n = m_members.count();
  // Equal ids fail as well as lower ones. The binary search, merge and the walk over two profiles
  // in for_all_members all rest on this order.
  if (n > 0 && id <= m_members.get(n - 1)->id)
    return fail(QEL_ERR_INCONSISTENT,
                QEL_STR(u"adding members of dataset profile in wrong order (must be always strictly increasing)"));
  SDataDescription d;
  d.id = id;
  d.alias_of = alias_of;
  d.name = name;
  // The value -1 marks a member with storage of its own, so a member whose id is -1 cannot have an
  // alias.
  if (alias_of != -1) {
    // The original must already be in the list, which with increasing ids means that its id is
    // lower than the alias's.
    const int32_t original = find_member(alias_of);
    if (original < 0)
      return fail(QEL_ERR_INCONSISTENT,
                  QEL_STR(u"in QelDataSetProfile::add_member, could not found the original member for an alias"));
    const SDataDescription& o = *m_members.get(static_cast<uint32_t>(original));
    // Sharing slot and flag makes an alias a second id for the same value: a write through one is
    // read through the other. The type argument is ignored here.
    d.type = o.type;
    d.index = o.index;
    d.flag = o.flag;
  } else {
    if (type >= QelDataType::count) return fail(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"invalid dataset member type"));
    d.type = type;
    // The slot counts within the type, the flag across all types. Adding an int32, an int64 and an
    // int32 gives slots 0, 0, 1 and flags 0, 1, 2.
    d.index = m_slot_counts[type];
    d.flag = m_flag_count;
  }
  if (m_members.push_back(std::move(d)) == CombStorage<SDataDescription>::npos) throw std::bad_alloc();
  // The counts move only after the member is stored, so a failed add uses up no slot. An alias
  // takes none and leaves flag_out unwritten.
  if (alias_of == -1) {
    if (flag_out) *flag_out = m_flag_count;
    ++m_slot_counts[type];
    ++m_flag_count;
  }
  return QEL_OK;
}

// Stops at the first record that fails and keeps those added before it.
int32_t QelDataSetProfile::add_members(const SMemberRecord* table, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const SMemberRecord& r = table[i];
    const int32_t code = add_member(r.id, r.type, nullptr, QelDescStr(r.name), r.alias_of);
    if (code != QEL_OK) return code;
  }
  return QEL_OK;
}

// Merges two lists sorted by id in one pass, with the other profile's ids shifted by id_offset.
// Own ids 1, 4 and other ids 1, 3 with offset 3 give 1, 4, 6: the other's 1 becomes 4 and yields
// to the member already here. An id shifted out of range returns a code; the other failures throw.
int32_t QelDataSetProfile::merge(const QelDataSetProfile& other, int32_t id_offset, const QelDescStr& prefix) {
  // Built aside, so that a failure leaves this profile as it was.
  CombStorage<SDataDescription> merged;
  uint32_t slots[QelDataType::count];
  // Starting from the current counts puts the other profile's slots after this one's, whose
  // members keep their slot numbers.
  for (uint32_t t = 0; t < QelDataType::count; ++t) slots[t] = m_slot_counts[t];

  // Looks only at members already merged. That is enough for aliases, whose originals have lower
  // ids.
  auto placed = [&merged](int32_t id) -> const SDataDescription* {
    const int32_t p = position_of(merged, id);
    return p < 0 ? nullptr : merged.get(static_cast<uint32_t>(p));
  };
  // Added in 64 bits, because the sum of two 32-bit ids can overflow before in_range could test
  // it.
  auto shifted = [id_offset](int32_t id) { return int64_t(id) + id_offset; };
  auto in_range = [](int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
  };

  const uint32_t n = m_members.count(), m = other.m_members.count();
  uint32_t i = 0, j = 0;
  while (i < n || j < m) {
    SDataDescription d;
    const uint32_t position = merged.count();
    const SDataDescription* mine = i < n ? m_members.get(i) : nullptr;
    const SDataDescription* theirs = j < m ? other.m_members.get(j) : nullptr;
    if (theirs && !in_range(shifted(theirs->id))) return fail(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"in merge"));
    if (mine && (!theirs || mine->id <= shifted(theirs->id))) {
      if (theirs && mine->id == shifted(theirs->id)) ++j;  // this profile wins
      d = *mine;
      if (d.alias_of == -1) {
        // Flags are numbered anew by position in the merged list. Aliases take up a position too,
        // so flag numbers may have gaps.
        d.flag = position;
      } else {
        // The original may have got a new flag above, so the alias must take it again; its copied
        // type and slot still hold.
        const SDataDescription* o = placed(d.alias_of);
        if (!o) QelError::raise(QEL_ERR_INCONSISTENT);
        d.flag = o->flag;
      }
      ++i;
    } else {
      d.id = static_cast<int32_t>(shifted(theirs->id));
      d.name = theirs->name;
      // A member without a name stays without one; a bare prefix would make it findable by name.
      if (!d.name.is_empty() && !prefix.is_empty()) {
        QelDescStr named = prefix;
        if (!named.append_converted_units(theirs->name, 0, -1)) QelError::raise(QEL_ERR_NO_MEMORY);
        d.name = named;
      }
      if (theirs->alias_of == -1) {
        d.alias_of = -1;
        d.type = theirs->type;
        // A slot is taken only here, so a member of the other profile that lost to an equal id
        // uses none.
        d.index = slots[d.type]++;
        d.flag = position;
      } else {
        const int64_t alias = shifted(theirs->alias_of);
        // If the original lost to a member of this profile with the same id, the alias now refers
        // to that member and takes its type, slot and flag.
        const SDataDescription* o = in_range(alias) ? placed(static_cast<int32_t>(alias)) : nullptr;
        if (!o) QelError::raise(QEL_ERR_INCONSISTENT);
        d.alias_of = static_cast<int32_t>(alias);
        d.type = o->type;
        d.index = o->index;
        d.flag = o->flag;
      }
      ++j;
    }
    if (merged.push_back(std::move(d)) == CombStorage<SDataDescription>::npos) throw std::bad_alloc();
  }

  // From here on the profile itself changes. The old index would map names to positions of the old
  // list.
  drop_name_index();
  m_members.take_over(merged);
  for (uint32_t t = 0; t < QelDataType::count; ++t) m_slot_counts[t] = slots[t];
  // Flags are positions in the new list: the next member's flag follows them.
  m_flag_count = m_members.count();
  return QEL_OK;
}

int32_t QelDataSetProfile::find_member(int32_t id) const { return position_of(m_members, id); }

const QelDataSetProfile::SDataDescription* QelDataSetProfile::get_member_by_id(int32_t id) const {
  const int32_t p = find_member(id);
  return p < 0 ? nullptr : m_members.get(static_cast<uint32_t>(p));
}

// Built at the first lookup by name. Once it exists, readers take it with one atomic load and no
// lock; the lock only keeps two threads from both building it.
const QelDataSetProfile::NameIndex* QelDataSetProfile::name_index() const {
  NameIndex* index = m_name_index.load(std::memory_order_acquire);
  if (index) return index;
  QelLocker lock(m_name_index_lock);
  lock.enter();  // a critical section always enters
  // Another thread may have finished the index while this one waited for the lock.
  index = m_name_index.load(std::memory_order_acquire);
  if (index) return index;
  auto* fresh = new NameIndex(0u, m_members.count(), 1);
  // The new index is not yet owned by the profile, so a failure while filling it must delete it
  // here.
  try {
    for (uint32_t p = 0; p < m_members.count(); ++p) {
      const QelDescStr& name = m_members.get(p)->name;
      if (name.is_empty()) continue;
      fresh->insert_if_absent(QelDescStrE<65001>(name), p);
    }
  } catch (...) {
    delete fresh;
    throw;
  }
  // The release store pairs with the acquire loads, so a reader that sees the pointer also sees
  // the filled index.
  m_name_index.store(fresh, std::memory_order_release);
  return fresh;
}

int32_t QelDataSetProfile::find_member_by_name(const QelDescStr& name) const {
  // Members without a name are left out of the index, so an empty name can match nothing.
  if (name.is_empty()) return -1;
  QelDescStrE<65001> key;
  try {
    key = name;
  } catch (const QelError&) {
    return -1;  // a name that has no UTF-8 form names no member
  }
  const uint32_t* p = name_index()->find_value(key);
  return p ? static_cast<int32_t>(*p) : -1;
}

const QelDataSetProfile::SDataDescription* QelDataSetProfile::get_member_by_name(const QelDescStr& name) const {
  const int32_t p = find_member_by_name(name);
  if (p < 0 || static_cast<uint32_t>(p) >= m_members.count()) return nullptr;
  return m_members.get(static_cast<uint32_t>(p));
}

// --- QelDataSet ------------------------------------------------------------------

void QelDataSet::clear() {
  m_storage.reset();
  m_strings.reset();
  m_storage_words = 0;
  m_flag_bytes = 0;
  for (uint32_t& n : m_slots) n = 0;
  m_profile.reset();
}

// Drops all present values, even when the profile is the same one. A null profile leaves the set
// empty.
void QelDataSet::set_profile(const QelRefPtr<QelDataSetProfile>& profile) {
  QelRefPtr<QelDataSetProfile> hold = profile;  // the caller's pointer may live in this set
  clear();
  if (!hold) return;
  // The counts are a snapshot. A member with storage of its own that is added to the profile later
  // gets a slot past them, and check() refuses it until the profile is set again.
  for (uint32_t t = 0; t < QelDataType::count; ++t) m_slots[t] = hold->slot_count(t);
  m_flag_bytes = std::max(hold->member_count(), hold->flag_count());
  // The flags come last, after the bools, so the single-byte items need no padding. The sum is
  // rounded up to whole 8-byte words: 13 bytes take 2 words.
  const uint64_t total = bool_offset() + m_slots[QelDataType::boolean] + m_flag_bytes;
  const uint64_t words = (total + 7) / 8;
  // Keeps the block's size in bytes within 32 bits.
  if (words * 8 > UINT32_MAX) {
    clear();
    QelError::raise(QEL_ERR_NO_MEMORY);
  }
  m_storage_words = static_cast<uint32_t>(words);
  // Strings are objects and cannot live in the raw words. They get an array of their own, made at
  // once and not at the first write.
  if (const uint32_t strings = m_slots[QelDataType::string]) {
    m_strings.reset(new (std::nothrow) QelDescStr[strings]);
    if (!m_strings) {
      clear();
      QelError::raise(QEL_ERR_NO_MEMORY);
    }
  }
  m_profile = std::move(hold);
}

// The trailing parentheses zero the block, so every flag starts as unset and every number as 0.
void QelDataSet::ensure_storage() {
  if (m_storage || !m_storage_words) return;
  m_storage.reset(new (std::nothrow) uint64_t[m_storage_words]());
  if (!m_storage) QelError::raise(QEL_ERR_NO_MEMORY);
}

QelDataSet& QelDataSet::operator=(const QelDataSet& other) {
  if (&other == this) return *this;
  set_profile(other.m_profile);
  // A source that was never written to has no block, and the copy then makes none either.
  if (other.has_storage()) {
    ensure_storage();
    // Copies numbers, bools and flags in one go; the strings lie outside the block and follow one
    // by one.
    std::memcpy(bytes(), other.bytes(), uint64_t(m_storage_words) * 8);
  }
  for (uint32_t s = 0; s < m_slots[QelDataType::string]; ++s) m_strings[s] = other.m_strings[s];
  return *this;
}

QelDataSet& QelDataSet::operator=(QelDataSet&& other) noexcept {
  if (&other == this) return *this;
  m_storage = std::move(other.m_storage);
  m_strings = std::move(other.m_strings);
  // With its counts at zero, the source refuses every member in check() instead of reaching into
  // the storage it gave away.
  m_storage_words = std::exchange(other.m_storage_words, 0);
  m_flag_bytes = std::exchange(other.m_flag_bytes, 0);
  for (uint32_t t = 0; t < QelDataType::count; ++t) m_slots[t] = std::exchange(other.m_slots[t], 0);
  m_profile = std::move(other.m_profile);
  return *this;
}

// --- values ----------------------------------------------------------------------------

void QelDataSet::check(const SDataDescription& member, uint32_t type) const {
  // The type is tested before it serves as an index into m_slots. Only ranges are checked, so
  // callers must pass descriptions from this set's own profile.
  if (!m_profile || member.flag >= m_flag_bytes || member.type >= QelDataType::count ||
      member.index >= m_slots[member.type])
    QelError::raise(QEL_ERR_INVALID_PARAMETER);
  // Passing QelDataType::count accepts a member of any type, as the flag methods do.
  if (type != QelDataType::count && member.type != type) QelError::raise(QEL_ERR_WRONG_TYPE);
}

// Without its storage a set holds no value: every member reads as the
// default of its type.
bool QelDataSet::has_value(const SDataDescription& member) const {
  check(member, QelDataType::count);
  return has_storage() && flags()[member.flag] != 0;
}

void QelDataSet::set_has_value(const SDataDescription& member, bool value) {
  check(member, QelDataType::count);
  // Without storage all flags already read as unset, so clearing one need not allocate the block.
  if (!value && !has_storage()) return;
  ensure_storage();
  // Only the flag changes. After clearing it, the getters still return the number left in the
  // slot, so callers who care must ask has_value first.
  flags()[member.flag] = value ? 1 : 0;
}

int32_t QelDataSet::get_int32(const SDataDescription& member) const {
  check(member, QelDataType::int32);
  return has_storage() ? int32s()[member.index] : 0;
}
int64_t QelDataSet::get_int64(const SDataDescription& member) const {
  check(member, QelDataType::int64);
  return has_storage() ? int64s()[member.index] : 0;
}
double QelDataSet::get_double(const SDataDescription& member) const {
  check(member, QelDataType::real);
  return has_storage() ? doubles()[member.index] : 0.0;
}
bool QelDataSet::get_bool(const SDataDescription& member) const {
  check(member, QelDataType::boolean);
  return has_storage() && bools()[member.index] != 0;
}
const QelDescStr& QelDataSet::get_string(const SDataDescription& member) const {
  check(member, QelDataType::string);
  // Needs no test for storage: the string array exists from set_profile on, and a string never set
  // reads as empty.
  return m_strings[member.index];
}

void QelDataSet::set_int32(const SDataDescription& member, int32_t value) {
  check(member, QelDataType::int32);
  // A member that passed check() has a flag byte, so the block's size is not zero and the storage
  // exists after this call.
  ensure_storage();
  int32s()[member.index] = value;
  flags()[member.flag] = 1;
}
void QelDataSet::set_int64(const SDataDescription& member, int64_t value) {
  check(member, QelDataType::int64);
  ensure_storage();
  int64s()[member.index] = value;
  flags()[member.flag] = 1;
}
void QelDataSet::set_double(const SDataDescription& member, double value) {
  check(member, QelDataType::real);
  ensure_storage();
  doubles()[member.index] = value;
  flags()[member.flag] = 1;
}
void QelDataSet::set_bool(const SDataDescription& member, bool value) {
  check(member, QelDataType::boolean);
  ensure_storage();
  bools()[member.index] = value ? 1 : 0;
  flags()[member.flag] = 1;
}
void QelDataSet::set_string(const SDataDescription& member, const QelDescStr& value) {
  check(member, QelDataType::string);
  // The string itself is kept elsewhere; the block is needed for its flag.
  ensure_storage();
  m_strings[member.index] = value;
  flags()[member.flag] = 1;
}

const QelDataSet::SDataDescription* QelDataSet::member(int32_t id) const {
  return m_profile ? m_profile->get_member_by_id(id) : nullptr;
}

const QelDataSet::SDataDescription* QelDataSet::member_by_name(const QelDescStr& name) const {
  return m_profile ? m_profile->get_member_by_name(name) : nullptr;
}

// --- combining -------------------------------------------------------------------------

int32_t QelDataSet::for_all_members(const QelDataSet& source, Combiner& combiner, bool tolerate_missing) {
  // A source without a profile has no members, so the call succeeds and changes nothing.
  if (!source.m_profile) return QEL_OK;
  if (!m_profile) set_profile(source.m_profile);
  const QelDataSetProfile& mine = *m_profile;
  // With one shared profile the two lists match member by member, and no search by id is needed.
  if (m_profile == source.m_profile) {
    for (uint32_t p = 0; p < mine.member_count(); ++p) {
      const SDataDescription& d = mine.member(p);
      // An alias shares its original's slot, so combining it too would add the same value twice.
      if (d.alias_of == -1) combiner.combine(*this, source, d, d);
    }
    return QEL_OK;
  }
  const QelDataSetProfile& theirs = *source.m_profile;
  // This position only moves forward, as both lists are in id order, so the walk is linear in
  // their lengths.
  uint32_t t = 0;
  for (uint32_t s = 0; s < theirs.member_count(); ++s) {
    const SDataDescription& sd = theirs.member(s);
    while (t < mine.member_count() && mine.member(t).id < sd.id) ++t;
    if (t < mine.member_count() && mine.member(t).id == sd.id) {
      const SDataDescription& td = mine.member(t);
      // Only aliases in the target are skipped. A source alias still passes its value on to a
      // target member that has storage of its own.
      if (td.alias_of == -1) combiner.combine(*this, source, td, sd);
    } else if (!tolerate_missing) {
      // A member counts as missing by its id alone, even if the source holds no value for it.
      // Members with lower ids have already been combined by then.
      return fail(QEL_ERR_INCONSISTENT, QEL_STR(u"in for_all_members"));
    }
  }
  return QEL_OK;
}

int32_t QelDataSet::add(const QelDataSet& source, bool tolerate_missing) {
  AddCombiner combiner;
  return for_all_members(source, combiner, tolerate_missing);
}

int32_t QelDataSet::subtract(const QelDataSet& source, bool tolerate_missing) {
  SubCombiner combiner;
  return for_all_members(source, combiner, tolerate_missing);
}

int32_t QelDataSet::assign(const QelDataSet& source, bool tolerate_missing) {
  AssignCombiner combiner;
  return for_all_members(source, combiner, tolerate_missing);
}

// Visits the members with storage of their own in id order, skipping aliases so that no slot is
// visited twice.
int32_t QelDataSet::for_each_own_member(Actor& actor) {
  if (!m_profile) return QEL_OK;
  const QelRefPtr<QelDataSetProfile> profile = m_profile;  // the actor may change this set
  for (uint32_t p = 0; p < profile->member_count(); ++p) {
    const SDataDescription& d = profile->member(p);
    if (d.alias_of == -1) actor.act(*this, d);
  }
  return QEL_OK;
}

// Marks members as set with the zero or empty value of their type; members that already have a
// value keep it.
int32_t QelDataSet::set_defaults(const QelDescStr& prefix) {
  DefaultingActor actor(prefix);
  return for_each_own_member(actor);
}

void QelDataSet::DefaultingActor::act(QelDataSet& set, const SDataDescription& member) {
  if (set.has_value(member)) return;
  // An empty prefix lets all members through; otherwise a nonzero answer of the name comparison
  // leaves the member unset.
  if (!m_prefix.is_empty() && member.name.compare(m_prefix, 0, true) != 0) return;
  switch (member.type) {
    case QelDataType::int32:
      set.set_int32(member, 0);
      break;
    case QelDataType::int64:
      set.set_int64(member, 0);
      break;
    case QelDataType::real:
      set.set_double(member, 0.0);
      break;
    case QelDataType::boolean:
      set.set_bool(member, false);
      break;
    // Strings end up here; for a member of another type set_string would raise an error.
    default:
      set.set_string(member, QelDescStr());
      break;
  }
}

namespace {

// target = t op source for the numeric types, t being 0 while the target
// has no value; integers wrap.
template <class Op>
void combine_numbers(QelDataSet& target, const QelDataSet& source, const QelDataSet::SDataDescription& td,
                     const QelDataSet::SDataDescription& sd, Op op) {
  // A type mismatch is passed over without an error, and a source without a value leaves the
  // target as it is.
  if (td.type != sd.type || !source.has_value(sd)) return;
  // The slot of a cleared member may still hold an old number. If it holds 7 with its flag unset,
  // adding 5 must give 5, not 12.
  const bool had = target.has_value(td);
  switch (td.type) {
    case QelDataType::int32: {
      const uint32_t t = had ? static_cast<uint32_t>(target.get_int32(td)) : 0;
      // Signed overflow is undefined in C++, so the sum is made unsigned: 2147483647 plus 1
      // becomes -2147483648.
      target.set_int32(td, static_cast<int32_t>(op(t, static_cast<uint32_t>(source.get_int32(sd)))));
      break;
    }
    case QelDataType::int64: {
      const uint64_t t = had ? static_cast<uint64_t>(target.get_int64(td)) : 0;
      target.set_int64(td, static_cast<int64_t>(op(t, static_cast<uint64_t>(source.get_int64(sd)))));
      break;
    }
    case QelDataType::real: {
      const double t = had ? target.get_double(td) : 0.0;
      target.set_double(td, op(t, source.get_double(sd)));
      break;
    }
    default:
      break;  // bools and strings are not added
  }
}

}  // namespace

void QelDataSet::AddCombiner::combine(QelDataSet& target, const QelDataSet& source, const SDataDescription& td,
                                      const SDataDescription& sd) {
  combine_numbers(target, source, td, sd, [](auto a, auto b) { return a + b; });
}

void QelDataSet::SubCombiner::combine(QelDataSet& target, const QelDataSet& source, const SDataDescription& td,
                                      const SDataDescription& sd) {
  // A target without a value counts as 0, so subtracting 5 from it stores -5.
  combine_numbers(target, source, td, sd, [](auto a, auto b) { return a - b; });
}

void QelDataSet::AssignCombiner::combine(QelDataSet& target, const QelDataSet& source,
                                         const SDataDescription& td, const SDataDescription& sd) {
  // A member the source has no value for keeps the target's value: assigning never clears a flag.
  if (td.type != sd.type || !source.has_value(sd)) return;
  switch (td.type) {
    case QelDataType::int32:
      target.set_int32(td, source.get_int32(sd));
      break;
    case QelDataType::int64:
      target.set_int64(td, source.get_int64(sd));
      break;
    case QelDataType::real:
      target.set_double(td, source.get_double(sd));
      break;
    case QelDataType::boolean:
      target.set_bool(td, source.get_bool(sd));
      break;
    default:
      target.set_string(td, source.get_string(sd));
      break;
  }
}
