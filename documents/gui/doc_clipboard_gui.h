#pragma once
// The clipboard hooks of documents/doc_clipboard.h over wxTheClipboard:
// texts written as the toolkit's text data object, and the clipboard's
// text read back (GTK hands it as UTF-8). The GUI program installs them at
// start-up; the windowless program has none.
void qx_install_clipboard_text_hooks();
