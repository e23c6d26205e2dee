#pragma once
// Buffered standard output and the renamer's mark printer shared by the
// tools that print token streams (tools/lex_file, tools/scan_file).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/qel_renamer.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"

namespace token_output {

// The text is read in blocks of this many units and the output written in
// runs of about this many bytes: a few pages each, as a C scanner's buffer.
inline constexpr uint32_t kBlockUnits = 1u << 14;
inline constexpr size_t kFlushAt = size_t(1) << 14;

// Standard output through a buffer of its own: text and numbers are
// copied into a fixed array, written out once it holds kFlushAt bytes.
class Output {
 public:
  ~Output() { flush(); }
  bool quiet() const { return m_quiet; }
  void text(std::string_view s) {
    if (m_quiet) return;
    if (s.size() > kCapacity - m_used) {
      write_out();
      if (s.size() > kCapacity) {
        write_direct(s);
        return;
      }
    }
    std::memcpy(m_buffer + m_used, s.data(), s.size());
    m_used += s.size();
    if (m_used >= kFlushAt) write_out();
  }
  void number(uint64_t n) {
    if (m_quiet) return;
    if (kCapacity - m_used < kDigits) write_out();
    m_used = static_cast<size_t>(std::to_chars(m_buffer + m_used, m_buffer + kCapacity, n).ptr - m_buffer);
  }
  bool flush() {
    write_out();
    return m_ok && std::fflush(stdout) == 0;
  }
  bool m_quiet = false;

 private:
  // Room for a run of kFlushAt bytes and the text that passed it.
  static constexpr size_t kCapacity = 2 * kFlushAt;
  static constexpr size_t kDigits = 20;  // the longest 64-bit number
  void write_out() {
    if (m_used && std::fwrite(m_buffer, 1, m_used, stdout) != m_used) m_ok = false;
    m_used = 0;
  }
  void write_direct(std::string_view s) {
    if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) m_ok = false;
  }
  char m_buffer[kCapacity];
  size_t m_used = 0;
  bool m_ok = true;
};

class MarkPrinter : public Qel::Compiler::GlobalObjectsScanner::IRenamingSink {
 public:
  explicit MarkPrinter(Output& out) : m_out(out) {}
  void begin_range(uint64_t position) override { m_range_start = position; }
  void end_range(uint64_t position) override {
    if (m_out.quiet()) return;
    m_out.text("R ");
    m_out.number(m_range_start);
    m_out.text(" ");
    m_out.number(position);
    m_out.text("\n");
  }
  // Marks come in pairs: the start, then the end.
  void mark(uint16_t klass, uint64_t position) override {
    if (m_out.quiet()) return;
    if (!m_second) {
      m_mark_start = position;
      m_second = true;
      return;
    }
    m_second = false;
    m_out.text("M ");
    m_out.number(klass);
    m_out.text(" ");
    m_out.number(m_mark_start);
    m_out.text(" ");
    m_out.number(position);
    m_out.text("\n");
  }

 private:
  Output& m_out;
  uint64_t m_range_start = 0, m_mark_start = 0;
  bool m_second = false;
};

// A file's bytes, for a tables or executables file.
inline std::vector<char> read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw QelError(QEL_ERR_NOT_FOUND, u"the tables file cannot be opened");
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw QelError(QEL_ERR_FAILED, u"the tables file cannot be read");
  return bytes;
}

// Writes what the stream holds to path through a file beside it, renamed
// over path once whole.
inline void write_whole(const char* path, QelByteStream& stream) {
  const std::string temporary = std::string(path) + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    uint64_t length = 0;
    for (uint64_t at = 0; out && stream.get_length(&length) && at < length;) {
      uint64_t run = 0;
      const uint8_t* p = stream.pointer_at(at, &run);
      if (!p || !run) break;
      out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(run));
      at += run;
    }
    out.flush();
    if (!out || length != static_cast<uint64_t>(out.tellp())) {
      out.close();
      std::remove(temporary.c_str());
      throw QelError(QEL_ERR_FAILED, u"the tables file cannot be written");
    }
  }
  if (std::rename(temporary.c_str(), path) != 0) {
    std::remove(temporary.c_str());
    throw QelError(QEL_ERR_FAILED, u"the tables file cannot be written");
  }
}

}  // namespace token_output
