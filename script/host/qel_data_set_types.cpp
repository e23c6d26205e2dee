// The type descriptions of data sets: a data set is a record whose members
// its profile lists (looked up by name, stepped through in profile order),
// each member a column of the profile's kind.
#include <cstdint>

#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error.h"
#include "script/host/qel_type_description.h"

namespace {

using SDataDescription = QelDataSetProfile::SDataDescription;

// The position of a column stands in place of its address.
void* position_address(uint32_t position) { return reinterpret_cast<void*>(static_cast<uintptr_t>(position)); }
uint32_t address_position(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

// A member that its own name finds: named, and not hidden behind an
// earlier member of the same name. Only such members are stepped through,
// so that every step's result resolves back to itself.
bool reachable(const QelDataSetProfile& profile, uint32_t position) {
  const SDataDescription& member = profile.member(position);
  return !member.name.is_empty() && profile.find_member_by_name(member.name) == static_cast<int32_t>(position);
}

bool data_set_lookup(const SQelTypeDescription&, void* record, const QelDescStr& name, int32_t step,
                     SQelTypeLookup& out) {
  out.name_found = false;
  const QelDataSet* set = static_cast<const QelDataSet*>(record);
  if (!set || !set->get_profile()) return false;
  const QelDataSetProfile& profile = *set->get_profile();
  const uint32_t count = profile.member_count();
  int64_t position = -1;
  if (step == QEL_STEP_FIRST || step == QEL_STEP_LAST) {
    const bool forward = step == QEL_STEP_FIRST;
    for (int64_t p = forward ? 0 : int64_t(count) - 1; p >= 0 && p < int64_t(count); p += forward ? 1 : -1) {
      if (reachable(profile, static_cast<uint32_t>(p))) {
        position = p;
        break;
      }
    }
  } else {
    const int32_t found = profile.find_member_by_name(name);
    if (found < 0) return false;
    out.name_found = true;
    if (step == QEL_STEP_EXACT) {
      position = found;
    } else if (step == QEL_STEP_NEXT || step == QEL_STEP_PREVIOUS) {
      const int64_t direction = step == QEL_STEP_NEXT ? 1 : -1;
      for (int64_t p = found + direction; p >= 0 && p < int64_t(count); p += direction) {
        if (reachable(profile, static_cast<uint32_t>(p))) {
          position = p;
          break;
        }
      }
    }
  }
  if (position < 0) return false;
  out.address = position_address(static_cast<uint32_t>(position));
  out.type = &qel_type_data_set_column;
  out.leaf = true;
  out.storage_missing = false;
  out.name = profile.member(static_cast<uint32_t>(position)).name;
  return true;
}

// The column's member in the data set that holds it (the record base).
const SDataDescription* column_of(void* address, void* record, QelDataSet*& set) {
  set = static_cast<QelDataSet*>(record);
  if (!set || !set->get_profile()) return nullptr;
  const uint32_t position = address_position(address);
  if (position >= set->get_profile()->member_count()) return nullptr;
  return &set->get_profile()->member(position);
}

int32_t set_column(QelInterpretStack& stack, void* address, const QelVariant& value, void* record,
                   const QelDescStr&) {
  QelDataSet* set = nullptr;
  const SDataDescription* member = column_of(address, record, set);
  if (!member) {
    QelError::clear_thread_description();
    return QEL_ERR_INCONSISTENT;
  }
  QelInterpretRuntime& runtime = *stack.runtime();
  int32_t code = 0;
  switch (member->type) {
    case QelDataType::int32:
    case QelDataType::int64:
    case QelDataType::real: {
      double number = 0;
      runtime.to_number(code, stack, value, number);
      if (code) return code;
      if (member->type == QelDataType::int32)
        set->set_int32(*member, static_cast<int32_t>(qel_number_to_uint32_wrapped(number)));
      else if (member->type == QelDataType::int64)
        set->set_int64(*member, static_cast<int64_t>(qel_number_to_uint64_wrapped(number)));
      else
        set->set_double(*member, number);
      return 0;
    }
    case QelDataType::boolean: {
      // The tri-state rule over a boolean column: undefined is the column
      // without value.
      if (value.is_undefined()) {
        set->set_bool(*member, false);
        set->set_has_value(*member, false);
        return 0;
      }
      bool flag = false;
      runtime.to_boolean(code, stack, value, flag);
      if (!code) set->set_bool(*member, flag);
      return code;
    }
    case QelDataType::string: {
      QelDescStr text;
      runtime.to_string(code, stack, value, text);
      if (!code) set->set_string(*member, text);
      return code;
    }
    default:
      QelError::clear_thread_description();
      return QEL_ERR_INCONSISTENT;
  }
}

int32_t get_column(QelInterpretStack&, void* address, QelVariant& out, void* record, const QelDescStr&) {
  QelDataSet* set = nullptr;
  const SDataDescription* member = column_of(address, record, set);
  if (!member) {
    QelError::clear_thread_description();
    return QEL_ERR_INCONSISTENT;
  }
  if (!set->has_value(*member)) {
    out.reset();
    return 0;
  }
  switch (member->type) {
    case QelDataType::int32:
      return out.number_result(set->get_int32(*member));
    case QelDataType::int64:
      return out.number_result(static_cast<double>(set->get_int64(*member)));
    case QelDataType::real:
      return out.number_result(set->get_double(*member));
    case QelDataType::boolean:
      return out.boolean_result(set->get_bool(*member));
    case QelDataType::string:
      return out.string_result(set->get_string(*member));
    default:
      out.reset();
      return 0;
  }
}

}  // namespace

const SQelTypeDescription qel_type_data_set_column = {&set_column, &get_column};
const SQelTypeDescription qel_type_data_set = {nullptr, nullptr, &data_set_lookup};
