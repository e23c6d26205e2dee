#pragma once
// The worker's rules for handing a queued job a connection: whether the
// job is still needed, whether one of the site's running transfers stands
// in its way, how many connections the site may hold; and the FTP data
// ports its handles report while connecting.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/web/web_commands.h"
#include "vfs/web/web_recovery.h"

// A running transfer of a site: its kind and its item's path ("/" between
// names, compared case-sensitively).
struct QxWebActiveItem {
  QxWebJobKind kind;
  std::string path;
};

// Whether inner is outer itself (when or_equal) or lies inside it.
bool qx_web_path_within(std::string_view outer, std::string_view inner, bool or_equal);

// A running transfer that a new job must wait for: a folder being created
// at or above the job's item, an upload of the same item, or a file being
// deleted inside a folder the job removes.
bool qx_web_conflicts(const QxWebActiveItem& active, QxWebJobKind kind, std::string_view path);

// The connections a site may hold: the limit learnt from a login refusal,
// else its own maximum.
int32_t qx_web_max_connections(const QxWebConnectionState& site, int32_t site_max) noexcept;

// Whether the job may start now: no reconnection pending, no conflict, and
// a connection free.
bool qx_web_can_serve(const QxWebConnectionState& site, const std::vector<QxWebActiveItem>& active, int32_t site_max,
                      QxWebJobKind kind, std::string_view path);

// A modification time can be set only on FTP, with SITE UTIME or MDTM not
// yet refused.
bool qx_web_modification_time_possible(bool ftp_site, uint32_t features) noexcept;

// A trace text of an FTP handle about its data connection ("Server port N
// [connecting]", "Secondary connection OK"): the port list follows it. The
// handle of another transfer given the same port is returned (both must
// restart), else null; other texts change nothing.
QxFtpDataPorts::Handle qx_web_watch_data_port(QxFtpDataPorts& ports, QxFtpDataPorts::Handle handle,
                                              std::string_view text);
