#pragma once
// The clipboard as documents use it for plain texts (rejected hunks of a
// patch import, patches read from it): through a writer and a reader the
// GUI installs. The windowless program and the headless tools have
// neither, so a copy fails there and its caller logs it.
#include <functional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

using QxTextClipboardWriter = std::function<QelError(const QelDescStr& text)>;
// Fills text and sets offered when the clipboard holds text; a clipboard
// that cannot be opened is the reader's failure.
using QxTextClipboardReader = std::function<QelError(QelDescStr& text, bool& offered)>;

// Install (or, empty, remove) the writer and the reader; any thread.
void qx_set_text_clipboard_writer(QxTextClipboardWriter writer);
void qx_set_text_clipboard_reader(QxTextClipboardReader reader);
// The text on the clipboard as plain text: the writer's answer, or
// QEL_ERR_NOT_SUPPORTED "there is no clipboard" without a writer.
[[nodiscard]] QelError qx_copy_text_to_clipboard(const QelDescStr& text);
// The clipboard's text (offered false and the text empty when it holds
// none): the reader's answer, or QEL_ERR_BAD_STATE "could not open the
// clipboard" (translated) without a reader.
[[nodiscard]] QelError qx_read_text_from_clipboard(QelDescStr& text, bool& offered);
