/*
 * Builds URL values either by parsing a text or from separate components, then compares, hashes,
 * decodes and stores them as XML attributes. Parsing hands the text to wxURI, with a detour for a
 * bracketed host. The setters store a component's text and its presence bit together, and the
 * comparisons, the hash and the XML writer go by those bits. On the way to XML a password passes
 * through encipher_password, on the way back through decipher_password. Both take their key from
 * one process-wide setting behind a lock, so a record has to be read under the key that was in
 * force when it was written.
 */
#include "vfs/vfs_uri.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_locks.h"
#include "foundation/text/qel_blowfish.h"
#include "foundation/text/qel_codecs.h"
#include "foundation/text/qel_conversion.h"
#include "foundation/text/qel_escape.h"
#include "platform/utf8.h"

namespace {

constexpr size_t kKeyLength = 8;

// The cipher key setting, guarded: the application may set it while other
// threads read or write URL records.
struct CipherKey {
  // Held for each read and write of bytes, so that no thread sees a key half replaced.
  QelCriticalSection lock;
  char bytes[kKeyLength] = {'T', 'a', 'm', 'a', 'r', '5', '8', '!'};
};

// The static is built on the first call, which C++ makes thread-safe, so the key is ready even for
// code that runs during static initialisation.
CipherKey& cipher_key() {
  static CipherKey key;
  return key;
}

// Takes a snapshot under the lock. The cipher then works on the copy, so a key change during an
// operation cannot mix two keys, and the lock is not held while the schedule is computed.
void copy_key(uint8_t (&out)[kKeyLength]) {
  CipherKey& key = cipher_key();
  QelLocker locker(key.lock);
  locker.enter();
  std::memcpy(out, key.bytes, kKeyLength);
}

QelError setup_with_key(QelBlowfish::KeySchedule& schedule) {
  uint8_t key[kKeyLength];
  copy_key(key);
  QelError result = QelBlowfish::blowfish_setup(schedule, key, static_cast<int32_t>(kKeyLength));
  std::memset(key, 0, sizeof key);
  return result;
}

// One failure for each way a stored form can yield no usable length: text that is not base64,
// fewer than 8 bytes, or a length larger than the data.
QelError bad_length() { return QelError(QEL_ERR_FAILED, QEL_STR(u"bad password length encrypted in buffer")); }

// Puts the number together byte by byte, so the host's byte order and the pointer's alignment do
// not matter: 05 01 00 00 gives 0x105, which is 261. The casts come before the shifts because a
// byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The whole text is a decimal number of at most 32 bits.
bool decimal_port(const wxString& text, uint32_t& port) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. Leading zeros count
  // towards the ten. On false, port is left as it was.
  if (text.empty() || text.length() > 10) return false;
  uint64_t value = 0;
  for (wxUniChar c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c.GetValue() - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967296 passes the loop and is refused here.
  if (value > 0xFFFFFFFFu) return false;
  port = static_cast<uint32_t>(value);
  return true;
}

// The bracketed host of the text's authority, "[" to "]" (end past the
// "]"): the authority follows the scheme's "//" or a leading "//", and the
// host its last "@". The literal holds only characters that RFC 3986 allows
// there (unreserved, sub-delims, ":" and the "%" of a zone identifier), and
// the port or the end of the authority follows it.
bool ascii_alpha(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(uint32_t c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

bool bracketed_host(const wxString& text, size_t& begin, size_t& end) {
  size_t at = 0;
  const size_t colon = text.find(':');
  // The first colon need not end a scheme. In "//[::1]/" it lies inside the literal, and the
  // leading "/" keeps at on 0, where the "//" is then found.
  if (colon != wxString::npos && colon > 0 && ascii_alpha(text[0].GetValue())) {
    bool scheme = true;
    for (size_t i = 1; scheme && i < colon; ++i) {
      const uint32_t c = text[i].GetValue();
      scheme = ascii_alnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (scheme) at = colon + 1;
  }
  if (text.compare(at, 2, wxS("//")) != 0) return false;
  at += 2;
  // The authority ends at the first "/", "?" or "#". Without this limit an "@" or "]" in the path
  // or query could be taken for part of the host.
  size_t authority_end = text.find_first_of(wxS("/?#"), at);
  if (authority_end == wxString::npos) authority_end = text.length();
  const size_t user_end = text.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (user_end != wxString::npos && user_end >= at) at = user_end + 1;
  if (at >= authority_end || text[at] != '[') return false;
  const size_t close = text.find(']', at);
  // An empty "[]" is refused too, so the constructor can rely on a character after the "[".
  if (close == wxString::npos || close >= authority_end || close == at + 1) return false;
  if (close + 1 < authority_end && text[close + 1] != ':') return false;
  for (size_t i = at + 1; i < close; ++i) {
    static constexpr std::u32string_view kAllowed = U"-._~!$&'()*+,;=:%";
    const uint32_t c = text[i].GetValue();
    if (!ascii_alnum(c) && kAllowed.find(static_cast<char32_t>(c)) == kAllowed.npos) return false;
  }
  begin = at;
  end = close + 1;
  return true;
}

}  // namespace

VqUri::VqUri() = default;

VqUri::VqUri(const wxString& text) {
  // wxURI's parser cannot read a bracketed host (an IPv6 or future IP
  // literal): it escapes the "[" and loses the rest of the text. The text
  // is parsed with a one-letter host in its place, and the literal, with
  // its brackets, is put back as the server.
  size_t begin = 0, end = 0;
  // Checks that the parser really took the "h" as the server before the literal replaces it. If
  // not, the whole text goes through the ordinary parse below.
  if (bracketed_host(text, begin, end)) {
    VqUri stand_in;
    stand_in.Create(text.substr(0, begin) + wxS("h") + text.substr(end));
    if (stand_in.HasServer() && stand_in.m_server == wxS("h")) {
      *this = stand_in;
      m_server = text.substr(begin, end - begin);
      // The character after the "[" tells the two kinds apart: "[v1.x]" is a future literal,
      // "[::1]" an IPv6 address.
      m_hostType = (m_server[1] == 'v' || m_server[1] == 'V') ? wxURI_IPVFUTURE : wxURI_IPV6ADDRESS;
      return;
    }
  }
  Create(text);
}

VqUri::VqUri(const wxString& scheme, const wxString& user, const wxString& password, const wxString& server,
             uint32_t port, const wxString& path, const wxString& query, const wxString& fragment) {
  set_scheme(scheme);
  // Skipped when both are empty, because set_user_info would leave a lone ":" in the text even
  // though the bit stays clear.
  if (!user.empty() || !password.empty()) set_user_info(user, password);
  set_server(server);
  set_port(port);
  set_path(path);
  set_query(query);
  set_fragment(fragment);
}

VqUri::~VqUri() = default;

// The text goes in as it comes, without parsing or escaping. The bit is widened to size_t before
// it is inverted; a 32-bit inverse would also clear the upper half of a 64-bit m_fields.
void VqUri::set_component(wxString& field, uint32_t bit, const wxString& text) {
  field = text;
  if (text.empty())
    m_fields &= ~static_cast<size_t>(bit);
  else
    m_fields |= bit;
}

// GetUser and GetPassword split this text at its first colon, so a colon in the user name has to
// arrive escaped: user "a:b" with password "c" would read back as user "a" and password "b:c". The
// colon is stored even without a password, giving "bob:", and equals_on compares that whole text.
void VqUri::set_user_info(const wxString& user, const wxString& password) {
  m_userinfo = user + wxS(":") + password;
  if (user.empty() && password.empty())
    m_fields &= ~static_cast<size_t>(kUserInfo);
  else
    m_fields |= kUserInfo;
}

void VqUri::set_port(uint32_t port) {
  m_port = wxString::Format(wxS("%u"), static_cast<unsigned>(port));
  m_fields |= kPort;
}

void VqUri::clear_user_info() {
  if (HasUserInfo()) set_user_info(wxString(), wxString());
}

// "bob:pw" becomes "bob:". If there was only a password, both parts are then empty and the user
// information becomes absent.
void VqUri::clear_password() {
  if (HasUserInfo()) set_user_info(GetUser(), wxString());
}

void VqUri::clear_path_query_fragment() {
  set_path(wxString());
  set_query(wxString());
  set_fragment(wxString());
}

bool VqUri::has_password() const { return HasUserInfo() && !GetPassword().empty(); }

// Presence is compared first, so text is compared only for components present on both sides. What
// an absent component still holds, such as the ":" left by clear_user_info, has no effect.
bool VqUri::equals_on(const VqUri& other, uint32_t mask) const {
  mask &= kAll;
  if ((fields() & mask) != (other.fields() & mask)) return false;
  const uint32_t present = fields() & mask;
  // The table holds references, so no component text is copied for a comparison.
  const struct {
    uint32_t bit;
    const wxString& a;
    const wxString& b;
  } components[] = {{kScheme, m_scheme, other.m_scheme},       {kUserInfo, m_userinfo, other.m_userinfo},
                    {kServer, m_server, other.m_server},       {kPort, m_port, other.m_port},
                    {kPath, m_path, other.m_path},             {kQuery, m_query, other.m_query},
                    {kFragment, m_fragment, other.m_fragment}};
  for (const auto& c : components) {
    if ((present & c.bit) && !c.a.IsSameAs(c.b, true)) return false;
  }
  return true;
}

uint32_t VqUri::hash_on(uint32_t mask) const {
  const uint32_t m = mask & fields() & kAll;
  // Starting from the presence bits separates values that differ only in which components they
  // have. The exclusive-or below does not depend on order, and equal texts in two components
  // cancel out, which costs a collision but never breaks agreement with equals_on.
  uint32_t hash = m;
  const struct {
    uint32_t bit;
    const wxString& text;
  } components[] = {{kScheme, m_scheme}, {kUserInfo, m_userinfo}, {kServer, m_server}, {kPort, m_port},
                    {kPath, m_path},     {kQuery, m_query},       {kFragment, m_fragment}};
  for (const auto& c : components) {
    if (m & c.bit) hash ^= qel_wx_string_hash(c.text);
  }
  return hash;
}

wxString VqUri::display_text() const {
  VqUri shown(*this);
  if (shown.HasUserInfo()) {
    // The user name alone, without the ":" that would announce a password.
    shown.m_userinfo = GetUser();
    if (shown.m_userinfo.empty()) shown.m_fields &= ~static_cast<size_t>(kUserInfo);
  }
  return shown.BuildURI();
}

// Collects bytes first and decodes them at the end, because one character may be spread over
// several escapes: "%C3%A9" gives C3 A9, which is a single U+00E9. "%E9" alone is not valid UTF-8
// and reaches the same character through code page 1252.
QelDescStr VqUri::unescape(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  std::string bytes;
  const int64_t units = wide.length();
  for (int64_t i = 0; i < units;) {
    int64_t count = 1;
    uint32_t cp = wide.get_code_point(i, &count);
    if (count <= 0) {
      // A high surrogate that ends the text is a unit of its own, not a cut
      // pair to be dropped.
      count = 1;
      cp = static_cast<const char16_t*>(static_cast<const void*>(wide.get_data()))[i];
    }
    // Two more units must follow the "%". In "100%" or "%4" it falls through and is kept as a
    // plain character.
    if (cp == '%' && i + 2 < units) {
      const int high = qel_hex_value(wide.get_code_point(i + 1, nullptr));
      const int low = qel_hex_value(wide.get_code_point(i + 2, nullptr));
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high << 4 | low);
        i += 3;
        continue;
      }
    }
    // As it comes (lone surrogates included), so that plain text and
    // escaped bytes join byte by byte.
    platform::utf8_append(bytes, cp);
    i += count;
  }
  // One reading is chosen for all the bytes together. A literal U+00E9 followed by "%E9" gives C3
  // A9 E9, which is invalid as a whole, so each of the three bytes becomes a code page 1252
  // character.
  return decode_bytes(bytes.data(), bytes.size());
}

QelDescStr VqUri::decode_bytes(const char* bytes, size_t count) {
  // ASCII, the common case (listing lines, most names), widens unit for unit.
  constexpr size_t kShort = 512;
  if (count <= kShort) {
    char16_t wide[kShort];
    size_t i = 0;
    // The cast matters where char is signed: 0xE9 would be negative there and pass as ASCII. If
    // the loop stops early, the full path below starts again from the first byte.
    while (i < count && static_cast<unsigned char>(bytes[i]) < 0x80) {
      wide[i] = static_cast<char16_t>(bytes[i]);
      ++i;
    }
    if (i == count) return QelDescStr(wide, static_cast<int64_t>(count));
  }
  const QelDescStr utf8(reinterpret_cast<const uint8_t*>(bytes), static_cast<int64_t>(count), QelEncoding::utf8);
  if (utf8.check_utf(nullptr)) return utf8.to_wide();
  std::u16string out;
  // Code page 1252 maps each byte to one UTF-16 unit, so count is the exact size.
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    out += static_cast<char16_t>(QelConversion::cp1252_to_unicode(static_cast<uint8_t>(bytes[i])));
  }
  return QelDescStr(out.data(), static_cast<int64_t>(out.size()));
}

