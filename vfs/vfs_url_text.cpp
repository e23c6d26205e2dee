// Whole texts of the files behind URLs.
#include "vfs/vfs_url_text.h"

#include <algorithm>
#include <new>
#include <utility>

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

std::function<void(SaveTextStep)>& save_hook() {
  static std::function<void(SaveTextStep)> hook;
  return hook;
}

void run_save_hook(SaveTextStep step) {
  if (save_hook()) save_hook()(step);
}

// The code of an exception that is no QelError.
int32_t code_of_foreign_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return QEL_ERR_NO_MEMORY;
  } catch (...) {
    return QEL_ERR_FAILED;
  }
}

// The file's bytes: the mark (when asked) and the text in the target
// encoding, which is the text's own storage when it is in that encoding.
struct EncodedText {
  uint8_t mark[8] = {};
  uint64_t mark_length = 0;
  QelDescStr body;
};

// The whole text converted strictly, in one pass into one buffer, before
// any file is touched.
int32_t encode_text(const QelDescStr& text, uint32_t target, bool write_bom, EncodedText& out) {
  run_save_hook(SaveTextStep::converting);
  out.body = text;
  int32_t code = out.body.convert(target, kStrictConversion);
  if (code == QEL_ERR_INVALID_CHAR) {
    // The strict conversion does not tell a character the target lacks
    // from a broken source: a source that converts to UTF-32 is whole.
    QelDescStr whole(text);
    if (!qel_is_error(whole.convert(QelEncoding::utf32, kStrictConversion))) code = QEL_ERR_CHAR_LOST;
  }
  if (qel_is_error(code)) return code;
  if (write_bom) {
    // The writer's mark of the encoding (none for most code pages).
    QelByteStream memory;
    QelByteStreamIter at(&memory, 0);
    QelTextStreamWriter writer(&at, target, true, kStrictConversion, false, 0);
    writer.write_signature();
    out.mark_length = std::min<uint64_t>(memory.raw_length(), sizeof out.mark);
    if (!memory.read_exactly_at(0, out.mark, out.mark_length)) return memory.status_code();
  }
  return QEL_OK;
}

// Writes the bytes in two calls at most (the mark, the text) and closes:
// the discarding close on any failure or exception, so that nothing
// partial is put in place whatever the open mode.
QelError write_and_close(IQxDCFileStream& stream, const EncodedText& bytes, uint32_t open_mode) {
  QelError written(QEL_OK);
  try {
    if (bytes.mark_length) written = stream.WriteExactly(bytes.mark, bytes.mark_length);
    if (!qel_is_error(written.code()) && bytes.body.byte_length())
      written = stream.WriteExactly(bytes.body.get_data(), bytes.body.byte_length());
    if (!qel_is_error(written.code())) written = stream.Flush();
    if (!qel_is_error(written.code())) run_save_hook(SaveTextStep::written);
  } catch (const QelError& e) {
    written = e;
  } catch (...) {
    QelError::clear_thread_description();
    written = QelError(code_of_foreign_exception());
  }
  if (qel_is_error(written.code())) {
    QelError::Description kept = QelError::get_thread_description();
    try {
      static_cast<void>(stream.Abandon());
    } catch (...) {
      // The first failure is the one reported.
    }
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
  EncodedText bytes;
  const int32_t code = encode_text(text, target, write_bom, bytes);
  if (qel_is_error(code)) {
    QelError::clear_thread_description();
    return QelError(code);
  }

  QelSmartPtr<IQxDCFileStream> stream;
  QelSmartPtr<IQxDCFileSystemItem> item = file_system->create_file(url, open_mode, 0, ui, &stream, nullptr);
  if (!stream) QelError::raise(QEL_ERR_INCONSISTENT);
  return write_and_close(*stream, bytes, open_mode);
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
  } catch (...) {
    // Out of memory before the file was made, or where the file system
    // made it: a stream it handed out was closed by the discarding close.
    QelError::clear_thread_description();
    return QelError(code_of_foreign_exception());
  }
}

void set_save_url_text_hook(std::function<void(SaveTextStep)> hook) { save_hook() = std::move(hook); }
