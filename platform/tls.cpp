/*
 * Runs the client side of TLS with OpenSSL without touching a socket: the caller carries every
 * byte in and out through buffers. acquire_credentials builds an SSL_CTX, initialize_context is
 * then called repeatedly with the server's records until the handshake ends, and encrypt_message
 * and decrypt_message work on the same Context. Two memory BIOs inside that Context hold records
 * between the calls. Closing takes apply_shutdown followed by one more initialize_context.
 * CertificateStore supplies client certificates, chosen by subject or by the issuers the server
 * named. OpenSSL's error queue belongs to the thread, so functions clear it around their work to
 * keep stale errors from being misread.
 */
#include "platform/tls.h"

#include <dirent.h>
#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/net.h"

namespace platform::tls {

namespace {

// Largest record: header, 2^14 bytes of data and the most a cipher may add.
constexpr size_t kRecordHeader = 5;
constexpr size_t kMaxFragment = 16384;
constexpr size_t kMaxExpansion = 2048;
// The sum is 5 + 16384 + 2048 = 18437 bytes; the assertion below stops the build if the public
// constant and these parts ever disagree.
constexpr size_t kMaxRecord = kMaxRecordLength;
static_assert(kMaxRecord == kRecordHeader + kMaxFragment + kMaxExpansion);

// A password callback that never supplies one: protected keys fail to load
// instead of prompting on a terminal.
int no_password(char*, int, int, void*) { return 0; }

// OpenSSL objects are held by their owner and freed by OpenSSL's function for
// them, on every path.
template <class T, auto Free>
struct OpenSslFree {
  // Free is part of the type, so the pointer carries no extra state; unique_ptr does not call this
  // for null.
  void operator()(T* p) const noexcept { Free(p); }
};
template <class T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<T, Free>>;

// Frees the stack together with the certificates in it, so whatever is pushed must be a reference
// the stack may own.
void free_certificates(STACK_OF(X509)* chain) { sk_X509_pop_free(chain, X509_free); }
// OPENSSL_free is a macro and cannot be a template argument, hence this function around it.
void free_bytes(unsigned char* bytes) { OPENSSL_free(bytes); }

using BioPtr = OpenSslPtr<BIO, BIO_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using KeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using ChainPtr = OpenSslPtr<STACK_OF(X509), free_certificates>;
using SslCtxPtr = OpenSslPtr<SSL_CTX, SSL_CTX_free>;
using SslPtr = OpenSslPtr<SSL, SSL_free>;
using StoreContextPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using BytesPtr = OpenSslPtr<unsigned char, free_bytes>;

// The DER bytes of a name, so that two names can be compared as plain strings; empty when encoding
// fails. Given a null output pointer, i2d_X509_NAME allocates the buffer itself, and `held` frees
// it on both returns.
std::string der_name(const X509_NAME* name) {
  unsigned char* der = nullptr;
  const int n = i2d_X509_NAME(const_cast<X509_NAME*>(name), &der);
  const BytesPtr held(der);
  if (n <= 0) return {};
  return std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n));
}

// Folds ASCII letters only, independent of the locale; other UTF-8 bytes must match exactly. An
// empty needle is found in any haystack that is not empty.
bool contains_ignoring_case(const std::string& haystack, const std::string& needle) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return it != haystack.end();
}

bool is_ipv4_text(const std::string& host) {
  in_addr a;
  return parse_ipv4(host, a);
}

// 0: the bytes do not hold a whole record yet; SIZE_MAX: no record can
// start like this; otherwise the record's length.
size_t record_length(const uint8_t* p, size_t n) {
  // The first byte is a record's content type, 20 to 24. Testing it before the length check
  // rejects foreign data at once instead of waiting for more of it.
  if (n >= 1 && (p[0] < 20 || p[0] > 24)) return SIZE_MAX;
  if (n < kRecordHeader) return 0;
  // The length is big-endian in bytes 3 and 4 and leaves out the header: 22 3 3 1 4 gives 5 + 256
  // + 4 = 265. With 200 bytes at hand the result is 0, with 300 it is 265.
  const size_t length = kRecordHeader + ((static_cast<size_t>(p[3]) << 8) | p[4]);
  if (length > kMaxRecord) return SIZE_MAX;
  return length <= n ? length : 0;
}

}  // namespace

