/*
 * Decides whether a queued job may start beside a site's running transfers, and passes FTP trace
 * texts on to the data port list. qx_web_can_serve combines the rules: it refuses during a pending
 * reconnection, then asks qx_web_conflicts about the running items, then compares their number
 * with the limit. Nothing is stored here; the callers supply the state.
 */
#include "vfs/web/web_dispatch.h"

namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool qx_web_path_within(std::string_view outer, std::string_view inner, bool or_equal) {
  outer = without_trailing_slashes(outer);
  inner = without_trailing_slashes(inner);
  if (outer == inner) return or_equal;
  if (outer.empty() || outer == "/") return !inner.empty() && inner != "/";
  // The character after the prefix must be a slash: "/a" holds "/a/b" but not "/ab".
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

bool qx_web_conflicts(const QxWebActiveItem& active, QxWebJobKind kind, std::string_view path) {
  switch (active.kind) {
    case QxWebJobKind::create_folder:
      return qx_web_path_within(active.path, path, true);
    case QxWebJobKind::upload:
      return without_trailing_slashes(active.path) == without_trailing_slashes(path);
    case QxWebJobKind::delete_file:
      // The roles are swapped against create_folder: here the new job's path is the outer one.
      return kind == QxWebJobKind::remove_folder && qx_web_path_within(path, active.path, false);
    default:
      return false;
  }
}

int32_t qx_web_max_connections(const QxWebConnectionState& site, int32_t site_max) noexcept {
  // Zero is a valid learnt limit and lets no job start; a negative value means none was learnt.
  return site.max_connections_override >= 0 ? site.max_connections_override : site_max;
}

bool qx_web_can_serve(const QxWebConnectionState& site, const std::vector<QxWebActiveItem>& active, int32_t site_max,
                      QxWebJobKind kind, std::string_view path) {
  if (site.reconnect_pending) return false;
  for (const QxWebActiveItem& item : active) {
    if (qx_web_conflicts(item, kind, path)) return false;
  }
  return static_cast<int64_t>(active.size()) < qx_web_max_connections(site, site_max);
}

bool qx_web_modification_time_possible(bool ftp_site, uint32_t features) noexcept {
  return ftp_site && (features & (QxWebFeature::site_utime | QxWebFeature::mdtm)) != 0;
}

QxFtpDataPorts::Handle qx_web_watch_data_port(QxFtpDataPorts& ports, QxFtpDataPorts::Handle handle,
                                              std::string_view text) {
  int32_t port = 0;
  bool connecting = false;
  if (web_commands::parse_server_port(text, port, connecting)) return ports.track(handle, port, connecting);
  // 23 is the length of the literal, so text after it does not matter.
  if (text.substr(0, 23) == "Secondary connection OK") return ports.track(handle, -1, false);
  return nullptr;
}
