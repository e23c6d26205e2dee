/*
 * Wraps non-blocking sockets and an eventfd-based event so that both can be waited on in a single
 * poll. A client creates a socket, starts the connection, waits for POLLOUT through wait_any and
 * then reads the outcome with connection_error; a server binds, listens, waits for POLLIN and
 * accepts. Sending and receiving do not wait: they give EAGAIN, after which the caller goes back
 * to wait_any. Descriptors are plain integers that the caller must close, except the one a
 * NetEvent owns.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace platform {

// --- events ------------------------------------------------------------------

NetEvent::NetEvent() {
  // Non-blocking mode matters to both set and reset: without it, reset of an event that is not set
  // would hang in read.
  m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_fd < 0) m_error = errno;
}

NetEvent::~NetEvent() {
  if (m_fd >= 0) ::close(m_fd);
}

void NetEvent::set() {
  if (m_fd < 0) return;
  const uint64_t one = 1;
  // The counter only has to be non-zero; a full counter (EAGAIN) is set too.
  while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void NetEvent::reset() {
  if (m_fd < 0) return;
  uint64_t value;
  // One read takes the whole counter to zero, so a single reset undoes several sets. On an event
  // that is not set it fails with EAGAIN, which ends the loop.
  while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool NetEvent::is_set() const {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  // A zero time-out makes this a pure test, and polling does not consume the counter, so the event
  // stays set.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

int NetEvent::wait(int32_t timeout_ms) const {
  if (m_fd < 0) return m_error ? m_error : EBADF;
  WaitItem item{m_fd, POLLIN, 0};
  return wait_any(&item, 1, timeout_ms);
}

// --- waiting -----------------------------------------------------------------

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t remaining_ms(int32_t timeout_ms, int64_t start_ms) {
  if (timeout_ms < 0) return -1;
  const int64_t left = static_cast<int64_t>(timeout_ms) - (now_ms() - start_ms);
  // With a time-out of 1000, 400 ms elapsed give 600 and 1200 ms give 0, with which poll still
  // checks once without waiting.
  return left <= 0 ? 0 : static_cast<int32_t>(left);
}

int wait_any(WaitItem* items, size_t count, int32_t timeout_ms) {
  // Any number of descriptors (accept_any waits on a whole list).
  std::vector<pollfd> list(count);
  pollfd* fds = list.data();
  for (size_t i = 0; i < count; ++i) fds[i] = pollfd{items[i].fd, items[i].events, 0};
  // Taken once before the loop, so a wait interrupted by a signal resumes with only the time left.
  // The items' revents are written on success alone.
  const int64_t start = now_ms();
  for (;;) {
    const int32_t left = remaining_ms(timeout_ms, start);
    const int r = ::poll(fds, count, left);
    // Errors and hang-ups also count as ready, since poll reports POLLERR, POLLHUP and POLLNVAL
    // unasked. Callers must look at revents before they assume the event they wanted.
    if (r > 0) {
      for (size_t i = 0; i < count; ++i) items[i].revents = fds[i].revents;
      return 0;
    }
    if (r == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

// --- sockets -----------------------------------------------------------------

int create_socket(int family, int type, int protocol, int& fd) {
  fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  return fd < 0 ? errno : 0;
}

int close_socket(int fd) {
  if (fd < 0) return EBADF;
  // An interrupted close is not repeated: Linux has already freed the number, and a second close
  // could hit a descriptor another thread has just opened.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

bool parse_ipv4(const std::string& text, in_addr& address) {
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

int resolve_ipv4(const std::string& host, in_addr& address, int* resolver_error) {
  if (resolver_error) *resolver_error = 0;
  if (parse_ipv4(host, address)) return 0;
  if (host.empty() || host.find('\0') != std::string::npos) return EINVAL;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (r != 0) {
    if (resolver_error) *resolver_error = r;
    // Only EAI_SYSTEM leaves its reason in errno; other resolver codes reach the caller through
    // resolver_error alone.
    return r == EAI_SYSTEM && errno ? errno : EINVAL;
  }
  int result = EINVAL;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      result = 0;
      break;
    }
  }
  ::freeaddrinfo(list);
  return result;
}

std::string ipv4_text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

int start_connect(int fd, const sockaddr_in& address) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EINTR || errno == EINPROGRESS) return EINPROGRESS;
    return errno;
  }
}

// Reading SO_ERROR also clears it, so a second call can give 0 after a failed attempt. An attempt
// still in progress reads as 0 too, hence the wait for POLLOUT first.
int connection_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int bind_and_listen(int fd, const sockaddr_in& address, int backlog) {
  // A listener can be started again at once on a port whose previous
  // connections are still closing.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
  if (::listen(fd, backlog) != 0) return errno;
  return 0;
}

int accept_connection(int fd, int& new_fd) {
  for (;;) {
    new_fd = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (new_fd >= 0) return 0;
    if (errno == EINTR) continue;
    // A connection that was reset while it waited is not an error of the
    // listener: there is simply none waiting now.
    if (errno == ECONNABORTED || errno == EWOULDBLOCK) return EAGAIN;
    return errno;
  }
}

int local_port(int fd, uint16_t& port) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return errno;
  // After a bind to port 0 this is the port the kernel chose.
  port = ntohs(address.sin_port);
  return 0;
}

int64_t send_some(int fd, const void* data, size_t count, int& error) {
  if (count > static_cast<size_t>(INT_MAX)) count = INT_MAX;
  for (;;) {
    // May take only part of the data; the caller sends the rest from data plus the returned count.
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal that would end the process.
    const ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? EAGAIN : errno;
    return -1;
  }
}

int64_t receive_some(int fd, void* buffer, size_t count, int& error) {
  if (count > static_cast<size_t>(INT_MAX)) count = INT_MAX;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, count, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? EAGAIN : errno;
    return -1;
  }
}

int local_ipv4_addresses(std::vector<in_addr>& addresses) {
  addresses.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return errno;
  std::vector<in_addr> loopback;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    ((i->ifa_flags & IFF_LOOPBACK) ? loopback : addresses).push_back(a);
  }
  ::freeifaddrs(list);
  // With no IPv4 interface up at all the list stays empty, and the result is still 0.
  if (addresses.empty()) addresses = loopback;
  return 0;
}

}  // namespace platform