// --- certificates ----------------------------------------------------------------

class Certificate {
 public:
  // load_certificate_file hands out a Certificate only with both `cert` and `key` set and
  // matching, so users of a loaded one don't test them for null.
  X509Ptr cert;
  KeyPtr key;
  // The certificates that follow the first in the file, in its order. May be null, so each loop
  // over it tests the pointer first.
  ChainPtr chain;
};

// The subject as one line in RFC 2253 form. Taking ESC_MSB out of the flags leaves non-ASCII
// characters as bytes instead of backslash escapes, so a search text in UTF-8 can match them.
std::string subject_text(const Certificate& certificate) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate.cert.get()), 0,
                     XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  // `data` points into the BIO's own memory, so the string must be copied before `bio` goes out of
  // scope.
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
}

namespace {

// Null when the file is missing, holds no private key or holds one that needs a password.
KeyPtr read_key(const std::string& path) {
  const BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr));
}

// Reads one client certificate: the first in the file is the certificate itself, the others its
// chain. The key comes from the same file or from the one beside it ending in ".key". Null when
// any part is missing or the key does not belong to the certificate. The path must end in a suffix
// of four characters, as the filter in CertificateStore::open ensures.
CertificatePtr load_certificate_file(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  auto c = std::make_shared<Certificate>();
  c->cert.reset(PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr));
  if (c->cert) {
    c->chain.reset(sk_X509_new_null());
    // Ends at the first read that yields no certificate, normally the end of the file. That failed
    // read leaves an error in the queue, which is why it is cleared below. A certificate the stack
    // did not take is freed by `more`.
    while (X509Ptr more{PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr)}) {
      // The chain owns what it took.
      if (c->chain && sk_X509_push(c->chain.get(), more.get())) (void)more.release();
    }
  }
  bio.reset();
  ERR_clear_error();
  if (!c->cert) return nullptr;
  c->key = read_key(path);
  if (!c->key) {
    // Swaps the four characters of ".pem": "/certs/work.pem" leads to "/certs/work.key".
    std::string key_path = path.substr(0, path.size() - 4) + ".key";
    c->key = read_key(key_path);
  }
  ERR_clear_error();
  if (!c->key || X509_check_private_key(c->cert.get(), c->key.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return c;
}

// A certificate without the extended key usage extension may serve any purpose; one that has it
// must list client authentication.
bool good_for_client_authentication(X509* cert) {
  const uint32_t flags = X509_get_extension_flags(cert);
  if (!(flags & EXFLAG_XKUSAGE)) return true;  // no restriction of its use
  return (X509_get_extended_key_usage(cert) & XKU_SSL_CLIENT) != 0;
}

}  // namespace

CertificateStore::~CertificateStore() = default;

// Loads every usable ".pem" file of the folder. Returns 0 or an errno value; on an error `store`
// is left as it was. Files that are not regular or don't load are skipped without a report.
int CertificateStore::open(const std::string& folder, std::unique_ptr<CertificateStore>& store) {
  auto s = std::make_unique<CertificateStore>();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    // A folder that does not exist counts as an empty store, not as an error; other failures, such
    // as denied access, are reported.
    if (errno != ENOENT && errno != ENOTDIR) return errno;
    store = std::move(s);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The size test also keeps out a file named just ".pem".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0) names.push_back(name);
  }
  ::closedir(dir);
  // readdir gives no particular order. Sorting makes the searches below return the same
  // certificates in the same order on every run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (CertificatePtr c = load_certificate_file(path)) s->m_certificates.push_back(std::move(c));
  }
  store = std::move(s);
  return 0;
}

