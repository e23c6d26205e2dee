// The resumable copy of one file between any two file systems.
#include "documents/doc_result_copy.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <wx/datetime.h>
#include <wx/string.h>

#include "documents/doc_status.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_mime.h"
#include "foundation/io/qel_text_stream.h"
#include "options/records/options_source_description.h"
#include "vfs/vfs_copy_file.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxBvDEFCContinuation, QelContinuation);

namespace {

// The stages of a copy, in the order the continuation passes them.
enum Stage : int32_t {
  kOpenSource = 1,
  kDetect = 2,
  kStreamCopy = 3,
  kDownload = 4,
  kUpload = 5,
  kSetDate = 6,
};

// Read an existing file, others may read; and the same, read in order.
constexpr uint32_t kReadMode = 545;
constexpr uint32_t kSequentialReadMode = 4641;
// Write, create always, drop a file this open created unless committed,
// and the file systems' bit 0x2000.
constexpr uint32_t kWriteMode = 0x280A;
// The bytes the encoding detection reads at most.
constexpr uint64_t kDetectionBytes = 32768;
// The byte counter's total when the source's size is not known: 2^42.
constexpr uint64_t kUnknownTotal = uint64_t(1024) << 32;

// The progress list as the object of a progress scale.
class ScaleObject final : public VqScaleObject, public Qel::RefCounted<ScaleObject> {
 public:
  explicit ScaleObject(Qel::INoLockProgress* source) : m_source(source) { m_source->add_reference(); }
  void add_reference() override { ref_add(); }
  void release() override { ref_release(); }
  int64_t get_position() const override { return static_cast<int64_t>(m_source->get_position()); }

 private:
  friend class Qel::RefCounted<ScaleObject>;
  ~ScaleObject() { m_source->release(); }
  Qel::INoLockProgress* m_source;
};

// How a stage is met on this call.
enum class StageState { passed, start, resumed };

// The stage entered: passed already, started now, or resumed after its
// pending jobs; a resumed stage whose jobs failed throws the first failure
// with its description.
StageState enter_stage(QxBvDEFCContinuation& c, int32_t stage) {
  if (c.stage() == stage) {
    const CQELList<QelSmartPtr<QelRunnable>>& jobs = c.innermost().jobs();
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
      if (!*it) continue;
      const QelError result = (*it)->get_result();
      if (qel_is_error(result.code())) throw result;
    }
    return StageState::resumed;
  }
  if (!c.is_before(stage)) return StageState::passed;
  bool first_time = false;
  static_cast<void>(c.enter_stage(stage, first_time));
  return StageState::start;
}

// A job a file system handed back: true when it still runs (it is then
// pending on the continuation); a job that ended with a failure throws it.
bool pending(QxBvDEFCContinuation& c, const QelSmartPtr<QelRunnable>& job) {
  if (!job) return false;
  if (!job->is_ended()) {
    c.register_pending(job);
    return true;
  }
  const QelError result = job->get_result();
  if (qel_is_error(result.code())) throw result;
  return false;
}

QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

bool is_local_file(IQxDCVFSUrl* url) { return (url->get_capabilities() & QxCapability::kLocalNames) != 0; }
bool copies_bytes(IQxDCVFSUrl* url) { return (url->get_capabilities() & QxCapability::kBinaryCopy) != 0; }

bool exists(const SQxFileMetaData& metadata) {
  return !((metadata.mask & SQxFileMetaData::kDeleted) && metadata.deleted);
}
bool is_folder(const SQxFileMetaData& metadata) {
  return (metadata.mask & SQxFileMetaData::kIsFolder) && metadata.is_folder;
}
bool has_date(const SQxFileMetaData& metadata) {
  return (metadata.mask & SQxFileMetaData::kModificationDate) && !std::isnan(metadata.modification_date);
}
bool has_size(const SQxFileMetaData& metadata) {
  return (metadata.mask & SQxFileMetaData::kSize) && metadata.size >= 0;
}

wxString display_text(IQxDCVFSUrl* url) {
  QelDescStr text;
  url->get_display_string(text);
  return text.to_wx_string();
}

