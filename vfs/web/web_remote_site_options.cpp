// The global web options: copies, comparisons, the proxy choice, the XML
// form and the look-up in the plug-in settings.
#include "vfs/web/web_remote_site_options.h"

#include <atomic>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_config.h"

// Registered under the configuration objects: the settings make it by name.
wxIMPLEMENT_DYNAMIC_CLASS(QxFSCUrlRemoteSiteOptions, IQxConfigurationObject);

namespace {

// Holds the web options that apply to every site and decides which proxy, if any, a connection
// takes. The list in visit_members feeds the generic helpers that save, load, compare and copy,
// while the compiled exclusion filter stands outside that list. Code here that replaces
// no_proxy_mask therefore clears or rebuilds the filter, and is_excluded_from_proxy compiles it on
// demand. The two look-ups at the end fetch the record from the plug-in settings, one for changing
// it and one for reading it.
const std::vector<SQelTypeMember> kRows = xml_members::script_rows<QxFSCUrlRemoteSiteOptions>();
// Points into kRows, which must stay declared above it: objects of one source file are initialised
// in the order they stand.
const SQelTypeDescription kType = {nullptr, nullptr, nullptr, kRows.data(), static_cast<uint32_t>(kRows.size())};

std::atomic<bool> g_default_passive{true};

bool same_address(const VqUri& a, const VqUri& b) { return xml_members::Same<VqUri>::of(a, b); }

}  // namespace

// The flag guards no other data, so relaxed order is enough for both the load and the store.
bool qx_default_passive_mode() noexcept { return g_default_passive.load(std::memory_order_relaxed); }
void qx_set_default_passive_mode(bool passive) noexcept { g_default_passive.store(passive, std::memory_order_relaxed); }

QxFSCUrlRemoteSiteOptions::QxFSCUrlRemoteSiteOptions() { set_record(this, &kType); }

QxFSCUrlRemoteSiteOptions::QxFSCUrlRemoteSiteOptions(const QxFSCUrlRemoteSiteOptions& other)
    : QxCountedObject<IQxConfigurationObject>() {
  // The base part starts afresh instead of being copied, so the record has to be bound to this
  // object here.
  set_record(this, &kType);
  assign_options(other);
}

// The base destructor runs after the members are gone, so the record is unbound while they still
// exist.
QxFSCUrlRemoteSiteOptions::~QxFSCUrlRemoteSiteOptions() { set_record(nullptr, nullptr); }

QelDescStr QxFSCUrlRemoteSiteOptions::get_class_name() const { return QEL_STR(u"QxFSCUrlRemoteSiteOptions"); }

int32_t QxFSCUrlRemoteSiteOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                        XmlSerializer::Node* parent, bool force) {
  return xml_members::write_record(serializer, parent, element_name, *this, force ? 1 : 0);
}

int32_t QxFSCUrlRemoteSiteOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                        XmlSerializer::Node* parent) {
  const int32_t result = xml_members::read_record(serializer, parent, element_name, *this);
  // Cleared on failure too, so that patterns compiled from the former mask cannot answer for a
  // newly read one.
  m_exclusion_filter.clear();
  return result;
}

int32_t QxFSCUrlRemoteSiteOptions::read_proxy(XmlSerializer& serializer, XmlSerializer::Node* element, VqUri& proxy) {
  // Read into a local value, so a failing read leaves the proxy address as it was instead of half
  // replaced.
  VqUri read;
  const int32_t result = read.read_fields(serializer, QEL_STR(u"http_proxy"), element);
  if (!qel_is_error(result)) proxy = read;
  return result;
}

const SQelTypeDescription* QxFSCUrlRemoteSiteOptions::get_member_table() const { return &kType; }

bool QxFSCUrlRemoteSiteOptions::is_equal(const IQxConfigurationObject& other) const {
  return equals(require_class<QxFSCUrlRemoteSiteOptions>(other));
}

void QxFSCUrlRemoteSiteOptions::assign(const IQxConfigurationObject& source) {
  assign_options(require_class<QxFSCUrlRemoteSiteOptions>(source));
}

bool QxFSCUrlRemoteSiteOptions::equals(const QxFSCUrlRemoteSiteOptions& other) const {
  return xml_members::equal(*this, other);
}

void QxFSCUrlRemoteSiteOptions::assign_options(const QxFSCUrlRemoteSiteOptions& other) {
  xml_members::copy(*this, other);
  // The filter is not a visited member, so the copy leaves it alone; the next host test compiles
  // it from the new mask.
  m_exclusion_filter.clear();
}

void QxFSCUrlRemoteSiteOptions::copy_general_options(const QxFSCUrlRemoteSiteOptions& other) {
  anonymous_email = other.anonymous_email;
  // Copied raw, so the delay survives while reconnection is off: off with 10 seconds is stored as
  // -1 - 10 = -11, and reconnection_delay gives -1 - (-11) = 10 again.
  automatic_reconnection_after = other.automatic_reconnection_after;
  max_reconnection_count = other.max_reconnection_count;
  log_actions = other.log_actions;
  log_cmds = other.log_cmds;
}

