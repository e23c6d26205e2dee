#pragma once
// The life of one web job: queued, served by the worker, ended with its
// error or handed back to its waiter (a retry after an options change, a
// credential or proxy prompt). The waiter polls is_ended, which is where
// the prompt is shown and the job queued again; cancel (the caller's
// thread) and finish (the worker) meet under the job's lock, and a
// cancelled job keeps its 1004 whatever its transfer does afterwards.
// From its queueing until it ends or is handed back the worker holds the
// job: a job held while the worker has nothing queued or running was lost,
// and the worker ends it rather than leave its waiter waiting.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error.h"
#include "vfs/web/web_recovery.h"

// What a site's jobs share about credential prompts: 0 = none taken yet,
// 1 = taken, more = confirmed so many times; and the error of the last
// prompt the user cancelled (metadata queries answer it at once while it is
// 1000 or more).
struct QxWebPromptState {
  std::atomic<uint32_t> generation{0};
  std::mutex lock;
  QelSavedError login_error;

  // A new connection or a folder refresh asks again.
  void reset();
  QelSavedError get_login_error();
};

class QxFSCUrlJob : public QelTwoLevelCounted<QelWatchedRunnable> {
 public:
  // What the job asks of its plug-in and of the waiter's side; an unset
  // hook does nothing (prompt: as without a window).
  struct Hooks {
    std::function<int32_t(QxFSCUrlJob&)> requeue;  // queue the job again; a code >= 1000 ends it
    std::function<void()> wake_worker;             // dispatch at once
    std::function<void()> wake_waiters;            // a waiting loop polls is_ended again
    std::function<bool(QxFSCUrlJob&)> prompt;      // the credential or proxy dialog: true on OK
  };

  QxFSCUrlJob(QxWebJobKind kind, Hooks hooks, QxWebPromptState* site_prompts = nullptr);
  ~QxFSCUrlJob() override;

  // --- the worker ---
  // Ends the job with code and the thread's current description, unless it
  // has ended already (a cancel's 1004 stays).
  void finish(int32_t code);
  // The waiter must look at the job: 1013 queues it again, 1095 prompts.
  void finish_needing_attention(int32_t code);
  // The worker queued the job: true when it was not held already and has
  // not ended (ending it or handing it back lets it go).
  bool take_for_worker();
  // Queued and neither ended nor handed back since.
  bool held_by_worker();
  // Runs `open` (the local file's opening) under the job's lock unless the
  // job has ended, else QEL_ERR_CANCELED: a file it makes is made before a
  // cancel, never after one whose caller has deleted the file already.
  int32_t unless_ended(const std::function<int32_t()>& open);

  // --- the caller ---
  // Ends the job at once with 1004 when it has not ended.
  void cancel();
  // Polled by the waiter: true once the job has ended; a job needing
  // attention is queued again (false) or ended here.
  bool has_ended();

  bool is_finished();
  bool needs_attention();
  QelSavedError error();

  // --- the runnable ---
  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  void request_stop() override { cancel(); }
  bool is_ended() override { return has_ended(); }
  QelError get_result() override { return QelError(error()); }

  // Two transfers were given the same data port: the worker pulls this one
  // back and queues it again, starting over (worker only).
  void request_restart() noexcept {
    restart_requested = true;
    attempt.resume_allowed = false;
  }

  // The flags one attempt reads and a failure may change (worker only).
  QxWebJobAttempt attempt;
  bool restart_requested = false;  // two transfers got the same data port: pull back and queue again
  bool prompter = false;           // this job owns its site's credential prompt
  uint32_t prompt_generation_seen = 0;

 private:
  bool end_with_error();  // finished := true, signalled; answers true
  void wake_waiters() const;

  Hooks m_hooks;
  QxWebPromptState* m_prompts;
  std::mutex m_lock;
  QelSavedError m_error;
  bool m_finished = false;
  bool m_needs_attention = false;
  bool m_held = false;
};
