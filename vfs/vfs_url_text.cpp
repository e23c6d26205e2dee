// Whole texts of the files behind URLs.
#include "vfs/vfs_url_text.h"

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"

namespace {

// The conversion flag of texts that must not lose a character.
constexpr uint32_t kStrictConversion = 1;

QelError load_steps(IQxDCVFSUrl* url, VqUserInterface* ui, QelDescStr& text, uint32_t encoding, bool detect,
                    bool& bom_present, int64_t at_most) {
  QelSmartPtr<IQxDCFileSystemItem> item = url ? url->bind() : nullptr;
  if (!item) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_NOT_FOUND);
  }
  IQxDCFile* file = item->get_file();
  if (!file) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_WRONG_TYPE);
  }
  QelSmartPtr<IQxDCFileStream> stream;
  file->open(stream, QxOpenMode::kRead | QxOpenMode::kOpenExisting | QxOpenMode::kShareRead, ui, nullptr);
  if (!stream) QelError::raise(QEL_ERR_INCONSISTENT);
  QelByteStream bytes(stream.get(), false);
  const uint64_t count = at_most < 0 ? QelTextStreamReader::kEverything : static_cast<uint64_t>(at_most);
  return qel_read_text_stream(bytes, text, encoding, detect, &bom_present, count);
}

// Writes the converted bytes and closes: the discarding close on any
// failure, so that nothing partial is put in place.
QelError write_and_close(IQxDCFileStream& stream, const QelDescStr& converted, uint32_t target, bool write_bom,
                         uint32_t open_mode) {
  QelError written(QEL_OK);
  try {
    QelByteStream bytes(&stream, false);
    QelByteStreamIter at(&bytes, bytes.window_start());
    QelTextStreamWriter writer(&at, target, write_bom, kStrictConversion, false, 0);
    writer.write(converted);
    bytes.flush();
    written = bytes.get_status();
    if (qel_is_error(written.code())) bytes.discard_window();
  } catch (const QelError& e) {
    written = e;
  }
  if (qel_is_error(written.code())) {
    QelError::Description kept = QelError::get_thread_description();
    static_cast<void>(stream.Abandon());
    QelError::set_thread_description(kept);
    return written;
  }
  // A stream opened to drop what a plain close leaves is kept by the
  // committing close.
  return (open_mode & QxOpenMode::kAutoAbort) ? stream.Commit() : stream.Close();
}

QelError save_steps(IQxDCVFSUrl* url, VqUserInterface* ui, const QelDescStr& text, uint32_t encoding,
                    bool write_bom, uint32_t open_mode) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  if (url) url->get_file_system(file_system);
  if (!file_system) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_INVALID_PARAMETER);
  }
  // Converted before the file is made: a text that cannot be written must
  // not cost the file its old content.
  const uint32_t target = encoding == QelEncoding::unspecified ? text.get_encoding() : encoding;
  QelDescStr converted(text);
  int32_t code = converted.convert(target, kStrictConversion);
  if (code == QEL_ERR_INVALID_CHAR) {
    // The strict conversion does not tell a character the target lacks
    // from a broken source: a source that converts to UTF-32 is whole.
    QelDescStr whole(text);
    if (!qel_is_error(whole.convert(QelEncoding::utf32, kStrictConversion))) code = QEL_ERR_CHAR_LOST;
  }
  if (qel_is_error(code)) {
    QelError::clear_thread_description();
    QelError::raise(code);
  }

  QelSmartPtr<IQxDCFileStream> stream;
  QelSmartPtr<IQxDCFileSystemItem> item = file_system->create_file(url, open_mode, 0, ui, &stream, nullptr);
  if (!stream) QelError::raise(QEL_ERR_INCONSISTENT);
  return write_and_close(*stream, converted, target, write_bom, open_mode);
}

}  // namespace

QelError load_url_text(IQxDCVFSUrl* url, VqUserInterface* ui, QelDescStr& text, uint32_t encoding, bool detect,
                       bool& bom_present, int64_t at_most) {
  bom_present = false;
  try {
    return load_steps(url, ui, text, encoding, detect, bom_present, at_most);
  } catch (const QelError& e) {
    return e;
  }
}

QelError save_url_text(IQxDCVFSUrl* url, VqUserInterface* ui, const QelDescStr& text, uint32_t encoding,
                       bool write_bom, uint32_t open_mode) {
  try {
    return save_steps(url, ui, text, encoding, write_bom, open_mode);
  } catch (const QelError& e) {
    return e;
  }
}
