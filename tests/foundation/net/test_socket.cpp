// Sockets against servers started on 127.0.0.1 by the tests: a plain echo
// server, servers that hold or end connections, the socket's own listening
// side, "openssl s_server" with certificates made here, and a TLS server of
// the test's own that sends data together with its last handshake message.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/net/qel_socket.h"
#include "foundation/io_test_util.h"
#include "platform/tls.h"

using io_test::last_text;
using io_test::str;

namespace {

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A server on 127.0.0.1 of an ephemeral port that runs a handler for each
// connection on its own thread. Every wait is bounded: stop ends it.
class LocalServer {
 public:
  using Handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit LocalServer(Handler handler) : m_handler(std::move(handler)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~LocalServer() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    for (std::thread& t : m_connections) t.join();
    if (m_fd >= 0) ::close(m_fd);
  }

  uint16_t port() const { return m_port; }

 private:
  void run() {
    while (!m_stopping) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      m_connections.emplace_back([this, fd] {
        m_handler(fd, m_stopping);
        ::close(fd);
      });
    }
  }

  Handler m_handler;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
  std::vector<std::thread> m_connections;
};

// Reads what is there, waiting at most 50 ms a time while not stopping.
// -1 at the end of the connection or when stopping.
ssize_t bounded_recv(int fd, void* buffer, size_t size, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    const ssize_t n = ::recv(fd, buffer, size, 0);
    return n > 0 ? n : -1;
  }
  return -1;
}

void echo(int fd, const std::atomic<bool>& stopping) {
  char buffer[4096];
  ssize_t n;
  while ((n = bounded_recv(fd, buffer, sizeof buffer, stopping)) > 0)
    if (::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
}

// A port on 127.0.0.1 on which nothing listens. The port stays bound (not
// listening, so connections are refused) while the object lives, so that no
// test running at the same time can start listening on it.
class ClosedPort {
 public:
  ClosedPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~ClosedPort() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// Reads from the socket until `until` has been seen or n bytes came.
std::string read_until(CQELSocket& s, const std::string& until, size_t limit = 1 << 20) {
  std::string got;
  char buffer[1000];
  while (got.size() < limit && got.find(until) == std::string::npos) {
    uint64_t n = 0;
    const QelError e = s.Read(buffer, sizeof buffer, &n);
    if (e.code() != QEL_OK || n == 0) break;
    got.append(buffer, n);
  }
  return got;
}

QelError write_text(CQELSocket& s, const std::string& text) { return s.WriteExactly(text.data(), text.size()); }

// The greeting, then the peer's end: status 1 with nothing read, also when
// asked again.
void expect_greeting_then_end(CQELSocket& s, const std::string& greeting) {
  EXPECT_EQ(read_until(s, greeting), greeting);
  char b[8];
  for (int i = 0; i < 2; ++i) {
    uint64_t n = 99;
    EXPECT_EQ(s.Read(b, sizeof b, &n).code(), 1);
    EXPECT_EQ(n, 0u);
  }
}

}  // namespace

// --- plain connections -------------------------------------------------------------

TEST(Socket, ExchangesWithAnEchoServer) {
  LocalServer server(echo);
  ASSERT_NE(server.port(), 0);
  CQELSocket s;
  ASSERT_EQ(s.Connect(str("127.0.0.1"), server.port()).code(), QEL_OK);
  EXPECT_TRUE(s.is_connected());
  EXPECT_FALSE(s.is_secure());
  EXPECT_FALSE(s.is_encrypting());
  EXPECT_NE(s.get_local_port(), 0);

  const std::string text = io_test::pattern_bytes(200000, 7);
  std::thread writer([&] { EXPECT_EQ(s.WriteExactly(text.data(), text.size()).code(), QEL_OK); });
  std::string back(text.size(), '\0');
  const QelError e = s.ReadExactly(back.data(), back.size());
  writer.join();
  ASSERT_EQ(e.code(), QEL_OK);
  EXPECT_EQ(back, text);

  const QelError again = s.Connect(str("127.0.0.1"), server.port());
  EXPECT_EQ(again.code(), QEL_ERR_ALREADY);
  EXPECT_EQ(last_text(), "in CQELSocket::Connect");
  EXPECT_EQ(s.Close().code(), QEL_OK);
  EXPECT_FALSE(s.is_connected());
}

TEST(Socket, ConnectsByName) {
  LocalServer server(echo);
  CQELSocket s;
  ASSERT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_OK);
  ASSERT_EQ(write_text(s, "ping").code(), QEL_OK);
  EXPECT_EQ(read_until(s, "ping"), "ping");
}

