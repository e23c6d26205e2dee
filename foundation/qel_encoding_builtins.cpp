#include "foundation/qel_encoding_builtins.h"

// The iterators and property sets are not linked in yet: descriptors carry
// no iterator and no property set until they are.
namespace QelMbcsBuiltins {

const IQelCPIteratorBase* sbcs_iterator() { return nullptr; }
const IQelCPIteratorBase* utf8_iterator() { return nullptr; }
const IQelCPIteratorBase* utf16_iterator(bool) { return nullptr; }
const IQelCPIteratorBase* utf32_iterator(bool) { return nullptr; }
const IQelCPIteratorBase* unknown_mbcs_iterator() { return nullptr; }

const IQelCharacterProperties* unicode_properties() { return nullptr; }
const IQelCharacterProperties* latin1_properties() { return nullptr; }
const IQelCharacterProperties* ascii_properties() { return nullptr; }
const IQelCharacterProperties* no_case_properties() { return nullptr; }

bool can_convert_to_utf8(uint32_t) { return false; }

}  // namespace QelMbcsBuiltins
