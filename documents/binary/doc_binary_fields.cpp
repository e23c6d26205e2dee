// The fields matcher of the binary comparison: the fields of each side's
// binary file type as user associations of the comparison controller.
#include <algorithm>

#include "documents/binary/doc_binary_comparison.h"

namespace {

using Qel::Differentiation::DynamicText::DiffController;
using Qel::Differentiation::DynamicText::STextAssociation;
using Qel::Differentiation::DynamicText::STextAssociationSide;
using Matcher = QxBivaneBinaryDocument::FieldsMatcher;
using Key = Matcher::SField::SKey;
using Association = DiffController::SAnnotatedTextAssociation;

// Turns the fields of each compared file into associations of the comparison controller, so that a
// field whose role is ignored acts on the comparison and the others stay disabled. Each side has a
// table from a clipped byte range and role to the controller's object key. An update collects the
// wanted keys, drops the table entries no longer wanted and places the rest, while a change of the
// ignored roles walks the tables and switches the associations already placed. Without a
// controller an update does nothing, but the ignored roles are still stored and apply to fields
// placed later.
constexpr uint32_t kTableBuckets = 11;

// The field's key on a side of the length: its range clipped to [0, length).
Key key_of(const QxBvBinaryFileTypeOptions::SField& field, uint64_t length) {
  // With a length of 16, a field at 10 of 20 bytes gets the key [10, 16). The sum is made in 64
  // bits because start and length are 32-bit values whose sum could wrap.
  Key key;
  key.start = std::min<uint64_t>(field.start, length);
  key.end = std::min<uint64_t>(uint64_t(field.start) + uint64_t(field.length), length);
  if (key.end < key.start) key.end = key.start;
  key.role = field.role;
  return key;
}

// Null without a controller, for an unknown key and for an object of another class, so callers
// need one test.
Association* association_of(DiffController* controller, uint64_t key) {
  if (!controller) return nullptr;
  Qel::Differentiation::DynamicText::SPositionedTextItem* found = controller->find_object(key, -1);
  return found && found->IsKindOf(wxCLASSINFO(Association)) ? static_cast<Association*>(found) : nullptr;
}

void set_side(DiffController& controller, int32_t side, uint64_t key, uint64_t start, uint64_t end, bool ignored) {
  STextAssociationSide placed;
  placed.key = key;
  placed.begin.set_absolute_position(int64_t(start));
  placed.end.set_absolute_position(int64_t(end));
  // Only an ignored field acts on the comparison.
  placed.flags = ignored ? 0 : STextAssociationSide::kDisabled;
  (void)controller.set_association_side(uint32_t(side), placed);
}

void register_association(DiffController& controller, uint64_t key, bool ignored) {
  STextAssociation association;
  association.key = key;
  association.flags = ignored ? STextAssociation::kIgnored : 0;
  (void)controller.register_association(association);
}

}  // namespace

// Both halves of each 64-bit offset are folded in, so ranges beyond 4 GiB still vary the hash.
uint32_t Matcher::SField::SKey::Hashing::operator()(const SKey& key) const {
  return uint32_t(key.start) ^ uint32_t(key.start >> 32) ^ uint32_t(key.end) ^ uint32_t(key.end >> 32) ^
         QelDescStr::hash(key.role);
}

Matcher::FieldsMatcher() {
  for (auto& table : tables) table = std::make_unique<TFields>(kTableBuckets, SField());
}

bool Matcher::is_ignored(const QelDescStrE<65001>& role) const { return ignored_roles.find(role) != nullptr; }

// Needs a controller, which update_side_fields checks first. A key of ~0 means that the field has
// no association yet; a field already placed reuses its key, so placing it again updates the same
// association.
void Matcher::place(int32_t side, const SField::SKey& key, SField& field) {
  if (field.key == ~uint64_t(0)) field.key = controller->new_object_key();
  const bool ignored = is_ignored(key.role);
  set_side(*controller, side, field.key, key.start, key.end, ignored);
  register_association(*controller, field.key, ignored);
}

void Matcher::update_side_fields(int32_t side, const FieldList* declared, const DynamicFields* dynamic,
                                 uint64_t length) {
  // Returning here leaves the tables as they were, so they never hold fields that no controller
  // was told of.
  if (side < 0 || side > 2 || !controller) return;
  // 1. What the side's fields are now; a later field of the same key
  // replaces an earlier one.
  CQELDictionary<SField::SKey, uint8_t, SField::SKey::Hashing> wanted(kTableBuckets);
  const auto take = [&](const QxBvBinaryFileTypeOptions::SField* field, bool only_static) {
    // A field that starts at or past the end is dropped, so an empty file has none. With a length
    // of 100, a start of 100 is dropped, while 99 with 4 bytes becomes [99, 100).
    if (!field || (only_static && field->dynamic) || field->start >= length) return;
    *wanted.find_or_insert(key_of(*field, length)) = 1;
  };
  const auto take_all = [&](const QxConstrainedConfig<QxBvBinaryFileTypeOptions::SField>* list, bool only_static) {
    if (!list) return;
    auto* fields = const_cast<QxConstrainedConfig<QxBvBinaryFileTypeOptions::SField>*>(list);
    QxConfig::KeyList keys;
    fields->get_keys(keys);
    for (const QelDescStr& name : keys) take(fields->get(name).get(), only_static);
  };
  // Fields marked dynamic are skipped in the declared list and come in through the dynamic list
  // alone, where the mark is not tested.
  take_all(declared, true);
  take_all(dynamic, false);

  // 2. Fields no longer there lose their side.
  TFields& table = *tables[size_t(side)];
  // Erasing yields the next entry, so the iterator is advanced by hand only for a kept one.
  for (TFields::Iterator it = table.begin(); !it.is_end();) {
    if (wanted.find(it.key())) {
      ++it;
      continue;
    }
    if (it.value().key != ~uint64_t(0) && association_of(controller, it.value().key))
      controller->remove_object(it.value().key, side);
    it = table.erase(it);
  }

  // 3. The others placed; a kept key keeps its association.
  for (auto it = wanted.begin(); !it.is_end(); ++it) place(side, it.key(), *table.find_or_insert(it.key()));
}

void Matcher::apply_fields_to_ignore(const CQELList<QelDescStr>& roles) {
  // The old set is replaced before the controller is tested, as place reads it for later fields.
  ignored_roles.remove_all();
  for (const QelDescStr& role : roles) *ignored_roles.find_or_insert(QelDescStrE<65001>(role)) = true;
  if (!controller) return;
  for (int32_t side = 0; side < kSides; ++side) {
    for (auto it = tables[size_t(side)]->begin(); !it.is_end(); ++it) {
      Association* association = association_of(controller, it.value().key);
      if (!association) continue;
      const bool ignored = is_ignored(it.key().role);
      // An association already in the wanted state is left alone.
      if (((association->flags & STextAssociation::kIgnored) != 0) == ignored) continue;
      register_association(*controller, it.value().key, ignored);
      Qel::Differentiation::DynamicText::SPositionRange range;
      if (!association->side(side)) continue;
      (void)association->get_range(range, side, 0);
      // The range comes from the association rather than the table's key, so only the side's flag
      // changes and not its position.
      set_side(*controller, side, it.value().key, range.start, range.end, ignored);
    }
  }
}
