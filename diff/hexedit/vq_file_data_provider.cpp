// Positional reads of a file for the hexadecimal editor.
#include "diff/hexedit/vq_file_data_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_system_error.h"

namespace VqBinary {

namespace {

QelError file_error(int error_number, const std::string& path) {
  return qel_system_error(error_number, QelDescStr(path.c_str(), int64_t(path.size()), QelEncoding::utf8));
}

}  // namespace

FileDataProvider::FileDataProvider(const std::string& path) : m_path(path) {
  m_descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_descriptor < 0) throw file_error(errno, m_path);
  try {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    reload();
  } catch (...) {
    ::close(m_descriptor);
    throw;
  }
}

FileDataProvider::~FileDataProvider() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

// Compares lengths only: a change of content that keeps the length tells the listeners nothing.
void FileDataProvider::reload() {
  struct stat status {};
  if (::fstat(m_descriptor, &status) != 0) throw file_error(errno, m_path);
  const uint64_t length = uint64_t(status.st_size);
  if (length == m_length) return;
  const uint64_t before = m_length;
  // Stored before anyone is told, so a listener that reads during the notice is checked against
  // the new length.
  m_length = length;
  // A listener may leave the set while it is told.
  const std::vector<DataEvents*> listeners(m_listeners.begin(), m_listeners.end());
  for (DataEvents* listener : listeners)
    if (m_listeners.count(listener)) listener->data_changed(0, before, length);
}

void FileDataProvider::read(uint64_t position, uint32_t count, uint8_t* buffer) {
  ++m_read_calls;
  m_bytes_asked += count;
  m_largest_read = std::max<uint64_t>(m_largest_read, count);
  if (count == 0) return;
  // Subtracting instead of adding position and count avoids an overflow that could let a bad range
  // through.
  if (position > m_length || m_length - position < count)
    throw QelError(QEL_ERR_MALFORMED, u"the file holds fewer bytes than asked for");
  uint32_t done = 0;
  // pread may return fewer bytes than asked for, so the loop goes on with the rest.
  while (done < count) {
    const ssize_t n = ::pread(m_descriptor, buffer + done, count - done, off_t(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw file_error(errno, m_path);
    }
    if (n == 0) throw QelError(QEL_ERR_MALFORMED, u"the file holds fewer bytes than asked for");  // it shrank
    done += uint32_t(n);
  }
}

void FileDataProvider::replace(uint64_t, uint64_t, const std::vector<uint8_t>&) {
  throw QelError(QEL_ERR_ACCESS_DENIED, u"the file is shown read-only");
}

}  // namespace VqBinary