// A line of the copy's log at level 5: the format's two %s are the source
// and the target.
void log_copy(VqUserInterface* ui, const char16_t* format, IQxDCVFSUrl* source, IQxDCVFSUrl* target) {
  if (!ui) return;
  const wxString line = wxString::Format(qel_translate(format).to_wx_string(), display_text(source), display_text(target));
  ui->log_text(5, line, wxString(), wxDateTime::Now());
}

// The situation a policy decides.
int32_t situation_of(const SQxFileMetaData& source, const SQxFileMetaData& target, bool source_exists,
                     bool target_exists, const SQxDateComparisonOptions* date_options) {
  if (!source_exists || !target_exists || is_folder(source) || is_folder(target))
    return source_exists && !is_folder(source) && !target_exists ? QxCopySituation::kTargetMissing
                                                                 : QxCopySituation::kNone;
  if (!has_date(source) || !has_date(target)) return QxCopySituation::kDatesUnknown;
  const QelDateTime a(source.modification_date);
  const QelDateTime b(target.modification_date);
  const int order = date_options ? date_options->compare(a, b) : a.compare(b);
  return order > 0 ? QxCopySituation::kSourceLater
                   : order < 0 ? QxCopySituation::kSourceEarlier : QxCopySituation::kSameDate;
}

// The situation's accounting at the end of a copy, simulated or real.
void account(SQxFoldersWritePolicy* policy, int32_t situation, const SQxFileMetaData& source) {
  if (!policy || situation == QxCopySituation::kNone) return;
  policy->count(situation);
  if (has_size(source)) policy->add_bytes(situation, static_cast<uint64_t>(source.size));
}

bool permits(const SQxFoldersWritePolicy* policy, int32_t situation) {
  return !policy || situation == QxCopySituation::kNone || policy->allows(situation);
}

// The encodings of the target: the reference (what the target is read
// in) and the one to write it with.
struct Encodings {
  QelSerializableSmartPtr<SEncodingProperties> reference;
  QelSerializableSmartPtr<SEncodingProperties> writing;
};

Encodings target_encodings(const SSourceDescription& target) {
  Encodings e;
  e.reference = new SEncodingProperties(target.loading());
  make_effective_encoding(e.writing, target.loading(), target.saving(), nullptr);
  e.reference->apply_ansi_fallback();
  e.writing->apply_ansi_fallback();
  return e;
}

// Whether writing the reference's text with the writing encoding changes
// bytes: another code page, other line ends, or another signature of a
// Unicode page.
bool needs_conversion(const SEncodingProperties& reference, const SEncodingProperties& writing) {
  if (reference.encoding != writing.encoding) return true;
  if (writing.line_delimiter != QxLineDelimiterKind::kKeepExisting) return true;
  return QelMbcsTool::is_unicode(writing.encoding) && reference.use_signature != writing.use_signature;
}

QelSmartPtr<IQxDCFileSystem> file_system_of(IQxDCVFSUrl* url) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  url->get_file_system(file_system);
  if (!file_system) QelError::raise(QEL_ERR_INCONSISTENT);
  return file_system;
}

// Opens the source stream (when not open yet) with the mode; true when its
// opening is still pending.
bool open_source(QxBvDEFCContinuation& c, IQxDCFileSystemItem& item, uint32_t mode) {
  if (!c.source_stream) {
    IQxDCFile* file = item.get_file();
    if (!file) QelError::raise(QEL_ERR_INVALID_PARAMETER);
    file->open(c.source_stream, mode, c.ui(), nullptr);
    if (!c.source_stream) QelError::raise(QEL_ERR_INCONSISTENT);
    // A stream that takes no breaker still reads; it cannot be stopped.
    static_cast<void>(c.source_stream->set_breaker(c.reading_proxy()));
  }
  QelSmartPtr<QelRunnable> opening;
  c.source_stream->get_pending_runnable(opening);
  return pending(c, opening);
}

void rewind(IQxDCFileStream& stream) {
  const QelError moved = stream.Seek(0, 0, nullptr);
  if (qel_is_error(moved.code())) throw moved;
}