TEST(Socket, PeerEndIsStatusOneAndTimeOutIs1030) {
  // One connection gets a greeting and is ended; the other is held silent.
  LocalServer ending([](int fd, const std::atomic<bool>&) { ::send(fd, "bye", 3, MSG_NOSIGNAL); });
  LocalServer silent([](int fd, const std::atomic<bool>& stopping) {
    char b[16];
    while (bounded_recv(fd, b, sizeof b, stopping) > 0) {
    }
  });

  CQELSocket a;
  ASSERT_EQ(a.Connect(str("127.0.0.1"), ending.port()).code(), QEL_OK);
  expect_greeting_then_end(a, "bye");

  CQELSocket b;
  ASSERT_EQ(b.Connect(str("127.0.0.1"), silent.port()).code(), QEL_OK);
  EXPECT_EQ(b.set_timeout(200), CQELSocket::default_timeout);
  const auto start = std::chrono::steady_clock::now();
  char buffer[8];
  uint64_t n = 99;
  const QelError e = b.Read(buffer, sizeof buffer, &n);
  const int64_t waited = elapsed_ms(start);
  EXPECT_EQ(e.code(), QEL_ERR_TIMEOUT);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(last_text(), "");
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 5000);
  // Only trying gives the time-out at once.
  b.set_timeout(0);
  EXPECT_EQ(b.Read(buffer, sizeof buffer, &n).code(), QEL_ERR_TIMEOUT);
}

TEST(Socket, RefusedConnectionFailsAndTheSocketCanConnectAgain) {
  const ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  CQELSocket s;
  const QelError e = s.Connect(str("127.0.0.1"), closed.port());
  EXPECT_EQ(e.code(), QEL_ERR_FAILED);
  EXPECT_EQ(last_text(), "in CQELSocket::Connect");
  EXPECT_EQ(s.get_last_system_error(), ECONNREFUSED);
  EXPECT_FALSE(s.is_connected());
  char b[4];
  EXPECT_EQ(s.Read(b, sizeof b).code(), QEL_ERR_FAILED);
  EXPECT_EQ(s.get_last_system_error(), ENOTCONN);
  EXPECT_EQ(s.Write("x", 1).code(), QEL_ERR_FAILED);

  LocalServer server(echo);
  ASSERT_EQ(s.Connect(str("127.0.0.1"), server.port()).code(), QEL_OK);
  ASSERT_EQ(write_text(s, "again").code(), QEL_OK);
  EXPECT_EQ(read_until(s, "again"), "again");
}