QelDescStr VqUri::escape(const QelDescStr& text, bool escape_spaces, bool escape_non_ascii, bool escape_slashes) {
  return qel_url_escape(text, escape_spaces, escape_non_ascii, escape_slashes);
}

// --- the cipher ---------------------------------------------------------------

QelError VqUri::set_cipher_key(const QelDescStr& key) {
  const QelDescStr wide = key.to_wide();
  char bytes[kKeyLength];
  bool fits = wide.length() == static_cast<int64_t>(kKeyLength);
  // Stops at the first unfit character; with a wrong length it does not start, so no position past
  // the end is read.
  for (size_t i = 0; fits && i < kKeyLength; ++i) {
    const uint32_t cp = wide.get_code_point(static_cast<int64_t>(i), nullptr);
    fits = cp >= 0x20 && cp < 0x7F;
    bytes[i] = static_cast<char>(cp);
  }
  if (!fits) {
    // The key itself never goes into the description.
    return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"the password cipher key must be 8 ASCII characters"));
  }
  CipherKey& setting = cipher_key();
  QelLocker locker(setting.lock);
  locker.enter();
  std::memcpy(setting.bytes, bytes, kKeyLength);
  return QelError(QEL_OK);
}

// The result can be dropped because this text passes the check. It repeats the initial value of
// CipherKey::bytes, and the two must change together.
void VqUri::reset_cipher_key() { static_cast<void>(set_cipher_key(QEL_STR(u"Tamar58!"))); }

