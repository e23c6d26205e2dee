#pragma once
// Opening a source as a file of the desktop: the rule that sends a target
// to the browser rather than to the program associated with its file type.
// The operation itself is the document base's
// (QxBvDocument::open_with_associated_application); the application's
// browser and launch services do the opening.
#include "foundation/core/qel_desc_str.h"

// True for the MIME types "text/html" and "text/xml", else for a URL text
// whose scheme (the text before its first "://") is not "file"; every
// comparison exact, so "TEXT/HTML" or "File://" do not match.
bool qx_should_open_in_browser(const QelDescStr& url_text, const QelDescStr& mime_type);