TEST(Socket, BlockingModeAndCreation) {
  CQELSocket s;
  EXPECT_EQ(s.SetBlockingMode(true).code(), QEL_ERR_NO_SOCKET);
  EXPECT_EQ(last_text(), "in CQELSocket::SetBlockingMode");
  ASSERT_EQ(s.create_tcp().code(), QEL_OK);
  EXPECT_EQ(s.SetBlockingMode(true).code(), QEL_OK);
  EXPECT_EQ(s.SetBlockingMode(false).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(last_text(), "in CQELSocket::SetBlockingMode");
  EXPECT_EQ(s.create_tcp().code(), QEL_ERR_ALREADY);
  EXPECT_EQ(s.get_last_system_error(), EALREADY);
  // The descriptor's base behaviour stays.
  EXPECT_FALSE(s.IsSeekable());
  EXPECT_EQ(s.Flush().code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(s.Abandon().code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(s.Sync().code(), QEL_OK);
}

// --- the listening side ------------------------------------------------------------

TEST(Socket, AcceptTimesOutIsCanceledAndTakesConnections) {
  CQELSocket listener;
  ASSERT_EQ(listener.Listen(str("127.0.0.1"), 0, 4).code(), QEL_OK);
  const uint16_t port = listener.get_local_port();
  ASSERT_NE(port, 0);
  listener.set_timeout(150);

  std::unique_ptr<CQELSocket> accepted;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(listener.Accept(accepted).code(), QEL_ERR_TIMEOUT);
  EXPECT_EQ(last_text(), "in CQELSocket::Accept");
  EXPECT_GE(elapsed_ms(start), 100);
  EXPECT_EQ(accepted, nullptr);

  QelSocketEvent cancel;
  listener.set_timeout(5000);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.set();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(listener.Accept(accepted, &cancel).code(), QEL_ERR_CANCELED);
  canceller.join();
  EXPECT_LT(elapsed_ms(start), 4000);
  cancel.reset();
  EXPECT_FALSE(cancel.is_set());

  CQELSocket client;
  ASSERT_EQ(client.Connect(str("127.0.0.1"), port).code(), QEL_OK);
  ASSERT_EQ(listener.Accept(accepted, &cancel).code(), QEL_OK);
  ASSERT_NE(accepted, nullptr);
  EXPECT_TRUE(accepted->is_connected());
  ASSERT_EQ(write_text(client, "to server").code(), QEL_OK);
  EXPECT_EQ(read_until(*accepted, "server"), "to server");
  ASSERT_EQ(write_text(*accepted, "to client").code(), QEL_OK);
  EXPECT_EQ(read_until(client, "client"), "to client");

  // Listening on a port in use fails with the listener's text.
  CQELSocket second;
  EXPECT_EQ(second.Listen(str("127.0.0.1"), port, 4).code(), QEL_ERR_FAILED);
  EXPECT_EQ(last_text(), "in CQELSocket::Listen");
  EXPECT_EQ(second.get_last_system_error(), EADDRINUSE);
}

TEST(Socket, AcceptAnyTakesTheSocketThatHasAConnection) {
  CQELSocket one, two;
  ASSERT_EQ(one.Listen(str("127.0.0.1"), 0, 4).code(), QEL_OK);
  ASSERT_EQ(two.Listen(str("127.0.0.1"), 0, 4).code(), QEL_OK);
  std::vector<CQELSocket*> both = {&one, &two};

  QelSocketEvent cancel;
  cancel.set();
  std::unique_ptr<CQELSocket> accepted;
  EXPECT_EQ(CQELSocket::accept_any(both, accepted, &cancel).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(last_text(), "in CQELSocket::Accept multi-socket");
  cancel.reset();

  // A connection that is waiting already is taken without a wait; one that
  // comes later ends the wait.
  CQELSocket early;
  ASSERT_EQ(early.Connect(str("127.0.0.1"), two.get_local_port()).code(), QEL_OK);
  ASSERT_EQ(CQELSocket::accept_any(both, accepted, &cancel).code(), QEL_OK);
  ASSERT_EQ(write_text(early, "early").code(), QEL_OK);
  EXPECT_EQ(read_until(*accepted, "early"), "early");

  CQELSocket late;
  std::thread connector([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(late.Connect(str("127.0.0.1"), one.get_local_port()).code(), QEL_OK);
  });
  std::unique_ptr<CQELSocket> second;
  const QelError e = CQELSocket::accept_any(both, second, &cancel);
  connector.join();
  ASSERT_EQ(e.code(), QEL_OK);
  ASSERT_EQ(write_text(late, "late").code(), QEL_OK);
  EXPECT_EQ(read_until(*second, "late"), "late");

  // A long list: the wait covers every socket of it.
  std::vector<std::unique_ptr<CQELSocket>> many;
  std::vector<CQELSocket*> list;
  for (int i = 0; i < 20; ++i) {
    many.push_back(std::make_unique<CQELSocket>());
    ASSERT_EQ(many.back()->Listen(str("127.0.0.1"), 0, 4).code(), QEL_OK);
    list.push_back(many.back().get());
  }
  CQELSocket last;
  std::thread last_connector([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(last.Connect(str("127.0.0.1"), list.back()->get_local_port()).code(), QEL_OK);
  });
  std::unique_ptr<CQELSocket> third;
  const QelError from_many = CQELSocket::accept_any(list, third, &cancel);
  last_connector.join();
  ASSERT_EQ(from_many.code(), QEL_OK);
  ASSERT_EQ(write_text(last, "many").code(), QEL_OK);
  EXPECT_EQ(read_until(*third, "many"), "many");
}

TEST(Socket, OneThreadReadsWhileAnotherWrites) {
  LocalServer server(echo);
  CQELSocket s;
  ASSERT_EQ(s.Connect(str("127.0.0.1"), server.port()).code(), QEL_OK);
  const std::string text = io_test::pattern_bytes(1 << 20, 3);
  std::thread writer([&] {
    for (size_t i = 0; i < text.size(); i += 65536) EXPECT_EQ(s.WriteExactly(text.data() + i, 65536).code(), QEL_OK);
  });
  std::string back(text.size(), '\0');
  EXPECT_EQ(s.ReadExactly(back.data(), back.size()).code(), QEL_OK);
  writer.join();
  EXPECT_TRUE(back == text);
}

// --- security modes without a secure server ------------------------------------------------

TEST(Socket, NtlmCredentialNamesAndTheMissingPackage) {
  struct Case {
    const char* name;
    int32_t code;
  };
  const Case cases[] = {
      {"@domain", QEL_ERR_BAD_NAME},  {"user@", QEL_ERR_BAD_NAME},    {"\\user", QEL_ERR_BAD_NAME},
      {"domain\\", QEL_ERR_BAD_NAME}, {"user@domain", QEL_ERR_NO_PACKAGE}, {"domain\\user", QEL_ERR_NO_PACKAGE},
      {"user", QEL_ERR_NO_PACKAGE},   {"a@b\\c", QEL_ERR_NO_PACKAGE},
  };
  const QelDescStr password = str("s3cret");
  for (const Case& c : cases) {
    CQELSocket s;
    s.set_security_mode(CQELSocket::security_ntlm);
    s.set_credentials(str(c.name), password);
    // Port 443 makes the socket secure; credentials come before any
    // connection is made, so no server is needed.
    const QelError e = s.Connect(str("127.0.0.1"), 443);
    EXPECT_EQ(e.code(), c.code) << c.name;
    EXPECT_EQ(last_text(), "in CQELSocket::Connect") << c.name;
    EXPECT_FALSE(s.has_socket()) << c.name;
  }
  // The socket wiped its own copy only.
  EXPECT_EQ(io_test::utf8(password), "s3cret");
}

TEST(Socket, Port443WithoutSecurityModeFailsTheHandshake) {
  // Needs a listener on 127.0.0.1:443 (a privileged port).
  CQELSocket listener;
  if (listener.Listen(str("127.0.0.1"), 443, 4).code() != QEL_OK) GTEST_SKIP() << "port 443 not available";
  CQELSocket s;
  const QelError e = s.Connect(str("127.0.0.1"), 443);
  EXPECT_EQ(e.code(), QEL_ERR_SECURE_CHANNEL);
  EXPECT_EQ(last_text(), "in CQELSocket::Connect");
  EXPECT_TRUE(s.is_secure());
  EXPECT_FALSE(s.is_connected());
  EXPECT_FALSE(s.has_socket());
}

TEST(Socket, LocalIpv4AddressesAreTheInterfaces) {
  CQELList<QelDescStr> list;
  EXPECT_EQ(qel_get_local_ipv4_addresses(list, 1).code(), QEL_ERR_NOT_IMPLEMENTED);
  const QelError e = qel_get_local_ipv4_addresses(list, 0);
  ASSERT_EQ(e.code(), QEL_OK);
  std::set<std::string> ours;
  for (const QelDescStr& a : list) {
    in_addr parsed;
    EXPECT_EQ(::inet_pton(AF_INET, io_test::utf8(a).c_str(), &parsed), 1) << io_test::utf8(a);
    ours.insert(io_test::utf8(a));
  }
  int status = 0;
  std::istringstream words(io_test::run("hostname -I 2>/dev/null", &status));
  std::set<std::string> tool;
  for (std::string w; words >> w;)
    if (w.find(':') == std::string::npos) tool.insert(w);
  if (status != 0) return;  // no tool to compare with: the form is checked
  if (tool.empty()) {
    EXPECT_TRUE(ours.count("127.0.0.1"));  // only the loopback interface
    return;
  }
  EXPECT_EQ(ours, tool);
}

// --- TLS ------------------------------------------------------------------------------------

namespace {

// Certificates made for the tests: a test authority, a server certificate
// for "localhost" only, a second authority for client certificates and two
// client certificates, one of each authority.
class TestCertificates {
 public:
  TestCertificates() {
    if (!dir.ok()) return;
    const std::string d = dir.path();
    ok = make_authority("ca", "Bivane Test CA") && make_authority("clientca", "Bivane Client CA") &&
         make_authority("otherca", "Bivane Other CA") &&
         make_signed("server", "localhost", "ca", "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n") &&
         make_signed("client_b", "Bivane Client B", "clientca", "extendedKeyUsage=clientAuth\n") &&
         make_signed("client_a", "Bivane Client A", "otherca", "extendedKeyUsage=clientAuth\n");
    if (!ok) return;
    // The client certificate folder: certificate and key in one file, or
    // the key beside it.
    const std::string certs = d + "/certs";
    ::mkdir(certs.c_str(), 0700);
    io_test::write_file(certs + "/a.pem", io_test::read_file(dir.file("client_a.pem")) +
                                              io_test::read_file(dir.file("client_a.key")));
    io_test::write_file(certs + "/b.pem", io_test::read_file(dir.file("client_b.pem")));
    io_test::write_file(certs + "/b.key", io_test::read_file(dir.file("client_b.key")));
  }

  std::string file(const std::string& name) const { return dir.file(name); }

  io_test::TempDir dir;
  bool ok = false;

 private:
  bool openssl(const std::string& arguments) {
    int status = 0;
    io_test::run("cd '" + dir.path() + "' && openssl " + arguments + " >/dev/null 2>&1", &status);
    return status == 0;
  }
  bool make_authority(const std::string& name, const std::string& subject) {
    return openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
                   ".key -out " + name + ".pem -days 2 -subj '/CN=" + subject + "'");
  }
  bool make_signed(const std::string& name, const std::string& subject, const std::string& authority,
                   const std::string& extensions) {
    io_test::write_file(dir.file(name + ".ext"), extensions);
    return openssl("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
                   name + ".csr -subj '/CN=" + subject + "'") &&
           openssl("x509 -req -in " + name + ".csr -CA " + authority + ".pem -CAkey " + authority +
                   ".key -CAcreateserial -out " + name + ".pem -days 2 -extfile " + name + ".ext");
  }
};

const TestCertificates& certificates() {
  static TestCertificates made;
  return made;
}

// "openssl s_server" on an ephemeral port of 127.0.0.1, answering each line
// reversed; stopped when this object goes.
class OpensslServer {
 public:
  explicit OpensslServer(const std::vector<std::string>& extra) {
    const TestCertificates& c = certificates();
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", c.file("server.pem"),
                                     "-key",    c.file("server.key"), "-rev"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Everything the child needs is made before the fork: between fork and
    // exec it must not allocate (another thread may hold the allocator).
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
      // The server ends with the test, also when the test dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execvp("openssl", argv.data());
      ::_exit(127);
    }
    if (m_pid < 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    ::close(out[1]);
    m_out = out[0];
    // "ACCEPT 127.0.0.1:<port>" once it listens; at most 10 s.
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    while (m_pid > 0 && elapsed_ms(start) < 10000) {
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      char b[256];
      const ssize_t n = ::read(m_out, b, sizeof b);
      if (n <= 0) break;
      text.append(b, static_cast<size_t>(n));
      const size_t at = text.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        m_port = static_cast<uint16_t>(std::stoi(text.substr(at + 17)));
        break;
      }
    }
  }
  ~OpensslServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (m_out >= 0) ::close(m_out);
  }
  uint16_t port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  uint16_t m_port = 0;
};

void trust_test_ca(CQELSocket& s) {
  s.set_security_mode(CQELSocket::security_tls);
  s.add_trusted_ca_file(str(certificates().file("ca.pem")));
  s.set_certificate_folder(str(certificates().file("certs")));
}

#define REQUIRE_CERTIFICATES() \
  if (!certificates().ok) GTEST_SKIP() << "openssl could not make the test certificates"

}  // namespace

TEST(SocketTls, ExchangesWithOpensslServerOnAnyPort) {
  REQUIRE_CERTIFICATES();
  OpensslServer server({});
  ASSERT_NE(server.port(), 0);
  ASSERT_NE(server.port(), 443);
  CQELSocket s;
  trust_test_ca(s);
  ASSERT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_OK) << s.get_last_system_error();
  EXPECT_TRUE(s.is_secure());
  EXPECT_TRUE(s.is_encrypting());
  // The server speaks TLS only: an answer proves the data went encrypted.
  ASSERT_EQ(write_text(s, "hello world\n").code(), QEL_OK);
  EXPECT_EQ(read_until(s, "\n"), "dlrow olleh\n");
  ASSERT_EQ(write_text(s, "second\n").code(), QEL_OK);
  EXPECT_EQ(read_until(s, "\n"), "dnoces\n");
  EXPECT_EQ(s.Close().code(), QEL_OK);
  EXPECT_FALSE(s.is_encrypting());

  // Closed, the socket connects again.
  ASSERT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_OK);
  ASSERT_EQ(write_text(s, "abc\n").code(), QEL_OK);
  EXPECT_EQ(read_until(s, "\n"), "cba\n");
}

