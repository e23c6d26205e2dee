// The safe writing of settings files.
#include "options/settings/options_settings_file.h"

#include <wx/log.h>

#include <new>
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
    StagedStream stream(create_staged(make_local_url(path, false), nullptr));
    int32_t result = QEL_OK;
    {
      QelByteStream bytes(stream.get(), false);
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
