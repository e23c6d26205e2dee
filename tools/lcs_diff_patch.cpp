// The patch modes of lcs_diff: writes the patch of two files, applies a
// patch to a file (the result and the rejected items), pretty-prints or
// compacts an XML file.
#include "tools/lcs_diff_patch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "diff/text/qel_patch.h"
#include "diff/text/qel_xml_pretty_print.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_array.h"

namespace {

// A file's bytes, mapped when it is a regular file, else read whole.
struct Mapped {
  // Holds the bytes when nothing could be mapped; bytes then points into this vector, so it must
  // not change after read().
  std::vector<char> copy;
  const char* bytes = "";
  size_t size = 0;
  void* mapped = nullptr;
  timespec modified{};
  Mapped() = default;
  // A copy would unmap the same region twice, and its bytes could point into the other object's
  // vector.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() {
    if (mapped) munmap(mapped, size);
  }
  bool read(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) == 0) modified = info.st_mtim;
    // mmap refuses a length of zero, so an empty file takes the read loop below. Pipes and devices
    // go there too, as their size says nothing about what they will deliver.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
      void* p = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        mapped = p;
        size = size_t(info.st_size);
        bytes = static_cast<const char*>(p);
        // The mapping stays valid after its descriptor is closed; the destructor ends it.
        close(fd);
        return true;
      }
    }
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) copy.insert(copy.end(), buffer, buffer + n);
    // close() may change errno, and callers print strerror(errno) when this returns false.
    const int saved = errno;
    close(fd);
    errno = saved;
    bytes = copy.data();
    size = copy.size();
    // The loop ends with 0 at the end of the input and with a negative count on an error, so bytes
    // gathered before an error still give false.
    return n == 0;
  }
  QelDescStr text() const { return QelDescStr::attached(bytes, int64_t(size), QelEncoding::utf8); }
};

