#include "extractor/extractor_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/stream.h>
#include <wx/zipstrm.h>

#include "extractor/extractor_output.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_system_error.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_os.h"

wxIMPLEMENT_DYNAMIC_CLASS(WxArchiveFormatExtractor, Extractor);

namespace {

// Bytes read from an entry and written at a time.
constexpr size_t kBlockSize = 64 * 1024;

using FolderDictionary = CQELDictionary<QelDescStr, bool>;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// The archive as a seekable stream with a small cache of aligned blocks.
// The zip reader goes back to the central directory at the end of the file
// for every entry and asks the length each time: the cache keeps the
// directory's block and the block being read, so that those seeks cost no
// system call, and the length is taken once.
class CachedFileStream final : public wxInputStream {
 public:
  CachedFileStream(std::unique_ptr<FILE, FileCloser> file, uint64_t length)
      : m_file(std::move(file)), m_fd(::fileno(m_file.get())), m_length(length) {
    for (Block& block : m_blocks) block.bytes.resize(kCacheBlock);
  }

  wxFileOffset GetLength() const override { return static_cast<wxFileOffset>(m_length); }
  bool IsSeekable() const override { return true; }

 protected:
  size_t OnSysRead(void* buffer, size_t size) override {
    if (m_position >= m_length) {
      m_lasterror = wxSTREAM_EOF;
      return 0;
    }
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size && m_position < m_length) {
      const Block* block = block_at(m_position);
      if (!block) {
        m_lasterror = wxSTREAM_READ_ERROR;
        break;
      }
      const uint64_t offset = m_position - block->start;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, block->length - offset));
      if (n == 0) break;  // the file became shorter than its length
      std::memcpy(out + done, block->bytes.data() + offset, n);
      done += n;
      m_position += n;
    }
    return done;
  }
  wxFileOffset OnSysSeek(wxFileOffset position, wxSeekMode mode) override {
    int64_t target = position;
    if (mode == wxFromCurrent) target += static_cast<int64_t>(m_position);
    if (mode == wxFromEnd) target += static_cast<int64_t>(m_length);
    if (target < 0) return wxInvalidOffset;
    m_position = static_cast<uint64_t>(target);
    return target;
  }
  wxFileOffset OnSysTell() const override { return static_cast<wxFileOffset>(m_position); }

 private:
  static constexpr size_t kCacheBlock = 64 * 1024;
  struct Block {
    uint64_t start = UINT64_MAX;
    uint64_t length = 0;
    uint64_t used = 0;
    std::vector<char> bytes;
  };

  // The cached block holding the position, read when it is not there into
  // the block used least recently; null when the read fails.
  const Block* block_at(uint64_t position) {
    const uint64_t start = position - position % kCacheBlock;
    Block* victim = &m_blocks[0];
    for (Block& block : m_blocks) {
      if (block.start == start && position < block.start + block.length) {
        block.used = ++m_clock;
        return &block;
      }
      if (block.used < victim->used) victim = &block;
    }
    victim->start = UINT64_MAX;
    size_t got = 0;
    while (got < kCacheBlock) {
      const ssize_t n = ::pread(m_fd, victim->bytes.data() + got, kCacheBlock - got, static_cast<off_t>(start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return nullptr;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0 || position >= start + got) return nullptr;
    victim->start = start;
    victim->length = got;
    victim->used = ++m_clock;
    return victim;
  }

  std::unique_ptr<FILE, FileCloser> m_file;
  int m_fd;
  uint64_t m_length;
  uint64_t m_position = 0;
  uint64_t m_clock = 0;
  Block m_blocks[2];
};

QelDescStr number_text(uint64_t value) { return QelDescStr(wxString::Format("%llu", (unsigned long long)value)); }

int32_t fail(int32_t code, const char16_t* pattern, const QelDescStr& parameter) {
  return QelError(code, QelDescStr(pattern), parameter).code();
}

// The folder as an absolute path with "." and ".." resolved, so that the
// joined entry paths, resolved the same way, can be compared with it.
CQELFileName resolved_folder(const CQELFileName& output) {
  CQELFileName folder;
  if (output.get_root_length(true) == 0) {
    folder = QelDescStr(wxGetCwd());
    if (!folder.normalize(output.get_path())) return output;
  } else {
    folder = output;
    if (!folder.normalize(QelDescStr())) return output;
  }
  return folder;
}

// Makes the folder, with its parents, the first time the extraction meets it.
int32_t ensure_folder(FolderDictionary& folders, const QelDescStr& path) {
  bool* created = folders.find_or_insert(path);
  if (*created) return QEL_OK;
  *created = true;
  return QelFileSystem::create_directories(path, true, true).code();
}

// Forced: whatever is at the path and is not a folder goes first, so that a
// link there is replaced rather than followed.
int32_t clear_the_way(const QelDescStr& path) {
  std::string bytes;
  const int32_t converted = qel_native_path_bytes(path, bytes);
  if (qel_is_error(converted)) return converted;
  struct stat info {};
  if (::lstat(bytes.c_str(), &info) != 0) return errno == ENOENT ? QEL_OK : qel_system_error(errno, path).code();
  if (S_ISDIR(info.st_mode)) return QEL_OK;  // the open fails on it
  if (::unlink(bytes.c_str()) != 0) return qel_system_error(errno, path).code();
  return QEL_OK;
}

}  // namespace