// Whether the first bytes that detection reads hold a NUL byte: the
// content guess takes such bytes for UTF-16 or UTF-32, and a text without
// mark in this system's encodings has none.
bool holds_nul(QelByteStream& bytes) {
  std::vector<uint8_t> sample(kDetectionBytes);
  uint64_t got = 0;
  if (!bytes.read_at(0, sample.data(), sample.size(), &got)) return false;
  return std::memchr(sample.data(), 0, static_cast<size_t>(got)) != nullptr;
}

// Step 2: the source's encoding from its first bytes, when it reads as
// text.
void detect_encoding(QxBvDEFCContinuation& c, const SSourceDescription& source, const SSourceDescription& target) {
  IQxDCFileStream& stream = *c.source_stream;
  rewind(stream);
  QelByteStream bytes(&stream, false);
  QelMime::SimpleTextRecognizer recognizer;
  QelMime::SRecognitionContext context;
  context.encoding = source.loading().encoding;
  int32_t certainty = QelMime::kNotRecognized;
  QelDescStr mime_type;
  const QelByteStreamIter start(&bytes, 0);
  if (qel_is_error(recognizer.recognize_content(start, context, certainty, mime_type))) {
    QelError::clear_thread_description();
    return;
  }
  QelTextStreamReader reader(QelByteStreamIter(&bytes, 0), source.loading().encoding, true);
  reader.probe_encoding(kDetectionBytes, nullptr, false);
  if (!reader.is_ok()) throw reader.get_status();
  if (!reader.mark_found() && holds_nul(bytes)) return;  // binary content, not unmarked UTF-16
  c.detected = true;
  c.detected_encoding = new SEncodingProperties;
  c.detected_encoding->encoding = reader.get_encoding();
  c.detected_encoding->use_signature = reader.mark_found();
  make_effective_encoding(c.writing_encoding, target.loading(), target.saving(),
                          reader.is_settled() ? c.detected_encoding.get() : nullptr);
  c.writing_encoding->apply_ansi_fallback();
}

// The text of the source written to the target in the writing encoding.
QelError convert_text(QxBvDEFCContinuation& c, const SSourceDescription& source) {
  IQxDCFileStream& from_stream = *c.source_stream;
  rewind(from_stream);
  QelByteStream from(&from_stream, false);
  QelByteStream to(c.target_stream.get(), false);
  QelByteStreamIter out(&to, to.window_start());
  // The source's loading page; unset, the detected one (or the ANSI page).
  uint32_t encoding = source.loading().encoding;
  if (encoding == QelEncoding::unspecified) {
    SEncodingProperties fallback;
    fallback.apply_ansi_fallback();
    encoding = c.detected ? c.detected_encoding->encoding : fallback.encoding;
  }
  QelTextStreamReader reader(QelByteStreamIter(&from, 0), encoding, source.loading().use_signature);
  QelTextStreamWriter writer(&out, c.writing_encoding->encoding, false);
  c.writing_encoding->to_conversion_settings(writer, true);
  QelError copied = writer.copy_from(reader);
  if (!qel_is_error(copied.code())) writer.finish();
  if (qel_is_error(copied.code())) {
    to.discard_window();
    return copied;
  }
  to.flush();
  if (!to.is_ok()) return to.get_status();
  if (!reader.is_ok()) return reader.get_status();
  return QelError(QEL_OK);
}

// Step 3: the target created and written from the source stream; true
// when an opening or the close is still pending.
bool stream_copy(QxBvDEFCContinuation& c, IQxDCFileSystemItem& source_item, const SSourceDescription& source,
                 const SSourceDescription& target, const SQxFileMetaData& source_metadata, bool convert) {
  if (c.target_closed) return false;  // resumed after the close
  if (!c.target_stream) {
    if (open_source(c, source_item, kSequentialReadMode)) return true;
    c.bytes()->reset(has_size(source_metadata) ? static_cast<uint64_t>(source_metadata.size) : kUnknownTotal);
    c.transfers()->add_child(c.bytes());
    QelSmartPtr<IQxDCFileSystem> target_system = file_system_of(target.url.get());
    c.target_item = target_system->create_file(target.url.get(), kWriteMode, 0, c.ui(), &c.target_stream, nullptr);
    if (!c.target_stream) QelError::raise(QEL_ERR_INCONSISTENT);
    static_cast<void>(c.target_stream->set_breaker(c.writing_proxy()));
  }
  QelError written(QEL_OK);
  if (convert) {
    if (!c.logged_conversion) {
      c.logged_conversion = true;
      log_copy(c.ui(), u"Text converting copy from %s to %s", source.url.get(), target.url.get());
    }
    written = convert_text(c, source);
  } else {
    rewind(*c.source_stream);
    written = copy_stream_bytes(*c.source_stream, *c.target_stream);
  }
  if (qel_is_error(written.code())) throw written;
  c.target_closed = true;
  static_cast<void>(c.target_stream->set_breaker(nullptr));
  QelSmartPtr<QelRunnable> closing;
  c.target_stream->close_async_1(closing);
  const bool still_closing = pending(c, closing);
  c.target_stream.reset();
  return still_closing;
}

