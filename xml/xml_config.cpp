/*
 * Holds configuration objects in a dictionary of entries under text keys, and copies, compares,
 * merges, saves and loads them as a whole. With automatic keys the collection works as an array:
 * keys are decimal numbers and m_counter is the end position. A second dictionary, m_guid_index,
 * leads from a GUID to its entry's key and has to follow when GUIDs move. An entry may lack its
 * object, which ensure_object then makes on demand from a class. Array operations, merging and
 * importing place entries through set_member, which keeps counter, index and read-only flag in
 * step.
 */
#include "xml/xml_config.h"

#include <algorithm>
#include <set>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_escape.h"
#include "script/builtins/qel_builtin_support.h"
#include "xml/xml_polymorphic.h"

// Registers run-time class information without a way to create an instance by class name, which is
// why a collection has to be cloned through its copy constructor.
wxIMPLEMENT_ABSTRACT_CLASS(QxConfig, IQxConfigurationObject);

// All bytes 0xFF stand for "no GUID". Test for it with qx_is_null_guid, as the marker is an
// ordinary value to the comparison operators and to the index.
QelGuid qx_null_guid() noexcept {
  QelGuid guid;
  std::fill(std::begin(guid.bytes), std::end(guid.bytes), uint8_t{0xFF});
  return guid;
}

bool qx_is_null_guid(const QelGuid& guid) noexcept {
  return std::all_of(std::begin(guid.bytes), std::end(guid.bytes), [](uint8_t b) { return b == 0xFF; });
}

namespace {

// This and the two names below are built on first use and then shared, so they do not depend on
// the order in which static objects of different source files are initialised.
const QelDescStr& item_element() {
  static const QelDescStr name = QEL_STR(u"item");
  return name;
}
const QelDescStr& guid_attribute() {
  static const QelDescStr name = QEL_STR(u"guid");
  return name;
}
const QelDescStr& class_attribute() {
  static const QelDescStr name = QEL_STR(u"class");
  return name;
}

// Keys as the dictionary holds them.
QelDescStr key_of(const QelDescStr& key) { return qel_utf16(key); }

int text_order(const QelDescStr& a, const QelDescStr& b) { return a.compare(b) < 0; }

// A clone of a configuration object: a collection, which cannot be made by
// class name, through its copy constructor.
QxConfig::ObjectRef clone_of(const IQxConfigurationObject& object, bool by_transfer) {
  // by_transfer is handed on unchanged: transfer passes true here, while assign, merge_from and
  // import_from pass false.
  return IQxConfigurationObject::clone(object, by_transfer);
}

// Comparisons of two entries' objects; objects of unrelated classes are
// not equal.
template <class Compare>
bool compare_objects(Compare compare) {
  try {
    return compare();
  } catch (const QelError& error) {
    // Only a type error means "not equal"; any other error goes on to the caller. The description
    // the failed comparison left on the thread is cleared, since the caller sees an ordinary false
    // and not an error.
    if (error.code() != QEL_ERR_TYPE) throw;
    QelError::clear_thread_description();
    return false;
  }
}

// With the members in "item" itself, whether the item holds a value: an
// attribute besides its key and GUID, an element or a text that is not
// blank. A saved entry without object is an item with its key (and GUID)
// only.
bool item_holds_value(const XmlSerializer::Node& item, const QelDescStr& key_name) {
  // The key and GUID attributes are recognised by address in the loop below. If one is absent its
  // pointer is null and matches no attribute, so nothing is skipped by mistake.
  const XMLite::Attribute* key = item.find_attribute(key_name);
  const XMLite::Attribute* guid = item.find_attribute(guid_attribute());
  for (const XMLite::Attribute& attribute : item.attributes)
    if (&attribute != key && &attribute != guid) return true;
  for (const XMLite::_tagXMLNode* child : item.children) {
    if (child->kind() == XMLite::NodeKind::element) return true;
    if (!child->is_text()) continue;
    const QelDescStr content = qel_utf16(child->node_text());
    for (char16_t unit : qel_unit_view(content))
      if (unit != u' ' && unit != u'\t' && unit != u'\r' && unit != u'\n') return true;
  }
  return false;
}

}  // namespace

// --- visitors ----------------------------------------------------------------------------

bool QxConfig::FENoteKeys::visit(QxConfig& collection, const QelDescStr& key, ObjectRef& object) {
  // Without a naming function the key itself serves as the name. Returning true keeps the visit
  // going, and names of several collections can be gathered by visiting them with the same object,
  // as import_from does.
  names.push_back(m_name_of ? m_name_of(collection, key, object.get()) : key);
  return true;
}

bool QxConfig::FEIndexByKeys::visit(QxConfig& collection, const QelDescStr& key, ObjectRef& object) {
  // Names are normalised before they are indexed, so lookups must normalise too. If two entries
  // have the same name, the one visited last stays in the index.
  const QelDescStr name = qel_utf16(m_name_of ? m_name_of(collection, key, object.get()) : key);
  *index.find_or_insert(name) = key;
  return true;
}

// --- construction ------------------------------------------------------------------------

QxConfig::QxConfig() : QxConfig(false, false) {}

QxConfig::QxConfig(bool automatic_keys, bool keep_guids)
    : m_key_name(QEL_STR(u"key")),
      m_value_name(QEL_STR(u"value")),
      m_automatic(automatic_keys ? 1 : 0),
      m_keep_guids(keep_guids ? 1 : 0) {}

// Delegating to the default constructor leaves a complete, empty collection before assign runs, so
// the destructor cleans up if copying an entry throws.
QxConfig::QxConfig(const QxConfig& other) : QxConfig() { assign(other); }

QxConfig::~QxConfig() = default;

