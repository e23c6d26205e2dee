/*
 * Finds the members of a native record through its description and runs the converters that read
 * and write them. A path goes to Resolver, which takes one name per nesting level and asks
 * find_member for it; find_member joins static rows and run-time lookup into one sequence. Steps
 * use the same descent, but climb back to the next member of an outer level when a nested record
 * is exhausted. Reads and writes resolve the exact path first and then call the getter or setter
 * of the type found.
 */
#include "script/host/qel_type_description.h"

#include <string_view>

#include "foundation/core/qel_error.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/qel_script_errors.h"

namespace {

int32_t unknown_member() {
  QelError::clear_thread_description();
  return QEL_SCRIPT_UNKNOWN_MEMBER;
}

// Relies on the step constants being the consecutive values from -2 to 2.
bool is_step(int32_t step) { return step >= QEL_STEP_FIRST && step <= QEL_STEP_LAST; }

// Fills a lookup result from a row.
void take_row(const SQelTypeMember& row, void* record, SQelTypeLookup& out) {
  uint8_t* address = static_cast<uint8_t*>(record) + row.offset;
  out.storage_missing = false;
  // An indirect row holds a pointer at its offset, so the address is one load further. A null
  // pointer still gives a found member, marked storage_missing so that callers do not use the null
  // address.
  if (row.indirect) {
    void* target = *reinterpret_cast<void* const*>(address);
    out.address = target;
    out.storage_missing = target == nullptr;
  } else {
    out.address = address;
  }
  out.type = row.type;
  out.leaf = row.leaf != 0;
  out.name = row.name;
}

// The output path of a stepping resolution, in UTF-16 units.
struct PathBuilder {
  std::u16string units;

  void append(const QelDescStr& text) {
    const QelDescStr utf16 = qel_utf16(text);
    units.append(qel_unit_view(utf16));
  }
};

// Carries one resolution through the nesting levels. level splits the path and descend handles one
// name, each calling the other for the level below. The result is written only on the way to
// success, so a failed resolution leaves it unchanged.
class Resolver {
 public:
  Resolver(const QelDescStr& separator, SQelTypeResolution& out) : m_separator(separator), m_out(out) {}

  bool level(const SQelTypeDescription& type, void* base, const QelDescStr& path, int32_t step);

  PathBuilder output;

 private:
  bool descend(const SQelTypeDescription& type, void* base, const QelDescStr& head, const QelDescStr& rest,
               bool has_rest, int32_t step, int32_t level_step);
  void take(const SQelTypeLookup& found, void* base) {
    m_out.address = found.address;
    m_out.type = found.type;
    m_out.container = base;
    m_out.leaf = found.leaf;
    m_out.storage_missing = found.storage_missing;
  }

