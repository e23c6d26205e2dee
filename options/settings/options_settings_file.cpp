// The safe writing of settings files.
#include "options/settings/options_settings_file.h"

#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_os.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_object_model.h"

namespace {

// The code of a thrown error that is no QelError; allocation failures go on.
int32_t code_of_foreign_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    QelError::clear_thread_description();
    return QEL_ERR_FAILED;
  }
}

// A written stream that is dropped by the discarding close unless it was
// committed: the old file stays as it was.
class StagedStream {
 public:
  explicit StagedStream(QelSmartPtr<IQxDCFileStream> stream) : m_stream(std::move(stream)) {}
  StagedStream(const StagedStream&) = delete;
  StagedStream& operator=(const StagedStream&) = delete;
  ~StagedStream() {
    if (!m_stream) return;
    // The first failure is the one reported: its description stays.
    const QelError::Description kept = QelError::get_thread_description();
    try {
      static_cast<void>(m_stream->Abandon());
    } catch (...) {
    }
    QelError::set_thread_description(kept);
  }
  IQxDCFileStream* operator->() const { return m_stream.get(); }
  IQxDCFileStream* get() const { return m_stream.get(); }
  // The committing close puts the hidden file in place.
  int32_t commit() {
    QelSmartPtr<IQxDCFileStream> stream = std::move(m_stream);
    return stream->Commit().code();
  }

 private:
  QelSmartPtr<IQxDCFileStream> m_stream;
};

// A new file beside the target (put in place by commit), taking the
// template's mode when there is no old file.
QelSmartPtr<IQxDCFileStream> create_staged(const QxUrlPtr& url, IQxDCVFSUrl* attribute_template) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  url->get_file_system(file_system);
  if (!file_system) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  QelSmartPtr<IQxDCFileStream> stream;
  file_system->create_file(url.get(), QxOpenMode::kWrite | QxOpenMode::kCreateAlways | QxOpenMode::kAutoAbort, 0,
                           &vq_no_user_interface(), &stream, attribute_template);
  if (!stream) QelError::raise(QEL_ERR_INCONSISTENT);
  return stream;
}

// What a serializer writes, gathered in memory in order.
class CollectedBytes final : public CQELIODesc {
 public:
  bool IsSeekable() const override { return false; }
  QelError Write(const void* buffer, uint64_t count, uint64_t* written) override {
    m_bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    if (written) *written = count;
    return QelError(QEL_OK);
  }
  QelError Flush() override { return QelError(QEL_OK); }
  QelError Sync() override { return QelError(QEL_OK); }
  QelError Close() override { return QelError(QEL_OK); }
  const std::string& bytes() const noexcept { return m_bytes; }

 private:
  std::string m_bytes;
};

// Whether the regular file at the path holds exactly these bytes (false when
// it cannot be read whole).
bool file_holds(const QelDescStr& path, const std::string& bytes) {
  std::string name;
  if (qel_native_path_bytes(path, name) != QEL_OK) return false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == bytes.size();
  std::string held;
  if (same) {
    held.resize(bytes.size() + 1);
    size_t filled = 0;
    for (;;) {
      const ssize_t n = ::read(fd, held.data() + filled, held.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
      if (filled == held.size()) break;
    }
    held.resize(filled);
    same = held == bytes;
  }
  ::close(fd);
  return same;
}

void log_backup(const QelDescStr& file, const QelDescStr& backup) {
  wxString message =
      qel_translate(u"The settings file $0 was not read whole: it was copied to $1 before being replaced.")
          .to_wx_string();
  message.Replace("$0", file.to_wx_string());
  message.Replace("$1", backup.to_wx_string());
  wxLogWarning("%s", message);
}

}  // namespace

int32_t create_settings_folders(const QelDescStr& folder) {
  return QelFileSystem::create_directories(folder, true, true, kSettingsFolderPermissions).code();
}

int32_t write_settings_xml_file(const QelDescStr& path, const std::function<int32_t(XmlSerializer&)>& write_document) {
  try {
    // The document is made in memory first: a file that holds these bytes
    // already is left alone (most runs change no setting, and each write
    // waits for the disk twice).
    CollectedBytes collected;
    int32_t result = QEL_OK;
    {
      QelByteStream bytes(&collected, false);
      XmlSerializer serializer;
      serializer.start_output(&bytes, 0, true);
      result = write_document(serializer);
      if (!qel_is_error(result)) {
        bytes.flush();
        result = bytes.get_status().code();
      }
      if (qel_is_error(result)) bytes.discard_window();
    }
    if (qel_is_error(result)) return result;
    if (file_holds(path, collected.bytes())) return QEL_OK;
    StagedStream stream(create_staged(make_local_url(path, false), nullptr));
    const QelError written = stream->WriteExactly(collected.bytes().data(), collected.bytes().size());
    if (qel_is_error(written.code())) return written.code();
    return stream.commit();
  } catch (const QelError& error) {
    return error.code();
  } catch (...) {
    return code_of_foreign_exception();
  }
}

int32_t copy_settings_file_safely(const QelDescStr& source_path, const QelDescStr& copy_path) {
  try {
    const QxUrlPtr source = make_local_url(source_path, false);
    const QxUrlPtr copy = make_local_url(copy_path, false);
    QelSmartPtr<IQxDCFileSystemItem> item = source->bind();
    IQxDCFile* file = item ? item->get_file() : nullptr;
    if (!file) {
      QelError::clear_thread_description();
      return QEL_ERR_NOT_FOUND;
    }
    QelSmartPtr<IQxDCFileStream> input;
    file->open(input, QxOpenMode::kRead | QxOpenMode::kOpenExisting | QxOpenMode::kShareRead,
               &vq_no_user_interface(), nullptr);
    if (!input) QelError::raise(QEL_ERR_INCONSISTENT);
    StagedStream output(create_staged(copy, source.get()));
    uint64_t copied = 0;
    const QelError moved = output->copy_from(*input, ~uint64_t{0}, &copied);
    if (qel_is_error(moved.code())) return moved.code();
    return output.commit();
  } catch (const QelError& error) {
    return error.code();
  } catch (...) {
    return code_of_foreign_exception();
  }
}

int32_t back_up_unread_settings_file(const QelDescStr& path) {
  QelDescStr backup(path);
  if (!backup.append_converted_units(QEL_STR(u".bak"), 0, -1)) throw std::bad_alloc();
  const int32_t result = copy_settings_file_safely(path, backup);
  if (result == QEL_ERR_NOT_FOUND) return QEL_OK;
  if (qel_is_error(result)) return result;
  log_backup(path, backup);
  return QEL_OK;
}