// Step 4: the local copy chosen and, unless it is the source, the source
// downloaded into it; true while the download runs.
bool download(QxBvDEFCContinuation& c, const SSourceDescription& source, const SSourceDescription& target) {
  using Kind = QxBvDEFCContinuation::LocalCopy;
  IQxDCVFSUrl* source_url = source.url.get();
  IQxDCVFSUrl* target_url = target.url.get();
  if (c.source_stream) {
    c.source_stream->get_url(c.local_copy);
    c.local_copy_kind = Kind::source_stream;
  }
  if (!c.local_copy && is_local_file(source_url)) {
    c.local_copy = source_url;
    c.local_copy_kind = Kind::source;
  }
  if (!c.local_copy && is_local_file(target_url)) {
    bool target_exists = true;
    try {
      target_exists = target_url->bind() != nullptr;
    } catch (const QelError&) {
      // Not known: the target is kept out of the download's way.
    }
    if (!target_exists) {
      c.local_copy = target_url;
      c.local_copy_kind = Kind::target;
    }
  }
  if (!c.local_copy) {
    c.local_copy = create_temporary_url(QelDescStr());
    if (!c.local_copy) QelError::raise(QEL_ERR_INCONSISTENT);
    c.local_copy_kind = Kind::temporary;
  }
  if (c.local_copy_kind == Kind::source || c.local_copy_kind == Kind::source_stream) return false;
  CQELFileName path;
  c.local_copy->get_path(path);
  QelSmartPtr<QelRunnable> job;
  const QelError started = file_system_of(source_url)->get(source_url, path.get_path(), c.ui(), job);
  if (qel_is_error(started.code())) throw started;
  return pending(c, job);
}

// Step 5: the local copy put in place as the target, unless it is the
// target: uploaded, or over a local target copied by its file system
// (whole or not at all); true while that runs.
bool upload(QxBvDEFCContinuation& c, const SSourceDescription& target) {
  if (c.local_copy_kind == QxBvDEFCContinuation::LocalCopy::target) return false;
  IQxDCVFSUrl* target_url = target.url.get();
  QelSmartPtr<IQxDCFileSystem> target_system = file_system_of(target_url);
  QelSmartPtr<QelRunnable> job;
  QelError started(QEL_OK);
  if (is_local_file(target_url)) {
    started = target_system->copy(c.local_copy.get(), target_url, c.ui(), job);
  } else {
    CQELFileName path;
    c.local_copy->get_path(path);
    started = target_system->put(path.get_path(), target_url, c.ui(), job);
  }
  if (qel_is_error(started.code())) throw started;
  return pending(c, job);
}