QelDescStr QxConfig::number_key(uint32_t n) {
  QelDescStr text(u"", 0);
  // A failed append is reported as lack of memory, so callers can rely on getting the complete
  // number, for example "12" for 12.
  if (!text.append_uint64(n, 10)) throw std::bad_alloc();
  return text;
}

bool QxConfig::key_number(const QelDescStr& key, uint32_t& n) {
  uint32_t value = 0;
  // 0xFFFFFFFF is refused because callers compute n + 1 for the counter, which would wrap to 0. On
  // failure n is left untouched, so callers set it beforehand.
  if (key.is_empty() || !key.to_uint32(10, &value) || value == 0xFFFFFFFFu) return false;
  n = value;
  return true;
}

// --- entries -------------------------------------------------------------------------------

QxConfig::Cell* QxConfig::find_or_add(const QelDescStr& utf16_key, bool* existed) {
  // The insertion tells whether the key was there already, and the second lookup fetches the whole
  // cell, key included, which index_guid and unindex need.
  bool found = false;
  m_members.find_or_insert(utf16_key, &found);
  if (existed) *existed = found;
  return m_members.find(utf16_key);
}

void QxConfig::raise_counter_for(const QelDescStr& key) {
  uint32_t n = 0;
  // Keeps m_counter above the number keys that are set: with a counter of 3, key "7" raises it to
  // 8 and key "1" leaves it at 3. Keys that are not numbers do not count. The counter is not
  // lowered here.
  if (m_automatic && key_number(key, n) && n >= m_counter) m_counter = n + 1;
}

void QxConfig::unindex(const Cell& cell) {
  if (qx_is_null_guid(cell.value.guid)) return;
  // The mapping is removed only if it still leads to this cell. While entries are shifted, a GUID
  // may already belong to the neighbour, and dropping it by value alone would make that neighbour
  // impossible to find.
  const QelDescStr* mapped = m_guid_index.find_value(cell.value.guid);
  if (mapped && *mapped == cell.key) m_guid_index.remove(cell.value.guid);
}

void QxConfig::index_guid(Cell& cell, const QelGuid& guid) {
  // The old GUID must leave the index while the cell still holds it, because unindex reads it from
  // the cell. A null GUID is stored in the cell but gets no index entry.
  if (cell.value.guid != guid) unindex(cell);
  cell.value.guid = guid;
  if (!qx_is_null_guid(guid)) *m_guid_index.find_or_insert(guid) = cell.key;
}

// Puts an object into an entry without touching counter or index; assign and transfer, which use
// it, look after those themselves. The object takes on the collection's read-only flag.
void QxConfig::store_object(SMember& entry, IQxConfigurationObject* object) {
  entry.object = object;
  if (object) object->set_read_only(is_read_only(), true);
}

bool QxConfig::ensure_object(Cell& cell) {
  SMember& entry = cell.value;
  if (entry.object) return true;
  // The class declared for the entry comes first. The item class is used only if m_exact is set;
  // otherwise the concrete class is not known and the entry stays without object.
  wxClassInfo* info = entry.declared_class ? entry.declared_class : m_exact ? m_item_class : nullptr;
  if (info) {
    wxObject* created = info->IsDynamic() ? info->CreateObject() : nullptr;
    IQxConfigurationObject* object = qel_object_cast<IQxConfigurationObject>(created);
    if (!object) {
      // Something was created that is not a configuration object, or nothing at all; deleting null
      // does nothing. The entry then stays empty and the method returns false.
      delete created;
    } else {
      entry.object = object;
    }
  }
  // The GUID is given even if no object could be made, so an entry without object can still be
  // addressed by GUID.
  if (m_keep_guids && qx_is_null_guid(entry.guid)) index_guid(cell, QelGuid::create_new());
  if (entry.object) entry.object->set_read_only(is_read_only(), true);
  return static_cast<bool>(entry.object);
}

bool QxConfig::ensure_member_object(const QelDescStr& key) {
  // Unlike get_member with create set, this adds no entry: an unknown key gives false.
  Cell* cell = find_cell(key_of(key));
  return cell && ensure_object(*cell);
}

QxConfig::ObjectRef QxConfig::get_member(const QelDescStr& key, bool create) {
  const QelDescStr k = key_of(key);
  if (!create) {
    Cell* cell = find_cell(k);
    return cell ? cell->value.object : ObjectRef();
  }
  // The entry is added even if no class is known to make an object from, in which case the
  // returned reference is empty. m_counter is not raised here, so a caller that adds number keys
  // this way has to do that, as swap_members does.
  Cell* cell = find_or_add(k);
  ensure_object(*cell);
  return cell->value.object;
}

// The common way to place an entry. A null object is allowed and leaves an entry without object.
// The declared class and the transient flag of an entry already there stay as they are.
void QxConfig::set_member(const QelDescStr& key, IQxConfigurationObject* object, const QelGuid& guid) {
  const QelDescStr k = key_of(key);
  raise_counter_for(k);
  // The object is held before anything else is released: it may be the
  // entry's own.
  ObjectRef held(object);
  Cell* cell = find_or_add(k);
  cell->value.object = held;
  if (m_keep_guids) {
    // The GUID given wins, then the one the entry has, then a new one, so replacing an object
    // without naming a GUID keeps the identity of the entry. If GUIDs are not kept, the argument
    // is ignored.
    QelGuid used = guid;
    if (qx_is_null_guid(used)) used = cell->value.guid;
    if (qx_is_null_guid(used)) used = QelGuid::create_new();
    index_guid(*cell, used);
  }
  if (object) object->set_read_only(is_read_only(), true);
}

QelGuid QxConfig::get_member_guid(const QelDescStr& key) const {
  const Cell* cell = find_cell(key_of(key));
  return cell ? cell->value.guid : qx_null_guid();
}

