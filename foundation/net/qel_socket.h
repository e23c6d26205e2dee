#pragma once
// CQELSocket: a TCP connection over IPv4 as an I/O descriptor, with
// time-outs, a listening side, TLS with verification of the server's
// certificate and host name, and client certificates taken from the user's
// certificate folder.
//
// Every wait for the network lasts at most the socket's time-out (10000 ms
// unless set). Reads are serialised among themselves and writes among
// themselves, so one thread may read while another writes; a second write
// while one is in flight is refused (QEL_ERR_FAILED).
//
// TLS: a socket is secure when its secure flag is set (Connect sets it for
// port 443) or its security mode is 2. A secure socket runs the handshake
// after connecting and then encrypts everything it sends and receives,
// whatever the port. Mode 2 acquires TLS credentials: when a credential name
// is set, the first certificate of the certificate folder whose subject
// contains it is sent to servers that ask for one; without a name, a server
// that asks is offered the certificates whose chain leads to an authority it
// accepts. The certificate folder holds "*.pem" files, each with a
// certificate, the certificates of its chain, and its private key (in the
// file or in a file of the same name ending in ".key"); by default it is
// "certs" in the user's configuration folder ($XDG_CONFIG_HOME/bivane/certs,
// else ~/.config/bivane/certs). Mode 1 (NTLM) has no provider here: it
// answers QEL_ERR_NO_PACKAGE once the credential name has been checked.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_locks.h"

namespace platform {
class NetEvent;
}
namespace platform::tls {
struct CredentialsSpec;
}

// A manual-reset event that ends a wait for connections (Accept, accept_any)
// when it is set, from any thread.
class QelSocketEvent {
 public:
  QelSocketEvent();
  ~QelSocketEvent();
  QelSocketEvent(const QelSocketEvent&) = delete;
  QelSocketEvent& operator=(const QelSocketEvent&) = delete;

  void set();
  void reset();
  bool is_set() const;
  // The descriptor that is readable while the event is set.
  int native_handle() const;

 private:
  std::unique_ptr<platform::NetEvent> m_event;
};

// The foundation's code for a failed socket call: QEL_ERR_BUSY for would-block, QEL_ERR_FAILED
// for any other error number.
[[nodiscard]] int32_t qel_socket_error_code(int system_error);

class CQELSocket : public CQELIODesc {
 public:
  static constexpr int32_t default_timeout = 10000;
  // How long Connect waits for the connection to be made.
  static constexpr int32_t connect_timeout = 10000;

  enum SecurityMode : int32_t { security_none = 0, security_ntlm = 1, security_tls = 2 };

  CQELSocket();
  // Closes the socket.
  ~CQELSocket() override;

  // --- the descriptor --------------------------------------------------------
  // Receives what has arrived, at most count bytes (waiting up to the
  // time-out for the first). Status 1 with 0 bytes when the peer has ended
  // the connection; QEL_ERR_TIMEOUT when nothing arrived within the time-out. Failures
  // leave the thread's error description empty.
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  // Sends the whole buffer (QEL_ERR_TIMEOUT when it cannot be sent within the time-out).
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  // Sends the close notification of a TLS channel, closes the connection and
  // releases the security context and credentials. Always 0.
  [[nodiscard]] QelError Close() override;
  // Blocking mode only: without a socket QEL_ERR_NO_SOCKET, non-blocking mode QEL_ERR_NOT_SUPPORTED.
  [[nodiscard]] QelError SetBlockingMode(bool blocking) override;

  // --- connections -------------------------------------------------------------
  // host: a dotted IPv4 address or a name. QEL_ERR_ALREADY when already connected, QEL_ERR_FAILED
  // when the name cannot be resolved or the connection fails, QEL_ERR_TIMEOUT when the
  // connection is not made within connect_timeout, QEL_ERR_SECURE_CHANNEL when the secure
  // channel cannot be established (handshake or certificate refused).
  [[nodiscard]] QelError Connect(const QelDescStr& host, uint16_t port);
  // Binds to a local address (dotted, or a name; "0.0.0.0" for every
  // interface) and port (0: any free port, see get_local_port) and listens.
  [[nodiscard]] QelError Listen(const QelDescStr& local_address, uint16_t port, int32_t backlog);
  // Waits up to the time-out for a connection: QEL_ERR_TIMEOUT when none came, QEL_ERR_CANCELED when
  // the extra event was set first. The new socket is connected and plain.
  [[nodiscard]] QelError Accept(std::unique_ptr<CQELSocket>& accepted, QelSocketEvent* extra_event = nullptr);
  // Takes a waiting connection of the first listening socket that has one;
  // otherwise waits without limit for one of them or the extra event (QEL_ERR_CANCELED).
  [[nodiscard]] static QelError accept_any(const std::vector<CQELSocket*>& listening, std::unique_ptr<CQELSocket>& accepted,
                             QelSocketEvent* extra_event = nullptr);

  // Creates the socket (QEL_ERR_ALREADY when it exists); flags are not used here.
  [[nodiscard]] QelError create(int address_family, int type, int protocol, uint32_t flags = 0);
  [[nodiscard]] QelError create_tcp();

