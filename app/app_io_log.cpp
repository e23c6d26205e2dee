#include "app/app_io_log.h"

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"

namespace {

// The record's text as the toolkit formats it, without a time of its own:
// the line's time stamp is written by the log itself.
class UntimedFormatter final : public wxLogFormatter {
 protected:
  wxString FormatTimeMS(wxLongLong_t /*msec*/) const override { return wxString(); }
};

}  // namespace

VqIOLog::VqIOLog(CQELIODesc* descriptor, bool owns, bool mark)
    : m_stream(descriptor, owns),
      m_position(&m_stream, m_stream.window_start()),
      m_writer(&m_position, QelEncoding::utf8, mark) {
  delete SetFormatter(new UntimedFormatter);
}

VqIOLog::~VqIOLog() {
  QelLocker locker(m_lock);
  locker.enter();
  m_stream.flush_buffer(false);
}

void VqIOLog::DoLogText(const wxString& text) {
  wxString stamp;
  wxLog::TimeStamp(&stamp);
  QelLocker locker(m_lock);
  locker.enter();
  m_writer.write(QelDescStr(stamp));
  try {
    // Taken as the toolkit holds it, so that the one strict conversion to
    // UTF-8 sees every character (a lone surrogate included).
    m_writer.write(QelDescStr(text, QelEncoding::utf32), true);
  } catch (const QelError& error) {
    // A character that would be lost, or one that is no character at all
    // (a lone surrogate): this line loses its text, nothing else.
    if (error.code() != QEL_ERR_CHAR_LOST && error.code() != QEL_ERR_INVALID_CHAR) {
      m_stream.flush_buffer(false);
      throw;
    }
    QelError::clear_thread_description();
  }
  // Each line reaches the descriptor at once; a failing descriptor keeps
  // its failure in the stream's status.
  m_stream.flush_buffer(false);
}