void QxConfig::set_member_guid(const QelDescStr& key, const QelGuid& guid) {
  // Adds an entry without object if the key is unknown, and indexes the GUID whether or not
  // m_keep_guids is set.
  index_guid(*find_or_add(key_of(key)), guid);
}

QxConfig::ObjectRef QxConfig::find_member_by_guid(const QelGuid& guid) {
  const QelDescStr* key = m_guid_index.find_value(guid);
  // The lookup goes through the key and does not create: an indexed entry without object gives an
  // empty reference, just as an unknown GUID does.
  return key ? get_member(*key, false) : ObjectRef();
}

QelDescStr QxConfig::get_key_by_guid(const QelGuid& guid) const {
  const QelDescStr* key = m_guid_index.find_value(guid);
  return key ? *key : QelDescStr(u"", 0);
}

int64_t QxConfig::index_of(const IQxConfigurationObject* object) const {
  // A linear search by object identity. It ends at the first entry holding the object, giving -1
  // if that entry's key is not a number. A null object matches nothing. The result is 64 bits wide
  // so that -1 stays apart from every 32-bit position.
  for (auto it = m_members.begin(); it != m_members.end(); ++it) {
    if (it->value.object.get() != object || !object) continue;
    uint32_t n = 0;
    return key_number(it->key, n) ? int64_t{n} : -1;
  }
  return -1;
}

void QxConfig::declare_member_class(const QelDescStr& key, wxClassInfo* declared_class) {
  // Adds the entry if needed but makes no object; ensure_object uses the class later, and load
  // writes its name into items that name no class.
  find_or_add(key_of(key))->value.declared_class = declared_class;
}

void QxConfig::set_transient(const QelDescStr& key, bool flag) {
  Cell* cell = find_cell(key_of(key));
  if (!cell) {
    // An unknown key is an error here, not a reason to add an entry. The thread's earlier
    // description is cleared so that it is not taken for the cause of this error.
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_INCONSISTENT);
  }
  cell->value.transient = flag ? 1 : 0;
}

bool QxConfig::is_transient(const QelDescStr& key) const {
  const Cell* cell = find_cell(key_of(key));
  if (!cell) {
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_INCONSISTENT);
  }
  return cell->value.transient != 0;
}

void QxConfig::remove_member(const QelDescStr& key) {
  const QelDescStr k = key_of(key);
  Cell* cell = find_cell(k);
  if (!cell) return;
  // Must come before the removal, since unindex needs the cell's GUID and key. m_counter stays as
  // it is, so removing a number key leaves a gap in an array.
  unindex(*cell);
  m_members.remove(k);
}

void QxConfig::clear() {
  m_members.remove_all();
  m_guid_index.remove_all();
  m_counter = 0;
}

// An array is emptied and counts from 0 again. A keyed collection only lets go of its objects: the
// entries stay with their declared classes, GUIDs and flags, and load relies on those declared
// classes afterwards.
void QxConfig::reset() {
  if (m_automatic) {
    clear();
    return;
  }
  release_members();
}

void QxConfig::release_members() {
  for (auto it = m_members.begin(); it != m_members.end(); ++it) it->value.object.reset();
}

void QxConfig::set_read_only(bool flag, bool recursive) {
  // If the flag is already as asked, the members are not visited even when recursive is set.
  // Objects added later get the flag as they are stored.
  if (is_read_only() == flag) return;
  IQxConfigurationObject::set_read_only(flag, false);
  if (!recursive) return;
  for (auto it = m_members.begin(); it != m_members.end(); ++it)
    if (it->value.object) it->value.object->set_read_only(flag, true);
}

void QxConfig::set_members_read_only(bool flag) {
  if (is_read_only() == flag) return;
  // The members change before the collection itself. The early return above tests the collection's
  // own flag, so setting that first would make this method skip the members.
  for (auto it = m_members.begin(); it != m_members.end(); ++it)
    if (it->value.object) it->value.object->set_read_only(flag, true);
  IQxConfigurationObject::set_read_only(flag, false);
}

// --- array operations ------------------------------------------------------------------

void QxConfig::insert_at(uint32_t position, IQxConfigurationObject* object, const QelGuid& guid) {
  // The reference keeps the object alive while entries move, since it may be held by one of the
  // entries about to be overwritten.
  ObjectRef held(object);
  const uint32_t end = m_counter;
  // Runs from the top down so that no entry is overwritten before it has moved. With a counter of
  // 3 and position 1, entry 2 goes to 3 and then 1 to 2. A gap below moves up as an entry without
  // object. A position past the end shifts nothing and leaves a gap.
  for (uint32_t i = end; i > position; --i) {
    Cell* below = find_cell(number_key(i - 1));
    ObjectRef moving = below ? below->value.object : ObjectRef();
    const QelGuid moving_guid = below && m_keep_guids ? below->value.guid : qx_null_guid();
    set_member(number_key(i), moving.get(), moving_guid);
  }
  // The entry at position gave its GUID to the one above it: without a GUID
  // given, the inserted object gets a new one rather than share that.
  if (position < end) {
    if (Cell* cell = find_cell(number_key(position)); cell && m_keep_guids) {
      // Clearing the GUID makes set_member fall through to the given or a new GUID; otherwise it
      // would keep the one the cell still holds.
      unindex(*cell);
      cell->value.guid = qx_null_guid();
      // The entry that moved up holds the GUID now.
      if (Cell* above = find_cell(number_key(position + 1)); above && !qx_is_null_guid(above->value.guid))
        *m_guid_index.find_or_insert(above->value.guid) = above->key;
    }
  }
  set_member(number_key(position), held.get(), guid);
}