bool WxArchiveFormatExtractor::can_handle(const CQELFileName& name) {
  return lower_extension(name).compare(QelDescStr(u"zip")) == 0;
}

int32_t WxArchiveFormatExtractor::extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                          EOutputFormat format) {
  if (format != format_folder) {
    QelError::clear_thread_description();
    return QEL_ERR_NOT_SUPPORTED;
  }
  if (output.is_empty())
    return QelError(QEL_ERR_INVALID_PARAMETER, u"No destination folder given (--to)").code();
  const CQELFileName folder = resolved_folder(output);
  int32_t code = QelFileSystem::create_directories(folder, true, true).code();
  if (qel_is_error(code)) return code;

  // The zip reader logs what it finds wrong; the extractor reports it itself.
  const LoggingOff logging_off(true);
  // The zip reader turns every entry's DOS time into local time; without a
  // TZ the C library looks at /etc/localtime again at each conversion
  // (three stats an entry). The same zone named once is read once.
  ::setenv("TZ", ":/etc/localtime", 0);

  std::string input_bytes;
  code = qel_native_path_bytes(input, input_bytes);
  if (qel_is_error(code)) return code;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(input_bytes.c_str(), "rb"));
  if (!file) return qel_system_error(errno, input).code();
  struct stat input_info {};
  if (::fstat(::fileno(file.get()), &input_info) != 0) return qel_system_error(errno, input).code();
  if (S_ISDIR(input_info.st_mode)) return qel_system_error(EISDIR, input).code();

  // The stream closes the file from here on.
  CachedFileStream source(std::move(file), static_cast<uint64_t>(input_info.st_size));
  wxZipInputStream zip(source, wxConvLocal);

  FolderDictionary folders(11, false);
  *folders.find_or_insert(folder) = true;
  const int64_t folder_length = folder.length();
  uint64_t total_bytes = 0;
  uint64_t entry_count = 0;
  std::vector<char> block(kBlockSize);

  std::unique_ptr<wxZipEntry> entry;
  for (entry.reset(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
    if (++entry_count > m_limits.max_entries)
      return fail(QEL_ERR_BAD_FORMAT, u"The archive has more than $0 entries", number_text(m_limits.max_entries));
    const wxString name = entry->GetName(wxPATH_UNIX);
    wxString relative = name;
    relative.Replace("\\", "/");
    CQELFileName path = folder;
    const bool joined = path.normalize(QelDescStr(relative));
    if (!joined || folder.CommonPart(path, 3) != folder_length) {
      extractor_print(wxString::Format("Entry %s skipped, tryng to reach outside target directory\n", name));
      continue;
    }
    const QelDescStr parent = path.get_directory(false);
    if (!parent.is_empty()) {
      code = ensure_folder(folders, parent);
      if (qel_is_error(code)) return code;
    }
    if (entry->IsDir()) {
      code = ensure_folder(folders, path);
      if (qel_is_error(code)) return code;
      continue;
    }

    if (force) {
      code = clear_the_way(path);
      if (qel_is_error(code)) return code;
    }
    CQELFile out(path);
    code = out.open(output_open_mode(force)).code();
    if (qel_is_error(code)) return code;
    // The file being written goes when its entry cannot be had whole.
    const auto abandon = [&out](int32_t failure) {
      const QelSavedError why{QelError(failure)};
      (void)out.Abandon();  // the entry's own failure is the one reported
      return QelError(why).code();
    };
    for (;;) {
      zip.Read(block.data(), block.size());
      const size_t n = zip.LastRead();
      if (n == 0) break;
      total_bytes += n;
      if (total_bytes > m_limits.max_total_bytes)
        return abandon(fail(QEL_ERR_BAD_FORMAT, u"The archive unpacks to more than $0 bytes",
                            number_text(m_limits.max_total_bytes)));
      code = out.WriteExactly(block.data(), n).code();
      if (qel_is_error(code)) return abandon(code);
    }
    if (zip.GetLastError() == wxSTREAM_READ_ERROR)
      return abandon(fail(QEL_ERR_BAD_FORMAT, u"Entry $0 of the archive is damaged", QelDescStr(name)));
    code = out.Close().code();
    if (qel_is_error(code)) return code;
  }
  if (zip.GetLastError() != wxSTREAM_EOF)
    return fail(QEL_ERR_BAD_FORMAT, u"$0 is not a zip archive, or it is damaged", input.get_path());
  return QEL_OK;
}
