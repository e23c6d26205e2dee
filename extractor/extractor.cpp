#include "extractor/extractor.h"

#include <algorithm>
#include <new>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_file.h"

wxIMPLEMENT_ABSTRACT_CLASS(Extractor, wxObject);

namespace Qel {

namespace {
constexpr uint64_t kFilterChunk = 1024;
}  // namespace

IOByteFilter::IOByteFilter(QelByteStreamIter* target, const Entry* overrides, uint32_t override_count)
    : m_target(target) {
  for (uint32_t b = 0; b < 256; ++b) m_table[b] = {uint8_t(b), 0, uint8_t(b)};
  for (uint32_t i = 0; i < override_count; ++i) m_table[overrides[i].from] = overrides[i];
}

QelError IOByteFilter::Write(const void* buffer, uint64_t count, uint64_t* written) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint8_t out[kFilterChunk];
  for (uint64_t done = 0; done < count;) {
    const uint64_t chunk = std::min(kFilterChunk, count - done);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < chunk; ++i) {
      const Entry& e = m_table[in[done + i]];
      if (!e.drop) out[kept++] = e.to;
    }
    if (m_target) m_target->write(out, kept);
    done += chunk;
  }
  if (written) *written = count;
  return QelError(QEL_OK);
}

QelError IOByteFilter::forward(Forward how) {
  QelByteStream* stream = m_target ? m_target->stream() : nullptr;
  if (!stream) return QelError(QEL_OK);
  stream->flush_buffer(how == Forward::sync);
  if (CQELIODesc* desc = stream->get_descriptor()) {
    switch (how) {
      case Forward::flush: stream->record_status(desc->Flush()); break;
      case Forward::abandon: stream->record_status(desc->Abandon()); break;
      case Forward::commit: stream->record_status(desc->Commit()); break;
      case Forward::sync: break;  // flush_buffer(true) synced it
    }
  }
  return stream->get_status();
}

QelError IOByteFilter::Flush() { return forward(Forward::flush); }
QelError IOByteFilter::Abandon() { return forward(Forward::abandon); }
QelError IOByteFilter::Commit() { return forward(Forward::commit); }
QelError IOByteFilter::Sync() { return forward(Forward::sync); }
QelError IOByteFilter::Close() { return QelError(QEL_OK); }

namespace {
QelError not_implemented() {
  QelError::clear_thread_description();
  return QelError(QEL_ERR_NOT_IMPLEMENTED);
}
}  // namespace

QelError IOByteFilter::Seek(int64_t, int, uint64_t*) { return not_implemented(); }
QelError IOByteFilter::Tell(uint64_t*) { return not_implemented(); }
QelError IOByteFilter::Read(void*, uint64_t, uint64_t* read) {
  if (read) *read = 0;
  return not_implemented();
}
QelError IOByteFilter::ReadAt(uint64_t, void*, uint64_t, uint64_t* read) {
  if (read) *read = 0;
  return not_implemented();
}

}  // namespace Qel

Extractor::Extractor() = default;

Extractor::~Extractor() { release_output(); }

void Extractor::release_output() {
  filtered_stream.discard_window();
  filtered_stream.reset();
  filtered_iter = QelByteStreamIter();
  m_filter.reset();
}

QelDescStr Extractor::lower_extension(const CQELFileName& name) {
  QelDescStr extension = name.get_extension(false);
  if (!extension.make_lower()) throw std::bad_alloc();
  return extension;
}

void Extractor::prepare_output(QelByteStreamIter& target, QelByteStreamIter*& filtered, QelTextStreamWriter& writer) {
  static constexpr Qel::IOByteFilter::Entry kDropNul[] = {{0x00, 1, 0x00}};
  // The stream lets go of the previous filter before it is replaced.
  release_output();
  m_filter = std::make_unique<Qel::IOByteFilter>(&target, kDropNul, 1);
  filtered_stream.attach(m_filter.get(), false, QelByteStream::kNoLimit);
  filtered_iter = QelByteStreamIter(&filtered_stream, 0);
  filtered = &filtered_iter;
  // Not strict (conversion flags 0): approximations allowed; the kind's
  // line delimiter, 0: the system's default.
  writer = QelTextStreamWriter(&filtered_iter, QelEncoding::utf8, true, 0, false, 0);
}

int32_t Extractor::write_output(const CQELFileName& output, bool force,
                                const std::function<void(QelTextStreamWriter&)>& body) {
  // The text goes to a hidden file beside the output that the last close
  // puts in place: a file that --force replaces stays whole until then.
  std::unique_ptr<CQELFile> file(new CQELFile(output.get_path()));
  file->set_safe_replace(true);
  const int32_t code = file->open(output_open_mode(force)).code();
  if (qel_is_error(code)) return code;
  QelByteStream out;
  out.attach(file.get(), false);
  // An output that cannot be written whole goes: the chain's bytes are
  // dropped, the hidden file or the file this opening made is removed, and
  // a file replaced by force stays as it was.
  const auto abandon = [this, &out, &file](int32_t failure) {
    const QelSavedError why{QelError(failure)};
    release_output();
    out.discard_window();
    (void)file->Abandon();  // the failure is the one reported
    return QelError(why).code();
  };
  try {
    QelByteStreamIter target(&out);
    QelByteStreamIter* filtered = nullptr;
    QelTextStreamWriter writer;
    prepare_output(target, filtered, writer);
    body(writer);
    filtered_stream.flush_buffer(true);
    release_output();
  } catch (const QelError& error) {
    return abandon(error.code());
  } catch (const std::bad_alloc&) {
    return abandon(QelError(QEL_ERR_NO_MEMORY, u"Insufficient memory").code());
  }
  const int32_t status = out.get_status().code();
  if (qel_is_error(status)) return abandon(status);
  out.reset();
  return file->Close().code();
}