void QxConfig::remove_range(uint32_t first, uint32_t count) {
  // A range at or after the end removes nothing (and never lengthens the
  // collection).
  if (first >= m_counter || count == 0) return;
  const uint32_t old_counter = m_counter;
  // Computed in 64 bits, since first + count may pass the 32-bit range when a caller asks for
  // "everything from here".
  const uint64_t range_end = uint64_t{first} + count;
  const uint64_t e = std::max<uint64_t>(range_end, old_counter);
  // Moves the tail down from the bottom up. With 5 entries, removing 2 from position 1 moves 3 to
  // 1 and 4 to 2. The null GUID passed makes set_member keep the GUID of the target entry, if it
  // has one.
  for (uint64_t i = range_end; i < old_counter; ++i) {
    Cell* from = find_cell(number_key(static_cast<uint32_t>(i)));
    ObjectRef moving = from ? from->value.object : ObjectRef();
    set_member(number_key(static_cast<uint32_t>(i - count)), moving.get(), qx_null_guid());
  }
  // Taking the larger of range end and old end makes ranges past the end come out right: with 5
  // entries, first 3 and count 10, e is 13 and the new counter is 3, so entries 3 and 4 go.
  const uint32_t new_counter = static_cast<uint32_t>(e - count);
  for (uint32_t i = new_counter; i < old_counter; ++i) remove_member(number_key(i));
  m_counter = new_counter;
}

void QxConfig::truncate(uint32_t n) {
  if (n < m_counter) remove_range(n, m_counter - n);
}

void QxConfig::compact() {
  // w is the next position to fill and i the one being read; w never passes i, so a move cannot
  // overwrite an entry not yet read. Positions without an entry or without an object do not
  // advance w.
  uint32_t w = 0;
  const uint32_t end = m_counter;
  for (uint32_t i = 0; i < end; ++i) {
    Cell* cell = find_cell(number_key(i));
    if (!cell || !cell->value.object) continue;
    if (i != w) {
      // Object and GUID are copied out first because removing the entry destroys the cell that
      // holds them.
      ObjectRef object = cell->value.object;
      const QelGuid guid = cell->value.guid;
      remove_member(cell->key);
      set_member(number_key(w), object.get(), guid);
      // With m_keep_guids off, set_member ignores the GUID, so one the entry happens to carry is
      // put back by hand, without an index entry.
      if (!m_keep_guids && !qx_is_null_guid(guid)) find_cell(number_key(w))->value.guid = guid;
    }
    ++w;
  }
  m_counter = w;
}

void QxConfig::swap_members(const QelDescStr& a, const QelDescStr& b) {
  const QelDescStr ka = key_of(a), kb = key_of(b);
  if (ka == kb) return;
  // Both entries are created if missing, with an object where a class is known. The cells are
  // fetched only after that, so that no cell pointer is held across an insertion.
  get_member(ka, true);
  get_member(kb, true);
  raise_counter_for(ka);
  raise_counter_for(kb);
  Cell* ca = find_cell(ka);
  Cell* cb = find_cell(kb);
  std::swap(ca->value.object, cb->value.object);
  std::swap(ca->value.guid, cb->value.guid);
  // After the swap each GUID still maps to the other key, so both mappings are written anew.
  // Nothing needs removing, as both GUIDs remain in use.
  if (!qx_is_null_guid(ca->value.guid)) *m_guid_index.find_or_insert(ca->value.guid) = ca->key;
  if (!qx_is_null_guid(cb->value.guid)) *m_guid_index.find_or_insert(cb->value.guid) = cb->key;
}

void QxConfig::rename_member(const QelDescStr& old_key, const QelDescStr& new_key) {
  const QelDescStr from = key_of(old_key), to = key_of(new_key);
  Cell* cell = find_cell(from);
  if (!cell || from == to) return;
  // The object must be held here, as the entry may have the only reference to it. Object and GUID
  // are what moves: the declared class and transient flag of the old entry go with its cell, and
  // an object already under the new key is replaced.
  ObjectRef object = cell->value.object;
  const QelGuid guid = cell->value.guid;
  remove_member(from);
  set_member(to, object.get(), guid);
  if (!m_keep_guids && !qx_is_null_guid(guid)) find_cell(to)->value.guid = guid;
}

void QxConfig::rename_members(const std::vector<std::pair<QelDescStr, QelDescStr>>& pairs) {
  // The pairs are applied one after the other, so an earlier rename is visible to a later one;
  // exchanging two keys needs swap_members.
  for (const auto& [from, to] : pairs) rename_member(from, to);
}

// --- listing and visiting ---------------------------------------------------------------

void QxConfig::collect_members(KeyList& list, const EntryPredicate& predicate) const {
  // Replaces what the list held. The keys come in the order of the dictionary, so callers that
  // need a stable order have to sort.
  list.clear();
  for (auto it = m_members.begin(); it != m_members.end(); ++it)
    if (!predicate || predicate(it->value, it->value.object.get())) list.push_back(it->key);
}

void QxConfig::get_keys(KeyList& list, const EntryPredicate& predicate) const {
  collect_members(list, predicate);
  if (!m_automatic) {
    std::sort(list.begin(), list.end(), text_order);
    return;
  }
  std::sort(list.begin(), list.end(), [](const QelDescStr& a, const QelDescStr& b) {
    uint32_t na = 0, nb = 0;
    const bool a_number = key_number(a, na), b_number = key_number(b, nb);
    // Number keys come first, by value, then the others by text: "9", "10", "abc". Two different
    // keys that read as the same number are ordered by their text, so the order is still fixed.
    if (a_number != b_number) return a_number;
    if (a_number) return na != nb ? na < nb : a.compare(b) < 0;
    return a.compare(b) < 0;
  });
}

bool QxConfig::visit(Doer& doer) {
  // The keys first: a doer may change the collection.
  KeyList keys;
  collect_members(keys);
  for (const QelDescStr& key : keys) {
    Cell* cell = find_cell(key);
    // An earlier call of the doer may have removed this entry. Entries added during the visit are
    // not in the key list and are not visited.
    if (!cell) continue;
    // A separate reference keeps the object alive even if the doer removes its entry; assigning to
    // it inside the doer does not change the entry.
    ObjectRef object = cell->value.object;
    if (!doer.visit(*this, key, object)) return false;
  }
  return true;
}

