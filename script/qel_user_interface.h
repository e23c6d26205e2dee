#pragma once
// What a running script asks of the host's user interface: whether to go on,
// and the start and end of its work. The application's user-interface object
// implements it; it is also the breaker through which long waits poll.
#include <cstdint>

#include "foundation/concurrency/qel_runnable.h"

class VqUserInterface : public QelRunnableBreaker {
 public:
  // False asks a running script to stop (the run then ends with 1004).
  bool keep_going() override = 0;
  // Called with 2 when an evaluation context is created.
  virtual void begin_work(int32_t kind) = 0;
  // Called when the evaluation context is destroyed.
  virtual void end_work() = 0;

 protected:
  ~VqUserInterface() = default;
};
