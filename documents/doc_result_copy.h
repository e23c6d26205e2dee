#pragma once
// The copy of one file from a source URL to a target URL of any file
// systems: byte for byte (a binary copy), or re-encoded from the source's
// encoding into the one the target wants (a text converting copy). It is a
// resumable operation over a continuation: when a file system answers with
// work still running (a download, an upload, an open, a close), the call
// returns at once with the continuation in the holder; the caller waits for
// it and calls again, and the copy goes on where it stopped. The copy also
// runs simulated (it only logs what it would do) and under a folder merge's
// write policy, which may forbid it or its conversion and counts what was
// copied.
//
// Kinds of copy, decided once the encodings are known:
//  - a text converting copy when the encodings differ (the source's detected
//    on its first 32768 bytes, only when a conversion may be needed), when
//    the target asks for other line ends, or for a Unicode page when the
//    signatures differ: the target is written from a text reader over the
//    source;
//  - a transfer copy when the target's file system copies no bytes itself
//    (no kBinaryCopy), or neither does the source's and no source stream is
//    open: the source is downloaded (get) into a local file and that is
//    uploaded (put) to the target. A local source is its own local copy; a
//    local target that does not exist yet receives the download itself; an
//    existing one is never downloaded into: the download goes to a fresh
//    temporary file, which the local file system then copies over the
//    target (whole or not at all), so that a failed or cancelled download
//    leaves the target as it was;
//  - a stream copy otherwise: the target is created (0x280A: write, create
//    always, kAutoAbort, 0x2000) and the bytes moved in 16 MiB blocks.
// The target stream is closed with the committing close once the write
// succeeded and with the discarding close on an error, a cancellation or
// the holder's release, so that no failed copy replaces the old target.
// After a copy without conversion the target takes the source's
// modification date plus the source's and minus the target's offset of the
// date options; a converted copy keeps the date of its write.
//
// Progress: the copied bytes go to a lock-free counter through the source
// stream's breaker proxy; the transfers' progress sources, with the
// counter, to a progress list scaled by one over the transfers expected,
// which is the object of a progress scale the copy pushes on the user
// interface for as long as the continuation lives.
#include <cstdint>
#include <limits>

#include "documents/doc_write_policy.h"
#include "foundation/concurrency/qel_continuation.h"
#include "foundation/concurrency/qel_no_lock_progress.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_breaker_proxies.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_encoding.h"
#include "vfs/vfs_metadata.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class SSourceDescription;
struct SVqUserSettings;

// The situations of a copy that a write policy decides (its action codes
// 1 to 5); 0 is none (a source that is no file, no target missing).
namespace QxCopySituation {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kTargetMissing = 1;
inline constexpr int32_t kSourceLater = 2;
inline constexpr int32_t kSourceEarlier = 3;
inline constexpr int32_t kSameDate = 4;
inline constexpr int32_t kDatesUnknown = 5;
}  // namespace QxCopySituation

// The continuation of one copy: what lives between the calls. Made by its
// class name; count 0. Destroying it pops the progress scale, closes an
// open target stream with the discarding close and releases the streams,
// the progress objects, the local copy and the pending jobs.
class QxBvDEFCContinuation : public QelContinuation {
 public:
  // Which file a transfer copy goes through.
  enum class LocalCopy : int32_t { none, source_stream, source, target, temporary };

  QxBvDEFCContinuation();

  // The progress scale pushed on the user interface (none without one),
  // once; the byte counter its object until the transfers' list replaces
  // it.
  void push_scale(VqUserInterface* ui);
  // The transfers' list with the fixed scale 1 / expected, made the
  // scale's object.
  void start_transfers(uint32_t expected);
  // Joins the job to the pending list, its progress source to the list; a
  // transfer beyond those expected raises the number and the scale 1/n.
  void register_pending(const QelSmartPtr<QelRunnable>& job);
  // The discarding close of an open target stream, once; its result is
  // dropped and the thread's last description kept.
  void discard_target();
  // What an error leaves: discard_target, and a new local target that a
  // download failed to fill removed.
  void abandon();
  // The local copy that is the new target removed (what fails is dropped,
  // the thread's last description kept); no local copy kind after it.
  void remove_new_target();