// Output written to a file through a temporary beside it, renamed over it
// once all is written (a failed write leaves the file as it was), or to
// standard output. Small pieces are gathered in a buffer; large ones (the
// runs of a mapped file) go to the file as they are, without a copy.
class Output {
 public:
  // A null path becomes an empty one, which stands for standard output in the rest of the class.
  explicit Output(const char* path) : m_path(path ? path : "") {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { discard(); }

  void write(const void* data, size_t n) {
    // A failure sticks: later writes are dropped, and commit() reports the first error, so callers
    // need not check each write.
    if (m_failed || n == 0) return;
    if (n >= kDirect) {
      // What is buffered must go out first to keep the order. With 200 bytes waiting and a piece
      // of 70000 (kDirect is 65536), the 200 are written, then the piece.
      flush();
      put(data, n);
      return;
    }
    // Keeps the buffer within kBuffer, 1048576 bytes. With 1048000 held, a piece of 1000 would
    // make 1049000, so the buffer is emptied first and then holds just the 1000.
    if (m_buffer.size() + n > kBuffer) flush();
    m_buffer.append(static_cast<const char*>(data), n);
  }
  void write(const QelDescStr& text) {
    if (text.is_empty()) return;
    if (text.get_encoding() == QelEncoding::utf8) {
      write(text.get_data(), text.byte_length());
      return;
    }
    // The converted text need only live through this call, because write() either copies it into
    // the buffer or hands it to the system before returning.
    const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
    write(converted.get_data(), converted.byte_length());
  }
  // False with errno set when the output cannot be written whole.
  bool commit() {
    flush();
    // Opens the target even if no byte was written, so an empty result still gives an empty file
    // in place of the old one.
    if (!open_target()) m_failed = true;
    if (m_failed) {
      // Kept across discard(), whose close() and unlink() may overwrite errno.
      const int error = m_errno;
      discard();
      errno = error;
      return false;
    }
    if (m_path.empty()) return true;
    const int fd = m_fd;
    // Cleared before close(), so that the destructor cannot close the same descriptor number
    // again, whether or not the close succeeds.
    m_fd = -1;
    // Closing comes first because it can still report a write error; in that case the rename is
    // skipped and the old file stays.
    if (close(fd) != 0 || rename(m_temporary.c_str(), m_path.c_str()) != 0) {
      const int error = errno;
      unlink(m_temporary.c_str());
      m_temporary.clear();
      errno = error;
      return false;
    }
    // The temporary now has its final name. Forgetting the old one keeps discard() from trying to
    // unlink it.
    m_temporary.clear();
    return true;
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  static constexpr size_t kDirect = 1 << 16;

  bool open_target() {
    // The target is opened once, on the first real output or in commit(). After a failure it is
    // not tried again, so the first errno is the one kept.
    if (m_fd >= 0 || m_failed) return !m_failed;
    if (m_path.empty()) {
      m_fd = STDOUT_FILENO;
      return true;
    }
    // Beside the target, hence normally on the same file system, which rename() requires.
    m_temporary = m_path + ".lcs_diff.tmp";
    m_fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (m_fd < 0) {
      m_errno = errno;
      m_temporary.clear();
      return false;
    }
    return true;
  }
  void put(const void* data, size_t n) {
    if (!open_target()) {
      m_failed = true;
      return;
    }
    const char* p = static_cast<const char*>(data);
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. A call
    // interrupted by a signal before writing anything is repeated.
    while (n > 0) {
      const ssize_t done = ::write(m_fd, p, n);
      if (done < 0) {
        if (errno == EINTR) continue;
        m_errno = errno;
        m_failed = true;
        return;
      }
      p += done;
      n -= size_t(done);
    }
  }
  void flush() {
    if (!m_buffer.empty()) put(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
  }
  // An output not committed leaves no temporary behind.
  void discard() {
    // Standard output belongs to the process and is left open; only a descriptor opened here is
    // closed.
    if (m_fd >= 0 && m_fd != STDOUT_FILENO) close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) unlink(m_temporary.c_str());
    m_temporary.clear();
  }

  std::string m_path;
  std::string m_temporary;
  std::string m_buffer;
  int m_fd = -1;
  bool m_failed = false;
  int m_errno = 0;
};

// Returns 2, the exit status for trouble, so that callers can report and return in one statement.
int trouble(const char* what, const char* path) {
  std::fprintf(stderr, "lcs_diff: %s: %s\n", path, what);
  return 2;
}

int failed(const QelSavedError& error, const char* doing) {
  const QelDescStr message = error.get_message(true).get_converted(QelEncoding::utf8, 0);
  // The message is printed by its length, so it does not have to end in a zero byte.
  std::fprintf(stderr, "lcs_diff: %s failed (error %d): %.*s\n", doing, int(error.code()),
               int(message.byte_length()), reinterpret_cast<const char*>(message.get_data()));
  return 2;
}

bool load_lines(const Mapped& file, QelTextArray& array, const char* path) {
  if (const int32_t code = array.load(file.text())) {
    std::fprintf(stderr, "lcs_diff: %s: cannot read the lines (error %d)\n", path, int(code));
    return false;
  }
  return true;
}

// atoi reads up to a zero byte, not to the end of the view. This works because arg covers a whole
// argv string, so its tail is terminated. "--context=5" gives 5; a tail that does not start with a
// number gives 0.
int32_t number_of(std::string_view arg, std::string_view name) { return std::atoi(arg.substr(name.size()).data()); }

int usage() {
  std::fprintf(stderr,
               "usage: lcs_diff --write-patch=normal|context|unified [--context=N] [-o OUT] FILE0 FILE1\n"
               "       lcs_diff --apply-patch=PATCH [--reverse] [--detect-reversed] [--moves=N] [--reduction=N]\n"
               "                [--rejects=FILE] [-o OUT] FILE\n"
               "       lcs_diff --xml-pretty|--xml-compact [--untouched=NAMES] [--detect-untouched]\n"
               "                [--no-indent] [-o OUT] FILE\n");
  return 2;
}

int write_patch_mode(const std::string& format_name, int32_t context, const char* out_path,
                     const std::vector<const char*>& files) {
  if (files.size() != 2) return usage();
  // Stays -1 for a name that matches none of the three, which leads to the usage text; this relies
  // on the format constants not being negative.
  int32_t format = -1;
  if (format_name == "normal") format = QelUnixDiff::kFormatNormal;
  if (format_name == "context") format = QelUnixDiff::kFormatContext;
  if (format_name == "unified") format = QelUnixDiff::kFormatUnified;
  if (format < 0) return usage();
  // Declared before the arrays, so the file bytes are released after the arrays built from them
  // are destroyed.
  Mapped sides[2];
  QelTextArray arrays[2];
  for (int s = 0; s < 2; ++s) {
    if (!sides[s].read(files[s])) return trouble(std::strerror(errno), files[s]);
    if (!load_lines(sides[s], arrays[s], files[s])) return 2;
  }
  SQelTextOptions text_options;
  text_options.match_line_endings = true;
  // Both inputs use this one comparator through a plain pointer. It is declared before them and so
  // is destroyed after them.
  QelSmartPtr<QelLCSTextArrayInput::Comparator> comparator(new QelLineComparator(text_options));
  QelLCSTextArrayInput inputs[2];
  for (int s = 0; s < 2; ++s) {
    inputs[s].bind(&arrays[s], false, false);
    inputs[s].set_comparator(comparator.get());
  }
  QelLCSDiff engine;
  QelLCSDiff::ChangeList changes;
  QelLCSDiff::SParameters parameters;
  parameters.forward_order = true;
  if (const int32_t code = engine.compute(inputs[0], inputs[1], changes, nullptr, &parameters)) {
    std::fprintf(stderr, "lcs_diff: the comparison failed (error %d)\n", int(code));
    return 2;
  }
  const QelUnixDiff::SPatchOptions options{format, context};
  QelUnixDiff::SPatch patch;
  QelSavedError result;
  QelUnixDiff::prepare_patch(result, arrays[0], arrays[1], changes, options, false, patch);
  if (result.code()) return failed(result, "preparing the patch");
  // The names and dates are set once prepare_patch has filled the patch and before write_patch_end
  // turns it into text.
  for (int s = 0; s < 2; ++s) {
    patch.names[s] = QelDescStr(files[s], -1, QelEncoding::utf8);
    patch.dates[s] = QelDateTime::from_timespec(sides[s].modified);
  }
  QelUnixDiff::LineList pieces;
  QelUnixDiff::write_patch_end(result, options, patch, pieces);
  if (result.code()) return failed(result, "writing the patch");
  // Made only once the patch text is complete, so a failure above never touches the output file.
  Output out(out_path);
  for (const QelDescStr& piece : pieces) out.write(piece);
  if (!out.commit()) return trouble(std::strerror(errno), out_path ? out_path : "standard output");
  // Here 1 means that the files differ and 0 that the patch has no items; 2 is kept for trouble.
  return patch.items.count() ? 1 : 0;
}

int apply_patch_mode(const char* patch_path, bool reverse, bool detect, int32_t moves, int32_t reduction,
                     const char* rejects_path, const char* out_path, const std::vector<const char*>& files) {
  if (files.size() != 1) return usage();
  Mapped patch_file, base;
  if (!patch_file.read(patch_path)) return trouble(std::strerror(errno), patch_path);
  if (!base.read(files[0])) return trouble(std::strerror(errno), files[0]);
  QelSavedError result;
  QelUnixDiff::PatchList patches;
  QelUnixDiff::SPatchOptions options;
  QelUnixDiff::parse_patch(result, patch_file.text(), patches, &options);
  if (result.code()) return failed(result, "reading the patch");
  // There is one base file to apply to, so a patch that covers several files is refused rather
  // than applied in part.
  if (patches.count() != 1) {
    std::fprintf(stderr, "lcs_diff: %s: %s\n", patch_path,
                 patches.is_empty() ? "no patch found" : "patches of several files");
    return 2;
  }
  const QelUnixDiff::SPatch& patch = patches.head()->value;
  QelTextArray array;
  if (!load_lines(base, array, files[0])) return 2;
  QelLCSDiff::OutputList pieces;
  QelUnixDiff::StringList added;
  QelUnixDiff::IndexList rejected;
  // apply_patch can report through result or by throwing; the handler stores a thrown error in
  // result, so one check serves both.
  try {
    QelUnixDiff::apply_patch(result, array, patch.items, pieces, added, 0, reverse, detect, moves, reduction,
                             &rejected, nullptr, nullptr, nullptr, nullptr);
  } catch (const QelError& error) {
    result = error;
  }
  if (result.code()) return failed(result, "applying the patch");
  Output out(out_path);
  QelTextArray::UsageCtxt context;
  // The pieces, in order, make up the whole result. Kind 0 is a run of lines of the base file,
  // given by line index; otherwise start and count select entries of added.
  for (uint32_t k = 0; k < pieces.count(); ++k) {
    const QelLCSDiff::SOutput& piece = *pieces.get(k);
    if (piece.kind == 0) {
      // An empty run has no last line: start + count - 1 would name the line before it.
      if (!piece.count) continue;
      uint32_t start = 0, end = 0, last_start = 0, last_end = 0;
      array.get_token(context, piece.start, &start, &end);
      array.get_token(context, piece.start + piece.count - 1, &last_start, &last_end);
      out.write(base.bytes + start, last_end - start);
    } else {
      for (uint32_t i = 0; i < piece.count; ++i) out.write(*added.get(piece.start + i));
    }
  }
  if (rejects_path) {
    // The rejected items, hunk by hunk in the unified format.
    QelUnixDiff::SPatch rejects;
    // The indexes in rejected choose items of patch. With none rejected the file is still written,
    // replacing one left by an earlier run.
    QelUnixDiff::copy_selected_items(patch, rejected, rejects);
    QelUnixDiff::LineList lines;
    QelUnixDiff::write_patch_end(result, QelUnixDiff::SPatchOptions{QelUnixDiff::kFormatUnified, 3}, rejects, lines);
    if (result.code()) return failed(result, "writing the rejected items");
    Output reject_out(rejects_path);
    for (const QelDescStr& line : lines) reject_out.write(line);
    if (!reject_out.commit()) return trouble(std::strerror(errno), rejects_path);
  }
  // Committed after the rejects, so if those cannot be written, an output file named by -o keeps
  // its old content. Since commit() renames over the path, that file may even be the mapped base:
  // the mapping still refers to the old file.
  if (!out.commit()) return trouble(std::strerror(errno), out_path ? out_path : "standard output");
  if (!rejected.is_empty())
    std::fprintf(stderr, "lcs_diff: %u of %u items rejected\n", rejected.count(), patch.items.count());
  // The result has been written in both cases; 1 tells the caller that some items did not go in.
  return rejected.is_empty() ? 0 : 1;
}

int xml_mode(bool pretty, const char* untouched, bool detect, bool no_indent, const char* out_path,
             const std::vector<const char*>& files) {
  if (files.size() != 1) return usage();
  Mapped file;
  if (!file.read(files[0])) return trouble(std::strerror(errno), files[0]);
  QelXmlPrettyPrintTextFilter filter(pretty, detect, QelDescStr(untouched ? untouched : "", -1, QelEncoding::utf8),
                                     no_indent, nullptr);
  QelDescStr text;
  const int32_t code = QelTextFilter::filter_text(text, filter, file.text(), QelTextFilter::kOneString);
  if (code) {
    std::fprintf(stderr, "lcs_diff: %s: the XML filter failed (error %d)\n", files[0], int(code));
    return 2;
  }
  // Reached only when the filter succeeded, so a failed run leaves an existing output file alone.
  Output out(out_path);
  out.write(text);
  if (!out.commit()) return trouble(std::strerror(errno), out_path ? out_path : "standard output");
  return 0;
}

}  // namespace

bool lcs_diff_patch_mode(int argc, char** argv, int& status) {
  std::string write_format;
  const char* apply_path = nullptr;
  int xml = -1;  // 1 pretty, 0 compact
  bool reverse = false, detect = false, detect_untouched = false, no_indent = false;
  int32_t context = 3, moves = 3, reduction = 2;
  const char* out_path = nullptr;
  const char* rejects_path = nullptr;
  const char* untouched = nullptr;
  std::vector<const char*> files;
  bool mode = false;
  // A first pass looks only for a mode, since without one the arguments are the caller's to
  // handle: the function then returns false, prints nothing and leaves status unset.
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg.starts_with("--write-patch=")) {
      write_format = std::string(arg.substr(std::strlen("--write-patch=")));
      mode = true;
    } else if (arg.starts_with("--apply-patch=")) {
      apply_path = argv[a] + std::strlen("--apply-patch=");
      mode = true;
    } else if (arg == "--xml-pretty" || arg == "--xml-compact") {
      xml = arg == "--xml-pretty";
      mode = true;
    }
  }
  if (!mode) return false;
  status = 2;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg.starts_with("--write-patch=") || arg.starts_with("--apply-patch=") || arg == "--xml-pretty" ||
        arg == "--xml-compact") {
      // The first pass has taken these already; without this branch they would end up in the
      // unknown option case.
      continue;
    } else if (arg.starts_with("--context=")) {
      context = number_of(arg, "--context=");
    } else if (arg.starts_with("--moves=")) {
      moves = number_of(arg, "--moves=");
    } else if (arg.starts_with("--reduction=")) {
      reduction = number_of(arg, "--reduction=");
    } else if (arg == "--reverse") {
      reverse = true;
    } else if (arg == "--detect-reversed") {
      detect = true;
    } else if (arg.starts_with("--rejects=")) {
      rejects_path = argv[a] + std::strlen("--rejects=");
    } else if (arg.starts_with("--untouched=")) {
      untouched = argv[a] + std::strlen("--untouched=");
    } else if (arg == "--detect-untouched") {
      detect_untouched = true;
    } else if (arg == "--no-indent") {
      no_indent = true;
    } else if (arg == "-o" && a + 1 < argc) {
      // Takes the next argument too. A final -o with nothing after it fails the test above and
      // falls to the usage branch.
      out_path = argv[++a];
    } else if (arg.starts_with("-") && arg.size() > 1) {
      status = usage();
      return true;
    } else {
      // Options and file names may be mixed in any order. A lone "-" also lands here and is opened
      // as a file of that name.
      files.push_back(argv[a]);
    }
  }
  // If several modes are given, writing a patch comes before applying one, and both before XML.
  // Each mode function checks the number of files itself.
  if (!write_format.empty())
    status = write_patch_mode(write_format, context, out_path, files);
  else if (apply_path)
    status = apply_patch_mode(apply_path, reverse, detect, moves, reduction, rejects_path, out_path, files);
  else
    status = xml_mode(xml == 1, untouched, detect_untouched, no_indent, out_path, files);
  return true;
}
