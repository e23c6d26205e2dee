#pragma once
// One UTF-8 character as the styled text control decodes it, for the
// report printer's buffer and its XML text writer.
#include <cstddef>

// The bytes of the UTF-8 character at p (available > 0 bytes there) and,
// when code_point is given, its code point, by the foundation's strict
// decoding (UTF8IteratorBase::read_checked). A byte that starts no valid
// character (a stray continuation byte, an overlong form, a surrogate, a
// code point above U+10FFFF or a cut sequence) is one byte, reported as
// 0xDC80 plus the byte, as the control reports it.
int qx_utf8_character(const unsigned char* p, size_t available, int* code_point);