// --- whole-collection operations ------------------------------------------------------

void QxConfig::assign(const IQxConfigurationObject& source_object) {
  const QxConfig& source = require_class<QxConfig>(source_object);
  if (&source == this) return;
  m_key_name = source.m_key_name;
  m_value_name = source.m_value_name;
  m_item_class = source.m_item_class;
  m_exact = source.m_exact;
  m_automatic = source.m_automatic;
  m_counter = source.m_counter;
  KeyList keys;
  collect_members(keys);
  for (const QelDescStr& key : keys)
    if (!source.find_cell(key)) m_members.remove(key);
  for (auto it = source.m_members.begin(); it != source.m_members.end(); ++it) {
    Cell* cell = find_or_add(it->key);
    SMember& entry = cell->value;
    const SMember& from = it->value;
    // A source entry without object passes on only its declared class: an object, GUID and flag
    // held here under that key stay.
    if (from.object) {
      if (entry.object && entry.object != from.object.get() &&
          entry.object->GetClassInfo() == from.object->GetClassInfo()) {
        // An object of the same class is overwritten in place, so references others hold to it
        // stay attached to this collection. A different class needs a clone.
        entry.object->assign(*from.object);
        entry.object->set_read_only(is_read_only(), true);
      } else if (entry.object != from.object.get()) {
        // The temporary reference to the clone lives to the end of this statement, long enough for
        // the entry to take its own.
        store_object(entry, clone_of(*from.object, false).get());
      } else {
        // Shared (a keyed merge_from): it takes this collection's flag too.
        entry.object->set_read_only(is_read_only(), true);
      }
      entry.guid = from.guid;
      entry.transient = from.transient;
    }
    entry.declared_class = from.declared_class;
  }
  m_keep_guids = source.m_keep_guids;
  m_guid_index.remove_all();
  // Can be copied as it is, because the entries here have the same keys as those of the source.
  for (auto it = source.m_guid_index.begin(); it != source.m_guid_index.end(); ++it)
    *m_guid_index.find_or_insert(it->key) = it->value;
}

void QxConfig::transfer(const IQxConfigurationObject& source_object) {
  // The source may be given objects on demand (ensure_member_object).
  QxConfig& source = const_cast<QxConfig&>(require_class<QxConfig>(source_object));
  if (&source == this) return;
  m_counter = source.m_counter;
  // An array is rebuilt from the source, while a keyed collection keeps its entries the source
  // does not have. This is where transfer differs from assign, which removes them.
  if (m_automatic) {
    m_members.remove_all();
    m_guid_index.remove_all();
  }
  KeyList keys;
  source.collect_members(keys);
  for (const QelDescStr& key : keys) {
    Cell* from = source.find_cell(key);
    if (!from) continue;
    bool existed = false;
    Cell* cell = find_or_add(key, &existed);
    SMember& entry = cell->value;
    if (entry.object) {
      // An object here needs a counterpart to transfer from, so the source makes one if it can. If
      // it cannot, the object here is left as it is.
      if (source.ensure_object(*from)) {
        from = source.find_cell(key);
        entry.object->transfer(*from->value.object);
      }
    } else if (from->value.object) {
      store_object(entry, clone_of(*from->value.object, true).get());
    }
    // Only an entry that was here before this call takes over the GUID of the source.
    if (existed && m_keep_guids && !qx_is_null_guid(from->value.guid)) index_guid(*cell, from->value.guid);
  }
}

bool QxConfig::is_equal(const IQxConfigurationObject& other_object) const {
  QxConfig& other = const_cast<QxConfig&>(require_class<QxConfig>(other_object));
  // Both sides lose their const because ensure_object may have to make the objects that are to be
  // compared.
  QxConfig& self = const_cast<QxConfig&>(*this);
  if (&other == this) return true;
  if (m_keep_guids != other.m_keep_guids || count() != other.count()) return false;
  for (auto it = m_members.begin(); it != m_members.end(); ++it) {
    Cell* theirs = other.find_cell(it->key);
    // Since the counts are equal, finding every key of this collection in the other proves that
    // the key sets are the same; no search the other way is needed.
    if (!theirs) return false;
    if (!it->value.object && !theirs->value.object) continue;
    // Compared before ensure_object, which may give an entry without GUID a new one of its own.
    if (it->value.guid != theirs->value.guid) return false;
    // Both objects are needed: one that cannot be made is not equal.
    const bool mine_made = self.ensure_object(*it.cell());
    const bool theirs_made = other.ensure_object(*theirs);
    if (!mine_made || !theirs_made) return false;
    IQxConfigurationObject* a = it->value.object.get();
    IQxConfigurationObject* b = theirs->value.object.get();
    if (a != b && !compare_objects([&] { return a->is_equal(*b); })) return false;
  }
  return true;
}

bool QxConfig::is_equivalent(const IQxConfigurationObject& other_object, int32_t mode) const {
  // The class must be exactly QxConfig; a derived collection is not equivalent. Unlike in
  // is_equal, GUIDs are not compared, and mode is only handed down to the members.
  if (other_object.GetClassInfo() != wxCLASSINFO(QxConfig)) return false;
  QxConfig& other = const_cast<QxConfig&>(static_cast<const QxConfig&>(other_object));
  QxConfig& self = const_cast<QxConfig&>(*this);
  if (&other == this) return true;
  if (count() != other.count()) return false;
  for (auto it = m_members.begin(); it != m_members.end(); ++it) {
    Cell* theirs = other.find_cell(it->key);
    if (!theirs) return false;
    if (!it->value.object && !theirs->value.object) continue;
    const bool mine_made = self.ensure_object(*it.cell());
    const bool theirs_made = other.ensure_object(*theirs);
    if (!mine_made || !theirs_made) return false;
    IQxConfigurationObject* a = it->value.object.get();
    IQxConfigurationObject* b = theirs->value.object.get();
    if (a != b && !compare_objects([&] { return a->is_equivalent(*b, mode); })) return false;
  }
  return true;
}