// The first match in file name order wins; null when no subject contains the text.
CertificatePtr CertificateStore::find_by_subject(const std::string& text) const {
  for (const CertificatePtr& c : m_certificates)
    if (contains_ignoring_case(subject_text(*c), text)) return c;
  return nullptr;
}

// Certificates fit for client authentication that lead to one of the issuers, given as DER names
// in the form query_issuer_list returns. An empty list sets no condition, so every fit certificate
// is returned.
std::vector<CertificatePtr> CertificateStore::find_by_issuers(const std::vector<std::string>& issuers) const {
  std::vector<CertificatePtr> found;
  for (const CertificatePtr& c : m_certificates) {
    if (!good_for_client_authentication(c->cert.get())) continue;
    bool match = issuers.empty();
    auto names_issuer = [&](X509* x) {
      const std::string issuer = der_name(X509_get_issuer_name(x));
      return std::find(issuers.begin(), issuers.end(), issuer) != issuers.end();
    };
    if (!match) match = names_issuer(c->cert.get());
    // The server may name a root while the certificate was issued by an intermediate, so the
    // issuers of the chain's certificates are tried too, until one matches.
    for (int i = 0; !match && c->chain && i < sk_X509_num(c->chain.get()); ++i)
      match = names_issuer(sk_X509_value(c->chain.get(), i));
    if (match) found.push_back(c);
  }
  return found;
}

// --- credentials and contexts ------------------------------------------------------

class Credentials {
 public:
  // Each SSL made from this context takes its own reference, so a Context can outlive the
  // Credentials it was started with.
  SslCtxPtr ctx;
  CertificatePtr certificate;
  bool no_default_credentials = true;
};

// One connection. Its address is stored in the SSL object for on_certificate_request, so a Context
// must stay where it was allocated; moving the handle that owns it is fine.
class Context {
 public:
  SslPtr ssl;
  // Records from the server are written to `in` and read by OpenSSL; what OpenSSL wants to send
  // collects in `out` until drain takes it.
  BIO* in = nullptr;   // owned by ssl
  BIO* out = nullptr;  // owned by ssl
  bool no_default_credentials = true;  // of the credentials of the last call
  // Compared by pointer with the certificate of the credentials passed in, to see whether a new
  // one has to be installed.
  CertificatePtr certificate_in_use;
  // Set by apply_shutdown and acted on by the next initialize_context; `shutdown_sent` keeps the
  // closing alert from being produced twice.
  bool shutdown_requested = false;
  bool shutdown_sent = false;
  // The server asked for a certificate and the caller has been told.
  bool certificate_asked = false;

  // Moves all pending outgoing bytes to the end of `output`, keeping what is already there. An
  // empty BIO returns zero or less, which ends the loop.
  void drain(std::vector<uint8_t>& output) const {
    uint8_t chunk[4096];
    for (;;) {
      const int n = BIO_read(out, chunk, sizeof chunk);
      if (n <= 0) break;
      output.insert(output.end(), chunk, chunk + n);
    }
  }
};

// Defined after both classes because delete needs the complete type to run the destructor.
void CredentialsFree::operator()(Credentials* credentials) const { delete credentials; }
void ContextFree::operator()(Context* context) const { delete context; }

