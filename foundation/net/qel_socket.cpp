/*
 * Runs an IPv4 stream socket, plain or encrypted, for connecting and for listening. System calls
 * are tried first, and the descriptor is waited for only when they would block. Connect resolves
 * the host, opens the connection and, for a secure socket, does the handshake and checks the
 * certificate before m_encrypting is set; Read and Write choose their path by that flag, and the
 * encrypted path moves its records through the plain one. m_read_lock guards the receive buffers,
 * m_tls_lock the channel and its queued replies, and m_sending admits one send at a time. Failures
 * leave their cause in m_last_error.
 */
#include "foundation/net/qel_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/ansi_code_page.h"
#include "platform/net.h"
#include "platform/tls.h"

namespace tls = platform::tls;

// The state of the encrypted channel. Members are destroyed in reverse order, so the context goes
// before the credentials and those before the store, the same order release_security follows.
struct CQELSocket::Security {
  std::unique_ptr<tls::CertificateStore> store;
  tls::CredentialsHandle credentials;
  tls::ContextHandle context;
};

namespace {

constexpr char16_t kConnectText[] = u"in CQELSocket::Connect";
constexpr char16_t kListenText[] = u"in CQELSocket::Listen";
constexpr char16_t kAcceptText[] = u"in CQELSocket::Accept";
constexpr char16_t kAcceptFirstText[] = u"CQELSocket::Accept";
constexpr char16_t kAcceptAnyText[] = u"in CQELSocket::Accept multi-socket";
constexpr char16_t kAcceptedText[] = u"CQELSocket::new_from_accepted";
constexpr char16_t kBlockingText[] = u"in CQELSocket::SetBlockingMode";

// Closes a descriptor on a path that failed already: that first failure is
// the one reported.
void discard_socket(int fd) { static_cast<void>(platform::close_socket(fd)); }

// An error made from a code takes over the thread's last description, so that is cleared first;
// otherwise the text of an unrelated earlier failure would travel with this code.
[[nodiscard]] QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

// Only error codes get the text; success and other codes that are not errors pass through without
// one.
[[nodiscard]] QelError with_text(int32_t code, const char16_t* text) {
  if (!qel_is_error(code)) return QelError(code);
  return QelError(code, QelDescStr(text));
}

// The text as UTF-8 bytes; a text that cannot be converted raises QelError.
std::string to_utf8(const QelDescStr& text) {
  if (text.is_empty()) return {};
  QelDescStr u;
  qel_desc_str_assign_in(u, text, QelEncoding::utf8);
  return std::string(reinterpret_cast<const char*>(u.get_data()), u.byte_length());
}

QelDescStr from_utf8(const std::string& text) {
  return QelDescStr(text.data(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

// Overwrites a secret's bytes when this string is their only holder, then
// lets them go. Bytes another string still shares are that holder's to wipe.
void wipe(QelDescStr& secret) {
  const QelDescStrBuffer* buffer = secret.get_buffer();
  if (buffer && buffer->ref_count.load() == 1 && secret.byte_length() > 0)
    explicit_bzero(const_cast<uint8_t*>(secret.get_data()), secret.byte_length());
  secret.release();
}

// A private copy, so that wiping it later touches no caller's bytes.
QelDescStr private_copy(const QelDescStr& text) {
  // The bytes are copied as they are and the encoding is noted beside them; nothing is converted.
  // The copy starts with a buffer of its own, which is what lets wipe overwrite it.
  QelDescStr copy;
  if (!text.is_empty() && !copy.assign_bytes(text.get_data(), text.byte_length())) throw std::bad_alloc();
  copy.set_encoding(text.get_encoding());
  return copy;
}

sockaddr_in make_address(const in_addr& host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The structure needs network byte order: 443 is 0x01BB and is stored as the bytes 01 BB on
  // every machine.
  a.sin_port = htons(port);
  a.sin_addr = host;
  return a;
}

// Resolves a host text; 0 or the error number of the failure.
int resolve(const QelDescStr& host, in_addr& address) {
  std::string name;
  try {
    name = to_utf8(host);
  } catch (const QelError&) {
    // A name that cannot be converted becomes an error number, so callers handle it like a failed
    // lookup.
    return EINVAL;
  }
  return platform::resolve_ipv4(name, address);
}

}  // namespace

// Only a call that would have blocked counts as busy; the other system errors share one code, and
// callers that need the difference read the number stored by fail.
int32_t qel_socket_error_code(int system_error) {
  return system_error == EAGAIN || system_error == EWOULDBLOCK ? QEL_ERR_BUSY : QEL_ERR_FAILED;
}

// --- QelSocketEvent ----------------------------------------------------------------

QelSocketEvent::QelSocketEvent() : m_event(new platform::NetEvent) {}
QelSocketEvent::~QelSocketEvent() = default;
void QelSocketEvent::set() { m_event->set(); }
void QelSocketEvent::reset() { m_event->reset(); }
bool QelSocketEvent::is_set() const { return m_event->is_set(); }
// Accept and accept_any poll this descriptor for POLLIN beside the sockets, which is how setting
// the event ends their wait.
int QelSocketEvent::native_handle() const { return m_event->fd(); }

// --- construction and settings ----------------------------------------------------------

CQELSocket::CQELSocket() : m_security(new Security) {}

// Close has to run here in the body, while m_security still exists, because it sends through the
// channel and resets its handles. It leaves the password alone, so that is wiped separately.
CQELSocket::~CQELSocket() {
  static_cast<void>(Close());  // a destructor has no one to report to
  wipe(m_password);
}

int32_t CQELSocket::set_timeout(int32_t milliseconds) {
  const int32_t previous = m_timeout;
  // Values below -1 become -1, so -500 and -1 are the same setting, while 0 and above are kept.
  // The former value is returned so that a caller can put it back.
  m_timeout = milliseconds < -1 ? -1 : milliseconds;
  return previous;
}

void CQELSocket::set_secure(bool secure, bool encrypt) {
  m_secure = secure;
  // A secure socket is always an encrypting one: (true, false) sets both flags, while (false,
  // true) sets encryption alone.
  m_encrypt = secure || encrypt;
}

void CQELSocket::set_security_mode(int32_t mode) { m_mode = mode; }

void CQELSocket::set_credentials(const QelDescStr& name, const QelDescStr& password) {
  // The old bytes are overwritten before the member is replaced; afterwards there would be no way
  // to reach them. The new password is copied, so a later wipe does not destroy the caller's
  // string.
  wipe(m_password);
  m_credential_name = name;
  m_password = private_copy(password);
}

void CQELSocket::set_tls_options(uint32_t enabled_protocols, uint32_t algorithm) {
  m_protocols = enabled_protocols;
  m_algorithm = algorithm;
}

void CQELSocket::set_certificate_folder(const QelDescStr& folder) {
  m_certificate_folder = folder;
  // A store opened from the former folder is dropped; open_store opens the new one when it is next
  // needed.
  m_security->store.reset();
}

void CQELSocket::add_trusted_ca_file(const QelDescStr& path) { m_trusted_ca_files.push_back(path); }

QelDescStr CQELSocket::default_certificate_folder() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative path is ignored, as the XDG rules ask, and the home directory is used instead. With
  // HOME set to /home/u the base becomes /home/u/.config; with HOME unset or empty, the password
  // database supplies the directory.
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : "";
    }
    base = std::string(home) + "/.config";
  }
  return from_utf8(base + "/bivane/certs");
}

