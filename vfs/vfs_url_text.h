#pragma once
// Whole texts of the files behind URLs, on any file system: read with
// byte-order-mark and content detection, written in a chosen encoding with
// or without a mark. Both answer result codes and never throw.
#include <cstdint>
#include <functional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/vfs_object_model.h"

// Reads the file (open mode 545) into text, in the encoding finally used.
// encoding 0xFFFF: the system's ANSI code page. With detect a byte-order
// mark is recognised and skipped (bom_present) and, without one, the
// content may choose the encoding; without detect the encoding is used as
// it is. at_most bytes after the mark are decoded (-1: all).
// QEL_ERR_NOT_FOUND without a URL or item, QEL_ERR_WRONG_TYPE for an item
// that is no file; else the opening's, the reader's or the stream's code.
[[nodiscard]] QelError load_url_text(IQxDCVFSUrl* url, VqUserInterface* ui, QelDescStr& text, uint32_t encoding,
                                     bool detect, bool& bom_present, int64_t at_most = -1);

// Writes the text in the encoding (0xFFFF: the text's own), the mark first
// when asked, to the file made by the URL's file system's create_file with
// open_mode (callers pass 10, 11 or 19). The whole text is converted
// strictly before the file is touched: a character the encoding cannot
// hold gives QEL_ERR_CHAR_LOST and leaves the file as it was. The mark
// and the converted text go to the stream in one write each. A failure
// after the file was made, an exception among them, closes it by the
// discarding close, so a file system that writes beside the target keeps
// the old file. QEL_ERR_INVALID_PARAMETER without a URL or file system;
// QEL_ERR_NO_MEMORY when memory runs out (std::bad_alloc), QEL_ERR_FAILED
// for any other exception that is no QelError.
[[nodiscard]] QelError save_url_text(IQxDCVFSUrl* url, VqUserInterface* ui, const QelDescStr& text,
                                     uint32_t encoding, bool write_bom, uint32_t open_mode);

// For tests: a hook run by save_url_text at each step named here, which may
// throw as a failing step would (an empty function: none).
enum class SaveTextStep {
  converting,  // before the text is converted, no file made yet
  written,     // every byte written to the stream, before it is closed
};
void set_save_url_text_hook(std::function<void(SaveTextStep)> hook);