TEST(SocketTls, RefusesACertificateForAnotherNameOrAnUnknownAuthority) {
  REQUIRE_CERTIFICATES();
  OpensslServer server({});
  ASSERT_NE(server.port(), 0);
  {
    // The certificate names "localhost" only, not the address.
    CQELSocket s;
    trust_test_ca(s);
    EXPECT_EQ(s.Connect(str("127.0.0.1"), server.port()).code(), QEL_ERR_SECURE_CHANNEL);
    EXPECT_EQ(last_text(), "in CQELSocket::Connect");
    EXPECT_EQ(s.get_last_system_error(), platform::tls::status::wrong_principal);
    EXPECT_FALSE(s.is_connected());
    EXPECT_FALSE(s.has_socket());
  }
  {
    // Only the system's store: the test authority is unknown there.
    CQELSocket s;
    s.set_security_mode(CQELSocket::security_tls);
    s.set_certificate_folder(str(certificates().file("certs")));
    EXPECT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_ERR_SECURE_CHANNEL);
    EXPECT_EQ(s.get_last_system_error(), platform::tls::status::untrusted_root);
  }
  {
    // A plain server is no secure channel.
    LocalServer plain([](int fd, const std::atomic<bool>&) { ::send(fd, "HTTP/1.0 400\r\n\r\n", 17, MSG_NOSIGNAL); });
    CQELSocket s;
    trust_test_ca(s);
    s.set_timeout(2000);
    EXPECT_EQ(s.Connect(str("localhost"), plain.port()).code(), QEL_ERR_SECURE_CHANNEL);
  }
}