namespace {

// The slot of an SSL object that points to its context.
int context_index() {
  // The slot is reserved once for the process; initialization of a local static is thread-safe.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Client certificate callback: a certificate already present is sent; without
// one the handshake pauses once so that the caller can supply one.
int on_certificate_request(SSL* ssl, void*) {
  // Returning 1 lets the handshake go on, with or without a certificate. Returning -1 suspends it,
  // and SSL_get_error then reports SSL_ERROR_WANT_X509_LOOKUP, which initialize_context turns into
  // incomplete_credentials. `certificate_asked` is set first, so a caller who comes back without a
  // certificate gets past this point.
  Context* c = static_cast<Context*>(SSL_get_ex_data(ssl, context_index()));
  if (!c) return 1;
  if (SSL_get_certificate(ssl) || c->certificate_asked) return 1;
  if (!c->no_default_credentials) return 1;
  c->certificate_asked = true;
  return -1;
}

// Installs a certificate on one running connection and leaves the shared SSL_CTX alone. The calls
// take references of their own, so the Certificate keeps its objects.
[[nodiscard]] bool use_certificate(SSL* ssl, const Certificate& certificate) {
  if (SSL_use_certificate(ssl, certificate.cert.get()) != 1 || SSL_use_PrivateKey(ssl, certificate.key.get()) != 1)
    return false;
  for (int i = 0; certificate.chain && i < sk_X509_num(certificate.chain.get()); ++i)
    if (SSL_add1_chain_cert(ssl, sk_X509_value(certificate.chain.get(), i)) != 1) return false;
  return SSL_check_private_key(ssl) == 1;
}

// Turns the bit mask into the lowest and highest version OpenSSL may use. A mask of 0 keeps the
// library's defaults; one without any known bit is refused.
[[nodiscard]] int32_t apply_protocols(SSL_CTX* ctx, uint32_t mask) {
  if (mask == 0) return status::ok;
  static const struct {
    uint32_t bit;
    int version;
  } rows[] = {{protocol::tls1_0, TLS1_VERSION},
              {protocol::tls1_1, TLS1_1_VERSION},
              {protocol::tls1_2, TLS1_2_VERSION},
              {protocol::tls1_3, TLS1_3_VERSION}};
  // The rows rise by version, so the first hit is the lowest and the last hit the highest: tls1_2
  // and tls1_3 together give a minimum of 1.2 and a maximum of 1.3. Keep that order when adding a
  // row.
  int lowest = 0, highest = 0;
  for (const auto& r : rows) {
    if (!(mask & r.bit)) continue;
    if (!lowest) lowest = r.version;
    highest = r.version;
  }
  if (!lowest) return status::algorithm_mismatch;
  if (SSL_CTX_set_min_proto_version(ctx, lowest) != 1 || SSL_CTX_set_max_proto_version(ctx, highest) != 1)
    return status::algorithm_mismatch;
  return status::ok;
}

// OpenSSL keeps two settings: the cipher list covers versions up to TLS 1.2, the suites cover TLS
// 1.3. Both are set so that the choice holds whichever version is negotiated. An id of 0 keeps the
// defaults.
[[nodiscard]] int32_t apply_algorithm(SSL_CTX* ctx, uint32_t id) {
  if (id == 0) return status::ok;
  const char* list;
  const char* suites;
  if (id == algorithm::aes_128) {
    list = "AES128:!aNULL:!eNULL";
    suites = "TLS_AES_128_GCM_SHA256";
  } else if (id == algorithm::aes_256) {
    list = "AES256:!aNULL:!eNULL";
    suites = "TLS_AES_256_GCM_SHA384";
  } else {
    return status::algorithm_mismatch;
  }
  if (SSL_CTX_set_cipher_list(ctx, list) != 1 || SSL_CTX_set_ciphersuites(ctx, suites) != 1)
    return status::algorithm_mismatch;
  return status::ok;
}

// Reads the error queue, so it must run before ERR_clear_error. A host name that does not match
// during the handshake also counts as a failed verification here and gives untrusted_root.
int32_t failure_status(int ssl_error) {
  if (ssl_error == SSL_ERROR_SSL) {
    const unsigned long e = ERR_peek_last_error();
    if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED)
      return status::untrusted_root;
    return status::illegal_message;
  }
  return status::internal_error;
}

}  // namespace

int32_t query_package(const std::string& package) {
  return package == kTlsPackage ? status::ok : status::package_not_found;
}

