// System errors: errno values of real failing calls mapped onto foundation codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_system_error.h"

namespace {

namespace fs = std::filesystem;

class QelErrorSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qel_error_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::string file = dir + "/plain.txt";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
    QelError::cleanup();
  }
  // The foundation code of the errno an open() leaves.
  static int32_t code_of_open(const std::string& path, int flags) {
    errno = 0;
    int fd = ::open(path.c_str(), flags, 0644);
    int32_t code = qel_last_error_code();
    if (fd >= 0) ::close(fd);
    return code;
  }
  std::string dir;
};

}  // namespace

TEST_F(QelErrorSystem, FailingOpenCalls) {
  EXPECT_EQ(code_of_open(dir + "/missing.txt", O_RDONLY), QEL_ERR_NOT_FOUND);          // ENOENT
  EXPECT_EQ(code_of_open(dir + "/no/such/dir/f.txt", O_RDONLY), QEL_ERR_NOT_FOUND);    // ENOENT
  EXPECT_EQ(code_of_open(dir + "/plain.txt/below", O_RDONLY), QEL_ERR_INCOMPLETE_PATH);  // ENOTDIR
  EXPECT_EQ(code_of_open(dir + "/plain.txt", O_WRONLY | O_CREAT | O_EXCL), QEL_ERR_EXISTS);  // EEXIST
  EXPECT_EQ(code_of_open(dir, O_WRONLY), QEL_ERR_FAILED);                              // EISDIR: no mapping
  EXPECT_EQ(code_of_open(dir + "/plain.txt", O_RDONLY), QEL_OK);                        // success leaves 0
}

TEST_F(QelErrorSystem, FailingOpenWithoutRights) {
  std::string locked = dir + "/locked.txt";
  int fd = ::open(locked.c_str(), O_WRONLY | O_CREAT, 0000);
  ASSERT_GE(fd, 0);
  ::close(fd);
  if (geteuid() != 0) {
    EXPECT_EQ(code_of_open(locked, O_RDONLY), QEL_ERR_ACCESS_DENIED);  // EACCES
    return;
  }
  // The superuser ignores file modes: try it as an unprivileged user in a
  // child process, which reports the code as its exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    _exit(code_of_open(locked, O_RDONLY) == QEL_ERR_ACCESS_DENIED ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: could not drop rights, 2: wrong code";
}

TEST_F(QelErrorSystem, BrokenPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ::close(fds[0]);
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(qel_last_error_code(), QEL_ERR_BROKEN_PIPE);  // EPIPE
  sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[1]);
}

TEST_F(QelErrorSystem, ErrnoTable) {
  const std::pair<int, int32_t> table[] = {
      {0, 0},          {ENOENT, 1064}, {ENOTDIR, 1068}, {EACCES, 1025},  {EPERM, 1025},
      {ENOMEM, 1024},  {ENOMEDIUM, 1028}, {EBUSY, 1041}, {ETXTBSY, 1041}, {ESTALE, 1037},
      {ENONET, 1037},  {EHOSTDOWN, 1037}, {EEXIST, 1049}, {EPIPE, 1044},  {EISDIR, 1001},
      {EINVAL, 1001},  {ENOSPC, 1001},
  };
  for (const auto& [e, code] : table) EXPECT_EQ(qel_errno_error_code(e), code) << e;
}

TEST_F(QelErrorSystem, ErrorForItemOfTheLastSystemError) {
  std::string path = dir + "/missing.txt";
  errno = 0;
  ASSERT_LT(::open(path.c_str(), O_RDONLY), 0);
  QelDescStr item(path.c_str(), -1, QelEncoding::utf8);
  QelError e = QelError::for_item_last_system_error(item);
  EXPECT_EQ(e.code(), QEL_ERR_NOT_FOUND);
  wxString text = QelError::get_thread_description().text.to_wx_string();
  EXPECT_EQ(text, wxString::FromUTF8(("System error (File system item not found) for item " + path).c_str()));
}

TEST_F(QelErrorSystem, SystemErrorsWithoutACodeOfTheirOwnKeepTheSystemsText) {
  // A full disk and a file too large stay the general failure, which has no
  // message of its own: the system's text names what went wrong. Errors with
  // a code of their own keep its message.
  const QelDescStr item("/x/y.txt", -1, QelEncoding::utf8);
  const std::pair<int, std::string> table[] = {
      {ENOSPC, std::strerror(ENOSPC)},
      {EFBIG, std::strerror(EFBIG)},
      {EIO, std::strerror(EIO)},
      {ENOENT, "File system item not found"},
      {EACCES, "Access rights prevents this action"},
  };
  for (const auto& [e, shown] : table) {
    SCOPED_TRACE(e);
    const QelError error = qel_system_error(e, item);
    EXPECT_EQ(error.code(), qel_errno_error_code(e));
    const wxString text = QelError::get_thread_description().text.to_wx_string();
    EXPECT_EQ(text, wxString::FromUTF8(("System error (" + shown + ") for item /x/y.txt").c_str()));
    EXPECT_EQ(qel_errno_message(e).to_wx_string(), wxString::FromUTF8(shown.c_str()));
  }
  // Through errno, as the file layer makes its errors.
  errno = ENOSPC;
  EXPECT_EQ(QelError::for_item_last_system_error(item).code(), QEL_ERR_FAILED);
  EXPECT_EQ(QelError::get_thread_description().text.to_wx_string(),
            wxString::FromUTF8((std::string("System error (") + std::strerror(ENOSPC) + ") for item /x/y.txt").c_str()));
  // Success stays success.
  EXPECT_EQ(qel_system_error(0, item).code(), QEL_OK);
}