void QxConfig::merge_from(QxConfig& source, const KeyPredicate& predicate) {
  if (&source == this) return;
  auto selects = [&](const QelDescStr& key, IQxConfigurationObject* object) {
    // Without a predicate everything is selected, so the members here are replaced by those of the
    // source.
    return !predicate || predicate(key, object);
  };
  if (m_automatic) {
    // Drops the selected entries and closes up the rest, then appends the selected ones of the
    // source. With entries 0 to 2 and 1 selected, 2 moves to 1 and the source's entries start at
    // 2.
    uint32_t w = 0;
    const uint32_t end = m_counter;
    for (uint32_t i = 0; i < end; ++i) {
      const QelDescStr key = number_key(i);
      Cell* cell = find_cell(key);
      // A position without entry is never selected and keeps its place.
      if (!cell) {
        ++w;
        continue;
      }
      ObjectRef object = cell->value.object;
      if (selects(key, object.get())) {
        // w does not advance, so the next entry kept takes this position.
        remove_member(key);
        continue;
      }
      if (i != w) {
        const QelGuid guid = m_keep_guids ? cell->value.guid : qx_null_guid();
        remove_member(key);
        // The entry's object was put in a reference above, so it can still be cloned after its
        // entry is gone.
        set_member(number_key(w), object ? clone_of(*object, false).get() : nullptr, guid);
      }
      ++w;
    }
    for (uint32_t i = 0; i < source.m_counter; ++i) {
      const QelDescStr key = number_key(i);
      Cell* cell = source.find_cell(key);
      if (!cell || !cell->value.object || !selects(key, cell->value.object.get())) continue;
      const QelGuid guid = source.m_keep_guids ? cell->value.guid : qx_null_guid();
      set_member(number_key(w), clone_of(*cell->value.object, false).get(), guid);
      ++w;
    }
    // set_member can only raise the counter, so the positions freed at the end have to be given up
    // here.
    m_counter = w;
    return;
  }
  KeyList keys;
  collect_members(keys);
  for (const QelDescStr& key : keys) {
    Cell* cell = find_cell(key);
    if (cell && selects(key, cell->value.object.get())) remove_member(key);
  }
  source.collect_members(keys);
  for (const QelDescStr& key : keys) {
    Cell* cell = source.find_cell(key);
    if (!cell || !selects(key, cell->value.object.get())) continue;
    ObjectRef object = cell->value.object;
    // A keyed merge shares the object with the source instead of cloning it, and set_member gives
    // it this collection's read-only flag. Later changes to the object show in both collections.
    set_member(key, object.get(), cell->value.guid);
  }
}

void QxConfig::import_from(QxConfig& source, bool mark_transient, const MakeObject& make_object,
                           const NameFunction& name_of, const Rename& rename, const Accept& accept, int32_t mode) {
  if (&source == this) return;
  KeyList keys;
  source.get_keys(keys);
  // The names of both collections are gathered, so that a free name chosen later clashes neither
  // with an entry here nor with one still to come from the source.
  FENoteKeys noted(name_of);
  visit(noted);
  source.visit(noted);
  // Only this collection's names are indexed, since a clash is a source entry whose name is
  // already found here.
  FEIndexByKeys by_name(name_of);
  visit(by_name);
  auto name_for = [&](QxConfig& collection, const QelDescStr& key, IQxConfigurationObject* object) {
    return name_of ? name_of(collection, key, object) : key;
  };
  auto note = [&](const QelDescStr& name, const QelDescStr& key) {
    noted.names.push_back(name);
    *by_name.index.find_or_insert(qel_utf16(name)) = key;
  };
  for (const QelDescStr& key : keys) {
    ObjectRef object = source.get_member(key, true);
    const bool accepted = !accept || accept(source, key, object.get());
    const QelDescStr name = name_for(source, key, object.get());
    const QelDescStr* found = by_name.index.find_value(qel_utf16(name));
    // The key is copied because the index is changed further down; after this, the pointer only
    // serves to tell whether there was a clash.
    const QelDescStr found_key = found ? *found : QelDescStr();
    QelGuid source_guid = source.get_member_guid(key);
    if (found) {
      ObjectRef mine = get_member(found_key, true);
      const bool equivalent =
          mine == object.get() ||
          (mine && object && compare_objects([&] { return mine->is_equivalent(*object, mode); }));
      if (equivalent) {
        if (source.m_keep_guids) {
          const QelGuid guid = get_member_guid(found_key);
          // The two entries count as the same one, so the source takes over the GUID used here and
          // nothing is inserted.
          if (!qx_is_null_guid(guid)) source.set_member_guid(key, guid);
        }
        continue;
      }
      // The answer of accept matters only on a clash with an entry that is not equivalent. An
      // entry with a new name comes in whatever it was.
      if (!accepted) continue;
    }
    ObjectRef inserted = make_object ? make_object(source, key, object.get())
                         : object     ? clone_of(*object, false)
                                      : ObjectRef();
    if (m_keep_guids && qx_is_null_guid(source_guid)) {
      // The new GUID is written back to the source, so that both collections know the entry by the
      // same one.
      source_guid = QelGuid::create_new();
      source.set_member_guid(key, source_guid);
    }
    QelDescStr new_key;
    // A keyed entry comes in under its name as key: a key another entry
    // (of another name) holds is never replaced, the entry takes a free
    // name as a clash would.
    const bool key_taken = !found && !m_automatic && find_cell(qel_utf16(name));
    if (!found && !key_taken) {
      // In an array the entry goes to the end, and set_member then raises the counter for the next
      // one.
      new_key = m_automatic ? number_key(m_counter) : qel_utf16(name);
      set_member(new_key, inserted.get(), source_guid);
      note(name, qel_utf16(new_key));
    } else {
      // The name without trailing white space and then trailing digits.
      std::u16string base(qel_unit_view(qel_utf16(name)));
      while (!base.empty() && (base.back() == u' ' || base.back() == u'\t' || base.back() == u'\r' ||
                               base.back() == u'\n'))
        base.pop_back();
      while (!base.empty() && base.back() >= u'0' && base.back() <= u'9') base.pop_back();
      // For example "Item12 " gives "Item": first the trailing space goes, then the digits, so
      // that a new number can be put after the stem.
      const QelDescStr stem = qel_u16(base);
      // Keyed, the new name becomes a key: the keys held are taken too.
      CQELList<QelDescStr> taken = noted.names;
      if (!m_automatic) {
        KeyList held;
        collect_members(held);
        for (const QelDescStr& held_key : held) taken.push_back(held_key);
      }
      QelDescStr unique;
      qel_free_name(unique, taken, stem, qel_u16(base + u" "), QelDescStr(u"", 0), 0);
      uint32_t position = 0;
      if (m_automatic) {
        // If the clashing entry has no number as key, the last position serves instead, which puts
        // the new entry at the end.
        if (!key_number(found_key, position)) position = m_counter == 0 ? 0 : m_counter - 1;
        const uint32_t at = position + 1;
        // The new entry goes directly after the one it clashed with: on a clash with "2" it
        // becomes "3", and the old "3" becomes "4".
        insert_at(at, inserted.get(), source_guid);
        // The names index follows the entries that moved up.
        for (auto it = by_name.index.begin(); it != by_name.index.end(); ++it) {
          uint32_t n = 0;
          // Must run before note adds the new entry, whose key would otherwise be shifted along
          // with the others.
          if (key_number(it->value, n) && n >= at) it->value = number_key(n + 1);
        }
        new_key = number_key(at);
        if (rename) rename(*this, new_key, inserted.get(), unique);
      } else {
        new_key = qel_utf16(unique);
        set_member(new_key, inserted.get(), source_guid);
        // The entry is named as its key, not as the entry it clashed with.
        if (rename) rename(*this, new_key, inserted.get(), unique);
      }
      // The source's object gets the same new name, so that a later import finds the two under one
      // name.
      if (rename) rename(source, key, object.get(), unique);
      note(unique, new_key);
    }
    if (mark_transient && find_cell(new_key)) set_transient(new_key, true);
  }
}