// Works on a local object and hands it over only at the end, so `credentials` is null after any
// failure.
int32_t acquire_credentials(const std::string& package, const CredentialsSpec& spec, CredentialsHandle& credentials) {
  credentials.reset();
  if (package != kTlsPackage) return status::package_not_found;
  ERR_clear_error();
  CredentialsHandle c(new Credentials);
  c->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!c->ctx.get()) return status::internal_error;
  c->no_default_credentials = spec.no_default_credentials;
  // The trusted roots are loaded even with manual validation, because verify_server_certificate
  // uses this same store.
  if (SSL_CTX_set_default_verify_paths(c->ctx.get()) != 1) return status::internal_error;
  for (const std::string& file : spec.extra_ca_files) {
    if (SSL_CTX_load_verify_locations(c->ctx.get(), file.c_str(), nullptr) != 1) {
      ERR_clear_error();
      return status::no_credentials;
    }
  }
  int32_t s = apply_protocols(c->ctx.get(), spec.enabled_protocols);
  if (s == status::ok) s = apply_algorithm(c->ctx.get(), spec.algorithm);
  if (s != status::ok) {
    ERR_clear_error();
    return s;
  }
  if (spec.certificate) {
    const Certificate& cert = *spec.certificate;
    bool good = SSL_CTX_use_certificate(c->ctx.get(), cert.cert.get()) == 1 &&
                SSL_CTX_use_PrivateKey(c->ctx.get(), cert.key.get()) == 1;
    for (int i = 0; good && cert.chain && i < sk_X509_num(cert.chain.get()); ++i)
      good = SSL_CTX_add1_chain_cert(c->ctx.get(), sk_X509_value(cert.chain.get(), i)) == 1;
    if (!good || SSL_CTX_check_private_key(c->ctx.get()) != 1) {
      ERR_clear_error();
      return status::unknown_credentials;
    }
    c->certificate = spec.certificate;
  }
  // With manual validation the handshake does not stop at a certificate that fails;
  // verify_server_certificate is the separate check for that case.
  SSL_CTX_set_verify(c->ctx.get(), spec.manual_validation ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_cb(c->ctx.get(), on_certificate_request, nullptr);
  credentials = std::move(c);
  return status::ok;
}