  const QelDescStr& m_separator;
  SQelTypeResolution& m_out;
};

bool Resolver::level(const SQelTypeDescription& type, void* base, const QelDescStr& path, int32_t step) {
  // Reached for an empty path given by the caller, and at the end of an exact path that names a
  // nested record: the answer is the record itself.
  if (path.is_empty() && step == QEL_STEP_EXACT) {
    m_out.address = base;
    m_out.type = &type;
    m_out.container = base;
    m_out.leaf = false;
    m_out.storage_missing = false;
    return true;
  }
  // A neighbour needs a name to start from; only the first and last steps can begin without one.
  if (path.is_empty() && (step == QEL_STEP_NEXT || step == QEL_STEP_PREVIOUS)) return false;
  QelDescStr head, rest;
  bool has_rest = false;
  int32_t level_step = step;
  // First and last steps skip the split and leave head empty, as they choose by position and not
  // by name.
  if (step >= QEL_STEP_PREVIOUS && step <= QEL_STEP_NEXT) {
    int64_t at = 0;
    if (!m_separator.is_empty() && path.find(m_separator, &at)) {
      head.assign_left(path, at);
      rest.assign_right(path, at + m_separator.length());
      has_rest = true;
    } else {
      head = path;
    }
    // A step with a rest below: this level is matched exactly and the
    // step is carried into the rest.
    if (step != QEL_STEP_EXACT && has_rest) level_step = QEL_STEP_EXACT;
  }
  return descend(type, base, head, rest, has_rest, step, level_step);
}

// Takes the member that level_step selects here, then goes on below it. step is what the whole
// resolution wants and level_step what this level does. With members a (holding x and y) and b,
// the step after "a.x" matches a exactly and moves inside it to "a.y". The step after "a.y" finds
// nothing more inside a, so it moves at this level and gives "b".
bool Resolver::descend(const SQelTypeDescription& type, void* base, const QelDescStr& head, const QelDescStr& rest,
                       bool has_rest, int32_t step, int32_t level_step) {
  SQelTypeLookup found;
  if (!type.find_member(base, head, level_step, found)) return false;
  // The path length before this level's name, so that a retry can drop the name and its separator
  // again.
  const size_t mark = output.units.size();
  if (step != QEL_STEP_EXACT) {
    if (!output.units.empty()) output.append(m_separator);
    output.append(found.name);
  }
  // True when this level itself went to another member. The record entered is then new, so a
  // forward step goes on with its first leaf and a backward step with its last.
  const bool moved = level_step != QEL_STEP_EXACT;
  int32_t below = step;
  if (level_step == QEL_STEP_NEXT)
    below = QEL_STEP_FIRST;
  else if (level_step == QEL_STEP_PREVIOUS)
    below = QEL_STEP_LAST;
  if (found.leaf) {
    // A value has no members, so an exact path that goes on past it fails.
    if (step == QEL_STEP_EXACT && has_rest) return false;
    take(found, base);
    return true;
  }
  if (found.storage_missing) {
    // A nested record whose pointer is null: the member itself, nothing
    // below it.
    if (step == QEL_STEP_EXACT && has_rest) return false;
    // A step that was matched exactly here does not stop at the empty record, or it would return
    // the place it came from; it falls through to the neighbour below.
    if (step == QEL_STEP_EXACT || moved) {
      take(found, base);
      return true;
    }
  } else if (found.type && level(*found.type, found.address, has_rest ? rest : QelDescStr(), below)) {
    return true;
  }
  if ((step == QEL_STEP_NEXT || step == QEL_STEP_PREVIOUS) && !moved) {
    // The rest had no neighbour below: the neighbour of the head here.
    output.units.resize(mark);
    // Passing step as level_step makes moved true in the new call, so this level retries only
    // once. If the head has no neighbour either, false goes to the level above, which then tries
    // its own: from "a.b.z" first b, then a.
    return descend(type, base, head, QelDescStr(), false, step, step);
  }
  if (step == QEL_STEP_EXACT) return false;
  // A nested record without members (or whose members the step could not
  // reach) counts as a member of its own.
  take(found, base);
  return true;
}

}  // namespace

bool SQelTypeDescription::find_row(void* record, const QelDescStr& name, int32_t step, SQelTypeLookup& out) const {
  // Cleared before any return, because find_member reads it after a failure.
  out.name_found = false;
  if (!rows || row_count == 0 || !is_step(step)) return false;
  if (step == QEL_STEP_FIRST || step == QEL_STEP_LAST) {
    take_row(rows[step == QEL_STEP_FIRST ? 0 : row_count - 1], record, out);
    return true;
  }
  uint32_t low = 0, high = row_count;
  bool found = false;
  uint32_t position = 0;
  // Bisects by name, which works only while the rows are in strictly increasing order.
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const int32_t order = name.compare(rows[middle].name);
    if (order > 0) {
      low = middle + 1;
    } else if (order < 0) {
      high = middle;
    } else {
      found = true;
      position = middle;
      break;
    }
  }
  // Set before the neighbour is sought, to tell two failures apart. With rows a, b and c, the step
  // after c fails with name_found true, the step after an unknown name with name_found false.
  out.name_found = found;
  if (!found) return false;
  if (step == QEL_STEP_NEXT) {
    if (position + 1 >= row_count) return false;
    ++position;
  } else if (step == QEL_STEP_PREVIOUS) {
    if (position == 0) return false;
    --position;
  }
  take_row(rows[position], record, out);
  out.name_found = true;
  return true;
}

