#include "documents/doc_open_source.h"

#include <string>

#include "documents/doc_app.h"
#include "documents/doc_document.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_os.h"

namespace {

std::u16string units_of(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  return std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2);
}

// A scheme before the first "://" that is not "file".
bool has_web_scheme(const std::u16string& url) {
  const size_t at = url.find(u"://");
  return at != std::u16string::npos && url.compare(0, at, u"file") != 0;
}

// A local file's URL text is "file://" and the raw path; the browser
// service reads a file URI, whose escapes it decodes. The ASCII characters
// that are not unreserved (but "/") are escaped, so that a name holding
// "%", a blank or "#" opens that file; other characters stay as they are.
QelDescStr file_uri_of(const std::u16string& path) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out = u"file://";
  for (char16_t c : path) {
    const bool plain = c >= 0x80 || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                       (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_' || c == u'~' || c == u'/';
    if (plain) {
      out += c;
    } else {
      out += u'%';
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    }
  }
  return QelDescStr(out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace

bool qx_should_open_in_browser(const QelDescStr& url_text, const QelDescStr& mime_type) {
  const std::u16string mime = units_of(mime_type);
  if (mime == u"text/html" || mime == u"text/xml") return true;
  return has_web_scheme(units_of(url_text));
}

QelSavedError QxBvDocument::get_mime_type(IQxDCVFSUrl* url, QelDescStr& mime_type) {
  mime_type = QelDescStr();
  if (!m_context) return qx_code_result(QEL_ERR_BAD_STATE);
  if (!url) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  CQELFileName path;
  url->get_path(path);
  return QelSavedError(m_context->get_mime_type(path.get_path().to_wide(), mime_type));
}

QelSavedError QxBvDocument::open_with_associated_application(IQxDCVFSUrl* url, const QelDescStr& verbs) {
  if (!m_context) return qx_code_result(QEL_ERR_BAD_STATE);
  if (!url) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  CQELFileName file_name;
  url->get_path(file_name);
  const QelDescStr path = file_name.get_path().to_wide();
  CQELFileName url_name;
  url->get_url_text(url_name);
  const QelDescStr url_text = url_name.get_path();

  // Without a type the lookup goes by the extension alone.
  QelDescStr mime_type;
  if (qel_is_error(get_mime_type(url, mime_type).code())) mime_type = QelDescStr();

  ALFindFileData info;
  const QelError read = QelFileSystem::get_file_info(path, info);
  bool folder = false;
  if (read.code() == QEL_OK) {
    folder = info.is_directory();
  } else if (!has_web_scheme(units_of(url_text))) {
    // A page of a web server has no local file to read; anything else
    // that cannot be read is not opened.
    return QelSavedError(read);
  }

  if (folder || qx_should_open_in_browser(url_text, mime_type)) {
    const std::u16string raw_path = units_of(path);
    const QelDescStr target = units_of(url_text) == u"file://" + raw_path ? file_uri_of(raw_path) : url_text;
    if (m_context->open_in_browser(target, folder)) return qx_code_result(QEL_OK);
    return QelSavedError(QelError(QEL_ERR_FAILED, qel_translate(u"Could not open $0"), path));
  }

  CQELList<QelDescStr> verb_list;
  verbs.split(verb_list, QEL_STR(u";"));
  QelDescStr command;
  QelError found = m_context->open_with_default_application(path, command, verb_list, QelDescStr());
  if (found.code() != QEL_OK && !mime_type.is_empty())
    found = m_context->open_with_default_application(path, command, verb_list, mime_type);
  if (found.code() != QEL_OK) return QelSavedError(found);

  QelDescStr reason;
  if (!m_context->launch_command(command, reason))
    return QelSavedError(QelError(QEL_ERR_FAILED, qel_translate(u"Could not execute command: $0"), command));
  return qx_code_result(QEL_OK);
}
