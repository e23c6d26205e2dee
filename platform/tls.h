#pragma once
// The client side of TLS as a token-exchanging security provider: the caller
// owns the network and moves bytes; the provider turns received bytes into
// handshake replies and plain data, and plain data into records to send.
// Backed by OpenSSL over memory buffers. Plain C++.
//
// Calls answer a status: 0 success, positive values are informational, and
// negative values (the high bit set) are failures. The input of
// initialize_context and decrypt_message is consumed up to its last `extra`
// bytes, which the caller keeps for the next call; incomplete_message means
// that nothing was consumed and the same bytes are to be given again with
// more after them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::tls {

namespace status {
inline constexpr int32_t ok = 0;
inline constexpr int32_t continue_needed = 0x00090312;
inline constexpr int32_t context_expired = 0x00090317;  // the peer closed the channel
inline constexpr int32_t incomplete_credentials = 0x00090320;
inline constexpr int32_t renegotiate = 0x00090321;  // replies are waiting: run initialize_context
inline constexpr int32_t invalid_handle = static_cast<int32_t>(0x80090301u);
inline constexpr int32_t internal_error = static_cast<int32_t>(0x80090304u);
inline constexpr int32_t package_not_found = static_cast<int32_t>(0x80090305u);
inline constexpr int32_t unknown_credentials = static_cast<int32_t>(0x8009030Du);
inline constexpr int32_t no_credentials = static_cast<int32_t>(0x8009030Eu);
inline constexpr int32_t incomplete_message = static_cast<int32_t>(0x80090318u);
inline constexpr int32_t wrong_principal = static_cast<int32_t>(0x80090322u);  // host name not in the certificate
inline constexpr int32_t untrusted_root = static_cast<int32_t>(0x80090325u);
inline constexpr int32_t illegal_message = static_cast<int32_t>(0x80090326u);
inline constexpr int32_t certificate_expired = static_cast<int32_t>(0x80090328u);
inline constexpr int32_t decrypt_failure = static_cast<int32_t>(0x80090330u);
inline constexpr int32_t algorithm_mismatch = static_cast<int32_t>(0x80090331u);
}  // namespace status

[[nodiscard]] inline bool failed(int32_t s) { return s < 0; }

// The longest record a peer may send: header, 2^14 bytes of data and the most
// a cipher may add. A buffer of this size always holds a whole record.
inline constexpr size_t kMaxRecordLength = 5 + 16384 + 2048;

// Bits of the enabled-protocol mask (0: the library's default versions).
namespace protocol {
inline constexpr uint32_t tls1_0 = 0x80;
inline constexpr uint32_t tls1_1 = 0x200;
inline constexpr uint32_t tls1_2 = 0x800;
inline constexpr uint32_t tls1_3 = 0x2000;
}  // namespace protocol

// Algorithm identifiers that restrict the ciphers (0: the default ones).
namespace algorithm {
inline constexpr uint32_t aes_128 = 0x660E;
inline constexpr uint32_t aes_256 = 0x6610;
}  // namespace algorithm

// Attribute bit of initialize_context: a failure produced an alert in the
// output, to be sent to the peer.
inline constexpr uint32_t attribute_extended_error = 0x4000;

// Package names of acquire_credentials and query_package.
inline constexpr char kTlsPackage[] = "TLS";
inline constexpr char kNtlmPackage[] = "NTLM";

// A certificate with its private key and the certificates of its chain.
class Certificate;
using CertificatePtr = std::shared_ptr<const Certificate>;

// The subject of a certificate as one line ("CN=name,O=org").
std::string subject_text(const Certificate& certificate);