// For a password of 5 UTF-8 bytes the plain form has 13 bytes: 05, seven zeros, then the text. The
// length in front lets decipher_password leave out the padding that fills the last cipher block.
QelError VqUri::encipher_password(const wxString& password, QelDescStr& stored) {
  QelBlowfish::KeySchedule schedule;
  if (QelError e = setup_with_key(schedule); e.code() != QEL_OK) return e;
  const QelDescStr utf8(password, QelEncoding::utf8);
  const uint32_t length = utf8.byte_length();
  // The vector starts zeroed and the loop below fills only the low four bytes, so the upper half
  // of the length stays 0, as decipher_password demands.
  std::vector<uint8_t> plain(8 + length);
  for (int i = 0; i < 4; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
  if (length) std::memcpy(plain.data() + 8, utf8.get_data(), length);
  QelDescStr cipher;
  const QelDescStr plain_text(plain.data(), static_cast<int64_t>(plain.size()), QelEncoding::raw_bytes);
  std::memset(plain.data(), 0, plain.size());
  if (QelError e = QelBlowfish::blowfish_encrypt(schedule, plain_text, cipher); e.code() != QEL_OK) return e;
  // The encoder reports failure by throwing, while callers of this method look at the returned
  // error.
  try {
    stored = qel_base64_encode(cipher.get_data(), cipher.byte_length());
  } catch (const QelError& e) {
    return e;
  }
  return QelError(QEL_OK);
}

QelError VqUri::decipher_password(const QelDescStr& stored, wxString& password) {
  // An absent "password" attribute arrives here as an empty text, so it counts as no password and
  // not as a damaged record. The output is otherwise assigned only after all checks have passed.
  if (stored.is_empty()) {
    password.clear();
    return QelError(QEL_OK);
  }
  // Four base64 characters carry three bytes; the extra 3 covers the rounding. A text of 24
  // characters gets room for 21 bytes and fills 16.
  const size_t capacity = static_cast<size_t>(stored.length()) * 3 / 4 + 3;
  std::vector<uint8_t> decoded(capacity);
  int32_t decode_error = QEL_OK;
  const size_t count = qel_base64_decode(stored, decoded.data(), decoded.size(), &decode_error);
  // Text that is not base64 is a stored form that gives no length: the
  // same failure as a length that does not fit.
  if (decode_error != QEL_OK) {
    QelError::clear_thread_description();
    return bad_length();
  }
  QelBlowfish::KeySchedule schedule;
  if (QelError e = setup_with_key(schedule); e.code() != QEL_OK) return e;
  // Below the 8-byte length field nothing can be read (D - 8 must not wrap).
  if (count < 8) return bad_length();
  QelDescStr plain;
  const QelDescStr cipher(decoded.data(), static_cast<int64_t>(count), QelEncoding::raw_bytes);
  if (QelError e = QelBlowfish::blowfish_decrypt(schedule, cipher, plain); e.code() != QEL_OK) return e;
  const uint8_t* data = plain.get_data();
  const uint32_t length = read_le32(data);
  const uint32_t high = read_le32(data + 4);
  // Keeps the read below inside the decrypted data: 16 bytes leave at most 8 for the password. A
  // different key usually yields a meaningless length and ends here.
  if (high != 0 || length > count - 8) return bad_length();
  const QelDescStr utf8(data + 8, length, QelEncoding::utf8);
  QelSavedError invalid;
  // A length that fits by chance may still cover meaningless bytes; those that are not UTF-8 are
  // refused instead of becoming a password.
  if (!utf8.check_utf(&invalid)) return QelError(invalid);
  password = utf8.to_wx_string();
  return QelError(QEL_OK);
}

// --- XML ----------------------------------------------------------------------

int32_t VqUri::write_fields(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                            bool force) const {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result >= QEL_ERR_FIRST) return result;
  // Does nothing once result holds an error, so the calls below can follow one another unchecked
  // and the first failure is what is returned.
  auto text = [&](const char16_t* name, const wxString& value) {
    if (result < QEL_ERR_FIRST)
      result = serializer.write_string(element, QelDescStr(name), QelDescStr(value), force);
  };
  if (HasScheme()) text(u"scheme", m_scheme);
  if (HasUserInfo()) {
    text(u"username", GetUser());
    // With saving switched off the user name is still written, and the record simply has no
    // "password" attribute.
    if (result < QEL_ERR_FIRST && m_save_password && has_password()) {
      QelDescStr stored;
      const QelError e = encipher_password(GetPassword(), stored);
      if (e.code() != QEL_OK)
        result = e.code();
      else
        result = serializer.write_string(element, QEL_STR(u"password"), stored, force);
    }
  }
  if (HasServer()) text(u"server", m_server);
  uint32_t port = 0;
  // The port is kept as text but written as a number, so a text that decimal_port refuses is left
  // out without an error.
  if (HasPort() && result < QEL_ERR_FIRST && decimal_port(m_port, port))
    result = serializer.write_uint(element, QEL_STR(u"port"), port, force);
  if (HasPath()) text(u"path", m_path);
  if (HasQuery()) text(u"query", m_query);
  if (HasFragment()) text(u"fragment", m_fragment);
  // Runs after a failed write as well, so a named element that was begun is also ended.
  if (!element_name.is_empty()) serializer.end_element(element);
  // Codes below QEL_ERR_FIRST are not failures and are returned as plain QEL_OK.
  return result >= QEL_ERR_FIRST ? result : QEL_OK;
}

