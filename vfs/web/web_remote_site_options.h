#pragma once
// The global web options: one configuration object of the class
// "QxFSCUrlRemoteSiteOptions", kept under "curl" in the settings file's
// dictionary of plug-in settings, that applies to every site: the
// anonymous e-mail, automatic reconnection, logging, the passive-mode
// default, the proxy and its exclusion list, the SSH key files.
//
// XML form, in this order: the attributes "anonymous_email",
// "automatic_reconnection_after", "max_reconnection_count", "log_actions",
// "log_cmds", "ftp_passive", "http_tunnel", "use_proxy",
// "use_no_proxy_mask", "no_proxy_mask" (always written, required on
// reading: QEL_ERR_XML_NODE), "ssh_private_key_path",
// "ssh_known_hosts_path" (written when not empty or forced, empty when
// missing), and the child "http_proxy" (the URL value's fields, required).
// The FTP firewall is kept until the program ends but never stored; the
// exclusion filter is the compiled no_proxy_mask.
//
// No lock of its own: the plug-in keeps the copy its transfers use.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/io/qel_name_pattern.h"
#include "vfs/vfs_uri.h"
#include "vfs/web/web_site_definition.h"
#include "xml/xml_members.h"
#include "xml/xml_serializable.h"

class QxConfig;

namespace xml_members {
// URL values compare by every component and the save-password flag.
template <>
struct Same<VqUri> {
  static bool of(const VqUri& a, const VqUri& b) {
    return a.equals_on(b, VqUri::kAll) && a.save_password() == b.save_password();
  }
};
}  // namespace xml_members

class QxFSCUrlRemoteSiteOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  // The plug-in identifier: the key in the dictionary of plug-in settings.
  static constexpr const char16_t* kSettingsKey = u"curl";

  QxFSCUrlRemoteSiteOptions();
  // Every member, the unstored ones included; writable.
  QxFSCUrlRemoteSiteOptions(const QxFSCUrlRemoteSiteOptions& other);
  QxFSCUrlRemoteSiteOptions& operator=(const QxFSCUrlRemoteSiteOptions&) = delete;
  ~QxFSCUrlRemoteSiteOptions() override;

  // "QxFSCUrlRemoteSiteOptions".
  QelDescStr get_class_name() const override;

  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }
  // Another object must be of this class (QelError QEL_ERR_TYPE).
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;

  // Every member and both proxy addresses.
  bool equals(const QxFSCUrlRemoteSiteOptions& other) const;
  void assign_options(const QxFSCUrlRemoteSiteOptions& other);

  // The pages of the options window: anonymous_email, both reconnection
  // values, log_actions, log_cmds.
  void copy_general_options(const QxFSCUrlRemoteSiteOptions& other);
  // ftp_passive, use_proxy, use_no_proxy_mask, no_proxy_mask, http_tunnel,
  // both proxy addresses; then the exclusion filter is rebuilt.
  void copy_connection_options(const QxFSCUrlRemoteSiteOptions& other);
  void copy_ssh_options(const QxFSCUrlRemoteSiteOptions& other);
  // use_proxy, and while it is on use_no_proxy_mask, no_proxy_mask,
  // http_tunnel and both proxy addresses.
  bool proxy_settings_differ(const QxFSCUrlRemoteSiteOptions& other) const;

  // use_no_proxy_mask on, no_proxy_mask not empty, and the host name
  // matching one of its patterns (name-pattern rules, any case).
  bool is_excluded_from_proxy(const QelDescStr& host) const;
  // True with the proxy to use for the site: the HTTP proxy (scheme "http")
  // for an HTTP site or with tunnelling, else the FTP firewall (scheme
  // "ftp") for a plain FTP site; none when use_proxy is off, when the
  // chosen address has no server, or when the site's host is excluded.
  bool choose_proxy(const QxFSCUrlSiteDefinition& site, VqUri& proxy) const;

  // Automatic reconnection: a negative automatic_reconnection_after is off,
  // and keeps the delay as -1 - value.
  bool reconnection_enabled() const noexcept { return automatic_reconnection_after >= 0; }
  int32_t reconnection_delay() const noexcept {
    return automatic_reconnection_after >= 0 ? automatic_reconnection_after : -1 - automatic_reconnection_after;
  }
  void set_reconnection(bool enabled, int32_t delay) noexcept {
    automatic_reconnection_after = enabled ? delay : -1 - delay;
  }

  // The compiled exclusion list, rebuilt from no_proxy_mask.
  void rebuild_exclusion_filter() const;

  QelDescStr anonymous_email;
  int32_t automatic_reconnection_after = 10;
  int32_t max_reconnection_count = 20;
  bool log_actions = false;
  bool log_cmds = false;
  bool ftp_passive = true;
  bool http_tunnel = true;
  bool use_proxy = false;
  bool use_no_proxy_mask = false;
  // Host-name patterns separated by ";" or line ends.
  QelDescStr no_proxy_mask;
  VqUri http_proxy;
  // Not stored.
  VqUri ftp_firewall;
  QelDescStr ssh_private_key_path;
  QelDescStr ssh_known_hosts_path;

  // The stored members, in element order; the exclusion filter is derived
  // and left out.
  template <class V>
  void visit_members(V& v) {
    v.required(u"anonymous_email", anonymous_email);
    v.required(u"automatic_reconnection_after", automatic_reconnection_after);
    v.required(u"max_reconnection_count", max_reconnection_count);
    v.required(u"log_actions", log_actions);
    v.required(u"log_cmds", log_cmds);
    v.required(u"ftp_passive", ftp_passive);
    v.required(u"http_tunnel", http_tunnel);
    v.required(u"use_proxy", use_proxy);
    v.required(u"use_no_proxy_mask", use_no_proxy_mask);
    v.required(u"no_proxy_mask", no_proxy_mask);
    v.optional(u"ssh_private_key_path", ssh_private_key_path, QelDescStr());
    v.optional(u"ssh_known_hosts_path", ssh_known_hosts_path, QelDescStr());
    v.custom(
        http_proxy,
        [this](XmlSerializer& serializer, XmlSerializer::Node* element) {
          return read_proxy(serializer, element, http_proxy);
        },
        [this](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
          return http_proxy.write_fields(serializer, QEL_STR(u"http_proxy"), element, mode != 0);
        });
    v.unstored(u"ftp_firewall", ftp_firewall);
  }

 private:
  static int32_t read_proxy(XmlSerializer& serializer, XmlSerializer::Node* element, VqUri& proxy);

  // Host names compare without regard to case.
  mutable QelNamePatternSet m_exclusion_filter{1};

  wxDECLARE_DYNAMIC_CLASS(QxFSCUrlRemoteSiteOptions);
};

// The record under "curl" in the dictionary of plug-in settings; when there
// is none a default record is made and stored there first. An entry of
// another class, or no dictionary, gives none.
QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> get_web_options_for_update(QxConfig* plugin_settings);
// The same look-up without making anything: without a record (or without a
// dictionary) the one shared default record, made on first use and freed at
// exit. Never none.
QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> get_web_options(QxConfig* plugin_settings);

// The ftp_passive that new site definitions start with: the plug-in sets it
// from the options it takes (true until then). Any thread.
bool qx_default_passive_mode() noexcept;
void qx_set_default_passive_mode(bool passive) noexcept;
