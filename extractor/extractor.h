#pragma once
// The base of every document extractor, the output format the command line
// asks for, and the output chain through which an extractor writes its text:
// a UTF-8 writer with a byte-order mark over a filtered stream whose byte
// filter drops NUL bytes on their way to the output file.
#include <cstdint>
#include <functional>
#include <memory>

#include <wx/log.h>
#include <wx/object.h>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/io/qel_text_stream.h"

// The output format of an extraction: the index of its name in the command
// line's table ("xml", "text", "html", "binary", "folder").
enum EOutputFormat : int32_t {
  format_xml = 0,
  format_text = 1,
  format_html = 2,
  format_binary = 3,
  format_folder = 4,
};

namespace Qel {

// A write-only descriptor that passes every byte through a 256-entry table
// to a byte-stream cursor: each byte is dropped or replaced. The cursor is
// borrowed.
class IOByteFilter : public CQELIODesc {
 public:
  // One table entry: the byte it stands for, whether that byte is dropped
  // (non-zero) and what it becomes when kept.
  struct Entry {
    uint8_t from;
    uint8_t drop;
    uint8_t to;
  };

  // Every byte kept unchanged, then the overrides copied over the entries of
  // their `from` bytes in order (a later one wins).
  IOByteFilter(QelByteStreamIter* target, const Entry* overrides, uint32_t override_count);

  const Entry& entry(uint8_t byte) const { return m_table[byte]; }

  // Not seekable: a stream attached to it starts at position 0.
  bool IsSeekable() const override { return false; }
  uint64_t Length() const override { return 0; }
  // Filtered in chunks of at most 1024 bytes, each written to the target;
  // the whole count is reported as written.
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  // The target's stream writes its window back and flushes its descriptor;
  // the target stream's status (success without a target).
  [[nodiscard]] QelError Flush() override;
  // Forwarded to the target's stream and its descriptor as Flush is.
  [[nodiscard]] QelError Abandon() override;
  [[nodiscard]] QelError Commit() override;
  [[nodiscard]] QelError Sync() override;
  // Nothing to close.
  [[nodiscard]] QelError Close() override;
  // A write-only channel: QEL_ERR_NOT_IMPLEMENTED, without a description.
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  [[nodiscard]] QelError Tell(uint64_t* position) override;
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  [[nodiscard]] QelError ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read = nullptr) override;

 private:
  enum class Forward { flush, abandon, commit, sync };
  [[nodiscard]] QelError forward(Forward how);

  Entry m_table[256];
  QelByteStreamIter* m_target;
};

}  // namespace Qel

// wxWidgets' logging switched off while it lives (when asked to), then
// restored to what it was.
class LoggingOff {
 public:
  explicit LoggingOff(bool off) : m_off(off), m_was(off ? wxLog::EnableLogging(false) : false) {}
  ~LoggingOff() {
    if (m_off) wxLog::EnableLogging(m_was);
  }
  LoggingOff(const LoggingOff&) = delete;
  LoggingOff& operator=(const LoggingOff&) = delete;

 private:
  bool m_off;
  bool m_was;
};

// The base of the extractors. A concrete extractor declares dynamic class
// information with Extractor as its base and a default constructor, so that
// the registry creates it from its class information alone.
class Extractor : public wxObject {
 public:
  Extractor();
  ~Extractor() override;
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Whether files of this name's kind are this extractor's: the name's
  // extension (after the last dot of the file name), lower-cased.
  [[nodiscard]] virtual bool can_handle(const CQELFileName& name) = 0;
  // Reads the input and writes the output (a file opened with mode 10 when
  // forced, 18 otherwise; a folder for format_folder); a code below
  // QEL_ERR_FIRST on success, else an error code with the thread's last
  // description set.
  [[nodiscard]] virtual int32_t extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                        EOutputFormat format) = 0;

  // The open mode of a single output file.
  static uint32_t output_open_mode(bool force) { return force ? 10u : 18u; }
  // The name's extension, lower-cased (empty when the file name has no dot).
  static QelDescStr lower_extension(const CQELFileName& name);

 protected:
  // Sets up the chain to the output file's cursor `target`: the NUL filter
  // over it, attached to filtered_stream, filtered_iter at its start (given
  // back through `filtered`), and the writer: UTF-8, byte-order mark
  // pending, approximations allowed, line ends as written. Nothing reaches
  // the file before the first text: an extraction that writes nothing
  // leaves it empty. End with filtered_stream.flush_buffer(true), then take
  // the output stream's status.
  void prepare_output(QelByteStreamIter& target, QelByteStreamIter*& filtered, QelTextStreamWriter& writer);
  // Opens the output file (mode 10 when forced, 18 otherwise), sets up the
  // chain and lets `body` write through the writer; the result code of the
  // whole. The text goes to a hidden file beside the output that the end
  // puts in place: a failure (a QelError or an allocation failure thrown by
  // the body, or the stream's status) drops it, removes a file this opening
  // made, and a file that --force would replace stays whole.
  [[nodiscard]] int32_t write_output(const CQELFileName& output, bool force,
                                     const std::function<void(QelTextStreamWriter&)>& body);
  // Lets go of the chain before the output file's stream goes: bytes not
  // flushed are dropped (an extraction that failed), and the filter is
  // freed. The destructor does it too, so that a window still dirty is never
  // written towards a target that has gone.
  void release_output();

  // Declared first: it outlives filtered_stream, which writes back into it
  // when destroyed.
  std::unique_ptr<Qel::IOByteFilter> m_filter;
  QelByteStream filtered_stream;
  QelByteStreamIter filtered_iter;

 private:
  wxDECLARE_ABSTRACT_CLASS(Extractor);
};