int32_t VqUri::read_fields(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (result >= QEL_ERR_FIRST) return result;
  // 1: read, 0: absent, -1: failed (result holds the code).
  auto text = [&](const char16_t* name, wxString& value) -> int {
    QelDescStr read;
    const int32_t code = serializer.read_string(element, QelDescStr(name), read);
    // A missing attribute is normal here, so the description of that error is cleared and cannot
    // be mistaken for a later failure.
    if (code == QEL_ERR_XML_NODE) {
      QelError::clear_thread_description();
      return 0;
    }
    if (code >= QEL_ERR_FIRST) {
      result = code;
      return -1;
    }
    value = read.to_wx_string();
    return 1;
  };
  wxString value;
  int found = text(u"scheme", value);
  if (found < 0) return result;
  // A text that is read but empty clears the component and its bit, unlike a missing attribute,
  // which leaves the earlier value.
  if (found) set_scheme(value);

  wxString user, stored;
  const int has_user = text(u"username", user);
  if (has_user < 0) return result;
  const int has_password = text(u"password", stored);
  if (has_password < 0) return result;
  // The two attributes replace the user information as a pair, the missing one counting as empty.
  // A record with only "username" therefore also drops a password the value held before.
  if (has_user || has_password) {
    wxString password;
    const QelError e = decipher_password(QelDescStr(stored), password);
    // Leaves before set_user_info, so the earlier user information survives a failed decipher,
    // though the scheme may already be replaced.
    if (e.code() != QEL_OK) return e.code();
    set_user_info(user, password);
  }

  found = text(u"server", value);
  if (found < 0) return result;
  if (found) set_server(value);

  uint32_t port = 0;
  const int32_t port_code = serializer.read_uint(element, QEL_STR(u"port"), port);
  if (port_code == QEL_ERR_XML_NODE)
    QelError::clear_thread_description();
  else if (port_code >= QEL_ERR_FIRST)
    return port_code;
  else
    set_port(port);

  found = text(u"path", value);
  if (found < 0) return result;
  if (found) set_path(value);
  found = text(u"query", value);
  if (found < 0) return result;
  if (found) set_query(value);
  found = text(u"fragment", value);
  if (found < 0) return result;
  if (found) set_fragment(value);
  return QEL_OK;
}
