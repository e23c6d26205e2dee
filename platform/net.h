#pragma once
// TCP over IPv4 with POSIX sockets: non-blocking descriptors waited on with
// poll, manual-reset events on eventfd that can be polled with them, address
// resolution and the host's own IPv4 addresses. Plain C++; every failure is
// reported as an errno value (0 = success).
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A manual-reset event: set stays set until reset. Its descriptor becomes
// readable while the event is set, so it can wait in one poll with sockets.
class NetEvent {
 public:
  NetEvent();
  ~NetEvent();
  NetEvent(const NetEvent&) = delete;
  NetEvent& operator=(const NetEvent&) = delete;

  // 0, or the errno of the eventfd that could not be made.
  [[nodiscard]] int error() const { return m_fd < 0 ? m_error : 0; }
  [[nodiscard]] int fd() const { return m_fd; }
  void set();
  void reset();
  bool is_set() const;
  // 0 when the event is set within the time-out (-1 waits without limit),
  // ETIMEDOUT when it is not, or the errno of a failed wait.
  [[nodiscard]] int wait(int32_t timeout_ms) const;

 private:
  int m_fd = -1;
  int m_error = 0;
};

// One descriptor of a wait: what to wait for (POLLIN, POLLOUT) and what came.
struct WaitItem {
  int fd = -1;
  short events = 0;
  short revents = 0;
};

// Waits until one of the items is ready, up to the time-out (-1: no limit;
// signals do not shorten it). 0 with the revents filled, ETIMEDOUT, or the
// errno of poll.
[[nodiscard]] int wait_any(WaitItem* items, size_t count, int32_t timeout_ms);

// Milliseconds left of a time-out that started at start_ms (a monotonic
// clock reading of now_ms); -1 stays -1, an expired time-out gives 0.
[[nodiscard]] int64_t now_ms();
[[nodiscard]] int32_t remaining_ms(int32_t timeout_ms, int64_t start_ms);

// A non-blocking, close-on-exec socket.
[[nodiscard]] int create_socket(int family, int type, int protocol, int& fd);
// The descriptor is released even on failure.
[[nodiscard]] int close_socket(int fd);

// A dotted IPv4 address (inet_pton); false when the text is not one.
[[nodiscard]] bool parse_ipv4(const std::string& text, in_addr& address);
// The text as a numeric IPv4 address first, else the first IPv4 address a
// name-service query gives for it. 0, or EINVAL for a name that has no IPv4
// address (the resolver's own failure is in resolver_error).
[[nodiscard]] int resolve_ipv4(const std::string& host, in_addr& address, int* resolver_error = nullptr);
// Dotted text of an address.
std::string ipv4_text(const in_addr& address);

// connect on a non-blocking socket: 0 connected, EINPROGRESS to be waited
// for (POLLOUT, then connection_error), or the errno.
[[nodiscard]] int start_connect(int fd, const sockaddr_in& address);
// SO_ERROR of the socket: the result of a connection attempt.
[[nodiscard]] int connection_error(int fd);

[[nodiscard]] int bind_and_listen(int fd, const sockaddr_in& address, int backlog);
// accept: 0 with the new non-blocking, close-on-exec descriptor, or the
// errno (EAGAIN when no connection is waiting).
[[nodiscard]] int accept_connection(int fd, int& new_fd);
// The port a socket is bound to (host order).
[[nodiscard]] int local_port(int fd, uint16_t& port);

// One send without SIGPIPE, retried on EINTR: the count sent, or -1 with
// error set (EAGAIN when the socket cannot take more now).
[[nodiscard]] int64_t send_some(int fd, const void* data, size_t count, int& error);
// One receive, retried on EINTR: the count, 0 at the peer's end of data, or
// -1 with error set.
[[nodiscard]] int64_t receive_some(int fd, void* buffer, size_t count, int& error);

// The IPv4 addresses of the host's interfaces that are up, loopback
// excluded, in interface order; the loopback addresses only when there is no
// other.
[[nodiscard]] int local_ipv4_addresses(std::vector<in_addr>& addresses);

}  // namespace platform