// --- XML form --------------------------------------------------------------------------------

int32_t QxConfig::save_item(XmlSerializer& serializer, XmlSerializer::Node* element, const QelDescStr& key,
                            const SMember& entry, bool with_guid, bool force) {
  XmlSerializer::Node* item = nullptr;
  // Writes one item: the key as an attribute, then the GUID if asked for and present, then the
  // object. An entry without object leaves an item with key and GUID only, which item_holds_value
  // recognises when loading.
  int32_t result = serializer.create_child_element(element, item_element(), &item);
  if (result != QEL_OK) return result;
  result = serializer.write_attribute(item, m_key_name, key);
  if (result == QEL_OK && with_guid && !qx_is_null_guid(entry.guid))
    result = serializer.write_guid(item, guid_attribute(), entry.guid, true);
  if (result == QEL_OK && entry.object)
    result = write_polymorphic_object(serializer, item, m_value_name, entry.object.get(), force);
  // The item is closed even after a failed write, so the serializer's elements stay balanced.
  // Results below QEL_ERR_FIRST are not failures and are reported as QEL_OK.
  serializer.end_element(item);
  return result >= QEL_ERR_FIRST ? result : QEL_OK;
}

int32_t QxConfig::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                       bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result != QEL_OK) return result;
  // An element of our own gets no attributes: its start tag may go out at
  // once, so that a streamed document writes each item as it ends.
  if (!element_name.is_empty()) serializer.flush_element(element);
  // Forced, the keys in text order ("10" before "9"); otherwise in the
  // order of get_keys, never the dictionary's, so that a collection read
  // and saved again writes the same bytes whatever order its cells took.
  KeyList keys;
  // Transient entries are left out of the document in both orders.
  const EntryPredicate kept = [](const SMember& entry, IQxConfigurationObject*) { return entry.transient == 0; };
  if (force) {
    collect_members(keys, kept);
    std::sort(keys.begin(), keys.end(), text_order);
  } else {
    get_keys(keys, kept);
  }
  for (const QelDescStr& key : keys) {
    // A save of the objects may not change the collection; the entry is
    // looked up again all the same.
    Cell* cell = find_cell(key);
    if (!cell) continue;
    // The copy holds a reference to the object, so it outlives the entry should that vanish during
    // the write.
    const SMember entry = cell->value;
    result = save_item(serializer, element, key, entry, true, force);
    // The first failure ends the loop, but the element is still closed below.
    if (result >= QEL_ERR_FIRST) break;
  }
  if (!element_name.is_empty()) serializer.end_element(element);
  return result >= QEL_ERR_FIRST ? result : QEL_OK;
}

int32_t QxConfig::save_entry(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                             bool force, const QelDescStr& key) {
  // An empty key means the whole collection.
  if (key.is_empty()) return save(serializer, element_name, parent, force);
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result != QEL_OK) return result;
  const QelDescStr k = key_of(key);
  // Adds the entry if it is missing, so that there is something to write. The item is saved
  // without its GUID, and the transient flag is not looked at.
  get_member(k, true);
  const SMember entry = find_cell(k)->value;
  result = save_item(serializer, element, k, entry, false, force);
  if (!element_name.is_empty()) serializer.end_element(element);
  return result;
}

