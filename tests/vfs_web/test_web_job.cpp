// A web job between the worker and its waiter: cancel and finish meeting,
// retries after an options change, one credential prompt per site.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_smart_ptr.h"
#include "vfs/web/web_job.h"

namespace {

struct Calls {
  std::atomic<int> requeued{0};
  std::atomic<int> woken_worker{0};
  std::atomic<int> woken_waiters{0};
  std::atomic<int> prompts{0};
  int32_t requeue_code = 0;
  bool prompt_ok = true;

  QxFSCUrlJob::Hooks hooks(bool with_prompt = true) {
    QxFSCUrlJob::Hooks hooks;
    hooks.requeue = [this](QxFSCUrlJob&) {
      ++requeued;
      return requeue_code;
    };
    hooks.wake_worker = [this] { ++woken_worker; };
    hooks.wake_waiters = [this] { ++woken_waiters; };
    if (with_prompt) {
      hooks.prompt = [this](QxFSCUrlJob&) {
        ++prompts;
        return prompt_ok;
      };
    }
    return hooks;
  }
};

using JobPtr = QelSmartPtr<QxFSCUrlJob>;

// Cancelling ends the job at once with 1004 and wakes the worker; what its
// transfer reports later does not replace it. A finished job is not
// cancelled, and the last holder letting go cancels a running job.
TEST(WebJob, CancelAndFinishMeet) {
  Calls calls;
  JobPtr cancelled(new QxFSCUrlJob(QxWebJobKind::download, calls.hooks()));
  EXPECT_FALSE(cancelled->is_ended());
  cancelled->cancel();
  EXPECT_TRUE(cancelled->is_ended());
  EXPECT_EQ(cancelled->get_result().code(), QEL_ERR_CANCELED);
  EXPECT_EQ(calls.woken_worker, 1);
  cancelled->finish(QEL_OK);
  cancelled->finish_needing_attention(QEL_ERR_RETRY);
  EXPECT_EQ(cancelled->error().code(), QEL_ERR_CANCELED);
  EXPECT_FALSE(cancelled->needs_attention());

  JobPtr done(new QxFSCUrlJob(QxWebJobKind::upload, calls.hooks()));
  done->finish(QEL_ERR_CONNECTION_LOST);
  done->cancel();
  EXPECT_EQ(done->error().code(), QEL_ERR_CONNECTION_LOST);
  EXPECT_EQ(calls.woken_worker, 1);

  auto* raw = new QxFSCUrlJob(QxWebJobKind::list_folder, calls.hooks());
  raw->add_reference(1);  // the worker's hold on its lifetime
  {
    JobPtr waiter(raw);
  }
  EXPECT_TRUE(raw->is_finished());
  EXPECT_EQ(raw->error().code(), QEL_ERR_CANCELED);
  raw->release(1);

  JobPtr crossed(new QxFSCUrlJob(QxWebJobKind::download, calls.hooks()));
  crossed->request_restart();
  EXPECT_TRUE(crossed->restart_requested);
  EXPECT_FALSE(crossed->attempt.resume_allowed);
}

// Cancel on the caller's thread against finish on the worker's: the job
// ends once, with one of the two codes, and never stays open.
TEST(WebJob, CancelRacingFinish) {
  Calls calls;
  for (int round = 0; round < 300; ++round) {
    JobPtr job(new QxFSCUrlJob(QxWebJobKind::download, calls.hooks()));
    std::thread worker([&] { job->finish(QEL_ERR_FAILED); });
    job->cancel();
    worker.join();
    EXPECT_TRUE(job->has_ended());
    const int32_t code = job->error().code();
    EXPECT_TRUE(code == QEL_ERR_CANCELED || code == QEL_ERR_FAILED) << code;
  }
}

// An options change interrupts the job (1013): its waiter queues it again;
// when the plug-in refuses (stopped), the job ends with that code instead
// of being waited for forever.
TEST(WebJob, RetryAfterOptionsChange) {
  Calls calls;
  JobPtr job(new QxFSCUrlJob(QxWebJobKind::download, calls.hooks()));
  job->finish_needing_attention(QEL_ERR_RETRY);
  EXPECT_GE(calls.woken_waiters, 1);
  EXPECT_FALSE(job->has_ended());
  EXPECT_EQ(calls.requeued, 1);
  EXPECT_FALSE(job->needs_attention());
  EXPECT_FALSE(job->has_ended());
  EXPECT_EQ(calls.requeued, 1);

  calls.requeue_code = QEL_ERR_CANCELED;
  job->finish_needing_attention(QEL_ERR_RETRY);
  EXPECT_TRUE(job->has_ended());
  EXPECT_EQ(job->error().code(), QEL_ERR_CANCELED);

  // Any other code needing attention simply ends the job.
  JobPtr other(new QxFSCUrlJob(QxWebJobKind::upload, calls.hooks()));
  other->finish_needing_attention(QEL_ERR_FAILED);
  EXPECT_TRUE(other->has_ended());
  EXPECT_EQ(other->error().code(), QEL_ERR_FAILED);
}

// One prompt per site: the first job refused a login takes it; a second
// one failing meanwhile ends with 1095. OK queues the prompter again; a
// cancelled prompt leaves 1095 as the site's login error until a reset.
// Without a window there is no prompt.
TEST(WebJob, OneCredentialPromptPerSite) {
  Calls calls;
  QxWebPromptState site;
  JobPtr first(new QxFSCUrlJob(QxWebJobKind::get_metadata, calls.hooks(), &site));
  JobPtr second(new QxFSCUrlJob(QxWebJobKind::download, calls.hooks(), &site));
  first->finish_needing_attention(QEL_ERR_AUTHENTICATION);
  second->finish_needing_attention(QEL_ERR_AUTHENTICATION);
  EXPECT_FALSE(first->has_ended());
  EXPECT_TRUE(first->prompter);
  EXPECT_EQ(site.generation.load(), 2u);
  EXPECT_EQ(calls.prompts, 1);
  EXPECT_EQ(calls.requeued, 1);
  EXPECT_TRUE(second->has_ended());
  EXPECT_EQ(second->error().code(), QEL_ERR_AUTHENTICATION);
  EXPECT_EQ(calls.prompts, 1);

  // The prompter refused again; the user cancels this time.
  calls.prompt_ok = false;
  first->finish_needing_attention(QEL_ERR_AUTHENTICATION);
  EXPECT_TRUE(first->has_ended());
  EXPECT_EQ(calls.prompts, 2);
  EXPECT_EQ(site.get_login_error().code(), QEL_ERR_AUTHENTICATION);
  site.reset();
  EXPECT_EQ(site.get_login_error().code(), QEL_OK);
  EXPECT_EQ(site.generation.load(), 0u);

  JobPtr windowless(new QxFSCUrlJob(QxWebJobKind::download, calls.hooks(false), &site));
  windowless->finish_needing_attention(QEL_ERR_AUTHENTICATION);
  EXPECT_TRUE(windowless->has_ended());
  EXPECT_EQ(site.generation.load(), 0u);
}

}  // namespace
