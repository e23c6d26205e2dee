#pragma once
// The size of the pieces in which text streams walk a text they do not hold
// whole: a writer's copy through a conversion context for whole texts only,
// and a reader's probe of the encoding whose text nobody takes.
#include <cstdint>

// 0: the default, 1 MiB. With whole_texts every copy that converts goes the
// way of a context for whole texts. For tests: they set small pieces.
void qel_set_text_piece_size(uint64_t bytes, bool whole_texts = false);
