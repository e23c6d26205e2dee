#pragma once
// VqUri: the value that holds the components of a URL (scheme, user name,
// password, server, port, path, query, fragment) with one presence bit each,
// over the URI class of wxWidgets, whose parser (RFC 3986's generic syntax)
// and text builder it uses unchanged. It adds setters that keep the presence
// bits, masked comparison and hashing, percent-decoding of one component,
// and the XML form, where the password is stored enciphered (Blowfish with a
// process-wide 8-byte key, then base64).
//
// The password is held in clear while the value is in memory. Text meant
// for a log or a message is display_text, which leaves it out (BuildURI
// puts it in).
//
// A plain value without locks: each thread works on its own copies. The
// cipher key is process-wide and guarded.
#include <cstddef>
#include <cstdint>

#include <wx/string.h>
#include <wx/uri.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"

class VqUri : public wxURI {
 public:
  // Presence bits, those of wxURI.
  static constexpr uint32_t kScheme = wxURI_SCHEME;
  static constexpr uint32_t kUserInfo = wxURI_USERINFO;
  static constexpr uint32_t kServer = wxURI_SERVER;
  static constexpr uint32_t kPort = wxURI_PORT;
  static constexpr uint32_t kPath = wxURI_PATH;
  static constexpr uint32_t kQuery = wxURI_QUERY;
  static constexpr uint32_t kFragment = wxURI_FRAGMENT;
  static constexpr uint32_t kAll = 0x7F;

  // Empty: no component present.
  VqUri();
  // The components that wxURI's parser finds in the text.
  explicit VqUri(const wxString& text);
  // Each text component present when not empty (user information when
  // user or password is not); the port always present, as its decimal text.
  VqUri(const wxString& scheme, const wxString& user, const wxString& password, const wxString& server,
        uint32_t port, const wxString& path, const wxString& query, const wxString& fragment);
  VqUri(const VqUri&) = default;
  VqUri& operator=(const VqUri&) = default;
  ~VqUri() override;

  // --- setters: the text stored, its bit set when the text is not empty ---
  void set_scheme(const wxString& text) { set_component(m_scheme, kScheme, text); }
  void set_server(const wxString& text) { set_component(m_server, kServer, text); }
  void set_path(const wxString& text) { set_component(m_path, kPath, text); }
  void set_query(const wxString& text) { set_component(m_query, kQuery, text); }
  void set_fragment(const wxString& text) { set_component(m_fragment, kFragment, text); }
  // user ":" password (the ":" even when both are empty); present when
  // either is not empty.
  void set_user_info(const wxString& user, const wxString& password);
  // The decimal text, always present.
  void set_port(uint32_t port);
  // set_user_info with two empty texts, when user information is present.
  void clear_user_info();
  // set_user_info of the current user and no password, when user
  // information is present.
  void clear_password();
  // Path, query and fragment emptied and absent.
  void clear_path_query_fragment();

  // --- queries ---
  uint32_t fields() const noexcept { return static_cast<uint32_t>(m_fields); }
  // User information present with a password that is not empty.
  bool has_password() const;
  // For every bit of the mask the two agree on presence, and present
  // components have equal texts (case-sensitive, the whole user
  // information included).
  bool equals_on(const VqUri& other, uint32_t mask) const;
  // m = mask & present bits, exclusive-or'ed with the string hash of each
  // component of m: equal values under a mask hash alike under it.
  uint32_t hash_on(uint32_t mask) const;
  // The URI text without the password, for logs and messages.
  wxString display_text() const;

  // Whether write_fields writes the password: true in a new value, copied
  // with it.
  bool save_password() const noexcept { return m_save_password; }
  void set_save_password(bool on) noexcept { m_save_password = on; }

  // --- text functions ---
  // Percent-decoding of one component: "%" and two hexadecimal digits give
  // that byte, every other "%" stays, other characters stand for their
  // UTF-8 bytes; the bytes are read as UTF-8, or as code page 1252 when
  // they are not valid UTF-8. UTF-16.
  static QelDescStr unescape(const QelDescStr& text);
  // Bytes from outside (a name in a URL, a line of a server's reply) as
  // UTF-16: read as UTF-8, or as code page 1252 when they are not valid
  // UTF-8.
  static QelDescStr decode_bytes(const char* bytes, size_t count);
  // qel_url_escape with the same flags.
  static QelDescStr escape(const QelDescStr& text, bool escape_spaces, bool escape_non_ascii, bool escape_slashes);

  // --- XML form: the components as attributes of one element ---
  // "scheme", "username", "password" (enciphered; only when not empty and
  // save_password), "server", "port" (when its text is a decimal number),
  // "path", "query", "fragment", each present component; 0 or the first
  // error code.
  int32_t write_fields(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                       bool force) const;
  // Each attribute found replaces its component, an absent one leaves it;
  // the user information is set once, after "password", when "username" or
  // "password" was there. 0 or the first error (the components read before
  // it stay).
  int32_t read_fields(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent);

  // --- the password cipher ---
  // The key: 8 ASCII characters, by default "Tamar58!". Another text is
  // refused with QEL_ERR_INVALID_PARAMETER and the key stays.
  [[nodiscard]] static QelError set_cipher_key(const QelDescStr& key);
  static void reset_cipher_key();
  // The stored form of a password: its UTF-8 length as 64-bit little-endian
  // number and its UTF-8 bytes, zero-padded to whole blocks, each block
  // enciphered, in base64.
  [[nodiscard]] static QelError encipher_password(const wxString& password, QelDescStr& stored);
  // The password of a stored form; an empty form gives an empty password.
  [[nodiscard]] static QelError decipher_password(const QelDescStr& stored, wxString& password);

 private:
  void set_component(wxString& field, uint32_t bit, const wxString& text);

  bool m_save_password = true;
};