int32_t QxConfig::load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  // Done before the element is looked for: a document without it loads as an empty array, or as
  // keyed entries without objects, and that counts as success.
  reset();
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    return QEL_OK;
  }
  if (result != QEL_OK) return result;
  const bool value_is_item = m_value_name.is_empty();
  // The numbers that items of the document carry as their keys: an item
  // without a key takes the smallest number above the previous one that no
  // item carries, so that it never lands on (and replaces) a keyed item.
  std::set<uint32_t> numbers_used;
  XMLite::ChildPosition cursor = nullptr;
  if (m_automatic) {
    for (;;) {
      XmlSerializer::Node* item = nullptr;
      if (serializer.find_child_element(element, item_element(), cursor, &cursor, &item) != QEL_OK) break;
      QelDescStr key;
      uint32_t n = 0;
      // Only numbers in the form number_key writes are noted. A key such as "07" is a different
      // dictionary key from "7", so it does not block 7 for an item without key.
      if (serializer.read_attribute(item, m_key_name, key) == QEL_OK && key_number(key, n) &&
          number_key(n).compare(key, 0) == 0)
        numbers_used.insert(n);
    }
    cursor = nullptr;
  }
  // Completion: keys, classes and GUIDs are written into the document.
  uint32_t keyless = 0;
  for (;;) {
    XmlSerializer::Node* item = nullptr;
    if (serializer.find_child_element(element, item_element(), cursor, &cursor, &item) != QEL_OK) break;
    QelDescStr key;
    bool has_key = serializer.read_attribute(item, m_key_name, key) == QEL_OK;
    if (!has_key && m_automatic) {
      while (numbers_used.contains(keyless)) ++keyless;
      // With three items of which the middle one has key "1", the first gets 0 and the last gets
      // 2. The key is written into the item, so the reading pass below finds it like one that was
      // in the document.
      key = number_key(keyless++);
      result = serializer.write_attribute(item, m_key_name, key);
      if (result != QEL_OK) return result;
      has_key = true;
    }
    if (has_key) {
      XmlSerializer::Node* value = nullptr;
      QelDescStr class_name;
      if (serializer.open_element(item, m_value_name, &value) == QEL_OK &&
          serializer.read_attribute(value, class_attribute(), class_name) != QEL_OK &&
          (!value_is_item || item_holds_value(*item, m_key_name))) {
        // An entry can be here already because reset keeps the entries of a keyed collection; its
        // declared class then decides what the item is read as.
        const Cell* cell = find_cell(qel_utf16(key));
        wxClassInfo* info = cell && cell->value.declared_class ? cell->value.declared_class
                            : m_exact                          ? m_item_class
                                                               : nullptr;
        // Without a known class an empty class name is written, which marks the value as completed
        // all the same.
        QelDescStr written = info ? QelDescStr(wxString(info->GetClassName())) : QelDescStr(u"", 0);
        result = serializer.write_attribute(value, class_attribute(), written);
        if (result != QEL_OK) return result;
      }
    }
    QelGuid guid;
    if (m_keep_guids && serializer.read_guid(item, guid_attribute(), guid) != QEL_OK) {
      // An item without readable GUID gets a new one in the document, so the reading pass below
      // has just one case to handle.
      result = serializer.write_guid(item, guid_attribute(), QelGuid::create_new(), true);
      if (result != QEL_OK) return result;
    }
  }
  // Reads that failed in the passes above only meant that something was absent, so their
  // description must not remain on the thread.
  QelError::clear_thread_description();
  // Reading.
  cursor = nullptr;
  for (;;) {
    XmlSerializer::Node* item = nullptr;
    if (serializer.find_child_element(element, item_element(), cursor, &cursor, &item) != QEL_OK) {
      QelError::clear_thread_description();
      result = QEL_OK;
      break;
    }
    QelDescStr key;
    result = serializer.read_attribute(item, m_key_name, key);
    // The pass above gave every item of an array a key, so it is a keyed collection where an item
    // can lack one; the reading stops there.
    if (result != QEL_OK) break;
    // Items with the same key share one entry, so a later one is read into the entry of the
    // earlier.
    Cell* cell = find_or_add(qel_utf16(key));
    // A typed collection makes only objects of its item class or of one
    // derived from it: the class its accessors cast to.
    result = read_polymorphic_object(serializer, item, m_value_name, cell->value.object, m_item_class);
    if (result >= QEL_ERR_FIRST) break;
    if (cell->value.object) cell->value.object->set_read_only(is_read_only(), true);
    const int32_t guid_result = serializer.read_guid(item, guid_attribute(), cell->value.guid, qx_null_guid());
    if (guid_result >= QEL_ERR_FIRST) {
      result = guid_result;
      break;
    }
    result = QEL_OK;
  }
  if (m_automatic) {
    // This and the index below are also brought up to date after a failed read, so a partly loaded
    // collection is consistent. Keys "0" and "4" give a counter of 5; n + 1 cannot wrap, as
    // key_number refuses the largest value.
    uint32_t largest_plus_one = 0;
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
      uint32_t n = 0;
      if (key_number(it->key, n) && n + 1 > largest_plus_one) largest_plus_one = n + 1;
    }
    m_counter = largest_plus_one;
  }
  // The index holds the GUIDs read (a declared entry's earlier GUID goes).
  if (m_keep_guids) {
    m_guid_index.remove_all();
    for (auto it = m_members.begin(); it != m_members.end(); ++it)
      if (!qx_is_null_guid(it->value.guid)) *m_guid_index.find_or_insert(it->value.guid) = it->key;
  }
  return result >= QEL_ERR_FIRST ? result : QEL_OK;
}