  VqUserInterface* ui() const { return m_ui; }
  VqScale scale() const { return m_scale; }
  Qel::NoLockProgressList* transfers() const { return m_transfers; }
  Qel::NoLockProgress* bytes() const { return m_bytes; }
  uint32_t transfers_expected() const { return m_expected; }
  uint32_t transfers_registered() const { return m_registered; }

  // The breakers the streams are given: the reading one feeds the byte
  // counter.
  VqProgressBreakerProxyForNoLockProgress* reading_proxy() const { return m_reading; }
  VqNoProgressBreakerProxy* writing_proxy() const { return m_writing; }

  QelSmartPtr<IQxDCFileStream> source_stream;
  QelSmartPtr<IQxDCFileStream> target_stream;
  // The target item of the stream copy (its stream's) or of the transfer
  // (bound after the upload).
  QelSmartPtr<IQxDCFileSystemItem> target_item;
  bool detected = false;
  QelSerializableSmartPtr<SEncodingProperties> detected_encoding;
  QelSerializableSmartPtr<SEncodingProperties> writing_encoding;
  QxUrlPtr local_copy;
  LocalCopy local_copy_kind = LocalCopy::none;
  bool logged = false;
  // The conversion log line has been written.
  bool logged_conversion = false;
  // The stream copy's bytes were written and its committing close asked.
  bool target_closed = false;
  // The source item's modification date when the first call read it (NaN:
  // none).
  double source_date = std::numeric_limits<double>::quiet_NaN();

 protected:
  ~QxBvDEFCContinuation() override;

 private:
  VqUserInterface* m_ui = nullptr;
  VqScale m_scale = 0;
  bool m_scale_pushed = false;
  Qel::NoLockProgressList* m_transfers = nullptr;
  Qel::NoLockProgress* m_bytes = nullptr;
  uint32_t m_expected = 0;
  uint32_t m_registered = 0;
  VqProgressBreakerProxyForNoLockProgress* m_reading = nullptr;
  VqNoProgressBreakerProxy* m_writing = nullptr;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxBvDEFCContinuation);
};

// One call of the resumable copy. holder: empty on the first call; it keeps
// the continuation while the copy is pending (the result is then success
// and the caller waits on it: QelContinuation::wait), and is emptied when
// the copy has ended with success. After an error the holder may still hold
// the continuation: the caller releases it. The metadata are those the
// caller knows of both sides (the deleted and folder flags, the dates, the
// size); policy and date options may be null; context and settings are not
// used. Codes: QEL_ERR_INVALID_PARAMETER for a description without URL or
// a source that is no file; QEL_ERR_NOT_FOUND for a missing source;
// QEL_ERR_BAD_STATE "overwriting folder not supported in
// extended_file_copy_async" for an existing target folder (a simulation
// takes it as absent); QEL_ERR_DECLINED when the policy declines the
// situation; QEL_ERR_INCONSISTENT "put reported as successful, but bind
// failed"; a stream's, transfer's or conversion's own error; a cancellation
// QEL_ERR_CANCELED. In simulation nothing is opened or written: "Binary copy
// from %s to %s" or, when a conversion may be needed, "Copy from %s to %s"
// is logged at level 5 unless the policy declines the situation.
[[nodiscard]] QelError extended_file_copy_async(QelContinuation*& holder, const SSourceDescription& source,
                                                const SSourceDescription& target, const SQxFileMetaData& source_metadata,
                                                const SQxFileMetaData& target_metadata, QxApp* context,
                                                SVqUserSettings* settings, VqUserInterface* ui, bool simulate,
                                                SQxFoldersWritePolicy* policy,
                                                const SQxDateComparisonOptions* date_options);

// The copy to its end: extended_file_copy_async again after each wait on
// its continuation (every millisecond, stopped by the user interface's
// breaker with QEL_ERR_CANCELED), the continuation released at the end.
[[nodiscard]] QelError extended_file_copy(const SSourceDescription& source, const SSourceDescription& target,
                                          const SQxFileMetaData& source_metadata,
                                          const SQxFileMetaData& target_metadata, QxApp* context,
                                          SVqUserSettings* settings, VqUserInterface* ui, bool simulate,
                                          SQxFoldersWritePolicy* policy,
                                          const SQxDateComparisonOptions* date_options);

// The date plus the seconds (dates are days: one second is 1/86400).
void add_seconds_to_date(double& out, double date, double seconds);
