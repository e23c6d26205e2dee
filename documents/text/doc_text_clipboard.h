#pragma once
// The clipboard as the text document writes texts to it (the rejected hunks
// of a patch import): through a writer the GUI installs. Batch runs and the
// headless tools have none, so a copy fails there and its caller logs it.
#include <functional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

using QxTextClipboardWriter = std::function<QelError(const QelDescStr& text)>;

// Installs (or, empty, removes) the writer; any thread.
void qx_set_text_clipboard_writer(QxTextClipboardWriter writer);
// The text on the clipboard as plain text: the writer's answer, or
// QEL_ERR_NOT_SUPPORTED "there is no clipboard" without a writer.
[[nodiscard]] QelError qx_copy_text_to_clipboard(const QelDescStr& text);