uint16_t CQELSocket::get_local_port() const {
  uint16_t port = 0;
  // 0 stands both for a socket without a descriptor and for a failed query; a bound socket never
  // has port 0.
  if (m_fd < 0 || platform::local_port(m_fd, port) != 0) return 0;
  return port;
}

// --- the handle ------------------------------------------------------------------------

int32_t CQELSocket::fail(int system_error, int32_t code) {
  // Holds an errno value or a status of the secure channel, depending on the caller. The result
  // code is passed back so that a failure can be recorded and returned in one expression.
  m_last_error = system_error;
  return code;
}

QelError CQELSocket::create(int address_family, int type, int protocol, uint32_t) {
  if (m_fd >= 0) return bare(fail(EALREADY, QEL_ERR_ALREADY));
  int fd = -1;
  const int r = platform::create_socket(address_family, type, protocol, fd);
  if (r) return bare(fail(r, qel_socket_error_code(r)));
  const int32_t code = attach(fd);
  if (code) {
    // attach takes the descriptor over only when it succeeds, so after a failure it still has to
    // be closed here.
    discard_socket(fd);
    return bare(code);
  }
  return QelError(QEL_OK);
}

QelError CQELSocket::create_tcp() { return create(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

int32_t CQELSocket::attach(int fd) {
  auto event = std::make_unique<platform::NetEvent>();
  // The event is tested while still local: a failed attach leaves the old event and m_fd as they
  // were and changes only m_last_error.
  if (event->error()) return fail(event->error(), QEL_ERR_FAILED);
  m_connect_event = std::move(event);
  m_fd = fd;
  m_sending = false;
  return QEL_OK;
}

void CQELSocket::set_connected() {
  m_connected = true;
  // Releases the threads that wait in wait_connected for the connection to be made.
  if (m_connect_event) m_connect_event->set();
}

QelError CQELSocket::SetBlockingMode(bool blocking) {
  if (m_fd < 0) return QelError(QEL_ERR_NO_SOCKET, kBlockingText);
  // Transfers already wait for their data up to the time-out, so asking for blocking changes
  // nothing, and the other mode is refused.
  if (blocking) return QelError(QEL_OK);
  return QelError(QEL_ERR_NOT_SUPPORTED, kBlockingText);
}

QelError CQELSocket::Close() {
  int closed = 0;
  if (m_fd >= 0) {
    // Must come first: the notification still needs the descriptor, the connect event and the
    // channel, all of which are released below.
    send_close_notification();
    m_connected = false;
    closed = platform::close_socket(m_fd);  // the descriptor is released even when this fails
    m_fd = -1;
    m_connect_event.reset();
  }
  // Runs without a descriptor too, so that the store, credentials and buffered data are dropped in
  // any case.
  release_security();
  // Reported only after the state has been reset, so a second Close finds m_fd at -1 and succeeds.
  if (closed) return bare(fail(closed, qel_socket_error_code(closed)));
  return QelError(QEL_OK);
}

void CQELSocket::release_security() {
  // The context goes before the credentials it was used with. The buffers are emptied as well,
  // since bytes or replies left over from one connection would corrupt the next.
  m_security->context.reset();
  m_security->credentials.reset();
  m_security->store.reset();
  m_encrypting = false;
  m_received.clear();
  m_plain.clear();
  m_plain_offset = 0;
  m_replies.clear();
  m_peer_closed = false;
}

// --- plain transfers ----------------------------------------------------------------------

int32_t CQELSocket::wait_connected() {
  if (m_fd < 0 || !m_connect_event) return fail(ENOTCONN, QEL_ERR_FAILED);
  // A time-out here is reported as not connected, not as QEL_ERR_TIMEOUT. The wait has the full
  // time-out to itself; the transfer after it starts its own count.
  if (m_connect_event->wait(m_timeout) != 0) return fail(ENOTCONN, QEL_ERR_FAILED);
  return QEL_OK;
}

int32_t CQELSocket::begin_send() {
  const int32_t code = wait_connected();
  if (code) return code;
  bool idle = false;
  // Swaps false for true in one step, so of two threads only one gets in; the other fails with
  // EINPROGRESS instead of queuing. A caller that succeeds must set m_sending back to false on
  // every way out.
  if (!m_sending.compare_exchange_strong(idle, true)) return fail(EINPROGRESS, QEL_ERR_FAILED);
  return QEL_OK;
}

int32_t CQELSocket::send_all(const uint8_t* data, uint64_t count) {
  QelLocker lock(m_write_lock);
  lock.enter();
  // Taken once, so the time-out covers the whole buffer and not each piece. If 4096 of 10000 bytes
  // went out, the next round continues at offset 4096 with what is left of the time.
  const int64_t start = platform::now_ms();
  uint64_t done = 0;
  while (done < count) {
    int error = 0;
    const int64_t n = platform::send_some(m_fd, data + done, count - done, error);
    if (n > 0) {
      done += static_cast<uint64_t>(n);
      continue;
    }
    // A result of 0 is no failure: like EAGAIN it leads to the wait for room below.
    if (n < 0 && error != EAGAIN) return fail(error, QEL_ERR_FAILED);
    platform::WaitItem item{m_fd, POLLOUT, 0};
    const int w = platform::wait_any(&item, 1, platform::remaining_ms(m_timeout, start));
    if (w == ETIMEDOUT) return fail(ETIMEDOUT, QEL_ERR_TIMEOUT);
    if (w) return fail(w, QEL_ERR_FAILED);
  }
  return QEL_OK;
}

int32_t CQELSocket::plain_send(const uint8_t* data, uint64_t count) {
  int32_t code = begin_send();
  // The flag is not cleared on this path, because it may belong to a send of another thread.
  if (code) return code;
  code = send_all(data, count);
  m_sending = false;
  return code;
}

int32_t CQELSocket::plain_receive(uint8_t* buffer, uint64_t count, uint64_t& received) {
  received = 0;
  const int32_t code = wait_connected();
  if (code) return code;
  const int64_t start = platform::now_ms();
  for (;;) {
    int error = 0;
    const int64_t n = platform::receive_some(m_fd, buffer, count, error);
    // 0 bytes means that the peer has ended its side. It is returned as success with received at
    // 0; the callers decide whether that is a normal end or a broken channel.
    if (n >= 0) {
      received = static_cast<uint64_t>(n);
      return QEL_OK;
    }
    if (error != EAGAIN) return fail(error, QEL_ERR_FAILED);
    platform::WaitItem item{m_fd, POLLIN, 0};
    const int w = platform::wait_any(&item, 1, platform::remaining_ms(m_timeout, start));
    // Nothing within the time-out is a failure of its own, never an empty
    // success that a reader would take for the end of the data.
    if (w == ETIMEDOUT) return fail(ETIMEDOUT, QEL_ERR_TIMEOUT);
    if (w) return fail(w, QEL_ERR_FAILED);
  }
}

QelError CQELSocket::Read(void* buffer, uint64_t count, uint64_t* read) {
  if (read) *read = 0;
  // Answered early, because a result of 0 bytes further down means the end of the data.
  if (count == 0) return QelError(QEL_OK);
  // Held for the whole receive, waiting included, so a second reader stands in line and the
  // leftover buffers have one user at a time.
  QelLocker lock(m_read_lock);
  lock.enter();
  uint64_t n = 0;
  int32_t code = m_encrypting ? encrypted_receive(static_cast<uint8_t*>(buffer), count, n)
                              : plain_receive(static_cast<uint8_t*>(buffer), count, n);
  if (qel_is_error(code)) return bare(code);
  if (read) *read = n;
  // Code 1 is no error: it tells the caller that the data has ended, while QEL_OK comes with at
  // least one byte.
  if (n == 0) code = 1;
  return QelError(code);
}

QelError CQELSocket::Write(const void* buffer, uint64_t count, uint64_t* written) {
  if (written) *written = 0;
  if (count == 0) return QelError(QEL_OK);
  const uint8_t* data = static_cast<const uint8_t*>(buffer);
  const int32_t code = m_encrypting ? encrypted_send(data, count) : plain_send(data, count);
  // After a failure written stays 0, even if part of the buffer has already gone out, so the count
  // cannot be used to resume.
  if (qel_is_error(code)) return bare(code);
  if (written) *written = count;
  return QelError(QEL_OK);
}

// --- encrypted transfers --------------------------------------------------------------------

int32_t CQELSocket::encrypted_send(const uint8_t* data, uint64_t count) {
  // The channel's records are numbered: nothing is encrypted unless this
  // call may also send it.
  int32_t code = begin_send();
  if (code) return code;
  tls::StreamSizes sizes;
  {
    QelLocker lock(m_tls_lock);
    lock.enter();
    const int32_t s = tls::query_stream_sizes(*m_security->context, sizes);
    if (tls::failed(s)) code = fail(s, QEL_ERR_FAILED);
  }
  // Records are sent in groups, so that a large buffer is never encrypted
  // whole in memory.
  const uint64_t group = 16 * static_cast<uint64_t>(sizes.maximum_message);
  std::vector<uint8_t> out;
  uint64_t done = 0;
  while (code == QEL_OK && done < count) {
    const uint64_t n = std::min(group, count - done);
    out.clear();
    {
      QelLocker lock(m_tls_lock);
      lock.enter();
      // Replies queued by send_channel_replies were produced before this group's records and must
      // precede them on the wire. out has just been cleared, so the swap also empties the queue.
      out.swap(m_replies);
      const int32_t s = tls::encrypt_message(*m_security->context, data + done, n, out);
      if (tls::failed(s)) code = fail(s, QEL_ERR_FAILED);
    }
    // The channel lock is already released here. It is never held together with m_write_lock, so a
    // slow peer does not keep a reader from decrypting.
    if (code == QEL_OK) code = send_all(out.data(), out.size());
    done += n;
  }
  m_sending = false;
  return code;
}

// Called when a decrypted record asks for a renegotiation: a step without input collects what the
// channel wants to tell the peer. The result is sent at once or, when no send may start now,
// queued for encrypted_send.
int32_t CQELSocket::send_channel_replies() {
  std::vector<uint8_t> token;
  size_t extra = 0;
  uint32_t attributes = 0;
  int32_t s;
  {
    QelLocker lock(m_tls_lock);
    lock.enter();
    s = tls::initialize_context(m_security->credentials.get(), m_security->context, m_tls_target, nullptr, 0, token,
                                extra, attributes);
  }
  if (tls::failed(s)) return fail(s, QEL_ERR_FAILED);
  if (token.empty()) return QEL_OK;
  if (begin_send() != QEL_OK) {
    // A send is in flight: the replies go out in front of the next one.
    QelLocker lock(m_tls_lock);
    lock.enter();
    m_replies.insert(m_replies.end(), token.begin(), token.end());
    return QEL_OK;
  }
  const int32_t code = send_all(token.data(), token.size());
  m_sending = false;
  return code;
}

int32_t CQELSocket::encrypted_receive(uint8_t* buffer, uint64_t count, uint64_t& delivered) {
  delivered = 0;
  // Data left from an earlier record is delivered before anything is read. A record of 1000 bytes
  // read 300 at a time gives 300 and leaves 700 here, then 300, 300 and 100; the call that
  // delivers the last 100 does not wait for more.
  if (m_plain_offset < m_plain.size()) {
    const uint64_t n = std::min<uint64_t>(count, m_plain.size() - m_plain_offset);
    std::memcpy(buffer, m_plain.data() + m_plain_offset, n);
    m_plain_offset += n;
    if (m_plain_offset == m_plain.size()) {
      m_plain.clear();
      m_plain_offset = 0;
    }
    delivered = n;
    return QEL_OK;
  }
  if (m_peer_closed) return 1;
  // The buffer holds a whole record of the largest size a peer may send.
  const size_t capacity = tls::kMaxRecordLength;
  // Bytes may be here already, from the handshake or from a partial record of an earlier call, so
  // decryption is tried before the socket is read.
  bool need_more = m_received.empty();
  for (;;) {
    if (need_more) {
      // Once some data has been delivered, nothing more is waited for.
      if (delivered > 0) return QEL_OK;
      const size_t held = m_received.size();
      // The buffer is full and still holds no complete record, so the record is longer than
      // allowed and waiting for more would not help.
      if (held >= capacity) return fail(tls::status::illegal_message, QEL_ERR_FAILED);
      m_received.resize(capacity);
      uint64_t got = 0;
      const int32_t code = plain_receive(m_received.data() + held, capacity - held, got);
      // Trimmed before the code is examined. got is 0 after a failure, so a read that timed out
      // keeps the part of the record it had, and the next one can carry on from there.
      m_received.resize(held + got);
      if (qel_is_error(code)) return code;
      // The connection ended without the channel's close notification.
      if (got == 0) return fail(ECONNRESET, QEL_ERR_FAILED);
    }
    size_t data_length = 0;
    size_t extra = 0;
    int32_t s;
    {
      QelLocker lock(m_tls_lock);
      lock.enter();
      // Decrypts in place: on success the plain data stands at the start of m_received,
      // data_length bytes long, and the last extra bytes are input not yet used.
      s = tls::decrypt_message(*m_security->context, m_received.data(), m_received.size(), data_length, extra);
    }
    if (s == tls::status::ok || s == tls::status::renegotiate) {
      const uint64_t take = std::min<uint64_t>(data_length, count - delivered);
      std::memcpy(buffer + delivered, m_received.data(), take);
      delivered += take;
      if (take < data_length) {
        m_plain.assign(m_received.begin() + static_cast<std::ptrdiff_t>(take),
                       m_received.begin() + static_cast<std::ptrdiff_t>(data_length));
        m_plain_offset = 0;
      }
      // Comes after the copies above, which read from the same buffer. With 1500 bytes held and
      // extra at 200, the first 1300 are removed.
      m_received.erase(m_received.begin(), m_received.end() - static_cast<std::ptrdiff_t>(extra));
      if (s == tls::status::renegotiate) {
        const int32_t code = send_channel_replies();
        if (qel_is_error(code)) return code;
      }
      // A record without data does not end the call. When the buffer is empty and something was
      // delivered, the next round returns instead of waiting.
      if (delivered == count || !m_plain.empty()) return QEL_OK;
      need_more = m_received.empty();
      continue;
    }
    if (s == tls::status::context_expired) {
      // The peer closed the channel properly. Data delivered in this call is returned first; the
      // flag makes the next call report the end.
      m_peer_closed = true;
      m_received.clear();
      return delivered > 0 ? QEL_OK : 1;
    }
    if (s == tls::status::incomplete_message) {
      // The partial record stays in m_received and the next read is appended to it.
      need_more = true;
      continue;
    }
    return fail(s, QEL_ERR_FAILED);
  }
}

// --- connecting ----------------------------------------------------------------------------

QelError CQELSocket::Connect(const QelDescStr& host, uint16_t port) {
  if (m_connected) return with_text(fail(EISCONN, QEL_ERR_ALREADY), kConnectText);
  // Port 443 makes the socket secure; on other ports the owner's choice
  // stands, and a secure socket encrypts whatever its port.
  if (port == 443) m_secure = m_encrypt = true;
  m_host = host;
  in_addr address{};
  const int r = resolve(host, address);
  if (r) return with_text(fail(r, QEL_ERR_FAILED), kConnectText);
  const bool secure = is_secure();
  // Credentials are prepared before the connection is opened, so a bad name or a missing
  // certificate fails before the server is contacted.
  if (secure) {
    const int32_t code = acquire_credentials();
    if (qel_is_error(code)) {
      release_security();
      return with_text(code, kConnectText);
    }
  }
  if (m_fd < 0) {
    const QelError e = create_tcp();
    if (qel_is_error(e.code())) {
      release_security();
      return with_text(e.code(), kConnectText);
    }
  }
  int32_t code = QEL_OK;
  const int c = platform::start_connect(m_fd, make_address(address, port));
  // The connection is being made in the background. POLLOUT reports that the attempt has finished,
  // not that it succeeded, so the outcome is asked for with connection_error.
  if (c == EINPROGRESS) {
    platform::WaitItem item{m_fd, POLLOUT, 0};
    const int w = platform::wait_any(&item, 1, connect_timeout);
    if (w == ETIMEDOUT) {
      code = fail(ETIMEDOUT, QEL_ERR_TIMEOUT);
    } else if (w) {
      code = fail(w, QEL_ERR_FAILED);
    } else if (const int e = platform::connection_error(m_fd)) {
      code = fail(e, QEL_ERR_FAILED);
    }
  } else if (c) {
    code = fail(c, QEL_ERR_FAILED);
  }
  if (qel_is_error(code)) {
    // A socket whose connection failed cannot be connected again: the next
    // Connect starts with a new one.
    discard_socket(m_fd);
    m_fd = -1;
    m_connect_event.reset();
    release_security();
    return with_text(code, kConnectText);
  }
  // Has to come before the handshake, whose transfers wait for the connect event.
  set_connected();
  if (!secure) return QelError(QEL_OK);

  code = handshake();
  if (code == QEL_OK) {
    // The credentials ask for manual validation, so the certificate is checked here, against the
    // name the handshake used. m_encrypting is set only after this succeeds.
    const int32_t s = tls::verify_server_certificate(*m_security->context, m_tls_target);
    if (tls::failed(s)) code = fail(s, QEL_ERR_FAILED);
  }
  if (qel_is_error(code)) {
    // Close can overwrite m_last_error while it sends its notification, so the cause is saved and
    // put back. The caller gets QEL_ERR_SECURE_CHANNEL whatever the cause was.
    const int32_t reason = m_last_error;
    // A channel that was set up but refused is closed with its notification.
    m_encrypting = m_security->context != nullptr;
    static_cast<void>(Close());  // the refusal is the failure reported
    m_last_error = reason;
    return with_text(QEL_ERR_SECURE_CHANNEL, kConnectText);
  }
  m_encrypting = true;
  return QelError(QEL_OK);
}

// --- credentials ----------------------------------------------------------------------------

int32_t CQELSocket::acquire_credentials() {
  switch (m_mode) {
    case security_tls:
      return acquire_tls_credentials();
    case security_ntlm:
      return acquire_ntlm_credentials();
    default:
      return QEL_OK;
  }
}

int32_t CQELSocket::open_store() {
  // One store serves the certificate lookup by name and the later search by issuer; it stays open
  // until release_security or a change of folder.
  if (m_security->store) return QEL_OK;
  std::string folder;
  try {
    folder = to_utf8(m_certificate_folder.is_empty() ? default_certificate_folder() : m_certificate_folder);
  } catch (const QelError&) {
    return fail(EINVAL, QEL_ERR_FAILED);
  }
  const int r = tls::CertificateStore::open(folder, m_security->store);
  if (r) return fail(r, QEL_ERR_FAILED);
  return QEL_OK;
}

namespace {

int32_t credential_code(int32_t status) {
  return status == tls::status::unknown_credentials ? QEL_ERR_AUTHENTICATION : QEL_ERR_FAILED;
}

}  // namespace

tls::CredentialsSpec CQELSocket::credentials_spec() const {
  tls::CredentialsSpec spec;
  spec.enabled_protocols = m_protocols;
  spec.algorithm = m_algorithm;
  spec.no_default_credentials = true;
  // Leaves the check of the server's certificate to Connect, which must not skip it. The
  // conversion of the file names below can raise QelError, so callers make the spec inside a try
  // block.
  spec.manual_validation = true;
  for (const QelDescStr& file : m_trusted_ca_files) spec.extra_ca_files.push_back(to_utf8(file));
  return spec;
}

int32_t CQELSocket::acquire_tls_credentials() {
  int32_t code = open_store();
  if (code) return code;
  try {
    tls::CredentialsSpec spec = credentials_spec();
    // A named certificate must exist. Without a name the handshake starts with none, and
    // find_client_certificate looks for one if the server asks.
    if (!m_credential_name.is_empty()) {
      spec.certificate = m_security->store->find_by_subject(to_utf8(m_credential_name));
      if (!spec.certificate) return fail(ENOENT, QEL_ERR_FAILED);
    }
    const int32_t s = tls::acquire_credentials(tls::kTlsPackage, spec, m_security->credentials);
    if (tls::failed(s)) return fail(s, credential_code(s));
  } catch (const QelError& e) {
    return fail(EINVAL, e.code());
  }
  return QEL_OK;
}

int32_t CQELSocket::acquire_ntlm_credentials() {
  // user@domain, else domain\user, else a user of no domain.
  QelDescStr user;
  QelDescStr domain;
  const int64_t length = m_credential_name.length();
  int64_t at = -1;
  // 64 is the @ sign and is looked for first; 92 is the backslash. In anna@corp, at is 4 and
  // length is 9, which gives user anna and domain corp. A separator at either end would leave one
  // part empty and is refused.
  if (m_credential_name.find_char(64, &at)) {
    if (at == 0 || at == length - 1) return fail(EINVAL, QEL_ERR_BAD_NAME);
    user.assign_left(m_credential_name, at);
    domain.assign_right(m_credential_name, at + 1);
  } else if (m_credential_name.find_char(92, &at)) {
    if (at == 0 || at == length - 1) return fail(EINVAL, QEL_ERR_BAD_NAME);
    domain.assign_left(m_credential_name, at);
    user.assign_right(m_credential_name, at + 1);
  } else {
    user = m_credential_name;
  }
  // The identity is given to the provider in the system's 8-bit code page;
  // the password's copies are wiped whatever comes of it.
  const uint32_t ansi = platform::ansi_code_page();
  QelDescStr password = m_password;
  int32_t code = user.convert(ansi, 1);
  if (code == QEL_OK) code = domain.convert(ansi, 1);
  if (code == QEL_OK) code = password.convert(ansi, 1);
  if (code == QEL_OK) {
    const int32_t s = tls::query_package(tls::kNtlmPackage);
    if (tls::failed(s)) code = fail(s, QEL_ERR_NO_PACKAGE);
  } else {
    // The conversions give a result code but no system number, so one is recorded here.
    m_last_error = EILSEQ;
  }
  // If both strings still share one buffer, this call only lets go of it, and the next one, then
  // the sole holder, overwrites it. As the member is wiped too, the password must be set again
  // before another attempt.
  wipe(password);
  wipe(m_password);
  return code;
}

// Looks for a certificate from an issuer the server named and takes the first that gives usable
// credentials. Each failure returns without an error and leaves the present credentials in place,
// so the handshake goes on with those.
void CQELSocket::find_client_certificate() {
  std::vector<std::string> issuers;
  if (tls::failed(tls::query_issuer_list(*m_security->context, issuers))) return;
  if (open_store() != QEL_OK) return;
  tls::CredentialsSpec spec;
  try {
    spec = credentials_spec();
  } catch (const QelError&) {
    return;
  }
  for (const tls::CertificatePtr& certificate : m_security->store->find_by_issuers(issuers)) {
    spec.certificate = certificate;
    // A local handle, so that a candidate that fails does not disturb the credentials in use.
    tls::CredentialsHandle credentials;
    if (!tls::failed(tls::acquire_credentials(tls::kTlsPackage, spec, credentials))) {
      m_security->credentials = std::move(credentials);
      return;
    }
  }
}

// --- the handshake ----------------------------------------------------------------------------

int32_t CQELSocket::handshake() {
  try {
    m_tls_target = to_utf8(m_host);
  } catch (const QelError&) {
    return fail(EINVAL, QEL_ERR_FAILED);
  }
  std::vector<uint8_t> token;
  size_t extra = 0;
  uint32_t attributes = 0;
  const int32_t s = tls::initialize_context(m_security->credentials.get(), m_security->context, m_tls_target, nullptr,
                                            0, token, extra, attributes);
  // The first step has no input from the server, so any status other than a request to continue,
  // success included, is a failure.
  if (s != tls::status::continue_needed) {
    // The failure paths drop the context, and that tells Connect there is no channel left to close
    // with a notification.
    m_security->context.reset();
    return fail(s, QEL_ERR_FAILED);
  }
  if (token.empty() || plain_send(token.data(), token.size()) != QEL_OK) {
    m_security->context.reset();
    return QEL_ERR_FAILED;
  }
  return handshake_loop();
}

// Trades messages with the server until the channel is ready or fails. buffer holds n bytes not
// yet consumed; more is read only when it is empty or its message is incomplete, because one read
// can bring several messages.
int32_t CQELSocket::handshake_loop() {
  Security& sec = *m_security;
  std::vector<uint8_t> buffer(tls::kMaxRecordLength);
  size_t n = 0;
  int32_t s = tls::status::continue_needed;
  bool reading_allowed = true;
  std::vector<uint8_t> token;
  for (;;) {
    if (n == 0 || s == tls::status::incomplete_message) {
      if (reading_allowed) {
        if (n >= buffer.size()) {
          sec.context.reset();
          return fail(tls::status::illegal_message, QEL_ERR_FAILED);
        }
        uint64_t got = 0;
        const int32_t code = plain_receive(buffer.data() + n, buffer.size() - n, got);
        if (qel_is_error(code) || got == 0) {
          if (got == 0 && !qel_is_error(code)) m_last_error = ECONNRESET;
          sec.context.reset();
          return QEL_ERR_FAILED;
        }
        n += got;
      } else {
        // The step after a change of credentials runs without new data when the buffer is empty:
        // the server is waiting for our answer, and a read would wait in vain.
        reading_allowed = true;
      }
    }
    size_t extra = 0;
    uint32_t attributes = 0;
    s = tls::initialize_context(sec.credentials.get(), sec.context, m_tls_target, buffer.data(), n, token, extra,
                                attributes);
    // A failed step can still have made a token that tells the peer the reason, marked by
    // attribute_extended_error; it is sent before the context is dropped.
    const bool sends = s == tls::status::ok || s == tls::status::continue_needed ||
                       (tls::failed(s) && (attributes & tls::attribute_extended_error));
    if (sends && !token.empty() && plain_send(token.data(), token.size()) != QEL_OK) {
      sec.context.reset();
      return QEL_ERR_FAILED;
    }
    // Leaves buffer and n as they are, so the next read is appended to the partial message.
    if (s == tls::status::incomplete_message) continue;
    if (s == tls::status::ok) {
      // Application data that came with the last handshake message is kept
      // for the first Read.
      m_received.assign(buffer.begin() + static_cast<std::ptrdiff_t>(n - extra),
                        buffer.begin() + static_cast<std::ptrdiff_t>(n));
      return QEL_OK;
    }
    if (tls::failed(s)) {
      sec.context.reset();
      return fail(s, QEL_ERR_FAILED);
    }
    if (s == tls::status::incomplete_credentials) {
      find_client_certificate();
      reading_allowed = false;
    }
    // What the provider did not consume starts the next round.
    std::memmove(buffer.data(), buffer.data() + (n - extra), extra);
    // With n at 900 and extra at 700, the bytes from offset 200 have moved to the front. The two
    // ranges overlap, which memmove allows and memcpy does not.
    n = extra;
  }
}

void CQELSocket::send_close_notification() {
  // A channel that was never completed gets no notification. After this method has used the
  // context it is gone, so the notification is not sent twice.
  if (!m_security->context || !m_encrypting) return;
  if (tls::failed(tls::apply_shutdown(*m_security->context))) {
    m_security->context.reset();
    return;
  }
  std::vector<uint8_t> token;
  size_t extra = 0;
  uint32_t attributes = 0;
  const int32_t s = tls::initialize_context(m_security->credentials.get(), m_security->context, m_tls_target,
                                            nullptr, 0, token, extra, attributes);
  // The notification is a courtesy of a closing socket: a peer already gone
  // misses it, and the close goes on.
  if (!tls::failed(s) && !token.empty()) static_cast<void>(plain_send(token.data(), token.size()));
  m_security->context.reset();
}

// --- listening ---------------------------------------------------------------------------------

QelError CQELSocket::Listen(const QelDescStr& local_address, uint16_t port, int32_t backlog) {
  const QelError e = create_tcp();
  if (qel_is_error(e.code())) return e;
  in_addr address{};
  int r = resolve(local_address, address);
  if (r == 0) {
    const sockaddr_in a = make_address(address, port);
    r = platform::bind_and_listen(m_fd, a, backlog);
  }
  // The descriptor stays with the socket after a failed bind. Close has to come before another
  // Listen, since create refuses a socket that has one.
  if (r) return with_text(fail(r, qel_socket_error_code(r)), kListenText);
  return QelError(QEL_OK);
}

// Takes over fd on every path: it is closed on failure and otherwise owned by the new socket.
// accepted is changed only on success.
QelError CQELSocket::wrap_accepted(int fd, std::unique_ptr<CQELSocket>& accepted) {
  std::unique_ptr<CQELSocket> socket(new (std::nothrow) CQELSocket);
  if (!socket) {
    discard_socket(fd);
    return QelError(QEL_ERR_NO_MEMORY, kAcceptedText);
  }
  const int32_t code = socket->attach(fd);
  if (code) {
    discard_socket(fd);
    // The new socket never received fd, so its destructor does not close the descriptor a second
    // time.
    return with_text(code, kAcceptedText);
  }
  socket->set_connected();
  accepted = std::move(socket);
  return QelError(QEL_OK);
}

QelError CQELSocket::Accept(std::unique_ptr<CQELSocket>& accepted, QelSocketEvent* extra_event) {
  int fd = -1;
  int r = m_fd < 0 ? EBADF : platform::accept_connection(m_fd, fd);
  if (r == EAGAIN) {
    // Without an extra event the second descriptor is -1, which poll ignores. The first accept was
    // tried before the event is looked at, so a connection already waiting is taken even when the
    // event is set.
    platform::WaitItem items[2] = {{m_fd, POLLIN, 0}, {extra_event ? extra_event->native_handle() : -1, POLLIN, 0}};
    const int w = platform::wait_any(items, 2, m_timeout);
    if (w == ETIMEDOUT) return with_text(fail(ETIMEDOUT, QEL_ERR_TIMEOUT), kAcceptText);
    if (w) return with_text(fail(w, qel_socket_error_code(w)), kAcceptText);
    // A cancellation wins over a connection that came at the same time.
    if (items[1].revents) return with_text(QEL_ERR_CANCELED, kAcceptText);
    // Tried once only: if the connection vanished after the wait, EAGAIN comes back and is
    // reported as QEL_ERR_BUSY.
    r = platform::accept_connection(m_fd, fd);
    if (r) return with_text(fail(r, qel_socket_error_code(r)), kAcceptText);
  } else if (r) {
    return with_text(fail(r, qel_socket_error_code(r)), kAcceptFirstText);
  }
  return wrap_accepted(fd, accepted);
}

QelError CQELSocket::accept_any(const std::vector<CQELSocket*>& listening, std::unique_ptr<CQELSocket>& accepted,
                                QelSocketEvent* extra_event) {
  for (CQELSocket* s : listening) {
    int fd = -1;
    // Errors are passed over in this first round, and the first socket in the list with a waiting
    // connection wins.
    if (s && s->m_fd >= 0 && platform::accept_connection(s->m_fd, fd) == 0) return wrap_accepted(fd, accepted);
  }
  std::vector<platform::WaitItem> items;
  // Null entries get an item too, with descriptor -1, so items[i] keeps belonging to listening[i].
  // Such an item reports no event, and the loop below does not reach its null pointer.
  for (CQELSocket* s : listening) items.push_back({s ? s->m_fd : -1, POLLIN, 0});
  items.push_back({extra_event ? extra_event->native_handle() : -1, POLLIN, 0});
  // Waits without limit; the sockets' own time-outs are not used, so the extra event is the
  // caller's means of ending the wait.
  const int w = platform::wait_any(items.data(), items.size(), -1);
  if (w) return with_text(qel_errno_error_code(w), kAcceptAnyText);
  if (items.back().revents) return with_text(QEL_ERR_CANCELED, kAcceptAnyText);
  for (size_t i = 0; i < listening.size(); ++i) {
    if (!items[i].revents) continue;
    CQELSocket* s = listening[i];
    int fd = -1;
    const int r = platform::accept_connection(s->m_fd, fd);
    // The error number is stored in the listening socket that failed, where the caller can find
    // it.
    if (r) return with_text(s->fail(r, qel_socket_error_code(r)), kAcceptAnyText);
    const QelError e = wrap_accepted(fd, accepted);
    if (qel_is_error(e.code())) return with_text(e.code(), kAcceptAnyText);
    return e;
  }
  return with_text(QEL_ERR_FAILED, kAcceptAnyText);
}

// --- host queries ---------------------------------------------------------------------------------

QelError qel_get_local_ipv4_addresses(CQELList<QelDescStr>& addresses, uint32_t options) {
  if (options != 0) return bare(QEL_ERR_NOT_IMPLEMENTED);
  std::vector<in_addr> found;
  const int r = platform::local_ipv4_addresses(found);
  if (r) return bare(qel_socket_error_code(r));
  // Finding no address is an error, not an empty success. Results are appended after all checks,
  // so a failure up to here leaves the list as it was, and earlier contents are never cleared.
  if (found.empty()) return bare(QEL_ERR_NOT_FOUND);
  for (const in_addr& a : found) {
    const std::string text = platform::ipv4_text(a);
    addresses.push_back(QelDescStr(text.data(), static_cast<int64_t>(text.size()), QelEncoding::us_ascii));
  }
  return QelError(QEL_OK);
}