// The copy under way, or QEL_ERR_DECLINED; success with the continuation
// left in the holder while a stage is pending.
QelError copy_steps(QelContinuation*& holder, const SSourceDescription& source, const SSourceDescription& target,
                    const SQxFileMetaData& source_metadata, const SQxFileMetaData& target_metadata,
                    VqUserInterface* ui, bool simulate, SQxFoldersWritePolicy* policy,
                    const SQxDateComparisonOptions* date_options) {
  // 1. Both URLs, and a source that is an existing file.
  if (!source.url || !target.url) return bare(QEL_ERR_INVALID_PARAMETER);
  QelSmartPtr<IQxDCFileSystemItem> source_item = source.url->bind();
  if (source_item) {
    SQxFileMetaData state;
    source_item->get_metadata(state, SQxFileMetaData::kDeleted, false, nullptr);
    if (!exists(state)) source_item.reset();
  }
  if (!source_item) return bare(QEL_ERR_NOT_FOUND);
  if (!source_item->get_file()) return bare(QEL_ERR_INVALID_PARAMETER);

  // 2. The continuation of a real copy, made on the first call.
  const bool first_call = holder == nullptr;
  QxBvDEFCContinuation* c = nullptr;
  if (!simulate) {
    if (first_call) {
      wxObject* made = wxCreateDynamicObject(wxT("QxBvDEFCContinuation"));
      c = dynamic_cast<QxBvDEFCContinuation*>(made);
      if (!c) {
        delete made;
        QelError::raise(QEL_ERR_INCONSISTENT);
      }
      c->add_reference();
      holder = c;
      c->push_scale(ui);
      SQxFileMetaData dates;
      source_item->get_metadata(dates, SQxFileMetaData::kModificationDate, false, nullptr);
      if (has_date(dates)) c->source_date = dates.modification_date;
    } else {
      c = dynamic_cast<QxBvDEFCContinuation*>(holder);
      if (!c) return bare(QEL_ERR_INVALID_PARAMETER);
    }
  }

  // 3. Existence; an existing target folder.
  const bool source_exists = exists(source_metadata);
  bool target_exists = exists(target_metadata);
  if (source_exists && target_exists && is_folder(target_metadata)) {
    if (!simulate)
      return QelError(QEL_ERR_BAD_STATE, QEL_STR(u"overwriting folder not supported in extended_file_copy_async"));
    target_exists = false;
  }

  // 4. The situation a policy decides.
  const int32_t situation =
      policy ? situation_of(source_metadata, target_metadata, source_exists, target_exists, date_options)
             : QxCopySituation::kNone;

  // 5. Whether a conversion may be needed.
  Encodings encodings = target_encodings(target);
  bool may_convert = encodings.reference->encoding != encodings.writing->encoding ||
                     target.saving().line_delimiter != QxLineDelimiterKind::kKeepExisting ||
                     !target.saving().keep_coherent_signatures;
  if (may_convert && policy) {
    if (first_call) policy->count(SQxFoldersWritePolicy::kConvertText);
    if (!policy->allows(SQxFoldersWritePolicy::kConvertText)) may_convert = false;
  }

  // 6. Simulation: the log line of a permitted copy, and the accounting.
  if (simulate) {
    if (permits(policy, situation))
      log_copy(ui, may_convert ? u"Copy from %s to %s" : u"Binary copy from %s to %s", source.url.get(),
               target.url.get());
    account(policy, situation, source_metadata);
    return QelError(QEL_OK);
  }

  // 7. The real copy.
  if (!permits(policy, situation)) {
    // Met and declined: counted, nothing copied.
    policy->count(situation);
    return bare(QEL_ERR_DECLINED);
  }
  if (first_call) {
    uint32_t expected = (is_local_file(source.url.get()) ? 0 : 1) + (is_local_file(target.url.get()) ? 0 : 1);
    c->start_transfers(expected ? expected : 1);
  }
  if (!c->writing_encoding) c->writing_encoding = encodings.writing;

  // 8. Step 1: the source opened when a conversion may be needed.
  if (may_convert) {
    switch (enter_stage(*c, kOpenSource)) {
      case StageState::start:
      case StageState::resumed:
        if (open_source(*c, *source_item, kReadMode)) return QelError(QEL_OK);
        break;
      case StageState::passed:
        break;
    }
    // 9. Step 2: detection, once.
    if (enter_stage(*c, kDetect) == StageState::start) detect_encoding(*c, source, target);
  }
  // Only a source that reads as text is converted: other content is copied
  // as it is.
  const bool convert = may_convert && c->detected && needs_conversion(*c->detected_encoding, *c->writing_encoding);

  // 10. The kind of copy.
  const bool transfer =
      !convert && (!copies_bytes(target.url.get()) || (!copies_bytes(source.url.get()) && !c->source_stream));
  if (!convert && !c->logged) {
    c->logged = true;
    log_copy(ui, u"Binary copy from %s to %s", source.url.get(), target.url.get());
  }

  if (transfer) {
    // 11. Steps 4 and 5.
    // A stage resumed has done its work: its jobs ended well.
    if (enter_stage(*c, kDownload) == StageState::start && download(*c, source, target)) return QelError(QEL_OK);
    const StageState upload_state = enter_stage(*c, kUpload);
    if (upload_state != StageState::passed) {
      if (upload_state == StageState::start && upload(*c, target)) return QelError(QEL_OK);
      if (has_size(source_metadata)) {
        c->bytes()->reset(static_cast<uint64_t>(source_metadata.size));
        c->bytes()->set_position(static_cast<uint64_t>(source_metadata.size));
      }
      c->target_item = target.url->bind();
      if (!c->target_item) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"put reported as successful, but bind failed"));
    }
  } else {
    // 12. Step 3.
    const StageState state = enter_stage(*c, kStreamCopy);
    if (state != StageState::passed &&
        stream_copy(*c, *source_item, source, target, source_metadata, convert))
      return QelError(QEL_OK);
  }

  // 13. Step 6: the source's date on a copy without conversion.
  if (!convert && !std::isnan(c->source_date) && enter_stage(*c, kSetDate) == StageState::start) {
    if (!c->target_item) c->target_item = target.url->bind();
    if (c->target_item) {
      double date = 0;
      const double shift = date_options ? static_cast<double>(date_options->shift1) - date_options->shift2 : 0.0;
      add_seconds_to_date(date, c->source_date, shift);
      const QelDateTime modification(date);
      // A file system that cannot take dates still gives a good copy.
      static_cast<void>(c->target_item->set_dates(ui, nullptr, &modification, nullptr));
      QelError::clear_thread_description();
    }
  }

  // 14. The end.
  holder = nullptr;
  c->release();
  account(policy, situation, source_metadata);
  return QelError(QEL_OK);
}

}  // namespace

