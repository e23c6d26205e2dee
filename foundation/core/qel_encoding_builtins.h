#pragma once
// What the built-in encoding descriptors are made of: the shared code-point
// iterators and character-property sets, and the probe of convertibility.
#include <cstdint>

class IQelCharacterProperties;
class IQelCPIteratorBase;

namespace QelMbcsBuiltins {

const IQelCPIteratorBase* sbcs_iterator();
const IQelCPIteratorBase* utf8_iterator();
const IQelCPIteratorBase* utf16_iterator(bool other_order);
const IQelCPIteratorBase* utf32_iterator(bool other_order);
const IQelCPIteratorBase* unknown_mbcs_iterator();

const IQelCharacterProperties* unicode_properties();
const IQelCharacterProperties* latin1_properties();
const IQelCharacterProperties* ascii_properties();
const IQelCharacterProperties* no_case_properties();

// Whether a strict conversion context from the encoding to UTF-8 exists
// (search level 3).
bool can_convert_to_utf8(uint32_t encoding);

}  // namespace QelMbcsBuiltins