TEST(SocketTls, ClientCertificateByNameOrByTheServersAuthorities) {
  REQUIRE_CERTIFICATES();
  // The server insists on a certificate of the client authority.
  OpensslServer server({"-Verify", "1", "-CAfile", certificates().file("clientca.pem")});
  ASSERT_NE(server.port(), 0);
  {
    CQELSocket s;
    trust_test_ca(s);
    s.set_credentials(str("client b"), QelDescStr());
    ASSERT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_OK);
    ASSERT_EQ(write_text(s, "named\n").code(), QEL_OK);
    EXPECT_EQ(read_until(s, "\n"), "deman\n");
  }
  {
    // No name: of the folder's two certificates, the one whose authority the
    // server named is offered, not the first one.
    CQELSocket s;
    trust_test_ca(s);
    ASSERT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_OK);
    ASSERT_EQ(write_text(s, "chosen\n").code(), QEL_OK);
    EXPECT_EQ(read_until(s, "\n"), "nesohc\n");
  }
  {
    // A name no certificate has.
    CQELSocket s;
    trust_test_ca(s);
    s.set_credentials(str("nobody"), QelDescStr());
    EXPECT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_ERR_FAILED);
    EXPECT_FALSE(s.has_socket());
  }
}

namespace {

// A TLS 1.2 server of the test's own over memory buffers: its last handshake
// flight and the greeting go out in one send, then it echoes records until
// the client's close notification, which it answers with its own.
void greeting_tls_server(int fd, const std::atomic<bool>& stopping, const std::string& greeting) {
  const TestCertificates& c = certificates();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_use_certificate_file(ctx, c.file("server.pem").c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, c.file("server.key").c_str(), SSL_FILETYPE_PEM);
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  auto flush = [&] {
    std::string bytes;
    char b[4096];
    int n;
    while ((n = BIO_read(out, b, sizeof b)) > 0) bytes.append(b, static_cast<size_t>(n));
    return bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  };
  char buffer[65536];
  bool done = false;
  while (!done && !stopping) {
    const int r = SSL_do_handshake(ssl);
    if (r == 1) {
      SSL_write(ssl, greeting.data(), static_cast<int>(greeting.size()));
      done = flush();
      break;
    }
    if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ || !flush()) break;
    const ssize_t n = bounded_recv(fd, buffer, sizeof buffer, stopping);
    if (n <= 0) break;
    BIO_write(in, buffer, static_cast<int>(n));
  }
  while (done && !stopping) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n > 0) {
      SSL_write(ssl, buffer, n);
      if (!flush()) break;
      continue;
    }
    const int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_ZERO_RETURN) {
      SSL_shutdown(ssl);
      flush();
      break;
    }
    if (e != SSL_ERROR_WANT_READ) break;
    const ssize_t got = bounded_recv(fd, buffer, sizeof buffer, stopping);
    if (got <= 0) break;
    BIO_write(in, buffer, static_cast<int>(got));
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
}

}  // namespace