// --- the continuation -----------------------------------------------------------------------

QxBvDEFCContinuation::QxBvDEFCContinuation() : m_bytes(new Qel::NoLockProgress(0)) {
  m_bytes->add_reference();
  m_reading = new VqProgressBreakerProxyForNoLockProgress(nullptr, m_bytes);
  m_writing = new VqNoProgressBreakerProxy(nullptr);
}

QxBvDEFCContinuation::~QxBvDEFCContinuation() {
  discard_target();
  if (source_stream) static_cast<void>(source_stream->set_breaker(nullptr));
  source_stream.reset();
  target_item.reset();
  // Jobs still running are asked to stop; the pending list goes. A
  // temporary copy that one of them still writes or reads goes when it has
  // ended, not before (a download would make the file again).
  for (auto it = jobs().begin(); it != jobs().end(); ++it) {
    if (!*it || (*it)->is_ended()) continue;
    (*it)->request_stop();
    if (local_copy_kind == LocalCopy::temporary) keep_until_transfer_ends(*it, local_copy);
  }
  // A download into a new local target that is given up (a stopped wait)
  // leaves half a file: removed once the download has stopped writing it.
  if (local_copy_kind == LocalCopy::target && stage() == kDownload && local_copy) {
    while (!is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    remove_new_target();
  }
  reset();
  local_copy.reset();
  if (m_scale_pushed) {
    m_ui->set_scale_object(m_scale, nullptr);
    m_ui->pop_scale(m_scale);
  }
  delete m_reading;
  delete m_writing;
  if (m_transfers) m_transfers->release();
  m_bytes->release();
}

void QxBvDEFCContinuation::push_scale(VqUserInterface* ui) {
  m_ui = ui;
  delete m_reading;
  delete m_writing;
  m_reading = new VqProgressBreakerProxyForNoLockProgress(ui, m_bytes);
  m_writing = new VqNoProgressBreakerProxy(ui);
  if (!ui || m_scale_pushed) return;
  m_scale = ui->push_scale(0, 1, 0, 0);
  m_scale_pushed = true;
  // A counted object: the scale takes its reference, or (a user interface
  // that shows no progress) the object goes with this holder.
  const QelSmartPtr<VqScaleObject> object(new ScaleObject(m_bytes));
  ui->set_scale_object(m_scale, object.get());
}

void QxBvDEFCContinuation::start_transfers(uint32_t expected) {
  if (m_transfers) return;
  m_expected = expected;
  m_transfers = new Qel::NoLockProgressList;
  m_transfers->add_reference();
  m_transfers->set_fixed_scale(1.0 / expected);
  if (m_scale_pushed) {
    const QelSmartPtr<VqScaleObject> object(new ScaleObject(m_transfers));
    m_ui->set_scale_object(m_scale, object.get());
  }
}

void QxBvDEFCContinuation::register_pending(const QelSmartPtr<QelRunnable>& job) {
  add_job(job);
  ++m_registered;
  if (m_transfers) {
    if (m_registered > m_expected) {
      m_expected = m_registered;
      m_transfers->set_fixed_scale(1.0 / m_expected);
    }
    m_transfers->add_child(Qel::progress_of(*job));
  }
}

void QxBvDEFCContinuation::abandon() {
  discard_target();
  // A new local target that a failed download wrote into is half a file.
  if (local_copy_kind != LocalCopy::target || stage() != kDownload || !is_done() || !local_copy) return;
  remove_new_target();
}

void QxBvDEFCContinuation::remove_new_target() {
  const QelError::Description kept = QelError::get_thread_description();
  try {
    if (QelSmartPtr<IQxDCFileSystemItem> partial = local_copy->bind())
      static_cast<void>(partial->remove(false, nullptr, VQ_QUESTION_NONE, nullptr));
  } catch (...) {
    // The failure that ended the copy is the one reported.
  }
  local_copy_kind = LocalCopy::none;
  QelError::set_thread_description(kept);
}

void QxBvDEFCContinuation::discard_target() {
  if (!target_stream) return;
  const QelError::Description kept = QelError::get_thread_description();
  static_cast<void>(target_stream->set_breaker(nullptr));
  try {
    static_cast<void>(target_stream->Abandon());
  } catch (...) {
    // The failure that ended the copy is the one reported.
  }
  target_stream.reset();
  QelError::set_thread_description(kept);
}

// --- the copy -------------------------------------------------------------------------------

void add_seconds_to_date(double& out, double date, double seconds) { out = date + seconds / 86400.0; }

QelError extended_file_copy_async(QelContinuation*& holder, const SSourceDescription& source,
                                  const SSourceDescription& target, const SQxFileMetaData& source_metadata,
                                  const SQxFileMetaData& target_metadata, QxApp* /*context*/,
                                  SVqUserSettings* /*settings*/, VqUserInterface* ui, bool simulate,
                                  SQxFoldersWritePolicy* policy,
                                  const SQxDateComparisonOptions* date_options) {
  bool raised = true;
  const QelSavedError copied = qx_document_status([&] {
    const QelError answered =
        copy_steps(holder, source, target, source_metadata, target_metadata, ui, simulate, policy, date_options);
    raised = false;
    return answered;
  });
  // The first error raised ends the copy: nothing it wrote is put in place.
  if (auto* c = raised ? dynamic_cast<QxBvDEFCContinuation*>(holder) : nullptr) c->abandon();
  return QelError(copied);
}

QelError extended_file_copy(const SSourceDescription& source, const SSourceDescription& target,
                            const SQxFileMetaData& source_metadata, const SQxFileMetaData& target_metadata,
                            QxApp* context, SVqUserSettings* settings, VqUserInterface* ui, bool simulate,
                            SQxFoldersWritePolicy* policy,
                            const SQxDateComparisonOptions* date_options) {
  QelContinuation* holder = nullptr;
  QelError result = extended_file_copy_async(holder, source, target, source_metadata, target_metadata, context,
                                             settings, ui, simulate, policy, date_options);
  while (!qel_is_error(result.code()) && holder) {
    int32_t code = QEL_OK;
    if (!QelContinuation::wait(holder, ui, code)) {
      if (qel_is_error(code)) result = QelError(code);
      break;
    }
    result = extended_file_copy_async(holder, source, target, source_metadata, target_metadata, context, settings,
                                      ui, simulate, policy, date_options);
  }
  if (holder) holder->release();
  return result;
}