// Starts a handshake when `context` is null and otherwise continues it. `output` receives the
// bytes to send, also on some failures. `extra` tells how many bytes at the end of `input` were
// not consumed: the caller must keep them and present them again. After apply_shutdown the same
// function produces the closing alert.
int32_t initialize_context(Credentials* credentials, ContextHandle& context, const std::string& target,
                           const uint8_t* input, size_t input_length, std::vector<uint8_t>& output,
                           size_t& extra, uint32_t& attributes) {
  output.clear();
  extra = 0;
  attributes = 0;
  if (!credentials || !credentials->ctx) return status::invalid_handle;
  ERR_clear_error();
  if (!context) {
    ContextHandle c(new Context);
    c->ssl.reset(SSL_new(credentials->ctx.get()));
    BioPtr in(BIO_new(BIO_s_mem()));
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!c->ssl || !in || !out) return status::internal_error;
    // Makes an empty BIO mean "try again later" instead of end of file, so that a missing record
    // shows up as SSL_ERROR_WANT_READ and not as a broken connection.
    BIO_set_mem_eof_return(in.get(), -1);
    // From here the SSL object owns both.
    c->in = in.release();
    c->out = out.release();
    SSL_set_bio(c->ssl.get(), c->in, c->out);
    SSL_set_connect_state(c->ssl.get());
    SSL_set_ex_data(c->ssl.get(), context_index(), c.get());
    // Server name indication carries host names only; IP addresses are not allowed in it.
    if (!target.empty() && !is_ipv4_text(target)) SSL_set_tlsext_host_name(c->ssl.get(), target.c_str());
    if (SSL_CTX_get_verify_mode(credentials->ctx.get()) != SSL_VERIFY_NONE) {
      X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl.get());
      if (is_ipv4_text(target))
        X509_VERIFY_PARAM_set1_ip_asc(param, target.c_str());
      else
        X509_VERIFY_PARAM_set1_host(param, target.c_str(), 0);
    }
    c->certificate_in_use = credentials->certificate;
    context = std::move(c);
  }
  Context& c = *context;
  c.no_default_credentials = credentials->no_default_credentials;
  // New credentials given after the server asked for a certificate.
  if (credentials->certificate && credentials->certificate != c.certificate_in_use) {
    if (!use_certificate(c.ssl.get(), *credentials->certificate)) {
      ERR_clear_error();
      return status::unknown_credentials;
    }
    c.certificate_in_use = credentials->certificate;
  }
  if (c.shutdown_requested) {
    // Before the handshake is finished no closing alert is made; the call still succeeds, with
    // whatever output was pending.
    if (!c.shutdown_sent && SSL_is_init_finished(c.ssl.get())) {
      SSL_shutdown(c.ssl.get());
      c.shutdown_sent = true;
    }
    c.drain(output);
    ERR_clear_error();
    // Input is not read while closing, so all of it is handed back.
    extra = input_length;
    return status::ok;
  }
  size_t fed = 0;
  // Feeds one whole record at a time and only when OpenSSL asks for it. Bytes behind the
  // handshake's last record thus stay with the caller: with records of 100, 60 and 40 bytes and a
  // handshake that ends after the second, `extra` is 40.
  for (;;) {
    const int r = SSL_do_handshake(c.ssl.get());
    if (r == 1) {
      c.drain(output);
      extra = input_length - fed;
      return status::ok;
    }
    const int e = SSL_get_error(c.ssl.get(), r);
    if (e == SSL_ERROR_WANT_READ) {
      const size_t n = fed < input_length ? record_length(input + fed, input_length - fed) : 0;
      if (n == SIZE_MAX) return status::illegal_message;
      if (n > 0) {
        if (BIO_write(c.in, input + fed, static_cast<int>(n)) != static_cast<int>(n)) return status::internal_error;
        fed += n;
        continue;
      }
      c.drain(output);
      // Nothing consumed and nothing to send means the input holds only part of a record. The
      // caller must read more and pass the same bytes again with the new ones; `extra` stays 0
      // here.
      if (fed == 0 && output.empty()) return status::incomplete_message;
      extra = input_length - fed;
      return status::continue_needed;
    }
    // Records fed so far remain in the BIO, so the next call needs only the `extra` bytes, along
    // with credentials that may now hold a certificate.
    if (e == SSL_ERROR_WANT_X509_LOOKUP) {
      c.drain(output);
      extra = input_length - fed;
      return status::incomplete_credentials;
    }
    // The status is taken before the queue is cleared. Pending output is normally the alert that
    // tells the server why, and the attribute tells the caller that it should still be sent.
    const int32_t s = failure_status(e);
    c.drain(output);
    if (!output.empty()) attributes |= attribute_extended_error;
    ERR_clear_error();
    return s;
  }
}

// On a client this list is the one from the server's certificate request; without one the result
// is empty and still ok. Names that cannot be encoded are left out.
int32_t query_issuer_list(const Context& context, std::vector<std::string>& issuers) {
  issuers.clear();
  const STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(context.ssl.get());
  for (int i = 0; names && i < sk_X509_NAME_num(names); ++i) {
    std::string der = der_name(sk_X509_NAME_value(names, i));
    if (!der.empty()) issuers.push_back(std::move(der));
  }
  return status::ok;
}

// Known only after the handshake. The trailer is an upper bound for any cipher, so buffers sized
// by these numbers have room to spare.
int32_t query_stream_sizes(const Context& context, StreamSizes& sizes) {
  if (!context.ssl || !SSL_is_init_finished(context.ssl.get())) return status::invalid_handle;
  sizes.header = kRecordHeader;
  sizes.maximum_message = kMaxFragment;
  sizes.trailer = kMaxExpansion;
  return status::ok;
}

