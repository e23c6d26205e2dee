#pragma once
// The envelope of saved documents (merge status files ".zphs", merge
// templates ".zpht") and of XML reports, which QxBivaneDocument writes
// (write_document_header) and reads (load_start_options):
//
//   <comparison-status|comparison-template|comparison-export
//       class="<run-time class>" version="3.0" date="...">
//     <start-options|metadata gui-type="<kind key>">
//       <left|right|ancestor|result ...description... mime-type="...">
//         <last-metadata .../>
//       </...>
//     </...>
//     ...the document's own part...
//   </...>
//
// In status files and templates the date is the OLE Automation date as the
// serializer writes doubles (16 hexadecimal digits) and members keep their
// compact form; reports write every member readably, the date as text, and
// source URLs without user or password. Only "start-options" is read back.
#include "documents/doc_bivane_document.h"

// The URL itself when its text names no user information; otherwise a URL
// made from its text without user and password, or none when that makes
// no URL.
QxUrlPtr qx_url_without_credentials(IQxDCVFSUrl* url);
