#pragma once
// The host's user interface as the lower libraries see it: whether to go on
// (it is the breaker of transfers and of long waits), and the start and end
// of a piece of work. The application's user-interface object implements it
// and adds the rest (messages, questions, progress and the log).
#include <cstdint>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/io/qel_io_desc.h"

class VqUserInterface : public CQELIODesc::Breaker, public QelRunnableBreaker {
 public:
  // False asks the running work to stop (a script run then ends with QEL_ERR_CANCELED).
  bool keep_going() override = 0;
  // Called when a piece of work starts (2: an evaluation context).
  virtual void begin_work(int32_t kind) = 0;
  // Called when that piece of work ends.
  virtual void end_work() = 0;

 protected:
  ~VqUserInterface() = default;
};
