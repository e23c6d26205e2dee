#pragma once
// Whether a number names an encoding of this system, for the readers of
// numbers that come from outside (a file, a peer) before such a number
// labels any text.
#include <cstdint>

// True for unspecified (0xFFFF), the foundation's own identifiers (42,
// 65537-65568) and those with a name (the name table, an installed code
// page). Never from 0x20000 up: there a string's encoding word is the
// address of a descriptor, not an identifier.
[[nodiscard]] bool qel_is_known_encoding(uint32_t encoding);

// The rows of the table of known encodings (the described ones, in
// identifier order): how many, and the identifier of a row (0xFFFF past the
// end).
uint32_t qel_known_encoding_count();
uint32_t qel_known_encoding_at(uint32_t index);