void QxFSCUrlRemoteSiteOptions::copy_connection_options(const QxFSCUrlRemoteSiteOptions& other) {
  // Changes this record only; new site definitions follow it once qx_set_default_passive_mode is
  // called.
  ftp_passive = other.ftp_passive;
  use_proxy = other.use_proxy;
  use_no_proxy_mask = other.use_no_proxy_mask;
  no_proxy_mask = other.no_proxy_mask;
  http_tunnel = other.http_tunnel;
  http_proxy = other.http_proxy;
  ftp_firewall = other.ftp_firewall;
  rebuild_exclusion_filter();
}

void QxFSCUrlRemoteSiteOptions::copy_ssh_options(const QxFSCUrlRemoteSiteOptions& other) {
  ssh_private_key_path = other.ssh_private_key_path;
  ssh_known_hosts_path = other.ssh_known_hosts_path;
}

bool QxFSCUrlRemoteSiteOptions::proxy_settings_differ(const QxFSCUrlRemoteSiteOptions& other) const {
  if (use_proxy != other.use_proxy) return true;
  // Both switches are equal by now, so this means off on both sides: differing addresses or masks
  // have no effect then and do not count.
  if (!use_proxy) return false;
  return use_no_proxy_mask != other.use_no_proxy_mask || no_proxy_mask.compare(other.no_proxy_mask) != 0 ||
         http_tunnel != other.http_tunnel || !same_address(http_proxy, other.http_proxy) ||
         !same_address(ftp_firewall, other.ftp_firewall);
}

void QxFSCUrlRemoteSiteOptions::rebuild_exclusion_filter() const {
  // Clearing first keeps patterns of an earlier mask from staying beside the new ones.
  m_exclusion_filter.clear();
  m_exclusion_filter.add_patterns(no_proxy_mask, true);
}

bool QxFSCUrlRemoteSiteOptions::is_excluded_from_proxy(const QelDescStr& host) const {
  if (!use_no_proxy_mask || no_proxy_mask.is_empty()) return false;
  // An empty filter means "not compiled yet". Code that writes no_proxy_mask directly must call
  // rebuild_exclusion_filter, or a filter already compiled goes on answering for the old mask.
  // This const method may write the filter, so threads sharing one object need a lock outside it.
  if (m_exclusion_filter.is_empty()) rebuild_exclusion_filter();
  // Only blanks and separators: nothing to exclude (an empty set matches
  // every name).
  if (m_exclusion_filter.is_empty()) return false;
  return m_exclusion_filter.matches_file_name(host);
}

bool QxFSCUrlRemoteSiteOptions::choose_proxy(const QxFSCUrlSiteDefinition& site, VqUri& proxy) const {
  if (!use_proxy) return false;
  bool chosen = false;
  // With http_tunnel on, FTP and SFTP sites take the HTTP proxy as well. If http_proxy then has no
  // server, an FTP site gets no proxy at all, since the firewall branch requires tunnelling to be
  // off.
  if ((QxWebProtocol::is_http(site.protocol) || http_tunnel) && http_proxy.HasServer()) {
    proxy = http_proxy;
    // The scheme is set on the caller's copy; the stored address keeps its own.
    proxy.set_scheme(QEL_STR(u"http").to_wx_string());
    chosen = true;
  } else if (site.protocol == QxWebProtocol::kFtp && !http_tunnel && ftp_firewall.HasServer()) {
    proxy = ftp_firewall;
    proxy.set_scheme(QEL_STR(u"ftp").to_wx_string());
    chosen = true;
  }
  // The exclusion list applies to both kinds of proxy. The output may already be filled when this
  // turns the answer to false, so callers should use it only after true.
  if (chosen && is_excluded_from_proxy(QelDescStr(site.GetServer()))) chosen = false;
  return chosen;
}

// --- the plug-in settings ----------------------------------------------------------------

QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> get_web_options_for_update(QxConfig* plugin_settings) {
  QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> found;
  if (!plugin_settings) return found;
  const QelDescStr key(QxFSCUrlRemoteSiteOptions::kSettingsKey);
  QxConfig::ObjectRef stored = plugin_settings->get_member(key, false);
  if (!stored.get()) {
    found = new QxFSCUrlRemoteSiteOptions;
    plugin_settings->set_member(key, found.get());
    return found;
  }
  // An entry of another class is left in place and yields an empty pointer, so callers have to
  // test the result.
  if (stored->IsKindOf(wxCLASSINFO(QxFSCUrlRemoteSiteOptions))) {
    found = static_cast<QxFSCUrlRemoteSiteOptions*>(stored.get());
  }
  return found;
}

QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> get_web_options(QxConfig* plugin_settings) {
  if (plugin_settings) {
    QxConfig::ObjectRef stored =
        plugin_settings->get_member(QelDescStr(QxFSCUrlRemoteSiteOptions::kSettingsKey), false);
    if (stored.get() && stored->IsKindOf(wxCLASSINFO(QxFSCUrlRemoteSiteOptions))) {
      return QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions>(static_cast<QxFSCUrlRemoteSiteOptions*>(stored.get()));
    }
  }
  // Made on first use; the static holder releases it at exit.
  static const QelSerializableSmartPtr<QxFSCUrlRemoteSiteOptions> shared_default(new QxFSCUrlRemoteSiteOptions);
  // Every caller without a record gets this same object, so a change made through it would show up
  // for all of them; use get_web_options_for_update for writing.
  return shared_default;
}
