#pragma once
// What the web plug-in's tests share: texts between UTF-8 and the
// foundation's strings, UTC dates from their text, and feeding a listing
// parser with chunks as the list handler does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "vfs/web/web_ftp_listing.h"

namespace web_test {

inline QelDescStr text(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}

inline std::string utf8(const QelDescStr& s) {
  const QelDescStr converted = s.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

inline std::string description() { return utf8(QelError::get_thread_description().text); }

// Seconds since 1970 of "YYYY-MM-DD HH:MM:SS" in UTC (libc's own reckoning).
inline int64_t utc_seconds(const std::string& when) {
  struct tm parts = {};
  if (!strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &parts)) return INT64_MIN;
  return static_cast<int64_t>(timegm(&parts));
}

// The seconds of a date, rounded; INT64_MIN when undefined.
inline int64_t seconds_of(const QelDateTime& date) {
  if (date.is_nan()) return INT64_MIN;
  return static_cast<int64_t>(std::llround((date.value - QelDateTime::kUnixEpoch) * 86400.0));
}

struct Fed {
  std::vector<SListingEntry> entries;
  // Sub-folder after each entry.
  std::vector<std::string> folders;
  int32_t error = 0;
  std::string message;
  size_t largest_pending = 0;
  int32_t lines = 0;
};

// The chunks fed in order, each read through a raw-byte text reader; the
// last with more = false. Stops at the first error.
inline Fed feed(QxFtpListingParser& parser, const std::vector<std::string>& chunks) {
  Fed fed;
  for (size_t c = 0; c < chunks.size() && fed.error == 0; ++c) {
    QelByteStream stream;
    stream.attach_memory(chunks[c].data(), chunks[c].size());
    QelTextStreamReader reader(stream.begin(), QelEncoding::raw_bytes, false);
    const bool more = c + 1 < chunks.size();
    for (int guard = 0; guard < 100000; ++guard) {
      bool has_entry = false;
      SListingEntry entry;
      const int32_t result = parser.parse_next_line(reader, more, has_entry, entry);
      if (parser.pending_size() > fed.largest_pending) fed.largest_pending = parser.pending_size();
      if (result == QxFtpListingParser::kNoCompleteLine) break;
      if (result != 0) {
        fed.error = result;
        fed.message = description();
        break;
      }
      if (has_entry) {
        fed.entries.push_back(entry);
        fed.folders.push_back(utf8(parser.sub_folder()));
      }
    }
  }
  fed.lines = parser.line_count();
  return fed;
}

// A port of 127.0.0.1 free a moment ago, or 0.
inline int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

inline bool connects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Up to 10 s for the port to accept.
inline bool wait_for_port(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (connects(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The command started in the background under timeout (90 s at most, so
// that it ends on its own), its output in the log; the pid of timeout.
inline int start_in_background(const std::string& command, const std::string& log) {
  const std::string pid =
      command_output("timeout 90 " + command + " >" + shell_quoted(log) + " 2>&1 </dev/null & echo $!");
  return std::atoi(pid.c_str());
}

// Python's http.server on a free loopback port, serving root + "/srv" and
// logging to the given file: its pid; the port in port.
inline int start_http_server(const std::string& root, const std::string& log, int& port) {
  port = free_loopback_port();
  return start_in_background("/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory " +
                                 shell_quoted(root + "/srv") + " " + std::to_string(port),
                             log);
}

}  // namespace web_test
