#pragma once
// The content guess of UTF encodings over a text that comes in pieces.
#include <cstdint>
#include <functional>

// Hands out the bytes of a text from an offset: the number it put into the
// buffer, fewer than asked only where the text ends (or cannot be read).
using QelPieceReader = std::function<uint64_t(uint64_t offset, uint8_t* buffer, uint64_t count)>;

// QelMbcsTool::detect_utf of a text of length bytes that read gives in
// pieces, with the same answer as over the whole text while holding one
// piece of piece_size bytes: each candidate that detect_utf would try walks
// the text from its start in turn. A short read ends the text where it
// stops.
uint32_t qel_detect_utf_in_pieces(uint64_t length, uint32_t preferred, const QelPieceReader& read,
                                  uint64_t piece_size = uint64_t{1} << 20);
