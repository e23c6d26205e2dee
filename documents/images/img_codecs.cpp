/*
 * Chooses an image decoder by the first bytes of the data and moves images between files and
 * memory. Reading loads the whole file, detects the format from its content, not from the file
 * name, and passes the bytes to the matching decoder. Writing encodes to PNG in memory first, then
 * fills a temporary file and renames it over the target. Failures are returned as false with a
 * code and message in SImageError; one wrapper turns them into an exception.
 */
#include "documents/images/img_codecs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

namespace QxImagesDiff {

// One row per known format with its short name and MIME type; unknown has no row.
const SImageFormat kImageFormats[6] = {
    {EImageFormat::bmp, "bmp", "image/x-bmp"}, {EImageFormat::png, "png", "image/png"},
    {EImageFormat::jpeg, "jpg", "image/jpeg"}, {EImageFormat::gif, "gif", "image/gif"},
    {EImageFormat::pnm, "pnm", "image/pnm"},   {EImageFormat::tiff, "tif", "image/tiff"},
};

EImageFormat detect_image_format(const uint8_t* d, size_t n) {
  // The length is passed explicitly because the TIFF signatures contain a zero byte. It is
  // compared with n first, so short or empty data is not read past its end.
  auto starts = [&](const char* magic, size_t len) { return n >= len && std::memcmp(d, magic, len) == 0; };
  if (starts("BM", 2)) {
    return EImageFormat::bmp;
  }
  if (starts("\x89PNG\r\n\x1a\n", 8)) {
    return EImageFormat::png;
  }
  if (starts("\xff\xd8\xff", 3)) {
    return EImageFormat::jpeg;
  }
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) {
    return EImageFormat::gif;
  }
  // P and a digit alone are weak evidence, so the byte after them must be whitespace or the start
  // of a comment. Text such as P1x stays unknown.
  if (n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' &&
      (d[2] == ' ' || d[2] == '\t' || d[2] == '\n' || d[2] == '\r' || d[2] == '#')) {
    return EImageFormat::pnm;
  }
  if (starts("II*\0", 4) || starts("MM\0*", 4)) {
    return EImageFormat::tiff;
  }
  return EImageFormat::unknown;
}

bool decode_image(const uint8_t* data, size_t size, QxImage& image, SImageError& error) {
  switch (detect_image_format(data, size)) {
    case EImageFormat::bmp:
      return decode_bmp(data, size, image, error);
    case EImageFormat::png:
      return decode_png(data, size, image, error);
    case EImageFormat::jpeg:
      return decode_jpeg(data, size, image, error);
    case EImageFormat::gif:
      return decode_gif(data, size, image, error);
    case EImageFormat::pnm:
      return decode_pnm(data, size, image, error);
    case EImageFormat::tiff:
      return decode_tiff(data, size, image, error);
    // Leaves the switch for the common failure below, which also clears whatever image held
    // before.
    case EImageFormat::unknown:
      break;
  }
  image.destroy();
  error = {QEL_ERR_BAD_FORMAT, "unknown image format"};
  return false;
}

namespace {

// Reads errno, so it has to be called before another system call can change it. Returns false so
// that callers can return its result directly.
bool system_failure(SImageError& error, const char* what, const std::string& path) {
  error = {QEL_ERR_FAILED, std::string(what) + " " + path + ": " + std::strerror(errno)};
  return false;
}

}  // namespace

bool read_image_file(const std::string& path, QxImage& image, SImageError& error) {
  image.destroy();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return system_failure(error, "cannot read", path);
  }
  std::vector<uint8_t> bytes;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  try {
    // The size is just a hint that saves reallocations. The loop reads until the end of the file,
    // so pipes and files that change size meanwhile are read too.
    if (ok && S_ISREG(st.st_mode)) {
      bytes.reserve(size_t(st.st_size));
    }
    uint8_t chunk[65536];
    while (ok) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      // A read interrupted by a signal is repeated and does not count as a failure.
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    error = {QEL_ERR_NO_MEMORY, "cannot read " + path + ": out of memory"};
    return false;
  }
  if (!ok) {
    // The message is built before close, which could overwrite errno.
    system_failure(error, "cannot read", path);
    ::close(fd);
    return false;
  }
  ::close(fd);
  return decode_image(bytes.data(), bytes.size(), image, error);
}

// For callers that work with exceptions: the code and the UTF-8 message of SImageError move into a
// QelError.
QxImage read_image_file_or_raise(const std::string& path) {
  QxImage image;
  SImageError error;
  if (!read_image_file(path, image, error)) {
    throw QelError(error.code, QelDescStr(error.message.c_str(), int64_t(error.message.size()), QelEncoding::utf8));
  }
  return image;
}

bool write_png_file(const QxImage& image, const std::string& path, SImageError& error) {
  std::vector<uint8_t> bytes;
  if (!encode_png(image, bytes, error)) {
    return false;
  }
  // The temporary file lies in the directory of the target, so rename stays within one file system
  // and replaces the target in one step. Readers see the old file or the complete new one.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return system_failure(error, "cannot write", path);
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // write may take fewer bytes than offered, so the loop goes on from done until everything is
    // written.
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    ok = put > 0;
    done += ok ? size_t(put) : 0;
  }
  // mkstemp creates the file readable by its owner alone, so the mode is widened. fsync puts the
  // data on disk before the rename makes it visible under path.
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // The error text is made before unlink, which could change errno.
    system_failure(error, "cannot write", path);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace QxImagesDiff
