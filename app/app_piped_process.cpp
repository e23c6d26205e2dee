/*
 * Gathers a child's standard error as raw bytes, cuts it into lines and hands the outcome to the
 * owner once. pump_streams fills m_error_bytes, read_error_line moves complete lines into m_lines,
 * and on_terminate takes what is left. check_end and terminate both finish through on_terminate,
 * where m_reported makes a repeated notice do nothing.
 */
#include "app/app_piped_process.h"

#include "foundation/core/qel_encoding.h"

namespace {

bool is_valid_utf8(const std::string& bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t extra;
    uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    // The shifted mask keeps the lead byte's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and adding
    // 0x29 below it gives 0xE9.
    uint32_t cp = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

QelDescStr qx_decode_process_text(const std::string& bytes) {
  if (bytes.empty()) return QelDescStr();
  return QelDescStr(bytes.c_str(), static_cast<int64_t>(bytes.size()),
                    is_valid_utf8(bytes) ? QelEncoding::utf8 : QelEncoding::cp1252);
}

int32_t QxPipedProcess::launch(const std::vector<std::string>& argv, QelDescStr& launch_log) {
  std::string error;
  const int32_t pid = start(argv, nullptr, error);
  if (pid == 0) launch_log = qx_decode_process_text(error);
  return pid;
}

void QxPipedProcess::pump_streams() {
  if (m_child.pid() <= 0) return;
  char buffer[1024];
  while (m_child.read_output(buffer, sizeof buffer) > 0) {
  }
  for (;;) {
    const int64_t n = m_child.read_error(buffer, sizeof buffer);
    if (n <= 0) break;
    m_error_bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Lines are cut from bytes before decoding, so a character split between two reads is whole again
// by then. Each line picks its encoding on its own.
bool QxPipedProcess::read_error_line() {
  const size_t end = m_error_bytes.find('\n');
  if (end == std::string::npos) return false;
  size_t length = end;
  if (length > 0 && m_error_bytes[length - 1] == '\r') --length;
  m_lines.push_back(qx_decode_process_text(m_error_bytes.substr(0, length)));
  m_error_bytes.erase(0, end + 1);
  return true;
}

bool QxPipedProcess::check_end() {
  if (m_reported) return true;
  pump_streams();
  if (!m_child.check_exit()) return false;
  // What the child wrote before it ended is in the pipes already.
  pump_streams();
  on_terminate(static_cast<int32_t>(m_child.pid()), m_child.exit_code());
  return true;
}

void QxPipedProcess::terminate() {
  if (m_reported) return;
  m_child.terminate_group();
  on_terminate(static_cast<int32_t>(m_child.pid()), m_child.exit_code());
}

void QxPipedProcess::on_terminate(int32_t pid, int32_t status) {
  if (m_reported) return;
  m_reported = true;
  while (read_error_line()) {
  }
  // Text after the last newline still counts as a line.
  if (!m_error_bytes.empty()) m_lines.push_back(qx_decode_process_text(m_error_bytes));
  m_error_bytes.clear();
  if (m_output) {
    QelDescStr joined;
    bool first = true;
    for (const QelDescStr& line : m_lines) {
      if (!first) joined += QEL_STR(u"\n");
      joined += line;
      first = false;
    }
    QelLocker locker(qx_process_lock());
    locker.enter();
    *m_output = joined;
  }
  // The constructor gives the base no owner's process pointer, so this notice records the outcome
  // without deleting the object, and check_end can be called again.
  QxProcess::on_terminate(pid, status);
}