  // --- settings ------------------------------------------------------------------
  // The previous time-out; -1 waits without limit, 0 only tries.
  int32_t set_timeout(int32_t milliseconds);
  int32_t get_timeout() const { return m_timeout; }
  // A secure socket always encrypts: encrypt is taken as set whenever secure
  // is (the encrypt flag cannot make a secure channel send in the clear).
  void set_secure(bool secure, bool encrypt);
  void set_security_mode(int32_t mode);
  int32_t get_security_mode() const { return m_mode; }
  // The credential name: for TLS text that the subject of the client
  // certificate must contain; for NTLM "user@domain" or "domain\user". The
  // password is used by the next NTLM credential acquisition and wiped from
  // memory then (and when replaced or when the socket is destroyed); it is
  // never written anywhere.
  void set_credentials(const QelDescStr& name, const QelDescStr& password);
  // Enabled TLS protocols (bits of platform/tls.h, 0: the default versions)
  // and one algorithm identifier (0: the default ciphers).
  void set_tls_options(uint32_t enabled_protocols, uint32_t algorithm);
  // The folder of client certificates (empty: the default one).
  void set_certificate_folder(const QelDescStr& folder);
  // A PEM file of certificate authorities trusted besides the system's store.
  void add_trusted_ca_file(const QelDescStr& path);

  // --- state -----------------------------------------------------------------------
  bool is_connected() const { return m_connected.load(); }
  bool is_secure() const { return m_secure || m_mode == security_tls; }
  // True while received and sent data go through the secure channel.
  bool is_encrypting() const { return m_encrypting; }
  bool has_socket() const { return m_fd >= 0; }
  // The error number (or security status) of the last failure.
  int32_t get_last_system_error() const { return m_last_error; }
  // The local port of a bound or connected socket, 0 when none.
  uint16_t get_local_port() const;

  // The folder of client certificates used when none is set.
  static QelDescStr default_certificate_folder();

 private:
  [[nodiscard]] int32_t attach(int fd);
  void set_connected();
  [[nodiscard]] int32_t fail(int system_error, int32_t code);
  [[nodiscard]] int32_t wait_connected();
  // A send in flight refuses others; send_all runs under the write lock.
  [[nodiscard]] int32_t begin_send();
  [[nodiscard]] int32_t send_all(const uint8_t* data, uint64_t count);
  [[nodiscard]] int32_t plain_send(const uint8_t* data, uint64_t count);
  [[nodiscard]] int32_t plain_receive(uint8_t* buffer, uint64_t count, uint64_t& received);
  [[nodiscard]] int32_t encrypted_send(const uint8_t* data, uint64_t count);
  [[nodiscard]] int32_t encrypted_receive(uint8_t* buffer, uint64_t count, uint64_t& delivered);
  [[nodiscard]] int32_t acquire_credentials();
  [[nodiscard]] int32_t acquire_tls_credentials();
  [[nodiscard]] int32_t acquire_ntlm_credentials();
  [[nodiscard]] int32_t open_store();
  platform::tls::CredentialsSpec credentials_spec() const;
  [[nodiscard]] int32_t handshake();
  [[nodiscard]] int32_t handshake_loop();
  [[nodiscard]] int32_t send_channel_replies();
  void find_client_certificate();
  void send_close_notification();
  void release_security();
  [[nodiscard]] static QelError wrap_accepted(int fd, std::unique_ptr<CQELSocket>& accepted);

  int m_fd = -1;
  std::atomic<bool> m_connected{false};
  std::unique_ptr<platform::NetEvent> m_connect_event;  // set while connected
  std::atomic<bool> m_sending{false};                   // a send is in flight
  QelCriticalSection m_read_lock;
  QelCriticalSection m_write_lock;
  QelCriticalSection m_tls_lock;  // the channel's state, shared by both directions
  int32_t m_last_error = 0;
  int32_t m_timeout = default_timeout;

  QelDescStr m_credential_name;
  QelDescStr m_password;
  uint32_t m_protocols = 0;
  uint32_t m_algorithm = 0;
  bool m_secure = false;
  bool m_encrypt = false;
  bool m_encrypting = false;
  int32_t m_mode = security_none;
  QelDescStr m_certificate_folder;
  std::vector<QelDescStr> m_trusted_ca_files;

  // The certificate store, credentials and security context.
  struct Security;
  std::unique_ptr<Security> m_security;
  QelDescStr m_host;
  std::string m_tls_target;  // the host as the channel names and checks it

  // Received bytes of the channel not yet decrypted, plain bytes decrypted
  // beyond what a Read could take, and replies of the channel that wait for
  // the next send.
  std::vector<uint8_t> m_received;
  std::vector<uint8_t> m_plain;
  size_t m_plain_offset = 0;
  std::vector<uint8_t> m_replies;
  bool m_peer_closed = false;
};

// The host's IPv4 addresses in dotted form. options must be 0 (else QEL_ERR_NOT_IMPLEMENTED);
// QEL_ERR_NOT_FOUND when the host has none.
[[nodiscard]] QelError qel_get_local_ipv4_addresses(CQELList<QelDescStr>& addresses, uint32_t options);