// A folder of client certificates: every "*.pem" file holds a certificate
// followed by the certificates of its chain, and its private key, either in
// the same file or in a file of the same name ending in ".key". Files without
// a usable key (missing, not matching, or protected by a password) are left
// out; nothing ever asks for a password.
class CertificateStore {
 public:
  ~CertificateStore();
  // 0 with the certificates of the folder (a missing folder is an empty
  // store), or the errno of a folder that cannot be read.
  [[nodiscard]] static int open(const std::string& folder, std::unique_ptr<CertificateStore>& store);
  // The first certificate (in file-name order) whose subject text contains
  // the text, ASCII letters compared without case; null when none.
  CertificatePtr find_by_subject(const std::string& text) const;
  // The certificates good for client authentication whose chain names one
  // of the issuers (DER-encoded names) as the issuer of one of its
  // certificates; an empty list matches every chain.
  std::vector<CertificatePtr> find_by_issuers(const std::vector<std::string>& issuers) const;
  size_t size() const { return m_certificates.size(); }

 private:
  std::vector<CertificatePtr> m_certificates;
};

struct CredentialsSpec {
  CertificatePtr certificate;  // sent when the server asks for one; may be null
  uint32_t enabled_protocols = 0;
  uint32_t algorithm = 0;
  // Without a certificate, a server's request for one is answered with
  // incomplete_credentials instead of going on without one.
  bool no_default_credentials = true;
  // The server's certificate is not checked during the handshake; the caller
  // checks it with verify_server_certificate.
  bool manual_validation = true;
  // PEM files of certificate authorities trusted besides the system's store.
  std::vector<std::string> extra_ca_files;
};

class Credentials;
class Context;
struct CredentialsFree {
  void operator()(Credentials* credentials) const;
};
struct ContextFree {
  void operator()(Context* context) const;
};
using CredentialsHandle = std::unique_ptr<Credentials, CredentialsFree>;
using ContextHandle = std::unique_ptr<Context, ContextFree>;

// ok when the package is available; package_not_found for any other (there
// is no NTLM here).
[[nodiscard]] int32_t query_package(const std::string& package);
// Outbound credentials of a package.
[[nodiscard]] int32_t acquire_credentials(const std::string& package, const CredentialsSpec& spec, CredentialsHandle& credentials);

// One step of the handshake. The first call (no context yet) creates the
// context for the target host name and produces the first message; later
// calls take what the server sent. output receives what is to be sent to the
// server (also on failures with attribute_extended_error). Answers ok when
// the handshake is complete (extra: bytes after it, already application
// data), continue_needed, incomplete_message, incomplete_credentials (the
// server asks for a certificate: call again with new credentials, or with
// the same to go on without one), or a failure. After apply_shutdown, one
// more call produces the close notification.
[[nodiscard]] int32_t initialize_context(Credentials* credentials, ContextHandle& context, const std::string& target,
                           const uint8_t* input, size_t input_length, std::vector<uint8_t>& output,
                           size_t& extra, uint32_t& attributes);

// The certificate authorities the server named when it asked for a client
// certificate (DER-encoded names).
[[nodiscard]] int32_t query_issuer_list(const Context& context, std::vector<std::string>& issuers);

struct StreamSizes {
  uint32_t header = 0;
  uint32_t maximum_message = 0;
  uint32_t trailer = 0;
};
[[nodiscard]] int32_t query_stream_sizes(const Context& context, StreamSizes& sizes);

// The server's certificate chain checked against the trusted authorities for
// a server of that host name (a dotted IPv4 address is matched as an
// address).
[[nodiscard]] int32_t verify_server_certificate(const Context& context, const std::string& host);

// Appends the records that carry the data to output.
[[nodiscard]] int32_t encrypt_message(Context& context, const uint8_t* data, size_t length, std::vector<uint8_t>& output);
// Decrypts the first record of the buffer in place: its plain bytes are
// placed at the start (data_length of them; a record without application
// data gives 0) and the last `extra` bytes of the buffer follow it unread.
// context_expired when the peer closed the channel; renegotiate when the
// provider has replies to send (initialize_context gives them).
[[nodiscard]] int32_t decrypt_message(Context& context, uint8_t* buffer, size_t length, size_t& data_length, size_t& extra);
// Asks for the close notification (see initialize_context).
[[nodiscard]] int32_t apply_shutdown(Context& context);

}  // namespace platform::tls