// Checks the server's certificate against the roots loaded by acquire_credentials and against
// `host`, a name or an IPv4 address. Needs a server certificate, so it belongs after the handshake
// has received one.
int32_t verify_server_certificate(const Context& context, const std::string& host) {
  X509* peer = SSL_get0_peer_certificate(context.ssl.get());
  if (!peer || host.empty()) return status::no_credentials;
  X509_STORE* trusted = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(context.ssl.get()));
  const StoreContextPtr held(X509_STORE_CTX_new());
  X509_STORE_CTX* v = held.get();
  if (!v) return status::internal_error;
  // Stays in place when the setup fails before any verdict is reached.
  int32_t result = status::internal_error;
  // The chain sent by the server only helps to build a path; trust comes from `trusted` alone.
  if (X509_STORE_CTX_init(v, trusted, peer, SSL_get_peer_cert_chain(context.ssl.get())) == 1) {
    X509_STORE_CTX_set_purpose(v, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(v);
    // A wildcard must be a whole label: "*.example.com" may match, "w*.example.com" does not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool set = is_ipv4_text(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    if (set) {
      if (X509_verify_cert(v) == 1) {
        result = status::ok;
      } else {
        // Only the error that X509_verify_cert recorded is translated; every reason not listed,
        // such as an unknown issuer or a wrong purpose, becomes untrusted_root.
        switch (X509_STORE_CTX_get_error(v)) {
          case X509_V_ERR_HOSTNAME_MISMATCH:
          case X509_V_ERR_IP_ADDRESS_MISMATCH:
            result = status::wrong_principal;
            break;
          case X509_V_ERR_CERT_HAS_EXPIRED:
          case X509_V_ERR_CERT_NOT_YET_VALID:
            result = status::certificate_expired;
            break;
          default:
            result = status::untrusted_root;
        }
      }
    }
  }
  ERR_clear_error();
  return result;
}

// Appends the encrypted records to `output` without clearing it. Data is cut into pieces of at
// most 16384 bytes: 40000 bytes become 16384, 16384 and 7232.
int32_t encrypt_message(Context& context, const uint8_t* data, size_t length, std::vector<uint8_t>& output) {
  if (!context.ssl || !SSL_is_init_finished(context.ssl.get())) return status::invalid_handle;
  ERR_clear_error();
  while (length > 0) {
    const int n = static_cast<int>(std::min(length, kMaxFragment));
    if (SSL_write(context.ssl.get(), data, n) != n) {
      ERR_clear_error();
      return status::internal_error;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  context.drain(output);
  return status::ok;
}

// Decrypts in place, at most one record per call. The plain text starts at `buffer`, and the
// `extra` bytes behind the record stay untouched for the next call. incomplete_message consumes
// nothing.
int32_t decrypt_message(Context& context, uint8_t* buffer, size_t length, size_t& data_length, size_t& extra) {
  data_length = 0;
  extra = 0;
  if (!context.ssl.get()) return status::invalid_handle;
  const size_t n = record_length(buffer, length);
  if (n == SIZE_MAX) return status::illegal_message;
  if (n == 0) return status::incomplete_message;
  ERR_clear_error();
  if (BIO_write(context.in, buffer, static_cast<int>(n)) != static_cast<int>(n)) return status::internal_error;
  extra = length - n;
  // The plain bytes are fewer than the record's, so they never reach the
  // bytes after it.
  const int r = SSL_read(context.ssl.get(), buffer, static_cast<int>(n));
  int32_t s = status::ok;
  if (r > 0) {
    data_length = static_cast<size_t>(r);
  } else {
    const int e = SSL_get_error(context.ssl.get(), r);
    // The server's closing alert ends the stream in order. Wanting to read is no error: the record
    // carried no application data, such as a session ticket, and the result is ok with a length of
    // 0.
    if (e == SSL_ERROR_ZERO_RETURN)
      s = status::context_expired;
    else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
      s = status::decrypt_failure;
  }
  ERR_clear_error();
  // Processing the record left something to send. Calling initialize_context collects it.
  // `data_length` is valid with this status too, so any plain text must be used first.
  if (s == status::ok && BIO_ctrl_pending(context.out) > 0) s = status::renegotiate;
  return s;
}

// Sends nothing itself; the next initialize_context on this context puts the closing alert into
// its output.
int32_t apply_shutdown(Context& context) {
  context.shutdown_requested = true;
  return status::ok;
}

}  // namespace platform::tls