TEST(SocketTls, DataWithTheLastHandshakeMessageReachesTheFirstRead) {
  REQUIRE_CERTIFICATES();
  LocalServer server([](int fd, const std::atomic<bool>& stopping) {
    greeting_tls_server(fd, stopping, "greeting from the server\n");
  });
  CQELSocket s;
  trust_test_ca(s);
  ASSERT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_OK) << s.get_last_system_error();
  // Read through a small buffer: the rest of a record waits for the next Read.
  std::string got;
  char small[5];
  while (got.find('\n') == std::string::npos) {
    uint64_t n = 0;
    ASSERT_EQ(s.Read(small, sizeof small, &n).code(), QEL_OK);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, sizeof small);
    got.append(small, n);
  }
  EXPECT_EQ(got, "greeting from the server\n");

  // Many records each way, concurrently.
  const std::string text = io_test::pattern_bytes(300000, 11);
  std::thread writer([&] { EXPECT_EQ(s.WriteExactly(text.data(), text.size()).code(), QEL_OK); });
  std::string back(text.size(), '\0');
  EXPECT_EQ(s.ReadExactly(back.data(), back.size()).code(), QEL_OK);
  writer.join();
  EXPECT_TRUE(back == text);
  EXPECT_EQ(s.Close().code(), QEL_OK);
}

TEST(SocketTls, PeerCloseNotificationIsStatusOne) {
  REQUIRE_CERTIFICATES();
  LocalServer server([](int fd, const std::atomic<bool>& stopping) {
    // Greets, then ends the channel at once with its close notification.
    const TestCertificates& c = certificates();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, c.file("server.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, c.file("server.key").c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      SSL_write(ssl, "bye\n", 4);
      SSL_shutdown(ssl);
    }
    char b[64];
    while (bounded_recv(fd, b, sizeof b, stopping) > 0) {
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
  });
  CQELSocket s;
  trust_test_ca(s);
  ASSERT_EQ(s.Connect(str("localhost"), server.port()).code(), QEL_OK);
  expect_greeting_then_end(s, "bye\n");
}