bool SQelTypeDescription::find_member(void* record, const QelDescStr& name, int32_t step,
                                      SQelTypeLookup& out) const {
  const bool has_rows = rows && row_count;
  if (!lookup) return find_row(record, name, step, out);
  if (!has_rows) return lookup(*this, record, name, step, out);
  // The sequence: looked-up members then rows, or rows then looked-up
  // members; the part that holds the first position in the step's
  // direction goes first.
  const bool forward = step == QEL_STEP_EXACT || step == QEL_STEP_NEXT || step == QEL_STEP_FIRST;
  // Going backwards the parts swap places. With rows_first set, a forward step asks the rows and
  // then the lookup, a backward step the lookup and then the rows. For an exact name present in
  // both, the part that leads the sequence wins.
  const bool rows_part_first = forward ? rows_first != 0 : rows_first == 0;
  auto try_part = [&](bool rows_part, int32_t s) {
    return rows_part ? find_row(record, name, s, out) : lookup(*this, record, name, s, out);
  };
  if (try_part(rows_part_first, step)) return true;
  int32_t other_step = step;
  // The name was the last of its part in this direction, so the walk crosses into the other part
  // at its near end: its first member going forward, its last going backward. If the name was not
  // found, it may belong to the other part, and the step stays as it is.
  if (out.name_found) {
    if (step == QEL_STEP_NEXT)
      other_step = QEL_STEP_FIRST;
    else if (step == QEL_STEP_PREVIOUS)
      other_step = QEL_STEP_LAST;
  }
  out.name_found = false;
  return try_part(!rows_part_first, other_step);
}

bool SQelTypeDescription::resolve(void* record, const QelDescStr& path, int32_t step, const QelDescStr& separator,
                                  SQelTypeResolution& out) const {
  if (!is_step(step)) return false;
  Resolver resolver(separator, out);
  if (step != QEL_STEP_EXACT) resolver.output.units.reserve(path.is_empty() ? 200 : static_cast<size_t>(path.length()));
  if (!resolver.level(*this, record, path, step)) return false;
  // Only steps set the path; after an exact resolution out.path keeps its earlier content.
  if (step != QEL_STEP_EXACT) out.path = qel_u16(resolver.output.units);
  return true;
}

int32_t SQelTypeDescription::set_value(QelInterpretStack& stack, void* record, const QelDescStr& path,
                                       const QelVariant& value, const QelDescStr& separator) const {
  SQelTypeResolution found;
  if (!resolve(record, path, QEL_STEP_EXACT, separator, found)) return unknown_member();
  // An indirect member without storage takes no value.
  if (!found.type || !found.type->setter || found.storage_missing) return 0;
  return found.type->setter(stack, found.address, value, found.container, path);
}

int32_t SQelTypeDescription::get_value(QelInterpretStack& stack, void* record, const QelDescStr& path,
                                       QelVariant& out, const QelDescStr& separator) const {
  SQelTypeResolution found;
  if (!resolve(record, path, QEL_STEP_EXACT, separator, found)) return unknown_member();
  // Tested before the getter runs, which would otherwise be handed a null address. The reset keeps
  // a value already in out from passing for the member's.
  if (!found.type || !found.type->getter || found.storage_missing) {
    out.reset();
    return 0;
  }
  return found.type->getter(stack, found.address, out, found.container, path);
}

bool SQelTypeDescription::rows_sorted(uint32_t* first_unsorted) const {
  for (uint32_t i = 1; rows && i < row_count; ++i) {
    // Equal names count as unsorted too. For a, c, b the reported row is 2, the later one of the
    // pair; tables of no or one row are sorted.
    if (rows[i - 1].name.compare(rows[i].name) >= 0) {
      if (first_unsorted) *first_unsorted = i;
      return false;
    }
  }
  return true;
}

// --- converters ------------------------------------------------------------------------

int32_t set_member_by_parser(QelInterpretStack& stack, void* address, const QelVariant& value,
                             QelMemberParser parser) {
  int32_t code = 0;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  // A failed conversion to text returns its own code, and the native value is not touched.
  if (code) return code;
  // A missing parser refuses every text and ends in the same error.
  if (!parser || !parser(text, address))
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid value '$0'"), text);
  return code;
}

int32_t get_member_by_formatter(QelInterpretStack&, void* address, QelVariant& out, QelMemberFormatter formatter) {
  // Reads exactly 32 bits at the address, so the member must be stored as an int32_t. Without a
  // formatter the script gets an empty string.
  return out.string_result(formatter ? formatter(*static_cast<const int32_t*>(address)) : QelDescStr(u"", 0));
}

// Leaves reading the value to the formatter, which suits members that are not 32-bit integers.
int32_t get_member_by_address_formatter(QelInterpretStack&, void* address, QelVariant& out,
                                        QelMemberAddressFormatter formatter) {
  return out.string_result(formatter ? formatter(address) : QelDescStr(u"", 0));
}
