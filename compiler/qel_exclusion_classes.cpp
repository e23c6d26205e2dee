/*
 * Packs each token's attribute values into one 32-bit word, so that group membership is decided by
 * masks. add records values and hands out their indexes, assign_bits then lays out the fields, and
 * only after that do packed words mean anything. A value added later may outgrow its field, so
 * assign_bits has to run again, and words packed before that are stale. TokenGroup works on the
 * packed words alone.
 */
#include "compiler/qel_exclusion_classes.h"

#include <bit>

namespace Qel {

namespace {
constexpr uint32_t kClassBuckets = 37;
constexpr uint32_t kTokenBuckets = 101;
}  // namespace

ExclusionClasses::ExclusionClasses() : m_classes(kClassBuckets, SClass()), m_tokens(kTokenBuckets) {}

// The list keeps raw pointers to the class and value, so dictionary cells must stay where they are
// for the life of the object. A refused call still leaves a newly created value counted in its
// class.
bool ExclusionClasses::add(uint32_t token, const QelDescStr& class_name, const QelDescStr& value_name) {
  SClass* cls = m_classes.find_or_insert(Name(class_name));
  bool existed = false;
  SValue* value = cls->values.find_or_insert(Name(value_name), &existed);
  // The count already includes the new value, so the first index is 1 and 0 stays free for "no
  // value".
  if (!existed) value->index = static_cast<int32_t>(cls->values.count());
  CQELList<SValueRef>* list = m_tokens.find_or_insert(token);
  for (const SValueRef& ref : *list)
    if (ref.cls == cls && ref.value != value) return false;
  list->push_back(SValueRef{cls, value});
  return true;
}

QelSavedError ExclusionClasses::assign_bits() {
  uint32_t used = 0;
  for (auto it = m_classes.begin(); it != m_classes.end(); ++it) {
    SClass& cls = it->value;
    // Indexes run from 1 to the count: 3 values need 2 bits, 4 values need 3.
    const uint32_t width = static_cast<uint32_t>(std::bit_width(cls.values.count()));
    if (used + width > 32) {
      return QelError(QEL_ERR_MALFORMED,
                      QEL_STR(u"too many bits required to store classes, reached while treating class: $0"), it->key);
    }
    cls.shift = used;
    // Shifting in 64 bits keeps a width of 32 defined.
    cls.mask = static_cast<uint32_t>(((uint64_t(1) << width) - 1) << used);
    used += width;
  }
  return QelSavedError();
}

uint32_t ExclusionClasses::packed(uint32_t token) const {
  const CQELList<SValueRef>* list = m_tokens.find_value(token);
  if (!list) return 0;
  uint32_t word = 0;
  for (const SValueRef& ref : *list) word |= static_cast<uint32_t>(ref.value->index) << ref.cls->shift;
  return word;
}

const CQELDictionary<ExclusionClasses::Name, ExclusionClasses::SClass>::Cell* ExclusionClasses::first_conflict(
    uint32_t a, uint32_t b) const {
  for (auto it = m_classes.begin(); it != m_classes.end(); ++it) {
    const uint32_t m = it->value.mask;
    const uint32_t fa = a & m, fb = b & m;
    // A zero field conflicts with nothing; fields 1 and 2 do conflict.
    if (fa && fb && fa != fb) return it.cell();
  }
  return nullptr;
}

bool ExclusionClasses::compatible(uint32_t a, uint32_t b, uint32_t& merged) const {
  if (first_conflict(a, b)) return false;
  merged = a | b;
  return true;
}

QelDescStr ExclusionClasses::value_name(const SClass& cls, uint32_t field) {
  const int32_t index = static_cast<int32_t>(field >> cls.shift);
  for (auto it = cls.values.begin(); it != cls.values.end(); ++it)
    if (it->value.index == index) return it->key;
  return QelDescStr();
}

bool ExclusionClasses::describe_conflict(uint32_t a, uint32_t b, QelDescStr& value_of_a, QelDescStr& value_of_b,
                                         QelDescStr& class_name) const {
  const auto* cell = first_conflict(a, b);
  if (!cell) return false;
  value_of_a = value_name(cell->value, a & cell->value.mask);
  value_of_b = value_name(cell->value, b & cell->value.mask);
  class_name = cell->key;
  return true;
}

bool ExclusionClasses::TokenGroup::add_token(int32_t token, int32_t& conflicting) {
  const uint32_t value = classes->packed(static_cast<uint32_t>(token));
  uint32_t merged = 0;
  if (classes->compatible(packed, value, merged)) {
    packed = merged;
    tokens.push_back(token);
    return true;
  }
  // The merged word does not tell which token supplied a field, so members are packed again one by
  // one.
  for (const int32_t other : tokens) {
    if (!classes->compatible(classes->packed(static_cast<uint32_t>(other)), value, merged)) {
      conflicting = other;
      break;
    }
  }
  return false;
}

}  // namespace Qel
